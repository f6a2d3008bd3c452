// The player bar: the column of a workshop's workers at the right edge
// (portrait, name with health, skills, what each is doing), their selection
// and release; and the tests whether a person or a cart has reached a
// building's door. Main thread only.
#pragma once
#include <cstdint>

#include "gm_types.h"

enum : int {
  SV_BAR_ROWS = 32,
  SV_BAR_ROW_HEIGHT = 78,
  SV_BAR_WIDTH = 104,
  SV_BAR_Y = 262,
  SV_BAR_RELEASE = 1218,  // the release icon's entry
  SV_ACTIVITY_ICONS = 3,
};

struct sv_PlayerBarRow {
  uint16_t slot;  // person slot, 0xFFFF free
  int frame, portrait, name, marker;  // objects, -1 none
  int progress;                       // the progress box's window, -1 none
  int skill[12];      // the skill icons' objects
  int skill_count;
  int icon[2];        // activity icons shown, -1 none
  int icon_entry[2];  // their entries, 0 none
  uint8_t selected;
  char text[40];  // the name text shown
};
struct sv_PlayerBarT {
  int form;  // -1 closed
  uint8_t mode;
  int release;  // the release icon
  sv_PlayerBarRow row[SV_BAR_ROWS];
};
extern sv_PlayerBarT sv_PlayerBar;

// Opens the bar (when closed) for a list mode: 0 the building's workers by
// training, 1 the workers of training classes 10 to 12, others everybody
// who works there. The info panel hides while it is open.
void sv_OpenPlayerBar(int mode);
void sv_ClosePlayerBar(void);
// Per frame: entering a building the local player possesses opens the bar
// (mode 0), leaving it closes the bar that the entry opened.
void sv_FollowEnteredBuilding(const GebaeudeINST* entered);
// Per frame at a location while the bar is open: rows, clicks, texts, icons.
void sv_UpdateWorkerList(GebaeudeINST* building);

// Up to three graphics entries of what the person does; the count.
int sv_GetActivityIcons(const Spieler* person, int* out);

// 1 when the person's character stands idle at the building's door (750
// units each axis) or is inside the building.
int sv_CharacterAtDoor(const Spieler* person, const GebaeudeINST* building);
// 1 when the cart's character stands at the door (650, markets 1950, 3250
// without a door dummy) while in the town, or is inside the building.
int sv_TransportAtDoor(const ObjekteINST* cart, const GebaeudeINST* building);

// What the bar needs of the info panel and of combat. Empty: no info
// panel, nobody carries a weapon.
struct sv_WorkerHooks {
  void (*show_info_panel)(int show);
  void (*update_info_panel)(void);
  int (*weapon_prot)(const Spieler* person);  // 0 none
};
extern sv_WorkerHooks sv_WorkerHook;

// Fills the frame's worker-list hook.
void sv_InstallWorkers(void);
