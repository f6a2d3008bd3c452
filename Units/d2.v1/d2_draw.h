// Drawing the 2D layer: the frame's 2D pass (screen background, objects in
// z-order by kind, tooltips, drag scale, cursor, fades), windows with their
// backgrounds and borders, and the text primitives every kind uses (text
// width, one line, the wrapping text box). All drawing is queued as quads
// through the shape batch under the shape clip. Main thread only.
#pragma once
#include <cstdint>

struct d2_t;
struct d2_obj_t;
struct d2_input_t;
struct gfx_surf_t;

// Text flags of d2_DrawText and d2_DrawTextBox.
enum : int {
  D2T_DARK = 0x01,
  D2T_BRIGHT = 0x02,        // wins over D2T_DARK
  D2T_CENTER = 0x08,        // each line centred in the box
  D2T_RIGHT = 0x10,         // each line right-aligned in the box
  D2T_BOX = 0x20,           // translucent dark box (alpha 0.7) behind the text
  D2T_COLOR = 0x40,         // the colour set by d2_SetTextColor
  D2T_BOX_ONSCREEN = 0x80,  // as D2T_BOX, the box moved left and up to stay on the screen
};

// Limits of the text box's line collection.
enum : int {
  D2_BOX_WORDS = 16,        // words on one line
  D2_BOX_WORD_LEN = 95,     // characters of one word
};

// Results of the last text primitive.
struct d2_textresult_t {
  int width;                // last text width (widest line of a box)
  int height;               // last text height
  int left;                 // left edge of the last text box (9999 before a line)
  int top;                  // top edge of the last text box
};
extern d2_textresult_t d2_TextResult;

extern uint8_t d2_TextColor[3];   // colour of D2T_COLOR text
extern int d2_ScreenBackground;   // catalogue entry, -1 none
extern int d2_FrameCount;         // frames drawn by d2_DrawAll
// Debug counts of the frame's 2D pass, from 0 at the start of d2_DrawAll:
// texts drawn cut (a glyph partly outside the clip, or left out at the edge
// of its box or line) and texts broken across lines inside a word.
extern int d2_TextClipped;
extern int d2_TextWrapped;

// The frame's 2D pass; clear: clear the whole target instead of only the
// bands above and below the 3D viewport.
void d2_DrawAll(int clear);
// d2_DrawAll with clearing, then present.
void d2_RedrawScreen(void);
// Clears the back buffer to black and frees the screen background.
void d2_ClearScreen(void);
void d2_SetScreenBackground(int entry);
void d2_FreeScreenBackground(void);

// Draws one open window (layout pass of fitted text, scroll step,
// background, window text, border).
void d2_DrawWindow(d2_t* w, gfx_surf_t* surf);
// Draws one object by its kind under the current shape clip (as d2_DrawAll
// does for every visible object).
void d2_DrawObj(d2_obj_t* o);

// Draws a texture form's windows and objects into one of its pages
// (page_dy: 0 for the first page, -256 for the second) through the
// render-to-surface object rts; what is queued goes into page.
struct d2_form_t;
void d2_DrawFormPage(d2_form_t* f, int page_dy, uint32_t rts, gfx_surf_t* page);

// Releases window's background texture; an empty name ends there; else
// takes the texture "<name>" (file name.BMP) from the texture table and sets
// the background alpha to 0.5 (also when the texture cannot be had).
void d2_SetBackgroundTexture(const char* name, int window);

// Text width in pixels in a font entry (-1: the standard font).
int d2_GetTextWidth(const char* text, int font);
// One line in the current font at (x, y); stops at the screen's right edge.
void d2_DrawText(int x, int y, gfx_surf_t* surf, const char* text, int flags);
// Wrapped text in a box; surf null measures only. Returns the height used.
int d2_DrawTextBox(int x, int y, int w, int h, gfx_surf_t* surf, const char* text, int flags);
void d2_SetTextColor(int red, int green, int blue);
// 1 when glyph g drawn at (x, y) is cut by the shape clip: partly inside it.
struct shp_shape;
int d2_GlyphCut(int x, int y, const shp_shape* g);
// 1 when the two colours (red, green, blue bytes) differ, else 0.
int d2_CompareRGB(const uint8_t* a, const uint8_t* b);

// The text a number input shows for its value (weights, pieces, plain
// numbers), into buf of size bytes.
void d2_FormatInputValue(const d2_input_t* in, char* buf, int size);
// Knob position of a slider value on a track: (value - min) * track /
// (max - min), a fraction above 0 and below 1 counting as 1; 0 when max <= min.
int d2_SliderKnobPos(int value, int min, int max, int track);
// Colour of the slider ramp at knob position k of a track of length track.
void d2_SliderRampColor(int k, int track, uint8_t rgb[3]);
