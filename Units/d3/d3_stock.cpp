// Stock objects: the model cache, the model folder, loading models and their
// variants, preparing a loaded model for the device, attaching models to objects.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "d3_intern.h"
#include "d3_io.h"
#include "d3_services.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "vfs.h"

// Keeps loaded models in one linked cache, looked up by name without regard to case, and shares
// them among objects by reference count. Loading searches the cache before it reads a model file,
// and appends what it reads at the end of the list. Attaching fills a mesh instance from a cached
// entry and adds a reference; DeleteStockObject drops references and frees the entry with the last
// one. d3_PrepareStockMesh turns the arrays of a loaded model into bounds, normals, a device mesh
// and per-polygon tables, then frees those arrays. The cache half reads the detail setting through
// Detail(), the file half reads this variable directly.
int d3_ModelDetail = 0;

namespace {

// The cache list, oldest first.
tp_stockobject* g_first = nullptr;
// New entries go in here at the tail, and d3_LoadStockObject depends on that to tell what a load
// has added.
tp_stockobject* g_last = nullptr;

// 63 characters are what a 64-byte name holds besides its terminator, so names that differ only
// after that count as the same.
bool SameName(const char* a, const char* b) { return strncasecmp(a, b, 63) == 0; }

// The model detail setting: bits 0-6 the variant mode, bit 7 shadow models.
int Detail() { return d3_Svc.ModelDetail ? d3_Svc.ModelDetail() : 0; }

// A result longer than 63 characters is cut at the end, so the suffix goes first. The base must
// not be the output buffer itself.
void Join(char out[64], const char* base, const char* suffix) { std::snprintf(out, 64, "%s%s", base, suffix); }

// Whether a variant of that name is there to use: its file when the model
// files tell, else a model of that name in the cache.
bool VariantThere(const char* name) {
  if (d3_Svc.ModelFileExists) return d3_Svc.ModelFileExists(name) != 0;
  return d3_FindStockObject(name) != nullptr;
}

// The suffix of the main variant: in mode 2 the first of "_1", "_0" whose
// model is there, else none.
const char* MainSuffix(const char* model, const char* stock) {
  // The mask drops the shadow bit, so a setting of 0x82 still counts as mode 2.
  if ((Detail() & 0x7F) != 2) return "";
  char name[64];
  for (const char* sfx : {"_1", "_0"}) {
    Join(name, model, sfx);
    if (VariantThere(name)) return sfx;
    // Without a file check VariantThere searches the cache, where the model may be listed under
    // its stock name, so that name is tried as well.
    if (stock && !d3_Svc.ModelFileExists) {
      Join(name, stock, sfx);
      if (VariantThere(name)) return sfx;
    }
  }
  return "";
}

void AddTextureRef(tp_texture* t) {
  if (!t) return;
  // The service takes over the counting when it is set; the plain increment is the fallback, so a
  // texture is counted one way or the other and not twice.
  if (d3_Svc.AddTextureRef)
    d3_Svc.AddTextureRef(t);
  else
    ++t->refs;
}

tp_meshinstance* FirstUsable(tp_objectdrawdata* d) {
  // Stops before instance 3, which holds the shadow model and must not become the one drawn.
  for (int i = 0; i < 3; ++i)
    if (d->inst[i].point_count && d->inst[i].poly_count && d->inst[i].stock) return &d->inst[i];
  return nullptr;
}

}  // namespace

// Searches from the oldest entry, so if two entries share a name the older one is found. Null for
// a null name or no match.
tp_stockobject* d3_FindStockObject(const char* name) {
  if (!name) return nullptr;
  for (tp_stockobject* s = g_first; s; s = s->next)
    if (SameName(s->name, name)) return s;
  return nullptr;
}

// Appends without looking for an entry of the same name; callers search first. The entry starts
// with no references, and d3_LoadStockObject and d3_AttachStockObject add them.
tp_stockobject* d3_AddStockObject(tp_stockobject* s) {
  if (!s) return nullptr;
  s->name[63] = 0;
  s->release = DeleteStockObject;
  s->corners = d3_TransformBoxCorners;
  s->radius_of = d3_StockRadius;
  s->refs = 0;
  s->next = nullptr;
  s->prev = g_last;
  if (g_last)
    g_last->next = s;
  else
    g_first = s;
  g_last = s;
  return s;
}

