// Time base: a periodic 14 ms timer that runs registered procedures at
// dividers of the tick and advances the tick counters.
#pragma once
#include <atomic>
#include <cstdint>

using tb_Proc = void (*)(void);

// Written by the timer thread only; read anywhere without a lock.
extern std::atomic<uint32_t> tb_Ticks;
extern std::atomic<uint32_t> tb_Ticks3;
extern std::atomic<uint32_t> tb_TimerCalls;
extern std::atomic<int> tb_Paused;

int tb_Open(uint32_t delay_ms, int one_shot);
// The time base without a timer: the caller steps it with tb_TimerProc, one
// tick a call (scripted runs and tests). tb_Close ends it like the other.
int tb_OpenManual(uint32_t delay_ms);
int tb_IsManual(void);
void tb_Close(void);
int tb_OpenFunction(tb_Proc proc, unsigned divider);
int tb_CloseFunction(tb_Proc proc);
int tb_PauseFunction(tb_Proc proc, int flag);
int tb_IsFunctionPaused(tb_Proc proc);
void tb_TimerProc(void);  // one timer call (the timer thread calls it; tests may too)
