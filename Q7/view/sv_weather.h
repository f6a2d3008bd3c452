// Daylight, sky and weather of the town scene: the day's weather drawn at
// the start of each playing day, the hourly update of the emitters and the
// cloud layers, and the per-frame rain, snow, thunder and sun rays. Main
// thread only.
#pragma once
#include <cstdint>

struct GameTime;
struct RainInfo;
struct SnowInfo;
struct tp_skylayer;
struct t_vfs_file;

enum { SV_WEATHER_HOURS = 24, SV_SKY_LAYERS = 6 };

// The day's weather. Filled by sv_SetupWeather; the hourly update writes
// the current hour, the thunder effect the lightning fields, the storm
// activity thunder 3 into an hour.
struct sv_WeatherRec {
  int32_t rain_chance;  // percent, the current town and season
  int32_t snow_chance;
  int32_t intensity[SV_WEATHER_HOURS];  // 0, 149/150, 499/500, 999/1000
  int32_t thunder[SV_WEATHER_HOURS];    // 0..2 drawn, 3 a storm hour
  uint32_t lightning_start;             // time-base tick
  int32_t lightning_duration;           // ticks; a flash while tick < start + duration
  float wind_sin[SV_WEATHER_HOURS];
  float wind_cos[SV_WEATHER_HOURS];
  int32_t winter_kind;   // 0 none, 1 snow, 2 snow and rain
  int32_t current_hour;  // -1 after a set-up: the next frame updates at once
  RainInfo* rain_emitter;  // null when absent
  SnowInfo* snow_emitter;
  // 0, 1 the cloud layers, 2 the dark layer; the rest stay empty.
  tp_skylayer* sky_layers[SV_SKY_LAYERS];
};
extern sv_WeatherRec sv_Weather;
// The record (never null).
sv_WeatherRec* sv_GetWeather(void);

// Season of a game time (round modulo 4).
int sv_GetSeason(const GameTime* t);
// The six day-phase times of the time's season.
void sv_SetDayPhaseTimes(const GameTime* t);
// The day set-up; new_day draws the day's intensities, thunder, wind and
// winter kind, without it only the rest is rebuilt from the record.
void sv_SetupWeather(const GameTime* t, int new_day);
void sv_ApplySkyColors(void);
void sv_UpdateDaylight(const GameTime* t);
// Hourly update (the game hour of gm_CurrentTime) and per-frame effects.
void sv_UpdateWeather(void);
void sv_WeatherEffects(void);

// The town's rain and snow chances per season (percent), as the town set-up
// reads them; clamped to 0..100.
void sv_SetWeatherChances(const int rain[4], const int snow[4]);

// The saved part of the record: winter kind, then per hour intensity,
// thunder, wind sine and cosine (388 bytes, little-endian, floats as bits).
enum { SV_WEATHER_SAVE_BYTES = 4 + SV_WEATHER_HOURS * 4 * 4 };
void sv_EncodeWeather(uint8_t out[SV_WEATHER_SAVE_BYTES]);
// 0 and the record untouched when a value is out of range or not finite;
// with apply 0 only checks.
int sv_DecodeWeather(const uint8_t in[SV_WEATHER_SAVE_BYTES], int apply);

// Fills the frame's weather hooks and the day set-up of system message 0.
void sv_InstallWeather(void);
