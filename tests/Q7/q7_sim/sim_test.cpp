// The persons' simulation: tables, health, births, population, homes and workplaces.
#include <cstring>

#include "sim_fixture.h"

// ---- tables ------------------------------------------------------------------------

TEST(SimTables, CapacityRowsAsTranscribed) {
  // The four numbers are dwelling places, inhabitants, workers and level, in the order of the
  // struct. The rows are compared as raw memory, so a change to the struct's layout has to be
  // followed here.
  struct Case {
    int prot;
    sim_GebKapazitaet row;
  } cases[] = {
      {0, {0, 0, 0, 0}},        {1, {8, 50, 0, 0}},     {3, {20, 125, 0, 0}},  {10, {0, 25, 0, 16}},
      {13, {0, 45, 12, 110}},   {22, {0, 80, 9, 120}},  {29, {0, 0, 0, 0}},    {32, {0, 30, 10, 30}},
      {38, {0, 100, 0, 20}},    {39, {0, 30, 12, 30}},  {40, {0, 10, 0, 0}},   {46, {0, 75, 12, 80}},
      {55, {0, 80, 6, 70}},     {67, {0, 80, 0, 20}},
  };
  for (const Case& c : cases) {
    sim_GebKapazitaet r{};
    ASSERT_EQ(sim_GetGebKapazitaet(c.prot, &r), 1) << c.prot;
    EXPECT_EQ(std::memcmp(&r, &c.row, sizeof r), 0) << c.prot;
  }
  // Column sums over all 68 rows catch a slipped row.
  int sums[4] = {};
  for (int p = 0; p < SIM_KAPAZITAET_PROTS; ++p) {
    sim_GebKapazitaet r{};
    sim_GetGebKapazitaet(p, &r);
    sums[0] += r.wohnplaetze, sums[1] += r.einwohner, sums[2] += r.arbeiter, sums[3] += r.stufe;
  }
  EXPECT_EQ(sums[0], 40);
  EXPECT_EQ(sums[1], 2900);
  EXPECT_EQ(sums[2], 202);
  EXPECT_EQ(sums[3], 2143);
  // A refused prototype must clear the row and not leave the ones in it. A null row is accepted
  // for an id out of range.
  sim_GebKapazitaet r{1, 1, 1, 1};
  EXPECT_EQ(sim_GetGebKapazitaet(68, &r), 0);
  EXPECT_EQ(r.wohnplaetze + r.einwohner + r.arbeiter + r.stufe, 0);
  EXPECT_EQ(sim_GetGebKapazitaet(-1, nullptr), 0);
}

TEST(SimTables, AppearanceByProfession) {
  // A profession without a row is treated differently by sex: women get the closing row, as 18
  // does here, while men have a row for each of 1 to 75 and get null outside that range.
  struct Case {
    int sex, beruf;
    const char* model;
    int head0;
  } cases[] = {
      {0, 31, "feldarbeiter_SOLDAT", 51}, {0, 46, "arbeiter_MANN", 4},     {0, 69, "arbeiter_MANN", 4},
      {0, 75, "wirt2_DICKER", 109},       {0, 13, "abt_KUTTE", 3},         {0, 39, "bauer_MANN2", 12},
      {0, 1, "dieb4_KUTTE", 43},          {0, 45, "raeubermeister_SOLDAT", 85},
      {0, 57, "offizier_SOLDAT", 85},     {0, 30, "buerger3_DICKER", 27},
      {1, 31, "holzfaellerin_FRAU", 73},  {1, 33, "feldarbeiterin_FRAU", 54},
      {1, 13, "minerin_FRAU", 82},        {1, 18, "minerin_FRAU", 82},     // no row: the closing row
      {1, 70, "magd_FRAU", 77},           {1, 6, "zigeunerin_FRAU", 116},  {1, 12, "buergerin2_FRAU", 34},
  };
  for (const Case& c : cases) {
    const gm_Aussehen* a = sim_GetAussehen(c.sex, c.beruf);
    ASSERT_NE(a, nullptr) << c.sex << " " << c.beruf;
    EXPECT_STREQ(a->model, c.model) << c.sex << " " << c.beruf;
    EXPECT_EQ(a->heads[0], c.head0) << c.sex << " " << c.beruf;
  }
  // Every male profession has a row of its own.
  for (int b = 1; b <= 75; ++b) EXPECT_EQ(sim_GetAussehen(0, b)->key, b) << b;
  EXPECT_EQ(sim_GetAussehen(0, 0), nullptr);
  EXPECT_EQ(sim_GetAussehen(0, 76), nullptr);
  EXPECT_EQ(sim_GetAussehen(2, 10), nullptr);
}

