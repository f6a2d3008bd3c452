// 2D surfaces: creation rules, locking, copies (device, processor and
// render-target paths), clearing, pixels and BMP files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "d2_device.h"
#include "d3.h"
#include "d8_vesa.h"
#include "err_capture.h"
#include "gfx.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "shp.h"

namespace {

namespace fs = std::filesystem;

// Each test runs on its own freshly opened 640 x 480 device under the same texture rules. A test
// may change the rules, because SetUp sets them again before the next one.
class GfxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside the helper ends only the helper, so this wrapper is needed to stop
    // SetUp as well.
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("gfx", 640, 480, 640, 480, 4096));
    d3d_SetDeviceStates(nullptr);
    // Power-of-two sides, square textures and a largest side of 256. Under these rules 100 x 30
    // becomes 128 x 128, and without the square rule 128 x 32.
    gfx_SetTextureRules(1, 1, 256);
    // Messages from opening the device must not be mistaken for those a test provokes.
    err_Captured().clear();
  }
  void TearDown() override {
    // These run whether or not the test created the two objects, and before the device they belong
    // to is closed.
    shp_ReleaseQuadBuffer();
    gfx_FreeRenderToSurface();
    d2t_CloseDevice();
  }
  // Builds the request from a zeroed descriptor, so only size and depth are asked for. The caller
  // deletes the result, which is null when creation is refused, as for a width of 0.
  static gfx_surf_t* Make(int w, int h, int depth, uint32_t flags = 0) {
    gfx_surf_t t{};
    t.w = w;
    t.h = h;
    t.depth = static_cast<uint8_t>(depth);
    return gfx_CreateSurface(&t, flags);
  }
  // The whole allocated surface as ARGB, top row first.
  static std::vector<uint32_t> Read(const gfx_surf_t* s) {
    // The size comes from the device surface and not from w and h. A 100 x 30 texture therefore
    // yields 128 x 128 pixels, and callers must step rows by tex_w.
    unsigned w = 0, h = 0;
    pl_gfx8_SurfaceDesc(s->surface, &w, &h, nullptr);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    // ASSERT macros need a void function, so a failed read is recorded here and the test goes on.
    EXPECT_EQ(pl_gfx8_ReadSurface(s->surface, px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  // Fills a locked 32-bit surface's asked area with f(x, y).
  template <class F>
  static void Fill(gfx_surf_t* s, F f) {
    // Fill must return void for this ASSERT, and a failure leaves Fill only, not the calling test.
    ASSERT_EQ(gfx_Lock(s), 1);
    for (int y = 0; y < s->h; y++)
      for (int x = 0; x < s->w; x++) {
        const uint32_t c = f(x, y);
        // Rows are stepped by the pitch in bytes, since a locked row can be longer than the asked
        // width.
        std::memcpy(s->pixels + static_cast<size_t>(y) * s->pitch + 4 * x, &c, 4);
      }
    // Locks do not nest, so this also ends a lock the caller held before the call.
    gfx_Unlock(s);
  }
};

// Files of the tests go to a folder of their own under the system's temporary folder.
std::string Scratch(const char* name) {
  // The folder is made on the first call and removed when the static object is destroyed at
  // program end. The process id in its name keeps test processes running side by side apart.
  struct Folder {
    fs::path path = fs::temp_directory_path() / ("gfx_surf_test_" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
      // With an error code the removal reports failure without a filesystem exception, which must
      // not leave a destructor.
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const Folder dir;
  return (dir.path / name).string();
}

// A BMP file: header fields as given, 24-bit rows bottom-up unless h < 0.
struct BmpSpec {
  // The order of the fields matters: BmpOfAnotherKindIsRefused fills them by position as w, h,
  // header, bits, compression, planes, cut.
  int w = 3, h = 2;
  int header = 40, bits = 24, compression = 0, planes = 1;
  long cut = 0;  // bytes taken off the end
};
// The callback gets picture coordinates with y = 0 at the top, whichever way the rows are stored.
// The header fields are written as asked even when they contradict the 24-bit rows that follow.
std::string WriteBmp(const char* name, const BmpSpec& b, uint32_t (*pixel)(int x, int y)) {
  const int rows = b.h < 0 ? -b.h : b.h;
  // BMP rows are padded to a multiple of 4 bytes, and for 3-byte pixels the padding is w % 4.
  // Width 3 gives 9 + 3 = 12, width 5 gives 15 + 1 = 16.
  const int stride = b.w * 3 + b.w % 4;
  // 14 bytes of file header and 40 of info header precede the pixels. The zero fill supplies the
  // row padding and the header fields not set below.
  std::string d(54 + static_cast<size_t>(stride) * rows, '\0');
  // Stores the low n bytes of v, least significant first, as BMP headers require.
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; i++) d[at + i] = static_cast<char>(v >> (8 * i));
  };
  d[0] = 'B';
  d[1] = 'M';
  put(2, static_cast<uint32_t>(d.size()), 4);
  put(10, 54, 4);
  put(14, static_cast<uint32_t>(b.header), 4);
  put(18, static_cast<uint32_t>(b.w), 4);
  // A negative height keeps its two's complement form, -2 becoming 0xFFFFFFFE, which marks rows
  // stored top-down.
  put(22, static_cast<uint32_t>(b.h), 4);
  put(26, static_cast<uint32_t>(b.planes), 2);
  put(28, static_cast<uint32_t>(b.bits), 2);
  put(30, static_cast<uint32_t>(b.compression), 4);
  for (int i = 0; i < rows; i++) {
    // With h = 2, file row 0 holds picture row 1; with h = -2 it holds picture row 0.
    const int y = b.h < 0 ? i : rows - 1 - i;  // the picture row stored at file row i
    for (int x = 0; x < b.w; x++) {
      const uint32_t c = pixel(x, y);
      const size_t at = 54 + static_cast<size_t>(stride) * i + 3 * static_cast<size_t>(x);
      d[at] = static_cast<char>(c);            // blue
      d[at + 1] = static_cast<char>(c >> 8);   // green
      d[at + 2] = static_cast<char>(c >> 16);  // red
    }
  }
  // The cut must not exceed the file size, or the unsigned subtraction wraps to a huge length.
  d.resize(d.size() - static_cast<size_t>(b.cut));
  const std::string path = Scratch(name);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the path is returned.
  std::ofstream(path, std::ios::binary) << d;
  return path;
}

// Red grows with x and green with y, so a flipped or shifted picture shows up. Pixel (1, 0) is
// pure black, which the loader turns transparent. Pixel (2, 1) has red 90, green 70 and blue 7.
uint32_t Gradient(int x, int y) {
  return (x == 1 && y == 0) ? 0 : 0x010000u * static_cast<uint32_t>(10 + 40 * x) + 0x100u * static_cast<uint32_t>(20 + 50 * y) + 7u;
}

TEST(GfxPow2, NextPowerOfTwo) {
  // Zero and negative sizes give 1, exact powers stay as they are, and results stop at 1 << 23
  // even for a larger input.
  const struct { int n, want; } cases[] = {
      {-5, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {100, 128}, {128, 128}, {129, 256}, {1 << 23, 1 << 23}, {(1 << 23) + 1, 1 << 23},
  };
  for (const auto& c : cases) EXPECT_EQ(gfx_NextPowerOfTwo(c.n), c.want) << c.n;
}

TEST_F(GfxTest, CreationFollowsSizeAndFormatRules) {
  gfx_surf_t* s = Make(100, 30, 16);
  ASSERT_NE(s, nullptr);
  // 100 rounds up to 128 and 30 to 32, then the square rule raises the height to 128. The clip
  // rectangle follows the asked 100 x 30, not the texture.
  EXPECT_EQ(s->tex_w, 128);
  EXPECT_EQ(s->tex_h, 128);
  EXPECT_EQ(s->w, 100);
  EXPECT_EQ(s->h, 30);
  EXPECT_EQ(s->clip_r, 100);
  EXPECT_EQ(s->clip_b, 30);
  EXPECT_EQ(s->format, PL_FMT_R5G6B5);
  EXPECT_EQ(s->depth, 16);
  EXPECT_EQ(s->valid, 1);
  gfx_DeleteSurface(s);

  // 24-bit surfaces are not made as such: the request ends in the 32-bit format, and depth is
  // rewritten to match.
  s = Make(10, 10, 24);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->format, PL_FMT_A8R8G8B8);
  EXPECT_EQ(s->depth, 32);
  gfx_DeleteSurface(s);

  // Without the square rule only the power of two applies; a render target is square anyway.
  gfx_SetTextureRules(1, 0, 256);
  s = Make(100, 30, 32);
  EXPECT_EQ(s->tex_w, 128);
  EXPECT_EQ(s->tex_h, 32);
  gfx_DeleteSurface(s);
  s = Make(100, 30, 32, GFX_RENDERTARGET);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->tex_w, 128);
  EXPECT_EQ(s->tex_h, 128);
  gfx_DeleteSurface(s);

  // An image surface is no texture and is allocated at the asked size.
  s = Make(300, 7, 32, GFX_IMAGE);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->texture, 0u);
  EXPECT_NE(s->surface, 0u);
  ASSERT_EQ(gfx_Lock(s), 1);
  // pitch counts bytes and pitch_pixels counts pixels, so at 4 bytes a pixel they differ by that
  // factor.
  EXPECT_EQ(s->pitch, 300 * 4);
  EXPECT_EQ(s->pitch_pixels, 300);
  EXPECT_EQ(gfx_Lock(s), 1);  // already locked
  EXPECT_EQ(gfx_Unlock(s), 1);
  // One unlock undid both lock calls, so a second finds nothing locked and returns 0. The pointer
  // and pitch are cleared, which keeps stale ones from being used.
  EXPECT_EQ(gfx_Unlock(s), 0);
  EXPECT_EQ(s->pixels, nullptr);
  EXPECT_EQ(s->pitch, 0);
  gfx_DeleteSurface(s);

  // Display format: depth follows the format.
  s = Make(8, 8, 0, GFX_DISPLAYFORMAT);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->format, dd_CurrentMode.format);
  EXPECT_EQ(s->depth, dd_CurrentMode.format == PL_FMT_R5G6B5 ? 16 : 32);
  gfx_DeleteSurface(s);

  EXPECT_EQ(gfx_DeleteSurface(nullptr), 0);
  EXPECT_EQ(Make(0, 5, 32), nullptr);
}

