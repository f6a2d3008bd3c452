// The advance-game panel: while it is open a game played alone runs at the
// fast game speed and its characters walk at the matching pace; any key or
// click ends it and the player's own speed comes back. The frame function
// opens it on the End key or the heads-up display's advance button. Main
// thread only.
#pragma once
#include <cstdint>

// 1 while the panel is open.
extern uint8_t sv_AdvancingGame;

// Runs the panel as a modal loop and returns when it is closed.
void sv_AdvanceGame(void);
// The panel's form while it is open, -1 none.
int sv_AdvanceForm(void);

// The characters' pace for a game speed: speed x 0.00625 + 0.25.
float sv_MoveSpeedFor(int speed);

// What the panel asks of the tutorial; an empty entry allows the panel and
// is told nothing.
struct sv_AdvanceHooks {
  int (*allow_panel_action)(int mask);      // 1 when the panel may open
  void (*tutorial_event)(int id, int phase);  // event 11, phase 0 opened, 1 closed
};
extern sv_AdvanceHooks sv_AdvanceHook;

// The frame function's entries for the panel.
void sv_InstallAdvance(void);
