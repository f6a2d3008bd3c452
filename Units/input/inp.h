// Input devices: the mouse and the keyboard as buffered device data, turned
// into the click events the interface uses (clicks, double clicks, presses,
// releases, holds), a queue of mouse states so that no click is lost within
// a frame, and key tables with key repeat. Times are counts of tb_TimerCalls.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

// One mouse state. Button flags are 0 or 1.
struct inp_MouseState {
  int16_t x, y;    // cursor position in client pixels
  int16_t spare;
  int16_t dx, dy;  // movement of the last event
  int16_t wheel;   // wheel step of the last wheel event
  uint32_t lreleased, ldown, lcancelled, lpressed, ldouble;
  uint32_t rreleased, rdown, rhold, rpressed;
  uint32_t mreleased, mdown, mhold, mpressed;
  uint32_t wheeldown, wheelup;
  uint32_t used;   // marks a used queue entry
};
static_assert(sizeof(inp_MouseState) == 76);
static_assert(offsetof(inp_MouseState, dx) == 6);
static_assert(offsetof(inp_MouseState, lreleased) == 12);
static_assert(offsetof(inp_MouseState, wheelup) == 68);
static_assert(offsetof(inp_MouseState, used) == 72);

// The input state that the interface and the view read and write.
struct inp_State {
  inp_MouseState mouse;    // current frame state (set by inp_Update)
  uint8_t key[256];        // 1 while the key with that scan code is down
  uint8_t keyreleased[256];  // set when the key was released (cleared by the reader)
  int32_t lastkey;         // key typed in this poll, 0 none; the interface sets 0 when consumed
  int32_t follow;          // cursor-follow flag: while set the 2D mouse follows the pointer
  int32_t ignorerelease;   // the interface took the click: the next left release is swallowed
  int32_t minx, miny, maxx, maxy;  // clamp rectangle of the cursor (set by the display)
  int32_t speed;           // movement is multiplied by speed / 256
  int32_t swap;            // swap the left and right buttons
  int32_t windowed;        // windowed mode
  int32_t centerx, centery;  // where the system cursor is kept in full-screen follow mode
  int32_t wheelcount;      // total wheel count
  int32_t disabled;        // input disabled: nothing is recorded, key presses are ignored
};
extern inp_State inp_state;

// Open flags.
enum : int {
  INP_EXCLUSIVE_KEYBOARD = 1,  // exclusive, foreground, no system key; else shared background
  INP_SHARED_MOUSE = 2,        // shared, background; else exclusive foreground
  INP_FOLLOW_CURSOR = 4,       // the cursor follows the system cursor
};

int inp_Open(void* window, void* instance, int flags);  // 1 or 0
void inp_Close(void);
int inp_AcquireMouse(int flag);     // 1 acquire, 0 release; 0 when missing or refused
int inp_AcquireKeyboard(int flag);

void inp_PollMouse(void);       // once per frame
int inp_Update(void);           // once per frame; the keyboard poll's result
int inp_PollKeyboard(void);     // the held key, else the key typed in this poll
void inp_RecordMouseState(void);

void inp_SetMousePos(int x, int y);
void inp_SetMouseSpeed(int value);  // speed becomes value + 256
void inp_ResetMouseButtons(void);
void inp_ResetRightButton(void);
// 0x1 left pressed, 0x2 left released, 0x4 left down, 0x8 right pressed,
// 0x10 right released, 0x20 right down; result 0.
int inp_ClearButtons(int mask);

// Character of a key (German layout), 0 when none.
int inp_ScanCodeToChar(int shift, int control, int alt, int scancode);
