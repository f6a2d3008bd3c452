// The duel over a small model in a game alone, without a display: the
// start check, the computer's choices, and whole duels run through the
// cutscene frame with a stage that records the texts; decisions come from
// a plan through the computer decision entry, requests through the command
// system and recording stand-ins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "cm_fixture.h"
#include "cut_duell.h"
#include "cut_intern.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "nt.h"

namespace {

enum : int32_t { kLocal = 5001, kDuelA = 5003, kDuelB = 5004, kOther = 5005 };
enum : int { kLocalSlot = 1, kSlotA = 3, kSlotB = 4, kOtherSlot = 5, kOffice = 7 };

struct HealthCall {
  int slot;
  float amount;
};
struct Message {
  int32_t person;
  std::string text;
};

std::vector<int> g_texts;
std::vector<std::string> g_notes;
std::vector<HealthCall> g_health;
std::vector<Message> g_messages;
std::vector<int32_t> g_crimes;  // law, culprit, victim of each report
int g_rounds = 0;
size_t g_shots_at_round1 = 0;
// Choices by participant slot and decision round; a round past the plan
// repeats its last entry.
std::vector<int> g_plan[2];
int g_decision_draws = 0;  // draws each decision makes of the shared generator

size_t Shots() {
  return static_cast<size_t>(std::count_if(g_notes.begin(), g_notes.end(),
                                           [](const std::string& n) { return n.rfind("duel shot", 0) == 0; }));
}

void Planned(uint8_t* info, void*) {
  const std::vector<int>& plan = g_plan[cut_DecidingIndex & 1];
  const int round = std::min(cut_Round(), static_cast<int>(plan.size()) - 1);
  info[CUT_DUELL_CHOICE] = static_cast<uint8_t>(plan.empty() ? 0 : plan[round]);
  for (int i = 0; i < g_decision_draws; ++i) cut_rnd(7);
}

bool Has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }
bool HasIn(const std::vector<int>& v, int from, int n) {
  for (int x : v)
    if (x >= from && x < from + n) return true;
  return false;
}
bool HasNote(const std::string& n) { return std::find(g_notes.begin(), g_notes.end(), n) != g_notes.end(); }

std::vector<float> HealthOf(int slot) {
  std::vector<float> out;
  for (const HealthCall& h : g_health)
    if (h.slot == slot) out.push_back(h.amount);
  return out;
}

Spieler* Duelist(int slot, int kind, int32_t id, int aim) {
  Spieler* p = gm_fixture::Person(slot, kind, id);
  p->v524 = -1;
  p->vitalitaet = 2;
  p->alter = 30;
  p->gesundheit_geburt = 50.0f;
  p->gesundheit = 100.0f;
  p->gesundheit_max = 100.0f;
  p->gesundheit_alter = 20.0f;
  for (uint8_t& t : p->talente) t = 126;
  p->talente[3] = static_cast<uint8_t>(aim);
  return p;
}

