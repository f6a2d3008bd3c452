// The build's sample data beside a tool's folder (<build>/bin/TOOL ->
// <build>/gamedata), or "gamedata" when the program's path is unknown.
#pragma once
#include <string>

#include "pl_sys.h"

inline std::string DefaultGameData() {
  char exe[4096];
  if (!pl_ModulePath(exe, sizeof exe)) return "gamedata";
  std::string dir(exe);
  dir.erase(dir.find_last_of('/') + 1);
  return dir + "../gamedata";
}
