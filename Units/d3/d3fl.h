// The floor of a universe: an n x n height field cut into 8 x 8 tiles,
// covered by up to 8 ground textures, with its water; its records, the scene
// file's floor section, the bitmaps in "boden/", texture slots, the height
// query and picking. Memory records only (the file is written field by field).
#pragma once
#include <cstdint>

#include "d3_services.h"

enum : int {
  D3FL_SLOTS = 8,        // texture slots
  D3FL_TILES = 8,        // tiles per side
  D3FL_MIN_SIDE = 8,     // grid side: a power of two in this range
  D3FL_MAX_SIDE = 1024,
  D3FL_MAX_REGIONS = 254,
};
// Texture map point: the slot in the low 7 bits, bit 7 marks a blocked point.
enum : uint8_t { D3FL_SLOTMASK = 0x7F, D3FL_BLOCKED = 0x80 };
// Split map byte.
enum : uint8_t { D3FL_SPLIT_ALT = 0x80, D3FL_SPLIT_ONETEX = 0x40 };
// Floor flags.
enum : uint8_t { D3FL_CHANGED = 0x01, D3FL_SHADING_BITS = 0x1C };
// Scene revisions of the floor section.
enum : int32_t { D3FL_REV_WRITTEN = 0x00BB, D3FL_REV_MIN = 0x0009 };

// One water surface region.
struct tp_waterregion {
  tp_texture* texture;  // base texture, holds one reference
  tp_texture* frame;    // animation frame in use
  uint8_t alpha;
  uint8_t second;       // kept and written back
  uint8_t flags;        // bit 0 additive, bit 1 colour key
  float u_speed, v_speed;
  float alpha_view;     // 63.0 by default
  float wave_speed[4];
  float wave_amp[4];
  float wave[4][4][4];  // (row & 3, column & 3) -> dx, dy, dz, dalpha
  float wave_phase[4];
  float u_off, v_off;
  uint32_t last_update;
  int32_t sound_kind;   // 0 none, 1-3 flowing water, 4-5 splash
};

// One water strip of a tile row; a list ends with row -1.
struct tp_waterstrip {
  int32_t first_vertex, row, first_col, last_col, region;  // region 255 = none yet
};
struct tp_tileregion {
  int32_t low_vertex, vertex_range, first_index, tri_count;
  tp_waterregion* region;
};

// One texture slot within one tile.
struct tp_floorlayer {
  int32_t* blend_attr;      // one per blend triangle, 0 or 1
  int32_t* solid_verts;     // point index bits 0-23, alpha bits 24-31
  int32_t* blend_verts;
  uint16_t* solid_index;    // three per triangle
  uint16_t* blend_index;
  uint32_t solid_mesh, blend_mesh;  // device meshes
  int32_t mode;             // 1 replace, 2 added
  int32_t solid_vertex_count, blend_vertex_count;
  int32_t has_second_subset;
  int32_t solid_face_count, blend_face_count;
};

struct tp_floortile {
  tp_floorlayer layer[D3FL_SLOTS];
  uint32_t water_ib, water_vb;
  int32_t water_region_count, water_vertex_count, water_tri_count;
  tp_tileregion* water_regions;
  tp_waterstrip* strips;
  uint8_t has_water;
  tp_vec cam_centre;
  float cam_dist;
  float screen_min[2], screen_max[2];
  uint8_t clip;
  uint8_t low, high;        // height bytes over the tile (water above 0 counts)
  uint8_t visible;          // 0 / 1, 255 before the first frame; 2 or 4 = drawing level
  // The tile's layers composed into one texture (drawn in one opaque pass):
  // the render target, the tile's one mesh, the slot textures and detail
  // it was composed from, and the frame it was last drawn in.
  uint32_t cache_tex, cache_mesh;
  uint32_t cache_slot[D3FL_SLOTS];
  int32_t cache_frame;
  uint16_t cache_size;      // side of the texture; kept over a device reset
  uint8_t cache_valid, cache_detail;
};

