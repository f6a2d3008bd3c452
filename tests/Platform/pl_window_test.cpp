#include <gtest/gtest.h>

#include "pl_input.h"
#include "pl_window.h"


// The GL driver keeps allocations until the process ends: no leak report in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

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
