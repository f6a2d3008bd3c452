// The floor's composed tiles: each visible tile's layers drawn once into a
// texture of its own (the solid, replace and added passes with their baked
// light, in the tile's grid space), so that a frame draws the tile in one
// opaque pass. The picture is the layered one; only the passes move out of
// the frame. A texture is composed again when the tile's layers, light, slot
// textures or the floor detail change, or when the tile comes nearer than
// its texture's size serves; the textures stay within a memory budget.
#include <cmath>
#include <cstring>

#include "d3_intern.h"
#include "d3fl.h"
#include "d3fl_intern.h"
#include "d8_vesa.h"
#include "pl_gfx8.h"

namespace {

constexpr uint32_t kFvf = D3FL_FVF;
constexpr uint32_t kFormat = PL_FMT_A8R8G8B8;
constexpr int kMinSize = 32, kMaxSize = 512;

// Quads of a tile's side that the layers cover: the last tile row and
// column stop 4 short of the map's edge.
int Rows(const tp_floor* f, int ti) { return ti == D3FL_TILES - 1 ? f->t - 4 : f->t; }
// All composed textures together, their mips included.
constexpr int32_t kBudget = 32 << 20;
int32_t g_frame = 0;

int32_t TextureBytes(int size) { return size * size * 4 / 3 * 4; }

// Texels of the tile's side at twice the source textures' own density (the
// tile spans t * uv_step repeats of the largest slot texture): the texture
// is sampled once more when drawn, and at twice the density that second
// sampling keeps close to the first.
int NativeSize(const tp_floor* f) {
  int tex = 0;
  for (const tp_texture* s : f->slot)
    if (s && s->size > tex) tex = s->size;
  if (tex <= 0) tex = 64;
  const float texels = 2.0f * static_cast<float>(f->t) * f->uv_step * static_cast<float>(tex);
  int size = kMinSize;
  while (size < kMaxSize && static_cast<float>(size) < texels) size *= 2;
  return size;
}

// The size a tile needs at its distance: four texels per pixel of the
// tile's side on the screen, at most the native size.
int WantedSize(const tp_floor* f, const tp_floortile& t, int native) {
  const float side = static_cast<float>(f->t) * std::fabs(f->col_axis.x);
  const float tan_h = std::tan(d3_View.half_angle_h);
  if (!(t.cam_dist > side) || !(tan_h > 0.0f)) return native;
  const float pixels = side * (d3_View.w * 0.5f / tan_h) / (t.cam_dist - side * 0.5f);
  int size = kMinSize;
  while (size < native && static_cast<float>(size) < 4.0f * pixels) size *= 2;
  return size;
}

void FreeTexture(tp_floortile& t) {
  if (t.cache_tex) pl_gfx8_Release(t.cache_tex);
  t.cache_tex = 0;
  t.cache_valid = 0;
}

// Frees textures of tiles out of view, the longest unseen first, until
// `need` more bytes fit the budget.
bool MakeRoom(tp_floor* f, int32_t need) {
  int32_t used = d3fl_TileCacheBytes(f);
  while (used + need > kBudget) {
    tp_floortile* oldest = nullptr;
    for (tp_floortile& t : f->tiles)
      if (t.cache_tex && t.cache_frame != g_frame && (!oldest || t.cache_frame < oldest->cache_frame)) oldest = &t;
    if (!oldest) return false;
    used -= TextureBytes(oldest->cache_size);
    FreeTexture(*oldest);
    oldest->cache_size = 0;
  }
  return true;
}

bool SlotsChanged(const tp_floor* f, const tp_floortile& t) {
  for (int s = 0; s < D3FL_SLOTS; ++s)
    if (t.cache_slot[s] != (f->slot[s] ? f->slot[s]->device : 0u)) return true;
  return false;
}

// Draws the tile's layers into its texture: the three passes of the frame,
// the grid mapped onto the target (column to u, row to v, texel centres on
// the texture coordinates the tile's mesh gives them), no fog, no depth.
bool Compose(tp_floor* f, int index) {
  tp_floortile& tile = f->tiles[index];
  const int size = tile.cache_size;
  const uint32_t surface = pl_gfx8_GetSurfaceLevel(tile.cache_tex, 0);
  const uint32_t rts = surface ? pl_gfx8_CreateRenderToSurface(size, size, kFormat) : 0;
  bool ok = rts && pl_gfx8_RTSBegin(rts, surface, nullptr) == PL_GFX8_OK;
  if (ok) {
    const int ti = index / D3FL_TILES, tj = index % D3FL_TILES;
    // The covered quads span the texture, so that its clamped edge is theirs.
    const float rows = static_cast<float>(Rows(f, ti)), cols = static_cast<float>(Rows(f, tj));
    const float top = static_cast<float>(ti * f->t), left = static_cast<float>(tj * f->t);
    const float half = 1.0f / static_cast<float>(size);
    float m[16] = {};
    m[0] = 2.0f / (cols * f->col_axis.x);
    m[12] = -2.0f * left / cols - 1.0f - half;
    m[9] = -2.0f / (rows * f->row_axis.z);
    m[13] = 1.0f + half + 2.0f * top / rows;
    m[14] = 0.5f;
    m[15] = 1.0f;
    float identity[16] = {};
    identity[0] = identity[5] = identity[10] = identity[15] = 1.0f;
    d3d_SetTransformDirect(PL_TS_PROJECTION, identity);
    d3d_SetTransformDirect(PL_TS_VIEW, identity);
    d3d_SetTransformDirect(PL_TS_WORLD, m);
    d3d_SetStateDirect(PL_RS_FOGENABLE, 0);
    d3d_SetStateDirect(PL_RS_LIGHTING, 0);
    d3d_SetStateDirect(PL_RS_CULLMODE, PL_CULL_NONE);
    d3d_SetStateDirect(PL_RS_ZENABLE, PL_ZB_FALSE);
    d3d_SetStateDirect(PL_RS_ZWRITEENABLE, 0);
    d3d_SetStateDirect(PL_RS_ALPHATESTENABLE, 0);
    d3d_SetStateDirect(PL_RS_ALPHABLENDENABLE, 0);
    d3d_SetStateDirect(PL_RS_SRCBLEND, PL_BLEND_ONE);
    d3d_SetStateDirect(PL_RS_DESTBLEND, PL_BLEND_ZERO);
    d3d_SetStateDirect(PL_RS_COLORVERTEX, 1);
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    for (int s = 0; s < D3FL_SLOTS; ++s)
      if (f->slot[s] && tile.layer[s].solid_mesh) {
        pl_gfx8_SetTexture(0, f->slot[s]->device);
        pl_gfx8_MeshDrawSubset(tile.layer[s].solid_mesh, 0);
      }
    d3d_SetStateDirect(PL_RS_ALPHABLENDENABLE, 1);
    d3d_SetStateDirect(PL_RS_SRCBLEND, PL_BLEND_SRCALPHA);
    for (int s = 0; s < D3FL_SLOTS; ++s)
      if (f->slot[s] && tile.layer[s].mode == 1 && tile.layer[s].blend_mesh) {
        pl_gfx8_SetTexture(0, f->slot[s]->device);
        pl_gfx8_MeshDrawSubset(tile.layer[s].blend_mesh, 0);
      }
    d3d_SetStateDirect(PL_RS_DESTBLEND, PL_BLEND_ONE);
    for (int s = 0; s < D3FL_SLOTS; ++s) {
      const tp_floorlayer& l = tile.layer[s];
      if (!f->slot[s] || !l.blend_mesh) continue;
      pl_gfx8_SetTexture(0, f->slot[s]->device);
      if (l.mode != 1) pl_gfx8_MeshDrawSubset(l.blend_mesh, 0);
      if (l.has_second_subset) pl_gfx8_MeshDrawSubset(l.blend_mesh, 1);
    }
    pl_gfx8_SetTexture(0, 0);
    ok = pl_gfx8_RTSEnd(rts) == PL_GFX8_OK;
    d3d_RestoreDirectStates();
  }
  if (rts) pl_gfx8_Release(rts);
  if (surface) pl_gfx8_Release(surface);
  if (!ok) return false;
  d3d_FilterTexture(tile.cache_tex);
  for (int s = 0; s < D3FL_SLOTS; ++s) tile.cache_slot[s] = f->slot[s] ? f->slot[s]->device : 0u;
  tile.cache_detail = d3fl_FloorDetail();
  tile.cache_valid = 1;
  return true;
}

}  // namespace

