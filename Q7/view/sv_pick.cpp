// Picking in the 3D view: hover, picks, picked persons and their orders.
#include "sv_pick.h"
#include "sv_proto.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "ch.h"
#include "cm.h"
#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d3.h"
#include "d3sm.h"
#include "d3t.h"
#include "evt.h"
#include "gm.h"
#include "gm_beruf.h"
#include "gm_services.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "txt.h"

// Turns the mouse over the 3D view into hover texts, picks, camera flights and orders for persons.
// Tags link scene objects to game records; sv_UpdateHover reads them into the hover fields of
// sv_Pick, sv_HandleObjects copies these to the clicked fields on a click, and
// sv_HandleSelectedPersons turns clicks and picks into requests. The three steps need that order,
// since each reads what the one before left in sv_Pick. sv_InstallPick connects them to the view's
// hooks, and the queries to the engine can be replaced through sv_PickHook.
uint8_t sv_Picked[SV_PICK_PERSONS];
// The picks as they stood after the last highlight pass; the difference to sv_Picked tells which
// persons need their highlight changed.
uint8_t sv_PickedLast[SV_PICK_PERSONS];
sv_PickT sv_Pick;
sv_PickHooks sv_PickHook;

namespace {

struct Tag {
  int kind;
  void* record;
};
// Keyed by object address and owning neither object nor record, so a tag has to go before its
// object or record does.
std::unordered_map<const tp_d3object*, Tag> g_tags;

// The camera's town view that an object view returns to, and whether the
// last camera flight the picking started goes there.
struct SavedView {
  tp_vec pos, angles;
  int valid;
};
SavedView g_saved;
// Set by sv_FlyCameraBack and cleared when a flight to an object starts; sv_LeaveObjectView uses
// it to decide whether a stopped flight ends on the saved view.
int g_flying_back;

constexpr char kDoor[] = "tp_TUER";
constexpr char kGatePrefix[] = "contact_gate_";
// The prefix has 13 characters, so three more lie between it and the contact's name: in
// "contact_gate_01_cellar" the name is "cellar".
constexpr size_t kGateNameAt = 16;  // the contact's name begins at the 17th character
constexpr int kTextUse = 131, kTextBack = 132;
constexpr int kProtWayBack = 253, kProtGuardRoom = 326, kProtCart = 29;
constexpr int kProtFirstBuilding = 68, kProtNoArrows = 288;
// Flags A: the object's colour and values, saved with the scene, are a
// camera view (flags C's 0x40 is the engine's camera-matrix mark).
constexpr int kCameraView = D3FA_SAVEVALUES;
constexpr float kOrderStep = 50.f;
// Column and row offsets in steps of kOrderStep, tried in this order, to spread several persons
// around one clicked cell.
constexpr int kOrderOffsets[7][2] = {{0, 0}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}};

// ---- what the view stands on -------------------------------------------------------

uint32_t Rights(const GebaeudeINST* g, const ObjekteINST* o, const Spieler* p) {
  if (sv_PickHook.rights) return sv_PickHook.rights(g, o, p);
  return static_cast<uint32_t>(gm_GetGebaeudeRechte(gm_LocalPlayerSlot, g, o, p));
}

bool NameHidden(const GebaeudeINST* g) { return (g->flags & 1) != 0; }

// The verbs are plain catalogue texts.
constexpr int kVerb = 48;
// Needs a buffer of kVerb bytes; an unknown text id gives an empty string, and longer texts are
// cut.
void Text(char* out, int id) {
  const char* t = txt_GetText(id);
  std::snprintf(out, kVerb, "%s", t ? t : "");
}

// ---- 3D queries, through the hooks or the engine ------------------------------------

tp_d3object* PickAt(float x, float y, int mask) {
  return sv_PickHook.pick_object ? sv_PickHook.pick_object(x, y, mask, 1) : d3_PickObject(x, y, mask, 1);
}
tp_d3object* FindObject(const char* name, int mask) {
  if (sv_PickHook.find_object) return sv_PickHook.find_object(name, mask);
  if (!d3_Universe || !d3_Universe->first) return nullptr;
  return d3_FindObject(d3_Universe->first, mask, nullptr, name);
}
bool FlightRunning() { return sv_PickHook.flight_running ? sv_PickHook.flight_running() : d3t_CameraFlightRunning(); }
int32_t FlightTime() { return sv_PickHook.flight_time ? sv_PickHook.flight_time() : 100; }
void Highlight(tp_d3object* o, int on) {
  if (!o) return;
  if (sv_PickHook.highlight)
    sv_PickHook.highlight(o, on);
  else
    d3t_HighlightObject(o, on);
}
ch_t* Character(const Spieler* p) { return p ? ch_FromHandle(p->character) : nullptr; }
tp_d3object* PersonObject(const Spieler* p) {
  if (sv_PickHook.person_object) return sv_PickHook.person_object(p);
  ch_t* c = Character(p);
  return c ? c->object : nullptr;
}
tp_supermap* SuperMap() {
  if (sv_PickHook.super_map) return sv_PickHook.super_map();
  return d3_Universe ? d3_Universe->walkgrid : nullptr;
}
int Universe() { return sv_PickHook.universe ? sv_PickHook.universe() : d3_CurrentUniverse; }

// Sends the object's event hook an event (2 zoom in, 3 zoom out).
void SendEvent(tp_d3object* o, int code) {
  // The event table has the codes 0 to 6; an object without events or with an empty slot is passed
  // over.
  if (!o || !o->events || code < 0 || code > 6) return;
  d3e_Slot& s = o->events->slot[code];
  if (s.handler) s.handler(o, code, s.text, 0);
}

// ---- the mouse -------------------------------------------------------------------------

