// The floor record: creation from a description or the bitmaps in "boden/",
// destruction, texture slots, the height query and picking.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3fl.h"
#include "d3fl_intern.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "ts.h"
#include "vfs.h"

namespace {

uint8_t g_detail = 0;
// Copied into each floor at creation, and held to four bits by d3fl_SetFloorDefaults.
uint8_t g_shading = 0;

// The same test as in the section reader. Change both together, or a side accepted there is
// refused here.
bool ValidSide(int n) { return n >= D3FL_MIN_SIDE && n <= D3FL_MAX_SIDE && (n & (n - 1)) == 0; }

void CopyName(char dst[64], const char* src) {
  // 63 characters and the terminator: a longer name is cut, never left open.
  std::snprintf(dst, 64, "%.63s", src ? src : "");
}

uint8_t* NewMap(size_t bytes, const char* tag) { return static_cast<uint8_t*>(m_alloc_debug(bytes, tag)); }

// Copies n * n bytes, so src must hold a full grid; the caller keeps src and owns the copy.
uint8_t* CopyMap(const uint8_t* src, int n, const char* tag) {
  const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(n);
  uint8_t* m = NewMap(bytes, tag);
  if (m) std::memcpy(m, src, bytes);
  return m;
}

// A floor name from a data file stays inside "boden/".
bool SafeName(const char* name) {
  // Separators, a drive colon or ".." could lead out of the directory. A null or empty name fails
  // too, so a floor without a name finds no bitmap.
  return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..") &&
         !std::strchr(name, ':') && name[0] != '*';
}

// "boden/<name><suffix>.bmp": a square 8-bit bitmap. With side > 0 its side
// must be that; else it must be a valid grid side, which goes to *side.
uint8_t* ReadMapBitmap(const char* name, const char* suffix, int* side, const char* tag) {
  if (!SafeName(name)) return nullptr;
  char path[160];
  // snprintf returns the length it needed, so a result of 160 or more means the path was cut and
  // would name another file.
  if (std::snprintf(path, sizeof path, "boden/%s%s.bmp", name, suffix) >= static_cast<int>(sizeof path))
    return nullptr;
  int w = 0, h = 0, bits = 0;
  if (!bmp_GetBMPInfo(path, &w, &h, &bits)) return nullptr;
  // *side works both ways: the height map comes in with 0 and settles the side, and the water and
  // texture maps must then match it. It is written only on success.
  if (w != h || bits != 8 || (*side > 0 ? w != *side : !ValidSide(w))) {
    err_MessageF("d3fl: Floor bitmap %s is not a square 8-bit picture of a usable side...", path);
    return nullptr;
  }
  uint8_t* m = NewMap(static_cast<size_t>(w) * static_cast<size_t>(w), tag);
  if (!m) return nullptr;
  // The block was sized from the header read above, one byte per pixel; it is freed here if the
  // pixels cannot be loaded.
  if (!bmp_LoadBMP(path, m, nullptr, BMP_PIXELS)) {
    m_free(m);
    err_MessageF("d3fl: Floor bitmap %s could not be read...", path);
    return nullptr;
  }
  *side = w;
  return m;
}

void FreeLayer(tp_floorlayer& l) {
  m_free(l.blend_attr);
  m_free(l.solid_verts);
  m_free(l.blend_verts);
  m_free(l.solid_index);
  m_free(l.blend_index);
  if (l.solid_mesh) pl_gfx8_Release(l.solid_mesh);
  if (l.blend_mesh) pl_gfx8_Release(l.blend_mesh);
  // Clearing the layer keeps a later pass, by d3fl_InitFloorMaps or d3fl_DestroyFloor, from
  // freeing the same blocks again.
  l = tp_floorlayer{};
}

// A zero axis returns the distance undivided, which avoids infinity and NaN in the height query.
float Div(float d, float axis) { return axis != 0.0f ? d / axis : d; }

}  // namespace

// ---- options -----------------------------------------------------------------------
void d3fl_SetFloorDetail(uint8_t detail) { g_detail = detail; }
void d3fl_SetFloorDefaults(uint8_t detail, uint8_t shading) {
  g_detail = detail;
  // Only the low four bits are kept: 0x1F becomes 15.
  g_shading = static_cast<uint8_t>(shading & 15);
}
uint8_t d3fl_FloorDetail(void) { return g_detail; }
uint8_t d3fl_DefaultShading(void) { return g_shading; }

