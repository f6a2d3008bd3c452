# Taking something from the ground, or laying it down, with one hand: the
# figure bends down, the right hand reaches the ground at frame 5 (6 for a
# bomb being laid) and the figure straightens up.
fill 1
group oben -45 -16 69 45 16 182
group arm_r 29 -9 69 43 9 151

frame 0
turn oben x 0 0 0 90
turn arm_r x 0 36 0 145
move * 0 0 0

frame 5
turn oben x -60 0 0 90
turn arm_r x -30 36 0 145
move * 0 0 -20

frame 7
turn oben x -60 0 0 90
turn arm_r x -30 36 0 145
move * 0 0 -20

frame 16
turn oben x 0 0 0 90
turn arm_r x 0 36 0 145
move * 0 0 0

frame 24
turn oben x 0 0 0 90
turn arm_r x 0 36 0 145
move * 0 0 0
