// The walk grid: creation, build from the floor and the objects' footprints,
// and the conversions between world, grid and screen.
#include <cctype>
#include <cmath>
#include <cstring>
#include <utility>

#include "d3.h"
#include "d3fl.h"
#include "d3sm.h"
#include "m_alloc.h"

namespace {

// Lays a square grid over the scene and answers where world points and screen points fall on it. A
// build first bounds the mesh objects and the floor, which fixes the origin and cell sizes, then
// samples the floor into heights and classes, rasterizes the object footprints on top and finally
// marks path interiors and the border. That order matters, since footprints work against the
// floor's heights and the border must overwrite both. The conversions read the origin and steps
// the last build left, so a map has to be built before they mean anything.
constexpr float kFar = 1e10f;

// Starts inside out, so the first point added sets both ends, and Empty stays true until a point
// has been added.
struct Bounds {
  tp_vec lo{kFar, kFar, kFar};
  tp_vec hi{-kFar, -kFar, -kFar};
  void Add(const tp_vec& p) {
    lo.x = std::fmin(lo.x, p.x);
    lo.y = std::fmin(lo.y, p.y);
    lo.z = std::fmin(lo.z, p.z);
    hi.x = std::fmax(hi.x, p.x);
    hi.y = std::fmax(hi.y, p.y);
    hi.z = std::fmax(hi.z, p.z);
  }
  bool Empty() const { return lo.x > hi.x || lo.y > hi.y || lo.z > hi.z; }
};

// Row-vector convention: the translation sits in elements 12 to 14.
tp_vec Transform(const tp_vec& p, const tp_matrix& m) {
  return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
          p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
          p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

tp_vec Add(tp_vec a, tp_vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
tp_vec Scale(tp_vec a, float k) { return {a.x * k, a.y * k, a.z * k}; }

tp_stockobject* ModelOf(const tp_d3object* o) {
  if (o->type != D3_MESH || !o->draw) return nullptr;
  return o->draw->inst[0].stock;
}

// Computes the world matrix once and keeps it until the valid flag is cleared elsewhere. It needs
// o->draw, which ModelOf has checked for the callers here.
const tp_matrix& WorldOf(tp_d3object* o) {
  if (!(o->flags_c & D3FC_WORLDVALID)) {
    d3_GetObjectMatrix(o, nullptr, 0, &o->draw->world);
    o->flags_c |= D3FC_WORLDVALID;
  }
  return o->draw->world;
}

int8_t BoundObject(tp_d3object* o, void* arg) {
  tp_stockobject* s = ModelOf(o);
  if (!s) return 1;
  const uint8_t fc = o->flags_c;
  // An object with a mask bit that neither blocks nor is a path does not stretch the grid. Unlike
  // Footprint, this test ignores the map's own exclusion mask, so such an object may still leave a
  // footprint where it happens to lie inside.
  if ((fc & D3SM_FC_MASKBITS) != 0 && (fc & (D3SM_FC_BLOCKING | D3SM_FC_PATH)) == 0) return 1;
  const tp_matrix& w = WorldOf(o);
  Bounds* b = static_cast<Bounds*>(arg);
  for (const tp_vec& c : s->corner) b->Add(Transform(c, w));
  return 1;
}

// Slot classes by name: the first word of the table contained.
int32_t NameClass(const char* name) {
  // An unnamed slot is unknown, while a name holding none of the words ends as D3SM_OTHER.
  if (!name[0]) return D3SM_UNKNOWN;
  char up[64];
  size_t i = 0;
  for (; i < sizeof up - 1 && name[i]; ++i) up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  up[i] = 0;
  static const char* const kWords[] = {"SAND", "ERDE", "WIESE", "MOOR", "PFLASTER",
                                       "KIESEL", "FELS", "EIS", "WASSER", "WEG"};
  // The words stand in the order of the class values from D3SM_SAND on, so the index gives the
  // class, and "WEG" at 9 becomes D3SM_PATHEDGE. Table order also settles double matches:
  // "Kieselweg" is found as KIESEL, class 7, before WEG is tried.
  for (int k = 0; k < 10; ++k)
    if (std::strstr(up, kWords[k])) return D3SM_SAND + k;
  return D3SM_OTHER;
}

struct FloorSampler {
  const tp_floor* f;
  const tp_supermap* m;
  int32_t slot_class[D3FL_SLOTS];

  bool flip_rows, flip_cols;

  FloorSampler(const tp_floor* floor, const tp_supermap* map) : f(floor), m(map) {
    // Slot names can change (season textures), so the classes are taken
    // afresh on every build.
    for (int s = 0; s < D3FL_SLOTS; ++s) slot_class[s] = NameClass(f->slot_name[s]);
    // Map rows run towards +z and columns towards +x from the box's low
    // corner; a floor's rows run towards -z from its high edge. Its points
    // are taken in the map's direction (row n - r lies r spacings above the
    // box's low edge), or the grid's classes and heights would lie mirrored
    // under the objects.
    flip_rows = f->row_axis.z < 0.0f;
    flip_cols = f->col_axis.x < 0.0f;
  }
  // Turns map-direction indices into floor indices. On a flipped axis of side 64 with a wrap mask
  // of 63, row 0 becomes 64 and wraps back to 0, while row 1 becomes 63.
  int Index(int r, int c) const {
    if (flip_rows) r = f->n - r;
    if (flip_cols) c = f->n - c;
    return (r & f->wrap_mask) * f->n + (c & f->wrap_mask);
  }
  int32_t Class(int r, int c) const {
    const uint8_t v = f->texture[Index(r, c)];
    // The blocked bit outranks whatever texture slot the point shows.
    if (v & D3FL_BLOCKED) return D3SM_BLOCKED;
    const int slot = d3fl_SlotOf(v);
    return slot < D3FL_SLOTS ? slot_class[slot] : D3SM_UNKNOWN;
  }
  // The point's height in map steps (not yet held to a byte; a floor of
  // absurd axes gives values beyond it, which are bounded before the cast).
  int Height(int r, int c) const {
    const float y = f->height[Index(r, c)] * f->height_axis.y + f->origin.y;
    const float v = (y - m->origin.y) / m->step_h;
    // The negated test also catches a value that is not a number, which must not reach the cast.
    if (!(v > -1024.0f)) return -1024;
    return v < 1024.0f ? static_cast<int>(v) : 1024;
  }
};

// Heights converted outside the byte range are held to it.
uint8_t ToByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Handles a grid at least as fine as the floor by spreading the points and filling between them,
// and a coarser one by averaging. With n 256 and side 64, points land on every 4th cell; with n 32
// each cell takes 2 x 2 points. The floor's side is a power of two, and n has to be one as well
// for the whole grid to be covered.
void SampleFloor(tp_supermap* m, const tp_floor* f) {
  const FloorSampler fs(f, m);
  const int n = m->n, side = f->n;
  int g = n / side;
  if (g >= 1) {
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c) {
        const int i = r * g * n + c * g;
        m->heights[i] = ToByte(fs.Height(r, c));
        if (m->cells) m->cells[i].klass = fs.Class(r, c);
      }
    // The sampled square: wraps stay inside it.
    const int span = side * g;
    // Each round halves the spacing: from 4, the cells at offset 2 are filled, then those at
    // offset 1. Every round reads just the cells earlier rounds have set.
    while (g > 1) {
      const int h = g / 2;
      for (int r0 = 0; r0 < span; r0 += g)
        for (int c0 = 0; c0 < span; c0 += g) {
          const int r1 = (r0 + g) % span, c1 = (c0 + g) % span;
          const int tl = m->heights[r0 * n + c0], tr = m->heights[r0 * n + c1];
          const int bl = m->heights[r1 * n + c0], br = m->heights[r1 * n + c1];
          // The centre takes the plain mean, the two edge middles lean on their own end points.
          // With 100 at both top corners and 50 at both bottom ones, the centre is 75, the top
          // middle (75 + 400) / 5 = 95 and the left middle 75.
          const int p = (tl + tr + bl + br) / 4;
          const int a = r0 * n + c0 + h, b = (r0 + h) * n + c0, d = (r0 + h) * n + c0 + h;
          m->heights[a] = static_cast<uint8_t>((p + 2 * tl + 2 * tr) / 5);
          m->heights[b] = static_cast<uint8_t>((p + 2 * tl + 2 * bl) / 5);
          m->heights[d] = static_cast<uint8_t>(p);
          if (m->cells) {
            // Classes cannot be averaged, so the new cells copy the top-left one's.
            const int32_t k = m->cells[r0 * n + c0].klass;
            m->cells[a].klass = m->cells[b].klass = m->cells[d].klass = k;
          }
        }
      g = h;
    }
    return;
  }
  const int fpc = side / n;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      int64_t sum = 0;
      int count[16] = {};
      for (int i = 0; i < fpc; ++i)
        for (int j = 0; j < fpc; ++j) {
          // Heights are summed before being held to a byte, so points beyond the range still count
          // in full towards the mean.
          sum += fs.Height(r * fpc + i, c * fpc + j);
          ++count[fs.Class(r * fpc + i, c * fpc + j)];
        }
      m->heights[r * n + c] = ToByte(static_cast<int>(sum / (fpc * fpc)));
      if (m->cells) {
        int best = 0;
        // The most frequent class wins and a tie goes to the lower number: two blocked and two
        // sand points make the cell blocked.
        for (int k = 1; k < 16; ++k)
          if (count[k] > count[best]) best = k;
        m->cells[r * n + c].klass = best;
      }
    }
}

struct FootprintPass {
  tp_supermap* m;
};

// Held to 1..254 before the cast, so an object's height byte is never 0, the value a build clears
// the map to.
int GridHeight(const tp_supermap* m, float y) {
  float v = (y - m->origin.y) / m->step_h;
  if (!(v >= 1.0f)) v = 1.0f;  // also a value that is not a number
  if (v > 254.0f) v = 254.0f;
  return static_cast<int>(v);
}

// Rasterizes an object's triangles with a mode taken from its flags. An object that matches the
// exclusion mask is dropped unless it blocks, and then it goes on without raising heights.
void Footprint(tp_supermap* m, tp_d3object* o, const tp_stockobject* s) {
  const uint8_t fc = o->flags_c;
  const int masked = fc & D3SM_FC_MASKBITS & m->exclusion_mask;
  if (masked && !(fc & D3SM_FC_BLOCKING)) return;
  if (!s->positions || !s->indices || s->point_count <= 0 || s->poly_count <= 0) return;
  int mode = 0;
  if (fc & D3SM_FC_BLOCKING) mode |= D3SM_R_BLOCK;
  if (!masked) mode |= D3SM_R_HEIGHTS;
  if (fc & D3SM_FC_PATH) mode |= D3SM_R_CLASSES;
  // The marking radius is a quarter of the number of cells in 50 world units, held to 1..4. Cells
  // 5 units wide give 10 and a radius of 2; cells 20 wide give 3 and are lifted to 1.
  const int k = static_cast<int>(50.0f / m->cell_x + 0.5f);
  int radius = k / 4;
  radius = radius < 1 ? 1 : (radius > 4 ? 4 : radius);
  const tp_matrix& w = WorldOf(o);
  const float n = static_cast<float>(m->n);
  for (int p = 0; p < s->poly_count; ++p) {
    const uint16_t* ix = &s->indices[p * 3];
    if (ix[0] >= s->point_count || ix[1] >= s->point_count || ix[2] >= s->point_count) continue;
    tp_vec wp[3];
    float g[3][2];
    int32_t gh[3];
    for (int i = 0; i < 3; ++i) {
      wp[i] = Transform(s->positions[ix[i]], w);
      // Grid space as d3sm_3D2SuperMap counts cells: the scan converter's
      // pixel c is the corner of cell c. (Shifted by another 0.875 cells, as
      // footprints were first taken, an object blocked the cells a cell and
      // more towards +x and +z of where it stands, whose middles the walkers
      // go through: a post stood in a free cell.)
      g[i][0] = (wp[i].x - m->origin.x) / m->cell_x;
      g[i][1] = (wp[i].z - m->origin.z) / m->cell_z;
      gh[i] = GridHeight(m, wp[i].y);
    }
    tp_vec nrm;
    d3_TriangleNormal(&wp[0], &wp[1], &wp[2], &nrm);
    // Seen from above, an upright triangle shrinks to a line and would cover next to nothing, so
    // it is treated as a wall and widened below.
    const bool wall = std::fabs(nrm.y) < 0.05f && !(fc & D3SM_FC_NOWALLS);
    if (!wall) {
      // Twice the signed area in grid space; just one winding passes. Corners (0,0), (4,0), (0,4)
      // give 16 and are kept, the reverse order gives -16 and is dropped, as are triangles without
      // area.
      const float cross = (g[1][0] - g[0][0]) * (g[2][1] - g[0][1]) - (g[1][1] - g[0][1]) * (g[2][0] - g[0][0]);
      if (!(cross > 0.0f)) continue;
    }
    // One corner outside the grid, or not a number, drops the whole triangle. This is tested
    // before the widening, which may itself push corners over the edge.
    bool inside = true;
    for (int i = 0; i < 3; ++i)
      if (!(g[i][0] >= 0.0f && g[i][0] < n && g[i][1] >= 0.0f && g[i][1] < n)) inside = false;
    if (!inside) continue;
    if (wall) {
      int lo = 0, hi = 0;
      for (int i = 1; i < 3; ++i) {
        if (wp[i].y < wp[lo].y) lo = i;
        if (wp[i].y > wp[hi].y) hi = i;
      }
      // Measures how far a corner's height is from the middle of the other two, to find the lone
      // one. Heights 0, 0, 10 give 20 for the top and 10 for the bottom, so the top is the apex;
      // with 0, 10, 10 it is the bottom.
      auto bend = [&](int c) {
        return std::fabs(wp[(c + 1) % 3].y + wp[(c + 2) % 3].y - 2.0f * wp[c].y);
      };
      const int apex = bend(hi) > bend(lo) ? hi : lo;
      // The apex moves against the normal and the other two corners along it, which gives the
      // flattened wall some width to fill.
      const float dx = 0.875f * nrm.x, dz = 0.875f * nrm.z;
      for (int i = 0; i < 3; ++i) {
        const float sgn = i == apex ? -1.0f : 1.0f;
        g[i][0] += sgn * dx;
        g[i][1] += sgn * dz;
      }
    }
    // Brings corners the widening moved out back to columns and rows the map has.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) g[i][j] = std::fmin(std::fmax(g[i][j], 0.0f), n - 1.0f);
    d3sm_Rasterize(g, gh, m->heights, m->n, mode, m->cells, radius);
  }
}

int8_t FootprintObject(tp_d3object* o, void* arg) {
  tp_stockobject* s = ModelOf(o);
  if (s) Footprint(static_cast<FootprintPass*>(arg)->m, o, s);
  return 1;
}

void FinishClasses(tp_supermap* m) {
  const int n = m->n;
  tp_supermapcell* c = m->cells;
  // Accepts both path classes, so cells already turned to inside earlier in the scan still count
  // as path for their neighbours, and the scan order does not matter.
  auto path = [&](int i) { return c[i].klass == D3SM_PATHEDGE || c[i].klass == D3SM_PATHINSIDE; };
  for (int r = 1; r < n - 1; ++r)
    for (int q = 1; q < n - 1; ++q) {
      const int i = r * n + q;
      if (c[i].klass == D3SM_PATHEDGE && path(i - n) && path(i + n) && path(i - 1) && path(i + 1))
        c[i].klass = D3SM_PATHINSIDE;
    }
  // The outer ring is overwritten last: path cells next to it have by now been judged against its
  // real classes.
  for (int i = 0; i < n; ++i) {
    c[i].klass = c[(n - 1) * n + i].klass = D3SM_BORDER;
    c[i * n].klass = c[i * n + n - 1].klass = D3SM_BORDER;
  }
}

bool Walkable(int32_t k) { return k != D3SM_BLOCKED && k != D3SM_BORDER; }

}  // namespace

