// Text over the 3D view: the citizens' speech bubbles and their click
// comments, the labels shown while Ctrl or Alt is held, and the status line.
// Main thread only.
#pragma once
#include <cstdint>

struct ch_t;
struct tp_d3object;

enum : int {
  SV_BUBBLES = 64,
  SV_BUBBLE_TEXT = 256,
  SV_BUBBLE_TICKS = 300,  // a bubble older than this is freed when drawn
};

// One bubble; character null: a free slot.
struct sv_BubbleT {
  int32_t text_id;
  int32_t stamp;  // time-base tick when it was made
  ch_t* character;
  char text[SV_BUBBLE_TEXT];  // empty: the catalogue text of text_id
};
extern sv_BubbleT sv_Bubbles[SV_BUBBLES];

// A bubble over a character of the current universe that has none yet: the
// first free slot, else the last one stamped before this tick. The slot, or
// -1 (no character, another universe, already talking, every slot made in
// this tick). The character's destroy hook becomes sv_RemoveSpeechBubble.
int sv_AddSpeechBubble(ch_t* character, int text_id, const char* text);
void sv_RemoveSpeechBubble(ch_t* character);
void sv_ClearSpeechBubbles(void);

// A left click on a citizen in this frame: its comment in a bubble.
void sv_ClickComment(void);

// Drawing in the 2D pass.
void sv_DrawSpeechBubbles(void);
void sv_DrawStatusLabels(void);  // Ctrl: status texts and the contact gates
void sv_DrawObjectLabels(void);  // Alt: the names of the room's objects
void sv_DrawFormNames(void);     // Alt: the names of the shown forms
void sv_DrawStatusLine(void);

// What the drawing and the comments need of the engine and the game. Empty
// entries: the engine's own answers on the current universe and the screen.
struct sv_BubbleHooks {
  // The object's rectangle on the screen (left, top, right, bottom); 0 when
  // it has none.
  int (*screen_rect)(tp_d3object* object, int32_t rect[4]);
  // A text box in a font of the catalogue's letters ('A'...) with text flags.
  void (*draw_box)(int x, int y, int w, int h, char font, const char* text, int flags);
  // Calls f for every object of the current universe, hidden ones included.
  void (*visit_objects)(void (*f)(tp_d3object* object, void* arg), void* arg);
  // The town history's comment cursor (a label number), -1 none.
  int32_t (*comment_cursor)(void);
};
extern sv_BubbleHooks sv_BubbleHook;

// Fills the frame's bubble, label and status line entries, and puts the
// click comment before the contact step already installed.
void sv_InstallBubbles(void);
