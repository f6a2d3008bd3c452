// Picking in the 3D view: hover, picks, picked persons and their orders.
#include "sv_pick.h"

#include <cstring>
#include <unordered_map>

#include "gm.h"
#include "gm_services.h"
#include "snd_sound.h"
#include "sv.h"

uint8_t sv_Picked[SV_PICK_PERSONS];
uint8_t sv_PickedLast[SV_PICK_PERSONS];
sv_PickT sv_Pick;
sv_PickHooks sv_PickHook;

namespace {

struct Tag {
  int kind;
  void* record;
};
std::unordered_map<const tp_d3object*, Tag> g_tags;

}  // namespace

int sv_IsPicked(int slot) { return slot >= 0 && slot < SV_PICK_PERSONS ? sv_Picked[slot] : 0; }

void sv_SetPicked(int slot, int picked) {
  if (slot >= 0 && slot < SV_PICK_PERSONS) sv_Picked[slot] = picked ? 1 : 0;
}

void sv_ClearPersonTables(void) {
  std::memset(sv_Picked, 0, sizeof sv_Picked);
  std::memset(sv_PickedLast, 0, sizeof sv_PickedLast);
}

void sv_TagObject(tp_d3object* object, int kind, void* record) {
  if (!object) return;
  if (!record || kind == SV_TAG_NONE)
    g_tags.erase(object);
  else
    g_tags[object] = Tag{kind, record};
}

void* sv_ObjectTag(const tp_d3object* object, int* kind) {
  const auto it = object ? g_tags.find(object) : g_tags.end();
  if (kind) *kind = it == g_tags.end() ? SV_TAG_NONE : it->second.kind;
  return it == g_tags.end() ? nullptr : it->second.record;
}

void sv_ClearObjectTags(void) { g_tags.clear(); }

void sv_UpdateHover(void) {}
void sv_HandleObjects(void) {}
void sv_HandleSelectedPersons(void) {}
void sv_AssignPatrol(GebaeudeINST*) {}
int sv_ResetObjectPick(void) { return 0; }
void sv_ResetPersonPick(void) {}
void sv_LeaveObjectView(void) {}
void sv_FlyCameraBack(void) {}
void sv_SaveTownView(void) {}

void sv_InstallPick(void) {
  sv_Hooks.clear_person_tables = sv_ClearPersonTables;
  snd_Hooks.person_selected = sv_IsPicked;
}
