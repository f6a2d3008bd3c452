// The town frame with particles and rain: the sample town at noon with 32
// emitters of 128 particles each and 500 raindrops, against the same town
// without them, in one run. The two sides alternate over several rounds on
// a town built afresh for each round, in turn one side first and the other;
// prints the median of each side and their ratio (goal: within 1.5x).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "bench_timing.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d3par.h"
#include "d3t_weather.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_glbench.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "viewer_effects.h"
#include "viewer_town.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 640, kH = 480, kFrames = 20, kRounds = 8;
constexpr int kEmitters = 32, kParticles = 128, kDrops = 500;

double MsPerFrame() { return bench_MsPerFrame(viewer_EffectsFrame, kFrames); }

void NoExit(void) {}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 0);
  // Model files are rewritten on their first load: work on a copy of the
  // build's sample data (<build>/gamedata beside <build>/bin).
  const fs::path data = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "gamedata/gfx";
  const fs::path dir = fs::temp_directory_path() / ("d3_particle_bench_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::copy(data, dir, fs::copy_options::recursive, ec);
  if (ec || !fs::exists(dir / "scenes/stadt_Augsburg.ed3")) {
    std::fprintf(stderr, "d3_particle_bench: the sample data is not built (%s)\n", ec.message().c_str());
    fs::remove_all(dir, ec);
    return 1;
  }
  m_init(16384);
  err_Open(NoExit, nullptr, nullptr, 0);
  int code = 1;
  if (!pl_WindowCreate("d3_particle_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "d3_particle_bench: no display device\n");
  } else {
    dd_FreeAdapters();
    const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
    vfs_init((dir.string() + "/").c_str(), 0);
    if (!d3_Open(&p)) {
      std::fprintf(stderr, "d3_particle_bench: the engine did not open\n");
    } else {
      d3t_Open();
      d3_CreateCameras();
      ts_SetTexturePath("textures/");
      d3_SetBasePath("objects/");
      std::vector<double> with, without;
      int made = kEmitters;
      double draws = 0;  // particle draw calls per frame
      bool built = true;
      // Alternating rounds on a town built again for each: the bare side
      // first in even rounds, the side with the effects first in odd ones
      // (the effects then go again before the bare side).
      for (int r = 0; r < kRounds && built; ++r) {
        viewer_StopEffects();
        built = viewer_BuildTown(3) && viewer_AddWalkGrid();
        if (!built) break;
        pl_srand(4711);
        if (r % 2 == 0) without.push_back(MsPerFrame());
        made = std::min(made, viewer_AddTownEmitters(kEmitters, kParticles));
        built = viewer_StartRain(kDrops);
        if (!built) break;
        d3par_BufferInfo before{}, after{};
        d3par_GetBufferInfo(&before);
        with.push_back(MsPerFrame());
        d3par_GetBufferInfo(&after);
        draws = static_cast<double>(after.draws - before.draws) / (kFrames + 3);
        if (r % 2 == 1) {
          viewer_StopEffects();
          without.push_back(MsPerFrame());
        }
      }
      viewer_StopEffects();
      if (!built) {
        std::fprintf(stderr, "d3_particle_bench: the town or its rain did not build\n");
      } else if (made != kEmitters) {
        std::fprintf(stderr, "d3_particle_bench: only %d of %d emitters were made\n", made, kEmitters);
      } else {
        const double a = bench_Median(with), b = bench_Median(without);
        std::printf("d3_particle_bench: town at noon, %d rounds of %d frames, %dx%d\n", kRounds, kFrames, kW, kH);
        std::printf("  %d emitters of %d particles, %d raindrops  %8.3f ms per frame (median)\n", kEmitters,
                    kParticles, kDrops, a);
        std::printf("  particle draw calls per frame           %8.1f\n", draws);
        std::printf("  the town alone                          %8.3f ms per frame (median)\n", b);
        if (b > 0) std::printf("  ratio                                   %8.2f   (goal within 1.5x)\n", a / b);
        code = 0;
      }
      d3t_Close();
      d3_Close();
    }
    vfs_exit(0);
    dd_Close();
  }
  pl_WindowDestroy();
  err_Close();
  m_shutdown();
  fs::remove_all(dir, ec);
  return code;
}
