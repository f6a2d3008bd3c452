// In-memory models: vertices of position, normal and one UV set.
#include "d3_shapes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "m_alloc.h"
#include "pl_gfx8.h"

namespace {

// Builds simple models, a checker texture and a set of engine start values in memory. The box and
// grid builders fill a vertex list and a 16-bit index list; Model copies both into a mesh,
// measures the bounds and registers the object through d3_AddStockObject. The grid is also
// available as plain floats, without a mesh. Vertices are copied raw, so the field order here must
// stay the one kFvf declares.
struct Vertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr uint32_t kFvf = PL_FVF_XYZ | PL_FVF_NORMAL | PL_FVF_TEX1;

tp_vec Cross(const tp_vec& a, const tp_vec& b) {
  return tp_vec{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A stock object around the vertices and triangles (every face material 0).
tp_stockobject* Model(const char* name, const std::vector<Vertex>& vs, const std::vector<uint16_t>& is,
                      tp_texture* tex) {
  const unsigned faces = static_cast<unsigned>(is.size() / 3);
  const uint32_t mesh = pl_gfx8_CreateMeshFVF(faces, static_cast<unsigned>(vs.size()), PL_MESH_MANAGED, kFvf);
  if (!mesh) return nullptr;
  std::memcpy(pl_gfx8_MeshLockVB(mesh, 0), vs.data(), vs.size() * sizeof(Vertex));
  std::memcpy(pl_gfx8_MeshLockIB(mesh, 0), is.data(), is.size() * sizeof(uint16_t));
  uint32_t* attr = pl_gfx8_MeshLockAttr(mesh, 0);
  for (unsigned f = 0; f < faces; ++f) attr[f] = 0;
  pl_gfx8_MeshUnlock(mesh);

  auto* s = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), "d3s:Model"));
  // Nothing else holds the mesh yet, so it is given back here.
  if (!s) {
    pl_gfx8_Release(mesh);
    return nullptr;
  }
  std::snprintf(s->name, sizeof s->name, "%s", name);
  s->mesh = mesh;
  s->point_count = static_cast<int32_t>(vs.size());
  s->poly_count = static_cast<int32_t>(faces);
  s->texture_count = 1;
  s->texset_count = 1;
  s->textures = static_cast<tp_texture**>(m_alloc_debug(sizeof(tp_texture*), "d3s:Model(textures)"));
  if (s->textures) s->textures[0] = tex;
  // The object counts as one more user: a fresh checker texture goes from 1 to 2.
  if (tex) ++tex->refs;
  // The limits start inverted, so the first vertex replaces both.
  tp_vec lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  for (const Vertex& v : vs) {
    lo = tp_vec{std::fmin(lo.x, v.x), std::fmin(lo.y, v.y), std::fmin(lo.z, v.z)};
    hi = tp_vec{std::fmax(hi.x, v.x), std::fmax(hi.y, v.y), std::fmax(hi.z, v.z)};
  }
  // Bits 0, 1 and 2 of i choose the high x, y and z: corner 5 is (hi.x, lo.y, hi.z).
  for (int i = 0; i < 8; ++i)
    s->corner[i] = tp_vec{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
  s->centre = tp_vec{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
  // radius is measured from the model's origin, centre_radius from the middle of its bounding box;
  // they differ when the model is off centre.
  for (const Vertex& v : vs) {
    s->radius = std::fmax(s->radius, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    const float dx = v.x - s->centre.x, dy = v.y - s->centre.y, dz = v.z - s->centre.z;
    s->centre_radius = std::fmax(s->centre_radius, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  const float ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
  s->diagonal = std::sqrt(ex * ex + ey * ey + ez * ez);
  return d3_AddStockObject(s);
}

}  // namespace

// Fields not set here stay zero. proj_dist follows the width: 640 for 800 pixels.
tp_d3openparams d3s_OpenParams(uint32_t w, uint32_t h) {
  tp_d3openparams p{};
  p.screen_w = w;
  p.screen_h = h;
  p.texture_table_size = 4096;
  p.texture_second = 8;
  p.floor_option_a = 1;
  p.shadow_size = 32;
  p.view_w = static_cast<float>(w);
  p.view_h = static_cast<float>(h);
  p.near_plane = 4.0f;
  p.far_plane = 12000.0f;
  p.proj_dist = 0.8f * static_cast<float>(w);
  return p;
}

tp_texture* d3s_CheckerTexture(const char* name, int size, int square, uint32_t c0, uint32_t c1) {
  auto* t = static_cast<tp_texture*>(m_alloc_debug(sizeof(tp_texture), "d3s:CheckerTexture"));
  if (!t) return nullptr;
  std::snprintf(t->name, sizeof t->name, "%s", name);
  t->refs = 1;
  t->anim_group = -1;
  t->material = 255;
  t->size = t->source_size = size;
  t->owner_or_mask = size * size - 1;
  t->format = PL_FMT_A8R8G8B8;
  t->device = pl_gfx8_CreateTexture(size, size, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  const uint32_t surf = t->device ? pl_gfx8_GetSurfaceLevel(t->device, 0) : 0;
  int pitch = 0;
  auto* px = surf ? static_cast<uint8_t*>(pl_gfx8_LockRect(surf, &pitch, 0)) : nullptr;
  if (px) {
    for (int y = 0; y < size; ++y) {
      // The pitch counts bytes and may exceed size * 4, so rows are stepped on the byte pointer.
      auto* row = reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y) * pitch);
      // With square 8, pixel (8, 0) gives 1 + 0, odd, so c1; (8, 8) gives 2, so c0.
      for (int x = 0; x < size; ++x) row[x] = ((x / square + y / square) & 1) ? c1 : c0;
    }
    pl_gfx8_UnlockRect(surf);
  }
  if (surf) pl_gfx8_Release(surf);
  return t;
}

// Frees without looking at refs, so no model may still be using the texture.
void d3s_FreeTexture(tp_texture* t) {
  if (!t) return;
  if (t->device) pl_gfx8_Release(t->device);
  m_free(t);
}

// hx, hy and hz are half sizes around the origin. Corners are not shared between faces, as each
// face needs its own normal: 24 vertices, 36 indices.
tp_stockobject* d3s_BoxModel(const char* name, float hx, float hy, float hz, tp_texture* tex) {
  // Each face seen from outside runs clockwise (the front faces of a
  // left-handed view with counter-clockwise culling).
  const tp_vec normals[6] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  std::vector<Vertex> vs;
  std::vector<uint16_t> is;
  for (const tp_vec& n : normals) {
    // On the top and bottom faces a y axis would be parallel to the normal and the cross product
    // zero, so z serves as up.
    const tp_vec up = n.y != 0 ? tp_vec{0, 0, 1} : tp_vec{0, 1, 0};
    const tp_vec right = Cross(up, tp_vec{-n.x, -n.y, -n.z});
    const float su[4] = {-1, 1, 1, -1}, sv[4] = {1, 1, -1, -1};
    const uint16_t base = static_cast<uint16_t>(vs.size());
    for (int k = 0; k < 4; ++k) {
      const float px = n.x + right.x * su[k] + up.x * sv[k];
      const float py = n.y + right.y * su[k] + up.y * sv[k];
      const float pz = n.z + right.z * su[k] + up.z * sv[k];
      vs.push_back(Vertex{px * hx, py * hy, pz * hz, n.x, n.y, n.z, (su[k] + 1) / 2, (1 - sv[k]) / 2});
    }
    // Both triangles share the diagonal 0-2; the second face, base 4, gets 4, 5, 6 and 4, 6, 7.
    for (uint16_t i : {0, 1, 2, 0, 2, 3}) is.push_back(static_cast<uint16_t>(base + i));
  }
  return Model(name, vs, is, tex);
}

namespace {

// Appends w by h squares centred on the origin. Indices count from 0, so both lists must come in
// empty. 255 by 255 squares need 65536 vertices and are refused, with the lists untouched.
bool Grid(int w, int h, float side, std::vector<Vertex>* vs, std::vector<uint16_t>* is) {
  if (w <= 0 || h <= 0 || (w + 1) * (h + 1) > 65535) return false;
  const float x0 = -w * side / 2, z0 = -h * side / 2;
  for (int j = 0; j <= h; ++j)
    for (int i = 0; i <= w; ++i)
      vs->push_back(Vertex{x0 + i * side, 0, z0 + j * side, 0, 1, 0, static_cast<float>(i), static_cast<float>(j)});
  // Seen from above (looking down y) each square runs clockwise.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      // With w 4, j 1 and i 2: a 7, b 8, c 12, d 13, giving triangles 12, 13, 8 and 12, 8, 7.
      const uint16_t a = static_cast<uint16_t>(j * (w + 1) + i), b = static_cast<uint16_t>(a + 1),
                     c = static_cast<uint16_t>(a + w + 1), d = static_cast<uint16_t>(c + 1);
      for (uint16_t k : {c, d, b, c, b, a}) is->push_back(k);
    }
  return true;
}

}  // namespace

tp_stockobject* d3s_GridModel(const char* name, int w, int h, float side, tp_texture* tex) {
  std::vector<Vertex> vs;
  std::vector<uint16_t> is;
  if (!Grid(w, h, side, &vs, &is)) return nullptr;
  return Model(name, vs, is, tex);
}

// Each vertex becomes eight floats in the order of Vertex.
bool d3s_GridGeometry(int w, int h, float side, std::vector<float>* vertices, std::vector<uint16_t>* indices) {
  std::vector<Vertex> vs;
  if (!Grid(w, h, side, &vs, indices)) return false;
  for (const Vertex& v : vs) vertices->insert(vertices->end(), {v.x, v.y, v.z, v.nx, v.ny, v.nz, v.u, v.v});
  return true;
}
