// Start-up and shutdown of the base units through the program's entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main.h"
#include "pl_sys.h"

namespace fs = std::filesystem;

namespace {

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
    pl_SetModulePath((dir / "bin" / "game").c_str());
  }
  void TearDown() override { pl_SetModulePath(nullptr); }
  void WriteIni(const char* name, const char* text) { std::ofstream(dir / "bin" / name) << text; }
};

TEST_F(MainStart, ReadsGameIniAndOpensTheTree) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx\nGamePath=/abs/game\n");
  EXPECT_EQ(main_OpenEngine("-x stadt=\"Lübeck\""), 0);
  EXPECT_EQ(fs::path(main_SettingsFile).filename(), "game.ini");
  EXPECT_EQ(std::string(main_GfxPath), (dir / "bin").string() + "/../gfx/");
  EXPECT_EQ(std::string(main_GamePath), "/abs/game/");
  EXPECT_TRUE(fs::is_directory(dir / "gfx" / "gamedata" / "Screenshots"));
  EXPECT_EQ(std::string(main_CommandLine).substr(0, 8), "-X STADT");
}

TEST_F(MainStart, FallsBackToZarneIni) {
  WriteIni("zarne.ini", "[General]\nGfxPath=../gfx/\n");
  EXPECT_EQ(main_OpenEngine(""), 0);
  EXPECT_EQ(fs::path(main_SettingsFile).filename(), "zarne.ini");
  EXPECT_TRUE(fs::is_directory(dir / "gfx" / "gamedata" / "Screenshots"));
}

TEST_F(MainStart, SecondInstanceEndsWithCodeOne) {
  WriteIni("game.ini", "[General]\nGfxPath=../gfx/\n");
  pl_NamedLock* other = pl_NamedLockCreate("Die Zarne");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(main_OpenEngine(""), 1);
  EXPECT_FALSE(fs::exists(dir / "gfx" / "gamedata"));  // nothing was opened
  pl_NamedLockRelease(other);
  EXPECT_EQ(main_OpenEngine(""), 0);
}

}  // namespace
