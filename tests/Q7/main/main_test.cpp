// Start-up and shutdown of the base units through the program's entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d3.h"
#include "d8_vesa.h"
#include "main.h"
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
    // The 2D layer's fade picture.
    fs::create_directories(dir / "gfx" / "textures");
    fs::copy_file(fs::path(zt_GameData()) / "gfx" / "textures" / "BLACK.BMP", dir / "gfx" / "textures" / "BLACK.BMP");
    // The sample text catalogue: its definition in the game folder, its files in the tree.
    fs::copy(fs::path(zt_GameData()) / "gfx" / "textbin_german", dir / "gfx" / "textbin_german");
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
  // One run of the program, its menu frames driven by the script.
  int Start(const char* command_line, const char* script = "frames 2\n") {
    std::vector<ui_Step> steps;
    std::string why;
    EXPECT_TRUE(ui_ParseProgramScript(script, &steps, &why)) << why;
    ui_Player* p = ui_PlayerCreate(steps);
    sv_SetFrameInputHook(ui_PlayerInputHook, p);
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

TEST_F(MainStart, FallsBackToZarneIni) {
  WriteIni("zarne.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  EXPECT_EQ(Start(""), 0);
  EXPECT_EQ(fs::path(main_SettingsFile).filename(), "zarne.ini");
  EXPECT_TRUE(fs::is_directory(dir / "gfx" / "gamedata" / "Screenshots"));
}

TEST_F(MainStart, SecondInstanceEndsWithCodeOne) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  pl_NamedLock* other = pl_NamedLockCreate("Die Zarne");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Start(""), 1);
  EXPECT_FALSE(fs::exists(dir / "gfx" / "gamedata"));  // nothing was opened
  pl_NamedLockRelease(other);
  EXPECT_EQ(Start(""), 0);
}

TEST_F(MainStart, MissingTextCatalogueEndsTheStartUp) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../nowhere/\n");
  EXPECT_EQ(Start(""), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Error: Could not open Textfiledefinition!");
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

// Until the main menu exists the program shows menu frames until the window
// closes (here: the script's end) or Escape is pressed.
TEST_F(MainStart, MenuFramesRunUntilCloseOrEscape) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\nBildmodus=DIRECTWINDOW\n");
  EXPECT_EQ(Start("", "frames 5\ncapture menu.png\nframes 1\n"), 0);
  // The frames of the script, then the close and the quit it brings.
  EXPECT_GE(frames, 7);
  EXPECT_LE(frames, 9);
  EXPECT_EQ(captures, 1);
  EXPECT_TRUE(fs::exists("menu.png"));
  EXPECT_EQ(Start("", "frames 2\nkey Escape\nframes 100\n"), 0);
  EXPECT_LT(frames, 10);
  // An inactive window draws nothing (a capture waits for a drawn frame) until
  // it has the focus again; it still closes.
  EXPECT_EQ(Start("", "frames 2\nfocus 0\nframes 2\ncapture off.png\nframes 3\n"), 0);
  EXPECT_EQ(captures, 0);
  EXPECT_EQ(Start("", "frames 2\nfocus 0\nframes 2\nfocus 1\nframes 2\ncapture on.png\nframes 1\n"), 0);
  EXPECT_EQ(captures, 1);
  EXPECT_TRUE(fs::exists("on.png"));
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
