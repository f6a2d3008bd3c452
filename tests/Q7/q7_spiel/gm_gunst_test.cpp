// Favour: raw and effective favour, averages, favour tests and the request
// for everybody; the indulgence ranking; the scores of the dynasty heads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "err.h"
#include "gm_fixture.h"
#include "nt.h"
#include "pl_sys.h"

namespace {

using gm_fixture::Person;

using gm_fixture::Geb;
using gm_fixture::Obj;

void NoExit() {}
int Box(const char*, const char*, unsigned) { return PL_IDOK; }

struct Rec {
  std::set<int> items;      // usable items active for every person
  int gesetz2 = 0;          // setting of law 2
  bool gesetze = false;     // a law table exists
};
Rec rec;

int FakeItem(const Spieler*, int prot) { return rec.items.count(prot) ? 1 : 0; }
int FakeGesetz(int law, int32_t* out9) {
  if (!rec.gesetze || law > 25) return 0;
  for (int i = 0; i < 9; ++i) out9[i] = 0;
  if (law == 2) out9[6] = rec.gesetz2;
  return 1;
}

class GunstTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    rec = Rec{};
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Box);
    for (int i = 0; i < GM_MAX_SPIELER; ++i) {
      gm_Spieler[i] = Spieler{};
      gm_Spieler[i].slot = GM_FREE_SLOT;
      gm_Spieler[i].id = -1;
    }
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    amt_InitAemter();
    gm_Svc.ob_IsUseObjActive = FakeItem;
    gm_Svc.gs_GetGesetz = FakeGesetz;
    Obj(399, 9, "GULDEN");
    gm_Staedte[0] = StadtEintrag{};
    gm_Staedte[0].waehrung = 399;
    gm_AktStadt = 0;
  }
  void TearDown() override {
    for (Spieler& p : gm_Spieler) p = Spieler{}, p.slot = GM_FREE_SLOT, p.id = -1;
    gm_Staedte[0] = StadtEintrag{};
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    GmTest::TearDown();
  }

  // A building of a kind holding one fitting of category 4 worth wert.
  static GebaeudeINST* Haus(int prot, int kind, int fitting, int wert) {
    Geb(prot, kind, {});
    GebaeudeINST* g = gm_AllocGebaeude(prot, GM_FREE_SLOT);
    EXPECT_NE(g, nullptr);
    if (!g) return nullptr;
    Geb(prot, kind, {static_cast<uint16_t>(fitting)});
    lpGebaeudePROT[prot].ausstattung_kat[0] = 4;
    lpGebaeudePROT[prot].ausstattung_wert[0] = static_cast<uint8_t>(wert);
    Obj(fitting, 33);
    EXPECT_NE(gm_AllocObjekt(g->id, fitting, 1), nullptr);
    return g;
  }
};

// ---- raw and effective favour -----------------------------------------------

TEST_F(GunstTest, RawAndPlainFavour) {
  Person(5, 4, 1005);
  Person(6, 4, 1006);
  gm_Gunst[5][5] = -50;
  EXPECT_EQ(gm_GetGunst(5, 5), 127);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 5, 0), 100.0f);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 5, 1), 100.0f);
  const struct {
    int8_t roh;
    float want;
  } cases[] = {{-127, 0.0f}, {127, 254.0f / 255.0f * 100.0f}, {0, 127.0f / 255.0f * 100.0f}, {-1, 126.0f / 255.0f * 100.0f}};
  // With the flag, kind 0's prestige counts for a person without office.
  const float w0 = amt_Amtsarten[0].gewicht;
  for (const auto& c : cases) {
    gm_Gunst[5][6] = c.roh;
    EXPECT_EQ(gm_GetGunst(5, 6), c.roh);
    EXPECT_NEAR(gm_CalcGunst(5, 6, 0), c.want, 1e-4) << int(c.roh);
    EXPECT_NEAR(gm_CalcGunst(5, 6, 1), std::min(c.want + w0, 100.0f), 1e-4) << int(c.roh);
  }
  gm_Gunst[5][6] = 0;
  EXPECT_NEAR(gm_CalcGunst(5, 6, 0), 49.8f, 0.05f);
  gm_Gunst[5][6] = 127;
  EXPECT_NEAR(gm_CalcGunst(5, 6, 0), 100.0f, 0.4f);
  // The row is a's: b's favour towards a does not count.
  gm_Gunst[6][5] = 127;
  EXPECT_NEAR(gm_CalcGunst(5, 6, 0), 254.0f / 255.0f * 100.0f, 1e-4);
  // Slots outside the table.
  EXPECT_EQ(gm_GetGunst(-1, 5), 0);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, GM_MAX_SPIELER, 1), 0.0f);
}