// Tries the stock name before the model name, both with the main variant's suffix, and reads files
// only if neither is cached. The service gets the names without the suffix. No reference is added
// here.
tp_stockobject* d3_LoadStockModel(const char* model, const char* stock) {
  if (!model) return nullptr;
  const char* sfx = MainSuffix(model, stock);
  char name[64];
  if (stock) {
    Join(name, stock, sfx);
    if (tp_stockobject* s = d3_FindStockObject(name)) return s;
  }
  Join(name, model, sfx);
  if (tp_stockobject* s = d3_FindStockObject(name)) return s;
  return d3_Svc.LoadModelFile ? d3_Svc.LoadModelFile(model, stock) : nullptr;
}

tp_stockobject* d3_LoadStockObject(const char* model, const char* stock) {
  if (!model) return nullptr;
  tp_stockobject* before = g_last;
  // Whatever the load adds to the cache lies behind the old last entry.
  tp_stockobject* s = d3_LoadStockModel(model, stock);
  if (!s) return nullptr;
  // An empty cache before the load means that the whole list is new. This needs the load to leave
  // the old last entry in place.
  tp_stockobject* added = before ? before->next : g_first;
  if (!added) {
    ++s->refs;  // found in the cache
    return s;
  }
  // Variants loaded along with the main model get a reference too. In mode 1 a load that adds the
  // main model, "_0" and "_1" leaves all three with a count of 1.
  for (tp_stockobject* n = added; n; n = n->next) ++n->refs;
  return s;
}

// An entry with a count of 0 stays in the cache here, whereas calling DeleteStockObject on it
// directly would free it.
void d3_ReleaseStockObject(tp_stockobject* s) {
  if (s && s->refs > 0) DeleteStockObject(s);
}

// Frees at a count of 1 or 0. With a count of 2 the first call leaves 1 and the entry stays
// cached; the second unlinks and frees it.
void DeleteStockObject(tp_stockobject* s) {
  if (!s) return;
  if (s->refs > 1) {
    --s->refs;
    return;
  }
  s->refs = 0;
  // The list ends move only if they point at this entry, so a model that was not added to the
  // cache can be freed here without disturbing the list.
  if (s->prev)
    s->prev->next = s->next;
  else if (g_first == s)
    g_first = s->next;
  if (s->next)
    s->next->prev = s->prev;
  else if (g_last == s)
    g_last = s->prev;
  s->next = s->prev = nullptr;
  if (s->textures) {
    // Gives back the model's own texture references, which are separate from those its mesh
    // instances took, and must run before the table is freed.
    for (int i = 0; i < s->texture_count; ++i)
      if (s->textures[i] && d3_Svc.ReleaseTexture) d3_Svc.ReleaseTexture(s->textures[i]);
  }
  m_free(s->texture_names);
  m_free(s->points);
  m_free(s->polys);
  m_free(s->positions);
  m_free(s->indices);
  m_free(s->textures);
  m_free(s->poly_material);
  m_free(s->poly_uv);
  m_free(s->expanded_uv);
  m_free(s->expanded_indices);
  m_free(s->repeat_counts);
  if (s->mesh) pl_gfx8_Release(s->mesh);
  if (s->expanded_mesh) pl_gfx8_Release(s->expanded_mesh);
  m_free(s);
}

