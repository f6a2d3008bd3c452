// The location handling of the town view, as far as the view needs it
// now: the town loop, a click on a building (the camera flies there; a
// click on its door enters it), showing a room of the building, and which
// building is viewed, entered and which room is shown. Interiors load their
// sample scene by name. Main thread only.
#pragma once
#include <cstdint>

struct GebaeudeINST;
struct ObjekteINST;
struct tp_d3object;

struct lc_LocationT {
  GebaeudeINST* viewed;    // viewed from outside, null none
  GebaeudeINST* entered;   // the building entered, null none
  ObjekteINST* room;       // the room shown, null none
  ObjekteINST* pending;    // the contact whose room the town loop shows next
  int universe;            // universe of the interior shown, 0 the town
};
extern lc_LocationT lc_Loc;

// The building entered, else the one viewed.
GebaeudeINST* lc_CurrentLocation(void);
// The town view loop (flag word 0x67FFF) until the round ends or the loops
// below it end.
void lc_HandleStadt(void);
// Per frame under the room flag: a clicked building draws the camera, a
// clicked door with the right 0x1 enters the building.
void lc_HandleGebaeudeClick(void);
// Shows the room of the current building with the prototype (index: the
// room's index among the building's rooms, -1 by prototype). 1 when shown.
int lc_RaumWechseln(int index, int room_prot);
// Enters the building (its main room) and leaves it.
void lc_EnterGebaeude(GebaeudeINST* g);
// Looks into the building from outside: its current room is shown.
void lc_ViewGebaeude(GebaeudeINST* g);
void lc_LeaveGebaeude(void);
// The scene of a room: "gb_<building>" for a building's main room, else
// "ob_<room>"; 0 for names that would leave the scene folder.
int lc_SceneName(const GebaeudeINST* g, const ObjekteINST* room, char* out, int size);
// The camera object of the shown room, null in the town.
tp_d3object* lc_RoomCamera(void);
// Back to the town with nothing viewed, entered or shown; the interiors
// loaded so far are freed.
void lc_Reset(void);

// The interiors' own loading and showing. Empty: a room loads its scene by
// name and nothing more is done on entering and leaving.
struct lc_InteriorHooks {
  int (*universe)(GebaeudeINST* g, ObjekteINST* room);  // loaded on demand, -1 none
  void (*enter)(GebaeudeINST* g, ObjekteINST* room);    // its universe is current
  void (*leave)(void);                                  // before the town shows again
  void (*town)(void);                                   // the town is shown again
  void (*reset)(void);                                  // the interiors are freed
};
extern lc_InteriorHooks lc_InteriorHook;

// Fills the frame's room change, camera and engine hooks, the message
// boxes' location entries, the camera's entries of the options and
// gm_Svc.sv_CurrentRoom.
void lc_Install(void);
