// Ground shadows: settings and render targets, the shadow texture cache,
// the entries of each object, rendering from the light's view, receiver
// meshes over the floor or the height-only walk grid, and drawing.
#include <cmath>
#include <cstring>

#include "d3_intern.h"
#include "d3fl.h"
#include "d3s.h"
#include "d3sm.h"
#include "d8_vesa.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "ts.h"

// Gives shadow-casting meshes ground shadows: a cache of small textures rendered from each light,
// and receiver meshes that lay them over the ground. In each frame the prepare pass must run
// before the draw pass: it projects an object's box along each light, and where the result is in
// view it finds or creates the entry for that object and light, takes a cache texture, and renders
// it again only when something changed. The draw pass then draws the receivers of the objects
// flagged by the prepare pass. Entries and cache slots point at each other, so whoever breaks one
// link must clear the other. A zero light vector in an entry asks for a new rendering.
d3s_Settings d3s_Set{};

namespace {

constexpr uint32_t kReceiverFVF = PL_FVF_XYZ | PL_FVF_DIFFUSE | PL_FVF_TEX1;
// The field order must follow kReceiverFVF: position (12 bytes), diffuse colour (4), one texture
// coordinate pair (8). The size is also the stride passed to the device when the buffers are
// drawn.
struct ReceiverVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(ReceiverVertex) == 24, "receiver vertices are 24 bytes");

// Array of d3s_Set.slot_count slots, allocated by d3s_InitShadows and freed by d3s_CloseShadows.
// When it is null the slot count is 0, so loops over the slots do nothing.
tp_shadowcacheslot* g_cache = nullptr;
int32_t g_renders = 0;
bool g_targets_made = false;  // the render targets were made (or tried) since the last release

// The s-light's direction in the world (its local z axis).
tp_vec LightDirection(tp_d3object* light) {
  const tp_vec z{0.0f, 0.0f, 1.0f};
  tp_vec d{};
  d3_LocalDirToWorld(light, &z, &d);
  return d;
}

tp_vec WorldPos(tp_d3object* o) {
  const tp_vec zero{0.0f, 0.0f, 0.0f};
  tp_vec p{};
  d3_LocalPointToWorld(o, &zero, &p);
  return p;
}

// World positions of the eight corners of the instance's model box. Without an instance or a stock
// object the eight corners fall together on the object's origin, which projects to a footprint of
// no size.
void WorldCorners(tp_d3object* o, tp_meshinstance* mi, tp_vec out[8]) {
  const tp_stockobject* s = mi ? mi->stock : nullptr;
  for (int i = 0; i < 8; ++i) {
    const tp_vec c = s ? s->corner[i] : tp_vec{0.0f, 0.0f, 0.0f};
    d3_LocalPointToWorld(o, &c, &out[i]);
  }
}

// Projects a world point onto the plane y = g along the light.
tp_vec Project(const tp_vec& p, tp_d3object* light, const tp_vec& dir, const tp_vec& lpos, float g) {
  if (light->flags_b & D3S_FB_DIRECTIONAL) {
    // A horizontal light never meets the plane, so the point comes back unprojected and the
    // division by zero is avoided.
    if (dir.y == 0.0f) return p;
    // With p = (2, 10, 0), dir = (0.6, -0.8, 0) and g = 2, t is -8 / -0.8 = 10 and the point lands
    // at (8, 2, 0).
    const float t = -(p.y - g) / dir.y;
    return tp_vec{p.x + t * dir.x, g, p.z + t * dir.z};
  }
  // Similar triangles from the light through p. A light at (0, 20, 0) with p = (3, 10, 0) and g =
  // 0 gives den = 10, t = -2 and the ground point (6, 0, 0). A light level with p has no such
  // point, so p is returned as it is.
  const float den = lpos.y - p.y;
  if (den == 0.0f) return p;
  const float t = -(lpos.y - g) / den;
  return tp_vec{lpos.x + t * (lpos.x - p.x), g, lpos.z + t * (lpos.z - p.z)};
}

// A true result also guarantees o->draw, which EntryAt dereferences without a test of its own.
bool IsCaster(const tp_d3object* o) { return o && (o->flags_b & D3FB_SHADOW) && o->draw; }

tp_shadowentry* EntryAt(tp_d3object* o, int i) { return static_cast<tp_shadowentry*>(o->draw->shadow[i].data); }

// Size 0 is what marks a slot free for the cache search. The owner's own texture and slot pointers
// are not touched here, so the caller has to clear them or release the owner first.
void FreeSlot(tp_shadowcacheslot* s) {
  if (s->texture) ts_ReleaseTexture(s->texture);
  s->texture = nullptr;
  s->owner = nullptr;
  s->size = 0;
}

// Gives the entry's cache slot free and drops its texture reference.
void DropTexture(tp_shadowentry* e) {
  if (e->slot) {
    // The texture reference belongs to the slot, so only the slot's current owner may give it
    // back. The slot's pointer is cleared in either case.
    if (e->slot->owner == e) FreeSlot(e->slot);
    e->slot = nullptr;
  } else if (e->texture) {
    ts_ReleaseTexture(e->texture);  // "Schatten"
  }
  e->texture = nullptr;
}

// Hands slot s to entry e. The previous owner loses its pointers first, then e gives up a
// different slot it held, and only then is the texture checked. A texture of the right size and
// mip setting is kept and reused; otherwise it is replaced. If creation fails, the slot ends up
// free and e is left with no texture and no slot.
void TakeSlot(tp_shadowentry* e, tp_shadowcacheslot* s, int mip, int size, int32_t frame) {
  s->last_use = frame;
  if (s->owner && s->owner != e) {
    s->owner->texture = nullptr;
    s->owner->slot = nullptr;
  }
  // A slot of another size gives the old one back; a new texture is drawn again.
  if (e->slot && e->slot != s) DropTexture(e);
  // The texture may still show another object's shadow, so the zero vector forces d3s_UpdateShadow
  // to render it again.
  e->light_vec = tp_vec{0.0f, 0.0f, 0.0f};
  s->owner = e;
  if (s->size != size || s->mip != mip || !s->texture) {
    if (s->texture) ts_ReleaseTexture(s->texture);
    const uint32_t usage = d3s_Set.render_target ? PL_USAGE_RENDERTARGET : 0u;
    s->texture = ts_CreateDynamicTexture("*shadow", size, d3s_Set.format, usage, 127, 0, 0, mip);
    s->size = s->texture ? size : 0;
    s->mip = static_cast<uint8_t>(mip);
  }
  e->slot = s->texture ? s : nullptr;
  e->texture = s->texture;
  if (!s->texture) s->owner = nullptr;
}

