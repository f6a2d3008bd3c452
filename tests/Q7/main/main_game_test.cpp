// The running game's pieces that need no display: the start money, the
// autosave's backup and the banks of the game's set-up.
#include "main_game.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ch_walk.h"
#include "m_alloc.h"
#include "main_state.h"
#include "sb.h"
#include "sfx.h"
#include "zt_paths.h"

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

// The game's set-up hands the footstep bank to the walkers when sound
// effects are on (with them off nothing is loaded), and the game's end takes
// it back before the bank goes.
TEST(MainGame, TheSetUpGivesTheWalkersTheFootstepBank) {
  m_init(48000);
  sfx_SetManualMix(1);
  ASSERT_EQ(sfx_Startup(), 0);
  ASSERT_EQ(sb_Init(10000000, 8, 2, 16, 44100), 0);
  sb_SetSoundPath(zt_GameData("/game/sfx/").c_str());
  const int sfx_on = main_SfxOn;
  for (const int on : {1, 0}) {
    SCOPED_TRACE(on);
    main_SfxOn = on;
    main_InitGame();
    if (on) {
      ASSERT_NE(ch_StepBank, nullptr);
      EXPECT_NE(sb_FindEntry(static_cast<Samplebank*>(ch_StepBank), "Normal_s"), nullptr);
    } else {
      EXPECT_EQ(ch_StepBank, nullptr);
    }
    main_EndGame();
    EXPECT_EQ(ch_StepBank, nullptr);
  }
  main_SfxOn = sfx_on;
  sb_Exit();
  sfx_Shutdown();
  sfx_SetManualMix(0);
  m_shutdown();
}

}  // namespace
