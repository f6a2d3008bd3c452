// Walking on the walk grid (actions 45 and 58), re-planning around other
// characters, random idle walks (57), universe changes (51) and gates (52).
#include "ch_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ch_intern.h"
#include "cm.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3fl.h"
#include "d3sm.h"
#include "d3snd.h"
#include "d3t.h"
#include "err.h"
#include "m_alloc.h"
#include "path.h"
#include "sb.h"

// Moves characters along grid paths: a search yields cells, some of them become waypoints, and a
// looping walk animation is aimed at one after another while the figure turns toward it. A handler
// gets the same action entry frame after frame, sets itself up at tick zero and removes the entry
// when done, so callers must look at the entry again after a step that can end the walk.
// ch_Walking plans its own path and replans around others by marking the grid for a moment, while
// ch_WalkOnPath follows cells sent by a peer. Gates and universe changes are composed of queued
// actions.
float ch_TownWalkSpeed = 0.7f;
void (*ch_OnStepSound)(ch_t* c, const char* sample) = nullptr;

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831853f;
constexpr int kPathCapacity = 512;
constexpr int kMaxSide = 256;  // waypoints are bytes
// How long a walk that found no way round stands still before it goes on, measured in ch_FrameTime
// by PausedStill.
constexpr int kPauseTicks = 225;
constexpr int kPauseTicksOnPath = 200;

// ---- small helpers ---------------------------------------------------------------

bool Usable(int32_t k) { return k != D3SM_BLOCKED && k != D3SM_BORDER; }

bool InGrid(const tp_supermap* g, int x, int y) { return x >= 0 && y >= 0 && x < g->n && y < g->n; }

// A cell outside the grid counts as blocked, so the ring search can run over the edge without
// bounds checks of its own.
int32_t ClassAt(const tp_supermap* g, int x, int y) {
  return InGrid(g, x, y) ? g->cells[static_cast<size_t>(y) * g->n + x].klass : D3SM_BLOCKED;
}

float CellSize(const tp_supermap* g) { return g->cell_x > 0.0f ? g->cell_x : 1.0f; }

// min(2, 50 / cell size): the walk's distances scale with coarse grids.
float GridScale(const tp_supermap* g) { return std::min(2.0f, 50.0f / CellSize(g)); }

float Dist2D(const tp_vec& a, const tp_vec& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

bool NearXZ(const tp_vec& a, const tp_vec& b, float tol) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.z - b.z) <= tol;
}

tp_vec WorldPos(tp_d3object* o) {
  tp_vec w{};
  d3_ObjectPointToWorld(o, &o->pos, &w);
  return w;
}

bool CellOf(const tp_supermap* g, const tp_vec& p, int* x, int* y) {
  return g && d3sm_3D2SuperMap(g, &p, x, y, nullptr) && InGrid(g, *x, *y);
}

bool IsTown(const ch_t* c) { return ch_UniverseIndex(c->universe) == 0; }
tp_floor* FloorOf(const ch_t* c) { return c->universe ? d3_UniverseFloor(c->universe) : nullptr; }
bool HasFloor(const ch_t* c) { return FloorOf(c) != nullptr; }
bool IsHorse(const ch_t* c) { return (c->kind_flags & CH_KIND_HORSE) != 0; }
bool IsFast(const ch_t* c) { return (c->kind_flags & CH_KIND_FAST) != 0; }

// Yaw of the object's facing that looks from `from` to `to` (local +z ahead).
float YawTo(const tp_vec& from, const tp_vec& to) { return std::atan2(-(to.x - from.x), to.z - from.z); }

// Brings a difference of angles to the shorter way round: 4.0 becomes about -2.28, a turn to the
// other side.
float WrapPi(float a) {
  while (a > kPi) a -= kTwoPi;
  while (a < -kPi) a += kTwoPi;
  return a;
}

float YawDiff(ch_t* c, const tp_vec& to) { return WrapPi(YawTo(c->object->pos, to) - c->object->angles.y); }

// Null when there is no slot or its stream is gone, so each caller has to test the result before
// touching the animation.
d3_AnimSlot* WalkSlot(ch_t* c) { return c->current_anim && c->current_anim->stream ? c->current_anim : nullptr; }

// Detaches the slot's animation from the character's mesh, by its stream's name.
void DetachSlot(ch_t* c, const d3_AnimSlot* s) {
  // The copy stays valid even if detaching releases the stream that holds the name.
  char n[64];
  std::snprintf(n, sizeof n, "%s", s->stream->name);
  d3_DetachAnim(ch_Mesh(c->object), n);
}

bool Arrived(ch_t* c) {
  d3_AnimSlot* s = WalkSlot(c);
  return s && (s->control & D3AC_REACHED);
}

// Points the walk animation at a new target: it runs again until within the
// tolerance there.
void AimSlot(ch_t* c, const tp_vec& target, float tolerance) {
  d3_AnimSlot* s = WalkSlot(c);
  if (!s) return;
  s->target = target;
  s->tolerance = tolerance;
  // Clearing the reached bit makes Arrived false until the new target is met. The stop-at-target
  // bit also marks the slot as a walk, which EndWalk uses to tell it from an animation the morph
  // has put there.
  s->control = (s->control & ~D3AC_REACHED) | D3AC_STOPATTARGET | D3AC_RUNNING;
  s->mode &= ~D3AM_ENDED;
}

// Gives the entry back through ch_RemoveAction, so a caller must return at once or check that the
// entry is still its own, as ch_Walking does after NextWaypoint. Without a morph the walk
// animation is simply detached.
void EndWalk(ch_ActionEntry* a, bool morph) {
  ch_t* c = a->owner;
  if (morph && c) ch_MorphToNextAni(c);
  // A walk animation the morph did not replace goes with the walk.
  if (c && c->current_anim && c->current_anim->stream && (c->current_anim->control & D3AC_STOPATTARGET)) {
    DetachSlot(c, c->current_anim);
    c->current_anim = nullptr;
  }
  ch_FreeWaypoints(a);
  ch_RemoveAction(a);
}

int FollowFloor(ch_t* c);

// Step 1 of every walk start: no animation, no turn, no pairs, no waypoints.
void ClearForWalk(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  ch_DropMorph(c);
  if (c->object) {
    d3t_StopAllObjectAnims(c->object);
    if (c->object->objanim) d3_DeleteObjAnim(c->object);
  }
  // The animations were stopped above, so the pointers to their slots must not outlive them.
  c->turn_anim = nullptr;
  c->current_anim = nullptr;
  c->held_anim = nullptr;
  c->state &= ~CH_ST_SITTING;
  if (c->next_anim) d3_ReleaseAnimStream(c->next_anim, 0);
  c->next_anim = nullptr;
  c->speed_ramp = 1.0f;
  std::memset(c->avoid, 0, sizeof c->avoid);
  c->avoid_cooldown = 0;
  // -1 means not paused. A pause stores the time at which it began here, not the time at which it
  // ends.
  a->wait_until = -1;
  ch_FreeWaypoints(a);
  a->waypoint_count = 0;
  a->position = 0;
  a->walk_started = 0;
  a->wp_angle = 0.0f;
}

// ---- grid class backups and obstacle marks ----------------------------------------

struct Backup {
  tp_supermap* grid = nullptr;
  std::vector<int32_t> classes;
};
// The town has a backup of its own and the interiors share the other: storing a second interior's
// grid replaces the first one's classes.
Backup g_town, g_interior;
// An empty rectangle: the minimum is huge and the maximum is -1, so the restoring loops do not run
// and the first marked cell sets all four edges.
int g_dirty_x0 = 1 << 30, g_dirty_y0 = 1 << 30, g_dirty_x1 = -1, g_dirty_y1 = -1;
Backup* g_dirty_of = nullptr;  // the backup whose grid the marks went into

void Store(Backup& b, tp_supermap* g) {
  b.grid = g;
  b.classes.resize(static_cast<size_t>(g->n) * g->n);
  for (size_t i = 0; i < b.classes.size(); ++i) b.classes[i] = g->cells[i].klass;
}

Backup* BackupOf(const tp_supermap* g) {
  if (g && g_town.grid == g) return &g_town;
  if (g && g_interior.grid == g) return &g_interior;
  return nullptr;
}

// ---- waypoints over the network -------------------------------------------------------

