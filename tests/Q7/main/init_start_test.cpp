// The start of a new game on the sample model: a town with one building of
// every prototype kind, the town person, the town hall's treasury and a human
// player; the population step runs through the command system alone.
// ZARNE_UPDATE_GOLDEN=1 writes the population dump anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "err.h"
#include "err_capture.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "init_start.h"
#include "m_alloc.h"
#include "main_state.h"
#include "pl_sys.h"
#include "request_run.h"
#include "sim_town.h"
#include "sim.h"
#include "sv.h"
#include "zt_paths.h"

namespace {

enum : int { kRathausKind = 15, kKasse = 277, kBusinessKind = 8 };


int Count(bool (*what)(const Spieler&)) {
  int n = 0;
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && what(p)) ++n;
  return n;
}

uint32_t FixedClock() { return 4711; }

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mode_ = main_GameMode;
    m_init(1 << 16);
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    gm_Svc = gm_Services{};
    sim_InstallServices();
    cm_Open();
    amt_InitAemter();
    init_StartHk = init_StartHooks{};
    init_StartHk.seed_clock = FixedClock;
    main_GameMode = GMODE_NEW | GMODE_ALONE;
  }
  void TearDown() override {
    main_GameMode = saved_mode_;
    init_StartHk = init_StartHooks{};
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
  }

  // The town: max players, a human with that profession, and per prototype
  // kind `per_kind` buildings of its first prototype (residences 4 and 5 three
  // times each).
  void BuildTown(int max_players, int beruf, int per_kind = 1) {
    gm_srnd(12345);
    gm_IdCounter = 1;  // the same ids whatever ran before
    pl_srand(12345);
    gm_ResetSpieler();
    av_ResetAvatare();
    cm_ResetSessionState();
    sim_ResetPersonen();
    sim_InitStadt();
    Spieler& stadt = stp_MakeStadt();
    gm_Staedte[0].kopf_b = static_cast<uint8_t>(max_players);
    Spieler* p = rq_MadePerson(cm_RequestAllocClientSpieler(-1, -1, 24, beruf, 1342, 0, 0, "Konrad", "Probe"));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->playermode, 6);
    gm_LocalPlayerSlot = p->slot;
    for (int kind = 0; kind < INIT_BUSINESS_KINDS; ++kind) {
      int prots[GM_MAX_GEB_PROT];
      const int n = gm_GetGebaeudeProtsOfKind(kind, prots);
      int prot = 0;
      for (int i = 0; i < n && !prot; ++i)
        if (prots[i] > 0 && prots[i] != 68 && prots[i] != 69 && prots[i] != 70) prot = prots[i];
      if (!prot) continue;
      const int32_t owner = kind == kRathausKind ? stadt.id : -1;
      for (int i = 0; i < (kind == kRathausKind ? 1 : per_kind); ++i)
        ASSERT_NE(rq_MadeGeb(cm_RequestAllocObjekt(prot, owner, 0, nullptr)), nullptr) << "kind " << kind;
    }
    for (int prot : {4, 5})
      for (int i = 0; i < 3; ++i) ASSERT_NE(rq_MadeGeb(cm_RequestAllocObjekt(prot, -1, 0, nullptr)), nullptr);
    ASSERT_NE(gm_GetStadtGebaeude(1), nullptr);
  }

  uint32_t saved_mode_ = 0;
};

bool ComputerHead(const Spieler& p) { return p.playermode == 5; }
bool Young(const Spieler& p) { return p.playermode == 3 && p.v452 >= 1 && p.v452 <= 9; }

TEST_F(StartTest, ComputerHeadsFillTheFreePlaces) {
  struct Case {
    const char* what;
    int max_players;
    uint32_t mode;
    int heads;  // computer heads made
  };
  const Case cases[] = {
      {"as many places as humans", 1, 0, 0},
      {"three free places", 4, 0, 3},
      {"more places than heads can be", 200, 0, 7},
      {"a tutorial game", 4, GMODE_TUTORIAL, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    main_GameMode |= c.mode;
    BuildTown(c.max_players, 24);
    ASSERT_EQ(init_StartDynastien(0), 1);
    EXPECT_EQ(Count(ComputerHead), c.heads);
    for (const Spieler& p : gm_Spieler) {
      if (p.slot == GM_FREE_SLOT || p.playermode != 5) continue;
      if (c.mode & GMODE_TUTORIAL) EXPECT_EQ(p.beruf, 18);
      else EXPECT_NE(p.beruf, 24) << "the human's profession is taken";
    }
  }
}

TEST_F(StartTest, TheTreasuryAndTheTownsBuildingsAreTheTowns) {
  BuildTown(4, 24);
  const ObjekteINST* kasse = gm_FindObjektTief(gm_GetStadtGebaeude(1)->inhalt, kKasse);
  ASSERT_NE(kasse, nullptr);
  const int vorher = gm_GetGeld(gm_Obj(kasse->first_child));
  init_StartDynastien(0);
  EXPECT_EQ(gm_GetGeld(gm_Obj(kasse->first_child)) - vorher, 480000);
  // Every building has an owner now: nobody's buildings went to the town for sale.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (g.prot && g.prot != 68 && g.prot != 69 && g.prot != 70) {
      EXPECT_NE(uint16_t{g.owner}, GM_FREE_SLOT) << "prot " << +g.prot;
    }
  }
  // The two kind-12 persons carry their markers 0 and 1.
  std::vector<int> markers;
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.playermode == 12) markers.push_back(p.sonderamt);
  EXPECT_EQ(markers, (std::vector<int>{0, 1}));
}

