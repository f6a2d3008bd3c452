// The main window: one SDL window with an OpenGL compatibility context
// (made by pl_gfx8 when it creates its device), its size, and a
// non-blocking message pump. Headless (SDL_VIDEODRIVER=offscreen) the window
// exists but is never shown. Main thread only.
#pragma once

enum : unsigned {
  PL_WINDOW_VISIBLE = 0x1,     // shown at once (else hidden until pl_WindowShow)
  PL_WINDOW_FULLSCREEN = 0x2,  // borderless full-screen desktop window
  PL_WINDOW_RESIZABLE = 0x4,
};

// Messages to the window procedure.
enum {
  PL_WM_CLOSE = 1,     // the user asked to close the window (a quit request is noted too)
  PL_WM_ACTIVATE = 2,  // param: 1 gained the focus, 0 lost it
  PL_WM_SIZE = 3,      // param: (width << 16) | height of the drawing area
  PL_WM_PAINT = 4,     // the window needs drawing
};
using pl_WindowProc = void (*)(int message, long param, void* user);

// Creates the main window (the only one; a second call fails). 1 on success.
int pl_WindowCreate(const char* title, int width, int height, unsigned flags);
void pl_WindowDestroy(void);
// The SDL_Window* of the main window for the other pl_ modules (input,
// movie, gfx8); null when there is none.
void* pl_WindowHandle(void);
int pl_WindowSize(int* width, int* height);  // drawing area; 0 without a window
int pl_WindowSetSize(int width, int height);
void pl_WindowSetTitle(const char* title);
void pl_WindowShow(void);
void pl_WindowSetProc(pl_WindowProc proc, void* user);
// Hands pending events on without waiting: movie windows take theirs first
// (pl_MoviePump), then keyboard, mouse and focus events go to pl_InputHandleEvent
// and window events to the window procedure. Returns the number of events taken.
int pl_WindowPump(void);
// 1 once a quit request (closing the window, SDL_QUIT) was seen.
int pl_WindowQuitRequested(void);
void pl_WindowClearQuit(void);