class CutDuell : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    cm_Open();
    amt_InitAemter();
    gm_fixture::Person(kLocalSlot, 6, kLocal)->v524 = -1;
    gm_fixture::Person(kOtherSlot, 7, kOther)->v524 = -1;
    Duelist(kSlotA, 2, kDuelA, 200);
    Duelist(kSlotB, 2, kDuelB, 200);
    gm_LocalPlayerSlot = kLocalSlot;
    cut_Init();
    cut_QueueHk = cut_QueueHooks{};
    cut_QueueHk.wait_request = cm_WaitForRequest;
    cut_Observe = cut_Observer{};
    cut_Observe.round = [](const uint8_t*, int round, int) {
      ++g_rounds;
      if (round == 1) g_shots_at_round1 = Shots();  // the first round's decisions are in
    };
    cut_RegisterType(CUT_DUELL_TYPE, cut_MainDuell, Planned, Planned, cut_StartDuell, 0);
    cut_DuellStg = cut_DuellStage{};
    cut_DuellStg.text = [](intptr_t text, int, const int32_t*) { g_texts.push_back(static_cast<int>(text)); };
    cut_Note = [](const char* line) { g_notes.emplace_back(line); };
    gm_Svc.sim_ChangeHealth = [](int slot, float amount) {
      g_health.push_back({slot, amount});
      return 1.0f;
    };
    gm_Svc.he_MessageBox = [](int32_t person, int32_t, const char* text, int, const char*, const char*) {
      g_messages.push_back({person, text ? text : ""});
      return 0;
    };
    gm_Svc.io_TextToString = [](char* out, int size, intptr_t text, int, const int32_t*) {
      std::snprintf(out, size, "T%d", static_cast<int>(text));
    };
    gm_Svc.gs_CheckStraftat = [](int law, int32_t, int32_t culprit, int32_t victim, int32_t) {
      g_crimes.insert(g_crimes.end(), {law, culprit, victim});
    };
    Clear();
  }
  void TearDown() override {
    cut_DuellStg = cut_DuellSceneStage;
    cut_Note = nullptr;
    cut_Observe = cut_Observer{};
    cut_QueueHk = cut_QueueHooks{};
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    main_GameMode = 0;
  }
  static void Clear() {
    g_texts.clear();
    g_notes.clear();
    g_health.clear();
    g_messages.clear();
    g_crimes.clear();
    g_rounds = 0;
    g_shots_at_round1 = 0;
  }
  // The duel's record in the queue, led by the local player.
  static uint8_t* Queue(uint8_t flags = 0, int32_t master = kLocal) {
    uint8_t rec[CUT_BYTES] = {};
    rec[CUT_TYPE] = CUT_DUELL_TYPE;
    rec[CUT_FLAGS] = flags;
    cut_Set32(rec, CUT_PLACE, -1);
    cut_Set32(rec, CUT_MASTER, master);
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
    cut_Set32(rec, CUT_PERSONS, kDuelA);
    cut_Set32(rec, CUT_PERSONS + 4, kDuelB);
    rec[CUT_COUNT] = 2;
    return cut_AllocCutscene(rec);
  }
  // One duel with a seed; the requests it made have run afterwards.
  static void Duel(int32_t seed, uint8_t flags = 0, int32_t master = kLocal) {
    Clear();
    uint8_t* r = Queue(flags, master);
    ASSERT_NE(r, nullptr);
    cut_Set32(r, CUT_SEED, seed);
    const int32_t id = cut_Get32(r, CUT_ID);
    cut_ExecCutscene(r);
    cut_FreeCutscene(id);
    for (int i = 0; i < 4; ++i) cm_CommandPass();
  }
  // A held office of the person (index kOffice).
  static void GiveOffice(int slot) {
    Amt& a = amt_Aemter[kOffice];
    a.mplayerid = gm_Spieler[slot].id;
    a.status = AMT_BESETZT;
    gm_Spieler[slot].amtsart = a.mamt ? a.mamt : 1;
  }
  // The first seed for which the duel's notes satisfy the test.
  template <class F>
  static int32_t FindSeed(F ok, uint8_t flags = 0) {
    for (int32_t seed = 1; seed < 400; ++seed) {
      Duel(seed, flags);
      if (ok()) return seed;
    }
    return -1;
  }
};

TEST_F(CutDuell, TheStartCheck) {
  struct Case {
    const char* what;
    int kind_a, kind_b;
    uint8_t jail_b;
    int32_t mod_a;  // health modifier of A
    int result;
    std::vector<int32_t> told;  // persons messaged
    bool reported;
  };
  const Case cases[] = {
      {"two computer players", 2, 2, 0, 0, 0, {}, false},
      {"a human and a computer player", 6, 2, 0, 0, 1, {}, true},
      {"two humans", 6, 7, 0, 0, 1, {}, true},
      {"B in jail", 6, 7, 1, 0, 0, {kDuelA, kDuelB}, false},
      {"A without health", 2, 7, 0, -100, 0, {kDuelB}, false},
  };
  for (const Case& k : cases) {
    Clear();
    Duelist(kSlotA, k.kind_a, kDuelA, 200)->gesundheit_mod = k.mod_a;
    Duelist(kSlotB, k.kind_b, kDuelB, 200)->kerker = k.jail_b;
    uint8_t* r = Queue();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(cut_StartDuell(r), +k.result) << k.what;
    std::vector<int32_t> told;
    for (const Message& m : g_messages) told.push_back(m.person);
    EXPECT_EQ(told, k.told) << k.what;
    EXPECT_EQ(!g_crimes.empty(), +k.reported) << k.what;
    if (k.reported) {
      EXPECT_EQ(g_crimes, (std::vector<int32_t>{19, kDuelA, kDuelB})) << k.what;
    }
    cut_FreeCutscene(cut_Get32(r, CUT_ID));
  }
  // Without the crimes' module the duel still starts.
  gm_Svc.gs_CheckStraftat = nullptr;
  Duelist(kSlotA, 6, kDuelA, 200);
  uint8_t* r = Queue();
  EXPECT_EQ(cut_StartDuell(r), 1);
  gm_Spieler[kSlotB] = Spieler{};
  gm_Spieler[kSlotB].slot = GM_FREE_SLOT;
  EXPECT_EQ(cut_StartDuell(r), 0) << "B is gone";
}

