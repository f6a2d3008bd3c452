// Test display of the view: the window, the display device, the 2D layer,
// the input devices and a time base stepped by hand, opened offscreen on the
// sample data of the build with the text catalogue. Frames are driven
// through the frame function's input hook; vd_Capture reads the back buffer
// from its present hook.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d8_vesa.h"
#include "err.h"
#include "inp.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_input.h"
#include "pl_window.h"
#include "png_io.h"
#include "tb.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

struct vd_Display {
  int w = 800, h = 600;
  bool vfs = false, window = false, device = false, layer = false, input = false, timebase = false;
  bool ok() const { return layer && input && timebase; }
};

inline void vd_NoExit(void) {}

// open_err: open a quiet error handler (tests with their own leave it).
inline bool vd_Open(vd_Display* d, int w = 800, int h = 600, bool open_err = true) {
  d->w = w;
  d->h = h;
  // The stored display choice stays in the test's scratch folder.
  setenv("XDG_CONFIG_HOME", (std::filesystem::current_path() / "config").c_str(), 1);
  if (open_err) err_Open(vd_NoExit, nullptr, nullptr, 0);
  m_init(48000);
  const std::string gfx = zt_GameData("/gfx/");
  d->vfs = vfs_init(gfx.c_str(), 0) != 0;
  if (!d->vfs) return false;
  txt_SetLanguage("german");
  txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str());
  d->window = pl_WindowCreate("view_test", w, h, 0) != 0;
  if (!d->window) return false;
  d->device = dd_EnumAdapters(w, h, 1) && dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0);
  if (!d->device) return false;
  dd_FreeAdapters();
  const std::string game = zt_GameData("/game/");
  d->layer = d2_Open(pl_WindowHandle(), w, h, game.c_str(), "zarne.gfx") != 0;
  if (!d->layer) return false;
  d->input = inp_Open(nullptr, nullptr, INP_SHARED_MOUSE) != 0;
  if (!d->input) return false;
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
  inp_SetMouseSpeed(0);
  inp_state.follow = 1;
  inp_state.minx = inp_state.miny = 0;
  inp_state.maxx = w - 1;
  inp_state.maxy = h - 1;
  inp_PollMouse();
  inp_Update();
  d2_ResetInputState();
  d->timebase = tb_OpenManual(14) != 0;
  return d->timebase;
}

inline void vd_Close(vd_Display* d) {
  if (d->timebase) tb_Close();
  if (d->input) inp_Close();
  if (d->layer) {
    d2_ResetInputState();
    d2_Close();
  }
  if (d->device) dd_Close();
  if (d->window) pl_WindowDestroy();
  txt_FreeTextFiles();
  if (d->vfs) vfs_exit(0);
  m_shutdown();
  *d = vd_Display{};
}

// Moves the pointer to (x, y) by a relative move, as a device would.
inline void vd_MoveTo(int x, int y) { pl_InputInjectMouseMove(x - inp_state.mouse.x, y - inp_state.mouse.y); }

// The back buffer as an opaque picture.
inline bool vd_Capture(int w, int h, png_Image* out) {
  out->w = w;
  out->h = h;
  out->argb.assign(static_cast<size_t>(w) * h, 0);
  if (pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), out->argb.data(), out->argb.size()) != PL_GFX8_OK) return false;
  for (uint32_t& p : out->argb) p |= 0xFF000000u;
  return true;
}

// Compares a captured frame with the golden picture at NAME under the test
// data's golden folder (ZARNE_UPDATE_GOLDEN=1 writes it instead) and leaves a
// copy named after its file beside the test's run, for a look. "" when it
// matches, else what differs; *wrote tells that the golden was written.
inline std::string vd_CompareGolden(const png_Image& shot, const std::string& name, bool* wrote) {
  *wrote = false;
  const std::string golden = zt_TestData(("/golden/" + name).c_str());
  std::string err;
  png_Write(std::filesystem::path(name).filename().string(), shot, &err);
  const char* update = std::getenv("ZARNE_UPDATE_GOLDEN");
  if (update && *update && std::string(update) != "0") {
    *wrote = true;
    return png_Write(golden, shot, &err) ? "" : err;
  }
  png_Image want;
  if (!png_Read(golden, &want, &err)) return err + " (ZARNE_UPDATE_GOLDEN=1 writes it)";
  int differing = 0;
  if (!png_Compare(shot, want, 12, &differing) || differing > shot.w * shot.h / 200)
    return name + ": " + std::to_string(differing) + " pixels off";
  return "";
}
