# The banner's pennant swings in the wind about the pole, a loop of 8
# frames (frame 8 is frame 0 again).
model sp_WIMPEL
loop 0 7
group tuch 3 -1 85 67 1 151

frame 0
turn tuch z -8 0 0 150

frame 4
turn tuch z 8 0 0 150

frame 8
turn tuch z -8 0 0 150
