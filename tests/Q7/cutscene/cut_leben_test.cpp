// The life cutscenes (execution, wedding, birth, funeral, bankruptcy) over a
// small model: the start checks and the main functions run invisibly on one
// machine or another (the local player decides which), the commands loop
// back and a recorder notes the requests that reach the executors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "cut_intern.h"
#include "cut_leben.h"
#include "err.h"
#include "gm_fixture.h"
#include "main_state.h"
#include "nt.h"
#include "sv.h"

namespace {

enum : int32_t { kA = 5001, kB = 5002, kHead = 5003, kTown1 = 5004, kTown2 = 5005, kSubject = 5006 };
enum : int32_t { kKid1 = 5101, kKid2 = 5102, kKid3 = 5103, kSpouse = 5104, kGone = 7777 };
enum : int { kSlotA = 1, kSlotB = 2, kSlotHead = 3, kSlotSubject = 6 };
constexpr int kStartgeld = 1500;

// What reached the executors.
std::vector<cm_Command> g_cmds;
cm_Executor g_orig[CM_COMMAND_TYPES];
const uint8_t kWatched[] = {cmdt_CHANGE_PLAYER_IDENTITY, cmdt_MOVE_CREDITS_UNCHECKED, cmdt_CHANGE_ATTRIBUTE,
                            cmdt_SET_ATTRIBUTE, cmdt_CHANGE_BITS, cmdt_KILL_SPIELER};
int Record(cm_Command* c, cm_StatusEntry* s) {
  g_cmds.push_back(*c);
  return g_orig[c->Type] ? g_orig[c->Type](c, s) : 0;
}
std::vector<cm_Command> Of(uint8_t type) {
  std::vector<cm_Command> out;
  for (const cm_Command& c : g_cmds)
    if (c.Type == type) out.push_back(c);
  return out;
}

// The message activities asked for: their persons.
std::vector<int32_t> g_told;
// Health changes asked of the town simulation: slot and amount.
std::vector<std::pair<int, float>> g_health;
std::vector<std::string> g_notes;

std::vector<uint8_t> Record5(int type, std::initializer_list<int32_t> persons, int32_t master) {
  std::vector<uint8_t> r(CUT_BYTES, 0);
  cut_Set32(r.data(), CUT_ID, 31);
  r[CUT_TYPE] = static_cast<uint8_t>(type);
  cut_Set32(r.data(), CUT_MASTER, master);
  cut_Set32(r.data(), CUT_PLACE, -1);
  cut_Set32(r.data(), CUT_SEED, 4711);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
  int n = 0;
  for (int32_t p : persons) cut_Set32(r.data(), CUT_PERSONS + 4 * n++, p);
  r[CUT_COUNT] = static_cast<uint8_t>(n);
  return r;
}

class CutLebenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    // A quiet handler: the small model refuses money moves without coins.
    err_Open([] {}, nullptr, nullptr, 0);
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    main_GameOver = 0;
    cm_Open();
    Person(kSlotA, 6, kA, 0, 40);
    Person(kSlotB, 7, kB, 1, 38);
    Person(kSlotHead, 5, kHead, 0, 50);
    Person(4, 0, kTown1, 0, 30);
    Person(5, 0, kTown2, 1, 30);
    Person(kSlotSubject, 6, kSubject, 0, 45);
    gm_LocalPlayerSlot = kSlotA;
    cut_Init();
    g_cmds.clear();
    g_told.clear();
    g_health.clear();
    g_notes.clear();
    for (uint8_t t : kWatched) {
      g_orig[t] = cm_CommandTable[t].ex;
      cm_SetExecutor(t, Record);
    }
    gm_Svc.he_AllocHandlung = [](const uint8_t* info) -> gm_handle {
      g_told.push_back(cut_Get32(info, CM_HI_PERSON));
      return static_cast<gm_handle>(g_told.size());
    };
    gm_Svc.sim_ChangeHealth = [](int slot, float amount) {
      g_health.emplace_back(slot, amount);
      return 0.0f;
    };
    cut_Note = [](const char* line) { g_notes.emplace_back(line); };
    sv_LoopStack = sv_LoopStackT{};
  }
  void TearDown() override {
    for (uint8_t t : kWatched) cm_SetExecutor(t, g_orig[t]);
    cut_Note = nullptr;
    cut_Run = cut_RunState{};
    sv_LoopStack = sv_LoopStackT{};
    sv_Hooks.game_loop = nullptr;
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    err_Close();
    main_GameMode = 0;
    main_GameOver = 0;
  }
  static Spieler* Person(int slot, int kind, int32_t id, int sex, int age) {
    Spieler* p = gm_fixture::Person(slot, kind, id);
    p->geschlecht = static_cast<uint8_t>(sex);
    p->alter = static_cast<uint16_t>(age);
    p->vitalitaet = 100;
    p->gesundheit_max = 80.0f;
    p->v524 = -1;
    return p;
  }
  static void Passes() {
    for (int i = 0; i < 6; ++i) cm_CommandPass();
  }
  // The start check as the master's scan calls it; its requests executed.
  static int Start(std::vector<uint8_t>& rec) {
    const int r = cut_TypeTable[rec[CUT_TYPE]].start(rec.data());
    Passes();
    return r;
  }
  // The main function run invisibly as the frame runs it on the machine of
  // the local slot; the seed it leaves.
  static int32_t Play(std::vector<uint8_t>& rec, int local_slot) {
    // Each machine sees its own player as kind 6 and the other humans as 7.
    uint8_t kinds[GM_MAX_SPIELER];
    for (int i = 0; i < GM_MAX_SPIELER; ++i) {
      Spieler& h = gm_Spieler[i];
      kinds[i] = h.playermode;
      if (h.slot != GM_FREE_SLOT && (h.playermode == 6 || h.playermode == 7))
        h.playermode = i == local_slot ? 6 : 7;
    }
    gm_LocalPlayerSlot = local_slot;
    cut_Run = cut_RunState{};
    cut_Run.invisible = 1;
    cut_Run.rec = rec.data();
    cut_randseed(cut_Get32(rec.data(), CUT_SEED));
    cut_TypeTable[rec[CUT_TYPE]].main(rec.data());
    const int32_t seed = cut_getrandseed();
    cut_Run = cut_RunState{};
    for (int i = 0; i < GM_MAX_SPIELER; ++i)
      if (gm_Spieler[i].playermode == 6 || gm_Spieler[i].playermode == 7) gm_Spieler[i].playermode = kinds[i];
    Passes();
    gm_LocalPlayerSlot = kSlotA;
    return seed;
  }
  // The game's loops: the session, the town view and a panel above them.
  static void Loops() {
    static int session, town, panel;
    sv_Hooks.game_loop = &session;
    sv_LoopStack.slot[1] = &session;
    sv_LoopStack.slot[2] = &town;
    sv_LoopStack.slot[3] = &panel;
    sv_LoopStack.depth = 3;
    sv_LoopStack.exit_count = 0;
  }
  static void Child(Spieler* parent, int slot, int32_t id, int age, int kind = 0) {
    Person(slot, kind, id, 0, age);
    for (int i = 3; i < 8; ++i)
      if (parent->verwandte[i] == -1) {
        parent->verwandte[i] = id;
        break;
      }
  }
};

