// Windows and interface objects of the 2D layer: the window table, the object
// table, the z-order list, the object kinds and their creators, input records,
// radio groups and slider data. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct gfx_surf_t;
struct shp_t;
struct shp_shape;
struct d2_form_t;
struct tp_texture;

enum : int {
  D2_MAX_WINDOWS = 96,
  D2_MAX_OBJ = 768,           // object records; handles 0..766 are handed out
  D2_MAX_HANDLE = 766,        // highest handle ever handed out
  D2_WIN_OBJECTS = 384,       // objects on one window
  D2_WIN_TEXT = 6096,         // bytes of a window's text buffer
  D2_LINE_STARTS = 128,
  D2_INLINE_SLOTS = 65,
  D2_CAPTION = 64,
  D2_TOOLTIP = 256,
  D2_MAX_INPUTS = 128,        // input records; 1..127 are handed out
  D2_INPUT_TEXT = 256,
  D2_RADIO_GROUPS = 8,
  D2_RADIO_MEMBERS = 32,
  D2_SHOWTXT_BUF = 257,       // text buffer of a text object
  D2_TEXTVAR_LEN = 59,        // characters of an inserted text's caption
  D2_SLIDER_TITLE = 64,
  D2_SLIDER_LABELS = 228,     // 227 characters and the zero
  D2_WINDOW_ID = 1024,        // id of a window object: 1024 + window index
  D2_TEXTBUTTON_ID = 1210,    // id a text button reports
  D2_CANCEL_ID = 1155,        // ... with object flag 0x10
};

// Object types.
enum : int {
  D2_PICTURE = 1,
  D2_ANIM = 4,
  D2_BANKPIC = 5,
  D2_BANKBUTTON = 8,
  D2_TEXTBUTTON = 9,
  D2_TYPE17 = 17,
  D2_WINDOW = 64,
  D2_INPUT = 65,
  D2_TEXT = 67,
  D2_SLIDER = 69,
  D2_TEXTVAR = 70,
  D2_BITMAP = 71,
};

// Object flag word.
enum : int {
  D2O_LIT_HOVER = 0x01,       // lit follows the hover test
  D2O_HOVER = 0x02,           // hover test
  D2O_TIP_BELOW = 0x04,
  D2O_TIP_DARK = 0x08,
  D2O_CANCEL = 0x10,          // text button reports 1155
  D2O_HOVER_BOX = 0x20,
  D2O_TIP_CURSOR = 0x40,
};

// Window flag word.
enum : int {
  D2W_TRANSLUCENT = 0x0001,
  D2W_BORDER = 0x0004,
  D2W_MARKER = 0x0008,
  D2W_TEXT = 0x0010,
  D2W_ARROWS = 0x0020,
  D2W_SCROLL_IN = 0x0200,
  D2W_BLACK = 0x0400,
  D2W_WORK = 0x1000,
  D2W_WIDEN = 0x2000,
  D2W_FIT = 0x4000,
  D2W_CORNERS = 0x8000,
  D2W_PAINTBOX = 0x10000,
};

// Input flag word.
enum : int {
  D2I_TEXT = 0x01,
  D2I_NUMBER = 0x02,
  D2I_WEIGHT = 0x04,
  D2I_PIECES = 0x08,
  D2I_CHOICE = 0x10,
  D2I_ICONTEXT = 0x20,
  D2I_ALL = 0x40,             // -1 ("all") allowed
  D2I_STEPPED = 0x80,
  D2I_NODRAW = 0x100,         // set by the icon creator
  D2I_OBJWIDTH = 0x200,
};

// Slider flag word.
enum : int {
  D2S_VERTICAL = 0x001,
  D2S_HORIZONTAL = 0x002,
  D2S_MINMAX = 0x004,
  D2S_BAR = 0x008,
  D2S_SECOND = 0x010,
  D2S_NOARROWLIT = 0x020,
  D2S_INERT = 0x040,
  D2S_TITLELEFT = 0x080,
  D2S_RAMP = 0x400,
  D2S_PERCENTMAX = 0x800,
  D2S_PERCENT = 0x1000,
};

struct d2_t;

// Slider data, kept in an object's caption and tooltip bytes.
struct d2_slider_t {
  int32_t value, min, max;
  int32_t flags;
  int32_t track;              // track length in pixels
  int32_t value2;             // second value
  int32_t bank;               // catalogue entry of the picture bank
  char title[D2_SLIDER_TITLE];
  char labels[D2_SLIDER_LABELS];  // each label followed by '|'
};
static_assert(sizeof(d2_slider_t) == D2_CAPTION + D2_TOOLTIP);

