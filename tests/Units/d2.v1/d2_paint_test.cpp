// Paintbox points and lines, fades, the back buffer around a reset, the input
// reset and the cursor's goods items.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "d2.h"
#include "d3.h"
#include "d8_vesa.h"
#include "d2_device.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "err_capture.h"
#include "gfx.h"
#include "inp.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "shp.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

bool Has(const std::string& text) {
  for (const std::string& m : err_Captured())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// ---- paintbox ------------------------------------------------------------------------

// The layer on the sample catalogue with a 40 x 30 paintbox window as the current window.
class D2Paintbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", 800, 600, 640, 480, 8192));
    ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx"), 1);
    win_ = d2_OpenWindow(10, 10, 40, 30, D2W_PAINTBOX);
    ASSERT_GE(win_, 0);
    d2_CurrentWin = win_;
    d2_CurWin = &d2_Win[win_];
    ASSERT_NE(Box(), nullptr);
    d2_PenWidth = 0;
    err_Captured().clear();
  }
  void TearDown() override {
    d2_PenWidth = 0;
    d2_Close();
    d2t_CloseDevice();
  }
  gfx_surf_t* Box() { return d2_Win[win_].paintbox; }
  // Every pixel of the paintbox's texture that is not black (the area past
  // the window's size included).
  Pixels Set() {
    Pixels p;
    gfx_surf_t* s = Box();
    EXPECT_EQ(gfx_Lock(s), 1);
    for (int y = 0; y < s->lock_h; y++)
      for (int x = 0; x < s->lock_w; x++) {
        uint8_t rgb[3];
        gfx_GetPixel(x, y, s, rgb);
        if (rgb[0] || rgb[1] || rgb[2]) p.insert({x, y});
      }
    gfx_Unlock(s);
    return p;
  }
  void Raw(int x, int y) {  // a pixel written past the paintbox's own size
    gfx_surf_t* s = Box();
    ASSERT_EQ(gfx_Lock(s), 1);
    ASSERT_LT(x, s->lock_w);
    ASSERT_LT(y, s->lock_h);
    auto* row = reinterpret_cast<uint32_t*>(s->pixels + static_cast<size_t>(y) * s->pitch);
    row[x] = 0xFFFFFFFFu;
    gfx_Unlock(s);
  }
  int win_ = -1;
};

