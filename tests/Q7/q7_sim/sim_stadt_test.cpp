// The town as a whole: districts, statistics, population, the town report
// and the event generator with its command.
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d3sm.h"
#include "err_capture.h"
#include "sim_fixture.h"
#include "sim_intern.h"

namespace {

// A 64 x 64 walk map of unit cells from the origin: district = cell / 8.
struct Karte {
  // The map keeps a bare pointer into this vector, so the vector must outlive it and must not be
  // resized. A copied Karte would still point at the heights of the first one.
  std::vector<uint8_t> heights = std::vector<uint8_t>(64 * 64, 0);
  tp_supermap map{};
  Karte() {
    map.cell_x = map.cell_z = map.step_h = 1.0f;
    map.n = 64;
    map.heights = heights.data();
  }
};
Karte* g_karte = nullptr;
// The hook takes no arguments, so the fixture's map reaches it through g_karte. A null g_karte
// plays a town without a walk map.
tp_supermap* KarteMap() { return g_karte ? &g_karte->map : nullptr; }

std::map<gm_handle, gm_Vec3>& Positionen() {
  static std::map<gm_handle, gm_Vec3> m;
  return m;
}
// A handle without an entry returns 0 and leaves the output alone. That is how a building
// allocated without GebAt comes to have no position.
int Position(gm_handle h, gm_Vec3* out) {
  auto it = Positionen().find(h);
  if (it == Positionen().end()) return 0;
  *out = it->second;
  return 1;
}

// One row per law. As the tests use the columns, 1 and 2 are the lower and upper bound, 3 the
// crime weight, 4 the severity divisor and 6 the value in force.
int32_t g_laws[26][9];
int Gesetz(int law, int32_t* out9) {
  if (law < 0 || law > 25) return 0;
  std::memcpy(out9, g_laws[law], sizeof g_laws[law]);
  return 1;
}

struct Box {
  int32_t person;
  std::string text;
  int flags;
  std::string kategorie;
};
// The boxes are kept in the order they were sent, which the report tests rely on when they index
// them.
std::vector<Box>& Boxes() {
  static std::vector<Box> b;
  return b;
}
int MessageBox(int32_t person, int32_t, const char* text, int flags, const char* kategorie, const char*) {
  Boxes().push_back({person, text, flags, kategorie ? kategorie : ""});
  return 0;
}
// "<id>" or "<id>(a,b,..)".
void Text(char* out, int size, intptr_t text, int argc, const int32_t* args) {
  // Ids are printed as numbers instead of real texts, so a test sees which text and arguments were
  // chosen: id 7 with arguments 1 and 2 becomes "7(1,2)".
  std::string s = std::to_string(text);
  if (argc) {
    s += "(";
    for (int i = 0; i < argc; ++i) s += (i ? "," : "") + std::to_string(args[i]);
    s += ")";
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
}

// Running activities of the disaster types.
std::map<int, int>& Laufend() {
  static std::map<int, int> m;
  return m;
}
// Looking up a type that was not set inserts 0, so a disaster counts as over until a test says
// that it runs.
int Handlungen(int type, gm_HandlungRef*, int) { return Laufend()[type]; }

struct Straftat {
  int32_t geb_id;
  int law, schwere;
};
std::vector<Straftat>& Straftaten() {
  static std::vector<Straftat> s;
  return s;
}
int AktiveStraftat(int index, int32_t* geb_id, int* law, int* schwere) {
  if (index < 0 || index >= static_cast<int>(Straftaten().size())) return 0;
  *geb_id = Straftaten()[index].geb_id, *law = Straftaten()[index].law, *schwere = Straftaten()[index].schwere;
  return 1;
}

}  // namespace

class StadtTest : public SimTest {
 protected:
  void SetUp() override {
    // The base comes first because it clears gm_Svc and installs the simulation's own services.
    // The fakes below would be lost if they were set before it.
    SimTest::SetUp();
    std::memset(g_laws, 0, sizeof g_laws);
    for (auto& l : g_laws) l[2] = 4;  // range 0..4
    Boxes().clear();
    Laufend().clear();
    Straftaten().clear();
    Positionen().clear();
    gm_Svc.gs_GetGesetz = Gesetz;
    gm_Svc.d3_GetObjectPosition = Position;
    gm_Svc.he_MessageBox = MessageBox;
    gm_Svc.io_TextToString = Text;
    gm_Svc.he_GetHandlungen = Handlungen;
    gm_Svc.gs_GetAktiveStraftat = AktiveStraftat;
    g_karte = &karte_;
    saved_map_ = sim_WalkMap;
    sim_WalkMap = KarteMap;
    sim_InitStadt();
    gm_CurrentTime = GameTime{1, 12, 0, 0};
  }
  void TearDown() override {
    // The hook is a global that outlives the test, while karte_ dies with the fixture, so both the
    // hook and g_karte are put back here.
    sim_WalkMap = saved_map_;
    g_karte = nullptr;
    SimTest::TearDown();
  }
  // A building of the prototype on cell (column, row) of the walk map.
  static GebaeudeINST* GebAt(int prot, int column, int row, uint16_t possessor = 0) {
    GebaeudeINST* g = gm_AllocGebaeude(prot, possessor);
    // The handle is derived from the building's id, which gives each building its own entry in
    // Positionen. The half added to column and row puts the position at the middle of the cell,
    // away from its borders.
    const gm_handle obj = 1000 + static_cast<gm_handle>(g->id);
    g->d3obj = obj;
    Positionen()[obj] = gm_Vec3{column + 0.5f, 0.0f, row + 0.5f};
    return g;
  }
  static sim_StadtSim& S() { return *sim_GetStadtSim(); }

