// Vertex and index buffers, meshes and the draws of the Direct3D 8 layer,
// and its debug font; see pl_gfx8.cpp.
#include "pl_gfx8.h"
#include "pl_gfx8_intern.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace pl_gfx8_intern {

namespace {

// Every GL vertex buffer gets a number of its own, never given again (GL may
// give a deleted buffer's name to the next one).
uint64_t g_buffer_serial = 0;

// Attribute pointers for a format at a byte offset of the bound GL buffer (its
// serial buf); left as they are when they are set so already.
void SetAttribs(uint64_t buf, uint32_t fvf, unsigned stride, size_t base) {
  // The buffer that serial buf names must already be bound to GL_ARRAY_BUFFER, because
  // glVertexAttribPointer records whichever one is bound at that moment.
  Device& d = g_dev;
  if (d.attr_set && d.attr_buf == buf && d.attr_fvf == fvf && d.attr_stride == stride && d.attr_base == base) return;
  d.attr_set = true;
  d.attr_buf = buf;
  d.attr_fvf = fvf;
  d.attr_stride = stride;
  d.attr_base = base;
  size_t off = base;
  // Each call moves off past the component it set, so the calls below must stay in the order of
  // the components in memory. Position, normal and texture coordinates with base 0 land at 0, 12
  // and 24.
  auto ptr = [&](int a, int n, GLenum type, GLboolean norm, unsigned bytes) {
    glEnableVertexAttribArray(a);
    glVertexAttribPointer(a, n, type, norm, stride, reinterpret_cast<const void*>(off));
    off += bytes;
  };
  // Arrays left on by the last format would go on reading the buffer. With an array off, GL uses
  // the constant attribute set in the else branches instead.
  for (int a = 0; a < 6; ++a) glDisableVertexAttribArray(a);
  if (fvf & PL_FVF_XYZRHW) ptr(A_POS, 4, GL_FLOAT, GL_FALSE, 16);
  else ptr(A_POS, 3, GL_FLOAT, GL_FALSE, 12);
  if (fvf & PL_FVF_NORMAL) ptr(A_NORMAL, 3, GL_FLOAT, GL_FALSE, 12);
  else glVertexAttrib3f(A_NORMAL, 0, 0, 0);
  if (fvf & PL_FVF_PSIZE) ptr(A_PSIZE, 1, GL_FLOAT, GL_FALSE, 4);
  // Colours are 32-bit ARGB words, stored in memory as B, G, R, A; GL_BGRA puts the channels back
  // in order and normalising maps 0..255 to 0..1.
  if (fvf & PL_FVF_DIFFUSE) ptr(A_DIFFUSE, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  else glVertexAttrib4f(A_DIFFUSE, 1, 1, 1, 1);
  if (fvf & PL_FVF_SPECULAR) ptr(A_SPECULAR, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
  else glVertexAttrib4f(A_SPECULAR, 0, 0, 0, 1);
  if (fvf & PL_FVF_TEX1) ptr(A_TEX, 2, GL_FLOAT, GL_FALSE, 8);
  else glVertexAttrib2f(A_TEX, 0, 0);
}

// Unknown types fall through to triangles, but the draws never get that far with one, since
// PrimVerts gives 0 for it and they fail first.
GLenum GLPrim(int pt) {
  switch (pt) {
    case PL_PT_POINTLIST: return GL_POINTS;
    case PL_PT_LINELIST: return GL_LINES;
    default: return GL_TRIANGLES;
  }
}

// Zero means a type the layer does not draw, or no primitives at all; both draw calls treat it as
// a failure.
unsigned PrimVerts(int pt, unsigned prims) {
  switch (pt) {
    case PL_PT_POINTLIST: return prims;
    case PL_PT_LINELIST: return prims * 2;
    case PL_PT_TRIANGLELIST: return prims * 3;
    default: return 0;
  }
}

// Leaves the buffer bound to target, which SetAttribs and glDrawElements rely on. The GL object is
// made on first use, so it needs a current context only here and not at creation.
void SyncBuffer(Buffer* b, GLenum target) {
  if (!b->gl) {
    glGenBuffers(1, &b->gl);
    // Serials start at 1, so a new buffer can never match the pointers SetAttribs remembers.
    b->serial = ++g_buffer_serial;
  }
  glBindBuffer(target, b->gl);
  if (b->dirty) {
    // The whole buffer goes up again after a writing lock, however small the locked range was. The
    // GL name stays the same, so attribute pointers already set on it remain good.
    glBufferData(target, b->data.size(), b->data.data(), GL_DYNAMIC_DRAW);
    b->dirty = false;
  }
}

// ---------------------------------------------------------------------------
// Meshes

void ConvertVertex(uint32_t sf, const uint8_t* s, uint32_t df, uint8_t* d) {
  // Adds up the sizes of the components present before comp. With XYZ, diffuse and texture
  // coordinates, comp 5 gives 12 + 4 = 16, and comp 1 gives -1.
  auto layout = [](uint32_t f, int comp) -> int {  // offset of a component, -1 when absent
    int off = 0;
    const uint32_t bits[] = {PL_FVF_XYZ | PL_FVF_XYZRHW, PL_FVF_NORMAL, PL_FVF_PSIZE, PL_FVF_DIFFUSE, PL_FVF_SPECULAR, PL_FVF_TEX1};
    const int size[] = {(f & PL_FVF_XYZRHW) ? 16 : 12, 12, 4, 4, 4, 8};
    for (int i = 0; i < 6; ++i) {
      bool has = (f & bits[i]) != 0;
      if (i == comp) return has ? off : -1;
      if (has) off += size[i];
    }
    return -1;
  };
  const int size[] = {12, 12, 4, 4, 4, 8};
  // The destination format decides: components only the source has are dropped, and those only the
  // destination has get a default.
  for (int c = 0; c < 6; ++c) {
    int doff = layout(df, c);
    if (doff < 0) continue;
    int soff = layout(sf, c);
    if (soff >= 0) std::memcpy(d + doff, s + soff, size[c]);
    else if (c == 3) std::memset(d + doff, 0xFF, 4);  // no diffuse: white
    else std::memset(d + doff, 0, size[c]);
  }
}

// Two faces are neighbours when they run along the same edge in opposite directions, as
// consistently wound faces do. For faces (0,1,2) and (2,1,3), edge 1-2 of the first matches 2-1 of
// the second, so adj[1] = 1, adj[3] = 0 and the other four entries are 0xFFFFFFFF. adj must hold
// three entries per face.
void Adjacency(const Mesh* m, uint32_t* adj) {
  // When several faces share the same directed edge, emplace keeps the first and ignores the later
  // ones.
  std::map<std::pair<uint16_t, uint16_t>, uint32_t> edges;  // directed edge -> face
  for (unsigned f = 0; f < m->faces; ++f)
    for (int e = 0; e < 3; ++e) edges.emplace(std::make_pair(m->ib[f * 3 + e], m->ib[f * 3 + (e + 1) % 3]), f);
  for (unsigned f = 0; f < m->faces; ++f)
    for (int e = 0; e < 3; ++e) {
      auto it = edges.find(std::make_pair(m->ib[f * 3 + (e + 1) % 3], m->ib[f * 3 + e]));
      // A degenerate face such as (0,1,0) contains both directions of an edge and would otherwise
      // be listed as its own neighbour.
      adj[f * 3 + e] = it != edges.end() && it->second != f ? it->second : 0xFFFFFFFF;
    }
}

}  // namespace

}  // namespace pl_gfx8_intern

using namespace pl_gfx8_intern;

// Arguments are checked before the device's readiness, so a bad call fails even while the device
// is lost. The buffer is uploaded and the pointers set only after the states are in place.
int pl_gfx8_DrawPrimitive(int pt, unsigned first_vertex, unsigned prims) {
  Device& d = g_dev;
  if (!d.open) return PL_GFX8_FAIL;
  Trace(PL_TRACE_DRAW, pt, prims);
  Buffer* vb = Get<Buffer>(d.vb, K_VB);
  unsigned n = PrimVerts(pt, prims);
  unsigned fs = pl_gfx8_FVFSize(d.fvf);
  if (!vb || !n || !fs || d.stride < fs || vb->locked) return PL_GFX8_FAIL;
  // The last vertex needs only its fs bytes, not a full stride: three vertices of 20 bytes at
  // stride 24 need 2 * 24 + 20 = 68. The sum is 64-bit so that a huge first_vertex cannot wrap
  // round and pass.
  if ((static_cast<uint64_t>(first_vertex) + n - 1) * d.stride + fs > vb->data.size()) return PL_GFX8_FAIL;
  // A lost device swallows the draw and reports success.
  if (!Drawable()) return PL_GFX8_OK;
  if (!ApplyStates(pt == PL_PT_POINTLIST)) return PL_GFX8_FAIL;
  SyncBuffer(vb, GL_ARRAY_BUFFER);
  SetAttribs(vb->serial, d.fvf, d.stride, 0);
  glDrawArrays(GLPrim(pt), first_vertex, n);
  return PL_GFX8_OK;
}

// min_index and nverts are ignored; the index scan below finds the real range itself. The scan
// runs on each call, so its cost grows with the number of indices drawn.
int pl_gfx8_DrawIndexedPrimitive(int pt, unsigned min_index, unsigned nverts, unsigned first_index, unsigned prims) {
  Device& d = g_dev;
  if (!d.open) return PL_GFX8_FAIL;
  Trace(PL_TRACE_DRAWINDEXED, pt, prims);
  Buffer* vb = Get<Buffer>(d.vb, K_VB);
  Buffer* ib = Get<Buffer>(d.ib, K_IB);
  unsigned n = PrimVerts(pt, prims);
  unsigned fs = pl_gfx8_FVFSize(d.fvf);
  if (!vb || !ib || !n || !fs || d.stride < fs || vb->locked || ib->locked) return PL_GFX8_FAIL;
  // Indices are 16-bit, hence two bytes each. This check must come before the scan, which reads n
  // of them from first_index on.
  if ((static_cast<uint64_t>(first_index) + n) * 2 > ib->data.size()) return PL_GFX8_FAIL;
  // Every index must name a vertex inside the buffer: nothing is read outside it.
  uint64_t verts = vb->data.size() >= fs ? (vb->data.size() - fs) / d.stride + 1 : 0;
  const uint16_t* idx = reinterpret_cast<const uint16_t*>(ib->data.data()) + first_index;
  // verts counts the vertices that fit whole, the last one without its padding: 100 bytes with fs
  // 20 and stride 24 give 80 / 24 + 1 = 4. The sum with base_vertex is 64-bit and cannot wrap.
  for (unsigned i = 0; i < n; ++i)
    if (static_cast<uint64_t>(idx[i]) + d.base_vertex >= verts) return PL_GFX8_FAIL;
  (void)min_index;
  (void)nverts;
  if (!Drawable()) return PL_GFX8_OK;
  if (!ApplyStates(pt == PL_PT_POINTLIST)) return PL_GFX8_FAIL;
  SyncBuffer(vb, GL_ARRAY_BUFFER);
  // glDrawElements takes no base vertex, so it goes into the attribute pointers as a byte offset.
  // Changing base_vertex between draws therefore makes SetAttribs set them again.
  SetAttribs(vb->serial, d.fvf, d.stride, static_cast<size_t>(d.base_vertex) * d.stride);
  SyncBuffer(ib, GL_ELEMENT_ARRAY_BUFFER);
  // With an element buffer bound, the last argument is a byte offset into it and not an address.
  glDrawElements(GLPrim(pt), n, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(static_cast<size_t>(first_index) * 2));
  return PL_GFX8_OK;
}

// ---------------------------------------------------------------------------
// Buffers

static uint32_t MakeBuffer(Kind k, unsigned bytes, uint32_t usage, uint32_t fvf, int pool) {
  // Sizes from 1 byte to 256 MiB are accepted. Zero is the failure value of every create call
  // here.
  if (!g_dev.open || bytes == 0 || bytes > (256u << 20) || pool < PL_POOL_DEFAULT || pool > PL_POOL_SYSTEMMEM)
    return 0;
  auto b = std::make_unique<Buffer>(k);
  // Zero-filled, so a draw before the first lock reads defined data.
  b->data.assign(bytes, 0);
  b->usage = usage;
  b->fvf = fvf;
  b->pool = pool;
  return NewHandle(std::move(b));
}

uint32_t pl_gfx8_CreateVertexBuffer(unsigned bytes, uint32_t usage, uint32_t fvf, int pool) {
  return MakeBuffer(K_VB, bytes, usage, fvf, pool);
}

uint32_t pl_gfx8_CreateIndexBuffer16(unsigned bytes, uint32_t usage, int pool) {
  return MakeBuffer(K_IB, bytes, usage, 0, pool);
}

// Hands out a pointer into the CPU copy; GL sees the data at the next draw, through SyncBuffer.
// Only one lock at a time is allowed, and draws fail until pl_gfx8_Unlock is called.
void* pl_gfx8_Lock(uint32_t h, unsigned offset, unsigned size, uint32_t flags) {
  Obj* o = Find(h);
  if (!o || (o->kind != K_VB && o->kind != K_IB)) return nullptr;
  Buffer* b = static_cast<Buffer*>(o);
  // Once offset is known to be within the data, the subtractions below cannot wrap. For 100 bytes
  // and offset 40, size 0 becomes 60 and size 61 is refused.
  if (b->locked || offset > b->data.size()) return nullptr;
  if (size == 0) size = static_cast<unsigned>(b->data.size() - offset);
  if (size > b->data.size() - offset) return nullptr;
  b->locked = true;
  // Marking at lock time is early enough, since no draw can upload the buffer and clear the flag
  // while it is locked.
  if (!(flags & PL_LOCK_READONLY)) b->dirty = true;
  return b->data.data() + offset;
}

int pl_gfx8_Unlock(uint32_t h) {
  Obj* o = Find(h);
  if (!o || (o->kind != K_VB && o->kind != K_IB)) return PL_GFX8_FAIL;
  Buffer* b = static_cast<Buffer*>(o);
  if (!b->locked) return PL_GFX8_FAIL;
  b->locked = false;
  return PL_GFX8_OK;
}

// ---------------------------------------------------------------------------
// Meshes

uint32_t pl_gfx8_CreateMeshFVF(unsigned faces, unsigned verts, uint32_t options, uint32_t fvf) {
  unsigned stride = pl_gfx8_FVFSize(fvf);
  // A 16-bit index reaches vertex 65535 at most, hence the limit of 65536 vertices.
  if (!g_dev.open || !stride || faces == 0 || verts == 0 || verts > 65536 || faces > (1u << 22)) return 0;
  auto m = std::make_unique<Mesh>();
  m->faces = faces;
  m->verts = verts;
  m->fvf = fvf;
  m->stride = stride;
  m->options = options;
  // The managed flag wins when both pool flags are given.
  m->pool = (options & PL_MESH_VB_MANAGED)     ? PL_POOL_MANAGED
            : (options & PL_MESH_VB_SYSTEMMEM) ? PL_POOL_SYSTEMMEM
                                               : PL_POOL_DEFAULT;
  m->vb.assign(static_cast<size_t>(verts) * stride, 0);
  // All-zero indices are valid for any mesh, as there is at least one vertex.
  m->ib.assign(static_cast<size_t>(faces) * 3, 0);
  m->attr.assign(faces, 0);
  return NewHandle(std::move(m));
}

// Any of the out pointers may be null. Welding and optimising can lower the vertex count, so a
// count read before them may be out of date.
int pl_gfx8_MeshDesc(uint32_t h, unsigned* faces, unsigned* verts, uint32_t* fvf) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return PL_GFX8_FAIL;
  if (faces) *faces = m->faces;
  if (verts) *verts = m->verts;
  if (fvf) *fvf = m->fvf;
  return PL_GFX8_OK;
}

