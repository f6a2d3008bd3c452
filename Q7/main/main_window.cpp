// The main window and its window procedure.
#include "main_window.h"

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_paint.h"
#include "d3.h"
#include "d8_vesa.h"
#include "gfx.h"
#include "inp.h"
#include "main.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "sfx.h"
#include "shp.h"
#include "sv.h"
#include "tb.h"

namespace {
bool g_window_open;
main_DeviceHook g_weather_release, g_weather_restore;
main_ResetTraceFn g_trace;

// Window timers.
enum { TIMER_DEVICE = 1, TIMER_SOUND = 2 };
bool g_activation_pending;       // an activation waits for the device
bool g_sound_retried;            // a sound retry ran at g_sound_retry_time
uint32_t g_sound_retry_time;
std::vector<long> g_sound_waiting;  // outputs whose retry waits for the timer

void Trace(const char* step) {
  if (g_trace) g_trace(step);
}

void ReleaseWeather() {
  if (g_weather_release) g_weather_release();
}
void RestoreWeather() {
  if (g_weather_restore) g_weather_restore();
}
// The render-to-surface object with the texture forms' page surfaces drawn through it.
void ReleaseRenderToSurface() {
  d2_ReleaseFormSurfaces();
  gfx_OnLostDevice();
}
void RestoreRenderToSurface() {
  gfx_OnResetDevice();
  d2_RestoreFormSurfaces();
}
void RestoreQuadBuffer() { shp_CreateQuadBuffer(); }

struct ResetStep {
  const char* release_name;
  void (*release)(void);
  const char* restore_name;
  void (*restore)(void);
  bool weather;  // runs only with a hook
};
// Released top to bottom before the reset, restored bottom to top after it.
const ResetStep kResetSteps[] = {
    {"release weather", ReleaseWeather, "restore weather", RestoreWeather, true},
    {"release back buffer", d2_ReleaseBackBuffer, "restore back buffer", d2_AcquireBackBuffer, false},
    {"release render-to-surface", ReleaseRenderToSurface, "restore render-to-surface", RestoreRenderToSurface, false},
    {"release quad buffer", shp_ReleaseQuadBuffer, "restore quad buffer", RestoreQuadBuffer, false},
};

// true when the device was reset.
bool ResetDevice() {
  for (const ResetStep& s : kResetSteps)
    if (!s.weather || g_weather_release) {
      Trace(s.release_name);
      s.release();
    }
  Trace("reset device");
  const bool reset = d3_ResetDevice();
  for (int i = static_cast<int>(std::size(kResetSteps)) - 1; i >= 0; --i) {
    const ResetStep& s = kResetSteps[i];
    if (!s.weather || g_weather_restore) {
      Trace(s.restore_name);
      s.restore();
    }
  }
  return reset;
}

void Reacquire(long output) {
  g_sound_retried = true;
  g_sound_retry_time = pl_WindowTime();
  sfx_ReacquireDigOutput(reinterpret_cast<sfx_output*>(output), pl_WindowHandle(), MAIN_MSG_SOUND_RETRY);
}

// A failed re-acquisition comes back at once; it is tried again at most once per retry period.
void SoundRetry(long output) {
  if (g_sound_retried && pl_WindowTime() - g_sound_retry_time < MAIN_RETRY_MS) {
    for (long o : g_sound_waiting)
      if (o == output) return;
    g_sound_waiting.push_back(output);
    pl_WindowSetTimer(TIMER_SOUND, MAIN_RETRY_MS);
    return;
  }
  Reacquire(output);
}

void SoundTimer() {
  pl_WindowKillTimer(TIMER_SOUND);
  std::vector<long> waiting;
  waiting.swap(g_sound_waiting);
  for (long o : waiting) Reacquire(o);
}

void Activate() {
  if (!sv_WindowInactive) return;
  if (main_DisplayOpen) {
    const int level = dd_TestCooperativeLevel();
    bool wait = level == PL_GFX8_LOST;
    // A reset that fails leaves the window inactive and is tried again, so
    // that no frame draws on a device that is still lost.
    if (level == PL_GFX8_NOTRESET && !ResetDevice()) wait = true;
    if (wait) {
      // The device cannot be reset yet: asked again by the timer, never waited for here.
      g_activation_pending = true;
      pl_WindowSetTimer(TIMER_DEVICE, MAIN_RETRY_MS);
      return;
    }
  }
  g_activation_pending = false;
  pl_WindowKillTimer(TIMER_DEVICE);
  tb_Paused = 0;
  sfx_ReacquireAllDigOutputs(pl_WindowHandle(), MAIN_MSG_SOUND_RETRY);
  inp_AcquireMouse(1);
  inp_AcquireKeyboard(1);
  sv_WindowInactive = 0;
}

void Deactivate() {
  // A switch away ends the wait for the device; the next activation asks again.
  g_activation_pending = false;
  pl_WindowKillTimer(TIMER_DEVICE);
  if (sv_WindowInactive) return;
  sv_WindowInactive = 1;
  if (main_DisplayOpen) {
    inp_AcquireMouse(0);
    inp_AcquireKeyboard(0);
    sfx_ReleaseAllDigOutputs();
    tb_Paused = 1;
  }
  // SDL cannot move a window to the bottom of the z-order: it stays where it is.
}

long Proc(int message, long param1, long param2, void* user) {
  return main_WindowProc(user, message, param1, param2);
}

void PostFromSound(void* window, unsigned message, uintptr_t wparam, intptr_t lparam) {
  (void)window;
  pl_WindowPostMessage(static_cast<int>(message), static_cast<long>(wparam), static_cast<long>(lparam));
}
}  // namespace

