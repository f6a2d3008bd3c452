// Shared by the game model's benchmarks: a clock, the median of runs and a
// model opened on empty prototype files.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gm.h"

namespace gm_bench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Opens the model on zero-filled prototype files in a scratch folder (removed
// again); false, with a line on stderr, when that fails.
inline bool OpenEmptyModel(const char* name) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       (std::string("zarne_") + name + "." +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  auto zeros = [](const fs::path& p, size_t n) {
    std::ofstream f(p, std::ios::binary);
    const std::string zero(n, '\0');
    f.write(zero.data(), static_cast<std::streamsize>(zero.size()));
    return static_cast<bool>(f);
  };
  const bool ok = zeros(dir / "A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT) &&
                  zeros(dir / "A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT) &&
                  gm_Open((dir.string() + "/").c_str()) == 0;
  if (!ok) std::fprintf(stderr, "%s: cannot open the model in %s\n", name, dir.c_str());
  fs::remove_all(dir);
  return ok;
}

}  // namespace gm_bench
