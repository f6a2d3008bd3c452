// Towns and markets: the curves, the round update, the price rule, the offers
// of the town market and the long-distance markets, the random price jumps,
// the supplier table and the lookups. The offer requests run through the
// command system alone, with its real executors behind a recorder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cm.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

// ---- the command system behind a recorder -----------------------------------

struct Gesehen {
  int type;
  cm_Command cmd;
};
std::vector<Gesehen> g_gesehen;
cm_Executor g_echt[CM_COMMAND_TYPES];

int Recorder(cm_Command* c, cm_StatusEntry* s) {
  g_gesehen.push_back({c->Type, *c});
  return g_echt[c->Type](c, s);
}

std::vector<Gesehen> VomTyp(int type) {
  std::vector<Gesehen> out;
  for (const Gesehen& g : g_gesehen)
    if (g.type == type) out.push_back(g);
  return out;
}

float g_stadtwert;
float StadtWert() { return g_stadtwert; }

// Fields of the packed records go to the test macros by value.
template <typename T>
T V(T v) {
  return v;
}

class MarktTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    g_gesehen.clear();
    for (int t : {cmdt_SELL_OBJEKT, cmdt_CHANGE_ATTRIBUTE, cmdt_KILL_OBJEKT, cmdt_SET_MARKT_EINTRAG,
                  cmdt_CHANGE_MARKT_EINTRAG}) {
      g_echt[t] = cm_CommandTable[t].ex;
      cm_SetExecutor(t, Recorder);
    }
    cm_Open();
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    gm_InitMarktBloecke();
    gm_AktStadt = 0;
    gm_CurrentTime = GameTime{};
    g_stadtwert = 0.0f;
    gm_Svc.sim_GetStadtWert = StadtWert;
    pl_srand(1);

    using gm_fixture::Geb;
    using gm_fixture::Obj;
    Geb(2, 10, {}, "MARKT");
    Geb(3, 8, {}, "WERKSTATT");
    Geb(71, 27, {}, "FERNMARKT");
    for (int s = 146; s <= 151; ++s) Obj(s, 2, "MARKTSTAND");
    Obj(200, 17, "AUSLAGE");
    // Goods of the template with fixed base values (price cache x 32).
    for (const MarktEintrag& e : gm_Maerkte[0].eintrag) Wert(e.prot, 320);
  }
  void TearDown() override {
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    GmTest::TearDown();
  }

  // A base value at quality 100 through the prototype's price cache.
  static void Wert(int prot, int credits) { lpObjektePROT[prot].preis = credits / 32; }

  static ObjekteINST* Neu(int32_t parent, int prot, int menge = 1) {
    ObjekteINST* o = gm_AllocObjekt(parent, prot, menge);
    EXPECT_NE(o, nullptr);
    return o;
  }

  // A market building with stalls; each stall gets a storage 278, a
  // potential storage and a display counter unless told otherwise.
  struct Stall {
    ObjekteINST* raum = nullptr;
    ObjekteINST* lager = nullptr;
    ObjekteINST* pot = nullptr;
    ObjekteINST* zaehler = nullptr;
  };
  GebaeudeINST* markt_ = nullptr;
  Stall stall_[6];
  void BaueMarkt(std::initializer_list<int> raeume, bool potenzial = true) {
    markt_ = gm_AllocGebaeude(2, GM_FREE_SLOT);
    ASSERT_NE(markt_, nullptr);
    for (int r : raeume) {
      Stall& s = stall_[r - 146];
      s.raum = Neu(markt_->id, r);
      s.lager = Neu(s.raum->id, 278, 3);
      if (potenzial) s.pot = Neu(s.raum->id, 255);
      s.zaehler = Neu(s.raum->id, 200);
    }
  }

  // A workshop whose potential storage keeps the goods.
  GebaeudeINST* Werkstatt(std::initializer_list<int> potenzial) {
    GebaeudeINST* g = gm_AllocGebaeude(3, GM_FREE_SLOT);
    EXPECT_NE(g, nullptr);
    ObjekteINST* raum = Neu(g->id, 20);
    ObjekteINST* pot = Neu(raum->id, 255);
    for (int p : potenzial) Neu(pot->id, p, 2);
    return g;
  }

  static std::vector<int> Prots(gm_handle head) {
    std::vector<int> out;
    for (ObjekteINST* o = gm_Obj(head); o; o = gm_Obj(o->next)) out.push_back(o->prot);
    return out;
  }

  static MarktEintrag& E(int town, int prot) {
    MarktEintrag* e = gm_GetMarktEintrag(town, prot);
    EXPECT_NE(e, nullptr);
    return *e;
  }

  cm_Handler saved_[2 * CM_COMMAND_TYPES];
};

