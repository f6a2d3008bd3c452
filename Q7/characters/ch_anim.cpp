// Character animations (names, loading, starting, the hand-over morph),
// attached objects, the transport cart and the low-detail mesh.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ch_intern.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3t.h"
#include "d3fl.h"
#include "d3sm.h"
#include "m_alloc.h"

int ch_LowpolyMode = 0;

namespace {

constexpr float kCartDistance = 70.0f;

// Start modes of the engine's slots as the characters use them: once and
// held at the end (marked ended, never deleted under the character's
// pointers), or several passes held at the end; 0 passes play on until cut.
int32_t ModeOnce() { return D3AM_KEEP | 1; }
int32_t ModePasses(int loops) { return D3AM_KEEP | (loops & D3AM_PASSES); }

// An animation name from scripts and data never leaves the animation folder.
bool SafeName(const char* name) {
  if (!name || !name[0]) return false;
  if (std::strstr(name, "..") || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
  return true;
}

// The animation name with backslashes turned into slashes.
void Normalise(const char* in, char* out, size_t size) {
  std::snprintf(out, size, "%s", in);
  for (char* p = out; *p; ++p)
    if (*p == '\\') *p = '/';
}

bool IsWalkStream(const char* name) {
  return std::strncmp(name, "bewegung/gehen", 14) == 0 || std::strncmp(name, "bewegung/karren_ziehen", 22) == 0;
}

// File and stream name of animation `anim` for the character's kind.
bool Names(const ch_t* c, const char* anim, char* file, size_t file_size, char* stream, size_t stream_size) {
  if (!SafeName(anim)) return false;
  char a[96];
  Normalise(anim, a, sizeof a);
  std::snprintf(file, file_size, "character/%s/%s_%s.baf", c->kind, a, c->kind);
  std::snprintf(stream, stream_size, "%s_%s", a, c->kind);
  return true;
}

// The stream of a named animation, loaded into the stock when needed.
tp_animstream* Stream(const ch_t* c, const char* anim) {
  char file[320], stream[160];
  if (!Names(c, anim, file, sizeof file, stream, sizeof stream)) return nullptr;
  if (tp_animstream* s = d3_FindAnimStream(stream)) return s;
  char a[96];
  Normalise(anim, a, sizeof a);
  return d3_LoadAnimStream(file, stream, IsWalkStream(a) ? 1 : 0);
}

// Frees one slot (the engine's detach goes by name and would take every
// slot of that stream).
void FreeSlot(tp_d3object* o, d3_AnimSlot* sl) {
  tp_meshinstance* mi = ch_Mesh(o);
  if (!mi || !sl || !sl->stream) return;
  tp_animstream* s = sl->stream;
  *sl = d3_AnimSlot{};
  d3_ReleaseAnimStream(s, 0);
  bool any = false;
  for (const d3_AnimSlot& x : mi->anim) any = any || x.stream;
  if (!any) mi->animated = 0;
  d3_MapAnimTracks(o);
  d3_UpdateAnimSubObjects(o);
}

// The last frame's movement of a slot whose stream does not move the object
// by itself while the slot applies root movement.
void ApplyLastMovement(tp_d3object* o, d3_AnimSlot* sl) {
  if (!o || !sl || !sl->stream || sl->stream->root_motion || !sl->root_mask) return;
  d3_ApplyAnimFrameDelta(o, sl, sl->ref_frame, sl->stream->frame_count - 1, sl->root_mask);
}

void MorphName(const ch_t* c, char* out, size_t size) {
  // Named by the slot: an address does not fit the text on 64 bits and
  // could repeat.
  std::snprintf(out, size, "morph_%i", c->slot);
}

// Frees the character's morph stream (built for it alone).
void FreeMorphStream(const ch_t* c) {
  char name[32];
  MorphName(c, name, sizeof name);
  while (tp_animstream* s = d3_FindAnimStream(name)) {
    if (s->refs > 0) break;
    d3_ReleaseAnimStream(s, 1);
  }
}

d3_AnimSlot* Attach(ch_t* c, tp_animstream* s, int32_t mode) {
  tp_meshinstance* mi = ch_Mesh(c->object);
  if (!mi || !s) return nullptr;
  return d3_AttachAnim(mi, s->name, mode, 1, D3AC_RUNNING);
}

// Attaches the animation as the character's current one; a failure leaves a
// trace naming the caller and the file.
d3_AnimSlot* AttachCurrent(ch_t* c, const char* anim, int32_t mode, const char* caller) {
  d3_AnimSlot* sl = Attach(c, Stream(c, anim), mode);
  if (!sl) {
    char file[320] = "", stream[160];
    Names(c, anim, file, sizeof file, stream, sizeof stream);
    char trace[384];
    std::snprintf(trace, sizeof trace, "%s(): Could not attach ani: %s", caller, file);
    ch_DoNothing(trace);
    return nullptr;
  }
  c->current_anim = sl;
  c->last_event_loop = 255;
  return sl;
}

bool SlotFinished(const d3_AnimSlot* sl) {
  if (!sl || !sl->stream) return true;
  if (sl->mode & D3AM_ENDED) return true;
  if (!(sl->control & D3AC_RUNNING)) return true;
  return false;
}

}  // namespace

// ---- starting animations -------------------------------------------------------

d3_AnimSlot* ch_AttachAni(ch_t* c, const char* anim, int flags) {
  if (!c || !c->object) return nullptr;
  return AttachCurrent(c, anim, (flags & 1) ? ModePasses(0) : ModeOnce(), "ch_AttachAni");
}

d3_AnimSlot* ch_AttachMotion(ch_t* c, int id) {
  if (!c || !c->object || id < 0 || id >= CH_MAX_ACTIONS) return nullptr;
  return AttachCurrent(c, ch_ActionTable[id].default_anim, ModeOnce(), "ch_AttachMotion");
}

tp_animstream* ch_SetNextAnim(ch_t* c, const char* anim, int loops) {
  if (!c || !c->object || c->next_anim) return nullptr;
  tp_animstream* s = Stream(c, anim);
  if (!s) return nullptr;
  ++s->refs;
  c->next_anim = s;
  // At least one pass; 0 is kept for the one that plays until cut.
  c->next_loops = loops == CH_LOOPS_UNTIL_CUT ? 0 : static_cast<uint8_t>(std::clamp(loops, 1, 255));
  return s;
}

int ch_AniFinished(ch_t* c) {
  if (!c) return 1;
  d3_AnimSlot* sl = c->current_anim;
  if (!sl || !sl->stream) return c->next_anim ? 0 : 1;
  // The end frame counts only in the last pass: earlier passes run through it.
  const int end = sl->stream->frame_count - 1;
  if ((sl->mode & D3AM_LASTPASS) && sl->frame >= end) return 1;
  return SlotFinished(sl) ? 1 : 0;
}

void ch_DropMorph(ch_t* c) {
  if (!c) return;
  if (c->morph_anim && c->object) {
    if (c->morph_anim->stream) FreeSlot(c->object, c->morph_anim);
  }
  c->morph_anim = nullptr;
  FreeMorphStream(c);
}

namespace {

// Builds and starts a morph from the current animation's frame to the next
// stream's frame (or the rest pose without one).
bool StartMorph(ch_t* c, tp_animstream* to, int to_frame, int duration) {
  tp_meshinstance* mi = ch_Mesh(c->object);
  d3_AnimSlot* cur = c->current_anim;
  if (!mi || !cur || !cur->stream || !mi->stock) return false;
  char name[32];
  MorphName(c, name, sizeof name);
  FreeMorphStream(c);
  if (duration < 2) duration = 2;
  tp_animstream* m = CreateMorphAnim(mi->stock, cur->stream, cur->frame, to ? nullptr : mi->stock, to, to_frame, name,
                                     duration);
  if (!m) return false;
  d3_AnimSlot* sl = Attach(c, m, ModeOnce());
  if (!sl) {
    d3_ReleaseAnimStream(m, 1);
    return false;
  }
  c->morph_anim = sl;
  return true;
}

}  // namespace

void ch_CheckAniMorph(ch_t* c) {
  if (!c || !c->object) return;
  tp_d3object* o = c->object;
  // 1. A finished current animation that no action owns ends.
  if (c->current_anim) {
    d3_AnimSlot* sl = c->current_anim;
    if (!sl->stream) {
      c->current_anim = nullptr;
    } else if (SlotFinished(sl) && !(sl->control & D3AC_REACHED) && !(c->state & CH_ST_ACTIONANIM)) {
      if (sl == c->held_anim) {
        c->current_anim = nullptr;  // the sitting pose stays
      } else {
        ApplyLastMovement(o, sl);
        FreeSlot(o, sl);
        c->current_anim = nullptr;
      }
    }
  }
  // 2. The morph.
  bool morph_ended = false;
  if (c->morph_anim) {
    // A morph is over once it shows its target frame.
    const d3_AnimSlot* m = c->morph_anim;
    if (!SlotFinished(m) && m->frame < m->stream->frame_count - 1) return;
    ch_DropMorph(c);
    morph_ended = true;
  }
  // 3. Nothing waits.
  tp_animstream* next = c->next_anim;
  if (!next) return;
  // 4. An animation still plays: morph into the next one.
  if (c->current_anim && c->current_anim->stream) {
    d3_AnimSlot* cur = c->current_anim;
    if (c->morph_anim) {
      ch_DoNothing("ch_CheckAniMorph(): huston we got a problem...");
      return;
    }
    const tp_animstream* cs = cur->stream;
    const int end_time = cs->frames[cs->frame_count - 1].time;
    const int start_frame = next->loop_start > 0 && next->loop_start < next->frame_count ? next->loop_start : 0;
    const int start_time = next->frames ? next->frames[start_frame].time : 0;
    const int now_time = cs->frames[cur->frame].time;
    const int length = static_cast<int>(std::lround((end_time + start_time - now_time) / 2.0));
    if (StartMorph(c, next, start_frame, length)) {
      ApplyLastMovement(o, cur);
      if (cur == c->held_anim) c->held_anim = nullptr;
      FreeSlot(o, cur);
      c->current_anim = nullptr;
      return;
    }
    // No morph possible: the current animation gives way at once.
    if (cur == c->held_anim) c->held_anim = nullptr;
    FreeSlot(o, cur);
    c->current_anim = nullptr;
  }
  // 5. Nothing plays: the next stream starts.
  tp_animstream* s = d3_FindAnimStream(next->name) == next ? next : nullptr;
  if (!s) {
    // Left the stock: reload it by its stream name.
    char file[320];
    std::snprintf(file, sizeof file, "character/%s/%s.baf", c->kind, next->name);
    s = d3_LoadAnimStream(file, next->name, IsWalkStream(next->name) ? 1 : 0);
  }
  const int loops = c->next_loops;  // 0: until cut
  d3_AnimSlot* sl = s ? Attach(c, s, loops == 1 ? ModeOnce() : ModePasses(loops)) : nullptr;
  if (!sl) {
    char trace[160];
    std::snprintf(trace, sizeof trace, "ch_CheckAniMorph(): Could not attach CurrentAnimStream: %s", next->name);
    ch_DoNothing(trace);
  } else {
    c->current_anim = sl;
    c->last_event_loop = 255;
    if (morph_ended && s->loop_start > 0 && s->loop_start < s->frame_count) {
      d3_SetAnimFrame(o, sl, s->loop_start);
      d3_UpdateAnimSubObjects(o);
    }
  }
  d3_ReleaseAnimStream(next, 0);
  c->next_anim = nullptr;
}

void ch_MorphToNextAni(ch_t* c) {
  if (!c || !c->object) return;
  ch_DropMorph(c);
  d3_AnimSlot* cur = c->current_anim;
  if (!cur || !cur->stream) return;
  if (StartMorph(c, nullptr, 0, 4)) {
    ApplyLastMovement(c->object, cur);
    FreeSlot(c->object, cur);
    c->current_anim = nullptr;
  }
}

int ch_LoadAnimationList(ch_t* c, int count, const char* const* names) {
  if (!c || !c->object || !names) return count;
  int remaining = count;
  for (int i = 0; i < count; ++i) {
    char file[320], stream[160];
    if (!Names(c, names[i], file, sizeof file, stream, sizeof stream)) continue;
    if (d3_FindAnimStream(stream)) {
      --remaining;
      continue;
    }
    tp_animstream* s = Stream(c, names[i]);
    if (!s) continue;
    --remaining;
    // Started once and removed again, so the stream is prepared for the model.
    if (d3_AnimSlot* sl = Attach(c, s, ModeOnce())) FreeSlot(c->object, sl);
  }
  return remaining;
}

int ch_LoadAnimations(ch_t* c, int count, ...) {
  const char* names[16];
  const int n = count < 0 ? 0 : (count > 16 ? 16 : count);
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < n; ++i) names[i] = va_arg(ap, const char*);
  va_end(ap);
  return ch_LoadAnimationList(c, n, names);
}

