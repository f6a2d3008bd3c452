// Persons and ids: creation, removal, dynasties, ranks, dates, names, favour,
// and the profession tables person creation draws on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../support/err_capture.h"
#include "amt.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

// What the services were asked to do.
struct Recorder {
  // Entries are kept in the order the calls arrive, so a test can compare the whole sequence and
  // catch steps that have swapped places.
  std::vector<std::string> calls;
  std::vector<const Spieler*> chr_kopf, reset_meister;
  // Assigning a fresh object empties the three lists together, so a field added later is covered
  // as well.
  void Clear() { *this = Recorder{}; }
} rec;

// Pointer subtraction turns the person back into a table index. It is defined only while p points
// into gm_Spieler.
std::string Slot(const Spieler* p) { return std::to_string(p - gm_Spieler); }
// Whether office 3 still has its holder.
std::string Amt3() { return amt_Aemter[3].mplayerid == -1 ? " vacant" : " held"; }

// The town's name lists: "M000".."M190", "F000".."F111", "N000".."N148".
int NameCount(int list) { return list == 0 ? 191 : list == 1 ? 112 : list == 2 ? 149 : 0; }
// The lists live in a function static and are not changed after they are filled, so the returned
// pointers stay valid for the rest of the run. An unknown list or an index past its end gives
// nullptr.
const char* Name(int list, int index) {
  static std::vector<std::string> names[3];
  // List 0 stands for all three here: they are filled in the same pass, so an empty first list
  // means none has been built yet.
  if (names[0].empty()) {
    const char prefix[3] = {'M', 'F', 'N'};
    for (int l = 0; l < 3; ++l)
      for (int i = 0; i < NameCount(l); ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%c%03d", prefix[l], i);
        names[l].push_back(buf);
      }
  }
  if (list < 0 || list > 2 || index < 0 || index >= NameCount(list)) return nullptr;
  return names[list][static_cast<size_t>(index)].c_str();
}

// The fakes are lambdas without captures, which convert to plain function pointers. That is why
// they write to the file-wide rec instead of a member of the fixture.
void InstallFakes() {
  rec.Clear();
  gm_Svc.init_NameCount = NameCount;
  gm_Svc.init_Name = Name;
  gm_Svc.sim_SetChrKopf = [](Spieler* p) { rec.chr_kopf.push_back(p); };
  gm_Svc.ai_ResetMeister = [](Spieler* p) { rec.reset_meister.push_back(p); };
  // Pointers are logged as 1 or 0 for set or null, because their addresses would differ between
  // runs. A call with no building, value 0, slot 5 and a null last argument reads "HE 0 0 5 0".
  gm_Svc.sv_ChangePlayerHE = [](GebaeudeINST* g, int value, int slot, void* none) {
    rec.calls.push_back("HE " + std::to_string(g != nullptr) + " " + std::to_string(value) + " " +
                        std::to_string(slot) + " " + std::to_string(none != nullptr));
  };
  gm_Svc.he_CancelHandlungen = [](Spieler* p) { rec.calls.push_back("cancel " + Slot(p)); };
  gm_Svc.he_CancelKredite = [](Spieler* p) { rec.calls.push_back("credits " + Slot(p)); };
  gm_Svc.gs_RemovePersonCrimes = [](int32_t id) { rec.calls.push_back("crimes " + std::to_string(id)); };
  gm_Svc.ch_Delete = [](gm_handle ch) { rec.calls.push_back("ch_Delete " + std::to_string(ch)); };
}

class Persons : public GmTest {
 protected:
  // Ids start at 1000, the round is 10 and the random seed is fixed, so expected ids and dates can
  // be written as constants and random draws repeat from run to run.
  void SetUp() override {
    GmTest::SetUp();
    InstallFakes();
    av_ResetAvatare();
    gm_IdCounter = 1000;
    gm_CurrentTime = GameTime{10, 12, 30, 0};
    pl_srand(4711);
  }
  // The defaults describe a person of 20 without parents (-1), profession, training or building.
  // Sex 2 leaves the choice to creation, which then yields 0 or 1. The building comes last here
  // but fifth in gm_AllocSpieler, so mind the order when adding a parameter.
  static uint16_t Make(int kind, int32_t a = -1, int32_t b = -1, int age = 20, int beruf = 0, int aus = 0,
                       int sex = 2, GebaeudeINST* g = nullptr) {
    return gm_AllocSpieler(kind, a, b, age, g, beruf, aus, sex);
  }
  static Spieler& P(uint16_t slot) { return gm_Spieler[slot]; }
};

// Both ends belong to the range, and a NaN fails because each comparison with it is false.
bool InRange(float v, float lo, float hi) { return v >= lo && v <= hi; }

}  // namespace

// ---- creation --------------------------------------------------------------