// ---- health ------------------------------------------------------------------------

TEST_F(SimTest, ChildHealthRisesAndAModifierOfMinus700Kills) {
  // A child of 6 can have 600 at most. A modifier of -700 would lead to -100, but health stops at
  // 0. The modifier is then put back to 0, so that sim_ChangeHealth starts from 600 and brings
  // about the death itself, including the logged event.
  Spieler* p = Person(5, 0, 50, 0, 6);
  EXPECT_FLOAT_EQ(sim_GetMaxHealth(p), 600.0f);
  EXPECT_FLOAT_EQ(sim_GetHealthRatio(p), 1.0f);
  EXPECT_EQ(sim_IsChild(5), 1);
  p->gesundheit_mod = -700;
  EXPECT_FLOAT_EQ(sim_GetHealth(p), 0.0f);
  p->gesundheit_mod = 0;
  EXPECT_FLOAT_EQ(sim_ChangeHealth(5, -700.0f), 0.0f);
  Passes();
  EXPECT_EQ(p->vitalitaet, 0);
  ASSERT_EQ(sim_fixture::Log().he.size(), 1u);
  const std::vector<uint8_t>& he = sim_fixture::Log().he[0];
  ASSERT_EQ(he.size(), static_cast<size_t>(CM_HANDLUNG_INFO));
  int32_t id;
  // The fields lie at byte offsets in a plain buffer, so the id is copied out instead of being
  // read through a cast pointer.
  std::memcpy(&id, he.data() + CM_HI_PERSON, 4);
  EXPECT_EQ(he[CM_HI_TYPE], 114);
  EXPECT_EQ(he[CM_HI_FLAGS], 2);
  EXPECT_EQ(id, 50);
  EXPECT_EQ(sim_ChangeHealth(5, 10.0f), -1.0f);  // dead now
}

TEST_F(SimTest, ChangeHealthAddsToTheModifierOrRefuses) {
  Spieler* p = Person(1, 0, 10, 0, 30);
  EXPECT_FLOAT_EQ(sim_ChangeHealth(1, -250.0f), 750.0f);
  Passes();
  EXPECT_EQ(p->gesundheit_mod, -250);
  EXPECT_FLOAT_EQ(sim_GetHealth(p), 750.0f);
  EXPECT_FLOAT_EQ(sim_GetHealthRatio(p), 0.75f);
  // Fitness is 0.8 x 0.75 = 0.6 from the health ratio plus 0.0002 x 1000 = 0.2, together 0.8.
  EXPECT_FLOAT_EQ(sim_GetFitness(1), 0.8f * 0.75f + 0.0002f * 1000.0f);
  Person(2, 10, 11, 0, 30);
  struct Case {
    int slot;
    const char* why;
  } refused[] = {{2, "kind 10"}, {3, "free slot"}, {-1, "no slot"}, {768, "past the table"}};
  // A refusal gives -1, which a caller can tell from the 0 of a person who has just died.
  for (const Case& c : refused) EXPECT_EQ(sim_ChangeHealth(c.slot, 5.0f), -1.0f) << c.why;
  EXPECT_EQ(sim_GetHealth(&gm_Spieler[3]), -1.0f);
  EXPECT_EQ(sim_GetHealthRatio(&gm_Spieler[3]), 0.0f);
  EXPECT_EQ(sim_GetFitness(3), 0.0f);
}