  Karte karte_;
  tp_supermap* (*saved_map_)(void) = nullptr;
};

// ---- districts ------------------------------------------------------------------------

TEST_F(StadtTest, DistrictCrimeTouchesTheNeighboursInsideTheGrid) {
  g_laws[3][3] = 5;  // the crime weight
  struct Case {
    int column, row;  // walk-map cell of the building
    int x, y;         // its district
    int cells;        // neighbourhood cells touched
  } cases[] = {
      {2, 3, 0, 0, 4}, {63, 63, 7, 7, 4}, {0, 30, 0, 3, 6}, {36, 36, 4, 4, 9}, {8, 0, 1, 0, 6},
  };
  // The district is the cell divided by 8: 36 / 8 = 4 on both axes lies inside, so all 3 x 3 = 9
  // cells are touched. A corner such as 63 / 8 = 7 keeps 2 x 2 = 4, and an edge keeps 2 x 3 = 6.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column * 100 + c.row);
    sim_InitStadt();
    GebaeudeINST* g = GebAt(kHaus, c.column, c.row);
    int x = -1, y = -1;
    sim_AddDistrictCrime(g->id, 3, &x, &y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    int touched = 0, own = 0;
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j) {
        const sim_District& d = S().district[i][j];
        if (d.umfeld_krimi) {
          ++touched;
          EXPECT_EQ(d.umfeld_krimi, 5);
          EXPECT_LE(std::abs(i - c.x), 1);
          EXPECT_LE(std::abs(j - c.y), 1);
        }
        // krimi counts in the crime's own district alone, while umfeld_krimi also covers the
        // neighbours.
        if (d.krimi) {
          ++own;
          EXPECT_TRUE(i == c.x && j == c.y);
        }
      }
    EXPECT_EQ(touched, c.cells);
    EXPECT_EQ(own, 1);
    // Its expiry takes the same weight off the same cells.
    sim_SubDistrictCrime(g->id, 3);
    // The bitwise or is zero just when both counters are zero, so any remainder shows, even a
    // negative one.
    for (auto& row : S().district)
      for (const sim_District& d : row) EXPECT_EQ(d.umfeld_krimi | d.krimi, 0);
    gm_FreeGebaeude(g);
  }
}

TEST_F(StadtTest, DistrictsOffTheWalkMapAndWithoutAMap) {
  int x = 9, y = 9;
  // The map ends at 64, so x = 64.5 is outside. The other point lies in cells 10 and 17, which
  // gives districts 10 / 8 = 1 and 17 / 8 = 2.
  const gm_Vec3 off{64.5f, 0, 3}, inside{10.5f, 0, 17.5f};
  EXPECT_EQ(sim_GetDistrict(&off, &x, &y), 0);
  EXPECT_EQ(sim_GetDistrict(&inside, &x, &y), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 2);
  // A random position stays inside its district.
  for (int i = 0; i < 50; ++i) {
    gm_Vec3 p{};
    ASSERT_EQ(sim_GetRandomDistrictPos(5, 2, &p), 1);
    ASSERT_EQ(sim_GetDistrict(&p, &x, &y), 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 2);
  }
  // Districts run from 0 to 7, so column 8 is refused.
  EXPECT_EQ(sim_GetRandomDistrictPos(8, 0, nullptr), 0);
  // A crime in a building without a district goes to a drawn one.
  g_laws[2][3] = 3;
  // Allocated directly, this building has no entry in Positionen. The weight of 3 must still land
  // in the one district reported through x and y.
  GebaeudeINST* g = gm_AllocGebaeude(kHaus, 0);
  sim_AddDistrictCrime(g->id, 2, &x, &y);
  ASSERT_TRUE(x >= 0 && x < 8 && y >= 0 && y < 8);
  EXPECT_EQ(S().district[x][y].krimi, 3);
  g_karte = nullptr;
  EXPECT_EQ(sim_GetDistrict(&inside, &x, &y), 0);
  gm_Vec3 p{};
  EXPECT_EQ(sim_GetRandomDistrictPos(1, 1, &p), 0);
}

TEST_F(StadtTest, DistrictValuesAverageTheBuildingsOnTheMap) {
  // All three houses share one prototype and so one value. The average of the two in district 0,0
  // must then equal the value of the single one in 7,0 (60 / 8 = 7), where a sum would be twice as
  // high.
  lpGebaeudePROT[kHaus].basiswert = 1000;
  GebAt(kHaus, 1, 1);
  GebAt(kHaus, 2, 2);
  GebAt(kHaus, 60, 1);
  gm_AllocGebaeude(kHaus, 0);  // no 3D object: not counted
  sim_CalcDistrictValues();
  EXPECT_EQ(S().district[0][0].gebaeude, 2);
  EXPECT_EQ(S().district[7][0].gebaeude, 1);
  EXPECT_EQ(S().district[0][0].wert, S().district[7][0].wert);
  EXPECT_EQ(S().district[3][3].gebaeude, 0);
  EXPECT_EQ(S().district[3][3].wert, 0);
}

// ---- statistics and population ------------------------------------------------------------