TEST_F(GfxTest, BorrowedWrapperIsNeitherLockedNorReleased) {
  // Only the surface handle is given. The wrapper takes its size from the back buffer itself.
  gfx_surf_t t{};
  t.surface = pl_gfx8_GetBackBuffer();
  gfx_surf_t* s = gfx_CreateSurface(&t, GFX_BORROWED);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->valid, 0);
  EXPECT_EQ(s->borrowed, 1);
  EXPECT_EQ(s->w, 640);
  EXPECT_EQ(s->h, 480);
  EXPECT_EQ(gfx_Lock(s), 0);
  EXPECT_EQ(gfx_DeleteSurface(s), 1);
  unsigned w = 0;
  // The back buffer still answers after its wrapper is deleted, so the deletion freed the wrapper
  // alone.
  EXPECT_EQ(pl_gfx8_SurfaceDesc(pl_gfx8_GetBackBuffer(), &w, nullptr, nullptr), PL_GFX8_OK);
  EXPECT_EQ(w, 640u);
}

TEST_F(GfxTest, ClearingGoesByPitchAndStaysInside) {
  // An image surface of an odd size: clearing must not go by the rounded texture size.
  gfx_surf_t* s = Make(37, 5, 32, GFX_IMAGE);
  ASSERT_NE(s, nullptr);
  Fill(s, [](int, int) { return 0xFF123456u; });
  EXPECT_EQ(gfx_ClearSurface(s), 1);
  // An image surface reads back exactly 37 x 5 pixels, so the loop covers it without padding.
  for (uint32_t c : Read(s)) ASSERT_EQ(c, 0u);

  Fill(s, [](int, int) { return 0xFF123456u; });
  ASSERT_EQ(gfx_Lock(s), 1);
  // Partly outside on every side: clipped to the surface.
  EXPECT_EQ(gfx_ClearRect(30, -3, 20, 5, s), 1);
  EXPECT_EQ(gfx_ClearRect(-10, 4, 12, 10, s), 1);
  EXPECT_EQ(gfx_ClearRect(100, 100, 5, 5, s), 0);
  EXPECT_EQ(s->locked, 1);  // the lock state is kept
  gfx_Unlock(s);
  const std::vector<uint32_t> px = Read(s);
  for (int y = 0; y < 5; y++)
    for (int x = 0; x < 37; x++) {
      const bool cleared = (x >= 30 && y < 2) || (x < 2 && y == 4);
      EXPECT_EQ(px[static_cast<size_t>(y) * 37 + x], cleared ? 0u : 0xFF123456u) << x << "," << y;
    }
  EXPECT_EQ(gfx_ClearSurface(nullptr), 0);
  gfx_DeleteSurface(s);

  // A texture clears its whole allocated area row by row.
  s = Make(100, 30, 16);
  ASSERT_EQ(gfx_Lock(s), 1);
  // Pitch times lock_h covers the rounded texture and not just the asked 100 x 30, so leftovers
  // outside the asked area would be found below.
  std::memset(s->pixels, 0xAB, static_cast<size_t>(s->pitch) * s->lock_h);
  gfx_Unlock(s);
  EXPECT_EQ(gfx_ClearSurface(s), 1);
  // The 16-bit format has no alpha bits, so only the colour is compared.
  for (uint32_t c : Read(s)) ASSERT_EQ(c & 0xFFFFFF, 0u);
  gfx_DeleteSurface(s);
}

