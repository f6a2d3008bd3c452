// Input devices: buffered mouse and keyboard data turned into the click,
// hold and key events of the interface.
#include "inp.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "inp_tables.h"
#include "pl_input.h"
#include "tb.h"

inp_State inp_state = [] {
  inp_State s{};
  s.follow = 1;
  s.maxx = 799;
  s.maxy = 599;
  s.speed = 256;
  return s;
}();

namespace {

constexpr int kQueue = 32;
constexpr unsigned kBufferEvents = 128;
constexpr int kClickTicks = 15;    // a press held longer is no click, a button held longer holds
constexpr int kClickMove = 3;      // nor one that leaves this square around its position
constexpr int kDoubleTicks = 40;   // a second click within this is a double click
constexpr int kRepeatDelay = 9;    // first key repeat after 9 + 6 ticks
constexpr int kRepeatTicks = 5;    // then one every 5 + 1 ticks

pl_Input* g_di = nullptr;
pl_InputDevice* g_mouse = nullptr;
pl_InputDevice* g_keyboard = nullptr;
void* g_window = nullptr;
bool g_follow_cursor = false;  // open flag 4

inp_MouseState g_state;     // the state being built
inp_MouseState g_last;      // the last recorded state
inp_MouseState g_queue[kQueue];

// Click bookkeeping.
struct Press {
  bool pending = false;
  uint32_t time = 0;
  int x = 0, y = 0;
};
Press g_left, g_right, g_middle;
bool g_has_click = false;   // a last left click exists
uint32_t g_click_time = 0;

// Character table (built when the unit opens).
std::array<int16_t, 256> g_chars = [] {
  std::array<int16_t, 256> t;
  t.fill(-1);
  return t;
}();
int g_held = 0;             // held key for repeat
uint32_t g_repeat = 0;      // its repeat time

uint32_t Now() { return tb_TimerCalls.load(std::memory_order_relaxed); }
// Ticks since t; signed, so a time ahead of now counts as not yet reached.
int32_t Since(uint32_t t) { return static_cast<int32_t>(Now() - t); }

int16_t Clamp16(long v) { return static_cast<int16_t>(std::clamp(v, -32768L, 32767L)); }

void StartPress(Press& p, const inp_MouseState& s) {
  p.pending = true;
  p.time = Now();
  p.x = s.x;
  p.y = s.y;
}

// More than 15 ticks since the press, or out of the 3-pixel square around it.
bool PressExpired(const Press& p, const inp_MouseState& s) {
  return Since(p.time) > kClickTicks || std::abs(s.x - p.x) > kClickMove ||
         std::abs(s.y - p.y) > kClickMove;
}

void ClearOneShots(inp_MouseState& s) {
  s.lreleased = s.lpressed = s.ldouble = 0;
  s.rreleased = s.rpressed = 0;
  s.mreleased = s.mpressed = 0;
  s.wheeldown = s.wheelup = 0;
}

bool FlagsDiffer(const inp_MouseState& a, const inp_MouseState& b) {
  const size_t from = offsetof(inp_MouseState, lreleased), to = offsetof(inp_MouseState, used);
  return std::memcmp(reinterpret_cast<const char*>(&a) + from,
                     reinterpret_cast<const char*>(&b) + from, to - from) != 0;
}

void CopyFlags(inp_MouseState& to, const inp_MouseState& from) {
  const size_t a = offsetof(inp_MouseState, lreleased), b = offsetof(inp_MouseState, used);
  std::memcpy(reinterpret_cast<char*>(&to) + a, reinterpret_cast<const char*>(&from) + a, b - a);
}

void Enqueue(const inp_MouseState& s) {
  int last = -1;
  for (int i = 0; i < kQueue; ++i)
    if (g_queue[i].used) last = i;
  if (last == kQueue - 1) {
    // Entries are appended after the last used one; when that is the end
    // of the queue, the used entries move down over the ones already
    // taken, so a state is lost only when all 32 are waiting.
    int n = 0;
    for (int i = 0; i < kQueue; ++i)
      if (g_queue[i].used) g_queue[n++] = g_queue[i];
    if (n == kQueue) return;
    for (int i = n; i < kQueue; ++i) g_queue[i].used = 0;
    last = n - 1;
  }
  g_queue[last + 1] = s;
  g_queue[last + 1].used = 1;
}

void ClearLeft(inp_MouseState& s) {
  s.lpressed = s.lreleased = s.ldown = s.lcancelled = s.ldouble = 0;
}
void ClearRight(inp_MouseState& s) { s.rpressed = s.rreleased = s.rdown = s.rhold = 0; }

void ClearByMask(inp_MouseState& s, int mask, bool swap) {
  uint32_t* group[2][3] = {{&s.lpressed, &s.lreleased, &s.ldown},
                           {&s.rpressed, &s.rreleased, &s.rdown}};
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 3; ++i)
      if (mask & (1 << (g * 3 + i))) *group[swap ? 1 - g : g][i] = 0;
}

