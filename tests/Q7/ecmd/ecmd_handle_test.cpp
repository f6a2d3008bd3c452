// The handle table: values never given twice, resolving only live targets
// of their own kind.
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "ecmd_handle.h"

namespace {

class EcmdHandle : public ::testing::Test {
 protected:
  void SetUp() override { ecmd_ResetHandles(); }
  void TearDown() override { ecmd_ResetHandles(); }
  int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(EcmdHandle, ATargetKeepsItsHandleAndOthersGetNewOnes) {
  const int32_t h = ecmd_HandleOf(ECMD_CHARACTER, &a_);
  ASSERT_GT(h, 0);
  EXPECT_EQ(ecmd_HandleOf(ECMD_CHARACTER, &a_), h);
  const int32_t other = ecmd_HandleOf(ECMD_CHARACTER, &b_);
  EXPECT_NE(other, h);
  // The same address as another kind is another handle.
  const int32_t as_bank = ecmd_HandleOf(ECMD_BANK, &a_);
  EXPECT_NE(as_bank, h);
  EXPECT_EQ(ecmd_Resolve(h, ECMD_CHARACTER), &a_);
  EXPECT_EQ(ecmd_Resolve(as_bank, ECMD_BANK), &a_);
  EXPECT_EQ(ecmd_KindOf(as_bank), ECMD_BANK);
  EXPECT_EQ(ecmd_LiveHandles(), 3);
}

TEST_F(EcmdHandle, NoTargetOrNoKindGivesNoHandle) {
  EXPECT_EQ(ecmd_HandleOf(ECMD_SCRIPT, nullptr), 0);
  EXPECT_EQ(ecmd_HandleOf(static_cast<ecmd_Kind>(0), &a_), 0);
  EXPECT_EQ(ecmd_HandleOf(ECMD_KINDS, &a_), 0);
  EXPECT_EQ(ecmd_LiveHandles(), 0);
}

// Stale, foreign and wrong-kind values resolve to nothing.
TEST_F(EcmdHandle, OnlyLiveHandlesOfTheirKindResolve) {
  const int32_t ch = ecmd_HandleOf(ECMD_CHARACTER, &a_);
  const int32_t ps = ecmd_HandleOf(ECMD_PARTICLE, &b_);
  const int32_t ps2 = ecmd_HandleOf(ECMD_PARTICLE, &c_);
  struct Case {
    int32_t value;
    ecmd_Kind kind;
  } const refused[] = {{0, ECMD_CHARACTER}, {-1, ECMD_CHARACTER}, {ch, ECMD_PARTICLE}, {ps, ECMD_CHARACTER},
                       {ps2 + 1000, ECMD_PARTICLE}, {INT32_MAX, ECMD_RAIN}};
  for (const Case& c : refused) EXPECT_EQ(ecmd_Resolve(c.value, c.kind), nullptr) << c.value;

  ecmd_ForgetTarget(ECMD_CHARACTER, &a_);
  EXPECT_EQ(ecmd_Resolve(ch, ECMD_CHARACTER), nullptr);
  EXPECT_EQ(ecmd_KindOf(ch), 0);
  // The target back again gets a new value; the old one stays dead.
  const int32_t again = ecmd_HandleOf(ECMD_CHARACTER, &a_);
  EXPECT_NE(again, ch);
  EXPECT_EQ(ecmd_Resolve(ch, ECMD_CHARACTER), nullptr);
  EXPECT_EQ(ecmd_Resolve(again, ECMD_CHARACTER), &a_);

  // A scene's unload: every particle system goes, the character stays.
  ecmd_ForgetKind(ECMD_PARTICLE);
  EXPECT_EQ(ecmd_Resolve(ps, ECMD_PARTICLE), nullptr);
  EXPECT_EQ(ecmd_Resolve(ps2, ECMD_PARTICLE), nullptr);
  EXPECT_EQ(ecmd_Resolve(again, ECMD_CHARACTER), &a_);
  EXPECT_EQ(ecmd_LiveHandles(), 1);
}

// A reset empties the table; no value given before names anything after it.
TEST_F(EcmdHandle, ValuesAreNeverGivenTwiceInARun) {
  std::set<int32_t> seen;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) {
      const int32_t h = ecmd_HandleOf(ECMD_CHANNEL, &a_);
      EXPECT_TRUE(seen.insert(h).second) << h;
      ecmd_ForgetTarget(ECMD_CHANNEL, &a_);
    }
    const int32_t kept = ecmd_HandleOf(ECMD_CHANNEL, &b_);
    EXPECT_TRUE(seen.insert(kept).second);
    ecmd_ResetHandles();
    EXPECT_EQ(ecmd_Resolve(kept, ECMD_CHANNEL), nullptr);
  }
}

}  // namespace
