// The walk grid (super map): a square grid laid over a scene with one ground
// height byte per cell and, in its full form, a walk cell whose first word is
// a terrain class. Built from the floor and the footprints of the current
// universe's mesh objects. Main thread only.
#pragma once
#include <cstdint>

#include "d3_services.h"

// Terrain classes (first word of a cell).
enum : int32_t {
  D3SM_BLOCKED = 0, D3SM_UNKNOWN = 1, D3SM_SAND = 2, D3SM_ERDE = 3, D3SM_WIESE = 4, D3SM_MOOR = 5,
  D3SM_PFLASTER = 6, D3SM_KIESEL = 7, D3SM_FELS = 8, D3SM_EIS = 9, D3SM_WASSER = 10,
  D3SM_PATHEDGE = 11, D3SM_PATHINSIDE = 12, D3SM_BORDER = 13, D3SM_OTHER = 14,
};

// One walk cell (7 x 32 bits): the class, then the path search's working
// fields, which a build zeroes.
struct tp_supermapcell {
  int32_t klass;
  uint16_t visit;
  uint16_t pad0;
  float total_cost, cost, estimate;
  uint8_t search_flags;  // search side and meeting bits
  uint8_t pad1;
  uint16_t link[3];
};
static_assert(sizeof(tp_supermapcell) == 28, "a walk cell is 7 words");

struct tp_supermap {
  tp_vec origin;           // world position of cell (0, 0) at height byte 0
  float reserved0;
  float cell_x;            // world units per column (+x)
  float step_h;            // world units per height byte
  float cell_z;            // world units per row (+z)
  float reserved1;
  int32_t n;               // cells per row and column
  tp_supermapcell* cells;  // n * n, row * n + column; null for a height-only map
  uint8_t* heights;        // n * n
  int32_t reserved2;
  int32_t exclusion_mask;  // compared with bits 0-1 of every object's flags C
};

// Object flags C bits the walk grid reads.
enum : uint8_t {
  D3SM_FC_MASKBITS = 0x03,  // compared with the exclusion mask
  D3SM_FC_BLOCKING = 0x04,  // footprint blocks (class 0)
  D3SM_FC_PATH = 0x08,      // path object
  D3SM_FC_NOWALLS = 0x10,   // steep triangles are not thickened as walls
};

// Exclusion masks of the grid's users: the height-only map of a universe
// without floor (for shadows) and the walk grids of characters, the road
// painter and the town set-up.
enum : int { D3SM_MASK_HEIGHTONLY = 1, D3SM_MASK_WALK = 2 };

// Rasterizer modes.
enum : int {
  D3SM_R_BLOCK = 0x01,    // classes written are 0 instead of 11
  D3SM_R_HEIGHTS = 0x02,  // heights are raised
  D3SM_R_CLASSES = 0x04,  // classes are written around covered pixels
};

// Fills a triangle of grid-space corners (x = column, y = row) into an
// n x n height map, interpolating one value per corner, and in the class
// modes marks the cells within `radius` (Manhattan, 0..4) of every covered
// pixel whose value reaches the stored height. Writes only inside the map.
void d3sm_Rasterize(const float corner[3][2], const int32_t value[3], uint8_t* heights, int n, int mode,
                    tp_supermapcell* cells, int radius);

// size 0: null; |size| cells per side; a negative size gives a height-only
// map. The map is built at once (floor may be null).
tp_supermap* d3sm_Create(tp_floor* floor, int size, int exclusion_mask);
void d3sm_Destroy(tp_supermap* map);
// Rebuilds origin, cell sizes, heights and classes from the current universe
// and the floor; 0 when nothing was built (no heights, no active camera,
// nothing to bound the grid).
int d3sm_Build(tp_supermap* map, tp_floor* floor);

bool d3sm_3D2SuperMap(const tp_supermap* map, const tp_vec* pos, int* column, int* row, float* height);
bool d3sm_SuperMap23D(const tp_supermap* map, int column, int row, tp_vec* pos);
bool d3sm_FindNearestWalkable(const tp_supermap* map, int column, int row, int* out_column, int* out_row);
bool d3sm_Screen2SuperMap(const tp_supermap* map, float screen_x, float screen_y, int* column, int* row);
// The record, the heights and the cells.
int32_t d3sm_SupermapMemSize(tp_supermap* map);

// Fills the services table's entries of this module.
void d3sm_Install(d3_Services* s);