// Strictly inside the view (its edges count as outside), with no window
// and no mouse area under the mouse.
bool MouseOnView() {
  const int x = inp_state.mouse.x, y = inp_state.mouse.y;
  int r[4];
  sv_GetViewRect(r);
  // For a view from 0 to 800 with an exclusive right edge, x from 1 to 798 counts as inside.
  if (!(x > r[0] && x < r[2] - 1 && y > r[1] && y < r[3] - 1)) return false;
  if (d2_HoverWindow >= 0) return false;
  // Area 0 is left out of the test, so it does not block the view.
  for (int n = 1; n < D2_MOUSE_AREAS; ++n) {
    const d2_mousearea_t& a = d2_MouseArea[n];
    if (a.inuse && x >= a.x && x < a.x + a.w && y >= a.y && y < a.y + a.h) return false;
  }
  return true;
}

bool LeftClick() { return inp_state.mouse.lreleased != 0; }
bool LeftHold() { return inp_state.mouse.ldown && inp_state.mouse.lcancelled; }

// ---- the persons -------------------------------------------------------------------------

bool InUse(const Spieler& p) { return p.slot != GM_FREE_SLOT; }

// Maps an index at the location to a person, or null when the hook is empty, the slot is out of
// range or the slot is free.
Spieler* LocationPerson(int index) {
  if (!snd_Hooks.location_person) return nullptr;
  const int slot = snd_Hooks.location_person(index);
  if (slot < 0 || slot >= GM_MAX_SPIELER || !InUse(gm_Spieler[slot])) return nullptr;
  return &gm_Spieler[slot];
}

// Leaves sv_PickedLast alone on purpose of the next highlight pass, which compares the two tables
// and so takes the highlight off the persons dropped here.
void ClearAllPicks() {
  std::memset(sv_Picked, 0, sizeof sv_Picked);
  sv_Pick.selected_person = nullptr;
  sv_Pick.highlight = nullptr;
  sv_Pick.person_count = 0;
  sv_Pick.person_picked = 0;
}

// The person's activity ends for it (it keeps its workplace).
void Release(Spieler* p) {
  // Without a workplace or without the service nothing is sent.
  if (p->arbeitsplatz && gm_Svc.sv_ChangePlayerHE) gm_Svc.sv_ChangePlayerHE(nullptr, 0, p->slot, nullptr);
}

// Clears the highlight bit of the carts in the building the player is in,
// else (in no building) in the first building of the first prototype.
void ClearCartHighlights() {
  GebaeudeINST* g = sv_EnteredBuilding();
  if (!g) {
    // A building that is viewed but not entered keeps its carts and the object_view value as they
    // are.
    if (sv_ViewedBuilding()) return;
    g = gm_ff_Gebaeude(1, 0, kProtFirstBuilding);
  }
  if (!g) return;
  sv_Pick.object_view = 0;
  sv_ForObjects(g->inhalt, [](ObjekteINST* o) {
    // Takes bit 2 out of the status and keeps the other bits.
    if (sv_ObjKind(o) == kProtCart) o->status = static_cast<uint8_t>(o->status & ~2);
  });
}

// The first object below the location whose prototype is of the kind and
// has the name (case ignored).
ObjekteINST* FindContact(GebaeudeINST* g, int kind, const char* name) {
  if (!name[0]) return nullptr;
  std::vector<gm_handle> open;
  const gm_handle first = g->inhalt;
  if (first) open.push_back(first);
  // Depth first in list order: the next sibling is visited after the children.
  for (int guard = 0; !open.empty() && guard < GM_MAX_OBJEKTE; ++guard) {
    // The guard in the loop head bounds the walk at GM_MAX_OBJEKTE visits, so a list that loops
    // back on itself still ends.
    ObjekteINST* o = gm_Obj(open.back());
    open.pop_back();
    if (!o) continue;
    const gm_handle next = o->next, child = o->first_child;
    // The sibling goes on the stack below the child. For A with child A1 and sibling B, the visits
    // are A, A1, B.
    if (next) open.push_back(next);
    if (child) open.push_back(child);
    if (sv_ObjKind(o) == kind && strcasecmp(sv_ObjName(o), name) == 0) return o;
  }
  return nullptr;
}

}  // namespace

// ---- tables ------------------------------------------------------------------------------

int sv_IsPicked(int slot) { return slot >= 0 && slot < SV_PICK_PERSONS ? sv_Picked[slot] : 0; }

void sv_SetPicked(int slot, int picked) {
  if (slot >= 0 && slot < SV_PICK_PERSONS) sv_Picked[slot] = picked ? 1 : 0;
}

// Clearing both tables leaves no difference between them, so the next highlight pass changes no
// object on account of the old picks.
void sv_ClearPersonTables(void) {
  std::memset(sv_Picked, 0, sizeof sv_Picked);
  std::memset(sv_PickedLast, 0, sizeof sv_PickedLast);
}

void sv_TagObject(tp_d3object* object, int kind, void* record) {
  if (!object) return;
  // A null record removes the tag, which makes sv_TagObjectTree with a null record the way to
  // untag a whole tree.
  if (!record || kind == SV_TAG_NONE)
    g_tags.erase(object);
  else
    g_tags[object] = Tag{kind, record};
}

void* sv_ObjectTag(const tp_d3object* object, int* kind) {
  const auto it = object ? g_tags.find(object) : g_tags.end();
  // The kind is written even when nothing was found, so a caller can switch on it without testing
  // the record first.
  if (kind) *kind = it == g_tags.end() ? SV_TAG_NONE : it->second.kind;
  return it == g_tags.end() ? nullptr : it->second.record;
}

void sv_ClearObjectTags(void) { g_tags.clear(); }