TEST_F(SimTest, YearlyUpdateAgesHalvesIllnessAndCountsTheYear) {
  Spieler* p = Person(1, 0, 10, 0, 30);
  // Illness is a row of four-bit counters, each halved by itself and rounded down: 15 becomes 7, 1
  // becomes 0 and 3 becomes 1. Shifting the whole word would carry bits into the neighbouring
  // counter.
  p->krankheit = 0xF | (1u << 4) | (3u << 12);  // counters 15, 1 and, at bit 12, 3
  sim_UpdateGesundheit(p);
  Passes();
  EXPECT_EQ(p->alter, 31);
  // The loss of 20 is softened by loss over health: 1000 - 20 + 0.02 = 980.02.
  EXPECT_FLOAT_EQ(p->gesundheit, 1000.0f - 20.0f + 20.0f / 1000.0f);
  EXPECT_EQ(p->krankheit, 7u | (1u << 12));
}

TEST_F(SimTest, LifeExpectancyCountsTheStepsToOne) {
  Spieler* p = Person(1, 0, 10, 0, 30);
  p->gesundheit = 50.0f;
  p->gesundheit_verlust = 10.0f;
  // Repeats the yearly loss by hand. From 50 it runs through about 40.2, 30.4, 20.8, 11.3 and 2.1
  // to below 1, which is 6 steps, so a person of 30 reaches 36 and the child of 4 reaches 4 + 8 +
  // 6 = 18.
  float m = 50.0f;
  int steps = 0;
  while (m > 1.0f) m = m - 10.0f + 10.0f / m, ++steps;
  EXPECT_EQ(sim_GetLebenserwartung(p), 30 + steps);
  p->alter = 4;  // a child adds the years until its full health
  EXPECT_EQ(sim_GetLebenserwartung(p), 4 + 8 + steps);
  p->gesundheit_verlust = 0.0f;  // never sinks: bounded
  EXPECT_EQ(sim_GetLebenserwartung(p), 4 + 8 + 1000);
}

// ---- births ------------------------------------------------------------------------

TEST_F(SimTest, PregnancyGrowsByTheLivingChildren) {
  Spieler* frau = Person(1, 0, 10, 1, 25);
  Spieler* mann = Person(2, 0, 11, 0, 25);
  Couple(frau, mann);
  sim_UpdateSchwangerschaft(frau);
  Passes();
  // The growth is a base value times a random factor between 1 and 2, so only the range can be
  // checked. The base falls with the number of living children, from 0.24 with none to 0.056 with
  // three.
  EXPECT_GE(frau->schwanger, 0.2400154f);
  EXPECT_LE(frau->schwanger, 2.0f * 0.2400154f);
  // With four living children she does not become pregnant again.
  frau->schwanger = 0.0f;
  for (int i = 0; i < 4; ++i) {
    Person(10 + i, 0, 100 + i, 0, 2);
    // Children are entered by id from index 3 on. The dead one below stays in the list, so the
    // count has to look up each child's state.
    frau->verwandte[3 + i] = 100 + i;
  }
  sim_UpdateSchwangerschaft(frau);
  Passes();
  EXPECT_EQ(frau->schwanger, 0.0f);
  // One of them dead: three living, the factor for 3.
  gm_Spieler[10].playermode = 15;
  sim_UpdateSchwangerschaft(frau);
  Passes();
  EXPECT_GE(frau->schwanger, 0.05555f);
  EXPECT_LE(frau->schwanger, 2.0f * 0.05555f);
}

