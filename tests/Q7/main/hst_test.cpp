// The town history: dates, alternatives, references, command lines, the
// entry steps over the sample town's set, its saved form and the round's
// seed, on the sample text catalogue and a sample model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "d2_text.h"
#include "err.h"
#include "gm.h"
#include "hst.h"
#include "io_text.h"
#include "m_alloc.h"
#include "main_round.h"
#include "main_state.h"
#include "pl_sys.h"
#include "round_fixture.h"
#include "sim.h"
#include "txt.h"
#include "vfs.h"
#include "view_display.h"
#include "zt_paths.h"

namespace {

constexpr char kSet[] = "historie\\text_H_Augsburg";
constexpr int kFirst = 16000;  // the sample set's first label

intptr_t Ref(const std::string& s) { return d2_MakeTextRef(s.c_str()); }

// The formatter writes only with the 2D layer open: the suite runs on an
// offscreen display with the sample texts.
class HstTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    io_SetLanguage("german");
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    cm_Open();
    amt_InitAemter();
    rf_InstallRound();
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    ASSERT_NE(rf_NewTown(), nullptr);
    std::snprintf(gm_Staedte[gm_AktStadt].name, sizeof gm_Staedte[0].name, "Augsburg");
    hst_Reset();
  }
  void TearDown() override {
    hst_Reset();
    main_RoundHk = main_RoundHooks{};
    he_FreeAllHandlungen();
    gm_Close();
    gm_Svc = gm_Services{};
  }
  static vd_Display display_;
  // A living person of a kind with an office, a sex and wealth in cash.
  static Spieler* Person(int kind, int office, int sex, int32_t cash = 0) {
    Spieler* p = rf_Person(kind);
    if (!p) return nullptr;
    p->amtsart = static_cast<uint8_t>(office);
    p->geschlecht = static_cast<uint8_t>(sex);
    static int n = 0;
    n = (n + 1) % 100;
    std::snprintf(p->vorname, sizeof p->vorname, "%s%d", sex ? "Anna" : "Jakob", n);
    std::snprintf(p->name, sizeof p->name, "Welser");
    if (cash) rf_Money(p, cash);
    return p;
  }
  static std::string Name(const Spieler* p) {
    char out[IO_NAME_SIZE];
    io_GetPersonName(p->slot, 0, 7, out);
    return out;
  }
  // Pass 2 of a fake text with a command label: the result, or "FAIL".
  static std::string Pass2(const std::string& text, const std::string& command = "") {
    static char buf[HST_TEXT_BUFFER];
    std::snprintf(buf, sizeof buf, "%s", text.c_str());
    return hst_ParseText_Fake_2nd_Pass(buf, Ref(command)) ? std::string(buf) : "FAIL";
  }
};

vd_Display HstTest::display_;

// ---- dates -------------------------------------------------------------------------

