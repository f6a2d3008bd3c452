// Values, prices and money: base values and their cache, work values and
// wages, building and stock values, cash and currencies, wealth, debts,
// escort costs, productivity and money texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

using gm_fixture::Person;

using gm_fixture::Geb;
using gm_fixture::Obj;

void NoExit() {}
int Box(const char*, const char*, unsigned) { return PL_IDOK; }

// Recording fakes of the services this area calls.
struct Rec {
  std::vector<int32_t> gesetz;  // index 6 of law 6, empty: no law table
  struct Schuld {
    int32_t receiver, debtor, amount;
  };
  std::vector<Schuld> schulden;
  int32_t erhalten = 0;
  std::vector<std::string> boxen;  // "person kategorie text"
  float gesundheit = 0.8f;
};
Rec rec;

int FakeGesetz(int law, int32_t* out9) {
  if (law > 25) return 0;
  for (int i = 0; i < 9; ++i) out9[i] = 0;
  if (law == 6 && !rec.gesetz.empty()) out9[6] = rec.gesetz[0];
  return 1;
}
int32_t FakeCollect(int32_t receiver, Spieler* debtor, int32_t amount, char* text, int size) {
  rec.schulden.push_back({receiver, debtor->id, amount});
  std::strncat(text, "+5379", static_cast<size_t>(size) - std::strlen(text) - 1);
  return rec.erhalten;
}
void FakeText(char* out, int size, intptr_t text, int argc, const int32_t* args) {
  std::string s = "T" + std::to_string(static_cast<long long>(text));
  for (int i = 0; i < argc; ++i) s += " " + std::to_string(args[i]);
  std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
}
int FakeBox(int32_t person, int32_t, const char* text, int, const char* kategorie, const char*) {
  rec.boxen.push_back(std::to_string(person) + " " + kategorie + " " + text);
  return 0;
}
float FakeHealth(const Spieler*) { return rec.gesundheit; }

class GeldTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    rec = Rec{};
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Box);
    gm_Staedte[0] = StadtEintrag{};
    gm_Staedte[1] = StadtEintrag{};
    gm_Staedte[0].waehrung = 399;
    gm_Staedte[1].waehrung = 400;
    gm_AktStadt = 0;
    gm_SetDifficulty(2);
    Obj(399, 9, "GULDEN");
    Obj(400, 9, "TALER");
    Obj(253, 2, "AUSSEN");
    Obj(20, 2, "WERKSTATT");
    Obj(21, 2, "KAMMER");
    Obj(30, 33, "BANK");
    Obj(31, 33, "TISCH");
    Obj(42, 40, "LAGER");
    Obj(50, 8, "WEIN");
    Obj(51, 8, "BROT");
  }
  void TearDown() override {
    gm_Staedte[0] = StadtEintrag{};
    gm_Staedte[1] = StadtEintrag{};
    gm_AktStadt = 0;
    gm_SetDifficulty(2);
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    GmTest::TearDown();
  }

  static ObjekteINST* Put(int32_t parent, int prot, int menge, int zustand = 100) {
    ObjekteINST* o = gm_AllocObjekt(parent, prot, menge);
    EXPECT_NE(o, nullptr);
    if (o) o->zustand = static_cast<uint8_t>(zustand);
    return o;
  }
  static void Preis(int prot, int32_t cache, int gruppe = 0) {
    lpObjektePROT[prot].preis = cache;
    lpObjektePROT[prot].gruppe = static_cast<uint8_t>(gruppe);
  }
  // A building of prototype 10 (kind 8) whose slot list is set after it was
  // made, holding room 20 (condition 50) with fitting 30, and a storage area
  // in the room with wine (condition 50, 10 units) and bread (2 units).
  // Base values: room 10, fittings 5 and 7, room 21 3, wine 2, bread 1.
  GebaeudeINST* Werkstatt(uint16_t slot) {
    Geb(10, 8, {});
    GebaeudeINST* g = gm_AllocGebaeude(10, slot);
    EXPECT_NE(g, nullptr);
    if (!g) return nullptr;
    Geb(10, 8, {0x8000 | 20, 30, 0x8000 | 31, 21, 30});
    GebaeudePROT& p = lpGebaeudePROT[10];
    p.basiswert = 2;
    p.ausstattung_kat[1] = 1;
    p.ausstattung_wert[1] = 10;
    p.ausstattung_kat[2] = 1;
    p.ausstattung_wert[2] = 20;
    p.ausstattung_kat[4] = 1;
    p.ausstattung_wert[4] = 5;
    Preis(20, 10);
    Preis(30, 5);
    Preis(31, 7);
    Preis(21, 3);
    Preis(50, 2);
    Preis(51, 1);
    ObjekteINST* raum = Put(g->id, 20, 1, 50);
    Put(raum->id, 30, 1);
    ObjekteINST* lager = Put(raum->id, 42, 2);
    Put(lager->id, 50, 10, 50);
    Put(lager->id, 51, 2);
    return g;
  }
};

