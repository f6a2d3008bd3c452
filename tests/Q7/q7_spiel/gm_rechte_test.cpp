// Building rights: the mask table by building kind, the office rule, the
// cases without a building, and the authorisation to run a prototype.
#include <gtest/gtest.h>

#include <cstring>

#include "gm_fixture.h"

namespace {

using gm_fixture::Geb;
using gm_fixture::Obj;

// These are slot numbers in gm_Spieler and also the values written to a building's owner and
// possessor fields. The persons' ids are 100 higher, 105 and 106, so a mix-up of slot and id
// shows.
const int kIch = 5;       // the asking person
const int kAnderer = 6;   // somebody else
const int kFrei = GM_FREE_SLOT;

// Fixture for rights queries. SetUp prepares the two persons, Haus and Berufe shape a building and
// its prototype, and each test then sets profession, office or rank on the asking person before it
// queries. Those fields start at 0.
class RechteTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    for (int s : {kIch, kAnderer}) {
      Spieler& p = gm_Spieler[s];
      // Clearing the whole record has to come first, because slot, mode and id are filled in
      // afterwards.
      p = Spieler{};
      p.slot = static_cast<uint16_t>(s);
      p.playermode = 4;
      p.id = 100 + s;
      // The ids in use are 105 and 106, so -1 makes neither person a relative of the other.
      for (int32_t& v : p.verwandte) v = -1;
    }
    // Only 146 and 147 get a kind and name here. WithoutBuilding relies on both, the first giving
    // 0x4001 and the second 0x1.
    Obj(146, 6, "STAND_ANBAU");
    Obj(147, 2, "STAND");
  }
  // Replaces the profession list of a prototype. All six bytes are cleared first, so a shorter
  // list leaves no entry of an earlier case behind; callers pass at most six values.
  static void Berufe(int prot, std::initializer_list<uint8_t> b) {
    std::memset(lpGebaeudePROT[prot].berufe, 0, 6);
    int i = 0;
    for (uint8_t v : b) lpGebaeudePROT[prot].berufe[i++] = v;
  }
  // Rewrites the prototype with the given kind, then allocates an instance of it. Owner and
  // possessor are set straight on the instance, so they may differ or be kFrei. Loops that call
  // this free the building themselves.
  static GebaeudeINST* Haus(int prot, int kind, uint16_t owner, uint16_t possessor) {
    Geb(prot, kind, {});
    GebaeudeINST* g = gm_AllocGebaeude(prot, GM_FREE_SLOT);
    EXPECT_NE(g, nullptr);
    g->owner = owner;
    g->possessor = possessor;
    return g;
  }
  // Hands out one static object that is in no instance table and must not be freed. Each call
  // overwrites the last one, so only one room can be in use at a time. Apart from prot, everything
  // is 0.
  static ObjekteINST* Raum(int prot) {
    static ObjekteINST r;
    r = ObjekteINST{};
    r.prot = static_cast<uint16_t>(prot);
    return &r;
  }
};

