// townview's game on the sample town: the model, the town scene, the
// buildings and persons, and the frame captures.
#pragma once
#include <string>

struct tv_Options {
  int round = 5;
  int hour = 9, minute = 45;
  unsigned seed = 4711;
  // --weather INTENSITY,THUNDER: every hour of the day so; -1 the drawn day
  int weather_intensity = -1, weather_thunder = 0;
  // --flash TICK: a lightning flash from that many ticks after the game's
  // first frame on (0 none)
  unsigned flash_tick = 0;
};

// Lays out the game (the program is open): false with the reason.
bool tv_SetUpGame(const tv_Options& opt, std::string* why);
void tv_EndGame(void);
// The day's weather of the sample town, drawn or forced by the options.
void tv_SetUpWeather(const tv_Options& opt);
// Each frame: keeps the forced flash lit from its tick on.
void tv_WeatherFrame(const tv_Options& opt);
// The back buffer as a PNG picture.
bool tv_Capture(const char* path, std::string* why);
