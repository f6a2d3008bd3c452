// The round's work on the sample model without a display: the round start's
// action points, the computer masters' renovations and budgets, the upkeep
// of buildings and workers, the summary's lines and accounts, the master
// exam and the farms' plants. Everything runs through the command system
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "err.h"
#include "gm.h"
#include "he_table.h"
#include "ls.h"
#include "ls_intern.h"
#include "init_start.h"
#include "main_round.h"
#include "main_state.h"
#include "m_alloc.h"
#include "nt.h"
#include "plt.h"
#include "round_fixture.h"
#include "save_town.h"
#include "sv_weather.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

// The game records are packed: their fields are compared as values (+x->f),
// as a reference to one may be misaligned.

enum : int {
  kKate = 1,
  kBrunnen = 8,
  kPfandleihe = 14,  // kind 5, level 1
  kBankhaus = 16,    // kind 5, level 3
  kPflanzhof = 30,
  kAmtshaus = 36,
  kSchmiede = 41,    // kind 18, level 1; trainings 18 and 17
  kMeisterschmiede = 43,  // kind 18, level 3
  kTanne = 439,
};

int32_t Get32(const void* p, size_t off) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
  return v;
}
void Set32(void* p, size_t off, int32_t v) { std::memcpy(static_cast<uint8_t*>(p) + off, &v, 4); }

// The live activities of a type: owner ids and their creation parameters.
struct Act {
  int32_t owner, target, value;
};
std::vector<Act> Activities(int type) {
  std::vector<Act> out;
  const he_Criterion c = {HE_FF_TYPE, type};
  for (gm_handle h = he_ff_Handlung(1, &c); h; h = he_fn_Handlung())
    if (const Handlung* he = he_Get(h)) out.push_back({he->person_id, he->params[0], he->params[1]});
  return out;
}

class RoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mode_ = main_GameMode;
    m_init(1 << 16);
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    cm_Open();
    amt_InitAemter();
    rf_InstallRound();
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    spieler_ = rf_NewTown();
    ASSERT_NE(spieler_, nullptr);
    stadt_ = gm_Stadtspieler;
    ASSERT_NE(rf_Geb(kAmtshaus, stadt_->id), nullptr);
  }
  void TearDown() override {
    main_GameMode = saved_mode_;
    main_RoundHk = main_RoundHooks{};
    he_FreeAllHandlungen();
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
  }
  static void Pass() {
    for (int i = 0; i < 8; ++i) cm_CommandPass();
  }

  Spieler* stadt_ = nullptr;
  Spieler* spieler_ = nullptr;
  uint32_t saved_mode_ = 0;
};

// ---- the round start ---------------------------------------------------------------

