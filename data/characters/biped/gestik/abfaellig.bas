# A scornful wave: the right hand flicks aside while the head turns away.
fill 2
group arm_r 29 -9 69 43 9 151
group kopf -13 -13 149 13 13 181

frame 0
turn arm_r x 0 36 0 145
turn kopf z 0 0 0 150

frame 8
turn arm_r x -60 36 0 145
turn kopf z 20 0 0 150

frame 14
turn arm_r x -40 36 0 145
turn kopf z 20 0 0 150

frame 22
turn arm_r x 0 36 0 145
turn kopf z 0 0 0 150
