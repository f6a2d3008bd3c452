// Message boxes: modal forms that show one formatted text and wait for one
// of its answers, a cancel, a right click or the time-out.
#pragma once
#include <cstdint>

struct Spieler;
struct GebaeudeINST;
struct ObjekteINST;

enum : int {
  MB_AUTOSIZE = 0x2,
  MB_TIMEOUT = 0x4,
  MB_STANDALONE = 0x8,
  MB_BIG = 0x10,
  MB_VERY_BIG = 0x20,
  MB_REDRAW = 0x40,
  MB_TIMERBAR = 0x80,
  MB_NONE_PERGA = 0x100,
};

enum : int {
  SV_BOX_TICKS = 500,  // time-out and timer bar range
  SV_BOX_TIMERBAR_BANK = 114,  // slider bank of the timer bar
};

// text: a text reference as io_Text takes it. 0 when cancelled, closed or
// not opened; n >= 1 when the n-th answer of the text was confirmed.
int sv_MessageBox(intptr_t text, int flags);
// title: a text reference, or -1 (or 0) for none.
int sv_MessageBoxGreen(intptr_t title, intptr_t text, int flags);
// 1 when confirmed, 0 otherwise.
int sv_AskMessageBox(intptr_t text, int flags);
// The stand-in for a panel that is not built yet: the box "Not available
// yet." with an OK button, closed by any click, Return or Escape (which then
// does not open the in-game menu). 1 after a left click or Return, else 0.
int sv_NotAvailable(void);
// A notice shown for one frame; the form's handle, which the caller closes.
int sv_ShowMessage(intptr_t text, int flags);

// Checks in front of actions: 1 when the condition holds or the amount is 0,
// else a message box and 0.
int sv_ChkAP(const Spieler* person, int amount);
int sv_ChkCredits(const Spieler* person, int amount, int town);
int sv_ChkCreditsFor(const ObjekteINST* object, const Spieler* person, int amount, int town);
// 1 (after a message) when the building's master is run by the computer.
int sv_ChkMeisterManaged(const GebaeudeINST* building);

// The game model's message box entry (gm_Svc.sv_MessageBox) goes to
// sv_MessageBox.
void sv_InstallBoxServices(void);

// A jump of the view to a room of a building, completed by the picking.
struct sv_QuickJumpT {
  int pending;
  const void* building;  // the target building instance
  int room_kind;
  int32_t room_prot;     // prototype of the target room, 0 none
  char contact[48];
  const void* from;      // the building shown when the jump began
  const void* room;      // the target room object, null none
};
extern sv_QuickJumpT QuickJump;
void sv_QuickJump(const void* building, int room_kind, const char* contact);

// What the jump needs of the picking, the location handling and the town
// set-up. An empty entry: no building viewed or entered, no room shown, the
// local player outside, nothing loaded.
struct sv_BoxHooks {
  GebaeudeINST* (*viewed_building)(void);   // viewed from outside, null none
  GebaeudeINST* (*entered_building)(void);  // null none
  ObjekteINST* (*current_room)(void);       // room shown now, null none
  int (*player_inside)(void);               // the local player's person is in a building
  // The building's current room becomes the prototype.
  void (*set_building_room)(GebaeudeINST* building, int room_prot);
  // Loads the room's scene when its universe is not loaded yet.
  void (*load_room_scene)(GebaeudeINST* building, ObjekteINST* room);
};
extern sv_BoxHooks sv_BoxHook;
// The hooks' answers; null where a hook is not set.
inline GebaeudeINST* sv_ViewedBuilding() { return sv_BoxHook.viewed_building ? sv_BoxHook.viewed_building() : nullptr; }
inline GebaeudeINST* sv_EnteredBuilding() { return sv_BoxHook.entered_building ? sv_BoxHook.entered_building() : nullptr; }
inline ObjekteINST* sv_CurrentRoom() { return sv_BoxHook.current_room ? sv_BoxHook.current_room() : nullptr; }
// The building the player is inside, else the one viewed from outside.
inline GebaeudeINST* sv_LocationBuilding() {
  GebaeudeINST* g = sv_EnteredBuilding();
  return g ? g : sv_ViewedBuilding();
}
