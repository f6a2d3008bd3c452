// The character commands: creating, walking, animating and placing the
// characters, their camera views and the footstep sample.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ch.h"
#include "ch_intern.h"
#include "ch_walk.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3snd.h"
#include "d3t.h"
#include "ecmd_intern.h"
#include "err.h"
#include "sb.h"

namespace {

// AnimationScript compares with strlen, so the closing zero is not counted: 94 characters pass, 95
// are refused.
constexpr size_t kScriptName = 94;  // longest script name an event takes
// 180 divided by pi; Turn uses it because its angle comes in radians and the turn action takes
// whole degrees.
constexpr float kRadToDeg = 57.295776f;

ch_DeleteFn g_chained_hook;  // a hook that was there before ours

// ---- handles

void Forget(ch_t* c) {
  // Our handle entry goes first, then the earlier hook gets the same pointer, so whoever installed
  // it still hears of each deletion.
  ecmd_ForgetTarget(ECMD_CHARACTER, c);
  if (g_chained_hook) g_chained_hook(c);
}

// Runs from the import and again from ecmd_CharacterHandle, so it must bear repeating. Without the
// first test a second call would store Forget as its own chained hook, and the next deletion would
// recurse without end.
void InstallHook() {
  if (ch_DeleteHook == Forget) return;
  g_chained_hook = ch_DeleteHook;
  ch_DeleteHook = Forget;
}

// Reads c->slot, so c must be null-checked and point to an existing record. The range tests come
// before the index, and the last comparison makes sure the slot still belongs to this very record.
bool InTable(const ch_t* c) { return c->slot >= 0 && c->slot < CH_MAX_CHARACTERS && ch_Table[c->slot] == c; }

// ---- arguments

int32_t Int(void** args, int i) { return evt_ArgInt(args, i); }
// A stored string copy may be missing on a repeat: an empty name then.
const char* Str(void** args, int i) {
  const char* s = evt_ArgString(args, i);
  return s ? s : "";
}
// Refuses a character without an object as well as a stale handle, so the commands that get their
// character here use c->object without another test.
ch_t* Character(void** args, int i) {
  ch_t* c = ecmd_CharacterOf(evt_ArgInt(args, i));
  return c && c->object ? c : nullptr;
}
tp_d3object* Object(void** args, int i) { return ecmd_ObjectOf(evt_ArgInt(args, i)); }

// The location id of the calling script, the current one without a script.
int32_t Location() {
  const evt_t* sc = evt_CurrentScript();
  return sc ? sc->LocationId : evt_LocationId;
}

// The stored pos is converted before use, not taken as it stands, so the result can be measured
// against character positions.
tp_vec WorldPos(const tp_d3object* o) {
  tp_vec w{};
  d3_ObjectPointToWorld(o, &o->pos, &w);
  return w;
}

// Trigger frames are bytes: a larger frame is never reached rather than
// wrapped to an early one.
uint8_t Frame(int32_t frame) { return static_cast<uint8_t>(std::clamp(frame, 0, 255)); }

// ---- waiting

// A repeat keeps the script waiting while the character's queue runs; a
// character that is gone ends the wait.
bool Repeat(evt_Handler self, void** args) {
  // False on the first call, which tells the command to do its work. True on a repeat, whether or
  // not the wait goes on, so the command returns at once and does not queue its action twice.
  if (!ecmd_Repeated(self)) return false;
  if (ch_t* c = Character(args, 0); c && c->queue) evt_Wait(self);
  return true;
}

// After queueing: in single-step mode the script waits for the queue.
int32_t Queued(evt_Handler self, int32_t result) {
  // Waits even when the callee queued nothing; the first repeat then finds an empty queue and lets
  // the script go on.
  if (ecmd_SingleStep()) evt_Wait(self);
  return result;
}

// ---- the position a character stands on or walks to

bool WalkAction(const ch_ActionEntry* a) { return a && (a->id == CH_ACT_WALK || a->id == CH_ACT_WALKONPATH); }

// Looks only at the head of the queue: a walk queued behind another action still counts as
// standing. For a walk under way the target is answered, not the present position.
tp_vec StandOrTarget(const ch_t* c) {
  const ch_ActionEntry* a = c->queue;
  if (!WalkAction(a)) return c->object->pos;
  if (a->ticks > 0) return a->target_pos;
  // The walk has not run yet and holds no target position: its target
  // cell's centre is what it will take.
  tp_vec centre{};
  if (ch_CellCentre(ch_WalkGrid(a->data[2]), a->data[0], a->data[1], &centre)) return centre;
  // Reached when the grid gives no centre for the target cell: the exact position serves if the
  // walk carries one, else the place where the character stands now.
  return (a->walk_flags & CH_WF_EXACT) ? a->exact_pos : c->object->pos;
}

// The first character (slot order) of the current universe in the calling
// script's location that stands, or walks, within the radius of the dummy.
ch_t* Blocker(const tp_d3object* dummy, int32_t radius) {
  // The dummy's position is worked out once, then each character is compared with it. As
  // StandOrTarget answers a walker's goal, a dummy someone is heading for counts as blocked before
  // the arrival, and one being walked away from counts as free.
  const tp_vec at = WorldPos(dummy);
  const int32_t location = Location();
  for (ch_t* c : ch_Table) {
    if (!c || !c->object || c->universe != d3_Universe || c->building_id != location) continue;
    const tp_vec p = StandOrTarget(c);
    if (d3_VecNear(&p, &at, static_cast<float>(radius))) return c;
  }
  return nullptr;
}

// ---- animation events

void PlaySound(ch_ActionEntry* a) {
  // Runs as the event of an entry that ecmd_PlayAnimationSound queued, which keeps the sample name
  // in object_name. The range is 3000 in a universe with a floor and 1000 without; when no channel
  // can be prepared the event stays silent.
  ch_t* c = a->owner;
  if (!c || !c->object) return;
  const float range = d3_UniverseFloor(d3_Universe) ? 3000.0f : 1000.0f;
  if (sb_channel* channel = sb_PrepareSample(nullptr, a->object_name)) d3snd_PlayAtObject(channel, c->object, 127, range);
}

// Shared by both script events and called when the trigger frame comes, not when the command is
// given. An empty name yields null, so the animation plays and no script runs.
evt_t* LoadEventScript(const ch_ActionEntry* a) {
  if (!a->script_name[0] || !ecmd_NameIsSafe(a->script_name)) return nullptr;
  evt_t* sc = evt_LoadScriptByName(a->script_name);
  // The script that queued the entry need not be the current one by now, so the location comes
  // from the entry, where SetEventScript stored it.
  if (sc) sc->LocationId = a->script_location;
  return sc;
}

void RunScriptEvent(ch_ActionEntry* a) {
  if (evt_t* sc = LoadEventScript(a)) evt_RunScriptNoArgs(sc);
}

void RunScriptIntEvent(ch_ActionEntry* a) {
  if (evt_t* sc = LoadEventScript(a)) {
    // The script gets exactly one argument, the number AnimationScript put into script_arg.
    const evt_Arg arg{a->script_arg, nullptr};
    evt_RunScriptArgs(sc, 1, &arg);
  }
}

// A script name an event can run: not beyond the folder.
bool EventNameIsSafe(const char* name) { return !name[0] || ecmd_NameIsSafe(name); }

// Must be called from within the command, while Location() still answers for the calling script.
void SetEventScript(ch_ActionEntry* a, const char* name) {
  ecmd_CopyName(a->script_name, sizeof a->script_name, name);
  a->script_location = Location();
}

// Null for an empty queue; ecmd_TakeObjectScript relies on that when it compares the tail before
// and after queueing.
ch_ActionEntry* Tail(ch_t* c) {
  ch_ActionEntry* a = c->queue;
  while (a && a->next) a = a->next;
  return a;
}

// ---- camera views

struct View {
  const char* name;
  tp_vec point;
  tp_vec angles;
};
constexpr View kViews[] = {
    {"CLOSEUP", {-3.0f, 63.0f, 36.0f}, {0.0f, 3.1415927f, 0.0f}},
    {"LEFT_SHOULDER", {-10.0f, 63.0f, -14.0f}, {0.0872665f, 0.0f, 0.0f}},
    {"RIGHT_SHOULDER", {10.0f, 63.0f, -14.0f}, {0.0872665f, 0.0f, 0.0f}},
    {"EGO", {0.0f, 65.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
};

// Names must match exactly, case included. On false neither output is written, so callers must not
// use them.
bool ViewOf(const ch_t* c, const char* name, tp_vec* pos, tp_vec* angles) {
  for (const View& v : kViews) {
    if (std::strcmp(v.name, name) != 0) continue;
    tp_vec p = v.point;
    // Lowers the view for a seated character: EGO goes from y 65 to y 50. The change is made on a
    // copy, as the table is constant.
    if (c->state & CH_ST_SITTING) p.y -= 15.0f;
    d3_LocalPointToWorld(c->object, &p, pos);
    const tp_vec& a = c->object->angles;
    *angles = tp_vec{a.x + v.angles.x, a.y + v.angles.y, a.z + v.angles.z};
    return true;
  }
  return false;
}

// ---- shared bodies

int32_t Walk(void** args, evt_Handler self, const char* command, bool rotate, bool verified) {
  // Must stay first: a repeat that went further would test the dummy again and queue a second
  // walk.
  if (Repeat(self, args)) return 1;
  ch_t* c = Character(args, 0);
  tp_d3object* dummy = Object(args, 1);
  if (!c || !dummy) {
    ecmd_Errorf("%s(): invalid character or dummy", command);
    return 1;
  }
  // Tested once, before the walk is queued; a character that comes to the dummy later does not
  // stop the walk.
  if (verified && Blocker(dummy, Int(args, 2))) {
    ecmd_Errorf("%s(): dummy blocked", command);
    return 1;
  }
  if (rotate)
    ch_WalkToObjectRotate(c, dummy);
  else
    ch_WalkToObject(c, dummy);
  return Queued(self, 1);
}

// Common body of the two commands that run a script at a frame of an animation. Arguments:
// character, animation, a value handed on to the action, trigger frame, script name and,
// with_value only, the number for the script.
int32_t AnimationScript(void** args, evt_Handler self, bool with_value) {
  if (Repeat(self, args)) return 1;
  const char* command = with_value ? "PlayCharacterAniScriptInt()" : "PlayCharacterAniScript()";
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Errorf("%s: invalid character", command);
    return 1;
  }
  const char* script = Str(args, 4);
  if (std::strlen(script) > kScriptName) {
    char text[80];
    std::snprintf(text, sizeof text, "%s: script name too long", command);
    // The text is built once because the two commands report it through different functions.
    if (with_value)
      err_Message(text);
    else
      ecmd_Error(text);
    return 1;
  }
  // A name that leaves the script folder runs nothing: nothing is queued.
  if (!EventNameIsSafe(script)) return 1;
  ch_ActionEntry* a = ch_AddActionEvent(c, with_value ? RunScriptIntEvent : RunScriptEvent, Frame(Int(args, 3)),
                                        CH_ACT_PLAYANIM, Int(args, 2));
  // Without an entry there is nothing to fill in and nothing to wait for, so the script goes on
  // even in single-step mode.
  if (!a) return 1;
  ecmd_CopyName(a->anim_name, sizeof a->anim_name, Str(args, 1));
  SetEventScript(a, script);
  if (with_value) a->script_arg = Int(args, 5);
  return Queued(self, 1);
}

// The answers run opposite to most commands here: 0 when the action was requested and on every
// repeat, 1 for an invalid character or model.
int32_t Take(void** args, evt_Handler self, const char* command, bool left) {
  if (Repeat(self, args)) return 0;
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Errorf("%s(): Invalid character", command);
    return 1;
  }
  tp_d3object* model = Object(args, 3);
  if (!model) {
    ecmd_Errorf("%s(): Invalid dummy", command);
    return 1;
  }
  if (left)
    ch_TakeObjectLeft(c, Str(args, 1), model, Int(args, 2));
  else
    ch_TakeObject(c, Str(args, 1), model, Int(args, 2));
  return Queued(self, 0);
}

int32_t Drop(void** args, evt_Handler self, const char* command, bool left) {
  if (Repeat(self, args)) return 1;
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Errorf("%s(): Invalid character", command);
    return 1;
  }
  const char* name = Str(args, 3);
  // An empty name skips the lookup and is handed on. A name that matches no object ends the
  // command without an error message, and nothing is dropped.
  if (name[0] && !d3_FindObject(nullptr, D3M_ALL, nullptr, name)) return 1;
  if (left)
    ch_DropObjectLeft(c, Str(args, 1), name, Int(args, 2));
  else
    ch_DropObject(c, Str(args, 1), name, Int(args, 2));
  return Queued(self, 1);
}

