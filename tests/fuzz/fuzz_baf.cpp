// Animation streams: the input as a whole .baf file, and as the frames of a
// file whose header is good; each stream read is released again.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "d3_anim.h"
#include "fuzz_support.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "vfs.h"

static void Load(const std::vector<uint8_t>& file) {
  if (!fz_WriteFile("fz/f.baf", file)) return;
  if (!vfs_init("fz", 0)) return;
  for (int rm = 0; rm < 2; ++rm)
    if (tp_animstream* s = d3_LoadBinaryAnimStream("f.baf", "f", rm)) d3_ReleaseAnimStream(s, 1);
  vfs_exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start({"fz"});
  const std::vector<uint8_t> in(data, data + size);
  Load(in);
  // Head, start token, 3 frames of 4 fixed vertices, 2 tracks, 2 meshes.
  std::vector<uint8_t> file = {'Z', 'B', 'A', 1, 48, 0, 0, 0, 0, 35, 3, 0, 0, 0,
                               55, 2, 0, 0, 0, 54, 2, 0, 0, 0, 52, 4, 0, 0, 0};
  file.insert(file.end(), in.begin(), in.end());
  Load(file);
  return 0;
}
