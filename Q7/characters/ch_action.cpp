// Character actions: the action table, the pool and the queues, the
// per-frame update and the handlers of every action but walking, gates and
// universe changes.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ch_intern.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3t.h"
#include "d3sm.h"
#include "err.h"
#include "m_alloc.h"
#include "tb.h"

// Chains entries of one fixed pool into a queue per character and runs the head of each queue once
// a frame. ch_DeclareActions has to fill the action table first, because NewAction takes the
// handler and the parameter count of an id from it. ch_Update reaches the handler through
// RunAction, with ticks 0 on the starting call and counting up after it, until the handler removes
// its own entry and the next one becomes the head. The handlers share the character's state flags
// and its current, next and held animation, which is why several of them wait for each other's
// animation to end.
ch_ActionDecl ch_ActionTable[CH_MAX_ACTIONS];
ch_ActionEntry* ch_ActionQueue;
uint32_t ch_FrameTime;
uint32_t ch_PrevFrameTime;
int ch_StepSounds;
void* ch_StepBank;
char ch_StepSample[CH_STEP_SAMPLE_SIZE] = "normal_s";

namespace {

tp_universe* g_seen_universe;  // the current universe of the last frame
bool g_seen;

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;
constexpr float kPi = 3.14159265f;

// Cuts what does not fit and always ends the text with a zero; a null source gives an empty
// string, which handlers such as ch_TakingObject read as "no animation".
void Copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

void Remove(ch_ActionEntry* a) { ch_RemoveAction(a); }

// Holds the entry's ticks at 0: the tick counted after this call brings it back.
void Hold(ch_ActionEntry* a) { a->ticks = -1; }

}  // namespace

// After this the next ch_Update saves the grid classes again even if the current universe has the
// same address as before.
void ch_ResetUpdateState(void) {
  g_seen_universe = nullptr;
  g_seen = false;
}

// ---- the table -----------------------------------------------------------------

int ch_DeclareAction(int id, ch_ActionFn handler, uint8_t flag, const char* default_anim, int params) {
  if (id < 0 || id >= CH_MAX_ACTIONS) return 0;
  ch_ActionDecl& d = ch_ActionTable[id];
  // The first declaration of an id wins; a second one is reported and leaves the table as it was.
  if (d.handler) {
    err_Message("ch_DeclareAction:Function already declared!");
    return 0;
  }
  d.handler = handler;
  d.flag = flag;
  Copy(d.default_anim, sizeof d.default_anim, default_anim);
  // NewAction reads this many ints from the caller's argument list into data[], and it stops at 8.
  d.params = std::clamp(params, 0, 8);
  return 1;
}

// In the order of declaration.
const ch_ActionSpec ch_DeclaredActions[CH_DECLARED_ACTIONS] = {
    {CH_ACT_TURN, ch_Turning, "bewegung/dreh_90_rechts", 2},
    {CH_ACT_MOTION, ch_PlayingMotion, "", 0},
    {CH_ACT_ANIMATION, ch_PlayingAnimation, "", 0},
    {CH_ACT_WALK, ch_Walking, "bewegung/gehen", 3},
    {CH_ACT_WALKONPATH, ch_WalkOnPath, "bewegung/gehen", 3},
    {CH_ACT_WALKRNDDUMMY, ch_Walk2RndDummy, "", 1},
    {CH_ACT_PLAYANIM, ch_PlayingAnimation, "", 1},
    {CH_ACT_SITDOWN, ch_SittingDown, "", 0},
    {CH_ACT_STANDUP, ch_StandingUp, "", 0},
    {CH_ACT_TAKE, ch_TakingObject, "", 0},
    {CH_ACT_DROP, ch_DroppingObject, "", 0},
    {CH_ACT_MOVE2UNIVERSE, ch_Move2Universe, "", 3},
    {CH_ACT_LOOKAT, ch_LookingAtObject, "", 1},
    {CH_ACT_HOLDANIM, ch_HoldingAnimation, "", 0},
    {CH_ACT_VISIBLE, ch_SettingVisible, "", 1},
    {CH_ACT_FADE, ch_Fading, "", 1},
    {CH_ACT_WAIT, ch_Waiting, "", 1},
    {CH_ACT_GATE, UsingGate, "", 5},
};

void ch_DeclareActions(void) {
  for (const ch_ActionSpec& a : ch_DeclaredActions) ch_DeclareAction(a.id, a.handler, 1, a.default_anim, a.params);
}

// ---- the pool and the queues -------------------------------------------------------

ch_ActionEntry* ch_GetFreeQueueEntry(void) {
  if (!ch_ActionQueue) return nullptr;
  // A null handler is what marks an entry as free. Nothing is reserved here: a second call returns
  // the same entry until its handler is set.
  for (int i = 0; i < CH_POOL_SIZE; ++i)
    if (!ch_ActionQueue[i].handler) return &ch_ActionQueue[i];
  return nullptr;
}

