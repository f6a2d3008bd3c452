// Frame timing shared by the benchmarks that draw through the GL bench layer.
#pragma once
#include <chrono>
#include <vector>

// Seconds one call of f takes; negative when it returns false.
template <class F>
double bench_Seconds(F f) {
  const auto t0 = std::chrono::steady_clock::now();
  const bool ok = f();
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return ok ? t : -1;
}

// Milliseconds per frame over `frames` frames after 3 unmeasured ones; each
// frame advances the time base by 4 ticks and waits for the GL to finish.
double bench_MsPerFrame(void (*frame)(void), int frames);
// The middle value of v (the upper one of an even count); v is not empty.
double bench_Median(std::vector<double> v);
