// Keyboard and mouse devices over SDL events, with DirectInput's buffered
// device data, cooperative levels and set-1 scan codes.
#include "pl_input.h"

#include <SDL.h>

#include <cmath>
#include <cstring>
#include <deque>

namespace {

// ---------------------------------------------------------------------------
// SDL scancode -> set-1 scan code (DIK). Several SDL codes may give the same
// DIK (the ISO key beside Return reports as either backslash or non-US hash);
// the first one listed is the one a DIK turns back into.

struct ScanPair {
  SDL_Scancode sdl;
  uint8_t dik;
};

constexpr ScanPair kScanTable[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70},  // kana
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},  // Brazilian / Japanese "ro"
    {SDL_SCANCODE_INTERNATIONAL4, 0x79},  // convert
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},  // no convert
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},  // yen
    {SDL_SCANCODE_KP_EQUALS, 0x8D},
    {SDL_SCANCODE_AUDIOPREV, 0x90},
    {SDL_SCANCODE_AUDIONEXT, 0x99},
    {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_MUTE, 0xA0},
    {SDL_SCANCODE_AUDIOMUTE, 0xA0},
    {SDL_SCANCODE_CALCULATOR, 0xA1},
    {SDL_SCANCODE_AUDIOPLAY, 0xA2},
    {SDL_SCANCODE_AUDIOSTOP, 0xA4},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
    {SDL_SCANCODE_VOLUMEUP, 0xB0},
    {SDL_SCANCODE_AC_HOME, 0xB2},
    {SDL_SCANCODE_KP_COMMA, 0xB3},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {SDL_SCANCODE_SYSREQ, 0xB7},
    {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE},
    {SDL_SCANCODE_SLEEP, 0xDF},
    {SDL_SCANCODE_AC_SEARCH, 0xE5},
    {SDL_SCANCODE_AC_BOOKMARKS, 0xE6},
    {SDL_SCANCODE_AC_REFRESH, 0xE7},
    {SDL_SCANCODE_AC_STOP, 0xE8},
    {SDL_SCANCODE_AC_FORWARD, 0xE9},
    {SDL_SCANCODE_AC_BACK, 0xEA},
    {SDL_SCANCODE_COMPUTER, 0xEB},
    {SDL_SCANCODE_MAIL, 0xEC},
    {SDL_SCANCODE_MEDIASELECT, 0xED},
};

// Lookup tables for both directions, filled once from kScanTable. Zero means no mapping, which
// works because neither SDL's unknown scancode nor a DIK in the table uses 0.
struct ScanMaps {
  uint8_t to_dik[SDL_NUM_SCANCODES] = {};
  uint16_t to_sdl[256] = {};
  ScanMaps() {
    for (const ScanPair& p : kScanTable) {
      to_dik[p.sdl] = p.dik;
      // The first pair wins. DIK 0x2B is listed for backslash and then for non-US hash: both
      // scancodes give 0x2B, but 0x2B turns back into backslash.
      if (!to_sdl[p.dik]) to_sdl[p.dik] = static_cast<uint16_t>(p.sdl);
    }
  }
};

// Built on the first call, then shared by the lookups in both directions.
const ScanMaps& Maps() {
  static const ScanMaps maps;
  return maps;
}

// ---------------------------------------------------------------------------
// Input objects and devices.

constexpr int kObjects = 4;
constexpr int kDevices = 8;
// Upper limit, in events, of what pl_InputSetBufferSize accepts.
constexpr unsigned kMaxBuffer = 4096;

}  // namespace

struct pl_Input {
  bool in_use = false;
};

