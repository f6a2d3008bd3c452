// Roads to new buildings: the building-site size table, the painter's walk
// map work (blocked sites, nearest road, paths) and the painting itself.
#include "rd.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d3fl.h"
#include "d3sm.h"
#include "gm_services.h"
#include "path.h"

namespace {

// Entry pointers handed out point straight into this vector; rd_ResizeBKSizes overwrites or moves
// the entries, so no pointer may be kept across it.
std::vector<rd_BKSize> g_sizes;
// Written only when a lookup fails. A later successful lookup leaves the old text in place.
char g_message[160];
int g_rebuild = 0;

bool SameNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  // The loop stops at the end of the shorter string, so this is true only when both ended
  // together.
  return *a == *b;
}

bool PrefixNoCase(const char* s, const char* prefix) {
  for (; *prefix; ++s, ++prefix)
    if (!*s || std::toupper(static_cast<unsigned char>(*s)) != std::toupper(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// The entry's name, held to its field.
const char* Name(const rd_BKSize& e, char (&buf)[65]) {
  // A name may fill all 64 bytes without a terminator, hence the copy into 65 bytes before any
  // string function sees it.
  std::memcpy(buf, e.name, 64);
  buf[64] = 0;
  return buf;
}

// The size entry of a site object's name: its own, or the longest class
// name the object's name begins with (site objects carry a suffix).
rd_BKSize* SizeOfSite(const char* site_name) {
  // Exact names are tried over the whole table first, so a prefix can never win over an exact
  // entry.
  for (rd_BKSize& e : g_sizes) {
    char b[65];
    if (SameNoCase(Name(e, b), site_name)) return &e;
  }
  rd_BKSize* best = nullptr;
  size_t best_len = 0;
  for (rd_BKSize& e : g_sizes) {
    char b[65];
    const size_t len = std::strlen(Name(e, b));
    // The strict comparison keeps the earlier of two equally long names and skips empty ones. With
    // entries "AB" and "AB_KL", the object "AB_KL_01" takes "AB_KL" wherever the two stand in the
    // table.
    if (len > best_len && PrefixNoCase(site_name, b)) {
      best = &e;
      best_len = len;
    }
  }
  return best;
}

// Signed spacings of the floor's columns (x) and rows (z).
float ColumnSpacing(const tp_floor* f) { return f->col_axis.x; }
// The sign matters: rd_WorldToCell needs it to turn positions into cells, while rd_ConnectGebaeude
// takes the absolute value to measure a distance.
float RowStep(const tp_floor* f) { return f->row_axis.z; }

void SetClass(tp_supermap* m, int c, int r, int32_t klass) {
  // Callers may pass cells off the map: a site reaching over the floor's edge is clipped here.
  if (!m || !m->cells || c < 0 || r < 0 || c >= m->n || r >= m->n) return;
  m->cells[r * m->n + c].klass = klass;
}

// Unlike SetClass this checks nothing, so column and row must already lie within 0..n-1.
int32_t ClassAt(const tp_supermap* m, int c, int r) { return m->cells[r * m->n + c].klass; }

bool IsRoad(int32_t k) { return k == D3SM_PFLASTER || k == D3SM_PATHEDGE; }

// Appends the cell to a list of RD_MAX_CELLS; a full list takes no more.
void Append(uint8_t* list, int32_t* count, int c, int r) {
  if (*count >= RD_MAX_CELLS) return;
  list[2 * *count] = static_cast<uint8_t>(c);
  list[2 * *count + 1] = static_cast<uint8_t>(r);
  ++*count;
}

bool ToWorld(gm_handle obj, float x, float y, float z, gm_Vec3* out) {
  const gm_Vec3 p{x, y, z};
  return gm_Svc.rd_PointToWorld && gm_Svc.rd_PointToWorld(obj, &p, out);
}

// The cell of a point in an object's own space.
bool ObjectPointCell(const tp_floor* f, gm_handle obj, float x, float y, float z, int* c, int* r) {
  gm_Vec3 w{};
  return ToWorld(obj, x, y, z, &w) && rd_WorldToCell(f, w.x, w.z, c, r);
}

// Halves go up for both signs: 2.5 gives 3 and -1.5 gives -1. A plain cast would pull negative
// values towards zero.
int Round(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

// The site object under the building: named with the class name (or with it
// after one leading character), its box holding the position within 100 units.
gm_handle FindSiteObject(const char* klass, const gm_Vec3& pos) {
  if (!gm_Svc.rd_SceneObjects || !gm_Svc.rd_ObjectName || !gm_Svc.rd_ObjectBox) return 0;
  std::vector<gm_handle> objs(1024);
  int count = 0;
  for (;;) {
    count = gm_Svc.rd_SceneObjects(D3M_HIDDEN | D3M_GROUP, objs.data(), static_cast<int>(objs.size()));
    // A count equal to the buffer size may have been cut off, so the buffer doubles and the query
    // runs again, from 1024 up to 1048576 entries. Past that, the objects found so far have to do.
    if (count < static_cast<int>(objs.size()) || objs.size() >= (1u << 20)) break;
    objs.resize(objs.size() * 2);
  }
  if (count > static_cast<int>(objs.size())) count = static_cast<int>(objs.size());
  if (count < 0) count = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = gm_Svc.rd_ObjectName(objs[i]);
    if (!name) continue;
    const size_t len = std::strlen(klass);
    // This is a case-sensitive prefix test, so suffixes on the object's name are allowed; the size
    // table lookups ignore case.
    const bool named = std::strncmp(name, klass, len) == 0 || (name[0] && std::strncmp(name + 1, klass, len) == 0);
    if (!named) continue;
    gm_Vec3 lo{}, hi{};
    if (!gm_Svc.rd_ObjectBox(objs[i], &lo, &hi)) continue;
    const float m = 100.0f;
    // The first object that passes both tests wins, in the order the scene service lists them.
    if (pos.x >= lo.x - m && pos.x <= hi.x + m && pos.y >= lo.y - m && pos.y <= hi.y + m && pos.z >= lo.z - m &&
        pos.z <= hi.z + m)
      return objs[i];
  }
  return 0;
}

void CopyPath(const rd_Painter* st, uint8_t* list, int32_t* count) {
  *count = st->path_count;
  // Replaces the target list rather than adding to it. The copy is needed because the next
  // rd_FindRoadPath overwrites st->path.
  std::memcpy(list, st->path, 2 * static_cast<size_t>(st->path_count));
}

// The 3 x 3 block of floor points around each cell gets the slot; a
// point's blocked mark stays.
void Paint(tp_floor* f, const uint8_t* cells, int count, int slot) {
  for (int i = 0; i < count; ++i)
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        const int c = cells[2 * i] + dc, r = cells[2 * i + 1] + dr;
        // A block at the floor's edge is clipped: cell 0, 0 paints four points instead of nine.
        if (c < 0 || r < 0 || c >= f->n || r >= f->n) continue;
        uint8_t& v = f->texture[r * f->n + c];
        v = static_cast<uint8_t>((v & D3FL_BLOCKED) | (slot & D3FL_SLOTMASK));
      }
}

}  // namespace

// ---- building-site sizes ------------------------------------------------------------

int rd_GetBKSizeCount(void) { return static_cast<int>(g_sizes.size()); }

rd_BKSize* rd_GetBKSizeEntry(int index) {
  if (index < 0 || index >= static_cast<int>(g_sizes.size())) return nullptr;
  return &g_sizes[static_cast<size_t>(index)];
}

int rd_ResizeBKSizes(int count) {
  // A refused count leaves the old table as it was; an accepted one drops all former entries, even
  // when the size stays the same.
  if (count < 0 || count > RD_MAX_BKSIZES) return 0;
  g_sizes.assign(static_cast<size_t>(count), rd_BKSize{});
  return 1;
}

rd_BKSize* rd_GetBKSize(const char* name) {
  if (!name) name = "";
  for (rd_BKSize& e : g_sizes) {
    char b[65];
    // Only a whole name matches here. The prefix rule for suffixed site objects is in SizeOfSite.
    if (SameNoCase(Name(e, b), name)) return &e;
  }
  std::snprintf(g_message, sizeof g_message, "rd_GetBKSize(): Unbekannter Bauplatz '%s'", name);
  return nullptr;
}

const char* rd_LastMessage(void) { return g_message; }

int rd_TakeFloorRebuild(void) {
  const int r = g_rebuild;
  g_rebuild = 0;
  return r;
}

// ---- painter ----------------------------------------------------------------------

void rd_FindRoadSlots(const tp_floor* f, int* simple_slot, int* grand_slot) {
  // -1 marks "not found yet", which makes the first matching slot stick. With a null floor the
  // loop does not run and both defaults come out.
  int simple = -1, grand = -1;
  for (int s = 0; f && s < D3FL_SLOTS; ++s) {
    char up[65];
    size_t i = 0;
    for (; i < 64 && f->slot_name[s][i]; ++i)
      up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(f->slot_name[s][i])));
    up[i] = 0;
    if (simple < 0 && std::strstr(up, "EINFACHER_WEG")) simple = s;
    if (grand < 0 && std::strstr(up, "PRUNK_WEG")) grand = s;
  }
  *simple_slot = simple < 0 ? RD_DEFAULT_SIMPLE_SLOT : simple;
  *grand_slot = grand < 0 ? RD_DEFAULT_GRAND_SLOT : grand;
}

