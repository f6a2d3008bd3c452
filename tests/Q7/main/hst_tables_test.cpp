// The town history's replacements and commands on the sample town: whom the
// references name and what they print, what each command requests, and the
// activities' starts. Every request runs to its end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ch_rnd.h"
#include "hst_intern.h"
#include "ls_intern.h"
#include "main_state.h"
#include "round_fixture.h"
#include "sim_intern.h"
#include "view_display.h"
#include "zt_paths.h"

namespace {

// The game records are packed: their fields are compared as values (+x->f).

enum : int { kAmtshaus = 36, kWirtshaus = 54, kLoeffel = 526 };

// Copies the bytes out, because a field in a packed record may lie at an address that is not
// aligned for an int32_t.
int32_t Get32(const uint8_t* p, size_t off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}

// The creation records that reach the activity table, as they came.
using Info = std::array<uint8_t, CM_HANDLUNG_INFO>;
// CaptureAlloc adds to this list and nothing empties it by itself, so a test that counts records
// has to clear it before it runs a command.
std::vector<Info> g_infos;
// The service that was installed before the hook took its place; SetUp fills it in anew for each
// test.
gm_handle (*g_alloc)(const uint8_t*) = nullptr;
// Stands in for gm_Svc.he_AllocHandlung: it keeps a copy of the record and hands the call on, so
// the activity is still created and the caller gets its real handle. With no earlier service it
// returns 0.
gm_handle CaptureAlloc(const uint8_t* info) {
  Info i;
  std::memcpy(i.data(), info, i.size());
  g_infos.push_back(i);
  return g_alloc ? g_alloc(info) : 0;
}

// Finds a row by its exact name, upper and lower case included. An unknown name gives -1, which
// Replace reports as a test failure before it could be used as an index.
int Replacement(const char* name) {
  for (int i = 0; i < HST_REPLACEMENTS; ++i)
    if (std::strcmp(hst_ReplacementTable[i].name, name) == 0) return i;
  return -1;
}
// The same search in the command table. The test of the activity starts also uses it to check that
// each start belongs to a command.
int Command(const char* name) {
  for (int i = 0; i < HST_COMMANDS; ++i)
    if (std::strcmp(hst_CommandTable[i].name, name) == 0) return i;
  return -1;
}

// Each test gets a newly opened game with a new town, empty groups and a fixed clock, while the
// display is opened once for the whole suite. Replace and Run look a handler up by name and call
// it directly, and the tests then read the result from the groups, the game tables or the captured
// records.
class HistoryTest : public ::testing::Test {
 protected:
  // The formatter writes through the 2D layer.
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData(); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    // The game mode and the laws are global and are changed by SetUp or by tests, so they are
    // saved here and put back in TearDown.
    saved_mode_ = main_GameMode;
    std::memcpy(laws_, ls_GetLaws()->value, sizeof laws_);
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    cm_Open();
    amt_InitAemter();
    rf_InstallRound();
    // The installed service must be read before the hook replaces it; the other way round
    // CaptureAlloc would find itself in g_alloc and call itself without end.
    g_alloc = gm_Svc.he_AllocHandlung;
    gm_Svc.he_AllocHandlung = CaptureAlloc;
    g_infos.clear();
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    spieler_ = rf_NewTown();
    ASSERT_NE(spieler_, nullptr);
    stadt_ = gm_Stadtspieler;
    ASSERT_NE(rf_Geb(kAmtshaus, stadt_->id), nullptr);
    // This is the container; the money is an object inside it, which Kasse looks for.
    kasse_ = gm_GetStadtGebaeudeKasse(1);
    ASSERT_NE(kasse_, nullptr);
    // An id left in a group counts as named, and the draws pass over named persons, so each test
    // has to start with empty groups.
    for (int g = 0; g < HST_GROUPS; ++g) ASSERT_EQ(hst_ResetGroup(static_cast<uint16_t>(g)), 1);
    // Round 5, 9:37:12. The start times that the command tests expect are worked out from this
    // moment.
    gm_CurrentTime = GameTime{5, 9, 37, 12};
    // Cleared a second time, so that records captured while the town was being set up are not
    // taken for those of a command.
    g_infos.clear();
  }
  // The activities are freed while the game is still open, and the service table is emptied at the
  // end, so the hook does not outlast the test.
  void TearDown() override {
    main_GameMode = saved_mode_;
    std::memcpy(ls_GetLaws()->value, laws_, sizeof laws_);
    for (int g = 0; g < HST_GROUPS; ++g) hst_ResetGroup(static_cast<uint16_t>(g));
    he_FreeAllHandlungen();
    gm_Close();
    gm_Svc = gm_Services{};
  }
  // Eight passes and not one, so that a request filed while another is being run gets its turn as
  // well before the test looks at the result.
  static void Pass() {
    for (int i = 0; i < 8; ++i) cm_CommandPass();
  }

  // A grown computer-run person of kind 4 with office codes, sex and cash.
  static Spieler* Person(int amtsart = 0, int sex = 0, int32_t cash = 0, int sonderamt = 0) {
    // May return null, so the callers check the pointers before they use them. A cash of 0 leaves
    // the money of the new person as it is.
    Spieler* p = rf_Person(4);
    if (!p) return nullptr;
    p->amtsart = static_cast<uint8_t>(amtsart);
    p->sonderamt = static_cast<uint8_t>(sonderamt);
    p->geschlecht = static_cast<uint8_t>(sex);
    if (cash) rf_Money(p, cash);
    return p;
  }
  static hst_Group* Group(int g) { return &hst_S.groups[g]; }
  // Puts the person's id into a group's slot. Tests use this both to give a handler its person and
  // to make somebody count as named already.
  static void Name(int g, int slot, const Spieler* p) { hst_S.groups[g].slot[slot].id = p->id; }

  // A replacement's result and what it wrote.
  struct Result {
    int ok;
    std::string text;
  };
  // HST_CTX_NONE is called with a null group, the way a reference outside any group is. The slot
  // is passed on in either case.
  static Result Replace(const char* name, int context, const char* rest, int group = 0, int slot = 0) {
    const int i = Replacement(name);
    EXPECT_GE(i, 0) << name;
    if (i < 0) return {0, ""};
    // The buffer is shared by all calls and emptied before each one, so a handler that fails
    // without writing gives an empty text. Result holds a copy, so an earlier result stays valid.
    static char out[HST_OUT_BUFFER];
    out[0] = '\0';
    const int ok =
        hst_ReplacementTable[i].handler(context, context == HST_CTX_NONE ? nullptr : Group(group), slot, rest, out);
    return {ok, out};
  }
  // In these tests the format %i prints the slot number of the person found, so this is the text
  // to expect for p.
  static std::string SlotText(const Spieler* p) { return std::to_string(+p->slot); }
  // A command run with its requests to their end.
  static int Run(const char* name, const char* args, int group = -1, int slot = HST_NO_SLOT) {
    const int i = Command(name);
    EXPECT_GE(i, 0) << name;
    if (i < 0) return 0;
    // A negative group stands for no group and is passed as null. The return value is the
    // handler's own; what its requests do shows only after Pass.
    const int r = hst_CommandTable[i].handler(group < 0 ? nullptr : Group(group), slot, args);
    Pass();
    return r;
  }
  // Returns the amount of the first object of kind 9 in the treasury, or 0 if it holds none. It
  // walks the list anew on each call, so tests take one reading before a command and one after.
  int32_t Kasse() const {
    for (const ObjekteINST* o = gm_Obj(kasse_->first_child); o; o = gm_Obj(o->next))
      if (lpObjektePROT[o->prot].kind == 9) return o->menge;
    return 0;
  }

