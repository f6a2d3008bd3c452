// Shared by the floor module's own sources only.
#pragma once
#include <cstdint>

#include "d3_services.h"
#include "pl_gfx8.h"
#include "ts.h"

// A texture reference of the floor given back, or one more taken.
inline void d3fl_ReleaseTex(tp_texture* t) {
  if (t && d3_Svc.ReleaseTexture) d3_Svc.ReleaseTexture(t);
}
inline void d3fl_AddRef(tp_texture* t) {
  if (!t) return;
  if (d3_Svc.AddTextureRef)
    d3_Svc.AddTextureRef(t);
  else
    ++t->refs;
}

// A floor or water vertex: position, colour and one texture coordinate.
struct d3fl_Vertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(d3fl_Vertex) == 24, "floor vertex layout");
constexpr uint32_t D3FL_FVF = PL_FVF_XYZ | PL_FVF_DIFFUSE | PL_FVF_TEX1;

struct tp_floortile;
// Frees a tile's water: buffers, region entries and strips.
void d3fl_FreeTileWater(tp_floortile& t);

// The tiles' one-pass meshes and composed textures: made with the device
// data, dropped with it (a composed texture comes back empty, to be composed
// again), and freed with the floor.
void d3fl_CreateTileMeshes(tp_floor* f);
void d3fl_ReleaseTileCache(tp_floor* f, bool keep_sizes);
