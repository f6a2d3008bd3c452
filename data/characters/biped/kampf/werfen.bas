# An overarm throw of a pot: the arm swings back over the shoulder and
# throws forward (the pot leaves the hand at frame 5).
fill 1
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_r x 0 36 0 145

frame 3
turn arm_r x 150 36 0 145

frame 5
turn arm_r x -60 36 0 145

frame 10
turn arm_r x -110 36 0 145

frame 18
turn arm_r x -40 36 0 145

frame 26
turn arm_r x 0 36 0 145
