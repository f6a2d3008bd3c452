# Hit in the belly: bent forward with both hands at the stomach, then upright.
fill 2
group arm_l -43 -9 69 -29 9 151
group arm_r 29 -9 69 43 9 151
group oben -45 -16 69 45 16 182

frame 0
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
turn oben x 0 0 0 90

frame 6
turn arm_l x -40 -36 0 145
turn arm_r x -40 36 0 145
turn oben x 25 0 0 90

frame 16
turn arm_l x -40 -36 0 145
turn arm_r x -40 36 0 145
turn oben x 25 0 0 90

frame 24
turn arm_l x 0 -36 0 145
turn arm_r x 0 36 0 145
turn oben x 0 0 0 90
