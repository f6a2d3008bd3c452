// Engine tools: flights as keyframe object animations, animations by name,
// finding objects, universe slots, bounds, colours, floor placement and the
// per-frame work of camera flights and sun rays.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bio.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_intern.h"
#include "d3fl.h"
#include "d3sm.h"
#include "d3t.h"

namespace {

// ---- camera-flight state
struct FlightState {
  int running;
  uint32_t camera;     // handle of the camera that flies
  tp_objanim* anim;    // its object animation
  tp_vec target_pos, target_angles;
};
FlightState g_flight{};

bool Finite(float v) { return std::isfinite(v); }

tp_vec Sub(const tp_vec& a, const tp_vec& b) { return tp_vec{a.x - b.x, a.y - b.y, a.z - b.z}; }

void ClearFlight() { g_flight = FlightState{}; }

// The flight is over when its animation is no longer the camera's (the
// camera went, or something else replaced the animation).
bool FlightStillOwned() {
  tp_d3object* cam = d3_HandleObject(g_flight.camera);
  return cam && g_flight.anim && cam->objanim == g_flight.anim;
}

d3_ObjAnimKey Key(int32_t duration, const tp_vec& pos, const tp_vec& angles) {
  d3_ObjAnimKey k{};
  k.duration = duration;
  k.pos[0] = pos.x;
  k.pos[1] = pos.y;
  k.pos[2] = pos.z;
  k.angles[0] = angles.x;
  k.angles[1] = angles.y;
  k.angles[2] = angles.z;
  return k;
}

void StartCameraFlight(tp_d3object* cam, tp_objanim* a) {
  g_flight.running = 1;
  g_flight.camera = d3_ObjectHandle(cam);
  g_flight.anim = a;
}

// ---- animations by name
int32_t ModeFromFlags(int flags) {
  int32_t mode = 0;
  if (flags & 2) mode |= D3AM_LASTPASS;
  if (flags & 1) mode &= ~D3AM_LASTPASS;
  if (flags & 4) mode |= D3AM_BACKWARDS;
  if (flags & 16) mode |= D3AM_KEEP;
  if (flags & 32) mode |= D3AM_SMOOTH;
  return mode;
}

tp_meshinstance* ModelInstance(tp_d3object* o) {
  if (!o || !o->draw) return nullptr;
  if (o->cur_inst) return o->cur_inst;
  return o->draw->inst[0].stock ? &o->draw->inst[0] : nullptr;
}

// ---- finding
struct FindByName {
  const char* name;
  tp_d3object* found;
};
int8_t FindByNameStep(tp_d3object* o, void* arg) {
  auto* f = static_cast<FindByName*>(arg);
  if (strncasecmp(o->name, f->name, sizeof o->name) == 0) {
    f->found = o;
    return 0;
  }
  return 1;
}

// ---- bounds
// The 8 box corners of a mesh object's model under the object's matrix
// relative to `ref` (world space for null); false without corners. The
// instance's own box (the last frame's) is left as it was.
bool Corners(tp_d3object* o, tp_d3object* ref, tp_vec out[8]) {
  if (!o || o->type != D3_MESH) return false;
  tp_meshinstance* mi = ModelInstance(o);
  if (!mi || !mi->stock) return false;
  tp_matrix m;
  d3_GetObjectMatrix(o, ref, 0, &m);
  tp_vec keep[8];
  std::memcpy(keep, mi->box, sizeof keep);
  const tp_vec* c = d3_TransformBoxCorners(o, mi, &m);
  if (c) std::memcpy(out, c, sizeof(tp_vec) * 8);
  std::memcpy(mi->box, keep, sizeof keep);
  return c != nullptr;
}

bool HeightRange(tp_d3object* o, tp_d3object* ref, float* lowest, float* highest) {
  tp_vec c[8];
  if (!Corners(o, ref, c)) return false;
  float lo = c[0].y, hi = c[0].y;
  for (const tp_vec& p : c) {
    lo = std::min(lo, p.y);
    hi = std::max(hi, p.y);
  }
  *lowest = lo;
  *highest = hi;
  return true;
}

void ExtendBox(tp_vec* mn, tp_vec* mx, const tp_vec& p) {
  mn->x = std::min(mn->x, p.x);
  mn->y = std::min(mn->y, p.y);
  mn->z = std::min(mn->z, p.z);
  mx->x = std::max(mx->x, p.x);
  mx->y = std::max(mx->y, p.y);
  mx->z = std::max(mx->z, p.z);
}

// ---- colours
struct ColourArg {
  int r, g, b;
};
int8_t ColourStep(tp_d3object* o, void* arg) {
  const auto* c = static_cast<ColourArg*>(arg);
  d3t_SetObjectColor(o, c->r, c->g, c->b);
  return 1;
}

// ---- floor placement
struct Range {
  float lo = 1e35f, hi = -1e35f;
  bool Empty() const { return lo > hi; }
  void Add(float v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
};

tp_floor* CurrentFloor() { return d3_Universe ? d3_W.floor : nullptr; }

// The four world corners at the base of the part of the model whose world
// height is at or below `cut`.
bool GetFootprint(tp_d3object* o, float cut, tp_vec corner[4]) {
  tp_meshinstance* mi = ModelInstance(o);
  const tp_stockobject* s = mi ? mi->stock : nullptr;
  if (!s || !s->positions || s->point_count <= 0) return false;
  tp_matrix w;
  d3_GetObjectMatrix(o, nullptr, 0, &w);
  bool any = false;
  tp_vec mn{}, mx{};
  for (int i = 0; i < s->point_count; ++i) {
    tp_vec p;
    pl_Vec3TransformCoord(&p, &s->positions[i], &w);
    if (!(p.y <= cut)) continue;
    if (!any) {
      mn = mx = s->positions[i];
      any = true;
    } else {
      ExtendBox(&mn, &mx, s->positions[i]);
    }
  }
  if (!any) return false;
  const tp_vec local[4] = {{mn.x, mn.y, mn.z}, {mx.x, mn.y, mn.z}, {mx.x, mn.y, mx.z}, {mn.x, mn.y, mx.z}};
  for (int i = 0; i < 4; ++i) d3_LocalPointToWorld(o, &local[i], &corner[i]);
  return true;
}

// The x extent of a triangle (grid coordinates: x column, y row) within the
// row band y0 .. y1; false when it does not reach the band.
bool BandExtent(const float t[3][2], float y0, float y1, float* x0, float* x1) {
  float lo = 1e30f, hi = -1e30f;
  auto take = [&](float x) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  };
  for (int i = 0; i < 3; ++i) {
    const float* a = t[i];
    const float* b = t[(i + 1) % 3];
    if (a[1] >= y0 && a[1] <= y1) take(a[0]);
    for (float y : {y0, y1}) {
      if ((a[1] < y && b[1] > y) || (a[1] > y && b[1] < y)) take(a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]));
    }
  }
  if (lo > hi) return false;
  *x0 = lo;
  *x1 = hi;
  return true;
}

