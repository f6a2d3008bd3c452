// Model files (.bgf): the chunk reader, the token parser and its tables,
// the processing shared with the fast-load chunk, and the direct loader.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "d3_io.h"
#include "d3_services.h"
#include "err.h"
#include "m_alloc.h"
#include "vfs.h"

// ---- the byte reader -------------------------------------------------------------

bool d3_Reader::Bytes(void* dst, size_t n) {
  // The room left is found by subtraction because pos + n could wrap for a huge n, while size -
  // pos cannot as long as pos stays at or below size, which each read here keeps.
  if (fail || n > size - pos) {
    fail = true;
    // A failed read is sticky: pos jumps to the end and fail stays set, so later reads fail too.
    // The destination is zeroed, so a handler that stores the value before looking at fail stores
    // 0 and not stack garbage.
    pos = size;
    if (dst && n) std::memset(dst, 0, n);
    return false;
  }
  if (n) std::memcpy(dst, p + pos, n);
  pos += n;
  return true;
}

bool d3_Reader::Skip(size_t n) {
  if (fail || n > size - pos) {
    fail = true;
    pos = size;
    return false;
  }
  pos += n;
  return true;
}

// Puts the value together from bytes, lowest first, so the result does not depend on the host's
// byte order or on alignment. A failed read also gives 0; callers that must tell the two apart
// look at fail.
int32_t d3_Reader::Int() {
  uint8_t b[4];
  if (!Bytes(b, 4)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

float d3_Reader::Float() {
  const int32_t i = Int();
  float f;
  std::memcpy(&f, &i, 4);
  return f;
}

uint8_t d3_Reader::Byte() {
  uint8_t b = 0;
  Bytes(&b, 1);
  return b;
}

void d3_Reader::String(char out[64]) {
  // All 64 bytes are cleared, not just the terminator: SameMaterial compares whole name arrays
  // with memcmp, so the tail behind a name must be equal too. It also keeps out[63] zero for a
  // name of 63 or more characters.
  std::memset(out, 0, 64);
  size_t n = 0;
  for (;;) {
    if (fail || pos >= size) {
      fail = true;  // no terminator before the end
      return;
    }
    const char c = static_cast<char>(p[pos++]);
    if (!c) return;
    // Characters past the 63rd are still consumed, so the stream stands right behind the
    // terminator and the next token is read from the right place.
    if (n < 63) out[n++] = c;
  }
}

bool d3_ReadWholeFile(const char* path, std::vector<uint8_t>& out) {
  out.clear();
  t_vfs_file* f = path ? vfs_fopen(path, "rb") : nullptr;
  if (!f) return false;
  uint8_t block[65536];
  for (;;) {
    const long n = vfs_fread(block, 1, sizeof block, f);
    if (n <= 0) break;
    out.insert(out.end(), block, block + n);
    // A block that comes back short is taken as the end of the file, which saves one more read. An
    // empty file gives true with an empty vector.
    if (static_cast<size_t>(n) < sizeof block) break;
  }
  vfs_fclose(f);
  return true;
}

// ---- the token parser ------------------------------------------------------------

namespace {

void Bad(d3_ModelBuffers& b) { b.bad = 1; }

// Texture names lose everything from the last '.' on.
void CutExtension(char name[64]) {
  // Clears to the end of the array, not just at the dot, to keep the tail zero for SameMaterial.
  // "wall.v2.bmp" becomes "wall.v2"; a name without a dot is left alone.
  if (char* dot = std::strrchr(name, '.')) std::memset(dot, 0, static_cast<size_t>(name + 64 - dot));
}

// The material the Mat handlers write to. After the last declared material cur_material equals
// material_count, so further material levels land in the spare and are dropped, and the handlers
// need no bounds check of their own.
d3_Material& CurMaterial(d3_ModelBuffers& b) {
  if (b.materials && b.cur_material >= 0 && b.cur_material < b.material_count) return b.materials[b.cur_material];
  return b.spare;
}

// The point and polygon buffers grow as the file fills them, up to the model
// limits, and stay zero-filled past what was written: a small model never
// pays for buffers of the largest one.
template <typename T>
bool Grow(T*& buf, int32_t& cap, int32_t need, int32_t limit, const char* tag) {
  if (need <= cap) return true;
  // Capacity doubles from 256: a need of 300 gives 512, a need of 5000 gives 8192. Callers have
  // already held need to the limit, so the cut to the limit below cannot leave the buffer too
  // small.
  int32_t n = cap > 0 ? cap : 256;
  while (n < need) n *= 2;
  if (n > limit) n = limit;
  // The old buffer is released only after the new one exists. When the allocation fails, buf and
  // cap still describe a valid buffer that d3_FreeModelBuffers can free.
  T* grown = static_cast<T*>(m_alloc_debug(sizeof(T) * static_cast<size_t>(n), tag));  // zero-filled
  if (!grown) return false;
  if (buf) std::memcpy(static_cast<void*>(grown), buf, sizeof(T) * static_cast<size_t>(cap));
  m_free(buf);
  buf = grown;
  cap = n;
  return true;
}

// The polygon being filled. FaceIndices and FaceUV write into this same slot until FaceMaterial
// moves poly_write on. The pointer must not be kept across calls, since a later Grow can move the
// buffer.
d3_ModelPoly* CurPoly(d3_ModelBuffers& b) {
  if (b.poly_write >= D3_MAX_MODEL_POLYS) {
    Bad(b);  // more polygons than a model may have
    return nullptr;
  }
  if (!Grow(b.polys, b.poly_cap, b.poly_write + 1, D3_MAX_MODEL_POLYS, "d3_io:ModelBuffers(polys)")) {
    Bad(b);
    return nullptr;
  }
  return &b.polys[b.poly_write];
}

// The Ignore handlers still have to consume their values: tokens carry no length, so bytes left
// behind would be read as tokens.
void Ignore4(d3_Reader& r, d3_ModelBuffers&) { r.Skip(4); }
void IgnoreString(d3_Reader& r, d3_ModelBuffers&) {
  char s[64];
  r.String(s);
}
void ModelFlags(d3_Reader& r, d3_ModelBuffers& b) {
  b.model_flags[1] = b.model_flags[0];
  b.model_flags[0] = r.Byte();
}

void LinkPoints(d3_Reader& r, d3_ModelBuffers& b) {
  const int32_t n = r.Int();
  if (n < 0) return Bad(b);
  // The count comes from the file and has no upper limit here; the test of fail ends the loop at
  // the end of the data however large the count is.
  for (int32_t i = 0; i < n && !r.fail; ++i) {
    d3_LinkPoint l{};
    r.Skip(1);
    r.String(l.name);
    r.Skip(1);
    l.pos.x = r.Float();
    l.pos.y = r.Float();
    l.pos.z = r.Float();
    r.Skip(1);
    l.angles.x = r.Float();
    l.angles.y = r.Float();
    l.angles.z = r.Float();
    if (!r.fail && b.link_count < 4) b.link[b.link_count++] = l;  // further ones are read and dropped
  }
}

void MaterialCount(d3_Reader& r, d3_ModelBuffers& b) {
  const int32_t n = r.Int();
  if (r.fail) return;
  if (n < 0 || n > D3_MAX_MATERIALS) return Bad(b);
  // A repeated count token throws away the earlier table and starts again at material 0. Pointer
  // and counts are cleared before the allocation, so a failure leaves an empty table and not a
  // dangling one.
  m_free(b.materials);
  b.materials = nullptr;
  b.material_count = 0;
  b.cur_material = 0;
  if (n == 0) return;
  b.materials = static_cast<d3_Material*>(m_alloc_debug(sizeof(d3_Material) * static_cast<size_t>(n),
                                                        "d3_io:ModelBuffers(materials)"));
  if (!b.materials) return Bad(b);
  std::memset(b.materials, 0, sizeof(d3_Material) * static_cast<size_t>(n));
  b.material_count = n;
}

void MatName(d3_Reader& r, char dst[64]) {
  char s[64];
  r.String(s);
  CutExtension(s);
  std::memcpy(dst, s, 64);
}
void MatBase(d3_Reader& r, d3_ModelBuffers& b) { MatName(r, CurMaterial(b).base); }
void MatBump(d3_Reader& r, d3_ModelBuffers& b) { MatName(r, CurMaterial(b).bump); }
void MatEnv(d3_Reader& r, d3_ModelBuffers& b) { MatName(r, CurMaterial(b).env); }
void MatAlphaType(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).alpha_type = r.Byte(); }
void MatAlphaValue(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).alpha_value = r.Byte(); }
void MatOptions(d3_Reader& r, d3_ModelBuffers& b) {
  // One byte packs four settings. For 0x46: bit 0 clear gives no colour key, bit 1 gives
  // two-sided, bits 2 to 5 give speed 1, and bit 6 gives transparent.
  const uint8_t v = r.Byte();
  d3_Material& m = CurMaterial(b);
  m.colour_key = v & 1;
  m.two_sided = (v >> 1) & 1;
  m.speed = (v >> 2) & 15;
  m.transparent = (v >> 6) & 1;
}
void MatGrey(d3_Reader& r, d3_ModelBuffers& b) {
  const uint8_t v = r.Byte();
  d3_Material& m = CurMaterial(b);
  m.no_mip = v & 1;
  // The grey bits stay where they are and are not shifted down, so the value is even, from 0 to
  // 254; d3_SetModelTextures puts it into the texture value in this form.
  m.grey = v & 0xFE;
}
void MatScrollX(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).scroll_x = r.Byte(); }
void MatScrollY(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).scroll_y = r.Byte(); }
void MatUTile(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).u_tile = r.Float(); }
void MatVTile(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).v_tile = r.Float(); }
void MatUOff(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).u_off = r.Float(); }
void MatVOff(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).v_off = r.Float(); }
void MatRotation(d3_Reader& r, d3_ModelBuffers& b) { CurMaterial(b).rotation = r.Float(); }
void MatEnd(d3_Reader&, d3_ModelBuffers& b) {
  // Stops at material_count, the position at which CurMaterial hands out the spare. The spare is
  // cleared so that one surplus material does not leak settings into the next.
  if (b.cur_material < b.material_count) ++b.cur_material;
  b.spare = d3_Material{};
}

