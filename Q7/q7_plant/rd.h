// Roads to new buildings, and the sizes of the town's building sites.
#pragma once
#include <cstdint>

#include "gm.h"

struct tp_floor;
struct tp_supermap;

// One building-site size entry (96 bytes, also on disk): the site class name
// ("bk_WOHNSITZ_KL") and the site's box in the site object's coordinates.
struct rd_BKSize {
  char name[64];
  float lo[4];  // x, y, z and a spare value
  float hi[4];
};
static_assert(sizeof(rd_BKSize) == 96, "a site size entry is 96 bytes");

// The table (the town set-up fills it, the savegame carries it).
int rd_GetBKSizeCount(void);
rd_BKSize* rd_GetBKSizeEntry(int index);  // null outside the table
// Makes the table `count` zeroed entries (0 <= count <= RD_MAX_BKSIZES); 0 when refused.
enum { RD_MAX_BKSIZES = 256 };
int rd_ResizeBKSizes(int count);
// The entry of a site class name (case-insensitive), or null.
rd_BKSize* rd_GetBKSize(const char* name);

// ---- road painter -----------------------------------------------------------
enum {
  RD_MAX_CELLS = 1024,          // cells of the path and road lists
  RD_MAX_FREE_SITES = 256,      // free sites blocked while a road is found
  RD_DEFAULT_SIMPLE_SLOT = 2,   // road texture slots when no name matches
  RD_DEFAULT_GRAND_SLOT = 1,
};

// State of one connection: the floor, a temporary walk map on its points,
// the road texture slots, the last path found and the road to paint (cells
// as column, row bytes).
struct rd_Painter {
  tp_floor* floor;
  tp_supermap* map;
  int simple_slot, grand_slot;
  int32_t path_count;
  uint8_t path[2 * RD_MAX_CELLS];
  int32_t road_count;
  uint8_t road[2 * RD_MAX_CELLS];
};

// Paints a road on the current universe's floor from the new building's site
// corners and its door ("dummy_TUER") to the nearest road; 1, or 0 with the
// floor unchanged.
int rd_ConnectGebaeude(gm_handle obj3d, GebaeudeINST* g);
// The first slot whose name contains "EINFACHER_WEG" / "PRUNK_WEG" (any
// case); the defaults when none does.
void rd_FindRoadSlots(const tp_floor* floor, int* simple_slot, int* grand_slot);
// Fills the site's area in the painter's walk map with class 0.
void rd_AllBauplatzToSupermap(rd_Painter* st, gm_handle site);
// A path (mode 3) from a cell to a goal, or to the nearest road cell (class 6
// or 11) when a goal coordinate is below 0, into the painter's path list.
bool rd_FindRoadPath(rd_Painter* st, int column, int row, int goal_column, int goal_row);
// The floor grid point of a world position (x, z); false outside the floor.
bool rd_WorldToCell(const tp_floor* floor, float x, float z, int* column, int* row);

// The last "Unbekannter Bauplatz" text (formatted, never logged); "" none.
const char* rd_LastMessage(void);
// 1 once after a road was painted: the town view rebuilds the floor then.
int rd_TakeFloorRebuild(void);

// ---- engine glue (q7_plant_engine) ------------------------------------------------
// Fills the rd_* entries of gm_Svc with the engine's floor, walk map and scene.
void rd_InstallEngine(void);
