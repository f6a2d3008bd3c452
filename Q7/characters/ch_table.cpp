// The character table: records, creation from a model, deletion, lookup,
// visibility, placement on the floor, the walk grid of a universe, start-up
// and shutdown.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ch_intern.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3t.h"
#include "d3fl.h"
#include "d3sm.h"
#include "err.h"
#include "evt.h"
#include "m_alloc.h"

// Keeps the characters in a fixed slot table: a record takes a slot first, then gets its figure
// from a model, and leaves the table before its parts are torn down. Placement reads the walk grid
// of the character's universe, which is built on first demand, and takes the height from the
// floor. Deletion works in the character's own universe and then selects the former one again.
// ch_Open has to run before actions are queued, since it allocates their pool. A handle is the
// slot plus one, so that zero can mean no character.
ch_t* ch_Table[CH_MAX_CHARACTERS];
int32_t ch_ViewedBuilding = CH_ID_NONE;
int32_t ch_ViewedRoom = -1;
ch_GridInfo* ch_GridScratch;
int ch_ShadowFlag = 1;
ch_DeleteFn ch_DeleteHook;

namespace {

// Flags by universe index. While one is set, ch_GetUniverseSuperMap does not inflate that universe
// to build a grid, and ch_Walking removes a walk that would start there.
uint8_t g_locked[D3_MAX_UNIVERSES];
bool g_open;

// Object flags B that follow the shadow option, and its neighbour.
constexpr uint8_t kOptionFlag = D3FB_SHADOW;
constexpr uint8_t kOptionNeighbour = 0x02;

// Text that is too long is cut and still terminated: 40 characters copied into a 32-byte field
// keep their first 31. A null source gives an empty text.
void Copy(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

bool Contains(const char* text, const char* word) { return std::strstr(text, word) != nullptr; }

}  // namespace

// ---- small helpers -------------------------------------------------------------

int ch_UniverseIndex(const tp_universe* u) { return d3_UniverseIndex(u); }

void ch_SetUniverseLocked(int universe_index, int locked) {
  if (universe_index >= 0 && universe_index < D3_MAX_UNIVERSES) g_locked[universe_index] = locked ? 1 : 0;
}

int ch_IsUniverseLocked(const tp_universe* u) {
  const int i = d3_UniverseIndex(u);
  return i >= 0 && g_locked[i];
}

void ch_SetViewedLocation(int32_t building_id, int32_t room_id) {
  ch_ViewedBuilding = building_id;
  ch_ViewedRoom = room_id;
}

// Returns the index that was current even when nothing had to be selected, so the caller can hand
// it to ch_RestoreUniverse in either case.
int ch_SelectUniverseOf(const ch_t* c) {
  const int previous = d3_CurrentUniverse;
  const int i = c ? d3_UniverseIndex(c->universe) : -1;
  if (i >= 0 && i != previous) d3_SelectUniverse(i, 1);
  return previous;
}

void ch_RestoreUniverse(int previous) {
  if (previous >= 0 && previous != d3_CurrentUniverse) d3_SelectUniverse(previous, 1);
}

tp_meshinstance* ch_Mesh(tp_d3object* o) { return o && o->draw ? &o->draw->inst[0] : nullptr; }

// Reads the universe, the name and the kind flags, so it has to run again after one of them
// changes, as ch_MoveCharacter2Universe does. Outside the town, index 0, the bit is cleared
// whatever the option says.
void ch_ApplyUniverseFlags(ch_t* c) {
  if (!c || !c->object) return;
  const bool town = d3_UniverseIndex(c->universe) == 0;
  // Rats never cast a shadow; horses neither (their shadow option is cleared at creation).
  const bool allowed = !(c->kind_flags & CH_KIND_HORSE) && !Contains(c->name, "RATTE");
  if (town && allowed && ch_ShadowFlag)
    c->object->flags_b |= kOptionFlag;
  else
    c->object->flags_b &= static_cast<uint8_t>(~kOptionFlag);
}

void ch_SetShadows(int flag) {
  ch_ShadowFlag = flag ? 1 : 0;
  for (ch_t* c : ch_Table)
    if (c && d3_UniverseIndex(c->universe) == 0) ch_ApplyUniverseFlags(c);
}

void ch_DoNothing(...) {}

// ---- creation and deletion -------------------------------------------------------

namespace {

// Nothing clears the record here, so the allocator must hand it out zeroed: ch_Delete reads the
// object and the cart even of a record whose mesh was not made.
ch_t* NewRecord() { return static_cast<ch_t*>(m_alloc_debug(sizeof(ch_t), "ch:Create:Character")); }

}  // namespace

ch_t* ch_Create(void) {
  ch_t* c = NewRecord();
  if (!c) return nullptr;
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i)
    if (!ch_Table[i]) {
      ch_Table[i] = c;
      c->slot = i;
      return c;
    }
  m_free(c);
  err_Message("ch_Create:Too many characters!");
  return nullptr;
}