// Zeroing the capacities makes d3s_BuildReceiver create new buffers, and the zero triangle count
// makes d3s_DrawShadows skip the entry until then.
void ReleaseBuffers(tp_shadowentry* e) {
  if (e->vb) pl_gfx8_Release(e->vb);
  if (e->ib) pl_gfx8_Release(e->ib);
  e->vb = e->ib = 0;
  e->vb_capacity = e->ib_capacity = 0;
  e->tri_count = e->vertex_count = 0;
}

// Clears what the last rendering left (light vector and footprint).
void ClearEntryData(tp_shadowentry* e) {
  e->light_vec = tp_vec{0.0f, 0.0f, 0.0f};
  e->heights = nullptr;
  e->side = e->level = 0;
  e->min_x = e->max_x = e->min_z = e->max_z = e->ground = 0.0f;
  e->col0 = e->col1 = e->row0 = e->row1 = 0;
  // -1 means no tile range; d3s_UpdateShadow tests it before it compares floor levels.
  e->tile_row0 = -1;
  e->tile_col0 = e->tile_row1 = e->tile_col1 = 0;
}

// Releases what the entry holds before freeing it, because its cache slot would otherwise keep an
// owner pointer into freed memory. Clearing the data pointer makes the index usable for another
// light.
void FreeEntrySlot(tp_d3object* o, int i) {
  tp_shadowentry* e = EntryAt(o, i);
  if (!e) return;
  d3s_ReleaseEntry(e);
  m_free(e);
  o->draw->shadow[i].data = nullptr;
}

// Compares per axis, with the tolerance itself still counting as equal. A component that is not a
// number fails the test, so the shadow is rendered again.
bool Within(const tp_vec& a, const tp_vec& b, float tol) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

// Highest drawing level of the floor's tiles in the entry's tile range.
int TileLevel(const tp_floor* f, const tp_shadowentry* e) {
  int level = 0;
  for (int r = e->tile_row0; r <= e->tile_row1; ++r)
    for (int c = e->tile_col0; c <= e->tile_col1; ++c) {
      // The range comes from clamped grid indices, but the division into tiles can still end past
      // the last tile, so each index is checked. A level of 255 is left out of the maximum, and 0
      // is returned when no tile in range contributes a level.
      if (r < 0 || c < 0 || r >= D3FL_TILES || c >= D3FL_TILES) continue;
      const uint8_t v = f->tiles[r * D3FL_TILES + c].visible;
      if (v != 255 && v > level) level = v;
    }
  return level;
}

// The universe's walk grid if it has heights but no cells, else null. Rebuilding and destroying go
// through this test, which is what keeps a full walk grid from being touched.
tp_supermap* HeightOnlyMap() {
  tp_supermap* m = d3_Universe ? d3_Universe->walkgrid : nullptr;
  return m && !m->cells && m->heights && m->n > 0 ? m : nullptr;
}

int8_t ReleaseStep(tp_d3object* o, void*) {
  d3s_ReleaseObjectShadows(o);
  return 1;
}

int8_t ReleaseLightStep(tp_d3object* o, void* light) {
  d3s_ReleaseLightShadows(o, static_cast<tp_d3object*>(light));
  return 1;
}

int8_t InvalidateStep(tp_d3object* o, void*) {
  d3s_InvalidateShadows(o);
  return 1;
}

void DestroyHeightMap() {
  if (tp_supermap* m = HeightOnlyMap()) {
    d3sm_Destroy(m);
    d3_Universe->walkgrid = nullptr;
  }
}

// Without a floor the shadows fall on a height map built from the objects;
// a universe with a floor needs none. A full walk grid is left alone.
void RebuildHeightMap() {
  if (!d3_Universe) return;
  if (d3_W.floor) {
    DestroyHeightMap();
    return;
  }
  if (tp_supermap* m = HeightOnlyMap())
    d3sm_Build(m, nullptr);
  else if (!d3_Universe->walkgrid && d3s_Set.heightmap_size > 0)
    d3_Universe->walkgrid = d3sm_Create(nullptr, -d3s_Set.heightmap_size, D3SM_MASK_HEIGHTONLY);
  // Receivers carry vertices computed from the old heights. Zeroing the light vectors makes each
  // textured shadow render again and rebuild its receiver when it is next updated.
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH | D3M_HIDDEN, InvalidateStep, nullptr);
}

}  // namespace

// ---- settings and targets ----------------------------------------------------------------
uint32_t d3s_ChooseFormat(int alpha_wanted, uint8_t* alpha, uint8_t* render_target) {
  static const uint32_t kAlpha[] = {PL_FMT_A8, PL_FMT_A1R5G5B5, PL_FMT_A4R4G4B4,
                                    PL_FMT_A8R3G3B2, PL_FMT_A8R8G8B8, PL_FMT_A2B10G10R10};
  static const uint32_t kPlain[] = {PL_FMT_R3G3B2, PL_FMT_R5G6B5, PL_FMT_X1R5G5B5,
                                    PL_FMT_X4R4G4B4, PL_FMT_R8G8B8, PL_FMT_X8R8G8B8};
  uint32_t fmt = 0;
  uint8_t a = 0;
  if (alpha_wanted)
    for (uint32_t f : kAlpha)
      if (d3d_CheckTextureFormat(f, PL_USAGE_RENDERTARGET)) {
        fmt = f;
        a = 1;
        break;
      }
  if (!fmt)
    for (uint32_t f : kPlain)
      if (d3d_CheckTextureFormat(f, PL_USAGE_RENDERTARGET)) {
        fmt = f;
        break;
      }
  if (!fmt) fmt = dd_CurrentMode.format;
  if (alpha) *alpha = a;
  if (render_target) *render_target = d3d_CheckTextureFormat(fmt, PL_USAGE_RENDERTARGET) ? 1 : 0;
  return fmt;
}

