# Turning back: the left sheet turns over the spine onto the right.
model Buch
group blatt -124 -80 8 -4 80 10
frame 0
turn blatt y 0 0 0 10
frame 10
turn blatt y 90 0 0 10
frame 20
turn blatt y 180 0 0 10