// Both refusals come before the allocation, so a null result leaves nothing to free. A taken slot
// is not replaced.
ch_t* ch_CreateAt(int slot) {
  // A slot from a file is refused outside the table rather than written past it.
  if (slot < 0 || slot >= CH_MAX_CHARACTERS) return nullptr;
  if (ch_Table[slot]) return nullptr;
  ch_t* c = NewRecord();
  if (!c) return nullptr;
  ch_Table[slot] = c;
  c->slot = slot;
  return c;
}

// On failure the record stays in the table without an object, and removing it is the caller's job,
// as ch_CreateWithMesh does. A null position places the figure at the origin.
int ch_CreateMesh(ch_t* c, const char* model, const tp_vec* pos) {
  if (!c || !model) return 0;
  char trace[160];
  // A model name comes from data files and commands: it never leaves the
  // model folder.
  if (std::strstr(model, "..") || model[0] == '/' || model[0] == '\\' || std::strchr(model, ':')) {
    std::snprintf(trace, sizeof trace, "ch_CreateMesh(): Could not load 3D-Character: %s", model);
    ch_DoNothing(trace);
    return 0;
  }
  const tp_vec zero{0, 0, 0};
  tp_d3object* o = d3_CreateObject(nullptr, pos ? pos : &zero, &zero, model);
  // Set before the object is checked: after a failed load the record goes to ch_Delete, which
  // looks for a script to stop unless this is -1.
  c->script_id = -1;
  if (!o) {
    std::snprintf(trace, sizeof trace, "ch_CreateMesh(): Could not load 3D-Character: %s", model);
    ch_DoNothing(trace);
    return 0;
  }
  c->object = o;
  // The characters' section of a savegame makes the figures again: the
  // scene's section must not bring a second copy of them.
  o->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);
  char copy[64];
  Copy(copy, sizeof copy, model);
  // The last underscore splits the name: "A_B_C" gives the base name "A_B" and the kind "C".
  // Without an underscore the whole name is the base name.
  if (char* cut = std::strrchr(copy, '_')) {
    *cut = 0;
    Copy(c->kind, sizeof c->kind, cut + 1);
    Copy(c->base_name, sizeof c->base_name, copy);
  } else {
    c->kind[0] = 0;
    Copy(c->base_name, sizeof c->base_name, copy);
  }
  c->universe = d3_Universe;
  if (o->draw) o->draw->light_factor = 1.8f;
  c->speed_factor = 1.0f;
  c->speed_ramp = 1.0f;
  c->building_id = CH_ID_NONE;
  c->room_id = -1;
  Copy(c->name, sizeof c->name, model);
  // Person is the default and the animal names replace it; a horse then gets its own bit on top of
  // the animal one.
  c->kind_flags = CH_KIND_PERSON;
  if (Contains(model, "RATTE") || Contains(model, "HUND") || Contains(model, "KATZE") || Contains(model, "PFERD"))
    c->kind_flags = CH_KIND_ANIMAL;
  if (Contains(model, "RATTE")) o->flags_b &= static_cast<uint8_t>(~(kOptionFlag | kOptionNeighbour));
  if (Contains(model, "PFERD")) {
    c->kind_flags |= CH_KIND_HORSE;
    o->flags_b &= static_cast<uint8_t>(~kOptionFlag);
  }
  ch_ApplyUniverseFlags(c);
  // Needs the universe set above, because the walk grid and the floor are found through it.
  ch_SetOnFloor(c, 0);
  d3_InvalidateObject(o, 1);
  ch_LoadAnimations(c, 2, "bewegung/gehen", "stehen/stehen_newnoise");
  c->state |= CH_ST_NOISES;
  return 1;
}

