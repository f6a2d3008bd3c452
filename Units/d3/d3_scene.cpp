// Scene files (.ed3) and object group files: the universe's lighting, fog,
// day-phase presets, its object tree with the models the objects show, the
// floor section and the event bindings, written field by field.
//
// An object record holds its first child's record and its next sibling's
// record nested inside it, and its event list after both. Sibling chains are
// read and written with a loop (the same bytes as the nested form), so a long
// chain never deepens the stack; children nest at most kMaxDepth levels.
#include "d3_scene.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "bio.h"
#include "d3_intern.h"
#include "d3_services.h"
#include "err.h"
#include "vfs.h"

namespace {

// Revisions as whole version ints.
constexpr int32_t V(int32_t revision) { return D3_SCENE_MAGIC + revision; }

constexpr int kMaxDepth = 256;          // child levels below a top-level record
constexpr size_t kNameMax = 63;
constexpr const char* kGapName = "!scene_gap";  // the placeholder of a gap record

bool IsListEnd(const tp_d3object* o) { return !o || o == &d3_ListEnd || o == &d3_ListBegin; }

void CopyName(char dst[64], const char* src) {
  const size_t n = src ? strnlen(src, kNameMax) : 0;
  if (n) std::memmove(dst, src, n);
  dst[n] = 0;
}

// ---- reading ---------------------------------------------------------------------

// Exact reads from the file; after the first short read every value reads
// as zero and nothing more is taken from the file.
struct Reader {
  t_vfs_file* f;
  bool cut = false;