// Covers the root and everything below it, but not the root's own siblings, and returns the number
// of objects visited.
int sv_TagObjectTree(tp_d3object* root, int kind, void* record) {
  if (!root) return 0;
  int n = 0;
  std::vector<tp_d3object*> open{root};
  while (!open.empty()) {
    tp_d3object* o = open.back();
    open.pop_back();
    sv_TagObject(o, kind, record);
    ++n;
    for (tp_d3object* c = o->child; c; c = c->next) open.push_back(c);
  }
  return n;
}

// ---- hover ---------------------------------------------------------------------------------

void sv_UpdateHover(void) {
  sv_PickT& k = sv_Pick;
  k.hover_object = nullptr;
  k.cursor_kind = static_cast<uint16_t>(d2_CursorKind);
  // With one of these cursor kinds only the hover object has been cleared; the other hover fields
  // and the cursor text keep their earlier values.
  if (k.cursor_kind >= 1 && k.cursor_kind <= 8) return;

  tp_d3object* o = nullptr;
  if (MouseOnView()) {
    const float x = inp_state.mouse.x, y = inp_state.mouse.y;
    // Dummies are asked first, so a door or gate marker wins over a mesh at the same point, even a
    // nearer one.
    o = PickAt(x, y, D3M_DUMMY);
    if (!o) o = PickAt(x, y, D3M_MESH);
  }
  if (!o) {
    const d2_obj_t* hover = d2_GetObj(d2_HoverObj);
    // A 2D object under the mouse with D2O_TIP_CURSOR keeps the cursor text; otherwise the text of
    // the last 3D object would stay on the cursor.
    if (!hover || !hover->inuse || !(hover->flags & D2O_TIP_CURSOR)) d2_CursorText[0] = 0;
    d2_SetMouseCursor(0, 0);
    k.hover_item = nullptr;
    k.hover_building = nullptr;
    k.hover_person = nullptr;
    k.cursor_kind = SV_CURSOR_PLAIN;
    d2_CursorKind = k.cursor_kind;
    return;
  }
  k.hover_object = o;
  // Without MF_PICK the hovered object is known, but its records, rights and cursor text are not
  // worked out.
  if (!(sv_CurrentFlags & MF_PICK)) return;

  k.rights = k.item_rights = k.building_rights = k.person_rights = 0;
  k.cursor_kind = SV_CURSOR_PLAIN;
  k.hover_item = nullptr;
  k.hover_building = nullptr;
  k.hover_person = nullptr;
  k.hover_contact = nullptr;
  // Starts empty and is written to the cursor at the end, so an object without a tag, gate or
  // status text clears the old text.
  char text[D2_CURSOR_TEXT] = "";
  char use[kVerb], back[kVerb];
  Text(use, kTextUse);
  Text(back, kTextBack);

  int kind = 0;
  void* record = sv_ObjectTag(o, &kind);
  switch (kind) {
    case SV_TAG_ITEM: {
      ObjekteINST* item = static_cast<ObjekteINST*>(record);
      k.hover_item = item;
      k.rights = Rights(sv_EnteredBuilding(), item, nullptr);
      const int pk = sv_ObjKind(item);
      // Kinds 6 and 2 offer the use verb when right 0x4000 is there; the remaining items just show
      // their name.
      if ((pk == 6 || pk == 2) && (k.rights & 0x4000)) {
        std::snprintf(text, sizeof text, "%.31s %s", sv_ObjName(item), use);
        k.cursor_kind = SV_CURSOR_ACTION;
      } else {
        std::snprintf(text, sizeof text, "%.31s", sv_ObjName(item));
        k.cursor_kind = SV_CURSOR_INFO;
      }
      k.item_rights = k.rights;
      break;
    }
    case SV_TAG_BUILDING: {
      GebaeudeINST* g = static_cast<GebaeudeINST*>(record);
      k.hover_building = g;
      k.rights = Rights(g, nullptr, nullptr);
      // A building whose name is hidden shows no text at all, rather than
      // what an earlier frame left in the cursor text.
      if (!NameHidden(g)) {
        if (g->name[0])
          std::snprintf(text, sizeof text, "%.31s >%.31s<", sv_GebName(g), g->name);
        else
          std::snprintf(text, sizeof text, "%.31s", sv_GebName(g));
      }
      k.building_rights = k.rights;
      break;
    }
    case SV_TAG_PERSON: {
      Spieler* p = static_cast<Spieler*>(record);
      k.hover_person = p;
      k.rights = Rights(nullptr, nullptr, p);
      char name[IO_NAME_SIZE];
      io_GetPersonName(p->slot, 1, IO_NAME_PROFESSION, name);
      std::snprintf(text, sizeof text, "%.127s", name);
      k.person_rights = k.rights;
      break;
    }
    default:
      break;
  }

  // The building clicked last shows the action cursor while it is hovered again, provided its
  // right 0x1 is set.
  if (k.hover_building && k.hover_building == k.last_building && (k.building_rights & 0x1) &&
      !NameHidden(k.hover_building))
    k.cursor_kind = SV_CURSOR_ACTION;

  // Contact gates.
  GebaeudeINST* location = sv_LocationBuilding();
  if (location && std::strncmp(o->name, kGatePrefix, sizeof kGatePrefix - 1) == 0) {
    const bool inside = sv_EnteredBuilding() != nullptr;
    // A name too short to reach the contact's part names no contact.
    const char* contact = strnlen(o->name, sizeof o->name) > kGateNameAt ? o->name + kGateNameAt : "";
    // Inside a building the gate leads to a kind 6 object, from outside to a kind 2 object.
    ObjekteINST* found = FindContact(location, inside ? 6 : 2, contact);
    // Outside, a gate that matches nothing leaves the contact as it is (cleared above).
    if (!found && inside) found = gm_FindObjektTief(location->inhalt, kProtWayBack);
    if (found) k.hover_contact = found;
    if (k.hover_contact) {
      // From here k.rights speaks for the contact, no longer for the tagged record.
      k.rights = Rights(location, k.hover_contact, nullptr);
      if (k.rights & 0x1) {
        k.cursor_kind = SV_CURSOR_ACTION;
        if (k.hover_contact->prot == kProtWayBack) {
          ObjekteINST* room = sv_CurrentRoom();
          std::snprintf(text, sizeof text, "%.31s %s", room ? sv_ObjName(room) : sv_GebName(location), back);
        } else {
          std::snprintf(text, sizeof text, "%.31s %s", sv_ObjName(k.hover_contact), use);
        }
      } else {
        // Without the right the contact is dropped, so a click on the gate cannot pass it on to
        // sv_HandleObjects.
        k.hover_contact = nullptr;
      }
    }
  }

  // Doors, else the status texts.
  if (std::strcmp(o->name, kDoor) == 0 && k.hover_building) {
    GebaeudeINST* g = k.hover_building;
    // These are still the building's rights: a name equal to kDoor lacks the gate prefix, so the
    // gate step above did not replace them.
    if (k.rights & 0x1) {
      k.cursor_kind = SV_CURSOR_ACTION;
      if (g->name[0])
        std::snprintf(text, sizeof text, "%.31s >%.31s< %s", sv_GebName(g), g->name, use);
      else
        std::snprintf(text, sizeof text, "%.31s %s", sv_GebName(g), use);
    } else if (g->name[0]) {
      std::snprintf(text, sizeof text, "%.31s >%.31s<", sv_GebName(g), g->name);
    } else {
      std::snprintf(text, sizeof text, "%.31s", sv_GebName(g));
    }
  } else {
    // A status text replaces what the tag or gate produced, and its value becomes the cursor kind.
    for (const sv_StatusTextT& s : StatusText) {
      if (s.object != o) continue;
      std::snprintf(text, sizeof text, "%s", s.text);
      k.cursor_kind = static_cast<uint16_t>(s.value);
    }
  }

  d2_SetMouseCursor(0, 0);
  std::snprintf(d2_CursorText, sizeof d2_CursorText, "%s", text);
  d2_CursorKind = k.cursor_kind;
}

