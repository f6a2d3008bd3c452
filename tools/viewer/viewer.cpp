// viewer: opens the display device and the 3D engine (headless under
// SDL_VIDEODRIVER=offscreen) on the sample data set's graphics folder,
// builds a universe, renders one engine frame and writes it as a PNG picture.
//
//   viewer --out FILE.png [--scene NAME] [--width W] [--height H]
//          [--data DIR] [--time T] [--seed S]
// DIR is the game data folder (its "gfx" folder is the file tree); T the
// engine ticks after an animated scene's animations or a town scene's
// effects start; S the seed of the run-time generator for the effects.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d3t_weather.h"
#include "d8_vesa.h"
#include "err.h"
#include "gamedata_dir.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "png_io.h"
#include "ts.h"
#include "vfs.h"
#include "viewer_scenes.h"
#include "viewer_shapes.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: viewer --out FILE.png [--scene NAME] [--width W] [--height H] [--data DIR] [--time T]"
               " [--seed S]\n"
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
  std::string out, scene = "boxes", data = DefaultGameData();
  int w = 640, h = 480;
  long time = -1;  // none given
  long seed = -1;  // none given
};

int Run(const Options& o) {
  const std::string gfx = o.data + "/gfx/";
  if (!vfs_init(gfx.c_str(), 0)) return std::fprintf(stderr, "viewer: no graphics folder %s\n", gfx.c_str()), 1;
  if (!pl_WindowCreate("viewer", o.w, o.h, 0)) {
    vfs_exit(0);
    return std::fprintf(stderr, "viewer: no window\n"), 1;
  }
  if (!dd_EnumAdapters(static_cast<uint32_t>(o.w), static_cast<uint32_t>(o.h), 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "viewer: no display device\n");
    pl_WindowDestroy();
    vfs_exit(0);
    return 1;
  }
  dd_FreeAdapters();
  const uint32_t sw = dd_CurrentMode.width, sh = dd_CurrentMode.height;
  const tp_d3openparams p = d3s_OpenParams(sw, sh);
  int code = 1;
  if (d3_Open(&p)) {
    d3t_Open();
    d3_CreateCameras();
    ts_SetTexturePath("textures/");
    d3_SetBasePath("objects/");
    // The 2D scene draws shapes over a plain background, without a universe.
    const bool shapes = o.scene == "shapes";
    std::string why;
    if (shapes && (o.time >= 0 || o.seed >= 0)) {
      std::fprintf(stderr, "viewer: the shapes scene takes no time and no seed\n");
    } else if (shapes && !viewer_DrawShapes(o.data, &why)) {
      std::fprintf(stderr, "viewer: shapes: %s\n", why.c_str());
    } else if (!shapes && !viewer_BuildScene(o.scene, o.time, o.seed)) {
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
    d3t_Close();
    d3_Close();
  } else {
    std::fprintf(stderr, "viewer: the engine did not open\n");
  }
  viewer_FreeScene();
  dd_Close();
  pl_WindowDestroy();
  vfs_exit(0);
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
  m_init(4096);
  err_Open(NoExit, nullptr, nullptr, 0);
  const int code = Run(o);
  err_Close();
  m_shutdown();
  return code;
}