  bool Bytes(void* dst, size_t n) {
    if (cut) {
      std::memset(dst, 0, n);
      return false;
    }
    auto* p = static_cast<unsigned char*>(dst);
    size_t got = 0;
    while (got < n) {
      const long r = vfs_fread(p + got, 1, n - got, f);
      if (r <= 0) {
        std::memset(p + got, 0, n - got);
        cut = true;
        return false;
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }
  uint8_t Byte() {
    uint8_t b = 0;
    Bytes(&b, 1);
    return b;
  }
  int32_t Int() {
    unsigned char b[4];
    Bytes(b, 4);
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  float Float() {
    const int32_t v = Int();
    float x;
    std::memcpy(&x, &v, 4);
    return x;
  }
  void Vec(float* v) {
    for (int i = 0; i < 3; ++i) v[i] = Float();
  }
  tp_vec Vec() {
    tp_vec v;
    v.x = Float();
    v.y = Float();
    v.z = Float();
    return v;
  }
  // A zero-terminated name: 63 characters kept, the rest read past. A file
  // that ends before the zero counts as cut.
  void Name(char out[64]) {
    size_t n = 0;
    for (;;) {
      char c = 0;
      if (!Bytes(&c, 1)) break;
      if (c == 0) break;
      if (n < kNameMax) out[n++] = c;
    }
    out[n] = 0;
  }
};

// One load: the reader, the version and the fault that stopped it.
struct Load {
  Reader r;
  int32_t version;
  int upload;
  const char* file;
  bool stopped = false;  // nothing more is read from the file

  bool At(int32_t revision) const { return version >= V(revision); }

  void Stop(const char* text) {
    if (stopped) return;
    stopped = true;
    if (!text) return;
    char msg[VFS_PATH_MAX + 160];
    std::snprintf(msg, sizeof msg, "%s (\"%s\")", text, file ? file : "");
    err_Message(msg);
  }
  // After a read: a cut file stops the load with one message.
  bool Ok() {
    if (r.cut && !stopped) Stop("Unexpected end of scene file...");
    return !stopped;
  }
};

const char* FileName(t_vfs_file* f, const char* name) {
  if (name) return name;
  const char* n = f ? vfs_GetName(f) : nullptr;
  return n ? n : "";
}

// Texture uploads of the instances 0 to 2.
void UploadObjectTextures(tp_d3object* o) {
  if (!o->draw || !d3_Svc.UploadTexture) return;
  for (int i = 0; i < 3; ++i) {
    const tp_meshinstance& mi = o->draw->inst[i];
    if (!mi.stock || !mi.textures) continue;
    for (int m = 0; m < mi.stock->texture_count; ++m)
      if (mi.textures[m]) d3_Svc.UploadTexture(mi.textures[m]);
  }
}

// The model of a name into the cache; null when it cannot be loaded.
tp_stockobject* LoadModel(const char* name) {
  if (!name || !*name) return nullptr;
  return d3_LoadStockModel(name, nullptr);
}

void ReadMeshPart(Load& L, tp_d3object* o) {
  Reader& r = L.r;
  uint8_t b = r.Byte();
  o->flags_a = static_cast<uint8_t>(b ? o->flags_a | D3FA_NOCAMREF : o->flags_a & ~D3FA_NOCAMREF);
  r.Byte();  // written 1
  if (L.At(0x000D)) {
    b = r.Byte();
    o->flags_b = static_cast<uint8_t>(b ? o->flags_b | D3FB_SHADOW : o->flags_b & ~D3FB_SHADOW);
  }
  if (L.At(0x00A6)) {
    uint8_t c = static_cast<uint8_t>(o->flags_c & ~D3FC_MODELOPTIONS);
    b = r.Byte();
    c |= b & 3;
    if (!L.At(0x00B9) && (b & 1)) c |= 2;
    if (r.Byte()) c |= 0x04;
    if (L.At(0x00B4) && r.Byte()) c |= 0x08;
    if (L.At(0x00B9) && r.Byte()) c |= 0x10;
    o->flags_c = c;
  }
  r.Int();  // written 0
  const int32_t n = r.Int();
  if (!L.Ok()) return;
  char name[64];
  if (L.At(0x00A4)) {
    if (n > 0) {
      r.Name(name);
      if (!L.Ok()) return;
      if (LoadModel(name)) d3_AttachModel(o, nullptr, name);
    }
  } else {
    if (n < 0) return L.Stop("rd_object(): Invalid number of models...");
    if (!AddObjectDrawData(o)) return L.Stop("rd_object(): No memory for the object...");
    for (int32_t i = 0; i < n; ++i) {
      r.Name(name);
      if (!L.Ok()) return;
      if (i >= 3) continue;
      if (tp_stockobject* s = LoadModel(name)) d3_AttachStockObject(o, &o->draw->inst[i], s->name);
    }
    if (L.version == V(0x00A3)) {
      name[0] = 0;
      if (r.Byte()) r.Name(name);
      if (!L.Ok()) return;
      if (tp_stockobject* s = LoadModel(name)) d3_AttachStockObject(o, &o->draw->inst[3], s->name);
    } else if (o->draw->inst[0].stock) {
      std::snprintf(name, sizeof name, "%.61s_s", o->draw->inst[0].stock->name);
      if (tp_stockobject* s = LoadModel(name)) d3_AttachStockObject(o, &o->draw->inst[3], s->name);
    }
  }
}

void ReadPlacement(Load& L, tp_d3object* o, tp_vec* pos, tp_vec* angles) {
  Reader& r = L.r;
  *pos = r.Vec();
  *angles = r.Vec();
  if (r.Byte()) {
    o->flags_a |= D3FA_SAVEVALUES;
    r.Vec(o->colour);
    r.Vec(o->light);
  } else {
    o->flags_a &= static_cast<uint8_t>(~D3FA_SAVEVALUES);
  }
  if (L.At(0x00AF))
    for (auto& pair : o->pairs) {
      pair[0] = r.Vec();
      pair[1] = r.Vec();
    }
}

void ReadLightPart(Load& L, tp_d3object* o, tp_vec* pos, tp_vec* angles) {
  Reader& r = L.r;
  lightinfo* li = o->light_info;
  d3_LightKey* key = li ? li->key : nullptr;
  d3_LightKey spare[7]{};
  if (!key) key = spare;  // read and dropped
  const int k = d3_ScenePresetCount(L.version);
  if (L.At(0x00A8)) {
    r.Byte();  // written 1
    if (L.At(0x00A9)) {
      const uint8_t off = r.Byte();
      o->flags_b = static_cast<uint8_t>(off ? o->flags_b | D3FB_PLIGHTOFF : o->flags_b & ~D3FB_PLIGHTOFF);
    }
    r.Vec(o->light);
    r.Vec(o->colour);
    *pos = r.Vec();
    *angles = r.Vec();
    if (L.At(0x00AC)) {
      const float strength = r.Float();
      const int32_t interval = r.Int();
      if (li) {
        li->flicker_strength = strength;
        li->flicker_interval = interval;
      }
    }
    for (int i = 0; i < k; ++i) {
      d3_LightKey& e = key[i];
      e.range = r.Float();
      e.intensity = r.Float();
      e.attenuation = r.Float();
      r.Vec(e.colour);
      e.pos = r.Vec();
      e.angles = r.Vec();
      if (L.At(0x00AC)) {
        e.flicker_strength = r.Float();
        e.flicker_interval = r.Int();
      }
    }
  } else {
    o->light[0] = r.Float();
    o->light[1] = r.Float();
    o->light[2] = L.At(0x000C) ? r.Float() : 1.0f;
    *angles = tp_vec{0, 0, 0};
    r.Vec(o->colour);
    *pos = r.Vec();
    if (L.At(0x00A1)) {
      for (int i = 0; i < k; ++i) {
        d3_LightKey& e = key[i];
        e.range = r.Float();
        e.intensity = r.Float();
        e.attenuation = r.Float();
        r.Vec(e.colour);
        e.pos = r.Vec();
      }
    } else {
      for (d3_LightKey& e : li ? li->key : spare) {
        e.range = o->light[0];
        e.intensity = o->light[1];
        e.attenuation = o->light[2];
        std::memcpy(e.colour, o->colour, sizeof e.colour);
        e.pos = *pos;
        e.angles = tp_vec{o->light[0], o->light[1], o->light[2]};
      }
    }
  }
  if (k > 0 && k < 7)
    for (int i = k; i < 7; ++i) {
      const d3_LightKey& from = key[k - 1];
      d3_LightKey& e = key[i];
      e.range = from.range;
      e.intensity = from.intensity;
      e.attenuation = from.attenuation;
      std::memcpy(e.colour, from.colour, sizeof e.colour);
      e.pos = from.pos;
    }
}

// Fields 1 to 7 of one record: the object (or a placeholder for a gap), null
// when the load stopped inside the record (what it had made is freed).
tp_d3object* ReadRecord(Load& L, tp_d3object* parent, bool* gap) {
  Reader& r = L.r;
  const uint8_t present = r.Byte();
  if (!L.Ok()) return nullptr;
  *gap = !present;
  if (!present) {
    tp_d3object* ph = SpawnObject(D3_HIDDEN, kGapName);
    if (!ph) {
      L.Stop("rd_object(): No memory for the object...");
      return nullptr;
    }
    ph->parent = parent;
    ph->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);
    if (parent) ph->flags_a &= static_cast<uint8_t>(~D3FA_GROUPHEAD);
    return ph;
  }
  char name[64];
  r.Name(name);
  const int32_t value = L.At(0x00B2) ? r.Int() : 0;
  const int32_t klass = L.At(0x00AB) ? r.Int() : 0;
  int32_t type = r.Int();
  bool hidden = false;
  if (L.At(0x00A6)) {
    hidden = r.Byte() != 0;
    if (name[0] == '!' && !hidden) std::memmove(name, name + 1, std::strlen(name));
  } else {
    switch (type) {
      case 0: type = D3_DUMMY; break;
      case 1: type = D3_HIDDEN; break;
      case 2: type = D3_CAMERA; break;
      case 3:
      case 4: type = D3_MESH; break;
      case 5:
      case 6:
      case 7:
      case 8: break;
      default: type = D3_GROUP; break;
    }
  }
  if (!L.Ok()) return nullptr;
  tp_d3object* o = SpawnObject(type, name);
  if (!o) {
    L.Stop("rd_object(): No memory for the object...");
    return nullptr;
  }
  o->scene_value = value;
  o->klass = klass;
  o->parent = parent;
  if (parent) o->flags_a &= static_cast<uint8_t>(~D3FA_GROUPHEAD);

  tp_vec pos{0, 0, 0}, angles{0, 0, 0};
  switch (o->type) {
    case D3_DUMMY: {
      const uint8_t saved = r.Byte();
      if (saved || !L.At(0x00A0))
        o->flags_a |= D3FA_SAVEVALUES;
      else
        o->flags_a &= static_cast<uint8_t>(~D3FA_SAVEVALUES);
      o->radius = r.Float();
      pos = r.Vec();
      r.Vec(o->colour);
      r.Vec(o->light);
      break;
    }
    case D3_HIDDEN:
    case D3_MESH:
      ReadMeshPart(L, o);
      if (!L.stopped) ReadPlacement(L, o, &pos, &angles);
      break;
    case D3_GROUP:
    case D3_CAMERA: ReadPlacement(L, o, &pos, &angles); break;
    case D3_LIGHT:
    case D3_RLIGHT:
    case D3_PLIGHT:
    case D3_SLIGHT: ReadLightPart(L, o, &pos, &angles); break;
    default:
      err_Message("Unkown Object-Type in rd_object()!");
      // Without its type-specific part the rest of the file cannot be
      // found: the load ends here, as if the file were cut.
      L.Stop(nullptr);
      break;
  }
  if (!L.Ok()) {
    o->parent = nullptr;
    d3_DisposeObject(o);
    return nullptr;
  }
  d3_SetObjectAngle(o, &angles);
  d3_SetObjectPos(o, &pos);
  o->flags_a |= D3FA_SAVED;
  if (hidden) {
    d3_ShowObject(o, 0);
    if (o->name[0] != '!') {
      const size_t n = strnlen(o->name, kNameMax - 1);
      std::memmove(o->name + 1, o->name, n);
      o->name[0] = '!';
      o->name[n + 1] = 0;
    }
  }
  return o;
}

// Puts a top-level object at the end of the universe's list. Dummies, which
// d3_LinkObjectToUniverse leaves out of the list, are appended as siblings of
// the last object, so that a top-level dummy of a file is not lost.
void LinkTopLevel(tp_d3object* o) {
  if (o->type != D3_DUMMY) {
    d3_LinkObjectToUniverse(o);
    return;
  }
  if (!IsListEnd(d3_W.last)) {
    d3_AppendSibling(d3_W.last, o);
    return;
  }
  o->universe = d3_Universe;
  o->prev = &d3_ListBegin;
  o->next = &d3_ListEnd;
  d3_W.first = d3_W.last = o;
  o->flags_a |= D3FA_GROUPHEAD | D3FA_LINKED;
}

struct Item {
  tp_d3object* o;
  bool gap;
};

// One record with its children and its following siblings. The objects are
// linked into the universe (no parent) or attached as the parent's last
// children. Returns the first object that stays, or null.
tp_d3object* ReadChain(Load& L, tp_d3object* parent, int depth) {
  std::vector<Item> items;
  while (!L.stopped) {
    bool gap = false;
    tp_d3object* o = ReadRecord(L, parent, &gap);
    if (!o) break;
    items.push_back({o, gap});
    const uint8_t child = L.r.Byte();
    if (!L.Ok()) break;
    if (child) {
      if (depth + 1 >= kMaxDepth) {
        L.Stop("rd_object(): Objects nested deeper than 256 levels...");
        break;
      }
      ReadChain(L, o, depth + 1);
      if (L.stopped) break;
    }
    const uint8_t sibling = L.r.Byte();
    if (!L.Ok() || !sibling) break;
  }

  // A gap stays only while it carries a child or a sibling that stays, so
  // the gaps that go are the childless ones at the end of the chain.
  size_t keep = items.size();
  while (keep > 0 && items[keep - 1].gap && !items[keep - 1].o->child) --keep;

  for (size_t i = 0; i < keep; ++i) {
    tp_d3object* o = items[i].o;
    // Each object is put behind the one before it (d3_AttachChild would cut
    // a chain hung on at once). A gap below a parent stays in the parent's
    // chain: linking it into the top-level list as well would put it in two
    // chains at once.
    if (!parent)
      LinkTopLevel(o);
    else if (i == 0)
      d3_AttachChild(parent, o);
    else
      d3_AppendSibling(items[i - 1].o, o);
  }
  // The event lists follow the records, the last sibling's first.
  const bool events = L.At(0x00A7);
  for (size_t i = items.size(); i-- > 0;) {
    tp_d3object* o = items[i].o;
    const bool stays = i < keep;
    if (events && !L.stopped) {
      if (!d3e_ReadObjectEvents(L.r.f, stays ? o : nullptr)) L.Stop(nullptr);
    }
    if (!stays) {
      o->parent = nullptr;
      d3_DisposeObject(o);
      continue;
    }
    o->group_mask = (o->type == D3_DUMMY || o->klass == 2 || o->klass == 3 || o->klass == 4) ? -1 : 0;
    if (L.upload) UploadObjectTextures(o);
  }
  return keep ? items[0].o : nullptr;
}

// ---- writing ---------------------------------------------------------------------

void WrFloat(t_vfs_file* f, float v) {
  int32_t i;
  std::memcpy(&i, &v, 4);
  bio_wr_int(f, i);
}

void WrName(t_vfs_file* f, const char* name) {
  char n[64];
  CopyName(n, name);
  bio_wr_string(f, n);
}

bool Saved(const tp_d3object* o) { return (o->flags_a & D3FA_SAVED) != 0; }

// The first saved object of a chain from o on (children: any; siblings: not
// past the next group head).
tp_d3object* FirstSaved(tp_d3object* o) {
  for (; !IsListEnd(o) && !(o->flags_a & D3FA_GROUPHEAD); o = o->next)
    if (Saved(o)) return o;
  return nullptr;
}
tp_d3object* FirstSavedChild(tp_d3object* parent) {
  for (tp_d3object* c = parent->child; !IsListEnd(c); c = c->next)
    if (Saved(c)) return c;
  return nullptr;
}

// The model's base name: the first instance's model without a trailing "_"
// and one digit.
void BaseModelName(const tp_d3object* o, char out[64]) {
  out[0] = 0;
  if (!o->draw || !o->draw->inst[0].stock) return;
  CopyName(out, o->draw->inst[0].stock->name);
  const size_t n = std::strlen(out);
  if (n >= 2 && out[n - 2] == '_' && out[n - 1] >= '0' && out[n - 1] <= '9') out[n - 2] = 0;
}

void WritePlacement(t_vfs_file* f, const tp_d3object* o) {
  bio_wr_vec3(f, &o->pos);
  bio_wr_vec3(f, &o->angles);
  const bool saved = (o->flags_a & D3FA_SAVEVALUES) != 0;
  bio_wr_byte(f, saved ? 1 : 0);
  if (saved) {
    bio_wr_vec3(f, o->colour);
    bio_wr_vec3(f, o->light);
  }
  for (const auto& pair : o->pairs) {
    bio_wr_vec3(f, &pair[0]);
    bio_wr_vec3(f, &pair[1]);
  }
}

void WriteTypePart(t_vfs_file* f, const tp_d3object* o, int32_t type) {
  switch (type) {
    case D3_DUMMY:
      bio_wr_byte(f, (o->flags_a & D3FA_SAVEVALUES) ? 1 : 0);
      WrFloat(f, o->radius);
      bio_wr_vec3(f, &o->pos);
      bio_wr_vec3(f, o->colour);
      bio_wr_vec3(f, o->light);
      break;
    case D3_HIDDEN:
    case D3_MESH: {
      bio_wr_byte(f, (o->flags_a & D3FA_NOCAMREF) ? 1 : 0);
      bio_wr_byte(f, 1);
      bio_wr_byte(f, (o->flags_b & D3FB_SHADOW) ? 1 : 0);
      bio_wr_byte(f, static_cast<uint8_t>(o->flags_c & 3));
      bio_wr_byte(f, (o->flags_c & 0x04) ? 1 : 0);
      bio_wr_byte(f, (o->flags_c & 0x08) ? 1 : 0);
      bio_wr_byte(f, (o->flags_c & 0x10) ? 1 : 0);
      bio_wr_int(f, 0);
      const int32_t n = o->draw ? o->draw->inst_count : 0;
      bio_wr_int(f, n);
      if (n > 0) {
        char base[64];
        BaseModelName(o, base);
        bio_wr_string(f, base);
      }
      WritePlacement(f, o);
      break;
    }
    case D3_GROUP:
    case D3_CAMERA: WritePlacement(f, o); break;
    case D3_LIGHT:
    case D3_RLIGHT:
    case D3_PLIGHT:
    case D3_SLIGHT: {
      const lightinfo* li = o->light_info;
      const lightinfo none{};
      if (!li) li = &none;
      bio_wr_byte(f, 1);
      bio_wr_byte(f, (o->flags_b & D3FB_PLIGHTOFF) ? 1 : 0);
      bio_wr_vec3(f, o->light);
      bio_wr_vec3(f, o->colour);
      bio_wr_vec3(f, &o->pos);
      bio_wr_vec3(f, &o->angles);
      WrFloat(f, li->flicker_strength);
      bio_wr_int(f, li->flicker_interval);
      for (const d3_LightKey& e : li->key) {
        WrFloat(f, e.range);
        WrFloat(f, e.intensity);
        WrFloat(f, e.attenuation);
        bio_wr_vec3(f, e.colour);
        bio_wr_vec3(f, &e.pos);
        bio_wr_vec3(f, &e.angles);
        WrFloat(f, e.flicker_strength);
        bio_wr_int(f, e.flicker_interval);
      }
      break;
    }
    default: err_Message("Unknown Object-Type in wr_object()!"); break;
  }
}

// One record with its saved children and its following saved siblings.
void WriteChain(t_vfs_file* f, tp_d3object* o, int depth) {
  std::vector<tp_d3object*> chain;
  for (; o; o = FirstSaved(o->next)) {
    chain.push_back(o);
    if (!Saved(o)) {
      bio_wr_byte(f, 0);
    } else {
      bio_wr_byte(f, 1);
      const bool hidden = o->type == D3_HIDDEN;
      const int32_t type = hidden ? o->parked_type : o->type;
      WrName(f, hidden && o->name[0] == '!' ? o->name + 1 : o->name);
      bio_wr_int(f, o->scene_value);
      bio_wr_int(f, o->klass);
      bio_wr_int(f, type);
      bio_wr_byte(f, hidden ? 1 : 0);
      WriteTypePart(f, o, type);
    }
    tp_d3object* child = FirstSavedChild(o);
    if (child && depth + 1 >= kMaxDepth) {
      // A reader takes no deeper levels: the file stays readable without them.
      err_Message("wr_object(): Objects nested deeper than 256 levels are not saved...");
      child = nullptr;
    }
    bio_wr_byte(f, child ? 1 : 0);
    if (child) WriteChain(f, child, depth + 1);
    bio_wr_byte(f, FirstSaved(o->next) ? 1 : 0);
  }
  for (size_t i = chain.size(); i-- > 0;) d3e_WriteEvents(f, chain[i]->events);
}

}  // namespace

int d3_ScenePresetCount(int32_t version) {
  if (version >= V(0x00BA)) return 7;
  if (version >= V(0x00A5)) return 6;
  if (version >= V(0x00A1)) return 4;
  return 0;
}

tp_floor* d3_ReadFloorSection(t_vfs_file* f, int32_t version) {
  return d3_Svc.ReadFloorSection ? d3_Svc.ReadFloorSection(f, version) : nullptr;
}

void d3_WriteFloorSection(t_vfs_file* f, tp_floor* floor) {
  if (d3_Svc.WriteFloorSection) d3_Svc.WriteFloorSection(f, floor);
}

tp_d3object* rd_object(t_vfs_file* f, tp_d3object* parent, int32_t version, int upload) {
  if (!f || version < V(0x000B)) return nullptr;
  Load L{Reader{f}, version, upload, FileName(f, nullptr)};
  return ReadChain(L, parent, 0);
}

void wr_object(t_vfs_file* f, tp_d3object* o) {
  if (!f || !o) return;
  WriteChain(f, o, 0);
}

bool d3_LoadScene(const char* name, t_vfs_file* f, d3_Progress progress) {
  t_vfs_file* own = nullptr;
  if (!f) {
    if (!name || !(own = vfs_fopen(name, "rb"))) return false;
    f = own;
  }
  Load L{Reader{f}, 0, 0, FileName(f, name)};
  L.version = L.r.Int();
  if (L.r.cut || (L.version & static_cast<int32_t>(0xFFFF0000u)) != D3_SCENE_MAGIC || (L.version & 0xFFFF) == 0) {
    if (own) vfs_fclose(own);
    return false;
  }
  ++d3_FrameBusy;
  Reader& r = L.r;
  tp_floor* floor = nullptr;
  if (!L.At(0x000B)) {
    err_Message("Scene too old... Sorry!");
  } else {
    // The head is read whole before any of it is applied: a cut head
    // changes nothing.
    char camera[64];
    r.Name(camera);
    r.Int();  // reserved
    float ambient[3], light_dir[3];
    r.Vec(ambient);
    std::memcpy(light_dir, d3_W.light_dir, sizeof light_dir);
    if (L.At(0x00B5)) r.Vec(light_dir);
    int32_t walkgrid = d3_Universe->walkgrid_size;
    if (L.At(0x00B7))
      walkgrid = r.Int();
    else if (L.At(0x00B3))
      walkgrid = 0;
    uint32_t fog_colour = 0;
    float fog_start = 0.0f, fog_end = 0.0f;
    if (L.At(0x00B3)) {
      fog_colour = static_cast<uint32_t>(r.Int());
      fog_start = r.Float();
      fog_end = r.Float();
    }
    d3_PhasePreset phase[7];
    std::memcpy(phase, d3_W.phase, sizeof phase);
    for (d3_PhasePreset& p : phase) {
      std::memcpy(p.ambient, ambient, sizeof ambient);
      p.light_dir[0] = p.light_dir[1] = p.light_dir[2] = 0.0f;
    }
    if (L.At(0x00A2)) {
      const int k = d3_ScenePresetCount(L.version);
      for (int i = 0; i < k; ++i) {
        d3_PhasePreset& p = phase[i];
        r.Vec(p.ambient);
        if (!L.At(0x00B3)) continue;
        if (L.At(0x00B5)) r.Vec(p.light_dir);
        for (d3_FogPreset& e : p.fog) {
          e.colour = static_cast<uint32_t>(r.Int());
          e.start = r.Float();
          e.end = r.Float();
        }
      }
    }
    if (L.Ok()) {
      std::memcpy(d3_W.ambient, ambient, sizeof ambient);
      std::memcpy(d3_W.light_dir, light_dir, sizeof light_dir);
      d3_Universe->walkgrid_size = walkgrid;
      if (L.At(0x00B3)) d3_SetFog(fog_start, fog_end, fog_colour);
      std::memcpy(d3_W.phase, phase, sizeof phase);
    }
    const int32_t count = L.stopped ? 0 : r.Int();
    if (L.Ok()) {
      // The scene brings its own camera.
      if (d3_ActiveCamera) d3_KillObject(d3_ActiveCamera);
      d3_ActiveCamera = nullptr;
      if (count < 0) L.Stop("d3_LoadScene(): Invalid number of objects...");
      for (int32_t i = 0; i < count && !L.stopped; ++i) {
        ReadChain(L, nullptr, 0);
        if (progress && !L.stopped) progress(0, i, count);
      }
    }
    if (!L.stopped) {
      const uint8_t has_floor = r.Byte();
      if (L.Ok() && has_floor) {
        floor = d3_ReadFloorSection(f, L.version);
        // A section read to its end without making a floor leaves the file
        // readable; without the section's end the events cannot be found.
        const bool skipped = !floor && d3_Svc.FloorSectionSkipped && d3_Svc.FloorSectionSkipped();
        if (!floor && !skipped) L.Stop("d3_LoadScene(): Could not read the floor section...");
      }
    }
    for (tp_d3object* o = d3_W.first; !IsListEnd(o); o = o->next) {
      if (o->type != D3_CAMERA || strncasecmp(o->name, camera, kNameMax) != 0) continue;
      if (o->flags_a & D3FA_SAVEVALUES) {
        const tp_vec pos{o->colour[0], o->colour[1], o->colour[2]};
        const tp_vec angles{o->light[0], o->light[1], o->light[2]};
        d3_SetObjectPos(o, &pos);
        d3_SetObjectAngle(o, &angles);
      }
      d3_ActivateCamera(o);
      break;
    }
    // The universe's camera went with the old active camera: the scene's
    // camera takes its place, so that selecting the universe again shows it.
    if (!d3_W.camera && d3_ActiveCamera) d3_W.camera = d3_ActiveCamera;
    if (L.At(0x00A7) && !L.stopped) d3e_ReadSceneEvents(f);
  }
  if (own) vfs_fclose(own);

  if (!L.At(0x00B1) && floor) {
    for (tp_d3object* o = d3_W.first; !IsListEnd(o); o = o->next) {
      if (o->type != D3_PLIGHT) continue;
      if (tp_d3object* c = CloneObject(o)) {
        const size_t n = std::strlen(c->name);
        std::snprintf(c->name + n, sizeof c->name - n, "%s", "boden");
        c->flags_b |= D3FB_PLIGHTOFF;
        d3_LinkObjectToUniverse(c);
      }
      break;
    }
  }
  const bool has_floor = floor || d3_W.floor;
  if (has_floor) {
    if (d3_Svc.DestroyHeightMap) d3_Svc.DestroyHeightMap();
  } else if (d3_Svc.RebuildHeightMap) {
    d3_Svc.RebuildHeightMap();
  }
  if (d3_Universe->walkgrid_size == 0) d3_Universe->walkgrid_size = has_floor ? 128 : 64;
  if (floor) {
    // A floor the universe held before would be lost with its reference.
    if (d3_W.floor && d3_W.floor != floor && d3_Svc.DestroyFloor) d3_Svc.DestroyFloor(d3_W.floor);
    d3_W.floor = floor;
  }
  if (d3_Svc.UploadAllTextures) d3_Svc.UploadAllTextures(progress);
  --d3_FrameBusy;
  if (name) std::snprintf(d3_Universe->name, sizeof d3_Universe->name, "%.127s", name);
  d3_Universe->loaded = 1;
  d3_W.deflate = 0;
  return true;
}

void d3_SaveScene(const char* name, t_vfs_file* f) {
  t_vfs_file* own = nullptr;
  if (!f) {
    if (!name || !(own = vfs_fopen(name, "wb"))) return;
    f = own;
  }
  bio_wr_int(f, D3_SCENE_VERSION);
  WrName(f, d3_ActiveCamera ? d3_ActiveCamera->name : "");
  bio_wr_int(f, 0);
  bio_wr_vec3(f, d3_W.ambient);
  bio_wr_vec3(f, d3_W.light_dir);
  bio_wr_int(f, d3_Universe->walkgrid_size);
  bio_wr_int(f, static_cast<int32_t>(d3_Fog.colour));
  WrFloat(f, d3_Fog.start);
  WrFloat(f, d3_Fog.end);
  for (const d3_PhasePreset& p : d3_W.phase) {
    bio_wr_vec3(f, p.ambient);
    bio_wr_vec3(f, p.light_dir);
    for (const d3_FogPreset& e : p.fog) {
      bio_wr_int(f, static_cast<int32_t>(e.colour));
      WrFloat(f, e.start);
      WrFloat(f, e.end);
    }
  }
  // Each group head writes the rest of its group as its siblings.
  std::vector<tp_d3object*> heads;
  for (tp_d3object* o = d3_W.first; !IsListEnd(o); o = o->next)
    if (o->flags_a & D3FA_GROUPHEAD) heads.push_back(o);
  bio_wr_int(f, static_cast<int32_t>(heads.size()));
  for (tp_d3object* o : heads) wr_object(f, o);
  // A floor without its module to write it is left out: a set present byte
  // without the section would make the rest of the file unreadable.
  const bool floor = d3_W.floor && d3_Svc.WriteFloorSection;
  if (d3_W.floor && !floor) err_Message("d3_SaveScene(): No floor module: the floor is not saved...");
  bio_wr_byte(f, floor ? 1 : 0);
  if (floor) d3_WriteFloorSection(f, d3_W.floor);
  d3e_WriteEvents(f, d3_Universe->events);
  if (own) vfs_fclose(own);
}

void d3_SaveObjectGroup(const char* name, t_vfs_file* f) {
  t_vfs_file* own = nullptr;
  if (!f) {
    if (!name || !(own = vfs_fopen(name, "wb"))) return;
    f = own;
  }
  bio_wr_int(f, D3_SCENE_VERSION);
  std::vector<tp_d3object*> heads;
  for (tp_d3object* o = d3_W.first; !IsListEnd(o); o = o->next)
    if (o->flags_a & D3FA_GROUPHEAD) heads.push_back(o);
  bio_wr_int(f, static_cast<int32_t>(heads.size()));
  for (tp_d3object* o : heads) wr_object(f, o);
  if (own) vfs_fclose(own);
}

tp_d3object* d3_LoadObjectGroup(const char* name, t_vfs_file* f, tp_d3object* parent) {
  t_vfs_file* own = nullptr;
  if (!f) {
    if (!name || !(own = vfs_fopen(name, "rb"))) return nullptr;
    f = own;
  }
  Load L{Reader{f}, 0, 1, FileName(f, name)};
  L.version = L.r.Int();
  tp_d3object* first = nullptr;
  if (!L.r.cut && (L.version & static_cast<int32_t>(0xFFFF0000u)) == D3_SCENE_MAGIC && L.At(0x000B)) {
    if (!L.At(0x00AE)) {
      first = ReadChain(L, parent, 0);
    } else {
      const int32_t count = L.r.Int();
      if (!L.Ok()) {
      } else if (count < 0) {
        L.Stop("d3_LoadObjectGroup(): Invalid number of objects...");
      } else {
        for (int32_t i = 0; i < count && !L.stopped; ++i) {
          tp_d3object* o = ReadChain(L, parent, 0);
          if (!first) first = o;
        }
      }
    }
  }
  if (own) vfs_fclose(own);
  return first;
}
