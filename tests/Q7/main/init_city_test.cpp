// City description files: the list parser, the ini reader's keys, defaults,
// neighbours and limits, over the sample model's prototype names.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "err.h"
#include "gm.h"
#include "init_city.h"
#include "m_alloc.h"
#include "main_menu.h"
#include "main_state.h"
#include "pl_file.h"
#include "zt_paths.h"

namespace {

// Runs the number list parser and the city description reader over ini files written below the
// working directory, then checks the fields and raw bytes they leave in gm_Staedte. The fixture
// opens the game model once for the suite, because building, goods and currency names in a
// description become prototype numbers. Each fixture test writes or removes its own files before
// it reads. gm_Staedte is global and carries over between tests, so several of them first fill it
// with a junk byte that no default could be mistaken for. The last tests need no description file
// and cover the info text's fallback and the town names a city save refuses.
void NoExit() {}

// The index counts 32-bit slots, not bytes: slot 1 is bytes 4 to 7. The copy avoids reading an
// int32_t through a byte pointer that may not be aligned for it.
int32_t Int(const uint8_t* block, int i) {
  int32_t v;
  std::memcpy(&v, block + 4 * i, sizeof v);
  return v;
}

// The same for 16-bit slots: with a block starting at byte 2 of an entry, slot 1 is bytes 4 and 5
// of that entry.
uint16_t U16(const uint8_t* block, int i) {
  uint16_t v;
  std::memcpy(&v, block + 2 * i, sizeof v);
  return v;
}

class CityIni : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    err_Open(NoExit, nullptr, nullptr, 0);
    m_init(64);
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
  }
  static void TearDownTestSuite() { gm_Close(); }

  // Parents are made before their subfolders. main_GamePath must lead to the same relative folder
  // that Write and Remove spell out, or the reader would look elsewhere and every city would read
  // as missing.
  void SetUp() override {
    pl_MakeDir("game");
    pl_MakeDir("game/gamedata");
    pl_MakeDir("game/gamedata/cities");
    std::snprintf(main_GamePath, sizeof main_GamePath, "game/");
  }

  // The stream is a temporary, so the file is flushed and closed when the statement ends and is
  // complete before a test reads it.
  static void Write(const std::string& city, const std::string& text) {
    std::ofstream("game/gamedata/cities/" + city + ".ini", std::ios::binary) << text;
  }
  // The result is ignored, since the file need not exist.
  static void Remove(const std::string& city) { std::remove(("game/gamedata/cities/" + city + ".ini").c_str()); }
};

TEST(CityList, ParsesCommaSeparatedNumbers) {
  struct Case {
    const char* text;
    int n;
    int count;
    int32_t want[4];
  };
  const Case cases[] = {
      {"1,2,3", 4, 3, {1, 2, 3, -7}},
      {"10, 20", 4, 2, {10, 20, -7, -7}},        // the blank after the comma is skipped
      {"5", 4, 1, {5, -7, -7, -7}},              // no comma: one item
      {"1,2,3,4,5,6", 4, 4, {1, 2, 3, 4}},       // at most n
      {"x,7,,-3", 4, 4, {0, 7, 0, -3}},          // no number reads 0
      {"", 4, 0, {-7, -7, -7, -7}},
      {"99999999999,-99999999999", 4, 2, {INT32_MAX, INT32_MIN, -7, -7}},  // saturated
      {"2147483647,-2147483648,2147483648", 4, 3, {INT32_MAX, INT32_MIN, INT32_MAX, -7}},
      {"12abc,  +4", 4, 2, {12, 4, -7, -7}},
  };
  for (const Case& c : cases) {
    // -7 marks an item the parser did not touch: "10, 20" returns 2 and must leave the last two at
    // -7.
    int32_t out[4] = {-7, -7, -7, -7};
    EXPECT_EQ(init_ParseIntList(c.text, out, c.n), c.count) << c.text;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.want[i]) << c.text << " item " << i;
  }
  // With room for no items nothing may be written, and a null text counts as an empty list.
  int32_t one = 9;
  EXPECT_EQ(init_ParseIntList("1,2", &one, 0), 0);
  EXPECT_EQ(one, 9);
  EXPECT_EQ(init_ParseIntList(nullptr, &one, 1), 0);
}