bool rd_WorldToCell(const tp_floor* f, float x, float z, int* column, int* row) {
  if (!f) return false;
  const float cs = ColumnSpacing(f), rs = RowStep(f);
  // A floor without extent along an axis has no cells.
  if (cs == 0.0f || rs == 0.0f) return false;
  // Dividing by a signed spacing handles floors that run towards negative coordinates: origin 0,
  // spacing -100 and x = -250 give 2.5, so column 2.
  const float c = (x - f->origin.x) / cs, r = (z - f->origin.z) / rs;
  // Written as a negated test so that NaN fails too. It must come before the casts, which are only
  // defined for values that fit an int and here round down because nothing is negative.
  if (!(c >= 0.0f && r >= 0.0f && c < static_cast<float>(f->n) && r < static_cast<float>(f->n))) return false;
  *column = static_cast<int>(c);
  *row = static_cast<int>(r);
  return true;
}

void rd_AllBauplatzToSupermap(rd_Painter* st, gm_handle site) {
  if (!st || !st->floor || !st->map) return;
  const char* name = gm_Svc.rd_ObjectName ? gm_Svc.rd_ObjectName(site) : nullptr;
  if (!name) name = "";
  const rd_BKSize* e = SizeOfSite(name);
  if (!e) {
    std::snprintf(g_message, sizeof g_message, "rd_AllBauplatzToSupermap(): Unbekannter Bauplatz '%s'", name);
    return;
  }
  // The corners go round the box, so corner 0 is joined to corners 1 and 3 by its two edges. A
  // turned site thus becomes a slanted parallelogram on the grid.
  const float xs[4] = {e->lo[0], e->hi[0], e->hi[0], e->lo[0]};
  const float zs[4] = {e->lo[2], e->lo[2], e->hi[2], e->hi[2]};
  float cx[4], cz[4];
  for (int k = 0; k < 4; ++k) {
    gm_Vec3 w{};
    if (!ToWorld(site, xs[k], e->lo[1], zs[k], &w)) return;
    // Corners are taken in grid units even off the floor; cells outside it
    // are not written.
    cx[k] = std::floor((w.x - st->floor->origin.x) / ColumnSpacing(st->floor));
    cz[k] = std::floor((w.z - st->floor->origin.z) / RowStep(st->floor));
    // This bounds the edge lengths and with them the step counts below; infinite or NaN values, as
    // from a zero spacing, stop here. Nothing has been marked yet at this point.
    if (!std::isfinite(cx[k]) || !std::isfinite(cz[k]) || std::fabs(cx[k]) > 1e6f || std::fabs(cz[k]) > 1e6f) return;
  }
  const float e1x = cx[1] - cx[0], e1z = cz[1] - cz[0];
  const float e2x = cx[3] - cx[0], e2z = cz[3] - cz[0];
  const float l1 = std::sqrt(e1x * e1x + e1z * e1z), l2 = std::sqrt(e2x * e2x + e2z * e2z);
  // An edge of 3 cells gives 6 half steps, so i runs 0..6 and a from 0 to 3, far corner included.
  // An edge of length 0 still gets one step, which repeats the same cells because its direction is
  // 0.
  int n1 = static_cast<int>(2.0f * l1), n2 = static_cast<int>(2.0f * l2);
  if (n1 < 1) n1 = 1;
  if (n2 < 1) n2 = 1;
  // Half-cell steps along the unit edges, each cell rounded to the nearest;
  // the steps run up to the far edges too, or a site's last row or column
  // would stay open.
  const float u1x = l1 > 0.0f ? e1x / l1 : 0.0f, u1z = l1 > 0.0f ? e1z / l1 : 0.0f;
  const float u2x = l2 > 0.0f ? e2x / l2 : 0.0f, u2z = l2 > 0.0f ? e2z / l2 : 0.0f;
  for (int i = 0; i <= n1; ++i)
    for (int j = 0; j <= n2; ++j) {
      const float a = 0.5f * static_cast<float>(i), b = 0.5f * static_cast<float>(j);
      SetClass(st->map, Round(cx[0] + a * u1x + b * u2x), Round(cz[0] + a * u1z + b * u2z), D3SM_BLOCKED);
    }
}

