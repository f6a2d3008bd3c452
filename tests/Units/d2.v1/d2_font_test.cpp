// The sample catalogue's fonts: the letters keep all their stems in the
// bank, and every glyph drawn by the 2D layer shows exactly the ink of its
// shape, inside the shape's cell at the pen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_device.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "err_capture.h"
#include "pl_gfx8.h"
#include "shp.h"
#include "zt_paths.h"

namespace {

const char* const kFonts[] = {"_FONT", "_FONT_1", "_FONT_2", "_FONT_3"};  // 14, 10, 12 and 18 pixels

// A font entry's bank as the catalogue file holds it.
struct FontBank {
  std::string name;
  int entry = -1;
  std::vector<uint8_t> raw;
  d2_bankinfo_t info;

  // Shape c's pixels, w x h, 0 where transparent.
  std::vector<uint32_t> Pixels(int c) const {
    std::vector<uint32_t> px;
    EXPECT_EQ(d2_DecodeShapePixels(raw.data(), raw.size(), &info, c, &px), 1) << name << " " << c;
    return px;
  }
};

std::vector<FontBank> ReadFonts() {
  auto dir = std::make_unique<d2_gfxdir_t>();
  EXPECT_EQ(d2_ReadGfxDir(zt_GameData("/game/gfx/zarne.gfx").c_str(), dir.get()), 1);
  std::vector<FontBank> out;
  for (const char* name : kFonts) {
    FontBank f;
    f.name = name;
    f.entry = d2_FindObjIDIn(dir.get(), name);
    EXPECT_GE(f.entry, 0) << name;
    if (f.entry < 0) continue;
    EXPECT_EQ(d2_ReadObjRaw(dir.get(), f.entry, nullptr, &f.raw), 1) << name;
    EXPECT_EQ(d2_ParseBank(f.raw.data(), f.raw.size(), &f.info, name), 1) << name;
    EXPECT_EQ(f.info.count, 256) << name;
    if (f.info.count == 256) out.push_back(std::move(f));
  }
  return out;
}

// Rows of shape c holding ink.
int InkRows(const FontBank& f, int c) {
  const std::vector<uint32_t> px = f.Pixels(c);
  const int w = f.info.shapes[static_cast<size_t>(c)].w;
  int rows = 0;
  for (size_t y = 0; w > 0 && y < px.size() / static_cast<size_t>(w); ++y) {
    bool ink = false;
    for (int x = 0; x < w; ++x) ink |= px[y * static_cast<size_t>(w) + static_cast<size_t>(x)] != 0;
    rows += ink;
  }
  return rows;
}

// Vertical stems of shape c: groups of adjacent columns holding a run of
// ink at least min_run rows long.
int Stems(const FontBank& f, int c, int min_run) {
  const std::vector<uint32_t> px = f.Pixels(c);
  const d2_shapeinfo_t& s = f.info.shapes[static_cast<size_t>(c)];
  int stems = 0;
  bool in_stem = false;
  for (int x = 0; x < s.w; ++x) {
    int run = 0, longest = 0;
    for (int y = 0; y < s.h; ++y) {
      run = px[static_cast<size_t>(y) * s.w + static_cast<size_t>(x)] ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const bool stem = longest >= min_run;
    stems += stem && !in_stem;
    in_stem = stem;
  }
  return stems;
}

// A drawing of a glyph as rows of '#' (ink) and '.', for the failure report.
std::string Picture(const FontBank& f, int c) {
  const std::vector<uint32_t> px = f.Pixels(c);
  const d2_shapeinfo_t& s = f.info.shapes[static_cast<size_t>(c)];
  std::string out;
  for (int y = 0; y < s.h; ++y) {
    out += '\n';
    for (int x = 0; x < s.w; ++x) out += px[static_cast<size_t>(y) * s.w + static_cast<size_t>(x)] ? '#' : '.';
  }
  return out;
}

// A stem one pixel wide that falls across two columns must not vanish at
// the small sizes: every stem of these letters reaches over the x-height
// (but for a row where it joins a curve).
TEST(SampleFonts, LettersKeepAllTheirStems) {
  const std::vector<FontBank> fonts = ReadFonts();
  ASSERT_EQ(fonts.size(), std::size(kFonts));
  const struct {
    unsigned char c;
    int stems;
  } letters[] = {{'u', 2}, {'n', 2}, {'m', 3}, {'h', 2}, {'H', 2}, {'l', 1},
                 {0xFC, 2}, {0xF1, 2}};  // u umlaut, n tilde
  for (const FontBank& f : fonts) {
    const int x_height = InkRows(f, 'x');
    ASSERT_GE(x_height, 4) << f.name;
    for (const auto& l : letters)
      EXPECT_EQ(Stems(f, l.c, x_height - 1), l.stems)
          << f.name << " glyph " << int{l.c} << ", x-height " << x_height << Picture(f, l.c);
  }
}

class D2FontDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenSampleLayer(48000));
    shp_SetClip(0, 0, 800, 600);
    shp_ResetQuadState();
    err_Captured().clear();
  }
  void TearDown() override { d2t_CloseSampleLayer(); }
  static std::vector<uint32_t> Screen() {
    std::vector<uint32_t> px(800 * 600);
    EXPECT_EQ(pl_gfx8_ReadSurface(d2_ScreenSurf->surface, px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  static void ClearScreen() {
    pl_gfx8_BeginScene();
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    pl_gfx8_EndScene();
  }
};

// Each glyph is drawn alone by d2_DrawText in a slot of its own, with a
// margin round its cell; in the slot, exactly the pixels of the shape's ink
// at the pen (moved left by the kerning) are lit.
TEST_F(D2FontDraw, EveryGlyphShowsExactlyItsShapesInk) {
  const std::vector<FontBank> fonts = ReadFonts();
  ASSERT_EQ(fonts.size(), std::size(kFonts));
  constexpr int kMargin = 6;
  for (const FontBank& f : fonts) {
    ASSERT_NE(d2_SetFont(f.entry), nullptr) << f.name;
    ASSERT_EQ(d2_Font.line_height, f.info.cell_h) << f.name;
    const int slot_w = f.info.cell_w + 2 * kMargin, slot_h = f.info.cell_h + 2 * kMargin;
    const int across = 800 / slot_w, per_screen = across * (600 / slot_h);
    ASSERT_GT(per_screen, 0) << f.name;
    // The codes d2_DrawText draws a glyph for: not the end, the space, nor '~'.
    std::vector<int> codes;
    for (int c = 1; c < 256; ++c)
      if (c != ' ' && c != '~') codes.push_back(c);
    for (size_t first = 0; first < codes.size(); first += static_cast<size_t>(per_screen)) {
      const size_t last = std::min(codes.size(), first + static_cast<size_t>(per_screen));
      ClearScreen();
      shp_QuadCount = 0;
      for (size_t i = first; i < last; ++i) {
        const int slot = static_cast<int>(i - first);
        const char text[2] = {static_cast<char>(codes[i]), 0};
        d2_DrawText((slot % across) * slot_w + kMargin, (slot / across) * slot_h + kMargin, d2_ScreenSurf, text, 0);
      }
      shp_FlushQuads(0, 0, nullptr);
      const std::vector<uint32_t> px = Screen();
      for (size_t i = first; i < last; ++i) {
        const int c = codes[i], slot = static_cast<int>(i - first);
        const int sx = (slot % across) * slot_w, sy = (slot / across) * slot_h;
        const d2_shapeinfo_t& s = f.info.shapes[static_cast<size_t>(c)];
        const std::vector<uint32_t> ink = f.Pixels(c);
        const int pen = sx + kMargin - static_cast<int16_t>(s.Kerning()), top = sy + kMargin;
        int outside = 0, cut = 0, stray = 0;
        for (int y = sy; y < sy + slot_h; ++y)
          for (int x = sx; x < sx + slot_w; ++x) {
            const bool lit = (px[static_cast<size_t>(y) * 800 + static_cast<size_t>(x)] & 0xFFFFFFu) != 0;
            const bool in_cell = x >= pen && x < pen + s.w && y >= top && y < top + s.h;
            const bool want =
                in_cell && ink[static_cast<size_t>(y - top) * s.w + static_cast<size_t>(x - pen)] != 0;
            if (lit && !in_cell) ++outside;
            else if (lit && !want) ++stray;
            else if (!lit && want) ++cut;
          }
        EXPECT_EQ(outside + stray + cut, 0) << f.name << " glyph " << c << ": " << outside << " lit outside the cell, "
                                            << stray << " lit off the ink, " << cut << " of the ink missing"
                                            << Picture(f, c);
      }
    }
  }
  EXPECT_TRUE(err_Captured().empty());
}

}  // namespace
