// The running game clock and the list of preloaded sound banks.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "err.h"
#include "gm.h"
#include "m_alloc.h"
#include "main_clock.h"
#include "main_settings.h"
#include "main_state.h"
#include "pl_sys.h"
#include "sb.h"
#include "sfx.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// ---- The clock ---------------------------------------------------------------

struct Clock : ::testing::Test {
  // Speed 0 gives the 50 second step, and a model hour of 10 lies below 23, where the clock would
  // stand still. Tests that need another step or hour change these afterwards.
  void SetUp() override {
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    menu_Opt.speed = 0;
    gm_CurrentTime = GameTime{1, 10, 0, 0};
  }
  // The mode, the model's time and the running clock are globals, so they go back to zero for the
  // tests that follow.
  void TearDown() override {
    main_GameMode = 0;
    gm_CurrentTime = GameTime{};
    const GameTime zero{};
    main_SetGameClock(&zero);
  }
  // Sets the clock, steps it the given number of times and reads it back. The result depends on
  // menu_Opt.speed, main_GameMode and gm_CurrentTime as they stand at the call.
  static GameTime After(GameTime start, int calls = 1) {
    main_SetGameClock(&start);
    for (int i = 0; i < calls; ++i) main_GameClockProc();
    GameTime t;
    main_GetGameClock(&t);
    return t;
  }
  // Round, hour, minute, second (read by value: the record is packed).
  static std::array<long, 4> Parts(const GameTime& t) { return {t.round, t.hour, t.minute, t.second}; }
  // Flattens a time to seconds so that two times can be subtracted across an hour or round change;
  // round 1, 10:00:00 becomes 34 hours, or 122400.
  static long Seconds(const GameTime& t) { return ((t.round * 24L + t.hour) * 60 + t.minute) * 60 + t.second; }
};

TEST_F(Clock, GameSpeedSetsTheStep) {
  struct Case {
    int speed;
    // The expected steps for speeds 0 to 100 follow 50 + speed * 5 / 8, rounded down: 40 gives 50
    // + 25 = 75, and 100 gives 50 + 62 = 112.
    long seconds;
  } cases[] = {{0, 50}, {40, 75}, {80, 100}, {8, 55}, {100, 112}, {MENU_SPEED_ADVANCE, 518}};
  for (const Case& c : cases) {
    menu_Opt.speed = c.speed;
    const GameTime start{1, 10, 0, 0};
    EXPECT_EQ(Seconds(After(start)) - Seconds(start), c.seconds) << c.speed;
    // Four calls must give exactly four whole steps, so a fraction lost to rounding is not carried
    // on: at speed 100 that is 448 seconds, not 450.
    EXPECT_EQ(Seconds(After(start, 4)) - Seconds(start), 4 * c.seconds) << c.speed;
  }
}

TEST_F(Clock, ASpeedOutsideTheMenusRangeStepsAsItsNearestEnd) {
  struct Case {
    int speed;
    // Negative speeds step like 0. Large ones step like 160, which gives 50 + 100 = 150;
    // unlimited, a speed of 200 would give 175 and INT_MAX would overflow the product.
    long seconds;
  } cases[] = {{INT_MIN, 50}, {-1, 50}, {161, 150}, {200, 150}, {1000000000, 150}, {INT_MAX, 150}};
  for (const Case& c : cases) {
    menu_Opt.speed = c.speed;
    const GameTime start{1, 10, 0, 0};
    EXPECT_EQ(Seconds(After(start)) - Seconds(start), c.seconds) << c.speed;
  }
}

TEST_F(Clock, CarriesIntoMinutesHoursAndTheNextRound) {
  menu_Opt.speed = 80;  // 100 s: 1 minute 40 seconds
  EXPECT_EQ(Parts(After(GameTime{1, 10, 59, 30})), (std::array<long, 4>{1, 11, 1, 10}));
  // At hour 23 the clock moves only in the tutorial, so the mode bit is needed to see midnight
  // pass: 23:59:00 plus 100 seconds is 0:00:40 of the next round.
  main_GameMode |= GMODE_TUTORIAL;
  gm_CurrentTime.hour = 23;
  EXPECT_EQ(Parts(After(GameTime{1, 23, 59, 0})), (std::array<long, 4>{2, 0, 0, 40}));
}

