// Start-up and shutdown of the base units through the program's entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "anm.h"
#include "ch_intern.h"
#include "ch_walk.h"
#include "d3.h"
#include "gm_services.h"
#include "menu_options.h"
#include "d8_vesa.h"
#include "io_text.h"
#include "main.h"
#include "main_settings.h"
#include "pl_gfx8.h"
#include "pl_registry.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "sv.h"
#include "ui_script.h"
#include "zt_paths.h"

// The GL driver keeps allocations until the process ends: no leak report in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_boxes;

struct MainStart : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // Each test has its own folder, and its own lock folder so that tests
    // running side by side do not see each other's instance lock.
    dir = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);  // the display choice
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "gfx" / "Sub");
    std::ofstream(dir / "gfx" / "Sub" / "a.txt") << "a";
    // The sample tree (pictures, scenes, texts, forms) but its "gamedata"
    // folder, which the program writes into.
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(zt_GameData()) / "gfx"))
      if (e.path().filename() != "gamedata") fs::copy(e.path(), dir / "gfx" / e.path().filename(), fs::copy_options::recursive);
    // The text catalogue's definition lies in the game folder.
    fs::create_directories(dir / "game");
    fs::copy_file(fs::path(zt_GameData()) / "game" / "zarne_loc_text.def", dir / "game" / "zarne_loc_text.def");
    // The sample prototype files of the game model and the interface catalogue.
    fs::copy(fs::path(zt_GameData()) / "game" / "data", dir / "game" / "data");
    fs::copy(fs::path(zt_GameData()) / "game" / "gfx", dir / "game" / "gfx");
    pl_SetModulePath((dir / "bin" / "game").c_str());
    g_boxes.clear();
    pl_SetMessageBoxHook(Capture);
  }
  void TearDown() override {
    pl_gfx8_ConfigureAdapter(nullptr, PL_FMT_R5G6B5);
    pl_SetModulePath(nullptr);
    pl_SetMessageBoxHook(nullptr);
  }
  static int Capture(const char* text, const char* caption, unsigned) {
    g_boxes.push_back(std::string(caption) + ": " + text);
    return PL_IDOK;
  }
  void WriteIni(const char* name, const char* text) { std::ofstream(dir / "bin" / name) << text; }
  // Called at the start of every frame of the next runs with the frame's number (from 0).
  void (*each_frame)(int frame) = nullptr;
  struct Hooked {
    ui_Player* player;
    void (*each_frame)(int);
    int frame;
  };
  static void InputHook(void* user) {
    Hooked* h = static_cast<Hooked*>(user);
    if (h->each_frame) h->each_frame(h->frame);
    ++h->frame;
    ui_PlayerInputHook(h->player);
  }
  // One run of the program, its menu frames driven by the script.
  int Start(const char* command_line, const char* script = "frames 2\n") {
    std::vector<ui_Step> steps;
    std::string why;
    EXPECT_TRUE(ui_ParseProgramScript(script, &steps, &why)) << why;
    ui_Player* p = ui_PlayerCreate(steps);
    Hooked hooked{p, each_frame, 0};
    sv_SetFrameInputHook(InputHook, &hooked);
    sv_SetFramePresentHook(ui_PlayerPresentHook, p);
    main_SetScripted(1);
    // What a previous run in this process left behind.
    main_Quit = 0;
    sv_WindowInactive = 0;
    const int code = main_OpenEngine(command_line);
    sv_SetFrameInputHook(nullptr, nullptr);
    sv_SetFramePresentHook(nullptr, nullptr);
    frames = ui_PlayerFrames(p);
    captures = ui_PlayerCaptures(p);
    ui_PlayerDestroy(p);
    main_SetScripted(0);
    pl_WindowClearQuit();
    return code;
  }
  int frames = 0, captures = 0;
};

TEST_F(MainStart, ReadsGameIniAndOpensTheTree) {
  const std::string game = (dir / "game").string();
  WriteIni("game.ini", ("[General]\nGfxPath=../gfx\nGamePath=" + game + "\nLanguage=german\n").c_str());
  EXPECT_EQ(Start("-x stadt=\"Lübeck\""), 0);
  EXPECT_EQ(fs::path(main_SettingsFile).filename(), "game.ini");
  EXPECT_EQ(std::string(main_GfxPath), (dir / "bin").string() + "/../gfx/");
  EXPECT_EQ(std::string(main_GamePath), game + "/");
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(fs::is_directory(dir / "gfx" / "gamedata" / "Screenshots"));
  EXPECT_EQ(std::string(main_CommandLine).substr(0, 8), "-X STADT");
}