void ch_PauseAni(ch_t* c, int pause) {
  if (!c || !c->queue || !c->current_anim || !c->current_anim->stream) return;
  tp_meshinstance* mi = ch_Mesh(c->object);
  if (pause) {
    d3_PauseAnim(mi, c->current_anim->stream->name);
    c->state |= CH_ST_FROZEN;
  } else {
    d3_ResumeAnim(mi, c->current_anim->stream->name, 1);
    c->state &= static_cast<uint16_t>(~CH_ST_FROZEN);
  }
}

void ch_RestoreAni(ch_t* c, const char* anim) {
  if (!c || !c->object) return;
  d3_AnimSlot* sl = Attach(c, Stream(c, anim), ModeOnce());
  if (!sl) return;
  d3_SetAnimFrame(c->object, sl, -1);
  sl->mode |= D3AM_ENDED;
  sl->control &= ~D3AC_RUNNING;
  c->held_anim = sl;
  c->current_anim = nullptr;
}

void ch_ReleaseSitAni(ch_t* c) {
  if (!c || !(c->state & CH_ST_SITTING)) return;
  if (c->held_anim) {
    if (c->current_anim == c->held_anim) c->current_anim = nullptr;
    FreeSlot(c->object, c->held_anim);
  }
  c->held_anim = nullptr;
  c->state &= static_cast<uint16_t>(~CH_ST_SITTING);
}