struct tp_floor {
  int32_t n, t;
  int32_t full_mask;        // (n*n - 1) | (n - 1)
  int32_t wrap_mask;        // n - 1
  uint8_t* height;
  uint8_t* texture;         // slot per point (low 7 bits), bit 7 blocked
  uint8_t* water;           // 0 = dry, or null
  uint8_t* light;           // bits 0-6 sun, bit 7 local light
  float* uv;                // n x n pairs u, v
  uint8_t* split[3];        // levels 1, 2, 4
  tp_texture* slot[D3FL_SLOTS];
  tp_vec origin, col_axis, row_axis, height_axis;
  float light_colour[3];
  tp_floortile tiles[D3FL_TILES * D3FL_TILES];
  tp_waterregion* regions;
  char name[64];
  char texmap_name[64];
  char slot_name[D3FL_SLOTS][64];  // empty = empty slot
  float uv_jitter;          // 0.05
  float uv_step;            // 0.25
  uint8_t water_slot;       // 255 = not searched or none
  uint8_t region_count;
  uint8_t flags;            // D3FL_CHANGED, D3FL_SHADING_BITS
  uint8_t shading;          // 4 bits
};

// Input of d3fl_CreateFloor; maps are n x n bytes or null (owned by the
// description: d3fl_FreeFloorDesc releases them).
struct tp_floordesc {
  char name[64];
  uint8_t* height;
  uint8_t* water;
  char texmap_name[64];
  uint8_t* texmap;
  uint8_t* reserved;        // per-point block of the scene file, unused
  float spacing;
  float height_scale;
  int32_t region_count;
  int32_t n;                // 0: maps not embedded
  tp_waterregion* regions;
  char texture_names[D3FL_SLOTS][64];
};

// ---- creation ------------------------------------------------------------------
// Null when the height or texture map is missing or of the wrong size, or n is
// not a power of two in 8..1024.
tp_floor* d3fl_CreateFloor(const tp_floordesc* desc);
void d3fl_DestroyFloor(tp_floor* f);
void d3fl_FreeFloorDesc(tp_floordesc* desc);
// Split maps, light map, UVs and tiles reset; rebuild; marks the floor changed.
void d3fl_InitFloorMaps(tp_floor* f);
// ---- rebuild, light and drawing ----------------------------------------------------
// Split maps, water, tile bounds, layers and device data from the maps; marks
// the floor changed.
void d3fl_RebuildFloor(tp_floor* f);
// Sets flag bit 0 (the floor changed).
void d3fl_MarkRelight(tp_floor* f);
// The texture slots of rows y .. y+s and columns x .. x+s (wrapping) are one.
bool d3fl_IsUniformTexture(const tp_floor* f, int x, int y, int s);
// Per tile: the replace set of least overdraw, then each slot's solid and
// blend lists with texture coordinates and blend subsets.
void d3fl_BuildLayers(tp_floor* f);
// Device meshes of the layers and the water vertex buffers; ends with the light.
void d3fl_CreateDeviceData(tp_floor* f);
// Drops the layer meshes and the water vertex buffers (the index buffers stay).
void d3fl_ReleaseDeviceData(tp_floor* f);
// Stores the low 4 bits when they differ (and relights with recompute set);
// the shading byte.
uint8_t d3fl_SetFloorShading(tp_floor* f, uint8_t mode, int recompute);
// Light map (sun levels, local-light bit) and the layers' vertex colours.
void d3fl_CalcFloorLight(tp_floor* f);
// Tile visibility against the active camera's frustum.
void d3fl_CullTiles(tp_floor* f);
// The visible tiles' layers in three passes: solid, replace blends, added blends.
// A tile whose layers are composed (d3fl_UpdateTileCache) is drawn from its
// composed texture in one opaque pass instead.
void d3fl_DrawFloor(tp_floor* f);
// Composes the layers of the visible tiles whose composed texture is missing
// or stale (outside a scene); the textures stay within a memory budget,
// tiles out of view giving theirs up first. Returns the tiles composed.
int d3fl_UpdateTileCache(tp_floor* f);
// Marks every tile's composed texture stale.
void d3fl_InvalidateTileCache(tp_floor* f);
// Bytes held by the composed textures (their mips included).
int32_t d3fl_TileCacheBytes(const tp_floor* f);
// Distance along the view rays to the vertical planes bounding the drawn
// floor (the fog pulls in to it); cam_rot turns world axes into camera space.
float d3fl_FloorViewExtent(const tp_floor* f, const tp_vec* cam_pos, const tp_matrix* cam_rot);
// Fills the services table's floor drawing and light entries.
void d3fl_InstallDraw(d3_Services* s);

