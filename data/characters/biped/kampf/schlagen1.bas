# A punch with the bare fist: a short wind-up, the fist goes out (it lands
# at frame 8) and back.
fill 2
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_r x 0 36 0 145

frame 4
turn arm_r x 20 36 0 145

frame 8
turn arm_r x -90 36 0 145

frame 12
turn arm_r x -60 36 0 145

frame 26
turn arm_r x 0 36 0 145
