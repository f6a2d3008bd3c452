// Professions, talents and illnesses: the class tables, effective talents,
// promotion progress, profession changes and illnesses given and cured
// through change-attribute requests run by a command pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cm.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

using gm_fixture::Person;

// Tests assign this list directly and FakeHandlungen serves it, so the activities a person is
// under can change from one table row to the next.
std::vector<gm_HandlungRef> g_handlungen;
std::vector<std::pair<int, float>> g_gesundheit;  // slot, amount
int g_item346 = 0;

// Copies the entries of the asked type and returns how many were written, not how many match: with
// five matches and a max of two it returns 2.
int FakeHandlungen(int type, gm_HandlungRef* out, int max) {
  int n = 0;
  for (const gm_HandlungRef& h : g_handlungen)
    if (h.type == type && n < max) out[n++] = h;
  return n;
}
// The person is ignored, so while g_item346 is set the item counts as active for everybody.
int FakeUseObj(const Spieler*, int prot) { return prot == 346 ? g_item346 : 0; }
// Returning 500 plus the amount lets a test recompute the reported health from the recorded
// change: an amount of -45 gives 455.
float FakeHealth(int slot, float amount) {
  g_gesundheit.push_back({slot, amount});
  return 500.0f + amount;
}

// Requests only queue a change. It reaches the person once it has been sent, received and
// executed, in that order, so tests call this before looking at the result.
void Pass() {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

// Fixture that replaces the activity, item and health services with the fakes above and opens the
// command system that carries the illness and training requests.
class BerufTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    cm_Open();
    // The recording globals outlive a single test, so they are emptied here.
    g_handlungen.clear();
    g_gesundheit.clear();
    g_item346 = 0;
    gm_Svc.he_GetHandlungen = FakeHandlungen;
    gm_Svc.ob_IsUseObjActive = FakeUseObj;
    gm_Svc.sim_ChangeHealth = FakeHealth;
    gm_CurrentTime = GameTime{};
    // A fixed seed makes the random illnesses and cures draw the same sequence on every run, which
    // the loops with at most 40 tries rely on.
    pl_srand(7);
  }
  // Profession changes write into the dynasty table, so it is wiped to keep one test's best
  // professions out of the next.
  void TearDown() override {
    std::memset(gm_Dynastien, 0, sizeof gm_Dynastien);
    GmTest::TearDown();
  }
  // Folds (kind, severity) pairs into one illness word. Wort({{3, 2}}) puts 2 into the field
  // starting at bit 8 and gives 0x200; kinds not named stay 0.
  static uint32_t Wort(std::initializer_list<std::pair<int, int>> kinds) {
    uint32_t w = 0;
    for (auto [k, s] : kinds) w = gm_SetKrankheitBits(w, k, s);
    return w;
  }
};

// The gtest macros bind their operands by reference. Passing a struct field through this by-value
// parameter hands them a plain copy instead of a reference into the struct.
template <typename T>
T V(T v) {
  return v;
}

// ---- tables ----------------------------------------------------------------------