TEST_F(GfxTest, PixelsInsideTheClipRectangleOnly) {
  gfx_surf_t* s = Make(16, 16, 32);
  gfx_SetSurfaceClip(2, 3, 8, 6, s);  // right 10, bottom 9 exclusive
  ASSERT_EQ(gfx_Lock(s), 1);
  // (2, 3) and (9, 8) are the inner corners of the clip; x = 10 and y = 9 are the first positions
  // past it.
  const struct { int x, y, want; } cases[] = {
      {2, 3, 1}, {9, 8, 1}, {10, 5, 0}, {5, 9, 0}, {1, 5, 0}, {5, 2, 0}, {-1, -1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(gfx_PutPixel(c.x, c.y, 10, 20, 30, s), c.want) << c.x << "," << c.y;
  uint8_t rgb[3];
  gfx_GetPixel(9, 8, s, rgb);
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[1], 20);
  EXPECT_EQ(rgb[2], 30);
  // The call takes red, green, blue, but memory holds blue, green, red, alpha. Alpha is therefore
  // the fourth byte, and it is written as opaque.
  EXPECT_EQ(s->pixels[8 * s->pitch + 9 * 4 + 3], 255);  // A8R8G8B8 in memory order
  // A depth the pixel calls do not know writes nothing and says so.
  s->depth = 12;
  EXPECT_EQ(gfx_PutPixel(4, 4, 1, 2, 3, s), 0);
  s->depth = 32;
  EXPECT_EQ(gfx_PutPixel(4, 4, 1, 2, 3, nullptr), 0);
  gfx_Unlock(s);
  // Not locked: nothing to write into.
  EXPECT_EQ(gfx_PutPixel(4, 4, 1, 2, 3, s), 0);
  gfx_DeleteSurface(s);
}

TEST_F(GfxTest, BlitClipsAndMovesTheSource) {
  gfx_surf_t* src = Make(32, 32, 32);
  gfx_surf_t* dst = Make(32, 32, 32);
  // Red holds the source column and green the source row, so a copied pixel tells where it came
  // from.
  Fill(src, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 8; });
  ASSERT_EQ(gfx_ClearSurface(dst), 1);
  gfx_SetSurfaceClip(10, 0, 22, 32, dst);
  // Destination point 6 columns left of the clip: the visible part, source start moved right by 6.
  EXPECT_EQ(gfx_Blit(0, 0, 16, 4, src, 4, 2, dst), 1);
  const std::vector<uint32_t> px = Read(dst);
  const int tw = dst->tex_w;
  for (int x = 0; x < 32; x++) {
    const uint32_t got = px[static_cast<size_t>(2) * tw + x];
    if (x >= 10 && x < 20)
      EXPECT_EQ(got, 0xFF000000u | static_cast<uint32_t>(x - 4) << 16) << x;
    else
      EXPECT_EQ(got, 0u) << x;
  }
  EXPECT_EQ(px[static_cast<size_t>(6) * tw + 12], 0u);  // below the 4 rows
  // Entirely outside: nothing.
  EXPECT_EQ(gfx_Blit(0, 0, 4, 4, src, 0, 0, dst), 0);
  EXPECT_EQ(gfx_Blit(0, 0, 4, 4, src, 40, 0, dst), 0);
  gfx_DeleteSurface(src);
  gfx_DeleteSurface(dst);
}

