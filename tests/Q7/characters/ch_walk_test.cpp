// Walking on walk grids made from rows of characters, with simulated ticks:
// usable cells, thinning, exact ends, head-on walkers, received waypoints,
// gates, universe changes, idle places, footsteps and grid limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "ch_walk_fixture.h"
#include "cm.h"
#include "err_capture.h"
#include "path.h"

namespace {

// ---- pure helpers ---------------------------------------------------------------

TEST(ChThinPath, KeepsEveryKthCellFromTheSecondAndTheLastOnce) {
  struct Case {
    float cell;
    int fast;
    int cells;
    std::vector<int> kept;  // path indices
  };
  const Case cases[] = {
      {4.0f, 0, 10, {1, 4, 7, 9}},      // k = 3
      {12.0f, 0, 5, {1, 2, 3, 4}},      // k = 1
      {2.0f, 0, 13, {1, 7, 12}},        // k = 6
      {2.0f, 1, 6, {1, 3, 5}},          // fast walkers: k = 2, the last falls on a step
      {100.0f, 0, 3, {1, 2}},           // k at least 1
      {12.0f, 0, 1, {0}},               // a one-cell path keeps its only cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cell " << c.cell << " fast " << c.fast << " cells " << c.cells);
    std::vector<uint8_t> buf;
    for (int i = 0; i < c.cells; ++i) {
      buf.push_back(static_cast<uint8_t>(i));
      buf.push_back(static_cast<uint8_t>(100 + i));
    }
    path_List l{c.cells, c.cells, buf.data()};
    m_init(64);
    int n = -1;
    uint8_t* w = ch_ThinPath(&l, c.cell, c.fast, &n, "test:thin");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(n, static_cast<int>(c.kept.size()));
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(w[2 * i], c.kept[i]);
      EXPECT_EQ(w[2 * i + 1], 100 + c.kept[i]);
    }
    m_free(w);
    m_shutdown();
  }
}

// ---- the world ---------------------------------------------------------------------

class Walk : public ChWorld {};

TEST_F(Walk, FindWalkableCellByRingsOrByScore) {
  tp_supermap* g = MakeGrid(0, 16,
                            {"................",
                             "................",
                             "..####..........",
                             "..#####.........",
                             "..####..........",
                             "................"});
  ASSERT_NE(g, nullptr);
  int x, y;
  // The first usable cell ring by ring: (4, 3) is class 13; ring 2 first
  // meets (4, 1) above.
  EXPECT_TRUE(ch_FindWalkableCell(g, nullptr, nullptr, 4, 3, &x, &y, 8, 0));
  EXPECT_EQ(std::abs(x - 4) + std::abs(y - 3), 2);
  EXPECT_EQ(y, 1);
  // Scored by the distance to the character: the free cell beside the block
  // nearest to a character standing right of it.
  const tp_vec right = Centre(12, 3);
  EXPECT_TRUE(ch_FindWalkableCell(g, &right, nullptr, 4, 3, &x, &y, 8, 1));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 3);
  // Exact flag: a usable cell is taken at once.
  EXPECT_TRUE(ch_FindWalkableCell(g, &right, &right, 0, 0, &x, &y, 8, CH_WF_EXACT));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // Too few rings: the given cell and false.
  EXPECT_FALSE(ch_FindWalkableCell(g, nullptr, nullptr, 4, 3, &x, &y, 1, 0));
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 3);
}

TEST_F(Walk, WalkToBlockedCellEndsOnTheNearestUsableCell) {
  MakeGrid(0, 32,
           {"................................",
            "................................",
            "................................",
            "..........###...................",
            "..........###...................",
            "..........###..................."});
  ch_t* c = Figure(3, 4);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(ch_AddAction(c, CH_ACT_WALK, 11, 4, 0), nullptr);
  EXPECT_LT(RunIdle(c), 2000);
  // The first usable cell ring by ring is the one above the block, reached
  // within the last waypoint's tolerance (8 units at twice the scale).
  EXPECT_LT(std::fabs(c->object->pos.x - Centre(11, 2).x), 16.0f);
  EXPECT_LT(std::fabs(c->object->pos.z - Centre(11, 2).z), 16.0f);
  EXPECT_EQ(c->current_anim, nullptr);
}

