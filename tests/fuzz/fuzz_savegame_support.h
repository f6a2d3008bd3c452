// Shared by the savegame fuzz targets: a snapshot of the model that a refused
// file must leave alone, the scene section's stand-in (a length and that
// many bytes), and the whole-file helpers.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "amt.h"
#include "fuzz_support.h"
#include "gm.h"
#include "ls_intern.h"
#include "rd.h"
#include "sim.h"
#include "vfs.h"
#include "vfs_files.h"

namespace fz_save {

struct Model {
  std::vector<uint8_t> persons, objects, buildings;
  uint8_t town[LS_STADTSIM_BYTES];
  int32_t ids = 0;
  void Take() {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(gm_Spieler);
    persons.assign(p, p + sizeof gm_Spieler);
    p = reinterpret_cast<const uint8_t*>(lpObjekteINST);
    objects.assign(p, p + sizeof(ObjekteINST) * GM_MAX_OBJEKTE);
    p = reinterpret_cast<const uint8_t*>(lpGebaeudeINST);
    buildings.assign(p, p + sizeof(GebaeudeINST) * GM_MAX_GEBAEUDE);
    ids = gm_IdCounter;
    ls_PackStadtSim(town);
  }
  bool Same() const {
    uint8_t now[LS_STADTSIM_BYTES];
    ls_PackStadtSim(now);
    return ids == gm_IdCounter && std::memcmp(town, now, sizeof now) == 0 &&
           std::memcmp(persons.data(), gm_Spieler, persons.size()) == 0 &&
           std::memcmp(objects.data(), lpObjekteINST, objects.size()) == 0 &&
           std::memcmp(buildings.data(), lpGebaeudeINST, buildings.size()) == 0;
  }
};

// Runs a load; a refused file must leave the model as it was.
template <class Load>
void LoadOrKeepModel(Load load) {
  Model before;
  before.Take();
  if (!load() && !before.Same()) {
    std::fprintf(stderr, "a refused savegame changed the model: %s\n", ls_LastError());
    std::abort();
  }
}

inline int SceneSave(t_vfs_file* f) {
  const int32_t n = 4;
  const uint8_t bytes[4] = {'S', 'C', 'N', 0};
  return ls_Write(&n, 4, 1, f) && ls_Write(bytes, 1, 4, f);
}
inline int SceneLoad(t_vfs_file* f, int) {
  int32_t n;
  if (!ls_Read(&n, 4, 1, f) || n < 0 || n > 4096) return 0;
  uint8_t skip[4096];
  return n == 0 || ls_Read(skip, 1, static_cast<size_t>(n), f);
}
inline void UseSceneStandIn() {
  ls_Scene.Save = SceneSave;
  ls_Scene.Load = SceneLoad;
}

inline bool WriteZeros(const char* path, size_t n) {
  std::vector<uint8_t> zero(n, 0);
  return fz_WriteFile(path, zero);
}

inline Spieler* Person(int slot, int kind) {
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

// A town simulation far from its reset: statistics, a running generator,
// histories, tax histories and district crime.
inline void SmallTown() {
  sim_InitStadt();
  sim_StadtSim& t = *sim_GetStadtSim();
  t.statistik = sim_StadtStatistik{0.5f, 0.25f, 0.125f, 0.0625f, 12, 40.5f, 38.25f, 9, 16, 0.75f};
  t.aenderung = 0.03125f;
  t.letzter = GameTime{3, 14, 30, 0};
  t.einwohner = 38.25f;
  t.moeglich = 40.5f;
  t.generator = sim_EventGenerator{1, 2, 3, 0.1f, 0.2f, 0.7f, 1.0f, SIM_EVT_BRAND, 2};
  for (int i = 0; i < SIM_HISTORY; ++i) t.history[i] = sim_HistoryEntry{0.01f * i, 0.02f * i, 0.03f * i, 0.5f, 30 + i};
  for (int k = 0; k < SIM_STEUER_KINDS; ++k)
    for (int i = 0; i < SIM_STEUER_HISTORY; ++i) t.steuer_history[k][i] = 100 * k + i;
  for (int x = 0; x < SIM_DISTRICTS; ++x)
    for (int y = 0; y < SIM_DISTRICTS; ++y) {
      sim_District& d = t.district[x][y];
      d.krimi = static_cast<int16_t>((x * y) % 5);
      d.umfeld_krimi = static_cast<int16_t>(3 * d.krimi);
      d.gebaeude = static_cast<uint8_t>(x + y);
      d.wert = 250 * x + y;
    }
}

// A small game: the town person, a player with a farm, a house with a
// store and goods, a building-site entry and a town simulation.
// A stormy winter day in the weather section: each hour's intensity,
// thunder and a turning wind.
inline void SmallWeather() {
  uint8_t* w = ls_GetWetter();
  const int32_t kind = 2;
  std::memcpy(w, &kind, 4);
  for (int h = 0; h < 24; ++h) {
    const int32_t v[2] = {h % 3 == 0 ? 1000 : h % 3 == 1 ? 499 : 0, h % 4};
    const float a = 0.25f * static_cast<float>(h);
    const float sc[2] = {std::sin(a), std::cos(a)};
    std::memcpy(w + 4 + h * 16, v, 8);
    std::memcpy(w + 12 + h * 16, sc, 8);
  }
}

inline void SmallGame() {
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
  SmallTown();
  SmallWeather();
}

// The empty prototype files, the model and the file tree in "fz/", the
// offices and the scene stand-in.
inline bool OpenSmallModel() {
  if (!WriteZeros("fz/A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT) ||
      !WriteZeros("fz/A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT) || gm_Open("fz/") != 0 ||
      !vfs_init("fz/", 0))
    return false;
  amt_InitAemter();
  UseSceneStandIn();
  return true;
}

using vfs_files::Inflated;
using vfs_files::ReadFile;
using vfs_files::WriteFile;

}  // namespace fz_save
