// The harness of the town view's benchmarks: the build's sample data copied
// to a temporary folder, the window, display device, engine and cameras,
// input, the 2D layer and the time base, the town of Augsburg and a game in
// it as the town view shows it (a mode-6 player at round 5, 9:45, the HUD
// open, the smithy's panel, three persons picked, the pointer over a
// building), all closed again at the end.
#pragma once
#include <filesystem>

constexpr int kTownW = 800, kTownH = 600, kTownFrames = 20, kTownRounds = 7;

struct TownBench {
  const char* name;  // the program: its temporary folder, window title and messages
  int colour;        // the player's colour when > 0
  // With the time base open, before the town is built (may be null).
  void (*open)(const std::filesystem::path& game, const std::filesystem::path& bin);
  // Once the game is set up (may be null).
  void (*dress)(void);
  // With everything open: the measured sides and the printout.
  void (*run)(void);
  // When the engine opened, before the game closes (may be null).
  void (*close)(void);
};

// Runs the bench; the program's exit code (1 when something did not open).
int bench_TownMain(const TownBench& bench);
// bench_MsPerFrame over kTownFrames frames from the camera the town opened with.
double bench_TownMsPerFrame(void (*frame)(void));
