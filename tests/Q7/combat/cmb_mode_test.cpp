// The combat mode over a small model, alone and without display: the start
// check and its messages, the cancel conditions, the decision without
// display, the scene choice, the end detection with its give-up order, the
// first round's report and the damage written back at the clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ch_rnd.h"
#include "cm.h"
#include "cm_intern.h"
#include "cmb_fighter_fixture.h"
#include "cmb_intern.h"
#include "cut_intern.h"
#include "err.h"
#include "gm_fixture.h"
#include "io_text.h"
#include "main_state.h"
#include "nt.h"
#include "pl_sys.h"
#include "sv.h"

namespace {

enum : int32_t { kOff = 6001, kDef = 6002, kF1 = 6101, kF2 = 6102, kF3 = 6103, kF4 = 6104, kF5 = 6105, kGone = 9999 };
enum : int { kSlotOff = 1, kSlotDef = 2 };
enum : int { kProtBase = 1, kProtRaided = 2, kCartProt = 308, kLoadProt = 477, kGoodProt = 100 };

std::vector<std::string> g_notes;
// Health changes asked for: slot and amount.
std::vector<std::pair<int, float>> g_health;
// The formatted texts: id and the kinds of the arguments ('i', 's', 'b').
struct Text {
  intptr_t id;
  std::string kinds;
  std::vector<int32_t> ints;
};
std::vector<Text> g_texts;
std::vector<int32_t> g_told;        // persons given a message
std::vector<intptr_t> g_resolved;   // text ids the message box resolved
int g_set_fighter = 0;              // type 80 requests filed

void Format(char* out, intptr_t text, const io_Arg* args, int count) {
  Text t{text, "", {}};
  for (int i = 0; i < count; ++i) {
    t.kinds += args[i].kind == io_Arg::INT ? 'i' : args[i].kind == io_Arg::STRING ? 's' : 'b';
    if (args[i].kind == io_Arg::INT) t.ints.push_back(args[i].i);
  }
  g_texts.push_back(t);
  std::snprintf(out, 32, "text %i", static_cast<int>(text));
}

std::vector<uint8_t> Record(uint8_t flags, std::initializer_list<int32_t> off, std::initializer_list<int32_t> def) {
  std::vector<uint8_t> r(CUT_BYTES, 0);
  cut_Set32(r.data(), CUT_ID, 41);
  r[CUT_TYPE] = CMB_TYPE;
  cut_Set32(r.data(), CMB_REC_MASTER, kOff);
  cut_Set32(r.data(), CUT_SEED, 1234);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
  r[CMB_REC_COUNT] = 2;
  cut_Set32(r.data(), CMB_REC_OFFENSE_LEADER, kOff);
  cut_Set32(r.data(), CMB_REC_DEFENSE_LEADER, kDef);
  r[CMB_REC_FLAGS] = flags;
  for (int i = 0; i < CMB_SIDE; ++i) {
    cut_Set32(r.data(), CMB_REC_DEF + 4 * i, -1);
    cut_Set32(r.data(), CMB_REC_OFF + 4 * i, -1);
  }
  int n = 0;
  for (int32_t id : off) cut_Set32(r.data(), CMB_REC_OFF + 4 * n++, id);
  n = 0;
  for (int32_t id : def) cut_Set32(r.data(), CMB_REC_DEF + 4 * n++, id);
  for (int i = 0; i < CMB_CARTS; ++i) cut_Set32(r.data(), CMB_REC_CARTS + 4 * i, -1);
  cut_Set32(r.data(), CMB_REC_DEFENSE, -1);
  cut_Set32(r.data(), CMB_REC_BASE, -1);
  return r;
}

class CmbModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    err_Open([] {}, nullptr, nullptr, 0);
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    main_GameOver = 0;
    cm_Open();
    gm_fixture::Geb(kProtBase, 19, {});
    gm_fixture::Geb(kProtRaided, 16, {});
    gm_fixture::Obj(kCartProt, 5, "KARREN_KLEIN");
    gm_fixture::Obj(kLoadProt, 9, "LADUNG");
    gm_fixture::Obj(kGoodProt, 1, "WARE");
    Person(kSlotOff, 6, kOff);
    Person(kSlotDef, 5, kDef);
    int slot = 3;
    for (int32_t id : {kF1, kF2, kF3, kF4, kF5}) Person(slot++, 0, id);
    gm_LocalPlayerSlot = kSlotOff;
    cut_Init();
    cmb_Init();
    base_ = gm_AllocGebaeude(kProtBase, kSlotOff);
    raided_ = gm_AllocGebaeude(kProtRaided, kSlotDef);
    ASSERT_NE(base_, nullptr);
    ASSERT_NE(raided_, nullptr);
    g_notes.clear();
    g_health.clear();
    g_texts.clear();
    g_told.clear();
    g_resolved.clear();
    g_set_fighter = 0;
    cmb_Note = [](const char* line) { g_notes.emplace_back(line); };
    cmb_FormatHook = Format;
    gm_Svc.sim_ChangeHealth = [](int slot, float amount) {
      g_health.emplace_back(slot, amount);
      return 0.0f;
    };
    gm_Svc.he_AllocHandlung = [](const uint8_t* info) -> gm_handle {
      g_told.push_back(cut_Get32(info, CM_HI_PERSON));
      return static_cast<gm_handle>(g_told.size());
    };
    gm_Svc.io_TextToString = [](char* out, int size, intptr_t text, int, const int32_t*) {
      g_resolved.push_back(text);
      std::snprintf(out, static_cast<size_t>(size), "t");
    };
    cm_RequestObserver = [](const cm_Command* c, const uint8_t*, int) {
      if (c->Type == cmdt_KAMPF_SET_FIGHTER) ++g_set_fighter;
    };
    for (cmb_KaempferRec& f : cmb_Kaempfer) {
      f = cmb_KaempferRec{};
      f.p.slot = GM_FREE_SLOT;
    }
    cmb_Z = cmb_Zustand{};
  }
  void TearDown() override {
    cmb_Note = nullptr;
    cmb_FormatHook = nullptr;
    cm_RequestObserver = nullptr;
    cmb_Z = cmb_Zustand{};
    cut_Run = cut_RunState{};
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    err_Close();
    main_GameMode = 0;
    main_GameOver = 0;
  }
  static Spieler* Person(int slot, int kind, int32_t id) { return cmb_fixture::Fighter(slot, kind, id); }
  static void Passes() {
    for (int i = 0; i < 6; ++i) cm_CommandPass();
  }
  static Spieler* Of(int32_t id) { return gm_GetSpielerByID(id); }
  // A cart in the base (it comes with its load container) and, when full,
  // one good in it.
  ObjekteINST* Cart(bool full) {
    ObjekteINST* cart = gm_AllocObjekt(base_->id, kCartProt, 1);
    EXPECT_NE(cart, nullptr);
    ObjekteINST* load = gm_FindObjektTief(cart->first_child, kLoadProt);
    EXPECT_NE(load, nullptr);
    if (full) {
      EXPECT_NE(gm_AllocObjekt(load->id, kGoodProt, 5), nullptr);
    }
    return cart;
  }
  // The main function run invisibly on this machine.
  static void PlayInvisibly(std::vector<uint8_t>& rec) {
    cut_Run = cut_RunState{};
    cut_Run.invisible = 1;
    cut_Run.rec = rec.data();
    cut_randseed(cut_Get32(rec.data(), CUT_SEED));
    cmb_MainKampf(rec.data());
    cut_Run = cut_RunState{};
  }
  // A fighter copy in slot i: its person's record, its side's leader.
  static cmb_KaempferRec* Copy(int i, int32_t id, bool offense, uint8_t life = 100) {
    cmb_KaempferRec& f = cmb_Kaempfer[i];
    f = cmb_KaempferRec{};
    f.p = *Of(id);
    f.p.vitalitaet = life;
    f.leader = offense ? Of(kOff) : Of(kDef);
    return &f;
  }
  static bool Noted(const std::string& line) {
    for (const std::string& n : g_notes)
      if (n == line) return true;
    return false;
  }
  GebaeudeINST* base_ = nullptr;
  GebaeudeINST* raided_ = nullptr;
};