// One slot of the static device pool. The acquired flag decides whether Deliver feeds it; lost
// tells a read that focus was taken away, as opposed to the device not having been acquired.
struct pl_InputDevice {
  bool in_use = false;
  pl_Input* owner = nullptr;
  int kind = 0;
  unsigned flags = PL_DISCL_NONEXCLUSIVE | PL_DISCL_BACKGROUND;
  uint32_t window_id = 0;  // window of the level (0 none)
  // Zero means unbuffered: movement still adds up for state reads, but no events are stored.
  unsigned capacity = 0;
  std::deque<pl_InputEvent> buffer;
  bool overflow = false;
  bool acquired = false;
  bool lost = false;
  bool relative = false;       // this device switched SDL's relative mode on
  // Counted apart from the event buffer, so taking buffered events does not change what the next
  // state read returns.
  int32_t acc_x = 0, acc_y = 0, acc_z = 0;  // movement since the last state read
};

namespace {

using Device = pl_InputDevice;

pl_Input g_objects[kObjects];
pl_InputDevice g_devices[kDevices];

// Our own view of the hardware, built from events only.
bool g_keys[256];
// Indexed left, right, middle, X1. Keys and buttons are shared by the devices; a device acquired
// while a key is held sees it down in its state.
bool g_buttons[4];
int g_cursor_x = 0, g_cursor_y = 0;
uint32_t g_cursor_window = 0;
// Numbers input changes across keyboard and mouse, so a reader of both devices can merge their
// events in order.
uint32_t g_seq = 0;

// A warp of the system cursor whose motion event is still to come.
struct {
  bool pending = false;
  uint32_t window = 0;
  int x = 0, y = 0;
} g_warp;

// Focus of the windows seen so far; a window not yet seen counts as focused.
constexpr int kWindows = 8;
struct {
  uint32_t id;
  bool focused;
} g_focus[kWindows];

int g_inject_mode = PL_INJECT_DIRECT;

// Window id 0 marks a free slot in the table, so it must not match one; a device without a window
// therefore counts as focused.
bool WindowFocused(uint32_t id) {
  for (auto& f : g_focus)
    if (f.id == id && id) return f.focused;
  return true;
}

// Updates a known window in place, else takes a free slot. An update does not move the entry, so
// the one that gives way in a full table is the one first seen longest ago.
void RememberFocus(uint32_t id, bool focused) {
  if (!id) return;
  for (auto& f : g_focus)
    if (f.id == id) {
      f.focused = focused;
      return;
    }
  for (auto& f : g_focus)
    if (!f.id) {
      f = {id, focused};
      return;
    }
  // Table full: the oldest entry gives way.
  std::memmove(&g_focus[0], &g_focus[1], sizeof(g_focus[0]) * (kWindows - 1));
  g_focus[kWindows - 1] = {id, focused};
}

bool VideoUp() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }

// SDL's relative mode is one switch for the whole process. The flag in the device makes it undo
// only what it switched on itself: dropping a non-exclusive mouse leaves the mode alone.
void RelativeMode(Device& d, bool on) {
  if (d.relative == on) return;
  d.relative = on;
  if (VideoUp()) SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);  // may be unsupported
}

bool Foreground(const Device& d) { return (d.flags & PL_DISCL_FOREGROUND) != 0; }

// Common end of an acquisition. It leaves lost to the caller: pl_InputUnacquire clears it, while
// FocusChanged sets it afterwards.
void Drop(Device& d) {
  d.acquired = false;
  d.buffer.clear();
  d.overflow = false;
  RelativeMode(d, false);
}

// Hands one change to each acquired device of the kind. Foreground devices whose window lacks the
// focus are skipped, for both the movement totals and the buffer.
void Deliver(int kind, uint32_t ofs, uint32_t data, uint32_t time, uint32_t seq) {
  for (Device& d : g_devices) {
    if (!d.in_use || d.kind != kind || !d.acquired) continue;
    if (Foreground(d) && !WindowFocused(d.window_id)) continue;
    if (kind == PL_INPUT_MOUSE) {
      // Movement travels as unsigned data and is turned back here: -3 arrives as 0xFFFFFFFD and
      // adds -3.
      int32_t v = static_cast<int32_t>(data);
      if (ofs == PL_DIMOFS_X) d.acc_x += v;
      if (ofs == PL_DIMOFS_Y) d.acc_y += v;
      if (ofs == PL_DIMOFS_Z) d.acc_z += v;
    }
    if (d.capacity == 0) continue;
    // A full buffer keeps what it has; the next read reports the loss.
    if (d.buffer.size() >= d.capacity) {
      // With a capacity of 2, a third event is discarded; the next read returns the first two
      // together with the overflow code.
      d.overflow = true;
      continue;
    }
    d.buffer.push_back({ofs, data, time, seq});
  }
}

