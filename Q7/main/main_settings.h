// The settings file (profile format) and the command-line keys.
#pragma once
#include <cstdint>

// The options the options menus edit. Colour values are held as the stored
// percentage x 0.01 (100 is 1.0).
struct menu_Options {
  uint8_t gfx_set;
  uint8_t details;
  uint8_t texture_scale;
  uint8_t lod_handling;
  uint8_t shadow_detail;
  uint8_t floor_mipmapping;
  uint8_t camera_limits;
  uint8_t floor_lod;
  uint8_t character_detail;
  uint8_t fog_plane;
  float brightness[4];  // red, green, blue, alpha
  float contrast[4];
  float gamma[4];
  uint8_t master_vol;
  uint8_t sfx_vol;
  uint8_t msx_vol;
  uint8_t speech_vol;
  uint8_t msx_freq;
  int32_t speed;
  uint8_t camera_speed;
  int32_t mouse_speed;
  int32_t scroll_speed;
  uint8_t invert_mouse;
  uint8_t nachtwaechter;
  uint8_t show_cursor_txt;
  uint8_t show_geb_info;
  char stadt[64];
  int32_t historie;
  int32_t mission;
  int32_t net_mission;
  uint8_t panel_mode;
  uint8_t help_events;
  uint8_t difficulty;
  uint8_t hints;
  uint8_t panel_help;
};

extern menu_Options menu_Opt;
extern uint8_t menu_CurRes;  // [Gfx] cur_res, 0..2

// The highest value of each option the menus offer; the lowest is 0. A switch
// is 0 or 1, a choice of low, medium and high 0 to 2.
enum : int {
  MENU_SWITCH_MAX = 1,
  MENU_CHOICE_MAX = 2,        // details, texture_scale, camera_limits, floor_lod, cur_res
  // These two keep one value past their menus' for "any other value" of the
  // file: no shadows with the flag left, and model detail 0.
  MENU_SHADOW_DETAIL_MAX = 3,
  MENU_LOD_HANDLING_MAX = 2,
  MENU_CHARACTER_DETAIL_MAX = 2,
  MENU_FOG_PLANE_MAX = 50,    // the fog slider shows 100 - fog_plane, 50 to 100
  MENU_VOLUME_MAX = 127,
  MENU_MSX_FREQ_MAX = 4,
  MENU_SPEED_MAX = 160,
  MENU_SPEED_ADVANCE = 750,   // the advance-game panel's, only while it is open
  MENU_MOUSE_SPEED_MAX = 500,
  MENU_SCROLL_SPEED_MAX = 100,
  MENU_CAMERA_SPEED_MAX = 100,
  MENU_HISTORIE_MAX = 2,      // off, real history, fake history
  MENU_PANEL_MODE_MAX = 4,
  MENU_DIFFICULTY_MAX = 4,
};
// value brought into lo..hi.
int menu_Clamp(int value, int lo, int hi);
// The range in percent of a colour key: group 0 brightness, 1 contrast, 2 gamma;
// channel 0..2 red, green, blue, 3 the overall value.
void menu_ColourRange(int group, int channel, int* lo, int* hi);
// Brings every option of the record into its menu's range ("gfx_set", "stadt",
// "mission" and "net_mission" have none and stay).
void menu_ClampOptions(menu_Options* o);

// The record as a missing file gives it.
void menu_DefaultOptions(menu_Options* o);
// Reads menu_Opt and menu_CurRes from main_SettingsFile and sets the screen size
// from the resolution; every value is clamped to its menu's range, and the
// inverted mouse never carries over (invert_mouse is 0 after).
void menu_ReadSettings(void);
// Writes menu_Opt and menu_CurRes to main_SettingsFile, each clamped to its range.
void menu_WriteSettings(void);
// Screen size of a resolution index; indexes outside 0..2 are taken as the nearest.
void menu_ResolutionSize(int index, int* width, int* height);

// Keys read once at start-up, after the command line's overrides.
struct menu_StartSettings {
  char server[260];      // [Network] Server
  int texture_divider;   // [Gfx] TextureDivider
  int msx;               // [Sound] msx
  int ambient;           // [Sound] ambient (no effect)
  int sfx;               // [Sound] sfx
  int weather;           // [Sound] weather
  int windowed;          // [General] Bildmodus, DIRECTWINDOW / FULLSCREEN
  char gfx_path[260];    // [General] GfxPath, as stored
  char game_path[260];   // [General] GamePath
  char movie_path[260];  // [General] MoviePath
  char language[64];     // [General] Language
  int show_intro;        // [General] show_intro
  int cur_res;           // [Gfx] cur_res, 0..2
  int width, height;     // from cur_res
  char stadt[64];        // [General] Stadt, or STADT="..."
  char host[128];        // [Network] Host, or IP="..."
  int port;              // [Network] Port, or PORT="..."
  int join_at_once;      // IP="..." given: join that game without the main menu
  int mo_money;          // MO_MONEY given
};
// command_line is upper case already (menu_JoinCommandLine).
void menu_ReadStartSettings(const char* file, const char* command_line, menu_StartSettings* s);

// The player's identity and the host address, read and written at every use.
enum menu_IdentityForm { MENU_ID_CHARACTER = 0, MENU_ID_NETWORK = 1 };
enum : int { MENU_WAPPEN_MAX = 7 };
struct menu_Identity {
  char name[33];
  char family[33];
  int wappen;      // the coat of arms is 1342 + the value, 0..MENU_WAPPEN_MAX
  int geschlecht;
  int glauben;
};
// Character creation reads names up to 32 characters with defaults "Vorname" and
// "Nachname" and the three numbers, each out of range read as 0; the network
// game start the names up to 16 with "Der Wichtelmann" and "Wichtelsippe".
void menu_ReadIdentity(const char* file, menu_IdentityForm form, menu_Identity* id);
// Writes the names, and for character creation also the three numbers. 1 on success.
int menu_WriteIdentity(const char* file, menu_IdentityForm form, const menu_Identity* id);
// [Network] Host (260 characters, default "127.0.0.1").
void menu_ReadHost(const char* file, char* out, int size);
int menu_WriteHost(const char* file, const char* host);

// The command line: the arguments after the program's name joined by blanks,
// upper-cased, cut to size - 1 characters.
void menu_JoinCommandLine(int argc, const char* const* argv, char* out, int size);
// 1 when key occurs anywhere in the command line.
int menu_CmdHasKey(const char* command_line, const char* key);
// For key followed by a double quote: the text up to the next double quote, cut to
// size - 1 characters (empty when the closing quote is missing). 0, out untouched, when
// the key is absent.
int menu_CmdValue(const char* command_line, const char* key, char* out, int size);
// A city name fit to be part of a path: no '/', '\', ':' or "..".
int menu_CityNameIsSafe(const char* city);