ch_t* ch_CreateWithMesh(const char* model, const tp_vec* pos) {
  ch_t* c = ch_Create();
  if (!c) return nullptr;
  if (!ch_CreateMesh(c, model, pos)) {
    ch_Delete(c);
    return nullptr;
  }
  return c;
}

int ch_Delete(ch_t* c) {
  if (!c) return 0;
  if (c->script_id != -1)
    if (evt_t* sc = evt_FindScriptById(c->script_id)) evt_StopScript(sc);
  int slot = -1;
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i)
    if (ch_Table[i] == c) {
      slot = i;
      break;
    }
  if (slot < 0) return 0;
  // The slot is emptied before the hook and the teardown run, so lookups by name, object or handle
  // no longer find a character that is half taken apart.
  ch_Table[slot] = nullptr;
  c->slot = -1;
  if (ch_DeleteHook) ch_DeleteHook(c);
  ch_ClearQueue(c);
  if (c->object) {
    ch_DropMorph(c);
    // The objects are killed with their own universe selected. The on_delete callback comes before
    // that, while the figure still exists.
    const int previous = ch_SelectUniverseOf(c);
    if (c->on_delete) c->on_delete(c);
    if (c->next_anim) d3_ReleaseAnimStream(c->next_anim, 0);
    c->next_anim = nullptr;
    d3_KillObject(c->object);
    if (c->cart) d3_KillObject(c->cart->object);
    if (c->lowpoly) d3_KillObject(c->lowpoly);
    c->object = nullptr;
    ch_RestoreUniverse(previous);
  }
  m_free(c->cart);
  m_free(c);
  return 1;
}

void ch_DeleteAll(void) {
  for (int i = 0; i < CH_MAX_CHARACTERS; ++i) {
    if (ch_Table[i]) ch_Delete(ch_Table[i]);
    ch_Table[i] = nullptr;
  }
}

ch_t* ch_FindByName(const char* name) {
  if (!name) return nullptr;
  for (ch_t* c : ch_Table)
    if (c && c->object && strcasecmp(c->object->name, name) == 0) return c;
  return nullptr;
}

ch_t* ch_FindByObject(const tp_d3object* o) {
  if (!o) return nullptr;
  for (ch_t* c : ch_Table)
    if (c && c->object == o) return c;
  return nullptr;
}

// ---- visibility and placement ------------------------------------------------------

void ch_SetVisible(ch_t* c, int visible) {
  if (!c || !c->object) {
    err_Message("ch_SetVisible(): invalid character");
    return;
  }
  d3_ShowObjectTree(c->object, visible);
  if (c->right_hand) d3_ShowObject(c->right_hand, visible);
  if (c->cart && c->cart->object) d3_ShowObjectTree(c->cart->object, visible);
  if (c->lowpoly) d3_ShowObject(c->lowpoly, visible);
  if (visible)
    c->state &= static_cast<uint16_t>(~CH_ST_HIDDEN);
  else
    c->state |= CH_ST_HIDDEN;
  ch_Updatelowpoly(c);
}

void ch_SetPos(ch_t* c, const tp_vec* pos) {
  if (!c || !c->object || !pos) return;
  d3_SetObjectPos(c->object, pos);
  ch_SetOnFloor(c, 0);
  if (c->cart) ch_UpdateTransport(c, 0);
  ch_Updatelowpoly(c);
}