TEST_F(StadtTest, ANewTownStartsAt95PercentAndThenMovesHalfway) {
  lpGebaeudePROT[kHaus].stufe = 1, lpGebaeudePROT[kHaus].max_stufe = 1;
  lpGebaeudePROT[kWerk].stufe = 1, lpGebaeudePROT[kWerk].max_stufe = 2;
  GebaeudeINST* haus = GebAt(kHaus, 1, 1);
  GebaeudeINST* werk = GebAt(kWerk, 40, 40);
  // Four citizens of kinds 0 and 1: three have a home and one has work, hence 1 / 4 homeless and 3
  // / 4 unemployed below.
  for (int s = 0; s < 4; ++s) {
    Spieler* p = Person(s, s % 2, 10 + s, 0, 30);
    if (s < 3) p->wohnsitz = gm_GebHandle(haus);
    if (s < 1) p->arbeitsplatz = gm_GebHandle(werk);
  }
  Person(4, 6, 20, 0, 30);  // a human player: no citizen
  sim_CalcStadtStatistik();
  EXPECT_EQ(S().einwohner, 0.0f);  // only the published record changes the town
  EXPECT_EQ(S().statistik.buerger, 0);
  Passes();
  sim_StadtStatistik s{};
  sim_GetStadtStatistik(&s);
  // residence places raised to twice prototype 1's; levels 1/2, population levels 2/3
  const float moeglich = (4.0f / 16.0f) * ((1.0f / 2.0f) * (2.0f / 3.0f) + 0.5f) * 70.0f;
  EXPECT_EQ(s.buerger, 4);
  EXPECT_EQ(s.wohnplaetze, 16);
  EXPECT_EQ(s.arbeiter, 6);
  EXPECT_FLOAT_EQ(s.obdachlos, 0.25f);
  EXPECT_FLOAT_EQ(s.arbeitslos, 0.75f);
  EXPECT_FLOAT_EQ(s.moeglich, moeglich);
  // In numbers: 0.25 x (0.5 x 0.667 + 0.5) x 70 = 14.58 possible, and 95 percent of that is 13.85
  // inhabitants at the start.
  EXPECT_FLOAT_EQ(s.einwohner, moeglich * 0.95f);
  EXPECT_FLOAT_EQ(sim_GetStadtWert(), moeglich * 0.95f);
  // The change per minute is a fixed fraction of the gap between possible and present population,
  // here 14.58 - 13.85 = 0.73.
  EXPECT_FLOAT_EQ(S().aenderung, (moeglich - moeglich * 0.95f) * 0.0007336182f);
  // The next round's target moves the possible population halfway.
  Person(5, 0, 30, 0, 30);
  // Setting the old value to 10 makes the halving visible: five citizens give a target of 18.23,
  // so the result is 10 + 8.23 / 2 = 14.11.
  S().moeglich = 10.0f;
  sim_CalcStadtStatistik();
  Passes();
  const float neu = (5.0f / 16.0f) * ((1.0f / 2.0f) * (2.0f / 3.0f) + 0.5f) * 70.0f;
  EXPECT_FLOAT_EQ(S().moeglich, 10.0f + (neu - 10.0f) * 0.5f);
  // The 95 percent start is not applied again. The present population is carried over, and it
  // moves through sim_UpdateEinwohner instead.
  EXPECT_FLOAT_EQ(S().einwohner, moeglich * 0.95f);
}

TEST_F(StadtTest, TheRecordOfType65CarriesEveryPublishedValue) {
  sim_StadtStatistik s{0.1f, 0.2f, 0.3f, 0.4f, 5, 600.0f, 550.0f, 7, 8, 0.9f};
  const GameTime t{3, 14, 25, 9};
  uint8_t rec[CM_STADTSTATISTIK_BYTES];
  sim_PackStadtStatistik(s, 0.011f, t, rec);
  ASSERT_GE(cm_RequestSetStadtStatistik(rec), 0);
  Passes();
  // The 20 bytes cover the four leading floats and the integer after them. The remaining values
  // are checked one by one.
  EXPECT_EQ(std::memcmp(&S().statistik, &s, 20), 0);
  EXPECT_FLOAT_EQ(S().moeglich, 600.0f);
  EXPECT_FLOAT_EQ(S().einwohner, 550.0f);
  EXPECT_EQ(S().statistik.arbeiter, 7);
  EXPECT_EQ(S().statistik.wohnplaetze, 8);
  EXPECT_FLOAT_EQ(S().statistik.stimmung, 0.9f);
  EXPECT_FLOAT_EQ(S().aenderung, 0.011f);
  EXPECT_EQ(std::memcmp(&S().letzter, &t, sizeof t), 0);
  // The mood is the return value, and a null record gives 0 instead.
  EXPECT_FLOAT_EQ(sim_GetStadtStatistik(&s), 0.9f);
  EXPECT_FLOAT_EQ(sim_GetStadtStatistik(nullptr), 0.0f);
}

TEST_F(StadtTest, APopulationStepAddsDaytimeMinutesAndTheNightsAtSeven) {
  S().moeglich = 1000.0f;
  S().einwohner = 500.0f;
  // The rate is 0.3668 a minute, so 30 daytime minutes bring 500 to 511.0. The 1230 minutes
  // gathered overnight bring it to 962.2 at seven.
  S().aenderung = 500.0f * 0.0007336182f;
  S().letzter = GameTime{1, 10, 0, 0};
  struct Step {
    int hour, minute;
    float einwohner;
  } steps[] = {
      {10, 0, 500.0f},                                   // no minute: only the time
      {10, 30, 500.0f + 30 * S().aenderung},             // daytime
      {23, 0, 500.0f + 30 * S().aenderung},              // night: nothing, the minutes gather
      {6, 59, 500.0f + 30 * S().aenderung},
      {7, 0, 500.0f + (30 + 1230) * S().aenderung},      // 10:30 to 7:00 next day at once
  };
  int round = 1;
  for (const Step& s : steps) {
    // The steps carry no date. An hour before 10 that follows one from 10 on means midnight has
    // passed, so 23:00 to 6:59 starts a new round and 6:59 to 7:00 does not.
    if (s.hour < 10 && gm_CurrentTime.hour >= 10) ++round;
    gm_CurrentTime = GameTime{round, static_cast<uint16_t>(s.hour), s.minute, 0};
    sim_UpdateEinwohner();
    EXPECT_NEAR(S().einwohner, s.einwohner, 1e-3) << s.hour << ":" << s.minute;
  }
  // The population never falls below a quarter of the possible one.
  S().aenderung = -100.0f;
  // Ten minutes at -100 would take 1000 from about 962. The result has to stop at 1000 / 4 = 250.
  gm_CurrentTime.minute = 10;
  sim_UpdateEinwohner();
  EXPECT_FLOAT_EQ(S().einwohner, 250.0f);
}