// ---- textures and options ----------------------------------------------------------
// Fills a slot (negative: the first slot with an empty name) from the texture
// name + "_high"; the slot or -1.
int d3fl_LoadFloorTexture(tp_floor* f, const char* name, int slot);
// The same, and marks the floor for relighting on success.
int d3fl_SetFloorTexture(tp_floor* f, const char* name, int slot);
void d3fl_SetFloorDetail(uint8_t detail);
void d3fl_SetFloorDefaults(uint8_t detail, uint8_t shading);
uint8_t d3fl_FloorDetail(void);
uint8_t d3fl_DefaultShading(void);
// The slot of a texture map byte; D3FL_SLOTS or more for an empty slot.
inline int d3fl_SlotOf(uint8_t texmap_value) { return texmap_value & D3FL_SLOTMASK; }

// ---- queries -------------------------------------------------------------------------
// Grid column and row nearest to a world position (x, z); false outside the
// grid. With height non-null also the floor's world height there; with
// use_level the split level of a tile drawn at level 2 or 4.
bool d3fl_GetFloorHeight(const tp_floor* f, const tp_vec* pos, int use_level, int* col, int* row, float* height);
// Grid point nearest to a screen position among the visible tiles' points:
// (row << 16) | column, or -1; out gets its screen x, y and depth.
int d3fl_PickFloor(const tp_floor* f, float x, float y, float radius, tp_vec* out);
// World position of a grid point.
tp_vec d3fl_PointPos(const tp_floor* f, int row, int col);

// ---- files ---------------------------------------------------------------------------
// The scene file's floor section. *read (may be null) tells whether the
// section was read to its end; the floor may still be null then (bad maps).
tp_floor* d3fl_ReadFloorSection(t_vfs_file* file, int32_t version, int* read);
void d3fl_WriteFloorSection(t_vfs_file* file, const tp_floor* f);
// Bytes held by the floor (the record, maps, layers, water); texture marks are
// the texture module's and are not cleared here.
int32_t d3fl_MemSize(const tp_floor* f, int clear_texture_marks);

// Fills the services table's entries of this module.
void d3fl_Install(d3_Services* s);

// ---- water -----------------------------------------------------------------------------
// Finds the water slot, builds the water regions, strips and triangles of
// every tile from the water map; keeps the regions when their count is unchanged.
void d3fl_PrepareFloorWater(tp_floor* f);
// Strips held by a tile's strip array for tile side t (the end mark included).
int d3fl_WaterStripRoom(int t);
// One animation step of the regions at time base tick `tick`: texture frame,
// scrolling offsets, wave phases and the wave table.
void d3fl_AnimateWater(uint32_t tick, int count, tp_waterregion* regions);
// Draws the water of every visible tile (after the objects); with animate
// the regions step to the current tick first.
void d3fl_DrawWater(tp_floor* f, int animate);
void d3fl_DrawTileWater(tp_floor* f, int tile_index);
// Region number of a grid point, -1 when it lies on no strip or column or
// row is outside 1 .. n-1.
int d3fl_GetWaterRegion(const tp_floor* f, int col, int row);
// Fills the services table's water entries.
void d3fl_InstallWater(d3_Services* s);