long main_WindowProc(void* window, int message, long param1, long param2) {
  (void)window;
  switch (message) {
    case PL_WM_CLOSE:
    case PL_WM_DESTROY: pl_WindowPostMessage(PL_WM_QUIT, 0, 0); return 0;
    case PL_WM_PAINT: return 0;  // nothing is painted by the system
    case PL_WM_ERASEBKGND:
      if (d2_ScreenSurf && d2_ScreenSurf->surface) gfx_ClearSurface(d2_ScreenSurf);
      return 1;
    case PL_WM_MOUSEWHEEL: return 1;  // the input layer reads the wheel
    case PL_WM_POWER:
      if (param1 == PL_POWER_QUERYSUSPEND) return MAIN_DENY_SUSPEND;
      return pl_WindowDefProc(message, param1, param2);
    case MAIN_MSG_SOUND_RETRY: SoundRetry(param1); return 0;
    case PL_WM_TIMER:
      if (param1 == TIMER_DEVICE) {
        pl_WindowKillTimer(TIMER_DEVICE);
        if (g_activation_pending) Activate();
        return 0;
      }
      if (param1 == TIMER_SOUND) {
        SoundTimer();
        return 0;
      }
      return pl_WindowDefProc(message, param1, param2);
    case PL_WM_ACTIVATE:
      if (param1)
        Activate();
      else
        Deactivate();
      return 0;
    default: return pl_WindowDefProc(message, param1, param2);
  }
}

int main_CreateWindow(int windowed) {
  if (g_window_open) return 1;
  // Windowed, the drawing area has the resolution; full screen covers the desktop.
  const unsigned flags = PL_WINDOW_VISIBLE | (windowed ? 0u : static_cast<unsigned>(PL_WINDOW_FULLSCREEN));
  if (!pl_WindowCreate("Die Zarne - Version 1.05", main_ScreenWidth, main_ScreenHeight, flags)) return 0;
  g_window_open = true;
  // A new window starts active.
  sv_WindowInactive = 0;
  g_activation_pending = false;
  g_sound_retried = false;
  g_sound_waiting.clear();
  pl_WindowSetProc(Proc, pl_WindowHandle());
  sfx_SetPostMessageFunc(PostFromSound);
  pl_WindowRaise();
  pl_WindowPump();
  return 1;
}

void main_CloseWindow(void) {
  if (!g_window_open) return;
  g_window_open = false;
  sfx_SetPostMessageFunc(nullptr);
  pl_WindowDestroy();
  g_activation_pending = false;
  g_sound_waiting.clear();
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

void main_SetScreenSaver(int on) { pl_WindowSetScreenSaver(on); }
int main_IsScreenSaverActive(void) { return pl_WindowScreenSaverEnabled(); }

void main_SetWeatherBufferHooks(main_DeviceHook release, main_DeviceHook restore) {
  g_weather_release = release;
  g_weather_restore = restore;
}

void main_SetResetTrace(main_ResetTraceFn trace) { g_trace = trace; }

int main_ActivationPending(void) { return g_activation_pending ? 1 : 0; }
