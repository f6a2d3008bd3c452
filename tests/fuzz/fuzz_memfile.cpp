// Memory files (plain and gzip) read through the typed-value layer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bio.h"
#include "fuzz_support.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "vfs.h"

// Opens one copy of the input in each of three modes and makes the same sequence of reads on every
// handle that opens, so a mode that is refused doesn't stop the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  if (size == 0) return 0;
  std::vector<uint8_t> block(data, data + size);
  for (const char* mode : {"R", "RN", "RZ"}) {
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), mode);
    if (!f) continue;
    int32_t v = 0;
    char text[64];
    void* array = nullptr;
    bio_rd_int(f, &v);
    bio_rd_string(f, text, sizeof text);
    int32_t n = bio_rd_array_quick(f, 12, &array);
    // A positive count means the reader handed over an allocated array, which the caller must
    // free.
    if (n > 0) m_free(array);
    while (bio_rd_list_line(f)) {
    }
    vfs_fclose(f);
  }
  return 0;
}
