// viewer: opens the display device and the 3D engine (headless under
// SDL_VIDEODRIVER=offscreen), builds a universe, renders one engine frame
// and writes it as a PNG picture.
//
//   viewer --out FILE.png [--scene NAME] [--width W] [--height H]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "png_io.h"
#include "viewer_scenes.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: viewer --out FILE.png [--scene NAME] [--width W] [--height H]\nscenes:");
  for (const std::string& s : viewer_SceneNames()) std::fprintf(stderr, " %s", s.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

void NoExit(void) {}

int Run(const std::string& out, const std::string& scene, int w, int h) {
  if (!pl_WindowCreate("viewer", w, h, 0)) return std::fprintf(stderr, "viewer: no window\n"), 1;
  if (!dd_EnumAdapters(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "viewer: no display device\n");
    pl_WindowDestroy();
    return 1;
  }
  dd_FreeAdapters();
  const uint32_t sw = dd_CurrentMode.width, sh = dd_CurrentMode.height;
  const tp_d3openparams p = d3s_OpenParams(sw, sh);
  int code = 1;
  if (d3_Open(&p)) {
    d3_CreateCameras();
    if (!viewer_BuildScene(scene)) {
      std::fprintf(stderr, "viewer: cannot build scene \"%s\"\n", scene.c_str());
    } else {
      d3_Frame();
      png_Image img;
      img.w = static_cast<int>(sw);
      img.h = static_cast<int>(sh);
      img.argb.resize(static_cast<size_t>(sw) * sh);
      std::string err;
      if (pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), img.argb.data(), img.argb.size()) != PL_GFX8_OK)
        std::fprintf(stderr, "viewer: cannot read the frame\n");
      else if (!png_Write(out, img, &err))
        std::fprintf(stderr, "viewer: %s\n", err.c_str());
      else
        code = 0;
    }
    d3_Close();
  } else {
    std::fprintf(stderr, "viewer: the engine did not open\n");
  }
  viewer_FreeScene();
  dd_Close();
  pl_WindowDestroy();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out, scene = "boxes";
  int w = 640, h = 480;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--out") out = v;
    else if (a == "--scene") scene = v;
    else if (a == "--width") w = std::atoi(v);
    else if (a == "--height") h = std::atoi(v);
    else return Usage();
  }
  if (out.empty() || w <= 0 || h <= 0) return Usage();
  m_init(4096);
  err_Open(NoExit, nullptr, nullptr, 0);
  const int code = Run(out, scene, w, h);
  err_Close();
  m_shutdown();
  return code;
}
