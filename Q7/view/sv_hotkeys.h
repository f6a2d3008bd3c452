// The town view's keys: eleven building bookmarks on F1 to F11 (jump with
// the key, store with Shift and the key, edit in a panel opened with F12),
// the screenshot key, the quicksave key and the game-speed keys. Main
// thread only.
#pragma once
#include <cstdint>

struct GebaeudeINST;

enum : int {
  SV_HOTKEYS = 11,
  SV_SCAN_F1 = 59,  // F1 .. F10 are 59 .. 68
  SV_SCAN_F11 = 87,
  SV_SCAN_F12 = 88,
  SV_SCAN_ESCAPE = 1,
  SV_SCAN_Q = 16,
  SV_SCAN_S = 31,
  SV_SCAN_LSHIFT = 42,
  SV_SCAN_KP_MINUS = 74,
  SV_SCAN_KP_PLUS = 78,
  SV_GAME_SPEED_STEP = 40,  // the speed levels alone: 0, 40, 80, 120, 160
};

// One bookmark: the slot's key (scan code), the building id and the object
// id in it (a room or storage), -1 for none.
struct sv_GebHotkeyT {
  int32_t key;
  int32_t building;
  int32_t object;
};
extern sv_GebHotkeyT GebHotkey[SV_HOTKEYS];

// Every slot empty with its key (game start).
void InitGebHotkeys(void);
// The bookmarks of a new game: the market, the town hall, the local
// player's residence and its other buildings.
void AssignGebHotkeys(void);
// Empties the slots whose building or object is gone or whose building the
// local player may no longer use.
void CheckGebHotkeys(void);
// A function key without Shift: jumps to the first slot of that key.
void UseGebHotkeys(void);
// Stores the current location in the slot and tells it in the status line.
void SetGebHotkey(int slot);
// The bookmark keys of a frame (the HUD open, the town view on top).
void sv_HandleGebHotkeys(void);
// The bookmark panel, until it is closed.
void sv_GebHotkeysPanel(void);
// Empties every slot that names the building (it is going away).
void sv_ForgetGebaeudeHotkeys(GebaeudeINST* g);

// The screenshot, quicksave and game-speed keys of a frame.
void sv_HandleShortcuts(void);
// Writes the screen into the next numbered screenshot file (GfxPath's
// "gamedata/screenshots/zarne%04i.bmp"); 1 when written. A failed one keeps
// the number and leaves the status line empty.
int sv_TakeScreenshot(void);
// The screen as a 24-bit BMP file at a real path; 1 on success.
int sv_WriteScreenBmp(const char* path);
// The folder the screenshots' "gamedata/screenshots/" lies in, with its
// trailing '/'; null: GfxPath. Harnesses keep their pictures apart with it.
extern const char* sv_ScreenshotRoot;
// The path of the last screenshot written, "" none.
const char* sv_LastScreenshot(void);

// Fills the frame's keys and bookmark entries, the model's building
// notice and the savegame's bookmark section; the screenshots count with
// the program's number (null: one of the view's own, from 0).
void sv_InstallKeys(int* screenshot_number);