// ---- the start check ------------------------------------------------------------------

TEST_F(CmbModeTest, TheStartCheckTellsBothLeadersByKind) {
  struct Case {
    const char* what;
    uint8_t flags;
    int language;
    std::vector<intptr_t> texts;  // formatted, in order (kind names included)
    std::string kinds;            // argument kinds of the offense's message
    intptr_t note;
  } cases[] = {
      {"an ambush", CMBF_AMBUSH, 0, {3651, 3652}, "i", 450},
      {"a raid", CMBF_RAID, 0, {3464, 3654, 3655}, "sib", 453},
      {"a raid, language 2", CMBF_RAID, 2, {3464, 3654, 3655}, "sbi", 453},
      {"a patrol", CMBF_PATROL, 0, {3657, 3658}, "i", 456},
      {"no kind", 0, 0, {}, "", 0},
  };
  const int language = io_GetLanguage();
  for (const Case& k : cases) {
    g_texts.clear();
    g_told.clear();
    g_resolved.clear();
    ASSERT_EQ(io_SetLanguage(io_GetLanguageName(k.language)), k.language);
    std::vector<uint8_t> rec = Record(k.flags, {kF1}, {kF2});
    cut_Set32(rec.data(), CMB_REC_BASE, base_->id);
    cut_Set32(rec.data(), CMB_REC_DEFENSE, raided_->id);
    EXPECT_EQ(cmb_StartCheck(rec.data()), 1) << k.what;
    Passes();
    std::vector<intptr_t> ids;
    for (const Text& t : g_texts) ids.push_back(t.id);
    EXPECT_EQ(ids, k.texts) << k.what;
    if (k.texts.empty()) {
      EXPECT_TRUE(g_told.empty()) << k.what;
      continue;
    }
    EXPECT_EQ(g_told, (std::vector<int32_t>{kOff, kDef})) << k.what;
    const Text& first = g_texts[k.flags == CMBF_RAID ? 1 : 0];
    EXPECT_EQ(first.kinds, k.kinds) << k.what;
    // The offense is told of the defense leader, and the other way round.
    EXPECT_EQ(first.ints, std::vector<int32_t>{kSlotDef}) << k.what;
    EXPECT_EQ(g_texts.back().ints, std::vector<int32_t>{kSlotOff}) << k.what;
    int notes = 0;
    for (intptr_t t : g_resolved) notes += t == k.note;
    EXPECT_EQ(notes, 2) << k.what;
  }
  io_SetLanguage(io_GetLanguageName(language));
}

