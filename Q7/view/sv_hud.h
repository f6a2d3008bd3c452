// The heads-up display: the status bar over the town view (emblem, name,
// action points, money, date, clock, compass or coat of arms), the ground
// plan of the building shown with its room markers, the event bar's expand
// button, the loading bar, and the 3D view rectangle. Main thread only.
#pragma once
#include <cstdint>
#include <cstddef>
#include <vector>

struct GameTime;
struct GebaeudeINST;
struct ObjekteINST;
struct Spieler;
struct shp_t;

enum : int {
  SV_HUD_W = 648,
  SV_HUD_H = 48,
  SV_PLAN_W = 104,
  SV_PLAN_H = 110,
  SV_PLAN_MARKERS = 15,
  SV_ROOM_COLOURS = 15,
  SV_VIEW_BAND = 106,  // the band at the right edge that the 3D view leaves to the HUD
  SV_NAME_MAX = 32,    // characters of a prototype name
  SV_HUD_PANEL_BUTTONS = 6,  // privileges, comparison, inventory, player, town, family tree
  SV_HUD_PANEL_ENTRY = 1387,  // their pictures, one after the other
  SV_HUD_ADVANCE_ENTRY = 1393,
};

// ---- the 3D view rectangle --------------------------------------------------------
// left, top, right, bottom (right and bottom exclusive)
extern int sv_ViewRect[4];
// 1: the whole screen (menus), 0: the in-game view (the screen less the
// right band). Sets the 3D engine's view when it is open.
void sv_SetViewRect(int full);

// ---- values the status bar shows ----------------------------------------------------
int sv_GetHUDGfx(void);
// "<season> A.D.<year>" of a game time.
void sv_HudDateText(const GameTime* t, char* out, int size);
int sv_ClockMinuteFrame(int minute);
int sv_ClockHourFrame(int hour, int minute);
// The needle frame (0..47) for the camera's heading in radians.
int sv_CompassFrame(float heading);
// The money field's text for an amount in credits in a town.
void sv_HudMoneyText(int32_t credits, int town, char* out, int size);
// The HUD panel button clicked this frame (0..5), -1 none; the advance
// button clicked this frame.
int sv_HudPanelClicked(void);
int sv_HudAdvanceClicked(void);

// The catalogue entry of a town's coat of arms: "_STADTWAPPEN_<NAME>", else
// fallback (an entry number; -1: "_STADTWAPPEN_BERLIN").
int sv_CoatOfArmsEntry(const char* town, int fallback);

// ---- ground plans ---------------------------------------------------------------------
// A 24-bit BMP file read into rows of RGB, top row first; 0 for a missing or
// bad file (wrong header, depth, size or pixels cut short).
struct sv_Rgb24 {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;  // w * h * 3
  const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};
int sv_ReadBmp24(const char* path, sv_Rgb24* out);
// Index 0..14 of a room colour, -1 for any other colour.
int sv_RoomColourIndex(const uint8_t rgb[3]);
// The markers of a colour map: where a white pixel has a room colour to its
// right, (x, y) of the white pixel and the colour's index; at most 15. The
// scan stays inside the map and inside the plan's 104 x 110.
struct sv_PlanMarkT {
  int x, y, room;
};
int sv_ScanRoomColours(const sv_Rgb24& map, sv_PlanMarkT* out, int max);
// The plan's file for a building: "riss_<prototype>.bmp" when it exists,
// else the fallback of the building's class and kind; 0 when the building
// has none or its prototype's name is not a plain file name.
int sv_GroundPlanPath(const GebaeudeINST* building, char* out, int size);
// The i-th room of a building as the plan counts them, null none.
ObjekteINST* sv_PlanRoom(GebaeudeINST* building, int i, int from_slots);

// ---- the HUD state ----------------------------------------------------------------------
struct sv_HudT {
  int frame;    // catalogue entry of the HUD picture, -1 no HUD
  int window;   // the HUD window, -1 none
  int shown;
  int clock_area;
  shp_t* bank[3];  // right edge, lower right corner, bar
  // status bar objects, -1 absent
  int emblem, ap_icon, name, img1320, img1321, compass_bg, needle, money, arms, expand;
  int town_name;  // the town's name, an object over its coat of arms
  int panel_button[SV_HUD_PANEL_BUTTONS], advance;
  int emblem_entry;  // entry the emblem image shows
  int arms_entry;       // entry the coat of arms object shows
  int plan_arms_entry;  // entry drawn at the plan's place in the town, -1 none
  // the plan
  shp_t* plan;       // the plan picture, null none
  sv_Rgb24 colours;  // its colour map
  int markers[SV_PLAN_MARKERS];
  int marker_count;
  const GebaeudeINST* plan_building;
  const ObjekteINST* plan_room;
  const void* plan_universe;
  int plan_rebuild;
  // money: 0 the player's, else the town building whose treasury shows
  int money_source;
  // event bar
  int expanded;
  int bar_count;  // the button count the bar was laid out for
  // what the last drawing showed (read by tools and tests)
  char date_text[64];
  char money_text[64];
  char clock_text[8];
  char ap_text[16];
  int minute_frame, hour_frame, needle_frame;
  // loading bar
  int loading, loading_slider, loading_calls, loading_done;
};
extern sv_HudT sv_Hud;
extern int32_t sv_PendingAmount;  // added to the money shown

void sv_OpenHUD(int frame);
void sv_ShowHUD(int show);
void sv_CloseHUDWindows(void);
void sv_CloseHUD(void);
void sv_SetMoneyDisplayObject(const GebaeudeINST* building);
void sv_RefreshHUD(void);
enum : int { SV_HUD_REBUILD = 0x2 };
void sv_DrawStatusBar(int mode, uint32_t flags);
void sv_UpdateGroundPlan(int rebuild, uint32_t flags);
void sv_BuildGroundPlan(GebaeudeINST* building, int from_slots);
void sv_LoadingProgress(int phase, int step, int steps);

// What the HUD needs of the camera, the event bar, the location handling
// and the tutorial. Empty entries: the active camera's heading, no event
// bar, no universe change, every action allowed, lc_RaumWechseln.
struct sv_HudHooks {
  float (*camera_heading)(void);
  int (*event_bar_open)(void);
  int (*event_bar_count)(void);
  void (*move_event_bar)(int x);
  void (*show_event_bar)(int show);
  const void* (*universe)(void);
  int (*filter_action)(int action, const GebaeudeINST* building, int prot);
  void (*change_room)(int building, int room_prot);  // the location handling's room change
  // the panels behind the HUD's panel buttons; empty: the stand-in box
  void (*open_panel)(int index, uint32_t flags);
};
extern sv_HudHooks sv_HudHook;

// Fills the frame's HUD entries, the options' HUD and view entries, the
// panels' view rectangle and the room change's info panel entry.
void sv_InstallHUD(void);