int32_t Sit(void** args, evt_Handler self, bool at_once) {
  if (Repeat(self, args)) return 1;
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("SitDown(): Invalid character");
    return 1;
  }
  // Bit 0 of sit_flags is what sets ecmd_SitDownAtOnce apart from ecmd_SitDown; it goes on the
  // entry just queued, and is skipped when ch_SitDown gives none.
  if (ch_ActionEntry* a = ch_SitDown(c, Str(args, 1)); a && at_once) a->sit_flags |= 1;
  return Queued(self, 1);
}

// The sitting flag; a value command answers 0 for no character.
int32_t Sitting(void** args, const char* command) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Errorf("%s(): invalid character", command);
    return 0;
  }
  return (c->state & CH_ST_SITTING) ? 1 : 0;
}

// Queues a turn and does not wait for it, even in single-step mode. The cast cuts off the
// fraction: 0.5 radians are 28.6 degrees and become 28.
void Turn(ch_t* c, const tp_vec& point) {
  const float angle = d3_AngleToPoint(c->object, &point);
  ch_AddAction(c, CH_ACT_TURN, static_cast<int>(angle * kRadToDeg), 0);
}

struct FindName {
  const char* name;
  tp_d3object* found;
};

// Answers 1 after a miss and 0 once a match is stored, so the visit ends with the first object of
// that name.
int8_t FindStep(tp_d3object* o, void* arg) {
  auto* f = static_cast<FindName*>(arg);
  if (std::strcmp(o->name, f->name) != 0) return 1;
  f->found = o;
  return 0;
}

}  // namespace

