// Command execution, relay and the game clock of the host, driven through
// the slots' queues (no sockets) with a manual clock.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "gm.h"
#include "ls_intern.h"
#include "srv_test_support.h"

namespace {

constexpr uint8_t kRelayed = cmdt_CHR_STOP;  // accepted without a model, 20 bytes
constexpr uint8_t kUnbuilt = cmdt_KILL_GEB;  // no executor yet: rejected
constexpr int32_t kPerson = 4711;

// Writes a file of the given size that holds only zero bytes. The assertion needs a void function
// and on failure returns only from here, before anything is written through a null handle.
void WriteZeros(const char* name, size_t size) {
  std::vector<char> zero(size, 0);
  FILE* f = std::fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(zero.data(), 1, zero.size(), f);
  std::fclose(f);
}

// A slot as an accept leaves it, without a socket.
void ResetSlot(int s, bool connected) {
  // Links both record pools into free lists by index: record 0 has Prev -1, record 1 has Prev 0,
  // and the last one ends the chain with Next -1.
  srv_Connection& c = srv_Connections[s];
  for (cm_Command* records : {c.exec_records, c.out_records})
    for (int i = 0; i < SRV_QUEUE_RECORDS; ++i) {
      records[i].Type = 0;
      records[i].Prev = i - 1;
      records[i].Next = i + 1 < SRV_QUEUE_RECORDS ? i + 1 : -1;
    }
  // Indexes, not pointers: head -1 is an empty queue, and free 0 points at the start of the chain
  // just built, so the whole pool is available.
  c.exec_head = c.out_head = -1;
  c.exec_free = c.out_free = 0;
  // The flags are overwritten, not merged, so a ready report or a held sync from before does not
  // survive a reset.
  c.flags = connected ? SRVF_CONNECTED | SRVF_SEND_IDLE : 0;
  c.socket = -1;
  c.last_person = c.last_building = c.last_object = -1;
  c.own_person = -1;
}

// Takes everything the slot's out queue holds.
std::vector<cm_Command> Out(int s) {
  std::vector<cm_Command> got;
  srv_Connection& c = srv_Connections[s];
  // The record is copied before srv_FreeOut gives it back for reuse. Freeing also moves out_head
  // on, which is what ends the loop. A test has to drain between steps, or old messages count in
  // the next check.
  while (c.out_head >= 0) {
    cm_Command* r = &c.out_records[c.out_head];
    got.push_back(*r);
    srv_FreeOut(s, r);
  }
  return got;
}

// A player's command as the receive pump queues it.
cm_Command Cmd(int sender, uint8_t type, int32_t requ, uint8_t tag = 0) {
  // The request index is also stored in Count, because the relay replaces RequIndex with -1 for
  // everyone but the sender. Count comes through unchanged and still tells which command a copy
  // came from.
  cm_Command c = srvt_Msg(type);
  c.Sender = (uint8_t)sender;
  c.RequIndex = requ;
  c.Count = requ;
  c.Data[0] = tag;
  return c;
}

// Builds a system message: the subtype goes into the first data byte and its 32-bit argument to
// offset 17, where the tests also read it back.
cm_Command Sys(int sender, int subtype, int32_t value = 0, int32_t requ = 1) {
  cm_Command c = Cmd(sender, cmdt_SYS_MESSAGE, requ, (uint8_t)subtype);
  cm_Set32(&c, 17, value);
  return c;
}

GameTime TimeOf(const cm_Command& c) {
  GameTime t;
  // Copying the bytes avoids reading a GameTime through a pointer into a byte array, which need
  // not be aligned for it.
  std::memcpy(&t, c.Data, sizeof t);
  return t;
}

// Runs the host without network. A test queues records with In, lets srv_ExecCommands or
// srv_ClockPass work on them and drains the results with Out. Time comes from two places:
// srv_ClockPass gets it as an argument, while command execution reads the manual clock g_srv_now.
// SetUp rebuilds the shared global state for each test, and TearDown empties the queues before the
// modules are closed.
class SrvExec : public ::testing::Test {
 protected:
  void SetUp() override {
    pl_SetModulePath((srvt_Cwd() + "/srv_exec_test").c_str());
    srvt_ClearLog();
    err_Open(srvt_NoExit, nullptr, nullptr, ERR_LOGFILES);
    m_init(32678);
    // Both prototype files are written at the full size of their tables before gm_Open runs.
    WriteZeros("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    WriteZeros("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    // Frees the whole player table, so that the person set up below is the only one an id can
    // match. An id such as 999 then belongs to nobody.
    for (Spieler& p : gm_Spieler) {
      p = Spieler{};
      p.slot = GM_FREE_SLOT;
      p.id = -1;
    }
    Spieler& p = gm_Spieler[3];
    p.slot = 3;
    p.playermode = 5;
    p.id = kPerson;
    // Start value of the manual clock. The transaction timeout test counts its 30 s from this
    // 1000.
    g_srv_now = 1000;
    srv_SetClock(srvt_Now);
    srv_Phase = SRV_PH_MAIN;
    for (int s = 0; s < SRV_SLOTS; ++s) ResetSlot(s, false);
    srv_InstallExecutors();
    // No slot belongs to a hosting player until a test names one.
    srv_HostSlot = -1;
    // Round 3 at 6:00. The first clock step makes it 6:01, and the day ends at 23:00.
    gm_CurrentTime = GameTime{3, 6, 0, 0};
  }

  void TearDown() override {
    // Draining returns the queued records through srv_FreeOut before the reset relinks the pools,
    // while the modules are still open.
    for (int s = 0; s < SRV_SLOTS; ++s) {
      Out(s);
      ResetSlot(s, false);
    }
    // Takes the manual clock out again, so that it does not stay installed beyond this fixture.
    srv_SetClock(nullptr);
    srv_HostSlot = -1;
    srv_Phase = SRV_PH_IDLE;
    gm_Close();
    m_shutdown();
    err_Close();
    pl_SetModulePath(nullptr);
  }

  static void Connect(std::initializer_list<int> slots) {
    for (int s : slots) ResetSlot(s, true);
  }
  // Queues a copy of the command as if the slot had received it. Nothing runs until the test calls
  // srv_ExecCommands.
  static void In(int slot, const cm_Command& c) { ASSERT_EQ(srv_QueueIn(slot, &c), 0); }
  // Every connected slot reports ready and the clock starts at `now`.
  static void StartClock(uint32_t now) {
    // Sets the ready flags directly instead of sending reports, so no relayed reports land in the
    // out queues. The pass that starts the clock already sends the first tick, which the caller
    // has to drain; the next one is due one interval after `now`.
    for (srv_Connection& c : srv_Connections)
      if (c.flags & SRVF_CONNECTED) c.flags |= SRVF_READY;
    ASSERT_EQ(srv_ClockPass(now), 0);
    ASSERT_EQ(srv_ClockRunning, 1);
  }
};

// ---- the clock ------------------------------------------------------------------

TEST_F(SrvExec, DayAtSpeedTwoIs1020StepsOf770Ms) {
  // A step is one game minute, so 6:00 to 23:00 takes 17 * 60 = 1020 steps. Slots 1 and 4 leave
  // gaps on purpose: the first slot in use is not slot 0.
  Connect({1, 4});
  EXPECT_EQ(srv_TickInterval, 770u);
  const uint32_t t0 = 50000;
  StartClock(t0);
  std::vector<cm_Command> ticks = Out(1);
  ASSERT_EQ(ticks.size(), 1u);
  ASSERT_EQ(Out(4).size(), 1u);
  EXPECT_EQ(int(TimeOf(ticks[0]).hour), 6);
  EXPECT_EQ(int(TimeOf(ticks[0]).minute), 1);
  // The start has already sent the 6:01 tick, so counting begins at one and the last step falls on
  // k = 1019.
  int steps = 1;
  for (uint32_t k = 1; srv_ClockRunning; ++k) {
    // Ends the test if the clock never stops by itself.
    ASSERT_LT(k, 2000u);
    // Probes one millisecond before the due time and then the due time itself. Due times are
    // measured from t0, so any drift in the schedule would show up as an early or a missing step.
    ASSERT_EQ(srv_ClockPass(t0 + k * 770 - 1), 0);
    ASSERT_TRUE(srv_Connections[1].out_head < 0) << "early step " << k;
    ASSERT_EQ(srv_ClockPass(t0 + k * 770), 0);
    const std::vector<cm_Command> got = Out(1);
    const std::vector<cm_Command> other = Out(4);
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.size(), other.size()) << k;
    EXPECT_EQ(got[0].Type, cmdt_GAME_TICK);
    EXPECT_EQ(got[0].Sender, 255);
    EXPECT_EQ(int(got[0].RequIndex), -1);
    EXPECT_EQ(int(got[0].Length), 30);
    // The 14 data bytes of the game time have to be the same for both players, or their clocks
    // would differ.
    EXPECT_EQ(std::memcmp(got[0].Data, other[0].Data, 14), 0);
    ++steps;
    if (!srv_ClockRunning) {
      // The 23:00 tick goes out first, then the next day; the first slot
      // in use becomes the master.
      EXPECT_EQ(int(TimeOf(got[0]).hour), 23);
      EXPECT_EQ(int(TimeOf(got[0]).minute), 0);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].Type, cmdt_SYS_MESSAGE);
      EXPECT_EQ(got[1].Data[0], 2);
      // The value at 17 is the master mark: 1 for slot 1 and 0 for slot 4, so the two copies of
      // this message differ.
      EXPECT_EQ(cm_Get32(&got[1], 17), 1);
      EXPECT_EQ(cm_Get32(&other[1], 17), 0);
    }
  }
  EXPECT_EQ(steps, 1020);
  // The host's own time has already moved on to the next morning when the 23:00 pass returns.
  EXPECT_EQ(int(gm_CurrentTime.round), 4);
  EXPECT_EQ(int(gm_CurrentTime.hour), 6);
  EXPECT_EQ(int(gm_CurrentTime.minute), 0);
  // No 6:00 tick: the clock waits for every player's ready report.
  const uint32_t later = t0 + 2000 * 770;
  // Even a pass far past the old schedule sends nothing, because the day's start used up the
  // earlier ready reports.
  ASSERT_EQ(srv_ClockPass(later), 0);
  In(1, Sys(1, 1));
  ASSERT_EQ(srv_ExecCommands(), 0);
  Out(1);
  Out(4);
  // Only slot 1 has reported so far, so the clock still stands.
  ASSERT_EQ(srv_ClockPass(later + 15), 0);
  EXPECT_TRUE(Out(1).empty());
  In(4, Sys(4, 1));
  ASSERT_EQ(srv_ExecCommands(), 0);
  Out(1);
  Out(4);
  // With the second report in, this very pass starts the new day and sends 6:01, however much time
  // went by while waiting.
  ASSERT_EQ(srv_ClockPass(later + 30), 0);
  const std::vector<cm_Command> first = Out(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(int(TimeOf(first[0]).round), 4);
  EXPECT_EQ(int(TimeOf(first[0]).hour), 6);
  EXPECT_EQ(int(TimeOf(first[0]).minute), 1);
  EXPECT_EQ(srv_Connections[1].flags & SRVF_READY, 0u);  // a new run clears the reports
  EXPECT_EQ(srv_Connections[4].flags & SRVF_READY, 0u);
}

