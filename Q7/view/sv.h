// The frame function and its helpers: every interactive loop calls MASTER
// once a pass with its own loop identity and a flag word, and ends when it
// returns 0. Main thread only.
#pragma once
#include <atomic>
#include <cstdint>

// Flag word bits.
enum : uint32_t {
  MF_HE = 0x1,
  MF_MOUSE = 0x4,
  MF_SELECTION = 0x8,
  MF_PICK = 0x10,
  MF_CONTACTS = 0x20,
  MF_3D = 0x40,
  MF_2D = 0x80,
  MF_EVENTBAR = 0x100,
  MF_SCRIPTS = 0x200,
  MF_TOOLTIPS = 0x400,
  MF_ROOMS = 0x800,
  MF_CURSOR = 0x1000,
  MF_KEYS = 0x2000,
  MF_WEATHER = 0x4000,
  MF_STATUSALT = 0x8000,
  MF_NOWORLD = 0x10000,
  MF_COMMANDS = 0x20000,
  MF_DAYLIGHT = 0x40000,
  MF_COMBAT = 0x80000,
  MF_NOHOVER = 0x100000,
  MF_NOSAVE = 0x200000,

  // Flag words of the loops (one enumeration with the bits, so that words
  // and bits combine).
  MF_WORD_TOWN = 0x67FFF,
  MF_WORD_PANEL = 0x677C7,
  MF_WORD_MENU = 0x24087,
  MF_WORD_WAIT = 0x20007,
  MF_WORD_STANDALONE_BOX = 0x717C6,
};

// A loop's identity: the address of its function (any function will do;
// it is compared, never called).
using sv_Loop = const void*;
template <class F>
inline sv_Loop sv_LoopOf(F* f) {
  return reinterpret_cast<sv_Loop>(f);
}

enum { SV_LOOP_SLOTS = 128 };  // slot 0 is never used
struct sv_LoopStackT {
  sv_Loop slot[SV_LOOP_SLOTS];
  int depth;       // index of the top slot, 0 when empty
  int exit_count;  // loops, from the top, that must still end
  int town_depth;  // depth of the town view loop of a running game
};
extern sv_LoopStackT sv_LoopStack;

// One frame. loop null: the frame's work without touching the loop stack
// (result 1). 1 while the calling loop may go on, 0 when it must end.
int MASTER(sv_Loop loop, uint32_t flags);

extern uint32_t sv_CurrentFlags;     // the flag word of the latest MASTER call
extern int sv_SkipDraw;              // > 0: no 3D or 2D drawing or present this frame
extern int sv_GameActive;            // the town view of a running game is active
extern int sv_WindowInactive;        // set and cleared by the window procedure
extern int sv_LeaveFlag;             // 1: the current loop's next MASTER call returns 0 (cleared then)
extern std::atomic<int> sv_FrameCounter;
extern std::atomic<float> sv_FrameRate;  // frames counted in the last sampling period
extern int sv_HoverMarker;           // the 3D hover marker may show this frame
extern int sv_ViewCenterX, sv_ViewCenterY;
// Filled by the system-message command: a save to make, network syncs to run.
struct sv_PendingSaveT {
  int pending;
  int kind;
  char description[256];
};
extern sv_PendingSaveT sv_PendingSave;
extern int sv_PendingSyncs;

// Frame helpers.
int sv_PumpMessages(void);           // 1; a quit message sets main_Quit
void sv_ProcessCommands(void);       // send, receive, execute
void sv_ReturnToLoop(sv_Loop loop);  // ends every loop stacked above loop's
// A loop that ends on its own (a break out of its MASTER loop, not MASTER's 0)
// gives its slot back when it is on top, else a later frame of the loop below
// would find itself under a dead loop and be refused. It counts as one of the
// loops a pending exit waits for.
void sv_LeaveLoop(sv_Loop loop);
void sv_NetworkSync(uint32_t flags);
void sv_NetworkSyncText(uint32_t flags, const char* name);
void sv_CutsceneSync(const char* name);
void sv_Init(void);
void sv_Exit(void);
void sv_ResetView(void);
void sv_SetViewCenter(uint32_t flags);
void sv_SetCursorOffset(void);

// Program-wide switches the frame reads. The developer update switches are
// on at every start; the developer switches are off and nothing sets them.
extern int update_d3, update_character, update_panel;
extern int sv_DevOverlay, sv_DevCombatKeys;
extern int32_t sv_CurrentLocationId;  // id of the location whose scripts ran this frame, -1 none