void d3s_CreateTargets(void) {
  d3s_ReleaseTargets();
  if (!dd_DeviceOpen || d3s_Set.base_size <= 0) return;
  // Set before the attempts, so a device that refuses the targets is not asked again for each
  // shadow. d3s_ReleaseTargets clears it and so allows a new try.
  g_targets_made = true;
  int s = d3s_Set.base_size;
  // Sizes double from the base up to the largest: base 64 with largest 128 makes targets of 64 and
  // 128 and leaves the third empty.
  for (int i = 0; i < D3S_TARGETS && s <= d3s_Set.largest_size; ++i, s *= 2) {
    d3s_Set.target[i] = pl_gfx8_CreateRenderToSurface(static_cast<unsigned>(s), static_cast<unsigned>(s),
                                                      d3s_Set.format);
    d3s_Set.target_size[i] = d3s_Set.target[i] ? s : 0;
  }
}

void d3s_ReleaseTargets(void) {
  g_targets_made = false;
  for (int i = 0; i < D3S_TARGETS; ++i) {
    if (d3s_Set.target[i]) pl_gfx8_Release(d3s_Set.target[i]);
    d3s_Set.target[i] = 0;
    d3s_Set.target_size[i] = 0;
  }
}

void d3s_InitShadows(int base_size, int largest_size, int slots, int age_limit, int mip, int alpha_wanted,
                     int heightmap_size) {
  // Must come before the settings change, because closing walks the old cache with the old slot
  // count.
  d3s_CloseShadows();
  int largest = largest_size;
  if (dd_DeviceOpen && static_cast<int>(dd_Caps.max_tex_w) < largest) largest = static_cast<int>(dd_Caps.max_tex_w);
  if (largest < 0) largest = 0;
  d3s_Set.largest_size = largest;
  // The base size is kept within 0 and the largest size: 256 asked for with a largest of 128
  // becomes 128. A base of 0 turns shadow updates off.
  d3s_Set.base_size = base_size < largest ? (base_size > 0 ? base_size : 0) : largest;
  d3s_Set.slot_count = slots > 0 ? slots : 0;
  d3s_Set.age_limit = age_limit;
  d3s_Set.mip = static_cast<uint8_t>(mip ? 1 : 0);
  d3s_Set.alpha_wanted = static_cast<uint8_t>(alpha_wanted ? 1 : 0);
  d3s_Set.heightmap_size = heightmap_size;
  d3s_Set.adaptive = 1;
  if (d3s_Set.slot_count)
    g_cache = static_cast<tp_shadowcacheslot*>(
        m_alloc_debug(sizeof(tp_shadowcacheslot) * static_cast<size_t>(d3s_Set.slot_count), "d3s:Cache"));
  if (!g_cache) d3s_Set.slot_count = 0;
  if (dd_DeviceOpen) d3s_Set.format = d3s_ChooseFormat(alpha_wanted, &d3s_Set.alpha_format, &d3s_Set.render_target);
  // The render targets hold default-pool memory: they are made when the
  // first shadow is rendered, so an engine that draws none holds none.
  g_renders = 0;
}

void d3s_CloseShadows(void) {
  d3s_ReleaseTargets();
  if (g_cache) {
    // Entries are released before the cache goes, since dropping a texture reads the owner field
    // of the entry's slot.
    d3s_ReleaseAllShadows();
    for (int i = 0; i < d3s_Set.slot_count; ++i) FreeSlot(&g_cache[i]);
    m_free(g_cache);
    g_cache = nullptr;
  }
  DestroyHeightMap();
  d3s_Set.base_size = d3s_Set.largest_size = 0;
  d3s_Set.slot_count = 0;
}

// ---- entries ----------------------------------------------------------------------------------
void d3s_ReleaseEntry(tp_shadowentry* e) {
  if (!e) return;
  DropTexture(e);
  ReleaseBuffers(e);
}

void d3s_ReleaseObjectShadows(tp_d3object* o) {
  // Entries go whatever the caster flag says now: a cleared flag must not
  // leave a cache slot pointing into freed draw data.
  if (!o || !o->draw) return;
  for (int i = 0; i < D3S_ENTRIES; ++i) FreeEntrySlot(o, i);
}

void d3s_ReleaseAllShadows(void) {
  if (d3_Universe) d3_VisitObjects(d3_Universe, nullptr, D3M_MESH | D3M_HIDDEN, ReleaseStep, nullptr);
}

// The light is only compared by address, not read. Like the release of a whole object, this
// ignores the caster flag.
void d3s_ReleaseLightShadows(tp_d3object* o, tp_d3object* light) {
  if (!o || !o->draw) return;
  for (int i = 0; i < D3S_ENTRIES; ++i)
    if (EntryAt(o, i) && EntryAt(o, i)->light == light) FreeEntrySlot(o, i);
}

// Keeps textures and receivers and only asks for a new rendering. Until that happens,
// d3s_GroundHeight also ignores these entries when it looks for a parent's ground plane.
void d3s_InvalidateShadows(tp_d3object* o) {
  if (!IsCaster(o)) return;
  for (int i = 0; i < D3S_ENTRIES; ++i)
    if (tp_shadowentry* e = EntryAt(o, i))
      if (e->texture) e->light_vec = tp_vec{0.0f, 0.0f, 0.0f};
}

tp_shadowentry* d3s_Entry(tp_d3object* o, tp_d3object* light) {
  if (!IsCaster(o)) return nullptr;
  for (int i = 0; i < D3S_ENTRIES; ++i)
    if (EntryAt(o, i) && EntryAt(o, i)->light == light) return EntryAt(o, i);
  return nullptr;
}

// ---- cache ----------------------------------------------------------------------------------
tp_shadowcacheslot* d3s_CacheSlot(int index) {
  return g_cache && index >= 0 && index < d3s_Set.slot_count ? &g_cache[index] : nullptr;
}

// Tries in order the slot the entry already has, the first free slot, the least recently used slot
// of the same size and mip setting if it is older than the age limit, and last the least recently
// used slot of any size with that mip setting. Null leaves the entry's present slot and texture as
// they were, so a shadow of another size can go on being used.
tp_texture* d3s_FindCacheTexture(tp_shadowentry* e, int mip, int size, int32_t frame) {
  if (!g_cache || !e || size <= 0) return nullptr;
  if (e->slot && e->slot->owner == e && e->slot->size == size && e->slot->mip == mip) {
    e->slot->last_use = frame;
    return e->texture;
  }
  tp_shadowcacheslot* same = nullptr;
  for (int i = 0; i < d3s_Set.slot_count; ++i) {
    tp_shadowcacheslot* s = &g_cache[i];
    if (s->size == 0) {
      TakeSlot(e, s, mip, size, frame);
      return e->texture;
    }
    if (s->size == size && s->mip == mip && (!same || s->last_use < same->last_use)) same = s;
  }
  // With an age limit of 10 in frame 100, a slot last used in frame 89 is taken over and one last
  // used in frame 90 is not.
  if (same && frame - same->last_use > d3s_Set.age_limit) {
    TakeSlot(e, same, mip, size, frame);
    return e->texture;
  }
  tp_shadowcacheslot* any = nullptr;
  for (int i = 0; i < d3s_Set.slot_count; ++i) {
    tp_shadowcacheslot* s = &g_cache[i];
    if (s->mip == mip && (!any || s->last_use < any->last_use)) any = s;
  }
  // A slot drawn this frame or the one before keeps its owner.
  if (any && any->last_use < frame - 1) {
    TakeSlot(e, any, mip, size, frame);
    return e->texture;
  }
  return nullptr;
}