TEST_F(SrvExec, LatePassesMakeUpStepsOnePerPass) {
  Connect({0});
  // Steps fall due at 1770, 2540 and 3310. The passes below all run at 3315, so three of them find
  // a step due and the fourth finds the next one at 4080.
  StartClock(1000);
  Out(0);
  // Three intervals late: one step per pass until the schedule is met.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(srv_ClockPass(1000 + 3 * 770 + 5), 0);
    EXPECT_EQ(Out(0).size(), 1u) << i;
  }
  ASSERT_EQ(srv_ClockPass(1000 + 3 * 770 + 5), 0);
  EXPECT_TRUE(Out(0).empty());
}

TEST_F(SrvExec, GameSpeedIsClampedAndTakesEffectAfterTheNextStep) {
  Connect({0, 1});
  // Speeds are clamped to 0 through 4, so 7 runs as 4 and -1 as 0. The list ends with speed 2
  // because the second half of the test starts from an interval of 770.
  const struct {
    int32_t sent;
    int speed;
    uint32_t interval;
  } cases[] = {{7, 4, 385}, {-1, 0, 1155}, {3, 3, 577}, {1, 1, 937}, {2, 2, 770}};
  for (const auto& k : cases) {
    In(1, Sys(1, 18, k.sent));
    ASSERT_EQ(srv_ExecCommands(), 0);
    EXPECT_EQ(srv_GameSpeed, k.speed) << k.sent;
    EXPECT_EQ(srv_TickInterval, k.interval) << k.sent;
    // Accepted and relayed with the speed the host runs at.
    const std::vector<cm_Command> mine = Out(1), theirs = Out(0);
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(theirs.size(), 1u);
    // The clamped value is written back into the relayed command: a sent 7 arrives as 4 at both
    // players, the sender included.
    EXPECT_EQ(cm_Get32(&mine[0], 17), k.speed);
    EXPECT_EQ(cm_Get32(&theirs[0], 17), k.speed);
  }
  // Running at 770: a change to 4 leaves the step already due, then 385.
  StartClock(1000);
  Out(0);
  Out(1);
  // The clock started at 1000, so a step is due at 1770. The new speed leaves that time alone and
  // is first used when the step after it is scheduled, at 2155.
  In(0, Sys(0, 18, 4));
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_EQ(srv_NextTick, 1770u);
  ASSERT_EQ(srv_ClockPass(1770), 0);
  EXPECT_EQ(srv_NextTick, 1770u + 385u);
}

