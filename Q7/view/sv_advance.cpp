// The advance-game panel.
#include "sv_advance.h"

#include "d2.h"
#include "d2_form.h"
#include "inp.h"
#include "io_text.h"
#include "main_settings.h"
#include "menu_options.h"
#include "sv.h"

// Speeds the game up for as long as a modal loop runs. The player's speed is kept in a local,
// replaced together with the matching walking pace, and put back after MASTER ends the loop. The
// frame reaches this through the two hooks set by sv_InstallAdvance.
uint8_t sv_AdvancingGame = 0;
sv_AdvanceHooks sv_AdvanceHook;

namespace {

enum : int {
  kPanelBit = 0x8,  // the tutorial's panel mask bit of this panel
  kTutorialEvent = 11,
  kText = 130,
};
constexpr char kForm[] = "misc\\advancegame";
// The world keeps running and drawing while nothing can be picked, entered
// or commanded.
constexpr uint32_t kCleared = MF_SELECTION | MF_PICK | MF_TOOLTIPS | MF_ROOMS | MF_CURSOR | MF_KEYS;
constexpr uint32_t kSet = MF_3D | MF_2D;

int g_form = -1;

void Tell(int phase) {
  if (sv_AdvanceHook.tutorial_event) sv_AdvanceHook.tutorial_event(kTutorialEvent, phase);
}

}  // namespace

int sv_AdvanceForm(void) { return g_form; }

// Speed 40, for example, gives 0.5.
float sv_MoveSpeedFor(int speed) { return static_cast<float>(speed) * 0.00625f + 0.25f; }

void sv_AdvanceGame(void) {
  if (sv_AdvanceHook.allow_panel_action && !sv_AdvanceHook.allow_panel_action(kPanelBit)) return;
  Tell(0);
  const int32_t kept = menu_Opt.speed;
  sv_AdvancingGame = 1;
  menu_Opt.speed = MENU_SPEED_ADVANCE;
  menu_MoveSpeedFactor = sv_MoveSpeedFor(MENU_SPEED_ADVANCE);
  const int form = g_form = d2_LoadForm(0, 0, kForm);
  if (form >= 0) {
    d2_CenterForm(form);
    if (d2_SetForm(form, 0)) io_Text(kText);
  }
  // Derived from the caller's flag word, so its other bits carry over: MF_WORD_TOWN, 0x67FFF,
  // becomes 0x643E7.
  const uint32_t flags = (sv_CurrentFlags & ~kCleared) | kSet;
  while (MASTER(sv_LoopOf(&sv_AdvanceGame), flags)) {
    // Asks for the end through the loop stack instead of a break, so that MASTER itself returns 0
    // and gives up this loop's slot.
    if (inp_state.lastkey || inp_state.mouse.lreleased || inp_state.mouse.rreleased) sv_LoopStack.exit_count = 1;
  }
  menu_Opt.speed = kept;
  sv_AdvancingGame = 0;
  menu_MoveSpeedFactor = sv_MoveSpeedFor(kept);
  if (form >= 0) d2_CloseForm(form);
  g_form = -1;
  Tell(1);
}

void sv_InstallAdvance(void) {
  sv_Hooks.open_advance_panel = sv_AdvanceGame;
  sv_Hooks.advance_panel_open = [] { return static_cast<int>(sv_AdvancingGame); };
}