// The human's workshop counts for its kind: one computer master more, and
// the third building of the kind stays the town's.
TEST_F(StartTest, AKindWithTwoBusinessesGetsNoFurtherMaster) {
  BuildTown(1, 24, 3);
  init_StartDynastien(0);
  int human = 0, masters = 0, town = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || lpGebaeudePROT[g.prot].kind != kBusinessKind) continue;
    ASSERT_LT(uint16_t{g.possessor}, GM_MAX_SPIELER);
    const int kind = gm_Spieler[g.possessor].playermode;
    human += kind == 6;
    masters += kind == 2;
    town += kind == 10;
  }
  EXPECT_EQ(human, 1);
  EXPECT_EQ(masters, 1);
  EXPECT_EQ(town, 1);
}

// Eleven heads and room for all: the first eight in slot order get their
// residences, the others none.
TEST_F(StartTest, OnlyTheFirstEightHeadsGetResidences) {
  BuildTown(1, 24);
  for (int i = 0; i < 6; ++i) ASSERT_NE(rq_MadeGeb(cm_RequestAllocObjekt(4, -1, 0, nullptr)), nullptr);
  std::vector<Spieler*> heads = {&gm_Spieler[gm_LocalPlayerSlot]};
  for (int i = 0; i < 10; ++i) {
    Spieler* p = rq_MadePerson(cm_RequestAllocSpieler(5, -1, -1, 16, -1, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    heads.push_back(p);
  }
  init_VerteileGebaeude();
  for (size_t i = 0; i < heads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heads[i]->wohnsitz != 0, i < INIT_MAX_HEADS);
  }
}

// A workshop whose product's ingredients cost nothing gets no raw materials
// and says so.
TEST_F(StartTest, AProductWithoutCostsIsReported) {
  BuildTown(1, 24);
  GebaeudeINST* werkstatt = nullptr;
  ObjekteINST* lager = nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE && !lager; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (!g->prot || gm_GetGebaeudeKlasse(g->prot) != 1) continue;
    if ((lager = gm_FindObjektTief(g->inhalt, 255))) werkstatt = g;
  }
  ASSERT_NE(lager, nullptr);
  // A product made of an ingredient that is worth nothing, in place of the
  // last two prototypes (the model is opened anew for every test).
  const int frei = GM_MAX_OBJ_PROT - 1;
  ObjektePROT& produkt = lpObjektePROT[frei];
  produkt = ObjektePROT{};
  produkt.kind = 32;
  produkt.zutaten[0] = static_cast<uint16_t>(frei - 1);
  produkt.mengen[0] = 1;
  lpObjektePROT[frei - 1] = ObjektePROT{};
  lpObjektePROT[frei - 1].kind = 37;
  ASSERT_EQ(eval_ObjektPreis2Credits(frei - 1, 100), 0.0f);
  gm_handle goods = lager->first_child;
  gm_ClearContainer(&goods);
  lager->first_child = goods;
  ASSERT_NE(gm_AllocObjekt(lager->id, frei, 1), nullptr);
  // The product comes first in the storage.
  ObjekteINST* first = gm_Obj(lager->first_child);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(uint16_t{first->prot}, frei);
  err_Captured().clear();
  init_Betrieb(werkstatt);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_NE(err_Captured()[0].find("init_Betrieb(): costs are zero"), std::string::npos);
}

TEST_F(StartTest, TheYoungPeopleAreSixteenWhateverTheTownsSize) {
  for (int per_kind : {1, 3}) {
    SCOPED_TRACE(per_kind);
    TearDown();
    SetUp();
    BuildTown(4, 24, per_kind);
    init_StartDynastien(0);
    EXPECT_EQ(Count(Young), 16);
  }
}