// The three mesh locks share one flag: they may overlap, and a single pl_gfx8_MeshUnlock ends them
// all. The flags are ignored, so even a read-only lock causes a new upload.
void* pl_gfx8_MeshLockVB(uint32_t h, uint32_t flags) {
  (void)flags;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return nullptr;
  m->locked = m->dirty = true;
  return m->vb.data();
}

uint16_t* pl_gfx8_MeshLockIB(uint32_t h, uint32_t flags) {
  (void)flags;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return nullptr;
  m->locked = m->dirty = true;
  return m->ib.data();
}

uint32_t* pl_gfx8_MeshLockAttr(uint32_t h, uint32_t flags) {
  (void)flags;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return nullptr;
  // dirty stays as it is because attributes never go to GL; pl_gfx8_MeshDrawSubset reads them from
  // the CPU copy.
  m->locked = true;
  return m->attr.data();
}

int pl_gfx8_MeshUnlock(uint32_t h) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m) return PL_GFX8_FAIL;
  m->locked = false;
  return PL_GFX8_OK;
}

// The caller writes indices freely through the lock, so the functions that use them to address
// vertices or tables check them here first.
static bool MeshIndicesValid(const Mesh* m) {
  for (uint16_t i : m->ib)
    if (i >= m->verts) return false;
  return true;
}