int32_t ecmd_CreateCharacter(void** args) {
  const tp_vec pos{evt_ArgFloat(args, 1), evt_ArgFloat(args, 2), evt_ArgFloat(args, 3)};
  ch_t* c = ch_CreateWithMesh(Str(args, 0), &pos);
  if (!c) {
    ecmd_Error("CreateCharacter(): Could not load character");
    return 0;
  }
  c->room_id = Location();
  return ecmd_CharacterHandle(c);
}

// The mesh is created at the dummy's world position, then ch_SetToObject sets the character to the
// dummy itself. An invalid dummy is refused before anything is created.
int32_t ecmd_CreateCharacterAtDummy(void** args) {
  tp_d3object* dummy = Object(args, 1);
  if (!dummy) {
    ecmd_Error("CreateCharacterAtDummy(): invalid dummy");
    return 0;
  }
  const tp_vec pos = WorldPos(dummy);
  ch_t* c = ch_CreateWithMesh(Str(args, 0), &pos);
  if (!c) {
    ecmd_Error("CreateCharacterAtDummy(): Could not load character");
    return 0;
  }
  ch_SetToObject(c, dummy);
  const char* name = Str(args, 2);
  // Both the character record and its object take the name, replacing whatever ch_CreateWithMesh
  // left there.
  ecmd_CopyName(c->name, sizeof c->name, name);
  ecmd_CopyName(c->object->name, sizeof c->object->name, name);
  c->room_id = Location();
  return ecmd_CharacterHandle(c);
}

