// The computer side over hand-placed fighters on a hand-made walk grid: the
// table row by kind, strength and markers, the role draw, the suitability,
// the orders that roles give (or do not give), targets, cell scores and the
// ring searches, and the nearest flag and marker.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ch_walk_fixture.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "cut_rnd.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "pl_sys.h"
#include "sim.h"
#include "sv_pick.h"

namespace {

enum : int32_t { kOffLeader = 7001, kDefLeader = 7002, kFirstFighter = 7100 };
enum : int { kGrid = 40 };

std::vector<std::string> g_notes;

class CombatKi : public ChWorld {
 protected:
  void SetUp() override {
    ChWorld::SetUp();
    if (HasFatalFailure()) return;
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    cmb_FillAktionstabelle();
    for (cmb_KaempferRec& k : cmb_Kaempfer) {
      k = cmb_KaempferRec{};
      k.p.slot = GM_FREE_SLOT;
    }
    for (cmb_KaempferRec*& l : cmb_Liste) l = nullptr;
    off_ = gm_fixture::Person(1, 2, kOffLeader);
    def_ = gm_fixture::Person(2, 2, kDefLeader);
    std::memset(rec_, 0, sizeof rec_);
    cmb_RecSet(rec_, CMB_REC_ID, 1);
    cmb_RecSet(rec_, CMB_REC_MASTER, kOffLeader);
    rec_[8] = CMB_TYPE;
    rec_[CMB_REC_COUNT] = 2;
    cmb_RecSet(rec_, CMB_REC_OFFENSE_LEADER, kOffLeader);
    cmb_RecSet(rec_, CMB_REC_DEFENSE_LEADER, kDefLeader);
    for (int i = 2; i < 16; ++i) cmb_RecSet(rec_, 52 + 4 * i, -1);
    for (int i = 0; i < CMB_SIDE; ++i) {
      cmb_RecSetFighter(rec_, 1, i, -1);
      cmb_RecSetFighter(rec_, 0, i, -1);
    }
    rec_[CMB_REC_FLAGS] = CMBF_RAID;
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec_;
    cmb_Z.offense = off_;
    cmb_Z.defense = def_;
    cmb_Z.cell_size = ch_fixture::kCell;
    grid_ = MakeGrid(0, kGrid);
    ASSERT_NE(grid_, nullptr);
    cmb_Z.grid = grid_;
    g_notes.clear();
    cmb_Note = [](const char* line) { g_notes.push_back(line); };
  }
  void TearDown() override {
    cmb_Note = nullptr;
    cut_Run = cut_RunState{};
    Reset();
    cmb_Z = cmb_Zustand{};
    gm_Close();
    gm_Svc = gm_Services{};
    // The engine keeps the universe's grid pointer across its close.
    if (d3_Universes[0].walkgrid == grid_) {
      d3sm_Destroy(grid_);
      d3_Universes[0].walkgrid = nullptr;
      d3_Universes[0].walkgrid_size = 0;
    }
    ChWorld::TearDown();
  }

  // No fighters, no listed ids, no markers.
  void Reset() {
    for (cmb_KaempferRec& k : cmb_Kaempfer) {
      if (k.ch) ch_Delete(k.ch);
      k = cmb_KaempferRec{};
      k.p.slot = GM_FREE_SLOT;
    }
    for (cmb_KaempferRec*& l : cmb_Liste) l = nullptr;
    for (int i = 0; i < CMB_SIDE; ++i) {
      cmb_RecSetFighter(rec_, 1, i, -1);
      cmb_RecSetFighter(rec_, 0, i, -1);
    }
    for (cmb_Mark& m : cmb_Z.marks) m = cmb_Mark{};
    cmb_Z.mark_count = 0;
  }

  // A fighter of a side with fighting skill `talent` and health ratio
  // `ratio`, listed in the record and the fighter list; a character at the
  // cell when x >= 0.
  cmb_KaempferRec* Fighter(int offense, int talent = 252, float ratio = 1.0f, int x = -1, int y = -1) {
    int slot = 0;
    while (cmb_Kaempfer[slot].p.slot != GM_FREE_SLOT) ++slot;
    cmb_KaempferRec& f = cmb_Kaempfer[slot];
    f.p = *gm_fixture::Person(10 + slot, 2, kFirstFighter + slot);
    f.p.vitalitaet = CMB_LEBT;
    f.p.alter = 30;
    f.p.gesundheit = 100.0f;
    f.p.gesundheit_mod = static_cast<int32_t>(std::lround((ratio - 1.0f) * 100.0f));
    f.p.talente[3] = static_cast<uint8_t>(talent);
    f.p.inventar = 0;
    f.leader = offense ? off_ : def_;
    if (x >= 0) {
      f.ch = Figure(x, y);
      EXPECT_NE(f.ch, nullptr);
      if (f.ch) f.p.character = ch_Handle(f.ch);
    }
    int i = 0;
    while (cmb_RecFighter(rec_, offense, i) >= 0) ++i;
    cmb_RecSetFighter(rec_, offense, i, f.p.id);
    int l = 0;
    while (cmb_Liste[l]) ++l;
    cmb_Liste[l] = &f;
    return &f;
  }