int pl_gfx8_MeshGenerateAdjacency(uint32_t h, uint32_t* adj) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || !adj || m->locked || !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  Adjacency(m, adj);
  return PL_GFX8_OK;
}

// Vertices no index uses are dropped too. With vertices A B C B D and indices 0 1 2 3 4 2, remap
// is 0 1 2 1 3, the indices become 0 1 2 1 3 2 and four vertices remain. Comparison is by bytes,
// so 0.0 and -0.0 stay apart.
int pl_gfx8_MeshWeld(uint32_t h, uint32_t* adj) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked || !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  // Bit-identical vertices map onto the first of them; used ones are kept in order.
  std::map<std::vector<uint8_t>, uint16_t> seen;
  // Entries of unused vertices stay 0 and are never read, since the final pass looks up only
  // values found in the index buffer.
  std::vector<uint16_t> remap(m->verts);
  std::vector<uint8_t> nvb;
  std::vector<bool> used(m->verts, false);
  for (uint16_t i : m->ib) used[i] = true;
  unsigned n = 0;
  for (unsigned v = 0; v < m->verts; ++v) {
    if (!used[v]) continue;
    std::vector<uint8_t> key(m->vb.begin() + static_cast<size_t>(v) * m->stride,
                             m->vb.begin() + static_cast<size_t>(v + 1) * m->stride);
    auto it = seen.find(key);
    if (it != seen.end()) {
      remap[v] = it->second;
      continue;
    }
    remap[v] = static_cast<uint16_t>(n);
    seen.emplace(key, static_cast<uint16_t>(n));
    nvb.insert(nvb.end(), key.begin(), key.end());
    ++n;
  }
  for (uint16_t& i : m->ib) i = remap[i];
  m->vb = std::move(nvb);
  m->verts = n;
  m->dirty = true;
  // Runs after the remap, so faces that met only at duplicate vertices now count as neighbours.
  if (adj) Adjacency(m, adj);
  return PL_GFX8_OK;
}

