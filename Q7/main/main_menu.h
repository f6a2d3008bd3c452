// The main menu between games, the loading screen of the game start, and the
// stand-ins for the menus that are not built yet.
#pragma once
#include <cstdint>

#include "main_state.h"

struct msx_track;

// Menu state the game start reads.
extern uint8_t main_PlayerCount;     // human players of the game to start
extern char main_CityName[32];       // the chosen city
extern int main_DevMenuEntries;      // developer entries in place of three rows
extern msx_track* main_MenuTrack;    // the menu music track, null when none plays
extern int main_LoadingForm;         // the loading screen's form, -1 when none
extern int main_LoadingScreen;       // set while the loading screen is shown

// The 3D view over the whole screen.
void main_SetFullScreenView(void);
// The menu's background picture of the screen's resolution.
void main_SetMenuBackground(void);
// The main menu; returns when an entry starts a game, quits (main_Quit), the
// display must be reopened (main_RestartDisplay) or the window closes.
void main_Menue(void);
// A text button of the menu window at row `row` (x 32, y row*43+10, 300 wide).
int main_MenuButton(int row, const char* text, int window);
// The new-game entry: the city choice for one player (main_newgame.h); its result.
int main_NewGame(void);
// The developer entry "Check Textfile": text 5585 in a window until Escape.
void main_ShowTextCheck(void);

// The loading screen.
void main_OpenLoadingScreen(void);
void main_SetLoadingProgress(int unused, int percent);
void main_SceneLoadProgress(int phase, int done, int total);
void main_CloseLoadingScreen(void);

// Stand-ins until their menus are built: a box "Not available yet.", then the
// menu again with main_GameMode cleared. Each returns 0 (nothing chosen).
// The network menu is main_network.h's.
int FTChooseChapters(void);
int main_CreateCitySave(const char* town, int net);

// What the menu calls outside itself; the defaults are the real calls and
// the stand-ins. Tests replace entries.
struct main_MenuHooksT {
  int (*tutorial_voice)(void);  // the tutorial row is offered
  void (*load_scenes)(void);    // universes 0 and 1
  void (*clear_scenes)(void);
  int (*load_game)(void);       // 1 when a savegame was chosen
  void (*options_game)(void);
  void (*options_gfx)(void);
  void (*options_sfx)(void);
  void (*credits)(void);
};
extern main_MenuHooksT main_MenuHooks;
// The real calls.
void main_ResetMenuHooks(void);

// Counters for tests: screen redraws of the loading screen, frames the last
// menu waited for its track on leaving; the text id of every row of the last
// menu built (0 for an empty row), its row count returned.
extern int main_LoadingRedraws;
extern int main_MenuLeaveFrames;
int main_MenuRows(int* text_ids, int max);