TEST_F(CmbModeTest, TheStartCheckRefusesWhatCannotBeFought) {
  ObjekteINST* full = Cart(true);
  ObjekteINST* empty = Cart(false);
  struct Case {
    const char* what;
    int32_t off_leader, def_leader;
    bool base;
    int32_t cart;
    int result;
  } cases[] = {
      {"all there", kOff, kDef, true, full->id, 1},
      {"an offense leader gone", kGone, kDef, true, full->id, 0},
      {"a defense leader gone", kOff, kGone, true, full->id, 0},
      {"one leader for both", kOff, kOff, true, full->id, 0},
      {"no base building", kOff, kDef, false, full->id, 0},
      {"an emptied cart", kOff, kDef, true, empty->id, 0},
      {"a vanished cart", kOff, kDef, true, 777777, 0},
  };
  for (const Case& k : cases) {
    g_told.clear();
    std::vector<uint8_t> rec = Record(CMBF_AMBUSH, {kF1}, {kF2});
    cut_Set32(rec.data(), CMB_REC_OFFENSE_LEADER, k.off_leader);
    cut_Set32(rec.data(), CMB_REC_DEFENSE_LEADER, k.def_leader);
    cut_Set32(rec.data(), CMB_REC_BASE, k.base ? base_->id : -1);
    cut_Set32(rec.data(), CMB_REC_CARTS + 4, k.cart);
    EXPECT_EQ(cmb_StartCheck(rec.data()), k.result) << k.what;
    Passes();
    if (!k.result) {
      EXPECT_TRUE(g_told.empty()) << k.what;
    }
  }
}