// True while some acquired exclusive mouse has its window in front; motion events then leave the
// stored cursor position alone.
bool ExclusiveMouse() {
  for (const Device& d : g_devices)
    if (d.in_use && d.kind == PL_INPUT_MOUSE && d.acquired && (d.flags & PL_DISCL_EXCLUSIVE) &&
        WindowFocused(d.window_id))
      return true;
  return false;
}

// Passes on changes only. DIK 0, which the lookup gives for unmapped keys, is dropped here, and so
// is a second press or release in a row, so these use up no sequence number.
void SetKey(int dik, bool down, uint32_t time) {
  if (dik <= 0 || dik > 255 || g_keys[dik] == down) return;
  g_keys[dik] = down;
  Deliver(PL_INPUT_KEYBOARD, static_cast<uint32_t>(dik), down ? 0x80u : 0u, time, ++g_seq);
}

void SetButton(int index, bool down, uint32_t time) {
  if (index < 0 || index > 3 || g_buttons[index] == down) return;
  g_buttons[index] = down;
  Deliver(PL_INPUT_MOUSE, PL_DIMOFS_BUTTON0 + static_cast<uint32_t>(index), down ? 0x80u : 0u,
          time, ++g_seq);
}

// On a loss, foreground devices of that window are dropped before the releases are made. They
// therefore do not get the release events and report lost input until acquired again, while
// background devices still acquired receive each release.
void FocusChanged(uint32_t window, bool gained, uint32_t time) {
  RememberFocus(window, gained);
  if (gained) return;
  for (Device& d : g_devices)
    if (d.in_use && d.acquired && Foreground(d) && d.window_id == window) {
      Drop(d);
      d.lost = true;
    }
  // No release reaches us while another window has the focus: what is held
  // now counts as released, so nothing stays down.
  for (int k = 1; k < 256; ++k) SetKey(k, false, time);
  for (int b = 0; b < 4; ++b) SetButton(b, false, time);
}

// Gives the index into g_buttons; -1 for further buttons makes SetButton ignore them.
int ButtonIndex(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    default: return -1;
  }
}

// Common end of the inject functions. Direct mode handles the event before returning and needs no
// SDL queue. In queue mode 1 means it was queued, and it takes effect when the events are pumped;
// a filtered or failed push gives 0.
int Send(SDL_Event& ev) {
  // Device data carries this time, and in direct mode nothing else would fill it in.
  ev.common.timestamp = SDL_GetTicks();
  if (g_inject_mode == PL_INJECT_QUEUE) {
    if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
    return SDL_PushEvent(&ev) == 1 ? 1 : 0;
  }
  pl_InputHandleEvent(&ev);
  return 1;
}

uint32_t ButtonMask() {
  uint32_t m = 0;
  if (g_buttons[0]) m |= SDL_BUTTON_LMASK;
  if (g_buttons[1]) m |= SDL_BUTTON_RMASK;
  if (g_buttons[2]) m |= SDL_BUTTON_MMASK;
  if (g_buttons[3]) m |= SDL_BUTTON_X1MASK;
  return m;
}

