// Start-up and shutdown of the base units through the program's entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main.h"
#include "pl_sys.h"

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
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "gfx" / "Sub");
    std::ofstream(dir / "gfx" / "Sub" / "a.txt") << "a";
    // The sample text catalogue: its definition in the game folder, its files in the tree.
    fs::copy(fs::path(ZARNE_GAMEDATA) / "gfx" / "textbin_german", dir / "gfx" / "textbin_german");
    fs::create_directories(dir / "game");
    fs::copy_file(fs::path(ZARNE_GAMEDATA) / "game" / "zarne_loc_text.def", dir / "game" / "zarne_loc_text.def");
    // The sample prototype files of the game model.
    fs::copy(fs::path(ZARNE_GAMEDATA) / "game" / "data", dir / "game" / "data");
    pl_SetModulePath((dir / "bin" / "game").c_str());
    g_boxes.clear();
    pl_SetMessageBoxHook(Capture);
  }
  void TearDown() override {
    pl_SetModulePath(nullptr);
    pl_SetMessageBoxHook(nullptr);
  }
  static int Capture(const char* text, const char* caption, unsigned) {
    g_boxes.push_back(std::string(caption) + ": " + text);
    return PL_IDOK;
  }
  void WriteIni(const char* name, const char* text) { std::ofstream(dir / "bin" / name) << text; }
};

TEST_F(MainStart, ReadsGameIniAndOpensTheTree) {
  const std::string game = (dir / "game").string();
  WriteIni("game.ini", ("[General]\nGfxPath=../gfx\nGamePath=" + game + "\nLanguage=german\n").c_str());
  EXPECT_EQ(main_OpenEngine("-x stadt=\"Lübeck\""), 0);
  EXPECT_EQ(fs::path(main_SettingsFile).filename(), "game.ini");
  EXPECT_EQ(std::string(main_GfxPath), (dir / "bin").string() + "/../gfx/");
  EXPECT_EQ(std::string(main_GamePath), game + "/");
  EXPECT_TRUE(g_boxes.empty());
  EXPECT_TRUE(fs::is_directory(dir / "gfx" / "gamedata" / "Screenshots"));
  EXPECT_EQ(std::string(main_CommandLine).substr(0, 8), "-X STADT");
}

TEST_F(MainStart, FallsBackToZarneIni) {
  WriteIni("zarne.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  EXPECT_EQ(main_OpenEngine(""), 0);
  EXPECT_EQ(fs::path(main_SettingsFile).filename(), "zarne.ini");
  EXPECT_TRUE(fs::is_directory(dir / "gfx" / "gamedata" / "Screenshots"));
}

TEST_F(MainStart, SecondInstanceEndsWithCodeOne) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  pl_NamedLock* other = pl_NamedLockCreate("Die Zarne");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(main_OpenEngine(""), 1);
  EXPECT_FALSE(fs::exists(dir / "gfx" / "gamedata"));  // nothing was opened
  pl_NamedLockRelease(other);
  EXPECT_EQ(main_OpenEngine(""), 0);
}

TEST_F(MainStart, MissingTextCatalogueEndsTheStartUp) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../nowhere/\n");
  EXPECT_EQ(main_OpenEngine(""), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Error: Could not open Textfiledefinition!");
}

TEST_F(MainStart, MissingPrototypesEndTheStartUp) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\nGamePath=../game/\n");
  fs::remove(dir / "game" / "data" / "A_Obj.dat");
  EXPECT_EQ(main_OpenEngine(""), 1);
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Error: main_LoadGameData(): could not open the game model (-6)!");
}

// With sound and music on, the sound units open on the sample data and close
// again without leaving a block allocated (the allocator would report it).
TEST_F(MainStart, SoundAndMusicOpenAndCloseCleanly) {
  const std::string game = (fs::path(ZARNE_GAMEDATA) / "game").string();
  WriteIni("game.ini", ("[General]\nGfxPath=../gfx/\nGamePath=" + game + "\n[Sound]\nsfx=1\nmsx=1\n").c_str());
  setenv("ZARNE_ERR_FLAGS", "2", 1);  // message boxes: the capture sees every report
  EXPECT_EQ(main_OpenEngine(""), 0);
  unsetenv("ZARNE_ERR_FLAGS");
  EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
}

}  // namespace
