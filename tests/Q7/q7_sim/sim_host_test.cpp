// The host's build of the persons' simulation: no characters, the rest runs.
#include <cstring>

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
