// The fast-load chunk of a model file: the model after all load-time work,
// in a flat form, appended to the file on its first load.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3_io.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "vfs.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The fast-load chunk's body behind its tag, and where the chunk ends.
bool FindFastChunk(const std::vector<uint8_t>& f, size_t* body, size_t* end) {
  size_t pos = 4;
  while (pos < f.size()) {
    if (f.size() - pos < 5) return false;
    const uint8_t token = f[pos];
    const int32_t len = static_cast<int32_t>(Le32(&f[pos + 1]));
    pos += 5;
    // A length past the end of the file: no chunk behind it can be found.
    if (len < 0 || static_cast<size_t>(len) > f.size() - pos) return false;
    if (token == 45 && len >= 4 && Le32(&f[pos]) == D3_FASTCHUNK_TAG) {
      *body = pos + 4;
      *end = pos + static_cast<size_t>(len);
      return true;
    }
    pos += static_cast<size_t>(len);
  }
  return false;
}

struct Writer {
  std::vector<uint8_t> out;
  void Byte(uint8_t b) { out.push_back(b); }
  void Int(int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  }
  void Float(float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    Int(i);
  }
  void Vec(const tp_vec& v) {
    Float(v.x);
    Float(v.y);
    Float(v.z);
  }
  void String(const char* s) {
    const size_t n = strnlen(s, 63);
    out.insert(out.end(), s, s + n);
    out.push_back(0);
  }
};

size_t NameLen(const char* s) { return strnlen(s, 63); }

}  // namespace

int32_t d3_FastChunkSize(const d3_WorkModel& w) {
  const size_t P = w.points.size(), N = w.polys.size(), T = w.materials.size();
  size_t n = 24;
  if (P > 0) n += 24 * (P + 8);
  n += N * (T < 255 ? 49 : 52);
  for (const d3_Material& m : w.materials) n += 6 + NameLen(m.base) + NameLen(m.env) + NameLen(m.bump) + 3;
  for (int i = 0; i < w.link_count; ++i) n += 24 + NameLen(w.link[i].name) + 1;
  return static_cast<int32_t>(n);
}

int d3_ModelFlagsMerge(const uint8_t* head, size_t size) {
  // Head, chunk token, length, one root token with its int32, the next root token.
  if (!head || size < 16) return 1;
  const int token = head[14] >= 59 ? 39 : head[14];
  if (token == 2 && (head[15] & 2)) return 0;
  return 1;
}

int d3_ReadModelFlags(const char* path) {
  t_vfs_file* f = path ? vfs_fopen(path, "rb") : nullptr;
  if (!f) return 1;
  uint8_t h[16] = {};
  const long n = vfs_fread(h, 1, sizeof h, f);
  vfs_fclose(f);
  return d3_ModelFlagsMerge(h, n > 0 ? static_cast<size_t>(n) : 0);
}

bool d3_HasFastChunk(const std::vector<uint8_t>& file) {
  size_t body = 0, end = 0;
  return FindFastChunk(file, &body, &end);
}

t_vfs_file* d3_OpenFastChunk(const char* path) {
  std::vector<uint8_t> bytes;
  size_t body = 0, end = 0;
  if (!d3_ReadWholeFile(path, bytes) || !FindFastChunk(bytes, &body, &end)) return nullptr;
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (f && vfs_fseek(f, static_cast<long>(body), SEEK_SET) != 0) {
    vfs_fclose(f);
    return nullptr;
  }
  return f;
}