  Spieler* stadt_ = nullptr;
  Spieler* spieler_ = nullptr;
  ObjekteINST* kasse_ = nullptr;
  uint32_t saved_mode_ = 0;
  int32_t laws_[SIM_GESETZE];
  static vd_Display display_;
};
vd_Display HistoryTest::display_;

// ---- formats and person tests ------------------------------------------------------------

TEST(HistoryFormat, DashesGoAndPersonCodesAreSeparated) {
  // used is the number of characters consumed, both dashes included, and following is the number
  // left after them. In "-%0N7%0N2-1" that is 1 + 8 + 1 = 10, with the single digit left over. A
  // space is added in front of a person code that follows other text.
  struct Case {
    const char* rest;
    const char* format;
    int used, following;
  };
  const Case cases[] = {
      {"-%0N7%0N2-1", "%0N7 %0N2", 10, 1},
      {"-%%i-", "%%i", 5, 0},
      {"-der%0N1-20", "der %0N1", 9, 2},
      {"-%T", "%T", 3, 0},  // no second dash: the whole rest
      {"--7", "", 2, 1},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    char format[HST_REF_BUFFER];
    // Starts at -1, which no case expects, so the function has to write the count even for an
    // empty rest.
    int following = -1;
    EXPECT_EQ(hst_ParseFormat(c.rest, format, &following), c.used) << c.rest;
    EXPECT_STREQ(format, c.format) << c.rest;
    EXPECT_EQ(following, c.following) << c.rest;
  }
  // A long format is cut at the buffer.
  std::string lang = "-" + std::string(400, 'x') + "-1";
  char format[HST_REF_BUFFER];
  int following = 0;
  // 402 is the dash, the 400 letters and the second dash: the whole text is consumed although only
  // HST_REF_BUFFER - 1 characters are kept, so the digit after it is still found.
  EXPECT_EQ(hst_ParseFormat(lang.c_str(), format, &following), 402);
  EXPECT_EQ(std::strlen(format), static_cast<size_t>(HST_REF_BUFFER - 1));
  EXPECT_EQ(following, 1);
}

TEST(HistoryPersons, TheTestsByKindAndLife) {
  // The columns overlap: kind 5 is a player and also run by the computer, while 6 and 7 are the
  // human ones. Kind 0 alone is a citizen, and 10 and 12 are no persons at all. A dead person or a
  // free slot fails each test, whatever the kind.
  struct Case {
    int kind, alive;
    bool used;
    int person, player, computer, human, citizen;
  };
  const Case cases[] = {
      {0, 1, true, 1, 0, 1, 0, 1},  {4, 1, true, 1, 0, 1, 0, 0}, {5, 1, true, 1, 1, 1, 0, 0},
      {6, 1, true, 1, 1, 0, 1, 0},  {7, 1, true, 1, 1, 0, 1, 0}, {10, 1, true, 0, 0, 0, 0, 0},
      {12, 1, true, 0, 0, 0, 0, 0}, {6, 0, true, 0, 0, 0, 0, 0}, {0, 0, true, 0, 0, 0, 0, 0},
      {4, 1, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Spieler p{};
    p.slot = c.used ? 3 : GM_FREE_SLOT;
    p.playermode = static_cast<uint8_t>(c.kind);
    p.vitalitaet = static_cast<uint8_t>(c.alive);
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " alive " << c.alive << " used " << c.used);
    EXPECT_EQ(hst_IsPerson(&p), c.person);
    EXPECT_EQ(hst_IsPlayer(&p), c.player);
    EXPECT_EQ(hst_IsComputerPerson(&p), c.computer);
    EXPECT_EQ(hst_IsHumanPlayer(&p), c.human);
    EXPECT_EQ(hst_IsCitizen(&p), c.citizen);
  }
  // The sum is 0 only if none of the three accepts a null pointer as a person.
  EXPECT_EQ(hst_IsPerson(nullptr) + hst_IsHumanPlayer(nullptr) + hst_IsCitizen(nullptr), 0);
  // This test does without the fixture, so it empties the global groups itself before it relies on
  // an id being unused.
  for (int g = 0; g < HST_GROUPS; ++g) hst_ResetGroup(static_cast<uint16_t>(g));
  hst_S.groups[3].slot[7].id = 4711;
  EXPECT_EQ(hst_IsUnusedID(4711), 0);
  EXPECT_EQ(hst_IsUnusedID(4712), 1);
  hst_ResetGroup(3);
  // Resetting the group is enough to make the id unused again.
  EXPECT_EQ(hst_IsUnusedID(4711), 1);
}

// Compares both tables row by row, so a name that was moved, renamed or dropped fails at its
// index, as does a row without a handler.
TEST(HistoryTables, TheNamesInTheirOrder) {
  const char* replacements[HST_REPLACEMENTS] = {"BUERGERMEISTER",      "BISCHOF",          "RND_GILDENMEISTER",
                                                "RND_AMTSTRAEGERIN",   "RND_AMTSTRAEGER",  "RND_AMTSPERSON",
                                                "REICHSTER_EINWOHNER", "BESTES_WIRTSHAUS", "GELD",
                                                "STADTKASSE",          "RND_KIRCHENBERUF", "RND_REICH",
                                                "RND_NPC_EINWOHNER",   "RND_HANDELSHERR",  "RND_SPIELER"};
  for (int i = 0; i < HST_REPLACEMENTS; ++i) {
    EXPECT_STREQ(hst_ReplacementTable[i].name, replacements[i]) << i;
    EXPECT_NE(hst_ReplacementTable[i].handler, nullptr) << i;
  }
  const char* commands[HST_COMMANDS] = {"FEST",
                                        "BELAGERUNG_START",
                                        "AUFSTAND",
                                        "BRAND",
                                        "WIRBELSTURM",
                                        "STADTKASSE",
                                        "VERMOEGEN_STEUER",
                                        "VERMOEGEN",
                                        "ANSEHEN_BEI_AMTSTRAEGERN",
                                        "KILL_PLAYER",
                                        "STRAFE_HINRICHTUNG",
                                        "STRAFE_KERKER",
                                        "AMTSTRAEGER_INVENTAR_PLUS",
                                        "GESETZ",
                                        "GESETZ_REL",
                                        "GLAUBENSWECHSEL",
                                        "AUFRUHR",
                                        "GILDENSITZE_BRACH",
                                        "NACHFRAGE",
                                        "SOELDNER_PLUENDERN",
                                        "SOELDNER_MARODIEREN",
                                        "FERNHANDEL_RAUBRITTER",
                                        "SPENDE_ANSEHEN",
                                        "BETEILIGUNG",
                                        "KOMMENTARE",
                                        "PEST",
                                        "INVENTAR_PLUS"};
  for (int i = 0; i < HST_COMMANDS; ++i) {
    EXPECT_STREQ(hst_CommandTable[i].name, commands[i]) << i;
    EXPECT_NE(hst_CommandTable[i].handler, nullptr) << i;
  }
}

