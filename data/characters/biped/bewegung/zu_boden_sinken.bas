# Sinking to the ground: the knees give way and the body goes down; the
# last frame is held by the fallen duelist.
fill 2
group bein_l -26 -13 -1 -4 13 91
group bein_r 4 -13 -1 26 13 91

frame 0
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
move * 0 0 0

frame 12
turn bein_l x -70 -15 0 90
turn bein_r x -70 15 0 90
move * 0 0 -40

frame 24
turn bein_l x -90 -15 0 90
turn bein_r x -90 15 0 90
move * 0 0 -70
