// Shape-bank data through the texture decoders: the input as the data of a
// bank (and, when it reads as a catalogue, each bank entry of it), parsed, then every shape decoded in both forms into memory buffers
// that are smaller than, as large as and larger than the shape, at offsets
// that put it partly outside. Shapes are also decoded straight from their
// records without the parse, so the decoders' own bounds are tried too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "d2_gfxfile.h"
#include "fuzz_support.h"
#include "shp.h"

namespace {

// Decodes rec in both forms into a w x h buffer at (x, y); every byte of the
// buffer outside it must stay as it was (the guard bytes around it too).
void Decode(const uint8_t* rec, size_t avail, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > (1 << 20)) return;
  constexpr size_t kGuard = 64;
  for (int bytes : {4, 2}) {
    const size_t pitch = static_cast<size_t>(w) * bytes;
    std::vector<uint8_t> buf(pitch * h + 2 * kGuard, 0xA5);
    uint8_t* px = buf.data() + kGuard;
    if (bytes == 4)
      shp_DecodeShapeTo32(x, y, rec, avail, px, static_cast<int>(pitch), w, h);
    else
      shp_DecodeShapeTo16(x, y, rec, avail, px, static_cast<int>(pitch), w, h);
    for (size_t i = 0; i < kGuard; i++)
      if (buf[i] != 0xA5 || buf[buf.size() - 1 - i] != 0xA5) __builtin_trap();
  }
}

void Bank(const std::vector<uint8_t>& bytes) {
  const size_t size = bytes.size();
  const uint8_t* d = bytes.empty() ? nullptr : bytes.data();
  d2_bankinfo_t bank;
  if (d2_ParseBank(d, size, &bank, "fuzz")) {
    for (const d2_shapeinfo_t& s : bank.shapes) {
      const uint8_t* rec = d + s.record;
      const size_t avail = size - static_cast<size_t>(s.record);
      Decode(rec, avail, 0, 0, s.w, s.h);
      Decode(rec, avail, -3, 2, std::max(1, s.w / 2), std::max(1, s.h / 2));
      Decode(rec, avail, 1, -1, bank.cell_w, bank.cell_h);
    }
  }
  if (size >= 44) {
    const int count = std::min<int>(d[42] | d[43] << 8, 64);
    for (int n = 0; n < count; n++) {
      const uint8_t* rec = shp_GetShapeData(d, size, n);
      if (!rec) continue;
      if (rec < d || rec >= d + size) __builtin_trap();
      Decode(rec, size - static_cast<size_t>(rec - d), 0, 0, 37, 23);
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (fz_Start(), true);
  (void)started;
  static auto dir = std::make_unique<d2_gfxdir_t>();
  // Exact copies, so that a read past the data shows.
  std::vector<uint8_t> file(data, data + size);
  if (fz_WriteFile("f.gfx", file) && d2_ReadGfxDir("f.gfx", dir.get())) {
    std::vector<uint8_t> raw;
    for (int i = 0; i < dir->count; i++)
      if (dir->obj[i].type < D2_TYPE_RAW && d2_ReadObjRaw(dir.get(), i, nullptr, &raw) && !raw.empty()) Bank(raw);
  }
  Bank(file);
  return 0;
}
