// The avatar section of a savegame read from arbitrary bytes.
#include <cstdint>
#include <vector>

#include "gm.h"
#include "fuzz_support.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  if (size == 0) return 0;
  std::vector<uint8_t> block(data, data + size);
  for (const char* mode : {"RN", "R"}) {
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), mode);
    if (!f) continue;
    av_ResetAvatare();
    av_fio_LoadAvatare(f);
    vfs_fclose(f);
    for (const Avatar& a : av_Avatare)
      if (a.used == 255) __builtin_trap();  // nothing is left half read
  }
  return 0;
}