// ---- creation ----------------------------------------------------------------------
tp_floor* d3fl_CreateFloor(const tp_floordesc* desc) {
  // The description is only read; the caller still owns and frees it. Height and texture maps are
  // required, water is optional, and each map comes from the description or else from a bitmap.
  if (!desc) return nullptr;
  // The block has to arrive zeroed: a refused grid side, for example, leaves f->height unset, and
  // it is tested further down.
  auto* f = static_cast<tp_floor*>(m_alloc_debug(sizeof(tp_floor), "d3_fl:Floor"));
  if (!f) return nullptr;
  CopyName(f->name, desc->name);
  CopyName(f->texmap_name, desc->texmap_name);
  f->shading = g_shading;

  int n = 0;
  if (desc->height && desc->n > 0) {
    // n sizes every map and its wrap mask: a side that is no power of two in
    // range makes no floor (a tile side of 0 would divide by zero).
    if (ValidSide(desc->n)) {
      n = desc->n;
      f->height = CopyMap(desc->height, n, "d3_fl:Height");
    } else {
      // No bitmap is tried in this case; f->height stays null and creation ends at the test below.
      err_MessageF("d3fl_CreateFloor(): Grid side %d is no power of two in 8..1024...", desc->n);
    }
  } else {
    f->height = ReadMapBitmap(f->name, "", &n, "d3_fl:Height");
  }
  if (f->height) {
    f->n = n;
    // Grid points along one edge of a tile; the floor is D3FL_TILES by D3FL_TILES tiles.
    f->t = n / D3FL_TILES;
    f->full_mask = (n * n - 1) | (n - 1);
    // Wraps a row or column by a plain AND, which needs a power of two: with n = 64, 64 becomes 0
    // and -1 becomes 63.
    f->wrap_mask = n - 1;

    // A region count outside 1..254 keeps no stored water.
    if (desc->region_count > 0 && desc->region_count <= D3FL_MAX_REGIONS && desc->regions) {
      // The stored map is used only if its side is that of the height map; otherwise the "_w"
      // bitmap is tried. If that fails too, the floor is still made, without a water map.
      if (desc->water && desc->n == n)
        f->water = CopyMap(desc->water, n, "d3_fl:Water(height)");
      else
        f->water = ReadMapBitmap(f->name, "_w", &n, "d3_fl:Water(height)");
      const size_t bytes = sizeof(tp_waterregion) * static_cast<size_t>(desc->region_count);
      f->regions = static_cast<tp_waterregion*>(m_alloc_debug(bytes, "d3_fl:Water(regions)"));
      if (f->regions) {
        std::memcpy(f->regions, desc->regions, bytes);
        // Fits in a byte because the count was limited above.
        f->region_count = static_cast<uint8_t>(desc->region_count);
        // The floor holds its own reference to every region texture.
        for (int i = 0; i < f->region_count; ++i) d3fl_AddRef(f->regions[i].texture);
      }
    }
    if (desc->texmap && desc->n == n)
      f->texture = CopyMap(desc->texmap, n, "d3_fl:Texture");
    else
      f->texture = ReadMapBitmap(f->texmap_name, "", &n, "d3_fl:Texture");
  }
  if (!f->height || !f->texture) {
    err_MessageF("d3fl_CreateFloor(): Floor %s has no usable height or texture map...", f->name);
    // d3fl_DestroyFloor copes with a half-built floor, so whatever was loaded so far is released
    // here.
    d3fl_DestroyFloor(f);
    return nullptr;
  }

  const float sp = desc->spacing, hs = desc->height_scale;
  f->col_axis = tp_vec{sp, 0.0f, 0.0f};
  f->row_axis = tp_vec{0.0f, 0.0f, -sp};
  f->height_axis = tp_vec{0.0f, hs, 0.0f};
  // Rows run toward negative z, so this corner puts the middle of the grid at x = z = 0: n = 64
  // and spacing 2 give x = -64 and z = 64. A height byte of 64 lies at y = 0, since 64 * hs
  // cancels the offset.
  f->origin = tp_vec{-static_cast<float>(n) * sp * 0.5f, -64.0f * hs, static_cast<float>(n) * sp * 0.5f};
  f->light_colour[0] = f->light_colour[1] = f->light_colour[2] = 1.0f;
  f->flags = static_cast<uint8_t>(f->flags & ~0x1E);

  for (auto& s : f->slot_name) s[0] = 0;
  // Slot -1 takes the first free slot, so gaps close up: names at 0 and 2 land in slots 0 and 1. A
  // name whose texture file is not found leaves its slot free for the next.
  for (const auto& s : desc->texture_names)
    if (s[0]) d3fl_LoadFloorTexture(f, s, -1);

  // The slot is the low 7 bits (bit 7 marks a blocked point and stays): the
  // lowest slot value becomes slot 0.
  const size_t points = static_cast<size_t>(n) * static_cast<size_t>(n);
  uint8_t low = D3FL_SLOTMASK;
  for (size_t i = 0; i < points; ++i)
    if ((f->texture[i] & D3FL_SLOTMASK) < low) low = f->texture[i] & D3FL_SLOTMASK;
  // No slot value is below low, so the subtraction never borrows from bit 7. With low = 3, 3
  // becomes 0 and 0x85 becomes 0x82.
  if (low)
    for (size_t i = 0; i < points; ++i) f->texture[i] = static_cast<uint8_t>(f->texture[i] - low);

  d3fl_InitFloorMaps(f);
  return f;
}

