// The grid path search over a walk grid: a bidirectional A* whose working
// fields live in the grid's own cells (no memory is allocated per search).
#pragma once
#include <cstdint>

#include "d3sm.h"

enum : int {
  PATH_WALK_CLASSES = 6,   // walk classes 0..5
  PATH_TERRAIN_CLASSES = 15,
  PATH_MAX_SIDE = 256,     // grid sides: a power of two up to this
};

// Result list: up to `capacity` cells of two bytes each (column, row).
struct path_List {
  int32_t count;
  int32_t capacity;
  uint8_t* cells;  // 2 * capacity bytes
};

// Cost of entering a cell by walk class (rows) and terrain class (columns);
// negative: impassable.
extern const float path_CostTable[PATH_WALK_CLASSES][PATH_TERRAIN_CLASSES];

// Path from (sx, sy) to (gx, gy) for a walk class; the start cell's index
// (column + row * n), or -1 when there is none. The list holds the path from
// the start, cut off after its capacity.
int path_Search(path_List* list, tp_supermap* map, int sx, int sy, int gx, int gy, int walk_class);