TEST(HistoryTables, ActivityStartsOfTheCommands) {
  // per_slot 1 means that the hour is shifted by the person's slot, HST_MINUTE_NOW takes the
  // minute of the current time, and HST_START_NONE leaves the start at zero. The records these
  // rows lead to are checked in CommandsRequestTheirActivities.
  struct Row {
    const char* command;
    int type, hour, minute, per_slot, flags, first, type_value;
  };
  const Row rows[] = {
      {"FEST", 83, 12, 0, 0, 1, 0, 0},
      {"BRAND", 78, 7, HST_MINUTE_NOW, 0, 1, -1, 1000},
      {"WIRBELSTURM", 80, 16, HST_MINUTE_NOW, 0, 2, -1, 1000},
      {"AUFSTAND", 125, 8, 0, 0, 1, 1, 0},
      {"SOELDNER_MARODIEREN", 88, 13, 0, 1, 1, 0, 0},
      {"FERNHANDEL_RAUBRITTER", 81, HST_START_NONE, 0, 0, 18, 0, 0},
      {"BETEILIGUNG", 85, 10, 0, 0, 9, 0, 0},
      {"PEST", 89, 11, HST_MINUTE_NOW, 0, 2, 0, 0},
  };
  for (const Row& r : rows) {
    const hst_ActivityStart* a = nullptr;
    // Searches the whole table and not a fixed index, since the starts need not be in the order of
    // the commands.
    for (const hst_ActivityStart& s : hst_ActivityStarts)
      if (std::strcmp(s.command, r.command) == 0) a = &s;
    ASSERT_NE(a, nullptr) << r.command;
    EXPECT_EQ(a->type, r.type) << r.command;
    EXPECT_EQ(a->hour, r.hour) << r.command;
    EXPECT_EQ(a->minute, r.minute) << r.command;
    EXPECT_EQ(a->per_slot, r.per_slot) << r.command;
    EXPECT_EQ(a->flags, r.flags) << r.command;
    // Rows with given set are left out here, because their first value depends on the command's
    // arguments or person; it is checked on the captured record instead.
    if (!a->given) {
      EXPECT_EQ(a->first, r.first) << r.command;
    }
    EXPECT_EQ(a->type_value, r.type_value) << r.command;
  }
  // Every row belongs to a command of the table.
  for (const hst_ActivityStart& s : hst_ActivityStarts) EXPECT_GE(Command(s.command), 0) << s.command;
}

// ---- replacements ------------------------------------------------------------------------

TEST_F(HistoryTest, UseChecksTheSlotsLivingPerson) {
  // One person is made to fit many replacements at once: office 15 for the mayor, special office
  // 30 for a guild master and, below, beruf 14 for the church.
  Spieler* p = Person(15, 0, 0, 30);
  Spieler* kirche = Person(26);
  ASSERT_TRUE(p && kirche);
  p->beruf = 14;
  struct Case {
    const char* name;
    const Spieler* who;
    bool accepted;
  };
  const Case cases[] = {
      {"BUERGERMEISTER", p, true},
      {"RND_GILDENMEISTER", p, true},
      {"RND_AMTSTRAEGER", p, true},
      {"RND_KIRCHENBERUF", p, true},
      {"RND_SPIELER", p, true},
      {"REICHSTER_EINWOHNER", p, true},
      {"BISCHOF", p, false},
      {"BISCHOF", kirche, false},  // "_USE" takes office 21 only
      {"RND_GILDENMEISTER", kirche, false},
      {"GELD", p, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Name(1, 4, c.who);
    const Result r = Replace(c.name, HST_CTX_USE, "-%i-", 1, 4);
    EXPECT_EQ(r.ok, c.accepted);
    // The text is compared only on success; after a refusal the result alone counts.
    if (c.accepted) {
      EXPECT_EQ(r.text, SlotText(c.who));
    }
  }
  // The same person is refused with office 26 and accepted with 21, so it is the office that
  // decides.
  kirche->amtsart = 21;
  Name(1, 4, kirche);
  EXPECT_EQ(Replace("BISCHOF", HST_CTX_USE, "-%i-", 1, 4).ok, 1);
  // A dead person is named by nothing.
  Name(1, 4, p);
  // Offices and beruf are left as they are, so only the missing life can be the reason for the
  // refusals below.
  p->vitalitaet = 0;
  for (const char* name : {"BUERGERMEISTER", "RND_AMTSTRAEGER", "RND_SPIELER", "REICHSTER_EINWOHNER"})
    EXPECT_EQ(Replace(name, HST_CTX_USE, "-%i-", 1, 4).ok, 0) << name;
  // An id that names nobody.
  hst_S.groups[1].slot[4].id = -1;
  EXPECT_EQ(Replace("RND_SPIELER", HST_CTX_USE, "-%i-", 1, 4).ok, 0);
}

TEST_F(HistoryTest, TheMayorAndTheChurchHeadAreFoundInSlotOrder) {
  // The holder of office 26 is created before the one with 21. If the search went by office and
  // not by slot, the wrong one of the two would be found.
  Spieler* a = Person(26);
  Spieler* b = Person(21);
  Spieler* m = Person(15);
  ASSERT_TRUE(a && b && m);
  Result r = Replace("BISCHOF", HST_CTX_NEW, "-%i-", 2, 5);
  EXPECT_EQ(r.ok, 1);
  EXPECT_EQ(r.text, SlotText(a)) << "26 or 21, the first in slot order";
  // With HST_CTX_NEW the person found is also written into the group's slot, where later
  // references can name it.
  EXPECT_EQ(hst_S.groups[2].slot[5].id, +a->id);
  r = Replace("BUERGERMEISTER", HST_CTX_NONE, "-%i-");
  EXPECT_EQ(r.text, SlotText(m));
  m->amtsart = 0;
  EXPECT_EQ(Replace("BUERGERMEISTER", HST_CTX_REL, "-%i-").ok, 0);
}

TEST_F(HistoryTest, RndAmtstraegerinTakesNoNamedPersonNorTheHeads) {
  // Everybody but the last woman has one reason to be passed over: an office of 15, 21 or 26,
  // being named already, the wrong sex or no office. So each seed must lead to her.
  Spieler* heads[] = {Person(15, 1), Person(21, 1), Person(26, 1)};
  Spieler* named = Person(5, 1);
  Spieler* mann = Person(7, 0);
  Spieler* ohne = Person(0, 1);
  Spieler* sie = Person(7, 1);
  ASSERT_TRUE(heads[0] && heads[1] && heads[2] && named && mann && ohne && sie);
  Name(3, 6, named);  // another group's slot
  std::set<int> seen;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    pl_srand(seed);
    // The slot still holds her id from the round before, and she would be passed over as named if
    // it were not emptied.
    hst_S.groups[0].slot[1].id = -1;
    const Result r = Replace("RND_AMTSTRAEGERIN", HST_CTX_NEW, "-%i-0", 0, 1);
    ASSERT_EQ(r.ok, 1) << seed;
    EXPECT_EQ(r.text, SlotText(sie)) << seed;
    EXPECT_EQ(hst_S.groups[0].slot[1].id, +sie->id);
  }
  // Once she is named too, nobody is left.
  EXPECT_EQ(Replace("RND_AMTSTRAEGERIN", HST_CTX_NEW, "-%i-0", 0, 2).ok, 0);
  // A failed search must leave the slot as empty as it was. She is still named by slot 1 from the
  // last seed, which is why nobody could be found.
  EXPECT_EQ(hst_S.groups[0].slot[2].id, -1);
  // The man is the one office holder for RND_AMTSTRAEGER; RND_AMTSPERSON
  // refuses "_REL".
  EXPECT_EQ(Replace("RND_AMTSTRAEGER", HST_CTX_REL, "-%i-", 0, 2).text, SlotText(mann));
  EXPECT_EQ(Replace("RND_AMTSPERSON", HST_CTX_REL, "-%i-", 0, 2).ok, 0);
}