// ---- cancel conditions and the lists as they stand ----------------------------------------

TEST_F(CmbModeTest, TheListsDropWhatNoLongerExists) {
  ObjekteINST* full = Cart(true);
  std::vector<uint8_t> rec = Record(CMBF_AMBUSH, {kF1, kGone, kF2}, {kGone, kF3});
  cut_Set32(rec.data(), CMB_REC_CARTS, full->id);
  cut_Set32(rec.data(), CMB_REC_CARTS + 4, base_->id);  // a building, no cart
  cut_Set32(rec.data(), CMB_REC_CARTS + 8, 424242);
  int missing = 0;
  EXPECT_EQ(cmb_BereinigeListen(rec.data(), &missing), 2);
  EXPECT_EQ(missing, 1);
  EXPECT_EQ(cut_Get32(rec.data(), CMB_REC_OFF + 4), -1);
  EXPECT_EQ(cut_Get32(rec.data(), CMB_REC_OFF + 8), kF2);
  EXPECT_EQ(cut_Get32(rec.data(), CMB_REC_DEF), -1);
  EXPECT_EQ(cut_Get32(rec.data(), CMB_REC_DEF + 4), kF3);
  EXPECT_EQ(cut_Get32(rec.data(), CMB_REC_CARTS), +full->id);
  EXPECT_EQ(cut_Get32(rec.data(), CMB_REC_CARTS + 4), -1);
  EXPECT_EQ(cut_Get32(rec.data(), CMB_REC_CARTS + 8), -1);
}

// A combat that can no longer be fought ends at once, shown or not: no
// decision, no request, no scene (the time limit stays the framework's).
TEST_F(CmbModeTest, ACombatThatCannotBeFoughtIsCancelled) {
  struct Case {
    const char* what;
    uint8_t flags;
    bool demolish;
    bool empty_cart;
    std::vector<int32_t> offense;
  } cases[] = {
      {"a demolished base", CMBF_RAID, true, false, {kF1}},
      {"an emptied cart", CMBF_AMBUSH, false, true, {kF1}},
      {"no offense fighter left", CMBF_RAID, false, false, {kGone}},
  };
  for (const Case& k : cases) {
    for (int shown = 0; shown < 2; ++shown) {
      if (!base_->prot) base_ = gm_AllocGebaeude(kProtBase, kSlotOff);
      ASSERT_NE(base_, nullptr);
      g_notes.clear();
      g_health.clear();
      std::vector<uint8_t> rec = Record(k.flags, {}, {kF2});
      for (size_t i = 0; i < k.offense.size(); ++i) cut_Set32(rec.data(), CMB_REC_OFF + 4 * static_cast<int>(i), k.offense[i]);
      cut_Set32(rec.data(), CMB_REC_BASE, base_->id);
      cut_Set32(rec.data(), CMB_REC_DEFENSE, raided_->id);
      ObjekteINST* cart = Cart(!k.empty_cart);
      if (k.flags & CMBF_AMBUSH) cut_Set32(rec.data(), CMB_REC_CARTS, cart->id);
      // The start check does not look at the lists.
      EXPECT_EQ(cmb_StartCheck(rec.data()), k.empty_cart ? 0 : 1) << k.what;
      if (k.demolish) gm_FreeGebaeude(base_);
      if (shown) {
        cut_Run = cut_RunState{};
        cut_Run.rec = rec.data();
        cmb_MainKampf(rec.data());
        cut_Run = cut_RunState{};
      } else {
        PlayInvisibly(rec);
      }
      EXPECT_TRUE(g_notes.empty()) << k.what << " shown " << shown;
      EXPECT_TRUE(g_health.empty()) << k.what << " shown " << shown;
      EXPECT_EQ(cut_TimeLimit, 10) << k.what << " shown " << shown;
      EXPECT_EQ(cmb_RunningId(), -1) << k.what;
    }
  }
}

// ---- the decision without display ----------------------------------------------------------