// Attaches cached models and loads nothing. With an instance given, exactly that name goes into
// it; without one, the main variant goes into instance 0, the shadow model into 3 and the levels
// of detail into 1 and 2.
void d3_AttachModel(tp_d3object* o, tp_meshinstance* mi, const char* name) {
  if (!o || !name) return;
  if (mi) {
    d3_AttachStockObject(o, mi, name);
    return;
  }
  const int detail = Detail();
  char variant[64];
  Join(variant, name, MainSuffix(name, nullptr));
  // The cache is asked first, so a missing model does not leave the object with draw data it has
  // no use for.
  if (!d3_FindStockObject(variant) || !AddObjectDrawData(o)) return;
  tp_objectdrawdata* d = o->draw;
  d3_AttachStockObject(o, &d->inst[0], variant);
  if (detail & 0x80) {
    Join(variant, name, "_s");
    if (d3_FindStockObject(variant)) d3_AttachStockObject(o, &d->inst[3], variant);
  }
  if ((detail & 0x7F) == 1) {
    for (const char* sfx : {"_0", "_1"}) {
      Join(variant, name, sfx);
      if (!d3_FindStockObject(variant)) continue;
      // Takes the first free level instance: "_0" gets 1 and "_1" gets 2, but if "_0" is missing
      // "_1" moves up to 1. Instances already filled are left as they are.
      for (int i = 1; i < 3; ++i) {
        if (d->inst[i].stock) continue;
        d3_AttachStockObject(o, &d->inst[i], variant);
        break;
      }
    }
  }
}

// Returns the model's new reference count, or 0 when nothing was attached.
int d3_AttachStockObject(tp_d3object* o, tp_meshinstance* mi, const char* stock) {
  tp_stockobject* s = d3_FindStockObject(stock);
  if (!o || !mi || !s) return 0;
  tp_objectdrawdata* d = o->draw;
  // The shadow instance is left out of inst_count, both when it is emptied and when it is filled.
  const bool shadow = d && mi == &d->inst[3];
  if (mi->stock) {
    // The instance gives its old model back first: nothing of it leaks.
    d3_FreeMeshInstance(mi);
    if (d && !shadow && d->inst_count > 0) --d->inst_count;
    // Clearing the current instance makes the end of this function choose one again.
    if (o->cur_inst == mi) o->cur_inst = nullptr;
  }
  const int n = s->texture_count > 0 ? s->texture_count : 0;
  tp_texture** table = nullptr;
  if (n > 0) {
    // Two halves of n entries: the plain textures, then those in use. With n = 3, texture 1 stands
    // at index 1 and again at index 4.
    table = static_cast<tp_texture**>(m_alloc_debug(sizeof(tp_texture*) * 2 * static_cast<size_t>(n),
                                                     "d3:AttachStockObject"));
    if (!table) return 0;
  }
  mi->point_count = s->point_count;
  mi->poly_count = s->poly_count;
  mi->stock = s;
  mi->animated = 0;
  mi->texture_set = 0;
  mi->owner = o;
  mi->textures = table;
  for (int i = 0; i < n; ++i) {
    tp_texture* t = s->textures ? s->textures[i] : nullptr;
    table[i] = t;
    table[n + i] = t;
    // One reference covers both places the texture has in the table.
    AddTextureRef(t);
  }
  if (d && !shadow && d->inst_count < 3) ++d->inst_count;
  // Comes after the instance is filled, because FirstUsable looks at its counts and model; it
  // serves when d3_ChooseLOD returns nothing.
  if (d && !o->cur_inst) {
    tp_meshinstance* cur = d3_ChooseLOD(o);
    o->cur_inst = cur ? cur : FirstUsable(d);
  }
  return ++s->refs;
}

float d3_StockRadius(tp_d3object* /*o*/, tp_meshinstance* mi) { return mi && mi->stock ? mi->stock->radius : 0.0f; }

void d3_ReleaseAllStockObjects(void) {
  // A count of 0 takes DeleteStockObject past its counting branch, so each pass frees the head and
  // moves g_first on.
  while (tp_stockobject* s = g_first) {
    s->refs = 0;  // the engine closes: preloads and attachments end here
    DeleteStockObject(s);
  }
}

// ---- the model folder and loading ---------------------------------------------------

namespace {
char g_base_path[VFS_PATH_MAX];  // the model folder's path in the file tree

bool HaveFile(const char* name) {
  char buf[VFS_PATH_MAX];
  return d3_FindModelFile(name, ".bgf", buf) != nullptr;
}
}  // namespace