TEST_F(SimTest, AHumansFirstChildTakesItsSexAndACutscene) {
  // The mother is the human player, and the child takes her sex. A pregnancy above 1 leads to the
  // birth; the value then falls to 0 or a little below. The child waits as kind 18 while the
  // cutscene is queued, until the next round start.
  Spieler* frau = Person(1, 6, 10, 1, 25);  // the human player
  Spieler* mann = Person(2, 3, 11, 0, 25);
  Couple(frau, mann);
  frau->schwanger = 1.5f;
  sim_UpdateSchwangerschaft(frau);
  Passes();
  ASSERT_EQ(sim_fixture::Log().allocs.size(), 1u);
  const Spieler& kind = gm_Spieler[sim_fixture::Log().allocs[0]];
  EXPECT_EQ(kind.geschlecht, 1);
  EXPECT_EQ(kind.playermode, 18);
  EXPECT_LE(frau->schwanger, 0.0f);
  EXPECT_GE(frau->schwanger, -0.5f);
  ASSERT_EQ(sim_fixture::Log().cutscenes.size(), 1u);
  const std::vector<uint8_t>& r = sim_fixture::Log().cutscenes[0];
  ASSERT_EQ(r.size(), static_cast<size_t>(CM_CUTSCENE_BYTES));
  auto i32 = [&](int at) {
    int32_t v;
    std::memcpy(&v, r.data() + at, 4);
    return v;
  };
  EXPECT_EQ(r[8], 7);
  EXPECT_EQ(i32(12), 10);
  EXPECT_EQ(i32(20), -1);
  EXPECT_EQ(r[38], 160);
  // Byte 48 holds 2, and two ids follow from byte 52: the mother's and then the child's.
  EXPECT_EQ(r[48], 2);
  EXPECT_EQ(i32(52), 10);
  EXPECT_EQ(i32(56), kind.id);
  GameTime t;
  std::memcpy(&t, r.data() + 24, sizeof t);
  EXPECT_GE(t.hour, 8);
  EXPECT_LE(t.hour, 11);
  EXPECT_EQ(int{t.minute}, 0);
  // Every other byte is zero.
  for (int at = 0; at < CM_CUTSCENE_BYTES; ++at) {
    // Lists the bytes that carry a field; 20 to 37 take in the -1 and the time after it. A field
    // added to the record has to be entered here too, or the check for zero bytes fails.
    const bool field = at == 8 || (at >= 12 && at < 16) || (at >= 20 && at < 38) || at == 38 || at == 48 ||
                       (at >= 52 && at < 60);
    if (!field) {
      EXPECT_EQ(r[at], 0) << at;
    }
  }
  // The next round start makes it kind 8.
  sim_UpdatePersonen();
  Passes();
  EXPECT_EQ(kind.playermode, 8);
}

TEST_F(SimTest, ABirthBetweenComputerPersonsStaysKind8WithoutCutscene) {
  int sexes[2] = {};
  // The sex is drawn when no human is a parent, so 16 births are made to see both. Each child is
  // killed afterwards, and the parents are set up anew, so every pass starts alike. The growing
  // log also shows that no birth is missed or doubled.
  for (int round = 0; round < 16; ++round) {
    Spieler* frau = Person(1, 0, 10, 1, 25);
    Spieler* mann = Person(2, 3, 11, 0, 25);
    Couple(frau, mann);
    frau->schwanger = 1.5f;
    sim_UpdateSchwangerschaft(frau);
    Passes();
    ASSERT_EQ(sim_fixture::Log().allocs.size(), static_cast<size_t>(round + 1));
    Spieler& kind = gm_Spieler[sim_fixture::Log().allocs.back()];
    EXPECT_EQ(kind.playermode, 8);
    ++sexes[kind.geschlecht & 1];
    gm_KillSpieler(kind.slot, 1);
  }
  EXPECT_TRUE(sim_fixture::Log().cutscenes.empty());
  EXPECT_GT(sexes[0], 0);
  EXPECT_GT(sexes[1], 0);
}

// ---- population --------------------------------------------------------------------

