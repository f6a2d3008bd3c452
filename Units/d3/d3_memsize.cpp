// The memory report of the current universe: an estimate of what its
// objects and their shared resources occupy. Shared resources (models,
// animation streams, texture entries) are marked when counted, so each
// counts once per report.
#include <climits>
#include <cstdint>

#include "d3_intern.h"
#include "d3_services.h"

namespace {

// Report flags.
enum : int {
  kRecords = 0x001,
  kModels = 0x002,
  kKeepModels = 0x004,
  kStreams = 0x008,
  kKeepStreams = 0x010,
  kObjAnim = 0x020,
  kEvents = 0x040,
  kTextures = 0x080,
  kKeepTextures = 0x100,
  kFloor = 0x200,
  kWalkGrid = 0x400,
  kKeepAll = kKeepModels | kKeepStreams | kKeepTextures,
};

// Load-time records of a model: a point is a position and a normal, a
// polygon six UV floats, three corner indices, texture entry, material and
// a face normal.
constexpr int64_t kPointRecord = 6 * 4;
constexpr int64_t kPolygonRecord = 6 * 4 + 3 * 4 + 4 + 4 + 3 * 4;

constexpr uint8_t kTextureCounted = TS_PRELOADED;  // the same bit as the preload mark

// The instances whose shared resources an object holds: those in use and
// the shadow instance.
template <class F>
void ForUsedInstances(tp_objectdrawdata* d, F f) {
  const int used = d->inst_count < 3 ? d->inst_count : 3;
  for (int i = 0; i < used; ++i) f(d->inst[i]);
  f(d->inst[3]);
}

// Both halves of an instance's texture table (the plain textures, then those in use).
template <class F>
void ForInstanceTextures(const tp_meshinstance& mi, F f) {
  if (!mi.textures || !mi.stock || mi.stock->texture_count <= 0) return;
  for (int i = 0; i < 2 * mi.stock->texture_count; ++i)
    if (mi.textures[i]) f(mi.textures[i]);
}

tp_texture* OwnerOf(const tp_texture* t) {
  if (!(t->flags & TS_SHARING) || !d3_Svc.TextureEntry) return nullptr;
  tp_texture* owner = d3_Svc.TextureEntry(t->owner_or_mask);
  return owner != t ? owner : nullptr;
}

void ClearTextureMark(tp_texture* t) {
  t->flags &= static_cast<uint8_t>(~kTextureCounted);
  if (tp_texture* owner = OwnerOf(t)) owner->flags &= static_cast<uint8_t>(~kTextureCounted);
}

// One texture entry, once per report; a sharing entry brings its owner in too.
int64_t CountTexture(tp_texture* t) {
  int64_t n = 0;
  if (!(t->flags & kTextureCounted)) {
    t->flags |= kTextureCounted;
    n += sizeof(tp_texture);
  }
  if (tp_texture* owner = OwnerOf(t))
    if (!(owner->flags & kTextureCounted)) {
      owner->flags |= kTextureCounted;
      n += sizeof(tp_texture);
    }
  return n;
}

int64_t ModelSize(tp_stockobject* s) {
  int64_t n = static_cast<int64_t>(s->texset_count) * s->texture_count + static_cast<int64_t>(sizeof(tp_stockobject));
  if (s->point_count > 0) n += (static_cast<int64_t>(s->point_count) + 8) * kPointRecord;
  if (s->poly_count > 0) n += static_cast<int64_t>(s->poly_count) * kPolygonRecord;
  return n;
}

// Clears the marks of the object's shared resources that the flags do not keep.
void ClearObjectMarks(tp_d3object* o, int flags) {
  if (!o->draw) return;
  ForUsedInstances(o->draw, [&](tp_meshinstance& mi) {
    if (!(flags & kKeepModels) && mi.stock) mi.stock->counted = 0;
    if (!(flags & kKeepTextures)) ForInstanceTextures(mi, ClearTextureMark);
  });
}

int64_t ObjectSize(tp_d3object* o, int flags) {
  int64_t n = 0;
  tp_objectdrawdata* d = o->draw;
  if (flags & kRecords) {
    n += sizeof(tp_d3object);
    if (o->light_info) n += sizeof(lightinfo);
    if (d) {
      n += sizeof(tp_objectdrawdata);
      for (const tp_meshinstance& mi : d->inst)
        if (mi.textures && mi.stock && mi.stock->texture_count > 0)
          n += static_cast<int64_t>(mi.stock->texture_count) * static_cast<int64_t>(sizeof(tp_texture*));
    }
  }
  if (d) {
    ForUsedInstances(d, [&](tp_meshinstance& mi) {
      if ((flags & kModels) && mi.stock && !mi.stock->counted) {
        mi.stock->counted = 1;
        n += ModelSize(mi.stock);
      }
      if ((flags & kStreams) && mi.animated && d3_Svc.AnimStreamMemSize)
        for (const d3_AnimSlot& slot : mi.anim)
          if (slot.stream) n += d3_Svc.AnimStreamMemSize(slot.stream, 1);
      if (flags & kTextures) ForInstanceTextures(mi, [&](tp_texture* t) { n += CountTexture(t); });
    });
  }
  if ((flags & kObjAnim) && o->objanim && d3_Svc.ObjAnimMemSize) n += d3_Svc.ObjAnimMemSize(o->objanim);
  if ((flags & kEvents) && o->events) n += sizeof(d3e_EventTable);
  return n;
}

int32_t Clamp(int64_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

struct Walk {
  int flags;
  int64_t sum;
};

int8_t ClearVisit(tp_d3object* o, void* arg) {
  ClearObjectMarks(o, static_cast<Walk*>(arg)->flags);
  return 1;
}

int8_t SumVisit(tp_d3object* o, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  w->sum += ObjectSize(o, w->flags);
  return 1;
}

}  // namespace

// Marks are cleared on the resources the counted objects hold (the model
// cache and the texture table are not walked): the result is the same,
// since nothing else is counted.
int32_t d3_UniverseMemSize(int mask, int flags, int keep_marks) {
  if (!keep_marks) {
    Walk clear{0, 0};
    d3_VisitObjects(d3_Universe, nullptr, mask, ClearVisit, &clear);
    if (d3_Svc.ClearAnimStreamMarks) d3_Svc.ClearAnimStreamMarks();
  }
  Walk w{flags | kKeepAll, 0};
  d3_VisitObjects(d3_Universe, nullptr, mask, SumVisit, &w);
  if ((flags & kFloor) && d3_W.floor) w.sum += d3_FloorMemSize(d3_W.floor, !keep_marks);
  if ((flags & kWalkGrid) && d3_Universe && d3_Universe->walkgrid) w.sum += d3sm_MemSize(d3_Universe->walkgrid);
  return Clamp(w.sum);
}

bool d3_ObjectMemSize(tp_d3object* o, int flags, int32_t* out) {
  if (!o || !out) return false;
  ClearObjectMarks(o, flags);
  if (!(flags & kKeepStreams) && d3_Svc.ClearAnimStreamMarks) d3_Svc.ClearAnimStreamMarks();
  *out = Clamp(ObjectSize(o, flags));
  return true;
}

// The walk-grid and floor records belong to their modules, which size them.
int32_t d3sm_MemSize(tp_supermap* grid) {
  if (!grid || !d3_Svc.SupermapMemSize) return 0;
  return d3_Svc.SupermapMemSize(grid);
}

int32_t d3_FloorMemSize(tp_floor* floor, int clear_texture_marks) {
  if (!floor || !d3_Svc.FloorMemSize) return 0;
  return d3_Svc.FloorMemSize(floor, clear_texture_marks);
}
