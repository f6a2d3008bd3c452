# Turning back: the two sunk sheets rise over the open ones and the left one
# turns over the spine onto the right, showing the double page before.
model Buch
group blatt -124 -80 8 -4 80 10
group links 4 -80 8 124 80 10
frame 0
turn blatt y 180 0 0 10
move blatt 0 0 -12
move links 0 0 -10
frame 4
turn blatt y 180 0 0 10
frame 14
turn blatt y 90 0 0 10
frame 24
turn blatt y 0 0 0 10
