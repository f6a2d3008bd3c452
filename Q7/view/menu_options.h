// The options menus (graphics, brightness and gamma, sound, game), the
// in-game menu that Escape opens, the routines that apply the stored options
// to the engine, the display, the input and the sound, the fades around the
// in-game menu, the credits screen and the pause. Main thread only.
#pragma once
#include <cstdint>

struct menu_Options;

// The town camera's limits for one "camera_limits" value: minimum and maximum
// as height and pitch (radians).
struct menu_CameraLimitRow {
  float min_height, min_pitch;
  float max_height, max_pitch;
};
enum : int { MENU_CAMERA_LIMIT_ROWS = 3 };
extern const menu_CameraLimitRow menu_CameraLimitTable[MENU_CAMERA_LIMIT_ROWS];

// 1 while the in-game options menu runs.
extern uint8_t menu_OptionsOpen;

// Set for the second deliverable (16-bit display): no brightness, contrast
// and gamma, the resolution choice limited to the modes the display offers,
// the shadow size limited to the device. The program sets it before start-up.
extern int menu_DDrawBuild;

// What the apply routines hand to readers outside the menus.
extern float menu_MoveSpeedFactor;       // scales how fast characters walk
extern float menu_SpeechVolume;          // 0..1, read when voices play
extern float menu_MusicFrequency;        // read by the music's choice of tracks; 0 chooses none
extern int menu_CameraFlightTime;        // the town camera's flight time
extern menu_CameraLimitRow menu_CameraLimits;  // the town camera's limits in force
extern int menu_ShadowSize;              // the characters' shadow size
extern int menu_ShadowFlag;              // the characters' shadow flag (kept by unknown details)

// ---- the values the options give ----------------------------------------------
struct menu_GfxValues {
  int shadow_size;
  int shadow_flag;     // -1: the flag in force is kept
  int model_detail;
  int texture_quality;
  float fog;           // used only while the player is at no location
  menu_CameraLimitRow limits;
  float brightness[3], contrast[3], gamma[3];  // red, green, blue for the display
};
void menu_GfxValuesOf(const menu_Options* o, menu_GfxValues* out);

struct menu_ControlValues {
  float move_speed;
  int mouse_speed;     // handed to inp_SetMouseSpeed
  int flight_time;
};
// network: a network game, whose speed index (0..4) then decides the speed.
void menu_ControlValuesOf(const menu_Options* o, int network, int speed_index, menu_ControlValues* out);

struct menu_SoundValues {
  int sfx_master, msx_master, ambience;  // volumes 0..127
  float speech;                          // factor 0..1
  float music_frequency;
};
void menu_SoundValuesOf(const menu_Options* o, menu_SoundValues* out);

// The display preview of the brightness menu from its twelve slider values
// (red, green, blue brightness, contrast, gamma, then the three overall values).
void menu_GammaPreview(const int sliders[12], float brightness[3], float contrast[3], float gamma[3]);

// Passes between two pixels of credits scrolling at a frame rate.
int menu_CreditsStep(float frame_rate);

// ---- apply routines -------------------------------------------------------------
void menu_ApplyGfxSettings(void);
void menu_ApplyControlSettings(void);
void menu_ApplySoundSettings(void);

// ---- menus --------------------------------------------------------------------------
void menu_OptionsGfx(void);
void menu_OptionsAdvancedGfx(void);
void menu_OptionsSfx(void);
void menu_OptionsGame(void);
void menu_OptionsMain(void);
// A text button of bank 174 at (32, 10 + 46 x row) in window, centred and 300 wide.
int menu_AddMenuRow(int row, intptr_t caption, int window);
void menu_FadeOutToMenu(void);
void menu_FadeBackToGame(void);
void menu_ShowCredits(void);
void menu_Pause(void);

// Fills sv_Hooks.options_menu and sv_Hooks.pause, and the command system's
// control-settings entry.
void menu_InstallOptions(void);

// ---- what the menus need of units outside them ----------------------------------
// Empty entries are skipped (a query answers no / none).
enum : int { MENU_THUMBNAIL_PIXELS = 160 * 120 };  // 38400 bytes
struct menu_OptionsHooks {
  // the town and its characters
  int (*at_location)(void);                  // the player is in or at a building
  void (*set_floor_detail)(int detail, int force);
  void (*set_character_shadows)(int flag);   // every character of the town universe
  void (*set_character_detail)(int detail);
  void (*set_camera_zoom_again)(void);       // the camera's zoom at its current fraction
  void (*update_site_vegetation)(void);
  // the view rectangle: 1 the whole screen, 0 the in-game view
  void (*set_view_rect)(int full);
  // the heads-up display
  void (*show_hud)(int show);
  void (*refresh_hud)(void);
  void (*reopen_hud)(int panel_mode);        // closed and opened with the new frame
  void (*rebuild_ground_plan)(void);
  // the tutorial
  int (*tutorial_voice_exists)(void);
  void (*suspend_tutorial_steps)(int suspend);
  // the ambience: the sound layer's ambience switch (null: none)
  uint8_t* ambient_active;
  // Tests may replace the calls below; empty entries call the sound layer
  // and the save menus.
  void (*stop_market_ambience)(void);
  void (*start_market_ambience)(void);
  void (*play_system_sample)(const char* name);  // once, pan 63, volume 127
  void (*capture_thumbnail)(uint16_t* out);      // MENU_THUMBNAIL_PIXELS
  int (*load_game)(void);                        // 1 when a savegame was chosen
  void (*save_game)(const uint16_t* thumbnail);
  void (*save_network_game)(const uint16_t* thumbnail);
  int (*ask)(intptr_t text, int flags);          // 1 on yes
  // the second deliverable's display
  int (*mode_offered)(int width, int height);  // empty: every mode
  int (*max_shadow_size)(void);                // empty: no limit
  void (*rebuild_shadows)(void);
};
extern menu_OptionsHooks menu_OptHook;