// Waits on a request: over once the request has a status, the connection
// is lost, or in a network game the host has sent nothing for 60 s.
enum : uint32_t { SV_SYNC_BOX_MS = 1500 };
int sv_RequestWaitOver(int request);
// Runs frames (no loop function, the flag word) until sv_RequestWaitOver.
void sv_WaitForRequest(int request, uint32_t flags);

// The frame's work items that other parts of the view, the game and the
// characters provide. Filled when those start; an empty entry is skipped
// (a query answers no / none).
struct GebaeudeINST;
struct sv_FrameHooks {
  // loops the frame ends from outside
  sv_Loop game_loop;  // the game session loop: the round end returns to it
  sv_Loop town_loop;  // the town view loop
  uint32_t cutscene_flags = 0x79706;  // flag word of the running cutscene's waits
  // the local player's person is a dead human player whose cutscene is a funeral
  int (*local_funeral)(void);
  void (*room_change)(uint32_t flags);
  void (*update_event_bar)(void);
  void (*run_activities)(void);
  int (*cutscene_queue)(void);  // 1 when it started a cutscene
  int (*advance_panel_open)(void);
  void (*open_advance_panel)(void);
  // the 3D frame
  void (*set_daylight)(void);
  void (*mark_visible)(void);
  void (*d3_tools_frame)(void);
  // the location shown: the building entered, else the one viewed
  GebaeudeINST* (*current_location)(void);
  void (*show_location_characters)(GebaeudeINST* location);
  void (*run_location_scripts)(GebaeudeINST* location);
  void (*update_worker_list)(GebaeudeINST* location);
  void (*update_characters)(void);
  void (*hourly_weather)(void);
  void (*weather_sounds)(void);
  void (*ambience)(void);
  void (*sound_queue)(void);
  void (*music)(void);
  int (*scene_has_weather)(void);
  void (*weather_effects)(void);
  void (*draw_cutscene_rain)(void);  // only while a cutscene rain runs
  int (*status_text_shown)(void);
  void (*draw_status_texts)(int alt);  // draws and finishes them
  void (*sounds_3d)(void);
  void (*water_ambience)(void);
  // hover and picking
  void (*door_hover_texts)(void);
  void (*clear_hover)(void);
  void (*pick)(void);  // 3D picking and QuickJump
  void (*contacts)(void);
  void (*tooltips)(void);
  // the 2D pass
  int (*camera_busy)(void);  // dragged or flying
  int (*menu_mode)(void);
  int (*event_bar_under_mouse)(void);
  int (*tooltip_shown)(void);
  int (*hud_open)(void);
  void (*update_hud)(void);
  void (*draw_cutscene_timer)(void);  // only while a cutscene timer runs
  void (*speech_bubbles)(void);
  void (*status_labels)(void);
  void (*object_labels)(void);
  void (*form_names)(void);
  void (*combat_overlay)(void);
  void (*selection_overlay)(void);  // only with a selected building or person
  void (*room_arrows)(void);        // under MF_SELECTION
  void (*draw_status_line)(void);
  // developer mode
  void (*dev_overlay)(void);
  void (*dev_keys)(void);
  void (*dev_combat_keys)(void);
  // keys and menus
  void (*options_menu)(void);  // the in-game options menu
  void (*quick_chat)(void);
  void (*chat_console)(void);
  int (*hud_advance_clicked)(void);
  void (*pause)(void);
  void (*shortcuts)(void);
  void (*bookmark_bar)(void);
  int (*hud_panel_clicked)(void);  // 0..5 the HUD panel button clicked, -1 none
  int (*local_player_alive)(void);
  void (*open_hud_panel)(int index, uint32_t flags);
  // round end, missions, saves and syncs
  int (*mission_fulfilled)(void);
  void (*mission_done)(uint32_t flags);
  void (*save_game)(const char* name, const char* description);
  // the sync's wait box: opened hidden, shown after a while, closed
  int (*open_wait_box)(void);
  void (*show_wait_box)(int box);
  void (*close_wait_box)(int box);
  // clears the view's per-person tables (picked flags, combat table)
  void (*clear_person_tables)(void);
  // the clock of the waits (ms); null: the platform's
  uint32_t (*now_ms)(void);
};
extern sv_FrameHooks sv_Hooks;

// Test and tool harnesses: called at the start of every frame, before the
// message pump (input scripts inject their events here), and right before
// the frame is presented (captures read the back buffer here). Null: none.
using sv_FrameHookFn = void (*)(void* user);
void sv_SetFrameInputHook(sv_FrameHookFn fn, void* user);
void sv_SetFramePresentHook(sv_FrameHookFn fn, void* user);
