// A person's current activity: worker slots, counts by kind, and the change
// of a person's activity with its character's move and the news of its type.
#include <gtest/gtest.h>

#include "cm.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "loc_fixture.h"
#include "sv_he.h"

using loc_fixture::Calls;

namespace {

// The shared workplace shop_ is built on prototype index 10, whose two trainings SetUp fixes at 3
// and 5, so a test decides how a worker is counted by setting that person's own training. The
// request helpers count the commands filed after a given value of cm_LastCount, which a test
// therefore has to note before the call it measures.
class HETest : public LocTest {
 protected:
  void SetUp() override {
    LocTest::SetUp();
    sv_InstallHE();
    shop_ = Building(10, 8, "SCHMIEDE");
    ASSERT_NE(shop_, nullptr);
    lpGebaeudePROT[10].ausbildung[0] = 3;
    lpGebaeudePROT[10].ausbildung[1] = 5;
  }
  // Hands out the handle, not the record: an activity can end during a test, and he_Get on the
  // handle then gives null where a kept pointer would dangle.
  gm_handle NewHE(uint8_t type) {
    const gm_handle h = he_Create(type, -1);
    EXPECT_NE(h, 0u);
    return h;
  }
  static int SetHERequests(int32_t after) { return static_cast<int>(Filed(after, cmdt_SET_HE).size()); }
  static int AttrRequests(int32_t after) { return static_cast<int>(Filed(after, cmdt_SET_ATTRIBUTE).size()); }
  GebaeudeINST* shop_ = nullptr;
};

TEST_F(HETest, WorkerSlotsTakeEachPersonOnceAndEightAtMost) {
  const gm_handle h = NewHE(HE_PRODUKTION);
  Handlung* he = he_Get(h);
  // Ten persons for eight entries: one is turned away below, and another is left over to take a
  // freed entry.
  for (int i = 0; i < 10; ++i) Worker(i, 7000 + i, shop_);
  sv_AddHEWorker(0, he);
  sv_AddHEWorker(0, he);  // already there
  EXPECT_EQ(sv_GetHEWorkerCount(he), 1);
  // Persons 1 to 7 fill the seven entries still free. Person 8, with id 7008, comes ninth and is
  // dropped; nobody already entered gives way.
  for (int i = 1; i < 9; ++i) sv_AddHEWorker(i, he);  // the ninth finds no slot
  EXPECT_EQ(sv_GetHEWorkerCount(he), 8);
  for (int32_t w : he->worker) EXPECT_NE(w, 7008);
  // Removal writes -1 into the person's own entry and moves nobody up, so the array can have gaps.
  // Whoever walks it has to go through all entries and not stop at the first -1.
  sv_RemoveHEWorker(3, he);
  EXPECT_EQ(sv_GetHEWorkerCount(he), 7);
  EXPECT_EQ(he->worker[3], -1);
  sv_AddHEWorker(9, he);  // takes the freed slot
  EXPECT_EQ(he->worker[3], 7009);
  sv_RemoveHEWorker(8, he);  // never entered: nothing changes
  EXPECT_EQ(sv_GetHEWorkerCount(he), 8);
  // Out-of-range slots and a null activity change nothing.
  sv_AddHEWorker(-1, he);
  sv_AddHEWorker(768, he);
  sv_AddHEWorker(0, nullptr);
  EXPECT_EQ(sv_GetHEWorkerCount(nullptr), 0);
}

TEST_F(HETest, WorkersCountByTheirWorkplacesTrainings) {
  const gm_handle h = NewHE(HE_PRODUKTION);
  Handlung* he = he_Get(h);
  // Persons 0 and 1 match the workplace's first training, 3, and give workers1 = 2; person 2
  // matches the second, 5, and gives workers2 = 1. Training 4 matches neither, and the last person
  // has a fitting training but no workplace to compare it with, so both stay uncounted.
  const struct {
    uint8_t ausbildung;
    bool has_workplace;
  } workers[] = {{3, true}, {3, true}, {5, true}, {4, true}, {3, false}};
  for (int i = 0; i < 5; ++i) {
    Spieler* p = Worker(i, 7000 + i, workers[i].has_workplace ? shop_ : nullptr);
    p->ausbildung = workers[i].ausbildung;
    sv_AddHEWorker(i, he);
  }
  // The count must replace old values: adding to them would give 101 and 100 here.
  he->workers1 = he->workers2 = 99;
  sv_CountHEWorkers(he);
  EXPECT_EQ(he->workers1, 2);
  EXPECT_EQ(he->workers2, 1);
}

TEST_F(HETest, ReleasingAPersonWithoutActivitySendsNothingAndStopsItsPause) {
  Spieler* idle = Worker(1, 7001, shop_);
  RunScriptFor(idle, "locations/SCHMIEDE/pause0_SCHMIEDE.esc");
  Spieler* busy = Worker(2, 7002, shop_);
  RunScriptFor(busy, "locations/SCHMIEDE/meister0_SCHMIEDE.esc");
  const int32_t before = cm_LastCount;
  // Handle 0 means release. Neither person has an activity, so no command is filed, yet the idle
  // one's pause script is stopped while the busy one's script runs on. The single stop belongs to
  // the script started first.
  sv_ChangePlayerHE(nullptr, nullptr, 1, 0);
  sv_ChangePlayerHE(nullptr, nullptr, 2, 0);
  EXPECT_EQ(cm_LastCount, before);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop 101"}));
}

TEST_F(HETest, TheLastGathererEndsItsActivityAProducerKeepsRunning) {
  const struct {
    uint8_t type;
    int ends;  // end requests once the last of two workers left
  } cases[] = {{HE_KRAEUTER_SAMMELN, 1}, {HE_GETIER_FANGEN, 1}, {HE_PRODUKTION, 0}, {HE_ABBAU, 0},
               {HE_UEBERFALL, 1},        {HE_ANGRIFF, 1},       {117, 1},           {HE_STREIFE, 0}};
  int slot = 0;
  // Each case uses two fresh persons, slots 0 and 1, then 2 and 3 and so on, so no one carries an
  // activity over from the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const gm_handle h = NewHE(c.type);
    Spieler* a = Worker(slot, 7000 + slot, shop_);
    Spieler* b = Worker(slot + 1, 7001 + slot, shop_);
    sv_ChangePlayerHE(nullptr, nullptr, a->slot, h);
    sv_ChangePlayerHE(nullptr, nullptr, b->slot, h);
    // Noted after both have joined, so only requests caused by the two releases count.
    const int32_t before = cm_LastCount;
    sv_ChangePlayerHE(nullptr, nullptr, a->slot, 0);
    EXPECT_EQ(SetHERequests(before), 0);  // one worker is left
    sv_ChangePlayerHE(nullptr, nullptr, b->slot, 0);
    const auto ends = Filed(before, cmdt_SET_HE);
    ASSERT_EQ(static_cast<int>(ends.size()), c.ends);
    if (c.ends) {
      EXPECT_EQ(ends[0].Data[46], 255);  // the state that ends it
      int32_t serial;
      std::memcpy(&serial, ends[0].Data, 4);
      // The end is only filed as a command and no Pass runs here, so the handle still resolves and
      // its serial can be compared with the one in the command's first four bytes.
      EXPECT_EQ(serial, he_Get(h)->serial);
    }
    EXPECT_EQ(a->handlung, 0u);
    EXPECT_EQ(b->handlung, 0u);
    slot += 2;
  }
}

