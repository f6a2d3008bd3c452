// Input devices: clicks, double clicks, holds, the state queue, key repeat,
// wheel, button clearing and the character table, driven by injected events
// and by timer calls.
#include "inp.h"

#include <gtest/gtest.h>

#include <vector>

#include "pl_input.h"
#include "tb.h"

namespace {

// These are the physical button numbers that the injector takes. With inp_state.swap set, a kRight
// click shows up in the l flags instead, as SwappedButtons checks.
enum { kLeft = 0, kRight = 1, kMiddle = 2 };

// Time moves only here: each call to tb_TimerProc is one tick, so click, hold and repeat limits
// can be tested to the exact tick without waiting. Tick(0) does nothing, which lets table rows
// state a zero delay.
void Tick(int n) {
  while (n-- > 0) tb_TimerProc();
}

// The poll takes the injected events into the state queue, and the update then moves one queued
// state into inp_state. Tests that need to see the queue itself call the two separately.
void Frame() {
  inp_PollMouse();
  inp_Update();
}

// The frame state after each of n frames.
std::vector<inp_MouseState> Frames(int n) {
  // Flags such as lreleased live for a single frame, so each frame's state is copied before the
  // next update replaces it. Looking at inp_state.mouse only after the loop would miss them.
  std::vector<inp_MouseState> v;
  while (n-- > 0) {
    Frame();
    v.push_back(inp_state.mouse);
  }
  return v;
}

// The member pointer lets one helper count any flag. It counts frames, not events: a button held
// through two frames gives 2 for ldown, while a proper click gives 1 for lreleased.
int Count(const std::vector<inp_MouseState>& v, uint32_t inp_MouseState::*flag) {
  int n = 0;
  for (const inp_MouseState& s : v) n += s.*flag ? 1 : 0;
  return n;
}

void Press(int b) { pl_InputInjectMouseButton(b, 1); }
void Release(int b) { pl_InputInjectMouseButton(b, 0); }
// Both events are injected before the next poll and with no tick between them, so the press has
// zero duration. The state queue still shows them in two separate frames.
void Click(int b) {
  Press(b);
  Release(b);
}

class Inp : public ::testing::Test {
 protected:
  // inp_state is global and keeps what the previous test left in it, so the fields that tests
  // change are put back before inp_Open. Speed 0 means unscaled movement.
  void SetUp() override {
    pl_InputSetInjectMode(PL_INJECT_DIRECT);
    inp_SetMouseSpeed(0);
    inp_state.swap = 0;
    inp_state.disabled = 0;
    inp_state.ignorerelease = 0;
    inp_state.minx = inp_state.miny = 0;
    inp_state.maxx = 799;
    inp_state.maxy = 599;
    ASSERT_EQ(inp_Open(nullptr, nullptr, INP_SHARED_MOUSE), 1);
  }
  // The input layer remembers which keys and buttons are down, and a second press of a held key
  // makes no event. Anything left down here would swallow a press in the next test, so all of it
  // is released before closing.
  void TearDown() override {
    for (int b = 0; b < 3; ++b) Release(b);
    for (int k = 1; k < 256; ++k) pl_InputInjectKey(k, 0);
    inp_Close();
    // Only the tests that open a window set window_. It goes after inp_Close, because the devices
    // may have been opened on it.
    if (window_) {
      pl_InputPumpEvents();
      pl_InputDestroyWindow(window_);
    }
  }
  // A fixture member rather than a local variable, so that the window is still destroyed when an
  // ASSERT leaves the test early.
  void* window_ = nullptr;
};

// The second click must come less than 40 ticks after the first: 39 gives ldouble, 40 gives a
// plain lreleased. A double click replaces the release flag, so one click never reports both.
TEST_F(Inp, DoubleClickWindow) {
  struct {
    int gap;
    bool dbl;
  } cases[] = {{1, true}, {39, true}, {40, false}, {41, false}, {60, false}};
  for (const auto& c : cases) {
    Click(kLeft);
    // Four frames are enough to drain the press and the release. No tick passes in them, so the
    // gap between the two clicks is exactly c.gap.
    auto first = Frames(4);
    EXPECT_EQ(Count(first, &inp_MouseState::lreleased), 1) << c.gap;
    EXPECT_EQ(Count(first, &inp_MouseState::ldouble), 0) << c.gap;
    Tick(c.gap);
    Click(kLeft);
    auto second = Frames(4);
    EXPECT_EQ(Count(second, &inp_MouseState::ldouble), c.dbl ? 1 : 0) << c.gap;
    EXPECT_EQ(Count(second, &inp_MouseState::lreleased), c.dbl ? 0 : 1) << c.gap;
    // Well beyond the 40-tick limit, so the next row's first click cannot pair with this row's
    // second one.
    Tick(100);
  }
  // A third click right after a double click is a plain click again.
  Click(kLeft);
  Frames(4);
  Tick(5);
  Click(kLeft);
  EXPECT_EQ(Count(Frames(4), &inp_MouseState::ldouble), 1);
  Tick(5);
  // It comes 5 ticks after the double click, well inside the limit, and still must not pair: a
  // double click uses up both of its clicks.
  Click(kLeft);
  auto third = Frames(4);
  EXPECT_EQ(Count(third, &inp_MouseState::lreleased), 1);
  EXPECT_EQ(Count(third, &inp_MouseState::ldouble), 0);
}

TEST_F(Inp, HeldOrMovedPressIsNoClick) {
  struct {
    int ticks, dx, dy;
    bool click;
  } cases[] = {{0, 3, 0, true},  {0, -3, 3, true},  {0, 4, 0, false},
               {0, 0, -4, false}, {15, 0, 0, true}, {16, 0, 0, false}};
  for (const auto& c : cases) {
    Press(kLeft);
    // The press must be taken in before the movement is injected, so that the distance is measured
    // from the place of the press.
    auto v = Frames(1);
    pl_InputInjectMouseMove(c.dx, c.dy);
    Tick(c.ticks);
    auto held = Frames(2);
    Release(kLeft);
    auto after = Frames(4);
    // The three stretches are joined so that a release is counted wherever it appears, including a
    // wrong one while the button is still held.
    v.insert(v.end(), held.begin(), held.end());
    v.insert(v.end(), after.begin(), after.end());
    EXPECT_EQ(Count(v, &inp_MouseState::lreleased), c.click ? 1 : 0) << c.ticks << " " << c.dx;
    // The cancel has to show while the button is still down, not only after its release. By the
    // end of the last frames both lcancelled and ldown are back to 0.
    EXPECT_EQ(Count(held, &inp_MouseState::lcancelled) > 0, !c.click) << c.ticks << " " << c.dx;
    EXPECT_EQ(inp_state.mouse.lcancelled, 0u);
    EXPECT_EQ(inp_state.mouse.ldown, 0u);
    Tick(100);
  }
}

// The 50 ticks between clicks lie outside the double click limit, so each round gives one plain
// release per button. Three rounds show that no state is carried from one click to the next.
TEST_F(Inp, SeparateClicksEachCount) {
  for (int round = 0; round < 3; ++round) {
    Click(kLeft);
    auto l = Frames(4);
    EXPECT_EQ(Count(l, &inp_MouseState::lreleased), 1) << round;
    EXPECT_EQ(Count(l, &inp_MouseState::lcancelled), 0) << round;
    Tick(50);
    Click(kRight);
    auto r = Frames(4);
    EXPECT_EQ(Count(r, &inp_MouseState::rreleased), 1) << round;
    EXPECT_EQ(Count(r, &inp_MouseState::rhold), 0) << round;
    Tick(50);
  }
  // The middle button reports presses and holds, never releases; its hold
  // ends with the button.
  Press(kMiddle);
  auto m = Frames(2);
  EXPECT_EQ(Count(m, &inp_MouseState::mpressed), 1);
  // 16 ticks is the first value that counts as a hold, the same limit as for the other two
  // buttons.
  Tick(16);
  m = Frames(3);
  EXPECT_GT(Count(m, &inp_MouseState::mhold), 0);
  Release(kMiddle);
  m = Frames(3);
  EXPECT_EQ(Count(m, &inp_MouseState::mreleased), 0);
  EXPECT_EQ(inp_state.mouse.mhold, 0u);
  Tick(50);
  // The hold time must start again with the new press. If the first press time were kept, the
  // ticks already passed would turn this press into a hold at once.
  Press(kMiddle);
  EXPECT_EQ(Count(Frames(3), &inp_MouseState::mhold), 0);
}

// The right button has the same limits as the left, 15 ticks and 3 units, but crossing them sets
// rhold instead of a cancel flag. A press that became a hold gives no rreleased when it ends.
TEST_F(Inp, RightHoldIsADrag) {
  struct {
    int ticks, dx;
    bool release;
  } cases[] = {{15, 0, true}, {16, 0, false}, {0, 4, false}, {0, 3, true}};
  for (const auto& c : cases) {
    Press(kRight);
    // The press is taken in before any movement or tick, so both are measured from it.
    Frames(2);
    pl_InputInjectMouseMove(c.dx, 0);
    Tick(c.ticks);
    auto held = Frames(3);
    Release(kRight);
    auto after = Frames(4);
    EXPECT_EQ(Count(after, &inp_MouseState::rreleased), c.release ? 1 : 0) << c.ticks << " " << c.dx;
    EXPECT_EQ(Count(held, &inp_MouseState::rhold) > 0, !c.release) << c.ticks << " " << c.dx;
    // The hold flag must end with the button, otherwise the next row would start inside a drag.
    EXPECT_EQ(inp_state.mouse.rhold, 0u);
    Tick(100);
  }
  // A left press during a right hold is no left press; the hold's end also
  // clears the left button.
  Press(kRight);
  Frames(2);
  Tick(16);
  Frames(3);
  ASSERT_EQ(inp_state.mouse.rhold, 1u);
  // ldown still follows the button, only the lpressed edge is held back. The left button stays
  // physically down to the end of the test, so the later ldown of 0 comes from the end of the
  // hold, and TearDown does the release.
  Press(kLeft);
  auto v = Frames(3);
  EXPECT_EQ(Count(v, &inp_MouseState::lpressed), 0);
  EXPECT_EQ(inp_state.mouse.ldown, 1u);
  Release(kRight);
  Frames(3);
  EXPECT_EQ(inp_state.mouse.ldown, 0u);
  EXPECT_EQ(inp_state.mouse.rhold, 0u);
}

// One poll can read several events, but each update takes only one state from the queue. A press
// and release between two frames are therefore both seen, in the order in which they happened.
TEST_F(Inp, ThreeEventsGiveThreeFrames) {
  Press(kLeft);
  Release(kLeft);
  Press(kRight);
  inp_PollMouse();
  inp_Update();
  EXPECT_EQ(inp_state.mouse.lpressed, 1u);
  EXPECT_EQ(inp_state.mouse.ldown, 1u);
  inp_Update();
  EXPECT_EQ(inp_state.mouse.lpressed, 0u);
  EXPECT_EQ(inp_state.mouse.lreleased, 1u);
  EXPECT_EQ(inp_state.mouse.ldown, 0u);
  inp_Update();
  EXPECT_EQ(inp_state.mouse.lreleased, 0u);
  EXPECT_EQ(inp_state.mouse.rpressed, 1u);
  EXPECT_EQ(inp_state.mouse.rdown, 1u);
  // The queue is empty now: the rpressed edge drops after its one frame, while rdown stays because
  // the button is still held.
  inp_Update();
  EXPECT_EQ(inp_state.mouse.rpressed, 0u);
  EXPECT_EQ(inp_state.mouse.rdown, 1u);
}

TEST_F(Inp, QueueTakesStatesWhileEntriesAreFree) {
  // 15 clicks in one frame fill 31 of the 32 entries; three are taken.
  for (int i = 0; i < 15; ++i) Click(kLeft);
  inp_PollMouse();
  // Updates without a poll only take states out. Three of them leave 28 of the 31 entries in use,
  // so the two states of the right click fit into the 4 free ones.
  for (int i = 0; i < 3; ++i) inp_Update();
  // A right click then still gets through, release included.
  Click(kRight);
  // One state leaves per frame, so 40 frames are enough to drain the 28 old states and the 2 new
  // ones. Losing the release would leave rdown stuck at 1.
  auto v = Frames(40);
  EXPECT_EQ(Count(v, &inp_MouseState::rpressed), 1);
  EXPECT_EQ(Count(v, &inp_MouseState::rreleased), 1);
  EXPECT_EQ(inp_state.mouse.rdown, 0u);
  EXPECT_EQ(inp_state.mouse.ldown, 0u);
}

// inp_Update returns the held key in every frame, whereas lastkey is set only in frames where the
// key counts as typed. Text input must therefore use lastkey, and the return value serves for keys
// held down.
TEST_F(Inp, KeyRepeat) {
  const int kA = 0x1E, kB = 0x30;
  pl_InputInjectKey(kA, 1);
  std::vector<int> typed;
  for (int t = 0; t <= 40; ++t) {
    EXPECT_EQ(inp_Update(), kA) << t;
    if (inp_state.lastkey == kA) typed.push_back(t);
    // The tick follows the update, so pass t sees the state after exactly t ticks. The first
    // repeat comes after 15 ticks and the others every 6: 15, 21, 27, 33, 39.
    Tick(1);
  }
  EXPECT_EQ(typed, (std::vector<int>{0, 15, 21, 27, 33, 39}));
  EXPECT_EQ(inp_state.key[kA], 1);
  // A second key takes over the repeat.
  pl_InputInjectKey(kB, 1);
  EXPECT_EQ(inp_Update(), kB);
  EXPECT_EQ(inp_state.lastkey, kB);
  // kA is still held all this time. 20 ticks are more than the 15 of the first repeat, so a return
  // of the old key would show.
  for (int t = 0; t < 20; ++t) {
    Tick(1);
    inp_Update();
    EXPECT_NE(inp_state.lastkey, kA);
  }
  pl_InputInjectKey(kB, 0);
  pl_InputInjectKey(kA, 0);
  // Both keys are up by this poll, so nothing is held or typed. keyreleased still reports the
  // release in this frame.
  EXPECT_EQ(inp_Update(), 0);
  EXPECT_EQ(inp_state.lastkey, 0);
  EXPECT_EQ(inp_state.key[kA], 0);
  EXPECT_EQ(inp_state.keyreleased[kA], 1);
  // Pressed and released within one poll: typed once.
  pl_InputInjectKey(0xC8, 1);
  pl_InputInjectKey(0xC8, 0);
  // The key is already up at the poll, yet the press is reported once, so a quick tap between two
  // frames is not lost. 20 ticks later it must not have started to repeat.
  EXPECT_EQ(inp_Update(), 0xC8);
  Tick(20);
  EXPECT_EQ(inp_Update(), 0);
}

// While input is disabled, releases still reach the key table and presses do not. Without the
// first rule a key held when input was switched off would stay down for good.
TEST_F(Inp, DisabledInput) {
  const int kEsc = 0x01, kA = 0x1E;
  pl_InputInjectKey(kEsc, 1);
  inp_Update();
  inp_state.disabled = 1;
  pl_InputInjectKey(kEsc, 0);  // released meanwhile
  pl_InputInjectKey(kA, 1);    // ignored
  EXPECT_EQ(inp_Update(), 0);
  EXPECT_EQ(inp_state.key[kEsc], 0);
  EXPECT_EQ(inp_state.key[kA], 0);
  Click(kLeft);
  EXPECT_EQ(Count(Frames(4), &inp_MouseState::lreleased), 0);
  inp_state.disabled = 0;
  // kA is still physically down when input comes back. Neither a late press nor a repeat may come
  // from it, and 30 ticks cover the first repeat at 15 and several later ones.
  for (int t = 0; t < 30; ++t) {
    Tick(1);
    inp_Update();
    EXPECT_EQ(inp_state.lastkey, 0) << t;
  }
}

// The steps fit 120 * notches * (256 + speed) / 256, truncated: speed -128 gives 60 and 256 gives
// 240. At -255 the result is 0.47, so the step is 0 and neither direction flag is set.
TEST_F(Inp, WheelSteps) {
  struct {
    int speed_value, notches;
    uint32_t up, down;
    int step;
  } cases[] = {{0, 1, 1, 0, 120},     {0, -2, 0, 1, -240}, {-128, 1, 1, 0, 60},
               {256, 1, 1, 0, 240},   {-255, 1, 0, 0, 0},  {-128, -1, 0, 1, -60}};
  for (const auto& c : cases) {
    inp_SetMouseSpeed(c.speed_value);
    // wheelcount keeps a running sum over frames, so only its growth in this frame can be compared
    // with the step.
    int count = inp_state.wheelcount;
    pl_InputInjectWheel(c.notches);
    Frame();
    EXPECT_EQ(inp_state.mouse.wheelup, c.up) << c.speed_value << " " << c.notches;
    EXPECT_EQ(inp_state.mouse.wheeldown, c.down) << c.speed_value << " " << c.notches;
    EXPECT_EQ(inp_state.mouse.wheel, c.step) << c.speed_value << " " << c.notches;
    EXPECT_EQ(inp_state.wheelcount - count, c.step) << c.speed_value << " " << c.notches;
    auto later = Frames(2);  // for one frame only
    EXPECT_EQ(Count(later, &inp_MouseState::wheelup) + Count(later, &inp_MouseState::wheeldown), 0);
    EXPECT_EQ(inp_state.mouse.wheel, 0);
  }
}

// Bits 0 to 2 of the mask stand for left pressed, released and down, bits 3 to 5 for the same on
// the right. With swap set the two sides change places: 0x10 then clears lreleased, and 0x24, both
// down bits, clears both sides as before.
TEST_F(Inp, ClearButtonsByMask) {
  struct {
    int mask, swap;
    std::vector<uint32_t inp_MouseState::*> cleared;
  } cases[] = {
      {0x01, 0, {&inp_MouseState::lpressed}},
      {0x02, 0, {&inp_MouseState::lreleased}},
      {0x04, 0, {&inp_MouseState::ldown}},
      {0x08, 0, {&inp_MouseState::rpressed}},
      {0x10, 0, {&inp_MouseState::rreleased}},
      {0x20, 0, {&inp_MouseState::rdown}},
      {0x01, 1, {&inp_MouseState::rpressed}},
      {0x10, 1, {&inp_MouseState::lreleased}},
      {0x24, 1, {&inp_MouseState::rdown, &inp_MouseState::ldown}},
  };
  uint32_t inp_MouseState::*all[] = {&inp_MouseState::lpressed,  &inp_MouseState::lreleased,
                                      &inp_MouseState::ldown,     &inp_MouseState::rpressed,
                                      &inp_MouseState::rreleased, &inp_MouseState::rdown};
  for (const auto& c : cases) {
    // Every flag starts at 1, so a flag cleared by mistake shows up as well as one that was
    // missed.
    for (auto f : all) inp_state.mouse.*f = 1;
    inp_state.swap = c.swap;
    EXPECT_EQ(inp_ClearButtons(c.mask), 0);
    for (auto f : all) {
      bool cleared = false;
      // The comparison binds tighter than |=, so this collects whether f is in the row's list.
      for (auto g : c.cleared) cleared |= f == g;
      EXPECT_EQ(inp_state.mouse.*f, cleared ? 0u : 1u) << c.mask << " " << c.swap;
    }
  }
  inp_state.swap = 0;
  // The flags set by hand match no real button, so they are wiped before the part that uses real
  // events.
  inp_state.mouse = inp_MouseState{};
  Frames(2);

  // A consumed click does not come back in a later frame.
  Click(kLeft);
  inp_PollMouse();
  // The first update shows the press and the second the release. The click is cleared in the very
  // frame that reports it, and later frames must not bring it back from saved state.
  inp_Update();
  inp_Update();
  ASSERT_EQ(inp_state.mouse.lreleased, 1u);
  inp_ClearButtons(0x2);
  EXPECT_EQ(Count(Frames(4), &inp_MouseState::lreleased), 0);
}

// Swapping moves the whole click to the other side: one left press and one left release, and
// nothing on the right.
TEST_F(Inp, SwappedButtons) {
  inp_state.swap = 1;
  Click(kRight);
  auto v = Frames(4);
  EXPECT_EQ(Count(v, &inp_MouseState::lreleased), 1);
  EXPECT_EQ(Count(v, &inp_MouseState::lpressed), 1);
  EXPECT_EQ(Count(v, &inp_MouseState::rreleased), 0);
  EXPECT_EQ(Count(v, &inp_MouseState::rpressed), 0);
}

TEST_F(Inp, ResetButtons) {
  Press(kLeft);
  Press(kRight);
  Press(kMiddle);
  // The three presses make three states, so four frames take in all of them before the resets.
  Frames(4);
  ASSERT_EQ(inp_state.mouse.ldown, 1u);
  ASSERT_EQ(inp_state.mouse.rdown, 1u);
  // The reset takes effect at once, without an update, and it lasts: the button is still
  // physically held, yet the next frames do not set rdown again. The left button is not touched,
  // so ldown counts in both frames.
  inp_ResetRightButton();
  EXPECT_EQ(inp_state.mouse.rdown, 0u);
  EXPECT_EQ(inp_state.mouse.ldown, 1u);
  auto v = Frames(2);
  EXPECT_EQ(Count(v, &inp_MouseState::rdown), 0);
  EXPECT_EQ(Count(v, &inp_MouseState::ldown), 2);
  inp_ResetMouseButtons();
  v = Frames(2);
  EXPECT_EQ(Count(v, &inp_MouseState::ldown), 0);
  EXPECT_EQ(Count(v, &inp_MouseState::rdown), 0);
  // inp_ResetMouseButtons covers left and right only; the held middle button stays down.
  EXPECT_EQ(inp_state.mouse.mdown, 1u);
}

// ignorerelease works for one release and then clears itself, so the next click is reported
// normally.
TEST_F(Inp, IgnoredRelease) {
  inp_state.ignorerelease = 1;
  Click(kLeft);
  EXPECT_EQ(Count(Frames(4), &inp_MouseState::lreleased), 0);
  EXPECT_EQ(inp_state.ignorerelease, 0);
  // The swallowed release left no last click: the next one is no double click.
  Tick(5);
  Click(kLeft);
  auto v = Frames(4);
  EXPECT_EQ(Count(v, &inp_MouseState::lreleased), 1);
  EXPECT_EQ(Count(v, &inp_MouseState::ldouble), 0);
}

// The pointer adds up scaled movement and is then held inside minx..maxx and miny..maxy. dx and dy
// describe one frame only and fall back to 0 in a frame without movement.
TEST_F(Inp, MovementSpeedAndClamp) {
  inp_SetMousePos(100, 100);
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 100);
  inp_SetMouseSpeed(256);  // twice as fast
  // Speed 256 doubles the movement: 100 + 2 * 10 = 120 and 100 - 2 * 20 = 60.
  pl_InputInjectMouseMove(10, -20);
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 120);
  EXPECT_EQ(inp_state.mouse.y, 60);
  EXPECT_EQ(inp_state.mouse.dx, 20);
  EXPECT_EQ(inp_state.mouse.dy, -40);
  Frame();
  EXPECT_EQ(inp_state.mouse.dx, 0);
  EXPECT_EQ(inp_state.mouse.x, 120);
  pl_InputInjectMouseMove(2000, 0);
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 799);
  inp_state.minx = 50;
  // Two large moves in one frame must add up without wrapping. In 16 bits the x sum of -60000
  // would become 5536 and push the pointer to the right edge instead of to minx.
  pl_InputInjectMouseMove(-30000, 30000);
  pl_InputInjectMouseMove(-30000, 30000);
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 50);
  EXPECT_EQ(inp_state.mouse.y, 599);
  // speed / 256 times the movement, truncated
  inp_SetMouseSpeed(128);
  // Speed 128 gives a factor of 1.5, so 3 becomes 4.5. Both signs are cut toward zero, giving 4
  // and -4.
  pl_InputInjectMouseMove(3, -3);
  Frame();
  EXPECT_EQ(inp_state.mouse.dx, 4);
  EXPECT_EQ(inp_state.mouse.dy, -4);
}