void d3_SetBasePath(const char* folder) {
  std::snprintf(g_base_path, sizeof g_base_path, "%s", folder ? folder : "");
}

// Finds nothing until d3_SetBasePath has set a folder. buf must hold VFS_PATH_MAX characters.
const char* d3_FindModelFile(const char* name, const char* ext, char* buf) {
  vfs_dir* root = vfs_GetRoot();
  if (!name || !*name || !ext || !buf || !root || !g_base_path[0]) return nullptr;
  // The folder node is looked up on each use: the tree may have been rebuilt.
  vfs_dir* dir = vfs_FindDir(g_base_path, root);
  char pattern[VFS_PATH_MAX];
  // snprintf returns the length it wanted to write, so a pattern that was cut is refused instead
  // of matching some other file.
  if (!dir || std::snprintf(pattern, sizeof pattern, "*%s%s", name, ext) >= static_cast<int>(sizeof pattern))
    return nullptr;
  return vfs_ResolvePath(pattern, dir, root, buf);
}

// Kind '1' gives "_0" and '2' gives "_1", whatever the detail mode and without looking for a file.
// Kind 's' gives an empty name while shadow models are off, and other kinds give the main variant.
void d3_ModelVariantName(const char* base, int kind, char out[64]) {
  const int d = d3_ModelDetail;
  out[0] = 0;
  if (!base) return;
  switch (kind) {
    case 's':
      if (d & 0x80) Join(out, base, "_s");
      break;
    case '1':
    case '2':
      std::snprintf(out, 64, "%s_%i", base, kind - '1');
      break;
    default: {
      const char* sfx = "";
      if ((d & 0x7F) == 2) {
        char n[64];
        for (const char* v : {"_1", "_0"}) {
          Join(n, base, v);
          if (HaveFile(n)) {
            sfx = v;
            break;
          }
        }
      }
      Join(out, base, sfx);
    }
  }
}

// Reads the file without asking the cache, so callers check there first. The model is named by the
// stock name, which falls back to the model name.
tp_stockobject* d3_LoadModel(const char* model, const char* stock) {
  if (!model || !*model) return nullptr;
  if (!stock || !*stock) stock = model;
  char path[VFS_PATH_MAX];
  if (!d3_FindModelFile(model, ".bgf", path)) return nullptr;
  char (*names)[64] = nullptr;
  int32_t sets = 0, textures = 0;
  LoadtextureSet(stock, &names, &sets, &textures);
  // LoadtextureSet leaves the outputs alone when it fails, so a null here means no set was found
  // under the stock name.
  if (!names) LoadtextureSet(model, &names, &sets, &textures);
  tp_stockobject* s = LoadAGF(path, stock, names, sets, textures);
  // The names belong to the model once it points at them, and DeleteStockObject frees them then;
  // otherwise they are freed here.
  if (!s || s->texture_names != names) m_free(names);
  return s ? d3_AddStockObject(s) : nullptr;
}

// Returns the main model only; variants just enter the cache, and one that fails to load is passed
// over. Variants are looked for even when the main model was already cached.
tp_stockobject* d3_LoadModelFiles(const char* model, const char* stock) {
  if (!model || !*model) return nullptr;
  if (!stock || !*stock) stock = model;
  const int d = d3_ModelDetail;
  // Main variant: both names change alike (the model's files decide).
  const char* sfx = "";
  char m[64], st[64];
  if ((d & 0x7F) == 2) {
    for (const char* v : {"_1", "_0"}) {
      Join(m, model, v);
      if (HaveFile(m)) {
        sfx = v;
        break;
      }
    }
  }
  // In mode 2, with model "tree", stock name "oak" and a file for "tree_1", the cache is searched
  // for "oak_1" and "tree_1" is loaded under that name.
  Join(m, model, sfx);
  Join(st, stock, sfx);
  tp_stockobject* s = d3_FindStockObject(st);
  if (!s) s = d3_LoadModel(m, st);
  auto variant = [](const char* mm, const char* ss) {
    if (!d3_FindStockObject(ss)) d3_LoadModel(mm, ss);
  };
  if (d & 0x80) {
    Join(m, model, "_s");
    Join(st, stock, "_s");
    variant(m, st);
  }
  if ((d & 0x7F) == 1) {
    for (const char* v : {"_0", "_1"}) {
      Join(m, model, v);
      Join(st, stock, v);
      variant(m, st);
    }
  }
  return s;
}

