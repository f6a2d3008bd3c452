#include "pl_time.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Waits (generously) until cond holds; false when it never does.
template <class F>
bool WaitFor(F cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    pl_SleepMs(5);
  }
  return cond();
}

struct Counter {
  std::atomic<int> calls{0};
};

void Count(void* user) { ++static_cast<Counter*>(user)->calls; }

TEST(PlTime, ClockAndDevice) {
  uint32_t a = pl_TimeMs();
  pl_SleepMs(20);
  EXPECT_GE(pl_TimeMs() - a, 20u);  // a sleep never ends early
  EXPECT_EQ(pl_TimerMinPeriod(), 1u);
  EXPECT_EQ(pl_TimerBeginPeriod(6), 0);
  EXPECT_EQ(pl_TimerEndPeriod(6), 0);
}

TEST(PlTimer, PeriodicCallsRepeatedlyAndStopsCleanly) {
  Counter c;
  uint32_t id = pl_TimerStart(10, 6, Count, &c, 0);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(WaitFor([&] { return c.calls >= 5; }));
  EXPECT_EQ(pl_TimerStop(id), 0);
  int after = c.calls;
  pl_SleepMs(50);
  EXPECT_EQ(c.calls, after);  // nothing runs once stop has returned
  EXPECT_EQ(pl_TimerStop(id), -1);
}

TEST(PlTimer, RefusesBadArgumentsAndUnknownIds) {
  Counter c;
  EXPECT_EQ(pl_TimerStart(10, 6, nullptr, &c, 0), 0u);
  EXPECT_EQ(pl_TimerStart(0, 6, Count, &c, 0), 0u);
  EXPECT_EQ(pl_TimerStop(0), -1);
  EXPECT_EQ(pl_TimerStop(0xFFFFFF00u), -1);
  uint32_t a = pl_TimerStart(1000, 6, Count, &c, 0), b = pl_TimerStart(1000, 6, Count, &c, 1);
  EXPECT_NE(a, 0u);
  EXPECT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(pl_TimerStop(a), 0);
  EXPECT_EQ(pl_TimerStop(b), 0);  // stops a sleeping timer without waiting out its delay
  EXPECT_EQ(c.calls, 0);
}

struct Overrun {
  std::atomic<int> calls{0};
};

// The first three calls take 35 ms each, the later ones return at once.
void Slow(void* user) {
  auto* o = static_cast<Overrun*>(user);
  if (o->calls < 3) pl_SleepMs(35);
  ++o->calls;
}

TEST(PlTimer, MissedCallsAreDroppedNotQueued) {
  Overrun o;
  uint32_t start = pl_TimeMs();
  uint32_t id = pl_TimerStart(10, 6, Slow, &o, 0);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(WaitFor([&] { return o.calls >= 10; }));
  ASSERT_EQ(pl_TimerStop(id), 0);
  uint32_t elapsed = pl_TimeMs() - start;
  // Each slow call covers at least three deadlines, which are lost: at least
  // nine of the deadlines that passed never got a call, however loaded the machine.
  int deadlines = static_cast<int>(elapsed / 10) + 2;
  EXPECT_LE(o.calls + 9, deadlines) << "calls " << o.calls << " in " << elapsed << " ms";
}

TEST(PlTimer, OneShotCallsOnce) {
  Counter c;
  uint32_t id = pl_TimerStart(10, 6, Count, &c, 1);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(WaitFor([&] { return c.calls >= 1; }));
  pl_SleepMs(60);
  EXPECT_EQ(c.calls, 1);
  int r = pl_TimerStop(id);  // gone once it has fired, or stopped right now
  EXPECT_TRUE(r == 0 || r == -1);
  EXPECT_EQ(pl_TimerStop(id), -1);
}

struct Chain {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last{0};
};

// Re-arms itself with a new one-shot timer from inside the call.
void Rearm(void* user) {
  auto* ch = static_cast<Chain*>(user);
  if (++ch->calls < 5) ch->last = pl_TimerStart(5, 6, Rearm, ch, 1);
}

TEST(PlTimer, OneShotRearmedFromItsCall) {
  Chain ch;
  ASSERT_NE(pl_TimerStart(5, 6, Rearm, &ch, 1), 0u);
  EXPECT_TRUE(WaitFor([&] { return ch.calls >= 5; }));
  pl_SleepMs(40);
  EXPECT_EQ(ch.calls, 5);
  EXPECT_NE(ch.last.load(), 0u);
}

struct Inside {
  std::atomic<uint32_t> id{0};
  std::atomic<int> result{1};
  std::atomic<int> running{0};
};

void StopMyself(void* user) {
  auto* in = static_cast<Inside*>(user);
  if (in->id && in->result == 1) in->result = pl_TimerStop(in->id);
}

TEST(PlTimer, StopFromInsideTheCallIsRefused) {
  Inside in;
  uint32_t id = pl_TimerStart(10, 6, StopMyself, &in, 0);
  ASSERT_NE(id, 0u);
  in.id = id;
  EXPECT_TRUE(WaitFor([&] { return in.result != 1; }));
  EXPECT_EQ(in.result, -1);
  EXPECT_EQ(pl_TimerStop(id), 0);  // still running, stopped from outside
}

void Busy(void* user) {
  auto* in = static_cast<Inside*>(user);
  in->running = 1;
  pl_SleepMs(50);
  in->running = 0;
}

TEST(PlTimer, StopWaitsForTheRunningCall) {
  Inside in;
  uint32_t id = pl_TimerStart(5, 6, Busy, &in, 0);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return in.running == 1; }));
  EXPECT_EQ(pl_TimerStop(id), 0);
  EXPECT_EQ(in.running, 0);
}

}  // namespace