TEST_F(HistoryTest, TheChoiceDigitPrefersHumansOrComputerPersons) {
  Spieler* meister = Person(0, 0, 0, 30);
  ASSERT_NE(meister, nullptr);
  // Now the human player and a computer-run person are both guild masters, so the digit has a real
  // choice to make.
  spieler_->sonderamt = 31;
  struct Case {
    const char* d;
    const Spieler* chosen;
  };
  // Only a plain 2 asks for the human. A missing digit, a number of two digits and a letter all
  // act like 1 and give the computer-run person.
  const Case cases[] = {{"2", spieler_}, {"1", meister}, {"", meister}, {"12", meister}, {"x", meister}};
  for (const Case& c : cases) {
    // Several seeds show that the choice follows the digit and not a lucky draw. HST_CTX_NONE
    // names nobody, so the same person can be found each time.
    for (unsigned seed = 1; seed <= 6; ++seed) {
      pl_srand(seed);
      const std::string rest = std::string("-%i-") + c.d;
      const Result r = Replace("RND_GILDENMEISTER", HST_CTX_NONE, rest.c_str());
      EXPECT_EQ(r.text, SlotText(c.chosen)) << "D '" << c.d << "' seed " << seed;
    }
  }
  // Without a human guild master, 2 takes the computer-run one.
  spieler_->sonderamt = 0;
  EXPECT_EQ(Replace("RND_GILDENMEISTER", HST_CTX_NONE, "-%i-2").text, SlotText(meister));
}

TEST_F(HistoryTest, ReichsterEinwohnerNeedsItsSexDigit) {
  Spieler* mann = Person(0, 0, 5000);
  Spieler* frau1 = Person(0, 1, 300);
  Spieler* frau2 = Person(0, 1, 800);
  Spieler* frau3 = Person(0, 1, 800);  // as rich, later in slot order
  ASSERT_TRUE(mann && frau1 && frau2 && frau3);
  // The tie must be real, or the case for the first in slot order would prove nothing.
  ASSERT_EQ(gm_GetVermoegen(frau2->slot), gm_GetVermoegen(frau3->slot));
  // The player must be poorer than the two women, or it could be the richest one itself.
  ASSERT_LT(gm_GetVermoegen(spieler_->slot), 800);
  struct Case {
    const char* rest;
    const Spieler* chosen;  // null: fails
  };
  // 0 takes either sex and so finds the man with 5000, 1 takes men and 2 women. Of the two women
  // with 800 the first in slot order wins. No digit, a 3 or two digits fail.
  const Case cases[] = {{"-%i-", nullptr}, {"-%i-3", nullptr}, {"-%i-22", nullptr},
                        {"-%i-0", mann},   {"-%i-1", mann},    {"-%i-2", frau2}};
  for (const Case& c : cases) {
    const Result r = Replace("REICHSTER_EINWOHNER", HST_CTX_NEW, c.rest, 0, 0);
    EXPECT_EQ(r.ok, c.chosen != nullptr) << c.rest;
    if (c.chosen) {
      EXPECT_EQ(r.text, SlotText(c.chosen)) << c.rest;
    }
    // HST_CTX_NEW has just named the person found; without the reset the next case would pass over
    // them.
    hst_ResetGroup(0);
  }
  // A named person is passed over; "_REL" fails.
  Name(1, 0, frau2);
  EXPECT_EQ(Replace("REICHSTER_EINWOHNER", HST_CTX_NONE, "-%i-2").text, SlotText(frau3));
  // With both of the richer women named, the one with 300 is left.
  Name(1, 1, frau3);
  EXPECT_EQ(Replace("REICHSTER_EINWOHNER", HST_CTX_NONE, "-%i-2").text, SlotText(frau1));
  EXPECT_EQ(Replace("REICHSTER_EINWOHNER", HST_CTX_REL, "-%i-2").ok, 0);
}

TEST_F(HistoryTest, RndReichDrawsAmongTheRichest) {
  Spieler* a = Person(0, 0, 700);
  Spieler* b = Person(0, 1, 900);
  ASSERT_TRUE(a && b);
  // Collects the slots drawn over thirty seeds, to show that the draw does not always end at the
  // same person.
  std::set<int> seen;
  for (unsigned seed = 1; seed <= 30; ++seed) {
    pl_srand(seed);
    const Result r = Replace("RND_REICH", HST_CTX_NONE, "-%i-1");
    ASSERT_EQ(r.ok, 1);
    EXPECT_TRUE(r.text == SlotText(a) || r.text == SlotText(b)) << r.text;
    seen.insert(std::stoi(r.text));
  }
  EXPECT_EQ(seen.size(), 2u) << "both are drawn";
  // D 2: the human players only.
  EXPECT_EQ(Replace("RND_REICH", HST_CTX_NONE, "-%i-2").text, SlotText(spieler_));
  EXPECT_EQ(Replace("RND_REICH", HST_CTX_REL, "-%i-1").ok, 0);
  // Of seven computer-run persons only the five richest are drawn.
  for (int32_t cash : {100, 200, 300, 400, 500}) ASSERT_NE(Person(0, 0, cash), nullptr);
  // The seven hold 900, 700, 500, 400, 300, 200 and 100, so the five richest end at 300, and a
  // poorer one must not come up under any seed.
  for (unsigned seed = 1; seed <= 30; ++seed) {
    pl_srand(seed);
    const Result r = Replace("RND_REICH", HST_CTX_NONE, "-%i-1");
    EXPECT_GE(gm_GetVermoegen(std::stoi(r.text)), 300) << r.text;
  }
}

TEST_F(HistoryTest, GeldIsAShareOfTheSlotsWealth) {
  Spieler* p = Person(0, 0, 12345);
  ASSERT_NE(p, nullptr);
  Name(2, 3, p);
  // The share is taken from the whole wealth and not from the cash, so the expected value starts
  // from gm_GetVermoegen.
  const int32_t wealth = gm_GetVermoegen(p->slot);
  const Result r = Replace("GELD", HST_CTX_REL, "-%i-10", 2, 3);
  EXPECT_EQ(r.ok, 1);
  // The share is cut to whole credits first and then converted to the town's currency: a tenth of
  // 12345 would be 1234 credits.
  EXPECT_EQ(r.text, std::to_string(gm_Credits2Waehrung(static_cast<int32_t>(10 * 0.01 * wealth), gm_AktStadt)));
  char geld[GM_GELD_TEXT];
  gm_FormatGeld(gm_Credits2Waehrung(wealth / 2, gm_AktStadt), gm_AktStadt, geld, sizeof geld);
  // %T prints the same kind of amount as a formatted money text, so the expected text comes from
  // gm_FormatGeld.
  EXPECT_EQ(Replace("GELD", HST_CTX_REL, "-%T-50", 2, 3).text, geld);
  // Only HST_CTX_REL is accepted, since the amount is a share of what an already named person
  // owns.
  EXPECT_EQ(Replace("GELD", HST_CTX_NEW, "-%i-10", 2, 3).ok, 0);
  EXPECT_EQ(Replace("GELD", HST_CTX_USE, "-%i-10", 2, 3).ok, 0);
  EXPECT_EQ(Replace("GELD", HST_CTX_NONE, "-%i-10").ok, 0);
  // A person who no longer lives has no wealth to refer to, although the id is still in the slot.
  p->vitalitaet = 0;
  EXPECT_EQ(Replace("GELD", HST_CTX_REL, "-%i-10", 2, 3).ok, 0);
}