TEST_F(HETest, AssigningTheRunningActivityChangesNothing) {
  const gm_handle h = NewHE(HE_PRODUKTION);
  Spieler* p = Worker(1, 7001, shop_);
  p->ausbildung = 3;
  sv_ChangePlayerHE(nullptr, nullptr, 1, h);
  Handlung* he = he_Get(h);
  ASSERT_EQ(he->workers1, 1);
  he->workers1 = 42;  // a recount would show
  ObjekteINST room{};
  // A room of prototype 253 makes the building's universe the target of a move, so the call is
  // offered a move as well as a recount and a command. None may happen when the handle is the one
  // the person already has.
  room.prot = 253;
  gm_Svc.init_GetGebaeudeUniverse = [](GebaeudeINST*) { return 3; };
  Calls().clear();
  const int32_t before = cm_LastCount;
  sv_ChangePlayerHE(nullptr, &room, 1, h);
  EXPECT_EQ(cm_LastCount, before);
  EXPECT_EQ(he->workers1, 42);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(sv_GetHEWorkerCount(he), 1);
}

TEST_F(HETest, CharactersMoveWithinWorkingHoursOrAnyHourToMinesAndFarms) {
  float beginn = 0, ende = 0;
  gm_GetArbeitszeit(gm_GetSeason(&gm_CurrentTime), &beginn, &ende);
  // The hours are read from the model for the current season and cut to whole hours, so the cases
  // below follow the working hours instead of fixing them.
  const uint16_t start = static_cast<uint16_t>(beginn), end = static_cast<uint16_t>(ende);
  gm_Svc.init_GetObjektUniverse = [](ObjekteINST*) { return 5; };
  gm_Svc.init_GetGebaeudeUniverse = [](GebaeudeINST*) { return 4; };
  // Working hours include the start and exclude the end: start and end - 1 move the character,
  // start - 1 and end do not. Building kinds 4 and 19 ignore the hour. A character already in the
  // room's universe, 5, stays where it is, and room prototype 253 takes the building's universe,
  // 4, in place of the room's.
  const struct {
    int kind;
    uint16_t hour;
    int chr_universe;
    int room_prot;
    const char* moved;  // the universe the character moves to, null none
  } cases[] = {
      {8, start, 0, 20, "u5"},        {8, static_cast<uint16_t>(end - 1), 0, 20, "u5"},
      {8, end, 0, 20, nullptr},       {8, static_cast<uint16_t>(start - 1), 0, 20, nullptr},
      {4, end, 0, 20, "u5"},          {19, 2, 0, 20, "u5"},
      {8, start, 5, 20, nullptr},     {8, start, 0, 253, "u4"},
  };
  int slot = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(slot);
    // Each case has a prototype index of its own, since the kind differs from case to case.
    GebaeudeINST* g = Building(20 + slot, c.kind);
    Spieler* p = Worker(slot, 7000 + slot, g, c.chr_universe);
    ObjekteINST room{};
    room.prot = static_cast<uint16_t>(c.room_prot);
    room.id = 900 + slot;
    gm_CurrentTime.hour = c.hour;
    Calls().clear();
    sv_ChangePlayerHE(nullptr, &room, slot, NewHE(HE_PRODUKTION));
    if (!c.moved) {
      EXPECT_TRUE(Calls().empty());
    } else {
      // The move is logged before the dummy call, and both carry the name of the calling function.
      const std::string ch = std::to_string(p->character), u = c.moved;
      EXPECT_EQ(Calls(), (std::vector<std::string>{
                             "move " + ch + " " + u + " g" + std::to_string(g->id) + " r" + std::to_string(room.id) +
                                 " sv_ChangePlayerHE",
                             "dummy " + ch + " " + u + " sv_ChangePlayerHE"}));
    }
    ++slot;
  }
}

