// Main window over SDL2.
#include "pl_window.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>

#include "pl_input.h"
#include "pl_movie.h"

namespace {
SDL_Window* g_window = nullptr;
// SDL id of the current window, 0 without one. Atomic, as are the next two, because
// pl_WindowPostMessage reads or changes them from other threads.
std::atomic<Uint32> g_id{0};
std::atomic<Uint32> g_post_type{0};  // SDL event type of posted messages
std::atomic<unsigned> g_posts{0};    // messages posted so far
bool g_quit = false;
pl_WindowProc g_proc = nullptr;
void* g_user = nullptr;
pl_WindowClock g_clock = nullptr;

// A slot of the fixed timer table. A due time is a 32-bit millisecond value on the pl_WindowTime
// clock, and a slot with active false is free.
struct Timer {
  int id;
  unsigned interval;
  uint32_t due;
  bool active;
};
Timer g_timers[8];

long Send(int msg, long p1, long p2) {
  if (g_proc) return g_proc(msg, p1, p2, g_user);
  return pl_WindowDefProc(msg, p1, p2);
}

void KillAllTimers() {
  for (Timer& t : g_timers) t = Timer{};
}

// Timers that are due become PL_WM_TIMER messages at the end of the queue.
void QueueDueTimers() {
  const uint32_t now = pl_WindowTime();
  for (Timer& t : g_timers) {
    // The signed difference keeps the test right when the clock wraps: with due 0xFFFFFFFB and now
    // 5 it is 10, so the timer has expired.
    if (!t.active || static_cast<int32_t>(now - t.due) < 0) continue;
    // Counted from now, not from the old due time, so a late pump yields one message instead of a
    // burst: due 100, interval 50 and now 260 give one message and a next due time of 310.
    t.due = now + t.interval;
    pl_WindowPostMessage(PL_WM_TIMER, t.id, 0);
  }
}

// The client area of the given size, centred in the usable bounds of the
// window's display.
void CentreWindowed(int width, int height) {
  int display = SDL_GetWindowDisplayIndex(g_window);
  if (display < 0) display = 0;
  SDL_Rect usable{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  // Borders count towards the centred size. An 800x600 area with borders of 1 left, 1 right, 30
  // top and 1 bottom is 802x631 outside; in usable bounds of 1920x1040 at 0,0 the frame starts at
  // 559,204 and the drawing area at 560,234.
  const int outer_w = width + left + right, outer_h = height + top + bottom;
  const int x = usable.x + std::abs(usable.w - outer_w) / 2;
  const int y = usable.y + std::abs(usable.h - outer_h) / 2;
  // SDL places the drawing area: the frame lies left of and above it.
  SDL_SetWindowPosition(g_window, x + left, y + top);
}
}  // namespace

// Every failure after the video subsystem starts shuts it down again, so that each successful
// create is matched by the one shutdown in pl_WindowDestroy. The procedure is left alone here and
// may be set before or after.
int pl_WindowCreate(const char* title, int width, int height, unsigned flags) {
  if (g_window || width <= 0 || height <= 0) return 0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 0;
  // The event type is registered once and reused by later windows, since SDL hands out a limited
  // range and does not take types back.
  if (!g_post_type) {
    const Uint32 type = SDL_RegisterEvents(1);
    if (type == static_cast<Uint32>(-1)) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return 0;
    }
    g_post_type = type;
  }
  // SDL reads these attributes when it creates an OpenGL window, so they must be set before
  // SDL_CreateWindow.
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
  if (!(flags & PL_WINDOW_FULLSCREEN)) CentreWindowed(width, height);
  // Messages posted to an earlier window are not this one's.
  SDL_FlushEvent(g_post_type);
  KillAllTimers();
  // Posting is refused while the id is 0, so this opens the queue only after the old messages and
  // timers are cleared.
  g_id = SDL_GetWindowID(g_window);
  g_quit = false;
  return 1;
}

