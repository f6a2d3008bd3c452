// Person names and the text language over the sample catalogue: the name
// forms and cases, the special slots, the town's own person, article elision
// and the number in front of a noun.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "gm.h"
#include "io_text.h"
#include "m_alloc.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

// Given to err_Open as its first callback; being empty, a call to it returns to the test process
// instead of ending it.
void NoExit() {}

// Each test gets a freshly loaded catalogue and starts in German, with no town person and town 0.
// Persons go into the global gm_Spieler, so the fixture notes every slot it fills and empties
// those again afterwards.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(8192);
    err_Open(NoExit, nullptr, nullptr, 0);
    // A fatal failure here or on the next check skips the test body, but gtest still runs
    // TearDown.
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    ASSERT_EQ(txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str()), 1);
    io_SetLanguage("german");
    // While this is null, no slot counts as the town's own person, so names come from the Spieler
    // records. TheTownsPersonIsTheTownsName sets it itself.
    gm_Stadtspieler = nullptr;
    gm_AktStadt = 0;
  }
  void TearDown() override {
    // A slot may be listed several times, since the genitive test fills slot 3 once per name;
    // emptying it again does no harm.
    for (int s : used_) gm_Spieler[s] = Spieler{};
    gm_Stadtspieler = nullptr;
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    io_SetLanguage("german");
    txt_FreeTextFiles();
    vfs_exit(0);
    m_shutdown();
    err_Close();
  }
  // A person: sex, title, profession, second title, office, first and family name.
  void Person(int slot, int sex, int title, int profession, int second, int office, const char* first,
              const char* family) {
    Spieler& p = gm_Spieler[slot];
    // Starting from an empty record keeps fields of an earlier person in the same slot out of the
    // next case.
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.geschlecht = static_cast<uint8_t>(sex);
    p.stand = static_cast<uint8_t>(title);
    p.beruf = static_cast<uint8_t>(profession);
    p.ausbildung = static_cast<uint8_t>(second);
    p.amtsart = static_cast<uint8_t>(office);
    // strncpy pads a short name with zeros but writes no terminator when the name fills the field.
    // The 16-letter "Maximilianusbert" relies on this to present an unterminated first name.
    std::strncpy(p.vorname, first, sizeof p.vorname);
    std::strncpy(p.name, family, sizeof p.name);
    used_.push_back(slot);
  }
  static std::string Name(int slot, int kase, int form, int* result = nullptr) {
    char out[IO_NAME_SIZE];
    // The buffer holds no zero beforehand, so an expected empty string, as for form 0, shows that
    // the call itself wrote the terminator.
    std::memset(out, '#', sizeof out);
    const int r = io_GetPersonName(slot, kase, form, out);
    if (result) *result = r;
    return out;
  }
  // Same procedure as Name for the marked variant, so that one table row can check both with the
  // same slot, case and form.
  static std::string Marked(int slot, int kase, int form, int* result = nullptr) {
    char out[IO_NAME_SIZE];
    std::memset(out, '#', sizeof out);
    const int r = io_GetPersonNameMarked(slot, kase, form, out);
    if (result) *result = r;
    return out;
  }
  std::vector<int> used_;
};

