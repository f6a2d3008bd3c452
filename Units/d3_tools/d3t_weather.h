// Rain and snow: screen effects drawn after the 3D scene. Drops and flakes
// live in a unit cube of camera space, drift with the wind, fall, follow the
// camera's movement and turning, wrap around the cube and are projected onto
// the screen every frame. Times are ticks. Main thread only.
#pragma once
#include <cstdint>

#include "d3_types.h"

// One drop: position in [-1, 1), its factors and its screen line.
struct RainDrop {
  float x, y, z;
  float length;  // 0.25 to 0.5
  float wind;    // 0.25 to 0.30
  float fall;    // 0.25 to 0.30
  float head_x, head_y, tail_x, tail_y;
};
static_assert(sizeof(RainDrop) == 40, "a drop is 10 floats");

// One flake: position in [-1, 1), its factors and its screen square.
struct SnowFlake {
  float x, y, z;
  float size;  // 0.75 to 1.25
  float wind;  // 0.025 to 0.035
  float fall;  // 0.025 to 0.035
  float left, top, right, bottom;
};
static_assert(sizeof(SnowFlake) == 40, "a flake is 10 floats");

struct RainInfo {
  int32_t count;     // drops drawn now (the rain strength)
  int32_t capacity;  // drops in the list
  int32_t start_count, target_count;
  RainDrop* list;    // capacity drops ("d3t:RainDropList")
  float start_wind_x, start_wind_z;
  float wind_x, wind_z;
  float target_wind_x, target_wind_z;
  uint32_t last_draw;
  uint32_t count_start, count_end;  // equal when no change runs
  uint32_t wind_start, wind_end;
  tp_vec cam_angles, cam_pos;       // at the last draw
};

struct SnowInfo {
  int32_t count, capacity, start_count, target_count;
  SnowFlake* list;  // "d3t:SnowFlakeList"
  float start_wind_x, start_wind_z;
  float wind_x, wind_z;
  float target_wind_x, target_wind_z;
  float level;      // raised by command 3, read by the weather control
  uint32_t last_draw;
  uint32_t count_start, count_end;
  uint32_t wind_start, wind_end;
  tp_vec cam_angles, cam_pos;
  tp_texture* texture;  // "Schneeflocke"
};

// Counts above this are capped (with a message).
enum : int32_t { D3T_MAX_WEATHER_COUNT = 10000 };
// Vertices per batch of the device buffers.
enum : int { D3T_RAIN_BATCH = 128, D3T_SNOW_BATCH = 192 };

// The two device buffers (rain: 128 vertices of 20 bytes, snow: 192 of 28):
// open / close create / release them; the other two run around a device reset.
void d3t_Open(void);
void d3t_Close(void);
void d3t_CreateWeatherBuffers(void);
void d3t_ReleaseWeatherBuffers(void);
uint32_t d3t_RainBuffer(void);  // 0 when not created
uint32_t d3t_SnowBuffer(void);

// Null on allocation failure. Negative counts are taken as 0, counts above
// the maximum capped.
RainInfo* d3t_CreateRain(int32_t count);
void d3t_DeleteRain(RainInfo* rain);
// n command words, each followed by its int arguments:
// 0 count; 1 count, ticks; 2 wind x, wind z (thousandths), ticks.
// 1 when every command ran; 0 on a null record, a failed list growth or an
// unknown command word (reported; the commands before it stay).
int d3t_SetRain(RainInfo* rain, int n, ...);
void d3t_DrawRain(RainInfo* rain);
// Moves the drops by dt (ticks x 0.1) and projects them (camera: the active one).
void d3t_MoveRainDrops(RainInfo* rain, float dt);

SnowInfo* d3t_CreateSnow(int32_t count);
void d3t_DeleteSnow(SnowInfo* snow);
// As d3t_SetRain, and 3 value: level = max(level, 2500 x value).
int d3t_SetSnow(SnowInfo* snow, int n, ...);
void d3t_DrawSnow(SnowInfo* snow);
void d3t_MoveSnowFlakes(SnowInfo* snow, float dt);
