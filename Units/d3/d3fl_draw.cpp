// The floor's drawable form: split maps, tile bounds, per-tile texture
// layers and their device meshes, the light map with baked vertex colours,
// tile culling, the three drawing passes and the view extent for the fog.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "d3_intern.h"
#include "d3fl.h"
#include "d3fl_intern.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_gfx8_math.h"
#include "pl_sys.h"

namespace {

// Turns the floor's height and slot maps into per-tile vertex and index lists, makes device meshes
// from them, and draws them with light baked into the vertex colours. d3fl_RebuildFloor runs the
// chain in its needed order: split maps, bounds, lists, meshes, light. The lists stay in memory,
// so a lost device needs only d3fl_CreateDeviceData, which ends by writing the vertices through
// d3fl_CalcFloorLight. In a frame, SvcPrepare culls the tiles and then refreshes their composed
// textures, and SvcDraw draws what those two steps left in the tiles.
constexpr uint32_t kFvf = D3FL_FVF;
using Vertex = d3fl_Vertex;
// Vertex buffer dynamic and write-only, index buffer managed and write-only.
constexpr uint32_t kMeshOptions = PL_MESH_VB_DYNAMIC | PL_MESH_WRITEONLY | (PL_MESH_MANAGED & ~PL_MESH_VB_MANAGED);

// Wraps by masking, so n must be a power of two: with n = 256, column 256 reads column 0 and
// column -1 reads column 255.
int SlotAt(const tp_floor* f, int r, int c) {
  const int m = f->n - 1;
  return f->texture[(r & m) * f->n + (c & m)] & D3FL_SLOTMASK;
}
// Wraps as SlotAt does; the normals in d3fl_CalcFloorLight count on it for row and column -1 and
// n.
int HeightAt(const tp_floor* f, int r, int c) {
  const int m = f->n - 1;
  return f->height[(r & m) * f->n + (c & m)];
}

// Every point of rows y .. y+s and columns x .. x+s (wrapping) has one slot.
bool Uniform(const tp_floor* f, int x, int y, int s) {
  const int first = SlotAt(f, y, x);
  // Both ends are included: s = 1 tests the four corners of one quad, s = 2 tests nine points.
  for (int r = y; r <= y + s; ++r)
    for (int c = x; c <= x + s; ++c)
      if (SlotAt(f, r, c) != first) return false;
  return true;
}

// Fills one map per level with quads of 1, 2 and 4 points a side, so the maps are n, n/2 and n/4
// entries wide. A level without a map is skipped.
void BuildSplitMaps(tp_floor* f) {
  for (int level = 0; level < 3; ++level) {
    uint8_t* map = f->split[level];
    if (!map) continue;
    const int k = 1 << level, side = f->n / k;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j) {
        const int r = i * k, c = j * k;
        // d1 is the height step along (r, c) to (r+k, c+k), d2 the step along the other diagonal.
        // With d1 = 0 and d2 = 30 the ALT bit is set, and ListBuilder::Quad then cuts the quad
        // along the d2 diagonal; a tie sets ALT too.
        const int d1 = std::abs(HeightAt(f, r, c) - HeightAt(f, r + k, c + k));
        const int d2 = std::abs(HeightAt(f, r, c + k) - HeightAt(f, r + k, c));
        uint8_t b = 0;
        if (d1 <= d2) b |= D3FL_SPLIT_ALT;
        // Uniform takes the column first, hence c before r.
        if (Uniform(f, c, r, k)) b |= D3FL_SPLIT_ONETEX;
        map[i * side + j] = b;
      }
  }
}

void TileBounds(tp_floor* f) {
  const int t = f->t, m = f->n - 1;
  for (int i = 0; i < D3FL_TILES; ++i)
    for (int j = 0; j < D3FL_TILES; ++j) {
      tp_floortile& tile = f->tiles[i * D3FL_TILES + j];
      int low = 255, high = 0;
      // The end row and column are included because the tile's quads reach the points it shares
      // with its neighbours; without them the culling box could be too small.
      for (int r = i * t; r <= (i + 1) * t; ++r)
        for (int c = j * t; c <= (j + 1) * t; ++c) {
          const int p = (r & m) * f->n + (c & m);
          const int h = f->height[p];
          low = h < low ? h : low;
          high = h > high ? h : high;
          // A water value of 0 counts as no water at that point, so it does not pull the low bound
          // down to 0.
          if (f->water && f->water[p] > 0) {
            const int w = f->water[p];
            low = w < low ? w : low;
            high = w > high ? w : high;
          }
        }
      tile.low = static_cast<uint8_t>(low);
      tile.high = static_cast<uint8_t>(high);
    }
}

// The layer owns these blocks. The counts go to 0 with them, so that MakeMesh makes no mesh for a
// list that is not built again. Device meshes are left alone; d3fl_BuildLayers releases those
// beforehand.
void FreeLists(tp_floorlayer& l) {
  m_free(l.blend_attr);
  m_free(l.solid_verts);
  m_free(l.blend_verts);
  m_free(l.solid_index);
  m_free(l.blend_index);
  l.blend_attr = nullptr;
  l.solid_verts = l.blend_verts = nullptr;
  l.solid_index = l.blend_index = nullptr;
  l.solid_vertex_count = l.blend_vertex_count = 0;
  l.solid_face_count = l.blend_face_count = 0;
  l.has_second_subset = 0;
}

