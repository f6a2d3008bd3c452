// The new game's wizard: its rules as tables, the list of prepared city
// files over a folder of good and bad files, the menus on the sample forms
// and texts driven frame by frame through the frame function's input hook,
// and the new player with his parents on the sample model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d3.h"
#include "err_capture.h"
#include "gm.h"
#include "gm_beruf.h"
#include "gm_gunst.h"
#include "gm_services.h"
#include "hst.h"
#include "init_stadt.h"
#include "io_text.h"
#include "m_alloc.h"
#include "main_menu.h"
#include "main_newgame.h"
#include "main_settings.h"
#include "main_state.h"
#include "pl_profile.h"
#include "request_run.h"
#include "sim.h"
#include "sim_town.h"
#include "sv.h"
#include "txt.h"
#include "ui_script.h"
#include "view_display.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// ---- the rules ---------------------------------------------------------------------------

TEST(NewGameRules, TalentPoolStartsFromTheParentsAndSpendsInSteps) {
  // The minimum array is indexed by talent, so the rows also fix the order: negotiating at 0,
  // stealth at 2, combat at 3, rhetoric at 4.
  struct Case {
    int father, mother;
    int minimum[MAIN_TALENTS];
  };
  // A parent gives 63 to his or her talent. Two parents with the same talent add up, so stealth
  // twice gives 63 + 63 = 126 at index 2, which is already the maximum.
  const Case cases[] = {
      {MAIN_NEGOTIATING, MAIN_RHETORIC, {63, 0, 0, 0, 63}},
      {MAIN_STEALTH, MAIN_STEALTH, {0, 0, 126, 0, 0}},
      {MAIN_COMBAT, -1, {0, 0, 0, 63, 0}},  // a parent not chosen gives nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.father << " " << c.mother);
    main_TalentPool t;
    main_InitTalents(&t, c.father, c.mother);
    // The pool does not depend on the parents: 126 points are six steps of 21, even when a parent
    // is missing.
    EXPECT_EQ(t.pool, 126);
    EXPECT_FALSE(main_TalentsSpent(&t));
    for (int i = 0; i < MAIN_TALENTS; ++i) {
      EXPECT_EQ(t.minimum[i], c.minimum[i]) << i;
      EXPECT_EQ(t.value[i], c.minimum[i]) << i;
      EXPECT_FALSE(main_CanLowerTalent(&t, i)) << "below what the parents gave: " << i;
      // With a full pool the maximum is the one thing that can refuse a raise, so the answer is
      // false just for the stealth pair's 126.
      EXPECT_EQ(main_CanRaiseTalent(&t, i), c.minimum[i] < 126) << i;
    }
  }
}

// Follows one pool through raises and refunds. The checks build on each other: a step added in the
// middle changes the sums expected after it.
TEST(NewGameRules, TalentsStopAtTheirMaximumAndOnlyAnEmptyPoolIsSpent) {
  main_TalentPool t;
  main_InitTalents(&t, MAIN_CRAFTSMANSHIP, MAIN_NEGOTIATING);
  // 63 + 3 steps reach 126 and stop there.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(main_RaiseTalent(&t, MAIN_CRAFTSMANSHIP));
  EXPECT_EQ(t.value[MAIN_CRAFTSMANSHIP], 126);
  EXPECT_FALSE(main_RaiseTalent(&t, MAIN_CRAFTSMANSHIP));
  // Three steps of 21 cost 63 of the 126 points. The refused fourth raise must cost nothing.
  EXPECT_EQ(t.pool, 63);
  // Lowering gives the step back, but not below the parent's 63.
  EXPECT_TRUE(main_LowerTalent(&t, MAIN_CRAFTSMANSHIP));
  // The step back returns 21 points, 63 + 21 = 84, which is just enough for the four combat steps
  // that follow.
  EXPECT_EQ(t.pool, 84);
  for (int i = 0; i < 4; ++i) main_RaiseTalent(&t, MAIN_COMBAT);
  EXPECT_EQ(t.value[MAIN_COMBAT], 84);
  EXPECT_EQ(t.pool, 0);
  EXPECT_TRUE(main_TalentsSpent(&t));
  // Stealth stands at 0, far below 126, so this refusal can come from the empty pool alone.
  EXPECT_FALSE(main_CanRaiseTalent(&t, MAIN_STEALTH)) << "nothing left to spend";
  EXPECT_FALSE(main_RaiseTalent(&t, MAIN_STEALTH));
  EXPECT_TRUE(main_LowerTalent(&t, MAIN_COMBAT));
  EXPECT_FALSE(main_TalentsSpent(&t));
  // Index 5 is one past the last talent and -1 one before the first. Both questions must answer
  // false for them instead of reading outside the arrays.
  EXPECT_FALSE(main_CanLowerTalent(&t, 5));
  EXPECT_FALSE(main_CanRaiseTalent(&t, -1));
}