TEST_F(Clock, StandsStillFromHour23UnlessTheTutorialRuns) {
  struct Case {
    // The clock's own hour and the model's hour are set apart here because either one reaching 23
    // is enough to stop the clock.
    uint16_t clock_hour, model_hour;
    uint32_t mode;
    bool moves;
  } cases[] = {
      {22, 10, GMODE_ALONE, true},
      {23, 10, GMODE_ALONE, false},
      {10, 23, GMODE_ALONE, false},
      {24, 10, GMODE_NETWORK, false},
      {23, 23, GMODE_ALONE | GMODE_TUTORIAL, true},
      {10, 23, GMODE_TUTORIAL, true},
  };
  for (const Case& c : cases) {
    main_GameMode = c.mode;
    gm_CurrentTime.hour = c.model_hour;
    const GameTime start{3, c.clock_hour, 30, 0};
    EXPECT_EQ(Seconds(After(start)) != Seconds(start), c.moves) << c.clock_hour << " " << c.model_hour;
  }
  // Running into 23:00 stops the clock at the first step past it.
  main_GameMode = GMODE_ALONE;
  // With the model still at 22 the clock's own hour has to stop it. The first step of 50 seconds
  // leads from 22:59:30 to 23:00:20, and the other nine calls add nothing.
  gm_CurrentTime.hour = 22;
  EXPECT_EQ(Parts(After(GameTime{3, 22, 59, 30}, 10)), (std::array<long, 4>{3, 23, 0, 20}));
}

// ---- Preloading --------------------------------------------------------------

std::vector<std::string> g_boxes;
// Stands in for the message box: it records caption, text and style in one string and answers OK,
// so no test waits for a user.
int CaptureBox(const char* text, const char* caption, unsigned style) {
  g_boxes.push_back(std::string(caption) + ": " + text + " " + std::to_string(style));
  return PL_IDOK;
}
void NoExit() {}

struct Preload : ::testing::Test {
  fs::path game;  // a game folder with the sample banks
  // The memory and error modules come up before the sound system, and that before the sample
  // banks. The banks are copied into a folder of the test's own, so tests may add speech folders
  // without touching the sample data.
  void SetUp() override {
    g_boxes.clear();
    m_init(8192);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(CaptureBox);
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
    ASSERT_EQ(sb_Init(10000000, 8, 2, 16, 44100), 0);
    game = fs::current_path() / "game";
    fs::create_directories(game);
    fs::copy(zt_GameData("/game/sfx"), game / "sfx", fs::copy_options::recursive);
    std::snprintf(main_GamePath, sizeof main_GamePath, "%s/", game.c_str());
    std::snprintf(main_Language, sizeof main_Language, "german");
    sb_SetSoundPath((game.string() + "/sfx/").c_str());
  }
  // Takes things down in the reverse order: the preloaded banks give back their references while
  // the bank module still runs, and memory goes last.
  void TearDown() override {
    main_FreeSound();
    sb_Exit();
    sfx_Shutdown();
    sfx_SetManualMix(0);
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    m_shutdown();
  }
  // Each call overwrites the same file. The temporary stream closes at the end of its statement,
  // so the text is on disk before the path is returned.
  static std::string List(const std::string& text) {
    const std::string path = (fs::current_path() / "include_sfx.ini").string();
    std::ofstream(path) << text;
    return path;
  }
  // Counts slots that hold a bank; a slot taken by a missing bank is empty and does not count.
  static int Used() {
    int n = 0;
    for (int i = 0; i < MAIN_PRELOAD_SLOTS; ++i) n += main_PreloadedBank(i) != nullptr;
    return n;
  }
  static std::string BankPath(int slot) {
    const Samplebank* b = main_PreloadedBank(slot);
    return b ? b->path : "";
  }
};

TEST_F(Preload, CommentedLinesAndLinesWithoutIncludeAreSkipped) {
  const std::string list = List(
      "// the banks\n"
      "#include \"objekte\\Transporter.sbf\"\n"
      "//#include \"objekte\\buecher.sbf\"\n"
      "#include \"objekte\\buecher.sbf\"  // later\n"
      "objekte\\buecher.sbf\n"
      "\n"
      "   #include \"objekte\\TuerenUndRaeume.sbf\"\r\n");
  EXPECT_EQ(main_PreloadSound(list.c_str()), 1);
  // Two banks, although buecher.sbf stands on three lines: a "//" anywhere drops the whole line,
  // even behind a complete include. Skipped lines take no slot, so the last bank lands in slot 1.
  EXPECT_EQ(Used(), 2);
  EXPECT_NE(BankPath(0).find("Transporter.sbf"), std::string::npos);
  EXPECT_NE(BankPath(1).find("TuerenUndRaeume.sbf"), std::string::npos);
  EXPECT_TRUE(g_boxes.empty());
  main_FreeSound();
  EXPECT_EQ(Used(), 0);
  EXPECT_EQ(sb_FirstBank(), nullptr);  // every reference was given back
}

TEST_F(Preload, ALineWithoutBothQuotesEndsTheReading) {
  // One line has no quotes, the other an opening quote alone. The good include after them must not
  // be loaded, which is why one slot stays in use.
  for (const char* bad : {"#include objekte\\buecher.sbf\n", "#include \"objekte\\buecher.sbf\n"}) {
    const std::string list =
        List(std::string("#include \"objekte\\Transporter.sbf\"\n") + bad + "#include \"objekte\\buecher.sbf\"\n");
    EXPECT_EQ(main_PreloadSound(list.c_str()), 0) << bad;
    EXPECT_EQ(Used(), 1) << bad;  // what was loaded before stays
  }
}