// Bits of the slots at a quad's corners; slots above 7 are empty and count for none.
unsigned QuadSlots(const tp_floor* f, int r, int c, bool* mixed) {
  const int s[4] = {SlotAt(f, r, c), SlotAt(f, r, c + 1), SlotAt(f, r + 1, c), SlotAt(f, r + 1, c + 1)};
  *mixed = !(s[0] == s[1] && s[0] == s[2] && s[0] == s[3]);
  // Corners 0, 0, 2, 2 give bits 5. Corners holding two different empty slots give 0 with *mixed
  // still true, a case BuildTile handles apart.
  unsigned bits = 0;
  for (int v : s)
    if (v < D3FL_SLOTS) bits |= 1u << v;
  return bits;
}

// Maps 0 .. 32767 evenly onto -amount .. +amount: for 0.05, a draw of 0 gives -0.05 and 32767
// gives +0.05.
float Jitter(float amount) {
  return static_cast<float>(pl_rand() & 0x7FFF) / 32767.0f * 2.0f * amount - amount;
}

// One list (solid or blend) of a layer: its vertices shared through a map
// of the tile's (t+1) x (t+1) points, numbered in order of first use.
struct ListBuilder {
  tp_floor* f;
  int slot, top, left, t;
  bool blend;
  // One entry per tile point, -1 until the point is used; the caller must reset it before each
  // list, since numbering restarts at 0.
  int* vmap;
  int32_t* verts;
  uint16_t* index;
  int nverts = 0, nfaces = 0;

  // Returns the list's number for a map point, adding the point at its first use. Rows and columns
  // are not wrapped here, so they must lie inside the map.
  int Take(int r, int c) {
    int& v = vmap[(r - top) * (t + 1) + (c - left)];
    if (v >= 0) return v;
    v = nverts++;
    const int p = r * f->n + c;
    // In a blend list the alpha is 255 at corners of this slot and 0 at the others, so the texture
    // fades out across the quad. A solid list is opaque throughout.
    const uint32_t alpha = (!blend || SlotAt(f, r, c) == slot) ? 255u : 0u;
    // The map index takes the low 24 bits and alpha the top 8; FillVertices takes them apart
    // again.
    verts[v] = static_cast<int32_t>(static_cast<uint32_t>(p) | (alpha << 24));
    // The tile's side columns keep an exact u and its top and bottom rows an exact v; the jitter
    // moves only the other coordinates.
    const float eu = (c == left || c == left + t) ? 0.0f : Jitter(f->uv_jitter);
    const float ev = (r == top || r == top + t) ? 0.0f : Jitter(f->uv_jitter);
    // f->uv holds one pair per map point, shared by the lists of all slots. A later list
    // overwrites an earlier jitter, but FillVertices reads the table after the lists are built, so
    // the layers agree at each point. Column 5 at step 0.25 gives u = 1.25 before jitter.
    f->uv[2 * p] = static_cast<float>(c) * f->uv_step + eu;
    f->uv[2 * p + 1] = static_cast<float>(r) * f->uv_step + ev;
    return v;
  }
  void Quad(int r, int c) {
    const int p00 = Take(r, c), p01 = Take(r, c + 1), p10 = Take(r + 1, c), p11 = Take(r + 1, c + 1);
    const bool alt = (f->split[0][r * f->n + c] & D3FL_SPLIT_ALT) != 0;
    // With ALT the two triangles share the edge p01-p10, otherwise p00-p11. The corner order keeps
    // the same winding in both cases, so culling treats them alike.
    const int tri[6] = {alt ? p00 : p10, alt ? p01 : p00, alt ? p10 : p11,
                        alt ? p10 : p11, alt ? p01 : p00, alt ? p11 : p01};
    // Indices are 16 bits wide, so the (t+1) x (t+1) points of a tile must not exceed 65536.
    for (int k = 0; k < 6; ++k) index[nfaces * 3 + k] = static_cast<uint16_t>(tri[k]);
    nfaces += 2;
  }
};

