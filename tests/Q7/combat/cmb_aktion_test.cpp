// Combat actions and effects over hand-placed fighters on a headless stage:
// the fall at the 5 % line, poison by elapsed ticks, bomb and pot blasts by
// distance, the floor under a pot, the bomb and damage number slots, and
// the peer checks of the combat commands. Requests run through the command
// system, so the master's results arrive as they would from the network.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "cmb_intern.h"
#include "cut.h"
#include "cut_intern.h"
#include "d3fl.h"
#include "d3sm.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "nt.h"
#include "tb.h"

namespace {

enum : int32_t { kOff = 7001, kDef = 7002, kFirst = 7100 };

struct Stage {
  float pos[CMB_KAEMPFER][3] = {};
  bool placed[CMB_KAEMPFER] = {};
  int spent = 0;
  std::vector<std::string> anims;
};
Stage* st = nullptr;
std::vector<std::string> g_notes;

int32_t Get32(const uint8_t* p, int off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
void Set32(uint8_t* p, int off, int32_t v) { std::memcpy(p + off, &v, 4); }

int Idx(const cmb_KaempferRec* f) { return static_cast<int>(f - cmb_Kaempfer); }

cmb_AktionStage HeadlessStage() {
  cmb_AktionStage s{};
  s.position = [](const cmb_KaempferRec* f, float out[3]) {
    if (!st->placed[Idx(f)]) return 0;
    std::memcpy(out, st->pos[Idx(f)], 3 * sizeof(float));
    return 1;
  };
  s.action = [](const cmb_KaempferRec*) { return -1; };
  s.play = [](cmb_KaempferRec*, const char* anim, float) { st->anims.push_back(anim); };
  // The animation reaches its event frame at once.
  s.queue = [](cmb_KaempferRec*, int, const char* anim, float, int, void (*fn)(const int32_t*), const int32_t* d) {
    st->anims.push_back(anim);
    fn(d);
    return 1;
  };
  s.spend = [](cmb_KaempferRec*) { ++st->spent; };
  return s;
}

class CmbAktion : public ::testing::Test {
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
    gm_IdCounter = 20000;  // object ids clear of the persons'
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    cm_Open();
    for (cmb_KaempferRec& k : cmb_Kaempfer) {
      k = cmb_KaempferRec{};
      k.p.slot = GM_FREE_SLOT;
    }
    for (cmb_KaempferRec*& l : cmb_Liste) l = nullptr;
    off_ = gm_fixture::Person(1, 6, kOff);
    def_ = gm_fixture::Person(2, 2, kDef);
    gm_LocalPlayerSlot = 1;
    std::memset(rec_, 0, sizeof rec_);
    Set32(rec_, CMB_REC_ID, 5);
    Set32(rec_, CMB_REC_MASTER, kOff);
    rec_[8] = CMB_TYPE;
    rec_[CMB_REC_COUNT] = 2;
    Set32(rec_, CMB_REC_OFFENSE_LEADER, kOff);
    Set32(rec_, CMB_REC_DEFENSE_LEADER, kDef);
    for (int i = 2; i < 16; ++i) Set32(rec_, 52 + 4 * i, -1);
    cut_Run = cut_RunState{};
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec_;
    cmb_Z.offense = off_;
    cmb_Z.defense = def_;
    grid_ = tp_supermap{};
    grid_.cell_x = grid_.cell_z = 10.0f;
    grid_.n = 32;
    cmb_Z.grid = &grid_;
    cmb_InstallAktionen();
    gm_Svc.cmb_GetKaempfer = [](int32_t id) -> Spieler* {
      for (cmb_KaempferRec& k : cmb_Kaempfer)
        if (k.p.slot != GM_FREE_SLOT && k.p.id == id) return &k.p;
      return nullptr;
    };
    saved_ = cmb_AktStg;
    cmb_AktStg = HeadlessStage();
    st = &stage_;
    tb_Ticks = 0;
    cmb_ResetEffekte();
    g_notes.clear();
    cmb_Note = [](const char* line) { g_notes.push_back(line); };
  }
  void TearDown() override {
    cmb_ResetEffekte();
    cmb_AktStg = saved_;
    cmb_Note = nullptr;
    cut_ShowSchaden = nullptr;
    cut_UpdateDamageNumbers = nullptr;
    cmb_Z = cmb_Zustand{};
    st = nullptr;
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
  }
  // Fighter i: a person of the given side, with adult health, modifier and
  // life state, optionally a weapon, at a place.
  cmb_KaempferRec* Add(int i, bool offense, float adult, int32_t mod, uint8_t life, int weapon = 0,
                       int32_t ammo = 0) {
    Spieler* live = gm_fixture::Person(10 + i, 2, kFirst + i);
    live->gesundheit = adult;
    live->gesundheit_mod = mod;
    live->vitalitaet = life;
    if (weapon) {
      EXPECT_NE(gm_AllocObjekt(live->id, weapon, ammo), nullptr);
    }
    cmb_KaempferRec& k = cmb_Kaempfer[i];
    k = cmb_KaempferRec{};
    k.p = *live;
    k.leader = offense ? off_ : def_;
    return &k;
  }
  void Place(int i, float x, float y, float z) {
    stage_.placed[i] = true;
    stage_.pos[i][0] = x;
    stage_.pos[i][1] = y;
    stage_.pos[i][2] = z;
  }
  // Frames of the fight's effects at a tick rate, the requests executed.
  void Frames(uint32_t until, uint32_t per_frame) {
    while (tb_Ticks.load() < until) {
      tb_Ticks += per_frame;
      cmb_UpdateKaempfer();
      cmb_UpdateBomben();
      cmb_UpdateToepfe();
      cm_CommandPass();
    }
  }
  int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : g_notes) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  uint8_t rec_[CM_CUTSCENE_BYTES];
  Spieler* off_ = nullptr;
  Spieler* def_ = nullptr;
  tp_supermap grid_{};
  Stage stage_;
  cmb_AktionStage saved_{};
};