TEST_F(Persons, PlainPersonGetsItsStartValues) {
  // Kind 4 without parents makes a founder, so family number, generation and names come from
  // creation itself and not from a relative.
  uint16_t s = Make(4, -1, -1, 30, 47, 0, 2);
  ASSERT_EQ(s, 0);
  const Spieler& p = P(s);
  EXPECT_EQ(p.slot, 0);
  EXPECT_EQ(p.playermode, 4);
  EXPECT_EQ(p.id, 1000);
  EXPECT_EQ(gm_IdCounter, 1001);
  EXPECT_EQ(gm_PlayerCount, 1);
  EXPECT_EQ(p.vitalitaet, 100);
  EXPECT_EQ(p.alter, 30);
  EXPECT_EQ(p.beruf, 47);
  EXPECT_EQ(p.stand, 3);  // level byte of preset 47
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p.verwandte[i], -1) << i;
  EXPECT_EQ(p.ref, -1);
  EXPECT_EQ(p.v524, -1);
  EXPECT_EQ(p.portrait, -1);
  EXPECT_EQ(p.werte[0], 4);
  EXPECT_EQ(p.avatar, 0);
  EXPECT_FLOAT_EQ(p.zufriedenheit, 1.0f);
  // The OR of the three values is 0 exactly when each of them is 0.
  EXPECT_EQ(p.schluss[0] | p.schluss[1] | p.schluss[2], 0);
  EXPECT_GE(p.schluss[3], 'A');
  EXPECT_LE(p.schluss[3], 'H');
  EXPECT_EQ(p.schluss[4], 1);
  EXPECT_EQ(p.farbe, 1342);
  EXPECT_EQ(p.familie, 0);
  EXPECT_EQ(gm_CurrentNpcFamilyCount, 1);
  EXPECT_EQ(p.generation, 1);
  EXPECT_LE(p.froemmigkeit, 7);
  EXPECT_TRUE(InRange(p.glaube, 0.25f, 0.75f));
  EXPECT_LE(p.konfession, 1);
  EXPECT_LE(p.geschlecht, 1);
  // Names from the town's lists, by sex.
  EXPECT_EQ(p.vorname[0], p.geschlecht == 0 ? 'M' : 'F');
  EXPECT_EQ(p.name[0], 'N');
  // Talents from preset 47 (105 147 63 63 63); kind 4 adds 42 to one of the last three.
  const int preset[5] = {105, 147, 63, 63, 63};
  // The random share of a talent is 0 to 10 and the bonus is 42, so the two cannot be confused. A
  // talent of 112 over a preset of 63 gives d = 49, which counts as boosted and leaves 7 for the
  // range check.
  int boosted = 0;
  for (int i = 0; i < 5; ++i) {
    int d = p.talente[i] - preset[i];
    if (i >= 2 && d >= 42) {
      ++boosted;
      d -= 42;
    }
    EXPECT_GE(d, 0) << i;
    EXPECT_LE(d, 10) << i;
  }
  EXPECT_EQ(boosted, 1);
  // Desires: value, rate = value x 0.001, limit 900..909; the last one is small.
  for (int i = 0; i < 14; ++i) {
    EXPECT_TRUE(InRange(p.wuensche[i][0], 1.0f, 1000.0f)) << i;
    EXPECT_FLOAT_EQ(p.wuensche[i][1], p.wuensche[i][0] * 0.001f) << i;
    EXPECT_TRUE(InRange(p.wuensche[i][2], 900.0f, 909.0f)) << i;
  }
  EXPECT_TRUE(InRange(p.wuensche[13][0], 16.0f, 24.0f));
  // Health.
  EXPECT_FLOAT_EQ(p.gesundheit_max, 1000.0f);
  // This is the age up to which health stays full. The person is 30 and has already lost some,
  // hence the check below that gesundheit is under 1000.
  EXPECT_FLOAT_EQ(p.gesundheit_alter, 12.0f);
  EXPECT_TRUE(InRange(p.gesundheit_geburt, 230.0f, 429.0f));
  EXPECT_TRUE(InRange(p.gesundheit_verlust, 23.0f, 37.0f));
  EXPECT_LT(p.gesundheit, 1000.0f);
  // The character head is chosen and the master flags reset, once each.
  ASSERT_EQ(rec.chr_kopf.size(), 1u);
  EXPECT_EQ(rec.chr_kopf[0], &p);
  ASSERT_EQ(rec.reset_meister.size(), 1u);
  EXPECT_EQ(rec.reset_meister[0], &p);
  EXPECT_EQ(p.flags, 0);
}

TEST_F(Persons, KindProfessionAndTrainingDecideLevelAndSex) {
  for (Avatar& a : av_Avatare) a.used = 1;  // kind 16 stays a plain person here
  struct Case {
    int kind, beruf, aus, sex;
    // Most rows ask for sex 1, so a result of 0 shows that a rule overrode the request. In the row
    // with profession 5 and training 5 the profession alone would force 0, but training 5 has no
    // rule, so the requested 1 stays.
    int stand, v484, geschlecht;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 1, 0, 1},    // no profession: level 1
      {3, 0, 0, 1, 2, 1, 1},    // kinds 3, 16 and 19: level 2
      {16, 0, 0, 1, 2, 1, 1},
      {19, 0, 0, 1, 2, 1, 1},
      {3, 70, 0, 1, 4, 1, 1},   // a profession's preset level wins
      {6, 70, 0, 1, 1, 0, 1},   // but not for human players
      {7, 46, 0, 0, 1, 0, 0},
      {0, 5, 0, 1, 1, 0, 0},    // profession 5 is for men (kinds below 4)
      {2, 52, 0, 1, 4, 0, 0},
      {4, 5, 0, 1, 1, 0, 1},    // kind 4 keeps the sex it was given
      {11, 0, 1, 1, 1, 0, 0},   // training 1 is for men (kind 11 too)
      {1, 5, 5, 1, 1, 0, 1},    // with a training the training decides
      {1, 0, 13, 1, 1, 0, 1},
      {1, 0, 9, 1, 1, 0, 0},
  };
  // The persons pile up in one table over the loop, which is harmless because no row has parents
  // or looks at another person.
  for (const Case& c : cases) {
    uint16_t s = Make(c.kind, -1, -1, 20, c.beruf, c.aus, c.sex);
    ASSERT_NE(s, GM_FREE_SLOT);
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " beruf " + std::to_string(c.beruf) + " aus " +
                 std::to_string(c.aus));
    EXPECT_EQ(P(s).stand, c.stand);
    EXPECT_EQ(P(s).v484, c.v484);
    EXPECT_EQ(P(s).geschlecht, c.geschlecht);
    EXPECT_EQ(P(s).playermode, c.kind);
  }
}

TEST_F(Persons, GivenBuildingBecomesResidenceOrWorkplace) {
  gm_fixture::Geb(5, 1, {});   // a dwelling
  gm_fixture::Geb(6, 4, {});   // a workshop kind
  gm_fixture::Geb(7, 10, {});  // neither
  // An instance takes its kind from the prototype that prot names, so the three buildings differ
  // for creation only through these links.
  lpGebaeudeINST[0].prot = 5;
  lpGebaeudeINST[1].prot = 6;
  lpGebaeudeINST[2].prot = 7;
  uint16_t a = Make(0, -1, -1, 20, 0, 0, 2, &lpGebaeudeINST[0]);
  uint16_t b = Make(0, -1, -1, 20, 0, 0, 2, &lpGebaeudeINST[1]);
  uint16_t c = Make(0, -1, -1, 20, 0, 0, 2, &lpGebaeudeINST[2]);
  // The fields hold handles rather than pointers, so gm_Geb turns them back for the comparison.
  // Handle 0 means no building.
  EXPECT_EQ(gm_Geb(P(a).wohnsitz), &lpGebaeudeINST[0]);
  EXPECT_EQ(P(a).arbeitsplatz, 0u);
  EXPECT_EQ(gm_Geb(P(b).arbeitsplatz), &lpGebaeudeINST[1]);
  EXPECT_EQ(P(b).wohnsitz, 0u);
  EXPECT_EQ(P(c).wohnsitz | P(c).arbeitsplatz, 0u);
}

