// The characters in a savegame: records and the action pool written field by
// field at their file offsets (never the entry's memory: it holds pointers),
// read back into new characters and entries.
#include <cstdio>
#include <cstring>
#include <vector>

#include "ch_intern.h"
#include "ch_save.h"
#include "d3.h"
#include "d3_anim.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are copied in memory order");

namespace {

// ---- the character record --------------------------------------------------------
namespace rec {
constexpr size_t kSlot = 0, kName = 4, kBuilding = 36, kRoom = 40, kState = 44, kBase = 46, kKind = 94,
                 kPos = 158, kAngles = 174, kHidden = 186, kOwner = 187, kRight = 191, kAnim = 255;
static_assert(kName + 32 == kBuilding && kBase + 48 == kKind && kKind + 64 == kPos && kPos + 16 == kAngles &&
              kAngles + 12 == kHidden && kOwner + 4 == kRight && kRight + 64 == CH_SAVE_RECORD_OLD &&
              kAnim + 64 == CH_SAVE_RECORD);
}  // namespace rec

// ---- the action record: file offsets -------------------------------------------------
namespace act {
constexpr size_t kId = 0, kTicks = 1, kOwner = 5, kData = 9, kFade = 41, kUnion = 73, kStop = 233, kPrev = 234,
                 kNext = 238;
static_assert(kData + 32 == kFade && kFade + 32 == kUnion && kUnion + 160 == kStop && kNext + 4 == CH_SAVE_ACTION);
// The 160 bytes at kUnion stand for the entry's bytes 240..399 of the
// described layout; U(x) is the file offset of that entry offset.
constexpr size_t U(size_t entry_offset) { return kUnion + entry_offset - 240; }
// walks (45, 58)
constexpr size_t kWpCount = U(240), kWpBuffer = U(244), kPosition = U(248), kMinusOne = U(252),
                 kStepFrame = U(256), kStarted = U(260), kWpAngle = U(264), kWpDistance = U(268), kFollow = U(272),
                 kFollowName = U(276), kNextWp = U(292), kTarget = U(308), kExact = U(324), kWaitUntil = U(340),
                 kApproach = U(344), kOnFail = U(348), kWalkFlags = U(352);
// other actions
constexpr size_t kAnimName = U(240), kObjectName = U(304), kMoveTarget = U(368), kSpeed = U(376),
                 kExplicitFlag = U(380), kScriptLocation = U(380), kExplicitPos = U(384), kScriptArg = U(384),
                 kSitFlags = U(396);
static_assert(kFollowName + 16 == kNextWp && kNextWp + 12 <= kTarget && kTarget + 12 <= kExact &&
              kExact + 12 <= kWaitUntil && kOnFail + 4 == kWalkFlags && kWalkFlags + 4 <= kStop);
static_assert(kAnimName + 64 == kObjectName && kObjectName + 64 == kMoveTarget && kMoveTarget + 8 == kSpeed &&
              kExplicitPos + 12 == kSitFlags && kSitFlags + 4 == kStop);
}  // namespace act

void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
void PutF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }
void PutVec(uint8_t* p, const tp_vec& v) {
  PutF(p, v.x);
  PutF(p + 4, v.y);
  PutF(p + 8, v.z);
}
// A text into a field of n bytes, cut to n - 1 characters, zeros behind.
void PutText(uint8_t* p, size_t n, const char* s) {
  std::memset(p, 0, n);
  if (s) std::memcpy(p, s, strnlen(s, n - 1));
}

