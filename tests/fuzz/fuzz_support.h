// What every fuzz target does first: message boxes answer at once, the
// allocator is open (both once per process).
#pragma once
#include "m_alloc.h"
#include "pl_sys.h"

inline void fz_Start() {
  static bool once = [] {
    pl_SetMessageBoxHook([](const char*, const char*, unsigned) -> int { return PL_IDOK; });
    m_init(4096);
    return true;
  }();
  (void)once;
}