TEST_F(Persons, FullTableReusesADeadSlotOnly) {
  // In an empty table slots are handed out in ascending order, so the loop index is also the
  // expected slot.
  for (int i = 0; i < GM_MAX_SPIELER; ++i) ASSERT_EQ(Make(0), i);
  EXPECT_EQ(gm_PlayerCount, GM_MAX_SPIELER);
  int32_t next_id = gm_IdCounter;
  EXPECT_EQ(Make(0), GM_FREE_SLOT);
  // A refused creation must not use up an id, so the counter is compared with its value before the
  // attempt.
  EXPECT_EQ(gm_IdCounter, next_id);

  gm_KillSpieler(300, 0);
  EXPECT_EQ(P(300).playermode, 15);
  EXPECT_EQ(gm_PlayerCount, GM_MAX_SPIELER);  // the dead keep their slot
  // Slot 300 is the one dead entry in a full table. Taking it over leaves gm_PlayerCount as it
  // was, since the dead person was still counted.
  EXPECT_EQ(Make(4), 300);
  EXPECT_EQ(gm_PlayerCount, GM_MAX_SPIELER);
  EXPECT_EQ(P(300).playermode, 4);
  EXPECT_EQ(P(300).vitalitaet, 100);
  EXPECT_EQ(Make(0), GM_FREE_SLOT);
}

TEST_F(Persons, SeventeenthDynastyIsRefusedWithoutChanges) {
  // Kinds 5, 6 and 7 are mixed because each of them founds a dynasty and draws on the same 16
  // places.
  const int kinds[16] = {6, 5, 7, 5, 5, 7, 5, 5, 5, 6, 7, 5, 5, 5, 7, 5};
  std::set<int> colours;
  for (int i = 0; i < 16; ++i) {
    uint16_t s = Make(kinds[i]);
    ASSERT_NE(s, GM_FREE_SLOT) << i;
    // The top bit marks a dynasty and the low bits are its index in gm_Dynastien, so the tenth
    // founder gets 0x8009.
    EXPECT_EQ(P(s).familie, 0x8000 | i);
    EXPECT_EQ(gm_Dynastien[i].familie, 0x8000 | i);
    EXPECT_FLOAT_EQ(gm_Dynastien[i].f128, -1.0f);
    EXPECT_EQ(gm_GetDynastie(&P(s)), &gm_Dynastien[i]);
    // Colours are collected for the first eight founders because the ninth already falls back to
    // the default and would repeat 1342.
    if (i < 8) colours.insert(P(s).farbe);
  }
  // The local player keeps 1342; the others took the free colours in order.
  EXPECT_EQ(P(0).farbe, 1342);
  EXPECT_EQ(P(1).farbe, 1343);
  EXPECT_EQ(P(2).farbe, 1344);
  EXPECT_EQ(colours.size(), 8u);
  EXPECT_EQ(P(8).farbe, 1342);  // none left: the default
  EXPECT_EQ(gm_CurrentHumanFamilyCount, 16);

  int32_t id = gm_IdCounter;
  int count = gm_PlayerCount;
  // The refusal has to come before anything is written: id counter, person count and the next free
  // slot, 16, must look as they did before the call.
  for (int kind : {5, 6, 7}) {
    EXPECT_EQ(Make(kind), GM_FREE_SLOT) << kind;
    EXPECT_EQ(gm_IdCounter, id);
    EXPECT_EQ(gm_PlayerCount, count);
    EXPECT_EQ(P(16).slot, GM_FREE_SLOT);
  }
  EXPECT_EQ(gm_CurrentHumanFamilyCount, 16);
  // Other persons keep counting family numbers, far beyond 16.
  for (int i = 0; i < 40; ++i) {
    uint16_t s = Make(i % 2 ? 0 : 4);
    ASSERT_NE(s, GM_FREE_SLOT);
    // These numbers come from a counter separate from the dynasties. It still stands at 0 after
    // sixteen dynasty heads, and the top bit stays clear, so gm_GetDynastie finds nothing.
    EXPECT_EQ(P(s).familie, i);
    EXPECT_EQ(gm_GetDynastie(&P(s)), nullptr);
  }
  // Kinds 10 and 12 get this fixed value in place of the next number from the counter.
  EXPECT_EQ(P(Make(10)).familie, 0x7FFF);
  EXPECT_EQ(P(Make(12)).familie, 0x7FFF);
  // A head with both parents founds nothing and is accepted.
  uint16_t heir = Make(5, P(20).id, P(1).id);
  ASSERT_NE(heir, GM_FREE_SLOT);
  // Person 20 is a commoner and person 1 a dynasty head, so the family comes from parent B. The
  // sixteen taken places do not matter, as no new dynasty is needed.
  EXPECT_EQ(P(heir).familie, P(1).familie);
}