TEST_F(D2Paintbox, LinesHorizontalVerticalAndBresenham) {
  struct Case {
    int x1, y1, x2, y2;
    Pixels want;
  };
  const Case cases[] = {
      {10, 5, 4, 5, {{4, 5}, {5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}}},  // far end left out
      {2, 8, 2, 4, {{2, 4}, {2, 5}, {2, 6}, {2, 7}}},
      {7, 7, 7, 7, {}},                                                  // a point to itself
      {3, 3, 6, 5, {{3, 3}, {4, 4}, {5, 4}, {6, 5}}},                    // both ends
      {6, 5, 3, 3, {{6, 5}, {5, 4}, {4, 4}, {3, 3}}},
      {1, 1, 3, 7, {{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 6}, {3, 7}}},  // steep
      {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    d2_ClearPaintbox();
    d2_DrawLine(c.x1, c.y1, c.x2, c.y2, 255, 0, 0);
    EXPECT_EQ(Set(), c.want) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
  uint8_t rgb[3];
  d2_DrawLine(0, 0, 3, 0, 10, 20, 30);
  ASSERT_EQ(gfx_Lock(Box()), 1);
  gfx_GetPixel(1, 0, Box(), rgb);
  gfx_Unlock(Box());
  EXPECT_EQ(rgb[0], 10);
  EXPECT_EQ(rgb[1], 20);
  EXPECT_EQ(rgb[2], 30);
  EXPECT_TRUE(err_Captured().empty());
}

// The pixels of a line inside a w x h box, stepped from end to end.
Pixels Reference(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int w, int h) {
  Pixels p;
  const int64_t dx = std::abs(x2 - x1), dy = std::abs(y2 - y1), sx = x2 > x1 ? 1 : -1, sy = y2 > y1 ? 1 : -1;
  int64_t x = x1, y = y1;
  auto put = [&] {
    if (x >= 0 && x < w && y >= 0 && y < h) p.insert({static_cast<int>(x), static_cast<int>(y)});
  };
  put();
  const bool flat = dy < dx;
  int64_t err = flat ? 2 * dy - dx : 2 * dx - dy;
  for (int64_t i = 0; i < (flat ? dx : dy); i++) {
    (flat ? x : y) += flat ? sx : sy;
    if (err >= 0) {
      (flat ? y : x) += flat ? sy : sx;
      err += flat ? 2 * dy - 2 * dx : 2 * dx - 2 * dy;
    } else {
      err += flat ? 2 * dy : 2 * dx;
    }
    put();
  }
  return p;
}

TEST_F(D2Paintbox, LinesWithFarEndsAreTheSameLinesCut) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case cases[] = {
      {-300000, 3, 300000, 25}, {300000, 25, -300000, 3}, {7, -500000, 20, 500000},
      {-1000, -1000, 1000, 1000}, {39, -200000, 0, 200000}, {-123457, 29, 98765, 0},
  };
  for (const Case& c : cases) {
    d2_ClearPaintbox();
    d2_DrawLine(c.x1, c.y1, c.x2, c.y2, 255, 255, 255);
    const Pixels got = Set();
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got, Reference(c.x1, c.y1, c.x2, c.y2, 40, 30)) << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
  // Ends at the limits of int: nothing overflows and nothing is left to walk.
  d2_ClearPaintbox();
  d2_DrawLine(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 255, 255, 255);
  d2_DrawLine(INT_MIN, 10, INT_MAX, 10, 255, 255, 255);
  d2_DrawLine(10, INT_MAX, 10, INT_MIN, 255, 255, 255);
  d2_DrawLine(INT_MAX, INT_MIN + 1, INT_MIN, 12, 255, 255, 255);
  const Pixels got = Set();
  EXPECT_TRUE(got.count({0, 0}) && got.count({29, 29}));  // the diagonal
  EXPECT_TRUE(got.count({0, 10}) && got.count({39, 10}));  // the row
  EXPECT_TRUE(got.count({10, 0}) && got.count({10, 29}));  // the column
  for (const auto& [x, y] : got) {
    EXPECT_LT(x, 40);
    EXPECT_LT(y, 30);
  }
}

TEST_F(D2Paintbox, PenShapesAndTheEdgeMargin) {
  struct Case {
    int pen, x, y;
    size_t count;
  };
  const Case cases[] = {
      {0, 20, 15, 1}, {1, 20, 15, 5}, {2, 20, 15, 13},
      {2, 1, 15, 0},   // one pixel from the left edge: nothing at all
      {2, 20, 1, 0},   // ... from the top
      {2, 39, 15, 0},  // ... from the right
      {2, 2, 2, 13},   // at the margin: whole
      {1, 0, 15, 0}, {1, 1, 15, 5},
      {0, 0, 0, 1}, {0, 40, 10, 0},  // the surface itself clips
  };
  for (const Case& c : cases) {
    d2_ClearPaintbox();
    d2_PenWidth = static_cast<uint8_t>(c.pen);
    d2_Plot(c.x, c.y, 255, 255, 255);
    EXPECT_EQ(Set().size(), c.count) << "pen " << c.pen << " at " << c.x << "," << c.y;
  }
  d2_ClearPaintbox();
  d2_PenWidth = 2;
  d2_Plot(20, 15, 255, 255, 255);
  const Pixels want = {{20, 13}, {19, 14}, {20, 14}, {21, 14}, {18, 15}, {19, 15}, {20, 15},
                       {21, 15}, {22, 15}, {19, 16}, {20, 16}, {21, 16}, {20, 17}};
  EXPECT_EQ(Set(), want);
}

TEST_F(D2Paintbox, ClearRectStaysInsideThePaintbox) {
  // A paintbox whose texture is wider than the window.
  gfx_SetTextureRules(1, 0, 256);
  d2_CloseWindow(win_);
  win_ = d2_OpenWindow(10, 10, 40, 30, D2W_PAINTBOX);
  ASSERT_GE(win_, 0);
  d2_CurrentWin = win_;
  d2_CurWin = &d2_Win[win_];
  gfx_surf_t* s = Box();
  ASSERT_GT(s->tex_w, s->w);  // the texture is wider than the window
  Raw(45, 5);                 // past the paintbox's width
  d2_DrawLine(0, 5, 40, 5, 255, 255, 255);
  d2_ClearPaintboxRect(30, 0, 1000, 1000);
  Pixels left;
  for (int x = 0; x < 30; x++) left.insert({x, 5});
  left.insert({45, 5});
  EXPECT_EQ(Set(), left);
  d2_ClearPaintboxRect(-5, -5, 10, INT_MAX);  // no overflow, cut at both ends
  left.erase({0, 5}), left.erase({1, 5}), left.erase({2, 5}), left.erase({3, 5}), left.erase({4, 5});
  EXPECT_EQ(Set(), left);
  d2_ClearPaintboxRect(100, 100, 5, 5);  // wholly outside: nothing
  d2_ClearPaintboxRect(0, 0, -3, 10);
  EXPECT_EQ(Set(), left);
  EXPECT_TRUE(err_Captured().empty());
}

TEST_F(D2Paintbox, WindowsWithoutAPaintboxAreReported) {
  const int plain = d2_OpenWindow(100, 100, 20, 20, 0);
  ASSERT_GE(plain, 0);
  d2_CurrentWin = plain;
  d2_CurWin = &d2_Win[plain];
  d2_Plot(5, 5, 255, 255, 255);
  EXPECT_TRUE(Has("d2_Plot:Window is not a paintbox!"));
  err_Captured().clear();
  d2_ClearPaintbox();
  d2_ClearPaintboxRect(0, 0, 5, 5);
  ASSERT_EQ(err_Captured().size(), 2u);
  EXPECT_EQ(err_Captured()[0].find("d2_ClearPaintbox:Window has no paintbox!") != std::string::npos, true);
  err_Captured().clear();
  // No current window: plotting is silent, clearing is reported.
  d2_CurrentWin = -1;
  d2_CurWin = nullptr;
  d2_Plot(5, 5, 255, 255, 255);
  d2_DrawLine(0, 0, 5, 5, 255, 255, 255);
  EXPECT_TRUE(err_Captured().empty());
  d2_ClearPaintboxRect(0, 0, 5, 5);
  EXPECT_TRUE(Has("d2_ClearPaintbox:Invalidate window!"));
  d2_CurrentWin = win_;
  EXPECT_TRUE(Set().empty());
}

// ---- back buffer ------------------------------------------------------------------------

TEST_F(D2Paintbox, BackBufferReleasedAndTakenAgain) {
  ASSERT_NE(d2_ScreenSurf, nullptr);
  const uint32_t bb = d2_ScreenSurf->surface;
  ASSERT_NE(bb, 0u);
  d2_ReleaseBackBuffer();
  EXPECT_EQ(d2_ScreenSurf->surface, 0u);
  d2_ReleaseBackBuffer();  // twice is harmless
  d2_AcquireBackBuffer();
  EXPECT_EQ(d2_ScreenSurf->surface, pl_gfx8_GetBackBuffer());
  EXPECT_NE(d2_ScreenSurf->surface, 0u);
}

// ---- fades -----------------------------------------------------------------------------

// Fades on the allocator alone: no textures, a clock set by hand.
class D2Fade : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(1024);
    tb_Ticks = 1000;
    blocks_ = m_GetTotals().cur_blocks;
  }
  void TearDown() override {
    d2_CloseFades();
    EXPECT_EQ(m_GetTotals().cur_blocks, blocks_);
    m_shutdown();
  }
  // One frame per tick up to tick t.
  static void RunTo(uint32_t t) {
    while (tb_Ticks.load() < t) {
      tb_Ticks.fetch_add(1);
      d2_UpdateFades();
    }
  }
  static float Alpha(const fadeinfo* f) { return d2_FadeAlpha(f, tb_Ticks.load()); }
  static int Used() {
    int n = 0;
    for (fadeinfo* f : d2_Fades) n += f != nullptr;
    return n;
  }
  int blocks_ = 0;
};

