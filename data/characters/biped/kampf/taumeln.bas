# Staggering from a hit: a step back with the head thrown back, then upright.
fill 2
group kopf -13 -13 149 13 13 181

frame 0
move * 0 0 0
turn kopf x 0 0 0 150

frame 6
move * 0 25 0
turn kopf x 20 0 0 150

frame 18
move * 0 0 0
turn kopf x 0 0 0 150
