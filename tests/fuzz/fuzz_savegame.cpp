// The savegame reader: arbitrary bytes as a savegame file (plain or gzip)
// through ls_LoadGame. A refused file leaves the model as it was. The first
// run saves a small full game and a core file and loads them, their cuts and
// some spoilt bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "amt.h"
#include "fuzz_savegame_support.h"
#include "fuzz_support.h"
#include "gm.h"
#include "ls.h"
#include "ls_intern.h"
#include "rd.h"
#include "vfs.h"

namespace {

using namespace fz_save;


bool WriteZeros(const char* path, size_t n) {
  std::vector<uint8_t> zero(n, 0);
  return fz_WriteFile(path, zero);
}

Spieler* Person(int slot, int kind) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(kind);
  p.id = gm_IdCounter++;
  p.vitalitaet = 100;
  for (int32_t& v : p.verwandte) v = -1;
  ++gm_PlayerCount;
  return &p;
}

void SmallGame() {
  gm_ResetSpieler();
  gm_ResetGebaeude();
  gm_ResetObjekte();
  gm_IdCounter = 100;
  gm_Stadtspieler = Person(0, 10);
  Spieler* p = Person(9, 6);
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Fuzz");
  lpGebaeudePROT[30].kind = 3;
  GebaeudeINST* hof = gm_AllocGebaeude(30, 9);
  GebaeudeINST* haus = gm_AllocGebaeude(5, 9);
  if (hof && !gm_GetPlantMap(hof)) gm_NewPlantMap(hof, "fz:PlantMap");
  lpObjektePROT[21].kind = 6;
  if (haus) {
    ObjekteINST* l = gm_AllocObjekt(haus->id, 21, 1);
    if (l) gm_AllocObjekt(l->id, 22, 5);
  }
  gm_AllocObjekt(p->id, 23, 50);
  rd_ResizeBKSizes(1);
  std::snprintf(rd_GetBKSizeEntry(0)->name, 64, "bk_FUZZ");
}

void Load(const std::vector<uint8_t>& b) {
  if (!WriteFile("in.sav", b)) return;
  Model before;
  before.Take();
  if (!ls_LoadGame("in.sav") && !before.Same()) {
    std::fprintf(stderr, "a refused savegame changed the model: %s\n", ls_LastError());
    std::abort();
  }
}

bool Open() {
  if (!WriteZeros("fz/A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT) ||
      !WriteZeros("fz/A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT) || gm_Open("fz/") != 0 ||
      !vfs_init("fz/", 0))
    return false;
  amt_InitAemter();
  UseSceneStandIn();
  for (uint8_t flags : {uint8_t(LS_FLAG_SAVE), uint8_t(LS_FLAG_CORE)}) {
    SmallGame();
    if (!ls_SaveGame("seed.sav", "fuzz", flags)) continue;
    const std::vector<uint8_t> gz = ReadFile("fz/seed.sav");
    const std::vector<uint8_t> plain = Inflated("seed.sav");
    Load(gz);
    // Cuts at a spread of places, and single spoilt bytes.
    for (size_t step = 1; step <= plain.size(); step = step * 3 + 1) {
      Load(std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(plain.size() - step)));
      std::vector<uint8_t> spoilt = plain;
      spoilt[plain.size() - step] ^= 0xA5;
      Load(spoilt);
    }
  }
  SmallGame();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start({"fz"});
  static bool open = Open();
  if (!open) return 0;
  Load(std::vector<uint8_t>(data, data + size));
  return 0;
}