TEST_F(RoundTest, EveryClassAtTheTopGivesAnActionPoint) {
  struct Case {
    const char* what;
    int beruf;               // the player's profession
    std::vector<int> beste;  // the dynasty's best professions (class 1..13 in pairs)
    int points;
  };
  const Case cases[] = {
      {"no class at the top", 47, {}, 4},
      {"its own profession at the top", 46, {}, 5},
      {"and two of the dynasty's classes", 46, {2, 58, 3, 64}, 7},
      {"a dynasty class one level below", 47, {5, 35}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    he_ResetEvents();
    spieler_->beruf = static_cast<uint8_t>(c.beruf);
    spieler_->werte[1] = 0;
    Dynastie* d = gm_GetDynastie(spieler_);
    ASSERT_NE(d, nullptr);
    std::memset(d->beste_berufe, 0, sizeof d->beste_berufe);
    for (size_t i = 0; i + 1 < c.beste.size(); i += 2) d->beste_berufe[c.beste[i]] = static_cast<uint8_t>(c.beste[i + 1]);
    main_RundenBeginn();
    Pass();
    EXPECT_EQ(+spieler_->werte[1], c.points);
    // The events name the profession and end with the round.
    int events = 0;
    for (int i = 0; i < HE_AP_EVENTS; ++i)
      if (const he_ApEvent* e = he_GetApEvent(i); e && e->slot == spieler_->slot) {
        ++events;
        EXPECT_EQ(+e->text, 4577);
        EXPECT_GT(+e->arg, 294);
      }
    EXPECT_EQ(events, c.points - 4);
    he_AgeApEvents();
    EXPECT_EQ(he_SumApEvents1(spieler_->slot), 0);
  }
}

TEST_F(RoundTest, TheRoundStartGivesPersonsTheirPointsUpToFifty) {
  Spieler* buerger = rf_Person(4);
  Spieler* dummy = rf_Person(0);
  ASSERT_TRUE(buerger && dummy);
  spieler_->werte[1] = 48;
  buerger->werte[1] = 3;
  main_RundenBeginn();
  Pass();
  EXPECT_EQ(+spieler_->werte[1], 50);
  EXPECT_EQ(+buerger->werte[1], 7);
  EXPECT_EQ(+dummy->werte[1], 0) << "kind 0 is no person of the round";
  EXPECT_EQ(+stadt_->werte[1], 0);
}

// ---- the computer masters' buildings ----------------------------------------

TEST_F(RoundTest, ARenovationCostsAtLeast32AndNeedsThreeQuartersOfTheBudget) {
  GebaeudeINST* brunnen = rf_Geb(kBrunnen, stadt_->id);
  GebaeudeINST* kate = rf_Geb(kKate, stadt_->id);
  ASSERT_TRUE(brunnen && kate);
  ASSERT_LT(gm_CalcGebaeudeWert(brunnen, 100) * 0.005, 32.0);
  EXPECT_EQ(main_RenovierKosten(brunnen), 32);
  EXPECT_EQ(main_RenovierKosten(kate), static_cast<int32_t>(gm_CalcGebaeudeWert(kate, 100) * 0.005));
  EXPECT_GT(main_RenovierKosten(kate), 32);
  struct Case {
    int64_t budget;
    int32_t kosten;
    int pays;
  };
  const Case cases[] = {{0, 32, 0}, {64, 48, 0}, {65, 48, 1}, {int64_t{75} * 100000000, 32, 1}, {-100, 32, 0}};
  for (const Case& c : cases) EXPECT_EQ(main_RenovierungBezahlbar(c.budget, c.kosten), c.pays) << c.budget;
}

TEST_F(RoundTest, AMasterRenovatesWhatItCanPayFor) {
  struct Case {
    const char* what;
    int32_t cash;
    bool renovated;
  };
  const Case cases[] = {{"no money", 0, false}, {"money enough", 5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    he_FreeAllHandlungen();
    Spieler* m = rf_Person(5);
    ASSERT_NE(m, nullptr);
    if (c.cash) rf_Money(m, c.cash);
    GebaeudeINST* g = rf_Geb(kKate, m->id);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(+g->possessor, +m->slot);
    g->zustand = 0;  // below every draw but 0
    const int32_t vorher = gm_GetBargeld(m);
    const int32_t kosten = main_RenovierKosten(g);
    main_MeisterGebaeude(m);
    Pass();
    const std::vector<Act> a = Activities(28);
    if (c.renovated) {
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].owner, +m->id);
      EXPECT_EQ(a[0].target, +g->id);
      EXPECT_EQ(a[0].value, 10);
      EXPECT_EQ(gm_GetBargeld(m), vorher - kosten);
      EXPECT_EQ(+gm_GetDynastie(m)->werte[main_DynAusgabe[1]], kosten) << "the renovation total";
    } else {
      EXPECT_TRUE(a.empty());
      EXPECT_EQ(gm_GetBargeld(m), vorher);
    }
  }
}

// In a network game a master's buildings are renovated by the one machine
// that computes their possessor, not by every machine.
TEST_F(RoundTest, OneMachineOfANetworkGameRenovatesAMastersBuildings) {
  Spieler* m = rf_Person(1);
  ASSERT_NE(m, nullptr);
  rf_Money(m, 5000);
  GebaeudeINST* g = rf_Geb(kKate, m->id);
  ASSERT_NE(g, nullptr);
  const uint8_t machines = 2;
  ASSERT_EQ(rq_Run(cm_RequestSysMessage(6, &machines, 1)), 1);
  main_GameMode = GMODE_NETWORK;
  for (int32_t index : {m->id % 2 + 1, m->id % 2}) {
    SCOPED_TRACE(index);
    ASSERT_EQ(rq_Run(cm_RequestSysMessage(7, &index, 4)), 1);
    he_FreeAllHandlungen();
    g->zustand = 0;
    main_MeisterGebaeude(m);
    Pass();
    EXPECT_EQ(Activities(28).size(), index == m->id % 2 ? 1u : 0u);
  }
}

