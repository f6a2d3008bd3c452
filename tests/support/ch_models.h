// Square stand-ins for the characters' models and animations, for tests and
// benchmarks: a model of two faces over four corners added to the model
// cache, and animation streams of that square written as files.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../../tools/mkbaf/baf_write.h"
#include "d3.h"
#include "d3_io.h"
#include "m_alloc.h"

namespace ch_models {

using Corners = std::array<tp_vec, 4>;

// A figure's outline, 4 wide and 8 high.
constexpr Corners kFigure = {{{0, 0, 0}, {4, 0, 0}, {4, 8, 0}, {0, 8, 0}}};
// A square of side 10.
constexpr Corners kTile = {{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}};

enum : unsigned {
  kLinks = 1,  // the hand and head link points things are carried at
  kKept = 2,   // one reference held for good: an unreferenced model leaves
               // the cache, and these have no file to come back from
};

// Adds the square under `name` to the model cache; the stock object, null
// when the cache refused it.
inline tp_stockobject* AddSquare(const char* name, const Corners& corners, unsigned flags = 0,
                                 const char* tag = "test:model") {
  auto* s = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), tag));
  std::snprintf(s->name, sizeof s->name, "%s", name);
  const int P = static_cast<int>(corners.size());
  s->point_count = P;
  s->poly_count = 2;
  auto* p = static_cast<d3_ModelPoint*>(m_alloc_debug(sizeof(d3_ModelPoint) * (P + 8), tag));
  auto* q = static_cast<d3_ModelPoly*>(m_alloc_debug(sizeof(d3_ModelPoly) * 2, tag));
  for (int i = 0; i < P; ++i) p[i].pos = corners[static_cast<size_t>(i)];
  const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 3; ++k) q[f].index[k] = tri[f][k];
    q[f].texture = -1;
  }
  s->points = p;
  s->polys = q;
  s->texture_count = 1;
  s->texset_count = 1;
  s->textures = static_cast<tp_texture**>(m_alloc_debug(sizeof(tp_texture*), tag));
  if (flags & kLinks) {
    const char* links[3] = {"d3_LeftHand", "d3_RightHand", "d3_Head"};
    s->link_count = 3;
    for (int i = 0; i < 3; ++i) {
      std::snprintf(s->link[i].name, 64, "%s", links[i]);
      s->link[i].pos = tp_vec{static_cast<float>(i), 5, 0};
    }
  }
  d3_PrepareStockMesh(s, 1);
  tp_stockobject* added = d3_AddStockObject(s);
  if (added && (flags & kKept)) ++added->refs;
  return added;
}

// n frames of the square, one tick each: frame i raises the points by
// lift * i and moves the root by advance * i along z.
inline bafw::Stream Frames(const Corners& corners, int n, float lift, float advance) {
  bafw::Stream s;
  for (int i = 0; i < n; ++i) {
    bafw::Frame f;
    f.time = i;
    f.meshes = {{}};
    for (const tp_vec& v : corners) f.meshes[0].push_back({v.x, v.y + lift * static_cast<float>(i), v.z});
    f.root = {0, 0, advance * static_cast<float>(i)};
    s.frames.push_back(f);
  }
  return s;
}

// Writes the stream as the file `path`, making its folders.
inline void WriteStream(const std::filesystem::path& path, const bafw::Stream& s) {
  std::filesystem::create_directories(path.parent_path());
  const std::vector<uint8_t> b = bafw::Write(s);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

}  // namespace ch_models