tp_supermap* d3sm_Create(tp_floor* floor, int size, int exclusion_mask) {
  if (size == 0) return nullptr;
  // Widened before negating, because the most negative int has no positive counterpart.
  const int64_t n = size < 0 ? -static_cast<int64_t>(size) : size;
  // Sides whose cell array would not fit a 32-bit size are refused.
  if (n > 8192) return nullptr;
  auto* m = static_cast<tp_supermap*>(m_alloc_debug(sizeof(tp_supermap), "d3_sm:Create"));
  if (!m) return nullptr;
  m->n = static_cast<int32_t>(n);
  m->exclusion_mask = exclusion_mask;
  m->heights = static_cast<uint8_t*>(m_alloc_debug(static_cast<size_t>(n * n), "d3_sm:CreateHeight"));
  // A height-only map leaves cells unset, so it relies on m_alloc_debug having zeroed the record.
  // Later code tells the two forms apart by that null.
  if (size > 0)
    m->cells = static_cast<tp_supermapcell*>(
        m_alloc_debug(static_cast<size_t>(n * n) * sizeof(tp_supermapcell), "d3_sm:CreateEntries"));
  if (!m->heights || (size > 0 && !m->cells)) {
    d3sm_Destroy(m);
    return nullptr;
  }
  // The result is not looked at: without an active camera or anything to bound, the map is still
  // returned, and d3sm_Build has to be called again before it is used.
  d3sm_Build(m, floor);
  return m;
}