tp_stockobject* LoadFastChunk(const char* path, const char* stock, char (*set_names)[64], int set_count,
                              int set_textures) {
  std::vector<uint8_t> bytes;
  size_t body = 0, end = 0;
  if (!d3_ReadWholeFile(path, bytes) || !FindFastChunk(bytes, &body, &end)) return nullptr;
  d3_Reader r;
  r.p = bytes.data();
  r.size = end;  // nothing is read past the chunk
  r.pos = body;
  const int32_t T = r.Int(), P = r.Int(), N = r.Int();
  // Counts from the file are checked against the model limits.
  if (r.fail || T < 0 || T > D3_MAX_MATERIALS || P <= 0 || P > D3_MAX_MODEL_POINTS || N <= 0 ||
      N > D3_MAX_MODEL_POLYS)
    return nullptr;
  tp_stockobject* s = d3_NewStockRecord(stock, "d3_io_fl:LoadFastChunk(obj)");
  if (!s) return nullptr;
  s->point_count = P;
  s->poly_count = N;
  auto* pts = static_cast<d3_ModelPoint*>(
      m_alloc_debug(sizeof(d3_ModelPoint) * static_cast<size_t>(P + 8), "d3_io_fl:LoadFastChunk(points)"));
  auto* polys = static_cast<d3_ModelPoly*>(
      m_alloc_debug(sizeof(d3_ModelPoly) * static_cast<size_t>(N), "d3_io_fl:LoadFastChunk(polys)"));
  s->points = pts;
  s->polys = polys;
  bool ok = pts && polys;
  if (ok) {
    r.Bytes(pts, sizeof(d3_ModelPoint) * static_cast<size_t>(P + 8));
    s->radius = r.Float();
    for (int32_t i = 0; i < N && ok && !r.fail; ++i) {
      d3_ModelPoly& p = polys[i];
      for (int32_t& k : p.index) k = r.Int();
      for (int k = 0; k < 3; ++k) p.uv[2 * k] = r.Float();
      for (int k = 0; k < 3; ++k) p.uv[2 * k + 1] = r.Float();
      p.normal.x = r.Float();
      p.normal.y = r.Float();
      p.normal.z = r.Float();
      if (T < 255) {
        p.material = r.Byte();
        if (p.material == 255) p.material = -1;
      } else {
        p.material = r.Int();
      }
      p.texture = -1;
      for (int32_t k : p.index)
        if (k < 0 || k >= P) ok = false;
      if (p.material < -1 || p.material >= T) ok = false;
    }
  }
  std::vector<d3_Material> mats(static_cast<size_t>(ok ? T : 0));
  for (d3_Material& m : mats) {
    if (r.fail) break;
    r.String(m.base);
    r.String(m.env);
    r.String(m.bump);
    m.alpha_type = r.Byte();
    m.alpha_value = r.Byte();
    const uint8_t o = r.Byte();
    m.colour_key = o & 1;
    m.two_sided = (o >> 1) & 1;
    m.speed = (o >> 2) & 15;
    m.transparent = (o >> 6) & 1;
    const uint8_t g = r.Byte();
    m.no_mip = g & 1;
    m.grey = g & 0xFE;
    m.scroll_x = r.Byte();
    m.scroll_y = r.Byte();
  }
  if (ok) {
    const int32_t L = r.Int();
    if (L < 0) ok = false;
    for (int32_t i = 0; ok && i < L && !r.fail; ++i) {
      d3_LinkPoint l{};
      r.String(l.name);
      l.pos.x = r.Float();
      l.pos.y = r.Float();
      l.pos.z = r.Float();
      l.angles.x = r.Float();
      l.angles.y = r.Float();
      l.angles.z = r.Float();
      if (!r.fail && s->link_count < 4) s->link[s->link_count++] = l;
    }
  }
  if (ok && !r.fail)
    ok = d3_SetModelTextures(s, mats.data(), T, set_names, set_count, set_textures, polys, N);
  else
    ok = false;
  if (!ok) {
    if (!r.fail && pts && polys) ERR_LOG("d3_io_fl: fast-load chunk rejected: index out of range", 0);
    if (s->texture_names == set_names) s->texture_names = nullptr;  // the caller keeps its set
    d3_FreeStockRecord(s);
    return nullptr;
  }
  return s;
}

