// Town animals on a hand-made town grid with animal dummies and simulated
// ticks: the detail limits, winter, missing dummies, the update cycle and
// the age rule.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "anm.h"
#include "ch_walk_fixture.h"
#include "err_capture.h"
#include "gm.h"

namespace {

class Animals : public ChWorld {
 protected:
  void SetUp() override {
    ChWorld::SetUp();
    ASSERT_NE(MakeGrid(0, 64), nullptr);
    gm_CurrentTime = GameTime{0, 8, 0, 0};  // spring
    ASSERT_NE(anm_Open(), nullptr);
  }
  void TearDown() override {
    anm_Close();
    ChWorld::TearDown();
  }
  void Dummies(const char* name, int n) {
    for (int i = 0; i < n; ++i) ASSERT_NE(Dummy(name, Centre(10 + 4 * i, 20)), nullptr);
  }
  // One frame of the town view: ticks, the characters, the animals; all in
  // sight unless told (nothing is drawn here).
  void Frame(int ticks = 20, bool culled = false) {
    tb_Ticks.fetch_add(static_cast<uint32_t>(ticks) - 2);
    Step();
    CullAll(culled);
    anm_Update();
  }
  int Live() {
    int n = 0;
    for (int i = 0; i < ANM_SLOTS; ++i) n += anm_Table()[i].character != nullptr;
    return n;
  }
  void CullAll(bool culled) {
    for (int i = 0; i < ANM_SLOTS; ++i)
      if (ch_t* c = anm_Table()[i].character) {
        if (culled) c->object->draw->visibility |= D3VIS_HIDDEN;
        else c->object->draw->visibility &= static_cast<uint8_t>(~D3VIS_HIDDEN);
      }
  }
};

TEST_F(Animals, DetailZeroNeverSpawnsAnAnimal) {
  Dummies("dummy_COW", 4);
  anm_SetDetail(0);
  for (int f = 0; f < 2000; ++f) {
    Frame();
    ASSERT_EQ(anm_Count(), 0) << f;
  }
}

TEST_F(Animals, DetailTwoNeverHoldsMoreThan32) {
  for (const char* d : {"dummy_COW", "dummy_SHEEP", "dummy_PIG", "dummy_HORSE"}) Dummies(d, 3);
  anm_SetDetail(2);
  EXPECT_EQ(anm_MaxAnimals(), 32);
  int most = 0;
  std::set<int> kinds;
  for (int f = 0; f < 4000; ++f) {
    Frame(40);
    ASSERT_LE(anm_Count(), 32);
    ASSERT_EQ(anm_Count(), Live());
    most = std::max(most, anm_Count());
    for (int i = 0; i < ANM_SLOTS; ++i)
      if (anm_Table()[i].character) kinds.insert(anm_Table()[i].kind);
  }
  EXPECT_GT(most, 8);
  // No building has a door here: only the dummy kinds, with their speeds.
  EXPECT_EQ(kinds, (std::set<int>{ANM_COW, ANM_SHEEP, ANM_PIG, ANM_HORSE}));
  for (int i = 0; i < ANM_SLOTS; ++i)
    if (ch_t* c = anm_Table()[i].character) {
      EXPECT_EQ(c->kind_flags, CH_KIND_ANIMAL);
      const int k = anm_Table()[i].kind;
      EXPECT_EQ(c->speed_factor, (k == ANM_COW || k == ANM_SHEEP) ? 1.5f : 1.0f);
    }
}

TEST_F(Animals, AnimalsTakeTheLowestFreeSlot) {
  Dummies("dummy_COW", 2);
  anm_SetDetail(2);
  for (int f = 0; f < 4000 && anm_Count() < 3; ++f) Frame(40);
  ASSERT_EQ(anm_Count(), 3);  // one spawn per attempt
  for (int i = 0; i < 3; ++i) EXPECT_NE(anm_Table()[i].character, nullptr) << i;
  // The second goes out of sight and is removed; the next one takes its slot.
  anm_SetDetail(1);
  anm_Table()[1].remove = 1;
  for (int f = 0; f < 64 && anm_Table()[1].character; ++f) {
    tb_Ticks.fetch_add(1);
    CullAll(false);
    anm_Table()[1].character->object->draw->visibility |= D3VIS_HIDDEN;
    anm_Update();
  }
  ASSERT_EQ(anm_Table()[1].character, nullptr);
  const int count = anm_Count();
  for (int f = 0; f < 4000 && anm_Count() == count; ++f) Frame(40);
  ASSERT_EQ(anm_Count(), count + 1);
  EXPECT_NE(anm_Table()[1].character, nullptr);
}

TEST_F(Animals, WinterSpawnsNoneAndRemovesEachOnceOutOfSight) {
  Dummies("dummy_SHEEP", 3);
  anm_SetDetail(2);
  for (int f = 0; f < 4000 && anm_Count() < 4; ++f) Frame(40);
  const int before = anm_Count();
  ASSERT_GE(before, 4);
  gm_CurrentTime.round = 3;  // winter
  for (int f = 0; f < 200; ++f) {
    Frame(2);
    ASSERT_EQ(anm_Count(), before) << f;  // nothing spawns, nothing goes in view
  }
  for (int f = 0; f < ANM_SLOTS; ++f) Frame(40, true);
  EXPECT_EQ(anm_Count(), 0);
  EXPECT_EQ(Live(), 0);
}

TEST_F(Animals, WithoutSheepDummiesNoSheepYetTheAttemptsGoOn) {
  Dummies("dummy_COW", 2);
  anm_SetDetail(2);
  std::map<int, int> kinds;
  for (int f = 0; f < 6000; ++f) {
    Frame(40);
    for (int i = 0; i < ANM_SLOTS; ++i)
      if (anm_Table()[i].character) ++kinds[anm_Table()[i].kind];
  }
  ASSERT_FALSE(kinds.empty());
  for (const auto& [k, n] : kinds) EXPECT_EQ(k, ANM_COW) << n;
}

TEST_F(Animals, EachAnimalIsUpdatedEvery32Frames) {
  Dummies("dummy_PIG", 2);
  anm_SetDetail(2);
  for (int f = 0; f < 4000 && anm_Count() < 5; ++f) Frame(40);
  ASSERT_GE(anm_Count(), 5);
  anm_SetDetail(1);  // no more spawns while counting (count far below the maximum)
  std::map<int, std::vector<int>> frames;  // slot -> frames at which it acted
  for (int f = 0; f < 96; ++f) {
    for (int i = 0; i < ANM_SLOTS; ++i)
      if (ch_t* c = anm_Table()[i].character) ch_ClearQueue(c);
    tb_Ticks.fetch_add(1);
    anm_Update();
    int acted = 0;
    for (int i = 0; i < ANM_SLOTS; ++i)
      if (ch_t* c = anm_Table()[i].character)
        if (c->queue) {
          frames[i].push_back(f);
          ++acted;
        }
    ASSERT_LE(acted, 1) << f;
  }
  for (const auto& [slot, at] : frames) {
    SCOPED_TRACE(slot);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[1] - at[0], 32);
    EXPECT_EQ(at[2] - at[1], 32);
  }
  EXPECT_EQ(static_cast<int>(frames.size()), anm_Count());
}

