# Turning on the spot, to the right: short steps in place, the left foot first (the
# turn itself is the object's).
fill 2
group bein_l -26 -13 -1 -4 13 91
group bein_r 4 -13 -1 26 13 91

frame 0
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90

frame 6
turn bein_l x 0 -15 0 90
turn bein_r x -20 15 0 90

frame 12
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90

frame 18
turn bein_l x -20 -15 0 90
turn bein_r x 0 15 0 90

frame 24
turn bein_l x 0 -15 0 90
turn bein_r x 0 15 0 90
