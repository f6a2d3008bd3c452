// Time base: counters, dividers, pause and re-entry through direct calls of
// tb_TimerProc, and one run of the real timer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "err_capture.h"
#include "pl_time.h"
#include "tb.h"

namespace {
std::vector<std::string>& g_messages = err_Captured();
}

namespace {

std::vector<uint32_t> g_seen;  // tb_Ticks at each call of Record
std::vector<int> g_order;

void Record() { g_seen.push_back(tb_Ticks.load()); }
template <int N>
void Mark() {
  g_order.push_back(N);
}
void Nested() { tb_TimerProc(); }

class TimeBase : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    g_seen.clear();
    g_order.clear();
    tb_Paused = 0;
  }
  void TearDown() override {
    tb_Paused = 0;
    for (tb_Proc p : registered)
      while (tb_CloseFunction(p)) {
      }
  }
  int Open(tb_Proc p, unsigned divider) {
    registered.push_back(p);
    return tb_OpenFunction(p, divider);
  }
  // Advances the clock, with nothing registered, to a multiple of m.
  static void AlignTo(uint32_t m) {
    while (tb_Ticks.load() % m != 0) tb_TimerProc();
  }
  static void Calls(int n) {
    for (int i = 0; i < n; ++i) tb_TimerProc();
  }
  std::vector<tb_Proc> registered;
};

TEST_F(TimeBase, DividerRunsAtItsPhaseAndPauseHoldsTheClock) {
  AlignTo(70);
  uint32_t t0 = tb_Ticks;
  ASSERT_EQ(Open(Record, 70), 1);
  Calls(141);  // ticks t0 .. t0+140
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{t0, t0 + 70, t0 + 140}));
  Calls(9);  // ticks t0+141 .. t0+149
  uint32_t calls = tb_TimerCalls;
  uint32_t ticks3 = tb_Ticks3;
  tb_Paused = 1;
  Calls(100);
  EXPECT_EQ(tb_Ticks.load(), t0 + 150);
  EXPECT_EQ(tb_Ticks3.load(), ticks3);
  EXPECT_EQ(tb_TimerCalls.load(), calls + 100);
  EXPECT_EQ(g_seen.size(), 3u);
  tb_Paused = 0;
  Calls(61);  // ticks t0+150 .. t0+210
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{t0, t0 + 70, t0 + 140, t0 + 210}));
}

TEST_F(TimeBase, Ticks3CountsMultiplesOfThree) {
  AlignTo(3);
  uint32_t before = tb_Ticks3;
  Calls(10);  // ticks 0, 3, 6 and 9 of this run
  EXPECT_EQ(tb_Ticks3.load() - before, 4u);
}

