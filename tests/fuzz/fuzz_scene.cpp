// Scene files: the input as a named file and as an open memory file for the
// scene loader, as an object group at the top level and below a parent;
// whatever was loaded is saved and loaded again. The engine runs without a
// device: the loaders need none.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "fuzz_support.h"
#include "m_alloc.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "vfs.h"

static void SaveAndReload() {
  static std::vector<uint8_t> block(1 << 20);
  t_vfs_file* w = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  if (!w) return;
  d3_SaveScene(nullptr, w);
  const int n = vfs_fclose(w);
  d3_ClearUniverse();
  if (n <= 0) return;
  if (t_vfs_file* r = vfs_OpenMemFile(block.data(), static_cast<unsigned>(n), "RN")) {
    d3_LoadScene(nullptr, r, nullptr);
    vfs_fclose(r);
  }
  d3_ClearUniverse();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start({"fz"});
  static bool engine = [] {
    d3_InitObject(&d3_ListBegin);
    d3_InitObject(&d3_ListEnd);
    d3_CreateCameras();
    return true;
  }();
  (void)engine;
  if (!fz_WriteFile("fz/s.ed3", data, size)) return 0;
  if (!vfs_init("fz/", 0)) return 0;

  d3_LoadScene("s.ed3", nullptr, nullptr);
  SaveAndReload();
  if (size) {
    std::vector<uint8_t> copy(data, data + size);
    if (t_vfs_file* m = vfs_OpenMemFile(copy.data(), static_cast<unsigned>(size), "R")) {
      d3_LoadScene(nullptr, m, nullptr);
      vfs_fclose(m);
    }
    d3_ClearUniverse();
  }
  d3_LoadObjectGroup("s.ed3", nullptr, nullptr);
  SaveAndReload();
  tp_d3object* parent = SpawnObject(D3_GROUP, "eltern");
  d3_LinkObjectToUniverse(parent);
  d3_LoadObjectGroup("s.ed3", nullptr, parent);
  SaveAndReload();
  vfs_exit(0);
  return 0;
}