// Exactly 5 % of the adult health stands; below, the master's verdict comes
// back as command 82 and the fighter falls on that command.
TEST_F(CmbAktion, DownOnlyBelowFivePercent) {
  struct Case {
    float adult;
    int32_t mod;
    bool down;
  } cases[] = {
      {100.0f, -95, false}, {60.0f, -57, false}, {20.0f, -19, false},
      {100.0f, -96, true},  {60.0f, -58, true},  {20.0f, -20, true},
  };
  for (const Case& k : cases) {
    g_notes.clear();
    cmb_KaempferRec* f = Add(0, false, k.adult, k.mod, CMB_LEBT);
    EXPECT_EQ(cmb_PruefeTod(f), k.down ? 1 : 0) << k.adult << " " << k.mod;
    EXPECT_EQ(+f->p.vitalitaet, CMB_LEBT) << "nothing changes before the verdict arrives";
    cm_CommandPass();
    const std::string id = std::to_string(f->p.id);
    if (!k.down) {
      EXPECT_EQ(+f->p.vitalitaet, CMB_LEBT);
      EXPECT_EQ(f->p.gesundheit_mod, k.mod);
      EXPECT_TRUE(g_notes.empty());
      continue;
    }
    EXPECT_EQ(+f->p.vitalitaet, CMB_DOWN);
    const int32_t ko = static_cast<int32_t>(10.0f - k.adult), dead = static_cast<int32_t>(-k.adult - 20.0f);
    ASSERT_EQ(g_notes.size(), 1u);
    const bool was_ko = f->p.gesundheit_mod == ko;
    EXPECT_TRUE(was_ko || f->p.gesundheit_mod == dead) << f->p.gesundheit_mod;
    EXPECT_EQ(g_notes[0], "down " + id + (was_ko ? " ko" : " dead"));
    EXPECT_EQ(cmb_PruefeTod(f), 0) << "a fighter down does not fall again";
  }
  // A machine a few points off the master's modifier still lands on the
  // verdict's value.
  struct Drift {
    int32_t mod, damage, lands;
  } drifts[] = {{-100, -10 + 4, -90}, {-100, -10 - 6, -90}, {-100, 20 + 9, -120}, {-130, 10 - 14, -120}};
  for (const Drift& k : drifts) {
    cmb_KaempferRec* f = Add(0, false, 100.0f, k.mod, CMB_LEBT);
    cmb_ExHit(f, k.damage, CMB_DOWN);
    EXPECT_EQ(f->p.gesundheit_mod, k.lands) << k.mod << " " << k.damage;
    EXPECT_EQ(+f->p.vitalitaet, CMB_DOWN);
  }
}