// One command pass, as the frame function runs it.
void Pass() {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

// Frees everything a list holds.
void Leeren(ObjekteINST* o) {
  gm_handle inhalt = o->first_child;
  gm_ClearContainer(&inhalt);
  o->first_child = 0;
}

// ---- curves ----------------------------------------------------------------------

TEST_F(MarktTest, CurveInterpolatesByYearAndMonth) {
  StadtKurvenPunkt k[10] = {{1400, 1000}, {1410, 2000}, {1420, 3000}, {1430, 4000}, {0, 99}};
  struct Fall {
    int jahr, monat, wert;
  } faelle[] = {
      {1405, 4, 1533},  // 1000 + 64 x 1000 / 120
      {1410, 1, 2008},  // in the year of a point: towards the next one
      {1411, 1, 3000},  // from the point before the end point on
      {1429, 12, 3000},
      {1500, 1, 3000},  // the end point's own value is never used
      {1400, 6, 1050},
      {1399, 5, 1000},  // before the first point
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.jahr * 100 + f.monat);
    EXPECT_EQ(gm_GetKurvenWert(k, f.jahr, f.monat), f.wert);
  }

  // Ten rising points: point 9 is the end point.
  StadtKurvenPunkt voll[10];
  for (int i = 0; i < 10; ++i) voll[i] = {1400 + 10 * i, 100 * i};
  EXPECT_EQ(gm_GetKurvenWert(voll, 1485, 1), 800);
  EXPECT_EQ(gm_GetKurvenWert(voll, 1465, 1), 600 + 61 * 100 / 120);
  EXPECT_EQ(gm_GetKurvenWert(voll, 1475, 1), 800);

  // A curve of one point (its successor's year is not larger) has no point
  // before its end: the first point's value, never the slot before the table.
  StadtKurvenPunkt eins[10] = {{1400, 777}};
  EXPECT_EQ(gm_GetKurvenWert(eins, 1405, 4), 777);
  StadtKurvenPunkt leer[10] = {};
  EXPECT_EQ(gm_GetKurvenWert(leer, 1405, 4), 0);
}

TEST_F(MarktTest, UpdateScalesTheHeadsAndStopsAtTheFirstUnnamedTown) {
  for (int s = 0; s < 4; ++s) {
    gm_Staedte[s].einwohner[0] = {1400, 1000};
    gm_Staedte[s].einwohner[1] = {1410, 2000};
    gm_Staedte[s].einwohner[2] = {1420, 3000};
    gm_Staedte[s].einwohner[3] = {1430, 4000};
    gm_Staedte[s].prunk[0] = {1400, 10};
    gm_Staedte[s].prunk[1] = {1410, 130};
    gm_Staedte[s].prunk[2] = {1420, 250};
    gm_Staedte[s].prunk[3] = {1430, 370};
  }
  std::strcpy(gm_Staedte[0].name, "Erste");
  std::strcpy(gm_Staedte[1].name, "Zweite");
  std::strcpy(gm_Staedte[3].name, "Vierte");  // behind an unnamed town: never updated
  gm_Maerkte[1].einwohner_faktor = 500;
  gm_Maerkte[1].prunk_faktor = 2000;
  gm_Maerkte[3].einwohner = 42;
  gm_CurrentTime.round = 5;  // 1405, month 4

  gm_UpdateMaerkte();
  EXPECT_EQ(V(gm_Maerkte[0].einwohner), 1533);
  EXPECT_EQ(V(gm_Maerkte[0].prunk), 10 + 64 * 120 / 120);
  EXPECT_EQ(V(gm_Maerkte[1].einwohner), 1533 * 500 / 1000);
  EXPECT_EQ(V(gm_Maerkte[1].prunk), 74 * 2000 / 1000);
  EXPECT_EQ(V(gm_Maerkte[3].einwohner), 42);
  EXPECT_EQ(V(gm_Maerkte[4].einwohner), 0);
}

// ---- the round update of a small town ---------------------------------------------

