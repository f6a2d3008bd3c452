// Decision rounds over a small model: alone and in a network game (the
// commands loop back; the frame runner of the stand-ins delivers a remote
// player's decision when the test says so), the decision clock, and on an
// offscreen display the printing of decisions, the time bar and the choice box.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "main_state.h"
#include "nt.h"
#include "round_standins.h"
#include "sv.h"
#include "sv_box.h"
#include "tb.h"
#include "txt.h"
#include "view_display.h"

namespace {

// kGone is the one id here that SetUp gives to no person, so a slot holding it names somebody the
// model cannot find.
enum : int32_t { kHuman = 5001, kRemote = 5002, kNpc = 5003, kNpc2 = 5004, kNpc3 = 5005, kGone = 5099 };
enum : int { kTestType = 1, kCutId = 77 };

// The deciders and the barrier append to this in the order they are called; the tests compare the
// entries to prove who decided, in which slot and when.
std::vector<std::string> g_log;
std::vector<int> g_rounds_seen;

// The test type's decisions: each draws from the shared generator, writes
// its mark at the start of the data and a text line.
void Ai(uint8_t* info, void*) {
  const int slot = cut_DecidingIndex;
  g_log.push_back("ai " + std::to_string(slot) + " " + std::to_string(cut_DecidingPerson ? cut_DecidingPerson->id : -1));
  g_rounds_seen.push_back(cut_Round());
  // Seven draws here against one in Human: a round that did not put the seed back would shift the
  // caller's next draw.
  for (int i = 0; i < 7; ++i) cut_rnd(100);
  // The mark names its source when the records are checked: 1000 + slot from here, 2000 + slot
  // from Human, 3000 in the tests that send a remote player's decision.
  cut_Set32(info, CUTI_DATA, 1000 + slot);
  std::snprintf(reinterpret_cast<char*>(info + CUTI_TEXT), 128, "ai %d", slot);
}
// Logs how many frames had run when the panel opened and whether the record one slot below was
// already valid, with -1 for slot 0. "human 1 frame 6 prev valid 1" is slot 1 opening after six
// frames with slot 0 decided.
void Human(uint8_t* info, void*) {
  const int slot = cut_DecidingIndex;
  g_log.push_back("human " + std::to_string(slot) + " frame " + std::to_string(rs::frames) + " prev valid " +
                  std::to_string(slot > 0 ? cut_Get32(cut_CutInfo(slot - 1), CUTI_VALID) : -1));
  // Holds only if the clock was armed for this decision; a deadline left from earlier would
  // already read as timed out.
  EXPECT_EQ(cut_TimedOut(), 0);
  cut_rndfloat();
  cut_Set32(info, CUTI_DATA, 2000 + slot);
}

// Takes the place of a real wait: it logs the call and returns at once, so a network round goes on
// without a second machine. A null status is logged as empty text.
void Barrier(const char* status) { g_log.push_back(std::string("barrier ") + (status ? status : "")); }

// Builds a cutscene record with the listed persons in slots from 0 up. A -1 in the list leaves a
// gap that still counts: {kNpc, kNpc2, kGone, -1, kNpc3} gives a count of 5 with kNpc3 in slot 4.
// The list must not be longer than CUT_PARTICIPANTS.
std::vector<uint8_t> Cutscene(int type, std::initializer_list<int32_t> persons, int32_t master = kHuman) {
  std::vector<uint8_t> r(CUT_BYTES, 0);
  cut_Set32(r.data(), CUT_ID, kCutId);
  r[CUT_TYPE] = (uint8_t)type;
  cut_Set32(r.data(), CUT_MASTER, master);
  // An empty slot is -1, so the zero fill above is not enough for the person ids.
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
  int n = 0;
  for (int32_t p : persons) cut_Set32(r.data(), CUT_PERSONS + 4 * n++, p);
  r[CUT_COUNT] = (uint8_t)n;
  return r;
}

// A remote player's decision as its machine sends it.
void SendRemote(int32_t person, int mark, const char* text = "") {
  uint8_t info[CUTINFO_BYTES] = {};
  cut_Set32(info, CUTI_PERSON, person);
  cut_Set32(info, CUTI_VALID, 1);
  cut_Set32(info, CUTI_DATA, mark);
  std::snprintf(reinterpret_cast<char*>(info + CUTI_TEXT), 128, "%s", text);
  // This makes a request like any other; the record changes when a later command pass carries it
  // out, which is why the tests see the decision some frames after the send.
  cm_RequestSendCutInfo(person, kCutId, info);
}

// Sets up a five-person model with kHuman as the local player and no running cutscene. A test
// picks alone or network through main_GameMode, sets the type's mode (0 in turn, 1 at once),
// attaches a record with Start and calls cut_type itself.
class RoundTest : public ::testing::Test {
 protected:
  // Tells SetUp and TearDown whether to start and end the m_ memory. The display fixture answers
  // false, because its display stays open from one test to the next.
  virtual bool OwnMemory() const { return true; }
  void SetUp() override {
    // No socket and no transport functions: commands stay in this process. The lost mark is
    // cleared too, since one test sets it.
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    if (OwnMemory()) m_init(64);
    gm_Svc = gm_Services{};
    // Both files must exist before gm_Open, each sized for a full table of prototypes.
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    // The arguments are slot, player mode and id. Mode 6 is the player at this machine, 7 a human
    // at another one, 1 and 2 are computer players.
    gm_fixture::Person(1, 6, kHuman);
    gm_fixture::Person(2, 7, kRemote);
    gm_fixture::Person(3, 2, kNpc);
    gm_fixture::Person(4, 1, kNpc2);
    gm_fixture::Person(5, 2, kNpc3);
    gm_LocalPlayerSlot = 1;
    cm_Open();
    gm_Svc.cut_GetCutInfo = cut_CutInfo;
    // Handle 1 stands for the attached record and 0 for none. The functions read cut_Run.rec when
    // called, so they follow whatever Start attached last.
    gm_Svc.cut_GetRunning = [] { return (gm_handle)(cut_Run.rec ? 1 : 0); };
    gm_Svc.cut_Record = [](gm_handle h) { return h == 1 ? cut_Run.rec : nullptr; };
    main_GameMode = 0;
    rs::Reset();
    cut_Run = cut_RunState{};
    cut_RoundBarrier = Barrier;
    for (cut_TypeEntry& t : cut_TypeTable) t = cut_TypeEntry{};
    // The main function stays null because the tests drive the rounds by calling cut_type
    // directly.
    cut_TypeTable[kTestType] = cut_TypeEntry{nullptr, Human, Ai, 0, nullptr};
    cut_Observe = cut_Observer{};
    cut_ResetRound();
    cut_TimeLimit = 10;
    g_log.clear();
    g_rounds_seen.clear();
  }
  void TearDown() override {
    // cut_Run points into rec_, which dies with the fixture, so the pointer is dropped first. The
    // memory goes last, after the model has been closed.
    cut_Run = cut_RunState{};
    gm_Close();
    gm_Svc = gm_Services{};
    main_GameMode = 0;
    if (OwnMemory()) m_shutdown();
  }
  // The fixture owns the bytes and cut_Run borrows them, so a new Start ends the use of the
  // earlier record. The round number runs on; a test that needs it at 0 calls cut_ResetRound.
  void Start(std::vector<uint8_t> rec) {
    rec_ = std::move(rec);
    cut_Run.rec = rec_.data();
  }
  std::vector<uint8_t> rec_;
};

TEST_F(RoundTest, AloneComputersDecideOnceInSlotOrderAndNothingIsSent) {
  // The vanished person and the gap get no decision, but they do not move the others up: kNpc3
  // still decides as slot 4.
  Start(Cutscene(kTestType, {kNpc, kNpc2, kGone, -1, kNpc3}));
  const int32_t count = cm_LastCount;
  cut_type(cut_Run.rec, nullptr);
  EXPECT_EQ(cm_LastCount, count) << "a request was made";
  EXPECT_EQ(g_log, (std::vector<std::string>{"ai 0 5003", "ai 1 5004", "ai 4 5005"}));
  EXPECT_EQ(rs::frames, 0);
  EXPECT_EQ(cut_Get32(cut_CutInfo(2), CUTI_PERSON), -1) << "the vanished person's slot";
  for (int slot : {0, 1, 4}) {
    EXPECT_EQ(cut_Get32(cut_CutInfo(slot), CUTI_DATA), 1000 + slot);
    EXPECT_EQ(cut_Get32(cut_CutInfo(slot), CUTI_SHOWN), 1) << "its text is printed";
  }
}

TEST_F(RoundTest, AloneTheLocalHumanDecidesOnACopyWithTheClockArmed) {
  Start(Cutscene(kTestType, {kNpc, kHuman}));
  cut_TimeLimit = 3;
  for (int i = 0; i < 20; ++i) cut_DecisionClock();  // long past any old deadline
  cut_type(cut_Run.rec, nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ai 0 5003", "human 1 frame 0 prev valid 1"}));
  EXPECT_EQ(cut_Get32(cut_CutInfo(1), CUTI_DATA), 2001);
}

// The shared generator goes on after a round as if the round had not been.
TEST_F(RoundTest, TheSeedAfterARoundIsTheSeedBefore) {
  struct Case {
    const char* what;
    uint32_t game_mode;
    uint8_t mode;
  } cases[] = {{"alone", 0, 0}, {"network, in turn", GMODE_NETWORK, 0}, {"network, at once", GMODE_NETWORK, 1}};
  for (const Case& k : cases) {
    main_GameMode = k.game_mode;
    cut_TypeTable[kTestType].mode = k.mode;
    Start(Cutscene(kTestType, {kHuman, kNpc, kNpc2}));
    cut_randseed(4711);
    // The comma keeps the second draw after the seed. Below, the first draw is made before the
    // round and the second after it, so the deciders' 1 + 7 + 7 = 15 draws in between must leave
    // no trace.
    const unsigned want = (cut_rnd(1000), cut_rnd(1000));
    cut_randseed(4711);
    cut_rnd(1000);
    cut_type(cut_Run.rec, nullptr);
    EXPECT_EQ(cut_rnd(1000), want) << k.what;
    EXPECT_EQ(g_log.size(), 3u + (k.game_mode ? 1u : 0u)) << k.what;  // the barrier and three decisions
    EXPECT_TRUE(cut_AllDecided(cut_Run.rec)) << k.what;
    g_log.clear();
  }
}

TEST_F(RoundTest, RoundsCountFromZeroAndTheObserverSeesEach) {
  // Static, so the observer can reach it without a capture; it would keep its entries if the test
  // ran again, hence the clear.
  static std::vector<std::pair<int, int>> seen;
  seen.clear();
  cut_Observe.round = [](const uint8_t*, int round, int slots) { seen.emplace_back(round, slots); };
  Start(Cutscene(kTestType, {kNpc, kNpc2, kNpc3}));
  EXPECT_EQ(cut_Round(), 0);
  cut_type(cut_Run.rec, nullptr);
  cut_type(cut_Run.rec, nullptr);
  // The number steps up at the end of a round: the deciders and the observer see 0 and then 1, and
  // afterwards it stands at 2.
  EXPECT_EQ(cut_Round(), 2);
  EXPECT_EQ(g_rounds_seen, (std::vector<int>{0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}}));
  cut_ResetRound();
  EXPECT_EQ(cut_Round(), 0);
}

// In turn, the local panel waits for the decision before it; at once, it
// opens straight away and the round then waits for the remote decision.
TEST_F(RoundTest, NetworkPanelsInTurnOrAtOnce) {
  // The remote decision is sent at step 5 and counts after six frames. In turn, the panel behind
  // it therefore opens at frame 6 with its predecessor valid; at once, it opens at frame 0 with
  // the predecessor still absent. A computer's decision also takes frames to come back through the
  // commands, so the panel behind it does not open at 0.
  struct Case {
    const char* what;
    uint8_t mode;
    std::initializer_list<int32_t> persons;
    std::vector<std::string> log;
  } cases[] = {
      {"in turn, remote first", 0, {kRemote, kHuman}, {"human 1 frame 6 prev valid 1"}},
      {"at once, remote first", 1, {kRemote, kHuman}, {"human 1 frame 0 prev valid 0"}},
      {"in turn, computer first", 0, {kNpc, kHuman, kRemote}, {"ai 0 5003", "human 1 frame 3 prev valid 1"}},
      {"at once, computer first", 1, {kNpc, kHuman, kRemote}, {"ai 0 5003", "human 1 frame 2 prev valid 1"}},
  };
  main_GameMode = GMODE_NETWORK;
  for (const Case& k : cases) {
    cut_TypeTable[kTestType].mode = k.mode;
    Start(Cutscene(kTestType, k.persons));
    g_log.clear();
    rs::Reset();
    rs::step = [](int f) {
      if (f == 5) SendRemote(kRemote, 3000);
    };
    cut_type(cut_Run.rec, nullptr);
    ASSERT_FALSE(g_log.empty()) << k.what;
    // rfind with position 0 tests for a prefix. The barrier must come before the first decision,
    // and its entry is then removed so that the rest can be compared with the case.
    EXPECT_EQ(g_log.front().rfind("barrier ", 0), 0u) << k.what;
    g_log.erase(g_log.begin());
    EXPECT_EQ(g_log, k.log) << k.what;
    EXPECT_TRUE(cut_AllDecided(cut_Run.rec)) << k.what;
    EXPECT_GT(rs::frames, 5) << k.what << ": the round ended before the remote decision";
    // The upper bound tells a round that ended on its last decision from one that ran on.
    EXPECT_LT(rs::frames, 40) << k.what;
    for (int i = 0; i < cut_Run.rec[CUT_COUNT]; ++i) {
      const int32_t p = cut_Participant(cut_Run.rec, i);
      // With kNpc, kHuman and kRemote in slots 0 to 2 this wants 1000, 2001 and 3000.
      const int32_t want = p == kRemote ? 3000 : p == kHuman ? 2000 + i : 1000 + i;
      EXPECT_EQ(cut_Get32(cut_CutInfo(i), CUTI_DATA), want) << k.what << " slot " << i;
    }
  }
}

// Only the master's machine decides for the computer players; another
// machine waits for their records.
TEST_F(RoundTest, NetworkComputersOnlyOnTheMastersMachine) {
  main_GameMode = GMODE_NETWORK;
  for (uint8_t mode : {0, 1}) {
    cut_TypeTable[kTestType].mode = mode;
    // With kRemote as master this machine may not decide for kNpc, whose record comes at step 3
    // instead.
    Start(Cutscene(kTestType, {kNpc, kHuman}, kRemote));
    g_log.clear();
    rs::Reset();
    rs::step = [](int f) {
      if (f == 3) SendRemote(kNpc, 1000);
    };
    cut_type(cut_Run.rec, nullptr);
    // The barrier and the local human make two entries; a computer decision made here would be a
    // third.
    EXPECT_EQ(g_log.size(), 2u) << int(mode);
    EXPECT_EQ(g_log.back().rfind("human 1", 0), 0u) << int(mode);
    EXPECT_TRUE(cut_AllDecided(cut_Run.rec)) << int(mode);
  }
}

// A lost link ends the round; the decision that did not come stays absent.
TEST_F(RoundTest, NetworkALostLinkEndsTheRound) {
  main_GameMode = GMODE_NETWORK;
  for (uint8_t mode : {0, 1}) {
    cut_TypeTable[kTestType].mode = mode;
    Start(Cutscene(kTestType, {kHuman, kRemote}));
    // The loop plays one round per mode and expects the number to be 1 after each, so it starts
    // again from 0.
    cut_ResetRound();
    rs::Reset();
    rs::step = [](int f) {
      if (f == 4) nt_ConnectionLost = 1;
    };
    cut_randseed(99);
    cut_type(cut_Run.rec, nullptr);
    // Cleared before the next mode, whose round would otherwise start with the link already lost.
    nt_ConnectionLost = 0;
    EXPECT_LT(rs::frames, 10) << int(mode);
    EXPECT_EQ(cut_Get32(cut_CutInfo(1), CUTI_VALID), 0) << int(mode);
    EXPECT_EQ(cut_Get32(cut_CutInfo(0), CUTI_VALID), 1) << int(mode);
    // A round that was cut short still counts and still puts the seed back.
    EXPECT_EQ(cut_Round(), 1) << int(mode);
    EXPECT_EQ((uint32_t)cut_getrandseed(), 99u) << int(mode);
  }
}

// A silent remote decider has no time-out of the round: only the frame
// runner's end stops it.
TEST_F(RoundTest, NetworkASilentRemoteIsAwaited) {
  main_GameMode = GMODE_NETWORK;
  cut_TypeTable[kTestType].mode = 1;
  Start(Cutscene(kTestType, {kHuman, kRemote}));
  rs::frame_limit = 300;
  cut_type(cut_Run.rec, nullptr);
  EXPECT_EQ(rs::frames, 300);
  EXPECT_FALSE(cut_AllDecided(cut_Run.rec));
}

// The master announces the round to the machines outside the cutscene
// (subtype 17, which they count as a barrier to join); the others do not.
TEST_F(RoundTest, NetworkTheMasterAnnouncesTheRound) {
  main_GameMode = GMODE_NETWORK;
  // -1 says that this machine is in no cutscene, so the announcement that loops back is counted
  // here as on a machine outside.
  cm_SessionHk.cut_GetLocalCutscene = [] { return (int32_t)-1; };
  for (int32_t master : {kHuman, kRemote}) {
    Start(Cutscene(kTestType, {kHuman}, master));
    cm_SetCutsceneAnswers(0);
    cut_type(cut_Run.rec, nullptr);
    EXPECT_EQ(cm_GetCutsceneAnswers(), master == kHuman ? 1 : 0) << master;
  }
  // The fixture does not reset this hook or the counter itself, so the test puts both back.
  cm_SessionHk.cut_GetLocalCutscene = nullptr;
  cm_SetCutsceneAnswers(0);
}

// In a network game the barrier entry would come first in the log; an invisible cutscene leaves
// just the decisions.
TEST_F(RoundTest, InvisibleRoundsSkipTheBarrier) {
  main_GameMode = GMODE_NETWORK;
  cut_Run.invisible = 1;
  Start(Cutscene(kTestType, {kNpc, kNpc2}));
  cut_Run.invisible = 1;
  cut_type(cut_Run.rec, nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"ai 0 5003", "ai 1 5004"}));
}