void MeshPointCount(d3_Reader& r, d3_ModelBuffers& b) {
  const int32_t n = r.Int();
  if (r.fail) return;
  if (n < 0 || n > D3_MAX_MODEL_POINTS) return Bad(b);
  b.mesh_points = n;
  // Makes room for this mesh alone; MeshPoints grows the buffer again for the running total of all
  // meshes.
  if (n > 0 && !Grow(b.points, b.point_cap, n, D3_MAX_MODEL_POINTS, "d3_io:ModelBuffers(points)")) return Bad(b);
}
void MeshPolyCount(d3_Reader& r, d3_ModelBuffers& b) {
  const int32_t n = r.Int();
  if (r.fail) return;
  if (n < 0 || n > D3_MAX_MODEL_POLYS) return Bad(b);
  // The count is checked and kept but reserves nothing: CurPoly grows the polygon buffer as
  // triangles arrive.
  b.mesh_polys = n;
}
void MeshPoints(d3_Reader& r, d3_ModelBuffers& b) {
  // Uses the count of an earlier MeshPointCount, so that token must come before the points. The
  // new points go behind those of the earlier meshes.
  const int32_t n = b.mesh_points;
  // A model holds at most 16384 points in all.
  if (n > D3_MAX_MODEL_POINTS - b.point_write || (n > 0 && !b.points)) return Bad(b);
  if (!Grow(b.points, b.point_cap, b.point_write + n, D3_MAX_MODEL_POINTS, "d3_io:ModelBuffers(points)"))
    return Bad(b);
  for (int32_t i = 0; i < n; ++i) {
    d3_ModelPoint& p = b.points[b.point_write + i];
    p.pos.x = r.Float();
    p.pos.y = r.Float();
    p.pos.z = r.Float();
  }
  // point_write moves on only after a complete read, so a cut-off mesh adds no points.
  if (!r.fail) b.point_write += n;
}
void MeshEnd(d3_Reader&, d3_ModelBuffers& b) {
  // File indices count from 0 within each mesh; the base turns them into model-wide ones. After a
  // mesh of 8 points, index 3 of the next mesh becomes 11. This runs at the mesh's end token,
  // after its faces have used the old base.
  b.point_base += b.mesh_points;
  b.mesh_points = 0;
}

