// Keyframe object animations: one whole mesh or camera moved and turned
// along a list of keys (camera flights, doors, flying objects), made in
// memory or read from .oam files, played once per frame by the per-object
// animation update.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bio.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_io.h"
#include "err.h"
#include "m_alloc.h"
#include "tb.h"
#include "vfs.h"

static_assert(offsetof(d3_ObjAnimKey, pos) == 4 && offsetof(d3_ObjAnimKey, angles) == 20 &&
                  offsetof(d3_ObjAnimKey, pos_tan) == 32 && offsetof(d3_ObjAnimKey, pos_tan_next) == 48 &&
                  offsetof(d3_ObjAnimKey, ang_tan) == 64 && offsetof(d3_ObjAnimKey, ang_tan_next) == 76,
              "key record as stored in .oam files");

namespace {

bool Animatable(const tp_d3object* o) { return o->type == D3_MESH || o->type == D3_CAMERA; }

// A segment of no time (or less) would never be left: it lasts one tick.
int32_t Dur(const d3_ObjAnimKey& k) { return k.duration > 0 ? k.duration : 1; }

int Last(const tp_objanim* a) { return a->key_count - 1; }

int NextOf(const tp_objanim* a, int current) {
  return d3_NextKey(a->mode, 0, 0, current, 0, Last(a), a->key_count);
}

// The last key's segment (the closing one of a loop) lasts as long as the
// one before it; 3 engine ticks per unit given.
void ScaleDurations(d3_ObjAnimKey* keys, int n) {
  keys[n - 1].duration = keys[n - 2].duration;
  for (int i = 0; i < n; ++i) {
    const int64_t d = static_cast<int64_t>(keys[i].duration) * 3;
    // Never zero or negative (see Dur), never beyond 32 bits.
    keys[i].duration = static_cast<int32_t>(std::clamp<int64_t>(d, 1, INT32_MAX));
  }
}

int32_t StartMode(int32_t mode) {
  mode &= ~D3AM_ENDED;
  // A single pass is the last pass: counting it down at the end would give
  // 0, which plays on without end.
  if ((mode & D3AM_PASSES) == 1) mode |= D3AM_LASTPASS;
  return mode;
}

// Durations, start pose and the first key; the record goes to the object.
void Begin(tp_d3object* o, tp_objanim* a) {
  a->unused = 100;
  a->speed = 1.0f;
  a->fraction = 0.0f;
  ScaleDurations(a->keys, a->key_count);
  a->start_pos = o->pos;
  a->start_angles = o->angles;
  if (a->mode & D3AM_BACKWARDS) {
    a->current = Last(a);
    a->tick = a->keys[a->current].duration - 1;
    a->next = NextOf(a, a->current);
  } else {
    a->current = 0;
    a->next = 1;
    a->tick = 0;
  }
  o->objanim = a;
}

void ZeroTangents(d3_ObjAnimKey& k) {
  for (int i = 0; i < 3; ++i) k.pos_tan[i] = k.pos_tan_next[i] = k.ang_tan[i] = k.ang_tan_next[i] = 0.0f;
}

// Counts a wrap or turn down; from 2 to 1 the last pass begins. 0 stays 0.
void CountPass(tp_objanim* a) {
  const int32_t passes = a->mode & D3AM_PASSES;
  if (passes == 0) return;
  a->mode = (a->mode & ~D3AM_PASSES) | (passes - 1);
  if (passes == 2) a->mode |= D3AM_LASTPASS;
}

void SetPos(tp_d3object* o, const tp_vec& base, const float off[3]) {
  const tp_vec p{base.x + off[0], base.y + off[1], base.z + off[2]};
  d3_SetObjectPos(o, &p);
}
void SetAngles(tp_d3object* o, const tp_vec& base, const float off[3]) {
  if (o->type >= D3_LIGHT) return;
  const tp_vec v{base.x + off[0], base.y + off[1], base.z + off[2]};
  d3_SetObjectAngle(o, &v);
}

bool IsZero(const float v[3]) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

// Places the object at the current tick between the current and the next key.
void Evaluate(tp_d3object* o, tp_objanim* a) {
  const d3_ObjAnimKey& c = a->keys[a->current];
  const d3_ObjAnimKey& n = a->keys[a->next];
  const bool back = (a->mode & D3AM_BACKWARDS) != 0;
  const float s = back ? 1.0f - static_cast<float>(a->tick) / static_cast<float>(Dur(n))
                       : static_cast<float>(a->tick) / static_cast<float>(Dur(c));
  float pos[3], ang[3];
  if (a->mode & D3AM_SMOOTH) {
    // A segment's tangents are stored in the key it leaves when played forward.
    const bool reversed = back && a->next < a->current;
    const d3_ObjAnimKey& seg = reversed ? n : c;
    for (int i = 0; i < 3; ++i) {
      if (reversed) {
        pos[i] = d3_Hermite(c.pos[i], n.pos[i], -seg.pos_tan_next[i], -seg.pos_tan[i], s);
        ang[i] = d3_Hermite(c.angles[i], n.angles[i], -seg.ang_tan_next[i], -seg.ang_tan[i], s);
      } else {
        pos[i] = d3_Hermite(c.pos[i], n.pos[i], seg.pos_tan[i], seg.pos_tan_next[i], s);
        ang[i] = d3_Hermite(c.angles[i], n.angles[i], seg.ang_tan[i], seg.ang_tan_next[i], s);
      }
    }
    SetPos(o, a->start_pos, pos);
    SetAngles(o, a->start_angles, ang);
    return;
  }
  for (int i = 0; i < 3; ++i) {
    pos[i] = c.pos[i] * (1.0f - s) + n.pos[i] * s;
    ang[i] = c.angles[i] * (1.0f - s) + n.angles[i] * s;
  }
  if (!IsZero(pos)) SetPos(o, a->start_pos, pos);
  if (!IsZero(ang)) SetAngles(o, a->start_angles, ang);
}

// On the last pass the motion eases into the last key.
void ClearEndTangents(tp_objanim* a) {
  const int last = Last(a);
  if (!(a->mode & D3AM_SMOOTH) || !(a->mode & D3AM_LASTPASS) || (a->mode & D3AM_PINGPONG)) return;
  if ((a->control & D3OA_ENDTANGENTS) || a->current == last) return;
  d3_ObjAnimKey& before = a->keys[last - 1];
  d3_ObjAnimKey& end = a->keys[last];
  for (int i = 0; i < 3; ++i) before.pos_tan_next[i] = before.ang_tan_next[i] = end.pos_tan[i] = end.ang_tan[i] = 0.0f;
  a->control |= D3OA_ENDTANGENTS;
}

// Moves across key boundaries until the tick lies in the current segment.
// Returns the key the animation finished at, or -1 while it plays on.
int Boundaries(tp_objanim* a, int64_t& t) {
  const int last = Last(a);
  d3_ObjAnimKey* k = a->keys;
  for (;;) {
    if (!(a->mode & D3AM_BACKWARDS)) {
      const int32_t d = Dur(k[a->current]);
      if (t < d) return -1;
      if (a->current < last) {
        if (a->current == last - 1 && (a->mode & D3AM_LASTPASS)) return last;
        if (a->current == last - 1 && (a->mode & D3AM_PINGPONG)) {
          // Back from the last key, just below the end of the finished segment.
          a->current = last;
          a->mode |= D3AM_BACKWARDS;
          t = d - 1;
          CountPass(a);
        } else {
          t -= d;
          ++a->current;
        }
      } else if (a->mode & D3AM_LASTPASS) {
        return last;
      } else if (a->mode & D3AM_PINGPONG) {
        a->mode |= D3AM_BACKWARDS;
        t = Dur(k[last - 1]) - 1;
        CountPass(a);
      } else {
        // The closing segment from the last key back to key 0 is done: wrap.
        t -= d;
        a->current = 0;
        CountPass(a);
        if ((a->mode & D3AM_SMOOTH) && (a->control & D3OA_LOOPTANGENT)) {
          d3_HermiteKeyTangents(&k[last], &k[0], &k[1]);
          a->control &= ~D3OA_LOOPTANGENT;
        }
      }
    } else {
      if (t >= 0) return -1;
      if (a->next > 0) {
        a->current = a->next;
        a->next = NextOf(a, a->current);
        // The backward segment from the current key to the next is the
        // next key's forward segment: the tick is measured in its duration.
        t += Dur(k[a->next]);
        continue;
      }
      if (a->mode & D3AM_LASTPASS) return 0;
      CountPass(a);
      if (a->mode & D3AM_PINGPONG) {
        t = -t;
        a->current = 0;
        a->mode &= ~D3AM_BACKWARDS;
      } else {
        a->current = last;
        t += Dur(k[last]);
      }
    }
    a->next = NextOf(a, a->current);
  }
}

// One little-endian int32; false when the file ends first. Bytes are
// counted one by one: plain files count whole elements, the others bytes.
bool ReadInt(t_vfs_file* f, int32_t* v) {
  uint8_t b[4];
  size_t got = 0;
  while (got < 4) {
    const long r = vfs_fread(b + got, 1, 4 - got, f);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  *v = static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  return true;
}

// Keys read from a file are little-endian words.
void KeysFromFile(d3_ObjAnimKey* keys, int n) {
  if constexpr (std::endian::native == std::endian::big) {
    auto* w = reinterpret_cast<uint32_t*>(keys);
    for (size_t i = 0; i < static_cast<size_t>(n) * sizeof(d3_ObjAnimKey) / 4; ++i) w[i] = __builtin_bswap32(w[i]);
  } else {
    (void)keys;
    (void)n;
  }
}

}  // namespace

tp_objanim* CreateObjAnim(tp_d3object* o, int32_t mode, tp_d3object* second, int32_t control, int key_count,
                          const d3_ObjAnimKey* keys) {
  if (!o) return nullptr;
  // Fewer than two keys make no segment (the last key's duration is taken
  // from the one before): refused, and the object keeps its animation.
  if (!keys || key_count < 2) {
    ERR_LOG("CreateObjAnim: an animation needs two keys or more", 0);
    return nullptr;
  }
  d3_DeleteObjAnim(o);
  if (!Animatable(o)) return nullptr;
  auto* a = static_cast<tp_objanim*>(m_alloc_debug(sizeof(tp_objanim), "d3_int:CreateObjAnim"));
  auto* k = static_cast<d3_ObjAnimKey*>(
      m_alloc_debug(static_cast<size_t>(key_count) * sizeof(d3_ObjAnimKey), "d3_int:CrObjAnimFrameData"));
  if (!a || !k) {
    m_free(a);
    m_free(k);
    return nullptr;
  }
  std::memcpy(k, keys, static_cast<size_t>(key_count) * sizeof(d3_ObjAnimKey));
  a->key_count = key_count;
  a->keys = k;
  a->mode = StartMode(mode);
  a->second = second;
  a->control = (control & ~D3OA_ENDTANGENTS) | D3OA_LOOPTANGENT;
  Begin(o, a);
  d3_PrepareObjAnim(a);
  o->update_time = tb_Ticks.load();
  return a;
}

tp_objanim* d3_LoadObjectAnim(const char* name, tp_d3object* o, int run) {
  if (!o || !name) return nullptr;
  if (!Animatable(o)) {
    d3_DeleteObjAnim(o);
    return nullptr;
  }
  char path[VFS_PATH_MAX];
  if (!d3_FindModelFile(name, ".oam", path)) return nullptr;
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) return nullptr;
  int32_t magic = 0, count = 0, mode = 0;
  if (!ReadInt(f, &magic) || static_cast<uint32_t>(magic) != D3_OAM_MAGIC || !ReadInt(f, &count) ||
      !ReadInt(f, &mode)) {
    vfs_fclose(f);
    ERR_LOG("d3_LoadObjectAnim: not an object animation file", 0);
    return nullptr;
  }
  void* block = nullptr;
  // The array reader refuses an element size other than the key's and any
  // array larger than what the file holds.
  const int32_t got = bio_rd_array_quick(f, static_cast<int32_t>(sizeof(d3_ObjAnimKey)), &block);
  vfs_fclose(f);
  if (!block) {
    ERR_LOG("d3_LoadObjectAnim: no keys read", 0);
    return nullptr;
  }
  if (got != count) err_Message("d3_LoadObjectAnim: Wrong number of KeyFrames in saved array!");
  if (got < 2) {
    m_free(block);
    err_Message("d3_LoadObjectAnim: Too few KeyFrames in saved array!");
    return nullptr;
  }
  auto* a = static_cast<tp_objanim*>(m_alloc_debug(sizeof(tp_objanim), "d3_io:ObjAnim"));
  if (!a) {
    m_free(block);
    return nullptr;
  }
  d3_DeleteObjAnim(o);
  a->key_count = got;
  a->keys = static_cast<d3_ObjAnimKey*>(block);
  KeysFromFile(a->keys, got);
  a->mode = StartMode(mode);
  a->second = nullptr;
  a->control = (run ? D3OA_RUNNING : 0) | D3OA_LOOPTANGENT;
  Begin(o, a);
  o->update_time = tb_Ticks.load();
  return a;
}