TEST_F(D2Fade, HalfWayAndAStallAdvancesThree) {
  fadeinfo* f = d2_OpenFade(0, 0, 800, 600, nullptr, 90, D2F_IN);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->start, 1000u);
  EXPECT_EQ(f->last, 1000u);
  EXPECT_EQ(f->texture, nullptr);
  EXPECT_FLOAT_EQ(Alpha(f), 0.0f);
  RunTo(1045);
  EXPECT_FLOAT_EQ(Alpha(f), 0.5f);
  tb_Ticks = 1065;  // a stall of 20 ticks
  EXPECT_FLOAT_EQ(Alpha(f), 48.0f / 90.0f);
  d2_UpdateFades();
  // The stalled ticks are dropped, not made up in the next frame.
  tb_Ticks = 1066;
  EXPECT_FLOAT_EQ(Alpha(f), 49.0f / 90.0f);
  EXPECT_FALSE(f->flags & D2F_FINISHED);
}

TEST_F(D2Fade, FinishedAtItsEndAndAutoFreedAfterOneMoreFrame) {
  fadeinfo* in = d2_OpenFade(0, 0, 10, 10, nullptr, 10, D2F_IN);
  fadeinfo* out = d2_OpenFade(0, 0, 10, 10, nullptr, 10, D2F_OUT | D2F_AUTOFREE);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_FLOAT_EQ(Alpha(out), 1.0f);
  RunTo(1005);
  EXPECT_FLOAT_EQ(Alpha(out), 0.5f);
  RunTo(1009);
  EXPECT_FALSE(in->flags & D2F_FINISHED);
  EXPECT_FALSE(out->flags & D2F_FINISHED);
  RunTo(1010);
  EXPECT_TRUE(in->flags & D2F_FINISHED);
  EXPECT_TRUE(out->flags & D2F_FINISHED);
  EXPECT_EQ(d2_Fades[1], out);  // drawn once more before it goes
  RunTo(1011);
  EXPECT_EQ(d2_Fades[1], nullptr);
  RunTo(1100);
  EXPECT_EQ(d2_Fades[0], in);  // without 0x8 it stays at its end until closed
  EXPECT_FLOAT_EQ(Alpha(in), 1.0f);
  d2_CloseFade(in);
  EXPECT_EQ(Used(), 0);
}