TEST_F(CityIni, MissingFileGivesEveryDefault) {
  // A field the reader failed to set would show this pattern instead of its default.
  std::memset(gm_Staedte, 0x5A, sizeof gm_Staedte);
  Remove("Nirgendwo");
  EXPECT_EQ(init_ReadStadtIni("Nirgendwo", 0), 1);
  const StadtEintrag& s = gm_Staedte[0];
  // The default name is used, not the name that was asked for.
  EXPECT_STREQ(s.name, "Unknown");
  EXPECT_EQ(s.kopf_a[0], 0);
  EXPECT_EQ(s.kopf_a[1], 0);
  EXPECT_EQ(s.kopf_b, 4);
  EXPECT_EQ(s.v2[0], 1400);
  EXPECT_EQ(s.v2[1], 1400);
  EXPECT_EQ(s.waehrung, gm_GetObjektProtByName("GOLDGULDEN"));
  // Rules out that both sides of the comparison above are merely the 0 of an unknown name.
  EXPECT_GT(s.waehrung, 0);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(s.einwohner[i].jahr, 1400);
    EXPECT_EQ(s.einwohner[i].wert, 0);
    EXPECT_EQ(s.prunk[i].jahr, 1400);
  }
  for (int i = 0; i < 52; ++i) EXPECT_EQ(Int(s.block208, i), 0);
  // Record 0 clears the whole table: no neighbours.
  for (int r = 1; r < GM_MAX_STAEDTE; ++r) EXPECT_EQ(gm_Staedte[r].name[0], 0) << r;
}