// Equal sides and equal draws: the defense wins. Every counted fighter loses
// 0 to 180 health, once; the down, the freshly poisoned and the hired
// soldiers (their health is their own) lose nothing.
TEST_F(CmbModeTest, TheUnseenDecisionTiesToTheDefenseAndHurtsEachCountedFighter) {
  Of(kF3)->vitalitaet = 0;
  Of(kF4)->vitalitaet = CMB_GIFT;
  Of(kF5)->playermode = 11;
  // The draws in the order the decision makes them: one per counted
  // fighter (F2, F5 on the defense, F1 on the offense), then a and d.
  unsigned seed = 1;
  for (;; ++seed) {
    pl_srand(seed);
    for (int i = 0; i < 3; ++i) ch_rnd(10);
    const int a = ch_rnd(30), d = ch_rnd(30);
    if (a == d) break;
  }
  std::vector<uint8_t> rec = Record(CMBF_RAID, {kF1, kF3}, {kF2, kF4, kF5});
  cut_Set32(rec.data(), CMB_REC_BASE, base_->id);
  cut_Set32(rec.data(), CMB_REC_DEFENSE, raided_->id);
  // Equal sides: the counted fighters of both sides have no fighting skill,
  // so both sums are 0 and equal draws decide.
  for (int32_t id : {kF1, kF2, kF5}) Of(id)->talente[3] = 0;
  pl_srand(seed);
  PlayInvisibly(rec);
  EXPECT_TRUE(Noted("winner defense"));
  ASSERT_EQ(g_health.size(), 2u);
  EXPECT_EQ(+g_health[0].first, 4);  // F2
  EXPECT_EQ(+g_health[1].first, 3);  // F1
  for (const auto& h : g_health) {
    EXPECT_LE(+h.second, 0.0f);
    EXPECT_GE(+h.second, -180.0f);
    EXPECT_EQ(static_cast<int>(h.second) % 20, 0);
  }
  // Over many seeds the loss covers 0..180 in steps of 20.
  bool seen[10] = {};
  for (unsigned s = 1; s < 400; ++s) {
    g_health.clear();
    pl_srand(s);
    PlayInvisibly(rec);
    for (const auto& h : g_health) seen[static_cast<int>(-h.second) / 20] = true;
  }
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(seen[i]) << i * 20;
  // A fraction of strength counts: with equal draws the skilled offense wins.
  Of(kF1)->talente[3] = 252;
  g_notes.clear();
  pl_srand(seed);
  PlayInvisibly(rec);
  EXPECT_TRUE(Noted("winner offense"));
}

// One machine decides: in a network game the master's; the others leave it.
TEST_F(CmbModeTest, TheUnseenDecisionIsTheMastersAlone) {
  std::vector<uint8_t> rec = Record(CMBF_PATROL, {kF1}, {kF2});
  cut_Set32(rec.data(), CMB_REC_BASE, base_->id);
  main_GameMode = GMODE_NETWORK;
  cut_Set32(rec.data(), CMB_REC_MASTER, kDef);
  PlayInvisibly(rec);
  EXPECT_TRUE(g_notes.empty());
  EXPECT_TRUE(g_health.empty());
  cut_Set32(rec.data(), CMB_REC_MASTER, kOff);
  PlayInvisibly(rec);
  EXPECT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_health.size(), 2u);
  main_GameMode = GMODE_ALONE;
}

// ---- the scene ---------------------------------------------------------------------------------