void FaceIndices(d3_Reader& r, d3_ModelBuffers& b) {
  int32_t v[3];
  for (int32_t& i : v) i = r.Int();
  d3_ModelPoly* p = CurPoly(b);
  if (!p || r.fail) return;
  // The file's index is still unchecked, so the sum is made in 64 bits, where it cannot overflow.
  // d3_BuildWorkModel tests the range once all points are known.
  for (int k = 0; k < 3; ++k) p->index[k] = static_cast<int32_t>(static_cast<int64_t>(v[k]) + b.point_base);
}
void FaceUV(d3_Reader& r, d3_ModelBuffers& b) {
  float u[3], v[3];
  for (float& x : u) x = r.Float();
  for (float& x : v) x = r.Float();
  r.Skip(12);
  d3_ModelPoly* p = CurPoly(b);
  if (!p || r.fail) return;
  // The file holds three u values and then three v values; the record wants pairs. u = 1, 2, 3 and
  // v = 4, 5, 6 are stored as 1, 4, 2, 5, 3, 6.
  for (int k = 0; k < 3; ++k) {
    p->uv[2 * k] = u[k];
    p->uv[2 * k + 1] = v[k];
  }
}
void FaceMaterial(d3_Reader& r, d3_ModelBuffers& b) {
  int32_t m;
  // The width of the material number depends on the material count: below 255 it is one byte with
  // 255 for none, otherwise a full integer. The material count must therefore be parsed before the
  // faces, or the wrong number of bytes is consumed.
  if (b.material_count < 255) {
    m = r.Byte();
    if (m == 255) m = -1;
  } else {
    m = r.Int();
  }
  d3_ModelPoly* p = CurPoly(b);
  if (!p || r.fail) return;
  p->material = m;
  p->texture = -1;
  // This is what commits a triangle, so the material has to be its last token. Without it the next
  // triangle would overwrite the same slot.
  ++b.poly_write;  // the next triangle becomes current
  b.poly_total = b.poly_write;
}