bool rd_FindRoadPath(rd_Painter* st, int column, int row, int goal_column, int goal_row) {
  // Cleared first, so every failure leaves an empty path rather than the previous one.
  st->path_count = 0;
  if (!st->map || !st->map->cells) return false;
  const int n = st->map->n;
  if (goal_column < 0 || goal_row < 0) {
    // Two cells on the map are at most 2(n-1)² apart in squared distance, so 2n² lets the first
    // road cell win for a start on the map.
    int64_t best = 2 * static_cast<int64_t>(n) * n;
    bool found = false;
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        if (!IsRoad(ClassAt(st->map, c, r))) continue;
        const int64_t dx = c - column, dy = r - row, d = dx * dx + dy * dy;
        // Nearest means straight-line distance; what lies between is not looked at. From 5, 5 a
        // road cell at 8, 5 scores 9 and one at 5, 7 scores 4, so the second becomes the goal. On
        // a tie the first in row order stays.
        if (d < best) {
          best = d;
          goal_column = c;
          goal_row = r;
          found = true;
        }
      }
    if (!found) return false;
  }
  // The search writes straight into the painter's path buffer, with its capacity in cells, not
  // bytes.
  path_List list{0, RD_MAX_CELLS, st->path};
  const int r = path_Search(&list, st->map, column, row, goal_column, goal_row, 3);
  st->path_count = r >= 0 ? list.count : 0;
  return r >= 0 && st->path_count > 0;
}