TEST_F(SrvExec, AHeldSyncStopsTheClockAndIsNotMadeUp) {
  Connect({0, 2, 5});
  StartClock(1000);  // next step at 1770
  Out(0);
  Out(2);
  Out(5);
  // Slot 2 holds a sync from 1700 on: nothing is sent, the clock stands
  // however late it gets.
  cm_Command s2 = Sys(2, 14, 0, 22);
  s2.Data[5] = 0xB2;
  In(2, s2);
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_NE(srv_Connections[2].flags & SRVF_SYNC_HELD, 0u);
  for (int s : {0, 2, 5}) EXPECT_TRUE(Out(s).empty()) << s;
  // The clock first notices the hold here, with 1770 - 1700 = 70 ms left to the next step. That
  // remainder is what it keeps.
  ASSERT_EQ(srv_ClockPass(1700), 0);
  for (uint32_t now = 1770; now < 60000; now += 5000) ASSERT_EQ(srv_ClockPass(now), 0);
  for (int s : {0, 2, 5}) EXPECT_TRUE(Out(s).empty()) << s;
  // A second request before the release replaces the first.
  srvt_ClearLog();
  // Slot 2 asks again with index 23 and tag 0xB3. These values have to come back later, not the 22
  // and 0xB2 of its first request.
  cm_Command again = Sys(2, 14, 0, 23);
  again.Data[5] = 0xB3;
  In(2, again);
  cm_Command s0 = Sys(0, 14, 0, 20);
  s0.Data[5] = 0xB0;
  In(0, s0);
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_EQ(srvt_Count(srvt_Log(), "Multisync!!!"), 1);
  // Slots 0 and 2 hold a sync but slot 5 does not, so nothing is released yet.
  ASSERT_EQ(srv_ClockPass(60000), 0);
  for (int s : {0, 2, 5}) EXPECT_TRUE(Out(s).empty()) << s;
  cm_Command s5 = Sys(5, 14, 0, 25);
  s5.Data[5] = 0xB5;
  In(5, s5);
  ASSERT_EQ(srv_ExecCommands(), 0);
  // All hold one: each gets its own back, in slot order, and the clock
  // goes on 70 ms after the release, as it stood when the hold began.
  srvt_ClearLog();
  // This pass finds a sync held by each connected slot and releases them all.
  ASSERT_EQ(srv_ClockPass(70000), 0);
  EXPECT_EQ(srvt_Count(srvt_Log(), "Usefull Sync"), 3);
  const struct {
    int slot;
    int32_t requ;
    uint8_t tag;
  } back[] = {{0, 20, 0xB0}, {2, 23, 0xB3}, {5, 25, 0xB5}};
  for (const auto& b : back) {
    const std::vector<cm_Command> got = Out(b.slot);
    ASSERT_EQ(got.size(), 1u) << b.slot;
    EXPECT_EQ(got[0].Type, cmdt_SYS_MESSAGE);
    // Length 17 covers the message only up to its subtype, while the sender's own index and tag
    // stay in the record.
    EXPECT_EQ(int(got[0].Length), 17);
    EXPECT_EQ(got[0].Sender, b.slot);
    EXPECT_EQ(int(got[0].RequIndex), b.requ);
    EXPECT_EQ(got[0].Data[5], b.tag);
    EXPECT_EQ(srv_Connections[b.slot].flags & SRVF_SYNC_HELD, 0u);
  }
  // Release time plus the kept remainder: 70000 + 70.
  EXPECT_EQ(srv_NextTick, 70070u);
  ASSERT_EQ(srv_ClockPass(70069), 0);
  EXPECT_TRUE(Out(0).empty());
  // Had the standstill counted as delay, about 88 steps would be overdue and each of these passes
  // would send one. Only the first does.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(srv_ClockPass(70070), 0);
  EXPECT_EQ(Out(0).size(), 1u);  // one step, no burst
  // From here on the normal interval of 770 applies again.
  ASSERT_EQ(srv_ClockPass(70070 + 770), 0);
  EXPECT_EQ(Out(0).size(), 1u);
}

TEST_F(SrvExec, ASyncHeldBeforeTheStartKeepsTheClockStopped) {
  Connect({0, 1});
  // Slot 0 holds a sync before any clock has run. Being ready is then not enough: the pass at 5000
  // has both ready flags and still does not start.
  In(0, Sys(0, 14));
  ASSERT_EQ(srv_ExecCommands(), 0);
  for (srv_Connection& c : srv_Connections)
    if (c.flags & SRVF_CONNECTED) c.flags |= SRVF_READY;
  ASSERT_EQ(srv_ClockPass(5000), 0);
  EXPECT_EQ(srv_ClockRunning, 0);
  In(1, Sys(1, 14));
  ASSERT_EQ(srv_ExecCommands(), 0);
  // Slot 1's sync completes the set, so one pass both releases them and starts the clock. The
  // first interval counts from 6000, not from the refused start at 5000.
  ASSERT_EQ(srv_ClockPass(6000), 0);
  EXPECT_EQ(srv_ClockRunning, 1);
  EXPECT_EQ(srv_NextTick, 6000u + 770u);
}