// ---- preparing a loaded model ---------------------------------------------------------

void d3_CreateStockMesh(tp_stockobject* s) {
  const auto* pts = static_cast<const d3_ModelPoint*>(s->points);
  const auto* polys = static_cast<const d3_ModelPoly*>(s->polys);
  const int P = s->point_count, N = s->poly_count;
  // These plain copies are made before the device mesh, so they are there even when no device is.
  s->positions = static_cast<tp_vec*>(m_alloc_debug(sizeof(tp_vec) * static_cast<size_t>(P), "d3:StockPositions"));
  s->indices = static_cast<uint16_t*>(m_alloc_debug(sizeof(uint16_t) * 3 * static_cast<size_t>(N), "d3:StockIndices"));
  if (s->positions)
    for (int i = 0; i < P; ++i) s->positions[i] = pts[i].pos;
  if (s->indices)
    for (int i = 0; i < N; ++i)
      for (int k = 0; k < 3; ++k) s->indices[3 * i + k] = static_cast<uint16_t>(polys[i].index[k]);
  const uint32_t fvf = PL_FVF_XYZ | PL_FVF_NORMAL | PL_FVF_TEX1;
  // Every polygon gets three vertices of its own, since corners sharing a point may differ in UV;
  // the weld below joins them again. Corner numbers are 16 bits wide, which covers 21845 polygons
  // (65535 corners).
  const uint32_t sys = pl_gfx8_CreateMeshFVF(static_cast<unsigned>(N), 3u * static_cast<unsigned>(N), PL_MESH_SYSTEMMEM, fvf);
  if (!sys) return;  // no device mesh (no device)
  struct V {
    float x, y, z, nx, ny, nz, u, v;
  };
  auto* vb = static_cast<V*>(pl_gfx8_MeshLockVB(sys, 0));
  uint16_t* ib = pl_gfx8_MeshLockIB(sys, 0);
  uint32_t* at = pl_gfx8_MeshLockAttr(sys, 0);
  if (vb && ib && at) {
    for (int i = 0; i < N; ++i) {
      const d3_ModelPoly& f = polys[i];
      // The material becomes the attribute, so the attribute sort groups the polygons by material.
      at[i] = static_cast<uint32_t>(f.material);
      for (int k = 0; k < 3; ++k) {
        const d3_ModelPoint& p = pts[f.index[k]];
        vb[3 * i + k] = V{p.pos.x, p.pos.y, p.pos.z, p.normal.x, p.normal.y, p.normal.z, f.uv[2 * k], f.uv[2 * k + 1]};
        ib[3 * i + k] = static_cast<uint16_t>(3 * i + k);
      }
    }
  }
  pl_gfx8_MeshUnlock(sys);
  if (vb && ib && at) {
    std::vector<uint32_t> adj(3 * static_cast<size_t>(N));
    // The adjacency, three entries per polygon, passes from the weld to the optimising step, so
    // the weld must come first.
    pl_gfx8_MeshWeld(sys, adj.data());
    pl_gfx8_MeshOptimizeInplace(sys, PL_MESHOPT_ATTRSORT | PL_MESHOPT_VERTEXCACHE, adj.data(), nullptr);
    s->mesh = pl_gfx8_MeshClone(sys, PL_MESH_MANAGED | PL_MESH_WRITEONLY, fvf);
  }
  pl_gfx8_Release(sys);
}