// May be called again on a living floor: the split and light maps are made anew, while the texture
// coordinates and the water data of the tiles are kept.
void d3fl_InitFloorMaps(tp_floor* f) {
  if (!f || !f->n) return;
  const size_t points = static_cast<size_t>(f->n) * static_cast<size_t>(f->n);
  f->water_slot = 255;
  static const char* const kSplitTags[3] = {"d3_fl:Divide0", "d3_fl:Divide1", "d3_fl:Divide2"};
  for (int k = 0; k < 3; ++k) {
    m_free(f->split[k]);
    // One byte per cell at steps of 1, 2 and 4 points, each level a quarter of the one before:
    // 4096, 1024 and 256 bytes for n = 64.
    f->split[k] = NewMap(points >> (2 * k), kSplitTags[k]);
  }
  m_free(f->light);
  f->light = NewMap(points, "d3_fl:Light");
  // Two floats per point. The block can stay, because the side of a floor is fixed at creation.
  if (!f->uv) f->uv = static_cast<float*>(m_alloc_debug(points * 2 * sizeof(float), "d3fl:TexUVs"));
  for (tp_floortile& t : f->tiles) {
    for (tp_floorlayer& l : t.layer) FreeLayer(l);
    // The layers have just been freed, so the copy carries only the remaining fields. The tile is
    // wiped, and its water buffers and counts are put back if it has strips; without that step the
    // wipe would lose the only pointers to them.
    const tp_floortile keep = t;
    t = tp_floortile{};
    if (keep.strips) {
      t.water_ib = keep.water_ib;
      t.water_vb = keep.water_vb;
      t.water_region_count = keep.water_region_count;
      t.water_vertex_count = keep.water_vertex_count;
      t.water_tri_count = keep.water_tri_count;
      t.water_regions = keep.water_regions;
      t.strips = keep.strips;
      t.has_water = keep.has_water;
    }
    // d3fl_PickFloor passes over tiles that still hold this value.
    t.visible = 255;
  }
  d3fl_RebuildFloor(f);
  f->flags |= D3FL_CHANGED;
}

// Also takes floors that creation gave up on, in which maps, textures or regions may be missing.
// The pointer is dead afterwards.
void d3fl_DestroyFloor(tp_floor* f) {
  if (!f) return;
  for (tp_texture*& t : f->slot) {
    d3fl_ReleaseTex(t);
    t = nullptr;
  }
  d3fl_ReleaseTileCache(f, false);
  for (tp_floortile& t : f->tiles) {
    for (tp_floorlayer& l : t.layer) FreeLayer(l);
    d3fl_FreeTileWater(t);
  }
  m_free(f->height);
  m_free(f->texture);
  m_free(f->water);
  m_free(f->light);
  m_free(f->uv);
  for (uint8_t*& s : f->split) m_free(s);
  if (f->regions) {
    // Gives back the reference taken for each region at creation; this has to come before the
    // array that holds the pointers is freed.
    for (int i = 0; i < f->region_count; ++i) d3fl_ReleaseTex(f->regions[i].texture);
    m_free(f->regions);
  }
  m_free(f);
}

