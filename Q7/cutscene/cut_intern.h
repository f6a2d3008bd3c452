// What the cutscene units share: the running cutscene's state, the frame
// runner and the queue's raw slots. Main thread only.
#pragma once
#include <cstdint>

#include "cut.h"

struct cut_RunState {
  uint8_t* rec = nullptr;     // the running record (a queue slot), null none
  int invisible = 0;          // no display, sound or waits
  uint32_t frame_flags = CUT_FRAME_FLAGS;
  int form = -1;              // the announcement form, -1 none
};
extern cut_RunState cut_Run;

// One frame with a flag word; 0 once the program quits.
int cut_RunFrame(uint32_t flags);
// The decision round counter back to 0 (each cutscene starts with round 0).
void cut_ResetRound(void);
// The decision clock registered with the time base, or removed.
void cut_StartClock(void);
void cut_StopClock(void);
// The toolbox's state back to none (scene count, sky, rain, music, location).
void cut_ResetToolbox(void);