// ---- clicks ----------------------------------------------------------------------------------

namespace {

// The jump waits until the location is its target building; without a target it is not reached.
bool JumpTargetReached() {
  const GebaeudeINST* target = static_cast<const GebaeudeINST*>(QuickJump.building);
  return target && sv_LocationBuilding() == target;
}

// Looks the jump's contact up; found, it becomes the hover object.
bool JumpLookup() {
  if (!QuickJump.contact[0]) return false;
  tp_d3object* o = FindObject(QuickJump.contact, D3M_DUMMY | D3M_MESH);
  if (!o) return false;
  // Filling the hover fields lets sv_HandleObjects treat the jump's object as if the mouse were on
  // it.
  sv_Pick.hover_object = o;
  int kind = 0;
  void* record = sv_ObjectTag(o, &kind);
  // The jump's object counts as hovered with what it shows.
  sv_Pick.hover_item = kind == SV_TAG_ITEM ? static_cast<ObjekteINST*>(record) : nullptr;
  sv_Pick.hover_building = kind == SV_TAG_BUILDING ? static_cast<GebaeudeINST*>(record) : nullptr;
  sv_Pick.hover_person = kind == SV_TAG_PERSON ? static_cast<Spieler*>(record) : nullptr;
  return true;
}

// Returns true when the jump's contact was found in this call. The jump stays pending until the
// location fits and is then dropped, whether the lookup worked or not.
bool FinishQuickJump() {
  if (!QuickJump.pending) return false;
  const ObjekteINST* room = static_cast<const ObjekteINST*>(QuickJump.room);
  // No room, or a way-back object as room, stands for the building's main view.
  const bool main_view = !room || room->prot == kProtWayBack;
  bool resolved = false;
  if (JumpTargetReached()) {
    const ObjekteINST* now = sv_CurrentRoom();
    // Either the wanted room is current, or the building is entered with no current room and the
    // jump asked for the way back.
    if (now == room || (sv_EnteredBuilding() && !now && room && room->prot == kProtWayBack)) {
      resolved = JumpLookup();
      QuickJump.pending = 0;
    }
    // For the main view, reaching the building is enough, whichever room is current.
    if (main_view) {
      resolved = JumpLookup() || resolved;
      QuickJump.pending = 0;
    }
  }
  return resolved;
}

}  // namespace