void d3fl_CreateTileMeshes(tp_floor* f) {
  if (!f || !f->height || !f->split[0] || f->t <= 0) return;
  const int n = f->n, t = f->t;
  for (int i = 0; i < D3FL_TILES; ++i)
    for (int j = 0; j < D3FL_TILES; ++j) {
      tp_floortile& tile = f->tiles[i * D3FL_TILES + j];
      if (tile.cache_mesh) continue;
      const int rows = Rows(f, i), cols = Rows(f, j);
      if (rows <= 0 || cols <= 0) continue;
      const int side = t + 1;
      const uint32_t mesh = pl_gfx8_CreateMeshFVF(static_cast<unsigned>(rows * cols * 2),
                                                  static_cast<unsigned>(side * side), PL_MESH_MANAGED, kFvf);
      if (!mesh) continue;
      const int top = i * t, left = j * t;
      if (auto* v = static_cast<d3fl_Vertex*>(pl_gfx8_MeshLockVB(mesh, 0))) {
        for (int r = 0; r <= t; ++r)
          for (int c = 0; c <= t; ++c) {
            const int p = ((top + r) & (n - 1)) * n + ((left + c) & (n - 1));
            d3fl_Vertex& o = v[r * side + c];
            o.x = static_cast<float>(left + c) * f->col_axis.x;
            o.y = static_cast<float>(f->height[p]) * f->height_axis.y;
            o.z = static_cast<float>(top + r) * f->row_axis.z;
            o.colour = 0xFFFFFFFFu;
            o.u = static_cast<float>(c) / static_cast<float>(cols);
            o.v = static_cast<float>(r) / static_cast<float>(rows);
          }
        pl_gfx8_MeshUnlock(mesh);
      }
      if (uint16_t* ib = pl_gfx8_MeshLockIB(mesh, 0)) {
        int k = 0;
        for (int r = 0; r < rows; ++r)
          for (int c = 0; c < cols; ++c) {
            const int p00 = r * side + c, p01 = p00 + 1, p10 = p00 + side, p11 = p10 + 1;
            // The layers' split of the quad, so the light runs over the same triangles.
            const bool alt = (f->split[0][(top + r) * n + left + c] & D3FL_SPLIT_ALT) != 0;
            const int tri[6] = {alt ? p00 : p10, alt ? p01 : p00, alt ? p10 : p11,
                                alt ? p10 : p11, alt ? p01 : p00, alt ? p11 : p01};
            for (int q : tri) ib[k++] = static_cast<uint16_t>(q);
          }
        pl_gfx8_MeshUnlock(mesh);
      }
      tile.cache_mesh = mesh;
    }
  // Composed textures dropped with the device come back at their size.
  for (tp_floortile& tile : f->tiles)
    if (tile.cache_size && !tile.cache_tex)
      tile.cache_tex = pl_gfx8_CreateTexture(tile.cache_size, tile.cache_size, 0, PL_USAGE_RENDERTARGET, kFormat,
                                             PL_POOL_DEFAULT);
  d3fl_InvalidateTileCache(f);
}