TEST_F(CityIni, ReadsEveryKeyIntoItsField) {
  // One file mixes plain keys with edge cases: Einwohner_3 is left out, one privilege exceeds a
  // byte, and Umland2 has eleven items whose only known good comes last, so a nonzero good there
  // would mean the limit of ten was passed.
  Write("Teststadt",
        "[A - ALLGEMEIN]\nStadtname=Teststadt\nKartenPosition=12,34\nMaxPlayer=3\nGlaube=1\n"
        "HistorieStart=1401\nHistorieEnde=1433\nWaehrung=ob_SILBERTALER\nLand=2\nSprache=3\n"
        "KartenOffset=10, 20\n"
        "[A - EINWOHNER]\nEinwohner_0=1400,500\nEinwohner_1=1410,800\nEinwohner_2=1420,900\nEinwohner_4=1430,1000\n"
        "[A - PRUNK]\nPrunk_0=1400,7\n"
        "[B - WETTER]\nRegenwahrscheinlichkeit=35,20,45,40\nSchneewahrscheinlichkeit=0,0,5,60\n"
        "Zufrierenwahrscheinlichkeit=30\n"
        "[C - PRIVILEGIEN]\nPrivilegien=1,2,3,4,5,6,7,8,9,10,300\n"
        "[E - UMLAND]\nUmland0=gb_KATE, 3, ob_TANNENHOLZ, ob_BRUCHSTEIN\nUmland1=gb_ZIEHBRUNNEN\n"
        "Umland2=gb_KATE,1,ob_A,ob_B,ob_C,ob_D,ob_E,ob_F,ob_G,ob_H,ob_TANNENHOLZ\nUmland3=gb_GIBTESNICHT,2\n"
        "[F - GESETZE]\nVerfassungsgesetze=1,1,1,1,1,1,1,1,1,1,1,1,1\nFinanzgesetze=2,2,2,2,2,2,2,2,2,2,2,2\n"
        "Strafgesetze=3\nGildengesetze=4,4,4,4,4,4\nKirchengesetze=5,5,5,5,5,5,5\nDiebeRaeubergesetze=6,6,6,6,6,6,6,6\n"
        "[KONTOR]\nImport=ob_EISENERZ, ob_MARMOR, ob_NICHTS\nExport=ob_TANNENHOLZ\n");
  init_ReadStadtIni("Teststadt", 0);
  const StadtEintrag& s = gm_Staedte[0];
  EXPECT_STREQ(s.name, "Teststadt");
  EXPECT_EQ(s.kopf_a[0], 12);
  EXPECT_EQ(s.kopf_a[1], 34);
  EXPECT_EQ(s.kopf_b, 3);
  EXPECT_EQ(s.glaube, 1);
  EXPECT_EQ(s.v2[0], 1401);
  EXPECT_EQ(s.v2[1], 1433);
  // The file writes the name with its "ob_" prefix, while the lookup takes it without.
  EXPECT_EQ(s.waehrung, gm_GetObjektProtByName("SILBERTALER"));
  EXPECT_EQ(s.b2a[0], 2);
  EXPECT_EQ(s.b2a[1], 3);
  EXPECT_EQ(Int(s.block8b, 0), 10);  // "10, 20"
  EXPECT_EQ(Int(s.block8b, 1), 20);
  EXPECT_EQ(s.einwohner[2].wert, 900);
  EXPECT_EQ(s.einwohner[3].jahr, 1400);  // a missing pair reads (1400, 0)
  EXPECT_EQ(s.einwohner[3].wert, 0);
  // The gap at Einwohner_3 does not shift later pairs; the number in the key chooses the index.
  EXPECT_EQ(s.einwohner[4].wert, 1000);
  EXPECT_EQ(s.prunk[0].wert, 7);
  const int32_t rain[4] = {35, 20, 45, 40}, snow[4] = {0, 0, 5, 60};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s.gruppe_a[i], rain[i]);
    EXPECT_EQ(s.gruppe_b[i], snow[i]);
  }
  EXPECT_EQ(s.v3, 30);
  EXPECT_EQ(s.b11[0], 1);
  EXPECT_EQ(s.b11[9], 10);
  // 300 keeps only its low byte, 44.
  EXPECT_EQ(s.b11[10], 300 & 0xFF);  // stored as a byte
  // Surroundings: building, count, goods.
  EXPECT_EQ(s.eintraege18[0][0], gm_GetGebaeudeProtByName("KATE"));
  EXPECT_EQ(s.eintraege18[0][1], 3);
  // An entry is 18 bytes: building, count, then eight 16-bit goods from byte 2.
  EXPECT_EQ(U16(s.eintraege18[0] + 2, 0), gm_GetObjektProtByName("TANNENHOLZ"));
  EXPECT_EQ(U16(s.eintraege18[0] + 2, 1), gm_GetObjektProtByName("BRUCHSTEIN"));
  EXPECT_EQ(U16(s.eintraege18[0] + 2, 2), 0);
  // Only a building: count 0, no goods.
  EXPECT_EQ(s.eintraege18[1][0], gm_GetGebaeudeProtByName("ZIEHBRUNNEN"));
  EXPECT_GT(s.eintraege18[1][0], 0);
  for (int b = 1; b < 18; ++b) EXPECT_EQ(s.eintraege18[1][b], 0) << b;
  // Items past the tenth are ignored; unknown names store 0.
  for (int g = 0; g < 8; ++g) EXPECT_EQ(U16(s.eintraege18[2] + 2, g), 0) << g;
  // An unknown building does not void its entry: the count 2 is still stored.
  EXPECT_EQ(s.eintraege18[3][0], 0);
  EXPECT_EQ(s.eintraege18[3][1], 2);
  for (int i = 4; i < 8; ++i)
    for (int b = 0; b < 18; ++b) EXPECT_EQ(s.eintraege18[i][b], 0);
  // Laws: each group keeps as many numbers as it has slots.
  const int want[52] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // constitution, 13th dropped
                        2, 2, 2, 2, 2, 2, 2, 2,              // finance: 8 of 12
                        3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // penal laws unaffected
                        4, 4, 4, 4, 4, 4,
                        5, 5, 5, 5, 5, 5, 5,
                        6, 6, 6, 6, 6, 6, 6};
  // The groups lie end to end with 12, 8, 12, 6, 7 and 7 slots, so penal law starts at slot 20.
  // Its single number fills that slot and leaves 21 to 31 at 0, and the surplus of a longer list
  // never spills into the next group.
  for (int i = 0; i < 52; ++i) EXPECT_EQ(Int(s.block208, i), want[i]) << "law slot " << i;
  EXPECT_EQ(U16(s.block64, 0), gm_GetObjektProtByName("EISENERZ"));
  EXPECT_EQ(U16(s.block64, 1), gm_GetObjektProtByName("MARMOR"));
  EXPECT_EQ(U16(s.block64, 2), 0);
  // Exports start at slot 16 however few imports are listed.
  EXPECT_EQ(U16(s.block64, 16), gm_GetObjektProtByName("TANNENHOLZ"));
  EXPECT_EQ(U16(s.block64, 17), 0);
}