// Chooses which slots of the tile may replace what lies beneath, then builds a solid and a blend
// list for each slot. Quads are counted before they are listed, so that each block can be sized
// once.
void BuildTile(tp_floor* f, int ti, int tj) {
  const int n = f->n, t = f->t;
  tp_floortile& tile = f->tiles[ti * D3FL_TILES + tj];
  const int top = ti * t, left = tj * t;

  // Replace set: the mask of least overdraw, ties to the lower mask.
  const int qr_end = (ti + 1) * t < n - 1 ? (ti + 1) * t : n - 1;
  const int qc_end = (tj + 1) * t < n - 1 ? (tj + 1) * t : n - 1;
  // Held at 0 or above, for a tile that starts at or past the last quad. The rows of touched and
  // overdraw stay t wide even when fewer columns are scanned.
  const int qrows = qr_end - top > 0 ? qr_end - top : 0, qcols = qc_end - left > 0 ? qc_end - left : 0;
  const size_t quads = static_cast<size_t>(t) * static_cast<size_t>(t);
  std::vector<uint8_t> touched(quads), overdraw(quads);
  std::vector<int> vmap(static_cast<size_t>((t + 1) * (t + 1)));
  // 0 marks a quad one texture covers; a mixed quad of empty slots only
  // leaves every mask invalid.
  bool empty_blend = false;
  for (int r = 0; r < qrows; ++r)
    for (int c = 0; c < qcols; ++c) {
      bool mixed = false;
      const unsigned bits = QuadSlots(f, top + r, left + c, &mixed);
      if (!mixed) continue;
      touched[r * t + c] = static_cast<uint8_t>(bits);
      if (!bits) empty_blend = true;
    }
  // A slot without a texture is not drawn, so it may not serve as a replacing slot.
  unsigned usable = 0;
  for (int s = 0; s < D3FL_SLOTS; ++s)
    if (f->slot[s]) usable |= 1u << s;
  // Quads counted by the slot set they touch: a mask's cost needs only the sets.
  long sets[256] = {};
  for (size_t q = 0; q < quads; ++q)
    if (touched[q]) ++sets[touched[q]];
  int best_mask = 0;
  long best_cost = 0;
  // Cost is the number of extra replacing layers over the mixed quads. With 10 quads of slots 0
  // and 1 (set 3) and 5 of slots 1 and 2 (set 6), mask 2 meets both sets once and costs 0, mask 7
  // costs 10 + 5 = 15, and mask 1 is invalid because it misses set 6.
  for (unsigned k = 1; k <= 255 && !empty_blend; ++k) {
    if (k & ~usable) continue;
    long cost = 0;
    bool valid = true;
    for (unsigned b = 1; b < 256 && valid; ++b) {
      if (!sets[b]) continue;
      const int count = __builtin_popcount(b & k);
      // A quad touched by no replacing slot would have nothing to lay the base for the added
      // layers.
      if (count == 0) valid = false;
      cost += sets[b] * (count - 1);
    }
    if (valid && (best_mask == 0 || cost < best_cost)) best_mask = static_cast<int>(k), best_cost = cost;
  }
  // Holds how many replacing slots meet in each mixed quad; the blend lists below count it down.
  // Without a mask it is 0 throughout and each layer gets mode 2.
  for (size_t q = 0; q < quads; ++q)
    overdraw[q] = best_mask ? static_cast<uint8_t>(__builtin_popcount(touched[q] & best_mask)) : 0;

  // The last tile row and column stop 4 quads short of the map's edge (no
  // quads at all while a tile is 4 points or less wide).
  const int lr = ti == D3FL_TILES - 1 ? t - 4 : t, lc = tj == D3FL_TILES - 1 ? t - 4 : t;
  for (int l = 0; l < D3FL_SLOTS; ++l) {
    tp_floorlayer& layer = tile.layer[l];
    FreeLists(layer);
    // Mode 1 draws the blend list's first subset in the replace pass; mode 2 adds the whole blend
    // list.
    layer.mode = (best_mask >> l) & 1 ? 1 : 2;
    int solid = 0, blend = 0;
    for (int r = 0; r < lr; ++r)
      for (int c = 0; c < lc; ++c) {
        const int a = SlotAt(f, top + r, left + c) == l, b = SlotAt(f, top + r, left + c + 1) == l;
        const int d = SlotAt(f, top + r + 1, left + c) == l, e = SlotAt(f, top + r + 1, left + c + 1) == l;
        const int hits = a + b + d + e;
        // Four hits put the quad in this slot's solid list, one to three in its blend list. A quad
        // with corners 0, 0, 1, 2 thus enters the blend lists of slots 0, 1 and 2.
        if (hits == 4) ++solid;
        else if (hits > 0) ++blend;
      }
    for (int pass = 0; pass < 2; ++pass) {
      const int count = pass ? blend : solid;
      if (!count) continue;
      // With t = 16 there are 17 x 17 = 289 points: 100 quads reserve 289 vertices rather than
      // 400, and 10 quads reserve 40.
      const size_t nv = static_cast<size_t>((t + 1) * (t + 1));
      // At most four new vertices per quad.
      const size_t most = std::min(nv, 4 * static_cast<size_t>(count));
      auto* verts = static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * most, "d3fl:LayerVerts"));
      auto* index = static_cast<uint16_t*>(m_alloc_debug(sizeof(uint16_t) * 6 * static_cast<size_t>(count),
                                                         "d3fl:LayerIndex"));
      int32_t* attr = nullptr;
      if (pass && layer.mode == 1)
        attr = static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * 2 * static_cast<size_t>(count), "d3fl:Attr"));
      // When a block can't be had, the list stays empty as FreeLists left it, and the other lists
      // are still built.
      if (!verts || !index || (pass && layer.mode == 1 && !attr)) {
        m_free(verts);
        m_free(index);
        m_free(attr);
        continue;
      }
      for (size_t k = 0; k < nv; ++k) vmap[k] = -1;
      ListBuilder lb{f, l, top, left, t, pass == 1, vmap.data(), verts, index};
      bool second = false;
      for (int r = 0; r < lr; ++r)
        for (int c = 0; c < lc; ++c) {
          const int a = SlotAt(f, top + r, left + c) == l, b = SlotAt(f, top + r, left + c + 1) == l;
          const int d = SlotAt(f, top + r + 1, left + c) == l, e = SlotAt(f, top + r + 1, left + c + 1) == l;
          const int hits = a + b + d + e;
          if (pass ? (hits == 0 || hits == 4) : hits != 4) continue;
          if (attr) {
            // Of the replacing slots in a quad, only the last may replace, or it would wipe out
            // the earlier ones. With slots 0, 2 and 5 the count starts at 3: slot 0 gets value 1
            // and leaves 2, slot 2 gets 1 and leaves 1, slot 5 gets 0. Value 1 puts the faces in
            // the second subset, which is added.
            uint8_t& o = overdraw[r * t + c];
            const int32_t value = o > 1 ? 1 : 0;
            if (o > 1) --o, second = true;
            // Set before Quad, which moves nfaces past the two faces these values belong to.
            attr[lb.nfaces] = attr[lb.nfaces + 1] = value;
          }
          lb.Quad(top + r, left + c);
        }
      if (pass) {
        // With no face in the second subset the attributes carry nothing; MakeMesh writes 0 for a
        // null list and the extra draw is skipped.
        if (attr && !second) m_free(attr), attr = nullptr;
        layer.blend_verts = verts;
        layer.blend_index = index;
        layer.blend_attr = attr;
        layer.blend_vertex_count = lb.nverts;
        layer.blend_face_count = lb.nfaces;
        layer.has_second_subset = attr ? 1 : 0;
      } else {
        layer.solid_verts = verts;
        layer.solid_index = index;
        layer.solid_vertex_count = lb.nverts;
        layer.solid_face_count = lb.nfaces;
      }
    }
  }
}

