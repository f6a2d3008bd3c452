// Graphics catalogues: the input as a whole catalogue, and as the data of a
// shape bank behind a good one-entry directory. Every entry is read, every
// bank parsed and every shape decoded; then, on the offscreen device opened
// once, every entry is shown as the 2D layer loads it (shape banks into
// textures) at each resolution class, under a small budget so that entries
// are unloaded and loaded again, with reference counts taken and dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "d2_gfxfile.h"
#include "d8_vesa.h"
#include "fuzz_support.h"
#include "pl_window.h"
#include "shp.h"

namespace {

// The device for the loading path; false when there is none (the raw and
// parse path still runs).
bool Device() {
  static const bool ok = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    bool made = pl_WindowCreate("fuzz_gfx", 320, 240, 0) == 1 && dd_EnumAdapters(320, 240, 1) > 0;
    made = made && dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0);
    dd_FreeAdapters();
    if (made) {
      shp_SetMaxTextureSide(256);
      shp_SetCompression(1);
    }
    if (!made) std::fprintf(stderr, "fuzz_gfx: no display device; entries are read and parsed only\n");
    return made;
  }();
  return ok;
}

void ReadAll(const std::vector<uint8_t>& file) {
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

// Shows every entry of f.gfx through the module's directory.
void ShowAll() {
  if (!Device()) return;
  d2_FreeAllObjs();
  if (!d2_ReadGfxDir("f.gfx", &d2_Gfx)) return;
  d2_GfxBudget = 64 * 1024;
  for (int res = 0; res < 3; res++) {
    d2_ResClass = res;
    for (int i = 0; i < d2_Gfx.count; i++) {
      const fileobj& o = d2_Gfx.obj[i];
      // Huge shapes only slow the run; their banks were parsed above.
      if (o.size > (1 << 20)) continue;
      void* data = d2_GetObjData(i);
      int sub = 0;
      const int v = d2_VariantIndex(&d2_Gfx, i, res);
      const int holder = v < 0 ? -1 : d2_DataIndex(&d2_Gfx, v, &sub);
      if (data && (holder < 0 || data != d2_ObjPtr(&d2_Gfx, holder) || d2_SubImageNr != sub)) __builtin_trap();
      // A sub-image number past its bank gives no shape, and nothing is read.
      if (data && holder >= 0 && d2_Gfx.obj[holder].type < D2_TYPE_RAW)
        if (shp_GetShape(static_cast<const shp_t*>(data), sub) && sub >= static_cast<const shp_t*>(data)->count)
          __builtin_trap();
      if (i % 3 == 0) d2_AddRefcount(i);
      if (uint8_t* raw = d2_LoadObj(i, nullptr)) m_free(raw);
    }
    for (int i = 0; i < d2_Gfx.count; i += 3) d2_SubRefcount(i);
    if (d2_LoadedBytes < 0) __builtin_trap();
  }
  d2_FreeAllObjs();
  if (d2_LoadedBytes != 0) __builtin_trap();
  d2_ResClass = 0;
  d2_GfxBudget = D2_GFX_BUDGET;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (fz_Start(), true);
  (void)started;
  ReadAll(std::vector<uint8_t>(data, data + size));
  ShowAll();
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
  ShowAll();
  return 0;
}