void SendWaypoints(ch_t* c, ch_ActionEntry* a) {
  if (!(a->walk_flags & CH_WF_SENDWAYPOINTS) || !a->waypoints || !c->object) return;
  // The position counts from 1, so the waypoint now being walked to has index position - 1. It is
  // sent with its successor; at the end of the path the last cell is sent twice. With position 3
  // of 3 both indexes are 2.
  const int i = a->position - 1;
  if (i < 0 || i >= a->waypoint_count) return;
  const int j = i + 1 < a->waypoint_count ? i + 1 : i;
  const uint8_t cells[4] = {a->waypoints[2 * i], a->waypoints[2 * i + 1], a->waypoints[2 * j], a->waypoints[2 * j + 1]};
  cm_RequestChrSetWaypoints(c->object->name, i, a->waypoint_count, cells);
}

// ---- path search and thinning ----------------------------------------------------------

struct PathBuf {
  uint8_t cells[2 * kPathCapacity];
  // The list points into this object's own array, so a copied PathBuf would still write to the
  // original's cells. Keep it where it was made.
  path_List list{0, kPathCapacity, cells};
};

// The start cell of a walk: the character's cell kept one cell inside the border.
bool StartCell(ch_t* c, tp_supermap* g, int* x, int* y) {
  if (!CellOf(g, c->object->pos, x, y)) return false;
  *x = std::clamp(*x, 1, g->n - 2);
  *y = std::clamp(*y, 1, g->n - 2);
  return true;
}

// Replaces the walk's waypoints by a thinned path (and the kept tail).
void SetWaypoints(ch_ActionEntry* a, uint8_t* w, int count) {
  // The new buffer belongs to the entry from here on. Position 0 makes NextWaypoint hand out the
  // first waypoint without waiting for an arrival.
  ch_FreeWaypoints(a);
  a->waypoints = w;
  a->waypoint_count = count;
  a->position = 0;
}

}  // namespace

// ---- public helpers -------------------------------------------------------------------

tp_supermap* ch_WalkGrid(int universe_index) {
  if (universe_index < 0 || universe_index >= D3_MAX_UNIVERSES) return nullptr;
  tp_supermap* g = ch_GetUniverseSuperMap(&d3_Universes[universe_index]);
  return g && g->cells && g->n > 0 ? g : nullptr;
}

// Half a cell is added on x and z to the point d3sm_SuperMap23D gives; the height is passed on as
// it comes. The output is not adjusted when the call fails.
bool ch_CellCentre(const tp_supermap* g, int x, int y, tp_vec* out) {
  if (!g || !out || !d3sm_SuperMap23D(g, x, y, out)) return false;
  out->x += 0.5f * g->cell_x;
  out->z += 0.5f * g->cell_z;
  return true;
}

int ch_HasOwnerRecord(const ch_t* c) {
  return c && c->object && std::strncmp(c->object->name, "sp_", 3) == 0;
}

// Keeps one cell in k and returns a buffer the caller must free. With a cell size of 4, k is 12 /
// 4 = 3: a path of 10 cells gives cells 1, 4 and 7, then the last, 9. Cell 0 is left out because
// the walk starts there, except on a path of one cell, where it is the only waypoint. Large cells
// round k to 0, which is raised to 1 so that the loop advances.
uint8_t* ch_ThinPath(const path_List* path, float cell_size, int fast, int* count, const char* tag) {
  *count = 0;
  if (!path || path->count <= 0) return nullptr;
  int k = fast ? 2 : static_cast<int>(std::lround(12.0f / (cell_size > 0.0f ? cell_size : 1.0f)));
  if (k < 1) k = 1;
  const int n = path->count;
  auto* w = static_cast<uint8_t*>(m_alloc_debug(2 * static_cast<size_t>(n + 1), tag));
  if (!w) return nullptr;
  int m = 0, last = -1;
  for (int i = 1; i < n; i += k) {
    w[2 * m] = path->cells[2 * i];
    w[2 * m + 1] = path->cells[2 * i + 1];
    ++m;
    last = i;
  }
  // The last cell once, however the steps fell.
  if (last != n - 1) {
    w[2 * m] = path->cells[2 * (n - 1)];
    w[2 * m + 1] = path->cells[2 * (n - 1) + 1];
    ++m;
  }
  *count = m;
  return w;
}

// Searches diamond-shaped rings around the cell, from radius 0 to `rings`. With flags 0 the first
// usable cell wins. With bit 1 or CH_WF_EXACT all rings are scanned and the cell with the smallest
// sum of distances to the character and to the aim is taken, the earlier one on a tie. When
// nothing is usable, the output is the given cell and the result is false.
bool ch_FindWalkableCell(tp_supermap* g, const tp_vec* char_pos, const tp_vec* target_pos, int cx, int cy, int* ox,
                         int* oy, int rings, int flags) {
  *ox = cx;
  *oy = cy;
  if (!g || !g->cells || g->n <= 0) return false;
  // For an exact walk the wanted cell wins outright if it is usable; scoring could otherwise
  // prefer a neighbour nearer to the character.
  if ((flags & CH_WF_EXACT) && Usable(ClassAt(g, cx, cy))) return true;
  const bool scored = (flags & (1 | CH_WF_EXACT)) != 0;
  tp_vec aim{};
  if (scored) {
    if ((flags & CH_WF_EXACT) && target_pos) aim = *target_pos;
    else if (!ch_CellCentre(g, std::clamp(cx, 0, g->n - 1), std::clamp(cy, 0, g->n - 1), &aim) && target_pos)
      aim = *target_pos;
  }
  bool found = false;
  float best = 0.0f;
  for (int r = 0; r <= rings; ++r) {
    for (int dy = -r; dy <= r; ++dy) {
      const int w = r - std::abs(dy);
      // A row of the diamond has two cells, left and right, but the top and bottom tips have one,
      // which must not be visited twice. For r = 2 and dy = -1 the cells are cx - 1 and cx + 1.
      for (int s = 0; s < (w ? 2 : 1); ++s) {
        const int x = cx + (s ? w : -w), y = cy + dy;
        if (!Usable(ClassAt(g, x, y))) continue;
        if (!scored) {
          *ox = x;
          *oy = y;
          return true;
        }
        tp_vec p;
        ch_CellCentre(g, x, y, &p);
        const float score = (char_pos ? Dist2D(p, *char_pos) : 0.0f) + Dist2D(p, aim);
        if (!found || score < best) {
          found = true;
          best = score;
          *ox = x;
          *oy = y;
        }
      }
    }
  }
  if (!found) {
    *ox = cx;
    *oy = cy;
  }
  return found;
}

void ch_SaveGridClasses(tp_supermap* g, int universe_index) {
  if (!g || !g->cells || g->n <= 0) return;
  Store(universe_index == 0 ? g_town : g_interior, g);
}

// Takes back all marks at once by copying the saved classes over the marked rectangle. A backup
// whose size no longer fits its grid is not copied, but the rectangle is forgotten all the same.
void ch_RestoreGridClasses(void) {
  Backup* b = g_dirty_of;
  if (b && b->grid && b->grid->cells && b->classes.size() == static_cast<size_t>(b->grid->n) * b->grid->n) {
    const int n = b->grid->n;
    for (int y = std::max(0, g_dirty_y0); y <= std::min(n - 1, g_dirty_y1); ++y)
      for (int x = std::max(0, g_dirty_x0); x <= std::min(n - 1, g_dirty_x1); ++x)
        b->grid->cells[static_cast<size_t>(y) * n + x].klass = b->classes[static_cast<size_t>(y) * n + x];
  }
  g_dirty_of = nullptr;
  g_dirty_x0 = g_dirty_y0 = 1 << 30;
  g_dirty_x1 = g_dirty_y1 = -1;
}