TEST_F(StadtTest, AnEmptyTownCountsItsQuotientsAsZero) {
  sim_StadtStatistik s{};
  sim_CalcStatistikWerte(&s);  // no citizens, no buildings, no levels
  for (float v : {s.gesetze, s.arbeitslos, s.kriminal, s.obdachlos, s.moeglich, s.stimmung})
    EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(s.buerger, 0);
  EXPECT_FLOAT_EQ(s.arbeitslos, 0.0f);
  EXPECT_FLOAT_EQ(s.obdachlos, 0.0f);
  EXPECT_FLOAT_EQ(s.moeglich, 0.0f);
  // Even without a building the places are not 0: the count is raised to twice the 8 places of
  // prototype 1, which also keeps the divisor above zero.
  EXPECT_EQ(s.wohnplaetze, 16);
  // Citizens but no building levels: the level quotients count 0.
  GebaeudeINST* h = GebAt(kHaus, 0, 0);
  Spieler* p = Person(0, 0, 10, 0, 30);
  p->wohnsitz = gm_GebHandle(h);
  sim_CalcStatistikWerte(&s);
  // With the level product at 0 just the constant half remains: 1 / 16 x 0.5 x 50 = 1.5625.
  EXPECT_FLOAT_EQ(s.moeglich, (1.0f / 16.0f) * 0.5f * 50.0f);
  EXPECT_FLOAT_EQ(sim_CalcAvgGebLevel(), 0.0f);
}

TEST_F(StadtTest, CrimeSpreadsOverTheDistrictsWhereCitizensLive) {
  g_laws[4][3] = 8, g_laws[4][4] = 2;  // weight 8, severity divisor 2
  g_laws[0][6] = 1, g_laws[1][6] = 4;  // security 0
  GebaeudeINST* h = GebAt(kHaus, 1, 1);
  GebaeudeINST* abseits = GebAt(kWerk, 1, 1);
  // The second crime lies in the same cell, but kind 11 must keep it out. Counted, its severity of
  // 100 would add 100 / 2 x 8 = 400 and swamp the values expected below.
  lpGebaeudePROT[kWerk].kind = 11;
  Straftaten() = {{h->id, 4, 1}, {abseits->id, 4, 100}};
  Spieler* p = Person(0, 0, 10, 0, 30);
  p->wohnsitz = gm_GebHandle(h);
  sim_StadtStatistik s{};
  sim_CalcStatistikWerte(&s);
  // w = 1 / 2 x 8 = 4: the own cell's pressure 2 + 2, reference 4; share 1 / 2
  EXPECT_FLOAT_EQ(S().district[0][0].druck, 4.0f);
  // The diagonal neighbour receives 2, half of what the crime's own cell has.
  EXPECT_FLOAT_EQ(S().district[1][1].druck, 2.0f);
  EXPECT_FLOAT_EQ(S().district[1][1].referenz, 4.0f);
  EXPECT_FLOAT_EQ(S().district[0][0].anteil, 0.5f);
  EXPECT_FLOAT_EQ(s.kriminal, 1.0f * 0.5f);
  lpGebaeudePROT[kWerk].kind = 3;
}

TEST_F(StadtTest, LawsGiveTaxRateSecurityAndSatisfaction) {
  for (int l = 16; l <= 25; ++l) g_laws[l][6] = 1;
  g_laws[0][6] = 0, g_laws[1][6] = 2;
  for (int l = 8; l <= 14; ++l) g_laws[l][1] = 0, g_laws[l][2] = 10, g_laws[l][6] = 5;
  int32_t werte[10];
  EXPECT_NEAR(sim_CalcSteuersatz(werte), 1.0f, 1e-6);
  EXPECT_EQ(werte[9], 1);
  EXPECT_FLOAT_EQ(sim_CalcSicherheit(), 0.25f + 2.0f * 0.25f * 0.75f);
  // half of every weight, law 14's twice
  EXPECT_NEAR(sim_CalcGesetzZufriedenheit(), 0.5f * (1.0f + 0.1f), 1e-6);
  // Law 14 works in reverse: at its upper bound of 10 it contributes nothing, and satisfaction
  // falls from 0.55 to 0.5 x 0.9 = 0.45.
  g_laws[14][6] = 10;
  EXPECT_NEAR(sim_CalcGesetzZufriedenheit(), 0.5f * 0.9f, 1e-6);
}

TEST_F(StadtTest, CapacitiesByKindAndPossession) {
  struct Case {
    int kind, stufe;
    bool owned;
    float sum;
  } cases[] = {
      {3, 2, false, 3.0f}, {3, 2, true, 3.0f},  {7, 2, true, 5.0f},  {7, 2, false, 2.5f},
      {25, 1, true, 2.0f}, {1, 3, true, 5.0f},  {1, 3, false, 2.5f}, {22, 1, true, 1.0f},
  };
  // Without an owner, kinds 7 and 1 count half (5 becomes 2.5), while kind 3 gives 3 either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 10 + c.owned);
    lpGebaeudePROT[kHaus].kind = static_cast<uint8_t>(c.kind);
    lpGebaeudePROT[kHaus].stufe = static_cast<uint8_t>(c.stufe);
    GebaeudeINST* g = gm_AllocGebaeude(kHaus, c.owned ? 0 : GM_FREE_SLOT);
    sim_CalcKapazitaeten();
    EXPECT_FLOAT_EQ(S().kapazitaet[c.kind], c.sum);
    const float w = static_cast<float>(S().gewicht[c.kind]) * c.sum;
    // Kinds up to 2 feed the housing total and the others the industry total. Each total equals
    // this one building's weighted share because every case frees its building before the next.
    EXPECT_FLOAT_EQ(c.kind <= 2 ? S().wohnen : S().industrie, w);
    gm_FreeGebaeude(g);
  }
  lpGebaeudePROT[kHaus].kind = 1;
  // The game-clock tick runs the step.
  EXPECT_NE(cm_TickStep.sim_CalcKapazitaeten, nullptr);
  EXPECT_NE(cm_TickStep.sim_UpdateEinwohner, nullptr);
}