int32_t ecmd_KillCharacter(void** args) {
  // Uses ecmd_CharacterOf, not Character, so a character that has no object can still be deleted.
  // A stale handle is passed over without a message.
  if (ch_t* c = ecmd_CharacterOf(Int(args, 0))) ch_Delete(c);
  return 1;
}

// Each command hands its own address to the shared body. Repeat asks about that handler and Queued
// waits with it, so a wrong address would keep a repeat from being recognised.
int32_t ecmd_WalkToDummy(void** args) { return Walk(args, ecmd_WalkToDummy, "WalkToDummy", false, false); }

int32_t ecmd_WalkToDummyRotate(void** args) {
  return Walk(args, ecmd_WalkToDummyRotate, "WalkToDummyRotate", true, false);
}

int32_t ecmd_WalkToDummyVerified(void** args) {
  return Walk(args, ecmd_WalkToDummyVerified, "WalkToDummyVerified", false, true);
}

int32_t ecmd_WalkToDummyRotateVerified(void** args) {
  return Walk(args, ecmd_WalkToDummyRotateVerified, "WalkToDummyRotateVerified", true, true);
}

int32_t ecmd_PlayAnimation(void** args) {
  if (Repeat(ecmd_PlayAnimation, args)) return 1;
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("PlayCharacterAni(): invalid character or dummy");
    return 1;
  }
  ch_PlayAnimation(c, Str(args, 1), Int(args, 2));
  return Queued(ecmd_PlayAnimation, 1);
}