int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
float GetF(const uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
tp_vec GetVec(const uint8_t* p) { return tp_vec{GetF(p), GetF(p + 4), GetF(p + 8)}; }
// A field of n bytes into a buffer of at least n bytes, terminated.
void GetText(char* dst, const uint8_t* p, size_t n) {
  std::memcpy(dst, p, n);
  dst[n - 1] = 0;
}

bool IsWalk(uint8_t id) { return id == CH_ACT_WALK || id == CH_ACT_WALKONPATH; }

// The entry's pool index, -1 for null or an address outside the pool.
int32_t Index(const ch_ActionEntry* a) {
  if (!a || !ch_ActionQueue || a < ch_ActionQueue || a >= ch_ActionQueue + CH_POOL_SIZE) return -1;
  return static_cast<int32_t>(a - ch_ActionQueue);
}

bool Live(const ch_t* c) { return c && c->slot >= 0 && c->slot < CH_MAX_CHARACTERS && ch_Table[c->slot] == c; }

void WriteEntry(const ch_ActionEntry& a, uint8_t* r) {
  using namespace act;
  r[kId] = a.id;
  Put32(r + kTicks, a.ticks);
  Put32(r + kOwner, a.owner->slot);
  for (int i = 0; i < 8; ++i) Put32(r + kData + 4 * i, a.data[i]);
  PutF(r + kFade, a.fade_start);
  if (IsWalk(a.id)) {
    Put32(r + kWpCount, a.waypoint_count);
    // The waypoint buffer, the followed character and the failure callback
    // are this run's addresses: written as 0, never read back.
    Put32(r + kWpBuffer, 0);
    Put32(r + kPosition, a.position);
    Put32(r + kMinusOne, -1);
    r[kStepFrame] = a.last_step_frame;
    Put32(r + kStarted, a.walk_started);
    PutF(r + kWpAngle, a.wp_angle);
    PutF(r + kWpDistance, a.wp_distance);
    Put32(r + kFollow, 0);
    PutText(r + kFollowName, 16, a.follow_name);
    PutVec(r + kNextWp, a.next_wp);
    PutVec(r + kTarget, a.target_pos);
    PutVec(r + kExact, a.exact_pos);
    Put32(r + kWaitUntil, a.wait_until);
    Put32(r + kApproach, a.approach_count);
    Put32(r + kOnFail, 0);
    Put32(r + kWalkFlags, a.walk_flags);
  } else {
    PutText(r + kAnimName, 64, a.anim_name);
    PutText(r + kObjectName, 64, a.object_name);
    Put32(r + kMoveTarget, a.move_target[0]);
    Put32(r + kMoveTarget + 4, a.move_target[1]);
    // The described layout lays the speed of 46 over the room of 52, and the
    // explicit position of 51 over a script event's location and argument.
    Put32(r + kSpeed, a.move_target[2]);
    if (a.id == CH_ACT_PLAYANIM) PutF(r + kSpeed, a.speed);
    if (a.id == CH_ACT_MOVE2UNIVERSE) {
      r[kExplicitFlag] = a.explicit_pos_flag;
      PutVec(r + kExplicitPos, a.explicit_pos);
    } else {
      Put32(r + kScriptLocation, a.script_location);
      Put32(r + kScriptArg, a.script_arg);
    }
    Put32(r + kSitFlags, a.sit_flags);
  }
  r[kStop] = a.stop;
  Put32(r + kPrev, Index(a.prev));
  Put32(r + kNext, Index(a.next));
}

// The saved fields into a cleared entry; handler, links and owner are the caller's.
void ReadEntry(const uint8_t* r, ch_ActionEntry* a) {
  using namespace act;
  a->id = r[kId];
  // Every restored action starts again from its first tick.
  a->ticks = 0;
  for (int i = 0; i < 8; ++i) a->data[i] = Get32(r + kData + 4 * i);
  a->fade_start = GetF(r + kFade);
  a->wait_until = -1;
  if (IsWalk(a->id)) {
    a->waypoint_count = Get32(r + kWpCount);
    a->waypoints = nullptr;
    a->position = Get32(r + kPosition);
    a->last_step_frame = r[kStepFrame];
    a->walk_started = Get32(r + kStarted);
    a->wp_angle = GetF(r + kWpAngle);
    a->wp_distance = GetF(r + kWpDistance);
    a->follow = nullptr;  // found again by its name when the walk restarts
    GetText(a->follow_name, r + kFollowName, 16);
    a->next_wp = GetVec(r + kNextWp);
    a->target_pos = GetVec(r + kTarget);
    a->exact_pos = GetVec(r + kExact);
    a->approach_count = Get32(r + kApproach);
    a->on_fail = nullptr;
    a->walk_flags = Get32(r + kWalkFlags);
  } else {
    GetText(a->anim_name, r + kAnimName, 64);
    GetText(a->object_name, r + kObjectName, 64);
    a->move_target[0] = Get32(r + kMoveTarget);
    a->move_target[1] = Get32(r + kMoveTarget + 4);
    if (a->id == CH_ACT_PLAYANIM)
      a->speed = GetF(r + kSpeed);
    else
      a->move_target[2] = Get32(r + kSpeed);
    if (a->id == CH_ACT_MOVE2UNIVERSE) {
      a->explicit_pos_flag = r[kExplicitFlag];
      a->explicit_pos = GetVec(r + kExplicitPos);
    } else {
      a->script_location = Get32(r + kScriptLocation);
      a->script_arg = Get32(r + kScriptArg);
    }
    a->sit_flags = Get32(r + kSitFlags);
  }
  a->stop = r[kStop];
}

// A record in use. Action 0 (a motion) has the id byte of an empty record:
// its links tell it apart, since a used entry never has 0 as both its
// previous and its next entry. The file keeps a motion so; dropping it would
// cut its character's queue.
bool Used(const uint8_t* r) { return r[act::kId] != 0 || Get32(r + act::kPrev) != 0 || Get32(r + act::kNext) != 0; }

void Note(ch_NoteFn note, const char* fmt, int id) {
  if (!note) return;
  char text[160];
  std::snprintf(text, sizeof text, fmt, id);
  note(text);
}

}  // namespace