// A poisoned fighter takes two poison hits (states 3 and 2), then is well,
// however many ticks a frame takes.
TEST_F(CmbAktion, PoisonTwoHitsThenWellAtAnyFrameRate) {
  for (uint32_t rate : {1u, 7u}) {
    tb_Ticks = 10;
    cmb_ResetEffekte();
    g_notes.clear();
    cmb_KaempferRec* f = Add(0, true, 100.0f, 0, CMB_GIFT);
    cmb_KaempferRec* well = Add(1, false, 100.0f, 0, CMB_LEBT);
    std::vector<int> states;
    uint8_t last = f->p.vitalitaet;
    while (tb_Ticks.load() < 4 * 350 + 20) {
      Frames(tb_Ticks.load() + rate, rate);
      if (f->p.vitalitaet != last) states.push_back(last = f->p.vitalitaet);
    }
    EXPECT_EQ(states, (std::vector<int>{3, 2, CMB_LEBT})) << rate;
    EXPECT_EQ(Count("hit " + std::to_string(f->p.id)), 2) << rate;
    EXPECT_LE(f->p.gesundheit_mod, -10) << rate;  // two hits of 5..9 %
    EXPECT_GE(f->p.gesundheit_mod, -18) << rate;
    EXPECT_EQ(+well->p.vitalitaet, CMB_LEBT);
    EXPECT_EQ(well->p.gesundheit_mod, 0);
  }
}

// A bomb bursts 350 ticks after it was laid; damage falls with distance and
// ends at 170. Fighters side by side at the bomb take the same full roll.
TEST_F(CmbAktion, BombHarmsByDistance) {
  const float at[3] = {100.0f, 0.0f, 100.0f};
  const float dist[] = {0.0f, 0.0f, 85.0f, 169.0f, 170.0f, 400.0f};
  for (int i = 0; i < 6; ++i) {
    Add(i, i % 2 == 0, 100.0f, 1000, CMB_LEBT);  // the surplus keeps everyone standing
    Place(i, at[0] + dist[i], 0.0f, at[2]);
  }
  tb_Ticks = 100;
  ASSERT_EQ(cmb_LegeBombe(at), 1);
  Frames(100 + 349, 1);
  EXPECT_EQ(cmb_CountBomben(), 1);
  EXPECT_EQ(cmb_Kaempfer[0].p.gesundheit_mod, 1000);
  Frames(100 + 351, 1);
  EXPECT_EQ(cmb_CountBomben(), 0);
  const int32_t full = 1000 - cmb_Kaempfer[0].p.gesundheit_mod;
  EXPECT_EQ(1000 - cmb_Kaempfer[1].p.gesundheit_mod, full);
  EXPECT_GE(full, 0);
  EXPECT_LT(full, 30);
  EXPECT_EQ(1000 - cmb_Kaempfer[2].p.gesundheit_mod,
            static_cast<int32_t>(static_cast<float>(full) * (1.0f - 85.0f * 0.005882353f)));
  EXPECT_EQ(cmb_Kaempfer[4].p.gesundheit_mod, 1000);
  EXPECT_EQ(cmb_Kaempfer[5].p.gesundheit_mod, 1000);
}

// The 33rd bomb finds no slot: the bomber's shot is spent all the same.
TEST_F(CmbAktion, ThirtyThirdBombSpendsButIsNotLaid) {
  cmb_KaempferRec* bomber = Add(0, true, 100.0f, 0, CMB_LEBT, CMB_BOMBE, 50);
  Place(0, 0, 0, 0);
  uint8_t e[CMB_BEFEHL_BYTES] = {};
  Set32(e, CMB_B_FIGHTER, bomber->p.id);
  e[CMB_B_KIND] = CMB_ORDER_ATTACK;
  Set32(e, CMB_B_X, 3);
  Set32(e, CMB_B_Y, 4);
  Set32(e, CMB_B_HIT, 1);
  for (int n = 1; n <= 33; ++n) {
    cmb_ExAngriff(bomber, e);
    EXPECT_EQ(stage_.spent, n);
    EXPECT_EQ(cmb_CountBomben(), n < 32 ? n : 32);
  }
  Set32(e, CMB_B_HIT, 0);  // a bomb that was not set is not laid
  cmb_ExAngriff(bomber, e);
  EXPECT_EQ(stage_.spent, 33);
}

