// Water of the floor: the water mask, height ramps, edge splits, connected
// regions, per-tile strips and triangles; animation and drawing.
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

#include "d3_intern.h"
#include "d3fl.h"
#include "d3fl_intern.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_gfx8_math.h"
#include "tb.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 2.0f * kPi;
// Both markers must stay above the region numbers. BuildTile treats each label below kNoQuad as a
// water quad, so 254 would pass that test; LabelQuads therefore returns with no 254 left in the
// array.
constexpr uint8_t kUnlabelled = 254, kNoQuad = 255;
constexpr uint32_t kFvf = D3FL_FVF;
// Ticks for which one animation frame is held, indexed by texture speed less 1: speed 1 holds a
// frame for 15 ticks, speed 10 for one.
constexpr uint32_t kFrameTicks[10] = {15, 13, 11, 9, 8, 7, 5, 3, 2, 1};
const char kDefaultTexture[] = "EF_WASS_06A_2T_W_AN0";

using Vertex = d3fl_Vertex;

// Searches an uppercased copy, so the match ignores case. Only the first 63 characters are looked
// at. The cast to unsigned char is needed because toupper is undefined for negative char values.
bool NameHasWater(const char* name) {
  char up[64];
  int k = 0;
  for (; k < 63 && name[k]; ++k) up[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[k])));
  up[k] = 0;
  return std::strstr(up, "WASSER") != nullptr;
}

// The result never falls below 1, because 0 in the water array means a dry point. A floor height
// of 10 gives 8, a height of 2 gives 1.
int Lowered(int h) { return h - 2 < 1 ? 1 : h - 2; }

// Fills the runs of 255 (unknown) in every row with a linear ramp between
// the known water heights, or the floor heights less 2, at its ends.
void FillUnknownHeights(tp_floor* f) {
  const int n = f->n;
  uint8_t* w = f->water;
  const uint8_t* h = f->height;
  for (int r = 0; r < n; ++r) {
    uint8_t* row = w + static_cast<size_t>(r) * n;
    const uint8_t* hrow = h + static_cast<size_t>(r) * n;
    int s = 0;
    while (s < n) {
      // Dry points (0) and known heights are left as they are; only 255 starts a run.
      if (row[s] != 255) {
        ++s;
        continue;
      }
      // The point to the left is already final here, since the row is worked from left to right.
      // At the row's start, or beside a dry point, the ramp starts from the floor height instead.
      const int start = (s >= 1 && row[s - 1] != 0) ? row[s - 1] : Lowered(hrow[s]);
      int e = s;
      while (e < n && row[e] == 255) ++e;
      int last, end;
      if (e < n) {
        last = e - 1;
        end = row[e] != 0 ? row[e] : Lowered(hrow[e - 1]);
      } else {
        last = n - 1;
        end = Lowered(hrow[n - 1]);
      }
      // The first point of the run gets start and the last gets end. A run over columns 3 to 8
      // from 10 to 20 steps by 2. A run of one point takes start, and the test avoids a division
      // by zero.
      const float step = last > s ? static_cast<float>(end - start) / static_cast<float>(last - s) : 0.0f;
      float x = static_cast<float>(start);
      for (int c = s; c <= last; ++c) {
        // Adding 0.5 before truncating rounds to the nearest height. Both ends are at least 1, so
        // a filled point cannot become 0 and turn dry.
        const float v = std::trunc(x + 0.5f);
        row[c] = static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
        x += step;
      }
      s = e;
    }
  }
}

// Level-1 split bits where water meets land.
void SetEdgeSplits(tp_floor* f) {
  uint8_t* split = f->split[0];
  if (!split) return;
  const int n = f->n, m = n - 1;
  // The mask wraps row or column n back to 0, which relies on n being a power of two.
  auto W = [&](int r, int c) { return (f->texture[(r & m) * n + (c & m)] & D3FL_SLOTMASK) == f->water_slot; };
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      // Packs the four corners of the quad into one number: 8 for this point, 4 for the next row,
      // 2 for the next column, 1 for the opposite corner. Water at this point and the opposite one
      // only gives 9.
      const int p = (W(r, c) ? 8 : 0) | (W(r + 1, c) ? 4 : 0) | (W(r, c + 1) ? 2 : 0) | (W(r + 1, c + 1) ? 1 : 0);
      uint8_t& b = split[r * n + c];
      // These patterns set apart this point, the opposite corner or both, and the next line's
      // patterns do the same for the other two corners. Straight shores (3, 5, 10, 12), all land
      // (0) and all water (15) match neither, so the bit keeps the value it had.
      if (p == 1 || p == 7 || p == 8 || p == 9 || p == 14) b |= D3FL_SPLIT_ALT;
      if (p == 2 || p == 4 || p == 6 || p == 11 || p == 13) b = static_cast<uint8_t>(b & ~D3FL_SPLIT_ALT);
    }
}

