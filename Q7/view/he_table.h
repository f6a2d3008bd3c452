// Activities (HE) as the view sees them: a fixed table of live activity
// instances with the fields the view reads and writes, the searches over it
// and an event bar that shows no buttons. It stands where the activities
// subsystem will be: he_Install fills gm_Svc's he_* entries from it.
// Main thread only.
#pragma once
#include <cstdint>

#include "gm_types.h"

enum : int {
  HE_MAX = 1024,        // live activities at once
  HE_WORKER_SLOTS = 8,  // worker person ids, -1 free
  HE_PATROL_MEMBERS = 4,
};

// Activity types the view names.
enum : uint8_t {
  HE_ABBAU = 3,
  HE_PRODUKTION = 4,
  HE_VORKOMMEN_SUCHEN = 8,
  HE_NEUE_VORKOMMEN_SUCHEN = 9,
  HE_MESSAGEBOX = 17,
  HE_KRAEUTER_SAMMELN = 20,
  HE_GETIER_FANGEN = 21,
  HE_SPIELER_TRAINIEREN = 22,
  HE_GEB_VERKAUFEN = 27,
  HE_MEISTER_BESTANDEN = 38,
  HE_ERNTEN = 40,
  HE_ENTFUEHREN = 60,
  HE_GEB_SPIONAGE = 64,
  HE_STREIFE = 67,
  HE_UEBERFALL = 72,
  HE_ANGRIFF = 73,
  HE_MISSION_SUPERVISOR = 76,
  HE_SCHUTZGELD = 98,
  HE_HEILEN = 108,
  HE_KILL_PLAYER = 114,
};

// One live activity (in memory only; never saved or sent as it lies).
struct Handlung {
  uint8_t type;                 // first field
  uint8_t flags;                // creation flags (bit 3: has an event-bar button)
  uint8_t stop;                 // stop flag (a production asked to stop)
  GameTime wake;                // wake time
  int32_t state;                // state counter
  int32_t stage;
  GameTime start;
  GameTime ende[2];
  int32_t done, total;          // done and total amounts
  int32_t workers1, workers2;   // workers of kind 1 and 2
  int32_t worker[HE_WORKER_SLOTS];
  int32_t member[HE_PATROL_MEMBERS];  // patrol members, -1 free
  int32_t person_id;            // the person the activity belongs to, -1 none
  int32_t person2_id;           // second person (a target), -1 none
  int32_t geb_id;               // building it works in, -1 none
  int32_t raum_id;              // room object id, -1 none
  int32_t ziel_geb_id;          // target building id, -1 none
  int32_t prot;                 // object prototype made, mined, searched or gathered; 0 none
  int32_t params[3];            // creation parameters
  int32_t serial;               // id shared by all machines
};

// A new activity of the type for the person id (-1 none); every id field -1,
// every worker and member slot free. Its handle, 0 when the table is full.
gm_handle he_Create(uint8_t type, int32_t person_id);
// The live activity of a handle; null for 0, a freed or a stale handle.
Handlung* he_Get(gm_handle he);
// The handle of a live activity record (0 for null or a record not in the table).
gm_handle he_HandleOf(const Handlung* he);
// A message activity's text block (its texts with their terminators, at
// most 1024 bytes are kept); null and 0 when it has none.
const char* he_MessageText(gm_handle he, int* length);
// Frees an activity (its handle goes stale). Persons whose current activity
// it was keep the handle; he_Get answers null for it.
void he_FreeHandlung(gm_handle he);
// Frees every activity and clears the search.
void he_FreeAllHandlungen(void);

// Search of live activities in table order: up to four criteria (kind,
// value); every one must hold. The first match, 0 when none; he_fn_Handlung
// gives the next match of the latest search, 0 past the last.
enum : int {
  HE_FF_TYPE = 1,      // the type byte
  HE_FF_SLOT = 2,      // the slot of the person it belongs to
  HE_FF_BUILDING = 3,  // the building id it works in
  HE_FF_PERSON = 4,    // the id of the person it belongs to
};
struct he_Criterion {
  int kind;
  int32_t value;
};
gm_handle he_ff_Handlung(int count, const he_Criterion* criteria);
gm_handle he_fn_Handlung(void);

// The event bar: it loads nothing and shows no buttons.
void he_InitEventLeiste(void);
void he_OpenEventLeiste(int slot);  // 0xFFFF closes
void he_CloseEventLeiste(void);
void he_UpdateEventLeiste(void);
void he_ShowEventLeiste(int show);
// A button for an activity with flag 8: 1 when it has no flag 8, else 2
// (the bar has no slot to give); nothing is loaded.
int he_AddEventButton(gm_handle he, int x, int y, const char* form, int icon);
void he_RemoveEventButton(gm_handle he);
void he_SelectEventButton(int entry);  // -1 none
int he_OpenEventEntry(void);           // the open entry, -1 none

// A game's start: the activities freed and the search cleared.
void he_Init(void);
// The town's standing activities of every day: the citizens' routine, the
// market supervisor and the night watchman. They start with their module.
void he_StartSimPersonal(void);
void he_StartMarktSupervisor(void);
void he_StartNachtwaechter(void);

// Work animations by building kind: what the characters working in a
// building of that kind play (unused names are null).
enum : int { HE_WORK_ANIMS = 16 };
struct he_WorkAnimation {
  int building_kind;
  const char* names[HE_WORK_ANIMS];
};
// The first entry for the building kind, null when none.
const he_WorkAnimation* he_GetWorkAnimation(int building_kind);

// Fills gm_Svc's he_* entries and the frame's event-bar hook from this table.
// A type-29 payload (he_GetSetHE) carries the serial, the wake, start and
// first end time, the state byte and the type name; received with state 255
// (he_SetSetHE) it ends the activity: the record is freed.
void he_Install(void);