// Frees what the description holds, not the description itself, which is a local variable in the
// section reader. The fields are cleared, so a second call finds nothing left to free.
void d3fl_FreeFloorDesc(tp_floordesc* d) {
  if (!d) return;
  m_free(d->height);
  m_free(d->water);
  m_free(d->texmap);
  m_free(d->reserved);
  if (d->regions) {
    // These are the description's own references; a floor made from it has added its own and keeps
    // its textures.
    for (int i = 0; i < d->region_count; ++i) d3fl_ReleaseTex(d->regions[i].texture);
    m_free(d->regions);
  }
  d->height = d->water = d->texmap = d->reserved = nullptr;
  d->regions = nullptr;
  d->region_count = 0;
}

// ---- texture slots -------------------------------------------------------------------
int d3fl_LoadFloorTexture(tp_floor* f, const char* name, int slot) {
  if (!f || slot >= D3FL_SLOTS) return -1;
  // A negative slot asks for the first one with an empty name. On a full floor the call returns -1
  // and changes nothing.
  if (slot < 0) {
    for (int i = 0; i < D3FL_SLOTS && slot < 0; ++i)
      if (!f->slot_name[i][0]) slot = i;
    if (slot < 0) return -1;
  }
  // The old texture goes before the new name is checked, so an empty name or a missing file leaves
  // the slot empty and returns -1.
  f->slot_name[slot][0] = 0;
  d3fl_ReleaseTex(f->slot[slot]);
  f->slot[slot] = nullptr;
  if (!name || !*name) return -1;
  char high[64];
  // The suffix takes five characters, so names of up to 58 fit; a longer one is refused, not cut.
  if (std::snprintf(high, sizeof high, "%s_high", name) >= static_cast<int>(sizeof high)) return -1;
  if (!ts_FindTextureFile(high)) return -1;
  // Stored without "_high", as this is the name written to the scene file and the suffix is added
  // again on loading.
  CopyName(f->slot_name[slot], name);
  // Without the texture service the slot keeps its name and a null texture, and still counts as
  // loaded.
  if (d3_Svc.AddTexture) {
    f->slot[slot] = d3_Svc.AddTexture(high, 255, 0, 0);
    if (f->slot[slot] && d3_Svc.UploadTexture) d3_Svc.UploadTexture(f->slot[slot]);
  }
  return slot;
}

int d3fl_SetFloorTexture(tp_floor* f, const char* name, int slot) {
  if (!f) return -1;
  if (slot >= 0 && slot < D3FL_SLOTS) f->slot_name[slot][0] = 0;
  const int r = d3fl_LoadFloorTexture(f, name, slot);
  // Only a successful load asks for new lighting.
  if (r >= 0) d3fl_MarkRelight(f);
  return r;
}

// ---- queries ----------------------------------------------------------------------------
tp_vec d3fl_PointPos(const tp_floor* f, int row, int col) {
  const int n = f->n;
  // The indices wrap for the height only, the position does not: with n = 64, column 64 takes the
  // height of column 0 but lies 64 steps from the origin. The floor must have a height map.
  const float h = f->height[((row & (n - 1)) * n) + (col & (n - 1))];
  const float r = static_cast<float>(row), c = static_cast<float>(col);
  return tp_vec{f->origin.x + c * f->col_axis.x + r * f->row_axis.x + h * f->height_axis.x,
                f->origin.y + c * f->col_axis.y + r * f->row_axis.y + h * f->height_axis.y,
                f->origin.z + c * f->col_axis.z + r * f->row_axis.z + h * f->height_axis.z};
}