// Quad labels: region number, 254 never (all are labelled), 255 no water quad.
int LabelQuads(const tp_floor* f, uint8_t* label, int* stack) {
  // Flood-fills the water quads into numbered regions and returns how many there are. A quad is
  // named by its lowest row and column, so the last row and column hold no quad and keep 255. The
  // stack must have room for n * n entries.
  const int n = f->n;
  const uint8_t* w = f->water;
  std::memset(label, kNoQuad, static_cast<size_t>(n) * n);
  for (int r = 0; r + 1 < n; ++r)
    for (int c = 0; c + 1 < n; ++c)
      if (w[r * n + c] && w[r * n + c + 1] && w[(r + 1) * n + c] && w[(r + 1) * n + c + 1])
        label[r * n + c] = kUnlabelled;
  int count = 0;
  for (int r = 0; r + 1 < n; ++r)
    for (int c = 0; c + 1 < n; ++c) {
      if (label[r * n + c] != kUnlabelled) continue;
      // Region numbers stop below the two markers: further areas stay unlabelled
      // (drawn by none) instead of taking a marker's number.
      if (count >= D3FL_MAX_REGIONS) {
        label[r * n + c] = kNoQuad;
        continue;
      }
      const uint8_t id = static_cast<uint8_t>(count++);
      int top = 0;
      stack[top++] = r * n + c;
      // A quad is labelled when it is pushed, not when it is popped. So it enters the stack once
      // at most, and n * n entries are enough.
      label[r * n + c] = id;
      while (top > 0) {
        const int q = stack[--top];
        const int qr = q / n, qc = q % n;
        // Only quads that share a side are joined; two areas touching at a corner become separate
        // regions.
        const int next[4][2] = {{qr - 1, qc}, {qr + 1, qc}, {qr, qc - 1}, {qr, qc + 1}};
        for (const auto& nb : next) {
          if (nb[0] < 0 || nb[1] < 0 || nb[0] >= n - 1 || nb[1] >= n - 1) continue;
          const int k = nb[0] * n + nb[1];
          if (label[k] != kUnlabelled) continue;
          label[k] = id;
          stack[top++] = k;
        }
      }
    }
  // Quads cut off by the region limit above are no water quads.
  for (size_t i = 0, e = static_cast<size_t>(n) * n; i < e; ++i)
    if (label[i] == kUnlabelled) label[i] = kNoQuad;
  return count;
}

// Fills a record for a region that has no loaded data. Each record takes its own reference to the
// texture, which is given back through the texture field; frame holds no reference of its own.
void DefaultRegion(tp_waterregion* r, tp_texture* tex) {
  *r = tp_waterregion{};
  r->texture = tex;
  r->frame = tex;
  if (tex) {
    d3fl_AddRef(tex);
    // The material word packs three settings: 0x0102A0 gives alpha 160, second 2 and flags 1.
    r->alpha = static_cast<uint8_t>(tex->material & 255);
    r->second = static_cast<uint8_t>((tex->material >> 8) & 255);
    r->flags = static_cast<uint8_t>((tex->material >> 16) & 3);
  }
  r->alpha_view = 63.0f;
  const float speeds[4] = {0.023f, 0.02f, 0.027f, 0.03f};
  // The first three amplitudes move a vertex along x, y and z; the fourth varies its alpha, which
  // is why it is so much larger.
  const float amps[4] = {1.0f, 1.0f, 1.0f, 31.0f};
  for (int k = 0; k < 4; ++k) {
    r->wave_speed[k] = speeds[k];
    r->wave_amp[k] = amps[k];
  }
  // Starting from the present tick keeps the first animation step from covering all the time since
  // tick 0.
  r->last_update = tb_Ticks.load();
}

tp_texture* DefaultTexture() {
  if (!d3_Svc.AddTexture) return nullptr;
  // A still texture: its name is no frame series, so one entry serves.
  tp_texture* t = d3_Svc.AddTexture(kDefaultTexture, 172, 0, 0);
  if (t && d3_Svc.UploadTexture) d3_Svc.UploadTexture(t);
  return t;
}