TEST_F(RechteTest, MaskByBuildingKind) {
  struct Case {
    int kind;
    // False does not mean nobody: the field then names kAnderer, so each case has a possessor.
    bool owner, possessor, beruf;  // beruf: the profession matches the prototype's
    // A raum of 0 passes no room at all; other values are object prototype numbers. amt and sonder
    // go to amtsart and sonderamt, and want is the complete mask, not just some bits of it.
    int raum, amt, sonder, want;
  };
  // Rows are best read as differences. For kind 9 the possessor gets 0x54E1, a matching profession
  // adds 0x2200 to make 0x76E1, and ownership on top adds 0x1C to make 0x76FD. For kind 8 room 288
  // turns 0x81 into 0x5081, adding 0x5000.
  const Case cases[] = {
      // kind 9: the possessor with a matching profession and its neighbours
      {9, false, true, true, 0, 0, 0, 0x76E1},
      {9, true, true, true, 0, 0, 0, 0x76FD},
      {9, true, false, true, 0, 0, 0, 0x403D},
      {9, false, true, false, 0, 0, 0, 0x54E1},
      {9, false, false, true, 0, 0, 0, 0x1},
      // workshops
      {8, false, false, false, 0, 0, 0, 0x81},
      {8, false, false, false, 288, 0, 0, 0x5081},
      {8, true, false, false, 0, 0, 0, 0x10BD},
      {8, false, true, true, 0, 0, 0, 0x66E1},
      {8, false, true, false, 0, 0, 0, 0x44E1},
      {22, true, true, true, 0, 0, 0, 0x76FD},
      {5, false, false, false, 0, 0, 0, 0x81},
      // town hall, dwellings and the office rule
      {1, false, false, false, 0, 0, 0, 0x5081},
      {15, false, false, false, 0, 13, 0, 0x5783},
      {1, false, false, false, 0, 15, 0, 0x57B3},
      {1, false, false, false, 0, 10, 0, 0x5081},
      {1, false, false, false, 276, 0, 0, 0x1080},
      {1, false, false, false, 276, 14, 0, 0x5783},
      {3, false, false, false, 0, 0, 0, 0},
      {3, false, false, false, 0, 10, 0, 0x30},
      {3, false, false, false, 0, 15, 0, 0x702},
      // residence
      {2, true, false, false, 0, 0, 0, 0x3C},
      {2, false, true, false, 0, 0, 0, 0x5661},
      {2, true, true, false, 0, 0, 0, 0x567D},
      {2, false, false, false, 0, 0, 0, 0},
      // hideout and kind 19
      {4, true, false, false, 0, 0, 0, 0x50BD},
      {4, false, true, true, 0, 0, 0, 0x66E1},
      {19, false, true, false, 0, 0, 0, 0x44E1},
      {19, false, false, true, 0, 0, 0, 0},
      // kind 6
      {6, false, false, false, 0, 0, 0, 0x5001},
      {6, true, false, false, 0, 0, 0, 0x503D},
      {6, false, true, false, 0, 0, 0, 0x5661},
      {6, false, false, false, 0, 15, 0, 0x5031},
      // bank
      {7, false, false, false, 0, 0, 0, 0x1},
      {7, false, false, false, 229, 0, 0, 0x5001},
      {7, false, false, false, 243, 0, 0, 0x1},
      {7, false, false, false, 20, 0, 0, 0x5001},
      {7, true, false, false, 0, 0, 0, 0x103D},
      {7, false, true, true, 230, 0, 0, 0x7661},
      {7, false, true, false, 0, 0, 0, 0x4461},
      // market, farms, robbers' camp
      {10, true, true, true, 0, 0, 0, 0x1},
      {11, false, false, false, 0, 0, 0, 0x4081},
      {12, false, false, false, 20, 0, 0, 0},
      {13, false, true, false, 20, 0, 0, 0x56F1},
      {17, true, false, false, 20, 0, 0, 0x403C},
      {11, false, false, false, 253, 0, 0, 0x4001},
      {16, false, true, true, 0, 0, 0, 0x76E1},
      {16, false, true, false, 0, 0, 0, 0x54E1},
      {16, true, false, false, 0, 0, 0, 0x3C},
      {16, false, false, true, 0, 0, 0, 0},
      // Zunft houses by special office
      {23, false, false, false, 0, 0, 30, 0x52F1},
      {23, false, false, false, 0, 0, 31, 0x5081},
      {24, false, false, false, 0, 0, 31, 0x52F1},
      {25, false, false, false, 0, 0, 31, 0x5081},
      {25, false, false, false, 0, 0, 32, 0x52F1},
      {26, false, false, false, 0, 0, 33, 0x52F1},
      // none, and the final room rules
      {0, true, true, true, 0, 15, 0, 0},
      {27, true, true, true, 0, 0, 0, 0},
      {29, true, true, true, 0, 0, 0, 0},
      {27, false, false, false, 302, 0, 0, 0x4000},
      {10, false, false, false, 288, 0, 0, 0x5001},
  };
  // Prototype 40 + kind; its professions hold the matching value of the
  // kind's class, never the other one.
  for (const Case& c : cases) {
    // Kinds in the table stay below 30, so the remainder changes nothing and kind 9 uses prototype
    // 49.
    const int prot = 40 + (c.kind % 30);
    const int klasse = gm_GetBerufsKlasseForGebTyp(c.kind);
    const int passt = klasse ? gm_GetBerufFromKlasseStufe(klasse, 1) : 0;
    // The wrong profession is the second step of the same class, so a row without a match still
    // has a person of the right class. A kind without a class gives 0 for both, and the beruf
    // column then has no effect.
    const int anders = klasse ? gm_GetBerufFromKlasseStufe(klasse, 2) : 0;
    GebaeudeINST* g = Haus(prot, c.kind, c.owner ? kIch : kAnderer, c.possessor ? kIch : kAnderer);
    ASSERT_NE(g, nullptr);
    Berufe(prot, {static_cast<uint8_t>(passt)});
    Spieler& ich = gm_Spieler[kIch];
    ich.beruf = static_cast<uint8_t>(c.beruf ? passt : anders);
    ich.amtsart = static_cast<uint8_t>(c.amt);
    ich.sonderamt = static_cast<uint8_t>(c.sonder);
    const int r = gm_GetGebaeudeRechte(kIch, g, c.raum ? Raum(c.raum) : nullptr, nullptr);
    EXPECT_EQ(r, c.want) << std::hex << "kind " << std::dec << c.kind << " O" << c.owner << " P" << c.possessor
                         << " m" << c.beruf << " R" << c.raum << " amt " << c.amt << " s " << c.sonder << " got 0x"
                         << std::hex << r;
    // Freed in each round so that no building possessed by kIch carries over into later cases.
    gm_FreeGebaeude(g);
  }
}

