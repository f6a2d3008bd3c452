// The town camera: zoom and height over the ground, edge and key
// scrolling, the mouse camera (pan, rotate, wheel), flights to buildings,
// and the neighbour views of a room with their arrows. Main thread only.
#pragma once
#include <cstdint>

#include "d3_types.h"

struct GebaeudeINST;

// Stored views of a room's camera object, kept in its vector pairs
// (position, angles).
enum : int { SV_VIEW_BASE = 0, SV_VIEW_TOP = 1, SV_VIEW_BOTTOM = 2, SV_VIEW_LEFT = 3, SV_VIEW_RIGHT = 4 };

struct sv_CameraT {
  float zoom;        // 0..1
  float pitch_frac;  // 0..1
  float min_height, max_height, min_pitch, max_pitch;
  tp_vec saved_pos, saved_angles;  // the saved town view
  int32_t flight_time;             // ticks
  float scroll_factor;
  int32_t drag_speed;
  int height_follow;
  // edge scrolling
  float vel_x, vel_z;
  uint32_t last_tick;
  int ticked;  // the last tick is set
  // room views
  int room_col, room_row, room_moving;
  // mouse camera
  int dragging, rotating;
  int32_t clamp[4];  // minx, miny, maxx, maxy saved while dragging
  int hold_x, hold_y;  // mouse when the right hold began, put back at its end
  int drag_x, drag_y;  // mouse at the start of the rotation (or of the last pan step)
  float start_zoom, start_pitch, start_heading, start_offset;
  int clamp_reset;  // the clamp was reset while the time base was paused
};
extern sv_CameraT sv_Cam;

// What the camera asks of the view around it; empty entries answer none.
struct sv_CameraHooks {
  // makes the building the last picked one and its 3D object the highlight
  void (*pick_building)(GebaeudeINST* g);
  int (*inside_building)(void);   // a building is entered
  int (*viewing_building)(void);  // a building is viewed from outside
  int (*building_shown)(void);    // entered or viewed (the camera record is then kept)
  int (*selection_open)(void);    // a selection rectangle is being dragged
  int (*tooltip_open)(void);
  tp_d3object* (*room_camera)(void);  // the camera object of the shown room, null none
};
extern sv_CameraHooks sv_CamHook;

// Back to the start values (limits, flight time 50, height follow on, no
// velocities, base room view).
void sv_ResetCamera(void);
// Limits and flight time from the options in force.
void sv_CameraTakeOptions(void);
void sv_SetCameraZoom(float fraction);
// Per frame: 1 when the edge scrolling moved the camera.
int sv_UpdateCamera(void);
// One step of the edge and key scrolling with the mouse at (x, y) in the
// rectangle (left, top, right, bottom) the mouse can reach; 1 when the
// camera moved.
int sv_EdgeScroll(int x, int y, const int32_t rect[4]);
void sv_HeightFollow(void);
void sv_MouseCamera(void);
// Looks at a building, by flight or at once.
void sv_FlyCameraToObject(GebaeudeINST* g);
void sv_SetCameraToObject(GebaeudeINST* g);
// The same flight for a bare 3D object; no pick changes, no saved view.
void sv_FlyCameraToD3Object(tp_d3object* o);
// Where the flight to an object goes and how long it takes.
void sv_CameraTargetFor(tp_d3object* o, tp_vec* target, int32_t* duration);
// Room-view navigation by the screen edges.
void sv_ScrollAtScreenEdge(void);
// The stored view of a room camera; 0 when it does not exist.
int sv_RoomView(const tp_d3object* cam, int which, tp_vec* pos, tp_vec* angles);
// Arrow states of the room views (0 none, 1 plain, 2 lit): bottom, left, right, top.
void sv_RoomArrowStates(const tp_d3object* cam, int col, int row, int states[4]);
void sv_DrawRoomArrows(void);
// The running camera flight's end position; 0 without a flight.
int sv_CameraFlightEnd(tp_vec* pos);
// Stops a running camera flight.
void sv_StopCameraFlight(void);
// Puts the active camera at pos with the pitch and heading given (radians),
// ending a flight and the edge scrolling's drift.
// In the town it stays there as the player's view: the zoom and the pitch
// fraction follow, the saved view and the camera record take it.
void sv_PlaceCamera(const tp_vec* pos, float pitch, float heading);
// Puts the camera on the saved town view.
void sv_CameraToSavedView(void);
// 1 while the camera is dragged or flying.
int sv_CameraBusy(void);
// The player's camera record (zoom, position, angles) takes the camera, or the view given.
void sv_StoreCameraRecord(void);
void sv_StoreCameraView(const tp_vec* pos, const tp_vec* angles);