// ---- relay ------------------------------------------------------------------------

TEST_F(SrvExec, AcceptedCommandsReachEveryoneInOneOrder) {
  Connect({0, 1, 3});
  ResetSlot(2, false);  // a player whose connection is gone
  // Queued deliberately out of slot order, since execution goes by slot number and not by arrival
  // across slots.
  In(3, Cmd(3, kRelayed, 30, 0x31));
  In(1, Cmd(1, kRelayed, 10, 0x11));
  In(1, Cmd(1, kRelayed, 11, 0x12));
  // Slot 2 is not connected, but a command it left in its queue is still executed and relayed to
  // the others. It gets no copy itself.
  In(2, Cmd(2, kRelayed, 20, 0x21));
  In(0, Cmd(0, kRelayed, 5, 0x01));
  ASSERT_EQ(srv_ExecCommands(), 0);
  // Slot by slot, each slot's in arrival order; the sender sees its own
  // request index, every other player -1.
  const uint8_t order[] = {0x01, 0x11, 0x12, 0x21, 0x31};
  for (int s : {0, 1, 3}) {
    const std::vector<cm_Command> got = Out(s);
    ASSERT_EQ(got.size(), 5u) << s;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Data[0], order[i]) << s << " " << i;
      const int sender = got[i].Sender;
      // Count still carries the original index, so a copy can be checked against it without
      // knowing which command it is.
      EXPECT_EQ(int(got[i].RequIndex), sender == s ? int(got[i].Count) : -1) << s << " " << i;
      EXPECT_EQ(int(got[i].Length), 20);
    }
  }
  EXPECT_TRUE(Out(2).empty());
  for (int s = 0; s < 4; ++s) EXPECT_EQ(srv_InCount(s), 0) << s;
}

TEST_F(SrvExec, RejectedCommandsGoBackToTheirSenderAlone) {
  Connect({0, 1});
  // The first one fails for want of an executor. The others are types and subtypes that a player
  // may not send, even though the host itself sends some of them, such as the tick and the
  // next-day message.
  In(1, Cmd(1, kUnbuilt, 40));
  In(1, Cmd(1, cmdt_SET_FLAGS, 41, 9));  // the host's own messages
  In(1, Cmd(1, cmdt_GAME_TICK, 42));
  In(1, Sys(1, 2, 1, 43));
  In(1, Sys(1, 7, 0, 44));
  In(1, Cmd(1, cmdt_LOADBUF_BLOCK, 45));
  In(1, Cmd(1, cmdt_REJECTED, 46));
  ASSERT_EQ(srv_ExecCommands(), 0);
  const std::vector<cm_Command> back = Out(1);
  ASSERT_EQ(back.size(), 7u);
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].Type, cmdt_REJECTED) << i;
    // The indexes 40 to 46 come back in the order sent, so a client can match each refusal to its
    // request.
    EXPECT_EQ(int(back[i].RequIndex), 40 + (int)i) << i;
    // A rejection has length 145 whatever the refused type was; an accepted kRelayed has 20.
    EXPECT_EQ(int(back[i].Length), 145) << i;
  }
  EXPECT_TRUE(Out(0).empty());
}

TEST_F(SrvExec, TypesPastTheTableAreDropped) {
  Connect({0, 1});
  srvt_ClearLog();
  // These are not answered with a rejection: the host logs them and frees their records, and the
  // next command in the queue still runs.
  for (int t : {96, 150, 255}) In(0, Cmd(0, (uint8_t)t, t));
  In(0, Cmd(0, kRelayed, 1));
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_EQ(srvt_Count(srvt_Log(), "Command-Type out of Range!"), 3);
  EXPECT_EQ(Out(0).size(), 1u);  // only the valid one, to both
  EXPECT_EQ(Out(1).size(), 1u);
  EXPECT_EQ(srv_InCount(0), 0);
}

TEST_F(SrvExec, ReadyReportsMarkOnlyTheirSender) {
  Connect({0, 1});
  In(1, Sys(1, 1));
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_EQ(srv_Connections[0].flags & SRVF_READY, 0u);
  EXPECT_NE(srv_Connections[1].flags & SRVF_READY, 0u);
  // Slot 0 has not reported, so one ready player does not start the clock.
  ASSERT_EQ(srv_ClockPass(1000), 0);
  EXPECT_EQ(srv_ClockRunning, 0);
  // A report from a slot that is gone marks nothing.
  ResetSlot(7, false);
  // The report is still taken from the queue and executed. Only the flag is withheld, so the slot
  // stays at zero flags.
  In(7, Sys(7, 1));
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_EQ(srv_Connections[7].flags, 0u);
}

TEST_F(SrvExec, CountersOfActivitiesCrimesAndCutscenes) {
  Connect({0, 1});
  ls_Global.he_serial = 500;
  ls_Global.crime_counter = 1000000;
  ls_Global.cut_counter = 7;
  // The time expected in the cutscene records below.
  g_srv_now = 123456;
  const struct {
    uint8_t type;
    int32_t first;
    int32_t* counter;
  } cases[] = {{cmdt_ALLOC_HE, 500, &ls_Global.he_serial},
               {cmdt_ADD_STRAFTAT, 1000000, &ls_Global.crime_counter},
               {cmdt_ADD_CUTSCENE, 7, &ls_Global.cut_counter}};
  for (const auto& k : cases) {
    // Both players create something in the same pass. The ids follow slot order, so for activities
    // slot 0 gets 500 and slot 1 gets 501, and both receivers see the same two numbers.
    for (int i = 0; i < 2; ++i) {
      cm_Command c = Cmd(i, k.type, 60 + i);
      // An id chosen by the client has no effect: the host overwrites this -99 with its counter.
      cm_Set32(&c, 16, -99);
      cm_Set32(&c, 20, kPerson);
      if (k.type == cmdt_ADD_STRAFTAT)  // a crime without victim, culprit or place
        for (int off : {16 + CM_ST_OPFER, 16 + CM_ST_TAETER, 16 + CM_ST_ORT}) cm_Set32(&c, off, -1);
      In(i, c);
    }
    ASSERT_EQ(srv_ExecCommands(), 0);
    for (int s : {0, 1}) {
      const std::vector<cm_Command> got = Out(s);
      ASSERT_EQ(got.size(), 2u) << int(k.type);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(got[i].Type, k.type);
        EXPECT_EQ(cm_Get32(&got[i], 16), k.first + i) << int(k.type);
        // Cutscenes have the field at 20 replaced by the host's clock. The other two types keep
        // what the sender put there.
        EXPECT_EQ(cm_Get32(&got[i], 20), k.type == cmdt_ADD_CUTSCENE ? 123456 : kPerson) << int(k.type);
      }
    }
    EXPECT_EQ(*k.counter, k.first + 2);
  }
}

