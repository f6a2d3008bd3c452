// Special offices and Zunft masters: the round start's re-assignment, the
// construction of a missing Zunft house (by its creation record), the checks
// of the Zunft actions and what the actions request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

// Two kinds of numbers are mixed here: kWerkstatt is a building kind, while the names ending in
// Prot, the goods and kTaler are prototype ids. Geb() below takes a prototype id, so passing
// kWerkstatt to it would ask for another building.
enum : int {
  kTaler = 399,
  kWerkstatt = 14,   // building kind of Zunft kind 30
  kWerkstattProt = 40,
  kHausProt = 56,    // Zunft house of kind 30, building kind 23
  kWare = 341,
  kWareB = 342,
  kWareC = 468,
  kPotenzialProt = 41,  // potential row 468, 341, 342
};

// A function-local static, because RecordHE is a plain function without access to the fixture. It
// outlives each test, so SetUp clears it.
std::vector<uint8_t>& Bauauftrag() {
  static std::vector<uint8_t> v;
  return v;
}
// Stands in for the executor of cmdt_ALLOC_HE: it copies the received bytes and reports status 1
// without creating a record. Since assign() replaces the content, only the last request can be
// inspected.
int RecordHE(cm_Command*, cm_StatusEntry* s) {
  Bauauftrag().assign(cm_RecvData, cm_RecvData + cm_RecvDataLength);
  if (s) s->Status = 1;
  return 0;
}

int FakeBKName(int, char* out, int size) {
  std::snprintf(out, static_cast<size_t>(size), "BK_ZUNFT");
  return 1;
}
// Both free sites carry handle 7, so the expected position is the same whichever one is picked.
// Any prefix other than the one from FakeBKName yields no site, which the second half of the
// building test uses.
int FakeFreiePlaetze(const char* prefix, gm_handle* out, int) {
  if (std::strcmp(prefix, "BK_ZUNFT") != 0) return 0;
  out[0] = 7;
  out[1] = 7;
  return 2;
}
void FakeWinkel(gm_Vec3* out, gm_handle) { *out = {0.0f, 1.5f, 0.0f}; }
// The x coordinate encodes the site: handle 7 gives 10 x 7 = 70, so the recorded request shows
// which site was used.
int FakeWelt(gm_handle site, const gm_Vec3*, gm_Vec3* out) {
  *out = {10.0f * static_cast<float>(site), 2.0f, -3.0f};
  return 1;
}

class AmtZunftTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    // The command table and the cities are process-wide, so they are copied before this fixture
    // overwrites them and are put back in TearDown.
    std::memcpy(saved_table_, cm_CommandTable, sizeof saved_table_);
    std::memcpy(saved_staedte_, gm_Staedte, sizeof saved_staedte_);
    amt_InitAemter();
    cm_Open();
    gm_LocalPlayerSlot = -1;
    gm_fixture::Obj(kTaler, 9, "TALER");
    gm_fixture::Obj(255, 30, "POTENZIAL");
    gm_fixture::Obj(kWare, 23, "WARE_A");
    gm_fixture::Obj(kWareB, 23, "WARE_B");
    gm_fixture::Obj(kWareC, 23, "WARE_C");
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Heimstadt");
    gm_Staedte[0].waehrung = kTaler;
    gm_InitMarktBloecke();
    gm_AktStadt = 0;
    gm_fixture::Geb(kWerkstattProt, kWerkstatt, {});
    gm_fixture::Geb(kHausProt, 23, {}, "Zunfthaus_a");
    // The city's own player, mode 10 in slot 0, owns the Zunft houses in these tests. Tests use
    // slots from 1 on for their persons.
    gm_Stadtspieler = Person(0, 0, 0, 10);
    Bauauftrag().clear();
    cm_SetExecutor(cmdt_ALLOC_HE, RecordHE);
  }
  void TearDown() override {
    std::memcpy(cm_CommandTable, saved_table_, sizeof saved_table_);
    std::memcpy(gm_Staedte, saved_staedte_, sizeof saved_staedte_);
    gm_Stadtspieler = nullptr;
    GmTest::TearDown();
  }

  // Rebuilds a slot in place, so pointers to it stay valid but see the new values. The id follows
  // from the slot (slot 3 gives 2003). Money is booked under that id and not cleared here, so a
  // repeated call with money would add to it.
  Spieler* Person(int slot, int beruf, int32_t geld, int mode = 3) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.id = 2000 + slot;
    p.playermode = static_cast<uint8_t>(mode);
    p.vitalitaet = 100;
    p.beruf = static_cast<uint8_t>(beruf);
    for (int32_t& v : p.verwandte) v = -1;
    p.ref = -1;
    if (geld) gm_AddObjekt(p.id, kTaler, geld);
    return &p;
  }
  // Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. On
  // failure the test goes on with a null pointer.
  GebaeudeINST* Geb(int prot, const Spieler* p) {
    GebaeudeINST* g = gm_AllocGebaeude(prot, p->slot);
    EXPECT_NE(g, nullptr);
    return g;
  }
  // The master of kind 30 (office 32).
  void Meister(Spieler* p) {
    // The link is stored on both sides and must agree: the office names its holder, and the holder
    // carries the kind, which is the office index minus 2 (32 and 30, or 36 and 34 further down).
    amt_Aemter[32].mplayerid = p->id;
    amt_Aemter[32].status = AMT_BESETZT;
    p->sonderamt = 30;
  }
  // Requests change the model only when their commands are executed, so tests call this before
  // checking results. Several rounds leave room for commands that are requested while others run.
  static void Pass() {
    for (int i = 0; i < 4; ++i) {
      cm_SendCommands();
      cm_ReceiveCommands();
      cm_ExecCommand();
    }
  }

  // Both memcpy calls take their length from this array, so its size must match cm_CommandTable.
  cm_Handler saved_table_[2 * CM_COMMAND_TYPES];
  StadtEintrag saved_staedte_[GM_MAX_STAEDTE];
};

