// A sample bank made of arbitrary bytes: loading it with its data, starting
// every entry and unloading it must fail cleanly or play, never read outside
// what the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "m_alloc.h"
#include "pl_sys.h"
#include "sb.h"
#include "sfx.h"

namespace fs = std::filesystem;

static int Silent(const char*, const char*, unsigned) { return PL_IDOK; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::current_path() / ("fuzz_sbf_" + std::to_string(getpid()));
  static bool once = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    pl_SetMessageBoxHook(Silent);
    fs::create_directories(root);
    m_init(65536);
    sfx_SetManualMix(1);
    sfx_Startup();
    sb_Init(0, 8, 2, 16, 44100);
    sb_SetSoundPath((root.string() + "/").c_str());
    return true;
  }();
  (void)once;
  if (FILE* f = std::fopen((root / "fuzz.sbf").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  if (Samplebank* bank = sb_LoadSampleBank("fuzz.sbf", 1)) {
    for (int i = 0; i < bank->count; ++i) {
      const sb_entry& e = bank->entries[i];
      if (sb_channel* ch = sb_PrepareSample(bank, e.name)) sb_StartSample(ch, i & 1, 0);
      if (e.kind == SB_KIND_SET && e.data)
        for (int v = 0; v < e.data->count && v < 4; ++v)
          if (sb_channel* ch = sb_PrepareSampleAt(bank, e.name, v)) sb_StartSample(ch, 0, 0);
      sb_Update();
    }
    sb_UnloadSampleBank(bank);
  }
  return 0;
}
