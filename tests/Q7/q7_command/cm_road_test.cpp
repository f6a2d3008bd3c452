// The road of one request on the sample model: a player sells steel at the
// town market. The sale is requested, travels (alone, or through the relay),
// runs, fills its status entry, and the stock and the money have changed.
// Then two machines that run the same command stream through the relay end
// with byte-identical records.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "cm_model_snapshot.h"
#include "cm_relay.h"
#include "cm_town_fakes.h"
#include "gm.h"
#include "gm_services.h"
#include "amt.h"
#include "init_start.h"
#include "m_alloc.h"
#include "pl_time.h"
#include "sim.h"
#include "tb.h"
#include "zt_paths.h"

using namespace cm_fixture;

namespace {

enum : int { kTaler = 399, kLagerflaeche = 42, kStandLager = 278, kStadtGeld = 10000 };

// The first object of a container's list (list heads lie unaligned).
ObjekteINST* First(int32_t parent) {
  gm_handle* h = gm_GetContainerHead(parent);
  gm_handle v = 0;
  if (h) std::memcpy(&v, h, sizeof v);
  return gm_Obj(v);
}
ObjekteINST* Stack(int32_t parent, int prot) {
  for (ObjekteINST* o = First(parent); o; o = gm_Obj(o->next))
    if (o->prot == prot) return o;
  return nullptr;
}
int32_t Menge(int32_t parent, int prot) {
  const ObjekteINST* o = Stack(parent, prot);
  return o ? o->menge : 0;
}
int32_t Geld(const Spieler* p) { return gm_GetStadtGeld(gm_Obj(p->inventar), 0); }

// A request's result once it ran (0 while it waits or when it failed).
GebaeudeINST* ResultGeb(int r) {
  return r >= 0 && cm_GetRequestStatus(r) == 1 && cm_GetRequestResultKind(r) == 2 ? gm_Geb(cm_GetRequestResult(r))
                                                                                   : nullptr;
}
Spieler* ResultPerson(int r) {
  if (r < 0 || cm_GetRequestStatus(r) != 1 || cm_GetRequestResultKind(r) != 1) return nullptr;
  const gm_handle h = cm_GetRequestResult(r);
  return h ? &gm_Spieler[h - 1] : nullptr;
}
bool Ran(const std::vector<int>& rs) {
  for (int r : rs)
    if (r >= 0 && cm_GetRequestStatus(r) == 0) return false;
  return true;
}


}  // namespace

class RoadTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    std::memcpy(saved_staedte_, gm_Staedte, sizeof saved_staedte_);
    cm_WarenHk = cm_WarenHooks{};
    m_init(64);
    gm_Svc = gm_Services{};
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Heimstadt");
    gm_Staedte[0].waehrung = kTaler;
    gm_InitMarktBloecke();
    gm_AktStadt = 0;
    gm_LocalPlayerSlot = -1;
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;

    holz_ = gm_GetObjektProtByName("STAHL");
    ASSERT_GT(holz_, 0);
    stadt_ = Person(1, 4, kStadtGeld);
    spieler_ = Person(2, 6, 50);
    markt_ = gm_AllocGebaeude(gm_GetGebaeudeProtByName("MARKT"), stadt_->slot);
    ASSERT_NE(markt_, nullptr);
    werkstatt_ = gm_AllocGebaeude(gm_GetGebaeudeProtByName("SCHMIEDE"), spieler_->slot);
    ASSERT_NE(werkstatt_, nullptr);
    lager_ = gm_FindObjektTief(werkstatt_->inhalt, kLagerflaeche);
    ASSERT_NE(lager_, nullptr);
    // The stall the market template names for the good, and its storage.
    const MarktEintrag* e = gm_GetMarktEintrag(0, holz_);
    ASSERT_NE(e, nullptr);
    const ObjekteINST* stand = gm_FindObjektTief(markt_->inhalt, e->stand_raum);
    ASSERT_NE(stand, nullptr);
    stand_lager_ = gm_FindObjektTief(stand->first_child, kStandLager);
    ASSERT_NE(stand_lager_, nullptr);
    ASSERT_NE(gm_AllocObjekt(lager_->id, holz_, 10), nullptr);
    gm_InitMarktPreise(0);
    preis_ = static_cast<int32_t>(gm_GetMarktPreis(holz_, 0));
    ASSERT_GT(preis_, 0);
    ASSERT_LE(4 * preis_, kStadtGeld);
  }
  void TearDown() override {
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    std::memcpy(gm_Staedte, saved_staedte_, sizeof saved_staedte_);
    cm_WarenHk = cm_WarenHooks{};
    CmTest::TearDown();
  }

  // A person of that kind in a slot, with money of town 0.
  static Spieler* Person(int slot, int kind, int32_t geld) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = gm_IdCounter++;
    p.playermode = static_cast<uint8_t>(kind);
    p.vitalitaet = 100;
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    if (geld) gm_AddObjekt(p.id, kTaler, geld);
    return &p;
  }

  // What the trade panel asks for: four units at the market price.
  int Sell(int32_t menge = 4) {
    return cm_RequestSellObjekt(stand_lager_->id, lager_->id, holz_, 0, menge, preis_);
  }

  // The state a finished sale of four units leaves, and its status entry.
  void ExpectSold(int r) {
    EXPECT_EQ(cm_GetRequestStatus(r), 1);
    EXPECT_EQ(cm_GetRequestResultKind(r), 3);
    ObjekteINST* am_stand = Stack(stand_lager_->id, holz_);
    ASSERT_NE(am_stand, nullptr);
    EXPECT_EQ(cm_GetRequestResult(r), gm_ObjHandle(am_stand));
    EXPECT_EQ(Menge(lager_->id, holz_), 6);
    EXPECT_EQ(+am_stand->menge, 5);  // four and the kept unit of the store
    EXPECT_EQ(Geld(spieler_), 50 + 4 * preis_);
    EXPECT_EQ(Geld(stadt_), kStadtGeld - 4 * preis_);
    EXPECT_EQ(+spieler_->werte[2], 4 * preis_);  // the seller's sales
    EXPECT_EQ(+stadt_->werte[5], 4 * preis_);    // the buyer's purchases
  }

  int holz_ = 0;
  int32_t preis_ = 0;
  Spieler* stadt_ = nullptr;
  Spieler* spieler_ = nullptr;
  GebaeudeINST* markt_ = nullptr;
  GebaeudeINST* werkstatt_ = nullptr;
  ObjekteINST* lager_ = nullptr;
  ObjekteINST* stand_lager_ = nullptr;
  StadtEintrag saved_staedte_[GM_MAX_STAEDTE];
};

TEST_F(RoadTest, SaleAtTheMarketAlone) {
  const int r = Sell();
  ASSERT_GE(r, 0);
  EXPECT_EQ(cm_GetRequestStatus(r), 0);  // waits for its turn
  EXPECT_EQ(Menge(lager_->id, holz_), 10);
  Pass();
  ExpectSold(r);
}