TEST_F(MarktTest, UpdateMovesTargetsAndComputesSupplies) {
  std::strcpy(gm_Staedte[0].name, "Hier");
  std::strcpy(gm_Staedte[1].name, "Dort");
  gm_Staedte[1].einwohner[0] = {1400, 2000};
  gm_fixture::Obj(455, 23);  // raw material
  gm_Maerkte[1].einwohner = 2000;
  g_stadtwert = 1000.0f;
  // Two buildings of kind 8 supply good 469 with weight 1.5 each, good 455
  // (a raw material) with 3.0.
  Werkstatt({});
  Werkstatt({});
  for (int s : {0, 1}) {
    MarktEintrag& e = E(s, 469);
    e.quellen[0] = {8, {}, 1.5f};
    e.quellen[1] = {99, {}, 7.0f};  // no building of that kind
    MarktEintrag& r = E(s, 455);
    r.quellen[0] = {8, {}, 3.0f};
  }
  for (int s : {0, 1}) {
    MarktEintrag& e = E(s, 468);
    e.produziert = 5;
    e.verbraucht = 6;
    e.in_karren = 7;
    e.aus_karren = 8;
  }

  gm_UpdateMaerkte();
  // Town 0 reads the town statistics: 1000 x 5 x 0.0025 + 0.5 = 13; halfway from 0.
  EXPECT_FLOAT_EQ(V(E(0, 468).ziel), 6.5f);
  // The others read their population: 2000 x 5 x 0.0005 = 5.
  EXPECT_FLOAT_EQ(V(E(1, 468).ziel), 2.5f);
  // Supply of the current town: 0 + 1.5 -> 1, 1 + 1.5 -> 2; half of it; it
  // also becomes the stock target.
  EXPECT_EQ(V(E(0, 469).versorgung), 1);
  EXPECT_FLOAT_EQ(V(E(0, 469).ziel), 1.0f);
  EXPECT_EQ(V(E(0, 455).versorgung), 3);
  EXPECT_FLOAT_EQ(V(E(0, 455).ziel), 3.0f);
  // Other towns copy the template's supply.
  EXPECT_EQ(V(E(1, 469).versorgung), 15);
  EXPECT_FLOAT_EQ(V(E(1, 469).ziel), 15.0f);
  EXPECT_EQ(V(E(0, 468).versorgung), 0);
  EXPECT_EQ(V(E(1, 468).versorgung), 15);
  // The round counters start again. Without a market building no store
  // holds any good: every price is the base value.
  for (int s : {0, 1}) {
    const MarktEintrag& e = E(s, 468);
    EXPECT_EQ(e.produziert + e.verbraucht + e.in_karren + e.aus_karren, 0);
    EXPECT_FLOAT_EQ(V(e.preis), 320.0f);
  }

  gm_UpdateMaerkte();
  EXPECT_FLOAT_EQ(V(E(0, 468).ziel), 9.75f);
  EXPECT_FLOAT_EQ(V(E(1, 468).ziel), 3.75f);
}

TEST_F(MarktTest, SupplyScalesByReferenceOverTargetUnlessThereIsNoTarget) {
  std::strcpy(gm_Staedte[0].name, "Hier");
  gm_fixture::Obj(455, 23);
  Werkstatt({});
  MarktEintrag& e = E(0, 469);
  e.quellen[0] = {8, {}, 4.0f};  // one building: 4, half of it 2
  e.ziel = 20.0f;                // moves to 10 (the town value is 0)
  e.referenz = 30.0f;
  MarktEintrag& r = E(0, 455);   // raw material: target 0, a reference of 10
  r.quellen[0] = {8, {}, 4.0f};
  r.referenz = 10.0f;
  gm_UpdateMaerkte();
  EXPECT_EQ(V(E(0, 469).versorgung), 6);  // 2 x 30 / 10
  EXPECT_EQ(V(E(0, 455).versorgung), 2);  // unscaled: no division by a target of 0
  EXPECT_FLOAT_EQ(V(E(0, 455).ziel), 2.0f);
  for (const MarktEintrag& x : gm_Maerkte[0].eintrag) EXPECT_TRUE(std::isfinite(V(x.preis)));
}

TEST_F(MarktTest, UpdateAloneRequestsTheOffersOfEveryTown) {
  std::strcpy(gm_Staedte[0].name, "Hier");
  std::strcpy(gm_Staedte[1].name, "Dort");
  BaueMarkt({146, 147});
  Werkstatt({341});
  GebaeudeINST* fern = gm_AllocGebaeude(71, GM_FREE_SLOT);
  gm_SetKBInt(fern->kind_block, 1, 1);
  ObjekteINST* a = Neu(fern->id, 475);
  Neu(fern->id, 476);
  Neu(a->id, 468, 5);
  E(1, 468).phase = 10;
  gm_UpdateMaerkte();
  EXPECT_EQ(V(E(0, 341).angeboten), 1);
  EXPECT_EQ(V(E(0, 468).angeboten), 0);
  EXPECT_EQ(Prots(stall_[0].pot->first_child), std::vector<int>{341});
  EXPECT_GE(V(E(1, 468).phase), 34);
  EXPECT_LE(V(E(1, 468).phase), 41);
  EXPECT_EQ(V(E(1, 468).angeboten), 1);
  EXPECT_EQ(VomTyp(cmdt_SET_MARKT_EINTRAG).size(), 2u * GM_MARKT_EINTRAEGE);
}