namespace {

ch_ActionEntry* TakeEntry() {
  ch_ActionEntry* a = ch_GetFreeQueueEntry();
  if (!a) {
    err_Message("ch_InsertAction(): Could not ch_GetFreeQueueEntry()");
    return nullptr;
  }
  *a = ch_ActionEntry{};
  return a;
}

// Without a successor the entry goes to the tail. Inserted before the head it becomes the new
// head: A, B turns into new, A, B, and A goes on with its old tick count once the new entry is
// gone.
void LinkBefore(ch_t* c, ch_ActionEntry* a, ch_ActionEntry* before) {
  a->owner = c;
  if (!before) {
    ch_ActionEntry* tail = c->queue;
    while (tail && tail->next) tail = tail->next;
    a->prev = tail;
    a->next = nullptr;
    if (tail)
      tail->next = a;
    else
      c->queue = a;
    return;
  }
  a->next = before;
  a->prev = before->prev;
  if (before->prev)
    before->prev->next = a;
  else
    c->queue = a;
  before->prev = a;
}

// A free entry marked as in use until its handler is set.
void Reserve(ch_ActionEntry* a) { a->handler = ch_PlayingMotion; }

// Bits named after the action ids they guard: 51 is CH_ACT_MOVE2UNIVERSE and 45 is CH_ACT_WALK.
enum Checks { CHECK_NONE = 0, CHECK_51 = 1, CHECK_45 = 2 };

// The town is universe 0 without a building id, and every other universe needs one: (0, -1) and
// (3, 12) pass, (0, 12) and (3, -1) are refused.
bool Valid51(const ch_ActionEntry* a) {
  const bool town = a->data[0] == 0 && a->data[1] == CH_ID_NONE;
  const bool inside = a->data[0] != 0 && a->data[1] != CH_ID_NONE;
  return town || inside;
}

// A walk's target: cells inside the target universe's grid (0..255 when it
// has none yet), a universe 0..63 that is not locked. The cell range is the
// grid's own: one past it would address no cell, and waypoints are bytes.
bool Valid45(const ch_t* c, const ch_ActionEntry* a) {
  const int x = a->data[0], y = a->data[1], u = a->data[2];
  if (x < 0 || x > 255 || y < 0 || y > 255 || u < 0 || u >= D3_MAX_UNIVERSES) return false;
  const tp_universe* target = &d3_Universes[u];
  if (ch_IsUniverseLocked(target)) return false;
  if (c->universe && c->universe->walkgrid && target->walkgrid) {
    const int n = target->walkgrid->n;
    if (n > 256 || x >= n || y >= n) return false;
  }
  return true;
}

// Shared by the add and insert calls. The entry is linked before its arguments are checked, so a
// refused action has to leave through ch_RemoveAction, which unlinks it and returns it to the
// pool. Null means no character, an exhausted pool or refused arguments.
ch_ActionEntry* NewAction(ch_t* c, ch_ActionEntry* before, int id, int checks, bool insert, va_list ap) {
  if (!c) return nullptr;
  const int requested = id;
  if (id < 0 || id >= CH_MAX_ACTIONS || !ch_ActionTable[id].handler) id = CH_ACT_MOTION;
  ch_ActionEntry* a = TakeEntry();
  if (!a) return nullptr;
  Reserve(a);
  LinkBefore(c, a, before);
  const ch_ActionDecl& d = ch_ActionTable[id];
  a->handler = d.handler;
  a->id = static_cast<uint8_t>(id);
  a->ticks = 0;
  a->speed = 1.0f;
  a->wait_until = -1;
  // The count comes from the table, not from the call, so a caller must pass at least that many
  // arguments, all of them int. A walk declares 3 and fills data[0..2] with x, y and the universe;
  // sitting down declares 0, and its animation name is set on the returned entry.
  for (int i = 0; i < d.params && i < 8; ++i) a->data[i] = va_arg(ap, int);
  if ((checks & CHECK_51) && id == CH_ACT_MOVE2UNIVERSE && !Valid51(a)) {
    if (insert) err_Message("ch_InsertAction(): move2universe: invalid combination of ids and universeindex");
    ch_RemoveAction(a);
    return nullptr;
  }
  if ((checks & CHECK_45) && id == CH_ACT_WALK && !Valid45(c, a)) {
    ch_RemoveAction(a);
    return nullptr;
  }
  // ch_PlayingMotion takes its motion number from data[0]. An undeclared id 12 that is inserted
  // leaves 12 here; one that is appended leaves 0, since id was replaced above.
  if (a->handler == ch_PlayingMotion) a->data[0] = insert ? requested : id;
  return a;
}

}  // namespace

// The entry comes back linked but with a null handler, so the pool still counts it as free. The
// caller must set the handler before another action is taken, or the same entry is handed out
// again and wiped while it sits in this queue.
ch_ActionEntry* ch_AppendAction(ch_t* c) {
  if (!c) return nullptr;
  ch_ActionEntry* a = TakeEntry();
  if (!a) return nullptr;
  Reserve(a);
  LinkBefore(c, a, nullptr);
  a->handler = nullptr;  // filled by the caller
  a->wait_until = -1;
  return a;
}