// Turns null and released handles into nullptr. The slots are static, so in_use can still be read
// after a release.
Device* Dev(pl_InputDevice* device) { return device && device->in_use ? device : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------

pl_Input* pl_InputCreate(uint32_t version) {
  // The version is checked against this range but not stored; it does not change how the object
  // behaves.
  if (version < 0x0300 || version > 0x0800) return nullptr;
  for (pl_Input& o : g_objects) {
    if (o.in_use) continue;
    // SDL counts these initialisations, so each object takes one and its release gives one back.
    // The slot is marked used afterwards, so a failure leaves it free.
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return nullptr;
    o.in_use = true;
    return &o;
  }
  return nullptr;
}

void pl_InputRelease(pl_Input* input) {
  if (!input || !input->in_use) return;
  // Devices go first, so none is left pointing to a freed owner and an exclusive mouse gives up
  // relative mode.
  for (pl_InputDevice& d : g_devices)
    if (d.in_use && d.owner == input) pl_InputReleaseDevice(&d);
  input->in_use = false;
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

pl_InputDevice* pl_InputCreateDevice(pl_Input* input, int kind) {
  if (!input || !input->in_use) return nullptr;
  if (kind != PL_INPUT_MOUSE && kind != PL_INPUT_KEYBOARD) return nullptr;
  for (pl_InputDevice& d : g_devices) {
    if (d.in_use) continue;
    // Starts from the defaults: non-exclusive, background, no window and no buffer.
    d = Device{};
    d.in_use = true;
    d.owner = input;
    d.kind = kind;
    return &d;
  }
  return nullptr;
}

void pl_InputReleaseDevice(pl_InputDevice* device) {
  Device* d = Dev(device);
  if (!d) return;
  // Must come before the reset, which would wipe the record that this device switched relative
  // mode on.
  Drop(*d);
  *d = Device{};
}

int pl_InputSetCooperativeLevel(pl_InputDevice* device, void* window, unsigned flags) {
  Device* d = Dev(device);
  if (!d) return PL_DIERR_INVALIDPARAM;
  if (d->acquired) return PL_DIERR_ACQUIRED;
  const unsigned known = PL_DISCL_EXCLUSIVE | PL_DISCL_NONEXCLUSIVE | PL_DISCL_FOREGROUND |
                         PL_DISCL_BACKGROUND | PL_DISCL_NOWINKEY;
  bool excl = flags & PL_DISCL_EXCLUSIVE, nonexcl = flags & PL_DISCL_NONEXCLUSIVE;
  bool fg = flags & PL_DISCL_FOREGROUND, bg = flags & PL_DISCL_BACKGROUND;
  // Exactly one of each pair is needed. Exclusive with foreground passes; exclusive with
  // non-exclusive, or neither of the two, is refused.
  if ((flags & ~known) || excl == nonexcl || fg == bg) return PL_DIERR_INVALIDPARAM;
  if (excl && bg) return PL_DIERR_INVALIDPARAM;  // exclusive access only while in front
  uint32_t id = 0;
  if (window) {
    if (!VideoUp()) return PL_DIERR_HANDLE;
    id = SDL_GetWindowID(static_cast<SDL_Window*>(window));
    if (!id) return PL_DIERR_HANDLE;
  }
  // Non-exclusive background access is the one combination that works without a window.
  if ((excl || fg) && !id) return PL_DIERR_HANDLE;
  // Stored once every check has passed, so a refused call leaves the former level in force.
  d->flags = flags;
  d->window_id = id;
  return PL_DI_OK;
}

int pl_InputSetBufferSize(pl_InputDevice* device, unsigned events) {
  Device* d = Dev(device);
  if (!d || events > kMaxBuffer) return PL_DIERR_INVALIDPARAM;
  // Changing the size needs an unacquired device, so capacity stays fixed while events are
  // collected.
  if (d->acquired) return PL_DIERR_ACQUIRED;
  d->capacity = events;
  return PL_DI_OK;
}

int pl_InputAcquire(pl_InputDevice* device) {
  Device* d = Dev(device);
  if (!d) return PL_DIERR_INVALIDPARAM;
  if (d->acquired) return PL_DI_NOEFFECT;
  // A foreground device cannot be taken while its window is known to be unfocused. The lost flag
  // stays set then, so reads go on reporting lost input until a later attempt succeeds.
  if (Foreground(*d) && !WindowFocused(d->window_id)) return PL_DIERR_OTHERAPPHASPRIO;
  // Events and movement from before the acquisition are not reported.
  d->buffer.clear();
  d->overflow = false;
  d->acc_x = d->acc_y = d->acc_z = 0;
  d->acquired = true;
  d->lost = false;
  if (d->kind == PL_INPUT_MOUSE && (d->flags & PL_DISCL_EXCLUSIVE)) RelativeMode(*d, true);
  return PL_DI_OK;
}

int pl_InputUnacquire(pl_InputDevice* device) {
  Device* d = Dev(device);
  if (!d) return PL_DIERR_INVALIDPARAM;
  // Cleared even if the device is no longer acquired, so after a focus loss an explicit unacquire
  // turns the read error from lost to not acquired.
  d->lost = false;
  if (!d->acquired) return PL_DI_NOEFFECT;
  Drop(*d);
  return PL_DI_OK;
}

// Takes the oldest events first. On entry count is the room in out, on return the number removed,
// and 0 after an error. With a null out the events are removed without being copied, so a large
// count empties the buffer.
int pl_InputGetDeviceData(pl_InputDevice* device, pl_InputEvent* out, unsigned* count) {
  Device* d = Dev(device);
  if (!d || !count) return PL_DIERR_INVALIDPARAM;
  unsigned want = *count;
  *count = 0;
  if (!d->acquired) return d->lost ? PL_DIERR_INPUTLOST : PL_DIERR_NOTACQUIRED;
  if (d->capacity == 0) return PL_DIERR_NOTBUFFERED;
  unsigned n = 0;
  while (n < want && !d->buffer.empty()) {
    if (out) out[n] = d->buffer.front();
    d->buffer.pop_front();
    ++n;
  }
  *count = n;
  // Reported once, alongside valid events, then cleared.
  if (d->overflow) {
    d->overflow = false;
    return PL_DI_BUFFEROVERFLOW;
  }
  return PL_DI_OK;
}

// Mouse movement is relative to the previous state read and starts again from zero; buttons and
// keys are current levels, 0x80 when down. A buffer too small for the kind is refused before
// anything is reset.
int pl_InputGetDeviceState(pl_InputDevice* device, void* out, size_t size) {
  Device* d = Dev(device);
  if (!d || !out) return PL_DIERR_INVALIDPARAM;
  if (!d->acquired) return d->lost ? PL_DIERR_INPUTLOST : PL_DIERR_NOTACQUIRED;
  if (d->kind == PL_INPUT_MOUSE) {
    if (size < sizeof(pl_MouseStateData)) return PL_DIERR_INVALIDPARAM;
    pl_MouseStateData s{};
    s.x = d->acc_x;
    s.y = d->acc_y;
    s.z = d->acc_z;
    for (int b = 0; b < 4; ++b) s.buttons[b] = g_buttons[b] ? 0x80 : 0;
    d->acc_x = d->acc_y = d->acc_z = 0;
    std::memcpy(out, &s, sizeof(s));
    return PL_DI_OK;
  }
  if (size < 256) return PL_DIERR_INVALIDPARAM;
  uint8_t* keys = static_cast<uint8_t*>(out);
  for (int k = 0; k < 256; ++k) keys[k] = g_keys[k] ? 0x80 : 0;
  return PL_DI_OK;
}

// Returns 1 for event types it deals with, even when nothing changed, such as a key repeat, and 0
// for those left to others.
int pl_InputHandleEvent(const void* sdl_event) {
  if (!sdl_event) return 0;
  const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // The system's key repeat is not device data.
      if (!e.key.repeat)
        SetKey(pl_InputDikFromSdl(e.key.keysym.scancode), e.type == SDL_KEYDOWN, e.key.timestamp);
      return 1;
    case SDL_MOUSEMOTION: {
      int dx = e.motion.xrel, dy = e.motion.yrel;
      if (g_warp.pending) {
        // The motion a warp causes is the cursor being put, not the mouse moving.
        if (e.motion.windowID == g_warp.window && e.motion.x == g_warp.x && e.motion.y == g_warp.y)
          dx = dy = 0;
        // The first motion after a warp ends the wait, matching or not, so a later real movement
        // that ends on the same spot still counts.
        g_warp.pending = false;
      }
      // An exclusive mouse has the system cursor to itself: it stands still.
      if (!ExclusiveMouse()) {
        g_cursor_x = e.motion.x;
        g_cursor_y = e.motion.y;
        g_cursor_window = e.motion.windowID;
      }
      if (dx || dy) {
        // Both axes share one number, which marks them as parts of a single movement: a diagonal
        // step gives an X and a Y event with equal seq.
        uint32_t seq = ++g_seq;
        if (dx) Deliver(PL_INPUT_MOUSE, PL_DIMOFS_X, static_cast<uint32_t>(dx), e.motion.timestamp, seq);
        if (dy) Deliver(PL_INPUT_MOUSE, PL_DIMOFS_Y, static_cast<uint32_t>(dy), e.motion.timestamp, seq);
      }
      return 1;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      SetButton(ButtonIndex(e.button.button), e.type == SDL_MOUSEBUTTONDOWN, e.button.timestamp);
      return 1;
    case SDL_MOUSEWHEEL: {
      // One notch is 120 units, so a fine wheel's 0.5 gives 60. An amount that rounds to 0 and has
      // no whole notch produces no event.
      long z = std::lround(static_cast<double>(e.wheel.preciseY) * 120.0);
      if (z == 0 && e.wheel.y) z = e.wheel.y * 120L;  // events that carry no precise value
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) z = -z;
      if (z) Deliver(PL_INPUT_MOUSE, PL_DIMOFS_Z, static_cast<uint32_t>(z), e.wheel.timestamp, ++g_seq);
      return 1;
    }
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
          e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        FocusChanged(e.window.windowID, e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED,
                     e.window.timestamp);
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}

// Empties the queue even after a quit request, so input behind it is still handled; the result is
// 1 if a quit was among the events.
int pl_InputPumpEvents(void) {
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return 0;
  int quit = 0;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    if (ev.type == SDL_QUIT) quit = 1;
    pl_InputHandleEvent(&ev);
  }
  return quit;
}

int pl_InputGetCursorPos(void* window, int* x, int* y) {
  (void)window;
  // Gives the position from the last handled motion or set call, without asking the system; either
  // pointer may be null.
  if (x) *x = g_cursor_x;
  if (y) *y = g_cursor_y;
  return 1;
}

int pl_InputSetCursorPos(void* window, int x, int y) {
  // Stored at once, so a read right after this sees the new position before the warp's motion
  // event arrives.
  g_cursor_x = x;
  g_cursor_y = y;
  if (window && VideoUp()) {
    SDL_Window* w = static_cast<SDL_Window*>(window);
    // Recorded before the warp is asked for, so its motion is recognised and not delivered as
    // movement.
    g_warp = {true, SDL_GetWindowID(w), x, y};
    g_cursor_window = g_warp.window;
    SDL_WarpMouseInWindow(w, x, y);
  }
  return 1;
}

int pl_InputDikFromSdl(int sdl_scancode) {
  if (sdl_scancode <= 0 || sdl_scancode >= SDL_NUM_SCANCODES) return 0;
  return Maps().to_dik[sdl_scancode];
}

int pl_InputSdlFromDik(int dik) {
  if (dik <= 0 || dik > 255) return 0;
  return Maps().to_sdl[dik];
}

// Any value other than the queue mode selects direct handling.
void pl_InputSetInjectMode(int mode) {
  g_inject_mode = mode == PL_INJECT_QUEUE ? PL_INJECT_QUEUE : PL_INJECT_DIRECT;
}

// Goes through the SDL scancode and back, so it takes the same path as a real key. A DIK without a
// scancode gives 0.
int pl_InputInjectKey(int dik, int down) {
  int sc = pl_InputSdlFromDik(dik);
  if (!sc) return 0;
  SDL_Event ev{};
  ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
  // The handler here reads the scancode; sym is filled in from it for other readers of the event.
  ev.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc);
  ev.key.windowID = g_cursor_window;
  return Send(ev);
}