TEST_F(Persons, ChildOfDynastyHeadBAndCommonerABelongsToB) {
  uint16_t a = Make(4, -1, -1, 30, 47, 0, 1);
  uint16_t b = Make(5, -1, -1, 32, 70, 0, 0);
  P(b).generation = 3;
  std::strcpy(P(b).name, "Kesselring");
  P(b).farbe = 1345;
  P(b).konfession = 1;
  P(a).konfession = 0;
  P(b).glaube = 0.7f;
  P(b).schluss[3] = 'Q';
  P(a).stand = 5;  // a higher level does not win over a dynasty head
  P(a).gesundheit_verlust = 50.0f;
  P(b).gesundheit_verlust = 50.0f;
  // A peaks at index 0 and B at index 4, so the child takes 200 / 2 = 100 and 240 / 2 = 120 there.
  // At index 2 both have 10, which gives 5 however the blend falls. Indexes 1 and 3 may land
  // between the halved parent values, 5 to 10 and 5 to 15.
  const uint8_t ta[5] = {200, 10, 10, 30, 10}, tb[5] = {10, 20, 10, 10, 240};
  std::memcpy(P(a).talente, ta, 5);
  std::memcpy(P(b).talente, tb, 5);
  // The parents' desires are set far apart so that the range check on the child shows a blend. The
  // last desire is excepted: it keeps the 16 to 24 of a founder although the parents hold 100 and
  // 300.
  for (int i = 0; i < 14; ++i) {
    P(a).wuensche[i][0] = 100.0f;
    P(b).wuensche[i][0] = 300.0f;
  }
  int32_t ida = P(a).id, idb = P(b).id;

  uint16_t c = Make(0, ida, idb, 0);
  ASSERT_NE(c, GM_FREE_SLOT);
  const Spieler& k = P(c);
  EXPECT_EQ(k.familie, P(b).familie);
  EXPECT_EQ(k.familie & 0x8000, 0x8000);
  EXPECT_EQ(k.generation, 4);
  EXPECT_STREQ(k.name, "Kesselring");
  EXPECT_EQ(k.farbe, 1345);
  EXPECT_EQ(k.konfession, 1);
  EXPECT_FLOAT_EQ(k.glaube, 0.7f);
  EXPECT_EQ(k.schluss[3], 'Q');
  // The level is not inherited: parent A stands at 5, yet a child of kind 0 without a profession
  // starts at 1.
  EXPECT_EQ(k.stand, 1);
  // In verwandte, place 0 is the spouse, 1 and 2 are parents A and B, and 3 to 7 are children.
  // Creation writes both directions, so the child's id also turns up in place 3 of each parent.
  EXPECT_EQ(k.verwandte[1], ida);
  EXPECT_EQ(k.verwandte[2], idb);
  EXPECT_EQ(P(a).verwandte[3], k.id);
  EXPECT_EQ(P(b).verwandte[3], k.id);
  EXPECT_EQ(gm_CurrentNpcFamilyCount, 1);  // only parent A drew a family number
  // Talents: A's strongest from A, B's strongest from B, a blend elsewhere; all halved.
  EXPECT_EQ(k.talente[0], 100);
  EXPECT_EQ(k.talente[4], 120);
  EXPECT_EQ(k.talente[2], 5);
  EXPECT_GE(k.talente[1], 5);
  EXPECT_LE(k.talente[1], 10);
  EXPECT_GE(k.talente[3], 5);
  EXPECT_LE(k.talente[3], 15);
  for (int i = 0; i < 13; ++i) EXPECT_TRUE(InRange(k.wuensche[i][0], 100.0f, 300.0f)) << i;
  EXPECT_TRUE(InRange(k.wuensche[13][0], 16.0f, 24.0f));
  // Health loss blended with the parents': 0.6 x (30 + 7r) + 0.2 x 100.
  EXPECT_TRUE(InRange(k.gesundheit_verlust, 33.8f - 1e-3f, 42.2f + 1e-3f));
  // Parents and child like each other.
  for (uint16_t par : {a, b}) {
    // Ordinary starting favour is drawn from -32 to 31, so a value of 96 or more can only come
    // from the bond between parent and child.
    EXPECT_GE(gm_GetGunst(par, c), 96);
    EXPECT_GE(gm_GetGunst(c, par), 96);
    EXPECT_EQ(gm_Gunst2[par][c], 0);
  }
}

TEST_F(Persons, FamilyAndConfessionSourceOfAChild) {
  struct Case {
    int kind_a, kind_b, stand_a, stand_b;
    char family_from, confession_from;
  };
  const Case cases[] = {
      {4, 4, 1, 1, 'A', 'A'},  // commoners: family from A; equal levels: A
      {4, 4, 1, 3, 'A', 'B'},  // the higher level gives confession
      {6, 4, 1, 1, 'A', 'A'},  // a head A
      {4, 7, 1, 1, 'B', 'B'},  // a head B
      {5, 6, 1, 1, 'B', 'A'},  // two heads: family from B, confession from A
  };
  for (const Case& cs : cases) {
    // Each case starts from an empty table, so heads from earlier cases do not use up dynasty
    // places.
    gm_ResetSpieler();
    uint16_t a = Make(cs.kind_a), b = Make(cs.kind_b);
    std::strcpy(P(a).name, "Aname");
    std::strcpy(P(b).name, "Bname");
    P(a).konfession = 0;
    P(b).konfession = 1;
    P(a).stand = static_cast<uint8_t>(cs.stand_a);
    P(b).stand = static_cast<uint8_t>(cs.stand_b);
    // Generations 1 and 5 make the source of the family visible: the child must come out as 2 or
    // as 6.
    P(a).generation = 1;
    P(b).generation = 5;
    uint16_t c = Make(8, P(a).id, P(b).id, 0);
    ASSERT_NE(c, GM_FREE_SLOT);
    SCOPED_TRACE(std::to_string(cs.kind_a) + "/" + std::to_string(cs.kind_b));
    const Spieler& fam = cs.family_from == 'A' ? P(a) : P(b);
    EXPECT_STREQ(P(c).name, fam.name);
    EXPECT_EQ(P(c).familie, fam.familie);
    EXPECT_EQ(P(c).generation, fam.generation + 1);
    EXPECT_EQ(P(c).konfession, cs.confession_from == 'A' ? 0 : 1);
  }
}

TEST_F(Persons, ChildTakesAPlaceOfADeadChild) {
  uint16_t a = Make(4), b = Make(4);
  uint16_t dead = Make(0);
  // Mode 0 keeps the slot and the id, so the dead child can still be looked up and recognised as
  // dead. The next person takes a free slot, not this one.
  gm_KillSpieler(dead, 0);
  uint16_t living = Make(0);
  // Place 3 holds a living child and must be passed over. The dead child in place 4 gives way to
  // the new one, although places 5 to 7 are still empty.
  P(a).verwandte[3] = P(living).id;
  P(a).verwandte[4] = P(dead).id;
  for (int i = 3; i < 8; ++i) P(b).verwandte[i] = P(living).id;  // no place left
  uint16_t c = Make(0, P(a).id, P(b).id);
  EXPECT_EQ(P(a).verwandte[3], P(living).id);
  EXPECT_EQ(P(a).verwandte[4], P(c).id);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(P(b).verwandte[i], P(living).id);
}

TEST_F(Persons, OneParentOnlyGivesBAndGeneration) {
  uint16_t b = Make(4);
  P(b).generation = 2;
  P(b).konfession = 1;
  // With A missing, generation and confession follow B, and the child is entered with B alone.
  uint16_t c = Make(4, -1, P(b).id);
  EXPECT_EQ(P(c).verwandte[1], -1);
  EXPECT_EQ(P(c).verwandte[2], P(b).id);
  EXPECT_EQ(P(c).generation, 3);
  EXPECT_EQ(P(c).konfession, 1);
  EXPECT_EQ(P(b).verwandte[3], P(c).id);
  EXPECT_EQ(P(c).name[0], 'N');  // a family name of its own
  // An unknown B is still stored, but the person is a founder.
  uint16_t d = Make(4, -1, 987654);
  // The id is kept although nobody carries it. Generation and founding depend on whether the
  // parent can be found, not on the id being set.
  EXPECT_EQ(P(d).verwandte[2], 987654);
  EXPECT_EQ(P(d).generation, 1);
}