TEST_F(GfxTest, BlitBetweenLockedSurfacesKeepsLockStates) {
  gfx_surf_t* src = Make(8, 8, 32, GFX_IMAGE);
  gfx_surf_t* dst = Make(8, 8, 32);
  // Adding x to 0xFF0000FF carries into green from x = 1 on, giving a different colour in each
  // column.
  Fill(src, [](int x, int) { return 0xFF0000FFu + static_cast<uint32_t>(x); });
  // One surface is locked by the caller and the other is not, so the copy has to restore two
  // different states.
  ASSERT_EQ(gfx_Lock(src), 1);
  EXPECT_EQ(gfx_Blit(0, 0, 8, 8, src, 0, 0, dst), 1);
  EXPECT_EQ(src->locked, 1);
  EXPECT_EQ(dst->locked, 0);
  gfx_Unlock(src);
  EXPECT_EQ(Read(dst)[3], 0xFF0000FFu + 3);
  gfx_DeleteSurface(src);
  gfx_DeleteSurface(dst);
}

TEST_F(GfxTest, BlitIntoRenderTargetDrawsOnlyTheSourceRectangle) {
  ASSERT_EQ(shp_CreateQuadBuffer(), 1);
  ASSERT_EQ(gfx_CreateRenderToSurface(), 1);
  gfx_surf_t* page = Make(64, 64, 32, GFX_RENDERTARGET);
  gfx_surf_t* red = Make(64, 64, 32);
  gfx_surf_t* pattern = Make(16, 16, 32);
  ASSERT_NE(page, nullptr);
  Fill(red, [](int, int) { return 0xFFFF0000u; });
  // Blue surrounds the green square, so a source rectangle that is off by one pixel brings blue
  // onto the page.
  Fill(pattern, [](int x, int y) { return (x >= 4 && x < 8 && y >= 2 && y < 6) ? 0xFF00FF00u : 0xFF0000FFu; });
  // The whole page is made red first, so pixels outside the small copy have a known value.
  ASSERT_EQ(gfx_Blit(0, 0, 64, 64, red, 0, 0, page), 1);
  // The 4 x 4 green square of the pattern at (20, 30) of the page.
  ASSERT_EQ(gfx_Blit(4, 2, 4, 4, pattern, 20, 30, page), 1);
  const std::vector<uint32_t> px = Read(page);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      const bool in = x >= 20 && x < 24 && y >= 30 && y < 34;
      ASSERT_EQ(px[static_cast<size_t>(y) * page->tex_w + x] & 0xFFFFFF, in ? 0x00FF00u : 0xFF0000u) << x << "," << y;
    }
  gfx_DeleteSurface(page);
  gfx_DeleteSurface(red);
  gfx_DeleteSurface(pattern);
}

