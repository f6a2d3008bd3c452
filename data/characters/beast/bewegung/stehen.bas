# Standing: the tail wags twice and the head turns a little.
fill 2
group schwanz -4 49 77 4 76 87
group kopf -13 -83 67 13 -49 101

frame 0
turn schwanz z 0 0 50 82
turn kopf z 0 0 -50 84

frame 6
turn schwanz z 30 0 50 82
turn kopf z 5 0 -50 84

frame 12
turn schwanz z -30 0 50 82
turn kopf z 10 0 -50 84

frame 18
turn schwanz z 30 0 50 82
turn kopf z 5 0 -50 84

frame 24
turn schwanz z 0 0 50 82
turn kopf z 0 0 -50 84