// The procedure gets its last message while the window still exists. Clearing the id before the
// flush makes later posts fail; a post from another thread that had already read the id can still
// arrive, and the pump drops it by its window id.
void pl_WindowDestroy(void) {
  if (!g_window) return;
  Send(PL_WM_DESTROY, 0, 0);
  g_id = 0;
  SDL_FlushEvent(g_post_type);
  KillAllTimers();
  SDL_DestroyWindow(g_window);
  g_window = nullptr;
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

int pl_WindowPosition(int* x, int* y) {
  if (!g_window) return 0;
  int px = 0, py = 0;
  SDL_GetWindowPosition(g_window, &px, &py);
  if (x) *x = px;
  if (y) *y = py;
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

void pl_WindowRaise(void) {
  if (g_window) SDL_RaiseWindow(g_window);
}

void pl_WindowSetProc(pl_WindowProc proc, void* user) {
  g_proc = proc;
  g_user = user;
}

// Closing does not destroy the window here: it only queues a quit, which the pump turns into the
// flag that pl_WindowQuitRequested reports.
long pl_WindowDefProc(int message, long param1, long param2) {
  (void)param1;
  (void)param2;
  switch (message) {
    case PL_WM_CLOSE:
    case PL_WM_DESTROY: pl_WindowPostMessage(PL_WM_QUIT, 0, 0); return 0;
    case PL_WM_POWER: return 1;
    default: return 0;
  }
}

long pl_WindowSendMessage(int message, long param1, long param2) { return Send(message, param1, param2); }

int pl_WindowPostMessage(int message, long param1, long param2) {
  // One copy of each atomic serves both the check and the event, so a window destroyed meanwhile
  // cannot put a zero id into it.
  const Uint32 id = g_id;
  const Uint32 type = g_post_type;
  if (!id || !type) return 0;
  SDL_Event ev{};
  ev.type = type;
  ev.user.windowID = id;
  ev.user.code = message;
  // The parameters travel as pointer-sized values and are cast back in the pump; they are never
  // dereferenced here.
  ev.user.data1 = reinterpret_cast<void*>(param1);
  ev.user.data2 = reinterpret_cast<void*>(param2);
  // SDL returns 1 only when the event was queued; 0 means an event filter dropped it and a
  // negative value is an error.
  if (SDL_PushEvent(&ev) != 1) return 0;
  ++g_posts;
  return 1;
}

// The count includes events that are taken but not dispatched, such as quit requests and messages
// for an earlier window. Timers are queued once per call, ahead of the passes, so a timer adds at
// most one message per pump.
int pl_WindowPump(void) {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
  pl_MoviePump();  // pumps the system and takes the movie windows' events out
  if (g_window) QueueDueTimers();
  int n = 0;
  SDL_Event ev;
  // SDL stops a polling loop at the events it had when the loop began: what
  // the procedure posts meanwhile is taken by a further pass (a few at most).
  for (int pass = 0; pass < 4; ++pass) {
    // Noted before polling: if the counter is unchanged afterwards, nothing was posted during the
    // pass and the loop ends. The limit on passes keeps a procedure that posts on every message
    // from holding the caller here; the rest waits for the next pump.
    const unsigned posts = g_posts;
    while (SDL_PollEvent(&ev)) {
      ++n;
      if (ev.type == SDL_QUIT) {
        g_quit = true;
        continue;
      }
      if (g_post_type && ev.type == g_post_type) {
        if (!g_window || ev.user.windowID != g_id) continue;  // for a window that is gone
        if (ev.user.code == PL_WM_QUIT) {
          g_quit = true;
          continue;
        }
        Send(ev.user.code, reinterpret_cast<long>(ev.user.data1), reinterpret_cast<long>(ev.user.data2));
        continue;
      }
      pl_InputHandleEvent(&ev);
      // Checked for each event, because a procedure called earlier in this loop may have destroyed
      // the window.
      if (!g_window) continue;
      if (ev.type == SDL_MOUSEWHEEL) {
        if (ev.wheel.windowID == g_id) {
          // Two notches give 240, or -240 when the system reports the direction as flipped.
          long z = static_cast<long>(ev.wheel.y) * 120;
          if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) z = -z;
          Send(PL_WM_MOUSEWHEEL, z, 0);
        }
        continue;
      }
      if (ev.type != SDL_WINDOWEVENT || ev.window.windowID != g_id) continue;
      switch (ev.window.event) {
        case SDL_WINDOWEVENT_CLOSE: Send(PL_WM_CLOSE, 0, 0); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: Send(PL_WM_ACTIVATE, 1, 0); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: Send(PL_WM_ACTIVATE, 0, 0); break;
        // SDL raises this event for size changes made by the program as well as by the user, so
        // pl_WindowSetSize also leads to PL_WM_SIZE.
        case SDL_WINDOWEVENT_SIZE_CHANGED: Send(PL_WM_SIZE, ev.window.data1, ev.window.data2); break;
        case SDL_WINDOWEVENT_EXPOSED:
          Send(PL_WM_ERASEBKGND, 0, 0);
          Send(PL_WM_PAINT, 0, 0);
          break;
        default: break;
      }
    }
    if (g_posts == posts) break;
  }
  return n;
}

int pl_WindowQuitRequested(void) { return g_quit ? 1 : 0; }
void pl_WindowClearQuit(void) { g_quit = false; }

// A running timer with this id is looked for first, so an id never occupies two slots; only then
// is a free slot taken. An interval of 0 is due at every pump.
int pl_WindowSetTimer(int id, unsigned ms) {
  if (!g_window) return 0;
  Timer* slot = nullptr;
  for (Timer& t : g_timers)
    if (t.active && t.id == id) slot = &t;
  if (!slot)
    for (Timer& t : g_timers)
      if (!t.active) {
        slot = &t;
        break;
      }
  if (!slot) return 0;
  *slot = Timer{id, ms, pl_WindowTime() + ms, true};
  return 1;
}

void pl_WindowKillTimer(int id) {
  for (Timer& t : g_timers)
    if (t.active && t.id == id) t = Timer{};
}

void pl_WindowSetTimeSource(pl_WindowClock now) { g_clock = now; }

uint32_t pl_WindowTime(void) { return g_clock ? g_clock() : SDL_GetTicks(); }

void pl_WindowSetScreenSaver(int on) {
  if (on)
    SDL_EnableScreenSaver();
  else
    SDL_DisableScreenSaver();
}

int pl_WindowScreenSaverEnabled(void) { return SDL_IsScreenSaverEnabled() ? 1 : 0; }

// SDL_ShowCursor returns the resulting state, so the result reflects what SDL did, and an error
// also counts as hidden.
int pl_WindowShowCursor(int show) { return SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE) == SDL_ENABLE ? 0 : -1; }