TEST_F(SrvExec, ACrimeAPeerMayNotSendTakesNoId) {
  Connect({0, 1});
  ls_Global.crime_counter = 1000000;
  // Builds a crime without victim or place, so that only the law and the culprit decide whether it
  // is accepted.
  auto crime = [](int requ, int law, int32_t culprit) {
    cm_Command c = Cmd(1, cmdt_ADD_STRAFTAT, requ);
    for (int off : {16 + CM_ST_OPFER, 16 + CM_ST_ORT}) cm_Set32(&c, off, -1);
    cm_Set32(&c, 16 + CM_ST_TAETER, culprit);
    cm_Set8(&c, 16 + CM_ST_GESETZ, static_cast<uint8_t>(law));
    return c;
  };
  const struct {
    const char* what;
    cm_Command record;
    bool relayed;
  } cases[] = {
      {"law 26", crime(70, 26, kPerson), false},
      {"an unknown culprit", crime(71, 3, 999), false},
      {"a crime of law 25", crime(72, 25, kPerson), true},
  };
  for (const auto& k : cases) {
    In(1, k.record);
    ASSERT_EQ(srv_ExecCommands(), 0) << k.what;
    const std::vector<cm_Command> back = Out(1), others = Out(0);
    ASSERT_EQ(back.size(), 1u) << k.what;
    EXPECT_EQ(back[0].Type, k.relayed ? cmdt_ADD_STRAFTAT : cmdt_REJECTED) << k.what;
    EXPECT_EQ(others.size(), k.relayed ? 1u : 0u) << k.what;
    // The refused cases leave the counter at 1000000. The accepted one takes that number and moves
    // it to 1000001, so it has to stay last in the list.
    EXPECT_EQ(ls_Global.crime_counter, k.relayed ? 1000001 : 1000000) << k.what;
  }
}

// Stands for a creating executor: tag 1 notes the id at 17 as the last
// object; any other tag resolves the id at 17.
int ExCreateOrRefer(cm_Command* c, cm_StatusEntry*) {
  // The placeholder -4 stands for the last created object, while an ordinary id such as 33 passes
  // through cm_ResolveId unchanged. The result is written back into the command, so the relay
  // carries it.
  if (c->Data[0] == 1)
    cm_LastObject = cm_Get32(c, 17);
  else
    cm_Set32(c, 17, cm_ResolveId(c, cm_Get32(c, 17)));
  return 0;
}

TEST_F(SrvExec, PlaceholdersResolveToTheSendersOwnLastIds) {
  Connect({0, 1});
  // The command table is global, so the original handler is kept and put back after the pass.
  const cm_Handler saved = cm_CommandTable[kRelayed];
  cm_SetExecutor(kRelayed, ExCreateOrRefer);
  // A value of the command system's own that the pass must not leave changed; it is checked again
  // at the end.
  cm_LastObject = 5;
  const struct {
    int slot;
    uint8_t tag;
    int32_t id;
  } cmds[] = {{0, 1, 100}, {1, 1, 200}, {0, 0, -4}, {1, 0, -4}, {1, 0, 33}};
  for (const auto& k : cmds) {
    cm_Command c = Cmd(k.slot, kRelayed, 1, k.tag);
    cm_Set32(&c, 17, k.id);
    In(k.slot, c);
  }
  ASSERT_EQ(srv_ExecCommands(), 0);
  cm_CommandTable[kRelayed] = saved;
  // Every copy carries the real ids; the command system's own stay.
  const std::vector<cm_Command> got = Out(0);
  ASSERT_EQ(got.size(), 5u);
  const int32_t want[] = {100, 100, 200, 200, 33};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cm_Get32(&got[i], 17), want[i]) << i;
  EXPECT_EQ(srv_Connections[0].last_object, 100);
  EXPECT_EQ(srv_Connections[1].last_object, 200);
  EXPECT_EQ(cm_LastObject, 5);
}

// ---- who may send what ------------------------------------------------------------