void CloseDevices() {
  if (g_keyboard) pl_InputUnacquire(g_keyboard);
  if (g_mouse) pl_InputUnacquire(g_mouse);
  if (g_mouse) pl_InputReleaseDevice(g_mouse);
  if (g_keyboard) pl_InputReleaseDevice(g_keyboard);
  if (g_di) pl_InputRelease(g_di);
  g_mouse = g_keyboard = nullptr;
  g_di = nullptr;
}

}  // namespace

int inp_Open(void* window, void* instance, int flags) {
  (void)instance;
  inp_Close();
  g_window = window;
  g_di = pl_InputCreate(0x0800);
  if (!g_di) return 0;

  g_mouse = pl_InputCreateDevice(g_di, PL_INPUT_MOUSE);
  if (!g_mouse) {
    CloseDevices();
    return 0;
  }
  // A refused level is not fatal: the mouse keeps the default level.
  pl_InputSetCooperativeLevel(g_mouse, window,
                              flags & INP_SHARED_MOUSE
                                  ? PL_DISCL_NONEXCLUSIVE | PL_DISCL_BACKGROUND
                                  : PL_DISCL_EXCLUSIVE | PL_DISCL_FOREGROUND);
  if (pl_InputSetBufferSize(g_mouse, kBufferEvents) < 0) {
    CloseDevices();
    return 0;
  }
  // Acquiring can be refused while the window is in the background; the
  // window's activation acquires again.
  pl_InputAcquire(g_mouse);

  g_state = g_last = inp_MouseState{};
  std::memset(g_queue, 0, sizeof(g_queue));
  inp_state.mouse = inp_MouseState{};
  g_left = g_right = g_middle = Press{};
  g_has_click = false;
  inp_state.follow = 1;
  inp_state.windowed = (flags & INP_FOLLOW_CURSOR) ? 1 : 0;
  g_follow_cursor = (flags & INP_FOLLOW_CURSOR) != 0;
  inp_SetMousePos(200, 200);
  inp_state.wheelcount = 0;

  g_keyboard = pl_InputCreateDevice(g_di, PL_INPUT_KEYBOARD);
  if (!g_keyboard ||
      pl_InputSetCooperativeLevel(g_keyboard, window,
                                  flags & INP_EXCLUSIVE_KEYBOARD
                                      ? PL_DISCL_EXCLUSIVE | PL_DISCL_FOREGROUND | PL_DISCL_NOWINKEY
                                      : PL_DISCL_NONEXCLUSIVE | PL_DISCL_BACKGROUND) < 0 ||
      pl_InputSetBufferSize(g_keyboard, kBufferEvents) < 0) {
    CloseDevices();
    return 0;
  }
  pl_InputAcquire(g_keyboard);
  std::memset(inp_state.key, 0, sizeof(inp_state.key));
  std::memset(inp_state.keyreleased, 0, sizeof(inp_state.keyreleased));
  inp_state.lastkey = 0;
  g_held = 0;
  inp_BuildCharTable(g_chars.data());
  return 1;
}

void inp_Close(void) {
  g_window = nullptr;
  CloseDevices();
}

int inp_AcquireMouse(int flag) {
  if (!g_mouse) return 0;
  return (flag ? pl_InputAcquire(g_mouse) : pl_InputUnacquire(g_mouse)) >= 0 ? 1 : 0;
}

int inp_AcquireKeyboard(int flag) {
  if (!g_keyboard) return 0;
  return (flag ? pl_InputAcquire(g_keyboard) : pl_InputUnacquire(g_keyboard)) >= 0 ? 1 : 0;
}