// The absolute position is the stored cursor plus the step: from 100, 50 a move of 5, -2 gives
// 105, 48, with 5 and -2 as the relative part.
int pl_InputInjectMouseMove(int dx, int dy) {
  SDL_Event ev{};
  ev.type = SDL_MOUSEMOTION;
  ev.motion.windowID = g_cursor_window;
  ev.motion.state = ButtonMask();
  ev.motion.x = g_cursor_x + dx;
  ev.motion.y = g_cursor_y + dy;
  ev.motion.xrel = dx;
  ev.motion.yrel = dy;
  return Send(ev);
}

int pl_InputInjectMouseButton(int button, int down) {
  // Same order as g_buttons, so button 1 comes back from ButtonIndex as 1. The fourth button
  // cannot be injected.
  static const uint8_t kSdlButton[] = {SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE};
  if (button < 0 || button > 2) return 0;
  SDL_Event ev{};
  ev.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  ev.button.windowID = g_cursor_window;
  ev.button.button = kSdlButton[button];
  ev.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  ev.button.clicks = 1;
  ev.button.x = g_cursor_x;
  ev.button.y = g_cursor_y;
  return Send(ev);
}

int pl_InputInjectWheel(int notches) {
  if (!notches) return 0;
  SDL_Event ev{};
  ev.type = SDL_MOUSEWHEEL;
  ev.wheel.windowID = g_cursor_window;
  ev.wheel.y = notches;
  // The handler reads this field first: 2 notches become 240 units and -1 becomes -120.
  ev.wheel.preciseY = static_cast<float>(notches);
  ev.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  ev.wheel.mouseX = g_cursor_x;
  ev.wheel.mouseY = g_cursor_y;
  return Send(ev);
}