  // A mesh object of the current universe at a cell's corner.
  static tp_d3object* Object(const char* name, int x, int y, int type = D3_MESH) {
    tp_d3object* o = SpawnObject(type, name);
    if (!o) return nullptr;
    d3_LinkObjectToUniverse(o);
    const tp_vec p{x * ch_fixture::kCell, 0.0f, y * ch_fixture::kCell};
    d3_SetObjectPos(o, &p);
    return o;
  }
  // A conquest marker with its holder.
  tp_d3object* Marker(int i, int x, int y, cmb_KaempferRec* holder) {
    char name[32];
    std::snprintf(name, sizeof name, "sp_CONQUER_%i", i);
    tp_d3object* o = Object(name, x, y);
    cmb_Mark& m = cmb_Z.marks[cmb_Z.mark_count++];
    m.obj = o;
    m.marker = 1;
    m.holder = holder;
    return o;
  }
  int Class(const Spieler* leader) {
    const float* row = cmb_Situation(leader);
    if (!row) return -1;
    const int s = static_cast<int>((row - &cmb_Aktionstabelle[0][0][0]) / (CMB_KLASSEN * CMB_AKTIONEN));
    return static_cast<int>((row - cmb_Aktionstabelle[s][0]) / CMB_AKTIONEN);
  }
  int Situation(const Spieler* leader) {
    const float* row = cmb_Situation(leader);
    return row ? static_cast<int>((row - &cmb_Aktionstabelle[0][0][0]) / (CMB_KLASSEN * CMB_AKTIONEN)) : -1;
  }
  // Runs the combat as a cutscene so that each leader has a participant record.
  void RunAsCutscene() {
    cut_Run.rec = rec_;
    cut_Run.invisible = 1;
    cut_ResetCutInfo(rec_);
  }
  int Orders() const {
    int n = 0;
    for (const std::string& s : g_notes) n += s.rfind("order ", 0) == 0;
    return n;
  }

