// Bitmap files read from memory in every output form.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "ts.h"
#include "vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  if (size == 0) return 0;
  std::vector<uint8_t> block(data, data + size);
  int w = 0, h = 0, bits = 0;
  if (t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "RN")) {
    bmp_ReadBMPInfo(f, &w, &h, &bits);
    vfs_fclose(f);
  }
  if (size >= 26) {  // the sizes as written, also where the query refuses the file
    w = static_cast<int32_t>(data[18] | data[19] << 8 | data[20] << 16 | static_cast<uint32_t>(data[21]) << 24);
    h = static_cast<int32_t>(data[22] | data[23] << 8 | data[24] << 16 | static_cast<uint32_t>(data[25]) << 24);
    if (h < 0 && h > -65536) h = -h;
  }
  // Any size the header names; the picture buffer only for small ones.
  const size_t n = (w > 0 && h > 0 && static_cast<size_t>(w) * h <= 65536) ? static_cast<size_t>(w) * h : 0;
  std::vector<uint8_t> pixels(n * 4 + 1), palette(768);
  for (int flags : {BMP_PIXELS | BMP_PALETTE, BMP_PIXELS | BMP_RGB24, BMP_PIXELS | BMP_RGB32 | BMP_BGR, int{BMP_PALETTE}}) {
    if (!n && (flags & BMP_PIXELS)) continue;
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "RN");
    if (!f) continue;
    bmp_ReadBMP(f, "fuzz", pixels.data(), palette.data(), flags);
    vfs_fclose(f);
  }
  return 0;
}