// ---- base values -------------------------------------------------------------

TEST_F(GeldTest, CachedValueWithGroupThree) {
  Preis(100, 10, 3);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(100, 100), 480.0f);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(100, 50), 240.0f);
  Preis(101, 10, 2);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(101, 100), 320.0f);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(101, 0), 0.0f);
  EXPECT_EQ(+lpObjektePROT[100].preis, 10);
}

// Worker values 45 + 45 give g = 112; raw material: work 1000 in batches of
// 2 gives l = 28000 and the value 61600 at any quality, never cached. The
// product (work 100, no producing building: g = 4, l = 200) adds one unit of
// it: cache trunc(61800 x 0.06875) = 4248.
TEST_F(GeldTest, ComputedValueAndRawMaterial) {
  GebaeudePROT& bp = lpGebaeudePROT[5];
  bp.arbeiter_wert[0] = 45;
  bp.arbeiter_wert[1] = 45;
  Obj(110, 23, "ERZ");
  lpObjektePROT[110].arbeit = 1000;
  lpObjektePROT[110].charge = 2;
  gm_ProdGebaeude[110] = 5;
  Obj(111, 8, "WERKZEUG");
  ObjektePROT& w = lpObjektePROT[111];
  w.arbeit = 100;
  w.zutaten[0] = 110;
  w.mengen[0] = 1;
  w.zutaten[1] = 0xFFFF;  // missing: adds nothing
  w.mengen[1] = 5;
  gm_ProdGebaeude[111] = 0;

  for (int q : {100, 50, 0}) EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(110, q), 61600.0f) << q;
  EXPECT_EQ(+lpObjektePROT[110].preis, 0);

  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(111, 100), 4248.0f * 32.0f);
  EXPECT_EQ(+w.preis, 4248);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(111, 100), 4248.0f * 32.0f);
    EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(111, 50), 4248.0f * 16.0f);
  }
  // Production effort: 112 x 1000 / 2.
  EXPECT_FLOAT_EQ(gm_GetProdZeitFaktor(110), 56000.0f);
  EXPECT_FLOAT_EQ(gm_GetProdZeitFaktor(111), 0.0f);  // building 0 has no worker values
}

// The cache holds the value at 100 percent whatever quality asked first.
TEST_F(GeldTest, CacheDoesNotDependOnTheFirstQuality) {
  for (int o : {120, 130}) {
    Obj(o, 8);
    Obj(o + 1, 8);
    Preis(o + 1, 50);
    lpObjektePROT[o].arbeit = 64;
    lpObjektePROT[o].zutaten[0] = static_cast<uint16_t>(o + 1);
    lpObjektePROT[o].mengen[0] = 2;
    gm_ProdGebaeude[o] = 0;
  }
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(130, 30), 228 * 32 * 0.3f);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(120, 100), eval_ObjektPreis2Credits(130, 100));
  EXPECT_EQ(+lpObjektePROT[120].preis, +lpObjektePROT[130].preis);
  // l = 64 x 4 x 0.5 + 1600 x 2 = 3328; cache trunc(228.8) = 228.
  EXPECT_EQ(+lpObjektePROT[120].preis, 228);
}

