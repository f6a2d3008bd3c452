// Texture sets (.TXS): several interchangeable sets of texture names for one model.
#include <cstring>

#include "d3_io.h"
#include "m_alloc.h"
#include "vfs.h"

namespace {
constexpr uint32_t kMagic = 0x23F209AEu;
}

void LoadtextureSet(const char* name, char (**names)[64], int32_t* sets, int32_t* textures) {
  if (!name || !names || !sets || !textures) return;
  char path[VFS_PATH_MAX];
  std::vector<uint8_t> bytes;
  if (!d3_FindModelFile(name, ".TXS", path) || !d3_ReadWholeFile(path, bytes)) return;
  d3_Reader r;
  r.p = bytes.data();
  r.size = bytes.size();
  const uint32_t magic = static_cast<uint32_t>(r.Int());
  const int32_t S = r.Int(), T = r.Int();
  if (r.fail || magic != kMagic || S <= 0 || T <= 0) return;
  // Every name takes at least its terminator: counts beyond the file's bytes are refused.
  const size_t slots = static_cast<size_t>(S) * static_cast<size_t>(T);
  if (slots > r.size - r.pos) return;
  auto* out = static_cast<char(*)[64]>(m_alloc_debug(64 * slots, "d3_io:LoadtextureSet"));
  if (!out) return;
  for (size_t i = 0; i < slots; ++i) r.String(out[i]);
  if (r.fail) {  // cut short: the outputs stay as they were
    m_free(out);
    return;
  }
  m_free(*names);
  *names = out;
  *sets = S;
  *textures = T;
}