void inp_RecordMouseState(void) {
  if (inp_state.disabled) return;
  inp_MouseState& s = g_state;

  // Left button.
  if (g_left.pending && PressExpired(g_left, s)) {
    s.lcancelled = 1;
    g_left.pending = false;
    g_has_click = false;
  }
  if (s.lreleased && inp_state.ignorerelease) {
    s.lreleased = s.ldown = s.lcancelled = 0;
    g_left.pending = false;
    g_has_click = false;
    inp_state.ignorerelease = 0;
  } else {
    if (s.ldown && !g_left.pending) StartPress(g_left, s);
    if (g_has_click && Since(g_click_time) > kDoubleTicks) g_has_click = false;
    if (s.lreleased) {
      if (g_has_click && Since(g_click_time) < kDoubleTicks) {
        s.ldouble = 1;
        s.lreleased = 0;
        g_has_click = false;
      } else {
        g_has_click = true;
        g_click_time = Now();
        if (s.lcancelled) {
          s.lreleased = 0;
          g_has_click = false;
        }
      }
      s.lcancelled = 0;
      // The press ends with its release; a press left pending would cancel
      // the next click by its age.
      g_left.pending = false;
    }
  }

  // Right button.
  if (s.rdown && !g_right.pending) StartPress(g_right, s);
  if (s.rdown && !s.rhold && g_right.pending && PressExpired(g_right, s)) s.rhold = 1;
  if (s.rreleased) {
    if (s.rhold) {
      s.rreleased = 0;
      s.rhold = 0;
      s.ldown = 0;
      s.lcancelled = 0;
    }
    g_right.pending = false;  // the press time ends with the release
  }

  // Middle button: reports presses, not releases.
  if (s.mdown && !g_middle.pending) StartPress(g_middle, s);
  if (s.mdown && !s.mhold && g_middle.pending && PressExpired(g_middle, s)) s.mhold = 1;
  if (s.mreleased) {
    s.mhold = 0;  // the hold and the press time end with the release
    g_middle.pending = false;
  }
  s.mreleased = 0;

  if (FlagsDiffer(s, g_last)) Enqueue(s);
  g_last = s;
}

void inp_PollMouse(void) {
  inp_MouseState& s = g_state;
  s.dx = s.dy = s.wheel = 0;
  const long speed = inp_state.speed;
  // The one-shot flags are cleared before every read, the last (empty) one
  // included, so each lasts for one recorded state.
  for (;;) {
    ClearOneShots(s);
    pl_InputEvent ev;
    unsigned n = 1;
    if (!g_mouse || pl_InputGetDeviceData(g_mouse, &ev, &n) < 0 || n == 0) break;
    const long raw = static_cast<int32_t>(ev.data);
    const bool down = (ev.data & 0x80) != 0;
    switch (ev.ofs) {
      case PL_DIMOFS_X: {
        long d = speed * raw / 256;
        s.x = Clamp16(s.x + d);
        s.dx = Clamp16(d);
        continue;
      }
      case PL_DIMOFS_Y: {
        long d = speed * raw / 256;
        s.y = Clamp16(s.y + d);
        s.dy = Clamp16(d);
        continue;
      }
      case PL_DIMOFS_Z: {
        long w = speed * raw;
        if (w >= 256) s.wheelup = 1;
        if (w < 0) s.wheeldown = 1;
        inp_state.wheelcount += static_cast<int32_t>(w / 256);
        s.wheel = Clamp16(w / 256);
        inp_RecordMouseState();
        continue;
      }
      case PL_DIMOFS_BUTTON0:
        if (down) {
          s.ldown = 1;
          if (!inp_state.mouse.rhold) s.lpressed = 1;
        } else {
          s.lreleased = 1;
          s.ldown = 0;
        }
        break;
      case PL_DIMOFS_BUTTON1:
        if (down) {
          s.rdown = 1;
          s.rpressed = 1;
        } else {
          s.rreleased = 1;
          s.rdown = 0;
        }
        break;
      case PL_DIMOFS_BUTTON2:
        if (down) {
          s.mdown = 1;
          s.mpressed = 1;
        } else {
          s.mreleased = 1;
          s.mdown = 0;
        }
        break;
      default:
        continue;
    }
    if (inp_state.swap) {
      std::swap(s.lreleased, s.rreleased);
      std::swap(s.lpressed, s.rpressed);
    }
    inp_RecordMouseState();
  }

  s.x = static_cast<int16_t>(std::clamp<int>(s.x, inp_state.minx, std::max(inp_state.minx, inp_state.maxx)));
  s.y = static_cast<int16_t>(std::clamp<int>(s.y, inp_state.miny, std::max(inp_state.miny, inp_state.maxy)));
  if (g_follow_cursor) {
    int cx = 0, cy = 0;
    pl_InputGetCursorPos(g_window, &cx, &cy);
    if (inp_state.windowed) {
      s.x = static_cast<int16_t>(std::clamp(cx, inp_state.minx, std::max(inp_state.minx, inp_state.maxx)));
      s.y = static_cast<int16_t>(std::clamp(cy, inp_state.miny, std::max(inp_state.miny, inp_state.maxy)));
    } else {
      s.x = Clamp16(static_cast<long>(s.x) + cx - inp_state.centerx);
      s.y = Clamp16(static_cast<long>(s.y) + cy - inp_state.centery);
      pl_InputSetCursorPos(g_window, inp_state.centerx, inp_state.centery);
    }
  }
  inp_RecordMouseState();
}