// The characters open with the game data: their tables, the game model's
// entries, the frame hook and the options; they close at shutdown.
TEST_F(MainStart, CharactersOpenWithTheGameDataAndCloseAtShutdown) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  static int seen;
  seen = 0;
  each_frame = [](int) {
    if (!main_DisplayOpen || seen) return;
    seen = 1;
    EXPECT_NE(ch_ActionQueue, nullptr);
    EXPECT_EQ(ch_ActionTable[CH_ACT_WALK].handler, ch_Walking);
    EXPECT_NE(gm_Svc.ch_CreateWithMesh, nullptr);
    EXPECT_NE(gm_Svc.ch_Get3DObject, nullptr);
    EXPECT_NE(sv_Hooks.update_characters, nullptr);
    EXPECT_EQ(menu_OptHook.set_character_shadows, ch_SetShadows);
    // The detail option sets the characters' detail and the animals' number.
    ASSERT_NE(menu_OptHook.set_character_detail, nullptr);
    const uint8_t details = menu_Opt.details;
    menu_Opt.details = 1;
    menu_OptHook.set_character_detail(0);
    EXPECT_EQ(anm_MaxAnimals(), 16);
    menu_Opt.details = details;
    menu_OptHook.set_character_detail(0);
    // The frame hook gives the walk the option's speed.
    menu_MoveSpeedFactor = 0.5f;
    sv_Hooks.update_characters();
    EXPECT_EQ(ch_TownWalkSpeed, 0.5f);
    // A model the data lacks makes no character.
    const gm_Vec3 pos{0, 0, 0};
    EXPECT_EQ(gm_Svc.ch_CreateWithMesh("no_SUCH", &pos), 0u);
    EXPECT_EQ(ch_CountCharacters(-1, 1), 0);
  };
  EXPECT_EQ(Start("", "frames 100\n"), 0);
  each_frame = nullptr;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(ch_ActionQueue, nullptr);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(MainStart, FallsBackToZarneIni) {
  WriteIni("zarne.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  EXPECT_EQ(Start(""), 0);
  EXPECT_EQ(fs::path(main_SettingsFile).filename(), "zarne.ini");
  EXPECT_TRUE(fs::is_directory(dir / "gfx" / "gamedata" / "Screenshots"));
}

// A second start ends at once and without a word (no box, nothing printed,
// even with the message boxes switched on): the running game keeps the
// screen (see the README).
TEST_F(MainStart, SecondInstanceEndsWithCodeOne) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  pl_NamedLock* other = pl_NamedLockCreate("Die Zarne");
  ASSERT_NE(other, nullptr);
  setenv("ZARNE_ERR_FLAGS", "2", 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Start(""), 1);
  const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
  unsetenv("ZARNE_ERR_FLAGS");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_FALSE(fs::exists(dir / "gfx" / "gamedata"));  // nothing was opened
  EXPECT_EQ(pl_WindowHandle(), nullptr);
  EXPECT_FALSE(fs::exists(dir / "bin" / "game.ini.tmp"));
  EXPECT_EQ(main_MenuPasses, 0);
  pl_NamedLockRelease(other);
  EXPECT_EQ(Start(""), 0);
}

// The text catalogue's own box tells what is missing; the start-up goes on to the menu.
TEST_F(MainStart, MissingTextCatalogueIsReportedAndStartUpGoesOn) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  fs::remove(dir / "game" / "zarne_loc_text.def");
  setenv("ZARNE_ERR_FLAGS", "2", 1);  // message boxes: the capture sees the report
  EXPECT_EQ(Start(""), 0);
  unsetenv("ZARNE_ERR_FLAGS");
  EXPECT_EQ(main_MenuPasses, 1);
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"Error: Could not open Textfiledefinition!",
                                               "Message:: main_OpenEngine(): could not open txt-engine!"}));
}

TEST_F(MainStart, MissingPrototypesEndTheStartUp) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  fs::remove(dir / "game" / "data" / "A_Obj.dat");
  EXPECT_EQ(Start(""), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Error: main_LoadGameData(): could not open the game model (-6)!");
}