void d3_DeleteObjAnim(tp_d3object* o) {
  if (!o || !o->objanim) return;
  m_free(o->objanim->keys);
  m_free(o->objanim);
  o->objanim = nullptr;
}

int d3_NextKey(int32_t mode, int, int, int current, int range_start, int range_end, int count) {
  if (mode & D3AM_BACKWARDS) return current > range_start ? current - 1 : range_start + 1;
  if (current < range_end) return current + 1;
  if (mode & D3AM_LASTPASS) return std::min(current + 1, count - 1);
  if (mode & D3AM_PINGPONG) return current - 1;
  return range_start;
}

void d3_HermiteKeyTangents(d3_ObjAnimKey* p, d3_ObjAnimKey* k, d3_ObjAnimKey* n) {
  if (!p || !k || !n) return;
  const float dk = static_cast<float>(Dur(*k)), dp = static_cast<float>(Dur(*p));
  for (int i = 0; i < 3; ++i) {
    const float slope = ((n->pos[i] - k->pos[i]) / dk + (k->pos[i] - p->pos[i]) / dp) / 2.0f;
    k->pos_tan[i] = slope * dk;
    p->pos_tan_next[i] = slope * dp;
    const float turn = ((n->angles[i] - k->angles[i]) / dk + (k->angles[i] - p->angles[i]) / dp) / 2.0f;
    k->ang_tan[i] = turn * dk;
    p->ang_tan_next[i] = turn * dp;
  }
}