// Makes one expanded vertex for each different UV pair at a point. A point's vertices are
// consecutive and follow point order, so repeat_counts tells how often to repeat each position to
// line up with expanded_uv.
void GenerateVertexExpandedMesh(tp_stockobject* s) {
  const auto* polys = static_cast<const d3_ModelPoly*>(s->polys);
  const int P = s->point_count, N = s->poly_count;
  s->expanded_indices =
      static_cast<uint16_t*>(m_alloc_debug(sizeof(uint16_t) * 3 * static_cast<size_t>(N), "d3:ExpandedIndices"));
  s->repeat_counts = static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * static_cast<size_t>(P), "d3:RepeatCounts"));
  if (!s->expanded_indices || !s->repeat_counts) return;
  // The corners of each point, in corner order.
  std::vector<int32_t> start(static_cast<size_t>(P) + 1, 0), corners(3 * static_cast<size_t>(N));
  // Counts one place further on, so that the running sum gives where each point's corners start.
  // Triangles 0,1,2 and 2,1,3 give starts 0, 1, 3, 5, 6, and point 1 owns corners 1 and 4.
  for (int c = 0; c < 3 * N; ++c) ++start[polys[c / 3].index[c % 3] + 1];
  for (int p = 0; p < P; ++p) start[p + 1] += start[p];
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  for (int c = 0; c < 3 * N; ++c) corners[fill[polys[c / 3].index[c % 3]]++] = c;
  std::vector<float> uv;
  uv.reserve(6 * static_cast<size_t>(N));
  int32_t count = 0;
  for (int p = 0; p < P; ++p) {
    const int32_t first = count;
    for (int32_t j = start[p]; j < start[p + 1]; ++j) {
      const int c = corners[j];
      const float u = polys[c / 3].uv[2 * (c % 3)], v = polys[c / 3].uv[2 * (c % 3) + 1];
      int32_t found = -1;
      // Compares only with vertices of the same point. Corners with UVs (0,0), (0,0) and (1,0)
      // make two vertices, and the repeat count becomes 2.
      for (int32_t e = first; e < count && found < 0; ++e)
        if (std::fabs(uv[2 * e] - u) <= 0.0001f && std::fabs(uv[2 * e + 1] - v) <= 0.0001f) found = e;
      if (found < 0) {
        found = count++;
        uv.push_back(u);
        uv.push_back(v);
      }
      s->expanded_indices[c] = static_cast<uint16_t>(found);
    }
    s->repeat_counts[p] = count - first;
  }
  // Points used by no polygon add no vertex, so the count can fall below P. With P = 8 and 6
  // vertices made, the size is 8 and the last two UV pairs stay zero.
  s->expanded_count = count < P ? P : count;
  s->expanded_uv =
      static_cast<float*>(m_alloc_debug(sizeof(float) * 2 * static_cast<size_t>(s->expanded_count), "d3:ExpandedUV"));
  if (!s->expanded_uv) return;
  std::memset(s->expanded_uv, 0, sizeof(float) * 2 * static_cast<size_t>(s->expanded_count));
  if (!uv.empty()) std::memcpy(s->expanded_uv, uv.data(), sizeof(float) * uv.size());
}