// Fits the region table to the number of regions found. With 2 loaded and 5 found, two records are
// kept and three get defaults; with 5 loaded and 2 found, three are released. It may move the
// table, so pointers into it must be set afterwards, as BuildTile does.
void UpdateRegionTable(tp_floor* f, int loaded, int count) {
  if (count == loaded && (count == 0 || f->regions)) {
    // The caller has set region_count to 0, so it must be written even when the table stays as it
    // is.
    f->region_count = static_cast<uint8_t>(count);
    return;
  }
  tp_waterregion* table = nullptr;
  if (count > 0) {
    table = static_cast<tp_waterregion*>(
        m_alloc_debug(sizeof(tp_waterregion) * static_cast<size_t>(count), "d3_fl:Water(Regions)"));
    // With no memory for the new table the count becomes 0, and the code below then releases each
    // old record's texture.
    if (!table) count = 0;
  }
  const int have = f->regions ? loaded : 0;
  const int kept = have < count ? have : count;
  // The copy moves the texture references along with the records, so none is taken or released for
  // the kept ones.
  if (kept) std::memcpy(table, f->regions, sizeof(tp_waterregion) * static_cast<size_t>(kept));
  // Records not carried over give back their texture reference.
  for (int i = kept; i < have; ++i) d3fl_ReleaseTex(f->regions[i].texture);
  if (count > kept) {
    tp_texture* tex = DefaultTexture();
    for (int i = kept; i < count; ++i) DefaultRegion(&table[i], tex);
    // The lookup's own reference stays with no record.
    d3fl_ReleaseTex(tex);
  }
  m_free(f->regions);
  f->regions = table;
  f->region_count = static_cast<uint8_t>(count);
}

// Vertex number of a grid point among the tile's strips, or -1; the strip
// takes the region when it has none yet.
int StripVertex(tp_waterstrip* strips, int row, int col, int region) {
  // Relies on the end mark with row -1. In a strip that starts at vertex 10 and column 5, column 7
  // is vertex 12.
  for (tp_waterstrip* s = strips; s->row != -1; ++s)
    if (s->row == row && col >= s->first_col && col <= s->last_col) {
      // The first region to ask keeps the strip. BuildTile asks in rising region order, so a strip
      // touched by two regions takes the lower number.
      if (s->region == 255) s->region = region;
      return s->first_vertex + col - s->first_col;
    }
  return -1;
}

