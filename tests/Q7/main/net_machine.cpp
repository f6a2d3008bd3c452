// One machine of a network game in a test's process: its file tree, its
// settings, the model's services, the time base and the connection.
#include "net_machine.h"

#include <cstdio>
#include <filesystem>

#include "amt.h"
#include "cm.h"
#include "d3.h"
#include "d3_intern.h"
#include "init_start.h"
#include "ls_intern.h"
#include "main.h"
#include "main_network.h"
#include "main_newgame.h"
#include "main_settings.h"
#include "nt.h"
#include "pl_time.h"
#include "sim.h"
#include "tb.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;
bool net_OpenMachine(const std::string& dir, int port) {
  const fs::path root = fs::path(dir) / "root";
  fs::remove_all(root);
  fs::create_directories(root / "gamedata" / "cities");
  for (const auto& e : fs::directory_iterator(zt_GameData("/gfx/")))
    if (e.path().filename() != "gamedata") fs::create_directory_symlink(e.path(), root / e.path().filename());
  fs::copy_file(zt_Build("/srvclient/gamedata/cities/AUGSBURG.NET"), root / "gamedata/cities/AUGSBURG.NET");
  vfs_exit(0);
  if (vfs_init(root.c_str(), 0) != 1) return false;
  std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", (fs::path(dir) / "net.ini").c_str());
  fs::remove(main_SettingsFile);
  sim_InstallServices();
  amt_InitAemter();
  init_InstallStart();
  // The engine's lists and the scene section's reader, as the program has them.
  d3_InitObject(&d3_ListBegin);
  d3_InitObject(&d3_ListEnd);
  d3_CreateCameras();
  d3_SelectUniverse(0, 1);
  ls_InstallScene();
  main_MoMoney = 0;
  main_MissionChoice = MAIN_MISSION_UNSET;
  // The frames' command rounds go by the time base: a running one, as in the game.
  tb_Close();
  if (tb_Open(14, 0) == 0) return false;
  bool connected = false;
  for (int i = 0; i < 200 && !connected; ++i) {
    connected = nt_Connect("127.0.0.1", port) >= 0;
    if (!connected) pl_SleepMs(10);
  }
  if (!connected) return false;
  cm_Open();
  return !cm_IsAbort();
}
