// The script command "SetPos" on handles of 500 objects, 100,000 calls in a
// multi-step script loop, against the same loop calling a command that only
// reads its four arguments; both loops interleaved over several rounds in
// one run, printing the medians and their ratio (goal: at most 1.5x).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "d3.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "ecmd.h"
#include "err.h"
#include "evt.h"
#include "m_alloc.h"
#include "pl_window.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

constexpr int kObjects = 500, kCalls = 100000, kRounds = 9;
constexpr uint32_t kW = 320, kH = 240;

std::vector<int32_t> g_handles;
volatile float g_sink;

void NoExit(void) {}

int32_t Handle(void** args) {
  const int32_t i = evt_ArgInt(args, 0);
  return i >= 0 && i < kObjects ? g_handles[static_cast<size_t>(i)] : 0;
}

// The baseline: a command of SetPos's signature that reads its arguments.
int32_t Read4(void** args) {
  g_sink = static_cast<float>(evt_ArgInt(args, 0)) + evt_ArgFloat(args, 1) + evt_ArgFloat(args, 2) +
           evt_ArgFloat(args, 3);
  return 0;
}

std::string Script(const char* command) {
  return "int h[" + std::to_string(kObjects) + "]; int i; int j;\n"
         "void main(int n) {\n"
         "#multistep\n"
         "j = 0; while (j < " + std::to_string(kObjects) + ") { h[j] = Handle(j); j++; }\n"
         "i = 0; j = 0;\n"
         "while (i < n) { " + command + "(h[j], i, 1, 2); j++; if (j == " + std::to_string(kObjects) +
         ") { j = 0; } i++; }\n"
         "}\n";
}

// Seconds of one run of the script, or a negative value when it did not run.
double Run(const char* name) {
  evt_t* sc = evt_LoadScriptByName(name);
  if (!sc || !evt_RunScript(sc, 1, kCalls)) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  evt_UpdateScripts();  // multi-step: the whole loop in one slice
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const bool ended = !evt_FindScriptById(sc->Id) || !(sc->Flags & EVT_RUNNING);
  evt_UnloadAllScripts();
  return ended ? t : -1;
}

}  // namespace

int main() {
  m_init(65536);
  err_Open(NoExit, nullptr, nullptr, 0);
  const fs::path dir = fs::temp_directory_path() /
                       ("zarne_ecmd_bench." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir / "scripts");
  std::ofstream(dir / "scripts" / "setpos.esc") << Script("SetPos");
  std::ofstream(dir / "scripts" / "read4.esc") << Script("Read4");
  if (!vfs_init((dir.string() + "/").c_str(), 0) || !pl_WindowCreate("ecmd_bench", kW, kH, 0) ||
      !dd_EnumAdapters(kW, kH, 1) || !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "ecmd_bench: no file tree or display device\n");
    return 1;
  }
  const tp_d3openparams p = d3s_OpenParams(kW, kH);
  if (!d3_Open(&p)) {
    std::fprintf(stderr, "ecmd_bench: the engine did not open\n");
    return 1;
  }
  d3_CreateCameras();
  for (int i = 0; i < kObjects; ++i) {
    tp_d3object* o = SpawnObject(D3_DUMMY, ("obj" + std::to_string(i)).c_str());
    d3_LinkObjectToUniverse(o);
    g_handles.push_back(ecmd_ObjectHandle(o));
  }
  evt_Open();
  evt_SetSliceLimit(20L * kCalls);
  ecmd_ImportCoreCommands(nullptr);
  ecmd_ImportObjectCommands();
  evt_ImportCommand("Handle", Handle, EVT_INT, 1, EVT_INT);
  evt_ImportCommand("Read4", Read4, EVT_VOID, 4, EVT_INT, EVT_FLOAT, EVT_FLOAT, EVT_FLOAT);

  std::vector<double> setpos, read4;
  for (int r = 0; r < kRounds; ++r) {
    const double a = Run("setpos.esc"), b = Run("read4.esc");
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "ecmd_bench: a script did not run to its end\n");
      return 1;
    }
    setpos.push_back(a);
    read4.push_back(b);
  }
  const tp_d3object* last = ecmd_ObjectOf(g_handles.back());
  const double ms = bench_Median(setpos) * 1e3, base = bench_Median(read4) * 1e3;
  std::printf("ecmd_bench: %d SetPos calls on %d objects %.2f ms, reading four arguments %.2f ms (medians of %d)\n",
              kCalls, kObjects, ms, base, kRounds);
  std::printf("ecmd_bench: last object at x %.0f\n", last ? last->pos.x : -1.0f);
  std::printf("ecmd_bench: ratio %.2fx (goal at most 1.5x)\n", base > 0 ? ms / base : 0.0);
  evt_Close();
  d3_Close();
  dd_Close();
  pl_WindowDestroy();
  vfs_exit(0);
  fs::remove_all(dir);
  err_Close();
  return 0;
}
