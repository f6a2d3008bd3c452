// The host's build of the persons' simulation: no characters, the rest runs.
#include <cstring>
#include <limits>

#include "ls_intern.h"
#include "sim_intern.h"
#include "sim_fixture.h"

TEST_F(SimTest, TheHostMakesNoCharactersButChoosesHeads) {
  GebaeudeINST* g = gm_AllocGebaeude(kWerk, 0);
  ASSERT_NE(g, nullptr);
  Spieler* p = Person(0, 0, 13, 0, 30);
  p->beruf = 13;
  EXPECT_EQ(sim_CreateSpielerFigur(p->id, g->id, -1), 0u);
  EXPECT_EQ(sim_CreateChrFigur(p, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(p->character, 0u);
  gm_CharacterIconBase = 500;
  sim_SetChrKopf(p);
  EXPECT_EQ(p->portrait, 501);
  sim_GebKapazitaet r{};
  EXPECT_EQ(sim_GetGebKapazitaet(2, &r), 1);
  EXPECT_EQ(r.wohnplaetze, 12);
  // A citizen with a character request still comes, without the character.
  Spieler* c = sim_CreateCitizen(SIM_CITIZEN_FIGUR, 0, 18, 5, 0, g);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->beruf, 5);
  EXPECT_EQ(c->character, 0u);
  EXPECT_FLOAT_EQ(sim_ChangeHealth(0, -100.0f), 900.0f);
  cm_CommandPass();
  EXPECT_EQ(p->gesundheit_mod, -100);
}

// The round's economy runs on the host's model as in the game.
TEST_F(SimTest, TheHostRunsTheTaxRound) {
  int32_t laws[26];
  std::memcpy(laws, ls_GetLaws()->value, sizeof laws);
  ls_GetLaws()->value[8] = 10;
  ls_GetLaws()->value[10] = 6;
  ls_GetLaws()->value[14] = 2;
  sim_InitStadt();
  gm_Staedte[0].waehrung = 399;
  gm_fixture::Obj(399, 9);
  gm_fixture::Geb(36, 15, {});
  GebaeudeINST* rathaus = gm_AllocGebaeude(36, GM_FREE_SLOT);
  ASSERT_NE(gm_AllocObjekt(rathaus->id, 277, 1), nullptr);
  Spieler* p = Person(3, 1, gm_IdCounter, 0, 30);
  gm_AddObjekt(p->id, 399, 5000);
  p->werte[2] = 2000;
  p->amtsart = 1;  // 5 salary units
  p->vermoegen[3] = 400;
  gm_CurrentTime.round = 8;
  sim_UpdatePersonenRunde();
  sim_UpdateBilanzen(SIM_BILANZ_PAY | SIM_BILANZ_TOTALS);
  sim_CollectSteuern();
  sim_PayAllAmtsgehaelter();
  Passes();
  EXPECT_EQ(sim_GetStadtSim()->steuer_history[0][16], 200);
  EXPECT_EQ(sim_GetStadtSim()->steuer_history[4][16], 120);
  EXPECT_EQ(p->werte[2], 0);
  EXPECT_EQ(gm_GetBargeld(p), 5000 - 200 - 120 + 16000);
  EXPECT_EQ(p->vermoegen[2], 400);
  EXPECT_EQ(p->vermoegen[3], 5000);
  std::memcpy(ls_GetLaws()->value, laws, sizeof laws);
}

TEST_F(SimTest, TheHostRunsTheEventGeneratorsCommandButHasNoDistricts) {
  sim_InitStadt();
  sim_EventGenerator g{1, 0, 0, 0.1f, 0.2f, 0.3f, 1.0f, 0, 2};
  const int r = cm_RequestSetEventGenerator(&g, SIM_EVT_INIT);
  ASSERT_GE(r, 0);
  Passes();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  sim_EventGenerator now{};
  sim_GetEventGenerator(&now);
  EXPECT_EQ(std::memcmp(&now, &g, sizeof g), 0);
  g.laeuft = 7;
  const int bad = cm_RequestSetEventGenerator(&g, SIM_EVT_SET);
  Passes();
  EXPECT_EQ(cm_GetRequestStatus(bad), 2);
  // No walk map: no district, no position; a crime still finds a drawn district.
  const gm_Vec3 pos{1, 0, 1};
  int x = -1, y = -1;
  EXPECT_EQ(sim_GetDistrict(&pos, &x, &y), 0);
  gm_Vec3 out{};
  EXPECT_EQ(sim_GetRandomDistrictPos(0, 0, &out), 0);
  sim_AddDistrictCrime(-1, 0, &x, &y);
  EXPECT_TRUE(x >= 0 && x < 8 && y >= 0 && y < 8);
  // The markets read the population through the model's services.
  sim_GetStadtSim()->einwohner = 321.0f;
  ASSERT_NE(gm_Svc.sim_GetStadtWert, nullptr);
  EXPECT_FLOAT_EQ(gm_Svc.sim_GetStadtWert(), 321.0f);
}

// The host holds the published statistics as the players do, and refuses a
// record that the players would refuse.
TEST_F(SimTest, TheHostAppliesThePublishedStatistics) {
  sim_InitStadt();
  sim_StadtStatistik s{};
  s.arbeitslos = 0.25f;
  s.buerger = 40;
  s.moeglich = 500.0f;
  s.einwohner = 475.0f;
  s.stimmung = 0.6f;
  uint8_t rec[CM_STADTSTATISTIK_BYTES];
  sim_PackStadtStatistik(s, 0.5f, GameTime{3, 9, 15, 0}, rec);
  const int r = cm_RequestSetStadtStatistik(rec);
  ASSERT_GE(r, 0);
  Passes();
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  const sim_StadtSim& t = *sim_GetStadtSim();
  EXPECT_EQ(t.statistik.buerger, 40);
  EXPECT_FLOAT_EQ(t.moeglich, 500.0f);
  EXPECT_FLOAT_EQ(t.einwohner, 475.0f);
  EXPECT_FLOAT_EQ(t.aenderung, 0.5f);
  EXPECT_EQ(t.letzter.round, 3);
  s.stimmung = std::numeric_limits<float>::quiet_NaN();
  sim_PackStadtStatistik(s, 0.5f, GameTime{4, 9, 15, 0}, rec);
  const int bad = cm_RequestSetStadtStatistik(rec);
  Passes();
  EXPECT_EQ(cm_GetRequestStatus(bad), 2);
  EXPECT_EQ(sim_GetStadtSim()->letzter.round, 3);
}