// Makes the mesh with indices and subsets but without vertices, which FillVertices writes. An
// empty list gives 0, the handle that the drawing code skips.
uint32_t MakeMesh(int faces, int verts, const uint16_t* index, const int32_t* attr) {
  if (faces <= 0 || verts <= 0) return 0;
  const uint32_t mesh =
      pl_gfx8_CreateMeshFVF(static_cast<unsigned>(faces), static_cast<unsigned>(verts), kMeshOptions, kFvf);
  if (!mesh) return 0;
  if (uint16_t* ib = pl_gfx8_MeshLockIB(mesh, 0)) {
    std::memcpy(ib, index, sizeof(uint16_t) * 3 * static_cast<size_t>(faces));
    pl_gfx8_MeshUnlock(mesh);
  }
  if (uint32_t* ab = pl_gfx8_MeshLockAttr(mesh, 0)) {
    for (int k = 0; k < faces; ++k) ab[k] = attr ? static_cast<uint32_t>(attr[k]) : 0u;
    pl_gfx8_MeshUnlock(mesh);
  }
  return mesh;
}

// The limits are tested before the cast, because converting a float outside the target's range is
// undefined.
uint8_t Clamp255(float v) { return v >= 255.0f ? 255 : v <= 0.0f ? 0 : static_cast<uint8_t>(v); }

struct LightScan {
  tp_floor* f;
  tp_d3object* sun;
};

// Keeps the first D3_PLIGHT that has D3FB_PLIGHTOFF set as the sun, and sets bit 0x80 on the floor
// points that a D3_LIGHT or D3_RLIGHT reaches.
int8_t LightVisitor(tp_d3object* o, void* arg) {
  auto* s = static_cast<LightScan*>(arg);
  tp_floor* f = s->f;
  if (o->type == D3_PLIGHT) {
    if (!s->sun && (o->flags_b & D3FB_PLIGHTOFF)) s->sun = o;
    return 1;
  }
  if (o->type != D3_LIGHT && o->type != D3_RLIGHT) return 1;
  const float range = o->light[0], intensity = o->light[1];
  // Intensity only decides whether the light counts. The mark is a single bit, so overlapping
  // lights do not add up.
  if (!(intensity > 0.0f) || !(range > 0.0f)) return 1;
  const tp_vec zero{0.0f, 0.0f, 0.0f};
  tp_vec p{};
  d3_LocalPointToWorld(o, &zero, &p);
  int c0 = 0, r0 = 0;
  float h = 0.0f;
  if (!d3fl_GetFloorHeight(f, &p, 0, &c0, &r0, &h)) return 1;
  // The radius of the light's sphere where it cuts the floor's height under the light: range 10
  // and height 6 give reach2 = 64, a radius of 8. Slopes around that point are not followed.
  const float dh = p.y - h, reach2 = range * range - dh * dh;
  if (!(reach2 > 0.0f)) return 1;
  // The radius in grid steps, taken from the column axis for rows as well, so the grid is treated
  // as square. A radius of 8 with steps of 2 gives q = 4.
  const float q = f->col_axis.x != 0.0f ? std::sqrt(reach2) / std::fabs(f->col_axis.x) : 0.0f;
  if (q > 1.0f) {
    const int qi = static_cast<int>(q);
    // The circle's edge is left out: for q = 4, q2 is 16, so an offset of (3, 2) with 13 is lit
    // and (4, 0) with 16 is not.
    const long q2 = std::lround(q * q);
    for (int r = r0 - qi < 0 ? 0 : r0 - qi; r <= r0 + qi && r < f->n; ++r)
      for (int c = c0 - qi < 0 ? 0 : c0 - qi; c <= c0 + qi && c < f->n; ++c)
        if (static_cast<long>((c - c0) * (c - c0) + (r - r0) * (r - r0)) < q2) f->light[r * f->n + c] |= 0x80;
  } else {
    // A reach of one step or less marks just the point under the light.
    f->light[r0 * f->n + c0] |= 0x80;
  }
  return 1;
}

void FillVertices(tp_floor* f, uint32_t mesh, const int32_t* list, int count, const float ambient[3],
                  const float local[3]) {
  if (!mesh || !list) return;
  // The old contents are discarded, so the loop must write each vertex in full, positions
  // included, even when only the light changed.
  auto* v = static_cast<Vertex*>(pl_gfx8_MeshLockVB(mesh, PL_LOCK_DISCARD));
  if (!v) return;
  for (int k = 0; k < count; ++k) {
    const uint32_t e = static_cast<uint32_t>(list[k]);
    const int p = static_cast<int>(e & 0xFFFFFF);
    const int r = p / f->n, c = p % f->n;
    // The level's 7 bits are doubled to the 0 .. 254 scale. Level 100 with colour 0.5, ambient 40
    // and a local light of 60 gives 100 + 40 + 60 = 200.
    const float a = static_cast<float>((f->light[p] & 0x7F) * 2);
    const bool lit = (f->light[p] & 0x80) != 0;
    uint8_t ch[3];
    for (int i = 0; i < 3; ++i)
      ch[i] = Clamp255(std::round(a * f->light_colour[i] + ambient[i] + (lit ? local[i] : 0.0f)));
    // Positions leave out the floor's origin, which d3fl_DrawFloor adds through the world matrix.
    v[k].x = static_cast<float>(c) * f->col_axis.x;
    v[k].y = static_cast<float>(f->height[p]) * f->height_axis.y;
    v[k].z = static_cast<float>(r) * f->row_axis.z;
    // The top byte of the list entry is the blend alpha and passes into the colour unchanged.
    v[k].colour = (e & 0xFF000000u) | (static_cast<uint32_t>(ch[0]) << 16) | (static_cast<uint32_t>(ch[1]) << 8) | ch[2];
    v[k].u = f->uv[2 * p];
    v[k].v = f->uv[2 * p + 1];
  }
  pl_gfx8_MeshUnlock(mesh);
}