TEST(GmBerufTabellen, ClassesBuildingKindsAndFirstWorkshops) {
  struct Case {
    int klasse, gebtyp, start, erstes, zweites;
  };
  // Read {4, 22, 53, 1, 2} as: class 4 works in building kind 22, its level 1 profession starts
  // with building 53, and its talents are 1 and 2. Classes 0 and 14 are unknown and still answer
  // with talents 1 and 0.
  const Case cases[] = {
      {1, 18, 41, 1, 0},  {2, 20, 47, 1, 0},  {3, 21, 50, 1, 0}, {4, 22, 53, 1, 2},   {5, 14, 33, 1, 0},
      {6, 8, 23, 0, 1},   {7, 7, 20, 4, 1},   {8, 9, 26, 0, 3},  {9, 5, 14, 0, 4},    {10, 19, 44, 3, 2},
      {11, 4, 11, 2, 3},  {12, 16, 39, 3, 2}, {13, 0, 0, 1, 0},  {0, 0, 0, 1, 0},     {14, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gm_GetGebTypForBerufsKlasse(c.klasse), c.gebtyp) << c.klasse;
    // Several classes have kind 0, so the way back from kind to class is checked only where a
    // building kind exists.
    if (c.gebtyp) {
      EXPECT_EQ(gm_GetBerufsKlasseForGebTyp(c.gebtyp), c.klasse) << c.klasse;
    }
    // For classes 0 and 14 this is 0, and profession 0 must then lead to start building 0 as well.
    const int beruf = gm_GetBerufFromKlasseStufe(c.klasse, 1);
    EXPECT_EQ(gm_GetStartGebaeudeForBeruf(beruf), c.start) << c.klasse;
    if (beruf) {
      EXPECT_EQ(gm_GetGebTypForBeruf(beruf), c.gebtyp) << c.klasse;
    }
    // Starting at -1 tells a talent index of 0 that was really written from an output left
    // untouched.
    int a = -1, b = -1;
    gm_GetBerufsAttribute(c.klasse, &a, &b);
    EXPECT_EQ(a, c.erstes) << c.klasse;
    EXPECT_EQ(b, c.zweites) << c.klasse;
  }
  // Kinds without a profession class, including negative and too large ones, answer 0 rather than
  // a neighbouring class.
  for (int kind : {0, 1, 2, 3, 6, 10, 15, 17, 23, 99, -1}) EXPECT_EQ(gm_GetBerufsKlasseForGebTyp(kind), 0) << kind;
  EXPECT_EQ(gm_GetStartGebaeudeForBeruf(32), 0);  // class 13
  EXPECT_EQ(gm_GetStartGebaeudeForBeruf(0), 0);
}

TEST(GmBerufTabellen, ProfessionFromClassAndLevel) {
  // Within a class the number falls as the level rises: class 5 runs from 39 at level 1 down to 34
  // at level 6.
  EXPECT_EQ(gm_GetBerufFromKlasseStufe(5, 1), 39);
  EXPECT_EQ(gm_GetBerufFromKlasseStufe(5, 6), 34);
  // Every value with a level comes back from its class and level.
  for (int b = 1; b <= 75; ++b) {
    // These three are left out of the round trip through class and level.
    if (b >= 31 && b <= 33) continue;
    EXPECT_EQ(gm_GetBerufFromKlasseStufe(gm_GetBerufsKlasse(b), gm_GetBerufsStufe(b)), b) << b;
  }
  // Unknown classes, and levels the class does not have.
  for (auto [k, s] : {std::pair{0, 1}, {14, 1}, {-2, 3}, {5, 0}, {5, 7}, {13, 4}})
    EXPECT_EQ(gm_GetBerufFromKlasseStufe(k, s), 0) << k << " " << s;
}

TEST(GmBerufTabellen, ZunftIndex) {
  // The pairs probe both ends of each range. 35 and 39 give 2 while 34, the sixth level of the
  // same class, gives 0; 76 lies just past the last profession.
  const std::pair<int, int> cases[] = {{1, 7},  {6, 7},  {40, 7}, {45, 7}, {34, 0}, {35, 2}, {39, 2},
                                       {46, 3}, {51, 3}, {58, 4}, {63, 4}, {64, 5}, {69, 5}, {13, 6},
                                       {15, 6}, {18, 6}, {70, 0}, {7, 0},  {52, 0}, {0, 0},  {76, 0}};
  for (auto [b, z] : cases) EXPECT_EQ(gm_GetZunftIndexForBeruf(b), z) << b;
}

