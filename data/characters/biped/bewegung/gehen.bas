# Walking: two strides a loop, 140 units forward (along -y) in 28 frames of
# 6 ticks; the feet come down at frames 4, 12, 18 and 24, where the
# footsteps sound, the legs spread and the body lowered so that both feet
# touch the ground. Frame 28 is frame 0's pose one loop on.
loop 0 27
fill 2
group bein_l -26 -13 -1 -4 13 91
group bein_r 4 -13 -1 26 13 91
group arm_l -43 -9 69 -29 9 151
group arm_r 29 -9 69 43 9 151

frame 0
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
move * 0 0 0
advance 0 0 0

frame 8
turn bein_l x 25 -15 0 90
turn bein_r x -25 15 0 90
turn arm_l x -20 -36 0 145
turn arm_r x 20 36 0 145
move * 0 0 -3.4
advance 0 -20 0

frame 16
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
move * 0 0 0
advance 0 -40 0

frame 24
turn bein_l x -25 -15 0 90
turn bein_r x 25 15 0 90
turn arm_l x 20 -36 0 145
turn arm_r x -20 36 0 145
move * 0 0 -3.4
advance 0 -60 0

frame 30
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
move * 0 0 0
advance 0 -75 0

frame 36
turn bein_l x 25 -15 0 90
turn bein_r x -25 15 0 90
turn arm_l x -20 -36 0 145
turn arm_r x 20 36 0 145
move * 0 0 -3.4
advance 0 -90 0

frame 42
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
move * 0 0 0
advance 0 -105 0

frame 48
turn bein_l x -25 -15 0 90
turn bein_r x 25 15 0 90
turn arm_l x 20 -36 0 145
turn arm_r x -20 36 0 145
move * 0 0 -3.4
advance 0 -120 0

frame 56
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
move * 0 0 0
advance 0 -140 0
