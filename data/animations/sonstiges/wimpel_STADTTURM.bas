# The tower's pennant swings in the wind about its pole, a loop of 8 frames
# (frame 8 is frame 0 again).
model sp_STADTTURM
loop 0 7
group wimpel 3 -1 630 97 1 691

frame 0
turn wimpel z -10 0 0 660

frame 4
turn wimpel z 10 0 0 660

frame 8
turn wimpel z -10 0 0 660