// ---- attached objects ------------------------------------------------------------

void ch_SetAttachedObject(ch_t* c, int slot, const char* model) {
  if (!c || !c->object || slot < CH_SLOT_LEFT || slot > CH_SLOT_HEAD) return;
  tp_d3object** where = slot == CH_SLOT_LEFT ? &c->left_hand : slot == CH_SLOT_RIGHT ? &c->right_hand : &c->head;
  static const char* const kLinks[4] = {"", "d3_LeftHand", "d3_RightHand", "d3_Head"};
  const int previous = ch_SelectUniverseOf(c);
  if (*where) d3_KillObject(*where);
  *where = nullptr;
  if (model && model[0] && !std::strstr(model, "..") && model[0] != '/' && model[0] != '\\') {
    const tp_vec zero{0, 0, 0};
    if (tp_d3object* o = d3_CreateObject(c->object, &zero, &zero, model)) {
      d3_SetObjectLink(o, kLinks[slot]);
      *where = o;
    }
  }
  ch_RestoreUniverse(previous);
}

// ---- the cart --------------------------------------------------------------------

namespace {

tp_vec Facing(const tp_d3object* o) {
  // The object's forward direction on the ground: the engine's yaw turns +z towards -x.
  return tp_vec{-std::sin(o->angles.y), 0.0f, std::cos(o->angles.y)};
}

void CartHeight(ch_t* c, tp_d3object* cart, int force) {
  tp_supermap* grid = c->universe ? c->universe->walkgrid : nullptr;
  tp_floor* floor = d3_UniverseFloor(c->universe);
  if (!grid || !grid->cells || !floor) return;
  int x = 0, y = 0;
  float h = 0;
  if (!d3sm_3D2SuperMap(grid, &cart->pos, &x, &y, &h)) return;
  const int klass = grid->cells[y * grid->n + x].klass;
  if (klass == D3SM_BLOCKED || klass == D3SM_BORDER) return;
  int col = 0, row = 0;
  float fh = 0;
  if (!d3fl_GetFloorHeight(floor, &cart->pos, 0, &col, &row, &fh)) return;
  if (d3_UniverseIndex(c->universe) == 0) fh += 3.0f;
  const float y_new = force ? fh : cart->pos.y + (fh - cart->pos.y) * 0.25f;
  const tp_vec p{cart->pos.x, y_new, cart->pos.z};
  d3_SetObjectPos(cart, &p);
}

}  // namespace