ch_ActionEntry* ch_AddAction(ch_t* c, int id, ...) {
  va_list ap;
  va_start(ap, id);
  // The walk's range checks apply here too: a walk added past the grid
  // would address cells outside it.
  ch_ActionEntry* a = NewAction(c, nullptr, id, CHECK_51 | CHECK_45, false, ap);
  va_end(ap);
  return a;
}

ch_ActionEntry* ch_AddActionEvent(ch_t* c, ch_ActionFn event, uint8_t trigger_frame, int id, ...) {
  va_list ap;
  va_start(ap, id);
  ch_ActionEntry* a = NewAction(c, nullptr, id, CHECK_45, false, ap);
  va_end(ap);
  if (a) {
    a->event = event;
    a->trigger_frame = trigger_frame;
  }
  return a;
}

ch_ActionEntry* ch_InsertAction(ch_t* c, ch_ActionEntry* before, int id, ...) {
  // An entry of another character's queue cannot serve as the position, since linking there would
  // join the two queues; the action is appended instead.
  if (before && before->owner != c) before = nullptr;
  va_list ap;
  va_start(ap, id);
  ch_ActionEntry* a = NewAction(c, before, id, CHECK_51 | CHECK_45, true, ap);
  va_end(ap);
  return a;
}

void ch_SetLabel(ch_ActionEntry* a, const char* label) {
  // Longer names (callers pass "cm_ExChrWalkToDummy") are cut, never written past the field.
  if (a) Copy(a->label, sizeof a->label, label);
}

void ch_FreeWaypoints(ch_ActionEntry* a) {
  if (!a) return;
  m_free(a->waypoints);
  a->waypoints = nullptr;
  a->waypoint_count = 0;
}

// Unlinks the entry, moves the queue head on if needed and frees the waypoints before the wipe
// loses their pointer. The wipe also clears the handler, which frees the entry, so a handler must
// not use its entry after this call.
int ch_RemoveAction(ch_ActionEntry* a) {
  if (!a) return 0;
  ch_t* c = a->owner;
  if (a->prev) a->prev->next = a->next;
  if (a->next) a->next->prev = a->prev;
  if (c && c->queue == a) c->queue = a->next;
  ch_FreeWaypoints(a);
  *a = ch_ActionEntry{};
  return 1;
}

int ch_ClearQueue(ch_t* c) {
  if (!c) return 1;
  while (ch_ActionEntry* a = c->queue) ch_RemoveAction(a);
  return 1;
}

// The running action is only asked to end: its handler sees the flag on a later call and can
// finish its animation. Everything behind it is dropped at once. A sitting character then gets a
// stand-up action, which runs after the head is gone.
int ch_StopActions(ch_t* c) {
  if (!c || !c->queue) return 0;
  ch_ActionEntry* head = c->queue;
  head->stop = 1;
  while (head->next) ch_RemoveAction(head->next);
  if (c->state & CH_ST_SITTING) ch_StandUp(c, "sitzend/aufstehen");
  return 1;
}

void ch_ClearUniverseQueue(tp_universe* u) {
  if (!ch_ActionQueue) return;
  for (int i = 0; i < CH_POOL_SIZE; ++i) {
    ch_ActionEntry& a = ch_ActionQueue[i];
    // Only the callbacks are dropped; the actions stay queued and run on without firing an event.
    if (a.handler && a.owner && a.owner->universe == u) a.event = nullptr;
  }
}

int ch_CountQueueEntries(void) {
  if (!ch_ActionQueue) return 0;
  int n = 0;
  for (int i = 0; i < CH_POOL_SIZE; ++i) n += ch_ActionQueue[i].handler ? 1 : 0;
  return n;
}

// ---- queueing helpers ---------------------------------------------------------------

int ch_PlayAnimation(ch_t* c, const char* anim, int loops) {
  return ch_PlayAnimationSpeed(c, anim, loops, 1.0f) ? 1 : 0;
}

ch_ActionEntry* ch_PlayAnimationSpeed(ch_t* c, const char* anim, int loops, float speed) {
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_PLAYANIM, loops);
  if (!a) return nullptr;
  Copy(a->anim_name, sizeof a->anim_name, anim);
  a->speed = speed;
  return a;
}

ch_ActionEntry* ch_SitDown(ch_t* c, const char* anim) {
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_SITDOWN);
  if (a) Copy(a->anim_name, sizeof a->anim_name, anim);
  return a;
}

int ch_StandUp(ch_t* c, const char* anim) {
  // Only a character already sitting gets the action, so a stand-up queued right behind an
  // unfinished ch_SitDown is refused.
  if (!c || !(c->state & CH_ST_SITTING)) return 0;
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_STANDUP);
  if (!a) return 0;
  Copy(a->anim_name, sizeof a->anim_name, anim);
  return 1;
}

