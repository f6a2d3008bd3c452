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
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "cm_model_snapshot.h"
#include "cm_relay.h"
#include "gm.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "pl_time.h"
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
  ok = ok && Req(kEnd, child ? 1 : 0) >= 0;  // the last command of each machine
  ok = ok && PassUntil([] { return Log().size() >= 2; });
  const std::vector<uint8_t> mine = cm_snapshot::MachineSnapshot();
  if (child) cm_snapshot::SendAndExit(fds[1], ok, mine);
  ASSERT_TRUE(ok);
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
  const std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
  ASSERT_FALSE(other.empty()) << "the other machine did not finish";
  EXPECT_EQ(cm_snapshot::FirstDifference(mine, other), "");
}