TEST_F(CmbModeTest, TheSceneFollowsTheCombatAndTheRaidedBuilding) {
  struct Case {
    uint8_t flags;
    int kind, level;
    const char* scene;
    int border;
  } cases[] = {
      {CMBF_AMBUSH | CMBF_IN_TOWN, 0, 0, "Kampfszenario_STADT.ed3", 10},
      {CMBF_AMBUSH, 0, 0, "Kampfszenario_BERGPASS.ed3", 10},
      {CMBF_PATROL, 0, 0, "Kampfszenario_BERGPASS.ed3", 10},
      {CMBF_RAID, 16, 0, "Kampfszenario_RAEUBERLAGER.ed3", 15},
      {CMBF_RAID, 12, 0, "Kampfszenario_STEINBRUCH.ed3", 10},
      {CMBF_RAID, 11, 0, "Kampfszenario_WALDSTUECK.ed3", 10},
      {CMBF_RAID, 13, 0, "Kampfszenario_MINE.ed3", 10},
      {CMBF_RAID, 4, 1, "Kampfszenario_SCHMUGGLERLOCH.ed3", 10},
      {CMBF_RAID, 4, 2, "Kampfszenario_UNTERSCHLUPF.ed3", 10},
      {CMBF_RAID, 4, 3, "Kampfszenario_DIEBESGILDE.ed3", 10},
      {CMBF_RAID, 19, 1, "Kampfszenario_STADTWACHE_KLEIN.ed3", 10},
      {CMBF_RAID, 19, 2, "Kampfszenario_STADTWACHE_MITTEL.ed3", 10},
      {CMBF_RAID, 19, 3, "Kampfszenario_STADTWACHE_GROSS.ed3", 10},
      {CMBF_RAID, 8, 1, nullptr, 10},   // a workshop: the current scene
      {CMBF_RAID, 19, 4, nullptr, 10},
  };
  for (const Case& k : cases) {
    lpGebaeudePROT[kProtRaided].kind = static_cast<uint8_t>(k.kind);
    lpGebaeudePROT[kProtRaided].stufe = static_cast<uint8_t>(k.level);
    std::vector<uint8_t> rec = Record(k.flags, {kF1}, {kF2});
    cut_Set32(rec.data(), CMB_REC_DEFENSE, raided_->id);
    int border = 0;
    const char* scene = cmb_SzenenName(rec.data(), &border);
    const std::string what = std::to_string(k.flags) + " kind " + std::to_string(k.kind) + " level " +
                             std::to_string(k.level);
    if (k.scene) {
      EXPECT_STREQ(scene, k.scene) << what;
    } else {
      EXPECT_EQ(scene, nullptr) << what;
    }
    EXPECT_EQ(border, k.border) << what;
  }
  // A raid without its building stays where it is.
  std::vector<uint8_t> rec = Record(CMBF_RAID, {kF1}, {kF2});
  EXPECT_EQ(cmb_SzenenName(rec.data(), nullptr), nullptr);
}

// ---- the end ------------------------------------------------------------------------------------

TEST_F(CmbModeTest, TheEndComesWhenASideHasNobodyStandingOrTheMarkersAreTaken) {
  struct Case {
    const char* what;
    uint8_t off_life[2];
    uint8_t def_life[2];
    int markers;   // conquest markers in the scene
    int held;      // of them held by the offense
    int32_t loser;
  } cases[] = {
      {"both standing", {100, 100}, {100, 2}, 0, 0, -1},
      {"the offense down", {0, 0}, {100, 0}, 0, 0, kOff},
      {"the offense freshly poisoned", {4, 0}, {100, 0}, 0, 0, kOff},
      {"the defense down", {100, 0}, {0, 4}, 0, 0, kDef},
      {"nobody standing: the offense", {0, 0}, {0, 0}, 0, 0, kOff},
      {"every marker held", {100, 100}, {100, 100}, 2, 2, kDef},
      {"one marker of two", {100, 100}, {100, 100}, 2, 1, -1},
  };
  int32_t next_id = 100;
  for (const Case& k : cases) {
    for (cmb_KaempferRec& f : cmb_Kaempfer) f.p.slot = GM_FREE_SLOT;
    std::vector<uint8_t> rec = Record(CMBF_RAID, {kF1, kF2}, {kF3, kF4});
    cut_Set32(rec.data(), CUT_ID, next_id++);
    cut_Set32(rec.data(), CUT_PERSONS, kOff);
    cut_Set32(rec.data(), CUT_PERSONS + 4, kDef);
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec.data();
    cmb_Z.offense = Of(kOff);
    cmb_Z.defense = Of(kDef);
    cut_Run = cut_RunState{};
    cut_Run.rec = rec.data();
    cut_ResetCutInfo(rec.data());
    Copy(0, kF1, true, k.off_life[0]);
    cmb_KaempferRec* holder = Copy(1, kF2, true, k.off_life[1]);
    Copy(2, kF3, false, k.def_life[0]);
    Copy(3, kF4, false, k.def_life[1]);
    for (int i = 0; i < k.markers; ++i) {
      cmb_Z.marks[i].marker = 1;
      cmb_Z.marks[i].holder = i < k.held ? holder : nullptr;
    }
    // An escape flag counts for nothing.
    cmb_Z.marks[k.markers].marker = 0;
    cmb_Z.mark_count = k.markers + 1;
    g_set_fighter = 0;
    const Spieler* loser = cmb_CheckVerlierer(rec.data());
    EXPECT_EQ(loser ? +loser->id : -1, k.loser) << k.what;
    EXPECT_EQ(g_set_fighter, k.loser == -1 ? 0 : 1) << k.what;
    if (k.loser != -1) {
      // The give-up order in the first participant's record.
      const uint8_t* info = cut_CutInfo(0);
      bool found = false;
      for (int i = 0; i < CMB_BEFEHLE; ++i) {
        const uint8_t* e = info + CMB_INFO_BEFEHLE + CMB_BEFEHL_BYTES * i;
        if (cut_Get32(e, CMB_B_FIGHTER) == k.loser && e[CMB_B_KIND] == CMB_ORDER_GIVE_UP) found = true;
      }
      EXPECT_TRUE(found) << k.what;
    }
    // The loser is not set before the action comes.
    EXPECT_EQ(cmb_Z.loser, nullptr) << k.what;
  }
  cut_Run = cut_RunState{};
}

