// The program's local random integers: the run-time generator's next value
// modulo a 16-bit bound (0 for a bound of 0). Not synchronised between machines.
#pragma once
#include <cstdint>

uint16_t ch_rnd(uint32_t bound);