struct d2_obj_t {
  int32_t handle;             // own slot number, kept while free
  int32_t inuse;
  int32_t id;                 // reported by the hit test
  void* data;                 // shape bank, input record or window record
  int32_t x, y, w, h;
  int32_t type;
  int32_t display;            // 2 created, 1 drawn once
  int32_t clip_l, clip_r, clip_t, clip_b;
  int32_t checked;
  int32_t lit;
  d2_t* win;                  // owning window, null when free-standing
  int32_t hidden;
  int32_t disabled;
  d2_form_t* form;
  int32_t toggle;
  int32_t button;
  int32_t dimmed;
  int32_t hoveronly;
  int32_t singlepass;
  int32_t centered;
  int32_t rightalign;
  int32_t changed;
  int32_t intext;
  int32_t scale;
  int32_t font;               // catalogue entry of the caption's font, -1 none
  intptr_t sub;               // sub-image, anim slot, window index, input number, text (type 67)
  union {
    struct {
      char caption[D2_CAPTION];
      char tooltip[D2_TOOLTIP];
    };
    d2_slider_t slider;       // type 69
  };
  int32_t tipfont;
  int32_t flags;              // D2O_*
  int32_t boxw, boxh;
  int32_t capdx, capdy;
  int32_t underlay, underlay_dx, underlay_dy;
  float fill;
  uint8_t arrow[2];           // slider arrows under the mouse: left, right
  void* user;                 // kept for the caller (panels), cleared on close
  int32_t textplace;          // type 70: offset of its text in the window's text, -1 none
  int32_t insertedlen;        // type 70: length of the text inserted there
};

struct d2_t {
  int32_t index;              // own window index, kept while free
  int32_t x, y, w, h;
  int32_t flags;              // D2W_*
  int32_t inset_l, inset_r, inset_t, inset_b;
  int32_t* objects;           // D2_WIN_OBJECTS handles
  int32_t objcount;
  gfx_surf_t* work;
  gfx_surf_t* work2;
  gfx_surf_t* paintbox;
  char* txt;                  // D2_WIN_TEXT bytes
  int32_t txtstart, firstlineofs;
  int32_t linestart[D2_LINE_STARTS];
  int32_t firstline, linecount;
  int32_t contenth;           // limit of vertical scrolling
  int32_t scrolly, prevscrolly;
  int32_t pendingy, pendingx;
  int32_t scrollx, prevscrollx;
  uint8_t scrollspeed;
  int32_t scrollstep;         // 0: not scrollable
  int32_t ownobj;             // handle of the window object
  int32_t border;
  int32_t font;
  int32_t open;
  intptr_t inl[D2_INLINE_SLOTS];  // markup slots: ids, text ids, text pointers, handles
  int32_t pattern;
  tp_texture* bgtexture;
  float bgalpha;
  int32_t bg_l, bg_t, bg_r, bg_b;
  int32_t upbutton, downbutton, pagetext;
  int32_t equalized;
  shp_shape* bgshape;
  int32_t scrolltarget;       // window scrolled by the up and down buttons, -1 none
};

struct d2_input_t {
  int32_t number;             // own number, 1..127
  int32_t x, y, w, h;
  int32_t max, min;
  int32_t dragmark;
  uint8_t digits;
  int32_t flags;              // D2I_*
  char text[D2_INPUT_TEXT];
  int32_t value;
  int32_t inuse;
  int32_t object;
  int32_t font;
  int32_t icon;               // -1 none
  int32_t step;
  int32_t firsttext, curtext, textcount;
  int32_t textplace;          // offset into the window's text, -1 none
  int32_t insertedlen;
  int32_t widthlimit;         // 0 none
};

struct d2_radio_t {
  int32_t flags;              // bit 0: select on release only
  int32_t count;              // 0: free group
  int32_t selected;           // -1 none
  int32_t member[D2_RADIO_MEMBERS];
};

// Tables and shared state.
extern d2_t d2_Win[D2_MAX_WINDOWS];
extern d2_obj_t* d2_Obj;          // D2_MAX_OBJ records ("d2:obj")
extern d2_obj_t** d2_zorder;      // D2_MAX_OBJ entries, packed from 0, null-ended ("d2:zorder")
extern d2_input_t d2_Input[D2_MAX_INPUTS];
extern d2_radio_t d2_Radio[D2_RADIO_GROUPS];
extern int d2_CurrentWin;         // -1 none
extern d2_t* d2_CurWin;
extern int d2_OpenWindows;
extern int d2_MaxHandle;          // highest slot ever handed out, -1 none
extern d2_input_t* d2_FocusInput; // input with the keyboard focus, null none

// The object of handle h, null outside 0..766 (free records included).
d2_obj_t* d2_GetObj(int handle);
// The open window of index w, null when outside 0..95 or closed.
d2_t* d2_GetWin(int window);

// Tables: allocated, cleared and numbered. 0 when memory could not be had.
int d2_InitWindowTables(void);
// Closes the whole 2D layer; d2_Open works again afterwards.
void d2_Close(void);
void d2_CloseFades(void);