ch_CartRecord* ch_AttachTransport(ch_t* c, tp_d3object* cart) {
  if (!c || !c->object || !cart) return nullptr;
  if (!c->cart) {
    c->cart = static_cast<ch_CartRecord*>(m_alloc_debug(sizeof(ch_CartRecord), "ch:ch_AttachTransport"));
    if (!c->cart) return nullptr;
  }
  c->cart->object = cart;
  c->cart->last_pos = tp_vec{0, 0, 0};
  c->cart->value = 0;
  const tp_vec f = Facing(c->object);
  const tp_vec p{c->object->pos.x - f.x * kCartDistance, c->object->pos.y, c->object->pos.z - f.z * kCartDistance};
  d3_SetObjectPos(cart, &p);
  d3_SetObjectAngle(cart, &c->object->angles);
  cart->flags_b |= D3FB_SHADOW;
  return c->cart;
}

void ch_DetachTransport(ch_t* c) {
  if (!c) return;
  m_free(c->cart);
  c->cart = nullptr;
}

void ch_UpdateTransport(ch_t* c, int force) {
  if (!c || !c->object || !c->cart || !c->cart->object) return;
  tp_d3object* cart = c->cart->object;
  const tp_vec P{c->object->pos.x + c->object->offset.x, c->object->pos.y + c->object->offset.y,
                 c->object->pos.z + c->object->offset.z};
  const tp_vec& L = c->cart->last_pos;
  if (!force && std::fabs(P.x - L.x) <= 0.01f && std::fabs(P.y - L.y) <= 0.01f && std::fabs(P.z - L.z) <= 0.01f)
    return;
  const float moved = std::sqrt((P.x - L.x) * (P.x - L.x) + (P.z - L.z) * (P.z - L.z));
  const tp_vec f = Facing(cart);
  tp_vec q{cart->pos.x + f.x * moved, cart->pos.y, cart->pos.z + f.z * moved};
  float dx = P.x - q.x, dz = P.z - q.z;
  float d = std::sqrt(dx * dx + dz * dz);
  if (d < 1e-4f) {
    // On the character: fall back to behind it along its facing.
    const tp_vec cf = Facing(c->object);
    dx = cf.x;
    dz = cf.z;
    d = 1.0f;
  }
  q.x = P.x - dx / d * kCartDistance;
  q.z = P.z - dz / d * kCartDistance;
  d3_SetObjectPos(cart, &q);
  const tp_vec angles{cart->angles.x, std::atan2(-dx, dz), cart->angles.z};
  d3_SetObjectAngle(cart, &angles);
  CartHeight(c, cart, force);
  c->cart->last_pos = P;
}