  Spieler* off_ = nullptr;
  Spieler* def_ = nullptr;
  uint8_t rec_[CMB_REC_ESCORT + 4] = {};
  tp_supermap* grid_ = nullptr;
};

// ---- the table row -------------------------------------------------------------------------

TEST_F(CombatKi, RowOfSituationTwoClassZeroIsCumulative) {
  Fighter(1, 252);
  Fighter(0, 252);
  Fighter(0, 252);
  Fighter(0, 252);
  const float* row = cmb_Situation(off_);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Situation(off_), 2);
  EXPECT_EQ(Class(off_), 0);
  const float want[6] = {0.05f, 0.0f, 0.1f, 0.0f, 0.3f, 1.0f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(row[i], want[i]) << i;
}

TEST_F(CombatKi, SituationByFlagsInOrderAndSide) {
  struct Case {
    uint8_t flags;
    int off_situation, def_situation;
  } cases[] = {
      {CMBF_AMBUSH, 0, 1},
      {CMBF_AMBUSH | CMBF_IN_TOWN, 0, 1},
      {CMBF_RAID, 2, 3},
      {CMBF_PATROL, 4, 5},
      {CMBF_AMBUSH | CMBF_RAID | CMBF_PATROL, 0, 1},
      {CMBF_RAID | CMBF_PATROL, 2, 3},
      {0, -1, -1},
      {CMBF_IN_TOWN, -1, -1},
  };
  Fighter(1);
  Fighter(0);
  for (const Case& c : cases) {
    rec_[CMB_REC_FLAGS] = c.flags;
    EXPECT_EQ(Situation(off_), c.off_situation) << +c.flags;
    EXPECT_EQ(Situation(def_), c.def_situation) << +c.flags;
  }
  // A participant that leads neither side selects no row.
  Spieler* other = gm_fixture::Person(3, 2, 7003);
  EXPECT_EQ(cmb_Situation(other), nullptr);
}

// Strength classes over the standing fighters' attack values: equal fighters
// make the ratio a ratio of counts; down (0) and dying (4) ones do not count.
TEST_F(CombatKi, StrengthClassesByRatio) {
  struct Case {
    int off, def;         // standing fighters
    int off_out, def_out; // fighters down or at state 4 in addition
    int off_class, def_class;
  } cases[] = {
      {9, 5, 0, 0, 4, 1},    // 1.8 / 0.56
      {13, 10, 0, 0, 3, 2},  // 1.3 / 0.77
      {5, 6, 0, 0, 2, 2},    // 0.83 / 1.2
      {3, 5, 0, 0, 1, 3},    // 0.6 / 1.67
      {1, 4, 0, 0, 0, 4},    // 0.25 / 4
      {4, 4, 0, 0, 2, 2},
      {3, 0, 0, 0, 4, 0},    // enemy sum 0: infinity
      {3, 0, 0, 5, 4, 0},    // ... also when all enemies are down or dying
      {0, 0, 0, 0, 0, 0},    // both 0: no class above 0
      {0, 0, 4, 4, 0, 0},
      {3, 5, 6, 0, 1, 3},
  };
  for (const Case& c : cases) {
    Reset();
    for (int i = 0; i < c.off; ++i) Fighter(1);
    for (int i = 0; i < c.def; ++i) Fighter(0);
    for (int i = 0; i < c.off_out; ++i) Fighter(1)->p.vitalitaet = i % 2 ? CMB_DOWN : CMB_GIFT;
    for (int i = 0; i < c.def_out; ++i) Fighter(0)->p.vitalitaet = i % 2 ? CMB_DOWN : CMB_GIFT;
    EXPECT_EQ(Class(off_), c.off_class) << c.off << " vs " << c.def;
    EXPECT_EQ(Class(def_), c.def_class) << c.off << " vs " << c.def;
  }
}

// Poisoned fighters at states 3 and 2 still count.
TEST_F(CombatKi, PoisonedFightersAboveFourCount) {
  Fighter(1)->p.vitalitaet = 3;
  Fighter(1)->p.vitalitaet = 2;
  Fighter(0);
  EXPECT_EQ(Class(off_), 4);
}

TEST_F(CombatKi, DefenseMarkersHeldByTheOffenseSetTheClass) {
  struct Case {
    int held_by_offense, held_by_defense, free;
    int want;
  } cases[] = {
      {0, 2, 1, 4}, {1, 0, 0, 1}, {1, 3, 2, 1}, {2, 0, 0, 0}, {3, 1, 0, 0}, {4, 0, 0, 4},
  };
  for (const Case& c : cases) {
    Reset();
    cmb_KaempferRec* o = Fighter(1, 63);
    cmb_KaempferRec* d = Fighter(0, 252);
    int i = 0;
    for (int k = 0; k < c.held_by_offense; ++k, ++i) Marker(i, i, 0, o);
    for (int k = 0; k < c.held_by_defense; ++k, ++i) Marker(i, i, 0, d);
    for (int k = 0; k < c.free; ++k, ++i) Marker(i, i, 0, nullptr);
    // An escape flag held by nobody is no marker.
    cmb_Mark& flag = cmb_Z.marks[cmb_Z.mark_count++];
    flag.obj = Object("sp_ESCAPE", 5, 5);
    flag.holder = o;
    EXPECT_EQ(Class(def_), c.want) << c.held_by_offense;
    EXPECT_EQ(Class(off_), 0) << "the offense's class is its own";
  }
}

// ---- the draw ------------------------------------------------------------------------------

// No row of any situation gives hold, and the pass draws nothing from the
// shared generator (it runs on the master alone).
TEST_F(CombatKi, DrawNeverGivesHoldAndLeavesTheSharedGenerator) {
  pl_srand(11);
  cut_randseed(5);
  const int32_t seed = cut_getrandseed();
  for (int i = 0; i < 16; ++i) Fighter(1, 40 + 13 * i, 0.2f + 0.05f * i);
  for (int i = 0; i < 16; ++i) Fighter(0, 250 - 11 * i, 1.0f - 0.04f * i);
  const uint8_t kinds[3] = {CMBF_AMBUSH, CMBF_RAID, CMBF_PATROL};
  int draws = 0, holds = 0;
  int seen[6] = {};
  while (draws < 100000) {
    for (uint8_t k : kinds) {
      rec_[CMB_REC_FLAGS] = k;
      // Vary the strength so that every class comes up.
      for (int i = 0; i < 16; ++i) cmb_Kaempfer[i].p.vitalitaet = (i < (draws / 97) % 17) ? CMB_DOWN : CMB_LEBT;
      for (Spieler* l : {off_, def_}) {
        cmb_SeiteEntscheiden(l);
        draws += 16;
        for (int i = 0; i < 32; ++i) {
          const uint8_t r = cmb_Kaempfer[i].role;
          ASSERT_LT(r, 6);
          ++seen[r];
          holds += r == CMB_ROLE_HOLD;
        }
      }
    }
  }
  EXPECT_EQ(holds, 0);
  for (int r : {0, 1, 2, 4, 5}) EXPECT_GT(seen[r], 0) << "role " << r;
  EXPECT_EQ(cut_getrandseed(), seed);
}

TEST_F(CombatKi, PatrolOfClassTwoOrMoreAlwaysAttacks) {
  rec_[CMB_REC_FLAGS] = CMBF_PATROL;
  for (int i = 0; i < 8; ++i) Fighter(1);
  for (int i = 0; i < 6; ++i) Fighter(0);
  pl_srand(3);
  for (int pass = 0; pass < 2000; ++pass) {
    // 8:6 gives 1.33 (class 3) and 0.75 (class 2).
    ASSERT_GE(Class(off_), 2);
    ASSERT_GE(Class(def_), 2);
    cmb_SeiteEntscheiden(pass % 2 ? off_ : def_);
    for (int i = 0; i < 14; ++i) ASSERT_EQ(cmb_Kaempfer[i].role, CMB_ROLE_ATTACK) << pass;
  }
}

// The defenders of an ambush flee or retreat only in class 0 (below half
// the offense's strength); from class 1 on every draw attacks or takes goods.
TEST_F(CombatKi, AmbushDefenseFleesOnlyWhenFarWeaker) {
  rec_[CMB_REC_FLAGS] = CMBF_AMBUSH;
  struct Case {
    int off, def, def_class;
    bool flees;
  } cases[] = {
      {5, 2, 0, true},   // 0.4
      {3, 2, 1, false},  // 0.67
      {2, 2, 2, false},
      {2, 3, 3, false},
  };
  pl_srand(5);
  for (const Case& c : cases) {
    Reset();
    for (int i = 0; i < c.off; ++i) Fighter(1);
    for (int i = 0; i < c.def; ++i) Fighter(0);
    ASSERT_EQ(Situation(def_), 1);
    ASSERT_EQ(Class(def_), c.def_class) << c.off << " vs " << c.def;
    int away = 0;
    for (int pass = 0; pass < 500; ++pass) {
      cmb_SeiteEntscheiden(def_);
      for (int i = 0; i < CMB_SIDE; ++i)
        if (cmb_KaempferRec* f = cmb_GetKaempfer(cmb_RecFighter(rec_, 0, i)))
          away += f->role == CMB_ROLE_FLEE || f->role == CMB_ROLE_RETREAT;
    }
    if (c.flees)
      EXPECT_GT(away, 0) << c.off << " vs " << c.def;
    else
      EXPECT_EQ(away, 0) << c.off << " vs " << c.def;
  }
}

// A weak raid offense flees most of the time: the draw follows the row.
TEST_F(CombatKi, DrawFollowsTheRow) {
  Fighter(1, 30);
  for (int i = 0; i < 4; ++i) Fighter(0);
  ASSERT_EQ(Class(off_), 0);
  pl_srand(9);
  int n[6] = {};
  for (int pass = 0; pass < 20000; ++pass) {
    cmb_Kaempfer[0].role = CMB_ROLE_ATTACK;
    cmb_SeiteEntscheiden(off_);
    ++n[cmb_Kaempfer[0].role];
  }
  // 5 % attack, 5 % conquer, 20 % retreat, 70 % flee.
  EXPECT_NEAR(n[0] / 20000.0, 0.05, 0.01);
  EXPECT_NEAR(n[2] / 20000.0, 0.05, 0.01);
  EXPECT_NEAR(n[4] / 20000.0, 0.20, 0.015);
  EXPECT_NEAR(n[5] / 20000.0, 0.70, 0.015);
  EXPECT_EQ(n[1] + n[3], 0);
}

// A fighter with another role than attack keeps it one time in four.
TEST_F(CombatKi, OtherRolesAreReplacedThreeTimesInFour) {
  rec_[CMB_REC_FLAGS] = CMBF_PATROL;
  Fighter(1);
  Fighter(0);
  pl_srand(21);
  int kept = 0;
  for (int pass = 0; pass < 20000; ++pass) {
    cmb_Kaempfer[0].role = CMB_ROLE_RETREAT;
    cmb_SeiteEntscheiden(off_);
    kept += cmb_Kaempfer[0].role == CMB_ROLE_RETREAT;
    ASSERT_TRUE(cmb_Kaempfer[0].role == CMB_ROLE_RETREAT || cmb_Kaempfer[0].role == CMB_ROLE_ATTACK);
  }
  EXPECT_NEAR(kept / 20000.0, 0.25, 0.015);
}

// ---- suitability ---------------------------------------------------------------------------

TEST_F(CombatKi, Suitability) {
  cmb_KaempferRec* f = Fighter(1, 126, 0.5f);
  const float a = cmb_GetAngriffswert(&f->p), h = sim_GetHealthRatio(&f->p);
  ASSERT_GT(a, 0.0f);
  ASSERT_FLOAT_EQ(h, 0.5f);
  struct Case {
    int role, action;
    float want;
  } cases[] = {
      {0, 0, a},          {1, 0, a * 0.5f},   {5, 0, a * 0.5f},  {1, 1, 1.0f / a},  {0, 1, 0.4f / a},
      {2, 1, 0.5f / a},   {4, 1, 0.5f / a},   {2, 2, 1.0f},      {0, 2, 0.5f},      {3, 2, 0.5f},
      {0, 3, 1.0f},       {4, 3, 1.0f},       {2, 4, 0.2f},      {2, 5, 0.2f},      {0, 4, 1.0f / h},
      {5, 5, 1.0f / h},   {0, 6, 0.0f},       {2, 9, 0.0f},
  };
  for (const Case& c : cases) {
    f->role = static_cast<uint8_t>(c.role);
    EXPECT_FLOAT_EQ(cmb_Eignung(f, c.action), c.want) << "role " << c.role << " action " << c.action;
  }
}

// The fittest remaining candidate takes each drawn action; ties go to the
// earlier one in list order.
TEST_F(CombatKi, StrongestAttacksFirst) {
  rec_[CMB_REC_FLAGS] = CMBF_PATROL;
  cmb_KaempferRec* weak = Fighter(1, 100);
  cmb_KaempferRec* strong = Fighter(1, 200);
  Fighter(0, 10);
  // One listed id without a fighter record: a repetition, no candidate.
  cmb_RecSetFighter(rec_, 1, 2, 7999);
  weak->role = strong->role = CMB_ROLE_FLEE;
  // With every role kept unless replaced, the strong one is asked first:
  // over many passes it is replaced more often than the weak one.
  pl_srand(4);
  int strong_attacks = 0, weak_attacks = 0;
  for (int pass = 0; pass < 4000; ++pass) {
    weak->role = strong->role = CMB_ROLE_FLEE;
    cmb_SeiteEntscheiden(off_);
    strong_attacks += strong->role == CMB_ROLE_ATTACK;
    weak_attacks += weak->role == CMB_ROLE_ATTACK;
  }
  // Three repetitions: the strong one is replaced with 1 - 0.25^3, the weak
  // one only after it, so less often.
  EXPECT_NEAR(strong_attacks / 4000.0, 1 - 0.25 * 0.25 * 0.25, 0.02);
  EXPECT_LT(weak_attacks, strong_attacks);
}

// ---- orders from roles ---------------------------------------------------------------------

TEST_F(CombatKi, FleeingWithoutAFlagGivesNoOrder) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 5, 5);
  Fighter(0, 252, 1.0f, 9, 9);
  RunAsCutscene();
  uint8_t* info = cmb_InfoOf(kOffLeader);
  ASSERT_NE(info, nullptr);
  f->role = CMB_ROLE_FLEE;
  EXPECT_EQ(cmb_FindFluchtflagge(f), nullptr);
  uint8_t before[CUTINFO_BYTES];
  std::memcpy(before, info, sizeof before);
  cmb_RolleAusfuehren(info, f);
  EXPECT_EQ(Orders(), 0);
  EXPECT_EQ(std::memcmp(before, info, sizeof before), 0);
  // With a flag the same fighter is sent to it.
  Object("sp_ESCAPE", 20, 20);
  ASSERT_NE(cmb_FindFluchtflagge(f), nullptr);
  cmb_RolleAusfuehren(info, f);
  EXPECT_EQ(Orders(), 1);
}