TEST_F(Persons, AgeingStepsFromTheAgeOfFullHealth) {
  struct Case {
    int age, steps;
  };
  // Steps are the years beyond 12: age 13 gives one and age 40 gives 28. Ages 0 and 12 cover the
  // stretch in which nothing is lost.
  for (Case c : {Case{0, 0}, Case{12, 0}, Case{13, 1}, Case{40, 28}}) {
    uint16_t s = Make(0, -1, -1, c.age);
    float r = P(s).gesundheit_verlust;
    float l = 1000.0f;
    // The loss per step is slightly less than r, and the relief r / l grows as health falls. With
    // r = 30 the first step gives 0.03 + 1000 - 30 = 970.03. Rounding adds up over the steps, so
    // the terms are best left in this order.
    for (int i = 0; i < c.steps; ++i) l = r / l + l - r;
    EXPECT_FLOAT_EQ(P(s).gesundheit, l) << c.age;
  }
  // Very old persons end at 1, never below.
  EXPECT_FLOAT_EQ(P(Make(0, -1, -1, 200)).gesundheit, 1.0f);
}

TEST_F(Persons, NewPersonsFavourRowAndColumn) {
  // The fill value 9 makes cleared cells visible: row and column of the new person must turn to 0
  // while the rest keeps its 9.
  std::memset(gm_Gunst2, 9, sizeof gm_Gunst2);
  uint16_t s = Make(0);
  std::set<int> seen;
  for (int j = 0; j < GM_MAX_SPIELER; ++j) {
    ASSERT_GE(gm_Gunst[s][j], -32);
    ASSERT_LE(gm_Gunst[s][j], 31);
    ASSERT_GE(gm_Gunst[j][s], -32);
    ASSERT_LE(gm_Gunst[j][s], 31);
    ASSERT_EQ(gm_Gunst2[s][j], 0);
    ASSERT_EQ(gm_Gunst2[j][s], 0);
    seen.insert(gm_Gunst[s][j]);
  }
  // The range -32 to 31 has 64 values. More than 32 different ones in the row rule out a constant
  // or a narrow draw.
  EXPECT_GT(seen.size(), 32u);  // really drawn
  EXPECT_EQ(gm_Gunst2[1][2], 9);  // other rows untouched
  gm_Gunst[s][s + 1] = -3;
  // Favour towards oneself is reported as 127 whatever the table holds, since the stored cell was
  // just shown to lie between -32 and 31. Indexes outside the table give 0.
  EXPECT_EQ(gm_GetGunst(s, s), 127);
  EXPECT_EQ(gm_GetGunst(s, s + 1), -3);
  EXPECT_EQ(gm_GetGunst(-1, 5), 0);
  EXPECT_EQ(gm_GetGunst(5, GM_MAX_SPIELER), 0);
}

TEST_F(Persons, SameSeedGivesByteIdenticalPersons) {
  // Creation depends on the table, the avatars, the id counter and the random state, so each run
  // sets these back first. Leaving one out would make the second run differ from the first.
  auto run = [](unsigned seed) {
    gm_ResetSpieler();
    av_ResetAvatare();
    gm_IdCounter = 500;
    pl_srand(seed);
    uint16_t a = Make(4, -1, -1, 33, 47, 0, 2);
    uint16_t b = Make(5, -1, -1, 31, 0, 21, 2);
    uint16_t c = Make(0, P(a).id, P(b).id, 14);
    uint16_t d = Make(16, -1, -1, 25);
    uint16_t e = Make(19, -1, -1, 50, 12, 0, 2);
    std::vector<uint8_t> bytes;
    // Copying starts after all five persons exist, because a later creation still writes its
    // column into the favour rows of earlier persons and may add a child to its parents.
    for (uint16_t s : {a, b, c, d, e}) {
      // The raw bytes include any padding between fields, so creation has to leave that in the
      // same state on each run too.
      const uint8_t* r = reinterpret_cast<const uint8_t*>(&gm_Spieler[s]);
      bytes.insert(bytes.end(), r, r + sizeof(Spieler));
      bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(gm_Gunst[s]),
                   reinterpret_cast<const uint8_t*>(gm_Gunst[s]) + GM_MAX_SPIELER);
    }
    return bytes;
  };
  std::vector<uint8_t> first = run(99), second = run(99), other = run(100);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size()), 0);
  // Another seed must give other bytes, otherwise the equality above would also pass if the seed
  // had no effect.
  EXPECT_NE(std::memcmp(first.data(), other.data(), first.size()), 0);
}

// ---- removal ---------------------------------------------------------------

TEST_F(Persons, KillModeZeroEndsTheLifeAndKeepsTheSlot) {
  gm_fixture::Geb(5, 1, {});
  lpGebaeudeINST[0].prot = 5;
  // This is the building's count of residents, which the death of its one resident must bring to
  // 0.
  lpGebaeudeINST[0].kind_block[0] = 1;
  uint16_t s = Make(4, -1, -1, 30, 0, 0, 2, &lpGebaeudeINST[0]);
  Spieler& p = P(s);
  p.character = 77;
  p.arbeitsplatz = gm_GebHandle(&lpGebaeudeINST[1]);
  // Entries left by creation are dropped here so that the list compared below holds the removal
  // alone.
  rec.calls.clear();
  gm_CurrentTime.round = 23;
  // An office and an application, which end between the credits and the crimes.
  amt_InitAemter();
  amt_Aemter[3].mplayerid = p.id;
  amt_Aemter[3].status = AMT_BESETZT;
  p.amtsart = 3;
  p.amt[1] = 1;
  amt_Aemter[0].status = AMT_OFFEN;
  amt_Aemter[0].pcount = 2;
  // These two fakes also note the state of office 3 at the moment of the call. "held" at the
  // credits and "vacant" at the crimes pin the end of the office between them, which the order of
  // calls alone would not show.
  gm_Svc.he_CancelKredite = [](Spieler* q) { rec.calls.push_back("credits " + Slot(q) + Amt3()); };
  gm_Svc.gs_RemovePersonCrimes = [](int32_t id) { rec.calls.push_back("crimes " + std::to_string(id) + Amt3()); };

  gm_KillSpieler(s, 0);
  EXPECT_EQ(p.vitalitaet, 0);
  EXPECT_EQ(p.todesrunde, 23);
  EXPECT_EQ(p.playermode, 15);
  EXPECT_EQ(p.slot, s);
  EXPECT_EQ(gm_PlayerCount, 1);
  // The field is cleared, yet ch_Delete must receive the old handle 77, so the removal has to hand
  // it over before the value is lost.
  EXPECT_EQ(p.character, 0u);
  EXPECT_EQ(p.wohnsitz, 0u);
  EXPECT_EQ(p.arbeitsplatz, 0u);
  EXPECT_EQ(lpGebaeudeINST[0].kind_block[0], 0);
  const std::vector<std::string> want = {
      "HE 0 0 " + std::to_string(s) + " 0",
      "cancel " + std::to_string(s),
      "credits " + std::to_string(s) + " held",
      "crimes " + std::to_string(p.id) + " vacant",
      "ch_Delete 77",
  };
  EXPECT_EQ(rec.calls, want);
  EXPECT_EQ(p.amtsart, 0);
  EXPECT_EQ(p.amt[1], 0);
  // The unary plus passes a plain promoted copy of the field, so the macro does not bind a
  // reference to the field itself.
  EXPECT_EQ(+amt_Aemter[0].pcount, 1);

  // A dead person is not ended twice; a residence's count never drops below 0.
  rec.calls.clear();
  // A home is set again on the dead person to show which part of a second call still acts: the
  // link is cleared, but no service is called and the count stays at 0.
  p.wohnsitz = gm_GebHandle(&lpGebaeudeINST[0]);
  gm_KillSpieler(s, 0);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(lpGebaeudeINST[0].kind_block[0], 0);
  EXPECT_EQ(p.wohnsitz, 0u);
}

