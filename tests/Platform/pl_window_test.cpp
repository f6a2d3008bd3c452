/*
 * Creates one window at a time, feeds it messages, timer ticks and a key event, and checks what a
 * pump delivers. Record, set as the window procedure, logs into g_msgs, and Only picks one kind of
 * message out of that log. Now hands g_now to the timers, so their time moves only when a test
 * changes it. Both globals outlive a test, so they are cleared or set before use, and a test must
 * destroy its window because a second create is refused while one exists.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "pl_input.h"
#include "pl_window.h"


// The GL driver keeps allocations until the process ends: no leak report in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

struct Msg {
  int message;
  long p1, p2;
  bool operator==(const Msg&) const = default;
};
std::vector<Msg> g_msgs;
long Record(int message, long p1, long p2, void* user) {
  g_msgs.push_back({message, p1, p2});
  // A non-null user gives 7, so a test can see that both the user pointer and the procedure's
  // result are passed through.
  return user ? 7 : 0;
}

uint32_t g_now;
uint32_t Now() { return g_now; }

// Messages of one kind the procedure got.
std::vector<Msg> Only(int message) {
  std::vector<Msg> out;
  for (const Msg& m : g_msgs)
    if (m.message == message) out.push_back(m);
  return out;
}

}  // namespace

TEST(Window, CreateSizePumpDestroy) {
  ASSERT_EQ(pl_WindowCreate("t", 80, 60, 0), 1);
  EXPECT_EQ(pl_WindowCreate("t", 80, 60, 0), 0);  // only one main window
  EXPECT_NE(pl_WindowHandle(), nullptr);
  int w = 0, h = 0;
  ASSERT_EQ(pl_WindowSize(&w, &h), 1);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(pl_WindowSetSize(0, 5), 0);
  // Queued key events reach the input layer through the pump.
  pl_Input* in = pl_InputCreate(0x0800);
  pl_InputDevice* kb = pl_InputCreateDevice(in, PL_INPUT_KEYBOARD);
  ASSERT_EQ(pl_InputSetBufferSize(kb, 16), PL_DI_OK);
  ASSERT_EQ(pl_InputAcquire(kb), PL_DI_OK);
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
  ASSERT_EQ(pl_InputInjectKey(0x1E, 1), 1);
  EXPECT_GE(pl_WindowPump(), 1);
  pl_InputEvent ev[4];
  // Goes in as the room in ev and comes back as the number of events read.
  unsigned n = 4;
  pl_InputGetDeviceData(kb, ev, &n);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ev[0].ofs, 0x1Eu);
  pl_InputSetInjectMode(PL_INJECT_DIRECT);
  pl_InputRelease(in);
  EXPECT_EQ(pl_WindowQuitRequested(), 0);
  pl_WindowDestroy();
  EXPECT_EQ(pl_WindowHandle(), nullptr);
  EXPECT_EQ(pl_WindowSize(&w, &h), 0);
}

TEST(Window, WindowedClientAreaHasTheAskedSize) {
  ASSERT_EQ(pl_WindowCreate("t", 1024, 768, PL_WINDOW_VISIBLE), 1);
  // The position starts at -1 so that the checks below fail if it is never written.
  int w = 0, h = 0, x = -1, y = -1;
  ASSERT_EQ(pl_WindowSize(&w, &h), 1);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  ASSERT_EQ(pl_WindowPosition(&x, &y), 1);
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  pl_WindowDestroy();
}

TEST(Window, PostedMessagesReachTheProcedureInOrder) {
  EXPECT_EQ(pl_WindowPostMessage(PL_WM_USER, 1, 2), 0);  // no window
  ASSERT_EQ(pl_WindowCreate("t", 64, 48, 0), 1);
  // Drains what creating the window may have queued before the log is cleared and Record takes
  // over.
  pl_WindowPump();
  g_msgs.clear();
  int marker = 0;
  pl_WindowSetProc(Record, &marker);
  ASSERT_EQ(pl_WindowPostMessage(2023, 0x12345678L, -5), 1);
  // From another thread too.
  std::thread t([] { pl_WindowPostMessage(PL_WM_USER + 1, 3, 4); });
  // Joined before the pump, so the thread's message is certain to be queued by then.
  t.join();
  EXPECT_EQ(pl_WindowSendMessage(PL_WM_USER + 2, 9, 9), 7);  // at once, with the procedure's result
  pl_WindowPump();
  EXPECT_EQ(Only(2023), (std::vector<Msg>{{2023, 0x12345678L, -5}}));
  EXPECT_EQ(Only(PL_WM_USER + 1), (std::vector<Msg>{{PL_WM_USER + 1, 3, 4}}));
  ASSERT_FALSE(g_msgs.empty());
  EXPECT_EQ(g_msgs.front(), (Msg{PL_WM_USER + 2, 9, 9}));  // sent before the pump ran
  // A posted quit is noted, never dispatched.
  g_msgs.clear();
  ASSERT_EQ(pl_WindowPostMessage(PL_WM_QUIT, 0, 0), 1);
  pl_WindowPump();
  EXPECT_TRUE(Only(PL_WM_QUIT).empty());
  EXPECT_EQ(pl_WindowQuitRequested(), 1);
  pl_WindowClearQuit();
  // Destroying the window tells the procedure; what was still posted goes with it.
  ASSERT_EQ(pl_WindowPostMessage(PL_WM_USER + 3, 0, 0), 1);
  g_msgs.clear();
  pl_WindowDestroy();
  // The whole log is compared, so the message posted just before must not be delivered during the
  // destroy either.
  EXPECT_EQ(g_msgs, (std::vector<Msg>{{PL_WM_DESTROY, 0, 0}}));
  ASSERT_EQ(pl_WindowCreate("t", 64, 48, 0), 1);
  // The log still holds the first window's PL_WM_DESTROY.
  g_msgs.clear();
  pl_WindowSetProc(Record, nullptr);
  pl_WindowPump();
  EXPECT_TRUE(Only(PL_WM_USER + 3).empty());
  EXPECT_EQ(pl_WindowQuitRequested(), 0);
  pl_WindowDestroy();
}

TEST(Window, DefaultProcedureQuitsOnCloseAndAllowsPowerEvents) {
  ASSERT_EQ(pl_WindowCreate("t", 64, 48, 0), 1);
  pl_WindowPump();
  pl_WindowClearQuit();
  EXPECT_EQ(pl_WindowSendMessage(PL_WM_POWER, PL_POWER_QUERYSUSPEND, 0), 1);
  EXPECT_EQ(pl_WindowSendMessage(PL_WM_PAINT, 0, 0), 0);
  EXPECT_EQ(pl_WindowQuitRequested(), 0);
  EXPECT_EQ(pl_WindowSendMessage(PL_WM_CLOSE, 0, 0), 0);  // posts the quit
  // The close has only queued the quit; the flag rises when the pump takes it out.
  EXPECT_EQ(pl_WindowQuitRequested(), 0);
  pl_WindowPump();
  EXPECT_EQ(pl_WindowQuitRequested(), 1);
  pl_WindowClearQuit();
  EXPECT_EQ(pl_WindowQuitRequested(), 0);
  // A posted close ends in the quit within the same pump.
  ASSERT_EQ(pl_WindowPostMessage(PL_WM_CLOSE, 0, 0), 1);
  pl_WindowPump();
  EXPECT_EQ(pl_WindowQuitRequested(), 1);
  pl_WindowClearQuit();
  pl_WindowDestroy();
}

TEST(Window, TimersFireByTheirClockUntilKilled) {
  g_now = 5000;
  pl_WindowSetTimeSource(Now);
  EXPECT_EQ(pl_WindowSetTimer(1, 250), 0);  // no window
  ASSERT_EQ(pl_WindowCreate("t", 64, 48, 0), 1);
  pl_WindowPump();
  g_msgs.clear();
  pl_WindowSetProc(Record, nullptr);
  ASSERT_EQ(pl_WindowSetTimer(1, 250), 1);
  ASSERT_EQ(pl_WindowSetTimer(2, 100), 1);
  // Timer 2 is due at 5000 + 100 = 5100, and 5099 is still too early.
  g_now += 99;
  pl_WindowPump();
  EXPECT_TRUE(Only(PL_WM_TIMER).empty());
  g_now += 1;
  pl_WindowPump();
  EXPECT_EQ(Only(PL_WM_TIMER), (std::vector<Msg>{{PL_WM_TIMER, 2, 0}}));
  g_msgs.clear();
  // The clock is now 5250: timer 1 is due for the first time, and timer 2, last fired at 5100, has
  // been due since 5200. Each gives one message.
  g_now += 150;  // 250: both
  pl_WindowPump();
  EXPECT_EQ(Only(PL_WM_TIMER), (std::vector<Msg>{{PL_WM_TIMER, 1, 0}, {PL_WM_TIMER, 2, 0}}));
  g_msgs.clear();
  pl_WindowKillTimer(2);
  // Setting an existing id counts from now: 5250 + 50 = 5300, so 5299 is silent.
  ASSERT_EQ(pl_WindowSetTimer(1, 50), 1);  // restarted with the new period
  g_now += 49;
  pl_WindowPump();
  EXPECT_TRUE(Only(PL_WM_TIMER).empty());
  g_now += 1;
  pl_WindowPump();
  EXPECT_EQ(Only(PL_WM_TIMER), (std::vector<Msg>{{PL_WM_TIMER, 1, 0}}));
  // At most eight at once.
  for (int id = 10; id < 17; ++id) EXPECT_EQ(pl_WindowSetTimer(id, 1000), 1) << id;
  // Timer 1 and ids 10 to 16 make eight; the killed timer 2 no longer counts.
  EXPECT_EQ(pl_WindowSetTimer(17, 1000), 0);
  pl_WindowDestroy();
  // Timers go with the window.
  ASSERT_EQ(pl_WindowCreate("t", 64, 48, 0), 1);
  g_msgs.clear();
  pl_WindowSetProc(Record, nullptr);
  // Longer than every period set above, so a timer that outlived its window would show up.
  g_now += 5000;
  pl_WindowPump();
  EXPECT_TRUE(Only(PL_WM_TIMER).empty());
  pl_WindowDestroy();
  pl_WindowSetTimeSource(nullptr);
}

TEST(Window, ScreenSaverSwitch) {
  ASSERT_EQ(pl_WindowCreate("t", 64, 48, 0), 1);
  // Kept so that the setting can be put back as it was found.
  const int was = pl_WindowScreenSaverEnabled();
  pl_WindowSetScreenSaver(0);
  EXPECT_EQ(pl_WindowScreenSaverEnabled(), 0);
  pl_WindowSetScreenSaver(1);
  EXPECT_EQ(pl_WindowScreenSaverEnabled(), 1);
  pl_WindowSetScreenSaver(was);
  pl_WindowDestroy();
}