TEST(GmBerufTabellen, IllnessTableAndWordFields) {
  // bit is where the kind's field starts in the illness word and breite its width. max is 1 <<
  // breite, so the highest severity a field can hold is max - 1. The fields adjoin without gaps or
  // overlap, from bit 0 to bit 28.
  const struct {
    int kind, bit, breite, max;
    float schaden;
  } cases[] = {{1, 0, 4, 16, 40}, {2, 4, 4, 16, 15}, {3, 8, 4, 16, 20}, {4, 12, 2, 4, 10}, {5, 14, 3, 8, 0},
               {6, 17, 3, 8, 8},  {7, 20, 3, 8, 5},  {8, 23, 2, 4, 3},  {9, 25, 4, 16, 12}};
  for (const auto& c : cases) {
    Krankheit k{};
    EXPECT_EQ(gm_GetKrankheitsDaten(c.kind, &k), 1);
    EXPECT_EQ(V(k.kind), c.kind);
    EXPECT_EQ(V(k.max), c.max) << c.kind;
    EXPECT_FLOAT_EQ(V(k.schaden), c.schaden) << c.kind;
    // For kind 7 this is ((1 << 3) - 1) << 20, or 0x700000.
    const uint32_t feld = ((1u << c.breite) - 1) << c.bit;
    // Setting the highest severity fills exactly the kind's bits.
    EXPECT_EQ(gm_SetKrankheitBits(0, c.kind, c.max - 1), feld) << c.kind;
    // Clearing one kind in a word of all ones shows that the neighbouring fields survive.
    EXPECT_EQ(gm_SetKrankheitBits(0xFFFFFFFFu, c.kind, 0), ~feld) << c.kind;
    Spieler p{};
    // With every other bit set, reading back 1 works only if both the shift and the mask fit the
    // field.
    p.krankheit = gm_SetKrankheitBits(0xFFFFFFFFu, c.kind, 1);
    EXPECT_EQ(gm_GetKrankheit(&p, c.kind), 1) << c.kind;
  }
  // The record is filled with sevens so that each call must overwrite it. Kind 0 succeeds with a
  // max of 1; kind 10 fails but still leaves the same neutral record behind.
  Krankheit k{7, 7.0f, 7};
  EXPECT_EQ(gm_GetKrankheitsDaten(0, &k), 1);
  EXPECT_EQ(V(k.max), 1);
  EXPECT_EQ(V(k.kind), 0);
  k = Krankheit{7, 7.0f, 7};
  EXPECT_EQ(gm_GetKrankheitsDaten(10, &k), 0);
  EXPECT_EQ(V(k.kind), 0);
  EXPECT_EQ(V(k.max), 1);
  EXPECT_FLOAT_EQ(V(k.schaden), 0.0f);
  // An unknown kind leaves the word as it was.
  EXPECT_EQ(gm_SetKrankheitBits(0x1234, 10, 5), 0x1234u);
}

TEST(GmBerufTabellen, CompareValues) {
  // Equal values do not always give even chances: 0.5 against 0.5 yields 0.525, while 0 against 0
  // and 1 against 1 yield 0.5.
  const struct {
    float a, b, chance;
  } cases[] = {{0.5f, 0.5f, 0.525f}, {1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.5f},
               {1.0f, 1.0f, 0.5f},   {0.8f, 0.2f, 0.816f}};
  for (const auto& c : cases) EXPECT_NEAR(gm_VergleicheWerte(c.a, c.b), c.chance, 1e-5) << c.a << " " << c.b;
}

// ---- talents ---------------------------------------------------------------------