TEST_F(MarktTest, InitMarktPreiseSetsTargetsSupplyPriceAndReference) {
  gm_fixture::Obj(455, 23);
  gm_fixture::Obj(456, 37);
  Werkstatt({});
  g_stadtwert = 2000.0f;
  gm_Maerkte[2].einwohner = 4000;
  for (int s : {0, 2}) {
    gm_Maerkte[s].eintrag[0].v12 = 1234;
    gm_Maerkte[s].eintrag[0].versorgung_fremd = 99;
    E(s, 455).quellen[0] = {8, {}, 4.0f};
    E(s, 456).ziel = 0.0f;
  }
  gm_InitMarktPreise(0);
  gm_InitMarktPreise(2);
  for (int s : {0, 2}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(V(gm_Maerkte[s].eintrag[0].v12), 0);
    EXPECT_EQ(V(gm_Maerkte[s].eintrag[0].versorgung_fremd), 15);
    EXPECT_EQ(V(E(s, 464).v12), -1);
    EXPECT_FLOAT_EQ(V(E(s, 468).preis), 320.0f);
    EXPECT_FLOAT_EQ(V(E(s, 468).referenz), V(E(s, 468).ziel));
    // Raw materials: no target, the computed supply.
    EXPECT_FLOAT_EQ(V(E(s, 455).ziel), 0.0f);
    EXPECT_EQ(V(E(s, 455).versorgung), 2);
    EXPECT_FLOAT_EQ(V(E(s, 456).referenz), 0.0f);
  }
  EXPECT_FLOAT_EQ(V(E(0, 469).ziel), 100.0f);  // 2000 x 20 x 0.0025 + 0.5
  EXPECT_FLOAT_EQ(V(E(2, 469).ziel), 40.0f);   // 4000 x 20 x 0.0005
}

// ---- the price rule ---------------------------------------------------------------

TEST_F(MarktTest, FirstPriceIsTheBaseValueButAtLeast512) {
  Wert(468, 288);
  Wert(469, 896);
  // Without a store the price is the base value.
  EXPECT_FLOAT_EQ(gm_CalcMarktPreis(0, 0), 288.0f);
  BaueMarkt({146});
  Neu(stall_[0].pot->id, 468);
  Neu(stall_[0].pot->id, 469);
  EXPECT_FLOAT_EQ(gm_CalcMarktPreis(0, 0), 512.0f);
  EXPECT_FLOAT_EQ(gm_CalcMarktPreisByProt(0, 469), 896.0f);
  E(0, 469).preis = -3.0f;
  EXPECT_FLOAT_EQ(gm_CalcMarktPreisByProt(0, 469), 896.0f);
  // The rule computes; it stores nothing.
  EXPECT_FLOAT_EQ(V(E(0, 468).preis), 0.0f);
}

TEST_F(MarktTest, PriceFactorFollowsStockAndReference) {
  BaueMarkt({146});
  ObjekteINST* lager = stall_[0].lager;
  gm_fixture::Obj(341, 23);
  struct Fall {
    const char* name;
    int prot;
    float ziel, referenz;
    int bestand;  // -1: no stock object
    float preis;
  } faelle[] = {
      // old 400, base 320: 400 + (320 x factor - 400) x 0.4
      {"stock at the target", 468, 10, 10, 10, 400 + (320 * 1.0f - 400) * 0.4f},
      {"no stock object", 468, 10, 10, -1, 400 + (320 * 1.0f - 400) * 0.4f},
      {"twice the target: half", 468, 10, 10, 20, 400 + (320 * 0.5f - 400) * 0.4f},
      {"below the target", 468, 10, 20, 3, 400 + (320 * 2.0f - 400) * 0.4f},
      {"lower limit 0.25", 468, 10, 10, 1000, 400 + (320 * 0.25f - 400) * 0.4f},
      {"upper limit 5", 468, 1, 100, 0, 400 + (320 * 5.0f - 400) * 0.4f},
      {"kind 23 ignores the stock", 341, 10, 10, 20, 400 + (320 * 1.0f - 400) * 0.4f},
      // Raw materials keep target and reference at 0: factor 1, never NaN.
      {"raw material 0 / 0", 341, 0, 0, 0, 400 + (320 * 1.0f - 400) * 0.4f},
      {"raw material in stock", 341, 0, 0, 30, 400 + (320 * 1.0f - 400) * 0.4f},
      {"reference over no target", 468, 0, 10, 0, 400 + (320 * 5.0f - 400) * 0.4f},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Leeren(lager);
    // Offered goods stand in the potential storage; the stock is in 278.
    Leeren(stall_[0].pot);
    Neu(stall_[0].pot->id, f.prot);
    if (f.bestand >= 0) Neu(lager->id, f.prot, f.bestand);
    MarktEintrag& e = E(0, f.prot);
    e.ziel = f.ziel;
    e.referenz = f.referenz;
    e.preis = 400.0f;
    const float p = gm_CalcMarktPreisByProt(0, f.prot);
    EXPECT_TRUE(std::isfinite(p));
    EXPECT_FLOAT_EQ(p, f.preis);
  }
}

