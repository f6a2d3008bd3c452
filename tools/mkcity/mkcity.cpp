// mkcity: the prepared city saves of a town, built from its city description
// and scene without a display device.
//
//   mkcity ROOT CITY [GAMEDATA]   writes ROOT/gamedata/cities/CITY.CTY and .NET
//   mkcity --check FILE [GAMEDATA]
//
// Each file gets one line:
//   <file>: version 65607 flags 2 "city" round 0 06:00 town <name> buildings <n>
// A town that cannot be built (no scene, a refused name) leaves an older
// save as it was and makes the tool exit with 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "init_city.h"
#include "init_stadt.h"
#include "ls.h"
#include "ls_intern.h"
#include "main_menu.h"
#include "main_state.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "save_town.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"

namespace {

int Buildings() {
  int n = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot) ++n;
  return n;
}

// Loads a save of the file tree and prints its line; 0 when it is refused.
bool Describe(const std::string& shown, const char* name) {
  t_vfs_file* f = vfs_fopen(name, "rb");
  ls_Header h{};
  const bool head = f && ls_ReadHeader(f, &h);
  if (f) vfs_fclose(f);
  if (!head) {
    std::printf("%s: no savegame header\n", shown.c_str());
    return false;
  }
  if (!ls_LoadGame(name)) {
    std::printf("%s: refused: %s\n", shown.c_str(), ls_LastError());
    return false;
  }
  char town[sizeof h.stadt + 1] = {};
  std::memcpy(town, h.stadt, sizeof h.stadt);
  std::printf("%s: version %d flags %u \"%.95s\" round %d %02u:%02d town %s buildings %d\n", shown.c_str(),
              static_cast<int>(h.version), static_cast<unsigned>(h.flags), h.name, static_cast<int>(h.zeit.round),
              static_cast<unsigned>(h.zeit.hour), static_cast<int>(h.zeit.minute), town, Buildings());
  return true;
}

void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t slash = path.rfind('/');
  *dir = slash == std::string::npos ? "." : path.substr(0, slash);
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool OpenDisplay() {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!pl_WindowCreate("mkcity", 320, 240, 0)) return false;
  if (!dd_EnumAdapters(320, 240, 1) || !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) return false;
  dd_FreeAdapters();
  const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!d3_Open(&p)) return false;
  d3_CreateCameras();
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  return true;
}

void CloseDisplay() {
  if (d3_IsOpen) d3_Close();
  dd_Close();
  pl_WindowDestroy();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
  if (argc < 3) {
    std::fprintf(stderr, "usage: mkcity ROOT CITY [GAMEDATA]\n       mkcity --check FILE [GAMEDATA]\n");
    return 2;
  }
  const std::string gamedata = argc > 3 ? std::string(argv[3]) : DefaultGameData();
  if (!st_OpenModel(gamedata)) {
    std::fprintf(stderr, "mkcity: no sample model in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  // Building a town loads its scene's models: they need a display device
  // (an offscreen one), so that the saved scene names them.
  if (!check && !OpenDisplay()) {
    std::fprintf(stderr, "mkcity: no display device\n");
    st_CloseModel();
    return 1;
  }
  std::snprintf(main_GamePath, sizeof main_GamePath, "%s/game/", gamedata.c_str());
  init_InstallStadt();
  init_InstallCity();
  int rc = 0;
  if (check) {
    std::string dir, name;
    SplitPath(argv[2], &dir, &name);
    if (!vfs_init(dir.c_str(), 1)) {
      std::fprintf(stderr, "mkcity: cannot open the folder %s\n", dir.c_str());
      rc = 1;
    } else if (!Describe(argv[2], name.c_str())) {
      rc = 1;
    }
  } else {
    std::string root(argv[1]);
    if (root.back() != '/') root += '/';
    pl_MakeDir(root.c_str());
    for (const char* sub : {"gamedata", "gamedata/cities"}) pl_MakeDir((root + sub).c_str());
    if (!vfs_init(root.c_str(), 0)) {
      std::fprintf(stderr, "mkcity: cannot open the folder %s\n", root.c_str());
      rc = 1;
    }
    // The town's people take their names from the text catalogue.
    txt_SetLanguage("german");
    if (!rc && !txt_LoadTextDefinition((gamedata + "/game/zarne_loc_text.def").c_str()))
      std::fprintf(stderr, "mkcity: no text catalogue below %s: the town's people stay nameless\n", root.c_str());
    for (int net = 0; net < 2 && !rc; ++net) {
      // A fixed seed: the same sources give the same files.
      pl_srand(12345);
      gm_srnd(12345);
      if (!main_CreateCitySave(argv[2], net)) {
        std::fprintf(stderr, "mkcity: %s: the town could not be built; %s not written\n", argv[2],
                     init_LastCitySave()[0] ? init_LastCitySave() : "no file");
        rc = 1;
      } else if (!Describe(root + init_LastCitySave(), init_LastCitySave())) {
        rc = 1;
      }
      gm_ResetSpieler();
      gm_ResetGebaeude();
      gm_ResetObjekte();
    }
  }
  std::fflush(stdout);
  txt_FreeTextFiles();
  st_CloseModel();
  if (!check) CloseDisplay();
  return rc;
}
