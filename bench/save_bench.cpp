// Saving and loading the sample town (tools/saveprobe's town) against
// writing and reading the same inflated byte count in one gzip call through
// the file tree, interleaved in the same run; medians of several rounds, at
// each town size.
//
//   save_bench [--objects N[,N...]] [GAMEDATA]   (default 1000,5000,20000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_timing.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "ls.h"
#include "ls_intern.h"
#include "save_town.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

// Each round adds one time per side, so every median below is taken over 15 samples, 8 from even
// rounds and 7 from odd ones.
const int kRounds = 15;
// The goals are only printed beside the measured ratios. Missing one does not change the exit
// code.
const double kGoalSave = 1.5, kGoalLoad = 1.5;


// The wrappers turn nonzero-is-success into bool for bench_Seconds, whose negative times RunSize
// treats as failed runs.
bool SaveTown() { return ls_SaveGame("town.sav", "Bench", LS_FLAG_SAVE) != 0; }
bool LoadTown() { return ls_LoadGame("town.sav") != 0; }

// The whole block in one gzip write.
bool WritePlain(const std::vector<uint8_t>& block) {
  t_vfs_file* f = vfs_fopen("plain.bin", "wb");
  if (!f) return false;
  const long n = vfs_fwrite(block.data(), 1, block.size(), f);
  // The close comes first in the expression, so the file is closed even after a short write, and a
  // failing close counts as a failed write too.
  return vfs_fclose(f) == 0 && n == static_cast<long>(block.size());
}

// The whole block in one gzip read.
bool ReadPlain(std::vector<uint8_t>& block) {
  // Reads only as many bytes as the vector already holds, so the caller must size it to the
  // expected length first. A short read is a failure.
  t_vfs_file* f = vfs_fopen("plain.bin", "rb");
  if (!f) return false;
  const long n = vfs_fread(block.data(), 1, block.size(), f);
  vfs_fclose(f);
  return n == static_cast<long>(block.size());
}

// One town size: builds the town, times both sides, prints the figures; 0
// on success.
int RunSize(int objects, bool scene) {
  // main calls this once per town size in the same process, so the game state is reset before the
  // next town is built.
  gm_ResetSpieler();
  gm_ResetGebaeude();
  gm_ResetObjekte();
  std::vector<uint8_t> block;
  // The order matters: the town must be saved before its file can be inflated. The inflated bytes
  // then serve twice, as the payload of the plain side and as the reference for the check after
  // the last round.
  if (!st_BuildTown(objects) || !SaveTown() || (block = st_Inflated("town.sav")).empty()) {
    std::fprintf(stderr, "save_bench: no sample town of %d objects: %s\n", objects, ls_LastError());
    return 1;
  }
  std::vector<uint8_t> back(block.size());
  std::vector<double> save, write, load, read;
  bool ok = WritePlain(block) && ReadPlain(back) && back == block;  // warm both sides once
  // From here on the state being saved is one that came out of a load, so the comparison at the
  // end covers the load as well as the save.
  ok = ok && LoadTown();
  for (int r = 0; ok && r < kRounds; ++r) {
    // Alternate which side goes first.
    double a, b, c, d;
    // Swapping the order keeps one side from always running on what the other left behind. In both
    // orders the save precedes the load and the write precedes the read, so each read finds a file
    // from its own round.
    if (r % 2 == 0) {
      a = bench_Seconds(SaveTown);
      b = bench_Seconds([&] { return WritePlain(block); });
      c = bench_Seconds(LoadTown);
      d = bench_Seconds([&] { return ReadPlain(back); });
    } else {
      b = bench_Seconds([&] { return WritePlain(block); });
      a = bench_Seconds(SaveTown);
      d = bench_Seconds([&] { return ReadPlain(back); });
      c = bench_Seconds(LoadTown);
    }
    // One negative time ends the loop. Its samples are still pushed, but the error return below
    // comes before any median is taken.
    ok = a >= 0 && b >= 0 && c >= 0 && d >= 0;
    save.push_back(a);
    write.push_back(b);
    load.push_back(c);
    read.push_back(d);
  }
  // Every round overwrites town.sav, so this is the output of the last save.
  const std::vector<uint8_t> last = st_Inflated("town.sav");
  if (!ok) {
    std::fprintf(stderr, "save_bench: a round failed: %s\n", ls_LastError());
    return 1;
  }
  if (last != block) {
    std::fprintf(stderr, "save_bench: the saved town changed between rounds (%zu and %zu bytes)\n", block.size(),
                 last.size());
    return 1;
  }
  const double ms = 1e3;
  std::printf("save_bench: town of %d objects%s, %zu bytes inflated, %d rounds\n", objects,
              scene ? " in the sample town scene" : " (without the sample town's scene)", block.size(), kRounds);
  // The ratio is the quotient of the two medians, not a median of per-round ratios: medians of 3.0
  // ms and 2.0 ms print as 1.50x.
  std::printf("save: ls_SaveGame %.2f ms, one gzip write %.2f ms, ratio %.2fx (goal %.1fx)\n", bench_Median(save) * ms,
              bench_Median(write) * ms, bench_Median(save) / bench_Median(write), kGoalSave);
  std::printf("load: ls_LoadGame %.2f ms, one gzip read %.2f ms, ratio %.2fx (goal %.1fx)\n", bench_Median(load) * ms,
              bench_Median(read) * ms, bench_Median(load) / bench_Median(read), kGoalLoad);
  std::fflush(stdout);
  return 0;
}

// "1000,5000" into counts; empty when a count is not a number above 0.
std::vector<int> ParseCounts(const char* text) {
  std::vector<int> counts;
  const char* p = text;
  for (;;) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    // end == p means no digits were found, which also rejects a trailing comma: after "1000," the
    // next parse starts at the terminator. A value too large for long comes back as LONG_MAX and
    // fails the upper bound, so the cast to int below cannot overflow.
    if (end == p || n <= 0 || n > 1000000) return {};
    counts.push_back(static_cast<int>(n));
    if (*end == 0) return counts;
    if (*end != ',') return {};
    p = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1000, 5000, 20000};
  std::string gamedata = DefaultGameData();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // When --objects is the last argument it has no value and falls through to the usage message.
    if (a == "--objects" && i + 1 < argc) {
      counts = ParseCounts(argv[++i]);
      if (counts.empty()) {
        std::fprintf(stderr, "save_bench: --objects takes counts above 0, e.g. 1000,5000\n");
        return 2;
      }
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "usage: save_bench [--objects N[,N...]] [GAMEDATA]\n");
      return 2;
    } else {
      gamedata = a;
    }
  }
  if (!st_OpenModel(gamedata)) {
    std::fprintf(stderr, "save_bench: no sample model in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  std::error_code ec;
  // The process id keeps simultaneous runs apart. A folder left under the same id is removed
  // first, and the error_code overloads report failure without throwing.
  const fs::path dir = fs::temp_directory_path() / ("zarne_save_bench_" + std::to_string(getpid()));
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  int rc = 1;
  if (!vfs_init((dir.string() + "/").c_str(), 1)) {
    std::fprintf(stderr, "save_bench: cannot open %s\n", dir.c_str());
  } else {
    const bool scene = st_LoadTownScene(gamedata);
    rc = 0;
    // A size that fails sets the exit code, but the remaining sizes still run.
    for (int n : counts)
      if (RunSize(n, scene) != 0) rc = 1;
  }
  std::fflush(stdout);
  st_CloseModel();
  fs::remove_all(dir, ec);
  return rc;
}
