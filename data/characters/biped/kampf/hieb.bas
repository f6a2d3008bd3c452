# An overhead cut with a long blade: the arm goes up high and chops down
# (the blow lands at frame 6).
fill 2
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_r x 0 36 0 145

frame 2
turn arm_r x -160 36 0 145

frame 6
turn arm_r x -70 36 0 145

frame 10
turn arm_r x -40 36 0 145

frame 26
turn arm_r x 0 36 0 145
