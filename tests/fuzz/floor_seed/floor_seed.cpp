// Writes the floor section of a built scene file as a seed of fuzz_floor:
// the revision's low two bytes, then the section as the scene writer gives it.
//   floor_seed OUT.bin GFX_FOLDER SCENE
#include <cstdio>
#include <vector>

#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "err.h"
#include "m_alloc.h"
#include "vfs.h"

namespace {
void NoExit(void) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return std::fprintf(stderr, "usage: floor_seed OUT.bin GFX_FOLDER SCENE\n"), 2;
  err_Open(NoExit, nullptr, nullptr, 0);
  m_init(1 << 18);
  d3_InitObject(&d3_ListBegin);
  d3_InitObject(&d3_ListEnd);
  d3_InstallModules();
  d3_CreateCameras();
  int code = 1;
  if (!vfs_init(argv[2], 0)) {
    std::fprintf(stderr, "floor_seed: no folder %s\n", argv[2]);
  } else if (!d3_LoadScene(argv[3], nullptr, nullptr) || !d3_W.floor) {
    std::fprintf(stderr, "floor_seed: %s has no floor\n", argv[3]);
  } else {
    std::vector<unsigned char> block(8u << 20);
    block[0] = 0xBB;  // the revision the writer writes
    block[1] = 0x00;
    t_vfs_file* m = vfs_OpenMemFile(block.data() + 2, static_cast<unsigned>(block.size() - 2), "WN");
    d3fl_WriteFloorSection(m, d3_W.floor);
    const int n = vfs_fclose(m);
    FILE* out = n > 0 ? std::fopen(argv[1], "wb") : nullptr;
    if (out && std::fwrite(block.data(), 1, static_cast<size_t>(n) + 2, out) == static_cast<size_t>(n) + 2 &&
        std::fclose(out) == 0)
      code = 0;
    else
      std::fprintf(stderr, "floor_seed: cannot write %s\n", argv[1]);
  }
  d3_ClearUniverse();
  vfs_exit(0);
  m_shutdown();
  err_Close();
  return code;
}
