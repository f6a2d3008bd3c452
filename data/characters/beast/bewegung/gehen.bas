# Walking on four legs: the diagonal pairs swing together and the head
# nods; 140 units forward (along -y) in 28 frames of 6 ticks, the feet down
# at frames 4, 12, 18 and 24, where the body is lowered onto the spread
# legs. Frame 28 is frame 0's pose one loop on.
loop 0 27
fill 2
group bein_vl 7 -46 -1 19 -34 51
group bein_vr -19 -46 -1 -7 -34 51
group bein_hl 7 34 -1 19 46 51
group bein_hr -19 34 -1 -7 46 51
group kopf -13 -83 67 13 -49 101

frame 0
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50
turn kopf x 0 0 -50 84
move * 0 0 0
advance 0 0 0

frame 8
turn bein_vl x 20 0 -40 50
turn bein_hr x 20 0 40 50
turn bein_vr x -20 0 -40 50
turn bein_hl x -20 0 40 50
turn kopf x 4 0 -50 84
move * 0 0 -1.3
advance 0 -20 0

frame 16
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50
turn kopf x 0 0 -50 84
move * 0 0 0
advance 0 -40 0

frame 24
turn bein_vl x -20 0 -40 50
turn bein_hr x -20 0 40 50
turn bein_vr x 20 0 -40 50
turn bein_hl x 20 0 40 50
turn kopf x 4 0 -50 84
move * 0 0 -1.3
advance 0 -60 0

frame 30
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50
turn kopf x 0 0 -50 84
move * 0 0 0
advance 0 -75 0

frame 36
turn bein_vl x 20 0 -40 50
turn bein_hr x 20 0 40 50
turn bein_vr x -20 0 -40 50
turn bein_hl x -20 0 40 50
turn kopf x 4 0 -50 84
move * 0 0 -1.3
advance 0 -90 0

frame 42
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50
turn kopf x 0 0 -50 84
move * 0 0 0
advance 0 -105 0

frame 48
turn bein_vl x -20 0 -40 50
turn bein_hr x -20 0 40 50
turn bein_vr x 20 0 -40 50
turn bein_hl x 20 0 40 50
turn kopf x 4 0 -50 84
move * 0 0 -1.3
advance 0 -120 0

frame 56
turn bein_vl x 0 0 -40 50
turn bein_hr x 0 0 40 50
turn bein_vr x 0 0 -40 50
turn bein_hl x 0 0 40 50
turn kopf x 0 0 -50 84
move * 0 0 0
advance 0 -140 0