void d3_PrepareObjAnim(tp_objanim* a) {
  if (!a || !a->keys || a->key_count < 1 || !(a->mode & D3AM_SMOOTH)) return;
  d3_ObjAnimKey* k = a->keys;
  const int n = a->key_count, last = n - 1;
  if (a->control & D3OA_ALIGN) {
    // Each key is moved by whole turns towards the one before it, which
    // stays as it is, so an earlier pair is never undone by a later one.
    for (int i = 0; i < last; ++i) {
      float from[3], to[3];
      d3_AlignAngles(k[i].angles, k[i + 1].angles, from, to);
      for (int c = 0; c < 3; ++c) k[i + 1].angles[c] = k[i].angles[c] + (to[c] - from[c]);
    }
  }
  for (int i = 0; i < n; ++i) ZeroTangents(k[i]);
  if (n <= 2) return;
  const bool loops = !(a->mode & (D3AM_PINGPONG | D3AM_LASTPASS));
  for (int i = 1; i < last; ++i) {
    if (i == last - 1 && !loops)
      for (int c = 0; c < 3; ++c) k[i].pos_tan_next[c] = k[i].ang_tan_next[c] = 0.0f;
    d3_HermiteKeyTangents(&k[i - 1], &k[i], &k[i + 1]);
  }
  if (loops) d3_HermiteKeyTangents(&k[last - 1], &k[last], &k[0]);
}