TEST_F(RoundTest, ResetAndTheRecordsLayout) {
  // A combat's records with a person have their 16 fighter entries emptied.
  Start(Cutscene(3, {kNpc, -1, kHuman}));
  // A pattern that the reset does not write, so the bytes it leaves alone can be told from those
  // it clears.
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) std::memset(cut_CutInfo(i), 0x5A, CUTINFO_BYTES);
  cut_ResetCutInfo(cut_Run.rec);
  for (int i : {0, 2}) {
    const uint8_t* r = cut_CutInfo(i);
    EXPECT_EQ(cut_Get32(r, CUTI_ACTIVE), 1);
    EXPECT_EQ(cut_Get32(r, CUTI_READY), 0);
    EXPECT_EQ(cut_Get32(r, CUTI_VALID), 0);
    EXPECT_EQ(cut_Get32(r, CUTI_SHOWN), 1);
    EXPECT_EQ(cut_Get32(r, CUTI_PERSON), cut_Participant(cut_Run.rec, i));
    EXPECT_EQ(r[CUTI_TEXT], 0);
    for (int f = 0; f < 16; ++f) {
      // An entry is 44 bytes: the int at its start becomes -1 and the byte at 4 becomes 0, while
      // the byte at 5 keeps the pattern. Sixteen entries from 148 end at 148 + 704 = 852, the
      // first byte checked after them.
      EXPECT_EQ(cut_Get32(r, CUTI_DATA + 44 * f), -1);
      EXPECT_EQ(r[CUTI_DATA + 44 * f + 4], 0);
      EXPECT_EQ(r[CUTI_DATA + 44 * f + 5], 0x5A);
    }
    EXPECT_EQ(r[852], 0x5A) << "the ints after the entries stay";
  }
  EXPECT_EQ(cut_Get32(cut_CutInfo(1), CUTI_PERSON), -1);
  EXPECT_EQ(cut_Get32(cut_CutInfo(1), CUTI_DATA), 0x5A5A5A5A) << "a record without a person keeps its data";
  // Without a record no slot has a person, so every record's person becomes -1.
  cut_ResetCutInfo(nullptr);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) EXPECT_EQ(cut_Get32(cut_CutInfo(i), CUTI_PERSON), -1);
  EXPECT_EQ(cut_CutInfo(16), nullptr);
  EXPECT_EQ(cut_CutInfo(-1), nullptr);

  // A sent record lands by the person at 16 with its data from 148; one for
  // a person in no record fails.
  Start(Cutscene(kTestType, {kNpc, kRemote}));
  cut_ResetCutInfo(cut_Run.rec);
  // Zeroed so that the check at the end can show the sent data did not land in slot 0.
  cut_Set32(cut_CutInfo(0), CUTI_DATA, 0);
  uint8_t info[CUTINFO_BYTES] = {};
  cut_Set32(info, CUTI_DATA, 4242);
  // The person in info is 0; the argument picks the record, and slot 1 still holds kRemote
  // afterwards.
  const int ok = cm_RequestSendCutInfo(kRemote, kCutId, info);
  const int unknown = cm_RequestSendCutInfo(kNpc2, kCutId, info);
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(ok), 1);
  EXPECT_EQ(cm_GetRequestStatus(unknown), 2);
  EXPECT_EQ(cut_Get32(cut_CutInfo(1), CUTI_DATA), 4242);
  EXPECT_EQ(cut_Get32(cut_CutInfo(1), CUTI_PERSON), kRemote);
  EXPECT_EQ(cut_Get32(cut_CutInfo(0), CUTI_DATA), 0);

  // Predecessors: the highest slot below with a person, else 0.
  Start(Cutscene(kTestType, {kNpc, -1, kNpc2, -1, kNpc3}));
  // Persons sit in slots 0, 2 and 4: n = 3 gives 2 and n = 5, one past the last, gives 4. A result
  // of 0 can mean slot 0 or no predecessor, as for n = 0.
  const int want[] = {0, 0, 0, 2, 2, 4};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(cut_PrevParticipant(cut_Run.rec, n), want[n]) << n;
}

