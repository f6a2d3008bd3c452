// The settings-file reader on arbitrary file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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
  pl_WriteProfileString("General", "Key", "Value", path.c_str());
  pl_GetProfileString("General", "Key", "", out, sizeof out, path.c_str());
  std::remove(path.c_str());
  return 0;
}