// With sound and music on, the sound units open on the sample data and close
// again without leaving a block allocated (the allocator would report it),
// with the banks of the sample list beside the program preloaded; without the
// list a warning box tells so and the program runs on.
TEST_F(MainStart, SoundAndMusicOpenAndCloseCleanly) {
  const std::string game = (fs::path(zt_GameData()) / "game").string();
  WriteIni("game.ini", ("[General]\nGfxPath=../gfx/\nGamePath=" + game + "\n[Sound]\nsfx=1\nmsx=1\n").c_str());
  fs::copy_file(zt_Build("/bin/include_sfx.ini"), dir / "bin" / "include_sfx.ini");
  setenv("ZARNE_ERR_FLAGS", "2", 1);  // message boxes: the capture sees every report
  EXPECT_EQ(Start(""), 0);
  EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
  fs::remove(dir / "bin" / "include_sfx.ini");
  EXPECT_EQ(Start(""), 0);
  unsetenv("ZARNE_ERR_FLAGS");
  EXPECT_EQ(g_boxes, std::vector<std::string>{"Error: main_PreloadSound(): Could not open sound-definition!"});
}

// The display and the engine open headless on the chosen mode and close again.
TEST_F(MainStart, OpensAndClosesTheDisplay) {
  struct Case {
    const char* ini;
    const char* command_line;
    uint32_t w, h;
    int windowed;
  } cases[] = {
      {"", "", 800, 600, 0},
      {"Bildmodus=directwindow\n[Gfx]\ncur_res=1\nTextureDivider=2\n", "", 1024, 768, 1},
      {"Bildmodus=DIRECTWINDOW\n[Gfx]\ncur_res=7\n", "fullscreen directwindow", 1152, 864, 0},
  };
  for (const Case& c : cases) {
    WriteIni("game.ini", (std::string("[General]\nGfxPath=../gfx/\nGamePath=../game/\n") + c.ini).c_str());
    fs::remove_all(dir / "config");
    EXPECT_EQ(Start(c.command_line), 0) << c.ini;
    EXPECT_EQ(main_Windowed, c.windowed) << c.ini;
    EXPECT_EQ(dd_CurrentMode.width, c.w) << c.ini;
    EXPECT_EQ(dd_CurrentMode.height, c.h);
    EXPECT_EQ(dd_CurrentMode.format, static_cast<uint32_t>(PL_FMT_R5G6B5));  // the chooser's 16-bit pick
    // The engine was opened on that mode ...
    EXPECT_EQ(d3_Params.screen_w, c.w);
    EXPECT_EQ(d3_Params.view_h, static_cast<float>(c.h));
    EXPECT_FLOAT_EQ(d3_Params.proj_dist, 0.8f * static_cast<float>(c.w));
    EXPECT_EQ(d3_Params.far_plane, 12000.0f);
    EXPECT_EQ(d3_Params.texture_table_size, 4096);
    // ... and everything is closed again.
    EXPECT_EQ(d3_IsOpen, 0);
    EXPECT_EQ(dd_DeviceOpen, 0);
    EXPECT_EQ(pl_WindowHandle(), nullptr);
    EXPECT_TRUE(fs::exists(dir / "config" / "zarne" / "registry.ini"));
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_EQ(d3_Params.floor_detail, c.w == 1024 ? 2 : 0);  // the texture divider
  }
}

// After the loading screen a fade from black runs its 90 ticks (one tick a
// frame in a scripted run) under the menu's frame before the display counts
// as open; then the menu runs until the window closes or Escape is pressed.
int g_first_open_frame;
TEST_F(MainStart, LoadingFadeThenMenuUntilCloseOrEscape) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\nBildmodus=DIRECTWINDOW\n");
  each_frame = [](int frame) {
    if (main_DisplayOpen && g_first_open_frame < 0) g_first_open_frame = frame;
  };
  g_first_open_frame = -1;
  EXPECT_EQ(Start("", "frames 120\n"), 0);
  EXPECT_GE(g_first_open_frame, 89);
  EXPECT_LE(g_first_open_frame, 93);
  EXPECT_EQ(main_MenuPasses, 1);
  // A script waits for it before its menu steps.
  EXPECT_EQ(Start("", "frames 95\nframes 5\ncapture menu.png\nframes 1\n"), 0);
  EXPECT_GE(frames, 101);
  EXPECT_EQ(captures, 1);
  EXPECT_TRUE(fs::exists("menu.png"));
  each_frame = nullptr;
  EXPECT_EQ(Start("", "frames 95\nframes 2\nkey Escape\nframes 1000\n"), 0);
  EXPECT_LT(frames, 500);
  // An inactive window draws nothing (a capture waits for a drawn frame) until
  // it has the focus again; it still closes.
  EXPECT_EQ(Start("", "frames 95\nframes 2\nfocus 0\nframes 2\ncapture off.png\nframes 3\n"), 0);
  EXPECT_EQ(captures, 0);
  EXPECT_EQ(Start("", "frames 95\nframes 2\nfocus 0\nframes 2\nfocus 1\nframes 2\ncapture on.png\nframes 1\n"), 0);
  EXPECT_EQ(captures, 1);
  EXPECT_TRUE(fs::exists("on.png"));
  EXPECT_TRUE(g_boxes.empty());
}