TEST_F(Inp, FollowSystemCursorWindowed) {
  inp_Close();
  // SetUp opened the unit without cursor following, so it is closed and opened again with the
  // other flags.
  ASSERT_EQ(inp_Open(nullptr, nullptr, INP_SHARED_MOUSE | INP_FOLLOW_CURSOR), 1);
  EXPECT_EQ(inp_state.windowed, 1);
  pl_InputSetCursorPos(nullptr, 300, 250);
  pl_InputInjectMouseMove(5, 5);
  // The pointer takes the system cursor's place, 300 + 5 and 250 + 5, instead of adding the
  // movement to its own old position.
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 305);
  EXPECT_EQ(inp_state.mouse.y, 255);
  // In windowed mode the unit leaves the system cursor alone.
  inp_SetMousePos(10, 10);
  int x = 0, y = 0;
  pl_InputGetCursorPos(nullptr, &x, &y);
  EXPECT_EQ(x, 305);
  // The cursor may leave the allowed area, but the pointer may not: 900 is held at 799 and -20 at
  // 0.
  pl_InputSetCursorPos(nullptr, 900, -20);
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 799);
  EXPECT_EQ(inp_state.mouse.y, 0);
}

// In full screen the pointer adds up movement, and the system cursor is only a gauge that is read
// against the window's centre, 400, 300, and then put back there.
TEST_F(Inp, FollowSystemCursorFullScreen) {
  inp_Close();
  window_ = pl_InputCreateWindow(800, 600, 0);
  ASSERT_NE(window_, nullptr);
  ASSERT_EQ(inp_Open(window_, nullptr, INP_FOLLOW_CURSOR), 1);  // exclusive mouse
  // Full screen is set by hand after opening; the window itself is an ordinary 800 by 600 one.
  inp_state.windowed = 0;
  inp_SetMousePos(400, 300);
  pl_InputInjectMouseMove(10, -5);
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 410);
  EXPECT_EQ(inp_state.mouse.y, 295);
  // The system cursor moved by other means: the pointer moves as far, and
  // the cursor goes back to the centre.
  pl_InputSetCursorPos(nullptr, 420, 290);
  // The cursor stands 20 right of and 10 above the centre, so the pointer goes from 410, 295 to
  // 430, 285.
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 430);
  EXPECT_EQ(inp_state.mouse.y, 285);
  int x = 0, y = 0;
  pl_InputGetCursorPos(window_, &x, &y);
  EXPECT_EQ(x, 400);
  EXPECT_EQ(y, 300);
  pl_InputPumpEvents();  // the warp's own motion is no movement
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 430);
}