// Both tables are indexed by the parent's talent. Father and mother agree for talents 0 and 2 (28
// and 4) and differ for the others, so swapping the two functions would show.
TEST(NewGameRules, ParentsProfessionsByTheirTalent) {
  const int father[] = {28, 49, 4, 55, 16};
  const int mother[] = {28, 37, 4, 0, 73};
  for (int talent = 0; talent < MAIN_TALENTS; ++talent) {
    EXPECT_EQ(main_FatherProfession(talent), father[talent]) << talent;
    EXPECT_EQ(main_MotherProfession(talent), mother[talent]) << talent;
  }
  // Outside the talents the profession is 0, the same value the mother's table holds for talent 3,
  // so 0 does not by itself mean a bad index.
  for (int talent : {-1, 5}) {
    EXPECT_EQ(main_FatherProfession(talent), 0);
    EXPECT_EQ(main_MotherProfession(talent), 0);
  }
}

TEST(NewGameRules, LooksWrapAroundTheListOfTheSex) {
  struct Case {
    int sex, count;
    const char* first;
    int first_number;
    const char* last;
    int last_number;
  };
  const Case cases[] = {
      {0, 8, "patrizier_MANN2", 87, "handwerker2_MANN", 59},
      {1, 7, "bauerin_FRAU", 16, "zigeunerin_FRAU", 116},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sex);
    ASSERT_EQ(main_LookCount(c.sex), c.count);
    EXPECT_STREQ(main_GetLook(c.sex, 0)->model, c.first);
    EXPECT_EQ(main_GetLook(c.sex, 0)->number, c.first_number);
    EXPECT_STREQ(main_GetLook(c.sex, c.count - 1)->model, c.last);
    EXPECT_EQ(main_GetLook(c.sex, c.count - 1)->number, c.last_number);
    // An index equal to the count gives null, while main_NextLook wraps: with 8 looks, 7 + 1 gives
    // 0 and 0 - 1 gives 7.
    EXPECT_EQ(main_GetLook(c.sex, c.count), nullptr);
    EXPECT_EQ(main_NextLook(c.sex, c.count - 1, 1), 0);
    EXPECT_EQ(main_NextLook(c.sex, 0, -1), c.count - 1);
    EXPECT_EQ(main_NextLook(c.sex, 2, 1), 3);
    EXPECT_EQ(main_NextLook(c.sex, 2, -1), 1);
  }
}

// Button texts and history modes are filled in parallel, so entry i of one belongs to entry i of
// the other. Leaving out the fake history must close the gap in both, or the off button would
// start the wrong mode.
TEST(NewGameRules, FakeHistoryOnlyInTheFirstLanguage) {
  for (int language : {IO_LANG_GERMAN, IO_LANG_ENGLISH, IO_LANG_SPANISH}) {
    SCOPED_TRACE(language);
    int texts[4], modes[4];
    const int n = main_HistoryButtons(language, texts, modes, 4);
    const std::vector<int> want_texts = language == IO_LANG_GERMAN ? std::vector<int>{5848, 5849, 5850}
                                                                   : std::vector<int>{5848, 5850};
    const std::vector<int> want_modes = language == IO_LANG_GERMAN ? std::vector<int>{HST_REAL, HST_FAKE, HST_OFF}
                                                                   : std::vector<int>{HST_REAL, HST_OFF};
    // The result is the number of entries filled. The arrays are not initialised, so nothing past
    // n may be compared.
    EXPECT_EQ(std::vector<int>(texts, texts + n), want_texts);
    EXPECT_EQ(std::vector<int>(modes, modes + n), want_modes);
  }
}

// ---- the prepared city files -------------------------------------------------------------