TEST_F(D2Fade, ZeroDurationAndNoDirection) {
  fadeinfo* in = d2_OpenFade(0, 0, 10, 10, nullptr, 0, D2F_IN);
  fadeinfo* out = d2_OpenFade(0, 0, 10, 10, nullptr, 0, D2F_OUT);
  fadeinfo* neg = d2_OpenFade(0, 0, 10, 10, nullptr, -5, D2F_IN);
  fadeinfo* none = d2_OpenFade(0, 0, 10, 10, nullptr, 90, 0);
  ASSERT_TRUE(in && out && neg && none);
  // At the end at once, without dividing by zero.
  EXPECT_FLOAT_EQ(Alpha(in), 1.0f);
  EXPECT_FLOAT_EQ(Alpha(out), 0.0f);
  EXPECT_FLOAT_EQ(Alpha(neg), 1.0f);
  EXPECT_FLOAT_EQ(Alpha(none), 1.0f);
  d2_UpdateFades();
  for (const fadeinfo* f : {in, out, neg, none}) {
    EXPECT_TRUE(f->flags & D2F_FINISHED);
    EXPECT_FALSE(std::isnan(Alpha(f)));
  }
}

TEST_F(D2Fade, TableOfThirtyTwoAndClosing) {
  std::vector<fadeinfo*> fades;
  for (int i = 0; i < D2_MAX_FADES; i++) {
    fades.push_back(d2_OpenFade(i, 0, 1, 1, nullptr, 10, D2F_IN));
    ASSERT_NE(fades.back(), nullptr);
  }
  EXPECT_EQ(d2_OpenFade(0, 0, 1, 1, nullptr, 10, D2F_IN), nullptr);
  const int blocks = m_GetTotals().cur_blocks;
  fadeinfo stranger{};
  d2_CloseFade(&stranger);  // not in the table: left alone
  d2_CloseFade(nullptr);
  EXPECT_EQ(Used(), D2_MAX_FADES);
  d2_CloseFade(fades[7]);
  EXPECT_EQ(d2_Fades[7], nullptr);
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks - 1);
  fadeinfo* again = d2_OpenFade(0, 0, 1, 1, nullptr, 10, D2F_OUT);
  EXPECT_EQ(d2_Fades[7], again);  // the first free slot
  d2_CloseFades();
  EXPECT_EQ(Used(), 0);
}