TEST_F(Walk, ExactEndOnlyWithin15OfTheReachedCell) {
  struct Case {
    float dx;
    bool exact;
  };
  for (const Case k : {Case{9.0f, true}, Case{-12.0f, true}, Case{16.0f, false}}) {
    SCOPED_TRACE(k.dx);
    MakeGrid(0, 32);
    ch_t* c = Figure(3, 5);
    ASSERT_NE(c, nullptr);
    const tp_vec centre = Centre(14, 5);
    tp_vec exact = centre;
    exact.x += k.dx;
    ch_ActionEntry* a = ch_AddAction(c, CH_ACT_WALK, 14, 5, 0);
    ASSERT_NE(a, nullptr);
    a->walk_flags |= CH_WF_EXACT;
    a->exact_pos = exact;
    EXPECT_LT(RunIdle(c), 2000);
    const tp_vec want = k.exact ? exact : centre;
    EXPECT_NEAR(c->object->pos.x, want.x, 0.01f);
    EXPECT_NEAR(c->object->pos.z, want.z, 0.01f);
    ch_Delete(c);
  }
}

// Head-on walkers meet first with their next waypoints in one coarse cell:
// they re-plan around each other (code 1, cool-down 4) and both arrive.
TEST_F(Walk, HeadOnWalkersReplanAroundEachOther) {
  MakeGrid(0, 32);
  ch_t* a = Figure(4, 10);
  ch_t* b = Figure(24, 10);
  ASSERT_TRUE(a && b);
  ASSERT_NE(ch_AddAction(a, CH_ACT_WALK, 24, 10, 0), nullptr);
  ASSERT_NE(ch_AddAction(b, CH_ACT_WALK, 4, 10, 0), nullptr);
  bool replanned = false, left_row = false;
  for (int i = 0; i < 3000 && (a->queue || b->queue); ++i) {
    Step();
    for (auto [me, other] : {std::pair{a, b}, std::pair{b, a}})
      if (me->avoid[0].other == other && me->avoid[0].result == 1 && me->avoid_cooldown > 0) replanned = true;
    left_row = left_row || std::fabs(a->object->pos.z - Centre(0, 10).z) > ch_fixture::kCell;
  }
  EXPECT_TRUE(replanned);
  EXPECT_TRUE(left_row);
  EXPECT_EQ(a->queue, nullptr);
  EXPECT_EQ(b->queue, nullptr);
  EXPECT_LT(std::fabs(a->object->pos.x - Centre(24, 10).x), 3 * ch_fixture::kCell);
  EXPECT_LT(std::fabs(b->object->pos.x - Centre(4, 10).x), 3 * ch_fixture::kCell);
  // The obstacle marks are gone from the grid.
  for (int i = 0; i < 32 * 32; ++i) ASSERT_EQ(d3_Universes[0].walkgrid->cells[i].klass, D3SM_PFLASTER) << i;
}

// A follow walk looks at its target every fourth waypoint and searches a
// new path only when the target moved more than 70 on some axis.
TEST_F(Walk, FollowWalkReplansEveryFourthStepWhenTheTargetMovedFar) {
  MakeGrid(0, 64);
  ch_t* a = Figure(3, 20);
  ch_t* b = Figure(50, 20);
  ASSERT_TRUE(a && b);
  std::snprintf(b->object->name, sizeof b->object->name, "%s", "sp_77");
  ch_ActionEntry* w = ch_AddAction(a, CH_ACT_WALK, 50, 20, 0);
  ASSERT_NE(w, nullptr);
  w->walk_flags |= CH_WF_FOLLOW;
  std::snprintf(w->follow_name, sizeof w->follow_name, "%s", "sp_77");
  Step();
  ASSERT_EQ(w->follow, b);
  auto run = [&](int frames, std::vector<int>* replans_at) {
    int last = w->position;
    for (int i = 0; i < frames && a->queue == w; ++i) {
      Step();
      if (w->position == 1 && last > 1) replans_at->push_back(last);
      last = w->position;
    }
  };
  // 60 units down: within 70, no new path.
  tp_vec p = b->object->pos;
  p.z += 60.0f;
  d3_SetObjectPos(b->object, &p);
  std::vector<int> at;
  run(150, &at);
  EXPECT_TRUE(at.empty());
  ASSERT_EQ(a->queue, w);
  // 100 units further: a new path at the next fourth step.
  p.z += 100.0f;
  d3_SetObjectPos(b->object, &p);
  run(150, &at);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_EQ(at[0] % 4, 0);
  EXPECT_NEAR(w->target_pos.z, p.z, 1e-3f);
}