// ---- execution -------------------------------------------------------------------------

// The announcements: the condemned (unless it is not to be told) and every
// human after it, each on its own machine.
TEST_F(CutLebenTest, AnExecutionTellsTheCondemnedAndEveryHumanListed) {
  struct Case {
    const char* what;
    int32_t condemned;
    uint8_t silent;
    std::vector<int32_t> told;
  } cases[] = {
      {"a human condemned", kB, 0, {kB, kA, kSubject}},
      {"not announced", kB, 1, {kA, kSubject}},
      {"a computer head condemned", kHead, 0, {kA, kB, kSubject}},
  };
  for (const Case& k : cases) {
    g_told.clear();
    std::vector<int32_t> others;
    for (int32_t id : {kA, kB, kHead, kSubject})
      if (id != k.condemned) others.push_back(id);
    std::vector<uint8_t> rec = Record5(5, {k.condemned, kTown1, kTown2}, kA);
    for (int32_t id : others) cut_Set32(rec.data(), CUT_PERSONS + 4 * rec[CUT_COUNT]++, id);
    rec[CUT_PARAMS + 1] = k.silent;
    EXPECT_EQ(Start(rec), 1) << k.what;
    EXPECT_EQ(g_told, k.told) << k.what;
  }
  std::vector<uint8_t> gone = Record5(5, {kGone, kTown1, kTown2, kA}, kA);
  g_told.clear();
  EXPECT_EQ(Start(gone), 0);
  EXPECT_TRUE(g_told.empty());
}