TEST_F(GeldTest, IngredientCyclesEnd) {
  // 140 needs 141, 141 needs 140; 142 needs itself; 143 names a prototype
  // past the table.
  for (int o = 140; o <= 143; ++o) {
    Obj(o, 8);
    lpObjektePROT[o].arbeit = 320;
    lpObjektePROT[o].mengen[0] = 1;
    gm_ProdGebaeude[o] = 0;
  }
  lpObjektePROT[140].zutaten[0] = 141;
  lpObjektePROT[141].zutaten[0] = 140;
  lpObjektePROT[142].zutaten[0] = 142;
  lpObjektePROT[143].zutaten[0] = 800;
  // Each alone: l = 320 x 4 x 0.5 = 640, cache 44.
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(142, 100), 44.0f * 32.0f);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(143, 100), 44.0f * 32.0f);
  // 141 is valued without 140 (cache 44), then 140 with it: 640 + 1408.
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(140, 100), 140.0f * 32.0f);
  EXPECT_EQ(+lpObjektePROT[141].preis, 44);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(140, 100), 140.0f * 32.0f);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(-1, 100), 0.0f);
  EXPECT_FLOAT_EQ(eval_ObjektPreis2Credits(GM_MAX_OBJ_PROT, 100), 0.0f);
}

// ---- work values and wages ---------------------------------------------------

TEST_F(GeldTest, WorkValuesByDifficulty) {
  Geb(12, 8, {});
  GebaeudePROT& p = lpGebaeudePROT[12];
  p.beruf_wert[0] = 4;
  p.beruf_wert[5] = 6;
  p.arbeiter_wert[1] = 2;
  Spieler* mensch = Person(1, 6, 900001);
  Spieler* ki = Person(2, 1, 900002);
  const struct {
    int diff;
    float mensch;
  } cases[] = {{0, 0.5f}, {1, 0.75f}, {2, 1.0f}};
  for (const auto& c : cases) {
    gm_SetDifficulty(c.diff);
    EXPECT_FLOAT_EQ(gm_GetArbeitsWert(mensch, 12, 0, -1), 4 * 896 * c.mensch) << c.diff;
    EXPECT_FLOAT_EQ(gm_GetArbeitsWert(ki, 12, 0, -1), 4 * 896.0f) << c.diff;
  }
  gm_SetDifficulty(0);
  EXPECT_FLOAT_EQ(gm_GetArbeitsWert(mensch, 12, 0, -1) * 2, gm_GetArbeitsWert(ki, 12, 0, -1));
  EXPECT_FLOAT_EQ(gm_GetArbeitsWert(ki, 12, 5, 1), 6 * 896.0f);    // the master index wins
  EXPECT_FLOAT_EQ(gm_GetArbeitsWert(ki, 12, -1, 1), 2 * 896.0f);
  EXPECT_FLOAT_EQ(gm_GetArbeitsWert(ki, 12, -1, -1), 0.0f);
  EXPECT_FLOAT_EQ(gm_GetArbeitsWert(ki, 12, 6, -1), 0.0f);         // past the table
  EXPECT_FLOAT_EQ(gm_GetArbeitsWert(ki, 12, -1, 2), 0.0f);
  EXPECT_FLOAT_EQ(gm_GetArbeitsWert(ki, 72, 0, -1), 0.0f);

  EXPECT_FLOAT_EQ(gm_CalcArbeiterLohn(ki, 12, 0, -1), 4 * 896.0f * 3);
  for (int kind : {19, 4, 16}) {
    p.kind = static_cast<uint8_t>(kind);
    EXPECT_FLOAT_EQ(gm_CalcArbeiterLohn(ki, 12, 0, -1), 4 * 896.0f * 9) << kind;
  }
}

