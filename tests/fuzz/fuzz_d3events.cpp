// Event lists of scene files read into an object and into the current universe.
#include <cstdint>
#include <vector>

#include "d3.h"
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
    tp_d3object o{};
    tp_universe u{};
    tp_universe* saved = d3_Universe;
    d3_Universe = &u;
    // The same bytes read as two lists in a row, as a scene file holds them.
    d3e_ReadObjectEvents(f, &o);
    d3e_ReadSceneEvents(f);
    d3_Universe = saved;
    d3e_FreeEvents(&o.events);
    d3e_FreeEvents(&u.events);
    vfs_fclose(f);
  }
  return 0;
}
