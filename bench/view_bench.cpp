// The town view's frame: the frame function under the town's flag word with
// the heads-up display open, the pointer hovering over a building, that
// building's info panel and three picked persons, against the engine's
// frame and present alone, over the same universe and camera at 800 x 600.
// One run of each side per round, the sides alternating over several
// rounds; prints the median of each side and of the rounds' ratios (goal:
// within 1.3x).
#include <cstdio>
#include <vector>

#include "bench_timing.h"
#include "d2_input.h"
#include "d3.h"
#include "d8_vesa.h"
#include "inp.h"
#include "main_state.h"
#include "sv.h"
#include "sv_pick.h"
#include "town_bench.h"

namespace {

void TownFrame() { MASTER(nullptr, MF_WORD_TOWN); }

void EngineFrame() {
  d3_Frame();
  dd_Present();
}

void Run() {
  std::vector<double> town, engine, ratio;
  for (int r = 0; r < kTownRounds; ++r) {
    town.push_back(bench_TownMsPerFrame(TownFrame));
    engine.push_back(bench_TownMsPerFrame(EngineFrame));
    if (engine.back() > 0) ratio.push_back(town.back() / engine.back());
  }
  const double a = bench_Median(town), b = bench_Median(engine);
  std::printf("view_bench: town view at round 5, 9:45, %d rounds of %d frames, %dx%d\n", kTownRounds, kTownFrames, kTownW,
              kTownH);
  std::printf("  hovered: \"%s\" at %d,%d\n", sv_Pick.hover_building ? d2_CursorText : "nothing", inp_state.mouse.x,
              inp_state.mouse.y);
  std::printf("  HUD, hover, panel, %d picked   %8.3f ms per frame (median)\n", sv_IsPicked(1) + sv_IsPicked(2) + sv_IsPicked(3), a);
  std::printf("  engine frame and present      %8.3f ms per frame (median)\n", b);
  if (!ratio.empty())
    std::printf("  ratio                         %8.2f   (median of the rounds' ratios; goal within 1.3x)\n",
                bench_Median(ratio));
}

}  // namespace

int main() { return bench_TownMain(TownBench{"view_bench", 0, nullptr, nullptr, Run, nullptr}); }