void d3sm_Destroy(tp_supermap* m) {
  if (!m) return;
  m_free(m->cells);
  m_free(m->heights);
  m_free(m);
}

int d3sm_Build(tp_supermap* m, tp_floor* floor) {
  if (!m || m->n <= 0 || !m->heights || !d3_ActiveCamera) return 0;
  const int n = m->n;
  // A floor whose maps do not match its side is not sampled.
  if (floor && (floor->n <= 0 || !floor->height || !floor->texture || (floor->n & (floor->n - 1)) != 0))
    floor = nullptr;

  Bounds b;
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, BoundObject, &b);
  if (floor) {
    // Folds the tiles' low and high bytes into one range; a range still inside out afterwards
    // counts as flat at 0.
    int lo = 255, hi = 0;
    for (const tp_floortile& t : floor->tiles) {
      lo = t.low < lo ? t.low : lo;
      hi = t.high > hi ? t.high : hi;
    }
    if (lo > hi) lo = hi = 0;
    const tp_vec base = Add(floor->origin, Scale(floor->height_axis, static_cast<float>(lo)));
    const tp_vec cx = Scale(floor->col_axis, static_cast<float>(floor->n));
    const tp_vec rz = Scale(floor->row_axis, static_cast<float>(floor->n));
    const tp_vec up = Scale(floor->height_axis, static_cast<float>(hi - lo));
    // The floor's axes may point either way, so its corners go through Bounds, which sorts out low
    // and high.
    const tp_vec box[4] = {base, Add(base, cx), Add(base, rz), Add(Add(base, cx), rz)};
    for (const tp_vec& p : box) {
      b.Add(p);
      b.Add(Add(p, up));
    }
  }
  // Nothing to lay the grid over: the map stays as it was.
  if (b.Empty()) return 0;

  if (m->cells) {
    std::memset(m->cells, 0, static_cast<size_t>(n) * n * sizeof(tp_supermapcell));
    for (int i = 0; i < n * n; ++i) m->cells[i].klass = D3SM_UNKNOWN;
  }
  // A flat or one-point extent counts as 1 unit, so no step is 0; a grid of
  // one cell divides by 1.
  auto extent = [](float lo, float hi) { return hi - lo > 0.0f ? hi - lo : 1.0f; };
  // Leaves room at the far side: with n 256 the extent covers 254.25 cells, so a point on the high
  // edge falls in column 254, inside the grid and clear of the border ring at 255.
  const float div = n > 2 ? static_cast<float>(n) - 1.75f : 1.0f;
  m->origin = {b.lo.x, b.lo.y + 1.0f, b.lo.z};
  m->cell_x = extent(b.lo.x, b.hi.x) / div;
  // An extent of 506 gives steps of 2. With the origin one unit above the lowest point, the top
  // comes to (506 - 1) / 2 = 252.5, within the byte.
  m->step_h = extent(b.lo.y, b.hi.y) / 253.0f;
  m->cell_z = extent(b.lo.z, b.hi.z) / div;

  // Rasterizing compares with the stored heights, so leftovers from an earlier build must go
  // first.
  std::memset(m->heights, 0, static_cast<size_t>(n) * n);
  if (floor) SampleFloor(m, floor);
  FootprintPass pass{m};
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, FootprintObject, &pass);
  if (m->cells) FinishClasses(m);
  return 1;
}