namespace {

int Take(ch_t* c, const char* anim, tp_d3object* model, int frame, int hand) {
  tp_meshinstance* mi = ch_Mesh(model);
  if (!c || !mi || !mi->stock) return 0;
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_TAKE);
  if (!a) return 0;
  Copy(a->anim_name, sizeof a->anim_name, anim);
  // The entry keeps a copy of the mesh name, not the model pointer, so the model need not live
  // until the frame in which it is taken.
  Copy(a->object_name, sizeof a->object_name, mi->stock->name);
  a->data[0] = hand;
  a->data[1] = frame;
  return 1;
}

int Drop(ch_t* c, const char* anim, const char* object_name, int frame, int hand) {
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_DROP);
  if (!a) return 1;
  Copy(a->anim_name, sizeof a->anim_name, anim);
  Copy(a->object_name, sizeof a->object_name, object_name);
  a->data[0] = hand;
  a->data[1] = frame;
  return 1;
}

}  // namespace

int ch_TakeObject(ch_t* c, const char* anim, tp_d3object* model, int frame) {
  return Take(c, anim, model, frame, CH_SLOT_RIGHT);
}
int ch_TakeObjectLeft(ch_t* c, const char* anim, tp_d3object* model, int frame) {
  return Take(c, anim, model, frame, CH_SLOT_LEFT);
}
int ch_DropObject(ch_t* c, const char* anim, const char* object_name, int frame) {
  return Drop(c, anim, object_name, frame, CH_SLOT_RIGHT);
}
int ch_DropObjectLeft(ch_t* c, const char* anim, const char* object_name, int frame) {
  return Drop(c, anim, object_name, frame, CH_SLOT_LEFT);
}

// ---- running ------------------------------------------------------------------------

namespace {

// The loop counter of a slot: its remaining passes.
uint8_t LoopCounter(const d3_AnimSlot* sl) { return static_cast<uint8_t>(sl->mode & D3AM_PASSES); }

void RunAction(ch_t* c) {
  ch_ActionEntry* a = c->queue;
  if (!a) return;
  if (a->owner && a->handler) a->handler(a);
  // The handler may have removed (and cleared) its entry: a free entry
  // counts no tick and fires no event.
  if (!a->handler || a->owner != c) return;
  ++a->ticks;
  if (a->event && c->current_anim && c->current_anim->stream && !c->next_anim) {
    const uint8_t loop = LoopCounter(c->current_anim);
    // Fires once per pass: the remaining-pass counter changes with each pass, and the last one
    // served is remembered on the character. The test is "at or past" the trigger frame because a
    // frame step may jump over the exact number. While a next animation is pending, the current
    // one still belongs to an earlier action and is ignored.
    if (loop != c->last_event_loop && c->current_anim->frame >= a->trigger_frame) {
      a->event(a);
      c->last_event_loop = loop;
    }
  }
}

bool Culled(const tp_d3object* o) { return o->draw && (o->draw->visibility & D3VIS_HIDDEN); }

float RandomFraction() { return static_cast<float>(ch_rnd(1000)) * 0.001f; }

void IdleNoise(ch_t* c) {
  const bool sitting = (c->state & CH_ST_SITTING) != 0;
  d3_AnimSlot* sl = ch_AttachAni(c, sitting ? "sitzend/sitz_newnoise" : "stehen/stehen_newnoise", 0);
  if (!sl) {
    // Without the animation the permission is withdrawn, or ch_Update would try to attach it again
    // in every frame.
    c->state &= static_cast<uint16_t>(~CH_ST_NOISES);
    return;
  }
  sl->speed = 1.0f + 0.01f * RandomFraction();
  c->state |= CH_ST_NOISEPLAYING;
}

void StopIdleNoise(ch_t* c) {
  if (c->current_anim && c->current_anim->stream) {
    if (tp_meshinstance* mi = ch_Mesh(c->object)) {
      d3_AnimSlot* sl = c->current_anim;
      tp_animstream* s = sl->stream;
      *sl = d3_AnimSlot{};
      d3_ReleaseAnimStream(s, 0);
      bool any = false;
      for (const d3_AnimSlot& x : mi->anim) any = any || x.stream;
      if (!any) mi->animated = 0;
    }
  }
  c->current_anim = nullptr;
  c->state &= static_cast<uint16_t>(~CH_ST_NOISEPLAYING);
}

// Only one of two idle neighbours steps aside: the first in table order queues a walk here, and
// ch_FindNearCharacters then skips it as a walker when the second one looks for neighbours in the
// same frame.
void Crowding(ch_t* c) {
  if (!ch_FindNearCharacters(c, 20.0f)) return;
  tp_vec target{};
  if (!ch_GetRndPosNear(&c->object->pos, &target)) return;
  tp_supermap* grid = d3_Universe ? d3_Universe->walkgrid : nullptr;
  if (!grid) return;
  int x = 0, y = 0;
  float h = 0;
  if (!d3sm_3D2SuperMap(grid, &target, &x, &y, &h)) return;
  ch_AddAction(c, CH_ACT_WALK, x, y, d3_CurrentUniverse);
}

}  // namespace