int32_t ecmd_PlayAnimationSound(void** args) {
  if (Repeat(ecmd_PlayAnimationSound, args)) return 1;
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("PlayCharacterAniSound(): invalid character");
    return 1;
  }
  ch_ActionEntry* a = ch_AddActionEvent(c, PlaySound, Frame(Int(args, 3)), CH_ACT_PLAYANIM, Int(args, 2));
  if (!a) return 1;
  ecmd_CopyName(a->anim_name, sizeof a->anim_name, Str(args, 1));
  // object_name carries the sample here; PlaySound reads it from the same field when the trigger
  // frame comes.
  ecmd_CopyName(a->object_name, sizeof a->object_name, Str(args, 4));
  return Queued(ecmd_PlayAnimationSound, 1);
}

int32_t ecmd_PlayAnimationScript(void** args) { return AnimationScript(args, ecmd_PlayAnimationScript, false); }

int32_t ecmd_PlayAnimationScriptInt(void** args) {
  return AnimationScript(args, ecmd_PlayAnimationScriptInt, true);
}

int32_t ecmd_GetCharacterHandle(void** args) {
  const char* name = Str(args, 0);
  ch_t* c = ch_FindByName(name);
  if (!c) {
    ecmd_Errorf("GetCharacterHandle(): character '%s' not found", name);
    return 0;
  }
  return ecmd_CharacterHandle(c);
}

int32_t ecmd_TakeObject(void** args) { return Take(args, ecmd_TakeObject, "TakeObject", false); }

int32_t ecmd_TakeObjectLeft(void** args) { return Take(args, ecmd_TakeObjectLeft, "TakeObjectLeft", true); }

int32_t ecmd_TakeObjectScript(void** args) {
  if (Repeat(ecmd_TakeObjectScript, args)) return 0;
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("TakeObjectScript(): Invalid character");
    return 1;
  }
  tp_d3object* model = Object(args, 3);
  if (!model) {
    ecmd_Error("TakeObjectScript(): Invalid dummy");
    return 1;
  }
  const char* script = Str(args, 5);
  // A name that leaves the script folder runs nothing: nothing is queued.
  if (!EventNameIsSafe(script)) return 1;
  // ch_TakeObject does not hand back its entry, so the tail is noted before and compared after.
  // Without the comparison, a call that appended nothing would hang the script event on an older
  // action.
  const ch_ActionEntry* before = Tail(c);
  if (ch_TakeObject(c, Str(args, 1), model, Int(args, 2))) {
    ch_ActionEntry* a = Tail(c);
    if (a && a != before) {
      // Does by hand what ch_AddActionEvent does for the animation commands: the event, its frame
      // and the script must all be set on the entry.
      a->event = RunScriptEvent;
      a->trigger_frame = Frame(Int(args, 4));
      SetEventScript(a, script);
    }
  }
  return Queued(ecmd_TakeObjectScript, 0);
}

// Attaches to the right slot at once, with no queue and no waiting; an invalid character gives 0
// without a message.
int32_t ecmd_GiveObject(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) return 0;
  ch_SetAttachedObject(c, CH_SLOT_RIGHT, Str(args, 1));
  return 1;
}

int32_t ecmd_DropObject(void** args) { return Drop(args, ecmd_DropObject, "DropObject", false); }

int32_t ecmd_DropObjectLeft(void** args) { return Drop(args, ecmd_DropObjectLeft, "DropObjectLeft", true); }

int32_t ecmd_SitDown(void** args) { return Sit(args, ecmd_SitDown, false); }

int32_t ecmd_SitDownAtOnce(void** args) { return Sit(args, ecmd_SitDownAtOnce, true); }

int32_t ecmd_GetUp(void** args) {
  if (Repeat(ecmd_GetUp, args)) return 1;
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("GetUp(): Invalid character");
    return 1;
  }
  ch_StandUp(c, Str(args, 1));
  return Queued(ecmd_GetUp, 1);
}

