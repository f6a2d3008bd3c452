// Ground shadows of mesh objects: each shadow-casting light gives an object
// a small texture rendered from the light's view (the object flattened onto
// its ground plane), kept in a shared cache and drawn as a mesh laid over the
// floor or the height-only walk grid. Objects marked for a blob shadow use
// the fixed texture "Schatten". Main thread only.
#pragma once
#include <cstdint>

#include "d3_services.h"

enum : int {
  D3S_ENTRIES = 4,        // shadow entries per object (one per s-light)
  D3S_TARGETS = 3,        // render targets: base, 2 x base, 4 x base
  D3S_FAR = 16384,        // a footprint beyond this is not rendered
};
// Object flags B bit of a blob shadow.
enum : uint8_t { D3S_FB_BLOB = 0x02 };
// Light flags B bit of a directional s-light.
enum : uint8_t { D3S_FB_DIRECTIONAL = 0x04 };
// Object flags C bit: shadow drawn this frame.
enum : uint8_t { D3S_FC_DRAWN = 0x80 };

struct tp_shadowentry;
struct tp_shadowcacheslot {
  tp_texture* texture;   // "*shadow"
  tp_shadowentry* owner;
  int32_t last_use;      // engine frame
  int32_t size;          // 0 = free
  uint8_t mip;
};
struct tp_shadowentry {
  tp_texture* texture;   // cache texture or "Schatten"; null: none this frame
  uint32_t colour;       // ARGB
  tp_d3object* light;
  tp_shadowcacheslot* slot;   // null for a blob
  const uint8_t* heights;     // receiver heights or null
  int32_t side;
  int32_t level;              // highest tile level under the shadow
  tp_vec light_vec;           // zero: render again
  float col_step, height_scale, row_step;
  tp_vec origin;
  float min_x, max_x, min_z, max_z, ground;
  int32_t col0, col1, row0, row1;
  int32_t tile_row0, tile_col0, tile_row1, tile_col1;  // tile_row0 -1 = none
  uint32_t vb, ib;
  int32_t vb_capacity, ib_capacity;  // vertices, triangles
  int32_t tri_count, vertex_count;
  uint8_t blob;
};

struct d3s_Settings {
  int32_t base_size, largest_size;
  int32_t slot_count, age_limit;
  uint8_t mip, alpha_wanted;
  int32_t heightmap_size;
  uint32_t format;
  uint8_t alpha_format, render_target;
  uint32_t target[D3S_TARGETS];  // render-to-surface objects, 0 = none
  int32_t target_size[D3S_TARGETS];
  uint8_t adaptive;
};
extern d3s_Settings d3s_Set;

void d3s_Install(d3_Services* s);

void d3s_InitShadows(int base_size, int largest_size, int slots, int age_limit, int mip, int alpha_wanted,
                     int heightmap_size);
void d3s_CloseShadows(void);
void d3s_CreateTargets(void);
void d3s_ReleaseTargets(void);
// The shadow format for the device's display format; alpha and render-target
// flags out. The search order prefers small alpha formats.
uint32_t d3s_ChooseFormat(int alpha_wanted, uint8_t* alpha, uint8_t* render_target);

void d3s_ReleaseObjectShadows(tp_d3object* o);
// The options' shadow texture size: the cache textures' base size (at most
// the largest); every shadow renders again at the new size.
void d3s_SetShadowSize(int size);
// The options' shadow quality (the engine's detail bits switch shadows on or
// off): 0 frees the current universe's shadows and the render targets.
void d3s_SetShadowQuality(int quality);
void d3s_ReleaseAllShadows(void);
void d3s_ReleaseLightShadows(tp_d3object* o, tp_d3object* light);
void d3s_InvalidateShadows(tp_d3object* o);
void d3s_ReleaseEntry(tp_shadowentry* e);
// The object's entry of that light, null when it has none.
tp_shadowentry* d3s_Entry(tp_d3object* o, tp_d3object* light);

// Cache: a texture of that size for the entry in `frame`, null when every
// fitting slot is in use this or the previous frame.
tp_texture* d3s_FindCacheTexture(tp_shadowentry* e, int mip, int size, int32_t frame);
tp_shadowcacheslot* d3s_CacheSlot(int index);  // null outside the cache
// The texture size for a model of that bounding-box diagonal.
int d3s_TextureSize(float diagonal);

float d3s_GroundHeight(tp_d3object* o);
void d3s_PrepareShadows(void);
void d3s_PrepareObject(tp_d3object* o);
void d3s_UpdateShadow(tp_d3object* o, tp_d3object* light, tp_floor* floor, float ground);
void d3s_RenderShadowTexture(tp_d3object* o, tp_shadowentry* e, tp_floor* floor, float ground,
                             tp_meshinstance* mi);
void d3s_BuildReceiver(tp_shadowentry* e, tp_floor* floor);
void d3s_DrawShadows(void);
// Shadow textures rendered since the shadows were opened (tests).
int32_t d3s_RenderCount(void);