ch_t* ch_FindNearCharacters(ch_t* c, float range) {
  if (!c || !c->object) return nullptr;
  for (ch_t* o : ch_Table) {
    if (!o || o == c || !o->object || o->universe != c->universe || o->building_id != c->building_id) continue;
    if ((o->state & CH_ST_HIDDEN) || o->object->type == D3_HIDDEN) continue;
    if (o->queue && (o->queue->id == CH_ACT_WALK || o->queue->id == CH_ACT_WALKONPATH)) continue;
    if (d3_VecNear(&o->object->pos, &c->object->pos, range)) return o;
  }
  return nullptr;
}

// The tick is read once, so all actions of a frame measure time from the same value. Each
// character first has its morph checked, then runs its head action or, when idle, the crowding
// step, and the cart and low-detail mesh come after that.
int ch_Update(void) {
  ch_FrameTime = tb_Ticks.load();
  ch_StepSounds = 0;
  // Runs in the first frame and whenever the current universe changes. The separate flag is needed
  // because a null universe in the first frame would otherwise look like no change.
  if (!g_seen || g_seen_universe != d3_Universe) {
    if (d3_Universes[0].walkgrid) ch_SaveGridClasses(d3_Universes[0].walkgrid, 0);
    if (d3_Universe && d3_Universe != &d3_Universes[0] && d3_Universe->walkgrid)
      ch_SaveGridClasses(d3_Universe->walkgrid, d3_CurrentUniverse);
    g_seen_universe = d3_Universe;
    g_seen = true;
  }
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i) {
    ch_t* c = ch_Table[i];
    if (!c || (c->state & CH_ST_FROZEN)) continue;
    ch_CheckAniMorph(c);
    // The call above may have deleted the character. Comparing the table slot with the pointer
    // finds this out without touching the freed record; the same test follows RunAction.
    if (ch_Table[i] != c) continue;
    if (c->queue) {
      if (c->state & CH_ST_NOISEPLAYING) StopIdleNoise(c);
      RunAction(c);
      if (ch_Table[i] != c) continue;
    } else if (c->object && c->universe == d3_Universe &&
               !(c->state & (CH_ST_HIDDEN | CH_ST_SITTING | CH_ST_ACTIONANIM | CH_ST_FIGHTER)) && !c->cart) {
      Crowding(c);
    }
    if (c->cart) ch_UpdateTransport(c, 0);
    if (c->lowpoly) ch_Updatelowpoly(c);
    if (!c->queue && c->object && c->universe == d3_Universe && d3_CurrentUniverse != 0 && !c->current_anim &&
        (c->state & CH_ST_NOISES) && !(c->state & CH_ST_ACTIONANIM) && !Culled(c->object))
      IdleNoise(c);
    if (c->object && c->universe != c->object->universe && c->object->universe)
      err_Message("ch_Update(): invalid c->universe!");
  }
  ch_PrevFrameTime = ch_FrameTime;
  return 1;
}

// ---- handlers ------------------------------------------------------------------------

namespace {

// Ends the current animation of a motion: its last movement applied, the
// slot freed unless an action owns the object.
void FinishMotion(ch_t* c) {
  d3_AnimSlot* sl = c->current_anim;
  if (sl && sl->stream) {
    if (!sl->stream->root_motion && sl->root_mask)
      d3_ApplyAnimFrameDelta(c->object, sl, sl->ref_frame, sl->stream->frame_count - 1, sl->root_mask);
    if (!(c->state & CH_ST_ACTIONANIM)) {
      tp_animstream* s = sl->stream;
      *sl = d3_AnimSlot{};
      d3_ReleaseAnimStream(s, 0);
    }
  }
  c->current_anim = nullptr;
}

bool MorphActive(const ch_t* c) { return c->morph_anim && c->morph_anim->stream; }

bool Playing(const ch_t* c) { return (c->current_anim && c->current_anim->stream) || MorphActive(c); }

}  // namespace

void ch_PlayingMotion(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (a->ticks == 0) {
    // A motion that is already playing is kept. If nothing can be attached, the entry lives until
    // the next call, which finds no current animation and removes it.
    if (!c->current_anim) ch_AttachMotion(c, a->data[0]);
    a->status = c->current_anim ? 1 : 0;
    return;
  }
  if (!c->current_anim || !c->current_anim->stream || ch_AniFinished(c) || a->stop) {
    FinishMotion(c);
    Remove(a);
  }
}

