// The sample town of the savegame tools.
#include "save_town.h"

#include <cstdio>
#include <cstring>

#include "amt.h"
#include "cm.h"
#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "err.h"
#include "gm.h"
#include "ls.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "rd.h"
#include "vfs.h"

namespace {

// Fills the game's global model with repeatable content, so that a save has something large to
// write. st_OpenModel must run first, since it sets up the memory, the model and the scene module
// the other calls work on. st_LoadTownScene and st_BuildTown then fill universe 0 and the gm_
// tables, and st_CloseModel clears them away. Ids, ages and positions follow from loop counters,
// not from chance.
void NoExit() {}

// Wipes the slot before filling it, so nothing of an earlier occupant stays. gm_PlayerCount rises
// on every call, so a slot may be filled only once per town.
Spieler* Person(int slot, int kind, const char* vorname) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(kind);
  p.id = gm_IdCounter++;
  p.vitalitaet = 100;
  p.alter = static_cast<uint16_t>(18 + slot % 40);
  p.geschlecht = static_cast<uint8_t>(slot & 1);
  p.farbe = 1342 + slot % 8;
  p.ref = -1;
  p.v524 = -1;
  p.werte[0] = 4;
  for (int32_t& v : p.verwandte) v = -1;
  std::snprintf(p.vorname, sizeof p.vorname, "%s", vorname);
  std::snprintf(p.name, sizeof p.name, "Probe%d", slot);
  ++gm_PlayerCount;
  return &p;
}

}  // namespace

bool st_BuildTown(int objects) {
  gm_IdCounter = 1000;
  gm_Stadtspieler = Person(0, 10, "STADT");
  // Slots 6 to 714 in steps of six. i = 3 gives slot 18, kind 5 and "Anna".
  for (int i = 1; i < 120; ++i) Person(i * 6, i % 3 ? 4 : 5, i % 2 ? "Anna" : "Hans");
  gm_LocalPlayerSlot = 6;
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Probestadt");
  gm_Staedte[0].waehrung = GM_WAEHRUNG_ERSTE;
  gm_AktStadt = 0;
  std::vector<GebaeudeINST*> geb;
  // Up to three buildings per prototype; number 30 is taken even without a kind. (p * 6) % 720
  // hits a slot filled above: p = 121 gives 6.
  for (int round = 0; round < 3; ++round)
    for (int p = 1; p < GM_MAX_GEB_PROT; ++p)
      if (lpGebaeudePROT[p].kind || p == 30)
        if (GebaeudeINST* g = gm_AllocGebaeude(p, static_cast<uint16_t>((p * 6) % 720))) geb.push_back(g);
  if (geb.empty()) return false;
  for (GebaeudeINST* g : geb)
    if (PlantMap* m = gm_GetPlantMap(g))
      for (int k = 0; k < 10; ++k) {
        m[k].id = gm_IdCounter++;
        m[k].spalte = static_cast<uint8_t>(k * 3);
        m[k].zeile = static_cast<uint8_t>(k);
        m[k].art = static_cast<uint16_t>(1 + k % 3);
        m[k].groesse = 2;
        m[k].wachstum = static_cast<uint8_t>(k % 4);
      }
  std::vector<int> goods;
  for (int p = 1; p < GM_MAX_OBJ_PROT; ++p) {
    const int kind = lpObjektePROT[p].kind;
    if (lpObjektePROT[p].name[0] && kind != 2 && kind != 6 && kind != 29) goods.push_back(p);
  }
  if (goods.empty()) return false;
  // An allocation need not raise gm_ObjectCount, so the tries are bounded too: 5000 objects get at
  // most 20000.
  for (int i = 0; gm_ObjectCount < objects && i < objects * 4; ++i) {
    GebaeudeINST* g = geb[static_cast<size_t>(i) % geb.size()];
    ObjekteINST* raum = gm_GetGebaeudeHauptraum(g);
    // New objects each time: a prototype not yet in the room.
    gm_AllocObjekt(raum ? raum->id : g->id, goods[static_cast<size_t>(i) % goods.size()], 1 + i % 50);
  }
  rd_ResizeBKSizes(1);
  std::snprintf(rd_GetBKSizeEntry(0)->name, 64, "bk_WOHNSITZ_KL");
  return gm_ObjectCount >= objects;
}

bool st_LoadTownScene(const std::string& gamedata) {
  const std::string path = gamedata + "/gfx/scenes/stadt_Augsburg.ed3";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> b;
  uint8_t c[65536];
  size_t n;
  while ((n = std::fread(c, 1, sizeof c, f)) > 0) b.insert(b.end(), c, c + n);
  std::fclose(f);
  // b lives until the function returns, so its bytes stay in place while the memory file is open.
  t_vfs_file* m = b.empty() ? nullptr : vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "R");
  if (!m) return false;
  const bool ok = d3_LoadScene(nullptr, m, nullptr);
  vfs_fclose(m);
  return ok;
}

// An empty result means a failed open as well as an empty file, so callers must test for it before
// comparing.
std::vector<uint8_t> st_Inflated(const char* name) {
  std::vector<uint8_t> b;
  t_vfs_file* f = vfs_fopen(name, "rb");
  if (!f) return b;
  uint8_t c[65536];
  long n;
  while ((n = vfs_fread(c, 1, sizeof c, f)) > 0) b.insert(b.end(), c, c + n);
  vfs_fclose(f);
  return b;
}


bool st_OpenModel(const std::string& gamedata) {
  err_Open(NoExit, nullptr, nullptr, 0);
  m_init(1 << 18);  // the town scene and the model's tables book many blocks
  const std::string daten = gamedata + "/game/data/";
  if (gm_Open(daten.c_str()) != 0) return false;
  cm_Open();
  amt_InitAemter();
  // The engine without a device: enough for scenes, their floors included.
  d3_InstallModules();
  d3_InitObject(&d3_ListBegin);
  d3_InitObject(&d3_ListEnd);
  d3_CreateCameras();
  d3_SelectUniverse(0, 1);
  ls_InstallScene();
  return true;
}

void st_CloseModel() {
  // d3_ClearUniverse takes no argument, so the universe to clear is selected first.
  d3_SelectUniverse(0, 1);
  d3_ClearUniverse();
  vfs_exit(0);
  gm_Close();
}