// The lowest and highest floor heights at the grid points of the cells a
// triangle of world corners covers; false when it misses the floor.
bool FloorTriangleRange(const tp_floor* f, const tp_vec& a, const tp_vec& b, const tp_vec& c, Range* out) {
  if (!f || !f->height || f->n <= 0 || f->col_axis.x == 0.0f || f->row_axis.z == 0.0f) return false;
  const int n = f->n;
  float t[3][2];
  const tp_vec* v[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    t[i][0] = (v[i]->x - f->origin.x) / f->col_axis.x;
    t[i][1] = (v[i]->z - f->origin.z) / f->row_axis.z;
    if (!Finite(t[i][0]) || !Finite(t[i][1])) return false;
  }
  const float rmin = std::min({t[0][1], t[1][1], t[2][1]}), rmax = std::max({t[0][1], t[1][1], t[2][1]});
  const float cmin = std::min({t[0][0], t[1][0], t[2][0]}), cmax = std::max({t[0][0], t[1][0], t[2][0]});
  const float last = static_cast<float>(n - 1);
  if (rmax < 0.0f || rmin > last || cmax < 0.0f || cmin > last) return false;
  const int r0 = static_cast<int>(std::max(0.0f, std::floor(rmin)));
  const int r1 = static_cast<int>(std::min(last, std::ceil(rmax)));
  Range r;
  for (int row = r0; row <= r1; ++row) {
    // The cells on both sides of the grid row that the triangle covers.
    const float y0 = std::max(rmin, static_cast<float>(row - 1)), y1 = std::min(rmax, static_cast<float>(row + 1));
    float x0, x1;
    if (y0 > y1 || !BandExtent(t, y0, y1, &x0, &x1)) continue;
    const int c0 = static_cast<int>(std::max(0.0f, std::floor(x0)));
    const int c1 = static_cast<int>(std::min(last, std::ceil(x1)));
    for (int col = c0; col <= c1; ++col) {
      const uint8_t h = f->height[row * n + col];
      r.Add(static_cast<float>(h) * f->height_axis.y + f->origin.y);
    }
  }
  if (r.Empty()) return false;
  *out = r;
  return true;
}