// kIch is the owner and room 288 is passed, which adds bits elsewhere, yet the result is 0: a
// missing possessor outweighs both.
TEST_F(RechteTest, WithoutPossessorNothing) {
  for (int kind : {1, 2, 8, 9, 10, 23}) {
    GebaeudeINST* g = Haus(40 + kind, kind, kIch, kFrei);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gm_GetGebaeudeRechte(kIch, g, Raum(288), nullptr), 0) << kind;
    gm_FreeGebaeude(g);
  }
  // A slot that names nobody owns nothing, even where the owner field is empty.
  GebaeudeINST* g = Haus(49, 9, kFrei, kAnderer);
  // Asker and owner field hold the same free marker. The answer is a stranger's 0x1, not the
  // 0x403D a real owner gets in the mask table.
  EXPECT_EQ(gm_GetGebaeudeRechte(kFrei, g, nullptr, nullptr), 0x1);
}

TEST_F(RechteTest, KindTwentyEightNeedsClassEightOrAKindNineBuilding) {
  GebaeudeINST* g = Haus(68, 28, kAnderer, kAnderer);
  Spieler& ich = gm_Spieler[kIch];
  ich.beruf = 27;  // class 8
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, g, nullptr, nullptr), 1);
  ich.beruf = 47;
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, g, nullptr, nullptr), 0);
  // This house is never passed to the query; merely possessing it gives the right to the kind 28
  // building.
  GebaeudeINST* h = Haus(49, 9, kAnderer, kIch);
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, g, nullptr, nullptr), 1);
  // The house still exists, but the right goes with its possessor, so it ends at once.
  h->possessor = kAnderer;
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, g, nullptr, nullptr), 0);
}

TEST_F(RechteTest, WithoutBuilding) {
  GebaeudeINST* werk = Haus(48, 8, kAnderer, kIch);
  Spieler& anderer = gm_Spieler[kAnderer];
  anderer.arbeitsplatz = gm_GebHandle(werk);
  // 0x800 comes from possessing the workplace of the person passed in. Room 288 adds 0x5000 to
  // that. kAnderer owns the same workshop without possessing it and gets 0.
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, nullptr, &anderer), 0x800);
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, Raum(288), &anderer), 0x5800);
  EXPECT_EQ(gm_GetGebaeudeRechte(kAnderer, nullptr, nullptr, &anderer), 0);
  anderer.arbeitsplatz = 0;
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, nullptr, &anderer), 0);
  // Only a market stall without building and person.
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, Raum(146), nullptr), 0x4001);
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, Raum(147), nullptr), 0x1);
  // Other rooms give -1 rather than 0. As a mask -1 has all bits set, so a caller must test for it
  // before testing single bits.
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, Raum(144), nullptr), -1);
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, Raum(288), nullptr), -1);
  EXPECT_EQ(gm_GetGebaeudeRechte(kIch, nullptr, nullptr, nullptr), 0);
}

