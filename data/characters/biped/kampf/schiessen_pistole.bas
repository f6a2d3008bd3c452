# Firing a pistol: the right arm comes up level with the shoulder, kicks
# back at the shot (frame 8) and goes down again.
fill 2
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_r x 0 36 0 145

frame 6
turn arm_r x -90 36 0 145

frame 8
turn arm_r x -90 36 0 145

frame 10
turn arm_r x -110 36 0 145

frame 16
turn arm_r x -90 36 0 145

frame 24
turn arm_r x 0 36 0 145