TEST_F(MarktTest, OtherTownsPriceFromTheirLongDistanceStore) {
  GebaeudeINST* fern = gm_AllocGebaeude(71, GM_FREE_SLOT);
  gm_SetKBInt(fern->kind_block, 1, 2);
  ObjekteINST* a = Neu(fern->id, 475);
  Neu(a->id, 468, 40);
  MarktEintrag& e = E(2, 468);
  e.ziel = 10;
  e.referenz = 10;
  e.preis = 400;
  EXPECT_FLOAT_EQ(gm_CalcMarktPreisByProt(2, 468), 400 + (320 * 0.25f - 400) * 0.4f);
  // The current town has no such store: without a stall the base value.
  E(0, 468) = e;
  EXPECT_FLOAT_EQ(gm_CalcMarktPreisByProt(0, 468), 320.0f);
  // A stall of the current town that holds the good wins for every town.
  BaueMarkt({146});
  Neu(stall_[0].pot->id, 468);
  Neu(stall_[0].lager->id, 468, 10);
  EXPECT_FLOAT_EQ(gm_CalcMarktPreisByProt(2, 468), 400 + (320 * 1.0f - 400) * 0.4f);
}

TEST_F(MarktTest, LookupsAndTheirBounds) {
  EXPECT_EQ(gm_GetMarktEintrag(0, 468), &V(gm_Maerkte[0].eintrag)[0]);
  EXPECT_EQ(gm_GetMarktEintrag(4, 457), &V(gm_Maerkte[4].eintrag)[61]);
  EXPECT_EQ(gm_GetMarktEintrag(0, 100), nullptr);
  EXPECT_EQ(gm_GetMarktEintrag(5, 468), nullptr);
  EXPECT_EQ(gm_GetMarktEintrag(-1, 468), nullptr);
  EXPECT_FLOAT_EQ(gm_CalcMarktPreisByProt(0, 100), -1.0f);
  EXPECT_FLOAT_EQ(gm_CalcMarktPreis(0, 62), -1.0f);
  EXPECT_FLOAT_EQ(gm_CalcMarktPreis(7, 0), -1.0f);
  E(1, 468).preis = 777.0f;
  EXPECT_FLOAT_EQ(gm_GetMarktPreis(468, 1), 777.0f);
  Wert(100, 640);
  EXPECT_FLOAT_EQ(gm_GetMarktPreis(100, 1), 640.0f);  // no entry: the base value
  EXPECT_FLOAT_EQ(gm_GetMarktPreis(468, 9), 320.0f);
  EXPECT_FLOAT_EQ(gm_CalcWegDistanz(1, 2, 4, 6), 5.0f * 2.9081633f);
  EXPECT_FLOAT_EQ(gm_CalcWegDistanz(3, 3, 3, 3), 0.0f);

  GebaeudeINST* f1 = gm_AllocGebaeude(71, GM_FREE_SLOT);
  GebaeudeINST* f3 = gm_AllocGebaeude(71, GM_FREE_SLOT);
  gm_SetKBInt(f1->kind_block, 1, 1);
  gm_SetKBInt(f3->kind_block, 1, 3);
  EXPECT_EQ(gm_GetFernMarkt(1), f1);
  EXPECT_EQ(gm_GetFernMarkt(3), f3);
  EXPECT_EQ(gm_GetFernMarkt(2), nullptr);
}

TEST_F(MarktTest, StallStorageForAGood) {
  EXPECT_EQ(gm_GetMarktLagerForWare(468), nullptr);  // no market
  BaueMarkt({147, 148});
  Neu(stall_[1].pot->id, 469);
  // The walk stops at stall 146, which the market lacks.
  EXPECT_EQ(gm_GetMarktLagerForWare(469), nullptr);
  Stall& s = stall_[0];
  s.raum = Neu(markt_->id, 146);
  s.lager = Neu(s.raum->id, 278, 3);
  EXPECT_EQ(gm_GetMarktLagerForWare(469), stall_[1].lager);
  // Contents are searched through all levels: a good held deep in 146.
  ObjekteINST* kiste = Neu(s.lager->id, 300);
  Neu(kiste->id, 469);
  EXPECT_EQ(gm_GetMarktLagerForWare(469), s.lager);
  EXPECT_EQ(gm_GetMarktGebaeude(), markt_);
  EXPECT_EQ(gm_GetMarktLagerForWare(470), nullptr);
  // A freed market is not followed.
  gm_FreeGebaeude(markt_);
  EXPECT_EQ(gm_GetMarktGebaeude(), nullptr);
  EXPECT_EQ(gm_GetMarktLagerForWare(469), nullptr);
}