// The work goes from the walk map to two roads from the site's front corners, a line joining the
// corners and a path from the door. Everything that can fail comes before the first Paint call,
// and until then only the temporary map changes, which is what keeps the floor untouched on a 0
// result.
int rd_ConnectGebaeude(gm_handle obj3d, GebaeudeINST* g) {
  if (!g || !gm_Svc.rd_CurrentFloor || !gm_Svc.rd_CreateWalkMap) return 0;
  tp_floor* floor = gm_Svc.rd_CurrentFloor();
  if (!floor || !floor->texture) return 0;
  // The painter's lists are large; one connection runs at a time.
  static rd_Painter st;
  // The painter is static, so the lists and counts of the previous connection have to be cleared.
  st = rd_Painter{};
  st.floor = floor;
  st.map = gm_Svc.rd_CreateWalkMap(floor);
  if (!st.map) return 0;
  // Releases the walk map on every return below. It also clears the pointer, since the static
  // painter outlives the map.
  struct MapGuard {
    rd_Painter* p;
    ~MapGuard() {
      if (p->map && gm_Svc.rd_DestroyWalkMap) gm_Svc.rd_DestroyWalkMap(p->map);
      p->map = nullptr;
    }
  } guard{&st};
  rd_FindRoadSlots(floor, &st.simple_slot, &st.grand_slot);

  if (gm_Svc.lc_FindFreeBauplaetze) {
    gm_handle sites[RD_MAX_FREE_SITES];
    int count = gm_Svc.lc_FindFreeBauplaetze(nullptr, sites, RD_MAX_FREE_SITES);
    if (count > RD_MAX_FREE_SITES) count = RD_MAX_FREE_SITES;
    // This must run before the first path search so that the blocked sites count in all three.
    for (int i = 0; i < count; ++i) rd_AllBauplatzToSupermap(&st, sites[i]);
  }

  char klass[64] = "";
  if (!gm_Svc.lc_GetBKName || !gm_Svc.lc_GetBKName(g->prot, klass, sizeof klass) || !klass[0]) return 0;
  klass[sizeof klass - 1] = 0;
  gm_Vec3 pos{};
  if (!ToWorld(obj3d, 0.0f, 0.0f, 0.0f, &pos)) return 0;
  const gm_handle site = FindSiteObject(klass, pos);
  if (!site) return 0;
  const rd_BKSize* e = rd_GetBKSize(klass);
  if (!e) return 0;

  // Corners one grid step inside the site's front edge.
  const float cs = std::fabs(ColumnSpacing(floor)), rs = std::fabs(RowStep(floor));
  int ac = 0, ar = 0, bc = 0, br = 0;
  // The inset is applied in the site's own space and then taken to the world, so it follows a
  // turned site. A corner off the floor ends the connection.
  if (!ObjectPointCell(floor, site, e->lo[0] + cs, e->lo[1], e->lo[2] + rs, &ac, &ar)) return 0;
  if (!ObjectPointCell(floor, site, e->hi[0] - cs, e->lo[1], e->lo[2] + rs, &bc, &br)) return 0;

  if (!rd_FindRoadPath(&st, ac, ar, -1, -1)) return 0;
  CopyPath(&st, st.road, &st.road_count);
  if (!rd_FindRoadPath(&st, bc, br, -1, -1)) return 0;
  // A first road under 5 cells is kept and the second added to it; otherwise only the shorter one
  // stays. Lengths 3 and 9 give 12 cells, 12 and 9 give the second road's 9, and 9 and 12 keep the
  // first.
  if (st.road_count < 5) {
    for (int i = 0; i < st.path_count; ++i) Append(st.road, &st.road_count, st.path[2 * i], st.path[2 * i + 1]);
  } else if (st.path_count < st.road_count) {
    CopyPath(&st, st.road, &st.road_count);
  }

  // The straight line between the corners.
  const int dc = bc - ac, dr = br - ar;
  // One step per cell of the longer axis leaves no gaps. For dc = 4 and dr = 2 the offsets are 0,0
  // then 1,1 then 2,1 then 3,2 and 4,2. Equal corners give 0 steps and a single cell.
  const int steps = std::abs(dc) > std::abs(dr) ? std::abs(dc) : std::abs(dr);
  for (int k = 0; k <= steps; ++k) {
    const float t = steps ? static_cast<float>(k) / static_cast<float>(steps) : 0.0f;
    const int c = ac + Round(t * static_cast<float>(dc)), r = ar + Round(t * static_cast<float>(dr));
    Append(st.road, &st.road_count, c, r);
    // Marking the line as road in the walk map makes it a possible goal for the door's path below,
    // which can then end at the site's front.
    SetClass(st.map, c, r, D3SM_PFLASTER);
  }

  gm_handle door = gm_Svc.rd_FindChild ? gm_Svc.rd_FindChild(obj3d, "dummy_TUER") : 0;
  // Without a door object the building's own origin serves as the start.
  if (!door) door = obj3d;
  int tc = 0, tr = 0;
  if (!ObjectPointCell(floor, door, 0.0f, 0.0f, 0.0f, &tc, &tr)) return 0;
  // This result stays in st.path, apart from st.road, and is painted from there.
  if (!rd_FindRoadPath(&st, tc, tr, -1, -1)) return 0;

  Paint(floor, st.road, st.road_count, st.simple_slot);
  Paint(floor, st.path, st.path_count, st.simple_slot);
  g_rebuild = 1;
  return 1;
}
