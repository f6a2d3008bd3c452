// The running game's pieces that need no display: the start money and the
// autosave's backup.
#include "main_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "main_state.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MainGame, StartMoneyFollowsTheDifficultyUnlessMoMoneyIsGiven) {
  struct Case {
    int difficulty, mo_money, money;
  };
  for (const Case c : {Case{0, 0, 1250}, Case{2, 0, 750}, Case{4, 0, 250}, Case{0, 1, 75000}, Case{4, 1, 75000},
                       Case{-3, 0, 1250}, Case{9, 0, 250}})
    EXPECT_EQ(main_StartMoney(c.difficulty, c.mo_money), c.money) << c.difficulty << " " << c.mo_money;
}

// The backup takes the autosave whatever case its name is written in, and
// an older backup gives way to it whole.
TEST(MainGame, TheAutosaveBecomesItsBackupWhateverItsCase) {
  const fs::path root = fs::current_path() / "keep_autosave";
  fs::remove_all(root);
  fs::create_directories(root / "Gamedata" / "Saves");
  std::snprintf(main_GfxPath, sizeof main_GfxPath, "%s/", root.string().c_str());
  EXPECT_EQ(main_KeepAutosave(), 0) << "no autosave yet";
  EXPECT_FALSE(fs::exists(root / "Gamedata" / "Saves" / "autosave.bak"));

  const std::string round1(70000, 'a'), round2 = "round two";
  std::ofstream(root / "Gamedata" / "Saves" / "Autosave.SAV", std::ios::binary) << round1;
  ASSERT_EQ(main_KeepAutosave(), 1);
  EXPECT_EQ(Read(root / "Gamedata" / "Saves" / "autosave.bak"), round1);
  std::ofstream(root / "Gamedata" / "Saves" / "Autosave.SAV", std::ios::binary) << round2;
  ASSERT_EQ(main_KeepAutosave(), 1);
  EXPECT_EQ(Read(root / "Gamedata" / "Saves" / "autosave.bak"), round2);
  int files = 0;
  for (const auto& e : fs::directory_iterator(root / "Gamedata" / "Saves")) files += e.is_regular_file();
  EXPECT_EQ(files, 2) << "no temporary file is left";
  fs::remove_all(root);
}

}  // namespace
