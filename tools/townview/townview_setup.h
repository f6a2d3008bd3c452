// townview's game on the sample town: the model, the town scene, the
// buildings and persons, and the frame captures.
#pragma once
#include <string>

struct tv_Options {
  int round = 5;
  int hour = 9, minute = 45;
  unsigned seed = 4711;
};

// Lays out the game (the program is open): false with the reason.
bool tv_SetUpGame(const tv_Options& opt, std::string* why);
void tv_EndGame(void);
// The back buffer as a PNG picture.
bool tv_Capture(const char* path, std::string* why);