TEST_F(HETest, AMovingCharacterStopsItsScript) {
  gm_Svc.init_GetObjektUniverse = [](ObjekteINST*) { return 5; };
  Spieler* p = Worker(1, 7001, shop_);
  RunScriptFor(p, "locations/SCHMIEDE/Produktion0_SCHMIEDE.esc");
  ObjekteINST room{};
  room.prot = 20;
  // The hour is not set here, so the fixture's time has to lie within working hours: shop_ is of
  // kind 8, which does not move people at any hour. The stop follows the two calls of the move,
  // hence index 2.
  sv_ChangePlayerHE(nullptr, &room, 1, NewHE(HE_PRODUKTION));
  ASSERT_EQ(Calls().size(), 3u);
  EXPECT_EQ(Calls()[2], "stop 101");
}

TEST_F(HETest, TrainingEndsAtOnceAndAHarvestIsWokenBeforeItsThirdStage) {
  Worker(1, 7001, shop_);
  const gm_handle training = NewHE(HE_SPIELER_TRAINIEREN);
  sv_ChangePlayerHE(nullptr, nullptr, 1, training);
  sv_ChangePlayerHE(nullptr, nullptr, 1, 0);
  // Training is removed within the call that releases its last worker, with no Pass needed, so its
  // handle is dead at once.
  EXPECT_EQ(he_Get(training), nullptr);

  // Below state 3 the release sets the state to -1 and the wake time to now; from 3 on both stay
  // as they were. The harvest itself survives in either case.
  const struct {
    int32_t state, after;
    bool woken;
  } cases[] = {{0, -1, true}, {2, -1, true}, {3, 3, false}, {7, 7, false}};
  for (const auto& c : cases) {
    const gm_handle harvest = NewHE(HE_ERNTEN);
    Handlung* he = he_Get(harvest);
    he->state = c.state;
    he->wake = GameTime{9, 9, 9, 9};
    sv_ChangePlayerHE(nullptr, nullptr, 1, harvest);
    // Changed only after the assignment, so a wake minute of 17 can come only from the release; 9
    // means the old wake time was kept.
    gm_CurrentTime.minute = 17;
    sv_ChangePlayerHE(nullptr, nullptr, 1, 0);
    EXPECT_EQ(he->state, c.after);
    EXPECT_EQ(he->wake.minute, c.woken ? 17 : 9);
    EXPECT_NE(he_Get(harvest), nullptr);
  }
}