// The sample's prepared save as the file tree reads it (inflated).
std::vector<char> SampleCitySave() {
  // An empty result means that the file tree or the city could not be opened. The caller has to
  // check the size before it edits the header bytes.
  std::vector<char> out;
  if (!vfs_init(zt_GameData("/gfx/").c_str(), 0)) return out;
  if (t_vfs_file* f = vfs_Tfopen("gamedata/cities/Augsburg.CTY", "rb", vfs_GetRoot())) {
    char buf[4096];
    long n;
    while ((n = vfs_fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    vfs_fclose(f);
  }
  // The tree is closed again because the test opens its own root with vfs_init afterwards.
  vfs_exit(0);
  return out;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read by the next call.
void WriteAll(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The header's town name: 32 bytes at 5.
std::vector<char> WithTown(std::vector<char> bytes, const std::string& name, bool terminated = true) {
  // The bytes come in by value, so the caller's good save stays untouched. Without a terminator
  // the 32 bytes at 5 to 36 are all 'A', a name that would run on into the data behind it. The
  // save must hold at least 37 bytes.
  std::fill(bytes.begin() + 5, bytes.begin() + 37, terminated ? 0 : 'A');
  std::memcpy(bytes.data() + 5, name.data(), std::min<size_t>(name.size(), 32));
  return bytes;
}

// Each broken file differs from the good save in one respect, so a file that is wrongly listed or
// not reported points to the check concerned. The letters at the front of the file names give the
// order in which the towns are expected.
TEST(NewGameCities, UnreadablePreparedSavesAreLeftOutAndReported) {
  m_init(1 << 16);
  const std::vector<char> good = SampleCitySave();
  // This has to stop the test: the code below copies the first 100 bytes and writes into the
  // header without looking at the size again.
  ASSERT_GT(good.size(), 60000u) << "no sample city save";
  const fs::path root = fs::current_path() / "cities_root";
  fs::remove_all(root);
  fs::create_directories(root / "gamedata/cities");
  const fs::path dir = root / "gamedata/cities";
  WriteAll(dir / "A_gut.CTY", good);
  // The first 100 bytes still hold the complete town name, which ends at byte 36, so a readable
  // name must not be enough to list the file.
  WriteAll(dir / "B_kurz.CTY", std::vector<char>(good.begin(), good.begin() + 100));
  std::vector<char> version = good;
  // The four version bytes are little-endian: 01 00 01 00 reads as 1 + 65536 = 65537.
  version[0] = 0x01;  // version 65537: too old
  version[1] = 0x00;
  version[2] = 0x01;
  version[3] = 0x00;
  WriteAll(dir / "C_alt.CTY", version);
  WriteAll(dir / "D_offen.CTY", WithTown(good, "", false));
  // The town name comes from the file, so one with path parts must be refused like a damaged
  // header.
  WriteAll(dir / "E_pfad.CTY", WithTown(good, "../etc"));
  WriteAll(dir / "F_zweite.CTY", WithTown(good, "Zwickau"));
  WriteAll(dir / "G_leer.CTY", std::vector<char>());
  WriteAll(dir / "H_netz.NET", WithTown(good, "Netzstadt"));
  ASSERT_NE(vfs_init((root.string() + "/").c_str(), 0), 0);

  // Messages captured earlier would otherwise count as reports of this listing.
  err_Captured().clear();
  main_CityFile files[MAIN_CITIES];
  const int n = main_ListCities(0, files, MAIN_CITIES);
  std::vector<std::string> towns;
  // The town comes from the header, not from the file name: F_zweite.CTY is listed as Zwickau.
  for (int i = 0; i < n; ++i) towns.emplace_back(files[i].town);
  EXPECT_EQ(towns, (std::vector<std::string>{"Augsburg", "Zwickau"}));
  // One report for each file left out.
  for (const char* file : {"B_KURZ", "C_ALT", "D_OFFEN", "E_PFAD", "G_LEER"}) {
    // Both sides are compared in upper case, so the check does not depend on how the message
    // spells the path.
    const bool reported = std::any_of(err_Captured().begin(), err_Captured().end(), [file](const std::string& m) {
      std::string upper = m;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      return upper.find(file) != std::string::npos;
    });
    EXPECT_TRUE(reported) << file;
  }
  // The network list reads the other extension only.
  EXPECT_EQ(main_ListCities(1, files, MAIN_CITIES), 1);
  EXPECT_STREQ(files[0].town, "Netzstadt");
  // No more than the caller's room.
  EXPECT_EQ(main_ListCities(0, files, 1), 1);
  // The file tree is closed before the folder under it is deleted.
  vfs_exit(0);
  fs::remove_all(root);
  m_shutdown();
}

// ---- the menus -----------------------------------------------------------------------------

constexpr int kGiveUp = 3000;

// One action at a time, each over a few frames; the frame hook runs them.
struct Action {
  // The count restarts at 0 for each action. An action that returns false is called again in the
  // next frame, so it must not block or wait by itself.
  std::function<bool(int frame)> run;  // frame: frames since the action began; true when done
};

// The script's position: next is the index of the running action, frame counts the hook's calls,
// and began is the frame in which the running action started. Run replaces the whole record for
// each menu.
struct Driver {
  std::vector<Action> actions;
  size_t next = 0;
  int began = 0;
  int frame = 0;
};
Driver g_drv;

// Runs inside the frame function while a menu loops. At most one action ends in a frame. An action
// ending in frame 7 sets began to 8, because frame has already moved on, so the next one starts
// with 0 in the following call.
void Hook(void*) {
  tb_TimerProc();
  const int f = g_drv.frame++;
  if (g_drv.next < g_drv.actions.size() && g_drv.actions[g_drv.next].run(f - g_drv.began)) {
    ++g_drv.next;
    g_drv.began = g_drv.frame;
  }
  // Setting both flags gets a menu out of its loop when the script did not end it. Run then fails
  // the test, since the frame count is past kGiveUp.
  if (f > kGiveUp) {
    main_Quit = 1;
    sv_LeaveFlag = 1;
  }
}

// The lowest matching handle wins. Hidden objects are passed over, so the finders built on this
// tell what the form shows at the moment, not merely what it has created.
const d2_obj_t* FindObj(const std::function<bool(const d2_obj_t&)>& what) {
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && !o->hidden && what(*o)) return o;
  }
  return nullptr;
}
const d2_obj_t* Caption(const std::string& text) {
  return FindObj([&](const d2_obj_t& o) { return o.type == D2_TEXTBUTTON && text == o.caption; });
}
// Text buttons and windows are left out so that one carrying the same id as the picture is not
// taken for it.
const d2_obj_t* Picture(int entry) {
  return FindObj([&](const d2_obj_t& o) { return o.type != D2_TEXTBUTTON && o.type != D2_WINDOW && o.id == entry; });
}

Action Wait(int frames) {
  return {[frames](int f) { return f >= frames; }};
}
// Press and release fall into separate frames so that the menu can see both. The frames up to 3
// give it time to react before the next action looks at the form.
Action Key(int dik) {
  return {[dik](int f) {
    if (f == 0) pl_InputInjectKey(dik, 1);
    if (f == 1) pl_InputInjectKey(dik, 0);
    return f >= 3;
  }};
}
// Each character takes two frames, pressed in the even one and released in the odd one. "hans"
// uses frames 0 to 7 and ends in frame 8.
Action Type(const std::string& text) {
  return {[text](int f) {
    const size_t i = static_cast<size_t>(f / 2);
    if (i >= text.size()) return true;
    pl_InputInjectKey(ui_KeyCode(std::string(1, text[i])), f % 2 == 0 ? 1 : 0);
    return false;
  }};
}
Action Backspaces(int n) {
  return {[n](int f) {
    if (f / 2 >= n) return true;
    pl_InputInjectKey(ui_KeyCode("Backspace"), f % 2 == 0 ? 1 : 0);
    return false;
  }};
}
// A click on the object the finder gives when the action begins; a missing
// object fails the test.
Action Click(std::function<const d2_obj_t*()> find, std::string what, int button = 0) {
  // The finder runs when the click's turn comes, not when the list of actions is built, since the
  // object may belong to a step that the form has not reached yet.
  return {[find, what, button](int f) {
    if (f == 0) {
      const d2_obj_t* o = find();
      // Returning true lets the script go on after the failure instead of looking for the object
      // again until kGiveUp.
      if (!o) {
        ADD_FAILURE() << "nothing to click: " << what;
        return true;
      }
      // The pointer is moved two frames before the button goes down, so the form can notice the
      // object under it first.
      vd_MoveTo(o->x + o->w / 2, o->y + o->h / 2);
    }
    if (f == 2) pl_InputInjectMouseButton(button, 1);
    if (f == 3) pl_InputInjectMouseButton(button, 0);
    return f >= 5;
  }};
}
Action ClickCaption(const std::string& text) {
  return Click([text] { return Caption(text); }, text);
}
Action ClickPicture(int entry) {
  return Click([entry] { return Picture(entry); }, "picture " + std::to_string(entry));
}
// The pointer is not moved: the click counts wherever it happens to stand.
Action RightClick() {
  return {[](int f) {
    if (f == 0) pl_InputInjectMouseButton(1, 1);
    if (f == 1) pl_InputInjectMouseButton(1, 0);
    return f >= 3;
  }};
}
// Runs its function once and ends in the same frame. The function may capture the test's locals by
// reference, because Run returns before they go out of scope.
Action Note(std::function<void()> what) {
  return {[what](int) {
    what();
    return true;
  }};
}

std::string Text(int id) {
  char buf[IO_TEXT_BUFFER] = "";
  io_TextToString(buf, id);
  return buf;
}

// Keyboard scan codes, as Key passes them on to the injected input.
constexpr int kEscape = 1, kReturn = 28;
// The back buttons' caption as the catalogue holds it (Latin-1).
const std::string kBack = "Zur\xfc" "ck";

// The display is opened once for all the tests, while the globals that the menus read and write
// are set anew for each. A test that touches another global has to reset it here or leave it as it
// was.
class NewGameMenus : public ::testing::Test {
 protected:
  // The ASSERT merely returns from this function, so SetUp checks the display again.
  static void SetUpTestSuite() {
    ASSERT_TRUE(vd_Open(&display_, 800, 600, false)) << "no offscreen display on " << zt_GameData();
  }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    // The menus' frames draw the 3D view: it covers the screen, so the
    // forms centre on it.
    d3_View.w = 800.0f;
    d3_View.h = 600.0f;
    d3_View.left = d3_View.top = 0.0f;
    settings_ = (fs::current_path() / "newgame.ini").string();
    // Presets stored by an earlier test, such as a coat of arms or a sex, would otherwise be
    // preselected in the next one.
    fs::remove(settings_);
    std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", settings_.c_str());
    std::snprintf(main_CityName, sizeof main_CityName, "Augsburg");
    io_SetLanguage("german");
    menu_DefaultOptions(&menu_Opt);
    main_Player = main_PlayerChoices{};
    // The script is emptied before the hook is installed, because the frames at the end of SetUp
    // already call the hook.
    g_drv = Driver{};
    sv_SetFrameInputHook(Hook, nullptr);
    sv_CurrentFlags = 0x86;
    // Run expects depth 0 after a menu, which tells something about that menu only if the stack
    // was empty before it.
    sv_LoopStack = sv_LoopStackT{};
    main_Quit = 0;
    main_GameMode = 0;
    vd_MoveTo(1, 1);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
  }
  void TearDown() override {
    // The hook goes first, so that the frames below run no leftover action. They let the release
    // of both buttons take effect before the next test.
    sv_SetFrameInputHook(nullptr, nullptr);
    pl_InputInjectMouseButton(0, 0);
    pl_InputInjectMouseButton(1, 0);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    io_SetLanguage("german");
    main_Quit = 0;
  }
  // Runs a menu under the actions; its result.
  int Run(std::vector<Action> actions, const std::function<int()>& menu) {
    // The pointer moves once, so that the layer's hover is its own again.
    vd_MoveTo(2, 2);
    MASTER(nullptr, sv_CurrentFlags);
    vd_MoveTo(1, 1);
    MASTER(nullptr, sv_CurrentFlags);
    // The script is set after the two pointer frames above, so its first action starts with the
    // menu and not before it.
    g_drv = Driver{};
    g_drv.actions = std::move(actions);
    // The menu runs its own loop and returns when it is left. In between, its frames call Hook,
    // which works through the actions.
    const int r = menu();
    EXPECT_EQ(sv_LoopStack.depth, 0) << "the menu keeps its loop slot";
    EXPECT_LT(g_drv.frame, kGiveUp) << "the menu did not end";
    return r;
  }
  // A missing key reads as an empty string, so a setting that was never written cannot equal an
  // expected number.
  std::string Setting(const char* key) {
    char buf[64] = "";
    pl_GetProfileString("Network", key, "", buf, sizeof buf, settings_.c_str());
    return buf;
  }
  static vd_Display display_;
  std::string settings_;
};
vd_Display NewGameMenus::display_;

TEST_F(NewGameMenus, DifficultyPreselectsTheStoredOneAndStoresTheChoice) {
  for (int stored = 0; stored <= MENU_DIFFICULTY_MAX; ++stored) {
    SCOPED_TRACE(stored);
    menu_Opt.difficulty = static_cast<uint8_t>(stored);
    // The value -1 is no difficulty. Starting from 0, a menu that stored nothing would pass the
    // first round.
    main_Difficulty = -1;
    // Return takes the preselected button.
    EXPECT_EQ(Run({Wait(3), Key(kReturn)}, main_ChooseDifficulty), 1);
    EXPECT_EQ(main_Difficulty, stored);
  }
  EXPECT_EQ(Run({Wait(3), ClickCaption("Schwer")}, main_ChooseDifficulty), 1);
  EXPECT_EQ(main_Difficulty, 3);
  EXPECT_EQ(menu_Opt.difficulty, 3);
  // Escape, the right button and the back button are three ways out, and each has to give 0 and
  // leave the stored option at the 3 chosen above.
  for (Action leave : {Key(kEscape), RightClick(), ClickCaption(kBack)}) {
    EXPECT_EQ(Run({Wait(3), leave}, main_ChooseDifficulty), 0);
    EXPECT_EQ(menu_Opt.difficulty, 3) << "leaving keeps the difficulty";
  }
}

TEST_F(NewGameMenus, TheHistoryFormOffersTheFakeHistoryOnlyInGerman) {
  for (const char* language : {"german", "english"}) {
    SCOPED_TRACE(language);
    io_SetLanguage(language);
    std::vector<std::string> captions;
    // The captions are collected while the form is open, as its objects are what Caption searches.
    // They come in the order of the ids asked for, so the comparison says nothing about their
    // order on the screen.
    const int r = Run({Wait(3), Note([&] {
                         for (int id : {5848, 5849, 5850})
                           if (Caption(Text(id))) captions.push_back(Text(id));
                       }),
                       Key(kEscape)},
                      main_NewGameWizard);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(main_GameMode, 0u);
    const std::vector<std::string> want = std::string(language) == "german"
                                              ? std::vector<std::string>{Text(5848), Text(5849), Text(5850)}
                                              : std::vector<std::string>{Text(5848), Text(5850)};
    EXPECT_EQ(captions, want);
  }
}

TEST_F(NewGameMenus, PlayerFormFillsInStepByStepAndWritesTheSettings) {
  std::vector<int> shown;  // rows shown at each step
  // Counts the rows for sex, religion and coat of arms by one button of each. This works because
  // the form reveals them one after the other.
  auto rows = [&] {
    int n = 0;
    if (Caption("Mann")) ++n;
    if (Caption("Katholisch")) ++n;
    if (Picture(MAIN_WAPPEN_FIRST)) ++n;
    shown.push_back(n);
  };
  const int r = Run({Wait(3), Note(rows), Backspaces(8), Type("hans"), Key(kReturn), Note(rows), Backspaces(8),
                     Type("fugger"), Key(kReturn), Note(rows), ClickCaption("Frau"), Note(rows),
                     // back one step, and on again
                     Key(kEscape), Note(rows), ClickCaption("Frau"), Note(rows), ClickCaption("Lutherisch"),
                     Note(rows),
                     ClickPicture(MAIN_WAPPEN_FIRST + 5)},
                    [] { return main_ChoosePlayer(0xC6, 0); });
  EXPECT_EQ(r, 1);
  // Entering the first name shows no new row, as the family name comes next. Then the sexes appear
  // (1) and the religions (2), Escape takes one row away (1), and choosing again brings it back
  // (2) before the coats of arms follow (3).
  EXPECT_EQ(shown, (std::vector<int>{0, 0, 1, 2, 1, 2, 3}));
  EXPECT_STREQ(main_Player.vorname, "hans");
  EXPECT_STREQ(main_Player.name, "fugger");
  EXPECT_EQ(main_Player.geschlecht, 1);
  EXPECT_EQ(main_Player.glauben, 1);
  EXPECT_EQ(main_Player.wappen, MAIN_WAPPEN_FIRST + 5);
  EXPECT_EQ(main_Player.alter, MAIN_PLAYER_AGE);
  // This form leaves the parents' professions at 0; the talent menu fills them in.
  EXPECT_EQ(main_Player.beruf_vater, 0);
  EXPECT_EQ(main_Player.beruf_mutter, 0);
  EXPECT_EQ(Setting("Name"), "hans");
  EXPECT_EQ(Setting("Familienname"), "fugger");
  // The settings hold the coat of arms as an offset from MAIN_WAPPEN_FIRST, while main_Player
  // holds the full entry number. The presets are read the same way: a stored 3 becomes
  // MAIN_WAPPEN_FIRST + 3.
  EXPECT_EQ(Setting("Wappen"), "5");
  EXPECT_EQ(Setting("Geschlecht"), "1");
  EXPECT_EQ(Setting("Glauben"), "1");
}

TEST_F(NewGameMenus, PlayerFormTakesTwelveCharactersAndTheStoredPresets) {
  // Both presets must be in the file before the form opens.
  pl_WriteProfileString("Network", "Wappen", "3", settings_.c_str());
  pl_WriteProfileString("Network", "Geschlecht", "1", settings_.c_str());
  const int r = Run({Wait(3), Backspaces(8), Type("abcdefghijklmnop"), Key(kReturn), Key(kReturn),
                     ClickCaption("Frau"), ClickCaption("Katholisch"), Key(kReturn)},
                    [] { return main_ChoosePlayer(0xC6, 0); });
  EXPECT_EQ(r, 1);
  // Sixteen letters are typed and twelve are kept; m to p are dropped at the end instead of
  // replacing earlier ones.
  EXPECT_STREQ(main_Player.vorname, "abcdefghijkl");
  EXPECT_STREQ(main_Player.name, "Nachname") << "the stored default";
  // Return at the coat of arms takes the preselected one.
  EXPECT_EQ(main_Player.wappen, MAIN_WAPPEN_FIRST + 3);
}

TEST_F(NewGameMenus, PlayerFormLeavesFromTheFirstStepOnlyWithoutTheBackFlag) {
  struct Case {
    int back;
    std::vector<Action> actions;
    int result;
  };
  std::vector<Case> cases;
  cases.push_back({0, {Wait(3), Key(kEscape)}, 0});
  // Return goes on to the second step, the first Escape comes back from it, and the second Escape
  // leaves the form.
  cases.push_back({0, {Wait(3), Key(kReturn), Key(kEscape), Key(kEscape)}, 0});
  cases.push_back({0, {Wait(3), ClickCaption(kBack)}, 0});
  // With the back flag Escape at the first step stays: the form goes on.
  cases.push_back({1,
                   {Wait(3), Key(kEscape), Wait(3), Key(kReturn), Key(kReturn), ClickCaption("Mann"),
                    ClickCaption("Katholisch"), ClickPicture(MAIN_WAPPEN_FIRST)},
                   1});
  for (Case& c : cases) {
    SCOPED_TRACE(c.back);
    main_Player = main_PlayerChoices{};
    const int back = c.back;
    EXPECT_EQ(Run(std::move(c.actions), [back] { return main_ChoosePlayer(0xC6, back); }), c.result);
    // The age is set when the form is completed, so 0 marks choices that were broken off.
    EXPECT_EQ(main_Player.alter, c.result ? MAIN_PLAYER_AGE : 0);
  }
}

TEST_F(NewGameMenus, TalentsConfirmOnlyWithEveryPointSpent) {
  // With both parents at stealth the talent starts at its maximum of 126, and the whole pool is
  // left for the other four.
  main_Character = main_CharacterRecord{MAIN_STEALTH, MAIN_STEALTH, {}};
  const std::string ok = "Fertig";
  // Starts as true, so the check below also fails if the note never ran.
  bool stealth_plus = true;
  // The plus buttons share one id, so they are told apart by height: sorted from top to bottom,
  // the row is the talent's index. Disabled buttons are kept in the list, as leaving one out would
  // shift the rows below it. With too few buttons the result is null.
  auto plus_of = [](int row) {
    std::vector<const d2_obj_t*> plus;
    for (int h = 0; h <= D2_MAX_HANDLE; ++h)
      if (const d2_obj_t* o = d2_GetObj(h); o && o->inuse && o->id == 1215) plus.push_back(o);
    std::stable_sort(plus.begin(), plus.end(), [](const d2_obj_t* a, const d2_obj_t* b) { return a->y < b->y; });
    return row < static_cast<int>(plus.size()) ? plus[row] : nullptr;
  };
  std::vector<Action> a = {Wait(3), Note([&] { stealth_plus = !plus_of(MAIN_STEALTH)->disabled; }),
                           // OK and Return do nothing while points are left
                           ClickCaption(ok), Key(kReturn)};
  // Six steps of 21 use up the pool of 126: two for negotiating and two for rhetoric give 42 each,
  // one for craftsmanship and one for combat 21 each.
  for (int row : {MAIN_NEGOTIATING, MAIN_NEGOTIATING, MAIN_CRAFTSMANSHIP, MAIN_COMBAT, MAIN_RHETORIC,
                  MAIN_RHETORIC})
    a.push_back(Click([plus_of, row] { return plus_of(row); }, "plus"));
  a.push_back(ClickCaption(ok));
  main_Player = main_PlayerChoices{};
  EXPECT_EQ(Run(std::move(a), main_ChooseTalents), 1);
  EXPECT_FALSE(stealth_plus) << "a talent at 126 takes no more";
  const uint8_t want[MAIN_TALENTS] = {42, 21, 126, 21, 42};
  EXPECT_EQ(std::vector<uint8_t>(main_Player.talente, main_Player.talente + MAIN_TALENTS),
            std::vector<uint8_t>(want, want + MAIN_TALENTS));
  // Talent 2 gives profession 4 for the father as well as the mother, so these values come from
  // the parents' talents and not from the points spent.
  EXPECT_EQ(main_Player.beruf_vater, 4);
  EXPECT_EQ(main_Player.beruf_mutter, 4);
  // Cancelled: nothing is stored.
  main_Player = main_PlayerChoices{};
  EXPECT_EQ(Run({Wait(3), ClickCaption(kBack)}, main_ChooseTalents), 0);
  EXPECT_EQ(main_Player.talente[MAIN_STEALTH], 0);
}

TEST_F(NewGameMenus, ProfessionClassesGiveTheirFirstLevel) {
  struct Case {
    int klasse;
  } cases[] = {{1}, {7}, {11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.klasse);
    main_Player.beruf = 0;
    // The pictures of the classes follow one another: class 1 is entry 1350 and class 11 is entry
    // 1360.
    EXPECT_EQ(Run({Wait(3), ClickPicture(1349 + c.klasse)}, [] { return main_ChooseProfession(0xC6); }), 1);
    EXPECT_EQ(main_Player.beruf, gm_GetBerufFromKlasseStufe(c.klasse, 1));
    // The way back from the profession to its class must lead to the class that was clicked.
    EXPECT_EQ(gm_GetBerufsKlasse(main_Player.beruf), c.klasse);
  }
  EXPECT_EQ(Run({Wait(3), Key(kEscape)}, [] { return main_ChooseProfession(0xC6); }), 0);
}

// A stored count of 1 is shown as 2, and confirming writes the 2 back. Going back leaves the
// stored count as it was.
TEST_F(NewGameMenus, PlayerCountShowsAtLeastTwo) {
  struct Case {
    uint8_t before;
    int shown;
  } cases[] = {{1, 2}, {5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    main_PlayerCount = c.before;
    // Stays at -1 when the form has no visible input field, which matches none of the expected
    // counts.
    intptr_t shown = -1;
    const int r = Run({Wait(3), Note([&] {
                         const d2_obj_t* in = FindObj([](const d2_obj_t& o) { return o.type == D2_INPUT; });
                         if (in) shown = d2_GetObjValue(in->handle);
                       }),
                       ClickCaption("Weiter")},
                      main_ChoosePlayerCount);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(main_PlayerCount, c.shown);
  }
  main_PlayerCount = 4;
  EXPECT_EQ(Run({Wait(3), ClickCaption(kBack)}, main_ChoosePlayerCount), 0);
  EXPECT_EQ(main_PlayerCount, 4);
}

// ---- the new player at the game's start ------------------------------------------------------

class NewPlayer : public ::testing::Test {
 protected:
  // The order matters: the memory comes before the game data, and the service table is cleared
  // before the simulation and the town install their entries in it. The town is made last, when
  // the persons have been reset.
  void SetUp() override {
    m_init(1 << 16);
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    gm_Svc = gm_Services{};
    sim_InstallServices();
    init_InstallStadt();
    cm_Open();
    // A fixed seed gives the same draws in each run; ages, cash and favour are still checked as
    // ranges, so they do not depend on this seed.
    gm_srnd(4711);
    gm_IdCounter = 1;
    gm_ResetSpieler();
    cm_ResetSessionState();
    sim_ResetPersonen();
    sim_InitStadt();
    stp_MakeStadt();
    main_Player = main_PlayerChoices{};
    main_MissionChoice = 255;
  }
  void TearDown() override {
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
  }
  static int Persons() {
    int n = 0;
    for (const Spieler& p : gm_Spieler) n += p.slot != GM_FREE_SLOT;
    return n;
  }
};

// The cleared choices have age 0, the mark of a form that was not completed, and then no person
// may be added, parents included.
TEST_F(NewPlayer, WithoutACompletedFormNobodyIsMade) {
  const int before = Persons();
  main_CreateNewGamePlayer();
  EXPECT_EQ(Persons(), before);
}

TEST_F(NewPlayer, ThePlayerAndHisParents) {
  main_PlayerChoices& c = main_Player;
  // Of these 17 characters the person keeps the first 15, "Bartholomaeus M".
  std::snprintf(c.vorname, sizeof c.vorname, "Bartholomaeus Max");  // longer than a request carries
  std::snprintf(c.name, sizeof c.name, "Fugger");
  c.alter = MAIN_PLAYER_AGE;
  c.beruf = 51;
  c.wappen = 1345;
  c.geschlecht = 0;
  c.glauben = 1;
  c.beruf_vater = 4;
  c.beruf_mutter = 73;
  const uint8_t talents[MAIN_TALENTS] = {21, 42, 63, 84, 105};
  std::memcpy(c.talente, talents, sizeof talents);
  std::snprintf(c.modell, sizeof c.modell, "patrizier_MANN2");
  // The portrait is 1503 plus the look's number, and 87 is the number of patrizier_MANN2. Model
  // and portrait have to name the same look.
  c.aussehen = 1503 + 87;
  main_CreateNewGamePlayer();

  Spieler* player = nullptr;
  std::vector<Spieler*> parents;
  for (Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    // The kinds tell the new persons from those of the town: 6 is the player and 9 a parent.
    if (p.playermode == 6) player = &p;
    if (p.playermode == 9) parents.push_back(&p);
  }
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_STREQ(player->vorname, "Bartholomaeus M");
  EXPECT_STREQ(player->name, "Fugger");
  EXPECT_EQ(player->beruf, 51);
  EXPECT_EQ(player->farbe, 1345);
  EXPECT_EQ(player->geschlecht, 0);
  EXPECT_EQ(player->konfession, 1);
  EXPECT_EQ(std::vector<uint8_t>(player->talente, player->talente + 5), std::vector<uint8_t>(talents, talents + 5));
  EXPECT_STREQ(player->text, "patrizier_MANN2");
  EXPECT_EQ(player->portrait, 1503 + 87);

  // Nothing is assumed about which parent is made first. The two checks on the sex below catch a
  // pair of the same sex, for which this choice would mean nothing.
  Spieler* mother = parents[0]->geschlecht == 1 ? parents[0] : parents[1];
  Spieler* father = mother == parents[0] ? parents[1] : parents[0];
  ASSERT_EQ(mother->geschlecht, 1);
  ASSERT_EQ(father->geschlecht, 0);
  EXPECT_EQ(mother->beruf, 73);
  EXPECT_EQ(father->beruf, 4);
  EXPECT_STREQ(father->name, "Fugger");
  // Relatives are kept as person ids, not as slots: entry 0 is the spouse, 1 the father, 2 the
  // mother and 3 the child. Each link is checked from both sides.
  EXPECT_EQ(player->verwandte[1], father->id);
  EXPECT_EQ(player->verwandte[2], mother->id);
  EXPECT_EQ(mother->verwandte[0], father->id);
  EXPECT_EQ(father->verwandte[0], mother->id);
  for (Spieler* parent : {mother, father}) {
    SCOPED_TRACE(parent->geschlecht);
    EXPECT_GE(parent->alter, 32);
    EXPECT_LE(parent->alter, 35);
    EXPECT_EQ(parent->familie, player->familie);
    EXPECT_EQ(parent->farbe, player->farbe);
    EXPECT_EQ(parent->verwandte[3], player->id);
    EXPECT_GT(parent->text[0], 0) << "the parent has its appearance's model";
    const int32_t cash = gm_GetBargeld(parent);
    // The cash is a whole number from 500 to 1011 times 32, that is 16000 to 32352, so an amount
    // between two multiples is wrong as well.
    EXPECT_GE(cash, 500 * 32);
    EXPECT_LE(cash, 1011 * 32);
    EXPECT_EQ(cash % 32, 0);
  }
  const Spieler* three[3] = {player, mother, father};
  for (const Spieler* a : three)
    for (const Spieler* b : three) {
      // 127 on top of a new person's favour of -32..31.
      if (a != b) {
        // Favour is kept separately for each direction, so all six ordered pairs are checked. The
        // lowest start value of -32 gives the bound of 127 - 32 = 95.
        EXPECT_GE(gm_GetGunst(a->slot, b->slot), 127 - 32) << a->slot << " " << b->slot;
      }
    }
}

}  // namespace
