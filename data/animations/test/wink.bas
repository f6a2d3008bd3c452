# The figure waves: its left arm goes up beside the head, waves twice and
# comes down again, a frame every 2 time units (the script commands' test
# animation, on the figure "ob_A_figur" of the test scene).
model figur
fill 2
loop 0 8
group arm_l 29 -9 69 43 9 151

frame 0
turn arm_l y 0 36 0 145

frame 4
turn arm_l y -150 36 0 145

frame 8
turn arm_l y -120 36 0 145

frame 12
turn arm_l y -150 36 0 145

frame 16
turn arm_l y 0 36 0 145
