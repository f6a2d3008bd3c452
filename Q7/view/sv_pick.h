// Picking in the 3D view: what lies under the mouse (the hover), what was
// clicked (the pick), the persons the player has picked and the orders
// given to them. Main thread only.
#pragma once
#include <cstdint>

struct tp_d3object;
struct tp_supermap;
struct pl_Vec3;  // the engine's tp_vec
struct ObjekteINST;
struct GebaeudeINST;
struct Spieler;

// ---- the picked persons -------------------------------------------------------
// One byte per person slot: 1 picked. The view keeps these itself, not in
// the person records, so that saves do not depend on what the player has
// picked. Every reader and writer goes through this table (the characters'
// selection, the sound layer, the worker list, the panels, the orders).
enum : int { SV_PICK_PERSONS = 768 };
extern uint8_t sv_Picked[SV_PICK_PERSONS];
// The table as it was at the end of the last frame's highlight step (it
// decides when a highlight changes); cleared when the view starts.
extern uint8_t sv_PickedLast[SV_PICK_PERSONS];
// Out-of-range slots read 0 and are never written.
int sv_IsPicked(int slot);
void sv_SetPicked(int slot, int picked);
// Clears both tables (sv_Hooks.clear_person_tables).
void sv_ClearPersonTables(void);

// ---- the pick record ------------------------------------------------------------
// Cursor kinds the hover sets; 1..8 are special cursors set elsewhere
// (while one is set the hover changes nothing).
enum : uint16_t { SV_CURSOR_PLAIN = 0, SV_CURSOR_ACTION = 11, SV_CURSOR_INFO = 22 };

struct sv_PickT {
  // the hover, rebuilt every frame
  tp_d3object* hover_object;
  ObjekteINST* hover_item;
  GebaeudeINST* hover_building;
  Spieler* hover_person;
  ObjekteINST* hover_contact;  // the room or gate a contact gate leads to
  uint32_t rights;             // the last rights mask computed
  uint32_t item_rights, building_rights, person_rights;
  uint16_t cursor_kind;
  // the click
  tp_d3object* clicked_object;
  GebaeudeINST* clicked_building;
  ObjekteINST* clicked_item;
  Spieler* clicked_person;
  ObjekteINST* clicked_contact;
  ObjekteINST* last_item;        // kept until sv_ResetObjectPick
  GebaeudeINST* last_building;   // kept until sv_ResetObjectPick
  tp_d3object* highlight;        // what the selection overlay marks
  Spieler* selected_person;      // the first picked person, null none
  int person_count;              // picked persons counted this frame
  int person_picked;             // a person was picked by a click
  void* selected_character;      // the character of the last clicked person
  tp_d3object* camera_target;    // the object whose camera view the camera flew to
  int object_view_depth;         // loop depth when that happened
  int object_view;               // an object panel owns the view
};
extern sv_PickT sv_Pick;
// The view's jump to a room (QuickJump) is declared in sv_box.h; the
// picking completes it.

// ---- scene objects and what they show --------------------------------------------
// What a scene object shows: 1 an object instance, 2 a building, 3 a person.
enum : int { SV_TAG_NONE = 0, SV_TAG_ITEM = 1, SV_TAG_BUILDING = 2, SV_TAG_PERSON = 3 };
// Marks a scene object (record null or kind 0: the mark goes).
void sv_TagObject(tp_d3object* object, int kind, void* record);
// The record a scene object shows and its kind; null and 0 when unmarked.
void* sv_ObjectTag(const tp_d3object* object, int* kind);
void sv_ClearObjectTags(void);
// Marks an object and everything below it (a building's model with its
// doors); the count marked.
int sv_TagObjectTree(tp_d3object* root, int kind, void* record);

// ---- per frame ----------------------------------------------------------------------
void sv_UpdateHover(void);           // the hover and the cursor text
void sv_HandleObjects(void);         // a click or a finished jump becomes a pick
void sv_HandleSelectedPersons(void); // drag selection, orders, highlights
void sv_AssignPatrol(GebaeudeINST* building);

// ---- resets ---------------------------------------------------------------------------
int sv_ResetObjectPick(void);  // 0
void sv_ResetPersonPick(void);
void sv_LeaveObjectView(void);
void sv_FlyCameraBack(void);
// Takes the camera's pose as the town view that object views return to;
// ignored during an object view and while a camera flight runs.
void sv_SaveTownView(void);

// What the picking needs of the location, the 3D engine and the camera
// (the persons at the location come from snd_Hooks.location_person, the
// buildings viewed and entered and the room shown from sv_BoxHook). Empty
// entries: the location's possessor decides, the engine's own queries on
// the current universe.
struct sv_PickHooks {
  // the local player's rights (gm_GetGebaeudeRechte)
  uint32_t (*rights)(const GebaeudeINST* building, const ObjekteINST* object, const Spieler* person);
  // the player possesses the location shown
  int (*location_possessed)(void);
  // the character's 3D object is not highlighted (null: while it fades)
  int (*no_highlight)(const Spieler* person);
  // camera flight time (ticks); null: 100
  int32_t (*flight_time)(void);
  // the nearest object under the screen point (d3_PickObject)
  tp_d3object* (*pick_object)(float x, float y, int type_mask, int group_mask);
  // a named object of the current universe (d3_FindObject)
  tp_d3object* (*find_object)(const char* name, int type_mask);
  int (*fly_to_object)(tp_d3object* object, int32_t time);  // its stored camera view
  // the active camera flies to a pose (flight mode 8) / its flight stops
  int (*fly_camera)(const pl_Vec3* pos, const pl_Vec3* angles, int32_t time);
  void (*stop_flight)(void);
  int (*flight_running)(void);
  void (*highlight)(tp_d3object* object, int on);
  tp_d3object* (*person_object)(const Spieler* person);  // its character's 3D object
  tp_supermap* (*super_map)(void);                       // of the current universe
  int (*screen_to_cell)(float x, float y, int* column, int* row);
  int (*universe)(void);  // index of the current universe
};
extern sv_PickHooks sv_PickHook;

// Fills the frame's picking hooks, gm_Svc.sv_ResetObjectPick, the sound
// layer's picked-person query, and where still empty the drag selection's
// character entries (sv_PanelHook.char_*) and the game model's scene
// object marking (gm_Svc.init_AttachSceneObject).
void sv_InstallPick(void);