// Before a reset the quad buffer goes and the render-to-surface object is
// told; afterwards both come back and page copies work again.
TEST_F(GfxTest, DeviceLossAndResetKeepPageCopiesWorking) {
  ASSERT_EQ(shp_CreateQuadBuffer(), 1);
  ASSERT_EQ(gfx_CreateRenderToSurface(), 1);
  gfx_surf_t* src = Make(16, 16, 32);
  Fill(src, [](int, int) { return 0xFF20C040u; });
  // The order matters: the quad buffer goes first, then the render-to-surface object is told, then
  // the display's own resources go. Direct3D refuses a reset while default-pool resources exist,
  // hence the count of 0 checked below.
  shp_ReleaseQuadBuffer();
  EXPECT_EQ(shp_QuadVertexBuffer(), 0u);
  gfx_OnLostDevice();
  dd_ReleaseResources();
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), 0u);
  EXPECT_TRUE(dd_ResetDevice());
  dd_RestoreResources();
  gfx_OnResetDevice();
  ASSERT_EQ(shp_CreateQuadBuffer(), 1);
  // The page is created after the reset, while src was filled before it. The copy thus also shows
  // that src kept its pixels.
  gfx_surf_t* page = Make(32, 32, 32, GFX_RENDERTARGET);
  ASSERT_EQ(gfx_Blit(0, 0, 16, 16, src, 8, 8, page), 1);
  EXPECT_EQ(Read(page)[10 * 32 + 10] & 0xFFFFFF, 0x20C040u);
  gfx_DeleteSurface(page);
  gfx_DeleteSurface(src);
  gfx_FreeRenderToSurface();
  gfx_OnLostDevice();  // nothing to tell: no object
}