TEST_F(RoadTest, FailedSaleChangesNothing) {
  struct Case {
    const char* what;
    int32_t menge;
    int32_t stadtgeld;
  };
  // The store keeps one unit back; the town pays for every unit.
  const Case cases[] = {{"more than the stock", 10, kStadtGeld}, {"more than the buyer's money", 4, 4 * preis_ - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gm_SubObjekt(stadt_->id, kTaler, Geld(stadt_) - c.stadtgeld);
    ASSERT_EQ(Geld(stadt_), c.stadtgeld);
    const std::vector<uint8_t> before = cm_snapshot::Snapshot();
    const int r = Sell(c.menge);
    ASSERT_GE(r, 0);
    Pass();
    EXPECT_EQ(cm_GetRequestStatus(r), 2);
    EXPECT_EQ(cm_snapshot::FirstDifference(before, cm_snapshot::Snapshot()), "");
    gm_AddObjekt(stadt_->id, kTaler, kStadtGeld - c.stadtgeld);
  }
}

// ---- through the relay -----------------------------------------------------

class RoadRelayTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    ASSERT_TRUE(relay_.Open());
  }
  void TearDown() override {
    CmLeaveRelay(relay_);
    RoadTest::TearDown();
  }
  bool Join() { return tb_Open(14, 0) != 0 && CmJoinRelay(relay_); }
  enum : uint8_t { kEnd = cmdt_SET_BERUF };
  int32_t schenke_ = -1, farm_ = -1;
  // Files the requests and passes until each has run.
  static bool RunAll(const std::vector<int>& rs) {
    for (int r : rs)
      if (r < 0) return false;
    return PassUntil([&] { return Ran(rs); });
  }
  // The person, building and character commands of one machine, in two
  // rounds: what the first makes, the second changes and removes. This one
  // builds, the other makes persons; the characters have no figures here, so
  // their commands change the model part alone.
  bool PersonsAndBuildings(bool child) {
    enum : int { kKate = 1, kPflanzhof = 30, kSchenke = 53, kKirche = 68, kTanne = 439 };
    const float pos[4] = {300, 0, -1600, 1};
    const float angles[3] = {0, 1.5f, 0};
    // Models load on both machines, numbered apart as two engines would.
    static gm_handle next_model;
    next_model = child ? 5000 : 100;
    auto load = [](const char*) -> gm_handle { return next_model++; };
    gm_Svc.d3_LoadObjectGroup = load;
    gm_Svc.plt_LoadObjectGroup = load;
    gm_Svc.lc_GetGebaeudeBauplatz = [](const char*, const gm_Vec3*) -> gm_handle { return 7; };
    if (child) {
      const int kate = cm_RequestAllocObjekt(kKate, spieler_->id, 0, nullptr);
      const int buerger = cm_RequestAllocSpieler(4, -1, -1, 25, -1, 7, 0, 1);
      const int gast = cm_RequestAllocClientSpieler(-1, -1, 20, 3, 1345, 0, 1, "Konrad", "Fugger");
      const int figur = cm_RequestAllocCharacter(4, -1, -1, 0, 19, 0);
      const int figur2 = cm_RequestAllocCharacter(4, -1, -1, 2, 0, 0);
      if (!RunAll({kate, buerger, gast, figur, figur2})) return false;
      GebaeudeINST* g = ResultGeb(kate);
      Spieler* b = ResultPerson(buerger);
      Spieler* f = ResultPerson(figur);
      Spieler* f2 = ResultPerson(figur2);
      if (!g || !b || !f || !f2 || !ResultPerson(gast)) return false;
      const int32_t gi = g->id, bi = b->id, fi = f->id, f2i = f2->id;
      return RunAll({
          cm_RequestSetWohnsitz(gi, bi),
          cm_RequestEmployWorkerFor(werkstatt_->id, gi, 1, -1, 0, 5),
          cm_RequestChrWalkToPos(fi, 5, 6, 0),
          cm_RequestChrWalkToDummy(fi, gi, -1, "tuer"),
          cm_RequestChrMoveToUniverse(fi, gi, -1, "tuer"),
          cm_RequestChrStop(fi),
          cm_RequestChrSetPosition(fi, 0, 10, 0, 20),
          cm_RequestChrFade(fi, 0),
          cm_RequestCreateChr(fi, -1, -1),
          cm_RequestChrUseGate(fi, gi, -1),
          cm_RequestChrPlayAnim(fi, "winken", 1),
          cm_RequestChrSetModel(fi, "MANN"),
          cm_RequestStopChrScript(fi),
          cm_RequestFreeChr(f2i),
          cm_RequestKillSpieler(fi, 0),
          cm_RequestFree(bi),
      });
    }
    const int farm = cm_RequestAllocObjekt(kPflanzhof, spieler_->id, 0, nullptr);
    const int kate = cm_RequestAllocObjekt(kKate, spieler_->id, 0, nullptr);
    const int kirche = cm_RequestAllocObjekt(kKirche, -1, 0, nullptr);
    const int schenke = cm_RequestCreateGeb(spieler_->id, kSchenke, pos, angles);
    const int figur = cm_RequestAllocCharacter(4, -1, -1, 0, 0, 0);
    if (!RunAll({farm, kate, kirche, schenke, figur})) return false;
    GebaeudeINST* fa = ResultGeb(farm);
    GebaeudeINST* ka = ResultGeb(kate);
    GebaeudeINST* sc = ResultGeb(schenke);
    Spieler* f = ResultPerson(figur);
    if (!fa || !ka || !sc || !f || !ResultGeb(kirche)) return false;
    const uint8_t cells[4] = {3, 4, 5, 6};
    schenke_ = sc->id;
    farm_ = fa->id;
    return RunAll({
        cm_RequestSetPlantMap(fa->id, 4, 4, kTanne, 0, -1),
        cm_RequestSetGebBesitzer(ka->id, stadt_->id, stadt_->id),
        cm_RequestSetGebUpgrade(ka->id),
        cm_RequestChrGotoBuilding(f->id, -1, -1, 1, "", ""),
        cm_RequestKampfMove("figur", 7, 8, ""),
        cm_RequestChrSetWaypoints("figur", 0, 2, cells),
        cm_RequestKillTransporter(ka->id),
        cm_RequestKillGeb(sc->id),
        cm_RequestFree(fa->id),
    });
  }
  // A tavern of the town (its dark corner and regulars' table with offers
  // and free seats) and the stand-ins of activities, cutscenes, crimes and
  // evidence, the same on both machines before they part.
  bool PrepareTown() {
    enum : int { kWirtshaus = 54, kDarkCorner = 300, kTable = 301 };
    sim_InitStadt();
    cm_WarenHk.sim_SetStadtStatistik = sim_SetStadtStatistik;
    town_ = std::make_unique<cm_town::Fakes>();
    const int32_t players[1] = {spieler_->id};
    cm_town::Install(town_.get(), players, 1);
    gm_Svc.gs_GetGesetz = sim_GetGesetz;  // the laws' own table: ranges and crime weights
    stadt_->v524 = spieler_->v524 = -1;  // in no cutscene
    GebaeudeINST* t = gm_AllocGebaeude(kWirtshaus, stadt_->slot);
    if (!t) return Failed("no tavern");
    t->possessor = GM_FREE_SLOT;  // nobody holds it: its table may be cleared
    ObjekteINST* corner = gm_FindObjektTief(t->inhalt, kDarkCorner);
    ObjekteINST* table = gm_AllocObjekt(t->id, kTable, 1);
    if (!corner || !table) return Failed("no dark corner or table");
    for (int i = 0; i < 3; ++i) gm_SetKBInt(corner->kind_block, 1 + i, 71 + i);
    gm_SetKBInt(corner->kind_block, 4, -10);  // cleared long ago
    for (int i = 0; i < 4; ++i) gm_SetKBInt(table->kind_block, 1 + i, -1);
    tavern_ = t->id;
    return true;
  }
  // The town's commands of one machine. This one simulates the town: it
  // starts and runs the event generator and publishes the statistics (65),
  // and files crimes, evidence and laws; the other fills activities,
  // cutscenes and the tavern. Refused records change nothing anywhere.
  bool TownRound(bool child) {
    using cm_town::Fakes;
    if (child) {
      uint8_t info[CM_HANDLUNG_INFO] = {};
      info[CM_HI_TYPE] = 5;
      Fakes::Set32(info, CM_HI_PERSON, spieler_->id);
      Fakes::Set32(info, CM_HI_PERSON2, -1);
      uint8_t cut[CM_CUTSCENE_BYTES] = {};
      cut[CM_CUT_TYPE] = 1;
      Fakes::Set32(cut, CM_CUT_MASTER, spieler_->id);
      for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) Fakes::Set32(cut, CM_CUT_PERSONS + 4 * i, -1);
      const int he = cm_RequestAllocHE(info);
      const int queued = cm_RequestAddCutscene(cut);
      const int second = cm_RequestAllocCutscene(cut);
      if (!RunAll({he, queued, second})) return Failed("activities and cutscenes did not run");
      for (int r : {he, queued, second})
        if (cm_GetRequestStatus(r) != 1) return Failed("an activity or cutscene was refused");
      const int32_t serial = town_->he[cm_GetRequestResult(he) - 1].serial;
      const int32_t c1 = Fakes::Get32(town_->queue[cm_GetRequestResult(queued) - 1], CM_CUT_ID);
      const int32_t c2 = Fakes::Get32(town_->queue[cm_GetRequestResult(second) - 1], CM_CUT_ID);
      uint8_t payload[CM_SETHE_BYTES] = {}, area[CM_HE_AREA], cutinfo[CM_CUTINFO_BYTES];
      Fakes::Set32(payload, 0, serial);
      std::memset(area, 7, sizeof area);
      std::memset(cutinfo, 9, sizeof cutinfo);
      int32_t bound[CM_CUT_PARTICIPANTS];
      for (int32_t& b : bound) b = -1;
      bound[0] = spieler_->id;
      bound[1] = stadt_->id;
      const std::vector<int> rs = {
          cm_RequestSetHE(payload, area),
          cm_RequestChangePlayerHE(spieler_->id, 3),
          cm_RequestSendCutInfo(spieler_->id, c1, cutinfo),
          cm_RequestAddCutsceneMember(c1, spieler_->id),
          cm_RequestAddCutsceneMember(c1, stadt_->id),
          cm_RequestRemoveCutsceneMember(c1, stadt_->id),
          cm_RequestSetCutsceneMaster(c1, stadt_->id),
          cm_RequestCutsceneReady(c1, bound),
          cm_RequestFreeCutscene(c2),
          cm_RequestDunkleEcke(CM_WORD_BUY, spieler_->id, tavern_, 72, 40),
          cm_RequestDunkleEcke(CM_WORD_CLER, spieler_->id, tavern_, -1, 0),
          cm_RequestStammtisch(CM_WORD_JOIN, spieler_->id, tavern_),
          cm_RequestStammtisch(CM_WORD_JOIN, stadt_->id, tavern_),
          cm_RequestStammtisch(CM_WORD_LEAV, spieler_->id, tavern_),
          cm_RequestStammtisch(CM_WORD_CLER, stadt_->id, tavern_),
          cm_RequestStammtisch(CM_WORD_JOIN, spieler_->id, tavern_),
      };
      if (!RunAll(rs)) return Failed("the cutscene and tavern commands did not run");
      for (int r : rs)
        if (cm_GetRequestStatus(r) != 1) return Failed("a cutscene or tavern command was refused");
      // A peer's tavern that is a person, and a fighter who is a building.
      const float zero[3] = {0, 0, 0};
      uint8_t entry[CM_FIGHTER_BYTES] = {};
      Fakes::Set32(entry, 0, tavern_);
      const std::vector<int> hostile = {
          cm_RequestStammtisch(CM_WORD_JOIN, spieler_->id, stadt_->id),
          cm_RequestKampfAktion(c1, 1, zero, 0, zero, 10, entry, 0),
      };
      if (!RunAll(hostile) || cm_GetRequestStatus(hostile[0]) != 2 || cm_GetRequestStatus(hostile[1]) != 2)
        return Failed("a hostile record was accepted");
      return true;
    }
    // The generator fires within a few rounds (0.4 to 0.9 a round against
    // 1.0); each round's state travels as 86, its disaster as 28.
    if (!RunAll({sim_RequestInitEventGenerator(1, 0.4f, 0.5f, 1.0f)})) return Failed("no generator");
    sim_EventGenerator g{};
    for (int i = 0; i < 4; ++i) {
      sim_RunEventGenerator();
      sim_GetEventGenerator(&g);
      if (!RunAll({cm_RequestSetEventGenerator(&g, SIM_EVT_ENBL)})) return Failed("a generator round did not run");
    }
    sim_CalcStadtStatistik();
    uint8_t crime[CM_STRAFTAT_BYTES] = {};
    Fakes::Set32(crime, CM_ST_OPFER, stadt_->id);
    Fakes::Set32(crime, CM_ST_TAETER, spieler_->id);
    crime[CM_ST_GESETZ] = 3;
    Fakes::Set32(crime, CM_ST_ORT, werkstatt_->id);
    const int added = cm_RequestAddStraftat(crime);
    crime[CM_ST_GESETZ] = 30;  // no such law
    const int hostile = cm_RequestAddStraftat(crime);
    if (!RunAll({added, hostile}) || cm_GetRequestStatus(added) != 1 || cm_GetRequestStatus(hostile) != 2)
      return Failed("the crimes did not run as expected");
    const int32_t id = Fakes::Get32(town_->crimes[cm_GetRequestResult(added) - 1], CM_ST_ID);
    sim_GetEventGenerator(&g);
    sim_EventGenerator bad = g;
    bad.enabled = 2;  // out of range
    const std::vector<int> rs = {
        cm_RequestResolveStraftat(id, 0),
        cm_RequestAddBeweis(id, stadt_->id),
        cm_RequestAddBeweis(id, spieler_->id),
        cm_RequestRemoveBeweis(id, stadt_->id),
        cm_RequestBindStraftaten(id, -1, -1, -1),
        cm_RequestSetGesetz(3, 1, 1),
        cm_RequestSetEventGenerator(&g, SIM_EVT_DSBL),
    };
    // Out of range: a generator value, a law's level, a law.
    const std::vector<int> refused = {
        cm_RequestSetEventGenerator(&bad, SIM_EVT_SET),
        cm_RequestSetGesetz(3, 2, 0),
        cm_RequestSetGesetz(26, 0, 0),
    };
    if (!RunAll(rs) || !RunAll(refused)) return Failed("the law and evidence commands did not run");
    for (int r : rs)
      if (cm_GetRequestStatus(r) != 1) return Failed("a law or evidence command was refused");
    for (int r : refused)
      if (cm_GetRequestStatus(r) != 2) return Failed("a hostile record was accepted");
    return true;
  }
  bool Failed(const char* what) {
    failed_ = what;
    return false;
  }
  std::string failed_;
  std::unique_ptr<cm_town::Fakes> town_;
  int32_t tavern_ = -1;
  CmRelay relay_;
};