TEST_F(CombatKi, ConqueringItsOwnMarkerGivesNoOrder) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 5, 5);
  cmb_KaempferRec* enemy = Fighter(0, 252, 1.0f, 30, 30);
  RunAsCutscene();
  uint8_t* info = cmb_InfoOf(kOffLeader);
  ASSERT_NE(info, nullptr);
  f->role = CMB_ROLE_CONQUER;
  // Held by itself at 1 cell (x 25) beats one held by the enemy at 3 (x 10).
  Marker(0, 6, 5, f);
  tp_d3object* far = Marker(1, 8, 5, enemy);
  EXPECT_EQ(cmb_FindMarker(f), nullptr);
  uint8_t before[CUTINFO_BYTES];
  std::memcpy(before, info, sizeof before);
  cmb_RolleAusfuehren(info, f);
  EXPECT_EQ(Orders(), 0);
  EXPECT_EQ(std::memcmp(before, info, sizeof before), 0);
  // Farther away its own marker loses to the enemy's.
  d3_SetObjectPosXYZ(cmb_Z.marks[0].obj, 5 * ch_fixture::kCell + 40.0f, 0.0f, 5 * ch_fixture::kCell + 16.0f);
  EXPECT_EQ(cmb_FindMarker(f), far);
}

// Weighted distances: x 10 enemy, x 15 own side, x 25 itself, free unweighted.
TEST_F(CombatKi, MarkerWeights) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 0, 0);
  cmb_KaempferRec* mate = Fighter(1, 252, 1.0f, 39, 0);
  cmb_KaempferRec* enemy = Fighter(0, 252, 1.0f, 39, 39);
  const tp_vec at = f->ch->object->pos;
  struct Case {
    cmb_KaempferRec* a;
    float da;
    cmb_KaempferRec* b;
    float db;
    int want;  // 0 a, 1 b, -1 none
  } cases[] = {
      {nullptr, 100, enemy, 11, 0},  // 100 vs 110
      {nullptr, 100, enemy, 9, 1},   // 100 vs 90
      {nullptr, 100, enemy, 10.5f, 0},
      {enemy, 15.5f, mate, 10, 1},   // 155 vs 150
      {enemy, 14.5f, mate, 10, 0},
      {mate, 10, f, 6.5f, 0},        // 150 vs 162.5
      {mate, 10, f, 5.9f, -1},       // 150 vs 147.5: its own, so none
      {nullptr, 50, nullptr, 50, 0}, // ties to the first found
  };
  int n = 0;
  for (const Case& c : cases) {
    cmb_Z.mark_count = 0;
    tp_d3object* a = Marker(2 * n, 0, 0, c.a);
    tp_d3object* b = Marker(2 * n + 1, 0, 0, c.b);
    d3_SetObjectPosXYZ(a, at.x + c.da, at.y, at.z);
    d3_SetObjectPosXYZ(b, at.x, at.y, at.z + c.db);
    EXPECT_EQ(cmb_FindMarker(f), c.want == 0 ? a : c.want == 1 ? b : nullptr) << n;
    d3_SetObjectPosXYZ(a, -5000, 0, -5000);
    d3_SetObjectPosXYZ(b, -5000, 0, -5000);
    ++n;
  }
}