TEST_F(AmtZunftTest, MasterNeedsThreeWorkshopsAndMoreWealthThanTheHolder) {
  // With the house present, three workshops can lead to a master. Without it the office stays
  // vacant and a house is requested, as the building test shows.
  Geb(kHausProt, gm_Stadtspieler);
  Spieler* a = Person(1, 34, 500);
  Spieler* b = Person(2, 36, 800);
  Geb(kWerkstattProt, a);
  Geb(kWerkstattProt, b);
  amt_calc_zuenfte(30);
  Pass();
  // The unary plus hands gtest a promoted copy instead of a reference to the field, and makes a
  // uint8_t print as a number.
  EXPECT_EQ(+amt_Aemter[32].mplayerid, -1) << "two qualifying workshops";

  Spieler* c = Person(3, 12, 5000);  // owns the third, out of the range
  Geb(kWerkstattProt, c);
  amt_calc_zuenfte(30);
  Pass();
  EXPECT_EQ(+amt_Aemter[32].mplayerid, b->id);
  EXPECT_EQ(+b->sonderamt, 30);

  // As wealthy as the master: no change; one credit more replaces it.
  gm_AddObjekt(a->id, kTaler, 300);
  amt_calc_zuenfte(30);
  Pass();
  EXPECT_EQ(+amt_Aemter[32].mplayerid, b->id);
  // Cash now stands at 801 against 800. The equal 800 before was not enough, so the comparison is
  // strict in favour of the holder.
  gm_AddObjekt(a->id, kTaler, 1);
  amt_calc_zuenfte(30);
  Pass();
  EXPECT_EQ(+amt_Aemter[32].mplayerid, a->id);
  EXPECT_EQ(+a->sonderamt, 30);
  EXPECT_EQ(+b->sonderamt, 0);
}

TEST_F(AmtZunftTest, HolderOutsideTheRangeLosesTheOfficeAtTheRoundStart) {
  Spieler* m = Person(1, 35, 100);
  Meister(m);
  Spieler* bankier = Person(2, 14, 100);
  amt_Aemter[36].mplayerid = bankier->id;
  bankier->sonderamt = 34;
  amt_UpdateSonderAemter();
  Pass();
  EXPECT_EQ(+amt_Aemter[32].mplayerid, m->id);
  EXPECT_EQ(+amt_Aemter[36].mplayerid, bankier->id);

  // Two separate causes of loss: a profession outside the Zunft's range for the master, and
  // vitality 0 for the other holder, whose profession is unchanged.
  m->beruf = 20;
  bankier->vitalitaet = 0;
  amt_UpdateSonderAemter();
  Pass();
  EXPECT_EQ(+amt_Aemter[32].mplayerid, -1);
  EXPECT_EQ(+amt_Aemter[32].status, +AMT_GESCHLOSSEN);
  EXPECT_EQ(+m->sonderamt, 0);
  EXPECT_EQ(+amt_Aemter[36].mplayerid, -1);
}