// Gives the nearest grid point in col and row, and the interpolated height in height. Only the x
// of the column axis and the z of the row axis are used, so the grid is taken as lying along the
// world axes.
bool d3fl_GetFloorHeight(const tp_floor* f, const tp_vec* pos, int use_level, int* col, int* row, float* height) {
  if (!f || !pos || !f->height) return false;
  const int n = f->n;
  const float fc = Div(pos->x - f->origin.x, f->col_axis.x);
  const float fr = Div(pos->z - f->origin.z, f->row_axis.z);
  // Truncation toward zero; the range test below catches what does not fit.
  const float cf = std::trunc(fc + 0.5f), rf = std::trunc(fr + 0.5f);
  // Written as negated tests so that NaN counts as outside too.
  if (!(cf >= 0.0f && cf < static_cast<float>(n)) || !(rf >= 0.0f && rf < static_cast<float>(n))) {
    // Converting a float beyond the int range is undefined, so such values and NaN are reported as
    // -1.
    if (col) *col = (cf > -2e9f && cf < 2e9f) ? static_cast<int>(cf) : -1;
    if (row) *row = (rf > -2e9f && rf < 2e9f) ? static_cast<int>(rf) : -1;
    return false;
  }
  const int column = static_cast<int>(cf), line = static_cast<int>(rf);
  if (col) *col = column;
  if (row) *row = line;
  if (!height) return true;

  int o = 1, level = 0;
  if (use_level) {
    // The visible value of a tile is also its step: 2 and 4 select split levels 1 and 2, and other
    // values are treated as full detail.
    const int v = f->tiles[(line / f->t) * D3FL_TILES + column / f->t].visible;
    if (v == 2) o = 2, level = 1;
    if (v == 4) o = 4, level = 2;
  }
  const int r = line & -o, c = column & -o;
  const float u = (fr - static_cast<float>(r)) / static_cast<float>(o);
  const float s = (fc - static_cast<float>(c)) / static_cast<float>(o);
  const int m = n - 1;
  // Wrapping lets the cells at the last row and column take their far corners from row and column
  // 0.
  auto H = [&](int a, int b) { return static_cast<float>(f->height[(a & m) * n + (b & m)]); };
  const uint8_t* split = f->split[level];
  // The map has one byte per cell: at level 1 with n = 64, row 6 and column 10 give 3 * 32 + 5 =
  // 101. Without a map the standard diagonal is used.
  const uint8_t bits = split ? split[(r / o) * (n / o) + c / o] : 0;
  float v;
  if (!(bits & D3FL_SPLIT_ALT)) {
    // The diagonal runs from (r, c) to (r + o, c + o), and s > u picks the triangle at (r, c + o).
    // With heights 10 at (r, c), 20 at (r, c + o) and 40 at (r + o, c + o), s = 0.75 and u = 0.25
    // give 20 + 5 - 2.5 = 22.5.
    if (s + (1.0f - u) > 1.0f)
      v = H(r, c + o) + (H(r + o, c + o) - H(r, c + o)) * u + (H(r, c) - H(r, c + o)) * (1.0f - s);
    else
      v = H(r + o, c) + (H(r, c) - H(r + o, c)) * (1.0f - u) + (H(r + o, c + o) - H(r + o, c)) * s;
  } else {
    // Here the diagonal joins (r, c + o) and (r + o, c), so the sum of s and u decides the side.
    if (s + u > 1.0f)
      v = H(r + o, c + o) + (H(r, c + o) - H(r + o, c + o)) * (1.0f - u) + (H(r + o, c) - H(r + o, c + o)) * (1.0f - s);
    else
      v = H(r, c) + (H(r + o, c) - H(r, c)) * u + (H(r, c + o) - H(r, c)) * s;
  }
  *height = v * f->height_axis.y + f->origin.y;
  return true;
}