TEST_F(SimTest, AFullTownRemovesMastersButNeverAHumansFather) {
  // 653 living persons: 640 citizens, 12 masters of 30, a human player.
  for (int s = 0; s < 640; ++s) Person(s, 0, 1000 + s, s & 1, 30);
  for (int s = 640; s < 652; ++s) Person(s, 3, 1000 + s, 0, 30);
  Spieler* human = Person(652, 6, 5000, 0, 20);
  human->verwandte[1] = gm_Spieler[640].id;  // its father
  gm_Spieler[641].beruf = 5;                 // a master with a profession
  // Of the masters, 640 is spared as the human's father and 641 for having a profession, so 642 is
  // the first who can go. One death leaves 652 persons and ends the removal.
  sim_RegelBevoelkerung();
  Passes(8);
  EXPECT_EQ(gm_Spieler[640].vitalitaet, 100) << "the human's father";
  EXPECT_EQ(gm_Spieler[641].vitalitaet, 100) << "a master with a profession";
  // Regardless of age while the town is at the bound: the first expendable
  // one takes it below, the younger ones stay.
  EXPECT_EQ(gm_Spieler[642].vitalitaet, 0);
  for (int s = 643; s < 652; ++s) EXPECT_EQ(gm_Spieler[s].vitalitaet, 100) << s;
  EXPECT_EQ(sim_IsEntbehrlich(&gm_Spieler[640]), 0);
  EXPECT_EQ(sim_IsEntbehrlich(&gm_Spieler[642]), 1);
}

TEST_F(SimTest, AnEmptyTownGetsNewMasters) {
  Person(0, 0, 10, 0, 30);
  sim_RegelBevoelkerung();
  Passes();
  int masters = 0;
  for (int s : sim_fixture::Log().allocs) {
    const Spieler& m = gm_Spieler[s];
    // Now and then a newcomer of 16 to 19 comes as well.
    if (m.playermode == 3 && m.alter == 20) ++masters;
  }
  EXPECT_EQ(masters, 20);  // (40 - 0) / 2
}

// ---- homes and workplaces ----------------------------------------------------------------

TEST_F(SimTest, AResidenceTakesItsPlacesOnly) {
  GebaeudeINST* a = gm_AllocGebaeude(kHaus, 0);
  GebaeudeINST* b = gm_AllocGebaeude(kHaus, 1);
  ASSERT_TRUE(a && b);
  // The house has eight places, and the first int8 of its block counts those taken. The ninth
  // person is refused and keeps no home; only after a move to the other house, which lowers one
  // count and raises the other, is there room.
  for (int s = 0; s < 8; ++s) EXPECT_EQ(sim_SetWohnsitz(Person(s, 0, 10 + s, 0, 30), a), 1) << s;
  EXPECT_EQ(a->kind_block[0], 8);
  Spieler* neunter = Person(8, 0, 18, 0, 30);
  EXPECT_EQ(sim_SetWohnsitz(neunter, a), 0);
  EXPECT_EQ(neunter->wohnsitz, 0u);
  // Moving out frees a place.
  EXPECT_EQ(sim_SetWohnsitz(&gm_Spieler[0], b), 1);
  EXPECT_EQ(a->kind_block[0], 7);
  EXPECT_EQ(b->kind_block[0], 1);
  EXPECT_EQ(sim_SetWohnsitz(neunter, a), 1);
  // The search finds the building with the lower share taken.
  EXPECT_EQ(sim_FindWohnsitz(1, nullptr), b);
}

