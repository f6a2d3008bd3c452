// Main window over SDL2.
#include "pl_window.h"

#include <SDL2/SDL.h>

#include "pl_input.h"
#include "pl_movie.h"

namespace {
SDL_Window* g_window = nullptr;
Uint32 g_id = 0;
bool g_quit = false;
pl_WindowProc g_proc = nullptr;
void* g_user = nullptr;

void Send(int msg, long param) {
  if (g_proc) g_proc(msg, param, g_user);
}
}  // namespace

int pl_WindowCreate(const char* title, int width, int height, unsigned flags) {
  if (g_window || width <= 0 || height <= 0) return 0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  Uint32 f = SDL_WINDOW_OPENGL;
  f |= (flags & PL_WINDOW_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (flags & PL_WINDOW_FULLSCREEN) f |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (flags & PL_WINDOW_RESIZABLE) f |= SDL_WINDOW_RESIZABLE;
  g_window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, f);
  if (!g_window) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return 0;
  }
  g_id = SDL_GetWindowID(g_window);
  g_quit = false;
  return 1;
}

void pl_WindowDestroy(void) {
  if (!g_window) return;
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
  g_id = 0;
  g_proc = nullptr;
  g_user = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void* pl_WindowHandle(void) { return g_window; }

int pl_WindowSize(int* width, int* height) {
  if (!g_window) return 0;
  int w = 0, h = 0;
  SDL_GetWindowSize(g_window, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

int pl_WindowSetSize(int width, int height) {
  if (!g_window || width <= 0 || height <= 0) return 0;
  SDL_SetWindowSize(g_window, width, height);
  return 1;
}

void pl_WindowSetTitle(const char* title) {
  if (g_window) SDL_SetWindowTitle(g_window, title ? title : "");
}

void pl_WindowShow(void) {
  if (g_window) SDL_ShowWindow(g_window);
}

void pl_WindowSetProc(pl_WindowProc proc, void* user) {
  g_proc = proc;
  g_user = user;
}

int pl_WindowPump(void) {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
  pl_MoviePump();  // pumps the system and takes the movie windows' events out
  int n = 0;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    ++n;
    if (ev.type == SDL_QUIT) {
      g_quit = true;
      continue;
    }
    pl_InputHandleEvent(&ev);
    if (ev.type != SDL_WINDOWEVENT || ev.window.windowID != g_id) continue;
    switch (ev.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        g_quit = true;
        Send(PL_WM_CLOSE, 0);
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED: Send(PL_WM_ACTIVATE, 1); break;
      case SDL_WINDOWEVENT_FOCUS_LOST: Send(PL_WM_ACTIVATE, 0); break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        Send(PL_WM_SIZE, (static_cast<long>(ev.window.data1) << 16) | (ev.window.data2 & 0xFFFF));
        break;
      case SDL_WINDOWEVENT_EXPOSED: Send(PL_WM_PAINT, 0); break;
      default: break;
    }
  }
  return n;
}

int pl_WindowQuitRequested(void) { return g_quit ? 1 : 0; }
void pl_WindowClearQuit(void) { g_quit = false; }
