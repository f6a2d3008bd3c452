// The savegame reader: arbitrary bytes as a savegame file (plain or gzip)
// through ls_LoadGame. A refused file leaves the model as it was. The first
// run saves a small full game and a core file and loads them, their cuts and
// some spoilt bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_savegame_support.h"
#include "fuzz_support.h"
#include "gm.h"
#include "ls.h"
#include "ls_intern.h"
#include "vfs.h"

namespace {

using namespace fz_save;

void Load(const std::vector<uint8_t>& b) {
  if (WriteFile("in.sav", b)) LoadOrKeepModel([] { return ls_LoadGame("in.sav"); });
}

bool Open() {
  if (!OpenSmallModel()) return false;
  for (uint8_t flags : {uint8_t(LS_FLAG_SAVE), uint8_t(LS_FLAG_CORE)}) {
    SmallGame();
    if (!ls_SaveGame("seed.sav", "fuzz", flags)) continue;
    const std::vector<uint8_t> gz = ReadFile("fz/seed.sav");
    const std::vector<uint8_t> plain = Inflated("seed.sav");
    Load(gz);
    // Cuts at a spread of places, and single spoilt bytes.
    for (size_t step = 1; step <= plain.size(); step = step * 3 + 1) {
      Load(std::vector<uint8_t>(plain.begin(), plain.begin() + static_cast<long>(plain.size() - step)));
      std::vector<uint8_t> spoilt = plain;
      spoilt[plain.size() - step] ^= 0xA5;
      Load(spoilt);
    }
  }
  SmallGame();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start({"fz"});
  static bool open = Open();
  if (!open) return 0;
  Load(std::vector<uint8_t>(data, data + size));
  return 0;
}
