# Parrying a blow: the right arm comes up across the body and holds, then
# goes down again.
fill 2
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_r x 0 36 0 145
turn arm_r y 0 36 0 145

frame 5
turn arm_r x -100 36 0 145
turn arm_r y 30 36 0 145

frame 12
turn arm_r x -100 36 0 145
turn arm_r y 30 36 0 145

frame 20
turn arm_r x 0 36 0 145
turn arm_r y 0 36 0 145