// Master value 4, worker values 2 and 3, wage percentage 50: the master 1792,
// a trained worker 896, and a person without profession or training the
// wage of worker index 0 (the unused places 0 are nobody's).
TEST_F(GeldTest, LabourCosts) {
  Geb(13, 8, {});
  GebaeudePROT& p = lpGebaeudePROT[13];
  p.berufe[0] = 10;
  p.beruf_wert[0] = 4;
  p.ausbildung[0] = 5;
  p.arbeiter_wert[0] = 2;
  p.arbeiter_wert[1] = 3;
  Person(3, 1, 900003);
  GebaeudeINST* g = gm_AllocGebaeude(13, 3);
  ASSERT_NE(g, nullptr);
  g->lohn = 50;
  g->v77[0] = 77;
  Spieler* m = Person(4, 1, 900004);
  m->beruf = 10;
  Spieler* a = Person(5, 1, 900005);
  a->ausbildung = 5;
  Spieler* n = Person(6, 1, 900006);
  for (Spieler* s : {m, a, n}) s->arbeitsplatz = gm_GebHandle(g);

  int32_t r[GM_LOHNKOSTEN_INTS];
  EXPECT_EQ(gm_CalcLohnkosten(g, 3, r), 1);
  EXPECT_EQ(r[6], 1792);
  EXPECT_EQ(r[4], 896 + 896);
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(r[3], 3584);
  EXPECT_EQ(r[16], 3584);
  EXPECT_EQ(r[17], 3584);
  EXPECT_EQ(r[18], 77);
  EXPECT_EQ(r[20], 0);
  for (int i : {0, 1, 2, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19}) EXPECT_EQ(r[i], 0) << i;

  // Another slot than the possessor: an empty report.
  EXPECT_EQ(gm_CalcLohnkosten(g, 4, r), 0);
  for (int i = 0; i < GM_LOHNKOSTEN_INTS; ++i) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(gm_CalcLohnkosten(nullptr, 3, r), 0);

  // A bank: its money storages and the sums of its kind block.
  p.kind = 7;
  Obj(232, 40);
  Obj(240, 40);
  ObjekteINST* k1 = Put(g->id, 232, 1);
  ObjekteINST* k2 = Put(g->id, 240, 1);
  Put(k1->id, 399, 100);
  Put(k2->id, 400, 30);
  Put(k2->id, 50, 1000);
  gm_SetKBInt(g->kind_block, 1, 5);
  gm_SetKBInt(g->kind_block, 2, 6);
  EXPECT_EQ(gm_CalcLohnkosten(g, 3, r), 1);
  EXPECT_EQ(r[12], 100);
  EXPECT_EQ(r[15], 30);
  EXPECT_EQ(r[13], 5);
  EXPECT_EQ(r[14], 6);
  EXPECT_EQ(r[17], 3584 + 141);
  EXPECT_EQ(r[20], 141);
}

// ---- buildings ---------------------------------------------------------------

