// The room change of the town view: entering rooms by their contacts and
// the way back by a right click (object view, room, building, town), the
// right click on the event message and the event bar, and the rights of
// the location shown. Main thread only.
#pragma once
#include <cstdint>

struct GebaeudeINST;
struct ObjekteINST;

// Tutorial actions the way back asks about.
enum : int { SV_ACTION_LEAVE_VIEWED = 26, SV_ACTION_LEAVE_ENTERED = 28 };
// The room whose right click leads to the building's main room.
enum : int { SV_ROOM_SIDE = 242 };

struct sv_RoomStateT {
  uint32_t rights;          // of the location and room below
  GebaeudeINST* building;   // the location they were taken for
  ObjekteINST* room;
  int refresh;              // set by others to force a new reading
};
extern sv_RoomStateT sv_Room;

// What the room change needs of the event bar, the tutorial, the info
// panels and the sounds. Empty entries: no event message open, no event
// button under a right click, the tutorial allows everything, no info
// panel, no animals; sounds play from the sample banks.
struct sv_RoomHooks {
  int (*event_message_type)(void);  // HE type of the open event message, -1 none
  void (*close_event_message)(void);
  void (*tutorial_step)(void);
  void (*clear_event_button)(void);
  int (*event_button_clicked)(void);  // 0..15 under a right click, -1 none
  void (*remove_event)(int button);   // its HE state -1, no close request
  int (*tutorial_allows)(int action, int room_prot);
  int (*player_blocked)(void);        // the player's blocking flag
  void (*info_panel)(void);
  void (*animals)(void);
  void (*play)(const char* bank, const char* sample);
};
extern sv_RoomHooks sv_RoomHook;

// Per frame with the frame's flag word (sv_Hooks.room_change).
void sv_HandleRoomChange(uint32_t flags);
// The room change's own part of a reset: stored rights forgotten.
void sv_ResetRoomChange(void);
