// Random numbers of the game model: floats over the run-time generator, the
// shuffles and a talent's start value. Integers come from ch_rnd, which draws
// from the same generator, so gm_srnd makes every machine draw alike.
#include <cmath>

#include "ch_rnd.h"
#include "gm_intern.h"
#include "pl_sys.h"
#include "pl_time.h"

float gm_rndfloat(void) { return static_cast<float>(pl_rand()) / 32767.0f; }

float gm_rndfloatsigned(void) {
  float x = 2.0f * gm_rndfloat() - 1.0f;
  return x * std::fabs(x);
}

float gm_rndfloatsq(void) {
  float r = gm_rndfloat();
  return r * r;
}

void gm_SeedZufallUhr(void) { pl_srand(pl_TimeMs()); }

void gm_srnd(unsigned seed) { pl_srand(seed); }

namespace {

// Swaps n / 2 + (n / 4 from 8 on, else 1) pairs of distinct positions; a draw
// of two equal positions is repeated without counting.
template <typename T>
void Shuffle(int n, T* a) {
  if (n < 2 || !a) return;
  // ch_rnd takes a 16-bit bound: with a bound of 0 or 1 every draw is 0 and
  // no two positions could ever differ, so such a count is left alone.
  if ((n & 0xFFFF) < 2) return;
  int swaps = n / 2 + (n >= 8 ? n / 4 : 1);
  while (swaps > 0) {
    int i = ch_rnd(static_cast<uint32_t>(n));
    int j = ch_rnd(static_cast<uint32_t>(n));
    if (i == j) continue;
    T t = a[i];
    a[i] = a[j];
    a[j] = t;
    --swaps;
  }
}

}  // namespace

void gm_ShuffleBytes(int n, uint8_t* a) {
  int m = static_cast<uint8_t>(n);
  if (!a) return;
  for (int i = 0; i < m; ++i) a[i] = static_cast<uint8_t>(i);
  Shuffle(m, a);
}

void gm_ShuffleInts(int n, int32_t* a) {
  int m = static_cast<uint8_t>(n);
  if (!a) return;
  for (int i = 0; i < m; ++i) a[i] = i;
  Shuffle(m, a);
}

int gm_ShuffleArray(int n, int32_t* a) {
  if (n < 2 || !a) return 0;
  Shuffle(n, a);
  return 1;
}

uint8_t gm_RandomTalent(int v) {
  uint8_t b = static_cast<uint8_t>(v);
  if (b >= 42) return static_cast<uint8_t>(b + ch_rnd(11));
  if (b >= 1) return static_cast<uint8_t>(b + ch_rnd(6));
  return static_cast<uint8_t>(21 + ch_rnd(42));
}