TEST_F(StadtTest, TheHistoryKeepsTheNewestSixteenRounds) {
  for (int r = 0; r < 20; ++r) {
    S().statistik.arbeitslos = 0.01f * r;
    S().statistik.stimmung = 0.5f;
    S().einwohner = 100.9f + r;
    sim_RundenStatistik();
  }
  // Of the rounds 0 to 19 the first four drop out. The newest entry is 119.9 cut to 119, and the
  // oldest left is round 4 with 104.9 cut to 104.
  EXPECT_EQ(S().history[15].einwohner, 119);
  EXPECT_FLOAT_EQ(S().history[15].arbeitslos, 0.19f);
  EXPECT_EQ(S().history[0].einwohner, 104);
}

// The entry is taken as the new statistics arrive, of the ones they
// replace; a new town (no population yet) keeps none.
TEST_F(StadtTest, NewStatisticsKeepTheReplacedOnesInTheHistory) {
  uint8_t rec[CM_STADTSTATISTIK_BYTES];
  sim_StadtStatistik s{};
  s.arbeitslos = 0.3f;
  s.einwohner = 200.0f;
  sim_PackStadtStatistik(s, 0.0f, gm_CurrentTime, rec);
  sim_SetStadtStatistik(rec);  // a new town
  EXPECT_EQ(S().history[15].einwohner, 0);
  EXPECT_FLOAT_EQ(S().history[15].arbeitslos, 0.0f);
  // The growth is put into the town and not into the record, which still says 200. An entry of 210
  // therefore proves that the history is taken from the town's state before it is replaced.
  S().einwohner = 210.7f;  // the day's growth
  s.arbeitslos = 0.1f;
  sim_PackStadtStatistik(s, 0.0f, gm_CurrentTime, rec);
  sim_SetStadtStatistik(rec);
  EXPECT_EQ(S().history[15].einwohner, 210);
  EXPECT_FLOAT_EQ(S().history[15].arbeitslos, 0.3f);
  EXPECT_EQ(S().history[14].einwohner, 0);
  EXPECT_FLOAT_EQ(S().statistik.arbeitslos, 0.1f);
}

TEST_F(StadtTest, AnErrandLeadsToTheOwnBuildingsOrOnesOfTheErrandKinds) {
  // No person, and further down no suitable building, both give -1.
  EXPECT_EQ(sim_GetRandomZiel(nullptr), -1);
  Spieler* p = Person(0, 0, 10, 0, 30);
  GebaeudeINST* werk = GebAt(kWerk, 3, 3);  // kind 3: no errand kind
  EXPECT_EQ(sim_GetRandomZiel(p), -1);      // nothing to go to
  p->arbeitsplatz = gm_GebHandle(werk);
  const int32_t werk_id = werk->id;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(sim_GetRandomZiel(p), werk_id);
  // Houses (kind 1) and inns (kind 22) are errand kinds; a second workshop is not.
  GebaeudeINST* haus = gm_AllocGebaeude(kHaus, 1);
  GebaeudeINST* gast = gm_AllocGebaeude(kGasthaus, 1);
  GebaeudeINST* anderes = GebAt(kWerk, 9, 9);
  const int32_t haus_id = haus->id, gast_id = gast->id, anderes_id = anderes->id;
  bool seen_haus = false, seen_gast = false;
  // The target is drawn at random, so many draws are needed: each must be one of the three
  // allowed, and both foreign buildings have to turn up at least once.
  for (int i = 0; i < 200; ++i) {
    const int32_t z = sim_GetRandomZiel(p);
    EXPECT_TRUE(z == werk_id || z == haus_id || z == gast_id) << z;
    EXPECT_NE(z, anderes_id);
    seen_haus |= z == haus_id, seen_gast |= z == gast_id;
  }
  EXPECT_TRUE(seen_haus && seen_gast);
}

// ---- the town report ------------------------------------------------------------------

TEST_F(StadtTest, ProblemTextNamesTheLargestProblem) {
  struct Case {
    float h, u, s, c;
    int text;
  } cases[] = {
      {0.1f, 0.1f, 0.9f, 0.1f, 0},      // nothing above 0.2
      {0.2f, 0.1f, 0.9f, 0.1f, 0},      // 0.2 itself is no problem
      {0.25f, 0.1f, 0.9f, 0.1f, 6155},  // homelessness, low
      {0.1f, 0.4f, 0.9f, 0.3f, 6163},   // unemployment, middle
      {0.1f, 0.1f, 0.3f, 0.1f, 6171},   // laws: 1 - s = 0.7, high
      {0.1f, 0.1f, 0.9f, 0.6f, 6177},   // crime, high
      {0.35f, 0.35f, 0.9f, 0.1f, 6157}, // a tie: homelessness first
      {0.1f, 0.1f, 0.5f, 0.5f, 6177},   // crime before the laws on a tie
      {0.3f, 0.1f, 0.9f, 0.1f, 6157},   // 0.3 is the middle level
      {0.5f, 0.1f, 0.9f, 0.1f, 6159},   // 0.5 the high one
  };
  // The expected ids follow 6155 + 6 x problem + 2 x level, with homelessness, unemployment, laws
  // and crime as 0 to 3. Unemployment at the middle level gives 6155 + 6 + 2 = 6163, and crime at
  // the high one 6155 + 18 + 4 = 6177.
  for (const Case& c : cases)
    EXPECT_EQ(sim_ProblemText(c.h, c.u, c.s, c.c), c.text) << c.h << " " << c.u << " " << c.s << " " << c.c;
}