// ---- offers of the town market -------------------------------------------------------

TEST_F(MarktTest, ObjectsAvailbleOffersPotentialGoodsAndIngredients) {
  // Good 468 is made from 343 and a missing ingredient; 470 from 500 (no
  // entry of the market).
  lpObjektePROT[468].zutaten[0] = 343;
  lpObjektePROT[468].zutaten[1] = 0xFFFF;
  lpObjektePROT[468].zutaten[2] = 353;
  lpObjektePROT[470].zutaten[0] = 500;
  EXPECT_EQ(gm_ObjectsAvailble(0), 0);  // no market
  BaueMarkt({146, 147});
  Werkstatt({468, 341});
  Werkstatt({470, 268});
  Neu(stall_[0].pot->id, 344);          // stays: the direct path never takes away
  stall_[0].zaehler->kind_block[0] = 9;  // set to the count, also downwards
  // The market's own potential storages do not make offers.
  Neu(stall_[1].pot->id, 471);
  E(0, 471).angeboten = 1;
  gm_AktStadt = 1;
  EXPECT_EQ(gm_ObjectsAvailble(0), 0);  // not the current town
  gm_AktStadt = 0;
  ASSERT_EQ(gm_ObjectsAvailble(0), 1);

  std::vector<int> angeboten;
  for (const MarktEintrag& e : gm_Maerkte[0].eintrag)
    if (e.angeboten) angeboten.push_back(e.prot);
  EXPECT_EQ(angeboten, (std::vector<int>{468, 341, 343, 470, 353}));
  EXPECT_EQ(Prots(stall_[0].pot->first_child), (std::vector<int>{344, 468, 341, 343}));
  EXPECT_EQ(Prots(stall_[1].pot->first_child), (std::vector<int>{471, 470, 353}));
  for (ObjekteINST* o = gm_Obj(stall_[0].pot->first_child); o; o = gm_Obj(o->next)) EXPECT_EQ(V(o->menge), 1);
  EXPECT_EQ(stall_[0].zaehler->kind_block[0], 4);
  EXPECT_EQ(stall_[1].zaehler->kind_block[0], 3);
  EXPECT_TRUE(g_gesehen.empty());  // nothing went through commands
}

TEST_F(MarktTest, RequestMarktUpdateOffersThroughCommands) {
  lpObjektePROT[468].zutaten[0] = 343;
  BaueMarkt({146, 147}, false);
  ObjekteINST* pot146 = Neu(stall_[0].raum->id, 255);
  Neu(pot146->id, 344);                  // no longer offered: taken away
  ObjekteINST* alt = Neu(pot146->id, 468);  // offered and present: stays
  stall_[1].zaehler->kind_block[0] = 9;  // only ever raised
  Werkstatt({468, 470});

  gm_RequestMarktUpdate(0);
  // The offers are done when it returns; the display counters follow with
  // the next command pass.
  EXPECT_EQ(cm_GetRequestGroupStatus(), 1);
  EXPECT_EQ(stall_[0].zaehler->kind_block[0], 0);
  Pass();
  std::vector<int> angeboten;
  for (const MarktEintrag& e : gm_Maerkte[0].eintrag)
    if (e.angeboten) angeboten.push_back(e.prot);
  EXPECT_EQ(angeboten, (std::vector<int>{468, 343, 470}));
  EXPECT_EQ(Prots(pot146->first_child), (std::vector<int>{468, 343}));
  EXPECT_EQ(V(pot146->first_child), gm_ObjHandle(alt));
  // Stall 147 had no potential storage: it was made, then filled.
  ObjekteINST* pot147 = nullptr;
  for (ObjekteINST* o = gm_Obj(stall_[1].raum->first_child); o; o = gm_Obj(o->next))
    if (o->prot == 255) pot147 = o;
  ASSERT_NE(pot147, nullptr);
  EXPECT_EQ(Prots(pot147->first_child), (std::vector<int>{470}));
  EXPECT_EQ(stall_[0].zaehler->kind_block[0], 2);
  EXPECT_EQ(stall_[1].zaehler->kind_block[0], 9);

  // Every used entry went out with type 63; the goods moved with types 17 and 43.
  EXPECT_EQ(VomTyp(cmdt_SET_MARKT_EINTRAG).size(), static_cast<size_t>(GM_MARKT_EINTRAEGE));
  EXPECT_EQ(VomTyp(cmdt_SELL_OBJEKT).size(), 3u);  // storage 255, then 343 and 470
  EXPECT_EQ(VomTyp(cmdt_KILL_OBJEKT).size(), 1u);
  EXPECT_EQ(VomTyp(cmdt_CHANGE_ATTRIBUTE).size(), 1u);
  for (const Gesehen& g : VomTyp(cmdt_SET_MARKT_EINTRAG)) EXPECT_EQ(cm_Get8(&g.cmd, 16), 0);
}