bool d3_MakeFastChunkFile(const std::vector<uint8_t>& bytes, int merge, std::vector<uint8_t>& out) {
  out.clear();
  d3_Reader r;
  r.p = bytes.data();
  r.size = bytes.size();
  d3_ModelBuffers b{};
  d3_WorkModel w;
  bool ok = d3_ReadModelChunk(r, b) && !b.bad && b.point_write > 0 && b.poly_total > 0 &&
            d3_BuildWorkModel(b, !(b.model_flags[0] & 2) && merge, w);
  const size_t stop = r.pos;
  d3_FreeModelBuffers(b);
  if (!ok) return false;
  // The model chunk's own end: a file whose model chunk claims more bytes than
  // the file has, or fewer than its tokens took, is left alone (a chunk
  // appended there could never be found again).
  const size_t chunk_end = 9 + static_cast<size_t>(Le32(&bytes[5]));
  if (static_cast<int32_t>(Le32(&bytes[5])) < 0 || chunk_end > bytes.size() || stop > chunk_end) return false;
  // Bounds: radius and the 8 box corners behind the points.
  const size_t P = w.points.size();
  float best = 0.0f;
  tp_vec lo{1e10f, 1e10f, 1e10f}, hi{-1e10f, -1e10f, -1e10f};
  for (const d3_ModelPoint& p : w.points) {
    const float sq = p.pos.x * p.pos.x + p.pos.y * p.pos.y + p.pos.z * p.pos.z;
    if (sq > best) best = sq;
    lo = tp_vec{std::fmin(lo.x, p.pos.x), std::fmin(lo.y, p.pos.y), std::fmin(lo.z, p.pos.z)};
    hi = tp_vec{std::fmax(hi.x, p.pos.x), std::fmax(hi.y, p.pos.y), std::fmax(hi.z, p.pos.z)};
  }
  const float radius = std::sqrt(best);
  // Normals: face normals, and per point the normalised sum of its faces'.
  for (d3_ModelPoly& f : w.polys) {
    d3_TriangleNormal(&w.points[f.index[0]].pos, &w.points[f.index[1]].pos, &w.points[f.index[2]].pos, &f.normal);
    for (int32_t k : f.index) {
      tp_vec& n = w.points[k].normal;
      n = tp_vec{n.x + f.normal.x, n.y + f.normal.y, n.z + f.normal.z};
    }
  }
  for (d3_ModelPoint& p : w.points) d3_VecNormalize(&p.normal);
  const d3_WorkModel& m = w;
  const int32_t length = d3_FastChunkSize(m);
  Writer o;
  o.out.assign(bytes.begin(), bytes.begin() + static_cast<long>(chunk_end));
  const size_t start = o.out.size();
  o.Byte(45);
  o.Int(length);
  o.Int(static_cast<int32_t>(D3_FASTCHUNK_TAG));
  const size_t T = m.materials.size();
  o.Int(static_cast<int32_t>(T));
  o.Int(static_cast<int32_t>(P));
  o.Int(static_cast<int32_t>(m.polys.size()));
  if (P > 0) {
    for (const d3_ModelPoint& p : m.points) {
      o.Vec(p.pos);
      o.Vec(p.normal);
    }
    for (int i = 0; i < 8; ++i) {
      o.Vec(tp_vec{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z});
      o.Vec(tp_vec{0, 0, 0});
    }
  }
  o.Float(radius);
  for (const d3_ModelPoly& f : m.polys) {
    for (int32_t k : f.index) o.Int(k);
    for (int k = 0; k < 3; ++k) o.Float(f.uv[2 * k]);
    for (int k = 0; k < 3; ++k) o.Float(f.uv[2 * k + 1]);
    o.Vec(f.normal);
    if (T < 255)
      o.Byte(f.material < 0 ? 255 : static_cast<uint8_t>(f.material));
    else
      o.Int(f.material);
  }
  for (const d3_Material& mt : m.materials) {
    o.String(mt.base);
    o.String(mt.env);
    o.String(mt.bump);
    o.Byte(mt.alpha_type);
    o.Byte(mt.alpha_value);
    o.Byte(static_cast<uint8_t>((mt.colour_key & 1) | (mt.two_sided & 1) << 1 | (mt.speed & 15) << 2 |
                                (mt.transparent & 1) << 6));
    o.Byte(static_cast<uint8_t>((mt.no_mip & 1) | (mt.grey & 0xFE)));
    o.Byte(mt.scroll_x);
    o.Byte(mt.scroll_y);
  }
  o.Int(m.link_count);
  for (int i = 0; i < m.link_count; ++i) {
    o.String(m.link[i].name);
    o.Vec(m.link[i].pos);
    o.Vec(m.link[i].angles);
  }
  if (o.out.size() - start - 5 != static_cast<size_t>(length)) return false;
  o.Byte(47);
  out.swap(o.out);
  return true;
}

bool AddFLChunk(const char* path, int merge) {
  std::vector<uint8_t> bytes, out;
  return d3_ReadWholeFile(path, bytes) && d3_MakeFastChunkFile(bytes, merge, out) && d3_ReplaceFile(path, out);
}

// The new file goes to a temporary file beside the model, which is then
// renamed over it: a crash never leaves a half model. A model inside an
// archive gets its rewritten copy as a plain file beside the archive's
// folder; the archive itself is never written. The temporary file is made
// on disk by pl_WriteReplace, outside the tree, and never through a link
// found at its name.
bool d3_ReplaceFile(const char* path, const std::vector<uint8_t>& bytes) {
  vfs_dir* root = vfs_GetRoot();
  char tree_path[VFS_PATH_MAX], real_to[VFS_PATH_MAX];
  if (!root || !path || !vfs_ResolvePath(path, root, nullptr, tree_path) ||
      !pl_RealPath(tree_path, real_to, sizeof real_to))
    return false;
  return pl_WriteReplace(real_to, bytes.data(), bytes.size(), -1) == 0;
}