// The give-up is filed once, and again only after its request failed; the
// action sets the loser and says so.
TEST_F(CmbModeTest, TheGiveUpIsFiledAgainOnlyAfterItFailed) {
  std::vector<uint8_t> rec = Record(CMBF_RAID, {kF1}, {kF3});
  cut_Set32(rec.data(), CUT_PERSONS, kOff);
  cut_Set32(rec.data(), CUT_PERSONS + 4, kDef);
  cmb_Z.rec = rec.data();
  cmb_Z.offense = Of(kOff);
  cmb_Z.defense = Of(kDef);
  cut_Run.rec = rec.data();
  cut_ResetCutInfo(rec.data());
  Copy(0, kF1, true, 0);
  Copy(1, kF3, false, 100);
  for (int frame = 0; frame < 5; ++frame) cmb_CheckVerlierer(rec.data());
  EXPECT_EQ(g_set_fighter, 1);
  for (cm_StatusEntry& s : cm_StatusRing)
    if (s.Status == 0) s.Status = 2;
  cmb_CheckVerlierer(rec.data());
  cmb_CheckVerlierer(rec.data());
  EXPECT_EQ(g_set_fighter, 2);

  uint8_t entry[CMB_BEFEHL_BYTES] = {};
  cut_Set32(entry, CMB_B_FIGHTER, kOff);
  entry[CMB_B_KIND] = CMB_ORDER_GIVE_UP;
  ASSERT_NE(gm_Svc.cmb_ExOrder[CMB_ACT_GIVE_UP - 1], nullptr);
  gm_Svc.cmb_ExOrder[CMB_ACT_GIVE_UP - 1](nullptr, entry, 0);
  ASSERT_NE(cmb_Z.loser, nullptr);
  EXPECT_EQ(+cmb_Z.loser->id, kOff);
  EXPECT_TRUE(Noted("end loser 6001"));
  ASSERT_FALSE(g_texts.empty());
  EXPECT_EQ(g_texts.back().id, 3610);
  EXPECT_EQ(g_texts.back().ints, std::vector<int32_t>{kSlotOff});
  EXPECT_EQ(cmb_CheckVerlierer(rec.data()), cmb_Z.loser);
  EXPECT_EQ(g_set_fighter, 2);
  // A later give-up of the other side changes nothing.
  cut_Set32(entry, CMB_B_FIGHTER, kDef);
  gm_Svc.cmb_ExOrder[CMB_ACT_GIVE_UP - 1](nullptr, entry, 0);
  EXPECT_EQ(+cmb_Z.loser->id, kOff);
  cut_Run = cut_RunState{};
}