#define HANDLER(t, h) {t, h, nullptr, 0}
// Needs the array itself, since the entry count comes from sizeof. A size above 0 is what marks an
// entry as a nested level in Parse.
#define LEVEL(t, tab) {t, nullptr, tab, static_cast<int32_t>(sizeof tab / sizeof tab[0])}

void Ignore12(d3_Reader& r, d3_ModelBuffers&) { r.Skip(12); }
// In each table token 40 has to stay last, because d3_FindToken stops searching there. The order
// of the other entries does not matter.
const d3_TokenEntry kFace[] = {HANDLER(29, FaceIndices), HANDLER(30, FaceUV), HANDLER(31, Ignore12),
                                    HANDLER(32, FaceMaterial), HANDLER(40, nullptr)};
const d3_TokenEntry kMesh[] = {HANDLER(24, Ignore4),    HANDLER(25, MeshPointCount), HANDLER(26, MeshPolyCount),
                               HANDLER(27, MeshPoints), LEVEL(28, kFace),       HANDLER(40, MeshEnd)};
const d3_TokenEntry kGeometry[] = {HANDLER(21, IgnoreString), HANDLER(22, Ignore4), LEVEL(23, kMesh),
                                   HANDLER(40, nullptr)};
const d3_TokenEntry kMaterial[] = {
    HANDLER(6, Ignore4),        HANDLER(7, MatBase),       HANDLER(9, MatBump),      HANDLER(8, MatEnv),
    HANDLER(10, MatAlphaType),  HANDLER(38, MatAlphaValue), HANDLER(11, MatOptions), HANDLER(12, MatGrey),
    HANDLER(13, MatScrollX),    HANDLER(14, MatScrollY),   HANDLER(15, MatUTile),    HANDLER(16, MatVTile),
    HANDLER(17, MatUOff),       HANDLER(18, MatVOff),      HANDLER(19, MatRotation), HANDLER(40, MatEnd)};
const d3_TokenEntry kMaterials[] = {HANDLER(4, MaterialCount), LEVEL(5, kMaterial), HANDLER(40, nullptr)};
const d3_TokenEntry kRoot[] = {HANDLER(0, Ignore4),    HANDLER(1, Ignore4),        HANDLER(2, ModelFlags),
                               LEVEL(3, kMaterials),   LEVEL(20, kGeometry),       HANDLER(55, LinkPoints),
                               HANDLER(40, nullptr)};
constexpr int kRootSize = static_cast<int>(sizeof kRoot / sizeof kRoot[0]);
constexpr int kMaxDepth = 8;  // the grammar nests five levels deep