TEST_F(AmtZunftTest, MissingZunftHouseIsBuiltOnAFreeSite) {
  gm_Svc.lc_GetBKName = FakeBKName;
  gm_Svc.lc_FindFreeBauplaetze = FakeFreiePlaetze;
  gm_Svc.lc_GetBauplatzAngle = FakeWinkel;
  gm_Svc.d3_ObjectPointToWorld = FakeWelt;
  gm_CurrentTime = GameTime{3, 9, 30, 0};
  // Three owners with a fitting profession and money, so the house is the only thing missing for a
  // master.
  for (int i = 1; i <= 3; ++i) Geb(kWerkstattProt, Person(i, 34, 100 * i));
  amt_calc_zuenfte(30);
  Pass();
  EXPECT_EQ(+amt_Aemter[32].mplayerid, -1);
  // A reference to the recorder, not a copy: all fields must be read before the clear() below.
  const std::vector<uint8_t>& r = Bauauftrag();
  ASSERT_EQ(r.size(), static_cast<size_t>(CM_HANDLUNG_INFO));
  // Copies the bytes out, as the record is a plain byte buffer and a field need not be aligned for
  // a direct read.
  auto i32 = [&r](int at) {
    int32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  };
  auto f32 = [&r](int at) {
    float v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  };
  EXPECT_EQ(+r[CM_HI_TYPE], 13);
  EXPECT_EQ(i32(CM_HI_PERSON), gm_Stadtspieler->id);
  GameTime start;
  std::memcpy(&start, r.data() + CM_HI_START, sizeof start);
  EXPECT_EQ(gm_CompareTime(&start, &gm_CurrentTime), 0);
  EXPECT_EQ(+r[CM_HI_FLAGS], 2);
  EXPECT_EQ(i32(CM_HI_INT88), gm_Stadtspieler->id);
  EXPECT_EQ(i32(CM_HI_INT88 + 4), kHausProt);
  EXPECT_FLOAT_EQ(f32(CM_HI_INT88 + 40), 70.0f);
  EXPECT_FLOAT_EQ(f32(CM_HI_INT88 + 44), 2.0f);
  EXPECT_FLOAT_EQ(f32(CM_HI_INT88 + 48), -3.0f);
  EXPECT_FLOAT_EQ(f32(CM_HI_INT88 + 60), 1.5f);
  // The file name is built from the prototype's name in upper case: "Zunfthaus_a" becomes
  // ZUNFTHAUS_A.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + CM_HI_INT88 + 68)), "gebaeude/*gb_ZUNFTHAUS_A.ogr");

  // No free site: nothing is requested.
  Bauauftrag().clear();
  gm_Svc.lc_GetBKName = [](int, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "BK_ANDERS");
    return 1;
  };
  amt_calc_zuenfte(30);
  Pass();
  EXPECT_TRUE(Bauauftrag().empty());
}

