// Shape-bank loading: every bank of the sample interface catalogue built by
// shp_CreateBank (parse, decode, atlas or tiles, texture upload) against
// plain device uploads of the same pixels (one texture per shape, decoded
// beforehand, in the banks' compressed format), interleaved over several
// rounds; prints the median ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "d2_gfxfile.h"
#include "d8_vesa.h"
#include "err.h"
#include "gfx.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "shp.h"

namespace fs = std::filesystem;

namespace {

// Passed to err_Open as its callback; it does nothing, so the bench itself decides when to return
// from main.
void NoExit(void) {}

// One bank kept in memory for both sides. Banks reads only raw and so pays for parsing and
// decoding itself, while Plain reads only info and pixels, which main fills before any timing
// starts.
struct Entry {
  std::vector<uint8_t> raw;
  d2_bankinfo_t info;
  std::vector<std::vector<uint32_t>> pixels;  // per shape, ARGB
};

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Builds every bank and makes its textures resident; frees them again.
double Banks(const std::vector<Entry>& entries) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<shp_t*> banks;
  for (const Entry& e : entries) {
    shp_t* b = shp_CreateBank(e.raw.data(), e.raw.size(), "bench");
    if (!b) continue;
    // Making the textures resident inside the timed span counts their upload on this side too, as
    // Plain does for its own textures.
    for (int i = 0; i < b->count; i++)
      for (int t = 0; t < b->shapes[i]->tex_count; t++) pl_gfx8_PreLoad(b->shapes[i]->tex[t]->texture);
    banks.push_back(b);
  }
  // The time is taken before the banks are freed, so releasing them is not part of the result.
  // Plain does the same with its textures.
  const double ms = Ms(t0);
  for (shp_t* b : banks) shp_FreeShapeBank(b);
  return ms;
}

// One texture per shape, its decoded pixels copied in, made resident.
double Plain(const std::vector<Entry>& entries) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<uint32_t> textures;
  for (const Entry& e : entries)
    for (size_t n = 0; n < e.pixels.size(); n++) {
      // Shape n belongs to pixels[n], because main sizes pixels to info.count and decodes by the
      // same index.
      const d2_shapeinfo_t& s = e.info.shapes[n];
      // A shape without width or height has no pixels to copy and gets no texture.
      if (!s.w || !s.h) continue;
      // The texture is square and its side comes from the longer edge: a 100 x 40 shape asks for
      // the power of two for 100, so both edges have room.
      const unsigned side = static_cast<unsigned>(gfx_NextPowerOfTwo(std::max(s.w, s.h)));
      const uint32_t tex = pl_gfx8_CreateTexture(side, side, 1, 0, PL_FMT_DXT5, PL_POOL_MANAGED);
      // A zero handle means failure, and each later step is guarded by the one before. The level
      // is a reference of its own, released apart from the texture.
      const uint32_t lvl = tex ? pl_gfx8_GetSurfaceLevel(tex, 0) : 0;
      int pitch = 0;
      auto* p = lvl ? static_cast<uint8_t*>(pl_gfx8_LockRect(lvl, &pitch, 0)) : nullptr;
      if (p) {
        // Rows are copied one at a time because the locked surface has its own pitch, while the
        // decoded rows lie s.w pixels apart. For a width of 100 each row copies 400 bytes.
        for (int y = 0; y < s.h; y++)
          std::memcpy(p + static_cast<size_t>(y) * pitch, e.pixels[n].data() + static_cast<size_t>(y) * s.w, 4u * s.w);
        pl_gfx8_UnlockRect(lvl);
      }
      if (lvl) pl_gfx8_Release(lvl);
      if (tex) {
        pl_gfx8_PreLoad(tex);
        textures.push_back(tex);
      }
    }
  const double ms = Ms(t0);
  for (uint32_t t : textures) pl_gfx8_Release(t);
  return ms;
}

}  // namespace

int main() {
  // Without an X11 or Wayland display SDL is told to render offscreen. The last argument 0 keeps a
  // driver the caller has already chosen, and the call must come before the window is created.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // Two parent steps lead from the program file through its folder to the build folder, so the
  // catalogue is found whatever the current directory is.
  const fs::path path = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "gamedata/game/gfx/zarne.gfx";
  m_init(65536);
  err_Open(NoExit, nullptr, nullptr, 0);
  auto dir = std::make_unique<d2_gfxdir_t>();
  if (!d2_ReadGfxDir(path.c_str(), dir.get())) {
    std::fprintf(stderr, "d2_load_bench: the sample catalogue %s is not built\n", path.c_str());
    return 1;
  }
  std::vector<Entry> entries;
  size_t shapes = 0;
  for (int i = 0; i < dir->count; i++) {
    // Objects of type D2_TYPE_RAW and above are not handed to the bank parser.
    if (dir->obj[i].type >= D2_TYPE_RAW) continue;
    Entry e;
    if (!d2_ReadObjRaw(dir.get(), i, nullptr, &e.raw) || e.raw.empty()) continue;
    if (!d2_ParseBank(e.raw.data(), e.raw.size(), &e.info, dir->obj[i].name)) continue;
    e.pixels.resize(e.info.count);
    // Decoding here, ahead of the rounds, leaves Plain with only texture creation, copying and
    // upload to be timed.
    for (int n = 0; n < e.info.count; n++) d2_DecodeShapePixels(e.raw.data(), e.raw.size(), &e.info, n, &e.pixels[n]);
    shapes += e.info.count;
    entries.push_back(std::move(e));
  }
  const int kW = 640, kH = 480;
  if (!pl_WindowCreate("d2_load_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "d2_load_bench: no display device\n");
    return 1;
  }
  dd_FreeAdapters();
  // These limits and the compression are set before the warm-up, so that it and all timed rounds
  // run under the same settings.
  gfx_SetTextureRules(1, 1, 256);
  shp_SetMaxTextureSide(256);
  shp_SetCompression(1);
  Banks(entries);  // warm-up: first allocations
  Plain(entries);
  constexpr int kRounds = 7;
  std::vector<double> ratios, bank_ms, plain_ms;
  for (int r = 0; r < kRounds; r++) {
    const double a = Banks(entries);
    const double b = Plain(entries);
    bank_ms.push_back(a);
    plain_ms.push_back(b);
    // The ratio is formed from two neighbouring runs, so a slow change in machine speed touches
    // both parts alike. The printed median of these ratios can differ from the quotient of the two
    // median times.
    ratios.push_back(b > 0 ? a / b : 0.0);
  }
  // Takes its vector by value, so sorting leaves the caller's order alone. It needs at least one
  // element; with seven rounds it picks index 3, which has three values on either side.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("d2_load_bench: %zu banks, %zu shapes: shp_CreateBank %.2f ms, plain uploads %.2f ms (medians of %d), "
              "median ratio %.2f (goal: within 3)\n",
              entries.size(), shapes, median(bank_ms), median(plain_ms), kRounds, median(ratios));
  dd_Close();
  pl_WindowDestroy();
  err_Close();
  m_shutdown();
  return 0;
}