int pl_gfx8_MeshOptimizeInplace(uint32_t h, uint32_t flags, const uint32_t* adj_in, uint32_t* adj_out) {
  (void)adj_in;
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked || !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  // Either flag sorts the faces by attribute; the vertex cache flag adds only the vertex
  // reordering below.
  if (flags & (PL_MESHOPT_ATTRSORT | PL_MESHOPT_VERTEXCACHE)) {
    std::vector<uint32_t> order(m->faces);
    for (unsigned f = 0; f < m->faces; ++f) order[f] = f;
    // A stable sort keeps the face order within an attribute. Attributes 1 0 1 give the order 1 0
    // 2, after which each attribute is one run and pl_gfx8_MeshDrawSubset needs one GL draw for
    // it.
    std::stable_sort(order.begin(), order.end(), [m](uint32_t a, uint32_t b) { return m->attr[a] < m->attr[b]; });
    std::vector<uint16_t> ib(m->ib.size());
    std::vector<uint32_t> at(m->faces);
    for (unsigned f = 0; f < m->faces; ++f) {
      for (int k = 0; k < 3; ++k) ib[f * 3 + k] = m->ib[order[f] * 3 + k];
      at[f] = m->attr[order[f]];
    }
    m->ib = std::move(ib);
    m->attr = std::move(at);
  }
  if (flags & (PL_MESHOPT_VERTEXCACHE | PL_MESHOPT_COMPACT)) {  // vertices in first-use order, unused ones dropped
    std::vector<int> remap(m->verts, -1);
    std::vector<uint8_t> nvb;
    unsigned n = 0;
    // i refers to the index itself, so the old vertex must be copied before i is overwritten.
    // Indices 5 2 5 become 0 1 0, and the new buffer holds old vertices 5 and 2.
    for (uint16_t& i : m->ib) {
      if (remap[i] < 0) {
        remap[i] = static_cast<int>(n++);
        nvb.insert(nvb.end(), m->vb.begin() + static_cast<size_t>(i) * m->stride,
                   m->vb.begin() + static_cast<size_t>(i + 1) * m->stride);
      }
      i = static_cast<uint16_t>(remap[i]);
    }
    m->vb = std::move(nvb);
    m->verts = n;
  }
  m->dirty = true;
  if (adj_out) Adjacency(m, adj_out);
  return PL_GFX8_OK;
}