TEST_F(GunstTest, FittingsOfResidenceTownHallAndZunftHouse) {
  Spieler* a = Person(5, 4, 1005);
  Person(6, 4, 1006);
  gm_Gunst[5][6] = -127;  // 0 before the fittings
  GebaeudeINST* haus = Haus(4, 2, 200, 10);
  GebaeudeINST* rathaus = Haus(36, 15, 201, 6);
  GebaeudeINST* zunft = Haus(56, 23, 202, 4);
  ASSERT_TRUE(haus && rathaus && zunft);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 0.0f);
  a->wohnsitz = gm_GebHandle(haus);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 10.0f);
  // The condition scales the fittings.
  haus->zustand = 50;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 5.0f);
  haus->zustand = 100;
  // An office of group 4 adds the town hall, another group does not.
  a->amtsart = 1;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 10.0f);
  a->amtsart = 10;
  ASSERT_EQ(amt_GetAmtsGruppe(10), 4);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 16.0f);
  // The master of Zunft house 23 adds it while its flag bit 0 is clear.
  a->amtsart = 0;
  a->sonderamt = 30;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 14.0f);
  zunft->flags = 1;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 10.0f);
  zunft->flags = 0;
  a->sonderamt = 31;  // the house of kind 24 does not exist
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 10.0f);
}

TEST_F(GunstTest, OfficePrestigeByConfessionAndLaw) {
  Person(5, 4, 1005);
  Spieler* b = Person(6, 4, 1006);
  b->amtsart = 26;
  const float w = amt_Amtsarten[26].gewicht;
  ASSERT_GT(w, 0.0f);
  const float basis = 127.0f / 255.0f * 100.0f;
  EXPECT_NEAR(gm_CalcGunst(5, 6, 0), basis, 1e-4);
  EXPECT_NEAR(gm_CalcGunst(5, 6, 1), basis + w, 1e-4);  // same confession
  b->konfession = 1;
  EXPECT_NEAR(gm_CalcGunst(5, 6, 1), basis - w, 1e-4);
  rec.gesetze = true;
  rec.gesetz2 = 1;
  EXPECT_NEAR(gm_CalcGunst(5, 6, 1), basis - w, 1e-4);
  rec.gesetz2 = 2;
  EXPECT_NEAR(gm_CalcGunst(5, 6, 1), basis - w * 0.75f, 1e-4);
  // Clamped before the items add to it.
  gm_Gunst[5][6] = -127;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 1), 0.0f);
}

TEST_F(GunstTest, UsableItemsByOfficeLevel) {
  Person(5, 4, 1005);
  Spieler* b = Person(6, 4, 1006);
  gm_Gunst[5][6] = -127;
  const struct {
    int kind;               // b's office kind
    int item;
    float bonus;
  } cases[] = {{0, 341, 0.0f},  {1, 341, 10.0f}, {3, 349, 10.0f}, {3, 343, 0.0f},  {10, 343, 10.0f},
               {22, 351, 8.0f}, {22, 341, 0.0f}, {25, 345, 7.0f}, {27, 357, 7.0f}, {27, 358, 15.0f},
               {25, 351, 0.0f}, {15, 358, 0.0f}};
  for (const auto& c : cases) {
    b->amtsart = static_cast<uint8_t>(c.kind);
    rec.items = {c.item};
    EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), c.bonus) << c.kind << " " << c.item;
  }
  // Level 8 or 9 with all three items.
  b->amtsart = 27;
  rec.items = {345, 357, 358};
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 29.0f);
  // Item 363 counts for the possessor of b's workplace.
  b->amtsart = 0;
  rec.items = {363};
  Geb(10, 8, {});
  GebaeudeINST* w = gm_AllocGebaeude(10, 7);
  ASSERT_NE(w, nullptr);
  b->arbeitsplatz = gm_GebHandle(w);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 0.0f);
  w->possessor = 5;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 7.0f);
}

TEST_F(GunstTest, IllnessesAndTheUpperBound) {
  Spieler* a = Person(5, 4, 1005);
  Spieler* b = Person(6, 4, 1006);
  gm_Gunst[5][6] = 127;
  const float basis = 254.0f / 255.0f * 100.0f;
  a->krankheit = gm_SetKrankheitBits(0, 5, 2);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), basis);  // same sex: no effect
  b->geschlecht = 1;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), basis - 6.0f);
  a->krankheit = gm_SetKrankheitBits(a->krankheit, 8, 1);
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), basis - 9.0f);
  b->geschlecht = 0;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), basis - 3.0f);
  // Far above 100 before the illness: the clamp comes last.
  rec.items = {363, 341};
  b->amtsart = 1;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 100.0f);
  gm_Gunst[5][6] = -127;
  a->krankheit = gm_SetKrankheitBits(0, 8, 3);
  b->amtsart = 0;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 0), 0.0f);
}

