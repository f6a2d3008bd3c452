// Program-wide state of the main program that the view and the game read:
// paths, the game mode, the program's flags and the running game clock.
#pragma once
#include <cstdint>

#include "gm_types.h"

#define MAIN_PATH_MAX 260

// Program-wide paths, filled at start-up.
extern char main_ProgramFolder[MAIN_PATH_MAX];       // without the trailing '/'
extern char main_ProgramFolderSlash[MAIN_PATH_MAX];  // with it
extern char main_SettingsFile[MAIN_PATH_MAX];
extern char main_GfxPath[MAIN_PATH_MAX];
extern char main_GamePath[MAIN_PATH_MAX];
extern char main_CommandLine[1024];  // upper-cased
extern char main_Language[64];
extern int main_SfxOn;       // [Sound] sfx
extern int main_MsxOn;       // [Sound] msx
extern int main_WeatherOn;   // [Sound] weather
extern int main_Windowed;                        // [General] Bildmodus, the command line
extern int main_ScreenWidth, main_ScreenHeight;  // from [Gfx] cur_res
extern int main_TextureDivider;                  // [Gfx] TextureDivider

// The game mode word.
enum : uint32_t {
  GMODE_NEW = 0x01,
  GMODE_LOAD = 0x02,
  GMODE_NETWORK = 0x04,
  GMODE_ALONE = 0x08,
  GMODE_HOST = 0x10,
  GMODE_RESUME = 0x40,
  GMODE_TUTORIAL = 0x80,
};
extern uint32_t main_GameMode;

// The running game's difficulty, 0..4: the new game's wizard sets it.
extern int main_RoundCounter;     // rounds of the running game's loop, 1 at its start
extern int main_Difficulty;

extern int main_Quit;             // the program ends after this pass of the main loop
extern int main_NextGame;
extern int main_RestartDisplay;
extern int main_GameOver;
extern int main_RoundEnd;         // the round's end is marked
extern int main_RoundEndReceived; // the host announced the end of the round
extern int main_DisplayOpen;      // set once the game data are loaded

// The running game clock. The time-base thread advances it; everyone else
// reads and sets it through these two calls (one lock).
void main_GetGameClock(GameTime* out);
void main_SetGameClock(const GameTime* t);
// The time-base procedure that advances the clock (divider 71).
void main_GameClockProc(void);
// Pauses (1) or runs (0) the clock's time-base procedure.
void main_PauseGameClock(int pause);