bool d3sm_3D2SuperMap(const tp_supermap* m, const tp_vec* pos, int* column, int* row, float* height) {
  if (!m || !pos || !column || !row || m->n <= 0 || !m->heights) return false;
  const float fc = (pos->x - m->origin.x) / m->cell_x, fr = (pos->z - m->origin.z) / m->cell_z;
  const float n = static_cast<float>(m->n);
  // The cast cuts towards zero, so a point less than one cell before the origin still counts as
  // column or row 0. A value that is not a number fails the test.
  if (!(fc > -1.0f && fc < n) || !(fr > -1.0f && fr < n)) return false;
  const int c = static_cast<int>(fc), r = static_cast<int>(fr);
  *column = c;
  *row = r;
  if (height) {
    auto hc = [&](int rr, int cc) {
      // Stored bytes had their fraction cut off, so half a step is added. Neighbours past the last
      // row or column wrap to the first.
      return m->origin.y + (m->heights[(rr % m->n) * m->n + cc % m->n] + 0.5f) * m->step_h;
    };
    const float fx = (pos->x - (c * m->cell_x + m->origin.x)) / m->cell_x;
    const float fz = (pos->z - (r * m->cell_z + m->origin.z)) / m->cell_z;
    // Follows the slopes to the next row and the next column. With origin height 0, step 2 and
    // bytes 10 here and below and 14 to the right, a point a quarter cell along gets 21 + 0.25 * 8
    // = 23.
    const float h0 = hc(r, c);
    *height = h0 + fz * (hc(r + 1, c) - h0) + fx * (hc(r, c + 1) - h0);
  }
  return true;
}