// ---- records ---------------------------------------------------------------------------

void ch_WriteRecord(const ch_t* c, int32_t owner_id, uint8_t out[CH_SAVE_RECORD]) {
  using namespace rec;
  std::memset(out, 0, CH_SAVE_RECORD);
  Put32(out + kSlot, c->slot);
  PutText(out + kName, 32, c->name);
  Put32(out + kBuilding, c->building_id);
  Put32(out + kRoom, c->room_id);
  std::memcpy(out + kState, &c->state, 2);
  PutText(out + kBase, 48, c->base_name);
  PutText(out + kKind, 64, c->kind);
  const tp_d3object* o = c->object;
  if (o) {
    // The fourth value of the position is 0.
    PutVec(out + kPos, o->pos);
    PutVec(out + kAngles, o->angles);
    out[kHidden] = o->type == D3_HIDDEN ? 1 : 0;
  }
  Put32(out + kOwner, owner_id);
  if (c->right_hand) PutText(out + kRight, 64, c->right_hand->name);
  // The held animation (sitting, holding) is what the loader restores.
  if (c->held_anim && c->held_anim->stream) PutText(out + kAnim, 64, c->held_anim->stream->name);
}

void ch_ReadRecord(const uint8_t* in, size_t bytes, ch_SavedCharacter* s) {
  using namespace rec;
  *s = ch_SavedCharacter{};
  s->slot = Get32(in + kSlot);
  GetText(s->name, in + kName, 32);
  s->building_id = Get32(in + kBuilding);
  s->room_id = Get32(in + kRoom);
  std::memcpy(&s->state, in + kState, 2);
  GetText(s->base_name, in + kBase, 48);
  GetText(s->kind, in + kKind, 64);
  s->pos = GetVec(in + kPos);
  s->angles = GetVec(in + kAngles);
  s->hidden = in[kHidden];
  s->owner_id = Get32(in + kOwner);
  GetText(s->right_hand, in + kRight, 64);
  if (bytes >= CH_SAVE_RECORD) GetText(s->anim, in + kAnim, 64);
}

void ch_RecordModel(const ch_SavedCharacter& s, char* out, size_t size) {
  if (std::strstr(s.base_name, "hozfaeller"))
    std::snprintf(out, size, "holzfaeller_%s", s.kind);
  else
    std::snprintf(out, size, "%s_%s", s.base_name, s.kind);
}

ch_t* ch_RestoreCharacter(const ch_SavedCharacter& s) {
  ch_t* c = ch_CreateAt(s.slot);
  if (!c) return nullptr;
  // The state as saved, hidden by the record's byte; no idle noise plays
  // and nothing is frozen after a load.
  uint16_t state = static_cast<uint16_t>(s.state & ~(CH_ST_NOISEPLAYING | CH_ST_FROZEN | CH_ST_HIDDEN));
  if (s.hidden) state |= CH_ST_HIDDEN;
  c->state = state;
  char model[128];
  ch_RecordModel(s, model, sizeof model);
  if (!ch_CreateMesh(c, model, &s.pos)) {
    ch_Delete(c);
    return nullptr;
  }
  c->building_id = s.building_id;
  c->room_id = s.room_id;
  // Every character gets its angles back, a cart's figure too: the cart is
  // placed behind the way its figure faces.
  d3_SetObjectAngle(c->object, &s.angles);
  if (s.right_hand[0]) ch_SetAttachedObject(c, CH_SLOT_RIGHT, s.right_hand);
  if (s.anim[0]) {
    char anim[64];
    std::snprintf(anim, sizeof anim, "%s", s.anim);
    if (char* cut = std::strrchr(anim, '_')) *cut = 0;
    ch_RestoreAni(c, anim);
  }
  return c;
}