TEST_F(CityIni, NeighboursFillRecordsOneToThreeWithoutFollowingTheirs) {
  // Blanks around the names are dropped, and only the first three neighbours have a record to go
  // to.
  Write("Heim", "[A - ALLGEMEIN]\nStadtname=Heim\nNachbarStadt=Eins,  Zwei,Drei , Vier, Fuenf\n");
  Write("Eins", "[A - ALLGEMEIN]\nStadtname=Eins\nWaehrung=ob_SILBERTALER\nNachbarStadt=Zwei\n");
  Write("Zwei", "[A - ALLGEMEIN]\nStadtname=Zwei\nHistorieStart=1405\n");
  Remove("Drei");  // a missing neighbour file reads the defaults
  Write("Vier", "[A - ALLGEMEIN]\nStadtname=Vier\n");
  std::memset(gm_Staedte, 0x33, sizeof gm_Staedte);
  init_ReadStadtIni("Heim", 0);
  EXPECT_STREQ(gm_Staedte[0].name, "Heim");
  EXPECT_STREQ(gm_Staedte[1].name, "Eins");
  EXPECT_EQ(gm_Staedte[1].waehrung, gm_GetObjektProtByName("SILBERTALER"));
  EXPECT_STREQ(gm_Staedte[2].name, "Zwei");
  EXPECT_EQ(gm_Staedte[2].v2[0], 1405);
  // A missing file still uses up its record, so Vier does not move up into it although its file
  // exists.
  EXPECT_STREQ(gm_Staedte[3].name, "Unknown");
  EXPECT_EQ(gm_Staedte[3].kopf_b, 4);
}

TEST_F(CityIni, RefusesNamesThatLeaveTheCitiesFolder) {
  // The target file really exists. An absent one would give a record named "Unknown", so the empty
  // name below can only come from the refusal.
  pl_MakeDir("game/gamedata/cities/sub");
  std::ofstream("game/gamedata/cities/sub/Tief.ini") << "[A - ALLGEMEIN]\nStadtname=Tief\n";
  Write("Heim", "[A - ALLGEMEIN]\nStadtname=Heim\nNachbarStadt=sub/Tief,../cities/Heim\n");
  init_ReadStadtIni("Heim", 0);
  // Refused neighbours keep their cleared records; the next one takes the next record.
  EXPECT_EQ(gm_Staedte[1].name[0], 0);
  EXPECT_EQ(gm_Staedte[2].name[0], 0);
  EXPECT_EQ(gm_Staedte[3].name[0], 0);
}

TEST_F(CityIni, LongNamesAreCut) {
  const std::string long_name(80, 'N');
  Write("Lang", "[A - ALLGEMEIN]\nStadtname=" + long_name + "\n");
  init_ReadStadtIni("Lang", 0);
  // 31 characters and the terminator are kept.
  EXPECT_EQ(std::string(gm_Staedte[0].name), long_name.substr(0, 31));
}

// Files a careless or hostile editor may leave: each is read without harm.
TEST_F(CityIni, BadFilesReadWithinTheirLimits) {
  struct Case {
    const char* fixture;
    int32_t max_player;
    int32_t first_law;
  };
  // A key that is present but holds no number reads 0, while a key outside its section counts as
  // missing and gives the default, hence 0 against 4 for the player limit.
  const Case cases[] = {
      {"longlines", 4, 7},      // keys past the 256-character buffer are cut
      {"manyitems", 9 & 0xFF, 1},  // thousands of list items
      {"notnumbers", 0, 0},     // words where numbers belong
      {"nosections", 4, 0},     // keys outside their sections
  };
  for (const Case& c : cases) {
    std::ifstream in(zt_TestData("/cityini/") + c.fixture + ".ini", std::ios::binary);
    ASSERT_TRUE(in) << c.fixture;
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Write("Schlecht", text);
    std::memset(gm_Staedte, 0x11, sizeof gm_Staedte);
    EXPECT_EQ(init_ReadStadtIni("Schlecht", 0), 1) << c.fixture;
    const StadtEintrag& s = gm_Staedte[0];
    // The fill left no zero byte in the record, so this holds only if the reader ended the name
    // within its field.
    EXPECT_LT(std::strlen(s.name), sizeof s.name) << c.fixture;
    EXPECT_EQ(s.kopf_b, c.max_player) << c.fixture;
    EXPECT_EQ(Int(s.block208, 0), c.first_law) << c.fixture;
  }
}

TEST(CityInfo, FallsBackToTheCityName) {
  char out[64];
  init_GetStadtInfoText("Augsburg", out, sizeof out);
  EXPECT_STREQ(out, "Augsburg");  // no catalogue loaded: no label
  // Four bytes hold three characters and the terminator.
  char small[4];
  init_GetStadtInfoText("Augsburg", small, sizeof small);
  EXPECT_STREQ(small, "Aug");
}

TEST(CitySave, RefusesTownNamesThatNameNoFile) {
  // Each name is empty or holds a slash, backslash or colon, which would make it a path instead of
  // a plain file name.
  for (const char* town : {"", "../Augsburg", "sub/Augsburg", "a\\b", "c:d"}) {
    EXPECT_EQ(main_CreateCitySave(town, 0), 0) << town;
  }
  EXPECT_EQ(main_CreateCitySave(nullptr, 1), 0);
}

}  // namespace
