// Input of the 2D layer: once per frame d2_HandleMouse turns the input state
// (inp_state) into interface events: hit test, hover, pressed ids with their
// click sounds, focus and typing of input fields, number and slider drags,
// radio groups, mouse areas and scrolling. Loops read the results below,
// valid until the next d2_HandleMouse. Also the mouse cursor and the text
// beside it. Main thread only.
#pragma once
#include <cstdint>

struct d2_obj_t;

enum : int {
  D2_MOUSE_AREAS = 64,        // records; areas are numbered 1..63
  D2_MOUSE_AREA_REPORTED = 32, // only areas below this number are reported
  D2_CURSOR_TEXT = 128,       // 127 characters and the zero
};

// Per-frame results (-1 or null when none).
extern int d2_MouseX, d2_MouseY;   // mouse position used this frame
extern int d2_HoverObj;            // handle of the clickable object under the mouse
extern int d2_FirstHoverObj;       // topmost clickable object under the mouse, disabled ones included
extern int d2_HoverID;             // id of d2_HoverObj (1210 / 1155 for text buttons)
extern int d2_HoverWindow;         // window index under the mouse
extern int d2_ScrollableWindow;    // topmost window under the mouse with a scroll step
extern int d2_ClickIndex;          // index of d2_HoverObj in its window's object list
extern int d2_PressedID;           // id of the button or toggle clicked this frame
extern d2_obj_t* d2_ClickedObj;    // object under the mouse at a click
extern int d2_ClickedForm;         // form number of the clicked object
extern int d2_LastPressedID;       // last d2_PressedID that was not -1
extern int d2_RightHoldID;         // id under a right-button hold
extern uint32_t d2_HoverTime;      // hover clock when the hover last changed
extern int d2_MouseAreaHover, d2_MouseAreaClick;
extern int d2_InputResult;         // the frame's result id: as d2_PressedID
extern int d2_InputObject;         // handle of the object it concerns, -1 none
extern const char* d2_ClickSound;  // name of the click sample played this frame, null none
extern char d2_CursorText[D2_CURSOR_TEXT];
// d2_FocusInput (the input with the keyboard focus) is declared in d2.h.

// Mouse areas.
struct d2_mousearea_t {
  int32_t x, y, w, h;
  int32_t value;              // kept for the caller
  int32_t inuse;
};
extern d2_mousearea_t d2_MouseArea[D2_MOUSE_AREAS];  // record 0 never used
extern int d2_MouseAreaCount;

// Cursor state.
extern int d2_CursorKind;          // picture of the "_MOUSE_CURSOR" bank
extern int d2_CursorAnim;          // anim slot, -1 none
extern int d2_CursorHidden;        // nothing is drawn while set
extern int d2_CursorOffsetX, d2_CursorOffsetY;
extern int d2_CaretObj;            // text caret object, -1 none
extern int d2_CursorTextOn;        // cursor texts switched on (default 1)

// The per-frame work.
void d2_HandleMouse(void);
// The id under the point, or -1; sets d2_HoverObj, d2_FirstHoverObj and the
// window under the mouse.
int d2_HitTest(int x, int y);
// Index of the topmost enabled, visible window object under the point (also
// stored as the window under the mouse), or -1.
int d2_WindowAt(int x, int y);
void d2_SetInputFocus(int handle);
void d2_ClearInputFocus(void);
// Selection of a radio group by keys, wheel and mouse; once per frame by the
// loop that shows the group.
void d2_UpdateRadioGroup(int group);

void d2_SetCursorText(const char* text);
void d2_DrawCursorText(int font);

// Number of the new area (1..63), 0 when full.
int d2_AddMouseArea(int x, int y, int w, int h, int value);
void d2_RemoveMouseArea(int number);

// entry 0 restores the plain cursor; else the cursor animates that entry.
void d2_SetMouseCursor(int ignored, int entry);
void d2_OpenMouseCursor(void);
void d2_CloseMouseCursor(void);
void d2_DrawMouseCursor(int dx, int dy);

// Clears the per-frame results, the drag and the hover memory (results -1,
// no focus); mouse areas stay.
void d2_ResetInputState(void);