tp_floor* CurrentFloor() { return d3_W.floor; }

// The point is a row vector times the matrix, with the translation in elements 12 to 14.
tp_vec Transform(const pl_Matrix& m, const tp_vec& p) {
  return tp_vec{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

void SvcPrepare() {
  if (tp_floor* f = CurrentFloor()) {
    // Culling goes first: the cache update reads the visible flag and camera distance it sets.
    d3fl_CullTiles(f);
    d3fl_UpdateTileCache(f);
  }
}
void SvcDraw() {
  if (tp_floor* f = CurrentFloor()) d3fl_DrawFloor(f);
}
float SvcDistance(tp_d3object* camera) {
  tp_floor* f = CurrentFloor();
  if (!f || !camera) return 0.0f;
  const tp_vec zero{0.0f, 0.0f, 0.0f};
  tp_vec pos{};
  d3_LocalPointToWorld(camera, &zero, &pos);
  pl_Matrix rot;
  d3_GetObjectMatrix(nullptr, camera, 1, &rot);
  return d3fl_FloorViewExtent(f, &pos, &rot);
}
void SvcInvalidate() {
  // 255 means not culled yet. Drawing and the cache update skip such a tile until d3fl_CullTiles
  // sets it to 0 or 1.
  if (tp_floor* f = CurrentFloor())
    for (tp_floortile& t : f->tiles) t.visible = 255;
}
void SvcRelease() {
  if (tp_floor* f = CurrentFloor()) d3fl_ReleaseDeviceData(f);
}
void SvcRestore() {
  if (tp_floor* f = CurrentFloor()) d3fl_CreateDeviceData(f);
}
void SvcLight() {
  if (tp_floor* f = CurrentFloor()) d3fl_CalcFloorLight(f);
}

}  // namespace

// The vertex colours are baked into the composed tile textures too, so a change of light has to
// invalidate those.
void d3fl_MarkRelight(tp_floor* f) {
  if (f) f->flags |= D3FL_CHANGED;
  d3fl_InvalidateTileCache(f);
}

bool d3fl_IsUniformTexture(const tp_floor* f, int x, int y, int s) { return f && f->texture && Uniform(f, x, y, s); }

void d3fl_RebuildFloor(tp_floor* f) {
  if (!f || !f->height || !f->texture || !f->n) return;
  // Must come before d3fl_BuildLayers, which corrects the finest split map and copies its cuts
  // into the index lists.
  BuildSplitMaps(f);
  d3fl_PrepareFloorWater(f);
  TileBounds(f);
  // Both values are read while the lists are built, so they are set first. A step of 0.25 repeats
  // a texture every four quads.
  f->uv_jitter = 0.05f;
  f->uv_step = 0.25f;
  d3fl_BuildLayers(f);
  d3fl_CreateDeviceData(f);
  // Set here as well because d3fl_CalcFloorLight returns before marking anything when the floor
  // has no light map.
  f->flags |= D3FL_CHANGED;
}

// Rebuilds the lists of all tiles and leaves the layers without device meshes;
// d3fl_CreateDeviceData has to follow before they can be drawn.
void d3fl_BuildLayers(tp_floor* f) {
  if (!f || !f->texture || !f->split[0] || !f->uv || f->t <= 0) return;
  const int n = f->n;
  // Quads whose diagonals carry different slots turn their split so the
  // texture edge follows one diagonal.
  for (int r = 0; r < n - 1; ++r)
    for (int c = 0; c < n - 1; ++c) {
      // Corners 0, 1 on top and 1, 1 below differ between p00 and p11, so ALT cuts along p01-p10
      // and sets the odd corner apart. If only p01 and p10 differ, the cut runs along p00-p11.
      // Quads with both pairs equal keep the choice made from the heights.
      uint8_t& b = f->split[0][r * n + c];
      if (SlotAt(f, r, c) != SlotAt(f, r + 1, c + 1))
        b |= D3FL_SPLIT_ALT;
      else if (SlotAt(f, r, c + 1) != SlotAt(f, r + 1, c))
        b &= static_cast<uint8_t>(~D3FL_SPLIT_ALT);
    }
  for (tp_floortile& tile : f->tiles)
    for (tp_floorlayer& l : tile.layer) {
      // d3fl_CreateDeviceData fills only empty handles, so an old mesh left here would stay in use
      // with the counts of the old lists.
      if (l.solid_mesh) pl_gfx8_Release(l.solid_mesh);
      if (l.blend_mesh) pl_gfx8_Release(l.blend_mesh);
      l.solid_mesh = l.blend_mesh = 0;
    }
  // The tiles' one-pass meshes follow the heights and splits: made again
  // with the device data; their textures are composed again.
  d3fl_ReleaseTileCache(f, true);
  for (int i = 0; i < D3FL_TILES; ++i)
    for (int j = 0; j < D3FL_TILES; ++j) BuildTile(f, i, j);
}

// Makes only what has no handle yet, so it serves both a new floor and a restored device.
void d3fl_CreateDeviceData(tp_floor* f) {
  if (!f) return;
  for (tp_floortile& tile : f->tiles) {
    // 24 bytes are one vertex: three position floats, a 32-bit colour and two texture coordinates.
    if (tile.has_water && !tile.water_vb && tile.water_vertex_count > 0)
      tile.water_vb = pl_gfx8_CreateVertexBuffer(static_cast<unsigned>(tile.water_vertex_count) * 24u,
                                                 PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY, kFvf, PL_POOL_DEFAULT);
    for (tp_floorlayer& l : tile.layer) {
      if (!l.solid_mesh) l.solid_mesh = MakeMesh(l.solid_face_count, l.solid_vertex_count, l.solid_index, nullptr);
      if (!l.blend_mesh) l.blend_mesh = MakeMesh(l.blend_face_count, l.blend_vertex_count, l.blend_index, l.blend_attr);
    }
  }
  d3fl_CreateTileMeshes(f);
  // The new layer meshes hold no vertices until this call fills them.
  d3fl_CalcFloorLight(f);
}

// The lists, their counts and the jittered coordinates remain, so d3fl_CreateDeviceData brings
// back the same floor. The cache keeps its texture sizes for the same reason.
void d3fl_ReleaseDeviceData(tp_floor* f) {
  if (!f) return;
  for (tp_floortile& tile : f->tiles) {
    if (tile.has_water && tile.water_vb) {
      pl_gfx8_Release(tile.water_vb);
      tile.water_vb = 0;
    }
    for (tp_floorlayer& l : tile.layer) {
      if (l.solid_mesh) pl_gfx8_Release(l.solid_mesh);
      if (l.blend_mesh) pl_gfx8_Release(l.blend_mesh);
      l.solid_mesh = l.blend_mesh = 0;
    }
  }
  d3fl_ReleaseTileCache(f, true);
}

uint8_t d3fl_SetFloorShading(tp_floor* f, uint8_t mode, int recompute) {
  if (!f) return 0;
  mode &= 15;
  if ((f->shading & 15) == mode) return f->shading;
  // The mode has the low four bits and the high four are kept: shading 0x35 with mode 2 becomes
  // 0x32.
  f->shading = static_cast<uint8_t>((f->shading & 0xF0) | mode);
  if (recompute) d3fl_CalcFloorLight(f);
  return f->shading;
}

// Builds f->light, one byte per point with the sun's level in the low 7 bits and the local light
// mark in 0x80, then writes the colours into the layer meshes.
void d3fl_CalcFloorLight(tp_floor* f) {
  if (!f || !f->light || !f->height) return;
  d3fl_MarkRelight(f);
  const int n = f->n;
  // Clears levels and marks together, so it must precede the visit; the later steps only OR bits
  // in.
  std::memset(f->light, 0, static_cast<size_t>(n) * static_cast<size_t>(n));
  LightScan scan{f, nullptr};
  if (d3_Universe) d3_VisitObjects(d3_Universe, nullptr, D3M_LIGHT | D3M_RLIGHT | D3M_PLIGHT, LightVisitor, &scan);
  if (tp_d3object* sun = scan.sun) {
    for (int i = 0; i < 3; ++i) f->light_colour[i] = sun->colour[i] / 255.0f;
    // Halved because FillVertices doubles the level: a strength of 200 peaks near level 100.
    const float fac = sun->light[1] * 0.5f;
    const tp_vec z{0.0f, 0.0f, 1.0f};
    tp_vec L{};
    d3_LocalDirToWorld(sun, &z, &L);
    const float sx = f->col_axis.x, sz = f->row_axis.z, s = f->height_axis.y;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        // The normal is the cross product of the spans between opposite neighbours, two steps
        // along the columns and two along the rows. On level ground only ny remains.
        float nx = 2.0f * sz * s * static_cast<float>(HeightAt(f, r, c + 1) - HeightAt(f, r, c - 1));
        float ny = -4.0f * sx * sz;
        float nz = 2.0f * sx * s * static_cast<float>(HeightAt(f, r + 1, c) - HeightAt(f, r - 1, c));
        const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (!(len > 0.0f)) continue;
        nx /= len, ny /= len, nz /= len;
        const float d = nx * L.x + ny * L.y + nz * L.z;
        if (!(d < 0.0f)) continue;
        // The shade falls evenly with the angle, not with its cosine. For d = -0.5 (60 degrees), i
        // is 511 and the shade about 0.333, so a fac of 100 gives level 33.
        int i = static_cast<int>(-d * 1023.0f);
        i = i > 1023 ? 1023 : i;
        const float shade = 1.0f - (2.0f / 3.14159265358979f) * std::acos(static_cast<float>(i) / 1024.0f);
        long level = std::lround(fac * shade);
        // Above 127 the level would spill into the local light bit.
        level = level > 127 ? 127 : level < 0 ? 0 : level;
        f->light[r * n + c] |= static_cast<uint8_t>(level);
      }
  } else {
    // Without a sun the levels are 0, so this colour multiplies to nothing and ambient and local
    // light remain.
    f->light_colour[0] = f->light_colour[1] = f->light_colour[2] = 255.0f;
  }
  const float* ambient = d3_W.ambient;
  // Used here as a colour, added to points that carry the 0x80 mark.
  const float* local = d3_W.light_dir;
  for (tp_floortile& tile : f->tiles)
    for (tp_floorlayer& l : tile.layer) {
      FillVertices(f, l.solid_mesh, l.solid_verts, l.solid_vertex_count, ambient, local);
      FillVertices(f, l.blend_mesh, l.blend_verts, l.blend_vertex_count, ambient, local);
    }
}