// The query takes a prototype number, so no building is allocated. For kinds 8 and 19 the answer
// is 1 if the prototype lists the profession, 2 if only another prototype of that kind does, and 0
// otherwise: at prototype 20, profession 19 gives 1, 21 gives 2 through prototype 21, and 22 gives
// 0.
TEST_F(RechteTest, Authorisation) {
  // Workshops of kind 8 (profession class 6), kind 9 (class 8), kind 19
  // (class 10), the bank (class 7), a farm, the town hall and dwellings.
  Geb(20, 8, {});
  Berufe(20, {19, 20});
  Geb(21, 8, {});
  Berufe(21, {21});
  Geb(26, 9, {});
  Berufe(26, {25, 0, 27});     // up to the first 0
  Geb(44, 19, {});
  Berufe(44, {52});
  Geb(45, 19, {});
  Berufe(45, {53});
  Geb(50, 7, {});
  Berufe(50, {13});
  Geb(51, 7, {});
  Berufe(51, {14});
  Geb(11, 11, {});
  Berufe(11, {1, 2, 3});
  Geb(36, 15, {});
  Geb(37, 3, {});
  Geb(38, 1, {});
  Geb(39, 6, {});
  // All five are kind 2, so the different ranks they ask for hang on the prototype number.
  // Prototype 5 gives 2 at stand 2 and 1 at stand 3, while 8 gives 1 even at stand 0.
  for (int r = 4; r <= 8; ++r) Geb(r, 2, {});
  Geb(60, 23, {});
  Geb(61, 10, {});
  const struct {
    int prot, beruf, amt, stand, want;
  } cases[] = {
      {20, 19, 0, 0, 1},  {20, 20, 0, 0, 1}, {20, 21, 0, 0, 2}, {20, 22, 0, 0, 0}, {21, 19, 0, 0, 2},
      {26, 25, 0, 0, 1},  {26, 27, 0, 0, 0}, {20, 46, 0, 0, 0},
      {44, 52, 0, 0, 1},  {44, 53, 0, 0, 2}, {44, 54, 0, 0, 0},
      {50, 13, 0, 0, 1},  {50, 14, 0, 0, 0},                    // the bank: only its own professions
      {11, 1, 0, 0, 0},                                         // farms: never
      {38, 0, 15, 0, 1},  {36, 0, 15, 0, 1}, {39, 0, 15, 0, 1}, {37, 0, 15, 0, 0}, {37, 0, 10, 0, 1},
      {38, 0, 10, 0, 0},  {36, 0, 0, 0, 0},
      {4, 0, 0, 0, 2},    {4, 0, 0, 1, 1},   {5, 0, 0, 2, 2},   {5, 0, 0, 3, 1},   {6, 0, 0, 3, 2},
      {6, 0, 0, 4, 1},    {7, 0, 0, 4, 2},   {7, 0, 0, 5, 1},   {8, 0, 0, 0, 1},
      {60, 0, 0, 0, 1},   {61, 0, 0, 0, 1},
  };
  Spieler& ich = gm_Spieler[kIch];
  for (const auto& c : cases) {
    ich.beruf = static_cast<uint8_t>(c.beruf);
    ich.amtsart = static_cast<uint8_t>(c.amt);
    ich.stand = static_cast<uint8_t>(c.stand);
    EXPECT_EQ(gm_CheckGebaeudeBerechtigung(c.prot, kIch), c.want)
        << "prot " << c.prot << " beruf " << c.beruf << " amt " << c.amt << " stand " << c.stand;
  }
  // Prototype 61 grants 1 to kIch without profession, office or rank, so the 0 here comes from the
  // person alone.
  EXPECT_EQ(gm_CheckGebaeudeBerechtigung(61, kFrei), 0);
  EXPECT_EQ(gm_CheckGebaeudeBerechtigung(61, 7), 0);  // a free slot
  // Building prototypes run from 0 to 71, so 72 is the first index past the table.
  EXPECT_EQ(gm_CheckGebaeudeBerechtigung(72, kIch), 0);
}

}  // namespace