// Sets the class of a diamond of cells: radius 1 marks five, radius 0 only the centre. An interior
// is marked only while it is the current universe. Marks last until ch_RestoreGridClasses, which
// whoever marks must call once the path search is done.
void ch_MarkGridArea(int cx, int cy, int universe_index, int klass, int radius) {
  if (universe_index < 0 || universe_index >= D3_MAX_UNIVERSES) return;
  tp_supermap* g = d3_Universes[universe_index].walkgrid;
  if (!g || !g->cells || g->n < 3) return;
  if (universe_index != 0 && &d3_Universes[universe_index] != d3_Universe) return;
  // Marks go only where a backup can take them back.
  Backup* b = BackupOf(g);
  if (!b) {
    ch_SaveGridClasses(g, universe_index);
    b = BackupOf(g);
  }
  // There is a single rectangle for both backups, so marks in another grid are taken back before
  // this one is marked.
  if (g_dirty_of && g_dirty_of != b) ch_RestoreGridClasses();
  g_dirty_of = b;
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -(radius - std::abs(dy)); dx <= radius - std::abs(dy); ++dx) {
      const int x = cx + dx, y = cy + dy;
      // The outermost cells keep their class, so a mark cannot overwrite the edge of the grid.
      if (x < 1 || y < 1 || x > g->n - 2 || y > g->n - 2) continue;
      g->cells[static_cast<size_t>(y) * g->n + x].klass = klass;
      g_dirty_x0 = std::min(g_dirty_x0, x);
      g_dirty_y0 = std::min(g_dirty_y0, y);
      g_dirty_x1 = std::max(g_dirty_x1, x);
      g_dirty_y1 = std::max(g_dirty_y1, y);
    }
}

tp_d3object* ch_GetRndDummy(void) {
  static const char* const kNames[15] = {
      "dummy_WAIT",        "dummy_FEGEN1",       "dummy_FEGEN2",       "dummy_FEGEN3",  "dummy_FEGEN4",
      "dummy_PAUSE",       "dummy_PAUSE2",       "dummy_AUSGANG",      "dummy_LAUFEN1", "dummy_LAUFEN2",
      "dummy_LAUFEN3",     "dummy_LAUFEN4",      "dummy_STEHPLATZ_01", "dummy_STEHPLATZ_02",
      "dummy_STEHPLATZ_03"};
  struct Found {
    tp_d3object* list[32];
    int n;
  } f{};
  d3_VisitObjects(
      d3_Universe, nullptr, D3M_ALL,
      [](tp_d3object* o, void* arg) -> int8_t {
        auto* s = static_cast<Found*>(arg);
        for (const char* n : kNames)
          if (std::strstr(o->name, n)) {
            // Each object is listed once even if several names fit: "dummy_PAUSE2" also contains
            // "dummy_PAUSE". Returning 0 below ends the visit when the list of 32 is full.
            s->list[s->n++] = o;
            break;
          }
        return s->n < 32 ? 1 : 0;
      },
      &f);
  return f.n ? f.list[ch_rnd(static_cast<uint32_t>(f.n))] : nullptr;
}

int ch_GetRndPosNear(const tp_vec* pos, tp_vec* out) {
  tp_supermap* g = ch_WalkGrid(d3_CurrentUniverse);
  if (!g || !pos || !out || g->n < 5) return 0;
  int x, y;
  if (!d3sm_3D2SuperMap(g, pos, &x, &y, nullptr)) {
    // A position off the grid is replaced by the middle of the grid, so the caller still gets a
    // point.
    x = g->n / 2;
    y = g->n / 2;
  }
  // Shifts the cell by -4 to 5 and keeps it off the edge of the grid. The search that follows
  // takes the first usable cell around it, or this very cell if there is none.
  x = std::clamp(x + static_cast<int>(ch_rnd(10)) - 4, 2, g->n - 2);
  y = std::clamp(y + static_cast<int>(ch_rnd(10)) - 4, 2, g->n - 2);
  int fx, fy;
  ch_FindWalkableCell(g, nullptr, nullptr, x, y, &fx, &fy, 600, 0);
  return ch_CellCentre(g, fx, fy, out) ? 1 : 0;
}

int ch_MoveCharacter2Universe(ch_t* c, tp_universe* u) {
  if (!c || !u || !c->object) return 0;
  // The object's own universe is preferred to the record's. If the figure cannot be moved, the
  // function returns before the record changes; cart and lowpoly follow only after the figure has
  // gone.
  tp_universe* from = c->object->universe ? c->object->universe : c->universe;
  if (from != u) {
    if (!d3_MoveObjectToUniverse(c->object, from, u)) return 0;
    if (c->cart && c->cart->object) d3_MoveObjectToUniverse(c->cart->object, from, u);
    if (c->lowpoly) d3_MoveObjectToUniverse(c->lowpoly, from, u);
  }
  const tp_vec zero{0.0f, 0.0f, 0.0f};
  d3_SetObjectOffset(c->object, &zero);
  c->universe = u;
  // Has to follow the new universe, since the shadow bit depends on whether that is the town.
  ch_ApplyUniverseFlags(c);
  return 1;
}

// Queues a walk to the object's cell and adds the exact point, which StartWalk reads at the first
// tick. Null when the object stands off the grid.
ch_ActionEntry* ch_WalkToObject(ch_t* c, tp_d3object* o) {
  if (!c || !o) return nullptr;
  tp_universe* u = o->universe ? o->universe : d3_Universe;
  tp_supermap* g = ch_GetUniverseSuperMap(u);
  const tp_vec p = WorldPos(o);
  int x, y;
  if (!CellOf(g, p, &x, &y)) return nullptr;
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_WALK, x, y, ch_UniverseIndex(u));
  if (!a) return nullptr;
  a->walk_flags |= CH_WF_EXACT;
  a->exact_pos = p;
  return a;
}

void ch_WalkToObjectRotate(ch_t* c, tp_d3object* o) {
  if (!c || !o) return;
  tp_supermap* g = ch_GetSuperMap(c);
  const tp_vec p = WorldPos(o);
  int x, y;
  if (!CellOf(g, p, &x, &y)) return;
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_WALK, x, y, ch_UniverseIndex(c->universe));
  if (!a) return;
  a->walk_flags |= CH_WF_EXACT;
  a->exact_pos = p;
  tp_vec ang{};
  d3_GetObjectWorldAngles(o, &ang);
  // The turn takes whole degrees, cut off rather than rounded: 2.0 radians are 114.59 and give
  // 114.
  ch_AddAction(c, CH_ACT_TURN, static_cast<int>(ang.y * 57.295776f), 1);
}

ch_ActionEntry* ch_UseGate(ch_t* c, const char* entrance, const char* gate, int universe_index, int32_t building_id,
                           int32_t room_id) {
  if (!c) return nullptr;
  // Reported as a programming error, yet the passage is queued: the room
  // only decides visibility on the other side.
  if (room_id == CH_ID_NONE) err_Message("ch_UseGate: room_id == ID_NONE");
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_GATE, universe_index, building_id, room_id, 0, 0);
  if (!a) return nullptr;
  // UsingGate reads its target from these fields. The entrance travels in anim_name, which it
  // passes on to the universe change, where it names the object to arrive at; object_name is the
  // gate to walk to on this side.
  a->move_target[0] = universe_index;
  a->move_target[1] = building_id;
  a->move_target[2] = room_id;
  std::snprintf(a->anim_name, sizeof a->anim_name, "%s", entrance ? entrance : "");
  std::snprintf(a->object_name, sizeof a->object_name, "%s", gate ? gate : "");
  return a;
}

int ch_SetReceivedWaypoints(ch_t* c, int count, int position, const uint8_t cells[4]) {
  if (!c || !c->queue || !cells) return 0;
  ch_ActionEntry* a = c->queue;
  if (a->id != CH_ACT_WALKONPATH || !a->waypoints) return 0;
  // A peer's index and count must lie inside the buffer.
  if (count < 0 || count > CH_RECEIVED_WAYPOINTS || position < 0 || position >= CH_RECEIVED_WAYPOINTS) return 0;
  // Until this count arrives the walk runs with the full capacity of the buffer; from now on it
  // knows where the path ends. The four bytes are two cells, for `position` and the one after it,
  // and a cell at or beyond the count is ignored.
  a->waypoint_count = count;
  for (int k = 0; k < 2; ++k) {
    const int i = position + k;
    if (i >= count || i >= CH_RECEIVED_WAYPOINTS) break;
    a->waypoints[2 * i] = cells[2 * k];
    a->waypoints[2 * i + 1] = cells[2 * k + 1];
  }
  return 1;
}

