// The engine for tests: a hidden window and a device (offscreen), the
// allocator, and the engine opened on a 640 x 480 view before each test,
// closed after it. The services table starts empty.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "d3.h"
#include "d3_shapes.h"
#include "d3_services.h"
#include "dd_fixture.h"
#include "m_alloc.h"
#include "pl_window.h"

namespace d3_fixture {

inline tp_d3openparams Params(uint32_t w = 640, uint32_t h = 480) { return d3s_OpenParams(w, h); }

}  // namespace d3_fixture

// The engine open on the device, universe 0 current with its cameras.
class D3Test : public DdTest {
 protected:
  void SetUp() override {
    DdTest::SetUp();
    d3_Svc = d3_Services{};
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
  }
  void TearDown() override {
    // Objects left at the end may hold textures that lived in the test's
    // own frame: the models go without touching them, and the texture
    // table frees its own entries when it closes.
    d3_Svc.ReleaseTexture = nullptr;
    d3_Close();
    d3_Svc = d3_Services{};
    DdTest::TearDown();
  }
};

// ---- an in-memory cube model (tests and tools) ----------------------------------
#include <cstdio>
#include <utility>

#include "pl_gfx8.h"

namespace d3_fixture {

// A texture entry of one colour: a managed size x size A8R8G8B8 device
// texture, material value 255 (opaque), grey level 0. The caller owns both
// (release the device texture before the device goes).
inline tp_texture MakeColourTexture(const char* name, uint32_t argb, unsigned size = 4) {
  tp_texture t{};
  std::snprintf(t.name, sizeof t.name, "%s", name);
  t.refs = 1;
  t.anim_group = -1;
  t.material = 255;
  t.size = t.source_size = static_cast<int32_t>(size);
  t.owner_or_mask = static_cast<int32_t>(size * size - 1);
  t.format = PL_FMT_A8R8G8B8;
  t.device = pl_gfx8_CreateTexture(size, size, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  if (uint32_t s = pl_gfx8_GetSurfaceLevel(t.device, 0)) {
    int pitch = 0;
    if (auto* p = static_cast<uint8_t*>(pl_gfx8_LockRect(s, &pitch, 0))) {
      for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < size; ++x) std::memcpy(p + y * pitch + x * 4, &argb, 4);
      pl_gfx8_UnlockRect(s);
    }
    pl_gfx8_Release(s);
  }
  return t;
}

// Registers a cube of half size `half` around the origin under `name` in the
// model cache: 8 points, 12 faces (36 vertices: position, normal, UV), one
// material drawn with `texture` (may be null), front faces clockwise as the
// device culls. Returns the stock object (the cache owns it), null without a
// device mesh when `with_mesh` is false.
inline tp_stockobject* AddCubeModel(const char* name, float half, tp_texture* texture, bool with_mesh = true) {
  auto* s = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), "test:cube"));
  if (!s) return nullptr;
  std::snprintf(s->name, sizeof s->name, "%s", name);
  s->point_count = 8;
  s->poly_count = 12;
  for (int i = 0; i < 8; ++i)
    s->corner[i] = tp_vec{(i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half};
  s->radius = half * 1.7320508f;
  s->diagonal = 2.0f * half * 1.7320508f;
  s->centre_radius = s->radius;
  s->texture_count = 1;
  s->texset_count = 1;
  s->textures = static_cast<tp_texture**>(m_alloc_debug(sizeof(tp_texture*), "test:cube"));
  s->textures[0] = texture;
  if (with_mesh) {
    struct V { float x, y, z, nx, ny, nz, u, v; };
    const uint32_t fvf = PL_FVF_XYZ | PL_FVF_NORMAL | PL_FVF_TEX1;
    // Managed, so it survives a device reset.
    s->mesh = pl_gfx8_CreateMeshFVF(12, 36, PL_MESH_MANAGED, fvf);
    auto* vb = static_cast<V*>(pl_gfx8_MeshLockVB(s->mesh, 0));
    uint16_t* ib = pl_gfx8_MeshLockIB(s->mesh, 0);
    uint32_t* at = pl_gfx8_MeshLockAttr(s->mesh, 0);
    if (vb && ib && at) {
      int k = 0;
      for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {-1.0f, 1.0f}) {
          float n[3] = {0, 0, 0}, u[3] = {0, 0, 0}, w[3] = {0, 0, 0};
          n[axis] = sign;
          u[(axis + 1) % 3] = 1;
          w[(axis + 2) % 3] = 1;
          auto P = [&](float a, float b, float tu, float tv) {
            return V{half * (n[0] + a * u[0] + b * w[0]), half * (n[1] + a * u[1] + b * w[1]),
                     half * (n[2] + a * u[2] + b * w[2]), n[0], n[1], n[2], tu, tv};
          };
          V quad[6] = {P(-1, -1, 0, 1), P(-1, 1, 0, 0), P(1, 1, 1, 0), P(-1, -1, 0, 1), P(1, 1, 1, 0), P(1, -1, 1, 1)};
          for (int t = 0; t < 2; ++t) {
            V* tri = quad + 3 * t;
            // (b - a) x (c - a) must point outwards: that face is clockwise from outside.
            const float e1[3] = {tri[1].x - tri[0].x, tri[1].y - tri[0].y, tri[1].z - tri[0].z};
            const float e2[3] = {tri[2].x - tri[0].x, tri[2].y - tri[0].y, tri[2].z - tri[0].z};
            const float c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            if (c[0] * n[0] + c[1] * n[1] + c[2] * n[2] < 0) std::swap(tri[1], tri[2]);
          }
          for (const V& v : quad) {
            vb[k] = v;
            ib[k] = static_cast<uint16_t>(k);
            ++k;
          }
        }
      }
      for (int f = 0; f < 12; ++f) at[f] = 0;
    }
    pl_gfx8_MeshUnlock(s->mesh);
  }
  return d3_AddStockObject(s);
}

// A mesh object showing a cached model, linked at the top level of the
// current universe at `pos`.
inline tp_d3object* AddModelObject(const char* model, tp_vec pos) {
  tp_d3object* o = SpawnObject(D3_MESH, model);
  if (!o) return nullptr;
  d3_AttachModel(o, nullptr, model);
  d3_SetObjectPos(o, &pos);
  d3_LinkObjectToUniverse(o);
  return o;
}

}  // namespace d3_fixture
