// The mirror: every mesh object of the universe drawn a second time,
// reflected in the plane of the frame's mirror object.
#include <cstring>

#include "d3_intern.h"
#include "d3_lights.h"
#include "d3_services.h"
#include "pl_gfx8.h"

tp_matrix d3_MirrorMP{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
tp_matrix d3_MirrorMD{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

namespace {

bool IsMirror(const tp_stockobject* s) { return s && (s->flags & (D3SO_MIRRORPLANE | D3SO_MIRROR)); }

// The plane through the point transform m: the plane times m's inverse
// transpose. False for a singular transform.
bool TransformPlane(const float model_plane[4], const tp_matrix& m, pl_Plane* out) {
  tp_matrix inv, it;
  if (!pl_MatrixInverse(&inv, nullptr, &m)) return false;
  pl_MatrixTranspose(&it, &inv);
  const pl_Plane p{model_plane[0], model_plane[1], model_plane[2], model_plane[3]};
  pl_PlaneTransform(out, &p, &it);
  return true;
}

void SetCullUnlessNone(uint32_t mode) {
  const uint32_t now = pl_gfx8_GetRenderState(PL_RS_CULLMODE);
  if (now != PL_CULL_NONE && now != mode) pl_gfx8_SetRenderState(PL_RS_CULLMODE, mode);
}

int8_t MirrorOne(tp_d3object* o, void* arg) {
  d3_DrawMirrored(o, static_cast<const tp_matrix*>(arg));
  return 1;
}

}  // namespace

void d3_DrawMirror(tp_d3object* m) {
  if (!m || !m->draw || !m->cur_inst || !IsMirror(m->cur_inst->stock)) return;
  d3_CalcObjectMatrix(m, d3_ActiveCamera, 0);
  const float* plane = m->cur_inst->stock->mirror_plane;
  pl_Plane world_plane, cam_plane;
  // A mirror squashed flat has no plane to reflect in.
  if (!TransformPlane(plane, m->draw->world, &world_plane) || !TransformPlane(plane, m->draw->camera, &cam_plane))
    return;
  tp_matrix rw, mp_inv;
  pl_MatrixReflect(&rw, &world_plane);
  pl_MatrixReflect(&d3_MirrorMP, &cam_plane);
  if (pl_MatrixInverse(&mp_inv, nullptr, &d3_MirrorMP))
    pl_MatrixTranspose(&d3_MirrorMD, &mp_inv);
  else
    d3_MirrorMD = d3_MirrorMP;
  // Culling that a two-sided material switched off stays off: the material
  // state's cache holds it and would not switch it on again.
  SetCullUnlessNone(PL_CULL_CW);
  d3d_MirrorCull = 1;
  d3_VisitObjects(d3_Universe, nullptr, D3M_MESH, MirrorOne, &rw);
  d3d_MirrorCull = 0;
  SetCullUnlessNone(PL_CULL_CCW);
}

void d3_DrawMirrored(tp_d3object* o, const tp_matrix* rw) {
  if (!o || !o->draw || !rw) return;
  tp_meshinstance* mi = o->cur_inst;
  if (!mi || !mi->stock || !mi->stock->mesh) return;
  tp_stockobject* s = mi->stock;
  float light_size = 0.0f;
  const uint32_t mesh = d3_ObjectDrawMesh(o, mi, &light_size);
  const bool animated = mesh != s->mesh;
  tp_d3object* cam = d3_ActiveCamera;
  d3_CalcObjectMatrix(o, cam, 0);
  tp_objectdrawdata* d = o->draw;
  tp_matrix mm;
  pl_MatrixMultiply(&mm, &d->world, rw);
  if (cam && !(o->flags_a & D3FA_NOCAMREF)) {
    mm.m[12] -= cam->pos.x + cam->offset.x;
    mm.m[13] -= cam->pos.y + cam->offset.y;
    mm.m[14] -= cam->pos.z + cam->offset.z;
    tp_matrix r = cam->rot;  // its rotation only
    r.m[3] = r.m[7] = r.m[11] = 0.0f;
    r.m[12] = r.m[13] = r.m[14] = 0.0f;
    r.m[15] = 1.0f;
    pl_MatrixMultiply(&mm, &mm, &r);
  }
  d->mirror = mm;
  // The box test with the mirror matrix; the instance keeps its own box of
  // the frame for whoever reads it later.
  bool outside = false;
  if (!(o->flags_b & D3FB_NOCULL)) {
    tp_vec keep[8];
    std::memcpy(keep, mi->box, sizeof keep);
    const tp_vec* box = s->corners ? s->corners(o, mi, &mm) : d3_TransformBoxCorners(o, mi, &mm);
    outside = !box || (d3_ClipBox(box, nullptr, nullptr) & D3VIS_HIDDEN);
    std::memcpy(mi->box, keep, sizeof keep);
  }
  float lf = d->light_factor;
  if (o->klass == 1) lf = -lf;
  d3_DrawMaterials(o, mi, mesh, &d->mirror, light_size, lf, animated, &d3_MirrorMP, &d3_MirrorMD, 1, !outside);
}