namespace {

// ---- floor and footsteps --------------------------------------------------------------

// Class of the character's cell; the height moves a quarter of the way to the
// floor each frame. The floor is followed down as it is up: a step down is
// smoothed like a step up.
int FollowFloor(ch_t* c) {
  tp_supermap* g = ch_GetSuperMap(c);
  if (!g || !g->cells || !c->object) return 0;
  int x, y;
  if (!CellOf(g, c->object->pos, &x, &y)) return 0;
  const int32_t k = ClassAt(g, x, y);
  // Without a floor an unusable cell leaves the height alone; on a usable one the figure sinks or
  // rises toward 0.
  if (!Usable(k) && !HasFloor(c)) return k;
  float h = 0.0f;
  if (HasFloor(c)) {
    int fc, fr;
    if (!d3fl_GetFloorHeight(FloorOf(c), &c->object->pos, 0, &fc, &fr, &h)) h = c->object->pos.y;
  }
  if (IsTown(c)) h += 3.0f;
  tp_vec p = c->object->pos;
  // The gap shrinks by a quarter a call: a floor 8 units higher lifts the figure by 2, then by
  // 1.5.
  p.y += (h - p.y) * 0.25f;
  d3_SetObjectPos(c->object, &p);
  return k;
}

const char* StepSampleFor(int32_t k) {
  switch (k) {
    case D3SM_ERDE: return "Erde_s";
    case D3SM_WIESE: return "Wiese_s";
    case D3SM_PFLASTER: case D3SM_FELS: case D3SM_PATHEDGE: return "Stein_s";
    case D3SM_WASSER: return "Pfuetze_s";
    default: return "Normal_s";
  }
}

void PlayStepSound(ch_t* c, ch_ActionEntry* a) {
  d3_AnimSlot* s = WalkSlot(c);
  if (!ch_StepBank || !s || !c->object || c->universe != d3_Universe || c->building_id != ch_ViewedBuilding) return;
  const int f = s->frame;
  if (f != 4 && f != 12 && f != 18 && f != 24) return;
  // An animation frame can last several game frames; remembering it keeps one step from sounding
  // repeatedly. It is noted before the checks below, so a step they silence is not tried again
  // either.
  if (a->last_step_frame == f) return;
  a->last_step_frame = static_cast<uint8_t>(f);
  if (!(c->kind_flags & CH_KIND_PERSON) || IsTown(c) || ch_StepSounds >= 3) return;
  const char* sample = ch_StepSample;
  if (HasFloor(c)) {
    tp_supermap* g = ch_GetSuperMap(c);
    int x, y;
    // A character off the grid gets the unknown class and with it the default sample. Universes
    // without a floor use ch_StepSample for all steps.
    sample = StepSampleFor(g && CellOf(g, c->object->pos, &x, &y) ? ClassAt(g, x, y) : D3SM_UNKNOWN);
  }
  ++ch_StepSounds;
  if (ch_OnStepSound) ch_OnStepSound(c, sample);
  if (sb_channel* ch = sb_PrepareSample(static_cast<Samplebank*>(ch_StepBank), sample))
    d3snd_PlayAtObject(ch, c->object, 40, 500.0f);
}

// ---- turning toward the waypoint ---------------------------------------------------------

// missed: distance factor at which a waypoint counts as passed.
void Rotation(ch_t* c, ch_ActionEntry* a, float missed, const char* who) {
  tp_d3object* o = c->object;
  const int dt = static_cast<int>(ch_FrameTime - ch_PrevFrameTime);
  // A nonzero wp_angle means a turn is under way. A frame either turns or checks for a missed
  // waypoint, not both, so an overshoot is noticed only once the figure faces its target.
  if (a->wp_angle != 0.0f) {
    // Measured anew each frame, because the character walks on while it turns and the direction
    // shifts.
    const float angle = YawDiff(c, a->next_wp);
    tp_vec ang = o->angles;
    if (std::fabs(angle) <= 0.04f) {
      ang.y = YawTo(o->pos, a->next_wp);
      a->wp_angle = 0.0f;
    } else {
      float step = static_cast<float>(dt) * 0.9090909f;
      if (IsHorse(c)) step *= 0.4f;
      if (IsFast(c)) step *= angle < 0.0f ? 1.4f : 0.8f;
      const float m = std::fabs(angle);
      // The wider the angle, the faster the turn. With one tick elapsed and 0.8 radians left, a
      // walker that is neither horse nor fast turns 0.909 * 0.06, about 0.055 radians.
      step *= m > 1.5707964f ? 0.2f : m > 1.0471976f ? 0.14f : m > 0.5235988f ? 0.06f : 0.04f;
      if (m > 2.0943952f && !IsHorse(c)) c->speed_ramp = 0.4f;
      // A step that would pass the target direction is cut to the remaining angle and ends the
      // turn, so the figure does not swing to and fro.
      if (step >= m) {
        ang.y += angle;
        a->wp_angle = 0.0f;
      } else {
        ang.y += angle < 0.0f ? -step : step;
        a->wp_angle = angle;
      }
    }
    ang.y = std::fmod(ang.y, kTwoPi);
    if (ang.y < 0.0f) ang.y += kTwoPi;
    d3_SetObjectAngle(o, &ang);
    return;
  }
  // wp_distance is the distance when the waypoint was aimed at. Being farther away than that times
  // `missed` means the figure has gone past: aimed at from 100 units with a factor of 1.4, the
  // limit is 140.
  if (a->wp_distance > 0.0f && Dist2D(o->pos, a->next_wp) > missed * a->wp_distance) {
    const bool last = a->waypoints ? a->position >= a->waypoint_count : true;
    if (last) {
      tp_vec p = a->next_wp;
      p.y = o->pos.y;
      d3_SetObjectPos(o, &p);
    }
    // Reporting an arrival lets the next frame hand out the following waypoint instead of leaving
    // the figure to walk away. On the last leg it has just been set on the target as well.
    if (d3_AnimSlot* s = WalkSlot(c)) s->control |= D3AC_REACHED;
    char text[160];
    std::snprintf(text, sizeof text, "%s(): Have missed my treshhold... %s [%f %f]", who, c->name, a->next_wp.x,
                  a->next_wp.z);
    ch_DoNothing(text);
  }
}

void SetPlaybackSpeed(ch_t* c, bool on_path) {
  d3_AnimSlot* s = WalkSlot(c);
  tp_supermap* g = ch_GetSuperMap(c);
  int x, y;
  if (!s || !g || !CellOf(g, c->object->pos, &x, &y)) return;
  const int32_t k = ClassAt(g, x, y);
  // On an unusable cell the animation keeps the speed it had.
  if (!Usable(k)) return;
  float base = 0.7f;
  if (IsTown(c) && ch_HasOwnerRecord(c)) base = ch_TownWalkSpeed + (on_path && !c->cart ? 0.2f : 0.0f);
  const bool stone = k == D3SM_PFLASTER || k == D3SM_PATHEDGE;
  const float terrain = IsHorse(c) ? (stone ? 1.9f : 1.7f) : (stone ? 2.5f : 2.2f);
  // For a person indoors at factors of 1 this gives 0.7 * 2.2 = 1.54, and 0.7 * 2.5 = 1.75 on
  // paving. The ramp slows the stride after sharp turns and near others.
  s->speed = base * c->speed_factor * c->speed_ramp * terrain;
}

// ---- walk animation -------------------------------------------------------------------------

bool StartWalkAni(ch_t* c, ch_ActionEntry* a, float tolerance) {
  ch_DropMorph(c);
  if (c->object && c->object->objanim) d3_DeleteObjAnim(c->object);
  c->turn_anim = nullptr;
  d3_AnimSlot* s = ch_AttachAni(c, c->cart ? "bewegung/karren_ziehen" : "bewegung/gehen", 1);
  if (!s) return false;
  // The walk loops without end and is kept, not dropped, at each waypoint.
  s->mode = (s->mode & ~(D3AM_PASSES | D3AM_LASTPASS)) | D3AM_KEEP;
  AimSlot(c, a->next_wp, tolerance * GridScale(ch_GetSuperMap(c)));
  a->walk_started = 1;
  return true;
}

// ---- re-planning ------------------------------------------------------------------------

struct Coarse {
  int x, y;
};
// The kind decides how GetNewPath weighs a shared cell: a waypoint matters only against one's own
// next waypoint, a body or cart also against one's own place.
enum ItemKind { kSelf, kCart, kWaypoint };
struct Item {
  Coarse c;
  ItemKind kind;
};

Coarse CoarseOf(const tp_vec& p) {
  const float s = ch_GridScratch && ch_GridScratch->cell > 0.0f ? ch_GridScratch->cell : 60.0f;
  const tp_vec o = ch_GridScratch ? ch_GridScratch->origin : tp_vec{};
  // Rounds down instead of toward zero: -30 units at a cell size of 60 is cell -1, where a plain
  // cast would merge it with cell 0.
  return {static_cast<int>(std::floor((p.x - o.x) / s)), static_cast<int>(std::floor((p.z - o.z) / s))};
}

bool Same(Coarse a, Coarse b) { return a.x == b.x && a.y == b.y; }

// A queued walk counts only when it heads the queue and its animation has started; before that
// next_wp may not be set.
ch_ActionEntry* WalkOf(ch_t* o) {
  ch_ActionEntry* h = o->queue;
  return h && (h->id == CH_ACT_WALK || h->id == CH_ACT_WALKONPATH) && h->walk_started ? h : nullptr;
}

bool Moving(ch_t* o) {
  ch_ActionEntry* w = WalkOf(o);
  return w && w->wait_until == -1;
}

// The waypoint after the next one, as a world position.
bool SecondWaypoint(ch_t* o, ch_ActionEntry* w, tp_vec* out) {
  // As the position counts from 1, using it as an index gives the waypoint after the current one.
  // On the last leg there is none.
  if (!w->waypoints || w->position < 1 || w->position >= w->waypoint_count) return false;
  tp_supermap* g = ch_GetSuperMap(o);
  return ch_CellCentre(g, w->waypoints[2 * w->position], w->waypoints[2 * w->position + 1], out);
}

// Lists the coarse cells from the cart over the body to the next two waypoints, in walking order,
// so that consecutive items can be joined. The array must hold 32 items; what goes beyond is left
// out.
int CollectOccupiedCells(ch_t* o, Item* items) {
  int n = 0;
  auto add = [&](Coarse c, ItemKind k) {
    if (n > 0 && n < 32) {
      const Coarse p = items[n - 1].c;
      // Between two diagonal neighbours both orthogonal cells count.
      if (std::abs(p.x - c.x) == 1 && std::abs(p.y - c.y) == 1) {
        // From (3, 3) to (4, 4) this adds (4, 3) and (3, 4), since a figure crossing diagonally
        // brushes both.
        items[n++] = {{c.x, p.y}, k};
        if (n < 32) items[n++] = {{p.x, c.y}, k};
      }
    }
    if (n < 32) items[n++] = {c, k};
  };
  if (o->cart && o->cart->object) add(CoarseOf(o->cart->object->pos), kCart);
  add(CoarseOf(o->object->pos), kSelf);
  if (ch_ActionEntry* w = Moving(o) ? WalkOf(o) : nullptr) {
    add(CoarseOf(w->next_wp), kWaypoint);
    tp_vec p;
    if (SecondWaypoint(o, w, &p)) add(CoarseOf(p), kWaypoint);
  }
  return n;
}

// Collects visible characters of the same universe and building within 300 units on each axis. At
// most CH_AVOID_PAIRS are taken, in table order and not by distance, which is also the size `out`
// must have.
int FindCharactersAround(ch_t* c, ch_t** out) {
  int n = 0;
  for (ch_t* o : ch_Table) {
    if (!o || o == c || !o->object || o->universe != c->universe || o->building_id != c->building_id) continue;
    if ((o->state & CH_ST_HIDDEN) || o->object->type == D3_HIDDEN) continue;
    if (!NearXZ(o->object->pos, c->object->pos, 300.0f) || std::fabs(o->object->pos.y - c->object->pos.y) > 300.0f)
      continue;
    out[n++] = o;
    if (n == CH_AVOID_PAIRS) break;
  }
  return n;
}

bool HasPair(ch_t* o, ch_t* me, int code) {
  for (const ch_AvoidPair& p : o->avoid)
    if (p.other == me && p.result == code) return true;
  return false;
}

void MarkCell(tp_supermap* g, int ui, const tp_vec& p, int klass, int radius) {
  int x, y;
  if (CellOf(g, p, &x, &y)) ch_MarkGridArea(x, y, ui, klass, radius);
}

// -1 blocked, -2 already there, 0 no conflict, else the new waypoint count.
int GetNewPath(ch_t* c, ch_ActionEntry* a, ch_t** others, int count) {
  if (a->id != CH_ACT_WALK) return 0;
  tp_supermap* g = ch_GetSuperMap(c);
  if (!g || !a->waypoints) return 0;
  const int ui = ch_UniverseIndex(c->universe);
  const int k = std::min(10, static_cast<int>(std::lround(50.0f / CellSize(g))));
  // Must be set before the first CoarseOf below: both characters' cells are comparable only from
  // the same origin.
  if (ch_GridScratch) ch_GridScratch->origin = g->origin;
  const Coarse my_wp = CoarseOf(a->next_wp), my_cell = CoarseOf(c->object->pos);
  const bool have_cart = c->cart && c->cart->object;
  const Coarse my_cart = have_cart ? CoarseOf(c->cart->object->pos) : Coarse{INT32_MIN, INT32_MIN};
  // Bit 1 of the code demands a new path, so 1 and 5 both end the search at once. Code 2 only
  // slows down and lets the search go on, in case a later character forces a new path.
  int code = 0, examined = 0;
  for (int i = 0; i < count && !(code & 1); ++i) {
    ch_t* o = others[i];
    ++examined;
    Item items[32];
    const int n = CollectOccupiedCells(o, items);
    const bool walking = Moving(o);
    for (int j = 0; j < n && !(code & 1); ++j) {
      const Item& it = items[j];
      if (it.kind == kWaypoint) {
        if (Same(it.c, my_wp)) code = 1;
        continue;
      }
      if (have_cart && Same(it.c, my_cart)) code = 1;
      else if (it.kind == kSelf && Same(it.c, my_cell)) code = 5;
      else if (Same(it.c, my_wp)) {
        // Someone standing on the next waypoint has to be walked around. With someone moving, the
        // first to notice slows down and records 2; the other finds that pair and plans a new
        // path, so the two do not both merely slow down.
        if (!walking) code = 5;
        else if (HasPair(o, c, 2)) code = 1;
        else {
          // The nearer the other, the slower: 100 units give 0.5, and from 200 on there is no
          // slowing.
          c->speed_ramp = std::min(1.0f, 0.005f * Dist2D(c->object->pos, o->object->pos));
          code = 2;
        }
      }
    }
  }
  if (code == 0) return 0;
  std::memset(c->avoid, 0, sizeof c->avoid);
  for (int i = 0; i < examined && i < CH_AVOID_PAIRS; ++i) c->avoid[i] = {others[i], code};
  // Having only slowed down, the walk keeps its path, but the pairs stay recorded for the other
  // character to find through HasPair.
  if (!(code & 1)) return 0;

  c->speed_ramp = std::max(c->speed_ramp, 0.5f);
  for (int i = 0; i < count; ++i) {
    ch_t* o = others[i];
    ch_ActionEntry* w = WalkOf(o);
    if (Moving(o)) {
      const bool last1 = !w->waypoints || w->position >= w->waypoint_count;
      // The unknown class passes Usable and the border class does not: a cell the other merely
      // crosses stays open as a target, the one where it will stop does not. The blocked mark on
      // its body comes later and wins where they overlap.
      MarkCell(g, ui, w->next_wp, last1 ? D3SM_BORDER : D3SM_UNKNOWN, std::min(k, 3));
      tp_vec p;
      if (SecondWaypoint(o, w, &p))
        MarkCell(g, ui, p, w->position + 1 >= w->waypoint_count ? D3SM_BORDER : D3SM_UNKNOWN, std::min(k, 3));
      MarkCell(g, ui, o->object->pos, D3SM_BLOCKED, k);
      if (o->cart && o->cart->object) MarkCell(g, ui, o->cart->object->pos, D3SM_BLOCKED, 2 * k);
    } else {
      MarkCell(g, ui, o->object->pos, w ? D3SM_BLOCKED : D3SM_BORDER, std::min(k, 9));
      if (o->cart && o->cart->object) MarkCell(g, ui, o->cart->object->pos, D3SM_BORDER, 2 * k);
    }
  }

  // Aim 16 waypoints on; the ones after it stay.
  const int cur = std::max(0, a->position - 1);
  // At position 5 of 40 the current index is 4 and the aim is index 20; the 19 waypoints from 21
  // to 39 are kept and joined to the new path.
  const int ti = std::min(a->waypoint_count - 1, cur + 16);
  const int rings = (ui != 0 && !HasFloor(c)) ? 2 * k : 5 * k;
  int tx, ty, sx, sy;
  ch_FindWalkableCell(g, &c->object->pos, nullptr, a->waypoints[2 * ti], a->waypoints[2 * ti + 1], &tx, &ty, rings, 1);
  if (!StartCell(c, g, &sx, &sy)) {
    ch_RestoreGridClasses();
    return -1;
  }
  // The start may lie inside a mark made above around someone standing close by, so the search
  // begins from a usable cell nearby.
  if (ClassAt(g, sx, sy) == D3SM_BORDER) ch_FindWalkableCell(g, &c->object->pos, nullptr, sx, sy, &sx, &sy, rings, 1);
  PathBuf pb;
  const int r = path_Search(&pb.list, g, sx, sy, tx, ty, c->walk_class);
  // Taken back before the result is examined, so that neither a failed nor a successful search
  // leaves marks for the next walker.
  ch_RestoreGridClasses();
  if (r < 0) return -1;
  int thin = 0;
  uint8_t* t = ch_ThinPath(&pb.list, CellSize(g), IsFast(c), &thin, "ch:GetNewPath");
  const int kept = a->waypoint_count - 1 - ti;
  auto* w = static_cast<uint8_t*>(m_alloc_debug(2 * static_cast<size_t>(thin + kept + 1), "ch:GetNewPath"));
  if (!w) {
    m_free(t);
    return -1;
  }
  int m = 0;
  for (int i = 0; i < thin; ++i, ++m) {
    w[2 * m] = t[2 * i];
    w[2 * m + 1] = t[2 * i + 1];
  }
  m_free(t);
  for (int i = ti + 1; i < a->waypoint_count; ++i) {
    // Drops a kept waypoint that equals the last one written, as can happen at the joint; aiming
    // twice at one cell would gain nothing.
    if (m > 0 && w[2 * m - 2] == a->waypoints[2 * i] && w[2 * m - 1] == a->waypoints[2 * i + 1]) continue;
    w[2 * m] = a->waypoints[2 * i];
    w[2 * m + 1] = a->waypoints[2 * i + 1];
    ++m;
  }
  SetWaypoints(a, w, m);
  // NextWaypoint counts this down with each waypoint it hands out and does not look for others
  // until it is 0, so the new path gets a chance to lead clear.
  c->avoid_cooldown = 4;
  if (sx == tx && sy == ty) return -2;
  return m;
}

// Plans anew to where the followed character stands now. If a search or an allocation fails, the
// old waypoints and the old target_pos stay, and the walk goes on along them.
void RepathToTarget(ch_t* c, ch_ActionEntry* a) {
  tp_supermap* g = ch_GetSuperMap(c);
  ch_t* f = a->follow;
  if (!g || !f || !f->object) return;
  int sx, sy, fx, fy, tx, ty;
  if (!StartCell(c, g, &sx, &sy) || !CellOf(g, f->object->pos, &fx, &fy)) return;
  d3sm_FindNearestWalkable(g, sx, sy, &sx, &sy);
  ch_FindWalkableCell(g, &c->object->pos, &f->object->pos, fx, fy, &tx, &ty, 4, 0);
  PathBuf pb;
  if (path_Search(&pb.list, g, sx, sy, tx, ty, c->walk_class) < 0) return;
  int n = 0;
  uint8_t* w = ch_ThinPath(&pb.list, CellSize(g), IsFast(c), &n, "ch_t:waypoints");
  if (!w) return;
  SetWaypoints(a, w, n);
  a->target_pos = f->object->pos;
}

// The last waypoint is met more closely: a person needs 8 units there against 15 on the way. A
// universe with a floor triples this to 24 and 45. A horse is tested before a fast walker.
float WaypointTolerance(ch_t* c, bool last) {
  float t = last ? (IsHorse(c) ? 24.0f : IsFast(c) ? 64.0f : 8.0f) : (IsHorse(c) ? 45.0f : IsFast(c) ? 75.0f : 15.0f);
  if (HasFloor(c)) t *= 3.0f;
  return t;
}

// Hands out the next waypoint when the last one is reached.
void NextWaypoint(ch_t* c, ch_ActionEntry* a) {
  tp_supermap* g = ch_GetSuperMap(c);
  if (!g) return;
  // Others are considered only between waypoints, by persons, and only in the current universe or
  // the town; elsewhere characters walk through each other.
  if (c->avoid_cooldown == 0 && (c->kind_flags & CH_KIND_PERSON) && !Arrived(c) &&
      (c->universe == d3_Universe || IsTown(c))) {
    ch_t* others[CH_AVOID_PAIRS];
    const int n = FindCharactersAround(c, others);
    if (n > 0) {
      const int r = GetNewPath(c, a, others, n);
      if (r == -1) {
        // The animation almost stops rather than being detached, so the walk can resume with it.
        // PausedStill sets the speed back when the pause is over.
        if (d3_AnimSlot* s = WalkSlot(c)) s->speed = 0.01f;
        a->wait_until = static_cast<int32_t>(ch_FrameTime);
        return;
      }
      if (r == -2) {
        EndWalk(a, true);
        return;
      }
      if (r > 0) {
        const float base = (IsHorse(c) || IsFast(c)) ? 30.0f : 15.0f;
        if (d3_AnimSlot* s = WalkSlot(c)) s->tolerance = base * (HasFloor(c) ? 3.0f : 1.0f) * GridScale(g);
        a->wp_distance = Dist2D(c->object->pos, a->next_wp);
      }
    }
  }
  // While a waypoint is still ahead there is nothing to hand out. A path just replaced has
  // position 0 and gets through at once.
  if (a->position > 0 && !Arrived(c)) return;
  // The followed character is checked at every fourth waypoint only, and a new path is planned
  // when it has moved more than 70 units on some axis since the last plan.
  if ((a->walk_flags & CH_WF_FOLLOW) && a->follow && a->follow->object && a->position > 0 && a->position % 4 == 0) {
    const tp_vec& fp = a->follow->object->pos;
    if (std::fabs(fp.x - a->target_pos.x) > 70.0f || std::fabs(fp.y - a->target_pos.y) > 70.0f ||
        std::fabs(fp.z - a->target_pos.z) > 70.0f)
      RepathToTarget(c, a);
  }
  ++a->position;
  if (c->avoid_cooldown > 0 && --c->avoid_cooldown == 0) std::memset(c->avoid, 0, sizeof c->avoid);
  if (a->position > a->waypoint_count) {
    // Without waypoints ch_Walking takes its exact branch from the next frame on, which waits for
    // the arrival at exact_pos aimed at here.
    ch_FreeWaypoints(a);
    a->waypoint_count = 0;
    if (a->walk_flags & CH_WF_EXACT) {
      if (IsTown(c) && a->approach_count > 4) a->walk_flags &= ~CH_WF_EXACT;
      if ((a->walk_flags & CH_WF_EXACT) && !NearXZ(c->object->pos, a->exact_pos, 5.0f)) {
        a->next_wp = a->exact_pos;
        a->wp_distance = Dist2D(c->object->pos, a->next_wp);
        a->wp_angle = YawDiff(c, a->next_wp);
        AimSlot(c, a->exact_pos, 5.0f);
        ++a->approach_count;
        return;
      }
      if (a->walk_flags & CH_WF_EXACT) ch_SetPos(c, &a->exact_pos);
    }
    EndWalk(a, true);
    return;
  }
  const int i = a->position - 1;
  tp_vec p;
  if (!ch_CellCentre(g, a->waypoints[2 * i], a->waypoints[2 * i + 1], &p)) return;
  a->next_wp = p;
  a->wp_angle = YawDiff(c, p);
  a->wp_distance = Dist2D(c->object->pos, p);
  // A path of a single waypoint keeps the wider tolerance of a passing one.
  const bool last = a->position == a->waypoint_count && a->waypoint_count >= 2;
  AimSlot(c, p, WaypointTolerance(c, last) * GridScale(g));
  SendWaypoints(c, a);
}

// The first tick of a walk; false when the walk was removed.
bool StartWalk(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  ClearForWalk(a);
  // The character may have changed universe since the walk was queued; the target cell then
  // belongs to another grid and the walk is dropped.
  if (ch_UniverseIndex(c->universe) != a->data[2] || !c->object) {
    ch_RemoveAction(a);
    return false;
  }
  // Looked up by name at the start, so a character that was deleted while the walk was queued
  // gives null and the walk goes to its fixed target.
  if (a->walk_flags & CH_WF_FOLLOW) a->follow = ch_FindByName(a->follow_name);
  tp_supermap* g = ch_GetSuperMap(c);
  // Cells are bytes: a grid above 256 cells a side cannot carry a walk, and a
  // target cell outside the grid is refused.
  if (!g || !g->cells || g->n < 3 || g->n > kMaxSide || a->data[0] < 0 || a->data[1] < 0 || a->data[0] >= g->n ||
      a->data[1] >= g->n) {
    ch_RemoveAction(a);
    return false;
  }
  int sx, sy;
  if (!StartCell(c, g, &sx, &sy)) {
    ch_RemoveAction(a);
    return false;
  }
  if (c->kind_flags & CH_KIND_NOEXACT) a->walk_flags &= ~CH_WF_EXACT;
  int tx, ty;
  ch_FindWalkableCell(g, &c->object->pos, &a->exact_pos, a->data[0], a->data[1], &tx, &ty, 8,
                      a->walk_flags & CH_WF_EXACT);
  PathBuf pb;
  if (path_Search(&pb.list, g, sx, sy, tx, ty, c->walk_class) < 0) {
    c->walk_blocked = 0;
    // Called only when no path exists, and before the removal, so the callback can still read the
    // entry.
    if (a->on_fail) a->on_fail(a);
    ch_RemoveAction(a);
    return false;
  }
  int n = 0;
  uint8_t* w = ch_ThinPath(&pb.list, CellSize(g), IsFast(c), &n, "ch_t:waypoints");
  if (!w) {
    ch_RemoveAction(a);
    return false;
  }
  SetWaypoints(a, w, n);
  // The stride is first aimed at this point. ch_Walking then sets the position to 1 itself, which
  // matches waypoint 0.
  ch_CellCentre(g, w[0], w[1], &a->next_wp);
  tp_vec centre;
  ch_CellCentre(g, tx, ty, &centre);
  a->target_pos = a->follow && a->follow->object ? a->follow->object->pos : centre;
  // If the search had to settle for a cell more than 15 units off on either axis, the exact point
  // is moved to that cell's centre; otherwise the last approach would lead to a place that cannot
  // be walked to.
  if ((a->walk_flags & CH_WF_EXACT) && !NearXZ(centre, a->exact_pos, 15.0f)) a->exact_pos = centre;
  return true;
}

bool PausedStill(ch_t* c, ch_ActionEntry* a, int ticks) {
  if (a->wait_until == -1) return false;
  // The elapsed time is an unsigned difference, so it stays right when the frame time wraps
  // around.
  if (static_cast<int32_t>(ch_FrameTime - static_cast<uint32_t>(a->wait_until)) < ticks) return true;
  a->wait_until = -1;
  if (d3_AnimSlot* s = WalkSlot(c)) s->speed = 1.0f;
  return false;
}

bool StopRequested(ch_t* c, ch_ActionEntry* a) {
  if (!a->stop) return false;
  // A requested stop detaches the animation at once and asks for no morph, unlike a walk that
  // reaches its end.
  if (d3_AnimSlot* s = WalkSlot(c)) DetachSlot(c, s);
  c->current_anim = nullptr;
  FollowFloor(c);
  EndWalk(a, false);
  return true;
}

// What a walk handler checks first: a walk without its character ends, one
// ending in a morph waits for the morph, a stop request ends it, a pause
// holds it for `pause` ticks. True when the frame's work is done.
bool WalkHeld(ch_ActionEntry* a, int pause) {
  ch_t* c = a->owner;
  if (!c || !c->object) {
    EndWalk(a, false);
    return true;
  }
  if (a->walk_flags & CH_WF_ENDMORPH) {
    if (!c->morph_anim) EndWalk(a, false);
    return true;
  }
  if (StopRequested(c, a)) return true;
  return PausedStill(c, a, pause);
}

// Starts the walk animation once the character's last one is gone, aimed at
// the next waypoint. False while it waits, and when the walk ended for want
// of the animation.
bool StartStride(ch_t* c, ch_ActionEntry* a) {
  if (c->current_anim && c->current_anim->stream) return false;
  const float base = IsHorse(c) ? 30.0f : IsFast(c) ? 60.0f : 15.0f;
  if (!StartWalkAni(c, a, base)) {
    EndWalk(a, false);
    return false;
  }
  // Setting the angle starts the turn in Rotation, and the distance arms its check for a missed
  // waypoint.
  a->wp_angle = YawDiff(c, a->next_wp);
  a->wp_distance = Dist2D(c->object->pos, a->next_wp);
  return true;
}

// Every walking frame: the feet on the floor, the step sound, the speed
// ramping up.
void KeepPace(ch_t* c, ch_ActionEntry* a) {
  FollowFloor(c);
  PlayStepSound(c, a);
  // From 0.4 after a sharp turn, full speed is back in 60 frames.
  c->speed_ramp = std::min(1.0f, c->speed_ramp + 0.01f);
}

}  // namespace

