# The pool of blood spreads: it rises out of the ground and settles, once.
model ub_Blutlache
group * -41 -41 -1 41 41 2

frame 0
move * 0 0 -3

frame 12
move * 0 0 0
