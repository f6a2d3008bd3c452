// A compiled text file of the text catalogue made of arbitrary bytes: loading
// it, reading every text and form, unloading and reloading must never read
// outside what was loaded.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "m_alloc.h"
#include "pl_sys.h"
#include "txt.h"
#include "vfs.h"

namespace fs = std::filesystem;

// Each input becomes textbin_german/fuzz.res below a folder named by the process id, so parallel
// runs do not share it. The text file is loaded, read, unloaded, read again through the same
// record, then reloaded and read once more. The allocator and the file system are opened before
// and shut down after each input, so that loaded texts do not carry over to the next.
static int Silent(const char*, const char*, unsigned) { return PL_IDOK; }

static void ReadAll(const txt_TextRecord* rec) {
  // The sum is never used; volatile keeps the compiler from dropping the reads that feed it.
  volatile size_t sum = 0;
  for (int id = rec->first; id <= rec->last; ++id) {
    const char* t = txt_GetText(id);
    if (!t) continue;
    for (const char* p = t; *p; ++p) sum = sum + static_cast<unsigned char>(*p);
    for (int kind : {0, 4, 8})
      for (int form = 0; form <= 5; ++form) sum = sum + static_cast<size_t>(*txt_GetTextForm(t, form, kind));
    if (*txt_GetLabel(id)) sum = sum + static_cast<size_t>(txt_FindLabel(txt_GetLabel(id)));
    sum = sum + static_cast<size_t>(txt_GetKind(id));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path root = fs::current_path() / ("fuzz_textfile_" + std::to_string(getpid()));
  static bool once = [] {
    pl_SetMessageBoxHook(Silent);
    return true;
  }();
  (void)once;
  fs::create_directories(root / "textbin_german");
  if (FILE* f = std::fopen((root / "textbin_german" / "fuzz.res").c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  m_init(4096);
  vfs_init((root.string() + "/").c_str(), 0);
  if (txt_loadTextFile("fuzz")) {
    const txt_TextRecord* rec = txt_GetTextRecord(txt_FindTextFile("fuzz"));
    ReadAll(rec);
    txt_UnloadTextFile("fuzz");
    // The ids of the record are asked for again after the unload; ReadAll skips those that give no
    // text.
    ReadAll(rec);
    if (txt_ReloadTextFile("fuzz")) ReadAll(rec);
  }
  txt_FreeTextFiles();
  vfs_exit(0);
  m_shutdown();
  return 0;
}
