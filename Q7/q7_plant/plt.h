// Plants of farms: the plant kinds, a farm's plant map (placing, looking up,
// growing) and their 3D models, reached through the model's services.
#pragma once
#include <cstdint>

#include "gm_types.h"

// A plant kind; the table ends with a row of id 0.
struct PlantInfo {
  uint16_t id;                // plant kind = object prototype of its wood
  char name[64];              // model name part ("TANNE")
  uint8_t size;               // side of the covered square in floor points
  uint8_t growth_per_model;
  uint8_t max_growth;
};

extern const PlantInfo plt_PlantInfo[];

// The row of a kind and its index (written when index is given); null when
// the kind is not in the table.
const PlantInfo* plt_GetPlantInfo(int kind, int* index = nullptr);

// Lookups in one map (GM_PLANTMAP_ENTRIES entries); null for none or a null map.
PlantMap* plt_FindPlantAt(PlantMap* map, int column, int row);
PlantMap* plt_FindPlantByObject(PlantMap* map, gm_handle obj3d);
PlantMap* plt_FindPlantById(PlantMap* map, int32_t id);
// The first used entry whose square covers the point.
PlantMap* plt_FindPlantCovering(PlantMap* map, int column, int row);

// 1 when a plant of the size may stand on the point, else 0.
int plt_CanPlant(PlantMap* map, int column, int row, int size);

// Places, replaces (same point) or, with kind 0, removes a plant; with the
// model flag its 3D model is loaded anew: the autumn model for
// PLT_MODEL_AUTUMN (1), the ordinary one for PLT_MODEL. The entry, or null
// for a null or full map.
enum : int { PLT_MODEL_AUTUMN = 1, PLT_MODEL = 2 };
PlantMap* plt_SetPlantMap(PlantMap* map, int column, int row, int kind, int model_flag);

// One growth step for every plant, then every model is shown again.
void plt_GrowPlants(PlantMap* map);
void plt_ShowPlants(PlantMap* map);
void plt_HidePlants(PlantMap* map);

// Model number of an entry's growth (at least 1) and its group file name
// below the graphics folder; 0 when the kind is unknown or out is too small.
int plt_ModelNumber(const PlantMap* entry);
int plt_ModelFileName(const PlantMap* entry, int autumn, char* out, int size);

// Loads and places an entry's model; the placing's result, 0 without a town
// floor, without a model or for an unknown kind.
int init_SetPflanzenMap(PlantMap* entry, int autumn);

// The game's engine glue (q7_plant_engine): fills the plants' services.
void plt_InstallEngine(void);
