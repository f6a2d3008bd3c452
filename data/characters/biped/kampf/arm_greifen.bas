# Hit on the arm: the left hand grabs the right upper arm, then lets go.
fill 2
group arm_l -43 -9 69 -29 9 151

frame 0
turn arm_l x 0 -36 0 145
turn arm_l y 0 -36 0 145

frame 6
turn arm_l x -50 -36 0 145
turn arm_l y -40 -36 0 145

frame 16
turn arm_l x -50 -36 0 145
turn arm_l y -40 -36 0 145

frame 24
turn arm_l x 0 -36 0 145
turn arm_l y 0 -36 0 145
