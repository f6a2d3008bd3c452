// Rain and snow: screen effects drawn after the 3D scene. Times are ticks.
#pragma once
#include <cstdint>

struct RainInfo;
struct SnowInfo;

void d3t_Open(void);
void d3t_Close(void);
void d3t_CreateWeatherBuffers(void);
void d3t_ReleaseWeatherBuffers(void);

RainInfo* d3t_CreateRain(int32_t count);
void d3t_DeleteRain(RainInfo* rain);
// n command words, each followed by its int arguments:
// 0 count; 1 count, ticks; 2 wind x, wind z (thousandths), ticks.
int d3t_SetRain(RainInfo* rain, int n, ...);
void d3t_DrawRain(RainInfo* rain);

SnowInfo* d3t_CreateSnow(int32_t count);
void d3t_DeleteSnow(SnowInfo* snow);
// As d3t_SetRain, and 3 value: level = max(level, 2500 x value).
int d3t_SetSnow(SnowInfo* snow, int n, ...);
void d3t_DrawSnow(SnowInfo* snow);