void d3_PlayObjAnim(tp_d3object* o, uint32_t elapsed) {
  if (!o || !o->objanim) return;
  tp_objanim* a = o->objanim;
  if (!(a->control & D3OA_RUNNING) || !a->keys || a->key_count < 2) return;
  Evaluate(o, a);
  ClearEndTangents(a);
  // Whole ticks advance; the rest is kept for the next frame.
  float step = a->speed * static_cast<float>(elapsed) + a->fraction;
  if (!std::isfinite(step)) step = 0.0f;
  step = std::clamp(step, -1.0e9f, 1.0e9f);
  const float whole = std::trunc(step);
  a->fraction = step - whole;
  int64_t t = a->tick;
  t += (a->mode & D3AM_BACKWARDS) ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
  const int final_key = Boundaries(a, t);
  if (final_key < 0) {
    a->tick = static_cast<int32_t>(t);
    return;
  }
  const d3_ObjAnimKey& k = a->keys[final_key];
  SetPos(o, a->start_pos, k.pos);
  SetAngles(o, a->start_angles, k.angles);
  if (!(a->mode & D3AM_KEEP)) {
    d3_DeleteObjAnim(o);
    return;
  }
  a->control &= ~D3OA_RUNNING;
  a->mode |= D3AM_ENDED;
  a->current = a->next = final_key;
  a->tick = 0;
  a->fraction = 0.0f;
}

int32_t d3_ObjAnimMemSize(const tp_objanim* a) {
  if (!a) return 0;
  return static_cast<int32_t>(sizeof(tp_objanim) + static_cast<size_t>(std::max(a->key_count, 0)) * sizeof(d3_ObjAnimKey));
}