// ---- action 45 ---------------------------------------------------------------------------

void ch_Walking(ch_ActionEntry* a) {
  if (WalkHeld(a, kPauseTicks)) return;
  ch_t* c = a->owner;
  if (a->walk_flags & CH_WF_RESTART) {
    // Setting the ticks back to 0 sends the entry through StartWalk again, which plans a new path
    // from the present position.
    a->ticks = 0;
    a->walk_flags &= ~CH_WF_RESTART;
  }
  if (a->ticks == 0) {
    if (ch_IsUniverseLocked(c->universe)) {
      ch_RemoveAction(a);
      return;
    }
    if (!StartWalk(a)) return;
  }
  if (a->walk_flags & CH_WF_FINISHTURN) {
    // A turn still playing finishes first; its animations are then removed so that StartStride
    // finds the character free.
    if (!ch_AniFinished(c)) return;
    if (d3_AnimSlot* s = WalkSlot(c)) DetachSlot(c, s);
    c->current_anim = nullptr;
    if (c->object->objanim) d3_DeleteObjAnim(c->object);
    c->turn_anim = nullptr;
    a->walk_flags &= ~CH_WF_FINISHTURN;
  }
  if (!a->walk_started) {
    if (!StartStride(c, a)) return;
    a->position = 1;
    SendWaypoints(c, a);
  }
  KeepPace(c, a);
  if (a->waypoints) {
    NextWaypoint(c, a);
    // NextWaypoint may have ended the walk, and the entry may already serve something else, so
    // nothing in it is used unless it still heads this character's queue.
    if (c->queue != a || a->handler == nullptr || a->owner != c) return;  // ended
    // Leaves before SetPlaybackSpeed, which would overwrite the near-zero speed of a pause that
    // has just begun.
    if (a->wait_until != -1) return;
  } else if (a->walk_flags & CH_WF_EXACT) {
    if (Arrived(c)) {
      ch_MorphToNextAni(c);
      // The figure is put on the exact point at once, but the entry stays until the morph is over;
      // WalkHeld then ends it.
      a->walk_flags |= CH_WF_ENDMORPH;
      ch_SetPos(c, &a->exact_pos);
      return;
    }
  } else {
    EndWalk(a, true);
    return;
  }
  Rotation(c, a, 1.4f, "ch_WalkOnPathRotation");
  SetPlaybackSpeed(c, false);
}