struct BoxTest {
  tp_vec mn, mx;
  Range range;
  int tested;
};

// A mesh object whose box overlaps the test box: its model triangles that
// overlap the box in x and z and reach down to its top extend the range.
int8_t HeightRangeInBoxStep(tp_d3object* o, void* arg) {
  auto* bt = static_cast<BoxTest*>(arg);
  if (o->type != D3_MESH) return 1;
  tp_vec c[8];
  if (!Corners(o, nullptr, c)) return 1;
  tp_vec mn = c[0], mx = c[0];
  for (const tp_vec& p : c) ExtendBox(&mn, &mx, p);
  ++bt->tested;
  if (mx.x < bt->mn.x || mn.x > bt->mx.x || mx.y < bt->mn.y || mn.y > bt->mx.y || mx.z < bt->mn.z ||
      mn.z > bt->mx.z)
    return 1;
  const tp_stockobject* s = ModelInstance(o)->stock;
  if (!s->positions || !s->indices || s->point_count <= 0 || s->poly_count <= 0) return 1;
  tp_matrix w;
  d3_GetObjectMatrix(o, nullptr, 0, &w);
  std::vector<tp_vec> wp(static_cast<size_t>(s->point_count));
  for (int i = 0; i < s->point_count; ++i) pl_Vec3TransformCoord(&wp[static_cast<size_t>(i)], &s->positions[i], &w);
  for (int p = 0; p < s->poly_count; ++p) {
    const uint16_t* ix = &s->indices[3 * p];
    if (ix[0] >= s->point_count || ix[1] >= s->point_count || ix[2] >= s->point_count) continue;
    const tp_vec& a = wp[ix[0]];
    const tp_vec& b = wp[ix[1]];
    const tp_vec& d = wp[ix[2]];
    const float x0 = std::min({a.x, b.x, d.x}), x1 = std::max({a.x, b.x, d.x});
    const float z0 = std::min({a.z, b.z, d.z}), z1 = std::max({a.z, b.z, d.z});
    const float y0 = std::min({a.y, b.y, d.y});
    if (x1 < bt->mn.x || x0 > bt->mx.x || z1 < bt->mn.z || z0 > bt->mx.z || y0 > bt->mx.y) continue;
    bt->range.Add(a.y);
    bt->range.Add(b.y);
    bt->range.Add(d.y);
  }
  return 1;
}

struct SkipSelf {
  tp_d3object* self;
  BoxTest* bt;
};
int8_t SiblingStep(tp_d3object* o, void* arg) {
  auto* s = static_cast<SkipSelf*>(arg);
  if (o == s->self) return -1;  // neither it nor what hangs below it
  return HeightRangeInBoxStep(o, s->bt);
}

