# Turning on the spot: the diagonal pairs step in place (the turn itself is
# the object's).
fill 2
group bein_vl 7 -46 -1 19 -34 51
group bein_vr -19 -46 -1 -7 -34 51
group bein_hl 7 34 -1 19 46 51
group bein_hr -19 34 -1 -7 46 51

frame 0
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50

frame 6
turn bein_vl x -15 0 -40 50
turn bein_hr x -15 0 40 50
turn bein_vr x 15 0 -40 50
turn bein_hl x 15 0 40 50

frame 12
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50

frame 18
turn bein_vl x 15 0 -40 50
turn bein_hr x 15 0 40 50
turn bein_vr x -15 0 -40 50
turn bein_hl x -15 0 40 50

frame 24
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50
