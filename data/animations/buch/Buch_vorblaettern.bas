# Turning forward: the right sheet turns over the spine onto the left.
model Buch
group blatt 4 -80 8 124 80 10
frame 0
turn blatt y 0 0 0 10
frame 10
turn blatt y -90 0 0 10
frame 20
turn blatt y -180 0 0 10