// The placement proper, with the object detached; 0 moved, 1 not.
int Place(tp_d3object* o, tp_d3object* parent, int floor_only, int highest) {
  float lowest = 0.0f, top = 0.0f;
  // World heights, as the floor's are: heights relative to the camera would
  // set the object off by the camera's height and tilt.
  if (!o->cur_inst || !HeightRange(o, nullptr, &lowest, &top)) return 1;
  tp_vec fp[4];
  if (!GetFootprint(o, lowest + 0.1f * (top - lowest), fp)) return 1;

  Range range;
  tp_floor* floor = CurrentFloor();
  if (floor) {
    Range r1, r2;
    const bool t1 = FloorTriangleRange(floor, fp[0], fp[1], fp[2], &r1);
    const bool t2 = FloorTriangleRange(floor, fp[0], fp[2], fp[3], &r2);
    if (!t1 && !t2) return 1;
    if (t1 && t2) {
      range.lo = std::min(r1.lo, r2.lo);
      range.hi = r1.lo > r2.lo ? r1.hi : r2.hi;  // the higher triangle's maximum
    } else {
      range = t1 ? r1 : r2;
    }
  } else if (floor_only) {
    return 1;
  }

  if (!floor_only) {
    BoxTest bt{};
    bt.mn = bt.mx = fp[0];
    for (const tp_vec& p : fp) ExtendBox(&bt.mn, &bt.mx, p);
    bt.mn.y = range.lo;
    bt.mx.y = range.hi;
    bt.range = range;
    SkipSelf skip{o, &bt};
    if (parent) {
      for (tp_d3object* s = parent->child; s; s = s->next)
        if (s != o) d3_VisitObjects(s->universe, s, D3M_ALL | D3M_NOSIBLINGS, SiblingStep, &skip);
    } else {
      d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, SiblingStep, &skip);
    }
    if (bt.tested == 0 && !floor) return 1;
    range = bt.range;
  }
  // Nothing below the object gave a height: it stays where it is (taking
  // the empty range's bounds would throw it out of the world).
  if (range.Empty()) return 1;

  const float target = highest ? range.hi : range.lo;
  tp_vec pos = o->pos;
  pos.y += target - lowest;
  d3_SetObjectPos(o, &pos);
  o->flags_a |= D3FA_MOVED;
  return 0;
}

}  // namespace

// ---- flights --------------------------------------------------------------------------

int d3t_FlyObjectTo(tp_d3object* o, float x, float y, float z, float ax, float ay, float az, int32_t time,
                    int flags) {
  if (!o) return 0;
  const bool camera = o == d3_ActiveCamera;
  if (camera && d3t_CameraFlightRunning()) return 0;
  // Script values that are not numbers would spread through the pose.
  for (float v : {x, y, z, ax, ay, az})
    if (!Finite(v)) return 0;
  float cur[3] = {o->angles.x, o->angles.y, o->angles.z};
  float tgt[3] = {ax, ay, az};
  if (flags & 8) {
    float c[3], t[3];
    d3_AlignAngles(cur, tgt, c, t);
    std::memcpy(cur, c, sizeof cur);
    std::memcpy(tgt, t, sizeof tgt);
    const tp_vec wrapped{cur[0], cur[1], cur[2]};
    d3_SetObjectAngle(o, &wrapped);
  }
  const d3_ObjAnimKey keys[2] = {
      Key(time, tp_vec{0, 0, 0}, tp_vec{0, 0, 0}),
      Key(0, tp_vec{x - o->pos.x, y - o->pos.y, z - o->pos.z}, tp_vec{tgt[0] - cur[0], tgt[1] - cur[1], tgt[2] - cur[2]}),
  };
  tp_objanim* a = CreateObjAnim(o, D3AM_SMOOTH | D3AM_LASTPASS, nullptr, D3OA_RUNNING, 2, keys);
  // No animation, no flight: a camera flight that never ends would refuse every later one.
  if (!a) return 0;
  if (camera) {
    g_flight.target_pos = tp_vec{x, y, z};
    g_flight.target_angles = tp_vec{ax, ay, az};
    a->mode |= D3AM_KEEP;
    StartCameraFlight(o, a);
  }
  return 1;
}