void sv_HandleObjects(void) {
  sv_PickT& k = sv_Pick;
  k.clicked_object = nullptr;
  k.clicked_building = nullptr;
  k.clicked_item = nullptr;
  k.clicked_person = nullptr;
  k.clicked_contact = nullptr;
  // A pick can be cleared elsewhere through sv_SetPicked, so the selected person is checked
  // against the table before use.
  if (k.selected_person && !sv_IsPicked(k.selected_person->slot)) k.selected_person = nullptr;

  const bool jumped = FinishQuickJump();
  // A finished jump counts as a click and skips the tests of button, flight and mouse position.
  if (!jumped && (!LeftClick() || FlightRunning() || !MouseOnView())) return;

  tp_d3object* o = k.hover_object;
  if (!o) {
    // A click on empty space drops the object pick, except during an object view.
    if (!k.object_view) sv_ResetObjectPick();
    return;
  }
  k.clicked_building = k.hover_building;
  k.clicked_item = k.hover_item;
  k.clicked_person = k.hover_person;
  k.clicked_contact = k.hover_contact;
  k.clicked_object = o;

  const bool door = std::strcmp(o->name, kDoor) == 0;
  const bool room_item = k.clicked_item && sv_ObjKind(k.clicked_item) == 6;
  // Doors, kind 6 items and contacts have click actions of their own, so the camera does not fly
  // to them even when they hold a view.
  if (!door && !room_item && !k.clicked_contact && (o->flags_a & kCameraView)) {
    // The town view the object view returns to: kept from the first object flown to.
    if (!k.camera_target) sv_SaveTownView();
    if (sv_PickHook.fly_to_object)
      sv_PickHook.fly_to_object(o, FlightTime());
    else
      d3t_FlyCameraToDummy(o, FlightTime());
    g_flying_back = 0;
    k.camera_target = o;
    SendEvent(o, D3E_ZOOM_IN_OBJECT);
    // The loop depth at the start of the view is what sv_LeaveObjectView later compares with, to
    // see whether the view is being left.
    k.object_view_depth = sv_LoopStack.depth;
  }

  if (Spieler* p = k.clicked_person; p && p->vitalitaet != 0) {
    const uint32_t rights = Rights(nullptr, nullptr, p);
    // The old picks go even when the clicked person may not be commanded, so a click on a stranger
    // empties the selection.
    sv_ResetPersonPick();
    // Right 0x800 is the right to command; the drag selection and OrderToGround test the same bit.
    if (rights & 0x800) {
      k.selected_person = p;
      sv_SetPicked(p->slot, 1);
      k.person_picked = 1;
      snd_PlayWorkerComment(p);
    }
    // Set for a person without that right too, so a character can be selected while nobody is
    // picked.
    k.selected_character = Character(p);
  }

  // Tests last_item before this click updates it below, so an item from an earlier click keeps a
  // plain building from taking the highlight here.
  if (!k.person_picked && !k.object_view && k.clicked_building && !k.last_item) k.highlight = o;
  // Remembered for sv_UpdateHover, which shows the action cursor on this building; a click
  // elsewhere sets it to null.
  k.last_building = k.clicked_building;
  if (k.last_building) k.highlight = o;

  ObjekteINST* item = k.clicked_item;
  if (!item) {
    k.last_item = nullptr;
  } else if (sv_ObjKind(item) != kProtCart) {
    k.highlight = o;
    k.last_item = item;
  } else {
    k.last_item = item;
    // A cart click also drops the persons picked and the highlight, including one set further up
    // in this call.
    ClearAllPicks();
  }
}

// ---- resets -----------------------------------------------------------------------------------

int sv_ResetObjectPick(void) {
  // Forgets the item, the building and the highlight, and through ClearCartHighlights may also end
  // object_view. The result is 0 in every case.
  sv_Pick.last_item = nullptr;
  sv_Pick.last_building = nullptr;
  sv_Pick.highlight = nullptr;
  ClearCartHighlights();
  return 0;
}

// Leaves person_count as it is; HighlightAndCursorItems counts the picks afresh.
void sv_ResetPersonPick(void) {
  sv_Pick.selected_person = nullptr;
  sv_Pick.highlight = nullptr;
  std::memset(sv_Picked, 0, sizeof sv_Picked);
  sv_Pick.person_picked = 0;
}

void sv_SaveTownView(void) {
  tp_d3object* cam = d3_ActiveCamera;
  // The camera step saves in every frame: an object view and any camera
  // flight keep the view saved before them.
  if (!cam || sv_Pick.camera_target || FlightRunning()) return;
  g_saved.pos = cam->pos;
  g_saved.angles = cam->angles;
  g_saved.valid = 1;
}

namespace {

// Allows 0.1 per axis, for positions and angles alike, so rounding at the end of a flight does not
// start another one.
bool Near(const tp_vec& a, const tp_vec& b) {
  return std::fabs(a.x - b.x) <= 0.1f && std::fabs(a.y - b.y) <= 0.1f && std::fabs(a.z - b.z) <= 0.1f;
}

bool CameraOnSavedView() {
  const tp_d3object* cam = d3_ActiveCamera;
  // With no camera or no saved view there is nowhere to fly, so this counts as being there
  // already.
  return !cam || !g_saved.valid || (Near(cam->pos, g_saved.pos) && Near(cam->angles, g_saved.angles));
}

void EndCameraTarget() {
  if (!sv_Pick.camera_target) return;
  SendEvent(sv_Pick.camera_target, D3E_ZOOM_OUT_OBJECT);
  // With the target cleared, sv_SaveTownView may save again once no flight is running.
  sv_Pick.camera_target = nullptr;
}

}  // namespace

void sv_FlyCameraBack(void) {
  tp_d3object* cam = d3_ActiveCamera;
  if (!cam || !g_saved.valid) return;
  const int started = sv_PickHook.fly_camera ? sv_PickHook.fly_camera(&g_saved.pos, &g_saved.angles, FlightTime())
                                             : d3t_FlyObjectToVec(cam, g_saved.pos, g_saved.angles, FlightTime(), 8);
  // Marked only if the flight really started, so that a later stop does not move the camera for a
  // flight that never ran.
  if (started) g_flying_back = 1;
}

