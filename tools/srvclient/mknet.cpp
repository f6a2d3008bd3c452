// mknet: the prepared network city save of the sample town, the file that a
// hosting game uploads when a new network game starts.
//
//   mknet ROOT [GAMEDATA]
//
// Writes ROOT/gamedata/cities/AUGSBURG.NET: a core-only savegame (flags 2)
// of the sample town with its scene, markets set up, and the game time at
// 22:54 of round 0, so that a short session already crosses a day change.
#include <cstdio>
#include <string>

#include "gamedata_dir.h"
#include "gm.h"
#include "ls.h"
#include "pl_file.h"
#include "save_town.h"
#include "vfs.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mknet ROOT [GAMEDATA]\n");
    return 2;
  }
  std::string root(argv[1]);
  if (root.back() != '/') root += '/';
  const std::string gamedata = argc > 2 ? std::string(argv[2]) : DefaultGameData();
  pl_MakeDir(root.c_str());
  for (const char* sub : {"gamedata", "gamedata/cities"}) pl_MakeDir((root + sub).c_str());
  if (!st_OpenModel(gamedata)) {
    std::fprintf(stderr, "mknet: no sample model in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  if (!vfs_init(root.c_str(), 0)) {
    std::fprintf(stderr, "mknet: cannot open the folder %s\n", root.c_str());
    st_CloseModel();
    return 1;
  }
  st_LoadTownScene(gamedata);
  int rc = 0;
  if (!st_BuildTown(300)) {
    std::fprintf(stderr, "mknet: no sample town\n");
    rc = 1;
  }
  if (!rc) {
    gm_InitMarktBloecke();
    gm_CurrentTime = GameTime{0, 22, 54, 0};
    if (!ls_SaveGame("gamedata/cities/AUGSBURG.NET", "city", LS_FLAG_CORE)) {
      std::fprintf(stderr, "mknet: gamedata/cities/AUGSBURG.NET not written\n");
      rc = 1;
    }
  }
  st_CloseModel();
  return rc;
}