// ---- action 58 ---------------------------------------------------------------------------

void ch_WalkOnPath(ch_ActionEntry* a) {
  if (WalkHeld(a, kPauseTicksOnPath)) return;
  ch_t* c = a->owner;
  tp_supermap* g = ch_GetSuperMap(c);
  if (a->ticks == 0) {
    ClearForWalk(a);
    if (ch_UniverseIndex(c->universe) != a->data[2] || !g || !g->cells || g->n > kMaxSide ||
        !ch_CellCentre(g, a->data[0], a->data[1], &a->next_wp)) {
      ch_RemoveAction(a);
      return;
    }
    a->waypoints =
        static_cast<uint8_t*>(m_alloc_debug(2 * static_cast<size_t>(CH_RECEIVED_WAYPOINTS), "ch_t:waypoints"));
    if (!a->waypoints) {
      ch_RemoveAction(a);
      return;
    }
    a->waypoint_count = CH_RECEIVED_WAYPOINTS;
    a->position = 0;
  }
  if (!a->walk_started && !StartStride(c, a)) return;
  KeepPace(c, a);
  d3_AnimSlot* s = WalkSlot(c);
  if (s && (s->control & D3AC_REACHED)) {
    if (a->position >= a->waypoint_count) {
      EndWalk(a, true);
      return;
    }
    // (0, 0) marks a waypoint not received yet: skip ahead to the next one
    // received within 32 positions, else wait here.
    int found = -1;
    for (int i = a->position; i < a->waypoint_count && i < a->position + 32; ++i)
      if (a->waypoints[2 * i] || a->waypoints[2 * i + 1]) {
        found = i;
        break;
      }
    // The reached bit stays set, so the search is repeated each frame until a peer's cell comes
    // in.
    if (found < 0) return;
    // At position 3 with cells 3 and 4 still missing and 5 present, found is 5 and the position
    // becomes 6.
    a->position = found + 1;
    tp_vec p;
    ch_CellCentre(g, a->waypoints[2 * found], a->waypoints[2 * found + 1], &p);
    a->next_wp = p;
    a->wp_angle = YawDiff(c, p);
    a->wp_distance = Dist2D(c->object->pos, p);
    const bool last = a->position == a->waypoint_count;
    float t = last ? (IsHorse(c) ? 24.0f : IsFast(c) ? 45.0f : 8.0f) : (IsHorse(c) ? 45.0f : IsFast(c) ? 60.0f : 15.0f);
    if (HasFloor(c)) t *= 3.0f;
    AimSlot(c, p, t * GridScale(g));
  }
  Rotation(c, a, 1.2f, "ch_WalkOnPath");
  SetPlaybackSpeed(c, true);
}