TEST_F(Persons, KillFreesTheInventory) {
  gm_fixture::Obj(20, 8, "Brot");
  uint16_t s = Make(4);
  // The object is given to the owner by id, and the person's inventar then refers to it. Without
  // the two checks that follow, the test could pass with nothing to free.
  ASSERT_NE(gm_AllocObjekt(P(s).id, 20, 3), nullptr);
  ASSERT_EQ(gm_ObjectCount, 1);
  ASSERT_NE(P(s).inventar, 0u);
  gm_KillSpieler(s, 0);
  EXPECT_EQ(P(s).inventar, 0u);
  EXPECT_EQ(gm_ObjectCount, 0);
}

TEST_F(Persons, KillWithModeFreesTheSlotAndClearsRelatives) {
  uint16_t a = Make(4), b = Make(4);
  uint16_t c = Make(0, P(a).id, P(b).id);
  // Creating a child does not marry the parents, so the spouse links are set by hand in both
  // directions.
  P(a).verwandte[0] = P(b).id;
  P(b).verwandte[0] = P(a).id;
  int32_t id_b = P(b).id;
  // Unlike mode 0, any trace of the person goes: slot and id are released, the count drops from 3
  // to 2, and the relatives lose their links to it. The child's link to A must survive.
  gm_KillSpieler(b, 1);
  EXPECT_EQ(P(b).slot, GM_FREE_SLOT);
  EXPECT_EQ(P(b).id, -1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(P(b).verwandte[i], -1);
  EXPECT_EQ(P(b).playermode, 0);
  EXPECT_EQ(gm_PlayerCount, 2);
  EXPECT_EQ(P(a).verwandte[0], -1);
  EXPECT_EQ(P(c).verwandte[2], -1);
  EXPECT_EQ(P(c).verwandte[1], P(a).id);
  EXPECT_EQ(gm_GetSpielerByID(id_b), nullptr);
  // Freeing a free slot changes nothing.
  rec.calls.clear();
  gm_KillSpieler(b, 1);
  gm_KillSpieler(-1, 1);
  gm_KillSpieler(GM_MAX_SPIELER, 1);
  EXPECT_EQ(gm_PlayerCount, 2);
  EXPECT_TRUE(rec.calls.empty());
  // The freed slot is the first one taken again.
  EXPECT_EQ(Make(0), b);
}

TEST_F(Persons, ResetRemovesEveryoneAndFreesTheDynasties) {
  Make(5);
  Make(0);
  Make(6);
  gm_ResetSpieler();
  EXPECT_EQ(gm_PlayerCount, 0);
  EXPECT_EQ(gm_CurrentHumanFamilyCount, 0);
  EXPECT_EQ(gm_CurrentNpcFamilyCount, 0);
  for (const Spieler& p : gm_Spieler) ASSERT_EQ(p.slot, GM_FREE_SLOT);
  for (const Dynastie& d : gm_Dynastien) {
    EXPECT_EQ(d.familie, 0xFFFF);
    EXPECT_EQ(d.f128, 0.0f);
  }
  // Slot 0 and family 0x8000 show that both the table and the dynasty numbering start over.
  EXPECT_EQ(Make(5), 0);
  EXPECT_EQ(P(0).familie, 0x8000);
}

// ---- lookups ---------------------------------------------------------------

TEST_F(Persons, ResolveIdSearchesOnlyTheKindsAsked) {
  uint16_t s = Make(4);
  int32_t id = P(s).id;
  lpGebaeudeINST[3].prot = 2;
  lpGebaeudeINST[3].id = 5000;
  lpObjekteINST[4].prot = 7;
  lpObjekteINST[4].id = id;  // an object sharing the person's id
  // The object was placed straight into the table, past gm_AllocObjekt, so the count is adjusted
  // by hand.
  gm_ObjectCount = 1;
  // The three pointers start out non-null so that the checks can tell a result reset to nullptr
  // from one left alone.
  GebaeudeINST* g = &lpGebaeudeINST[0];
  ObjekteINST* o = &lpObjekteINST[0];
  Spieler* p = &gm_Spieler[1];
  // A null argument leaves that kind out of the search. The id belongs to a person and an object,
  // so a search among buildings returns 0 and clears g.
  EXPECT_EQ(gm_ResolveID(&g, nullptr, nullptr, id), 0);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(gm_ResolveID(&g, nullptr, nullptr, 5000), 1);
  EXPECT_EQ(g, &lpGebaeudeINST[3]);
  // Person and object share this id, and the person wins when both are asked for. The return value
  // names the kind: 1 building, 2 object, 3 person, 0 nothing.
  EXPECT_EQ(gm_ResolveID(&g, &o, &p, id), 3);
  EXPECT_EQ(p, &P(s));
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(gm_ResolveID(&g, &o, nullptr, id), 2);
  EXPECT_EQ(o, &lpObjekteINST[4]);
  // Free slots carry -1 as their id, so -1 has to be turned away and not matched against them.
  EXPECT_EQ(gm_ResolveID(&g, &o, &p, -1), 0);
  EXPECT_EQ(gm_GetSpielerByID(-1), nullptr);
  EXPECT_EQ(gm_GetSpielerByID(424242), nullptr);
}

TEST_F(Persons, RankTakesTheSpousesWhenHigher) {
  // Office kinds and their levels: 3 and 6 level 3, 2 and 5 level 2, 10 level 4, 27 level 9.
  struct Case {
    int own_office, spouse_office, flag, rank;
  };
  const Case cases[] = {
      {0, 3, 0, 4},    // no office, spouse at level 3
      {0, 3, 1, 1},    // with the flag the spouse does not count
      {10, 6, 0, 5},   // own office is higher
      {5, 2, 0, 3},    // equal: the spouse's (same value)
      {5, 10, 0, 5},
      {27, 1, 0, 10},
      {0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    gm_ResetSpieler();
    uint16_t a = Make(4), b = Make(4);
    P(a).verwandte[0] = P(b).id;
    P(a).amtsart = static_cast<uint8_t>(c.own_office);
    P(b).amtsart = static_cast<uint8_t>(c.spouse_office);
    // The rank is the office level plus one, and 1 without an office. Own office 5 has level 2 and
    // gives 3, but a spouse in office 10 at level 4 raises it to 5.
    EXPECT_EQ(gm_GetRang(a, c.flag), c.rank) << c.own_office << "/" << c.spouse_office << "/" << c.flag;
  }
  // The last case leaves two living persons in slots 0 and 1. The first is killed for the rank
  // check, and the second still has the default age of 20.
  gm_KillSpieler(0, 0);
  EXPECT_EQ(gm_GetRang(0, 0), 0);  // dead
  EXPECT_EQ(gm_GetRang(700, 0), 0);  // free
  EXPECT_EQ(gm_GetRang(-1, 0), 0);
  EXPECT_EQ(gm_GetAlter(1), 20.0f);
  EXPECT_EQ(gm_GetAlter(GM_MAX_SPIELER), 0.0f);
}

TEST_F(Persons, AdultChildren) {
  uint16_t p = Make(4);
  // Starting at -1 shows that the count is written even when there are no children.
  int count = -1;
  EXPECT_EQ(gm_HasErwachsenesKind(&P(p), &count), 0);
  EXPECT_EQ(count, 0);
  // The limit lies between 11 and 12. The dead person of 30 is old enough but must count neither
  // as an adult child nor in the total.
  uint16_t small = Make(0, -1, -1, 11), older = Make(0, -1, -1, 12), dead = Make(0, -1, -1, 30);
  gm_KillSpieler(dead, 0);
  P(p).verwandte[3] = P(small).id;
  P(p).verwandte[5] = P(dead).id;
  EXPECT_EQ(gm_HasErwachsenesKind(&P(p), &count), 0);
  // The count covers living children of any age, so the child of 11 is included although the
  // function returns 0.
  EXPECT_EQ(count, 1);
  P(p).verwandte[7] = P(older).id;
  EXPECT_EQ(gm_HasErwachsenesKind(&P(p), nullptr), 1);
  EXPECT_EQ(gm_HasErwachsenesKind(&P(p), &count), 1);
  EXPECT_EQ(count, 2);
}

TEST_F(Persons, BirthAndDeathDates) {
  gm_CurrentTime = GameTime{10, 14, 25, 0};
  uint16_t s = Make(4, -1, -1, 30);
  // The first name feeds into the computed day and month, so it is fixed here in place of the
  // random one.
  std::strcpy(P(s).vorname, "Anna");
  GameDate d{};
  gm_GetGeburtsDatum(&P(s), &d);
  // Round -20: year 1380; c = "Anna" ^ 1380; r = -9, so the month wraps unsigned.
  EXPECT_EQ(d.year, 1380);
  EXPECT_EQ(d.month, 4);
  EXPECT_EQ(d.day, 22);
  EXPECT_EQ(d.hour, 14);
  EXPECT_EQ(d.minute, 25);
  EXPECT_EQ(gm_GetTodesDatum(&P(s), &d), 0);

  gm_KillSpieler(s, 0);  // dies in round 10
  // Moving the clock on to round 50 tells the two bases apart: death in round 10 minus age 30
  // still gives round -20 and the year 1380, and the death year is 1400 + 10.
  gm_CurrentTime.round = 50;
  gm_GetGeburtsDatum(&P(s), &d);
  EXPECT_EQ(d.year, 1380);  // still counted from the death round
  ASSERT_EQ(gm_GetTodesDatum(&P(s), &d), 1);
  EXPECT_EQ(d.year, 1410);
  EXPECT_EQ(d.month, 5);
  EXPECT_EQ(d.day, 27);

  // Every round gives a month 1..12 and a day 1..28.
  for (int round = -300; round <= 300; round += 7) {
    P(s).todesrunde = static_cast<int16_t>(round);
    gm_GetGeburtsDatum(&P(s), &d);
    ASSERT_GE(d.month, 1);
    ASSERT_LE(d.month, 12);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, 28);
    gm_GetTodesDatum(&P(s), &d);
    ASSERT_GE(d.month, 1) << round;
    ASSERT_LE(d.month, 12) << round;
  }
}

TEST_F(Persons, SortByDisplayedNameAscendingBytes) {
  gm_Svc.io_GetPersonName = [](int slot, int form, int name_form, char* out) {
    EXPECT_EQ(form, 1);
    EXPECT_EQ(name_form, 1);
    std::strcpy(out, gm_Spieler[slot].vorname);
  };
  // The last name starts with the single byte 0xC4. Compared as unsigned bytes it sorts after the
  // lower-case letters, while a signed comparison would put it first. Capitals come before lower
  // case, so "Ulrich" precedes "agnes".
  const char* names[] = {"Ulrich", "agnes", "Agnes", "\xC4nne", "Bert"};
  std::vector<uint16_t> slots;
  for (const char* n : names) {
    uint16_t s = Make(4);
    std::strcpy(P(s).vorname, n);
    slots.push_back(s);
  }
  std::vector<uint16_t> kept = slots;
  // With 1 as the last argument the list stays as it is. A list of one entry is left alone as
  // well, and the third call does the sorting.
  gm_SortSpielerNachName(5, kept.data(), 1);
  EXPECT_EQ(kept, slots);
  gm_SortSpielerNachName(1, kept.data(), 0);
  EXPECT_EQ(kept, slots);
  gm_SortSpielerNachName(5, slots.data(), 0);
  std::vector<std::string> got;
  for (uint16_t s : slots) got.push_back(P(s).vorname);
  EXPECT_EQ(got, (std::vector<std::string>{"Agnes", "Bert", "Ulrich", "agnes", "\xC4nne"}));
}

// ---- profession tables -----------------------------------------------------

TEST(GmBeruf, ClassesAndLevels) {
  struct Case {
    int beruf, klasse, stufe;
  };
  const Case cases[] = {
      {1, 11, 6}, {6, 11, 1},  {7, 9, 6},   {12, 9, 1},  {13, 7, 6},  {18, 7, 1},  {19, 6, 6},
      {24, 6, 1}, {25, 8, 6},  {30, 8, 1},  {31, 13, 0}, {33, 13, 0}, {34, 5, 6},  {39, 5, 1},
      {40, 12, 6}, {45, 12, 1}, {46, 1, 6}, {51, 1, 1},  {52, 10, 6}, {57, 10, 1}, {58, 2, 6},
      {63, 2, 1}, {64, 3, 6},  {69, 3, 1},  {70, 4, 6},  {75, 4, 1},  {0, 0, 0},   {76, 0, 0},
      {-1, 0, 0}, {255, 0, 0},
  };
  // Professions come in blocks of six in which the step falls from 6 to 1, so 7 is class 9 at step
  // 6 and 12 the same class at step 1. The block 31 to 33 has a class but no steps, and numbers
  // outside 1 to 75 give 0 for both.
  for (const Case& c : cases) {
    EXPECT_EQ(gm_GetBerufsKlasse(c.beruf), c.klasse) << c.beruf;
    EXPECT_EQ(gm_GetBerufsStufe(c.beruf), c.stufe) << c.beruf;
  }
  // The index is the training number. Trainings 9 to 12 belong to no profession class and give 0,
  // just like numbers outside the table.
  const int training[27] = {0, 11, 11, 7, 7, 6, 6, 8, 8, 0, 0, 0, 0, 5, 5, 12, 12, 1, 1, 10, 10, 2, 2, 3, 3, 4, 4};
  for (int t = 0; t < 27; ++t) EXPECT_EQ(gm_GetBerufsKlasseForAusbildung(t), training[t]) << t;
  EXPECT_EQ(gm_GetBerufsKlasseForAusbildung(27), 0);
  EXPECT_EQ(gm_GetBerufsKlasseForAusbildung(-3), 0);
}

TEST(GmBeruf, SexRules) {
  // 0 means men and 2 means no restriction. The pairs sit at the edges of the restricted blocks,
  // where an off-by-one would show.
  const std::pair<int, int> beruf[] = {{0, 2},  {1, 0},  {6, 0},  {7, 2},  {39, 2}, {40, 0},
                                       {45, 0}, {46, 2}, {51, 2}, {52, 0}, {57, 0}, {58, 2}};
  for (auto [b, want] : beruf) EXPECT_EQ(gm_GetGeschlechtForBeruf(b), want) << b;
  const std::pair<int, int> aus[] = {{0, 2},  {1, 0},  {4, 0},  {5, 2},  {6, 2},  {7, 0},
                                     {12, 0}, {13, 2}, {14, 2}, {15, 0}, {24, 0}, {25, 2}};
  for (auto [a, want] : aus) EXPECT_EQ(gm_GetGeschlechtForAusbildung(a), want) << a;
}

TEST(GmBeruf, StartPresets) {
  // The first five values are the talents and the sixth is the level. They are widened to int so
  // that a failed comparison prints numbers and not characters.
  auto row = [](int beruf) {
    uint8_t v[6];
    gm_GetAttributVorlage(beruf, v);
    return std::vector<int>(v, v + 6);
  };
  using V = std::vector<int>;
  EXPECT_EQ(row(0), (V{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row(1), (V{105, 105, 189, 147, 105, 4}));
  EXPECT_EQ(row(9), (V{63, 42, 84, 63, 105, 2}));
  EXPECT_EQ(row(18), (V{21, 42, 63, 21, 63, 1}));
  EXPECT_EQ(row(25), (V{189, 105, 105, 105, 147, 4}));
  EXPECT_EQ(row(28), (V{84, 21, 42, 42, 63, 2}));
  EXPECT_EQ(row(34), (V{147, 189, 105, 105, 105, 4}));
  EXPECT_EQ(row(43), (V{42, 21, 63, 105, 21, 2}));
  EXPECT_EQ(row(55), (V{63, 21, 84, 63, 21, 2}));
  EXPECT_EQ(row(57), (V{42, 21, 63, 63, 21, 1}));
  EXPECT_EQ(row(73), (V{84, 84, 42, 21, 21, 2}));
  EXPECT_EQ(row(75), (V{84, 63, 21, 21, 21, 1}));
  for (int b : {31, 32, 33}) EXPECT_EQ(row(b), (V{84, 105, 63, 84, 42, 2})) << b;
  // The blocks starting at 46, 58 and 64 share their presets step by step, so a change to one has
  // to be made in all three.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(row(58 + i), row(46 + i)) << i;
    EXPECT_EQ(row(64 + i), row(46 + i)) << i;
  }
  EXPECT_EQ(row(76), row(0));
  EXPECT_EQ(row(200), row(0));
  EXPECT_EQ(row(-5), row(0));
  // Talents in steps of 21; six-value classes go down 4 3 2 2 1 1.
  for (int b = 1; b <= 75; ++b) {
    V r = row(b);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i] % 21, 0) << b;
    // Professions 31 to 33 have step 0, which would index one past the end of the six levels.
    if (b < 31 || b > 33) {
      // Step 6 picks index 0 and step 1 picks index 5. Profession 9 has step 4, so index 2 gives
      // level 2, as in its row above.
      EXPECT_EQ(r[5], (V{4, 3, 2, 2, 1, 1})[static_cast<size_t>(6 - gm_GetBerufsStufe(b))]) << b;
    }
  }
}