// The clock setting (subtype 3) and the leave-game release (subtype 10 with
// a 1 at 33) act on every machine: only the hosting player's connection
// sends them. A forgery goes back to its sender alone and the session goes on.
TEST_F(SrvExec, SessionWideMessagesComeFromTheHostPlayerAlone) {
  Connect({0, 1, 2});
  // Makes slot 0 the hosting player's connection; slots 1 and 2 act as forgers below.
  srv_HostSlot = 0;
  const auto set_time = [](int sender, int32_t requ) {
    cm_Command c = Sys(sender, 3, 4, requ);
    cm_Set16(&c, 21, 12);
    return c;
  };
  // The same subtype is restricted or free depending on the value at 33: 1 ends the game, 0 is an
  // ordinary release.
  const auto release = [](int sender, int32_t requ, int32_t leave) {
    cm_Command c = Sys(sender, 10, kPerson, requ);
    cm_Set32(&c, 33, leave);
    return c;
  };
  const struct {
    const char* what;
    cm_Command forged, legit;
  } cases[] = {
      {"set the clock", set_time(1, 31), set_time(0, 41)},
      {"leave the game", release(2, 32, 1), release(0, 42, 1)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    srvt_ClearLog();
    const int forger = k.forged.Sender;
    In(forger, k.forged);
    In(forger, Cmd(forger, kRelayed, 50, 0x55));  // the session goes on
    ASSERT_EQ(srv_ExecCommands(), 0);
    char line[64];
    // The log line has to name the slot that really sent the message.
    std::snprintf(line, sizeof line, "from connection nr %i refused", forger);
    EXPECT_EQ(srvt_Count(srvt_Log(), line), 1);
    for (int s : {0, 1, 2}) {
      const std::vector<cm_Command> got = Out(s);
      // The forger gets its rejection and the relayed command behind it; the others get only the
      // relayed one.
      ASSERT_EQ(got.size(), s == forger ? 2u : 1u) << s;
      if (s == forger) {
        EXPECT_EQ(got[0].Type, cmdt_REJECTED);
        EXPECT_EQ(int(got[0].RequIndex), int(k.forged.RequIndex));
      }
      EXPECT_EQ(got.back().Type, kRelayed) << s;
    }
    // The hosting player's own goes to everyone as it stands.
    In(0, k.legit);
    ASSERT_EQ(srv_ExecCommands(), 0);
    for (int s : {0, 1, 2}) {
      const std::vector<cm_Command> got = Out(s);
      ASSERT_EQ(got.size(), 1u) << s;
      EXPECT_EQ(got[0].Type, cmdt_SYS_MESSAGE) << s;
      // The first 40 data bytes have to arrive exactly as the hosting player sent them.
      EXPECT_EQ(std::memcmp(got[0].Data, k.legit.Data, 40), 0) << s;
      EXPECT_EQ(int(got[0].RequIndex), s == 0 ? int(k.legit.RequIndex) : -1) << s;
    }
  }
  // A release that does not end the game stays every player's.
  In(1, release(1, 60, 0));
  ASSERT_EQ(srv_ExecCommands(), 0);
  for (int s : {0, 1, 2}) EXPECT_EQ(Out(s).size(), 1u) << s;
}

// Stands for the allocation of a player's person: the id at 16 becomes the
// last created person.
int ExAllocPerson(cm_Command* c, cm_StatusEntry*) {
  // Execution notes the created person here, from where the host takes it over as the slot's own
  // person.
  cm_LastPerson = cm_Get32(c, 16);
  return 0;
}

// An identity change moves a player to another person on every machine:
// a player may change only its own person's, the one its allocation
// created; without an allocation it has none.
TEST_F(SrvExec, APlayerChangesOnlyItsOwnPersonsIdentity) {
  Connect({0, 1, 2});
  srv_HostSlot = 0;
  const cm_Handler saved = cm_CommandTable[cmdt_ALLOC_CLIENTSPIELER];
  cm_SetExecutor(cmdt_ALLOC_CLIENTSPIELER, ExAllocPerson);
  // Slot 0 allocates person 100 and slot 1 person 200. Slot 2 allocates nothing and so has no
  // person of its own.
  for (int s : {0, 1}) {
    cm_Command a = Cmd(s, cmdt_ALLOC_CLIENTSPIELER, 1);
    cm_Set32(&a, 16, 100 * (s + 1));
    In(s, a);
  }
  // Slot 1 now also creates 300, but 200 remains its own person. The cases below refuse 300 and
  // accept 200.
  cm_Command again = Cmd(1, cmdt_ALLOC_CLIENTSPIELER, 2);  // a second one keeps the first
  cm_Set32(&again, 16, 300);
  In(1, again);
  ASSERT_EQ(srv_ExecCommands(), 0);
  cm_CommandTable[cmdt_ALLOC_CLIENTSPIELER] = saved;
  // Drops the relayed allocations, so that the counts below cover only the commands under test.
  for (int s : {0, 1, 2}) Out(s);
  // The person at 16 is the one whose ownership decides; the 999 at 20 is the same in the refused
  // and the accepted cases.
  const auto change = [](int sender, int32_t person, int32_t requ) {
    cm_Command c = Cmd(sender, cmdt_CHANGE_PLAYER_IDENTITY, requ);
    cm_Set32(&c, 16, person);
    cm_Set32(&c, 20, 999);
    return c;
  };
  const struct {
    const char* what;
    cm_Command cmd;
    bool relayed;
  } cases[] = {
      {"another player's person", change(1, 100, 11), false},
      {"the host player's for another", change(0, 200, 12), false},
      {"a person nobody allocated", change(1, 300, 13), false},
      {"a player without an allocation", change(2, 100, 14), false},
      {"its own person", change(1, 200, 15), true},
      {"the host player's own", change(0, 100, 16), true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    srvt_ClearLog();
    const int sender = k.cmd.Sender;
    In(sender, k.cmd);
    In(sender, Cmd(sender, kRelayed, 50, 0x55));
    ASSERT_EQ(srv_ExecCommands(), 0);
    char line[64];
    std::snprintf(line, sizeof line, "from connection nr %i refused", sender);
    EXPECT_EQ(srvt_Count(srvt_Log(), line), k.relayed ? 0 : 1);
    for (int s : {0, 1, 2}) {
      const std::vector<cm_Command> got = Out(s);
      const bool gets = k.relayed || s == sender;
      ASSERT_EQ(got.size(), gets ? 2u : 1u) << s;
      if (gets) {
        EXPECT_EQ(got[0].Type, k.relayed ? cmdt_CHANGE_PLAYER_IDENTITY : cmdt_REJECTED) << s;
        // A rejection keeps the contents of the refused command, so the person it named is still
        // there.
        EXPECT_EQ(cm_Get32(&got[0], 16), cm_Get32(&k.cmd, 16)) << s;
      }
      EXPECT_EQ(got.back().Type, kRelayed) << s;
    }
  }
}

// ---- transactions ----------------------------------------------------------------------

TEST_F(SrvExec, AnOpenTransactionHoldsBackOnlyItsOwnPlayer) {
  Connect({0, 1});
  // Without its end the transaction stays queued: begin and member remain in slot 0's queue, while
  // slot 1's command runs in the same pass.
  In(0, Cmd(0, cmdt_TRANSACTION_BEGIN, 1));
  In(0, Cmd(0, kRelayed, 2, 0xA2));
  In(1, Cmd(1, kRelayed, 3, 0xB3));
  ASSERT_EQ(srv_ExecCommands(), 0);
  std::vector<cm_Command> got = Out(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Data[0], 0xB3);
  Out(1);
  EXPECT_EQ(srv_InCount(0), 2);
  // Later commands of the same player wait behind it.
  g_srv_now += 20000;
  In(0, Cmd(0, kRelayed, 4, 0xA4));
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_TRUE(Out(1).empty());
  // The end completes the group, and the command queued behind it runs in the same pass too. Slot
  // 1 therefore gets five records in the order 1, 2, 4, 5, 6.
  In(0, Cmd(0, cmdt_TRANSACTION_END, 5));
  In(0, Cmd(0, kRelayed, 6, 0xA6));
  ASSERT_EQ(srv_ExecCommands(), 0);
  // Begin and end travel as no-ops around the members.
  got = Out(1);
  ASSERT_EQ(got.size(), 5u);
  const uint8_t types[] = {cmdt_NOP, kRelayed, kRelayed, cmdt_NOP, kRelayed};
  const int32_t counts[] = {1, 2, 4, 5, 6};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].Type, types[i]) << i;
    EXPECT_EQ(int(got[i].Count), counts[i]) << i;
    EXPECT_EQ(int(got[i].RequIndex), -1) << i;
  }
  EXPECT_EQ(Out(0).size(), 5u);
}