// With base 64 and largest 256 the adaptive sizes are 64 for a diagonal of 59, 128 from 60 and 256
// from 200. A smaller largest size caps the result.
int d3s_TextureSize(float diagonal) {
  int size = d3s_Set.base_size;
  if (d3s_Set.adaptive) {
    if (diagonal >= 60.0f) size *= 2;
    if (diagonal >= 200.0f) size *= 2;
  }
  return size < d3s_Set.largest_size ? size : d3s_Set.largest_size;
}

int32_t d3s_RenderCount(void) { return g_renders; }

// ---- per frame ----------------------------------------------------------------------------
float d3s_GroundHeight(tp_d3object* o) {
  for (tp_d3object* p = o->parent; p; p = p->parent) {
    if (!IsCaster(p)) continue;
    for (int i = 0; i < D3S_ENTRIES; ++i) {
      const tp_shadowentry* e = EntryAt(p, i);
      if (e && e->texture && (e->light_vec.x != 0.0f || e->light_vec.y != 0.0f || e->light_vec.z != 0.0f))
        return e->ground;
    }
  }
  const float offset = o->draw ? o->draw->shadow_height : 0.0f;
  tp_meshinstance* mi = o->cur_inst;
  // Here the bounding sphere replaces the box, so turning the object does not move the ground
  // plane.
  if (o->flags_b & D3FB_NOCULL) {
    const float r = mi && mi->stock ? mi->stock->radius : 0.0f;
    return WorldPos(o).y - r + offset;
  }
  tp_vec c[8];
  WorldCorners(o, mi, c);
  float low = c[0].y;
  for (int i = 1; i < 8; ++i) low = std::fmin(low, c[i].y);
  return low + offset;
}

void d3s_PrepareObject(tp_d3object* o) {
  // Cleared before the caster test, so an object that has stopped casting does not keep last
  // frame's flag.
  o->flags_c &= static_cast<uint8_t>(~D3S_FC_DRAWN);
  if (!IsCaster(o)) return;
  if (!(o->flags_c & D3FC_WORLDVALID)) d3_CalcObjectMatrix(o, d3_ActiveCamera, 0);
  tp_d3object* cam = d3_ActiveCamera;
  for (tp_d3object* light = d3_SLights; light; light = light->frame_next) {
    const float g = d3s_GroundHeight(o);
    const tp_vec dir = LightDirection(light);
    const tp_vec lpos = WorldPos(light);
    tp_vec c[8];
    WorldCorners(o, o->cur_inst, c);
    bool seen = true;
    if (cam) {
      tp_matrix r = cam->rot;
      // Leaves only the rotation in the matrix. The camera position is subtracted from each corner
      // by hand below, so a translation here would be applied twice.
      r.m[3] = r.m[7] = r.m[11] = 0.0f;
      r.m[12] = r.m[13] = r.m[14] = 0.0f;
      r.m[15] = 1.0f;
      tp_vec p[8];
      for (int i = 0; i < 8; ++i) {
        // The test uses the projected corners and not the object itself, because a shadow can be
        // in view while its object is not. Without a camera the shadow counts as seen.
        tp_vec w = Project(c[i], light, dir, lpos, g);
        w.x -= cam->pos.x + cam->offset.x;
        w.y -= cam->pos.y + cam->offset.y;
        w.z -= cam->pos.z + cam->offset.z;
        pl_Vec3TransformCoord(&p[i], &w, &r);
      }
      seen = !(d3_ClipBox(p, nullptr, nullptr) & D3VIS_HIDDEN);
    }
    if (!seen) continue;
    // One visible shadow is enough to set the flag; d3s_DrawShadows then draws every drawable
    // entry of the object.
    o->flags_c |= D3S_FC_DRAWN;
    d3s_UpdateShadow(o, light, d3_W.floor, g);
  }
}

void d3s_PrepareShadows(void) {
  if (!dd_DeviceOpen) return;
  d3d_SetMaterialState(255, 0, 0, 0, 1);
  d3d_SetStateDirect(PL_RS_ZENABLE, PL_ZB_FALSE);
  pl_gfx8_SetTexture(0, 0);
  for (tp_d3object* o = d3_VisibleMeshes; o; o = o->frame_next) d3s_PrepareObject(o);
  for (tp_d3object* o = d3_CulledMeshes; o; o = o->frame_next) d3s_PrepareObject(o);
  // The projection, view and depth test go back to the engine's.
  d3d_RestoreDirectStates();
}