TEST_F(HstTest, DatesGiveTheirRoundAndDisplayForm) {
  hst_S.first = 0;  // a set is loaded
  struct Case {
    const char* label;
    int ok;
    int round;
    const char* shown;
  } const cases[] = {
      {"12.03.1405", 1, 5, "Augsburg, 12 M\xe4rz 1405"},
      {"00.07.1405", 1, 5, "Augsburg, Juli 1405"},
      {"00.00.1405", 1, 5, "Augsburg, 1405"},
      {"09.00.1399", 1, -1, "Augsburg, 1399"},  // a month 0 wins over the day
      {"12-12/1410", 1, 10, "Augsburg, 12 Dezember 1410"},
      {"1.03.1405", 0, 0, ""},
      {"12.03.14055", 0, 0, ""},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char out[HST_DATE_BUFFER] = "";
    int round = 0;
    ASSERT_EQ(hst_ParseDate(Ref(c.label), HST_DATE_DISPLAY, &round, out), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(round, c.round);
    EXPECT_STREQ(out, c.shown);
  }
}

TEST_F(HstTest, DateFlagsCopyTheRawDate) {
  hst_S.first = 0;
  char out[16];
  std::memset(out, 'x', sizeof out);
  int round = 0;
  ASSERT_EQ(hst_ParseDate(Ref("00.07.1405"), HST_DATE_RAW | HST_DATE_LAST, &round, out), 1);
  EXPECT_EQ(std::string(out, 11), "00.07.1405x");  // no terminator written
  EXPECT_STREQ(hst_S.lastDate, "00.07.1405");
  // Nothing is parsed without a set.
  hst_S.first = -1;
  EXPECT_EQ(hst_ParseDate(Ref("00.07.1405"), 0, &round, out), 0);
}

// ---- texts ---------------------------------------------------------------------------

TEST_F(HstTest, AlternativesKeepTheirSideOfTheHistory) {
  struct Case {
    const char* text;
    const char* real;  // null: a syntax error
    const char* fake;
  } const cases[] = {
      {"[a#b]", "a", "b"},
      {"x[a#b]y[e#f]z", "xayez", "xbyfz"},
      {"[#b]c", "c", "bc"},
      {"plain", "plain", "plain"},
      {"", "", ""},
      {"[a]", nullptr, nullptr},
      {"a#b", nullptr, nullptr},
      {"[[a#b]]", nullptr, nullptr},
      {"[a#b#c]", nullptr, nullptr},
      {"a]b", nullptr, nullptr},
      {"[a#b", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char real[HST_TEXT_BUFFER] = "unchanged";
    char fake[HST_TEXT_BUFFER] = "unchanged";
    const int r = hst_ParseText_Real(real, Ref(c.text));
    const int f = hst_ParseText_Fake_1st_Pass(fake, Ref(c.text));
    EXPECT_EQ(r, c.real != nullptr);
    EXPECT_EQ(f, c.fake != nullptr);
    EXPECT_STREQ(real, c.real ? c.real : "unchanged");
    EXPECT_STREQ(fake, c.fake ? c.fake : "unchanged");
  }
}

TEST_F(HstTest, LabelsLongerThanATextFail) {
  char out[HST_TEXT_BUFFER];
  const std::string longest(HST_TEXT_MAX, 'a');
  EXPECT_EQ(hst_ParseText_Fake_1st_Pass(out, Ref(longest)), 1);
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(HST_TEXT_MAX));
  EXPECT_EQ(hst_ParseText_Fake_1st_Pass(out, Ref(longest + "a")), 0);
  EXPECT_EQ(hst_ParseText_Real(out, Ref(longest + "a")), 0);
  EXPECT_EQ(hst_ParseCommandline_2nd_Pass(Ref(longest + "a")), 0);
  EXPECT_EQ(hst_ParseText_Fake_1st_Pass(out, -1), 0);
}

// ---- references --------------------------------------------------------------------

TEST_F(HstTest, ReferencesAreReplacedInPlace) {
  Spieler* mayor = Person(0, 15, 0);
  ASSERT_NE(mayor, nullptr);
  const std::string name = Name(mayor);
  ASSERT_GT(name.size(), 3u);
  EXPECT_EQ(Pass2("Heil _BUERGERMEISTER-%0N7-0!"), "Heil " + name + "!");
  // A reference may end the text, right after its second dash or its digits.
  EXPECT_EQ(Pass2("Heil _BUERGERMEISTER-%0N7-"), "Heil " + name);
  EXPECT_EQ(Pass2("_BUERGERMEISTER-%0N7-12"), name);
  // The character that ends a reference is plain text, even an underscore.
  EXPECT_EQ(Pass2("_BUERGERMEISTER-%0N7-1_"), name + "_");
}

TEST_F(HstTest, BrokenReferencesFailThePass) {
  ASSERT_NE(Person(0, 15, 0), nullptr);
  const char* const broken[] = {
      "an ordinary_underscore",          // a blank inside a reference
      "_BUERGERMEISTER",                 // short of its first dash
      "_BUERGERMEISTER-%0N7",            // short of its second dash
      "_BUERGERMEISTER-%0N7-x",          // no digit after the second dash
      "_BUERGERMEISTER-%0N7-1-",         // a third dash
      "_UNBEKANNT-%0N7-1",               // no such replacement
      "_NEW_0_BUERGERMEISTER-%0N7-1",    // a context without a group
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Pass2(text), "FAIL");
  }
  // A reference longer than its buffer.
  EXPECT_EQ(Pass2("_BUERGERMEISTER-" + std::string(300, 'x') + "-1"), "FAIL");
}