// A running flight is stopped first. Then the loop depth decides: at town level the camera returns
// if it is away from the saved view, and deeper down it returns when the level that opened the
// object view is being left.
void sv_LeaveObjectView(void) {
  sv_PickT& k = sv_Pick;
  sv_LoopStackT& st = sv_LoopStack;
  bool restored = false;
  if (FlightRunning()) {
    tp_d3object* cam = d3_ActiveCamera;
    if (sv_PickHook.stop_flight)
      sv_PickHook.stop_flight();
    else if (cam)
      d3t_StopAllObjectAnims(cam);
    // A flight back that is cut short puts the camera straight onto the saved view instead of
    // leaving it halfway.
    if (g_flying_back && cam && g_saved.valid) {
      cam->pos = g_saved.pos;
      cam->angles = g_saved.angles;
      restored = true;
    }
    g_flying_back = 0;
  }
  // After such a jump the camera is in place, so no new flight follows and the deeper branch is
  // skipped.
  if (st.depth <= st.town_depth || restored) {
    if (!CameraOnSavedView() && !restored) {
      sv_FlyCameraBack();
      EndCameraTarget();
    }
  } else if (st.depth - st.exit_count <= k.object_view_depth) {
    sv_FlyCameraBack();
    k.object_view_depth = st.depth - st.exit_count;
    EndCameraTarget();
    // Without an item there is nothing more to reset. With one, sv_ResetObjectPick clears
    // last_item, so the block at the end does not run a second time.
    if (!k.last_item) return;
    sv_ResetObjectPick();
  }
  // Reached with an item when neither depth rule has reset it, so the item pick ends although the
  // camera may stay.
  if (k.last_item) {
    k.last_item = nullptr;
    k.last_building = nullptr;
    k.highlight = nullptr;
    ClearCartHighlights();
  }
}

// ---- selected persons and orders ------------------------------------------------------------

namespace {

// Sends the picked persons at the location through the clicked contact.
void OrderThroughContact(ObjekteINST* contact) {
  GebaeudeINST* building = nullptr;
  bool scene = false;
  // The way back leads out to the building's own scene, while another contact leads to the scene
  // of the contact object.
  if (contact->prot == kProtWayBack) {
    if (GebaeudeINST* g = sv_EnteredBuilding()) {
      building = g;
      scene = gm_Svc.init_GetGebaeudeUniverse && gm_Svc.init_GetGebaeudeUniverse(g) >= 0;
    } else {
      building = sv_ViewedBuilding();
      scene = building != nullptr;
    }
  } else {
    scene = gm_Svc.init_GetObjektUniverse && gm_Svc.init_GetObjektUniverse(contact) >= 0;
    building = sv_LocationBuilding();
  }
  for (int i = 0; i < 32; ++i) {
    Spieler* p = LocationPerson(i);
    if (!p || !sv_IsPicked(p->slot)) continue;
    // Stop and release come before the gate request, so the person is free of the old activity
    // when the new order goes out.
    cm_RequestChrStop(p->id);
    Release(p);
    // Without a scene behind the contact the persons are still stopped and released, but not sent.
    if (scene && building) cm_RequestChrUseGate(p->id, building->id, contact->id);
  }
  ClearAllPicks();
}

// Walks every picked person that may be commanded to the clicked cell or
// a free cell around it.
void OrderToGround() {
  tp_supermap* map = SuperMap();
  if (!map || !map->cells || map->n <= 0) return;
  // Shared by the persons of one order, so the next person goes on with the next offset instead of
  // taking the same cell.
  int tries = 0;
  for (int slot = 0; slot < GM_MAX_SPIELER; ++slot) {
    Spieler* p = &gm_Spieler[slot];
    if (!InUse(*p) || !sv_Picked[slot] || p->vitalitaet == 0) continue;
    if (!(Rights(nullptr, nullptr, p) & 0x800) || !Character(p)) continue;
    int column = 0, row = 0;
    const float mx = inp_state.mouse.x, my = inp_state.mouse.y;
    const bool hit = sv_PickHook.screen_to_cell ? sv_PickHook.screen_to_cell(mx, my, &column, &row) != 0
                                                : d3sm_Screen2SuperMap(map, mx, my, &column, &row);
    if (!hit) continue;
    int tx = column, ty = row;
    for (;;) {
      const int n = tries++;
      // Persons past the seven offsets go to the clicked cell itself, without a test whether it is
      // blocked.
      if (n >= 7) break;  // from the eighth try on: the clicked cell
      // The offset is a world distance and is divided by the cell size: a step of -50 with cells
      // of 25 moves two columns to the left.
      const int cx = column + static_cast<int>(kOrderOffsets[n][0] * kOrderStep / map->cell_x);
      const int cy = row + static_cast<int>(kOrderOffsets[n][1] * kOrderStep / map->cell_z);
      // A cell off the map or not walkable uses up its offset, and the same person tries the next
      // one.
      if (cx < 0 || cy < 0 || cx >= map->n || cy >= map->n) continue;
      const int32_t v = map->cells[cy * map->n + cx].klass;
      if (v == D3SM_BLOCKED || v == D3SM_BORDER) continue;
      tx = cx;
      ty = cy;
      break;
    }
    Release(p);
    // A script still running for the character would go on steering it, so it is stopped before
    // the walk is requested.
    if (ch_t* c = Character(p); c && c->script_id >= 0)
      if (evt_t* sc = evt_FindScriptById(c->script_id)) evt_StopScript(sc);
    cm_RequestChrWalkToPos(p->id, tx, ty, Universe());
  }
}

bool LocationPossessed() {
  if (sv_PickHook.location_possessed) return sv_PickHook.location_possessed() != 0;
  const GebaeudeINST* g = sv_LocationBuilding();
  // The negative slot must be ruled out before the cast, as -1 would turn into 65535 and could
  // match a possessor.
  return g && gm_LocalPlayerSlot >= 0 && g->possessor == static_cast<uint16_t>(gm_LocalPlayerSlot);
}

bool NothingClicked() {
  const sv_PickT& k = sv_Pick;
  return !k.clicked_object && !k.clicked_item && !k.clicked_building && !k.clicked_person && !k.clicked_contact;
}

void HighlightAndCursorItems() {
  sv_PickT& k = sv_Pick;
  // Count, cursor portraits and selected person are rebuilt from sv_Picked on each call.
  k.person_count = 0;
  d2_ClearCursorItems();
  k.selected_person = nullptr;
  const bool inside = sv_EnteredBuilding() != nullptr;
  const ObjekteINST* room = sv_CurrentRoom();
  for (int slot = 0; slot < GM_MAX_SPIELER; ++slot) {
    Spieler* p = &gm_Spieler[slot];
    if (!InUse(*p)) continue;
    ch_t* c = Character(p);
    if (!c) continue;
    // A fading character keeps its colour: the fade owns it.
    const bool excluded = sv_PickHook.no_highlight ? sv_PickHook.no_highlight(p) != 0 : (c->state & CH_ST_FADING) != 0;
    // Only a changed pick touches the object, so a standing highlight is not set again on every
    // call.
    if (sv_Picked[slot] != sv_PickedLast[slot] && !excluded) Highlight(PersonObject(p), sv_Picked[slot]);
    if (!sv_Picked[slot]) continue;
    // With several picks, the one in the lowest slot becomes the selected person.
    if (!k.selected_person) k.selected_person = p;
    ++k.person_count;
    // The portrait goes on the cursor only while the character is in the building of its
    // workplace; outside buildings, rooms of prototype kProtNoArrows leave it off.
    const GebaeudeINST* work = gm_Geb(p->arbeitsplatz);
    if (work && work->id == c->building_id && (inside || !room || room->prot != kProtNoArrows))
      d2_AddCursorItem(p->portrait, 1);
  }
  // Kept for the next call, so it must come after the loop that compares the two tables.
  std::memcpy(sv_PickedLast, sv_Picked, sizeof sv_PickedLast);
}

}  // namespace