// Reads one level until its end. A nested level runs in a recursive call with its own table, so
// the same token number can mean different things at different depths; all levels share the reader
// and the buffers.
void Parse(d3_Reader& r, const d3_TokenEntry* table, int size, d3_ModelBuffers& b, int depth) {
  for (;;) {
    if (b.bad || r.fail) return;
    const int t = d3_ReadToken(r);
    // At the end of the data d3_ReadToken gives 43 on each call, so every open level returns in
    // turn.
    if (t == 39 || t == 43 || t == 47) return;
    const d3_TokenEntry* e = d3_FindToken(t, table, size);
    if (t == 40) {
      // The end token first runs the level's own closing handler, such as MatEnd or MeshEnd, and
      // then returns to the parent level.
      if (e && !e->size && e->handler) e->handler(r, b);
      return;
    }
    if (!e) continue;  // unknown: skipped, one byte
    if (e->size > 0) {
      if (depth < kMaxDepth) Parse(r, e->table, e->size, b, depth + 1);
    } else if (e->handler) {
      e->handler(r, b);
    }
  }
}

}  // namespace

int d3_ReadToken(d3_Reader& r) {
  // Running out of data at a token is not a failure: fail stays clear. It is set when the data
  // ends inside a value, which d3_ReadModelChunk turns into bad.
  if (r.pos >= r.size) return 43;
  const uint8_t c = r.p[r.pos++];
  return c >= 59 ? 39 : c;
}

const d3_TokenEntry* d3_FindToken(int token, const d3_TokenEntry* table, int size) {
  for (int i = 0; i < size && i < 64; ++i) {
    // The match is tested before the stop at 40, so the end entry itself can be found.
    if (table[i].token == token) return &table[i];
    if (table[i].token == 40) break;
  }
  return nullptr;
}

void d3_ParseTokens(d3_Reader& r, const d3_TokenEntry* table, int size, d3_ModelBuffers& b) {
  Parse(r, table, size, b, 0);
}

bool d3_ReadModelChunk(d3_Reader& r, d3_ModelBuffers& b) {
  r.Skip(4);
  if (r.fail || d3_ReadToken(r) != 46) return false;
  // The chunk length is passed over; the parse is ended by tokens, not by this length.
  r.Int();
  if (r.fail) return false;
  d3_ParseTokens(r, kRoot, kRootSize, b);
  if (r.fail) b.bad = 1;  // the file ended inside a value
  // True means only that this is a model chunk. Broken content is reported through b.bad, so
  // callers must check both.
  return true;
}

void d3_FreeModelBuffers(d3_ModelBuffers& b) {
  m_free(b.materials);
  m_free(b.polys);
  m_free(b.points);
  b.materials = nullptr;
  b.polys = nullptr;
  b.points = nullptr;
  b.point_cap = b.poly_cap = 0;
}

// ---- processing shared with the fast-load chunk -------------------------------------

namespace {

// Compares field by field because the struct has padding before its floats, which a memcmp of the
// whole record would include.
bool SameMaterial(const d3_Material& a, const d3_Material& b) {
  return !std::memcmp(a.base, b.base, 64) && !std::memcmp(a.bump, b.bump, 64) && !std::memcmp(a.env, b.env, 64) &&
         a.alpha_type == b.alpha_type && a.alpha_value == b.alpha_value && a.colour_key == b.colour_key &&
         a.transparent == b.transparent && a.no_mip == b.no_mip && a.two_sided == b.two_sided &&
         a.speed == b.speed && a.grey == b.grey && a.scroll_x == b.scroll_x && a.scroll_y == b.scroll_y &&
         a.u_tile == b.u_tile && a.v_tile == b.v_tile && a.u_off == b.u_off && a.v_off == b.v_off &&
         a.rotation == b.rotation;
}

void ReportBad(const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "d3_io: model file rejected: %s", what);
  ERR_LOG(text, 0);
}

}  // namespace