// Builds one tile's water in steps that depend on each other: strips first, since they number the
// vertices, then the quad counts that size the buffers, then the indices, which look their
// vertices up in the strips. It needs the final labels and region table.
void BuildTile(tp_floor* f, int ti, int tj, const uint8_t* label) {
  tp_floortile& tile = f->tiles[ti * D3FL_TILES + tj];
  const int n = f->n, t = f->t;
  const int r0 = ti * t, c0 = tj * t;
  // Inner tiles include the row at r0 + t, which is also the next tile's first row, so both tiles
  // have vertices on the shared edge. The last tile stops at n - 4.
  const int r1 = ti == D3FL_TILES - 1 ? n - 4 : r0 + t;
  const int c1 = tj == D3FL_TILES - 1 ? n - 4 : c0 + t;
  const int room = d3fl_WaterStripRoom(t);
  if (!tile.strips) {
    tile.strips = static_cast<tp_waterstrip*>(
        m_alloc_debug(sizeof(tp_waterstrip) * static_cast<size_t>(room), "d3_fl:Water(strips)"));
    if (!tile.strips) return;
  }
  auto L = [&](int r, int c) { return label[r * n + c]; };
  int count = 0, verts = 0;
  for (int h = r0; h <= r1; ++h) {
    bool open = false;
    for (int j = c0; j <= c1; ++j) {
      const bool wet = f->water[h * n + j] != 0;
      if (open && !wet) {
        tp_waterstrip& s = tile.strips[count];
        s.last_col = j - 1;
        open = false;
        // A strip of a single point cannot form a quad. The count is not raised, so the next strip
        // reuses its slot.
        if (s.last_col > s.first_col) {
          verts += s.last_col - s.first_col + 1;
          ++count;
        }
        continue;
      }
      if (open || !wet) continue;
      // A strip opens only at a point that is a corner of one of this tile's water quads. Points
      // on the far edges are left out here because the quads starting there belong to the
      // neighbouring tile.
      const bool own = h < r0 + t && j < c0 + t && L(h, j) < kNoQuad;
      const bool above = h > r0 && L(h - 1, j) < kNoQuad;
      const bool left = j > c0 && L(h, j - 1) < kNoQuad;
      // One strip stays free for the end mark.
      if ((own || above || left) && count < room - 1) {
        tile.strips[count] = tp_waterstrip{verts, h, j, 0, 255};
        open = true;
      }
    }
    if (open) {
      tp_waterstrip& s = tile.strips[count];
      s.last_col = c0 + t;
      if (s.last_col > s.first_col) {
        verts += s.last_col - s.first_col + 1;
        ++count;
      }
    }
  }
  // The end mark is what stops each loop over the strips, so it must be there even when no strip
  // was found.
  tile.strips[count] = tp_waterstrip{0, -1, 0, 0, 255};

  // Quads of the tile; every one makes two triangles.
  bool used[256] = {};
  int tris = 0, regions = 0;
  for (int r = r0; r < r0 + t && r < n - 1; ++r)
    for (int c = c0; c < c0 + t && c < n - 1; ++c) {
      const uint8_t q = L(r, c);
      if (q >= kNoQuad) continue;
      tris += 2;
      if (!used[q]) {
        used[q] = true;
        ++regions;
      }
    }

  // A buffer made for another vertex count cannot be kept. Its contents need no saving, as
  // d3fl_DrawTileWater writes the vertices anew on each draw, and it skips a tile whose water_vb
  // is 0.
  if (verts != tile.water_vertex_count && tile.water_vb) {
    pl_gfx8_Release(tile.water_vb);
    tile.water_vb = 0;
  }
  // With an unchanged triangle count the index buffer is reused and only its contents are
  // rewritten below.
  if (tris != tile.water_tri_count || !tile.water_ib) {
    if (tile.water_ib) pl_gfx8_Release(tile.water_ib);
    tile.water_ib = tris ? pl_gfx8_CreateIndexBuffer16(static_cast<unsigned>(tris * 3 * sizeof(uint16_t)),
                                                       PL_USAGE_WRITEONLY, PL_POOL_MANAGED)
                         : 0;
  }
  tile.water_vertex_count = verts;
  tile.water_tri_count = tris;
  if (regions != tile.water_region_count || !tile.water_regions) {
    m_free(tile.water_regions);
    tile.water_regions = regions ? static_cast<tp_tileregion*>(m_alloc_debug(
                                       sizeof(tp_tileregion) * static_cast<size_t>(regions), "d3fl:TileRegions"))
                                 : nullptr;
    // If the allocation fails the count is 0, so neither the fill loop below nor the drawing
    // touches the missing array.
    tile.water_region_count = tile.water_regions ? regions : 0;
  }

  uint16_t* idx = tile.water_ib ? static_cast<uint16_t*>(pl_gfx8_Lock(tile.water_ib, 0, 0, 0)) : nullptr;
  int at = 0, entry = 0;
  // Each region's indices are written as one unbroken run, so that the region can be drawn with a
  // single call.
  for (int reg = 0; reg < 255 && entry < tile.water_region_count; ++reg) {
    if (!used[reg]) continue;
    tp_tileregion& e = tile.water_regions[entry++];
    e = tp_tileregion{};
    e.first_index = at;
    // Points into the floor's table without owning anything there. It is null when the region has
    // no record, and such an entry is not drawn.
    e.region = reg < f->region_count && f->regions ? &f->regions[reg] : nullptr;
    int lo = 0x7FFFFFFF, hi = -1;
    for (int r = r0; r < r0 + t && r < n - 1; ++r)
      for (int c = c0; c < c0 + t && c < n - 1; ++c) {
        if (L(r, c) != reg) continue;
        const int p00 = StripVertex(tile.strips, r, c, reg), p01 = StripVertex(tile.strips, r, c + 1, reg);
        const int p10 = StripVertex(tile.strips, r + 1, c, reg), p11 = StripVertex(tile.strips, r + 1, c + 1, reg);
        // A corner on no strip (the last rows and columns, which are not
        // drawn) leaves the quad out rather than index a missing vertex.
        if (p00 < 0 || p01 < 0 || p10 < 0 || p11 < 0) continue;
        // Both triangles share the diagonal from p00 to p11.
        const int tri[6] = {p00, p11, p10, p00, p01, p11};
        for (int v : tri) {
          if (idx && at < tris * 3) idx[at] = static_cast<uint16_t>(v);
          // Counted even when the buffer could not be locked, so the entry's ranges come out the
          // same.
          ++at;
          if (v < lo) lo = v;
          if (v > hi) hi = v;
        }
      }
    // Counted from the indices written, so quads left out are not included: a run from index 12 to
    // 24 is 4 triangles.
    e.tri_count = (at - e.first_index) / 3;
    // When each quad of the region was left out, lo and hi still hold their start values, and the
    // range is stored as empty instead.
    e.low_vertex = hi >= 0 ? lo : 0;
    e.vertex_range = hi >= 0 ? hi - lo + 1 : 0;
  }
  if (idx) pl_gfx8_Unlock(tile.water_ib);

  // Strips that took no region are dropped.
  int keep = 0;
  for (int k = 0; tile.strips[k].row != -1; ++k)
    if (tile.strips[k].region != 255) tile.strips[keep++] = tile.strips[k];
  tile.strips[keep] = tp_waterstrip{0, -1, 0, 0, 255};
}