TEST_F(Preload, NinetySixIncludesFitAndANinetySeventhEndsWithZero) {
  std::string lines;
  // The same bank is named 96 times: slots are counted by include line, not by distinct bank.
  for (int i = 0; i < MAIN_PRELOAD_SLOTS; ++i) lines += "#include \"objekte\\buecher.sbf\"\n";
  EXPECT_EQ(main_PreloadSound(List(lines).c_str()), 1);
  EXPECT_EQ(Used(), MAIN_PRELOAD_SLOTS);
  EXPECT_EQ(main_PreloadSound(List(lines + "#include \"objekte\\Transporter.sbf\"\n").c_str()), 0);
  EXPECT_EQ(Used(), MAIN_PRELOAD_SLOTS);
  // Comments and other lines after the 96th do not count.
  EXPECT_EQ(main_PreloadSound(List(lines + "// #include \"objekte\\Transporter.sbf\"\nrest\n").c_str()), 1);
  main_FreeSound();
  // One free after three loads leaves no bank at all, so each new load must also have given back
  // the references of the list before it.
  EXPECT_EQ(sb_FirstBank(), nullptr);
}

TEST_F(Preload, AMissingListShowsTheWarningBox) {
  EXPECT_EQ(main_PreloadSound((fs::current_path() / "none.ini").c_str()), 0);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Error: main_PreloadSound(): Could not open sound-definition! " +
                            std::to_string(PL_MB_OK | PL_MB_ICONWARNING));
  EXPECT_EQ(Used(), 0);
}

TEST_F(Preload, AMissingBankTakesItsSlotEmpty) {
  const std::string list = List("#include \"nichtda.sbf\"\n#include \"objekte\\buecher.sbf\"\n");
  // A missing bank is no failure of the list: the result is still 1, and the later bank keeps the
  // slot of its position.
  EXPECT_EQ(main_PreloadSound(list.c_str()), 1);
  EXPECT_EQ(main_PreloadedBank(0), nullptr);
  EXPECT_NE(main_PreloadedBank(1), nullptr);
}

TEST_F(Preload, SpeechBanksComeFromTheLanguagesFolderElseThePlainOne) {
  const fs::path sfx = game / "sfx";
  fs::create_directories(sfx / "sprache");
  fs::create_directories(sfx / "Sprache_german");
  fs::copy_file(sfx / "objekte" / "buecher.sbf", sfx / "sprache" / "a.sbf");
  fs::copy_file(sfx / "objekte" / "buecher.sbf", sfx / "sprache" / "b.sbf");
  fs::copy_file(sfx / "objekte" / "buecher.sbf", sfx / "Sprache_german" / "a.sbf");
  // a.sbf lies in both folders and b.sbf in the plain one, so the first shows the preference and
  // the second the fallback. The folder on disk has a capital S while the path comes out in lower
  // case, so the lookup ignores case.
  char path[256];
  main_SpeechBankPath("a.sbf", path, sizeof path);
  EXPECT_STREQ(path, "sprache_german/a.sbf");
  main_SpeechBankPath("b.sbf", path, sizeof path);
  EXPECT_STREQ(path, "sprache/b.sbf");
  // There is no english speech folder, so even a.sbf now comes from the plain one.
  std::snprintf(main_Language, sizeof main_Language, "english");
  main_SpeechBankPath("a.sbf", path, sizeof path);
  EXPECT_STREQ(path, "sprache/a.sbf");
  std::snprintf(main_Language, sizeof main_Language, "german");

  // The list may write the speech folder in any case and with a backslash; both forms are led
  // through the same choice of folder.
  EXPECT_EQ(main_PreloadSound(List("#include \"SPRACHE\\a.sbf\"\n#include \"sprache\\b.sbf\"\n").c_str()), 1);
  EXPECT_NE(BankPath(0).find("sprache_german/a.sbf"), std::string::npos) << BankPath(0);
  EXPECT_NE(BankPath(1).find("sprache/b.sbf"), std::string::npos) << BankPath(1);
}

// The sample list beside the programs loads the banks it names.
TEST_F(Preload, TheSampleListLoads) {
  EXPECT_EQ(main_PreloadSound(zt_Build("/bin/include_sfx.ini").c_str()), 1);
  EXPECT_GE(Used(), 2);
  // Checks that the loaded banks fill the first slots without a gap; a missing bank in front of a
  // loaded one would leave an empty slot here.
  for (int i = 0; i < Used(); ++i) EXPECT_NE(main_PreloadedBank(i), nullptr) << i;
  EXPECT_TRUE(g_boxes.empty());
}

}  // namespace
