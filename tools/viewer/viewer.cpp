// viewer: opens the display device and the 3D engine (headless under
// SDL_VIDEODRIVER=offscreen) on the sample data set's graphics folder,
// builds a universe, renders one engine frame and writes it as a PNG picture.
//
//   viewer --out FILE.png [--scene NAME] [--width W] [--height H]
//          [--data DIR] [--time T] [--seed S]
//   viewer --out FILE.png --scene NAME --script FILE [--width W] [--height H] [--data DIR]
// DIR is the game data folder (its "gfx" folder is the file tree); T the
// engine ticks after an animated scene's animations or a town scene's
// effects start; S the seed of the run-time generator for the effects.
// With --script NAME is a scene file, scenes/NAME.ed3 of the graphics
// folder, and the script runs on it with the game's commands to its end,
// a tick a frame, before the frame is rendered; its printing and errors go
// to the standard error.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d8_vesa.h"
#include "ecmd.h"
#include "err.h"
#include "evt.h"
#include "gamedata_dir.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "png_io.h"
#include "scene_run.h"
#include "viewer_scenes.h"
#include "viewer_shapes.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: viewer --out FILE.png [--scene NAME] [--width W] [--height H] [--data DIR] [--time T]"
               " [--seed S]\n"
               "       viewer --out FILE.png --scene NAME --script FILE [--width W] [--height H] [--data DIR]\n"
               "scenes:");
  for (const std::string& s : viewer_SceneNames()) std::fprintf(stderr, " %s", s.c_str());
  std::fprintf(stderr, " shapes\n");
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
  std::string out, scene = "boxes", data = DefaultGameData(), script;
  int w = 640, h = 480;
  long time = -1;  // none given
  long seed = -1;  // none given
};

// ---- a script on a scene file

constexpr long kScriptFrames = 10000;
int g_seen;  // error ring entries written so far

void FlushErrors() {
  for (; g_seen < evt_ErrorSerial(); ++g_seen)
    if (const evt_ErrorLine* e = evt_GetErrorLine(g_seen)) std::fprintf(stderr, "viewer: script: %s\n", e->Text);
}
void PrintText(const char* text) {
  FlushErrors();
  std::fprintf(stderr, "viewer: script: %s\n", text);
}

bool RunScript(const Options& o) {
  if (!sr_LoadScene(o.scene))
    return std::fprintf(stderr, "viewer: cannot load the scene scenes/%s.ed3\n", o.scene.c_str()), false;
  static const ecmd_PrintSink sink{PrintText};
  sr_OpenScripts(&sink);
  evt_t* sc = sr_LoadScriptFile(o.script);
  if (!sc || !evt_RunScriptNoArgs(sc)) {
    FlushErrors();
    return std::fprintf(stderr, "viewer: cannot run the script %s\n", o.script.c_str()), false;
  }
  long n = 0;
  for (; n < kScriptFrames && sr_ScriptsRunning(); ++n) sr_Frame();
  FlushErrors();
  if (sr_ScriptsRunning())
    return std::fprintf(stderr, "viewer: the script still runs after %ld frames\n", n), false;
  return true;
}

int Run(const Options& o) {
  sr_Options so;
  so.data = o.data;
  so.width = o.w;
  so.height = o.h;
  std::string why;
  if (!sr_Open(so, &why)) return std::fprintf(stderr, "viewer: %s\n", why.c_str()), 1;
  const uint32_t sw = dd_CurrentMode.width, sh = dd_CurrentMode.height;
  int code = 1;
  // The 2D scene draws shapes over a plain background, without a universe.
  const bool shapes = o.scene == "shapes";
  if (shapes && (o.time >= 0 || o.seed >= 0)) {
    std::fprintf(stderr, "viewer: the shapes scene takes no time and no seed\n");
  } else if (shapes && !viewer_DrawShapes(o.data, &why)) {
    std::fprintf(stderr, "viewer: shapes: %s\n", why.c_str());
  } else if (!o.script.empty() && !RunScript(o)) {
  } else if (!shapes && o.script.empty() && !viewer_BuildScene(o.scene, o.time, o.seed)) {
    std::fprintf(stderr, "viewer: cannot build scene \"%s\"\n", o.scene.c_str());
  } else {
    if (!shapes) viewer_SceneFrame();
    png_Image img;
    img.w = static_cast<int>(sw);
    img.h = static_cast<int>(sh);
    img.argb.resize(static_cast<size_t>(sw) * sh);
    std::string err;
    if (pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), img.argb.data(), img.argb.size()) != PL_GFX8_OK)
      std::fprintf(stderr, "viewer: cannot read the frame\n");
    else if (!png_Write(o.out, img, &err))
      std::fprintf(stderr, "viewer: %s\n", err.c_str());
    else
      code = 0;
  }
  viewer_EndScene();
  sr_CloseEngine();
  viewer_FreeScene();
  sr_CloseDevice();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    long n = 0;
    if (a == "--out") {
      o.out = v;
    } else if (a == "--scene") {
      o.scene = v;
    } else if (a == "--data") {
      o.data = v;
    } else if (a == "--script") {
      o.script = v;
    } else if (a == "--width" || a == "--height") {
      if (!Number(v, 1, 8192, &n)) return Usage();
      (a == "--width" ? o.w : o.h) = static_cast<int>(n);
    } else if (a == "--time") {
      if (!Number(v, 0, INT_MAX, &n)) return Usage();
      o.time = n;
    } else if (a == "--seed") {
      if (!Number(v, 0, static_cast<long>(UINT_MAX), &n)) return Usage();
      o.seed = n;
    } else {
      return Usage();
    }
  }
  if (o.out.empty() || o.data.empty()) return Usage();
  if (!o.script.empty() && (o.time >= 0 || o.seed >= 0 || o.scene == "shapes")) return Usage();
  m_init(4096);
  err_Open(NoExit, nullptr, nullptr, 0);
  const int code = Run(o);
  err_Close();
  m_shutdown();
  return code;
}
