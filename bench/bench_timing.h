// Frame timing shared by the benchmarks that draw through the GL bench layer.
#pragma once
#include <vector>

// Milliseconds per frame over `frames` frames after 3 unmeasured ones; each
// frame advances the time base by 4 ticks and waits for the GL to finish.
double bench_MsPerFrame(void (*frame)(void), int frames);
// The middle value of v (the upper one of an even count); v is not empty.
double bench_Median(std::vector<double> v);
