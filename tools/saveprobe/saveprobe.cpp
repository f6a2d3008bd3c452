// saveprobe: the savegame on the sample model.
//
//   saveprobe town FILE [GAMEDATA]   builds a sample town of thousands of
//                                    objects in the sample town scene, saves
//                                    it to FILE, loads it and saves it again:
//                                    "roundtrip identical <bytes>"
//   saveprobe check FILE [GAMEDATA]  loads FILE: "loaded" or "refused: <reason>"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata_dir.h"
#include "ls.h"
#include "ls_intern.h"
#include "save_town.h"
#include "vfs.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "town") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: saveprobe town|check FILE [GAMEDATA]\n");
    return 2;
  }
  const std::string gamedata = argc > 3 ? std::string(argv[3]) : DefaultGameData();
  if (!st_OpenModel(gamedata)) {
    std::printf("refused: no sample model in %s\n", (gamedata + "/game/data/").c_str());
    return 1;
  }

  std::string path(argv[2]);
  const size_t cut = path.find_last_of('/');
  const std::string dir = cut == std::string::npos ? "./" : path.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!vfs_init(dir.c_str(), 1)) {
    std::printf("refused: cannot open the folder %s\n", dir.c_str());
    return 1;
  }
  int rc = 0;
  if (argv[1][0] == 'c') {
    if (ls_LoadGame(name.c_str())) {
      std::printf("loaded\n");
    } else {
      std::printf("refused: %s\n", ls_LastError());
      rc = 1;
    }
  } else {
    const std::string again = name + ".again";
    if (!st_LoadTownScene(gamedata)) std::printf("(without the sample town's scene)\n");
    if (!st_BuildTown(5000)) {
      std::printf("no sample town\n");
      rc = 1;
    } else if (!ls_SaveGame(name.c_str(), "Probe", LS_FLAG_SAVE)) {
      std::printf("save failed: %s\n", ls_LastError());
      rc = 1;
    } else if (!ls_LoadGame(name.c_str())) {
      std::printf("load failed: %s\n", ls_LastError());
      rc = 1;
    } else if (!ls_SaveGame(again.c_str(), "Probe", LS_FLAG_SAVE)) {
      std::printf("second save failed: %s\n", ls_LastError());
      rc = 1;
    } else {
      const std::vector<uint8_t> a = st_Inflated(name.c_str()), b = st_Inflated(again.c_str());
      if (!a.empty() && a == b) {
        std::printf("roundtrip identical %zu\n", a.size());
      } else {
        std::printf("roundtrip differs: %zu and %zu bytes\n", a.size(), b.size());
        rc = 1;
      }
    }
  }
  std::fflush(stdout);
  st_CloseModel();
  return rc;
}