// Projects the points of the visible tiles and takes the best one within radius of x, y. out
// receives the projected screen position, not the world position, and is left alone when the
// result is -1.
int d3fl_PickFloor(const tp_floor* f, float x, float y, float radius, tp_vec* out) {
  if (!f || !f->height || !(radius > 0.0f)) return -1;
  pl_gfx8_viewport vp{};
  pl_gfx8_GetViewport(&vp);
  pl_Matrix view{}, proj{};
  if (vp.w == 0 || vp.h == 0 || pl_gfx8_GetTransform(PL_TS_VIEW, view.m) != PL_GFX8_OK ||
      pl_gfx8_GetTransform(PL_TS_PROJECTION, proj.m) != PL_GFX8_OK)
    return -1;
  const float port[6] = {static_cast<float>(vp.x), static_cast<float>(vp.y), static_cast<float>(vp.w),
                         static_cast<float>(vp.h), vp.minz, vp.maxz};
  // The engine folds the camera into the world matrix (the device's view
  // stays identity): floor points go through the active camera's transform.
  pl_Matrix cam;
  d3_GetObjectMatrix(nullptr, d3_ActiveCamera, 0, &cam);
  const float x0 = port[0], y0 = port[1], x1 = port[0] + port[2], y1 = port[1] + port[3];
  // Without a usable far plane the depth counts as it is, which also avoids a division by zero.
  const float depth_scale = d3_View.far_plane > 0.0f ? d3_View.far_plane : 1.0f;
  const float r2 = radius * radius;
  float best = 1.0f;
  int found = -1;
  tp_vec found_at{};
  const int t = f->t;
  for (int i = 0; i < D3FL_TILES; ++i)
    for (int j = 0; j < D3FL_TILES; ++j) {
      const uint8_t vis = f->tiles[i * D3FL_TILES + j].visible;
      if (vis == 0 || vis == 255) continue;
      for (int k = 0; k < t; ++k)
        for (int l = 0; l < t; ++l) {
          const int row = i * t + k, col = j * t + l;
          if (row >= f->n || col >= f->n) continue;
          const tp_vec w = d3fl_PointPos(f, row, col);
          pl_Vec3 p{};
          pl_Vec3Project(&p, &w, port, &proj, &view, &cam);
          // Asked in the positive form, so a point whose projection gives NaN is dropped as well.
          // The right and bottom edges are outside.
          if (!(p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1 && p.z >= 0.0f && p.z < 1.0f)) continue;
          const float dx = p.x - x, dy = p.y - y, d2 = dx * dx + dy * dy;
          if (!(d2 < r2)) continue;
          // Screen distance times depth: 5 pixels off at radius 10 and z = 0.5 with a far plane of
          // 100 score 0.0025. A nearer point can thus beat one closer to the cursor. On equal
          // scores the first one found stays.
          const float score = (std::sqrt(d2) / radius) * (p.z / depth_scale);
          if (score < best) {
            best = score;
            // Row in the upper half, column in the lower: row 3, column 5 gives 196613. Columns
            // must stay below 65536, which the grid limit ensures.
            found = (row << 16) | col;
            found_at = p;
          }
        }
    }
  if (found >= 0 && out) *out = found_at;
  return found;
}

// ---- memory -------------------------------------------------------------------------------
int32_t d3fl_MemSize(const tp_floor* f, int) {
  // Counts the floor's own memory only; textures and the meshes of the layers are not included.
  // The second argument has no effect.
  if (!f) return 0;
  const int64_t points = static_cast<int64_t>(f->n) * f->n;
  int64_t sum = sizeof(tp_floor);
  if (f->height) sum += points;
  if (f->texture) sum += points;
  if (f->water) sum += points;
  if (f->light) sum += points;
  if (f->uv) sum += points * 2 * static_cast<int64_t>(sizeof(float));
  // The same shift as in d3fl_InitFloorMaps; the two must stay alike.
  for (int k = 0; k < 3; ++k)
    if (f->split[k]) sum += points >> (2 * k);
  sum += static_cast<int64_t>(sizeof(tp_waterregion)) * f->region_count;
  for (const tp_floortile& t : f->tiles) {
    for (const tp_floorlayer& l : t.layer) {
      if (l.blend_attr) sum += 4LL * l.blend_face_count;
      if (l.solid_verts) sum += 4LL * l.solid_vertex_count;
      if (l.blend_verts) sum += 4LL * l.blend_vertex_count;
      if (l.solid_index) sum += 6LL * l.solid_face_count;
      if (l.blend_index) sum += 6LL * l.blend_face_count;
    }
    if (t.strips) sum += static_cast<int64_t>(sizeof(tp_waterstrip)) * (f->t * f->t / 2);
    if (t.water_regions) sum += static_cast<int64_t>(sizeof(tp_tileregion)) * t.water_region_count;
  }
  // Summed in 64 bits and capped, so a large floor never shows up as a negative size.
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}