TEST_F(CombatKi, NearestEscapeFlagAnyCaseMeshOrHidden) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 10, 10);
  Object("sp_ESCAPE_2", 10, 11);   // another name
  Object("xsp_ESCAPE", 10, 11);
  Object("sp_ESCAPE", 10, 12, D3_DUMMY);  // neither mesh nor hidden
  tp_d3object* far = Object("sp_ESCAPE", 30, 30);
  EXPECT_EQ(cmb_FindFluchtflagge(f), far);
  tp_d3object* hidden = Object("SP_escape", 13, 10, D3_HIDDEN);
  EXPECT_EQ(cmb_FindFluchtflagge(f), hidden);
  tp_d3object* tie = Object("sp_ESCAPE", 10, 13);
  EXPECT_EQ(cmb_FindFluchtflagge(f), hidden) << "ties go to the first found";
  d3_SetObjectPosXYZ(tie, 10 * ch_fixture::kCell, 0, 12 * ch_fixture::kCell);
  EXPECT_EQ(cmb_FindFluchtflagge(f), tie);
}

// Goods displays: "WARE_" names with a good whose owner is not the
// fighter's side leader; a display without a good is scenery.
TEST_F(CombatKi, NearestGoodsOfAnotherOwner) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 10, 10);
  ObjekteINST goods[4] = {};
  for (ObjekteINST& g : goods) g.unbenutzt = static_cast<uint32_t>(def_->slot);
  tp_d3object* own = Object("WARE_01", 10, 11);
  goods[0].unbenutzt = static_cast<uint32_t>(off_->slot);
  sv_TagObject(own, SV_TAG_ITEM, &goods[0]);
  Object("WARE_02", 11, 10);  // no good
  tp_d3object* other = Object("XWARE_03", 10, 12);
  sv_TagObject(other, SV_TAG_ITEM, &goods[1]);
  tp_d3object* far = Object("WARE_04", 20, 20);
  sv_TagObject(far, SV_TAG_ITEM, &goods[2]);
  tp_d3object* near = Object("WARE_05", 13, 10);
  sv_TagObject(near, SV_TAG_ITEM, &goods[3]);
  EXPECT_EQ(cmb_FindWare(f), near);
  goods[3].unbenutzt = static_cast<uint32_t>(off_->slot);  // carried home meanwhile
  EXPECT_EQ(cmb_FindWare(f), far);
  goods[2].unbenutzt = static_cast<uint32_t>(off_->slot);
  EXPECT_EQ(cmb_FindWare(f), nullptr);
  sv_ClearObjectTags();
}