// Every machine that shows it draws alike; only the master asks for the
// death, with the maximum health and five more.
TEST_F(CutLebenTest, TheCondemnedDiesOnceFromTheMastersMachine) {
  std::vector<uint8_t> rec = Record5(5, {kB, kTown1, kTown2, kA, kHead}, kA);
  std::vector<uint8_t> missing = Record5(5, {kB, kTown1, kGone, -1, kA}, kA);
  int32_t seeds[4];
  seeds[0] = Play(rec, kSlotA);
  ASSERT_EQ(g_health.size(), 1u);
  EXPECT_EQ(+g_health[0].first, kSlotB);
  EXPECT_FLOAT_EQ(+g_health[0].second, -85.0f);
  seeds[1] = Play(rec, kSlotB);
  seeds[2] = Play(rec, kSlotSubject);
  EXPECT_EQ(g_health.size(), 1u) << "asked on a machine that does not lead";
  // Figures for missing persons come from the local generator.
  seeds[3] = Play(missing, kSlotB);
  for (int32_t s : seeds) EXPECT_EQ(s, seeds[0]);
  for (uint8_t method : {0, 3, 4, 5, 255}) {
    rec[CUT_PARAMS] = method;
    Play(rec, kSlotA);
  }
  EXPECT_EQ(g_health.size(), 6u);
}

// ---- wedding ---------------------------------------------------------------------------

TEST_F(CutLebenTest, AWeddingStartsOnlyForAHumanFirstPartner) {
  struct Case {
    const char* what;
    int first_kind;
    int second_sex;
    bool second_exists;
    int result;
    std::vector<int32_t> told;
  } cases[] = {
      {"a human first partner", 6, 1, true, 1, {kSubject, kA, kB}},
      {"a remote human", 7, 1, true, 1, {kSubject, kA, kB}},
      {"a computer-run head", 5, 1, true, 0, {kA, kB}},
      {"a plain citizen", 0, 1, true, 0, {}},
      {"the same sex", 6, 0, true, 0, {}},
      {"the other gone", 6, 1, false, 0, {}},
  };
  for (const Case& k : cases) {
    g_told.clear();
    Spieler* first = Person(kSlotSubject, k.first_kind, kSubject, 0, 30);
    Spieler* second = Person(4, 0, kTown1, k.second_sex, 28);
    first->flags2 = 0x40000 | 0x10;
    second->flags2 = 0x40000;
    std::vector<uint8_t> rec = Record5(6, {kSubject, k.second_exists ? int32_t{kTown1} : int32_t{kGone}}, kSubject);
    EXPECT_EQ(Start(rec), +k.result) << k.what;
    EXPECT_EQ(g_told, k.told) << k.what;
    const uint32_t promised = k.result ? 0x40000u : 0u;
    EXPECT_EQ(static_cast<uint32_t>(first->flags2), promised | 0x10u) << k.what;
    EXPECT_EQ(static_cast<uint32_t>(second->flags2), k.second_exists ? promised : 0x40000u) << k.what;
  }
}

// The wedding counts the local partner's mission event and lets go of the
// promise; the bits are cleared from the master's machine.
TEST_F(CutLebenTest, TheWeddingClearsThePromiseAndCountsTheMission) {
  gm_Spieler[kSlotA].flags2 = 0x40000;
  gm_Spieler[kSlotB].flags2 = 0x40000;
  std::vector<uint8_t> rec = Record5(6, {kB, kA}, kA);  // the bride first
  Play(rec, kSlotB);
  EXPECT_TRUE(Of(cmdt_CHANGE_BITS).empty());
  EXPECT_EQ(g_notes, std::vector<std::string>{"mis_CountMissionEvent 5002 40"});
  g_notes.clear();
  Play(rec, kSlotA);
  EXPECT_EQ(Of(cmdt_CHANGE_BITS).size(), 2u);
  EXPECT_EQ(+gm_Spieler[kSlotA].flags2, 0);
  EXPECT_EQ(+gm_Spieler[kSlotB].flags2, 0);
  EXPECT_EQ(g_notes, std::vector<std::string>{"mis_CountMissionEvent 5001 40"});
}

