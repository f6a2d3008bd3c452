// mksaves: the sample savegames of the load menu and the picture that the
// network save stores, written into the graphics folder of a game data set.
//
//   mksaves GFXDIR [GAMEDATA]
//
// GFXDIR/gamedata/saves/ gets "Quicksave.SAV" (slot 1), "ZARNE_SAVEGAME_2.SAV"
// and "ZARNE_SAVEGAME_3.SAV", full saves of the sample town, and
// "ZARNE_SAVEGAME_4.SAV", a core-only network file that the list leaves out.
// GFXDIR/gamedata/cities/standard.scr gets 160 x 120 pixels of R, G, B.
#include <cstdio>
#include <cstring>
#include <string>

#include "gamedata_dir.h"
#include "gm.h"
#include "ls.h"
#include "pl_file.h"
#include "save_town.h"
#include "vfs.h"

namespace {

// A diagonal blend of two colours with a darker frame, so that each save's
// picture is told apart at a glance.
void Picture(uint8_t (*rgb)[160][3], const uint8_t from[3], const uint8_t to[3]) {
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) {
      const int t = (x + y) * 255 / (159 + 119);
      const bool frame = x < 4 || y < 4 || x >= 156 || y >= 116;
      for (int c = 0; c < 3; ++c) {
        const int v = (from[c] * (255 - t) + to[c] * t) / 255;
        rgb[y][x][c] = static_cast<uint8_t>(frame ? v / 2 : v);
      }
    }
}

struct Sample {
  const char* path;
  const char* name;
  uint8_t slot;
  uint8_t flags;
  GameTime time;
  uint8_t from[3], to[3];
};

const Sample kSamples[] = {
    {"gamedata/saves/Quicksave.SAV", "Quicksave", 1, LS_FLAG_SAVE, {2, 9, 15, 0}, {40, 90, 160}, {200, 220, 240}},
    {"gamedata/saves/ZARNE_SAVEGAME_2.SAV", "Erster Winter", 2, LS_FLAG_SAVE, {0, 8, 0, 0}, {230, 230, 240},
     {120, 140, 170}},
    {"gamedata/saves/ZARNE_SAVEGAME_3.SAV", "Markttag", 3, LS_FLAG_SAVE, {5, 14, 45, 0}, {180, 120, 40},
     {240, 210, 120}},
    {"gamedata/saves/ZARNE_SAVEGAME_4.SAV", "Nur der Kern", 4, LS_FLAG_CORE | LS_FLAG_NETWORK, {1, 11, 30, 0},
     {90, 30, 30}, {200, 80, 60}},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mksaves GFXDIR [GAMEDATA]\n");
    return 2;
  }
  std::string gfx(argv[1]);
  if (gfx.back() != '/') gfx += '/';
  const std::string gamedata = argc > 2 ? std::string(argv[2]) : DefaultGameData();

  // The picture first: it needs nothing of the model.
  static uint8_t rgb[120][160][3];
  const uint8_t parchment[3] = {214, 196, 150}, shade[3] = {150, 120, 80};
  Picture(rgb, parchment, shade);
  pl_MakeDir(gfx.c_str());
  for (const char* sub : {"gamedata", "gamedata/cities"}) pl_MakeDir((gfx + sub).c_str());
  const std::string scr = gfx + "gamedata/cities/standard.scr";
  if (pl_WriteReplace(scr.c_str(), rgb, sizeof rgb, -1) != 0) {
    std::fprintf(stderr, "mksaves: cannot write %s\n", scr.c_str());
    return 1;
  }

  if (!st_OpenModel(gamedata)) {
    std::fprintf(stderr, "mksaves: no sample model in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  if (!vfs_init(gfx.c_str(), 0)) {
    std::fprintf(stderr, "mksaves: cannot open the folder %s\n", gfx.c_str());
    st_CloseModel();
    return 1;
  }
  st_LoadTownScene(gamedata);
  int rc = 0;
  if (!st_BuildTown(400)) {
    std::fprintf(stderr, "mksaves: no sample town\n");
    rc = 1;
  }
  for (const Sample& s : kSamples) {
    if (rc) break;
    gm_CurrentTime = s.time;
    ls_SaveKind = s.slot;
    Picture(ls_Preview, s.from, s.to);
    if (!ls_SaveGame(s.path, s.name, s.flags)) {
      std::fprintf(stderr, "mksaves: %s not written\n", s.path);
      rc = 1;
    }
  }
  st_CloseModel();
  return rc;
}