// Brings the shadow of one object and light up to date. It finds or creates the entry, secures a
// texture, and then renders the texture and rebuilds the receiver only if the light moved relative
// to the object, the mesh is animated, an invalidation is pending or the floor's drawing level
// changed.
void d3s_UpdateShadow(tp_d3object* o, tp_d3object* light, tp_floor* floor, float ground) {
  if (d3s_Set.base_size == 0 || o->type >= 5 || !IsCaster(o) || !light) return;
  if (!(light->flags_b & D3FB_SHADOW) || light->light[1] == 0.0f) return;
  tp_shadowentry* e = d3s_Entry(o, light);
  if (!e) {
    int free_index = -1;
    for (int i = 0; i < D3S_ENTRIES && free_index < 0; ++i)
      if (!EntryAt(o, i)) free_index = i;
    if (free_index < 0) return;  // four lights already
    e = static_cast<tp_shadowentry*>(m_alloc_debug(sizeof(tp_shadowentry), "d3s:Entry"));
    if (!e) return;
    o->draw->shadow[free_index].data = e;
    e->light = light;
    ClearEntryData(e);
    // Decided once, when the entry is made. A later change of the object's flag has no effect
    // until the entry is freed and created again.
    e->blob = (o->flags_b & D3S_FB_BLOB) ? 1 : 0;
  }
  tp_meshinstance* mi = o->cur_inst;
  if (e->blob) {
    if (!e->texture) {
      e->texture = ts_AddTexture("Schatten", 127 | (2 << 8), 0, 0);
      if (e->texture && !e->texture->device) ts_UploadTexture(e->texture);
    }
  } else {
    const float diagonal = mi && mi->stock ? mi->stock->diagonal : 0.0f;
    d3s_FindCacheTexture(e, d3s_Set.mip, d3s_TextureSize(diagonal), d3_FrameCounter);
  }
  if (!e->texture || !e->texture->device) return;
  // Also covers a texture of another size that was kept because the cache had no slot to give;
  // without this mark another entry could take it over while it is being drawn.
  if (e->slot) e->slot->last_use = d3_FrameCounter;

  tp_meshinstance* shadow_mi = &o->draw->inst[3];
  // Instance 3 is rendered in place of the current mesh if it has both points and polygons.
  tp_meshinstance* use = (shadow_mi->point_count > 0 && shadow_mi->poly_count > 0) ? shadow_mi : mi;

  tp_vec v{};
  // For a point light the vector is its offset from the object, with a tolerance of 1 unit per
  // axis; for a directional light it is the direction, with 0.01. A point light that moved by 0.6
  // keeps the shadow and one that moved by 1.4 does not. The comparison is with the last
  // rendering, so slow drift adds up until it counts.
  float tol = 1.0f;
  if (light->flags_b & D3S_FB_DIRECTIONAL) {
    v = LightDirection(light);
    tol = 0.01f;
  } else {
    const tp_vec lp = WorldPos(light), op = WorldPos(o);
    v = tp_vec{lp.x - op.x, lp.y - op.y, lp.z - op.z};
  }
  const bool zero = e->light_vec.x == 0.0f && e->light_vec.y == 0.0f && e->light_vec.z == 0.0f;
  const bool changed = zero || !Within(v, e->light_vec, tol) || (mi && mi->animated);
  if (!changed) {
    // The light is unchanged, but a receiver built for another floor level no longer matches the
    // floor as drawn. Level 0 gives nothing to compare with, so the shadow is kept.
    if (!floor || e->tile_row0 < 0 || e->blob) return;
    const int level = TileLevel(floor, e);
    if (level == 0 || level == e->level) return;
  }
  // Stored before rendering, so a footprint refused as too far out is not tried again in each
  // frame while the light vector stays the same.
  e->light_vec = v;
  d3s_RenderShadowTexture(o, e, floor, ground, use);
  d3s_BuildReceiver(e, floor);
}

