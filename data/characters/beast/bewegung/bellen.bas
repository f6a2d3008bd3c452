# Barking: the head jerks up twice.
fill 2
group kopf -13 -83 67 13 -49 101

frame 0
turn kopf x 0 0 -50 84

frame 4
turn kopf x -25 0 -50 84

frame 8
turn kopf x 0 0 -50 84

frame 12
turn kopf x -25 0 -50 84

frame 18
turn kopf x 0 0 -50 84