TEST_F(AmtZunftTest, ActionChecks) {
  Geb(kHausProt, gm_Stadtspieler);
  struct Case {
    const char* what;
    int sonderamt;
    int32_t ap;
    int32_t flags;
    int stufe;
    int preise, aufruhr, level3;
  };
  // Expected results: 1 allowed, 0 not available, -1 already used this round, -2 too few action
  // points. House level 1 opens only the price action, level 2 adds the uprising and level 3 the
  // last one.
  const Case cases[] = {
      {"no master", 0, 20, 0, 3, 0, 0, 0},
      {"head of the thieves", 28, 20, 0, 3, 0, 0, 0},
      {"2 AP", 30, 2, 0, 3, -2, -2, -2},
      {"3 AP", 30, 3, 0, 3, 1, -2, -2},
      {"8 AP", 30, 8, 0, 3, 1, 1, 1},
      {"used this round", 30, 20, AMT_FLAG_PREISE | AMT_FLAG_AUFRUHR | AMT_FLAG_LEVEL3, 3, -1, -1, -1},
      {"house of level 1", 30, 20, 0, 1, 1, 0, 0},
      {"house of level 2", 30, 20, 0, 2, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The level belongs to the prototype, so changing it here also affects the house already
    // standing.
    lpGebaeudePROT[kHausProt].stufe = static_cast<uint8_t>(c.stufe);
    Spieler* p = Person(1, 35, 0);
    p->sonderamt = static_cast<uint8_t>(c.sonderamt);
    p->werte[1] = c.ap;
    p->flags = c.flags;
    EXPECT_EQ(amt_CanZunftPreismanipulation(p), c.preise);
    EXPECT_EQ(amt_CanZunftAufruhr(p), c.aufruhr);
    EXPECT_EQ(amt_CanZunftLevel3(p), c.level3);
  }
  EXPECT_EQ(amt_CanZunftPreismanipulation(nullptr), 0);
}

TEST_F(AmtZunftTest, ZunfthausReadiness) {
  EXPECT_EQ(amt_IsZunfthausBereit(5), 0);
  GebaeudeINST* haus = Geb(kHausProt, gm_Stadtspieler);
  EXPECT_EQ(amt_IsZunfthausBereit(5), 1);
  EXPECT_EQ(amt_IsZunfthausBereit(1), 0);
  EXPECT_EQ(amt_IsZunfthausBereit(4), 0);
  // Bit 0 of the instance's flags alone turns a ready house into an unready one.
  haus->flags |= 1;
  EXPECT_EQ(amt_IsZunfthausBereit(5), 0);
}

TEST_F(AmtZunftTest, PriceManipulationRequestsTheChangedEntries) {
  // Class 1 builds in building kind 18; the prototype's potential row holds three goods.
  gm_fixture::Geb(kPotenzialProt, 18, {});
  lpGebaeudePROT[kPotenzialProt].stufe = 1;
  Spieler* m = Person(1, 35, 0);
  Meister(m);
  ASSERT_NE(Geb(kPotenzialProt, m), nullptr);
  struct Case {
    const char* what;
    int richtung;
    uint8_t talent;
    float min, max;
  };
  // With talent 0 the factor is fixed, so 100 becomes 120 or 80. With 252 it varies within a
  // range, hence the min and max.
  const Case cases[] = {
      {"up, attribute 0", 1, 0, 1.2f, 1.2f},
      {"down, attribute 0", -1, 0, 0.8f, 0.8f},
      {"up, attribute 1", 1, 252, 1.6f, 2.0f},
      {"down, attribute 1", -1, 252, 0.2f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, since the previous one left two goods changed and the next may pick a
    // different pair.
    for (int prot : {kWare, kWareB, kWareC}) {
      MarktEintrag* e = gm_GetMarktEintrag(0, prot);
      ASSERT_NE(e, nullptr);
      e->preis = 100.0f;
      e->referenz = 10.0f;
    }
    m->talente[2] = c.talent;
    m->werte[1] = 10;
    m->flags = 0;
    amt_ZunftAuftrag auftrag{3, 1, c.richtung, {0, 0}};
    // The result is 0 here and also for the refused orders below, so success has to be read from
    // the prices, points and flag.
    EXPECT_EQ(amt_ExecZunftPreismanipulation(m, &auftrag), 0);
    // Nothing changes before the commands run.
    EXPECT_FLOAT_EQ(gm_GetMarktEintrag(0, kWare)->preis, 100.0f);
    Pass();
    // Two different goods of the row change by one factor; the third keeps its price.
    auto in_reihe = [](int w) { return w == kWare || w == kWareB || w == kWareC; };
    // The action writes the goods it picked into the order. They must be distinct members of the
    // row, or the subtraction for the third good below gives a wrong id.
    ASSERT_TRUE(in_reihe(auftrag.waren[0]) && in_reihe(auftrag.waren[1]));
    ASSERT_NE(auftrag.waren[0], auftrag.waren[1]);
    const MarktEintrag* e = gm_GetMarktEintrag(0, auftrag.waren[0]);
    const float faktor = e->preis / 100.0f;
    EXPECT_GE(faktor, c.min - 1e-4f);
    EXPECT_LE(faktor, c.max + 1e-4f);
    EXPECT_NEAR(e->referenz, 10.0f * faktor, 1e-3f);
    EXPECT_NEAR(gm_GetMarktEintrag(0, auftrag.waren[1])->preis, 100.0f * faktor, 1e-3f);
    // The ids sum to 1151, so picking 341 and 468 leaves 342.
    const int dritte = kWare + kWareB + kWareC - auftrag.waren[0] - auftrag.waren[1];
    EXPECT_FLOAT_EQ(gm_GetMarktEintrag(0, dritte)->preis, 100.0f);
    EXPECT_EQ(m->werte[1], 7);
    EXPECT_EQ(m->flags & AMT_FLAG_PREISE, AMT_FLAG_PREISE);
  }
  amt_ZunftAuftrag falsch{2, 1, 1, {0, 0}};
  EXPECT_EQ(amt_ExecZunftPreismanipulation(m, &falsch), 0);
  amt_ZunftAuftrag ohne_reihe{3, 2, 1, {0, 0}};  // class 2: no building
  m->werte[1] = 10;
  EXPECT_EQ(amt_ExecZunftPreismanipulation(m, &ohne_reihe), 0);
  Pass();
  EXPECT_EQ(m->werte[1], 10);
  EXPECT_EQ(ohne_reihe.waren[0], 0);
}

TEST_F(AmtZunftTest, UprisingTurnsTheOwnerAgainstItsWorkersAndPaysThem) {
  Spieler* m = Person(1, 35, 1000);
  Meister(m);
  m->werte[1] = 10;
  Spieler* besitzer = Person(2, 20, 0);
  GebaeudeINST* g = Geb(kWerkstattProt, besitzer);
  Spieler* w1 = Person(3, 21, 0);
  Spieler* w2 = Person(4, 21, 0);
  Spieler* fremd = Person(5, 21, 0);
  // Only the workplace handle makes someone a worker of the building; the fifth person has none
  // and must stay unaffected.
  w1->arbeitsplatz = w2->arbeitsplatz = gm_GebHandle(g);
  amt_ZunftAuftrag auftrag{2, g->id, 100, {0, 0}};
  EXPECT_EQ(amt_ExecZunftAufruhr(m, &auftrag), 1);
  Pass();
  // Attribute 4 of 0: v = 5 x 2.55, truncated.
  EXPECT_EQ(gm_Gunst[besitzer->slot][w1->slot], -12);
  EXPECT_EQ(gm_Gunst[besitzer->slot][w2->slot], -12);
  EXPECT_EQ(gm_Gunst[besitzer->slot][fremd->slot], 0);
  // The amount of 100 is charged once, yet each worker receives 82: the payment is not a split of
  // what the master pays.
  EXPECT_EQ(gm_GetBargeld(m), 900);
  EXPECT_EQ(gm_GetBargeld(w1), 82);
  EXPECT_EQ(gm_GetBargeld(w2), 82);
  EXPECT_EQ(m->werte[1], 5);
  EXPECT_EQ(m->flags & AMT_FLAG_AUFRUHR, AMT_FLAG_AUFRUHR);

  struct Case {
    const char* what;
    amt_ZunftAuftrag auftrag;
  };
  const Case abgelehnt[] = {
      {"other order", {3, g->id, 100, {0, 0}}},
      {"unknown building", {2, 987654, 100, {0, 0}}},
      {"own building", {2, Geb(kWerkstattProt, m)->id, 100, {0, 0}}},
      {"negative amount", {2, g->id, -50, {0, 0}}},
  };
  // Taken by value, because the action needs a modifiable order and the table is const.
  for (Case c : abgelehnt) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(amt_ExecZunftAufruhr(m, &c.auftrag), 0);
  }
}

TEST_F(AmtZunftTest, LevelThreeActionOfTheFirstMasterClosesAnOffice) {
  Spieler* m = Person(1, 35, 0);
  Meister(m);
  Spieler* ziel = Person(2, 20, 0);
  amt_Aemter[12].mplayerid = ziel->id;
  amt_Aemter[12].status = AMT_BESETZT;
  ziel->amtsart = 10;
  int erfolge = 0, fehlschlaege = 0;
  // The outcome is random, so seeds are tried until both a success and a failure have occurred, at
  // most 12 times.
  for (unsigned seed = 1; seed <= 12 && (erfolge == 0 || fehlschlaege == 0); ++seed) {
    // A success empties the office and every attempt uses up points and sets the flag, so all of
    // it is restored before the next try.
    amt_Aemter[12].mplayerid = ziel->id;
    amt_Aemter[12].status = AMT_BESETZT;
    ziel->amtsart = 10;
    m->werte[1] = 8;
    m->flags = 0;
    // The product wraps as unsigned arithmetic and spreads the small consecutive seeds widely.
    pl_srand(seed * 2654435761u);
    amt_ZunftAuftrag auftrag{1, ziel->id, 0, {0, 0}};
    const int r = amt_ExecZunftLevel3(m, &auftrag);
    Pass();
    ASSERT_TRUE(r == 1 || r == -1);
    (r == 1 ? erfolge : fehlschlaege)++;
    EXPECT_EQ(+amt_Aemter[12].mplayerid, r == 1 ? -1 : ziel->id);
    // A failed attempt costs the same as a successful one: all 8 points and the use for this
    // round.
    EXPECT_EQ(m->werte[1], 0);
    EXPECT_EQ(m->flags & AMT_FLAG_LEVEL3, AMT_FLAG_LEVEL3);
  }
  EXPECT_GT(erfolge, 0);
  EXPECT_GT(fehlschlaege, 0);
  amt_ZunftAuftrag selbst{1, m->id, 0, {0, 0}};
  EXPECT_EQ(amt_ExecZunftLevel3(m, &selbst), 0);
}

}  // namespace
