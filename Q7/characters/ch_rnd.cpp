// The program's local random integers.
#include "ch_rnd.h"

#include "pl_sys.h"

uint16_t ch_rnd(uint32_t bound) {
  uint16_t b = static_cast<uint16_t>(bound);
  if (b == 0) return 0;
  return static_cast<uint16_t>(pl_rand() % b);
}