// Settings file beside the program: "game.ini" wins over "zarne.ini"; without
// either every key takes its default (the sample folders beside the program).
TEST_F(MainStart, SettingsFileChoice) {
  // The default folders "../gamedata/gfx/" and "../gamedata/game/" lead to the fixture's.
  fs::create_directories(dir / "gamedata");
  fs::create_directory_symlink(dir / "gfx", dir / "gamedata" / "gfx");
  fs::create_directory_symlink(dir / "game", dir / "gamedata" / "game");
  const std::string other = "[General]\nGfxPath=../nowhere/\nGamePath=../nowhere/\n";
  const std::string good = "[General]\nGfxPath=../gfx/\nGamePath=../game/\nMoviePath=../film\n";
  const std::string bin = (dir / "bin").string() + "/";
  struct Case {
    const char* game_ini;  // null: no such file
    const char* zarne_ini;
    const char* used;
    std::string gfx, movie;
  } cases[] = {
      {good.c_str(), other.c_str(), "game.ini", bin + "../gfx/", bin + "../film/"},
      {nullptr, good.c_str(), "zarne.ini", bin + "../gfx/", bin + "../film/"},
      {nullptr, nullptr, "zarne.ini", bin + "../gamedata/gfx/", bin + "../gamedata/movie/"},
  };
  for (const Case& c : cases) {
    fs::remove(dir / "bin" / "game.ini");
    fs::remove(dir / "bin" / "zarne.ini");
    if (c.game_ini) WriteIni("game.ini", c.game_ini);
    if (c.zarne_ini) WriteIni("zarne.ini", c.zarne_ini);
    EXPECT_EQ(Start(""), 0) << c.used;
    EXPECT_EQ(fs::path(main_SettingsFile).filename(), c.used);
    EXPECT_EQ(std::string(main_GfxPath), c.gfx);
    EXPECT_EQ(std::string(main_MoviePath), c.movie);
    // The options are written into the file that was read (made when missing).
    EXPECT_TRUE(fs::exists(main_SettingsFile));
  }
  EXPECT_TRUE(g_boxes.empty());
}

// A command-line join goes straight to the game and ends the program with it.
TEST_F(MainStart, JoinFromTheCommandLineSkipsTheMenu) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  // Escape ends the stand-in game's box.
  EXPECT_EQ(Start("IP=\"127.0.0.1\" PORT=\"7531\"", "frames 100\nkey Escape\nframes 1000\n"), 0);
  EXPECT_LT(frames, 500);
  EXPECT_EQ(main_MenuPasses, 0);
  EXPECT_EQ(main_Quit, 1);
  EXPECT_EQ(Start("", "frames 2\n"), 0);
  EXPECT_EQ(main_MenuPasses, 1);
}

// A new resolution from the options: after the menu returns the display
// closes and opens again on it in the same run.
uint32_t g_width_before;
TEST_F(MainStart, ResolutionChangeReopensTheDisplay) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\nBildmodus=DIRECTWINDOW\n");
  g_width_before = 0;
  each_frame = [](int frame) {
    if (frame == 100) {
      g_width_before = dd_CurrentMode.width;
      menu_CurRes = 1;
      main_RestartDisplay = 1;
    }
  };
  EXPECT_EQ(Start("", "frames 102\nkey Escape\nframes 300\n"), 0);
  each_frame = nullptr;
  EXPECT_EQ(g_width_before, 800u);
  EXPECT_EQ(dd_CurrentMode.width, 1024u);
  EXPECT_EQ(d3_Params.screen_w, 1024u);
  EXPECT_EQ(main_RestartDisplay, 0);
  EXPECT_EQ(main_MenuPasses, 1);
  EXPECT_EQ(d3_IsOpen, 0);
  EXPECT_EQ(dd_DeviceOpen, 0);
  EXPECT_TRUE(g_boxes.empty());
  // The new resolution was stored.
  std::ifstream in(dir / "bin" / "game.ini");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("cur_res=1"), std::string::npos) << text;
}