TEST_F(RoundTest, TheClockTimesOutPastTheDeadline) {
  cut_TimeLimit = 2;
  cut_ArmClock();
  const int32_t t0 = cut_ClockTicks();
  std::vector<int> timed_out;
  // The first three steps see t0 to t0 + 2 and pass; the fourth sees t0 + 3. The time-out then
  // stays set until the clock is armed again, while the ticks keep counting.
  for (int i = 0; i < 5; ++i) {
    cut_DecisionClock();
    timed_out.push_back(cut_TimedOut());
  }
  // Deadline t0 + 2: the step that sees tick t0 + 3 times out.
  EXPECT_EQ(timed_out, (std::vector<int>{0, 0, 0, 1, 1}));
  EXPECT_EQ(cut_ClockTicks(), t0 + 5);
  cut_ArmClock();
  EXPECT_EQ(cut_TimedOut(), 0);

  // On the time base: one step every 70 ticks while registered.
  ASSERT_TRUE(tb_OpenManual(14));
  const int32_t start = cut_ClockTicks();
  cut_StartClock();
  // 140 calls are two full periods of 70, hence two steps; after cut_StopClock the same 140 change
  // nothing.
  for (int i = 0; i < 140; ++i) tb_TimerProc();
  EXPECT_EQ(cut_ClockTicks(), start + 2);
  cut_StopClock();
  for (int i = 0; i < 140; ++i) tb_TimerProc();
  EXPECT_EQ(cut_ClockTicks(), start + 2);
  tb_Close();
}