void ch_SetToObject(ch_t* c, tp_d3object* o) {
  if (!c || !c->object || !o) return;
  tp_vec world{};
  d3_ObjectPointToWorld(o, &o->pos, &world);
  tp_vec angles{};
  d3_GetObjectWorldAngles(o, &angles);
  const tp_vec facing{c->object->angles.x, angles.y, c->object->angles.z};
  d3_SetObjectAngle(c->object, &facing);
  ch_SetPos(c, &world);
}

// Returns the class of the cell, or 0 when there is no grid or the position is off it. A blocked
// or border cell keeps the present height unless forced. Without a floor the height is 0, and the
// town adds 3: a floor at 12 there puts the figure at 15.
int ch_SetOnFloor(ch_t* c, int force) {
  if (!c || !c->object) return 0;
  tp_supermap* grid = ch_GetSuperMap(c);
  if (!grid || !grid->cells) return 0;
  int x = 0, y = 0;
  float h = 0;
  if (!d3sm_3D2SuperMap(grid, &c->object->pos, &x, &y, &h)) return 0;
  const int klass = grid->cells[y * grid->n + x].klass;
  if (!force && (klass == D3SM_BLOCKED || klass == D3SM_BORDER)) return klass;
  float height = 0.0f;
  if (tp_floor* floor = d3_UniverseFloor(c->universe)) {
    int col = 0, row = 0;
    float fh = 0.0f;
    if (d3fl_GetFloorHeight(floor, &c->object->pos, 0, &col, &row, &fh)) height = fh;
  }
  if (d3_UniverseIndex(c->universe) == 0) height += 3.0f;
  const tp_vec p{c->object->pos.x, height, c->object->pos.z};
  d3_SetObjectPos(c->object, &p);
  return klass;
}

// ---- walk grids -------------------------------------------------------------------

tp_supermap* ch_GetUniverseSuperMap(tp_universe* u) {
  if (!u) return nullptr;
  // A universe without floor may hold the shadows' height-only map there:
  // it has no cells to walk on and gives way to a full grid.
  if (u->walkgrid && u->walkgrid->cells) return u->walkgrid;
  const int index = d3_UniverseIndex(u);
  if (index < 0) return nullptr;
  int previous = -1;
  // The build may need the universe inflated, which requires selecting it. If that is not done,
  // previous stays -1 and the matching deflation below is skipped.
  if (d3_UniverseDeflate(u) && !ch_IsUniverseLocked(u)) {
    previous = d3_CurrentUniverse;
    d3_SelectUniverse(index, 1);
    d3_InflateUniverse(0);
  }
  if (u->walkgrid) d3sm_Destroy(u->walkgrid);
  const int side = u->walkgrid_size > 0 ? u->walkgrid_size : 64;
  u->walkgrid = d3sm_Create(d3_UniverseFloor(u), side, D3SM_MASK_WALK);
  // All interiors share one class backup, so it is filled here only for the universe that is
  // current. The town's is left to ch_MarkGridArea, which saves on first need.
  if (u->walkgrid && u == d3_Universe && index != 0) ch_SaveGridClasses(u->walkgrid, index);
  if (previous >= 0) {
    d3_DeflateUniverse(3);
    d3_SelectUniverse(previous, 1);
  }
  return u->walkgrid;
}

tp_supermap* ch_GetSuperMap(ch_t* c) { return c ? ch_GetUniverseSuperMap(c->universe) : nullptr; }

// ---- counting and offsets ----------------------------------------------------------

namespace {

// Index -1 counts in all universes. Hidden is judged by the object's type here, not by
// CH_ST_HIDDEN.
bool Counts(const ch_t* c, int universe_index, int include_hidden) {
  if (!c || !c->object) return false;
  if (universe_index != -1 && d3_UniverseIndex(c->universe) != universe_index) return false;
  if (!include_hidden && c->object->type == D3_HIDDEN) return false;
  return true;
}

}  // namespace

