// Characters: the per-frame cost of the characters' update (and their
// objects' animation) for 200 characters walking on a town grid (paths,
// re-planning where they meet, new walks as old ones end) against 200
// standing, measured interleaved in one run; prints the medians and their
// ratio. Both groups live in one town universe; the one not measured is
// frozen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "ch.h"
#include "ch_intern.h"
#include "ch_models.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_io.h"
#include "d3_services.h"
#include "d3_shapes.h"
#include "d3sm.h"
#include "d8_vesa.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_window.h"
#include "tb.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
// An odd round count gives each median a true middle value.
constexpr int kFigures = 200, kSide = 128, kFrames = 60, kRounds = 7;
constexpr float kCell = 20.0f;

void NoExit(void) {}

void WriteWalk(const fs::path& dir) {
  ch_models::WriteStream(dir / "animations/character/MANN/bewegung/gehen_MANN.baf",
                         ch_models::Frames(ch_models::kFigure, 25, 0.0f, 1.0f));
}

std::vector<ch_t*> g_walkers, g_standers;

// Touches only the frozen bit, so a walker's other state and its queue survive the rounds it sits
// out. The cast is there because ~ widens the mask to int.
void Freeze(std::vector<ch_t*>& group, bool frozen) {
  for (ch_t* c : group) {
    if (frozen) c->state |= CH_ST_FROZEN;
    else c->state &= static_cast<uint16_t>(~CH_ST_FROZEN);
  }
}

// Keeps every walker walking: a new target in the walkers' half as a walk ends.
void Rewalk() {
  // Only an empty queue gets a new walk; adding one each frame would pile up actions behind the
  // walk in progress.
  for (ch_t* c : g_walkers)
    if (!c->queue) ch_AddAction(c, CH_ACT_WALK, 2 + ch_rnd(56), 2 + ch_rnd(kSide - 4), 0);
}

// Returns the mean over kFrames frames, the cost of handing out new walks included. ch_Update is
// called the same way for both groups, so the caller must freeze the other group first; the
// animation loop covers just the group being measured. Nothing is drawn here.
double MsPerFrame(bool walking) {
  const auto t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    tb_Ticks.fetch_add(2);
    if (walking) Rewalk();
    ch_CommitOffsets();
    ch_Update();
    ch_ShowOffsets();
    for (ch_t* c : walking ? g_walkers : g_standers) d3_AnimateObject(c->object, tb_Ticks.load());
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The last argument 0 keeps a video driver the user has already set.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // The process id keeps the folders of parallel runs apart.
  const fs::path dir = fs::temp_directory_path() / ("ch_bench_" + std::to_string(::getpid()));
  // The animation has to be on disk before vfs_init takes this folder as the root of the file
  // tree.
  WriteWalk(dir);
  m_init(16384);
  err_Open(NoExit, nullptr, nullptr, 0);
  if (!pl_WindowCreate("ch_bench", 640, 480, 0) || !dd_EnumAdapters(640, 480, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "ch_bench: no display device\n");
    return 1;
  }
  dd_FreeAdapters();
  const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!d3_Open(&p)) {
    std::fprintf(stderr, "ch_bench: the engine did not open\n");
    return 1;
  }
  d3_CreateCameras();
  vfs_init(dir.c_str(), 0);
  tb_Ticks.store(1000);
  if (!ch_models::AddSquare("figur_MANN", ch_models::kFigure, 0, "bench:model") || !ch_Open()) {
    std::fprintf(stderr, "ch_bench: the characters did not open\n");
    return 1;
  }
  ch_ResetGameState();
  tp_supermap* g = d3sm_Create(nullptr, kSide, D3SM_MASK_WALK);
  g->origin = tp_vec{0, 0, 0};
  g->cell_x = g->cell_z = kCell;
  g->step_h = 1.0f;
  for (int i = 0; i < kSide * kSide; ++i) {
    g->heights[i] = 0;
    g->cells[i] = tp_supermapcell{};
    // A few blocks to walk around.
    const int x = i % kSide, y = i / kSide;
    // Walls stand in columns 8, 24, 40 and so on, ten rows long with six open rows after each.
    // Cell 136 is x 8, y 1 and becomes a border; cell 1288 is x 8, y 10 and stays open.
    g->cells[i].klass = (x % 16 == 8 && y % 16 < 10) ? D3SM_BORDER : D3SM_PFLASTER;
  }
  d3_Universe->walkgrid = g;
  d3_Universe->walkgrid_size = kSide;
  ch_SaveGridClasses(g, 0);
  // Walkers in columns 2..58, standers 3 cells apart from column 80 on.
  for (int i = 0; i < kFigures; ++i) {
    // The half cell puts a figure in the middle of its cell. Figure 199 gets column 14, row 114,
    // so x 290 and z 2290. Start columns run 2, 6, 10 up to 54 and so miss the wall columns.
    const tp_vec w{(2.5f + (i % 14) * 4) * kCell, 0, (2.5f + (i / 14) * 8) * kCell};
    const tp_vec s{(80.5f + (i % 15) * 3) * kCell, 0, (2.5f + (i / 15) * 3) * kCell};
    ch_t* a = ch_CreateWithMesh("figur_MANN", &w);
    ch_t* b = ch_CreateWithMesh("figur_MANN", &s);
    if (!a || !b) {
      std::fprintf(stderr, "ch_bench: a character could not be made\n");
      return 1;
    }
    g_walkers.push_back(a);
    g_standers.push_back(b);
  }
  std::vector<double> walking, standing;
  Freeze(g_standers, true);
  // The result is dropped, so the cost of giving all walkers their first walk at once stays out of
  // the first round.
  MsPerFrame(true);  // the walks start
  for (int r = 0; r < kRounds; ++r) {
    Freeze(g_standers, true);
    Freeze(g_walkers, false);
    walking.push_back(MsPerFrame(true));
    // Frozen walkers keep their queues, and the standing run hands out no walks, so the next round
    // resumes the same walks.
    Freeze(g_walkers, true);
    Freeze(g_standers, false);
    standing.push_back(MsPerFrame(false));
  }
  int moving = 0;
  // A walk that ended in the last frames run has no successor yet, so this can be below 200.
  for (ch_t* c : g_walkers) moving += c->queue != nullptr;
  const double w = Median(walking), s = Median(standing);
  std::printf("ch_bench: %d characters walking (%d with a walk at the end), %d standing; median of %d rounds\n",
              kFigures, moving, kFigures, kRounds);
  std::printf("  standing   %8.3f ms per frame\n", s);
  std::printf("  walking    %8.3f ms per frame\n", w);
  if (s > 0) std::printf("  ratio      %8.2f\n", w / s);
  std::fflush(stdout);

  // Characters point to engine objects, so they close before the engine, and the engine before its
  // display device.
  ch_Close();
  d3_Close();
  vfs_exit(0);
  dd_Close();
  pl_WindowDestroy();
  m_shutdown();
  err_Close();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