int d3t_FlyObjectToVec(tp_d3object* o, tp_vec pos, tp_vec angles, int32_t time, int flags) {
  return d3t_FlyObjectTo(o, pos.x, pos.y, pos.z, angles.x, angles.y, angles.z, time, flags);
}

int d3t_FlyCameraToDummy(tp_d3object* dummy, int32_t time) {
  if (!dummy || !d3_ActiveCamera) return 0;
  const tp_vec pos{dummy->colour[0], dummy->colour[1], dummy->colour[2]};
  const tp_vec angles{dummy->light[0], dummy->light[1], dummy->light[2]};
  return d3t_FlyObjectToVec(d3_ActiveCamera, pos, angles, time, 8);
}

int d3t_CameraFlightPath(int32_t total_time, int n, const char* const* names) {
  if (d3t_CameraFlightRunning()) return 0;
  tp_d3object* cam = d3_ActiveCamera;
  if (!cam || n <= 0 || !names) return 0;
  std::vector<tp_d3object*> dummies;
  for (int i = 0; i < n; ++i) {
    if (!names[i] || !names[i][0]) continue;
    tp_d3object* d = d3_FindObject(nullptr, D3M_DUMMY | D3M_MESH | D3M_GROUP, nullptr, names[i]);
    if (!d) return 0;
    dummies.push_back(d);
  }
  if (dummies.empty()) return 0;
  const int32_t segment = total_time / static_cast<int32_t>(dummies.size());
  // The flight starts at the camera's own pose (as object flight paths do),
  // so that the first dummy is flown to and not jumped to.
  std::vector<d3_ObjAnimKey> keys;
  keys.push_back(Key(segment, tp_vec{0, 0, 0}, tp_vec{0, 0, 0}));
  for (size_t i = 0; i < dummies.size(); ++i) {
    const tp_d3object* d = dummies[i];
    tp_vec dp{0, 0, 0}, da{0, 0, 0};
    if (d->flags_a & D3FA_SAVEVALUES) {
      dp = Sub(tp_vec{d->colour[0], d->colour[1], d->colour[2]}, cam->pos);
      da = Sub(tp_vec{d->light[0], d->light[1], d->light[2]}, cam->angles);
    }
    keys.push_back(Key(i + 1 == dummies.size() ? 0 : segment, dp, da));
  }
  tp_objanim* a = CreateObjAnim(cam, D3AM_SMOOTH | D3AM_KEEP | D3AM_LASTPASS, nullptr, D3OA_RUNNING,
                                static_cast<int>(keys.size()), keys.data());
  if (!a) return 0;
  StartCameraFlight(cam, a);
  return 1;
}

tp_objanim* d3t_ObjectFlightPath(tp_d3object* o, int32_t total_time, int count, tp_d3object* const* dummies) {
  if (!o || count < 1 || !dummies) return nullptr;
  const int32_t segment = total_time / count;
  std::vector<d3_ObjAnimKey> keys;
  keys.push_back(Key(segment, tp_vec{0, 0, 0}, tp_vec{0, 0, 0}));
  const tp_vec turn{-o->angles.x, -o->angles.y, -o->angles.z};
  for (int i = 0; i < count; ++i) {
    if (!dummies[i]) continue;
    tp_vec w;
    d3_ObjectPointToWorld(dummies[i], &dummies[i]->pos, &w);
    keys.push_back(Key(segment, Sub(w, o->pos), turn));
  }
  keys.back().duration = 0;
  return CreateObjAnim(o, D3AM_SMOOTH | D3AM_KEEP | D3AM_LASTPASS, nullptr, D3OA_RUNNING,
                       static_cast<int>(keys.size()), keys.data());
}

int d3t_CameraFlightRunning(void) {
  if (g_flight.running && !FlightStillOwned()) ClearFlight();
  return g_flight.running;
}

// ---- animations by name ----------------------------------------------------------------

