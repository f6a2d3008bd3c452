# A sword's sweep: the right arm swings across from the side (the blow
# lands at frame 6) and the body follows a little.
fill 2
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_r x 0 36 0 145
turn * z 0 0 0 0

frame 2
turn arm_r x -60 36 0 145
turn * z -15 0 0 0

frame 6
turn arm_r x -90 36 0 145
turn * z 20 0 0 0

frame 12
turn arm_r x -70 36 0 145
turn * z 10 0 0 0

frame 26
turn arm_r x 0 36 0 145
turn * z 0 0 0 0
