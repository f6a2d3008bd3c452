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
};

// Flag words of the loops.
enum : uint32_t {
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
void sv_NetworkSync(uint32_t flags);
void sv_NetworkSyncText(uint32_t flags, const char* name);
void sv_CutsceneSync(const char* name);
void sv_Init(void);
void sv_Exit(void);
void sv_ResetView(void);
void sv_SetViewCenter(uint32_t flags);
void sv_SetCursorOffset(void);

// Test and tool harnesses: called at the start of every frame, before the
// message pump (input scripts inject their events here), and right before
// the frame is presented (captures read the back buffer here). Null: none.
using sv_FrameHookFn = void (*)(void* user);
void sv_SetFrameInputHook(sv_FrameHookFn fn, void* user);
void sv_SetFramePresentHook(sv_FrameHookFn fn, void* user);