TEST_F(StadtTest, TheTownReportGoesOutInRound8And12Only) {
  Person(0, 6, 70, 0, 30);
  Person(1, 6, 71, 0, 30);
  Person(2, 7, 72, 0, 30);  // kind 7 gets no report
  for (sim_HistoryEntry& e : S().history) e = {0.1f, 0.1f, 0.4f, 0.7f, 100};  // homelessness 0.4, mood 0.7
  uint8_t rec[CM_STADTSTATISTIK_BYTES];
  sim_StadtStatistik s{};
  // The record leaves einwohner at 0, so the town counts as new each time and adds nothing to the
  // history. The averages prepared above thus hold through the whole loop.
  s.gesetze = 0.9f;
  for (int round = 4; round <= 13; ++round) {
    SCOPED_TRACE(round);
    Boxes().clear();
    gm_CurrentTime.round = round;
    sim_PackStadtStatistik(s, 0.0f, gm_CurrentTime, rec);
    sim_SetStadtStatistik(rec);
    if (round != 8 && round != 12) {
      EXPECT_TRUE(Boxes().empty());
      continue;
    }
    // Two human players get two boxes each. All the reports go out first (0 and 1), then the
    // problem texts (2 and 3).
    ASSERT_EQ(Boxes().size(), 4u);
    // Mood 0.7: the good report (homelessness bad, unemployment, laws and crime good), then the problem.
    EXPECT_EQ(Boxes()[0].person, 70);
    EXPECT_EQ(Boxes()[0].text, "6179(6187,6184,6185,6186,6180)");
    EXPECT_EQ(Boxes()[0].flags, 1);
    EXPECT_EQ(Boxes()[0].kategorie, "_EVENTBUTTONS");
    EXPECT_EQ(Boxes()[1].person, 71);
    // Homelessness of 0.4 is the middle level, 6157, and it is sent together with the id after it.
    EXPECT_EQ(Boxes()[2].text, "61576158");
    EXPECT_EQ(Boxes()[2].flags, 0);
  }
  // A middling mood sends the problem text alone; a bad one the bad report.
  gm_CurrentTime.round = 16;
  for (sim_HistoryEntry& e : S().history) e.stimmung = 0.5f;
  Boxes().clear();
  sim_PackStadtStatistik(s, 0.0f, gm_CurrentTime, rec);
  sim_SetStadtStatistik(rec);
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Boxes()[0].flags, 0);
  for (sim_HistoryEntry& e : S().history) e = {0.1f, 0.1f, 0.1f, 0.3f, 100};
  s.gesetze = -0.1f;
  Boxes().clear();
  sim_PackStadtStatistik(s, 0.0f, gm_CurrentTime, rec);
  sim_SetStadtStatistik(rec);
  ASSERT_EQ(Boxes().size(), 4u);  // 1 - s = 1.1: the laws' high pair
  // A bad value takes the id four above the good one: the laws change from 6185 to 6189 here, as
  // homelessness went from 6183 to 6187 in the good report.
  EXPECT_EQ(Boxes()[0].text, "6181(6183,6184,6189,6186,6182)");
  EXPECT_EQ(Boxes()[2].text, "61716172");
}

TEST_F(StadtTest, TheTownAveragesCountTheLivingPersons) {
  Spieler* a = Person(0, 0, 10, 0, 30);
  Spieler* b = Person(1, 9, 11, 0, 30);
  Spieler* tot = Person(2, 0, 12, 0, 30);
  Spieler* stadt = Person(3, 10, 13, 0, 30);
  tot->vitalitaet = 0;
  a->talente[0] = 10, b->talente[0] = 21, tot->talente[0] = 200, stadt->talente[0] = 200;
  a->stand = 1, b->stand = 2;
  uint8_t rec[CM_STADTSTATISTIK_BYTES];
  sim_PackStadtStatistik(sim_StadtStatistik{}, 0.0f, gm_CurrentTime, rec);
  sim_SetStadtStatistik(rec);
  // The dead person and the one of kind 10 hold 200 and must not count: (10 + 21) / 2 = 15.5, cut
  // to 15.
  EXPECT_EQ(sim_GetAvgTalent(0), 15);
  EXPECT_EQ(sim_GetAvgTalent(5), 126);
  EXPECT_EQ(S().sozial, 7);
}

// ---- the event generator --------------------------------------------------------------

TEST(SimEvent, KindsByMode) {
  struct Case {
    int modus;
    int pest, brand, sturm;
  } cases[] = {{1, 2, 7, 7}, {2, 7, 2, 7}, {3, 7, 7, 2}, {0, 0, 0, 16}, {4, 0, 0, 16}, {-1, 0, 0, 16}};
  // All 16 draws are tried. In modes 1 to 3 the disaster with the mode's own number gets 2 of them
  // and the other two get 7 each; any other mode tried here makes all 16 a storm.
  for (const Case& c : cases) {
    int n[4] = {};
    for (int d = 0; d < 16; ++d) ++n[sim_EventKind(c.modus, d)];
    EXPECT_EQ(n[SIM_EVT_PEST], c.pest) << c.modus;
    EXPECT_EQ(n[SIM_EVT_BRAND], c.brand) << c.modus;
    EXPECT_EQ(n[SIM_EVT_STURM], c.sturm) << c.modus;
  }
}