TEST_F(Inp, OpenAndAcquire) {
  inp_Close();
  // After inp_Close there are no devices, so acquiring reports 0. The same holds after a failed
  // inp_Open below, which must not leave a half-open unit behind.
  EXPECT_EQ(inp_AcquireMouse(1), 0);
  // An exclusive keyboard needs a window; a refused mouse level does not matter.
  EXPECT_EQ(inp_Open(nullptr, nullptr, INP_EXCLUSIVE_KEYBOARD), 0);
  EXPECT_EQ(inp_AcquireKeyboard(1), 0);
  EXPECT_EQ(inp_AcquireMouse(1), 0);
  ASSERT_EQ(inp_Open(nullptr, nullptr, 0), 1);
  EXPECT_EQ(inp_state.mouse.x, 0);
  // The start position of 200, 200 appears with the first frame; right after opening the pointer
  // still reads 0.
  Frame();
  EXPECT_EQ(inp_state.mouse.x, 200);
  EXPECT_EQ(inp_state.mouse.y, 200);
  EXPECT_EQ(inp_state.wheelcount, 0);

  // Released devices lose what happens meanwhile.
  EXPECT_EQ(inp_AcquireMouse(0), 1);
  EXPECT_EQ(inp_AcquireKeyboard(0), 1);
  Click(kLeft);
  pl_InputInjectKey(0x1E, 1);
  EXPECT_EQ(inp_AcquireMouse(1), 1);
  EXPECT_EQ(inp_AcquireKeyboard(1), 1);
  // The key is still physically down when the keyboard is acquired again, yet it reads as up,
  // because its press fell in the released time.
  EXPECT_EQ(Count(Frames(4), &inp_MouseState::lreleased), 0);
  EXPECT_EQ(inp_state.key[0x1E], 0);

  inp_Close();
  window_ = pl_InputCreateWindow(320, 240, 0);
  ASSERT_NE(window_, nullptr);
  // The flag that was refused without a window now works, and key events reach the unit through
  // the exclusive keyboard.
  EXPECT_EQ(inp_Open(window_, nullptr, INP_EXCLUSIVE_KEYBOARD), 1);
  pl_InputInjectKey(0x1F, 1);
  EXPECT_EQ(inp_Update(), 0x1F);
}

