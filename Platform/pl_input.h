// Keyboard and mouse as buffered device data with DirectInput's semantics:
// an input object, devices with cooperative levels, acquire/unacquire,
// buffered events and immediate state. Keys are set-1 scan codes (DIK
// values: extended keys >= 0x80, e.g. 0xC8 Up, 0x9C keypad Enter).
//
// The source is SDL's event queue. The window module's pump hands every SDL
// event to pl_InputHandleEvent; until it exists, pl_InputPumpEvents does.
// Key and button state is our own, built from those events, so injected
// events (tests) behave exactly like real ones.
//
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// Results: >= 0 success, < 0 failure.
enum : int {
  PL_DI_OK = 0,
  PL_DI_NOEFFECT = 1,         // already acquired / not acquired
  PL_DI_BUFFEROVERFLOW = 2,   // data returned, but events were lost since the last read
  PL_DIERR_INVALIDPARAM = -1,
  PL_DIERR_NOTACQUIRED = -2,
  PL_DIERR_INPUTLOST = -3,    // the device lost its acquisition (foreground window lost the focus)
  PL_DIERR_OTHERAPPHASPRIO = -4,  // foreground level while the window has no focus
  PL_DIERR_ACQUIRED = -5,     // the setting cannot change while acquired
  PL_DIERR_NOTBUFFERED = -6,  // buffer size is 0
  PL_DIERR_HANDLE = -7,       // foreground or exclusive level without a window
  PL_DIERR_OLDVERSION = -8,   // unknown interface version
};

// Device kinds (the system mouse and the system keyboard).
enum : int { PL_INPUT_MOUSE = 1, PL_INPUT_KEYBOARD = 2 };

// Cooperative level flags (DirectInput's values).
enum : unsigned {
  PL_DISCL_EXCLUSIVE = 0x01,
  PL_DISCL_NONEXCLUSIVE = 0x02,
  PL_DISCL_FOREGROUND = 0x04,
  PL_DISCL_BACKGROUND = 0x08,
  PL_DISCL_NOWINKEY = 0x10,
};

// Object offsets of the standard mouse format; keyboard events carry the scan code.
enum : uint32_t {
  PL_DIMOFS_X = 0,
  PL_DIMOFS_Y = 4,
  PL_DIMOFS_Z = 8,  // wheel, 120 per notch (positive away from the user)
  PL_DIMOFS_BUTTON0 = 12,  // left
  PL_DIMOFS_BUTTON1 = 13,  // right
  PL_DIMOFS_BUTTON2 = 14,  // middle
  PL_DIMOFS_BUTTON3 = 15,  // first side button
};

// One buffered event.
struct pl_InputEvent {
  uint32_t ofs;   // mouse: PL_DIMOFS_*; keyboard: scan code
  uint32_t data;  // axes: signed relative movement; buttons and keys: 0x80 down, 0 up
  uint32_t time;  // milliseconds
  uint32_t seq;   // events made from the same system event share it
};

// Immediate mouse state: movement since the last call, buttons 0x80 when down.
struct pl_MouseStateData {
  int32_t x, y, z;
  uint8_t buttons[4];
};
static_assert(sizeof(pl_MouseStateData) == 16);

struct pl_Input;
struct pl_InputDevice;

// Input object; versions 0x0300 to 0x0800 behave alike. Null on an unknown version.
pl_Input* pl_InputCreate(uint32_t version);
void pl_InputRelease(pl_Input* input);  // releases its devices too
// A new device of the kind (null when none is free or the kind is unknown).
// Not acquired, non-exclusive background level, buffer size 0.
pl_InputDevice* pl_InputCreateDevice(pl_Input* input, int kind);
void pl_InputReleaseDevice(pl_InputDevice* device);

// window: the SDL_Window* of the window the level refers to, or null.
// Exactly one of exclusive/non-exclusive and one of foreground/background.
// Foreground or exclusive levels need a window. Not while acquired.
int pl_InputSetCooperativeLevel(pl_InputDevice* device, void* window, unsigned flags);
// Number of buffered events kept (at most 4096); not while acquired.
int pl_InputSetBufferSize(pl_InputDevice* device, unsigned events);
// Acquiring empties the buffer. While an exclusive mouse is acquired (and its
// window has the focus) the system cursor is hidden and stands still; the
// device reports unbounded relative movement. A foreground device loses its
// acquisition when its window loses the focus.
int pl_InputAcquire(pl_InputDevice* device);
int pl_InputUnacquire(pl_InputDevice* device);
// Takes up to *count events, oldest first; *count becomes the number taken.
// With a null out the events are dropped instead (flush).
int pl_InputGetDeviceData(pl_InputDevice* device, pl_InputEvent* out, unsigned* count);
// Mouse: a pl_MouseStateData (size at least 16); keyboard: 256 bytes, 0x80 when down.
int pl_InputGetDeviceState(pl_InputDevice* device, void* out, size_t size);

// Event source. Takes any SDL_Event; returns 1 when it was a keyboard,
// mouse or window focus event, 0 when it was ignored.
int pl_InputHandleEvent(const void* sdl_event);
// Stand-in pump until the window module exists: hands every pending SDL event
// to pl_InputHandleEvent; returns 1 when a quit request was among them.
int pl_InputPumpEvents(void);

// System cursor in client pixels of the window (the last known position).
int pl_InputGetCursorPos(void* window, int* x, int* y);
// Moves the system cursor; the move itself is not reported as mouse movement.
int pl_InputSetCursorPos(void* window, int x, int y);

// Scan code tables: SDL scancode -> DIK (0 when none) and back (0 SDL_SCANCODE_UNKNOWN).
int pl_InputDikFromSdl(int sdl_scancode);
int pl_InputSdlFromDik(int dik);

// Test input: builds the SDL event a real device would send. PL_INJECT_DIRECT
// hands it to pl_InputHandleEvent at once; PL_INJECT_QUEUE pushes it onto
// SDL's queue for the next pump. Each returns 1, or 0 when nothing was sent.
enum : int { PL_INJECT_DIRECT = 0, PL_INJECT_QUEUE = 1 };
void pl_InputSetInjectMode(int mode);
int pl_InputInjectKey(int dik, int down);
int pl_InputInjectMouseMove(int dx, int dy);
int pl_InputInjectMouseButton(int button, int down);  // 0 left, 1 right, 2 middle
int pl_InputInjectWheel(int notches);                 // positive: away from the user
int pl_InputInjectFocus(void* window, int gained);

// A plain SDL window (offscreen in tests) for tests and tools, until the
// window module exists; hidden unless visible. Null when video cannot start.
void* pl_InputCreateWindow(int width, int height, int visible);
void pl_InputDestroyWindow(void* window);
