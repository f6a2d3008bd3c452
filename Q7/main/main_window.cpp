// The main window and its window procedure.
#include "main.h"

#include <cstdint>
#include <initializer_list>

#include "d8_vesa.h"
#include "pl_gfx8.h"
#include "pl_window.h"

namespace {
bool g_window_open;
}  // namespace

int main_CreateWindow(int windowed) {
  if (g_window_open) return 1;
  // Windowed, the drawing area has the resolution; full screen covers the desktop.
  const unsigned flags = PL_WINDOW_VISIBLE | (windowed ? 0u : static_cast<unsigned>(PL_WINDOW_FULLSCREEN));
  if (!pl_WindowCreate("Die Zarne - Version 1.05", main_ScreenWidth, main_ScreenHeight, flags)) return 0;
  g_window_open = true;
  pl_WindowPump();
  return 1;
}

void main_CloseWindow(void) {
  if (!g_window_open) return;
  g_window_open = false;
  pl_WindowDestroy();
}

int main_ChooseDisplayMode(uint32_t count, const ModeInfo* modes) {
  if (!modes) return -1;
  int first = -1;
  for (uint32_t format : {PL_FMT_R5G6B5, PL_FMT_X1R5G5B5, PL_FMT_A1R5G5B5, PL_FMT_A4R4G4B4}) {
    for (uint32_t i = 0; i < count; ++i) {
      const ModeInfo& m = modes[i];
      if (m.width != static_cast<uint32_t>(main_ScreenWidth) || m.height != static_cast<uint32_t>(main_ScreenHeight))
        continue;
      if (first < 0) first = static_cast<int>(i);
      if (m.format == format) return static_cast<int>(i);
    }
  }
  return first;
}