int inp_Update(void) {
  inp_MouseState& f = inp_state.mouse;
  f.lreleased = f.lpressed = 0;
  f.rreleased = f.rpressed = 0;
  f.mreleased = f.mpressed = 0;
  // The pointer shows the last recorded position in every mode; queued
  // states carry the button changes.
  f.x = g_last.x;
  f.y = g_last.y;
  inp_MouseState* entry = nullptr;
  for (inp_MouseState& q : g_queue)
    if (q.used) {
      entry = &q;
      break;
    }
  if (entry) {
    f.dx = entry->dx;
    f.dy = entry->dy;
    f.wheel = entry->wheel;
    CopyFlags(f, *entry);
    entry->used = 0;
  } else {
    // No button change waiting: the movement is this frame's.
    f.dx = g_last.dx;
    f.dy = g_last.dy;
    f.wheel = g_last.wheel;
  }
  return inp_PollKeyboard();
}

int inp_PollKeyboard(void) {
  inp_state.lastkey = 0;
  for (;;) {
    pl_InputEvent ev;
    unsigned n = 1;
    if (!g_keyboard || pl_InputGetDeviceData(g_keyboard, &ev, &n) < 0 || n == 0) break;
    if (ev.ofs > 255) continue;
    const int key = static_cast<int>(ev.ofs);
    if (ev.data & 0x80) {
      if (inp_state.disabled) continue;
      inp_state.key[key] = 1;
      inp_state.lastkey = key;
    } else {
      // Releases count while input is disabled too, so no key stays down
      // (and repeating) after a release that came meanwhile.
      inp_state.key[key] = 0;
      inp_state.keyreleased[key] = 1;
    }
  }
  if (inp_state.lastkey) {
    g_held = inp_state.lastkey;
    g_repeat = Now() + kRepeatDelay;
  } else if (g_held && inp_state.key[g_held] && Since(g_repeat) > kRepeatTicks) {
    inp_state.lastkey = g_held;
    g_repeat = Now();
  }
  if (g_held && !inp_state.key[g_held]) g_held = 0;
  return g_held ? g_held : inp_state.lastkey;
}

void inp_SetMousePos(int x, int y) {
  g_state.x = g_last.x = Clamp16(x);
  g_state.y = g_last.y = Clamp16(y);
  inp_state.centerx = x;
  inp_state.centery = y;
  if (!inp_state.windowed) pl_InputSetCursorPos(g_window, x, y);
}

void inp_SetMouseSpeed(int value) { inp_state.speed = value + 256; }

void inp_ResetMouseButtons(void) {
  for (inp_MouseState* s : {&g_state, &g_last, &inp_state.mouse}) {
    ClearLeft(*s);
    ClearRight(*s);
  }
}

void inp_ResetRightButton(void) {
  for (inp_MouseState* s : {&g_state, &g_last, &inp_state.mouse}) ClearRight(*s);
}

int inp_ClearButtons(int mask) {
  ClearByMask(inp_state.mouse, mask, inp_state.swap != 0);
  ClearByMask(g_last, mask, inp_state.swap != 0);
  return 0;
}

int inp_ScanCodeToChar(int shift, int control, int alt, int scancode) {
  static const char kKeypad[] = "789-456+1230";  // scan codes 0x47 to 0x52
  if (scancode >= 0x47 && scancode <= 0x52) return static_cast<unsigned char>(kKeypad[scancode - 0x47]);
  scancode &= 0xFF;
  // An extended code (0x80 and above) counts as all shift bits set, which no
  // character of the table needs.
  int bits = scancode >= 0x80 ? 0xFF : (shift ? 1 : 0) | (control ? 2 : 0) | (alt ? 4 : 0);
  int want = scancode | bits << 8;
  for (int c = 0; c < 256; ++c)
    if (g_chars[c] != -1 && g_chars[c] == want) return c;
  return 0;
}