// The shutdown chain after a run, again and again, and before anything was
// opened: nothing breaks and the settings file is not written again.
TEST_F(MainStart, ShutdownChainTwiceIsHarmless) {
  main_Shutdown();
  main_Shutdown();
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  EXPECT_EQ(Start("", "frames 2\n"), 0);
  std::ifstream in(dir / "bin" / "game.ini");
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(dir / "bin" / "game.ini");
  main_Shutdown();
  main_Shutdown();
  EXPECT_FALSE(fs::exists(dir / "bin" / "game.ini"));
  EXPECT_EQ(pl_WindowHandle(), nullptr);
  EXPECT_EQ(d3_IsOpen, 0);
  EXPECT_EQ(main_DisplayOpen, 0);
  // And the next start opens everything again.
  WriteIni("game.ini", before.c_str());
  EXPECT_EQ(Start("", "frames 2\n"), 0);
  EXPECT_TRUE(g_boxes.empty());
}

// The intro movies play (each in its own window, to its end) when show_intro
// is set; missing ones are skipped.
TEST_F(MainStart, IntroMoviesWhenShown) {
  const fs::path movies = dir / "movie";
  fs::create_directories(movies);
  for (const char* name : {"pelmar.mpg", "kuvra.mpg", "intro.mpg"}) {
    const std::string cmd = zt_Tool("mkmovie") + " -s 0.2 -w 64 -h 48 " + (movies / name).string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  WriteIni("game.ini", ("[General]\nGfxPath=../gfx/\nGamePath=../game/\nshow_intro=1\nMoviePath=" + movies.string() + "\n").c_str());
  EXPECT_EQ(Start("", "frames 2\n"), 0);
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\nshow_intro=1\nMoviePath=../nowhere\n");
  EXPECT_EQ(Start("", "frames 2\n"), 0);
  EXPECT_EQ(main_MenuPasses, 1);
  EXPECT_TRUE(g_boxes.empty());
}

// The catalogue of the language is taken when it exists, else the plain one;
// without either the display does not open.
TEST_F(MainStart, InterfaceCatalogueOfTheLanguage) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\nLanguage=german\n");
  EXPECT_EQ(Start(""), 0);
  EXPECT_EQ(main_GfxFileExists("zarne.gfx"), 1);
  EXPECT_EQ(main_GfxFileExists("zarne_german.gfx"), 0);
  fs::rename(dir / "game" / "gfx" / "zarne.gfx", dir / "game" / "gfx" / "zarne_german.gfx");
  EXPECT_EQ(Start(""), 0);
  fs::remove(dir / "game" / "gfx" / "zarne_german.gfx");
  EXPECT_EQ(Start(""), 1);
  EXPECT_EQ(d3_IsOpen, 0);
  EXPECT_EQ(pl_WindowHandle(), nullptr);
}

TEST_F(MainStart, DeviceFailureEndsTheStartUp) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\nBildmodus=DIRECTWINDOW\n");
  pl_gfx8_caps caps{};  // an adapter that cannot draw into a window
  caps.max_lights = 8;
  pl_gfx8_ConfigureAdapter(&caps, PL_FMT_R5G6B5);
  setenv("ZARNE_ERR_FLAGS", "2", 1);  // message boxes: the capture sees the report
  EXPECT_EQ(Start(""), 1);
  unsetenv("ZARNE_ERR_FLAGS");
  EXPECT_EQ(g_boxes, std::vector<std::string>{"Message:: D3D8.1 failed!"});
  EXPECT_EQ(dd_DeviceOpen, 0);
  EXPECT_EQ(d3_IsOpen, 0);
  EXPECT_EQ(pl_WindowHandle(), nullptr);
  // Everything was closed: the next start opens the display again.
  pl_gfx8_ConfigureAdapter(nullptr, PL_FMT_R5G6B5);
  g_boxes.clear();
  EXPECT_EQ(Start(""), 0);
  EXPECT_TRUE(g_boxes.empty());
}

