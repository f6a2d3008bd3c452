# Shooting a crossbow: both arms raise the bow to the shoulder, the bolt
# flies at frame 6, the shooter rocks back and lowers the bow.
fill 2
group arm_r 29 -9 69 43 9 151
group arm_l -43 -9 69 -29 9 151

frame 0
turn arm_r x 0 36 0 145
turn arm_l x 0 -36 0 145
move * 0 0 0

frame 4
turn arm_r x -85 36 0 145
turn arm_l x -85 -36 0 145
move * 0 0 0

frame 6
turn arm_r x -90 36 0 145
turn arm_l x -90 -36 0 145
move * 0 6 0

frame 12
turn arm_r x -85 36 0 145
turn arm_l x -85 -36 0 145
move * 0 0 0

frame 26
turn arm_r x 0 36 0 145
turn arm_l x 0 -36 0 145
move * 0 0 0
