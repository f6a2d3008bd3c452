# Dodging a shot: a quick duck to the side and back up.
fill 2

frame 0
move * 0 0 0

frame 6
move * -40 0 -20

frame 12
move * -40 0 -20

frame 20
move * 0 0 0
