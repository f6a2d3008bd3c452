// The town's round economy: the laws' records, taxes, the dwelling fee,
// salaries, the wealth comparison, religion and the church collection.
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "ls_intern.h"
#include "sim_fixture.h"
#include "sim_intern.h"

namespace {

// One call of gs_CheckStraftat, with the five arguments in the order the service receives them, so
// the religion tests can compare each field on its own.
struct Straftat {
  int law;
  int32_t wert, culprit, victim, place;
};
// The list lives in a function static because the service slot takes a plain function, which
// cannot carry a reference to the fixture. It therefore outlives a test: SetUp empties it, and a
// test that checks several cases in a loop has to clear it before each one.
std::vector<Straftat>& Straftaten() {
  static std::vector<Straftat> s;
  return s;
}
void FakeCheckStraftat(int law, int32_t wert, int32_t culprit, int32_t victim, int32_t place) {
  Straftaten().push_back({law, wert, culprit, victim, place});
}

}  // namespace

// Fixture for the round economy. Shared state is global (laws, favour matrices, town, persons,
// service slots), so each test builds only what it needs on top of SetUp. The simulation mostly
// queues its effects: a test calls it, runs Passes, and only then reads cash, treasury or person
// values.
class SteuerTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The laws are copied after the base set-up and before any test calls Law, so the copy holds
    // the untouched values. The copy is raw: laws_ must keep as many entries as there are laws,
    // 26.
    std::memcpy(laws_, ls_GetLaws()->value, sizeof laws_);
    Straftaten().clear();
    gm_Svc.gs_CheckStraftat = FakeCheckStraftat;
    sim_InitStadt();
    std::memset(gm_Gunst, 0, sizeof gm_Gunst);
    std::memset(gm_Gunst2, 0, sizeof gm_Gunst2);
    gm_Staedte[0].waehrung = kGeld;
    gm_fixture::Obj(kGeld, 9);  // money
    // Round 8 is divisible by four, so the religion round is due without further set-up; the
    // tolerance test relies on this.
    gm_CurrentTime.round = 8;
    // Registers the prototypes that gm_AllocGebaeude is asked for below. The second argument is
    // the building's kind, which is not its prototype number: prototype 40 has kind 24.
    gm_fixture::Geb(kRathaus, 15, {});
    gm_fixture::Geb(kZunft1, 24, {});
    gm_fixture::Geb(kKirche, 0, {});
    gm_fixture::Geb(kMuehle, 3, {});
  }
  void TearDown() override {
    // Laws changed by a test would otherwise reach the next one. The test of the initial values
    // depends on this, since it compares the copy taken in its own SetUp with the table.
    std::memcpy(ls_GetLaws()->value, laws_, sizeof laws_);
    SimTest::TearDown();
  }

  // Writes the value straight into the savegame, without the clamping and the queued command of
  // sim_SetGesetz, so it is in force at once.
  static void Law(int law, int32_t v) { ls_GetLaws()->value[law] = v; }
  // The town hall with its treasury; the treasury's id.
  int32_t Rathaus() {
    GebaeudeINST* g = gm_AllocGebaeude(kRathaus, GM_FREE_SLOT);
    EXPECT_NE(g, nullptr);
    ObjekteINST* k = gm_AllocObjekt(g->id, kKasse, 1);
    EXPECT_NE(k, nullptr);
    kasse_ = k->id;
    return kasse_;
  }
  // Reads the money through the town's own lookup instead of kasse_, and gives 0 without a
  // treasury. Tests that run several cases in one town compare the difference before and after,
  // because the treasury keeps what earlier cases paid in.
  int Kasse() const {
    const ObjekteINST* k = gm_GetStadtGebaeudeKasse(1);
    return k ? gm_GetStadtGeld(gm_Obj(k->first_child), 0) : 0;
  }
  // Sets the amount, it does not add to it; a negative n makes a debt. A person without cash first
  // gets one money object, since the loop can only change stacks that exist. Every stack receives
  // n, so n is the total only while the person holds a single one.
  static void Cash(Spieler* p, int32_t n) {
    if (gm_GetBargeld(p) == 0) gm_AddObjekt(p->id, kGeld, 1);
    for (ObjekteINST* o = gm_Obj(p->inventar); o; o = gm_Obj(o->next))
      if (o->prot == kGeld) o->menge = n;
  }
  // A grown citizen with cash and a fresh id.
  Spieler* Buerger(int slot, int kind, int32_t cash) {
    Spieler* p = Person(slot, kind, gm_IdCounter, 0, 30);
    if (cash) Cash(p, cash);
    return p;
  }

  static constexpr int kGeld = 399;
  static constexpr int kKasse = 277;
  static constexpr int kRathaus = 36;
  static constexpr int kZunft1 = 40;  // the Zunft house of profession class 1 (kind 24)
  static constexpr int kKirche = 41;
  static constexpr int kMuehle = 42;  // a workplace
  int32_t kasse_ = -1;
  int32_t laws_[26];  // the values before the test
};

// ---- the laws ------------------------------------------------------------------