// ---- on the display -----------------------------------------------------------

constexpr intptr_t kThreeAnswers = 9000;
constexpr int kKeyEscape = 1;

struct Driver {
  std::function<void(int)> step;
  int frame = 0;
};
Driver g_drv;

// Runs once per input frame and moves the time base by one tick, so time in these tests is counted
// in frames. The step gets the frame's number from 0. Past frame 2000 the leave flag ends a loop
// that did not close by itself.
void Hook(void*) {
  tb_TimerProc();
  const int f = g_drv.frame++;
  if (g_drv.step) g_drv.step(f);
  if (f > 2000) sv_LeaveFlag = 1;
}

// Collects the visible text buttons in handle order. The callers ask again on each frame, since
// the buttons exist only while a box is open.
std::vector<const d2_obj_t*> TextButtons() {
  std::vector<const d2_obj_t*> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
  }
  return out;
}

// Moves to the middle of button n at frame 4, presses at 6 and releases at 7 by default, so the
// pointer has arrived before the press. While there is no such button it does nothing.
std::function<void(int)> ClickButton(int n, int at = 4) {
  return [n, at](int f) {
    std::vector<const d2_obj_t*> b = TextButtons();
    if (n >= static_cast<int>(b.size())) return;
    if (f == at) vd_MoveTo(b[n]->x + b[n]->w / 2, b[n]->y + b[n]->h / 2);
    if (f == at + 2) pl_InputInjectMouseButton(0, 1);
    if (f == at + 3) pl_InputInjectMouseButton(0, 0);
  };
}
std::function<void(int)> Key(int dik, int at = 4) {
  return [dik, at](int f) {
    if (f == at) pl_InputInjectKey(dik, 1);
    if (f == at + 1) pl_InputInjectKey(dik, 0);
  };
}

