// The character commands over real characters on a hand-made walk grid: a
// combat move walks directly on its sender and on a path elsewhere, the
// path's waypoints arrive by type 79 inside the buffer only, a figure's
// model changes with its look, and a walk command's cell lands on the walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "ch_cmd.h"
#include "ch_walk_fixture.h"
#include "cm.h"
#include "nt.h"

namespace {

class ChCmd : public ChWorld {
 protected:
  void SetUp() override {
    ChWorld::SetUp();
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    cm_Open();
    ch_InstallCommandHooks();
    MakeGrid(0, 32);
  }
  void TearDown() override {
    cm_ChrHk = cm_ChrHooks{};
    cm_Reset();
    ChWorld::TearDown();
  }
  static ch_t* Named(ch_t* c, const char* name) {
    if (c) std::snprintf(c->object->name, sizeof c->object->name, "%s", name);
    return c;
  }
  // A record as another machine's request arrives: no status entry here.
  static int Peer(cm_Command* c) { return cm_CommandTable[c->Type].ex(c, nullptr); }
  static cm_Command Waypoints(const char* name, int32_t index, int32_t count, const uint8_t cells[4]) {
    cm_Command c;
    std::memset(&c, 0, sizeof c);
    c.Type = cmdt_CHR_SET_WAYPOINTS;
    std::memcpy(reinterpret_cast<uint8_t*>(&c) + 16, name, std::strlen(name));
    cm_Set32(&c, 40, index);
    cm_Set32(&c, 44, count);
    for (int i = 0; i < 4; ++i) cm_Set8(&c, 48 + i, cells[i]);
    return c;
  }
};

TEST_F(ChCmd, CombatMoveOnItsSenderWalksDirectlyAndFollows) {
  ch_t* c = Named(Figure(3, 3), "sp_11");
  ch_t* t = Named(Figure(9, 9), "sp_12");
  ASSERT_TRUE(c && t);
  const int slot = cm_RequestKampfMove("sp_11", 10, 3, "sp_12");
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(slot), 1);
  ASSERT_NE(c->queue, nullptr);
  EXPECT_EQ(c->queue->id, CH_ACT_WALK);
  EXPECT_EQ(c->queue->data[0], 10);
  EXPECT_EQ(c->queue->data[1], 3);
  EXPECT_EQ(c->queue->walk_flags & (CH_WF_SENDWAYPOINTS | CH_WF_FOLLOW), CH_WF_SENDWAYPOINTS | CH_WF_FOLLOW);
  EXPECT_EQ(c->queue->follow, t);
  // Its first step sends the path's waypoints as type 79.
  const int32_t before = cm_LastCount;
  Step();
  EXPECT_GT(cm_LastCount, before);
  EXPECT_EQ(cm_RequestRing[cm_LastCount & (CM_RING_SIZE - 1)].Type, cmdt_CHR_SET_WAYPOINTS);
}

TEST_F(ChCmd, CombatMoveElsewhereWalksOnTheReceivedPath) {
  ch_t* c = Named(Figure(3, 3), "sp_11");
  ASSERT_NE(c, nullptr);
  cm_Command m;
  std::memset(&m, 0, sizeof m);
  m.Type = cmdt_KAMPF_MOVE;
  std::memcpy(reinterpret_cast<uint8_t*>(&m) + 16, "sp_11", 5);
  cm_Set32(&m, 40, 8);
  cm_Set32(&m, 44, 3);
  ASSERT_EQ(Peer(&m), 0);
  ASSERT_NE(c->queue, nullptr);
  EXPECT_EQ(c->queue->id, CH_ACT_WALKONPATH);
  EXPECT_EQ(c->queue->walk_flags & CH_WF_SENDWAYPOINTS, 0);
  Step();  // the path walk has its buffer now
  ch_ActionEntry* a = c->queue;
  ASSERT_NE(a->waypoints, nullptr);
  const uint8_t cells[4] = {12, 3, 16, 3};
  cm_Command w = Waypoints("sp_11", 0, 2, cells);
  EXPECT_EQ(Peer(&w), 0);
  EXPECT_EQ(a->waypoint_count, 2);
  EXPECT_EQ(a->waypoints[2], 16);
  // Outside the buffer: refused, nothing stored.
  for (const auto& [index, count] : {std::pair{256, 256}, std::pair{-1, 2}, std::pair{0, 257}, std::pair{0, -1}}) {
    cm_Command bad = Waypoints("sp_11", index, count, cells);
    EXPECT_NE(Peer(&bad), 0) << index << " " << count;
  }
  EXPECT_EQ(a->waypoint_count, 2);
  EXPECT_LT(RunIdle(c), 3000);
  EXPECT_LT(std::fabs(c->object->pos.x - Centre(16, 3).x), 16.0f);
}

TEST_F(ChCmd, WaypointsForAPlainWalkAreRefusedWithTwo) {
  ch_t* c = Named(Figure(3, 3), "sp_11");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(ch_AddAction(c, CH_ACT_WALK, 10, 3, 0), nullptr);
  const uint8_t cells[4] = {5, 5, 6, 6};
  cm_Command w = Waypoints("sp_11", 0, 2, cells);
  EXPECT_EQ(Peer(&w), 2);
  cm_Command none = Waypoints("sp_99", 0, 2, cells);
  EXPECT_EQ(Peer(&none), 1);
}

// The look is the text after the last underscore, the base name all before it.
TEST_F(ChCmd, NewModelKeepsTheObjectsNameAndSplitsAtTheLastUnderscore) {
  ch_t* c = Named(Figure(3, 3), "sp_11");
  ASSERT_NE(c, nullptr);
  ASSERT_NE(ch_fixture::AddFigure("mann_reich_MANN"), nullptr);
  tp_d3object* old = c->object;
  const tp_vec pos = old->pos;
  ASSERT_EQ(cm_ChrHk.set_model(ch_Handle(c), "mann_reich_MANN"), 1);
  EXPECT_NE(c->object, nullptr);
  EXPECT_STREQ(c->object->name, "sp_11");
  EXPECT_STREQ(c->name, "mann_reich_MANN");
  EXPECT_STREQ(c->kind, "MANN");
  EXPECT_STREQ(c->base_name, "mann_reich");
  EXPECT_EQ(c->object->pos.x, pos.x);
  EXPECT_EQ(ch_FindByName("sp_11"), c);
  EXPECT_EQ(cm_ChrHk.set_model(ch_Handle(c), "gibt_es_NICHT"), 0);
  EXPECT_STREQ(c->name, "mann_reich_MANN");
  // The figure still walks on its new object.
  ASSERT_NE(ch_AddAction(c, CH_ACT_WALK, 8, 3, 0), nullptr);
  EXPECT_LT(RunIdle(c), 3000);
}

}  // namespace