// Each row gives the modifiers, the scan code and the expected character, where 0 means none. The
// layout is applied to the key position: 0x15 gives 'z' and 0x2C gives 'y'. Control with a letter
// yields the place of that letter in the alphabet, so control with 0x2C gives 0x19, which is 25
// for 'y'.
TEST(InpChars, GermanLayout) {
  ASSERT_EQ(inp_Open(nullptr, nullptr, INP_SHARED_MOUSE), 1);
  struct {
    int shift, control, alt, scan, ch;
  } cases[] = {
      {0, 0, 0, 0x47, '7'}, {0, 0, 0, 0x48, '8'}, {0, 0, 0, 0x49, '9'}, {0, 0, 0, 0x4A, '-'},
      {0, 0, 0, 0x4B, '4'}, {0, 0, 0, 0x4C, '5'}, {0, 0, 0, 0x4D, '6'}, {0, 0, 0, 0x4E, '+'},
      {0, 0, 0, 0x4F, '1'}, {0, 0, 0, 0x50, '2'}, {0, 0, 0, 0x51, '3'}, {0, 0, 0, 0x52, '0'},
      {1, 0, 0, 0x4E, '+'},  // keypad keys ignore the shift
      {0, 0, 0, 0x1E, 'a'}, {1, 0, 0, 0x1E, 'A'}, {0, 0, 0, 0x15, 'z'}, {0, 0, 0, 0x2C, 'y'},
      {1, 0, 0, 0x15, 'Z'}, {0, 0, 0, 0x02, '1'}, {1, 0, 0, 0x02, '!'}, {1, 0, 0, 0x03, '"'},
      {1, 0, 0, 0x04, 0xA7}, {1, 0, 0, 0x08, '/'}, {1, 0, 0, 0x0B, '='}, {0, 0, 0, 0x0C, 0xDF},
      {1, 0, 0, 0x0C, '?'}, {0, 0, 0, 0x1A, 0xFC}, {1, 0, 0, 0x1A, 0xDC}, {0, 0, 0, 0x27, 0xF6},
      {0, 0, 0, 0x28, 0xE4}, {1, 0, 0, 0x28, 0xC4}, {0, 0, 0, 0x1B, '+'}, {1, 0, 0, 0x1B, '*'},
      {0, 0, 0, 0x2B, '#'}, {1, 0, 0, 0x2B, '\''}, {0, 0, 0, 0x35, '-'}, {1, 0, 0, 0x35, '_'},
      {1, 0, 0, 0x33, ';'}, {1, 0, 0, 0x34, ':'}, {0, 0, 0, 0x56, '<'}, {1, 0, 0, 0x56, '>'},
      {0, 0, 0, 0x29, '^'}, {1, 0, 0, 0x29, 0xB0}, {0, 0, 0, 0x39, ' '},
      // AltGr counts as alt
      {0, 0, 1, 0x10, '@'}, {0, 0, 1, 0x12, 0x80}, {0, 0, 1, 0x08, '{'}, {0, 0, 1, 0x09, '['},
      {0, 0, 1, 0x0A, ']'}, {0, 0, 1, 0x0B, '}'}, {0, 0, 1, 0x0C, '\\'}, {0, 0, 1, 0x1B, '~'},
      {0, 0, 1, 0x56, '|'}, {0, 0, 1, 0x32, 0xB5}, {0, 0, 1, 0x03, 0xB2}, {0, 0, 1, 0x04, 0xB3},
      {0, 1, 1, 0x10, 0},    // control and alt together are not stored
      // control keys and control with a letter
      {0, 0, 0, 0x1C, '\r'}, {0, 0, 0, 0x0E, 0x08}, {0, 0, 0, 0x0F, '\t'}, {0, 0, 0, 0x01, 0x1B},
      {0, 1, 0, 0x1E, 0x01}, {0, 1, 0, 0x2C, 0x19},
      // nothing
      {0, 0, 0, 0x3B, 0}, {1, 0, 0, 0x39, 0}, {0, 0, 1, 0x1E, 0}, {0, 0, 0, 0x9C, 0},
      {1, 0, 0, 0xC8, 0}, {0, 0, 0, 0xB5, 0}, {0, 0, 0, 0xFF, 0}, {0, 0, 0, 0x00, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inp_ScanCodeToChar(c.shift, c.control, c.alt, c.scan), c.ch)
        << c.shift << c.control << c.alt << " " << std::hex << c.scan;
  inp_Close();
}

}  // namespace
