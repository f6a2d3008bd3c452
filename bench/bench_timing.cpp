/*
 * Times a run of frames as one span and picks medians by sorting a copy of the samples.
 */
#include "bench_timing.h"

#include <algorithm>
#include <chrono>

#include "pl_glbench.h"
#include "tb.h"

double bench_MsPerFrame(void (*frame)(void), int frames) {
  using Clock = std::chrono::steady_clock;
  auto one = [frame] {
    tb_Ticks.fetch_add(4);
    frame();
    pl_glbench_Finish();
  };
  for (int i = 0; i < 3; ++i) one();
  const auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) one();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
}

double bench_Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With 7 values the index is 3, the fourth smallest.
  return v[v.size() / 2];
}