TEST_F(RoadRelayTest, SaleAtTheMarketThroughTheHost) {
  relay_.SetHold(true);  // the host keeps the sale until told
  relay_.Start();
  ASSERT_TRUE(Join());
  const int r = Sell();
  ASSERT_GE(r, 0);
  ASSERT_TRUE(PassUntil([&] { return relay_.Received() >= 2; }));  // the Sync and the sale
  // Sent, but not run before the host has put it in the game's order.
  EXPECT_EQ(cm_GetRequestStatus(r), 0);
  EXPECT_EQ(Menge(lager_->id, holz_), 10);
  EXPECT_EQ(Geld(spieler_), 50);
  relay_.SetHold(false);
  ASSERT_TRUE(PassUntil([&] { return cm_GetRequestStatus(r) != 0; }));
  ExpectSold(r);
}

// Two machines, this process and a child, each with its own copy of the
// model, both requesting through the relay: sales (some of which fail on the
// way because the other machine's sale came first), money moves, attribute
// and market changes, then buildings, persons, plants and the model part of
// the character commands. The relay stamps ids and seeds as the host does;
// the random generators of the two are seeded apart, as on two real
// machines. Both end with the same records but for their own handles.
TEST_F(RoadRelayTest, TwoMachinesEndWithTheSameRecords) {
  int fds[2];
  // Every command runs its own executor; the end of each machine's stream
  // is marked by a type neither machine sends otherwise.
  std::memcpy(cm_CommandTable, saved_, sizeof saved_);
  cm_SetExecutor(kEnd, ExOk);
  cm_SetCheck(kEnd, nullptr);
  relay_.SetStamps(true);
  ASSERT_TRUE(PrepareTown());
  const int machine = cm_snapshot::ForkMachine(relay_, fds);  // nothing is relayed before both have joined
  ASSERT_GE(machine, 0);
  const bool child = machine == 1;
  bool ok = Join();
  for (int i = 0; ok && i < 6; ++i) {
    if (child) {
      ok = cm_RequestMoveCredits(spieler_->id, stadt_->id, 0, 7 + i) >= 0;
      cm_BeginAttributeChange(spieler_, spieler_->id);
      const int32_t plus = 3;
      cm_AddAttributeDelta(4, 1, offsetof(Spieler, werte) + 4 * 7, &plus);
      ok = ok && cm_RequestChangeAttribute() >= 0;
      MarktEintrag e = *gm_GetMarktEintrag(0, holz_);
      e.preis += 1.5f;
      ok = ok && cm_RequestChangeMarktEintrag(0, &e) >= 0;
    } else {
      ok = Sell(2) >= 0;  // the last ones fail: the store keeps one of ten
      ok = ok && cm_RequestSellObjekt(lager_->id, stand_lager_->id, holz_, 0, 1, preis_ + i) >= 0;
    }
    Pass();
  }
  if (!child && ok) {
    const uint32_t start = pl_TimeMs();
    while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
    relay_.SetHold(false);
  }
  ok = ok && PersonsAndBuildings(child);
  ok = ok && TownRound(child);
  ok = ok && Req(kEnd, child ? 1 : 0) >= 0;  // the last command of each machine
  ok = ok && PassUntil([] { return Log().size() >= 2; });
  // The records, the town simulation, then the stand-ins' tables.
  std::vector<uint8_t> mine = cm_snapshot::MachineSnapshot();
  const std::vector<uint8_t> stand_ins = town_->Bytes();
  mine.insert(mine.end(), stand_ins.begin(), stand_ins.end());
  if (child) {
    if (!failed_.empty()) std::fprintf(stderr, "the other machine: %s\n", failed_.c_str());
    cm_snapshot::SendAndExit(fds[1], ok, mine);
  }
  ASSERT_TRUE(ok) << failed_;
  // The sales did happen, and some of them failed.
  EXPECT_LT(Menge(lager_->id, holz_), 10);
  EXPECT_GT(Menge(lager_->id, holz_), 0);
  EXPECT_EQ(+spieler_->werte[7], 18);
  // The other machine's persons and this one's buildings came and went.
  int remote = 0, figures = 0;
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    remote += p.playermode == 7;
    figures += p.playermode == 13;
  }
  EXPECT_EQ(remote, 1);   // the other machine's player, a remote human here
  EXPECT_GE(figures, 1);  // persons made for characters
  EXPECT_EQ(gm_GetGebaeudeByID(schenke_), nullptr);
  EXPECT_EQ(gm_GetGebaeudeByID(farm_), nullptr);
  // The other machine's records (this process keeps passing, so the relay flushes).
  // The town: a crime weighs on a district, the statistics were published
  // and the generator ran and was switched off again.
  const sim_StadtSim* town = sim_GetStadtSim();
  int crime = 0;
  for (const auto& row : town->district)
    for (const sim_District& d : row) crime += d.krimi;
  EXPECT_GT(crime, 0);
  // Published: the residence places never fall below their floor (the
  // citizens counted depend on which persons had arrived by then).
  EXPECT_GT(town->statistik.wohnplaetze, 0);
  EXPECT_EQ(town->generator.enabled, 0);
  EXPECT_GE(town->generator.anzahl, 1);
  std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
  ASSERT_GT(other.size(), stand_ins.size()) << "the other machine did not finish";
  const std::vector<uint8_t> other_stand_ins(other.end() - (std::ptrdiff_t)stand_ins.size(), other.end());
  other.resize(other.size() - stand_ins.size());
  mine.resize(mine.size() - stand_ins.size());
  EXPECT_EQ(cm_snapshot::FirstDifference(mine, other), "");
  EXPECT_TRUE(other_stand_ins == stand_ins) << "the stand-ins' tables differ";
}