TEST_F(RoundTest, BuildingBudgetsFollowTheLevelsAndTheirCaps) {
  struct Case {
    const char* what;
    std::vector<int> prots;
    int32_t cash;
    std::vector<int32_t> budgets;  // -1: 75 x cash x weight / weights
  };
  const Case cases[] = {
      {"kind 5 at level 3", {kBankhaus}, 10000, {640000}},
      {"kind 5 at level 1", {kPfandleihe}, 10000, {192000}},
      {"a workshop at level 3", {kMeisterschmiede}, 10000, {256000}},
      {"a workshop at level 1", {kSchmiede}, 10000, {64000}},
      {"no money", {kBankhaus}, 0, {0}},
      {"shared by level", {kSchmiede, kMeisterschmiede}, 1000, {-1, -1}},
      {"past 32 bits", {kBankhaus, kSchmiede}, 100000000, {640000, 64000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spieler* m = rf_Person(5);
    ASSERT_NE(m, nullptr);
    if (c.cash) rf_Money(m, c.cash);
    std::vector<GebaeudeINST*> g;
    int weights = 0;
    for (int prot : c.prots) {
      g.push_back(rf_Geb(prot, m->id));
      ASSERT_NE(g.back(), nullptr);
      weights += 1 << gm_GetGebaeudeStufe(g.back());
    }
    main_MeisterGebaeude(m);
    Pass();
    for (size_t i = 0; i < g.size(); ++i) {
      int64_t want = c.budgets[i];
      if (want < 0) want = int64_t{75} * gm_GetBargeld(m) * (1 << gm_GetGebaeudeStufe(g[i])) / weights;
      EXPECT_EQ(Get32(g[i], MAIN_GEB_BUDGET), want) << i;
    }
  }
  EXPECT_EQ(main_BudgetGrenze(3, 5), 640000);
  EXPECT_EQ(main_BudgetGrenze(2, 8), 128000);
  EXPECT_EQ(main_BudgetGrenze(4, 5), 0);
}

// ---- the upkeep ----------------------------------------------------------------------

TEST_F(RoundTest, BuildingsOfTheDeadOrOfNobodyPassToTheTown) {
  struct Case {
    const char* what;
    int kind;      // the possessor's kind
    int how;       // 0 lives on, 1 killed, 2 its slot freed
    int prot;
    bool passes, sale;
  };
  const Case cases[] = {
      {"a dummy person", 0, 0, kKate, true, true},
      {"a person of the day", 13, 0, kKate, true, true},
      {"a person who died", 4, 1, kKate, true, true},
      {"a person whose slot was freed", 4, 2, kKate, true, true},
      {"a farm of the dead", 4, 1, kPflanzhof, true, false},
      {"a living citizen", 4, 0, kKate, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    he_FreeAllHandlungen();
    Spieler* b = rf_Person(c.kind);
    ASSERT_NE(b, nullptr);
    GebaeudeINST* g = rf_Geb(c.prot, b->id);
    ASSERT_NE(g, nullptr);
    Spieler* mieter = rf_Person(4);
    mieter->wohnsitz = gm_GebHandle(g);
    const int32_t mieter_id = mieter->id, id = g->id;
    if (c.how == 1) rq_Run(cm_RequestKillSpieler(b->id, 0));
    if (c.how == 2) rq_Run(cm_RequestFree(b->id));
    main_ZwischenRunde();
    Pass();
    g = gm_GetGebaeudeByID(id);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->possessor == stadt_->slot && g->owner == stadt_->slot, c.passes);
    bool sale = false, evicted = false;
    for (const Act& a : Activities(27)) sale |= a.target == id;
    for (const Act& a : Activities(49)) evicted |= a.owner == mieter_id && a.target == id;
    EXPECT_EQ(sale, c.sale);
    EXPECT_EQ(evicted, c.sale && c.prot == kKate);
  }
}

TEST_F(RoundTest, WagesChangeTheFavourTowardsTheWorkers) {
  struct Case {
    int lohn, prozent2, gunst, nachher;
  };
  const Case cases[] = {
      {90, 100, -119, -122}, {99, 100, -119, -120}, {90, 100, -120, -120}, {130, 100, 20, 30},
      {130, 100, 100, 100},  {100, 90, 0, 1},      {100, 110, 0, -1},     {97, 110, -119, -121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lohn) + "% " + std::to_string(c.prozent2) + "% favour " + std::to_string(c.gunst));
    Spieler* m = rf_Person(5);
    rf_Money(m, 100000);
    GebaeudeINST* g = rf_Geb(kSchmiede, m->id);
    Spieler* w = rf_Person(0, 0, lpGebaeudePROT[kSchmiede].ausbildung[0]);
    ASSERT_TRUE(m && g && w);
    w->arbeitsplatz = gm_GebHandle(g);
    g->lohn = c.lohn;
    g->v69 = c.prozent2;
    gm_Gunst[m->slot][w->slot] = static_cast<int8_t>(c.gunst);
    const int32_t vorher = gm_GetBargeld(w);
    main_SpielerUnterhalt(m->slot);
    Pass();
    EXPECT_EQ(gm_GetGunst(m->slot, w->slot), c.nachher);
    const int32_t lohn = Get32(w, MAIN_LETZTER_LOHN);
    EXPECT_GT(lohn, 0);
    EXPECT_EQ(gm_GetBargeld(w) - vorher, lohn) << "paid and kept as the last wage";
  }
}

// ---- the summary ---------------------------------------------------------------------

TEST_F(RoundTest, TheAccountsRollOverIntoTheTotals) {
  Dynastie* d = gm_GetDynastie(spieler_);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < MAIN_SUMMEN; ++i) d->werte[MAIN_DYN_SUMME + i] = 1000 * (i + 1);
  for (int i = 0; i < MAIN_EINNAHMEN; ++i) d->werte[MAIN_DYN_EINNAHME + i] = 10 * (i + 1);
  for (int i = 0; i < MAIN_AUSGABEN; ++i) d->werte[main_DynAusgabe[i]] = 7;
  d->werte[22] = 99;
  main_RundenBilanz();
  EXPECT_EQ(+d->werte[MAIN_DYN_SUMME + 0], 1000 + 10 + 20);
  EXPECT_EQ(+d->werte[MAIN_DYN_SUMME + 1], 2000 + 30);
  EXPECT_EQ(+d->werte[MAIN_DYN_SUMME + 2], 3000 + 40);
  EXPECT_EQ(+d->werte[MAIN_DYN_SUMME + 3], 4000 + 50);
  EXPECT_EQ(+d->werte[MAIN_DYN_SUMME + 4], 5000) << "the fifth total is the storages'";
  for (int i = 0; i < MAIN_EINNAHMEN; ++i) EXPECT_EQ(+d->werte[MAIN_DYN_EINNAHME + i], 0);
  for (int i = 0; i < MAIN_AUSGABEN; ++i) EXPECT_EQ(+d->werte[main_DynAusgabe[i]], 0);
  EXPECT_EQ(+d->werte[22], 99);
  EXPECT_EQ(cut_QueueSlot(0), nullptr) << "not in debt";
}