// Each role's order, and none for a fighter that is down or escaped, or a
// bomb thrower's attack on a cell (filed without a target fighter).
TEST_F(CombatKi, RolesGiveTheirOrders) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 10, 10);
  cmb_KaempferRec* enemy = Fighter(0, 252, 1.0f, 12, 10);
  Object("sp_ESCAPE", 20, 20);
  Marker(0, 14, 14, enemy);
  ObjekteINST good{};
  good.unbenutzt = static_cast<uint32_t>(def_->slot);
  sv_TagObject(Object("WARE_01", 5, 5), SV_TAG_ITEM, &good);
  RunAsCutscene();
  uint8_t* info = cmb_InfoOf(kOffLeader);
  ASSERT_NE(info, nullptr);
  const int id = f->p.id;
  struct Case {
    int role;
    int kind;  // order kind noted, -1 none
  } cases[] = {{CMB_ROLE_ATTACK, CMB_ORDER_ATTACK}, {CMB_ROLE_GOODS, CMB_ORDER_GOODS},
               {CMB_ROLE_CONQUER, CMB_ORDER_CONQUER}, {CMB_ROLE_HOLD, CMB_ORDER_HOLD},
               {CMB_ROLE_RETREAT, CMB_ORDER_RETREAT}, {CMB_ROLE_FLEE, CMB_ORDER_ESCAPE}};
  for (const Case& c : cases) {
    f->role = static_cast<uint8_t>(c.role);
    g_notes.clear();
    cmb_RolleAusfuehren(info, f);
    EXPECT_EQ(Orders(), 1) << "role " << c.role;
    if (!g_notes.empty()) {
      EXPECT_EQ(g_notes.back(), "order " + std::to_string(id) + " " + std::to_string(c.kind)) << "role " << c.role;
    }
    f->p.vitalitaet = CMB_DOWN;
    g_notes.clear();
    cmb_RolleAusfuehren(info, f);
    EXPECT_EQ(Orders(), 0) << "down, role " << c.role;
    f->p.vitalitaet = CMB_LEBT;
    f->ch->state |= CH_ST_HIDDEN;
    cmb_RolleAusfuehren(info, f);
    EXPECT_EQ(Orders(), 0) << "escaped, role " << c.role;
    f->ch->state = static_cast<uint16_t>(f->ch->state & ~CH_ST_HIDDEN);
  }
  // A bomb thrower next to the enemy finds a cell but files nothing.
  d3_SetObjectPosXYZ(enemy->ch->object, 12 * ch_fixture::kCell + 3.0f, 0.0f, 10 * ch_fixture::kCell);
  lpObjektePROT[CMB_BOMBE].kind = 1;
  gm_AddObjekt(f->p.id, CMB_BOMBE, 5);
  f->p.inventar = gm_Spieler[f->p.slot].inventar;
  ASSERT_EQ(cmb_GetKaempferWaffe(&f->p)->munition, CMB_MUN_WURF);
  int x = 0, y = 0, bx = 0, by = 0;
  ASSERT_TRUE(cmb_Zelle(f, &x, &y));
  ASSERT_EQ(cmb_FindBesteZelle(f, x, y, static_cast<int>(500.0f / cmb_Z.cell_size), &bx, &by), 1);
  f->role = CMB_ROLE_ATTACK;
  g_notes.clear();
  cmb_RolleAusfuehren(info, f);
  EXPECT_EQ(Orders(), 0);
  sv_ClearObjectTags();
}