// Needs no catalogue, hence no fixture. Matching ignores letter case but takes the whole name:
// "germa", "germans" and "german" followed by 70 blanks all select no language. A failed selection
// replaces the earlier one rather than keeping it, which io_GetLanguage confirms after each call.
TEST(Language, SelectionByName) {
  const std::string too_long = "german" + std::string(70, ' ');
  const struct {
    const char* name;
    int index;
  } cases[] = {
      {"german", IO_LANG_GERMAN}, {"english", IO_LANG_ENGLISH}, {"French", IO_LANG_FRENCH},
      {"ITALIAN", IO_LANG_ITALIAN}, {"sPaNiSh", IO_LANG_SPANISH}, {"latin", IO_LANG_NONE},
      {"", IO_LANG_NONE}, {"germa", IO_LANG_NONE}, {"germans", IO_LANG_NONE},
      {too_long.c_str(), IO_LANG_NONE}, {nullptr, IO_LANG_NONE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(io_SetLanguage(c.name), c.index) << (c.name ? c.name : "null");
    EXPECT_EQ(io_GetLanguage(), c.index) << (c.name ? c.name : "null");
  }
  EXPECT_STREQ(io_GetLanguageName(IO_LANG_FRENCH), "FRENCH");
  EXPECT_STREQ(io_GetLanguageName(IO_LANG_NONE), "");
}

// Case 2 is the genitive. Names ending in s, z, x or \xDF take a bare apostrophe, others an s, and
// an empty name becomes just "s". Case 1 leaves the name as it is.
TEST_F(NamesTest, GenitiveEndingByLastLetterAndLanguage) {
  const struct {
    const char* first;
    const char* german;  // also English and no language
  } cases[] = {
      {"Hans", "Hans'"}, {"Peter", "Peters"}, {"Fritz", "Fritz'"}, {"Max", "Max'"},
      {"Jo\xDF", "Jo\xDF'"}, {"Klaus", "Klaus'"}, {"Anna", "Annas"}, {"", "s"},
      // A first name filling all 16 bytes without a zero.
      {"Maximilianusbert", "Maximilianusberts"},
  };
  for (const auto& c : cases) {
    Person(3, 0, 0, 0, 0, 0, c.first, "");
    // "nowhere" matches no language, so this pass covers the state without one, which inflects
    // like German.
    for (const char* lang : {"german", "english", "nowhere"}) {
      io_SetLanguage(lang);
      EXPECT_EQ(Name(3, 2, IO_NAME_FIRST), c.german) << c.first << " " << lang;
      EXPECT_EQ(Name(3, 1, IO_NAME_FIRST), std::string(c.first)) << c.first << " " << lang;
    }
    io_SetLanguage("french");
    EXPECT_EQ(Name(3, 2, IO_NAME_FIRST), std::string(c.first)) << c.first;
  }
}

TEST_F(NamesTest, NameFormsAndMarkedForms) {
  // A knight and smith without office; a patrician woman without family name
  // but with a second title; a judge; a patrician woman with family name; a
  // man without any title.
  Person(1, 0, 4, 24, 0, 0, "Peter", "Brandt");
  // Without a family name, form 6 falls back to "Agnes" and form 7 puts the ending on the first
  // name. With profession 0, form 4 takes the second title, "Gesellin".
  Person(2, 1, 3, 0, 2, 0, "Agnes", "");
  // The office outranks the title: forms 3 and 8 start with "Richter" although title 2 is set as
  // well.
  Person(3, 0, 2, 0, 0, 5, "Hans", "Fuchs");
  Person(4, 1, 3, 0, 0, 0, "Grete", "Kolb");
  // With no title, form 2 drops the separator and gives "Kurt", while form 8 keeps it and gives "
  // Kurt", or "$AKurt" when marked.
  Person(5, 0, 0, 0, 0, 0, "Kurt", "");
  Person(6, 1, 0, 0, 0, 5, "Ida", "Ott");
  Person(7, 0, 9, 80, 30, 40, "Ulf", "Ohm");  // indices past the texts
  // The marked variant puts $A where a line may be split, and differs in more than that. In form 2
  // it leaves out the family name: "Ritter Peter Brandt" becomes "Ritter$APeter". In form 8 it
  // inflects only the name: "Ritters Peters" becomes "Ritter$APeters". Form 3 keeps its plain
  // blanks.
  const struct {
    int slot, kase, form;
    const char* plain;
    const char* marked;
  } cases[] = {
      {1, 1, 1, "Peter", "Peter"},
      {1, 2, 1, "Peters", "Peters"},
      {1, 1, 2, "Ritter Peter Brandt", "Ritter$APeter"},
      {1, 2, 2, "Ritter Peter Brandt", "Ritter$APeter"},
      {1, 2, 3, "Peter Brandts", "Peter Brandts"},
      {1, 2, 4, "Schmied Peters", "Schmied$APeters"},
      {1, 1, 5, "Einwohner", "Einwohner"},
      {1, 2, 6, "Brandt", "Brandt"},
      {1, 1, 7, "Peter Brandt", "Peter$ABrandt"},
      {1, 2, 7, "Peter Brandts", "Peter$ABrandts"},
      {1, 1, 8, "Ritter Peter", "Ritter$APeter"},
      {1, 2, 8, "Ritters Peters", "Ritter$APeters"},
      {2, 1, 2, "Patrizierin Agnes", "Patrizierin$AAgnes"},
      {2, 2, 3, "Agnes'", "Agnes'"},
      {2, 2, 4, "Gesellin Agnes'", "Gesellin$AAgnes'"},
      {2, 1, 6, "Agnes", "Agnes"},
      {2, 2, 7, "Agnes'", "Agnes'"},
      {3, 1, 3, "Richter Hans Fuchs", "Richter Hans Fuchs"},
      {3, 2, 3, "Richter Hans Fuchs'", "Richter Hans Fuchs'"},
      {3, 1, 5, "Richter", "Richter"},
      {3, 2, 7, "Hans Fuchs'", "Hans$AFuchs'"},
      {3, 2, 8, "Richter Hans'", "Richter$AHans'"},
      {4, 1, 2, "Patrizierin Grete Kolb", "Patrizierin$AGrete"},
      {5, 1, 2, "Kurt", "Kurt"},
      {5, 2, 3, "Kurts", "Kurts"},
      {5, 2, 4, "Kurts", "Kurts"},
      {5, 1, 8, " Kurt", "$AKurt"},
      {6, 1, 5, "Richterin", "Richterin"},
      {6, 2, 3, "Richterin Ida Otts", "Richterin Ida Otts"},
      {7, 1, 2, "Ulf", "Ulf"},
      {7, 1, 3, "Ulf Ohm", "Ulf Ohm"},
      {7, 1, 4, "Ulf", "Ulf"},
      {7, 1, 5, "", ""},
      {7, 1, 8, " Ulf", "$AUlf"},
      {1, 1, 0, "", ""},
      {1, 1, 9, "", ""},
      {1, 1, -3, "", ""},
  };
  for (const auto& c : cases) {
    int r = -1, rm = -1;
    EXPECT_EQ(Name(c.slot, c.kase, c.form, &r), c.plain) << c.slot << " " << c.kase << " " << c.form;
    EXPECT_EQ(Marked(c.slot, c.kase, c.form, &rm), c.marked) << c.slot << " " << c.kase << " " << c.form;
    // The result tells whether the person is known, not whether text came out: forms 0, 9 and -3
    // yield an empty string and still return 1.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(rm, 1);
  }
  // A woman without office gets the women's base text.
  const char* base = txt_GetText(560);
  EXPECT_EQ(Name(2, 1, 5), std::string(base ? txt_GetTextForm(base, 1, TXT_SINGULAR) : ""));
  // French adds no ending in any form.
  io_SetLanguage("french");
  EXPECT_EQ(Name(3, 2, 3), "Richter Hans Fuchs");
  EXPECT_EQ(Marked(1, 2, 7), "Peter$ABrandt");
}

// Slots outside the table give a fixed word without a genitive ending and return 0. The value
// 0xFFFE is special only to the plain variant, which inflects "Herr" to "Herrs" and returns 1; the
// marked one treats it as unknown.
TEST_F(NamesTest, UnknownAndPlaceholderSlots) {
  const struct {
    int slot;
    const char* plain;
    int plain_result;
    const char* marked;
  } cases[] = {
      {-1, "Niemand", 0, "Unbekannt"},
      {-200, "Niemand", 0, "Unbekannt"},
      {0xFFFF, "Niemand", 0, "Unbekannt"},
      {GM_MAX_SPIELER, "Niemand", 0, "Unbekannt"},
      {0x7FFFFFFF, "Niemand", 0, "Unbekannt"},
      {0xFFFE, "Herrs", 1, "Unbekannt"},
  };
  for (const auto& c : cases) {
    int r = -1, rm = -1;
    EXPECT_EQ(Name(c.slot, 2, IO_NAME_FULL, &r), c.plain) << c.slot;
    EXPECT_EQ(r, c.plain_result) << c.slot;
    EXPECT_EQ(Marked(c.slot, 2, IO_NAME_FULL, &rm), c.marked) << c.slot;
    EXPECT_EQ(rm, 0) << c.slot;
  }
  // The placeholder has no title and no office.
  EXPECT_EQ(Name(0xFFFE, 1, IO_NAME_TITLE_IN_CASE), " Herr");
  EXPECT_EQ(Name(0xFFFE, 2, IO_NAME_FIRST), "Herrs");
}

// The record has a title, profession and office, yet every form tried gives only the name of town
// gm_AktStadt. The genitive differs by variant: "Lindau's" plain, "Lindaus" marked, and no ending
// in French.
TEST_F(NamesTest, TheTownsPersonIsTheTownsName) {
  Person(10, 0, 4, 24, 0, 5, "Peter", "Brandt");
  gm_Stadtspieler = &gm_Spieler[10];
  gm_AktStadt = 2;
  std::snprintf(gm_Staedte[2].name, sizeof gm_Staedte[2].name, "Lindau");
  const struct {
    const char* lang;
    int kase;
    const char* plain;
    const char* marked;
  } cases[] = {
      {"german", 1, "Lindau", "Lindau"},    {"german", 2, "Lindau's", "Lindaus"},
      {"english", 2, "Lindau's", "Lindaus"}, {"french", 2, "Lindau", "Lindau"},
      {"french", 1, "Lindau", "Lindau"},
  };
  for (const auto& c : cases) {
    io_SetLanguage(c.lang);
    for (int form : {1, 3, 5, 8}) {
      EXPECT_EQ(Name(10, c.kase, form), c.plain) << c.lang << " " << c.kase << " " << form;
      EXPECT_EQ(Marked(10, c.kase, form), c.marked) << c.lang << " " << c.kase << " " << form;
    }
  }
  // A town name filling its 32 bytes.
  std::memset(gm_Staedte[2].name, 'a', sizeof gm_Staedte[2].name);
  // The field now has no terminator, so the length must come from its size; reading on would add
  // bytes of the following fields.
  EXPECT_EQ(Name(10, 1, 1), std::string(32, 'a'));
}

// Before a vowel the article's last letter gives way to an apostrophe, so "une" becomes "un'" and
// a lone "l" just "'". Y counts as a vowel, the accented byte \xC9 does not. An empty article
// stays empty, and a null noun leaves the article whole.
TEST(Article, ElisionBeforeVowels) {
  const struct {
    const char* noun;
    const char* article;
    const char* out;
  } cases[] = {
      {"ami", "le", "l'"},   {"Haus", "le", "le"},    {"Yves", "la", "l'"}, {"Ecole", "LA", "L'"},
      {"oeuf", "une", "un'"}, {"", "le", "le"},       {"ami", "", ""},      {"ami", "l", "'"},
      {nullptr, "le", "le"}, {"ami", nullptr, ""},    {"\xC9t\xE9", "le", "le"},
  };
  for (const auto& c : cases) {
    char out[IO_ARTICLE_SIZE];
    io_ElideArticle(c.noun, c.article, out);
    EXPECT_STREQ(out, c.out) << (c.noun ? c.noun : "null") << " " << (c.article ? c.article : "null");
  }
  // An article longer than the buffer is cut.
  const std::string long_article(100, 'x');
  char out[IO_ARTICLE_SIZE];
  io_ElideArticle("Haus", long_article.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(IO_ARTICLE_SIZE - 1, 'x'));
}

// The digits are collected backwards from the position, which is why position 3 in "x 345 y" gives
// "34". The return value is the index where the run starts; without a digit there it is the
// position plus one, so 5 gives 6. The run of 40 sevens is cut to fit the buffer but still reports
// start 0, so the start can't be derived from the stored length.
TEST(Number, RunOfDigitsEndingAtThePosition) {
  const std::string long_run(40, '7');
  const struct {
    const char* text;
    int position;
    const char* out;
    int start;
  } cases[] = {
      {"12 Fass", 1, "12", 0},
      {"x 345 y", 4, "345", 2},
      {"x 345 y", 3, "34", 2},
      {"x 345 y", 5, "", 6},
      {"abc", 1, "", 2},
      {"7", 5, "7", 0},  // past the end: the last character
      {"", 0, "", 0},
      {"42", -1, "", 0},
      {long_run.c_str(), 39, "7777777777777777777777777777777", 0},
  };
  for (const auto& c : cases) {
    char out[IO_NUMBER_SIZE];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(io_GetNumberBefore(c.text, c.position, out), c.start) << c.text << " " << c.position;
    EXPECT_STREQ(out, c.out) << c.text << " " << c.position;
  }
}

}  // namespace
