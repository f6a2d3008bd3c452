// Stands in for the town history: the mode the new-game wizard sets.
#include "hst.h"

namespace {
uint8_t g_mode = HST_REAL;
}  // namespace

void hst_SetMode(uint8_t mode) { g_mode = mode; }
uint8_t hst_GetMode(void) { return g_mode; }