// Starts or ends the drag selection, gives orders to the picked persons and then refreshes their
// highlights. Orders wait while a drag is active.
void sv_HandleSelectedPersons(void) {
  const bool right_down = inp_state.mouse.rdown != 0;
  if (LeftHold() && !right_down) {
    // A drag starts only at a location the local player possesses, and not over a window. The
    // return keeps the same press from giving an order too.
    if (!sv_DragSelect.active && inp_state.follow && d2_HoverWindow < 0 && LocationPossessed()) {
      sv_BeginDragSelect();
      HighlightAndCursorItems();
      return;
    }
  } else if (sv_DragSelect.active) {
    snd_PlayFirstWorkerComment();
    sv_EndDragSelect();
  }

  bool any = false;
  for (int i = 0; i < SV_PICK_PERSONS && !any; ++i) any = sv_Picked[i] != 0;
  if (any && !sv_DragSelect.active) {
    sv_PickT& k = sv_Pick;
    const bool click = LeftClick() && d2_HoverWindow < 0;
    // A contact comes first, then free ground, then a building. A clicked person or plain object
    // gives no order.
    if (k.clicked_contact) {
      if (SuperMap() && click) OrderThroughContact(k.clicked_contact);
    } else if (NothingClicked()) {
      // The ground order needs all clicked fields empty, so a click that hit an object does not
      // send anyone walking.
      if (SuperMap() && sv_LocationBuilding() && click) OrderToGround();
    } else if (k.clicked_building) {
      // No click test is needed, because sv_HandleObjects clears clicked_building on each call and
      // sets it on a click or a finished jump.
      sv_AssignPatrol(k.clicked_building);
    }
  }

  // Runs after the orders, so picks they cleared lose their highlight in this same call.
  HighlightAndCursorItems();
  // Comes after the pass above, which has just set selected_person; the highlights then go with
  // the next call.
  if (inp_state.mouse.rreleased && sv_Pick.selected_person) ClearAllPicks();
}

// ---- patrols --------------------------------------------------------------------------------------

namespace {

// Copies bytes, because the record is a plain byte array whose fields need not be aligned.
void Put32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

void RemoveMember(Handlung* he, int32_t id) {
  // Frees the slot with -1 and does not close the gap, so the other members keep their places.
  for (int32_t& m : he->member)
    if (m == id) m = -1;
}

// The patrol's creation record: the owner, mode, target and origin
// building in the parameters, the members in the follower slots (-1 free).
enum : int { kPatrolMode = CM_HI_INT88, kPatrolTarget = CM_HI_INT88 + 4, kPatrolOrigin = CM_HI_INT88 + 8 };

}  // namespace

// Moves picked patrol members to a new patrol on the given building, or calls them home when it is
// the one they work in. The changed old patrol is sent before the new one is created.
void sv_AssignPatrol(GebaeudeINST* building) {
  if (!building) return;
  Handlung* old = nullptr;
  gm_handle old_handle = 0, work = 0;
  uint8_t info[CM_HANDLUNG_INFO];
  bool prepared = false;
  int members = 0;
  for (int slot = 0; slot < GM_MAX_SPIELER; ++slot) {
    Spieler* p = &gm_Spieler[slot];
    if (!InUse(*p) || !sv_Picked[slot]) continue;
    // The pick goes as soon as the person is looked at, even if it turns out not to belong to the
    // patrol.
    sv_Picked[slot] = 0;
    const gm_handle h = p->handlung;
    Handlung* he = he_Get(h);
    // The first picked person with a patrol and a workplace fixes both; later ones must share
    // them, since one call handles one old patrol.
    if (!old) {
      if (!he || he->type != HE_STREIFE || !p->arbeitsplatz) continue;
      old = he;
      old_handle = h;
      work = p->arbeitsplatz;
    } else if (he != old || p->arbeitsplatz != work) {
      continue;
    }
    GebaeudeINST* origin = gm_Geb(work);
    // Back to the origin: the person leaves the patrol and walks to the guard room, or to the
    // building alone (-1) when it has none.
    if (origin == building) {
      RemoveMember(old, p->id);
      Release(p);
      cm_RequestChrStop(p->id);
      const ObjekteINST* room = gm_FindObjektTief(building->inhalt, kProtGuardRoom);
      cm_RequestChrGotoBuilding(p->id, building->id, room ? room->id : -1, 0, "", "");
      continue;
    }
    // Filled for the first member that really moves, so calling persons home creates no new
    // patrol.
    if (!prepared) {
      std::memset(info, 0, sizeof info);
      info[CM_HI_TYPE] = HE_STREIFE;
      const bool local = gm_LocalPlayerSlot >= 0 && gm_LocalPlayerSlot < GM_MAX_SPIELER;
      Put32(info + CM_HI_PERSON, local ? gm_Spieler[gm_LocalPlayerSlot].id : -1);
      Put32(info + kPatrolMode, 2);
      Put32(info + kPatrolTarget, building->id);
      Put32(info + kPatrolOrigin, origin ? origin->id : -1);
      // The slots must read -1 before members are entered, as the zeros from memset would not mark
      // them free.
      for (int i = 0; i < 8; ++i) Put32(info + CM_HI_FOLGER + 4 * i, -1);
      prepared = true;
    }
    // Members fill the slots from the front, four bytes apart: the third one lands at CM_HI_FOLGER
    // + 8.
    Put32(info + CM_HI_FOLGER + 4 * members, p->id);
    RemoveMember(old, p->id);
    // A full patrol ends the loop; persons in higher slots keep their pick and their old patrol.
    if (++members == HE_PATROL_MEMBERS) break;
  }
  if (old && gm_Svc.he_GetSetHE) {
    uint8_t payload[CM_SETHE_BYTES], area[CM_HE_AREA];
    // RemoveMember changed the record directly; this request passes the shortened member list on.
    if (gm_Svc.he_GetSetHE(old_handle, old->state, &old->wake, payload, area)) cm_RequestSetHE(payload, area);
  }
  if (prepared) cm_RequestAllocHE(info);
}