TEST_F(GfxTest, CopyToTextureCopiesFromADeviceTexture) {
  const uint32_t tex = pl_gfx8_CreateTexture(16, 16, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  const uint32_t lvl = pl_gfx8_GetSurfaceLevel(tex, 0);
  int pitch = 0;
  auto* p = static_cast<uint32_t*>(pl_gfx8_LockRect(lvl, &pitch, 0));
  ASSERT_NE(p, nullptr);
  // Each pixel holds its own index y * 16 + x, so a copied value names its source position.
  for (int i = 0; i < 256; i++) p[i] = 0xFF000000u | static_cast<uint32_t>(i);
  pl_gfx8_UnlockRect(lvl);
  gfx_surf_t* dst = Make(16, 16, 32);
  gfx_ClearSurface(dst);
  // A negative destination moves the source start by the same amount.
  EXPECT_EQ(gfx_CopyToTexture(0, 0, 8, 8, tex, -2, -3, dst), 1);
  const std::vector<uint32_t> px = Read(dst);
  EXPECT_EQ(px[0], 0xFF000000u | (3 * 16 + 2));
  EXPECT_EQ(px[6], 0u);
  EXPECT_EQ(gfx_CopyToTexture(0, 0, 0, 8, tex, 0, 0, dst), 0);
  EXPECT_EQ(gfx_CopyToTexture(0, 0, 8, 8, 0, 0, 0, dst), 0);
  gfx_DeleteSurface(dst);
  // The level surface was obtained separately from the texture, so each handle is released by
  // itself.
  pl_gfx8_Release(lvl);
  pl_gfx8_Release(tex);
}

TEST_F(GfxTest, BmpLoadsUprightEitherWay) {
  for (int h : {2, -2}) {
    BmpSpec b;
    b.h = h;
    const std::string path = WriteBmp(h > 0 ? "up.bmp" : "down.bmp", b, Gradient);
    // The width is in the low 16 bits and the stored height, sign included, in the high 16. For h
    // = -2 the value is 0xFFFE0003.
    EXPECT_EQ(gfx_BmpSize(path.c_str()), static_cast<int32_t>(3u | static_cast<uint32_t>(h) << 16));
    gfx_surf_t* s = gfx_LoadBmp(path.c_str());
    ASSERT_NE(s, nullptr) << h;
    EXPECT_EQ(s->w, 3);
    EXPECT_EQ(s->h, 2);
    EXPECT_EQ(s->format, PL_FMT_A8R8G8B8);
    EXPECT_EQ(s->flags & GFX_IMAGE, 0u);
    const std::vector<uint32_t> px = Read(s);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 3; x++) {
        const uint32_t c = Gradient(x, y);
        // Black becomes fully transparent and other colours opaque, so pixel (1, 0) must read 0.
        EXPECT_EQ(px[static_cast<size_t>(y) * s->tex_w + x], c ? 0xFF000000u | c : 0u) << h << ":" << x << "," << y;
      }
    gfx_DeleteSurface(s);
  }
}