// ---- offers of the long-distance markets ----------------------------------------------

TEST_F(MarktTest, LongDistancePhasesDecideTheOffers) {
  GebaeudeINST* fern = gm_AllocGebaeude(71, GM_FREE_SLOT);
  gm_SetKBInt(fern->kind_block, 1, 1);
  ObjekteINST* a = Neu(fern->id, 475);
  // Without its second store nothing is requested.
  gm_RequestMarktUpdate(1);
  EXPECT_TRUE(g_gesehen.empty());
  ObjekteINST* b = Neu(fern->id, 476);
  Neu(a->id, 468, 5);
  Neu(b->id, 469, 5);
  Neu(a->id, 470, 5);
  E(1, 468).phase = 120;  // offered at 120, advanced to 144..151: no longer
  E(1, 468).angeboten = 1;
  E(1, 469).phase = 0;    // starts at random 0..254
  E(1, 470).phase = 250;  // wraps: 250 + 24..31 -> 18..25, offered
  E(1, 471).phase = 7;    // in neither store: not offered, phase kept
  E(1, 471).angeboten = 1;

  gm_RequestMarktUpdate(1);
  EXPECT_EQ(cm_GetRequestGroupStatus(), 1);
  EXPECT_EQ(VomTyp(cmdt_SET_MARKT_EINTRAG).size(), static_cast<size_t>(GM_MARKT_EINTRAEGE));
  EXPECT_GE(V(E(1, 468).phase), 144);
  EXPECT_LE(V(E(1, 468).phase), 151);
  EXPECT_EQ(V(E(1, 468).angeboten), 0);
  EXPECT_EQ(V(E(1, 469).angeboten), V(E(1, 469).phase) <= 128 ? 1 : 0);
  EXPECT_GE(V(E(1, 470).phase), 18);
  EXPECT_LE(V(E(1, 470).phase), 25);
  EXPECT_EQ(V(E(1, 470).angeboten), 1);
  EXPECT_EQ(V(E(1, 471).phase), 7);
  EXPECT_EQ(V(E(1, 471).angeboten), 0);
  EXPECT_EQ(V(E(1, 472).phase), 0);
  // The current town's block is untouched.
  EXPECT_EQ(V(E(0, 468).phase), 0);
}

// ---- random price jumps ----------------------------------------------------------------

TEST_F(MarktTest, RandomJumpsHitOfferedEntriesWithHalfOrOneAndAHalf) {
  MarktBlock& m = gm_Maerkte[0];
  for (MarktEintrag& e : m.eintrag) {
    e.angeboten = 1;
    e.ziel = 10.0f;
    e.referenz = 10.0f;
    e.preis = 300.0f;
  }
  const MarktBlock vorher = m;
  int spruenge = 0, hoch = 0, runter = 0;
  std::vector<int> getroffen;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    m = vorher;
    g_gesehen.clear();
    pl_srand(seed);
    gm_RandomMarktPreise(2);  // always the current town's market
    Pass();
    const auto jumps = VomTyp(cmdt_CHANGE_MARKT_EINTRAG);
    ASSERT_LE(jumps.size(), 1u);
    int geaendert = 0;
    for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
      const MarktEintrag& e = m.eintrag[i];
      if (std::memcmp(&e, &vorher.eintrag[i], sizeof e) == 0) continue;
      ++geaendert;
      getroffen.push_back(i);
      EXPECT_NE(i, 61);  // entries 0..60 only
      EXPECT_TRUE(e.referenz == 15.0f || e.referenz == 5.0f);
      EXPECT_FLOAT_EQ(V(e.preis), e.referenz == 15.0f ? 480.0f : 160.0f);
      (e.referenz == 15.0f ? hoch : runter)++;
    }
    EXPECT_EQ(geaendert, static_cast<int>(jumps.size()));
    spruenge += geaendert;
    if (!jumps.empty()) {
      EXPECT_EQ(cm_Get8(&jumps[0].cmd, 16), 0);
    }
  }
  // Half the calls do nothing, half of the rest jump: about a quarter.
  EXPECT_GT(spruenge, 60);
  EXPECT_LT(spruenge, 140);
  EXPECT_GT(hoch, 0);
  EXPECT_GT(runter, 0);

  // A fixed seed gives the same jumps again.
  std::vector<int> nochmal;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    m = vorher;
    pl_srand(seed);
    gm_RandomMarktPreise(0);
    Pass();
    for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i)
      if (std::memcmp(&m.eintrag[i], &vorher.eintrag[i], sizeof m.eintrag[i]) != 0) nochmal.push_back(i);
  }
  EXPECT_EQ(nochmal, getroffen);

  // Entries that are empty or not offered are skipped.
  for (MarktEintrag& e : m.eintrag) e.angeboten = 0;
  m.eintrag[5].angeboten = 1;
  m.eintrag[5].prot = 0;
  const int32_t zuvor = cm_LastCount;
  for (unsigned seed = 1; seed <= 100; ++seed) {
    pl_srand(seed);
    gm_RandomMarktPreise(0);
  }
  EXPECT_EQ(cm_LastCount, zuvor);
}