// An attack's blow at its hit frame, by weapon: the damage (taken at the
// action), the number over the target, the shot spent, the target's answer.
TEST_F(CmbAktion, BlowsByWeapon) {
  struct Case {
    const char* what;
    int weapon;
    int hit;
    int32_t damage;
    float distance;
    int32_t target_mod;  // before
    int32_t mod_after;
    int state_after;
    int numbers, spent;
    const char* answer;  // the target's animation, "" none
  } cases[] = {
      {"dagger hit", CMB_DOLCH, 1, 10, 50.0f, 0, -10, CMB_LEBT, 1, 0, "greifen"},
      {"dagger miss", CMB_DOLCH, 0, 10, 50.0f, 0, 0, CMB_LEBT, 0, 0, "kampf/stich_abwehr"},
      {"poison dagger hit", CMB_GIFTDOLCH, 1, 5, 50.0f, 0, -5, CMB_GIFT, 1, 0, "greifen"},
      {"pistol hit out of range", CMB_PISTOLE, 1, 10, 500.0f, 0, -10, CMB_LEBT, 0, 1, ""},
      {"pistol miss", CMB_PISTOLE, 0, 0, 50.0f, 0, 0, CMB_LEBT, 0, 1, "kampf/ausweichen_seite"},
      {"a hit that fells", CMB_DOLCH, 1, 10, 50.0f, -90, -90, CMB_DOWN, 1, 0, "kampf/todumfallen"},
  };
  for (const Case& k : cases) {
    cmb_ResetEffekte();
    stage_.anims.clear();
    stage_.spent = 0;
    g_notes.clear();
    cmb_KaempferRec* a = Add(0, true, 100.0f, 0, CMB_LEBT, k.weapon, 3);
    cmb_KaempferRec* t = Add(1, false, 100.0f, k.target_mod, CMB_LEBT);
    Place(0, 0, 0, 0);
    Place(1, k.distance, 0, 0);
    uint8_t e[CMB_BEFEHL_BYTES] = {};
    Set32(e, CMB_B_FIGHTER, a->p.id);
    e[CMB_B_KIND] = CMB_ORDER_ATTACK;
    Set32(e, CMB_B_TARGET, t->p.id);
    e[CMB_B_IN_RANGE] = 1;
    Set32(e, CMB_B_HIT, k.hit);
    Set32(e, CMB_B_DAMAGE, k.damage);
    Set32(e, CMB_B_TARGET_HP, k.target_mod);
    cmb_ExAngriff(a, e);
    EXPECT_EQ(cmb_CountSchaden(), k.numbers) << k.what;
    EXPECT_EQ(stage_.spent, k.spent) << k.what;
    cm_CommandPass();  // a fall's verdict
    EXPECT_EQ(+t->p.vitalitaet, k.state_after) << k.what;
    if (k.state_after == CMB_DOWN) {
      EXPECT_TRUE(t->p.gesundheit_mod == -90 || t->p.gesundheit_mod == -120) << k.what;
    } else {
      EXPECT_EQ(t->p.gesundheit_mod, k.mod_after) << k.what;
    }
    bool answered = false;
    for (const std::string& an : stage_.anims)
      answered |= *k.answer && an.find(k.answer) != std::string::npos;
    EXPECT_EQ(answered, *k.answer != 0) << k.what;
    EXPECT_EQ(Count("hit " + std::to_string(t->p.id) + " "), k.hit ? 1 : 0) << k.what;
  }
}