TEST_F(HstTest, NewRecordsTheChoiceAndTheLongerNameWins) {
  Spieler* mayor = Person(0, 15, 0);
  Spieler* woman = Person(0, 5, 1);
  Spieler* man = Person(0, 6, 0);
  ASSERT_TRUE(mayor && woman && man);
  EXPECT_EQ(Pass2("_NEW_1_BUERGERMEISTER-%0N7-0", "0_SET_2"), Name(mayor));
  EXPECT_EQ(hst_S.groups[2].slot[1].kind, 0);
  EXPECT_EQ(hst_S.groups[2].slot[1].id, mayor->id);
  // RND_AMTSTRAEGERIN, not RND_AMTSTRAEGER, though both begin the name.
  EXPECT_EQ(Pass2("_NEW_0_RND_AMTSTRAEGERIN-%0N7-0", "0_USE_2"), Name(woman));
  EXPECT_EQ(hst_S.groups[2].slot[0].kind, 3);
  EXPECT_EQ(hst_S.groups[2].slot[0].id, woman->id);
  // "_USE" names the recorded choice again; "_SET" forgets it.
  EXPECT_EQ(Pass2("_USE_0-%0N7-0", "0_USE_2"), Name(woman));
  EXPECT_EQ(Pass2("_USE_0-%0N7-0", "0_SET_2"), "FAIL");
}

TEST_F(HstTest, BadSlotsAndDeadPersonsDeactivateTheGroup) {
  Spieler* woman = Person(0, 5, 1);
  ASSERT_NE(woman, nullptr);
  EXPECT_EQ(Pass2("_NEW_8_RND_AMTSTRAEGERIN-%0N7-0", "0_SET_1"), "FAIL");
  EXPECT_EQ(Pass2("_NEW_9_RND_AMTSTRAEGERIN-%0N7-0", "0_SET_1"), "FAIL");
  EXPECT_EQ(Pass2("_NEW_0_RND_AMTSTRAEGERIN-%0N7-0", "0_SET_1"), Name(woman));
  woman->vitalitaet = 0;
  EXPECT_EQ(Pass2("_USE_0-%0N7-0", "0_USE_1"), "FAIL");
  EXPECT_EQ(hst_S.groups[1].active, 0);
  // The group stays off, for every entry that uses it, until its next "_SET".
  woman->vitalitaet = 1;
  EXPECT_EQ(Pass2("_USE_0-%0N7-0", "0_USE_1"), "FAIL");
  EXPECT_EQ(Pass2("Ohne Verweis", "0_SET_1"), "Ohne Verweis");
  EXPECT_EQ(hst_S.groups[1].active, 1);
}

TEST_F(HstTest, AnExpansionPastTheTextLimitFails) {
  Spieler* mayor = Person(0, 15, 0);
  ASSERT_NE(mayor, nullptr);
  std::snprintf(mayor->vorname, sizeof mayor->vorname, "Bartholomaeus");
  std::snprintf(mayor->name, sizeof mayor->name, "Habsburgerling");
  const std::string ref = "_BUERGERMEISTER-%0N7-0";
  const size_t grows = Name(mayor).size() - ref.size();
  ASSERT_GT(grows, 0u);
  const std::string fits(HST_TEXT_MAX - ref.size() - grows, 'a');
  EXPECT_EQ(Pass2(fits + ref).size(), static_cast<size_t>(HST_TEXT_MAX));
  EXPECT_EQ(Pass2(fits + "a" + ref), "FAIL");
}