// From seed 0 the raw values are 0, 21469, 9989, 22118, 3498.
TEST_F(CutDuell, TheComputersChoicesFollowTheDraws) {
  struct Case {
    bool round0;
    std::vector<int> choices;
  };
  const Case cases[] = {
      {true, {0, 1, 1, 1, 1}},  // r % 10: 0, 9, 9, 8, 8
      {false, {3, 4, 4, 2, 4}},  // r % 100: 0, 69, 89, 18, 98
  };
  uint8_t rec[CUT_BYTES] = {};
  for (const Case& k : cases) {
    cut_randseed(0);
    for (int want : k.choices) {
      uint8_t info[CUTINFO_BYTES] = {};
      cut_AIDuell(info, k.round0 ? nullptr : rec);
      EXPECT_EQ(info[CUT_DUELL_CHOICE], want) << k.round0;
    }
  }
}

TEST_F(CutDuell, AChoiceOutsideItsRoundsSetTakesThePreset) {
  struct Case {
    int byte;
    int round0, later;
  };
  const Case cases[] = {{0, 0, 4}, {1, 1, 4}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4}, {5, 0, 4}, {255, 0, 4}};
  for (const Case& k : cases) {
    uint8_t info[CUTINFO_BYTES] = {};
    info[CUT_DUELL_CHOICE] = static_cast<uint8_t>(k.byte);
    EXPECT_EQ(cut_DuellChoice(info, 1), +k.round0) << k.byte;
    EXPECT_EQ(cut_DuellChoice(info, 0), +k.later) << k.byte;
  }
  // A duel of bad answers: nobody cheats, and everybody shoots.
  g_plan[0] = {9, 0};
  g_plan[1] = {200, 77};
  Duel(5);
  EXPECT_FALSE(HasIn(g_texts, 3394, 6)) << "no cheat";
  EXPECT_TRUE(HasIn(g_texts, 3421, 7)) << "shots";
  EXPECT_FALSE(Has(g_texts, 3403)) << "no mock";
  EXPECT_GE(Shots(), 2u);
}

TEST_F(CutDuell, ThreeRoundsOfMockingEndWithoutALoser) {
  GiveOffice(kSlotA);
  const int8_t favour = gm_Gunst[kSlotA][kSlotB];
  g_plan[0] = {0, 2};
  g_plan[1] = {0, 2};
  Duel(11);
  EXPECT_EQ(g_rounds, 4) << "round 0 and three rounds";
  EXPECT_EQ(Shots(), 0u);
  EXPECT_TRUE(Has(g_texts, 3455));
  EXPECT_TRUE(Has(g_texts, 3461));
  EXPECT_FALSE(Has(g_texts, 3456));
  EXPECT_TRUE(HasNote("result standing"));
  EXPECT_EQ(+amt_Aemter[kOffice].mplayerid, kDuelA) << "no office given up";
  EXPECT_EQ(+amt_Aemter[kOffice].status, AMT_BESETZT);
  EXPECT_TRUE(g_health.empty());
  EXPECT_EQ(gm_Gunst[kSlotA][kSlotB], favour + 15);
}

TEST_F(CutDuell, BothCheatersShootBeforeTheFirstRound) {
  g_plan[0] = {1, 3};
  g_plan[1] = {1, 3};
  Duel(3);
  EXPECT_EQ(g_shots_at_round1, 2u);
  EXPECT_EQ(Shots(), 2u) << "guards only afterwards";
  EXPECT_TRUE(HasIn(g_texts, 3394, 6));

  // A fall there: B, weak already, is hit by A's early shot and the duel
  // ends before any round, with B's shot never fired.
  gm_Spieler[kSlotB].gesundheit_mod = -75;
  GiveOffice(kSlotB);
  const int32_t seed = FindSeed([] { return HasNote("result fallen"); });
  ASSERT_GT(seed, 0);
  EXPECT_EQ(g_rounds, 1) << "round 0 only";
  EXPECT_EQ(Shots(), 1u);
  EXPECT_TRUE(HasNote("duel loser " + std::to_string(kDuelB)));
  EXPECT_TRUE(Has(g_texts, 3456));
  EXPECT_TRUE(Has(g_texts, 3462)) << "the loser's office";
  EXPECT_EQ(+amt_Aemter[kOffice].mplayerid, -1);
  EXPECT_EQ(+amt_Aemter[kOffice].status, 4);
  ASSERT_EQ(g_messages.size(), 2u) << "every human player";
  EXPECT_EQ(+g_messages[0].person, kLocal);
  EXPECT_EQ(+g_messages[1].person, kOther);
}