TEST_F(GfxTest, BmpWiderThanATextureBecomesAnImageSurface) {
  // With a largest side of 64, the width of 101 no longer fits a texture.
  gfx_SetTextureRules(1, 1, 64);
  BmpSpec b;
  b.w = 101;
  b.h = 3;
  const std::string path = WriteBmp("wide.bmp", b, Gradient);
  gfx_surf_t* s = gfx_LoadBmp(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, GFX_FLAG_02 | GFX_IMAGE);
  EXPECT_EQ(s->texture, 0u);
  const std::vector<uint32_t> px = Read(s);
  ASSERT_EQ(px.size(), 303u);
  // At x = 100 the red term is 4010, which spills into the top byte. The file keeps only the low
  // 24 bits, and OR with full alpha hides the spill, so both sides come to 0xFFAA7807.
  EXPECT_EQ(px[2 * 101 + 100], 0xFF000000u | Gradient(100, 2));
  gfx_DeleteSurface(s);
}

TEST_F(GfxTest, BmpOfAnotherKindIsRefused) {
  // Each case departs from an accepted file in one header field or in its width.
  const struct { const char* name; BmpSpec b; } cases[] = {
      {"bits32.bmp", {3, 2, 40, 32, 0, 1, 0}},
      {"rle.bmp", {3, 2, 40, 24, 1, 1, 0}},
      {"planes.bmp", {3, 2, 40, 24, 0, 2, 0}},
      {"v5.bmp", {3, 2, 124, 24, 0, 1, 0}},
      {"zero.bmp", {0, 2, 40, 24, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    const std::string path = WriteBmp(c.name, c.b, Gradient);
    EXPECT_EQ(gfx_BmpSize(path.c_str()), -2) << c.name;
    EXPECT_EQ(gfx_LoadBmp(path.c_str()), nullptr) << c.name;
  }
  // -1 stands for a file that is not there, while -2 above stands for one that is there but
  // unsuitable.
  EXPECT_EQ(gfx_BmpSize(Scratch("missing.bmp").c_str()), -1);
  EXPECT_EQ(gfx_LoadBmp(Scratch("missing.bmp").c_str()), nullptr);
}

TEST_F(GfxTest, BmpCutShortIsRefusedWithAMessage) {
  BmpSpec b;
  b.w = 5;
  b.h = 4;
  b.cut = 7;
  const std::string path = WriteBmp("short.bmp", b, Gradient);
  // The size query succeeds on the same file the loader refuses, so a valid size does not promise
  // that the pixels are complete.
  EXPECT_EQ(gfx_BmpSize(path.c_str()), static_cast<int32_t>(5u | 4u << 16));
  err_Captured().clear();
  EXPECT_EQ(gfx_LoadBmp(path.c_str()), nullptr);
  // This must stop the test, since back() on an empty list is undefined.
  ASSERT_FALSE(err_Captured().empty());
  EXPECT_NE(err_Captured().back().find("cut short"), std::string::npos) << err_Captured().back();
  // A file shorter than its headers.
  b.cut = 40 + 5 * 3 * 4;
  const std::string tiny = WriteBmp("tiny.bmp", b, Gradient);
  EXPECT_EQ(gfx_BmpSize(tiny.c_str()), -2);
  EXPECT_EQ(gfx_LoadBmp(tiny.c_str()), nullptr);
}

}  // namespace