int32_t ecmd_SetCharacterCamera(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("SetCharacterCamera(): Invalid character");
    return 1;
  }
  tp_vec pos, angles;
  tp_d3object* cam = d3_ActiveCamera;
  // With no active camera or an unknown view name the camera stays as it is, and the answer is
  // still 1. ViewOf must come last, since pos and angles hold nothing until it succeeds.
  if (!cam || !ViewOf(c, Str(args, 1), &pos, &angles)) return 1;
  d3_SetObjectPos(cam, &pos);
  d3_SetObjectAngle(cam, &angles);
  return 1;
}

int32_t ecmd_MoveCharacterCamera(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("MoveCharacterCamera(): Invalid character");
    return 1;
  }
  tp_vec pos, angles;
  tp_d3object* cam = d3_ActiveCamera;
  if (!cam || !ViewOf(c, Str(args, 1), &pos, &angles)) return 1;
  // Deleting the camera's animation also ends a camera flight that runs.
  if (cam->objanim) d3_DeleteObjAnim(cam);
  // The goal is worked out once from where the character is now and passed by value, so a
  // character that moves during the flight is not followed.
  d3t_FlyObjectToVec(cam, pos, angles, Int(args, 2), 0x28);
  return 1;
}

int32_t ecmd_PreloadAnimation(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("PreloadAnimation(): Invalid character");
    return 1;
  }
  // Empty names are skipped and the rest closed up: "a", "", "b", "" gives two names. With none
  // left nothing is loaded.
  const char* names[4];
  int n = 0;
  for (int i = 1; i <= 4; ++i)
    if (const char* s = Str(args, i); s[0]) names[n++] = s;
  if (n) ch_LoadAnimationList(c, n, names);
  return 1;
}

// Loads nothing and answers 1 whatever the arguments, so scripts may still call it.
int32_t ecmd_PreloadSitMesh(void**) { return 1; }

// 0 stands for a running queue and also for an invalid character, so it does not prove that the
// character exists.
int32_t ecmd_CharacterIdle(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("CharacterIdle(): Invalid character");
    return 0;
  }
  return c->queue ? 0 : 1;
}

int32_t ecmd_StopCharacter(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("StopCharacter(): Invalid character");
    return 1;
  }
  ch_StopActions(c);
  return 1;
}

int32_t ecmd_KillCharacterAnimations(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("DeleteCharacterAnimations(): Invalid character");
    return 1;
  }
  // The head may be running, so it is only marked to stop and stays in the queue; the entries
  // behind it are removed one by one. The loop ends only because ch_RemoveAction unlinks the entry
  // it is given, which moves head->next on.
  if (ch_ActionEntry* head = c->queue) {
    head->stop = 1;
    while (head->next) ch_RemoveAction(head->next);
  }
  return 1;
}

// Answers the handle of the character in the way, not just a flag. 0 means a free dummy, but also
// an invalid one.
int32_t ecmd_DummyBlocked(void** args) {
  tp_d3object* dummy = Object(args, 0);
  if (!dummy) {
    ecmd_Error("DummyBlocked(): invalid dummy");
    return 0;
  }
  return ecmd_CharacterHandle(Blocker(dummy, Int(args, 1)));
}

int32_t ecmd_CharacterCount(void**) { return ch_CountCharacters(d3_CurrentUniverse, 1); }

int32_t ecmd_LookAtCharacter(void** args) {
  ch_t* c = Character(args, 0);
  ch_t* other = Character(args, 1);
  if (!c || !other) {
    ecmd_Error("LookAtCharacter(): invalid dest- or targetcharacter");
    return 1;
  }
  Turn(c, other->object->pos);
  return 1;
}

int32_t ecmd_LookAtObject(void** args) {
  ch_t* c = Character(args, 0);
  tp_d3object* o = Object(args, 1);
  if (!c || !o) {
    ecmd_Error("LookAtObject(): invalid dest- or targetobject");
    return 1;
  }
  // An object's position goes through WorldPos first, while ecmd_LookAtCharacter takes a
  // character's as stored, just as StandOrTarget does.
  Turn(c, WorldPos(o));
  return 1;
}

int32_t ecmd_SetCharacterToDummy(void** args) {
  ch_t* c = Character(args, 0);
  tp_d3object* dummy = Object(args, 1);
  if (!c || !dummy) {
    ecmd_Error("SetCharacterToDummy(): invalid character or dummy");
    return 1;
  }
  ch_SetToObject(c, dummy);
  return 1;
}

