# The city marker rises and sinks a little, a loop of 8 frames (frame 8 is
# frame 0 again).
model sp_STADTPUNKT_K
loop 0 7
group * -100 -20 -1 100 20 581

frame 0
move * 0 0 0

frame 4
move * 0 0 50

frame 8
move * 0 0 0