int d3t_AttachObjectAnim(tp_d3object* o, const char* name, int flags) {
  if (!o || !name || !name[0]) return 0;
  char stream[256];
  std::snprintf(stream, sizeof stream, "%s", name);
  const char* sname = bio_strip_dir_ext(stream);
  const int32_t bits = ModeFromFlags(flags);
  if (o->draw) {
    if (!d3_FindAnimStream(sname)) d3_LoadAnimStream(name, sname, 0);
    if (tp_meshinstance* mi = ModelInstance(o))
      if (d3_AttachAnim(mi, sname, bits, 0, D3AC_RUNNING)) return 1;
  }
  char path[300];
  std::snprintf(path, sizeof path, "animations/%s", name);
  tp_objanim* a = d3_LoadObjectAnim(path, o, 1);
  // Object animations lie with the models, which the lookup searches: the
  // bare file name is tried when the folder-qualified one is not there.
  if (!a) a = d3_LoadObjectAnim(sname, o, 1);
  if (!a) return 0;
  a->mode |= bits;
  if (flags & 1) a->mode &= ~D3AM_LASTPASS;
  return 1;
}

int d3t_StopObjectAnim(tp_d3object* o, const char* name) {
  if (!o || !name) return 1;
  if (o->draw)
    for (int i = 0; i < 3; ++i)
      if (o->draw->inst[i].stock) d3_DetachAnim(&o->draw->inst[i], name);
  d3_InvalidateObject(o, 0);
  return 1;
}

int d3t_StopAllObjectAnims(tp_d3object* o) {
  if (!o || !o->draw) return 1;
  for (int i = 0; i < 3; ++i) {
    tp_meshinstance* mi = &o->draw->inst[i];
    for (d3_AnimSlot& sl : mi->anim)
      if (sl.stream) {
        char n[64];
        std::snprintf(n, sizeof n, "%s", sl.stream->name);
        d3_DetachAnim(mi, n);
      }
  }
  d3_InvalidateObject(o, 0);
  return 1;
}

// ---- finding and universes -------------------------------------------------------------

tp_d3object* d3t_FindObjectByName(const char* name, int flags) {
  if (!name || !d3_Universe) return nullptr;
  int mask = D3M_DUMMY | D3M_MESH;
  if (flags & 2) mask |= D3M_HIDDEN | D3M_GROUP;
  FindByName f{name, nullptr};
  d3_VisitObjects(d3_Universe, nullptr, mask, FindByNameStep, &f);
  return f.found;
}

int d3_GetFreeUniverse(void) {
  for (int i = 0; i < D3_MAX_UNIVERSES; ++i)
    if (!d3_Universes[i].loaded && !d3_Universes[i].taken) return i;
  return -1;
}

int d3_UniverseIndex(const tp_universe* u) {
  for (int i = 0; i < D3_MAX_UNIVERSES; ++i)
    if (u == &d3_Universes[i]) return i;
  return -1;
}

// ---- bounds --------------------------------------------------------------------------------

int d3t_GetObjectHeightRange(tp_d3object* o, float* lowest, float* highest) {
  float lo = 0.0f, hi = 0.0f;
  const bool ok = HeightRange(o, d3_ActiveCamera, &lo, &hi);
  if (!ok) lo = hi = 0.0f;
  if (lowest) *lowest = lo;
  if (highest) *highest = hi;
  return ok ? 0 : 1;
}

