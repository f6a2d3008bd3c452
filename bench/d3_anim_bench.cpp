// Animated meshes: the per-frame cost (update and draw through d3_Frame) of
// 200 sample figures playing the sample walk, against the same 200 figures
// standing still, in one run; prints both and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "d3.h"
#include "d3_anim.h"
#include "d3_io.h"
#include "d3_services.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_window.h"
#include "tb.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 640, kH = 480, kFrames = 40, kFigures = 200;

// Runs five untimed frames, then averages kFrames timed ones. Each frame first adds 4 to tb_Ticks,
// so one call adds 5 + 40 = 45 steps, or 180 ticks, however long the frames take.
double MsPerFrame() {
  auto frame = [] {
    tb_Ticks.fetch_add(4);
    d3_Frame();
  };
  for (int i = 0; i < 5; ++i) frame();
  const auto t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i) frame();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
}

void NoExit(void) {}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // The model file is rewritten on its first load: work on copies.
  // The build's sample data beside the program's folder (<build>/bin).
  const fs::path data = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "gamedata/gfx";
  // The process id in the folder name keeps runs at the same time from sharing one working copy.
  const fs::path dir = fs::temp_directory_path() / ("d3_anim_bench_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::create_directories(dir / "objects");
  fs::create_directories(dir / "animations/bewegung");
  // With ec passed, a failed copy is reported there instead of thrown. The second copy runs only
  // after the first succeeded, as it would otherwise overwrite the first error.
  fs::copy_file(data / "objects/figur.bgf", dir / "objects/figur.bgf", ec);
  if (!ec) fs::copy_file(data / "animations/bewegung/gehen.baf", dir / "animations/bewegung/gehen.baf", ec);
  if (ec) {
    std::fprintf(stderr, "d3_anim_bench: the sample data is not built (%s)\n", ec.message().c_str());
    return 1;
  }
  m_init(16384);
  err_Open(NoExit, nullptr, nullptr, 0);
  if (!pl_WindowCreate("d3_anim_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "d3_anim_bench: no display device\n");
    return 1;
  }
  dd_FreeAdapters();
  // The screen size comes from the current display mode, so this has to follow the creation of the
  // device.
  const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!d3_Open(&p)) {
    std::fprintf(stderr, "d3_anim_bench: the engine did not open\n");
    return 1;
  }
  d3_CreateCameras();
  // The file system is rooted at the temporary copy, so the rewrite on first load does not touch
  // the build's sample data.
  vfs_init(dir.c_str(), 0);
  d3_SetBasePath("objects/");
  // The names given here, "figur" and "gehen", are the ones by which the objects and their
  // animation are requested below.
  if (!d3_LoadStockModel("figur", nullptr) || !d3_LoadAnimStream("bewegung/gehen.baf", "gehen", 1)) {
    std::fprintf(stderr, "d3_anim_bench: the sample figure or walk did not load\n");
    return 1;
  }
  // 20 x 10 figures in front of the camera.
  std::vector<tp_d3object*> figures;
  // i % 20 is the column and i / 20 the row. Figure 0 stands at x -570, z 300 and figure 199 at x
  // 570, z 1020, so the block is centred on x = 0.
  for (int i = 0; i < kFigures; ++i) {
    const tp_vec pos{-570.0f + 60.0f * (i % 20), -100.0f, 300.0f + 80.0f * (i / 20)}, angles{0, 0, 0};
    // A figure that cannot be created is left out; the printed count then falls below kFigures.
    if (tp_d3object* o = d3_CreateObject(nullptr, &pos, &angles, "figur")) figures.push_back(o);
  }
  // The standing side must be measured first, because the walk is then attached to these same
  // figures and stays on them.
  const double still = MsPerFrame();
  // Read before the walking frames run, so that the count belongs to the standing side.
  const int drawn_still = d3_GetPolysDrawn();
  int attached = 0;
  // Only figures with draw data can take the walk, on their first instance. The count of successes
  // is printed beside the number of figures, so a partly animated run can be recognised.
  for (tp_d3object* o : figures)
    if (o->draw && d3_AttachAnim(&o->draw->inst[0], "gehen", 0, 0, D3AC_RUNNING)) ++attached;
  const double walking = MsPerFrame();
  const int drawn_walking = d3_GetPolysDrawn();

  std::printf("d3_anim_bench: %d figures, %d walking; %d / %d triangles drawn\n", static_cast<int>(figures.size()),
              attached, drawn_still, drawn_walking);
  std::printf("  standing still  %8.3f ms per frame\n", still);
  std::printf("  walking         %8.3f ms per frame\n", walking);
  if (still > 0) std::printf("  ratio           %8.2f\n", walking / still);

  // The engine closes before the file system and the device it was opened on. The working copy is
  // deleted last, with ec so that a failed removal does not throw.
  d3_Close();
  vfs_exit(0);
  dd_Close();
  pl_WindowDestroy();
  err_Close();
  m_shutdown();
  fs::remove_all(dir, ec);
  return 0;
}