TEST_F(BerufTest, EffectiveTalent) {
  Spieler* p = Person(3, 4, 1003);
  // The second person is needed for an activity aimed at somebody else and for the comparison at
  // the end.
  Person(4, 4, 1004);
  // Builds an activity of type 130 against one person that names two talents; the order of the two
  // does not matter to the expected results.
  auto act = [](int slot, int t0, int t1) {
    gm_HandlungRef h{};
    h.type = 130;
    h.slot = slot;
    h.talente[0] = static_cast<uint8_t>(t0);
    h.talente[1] = static_cast<uint8_t>(t1);
    return h;
  };
  // wert is the raw talent byte, where 252 stands for 1.0. The illness share is subtracted from
  // it: raw 126 with kind 9 at severity 4 gives 0.5 - 4/30, about 0.367. Each kind lowers certain
  // talents only, for example kind 2 talents 0 and 4, and kind 9 talents 2 and 3.
  const struct {
    int talent, wert;
    uint32_t krank;
    std::vector<gm_HandlungRef> akt;
    int item;
    float want;
  } cases[] = {
      {2, 126, 0, {}, 0, 0.5f},
      {2, 126, Wort({{9, 4}}), {}, 0, 0.5f - 4.0f / 30.0f},
      {2, 126, Wort({{1, 15}}), {}, 0, 0.5f},                             // the plague costs no talent
      {2, 126, Wort({{6, 2}}), {}, 0, 0.5f - 2 * 0.0555f},
      {0, 252, Wort({{2, 3}, {7, 1}}), {}, 0, 1.0f - 3.0f / 30.0f - 0.0555f},
      {1, 126, Wort({{3, 6}, {7, 2}}), {}, 0, 0.5f - 6.0f / 30.0f - 2 * 0.0555f},
      {3, 126, Wort({{9, 3}, {3, 3}}), {}, 0, 0.5f - 6.0f / 30.0f},
      {4, 252, Wort({{2, 3}, {4, 3}}), {}, 0, 1.0f - 3.0f / 30.0f - 3.0f / 6.0f},
      {4, 126, Wort({{4, 3}}), {}, 0, 0.0f},                              // clamped at 0
      // Activities of type 130: 1/6 (1/3 for talent 4), halving for each further one.
      {0, 252, 0, {act(3, 0, 2)}, 0, 1.0f - 1.0f / 6.0f},
      {0, 252, 0, {act(3, 2, 0), act(3, 0, 0), act(3, 4, 0)}, 0, 1.0f - 1.0f / 6.0f - 0.5f / 6.0f - 0.25f / 6.0f},
      {4, 252, 0, {act(3, 4, 1), act(3, 1, 4)}, 0, 1.0f - 1.0f / 3.0f - 0.5f / 3.0f},
      {1, 252, 0, {act(3, 1, 1)}, 0, 1.0f},                               // talent 1 is never lowered
      {0, 252, 0, {act(4, 0, 0), act(3, 3, 4)}, 0, 1.0f},                 // another person, other talents
      // Item 346 raises talent 3 only; the result stays at most 1.
      {3, 126, 0, {}, 1, 0.5f + 1.0f / 6.0f},
      {3, 252, 0, {}, 1, 1.0f},
      {2, 126, 0, {}, 1, 0.5f},
  };
  for (const auto& c : cases) {
    p->talente[c.talent] = static_cast<uint8_t>(c.wert);
    p->krankheit = c.krank;
    g_handlungen = c.akt;
    g_item346 = c.item;
    EXPECT_NEAR(gm_GetAttributWert(p, c.talent), c.want, 1e-5) << "talent " << c.talent << " krank " << c.krank;
    // Points are the effective talent scaled back to the raw range, so 0.5 becomes 126.
    EXPECT_NEAR(gm_GetAttributPunkte(p, c.talent), c.want * 252.0f, 1e-3);
  }
  // A talent index outside 0 to 4 gives -1, which cannot be confused with a talent lowered to 0.
  EXPECT_FLOAT_EQ(gm_GetAttributWert(p, 5), -1.0f);
  EXPECT_FLOAT_EQ(gm_GetAttributWert(p, -1), -1.0f);

  // Comparing two persons on a talent uses the effective values.
  Spieler* q = &gm_Spieler[4];
  // The last table row left item 346 active, so both services are put back to neutral before
  // comparing.
  g_handlungen.clear();
  g_item346 = 0;
  p->krankheit = 0;
  p->talente[2] = 126;
  q->talente[2] = 126;
  EXPECT_NEAR(gm_VergleicheAttribut(p, q, 2), 0.525f, 1e-5);
  q->krankheit = Wort({{9, 15}});  // 0.5 - 0.5: no talent left
  EXPECT_NEAR(gm_VergleicheAttribut(p, q, 2), gm_VergleicheWerte(0.5f, 0.0f), 1e-5);
}

TEST_F(BerufTest, TalentBonus) {
  Spieler* p = Person(2, 4, 1002);
  // Up to 42 the factor stays 1. From 43 it is 1 + t / 1008, so it jumps at once to about 1.043
  // and reaches 1.25 at 252.
  for (auto [t, want] : {std::pair{42, 1.0f}, {0, 1.0f}, {43, 1.0f + 43.0f / 1008.0f}, {252, 1.25f}}) {
    p->talente[0] = static_cast<uint8_t>(t);
    EXPECT_FLOAT_EQ(gm_GetAttributBonus(2), want) << t;
  }
  // Slots outside the table get the neutral factor, so a caller can multiply without a check of
  // its own.
  EXPECT_FLOAT_EQ(gm_GetAttributBonus(-1), 1.0f);
  EXPECT_FLOAT_EQ(gm_GetAttributBonus(GM_MAX_SPIELER), 1.0f);
}

