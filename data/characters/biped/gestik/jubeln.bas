# Cheering: both arms go up over the head and shake twice.
fill 1
group arm_l -43 -9 69 -29 9 151
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145

frame 4
turn arm_l x -170 -36 0 145
turn arm_r x -170 36 0 145

frame 8
turn arm_l x -150 -36 0 145
turn arm_r x -150 36 0 145

frame 12
turn arm_l x -170 -36 0 145
turn arm_r x -170 36 0 145

frame 16
turn arm_l x -150 -36 0 145
turn arm_r x -150 36 0 145

frame 24
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
