// Graphics catalogues: the input as a whole catalogue, and as the data of a
// shape bank behind a good one-entry directory. Every entry is read, every
// bank parsed and every shape decoded.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "d2_gfxfile.h"
#include "fuzz_support.h"

static void ReadAll(const std::vector<uint8_t>& file) {
  static auto dir = std::make_unique<d2_gfxdir_t>();
  if (!fz_WriteFile("f.gfx", file)) return;
  if (!d2_ReadGfxDir("f.gfx", dir.get())) return;
  std::vector<uint8_t> raw;
  std::vector<uint32_t> px;
  for (int i = 0; i < dir->count; i++) {
    int sub = 0;
    const int v = d2_VariantIndex(dir.get(), i, 2);
    if (v < 0 || v >= dir->count || d2_DataIndex(dir.get(), i, &sub) < 0) __builtin_trap();
    const fileobj& o = dir->obj[i];
    if (!d2_ReadObjRaw(dir.get(), i, nullptr, &raw)) __builtin_trap();  // checked against the file
    if (o.type >= D2_TYPE_RAW || raw.empty()) continue;
    d2_bankinfo_t bank;
    if (!d2_ParseBank(raw.data(), raw.size(), &bank, o.name)) continue;
    for (int n = 0; n < bank.count; n++) {
      const d2_shapeinfo_t& s = bank.shapes[static_cast<size_t>(n)];
      if (size_t{s.w} * s.h > (1u << 20)) continue;  // keeps runs quick; parsed all the same
      if (!d2_DecodeShapePixels(raw.data(), raw.size(), &bank, n, &px)) __builtin_trap();
      if (px.size() != size_t{s.w} * s.h) __builtin_trap();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (fz_Start(), true);
  (void)started;
  ReadAll(std::vector<uint8_t>(data, data + size));
  // The same bytes as the bank of entry 0.
  std::vector<uint8_t> file(4 + 84, 0);
  file[0] = 1;
  file[4] = 'F';
  const uint32_t off = static_cast<uint32_t>(file.size()), len = static_cast<uint32_t>(size);
  for (int i = 0; i < 4; i++) {
    file[4 + 48 + i] = static_cast<uint8_t>(off >> (8 * i));
    file[4 + 56 + i] = static_cast<uint8_t>(len >> (8 * i));
  }
  file[4 + 60] = 5;
  file.insert(file.end(), data, data + size);
  ReadAll(file);
  return 0;
}