// Works in three steps: the footprint on the ground, the range of grid cells under it, and the
// texture itself. The first two are stored in the entry for d3s_BuildReceiver; a blob stops after
// them because its texture is fixed.
void d3s_RenderShadowTexture(tp_d3object* o, tp_shadowentry* e, tp_floor* floor, float ground,
                             tp_meshinstance* mi) {
  tp_d3object* light = e->light;
  float x0, x1, z0, z1, g = ground;
  if (e->blob) {
    const tp_vec p = WorldPos(o);
    // A blob has a fixed square of 32 by 32 units around the object, lifted 5 units above the
    // ground plane.
    x0 = p.x - 16.0f;
    x1 = p.x + 16.0f;
    z0 = p.z - 16.0f;
    z1 = p.z + 16.0f;
    g = ground + 5.0f;
  } else {
    tp_vec c[8];
    WorldCorners(o, mi, c);
    const tp_vec dir = LightDirection(light), lpos = WorldPos(light);
    tp_vec p = Project(c[0], light, dir, lpos, g);
    x0 = x1 = p.x;
    z0 = z1 = p.z;
    for (int i = 1; i < 8; ++i) {
      p = Project(c[i], light, dir, lpos, g);
      x0 = std::fmin(x0, p.x);
      x1 = std::fmax(x1, p.x);
      z0 = std::fmin(z0, p.z);
      z1 = std::fmax(z1, p.z);
    }
  }
  const float lim = static_cast<float>(D3S_FAR);
  // A footprint far out (or not a number) keeps the stale shadow.
  if (!(std::fabs(x0) <= lim && std::fabs(x1) <= lim && std::fabs(z0) <= lim && std::fabs(z1) <= lim &&
        x1 - x0 <= lim && z1 - z0 <= lim))
    return;

  // Reset first, so that a footprint off the grid leaves no heights and the receiver becomes a
  // flat quad.
  e->heights = nullptr;
  e->tile_row0 = -1;
  if (!e->blob && floor && floor->height && floor->col_axis.x != 0.0f && floor->row_axis.z != 0.0f) {
    const float cs = floor->col_axis.x, rs = floor->row_axis.z;
    // The start index is cut down and the end index goes one further, so whole cells enclose the
    // footprint. With origin 0 and cell size 10, x from 13 to 37 gives columns 1 to 4, which is 10
    // to 40.
    int c0 = static_cast<int>((x0 - floor->origin.x) / cs), c1 = static_cast<int>((x1 - floor->origin.x) / cs + 1);
    // Rows start at the largest z. With origin 100 and a row step of -10, z from 41 to 73 gives
    // rows 2 to 6, which is z 80 down to 40.
    int r0 = static_cast<int>((z1 - floor->origin.z) / rs), r1 = static_cast<int>((z0 - floor->origin.z) / rs + 1);
    const int n = floor->n;
    if (c0 < n && c1 >= 0 && r0 < n && r1 >= 0) {
      auto clamp = [n](int v) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
      c0 = clamp(c0);
      c1 = clamp(c1);
      r0 = clamp(r0);
      r1 = clamp(r1);
      const int per_tile = n / D3FL_TILES > 0 ? n / D3FL_TILES : 1;
      e->tile_row0 = r0 / per_tile;
      e->tile_col0 = c0 / per_tile;
      e->tile_row1 = r1 / per_tile;
      e->tile_col1 = c1 / per_tile;
      e->level = TileLevel(floor, e);
      if (e->level > 1) {
        const int l = e->level;
        // Widens the range to multiples of the level, since the receiver advances by that step and
        // looks up the cell splits with it. At level 4, columns 5 to 9 become 4 to 12.
        c0 = c0 / l * l;
        r0 = r0 / l * l;
        c1 = (c1 + l - 1) / l * l;
        r1 = (r1 + l - 1) / l * l;
        if (c1 > n - 1) c1 = (n - 1) / l * l;
        if (r1 > n - 1) r1 = (n - 1) / l * l;
      }
      e->heights = floor->height;
      // For a floor this is one less than the number of points in a row, while the walk grid below
      // stores its full row length. d3s_BuildReceiver depends on that difference when it indexes
      // the heights.
      e->side = n - 1;
      e->col_step = cs;
      e->row_step = rs;
      e->height_scale = floor->height_axis.y;
      e->origin = floor->origin;
      e->col0 = c0;
      e->col1 = c1;
      e->row0 = r0;
      e->row1 = r1;
      // The footprint grows to the chosen grid lines, so the edges of the rendered texture fall on
      // receiver vertices and the shadow is not shifted or stretched.
      x0 = floor->origin.x + c0 * cs;
      x1 = floor->origin.x + c1 * cs;
      z1 = floor->origin.z + r0 * rs;
      z0 = floor->origin.z + r1 * rs;
    }
  } else if (!e->blob && !floor) {
    if (tp_supermap* m = HeightOnlyMap(); m && m->cell_x != 0.0f && m->cell_z != 0.0f) {
      e->heights = m->heights;
      e->side = m->n;
      e->col_step = m->cell_x;
      e->row_step = m->cell_z;
      e->height_scale = m->step_h;
      e->origin = m->origin;
      e->level = 0;
      // These indices are left unclamped and can lie outside the map; d3s_BuildReceiver clamps
      // them and corrects the texture start.
      e->col0 = static_cast<int>((x0 - m->origin.x) / m->cell_x);
      e->col1 = static_cast<int>((x1 - m->origin.x) / m->cell_x + 1);
      e->row0 = static_cast<int>((z0 - m->origin.z) / m->cell_z);
      e->row1 = static_cast<int>((z1 - m->origin.z) / m->cell_z + 1);
    }
  }
  e->min_x = x0;
  e->max_x = x1;
  e->min_z = z0;
  e->max_z = z1;
  e->ground = g;
  if (e->blob || !e->texture || !dd_DeviceOpen) return;

  if (!g_targets_made) d3s_CreateTargets();
  uint32_t target = 0;
  for (int i = 0; i < D3S_TARGETS; ++i)
    if (d3s_Set.target[i] && d3s_Set.target_size[i] == e->texture->size) target = d3s_Set.target[i];
  if (!target) return;
  const uint32_t surface = pl_gfx8_GetSurfaceLevel(e->texture->device, 0);
  if (!surface) return;
  if (pl_gfx8_RTSBegin(target, surface, nullptr) != PL_GFX8_OK) {
    pl_gfx8_Release(surface);
    return;
  }
  tp_matrix world = o->draw->world, shadow, t, rot, m;
  pl_Vec4 lv;
  if (light->flags_b & D3S_FB_DIRECTIONAL) {
    const tp_vec d = LightDirection(light);
    // The shadow matrix takes a vector towards the light. w = 0 means a direction, hence the
    // negated light direction, and w = 1 means a position.
    lv = pl_Vec4{-d.x, -d.y, -d.z, 0.0f};
  } else {
    const tp_vec p = WorldPos(light);
    lv = pl_Vec4{p.x, p.y, p.z, 1.0f};
  }
  const pl_Plane plane{0.0f, 1.0f, 0.0f, -g};
  pl_MatrixShadow(&shadow, &lv, &plane);
  // The flattened mesh lies at y = g. The shift moves it to y = -1, and the quarter turn about x
  // makes that depth 1 and turns world z into the vertical axis. Depth 1 lies between the near and
  // far planes of 0.5 and 1.5, and the footprint's x and z limits can serve directly as the view
  // window.
  pl_MatrixTranslation(&t, 0.0f, -g - 1.0f, 0.0f);
  pl_MatrixRotationX(&rot, static_cast<float>(-M_PI / 2));
  pl_MatrixMultiply(&m, &world, &shadow);
  pl_MatrixMultiply(&m, &m, &t);
  pl_MatrixMultiply(&m, &m, &rot);
  tp_matrix proj, view;
  pl_MatrixOrthoOffCenterLH(&proj, x0, x1, z0, z1, 0.5f, 1.5f);
  pl_MatrixIdentity(&view);
  d3d_SetTransformDirect(PL_TS_PROJECTION, proj.m);
  d3d_SetTransformDirect(PL_TS_VIEW, view.m);
  d3d_SetTransformDirect(PL_TS_WORLD, m.m);
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0, 1.0f, 0);
  float light_size = 0.0f;
  const uint32_t mesh = mi ? d3_ObjectDrawMesh(o, mi, &light_size) : 0;
  if (mesh) {
    const int subsets = mi->stock && mi->stock->texture_count > 0 ? mi->stock->texture_count : 1;
    for (int s = 0; s < subsets; ++s) pl_gfx8_MeshDrawSubset(mesh, static_cast<uint32_t>(s));
  }
  pl_gfx8_RTSEnd(target);
  pl_gfx8_Release(surface);
  // Only level 0 was rendered, so a texture with mip levels still has to be filtered.
  if (e->slot && e->slot->mip) d3d_FilterTexture(e->texture->device);
  ++g_renders;
}