// ---- the frame's entries ----------------------------------------------------------------------------

namespace {

void ClearHover() {
  sv_Pick.hover_object = nullptr;
  sv_Pick.hover_item = nullptr;
  sv_Pick.hover_building = nullptr;
  sv_Pick.hover_person = nullptr;
  sv_Pick.hover_contact = nullptr;
}

void PickStep() {
  // The rectangle is brought up to date before the click is handled, so both work with the current
  // mouse position.
  if (sv_DragSelect.active) sv_UpdateDragSelect();
  sv_HandleObjects();
}

void SelectionOverlay() { sv_DrawDragSelect(); }

// The service passes a building, but the object pick is reset whichever it is.
void ResetObjectPickFor(const GebaeudeINST*) { sv_ResetObjectPick(); }

// The drag selection's view of the persons at the location: their picks
// are this table's, their rights the local player's (the alternative
// character test asks the same).
int CharInUse(int index) { return LocationPerson(index) != nullptr; }
// An index without a person is ignored. The change goes into sv_Picked, and the highlight follows
// in HighlightAndCursorItems.
void CharSelect(int index, int selected) {
  if (Spieler* p = LocationPerson(index)) sv_SetPicked(p->slot, selected);
}
uint32_t CharRights(int index, int) {
  Spieler* p = LocationPerson(index);
  return p ? Rights(nullptr, nullptr, p) : 0;
}
// The middle of the character's box on the screen, depth 0 at the near and
// 1 at the far plane; 0 without a mesh in the current universe.
int CharScreenPoint(int index, float* x, float* y, float* depth) {
  Spieler* p = LocationPerson(index);
  tp_d3object* o = p ? PersonObject(p) : nullptr;
  // The projection uses the current view, so an object of another universe would give a
  // meaningless point.
  if (!o || !o->cur_inst || !d3_Universe || o->universe != d3_Universe) return 0;
  tp_vec lo{}, hi{};
  d3t_GetTreeBBox(&lo, &hi, o);
  if (hi.x < lo.x || hi.z < lo.z) return 0;  // nothing with a box
  const tp_vec c{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
  // A middle at or behind the camera has no screen point, and the test on the planes keeps the
  // depth division from dividing by zero. With planes at 10 and 1010, a z of 510 gives depth 0.5.
  if (!(c.z > 0.f) || !(d3_View.far_plane > d3_View.near_plane)) return 0;
  *x = d3_View.dist * c.x / c.z + d3_View.centre_x;
  *y = d3_View.vscale * c.y / c.z + d3_View.centre_y;
  *depth = (c.z - d3_View.near_plane) / (d3_View.far_plane - d3_View.near_plane);
  return 1;
}

void AttachSceneObject(gm_handle obj3d, void* game_object, int kind) {
  // An unknown handle that yields a null object is ignored by sv_TagObject.
  sv_TagObject(d3_HandleObject(obj3d), kind, game_object);
}

}  // namespace

// The view's own hooks are overwritten, while the entries of sv_PanelHook and the attach service
// are filled only when empty, so functions set before this call stay in place.
void sv_InstallPick(void) {
  sv_Hooks.door_hover_texts = sv_UpdateHover;
  sv_Hooks.clear_hover = ClearHover;
  sv_Hooks.pick = PickStep;
  sv_Hooks.contacts = sv_HandleSelectedPersons;
  sv_Hooks.selection_overlay = SelectionOverlay;
  sv_Hooks.clear_person_tables = sv_ClearPersonTables;
  snd_Hooks.person_selected = sv_IsPicked;
  gm_Svc.sv_ResetObjectPick = ResetObjectPickFor;
  if (!gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject = AttachSceneObject;
  if (!sv_PanelHook.char_inuse) sv_PanelHook.char_inuse = CharInUse;
  if (!sv_PanelHook.char_select) sv_PanelHook.char_select = CharSelect;
  if (!sv_PanelHook.char_rights) sv_PanelHook.char_rights = CharRights;
  if (!sv_PanelHook.char_screen_point) sv_PanelHook.char_screen_point = CharScreenPoint;
}