void d3fl_CullTiles(tp_floor* f) {
  if (!f || !f->height || !d3_ActiveCamera) return;
  pl_Matrix cam;
  d3_GetObjectMatrix(nullptr, d3_ActiveCamera, 0, &cam);
  const float tx = std::tan(d3_View.half_angle_h), ty = std::tan(d3_View.half_angle_v);
  const float near_plane = d3_View.near_plane, far_plane = d3_View.far_plane;
  const int t = f->t;
  for (int i = 0; i < D3FL_TILES; ++i)
    for (int j = 0; j < D3FL_TILES; ++j) {
      tp_floortile& tile = f->tiles[i * D3FL_TILES + j];
      // Each corner gets a bit per view plane it lies outside of, and the AND keeps the planes
      // that exclude all eight. A tile with corners outside different planes stays visible, even
      // if none of it shows.
      unsigned all = 0x3F;
      tp_vec centre{0.0f, 0.0f, 0.0f};
      for (int k = 0; k < 8; ++k) {
        // The bits of k pick the corner: 1 the far column, 2 the far row, 4 the high bound.
        const float c = static_cast<float>(j * t + ((k & 1) ? t : 0));
        const float r = static_cast<float>(i * t + ((k & 2) ? t : 0));
        const float h = static_cast<float>((k & 4) ? tile.high : tile.low);
        const tp_vec w{f->origin.x + c * f->col_axis.x + r * f->row_axis.x + h * f->height_axis.x,
                       f->origin.y + c * f->col_axis.y + r * f->row_axis.y + h * f->height_axis.y,
                       f->origin.z + c * f->col_axis.z + r * f->row_axis.z + h * f->height_axis.z};
        const tp_vec p = Transform(cam, w);
        centre.x += p.x * 0.125f, centre.y += p.y * 0.125f, centre.z += p.z * 0.125f;
        unsigned code = 0;
        if (p.x < -p.z * tx) code |= 1;
        if (p.x > p.z * tx) code |= 2;
        if (p.y < -p.z * ty) code |= 4;
        if (p.y > p.z * ty) code |= 8;
        if (p.z < near_plane) code |= 16;
        // A far plane of 0 or less turns this test off.
        if (far_plane > 0.0f && p.z > far_plane) code |= 32;
        all &= code;
      }
      tile.visible = all ? 0 : 1;
      if (tile.visible) {
        tile.cam_centre = centre;
        // Distance to the middle of the box; the cache chooses the texture size by it. Hidden
        // tiles keep their old value.
        tile.cam_dist = std::sqrt(centre.x * centre.x + centre.y * centre.y + centre.z * centre.z);
        for (const tp_floorlayer& l : tile.layer)
          d3_AddFrameStats(l.solid_face_count + l.blend_face_count, l.solid_vertex_count + l.blend_vertex_count);
      }
    }
}

