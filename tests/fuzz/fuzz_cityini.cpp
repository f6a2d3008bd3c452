// The city description reader on arbitrary file contents: home town and
// neighbours read from files of the input's text, every record's name stays
// terminated and the list parser stays within its slots.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gm.h"
#include "init_city.h"
#include "main_state.h"
#include "pl_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string town = "Fuzz" + std::to_string(getpid());
  static bool dirs = [] {
    pl_MakeDir("gamedata");
    pl_MakeDir("gamedata/cities");
    main_GamePath[0] = 0;
    return true;
  }();
  (void)dirs;
  const std::string path = "gamedata/cities/" + town + ".ini";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  init_ReadStadtIni(town.c_str(), 0);
  for (const StadtEintrag& s : gm_Staedte)
    if (!std::memchr(s.name, 0, sizeof s.name)) __builtin_trap();
  // The text itself as a list: never more than n numbers stored.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  int32_t slots[6] = {0, 0, 0, 0, 0, -99};
  if (init_ParseIntList(text.c_str(), slots, 5) > 5 || slots[5] != -99) __builtin_trap();
  std::remove(path.c_str());
  return 0;
}
