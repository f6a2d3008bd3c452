// The main window: one SDL window with an OpenGL compatibility context
// (made by pl_gfx8 when it creates its device), its size, posted messages,
// timers and a non-blocking message pump. Headless (SDL_VIDEODRIVER=offscreen)
// the window exists but is never shown. Main thread only, except
// pl_WindowPostMessage.
#pragma once
#include <cstdint>

enum : unsigned {
  PL_WINDOW_VISIBLE = 0x1,     // shown at once (else hidden until pl_WindowShow)
  PL_WINDOW_FULLSCREEN = 0x2,  // borderless full-screen desktop window
  PL_WINDOW_RESIZABLE = 0x4,
};

// Messages to the window procedure (message, first parameter, second parameter).
enum {
  PL_WM_QUIT = 0,        // posted: the pump notes a quit request; never dispatched
  PL_WM_CLOSE = 1,       // the user asked to close the window
  PL_WM_ACTIVATE = 2,    // param1: 1 gained the focus, 0 lost it
  PL_WM_SIZE = 3,        // param1: width, param2: height of the drawing area
  PL_WM_PAINT = 4,       // the window needs drawing
  PL_WM_ERASEBKGND = 5,  // sent before PL_WM_PAINT
  PL_WM_MOUSEWHEEL = 6,  // param1: wheel delta, 120 a notch away from the user
  PL_WM_POWER = 7,       // param1: PL_POWER_* event (never raised by SDL; posted by whoever knows)
  PL_WM_DESTROY = 8,     // the window is being destroyed
  PL_WM_TIMER = 9,       // param1: the timer id
  PL_WM_USER = 1024,     // first private message number
};
enum { PL_POWER_QUERYSUSPEND = 0 };

// Returns the message result. Messages it does not handle go to pl_WindowDefProc.
using pl_WindowProc = long (*)(int message, long param1, long param2, void* user);

// Creates the main window (the only one; a second call fails). Windowed, the
// drawing area has the given size and the window is centred in the usable
// bounds of its display. 1 on success.
int pl_WindowCreate(const char* title, int width, int height, unsigned flags);
// Sends PL_WM_DESTROY, then destroys the window; posted messages and timers go with it.
void pl_WindowDestroy(void);
// The SDL_Window* of the main window for the other pl_ modules (input,
// movie, gfx8); null when there is none.
void* pl_WindowHandle(void);
int pl_WindowSize(int* width, int* height);  // drawing area; 0 without a window
int pl_WindowPosition(int* x, int* y);       // of the drawing area on the desktop; 0 without a window
int pl_WindowSetSize(int width, int height);
void pl_WindowSetTitle(const char* title);
void pl_WindowShow(void);
void pl_WindowRaise(void);  // to the top, with the input focus
void pl_WindowSetProc(pl_WindowProc proc, void* user);
// The default handling: PL_WM_CLOSE and PL_WM_DESTROY post PL_WM_QUIT (result 0),
// PL_WM_POWER allows (1), everything else 0.
long pl_WindowDefProc(int message, long param1, long param2);
// Calls the window procedure at once (main thread); the default handling without one.
long pl_WindowSendMessage(int message, long param1, long param2);
// Queues a message for the window procedure (any thread); the pump delivers it.
// 1 on success, 0 without a window or when the queue refuses it.
int pl_WindowPostMessage(int message, long param1, long param2);
// Hands pending events on without waiting: movie windows take theirs first
// (pl_MoviePump), then due timers are queued, then keyboard, mouse and focus
// events go to pl_InputHandleEvent and window events and posted messages to
// the window procedure. Returns the number of events taken.
int pl_WindowPump(void);
// 1 once a quit request (PL_WM_QUIT, SDL_QUIT) was seen.
int pl_WindowQuitRequested(void);
void pl_WindowClearQuit(void);

// Timers: every `ms` milliseconds the pump delivers PL_WM_TIMER with the id
// until it is killed. Setting a running id restarts it. 1 on success (at most 8 at once).
int pl_WindowSetTimer(int id, unsigned ms);
void pl_WindowKillTimer(int id);
// The clock of the timers in milliseconds (SDL's by default); tests may set their
// own, null restores the default.
using pl_WindowClock = uint32_t (*)(void);
void pl_WindowSetTimeSource(pl_WindowClock now);
uint32_t pl_WindowTime(void);

// The system's screen saver (SDL's switch; off without a video system).
void pl_WindowSetScreenSaver(int on);
int pl_WindowScreenSaverEnabled(void);

// The system mouse cursor over the window: shown (1) or hidden (0); the
// display count after the call (0 shown, -1 hidden), as the system keeps it.
int pl_WindowShowCursor(int show);
