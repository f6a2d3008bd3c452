// The offscreen display the cutscene display tests share: window, device,
// 3D engine, 2D layer, input, a time base stepped by hand, the interpreter,
// the characters and the sound library over the sample data, and the frame
// driver that steps the time base and injects input from the frame
// function's input hook.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "view_display.h"

namespace cutd {

// The file tree the display reads from.
struct Tree {
  const char* name = nullptr;     // a copy under the run folder; null: the sample graphics folder itself
  bool built_scripts = true;      // the copy keeps the built scripts folder
  bool source_cutscenes = false;  // the cutscene scripts of the source tree are laid over it
  std::vector<std::pair<const char*, const char*>> scripts;  // name, text: written to its scripts folder
};

struct Options {
  Tree tree;
  const char* window = "cut_test";
};

// Opens everything into `d`; ASSERTs inside, so the caller checks
// HasFatalFailure / d.ok().
void Open(vd_Display& d, const Options& o);
void Close(vd_Display& d);

struct Driver {
  std::function<void(int)> step;  // called each frame with its number
  int frames = 0;
  int ticks = 1;       // time-base ticks a frame
  int give_up = 3000;  // frames after which a stuck wait is ended
};
extern Driver drv;

// The frame function's input hook.
void Hook(void*);

// Per test: a fresh driver in the hook, the town's universe, sound on.
void Begin(int give_up);
// Scenes, scripts, sounds and toolbox taken down, the hook removed.
void End();

// The cutscene of `rec` runs visibly, on no form yet.
void RunVisible(uint8_t* rec);

// Frames a call runs.
int FramesOf(const std::function<void()>& call, std::function<void(int)> step = nullptr);

// A key pressed and released, handed to the device at once.
void Key(int dik);
// The same in frame `at`.
std::function<void(int)> KeyAt(int dik, int at);

}  // namespace cutd