class RoundDisplayTest : public RoundTest {
 protected:
  bool OwnMemory() const override { return false; }
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData(); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    RoundTest::SetUp();
    g_drv = Driver{};
    sv_SetFrameInputHook(Hook, nullptr);
    sv_CurrentFlags = 0x86;
    sv_LoopStack = sv_LoopStackT{};
    // Parks the pointer in the corner, so that it does not rest on a button left under it by an
    // earlier test.
    vd_MoveTo(1, 1);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    for (int i = 0; i < 40; ++i) tb_TimerProc();
    // Starts the count again, so the frames spent on settling do not shift a test's steps.
    g_drv = Driver{};
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    RoundTest::TearDown();
  }
  // Counts frames from the opening of the box, so steps are relative to it and g_drv.frame
  // afterwards tells how long it ran. A null step leaves the box to itself.
  int Box(const char* text, uint32_t flags, std::function<void(int)> step) {
    g_drv.step = std::move(step);
    g_drv.frame = 0;
    return cut_ChoiceBox(text, flags);
  }
  static vd_Display display_;
};
vd_Display RoundDisplayTest::display_;

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The receipt resets shown and the print sets it: a record that arrives
// twice prints its text once.
TEST_F(RoundDisplayTest, ADecisionTextPrintsOnceAlsoWhenItArrivesTwice) {
  const int form = d2_LoadForm(0, 0, "misc\\Messagebox");
  ASSERT_GE(form, 0);
  cut_Run.form = form;
  main_GameMode = GMODE_NETWORK;
  cut_TypeTable[kTestType].mode = 1;
  Start(Cutscene(kTestType, {kHuman, kRemote}));
  rs::step = [](int f) {
    if (f == 3 || f == 4 || f == 8) SendRemote(kRemote, 3000, "Entscheidung Nummer zwei");
  };
  cut_type(cut_Run.rec, nullptr);
  for (int i = 0; i < 10; ++i) cut_RunFrame(0);  // the late copy arrives and is shown (or not)
  // One more explicit print: with shown already set it must not add the text again.
  cut_ShowDecisions(cut_Run.rec);
  const d2_t* w = d2_GetWin(d2_GetFormWin(form, 0));
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->txt, nullptr);
  EXPECT_EQ(Count(w->txt, "Entscheidung Nummer zwei"), 1) << w->txt;
  EXPECT_EQ(cut_Get32(cut_CutInfo(1), CUTI_SHOWN), 1);
  // The form is detached before it is closed, so that nothing prints into a closed window.
  cut_Run.form = -1;
  d2_CloseForm(form);
}

