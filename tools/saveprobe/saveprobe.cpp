// saveprobe: the savegame on the sample model.
//
//   saveprobe town FILE [GAMEDATA]   builds a sample town of thousands of
//                                    objects in the sample town scene, saves
//                                    it to FILE, loads it and saves it again:
//                                    "roundtrip identical <bytes>"
//   saveprobe check FILE [GAMEDATA]  loads FILE: "loaded level <game level>
//                                    wealth <header's wealth>" or
//                                    "refused: <reason>"
//   saveprobe same A B [GAMEDATA]    compares two machines' saves without
//                                    what each holds for itself: "same" (0),
//                                    "differ: section <n> <name> at <offset>"
//                                    (1) or "refused: <file>: <reason>" (2)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata_dir.h"
#include "ls.h"
#include "ls_intern.h"
#include "save_town.h"
#include "vfs.h"

namespace {

// The folder and the name in it of a path.
void SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const size_t cut = path.find_last_of('/');
  *dir = cut == std::string::npos ? "./" : path.substr(0, cut + 1);
  *name = cut == std::string::npos ? path : path.substr(cut + 1);
}

// saveprobe same: each file read from its own folder, then both compared
// (the second folder stays open for the model's closing).
int Same(const char* path_a, const char* path_b) {
  std::vector<uint8_t> bytes[2];
  const char* paths[2] = {path_a, path_b};
  for (int k = 0; k < 2; ++k) {
    std::string dir, name;
    SplitPath(paths[k], &dir, &name);
    if (k) vfs_exit(0);
    if (!vfs_init(dir.c_str(), 1)) {
      std::printf("refused: %s: cannot open the folder %s\n", paths[k], dir.c_str());
      return 2;
    }
    if (!ls_ReadFileBytes(name.c_str(), bytes[k])) {
      std::printf("refused: %s: %s\n", paths[k], ls_LastError());
      return 2;
    }
  }
  ls_Comparison r;
  if (!ls_CompareGameBytes(bytes[0].data(), bytes[0].size(), bytes[1].data(), bytes[1].size(), &r)) {
    std::printf("refused: %s: %s\n", paths[r.refused == 2 ? 1 : 0], ls_CompareError());
    return 2;
  }
  if (r.same) {
    std::printf("same\n");
    return 0;
  }
  std::printf("differ: section %d %s at %ld\n", r.section, r.name, r.offset);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool same = argc > 1 && std::strcmp(argv[1], "same") == 0;
  if (same ? argc < 4
           : argc < 3 || (std::strcmp(argv[1], "town") != 0 && std::strcmp(argv[1], "check") != 0)) {
    std::fprintf(stderr, "usage: saveprobe town|check FILE [GAMEDATA]\n       saveprobe same A B [GAMEDATA]\n");
    return 2;
  }
  const int data_arg = same ? 4 : 3;
  const std::string gamedata = argc > data_arg ? std::string(argv[data_arg]) : DefaultGameData();
  if (!st_OpenModel(gamedata)) {
    std::printf("refused: no sample model in %s\n", (gamedata + "/game/data/").c_str());
    return same ? 2 : 1;
  }
  if (same) {
    const int rc = Same(argv[2], argv[3]);
    std::fflush(stdout);
    st_CloseModel();
    return rc;
  }

  std::string dir, name;
  SplitPath(argv[2], &dir, &name);
  if (!vfs_init(dir.c_str(), 1)) {
    std::printf("refused: cannot open the folder %s\n", dir.c_str());
    return 1;
  }
  int rc = 0;
  if (argv[1][0] == 'c') {
    if (ls_LoadGame(name.c_str())) {
      // What the save menus show of it besides its picture and date.
      std::printf("loaded level %d wealth %d\n", static_cast<int>(ls_LastHeader.level),
                  static_cast<int>(ls_LastHeader.vermoegen));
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
