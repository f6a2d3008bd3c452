# A thrust with a dagger or blade: the right arm draws back, then stabs
# forward (the blow lands at frame 6) and comes back to rest.
fill 2
group arm_r 29 -9 69 43 9 151

frame 0
turn arm_r x 0 36 0 145

frame 2
turn arm_r x 30 36 0 145

frame 6
turn arm_r x -95 36 0 145

frame 10
turn arm_r x -80 36 0 145

frame 18
turn arm_r x -20 36 0 145

frame 26
turn arm_r x 0 36 0 145