// Releases as many textures as region_count says, so that count must be right before the call.
// Setting the slot to 255 makes the next d3fl_PrepareFloorWater search the slot names again.
void FreeAllWater(tp_floor* f) {
  if (f->regions) {
    for (int i = 0; i < f->region_count; ++i) d3fl_ReleaseTex(f->regions[i].texture);
    m_free(f->regions);
  }
  f->regions = nullptr;
  f->region_count = 0;
  m_free(f->water);
  f->water = nullptr;
  f->water_slot = 255;
}

uint8_t Clamp255(float v) {
  // Written as a negated test so that a NaN also gives 0; converting one to an integer is
  // undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

}  // namespace

int d3fl_WaterStripRoom(int t) {
  // t*t/2 strips do not hold every row's strips and the end mark on tiles
  // of side 4 or less: at most (t+2)/3 strips of two points or more fit in
  // a row of t+1 points, over t+1 rows, and the end mark.
  const int need = (t + 1) * ((t + 2) / 3) + 1;
  return t * t / 2 > need ? t * t / 2 : need;
}

// Rebuilds the floor's water from its texture slots, keeping water heights and region records
// already present where they still apply. During the work a water value of 0 is dry, 255 is wet
// with unknown height, and anything between is a known height. If no water is found or memory runs
// out, all of the floor's water is freed.
void d3fl_PrepareFloorWater(tp_floor* f) {
  if (!f || !f->n || !f->height || !f->texture) return;
  const int n = f->n, t = f->t;
  const size_t points = static_cast<size_t>(n) * static_cast<size_t>(n);
  // Remembered because region_count is cleared next; UpdateRegionTable or the release path below
  // needs the old number.
  const int loaded = f->regions ? f->region_count : 0;
  f->region_count = 0;
  if (f->water_slot == 255)
    for (int i = 0; i < D3FL_SLOTS; ++i)
      if (NameHasWater(f->slot_name[i])) {
        f->water_slot = static_cast<uint8_t>(i);
        break;
      }
  for (tp_floortile& tile : f->tiles) tile.has_water = 0;

  bool any = false;
  uint8_t* mask = nullptr;
  if (f->water_slot != 255) {
    mask = static_cast<uint8_t*>(m_alloc_debug(points, "d3_fl:Water(water_mask)"));
    if (mask) {
      std::memset(mask, 0, points);
      const int m = n - 1;
      // Water in the last four rows and columns is ignored.
      for (int i = 0; i <= n - 5; ++i)
        for (int j = 0; j <= n - 5; ++j) {
          if ((f->texture[i * n + j] & D3FL_SLOTMASK) != f->water_slot) continue;
          any = true;
          const int ti = i / t, tj = j / t;
          // A point on a tile's first row or column also lies on the edge of the tile before it,
          // so that tile needs water too. With t = 8, a point at row 16, column 3 marks the tiles
          // in tile rows 2 and 1.
          const bool up = i % t == 0 && i > 0, lf = j % t == 0 && j > 0;
          f->tiles[ti * D3FL_TILES + tj].has_water = 1;
          if (up) f->tiles[(ti - 1) * D3FL_TILES + tj].has_water = 1;
          if (lf) f->tiles[ti * D3FL_TILES + tj - 1].has_water = 1;
          if (up && lf) f->tiles[(ti - 1) * D3FL_TILES + tj - 1].has_water = 1;
          // Wets the eight neighbours as well, so the four quads around a water point have all
          // their corners wet. Indices wrap at the border: row -1 becomes n - 1.
          for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b) mask[((i + a) & m) * n + ((j + b) & m)] = 255;
        }
    }
  }

  uint8_t* label = nullptr;
  int* stack = nullptr;
  if (any) {
    if (f->water) {
      // Heights already present survive where the mask is wet. Points outside it turn dry, and
      // newly wet ones are marked unknown for FillUnknownHeights.
      for (size_t k = 0; k < points; ++k) {
        if (!mask[k])
          f->water[k] = 0;
        else if (!f->water[k])
          f->water[k] = 255;
      }
    } else {
      f->water = static_cast<uint8_t*>(m_alloc_debug(points, "d3_fl:Water(height)"));
      if (f->water) std::memcpy(f->water, mask, points);
    }
    label = static_cast<uint8_t*>(m_alloc_debug(points, "d3_fl:Water(CalcRegions)"));
    stack = static_cast<int*>(m_alloc_debug(points * sizeof(int), "d3_fl:Water(CalcRegions)"));
    // A failed allocation is handled like a floor with no water.
    if (!f->water || !label || !stack) any = false;
  }
  m_free(mask);

  if (any) {
    FillUnknownHeights(f);
    SetEdgeSplits(f);
    const int count = LabelQuads(f, label, stack);
    // Must come before the tiles are built, because their region entries store pointers into this
    // table.
    UpdateRegionTable(f, loaded, count);
    for (int ti = 0; ti < D3FL_TILES; ++ti)
      for (int tj = 0; tj < D3FL_TILES; ++tj)
        if (f->tiles[ti * D3FL_TILES + tj].has_water) BuildTile(f, ti, tj, label);
  } else {
    // Restore the count so the regions are all released below.
    f->region_count = static_cast<uint8_t>(loaded);
    FreeAllWater(f);
    for (tp_floortile& tile : f->tiles) tile.has_water = 0;
  }
  for (tp_floortile& tile : f->tiles)
    if (!tile.has_water) d3fl_FreeTileWater(tile);
  m_free(label);
  m_free(stack);
  f->flags |= D3FL_CHANGED;
}

