// The generator every machine draws from alike while a cutscene or a combat
// runs: seeded with the cutscene's own seed right before its main function,
// saved and restored around each decision round. Independent of the engine.
// Main thread only.
#pragma once
#include <cstdint>

void cut_randseed(int32_t seed);
int32_t cut_getrandseed(void);
// 0..n-1; n 0 gives 0 and does not step.
uint32_t cut_rnd(uint32_t n);
// [0, 1): the raw value times the float nearest 1/32767.
float cut_rndfloat(void);