// ---- birth -----------------------------------------------------------------------------

TEST_F(CutLebenTest, NoBirthAfterTheSpousesDeath) {
  struct Case {
    const char* what;
    int parent_kind;
    int32_t spouse;     // -1 none
    int spouse_kind;
    int result;
    bool killed;
    std::vector<int32_t> told;
  } cases[] = {
      {"a human parent", 6, kSpouse, 0, 1, false, {kA}},
      {"a computer-run parent", 5, kSpouse, 0, 1, false, {}},
      {"the spouse dead", 6, kSpouse, 15, 0, true, {}},
      {"no spouse", 6, -1, 0, 0, true, {}},
      {"the spouse gone", 6, kGone, 0, 0, true, {}},
  };
  for (const Case& k : cases) {
    g_told.clear();
    g_cmds.clear();
    Spieler* parent = Person(kSlotA, k.parent_kind, kA, 1, 30);
    Person(10, 18, kKid1, 0, 0);
    Person(11, k.spouse_kind, kSpouse, 0, 32);
    parent->verwandte[0] = k.spouse;
    std::vector<uint8_t> rec = Record5(7, {kA, kKid1}, kA);
    EXPECT_EQ(Start(rec), +k.result) << k.what;
    EXPECT_EQ(g_told, k.told) << k.what;
    const std::vector<cm_Command> kills = Of(cmdt_KILL_SPIELER);
    ASSERT_EQ(kills.size(), k.killed ? 1u : 0u) << k.what;
    if (k.killed) {
      EXPECT_EQ(cm_Get32(&kills[0], 16), kKid1) << k.what;
      EXPECT_EQ(cm_Get32(&kills[0], 20), 1) << k.what;
    }
  }
  std::vector<uint8_t> no_child = Record5(7, {kA, kGone}, kA);
  EXPECT_EQ(Start(no_child), 0);
}

// The newborn's kind rises by 8 once: a delta, asked by the master alone;
// unseen, nobody names it.
TEST_F(CutLebenTest, TheNewbornsKindRisesOnce) {
  Spieler* parent = Person(kSlotA, 6, kA, 1, 30);
  parent->verwandte[0] = kB;
  Person(10, 18, kKid1, 1, 0);
  std::snprintf(gm_Spieler[10].vorname, 16, "Anna");
  std::vector<uint8_t> rec = Record5(7, {kA, kKid1}, kA);
  const int32_t on_b = Play(rec, kSlotB);
  EXPECT_EQ(+gm_Spieler[10].playermode, 18);
  const int32_t on_a = Play(rec, kSlotA);
  EXPECT_EQ(+gm_Spieler[10].playermode, 26);
  EXPECT_EQ(on_a, on_b) << "the machines drew differently";
  EXPECT_TRUE(Of(cmdt_SET_ATTRIBUTE).empty()) << "a name was asked for unseen";
  EXPECT_STREQ(gm_Spieler[10].vorname, "Anna");
}

// ---- funeral and bankruptcy --------------------------------------------------------------

int Confiscations(int32_t id) {
  int n = 0;
  for (const cm_Command& c : Of(cmdt_MOVE_CREDITS_UNCHECKED))
    if (cm_Get32(&c, 16) == id && cm_Get32(&c, 29) == kStartgeld) ++n;
  return n;
}