// Needs room for eight more points behind the loaded ones, and the textures already in place for
// the mirror search. With normals 0 the loaded normals are kept. A second call does nothing, as
// the arrays are gone by then.
void d3_PrepareStockMesh(tp_stockobject* s, int normals) {
  if (!s) return;
  auto* pts = static_cast<d3_ModelPoint*>(s->points);
  auto* polys = static_cast<d3_ModelPoly*>(s->polys);
  const int P = s->point_count, N = s->poly_count;
  if (!pts || !polys || P <= 0 || N <= 0) return;
  // Bounds.
  float best = 0.0f;
  // The box starts inside out, so the first point sets both ends.
  tp_vec lo{1e10f, 1e10f, 1e10f}, hi{-1e10f, -1e10f, -1e10f};
  for (int i = 0; i < P; ++i) {
    const tp_vec& p = pts[i].pos;
    best = std::fmax(best, p.x * p.x + p.y * p.y + p.z * p.z);
    lo = tp_vec{std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = tp_vec{std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  s->radius = std::sqrt(best);
  tp_vec centre{0, 0, 0};
  for (int i = 0; i < 8; ++i) {
    // The bits of i choose the side: i = 5 (binary 101) takes high x, low y, high z.
    const tp_vec c{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    // Written behind the last point without raising point_count, so the mesh does not include
    // them.
    pts[P + i] = d3_ModelPoint{c, tp_vec{0, 0, 0}};
    s->corner[i] = c;
    centre = tp_vec{centre.x + c.x / 8, centre.y + c.y / 8, centre.z + c.z / 8};
  }
  const tp_vec diag{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  s->diagonal = std::sqrt(diag.x * diag.x + diag.y * diag.y + diag.z * diag.z);
  s->centre = centre;
  float cbest = 0.0f;
  // Measured from the box centre, while radius is from the model's origin. Points (0,0,0) and
  // (6,8,0) give radius 10, centre (3,4,0) and centre_radius 5.
  for (int i = 0; i < P; ++i) {
    const tp_vec d{pts[i].pos.x - centre.x, pts[i].pos.y - centre.y, pts[i].pos.z - centre.z};
    cbest = std::fmax(cbest, d.x * d.x + d.y * d.y + d.z * d.z);
  }
  s->centre_radius = std::sqrt(cbest);
  // Normals: face normals, and per point the normalised sum of its faces'.
  if (normals) {
    for (int i = 0; i < P; ++i) pts[i].normal = tp_vec{0, 0, 0};
    for (int f = 0; f < N; ++f) {
      d3_ModelPoly& q = polys[f];
      d3_TriangleNormal(&pts[q.index[0]].pos, &pts[q.index[1]].pos, &pts[q.index[2]].pos, &q.normal);
      for (int32_t k : q.index) {
        tp_vec& n = pts[k].normal;
        n = tp_vec{n.x + q.normal.x, n.y + q.normal.y, n.z + q.normal.z};
      }
    }
    for (int i = 0; i < P; ++i) d3_VecNormalize(&pts[i].normal);
  }
  // Must follow the normals, which it copies into the vertices, and come before the load arrays
  // are freed.
  d3_CreateStockMesh(s);
  if (s->flags & D3SO_EXPANDED) GenerateVertexExpandedMesh(s);
  // Mirror plane: the first polygon drawn with a transparent-variant texture.
  s->flags &= static_cast<uint8_t>(~(D3SO_MIRRORPLANE | D3SO_MIRROR));
  for (int f = 0; f < N; ++f) {
    const d3_ModelPoly& q = polys[f];
    // A polygon whose texture index is out of range, such as -1, counts as having no texture.
    tp_texture* t = (q.texture >= 0 && q.texture < s->texture_count && s->textures) ? s->textures[q.texture] : nullptr;
    if (!t || !(t->flags & 0x10)) continue;
    pl_Plane plane;
    pl_PlaneFromPoints(&plane, &pts[q.index[0]].pos, &pts[q.index[1]].pos, &pts[q.index[2]].pos);
    pl_PlaneNormalize(&plane, &plane);
    s->mirror_plane[0] = plane.a;
    s->mirror_plane[1] = plane.b;
    s->mirror_plane[2] = plane.c;
    s->mirror_plane[3] = plane.d;
    s->flags |= D3SO_MIRRORPLANE | D3SO_MIRROR;
    break;
  }
  // Per-polygon materials and UVs; the load arrays go.
  s->poly_material = static_cast<int32_t*>(m_alloc_debug(sizeof(int32_t) * static_cast<size_t>(N), "d3:PolyMaterial"));
  // Six floats per polygon, so polygon 2 starts at 12. The order is that of the loaded polygons
  // and of indices, not of the sorted device mesh.
  s->poly_uv = static_cast<float*>(m_alloc_debug(sizeof(float) * 6 * static_cast<size_t>(N), "d3:PolyUV"));
  for (int f = 0; f < N; ++f) {
    if (s->poly_material) s->poly_material[f] = polys[f].material;
    if (s->poly_uv) std::memcpy(s->poly_uv + 6 * f, polys[f].uv, sizeof polys[f].uv);
  }
  m_free(s->points);
  m_free(s->polys);
  // Cleared because DeleteStockObject frees both pointers too and would otherwise free them a
  // second time.
  s->points = nullptr;
  s->polys = nullptr;
}
