# Standing idle: the left hand goes up to scratch the head, which tilts.
fill 2
group arm_r 29 -9 69 43 9 151
group kopf -13 -13 149 13 13 181

frame 0
turn arm_r x 0 36 0 145
turn kopf y 0 0 0 150

frame 10
turn arm_r x -140 36 0 145
turn kopf y 0 0 0 150

frame 16
turn arm_r x -150 36 0 145
turn kopf y -10 0 0 150

frame 22
turn arm_r x -140 36 0 145
turn kopf y -10 0 0 150

frame 32
turn arm_r x 0 36 0 145
turn kopf y 0 0 0 150
