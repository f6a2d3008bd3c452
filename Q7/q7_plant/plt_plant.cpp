// Plants of farms: kinds, plant maps, growth and the plants' models.
#include "plt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "err.h"
#include "gm.h"
#include "gm_services.h"

const PlantInfo plt_PlantInfo[] = {
    {439, "TANNE", 3, 1, 4},
    {440, "BUCHE", 5, 1, 4},
    {441, "EICHE", 5, 2, 8},
    {0, "", 0, 0, 0},
};

namespace {

bool Used(const PlantMap& e) { return e.wachstum != GM_PLANT_FREE; }

void DropModel(PlantMap* e) {
  if (e->d3obj && gm_Svc.plt_KillObject) gm_Svc.plt_KillObject(e->d3obj);
  e->d3obj = 0;
}

}  // namespace

const PlantInfo* plt_GetPlantInfo(int kind, int* index) {
  for (int i = 0; plt_PlantInfo[i].id; ++i) {
    if (plt_PlantInfo[i].id != kind) continue;
    if (index) *index = i;
    return &plt_PlantInfo[i];
  }
  return nullptr;
}

PlantMap* plt_FindPlantAt(PlantMap* map, int column, int row) {
  if (!map) return nullptr;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i)
    if (Used(map[i]) && map[i].spalte == column && map[i].zeile == row) return &map[i];
  return nullptr;
}

PlantMap* plt_FindPlantByObject(PlantMap* map, gm_handle obj3d) {
  // No model matches no plant (entries without one hold 0).
  if (!map || !obj3d) return nullptr;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i)
    if (Used(map[i]) && map[i].d3obj == obj3d) return &map[i];
  return nullptr;
}

PlantMap* plt_FindPlantById(PlantMap* map, int32_t id) {
  if (!map) return nullptr;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i)
    if (Used(map[i]) && map[i].id == id) return &map[i];
  return nullptr;
}

PlantMap* plt_FindPlantCovering(PlantMap* map, int column, int row) {
  if (!map) return nullptr;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i) {
    const PlantMap& e = map[i];
    const int half = e.groesse / 2;
    if (Used(e) && std::abs(column - e.spalte) <= half && std::abs(row - e.zeile) <= half) return &map[i];
  }
  return nullptr;
}

int plt_CanPlant(PlantMap* map, int column, int row, int size) {
  if (!map || plt_FindPlantAt(map, column, row)) return 0;
  bool free_entry = false;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES && !free_entry; ++i) free_entry = !Used(map[i]);
  if (!free_entry) return 0;
  const int lo = -(size / 2), hi = size - 1 - size / 2;
  for (int dr = lo; dr <= hi; ++dr)
    for (int dc = lo; dc <= hi; ++dc)
      if (plt_FindPlantCovering(map, column + dc, row + dr)) return 0;
  return 1;
}

PlantMap* plt_SetPlantMap(PlantMap* map, int column, int row, int kind, int model_flag) {
  if (!map) return nullptr;
  // The entry holds the point in two bytes: a point beyond them would be
  // stored as another one.
  if (column < 0 || column > 255 || row < 0 || row > 255) return nullptr;
  PlantMap* e = plt_FindPlantAt(map, column, row);
  if (!e) {
    for (int i = 0; i < GM_PLANTMAP_ENTRIES && !e; ++i)
      if (!Used(map[i])) e = &map[i];
    if (!e) return nullptr;
    e->id = gm_IdCounter++;
  }
  const PlantInfo* info = plt_GetPlantInfo(kind);
  e->art = static_cast<uint16_t>(kind);
  // Point and size first, so that a new model is placed where the plant stands.
  e->spalte = static_cast<uint8_t>(column);
  e->zeile = static_cast<uint8_t>(row);
  e->groesse = info ? info->size : 0;
  if (kind == 0) {
    // Kind 0 frees the entry with or without the model flag: there is no
    // model of no kind to load.
    e->wachstum = GM_PLANT_FREE;
    if (!model_flag) e->v14 = -1;
    DropModel(e);
    return e;
  }
  if (model_flag) {
    // A new plant starts at growth 1 here too; a free entry's growth would
    // leave the plant unused.
    if (!Used(*e)) e->wachstum = 1;
    DropModel(e);
    // The flag says which model: a plant set outside autumn would otherwise
    // show its autumn model until the next growth step.
    init_SetPflanzenMap(e, model_flag == PLT_MODEL_AUTUMN);
  } else {
    e->v14 = -1;
    e->wachstum = 1;
  }
  return e;
}