// A whole pass orders every standing fighter of the side, in list order.
TEST_F(CombatKi, PassOrdersTheSide) {
  rec_[CMB_REC_FLAGS] = CMBF_PATROL;
  std::vector<cmb_KaempferRec*> own;
  for (int i = 0; i < 4; ++i) own.push_back(Fighter(1, 252, 1.0f, 5 + i, 5));
  own[2]->p.vitalitaet = CMB_DOWN;
  Fighter(0, 252, 1.0f, 9, 9);
  Fighter(0, 252, 1.0f, 9, 12);
  RunAsCutscene();
  cmb_SeiteEntscheiden(off_);
  std::vector<std::string> want;
  for (cmb_KaempferRec* f : own)
    if (f->p.vitalitaet) want.push_back("order " + std::to_string(f->p.id) + " 2");
  std::vector<std::string> got;
  for (const std::string& n : g_notes)
    if (n.rfind("order ", 0) == 0) got.push_back(n);
  EXPECT_EQ(got, want);
}

// ---- targets -------------------------------------------------------------------------------

TEST_F(CombatKi, TargetIsTheWeakNearEnemy) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 0, 0);
  Fighter(1, 252, 0.1f, 1, 0);                       // a friend: never
  cmb_KaempferRec* near_strong = Fighter(0, 252, 1.0f, 2, 0);
  cmb_KaempferRec* far_weak = Fighter(0, 252, 0.1f, 10, 0);
  cmb_KaempferRec* down = Fighter(0, 252, 0.1f, 1, 1);
  down->p.vitalitaet = CMB_DOWN;
  // 40 x 1.0 vs 200 x 0.1
  EXPECT_EQ(cmb_FindZiel(f), far_weak);
  far_weak->p.gesundheit_mod = -70;  // 0.3: 60
  EXPECT_EQ(cmb_FindZiel(f), near_strong);
  far_weak->p.gesundheit_mod = -80;  // 0.2: 40, a tie to the earlier one
  EXPECT_EQ(cmb_FindZiel(f), near_strong);
  near_strong->p.vitalitaet = 3;     // poisoned still takes part
  EXPECT_EQ(cmb_FindZiel(f), near_strong);
  near_strong->p.vitalitaet = CMB_DOWN;
  far_weak->p.vitalitaet = CMB_DOWN;
  EXPECT_EQ(cmb_FindZiel(f), nullptr);
}

// ---- cell scores and ring searches ---------------------------------------------------------

TEST_F(CombatKi, CellScoreOnAFighterIsFinite) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 0, 0);
  cmb_KaempferRec* e = Fighter(0, 252, 1.0f, 20, 20);
  tp_vec at{};
  ASSERT_TRUE(d3sm_SuperMap23D(grid_, 10, 10, &at));
  d3_SetObjectPos(e->ch->object, &at);
  const float s = cmb_Zellwert(f, 10, 10, 100.0f);
  EXPECT_TRUE(std::isfinite(s));
  EXPECT_FLOAT_EQ(s, 70.0f);
  // An own fighter on the cell cancels it; the scoring fighter never counts.
  cmb_KaempferRec* mate = Fighter(1, 252, 1.0f, 30, 30);
  d3_SetObjectPos(mate->ch->object, &at);
  d3_SetObjectPos(f->ch->object, &at);
  EXPECT_FLOAT_EQ(cmb_Zellwert(f, 10, 10, 100.0f), 0.0f);
  // 35 away: 70 / 35 each; beyond the radius nothing.
  d3_SetObjectPosXYZ(mate->ch->object, at.x + 35.0f, at.y, at.z);
  EXPECT_FLOAT_EQ(cmb_Zellwert(f, 10, 10, 100.0f), 68.0f);
  EXPECT_FLOAT_EQ(cmb_Zellwert(f, 10, 10, 35.0f), 68.0f);
  EXPECT_FLOAT_EQ(cmb_Zellwert(f, 10, 10, 34.9f), 70.0f);
  e->p.vitalitaet = CMB_DOWN;
  EXPECT_FLOAT_EQ(cmb_Zellwert(f, 10, 10, 100.0f), -2.0f);
}