// Feeds the focus event through the handler without asking the system to move the focus. It needs
// a real window, because devices are matched by its id.
int pl_InputInjectFocus(void* window, int gained) {
  if (!window || !VideoUp()) return 0;
  uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(window));
  if (!id) return 0;
  SDL_Event ev{};
  ev.type = SDL_WINDOWEVENT;
  ev.window.windowID = id;
  ev.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  return Send(ev);
}

// The window holds one count of SDL's video subsystem, given back here if creation fails and
// otherwise by pl_InputDestroyWindow. Sizes of zero or less fall back to 640 by 480.
void* pl_InputCreateWindow(int width, int height, int visible) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  SDL_Window* w = SDL_CreateWindow("Zarne", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   width > 0 ? width : 640, height > 0 ? height : 480,
                                   visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
  if (!w) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return w;
}

void pl_InputDestroyWindow(void* window) {
  if (!window) return;
  // The id must be read while the window still exists; it is used to free the focus slot and
  // cancel a warp still waiting.
  uint32_t id = SDL_GetWindowID(static_cast<SDL_Window*>(window));
  for (auto& f : g_focus)
    if (f.id == id) f = {0, false};
  if (g_warp.window == id) g_warp.pending = false;
  SDL_DestroyWindow(static_cast<SDL_Window*>(window));
  // Balances the initialisation in pl_InputCreateWindow, so a window made elsewhere would upset
  // the count.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