// The type byte travels as an attribute command; executed, the person's
// record on this machine shows the same type as the activity.
TEST_F(HETest, TheNewTypeReachesThePersonRecordThroughTheCommand) {
  Spieler* p = Worker(1, 7001, shop_);
  const gm_handle h = NewHE(HE_PRODUKTION);
  int32_t before = cm_LastCount;
  sv_ChangePlayerHE(nullptr, nullptr, 1, h);
  EXPECT_EQ(p->handlung, h);  // at once
  EXPECT_EQ(p->v384, 0);      // until the command runs
  EXPECT_EQ(AttrRequests(before), 1);
  Pass();
  EXPECT_EQ(p->v384, he_Get(h)->type);

  // Type 0 is not published; a release is, as 0.
  before = cm_LastCount;
  sv_ChangePlayerHE(nullptr, nullptr, 1, NewHE(0));
  EXPECT_EQ(AttrRequests(before), 0);
  // The producer still exists although its only worker has just left it, so its handle can be
  // assigned again. That gives the release below a published type to clear.
  sv_ChangePlayerHE(nullptr, nullptr, 1, h);
  Pass();
  ASSERT_EQ(p->v384, HE_PRODUKTION);
  before = cm_LastCount;
  sv_ChangePlayerHE(nullptr, nullptr, 1, 0);
  EXPECT_EQ(AttrRequests(before), 1);
  Pass();
  EXPECT_EQ(p->v384, 0);
}

// Command 71 carries an activity handle to the game model's entry.
TEST_F(HETest, TheChangeCommandGivesThePersonTheActivity) {
  Spieler* p = Worker(1, 7001, shop_);
  const gm_handle h = NewHE(HE_ABBAU);
  // The command names the person by id, while the direct calls take the slot. Filing it changes
  // nothing yet; the person has the activity after Pass.
  ASSERT_GE(cm_RequestChangePlayerHE(p->id, static_cast<int32_t>(h)), 0);
  Pass();
  EXPECT_EQ(p->handlung, h);
  // The worker entries hold person ids, not slots.
  EXPECT_EQ(he_Get(h)->worker[0], p->id);
  // Removal of a person passes no room and no activity: a release.
  gm_Svc.sv_ChangePlayerHE(nullptr, 0, p->slot, nullptr);
  EXPECT_EQ(p->handlung, 0u);
  EXPECT_EQ(sv_GetHEWorkerCount(he_Get(h)), 0);
}

}  // namespace