TEST_F(Walk, StepsDownFollowTheFloorAsStepsUp) {
  MakeGrid(0, 32);
  ch_t* up = Figure(3, 3);
  ch_t* down = Figure(3, 20);
  ASSERT_TRUE(up && down);
  tp_vec p = up->object->pos;
  p.y = -13.0f;
  d3_SetObjectPos(up->object, &p);
  p = down->object->pos;
  p.y = 23.0f;
  d3_SetObjectPos(down->object, &p);
  ch_AddAction(up, CH_ACT_WALK, 20, 3, 0);
  ch_AddAction(down, CH_ACT_WALK, 20, 20, 0);
  Step();
  // The town's floor lies at 3.0: a quarter of the way each frame, both ways.
  EXPECT_NEAR(up->object->pos.y, -13.0f + 16.0f * 0.25f, 1e-4f);
  EXPECT_NEAR(down->object->pos.y, 23.0f - 20.0f * 0.25f, 1e-4f);
}

TEST_F(Walk, GridsAboveTheWaypointRangeAndCellsOutsideAreRefused) {
  MakeGrid(1, 512);
  d3_SelectUniverse(1, 1);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  const tp_vec start = c->object->pos;
  // Refused when queued or at its first tick.
  if (ch_AddAction(c, CH_ACT_WALK, 10, 10, 1)) Step();
  EXPECT_EQ(c->queue, nullptr);
  EXPECT_EQ(c->object->pos.x, start.x);
  d3_SelectUniverse(0, 1);
  MakeGrid(0, 32);
  ch_t* d = Figure(3, 3);
  ASSERT_NE(d, nullptr);
  // Cell 32 on a grid of 32: outside.
  if (ch_ActionEntry* a = ch_AddAction(d, CH_ACT_WALK, 32, 5, 0)) {
    (void)a;
    Step();
  }
  EXPECT_EQ(d->queue, nullptr);
}

// ---- action 58 and received waypoints --------------------------------------------------

TEST_F(Walk, PathWalkWaitsAtTheFirstGapThenTakesReceivedWaypoints) {
  MakeGrid(0, 32);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(ch_AddAction(c, CH_ACT_WALKONPATH, 8, 3, 0), nullptr);
  for (int i = 0; i < 400; ++i) Step();
  ASSERT_NE(c->queue, nullptr);  // waiting
  EXPECT_EQ(c->queue->id, CH_ACT_WALKONPATH);
  // Reached within the first target's tolerance (15 units at twice the scale).
  EXPECT_LT(std::fabs(c->object->pos.x - Centre(8, 3).x), 30.0f);
  const tp_vec waiting = c->object->pos;
  for (int i = 0; i < 50; ++i) Step();
  EXPECT_EQ(c->object->pos.x, waiting.x);
  // Waypoints 0 and 1 of a walk of 2 arrive.
  const uint8_t cells[4] = {12, 3, 16, 3};
  ASSERT_EQ(ch_SetReceivedWaypoints(c, 2, 0, cells), 1);
  EXPECT_LT(RunIdle(c), 2000);
  EXPECT_LT(std::fabs(c->object->pos.x - Centre(16, 3).x), 16.0f);
}

TEST_F(Walk, ReceivedWaypointsOutsideTheBufferAreRefused) {
  MakeGrid(0, 32);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  const uint8_t cells[4] = {5, 6, 7, 8};
  EXPECT_EQ(ch_SetReceivedWaypoints(c, 10, 0, cells), 0);  // no walk on a path
  ch_AddAction(c, CH_ACT_WALK, 20, 3, 0);
  Step();
  EXPECT_EQ(ch_SetReceivedWaypoints(c, 10, 0, cells), 0);  // a plain walk
  ch_ClearQueue(c);
  ch_AddAction(c, CH_ACT_WALKONPATH, 20, 3, 0);
  Step();
  ASSERT_NE(c->queue, nullptr);
  ch_ActionEntry* a = c->queue;
  struct Case {
    int count, position, ok;
  };
  for (const Case k : {Case{257, 0, 0}, Case{-1, 0, 0}, Case{10, -1, 0}, Case{10, 256, 0}, Case{300, 255, 0},
                       Case{256, 255, 1}, Case{10, 9, 1}, Case{10, 3, 1}}) {
    SCOPED_TRACE(testing::Message() << k.count << " " << k.position);
    EXPECT_EQ(ch_SetReceivedWaypoints(c, k.count, k.position, cells), k.ok);
  }
  // Stored only below the count: (255) took one cell, (9) of 10 one, (3) two.
  EXPECT_EQ(a->waypoints[2 * 255], 5);
  EXPECT_EQ(a->waypoints[2 * 9], 5);
  EXPECT_EQ(a->waypoints[2 * 10], 0);
  EXPECT_EQ(a->waypoints[2 * 3], 5);
  EXPECT_EQ(a->waypoints[2 * 4 + 1], 8);
  EXPECT_EQ(a->waypoint_count, 10);
}

