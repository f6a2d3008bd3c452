// What every fuzz target does first: message boxes answer at once, the
// allocator is open, the scratch folders exist (once per process); and the
// input written as a file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "m_alloc.h"
#include "pl_file.h"
#include "pl_sys.h"

inline void fz_Start(std::initializer_list<const char*> folders = {}) {
  static bool once = [folders] {
    pl_SetMessageBoxHook([](const char*, const char*, unsigned) -> int { return PL_IDOK; });
    m_init(4096);
    for (const char* d : folders) pl_MakeDir(d);
    return true;
  }();
  (void)once;
}

// False when the file cannot be written.
inline bool fz_WriteFile(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}
inline bool fz_WriteFile(const char* path, const std::vector<uint8_t>& b) { return fz_WriteFile(path, b.data(), b.size()); }
