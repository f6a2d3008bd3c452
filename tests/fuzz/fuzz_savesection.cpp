// One section reader of the savegame at a time: a small full game is written
// up to the section FZ_SECTION (its index among the section writers) and the
// fuzzer's bytes are laid over what follows, so that an empty input is the
// whole valid file and every mutation reaches that section's reader first.
// A refused file leaves the model as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_savegame_support.h"
#include "fuzz_support.h"
#include "ls.h"
#include "ls_intern.h"
#include "vfs.h"

#ifndef FZ_SECTION
#error FZ_SECTION names the section
#endif

namespace {

using namespace fz_save;

std::vector<uint8_t> g_prefix, g_rest;

// The plain bytes of the first count sections of the small game.
bool Sections(int count, std::vector<uint8_t>* out) {
  std::vector<uint8_t> block(16u << 20);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  if (!f) return false;
  const int ok = ls_WriteSections(f, LS_FLAG_SAVE, count);
  const int n = vfs_fclose(f);
  if (!ok || n < 0) return false;
  out->assign(block.begin(), block.begin() + n);
  return true;
}

void Load(const std::vector<uint8_t>& b) {
  LoadOrKeepModel([&b] { return ls_LoadGameBytes(b.data(), b.size()); });
}

bool Open() {
  static_assert(FZ_SECTION > 0, "the header has the whole-file target");
  if (FZ_SECTION >= ls_SectionCount || !OpenSmallModel()) return false;
  SmallGame();
  std::vector<uint8_t> all;
  if (!Sections(FZ_SECTION, &g_prefix) || !Sections(ls_SectionCount, &all) || all.size() < g_prefix.size())
    return false;
  g_rest.assign(all.begin() + static_cast<long>(g_prefix.size()), all.end());
  std::fprintf(stderr, "section %s at byte %zu, %zu bytes to its end\n", ls_SectionWriters[FZ_SECTION].name,
               g_prefix.size(), g_rest.size());
  // The whole file loads.
  if (!ls_LoadGameBytes(all.data(), all.size())) {
    std::fprintf(stderr, "the small game does not load: %s\n", ls_LastError());
    std::abort();
  }
  SmallGame();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start({"fz"});
  static bool open = Open();
  if (!open) std::abort();
  // The input is laid over the rest of the file: its bytes flip the valid
  // ones, those past the end are appended, and the first byte's top bit
  // cuts the file after the input instead.
  std::vector<uint8_t> b = g_prefix;
  std::vector<uint8_t> rest = g_rest;
  for (size_t i = 0; i < size; ++i) {
    if (i < rest.size())
      rest[i] ^= data[i];
    else
      rest.push_back(data[i]);
  }
  if (size > 0 && (data[0] & 0x80) && size < rest.size()) rest.resize(size);
  b.insert(b.end(), rest.begin(), rest.end());
  Load(b);
  return 0;
}