void d3fl_DrawFloor(tp_floor* f) {
  if (!f || !f->height || !d3_ActiveCamera) return;
  pl_Matrix cam, shift, world;
  d3_GetObjectMatrix(nullptr, d3_ActiveCamera, 0, &cam);
  pl_MatrixTranslation(&shift, f->origin.x, f->origin.y, f->origin.z);
  // The shift stands first, so the origin is added before the camera transform.
  pl_MatrixMultiply(&world, &shift, &cam);
  pl_gfx8_SetTransform(PL_TS_WORLD, world.m);
  d3d_SetMaterialState(255, 0, 0, 0, 0);
  // Departure from drawing every slot of every tile in three passes: a tile
  // whose layers are composed into its texture is drawn from that in one
  // opaque pass (the same picture, far fewer pixels filled); the passes
  // remain for tiles without one.
  auto visible = [](const tp_floortile& t) { return t.visible != 0 && t.visible != 255; };
  auto composed = [](const tp_floortile& t) { return t.cache_valid && t.cache_tex && t.cache_mesh; };
  bool any_composed = false, any_layered = false;
  for (const tp_floortile& t : f->tiles)
    if (visible(t)) (composed(t) ? any_composed : any_layered) = true;
  if (any_composed) {
    // The composed texture ends at the tile's edge. It holds the layers at
    // twice their texture density with mips made from the composed picture,
    // so trilinear sampling shows what anisotropic sampling of the layers
    // does (the source textures themselves keep the device's filter).
    pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSU, PL_TADDRESS_CLAMP);
    // Wrapping would filter in texels from the tile's opposite edge.
    pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSV, PL_TADDRESS_CLAMP);
    const uint32_t min_filter = d3d_BeginTrilinear();
    for (const tp_floortile& t : f->tiles)
      if (visible(t) && composed(t)) {
        pl_gfx8_SetTexture(0, t.cache_tex);
        pl_gfx8_MeshDrawSubset(t.cache_mesh, 0);
      }
    d3d_EndTrilinear(min_filter);
    // The layered passes need wrapping again, since their coordinates run past 1.
    pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSU, PL_TADDRESS_WRAP);
    pl_gfx8_SetTextureStageState(0, PL_TSS_ADDRESSV, PL_TADDRESS_WRAP);
  }
  if (!any_layered) return;
  auto layered = [&](const tp_floortile& t) { return visible(t) && !composed(t); };
  // Slots form the outer loop, so each texture is set once per pass for all tiles.
  for (int s = 0; s < D3FL_SLOTS; ++s) {
    if (!f->slot[s]) continue;
    pl_gfx8_SetTexture(0, f->slot[s]->device);
    for (const tp_floortile& t : f->tiles)
      if (layered(t) && t.layer[s].solid_mesh) pl_gfx8_MeshDrawSubset(t.layer[s].solid_mesh, 0);
  }
  pl_gfx8_SetRenderState(PL_RS_ALPHABLENDENABLE, 1);
  pl_gfx8_SetRenderState(PL_RS_COLORVERTEX, 1);
  // DESTBLEND is not set here: this pass needs ZERO on entry, the value the end of this function
  // leaves. The colour is then scaled by alpha and replaces the target, fading to black towards
  // corners of other slots, which the added pass fills.
  pl_gfx8_SetRenderState(PL_RS_SRCBLEND, PL_BLEND_SRCALPHA);
  for (int s = 0; s < D3FL_SLOTS; ++s) {
    if (!f->slot[s]) continue;
    pl_gfx8_SetTexture(0, f->slot[s]->device);
    for (const tp_floortile& t : f->tiles)
      if (layered(t) && t.layer[s].mode == 1 && t.layer[s].blend_mesh) pl_gfx8_MeshDrawSubset(t.layer[s].blend_mesh, 0);
  }
  pl_gfx8_SetRenderState(PL_RS_ZWRITEENABLE, 0);
  pl_gfx8_SetRenderState(PL_RS_DESTBLEND, PL_BLEND_ONE);
  for (int s = 0; s < D3FL_SLOTS; ++s) {
    if (!f->slot[s]) continue;
    pl_gfx8_SetTexture(0, f->slot[s]->device);
    for (const tp_floortile& t : f->tiles) {
      const tp_floorlayer& l = t.layer[s];
      if (!layered(t) || !l.blend_mesh) continue;
      // In mode 1 the first subset was drawn by the replace pass; adding it again would count it
      // twice.
      if (l.mode != 1) pl_gfx8_MeshDrawSubset(l.blend_mesh, 0);
      if (l.has_second_subset) pl_gfx8_MeshDrawSubset(l.blend_mesh, 1);
    }
  }
  pl_gfx8_SetRenderState(PL_RS_ALPHABLENDENABLE, 0);
  pl_gfx8_SetRenderState(PL_RS_SRCBLEND, PL_BLEND_ONE);
  pl_gfx8_SetRenderState(PL_RS_DESTBLEND, PL_BLEND_ZERO);
  pl_gfx8_SetRenderState(PL_RS_COLORVERTEX, 0);
  pl_gfx8_SetRenderState(PL_RS_ZWRITEENABLE, 1);
}