TEST_F(SrvExec, TransactionsThatFailWhole) {
  constexpr uint16_t kValue = static_cast<uint16_t>(offsetof(Spieler, werte));
  // A type-23 member on the person with one entry at the offset.
  const auto set_attr = [](int32_t count, uint16_t offset) {
    cm_Command c = Cmd(0, cmdt_SET_ATTRIBUTE, count);
    cm_Set32(&c, 16, kPerson);
    cm_Set8(&c, 20, 1);
    cm_Set8(&c, 21, 4);
    cm_Set8(&c, 22, 1);
    cm_Set16(&c, 23, offset);
    cm_Set32(&c, 25, 77);
    return c;
  };
  const struct {
    const char* what;
    std::vector<cm_Command> member;
  } cases[] = {
      {"a field past the record", {set_attr(2, sizeof(Spieler) - 2)}},
      {"the host's own message", {Cmd(0, cmdt_SET_FLAGS, 2, 9)}},
      {"the host's own subtype", {Sys(0, 2, 1, 2)}},
  };
  Connect({0, 1});
  // Each group holds one bad member and one good one. Both come back together with the begin and
  // the end, four rejections in all, and nothing reaches slot 1.
  for (const auto& k : cases) {
    In(0, Cmd(0, cmdt_TRANSACTION_BEGIN, 1));
    for (const cm_Command& m : k.member) In(0, m);
    In(0, Cmd(0, kRelayed, 3));
    In(0, Cmd(0, cmdt_TRANSACTION_END, 4));
    ASSERT_EQ(srv_ExecCommands(), 0);
    const std::vector<cm_Command> back = Out(0);
    ASSERT_EQ(back.size(), k.member.size() + 3) << k.what;
    for (const cm_Command& b : back) {
      EXPECT_EQ(b.Type, cmdt_REJECTED) << k.what;
      // Rejections go to the sender, so each keeps a usable index instead of the -1 that other
      // players see.
      EXPECT_NE(int(b.RequIndex), -1) << k.what;
    }
    EXPECT_TRUE(Out(1).empty()) << k.what;
  }
  EXPECT_EQ(int(gm_Spieler[3].werte[0]), 0);
  // A member inside the record passes and runs.
  In(0, Cmd(0, cmdt_TRANSACTION_BEGIN, 1));
  // The same kind of member with an offset inside the record. Slot 1 gets begin, member and end,
  // and the host's own table now holds 77.
  In(0, set_attr(2, kValue));
  In(0, Cmd(0, cmdt_TRANSACTION_END, 3));
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_EQ(Out(1).size(), 3u);
  EXPECT_EQ(int(gm_Spieler[3].werte[0]), 77);
}

TEST_F(SrvExec, ANestedBeginFailsTheOpenTransaction) {
  Connect({0, 1});
  In(0, Cmd(0, cmdt_TRANSACTION_BEGIN, 1));
  In(0, Cmd(0, kRelayed, 2));
  // A begin inside an open transaction does not nest: commands 1 and 2 are rejected, and this one
  // opens a new group that command 5 completes.
  In(0, Cmd(0, cmdt_TRANSACTION_BEGIN, 3));
  In(0, Cmd(0, kRelayed, 4));
  In(0, Cmd(0, cmdt_TRANSACTION_END, 5));
  ASSERT_EQ(srv_ExecCommands(), 0);
  const std::vector<cm_Command> mine = Out(0);
  ASSERT_EQ(mine.size(), 5u);
  const uint8_t types[] = {cmdt_REJECTED, cmdt_REJECTED, cmdt_NOP, kRelayed, cmdt_NOP};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(mine[i].Type, types[i]) << i;
    EXPECT_EQ(int(mine[i].Count), i + 1) << i;
  }
  EXPECT_EQ(Out(1).size(), 3u);  // the second transaction only
}

TEST_F(SrvExec, ATransactionWithoutEndFailsAfterThirtySeconds) {
  Connect({0, 1});
  In(0, Cmd(0, cmdt_TRANSACTION_BEGIN, 1));
  In(0, Cmd(0, kRelayed, 2));
  ASSERT_EQ(srv_ExecCommands(), 0);  // first seen open at 1000
  // A member added later does not restart the time limit, which still counts from 1000.
  In(0, Cmd(0, kRelayed, 3));
  g_srv_now = 1000 + SRV_TRANSACTION_MS - 1;
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_TRUE(Out(0).empty());
  // The limit is inclusive: one millisecond earlier the group was still waiting, now begin and
  // both members are rejected and leave the queue.
  g_srv_now = 1000 + SRV_TRANSACTION_MS;
  ASSERT_EQ(srv_ExecCommands(), 0);
  const std::vector<cm_Command> back = Out(0);
  ASSERT_EQ(back.size(), 3u);
  for (const cm_Command& b : back) EXPECT_EQ(b.Type, cmdt_REJECTED);
  EXPECT_TRUE(Out(1).empty());
  EXPECT_EQ(srv_InCount(0), 0);
  // The player's next transaction has its own 30 s.
  In(0, Cmd(0, cmdt_TRANSACTION_BEGIN, 4));
  ASSERT_EQ(srv_ExecCommands(), 0);
  // Measured from the old start this would be far past the limit. That the begin is still queued
  // shows that the new transaction got its own start time.
  g_srv_now += SRV_TRANSACTION_MS - 1;
  ASSERT_EQ(srv_ExecCommands(), 0);
  EXPECT_EQ(srv_InCount(0), 1);
  In(0, Cmd(0, cmdt_TRANSACTION_END, 5));
  ASSERT_EQ(srv_ExecCommands(), 0);
  // Only begin and end, relayed as two no-ops.
  EXPECT_EQ(Out(1).size(), 2u);
}