TEST_F(RoundTest, TheSummaryExplainsTheDaysMoneyByTheAccounts) {
  struct Case {
    const char* what;
    int32_t morgen, abend;
    std::vector<int> felder;  // dynasty field, value pairs
    std::vector<std::pair<int, int32_t>> zeilen;  // the first part's texts and values
  };
  const int e2 = main_DynAusgabe[1], e7 = main_DynAusgabe[6], i1 = MAIN_DYN_EINNAHME, i3 = MAIN_DYN_EINNAHME + 2;
  const Case cases[] = {
      {"nothing happened", 0, 0, {}, {{7147, 0}, {7170, 0}}},
      {"all explained", 1000, 600, {e2, 300, e7, 100},
       {{7147, 0}, {7148, 1000}, {7149, 600}, {7162, 300}, {7169, 100}, {7170, 0}}},
      {"income in the order of the table", 500, 700, {i3, 50, i1, 300},
       {{7147, 0}, {7148, 500}, {7149, 700}, {7153, 300}, {7151, 50}, {7216, 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dynastie* d = gm_GetDynastie(spieler_);
    std::memset(d->werte, 0, sizeof d->werte);
    for (size_t i = 0; i + 1 < c.felder.size(); i += 2) d->werte[c.felder[i]] = c.felder[i + 1];
    Set32(spieler_, MAIN_TAGESWERT_1, c.morgen);
    Set32(spieler_, MAIN_TAGESWERT_2, c.abend);
    main_Zeile z[MAIN_MAX_ZEILEN];
    const int n = main_BilanzZeilen(spieler_->slot, z, MAIN_MAX_ZEILEN);
    ASSERT_GT(n, 0);
    EXPECT_EQ(z[0].window, 2);
    EXPECT_EQ(z[0].text, 125);
    std::vector<std::pair<int, int32_t>> got;
    for (int i = 1; i < n && z[i].text != 7145; ++i) {
      EXPECT_EQ(z[i].window, 1);
      got.emplace_back(static_cast<int>(z[i].text), z[i].argc ? z[i].args[0].i : 0);
    }
    EXPECT_EQ(got, c.zeilen);
    // The day to come: nothing owed or paid, the money left.
    EXPECT_EQ(z[n - 1].text, 7181);
    EXPECT_EQ(z[n - 1].args[0].i, gm_GetBargeld(spieler_));
  }
}

TEST_F(RoundTest, TheReportListsThePlayersNewsByTheirValues) {
  struct Case {
    int32_t v1, v2;
    int text;
    int32_t shown;
  };
  const Case cases[] = {{5, 0, 6880, 5}, {-3, 9, 6879, -3}, {0, -2, 6881, -2}, {0, 0, 6879, 0}, {0, 4, 6882, 4}};
  for (const Case& c : cases) ASSERT_NE(he_StoreMessage(spieler_->slot, 4577, c.v1, c.v2, 2), nullptr);
  he_StoreMessage(stadt_->slot, 4577, 1, 1, 2);  // another person's
  Set32(spieler_, MAIN_TAGESWERT_1, 700);
  Set32(spieler_, MAIN_TAGESWERT_2, -5);
  main_Zeile z[MAIN_MAX_ZEILEN];
  const int n = main_BerichtZeilen(spieler_->slot, &gm_CurrentTime, z, MAIN_MAX_ZEILEN);
  const int head = 4;  // the button, the date, the heading, the morning's money
  ASSERT_EQ(n, head + static_cast<int>(std::size(cases)) + 1);
  EXPECT_EQ(z[1].text, 7221);
  EXPECT_EQ(z[1].args[0].kind, io_Arg::TIME);
  EXPECT_EQ(z[3].text, 6883);
  EXPECT_EQ(z[3].args[0].i, 700);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(z[head + i].text, cases[i].text) << i;
    EXPECT_EQ(z[head + i].args[0].i, 4577) << i;
    EXPECT_EQ(z[head + i].args[1].i, cases[i].shown) << i;
  }
  EXPECT_EQ(z[n - 1].text, 6878);
  EXPECT_EQ(z[n - 1].args[0].i, -5);
  // A full table keeps what fits.
  EXPECT_EQ(main_BerichtZeilen(spieler_->slot, &gm_CurrentTime, z, 3), 3);
}

// The value of a report's or a summary's line of a text: its first argument,
// kMissing when no line has the text.
constexpr int32_t kMissing = INT32_MIN;
int32_t LineValue(const main_Zeile* z, int n, int text) {
  for (int i = 0; i < n; ++i)
    if (z[i].text == text) return z[i].argc ? z[i].args[0].i : 0;
  return kMissing;
}

// Three days one after the other: the morning's report shows the money the
// player holds at the day's start and held the evening before, the summary
// the day's start and its end.
TEST_F(RoundTest, TheReportAndTheSummaryShowTheMoneyOfTheMorningAndTheEvening) {
  struct Day {
    const char* what;
    int32_t nachts, tags;              // money in (or out) before the morning, during the day
    int32_t morgen, vorabend, abend;  // shown: the morning's, the evening before, the evening's
  };
  const Day days[] = {
      {"the start money, then a sale", 750, 200, 750, 0, 950},
      {"the night's costs, then a purchase", -50, -300, 900, 950, 600},
      {"a day without money", 0, 0, 600, 600, 600},
  };
  auto move = [&](int32_t n) {
    if (n > 0) rf_Money(spieler_, n);
    if (n < 0) rq_Run(cm_RequestMoveCreditsUnchecked(-1, spieler_->id, gm_AktStadt, -n));
  };
  for (const Day& d : days) {
    SCOPED_TRACE(d.what);
    move(d.nachts);
    main_SpielerRunde();
    Pass();
    main_Zeile z[MAIN_MAX_ZEILEN];
    int n = main_BerichtZeilen(spieler_->slot, &gm_CurrentTime, z, MAIN_MAX_ZEILEN);
    EXPECT_EQ(LineValue(z, n, 6883), d.morgen) << "the morning's money";
    EXPECT_EQ(LineValue(z, n, 6878), d.vorabend) << "the evening before";
    move(d.tags);
    main_RundenBilanz();
    Pass();
    n = main_BilanzZeilen(spieler_->slot, z, MAIN_MAX_ZEILEN);
    EXPECT_EQ(LineValue(z, n, 7148), d.morgen ? d.morgen : kMissing) << "the summary's morning";
    EXPECT_EQ(LineValue(z, n, 7149), d.abend ? d.abend : kMissing) << "the summary's evening";
    EXPECT_EQ(Get32(spieler_, MAIN_TAGESWERT_2), d.abend);
  }
}

// The report's sun line takes the season's day-phase row: sunrise at the end
// of the dawn as a whole hour, sunset at the start of the dusk on the
// evening's clock face.
TEST_F(RoundTest, TheReportsSunRisesAndSetsByTheSeason) {
  struct Case {
    int round;
    int auf, unter;
  };
  const Case cases[] = {{0, 8, 7}, {1, 7, 9}, {2, 9, 7}, {3, 10, 5}, {4, 8, 7}, {401, 7, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.round);
    GameTime t = gm_CurrentTime;
    t.round = c.round;
    sv_SetDayPhaseTimes(&t);
    main_Zeile z[MAIN_MAX_ZEILEN];
    ASSERT_GE(main_BerichtZeilen(spieler_->slot, &t, z, MAIN_MAX_ZEILEN), 2);
    ASSERT_EQ(z[1].text, 7221);
    ASSERT_EQ(z[1].argc, 3);
    EXPECT_EQ(z[1].time.round, c.round);
    EXPECT_EQ(z[1].args[1].i, c.auf);
    EXPECT_EQ(z[1].args[2].i, c.unter);
  }
}

// Each round is a year of the town's history and its season the round
// modulo 4: the reports of the rounds 1 to 5 run from spring 1400 to spring
// 1404, the night between two days moving the clock to the next morning. A
// network game's report after its first round is dated a round later.
TEST_F(RoundTest, EachRoundsReportIsASeasonAndAYearLater) {
  struct Case {
    int runde;
    int jahr, jahreszeit;
  };
  const Case cases[] = {{1, 1400, 0}, {2, 1401, 1}, {3, 1402, 2}, {4, 1403, 3}, {5, 1404, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runde);
    for (uint32_t mode : {uint32_t{GMODE_NEW | GMODE_ALONE}, uint32_t{GMODE_NETWORK}}) {
      main_GameMode = mode;
      GameTime t = main_BerichtDatum(c.runde);
      GameDate d{};
      gm_GetCalendarDate(&t, &d);
      const int later = mode == GMODE_NETWORK && c.runde > 1 ? 1 : 0;
      EXPECT_EQ(d.year, c.jahr + later) << mode;
      EXPECT_EQ(gm_GetDateSeason(&d), (c.jahreszeit + later) % 4) << mode;
    }
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    // The night: the clock runs on to six o'clock of the next day.
    GameTime morgen = gm_CurrentTime;
    gm_AddGameTime(&morgen, 24, 0, 0);
    morgen.hour = 6;
    morgen.minute = morgen.second = 0;
    rq_Run(cm_RequestGameTick(&morgen));
    ASSERT_EQ(gm_CurrentTime.round, c.runde);
  }
}

TEST_F(RoundTest, APlayerInDebtGetsTheBankruptcyQueued) {
  rf_Money(spieler_, 100);
  rq_Run(cm_RequestMoveCreditsUnchecked(-1, spieler_->id, gm_AktStadt, 5000));
  ASSERT_LT(gm_GetBargeld(spieler_), 0);
  main_RundenBilanz();
  Pass();
  const uint8_t* rec = cut_QueueSlot(0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec[CM_CUT_TYPE], 9);
  EXPECT_EQ(Get32(rec, CM_CUT_MASTER), +spieler_->id);
  EXPECT_EQ(rec[CM_CUT_COUNT], 1);
  EXPECT_EQ(Get32(rec, CM_CUT_PERSONS), +spieler_->id);
  EXPECT_EQ(Get32(rec, CM_CUT_PERSONS + 4), -1);
}

// ---- the player's day --------------------------------------------------------------------

TEST_F(RoundTest, ThePlayersDayStartsWithItsActivitiesAndPaysItsEvents) {
  he_ApEvent* e = he_RegisterApEvent(spieler_->slot, 4577, 1, 30);
  ASSERT_NE(e, nullptr);
  rf_Money(spieler_, 100);
  cm_SetMissionMode(0);
  main_SpielerRunde();
  Pass();
  EXPECT_EQ(gm_GetBargeld(spieler_), 70);
  for (int type : {102, 112, 104, 124, 76}) {
    const std::vector<Act> a = Activities(type);
    ASSERT_EQ(a.size(), 1u) << type;
    EXPECT_EQ(a[0].owner, +spieler_->id) << type;
  }
  const rev_Request* r = nullptr;
  ASSERT_EQ(rev_Requests(&r), 1);
  EXPECT_EQ(r[0].n, 3);
  EXPECT_EQ(r[0].person_id, +spieler_->id);
  const Dynastie* d = gm_GetDynastie(spieler_);
  EXPECT_EQ(main_GetDynFaktor(d, 1), 1.0f);
  EXPECT_EQ(main_GetDynFaktor(d, 2), 0.5f);
  // The next day keeps the activities it has.
  main_SpielerRunde();
  Pass();
  for (int type : {102, 112, 104, 124, 76}) EXPECT_EQ(Activities(type).size(), 1u) << type;
}

// ---- the master exam ------------------------------------------------------------------------

TEST_F(RoundTest, TheMasterExamNeedsTheYearsALevelBelowTheTopAndNoBlock) {
  struct Case {
    const char* what;
    int kind, beruf;
    bool workplace;
    int32_t jahre, sperre;
    bool laufend;
    int32_t jahre_nachher;
    bool pruefung;
  };
  const Case cases[] = {
      {"due", 4, 35, true, 100, 0, false, 101, true},
      {"blocked", 4, 35, true, 100, -1, false, 101, false},
      {"at the top already", 4, 34, true, 100, 0, false, 101, false},
      {"too young in the profession", 4, 35, true, 0, 0, false, 1, false},
      {"an exam runs", 4, 35, true, 100, 0, true, 101, false},
      {"a human player", 7, 35, false, 100, 0, false, 101, false},
      {"a dummy without a workplace", 0, 35, false, 100, 0, false, 100, true},
      {"a special figure", 11, 35, true, 100, 0, false, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    he_FreeAllHandlungen();
    Spieler* p = rf_Person(c.kind == 7 ? 4 : c.kind, c.beruf);
    ASSERT_NE(p, nullptr);
    p->playermode = static_cast<uint8_t>(c.kind);
    p->beruf = static_cast<uint8_t>(c.beruf);
    if (c.workplace) p->arbeitsplatz = gm_GebHandle(rf_Geb(kSchmiede, -1));
    p->fortschritt = c.jahre;
    Set32(p, MAIN_TAGESWERT_2, c.sperre);
    p->werte[1] = 10;
    if (c.laufend) rq_Run(init_RequestHandlung(36, p->id, p->id, 1, 0, 0x11, gm_CurrentTime));
    main_MeisterPruefung(p->slot);
    Pass();
    EXPECT_EQ(+p->fortschritt, c.jahre_nachher);
    int pruefungen = 0;
    for (const Act& a : Activities(36))
      if (a.owner == p->id && a.target == p->id && a.value == 1) ++pruefungen;
    EXPECT_EQ(pruefungen, c.pruefung || c.laufend ? 1 : 0);
    EXPECT_EQ(+p->werte[1], c.pruefung ? 6 : 10);
  }
}

// ---- the farms' plants --------------------------------------------------------------------

int g_selected = -2;
std::vector<int> g_selects;

TEST_F(RoundTest, FarmPlantsGrowOnceARoundInTheirScene) {
  GebaeudeINST* farm = rf_Geb(kPflanzhof, spieler_->id);
  ASSERT_NE(farm, nullptr);
  ASSERT_EQ(rq_Run(cm_RequestSetPlantMap(farm->id, 10, 10, kTanne, 0, -1)), 1);
  const PlantMap* map = gm_GetPlantMap(farm);
  const PlantMap* e = plt_FindPlantAt(const_cast<PlantMap*>(map), 10, 10);
  ASSERT_NE(e, nullptr);
  const int start = e->wachstum;
  // Without its interior scene the farm is left alone.
  main_ZwischenRunde();
  Pass();
  EXPECT_EQ(+e->wachstum, start);
  main_RoundHk.farm_universe = [](const GebaeudeINST*) { return 5; };
  main_RoundHk.current_universe = [] { return g_selected; };
  main_RoundHk.select_universe = [](int u) {
    g_selected = u;
    g_selects.push_back(u);
  };
  g_selected = 0;
  g_selects.clear();
  for (int round = 1; round <= 2; ++round) {
    main_ZwischenRunde();
    Pass();
    EXPECT_EQ(+e->wachstum, start + round);
  }
  EXPECT_EQ(g_selects, (std::vector<int>{5, 0, 5, 0})) << "the farm's scene, then the one before";
}

// ---- two machines of one network game ---------------------------------------------

namespace replay {

// Every executed command with its attached data, as the executors saw it.
struct Logged {
  cm_Command cmd;
  std::vector<uint8_t> data;
};
std::vector<Logged> g_log;
cm_Handler g_exec[2 * CM_COMMAND_TYPES];

// The record as its executor left it: with the id counter and the seed it
// stamped, as the host stamps them for the others.
int LogAndRun(cm_Command* c, cm_StatusEntry* s) {
  const uint8_t type = c->Type;
  // The id counter field of the records that make something (alone the
  // executor leaves it, taking its own counter).
  static const struct {
    uint8_t type;
    int offset;
  } kCounter[] = {{10, 16}, {11, 16}, {12, 16}, {15, 24}, {16, 24}, {17, 26}, {18, 26}, {21, 53}, {28, 16}, {34, 16}, {39, 16},
                  {44, 16}, {45, 16}, {58, 20}, {61, 31}, {73, 16}, {76, 20}, {94, 16}};
  for (const auto& f : kCounter)
    if (f.type == type) cm_Set32(c, f.offset, gm_IdCounter);
  std::vector<uint8_t> data(cm_RecvData, cm_RecvData + cm_RecvDataLength);
  const cm_Executor ex = g_exec[type].ex;
  const int r = ex ? ex(c, s) : 0;
  cm_Command done = *c;
  done.Type = type;
  g_log.push_back({done, std::move(data)});
  return r;
}

// Another machine's commands, in their order, as a networked machine runs
// them: the stamped counters and seeds are taken, not drawn.
void Replay(size_t from, size_t to) {
  const int socket = nt_Socket;
  nt_Socket = 1 << 20;
  for (size_t i = from; i < to; ++i) {
    cm_Command c = g_log[i].cmd;
    c.RequIndex = -1;
    if (!g_log[i].data.empty()) std::memcpy(cm_RecvData, g_log[i].data.data(), g_log[i].data.size());
    cm_RecvDataLength = static_cast<int>(g_log[i].data.size());
    if (const cm_Executor ex = g_exec[c.Type].ex) ex(&c, nullptr);
  }
  nt_Socket = socket;
}

}  // namespace replay

// The machine that runs the town's simulation and one that follows it, each
// from the same save: the first runs three world's rounds and sends every
// command it executes; the second runs its own part of the same rounds (the
// districts, plants, markets, statistics and balances every machine works
// out) and executes the first one's commands after each. Both end with the
// same savegame.
class RoundReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_mode_ = main_GameMode;
    ASSERT_TRUE(st_OpenModel(zt_GameData()));
    ASSERT_TRUE(vfs_init(".", 1));
    rf_InstallRound();
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    main_RoundHk.network_sync = [](uint32_t) {};
    main_RoundHk.farm_universe = [](const GebaeudeINST*) { return 1; };
    std::memcpy(replay::g_exec, cm_CommandTable, sizeof replay::g_exec);
  }
  void TearDown() override {
    std::memcpy(cm_CommandTable, replay::g_exec, sizeof replay::g_exec);
    main_GameMode = saved_mode_;
    cm_SetNetRoleFlags(0);
    main_RoundHk = main_RoundHooks{};
    he_FreeAllHandlungen();
    st_CloseModel();
    gm_Svc = gm_Services{};
    m_shutdown();
    err_Close();
  }
  static void Pass() {
    for (int i = 0; i < 8; ++i) cm_CommandPass();
  }
  // A master with a workshop and an unhappy worker, a citizen's cottage
  // whose possessor died, a worn building: what the upkeep works on.
  bool MoreTown() {
    Spieler* m = rf_Person(5);
    if (!m) return false;
    rf_Money(m, 50000);
    GebaeudeINST* schmiede = rf_Geb(kSchmiede, m->id);
    Spieler* w = rf_Person(0, 0, lpGebaeudePROT[kSchmiede].ausbildung[0]);
    Spieler* tot = rf_Person(4);
    GebaeudeINST* kate = tot ? rf_Geb(kKate, tot->id) : nullptr;
    if (!schmiede || !w || !kate) return false;
    w->arbeitsplatz = gm_GebHandle(schmiede);
    schmiede->lohn = 80;
    schmiede->zustand = 5;
    gm_Gunst[m->slot][w->slot] = -100;
    return rq_Run(cm_RequestKillSpieler(tot->id, 0)) == 1;
  }
  static void Seed(int round) {
    gm_srnd(1000 + round);
    pl_srand(1000 + round);
  }
  uint32_t saved_mode_ = 0;
};

TEST_F(RoundReplayTest, TwoMachinesEndWithTheSameSave) {
  gm_IdCounter = 1;  // id 0 is no saved person's
  ASSERT_TRUE(stp_BuildTown(7, 40));
  ASSERT_TRUE(MoreTown());
  Pass();
  ASSERT_TRUE(ls_SaveGame("start.sav", "Start", LS_FLAG_SAVE)) << ls_LastError();
  enum : int { kRounds = 3 };
  size_t chunk[kRounds + 1] = {};

  // The simulation machine.
  ASSERT_TRUE(ls_LoadGame("start.sav")) << ls_LastError();
  for (int t = 0; t < CM_COMMAND_TYPES; ++t) cm_CommandTable[t].ex = replay::LogAndRun;
  replay::g_log.clear();
  for (int r = 1; r <= kRounds; ++r) {
    Seed(r);
    main_ZwischenRunde();
    Pass();
    chunk[r] = replay::g_log.size();
  }
  std::memcpy(cm_CommandTable, replay::g_exec, sizeof replay::g_exec);
  ASSERT_GT(chunk[kRounds], 100u) << "the rounds did some work";
  ASSERT_TRUE(ls_SaveGame("simulation.sav", "Runde", LS_FLAG_SAVE)) << ls_LastError();

  // The machine that follows it.
  he_FreeAllHandlungen();
  ASSERT_TRUE(ls_LoadGame("start.sav")) << ls_LastError();
  main_GameMode = GMODE_NETWORK;
  cm_SetNetRoleFlags(0x10);
  for (int r = 1; r <= kRounds; ++r) {
    Seed(r);
    main_ZwischenRunde();
    Pass();
    replay::Replay(chunk[r - 1], chunk[r]);
  }
  main_GameMode = GMODE_NEW | GMODE_ALONE;
  ASSERT_TRUE(ls_SaveGame("follower.sav", "Runde", LS_FLAG_SAVE)) << ls_LastError();
  // Every section is the same but the command system's, which holds each
  // machine's own requests.
  const std::vector<uint8_t> a = st_Inflated("simulation.sav"), b = st_Inflated("follower.sav");
  ls_SectionMap ma, mb;
  ASSERT_TRUE(ls_MapSections(a.data(), a.size(), &ma)) << ls_LastError();
  ASSERT_TRUE(ls_MapSections(b.data(), b.size(), &mb)) << ls_LastError();
  enum : int { kCommands = 16 };  // in the order the sections are written
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    if (i == kCommands || ma.begin[i] < 0) continue;
    ASSERT_EQ(ma.end[i] - ma.begin[i], mb.end[i] - mb.begin[i]);
    const long n = ma.end[i] - ma.begin[i];
    long at = 0;
    while (at < n && a[ma.begin[i] + at] == b[mb.begin[i] + at]) ++at;
    EXPECT_EQ(at, n) << "differs at byte " << at;
  }
  // The world's rounds changed the town.
  EXPECT_NE(a, st_Inflated("start.sav"));
}

}  // namespace
