/*
 * Keeps the state the cutscene rounds work on in plain globals. The step runs before the command
 * pass, so what it changes is in place for the same frame's pass.
 */
#include "round_standins.h"

#include <cstring>

#include "cm.h"
#include "inp.h"

cut_TypeEntry cut_TypeTable[CUT_TYPES];
cut_RunState cut_Run;
cut_Observer cut_Observe;

int32_t cut_Get32(const uint8_t* p, int off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
void cut_Set32(uint8_t* p, int off, int32_t v) { std::memcpy(p + off, &v, 4); }
int32_t cut_Participant(const uint8_t* rec, int slot) {
  return slot >= 0 && slot < CUT_PARTICIPANTS ? cut_Get32(rec, CUT_PERSONS + 4 * slot) : -1;
}

int cut_SkipKeyPressed(void) {
  if (inp_state.lastkey != 57) return 0;
  inp_state.lastkey = 0;
  return 1;
}

namespace rs {
std::function<void(int)> step;
int frames = 0;
int frame_limit = 2000;
void Reset() {
  step = nullptr;
  frames = 0;
  frame_limit = 2000;
}
}  // namespace rs

int cut_RunFrame(uint32_t) {
  // The limit is checked first: with 2000, steps 0 to 1999 run and the next call returns 0.
  if (rs::frames >= rs::frame_limit) return 0;
  const int f = rs::frames++;
  if (rs::step) rs::step(f);
  cm_CommandPass();
  return 1;
}