// ---- the low-detail mesh ---------------------------------------------------------

void ch_Updatelowpoly(ch_t* c) {
  if (!c || !c->object || !c->lowpoly || ch_LowpolyMode == 0) return;
  tp_d3object* full = c->object;
  tp_d3object* low = c->lowpoly;
  const bool hidden = (c->state & CH_ST_HIDDEN) != 0;
  bool show_full = true;
  if (c->state & CH_ST_FORCELOW) {
    show_full = false;
  } else if (d3_UniverseIndex(c->universe) == 0) {
    show_full = false;
    if (ch_LowpolyMode == 1 && d3_ActiveCamera) {
      const tp_vec& cam = d3_ActiveCamera->pos;
      show_full = d3_VecNear(&cam, &full->pos, 1500.0f) != 0;
    }
  }
  const bool in_view = c->building_id == ch_ViewedBuilding && (ch_ViewedRoom == -1 || c->room_id == ch_ViewedRoom);
  d3_ShowObject(full, show_full && !hidden);
  d3_ShowObject(low, !show_full && !hidden && in_view);
  d3_SetObjectPos(low, &full->pos);
  d3_SetObjectAngle(low, &full->angles);
  // The low-detail walk follows the full walk frame by frame.
  d3_AnimSlot* cur = c->current_anim;
  tp_meshinstance* lm = ch_Mesh(low);
  if (!cur || !cur->stream || !lm || (c->state & CH_ST_NOLOWANIM)) return;
  const char* name = cur->stream->name;
  if (!std::strstr(name, "gehen") && !std::strstr(name, "karren_ziehen")) return;
  char anim[96];
  std::snprintf(anim, sizeof anim, "%s", name);
  if (char* cut = std::strrchr(anim, '_')) *cut = 0;
  char file[320], stream[160];
  std::snprintf(file, sizeof file, "lowpolycharacter/%s/%s_%s_LOW.baf", c->lowpoly_kind, anim, c->lowpoly_kind);
  std::snprintf(stream, sizeof stream, "%s_%s_LOW.baf", anim, c->lowpoly_kind);
  d3_AnimSlot* ls = nullptr;
  for (d3_AnimSlot& x : lm->anim)
    if (x.stream && std::strcmp(x.stream->name, stream) == 0) ls = &x;
  if (!ls) {
    tp_animstream* s = d3_FindAnimStream(stream);
    if (!s) s = d3_LoadAnimStream(file, stream, 1);
    ls = s ? d3_AttachAnim(lm, s->name, ModePasses(0), 0, D3AC_RUNNING) : nullptr;
    if (!ls) {
      char trace[384];
      std::snprintf(trace, sizeof trace, "ch_Updatelowpoly(): Could not attach ani: %s", file);
      ch_DoNothing(trace);
      c->state |= CH_ST_NOLOWANIM;
      return;
    }
  }
  if (ls->stream && cur->frame < ls->stream->frame_count) d3_SetAnimFrame(low, ls, cur->frame);
}

void ch_SetDetail(int level) {
  if (level >= 2)
    for (ch_t* c : ch_Table)
      if (c && c->lowpoly) {
        const int previous = ch_SelectUniverseOf(c);
        d3_KillObject(c->lowpoly);
        c->lowpoly = nullptr;
        ch_RestoreUniverse(previous);
      }
  ch_LowpolyMode = 2 - level;
  if (ch_LowpolyMode < 0) ch_LowpolyMode = 0;
}