// ---- action 57 ---------------------------------------------------------------------------

void ch_Walk2RndDummy(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (!c || ch_UniverseIndex(c->universe) != a->data[0]) {
    ch_RemoveAction(a);
    return;
  }
  const int prev = d3_CurrentUniverse;
  // ch_GetRndDummy searches the current universe only, so this one is selected around the call.
  // The world position is also read before switching back.
  d3_SelectUniverse(a->data[0], 1);
  tp_d3object* d = ch_GetRndDummy();
  tp_supermap* g = ch_WalkGrid(a->data[0]);
  tp_vec p{};
  int x, y;
  if (d) p = WorldPos(d);
  d3_SelectUniverse(prev, 1);
  if (d && CellOf(g, p, &x, &y)) {
    if (ch_ActionEntry* w = ch_InsertAction(c, a, CH_ACT_WALK, x, y, a->data[0])) {
      w->walk_flags |= CH_WF_EXACT;
      w->exact_pos = p;
      std::snprintf(w->label, sizeof w->label, "%s", "Walk2RndDummy");
    }
  }
  ch_RemoveAction(a);
}

// ---- action 51 ---------------------------------------------------------------------------

void ch_Move2Universe(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  const int ui = a->data[0];
  const int32_t bid = a->data[1], rid = a->data[2];
  const char* fail = nullptr;
  if (!c || !c->object) fail = "ch_Move2Universe(): invalid character";
  else if (ui < 0 || ui >= D3_MAX_UNIVERSES) fail = "ch_Move2Universe(): Invalid universe (<0)!";
  else if (ui == 0 && bid != CH_ID_NONE)
    fail = "ch_Move2Universe(): invalid combination of ids and universeindex (Action->Data[0]==0 && "
           "Action->Data[1]!=CH_ID_NONE)";
  else if (ui != 0 && bid == CH_ID_NONE)
    fail = "ch_Move2Universe(): invalid combination of ids and universeindex (Action->Data[0]!=0 && "
           "Action->Data[1]==CH_ID_NONE)";
  if (fail) {
    err_Message(fail);
    ch_RemoveAction(a);
    return;
  }
  const int prev = d3_CurrentUniverse;
  d3_SelectUniverse(ui, 1);
  if (!ch_MoveCharacter2Universe(c, &d3_Universes[ui])) {
    err_Message("ch_Move2Universe(): Could not change universe...");
    d3_SelectUniverse(prev, 1);
    ch_RemoveAction(a);
    return;
  }
  // Tests the building being left, so it has to come before building_id is replaced below. The
  // town uses texture set 0, an interior the character's own.
  if (ch_ViewedBuilding == c->building_id) SelectTextureSet(c->object, nullptr, ui != 0 ? c->texture_set : 0, 1);
  ch_ReleaseSitAni(c);
  tp_vec pos = c->object->pos;
  // The arrival point is chosen in this order: an explicit position, the named entrance,
  // "dummy_EINGANG", and failing all these the old coordinates.
  if (a->explicit_pos_flag) {
    pos = a->explicit_pos;
  } else {
    tp_d3object* d = a->anim_name[0] ? d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, a->anim_name) : nullptr;
    if (!d) d = d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, "dummy_EINGANG");
    if (d) pos = WorldPos(d);
  }
  ch_SetPos(c, &pos);
  c->building_id = bid;
  c->room_id = rid;
  c->reserved = tp_vec{0.0f, 0.0f, 0.0f};
  ch_SetVisible(c, 1);
  // The character is shown first and hidden again if it arrived in the current universe but in a
  // building or room that is not being viewed. A viewed room of -1 matches all rooms.
  if (ui == prev && ((c->building_id != CH_ID_NONE && c->building_id != ch_ViewedBuilding) ||
                     (ch_ViewedRoom != -1 && ch_ViewedRoom != c->room_id)))
    ch_SetVisible(c, 0);
  // A fade that follows directly starts from a hidden figure, so it does not flash up for a
  // moment.
  if (a->next && a->next->id == CH_ACT_FADE) ch_SetVisible(c, 0);
  d3_SelectUniverse(prev, 1);
  ch_RemoveAction(a);
}

