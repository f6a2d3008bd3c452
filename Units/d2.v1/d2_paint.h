// Paintbox drawing into the current window, screen fades, the back buffer
// around a device reset, forgetting the interface's input state, and the
// goods items carried by the mouse cursor. Main thread only.
#pragma once
#include <cstdint>

struct tp_texture;

enum : int {
  D2_MAX_FADES = 32,
  D2_CURSOR_ITEMS = 6,
};

// Fade flags.
enum : uint32_t {
  D2F_IN = 0x1,        // alpha rises from 0 to 1
  D2F_OUT = 0x2,       // alpha falls from 1 to 0
  D2F_FINISHED = 0x4,
  D2F_AUTOFREE = 0x8,  // freed once finished (after one more draw)
};

struct fadeinfo {
  uint32_t flags;          // D2F_*
  int32_t x, y, w, h;      // screen pixels
  int32_t duration;        // ticks of the time base
  uint32_t start, last;    // ticks
  tp_texture* texture;     // null: stepped but not drawn
};

extern fadeinfo* d2_Fades[D2_MAX_FADES];  // null = free slot

// Pen width for d2_Plot and d2_DrawLine: 0 point, 1 plus, 2 thirteen pixels.
extern uint8_t d2_PenWidth;

struct d2_cursoritem_t {
  int32_t id;              // goods id, -1 free
  int32_t amount;
};
extern d2_cursoritem_t d2_CursorItems[D2_CURSOR_ITEMS];

// Paintbox of the current window.
void d2_Plot(int x, int y, int red, int green, int blue);
void d2_DrawLine(int x1, int y1, int x2, int y2, int red, int green, int blue);
void d2_ClearPaintbox(void);
void d2_ClearPaintboxRect(int x, int y, int w, int h);

// Fades. d2_OpenFade returns null when all slots are in use.
fadeinfo* d2_OpenFade(int x, int y, int w, int h, const char* texture, int duration, uint32_t flags);
void d2_CloseFade(fadeinfo* fade);   // a fade not in the table is left alone
void d2_UpdateFades(void);           // steps and draws every fade
void d2_CloseFades(void);            // frees every fade
void d2_FinishFades(void);           // frees auto-free fades, marks the others finished
// The alpha a fade has at tick now, without changing it (also used by the
// stepping); elapsed is capped as the stepping does.
float d2_FadeAlpha(const fadeinfo* fade, uint32_t now);

// Back buffer of the screen surface around a device reset.
void d2_ReleaseBackBuffer(void);
void d2_AcquireBackBuffer(void);

// Forgets the pressed object, the mouse button states and the last key.
void d2_ResetInput(void);

// Goods items carried by the cursor.
void d2_AddCursorItem(int id, int amount);
void d2_SetCursorItem(int id, int amount);
void d2_ClearCursorItems(void);
int d2_CountCursorItems(void);
