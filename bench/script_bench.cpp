// The interpreter on a loop of arithmetic statements in multi-step mode
// against the same arithmetic as a C++ loop, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "evt.h"
#include "m_alloc.h"
#include "vfs.h"

namespace fs = std::filesystem;

static const int kIterations = 200000;
static const int kStatementsPerIteration = 2;  // the assignment and the increment
static const int kRounds = 5;

static int32_t g_result;
static int32_t Result(void** args) {
  g_result = evt_ArgInt(args, 0);
  return 0;
}

// x = x + i * 3 - 7 without precedence: ((x + i) * 3) - 7, wrapping.
__attribute__((noinline)) static int32_t Native(int32_t n) {
  uint32_t x = 0;
  for (int32_t i = 0; i < n;) {
    x = (x + (uint32_t)i) * 3u - 7u;
    asm volatile("" : "+r"(x));  // one statement at a time, as the script does
    i++;
  }
  return (int32_t)x;
}

int main() {
  m_init(4096);
  fs::path dir = fs::temp_directory_path() /
                 ("zarne_script_bench." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "scripts");
  std::ofstream(dir / "scripts" / "bench.esc") << "int i; int x;\n"
                                                  "void main(int n) {\n"
                                                  "#multistep\n"
                                                  "i = 0; x = 0;\n"
                                                  "while (i < n) { x = x + i * 3 - 7; i++; }\n"
                                                  "Result(x);\n"
                                                  "}\n";
  if (!vfs_init((dir.string() + "/").c_str(), 0) || !evt_Open()) {
    std::fprintf(stderr, "script_bench: cannot open the file tree in %s\n", dir.c_str());
    return 1;
  }
  // The whole loop runs in one slice: a bound above its statements.
  evt_SetSliceLimit(4L * kIterations);
  evt_ImportCommand("Result", Result, EVT_VOID, 1, EVT_INT);
  double script = 1e9, native = 1e9;
  int32_t native_result = 0;
  for (int r = 0; r < kRounds; ++r) {
    evt_t* sc = evt_LoadScriptByName("bench.esc");
    if (!sc || !evt_RunScript(sc, 1, kIterations)) {
      std::fprintf(stderr, "script_bench: the script does not start\n");
      return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    evt_UpdateScripts();  // multi-step: the whole loop runs in this one frame
    auto t1 = std::chrono::steady_clock::now();
    volatile int32_t count = kIterations;
    native_result = Native(count);
    auto t2 = std::chrono::steady_clock::now();
    script = std::min(script, std::chrono::duration<double>(t1 - t0).count());
    native = std::min(native, std::chrono::duration<double>(t2 - t1).count());
    evt_UnloadAllScripts();
  }
  evt_Close();
  vfs_exit(0);
  fs::remove_all(dir);
  if (g_result != native_result) {
    std::fprintf(stderr, "script_bench: results differ (%d, %d)\n", g_result, native_result);
    return 1;
  }
  double n = (double)kIterations * kStatementsPerIteration;
  std::printf("script: %.0f statements/s (%.3f s for %.0f)\n", n / script, script, n);
  std::printf("C++:    %.0f statements/s (%.6f s)\n", n / native, native);
  std::printf("ratio C++ / script: %.0f\n", script / native);
  return 0;
}
