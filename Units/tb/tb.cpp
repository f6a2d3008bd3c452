// Time base: the timer thread calls tb_TimerProc every tick; it runs the
// registered procedures at their dividers and advances the tick counters.
#include "tb.h"

#include <mutex>

#include "err.h"
#include "pl_sys.h"
#include "pl_time.h"

std::atomic<uint32_t> tb_Ticks{0};
std::atomic<uint32_t> tb_Ticks3{0};
std::atomic<uint32_t> tb_TimerCalls{0};
std::atomic<int> tb_Paused{0};

namespace {

constexpr int kProcs = 32;

// Slots are read by the timer thread while the main thread registers, so each
// field is a single atomic word; the procedure is stored last.
struct TimeBaseProc {
  std::atomic<tb_Proc> proc{nullptr};
  std::atomic<unsigned> divider{1};
  std::atomic<int> paused{0};
};

TimeBaseProc TimeBaseProcs[kProcs];

std::atomic<bool> g_in_proc{false};  // re-entry flag
bool g_one_shot = false;
uint32_t g_delay = 0;
uint32_t g_resolution = 0;
bool g_period_begun = false;
bool g_manual = false;

// The running timer. In one-shot mode the timer thread re-arms it, so its id
// changes under the main thread: the lock keeps tb_Close from missing one.
std::mutex g_timer_lock;
uint32_t g_timer_id = 0;
bool g_running = false;

void TimerCallback(void*) { tb_TimerProc(); }

TimeBaseProc* FindSlot(tb_Proc proc) {
  if (!proc) return nullptr;
  for (TimeBaseProc& s : TimeBaseProcs)
    if (s.proc.load(std::memory_order_acquire) == proc) return &s;
  return nullptr;
}

}  // namespace

void tb_TimerProc(void) {
  // A call that finds the previous one still running is dropped, uncounted.
  if (g_in_proc.exchange(true, std::memory_order_acquire)) return;
  tb_TimerCalls.fetch_add(1, std::memory_order_relaxed);
  if (!tb_Paused.load(std::memory_order_relaxed)) {
    uint32_t ticks = tb_Ticks.load(std::memory_order_relaxed);
    for (TimeBaseProc& s : TimeBaseProcs) {
      tb_Proc proc = s.proc.load(std::memory_order_acquire);
      if (!proc || s.paused.load(std::memory_order_relaxed)) continue;
      if (ticks % s.divider.load(std::memory_order_relaxed) == 0) proc();
    }
    if (ticks % 3 == 0) tb_Ticks3.fetch_add(1, std::memory_order_relaxed);
    tb_Ticks.store(ticks + 1, std::memory_order_relaxed);
  }
  if (g_one_shot) {
    std::lock_guard<std::mutex> lock(g_timer_lock);
    if (g_running)
      g_timer_id = pl_TimerStart(g_delay, g_resolution, TimerCallback, nullptr, 1);
  }
  g_in_proc.store(false, std::memory_order_release);
}

int tb_OpenManual(uint32_t delay_ms) {
  tb_Close();
  if (delay_ms == 0) return 0;
  g_delay = delay_ms;
  g_one_shot = false;
  g_manual = true;
  pl_srand(pl_TimeMs());
  return 1;
}

int tb_IsManual(void) { return g_manual ? 1 : 0; }

int tb_Open(uint32_t delay_ms, int one_shot) {
  tb_Close();  // a second open must not leave two timers ticking
  uint32_t min_period = pl_TimerMinPeriod();
  // The delay is checked before a resolution is begun, so a refused open
  // leaves no resolution request behind.
  if (delay_ms < min_period) return 0;
  g_resolution = min_period + 5;
  g_delay = delay_ms;
  g_one_shot = one_shot != 0;
  pl_TimerBeginPeriod(g_resolution);
  g_period_begun = true;
  {
    std::lock_guard<std::mutex> lock(g_timer_lock);
    g_running = true;
    g_timer_id = pl_TimerStart(delay_ms, g_resolution, TimerCallback, nullptr, g_one_shot);
    if (g_timer_id == 0) g_running = false;
  }
  if (!g_running) {
    pl_TimerEndPeriod(g_resolution);
    g_period_begun = false;
    return 0;
  }
  pl_srand(pl_TimeMs());
  return 1;
}

void tb_Close(void) {
  g_manual = false;
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(g_timer_lock);
    g_running = false;
    id = g_timer_id;
  }
  // Stopping waits for a running call, which no longer re-arms.
  if (id && pl_TimerStop(id) == 0) {
    std::lock_guard<std::mutex> lock(g_timer_lock);
    if (g_timer_id == id) g_timer_id = 0;
  }
  if (g_period_begun) {
    pl_TimerEndPeriod(g_resolution);
    g_period_begun = false;
  }
}

int tb_OpenFunction(tb_Proc proc, unsigned divider) {
  if (!proc) return 0;
  for (TimeBaseProc& s : TimeBaseProcs) {
    if (s.proc.load(std::memory_order_acquire)) continue;
    // A divider of 0 would divide by zero on the timer thread; it runs as 1.
    s.divider.store(divider ? divider : 1, std::memory_order_relaxed);
    s.paused.store(0, std::memory_order_relaxed);
    s.proc.store(proc, std::memory_order_release);
    return 1;
  }
  err_Message("tb_OpenFunction: Too many TimeBaseProcs!");
  return 0;
}

int tb_CloseFunction(tb_Proc proc) {
  TimeBaseProc* s = FindSlot(proc);
  if (!s) return 0;
  s->proc.store(nullptr, std::memory_order_release);
  return 1;
}

int tb_PauseFunction(tb_Proc proc, int flag) {
  TimeBaseProc* s = FindSlot(proc);
  if (!s) return 0;
  s->paused.store(flag, std::memory_order_relaxed);
  return 1;
}

int tb_IsFunctionPaused(tb_Proc proc) {
  TimeBaseProc* s = FindSlot(proc);
  return s && s->paused.load(std::memory_order_relaxed) ? 1 : 0;
}