TEST_F(Walk, SendingWalksRequestTheNextTwoWaypoints) {
  MakeGrid(0, 32);
  cm_Reset();
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_WALK, 10, 3, 0);
  ASSERT_NE(a, nullptr);
  a->walk_flags |= CH_WF_SENDWAYPOINTS;
  const int32_t before = cm_LastCount;
  Step();
  ASSERT_GT(cm_LastCount, before);
  const cm_Command& q = cm_RequestRing[cm_LastCount & (CM_RING_SIZE - 1)];
  EXPECT_EQ(q.Type, cmdt_CHR_SET_WAYPOINTS);
  EXPECT_EQ(cm_Get32(&q, 40), 0);
  EXPECT_EQ(cm_Get32(&q, 44), a->waypoint_count);
  EXPECT_EQ(cm_Get8(&q, 48), a->waypoints[0]);
  EXPECT_EQ(cm_Get8(&q, 50), a->waypoints[2]);
}

// ---- gates and universe changes ------------------------------------------------------------

TEST_F(Walk, GateToTheOwnUniverseIsDropped) {
  MakeGrid(0, 32);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  const tp_vec start = c->object->pos;
  ASSERT_NE(ch_UseGate(c, "dummy_EINGANG", "dummy_gate", 0, 5, 1), nullptr);
  Step();
  EXPECT_EQ(c->queue, nullptr);
  EXPECT_EQ(c->object->pos.x, start.x);
}

TEST_F(Walk, GateQueuesWalkFadeOutUniverseChangeFadeIn) {
  MakeGrid(0, 32);
  MakeGrid(2, 16);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  tp_d3object* gate = Dummy("dummy_gate_ob_HALLE", Centre(9, 3));
  ASSERT_EQ(d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, "dummy_gate_ob_halle"), gate);
  err_Captured().clear();
  ASSERT_NE(ch_UseGate(c, "dummy_EINGANG", "dummy_gate_ob_HALLE", 2, 7, -1), nullptr);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "ch_UseGate: room_id == ID_NONE");
  Step();
  std::vector<int> ids;
  for (ch_ActionEntry* e = c->queue; e; e = e->next) ids.push_back(e->id);
  ASSERT_GE(ids.size(), 4u);
  EXPECT_EQ(ids[0], CH_ACT_WALK);
  EXPECT_EQ(std::vector<int>(ids.end() - 3, ids.end()),
            (std::vector<int>{CH_ACT_FADE, CH_ACT_MOVE2UNIVERSE, CH_ACT_FADE}));
  EXPECT_LT(RunIdle(c, 4000), 4000);
  EXPECT_EQ(c->universe, &d3_Universes[2]);
  EXPECT_EQ(c->building_id, 7);
}

