// The plants' engine glue: object groups, models and the town floor of the
// current universe behind the plants' services. Model handles are the
// engine's object handles.
#include <cstdio>

#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "gm_services.h"
#include "plt.h"

namespace {

// Handles are resolved anew on each call, and the functions below do nothing when no object comes
// back.
tp_d3object* Model(gm_handle h) { return d3_HandleObject(h); }

gm_handle LoadObjectGroup(const char* file) {
  tp_d3object* o = d3_LoadObjectGroup(file, nullptr, nullptr);
  return d3_ObjectHandle(o);
}

void KillObject(gm_handle h) {
  if (tp_d3object* o = Model(h)) d3_KillObject(o);
}

int8_t SetMask(tp_d3object* o, void* arg) {
  o->group_mask = *static_cast<const int32_t*>(arg);
  return 1;
}

void SetGroupMask(gm_handle h, int32_t mask) {
  // D3M_NOSIBLINGS keeps the mask within this model's own tree; SetMask reads it through a pointer
  // to the local parameter, so that pointer is good only during the visit.
  if (tp_d3object* o = Model(h)) d3_VisitObjects(o->universe, o, D3M_ALL | D3M_NOSIBLINGS, SetMask, &mask);
}

int FloorPoint(int column, int row, gm_Vec3* out) {
  const tp_floor* f = d3_W.floor;
  // Both indices are checked against the same n, so with n = 64 the valid points are 0 to 63 each
  // way; on failure out stays unwritten.
  if (!f || !f->height || column < 0 || row < 0 || column >= f->n || row >= f->n) return 0;
  // The floor lookup takes row before column, the reverse of this function's parameters.
  const tp_vec p = d3fl_PointPos(f, row, column);
  *out = gm_Vec3{p.x, p.y, p.z};
  return 1;
}

void SetObjectPos(gm_handle h, const gm_Vec3* pos) {
  tp_d3object* o = Model(h);
  if (!o || !pos) return;
  const tp_vec p{pos->x, pos->y, pos->z};
  d3_SetObjectPos(o, &p);
}

const char* ObjectName(gm_handle h) {
  const tp_d3object* o = Model(h);
  // This points into the object's own name buffer, so a caller must build a new name elsewhere
  // before SetObjectName overwrites it.
  return o ? o->name : nullptr;
}

void SetObjectName(gm_handle h, const char* name) {
  tp_d3object* o = Model(h);
  if (o && name) std::snprintf(o->name, sizeof o->name, "%s", name);
}

void ShowObjectTree(gm_handle h, int show) {
  if (tp_d3object* o = Model(h)) d3_ShowObjectTree(o, show);
}

}  // namespace

// Until this has run, init_SetPflanzenMap finds no loader and returns 0.
void plt_InstallEngine(void) {
  gm_Svc.plt_LoadObjectGroup = LoadObjectGroup;
  gm_Svc.plt_KillObject = KillObject;
  gm_Svc.plt_SetGroupMask = SetGroupMask;
  gm_Svc.plt_FloorPoint = FloorPoint;
  gm_Svc.plt_SetObjectPos = SetObjectPos;
  gm_Svc.plt_ObjectName = ObjectName;
  gm_Svc.plt_SetObjectName = SetObjectName;
  gm_Svc.plt_ShowObjectTree = ShowObjectTree;
}