// Builds the mesh that carries the shadow: a grid following the heights found by
// d3s_RenderShadowTexture, or a single quad at the ground height when there is no usable range.
// The vertex and index buffers are kept and replaced only when they are too small.
void d3s_BuildReceiver(tp_shadowentry* e, tp_floor* floor) {
  const float intensity = e->light ? e->light->light[1] : 0.0f;
  auto byte = [](float v) { return static_cast<uint32_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v); };
  const float* lc = e->light ? e->light->colour : nullptr;
  const float r = lc ? lc[0] : 0.0f, gr = lc ? lc[1] : 0.0f, b = lc ? lc[2] : 0.0f;
  if (d3s_Set.alpha_format) {
    // With an alpha format the strength goes into alpha, at half the light's intensity: 200 gives
    // 100.
    e->colour = byte(std::trunc(intensity * 0.5f)) << 24 | byte(r) << 16 | byte(gr) << 8 | byte(b);
  } else {
    // Without alpha the colour holds the amount to take away. At intensity 200, d is about 0.39,
    // so a channel where the light has 0 becomes 100, and the inverse colour blend keeps about 61
    // percent of the ground there.
    const float d = intensity * 0.5f / 255.0f;
    e->colour = 0xFF000000u | byte(d * (255.0f - r)) << 16 | byte(d * (255.0f - gr)) << 8 | byte(d * (255.0f - b));
  }
  // Zeroed before the early returns below, so a receiver that cannot be built is skipped when
  // drawing.
  e->tri_count = e->vertex_count = 0;

  const int side = e->side;
  int c0 = e->col0, c1 = e->col1, r0 = e->row0, r1 = e->row1;
  const bool grid = e->heights && !e->blob && c0 < side && c1 >= 0 && r0 < side && r1 >= 0 && c1 > c0 && r1 > r0;
  const bool over_floor = grid && floor && e->heights == floor->height;
  const int step = over_floor && e->level > 1 ? e->level : 1;
  int cols = 1, rows = 1;
  if (grid) {
    auto clamp = [side](int v) { return v < 0 ? 0 : v > side - 1 ? side - 1 : v; };
    c0 = clamp(c0);
    c1 = clamp(c1);
    r0 = clamp(r0);
    r1 = clamp(r1);
    cols = (c1 - c0) / step;
    rows = (r1 - r0) / step;
    if (cols <= 0 || rows <= 0) return;
  }
  // A grid of 2 by 3 cells needs 12 vertices and at most 12 triangles.
  const int verts = (cols + 1) * (rows + 1);
  const int tris = cols * rows * 2;
  if (verts > 65536) return;  // beyond 16-bit indices
  if (!dd_DeviceOpen) return;
  if (e->vb_capacity < verts || !e->vb) {
    if (e->vb) pl_gfx8_Release(e->vb);
    e->vb = pl_gfx8_CreateVertexBuffer(static_cast<unsigned>(verts) * sizeof(ReceiverVertex),
                                       PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY, kReceiverFVF, PL_POOL_DEFAULT);
    e->vb_capacity = e->vb ? verts : 0;
  }
  if (e->ib_capacity < tris || !e->ib) {
    if (e->ib) pl_gfx8_Release(e->ib);
    // Six bytes per triangle: three 16-bit indices.
    e->ib = pl_gfx8_CreateIndexBuffer16(static_cast<unsigned>(tris) * 6, PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY,
                                        PL_POOL_DEFAULT);
    e->ib_capacity = e->ib ? tris : 0;
  }
  if (!e->vb || !e->ib) return;
  auto* v = static_cast<ReceiverVertex*>(pl_gfx8_Lock(e->vb, 0, 0, PL_LOCK_DISCARD));
  auto* ix = static_cast<uint16_t*>(pl_gfx8_Lock(e->ib, 0, 0, PL_LOCK_DISCARD));
  // One lock can succeed without the other, so whichever buffer was locked is unlocked before
  // giving up.
  if (!v || !ix) {
    if (v) pl_gfx8_Unlock(e->vb);
    if (ix) pl_gfx8_Unlock(e->ib);
    return;
  }
  int t = 0;
  auto tri = [&](int a, int b2, int c) {
    ix[3 * t] = static_cast<uint16_t>(a);
    ix[3 * t + 1] = static_cast<uint16_t>(b2);
    ix[3 * t + 2] = static_cast<uint16_t>(c);
    ++t;
  };
  if (!grid) {
    const float y = e->ground;
    v[0] = {e->min_x, y, e->max_z, e->colour, 0.0f, 0.0f};
    v[1] = {e->max_x, y, e->max_z, e->colour, 1.0f, 0.0f};
    v[2] = {e->min_x, y, e->min_z, e->colour, 0.0f, 1.0f};
    v[3] = {e->max_x, y, e->min_z, e->colour, 1.0f, 1.0f};
    tri(0, 1, 2);
    tri(1, 3, 2);
  } else {
    const float tex = static_cast<float>(e->texture && e->texture->size > 0 ? e->texture->size : 1);
    // Half a texel. The coordinates run from m to 1 - m, about 0.0078 to 0.9922 at size 64, so
    // filtering does not reach past the texture's edge.
    const float m = 0.5f / tex;
    // The texture spans the footprint; clamping moves the start inwards.
    const float fu0 = (e->col0 < 0 ? static_cast<float>(-e->col0) / (e->col1 - e->col0) : 0.0f);
    const float fv0 = (e->row0 < 0 ? static_cast<float>(-e->row0) / (e->row1 - e->row0) : 0.0f);
    const float span_c = static_cast<float>(e->col1 - e->col0 > 0 ? e->col1 - e->col0 : 1);
    const float span_r = static_cast<float>(e->row1 - e->row0 > 0 ? e->row1 - e->row0 : 1);
    const int n = side + 1;
    for (int j = 0; j <= rows; ++j)
      for (int i = 0; i <= cols; ++i) {
        const int col = c0 + i * step, row = r0 + j * step;
        // The row length is side + 1 for a floor and side for the walk grid, matching how side was
        // stored.
        const float h = e->heights[(over_floor ? row * n : row * side) + col];
        ReceiverVertex& p = v[j * (cols + 1) + i];
        p.x = e->origin.x + col * e->col_step;
        p.z = e->origin.z + row * e->row_step;
        // The lift keeps the receiver from lying in the same plane as the ground and flickering
        // against it. The walk grid gets more than the floor, and more still with a w-buffer.
        p.y = e->origin.y + h * e->height_scale + (over_floor ? 0.5f : d3d_WBuffer ? 2.5f : 1.5f);
        p.colour = e->colour;
        p.u = m + (1.0f - 2.0f * m) * (fu0 + i * step / span_c);
        p.v = m + (1.0f - 2.0f * m) * (fv0 + j * step / span_r);
      }
    // 25 world units expressed in raw height steps: a scale of 0.5 gives 50. Without a positive
    // scale the limit is 255, the largest difference two bytes can have, so no triangle is
    // dropped.
    const int limit = e->height_scale > 0.0f ? static_cast<int>(25.0f / e->height_scale) : 255;
    auto H = [&](int i, int j) {
      return static_cast<int>(e->heights[(r0 + j * step) * (over_floor ? side + 1 : side) + c0 + i * step]);
    };
    auto close = [&](int a, int b2, int c) { return std::abs(a - b2) <= limit && std::abs(a - c) <= limit &&
                                                    std::abs(b2 - c) <= limit; };
    const int lvl = step == 4 ? 2 : step == 2 ? 1 : 0;
    for (int j = 0; j < rows; ++j)
      for (int i = 0; i < cols; ++i) {
        const int p00 = j * (cols + 1) + i, p01 = p00 + 1, p10 = p00 + cols + 1, p11 = p10 + 1;
        if (over_floor) {
          const uint8_t* split = floor->split[lvl];
          const int row = r0 + j * step, col = c0 + i * step, o = step;
          // One split entry per cell at the current step: row 8, column 12, step 4 and a floor of
          // 64 give (8 / 4) * 16 + 3 = 35. The bit selects the cell's diagonal, which must match
          // the floor's, or the shadow would cut through the ground on uneven cells.
          const uint8_t bits = split ? split[(row / o) * (floor->n / o) + col / o] : 0;
          if (!(bits & D3FL_SPLIT_ALT)) {
            tri(p01, p11, p00);
            tri(p10, p00, p11);
          } else {
            tri(p00, p01, p10);
            tri(p01, p11, p10);
          }
        } else {
          // Over the walk grid a triangle is left out where its corners differ too much in height,
          // so the shadow is not stretched up the side of a wall or object.
          if (close(H(i, j), H(i + 1, j), H(i, j + 1))) tri(p00, p01, p10);
          if (close(H(i + 1, j), H(i + 1, j + 1), H(i, j + 1))) tri(p01, p11, p10);
        }
      }
  }
  pl_gfx8_Unlock(e->vb);
  pl_gfx8_Unlock(e->ib);
  // The number of triangles actually written, which can be below the space reserved, and 0 if
  // every one was left out.
  e->tri_count = t;
  e->vertex_count = verts;
}