// Gives the cell's low corner, with the height byte taken as it is, so the result lies half a step
// under what d3sm_3D2SuperMap reports there.
bool d3sm_SuperMap23D(const tp_supermap* m, int column, int row, tp_vec* pos) {
  if (!m || !pos || !m->heights || column < 0 || row < 0 || column >= m->n || row >= m->n) return false;
  *pos = {column * m->cell_x + m->origin.x, m->heights[row * m->n + column] * m->step_h + m->origin.y,
          row * m->cell_z + m->origin.z};
  return true;
}

bool d3sm_FindNearestWalkable(const tp_supermap* m, int column, int row, int* out_column, int* out_row) {
  if (!m || !m->cells || !out_column || !out_row || m->n <= 0) return false;
  const int64_t n = m->n, c0 = column, r0 = row;
  // Searches growing diamonds, so the first hit is the nearest by column plus row distance; ties
  // go to the lowest row, then the lowest column. The radius ends at n - 1, and walkable cells
  // further off are not found. The start may lie outside the grid, as the ranges are cut to it.
  for (int64_t i = 0; i < n; ++i) {
    const int64_t j0 = r0 - i > 0 ? r0 - i : 0, j1 = r0 + i < n - 1 ? r0 + i : n - 1;
    for (int64_t j = j0; j <= j1; ++j) {
      const int64_t w = i - (r0 > j ? r0 - j : j - r0);
      const int64_t k0 = c0 - w > 0 ? c0 - w : 0, k1 = c0 + w < n - 1 ? c0 + w : n - 1;
      for (int64_t k = k0; k <= k1; ++k)
        if (Walkable(m->cells[j * n + k].klass)) {
          *out_column = static_cast<int>(k);
          *out_row = static_cast<int>(j);
          return true;
        }
    }
  }
  return false;
}