// ---- action 52 ---------------------------------------------------------------------------

void UsingGate(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (!c || !c->object || a->ticks != 0) return;
  const int here = ch_UniverseIndex(c->universe);
  // Already on the other side: the passage is done and nothing is queued.
  if (here == a->move_target[0]) {
    ch_RemoveAction(a);
    return;
  }
  const int prev = d3_CurrentUniverse;
  if (here >= 0) d3_SelectUniverse(here, 1);
  tp_d3object* gate = a->object_name[0] ? d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, a->object_name) : nullptr;
  tp_supermap* g = ch_GetSuperMap(c);
  int x, y;
  if (gate && CellOf(g, WorldPos(gate), &x, &y)) {
    // Queued in the order they are to run: walk to the gate, fade with 0, universe change, fade
    // with 1. If the gate is not found, only the walk is left out and the passage still takes
    // place.
    ch_InsertAction(c, a, CH_ACT_WALK, x, y, here);
  } else {
    char text[256];
    std::snprintf(text, sizeof text, "UsingGate: d3sm_3D2SuperMap() failed... scene:%.120s   object:%.63s",
                  c->universe ? c->universe->name : "", a->object_name);
    ch_DoNothing(text);
  }
  d3_SelectUniverse(prev, 1);
  // A hidden character has nothing to fade on this side.
  if (c->object->type != D3_HIDDEN) ch_InsertAction(c, a, CH_ACT_FADE, 0);
  if (ch_ActionEntry* m = ch_InsertAction(c, a, CH_ACT_MOVE2UNIVERSE, a->move_target[0], a->move_target[1],
                                          a->move_target[2]))
    std::snprintf(m->anim_name, sizeof m->anim_name, "%s", a->anim_name);
  // Has to come directly after the universe change, which looks at its next entry to decide
  // whether the figure arrives hidden.
  ch_InsertAction(c, a, CH_ACT_FADE, 1);
  ch_RemoveAction(a);
}
