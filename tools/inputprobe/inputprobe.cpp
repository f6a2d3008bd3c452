// inputprobe: shows what the input unit makes of the keyboard and the mouse.
//   inputprobe            opens a window; prints keys (scan code, character)
//                         and mouse events until Escape or the window closes
//   inputprobe --selftest injects a click, a double click, a right drag, a
//                         wheel notch and a held key, and prints the same lines
#include <cstdio>
#include <cstring>

#include "inp.h"
#include "pl_input.h"
#include "pl_time.h"
#include "tb.h"

namespace {

// Prints a frame's line only when something differs from the call before, so an idle window stays
// silent. The last mouse state and held key live in statics, which makes the output depend on one
// call per frame, in frame order.
void PrintFrame(unsigned frame, int key, int held) {
  const inp_MouseState& m = inp_state.mouse;
  struct {
    uint32_t v;
    const char* name;
  } flags[] = {{m.lpressed, "left-pressed"},   {m.lreleased, "left-click"},
               {m.ldouble, "left-double"},     {m.lcancelled, "left-hold"},
               {m.rpressed, "right-pressed"},  {m.rreleased, "right-click"},
               {m.rhold, "right-hold"},        {m.mpressed, "middle-pressed"},
               {m.mhold, "middle-hold"},       {m.wheelup, "wheel-up"},
               {m.wheeldown, "wheel-down"}};
  static inp_MouseState last;
  static int last_key;
  // A flag falling back to 0 is a change too, so a line with position alone can follow an event. A
  // key in key prints even when it repeats; held prints only when its value changes.
  bool changed = std::memcmp(&last, &m, sizeof(m)) != 0 || key != 0 || held != last_key;
  last = m;
  last_key = held;
  if (!changed) return;
  std::printf("%6u  pos %4d,%4d  move %4d,%4d", frame, m.x, m.y, m.dx, m.dy);
  for (const auto& f : flags)
    if (f.v) std::printf("  %s", f.name);
  if (m.wheel) std::printf("  wheel-step %d", m.wheel);
  if (key) {
    int shift = inp_state.key[0x2A] || inp_state.key[0x36];
    int ch = inp_ScanCodeToChar(shift, 0, inp_state.key[0xB8], key);
    std::printf("  key 0x%02X", key);
    // Codes below 0x20 print no character, and those from 0x80 up show as '?', which keeps the
    // output plain ASCII.
    if (ch >= 0x20) std::printf(" '%c'", ch < 0x80 ? ch : '?');
  }
  if (held) std::printf("  held 0x%02X", held);
  std::printf("\n");
}

int SelfTest() {
  if (!inp_Open(nullptr, nullptr, INP_SHARED_MOUSE)) return 1;
  unsigned frame = 0;
  // Calls the timer routine by hand, so time passes in counted ticks instead of by the clock. The
  // ticks come before the poll and the update, and PrintFrame reads the state those two leave. The
  // frame number runs on across calls: the first click starts at frame 0, the second at 4, the
  // drag at 8.
  auto run = [&](int frames, int ticks_per_frame) {
    for (int i = 0; i < frames; ++i, ++frame) {
      for (int t = 0; t < ticks_per_frame; ++t) tb_TimerProc();
      inp_PollMouse();
      int held = inp_Update();
      PrintFrame(frame, inp_state.lastkey, held);
    }
  };
  std::printf("-- click, then a double click\n");
  pl_InputInjectMouseButton(0, 1);
  // Press and release are both queued before the next poll, with no frame between them.
  pl_InputInjectMouseButton(0, 0);
  run(4, 1);
  pl_InputInjectMouseButton(0, 1);
  pl_InputInjectMouseButton(0, 0);
  run(4, 1);
  std::printf("-- right drag\n");
  pl_InputInjectMouseButton(1, 1);
  run(2, 1);
  pl_InputInjectMouseMove(12, 5);
  run(3, 1);
  pl_InputInjectMouseButton(1, 0);
  run(3, 1);
  std::printf("-- wheel notch\n");
  pl_InputInjectWheel(1);
  run(3, 1);
  std::printf("-- key held for 30 ticks\n");
  pl_InputInjectKey(0x1E, 1);
  // The key stays down for frames 19 to 48; the release is injected before frame 49.
  run(30, 1);
  pl_InputInjectKey(0x1E, 0);
  run(1, 1);
  inp_Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before any window is created; arguments after --selftest are ignored.
  if (argc > 1 && std::strcmp(argv[1], "--selftest") == 0) return SelfTest();
  if (argc > 1) {
    std::fprintf(stderr, "usage: inputprobe [--selftest]\n");
    return 2;
  }
  void* window = pl_InputCreateWindow(800, 600, 1);
  if (!window) {
    std::fprintf(stderr, "inputprobe: no window\n");
    return 1;
  }
  if (!tb_Open(14, 0) || !inp_Open(window, nullptr, INP_SHARED_MOUSE | INP_FOLLOW_CURSOR)) {
    std::fprintf(stderr, "inputprobe: cannot open the time base or the input devices\n");
    pl_InputDestroyWindow(window);
    return 1;
  }
  std::printf("Escape ends.\n");
  for (unsigned frame = 0;; ++frame) {
    if (pl_InputPumpEvents()) break;
    inp_PollMouse();
    int held = inp_Update();
    PrintFrame(frame, inp_state.lastkey, held);
    // Tested after PrintFrame, so the Escape press still gets its line.
    if (inp_state.lastkey == 0x01) break;
    // Holds the loop to about 60 frames a second at most.
    pl_SleepMs(16);
  }
  // Closed in reverse order of opening; the window goes last because the input unit was opened on
  // it.
  inp_Close();
  tb_Close();
  pl_InputDestroyWindow(window);
  return 0;
}