// A new game's population, set up by one machine through the relay: the
// other machine only runs what arrives. Both end with the same records.
TEST_F(RoadRelayTest, APopulationLeavesBothMachinesAlike) {
  int fds[2];
  std::memcpy(cm_CommandTable, saved_, sizeof saved_);
  cm_SetExecutor(kEnd, ExOk);
  cm_SetCheck(kEnd, nullptr);
  relay_.SetStamps(true);
  // The town, the same on both machines before they part: its person, a
  // town hall with its treasury, one building of every prototype kind and
  // the residences.
  sim_InitStadt();
  cm_WarenHk.sim_SetStadtStatistik = sim_SetStadtStatistik;
  amt_InitAemter();
  stadt_->playermode = 10;
  gm_Stadtspieler = stadt_;
  spieler_->beruf = 24;
  gm_LocalPlayerSlot = spieler_->slot;
  gm_Staedte[0].kopf_b = 4;
  gm_CurrentTime = GameTime{0, 8, 0, 0};
  for (int kind = 0; kind < INIT_BUSINESS_KINDS; ++kind) {
    int prots[GM_MAX_GEB_PROT];
    const int n = gm_GetGebaeudeProtsOfKind(kind, prots);
    for (int i = 0; i < n; ++i)
      if (prots[i] > 0 && prots[i] < 68) {
        ASSERT_NE(gm_AllocGebaeude(prots[i], kind == 15 ? stadt_->slot : GM_FREE_SLOT), nullptr) << kind;
        break;
      }
  }
  for (int prot : {4, 4, 5, 5}) ASSERT_NE(gm_AllocGebaeude(prot, GM_FREE_SLOT), nullptr);
  ASSERT_NE(gm_GetStadtGebaeude(1), nullptr);
  const int machine = cm_snapshot::ForkMachine(relay_, fds);
  ASSERT_GE(machine, 0);
  const bool child = machine == 1;
  bool ok = Join();
  if (!child && ok) {
    const uint32_t start = pl_TimeMs();
    while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
    relay_.SetHold(false);
  }
  if (ok && !child) ok = init_StartDynastien(0) == 1;
  ok = ok && Req(kEnd, child ? 1 : 0) >= 0;
  const uint32_t start = pl_TimeMs();
  while (ok && Log().size() < 2 && pl_TimeMs() - start < 120000) {
    Pass();
    pl_SleepMs(1);
  }
  ok = ok && Log().size() >= 2;
  const std::vector<uint8_t> mine = cm_snapshot::MachineSnapshot();
  if (child) cm_snapshot::SendAndExit(fds[1], ok, mine);
  ASSERT_TRUE(ok);
  int persons = 0;
  for (const Spieler& p : gm_Spieler) persons += p.slot != GM_FREE_SLOT;
  EXPECT_GT(persons, 60);  // residents, heads, masters, office holders, young people
  std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
  ASSERT_FALSE(other.empty()) << "the other machine did not finish";
  EXPECT_EQ(cm_snapshot::FirstDifference(mine, other), "");
}