TEST_F(HistoryTest, TheTreasuryAndTheBestTavern) {
  // Fills the treasury first, so that the share printed below is not simply zero.
  ASSERT_EQ(rq_Run(cm_RequestMoveCreditsUnchecked(kasse_->id, -1, 0, 4000)), 1);
  const int32_t c = Kasse();
  ASSERT_GT(c, 0);
  // The treasury belongs to the town and not to a slot, so the context makes no difference and all
  // four give the same text.
  for (int ctx : {HST_CTX_NEW, HST_CTX_USE, HST_CTX_REL, HST_CTX_NONE})
    EXPECT_EQ(Replace("STADTKASSE", ctx, "-%i-25").text,
              std::to_string(gm_Credits2Waehrung(static_cast<int32_t>(25 * 0.01 * c), gm_AktStadt)))
        << ctx;
  // The tavern of the greatest value, printed as a building.
  EXPECT_EQ(Replace("BESTES_WIRTSHAUS", HST_CTX_NONE, "-%G-").ok, 0) << "no tavern";
  GebaeudeINST* w1 = rf_Geb(kWirtshaus, stadt_->id);
  GebaeudeINST* w2 = rf_Geb(kWirtshaus, stadt_->id);
  ASSERT_TRUE(w1 && w2);
  // Both taverns are of the same type, so their condition alone makes the second one worth more;
  // the check below confirms it before the test relies on it.
  w1->zustand = 40;
  w2->zustand = 100;
  ASSERT_LT(gm_CalcGebaeudeWert(w1, w1->zustand), gm_CalcGebaeudeWert(w2, w2->zustand));
  std::strcpy(w2->name, "Zum Hirschen");
  Result r = Replace("BESTES_WIRTSHAUS", HST_CTX_NEW, "-%G-", 1, 2);
  EXPECT_EQ(r.ok, 1);
  EXPECT_NE(r.text.find("Zum Hirschen"), std::string::npos) << r.text;
  // The slot now holds the id of a building, which is why HST_CTX_USE can print the same tavern
  // again.
  EXPECT_EQ(hst_S.groups[1].slot[2].id, +w2->id);
  EXPECT_EQ(Replace("BESTES_WIRTSHAUS", HST_CTX_USE, "-%G-", 1, 2).text, r.text);
  EXPECT_EQ(Replace("BESTES_WIRTSHAUS", HST_CTX_REL, "-%G-", 1, 2).ok, 0);
  Name(1, 2, spieler_);
  EXPECT_EQ(Replace("BESTES_WIRTSHAUS", HST_CTX_USE, "-%G-", 1, 2).ok, 0) << "a person is no building";
}

TEST_F(HistoryTest, CitizensTradersAndPlayers) {
  Spieler* buerger = rf_Person(0);
  Spieler* buergerin = rf_Person(0);
  Spieler* haendler = Person(0, 0, 50);
  ASSERT_TRUE(buerger && buergerin && haendler);
  buergerin->geschlecht = 1;
  // A beruf of 60 counts as a trader and 40 does not, as the second try further down shows.
  haendler->beruf = 60;
  EXPECT_EQ(Replace("RND_NPC_EINWOHNER", HST_CTX_NONE, "-%i-2").text, SlotText(buergerin));
  EXPECT_EQ(Replace("RND_NPC_EINWOHNER", HST_CTX_NONE, "-%i-0").text, SlotText(buerger));
  // Without its digit the replacement fails, although both citizens would fit.
  EXPECT_EQ(Replace("RND_NPC_EINWOHNER", HST_CTX_NONE, "-%i-").ok, 0);
  EXPECT_EQ(Replace("RND_HANDELSHERR", HST_CTX_NONE, "-%i-").text, SlotText(haendler));
  haendler->beruf = 40;
  EXPECT_EQ(Replace("RND_HANDELSHERR", HST_CTX_NONE, "-%i-").ok, 0);
  // RND_SPIELER draws its step (3, 5, 7, 11) and then its start slot; a
  // step of 3 visits a third of the slots only.
  int found = 0;
  for (unsigned seed = 1; seed <= 16; ++seed) {
    // The test makes the same two draws as the handler, in the same order, to know its step and
    // start. The generator is then seeded again so that the handler gets the same numbers.
    pl_srand(seed);
    static const int steps[4] = {3, 5, 7, 11};
    const int step = steps[ch_rnd(4)];
    const int start = ch_rnd(GM_MAX_SPIELER);
    // With a step of 3 the player is met only if its distance from the start divides by 3: from
    // start 10, slot 16 is reached and slot 17 is not. The other steps reach every slot.
    const bool reached = step != 3 || (spieler_->slot - start) % 3 == 0;
    pl_srand(seed);
    const Result r = Replace("RND_SPIELER", HST_CTX_NEW, "-%i-", 0, 7);
    EXPECT_EQ(r.ok, reached) << seed;
    if (r.ok) {
      EXPECT_EQ(r.text, SlotText(spieler_));
      ++found;
    }
    // The player was named by the successful draw and would be passed over in the next round.
    hst_ResetGroup(0);
  }
  // Makes sure that the loop did not consist of expected failures only.
  EXPECT_GT(found, 0);
  Name(2, 0, spieler_);
  EXPECT_EQ(Replace("RND_SPIELER", HST_CTX_NONE, "-%i-").ok, 0) << "the one player is named";
}

// ---- commands: activities --------------------------------------------------------------------

