// uiview: opens the display device, the 3D engine's texture table and the 2D
// layer (headless under SDL_VIDEODRIVER=offscreen) on the sample data set,
// builds one interface scene (windows, forms, buttons, sliders, window
// texts, the cursor, fades), runs a few frames of input and drawing and
// writes the last frame as a PNG picture.
//
//   uiview --out FILE.png [--scene NAME] [--form NAME] [--script FILE]
//          [--frames N] [--width W] [--height H] [--data DIR]
//   uiview --list
// DIR is the game data folder (its "gfx" folder is the file tree, its
// "game" folder holds the interface catalogue). --form loads a form file
// ("forms\NAME.form") over the scene. A script (the input steps of
// tests/support/ui_script.h, and "form NAME") runs after the scene's own
// frames, through the input unit, before the picture is taken.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d3.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "err.h"
#include "gamedata_dir.h"
#include "inp.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "shp.h"
#include "png_io.h"
#include "tb.h"
#include "ts.h"
#include "txt.h"
#include "ui_script.h"
#include "uiview_scenes.h"
#include "vfs.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: uiview --out FILE.png [--scene NAME] [--form NAME] [--script FILE] [--frames N]\n"
               "              [--width W] [--height H] [--data DIR]\n"
               "       uiview --list\n");
  return 2;
}

void NoExit(void) {}

// A whole decimal number within [lo, hi].
bool Number(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

struct Options {
  std::string out, scene, form, script, data = DefaultGameData();
  int w = 800, h = 600;
  long frames = -1;  // the scene's own count
};

// Writes the back buffer as a PNG picture.
bool Shoot(const std::string& path, uint32_t w, uint32_t h) {
  png_Image img;
  img.w = static_cast<int>(w);
  img.h = static_cast<int>(h);
  img.argb.resize(static_cast<size_t>(w) * h);
  std::string err;
  if (pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), img.argb.data(), img.argb.size()) != PL_GFX8_OK) {
    std::fprintf(stderr, "uiview: cannot read the frame\n");
    return false;
  }
  for (uint32_t& p : img.argb) p |= 0xFF000000u;  // the screen is opaque
  if (!png_Write(path, img, &err)) {
    std::fprintf(stderr, "uiview: %s\n", err.c_str());
    return false;
  }
  return true;
}

// Set-up steps a script may hold besides its input steps.
const ui_OpSpec kScriptOps[] = {{"form", 1, 1, 0}};

// One frame: the clock, the interface's input, the drawing.
void Frame() {
  tb_TimerProc();
  d2_HandleMouse();
  shp_ResetQuadState();  // the depth counter restarts each frame
  d2_DrawAll(1);
}

// The script's steps after the scene: input steps as device events through
// the input unit, "form NAME" loads a form. false with the reason.
bool RunScript(const std::vector<ui_Step>& steps, std::string* why) {
  for (const ui_Step& s : steps) {
    if (!ui_IsInputOp(s)) {
      if (d2_LoadForm(0, 0, s.args[0].c_str()) < 0) {
        *why = "line " + std::to_string(s.line) + ": cannot load the form \"" + s.args[0] + "\"";
        return false;
      }
      continue;
    }
    for (int f = 0; f < ui_StepFrames(s); ++f) {
      ui_InjectFrame(s, f, inp_state.mouse.x, inp_state.mouse.y);
      inp_PollMouse();
      inp_Update();
      Frame();
    }
  }
  return true;
}

