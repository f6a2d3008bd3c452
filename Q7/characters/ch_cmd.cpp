// What the character commands ask of the characters (cm_ChrHk): lookups by
// handle and name, and the actions they queue.
#include <cstdio>
#include <cstring>

#include "ch_cmd.h"
#include "ch_intern.h"
#include "cm.h"
#include "d3.h"
#include "d3_anim.h"
#include "evt.h"
#include "gm_services.h"

namespace {

// Turns handle-based requests into work on characters and 3D objects. A request resolves its
// handle first, then either acts at once or queues an action entry, whose remaining fields are
// filled in after queueing. In the queueing functions a result of 0 means that nothing was queued.
// Code that creates or searches objects in another universe selects that universe and puts the
// previous one back before returning. The two installers at the end put these functions into
// cm_ChrHk and the ch_ entries of gm_Svc, so they must run before anyone calls through those
// tables.
const char kStandUp[] = "sitzend/aufstehen";

ch_t* Of(gm_handle h) { return ch_FromHandle(h); }
tp_d3object* Obj(gm_handle h) { return d3_HandleObject(h); }
bool Universe(int u) { return u >= 0 && u < D3_MAX_UNIVERSES; }

// Takes a null entry so that callers can pass on a failed queueing unchecked; a null tag leaves
// the label as it is.
void Label(ch_ActionEntry* a, const char* tag) {
  if (a && tag) ch_SetLabel(a, tag);
}

int Info(gm_handle h, cm_ChrInfo* out) {
  const ch_t* c = Of(h);
  if (!c || !out) return 0;
  out->universe = ch_UniverseIndex(c->universe);
  out->building_id = c->building_id;
  out->room_id = c->room_id;
  out->script_id = c->script_id;
  // -1 stands for an empty queue because 0 is a real action id, the motion.
  out->head_action = c->queue ? c->queue->id : -1;
  out->has_cart = c->cart != nullptr;
  out->object = d3_ObjectHandle(c->object);
  return 1;
}

int WalkToCell(gm_handle h, int action, int x, int y, int u, int flags, gm_handle follow, const char* tag) {
  ch_t* c = Of(h);
  if (!c || (action != CH_ACT_WALK && action != CH_ACT_WALKONPATH)) return 0;
  ch_ActionEntry* a = ch_AddAction(c, action, x, y, u);
  if (!a) return 0;
  // Or-ed in, so flags already set when the entry was queued survive.
  a->walk_flags |= flags;
  // A follow handle that does not resolve, or a character without an object, still leaves a valid
  // walk, only without a follower. The name is kept beside the pointer because a savegame stores
  // the pointer as 0.
  if (ch_t* f = Of(follow); f && f->object) {
    a->follow = f;
    // Cut to the field's 15 characters.
    const size_t n = strnlen(f->object->name, sizeof a->follow_name - 1);
    std::memcpy(a->follow_name, f->object->name, n);
    // n is at most 15, so the terminator stays inside the 16-byte field: a name of 20 characters
    // keeps its first 15.
    a->follow_name[n] = 0;
  }
  Label(a, tag);
  return 1;
}

int WalkToObject(gm_handle h, gm_handle obj, const char* tag) {
  ch_ActionEntry* a = ch_WalkToObject(Of(h), Obj(obj));
  Label(a, tag);
  return a != nullptr;
}

// The tag is ignored; the parameter is there only to fit the hook's signature.
int StandUp(gm_handle h, const char*) { return ch_StandUp(Of(h), kStandUp); }

int UseGate(gm_handle h, const char* entrance, const char* gate, int u, int32_t geb, int32_t room, const char* tag) {
  ch_ActionEntry* a = Universe(u) ? ch_UseGate(Of(h), entrance, gate, u, geb, room) : nullptr;
  Label(a, tag);
  return a != nullptr;
}

int MoveToUniverse(gm_handle h, int u, int32_t geb, int32_t room, const char* dummy, const gm_Vec3* pos,
                   const char* tag) {
  ch_t* c = Of(h);
  if (!c || !Universe(u)) return 0;
  // Universe, building, room: the order in which ch_ReadActionPool expects data[0] to data[2] when
  // it works out the universe again after a load.
  ch_ActionEntry* a = ch_AddAction(c, CH_ACT_MOVE2UNIVERSE, u, geb, room);
  if (!a) return 0;
  // A given position wins and the dummy name is then ignored. Otherwise anim_name carries the
  // entrance dummy, empty if none was named.
  if (pos) {
    a->explicit_pos_flag = 1;
    a->explicit_pos = tp_vec{pos->x, pos->y, pos->z};
  } else {
    std::snprintf(a->anim_name, sizeof a->anim_name, "%s", dummy ? dummy : "");
  }
  Label(a, tag);
  return 1;
}

int WalkRndDummy(gm_handle h, int u, const char* tag) {
  ch_t* c = Of(h);
  ch_ActionEntry* a = c && Universe(u) ? ch_AddAction(c, CH_ACT_WALKRNDDUMMY, u) : nullptr;
  Label(a, tag);
  return a != nullptr;
}

int Fade(gm_handle h, int show, const char* tag) {
  ch_t* c = Of(h);
  ch_ActionEntry* a = c ? ch_AddAction(c, CH_ACT_FADE, show) : nullptr;
  Label(a, tag);
  return a != nullptr;
}

void Stop(gm_handle h) { ch_StopActions(Of(h)); }

void SetPos(gm_handle h, const gm_Vec3* p) {
  // Moves the character immediately; no action is queued here.
  if (ch_t* c = Of(h); c && p) {
    const tp_vec v{p->x, p->y, p->z};
    ch_SetPos(c, &v);
  }
}

int PlayAnim(gm_handle h, const char* anim, int loops) { return ch_PlayAnimation(Of(h), anim, loops); }

int SetWaypoints(gm_handle h, int32_t index, int32_t count, const uint8_t cells[4]) {
  // The hook passes index before count, the callee wants count before position. Both are integers,
  // so the compiler would not notice a swap.
  return ch_SetReceivedWaypoints(Of(h), count, index, cells);
}

// A new object of the model in the character's universe at the old one's
// place; it takes the old one's name and saved value, and the character
// takes the model's name, look and base name.
int SetModel(gm_handle h, const char* model) {
  ch_t* c = Of(h);
  // Names that climb to a parent directory, start at a root or contain a colon are refused before
  // anything changes.
  if (!c || !c->object || !model || std::strstr(model, "..") || model[0] == '/' || model[0] == '\\' ||
      std::strchr(model, ':'))
    return 0;
  tp_d3object* old = c->object;
  // The new object is created in the selected universe, so the character's own must be current.
  // Both ways out below restore the previous one.
  const int previous = ch_SelectUniverseOf(c);
  // The old object stays until the new one exists, so a failed creation leaves the character as it
  // was.
  tp_d3object* o = d3_CreateObject(nullptr, &old->pos, &old->angles, model);
  if (!o) {
    ch_RestoreUniverse(previous);
    return 0;
  }
  std::snprintf(o->name, sizeof o->name, "%s", old->name);
  o->scene_value = old->scene_value;
  // Sets bit 0 and clears bit 1, leaving the rest: 0x06 becomes 0x05.
  o->flags_c = static_cast<uint8_t>((o->flags_c | 0x01) & ~0x02);
  if (old->draw && o->draw) o->draw->light_factor = old->draw->light_factor;
  // The animations belong to the old object and go with it.
  ch_DropMorph(c);
  // Only the pending stream is released by hand. All three pointers must be null before the old
  // object dies, or later readers such as ch_WriteRecord would follow held_anim into freed data.
  if (c->next_anim) d3_ReleaseAnimStream(c->next_anim, 0);
  c->next_anim = nullptr;
  c->current_anim = nullptr;
  c->held_anim = nullptr;
  c->state &= static_cast<uint16_t>(~CH_ST_ACTIONANIM);
  c->object = o;
  d3_KillObject(old);
  ch_RestoreUniverse(previous);
  std::snprintf(c->name, sizeof c->name, "%s", model);
  char copy[64];
  std::snprintf(copy, sizeof copy, "%s", model);
  // Splits at the last underscore: "mann_alt_01" gives base name "mann_alt" and kind "01".
  // ch_RecordModel joins the two again to find the model when a savegame is loaded.
  if (char* cut = std::strrchr(copy, '_')) {
    *cut = 0;
    std::snprintf(c->kind, sizeof c->kind, "%s", cut + 1);
  } else {
    c->kind[0] = 0;
  }
  std::snprintf(c->base_name, sizeof c->base_name, "%s", copy);
  return 1;
}

void StopScript(gm_handle h) {
  if (ch_t* c = Of(h); c && c->script_id != -1)
    if (evt_t* sc = evt_FindScriptById(c->script_id)) evt_StopScript(sc);
}

// The range check comes first because u indexes d3_Universes; an index out of range reports as not
// locked.
int Locked(int u) { return Universe(u) && ch_IsUniverseLocked(&d3_Universes[u]); }

gm_handle FindDummy(int u, gm_handle root, const char* name) {
  if (!Universe(u) || !name) return 0;
  // With a root, only that object is searched and the current universe stays selected. A root that
  // no longer resolves gives 0 and does not fall back to searching the universe.
  if (root) {
    tp_d3object* o = Obj(root);
    return o ? d3_ObjectHandle(d3_FindObject(o, D3M_ALL, nullptr, name)) : 0;
  }
  const int previous = d3_CurrentUniverse;
  // A search without a root works on the selected universe, hence the switch.
  if (u != previous) d3_SelectUniverse(u, 1);
  tp_d3object* found = d3_FindObject(nullptr, D3M_ALL, nullptr, name);
  ch_RestoreUniverse(previous);
  return d3_ObjectHandle(found);
}

int ObjectWorldPos(gm_handle obj, gm_Vec3* out) {
  tp_d3object* o = Obj(obj);
  if (!o || !out) return 0;
  tp_vec w{};
  d3_ObjectPointToWorld(o, &o->pos, &w);
  *out = gm_Vec3{w.x, w.y, w.z};
  return 1;
}

gm_handle Find(const char* name) { return ch_Handle(ch_FindByName(name)); }

}  // namespace

