// The town frame: the sample town with floor, water, ground shadows and sky
// through d3_Frame, against the same universe without floor, water,
// shadows and sky, in one run. The two sides alternate over several rounds;
// prints the median of each side and their ratio (goal: within 2x).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "bench_timing.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_glbench.h"
#include "pl_window.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "viewer_town.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 640, kH = 480, kFrames = 20, kRounds = 5;

double MsPerFrame() { return bench_MsPerFrame(d3_Frame, kFrames); }

void NoExit(void) {}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // Model files are rewritten on their first load: work on a copy of the
  // build's sample data (<build>/gamedata beside <build>/bin).
  const fs::path data = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "gamedata/gfx";
  const fs::path dir = fs::temp_directory_path() / ("d3_floor_bench_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::copy(data, dir, fs::copy_options::recursive, ec);
  if (ec || !fs::exists(dir / "scenes/stadt_Augsburg.ed3")) {
    std::fprintf(stderr, "d3_floor_bench: the sample data is not built (%s)\n", ec.message().c_str());
    fs::remove_all(dir, ec);
    return 1;
  }
  m_init(16384);
  err_Open(NoExit, nullptr, nullptr, 0);
  int code = 1;
  if (!pl_WindowCreate("d3_floor_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "d3_floor_bench: no display device\n");
  } else {
    dd_FreeAdapters();
    const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
    vfs_init((dir.string() + "/").c_str(), 0);
    if (!d3_Open(&p)) {
      std::fprintf(stderr, "d3_floor_bench: the engine did not open\n");
    } else {
      d3_CreateCameras();
      ts_SetTexturePath("textures/");
      d3_SetBasePath("objects/");
      std::vector<double> full, bare;
      viewer_TownDrawn with{}, without{};
      bool built = true;
      // Alternating rounds: the town is built again before each full side.
      for (int r = 0; r < kRounds && built; ++r) {
        built = viewer_BuildTown(3);
        if (!built) break;
        full.push_back(MsPerFrame());
        with = viewer_CountTown();
        viewer_StripTown();
        bare.push_back(MsPerFrame());
        without = viewer_CountTown();
      }
      if (!built) {
        std::fprintf(stderr, "d3_floor_bench: the town did not build\n");
      } else {
        const double a = bench_Median(full), b = bench_Median(bare);
        std::printf("d3_floor_bench: town at noon, %d rounds of %d frames, %dx%d\n", kRounds, kFrames, kW, kH);
        std::printf("  drawn with:    %d floor tiles, %d with water, %d shadows, %d sky triangles\n",
                    with.floor_tiles, with.water_tiles, with.shadows, with.sky_triangles);
        std::printf("  drawn without: %d floor tiles, %d with water, %d shadows, %d sky triangles\n",
                    without.floor_tiles, without.water_tiles, without.shadows, without.sky_triangles);
        std::printf("  floor, water, shadows, sky  %8.3f ms per frame (median)\n", a);
        std::printf("  objects only                %8.3f ms per frame (median)\n", b);
        if (b > 0) std::printf("  ratio                       %8.2f   (goal within 2x)\n", a / b);
        code = 0;
      }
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