bool d3_BuildWorkModel(const d3_ModelBuffers& b, bool merge, d3_WorkModel& w) {
  const int np = b.point_write, nf = b.poly_total;
  // Works on copies and leaves the buffers as parsed. The order of the steps matters: indices are
  // checked before they are used as subscripts, and the UV step needs the final material numbers.
  w.points.assign(b.points, b.points + np);
  w.polys.assign(b.polys, b.polys + nf);
  // Indices from the file are checked before anything uses them.
  for (const d3_ModelPoly& p : w.polys) {
    for (int32_t i : p.index)
      if (i < 0 || i >= np) {
        ReportBad("point index out of range");
        return false;
      }
    if (p.material < -1 || p.material >= b.material_count) {
      ReportBad("material index out of range");
      return false;
    }
  }
  // Point merging: later points near a kept one are removed.
  if (merge && np > 1) {
    // map gives each old point its number among the kept ones. If point 2 lies near point 0, the
    // map is 0, 1, 0, two points are kept, and the polygon 0, 1, 2 becomes 0, 1, 0. Nearness is
    // tested against the kept point, so a chain of close points does not collapse into one. The
    // pairwise search costs quadratic time in the number of points.
    std::vector<int32_t> map(np, -1);
    std::vector<d3_ModelPoint> kept;
    kept.reserve(np);
    for (int i = 0; i < np; ++i) {
      if (map[i] >= 0) continue;
      map[i] = static_cast<int32_t>(kept.size());
      for (int j = i + 1; j < np; ++j)
        if (map[j] < 0 && d3_VecNear(&w.points[i].pos, &w.points[j].pos, 0.001f)) map[j] = map[i];
      kept.push_back(w.points[i]);
    }
    for (d3_ModelPoly& p : w.polys)
      for (int32_t& i : p.index) i = map[i];
    w.points.swap(kept);
  }
  // The turn into engine coordinates: -90 degrees about x, then 180 about y.
  const float kPi = 3.14159265358979f;
  // Apart from rounding, the sines and cosines are s1 = -1, c1 = 0, s2 = 0, c2 = -1, so a point
  // (x, y, z) becomes (-x, z, -y): (1, 2, 3) turns into (-1, 3, -2).
  const float s1 = std::sin(-kPi / 2), c1 = std::cos(-kPi / 2), s2 = std::sin(kPi), c2 = std::cos(kPi);
  for (d3_ModelPoint& p : w.points) {
    const float x = p.pos.x, y = p.pos.y, z = p.pos.z;
    const float t = c1 * z + s1 * y;
    const float a = c2 * t - s2 * x;
    const float bb = -(s2 * t + c2 * x);
    p.pos = tp_vec{c2 * bb + s2 * a, c1 * y - s1 * z, c2 * a - s2 * bb};
    p.normal = tp_vec{0, 0, 0};
  }
  // Double materials share the first; unused ones go; numbers follow first use.
  const int nm = b.material_count;
  // same[i] is the lowest material equal to i. Entries already tied to an earlier one are skipped,
  // so a lookup needs a single step.
  std::vector<int32_t> same(nm);
  for (int i = 0; i < nm; ++i) same[i] = i;
  for (int i = 0; i < nm; ++i) {
    if (same[i] != i) continue;
    for (int j = i + 1; j < nm; ++j)
      if (same[j] == j && SameMaterial(b.materials[i], b.materials[j])) same[j] = i;
  }
  // Example: of four materials number 2 equals 0, and the polygons use 3, 2, 0. Material 3 gets
  // number 0 and material 0 gets number 1, so the polygons become 0, 1, 1; material 1 is used by
  // none and is left out.
  std::vector<int32_t> number(nm, -1);
  w.materials.clear();
  for (d3_ModelPoly& p : w.polys) {
    if (p.material < 0) continue;
    const int32_t c = same[p.material];
    if (number[c] < 0) {
      number[c] = static_cast<int32_t>(w.materials.size());
      w.materials.push_back(b.materials[c]);
    }
    p.material = number[c];
  }
  // Texture-coordinate transform: tiles, offsets, rotation.
  for (d3_ModelPoly& p : w.polys) {
    p.texture = -1;
    if (p.material < 0) continue;
    const d3_Material& m = w.materials[p.material];
    const float r = m.rotation;
    for (int k = 0; k < 3; ++k) {
      // Tiling scales about the middle of the texture: with a tile of 2, u = 0.5 stays 0.5 and u =
      // 1 becomes 1.5. U and V are held in locals because the next step overwrites the pair.
      const float U = m.u_tile * p.uv[2 * k] + 0.5f - 0.5f * m.u_tile;
      const float V = m.v_tile * p.uv[2 * k + 1] + 0.5f - 0.5f * m.v_tile;
      p.uv[2 * k] = std::cos(r) * U - std::sin(r) * V + m.u_off;
      // Adding pi negates both sine and cosine, so v is the rotated value with its sign turned,
      // plus the offset. With rotation 0, tile 1 and offset 0, v = 0.25 becomes -0.25.
      p.uv[2 * k + 1] = std::cos(r + kPi) * V + std::sin(r + kPi) * U + m.v_off;
    }
  }
  w.link_count = b.link_count;
  for (int i = 0; i < 4; ++i) w.link[i] = b.link[i];
  return true;
}

// ---- stock records and their textures ------------------------------------------------

tp_stockobject* d3_NewStockRecord(const char* name, const char* tag) {
  auto* s = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), tag));
  if (!s) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  std::snprintf(s->name, sizeof s->name, "%s", name ? name : "");
  s->texset_count = 1;
  return s;
}