int32_t ecmd_CharacterSitting(void** args) { return Sitting(args, "CharacterSitting"); }

int32_t ecmd_GetCharacterSubObjectHandle(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("GetCharacterSubObjectHandle(): invalid character");
    return 0;
  }
  FindName f{Str(args, 1), nullptr};
  // The visit starts at the first child, so the name of the character's own object is not
  // compared. Without children or a match, found stays null.
  if (c->object->child) d3_VisitObjects(c->object->universe, c->object->child, D3M_ALL, FindStep, &f);
  return ecmd_ObjectHandle(f.found);
}

// One sample name shared by all characters, not one per character; it holds until the next call or
// the next import, which puts "normal_s" back.
int32_t ecmd_SetCharacterStepSample(void** args) {
  ecmd_CopyName(ch_StepSample, sizeof ch_StepSample, Str(args, 0));
  return 1;
}

int32_t ecmd_SetLowPoly(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("SetLowPoly(): invalid character or dummy");
    return 1;
  }
  // Only this one bit changes, the other state flags stay. The cast is there because ~ yields an
  // int, while the mask is wanted in 16 bits.
  if (Int(args, 1))
    c->state |= CH_ST_FORCELOW;
  else
    c->state &= static_cast<uint16_t>(~CH_ST_FORCELOW);
  return 1;
}

int32_t ecmd_AttachObject(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) return 1;
  static const struct {
    const char* name;
    int slot;
  } kSlots[] = {{"d3_LeftHand", CH_SLOT_LEFT}, {"d3_RightHand", CH_SLOT_RIGHT}, {"d3_Head", CH_SLOT_HEAD}};
  const char* slot = Str(args, 1);
  const char* model = Str(args, 2);
  // Slot names must match exactly, and an unknown one changes nothing. An empty model name is
  // handed on as null, unlike in ecmd_GiveObject, which passes the string as it is.
  for (const auto& s : kSlots)
    if (std::strcmp(s.name, slot) == 0) ch_SetAttachedObject(c, s.slot, model[0] ? model : nullptr);
  return 1;
}

int32_t ecmd_SetCharacterTransperancy(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("PlayCharacterAni(): invalid character or dummy");
    return 1;
  }
  // Only the low byte counts: 255 stays 255, 256 becomes 0 and -1 becomes 255. The same value goes
  // to the character and to its cart, if it has one.
  const int32_t tint = Int(args, 1) & 0xFF;
  ChangeObjectTransparency(c->object, ch_Mesh(c->object), tint);
  if (c->cart && c->cart->object) ChangeObjectTransparency(c->cart->object, ch_Mesh(c->cart->object), tint);
  return 1;
}

int32_t ecmd_CharacterSitsDown(void** args) { return Sitting(args, "CharacterSitsDown"); }

int32_t ecmd_FindInCharacterName(void** args) {
  ch_t* c = Character(args, 0);
  if (!c) {
    ecmd_Error("FindInCharacterName(): invalid character");
    return 0;
  }
  // Case matters. An empty or missing search text is found in every name and gives 1.
  return std::strstr(c->name, Str(args, 1)) ? 1 : 0;
}

// The hook goes in before the commands are registered, so no script can get a handle whose
// character could die unnoticed.
int ecmd_ImportCharacterCommands(void) {
  InstallHook();
  ecmd_CopyName(ch_StepSample, sizeof ch_StepSample, "normal_s");
  return ecmd_ImportTable(ecmd_CharacterCommands, ECMD_CHARACTER_COUNT);
}

// A character's handle dies with it (the deletion hook), so an old value
// never names a record that took the freed one's place.
int32_t ecmd_CharacterHandle(ch_t* c) {
  // InTable reads the record, so c must be null or still exist; a character outside the table gets
  // 0.
  if (!c || !InTable(c)) return 0;
  // Repeated here because a handle may be asked for before the import has run.
  InstallHook();
  return ecmd_HandleOf(ECMD_CHARACTER, c);
}

ch_t* ecmd_CharacterOf(int32_t handle) {
  // Resolving comes first: a stale handle gives null here, and InTable may only look into a record
  // that still exists.
  ch_t* c = static_cast<ch_t*>(ecmd_Resolve(handle, ECMD_CHARACTER));
  return c && InTable(c) ? c : nullptr;
}