// Serves two ids: CH_ACT_ANIMATION plays one pass, CH_ACT_PLAYANIM plays data[0] passes, where 0
// or less other than -1 also gives one. With -1 the end of the stream is not looked at until the
// stop flag is set.
void ch_PlayingAnimation(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  const int loops = a->id == CH_ACT_PLAYANIM ? a->data[0] : 0;
  if (a->ticks == 0) {
    if (loops == -1) c->state |= CH_ST_ACTIONANIM;
    // -1 loops on until stopped: the stream plays on until the stop cuts
    // its passes (one pass held at its end would stand still instead).
    if (!ch_SetNextAnim(c, a->anim_name, loops == -1 ? CH_LOOPS_UNTIL_CUT : std::max(loops, 1))) {
      if (loops == -1) c->state &= static_cast<uint16_t>(~CH_ST_ACTIONANIM);
      Remove(a);
      return;
    }
  } else if (loops != -1 || a->stop) {
    if (loops == -1) c->state &= static_cast<uint16_t>(~CH_ST_ACTIONANIM);
    if (ch_AniFinished(c)) {
      Remove(a);
      // The entry is already wiped here, so from this point only the character may be used.
      ch_CheckAniMorph(c);
      return;
    }
  }
  d3_AnimSlot* cur = c->current_anim;
  if (a->stop && cur && cur->stream) {
    const int passes = cur->mode & D3AM_PASSES;
    // On a stop, an endless stream (0) or one with 5 passes left is cut to 2, while 1 or 2 stay as
    // they are. Because of this test, repeating it in each frame after the stop does not push the
    // counter up again.
    if (passes == 0 || passes > 2) {
      cur->mode = (cur->mode & ~D3AM_PASSES) | 2;
      cur->mode &= ~D3AM_LASTPASS;
    }
  }
  // A speed of 0 means "leave the stream's own speed"; it does not halt the animation.
  if (a->speed != 0.0f && cur && cur->stream) cur->speed = a->speed;
}

void ch_SittingDown(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (a->ticks == 0) {
    if (!a->anim_name[0]) {
      Remove(a);
      return;
    }
    // The start is put off while two animations are still blending. Hold keeps the entry at tick
    // 0, so this whole branch runs again in the next frame.
    if (MorphActive(c)) {
      Hold(a);
      return;
    }
    c->state |= CH_ST_ACTIONANIM;
    d3_AnimSlot* sl = ch_AttachAni(c, a->anim_name, 0);
    if (!sl) {
      c->state &= static_cast<uint16_t>(~CH_ST_ACTIONANIM);
      Remove(a);
      return;
    }
    // ch_StandingUp compares the current animation with this slot to tell the sitting pose from
    // any other animation it has to wait for.
    c->held_anim = sl;
    if (a->sit_flags & 1) d3_SetAnimFrame(c->object, sl, -1);
    return;
  }
  if (ch_AniFinished(c)) {
    c->state |= CH_ST_SITTING;
    c->state &= static_cast<uint16_t>(~CH_ST_ACTIONANIM);
    Remove(a);
  }
}

void ch_StandingUp(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (a->ticks == 0) {
    // The sitting pose itself does not count as "playing"; waiting for it as for other animations
    // would hold the character on its seat.
    const bool other = c->current_anim && c->current_anim->stream && c->current_anim != c->held_anim;
    if (other || MorphActive(c) || c->next_anim) {
      Hold(a);
      return;
    }
    if (!(c->state & CH_ST_SITTING) || !ch_AttachAni(c, a->anim_name, 0)) {
      Remove(a);
      return;
    }
    a->status |= 1;
    return;
  }
  if (ch_AniFinished(c)) {
    ch_ReleaseSitAni(c);
    Remove(a);
  }
}

namespace {

// Status bit 2 records that the object has changed hands. AtFrame stays true for the rest of the
// animation, so without the bit the object would be attached again in every further frame.
void TakeNow(ch_ActionEntry* a) {
  if (a->status & 2) return;
  ch_SetAttachedObject(a->owner, a->data[0], a->object_name);
  a->status |= 2;
}

void DropNow(ch_ActionEntry* a) {
  if (a->status & 2) return;
  ch_SetAttachedObject(a->owner, a->data[0], nullptr);
  a->status |= 2;
}

tp_d3object* HandObject(const ch_t* c, int hand) {
  return hand == CH_SLOT_LEFT ? c->left_hand : hand == CH_SLOT_HEAD ? c->head : c->right_hand;
}

// A pending next animation makes this false, so the frame number of the previous animation is not
// taken for that of the new one.
bool AtFrame(const ch_t* c, int frame) {
  return !c->next_anim && c->current_anim && c->current_anim->stream && c->current_anim->frame >= frame;
}

}  // namespace

// The object is taken at the requested frame, or at once if there is no animation to play. A frame
// past the end, such as 40 in an animation of 30 frames, is never reached, so the finish branch
// takes the object then.
void ch_TakingObject(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (a->ticks == 0) {
    if (!a->anim_name[0]) {
      TakeNow(a);
      Remove(a);
      return;
    }
    if (!ch_SetNextAnim(c, a->anim_name, 1)) {
      TakeNow(a);
      Remove(a);
      return;
    }
  }
  if (AtFrame(c, a->data[1])) TakeNow(a);
  if (a->ticks > 0 && ch_AniFinished(c)) {
    if (!(a->status & 2)) {
      char trace[96];
      std::snprintf(trace, sizeof trace, "ch_TakingObject(): object not taken yet (should be in frame:%i)!", a->data[1]);
      ch_DoNothing(trace);
      TakeNow(a);
    }
    ch_CheckAniMorph(c);
    Remove(a);
  }
}

