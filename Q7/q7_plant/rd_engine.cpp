// The roads' engine glue: the current universe's floor, a walk map laid on
// the floor's points and the town scene's objects behind the road services.
// Object handles are the engine's object handles.
#include <cmath>
#include <cstring>

#include "d3.h"
#include "d3_intern.h"
#include "d3fl.h"
#include "d3sm.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "rd.h"

namespace {

// Every entry below that takes a handle resolves it here first and treats a null result as "no
// such object", so each of them must test the result before using it.
tp_d3object* Object(gm_handle h) { return d3_HandleObject(h); }

tp_floor* CurrentFloor() { return d3_Universe ? d3_W.floor : nullptr; }

// The engine's walk map of the floor, its classes taken over point by point
// into a map whose cell (column, row) is the floor's point (column, row).
tp_supermap* CreateWalkMap(tp_floor* f) {
  // Only floors of 1 to 1024 points a side get a map. The caller has to take null as "no map",
  // which also covers failed allocations below.
  if (!f || f->n <= 0 || f->n > 1024) return nullptr;
  tp_supermap* built = d3sm_Create(f, f->n, D3SM_MASK_WALK);
  if (!built) return nullptr;
  const int n = f->n;
  auto* m = static_cast<tp_supermap*>(m_alloc_debug(sizeof(tp_supermap), "rd:WalkMap"));
  if (m) {
    *m = tp_supermap{};
    m->n = n;
    m->origin = f->origin;
    // Only the x part of the column axis and the z part of the row axis are taken over, so cells
    // match points on a floor whose axes run along world x and z.
    m->cell_x = f->col_axis.x;
    m->cell_z = f->row_axis.z;
    m->step_h = built->step_h;
    m->exclusion_mask = D3SM_MASK_WALK;
    m->heights = static_cast<uint8_t*>(m_alloc_debug(static_cast<size_t>(n) * n, "rd:WalkMapHeight"));
    m->cells = static_cast<tp_supermapcell*>(
        m_alloc_debug(static_cast<size_t>(n) * n * sizeof(tp_supermapcell), "rd:WalkMapCells"));
    // Setting m to null instead of returning keeps one way out, so the engine's own map is still
    // destroyed at the end.
    if (!m->heights || !m->cells) {
      d3sm_Destroy(m);
      m = nullptr;
    }
  }
  if (m) {
    std::memset(m->cells, 0, static_cast<size_t>(n) * n * sizeof(tp_supermapcell));
    std::memset(m->heights, 0, static_cast<size_t>(n) * n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        // The engine's map need not share the floor's cell layout, so each point goes through its
        // world position to find the engine cell beneath it. Note the order: row before column
        // here, column before row in the map lookup.
        const tp_vec p = d3fl_PointPos(f, r, c);
        int bc = 0, br = 0;
        // A point that finds no cell in the engine's map stays blocked, so paths cannot run where
        // nothing is known about the ground.
        int32_t k = D3SM_BLOCKED;
        if (built->cells && d3sm_3D2SuperMap(built, &p, &bc, &br, nullptr) && bc >= 0 && br >= 0 && bc < built->n &&
            br < built->n)
          k = built->cells[br * built->n + bc].klass;
        m->cells[r * n + c].klass = k;
      }
  }
  d3sm_Destroy(built);
  return m;
}

void DestroyWalkMap(tp_supermap* m) { d3sm_Destroy(m); }

struct Collect {
  gm_handle* out;
  int max, count;
};

int8_t CollectStep(tp_d3object* o, void* arg) {
  Collect* c = static_cast<Collect*>(arg);
  // A full buffer ends the collecting with count equal to max. FindSiteObject reads a count that
  // reaches its buffer size as "perhaps more" and asks again with a larger buffer.
  if (c->count >= c->max) return 0;
  c->out[c->count++] = d3_ObjectHandle(o);
  return 1;
}

int SceneObjects(int mask, gm_handle* out, int max) {
  if (!out || max <= 0 || !d3_Universe) return 0;
  Collect c{out, max, 0};
  d3_VisitObjects(nullptr, nullptr, mask & D3M_ALL, CollectStep, &c);
  return c.count;
}

const char* ObjectName(gm_handle h) {
  tp_d3object* o = Object(h);
  return o ? o->name : nullptr;
}

// The world box of the object's model; an object without one is a point.
int ObjectBox(gm_handle h, gm_Vec3* lo, gm_Vec3* hi) {
  tp_d3object* o = Object(h);
  if (!o || !lo || !hi) return 0;
  tp_matrix w{};
  d3_GetObjectMatrix(o, nullptr, 0, &w);
  // The box comes from the first instance's model only. Without a model, the single local point 0,
  // 0, 0 gives a box of no size at the object's position.
  const tp_stockobject* s = o->draw ? o->draw->inst[0].stock : nullptr;
  tp_vec local[8];
  int count = 1;
  local[0] = tp_vec{0.0f, 0.0f, 0.0f};
  if (s) {
    for (int i = 0; i < 8; ++i) local[i] = s->corner[i];
    count = 8;
  }
  for (int i = 0; i < count; ++i) {
    const tp_vec& p = local[i];
    // All eight corners are transformed, not just two, because a turned model can have its
    // extremes at any of them. A square from -1 to 1 turned by 45 degrees about y reaches about
    // 1.41 along x and z.
    const float x = p.x * w.m[0] + p.y * w.m[4] + p.z * w.m[8] + w.m[12];
    const float y = p.x * w.m[1] + p.y * w.m[5] + p.z * w.m[9] + w.m[13];
    const float z = p.x * w.m[2] + p.y * w.m[6] + p.z * w.m[10] + w.m[14];
    // The first corner sets both ends; starting from zero would stretch the box to the world
    // origin.
    if (i == 0) {
      *lo = *hi = gm_Vec3{x, y, z};
      continue;
    }
    lo->x = std::fmin(lo->x, x);
    lo->y = std::fmin(lo->y, y);
    lo->z = std::fmin(lo->z, z);
    hi->x = std::fmax(hi->x, x);
    hi->y = std::fmax(hi->y, y);
    hi->z = std::fmax(hi->z, z);
  }
  return 1;
}

int PointToWorld(gm_handle h, const gm_Vec3* point, gm_Vec3* out) {
  tp_d3object* o = Object(h);
  if (!o || !point || !out) return 0;
  const tp_vec p{point->x, point->y, point->z};
  tp_vec w{};
  d3_LocalPointToWorld(o, &p, &w);
  *out = gm_Vec3{w.x, w.y, w.z};
  return 1;
}

gm_handle FindChild(gm_handle h, const char* name) {
  tp_d3object* o = Object(h);
  if (!o || !name) return 0;
  // The search starts at the children, so the object's own name is not tried first. The first
  // child that yields a hit decides, and 0 means no hit.
  for (tp_d3object* c = o->child; c; c = c->next) {
    tp_d3object* f = d3_FindObject(c, D3M_ALL, nullptr, name);
    if (f) return d3_ObjectHandle(f);
  }
  return 0;
}

}  // namespace

// The road code reaches the engine only through these entries, so this has to run before
// rd_ConnectGebaeude, which returns 0 while the floor or walk map entry is unset.
void rd_InstallEngine(void) {
  gm_Svc.rd_CurrentFloor = CurrentFloor;
  gm_Svc.rd_CreateWalkMap = CreateWalkMap;
  gm_Svc.rd_DestroyWalkMap = DestroyWalkMap;
  gm_Svc.rd_SceneObjects = SceneObjects;
  gm_Svc.rd_ObjectName = ObjectName;
  gm_Svc.rd_ObjectBox = ObjectBox;
  gm_Svc.rd_PointToWorld = PointToWorld;
  gm_Svc.rd_FindChild = FindChild;
}