// The searches against the plain definition: every diamond of radius
// 0..k-1 scanned in full, row by row, a cell kept only when strictly better.
struct Found {
  int ok, x, y;
};
Found Reference(const cmb_KaempferRec* f, int cx, int cy, int k, bool lowest) {
  const float radius = static_cast<float>(k) * cmb_Z.cell_size * 2.0f;
  float best = lowest ? 1e9f : 0.0f;
  Found r{0, 0, 0};
  for (int i = 0; i < k; ++i)
    for (int y = cy - i; y <= cy + i; ++y) {
      const int e = i - std::abs(y - cy);
      for (int x = cx - e; x <= cx + e; ++x) {
        if (x < 0 || y < 0 || x >= cmb_Z.grid->n || y >= cmb_Z.grid->n) continue;
        const int32_t c = cmb_Z.grid->cells[y * cmb_Z.grid->n + x].klass;
        if (c == D3SM_BLOCKED || c == D3SM_BORDER) continue;
        const float s = cmb_Zellwert(f, x, y, radius);
        if (lowest ? s < best : s > best) {
          best = s;
          r = Found{1, x, y};
        }
      }
    }
  if (!lowest && !(best > 5.0f)) r.ok = 0;
  return r;
}

TEST_F(CombatKi, RingSearchesMatchTheFullScan) {
  // Walls and border cells in the way.
  for (int y = 0; y < kGrid; ++y)
    for (int x = 0; x < kGrid; ++x)
      if ((x * 7 + y * 3) % 11 == 0) grid_->cells[y * kGrid + x].klass = (x + y) % 2 ? D3SM_BLOCKED : D3SM_BORDER;
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 20, 20);
  std::vector<cmb_KaempferRec*> all;
  for (int i = 0; i < 6; ++i) all.push_back(Fighter(i % 2, 252, 1.0f, (i * 13) % kGrid, (i * 29 + 5) % kGrid));
  pl_srand(17);
  int found_best = 0, found_calm = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int cx = static_cast<int>(gm_rndfloat() * (kGrid + 8)) - 4;
    const int cy = static_cast<int>(gm_rndfloat() * (kGrid + 8)) - 4;
    // Around the centre, some right on cell points.
    for (cmb_KaempferRec* k : all) {
      const float x = static_cast<float>(cx + static_cast<int>(gm_rndfloat() * 12) - 6);
      const float y = static_cast<float>(cy + static_cast<int>(gm_rndfloat() * 12) - 6);
      const float jitter = trial % 3 == 0 ? 0.0f : gm_rndfloat() * ch_fixture::kCell;
      d3_SetObjectPosXYZ(k->ch->object, x * ch_fixture::kCell + jitter, 0.0f, y * ch_fixture::kCell);
    }
    const int k = 1 + trial % 9;
    for (bool lowest : {true, false}) {
      const Found want = Reference(f, cx, cy, k, lowest);
      int x = -99, y = -99;
      const int ok = lowest ? cmb_FindRuhigeZelle(f, cx, cy, k, &x, &y) : cmb_FindBesteZelle(f, cx, cy, k, &x, &y);
      ASSERT_EQ(ok, want.ok) << trial << (lowest ? " calm" : " best");
      if (ok) {
        EXPECT_EQ(x, want.x) << trial;
        EXPECT_EQ(y, want.y) << trial;
        (lowest ? found_calm : found_best)++;
      }
    }
  }
  EXPECT_GT(found_calm, 30);
  EXPECT_GT(found_best, 3);
}

TEST_F(CombatKi, BestCellNeedsAScoreAboveFive) {
  cmb_KaempferRec* f = Fighter(1, 252, 1.0f, 5, 5);
  cmb_KaempferRec* e = Fighter(0, 252, 1.0f, 30, 30);
  tp_vec at{};
  ASSERT_TRUE(d3sm_SuperMap23D(grid_, 8, 5, &at));
  int x = 0, y = 0;
  // 14 above a cell point: 70 / 14 = 5 there is not enough.
  d3_SetObjectPosXYZ(e->ch->object, at.x, at.y + 14.0f, at.z);
  EXPECT_EQ(cmb_FindBesteZelle(f, 5, 5, 4, &x, &y), 0);
  d3_SetObjectPosXYZ(e->ch->object, at.x, at.y + 13.0f, at.z);
  ASSERT_EQ(cmb_FindBesteZelle(f, 5, 5, 4, &x, &y), 1);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(y, 5);
  // Outside the rings: nothing.
  EXPECT_EQ(cmb_FindBesteZelle(f, 5, 5, 3, &x, &y), 0);
  // The calmest cell is the first lowest: with nobody near, the centre.
  e->p.vitalitaet = CMB_DOWN;
  ASSERT_EQ(cmb_FindRuhigeZelle(f, 5, 5, 4, &x, &y), 1);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 5);
  // No walkable cell within the rings: none.
  for (int yy = 0; yy < kGrid; ++yy)
    for (int xx = 0; xx < kGrid; ++xx) grid_->cells[yy * kGrid + xx].klass = D3SM_BORDER;
  EXPECT_EQ(cmb_FindRuhigeZelle(f, 5, 5, 4, &x, &y), 0);
  EXPECT_EQ(cmb_FindRuhigeZelle(f, 5, 5, 0, &x, &y), 0);
}

}  // namespace
