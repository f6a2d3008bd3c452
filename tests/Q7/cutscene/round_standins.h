// Stand-ins for what the decision rounds take from the queue and the toolbox
// (the running cutscene's state, the type table, the record fields and the
// frame runner), so that the rounds run without a display or a queue: each
// frame runs the test's step and one command pass.
#pragma once
#include <cstdint>
#include <functional>

#include "cut_intern.h"

namespace rs {
// Called at the start of every frame with the frame's number.
extern std::function<void(int)> step;
extern int frames;       // frames run since the last Reset
extern int frame_limit;  // the runner ends (0) after this many
void Reset();
}  // namespace rs