// Alone the game ends (every loop above the session's ends); in a network
// game the property is confiscated, from the master's machine only.
TEST_F(CutLebenTest, WithoutAnHeirAloneTheGameEndsElseThePropertyGoes) {
  struct Case {
    const char* what;
    int type;
    uint32_t mode;
    int local_slot;
    int child_age;   // 0 none
    bool over;
    int confiscated;
  } cases[] = {
      {"funeral alone, no child", 8, GMODE_ALONE, kSlotSubject, 0, true, 0},
      {"funeral alone, a child of 11", 8, GMODE_ALONE, kSlotSubject, 11, true, 0},
      {"funeral alone, an heir", 8, GMODE_ALONE, kSlotSubject, 12, false, 0},
      {"funeral networked, master", 8, GMODE_NETWORK, kSlotSubject, 0, false, 1},
      {"funeral networked, elsewhere", 8, GMODE_NETWORK, kSlotB, 0, false, 0},
      {"funeral networked, an heir", 8, GMODE_NETWORK, kSlotSubject, 12, false, 0},
      {"bankruptcy alone", 9, GMODE_ALONE, kSlotSubject, 0, true, 0},
      {"bankruptcy alone with a child", 9, GMODE_ALONE, kSlotSubject, 20, true, 0},
      {"bankruptcy networked, master", 9, GMODE_NETWORK, kSlotSubject, 0, false, 1},
      {"bankruptcy networked, elsewhere", 9, GMODE_NETWORK, kSlotA, 0, false, 0},
  };
  for (const Case& k : cases) {
    g_cmds.clear();
    main_GameOver = 0;
    main_GameMode = k.mode;
    Loops();
    Spieler* p = Person(kSlotSubject, 6, kSubject, 0, 45);
    if (k.type == 8) p->vitalitaet = 0;
    Person(12, 0, kKid1, 0, 1);
    if (k.child_age) Child(p, 12, kKid1, k.child_age);
    std::vector<uint8_t> rec = Record5(k.type, {kSubject}, kSubject);
    Play(rec, k.local_slot);
    EXPECT_EQ(main_GameOver, k.over ? 1 : 0) << k.what;
    EXPECT_EQ(+sv_LoopStack.exit_count, k.over ? 2 : 0) << k.what;
    EXPECT_EQ(Confiscations(kSubject), +k.confiscated) << k.what;
    if (k.over) {
      EXPECT_EQ(+gm_Spieler[kSlotSubject].vitalitaet, 0) << k.what << ": still active";
    }
  }
}

TEST_F(CutLebenTest, AFuneralOnlyForTheDead) {
  Spieler* p = Person(kSlotSubject, 6, kSubject, 0, 45);
  std::vector<uint8_t> rec = Record5(8, {kSubject}, kSubject);
  EXPECT_EQ(Start(rec), 0);
  p->vitalitaet = 0;
  EXPECT_EQ(Start(rec), 1);
  std::vector<uint8_t> gone = Record5(8, {kGone}, kSubject);
  EXPECT_EQ(Start(gone), 0);
}

// Until the family tree panel is in the program: the oldest living child
// above 11 plays on as the player, asked from the master's machine.
TEST_F(CutLebenTest, TheHeirIsTheOldestLivingChildAboveEleven) {
  Spieler* p = Person(kSlotSubject, 6, kSubject, 0, 60);
  p->vitalitaet = 0;
  Child(p, 12, kKid1, 15);
  Child(p, 13, kKid2, 30, 15);  // dead
  Child(p, 14, kKid3, 22);
  Child(p, 15, kSpouse, 9);
  ASSERT_NE(+gm_Svc.ob_HandleStammbaum, nullptr);
  std::vector<uint8_t> rec = Record5(8, {kSubject}, kSubject);
  for (int local : {kSlotA, kSlotSubject}) {
    gm_LocalPlayerSlot = local;
    cut_Run.rec = rec.data();
    gm_Svc.ob_HandleStammbaum(p);
    cut_Run = cut_RunState{};
    gm_LocalPlayerSlot = kSlotA;
    for (int i = 0; i < 6; ++i) cm_CommandPass();
  }
  const std::vector<cm_Command> asked = Of(cmdt_CHANGE_PLAYER_IDENTITY);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(cm_Get32(&asked[0], 16), kSubject);
  EXPECT_EQ(cm_Get32(&asked[0], 20), kKid3);
  // The player keeps its slot and id and is now the heir.
  EXPECT_EQ(+gm_Spieler[kSlotSubject].id, kSubject);
  EXPECT_EQ(+gm_Spieler[kSlotSubject].alter, 22);
  EXPECT_EQ(+gm_Spieler[kSlotSubject].playermode, 6);
  EXPECT_EQ(g_notes, std::vector<std::string>{"ob_HandleStammbaum 5006 5103"});
}

}  // namespace