TEST_F(HistoryTest, CommandsRequestTheirActivities) {
  // Stand for ids that are known only once the town exists; the id lambda below replaces them.
  // They differ from -1, which the records use for nobody.
  enum : int32_t { kTown = -2, kPlayer = -3 };
  // p0 is the first of the integers at CM_HI_INT88 and tv the one at CM_HI_INT156.
  struct Want {
    int type;
    int32_t person, person2;
    GameTime start;
    int flags;
    int32_t p0, tv;
  };
  // Commands that start per slot add the slot modulo 4 to their hour: slot 6 gives 2, so
  // SOELDNER_PLUENDERN starts at 12 and not at 10.
  const int h = spieler_->slot % 4;
  struct Case {
    const char* command;
    const char* args;
    std::vector<Want> want;
  };
  // An empty list means that nothing may be requested, as for arguments without their dash.
  // FERNHANDEL_RAUBRITTER packs its number into the low byte and its letter into the next, so
  // "-A300" gives 300 - 256 = 44. BRAND, WIRBELSTURM and PEST take the current minute, 37.
  const Case cases[] = {
      {"FEST", "-3", {{83, kTown, -1, {5, 12, 0, 12}, 1, 0, 0}}},
      {"FEST", "-0", {}},
      {"FEST", "3", {}},
      {"AUFSTAND", "", {{125, kTown, -1, {5, 8, 0, 12}, 1, 1, 0}}},
      {"AUFRUHR", "", {{125, kTown, -1, {5, 8, 0, 12}, 1, 0, 0}}},
      {"BRAND", "", {{78, kTown, -1, {5, 7, 37, 12}, 1, -1, 1000}}},
      {"WIRBELSTURM", "", {{80, kTown, -1, {5, 16, 37, 12}, 2, -1, 1000}}},
      {"PEST", "-25", {{89, kTown, -1, {5, 11, 37, 12}, 2, 10, 0}}},
      {"PEST", "-0", {{89, kTown, -1, {5, 11, 37, 12}, 2, 1, 0}}},
      {"PEST", "25", {}},
      {"FERNHANDEL_RAUBRITTER", "-N3", {{81, kTown, -1, {0, 0, 0, 0}, 18, 3 | 'N' << 8, 0}}},
      {"FERNHANDEL_RAUBRITTER", "-A300", {{81, kTown, -1, {0, 0, 0, 0}, 18, 44 | 'A' << 8, 0}}},
      {"FERNHANDEL_RAUBRITTER", "-X3", {}},
      {"FERNHANDEL_RAUBRITTER", "-N0", {}},
      {"FERNHANDEL_RAUBRITTER", "-N", {}},
      {"BELAGERUNG_START", "", {{127, kPlayer, -1, {5, 8, 0, 12}, 1, kPlayer, 0}}},
      {"SOELDNER_PLUENDERN", "", {{87, kPlayer, kPlayer, {5, static_cast<uint16_t>(10 + h), 0, 12}, 1, 0, 0}}},
      {"SOELDNER_MARODIEREN", "", {{88, kPlayer, kPlayer, {5, static_cast<uint16_t>(13 + h), 0, 12}, 1, 0, 0}}},
      {"SPENDE_ANSEHEN", "", {{84, kPlayer, kPlayer, {5, 12, 0, 12}, 9, 0, 0}}},
      {"BETEILIGUNG", "", {{85, kPlayer, kPlayer, {5, 10, 0, 12}, 9, 0, 0}}},
      {"KOMMENTARE", "", {}},  // the comment list is empty
      {"GILDENSITZE_BRACH", "-2", {{128, kTown, -1, {5, 8, 0, 12}, 2, 4, 0}}},
  };
  auto id = [&](int32_t v) { return v == kTown ? +stadt_->id : v == kPlayer ? +spieler_->id : v; };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " " << c.args);
    g_infos.clear();
    Run(c.command, c.args);
    // Must stop the test on a difference, because the loop below uses the expected count to index
    // the captured records.
    ASSERT_EQ(g_infos.size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      const uint8_t* info = g_infos[i].data();
      const Want& w = c.want[i];
      EXPECT_EQ(info[CM_HI_TYPE], w.type);
      EXPECT_EQ(Get32(info, CM_HI_PERSON), id(w.person));
      EXPECT_EQ(Get32(info, CM_HI_PERSON2), id(w.person2));
      GameTime t;
      std::memcpy(&t, info + CM_HI_START, sizeof t);
      EXPECT_EQ(+t.round, +w.start.round);
      EXPECT_EQ(+t.hour, +w.start.hour);
      EXPECT_EQ(+t.minute, +w.start.minute);
      EXPECT_EQ(+t.second, +w.start.second);
      EXPECT_EQ(info[CM_HI_FLAGS], w.flags);
      // p0 goes through id as well, because BELAGERUNG_START puts the player's id there; plain
      // numbers pass through unchanged.
      EXPECT_EQ(Get32(info, CM_HI_INT88), id(w.p0));
      EXPECT_EQ(Get32(info, CM_HI_INT88 + 4), 0);
      EXPECT_EQ(Get32(info, CM_HI_INT156), w.tv);
    }
  }
}

TEST_F(HistoryTest, GlaubenswechselCountsTheFaithsPersons) {
  // Everybody already in the town gets the other faith, so the thirty persons added next are the
  // only ones with konfession 0 and the shares can be worked out exactly.
  for (Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT) p.konfession = 1;
  for (int i = 0; i < 30; ++i) {
    Spieler* p = rf_Person(i % 5);
    ASSERT_NE(p, nullptr);
    p->konfession = 0;
  }
  struct Case {
    const char* args;
    int32_t c, k;  // c 0: nothing requested
  };
  // c is the share of the thirty persons: 10 per cent gives 3, 50 gives 15 and 80 gives 24, while
  // 3 per cent is less than one person and requests nothing. The other rows have numbers out of
  // range, a missing part or an unknown word.
  const Case cases[] = {
      {"-EVANGELISCH_10_8", 3, 1}, {"-EVANGELISCH_50_8", 15, 5}, {"-EVANGELISCH_80_2", 24, 2},
      {"-KATHOLISCH_81_2", 0, 0},  {"-KATHOLISCH_10_8", 0, 0},   {"-EVANGELISCH_3_8", 0, 0},
      {"-EVANGELISCH_0_2", 0, 0},  {"-EVANGELISCH_10_9", 0, 0},  {"-EVANGELISCH_1000_2", 0, 0},
      {"-EVANGELISCH_10", 0, 0},   {"-EVANGELISCH10_8", 0, 0},   {"-LUTHERISCH_10_8", 0, 0},
  };
  for (const Case& c : cases) {
    g_infos.clear();
    Run("GLAUBENSWECHSEL", c.args);
    ASSERT_EQ(g_infos.size(), c.c ? 1u : 0u) << c.args;
    // Where nothing was requested there is no record to read.
    if (!c.c) continue;
    const uint8_t* info = g_infos[0].data();
    EXPECT_EQ(info[CM_HI_TYPE], 129);
    EXPECT_EQ(info[CM_HI_FLAGS], 2);
    EXPECT_EQ(Get32(info, CM_HI_INT88), c.c) << c.args;
    EXPECT_EQ(Get32(info, CM_HI_INT88 + 4), c.k) << c.args;
    EXPECT_EQ(Get32(info, CM_HI_INT88 + 8), 0) << "the faith code";
  }
}

TEST_F(HistoryTest, GildensitzeBrachClosesTheHeldGuildOffices) {
  Spieler* m = Person(0, 0, 0, 31);
  ASSERT_NE(m, nullptr);
  Amt a;
  ASSERT_EQ(amt_GetAmtByKind(31, &a), 1);
  // amt_GetAmtByKind only fills a local copy, so the holder has to be entered in the table itself
  // through the id. Person and office must both name each other for the seat to count as held.
  amt_Aemter[a.id].mplayerid = m->id;
  amt_Aemter[a.id].status = AMT_BESETZT;
  Run("GILDENSITZE_BRACH", "-1");
  EXPECT_EQ(+amt_Aemter[a.id].status, +AMT_GESCHLOSSEN);
  // Closing also removes the holder and does not only change the status.
  EXPECT_EQ(+amt_Aemter[a.id].mplayerid, -1);
  ASSERT_EQ(amt_GetAmtByKind(30, &a), 1);
  EXPECT_NE(+amt_Aemter[a.id].status, +AMT_GESCHLOSSEN) << "no holder: untouched";
}

// ---- commands: money, favour, laws, goods -----------------------------------------------------

TEST_F(HistoryTest, StadtkasseMovesAShareOfTheTreasury) {
  ASSERT_EQ(rq_Run(cm_RequestMoveCreditsUnchecked(kasse_->id, -1, 0, 5000)), 1);
  // The shares are worked out from what the treasury really holds after the payment, not from the
  // 5000.
  const int32_t c = Kasse();
  struct Case {
    const char* args;
    int32_t change;
  };
  // The cases build on one another: after PLUS_10 the treasury holds c + c / 10, and MINUS_10
  // takes a tenth of that. From 5000 it goes to 5500 and then loses 550. A missing underscore, a
  // missing dash or an unknown word moves nothing.
  const Case cases[] = {{"-PLUS_0", 0}, {"-PLUS_10", c / 10}, {"-MINUS_10", -(c + c / 10) / 10},
                        {"-PLUS10", 0}, {"PLUS_10", 0},       {"-MEHR_10", 0}};
  for (const Case& k : cases) {
    const int32_t vorher = Kasse();
    Run("STADTKASSE", k.args);
    EXPECT_EQ(Kasse() - vorher, k.change) << k.args;
  }
}