// ---- suppliers ---------------------------------------------------------------------------

TEST_F(MarktTest, SupplierTableOrderAndSpareQuantities) {
  E(0, 468).preis = 500.0f;
  BaueMarkt({146});                   // slot 0
  Neu(stall_[0].pot->id, 468);
  Neu(stall_[0].lager->id, 468, 5);   // spare 4
  auto lagerbau = [](int prot, int menge, int limit, float faktor) {
    GebaeudeINST* g = gm_AllocGebaeude(3, GM_FREE_SLOT);
    ObjekteINST* raum = Neu(g->id, 20);
    ObjekteINST* lager = Neu(raum->id, 42, 2);  // 40 units per slot
    ObjekteINST* ware = Neu(lager->id, prot, menge);
    ware->kind_block[1] = static_cast<uint8_t>(limit);  // sale limit in quarters
    g->preisfaktor = faktor;
    return g;
  };
  GebaeudeINST* a = lagerbau(468, 30, 0, 1.0f);  // spare 29
  GebaeudeINST* b = lagerbau(468, 60, 2, 0.8f);  // 59 - 40 x 2 / 4 = 39
  GebaeudeINST* c = Werkstatt({468});            // only in its potential storage
  c->preisfaktor = 1.2f;
  GebaeudeINST* d = lagerbau(468, 30, 4, 0.5f);  // 29 - 40: never below 0
  lagerbau(469, 30, 0, 0.9f);                    // another good
  // A building in slot 72 holds the good but is never asked.
  for (GebaeudeINST* g = nullptr; !g || g - lpGebaeudeINST < 71;) ASSERT_NE(g = gm_AllocGebaeude(3, GM_FREE_SLOT), nullptr);
  GebaeudeINST* spaet = lagerbau(468, 30, 0, 9.0f);
  ASSERT_EQ(spaet - lpGebaeudeINST, 72);

  ASSERT_EQ(gm_FindWarenAnbieter(468), 0);
  struct Erwartet {
    GebaeudeINST* g;
    float preis;
    int menge, flag;
  } erwartet[] = {
      // Selection sort from slot order: equal prices keep no fixed order.
      {c, 600.0f, 0, 1},
      {a, 500.0f, 29, 0},
      {markt_, 500.0f, 4, 0},
      {b, 400.0f, 39, 0},
      {d, 250.0f, 0, 0},
  };
  ASSERT_EQ(gm_Anbieter.anzahl, 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const gm_WarenAnbieter& x = gm_Anbieter.eintrag[i];
    EXPECT_EQ(x.gebaeude, erwartet[i].g);
    EXPECT_FLOAT_EQ(x.preis, erwartet[i].preis);
    EXPECT_EQ(x.menge, erwartet[i].menge);
    EXPECT_EQ(x.flag, erwartet[i].flag);
    EXPECT_EQ(x.ware == nullptr, erwartet[i].flag == 1);
    if (x.ware) {
      EXPECT_EQ(V(x.ware->prot), 468);
    }
  }
  EXPECT_EQ(gm_Anbieter.eintrag[2].lager, stall_[0].lager);
  // Another good, other suppliers; the table is built anew.
  E(0, 469).preis = 100.0f;
  ASSERT_EQ(gm_FindWarenAnbieter(469), 0);
  ASSERT_EQ(gm_Anbieter.anzahl, 1);
  EXPECT_FLOAT_EQ(gm_Anbieter.eintrag[0].preis, 90.0f);
  EXPECT_EQ(gm_Anbieter.eintrag[0].menge, 29);
}

TEST(MarktOhneModell, SupplierTableBeforeOpen) { EXPECT_EQ(gm_FindWarenAnbieter(468), 1); }

}  // namespace
