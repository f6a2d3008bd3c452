// Millisecond clock and the periodic timer of the time base.
#pragma once
#include <cstdint>

uint32_t pl_TimeMs(void);  // milliseconds since an arbitrary start; wraps at 32 bits
void pl_SleepMs(uint32_t ms);

// Timer device: minimum period in ms, and resolution requests (kept for the callers).
uint32_t pl_TimerMinPeriod(void);
int pl_TimerBeginPeriod(uint32_t ms);  // 0 on success
int pl_TimerEndPeriod(uint32_t ms);

// Calls proc(user) every delay ms on a timer thread of its own (or once when
// one_shot). Calls are never stacked: a deadline missed while proc still runs
// is dropped. Returns the timer id, 0 on failure.
using pl_TimerProc = void (*)(void* user);
uint32_t pl_TimerStart(uint32_t delay_ms, uint32_t resolution_ms, pl_TimerProc proc, void* user,
                       int one_shot);
// Stops the timer and waits for a running call to end. 0 on success; -1 for
// an unknown id, a one-shot timer that has already fired, or a call from inside proc.
int pl_TimerStop(uint32_t id);
