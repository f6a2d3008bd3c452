# The figure walking: legs and arms swing, the body moves forward 80 units
# (along -y of the model source) per step cycle of 8 frames. Frame 8 is
# frame 0's pose one cycle on: the loop is 0 to 7, and frame 8 gives the
# last frame of the loop its step.
model figur
loop 0 7
group bein_l -26 -13 -1 -4 13 91
group bein_r 4 -13 -1 26 13 91
group arm_l -43 -9 69 -29 9 151
group arm_r 29 -9 69 43 9 151

frame 0
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
advance 0 0 0

frame 4
turn bein_l x 17.678 -15 0 90
turn bein_r x -17.678 15 0 90
turn arm_l x -14.142 -36 0 145
turn arm_r x 14.142 36 0 145
advance 0 -10 0

frame 8
turn bein_l x 25 -15 0 90
turn bein_r x -25 15 0 90
turn arm_l x -20 -36 0 145
turn arm_r x 20 36 0 145
advance 0 -20 0

frame 12
turn bein_l x 17.678 -15 0 90
turn bein_r x -17.678 15 0 90
turn arm_l x -14.142 -36 0 145
turn arm_r x 14.142 36 0 145
advance 0 -30 0

frame 16
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
advance 0 -40 0

frame 20
turn bein_l x -17.678 -15 0 90
turn bein_r x 17.678 15 0 90
turn arm_l x 14.142 -36 0 145
turn arm_r x -14.142 36 0 145
advance 0 -50 0

frame 24
turn bein_l x -25 -15 0 90
turn bein_r x 25 15 0 90
turn arm_l x 20 -36 0 145
turn arm_r x -20 36 0 145
advance 0 -60 0

frame 28
turn bein_l x -17.678 -15 0 90
turn bein_r x 17.678 15 0 90
turn arm_l x 14.142 -36 0 145
turn arm_r x -14.142 36 0 145
advance 0 -70 0

frame 32
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
advance 0 -80 0