// ---- promotion ---------------------------------------------------------------------

TEST_F(BerufTest, PromotionProgress) {
  Spieler* p = Person(5, 4, 1005);
  // fortschritt counts full rounds of 24 hours already served, and the hour of jetzt is added. In
  // the first row 1 x 24 + 12 = 36 hours of the needed 58 gives 2160 / 3480 minutes. The due time
  // is the current round less the served rounds plus the needed time: 5 - 1 + 2 = round 6, hour
  // 10.
  const struct {
    int beruf, talent_index, talent, fortschritt;
    GameTime jetzt;
    float want;
    GameTime faellig;
  } cases[] = {
      // Level 1, class 5 (talent 1 at 0.5): 88 / 1.5 = 58 hours, 2 rounds and 10 hours.
      {39, 1, 126, 1, {5, 12, 0, 0}, 2160.0f / 3480.0f, {6, 10, 0, 0}},
      {39, 1, 126, 2, {5, 12, 0, 0}, 1.0f, {}},
      {39, 1, 126, 2, {5, 9, 0, 0}, (48.0f + 9) / (48.0f + 10), {5, 10, 0, 0}},
      // A talent below 0.25 counts as 0.25: 70 hours, hour 22 moves to the next round at 8.
      {39, 1, 0, 0, {1, 8, 0, 0}, 8.0f / 80.0f, {4, 8, 0, 0}},
      // Level 2 at talent 1.0: 52 hours, hour 4 becomes 10.
      {38, 1, 252, 0, {0, 7, 0, 0}, 7.0f / 58.0f, {2, 10, 0, 0}},
      // Class 11 trains on talent 2, class 9 on talent 4.
      {6, 2, 126, 0, {0, 12, 0, 0}, 12.0f / 58.0f, {2, 10, 0, 0}},
      {12, 4, 126, 0, {0, 12, 0, 0}, 12.0f / 58.0f, {2, 10, 0, 0}},
  };
  for (const auto& c : cases) {
    // Only the trained talent is non-zero. Reading any other would fall back to the 0.25 floor and
    // need 80 hours instead of 58.
    std::memset(p->talente, 0, sizeof p->talente);
    p->beruf = static_cast<uint8_t>(c.beruf);
    p->talente[c.talent_index] = static_cast<uint8_t>(c.talent);
    p->fortschritt = c.fortschritt;
    gm_CurrentTime = c.jetzt;
    // The odd start values show that the due time is really written.
    GameTime out{-9, 9, 9, 9};
    const float f = gm_GetBefoerderungsFortschritt(5, &out);
    // Once the training is complete the due time no longer matters and is not compared.
    if (c.want == 1.0f) {
      EXPECT_FLOAT_EQ(f, 1.0f) << c.beruf;
      continue;
    }
    // The needed minutes: rounds and hours of the needed time.
    EXPECT_NEAR(f, c.want, 1e-4) << c.beruf << " " << c.fortschritt;
    EXPECT_EQ(V(out.round), c.faellig.round) << c.beruf << " " << c.fortschritt;
    EXPECT_EQ(V(out.hour), c.faellig.hour) << c.beruf << " " << c.fortschritt;
  }
  // No progress for level 6, for professions without level and for nobody.
  for (int b : {34, 32, 0}) {
    p->beruf = static_cast<uint8_t>(b);
    EXPECT_FLOAT_EQ(gm_GetBefoerderungsFortschritt(5, nullptr), 0.0f) << b;
  }
  // Slot 6 holds nobody. The due time is optional, so null may be passed for it.
  EXPECT_FLOAT_EQ(gm_GetBefoerderungsFortschritt(6, nullptr), 0.0f);
}

// ---- profession changes ------------------------------------------------------------

