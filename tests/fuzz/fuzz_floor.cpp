// The floor section of scene files: read at the revision the first two bytes
// give, queried, laid under a walk grid of each kind, written and read again;
// the second write must match the first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3.h"
#include "d3_intern.h"
#include "d3fl.h"
#include "d3sm.h"
#include "fuzz_support.h"
#include "vfs.h"

namespace {

std::vector<uint8_t> Write(const tp_floor* f) {
  std::vector<uint8_t> block(6u << 20);
  t_vfs_file* m = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  if (!m) std::abort();
  d3fl_WriteFloorSection(m, f);
  const int n = vfs_fclose(m);
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return block;
}

tp_floor* Read(std::vector<uint8_t>& bytes, int32_t version) {
  if (bytes.empty()) return nullptr;
  t_vfs_file* m = vfs_OpenMemFile(bytes.data(), static_cast<unsigned>(bytes.size()), "RN");
  if (!m) return nullptr;
  tp_floor* f = d3fl_ReadFloorSection(m, version, nullptr);
  vfs_fclose(m);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  // The walk grid is laid under the active camera's universe.
  static bool engine = [] {
    d3_InitObject(&d3_ListBegin);
    d3_InitObject(&d3_ListEnd);
    d3_CreateCameras();
    return true;
  }();
  (void)engine;
  if (size < 2) return 0;
  const int32_t version = 0x3A6C0000 | data[0] | (data[1] << 8);
  std::vector<uint8_t> section(data + 2, data + size);
  tp_floor* f = Read(section, version);
  if (!f) return 0;
  f->tiles[0].visible = 4;
  f->tiles[63].visible = 2;
  for (float x : {-1e9f, -3.0f, 0.0f, 0.4f, 17.5f, 1e9f}) {
    const tp_vec p{f->origin.x + x, 0.0f, f->origin.z - x};
    int c = 0, r = 0;
    float h = 0.0f;
    d3fl_GetFloorHeight(f, &p, 1, &c, &r, &h);
    d3fl_GetFloorHeight(f, &p, 0, &c, &r, &h);
  }
  // Finer, as fine as and coarser than the floor, and height only (sides
  // held small: a big floor's finer grid would take a lot of memory).
  const int fine = f->n <= 128 ? 2 * f->n : 256;
  for (int side : {fine, fine / 2, fine / 4, -16}) {
    tp_supermap* m = d3sm_Create(f, side, D3SM_MASK_WALK);
    if (!m) continue;
    int c = 0, r = 0;
    float h = 0.0f;
    const tp_vec p{f->origin.x + 1.0f, 0.0f, f->origin.z - 1.0f};
    if (d3sm_3D2SuperMap(m, &p, &c, &r, &h)) d3sm_FindNearestWalkable(m, c, r, &c, &r);
    d3sm_Destroy(m);
  }
  std::vector<uint8_t> first = Write(f);
  tp_floor* g = Read(first, 0x3A6C00BB);
  if (!g) std::abort();
  if (Write(g) != first) std::abort();
  d3fl_DestroyFloor(g);
  d3fl_DestroyFloor(f);
  return 0;
}