TEST_F(TimeBase, SlotOrderDuplicatesPauseAndClose) {
  ASSERT_EQ(Open(Mark<1>, 1), 1);
  ASSERT_EQ(Open(Mark<2>, 1), 1);
  ASSERT_EQ(Open(Mark<1>, 1), 1);  // a second registration of the same procedure
  ASSERT_EQ(Open(Mark<3>, 0), 1);  // divider 0 runs as 1
  Calls(1);
  EXPECT_EQ(g_order, (std::vector<int>{1, 2, 1, 3}));

  EXPECT_EQ(tb_IsFunctionPaused(Mark<2>), 0);
  EXPECT_EQ(tb_PauseFunction(Mark<2>, 1), 1);
  EXPECT_EQ(tb_IsFunctionPaused(Mark<2>), 1);
  EXPECT_EQ(tb_PauseFunction(Mark<1>, 1), 1);  // the first slot only
  g_order.clear();
  Calls(1);
  EXPECT_EQ(g_order, (std::vector<int>{1, 3}));

  EXPECT_EQ(tb_CloseFunction(Mark<1>), 1);  // frees the paused first slot
  EXPECT_EQ(tb_IsFunctionPaused(Mark<1>), 0);  // now the second, running one
  EXPECT_EQ(tb_PauseFunction(Mark<2>, 0), 1);
  g_order.clear();
  Calls(1);
  EXPECT_EQ(g_order, (std::vector<int>{2, 1, 3}));

  // A new registration takes the freed first slot.
  ASSERT_EQ(Open(Mark<4>, 1), 1);
  g_order.clear();
  Calls(1);
  EXPECT_EQ(g_order, (std::vector<int>{4, 2, 1, 3}));
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(TimeBase, UnknownProcedure) {
  EXPECT_EQ(tb_IsFunctionPaused(Record), 0);
  EXPECT_EQ(tb_PauseFunction(Record, 1), 0);
  EXPECT_EQ(tb_CloseFunction(Record), 0);
  EXPECT_EQ(tb_OpenFunction(nullptr, 1), 0);
}

TEST_F(TimeBase, TableHoldsThirtyTwo) {
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Open(Record, 1), 1) << i;
  EXPECT_EQ(Open(Mark<9>, 1), 0);
  EXPECT_EQ(g_messages, std::vector<std::string>{"tb_OpenFunction: Too many TimeBaseProcs!"});
  Calls(1);
  EXPECT_EQ(g_seen.size(), 32u);
  EXPECT_TRUE(g_order.empty());
}

TEST_F(TimeBase, NestedCallIsDroppedUncounted) {
  ASSERT_EQ(Open(Nested, 1), 1);
  uint32_t calls = tb_TimerCalls;
  uint32_t ticks = tb_Ticks;
  Calls(3);
  EXPECT_EQ(tb_TimerCalls.load(), calls + 3);
  EXPECT_EQ(tb_Ticks.load(), ticks + 3);
}

// The real timer ticks after tb_Open and stands still after tb_Close.
void RunRealTimer(int one_shot) {
  ASSERT_EQ(tb_Open(14, one_shot), 1);
  uint32_t start = tb_TimerCalls;
  for (int i = 0; i < 1000 && tb_TimerCalls.load() - start < 5; ++i) pl_SleepMs(10);
  tb_Close();
  EXPECT_GE(tb_TimerCalls.load() - start, 5u);
  uint32_t stopped = tb_TimerCalls;
  pl_SleepMs(60);
  EXPECT_EQ(tb_TimerCalls.load(), stopped);
}

TEST_F(TimeBase, RealTimerPeriodic) { RunRealTimer(0); }
TEST_F(TimeBase, RealTimerOneShotRearms) { RunRealTimer(1); }

// Stepped by hand: no timer runs, every call is one tick; a real open ends it.
TEST_F(TimeBase, ManualModeTicksOnlyWhenStepped) {
  ASSERT_EQ(tb_OpenManual(14), 1);
  EXPECT_EQ(tb_IsManual(), 1);
  ASSERT_EQ(Open(Record, 2), 1);
  const uint32_t calls = tb_TimerCalls;
  pl_SleepMs(60);
  EXPECT_EQ(tb_TimerCalls.load(), calls);
  AlignTo(2);
  const uint32_t t0 = tb_Ticks;
  g_seen.clear();
  Calls(5);
  EXPECT_EQ(tb_Ticks.load(), t0 + 5);
  EXPECT_EQ(g_seen, (std::vector<uint32_t>{t0, t0 + 2, t0 + 4}));
  ASSERT_EQ(tb_Open(14, 0), 1);
  EXPECT_EQ(tb_IsManual(), 0);
  tb_Close();
  EXPECT_EQ(tb_OpenManual(0), 0);
  EXPECT_EQ(tb_IsManual(), 0);
}

TEST_F(TimeBase, OpenRefusesDelayBelowMinimum) {
  uint32_t min = pl_TimerMinPeriod();
  if (min == 0) GTEST_SKIP() << "timer has no minimum period";
  EXPECT_EQ(tb_Open(min - 1, 0), 0);
  tb_Close();  // harmless without a timer
}

}  // namespace