// Brings each region up to the given tick: picks the texture frame, moves the texture offsets and
// recomputes the wave table that d3fl_DrawTileWater reads.
void d3fl_AnimateWater(uint32_t tick, int count, tp_waterregion* regions) {
  if (!regions) return;
  for (int i = 0; i < count; ++i) {
    tp_waterregion& r = regions[i];
    const tp_texture* tex = r.texture;
    if (tex && tex->frame_count > 0 && tex->speed >= 1 && tex->speed <= 10 && tex->anim_group != -1) {
      // At speed 3 a frame lasts 11 ticks, so with 4 frames tick 100 gives 100 / 11 = 9, and 9 % 4
      // = 1.
      const int frame = static_cast<int>((tick / kFrameTicks[tex->speed - 1]) % tex->frame_count);
      // Frame 0 is the region's own texture. Others are looked up by group and frame index among
      // entries still referenced; when none matches, the earlier frame stays.
      tp_texture* use = frame == 0 ? r.texture : nullptr;
      if (d3_Svc.TextureEntry)
        for (int k = 0; !use; ++k) {
          tp_texture* e = d3_Svc.TextureEntry(k);
          if (!e) break;
          if (e->refs > 0 && e->anim_group == tex->anim_group && e->frame_index == frame) use = e;
        }
      if (use) r.frame = use;
    }
    // The signed difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 32. A second call in the same tick changes nothing.
    const int32_t dt = static_cast<int32_t>(tick - r.last_update);
    if (dt <= 0) continue;
    const float d = static_cast<float>(dt);
    // Keeping only the fraction stops the offset from growing until float precision is lost; the
    // phases are wrapped at a full turn for the same reason.
    r.u_off = std::fmod(d * r.u_speed + r.u_off, 1.0f);
    r.v_off = std::fmod(d * r.v_speed + r.v_off, 1.0f);
    for (int k = 0; k < 4; ++k) r.wave_phase[k] = std::fmod(d * r.wave_speed[k] + r.wave_phase[k], kTwoPi);
    // Sixteen wave entries form a 4 by 4 pattern that repeats over the grid; j = 6 fills row 1,
    // column 2. The fixed terms in j give the points different phases, so they do not all move
    // together.
    for (int j = 0; j < 16; ++j) {
      const float fj = static_cast<float>(j);
      float* w = r.wave[j >> 2][j & 3];
      w[0] = std::sin(kTwoPi * std::cos(2.7f * fj) + r.wave_phase[0] + fj) * r.wave_amp[0];
      w[1] = std::cos(kTwoPi * std::sin(kPi - 2.4f * fj) + r.wave_phase[1] + fj) * r.wave_amp[1];
      w[2] = std::sin(fj - kTwoPi * std::cos(2.5f * fj) + r.wave_phase[2] + 2.2f) * r.wave_amp[2];
      w[3] = std::cos(fj - kTwoPi * std::sin(2.6f * fj + kPi) + r.wave_phase[3] + 4.0f) * r.wave_amp[3];
    }
    r.last_update = tick;
  }
}

