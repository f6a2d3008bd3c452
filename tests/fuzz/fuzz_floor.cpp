// The floor section of scene files: read at the revision the first two bytes
// give, queried, written and read again; the second write must match the first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3fl.h"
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
  std::vector<uint8_t> first = Write(f);
  tp_floor* g = Read(first, 0x3A6C00BB);
  if (!g) std::abort();
  if (Write(g) != first) std::abort();
  d3fl_DestroyFloor(g);
  d3fl_DestroyFloor(f);
  return 0;
}