TEST_F(BerufTest, SetProfessionKeepsTheDynastysBest) {
  Spieler* p = Person(8, 5, 1008);
  // This value ties the person to entry 3 of the dynasty table.
  p->familie = 0x8000 | 3;
  Dynastie& d = gm_Dynastien[3];
  // 36 is a higher level of class 5 than the person's own 39. Leaving the class replaces it with
  // 39 all the same; a comparison by level takes place only for the class being entered.
  d.beste_berufe[5] = 36;
  p->beruf = 39;
  p->fortschritt = 4;

  gm_SetBeruf(8, 47);
  // The unary plus turns the byte into an int, which gives gtest a copy and prints as a number
  // instead of a character.
  EXPECT_EQ(+p->beruf, 47);
  EXPECT_EQ(V(p->fortschritt), 0);
  EXPECT_EQ(+d.beste_berufe[5], 39);  // the old profession's class takes the old value
  EXPECT_EQ(+d.beste_berufe[1], 47);  // nothing stored yet
  p->fortschritt = 2;
  gm_SetBeruf(8, 49);                 // a lower level than the stored best
  EXPECT_EQ(+d.beste_berufe[1], 47);
  gm_SetBeruf(8, 46);                 // a higher one
  EXPECT_EQ(+d.beste_berufe[1], 46);
  EXPECT_EQ(V(p->fortschritt), 0);
  p->fortschritt = 3;
  gm_SetBeruf(8, 46);                 // unchanged: the progress stays
  EXPECT_EQ(V(p->fortschritt), 3);

  // The lookup takes the person's own profession if it is of the asked class and otherwise the
  // dynasty's stored one. Classes without either, and unknown classes, give 0.
  EXPECT_EQ(gm_GetBerufInKlasse(8, 1), 46);   // its own
  EXPECT_EQ(gm_GetBerufInKlasse(8, 5), 39);   // the dynasty's
  EXPECT_EQ(gm_GetBerufInKlasse(8, 3), 0);
  EXPECT_EQ(gm_GetBerufInKlasse(8, 0), 0);
  EXPECT_EQ(gm_GetBerufInKlasse(8, 14), 0);

  // A person without dynasty changes only itself.
  Spieler* q = Person(9, 4, 1009);
  q->beruf = 39;
  gm_SetBeruf(9, 20);
  EXPECT_EQ(+q->beruf, 20);
  // No dynasty remembers the former profession 39, so class 5 is lost to this person.
  EXPECT_EQ(gm_GetBerufInKlasse(9, 5), 0);
  EXPECT_EQ(gm_GetBerufInKlasse(9, 6), 20);
  gm_SetBeruf(9, 76);                 // no such profession
  EXPECT_EQ(+q->beruf, 20);
  EXPECT_EQ(gm_GetBerufInKlasse(GM_MAX_SPIELER, 6), 0);
}

TEST_F(BerufTest, LowerTrainingByRequest) {
  using gm_fixture::Geb;
  Geb(31, 8, {});
  Geb(32, 8, {});
  Geb(33, 14, {});
  // The workplace decides the result: from 5, prototype 32 leads to 12, 31 to 11 and 33 to 4.
  // Without a workplace the value drops by one, 20 to 19, and stays at 0 once there.
  const struct {
    int geb_prot, ausbildung, want;
  } cases[] = {{32, 5, 12}, {31, 5, 11}, {33, 5, 4}, {0, 20, 19}, {0, 0, 0}};
  int slot = 10;
  for (const auto& c : cases) {
    Spieler* p = Person(slot, 4, 2000 + slot);
    if (c.geb_prot) p->arbeitsplatz = gm_GebHandle(gm_AllocGebaeude(c.geb_prot, GM_FREE_SLOT));
    p->ausbildung = static_cast<uint8_t>(c.ausbildung);
    p->fortschritt = 7;
    const int32_t vorher = cm_LastCount;
    gm_SenkeAusbildung(p);
    ASSERT_EQ(cm_LastCount, vorher + 1) << c.geb_prot;
    // The newest request sits at the running count masked with the ring size less one, which needs
    // a ring size that is a power of two.
    EXPECT_EQ(cm_RequestRing[cm_LastCount & (CM_RING_SIZE - 1)].Type, cmdt_SET_ATTRIBUTE);
    EXPECT_EQ(+p->ausbildung, c.ausbildung);  // nothing changes before the command runs
    Pass();
    EXPECT_EQ(+p->ausbildung, c.want) << c.geb_prot << " " << c.ausbildung;
    // The progress is cleared too, even in the last row, where the training was already 0.
    EXPECT_EQ(V(p->fortschritt), 0);
    ++slot;
  }
}

