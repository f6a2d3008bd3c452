// A running game: from the town's set-up or load through its rounds to its
// end. Main thread only.
#pragma once
#include <cstdint>

#include "main_state.h"

// The running game's state.
extern uint16_t main_LocalPlayer;    // slot of the human player whose round runs, 0xFFFF none
extern int main_EarlierPlayers;      // this machine's human players whose round came before, this round
extern int main_GamePort;            // [Network] Port, or PORT="..." of the command line

// The start money of a new game alone, in the home town's currency.
int main_StartMoney(int difficulty, int mo_money);

// One game from its start to its end (the argument is 0 in every call).
// The main loop calls it again while main_NextGame stays set.
void main_RunGame(int unused);
// The game state reset at its start, and everything freed at its end.
void main_InitGame(void);
void main_EndGame(void);
// Before the autosave: "autosave.sav" of GfxPath's "gamedata/saves/", found
// whatever its case, becomes "autosave.bak" there (through a temporary
// file). 1 when copied, 0 when there was none or it could not be copied.
int main_KeepAutosave(void);

// What the running game calls outside itself; the defaults are the real
// calls. Tools and tests replace entries.
struct main_GameHooksT {
  void (*day)(void);         // the local player's day in the town view
  void (*autosaved)(void);   // after an autosave was written
  void (*round_done)(void);  // after every pass of the round loop
  void (*game_end)(void);    // before the game is freed
  int first_counter;         // main_RoundCounter at the start, 1
  void (*note)(const char* line);  // each main_Note line (scripted runs and tools print it)
};
extern main_GameHooksT main_GameHk;

// A line of the game's course for debugging: which saved game was loaded,
// how a network start went, why a network game ended. The game is quiet: the
// line goes to the debug log (ZARNE_ERR_FLAGS=1) and to main_GameHk.note.
__attribute__((format(printf, 1, 2))) void main_Note(const char* fmt, ...);