TEST_F(D2Fade, FinishFadesFreesAutoFreeOnesAndEndsTheOthers) {
  fadeinfo* keep = d2_OpenFade(0, 0, 1, 1, nullptr, 90, D2F_IN);
  d2_OpenFade(0, 0, 1, 1, nullptr, 90, D2F_OUT | D2F_AUTOFREE);
  ASSERT_EQ(Used(), 2);
  d2_FinishFades();
  EXPECT_EQ(Used(), 1);
  EXPECT_EQ(d2_Fades[0], keep);
  EXPECT_TRUE(keep->flags & D2F_FINISHED);
}

TEST_F(D2Fade, TickCounterWrapsAround) {
  tb_Ticks = 0xFFFFFFF0u;
  fadeinfo* f = d2_OpenFade(0, 0, 1, 1, nullptr, 32, D2F_IN);
  ASSERT_NE(f, nullptr);
  RunTo(0xFFFFFFFFu);
  for (int i = 0; i < 17; i++) {
    tb_Ticks.fetch_add(1);
    d2_UpdateFades();
  }
  EXPECT_EQ(tb_Ticks.load(), 16u);
  EXPECT_FLOAT_EQ(Alpha(f), 1.0f);
  EXPECT_TRUE(f->flags & D2F_FINISHED);
}

// Fades with textures of the texture table, drawn over the screen.
class D2FadeDrawn : public D2Paintbox {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(D2Paintbox::SetUp());
    ASSERT_EQ(vfs_init(zt_GameData("/").c_str(), 0), 1);
    InitTextures(16, 1);
    ts_SetTexturePath("gfx/textures");
    d3d_SetDeviceStates(nullptr);  // the 3D engine's stage states: alpha from the vertices
    tb_Ticks = 1000;
  }
  void TearDown() override {
    d2_CloseFades();
    ts_CloseTextures();
    vfs_exit(0);
    D2Paintbox::TearDown();
  }
};

TEST_F(D2FadeDrawn, BlackAtHalfOverWhite) {
  fadeinfo* f = d2_OpenFade(100, 100, 50, 40, "BLACK", 90, D2F_OUT);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->texture, nullptr);
  EXPECT_NE(f->texture->device, 0u);
  const int refs = f->texture->refs;
  tb_Ticks = 1045;
  f->last = 1044;  // as if it had been stepped every frame
  pl_gfx8_BeginScene();
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  pl_gfx8_EndScene();
  d2_UpdateFades();
  shp_ResetQuadState();
  unsigned w = 0, h = 0;
  pl_gfx8_SurfaceDesc(pl_gfx8_GetBackBuffer(), &w, &h, nullptr);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  ASSERT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
  EXPECT_NEAR(static_cast<int>(px[120 * w + 120] & 0xFF), 127, 3);  // inside
  EXPECT_EQ(px[120 * w + 160] & 0xFFFFFF, 0xFFFFFFu);               // outside
  tp_texture* t = f->texture;
  d2_CloseFade(f);
  EXPECT_EQ(t->refs, refs - 1);  // its reference is given back
}

// The device-loss order: the back buffer, the render-to-surface object and
// the quad buffer go, the device is reset, they come back in reverse; the
// screen surface then wraps the device's back buffer again and fades draw.
TEST_F(D2FadeDrawn, DeviceResetBetweenReleaseAndAcquire) {
  d2_ReleaseBackBuffer();
  gfx_OnLostDevice();
  shp_ReleaseQuadBuffer();
  dd_ReleaseResources();  // the display device's own, as the 3D engine's reset does
  ASSERT_TRUE(dd_ResetDevice());
  dd_RestoreResources();
  d3d_SetDeviceStates(nullptr);  // the 3D engine's states after its reset
  ASSERT_EQ(shp_CreateQuadBuffer(), 1);
  gfx_OnResetDevice();
  d2_AcquireBackBuffer();
  ASSERT_NE(d2_ScreenSurf->surface, 0u);
  EXPECT_EQ(d2_ScreenSurf->surface, pl_gfx8_GetBackBuffer());
  fadeinfo* f = d2_OpenFade(0, 0, 64, 64, "BLACK", 0, D2F_IN);
  ASSERT_NE(f, nullptr);
  pl_gfx8_BeginScene();
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  pl_gfx8_EndScene();
  d2_UpdateFades();
  shp_ResetQuadState();
  unsigned w = 0, h = 0;
  pl_gfx8_SurfaceDesc(d2_ScreenSurf->surface, &w, &h, nullptr);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  ASSERT_EQ(pl_gfx8_ReadSurface(d2_ScreenSurf->surface, px.data(), px.size()), PL_GFX8_OK);
  EXPECT_EQ(px[10 * w + 10] & 0xFFFFFF, 0u);          // duration 0: at its end, fully black
  EXPECT_EQ(px[10 * w + 100] & 0xFFFFFF, 0xFFFFFFu);  // beside it
}

