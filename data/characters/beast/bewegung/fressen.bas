# Grazing: the head goes down to the ground, chews and comes up again.
fill 2
group kopf -13 -83 67 13 -49 101

frame 0
turn kopf x 0 0 -50 84

frame 12
turn kopf x 60 0 -50 84

frame 20
turn kopf x 52 0 -50 84

frame 28
turn kopf x 60 0 -50 84

frame 36
turn kopf x 52 0 -50 84

frame 48
turn kopf x 0 0 -50 84