// ---- command lines --------------------------------------------------------------------

TEST_F(HstTest, CommandLinePrefixesChooseTheGroup) {
  for (hst_Group& g : hst_S.groups) g.slot[0].id = 42;
  EXPECT_EQ(hst_ParseCommandline_1st_Pass(Ref("0_USE_1 0_FEST-1")), &hst_S.groups[1]);
  EXPECT_EQ(hst_S.groups[1].slot[0].id, 42);
  EXPECT_EQ(hst_ParseCommandline_1st_Pass(Ref("0_SET_3")), &hst_S.groups[3]);
  EXPECT_EQ(hst_S.groups[3].slot[0].id, -1);
  EXPECT_EQ(hst_S.groups[3].active, 1);
  EXPECT_EQ(hst_ParseCommandline_1st_Pass(Ref("0_SET_4")), nullptr);
  EXPECT_EQ(hst_ParseCommandline_1st_Pass(Ref("0_SET_x")), nullptr);
  EXPECT_EQ(hst_ParseCommandline_1st_Pass(Ref("0_FEST-1")), nullptr);
  EXPECT_EQ(hst_ParseCommandline_1st_Pass(Ref("")), nullptr);
  EXPECT_EQ(hst_ParseCommandline_2nd_Pass(Ref("0_SET_4 0_FEST-1")), 0);
}

TEST_F(HstTest, TokensRunTheLongestMatchingCommandWithTheirSlot) {
  auto run = [](const char* line) {
    ASSERT_EQ(hst_ParseCommandline_2nd_Pass(Ref(line)), 1);
    for (int i = 0; i < 8; ++i) cm_CommandPass();
  };
  int32_t law[9];
  ASSERT_EQ(sim_GetGesetz(0, law), 1);
  const int32_t before = law[6];
  const int32_t want = before < law[2] ? before + 1 : before - 1;
  run(want > before ? "0_GESETZ_REL-PLUS_RECHTSPRECHUNG_HAERTE_1" : "0_GESETZ_REL-MINUS_RECHTSPRECHUNG_HAERTE_1");
  ASSERT_EQ(sim_GetGesetz(0, law), 1);
  EXPECT_EQ(law[6], want);

  // "_USE" at positions 1-4 passes the leading number as the slot; any other
  // token passes no slot, which the person commands refuse.
  Spieler* p = Person(0, 0, 0);
  ASSERT_NE(p, nullptr);
  hst_ResetGroup(1);
  hst_S.groups[1].slot[3].id = p->id;
  run("0_USE_1 0_KILL_PLAYER 9_USE_0_KILL_PLAYER");
  EXPECT_NE(p->vitalitaet, 0);
  run("0_USE_1 3_USE_0_KILL_PLAYER");
  EXPECT_EQ(p->vitalitaet, 0);
}

// ---- the sample set -----------------------------------------------------------------

TEST_F(HstTest, TheSetIsUnloadedAtStartAndLoadedPerGame) {
  const int r = txt_FindTextFile(kSet);
  ASSERT_GE(r, 0);
  hst_UnloadAllHistorie();
  EXPECT_EQ(txt_GetTextRecord(r)->data, nullptr);
  for (const hst_Group& g : hst_S.groups) EXPECT_EQ(g.active, 1);
  hst_LoadHistorie();
  EXPECT_NE(txt_GetTextRecord(r)->data, nullptr);
  EXPECT_EQ(hst_S.first, kFirst);
  EXPECT_EQ(hst_S.cursor, kFirst);
  EXPECT_EQ(hst_S.last, kFirst + 8);
  for (const hst_Group& g : hst_S.groups) EXPECT_EQ(g.active, 0);
  hst_UnloadHistorie();
  EXPECT_EQ(txt_GetTextRecord(r)->data, nullptr);
  EXPECT_EQ(hst_S.first, -1);
  EXPECT_EQ(hst_S.cursor, -1);
  // A town without a set has no history.
  std::snprintf(gm_Staedte[gm_AktStadt].name, sizeof gm_Staedte[0].name, "Nirgendwo");
  hst_SetMode(HST_FAKE);
  hst_LoadHistorie();
  EXPECT_EQ(hst_GetMode(), HST_OFF);
}

