// Object animation files: the input as a whole .oam file, and as the keys of
// a file with a good head (the input's first word as the mode word), each
// loaded onto a mesh and a camera and played a few steps.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d3.h"
#include "d3_anim.h"
#include "d3_io.h"
#include "fuzz_support.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "vfs.h"

static void Put(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

static void LoadAndPlay(const std::vector<uint8_t>& file) {
  if (!fz_WriteFile("fz/objects/f.oam", file)) return;
  if (!vfs_init("fz", 0)) return;
  d3_SetBasePath("objects/");
  for (int type : {D3_MESH, D3_CAMERA}) {
    tp_d3object* o = SpawnObject(type, "f");
    if (!o) break;
    if (tp_objanim* a = d3_LoadObjectAnim("f", o, 1)) {
      (void)d3_ObjAnimMemSize(a);
      for (uint32_t step : {0u, 1u, 7u, 40u, 1000u, 3u, 100000u, 5u}) d3_PlayObjAnim(o, step);
    }
    d3_DeleteObjAnim(o);
    d3_DisposeObject(o);
  }
  vfs_exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start({"fz", "fz/objects"});
  LoadAndPlay(std::vector<uint8_t>(data, data + size));
  if (size < 4) return 0;
  uint32_t mode;
  std::memcpy(&mode, data, 4);
  const auto n = static_cast<uint32_t>((size - 4) / sizeof(d3_ObjAnimKey));
  std::vector<uint8_t> file;
  Put(file, D3_OAM_MAGIC);
  Put(file, n);
  Put(file, mode);
  Put(file, n);
  Put(file, sizeof(d3_ObjAnimKey));
  file.insert(file.end(), data + 4, data + 4 + n * sizeof(d3_ObjAnimKey));
  LoadAndPlay(file);
  return 0;
}
