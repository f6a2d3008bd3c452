// Markup renderer of window texts: lays out a window's text word by word with
// codes for margins, alignment, spacing, tabs, fonts, colours, headline caps
// and objects placed in the text (pictures, buttons, check boxes, input
// fields, choice fields, inserted texts). Main thread only.
#pragma once
#include <cstdint>

struct gfx_surf_t;
struct d2_t;

// 1 while windows are only laid out (nothing drawn, inline objects created).
extern int d2_LayoutPass;

// Alignment of a line, in place of the window's flags while it is flushed.
enum : int {
  D2_ALIGN_LEFT = 0,
  D2_ALIGN_RIGHT = 0x40,
  D2_ALIGN_JUSTIFY = 0x80,
  D2_ALIGN_CENTER = 0x100,
};

enum : int {
  D2_LINE_WORDS = 33,          // words collected for one line
  D2_WORD_LEN = 255,           // characters of one word
  D2_TEXTREF_MIN = 18432,      // slot / text values from here on are text references
};

// Flag of a word record: drawn in its own colour.
enum : int { D2_WORD_COLOURED = 0x40 };

// One word of the line being built. Marker words: "$T" (tab; width holds the
// pen position to jump to), "$M" (zero width), "$[" and "$]" (headline caps).
struct d2_word_t {
  char text[D2_WORD_LEN + 1];
  uint8_t r, g, b;
  int32_t flags;               // D2_WORD_COLOURED
  int32_t width;               // pixels; tab word: tab position
  int32_t font;                // catalogue entry of the font it was measured in
};

// Lays out the window's text and, unless d2_LayoutPass is 1, draws it onto
// surf (null in the layout pass). Windows without a text buffer only get the
// font set.
void d2_RenderWindowText(gfx_surf_t* surf, d2_t* win);
// Draws the collected words as one line at pen y between the margins (left:
// where a left-aligned line starts; pen x is not used) and empties the word
// list; while d2_LayoutPass is 1 it draws nothing and keeps the list.
void d2_FlushTextLine(int penx, int peny, gfx_surf_t* surf, d2_t* win, int parend, int align, int left,
                      int right);
// Gives every text button of the window the same width, centred.
void d2_EqualizeButtons(d2_t* win);

// Text references: a value of D2_TEXTREF_MIN or more where a text is expected
// (inline slots of the codes l and t). The table keeps a copy of the text; it
// holds the last D2_TEXTREFS texts made, older references become unknown.
enum : int { D2_TEXTREFS = 1024 };
// A reference to a copy of text (at most D2_WIN_TEXT - 1 characters); -1 for null.
intptr_t d2_MakeTextRef(const char* text);
// The text of a reference; null when it is unknown or no longer held.
const char* d2_GetTextRef(intptr_t ref);
// A text id (0..18431: the catalogue's text) or a text reference; null for
// anything else, an id without a text or an unknown reference.
const char* d2_ResolveText(intptr_t value);
// Forgets every text reference (the layer's shutdown; tests).
void d2_ClearTextRefs(void);

// The word list of the line being built (for inspection).
int d2_TextWordCount(void);
const d2_word_t* d2_TextWord(int n);