TEST_F(D2FadeDrawn, UnknownTextureIsSteppedButNotDrawn) {
  fadeinfo* f = d2_OpenFade(0, 0, 800, 600, "NO_SUCH_TEXTURE", 2, D2F_IN);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->texture, nullptr);
  tb_Ticks = 1002;
  d2_UpdateFades();
  EXPECT_TRUE(f->flags & D2F_FINISHED);
}

// ---- input and cursor items ---------------------------------------------------------------

TEST(D2ResetInput, ForgetsButtonsAndTheLastKey) {
  inp_state.lastkey = 28;
  d2_PressedID = 1210;
  inp_state.mouse.ldown = 1;
  inp_state.mouse.lpressed = 1;
  inp_state.mouse.rdown = 1;
  d2_ResetInput();
  EXPECT_EQ(inp_state.lastkey, 0);
  EXPECT_EQ(d2_PressedID, -1);
  EXPECT_EQ(inp_state.mouse.ldown, 0u);
  EXPECT_EQ(inp_state.mouse.lpressed, 0u);
  EXPECT_EQ(inp_state.mouse.rdown, 0u);
}

TEST(D2CursorItems, AddSetCountAndClear) {
  d2_ClearCursorItems();
  EXPECT_EQ(d2_CountCursorItems(), 0);
  d2_AddCursorItem(206, 3);
  d2_AddCursorItem(206, 4);  // the same id adds up
  EXPECT_EQ(d2_CountCursorItems(), 1);
  EXPECT_EQ(d2_CursorItems[0].id, 206);
  EXPECT_EQ(d2_CursorItems[0].amount, 7);
  d2_AddCursorItem(300, 0);  // nothing for 0
  EXPECT_EQ(d2_CountCursorItems(), 1);
  for (int id = 207; id < 212; id++) d2_AddCursorItem(id, 1);
  EXPECT_EQ(d2_CountCursorItems(), 6);
  d2_AddCursorItem(400, 5);  // a seventh id is ignored
  d2_SetCursorItem(401, 5);
  EXPECT_EQ(d2_CountCursorItems(), 6);
  for (const auto& c : d2_CursorItems) {
    EXPECT_NE(c.id, 400);
    EXPECT_NE(c.id, 401);
  }
  d2_SetCursorItem(206, 2);  // sets, not adds
  EXPECT_EQ(d2_CursorItems[0].amount, 2);
  d2_SetCursorItem(208, 0);  // frees its slot
  EXPECT_EQ(d2_CountCursorItems(), 5);
  EXPECT_EQ(d2_CursorItems[2].id, -1);
  EXPECT_EQ(d2_CursorItems[2].amount, 0);
  d2_SetCursorItem(500, 9);  // takes the first free slot
  EXPECT_EQ(d2_CursorItems[2].id, 500);
  d2_SetCursorItem(999, 0);  // not carried: nothing
  d2_AddCursorItem(-1, 5);   // the free mark is no goods id
  d2_SetCursorItem(-1, 5);
  EXPECT_EQ(d2_CountCursorItems(), 6);
  d2_ClearCursorItems();
  EXPECT_EQ(d2_CountCursorItems(), 0);
  for (const auto& c : d2_CursorItems) {
    EXPECT_EQ(c.id, -1);
    EXPECT_EQ(c.amount, 0);
  }
}

}  // namespace