TEST_F(Animals, AgeRuleFromExactly2100TicksWithoutAFault) {
  Dummies("dummy_HORSE", 1);
  anm_SetDetail(2);
  for (int f = 0; f < 4000 && anm_Count() < 1; ++f) Frame(40);
  ASSERT_GE(anm_Count(), 1);
  anm_SetDetail(1);
  anm_Animal& a = anm_Table()[0];
  ASSERT_NE(a.character, nullptr);
  CullAll(false);
  // Exactly 2100 ticks old: 2100 / 2100 is 1 and no draw exceeds it.
  tb_Ticks.store(static_cast<uint32_t>(a.spawn_tick) + 2100);
  for (int f = 0; f < 64; ++f) anm_Update();
  EXPECT_EQ(a.remove, 0);
  // Very old: marked at its next update, gone once out of sight.
  tb_Ticks.store(static_cast<uint32_t>(a.spawn_tick) + 2100000);
  for (int f = 0; f < 32; ++f) anm_Update();
  EXPECT_EQ(a.remove, 1);
  ASSERT_NE(a.character, nullptr);
  CullAll(true);
  for (int f = 0; f < 32; ++f) anm_Update();
  EXPECT_EQ(a.character, nullptr);
}

TEST_F(Animals, RandomPositionsStayNearHome) {
  const tp_vec home = Centre(30, 30);
  tp_vec p[3];
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(anm_GetRndPositions(&home, 3, p), 3);
    for (const tp_vec& q : p) {
      EXPECT_LE(std::fabs(q.x - home.x), 5 * ch_fixture::kCell);
      EXPECT_LE(std::fabs(q.z - home.z), 5 * ch_fixture::kCell);
    }
  }
}

}  // namespace