// A shot spent by the scene's stage is a request: the weapon's count drops
// by one once it is carried out; an empty weapon spends nothing.
TEST_F(CmbAktion, SpentShotsAreRequested) {
  cmb_KaempferRec* f = Add(0, true, 100.0f, 0, CMB_LEBT, CMB_PISTOLE, 2);
  ASSERT_NE(cmb_AktionSceneStage.spend, nullptr);
  for (int32_t want : {1, 0, 0}) {
    cmb_AktionSceneStage.spend(f);
    cm_CommandPass();
    const ObjekteINST* w = gm_FindObjektTief(gm_Spieler[10].inventar, CMB_PISTOLE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(+w->menge, want);
  }
}

// A pot lands after its flight and bursts within 100 of its cell.
TEST_F(CmbAktion, PotBurstsAtItsCell) {
  grid_.origin = tp_vec{0.0f, 0.0f, 0.0f};
  Add(0, false, 100.0f, 1000, CMB_LEBT);
  Add(1, false, 100.0f, 1000, CMB_LEBT);
  Add(2, true, 100.0f, 1000, CMB_LEBT);
  Place(0, 50.0f, 0.0f, 60.0f);   // on cell (5, 6)
  Place(1, 150.0f, 0.0f, 60.0f);  // 100 away
  Place(2, 60.0f, 0.0f, 60.0f);   // its own side is not spared
  const float from[3] = {0.0f, 0.0f, 0.0f};
  tb_Ticks = 0;
  ASSERT_EQ(cmb_WirfTopf(from, 5, 6), 1);
  EXPECT_EQ(cmb_CountToepfe(), 1);
  Frames(400, 1);
  EXPECT_EQ(cmb_CountToepfe(), 0);
  const int32_t full = 1000 - cmb_Kaempfer[0].p.gesundheit_mod;
  EXPECT_GE(full, 0);
  EXPECT_LT(full, 30);
  EXPECT_EQ(1000 - cmb_Kaempfer[2].p.gesundheit_mod, static_cast<int32_t>(static_cast<float>(full) * (1.0f - 10.0f * 0.01f)));
  EXPECT_EQ(cmb_Kaempfer[1].p.gesundheit_mod, 1000);
}

// The floor drops by 5 only at a marked (odd) point under the landing.
TEST_F(CmbAktion, PotLowersOnlyAMarkedFloorPoint) {
  auto* fl = new tp_floor{};
  uint8_t height[8 * 8];
  fl->n = 8;
  fl->height = height;
  fl->origin = tp_vec{0, 0, 0};
  fl->col_axis = tp_vec{20.0f, 0, 0};
  fl->row_axis = tp_vec{0, 0, 20.0f};
  struct Case {
    const char* what;
    uint8_t before;
    float x, z;
    int changed;
    uint8_t after;
  } cases[] = {
      {"marked", 41, 40.0f, 60.0f, 1, 36},
      {"unmarked", 40, 40.0f, 60.0f, 0, 40},
      {"marked, a little off the point", 41, 47.0f, 53.0f, 1, 36},
      {"marked but too low", 3, 40.0f, 60.0f, 0, 3},
      {"outside the floor", 41, -40.0f, 60.0f, 0, 41},
  };
  for (const Case& k : cases) {
    std::memset(height, 0, sizeof height);
    height[3 * 8 + 2] = k.before;
    EXPECT_EQ(cmb_Krater(fl, k.x, k.z), k.changed) << k.what;
    EXPECT_EQ(+height[3 * 8 + 2], +k.after) << k.what;
    int others = 0;
    for (int i = 0; i < 64; ++i) others += i != 3 * 8 + 2 && height[i] != 0;
    EXPECT_EQ(others, 0) << k.what;
  }
  EXPECT_EQ(cmb_Krater(nullptr, 0, 0), 0);
  delete fl;
}

// 16 damage numbers at once; a 17th is not shown, a zero share never.
TEST_F(CmbAktion, AtMostSixteenDamageNumbers) {
  cmb_KaempferRec* f = Add(0, true, 100.0f, 0, CMB_LEBT);
  cmb_ShowSchaden(f, 0, 1);
  EXPECT_EQ(cmb_CountSchaden(), 0);
  for (int n = 1; n <= 17; ++n) {
    cmb_ShowSchaden(f, 5, 1);
    EXPECT_EQ(cmb_CountSchaden(), n < 16 ? n : 16);
  }
  cmb_ClearSchaden();
  EXPECT_EQ(cmb_CountSchaden(), 0);
  // The service entry and the duel's hook reach the same slots.
  gm_Svc.cmb_ShowSchaden(&f->p, 10, 2);
  ASSERT_NE(cut_ShowSchaden, nullptr);
  cut_ShowSchaden(off_, 10);  // a person who is no fighter
  EXPECT_EQ(cmb_CountSchaden(), 1);  // the leader has no health: no share
  off_->gesundheit = 50.0f;
  off_->vitalitaet = CMB_LEBT;
  cut_ShowSchaden(off_, 10);
  EXPECT_EQ(cmb_CountSchaden(), 2);
}

// The master's roll: bombs always hit; a hit's damage is a share of the
// target's adult health, of a cell nine times the roll.
TEST_F(CmbAktion, RollsFollowTheWeapon) {
  cmb_KaempferRec* bomber = Add(0, true, 100.0f, 0, CMB_LEBT, CMB_BOMBE, 5);
  cmb_KaempferRec* pistol = Add(1, true, 100.0f, 0, CMB_LEBT, CMB_PISTOLE, 5);
  cmb_KaempferRec* target = Add(2, false, 200.0f, 0, CMB_LEBT);
  pistol->p.talente[3] = 0;  // no skill: never a hit
  uint8_t e[CMB_BEFEHL_BYTES] = {};
  e[CMB_B_KIND] = CMB_ORDER_ATTACK;
  for (int n = 0; n < 50; ++n) {
    cmb_RolleTreffer(bomber, nullptr, 1, e);
    EXPECT_EQ(Get32(e, CMB_B_HIT), 1);
    EXPECT_EQ(Get32(e, CMB_B_DAMAGE) % 9, 0);
    EXPECT_LT(Get32(e, CMB_B_DAMAGE), 30 * 9);
    cmb_RolleTreffer(bomber, target, 1, e);
    EXPECT_LT(Get32(e, CMB_B_DAMAGE), 60);  // under 30 % of 200
    cmb_RolleTreffer(pistol, target, 1, e);
    EXPECT_EQ(Get32(e, CMB_B_HIT), 0);
    EXPECT_EQ(Get32(e, CMB_B_DAMAGE), 0);
  }
}

// The peer checks: each bad payload is named, the good ones pass.
TEST_F(CmbAktion, PeerChecksRefuseBadPayloads) {
  cmb_KaempferRec* a = Add(0, true, 100.0f, 0, CMB_LEBT);
  Add(1, false, 100.0f, 0, CMB_LEBT);
  auto entry = [&](uint8_t kind, int32_t fighter) {
    std::vector<uint8_t> e(CMB_BEFEHL_BYTES, 0);
    Set32(e.data(), CMB_B_FIGHTER, fighter);
    e[CMB_B_KIND] = kind;
    return e;
  };
  struct Befehl {
    const char* what;
    int32_t participant;
    std::vector<uint8_t> e;
    bool ok;
  };
  std::vector<Befehl> befehle = {
      {"move inside the grid", kOff, entry(CMB_ORDER_MOVE, kFirst), true},
      {"not a participant", kFirst, entry(CMB_ORDER_MOVE, kFirst), false},
      {"kind 9", kOff, entry(9, kFirst), false},
      {"no such fighter", kOff, entry(CMB_ORDER_MOVE, 999), false},
      {"give up by a leader", kDef, entry(CMB_ORDER_GIVE_UP, kDef), true},
      {"give up by a fighter", kDef, entry(CMB_ORDER_GIVE_UP, kFirst), false},
      {"free the entry", kOff, entry(CMB_ORDER_NONE, kFirst), true},
  };
  auto with = [&](std::vector<uint8_t> e, int off, int32_t v) {
    Set32(e.data(), off, v);
    return e;
  };
  befehle.push_back({"move outside", kOff, with(entry(CMB_ORDER_MOVE, kFirst), CMB_B_X, 32), false});
  befehle.push_back({"retreat to -1", kOff, with(entry(CMB_ORDER_RETREAT, kFirst), CMB_B_TARGET, -1), false});
  befehle.push_back({"attack a fighter", kOff, with(entry(CMB_ORDER_ATTACK, kFirst), CMB_B_TARGET, kFirst + 1), true});
  befehle.push_back({"attack nobody", kOff, with(entry(CMB_ORDER_ATTACK, kFirst), CMB_B_TARGET, 4242), false});
  befehle.push_back({"attack a cell outside", kOff, with(entry(CMB_ORDER_ATTACK, kFirst), CMB_B_Y, 99), false});
  std::vector<uint8_t> named = entry(CMB_ORDER_CONQUER, kFirst);
  std::memcpy(named.data() + CMB_B_NAME, "sp_CONQUER_1", 13);
  befehle.push_back({"a named marker", kOff, named, true});
  std::memset(named.data() + CMB_B_NAME, 'x', 16);
  befehle.push_back({"a name of 16", kOff, named, false});
  std::vector<uint8_t> goods = entry(CMB_ORDER_GOODS, kFirst);
  goods[CMB_B_PHASE] = 3;
  befehle.push_back({"goods phase 3", kOff, goods, false});
  for (const Befehl& k : befehle) EXPECT_EQ(cmb_CheckBefehl(k.participant, k.e.data()) == nullptr, k.ok) << k.what;

  const float pos[3] = {50.0f, 0.0f, 50.0f}, ang[3] = {0.0f, 1.0f, 0.0f};
  const float nan[3] = {std::nanf(""), 0.0f, 0.0f}, far[3] = {5000.0f, 0.0f, 50.0f};
  std::vector<uint8_t> attack = with(entry(CMB_ORDER_ATTACK, kFirst), CMB_B_TARGET, kFirst + 1);
  std::vector<uint8_t> give_up = entry(CMB_ORDER_GIVE_UP, kOff);
  struct Aktion {
    const char* what;
    int32_t id;
    int action;
    const float* pos;
    const float* ang;
    int32_t hp, target_hp;
    const std::vector<uint8_t>* e;
    bool ok;
  } aktionen[] = {
      {"an attack", 5, 2, pos, ang, -20, -5, &attack, true},
      {"another combat", 6, 2, pos, ang, 0, 0, &attack, false},
      {"action 0", 5, 0, pos, ang, 0, 0, &attack, false},
      {"action 8", 5, 8, pos, ang, 0, 0, &attack, false},
      {"position NaN", 5, 2, nan, ang, 0, 0, &attack, false},
      {"angles NaN", 5, 2, pos, nan, 0, 0, &attack, false},
      {"outside the scene", 5, 2, far, ang, 0, 0, &attack, false},
      {"health at death's value", 5, 2, pos, ang, -120, 0, &attack, true},
      {"health below it", 5, 2, pos, ang, -121, 0, &attack, false},
      {"health above the set-up", 5, 2, pos, ang, 1, 0, &attack, false},
      {"target's health above", 5, 2, pos, ang, 0, 1, &attack, false},
      {"give up by the leader", 5, 7, pos, ang, 12345, 0, &give_up, true},
      {"give up from outside the scene", 5, 7, far, ang, 0, 0, &give_up, true},
      {"give up, position NaN", 5, 7, nan, ang, 0, 0, &give_up, false},
  };
  for (const Aktion& k : aktionen)
    EXPECT_EQ(cmb_CheckAktion(k.id, k.action, k.pos, k.ang, k.hp, k.e->data(), k.target_hp) == nullptr, k.ok) << k.what;
  a->p.gesundheit = 5.0f;  // knock-out's value 5 lies above the set-up value 0
  EXPECT_EQ(cmb_CheckAktion(5, 6, pos, ang, 5, attack.data(), 0), nullptr);
  EXPECT_NE(cmb_CheckAktion(5, 6, pos, ang, 6, attack.data(), 0), nullptr);

  struct Hit {
    int32_t id, damage, state;
    bool ok;
  } hits[] = {
      {kFirst, 240, 3, true},   {kFirst, -240, 0, true}, {kFirst, 241, 3, false}, {kFirst, 10, 1, false},
      {kFirst, 10, 5, false},   {kFirst, 0, 100, true},  {999, 0, 100, false},    {kOff, 0, 100, false},
  };
  cmb_Kaempfer[0].p.gesundheit = 100.0f;
  for (const Hit& k : hits)
    EXPECT_EQ(cmb_CheckHit(k.id, k.damage, k.state) == nullptr, k.ok) << k.id << " " << k.damage << " " << k.state;
  cmb_Z.rec = nullptr;
  EXPECT_NE(cmb_CheckBefehl(kOff, befehle[0].e.data()), nullptr) << "no combat running";
}

// A refused hit changes nothing; a taken one arrives through the executor.
TEST_F(CmbAktion, HitCommandsAreCheckedBeforeTheyAct) {
  cmb_KaempferRec* f = Add(0, true, 100.0f, 0, CMB_LEBT);
  const int bad = cm_RequestKampfHit(f->p.id, 500, 3);
  const int odd = cm_RequestKampfHit(f->p.id, 5, 7);
  const int good = cm_RequestKampfHit(f->p.id, 12, 3);
  cm_CommandPass();
  EXPECT_EQ(cm_GetRequestStatus(bad), 2);
  EXPECT_EQ(cm_GetRequestStatus(odd), 2);
  EXPECT_EQ(cm_GetRequestStatus(good), 1);
  EXPECT_EQ(f->p.gesundheit_mod, -12);
  EXPECT_EQ(+f->p.vitalitaet, 3);
  EXPECT_EQ(g_notes, (std::vector<std::string>{"hit " + std::to_string(f->p.id) + " 12"}));
  EXPECT_EQ(cmb_CountSchaden(), 1);
}

}  // namespace
