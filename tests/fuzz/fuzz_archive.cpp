// An archive of the file tree made of arbitrary bytes: scanning it and
// reading every member must fail cleanly.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "m_alloc.h"
#include "pl_sys.h"
#include "vfs.h"

namespace fs = std::filesystem;

// Answers a message box with OK at once, so a bad archive can't stall the run.
static int Silent(const char*, const char*, unsigned) { return PL_IDOK; }

// Siblings go by the loop, subfolders by recursion; a null list ends both, so a folder without
// children needs no check.
static void ReadAll(vfs_dir* d) {
  for (; d; d = d->next) {
    for (int i = 0; i < d->count; ++i) {
      char path[1024];
      std::snprintf(path, sizeof path, "*%s", d->entries[i].name);
      if (t_vfs_file* f = vfs_fopen(path, "RB")) {
        char buf[4096];
        while (vfs_fread(buf, 1, sizeof buf, f) > 0) {
        }
        vfs_fclose(f);
      }
    }
    ReadAll(d->child);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The process id keeps parallel runs in one working folder from overwriting each other's
  // DATA.BIN.
  static const fs::path root = fs::current_path() / ("fuzz_archive_" + std::to_string(getpid()));
  static bool once = [] {
    pl_SetMessageBoxHook(Silent);
    return true;
  }();
  (void)once;
  fs::create_directories(root);
  // Mode "wb" drops the previous input's bytes; an empty input still leaves an empty archive to
  // scan.
  if (FILE* f = std::fopen((root / "DATA.BIN").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  m_init(4096);
  vfs_init((root.string() + "/").c_str(), 0);
  // Reading starts at the root's children, so entries held by the root itself are not opened.
  if (vfs_dir* r = vfs_GetRoot()) ReadAll(r->child);
  vfs_exit(0);
  m_shutdown();
  return 0;
}