TEST_F(CutDuell, AnHonestDuelistIsTreatedAndACheaterIsNot) {
  // A cheats, then both only guard: A's early shot is the only one.
  g_plan[0] = {1, 3};
  g_plan[1] = {0, 3};
  const int32_t seed = FindSeed([] { return HasNote("duel shot A 20"); });
  ASSERT_GT(seed, 0);
  EXPECT_EQ(cut_DuellState()->damage[1], 20);
  EXPECT_EQ(HealthOf(kSlotB), (std::vector<float>{-20.0f, 100.0f}));
  EXPECT_TRUE(HealthOf(kSlotA).empty());
  EXPECT_TRUE(Has(g_texts, 3457));
  EXPECT_TRUE(Has(g_texts, 3460)) << "the cheater, unhurt";
  // Another machine plays the same duel and requests nothing.
  Duel(seed, 0, kDuelA);
  EXPECT_TRUE(HasNote("duel shot A 20"));
  EXPECT_TRUE(g_health.empty());

  // Both cheat and both hit: the cheater A is hurt, yet not treated.
  g_plan[1] = {1, 3};
  ASSERT_GT(FindSeed([] {
              const cut_Duel* d = cut_DuellState();
              return d->damage[0] > 0 && d->damage[1] > 0 && !d->fallen;
            }),
            0);
  EXPECT_TRUE(Has(g_texts, 3459));
  for (float h : HealthOf(kSlotA)) EXPECT_LT(h, 0.0f);
  for (float h : HealthOf(kSlotB)) EXPECT_LT(h, 0.0f);
}

// What the shots draw: no hit without aim; an unguarded hit wounds by 15 to
// 44 and costs that share of the maximum health.
TEST_F(CutDuell, ShotsFollowTheShootersAim) {
  g_plan[0] = {1, 4};
  g_plan[1] = {0, 2};
  gm_Spieler[kSlotA].talente[3] = 0;
  gm_Spieler[kSlotB].talente[3] = 0;
  for (int32_t seed = 1; seed <= 20; ++seed) {
    Duel(seed);
    EXPECT_EQ(cut_DuellState()->damage[0] + cut_DuellState()->damage[1], 0) << seed;
  }
  gm_Spieler[kSlotA].talente[3] = 252;
  gm_Spieler[kSlotB].talente[3] = 252;
  gm_Spieler[kSlotA].gesundheit = 200.0f;  // the share of a larger health
  g_plan[0] = {1, 4};
  g_plan[1] = {1, 4};
  int hits = 0;
  for (int32_t seed = 1; seed <= 20; ++seed) {
    Duel(seed);
    const cut_Duel* d = cut_DuellState();
    for (int s : {0, 1}) {
      if (!d->shot[s].hit) continue;
      ++hits;
      EXPECT_GE(+d->shot[s].damage, 15) << seed;
      EXPECT_LE(+d->shot[s].damage, 44) << seed;
      EXPECT_EQ(+d->shot[s].health, s == 1 ? 2 * d->shot[s].damage : d->shot[s].damage) << seed;
    }
  }
  EXPECT_GT(hits, 10) << "an aim of 0.8 hits most of the time";
}

// Whatever a machine's decisions draw, the duel's draws come out the same.
TEST_F(CutDuell, TheSameSeedPlaysTheSameDuel) {
  g_plan[0] = {1, 4};
  g_plan[1] = {0, 2};
  g_decision_draws = 0;
  Duel(77);
  const std::vector<std::string> notes = g_notes;
  const std::vector<int> texts = g_texts;
  ASSERT_GE(Shots(), 3u);
  g_decision_draws = 5;
  Duel(77);
  g_decision_draws = 0;
  EXPECT_EQ(g_notes, notes);
  EXPECT_EQ(g_texts, texts);
}

// Invisibly the lower aim loses (A on equality) and gives up his office.
TEST_F(CutDuell, TheInvisibleResult) {
  struct Case {
    const char* what;
    int aim_a, aim_b;
    int office_slot;  // -1 none
    int32_t loser;
    bool given_up;
  };
  const Case cases[] = {
      {"equal aims", 100, 100, kSlotA, kDuelA, true},
      {"B aims worse", 200, 100, kSlotB, kDuelB, true},
      {"B aims worse, A holds the office", 200, 100, kSlotA, kDuelB, false},
      {"no office", 100, 200, -1, kDuelA, false},
  };
  for (const Case& k : cases) {
    amt_InitAemter();
    Duelist(kSlotA, 2, kDuelA, k.aim_a);
    Duelist(kSlotB, 2, kDuelB, k.aim_b);
    const int32_t holder = k.office_slot >= 0 ? gm_Spieler[k.office_slot].id : -1;
    if (k.office_slot >= 0) GiveOffice(k.office_slot);
    Duel(9, CUTF_UNWATCHED);
    EXPECT_TRUE(g_texts.empty()) << k.what;
    EXPECT_TRUE(HasNote("result fallen")) << k.what;
    EXPECT_TRUE(HasNote("duel loser " + std::to_string(k.loser))) << k.what;
    EXPECT_EQ(+amt_Aemter[kOffice].mplayerid, k.given_up ? -1 : holder) << k.what;
    EXPECT_EQ(g_messages.size(), k.given_up ? 2u : 0u) << k.what;
  }
}

}  // namespace
