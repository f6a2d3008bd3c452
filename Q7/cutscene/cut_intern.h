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

// ---- decision rounds ------------------------------------------------------------
// Status-line texts of a round in a network game: at the barrier, and while
// waiting for the other decisions.
enum : int { CUT_TEXT_BARRIER = 28, CUT_TEXT_WAITING = 29 };
// The network barrier of a round (sv_CutsceneSync; null: none).
extern void (*cut_RoundBarrier)(const char* status);
// Deadline := clock ticks + cut_TimeLimit, time-out cleared (before a local
// human decides).
void cut_ArmClock(void);
// A queue slot's bytes, free or not; null outside 0..95.
uint8_t* cut_RawSlot(int slot);
// The 12 types of cut_Init's table.
void cut_RegisterTypes(void);
