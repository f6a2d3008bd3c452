# Dodging: a quick lean to the side and back.
fill 2

frame 0
move * 0 0 0

frame 6
move * 30 0 -8

frame 16
move * 0 0 0