class EventTest : public StadtTest {
 protected:
  void SetUp() override {
    StadtTest::SetUp();
    // The town's own person is the one named in the disaster records, which is why id 7000 is
    // expected in them.
    gm_Stadtspieler = Person(700, 10, 7000, 0, 30);
  }
  void TearDown() override {
    // The pointer refers to a person of the model, so it is cleared before the base class closes
    // that model.
    gm_Stadtspieler = nullptr;
    StadtTest::TearDown();
  }
  static sim_EventGenerator& G() { return S().generator; }
  // Returns the command's final status: 1 when the record was taken, 2 when it was refused.
  static int Send(const sim_EventGenerator& g, int32_t wort) {
    const int r = cm_RequestSetEventGenerator(&g, wort);
    EXPECT_GE(r, 0);
    Passes();
    return cm_GetRequestStatus(r);
  }
  // One round start of the simulating machine.
  static void Round(int round) {
    gm_CurrentTime.round = round;
    sim_RunEventGenerator();
    Passes();
  }
};

TEST_F(EventTest, ABaseOfATenthFiresInRoundTenWaitsWhileItRunsAndResetsAfter) {
  ASSERT_GE(sim_RequestInitEventGenerator(1, 0.1f, 0.0f, 1.0f), 0);
  Passes();
  ASSERT_EQ(G().enabled, 1);
  EXPECT_EQ(G().runde, 1);
  // Each round adds the base of 0.1. Nine rounds stay below the threshold of 1.0, and the tenth
  // reaches it.
  for (int r = 1; r <= 9; ++r) Round(r);
  EXPECT_EQ(G().laeuft, SIM_EVT_NONE);
  EXPECT_TRUE(sim_fixture::Log().he.empty());
  Round(10);
  ASSERT_EQ(sim_fixture::Log().he.size(), 1u);
  EXPECT_EQ(G().anzahl, 1);
  EXPECT_EQ(G().runde, 10);
  EXPECT_EQ(G().laeuft, SIM_EVT_STURM);  // mode 0
  const std::vector<uint8_t>& info = sim_fixture::Log().he[0];
  ASSERT_EQ(info.size(), size_t{CM_HANDLUNG_INFO});
  int32_t person, zweite, v156;
  std::memcpy(&person, &info[8], 4);
  std::memcpy(&zweite, &info[12], 4);
  std::memcpy(&v156, &info[156], 4);
  EXPECT_EQ(info[4], 80);
  EXPECT_EQ(person, 7000);
  EXPECT_EQ(zweite, -1);
  EXPECT_EQ(info[54], 2);
  EXPECT_EQ(v156, 1000);
  // It runs: the rounds wait and send nothing.
  Laufend()[80] = 1;
  // The whole state is compared afterwards, so neither the accumulator nor the round may move
  // while the storm runs.
  const sim_EventGenerator laufend = G();
  for (int r = 11; r <= 13; ++r) Round(r);
  EXPECT_EQ(std::memcmp(&G(), &laufend, sizeof laufend), 0);
  EXPECT_EQ(sim_fixture::Log().he.size(), 1u);
  // Over: the first round after resets the accumulator.
  Laufend()[80] = 0;
  // This round merely clears the state. Counting starts again from 0 in round 15.
  Round(14);
  EXPECT_EQ(G().laeuft, SIM_EVT_NONE);
  EXPECT_FLOAT_EQ(G().akku, 0.0f);
  Round(15);
  EXPECT_FLOAT_EQ(G().akku, 0.1f);
}

TEST_F(EventTest, DisasterRecordsByKind) {
  struct Case {
    int modus;      // mode 1 with draws of a plague or a fire, or mode 0 (a storm)
    int hour, minute;
    uint8_t type, flag;
  } cases[] = {{1, 12, 40, 0, 0}, {0, 23, 40, 80, 2}, {0, 3, 15, 80, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hour);
    sim_fixture::Log().he.clear();
    // The accumulator of 5 already exceeds the threshold of 1, so the first round fires although
    // base and random part are 0. The running kind of 0 keeps the previous case from blocking this
    // one.
    sim_EventGenerator g{1, 0, 0, 0.0f, 0.0f, 5.0f, 1.0f, 0, c.modus};
    ASSERT_EQ(Send(g, SIM_EVT_SET), 1);
    gm_CurrentTime = GameTime{3, static_cast<uint16_t>(c.hour), c.minute, 7};
    Round(3);
    ASSERT_EQ(sim_fixture::Log().he.size(), 1u);
    const std::vector<uint8_t>& info = sim_fixture::Log().he[0];
    GameTime t;
    std::memcpy(&t, &info[40], sizeof t);
    int32_t v88;
    std::memcpy(&v88, &info[88], 4);
    // Mode 1 leaves the kind to a draw, so the checks below follow the kind that was stored: 1
    // plague, 2 fire, 3 storm.
    const int kind = G().laeuft;
    ASSERT_TRUE(kind >= 1 && kind <= 3);
    EXPECT_EQ(info[4], kind == 1 ? 89 : kind == 2 ? 78 : 80);
    EXPECT_EQ(info[54], kind == 2 ? 1 : 2);
    if (kind == 1) EXPECT_TRUE(v88 == 0 || v88 == 3 || v88 == 6) << v88;
    else EXPECT_EQ(v88, -1);
    // From now (its minutes 0 for a plague or fire): 0 or 30 minutes and 0..3
    // hours, 7..10 hours late at night.
    GameTime base{3, static_cast<uint16_t>(c.hour), kind == SIM_EVT_STURM ? c.minute : 0, 7};
    EXPECT_EQ(int32_t{t.second}, 7);
    const int d = gm_MinutesBetween(&base, &t);
    EXPECT_TRUE(d % 60 == 0 || d % 60 == 30) << d;
    // The start is measured in whole hours: at most 3 hours 30 is 210 minutes, and 210 / 60 = 3
    // stays in range. After 22 o'clock seven hours are added, which moves the start into the next
    // round.
    const int lo = c.hour > 22 ? 7 : 0;
    EXPECT_TRUE(d / 60 >= lo && d / 60 <= lo + 3) << d;
  }
}

