// Forms: sets of windows with their pictures, texts, input fields and
// sliders, laid out in a form file ("forms\<name>.form", read through the
// file tree) and loaded by name; texture forms, drawn into two pages of
// 256 x 256 render surfaces; object values, scale and fonts.
#pragma once
#include <cstddef>
#include <cstdint>

struct gfx_surf_t;
struct shp_t;

enum : int {
  D2_MAX_FORMS = 48,          // records; 1 .. 47 are handed out
  D2_FORM_WINDOWS = 96,       // windows of one form (and of a form file)
  D2_FORM_CONTROLS = 48,      // controls of one window record
  D2_FORM_NAME_LEN = 64,      // names in a form file, zero included
  D2_FORM_PATH_LEN = 256,     // a form's name as given to d2_LoadForm
  D2_FORM_PAGE = 256,         // side of a texture form's page
  D2_FORM_V1_RECORD = 3796,   // bytes of a window record, version 1
  D2_FORM_V2_RECORD = 4124,   // version 2
};

// Control kinds of a form file (0 .. 63: a picture).
enum : int { D2_CTL_PICTURE_MAX = 63, D2_CTL_INPUT = 'A', D2_CTL_TEXT = 'C', D2_CTL_SLIDER = 'E' };
// Picture control codes.
enum : int { D2_CODE_BUTTON = 8, D2_CODE_TOGGLE = 18 };

// A loaded form.
struct d2_form_t {
  int32_t number;                     // own record number; 0 in a cleared record
  int32_t win[D2_FORM_WINDOWS];       // window indices, window number 0 first
  int32_t win_count;                  // 0: free record
  int32_t draw_x, draw_y;             // texture forms: subtracted from object positions
  int32_t loaded;
  int32_t obj_mark;                   // highest object handle in use at loading, minus 1
  int32_t texture_form;
  int32_t enabled;
  int32_t shown;
  gfx_surf_t* page[2];                // texture form: the two pages (render targets)
  gfx_surf_t* back[2];                // and their backgrounds
  char page_tex[2][D2_FORM_NAME_LEN]; // names of the page textures
  char name[D2_FORM_PATH_LEN];
};

extern d2_form_t d2_Forms[D2_MAX_FORMS];
extern int d2_CurrentForm;  // the last loaded or named to d2_SetForm; -1 none

// ---- the form file ------------------------------------------------------------------
// One control of a window record.
struct d2_formctl_t {
  int16_t x, y;                  // relative to the window
  int32_t kind;
  char name[D2_FORM_NAME_LEN];   // catalogue entry or text label
  int32_t code;
  uint8_t track;                 // version 2: slider track length
};

// One window record, both versions decoded.
struct d2_formwin_t {
  int16_t x, y, w, h;            // screen pixels (a child's too)
  int32_t flags;                 // window flag word
  int16_t count;                 // controls
  d2_formctl_t ctl[D2_FORM_CONTROLS];
  char title[D2_FORM_NAME_LEN];  // title label, empty for none
  int32_t parent;                // 1-based window number of this form, 0 top level
  int16_t inset[4];              // left, right, top, bottom
  // version 2
  char font[D2_FORM_NAME_LEN];   // empty: "_FONT"
  char pattern[D2_FORM_NAME_LEN];
  char bg_texture[D2_FORM_NAME_LEN];
  float bg_alpha;
  char border[D2_FORM_NAME_LEN];
  // version 1
  int16_t font_no;               // 0: "_FONT"
  int32_t pattern_no;            // used when above 0
};

struct d2_formfile_t {
  int version;                   // 1 or 2
  int count;                     // windows
  d2_formwin_t win[D2_FORM_WINDOWS];
};

// Decodes a whole form file. 1 on success; 0 with the reason in why for a
// short file, a window count outside 0 .. 96, more than 48 controls, a
// parent that is not an earlier window or an unterminated name.
int d2_ParseForm(const uint8_t* data, size_t size, d2_formfile_t* out, char* why, size_t why_size);

// ---- forms ------------------------------------------------------------------------------
// Form handles are 1 .. 47, -1 none; window numbers count from 0.
int d2_LoadForm(int x, int y, const char* name);         // handle or -1
int d2_LoadTextureForm(int x, int y, const char* name);  // handle or 0
int d2_SetFormTextures(int form, const char* first, const char* second);
void d2_ClearFormTextures(int form);
void d2_LoadFormTextures(int form, const char* first, const char* second);
void d2_RenderFormTextures(int form);
int d2_CloseForm(int form);
void d2_ShowForm(int form, int show);
void d2_EnableForm(int form, int enable);
void d2_FormToFront(int form);
void d2_CenterForm(int form);
void d2_CenterWindow(int win, int flags);  // 1 horizontally, 2 vertically
void d2_AlignForm(int form, int flags);
void d2_ScaleWindowPos(int win, int flags);
void d2_ScaleFormPos(int form, int flags);
int d2_SetForm(int form, int win_number);                 // form 0: keep the current form
int d2_GetFormWin(int form, int win_number);              // window index or -1
int d2_GetWinObj(int form, int win_number, int n);        // form -1: win_number is a window index
// The form of a handle (d2_obj_t::form), -1 when none.
int d2_FormOfObj(int handle);
// Number of the catalogue text a form window took as its title, -1 for none.
int d2_GetWinTitle(int window);

// Texture forms keep device surfaces: the device-loss path releases them
// before the reset and restores them afterwards (backgrounds and the named
// page textures loaded again, pages redrawn).
void d2_ReleaseFormSurfaces(void);
void d2_RestoreFormSurfaces(void);

// ---- object values, scale and fonts --------------------------------------------------
// An input: current text number (choice), address of its text (text input)
// or its number; a toggle or button: checked; a slider: its value; else -1.
intptr_t d2_GetObjValue(int handle);
// By the object's kind: a text input (const char* text), a number input
// (int min, int max, int value), a slider (int min, int max, int value and,
// with slider flag 0x10, int second), a toggle or button (int state). 1, or
// 0 for a bad handle or a text longer than 254 characters.
int d2_SetObjValue(int handle, ...);
void d2_ShowObj(int handle, int show);
void d2_EnableObj(int handle, int enable);
void d2_SetObjScale(int handle, int n);
void d2_SetInputMax(int handle, int value);
void d2_SetObjFont(int handle, int entry);

// The font state drawing uses: current font entry and its bank, line height,
// space width, letter spacing.
struct d2_fontstate_t {
  int entry;        // -1 none
  shp_t* data;
  int line_height;
  int space_width;
  int spacing;
};
extern d2_fontstate_t d2_Font;
// Makes a catalogue entry of type 7 the current font; its bank, or null when
// the entry is not a font (the font state is then unchanged).
shp_t* d2_SetFont(int entry);

// Step of a stepped number input for a range (maximum - minimum).
int d2_InputStep(int range);

// Clears the form records and numbers them; the current form becomes none.
void d2_InitFormTables(void);
// Closes every loaded form (at d2_Close).
void d2_CloseForms(void);
