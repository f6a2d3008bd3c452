// The running game clock and the preloaded sound banks.
#include "main_clock.h"

#include <mutex>

#include "main_state.h"
#include "tb.h"

namespace {
std::mutex g_clock_lock;
GameTime g_clock;
}  // namespace

void main_GetGameClock(GameTime* out) {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  *out = g_clock;
}

void main_SetGameClock(const GameTime* t) {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  g_clock = *t;
}

void main_GameClockProc(void) {}

void main_PauseGameClock(int pause) { tb_PauseFunction(main_GameClockProc, pause); }
