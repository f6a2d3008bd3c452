#include "gm_intern.h"

// Temporary stubs until the functions are written.
float gm_rndfloat(void) { return {}; }
float gm_rndfloatsigned(void) { return {}; }
float gm_rndfloatsq(void) { return {}; }
void gm_SeedZufallUhr(void) {}
void gm_srnd(unsigned) {}
void gm_ShuffleBytes(int, uint8_t*) {}
void gm_ShuffleInts(int, int32_t*) {}
int gm_ShuffleArray(int, int32_t*) { return {}; }
uint8_t gm_RandomTalent(int) { return {}; }