TEST_F(RoundDisplayTest, TheTimeBarShowsTheShareLeft) {
  const int slider = d2_OpenSlider(10, 10, 300, 0, 100, SV_BOX_TIMERBAR_BANK, D2S_HORIZONTAL | D2S_BAR | D2S_INERT);
  ASSERT_GE(slider, 0);
  d2_EnableObj(slider, 0);
  EXPECT_EQ(cut_TimeBar(slider, 300, 1), 100);
  EXPECT_EQ(d2_GetObjValue(slider), 100);
  struct Step {
    // Of the 300 ticks, 100 passed leave 200 / 300, cut down to 66; 150 leave 50; 299 leave a
    // third of a percent, which is already 0. Past the end the share stays at 0 and does not go
    // negative.
    int ticks;  // more ticks passed
    int share;
  } steps[] = {{0, 100}, {100, 66}, {50, 50}, {149, 0}, {1, 0}, {100, 0}};
  for (const Step& s : steps) {
    for (int i = 0; i < s.ticks; ++i) tb_TimerProc();
    EXPECT_EQ(cut_TimeBar(slider, 0, 0), s.share) << s.ticks;
    EXPECT_EQ(d2_GetObjValue(slider), s.share);
  }
  d2_CloseObj(slider);
}

TEST_F(RoundDisplayTest, TheChoiceBoxAnswersCancelsAndTimesOut) {
  const char* text = txt_GetText(kThreeAnswers);
  ASSERT_NE(text, nullptr);
  for (int answer = 1; answer <= 3; ++answer) {
    // Answers count from 1 and buttons from 0; 0 is kept for a box that ended without an answer,
    // by key or by time.
    EXPECT_EQ(Box(text, 0, ClickButton(answer - 1)), answer);
    // Fewer than 20 frames shows that the click closed the box, not the leave flag of Hook.
    EXPECT_LT(g_drv.frame, 20);
    EXPECT_TRUE(TextButtons().empty());
  }
  EXPECT_EQ(Box(text, 0, Key(kKeyEscape)), 0);
  EXPECT_LT(g_drv.frame, 20);
  EXPECT_EQ(Box(text, 0, Key(57)), 0) << "the skip key";
  EXPECT_LT(g_drv.frame, 20);
  // Hook gives one tick per frame, so the difference is the life of the box: just over 500 ticks,
  // with a few frames allowed for opening and closing.
  const uint32_t start = tb_Ticks.load();
  EXPECT_EQ(Box(text, MB_TIMEOUT | MB_TIMERBAR, nullptr), 0);
  const uint32_t passed = tb_Ticks.load() - start;
  EXPECT_GT(passed, 500u);
  EXPECT_LE(passed, 504u);
  // A box inside a box gives nothing at once.
  int inner = -1;
  auto nested = [&](int f) {
    // Called from inside the outer box's own frame. The inner call returns 0 without disturbing
    // it, and the click on the second button still gives 2.
    if (f == 3) inner = cut_ChoiceBox(text, MB_TIMEOUT);
    ClickButton(1, 4)(f);
  };
  EXPECT_EQ(Box(text, MB_BIG, nested), 2);
  EXPECT_EQ(inner, 0);
  // The boxes must leave the loop stack as they found it, empty.
  EXPECT_EQ(sv_LoopStack.depth, 0);
}

}  // namespace