// In a network game the master's time-out files the give-up of the side
// with fewer standing fighters; a tie gives the offense up.
TEST_F(CmbModeTest, TheTimeOutGivesUpTheWeakerSide) {
  struct Case {
    const char* what;
    uint8_t off_life[2];
    uint8_t def_life[2];
    int32_t loser;
  } cases[] = {
      {"the offense weaker", {100, 0}, {100, 100}, kOff},
      {"the defense weaker", {100, 100}, {100, 0}, kDef},
      {"a tie", {100, 100}, {100, 2}, kOff},
  };
  int32_t next_id = 200;
  for (const Case& k : cases) {
    std::vector<uint8_t> rec = Record(CMBF_RAID, {kF1, kF2}, {kF3, kF4});
    cut_Set32(rec.data(), CUT_ID, next_id++);
    cut_Set32(rec.data(), CUT_PERSONS, kOff);
    cut_Set32(rec.data(), CUT_PERSONS + 4, kDef);
    cmb_Z = cmb_Zustand{};
    cmb_Z.rec = rec.data();
    cmb_Z.offense = Of(kOff);
    cmb_Z.defense = Of(kDef);
    cut_Run.rec = rec.data();
    cut_ResetCutInfo(rec.data());
    Copy(0, kF1, true, k.off_life[0]);
    Copy(1, kF2, true, k.off_life[1]);
    Copy(2, kF3, false, k.def_life[0]);
    Copy(3, kF4, false, k.def_life[1]);
    g_notes.clear();
    cmb_GibAufNachZeit(rec.data());
    EXPECT_TRUE(Noted("order " + std::to_string(k.loser) + " 5")) << k.what;
  }
  cut_Run = cut_RunState{};
}

// ---- the first round and the clean-up ------------------------------------------------------------

TEST_F(CmbModeTest, TheFirstRoundReportsWhetherTheFightEndedBeforeItBegan) {
  struct Case {
    int retreat;
    int32_t spoils;
    int32_t result, reported;
  } cases[] = {{0, 0, 1, 0}, {1, 350, 0, 350}, {1, -1, 0, -1}};
  for (const Case& k : cases) {
    uint8_t info[CUTINFO_BYTES];
    std::memset(info, 0xAB, sizeof info);
    cmb_Z.retreat = k.retreat;
    cmb_Z.spoils = k.spoils;
    cut_ResetRound();
    cmb_Entscheidung(info, nullptr);
    EXPECT_EQ(cut_Get32(info, CMB_INFO_RESULT), k.result);
    EXPECT_EQ(cut_Get32(info, CMB_INFO_SPOILS), k.reported);
  }
}

// The clean-up hands each fighter's damage to its person, from the master's
// machine or alone; hired soldiers keep their own health.
TEST_F(CmbModeTest, TheCleanUpWritesTheDamageBackButNotForHiredSoldiers) {
  Of(kF1)->gesundheit_mod = -10;
  Of(kF2)->gesundheit_mod = -5;
  Of(kF2)->playermode = 11;
  struct Case {
    const char* what;
    uint32_t mode;
    int32_t master;
    size_t changes;
  } cases[] = {
      {"alone", GMODE_ALONE, kDef, 1},
      {"the master's machine", GMODE_NETWORK, kOff, 1},
      {"another machine", GMODE_NETWORK, kDef, 0},
  };
  for (const Case& k : cases) {
    g_health.clear();
    main_GameMode = k.mode;
    std::vector<uint8_t> rec = Record(CMBF_RAID, {kF1}, {kF2});
    cut_Set32(rec.data(), CMB_REC_MASTER, k.master);
    cut_Run = cut_RunState{};
    cut_Run.rec = rec.data();
    Copy(0, kF1, true)->p.gesundheit_mod = -40;
    Copy(1, kF2, false)->p.gesundheit_mod = -60;
    cmb_ExitSzene(rec.data());
    ASSERT_EQ(g_health.size(), k.changes) << k.what;
    if (k.changes) {
      EXPECT_EQ(+g_health[0].first, 3) << k.what;
      EXPECT_FLOAT_EQ(+g_health[0].second, -30.0f) << k.what;
    }
  }
  main_GameMode = GMODE_ALONE;
  cut_Run = cut_RunState{};
}

}  // namespace
