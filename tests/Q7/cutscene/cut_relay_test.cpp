// A cutscene on two machines: this process and a child, each with its own
// copy of a small model and its own human player, joined through the relay.
// A test type runs two decision rounds in turn (the first human, a computer
// player, the second human) and then requests its outcome from the master's
// machine. Both machines hold the same decision records after each round,
// only the master requests the outcome, and the models end the same.
#include <cstring>
#include <vector>

#include "cm_fixture.h"
#include "cm_model_snapshot.h"
#include "cm_relay.h"
#include "cut_intern.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "main_state.h"
#include "pl_time.h"
#include "round_standins.h"
#include "sv.h"
#include "tb.h"

using namespace cm_fixture;

namespace {

enum : int { kCutId = 31, kMachineTags = 100, kDoneTag = 200 };

int g_machine = 0;
int g_barriers = 0;
std::vector<uint8_t> g_rounds;  // the 16 records after each round
int g_outcomes_run = 0, g_outcomes_own = 0;

bool HasTag(uint8_t tag) {
  for (const Seen& s : Log())
    if (s.type == kOk && s.tag == tag) return true;
  return false;
}

// The barrier of a round: each machine says it is there and goes on once
// the other has said so too (the relay keeps one order for both).
void Barrier(const char*) {
  const int round = g_barriers++;
  Req(kOk, (uint8_t)(kMachineTags + 2 * round + g_machine));
  const uint8_t a = (uint8_t)(kMachineTags + 2 * round), b = (uint8_t)(a + 1);
  while (!(HasTag(a) && HasTag(b)))
    if (!cut_RunFrame(0)) return;
}

// The computer player draws from the shared generator (only its machine
// does); a human answers with a number of its own machine's generator.
void Ai(uint8_t* info, void*) {
  cut_Set32(info, CUTI_DATA, 100 + (int32_t)cut_rnd(50) + 1000 * cut_Round());
  cut_Set32(info, CUTI_DATA + 4, (int32_t)cut_rnd(7));
}
void Human(uint8_t* info, void*) {
  cut_Set32(info, CUTI_DATA, (int32_t)(gm_rndfloat() * 1000.0f) + 1000 * cut_Round());
  std::snprintf(reinterpret_cast<char*>(info + CUTI_TEXT), CUTINFO_TEXT_BYTES, "Wahl %d", cut_DecidingIndex);
}

void Main(uint8_t* rec) {
  for (int round = 0; round < 2; ++round) {
    cut_type(rec, nullptr);
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) g_rounds.insert(g_rounds.end(), cut_CutInfo(i), cut_CutInfo(i) + CUTINFO_BYTES);
  }
  // Every machine makes the same draws; only the master requests the outcome.
  const int32_t change = 1 + (int32_t)cut_rnd(5) + cut_Get32(cut_CutInfo(0), CUTI_DATA) % 3;
  const Spieler* local = &gm_Spieler[gm_LocalPlayerSlot];
  if (cut_Get32(rec, CUT_MASTER) == local->id)
    cm_RequestChangeGunst(cut_Participant(rec, 0), cut_Participant(rec, 2), change, 1);
}

int ExOutcome(cm_Command* c, cm_StatusEntry* s) {
  ++g_outcomes_run;
  if (c->RequIndex >= 0) ++g_outcomes_own;
  return cm_ExChangeGunst(c, s);
}

}  // namespace

class CutsceneRelayTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    cm_SetExecutor(cmdt_CHANGE_GUNST, ExOutcome);
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    gm_Stadtspieler = Person(0, 10);
    a_ = Person(1, 6);
    b_ = Person(2, 7);
    c_ = Person(3, 2);
    gm_Svc.cut_GetCutInfo = cut_CutInfo;
    gm_Svc.cut_GetRunning = [] { return (gm_handle)(cut_Run.rec ? 1 : 0); };
    gm_Svc.cut_Record = [](gm_handle h) { return h == 1 ? cut_Run.rec : nullptr; };
    for (cut_TypeEntry& t : cut_TypeTable) t = cut_TypeEntry{};
    cut_TypeTable[0] = cut_TypeEntry{Main, Human, Ai, 0, nullptr};
    cut_RoundBarrier = Barrier;
    cut_Run = cut_RunState{};
    cut_ResetRound();
    rs::Reset();
    rs::frame_limit = 20000;
    rs::step = [](int) { pl_SleepMs(1); };
    rec_.assign(CUT_BYTES, 0);
    cut_Set32(rec_.data(), CUT_ID, kCutId);
    cut_Set32(rec_.data(), CUT_MASTER, a_->id);
    cut_Set32(rec_.data(), CUT_SEED, 20260);
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec_.data(), CUT_PERSONS + 4 * i, -1);
    const int32_t persons[] = {a_->id, c_->id, b_->id};
    for (int i = 0; i < 3; ++i) cut_Set32(rec_.data(), CUT_PERSONS + 4 * i, persons[i]);
    rec_[CUT_COUNT] = 3;
    ASSERT_TRUE(relay_.Open());
  }
  void TearDown() override {
    CmLeaveRelay(relay_);
    cut_Run = cut_RunState{};
    rs::Reset();
    gm_Close();
    gm_Svc = gm_Services{};
    gm_Stadtspieler = nullptr;
    m_shutdown();
    CmTest::TearDown();
  }
  Spieler *a_, *b_, *c_;
  std::vector<uint8_t> rec_;
  CmRelay relay_;
};

TEST_F(CutsceneRelayTest, TwoMachinesDecideAlike) {
  int fds[2];
  const int machine = cm_snapshot::ForkMachine(relay_, fds);
  ASSERT_GE(machine, 0);
  const bool child = machine == 1;
  g_machine = machine;
  // Each machine plays its own person.
  gm_LocalPlayerSlot = child ? b_->slot : a_->slot;
  a_->playermode = child ? 7 : 6;
  b_->playermode = child ? 6 : 7;
  main_GameMode = GMODE_NETWORK;
  bool ok = tb_Open(14, 0) != 0 && CmJoinRelay(relay_);
  if (!child && ok) {
    const uint32_t start = pl_TimeMs();
    while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
    relay_.SetHold(false);
  }
  if (ok) {
    cut_Run.rec = rec_.data();
    cut_randseed(cut_Get32(rec_.data(), CUT_SEED));
    cut_TypeTable[0].main(rec_.data());
    cut_Run.rec = nullptr;
  }
  ok = ok && g_rounds.size() == 2u * CUT_PARTICIPANTS * CUTINFO_BYTES;
  ok = ok && Req(kOk, (uint8_t)(kDoneTag + machine)) >= 0;
  ok = ok && PassUntil([] { return HasTag(kDoneTag) && HasTag(kDoneTag + 1) && g_outcomes_run > 0; });
  main_GameMode = 0;
  std::vector<uint8_t> mine = cm_snapshot::MachineSnapshot();
  const size_t model_bytes = mine.size();
  mine.insert(mine.end(), g_rounds.begin(), g_rounds.end());
  mine.push_back((uint8_t)g_outcomes_run);
  mine.push_back((uint8_t)g_outcomes_own);
  if (child) cm_snapshot::SendAndExit(fds[1], ok, mine);
  ASSERT_TRUE(ok);

  const std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
  ASSERT_EQ(other.size(), mine.size()) << "the other machine did not finish";
  // The records after each round, byte for byte.
  for (int round = 0; round < 2; ++round) {
    const size_t at = model_bytes + (size_t)round * CUT_PARTICIPANTS * CUTINFO_BYTES;
    for (int i = 0; i < CUT_PARTICIPANTS; ++i)
      EXPECT_EQ(std::memcmp(mine.data() + at + i * CUTINFO_BYTES, other.data() + at + i * CUTINFO_BYTES,
                            CUTINFO_BYTES),
                0)
          << "round " << round << " record " << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cut_Get32(mine.data() + at + i * CUTINFO_BYTES, CUTI_VALID), 1);
  }
  // One outcome, run on both, requested here (the master's machine) only.
  EXPECT_EQ(mine[mine.size() - 2], 1);
  EXPECT_EQ(other[other.size() - 2], 1);
  EXPECT_EQ(mine.back(), 1);
  EXPECT_EQ(other.back(), 0);
  EXPECT_NE(gm_Gunst[a_->slot][b_->slot], 0);
  const std::vector<uint8_t> model_mine(mine.begin(), mine.begin() + (long)model_bytes);
  const std::vector<uint8_t> model_other(other.begin(), other.begin() + (long)model_bytes);
  EXPECT_EQ(cm_snapshot::FirstDifference(model_mine, model_other), "");
}
