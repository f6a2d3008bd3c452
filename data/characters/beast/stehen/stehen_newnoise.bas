# Standing idle: the head looks to one side and back.
fill 2
group kopf -13 -83 67 13 -49 101

frame 0
turn kopf z 0 0 -50 84

frame 10
turn kopf z 35 0 -50 84

frame 24
turn kopf z 35 0 -50 84

frame 34
turn kopf z 0 0 -50 84