TEST_F(HstTest, EntriesComeInTheRoundAfterTheirYear) {
  hst_LoadHistorie();
  hst_SetMode(HST_REAL);
  char date[HST_DATE_BUFFER], text[HST_TEXT_BUFFER];
  gm_CurrentTime.round = 0;
  EXPECT_EQ(hst_NextRealEntry(date, text), HST_ENTRY_LATER);
  EXPECT_EQ(hst_S.cursor, kFirst);
  gm_CurrentTime.round = 1;
  ASSERT_EQ(hst_NextRealEntry(date, text), HST_ENTRY_READY);
  EXPECT_STREQ(date, "Augsburg, 12 M\xe4rz 1400");
  EXPECT_EQ(std::strncmp(text, "Der Rat der Stadt setzt eine neue Amtstr", 40), 0) << text;
  ASSERT_EQ(hst_NextRealEntry(date, text), HST_ENTRY_READY);
  EXPECT_STREQ(date, "Augsburg, Juli 1400");
  EXPECT_EQ(hst_NextRealEntry(date, text), HST_ENTRY_LATER);
  // Two years on the last entry is passed over, and the history ends.
  gm_CurrentTime.round = 4;
  EXPECT_EQ(hst_NextRealEntry(date, text), HST_ENTRY_ENDED);
  EXPECT_EQ(hst_GetMode(), HST_OFF);
}

TEST_F(HstTest, ABrokenDateSwitchesTheHistoryOff) {
  hst_LoadHistorie();
  hst_SetMode(HST_FAKE);
  hst_S.cursor = kFirst + 1;  // a text where a date should be
  char date[HST_DATE_BUFFER], text[HST_TEXT_BUFFER];
  gm_CurrentTime.round = 1;
  EXPECT_EQ(hst_NextFakeEntry(date, text, 1), HST_ENTRY_BROKEN);
  EXPECT_EQ(hst_GetMode(), HST_OFF);
  EXPECT_EQ(hst_NextFakeEntry(date, text, 1), HST_ENTRY_ENDED);
}

TEST_F(HstTest, AFakeEntryFailingItsReferenceIsSkipped) {
  hst_LoadHistorie();
  hst_SetMode(HST_FAKE);
  gm_CurrentTime.round = 1;
  char date[HST_DATE_BUFFER], text[HST_TEXT_BUFFER];
  // No office holder: the first two entries name none and are skipped.
  EXPECT_EQ(hst_NextFakeEntry(date, text, 0), HST_ENTRY_LATER);
  EXPECT_EQ(hst_S.cursor, kFirst + 6);
  EXPECT_EQ(hst_S.groups[0].active, 0);
}

TEST_F(HstTest, AFakeEntryNamesItsPersonAndUsesItAgain) {
  Spieler* woman = Person(0, 5, 1);
  ASSERT_NE(woman, nullptr);
  hst_LoadHistorie();
  hst_SetMode(HST_FAKE);
  gm_CurrentTime.round = 1;
  char date[HST_DATE_BUFFER], text[HST_TEXT_BUFFER];
  ASSERT_EQ(hst_NextFakeEntry(date, text, 0), HST_ENTRY_READY);
  const std::string name = Name(woman);
  EXPECT_NE(std::string(text).find("setzt " + name + " in ihr Amt"), std::string::npos) << text;
  ASSERT_EQ(hst_NextFakeEntry(date, text, 0), HST_ENTRY_READY);
  EXPECT_EQ(std::string(text).rfind(name + " stiftet", 0), 0u) << text;
}