TEST_F(SrvExec, AFullOutQueueEndsThePass) {
  Connect({0, 1});
  // Fill slot 1's out queue to the last record.
  const cm_Command filler = Cmd(0, kRelayed, 1);
  // Uses up the pool completely, so the next message for slot 1 finds no free record.
  for (int i = 0; i < SRV_QUEUE_RECORDS; ++i) ASSERT_EQ(srv_QueueOut(1, &filler), 0);
  In(0, Cmd(0, kRelayed, 2));
  // The copy for slot 1 cannot be queued, and the pass reports this as -1 instead of silently
  // leaving that player out.
  EXPECT_EQ(srv_ExecCommands(), -1);
  EXPECT_EQ(srv_ClockPass(1000), 0);  // nobody is ready: nothing to queue
  srv_Connections[0].flags |= SRVF_READY;
  srv_Connections[1].flags |= SRVF_READY;
  // With both ready the clock wants to start, but its first tick needs a record in the full queue
  // too, so the failure comes back the same way.
  EXPECT_EQ(srv_ClockPass(1000), -1);
}

// ---- one main-loop pass over real connections ---------------------------------------

TEST_F(SrvExec, MainPassesRelayOverTheConnections) {
  srv_NumPlayers = 2;
  // With port 0 the system picks a free port, which is then read back from the socket, so the test
  // does not depend on a fixed number being available.
  srv_ListenSocket = srv_OpenListenSocket(0);
  ASSERT_GE(srv_ListenSocket, 0);
  const int port = pl_SockLocalPort(srv_ListenSocket);
  SrvClient client[2];
  int slot[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(client[i].Connect(port));
    slot[i] = -1;
    // The connection may take a moment to show up, so accepting is retried up to 500 times with a
    // pause of 1 ms.
    for (int k = 0; k < 500 && slot[i] < 0; ++k) {
      const int sock = srv_AcceptConnection();
      // Finds the slot by its socket rather than assuming that clients get slots in the order they
      // connect.
      for (int s = 0; s < SRV_SLOTS && sock >= 0; ++s)
        if ((srv_Connections[s].flags & SRVF_CONNECTED) && srv_Connections[s].socket == sock) slot[i] = s;
      if (slot[i] < 0) pl_SleepMs(1);
    }
    ASSERT_GE(slot[i], 0);
    // Known and past the game transfer.
    srv_Connections[slot[i]].flags &= ~SRVF_NEW;
  }
  // Passes until the client holds n messages; false after about 3 s.
  const auto passes_until = [&](SrvClient& c, size_t n, std::vector<cm_Command>* got) {
    for (int k = 0; k < 1000; ++k) {
      // Takes what has already arrived before running another pass, so messages left from an
      // earlier call count first.
      cm_Command m;
      while (c.Next(&m)) got->push_back(m);
      if (got->size() >= n) return true;
      // The clock advances 1 ms per pass. The tick after the first is thus hundreds of passes
      // away, and the check for exactly one tick holds.
      g_srv_now += 1;
      if (srv_MainPass(g_srv_now) != 0) return false;
      c.Poll(3);
    }
    return false;
  };
  // Both clients claim sender 0 and use the indexes 5 and 6. The host has to put in the real slot
  // numbers.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client[i].Send(Sys(0, 1, 0, 5 + i)));
  // Both ready reports reach both, then the first tick.
  std::vector<cm_Command> got[2];
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(passes_until(client[i], 3, &got[i])) << i;
  for (int i = 0; i < 2; ++i) {
    int ready = 0, ticks = 0;
    for (const cm_Command& m : got[i]) {
      if (m.Type == cmdt_SYS_MESSAGE && m.Data[0] == 1) {
        ++ready;
        // A client finds its own index only on its own report; the other player's report carries
        // -1.
        EXPECT_EQ(int(m.RequIndex), m.Sender == slot[i] ? 5 + i : -1);
      }
      if (m.Type == cmdt_GAME_TICK) {
        ++ticks;
        EXPECT_EQ(int(TimeOf(m).minute), 1);
      }
    }
    EXPECT_EQ(ready, 2) << i;
    EXPECT_EQ(ticks, 1) << i;
  }
  // A command of the second player: its sender stamped, its index for it alone.
  ASSERT_TRUE(client[1].Send(Cmd(0, kRelayed, 9, 0x77)));
  for (int i = 0; i < 2; ++i) {
    got[i].clear();
    // Points into got[i], where a later push_back could move the elements. The loop therefore
    // stops as soon as the pointer is set.
    const cm_Command* seen = nullptr;
    // Asks for one more message than already collected, because something else, such as a tick,
    // may arrive before the relayed command.
    while (!seen && passes_until(client[i], got[i].size() + 1, &got[i]))
      for (const cm_Command& m : got[i])
        if (m.Type == kRelayed) seen = &m;
    ASSERT_NE(seen, nullptr) << i;
    // The client sent 0 as its sender; the host replaced it with the slot of the connection the
    // command came from.
    EXPECT_EQ(seen->Sender, slot[1]);
    EXPECT_EQ(int(seen->RequIndex), i == 1 ? 9 : -1);
    EXPECT_EQ(seen->Data[0], 0x77);
  }
  // The connections are dropped before the listening socket is closed and the socket layer is shut
  // down.
  for (int i = 0; i < 2; ++i) srv_DropConnection(slot[i]);
  pl_SockClose(srv_ListenSocket);
  srv_ListenSocket = -1;
  pl_SockCleanup();
}

}  // namespace
