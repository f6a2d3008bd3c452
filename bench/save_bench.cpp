// Saving and loading the sample town (tools/saveprobe's town) against
// writing and reading the same inflated byte count in one gzip call through
// the file tree, interleaved in the same run; medians of several rounds.
//
//   save_bench [GAMEDATA]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gamedata_dir.h"
#include "ls.h"
#include "ls_intern.h"
#include "save_town.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

const int kObjects = 5000;
const int kRounds = 9;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One timed call; negative when it failed.
template <class F>
double Time(F f) {
  const double t0 = Now();
  const bool ok = f();
  const double t = Now() - t0;
  return ok ? t : -1;
}

bool SaveTown() { return ls_SaveGame("town.sav", "Bench", LS_FLAG_SAVE) != 0; }
bool LoadTown() { return ls_LoadGame("town.sav") != 0; }

// The whole block in one gzip write.
bool WritePlain(const std::vector<uint8_t>& block) {
  t_vfs_file* f = vfs_fopen("plain.bin", "wb");
  if (!f) return false;
  const long n = vfs_fwrite(block.data(), 1, block.size(), f);
  return vfs_fclose(f) == 0 && n == static_cast<long>(block.size());
}

// The whole block in one gzip read.
bool ReadPlain(std::vector<uint8_t>& block) {
  t_vfs_file* f = vfs_fopen("plain.bin", "rb");
  if (!f) return false;
  const long n = vfs_fread(block.data(), 1, block.size(), f);
  vfs_fclose(f);
  return n == static_cast<long>(block.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gamedata = argc > 1 ? std::string(argv[1]) : DefaultGameData();
  if (!st_OpenModel(gamedata)) {
    std::fprintf(stderr, "save_bench: no sample model in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  std::error_code ec;
  const fs::path dir = fs::temp_directory_path() / ("zarne_save_bench_" + std::to_string(getpid()));
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  int rc = 1;
  if (!vfs_init((dir.string() + "/").c_str(), 1)) {
    std::fprintf(stderr, "save_bench: cannot open %s\n", dir.c_str());
  } else {
    const bool scene = st_LoadTownScene(gamedata);
    std::vector<uint8_t> block;
    if (!st_BuildTown(kObjects) || !SaveTown() || (block = st_Inflated("town.sav")).empty()) {
      std::fprintf(stderr, "save_bench: no sample town: %s\n", ls_LastError());
    } else {
      std::vector<uint8_t> back(block.size());
      std::vector<double> save, write, load, read;
      bool ok = WritePlain(block) && ReadPlain(back) && back == block;  // warm both sides once
      ok = ok && LoadTown();
      for (int r = 0; ok && r < kRounds; ++r) {
        // Alternate which side goes first.
        double a, b, c, d;
        if (r % 2 == 0) {
          a = Time(SaveTown);
          b = Time([&] { return WritePlain(block); });
          c = Time(LoadTown);
          d = Time([&] { return ReadPlain(back); });
        } else {
          b = Time([&] { return WritePlain(block); });
          a = Time(SaveTown);
          d = Time([&] { return ReadPlain(back); });
          c = Time(LoadTown);
        }
        ok = a >= 0 && b >= 0 && c >= 0 && d >= 0;
        save.push_back(a);
        write.push_back(b);
        load.push_back(c);
        read.push_back(d);
      }
      const std::vector<uint8_t> last = st_Inflated("town.sav");
      if (!ok) {
        std::fprintf(stderr, "save_bench: a round failed: %s\n", ls_LastError());
      } else if (last != block) {
        std::fprintf(stderr, "save_bench: the saved town changed between rounds (%zu and %zu bytes)\n",
                     block.size(), last.size());
      } else {
        const double ms = 1e3;
        std::printf("save_bench: town of %d objects%s, %zu bytes inflated, %d rounds\n", kObjects,
                    scene ? " in the sample town scene" : " (without the sample town's scene)", block.size(),
                    kRounds);
        std::printf("save: ls_SaveGame %.2f ms, one gzip write %.2f ms, ratio %.2fx (goal 1.5x)\n",
                    Median(save) * ms, Median(write) * ms, Median(save) / Median(write));
        std::printf("load: ls_LoadGame %.2f ms, one gzip read %.2f ms, ratio %.2fx (goal 2x)\n",
                    Median(load) * ms, Median(read) * ms, Median(load) / Median(read));
        rc = 0;
      }
    }
  }
  std::fflush(stdout);
  st_CloseModel();
  fs::remove_all(dir, ec);
  return rc;
}