TEST_F(GunstTest, AverageFavour) {
  Person(5, 4, 1005);
  Person(6, 4, 1006);
  Person(7, 4, 1007);
  EXPECT_FLOAT_EQ(gm_CalcMittlereGunst(5, 0, nullptr), 0.5f);
  const int32_t keine[3] = {-1, 99999, -1};
  EXPECT_FLOAT_EQ(gm_CalcMittlereGunst(5, 3, keine), 0.5f);
  gm_Gunst[5][6] = 127;
  gm_Gunst[5][7] = -127;
  const int32_t ids[4] = {1006, -1, 1007, 424242};
  EXPECT_FLOAT_EQ(gm_CalcMittlereGunst(5, 4, ids), 127.0f / 255.0f);
  EXPECT_FLOAT_EQ(gm_CalcMittlereGunst(5, 1, ids), 254.0f / 255.0f);
  // Itself counts as 100; the flag-free favour ignores office prestige.
  gm_Spieler[7].amtsart = 27;
  const int32_t mit_sich[2] = {1005, 1007};
  EXPECT_FLOAT_EQ(gm_CalcMittlereGunst(5, 2, mit_sich), 0.5f);
  EXPECT_FLOAT_EQ(gm_CalcMittlereGunst(-1, 2, mit_sich), 0.5f);
}

TEST_F(GunstTest, FavourChance) {
  Person(5, 4, 1005);
  Person(6, 4, 1006);
  gm_Gunst[5][6] = 127;
  gm_srnd(7);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(gm_CheckGunstChance(5, 6, 2.0f, 1.0f), 1);  // 1.15 at most against 2
    EXPECT_EQ(gm_CheckGunstChance(5, 6, 0.0f, 1.0f), 0);
    EXPECT_EQ(gm_CheckGunstChance(5, 6, 1.0f, 0.0f), 0);  // no divisor
  }
  // No favour at all: no chance however large the factor.
  gm_Gunst[5][6] = -127;
  gm_Spieler[6].konfession = 1;
  EXPECT_FLOAT_EQ(gm_CalcGunst(5, 6, 1), 0.0f);
  EXPECT_EQ(gm_CheckGunstChance(5, 6, 100.0f, 1.0f), 0);
}

TEST_F(GunstTest, ChangeForEverybodyRequestsModeOne) {
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  cm_Open();
  for (int s : {3, 4, 9}) Person(s, s == 4 ? 0 : 4, 2000 + s);
  for (int s = 100; s < 300; ++s) Person(s, 4, 2000 + s);  // more than 64 requests
  gm_Gunst[3][9] = 120;
  const int32_t vor = cm_LastCount;
  gm_ChangeGunstAlle(3, 10);
  for (int i = 0; i < 4; ++i) {
    cm_SendCommands();
    cm_ReceiveCommands();
    cm_ExecCommand();
  }
  EXPECT_EQ(cm_LastCount - vor, 202);  // slot 4 is of kind 0, free slots have kind 0
  const cm_Command& c = cm_RequestRing[(vor + 1) & (CM_RING_SIZE - 1)];
  EXPECT_EQ(c.Type, cmdt_CHANGE_GUNST);
  EXPECT_EQ(cm_Get32(&c, 16), 2003);  // persons by id
  EXPECT_EQ(cm_Get32(&c, 20), 2003);
  EXPECT_EQ(cm_Get32(&c, 24), 10);
  EXPECT_EQ(cm_Get32(&c, 28), 1);
  EXPECT_EQ(gm_Gunst[3][9], 127);
  EXPECT_EQ(gm_Gunst[3][4], 0);
  EXPECT_EQ(gm_Gunst[3][150], 10);
  EXPECT_EQ(gm_Gunst[150][3], 0);
  EXPECT_EQ(gm_Gunst2[3][150], 5);
  cm_Reset();
}

// ---- indulgences --------------------------------------------------------------