// The activities arrive in the activity table: a sale for every building
// nobody owned, the mission supervisor, the standing ones, a church service
// per church.
TEST_F(StartTest, ActivitiesReachTheActivityTable) {
  he_Install();
  he_FreeAllHandlungen();
  BuildTown(4, 24);
  cm_SetMissionMode(5);
  init_StartDynastien(0);
  cm_SetMissionMode(255);
  int counts[256] = {};
  int churches = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    churches += lpGebaeudeINST[i].prot && lpGebaeudePROT[lpGebaeudeINST[i].prot].kind == 7;
  for (int type = 0; type < 256; ++type) {
    const he_Criterion c{HE_FF_TYPE, type};
    for (gm_handle h = he_ff_Handlung(1, &c); h; h = he_fn_Handlung()) {
      ++counts[type];
      const Handlung* he = he_Get(h);
      ASSERT_NE(he, nullptr);
      if (type == HE_GEB_VERKAUFEN) {
        SCOPED_TRACE(he->params[0]);
        const GebaeudeINST* g = gm_GetGebaeudeByID(he->params[0]);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(he->person_id, int32_t{gm_Stadtspieler->id});
        EXPECT_EQ(he->params[1], gm_CalcGebaeudeWert(g, g->zustand));
        EXPECT_EQ(he->params[2], 2);
        EXPECT_EQ(uint16_t{g->owner}, uint16_t{gm_Stadtspieler->slot});  // the town sells it
      }
    }
  }
  EXPECT_GT(counts[HE_GEB_VERKAUFEN], 0);
  EXPECT_EQ(counts[HE_MISSION_SUPERVISOR], 1);
  EXPECT_EQ(counts[109], 1);  // immigration
  EXPECT_EQ(counts[107], 1);  // the bard
  EXPECT_EQ(counts[122], 1);  // the politicians
  EXPECT_EQ(counts[43], churches);
  he_FreeAllHandlungen();
}

TEST_F(StartTest, AFixedSeedGivesTheGoldenPopulation) {
  BuildTown(4, 24);
  init_StartDynastien(0);
  const std::string got = init_PopulationText();
  const std::string path = zt_TestData("/golden/population.txt");
  if (std::getenv("ZARNE_UPDATE_GOLDEN")) std::ofstream(path) << got;
  std::ifstream f(path);
  ASSERT_TRUE(f) << path << " (ZARNE_UPDATE_GOLDEN=1 writes it)";
  std::stringstream want;
  want << f.rdbuf();
  EXPECT_EQ(got, want.str());
}

}  // namespace

// Developer mode's test workshop: the first hideout (prototype 11) becomes
// the player's with three workers, its rooms and a stocked storage; only
// while the combat test keys are on.
TEST_F(StartTest, TheTestWorkshopIsTheFirstHideoutStockedForThePlayer) {
  BuildTown(4, 24);
  ASSERT_NE(rq_MadeGeb(cm_RequestAllocObjekt(11, -1, 0, nullptr)), nullptr);
  GebaeudeINST* first = nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE && !first; ++i)
    if (lpGebaeudeINST[i].prot == 11) first = &lpGebaeudeINST[i];
  ASSERT_NE(first, nullptr);
  Spieler* me = &gm_Spieler[gm_LocalPlayerSlot];

  init_InstallStart();
  sv_DevCombatKeys = 0;
  init_StartHk.dev_test_workshop(me);
  EXPECT_EQ(init_TestWorkshop, nullptr);
  EXPECT_NE(first->owner, me->slot);

  sv_DevCombatKeys = 1;
  init_StartHk.dev_test_workshop(me);
  sv_DevCombatKeys = 0;
  ASSERT_EQ(init_TestWorkshop, first);
  EXPECT_EQ(first->owner, me->slot);
  EXPECT_EQ(first->possessor, me->slot);
  for (int room : {96, 92, 101}) EXPECT_NE(gm_FindObjektTief(first->inhalt, room), nullptr) << room;
  int workers = 0;
  for (const Spieler& p : gm_Spieler) workers += p.slot != GM_FREE_SLOT && p.arbeitsplatz == gm_GebHandle(first);
  EXPECT_GE(workers, 3);
  const ObjekteINST* lager = gm_FindObjektTief(first->inhalt, 278);
  ASSERT_NE(lager, nullptr);
  EXPECT_EQ(lager->kind_block[0], 6);
  EXPECT_EQ(lager->kind_block[1], 6);
  for (int good : {350, 344, 374, 366, 370}) {
    const ObjekteINST* o = gm_FindObjektTief(lager->first_child, good);
    ASSERT_NE(o, nullptr) << good;
    EXPECT_EQ(gm_GetLagerMenge(lager, o), 2) << good;
  }
}