// The clone keeps the vertex order, so indices and attributes are copied unchanged. It starts out
// dirty and gets GL buffers of its own at its first draw.
uint32_t pl_gfx8_MeshClone(uint32_t h, uint32_t options, uint32_t fvf) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked) return 0;
  uint32_t c = pl_gfx8_CreateMeshFVF(m->faces, m->verts, options, fvf);
  Mesh* n = Get<Mesh>(c, K_MESH);
  if (!n) return 0;
  m = Get<Mesh>(h, K_MESH);  // the table may have grown
  for (unsigned v = 0; v < m->verts; ++v)
    ConvertVertex(m->fvf, &m->vb[static_cast<size_t>(v) * m->stride], fvf, &n->vb[static_cast<size_t>(v) * n->stride]);
  n->ib = m->ib;
  n->attr = m->attr;
  return c;
}

int pl_gfx8_MeshDrawSubset(uint32_t h, uint32_t attr) {
  Mesh* m = Get<Mesh>(h, K_MESH);
  if (!m || m->locked || !g_dev.open) return PL_GFX8_FAIL;
  // Whatever changes the indices also sets dirty, so a clean mesh has passed this check already
  // and is not scanned again.
  if (m->dirty && !MeshIndicesValid(m)) return PL_GFX8_FAIL;
  if (!Drawable()) return PL_GFX8_OK;
  Device& d = g_dev;
  uint32_t fvf_saved = d.fvf;
  // The mesh's format stands in for the caller's only while the states are applied, and is put
  // back before the failure return.
  d.fvf = m->fvf;
  const bool ready = ApplyStates(false);
  d.fvf = fvf_saved;
  if (!ready) return PL_GFX8_FAIL;
  if (!m->glvb) {
    glGenBuffers(1, &m->glvb);
    m->serial = ++g_buffer_serial;
  }
  if (!m->glib) glGenBuffers(1, &m->glib);
  // Both buffers are bound on every call, because SetAttribs may skip its work and does not touch
  // the element buffer.
  glBindBuffer(GL_ARRAY_BUFFER, m->glvb);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m->glib);
  if (m->dirty) {
    glBufferData(GL_ARRAY_BUFFER, m->vb.size(), m->vb.data(), GL_STATIC_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, m->ib.size() * 2, m->ib.data(), GL_STATIC_DRAW);
    m->dirty = false;
  }
  SetAttribs(m->serial, m->fvf, m->stride, 0);
  // Runs of faces with this attribute (one run after an attribute sort).
  unsigned f = 0;
  while (f < m->faces) {
    if (m->attr[f] != attr) {
      ++f;
      continue;
    }
    unsigned e = f;
    while (e < m->faces && m->attr[e] == attr) ++e;
    // A face is three 2-byte indices, so face f starts at byte f * 6. Attributes 0 1 1 0 1 drawn
    // for 1 give six indices from byte 6, then three from byte 24.
    glDrawElements(GL_TRIANGLES, (e - f) * 3, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(static_cast<size_t>(f) * 6));
    f = e;
  }
  return PL_GFX8_OK;
}