TEST_F(SteuerTest, LawRecordsCarryTheFixedFieldsAndTheSavedValue) {
  EXPECT_EQ(gm_Svc.gs_GetGesetz, &sim_GetGesetz);
  // The first field packs the law's id in the low byte and a second number above it: law 2 has 2 |
  // 3 << 8 = 770. Fields 1 and 2 are the bounds, 10 and 25 for law 13, and field 6 is the current
  // value.
  struct Case {
    int law;
    int32_t rec[9];
  } cases[] = {
      {0, {0 | 1 << 8, 0, 4, 0, 0, 1, 2, 24 | 1 << 8, 0}},
      {2, {2 | 3 << 8, 0, 2, 2, 6, 7, 0, 26 | 1 << 8, 0}},
      {9, {9, 6, 18, 0, 0, 0, 10, 15 | 2 << 8, 0}},
      {13, {13, 10, 25, 3, 10, 5, 16, 16 | 1 << 8, 0}},
      {14, {14 | 1 << 8, 0, 4, 0, 0, 0, 2, 25 | 1 << 8, 0}},
      {25, {25 | 2 << 8, 0, 1, 5, 12, 1, 1, 20 | 2 << 8, 0}},
  };
  for (const Case& c : cases) {
    // Field 6 follows the savegame, so the law is first put on its initial value, which the
    // expected records contain.
    Law(c.law, sim_Gesetze[c.law].anfang);
    int32_t rec[9] = {};
    ASSERT_EQ(gm_Svc.gs_GetGesetz(c.law, rec), 1) << c.law;
    EXPECT_EQ(std::memcmp(rec, c.rec, sizeof rec), 0) << c.law;
  }
  // The current value is the savegame's.
  Law(8, 17);
  int32_t rec[9] = {};
  sim_GetGesetz(8, rec);
  EXPECT_EQ(rec[6], 17);
  // Ids outside 0..25 leave the record alone.
  for (int law : {26, -1, 1000}) {
    // The sevens show whether a refused call wrote anything; a record filled with zeros would hide
    // one that was merely cleared.
    int32_t r[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(sim_GetGesetz(law, r), 0);
    for (int32_t v : r) EXPECT_EQ(v, 7);
  }
}

TEST_F(SteuerTest, ANewProgramRunStartsFromTheLawsInitialValues) {
  // The savegame's laws of a program run that has loaded nothing yet, and
  // the model's reset keeps them.
  ls_ResetFull();
  for (int i = 0; i < SIM_GESETZE; ++i) {
    const sim_Gesetz& g = sim_Gesetze[i];
    EXPECT_EQ(laws_[i], g.anfang) << i;
    EXPECT_GE(g.anfang, g.min) << i;
    EXPECT_LE(g.anfang, g.max) << i;
    // The table is indexed by law id. Code that reads sim_Gesetze[law] depends on each row
    // standing at the place its low byte names.
    EXPECT_EQ(g.id_kategorie & 0xFF, i);
  }
}

// Follows a change along its whole way: sim_SetGesetz clamps the value and queues a request,
// returning its place in the ring or -1, and the executor stores it once the request is processed.
// Law 13 ends at 25, so 30 is sent and stored as 25; law 8 starts at 8, so 2 becomes 8; 3 lies
// inside law 0's range and passes unchanged.
TEST_F(SteuerTest, ALawChangeIsClampedToItsRangeAndStoredByTheExecutor) {
  EXPECT_EQ(gm_Svc.gs_ApplyGesetz, &sim_ApplyGesetz);
  Spieler* rat = Person(5, 4, 900, 0, 40);
  struct Case {
    const Spieler* who;
    int law;
    int32_t value, stored;
  } cases[] = {
      {nullptr, 13, 30, 25}, {nullptr, 8, 2, 8}, {rat, 0, 3, 3}, {nullptr, 14, -5, 0}, {nullptr, 3, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.law);
    Law(c.law, sim_Gesetze[c.law].anfang);
    // Without a difference between start and target, the check on the stored value would also pass
    // if nothing had been written.
    ASSERT_NE(sim_Gesetze[c.law].anfang, c.stored);
    const int r = sim_SetGesetz(c.who, c.law, c.value);
    ASSERT_GE(r, 0);
    const cm_Command& sent = cm_RequestRing[r];
    EXPECT_EQ(sent.Type, cmdt_SET_GESETZ);
    EXPECT_EQ(cm_Get32(&sent, 20), c.stored) << "the value goes clamped";
    EXPECT_EQ(cm_Get8(&sent, 24), 0);
    cm_WaitForRequest(r);
    EXPECT_EQ(cm_GetRequestStatus(r), 1);
    EXPECT_EQ(ls_GetLaws()->value[c.law], c.stored);
  }
  // Refused: laws outside the table and a free person record.
  Spieler frei = *rat;
  // Only the copy is marked free. A null person is accepted, as the cases above show, but a record
  // with a free slot is refused.
  frei.slot = GM_FREE_SLOT;
  EXPECT_EQ(sim_SetGesetz(nullptr, 26, 1), -1);
  EXPECT_EQ(sim_SetGesetz(nullptr, -1, 1), -1);
  EXPECT_EQ(sim_SetGesetz(&frei, 3, 1), -1);
  // The executor's work leaves the value alone for a bad law or level.
  Law(3, 0);
  // The executor does not clamp, it refuses. Law 3 allows 0 and 1: the first payload stores 1, and
  // the level 2 after it returns 0 instead of being cut to 1. The law stands at byte 0 of the data
  // and the level at byte 4.
  struct Payload {
    int32_t law, level;
    int ok;
  } payloads[] = {{3, 1, 1}, {3, 2, 0}, {3, -1, 0}, {26, 0, 0}, {-1, 0, 0}};
  for (const Payload& p : payloads) {
    uint8_t data[9] = {};
    std::memcpy(data, &p.law, 4);
    std::memcpy(data + 4, &p.level, 4);
    EXPECT_EQ(sim_ApplyGesetz(data), p.ok) << p.law << " " << p.level;
  }
  EXPECT_EQ(ls_GetLaws()->value[3], 1);
  EXPECT_EQ(sim_ApplyGesetz(nullptr), 0);
}

// ---- taxes ----------------------------------------------------------------------

TEST_F(SteuerTest, IncomeTaxGoesToTheTreasuryAndTheLevyLeavesTheGame) {
  Rathaus();
  Law(8, 12);
  Law(10, 8);
  struct Case {
    // Law 8 takes 12 % of 2000 = 240 for the treasury, law 10 another 8 % = 160 that nobody
    // receives, so 5000 falls to 4600. An income of 1 still gives both entries, although 12 % and
    // 8 % of it are cut to 0.
    int32_t einkommen;
    int kasse;    // the treasury's gain
    int bargeld;  // the person's cash after
    int posten;   // bill entries
  } cases[] = {
      {2000, 240, 5000 - 240 - 160, 2},
      {-500, 0, 5000, 0},  // a loss gives no entry
      {0, 0, 5000, 0},
      {1, 0, 5000, 2},     // entries of 0
  };
  for (const Case& c : cases) {
    Spieler* p = Buerger(3, 1, 5000);
    p->werte[2] = c.einkommen;
    const int vorher = Kasse();
    sim_Bilanz b{};
    EXPECT_EQ(sim_CalcSpielerBilanz(3, &b, SIM_BILANZ_PAY), 1);
    Passes();
    // The list of entries ends at the first art of 0, or at the full array when no entry is left
    // empty.
    int n = 0;
    while (n < SIM_BILANZ_POSTEN && b.art[n]) ++n;
    EXPECT_EQ(n, c.posten) << c.einkommen;
    if (c.einkommen == 2000) {
      EXPECT_EQ(b.art[0], 1);
      EXPECT_EQ(b.betrag[0], 240);
      EXPECT_EQ(b.satz[0], 12);
      EXPECT_EQ(b.art[1], 5);
      EXPECT_EQ(b.betrag[1], 160);
    }
    EXPECT_EQ(Kasse() - vorher, c.kasse) << c.einkommen;
    EXPECT_EQ(gm_GetBargeld(p), c.bargeld) << c.einkommen;
  }
}

TEST_F(SteuerTest, NoBillForChildrenTheDeadAndFreeSlots) {
  Spieler* kind = Person(1, 1, gm_IdCounter, 0, 8);
  kind->werte[2] = 1000;
  Spieler* tot = Person(2, 1, gm_IdCounter, 0, 40);
  tot->werte[2] = 1000;
  tot->vitalitaet = 0;
  sim_Bilanz b;
  // The pattern makes sure that the 0 in art[0] comes from the call: a refused person must still
  // leave an empty bill, so that callers can read it without looking at the result.
  std::memset(&b, 0xAB, sizeof b);
  for (int slot : {1, 2, 3, -1, GM_MAX_SPIELER}) {
    EXPECT_EQ(sim_CalcSpielerBilanz(slot, &b, SIM_BILANZ_PAY), 0) << slot;
    EXPECT_EQ(b.art[0], 0) << slot;
  }
}

TEST_F(SteuerTest, TheFourthKindNeedsTheCashAndResetsItsBaseOnlyWithTotals) {
  Rathaus();
  Law(12, 16);
  struct Case {
    // Law 12 takes 16 % of the base 500 = 80. The bill shows the 80 in each case, but money moves
    // only if the cash covers it, and exactly 80 is enough. The base goes to 0 only when the
    // amount is paid and the totals flag is set; with 79 in cash it stays at 500.
    int32_t bargeld;
    int flags;
    int kasse;
    int32_t basis_nach;
  } cases[] = {
      {1000, SIM_BILANZ_PAY, 80, 500},
      {1000, SIM_BILANZ_PAY | SIM_BILANZ_TOTALS, 80, 0},
      {79, SIM_BILANZ_PAY | SIM_BILANZ_TOTALS, 0, 500},  // 80 not covered
      {80, SIM_BILANZ_PAY, 80, 500},
  };
  for (const Case& c : cases) {
    Spieler* p = Buerger(3, 1, c.bargeld);
    p->werte[6] = 500;
    const int vorher = Kasse();
    sim_Bilanz b{};
    sim_CalcSpielerBilanz(3, &b, c.flags);
    Passes();
    EXPECT_EQ(b.art[0], 3);
    EXPECT_EQ(b.betrag[0], 80);
    EXPECT_EQ(Kasse() - vorher, c.kasse) << c.bargeld << " " << c.flags;
    EXPECT_EQ(p->werte[6], c.basis_nach) << c.bargeld << " " << c.flags;
  }
}

TEST_F(SteuerTest, AStandingZunftHouseSwitchesIncomeTaxToTheZunftTax) {
  Law(8, 10);
  Law(9, 15);
  const int beruf = gm_GetBerufFromKlasseStufe(1, 1);
  ASSERT_EQ(gm_GetBerufsKlasse(beruf), 1);
  struct Case {
    // Income is taxed either by law 8 (art 1, 10 %) or by law 9 (art 2, 15 %). The second applies
    // only while a house of the person's own profession class stands. The flags passed below are
    // 0, so the bill is worked out and nothing is paid.
    bool haus;
    uint16_t flags;
    int beruf;
    int art, satz;
  } cases[] = {
      {false, 0, beruf, 1, 10},
      {true, 0, beruf, 2, 15},
      {true, 1, beruf, 1, 10},                                   // fallen (flag bit 0)
      {true, 0, gm_GetBerufFromKlasseStufe(4, 1), 1, 10},        // another class
  };
  for (const Case& c : cases) {
    GebaeudeINST* g = c.haus ? gm_AllocGebaeude(kZunft1, GM_FREE_SLOT) : nullptr;
    if (g) g->flags = c.flags;
    Spieler* p = Buerger(3, 1, 0);
    p->beruf = static_cast<uint8_t>(c.beruf);
    p->werte[2] = 1000;
    sim_Bilanz b{};
    sim_CalcSpielerBilanz(3, &b, 0);
    EXPECT_EQ(b.art[0], c.art) << c.haus << c.flags << " " << c.beruf;
    EXPECT_EQ(b.satz[0], c.satz);
    // The house has to go before the next case, or the search for a standing Zunft house would
    // still find it.
    if (g) gm_FreeGebaeude(g);
  }
}

// One full round for two payers. Each history moves down by one place, so slot 0 takes the old
// slot 1 and slot 15 the old slot 16, and the round's new total goes into slot 16. Afterwards the
// values that are counted per round start again from 0.
TEST_F(SteuerTest, TheTaxRoundMovesTheHistoriesAndStartsTheRoundsValuesAgain) {
  Rathaus();
  Law(8, 10);
  Law(10, 6);
  Law(11, 5);
  sim_StadtSim* st = sim_GetStadtSim();
  for (int k = 0; k < SIM_STEUER_KINDS; ++k)
    for (int i = 0; i < SIM_STEUER_HISTORY; ++i) st->steuer_history[k][i] = 100 * k + i;
  Spieler* a = Buerger(3, 1, 9000);
  a->werte[2] = 2000;
  a->werte[3] = 300;
  a->werte[4] = 100;
  Spieler* b = Buerger(4, 1, 9000);
  b->werte[2] = 1000;
  GebaeudeINST* werk = gm_AllocGebaeude(12, GM_FREE_SLOT);
  werk->v77[0] = 77;
  gm_SetKBInt(werk->kind_block, 2, 55);
  GebaeudeINST* muehle = gm_AllocGebaeude(kMuehle, GM_FREE_SLOT);
  gm_SetKBInt(muehle->kind_block, 2, 55);

  sim_UpdateBilanzen(SIM_BILANZ_PAY | SIM_BILANZ_TOTALS);
  Passes();
  // The incomes add up to 3000: 10 % gives 300 and the 6 % levy gives 180. The trade base is 300 +
  // 100 = 400, and 5 % of it is 20. The treasury receives 300 + 20 = 320, since the levy goes to
  // nobody.
  const int32_t neu[SIM_STEUER_KINDS] = {300, 0, 0, 20, 180};  // 10 %, -, -, 5 % of 400, 6 %
  for (int k = 0; k < SIM_STEUER_KINDS; ++k) {
    EXPECT_EQ(st->steuer_history[k][0], 100 * k + 1) << k;
    EXPECT_EQ(st->steuer_history[k][15], 100 * k + 16) << k;
    EXPECT_EQ(st->steuer_history[k][16], neu[k]) << k;
  }
  EXPECT_EQ(Kasse(), 320);
  EXPECT_EQ(a->werte[2], 0);
  EXPECT_EQ(a->werte[3], 0);
  EXPECT_EQ(a->werte[4], 100);  // the trade base's second int stays
  EXPECT_EQ(int32_t{werk->v77[0]}, 0);
  EXPECT_EQ(gm_KBInt(werk->kind_block, 2), 0);
  EXPECT_EQ(gm_KBInt(muehle->kind_block, 2), 55);  // only prototypes 11 to 13
}

// With the totals flag alone the history still receives 10 % of 2000 = 200, but no cash moves and
// both bases keep their values. A machine in this role must not reset them by itself.
TEST_F(SteuerTest, AMachineThatDoesNotSimulateOnlyCounts) {
  Rathaus();
  Law(8, 10);
  Spieler* a = Buerger(3, 1, 9000);
  a->werte[2] = 2000;
  a->werte[6] = 100;
  sim_UpdateBilanzen(SIM_BILANZ_TOTALS);
  Passes();
  EXPECT_EQ(sim_GetStadtSim()->steuer_history[0][16], 200);
  EXPECT_EQ(Kasse(), 0);
  EXPECT_EQ(gm_GetBargeld(a), 9000);
  EXPECT_EQ(a->werte[2], 2000);
  EXPECT_EQ(a->werte[6], 100);
}

TEST_F(SteuerTest, ManyRequestsAreDrainedOnTheWay) {
  Rathaus();
  Law(8, 10);
  constexpr int kPersonen = 300;
  // Everyone owes 10 % of 100 = 10, which makes 3000 for 300 persons.
  for (int s = 0; s < kPersonen; ++s) Buerger(s, 1, 1000)->werte[2] = 100;
  sim_UpdateBilanzen(SIM_BILANZ_PAY | SIM_BILANZ_TOTALS);
  // Passes ran while the round went on: the first persons are done before
  // the caller runs one.
  EXPECT_EQ(gm_Spieler[0].werte[2], 0);
  EXPECT_GT(Kasse(), 0);
  Passes();
  EXPECT_EQ(Kasse(), kPersonen * 10);
  for (int s = 0; s < kPersonen; ++s) EXPECT_EQ(gm_Spieler[s].werte[2], 0) << s;
}

// ---- dwelling fee and poverty ----------------------------------------------------

TEST_F(SteuerTest, DwellingFeeByLawFive) {
  Rathaus();
  GebaeudeINST* haus = gm_AllocGebaeude(kHaus, GM_FREE_SLOT);
  // The fee is 14 less the value of law 5: 12 at 2, 10 at 4 and nothing at 14.
  struct Case {
    int32_t law5;
    int fee;
  } cases[] = {{2, 12}, {0, 14}, {4, 10}, {14, 0}};
  for (const Case& c : cases) {
    Law(5, c.law5);
    Spieler* p = Buerger(3, 0, 100);
    p->wohnsitz = gm_GebHandle(haus);
    const int vorher = Kasse();
    sim_CollectSteuern();
    Passes();
    EXPECT_EQ(Kasse() - vorher, c.fee) << c.law5;
    EXPECT_EQ(gm_GetBargeld(p), 100 - c.fee) << c.law5;
  }
  // Kinds other than 0 and the homeless pay nothing.
  Law(5, 2);
  // Each of these two fails on one condition only: the first has a home but is of kind 1, the
  // second is of kind 0 but has no home.
  Spieler* meister = Buerger(3, 1, 100);
  meister->wohnsitz = gm_GebHandle(haus);
  Buerger(4, 0, 100);
  const int vorher = Kasse();
  sim_CollectSteuern();
  Passes();
  EXPECT_EQ(Kasse(), vorher);
}

// A debt above twice the fee kills a person who has neither work nor partner: 24 is survived, 25
// is not. A partner prevents this without further cost. A workplace prevents it too, but the
// workplace's owner then thinks 10 less of the debtor.
TEST_F(SteuerTest, PovertyCostsFavourOrLife) {
  Rathaus();
  Law(5, 2);  // fee 12: death beyond a debt of 24
  GebaeudeINST* haus = gm_AllocGebaeude(kHaus, GM_FREE_SLOT);
  struct Case {
    int32_t bargeld;
    bool arbeit, partner;
    bool stirbt;
    int gunst;
  } cases[] = {
      {-100, false, false, true, 0},  {-24, false, false, false, 0}, {-25, false, false, true, 0},
      {-100, false, true, false, 0},  {-100, true, false, false, -10}, {0, false, false, false, 0},
  };
  for (const Case& c : cases) {
    Spieler* chef = Buerger(1, 1, 0);
    // The second argument is the owner's slot, here that of chef, whose favour towards the debtor
    // is checked.
    GebaeudeINST* werk = gm_AllocGebaeude(kMuehle, 1);
    Spieler* p = Buerger(3, 0, 0);
    if (c.bargeld) Cash(p, c.bargeld);
    p->wohnsitz = gm_GebHandle(haus);
    if (c.arbeit) p->arbeitsplatz = gm_GebHandle(werk);
    Spieler* partner = c.partner ? Buerger(4, 0, 0) : nullptr;
    if (partner) Couple(p, partner);
    // The matrix is not rebuilt between cases, so the 10 points lost in one would still show in
    // the next.
    gm_Gunst[1][3] = 0;
    sim_CollectSteuern();
    Passes();
    EXPECT_EQ(p->vitalitaet == 0, c.stirbt) << c.bargeld << c.arbeit << c.partner;
    EXPECT_EQ(gm_Gunst[chef->slot][p->slot], c.gunst) << c.bargeld << c.arbeit << c.partner;
    gm_FreeGebaeude(werk);
    // Slot 4 is not filled again in every case; a partner left there would live on into the
    // following ones.
    if (partner) partner->slot = GM_FREE_SLOT;
  }
}

// ---- salaries -------------------------------------------------------------------

TEST_F(SteuerTest, SalariesFollowTheSalaryLaw) {
  // Office kind 10 (20 units) and special office 28 (30 units); 1.05 in
  // single precision lies just below 1.05.
  struct Case {
    // At law value 2 a unit is worth 3200: 20 units give 64000 and 30 give 96000. Values 0 and 1
    // add 10 % and 5 %, values 3 and 4 take off 5 % and 10 %. In single precision 64000 x 1.05
    // rounds up to 67200, while 96000 x 1.05 stays just under 100800 and is cut to 100799. A
    // change to double or to integer percentages would shift such results.
    int32_t law14;
    int32_t amt, sonder;
  } cases[] = {{0, 70400, 105600}, {1, 67200, 100799}, {2, 64000, 96000}, {3, 60800, 91200}, {4, 57600, 86400}};
  Spieler* p = Buerger(3, 1, 0);
  p->amtsart = 10;
  p->sonderamt = 28;
  for (const Case& c : cases) {
    Law(14, c.law14);
    sim_Gehalt g{};
    ASSERT_EQ(sim_PayAmtsgehalt(3, 0, &g), 1);
    EXPECT_EQ(g.amt[0], 10);
    EXPECT_EQ(g.amt[1], 28);
    EXPECT_EQ(g.gehalt[0], c.amt) << c.law14;
    EXPECT_EQ(g.gehalt[1], c.sonder) << c.law14;
  }
  Passes();
  EXPECT_EQ(gm_GetBargeld(p), 0);  // without pay
}

TEST_F(SteuerTest, SalariesArePaidOnlyWithATreasury) {
  Law(14, 2);
  Spieler* p = Buerger(3, 1, 0);
  p->amtsart = 1;  // 5 units
  // No town hall stands yet, so the round pays nothing. The same call after Rathaus() pays 5 x
  // 3200 = 16000.
  sim_PayAllAmtsgehaelter();
  Passes();
  EXPECT_EQ(gm_GetBargeld(p), 0);
  Rathaus();
  sim_PayAllAmtsgehaelter();
  Passes();
  EXPECT_EQ(gm_GetBargeld(p), 16000);
  EXPECT_EQ(Kasse(), 0);  // salaries are made, not taken from the treasury
  // No salary for persons without office, of kind 10 and up, or dead.
  for (int kind : {1, 10, 15}) {
    Spieler* q = Buerger(4, kind, 0);
    // Kind 1 is refused because it has no office; the other two do hold office 1, so there the
    // kind alone decides.
    q->amtsart = static_cast<uint8_t>(kind == 1 ? 0 : 1);
    sim_Gehalt g{};
    EXPECT_EQ(sim_PayAmtsgehalt(4, 1, &g), 0) << kind;
    EXPECT_EQ(g.gehalt[0], 0);
  }
}

TEST_F(SteuerTest, ComputerMastersInOfficeGetABonusAndActionPoints) {
  // The fixed salary is 25 x 3200 = 80000. On top comes a drawn bonus of 5 to 11 times 6400, so
  // the cash ends between 112000 and 150400. The action points grow by the office's level: 2 + 5 =
  // 7.
  Rathaus();
  Law(14, 2);
  Spieler* p = Buerger(3, 3, 0);
  p->amtsart = 13;  // level 5, 25 units
  p->werte[1] = 2;
  sim_PayAmtsgehalt(3, 1, nullptr);
  Passes();
  EXPECT_EQ(p->werte[1], 7);
  const int bonus = gm_GetBargeld(p) - 80000;
  EXPECT_EQ(bonus % 6400, 0);
  EXPECT_GE(bonus, 5 * 6400);
  EXPECT_LE(bonus, 11 * 6400);
}

// ---- wealth ---------------------------------------------------------------------

TEST_F(SteuerTest, TheRichestPersonIsWorkedOutOncePerRoundUnlessItDies) {
  Spieler* a = Buerger(3, 1, 5000);
  Spieler* b = Buerger(4, 1, 4000);
  Buerger(5, 10, 90000);  // kind 10 does not count
  int slot = -1;
  int32_t w = 0;
  EXPECT_EQ(sim_GetReichsterSpieler(&slot, &w), 1);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(w, 5000);
  Cash(b, 8000);
  sim_GetReichsterSpieler(&slot, &w);
  EXPECT_EQ(slot, 3);  // the same round: the cache
  EXPECT_EQ(w, 5000);
  // The cached person has to be alive still, so this death forces a new search in the same round,
  // and only now do the 8000 count.
  a->vitalitaet = 0;
  sim_GetReichsterSpieler(&slot, &w);
  EXPECT_EQ(slot, 4);
  EXPECT_EQ(w, 8000);
  // Its slot given to another, poorer person in the same round.
  b->id = gm_IdCounter++;
  // The slot is alive again under another id, which also ends the cache. With 10 against 100 the
  // first person becomes the richest again, and that 100 then stays until the round changes.
  Cash(b, 10);
  Cash(a, 100);
  a->vitalitaet = 100;
  sim_GetReichsterSpieler(&slot, &w);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(w, 100);
  Cash(a, 9000);
  sim_GetReichsterSpieler(&slot, &w);
  EXPECT_EQ(w, 100);
  gm_CurrentTime.round = 9;
  sim_GetReichsterSpieler(&slot, &w);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(w, 9000);
  // Nobody: 3200 and no slot.
  gm_ResetSpieler();
  sim_ResetPersonen();
  EXPECT_EQ(sim_GetReichsterSpieler(&slot, &w), 0);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(w, 3200);
}

TEST_F(SteuerTest, WealthSatisfactionComparesWithTheHistoryAndTheRichest) {
  struct Case {
    int32_t history[4];
    // The expected value is half the sum of two parts: average over wealth, and 1 less the share
    // of the richest's wealth. In the second case the history averages 675, 675 / 900 = 0.75, and
    // the person is the richest, so the second part is 0 and the result 0.375. Entries of 0 do not
    // count towards the average.
    int32_t w, r;  // wealth and the richest's
    int32_t history_after[4];
    float zufrieden;
  } cases[] = {
      {{0, 0, 0, 0}, 900, 1800, {0, 0, 0, 900}, (1.0f + 0.5f) * 0.5f},      // average 900: ratio 1
      {{100, 600, 600, 600}, 900, 900, {600, 600, 600, 900}, 0.75f * 0.5f},  // (1800 + 900) / 4
      {{0, 0, 300, 0}, 600, 600, {0, 300, 0, 600}, 0.75f * 0.5f},           // (300 + 600) / 2 = 450
      {{0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}, 1.0f},                           // richest 0: share 0
  };
  for (const Case& c : cases) {
    gm_ResetSpieler();
    sim_ResetPersonen();
    Spieler* p = Buerger(3, 1, c.w);
    std::memcpy(p->vermoegen, c.history, sizeof p->vermoegen);
    p->zufriedenheit = 1.0f;
    p->wuensche[3][0] = 40.0f;
    // A second person is needed only if somebody is to be richer; otherwise the tested person is
    // the richest.
    if (c.r > c.w) Buerger(4, 1, c.r);
    sim_UpdatePersonenRunde();
    Passes();
    EXPECT_EQ(std::memcmp(p->vermoegen, c.history_after, sizeof p->vermoegen), 0) << c.w;
    EXPECT_FLOAT_EQ(p->zufriedenheit, c.zufrieden) << c.w;
    EXPECT_FLOAT_EQ(p->wuensche[3][0], 38.0f);
  }
}

// ---- religion -------------------------------------------------------------------

TEST_F(SteuerTest, TheReligionLawEveryFourthRound) {
  GebaeudeINST* haus = gm_AllocGebaeude(kHaus, GM_FREE_SLOT);
  struct Case {
    // A check needs a round divisible by four (0 included), an age of at least 12 and a confession
    // other than the one law 2 names. Kinds 0, 6 and 8 are passed over. Each check costs 0.1 of
    // faith, but 0.05 stays as it is, although the report is still made.
    int32_t runde, law2;
    int kind, alter, konfession;
    float glaube;
    bool geprueft;
    float glaube_nach;
  } cases[] = {
      {8, 0, 1, 30, 1, 0.5f, true, 0.4f},   {8, 0, 1, 30, 0, 0.5f, false, 0.5f},
      {8, 1, 1, 30, 0, 0.5f, true, 0.4f},   {8, 1, 1, 30, 0, 0.05f, true, 0.05f},
      {9, 0, 1, 30, 1, 0.5f, false, 0.5f},  {0, 0, 1, 30, 1, 0.5f, true, 0.4f},
      {8, 0, 6, 30, 1, 0.5f, false, 0.5f},  {8, 0, 8, 30, 1, 0.5f, false, 0.5f},
      {8, 0, 0, 30, 1, 0.5f, false, 0.5f},  {8, 0, 1, 11, 1, 0.5f, false, 0.5f},
      {8, 0, 9, 12, 1, 0.5f, true, 0.4f},
  };
  for (const Case& c : cases) {
    Straftaten().clear();
    gm_CurrentTime.round = c.runde;
    Law(2, c.law2);
    Spieler* p = Person(3, c.kind, gm_IdCounter, 0, c.alter);
    p->konfession = static_cast<uint8_t>(c.konfession);
    p->glaube = c.glaube;
    p->wohnsitz = gm_GebHandle(haus);
    sim_UpdateReligion();
    Passes();
    ASSERT_EQ(Straftaten().size(), c.geprueft ? 1u : 0u) << c.runde << c.law2 << c.kind << c.alter;
    if (c.geprueft) {
      EXPECT_EQ(Straftaten()[0].law, 2);
      EXPECT_EQ(Straftaten()[0].wert, c.konfession);
      EXPECT_EQ(Straftaten()[0].culprit, p->id);
      EXPECT_EQ(Straftaten()[0].victim, -1);
      EXPECT_EQ(Straftaten()[0].place, int32_t{haus->id});
    }
    EXPECT_FLOAT_EQ(p->glaube, c.glaube_nach);
  }
}

TEST_F(SteuerTest, ToleranceLetsTheDoubtfulChangeConfession) {
  // Value 2 names no confession, so nobody is reported. Instead a person whose faith lies below a
  // random draw changes over and gains 0.25 to 0.75 of faith.
  Law(2, 2);
  Spieler* zweifler = Person(3, 1, gm_IdCounter, 0, 30);
  zweifler->glaube = -1.0f;  // below any draw
  Spieler* glaeubig = Person(4, 1, gm_IdCounter, 1, 30);
  glaeubig->glaube = 0.9f;   // above any draw
  sim_UpdateReligion();
  Passes();
  EXPECT_EQ(zweifler->konfession, 1);
  EXPECT_GE(zweifler->glaube, -1.0f + 0.25f);
  EXPECT_LE(zweifler->glaube, -1.0f + 0.75f);
  EXPECT_EQ(glaeubig->konfession, 0);
  EXPECT_FLOAT_EQ(glaeubig->glaube, 0.9f);
  EXPECT_TRUE(Straftaten().empty());
}

// ---- the church collection ------------------------------------------------------

TEST_F(SteuerTest, DonorsGiveByTheirWealthAgainstTheRichest) {
  Law(2, 0);
  Spieler* priester = Buerger(1, 1, 0);
  GebaeudeINST* kirche = gm_AllocGebaeude(kKirche, 1);
  Spieler* reich = Buerger(3, 1, 10000);  // the richest
  Spieler* arm = Buerger(4, 1, 0);
  for (Spieler* p : {reich, arm}) {
    p->froemmigkeit = 2;  // chance 0.5
    p->glaube = 0.5f;
  }
  // Piety 7 would make these two likely donors. The count of 2 shows that neither the human player
  // nor the priest gives, and neither may use up a draw before the two donors, or the seed found
  // below would no longer fit.
  Buerger(5, 6, 0)->froemmigkeit = 7;  // a human player does not take part
  priester->froemmigkeit = 7;
  // A seed whose first two draws give (2 x draw <= 0.5).
  unsigned seed = 1;
  for (;; ++seed) {
    gm_srnd(seed);
    const float a = gm_rndfloat(), b = gm_rndfloat();
    if (a <= 0.25f && b <= 0.25f) break;
  }
  // The search has used up draws, so the found seed is set again to make the service see the same
  // two numbers.
  gm_srnd(seed);
  sim_Kollekte k{};
  ASSERT_EQ(sim_Gottesdienst(kirche, &k), 1);
  Passes();
  EXPECT_EQ(k.spender, 2);
  // A gift is 160 x chance x (1 + share of the richest's wealth): the rich donor gives 160 x 0.5 x
  // 2 = 160, the poor one 160 x 0.5 = 80. Missing cash does not prevent a gift, it leaves a debt.
  EXPECT_EQ(k.summe, 240);
  EXPECT_EQ(gm_GetBargeld(reich), 10000 - 160);
  EXPECT_EQ(gm_GetBargeld(arm), -80);
  EXPECT_FLOAT_EQ(reich->glaube, 0.55f);  // the priest's confession
  // Without a priest nothing happens.
  kirche->possessor = GM_FREE_SLOT;
  sim_Kollekte leer{7, 7, nullptr};
  EXPECT_EQ(sim_Gottesdienst(kirche, &leer), 0);
  EXPECT_EQ(leer.spender, 7);
}

TEST_F(SteuerTest, TheCollectionsChanceByConfessionAndFavourOfTheNamedPerson) {
  // Piety 5 gives 1.25; another confession than the priest's takes 0.8 of
  // it under tolerance, 0.7 when the priest holds the law's faith, else 0.6.
  struct Case {
    // 1.25 x 0.7 = 0.875, 1.25 x 0.6 = 0.75 and 1.25 x 0.8 = 1. Nobody owns anything here, so the
    // wealth share adds nothing and the sums are 140, 120 and 160.
    int32_t law2;
    int priester_konf;
    float chance;
  } cases[] = {{0, 0, 0.875f}, {1, 0, 0.75f}, {2, 0, 1.0f}};
  for (const Case& c : cases) {
    Law(2, c.law2);
    gm_ResetSpieler();
    sim_ResetPersonen();
    Spieler* priester = Buerger(1, 1, 0);
    priester->konfession = static_cast<uint8_t>(c.priester_konf);
    GebaeudeINST* kirche = gm_AllocGebaeude(kKirche, 1);
    Spieler* fremd = Buerger(3, 1, 0);
    fremd->konfession = 1;
    fremd->froemmigkeit = 5;
    fremd->glaube = 0.5f;
    Spieler* gast = Buerger(6, 1, 0);
    gast->talente[4] = 3;
    const int gunst = static_cast<int>(1.0f + 10.0f * gm_VergleicheAttribut(priester, fremd, 4));
    unsigned seed = 1;
    for (;; ++seed) {
      gm_srnd(seed);
      if (2.0f * gm_rndfloat() <= c.chance) break;
    }
    gm_srnd(seed);
    sim_Kollekte k{0, 0, gast};
    sim_Gottesdienst(kirche, &k);
    Passes();
    ASSERT_EQ(k.spender, 1) << c.law2;
    EXPECT_EQ(k.summe, static_cast<int32_t>(160.0f * c.chance)) << c.law2;
    EXPECT_FLOAT_EQ(fremd->glaube, 0.45f);  // another confession than the priest's
    // The named person's favour towards the donor grows by the priest's
    // talent against the donor's (mode 1 also moves the second matrix).
    EXPECT_EQ(gm_Gunst[gast->slot][fremd->slot], gunst) << c.law2;
    gm_Gunst[gast->slot][fremd->slot] = gm_Gunst2[gast->slot][fremd->slot] = 0;
    gm_FreeGebaeude(kirche);
  }
}

// ---- the tax statistics form -----------------------------------------------------

namespace {
// Records what the statistics code asks of the form services. The fakes are lambdas without
// captures, as the service slots hold plain function pointers, so they reach the record through
// Form().
struct Formular {
  std::string name;
  int geschlossen = 0;
  std::vector<std::pair<int32_t, int32_t>> zeilen;  // round, amount
};
Formular& Form() {
  static Formular f;
  return f;
}
}  // namespace

TEST_F(SteuerTest, TheTaxFormListsTheIncomeTaxOfTheLastSeventeenRounds) {
  Form() = Formular{};
  gm_Svc.d2_LoadForm = [](int, int, const char* name) {
    Form().name = name;
    return 5;
  };
  gm_Svc.d2_SetForm = [](int form, int) { return form == 5 ? 1 : 0; };
  gm_Svc.d2_CloseForm = [](int) { return ++Form().geschlossen; };
  gm_Svc.io_Text = [](intptr_t text, int argc, const int32_t* args) {
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "Runde %i:   %T$N");
    ASSERT_EQ(argc, 2);
    Form().zeilen.emplace_back(args[0], args[1]);
  };
  gm_CurrentTime.round = 20;
  for (int i = 0; i < SIM_STEUER_HISTORY; ++i) {
    // The income tax gets 0 to 160, the next kind -1 throughout, so a row taken from the wrong
    // history or added up over kinds would show. The last entry belongs to the current round 20
    // and the first to round 20 - 16 = 4.
    sim_GetStadtSim()->steuer_history[0][i] = 10 * i;
    sim_GetStadtSim()->steuer_history[1][i] = -1;
  }
  sim_ShowSteuerStatistik();
  EXPECT_EQ(Form().name, "misc\\statistics_taxes");
  ASSERT_EQ(Form().zeilen.size(), 17u);
  EXPECT_EQ(Form().zeilen.front(), std::make_pair(4, 0));
  EXPECT_EQ(Form().zeilen.back(), std::make_pair(20, 160));
  EXPECT_EQ(Form().geschlossen, 0);  // it stays open
  // Without the form nothing is written.
  gm_Svc.d2_LoadForm = [](int, int, const char*) { return -1; };
  sim_ShowSteuerStatistik();
  EXPECT_EQ(Form().zeilen.size(), 17u);
}