// The screenshot counter: one above the highest "zarne<number>.bmp" of the
// folder (any case), kept when already higher; above 9999 it starts at 0.
TEST(MainScreenshots, CounterFromTheFolder) {
  const fs::path root = fs::current_path() / "screenshot_counter";
  struct Case {
    std::vector<const char*> files;
    int before, after;
  } cases[] = {
      {{}, 0, 0},
      {{"zarne0005.bmp", "zarne0002.bmp"}, 0, 6},
      {{"ZARNE0012.BMP", "other0042.bmp", "zarne0042.png", "zarne0003.bmp"}, 0, 13},
      {{"zarne0005.bmp"}, 20, 20},
      {{"zarne9998.bmp"}, 0, 9999},
      {{"zarne0001.bmp", "zarne9999.bmp"}, 0, 0},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root / "gamedata" / "screenshots");
    for (const char* f : c.files) std::ofstream(root / "gamedata" / "screenshots" / f) << "x";
    std::snprintf(main_GfxPath, sizeof main_GfxPath, "%s", root.c_str());  // without the trailing '/'
    main_ScreenshotNumber = c.before;
    main_FindScreenshotNumber();
    EXPECT_EQ(main_ScreenshotNumber, c.after) << c.files.size() << " files";
  }
  // No folder at all: unchanged.
  fs::remove_all(root);
  main_ScreenshotNumber = 0;
  main_FindScreenshotNumber();
  EXPECT_EQ(main_ScreenshotNumber, 0);
}

TEST(MainVersion, TitleByTextLanguage) {
  struct Case {
    const char* language;
    const char* title;
  } cases[] = {
      {"german", "Die Zarne - Version 1.05"},
      {"english", "The Zarne - Version 1.05"},
      {"french", "La Zarne - 1.05 Beta 3"},
      {"italian", "unchanged"},
      {"klingon", "unchanged"},
  };
  for (const Case& c : cases) {
    io_SetLanguage(c.language);
    char buf[MAIN_VERSION_TEXT] = "unchanged";
    main_GetVersionText(buf);
    EXPECT_STREQ(buf, c.title) << c.language;
  }
  io_SetLanguage("german");
}

// The spoken tutorial needs its first voice bank, in the language's voice
// folder when that one is there (it has "absetzung.sbf"), else in the plain one.
TEST(MainVoice, TutorialVoiceBank) {
  const fs::path root = fs::current_path() / "tutorial_voice";
  struct Case {
    std::vector<const char*> files;
    int exists;
  } cases[] = {
      {{}, 0},
      {{"sfx/Sprache/TUTORIAL_CHAPTER_1.sbf"}, 1},
      {{"sfx/Sprache_german/TUTORIAL_CHAPTER_1.sbf"}, 0},
      {{"sfx/Sprache_german/absetzung.sbf", "sfx/Sprache_german/TUTORIAL_CHAPTER_1.sbf"}, 1},
      {{"sfx/Sprache_german/absetzung.sbf", "sfx/Sprache/TUTORIAL_CHAPTER_1.sbf"}, 0},
  };
  std::snprintf(main_Language, sizeof main_Language, "german");
  std::snprintf(main_GamePath, sizeof main_GamePath, "%s/", root.c_str());
  for (const Case& c : cases) {
    fs::remove_all(root);
    for (const char* f : c.files) {
      fs::create_directories((root / f).parent_path());
      std::ofstream(root / f) << "x";
    }
    EXPECT_EQ(main_TutorialVoiceExists(), c.exists) << c.files.size() << " files";
  }
}

TEST(MainChooser, PrefersThe16BitFormatsOfTheResolution) {
  main_ScreenWidth = 1024;
  main_ScreenHeight = 768;
  const ModeInfo modes[] = {{800, 600, 0, 23},  {1024, 768, 0, 22}, {1024, 768, 0, 26},
                            {1024, 768, 0, 25}, {1024, 768, 0, 24}, {1024, 768, 0, 23}};
  struct Case {
    uint32_t count;
    int index;
  } cases[] = {{6, 5}, {5, 4}, {4, 3}, {3, 2}, {2, 1}, {1, -1}, {0, -1}};
  for (const Case& c : cases) EXPECT_EQ(main_ChooseDisplayMode(c.count, modes), c.index) << c.count;
  EXPECT_EQ(main_ChooseDisplayMode(6, nullptr), -1);
}

}  // namespace