void d3_FreeStockRecord(tp_stockobject* s) {
  if (!s) return;
  s->refs = 0;
  s->next = s->prev = nullptr;
  DeleteStockObject(s);  // not in the cache: only the record and its arrays go
}

bool d3_SetModelTextures(tp_stockobject* s, const d3_Material* mats, int count, char (*set_names)[64], int set_count,
                         int set_textures, d3_ModelPoly* polys, int poly_count) {
  // A set is usable only when it has one name per material, because names are looked up by
  // material number. A set of 3 textures for a model with 2 materials is passed over in favour of
  // the materials' own names.
  const bool use_set = set_names && set_count > 0 && set_textures == count;
  s->texture_count = count;
  if (use_set) {
    // The record takes the caller's array itself, not a copy. A caller that frees the record after
    // a failure must first take this pointer out, as LoadDirect does.
    s->texture_names = set_names;
    s->texset_count = set_count;
  } else {
    s->texset_count = 1;
    if (count > 0) {
      s->texture_names = static_cast<char(*)[64]>(
          m_alloc_debug(64 * static_cast<size_t>(count), "d3_io:TextureNames"));
      if (!s->texture_names) return false;
      std::memset(s->texture_names, 0, 64 * static_cast<size_t>(count));
    }
  }
  if (count > 0) {
    s->textures = static_cast<tp_texture**>(m_alloc_debug(sizeof(tp_texture*) * static_cast<size_t>(count),
                                                          "d3_io:TextureEntries"));
    if (!s->textures) return false;
    std::memset(s->textures, 0, sizeof(tp_texture*) * static_cast<size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    const d3_Material& m = mats[i];
    // The environment name wins over the base name, and that over the bump name. With a set in use
    // this choice only decides whether the material gets an entry; the name passed on comes from
    // the set.
    const char* own = m.env[0] ? m.env : m.base[0] ? m.base : m.bump;
    if (!use_set) std::memcpy(s->texture_names[i], own, 64);
    if (!own[0] || !d3_Svc.AddTexture) continue;
    // Bits 0 to 7 hold the alpha (255 for type 0), bits 8 to 15 grey, bit 16 alpha type 2, bit 17
    // the colour key. Type 2 with alpha 128, grey 0 and a colour key gives 0x30080.
    const int32_t value = (m.alpha_type == 0 ? 255 : m.alpha_value) | m.grey << 8 |
                          ((m.alpha_type == 2 ? 1 : 0) | (m.colour_key ? 2 : 0)) << 16;
    // Bit 0 is the environment map, bit 1 two-sided, bits 2 to 5 the speed, bit 6 transparent: a
    // two-sided base texture at speed 3 gives 14. The options byte holds scroll_x above scroll_y,
    // so 3 and 5 give 0x35.
    const int flags = (m.env[0] ? 1 : 0) | (m.two_sided ? 2 : 0) | (m.speed & 15) << 2 | (m.transparent ? 0x40 : 0);
    const int options = ((m.scroll_x << 4) | m.scroll_y) & 0xFF;
    s->textures[i] = d3_Svc.AddTexture(s->texture_names[i], value, flags, options);
  }
  for (int k = 0; k < poly_count; ++k) {
    d3_ModelPoly& p = polys[k];
    // The range test comes first because textures stays null for a model without materials.
    p.texture = (p.material >= 0 && p.material < count && s->textures[p.material]) ? p.material : -1;
  }
  return true;
}

// ---- the direct loader ---------------------------------------------------------------

namespace {

bool HasBgf(const char* path) {
  char up[VFS_PATH_MAX];
  size_t i = 0;
  // The cast matters: toupper is undefined for negative values, which a plain char can hold for
  // non-ASCII characters.
  for (; path[i] && i + 1 < sizeof up; ++i) up[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
  up[i] = 0;
  return std::strstr(up, ".BGF") != nullptr;
}

tp_stockobject* LoadDirect(const char* path, const char* stock, char (*set_names)[64], int set_count,
                           int set_textures) {
  std::vector<uint8_t> bytes;
  if (!d3_ReadWholeFile(path, bytes)) return nullptr;
  d3_Reader r;
  r.p = bytes.data();
  r.size = bytes.size();
  // Must start zeroed: Grow, MaterialCount and d3_FreeModelBuffers rely on null pointers and zero
  // capacities.
  d3_ModelBuffers b{};
  tp_stockobject* s = nullptr;
  d3_WorkModel w;
  const bool read = d3_ReadModelChunk(r, b);
  if (read && b.bad) ReportBad(path);
  // Bit 1 of the model flags keeps points apart, so merging is asked for when it is clear. A model
  // without points or polygons ends here and gives null.
  if (read && !b.bad && b.point_write > 0 && b.poly_total > 0 && d3_BuildWorkModel(b, !(b.model_flags[0] & 2), w)) {
    s = d3_NewStockRecord(stock, "d3_io:LoadAGI(obj)");
    if (s) {
      if (b.model_flags[0] & 2) s->flags |= D3SO_EXPANDED;
      const int np = static_cast<int>(w.points.size()), nf = static_cast<int>(w.polys.size());
      s->point_count = np;
      s->poly_count = nf;
      s->points = m_alloc_debug(sizeof(d3_ModelPoint) * static_cast<size_t>(np + 8), "d3_io:LoadAGI(points)");
      s->polys = m_alloc_debug(sizeof(d3_ModelPoly) * static_cast<size_t>(nf), "d3_io:LoadAGI(polys)");
      if (!s->points || !s->polys ||
          !d3_SetModelTextures(s, w.materials.data(), static_cast<int>(w.materials.size()), set_names, set_count,
                               set_textures, w.polys.data(), nf)) {
        // The set still belongs to the caller when loading fails, so it is detached before the
        // record and its arrays are freed.
        if (s->texture_names == set_names) s->texture_names = nullptr;
        d3_FreeStockRecord(s);
        s = nullptr;
      } else {
        // The arrays are filled after d3_SetModelTextures because that call writes the texture
        // slots into w.polys. The eight points behind the model's own are zeroed.
        std::memcpy(s->points, w.points.data(), sizeof(d3_ModelPoint) * static_cast<size_t>(np));
        std::memset(static_cast<d3_ModelPoint*>(s->points) + np, 0, 8 * sizeof(d3_ModelPoint));
        std::memcpy(s->polys, w.polys.data(), sizeof(d3_ModelPoly) * static_cast<size_t>(nf));
        s->link_count = static_cast<uint8_t>(w.link_count);
        for (int i = 0; i < w.link_count; ++i) s->link[i] = w.link[i];
        // Comes last, since it works on the finished arrays and frees them. Normals are asked for
        // because d3_BuildWorkModel left them at zero.
        d3_PrepareStockMesh(s, 1);
      }
    }
  }
  // Reached on success and on failure alike; the record holds its own copies by now.
  d3_FreeModelBuffers(b);
  return s;
}

}  // namespace

tp_stockobject* LoadAGF(const char* path, const char* stock, char (*set_names)[64], int set_count, int set_textures) {
  if (!path || !HasBgf(path)) return nullptr;
  if (!stock) stock = "";
  const int merge = d3_ReadModelFlags(path);
  tp_stockobject* s = LoadFastChunk(path, stock, set_names, set_count, set_textures);
  // Without a usable chunk, one is written into the model file and the load is tried again. If
  // that fails too, LoadDirect parses the model on each load.
  if (!s && AddFLChunk(path, merge)) s = LoadFastChunk(path, stock, set_names, set_count, set_textures);
  if (s) {
    // The flag is set from the model's own flags, so a chunk load and a direct load agree on
    // whether points were kept apart.
    if (merge)
      s->flags &= static_cast<uint8_t>(~D3SO_EXPANDED);
    else
      s->flags |= D3SO_EXPANDED;
    // Normals are not asked for here, unlike in LoadDirect.
    d3_PrepareStockMesh(s, 0);
    return s;
  }
  return LoadDirect(path, stock, set_names, set_count, set_textures);
}

// ---- services ----------------------------------------------------------------------

namespace {
// A function and not a stored value, so the services see the setting as it is at each call.
int DetailSetting() { return d3_ModelDetail; }
int FileExists(const char* name) {
  char buf[VFS_PATH_MAX];
  return d3_FindModelFile(name, ".bgf", buf) ? 1 : 0;
}
}  // namespace

void d3io_Install(d3_Services* svc) {
  // Fills in three entries and leaves the rest of the table alone, so other modules' entries
  // survive in any order of installation.
  if (!svc) return;
  svc->LoadModelFile = d3_LoadModelFiles;
  svc->ModelDetail = DetailSetting;
  svc->ModelFileExists = FileExists;
}