TEST_F(Walk, UniverseChangeReportsEachInvalidRequest) {
  MakeGrid(0, 32);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  struct Case {
    int universe, building;
    const char* text;
  };
  const Case cases[] = {
      {-1, -1, "ch_Move2Universe(): Invalid universe (<0)!"},
      {0, 4,
       "ch_Move2Universe(): invalid combination of ids and universeindex (Action->Data[0]==0 && "
       "Action->Data[1]!=CH_ID_NONE)"},
      {3, -1,
       "ch_Move2Universe(): invalid combination of ids and universeindex (Action->Data[0]!=0 && "
       "Action->Data[1]==CH_ID_NONE)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    err_Captured().clear();
    // Queued without the adding checks, as an event action may be.
    ASSERT_NE(ch_AddActionEvent(c, nullptr, 0, CH_ACT_MOVE2UNIVERSE, k.universe, k.building, 1), nullptr);
    Step();
    EXPECT_EQ(c->queue, nullptr);
    ASSERT_EQ(err_Captured().size(), 1u);
    EXPECT_EQ(err_Captured()[0], k.text);
    EXPECT_EQ(c->universe, &d3_Universes[0]);
  }
}

TEST_F(Walk, UniverseChangeGoesToTheEntranceDummy) {
  MakeGrid(0, 32);
  MakeGrid(3, 16);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  d3_SelectUniverse(3, 1);
  const tp_vec dp = Centre(6, 7);
  ASSERT_NE(Dummy("dummy_EINGANG", dp), nullptr);
  d3_SelectUniverse(0, 1);
  ASSERT_NE(ch_AddAction(c, CH_ACT_MOVE2UNIVERSE, 3, 9, 2), nullptr);
  Step();
  EXPECT_EQ(c->queue, nullptr);
  EXPECT_EQ(c->universe, &d3_Universes[3]);
  EXPECT_EQ(c->object->universe, &d3_Universes[3]);
  EXPECT_EQ(c->building_id, 9);
  EXPECT_EQ(c->room_id, 2);
  EXPECT_NEAR(c->object->pos.x, dp.x, 1e-3f);
  EXPECT_NEAR(c->object->pos.z, dp.z, 1e-3f);
  EXPECT_EQ(d3_CurrentUniverse, 0);
}

// ---- idle places, crowding and footsteps ------------------------------------------------------

TEST_F(Walk, RandomPositionNearLiesFourCellsBeforeToFiveAfter) {
  MakeGrid(0, 64);
  const tp_vec at = Centre(30, 30);
  std::set<int> dx, dy;
  for (int i = 0; i < 2000; ++i) {
    tp_vec p;
    ASSERT_EQ(ch_GetRndPosNear(&at, &p), 1);
    dx.insert(static_cast<int>(p.x / ch_fixture::kCell) - 30);
    dy.insert(static_cast<int>(p.z / ch_fixture::kCell) - 30);
  }
  EXPECT_EQ(*dx.begin(), -4);
  EXPECT_EQ(*dx.rbegin(), 5);
  EXPECT_EQ(dx.size(), 10u);
  EXPECT_EQ(*dy.begin(), -4);
  EXPECT_EQ(*dy.rbegin(), 5);
}

TEST_F(Walk, IdlePlaceWalkEndsOnTheDummy) {
  MakeGrid(0, 32);
  ch_t* c = Figure(3, 3);
  ASSERT_NE(c, nullptr);
  tp_vec dp = Centre(12, 9);
  dp.x += 4.0f;
  ASSERT_NE(Dummy("dummy_STEHPLATZ_02", dp), nullptr);
  ASSERT_NE(ch_AddAction(c, CH_ACT_WALKRNDDUMMY, 0), nullptr);
  Step();
  ASSERT_NE(c->queue, nullptr);
  EXPECT_EQ(c->queue->id, CH_ACT_WALK);
  EXPECT_STREQ(c->queue->label, "Walk2RndDummy");
  EXPECT_LT(RunIdle(c), 2000);
  EXPECT_NEAR(c->object->pos.x, dp.x, 0.01f);
  EXPECT_NEAR(c->object->pos.z, dp.z, 0.01f);
}

TEST_F(Walk, AtMostThreeFootstepsAFrame) {
  MakeGrid(1, 32);
  d3_SelectUniverse(1, 1);
  ch_SetViewedLocation(4, -1);
  static int in_frame = 0;
  static std::map<std::string, int> samples;
  samples.clear();
  ch_OnStepSound = [](ch_t*, const char* s) {
    ++in_frame;
    ++samples[s];
  };
  static int sentinel;
  ch_StepBank = &sentinel;  // the sound library is closed: nothing is played
  std::vector<ch_t*> walkers;
  for (int i = 0; i < 8; ++i) {
    ch_t* c = Figure(2, 2 + 3 * i);
    ASSERT_NE(c, nullptr);
    c->building_id = 4;
    ch_AddAction(c, CH_ACT_WALK, 28, 2 + 3 * i, 1);
    walkers.push_back(c);
  }
  int most = 0, total = 0;
  for (int f = 0; f < 300; ++f) {
    in_frame = 0;
    Step();
    most = std::max(most, in_frame);
    total += in_frame;
  }
  EXPECT_EQ(most, 3);
  EXPECT_GT(total, 8);
  // No floor object: the step sample set by script.
  EXPECT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples.begin()->first, ch_StepSample);
  d3_SelectUniverse(0, 1);
}

}  // namespace
