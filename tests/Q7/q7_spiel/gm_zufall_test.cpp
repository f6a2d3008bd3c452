// Random numbers of the game model: floats, seeding, shuffles, talents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

#include "ch_rnd.h"
#include "gm.h"
#include "pl_sys.h"

namespace {

// A seed whose first draw is the given value.
unsigned SeedForFirstDraw(int value) {
  for (unsigned s = 0;; ++s) {
    pl_srand(s);
    if (pl_rand() == value) return s;
  }
}

// The shuffle as it must draw: `swaps` exchanges of distinct positions,
// equal draws repeated. Returns the array it gives.
std::vector<int32_t> ReferenceShuffle(std::vector<int32_t> a, int swaps) {
  int n = static_cast<int>(a.size());
  while (swaps > 0) {
    int i = ch_rnd(n);
    int j = ch_rnd(n);
    if (i == j) continue;
    std::swap(a[i], a[j]);
    --swaps;
  }
  return a;
}

}  // namespace

TEST(GmZufall, FloatsFollowTheGenerator) {
  pl_srand(4711);
  std::vector<int> draws(300);
  for (int& d : draws) d = pl_rand();

  gm_srnd(4711);
  for (int d : draws) EXPECT_EQ(gm_rndfloat(), static_cast<float>(d) / 32767.0f);

  gm_srnd(4711);
  for (int d : draws) {
    float r = static_cast<float>(d) / 32767.0f;
    EXPECT_EQ(gm_rndfloatsq(), r * r);
  }

  gm_srnd(4711);
  for (int d : draws) {
    float x = 2.0f * (static_cast<float>(d) / 32767.0f) - 1.0f;
    float v = gm_rndfloatsigned();
    EXPECT_EQ(v, x * std::fabs(x));
    EXPECT_GE(v, -1.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST(GmZufall, EndsOfTheRange) {
  unsigned s0 = SeedForFirstDraw(0);
  unsigned s1 = SeedForFirstDraw(32767);
  gm_srnd(s0);
  EXPECT_EQ(gm_rndfloat(), 0.0f);
  gm_srnd(s1);
  EXPECT_EQ(gm_rndfloat(), 1.0f);
  gm_srnd(s0);
  EXPECT_EQ(gm_rndfloatsigned(), -1.0f);
  gm_srnd(s1);
  EXPECT_EQ(gm_rndfloatsigned(), 1.0f);
  gm_srnd(s1);
  EXPECT_EQ(gm_rndfloatsq(), 1.0f);
}

TEST(GmZufall, SrndMakesDrawsRepeat) {
  gm_srnd(12345);
  int a = ch_rnd(1000), b = ch_rnd(1000);
  float f = gm_rndfloat();
  gm_srnd(12345);
  EXPECT_EQ(ch_rnd(1000), a);
  EXPECT_EQ(ch_rnd(1000), b);
  EXPECT_EQ(gm_rndfloat(), f);
}

// The number of swaps by n: n / 2 + (n / 4 from 8 on, else 1). Each case is
// checked against a shuffle that draws exactly that many swaps, and the next
// draw shows that no further numbers were taken.
TEST(GmZufall, ShuffleSwapCounts) {
  const struct {
    int n, swaps;
  } cases[] = {{2, 2}, {3, 2}, {4, 3}, {7, 4}, {8, 6}, {9, 6}, {20, 15}, {255, 190}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    for (unsigned seed : {1u, 99u, 31337u}) {
      std::vector<int32_t> id(c.n);
      std::iota(id.begin(), id.end(), 0);
      pl_srand(seed);
      std::vector<int32_t> expect = ReferenceShuffle(id, c.swaps);
      int next = pl_rand();

      std::vector<int32_t> ints(c.n, -7);
      gm_srnd(seed);
      gm_ShuffleInts(c.n, ints.data());
      EXPECT_EQ(ints, expect);
      EXPECT_EQ(pl_rand(), next);

      std::vector<uint8_t> bytes(c.n, 0xEE);
      gm_srnd(seed);
      gm_ShuffleBytes(c.n, bytes.data());
      EXPECT_EQ(std::vector<int32_t>(bytes.begin(), bytes.end()), expect);
      EXPECT_EQ(pl_rand(), next);

      // Shuffling in place keeps the values and draws the same positions.
      std::vector<int32_t> values(c.n);
      for (int i = 0; i < c.n; ++i) values[i] = 1000 + 3 * i;
      std::vector<int32_t> moved(c.n);
      for (int i = 0; i < c.n; ++i) moved[i] = values[expect[i]];
      gm_srnd(seed);
      EXPECT_EQ(gm_ShuffleArray(c.n, values.data()), 1);
      EXPECT_EQ(values, moved);
      EXPECT_EQ(pl_rand(), next);
    }
  }
}

TEST(GmZufall, ShortAndByteSizedCounts) {
  pl_srand(77);
  int first = pl_rand();

  // Below 2 nothing is drawn; the fill still happens.
  int32_t one[2] = {9, 9};
  gm_srnd(77);
  gm_ShuffleInts(1, one);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], 9);
  int32_t keep[1] = {42};
  EXPECT_EQ(gm_ShuffleArray(1, keep), 0);
  EXPECT_EQ(gm_ShuffleArray(0, keep), 0);
  EXPECT_EQ(gm_ShuffleArray(-5, keep), 0);
  EXPECT_EQ(keep[0], 42);
  uint8_t none[1] = {0xAB};
  gm_ShuffleBytes(0, none);
  EXPECT_EQ(none[0], 0xAB);
  EXPECT_EQ(pl_rand(), first);

  // The count is taken as a byte: 258 fills and shuffles two places only.
  std::vector<int32_t> a(4, -1);
  gm_ShuffleInts(258, a.data());
  EXPECT_EQ(std::set<int32_t>(a.begin(), a.begin() + 2), (std::set<int32_t>{0, 1}));
  EXPECT_EQ(a[2], -1);
  EXPECT_EQ(a[3], -1);
  std::vector<uint8_t> b(300, 0xEE);
  gm_ShuffleBytes(256 + 255, b.data());
  std::vector<uint8_t> sorted(b.begin(), b.begin() + 255);
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 255; ++i) EXPECT_EQ(sorted[i], i);
  EXPECT_EQ(b[255], 0xEE);
}

TEST(GmZufall, RandomTalentRanges) {
  const struct {
    int v;
    std::set<int> erlaubt;
  } cases[] = {
      {0, [] { std::set<int> s; for (int i = 21; i <= 62; ++i) s.insert(i); return s; }()},
      {1, {1, 2, 3, 4, 5, 6}},
      {41, {41, 42, 43, 44, 45, 46}},
      {42, {42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52}},
      // Byte arithmetic: past 255 the sum wraps to small values.
      {250, {250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 4}},
  };
  gm_srnd(2024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    std::set<int> seen;
    for (int i = 0; i < 5000; ++i) {
      int t = gm_RandomTalent(c.v);
      EXPECT_TRUE(c.erlaubt.count(t)) << t;
      seen.insert(t);
    }
    EXPECT_EQ(seen, c.erlaubt);  // every value of the range comes up
  }
}