int d3t_GetObjectBoundSphere(tp_d3object* o, tp_d3object* ref, tp_vec* centre, float* radius) {
  if (!centre && !radius) return 0;
  tp_vec c[8];
  if (!Corners(o, ref, c)) return 0;
  tp_vec m{0, 0, 0};
  for (const tp_vec& p : c) {
    m.x += p.x;
    m.y += p.y;
    m.z += p.z;
  }
  m.x /= 8.0f;
  m.y /= 8.0f;
  m.z /= 8.0f;
  float r = 0.0f;
  for (const tp_vec& p : c) {
    const tp_vec d = Sub(p, m);
    r = std::max(r, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
  }
  if (centre) *centre = m;
  if (radius) *radius = r;
  return 1;
}

void d3t_ExtendTreeBBox(tp_vec* min, tp_vec* max, tp_d3object* o) {
  if (!min || !max || !o) return;
  tp_vec c[8];
  if (Corners(o, d3_ActiveCamera, c))
    for (const tp_vec& p : c) ExtendBox(min, max, p);
  for (tp_d3object* k = o->child; k; k = k->next) d3t_ExtendTreeBBox(min, max, k);
}

void d3t_GetTreeBBox(tp_vec* min, tp_vec* max, tp_d3object* o) {
  if (!min || !max) return;
  *min = tp_vec{1e35f, 1e35f, 1e35f};
  *max = tp_vec{-1e35f, -1e35f, -1e35f};
  d3t_ExtendTreeBBox(min, max, o);
}

float d3t_AverageGroundHeight(tp_vec pos) {
  const tp_supermap* m = d3_Universe ? d3_Universe->walkgrid : nullptr;
  if (!m || !m->heights || m->n <= 0) return 0.0f;
  int column = 0, row = 0;
  float here = 0.0f;
  if (!d3sm_3D2SuperMap(m, &pos, &column, &row, &here)) return 0.0f;
  const int n = m->n;
  float sum = 0.0f;
  for (int dr = -4; dr <= 3; ++dr)
    for (int dc = -4; dc <= 3; ++dc) {
      const int r = row + dr, c = column + dc;
      // Border cells and those outside count with the height at the position.
      if (r <= 0 || c <= 0 || r >= n - 1 || c >= n - 1)
        sum += here;
      else
        sum += m->origin.y + (static_cast<float>(m->heights[r * n + c]) + 0.5f) * m->step_h;
    }
  return sum / 64.0f;
}

// ---- colours ---------------------------------------------------------------------------------

void d3t_SetObjectColor(tp_d3object* o, int r, int g, int b) {
  if (!o || !o->cur_inst) return;
  const uint32_t rr = static_cast<uint32_t>(std::clamp(r, 0, 255)), gg = static_cast<uint32_t>(std::clamp(g, 0, 255)),
                 bb = static_cast<uint32_t>(std::clamp(b, 0, 255));
  o->cur_inst->extra_colour = 0xFF000000u | (rr << 16) | (gg << 8) | bb;
}

void d3t_HighlightObject(tp_d3object* o, int on) {
  const int v = on ? 128 : 0;
  d3t_SetObjectColor(o, v, v, v);
}

void d3t_SetTreeColor(tp_d3object* o, int r, int g, int b) {
  if (!o) return;
  ColourArg c{r, g, b};
  // A group head takes its group along; any other object only what hangs below it.
  const int mask = (o->flags_a & D3FA_GROUPHEAD) && !o->parent ? D3M_ALL : D3M_ALL | D3M_NOSIBLINGS;
  d3_VisitObjects(o->universe, o, mask, ColourStep, &c);
}

// ---- floor placement -------------------------------------------------------------------------

int d3t_PlaceOnFloor(tp_d3object* o, int floor_only, int highest) {
  if (!o) return 1;
  tp_d3object* parent = o->parent;
  if (parent) d3_ReparentObject(o, nullptr);
  const tp_vec upright{0.0f, o->angles.y, 0.0f};
  if (parent) d3_SetObjectAngle(o, &upright);
  const int result = Place(o, parent, floor_only, highest);
  if (parent) d3_ReparentObject(o, parent);
  return result;
}

// ---- per frame ----------------------------------------------------------------------------------

void d3t_Frame(void) {
  if (g_flight.running) {
    if (!FlightStillOwned()) {
      ClearFlight();
    } else if (g_flight.anim->mode & D3AM_ENDED) {
      d3_DeleteObjAnim(d3_HandleObject(g_flight.camera));
      ClearFlight();
    }
  }
  tp_d3object* rays = d3t_SunRays();
  if (rays && rays->universe == d3_Universe) d3t_UpdateSunRays(rays);
}