// ---- the saved form -------------------------------------------------------------------

TEST_F(HstTest, ASaveResumesAtTheFollowingEntry) {
  Spieler* woman = Person(0, 5, 1);
  ASSERT_NE(woman, nullptr);
  hst_LoadHistorie();
  hst_SetMode(HST_FAKE);
  gm_CurrentTime.round = 1;
  char date[HST_DATE_BUFFER], text[HST_TEXT_BUFFER];
  ASSERT_EQ(hst_NextFakeEntry(date, text, 0), HST_ENTRY_READY);
  uint8_t saved[HST_SAVE_BYTES];
  hst_Save(saved);
  EXPECT_EQ(saved[0], HST_FAKE);
  EXPECT_EQ(saved[1], 3);  // the cursor's offset, little-endian
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved + 9), 10), "12.03.1400");

  // The set unloaded and loaded again, the rest of the state gone.
  hst_UnloadHistorie();
  hst_Reset();
  hst_UnloadAllHistorie();
  hst_Load(saved);
  EXPECT_EQ(hst_GetMode(), HST_FAKE);
  EXPECT_EQ(hst_S.cursor, kFirst + 3);
  EXPECT_EQ(hst_S.groups[0].slot[0].id, woman->id);
  uint8_t again[HST_SAVE_BYTES];
  hst_Save(again);
  EXPECT_EQ(std::memcmp(saved, again, sizeof saved), 0);
  ASSERT_EQ(hst_NextFakeEntry(date, text, 0), HST_ENTRY_READY);
  EXPECT_STREQ(date, "Augsburg, Juli 1400");
  EXPECT_EQ(std::string(text).rfind(Name(woman) + " stiftet", 0), 0u) << text;
}

TEST_F(HstTest, ASavedStateThatDoesNotFitTheSetTurnsTheHistoryOff) {
  hst_LoadHistorie();
  uint8_t saved[HST_SAVE_BYTES];
  struct Case {
    const char* what;
    uint8_t mode;
    int32_t offset;
  } const cases[] = {
      {"an unknown mode", 3, 0},
      {"an offset past the set", HST_REAL, 30},
      {"a negative offset", HST_REAL, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hst_SetMode(HST_REAL);
    hst_S.cursor = kFirst;
    hst_Save(saved);
    saved[0] = c.mode;
    std::memcpy(saved + 1, &c.offset, 4);
    hst_Load(saved);
    EXPECT_EQ(hst_GetMode(), HST_OFF);
    char date[HST_DATE_BUFFER], text[HST_TEXT_BUFFER];
    EXPECT_EQ(hst_NextRealEntry(date, text), HST_ENTRY_ENDED);
  }
}

// ---- the round's seed -------------------------------------------------------------------

TEST_F(HstTest, TheDecidingMachineSeedsEveryDrawOfTheRound) {
  main_RoundHk.now_ms = [] { return 777u; };
  hst_SetMode(HST_OFF);
  auto pick = [&] {
    hst_RoundStart(1);
    EXPECT_EQ(cm_GetRoundWait(), 0);
    return pl_rand();
  };
  const int first = pick();
  for (int i = 0; i < 5; ++i) pl_rand();
  EXPECT_EQ(pick(), first);
  pl_srand(777);
  EXPECT_EQ(pl_rand(), first);
  // The persons a history draws follow from the seed alone.
  for (int i = 0; i < 6; ++i) Person(0, 5 + i, 1);
  hst_LoadHistorie();
  std::vector<std::string> names;
  for (int run = 0; run < 2; ++run) {
    hst_RoundStart(1);
    names.push_back(Pass2("_RND_AMTSTRAEGERIN-%0N7-0"));
  }
  EXPECT_NE(names[0], "FAIL");
  EXPECT_EQ(names[0], names[1]);
}

}  // namespace
