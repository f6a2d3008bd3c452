# The flag's cloth waves about the pole, a loop of 8 frames (frame 8 is
# frame 0 again).
model ub_FLUCHTFLAGGE
loop 0 7
group tuch 3 -1 139 81 1 197

frame 0
turn tuch z -10 0 0 170

frame 4
turn tuch z 10 0 0 170

frame 8
turn tuch z -10 0 0 170
