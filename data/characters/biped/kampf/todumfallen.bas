# Falling down dead or senseless: the knees give way, the body tips over
# backwards and hits the ground at frame 20; the last frame is held.
fill 2
group bein_l -26 -13 -1 -4 13 91
group bein_r 4 -13 -1 26 13 91

frame 0
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn * x 0 0 0 0
move * 0 0 0

frame 8
turn bein_l x -40 -15 0 90
turn bein_r x -40 15 0 90
turn * x 0 0 0 0
move * 0 0 -20

frame 20
turn bein_l x -10 -15 0 90
turn bein_r x -10 15 0 90
turn * x -85 0 0 0
move * 0 0 -10

frame 28
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
turn * x -90 0 0 0
move * 0 0 -12