int RunLayer(const Options& o, uint32_t sw, uint32_t sh) {
  std::vector<ui_Step> steps;
  std::string why;
  if (!o.script.empty() && !ui_LoadScript(o.script.c_str(), kScriptOps, 1, &steps, &why)) {
    std::fprintf(stderr, "uiview: script %s: %s\n", o.script.c_str(), why.c_str());
    return 1;
  }
  const std::string game = o.data + "/game/";
  if (!d2_Open(pl_WindowHandle(), static_cast<int>(sw), static_cast<int>(sh), game.c_str(), "zarne.gfx")) {
    std::fprintf(stderr, "uiview: the 2D layer did not open on %szarne.gfx\n", game.c_str());
    return 1;
  }
  const bool input = !steps.empty() && inp_Open(nullptr, nullptr, INP_SHARED_MOUSE);
  if (!steps.empty() && !input) {
    std::fprintf(stderr, "uiview: no input devices for the script\n");
    d2_Close();
    return 1;
  }
  // The clock runs by frames, not by the timer: one tick a frame.
  tb_Ticks = 1000;
  tb_Ticks3 = 0;
  inp_state.follow = 1;
  inp_state.minx = inp_state.miny = 0;
  inp_state.maxx = static_cast<int32_t>(sw) - 1;
  inp_state.maxy = static_cast<int32_t>(sh) - 1;
  if (input) {
    inp_SetMouseSpeed(0);
    inp_PollMouse();
    inp_Update();
  }
  d2_ResetInputState();

  int code = 1;
  uiv_Scene scene;
  if (!o.scene.empty() && !uiv_BuildScene(o.scene, &scene, &why)) {
    std::fprintf(stderr, "uiview: scene \"%s\": %s\n", o.scene.c_str(), why.c_str());
  } else if (!o.form.empty() && d2_LoadForm(0, 0, o.form.c_str()) < 0) {
    std::fprintf(stderr, "uiview: cannot load the form \"%s\"\n", o.form.c_str());
  } else {
    // The scene's own frames place the mouse directly; a script's frames
    // go through the input unit.
    const int frames = o.frames >= 0 ? static_cast<int>(o.frames) : scene.frames;
    for (int f = 0; f < frames; f++) {
      if (!input) uiv_StepInput(&scene, f);
      Frame();
    }
    if (!RunScript(steps, &why))
      std::fprintf(stderr, "uiview: script %s: %s\n", o.script.c_str(), why.c_str());
    else
      code = Shoot(o.out, sw, sh) ? 0 : 1;
  }
  uiv_FreeScene(&scene);
  if (input) inp_Close();
  d2_ResetInputState();
  d2_Close();
  return code;
}

int Run(const Options& o) {
  const std::string gfx = o.data + "/gfx/";
  if (!vfs_init(gfx.c_str(), 0)) return std::fprintf(stderr, "uiview: no graphics folder %s\n", gfx.c_str()), 1;
  txt_SetLanguage("german");
  if (!txt_loadTextFile("system")) std::fprintf(stderr, "uiview: no text file \"system\" (titles stay empty)\n");
  if (!pl_WindowCreate("uiview", o.w, o.h, 0)) {
    txt_FreeTextFiles();
    vfs_exit(0);
    return std::fprintf(stderr, "uiview: no window\n"), 1;
  }
  int code = 1;
  if (!dd_EnumAdapters(static_cast<uint32_t>(o.w), static_cast<uint32_t>(o.h), 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "uiview: no display device\n");
  } else {
    dd_FreeAdapters();
    const uint32_t sw = dd_CurrentMode.width, sh = dd_CurrentMode.height;
    const tp_d3openparams p = d3s_OpenParams(sw, sh);
    if (d3_Open(&p)) {
      ts_SetTexturePath("textures/");
      code = RunLayer(o, sw, sh);
      d3_Close();
    } else {
      std::fprintf(stderr, "uiview: the engine did not open\n");
    }
    dd_Close();
  }
  pl_WindowDestroy();
  txt_FreeTextFiles();
  vfs_exit(0);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      for (const std::string& s : uiv_SceneNames()) std::printf("%s\n", s.c_str());
      return 0;
    }
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    long n = 0;
    if (a == "--out") {
      o.out = v;
    } else if (a == "--scene") {
      o.scene = v;
    } else if (a == "--form") {
      o.form = v;
    } else if (a == "--script") {
      o.script = v;
    } else if (a == "--data") {
      o.data = v;
    } else if (a == "--frames") {
      if (!Number(v, 0, 100000, &n)) return Usage();
      o.frames = n;
    } else if (a == "--width" || a == "--height") {
      if (!Number(v, 1, 8192, &n)) return Usage();
      (a == "--width" ? o.w : o.h) = static_cast<int>(n);
    } else {
      return Usage();
    }
  }
  if (o.out.empty() || o.data.empty() || (o.scene.empty() && o.form.empty())) return Usage();
  m_init(48000);
  err_Open(NoExit, nullptr, nullptr, 0);
  int code = Run(o);
  err_Close();
  // Everything the layer, the engine and the files took is given back.
  if (const int left = m_GetTotals().cur_blocks) {
    std::fprintf(stderr, "uiview: %d blocks still allocated\n", left);
    code = 1;
  }
  m_shutdown();
  return code;
}
