// Shared by the game model's own source files only.
#pragma once
#include <cstdio>

#include "err.h"
#include "gm.h"
#include "gm_services.h"

// Log lines of the host library's build; the game programs are quiet.
#ifdef ZARNE_FULL_REPORTS
#define GM_LOG(...)                                        \
  do {                                                     \
    char gm_log_buf_[512];                                 \
    std::snprintf(gm_log_buf_, sizeof gm_log_buf_, __VA_ARGS__); \
    err_Log(__FILE__, __LINE__, gm_log_buf_, 0);           \
  } while (0)
#else
#define GM_LOG(...) ((void)0)
#endif

// Kind of an object prototype; 0 for an index out of range or before gm_Open.
int gm_ObjKind(int prot);
// Kind of a building prototype; 0 likewise.
int gm_GebKind(int prot);