int ch_CountCharacters(int universe_index, int include_hidden) {
  int n = 0;
  for (const ch_t* c : ch_Table) n += Counts(c, universe_index, include_hidden) ? 1 : 0;
  return n;
}

int ch_CountCharactersInRange(int universe_index, int include_hidden, const tp_vec* point, float tolerance) {
  if (!point) return 0;
  int n = 0;
  for (const ch_t* c : ch_Table)
    if (Counts(c, universe_index, include_hidden) && d3_VecNear(&c->object->pos, point, tolerance)) ++n;
  return n;
}

void ch_ShowOffsets(void) {
  for (ch_t* c : ch_Table)
    if (c && c->object && c->universe == d3_Universe && (c->state & CH_ST_OFFSET))
      d3_SetObjectOffset(c->object, &c->offset);
}

void ch_CommitOffsets(void) {
  for (ch_t* c : ch_Table) {
    if (!c || !c->object || c->universe != d3_Universe || !(c->state & CH_ST_OFFSET)) continue;
    // A character whose first action is a walk drops its offset; for others it becomes part of the
    // position, so x 100 with offset 5 ends at 105. Clearing the flag keeps it from being added
    // twice.
    if (!(c->queue && c->queue->id == CH_ACT_WALK)) {
      const tp_vec p{c->object->pos.x + c->offset.x, c->object->pos.y + c->offset.y,
                     c->object->pos.z + c->offset.z};
      ch_SetPos(c, &p);
    }
    c->state &= static_cast<uint16_t>(~CH_ST_OFFSET);
  }
}

// ---- start-up and shutdown ----------------------------------------------------------

void ch_ResetGameState(void) {
  ch_SetViewedLocation(CH_ID_NONE, -1);
  ch_ResetUpdateState();
}

int ch_Open(void) {
  if (g_open) return 1;
  ch_ActionQueue =
      static_cast<ch_ActionEntry*>(m_alloc_debug(sizeof(ch_ActionEntry) * CH_POOL_SIZE, "ch:Open:ActionQueue"));
  if (!ch_ActionQueue) return 0;
  // Cleared before ch_DeclareActions, which would otherwise lose its entries.
  std::memset(ch_ActionTable, 0, sizeof ch_ActionTable);
  std::memset(ch_Table, 0, sizeof ch_Table);
  ch_DeclareActions();
  ch_GridScratch = static_cast<ch_GridInfo*>(m_alloc_debug(sizeof(ch_GridInfo), "ch:CreateGridInfo"));
  if (ch_GridScratch) ch_GridScratch->cell = 60.0f;
  ch_ResetGameState();
  g_open = true;
  return 1;
}

void ch_Close(void) {
  if (!g_open) return;
  m_free(ch_GridScratch);
  ch_GridScratch = nullptr;
  // The order matters: waypoints hang on pool entries, and ch_DeleteAll still clears the
  // characters' queues in the pool, so the pool itself is freed last.
  for (int i = 0; i < CH_POOL_SIZE; ++i) ch_FreeWaypoints(&ch_ActionQueue[i]);
  ch_DeleteAll();
  m_free(ch_ActionQueue);
  ch_ActionQueue = nullptr;
  std::memset(ch_ActionTable, 0, sizeof ch_ActionTable);
  std::memset(g_locked, 0, sizeof g_locked);
  g_open = false;
}

// ---- handles and the game model's services ------------------------------------------

uint32_t ch_Handle(const ch_t* c) {
  if (!c || c->slot < 0 || c->slot >= CH_MAX_CHARACTERS || ch_Table[c->slot] != c) return 0;
  return static_cast<uint32_t>(c->slot) + 1;
}

// The handle names the slot, not the record: after a deletion it gives null, or whoever has taken
// the slot since.
ch_t* ch_FromHandle(uint32_t handle) {
  if (handle == 0 || handle > CH_MAX_CHARACTERS) return nullptr;
  return ch_Table[handle - 1];
}