TEST_F(EventTest, DisableKeepsTheRunningDisasterAndUnknownWordsChangeNothing) {
  sim_EventGenerator g{1, 1, 4, 0.5f, 0.0f, 0.0f, 1.0f, SIM_EVT_PEST, 1};
  ASSERT_EQ(Send(g, SIM_EVT_INIT), 1);
  ASSERT_EQ(Send(g, SIM_EVT_DSBL), 1);
  EXPECT_EQ(G().enabled, 0);
  EXPECT_EQ(G().laeuft, SIM_EVT_PEST);
  // No activity of the plague runs, so an enabled generator would clear the kind here and add 0.5
  // to the accumulator.
  Round(5);  // off: nothing at all
  EXPECT_EQ(G().laeuft, SIM_EVT_PEST);
  EXPECT_FLOAT_EQ(G().akku, 0.0f);
  const sim_EventGenerator before = G();
  sim_EventGenerator other = g;
  // A base that differs from the stored one reveals whether a word copies the values or not.
  other.basis = 9.0f;
  EXPECT_EQ(Send(other, SIM_EVT_WORD('s', 't', 'o', 'p')), 2);
  EXPECT_EQ(std::memcmp(&G(), &before, sizeof before), 0);
  ASSERT_EQ(Send(other, SIM_EVT_ENBL), 1);
  EXPECT_EQ(G().enabled, 1);
  EXPECT_FLOAT_EQ(G().basis, 0.5f);  // "enbl" takes no values
}

TEST_F(EventTest, AHostileRecordIsRefusedWholly) {
  sim_EventGenerator good{1, 0, 0, 0.1f, 0.0f, 0.0f, 1.0f, 0, 2};
  ASSERT_EQ(Send(good, SIM_EVT_SET), 1);
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* what;
    sim_EventGenerator g;
  } cases[] = {
      {"enabled 2", {2, 0, 0, 0.1f, 0.0f, 0.0f, 1.0f, 0, 2}},
      {"enabled -2", {-2, 0, 0, 0.1f, 0.0f, 0.0f, 1.0f, 0, 2}},
      {"running kind 4", {1, 0, 0, 0.1f, 0.0f, 0.0f, 1.0f, 4, 2}},
      {"running kind -1", {1, 0, 0, 0.1f, 0.0f, 0.0f, 1.0f, -1, 2}},
      {"base NaN", {1, 0, 0, nan, 0.0f, 0.0f, 1.0f, 0, 2}},
      {"random infinite", {1, 0, 0, 0.1f, inf, 0.0f, 1.0f, 0, 2}},
      {"accumulator -infinite", {1, 0, 0, 0.1f, 0.0f, -inf, 1.0f, 0, 2}},
      {"threshold NaN", {1, 0, 0, 0.1f, 0.0f, 0.0f, nan, 0, 2}},
  };
  // Each case spoils one field of the good record. Comparing the whole state shows that nothing
  // was taken over before the bad field was met.
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.g, SIM_EVT_SET), 2) << c.what;
    EXPECT_EQ(std::memcmp(&G(), &good, sizeof good), 0) << c.what;
  }
  // A negative or too large mode is no fault: it counts as mode 0 (a storm).
  sim_EventGenerator odd = good;
  odd.modus = -3;
  // An accumulator above the threshold makes the very next round fire, so the kind drawn for mode
  // -3 can be seen at once.
  odd.akku = 5.0f;
  ASSERT_EQ(Send(odd, SIM_EVT_SET), 1);
  Round(2);
  EXPECT_EQ(G().laeuft, SIM_EVT_STURM);
  EXPECT_EQ(G().modus, 0);
}

// ---- the developer's statistics form ------------------------------------------------

namespace {
struct Form {
  std::string name;
  bool open = false;
  std::vector<std::string> lines;
};
// The services are plain function pointers, so the lambdas below cannot capture anything and share
// their state through this function.
Form& F() {
  static Form f;
  return f;
}
}  // namespace

TEST_F(StadtTest, TheStatisticsFormRefreshesAfterThreeMinutesUntilClosed) {
  F() = Form{};
  gm_Svc.d2_LoadForm = [](int, int, const char* name) {
    F().name = name;
    F().open = true;
    return 4;
  };
  // The form counts as present for handle 4, and just while it is open. Clearing the flag
  // therefore plays the user closing it.
  gm_Svc.d2_SetForm = [](int form, int) { return form == 4 && F().open ? 1 : 0; };
  gm_Svc.d2_GetFormWin = [](int, int) { return F().open ? 0 : -1; };
  // The text argument carries a pointer to the characters here, not an id, and the line is copied
  // at once.
  gm_Svc.io_Text = [](intptr_t text, int, const int32_t*) { F().lines.emplace_back(reinterpret_cast<const char*>(text)); };
  S().moeglich = 812.25f;
  S().einwohner = 700.0f;
  sim_ShowStatistik();
  EXPECT_EQ(F().name, "misc\\statistics");
  ASSERT_EQ(F().lines.size(), 5u + 27u);
  // 812.25 lies exactly between two tenths and is printed with the even one, 812.2.
  EXPECT_EQ(F().lines[0], "$AMögliche Einwohnerzahl: 812.2$N");
  EXPECT_EQ(F().lines[1], "Tatsächliche Einwohnerzahl: 700.0$N");
  gm_CurrentTime.minute = 2;
  sim_ShowStatistik();
  // Two minutes after the first display nothing is written. The third minute writes all 32 lines
  // again, which makes 64.
  EXPECT_EQ(F().lines.size(), 32u);
  gm_CurrentTime.minute = 3;
  sim_ShowStatistik();
  EXPECT_EQ(F().lines.size(), 64u);
  // Closed by its user: the next call opens it again.
  F().open = false;
  // The name is emptied so that finding it again proves a new load, even though the clock has not
  // moved since the last refresh.
  F().name.clear();
  sim_ShowStatistik();
  EXPECT_EQ(F().name, "misc\\statistics");
}