// ---- illnesses -----------------------------------------------------------------------

TEST_F(BerufTest, RandomIllnessIsRequestedAndCostsHealth) {
  Spieler* p = Person(20, 4, 3020);
  // A draw may give no illness at all, so many rounds are run and each checks whichever outcome it
  // got.
  for (int runde = 0; runde < 40; ++runde) {
    p->krankheit = 0;
    g_gesundheit.clear();
    int kind = -1;
    float g = 0.0f;
    const int r = gm_AddZufallsKrankheit(p, &kind, &g);
    Pass();
    if (r == 0) {
      // On a refusal the kind is still written: it turns from -1 to 0.
      EXPECT_EQ(kind, 0);
      EXPECT_EQ(p->krankheit, 0u);
      EXPECT_TRUE(g_gesundheit.empty());
      continue;
    }
    // The plague, kind 1, is never drawn here; it has a function of its own.
    ASSERT_GE(kind, 2);
    ASSERT_LE(kind, 9);
    const int e = gm_GetKrankheit(p, kind);
    EXPECT_GT(e, 0);
    EXPECT_LT(e, gm_Krankheiten[kind].max);
    EXPECT_EQ(p->krankheit, gm_SetKrankheitBits(0, kind, e));  // only that field
    ASSERT_EQ(g_gesundheit.size(), 1u);
    EXPECT_EQ(g_gesundheit[0].first, 20);
    // The loss is severity times the kind's damage: kind 2 at severity 3 costs 3 x 15 = 45, so the
    // reported health is 455.
    EXPECT_FLOAT_EQ(g_gesundheit[0].second, -(e * gm_Krankheiten[kind].schaden));
    EXPECT_FLOAT_EQ(g, 500.0f + g_gesundheit[0].second);
  }

  // All eight present: nothing more to give, nothing requested.
  p->krankheit = Wort({{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}});
  const int32_t vorher = cm_LastCount;
  int kind = -1;
  EXPECT_EQ(gm_AddZufallsKrankheit(p, &kind, nullptr), 0);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(gm_AddKrankheitGruppe1(p), 0);
  EXPECT_EQ(gm_AddKrankheitGruppe2(p), 0);
  EXPECT_EQ(cm_LastCount, vorher);

  // Without the town simulation the health out is -1.
  gm_Svc.sim_ChangeHealth = nullptr;
  int gegeben = 0;
  // With a single free kind most draws may still fail, so the call is repeated until one is
  // granted.
  for (int i = 0; i < 40 && !gegeben; ++i) {
    p->krankheit = Wort({{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}});
    float g = 0.0f;
    gegeben = gm_AddZufallsKrankheit(p, &kind, &g);
    if (gegeben) {
      EXPECT_EQ(kind, 9);  // the only free kind
      EXPECT_FLOAT_EQ(g, -1.0f);
    }
    // Running the pass inside the loop applies each request before the illness word is set afresh.
    Pass();
  }
  EXPECT_EQ(gegeben, 1);
}

TEST_F(BerufTest, GroupIllnesses) {
  Spieler* p = Person(21, 4, 3021);
  for (int runde = 0; runde < 40; ++runde) {
    p->krankheit = 0;
    g_gesundheit.clear();
    const int k1 = gm_AddKrankheitGruppe1(p);
    Pass();
    if (k1) {
      EXPECT_GE(k1, 2);
      EXPECT_LE(k1, 5);
      const int e = gm_GetKrankheit(p, k1);
      EXPECT_GT(e, 0);
      // Group illnesses stay below half the kind's range: 1 to 7 for kind 2, and only 1 for kind
      // 4.
      EXPECT_LT(e, gm_Krankheiten[k1].max / 2);
      ASSERT_EQ(g_gesundheit.size(), 1u);
      EXPECT_FLOAT_EQ(g_gesundheit[0].second, -(e * gm_Krankheiten[k1].schaden));
    } else {
      EXPECT_EQ(p->krankheit, 0u);
    }
  }
  // Kind 5 from group 2 costs no health.
  int gegeben = 0;
  for (int i = 0; i < 40 && !gegeben; ++i) {
    // With kinds 6, 7 and 8 present, kind 5 is the one left for this group to give.
    p->krankheit = Wort({{6, 1}, {7, 1}, {8, 1}});
    g_gesundheit.clear();
    gegeben = gm_AddKrankheitGruppe2(p);
    Pass();
    if (gegeben) {
      EXPECT_EQ(gegeben, 5);
      EXPECT_GT(gm_GetKrankheit(p, 5), 0);
      // The health service is still called once, with an amount of 0.
      ASSERT_EQ(g_gesundheit.size(), 1u);
      EXPECT_FLOAT_EQ(g_gesundheit[0].second, 0.0f);
    }
  }
  EXPECT_EQ(gegeben, 5);
}

