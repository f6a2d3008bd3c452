// The program: start-up, the main loop and the shutdown chain.
#pragma once
#include <cstdint>

#include "main_state.h"

// The whole program; returns its exit code: 0 after the main loop, 1 when
// another instance runs or the window, the display or the game model cannot
// be opened. A missing text catalogue is reported and start-up goes on.
int main_OpenEngine(const char* command_line);
// Start-up without the main loop: the window, the display, the texts and
// the game data. 0 when all is open; else main_OpenEngine's exit code (the
// shutdown chain has run where something failed to open).
int main_Start(const char* command_line);
// The shutdown chain; every step is harmless when its unit is closed or was never opened.
void main_Shutdown(void);

// The main window (the settings' resolution; full screen unless windowed). 1 on success.
int main_CreateWindow(int windowed);
void main_CloseWindow(void);
// The display device, the 3D engine, input and the 2D layer. 1 on success;
// "D3D8.1 failed!" is reported when no device can be made. main_CloseDisplay
// is harmless when nothing is open.
int main_OpenDisplay(int windowed);
void main_CloseDisplay(void);
// The loading screen, network client, command system, game model, sound and
// the view layer. 1 on success; 0 when the game model cannot be opened.
int main_LoadGameData(void);
// The view layer's services, options and panels, up to the heads-up display,
// as main_LoadGameData installs them before the town's weather, sounds,
// bubbles, keys and decor (the benchmarks install the same).
void main_InstallView(void);
// Runs frames of the flag word until the fade is done (or the program is
// asked to end), then closes it; null is harmless.
struct fadeinfo;
void main_RunFade(fadeinfo* fade, uint32_t flags);
// The display device's mode chooser: among the modes of the settings' resolution the
// first of format 23, else 24, 25, 26, else the first of that size; -1 when none has it.
struct ModeInfo;
int main_ChooseDisplayMode(uint32_t count, const ModeInfo* modes);

// 1 when GamePath's "gfx/" holds the file; main_FileExists: when the path opens for reading.
int main_GfxFileExists(const char* name);
int main_FileExists(const char* path);
// 1 when the first voice bank of the tutorial is there (in the language's
// voice folder when that one has "absetzung.sbf", else in "sfx/Sprache/").
int main_TutorialVoiceExists(void);

// The window title for the current text language; other languages leave buf as it is.
enum { MAIN_VERSION_TEXT = 128 };
void main_GetVersionText(char* buf);
extern char main_VersionText[MAIN_VERSION_TEXT];

// [General] MoviePath, with a trailing '/'.
extern char main_MoviePath[MAIN_PATH_MAX];
void main_PlayIntro(void);
void main_PlayOutro(void);

// The interface picture ids: catalogue index of each name, -1 when missing.
enum { MAIN_GFX_IDS = 76 };
extern int32_t main_GfxIds[MAIN_GFX_IDS];
extern const char* const main_GfxIdNames[MAIN_GFX_IDS];
void main_FindGfxIds(void);

// [General] Stadt (STADT= on the command line wins), and MO_MONEY given.
extern char main_StartCity[64];
extern int main_MoMoney;
// Menu mode: the frame's view work treats the screen as a menu.
void main_SetMenuMode(int on);

// The number of the next screenshot, 0..9999.
extern int main_ScreenshotNumber;
// One above the highest number of GfxPath's "gamedata/screenshots/zarne*.bmp"
// (kept when higher already); above 9999 it becomes 0.
void main_FindScreenshotNumber(void);

// Passes of the main loop that showed the main menu since the start (tests read it).
extern int main_MenuPasses;

// A settings file in place of the one beside the program (tools keep their
// runs apart with it); null: the one beside the program. Set before main_Start.
void main_SetSettingsFile(const char* path);

// A scripted run (test harness): the time base is opened without its timer and
// stepped by the frames. Set before main_OpenEngine.
void main_SetScripted(int on);