// Windows and objects.
int d2_AllocObj(void);
int d2_AttachObj(int handle, int window);
// Attaching with a creator's rule for the window's content height: grows to
// the object's bottom edge (relative to the window's top) plus 4, to the
// bottom edge, to the top edge plus 4, or not at all. 1, or 0 (window not
// open, or full: "Too many objects on window!").
enum : int { D2_GROW_BOTTOM4, D2_GROW_BOTTOM, D2_GROW_TOP4, D2_GROW_NONE };
int d2_AttachObjGrow(int handle, int window, int grow);
int d2_OpenWindow(int x, int y, int w, int h, int flags);
int d2_OpenWindowInWin(int x, int y, int w, int h, int flags, int parent);
int d2_CloseWindow(int window);
int d2_ClearWindow(int window, int with_children);
int d2_SizeWindow(int w, int h, int window);
// The least height from h up that the window's border grid allows (h itself
// without a border), so that sizing to it cuts nothing off.
int d2_BorderFitHeight(const d2_t* w, int h);
// The corner size of the window's border, 0 and 0 without one.
void d2_BorderCorner(const d2_t* w, int* cw, int* ch);
int d2_ScrollWindow(int dx, int dy, int window);
// Scroll speed from the scroll step (8, 6, 4 or 2 by divisibility; else kept).
void d2_ScrollSpeedFromStep(d2_t* w);
// One frame of pending scroll; moves the window's objects when the position changed.
void d2_StepScroll(d2_t* w);
// Enables or disables the up and down buttons held by w and sets its page
// text, from the state of the window they scroll.
void d2_UpdateScrollButtons(d2_t* w);
int d2_AddScrollButtons(int x, int y, int window, int target, int entry);
int d2_CloseObj(int handle);
int d2_RemoveObj(int handle);
int d2_SetObjPos(int x, int y, int handle);
int d2_CenterObj(int handle);
int d2_SetObjWidth(int handle, int w);
int d2_ObjToFront(int handle);
int d2_WindowToFront(int window);
int d2_ZOrderInsert(int handle, d2_t* w);
// The z-order index of handle, -1 when it is not in the list.
int d2_ZOrderIndex(int handle);

// Object kinds: creators return the handle or -1.
int d2_OpenObj(int x, int y, int entry);
int d2_OpenObjInWin(int x, int y, int entry, int window);
int d2_OpenScaledObjInWin(int x, int y, int entry, int window, int scale);
int d2_OpenTextButton(int x, int y, int entry, const char* caption);
int d2_OpenTextButtonInWin(int x, int y, int entry, const char* caption, int window);
int d2_OpenInputIcon(int x, int y, int entry, int flags);
int d2_OpenInputIconInWin(int x, int y, int entry, int flags, int window);
int d2_OpenInputField(int x, int y, int w, int h, int flags);
int d2_OpenInputFieldInWin(int x, int y, int w, int h, int flags, int window);
int d2_OpenSlider(int x, int y, int track, int min, int max, int entry, int flags);
int d2_OpenSliderInWin(int x, int y, int track, int min, int max, int entry, int flags, int window);
int d2_OpenBitmap(int x, int y, int w, int rows, const uint16_t* pixels);
int d2_OpenBitmapInWin(int x, int y, int w, int rows, const uint16_t* pixels, int window);
int d2_ShowTxt(int x, int y, const char* text);
int d2_ShowTxtInWin(int x, int y, const char* text, int window);
int d2_OpenTextVarInWin(int x, int y, const char* text, int window);

// Changing objects.
int d2_SetObjImage(int handle, int entry);
int d2_SetObjText(int handle, const char* text);
int d2_SetObjCaption(int handle, const char* caption);
int d2_SetSliderTitle(int handle, const char* text);
int d2_SetSliderLabels(int handle, int count, const char* const* texts);
// Copies label n (from 0, without the '|') into buffer (room for
// D2_SLIDER_LABELS bytes); 1, or 0 with buffer untouched when there are fewer.
int d2_GetSliderLabel(int handle, int n, char* buffer);
int d2_SetSliderFlags(int handle, int flags);
int d2_InsertInputText(int input, int text_id);
int d2_SetTextVar(int handle, const char* text);
// The input record of a number, null outside 1..127 or when free.
d2_input_t* d2_GetInput(int number);
// Frees an input record (focus taken away, icon reference released).
void d2_FreeInputRecord(int number);
// Replaces the text inserted at an input's place by text; 1, or 0 when the
// input has no window text place.
int d2_InsertInputString(int input, const char* text);

// Radio groups.
int d2_CreateRadioGroup(int count, const int* handles);
int d2_AddToRadioGroup(int group, int handle);
int d2_DeleteRadioGroup(int group);
int d2_SetRadioGroup(int group, int n);
int d2_GetRadioGroup(int group);

// Width of a text in a font entry (-1: the standard font), from the glyphs'
// advance and kerning: letter spacing 2, space width 8 for the standard font
// and the standard font + 2, else 4; '~' counts nothing.
int d2_TextWidth(const char* text, int font);
