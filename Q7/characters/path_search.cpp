// The grid path search: two frontiers, one from the start and one from the
// goal, expand alternately until they touch. Open lists are sorted linked
// lists through the cells; a search stamp tells this search's cells.
#include "path.h"

#include <cstdlib>

const float path_CostTable[PATH_WALK_CLASSES][PATH_TERRAIN_CLASSES] = {
    {999, 20, 30, 30, 30, 30, 1, 30, 40, 30, -1, 10, 0.5f, -1, 99},
    {99, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1.25f, 0.75f, -1, 99},
    {99, 50, 50, 50, 50, 50, 1, 50, 60, 50, -1, 10, 0.5f, -1, 99},
    {99, 50, 50, 50, 50, 50, 1, 50, 50, 50, -1, 1, 1, -1, 99},
    {99, 1, 1, 1, 1, 1, 1, 1, 1, 1, 99, 1, 1, -1, 1},
    {999, 99, 90, 90, 90, 90, 90, 90, 90, 90, 99, 10, 0.5f, -1, 99},
};

namespace {

constexpr uint16_t kNone = 0xFFFF;
enum : uint8_t { kOpen = 1, kClosed = 2, kFromStart = 4, kFromGoal = 8 };
constexpr int kDx[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
constexpr int kDy[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr float kStep[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.41421f, 1.41421f, 1.41421f, 1.41421f};

// Searches counted over all grids; the low 16 bits are the cells' stamp, the
// rest an epoch. A grid whose epoch (kept in its spare word) is behind has its
// stamps cleared once, so a stamp left by a search 65536 searches ago is
// never taken for this search's.
uint32_t g_search = 0;

struct Search {
  tp_supermapcell* c;
  int n, shift;
  const float* cost;
  uint16_t stamp;
  uint16_t meet = kNone;

  float Cost(uint16_t i) const {
    const int32_t k = c[i].klass;
    // Classes the table does not know are impassable.
    return (k >= 0 && k < PATH_TERRAIN_CLASSES) ? cost[k] : -1.0f;
  }

  void Unlink(uint16_t i, uint16_t* head) {
    tp_supermapcell& m = c[i];
    const uint16_t next = m.link[0], prev = m.link[1];
    if (prev != kNone) c[prev].link[0] = next; else *head = next;
    if (next != kNone) c[next].link[1] = prev;
    m.link[0] = m.link[1] = kNone;
  }

  // Before the first cell of strictly greater f, after all of equal f.
  void Insert(uint16_t i, uint16_t* head) {
    const float f = c[i].total_cost;
    uint16_t prev = kNone, at = *head;
    while (at != kNone && !(c[at].total_cost > f)) {
      prev = at;
      at = c[at].link[0];
    }
    c[i].link[0] = at;
    c[i].link[1] = prev;
    if (prev != kNone) c[prev].link[0] = i; else *head = i;
    if (at != kNone) c[at].link[1] = i;
  }

  // Expands the head e of one side's list; the new head.
  uint16_t Expand(uint16_t* head, uint16_t target, uint8_t own, uint8_t other) {
    const uint16_t e = *head;
    tp_supermapcell& ce = c[e];
    ce.search_flags = static_cast<uint8_t>((ce.search_flags & ~kOpen) | kClosed);
    *head = ce.link[0];
    if (*head != kNone) c[*head].link[1] = kNone;
    ce.link[0] = ce.link[1] = kNone;
    const int ex = e & (n - 1), ey = e >> shift;
    const int tx = target & (n - 1), ty = target >> shift;
    for (int k = 0; k < 8; ++k) {
      const int x = ex + kDx[k], y = ey + kDy[k];
      // Neighbours outside the grid are skipped; so is the one cell whose
      // index is the list end mark (the far corner of a 256-cell grid).
      if (x < 0 || y < 0 || x >= n || y >= n) continue;
      const int mi = x + (y << shift);
      if (mi == kNone) continue;
      const uint16_t m = static_cast<uint16_t>(mi);
      tp_supermapcell& cm = c[m];
      if (cm.visit == stamp && (cm.search_flags & other)) {
        cm.search_flags |= own;
        ce.search_flags |= other;
        meet = m;
        break;
      }
      const float step = Cost(m);
      if (step < 0.0f) continue;
      const float g = ce.cost + kStep[k] * step;
      float h;
      if (cm.visit == stamp) {
        if (!(g < cm.cost)) continue;
        if (cm.search_flags & kOpen) Unlink(m, head);
        h = cm.estimate;
      } else {
        h = 7.0f * static_cast<float>(std::abs(x - tx) + std::abs(y - ty));
        cm.search_flags = 0;
      }
      cm.link[2] = e;
      cm.cost = g;
      cm.estimate = h;
      cm.total_cost = g + h;
      if (!(cm.visit == stamp && (cm.search_flags & kClosed))) {
        cm.visit = stamp;
        cm.search_flags = static_cast<uint8_t>((cm.search_flags & ~(kClosed | other)) | kOpen | own);
        Insert(m, head);
      }
      if (m == target) break;
    }
    return *head;
  }

  // Turns the parent chain ending at i around: afterwards the parent links
  // run from the chain's root to i (and end there).
  void Link(uint16_t i) {
    uint16_t fwd = kNone;
    // Bounded by the cell count, so a damaged chain cannot loop.
    for (int steps = 0; i != kNone && steps < n * n; ++steps) {
      const uint16_t parent = c[i].link[2];
      c[i].link[2] = fwd;
      fwd = i;
      i = parent;
    }
  }

  // The bidirectional search: 1 when a path was linked from the start.
  bool Run(uint16_t s, uint16_t g) {
    tp_supermapcell& cs = c[s];
    cs.visit = stamp;
    cs.cost = cs.estimate = cs.total_cost = 0.0f;
    cs.search_flags = kOpen | kFromStart;
    cs.link[0] = cs.link[1] = cs.link[2] = kNone;
    if (s == g) return true;
    tp_supermapcell& cg = c[g];
    cg.visit = stamp;
    cg.cost = cg.estimate = cg.total_cost = 0.0f;
    cg.search_flags = kOpen | kFromGoal;
    cg.link[0] = cg.link[1] = cg.link[2] = kNone;
    if (Cost(s) < 0.0f || Cost(g) < 0.0f) return false;
    uint16_t hs = s, hg = g;
    for (;;) {
      if (hs == kNone) return false;
      const uint16_t es = hs;
      meet = kNone;
      const uint16_t ns = Expand(&hs, g, kFromStart, kFromGoal);
      // A meeting is taken even when the list ran empty with it.
      if (meet != kNone && (c[es].search_flags & kFromGoal)) {
        Link(es);
        c[es].link[2] = meet;
        return true;
      }
      if (ns == g) {
        Link(g);
        return true;
      }
      if (hg == kNone) return false;
      const uint16_t eg = hg;
      meet = kNone;
      const uint16_t ng = Expand(&hg, s, kFromGoal, kFromStart);
      if (meet != kNone && (c[eg].search_flags & kFromStart)) {
        Link(meet);
        c[meet].link[2] = eg;
        return true;
      }
      if (ng == s) return true;
    }
  }
};

}  // namespace

int path_Search(path_List* list, tp_supermap* map, int sx, int sy, int gx, int gy, int walk_class) {
  if (list) list->count = 0;
  if (!list || !map || !map->cells) return -1;
  const int n = map->n;
  // Sides the cell index cannot address, start cells outside the grid and
  // unknown walk classes give no path.
  if (n <= 0 || n > PATH_MAX_SIDE || (n & (n - 1)) != 0) return -1;
  if (gx < 0 || gy < 0 || gx >= n || gy >= n || sx < 0 || sy < 0 || sx >= n || sy >= n) return -1;
  if (walk_class < 0 || walk_class >= PATH_WALK_CLASSES) return -1;
  int shift = 0;
  while ((1 << shift) < n) ++shift;
  const int si = sx + (sy << shift), gi = gx + (gy << shift);
  if (si == kNone || gi == kNone) return -1;

  ++g_search;
  if ((g_search & 0xFFFF) == 0) ++g_search;  // stamp 0 is a fresh cell's
  const int32_t epoch = static_cast<int32_t>(g_search >> 16);
  if (map->reserved2 != epoch) {
    for (int i = 0; i < n * n; ++i) map->cells[i].visit = 0;
    map->reserved2 = epoch;
  }
  Search s{map->cells, n, shift, path_CostTable[walk_class], static_cast<uint16_t>(g_search & 0xFFFF)};
  if (!s.Run(static_cast<uint16_t>(si), static_cast<uint16_t>(gi))) return -1;
  uint16_t at = static_cast<uint16_t>(si);
  while (at != kNone && list->count < list->capacity && list->cells) {
    list->cells[2 * list->count] = static_cast<uint8_t>(at & (n - 1));
    list->cells[2 * list->count + 1] = static_cast<uint8_t>(at >> shift);
    ++list->count;
    at = map->cells[at].link[2];
  }
  return si;
}