TEST(GmBeruf, TrainingPresets) {
  auto row = [](int t) {
    uint8_t v[6];
    gm_GetAusbildungsVorlage(t, v);
    return std::vector<int>(v, v + 6);
  };
  using V = std::vector<int>;
  EXPECT_EQ(row(0), (V{0, 0, 0, 0, 0, 0}));
  // Trainings in one loop share a row. The sixth value is 0 in each row, so a training contributes
  // talents but no level.
  for (int t : {1, 15, 19}) EXPECT_EQ(row(t), (V{42, 0, 126, 126, 21, 0})) << t;
  for (int t : {2, 16, 20}) EXPECT_EQ(row(t), (V{21, 0, 84, 84, 0, 0})) << t;
  EXPECT_EQ(row(3), (V{84, 84, 0, 0, 84, 0}));
  EXPECT_EQ(row(4), (V{21, 42, 0, 0, 42, 0}));
  for (int t : {5, 7, 9, 13, 17, 21, 23, 25}) EXPECT_EQ(row(t), (V{84, 84, 21, 21, 42, 0})) << t;
  for (int t : {6, 8, 10, 11, 12, 14, 18, 22, 24, 26}) EXPECT_EQ(row(t), (V{42, 42, 0, 0, 21, 0})) << t;
  EXPECT_EQ(row(27), row(0));
}