void plt_GrowPlants(PlantMap* map) {
  if (!map) return;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i) {
    PlantMap& e = map[i];
    if (!Used(e)) continue;
    DropModel(&e);
    const PlantInfo* info = plt_GetPlantInfo(e.art);
    if (info && e.wachstum < info->max_growth) ++e.wachstum;
  }
  plt_ShowPlants(map);
}

void plt_ShowPlants(PlantMap* map) {
  if (!map) return;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i) {
    PlantMap& e = map[i];
    if (!Used(e)) continue;
    if (!e.d3obj) init_SetPflanzenMap(&e, 0);
    if (e.d3obj && gm_Svc.plt_ShowObjectTree) gm_Svc.plt_ShowObjectTree(e.d3obj, 1);
  }
}

void plt_HidePlants(PlantMap* map) {
  if (!map) return;
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i) {
    const PlantMap& e = map[i];
    if (Used(e) && e.d3obj && gm_Svc.plt_ShowObjectTree) gm_Svc.plt_ShowObjectTree(e.d3obj, 0);
  }
}

int plt_ModelNumber(const PlantMap* entry) {
  const PlantInfo* info = entry ? plt_GetPlantInfo(entry->art) : nullptr;
  if (!info) return 0;
  // A kind row without a step would divide by zero: one model per step then.
  const int per = info->growth_per_model ? info->growth_per_model : 1;
  const int n = entry->wachstum / per;
  return n < 1 ? 1 : n;
}

int plt_ModelFileName(const PlantMap* entry, int autumn, char* out, int size) {
  const PlantInfo* info = entry ? plt_GetPlantInfo(entry->art) : nullptr;
  if (!info || !out || size <= 0) return 0;
  // The file tree is rooted at the graphics folder; '*' searches the
  // vegetation folder and its subfolders.
  const int n = std::snprintf(out, static_cast<size_t>(size), autumn ? "vegetation/*pfl_%s_0%i_FALL.ogr"
                                                                     : "vegetation/*pfl_%s_0%i.ogr",
                              info->name, plt_ModelNumber(entry));
  return n > 0 && n < size;
}

int init_SetPflanzenMap(PlantMap* entry, int autumn) {
  char file[128];
  // An unknown kind has no model (the lookup would give none to read).
  if (!plt_ModelFileName(entry, autumn, file, sizeof file)) return 0;
  if (!gm_Svc.plt_LoadObjectGroup) return 0;
  // A model already there would stay in the universe without an owner.
  DropModel(entry);
  const gm_handle obj = gm_Svc.plt_LoadObjectGroup(file);
  if (!obj) {
    err_MessageF("init_SetPflanzenMap(): Could not load 3D-Objekt-roup '%s'...", file);
    return 0;
  }
  entry->d3obj = obj;
  if (gm_Svc.plt_ObjectName && gm_Svc.plt_SetObjectName) {
    const char* old = gm_Svc.plt_ObjectName(obj);
    char name[64];
    std::snprintf(name, sizeof name, "%.49s_ID%i", old ? old : "", static_cast<int>(entry->id));
    gm_Svc.plt_SetObjectName(obj, name);
  }
  if (gm_Svc.plt_SetGroupMask) gm_Svc.plt_SetGroupMask(obj, 1);
  gm_Vec3 pos{};
  if (!gm_Svc.plt_FloorPoint || !gm_Svc.plt_FloorPoint(entry->spalte, entry->zeile, &pos)) return 0;
  if (gm_Svc.plt_SetObjectPos) gm_Svc.plt_SetObjectPos(obj, &pos);
  return 1;
}