void ch_InstallCommandHooks(void) {
  cm_ChrHk.find = Find;
  cm_ChrHk.info = Info;
  cm_ChrHk.walk_to_cell = WalkToCell;
  cm_ChrHk.walk_to_object = WalkToObject;
  cm_ChrHk.stand_up = StandUp;
  cm_ChrHk.use_gate = UseGate;
  cm_ChrHk.move_to_universe = MoveToUniverse;
  cm_ChrHk.walk_rnd_dummy = WalkRndDummy;
  cm_ChrHk.fade = Fade;
  cm_ChrHk.stop = Stop;
  cm_ChrHk.set_pos = SetPos;
  cm_ChrHk.play_anim = PlayAnim;
  cm_ChrHk.set_waypoints = SetWaypoints;
  cm_ChrHk.set_model = SetModel;
  cm_ChrHk.stop_script = StopScript;
  cm_ChrHk.universe_locked = Locked;
  cm_ChrHk.find_dummy = FindDummy;
  cm_ChrHk.object_world_pos = ObjectWorldPos;
}

// The lambdas capture nothing and resolve their handles anew on each call.
void ch_InstallModelServices(void) {
  gm_Svc.ch_CreateWithMesh = [](const char* model, const gm_Vec3* pos) -> gm_handle {
    // Without a position the character is created at the origin.
    const tp_vec p = pos ? tp_vec{pos->x, pos->y, pos->z} : tp_vec{0, 0, 0};
    return ch_Handle(ch_CreateWithMesh(model, &p));
  };
  gm_Svc.ch_LoadAnimations = [](gm_handle h, int count, const char* const* names) {
    ch_LoadAnimationList(ch_FromHandle(h), count, names);
  };
  gm_Svc.ch_AttachTransport = [](gm_handle h, gm_handle cart3d) {
    if (ch_t* c = ch_FromHandle(h))
      if (tp_d3object* o = d3_HandleObject(cart3d)) ch_AttachTransport(c, o);
  };
  gm_Svc.ch_SetVisible = [](gm_handle h, int visible) {
    if (ch_t* c = ch_FromHandle(h)) ch_SetVisible(c, visible);
  };
  // The character's place: building and room.
  gm_Svc.ch_SetWaypoints = [](gm_handle h, int32_t building_id, int32_t room_id) {
    // Only the two ids change; the object is not moved and no action is queued.
    if (ch_t* c = ch_FromHandle(h)) {
      c->building_id = building_id;
      c->room_id = room_id;
    }
  };
  gm_Svc.ch_Get3DObject = [](gm_handle h) -> gm_handle {
    ch_t* c = ch_FromHandle(h);
    return c ? d3_ObjectHandle(c->object) : 0;
  };
  gm_Svc.ch_Delete = [](gm_handle h) { ch_Delete(ch_FromHandle(h)); };
  gm_Svc.ch_GetTransport = [](gm_handle h) -> gm_handle {
    ch_t* c = ch_FromHandle(h);
    return c && c->cart ? d3_ObjectHandle(c->cart->object) : 0;
  };
}
