// The info panel at the right edge of the town view: what the player picked
// (a building, an object of a building, a cart, a person or a group) or,
// with nothing picked, the town. Rebuilt when the pick changes, refreshed
// every frame. Main thread only.
#pragma once
#include <cstdint>

#include "gm_types.h"

struct GebaeudeINST;
struct ObjekteINST;
struct Spieler;

enum : int {
  SV_INFO_ICONS = 16,
  SV_INFO_X_FROM_RIGHT = 104,
  SV_INFO_Y = 262,
};

enum : int { SV_INFO_NONE, SV_INFO_BUILDING, SV_INFO_OBJECT, SV_INFO_CART, SV_INFO_STANDARD, SV_INFO_PERSON };

struct sv_InfoT {
  int kind;   // SV_INFO_*
  int form;   // -1 none
  int picture, slider, first, second, town_button, work_button, load_window, progress_icon;
  int icons[SV_INFO_ICONS];
  GebaeudeINST* building;  // shown building (building and standard panels)
  ObjekteINST* object;     // shown object or cart
  Spieler* person;         // shown person, null for a group
  // what the panel was chosen for
  GebaeudeINST* last_building;
  GebaeudeINST* entered;
  GebaeudeINST* viewed;
  ObjekteINST* room;
  ObjekteINST* item;
  Spieler* selected;
  int object_view;
  int person_count;
  int refresh;  // 1: choose again on the next dispatch
  // what it shows (read by tools and tests)
  char text[256];
  float progress;  // the progress icon's or portrait's fill value
  int shown;
};
extern sv_InfoT sv_Info;

// The owner data of a panel picture: what the picture stands for, as a
// tagged handle (never an address) in d2_obj_t::user.
enum : int { SV_OWNER_NONE, SV_OWNER_PERSON, SV_OWNER_BUILDING, SV_OWNER_OBJECT };
struct sv_OwnerTag {
  int kind;   // SV_OWNER_*
  int index;  // person slot, building id or object id
};
void* sv_MakeOwnerTag(int kind, int index);
sv_OwnerTag sv_GetOwnerTag(const void* user);

// An activity as the panel reads it.
struct sv_HEView {
  int type;
  int stage;
  int32_t done, total;       // amounts of construction work
  GameTime start, end;       // start and planned end
  GameTime start2;           // its second start time (type 97: the second end slot)
};
// The progress of a building's work: flags the building's work flags,
// he its activity of the matching type (null none), shown the progress
// shown now (kept when nothing changes); now the game time. -1: no work.
float sv_BuildingWorkProgress(int flags, const sv_HEView* he, float shown, const GameTime* now);
// The HE type a building's work flags ask for, 0 none.
int sv_BuildingWorkType(int flags);
// The progress of a person's activity for the portrait.
float sv_PersonHEProgress(const sv_HEView& he, const GameTime* now);

void sv_OpenBuildingInfo(GebaeudeINST* building);
void sv_OpenObjectInfo(ObjekteINST* object);
void sv_OpenCartInfo(ObjekteINST* cart);
void sv_OpenStandardInfo(void);
void sv_OpenPersonInfo(Spieler* person);
void sv_UpdateInfoPanel(void);
void sv_CloseInfoPanel(void);
void sv_ShowInfoPanel(int show);
void sv_HandleInfoPanel(void);

// What the panel needs of the activities, the player bar, the location
// panels and the tutorial. Empty entries: no activity, the bar closed,
// panels answer with the stand-in box, the tutorial allows all; the
// activities come from the activity table (he_table.h).
struct sv_InfoHooks {
  int (*find_he)(int type, int32_t building_id, sv_HEView* out);  // 1 found
  int (*person_he)(const Spieler* person, sv_HEView* out);       // 1 found
  int (*player_bar_open)(void);
  int (*activity_icons)(const Spieler* person, int* out, int max);  // the count
  // which: 0 upgrade, 1 options, 2 reduced options, 3 transport (the
  // building null for the standard panel's store button in the open town),
  // 4 persons by office
  void (*open_panel)(int which, GebaeudeINST* building, int room_prot);
  int (*allow_panel_action)(int action);
  void (*tutorial_event)(int event);
  int (*game_running)(void);  // empty: sv_GameActive
};
extern sv_InfoHooks sv_InfoHook;
