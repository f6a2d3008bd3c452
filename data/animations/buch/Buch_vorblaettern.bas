# Turning forward: the right sheet turns over the spine onto the left one,
# then both open sheets sink under the two below, which show the next
# double page.
model Buch
group blatt -124 -80 8 -4 80 10
group links 4 -80 8 124 80 10
frame 0
turn blatt y 0 0 0 10
frame 10
turn blatt y 90 0 0 10
frame 20
turn blatt y 180 0 0 10
frame 24
turn blatt y 180 0 0 10
move blatt 0 0 -12
move links 0 0 -10
