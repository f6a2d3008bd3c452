// The synchronised generator: its sequence, the zero bound, the fold of the
// upper half and the float scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "cut_rnd.h"

namespace {

// The seed whose next step gives the upper half h (low half 0).
int32_t SeedBefore(uint32_t h) {
  // seed' = seed * a + c; solve for seed with the inverse of a mod 2^32.
  const uint32_t a = 1103515245u, c = 12345u;
  uint32_t inv = 1;
  for (int i = 0; i < 5; ++i) inv *= 2 - a * inv;  // Newton's step doubles the good bits
  return static_cast<int32_t>((((h << 16) - c) * inv));
}

TEST(CutRnd, FromSeedZero) {
  cut_randseed(0);
  const uint32_t want[] = {0, 69, 89, 18, 98};
  for (uint32_t w : want) EXPECT_EQ(cut_rnd(100), w);
  cut_randseed(0);
  const uint32_t raw[] = {0, 21469, 9989, 22118, 3498};
  for (uint32_t w : raw) EXPECT_EQ(cut_rnd(32767), w);
}

TEST(CutRnd, ZeroBoundDoesNotStepOneDoes) {
  cut_randseed(1234);
  EXPECT_EQ(cut_rnd(0), 0u);
  EXPECT_EQ(cut_getrandseed(), 1234);
  EXPECT_EQ(cut_rnd(1), 0u);
  EXPECT_NE(cut_getrandseed(), 1234);
}

TEST(CutRnd, UpperHalfFoldsBelow32767) {
  struct Case {
    uint32_t half, raw;
  } cases[] = {{32766, 32766}, {32767, 0}, {65534, 0}, {65535, 1}};
  for (const Case& c : cases) {
    cut_randseed(SeedBefore(c.half));
    EXPECT_EQ(cut_rnd(65536), c.raw) << c.half;
    EXPECT_EQ(static_cast<uint32_t>(cut_getrandseed()) >> 16, c.half);
  }
}

TEST(CutRnd, FloatScale) {
  uint32_t bits = 0x38000100u;
  float scale;
  std::memcpy(&scale, &bits, 4);
  cut_randseed(SeedBefore(32766));
  EXPECT_EQ(cut_rndfloat(), 32766.0f * scale);
  EXPECT_LT(32766.0f * scale, 1.0f);
  cut_randseed(0);
  EXPECT_EQ(cut_rndfloat(), 0.0f);
  EXPECT_EQ(cut_rndfloat(), 21469.0f * scale);
}

TEST(CutRnd, SameSeedSameSequence) {
  cut_randseed(777);
  uint32_t a[8];
  for (uint32_t& v : a) v = cut_rnd(1000);
  cut_randseed(777);
  for (uint32_t v : a) EXPECT_EQ(cut_rnd(1000), v);
}

}  // namespace
