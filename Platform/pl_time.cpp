#include "pl_time.h"

#include "pl_sys.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

uint32_t pl_TimeMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void pl_SleepMs(uint32_t ms) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

uint32_t pl_TimerMinPeriod(void) { return 1; }
int pl_TimerBeginPeriod(uint32_t) { return 0; }
int pl_TimerEndPeriod(uint32_t) { return 0; }

namespace {

using pl_Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

struct pl_Timer {
  uint32_t id = 0;
  pl_Clock::duration delay{};
  pl_Clock::time_point first{};
  pl_TimerProc proc = nullptr;
  void* user = nullptr;
  bool one_shot = false;
  bool stop = false;  // set by pl_TimerStop, which then joins the thread
  std::condition_variable wake;
  std::thread thread;
};

struct pl_TimerState {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<pl_Timer>> timers;
  uint32_t next_id = 1;
};

// Never destroyed: timer threads may still run while the program exits.
pl_TimerState& pl_Timers() {
  static pl_TimerState* state = new pl_TimerState;
  return *state;
}

void pl_TimerMain(std::shared_ptr<pl_Timer> t) {
  pl_CrashThreadInit();  // a stack overflow in a timer call still reaches the crash dump
  pl_TimerState& s = pl_Timers();
  std::unique_lock<std::mutex> lock(s.mutex);
  pl_Clock::time_point deadline = t->first + t->delay;
  for (;;) {
    // Absolute deadlines: the period does not drift with the callback's run time.
    t->wake.wait_until(lock, deadline, [&] { return t->stop; });
    if (t->stop) return;
    lock.unlock();
    t->proc(t->user);
    lock.lock();
    if (t->one_shot) break;
    deadline += t->delay;
    pl_Clock::time_point now = pl_Clock::now();
    if (deadline < now) {
      // The call overran: the deadlines it covered are dropped, not caught up.
      deadline += t->delay * ((now - deadline) / t->delay + 1);
    }
  }
  // A one-shot timer is gone once it has fired, unless a stop is waiting for it.
  if (!t->stop) {
    s.timers.erase(t->id);
    t->thread.detach();
  }
}

}  // namespace

uint32_t pl_TimerStart(uint32_t delay_ms, uint32_t /*resolution_ms*/, pl_TimerProc proc, void* user,
                       int one_shot) {
  if (!proc || delay_ms == 0) return 0;
  auto t = std::make_shared<pl_Timer>();
  t->delay = std::chrono::milliseconds(delay_ms);
  t->first = pl_Clock::now();
  t->proc = proc;
  t->user = user;
  t->one_shot = one_shot != 0;

  pl_TimerState& s = pl_Timers();
  std::lock_guard<std::mutex> lock(s.mutex);
  while (s.next_id == 0 || s.timers.count(s.next_id)) ++s.next_id;
  t->id = s.next_id++;
  try {
    t->thread = std::thread(pl_TimerMain, t);  // waits for the lock held here
  } catch (const std::system_error&) {
    return 0;
  }
  s.timers[t->id] = t;
  return t->id;
}

int pl_TimerStop(uint32_t id) {
  pl_TimerState& s = pl_Timers();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.timers.find(id);
    if (it == s.timers.end()) return -1;
    std::shared_ptr<pl_Timer> t = it->second;
    // Inside its own callback the timer cannot wait for that call to end.
    if (t->thread.get_id() == std::this_thread::get_id()) return -1;
    t->stop = true;
    t->wake.notify_all();
    thread = std::move(t->thread);
    s.timers.erase(it);
  }
  if (thread.joinable()) thread.join();
  return 0;
}