// ---- the action pool ------------------------------------------------------------------

void ch_WriteActionPool(uint8_t* out, const uint8_t* saved) {
  std::memset(out, 0, static_cast<size_t>(CH_POOL_SIZE) * CH_SAVE_ACTION);
  if (!ch_ActionQueue) return;
  for (int i = 0; i < CH_POOL_SIZE; ++i) {
    const ch_ActionEntry& a = ch_ActionQueue[i];
    if (!a.handler || !Live(a.owner) || !a.owner->object || !saved[a.owner->slot]) continue;
    WriteEntry(a, out + static_cast<size_t>(i) * CH_SAVE_ACTION);
  }
}

int ch_ReadActionPool(const uint8_t* in, int n, ch_NoteFn note, ch_UniverseFn universe) {
  if (!ch_ActionQueue) return 0;
  if (n > CH_POOL_SIZE) n = CH_POOL_SIZE;
  for (int i = 0; i < CH_POOL_SIZE; ++i) {
    ch_FreeWaypoints(&ch_ActionQueue[i]);
    ch_ActionQueue[i] = ch_ActionEntry{};
  }
  for (ch_t* c : ch_Table)
    if (c) c->queue = nullptr;
  auto R = [&](int i) { return in + static_cast<size_t>(i) * CH_SAVE_ACTION; };

  // Used entries of a live character with its object; the others go.
  std::vector<ch_t*> owner(static_cast<size_t>(n > 0 ? n : 0), nullptr);
  for (int i = 0; i < n; ++i) {
    const uint8_t* r = R(i);
    if (!Used(r)) continue;
    const int32_t slot = Get32(r + act::kOwner);
    ch_t* c = slot >= 0 && slot < CH_MAX_CHARACTERS ? ch_Table[slot] : nullptr;
    if (!c || !c->object) {
      Note(note, "ls_LoadCharacter(): invalid stockptr for action-type:%i (character perhaps created by script!)",
           r[act::kId]);
      continue;
    }
    owner[static_cast<size_t>(i)] = c;
  }

  // Each character's queue: from its first head (no previous entry) along
  // the next links while each next entry names this one as its previous;
  // a broken link ends the queue there. What is left off goes.
  std::vector<uint8_t> linked(owner.size(), 0);
  int restored = 0;
  for (int h = 0; h < n; ++h) {
    ch_t* c = owner[static_cast<size_t>(h)];
    if (!c || c->queue || Get32(R(h) + act::kPrev) != -1) continue;
    ch_ActionEntry* prev = nullptr;
    for (int i = h; i >= 0;) {
      ch_ActionEntry* a = &ch_ActionQueue[i];
      ReadEntry(R(i), a);
      // The handler comes from the action table; an id without one runs as a
      // motion of that id, as a new action would.
      const bool declared = a->id < CH_MAX_ACTIONS && ch_ActionTable[a->id].handler;
      if (!declared) {
        a->data[0] = a->id;
        a->id = CH_ACT_MOTION;
      }
      a->handler = ch_ActionTable[a->id].handler;
      if (!a->handler) a->handler = ch_PlayingMotion;
      a->owner = c;
      a->prev = prev;
      if (prev)
        prev->next = a;
      else
        c->queue = a;
      if (universe && a->id == CH_ACT_MOVE2UNIVERSE && a->data[1] != CH_ID_NONE) {
        const int u = universe(a->data[1], a->data[2]);
        if (u >= 0) a->data[0] = u;
      }
      if (universe && a->id == CH_ACT_GATE && a->move_target[1] != CH_ID_NONE) {
        const int u = universe(a->move_target[1], a->move_target[2]);
        if (u >= 0) a->move_target[0] = u;
      }
      linked[static_cast<size_t>(i)] = 1;
      ++restored;
      prev = a;
      const int32_t next = Get32(R(i) + act::kNext);
      if (next < 0 || next >= n || linked[static_cast<size_t>(next)] || owner[static_cast<size_t>(next)] != c ||
          Get32(R(next) + act::kPrev) != i)
        break;
      i = next;
    }
  }
  for (int i = 0; i < n; ++i)
    if (owner[static_cast<size_t>(i)] && !linked[static_cast<size_t>(i)])
      Note(note, "ls_LoadCharacter(): invalid next or prev-action pointer for action-type:%i", R(i)[act::kId]);
  return restored;
}