TEST_F(BerufTest, Plague) {
  Spieler* p = Person(22, 4, 3022);
  float neu = 0.0f;
  // The call returns the new health, or 0 if the infection failed. 500 - 40 x severity is never 0
  // for a whole severity, so 0 is a clear sign to try again.
  for (int i = 0; i < 40 && neu == 0.0f; ++i) {
    // Kind 3 is present beforehand to show that the infection leaves other illnesses alone.
    p->krankheit = Wort({{3, 2}});
    g_gesundheit.clear();
    neu = gm_InfectPest(p);
    Pass();
  }
  const int e = gm_GetKrankheit(p, 1);
  ASSERT_GT(e, 0);
  EXPECT_EQ(gm_GetKrankheit(p, 3), 2);
  EXPECT_FLOAT_EQ(neu, 500.0f - e * 40.0f);
  // An infected person gets no second plague.
  const int32_t vorher = cm_LastCount;
  EXPECT_FLOAT_EQ(gm_InfectPest(p), 0.0f);
  EXPECT_EQ(cm_LastCount, vorher);
}

TEST_F(BerufTest, Curing) {
  Spieler* p = Person(23, 4, 3023);
  p->krankheit = Wort({{1, 5}});
  const int32_t vorher = cm_LastCount;
  EXPECT_EQ(gm_HeileZufallsKrankheit(p), 0);  // the plague is not among them
  EXPECT_EQ(gm_HeileKrankheitGruppe1(p), 0);
  EXPECT_EQ(gm_HeileKrankheitGruppe2(p), 0);
  EXPECT_EQ(cm_LastCount, vorher);

  // The groups for curing are not those for giving: kind 5 can come from giving group 2, yet
  // curing group 2 leaves it in place. A want of 0 means nothing in the word can be cured by that
  // function.
  const struct {
    int (*heile)(Spieler*);
    std::vector<std::pair<int, int>> krank;
    int want;
  } cases[] = {
      {gm_HeileZufallsKrankheit, {{1, 5}, {9, 3}}, 9},
      {gm_HeileKrankheitGruppe1, {{6, 2}, {4, 3}}, 4},
      {gm_HeileKrankheitGruppe2, {{2, 2}, {3, 3}}, 3},
      {gm_HeileKrankheitGruppe2, {{5, 2}, {9, 3}}, 0},
  };
  g_gesundheit.clear();
  for (const auto& c : cases) {
    p->krankheit = 0;
    for (auto [k, s] : c.krank) p->krankheit = gm_SetKrankheitBits(p->krankheit, k, s);
    const uint32_t vorher_wort = p->krankheit;
    EXPECT_EQ(c.heile(p), c.want);
    Pass();
    // A cure clears the whole field whatever its severity and touches no other kind.
    EXPECT_EQ(p->krankheit, c.want ? gm_SetKrankheitBits(vorher_wort, c.want, 0) : vorher_wort);
  }
  EXPECT_TRUE(g_gesundheit.empty());  // curing restores no health
  // Curing everything, one at a time.
  p->krankheit = Wort({{2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 1}, {9, 9}});
  std::vector<int> geheilt;
  for (int i = 0; i < 8; ++i) {
    geheilt.push_back(gm_HeileZufallsKrankheit(p));
    // The next cure chooses from the person's word, which changes only when the command runs.
    // Without the pass the same kind could be picked twice.
    Pass();
  }
  EXPECT_EQ(p->krankheit, 0u);
  // The order of the cures is random, so only the set of kinds is compared.
  std::sort(geheilt.begin(), geheilt.end());
  EXPECT_EQ(geheilt, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