TEST_F(HistoryTest, VermoegenAndTheWealthTax) {
  Spieler* p = Person(0, 0, 1000);
  Spieler* q = Person(0, 0, 2000);
  ASSERT_TRUE(p && q);
  Name(0, 2, p);
  EXPECT_EQ(Run("VERMOEGEN", "-PLUS_10", 0, 2), 1);
  EXPECT_EQ(gm_GetBargeld(p), 1100);
  Run("VERMOEGEN", "-MINUS_50", 0, 2);
  // Half of 1100 and not of the first 1000, since each command starts from the present state.
  EXPECT_EQ(gm_GetBargeld(p), 550);
  // The command needs both a group and a slot in it; lacking either it returns 0.
  EXPECT_EQ(Run("VERMOEGEN", "-PLUS_10", 0, HST_NO_SLOT), 0);
  EXPECT_EQ(Run("VERMOEGEN", "-PLUS_10", -1, 2), 0) << "no group";
  // Every person pays a tenth of its wealth into the treasury.
  int32_t sum = 0;
  // Adds up the shares cut to whole credits one by one, as each person pays them. Cutting the
  // total only once could give more: two persons with 15 pay 1 each, not 3 together.
  for (int s = 0; s < GM_MAX_SPIELER; ++s)
    if (hst_IsPerson(&gm_Spieler[s])) sum += static_cast<int32_t>(10 * 0.01 * gm_GetVermoegen(s));
  // Both values must be read before the tax is taken, because the command changes them.
  const int32_t vorher = Kasse(), q_wealth = gm_GetVermoegen(q->slot);
  Run("VERMOEGEN_STEUER", "-10");
  EXPECT_EQ(Kasse() - vorher, sum);
  EXPECT_EQ(gm_GetBargeld(q), 2000 - static_cast<int32_t>(10 * 0.01 * q_wealth));
}

TEST_F(HistoryTest, AnsehenChangesTheFavourWithTheOfficeHolders) {
  // rat holds an ordinary office and meister a special one, and both count as office holders;
  // keiner holds neither and must stay as he was.
  Spieler* p = Person();
  Spieler* rat = Person(5);
  Spieler* meister = Person(0, 0, 0, 32);
  Spieler* keiner = Person();
  ASSERT_TRUE(p && rat && meister && keiner);
  Name(1, 0, p);
  // The favour of the slot's person towards each (the matrix entry that the
  // command adds to).
  auto gunst = [&](const Spieler* o) { return static_cast<int>(gm_Gunst[p->slot][o->slot]); };
  const int r0 = gunst(rat), m0 = gunst(meister), k0 = gunst(keiner);
  Run("ANSEHEN_BEI_AMTSTRAEGERN", "-PLUS_3", 1, 0);
  // The favour changes by twice the number given: PLUS_3 adds 6, and MINUS_5 then takes 10, which
  // leaves -4 against the start.
  EXPECT_EQ(gunst(rat) - r0, 6);
  EXPECT_EQ(gunst(meister) - m0, 6);
  EXPECT_EQ(gunst(keiner), k0);
  Run("ANSEHEN_BEI_AMTSTRAEGERN", "-MINUS_5", 1, 0);
  EXPECT_EQ(gunst(rat) - r0, -4);
  // Without a slot there is no person whose favour could change, so the value stays at -4.
  Run("ANSEHEN_BEI_AMTSTRAEGERN", "-PLUS_5", 1, HST_NO_SLOT);
  EXPECT_EQ(gunst(rat) - r0, -4);
}

TEST_F(HistoryTest, GesetzIsRefusedOutsideALevelLawsRange) {
  ls_GetLaws()->value[0] = 2;
  ls_GetLaws()->value[14] = 2;
  struct Case {
    const char* command;
    const char* args;
    int law;
    int32_t value;
  };
  // The rows run on the same laws, one after the other. GESETZ refuses 9 and leaves the 2, while
  // GESETZ_REL stops at the limit: 3 + 9 ends at 4, and 0 - 7 stays at 0. A wrong separator, an
  // unknown law or a missing sign changes nothing.
  const Case cases[] = {
      {"GESETZ", "-RECHTSPRECHUNG_HAERTE_9", 0, 2},  // maximum 4, shown by level texts
      {"GESETZ", "-RECHTSPRECHUNG_HAERTE_3", 0, 3},
      {"GESETZ", "-AEMTEREINKOMMEN_0", 14, 0},
      {"GESETZ", "-AEMTEREINKOMMEN-4", 14, 0},
      {"GESETZ", "-STEUER_4", 14, 0},
      {"GESETZ_REL", "-PLUS_RECHTSPRECHUNG_HAERTE_9", 0, 4},
      {"GESETZ_REL", "-MINUS_RECHTSPRECHUNG_HAERTE_1", 0, 3},
      {"GESETZ_REL", "-MINUS_AEMTEREINKOMMEN_7", 14, 0},
      {"GESETZ_REL", "-PLUS_AEMTEREINKOMMEN_2", 14, 2},
      {"GESETZ_REL", "-AEMTEREINKOMMEN_2", 14, 2},
  };
  for (const Case& c : cases) {
    Run(c.command, c.args);
    EXPECT_EQ(ls_GetLaws()->value[c.law], c.value) << c.command << " " << c.args;
  }
}

TEST_F(HistoryTest, InventarGivesOneUnitOfTheNamedGoods) {
  Spieler* rat = Person(5);
  Spieler* keiner = Person();
  ASSERT_TRUE(rat && keiner);
  // Searches the inventory in depth, as the goods may lie inside a container, and gives 0 if there
  // are none.
  auto units = [](const Spieler* p) {
    const ObjekteINST* o = gm_FindObjektTief(p->inventar, kLoeffel);
    return o ? +o->menge : 0;
  };
  // Ties the number used by units to the name used in the commands; if the data changed, the test
  // would stop here and not fail for an unclear reason.
  ASSERT_EQ(gm_GetObjektProtByName("HOLZLOEFFEL"), kLoeffel);
  // Three characters after the dash are skipped whatever they are, and the name after them is
  // found in small letters too.
  EXPECT_EQ(Run("AMTSTRAEGER_INVENTAR_PLUS", "-xyzholzloeffel"), 1);
  EXPECT_EQ(units(rat), 1);
  EXPECT_EQ(units(keiner), 0);
  EXPECT_EQ(Run("AMTSTRAEGER_INVENTAR_PLUS", "-xyHOLZLOEFFEL"), 0) << "the name starts at the fourth character";
  // Nothing is left after the skipped characters, so no goods are named.
  EXPECT_EQ(Run("AMTSTRAEGER_INVENTAR_PLUS", "-xyz"), 0);
  Name(2, 1, keiner);
  EXPECT_EQ(Run("INVENTAR_PLUS", "-___HOLZLOEFFEL", 2, 1), 1);
  EXPECT_EQ(units(keiner), 1);
  keiner->vitalitaet = 0;
  EXPECT_EQ(Run("INVENTAR_PLUS", "-___HOLZLOEFFEL", 2, 1), 0);
}