// Draws the receivers prepared in this frame. Their vertices are in world space, so the world
// matrix moves them to the camera's position and then applies its rotation.
void d3s_DrawShadows(void) {
  tp_d3object* cam = d3_ActiveCamera;
  if (!cam || !dd_DeviceOpen) return;
  tp_matrix tr, r, w;
  pl_MatrixTranslation(&tr, -(cam->pos.x + cam->offset.x), -(cam->pos.y + cam->offset.y),
                       -(cam->pos.z + cam->offset.z));
  r = cam->rot;
  r.m[3] = r.m[7] = r.m[11] = 0.0f;
  r.m[12] = r.m[13] = r.m[14] = 0.0f;
  r.m[15] = 1.0f;
  pl_MatrixMultiply(&w, &tr, &r);
  pl_gfx8_SetTransform(PL_TS_WORLD, w.m);
  pl_gfx8_SetVertexShader(kReceiverFVF);
  d3d_SetMaterialState(127, 0, 0, 1, 0);
  // Without alpha the shadow has to darken by colour: the source adds nothing and the ground is
  // multiplied by one minus the source colour.
  if (!d3s_Set.alpha_format) {
    d3d_SetStateDirect(PL_RS_SRCBLEND, PL_BLEND_ZERO);
    d3d_SetStateDirect(PL_RS_DESTBLEND, PL_BLEND_INVSRCCOLOR);
  }
  const uint32_t min_filter = d3d_BeginTrilinear();
  for (int list = 0; list < 2; ++list)
    for (tp_d3object* o = list ? d3_CulledMeshes : d3_VisibleMeshes; o; o = o->frame_next) {
      if (!(o->flags_c & D3S_FC_DRAWN) || !IsCaster(o)) continue;
      for (int i = 0; i < D3S_ENTRIES; ++i) {
        const tp_shadowentry* e = EntryAt(o, i);
        if (!e || !e->texture || e->tri_count <= 0 || !e->vb || !e->ib) continue;
        pl_gfx8_SetStreamSource(0, e->vb, sizeof(ReceiverVertex));
        pl_gfx8_SetIndices(e->ib, 0);
        pl_gfx8_SetTexture(0, e->texture->device);
        pl_gfx8_DrawIndexedPrimitive(PL_PT_TRIANGLELIST, 0, static_cast<unsigned>(e->vertex_count), 0,
                                     static_cast<unsigned>(e->tri_count));
        d3_AddFrameStats(e->tri_count, e->vertex_count);
      }
    }
  d3d_EndTrilinear(min_filter);
  d3d_RestoreDirectStates();
}

void d3s_SetShadowSize(int size) {
  const int s = size > 0 ? (size < d3s_Set.largest_size ? size : d3s_Set.largest_size) : 0;
  if (s == d3s_Set.base_size) return;
  d3s_Set.base_size = s;
  // The target sizes derive from the base size; the next shadow rendered makes them again.
  d3s_ReleaseTargets();
  d3s_ReleaseAllShadows();
}

void d3s_SetShadowQuality(int quality) {
  if (quality) return;
  d3s_ReleaseAllShadows();
  d3s_ReleaseTargets();
}

// ---- services ----------------------------------------------------------------------------
void d3s_Install(d3_Services* s) {
  s->InitShadows = d3s_InitShadows;
  s->CloseShadows = d3s_CloseShadows;
  s->InvalidateShadows = d3s_InvalidateShadows;
  s->ReleaseShadowData = d3s_ReleaseObjectShadows;
  s->PrepareShadows = d3s_PrepareShadows;
  s->DrawShadows = d3s_DrawShadows;
  s->SetShadowSize = d3s_SetShadowSize;
  s->SetShadowQuality = d3s_SetShadowQuality;
  // Render targets, cache textures and receiver buffers live in the
  // device's default pool: all go before a reset.
  s->ReleaseShadowDevice = [] {
    // Entries are released before the slots are emptied, so no entry is left pointing at a texture
    // that is gone.
    d3s_ReleaseTargets();
    d3s_ReleaseAllShadows();
    for (int i = 0; i < d3s_Set.slot_count; ++i) FreeSlot(&g_cache[i]);
  };
  // Made again by the next shadow rendered.
  s->RestartShadowTargets = d3s_ReleaseTargets;
  // Entries keep a plain pointer to their light, so those of a removed light are freed on each
  // mesh, hidden ones included.
  s->RemoveSLight = [](tp_d3object* light) {
    if (d3_Universe) d3_VisitObjects(d3_Universe, nullptr, D3M_MESH | D3M_HIDDEN, ReleaseLightStep, light);
  };
  s->RebuildHeightMap = RebuildHeightMap;
  s->DestroyHeightMap = DestroyHeightMap;
  s->RebuildShadowData = d3s_ReleaseAllShadows;  // every shadow renders again when next seen
  s->SetShadowSize = [](int size) {
    d3s_ReleaseAllShadows();
    d3s_ReleaseTargets();
    d3s_Set.base_size = size < d3s_Set.largest_size ? (size > 0 ? size : 0) : d3s_Set.largest_size;
  };
}