// Sets up four upright planes through the floor's edges in camera space and returns the nearest
// accepted hit along the view's corner rays and its centre axis.
float d3fl_FloorViewExtent(const tp_floor* f, const tp_vec* cam_pos, const tp_matrix* cam_rot) {
  if (!f || !cam_pos || !cam_rot) return 0.0f;
  // World axes X and Z in camera space.
  const tp_vec X{cam_rot->m[0], cam_rot->m[1], cam_rot->m[2]};
  const tp_vec Z{cam_rot->m[8], cam_rot->m[9], cam_rot->m[10]};
  // Matches the drawn floor, whose last row and column of tiles stop 4 short.
  const float far_k = static_cast<float>(f->n - 4);
  const tp_vec far_pt{f->origin.x + far_k * (f->col_axis.x + f->row_axis.x),
                      f->origin.y + far_k * (f->col_axis.y + f->row_axis.y),
                      f->origin.z + far_k * (f->col_axis.z + f->row_axis.z)};
  auto neg = [](tp_vec v) { return tp_vec{-v.x, -v.y, -v.z}; };
  const tp_vec normal[4] = {neg(Z), X, neg(X), Z};
  const tp_vec* through[4] = {&f->origin, &f->origin, &far_pt, &far_pt};
  float d[4];
  float dmin = 0.0f;
  for (int k = 0; k < 4; ++k) {
    // The offset in camera space: the rotation applied to (point - camera).
    const tp_vec w{through[k]->x - cam_pos->x, through[k]->y - cam_pos->y, through[k]->z - cam_pos->z};
    const tp_vec c{w.x * cam_rot->m[0] + w.y * cam_rot->m[4] + w.z * cam_rot->m[8],
                   w.x * cam_rot->m[1] + w.y * cam_rot->m[5] + w.z * cam_rot->m[9],
                   w.x * cam_rot->m[2] + w.y * cam_rot->m[6] + w.z * cam_rot->m[10]};
    // The signed distance from the camera to the plane along its normal, negative when the plane
    // lies behind that direction.
    d[k] = normal[k].x * c.x + normal[k].y * c.y + normal[k].z * c.z;
    if (k == 0 || d[k] < dmin) dmin = d[k];
  }
  tp_vec rays[5] = {d3_View.corner_dir[0], d3_View.corner_dir[1], d3_View.corner_dir[2], d3_View.corner_dir[3],
                    tp_vec{0.0f, 0.0f, 1.0f}};
  bool found = false;
  float best = 0.0f;
  for (const tp_vec& ray : rays)
    for (int k = 0; k < 4; ++k) {
      const float dn = normal[k].x * ray.x + normal[k].y * ray.y + normal[k].z * ray.z;
      if (!(std::fabs(dn) > 1e-7f)) continue;
      // Measured in lengths of the ray: d = 100 and dn = 0.5 give 200. Rays nearly parallel to the
      // plane were skipped above, which also avoids dividing by zero.
      const float t = d[k] / dn;
      if (t > 0.0f && t > dmin && (!found || t < best)) best = t, found = true;
    }
  // With no hit accepted, the size of the smallest signed distance stands in.
  return found ? best : std::fabs(dmin);
}

// The handlers look up the current floor at each call, so they can be installed before a floor
// exists.
void d3fl_InstallDraw(d3_Services* s) {
  s->PrepareFloor = SvcPrepare;
  s->DrawFloor = SvcDraw;
  s->FloorCameraDistance = SvcDistance;
  s->FloorInvalidateView = SvcInvalidate;
  s->ReleaseFloorDevice = SvcRelease;
  s->RestoreFloorDevice = SvcRestore;
  s->CalcFloorLight = SvcLight;
}