// Searches the strips left by BuildTile, with both end columns included. A strip carries one
// region number, so all of its points answer with the same one. Off the grid, or on no strip, the
// result is -1.
int d3fl_GetWaterRegion(const tp_floor* f, int col, int row) {
  if (!f || !f->n || col < 1 || row < 1 || col > f->n - 1 || row > f->n - 1) return -1;
  const int ti = row / f->t, tj = col / f->t;
  if (ti >= D3FL_TILES || tj >= D3FL_TILES) return -1;
  const tp_waterstrip* s = f->tiles[ti * D3FL_TILES + tj].strips;
  if (!s) return -1;
  for (; s->row != -1; ++s)
    if (s->row == row && col >= s->first_col && col <= s->last_col) return s->region;
  return -1;
}

// Rewrites the tile's vertices from the current waves, light and camera, then draws one run of
// triangles for each region entry.
void d3fl_DrawTileWater(tp_floor* f, int tile_index) {
  if (!f || tile_index < 0 || tile_index >= D3FL_TILES * D3FL_TILES) return;
  tp_floortile& tile = f->tiles[tile_index];
  if (!tile.has_water || !tile.water_vb || !tile.water_ib || !tile.visible || !tile.strips || !f->water) return;
  const int n = f->n, m = n - 1;

  // How steeply the camera looks down on the floor.
  float view = 0.0f;
  if (d3_ActiveCamera) {
    tp_matrix rot;
    d3_GetObjectMatrix(nullptr, d3_ActiveCamera, 1, &rot);
    const tp_vec& a = f->height_axis;
    const float x = a.x * rot.m[0] + a.y * rot.m[4] + a.z * rot.m[8];
    const float y = a.x * rot.m[1] + a.y * rot.m[5] + a.z * rot.m[9];
    const float z = a.x * rot.m[2] + a.y * rot.m[6] + a.z * rot.m[10];
    const float len = std::sqrt(x * x + y * y + z * z);
    // 1 when the floor's height axis lies along the camera's z axis, 0 when it is at right angles
    // to it. A zero axis gives 0 rather than a division by zero.
    view = len > 0.0f ? std::fabs(z) / len : 0.0f;
  }
  // Runs from 0.5 in a level view to -0.5 looking straight down, so a positive alpha_view makes
  // water more transparent from above. With alpha 100 and alpha_view 63, before the wave is added,
  // that is 131 against 68.
  const float V = 0.5f - view;

  // Discarding drops the old contents, so the loop must write each vertex that the indices use.
  auto* v = static_cast<Vertex*>(pl_gfx8_Lock(tile.water_vb, 0, 0, PL_LOCK_DISCARD));
  if (!v) return;
  int k = 0;
  for (const tp_waterstrip* s = tile.strips; s->row != -1; ++s) {
    // A strip without a valid region still writes its vertices, with no wave and a strength of 0,
    // so the ones after it keep their places.
    const tp_waterregion* reg = s->region < f->region_count && f->regions ? &f->regions[s->region] : nullptr;
    const int r = s->row;
    for (int c = s->first_col; c <= s->last_col && k < tile.water_vertex_count; ++c, ++k) {
      static const float kNone[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      // Chosen by grid position rather than by place in the tile, so a point on a shared edge
      // moves alike in both tiles when its strips have the same region.
      const float* w = reg ? reg->wave[r & 3][c & 3] : kNone;
      const float fr = static_cast<float>(r), fc = static_cast<float>(c);
      const float wh = static_cast<float>(f->water[(r & m) * n + (c & m)]);
      Vertex& o = v[k];
      o.x = fr * f->row_axis.x + fc * f->col_axis.x + w[0];
      o.y = fr * f->row_axis.y + fc * f->col_axis.y + wh * f->height_axis.y + w[1];
      o.z = fr * f->row_axis.z + fc * f->col_axis.z + w[2];
      const float base = reg ? static_cast<float>(reg->alpha) + V * reg->alpha_view : 0.0f;
      const uint32_t A = Clamp255(std::trunc(base + w[3]));
      if (reg && (reg->flags & 1)) {
        // With flag 1 the strength goes into the colour as a grey and alpha is full; otherwise it
        // goes into alpha and the colour comes from the floor's light.
        o.colour = (255u << 24) | (A << 16) | (A << 8) | A;
      } else {
        const uint8_t lb = f->light ? f->light[(r & m) * n + (c & m)] : 0;
        // The low seven bits hold the brightness, doubled to 0 to 254; the top bit adds the
        // directional light. 0xC0 gives 128 plus that light.
        const float a = static_cast<float>((lb & 0x7F) * 2);
        uint32_t rgb = 0;
        for (int ch = 0; ch < 3; ++ch) {
          float x = a * f->light_colour[ch] + d3_W.ambient[ch] + ((lb & 0x80) ? d3_W.light_dir[ch] : 0.0f);
          rgb = (rgb << 8) | Clamp255(std::round(x));
        }
        o.colour = (A << 24) | rgb;
      }
      // The texture coordinates are the grid column and row, so the texture advances by one whole
      // unit per grid step; the region's offsets slide it.
      o.u = fc + (reg ? reg->u_off : 0.0f);
      o.v = fr + (reg ? reg->v_off : 0.0f);
    }
  }
  pl_gfx8_Unlock(tile.water_vb);

  d3_AddFrameStats(tile.water_tri_count, tile.water_vertex_count);
  pl_gfx8_SetVertexShader(kFvf);
  pl_gfx8_SetStreamSource(0, tile.water_vb, sizeof(Vertex));
  pl_gfx8_SetIndices(tile.water_ib, 0);
  for (int i = 0; i < tile.water_region_count; ++i) {
    const tp_tileregion& e = tile.water_regions[i];
    if (!e.region || e.tri_count <= 0) continue;
    d3d_SetMaterialState(e.region->alpha, (e.region->flags & 1) ? 1 : 0, 0, (e.region->flags & 2) ? 1 : 0, 0);
    pl_gfx8_SetRenderState(PL_RS_ZBIAS, 0);
    pl_gfx8_SetTexture(0, e.region->frame ? e.region->frame->device : 0);
    pl_gfx8_DrawIndexedPrimitive(PL_PT_TRIANGLELIST, static_cast<unsigned>(e.low_vertex),
                                 static_cast<unsigned>(e.vertex_range), static_cast<unsigned>(e.first_index),
                                 static_cast<unsigned>(e.tri_count));
  }
}

void d3fl_DrawWater(tp_floor* f, int animate) {
  if (!f || !f->n) return;
  pl_Matrix world, cam, move;
  pl_MatrixIdentity(&cam);
  if (d3_ActiveCamera) d3_GetObjectMatrix(nullptr, d3_ActiveCamera, 0, &cam);
  pl_MatrixTranslation(&move, f->origin.x, f->origin.y, f->origin.z);
  // The camera's matrix goes into the world transform, so the vertices can stay in floor
  // coordinates.
  pl_MatrixMultiply(&world, &move, &cam);
  pl_gfx8_SetTransform(PL_TS_WORLD, world.m);
  // Done once before any tile is drawn, since tiles share regions and must all see the same waves.
  if (animate) d3fl_AnimateWater(tb_Ticks.load(), f->region_count, f->regions);
  // The water's moving frames look the same under trilinear sampling.
  const uint32_t min_filter = d3d_BeginTrilinear();
  for (int i = 0; i < D3FL_TILES * D3FL_TILES; ++i)
    if (f->tiles[i].visible) d3fl_DrawTileWater(f, i);
  d3d_EndTrilinear(min_filter);
  // Each region drawn leaves the bias at 0; this sets 16 for whatever is drawn next.
  pl_gfx8_SetRenderState(PL_RS_ZBIAS, 16);
}

namespace {
void SvcDrawWater() { d3fl_DrawWater(d3_W.floor, 1); }
}  // namespace

void d3fl_InstallWater(d3_Services* s) { s->DrawWater = SvcDrawWater; }

// The region entries only point into the floor's table, so no texture is released here. Clearing
// the handles, pointers and counts leaves the tile ready to be built again.
void d3fl_FreeTileWater(tp_floortile& t) {
  if (t.water_ib) pl_gfx8_Release(t.water_ib);
  if (t.water_vb) pl_gfx8_Release(t.water_vb);
  m_free(t.water_regions);
  m_free(t.strips);
  t.water_ib = t.water_vb = 0;
  t.water_regions = nullptr;
  t.strips = nullptr;
  t.water_region_count = t.water_vertex_count = t.water_tri_count = 0;
  t.has_water = 0;
}