void ch_DroppingObject(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (a->ticks == 0) {
    // An empty hand ends the action before any animation starts.
    if (!HandObject(c, a->data[0])) {
      Remove(a);
      return;
    }
    if (a->anim_name[0]) ch_SetNextAnim(c, a->anim_name, 1);
    if (!c->next_anim) {
      DropNow(a);
      Remove(a);
      return;
    }
  }
  if (AtFrame(c, a->data[1])) DropNow(a);
  if (a->ticks > 0 && ch_AniFinished(c)) {
    if (!(a->status & 2)) {
      char trace[96];
      std::snprintf(trace, sizeof trace, "ch_DroppingObject(): object not dropped yet (should be in frame:%i)!",
                    a->data[1]);
      ch_DoNothing(trace);
      DropNow(a);
    }
    ch_CheckAniMorph(c);
    Remove(a);
  }
}

void ch_LookingAtObject(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  tp_d3object* o = d3_HandleObject(static_cast<uint32_t>(a->data[0]));
  if (o && c->object) {
    tp_vec world{};
    d3_ObjectPointToWorld(o, &o->pos, &world);
    const float angle = d3_AngleToPoint(c->object, &world);
    // The turn is placed before this entry, so it becomes the head when this one is removed below;
    // the order matters because a serves as the position. The angle is passed as whole degrees,
    // relative to the present heading: 1 radian becomes 57.
    ch_InsertAction(c, a, CH_ACT_TURN, static_cast<int>(angle * kRadToDeg), 0);
  }
  Remove(a);
}

void ch_HoldingAnimation(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  if (a->ticks == 0) {
    // After a successful start the flag outlives the entry, and ch_Update keeps crowding and idle
    // noises away from the character. Only a failed start takes it back here.
    c->state |= CH_ST_ACTIONANIM;
    if (!ch_AttachAni(c, a->anim_name, 0)) {
      c->state &= static_cast<uint16_t>(~CH_ST_ACTIONANIM);
      Remove(a);
    }
    return;
  }
  if (ch_AniFinished(c)) Remove(a);
}

void ch_SettingVisible(ch_ActionEntry* a) {
  ch_SetVisible(a->owner, a->data[0]);
  Remove(a);
}

void ch_Waiting(ch_ActionEntry* a) {
  if (a->ticks == 0) a->fade_start = static_cast<float>(ch_FrameTime);
  const uint32_t start = static_cast<uint32_t>(a->fade_start);
  // Counts ticks, not frames: 75 ends at the first frame 75 or more ticks after the start, while 0
  // or a negative value ends in the first call.
  if (a->stop || ch_FrameTime - start >= static_cast<uint32_t>(std::max(a->data[0], 0))) Remove(a);
}

// ---- turning -------------------------------------------------------------------------

namespace {

float WrapPi(float v) {
  while (v > kPi) v -= 2.0f * kPi;
  while (v < -kPi) v += 2.0f * kPi;
  return v;
}

int StreamLength(const d3_AnimSlot* sl) {
  if (!sl || !sl->stream) return 0;
  int n = 0;
  for (int i = 0; i < sl->stream->frame_count; ++i) n += std::max(sl->stream->frames[i].duration, 1);
  return n;
}

}  // namespace

// Turns the object with a two-key object animation, with a step animation beside it for larger
// angles. The two may end in different frames; with a step animation the action ends with it,
// otherwise with the turn. Status bit 1 tells which case applies.
void ch_Turning(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  tp_d3object* o = c->object;
  if (!o) {
    Remove(a);
    return;
  }
  if (a->ticks == 0) {
    if (Playing(c) || c->next_anim) {
      Hold(a);
      return;
    }
    const float angle = static_cast<float>(a->data[0]) * kDegToRad;
    float turn;
    if (a->data[1] == 0) {
      turn = angle;
    } else {
      // Takes the shorter way round to an absolute heading. From -170 to 90 degrees the difference
      // is 260, which wraps to -100, so the character turns right by 100 degrees.
      turn = WrapPi(angle - o->angles.y);
    }
    a->saved_angles = tp_vec{o->angles.x, o->angles.y + turn, o->angles.z};
    // For an absolute turn the final heading is the requested angle itself: 90 in the example
    // above, not the equal direction -270.
    if (a->data[1] != 0) a->saved_angles.y = angle;
    d3_AnimSlot* sl = nullptr;
    // Below 0.2 radians, about 11 degrees, no step animation plays and the turn takes the fixed
    // length of 8.
    if (turn >= 0.2f)
      sl = ch_AttachAni(c, "bewegung/dreh_90_links", 0);
    else if (turn <= -0.2f)
      sl = ch_AttachAni(c, "bewegung/dreh_90_rechts", 0);
    const int length = sl ? std::max(StreamLength(sl), 2) : 8;
    d3_ObjAnimKey keys[2]{};
    keys[0].duration = length;
    keys[1].duration = length;
    keys[1].angles[1] = turn;
    c->turn_anim = CreateObjAnim(o, D3AM_KEEP | 1, nullptr, D3OA_RUNNING, 2, keys);
    a->status = sl ? 1 : 0;
    // With neither animation running no later call could end the turn, so the final heading is set
    // at once.
    if (!c->turn_anim && !sl) {
      d3_SetObjectAngle(o, &a->saved_angles);
      Remove(a);
    }
    return;
  }
  const bool anim_done = !(a->status & 1) || ch_AniFinished(c);
  const bool turn_done = !c->turn_anim || (c->turn_anim->mode & D3AM_ENDED) || o->objanim != c->turn_anim;
  if (turn_done && c->turn_anim) {
    // The object may carry another object animation by now, which must not be deleted in place of
    // ours.
    if (o->objanim == c->turn_anim) d3_DeleteObjAnim(o);
    c->turn_anim = nullptr;
    if (!(a->status & 1)) {
      d3_SetObjectAngle(o, &a->saved_angles);
      Remove(a);
      return;
    }
  }
  if ((a->status & 1) && anim_done) {
    FinishMotion(c);
    // The stored heading is set outright, so the result does not depend on how far the turn
    // animation had come when the steps ended.
    d3_SetObjectAngle(o, &a->saved_angles);
    if (c->turn_anim && o->objanim == c->turn_anim) d3_DeleteObjAnim(o);
    c->turn_anim = nullptr;
    Remove(a);
    return;
  }
  if (!(a->status & 1) && !c->turn_anim) Remove(a);
}

