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
struct tp_sky;
struct tp_d3object;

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

// Daylight level 0..600 of a time by the current day-phase times, and the
// seconds of day-phase time i (0..5).
int sv_DaylightLevel(const GameTime* t);
int sv_DayPhaseSeconds(int i);
// The hour the sun rays belong to, -1 none.
int sv_SunRayHour(void);
// Emitters deleted, the record and the daylight state as at program start.
void sv_ResetWeather(void);

// What the weather asks of the 3D engine, the clock, the keys and the
// sounds; the real engine's by default, a recording one in tests.
struct sv_WeatherEngine {
  int (*current_universe)(void);
  int (*universe_in_use)(int u);
  void (*select_universe)(int u);
  void (*apply_colours)(int winter);           // the current universe's lights and phase colours
  void (*window_lights)(float base, float span);  // each window light: base + span x random
  tp_sky* (*current_sky)(void);
  tp_sky* (*ensure_sky)(void);                 // made once per universe
  tp_skylayer* (*create_layer)(tp_sky* s, const char* texture, int alpha, const float v[3]);
  void (*delete_layer)(tp_sky* s, tp_skylayer* l);
  void (*layer_texture)(tp_sky* s, tp_skylayer* l, const char* texture, const float v[3]);
  const char* (*layer_name)(tp_skylayer* l);
  int (*layer_alpha)(tp_skylayer* l);
  void (*fade_layer)(tp_sky* s, tp_skylayer* l, int alpha, int ticks);
  void (*layer_speed)(tp_sky* s, tp_skylayer* l, float speed);
  RainInfo* (*create_rain)(int32_t count);
  void (*delete_rain)(RainInfo* r);
  // kind 0 count a; 1 count a over ticks; 2 wind a, b over ticks
  void (*set_rain)(RainInfo* r, int kind, int a, int b, int ticks);
  void (*draw_rain)(RainInfo* r);
  SnowInfo* (*create_snow)(int32_t count);
  void (*delete_snow)(SnowInfo* s);
  // as set_rain, and kind 3 level a
  void (*set_snow)(SnowInfo* s, int kind, int a, int b, int ticks);
  void (*draw_snow)(SnowInfo* s);
  tp_d3object* (*sun_rays)(void);
  tp_d3object* (*create_sun_rays)(void);
  void (*fade_sun_rays)(tp_d3object* o);
  void (*day_phase)(int phase, float fraction, int forced);
  bool (*blend_fog)(int a, int b, float fraction);
  int (*flight_running)(void);
  void (*thunder)(void);  // the thunderclap's sample
  uint32_t (*tick)(void);
  int (*key)(int scan_code);
};
// Null: the real engine. Returns the previous table.
const sv_WeatherEngine* sv_SetWeatherEngine(const sv_WeatherEngine* e);

// Fills the frame's weather hooks and the day set-up of system message 0.
void sv_InstallWeather(void);
