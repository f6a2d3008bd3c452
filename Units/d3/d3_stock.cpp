// Stock objects: the model cache and attaching models to objects.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "d3_intern.h"
#include "d3_services.h"
#include "m_alloc.h"
#include "pl_gfx8.h"

namespace {

// The cache list, oldest first.
tp_stockobject* g_first = nullptr;
tp_stockobject* g_last = nullptr;

bool SameName(const char* a, const char* b) { return strncasecmp(a, b, 63) == 0; }

// The model detail setting: bits 0-6 the variant mode, bit 7 shadow models.
int Detail() { return d3_Svc.ModelDetail ? d3_Svc.ModelDetail() : 0; }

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
  if ((Detail() & 0x7F) != 2) return "";
  char name[64];
  for (const char* sfx : {"_1", "_0"}) {
    Join(name, model, sfx);
    if (VariantThere(name)) return sfx;
    if (stock && !d3_Svc.ModelFileExists) {
      Join(name, stock, sfx);
      if (VariantThere(name)) return sfx;
    }
  }
  return "";
}

void AddTextureRef(tp_texture* t) {
  if (!t) return;
  if (d3_Svc.AddTextureRef)
    d3_Svc.AddTextureRef(t);
  else
    ++t->refs;
}

tp_meshinstance* FirstUsable(tp_objectdrawdata* d) {
  for (int i = 0; i < 3; ++i)
    if (d->inst[i].point_count && d->inst[i].poly_count && d->inst[i].stock) return &d->inst[i];
  return nullptr;
}

}  // namespace

tp_stockobject* d3_FindStockObject(const char* name) {
  if (!name) return nullptr;
  for (tp_stockobject* s = g_first; s; s = s->next)
    if (SameName(s->name, name)) return s;
  return nullptr;
}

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
  tp_stockobject* added = before ? before->next : g_first;
  if (!added) {
    ++s->refs;  // found in the cache
    return s;
  }
  for (tp_stockobject* n = added; n; n = n->next) ++n->refs;
  return s;
}

void d3_ReleaseStockObject(tp_stockobject* s) {
  if (s && s->refs > 0) DeleteStockObject(s);
}

void DeleteStockObject(tp_stockobject* s) {
  if (!s) return;
  if (s->refs > 1) {
    --s->refs;
    return;
  }
  s->refs = 0;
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

void d3_AttachModel(tp_d3object* o, tp_meshinstance* mi, const char* name) {
  if (!o || !name) return;
  if (mi) {
    d3_AttachStockObject(o, mi, name);
    return;
  }
  const int detail = Detail();
  char variant[64];
  Join(variant, name, MainSuffix(name, nullptr));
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
      for (int i = 1; i < 3; ++i) {
        if (d->inst[i].stock) continue;
        d3_AttachStockObject(o, &d->inst[i], variant);
        break;
      }
    }
  }
}

int d3_AttachStockObject(tp_d3object* o, tp_meshinstance* mi, const char* stock) {
  tp_stockobject* s = d3_FindStockObject(stock);
  if (!o || !mi || !s) return 0;
  tp_objectdrawdata* d = o->draw;
  const bool shadow = d && mi == &d->inst[3];
  if (mi->stock) {
    // The instance gives its old model back first: nothing of it leaks.
    d3_FreeMeshInstance(mi);
    if (d && !shadow && d->inst_count > 0) --d->inst_count;
    if (o->cur_inst == mi) o->cur_inst = nullptr;
  }
  const int n = s->texture_count > 0 ? s->texture_count : 0;
  tp_texture** table = nullptr;
  if (n > 0) {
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
    AddTextureRef(t);
  }
  if (d && !shadow && d->inst_count < 3) ++d->inst_count;
  if (d && !o->cur_inst) {
    tp_meshinstance* cur = d3_ChooseLOD(o);
    o->cur_inst = cur ? cur : FirstUsable(d);
  }
  return ++s->refs;
}

float d3_StockRadius(tp_d3object* /*o*/, tp_meshinstance* mi) { return mi && mi->stock ? mi->stock->radius : 0.0f; }

void d3_ReleaseAllStockObjects(void) {
  while (tp_stockobject* s = g_first) {
    s->refs = 0;  // the engine closes: preloads and attachments end here
    DeleteStockObject(s);
  }
}
