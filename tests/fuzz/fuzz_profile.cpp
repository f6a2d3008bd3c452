// The settings-file reader on arbitrary file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "pl_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "fuzz_profile_" + std::to_string(getpid()) + ".ini";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  char out[64];
  pl_GetProfileString("General", "GfxPath", "x", out, sizeof out, path.c_str());
  pl_GetProfileInt("Gfx", "cur_res", 7, path.c_str());
  // What was written comes back, however the section name is spelt.
  if (pl_WriteProfileString(" General\t", "Key", "Value", path.c_str()) == 1) {
    pl_GetProfileString("General", "Key", "", out, sizeof out, path.c_str());
    if (std::strcmp(out, "Value") != 0) __builtin_trap();
  }
  std::remove(path.c_str());
  return 0;
}