bool d3sm_Screen2SuperMap(const tp_supermap* m, float sx, float sy, int* column, int* row) {
  const tp_d3object* cam = d3_ActiveCamera;
  if (!m || !m->heights || !cam || !column || !row || m->n <= 0) return false;
  if (d3_View.dist == 0.0f || d3_View.vscale == 0.0f) return false;
  const float n = static_cast<float>(m->n);
  // Position and ray are put in grid units, cells across and height bytes up, so the walk can
  // compare with the stored bytes directly.
  float gx = (cam->pos.x + cam->offset.x - m->origin.x) / m->cell_x;
  float gh = (cam->pos.y + cam->offset.y - m->origin.y) / m->step_h;
  float gz = (cam->pos.z + cam->offset.z - m->origin.z) / m->cell_z;
  const tp_vec v{(sx - d3_View.centre_x) / d3_View.dist, (sy - d3_View.centre_y) / d3_View.vscale, 1.0f};
  const float* r = cam->rot.m;
  float dx = (v.x * r[0] + v.y * r[1] + v.z * r[2]) / m->cell_x;
  float dh = (v.x * r[4] + v.y * r[5] + v.z * r[6]) / m->step_h;
  float dz = (v.x * r[8] + v.y * r[9] + v.z * r[10]) / m->cell_z;
  auto in_grid = [&] { return gx >= 0.0f && gz >= 0.0f && gx < n && gz < n; };
  // A ray that is all but vertical stays over one cell and cannot be walked. Looking down hits
  // that cell; looking up hits it only when its ground is not below the eye.
  if (std::fabs(dx) < 0.0001f && std::fabs(dz) < 0.0001f) {
    if (!in_grid()) return false;
    const int c = static_cast<int>(gx), rr = static_cast<int>(gz);
    if (dh > 0.0f && m->heights[rr * m->n + c] < gh) return false;
    *column = c;
    *row = rr;
    return true;
  }
  const float k = 1.0f / std::fmax(std::fabs(dx), std::fabs(dz));
  dx *= k;
  dh *= k;
  dz *= k;
  // A camera outside the grid (a room's camera stands before its floor):
  // the walk starts where the ray enters it.
  if (!in_grid()) {
    float t0 = 0.0f, t1 = 1e30f;
    const float at[2] = {gx, gz}, by[2] = {dx, dz};
    for (int i = 0; i < 2; ++i) {
      if (std::fabs(by[i]) < 1e-6f) {
        if (at[i] < 0.0f || at[i] >= n) return false;
        continue;
      }
      // Entry and exit distances per axis. From column -10 moving one cell per step in a grid of
      // 256 they are 10 and 266, so the walk starts just past 10, at column 0.001.
      float a = -at[i] / by[i], b = (n - at[i]) / by[i];
      if (a > b) std::swap(a, b);
      t0 = std::fmax(t0, a);
      t1 = std::fmin(t1, b);
    }
    // a little past the edge, so that rounding leaves the start inside
    const float t = t0 + 0.001f;
    // The ray leaves one axis's range before it enters the other's, so it misses the grid.
    if (t >= t1) return false;
    gx += dx * t;
    gh += dh * t;
    gz += dz * t;
  }
  // Each step moves one cell along the major axis, so the walk leaves the
  // grid within 2n steps.
  for (int step = 0; step <= 2 * m->n + 2; ++step) {
    if (!in_grid()) return false;
    const int c = static_cast<int>(gx), rr = static_cast<int>(gz);
    // The first cell whose ground reaches the ray's height is the hit.
    if (m->heights[rr * m->n + c] >= gh) {
      *column = c;
      *row = rr;
      return true;
    }
    gx += dx;
    gh += dh;
    gz += dz;
  }
  return false;
}

int32_t d3sm_SupermapMemSize(tp_supermap* m) {
  if (!m) return 0;
  const int64_t n = m->n;
  int64_t size = static_cast<int64_t>(sizeof(tp_supermap)) + n * n;
  if (m->cells) size += n * n * static_cast<int64_t>(sizeof(tp_supermapcell));
  // With the largest side of 8192 the arrays take 29 bytes a cell, 1,946,157,056 in all, so the
  // sum still fits the 32-bit result.
  return static_cast<int32_t>(size);
}

void d3sm_Install(d3_Services* s) {
  if (s) s->SupermapMemSize = d3sm_SupermapMemSize;
}