// ---- fading --------------------------------------------------------------------------

namespace {

// Body, cart and low-detail mesh get the same value, so they fade as one.
void Tint(ch_t* c, int32_t value) {
  if (c->object) ChangeObjectTransparency(c->object, ch_Mesh(c->object), value);
  if (c->cart && c->cart->object) ChangeObjectTransparency(c->cart->object, ch_Mesh(c->cart->object), value);
  if (c->lowpoly) ChangeObjectTransparency(c->lowpoly, ch_Mesh(c->lowpoly), value);
}

bool InViewedLocation(const ch_t* c) {
  return c->building_id == ch_ViewedBuilding && c->room_id == ch_ViewedRoom;
}

// Another visible idle character within `range` of c.
ch_t* NearIdle(ch_t* c, float range) {
  for (ch_t* o : ch_Table) {
    if (!o || o == c || !o->object || o->universe != c->universe || o->queue) continue;
    if ((o->state & CH_ST_HIDDEN) || o->object->type == D3_HIDDEN) continue;
    if (d3_VecNear(&o->object->pos, &c->object->pos, range)) return o;
  }
  return nullptr;
}

}  // namespace

void ch_Fading(ch_ActionEntry* a) {
  ch_t* c = a->owner;
  const bool in = a->data[0] != 0;
  if (a->ticks == 0) {
    if (!c->object || !c->object->draw) {
      Remove(a);
      return;
    }
    if (!InViewedLocation(c)) {
      // Nobody watches this location, so the fade is skipped. In the town the wanted visibility
      // applies at once; inside a building the character is hidden even when fading in.
      ch_SetVisible(c, c->building_id == CH_ID_NONE ? a->data[0] : 0);
      Remove(a);
      return;
    }
    ch_SetVisible(c, 1);
    Tint(c, 255);
    // Starting one tick back gives 0.02 in the first call, a tint of 5 when fading in and 249 when
    // fading out. With a difference of 0 the tint would be 0 or 255, and the end of the fade below
    // would be taken at once.
    a->fade_start = static_cast<float>(ch_FrameTime) - 1.0f;
    c->state |= CH_ST_FADING;
  }
  float v = (static_cast<float>(ch_FrameTime) - a->fade_start) * 0.02f;
  if (!in) v = 1.0f - v;
  v = std::clamp(v, 0.0f, 1.0f);
  // A character about to appear on top of an idle one waits 75 ticks first. This is tested only
  // below 0.1, in the first few ticks, so a figure already well visible does not vanish again. The
  // idle one gets a mark that spares it this wait in a fade-in of its own.
  if (in && c->universe == d3_Universe && !(c->state & CH_ST_FADEMARK) && v < 0.1f) {
    if (ch_t* other = NearIdle(c, 30.0f)) {
      a->fade_start = static_cast<float>(ch_FrameTime) - 1.0f;
      other->state |= CH_ST_FADEMARK;
      ch_InsertAction(c, a, CH_ACT_WAIT, 75);
      Hold(a);  // the fade starts afresh after the wait
      return;
    }
  }
  const int tint = static_cast<int>(v * 255.0f);
  // Values strictly between the ends keep the fade running. Reaching 0 or 255 ends it after about
  // 50 ticks: the tint goes back to full for the next showing, and visibility alone decides
  // whether the character is seen.
  if (tint > 0 && tint < 255) {
    Tint(c, tint);
    return;
  }
  c->state &= static_cast<uint16_t>(~CH_ST_FADING);
  Tint(c, 255);
  ch_SetVisible(c, tint >= 255 ? 1 : 0);
  Remove(a);
}