TEST_F(GunstTest, IndulgenceRankAndTopFive) {
  const struct {
    int slot, kind;
    int32_t punkte;
  } persons[] = {{2, 4, 50}, {3, 6, 80}, {4, 10, 1000}, {5, 4, 50}, {6, 0, 20}, {7, 5, 80}, {8, 4, 10}, {9, 4, 5}};
  for (const auto& p : persons) Person(p.slot, p.kind, 3000 + p.slot)->werte[7] = p.punkte;
  const struct {
    int slot, zusatz, rang;
  } rang[] = {{3, 0, 2}, {7, 0, 2}, {2, 0, 4}, {5, 0, 4}, {2, 31, 1}, {2, 30, 3}, {9, 0, 7},
              {4, 0, 1}, {-1, 0, 0}, {GM_MAX_SPIELER, 0, 0}, {700, 0, 8}};
  for (const auto& r : rang) EXPECT_EQ(gm_GetAblassRang(r.slot, r.zusatz), r.rang) << r.slot << " " << r.zusatz;

  int32_t ids[5], punkte[5];
  gm_GetAblassTop5(ids, punkte);
  const int32_t want_ids[5] = {3003, 3007, 3002, 3005, 3006};
  const int32_t want_punkte[5] = {80, 80, 50, 50, 20};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ids[i], want_ids[i]) << i;
    EXPECT_EQ(punkte[i], want_punkte[i]) << i;
  }
  // Fewer than five persons below kind 10.
  for (int s : {2, 5, 6, 8, 9}) gm_Spieler[s] = Spieler{}, gm_Spieler[s].slot = GM_FREE_SLOT;
  gm_GetAblassTop5(ids, punkte);
  const int32_t leer_ids[5] = {3003, 3007, GM_ABLASS_LEER, GM_ABLASS_LEER, GM_ABLASS_LEER};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ids[i], leer_ids[i]) << i;
    EXPECT_EQ(punkte[i], i < 2 ? 80 : 0) << i;
  }
}

// ---- scores -------------------------------------------------------------------

TEST_F(GunstTest, ScoreOfALoneHead) {
  Spieler* k = Person(10, 6, 4010);
  const uint8_t t[5] = {252, 252, 252, 126, 126};
  std::memcpy(k->talente, t, 5);
  k->stand = 3;
  k->amtsart = 10;   // level 4
  k->sonderamt = 30; // level 4
  Person(11, 3, 4011);  // not asked: kind 3
  gm_AllocObjekt(k->id, 399, 50000);
  int n = -1;
  gm_Wertung rows[8];
  gm_CalcSpielerWertung(&n, rows);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(rows[0].slot, 10);
  EXPECT_EQ(rows[0].vermoegen, 50000);
  EXPECT_FLOAT_EQ(rows[0].trend, 1.0f);
  EXPECT_FLOAT_EQ(rows[0].talente, 1008.0f / 1260.0f);
  EXPECT_FLOAT_EQ(rows[0].stand, 0.5f);
  EXPECT_FLOAT_EQ(rows[0].amt, 8.0f / 13.0f);
  EXPECT_FLOAT_EQ(rows[0].ansehen, 0.0f);
  const float summe = (0.5f + 8.0f / 13.0f) * 0.15f + 0.3f + 0.8f * 0.25f;
  EXPECT_FLOAT_EQ(rows[0].summe, summe);
  EXPECT_EQ(rows[0].punkte, static_cast<int32_t>(static_cast<double>(summe) * 50000 * 0.0001));
}

TEST_F(GunstTest, ScoresOfSeveralHeadsInSlotOrder) {
  // Nine heads: the first eight in slot order count.
  for (int i = 0; i < 9; ++i) Person(20 + i, 5 + i % 3, 5000 + i);
  Person(40, 4, 5040);
  gm_AllocObjekt(5002, 399, 1000);
  gm_AllocObjekt(5005, 399, 4000);
  gm_Gunst[20][40] = 127;
  gm_Gunst[20][21] = 127;
  gm_Spieler[40].amtsart = 26;  // prestige with the flag
  int n = 0;
  gm_Wertung rows[8];
  gm_CalcSpielerWertung(&n, rows);
  ASSERT_EQ(n, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rows[i].slot, 20 + i);
  EXPECT_EQ(rows[0].vermoegen, 1);  // at least 1
  EXPECT_EQ(rows[2].vermoegen, 1000);
  EXPECT_FLOAT_EQ(rows[2].trend, 0.25f);
  EXPECT_FLOAT_EQ(rows[5].trend, 1.0f);
  EXPECT_FLOAT_EQ(rows[0].trend, 1.0f / 4000.0f);
  // Head 20 asks the eight other heads and person 40: two at 100, seven at
  // 49.8 plus the prestige of kind 0, person 40 with its office's prestige.
  const float mitte = 127.0f / 255.0f;
  const float w0 = amt_Amtsarten[0].gewicht / 100.0f;
  EXPECT_NEAR(rows[0].ansehen, (2.0f + 7.0f * (mitte + w0)) / 9.0f, 1e-5);
  EXPECT_NEAR(rows[1].ansehen, (8.0f * (mitte + w0) + mitte + amt_Amtsarten[26].gewicht / 100.0f) / 9.0f, 1e-5);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(rows[i].punkte, static_cast<int32_t>(static_cast<double>(rows[i].summe) * 4000 * 0.0001)) << i;
  // Without rows only the count goes out.
  n = 0;
  gm_CalcSpielerWertung(&n, nullptr);
  EXPECT_EQ(n, 8);
}

}  // namespace