// ---------------------------------------------------------------------------
// Debug font: one line of a TrueType font through FreeType, drawn as one
// textured quad with the device's own pipeline; the caller's states stay.

namespace pl_gfx8_intern {

namespace {

// Owns the FreeType library and face. The face belongs to the library and must go first; null
// members let a half-made font be destroyed at any step of pl_gfx8_CreateFont.
struct Font : Obj {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  bool lost = false;
  Font() : Obj(K_FONT) {}
  ~Font() override {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

}  // namespace

// The cast is unchecked: the caller must already know that o is a K_FONT object.
bool FontLost(const Obj* o) { return static_cast<const Font*>(o)->lost; }

// Only flips the flag and keeps the FreeType objects; while it is set, pl_gfx8_DrawText returns 0.
int FontNotify(uint32_t h, bool lost) {
  Font* f = Get<Font>(h, K_FONT);
  if (!f) return PL_GFX8_FAIL;
  f->lost = lost;
  return PL_GFX8_OK;
}

}  // namespace pl_gfx8_intern

uint32_t pl_gfx8_CreateFont(const char* ttf_path, unsigned pixel_height) {
  if (!g_dev.open || !ttf_path || pixel_height == 0 || pixel_height > 256) return 0;
  auto f = std::make_unique<Font>();
  if (FT_Init_FreeType(&f->lib) != 0) return 0;
  if (FT_New_Face(f->lib, ttf_path, 0, &f->face) != 0) return 0;
  // A width of 0 makes FreeType use the height for both.
  if (FT_Set_Pixel_Sizes(f->face, 0, pixel_height) != 0) return 0;
  return NewHandle(std::move(f));
}

// Returns the line height in pixels, or 0 on failure. Empty text, an empty rectangle or a lost
// device draw nothing but still return the height, so callers can use it for layout.
int pl_gfx8_DrawText(uint32_t font, const char* text, const pl_gfx8_rect* rect, uint32_t argb) {
  Font* f = Get<Font>(font, K_FONT);
  if (!f || f->lost || !text || !rect || !g_dev.open) return 0;
  const FT_Size_Metrics& m = f->face->size->metrics;
  // FreeType metrics are in 1/64 pixel, and adding 63 before the shift rounds up: 850 (13.28
  // pixels) gives 14.
  const int ascent = static_cast<int>((m.ascender + 63) >> 6);
  const int line = std::max(1, static_cast<int>((m.height + 63) >> 6));
  // Widened to 64 bits, as the difference of two extreme int coordinates would overflow.
  const int64_t rw = static_cast<int64_t>(rect->r) - rect->l, rh = static_cast<int64_t>(rect->b) - rect->t;
  const int w = static_cast<int>(std::min<int64_t>(rw, 8192)), h = static_cast<int>(std::min<int64_t>(rh, line));
  if (!Drawable() || w <= 0 || h <= 0 || !*text) return line;

  // Coverage of the line, clipped to the rectangle.
  std::vector<uint8_t> cov(static_cast<size_t>(w) * h, 0);
  int pen = 0;
  // Each byte is one character code: UTF-8 sequences are not decoded and a newline does not start
  // a new line. The unsigned type keeps codes from 128 up positive.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && pen < w; ++p) {
    if (FT_Load_Char(f->face, *p, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = f->face->glyph;
    const FT_Bitmap& b = g->bitmap;
    if (b.pixel_mode == FT_PIXEL_MODE_GRAY) {
      for (unsigned row = 0; row < b.rows; ++row) {
        // bitmap_top is the height of the top row above the baseline, so with ascent 14 and
        // bitmap_top 10 row 0 lands at y = 4.
        const int y = ascent - g->bitmap_top + static_cast<int>(row);
        if (y < 0 || y >= h) continue;
        for (unsigned col = 0; col < b.width; ++col) {
          const int x = pen + g->bitmap_left + static_cast<int>(col);
          if (x < 0 || x >= w) continue;
          uint8_t& c = cov[static_cast<size_t>(y) * w + x];
          // Taking the maximum keeps a neighbour's pixels where two glyph boxes overlap.
          c = std::max(c, b.buffer[static_cast<ptrdiff_t>(row) * b.pitch + col]);
        }
      }
    }
    pen += static_cast<int>(g->advance.x >> 6);
  }

  Device& d = g_dev;
  const uint32_t tex = MakeTexture(w, h, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  Texture* t = Get<Texture>(tex, K_TEX);
  if (!t) return 0;
  const uint32_t alpha = argb >> 24, rgb = argb & 0xFFFFFF;
  for (size_t i = 0; i < cov.size(); ++i) {
    // Each texel has the text colour and only alpha varies. The +127 rounds to nearest: coverage
    // 128 with alpha 128 gives 16511 / 255 = 64.
    const uint32_t px = ((cov[i] * alpha + 127) / 255) << 24 | rgb;
    std::memcpy(&t->lv[0][i * 4], &px, 4);
  }
  t->dirty[0] = true;

  // The field order must match kFVF: position with rhw, colour, texture coordinates, 28 bytes in
  // all.
  struct V { float x, y, z, rhw; uint32_t c; float u, v; };
  // Direct3D 8 puts pixel centres at whole coordinates, so the half-pixel shift lays each texel
  // exactly on one pixel.
  const float x0 = rect->l - 0.5f, y0 = rect->t - 0.5f, x1 = x0 + w, y1 = y0 + h;
  const V q[6] = {{x0, y0, 0, 1, 0xFFFFFFFF, 0, 0}, {x1, y0, 0, 1, 0xFFFFFFFF, 1, 0}, {x0, y1, 0, 1, 0xFFFFFFFF, 0, 1},
                  {x0, y1, 0, 1, 0xFFFFFFFF, 0, 1}, {x1, y0, 0, 1, 0xFFFFFFFF, 1, 0}, {x1, y1, 0, 1, 0xFFFFFFFF, 1, 1}};
  constexpr uint32_t kFVF = PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1;
  const uint32_t vb = pl_gfx8_CreateVertexBuffer(sizeof q, PL_USAGE_WRITEONLY, kFVF, PL_POOL_MANAGED);
  Buffer* buf = Get<Buffer>(vb, K_VB);
  if (!buf) {
    FreeHandle(tex);
    return 0;
  }
  std::memcpy(buf->data.data(), q, sizeof q);
  buf->dirty = true;

  // The caller's states come back afterwards; the trace does not see the text.
  uint32_t rs[PL_RS_COUNT], tss[PL_TSS_COUNT];
  std::memcpy(rs, d.rs, sizeof rs);
  std::memcpy(tss, d.tss, sizeof tss);
  const uint32_t s_tex = d.tex, s_fvf = d.fvf, s_vb = d.vb;
  const unsigned s_stride = d.stride;
  const bool trace = g_trace_on;
  g_trace_on = false;
  d.rs[PL_RS_ZENABLE] = PL_ZB_FALSE;
  d.rs[PL_RS_ZWRITEENABLE] = 0;
  d.rs[PL_RS_ALPHABLENDENABLE] = 1;
  d.rs[PL_RS_SRCBLEND] = PL_BLEND_SRCALPHA;
  d.rs[PL_RS_DESTBLEND] = PL_BLEND_INVSRCALPHA;
  d.rs[PL_RS_BLENDOP] = PL_BLENDOP_ADD;
  d.rs[PL_RS_ALPHATESTENABLE] = 0;
  d.rs[PL_RS_CULLMODE] = PL_CULL_NONE;
  d.rs[PL_RS_FOGENABLE] = 0;
  d.rs[PL_RS_SPECULARENABLE] = 0;
  d.rs[PL_RS_FILLMODE] = PL_FILL_SOLID;
  d.rs[PL_RS_ZBIAS] = 0;
  // Colour and alpha come from the texture alone, so the white vertex colour has no effect.
  d.tss[PL_TSS_COLOROP] = PL_TOP_SELECTARG1;
  d.tss[PL_TSS_COLORARG1] = PL_TA_TEXTURE;
  d.tss[PL_TSS_ALPHAOP] = PL_TOP_SELECTARG1;
  d.tss[PL_TSS_ALPHAARG1] = PL_TA_TEXTURE;
  d.tss[PL_TSS_ADDRESSU] = d.tss[PL_TSS_ADDRESSV] = PL_TADDRESS_CLAMP;
  d.tss[PL_TSS_MAGFILTER] = d.tss[PL_TSS_MINFILTER] = PL_TEXF_POINT;
  d.tss[PL_TSS_MIPFILTER] = PL_TEXF_NONE;
  d.tss[PL_TSS_TEXCOORDINDEX] = 0;
  d.tss[PL_TSS_TEXTURETRANSFORMFLAGS] = PL_TTFF_DISABLE;
  d.tex = tex;
  d.fvf = kFVF;
  d.vb = vb;
  d.stride = sizeof(V);
  const int r = pl_gfx8_DrawPrimitive(PL_PT_TRIANGLELIST, 0, 2);
  // Restored before the result is looked at, so a failed draw leaves the caller's states intact as
  // well.
  std::memcpy(d.rs, rs, sizeof rs);
  std::memcpy(d.tss, tss, sizeof tss);
  d.tex = s_tex;
  d.fvf = s_fvf;
  d.vb = s_vb;
  d.stride = s_stride;
  g_trace_on = trace;
  // Freed only once the device no longer names these handles. The remembered attribute pointers
  // may still carry this buffer's serial, but no later buffer will match it.
  FreeHandle(vb);
  FreeHandle(tex);
  return r == PL_GFX8_OK ? line : 0;
}
