// The cutscenes' synchronised generator.
#include "cut_rnd.h"

#include <cstring>

namespace {

uint32_t g_seed = 0;

// One step; the upper half folded below 32767.
uint32_t Raw() {
  g_seed = g_seed * 1103515245u + 12345u;
  // The result is 0..32766, which keeps cut_rndfloat below 1; an upper half of 65535 folds to 1.
  return (g_seed >> 16) % 32767u;
}

float Scale() {
  const uint32_t bits = 0x38000100u;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

void cut_randseed(int32_t seed) { g_seed = static_cast<uint32_t>(seed); }

// This word is the whole state, so cut_type hands it back to cut_randseed to undo a round's draws.
int32_t cut_getrandseed(void) { return static_cast<int32_t>(g_seed); }

uint32_t cut_rnd(uint32_t n) {
  if (n == 0) return 0;
  return Raw() % n;
}

float cut_rndfloat(void) { return static_cast<float>(Raw()) * Scale(); }