void d3fl_ReleaseTileCache(tp_floor* f, bool keep_sizes) {
  if (!f) return;
  for (tp_floortile& t : f->tiles) {
    if (t.cache_mesh) pl_gfx8_Release(t.cache_mesh);
    t.cache_mesh = 0;
    if (!t.cache_tex) t.cache_size = 0;
    FreeTexture(t);
    if (!keep_sizes) t.cache_size = 0;
  }
}

void d3fl_InvalidateTileCache(tp_floor* f) {
  if (!f) return;
  for (tp_floortile& t : f->tiles) t.cache_valid = 0;
}

int32_t d3fl_TileCacheBytes(const tp_floor* f) {
  int32_t bytes = 0;
  if (f)
    for (const tp_floortile& t : f->tiles)
      if (t.cache_tex) bytes += TextureBytes(t.cache_size);
  return bytes;
}

int d3fl_UpdateTileCache(tp_floor* f) {
  if (!f || !f->height || !dd_DeviceOpen) return 0;
  ++g_frame;
  const int native = NativeSize(f);
  const uint8_t detail = d3fl_FloorDetail();
  int composed = 0;
  for (int i = 0; i < D3FL_TILES * D3FL_TILES; ++i) {
    tp_floortile& t = f->tiles[i];
    if (t.visible == 0 || t.visible == 255 || !t.cache_mesh) continue;
    t.cache_frame = g_frame;
    const int want = WantedSize(f, t, native);
    // A nearer tile takes a larger texture; a far one keeps its larger one
    // until it is four times what it needs.
    const bool resize = !t.cache_tex || want > t.cache_size || want * 4 <= t.cache_size;
    if (!resize && t.cache_valid && t.cache_detail == detail && !SlotsChanged(f, t)) continue;
    if (resize) {
      FreeTexture(t);
      t.cache_size = 0;
      if (!MakeRoom(f, TextureBytes(want))) continue;
      t.cache_tex = pl_gfx8_CreateTexture(want, want, 0, PL_USAGE_RENDERTARGET, kFormat, PL_POOL_DEFAULT);
      if (!t.cache_tex) continue;
      t.cache_size = static_cast<uint16_t>(want);
    }
    t.cache_valid = 0;
    if (Compose(f, i)) ++composed;
  }
  return composed;
}