TEST_F(HistoryTest, NachfrageMovesTheReferenceStockAndPriceOfTheGoods) {
  MarktEintrag* markt = gm_Maerkte[gm_AktStadt].eintrag;
  // The loop below takes the first market entry of each kind: 8 for books and 32 for end products.
  int buch = -1, ende = -1;
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
    const int prot = markt[i].prot;
    if (prot && lpObjektePROT[prot].kind == 8 && buch < 0) buch = i;
    if (prot && lpObjektePROT[prot].kind == 32 && ende < 0) ende = i;
  }
  ASSERT_GE(buch, 0) << "the sample market sells books";
  ASSERT_GE(ende, 0) << "and end products";
  // Takes every entry off the market, so that only the two offered again below can be changed by a
  // command.
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) markt[i].angeboten = 0;
  markt[buch].angeboten = markt[ende].angeboten = 4;
  markt[buch].ziel = 40.0f;
  markt[ende].ziel = 10.0f;
  // The old reference of 1 is far from the targets, so the results show that the new one is worked
  // out from ziel: 40 + 20 per cent = 48, and 10 - 50 per cent = 5.
  markt[buch].referenz = markt[ende].referenz = 1.0f;
  // The price too is worked out from a base, which is read before the command runs.
  const float basis = eval_ObjektPreis2Credits(markt[buch].prot, 100);
  Run("NACHFRAGE", "-PLUS_BUECHER_20");
  EXPECT_FLOAT_EQ(markt[buch].referenz, 48.0f);
  EXPECT_FLOAT_EQ(markt[buch].preis, static_cast<float>(basis * 1.2));
  EXPECT_EQ(markt[ende].referenz, 1.0f) << "other goods";
  Run("NACHFRAGE", "-MINUS_ENDPRODUKTE_50");
  EXPECT_FLOAT_EQ(markt[ende].referenz, 5.0f);
  EXPECT_FLOAT_EQ(markt[buch].referenz, 48.0f);
  // Goods not offered, weapons without a weapon table and a word cut short.
  markt[buch].angeboten = 0;
  // Each of these must leave the 48 from the first command. Since the books are no longer offered,
  // even the well-formed first one has no effect.
  for (const char* args : {"-PLUS_BUECHER_20", "-PLUS_WAFFEN_20", "-PLUS_BUECH_20", "-BUECHER_20"}) {
    Run("NACHFRAGE", args);
    EXPECT_FLOAT_EQ(markt[buch].referenz, 48.0f) << args;
  }
}

// ---- commands on the slot's person ----------------------------------------------------------

TEST_F(HistoryTest, StrafeHinrichtungQueuesTheExecutionForTomorrowAtTen) {
  Spieler* verurteilt = Person();
  Spieler* rat1 = Person(3);
  Spieler* rat2 = Person(8);
  ASSERT_TRUE(verurteilt && rat1 && rat2);
  // A time after ten o'clock, so that the hour moves back while the round moves on. Minute and
  // second are kept: round 5, 15:20:07 becomes round 6, 10:20:07.
  gm_CurrentTime = GameTime{5, 15, 20, 7};
  Name(0, 5, verurteilt);
  EXPECT_EQ(Run("STRAFE_HINRICHTUNG", "-GALGEN", 0, 5), 1);
  const uint8_t* rec = cut_QueueSlot(0);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec[CM_CUT_TYPE], 5);
  EXPECT_EQ(Get32(rec, CM_CUT_MASTER), +spieler_->id);
  EXPECT_EQ(Get32(rec, 20), -1);
  GameTime t;
  std::memcpy(&t, rec + 24, sizeof t);
  EXPECT_EQ(+t.round, 6);
  EXPECT_EQ(+t.hour, 10);
  EXPECT_EQ(+t.minute, 20);
  EXPECT_EQ(+t.second, 7);
  EXPECT_EQ(rec[CM_CUT_FLAGS], 34);
  // The byte at 124 holds the method: 2 for -GALGEN here and 3 for -SHAUFEN below.
  EXPECT_EQ(rec[124], 2) << "the gallows";
  EXPECT_EQ(rec[125], 1);
  // The condemned, the last computer-run office holder, the human player
  // (the sample town has no officials).
  const int32_t want[] = {verurteilt->id, rat2->id, spieler_->id};
  ASSERT_EQ(rec[CM_CUT_COUNT], 3);
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i)
    EXPECT_EQ(Get32(rec, CM_CUT_PERSONS + 4 * i), i < 3 ? want[i] : -1) << i;

  // Without an office holder the last entry moves into the second place.
  rat1->amtsart = rat2->amtsart = 0;
  EXPECT_EQ(Run("STRAFE_HINRICHTUNG", "-SHAUFEN", 0, 5), 1);
  // The first execution is still waiting in place 0, so this one is in place 1.
  rec = cut_QueueSlot(1);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec[124], 3);
  EXPECT_EQ(rec[CM_CUT_COUNT], 2);
  EXPECT_EQ(Get32(rec, CM_CUT_PERSONS + 4), +spieler_->id);
  // The place that became free at the end must be -1 again and not keep a person.
  EXPECT_EQ(Get32(rec, CM_CUT_PERSONS + 8), -1);

  // Refused: an unknown method, slot 8, a dead person.
  EXPECT_EQ(Run("STRAFE_HINRICHTUNG", "-RAD", 0, 5), 0);
  EXPECT_EQ(Run("STRAFE_HINRICHTUNG", "-KOEPFEN", 0, HST_NO_SLOT), 0);
  verurteilt->vitalitaet = 0;
  EXPECT_EQ(Run("STRAFE_HINRICHTUNG", "-KOEPFEN", 0, 5), 0);
  // None of the three refused commands may have left anything in the queue.
  EXPECT_EQ(cut_QueueSlot(2), nullptr);
}

TEST_F(HistoryTest, StrafeKerkerSaturatesTheJailTime) {
  Spieler* p = Person();
  ASSERT_NE(p, nullptr);
  Name(3, 0, p);
  struct Case {
    int start;
    const char* args;
    int after;
  };
  // kerker is a single byte, so 250 + 10 must stop at 255 and not wrap round to 4. In "--20" the
  // second dash is a minus sign, and 10 - 20 stops at 0. Adding nothing still counts as success.
  const Case cases[] = {{0, "-5", 5}, {250, "-10", 255}, {255, "-1", 255}, {3, "-0", 3}, {10, "--20", 0}};
  for (const Case& c : cases) {
    p->kerker = static_cast<uint8_t>(c.start);
    EXPECT_EQ(Run("STRAFE_KERKER", c.args, 3, 0), 1) << c.args;
    EXPECT_EQ(+p->kerker, c.after) << c.start << " " << c.args;
  }
  EXPECT_EQ(Run("STRAFE_KERKER", "-5", 3, HST_NO_SLOT), 0);
}

TEST_F(HistoryTest, KillPlayerEndsTheLife) {
  Spieler* p = Person();
  ASSERT_NE(p, nullptr);
  // The id is kept because the record may be given up with the life. If the lookup then finds
  // nobody, hst_IsPerson takes the null pointer and still answers 0.
  const int32_t id = p->id;
  Name(0, 0, p);
  EXPECT_EQ(Run("KILL_PLAYER", "", 0, 0), 1);
  EXPECT_EQ(hst_IsPerson(gm_GetSpielerByID(id)), 0);
  EXPECT_EQ(Run("KILL_PLAYER", "", 0, 1), 0) << "an empty slot";
}

}  // namespace
