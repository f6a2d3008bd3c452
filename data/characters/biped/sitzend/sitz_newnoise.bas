# Sitting idle: the left hand rubs the chin, the head turns aside. It plays
# over the sitting animation held at its last frame, so its frames are
# taken from the sitting pose (relative).
fill 2
group bein_l -26 -13 -1 -4 13 91
group bein_r 4 -13 -1 26 13 91
group arm_l -43 -9 69 -29 9 151
group arm_r 29 -9 69 43 9 151
group kopf -13 -13 149 13 13 181

relative
turn bein_l x -90 -15 0 90
turn bein_r x -90 15 0 90
turn arm_l x -30 -36 0 145
turn arm_r x -30 36 0 145
move * 0 0 -78

frame 0
turn bein_l x -90 -15 0 90
turn bein_r x -90 15 0 90
turn arm_l x -30 -36 0 145
turn arm_r x -30 36 0 145
turn kopf z 0 0 0 165
move * 0 0 -78

frame 12
turn bein_l x -90 -15 0 90
turn bein_r x -90 15 0 90
turn arm_l x -30 -36 0 145
turn arm_r x -110 36 0 145
turn kopf z 0 0 0 165
move * 0 0 -78

frame 24
turn bein_l x -90 -15 0 90
turn bein_r x -90 15 0 90
turn arm_l x -30 -36 0 145
turn arm_r x -110 36 0 145
turn kopf z 20 0 0 165
move * 0 0 -78

frame 36
turn bein_l x -90 -15 0 90
turn bein_r x -90 15 0 90
turn arm_l x -30 -36 0 145
turn arm_r x -30 36 0 145
turn kopf z 0 0 0 165
move * 0 0 -78