TEST_F(SimTest, TheWorkplaceCursorGoesRoundAndStartsAgainWithTheTown) {
  GebaeudeINST* w1 = gm_AllocGebaeude(kWerk, 3);
  GebaeudeINST* w2 = gm_AllocGebaeude(kGasthaus, 7);
  ASSERT_TRUE(w1 && w2);
  Spieler* p = Person(0, 0, 10, 0, 30);
  int32_t geb = 0, obj = 0;
  // Each call starts behind the last building found, which spreads people over the workplaces
  // instead of filling the first one. The -1 in obj says that no object belongs to the place.
  EXPECT_EQ(sim_FindArbeitsplatz(p, &geb, &obj), w1);
  EXPECT_EQ(geb, int32_t{w1->id});
  EXPECT_EQ(obj, -1);
  EXPECT_EQ(sim_FindArbeitsplatz(p, &geb, &obj), w2);
  EXPECT_EQ(sim_FindArbeitsplatz(p, &geb, &obj), w1);
  // A new town or a load resets the persons, and with them the cursor.
  EXPECT_EQ(sim_FindArbeitsplatz(p, &geb, &obj), w2);
  gm_ResetSpieler();
  p = Person(0, 0, 10, 0, 30);
  EXPECT_EQ(sim_FindArbeitsplatz(p, &geb, &obj), w1);
}

TEST_F(SimTest, FindArbeiterReservesAFittingCitizen) {
  GebaeudeINST* g = gm_AllocGebaeude(kWerk, 0);
  ASSERT_NE(g, nullptr);
  Spieler* frau = Person(0, 0, 10, 1, 30);
  Spieler* kind = Person(1, 0, 11, 0, 8);
  Spieler* mann = Person(2, 1, 12, 0, 30);
  Spieler* meister = Person(3, 3, 13, 0, 30);
  (void)meister;
  (void)kind;
  // Training 7 is for men only; a child is too young.
  EXPECT_EQ(sim_FindArbeiter(g, 7, 0), mann);
  EXPECT_TRUE(mann->flags2 & 0x2000);
  EXPECT_EQ(sim_FindArbeiter(g, 7, 0), nullptr) << "reserved";
  // Training 5 takes any sex; disfavour from the possessor rules one out.
  g->possessor = 3;
  gm_Gunst[3][0] = -40;
  EXPECT_EQ(sim_FindArbeiter(g, 5, 0), nullptr) << "the child is too young";
  gm_Gunst[3][0] = 0;
  EXPECT_EQ(sim_FindArbeiter(g, 5, 0), frau);
}

TEST_F(SimTest, AppearanceOfPersonsAndTheirHeads) {
  Spieler* kind = Person(0, 8, 10, 1, 3);
  EXPECT_STREQ(sim_GetSpielerAussehen(0)->model, "Magd_FRAU");
  Spieler* p = Person(1, 0, 13, 0, 30);
  EXPECT_STREQ(sim_GetSpielerAussehen(1)->model, "bergmann3_MANN");  // neither: the first row
  // The sources are tried in a fixed order: an own model name, then the profession, then the
  // training, then the first row. That is why profession 13 wins below although training 99 is
  // still set.
  p->ausbildung = 10;
  EXPECT_STREQ(sim_GetSpielerAussehen(1)->model, "bergmann2_MANN");  // the first row of key 10 wins
  p->ausbildung = 99;
  EXPECT_STREQ(sim_GetSpielerAussehen(1)->model, "bettler3_MANN2");
  p->beruf = 13;
  EXPECT_STREQ(sim_GetSpielerAussehen(1)->model, "abt_KUTTE");
  // Heads 3, 1, 2, 0: id 13 takes index 13 mod 4.
  gm_CharacterIconBase = 500;
  sim_SetChrKopf(p);
  // 13 mod 4 = 1 selects the second head, number 1, and the icon base 500 makes it 501.
  EXPECT_EQ(p->portrait, 501);
  // An own model name with a head.
  std::strcpy(p->text, "eigener_MANN");
  const gm_Aussehen* own = sim_GetSpielerAussehen(1);
  EXPECT_STREQ(own->model, "eigener_MANN");
  EXPECT_EQ(own->heads[0], 1);
  // The services point at the simulation.
  EXPECT_EQ(gm_Svc.sim_GetAussehen(1, 70), sim_GetAussehen(1, 70));
  EXPECT_FLOAT_EQ(gm_Svc.sim_GetHealthRatio(kind), 1.0f);
}