TEST_F(GeldTest, BuildingValuesAndFittings) {
  GebaeudeINST* g = Werkstatt(GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  // 2 x 3840 + room 20 at 50 (160) + fitting 30 in it (160); 31 is missing,
  // room 21 is missing, so the second 30 belongs to no open room.
  EXPECT_EQ(gm_CalcGebaeudeWert(g, 100), 8000);
  EXPECT_EQ(gm_CalcGebaeudeWert(g, 50), 4000);
  EXPECT_EQ(gm_CalcGebaeudeWert(nullptr, 100), 0);
  // Fixed slots (bit 15) until the first 0: 7680 + 320 + 224.
  EXPECT_EQ(gm_GetGebaeudeProtPreis(10), 8224);

  // Fittings of category 1: slots 1 (10) and 4 (5) exist, slot 2 (20) not.
  EXPECT_EQ(gm_SumGebaeudeAusstattung(g, 1, 0), 15);
  g->zustand = 50;
  EXPECT_EQ(gm_SumGebaeudeAusstattung(g, 1, 1), 8);  // 7.5 rounded
  EXPECT_EQ(gm_SumGebaeudeAusstattung(g, 2, 0), 0);
  EXPECT_EQ(gm_SumProtAusstattung(10, 1), 35);

  // Stock: wine at 50 (32) and bread (32), one value each.
  EXPECT_EQ(gm_CalcLagerWert(g), 64);
  int32_t beute[2] = {-1, -1};
  EXPECT_EQ(gm_CalcBeuteWert(g, beute), 0);
  EXPECT_EQ(beute[0], 0);                 // no possessor
  EXPECT_EQ(beute[1], 64 * 3 + 32 * 1);   // 10 x 0.3 = 3; 2 x 0.3 counts as 1
}

TEST_F(GeldTest, BuildingCostsByLawAndOffice) {
  Werkstatt(GM_FREE_SLOT);
  Spieler* p = Person(7, 1, 900007);
  EXPECT_EQ(gm_GetBaukosten(p, 10), 9868);  // no law table: law 6 reads 0, x 1.2
  gm_Svc.gs_GetGesetz = FakeGesetz;
  rec.gesetz = {2};
  EXPECT_EQ(gm_GetBaukosten(p, 10), 8224);
  rec.gesetz = {4};
  EXPECT_EQ(gm_GetBaukosten(p, 10), 6579);  // x 0.8
  p->amtsart = 14;
  EXPECT_EQ(gm_GetBaukosten(p, 10), 5592);  // x 0.8 x 0.85
  EXPECT_EQ(gm_GetBaukosten(nullptr, 10), 6579);
}

// ---- cash, currencies, wealth ----------------------------------------------------

TEST_F(GeldTest, CashByTownAndCurrency) {
  Spieler* p = Person(8, 6, 900008);
  Put(p->id, 50, 7);
  Put(p->id, 400, 30);
  Put(p->id, 399, 100);
  Put(p->id, 31, 1);
  Put(p->id, 399, 5);  // a second stack
  const ObjekteINST* first = gm_Obj(p->inventar);
  EXPECT_EQ(gm_GetGeld(first), 135);
  EXPECT_EQ(gm_GetStadtGeld(first, 0), 105);
  EXPECT_EQ(gm_GetStadtGeld(first, 1), 30);
  EXPECT_EQ(gm_GetStadtGeld(first, 3), 0);
  EXPECT_EQ(gm_GetGeld(nullptr), 0);
  EXPECT_EQ(gm_GetBargeld(p), 105);
  gm_AktStadt = 1;
  EXPECT_EQ(gm_GetBargeld(p), 30);
  EXPECT_EQ(gm_GetSpielerGeld(p), 135);
  EXPECT_EQ(gm_GetBargeldInStadt(p, 0), 100);  // the first stack
  EXPECT_EQ(gm_GetBargeldInStadt(p, 2), 0);
  EXPECT_EQ(gm_GetGesamtGeld(8), 135);
  EXPECT_EQ(gm_GetGesamtGeld(9), -1);
  EXPECT_EQ(gm_GetGesamtGeld(768), -1);
  EXPECT_EQ(gm_GetGesamtGeld(-1), -1);
}

TEST_F(GeldTest, CurrencyConversions) {
  const struct {
    int32_t amount, want;
  } c2w[] = {{-3, -2}, {-1, 0}, {0, 0}, {3, 3}, {1234567, 1234567}, {INT32_MIN, INT32_MIN + 1}};
  for (const auto& c : c2w) EXPECT_EQ(gm_Credits2Waehrung(c.amount, 0), c.want) << c.amount;
  EXPECT_EQ(gm_Credits2Waehrung(10, 7), 10);  // no such town: one credit a unit
  EXPECT_EQ(gm_Waehrung2Credits(-3, 0), -3);
  EXPECT_EQ(gm_Waehrung2CreditsByProt(12, 401), 12);
  EXPECT_EQ(gm_Credits2WaehrungByProt(-3, 403), -3);
  EXPECT_EQ(gm_Credits2WaehrungByProt(5, 0), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(gm_WaehrungsWert[i], 1);
  EXPECT_EQ(gm_GetWaehrung(1), 400);
  EXPECT_EQ(gm_GetWaehrung(4), 0);
}

TEST_F(GeldTest, WealthOfOwner) {
  Spieler* p = Person(9, 1, 900009);
  Put(p->id, 399, 500);
  EXPECT_EQ(gm_GetVermoegen(9), 500);
  GebaeudeINST* g = Werkstatt(9);
  ASSERT_NE(g, nullptr);
  g->zustand = 50;
  EXPECT_EQ(gm_GetVermoegen(9), 500 + 4000 + 64);
  g->owner = GM_FREE_SLOT;  // possessed, not owned: not counted
  EXPECT_EQ(gm_GetVermoegen(9), 500);
  EXPECT_EQ(gm_GetVermoegen(10), -1);
  EXPECT_EQ(gm_GetVermoegen(768), -1);
  EXPECT_EQ(gm_GetVermoegen(-5), -1);

  // Loot of the possessor's building: 3 percent of the wealth.
  g->owner = 9;
  int32_t beute[2];
  gm_CalcBeuteWert(g, beute);
  EXPECT_EQ(beute[0], static_cast<int32_t>(4564 * 0.03));
  // Robbery: the possessor's cash; with the flag the market prices of the goods.
  EXPECT_EQ(gm_CalcRaubWert(g, 0), 500);
  const int waren = static_cast<int>(500 + gm_GetMarktPreis(50, 0) + gm_GetMarktPreis(51, 0));
  EXPECT_EQ(gm_CalcRaubWert(g, 1), waren);
  p->playermode = 10;
  EXPECT_EQ(gm_CalcRaubWert(g, 0), 0);
}

// ---- debts -------------------------------------------------------------------

TEST_F(GeldTest, DebtsOfOtherPersons) {
  Spieler* p = Person(11, 1, 900011);
  EXPECT_EQ(gm_CheckSchulden(p, 0), 0);   // wealth and cash after are both 0
  ObjekteINST* geld = Put(p->id, 399, 100);
  const struct {
    int32_t change;
    int want;
  } cases[] = {{50, 0}, {-99, 0}, {-100, 0}, {-120, 0}, {-130, 1}, {-100000, 1}};
  for (const auto& c : cases) EXPECT_EQ(gm_CheckSchulden(p, c.change), c.want) << c.change;
  // Negative cash and no wealth to measure it against.
  geld->menge = -50;
  EXPECT_EQ(gm_CheckSchulden(p, 0), 1);
  EXPECT_EQ(gm_CheckSchulden(nullptr, -5), 0);
}

// Cash 1000, change -1100: after -100, d = 1100, ratio 0.09: 77 is raised.
TEST_F(GeldTest, DebtsOfHumanPlayers) {
  Spieler* p = Person(12, 6, 900012);
  Put(p->id, 399, 1000);
  EXPECT_EQ(gm_CheckSchulden(p, -1100), 1);  // nobody raises anything
  gm_Svc.ob_CollectDebt = FakeCollect;
  gm_Svc.he_MessageBox = FakeBox;
  gm_Svc.io_TextToString = FakeText;
  EXPECT_EQ(gm_CheckSchulden(p, -1050), 0);  // ratio 0.048
  EXPECT_TRUE(rec.schulden.empty());

  const struct {
    int32_t erhalten;
    int want;
  } cases[] = {{0, 1}, {38, 1}, {39, 0}, {77, 0}};
  for (const auto& c : cases) {
    rec.schulden.clear();
    rec.boxen.clear();
    rec.erhalten = c.erhalten;
    EXPECT_EQ(gm_CheckSchulden(p, -1100), c.want) << c.erhalten;
    ASSERT_EQ(rec.schulden.size(), 1u);
    EXPECT_EQ(rec.schulden[0].receiver, 900012);
    EXPECT_EQ(rec.schulden[0].debtor, 900012);
    EXPECT_EQ(rec.schulden[0].amount, 77);
    ASSERT_EQ(rec.boxen.size(), 1u);
    EXPECT_EQ(rec.boxen[0], "900012 _NACHRICHTEN_HS_69 T9862 77+5379");
  }
}

// ---- escort costs, productivity, money texts ----------------------------------

TEST_F(GeldTest, EscortCosts) {
  const struct {
    int32_t value;
    int level, want;
  } cases[] = {{10000, 2, 3200}, {300000, 3, 38400}, {-5, 1, 0}, {100000, 1, 5000}, {100000, 0, 0},
               {100000, 4, 0},   {0, 3, 0},       {-100, 3, -15}, {INT32_MIN, 3, -322122547}};
  for (const auto& c : cases) EXPECT_EQ(gm_CalcGeleitKosten(c.value, c.level), c.want) << c.value << " " << c.level;
}

TEST_F(GeldTest, Productivity) {
  GebaeudeINST* g = Werkstatt(13);
  ASSERT_NE(g, nullptr);
  lpGebaeudePROT[10].ausbildung[0] = 5;
  g->arbeit = 3;
  Spieler* besitzer = Person(13, 6, 900013);
  besitzer->talente[1] = 126;
  Spieler* a = Person(14, 1, 900014);
  a->ausbildung = 5;
  Person(15, 1, 900015);
  const int32_t ids[3] = {900014, 900015, 123456};
  // a = 15 fittings at condition 100, c = 0.125, s = 0.3 / 2, h = 1.0 each;
  // the possessor's favour towards the two workers averages 0.5.
  gm_Gunst[13][14] = 0;
  gm_Gunst[13][15] = 1;
  EXPECT_NEAR(gm_CalcProduktivitaet(g, 3, ids), (0.15f + 1.0f + 0.125f + 0.1f) * (0.15f + 1.0f), 1e-5);
  // Favour 52 and 51 average 0.7: a quarter of 0.2 more.
  gm_Svc.sim_GetHealthRatio = FakeHealth;
  gm_Gunst[13][14] = 52;
  gm_Gunst[13][15] = 51;
  EXPECT_NEAR(gm_CalcProduktivitaet(g, 3, ids), (0.05f + 0.15f + 1.0f + 0.125f + 0.1f) * (0.15f + 0.8f), 1e-5);
  // The workers' favour towards the possessor does not count.
  gm_Gunst[14][13] = -100;
  EXPECT_NEAR(gm_CalcProduktivitaet(g, 3, ids), (0.05f + 0.15f + 1.0f + 0.125f + 0.1f) * (0.15f + 0.8f), 1e-5);
  // A computer possessor brings no talent bonus.
  besitzer->playermode = 1;
  EXPECT_NEAR(gm_CalcProduktivitaet(g, 3, ids), (0.05f + 0.15f + 1.0f + 0.1f) * (0.15f + 0.8f), 1e-5);
  // No worker that exists: no output.
  EXPECT_FLOAT_EQ(gm_CalcProduktivitaet(g, 1, ids + 2), 0.0f);
  EXPECT_FLOAT_EQ(gm_CalcProduktivitaet(g, 0, nullptr), 0.0f);
}

TEST_F(GeldTest, MoneyTexts) {
  const struct {
    int32_t amount;
    const char* want;
  } cases[] = {{1234567, "1.234.567\x11"}, {-999, "-999\x11"},   {0, "0\x11"},     {999, "999\x11"},
               {1000, "1.000\x11"},       {-1234, "-1.234\x11"}, {-1, "-1\x11"},   {1, "1\x11"},
               {INT32_MIN, "-2.147.483.648\x11"}, {INT32_MAX, "2.147.483.647\x11"}};
  for (const auto& c : cases) {
    char out[GM_GELD_TEXT];
    gm_FormatGeld(c.amount, 0, out, sizeof out);
    EXPECT_STREQ(out, c.want) << c.amount;
  }
  char kurz[4] = {'x', 'x', 'x', 'x'};
  gm_FormatGeld(1234567, 0, kurz, 3);
  EXPECT_STREQ(kurz, "1.");
  EXPECT_EQ(kurz[3], 'x');
}

TEST_F(GeldTest, CartLoadValue) {
  Obj(308, 29, "KARREN");
  Obj(477, 40, "LADUNG");
  Preis(50, 2);
  Preis(51, 1);
  GebaeudeINST* g = Werkstatt(GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  ObjekteINST* karren = gm_AllocObjekt(g->id, 308, 1);
  ASSERT_NE(karren, nullptr);
  ObjekteINST* ladung = gm_Obj(karren->first_child);
  ASSERT_NE(ladung, nullptr);
  Put(ladung->id, 50, 10, 20);  // valued at 100 percent, whatever the condition
  Put(ladung->id, 51, 3);
  gm_LagerListe l;
  EXPECT_EQ(gm_GetKarrenLadung(karren, &l), 1);
  EXPECT_EQ(l.wert, 10 * 64 + 3 * 32);
  EXPECT_EQ(l.summe_menge, 13);
}

}  // namespace
