// Drawing the 2D layer: text primitives measured and read back from the
// queued glyph quads, object kinds and windows read back from the back
// buffer after a whole frame, on a small catalogue made here and on the
// sample catalogue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_device.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "d8_vesa.h"
#include "err_capture.h"
#include "gfx.h"
#include "inp.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "png_io.h"
#include "shp.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// Entries of the test catalogue.
enum : int {
  kFont = 0,       // _FONT: 256 glyphs of 8 x 16, advance 6; 'A' kerning 1, 'W' advance 10
  kFont1 = 1,      // standard font + 1 (space 4)
  kFont2 = 2,      // standard font + 2 (space 8)
  kPulldown = 3,   // _BUTTON_PULLDOWN: left, right and middle, 8 x 16 each
  kPic = 4,        // type 1, white 20 x 10
  kBank = 5,       // 3 white cells of 16 x 16; 6 and 7 its sub-images
  kBig = 8,        // type 1, white 64 x 64
  kSlider = 9,     // 8 grey cells of 10 x 12; 10..16 its sub-images
  kBorder = 17,    // _WIN_BORDER: 17 white cells of 8 x 8
  kButton = 18,    // text button: cells 0-2 grey, 3-5 white, 8 x 20 each
  kCount = 19,
};

constexpr int kGlyphGrey = 103;  // a 0x80 glyph pixel (16-bit texture) in the normal variant

void WritePng(const fs::path& p, int w, int h, uint32_t argb) {
  png_Image img;
  img.w = w;
  img.h = h;
  img.argb.assign(static_cast<size_t>(w) * h, argb);
  std::string err;
  ASSERT_TRUE(png_Write(p.string(), img, &err)) << err;
}

// Cells of 8 x 20 side by side, the first three grey, the others white.
void WriteButtonPng(const fs::path& p) {
  png_Image img;
  img.w = 48;
  img.h = 20;
  img.argb.resize(48 * 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 48; ++x) img.argb[static_cast<size_t>(y) * 48 + x] = x < 24 ? 0xFF808080u : 0xFFFFFFFFu;
  std::string err;
  ASSERT_TRUE(png_Write(p.string(), img, &err)) << err;
}

std::string BuildCatalogue() {
  const fs::path dir = fs::current_path() / "drawcat";
  fs::create_directories(dir / "gfx");
  WritePng(dir / "font.png", 128, 256, 0xFF808080u);
  WritePng(dir / "pulldown.png", 24, 16, 0xFFFFFFFFu);
  WritePng(dir / "pic.png", 20, 10, 0xFFFFFFFFu);
  WritePng(dir / "bank.png", 48, 16, 0xFFFFFFFFu);
  WritePng(dir / "big.png", 64, 64, 0xFFFFFFFFu);
  WritePng(dir / "slider.png", 80, 12, 0xFF808080u);
  WritePng(dir / "border.png", 136, 8, 0xFFFFFFFFu);
  WriteButtonPng(dir / "button.png");
  std::ofstream m(dir / "draw.manifest");
  std::string font = "  image font.png\n  cells 8 16\n  attr 12 6\n  attr 65:8 1\n  attr 87:12 10\n";
  // A byte of its own per glyph keeps every glyph's record apart.
  for (int c = 0; c < 256; ++c) font += "  attr " + std::to_string(c) + ":20 " + std::to_string(c) + "\n";
  m << "entry 0 _FONT\n  type 7\n  flags 0x1\n" << font;
  m << "entry 1 _FONT_1\n  type 7\n" << font;
  m << "entry 2 _FONT_2\n  type 7\n" << font;
  m << "entry 3 _BUTTON_PULLDOWN\n  image pulldown.png\n  cells 8 16 3\n";
  m << "entry 4 PIC\n  type 1\n  image pic.png\n";
  m << "entry 5 BANK\n  image bank.png\n  cells 16 16\n  subs 2\n";
  m << "entry 8 BIG\n  type 1\n  image big.png\n";
  m << "entry 9 SLIDER\n  image slider.png\n  cells 10 12\n  subs 7\n";
  m << "entry 17 _WIN_BORDER\n  image border.png\n  cells 8 8\n";
  m << "entry 18 BUTTON\n  image button.png\n  cells 8 20\n";
  m.close();
  const std::string cmd = zt_Tool("mkgfx") + " " + (dir / "gfx" / "draw.gfx").string() + " " +
                          (dir / "draw.manifest").string() + " > mkgfx_draw.txt 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir.string() + "/";
}

// One glyph read back from the batch: its character and top-left corner.
struct Drawn {
  int c, x, y;
};

class D2Draw : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = new std::string(BuildCatalogue()); }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(800, 600)); }
  void Open(int w, int h) {
    w_ = w;
    h_ = h;
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", w, h, w, h, 8192));
    blocks_ = m_GetTotals().cur_blocks;
    ASSERT_EQ(d2_Open(pl_WindowHandle(), w, h, folder_->c_str(), "draw.gfx"), 1);
    ASSERT_EQ(d2_Gfx.count, kCount);
    d3_View.vp_top = 0;
    d3_View.vp_bottom = h;
    d2_HoverObj = d2_FirstHoverObj = -1;
    d2_CursorHidden = 1;
    d2_SetFont(kFont);
    shp_SetClip(0, 0, w, h);
    shp_ResetQuadState();
    err_Captured().clear();
  }
  void TearDown() override {
    shp_QuadCount = 0;
    shp_ResetQuadState();  // later tests draw from depth 0 again
    d2_HoverObj = d2_FirstHoverObj = -1;
    d2_Close();
    EXPECT_EQ(m_GetTotals().cur_blocks, blocks_);
    d2t_CloseDevice();
  }

  // The glyphs of the current font queued from quad first on, in order.
  static std::vector<Drawn> Glyphs(int first = 0) {
    std::vector<Drawn> out;
    const shp_t* bank = d2_Font.data;
    for (int i = first; i < shp_QuadCount; ++i) {
      const shp_vertex& v = shp_Quads[i].v[0];
      for (int c = 0; bank && c < bank->count; ++c) {
        const shp_shape* s = bank->shapes[c];
        if (s->piece_count == 1 && s->pieces[0].u == v.u && s->pieces[0].v == v.v &&
            s->pieces[0].surf->texture == shp_Quads[i].texture) {
          out.push_back({c, static_cast<int>(v.x + 0.5f), static_cast<int>(v.y + 0.5f)});
          break;
        }
      }
    }
    return out;
  }
  static std::string Text(const std::vector<Drawn>& g) {
    std::string s;
    for (const Drawn& d : g) s += static_cast<char>(d.c);
    return s;
  }
  // Draws a text box into the batch and reads its glyphs back.
  static std::vector<Drawn> Box(int x, int y, int w, const char* text, int flags, int* height = nullptr) {
    shp_QuadCount = 0;
    const int h = d2_DrawTextBox(x, y, w, 100, d2_ScreenSurf, text, flags);
    if (height) *height = h;
    std::vector<Drawn> g = Glyphs();
    shp_QuadCount = 0;
    return g;
  }
  // A whole frame as the frame function runs it, read back from the back buffer.
  std::vector<uint32_t> Frame() {
    shp_ResetQuadState();
    d2_DrawAll(1);
    return ReadBack();
  }
  std::vector<uint32_t> ReadBack() {
    std::vector<uint32_t> px(static_cast<size_t>(w_) * h_);
    EXPECT_EQ(pl_gfx8_ReadSurface(d2_ScreenSurf->surface, px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  int Red(const std::vector<uint32_t>& px, int x, int y) const {
    return (px[static_cast<size_t>(y) * w_ + x] >> 16) & 255;
  }
  // Pixels of a rectangle that are not black.
  int Lit(const std::vector<uint32_t>& px, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (px[static_cast<size_t>(y) * w_ + x] & 0xFFFFFF) != 0;
    return n;
  }
  int w_ = 800, h_ = 600;
  static std::string* folder_;
  int blocks_ = 0;
};
std::string* D2Draw::folder_ = nullptr;

// ---- text --------------------------------------------------------------------------

TEST_F(D2Draw, TextWidthsFromAdvanceKerningAndSpaces) {
  struct Case {
    const char* text;
    int font, width;
  } cases[] = {
      {"", kFont, 2},
      {nullptr, kFont, 2},
      {"a", kFont, 8 + 2},
      {"aA", kFont, 16 - 1 + 2},       // kerning of the second character
      {"Aa", kFont, 16 + 2},           // not of the first
      {"a A", kFont, 8 + 16 + 8 + 2},  // nor after a space; the space is 8 + 2 + 6
      {"a~a", kFont, 16 + 2},          // '~' counts nothing
      {"W", kFont, 12 + 2},
      {" ", kFont1, 4 + 8 + 2},        // space 4 for the standard font + 1
      {" ", kFont2, 8 + 8 + 2},        // and 8 for + 2
      {"a", -1, 10},
  };
  for (const Case& c : cases) EXPECT_EQ(d2_GetTextWidth(c.text, c.font), c.width) << (c.text ? c.text : "null");
  // The object creators measure with the same function.
  EXPECT_EQ(d2_TextWidth("aA a", kFont), d2_GetTextWidth("aA a", kFont));
}

TEST_F(D2Draw, DrawTextKernsEveryGlyphSkipsTildeAndStopsAtTheRightEdge) {
  shp_QuadCount = 0;
  d2_DrawText(10, 20, d2_ScreenSurf, "aA~ a", 0);
  const std::vector<Drawn> g = Glyphs();
  ASSERT_EQ(Text(g), "aAa");
  EXPECT_EQ(g[0].x, 10);
  EXPECT_EQ(g[1].x, 10 + 8 - 1);
  EXPECT_EQ(g[2].x, 10 + 8 - 1 + 8 + 8);  // a space moves by the space width alone
  EXPECT_EQ(g[0].y, 20);
  EXPECT_EQ(d2_TextResult.width, 8 - 1 + 8 + 8 + 8);
  EXPECT_EQ(d2_TextResult.height, 16);

  shp_QuadCount = 0;
  d2_DrawText(780, 0, d2_ScreenSurf, "aaaaaaaa", 0);
  EXPECT_EQ(Text(Glyphs()), "aaa");  // pens 780, 788, 796; 804 is past the edge
  shp_QuadCount = 0;
}

TEST_F(D2Draw, TextVariantsTintTheGlyphs) {
  struct Case {
    int flags;
    uint32_t colour;
  } cases[] = {
      {0, 0xFFC8C8C8u}, {D2T_DARK, 0xFF808080u}, {D2T_BRIGHT, 0xFFFFFFFFu},
      {D2T_BRIGHT | D2T_DARK, 0xFFFFFFFFu}, {D2T_COLOR, 0xFF0A141Eu},
  };
  d2_SetTextColor(10, 20, 30);
  for (const Case& c : cases) {
    shp_QuadCount = 0;
    d2_DrawText(0, 0, d2_ScreenSurf, "a", c.flags);
    ASSERT_EQ(shp_QuadCount, 1);
    EXPECT_EQ(shp_Quads[0].v[0].colour, c.colour) << c.flags;
  }
  shp_QuadCount = 0;
  const uint8_t a[3] = {1, 2, 3}, b[3] = {1, 2, 3}, c[3] = {1, 2, 4};
  EXPECT_EQ(d2_CompareRGB(a, b), 0);
  EXPECT_EQ(d2_CompareRGB(a, c), 1);
}

TEST_F(D2Draw, TextBoxWrapsAlignsAndBreaksAtTilde) {
  // "aaa" is 26 wide, a space 8: two words take 60.
  int h = 0;
  std::vector<Drawn> g = Box(100, 50, 60, "aaa aaa aaa", 0, &h);
  ASSERT_EQ(g.size(), 9u);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(g[3].x, 100 + 24 + 8);
  EXPECT_EQ(g[3].y, 50);
  EXPECT_EQ(g[6].x, 100);
  EXPECT_EQ(g[6].y, 66);
  EXPECT_EQ(d2_TextResult.width, 60);
  EXPECT_EQ(d2_TextResult.height, 32);
  EXPECT_EQ(d2_TextResult.left, 100);

  // A word ending in '~' ends its line; the '~' is not drawn.
  g = Box(0, 0, 400, "aa~ aa aa", 0, &h);
  EXPECT_EQ(Text(g), "aaaaaa");
  EXPECT_EQ(h, 32);
  EXPECT_EQ(g[2].y, 16);
  EXPECT_EQ(g[2].x, 0);

  // Centred and right-aligned lines.
  g = Box(100, 0, 100, "aaa", D2T_CENTER);
  EXPECT_EQ(g[0].x, 100 + (100 - 26) / 2);
  EXPECT_EQ(d2_TextResult.left, 137);
  g = Box(100, 0, 100, "aaa", D2T_RIGHT);
  EXPECT_EQ(g[0].x, 100 + 100 - 26);

  // Measuring only draws nothing.
  shp_QuadCount = 0;
  EXPECT_EQ(d2_DrawTextBox(0, 0, 60, 100, nullptr, "aaa aaa aaa", 0), 32);
  EXPECT_EQ(shp_QuadCount, 0);
}

TEST_F(D2Draw, TextBoxHyphenatesAtTheLastFittingPoint) {
  // "xx" 18 + space 8 + "aaaa~bbbb-" 74 = 100: the second '~' is the last point that fits.
  int h = 0;
  std::vector<Drawn> g = Box(0, 0, 100, "xx aaaa~bbbb~cc", 0, &h);
  EXPECT_EQ(Text(g), "xxaaaabbbb-cc");
  EXPECT_EQ(h, 32);
  ASSERT_EQ(g.size(), 13u);
  EXPECT_EQ(g[10].y, 0);   // the '-' ends the first line
  EXPECT_EQ(g[11].y, 16);  // the rest of the word begins the next
  EXPECT_EQ(g[11].x, 0);
  EXPECT_EQ(d2_TextResult.width, 100);
  // An explicit '-' is a break point too, and stays a '-'.
  g = Box(0, 0, 60, "aa bbb-ccc", 0);
  EXPECT_EQ(Text(g), "aabbb-ccc");
  EXPECT_EQ(g[6].y, 16);
  // Without a fitting point the word moves to the next line as a whole.
  g = Box(0, 0, 40, "aa bbbbb", 0);
  EXPECT_EQ(g[2].y, 16);
  EXPECT_EQ(g[2].x, 0);
}

TEST_F(D2Draw, TextBoxLimitsWordsPerLineAndLongWords) {
  // 20 one-letter words in a wide box: 16 on the first line, 4 on the second.
  std::string many;
  for (int i = 0; i < 20; ++i) many += i ? " a" : "a";
  int h = 0;
  std::vector<Drawn> g = Box(0, 0, 790, many.c_str(), 0, &h);
  ASSERT_EQ(g.size(), 20u);
  EXPECT_EQ(h, 32);
  EXPECT_EQ(g[15].y, 0);
  EXPECT_EQ(g[16].y, 16);
  EXPECT_EQ(g[16].x, 0);
  // A word of 200 characters is never broken inside: it is cut at the box's
  // edge, on one line, and counted as cut text.
  const std::string longword(200, 'a');
  d2_TextClipped = d2_TextWrapped = 0;
  g = Box(0, 0, 400, longword.c_str(), 0, &h);
  ASSERT_EQ(g.size(), 50u);  // 50 glyphs fit
  for (size_t i = 0; i < g.size(); ++i) {
    EXPECT_EQ(g[i].y, 0) << i;
    EXPECT_EQ(g[i].x, static_cast<int>(i) * 8) << i;
  }
  EXPECT_EQ(h, 16);
  EXPECT_EQ(d2_TextClipped, 1);
  EXPECT_EQ(d2_TextWrapped, 0);
}

TEST_F(D2Draw, OnScreenBoxIsMovedIntoTheScreen) {
  shp_QuadCount = 0;
  d2_DrawTextBox(780, 590, 200, 50, d2_ScreenSurf, "aaaa aaaa", D2T_BOX_ONSCREEN);
  const std::vector<Drawn> g = Glyphs();
  ASSERT_EQ(g.size(), 8u);
  for (const Drawn& d : g) {
    EXPECT_LE(d.x + 8, 800);
    EXPECT_LE(d.y + 16, 600);
  }
  EXPECT_EQ(d2_TextResult.top, 600 - 16);
  EXPECT_EQ(d2_TextResult.left + d2_TextResult.width, 800);
  shp_QuadCount = 0;
}

// ---- inputs ------------------------------------------------------------------------

TEST_F(D2Draw, NumberInputTexts) {
  struct Case {
    int flags, value, step, digits;
    const char* text;
  } cases[] = {
      {D2I_NUMBER | D2I_WEIGHT, 999, 1, 3, "999 g"},
      {D2I_NUMBER | D2I_WEIGHT, 1000, 1, 4, "1.0 kg"},
      {D2I_NUMBER | D2I_WEIGHT, 25, 100, 4, "2.5 kg"},
      {D2I_NUMBER | D2I_WEIGHT, 1500, 1000, 7, "1.5 t"},
      {D2I_NUMBER | D2I_WEIGHT, 999999, 1, 6, "1000.0 kg"},
      {D2I_NUMBER | D2I_PIECES, 7, 2, 3, "014 Stk."},
      {D2I_NUMBER, 42, 5, 3, "42"},
      {D2I_NUMBER, -1, 1, 3, "-1"},
  };
  for (const Case& c : cases) {
    d2_input_t in{};
    in.flags = c.flags;
    in.value = c.value;
    in.step = c.step;
    in.digits = static_cast<uint8_t>(c.digits);
    char buf[64];
    d2_FormatInputValue(&in, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text) << c.value << " x " << c.step;
  }
}

TEST_F(D2Draw, NumberFieldTakesItsWidthFromTheDigits) {
  const int h = d2_OpenInputField(100, 100, 30, 17, D2I_NUMBER);  // one line of the test font below y + 1
  ASSERT_GE(h, 0);
  d2_input_t* in = static_cast<d2_input_t*>(d2_Obj[h].data);
  in->max = 9999;
  in->value = 1234;
  d2_DrawAll(1);
  EXPECT_EQ(in->digits, 4);
  EXPECT_EQ(d2_Obj[h].w, 8 + 56 + 8);
  EXPECT_STREQ(in->text, "1234");
  in->max = 5;
  in->value = 5;
  d2_DrawAll(1);
  EXPECT_EQ(d2_Obj[h].w, 8 + 14 + 8);
  // A value with its unit is held on one line: the frame grows to its width
  // instead of wrapping it.
  in->flags |= D2I_PIECES;
  in->max = 12;
  in->value = 12;
  in->step = 1;
  d2_TextClipped = d2_TextWrapped = 0;
  d2_DrawAll(1);
  EXPECT_STREQ(in->text, "12 Stk.");
  EXPECT_EQ(d2_Obj[h].w, 8 + (2 * 8 + 2) + 8 + (4 * 8 + 2) + 8);  // "12", a space, "Stk."
  EXPECT_EQ(d2_TextClipped, 0);
}

// ---- sliders -----------------------------------------------------------------------

TEST_F(D2Draw, SliderKnobPositions) {
  struct Case {
    int value, min, max, track, k;
  } cases[] = {
      {0, 0, 100, 100, 0},   {50, 0, 100, 100, 50}, {100, 0, 100, 100, 100},
      {1, 0, 1000, 100, 1},  // a fraction above 0 counts as 1
      {5, 0, 2000, 100, 1},  {30, 10, 50, 80, 40},
      {7, 7, 7, 100, 0},     // an empty range puts the knob at the start
      {9, 10, 5, 100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d2_SliderKnobPos(c.value, c.min, c.max, c.track), c.k) << c.value << " " << c.min << " " << c.max;
}

TEST_F(D2Draw, SliderRampClampsInsteadOfWrapping) {
  struct Case {
    int k, track;
    uint8_t rgb[3];
  } cases[] = {
      {0, 100, {196, 0, 0}},   {25, 100, {208, 110, 0}}, {50, 100, {220, 220, 0}},
      {75, 100, {123, 152, 0}}, {100, 100, {26, 85, 0}},
      {150, 100, {26, 85, 0}},  // beyond the track: the end colour, not a wrapped one
      {-20, 100, {196, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t rgb[3];
    d2_SliderRampColor(c.k, c.track, rgb);
    EXPECT_EQ(rgb[0], c.rgb[0]) << c.k;
    EXPECT_EQ(rgb[1], c.rgb[1]) << c.k;
    EXPECT_EQ(rgb[2], c.rgb[2]) << c.k;
  }
}

// ---- the frame ---------------------------------------------------------------------

TEST_F(D2Draw, PictureVariants) {
  struct Case {
    int lit, dimmed, singlepass, flags, hovered;
    int red;
  } cases[] = {
      {0, 0, 0, 0, 0, 200},
      {1, 0, 0, 0, 0, 255},
      {0, 1, 0, 0, 0, 128},
      {0, 0, 1, 0, 0, 200},
      {0, 0, 0, D2O_HOVER | D2O_LIT_HOVER, 1, 255},  // the hover test lights it
      {1, 0, 0, D2O_HOVER | D2O_LIT_HOVER, 0, 200},  // and puts the light out again
  };
  for (const Case& c : cases) {
    const int h = d2_OpenObj(10, 10, kPic);
    ASSERT_GE(h, 0);
    d2_obj_t& o = d2_Obj[h];
    o.lit = c.lit;
    o.dimmed = c.dimmed;
    o.singlepass = c.singlepass;
    o.flags = c.flags;
    d2_HoverObj = c.hovered ? h : -1;
    const std::vector<uint32_t> px = Frame();
    EXPECT_NEAR(Red(px, 15, 15), c.red, 1) << c.lit << c.dimmed << c.singlepass << c.flags;
    EXPECT_EQ(Red(px, 35, 15), 0);
    d2_CloseObj(h);
  }
}

TEST_F(D2Draw, NestedWindowsClipTheirObjects) {
  const int outer = d2_OpenWindow(100, 100, 200, 200, 0);
  ASSERT_GE(outer, 0);
  const int inner = d2_OpenWindowInWin(150, 150, 100, 100, 0, outer);  // reaches past the outer one
  ASSERT_GE(inner, 0);
  const int pic = d2_OpenObjInWin(30, 30, kBig, inner);  // 280..344 on screen
  ASSERT_GE(pic, 0);
  const std::vector<uint32_t> px = Frame();
  EXPECT_NEAR(Red(px, 285, 285), 200, 1);
  EXPECT_EQ(Red(px, 305, 285), 0);  // outside the outer window
  EXPECT_EQ(Red(px, 285, 305), 0);
  // Inside the outer window but above the inner one's top (250) it is cut too.
  d2_SetObjPos(280, 230, pic);
  const std::vector<uint32_t> px2 = Frame();
  EXPECT_EQ(Red(px2, 285, 245), 0);
  EXPECT_NEAR(Red(px2, 285, 255), 200, 1);
}

TEST_F(D2Draw, TooltipOfALowerWindowIsCoveredByTheWindowAbove) {
  const int low = d2_OpenWindow(0, 0, 400, 300, 0);
  const int obj = d2_OpenObjInWin(100, 100, kBank, low);
  ASSERT_GE(obj, 0);
  d2_obj_t& o = d2_Obj[obj];
  std::snprintf(o.tooltip, sizeof o.tooltip, "%s", "aaaaaaaaaaaa");
  o.flags |= D2O_TIP_BELOW;  // a box of 16 + 96 at (52, 116): the line of 98 starts at 59
  d2_HoverObj = obj;
  std::vector<uint32_t> px = Frame();
  EXPECT_NEAR(Red(px, 60, 120), kGlyphGrey, 2);
  EXPECT_NEAR(Red(px, 152, 120), kGlyphGrey, 2);
  EXPECT_EQ(Red(px, 158, 120), 0);

  const int high = d2_OpenWindow(150, 110, 100, 100, 0);
  ASSERT_GE(d2_OpenObjInWin(0, 0, kBig, high), 0);
  px = Frame();
  EXPECT_NEAR(Red(px, 60, 120), kGlyphGrey, 2);
  EXPECT_NEAR(Red(px, 152, 120), 200, 1);  // the picture of the window above covers it
}

TEST_F(D2Draw, EveryObjectOfAFullTableIsDrawn) {
  std::vector<int> handles;
  for (;;) {
    const int h = d2_OpenObj(0, 0, kPic);
    if (h < 0) break;
    handles.push_back(h);
  }
  err_Captured().clear();
  ASSERT_EQ(handles.size(), static_cast<size_t>(D2_MAX_HANDLE + 1));
  d2_SetObjPos(400, 400, handles.back());  // the topmost of all
  const std::vector<uint32_t> px = Frame();
  EXPECT_NEAR(Red(px, 405, 405), 200, 1);
  for (int h : handles) d2_CloseObj(h);
}

TEST_F(D2Draw, AFrameOfThousandsOfQuadsIsDrawnWhole) {
  // 24 bordered windows of about 100 border pieces each, the last at the bottom right.
  for (int i = 0; i < 24; ++i) ASSERT_GE(d2_OpenWindow((i % 6) * 130, (i / 6) * 140, 128, 136, D2W_BORDER), 0);
  const std::vector<uint32_t> px = Frame();
  EXPECT_NEAR(Red(px, 5 * 130 + 60, 3 * 140 + 2), 200, 1);
  EXPECT_NEAR(Red(px, 2, 2), 200, 1);
}

TEST_F(D2Draw, ProgressFillDarkensTheTopRows) {
  const int h = d2_OpenObj(200, 200, kBank + 1);
  ASSERT_GE(h, 0);
  d2_Obj[h].fill = 0.25f;
  d2_HoverObj = h;  // no percentage while hovered
  std::vector<uint32_t> px = Frame();
  EXPECT_NEAR(Red(px, 201, 201), 128, 1);  // the top 12 rows dark
  EXPECT_NEAR(Red(px, 201, 211), 128, 1);
  EXPECT_NEAR(Red(px, 201, 213), 200, 1);  // the filled part normal
  EXPECT_EQ(Red(px, 203, 220), 0);
  // "25%" at y + 1 in the standard font + 1, one line centred on the bank's
  // width: wider than the picture, it runs past both edges and never wraps.
  d2_HoverObj = -1;
  px = Frame();
  EXPECT_GT(Lit(px, 188, 201, 200, 217), 0);
  EXPECT_GT(Lit(px, 216, 201, 228, 217), 0);
  EXPECT_EQ(Lit(px, 188, 218, 240, 240), 0);
}

class D2DrawWide : public D2Draw {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Open(1024, 768)); }
};

TEST_F(D2DrawWide, CaptionsOfFreeObjectsClipToTheScreen) {
  // A caption right of a bank picture (x + 16 + 6), beyond 800 x 600.
  const int h = d2_OpenObj(900, 650, kBank);
  ASSERT_GE(h, 0);
  d2_SetObjCaption(h, "aaaa");
  const std::vector<uint32_t> px = Frame();
  EXPECT_NEAR(Red(px, 902, 652), 200, 1);
  EXPECT_NEAR(Red(px, 923, 652), kGlyphGrey, 2);
}

TEST_F(D2Draw, BackgroundTextureThatCannotBeHadIsReported) {
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  d2_Win[w].bgalpha = 0.9f;
  d2_SetBackgroundTexture("NO_SUCH_TEXTURE", w);
  EXPECT_EQ(d2_Win[w].bgtexture, nullptr);
  EXPECT_FLOAT_EQ(d2_Win[w].bgalpha, 0.5f);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "d2_SetBackgroundTexture(): Could not open NO_SUCH_TEXTURE.BMP name");
  err_Captured().clear();
  d2_Win[w].bgalpha = 0.9f;
  d2_SetBackgroundTexture("", w);
  EXPECT_FLOAT_EQ(d2_Win[w].bgalpha, 0.9f);
  EXPECT_TRUE(err_Captured().empty());
}

TEST_F(D2Draw, ClearsOnlyTheBandsAroundTheViewport) {
  d3_View.vp_top = 100;
  d3_View.vp_bottom = 500;
  // Paint the whole target, then draw without clearing: only the bands turn black.
  pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
  d2_DrawAll(0);
  const std::vector<uint32_t> px = ReadBack();
  EXPECT_EQ(Red(px, 10, 50), 0);
  EXPECT_EQ(Red(px, 10, 300), 255);
  EXPECT_EQ(Red(px, 10, 550), 0);
  d3_View.vp_top = 0;
  d3_View.vp_bottom = 600;
}

TEST_F(D2Draw, TextButtonTilesItsMiddleAndLightsWhenChecked) {
  const int h = d2_OpenTextButton(100, 100, kButton, "aa");
  ASSERT_GE(h, 0);
  d2_obj_t& o = d2_Obj[h];
  ASSERT_EQ(o.w, 18 + 8 + 8 + 4);  // caption + both ends + 4
  o.flags = 0;
  o.toggle = 1;
  std::vector<uint32_t> px = Frame();
  EXPECT_NEAR(Red(px, 101, 101), kGlyphGrey, 2);        // left end
  EXPECT_NEAR(Red(px, 100 + 8 + 20, 101), kGlyphGrey, 2);  // middle pieces, up to the right end
  EXPECT_NEAR(Red(px, 100 + 37, 101), kGlyphGrey, 2);   // right end
  EXPECT_EQ(Red(px, 100 + 38, 101), 0);
  o.checked = 1;  // a toggle without the hover test is lit while checked: pictures 3 to 5
  px = Frame();
  EXPECT_EQ(o.lit, 1);
  EXPECT_NEAR(Red(px, 101, 101), 200, 1);
  EXPECT_NEAR(Red(px, 100 + 8 + 20, 101), 200, 1);
}

TEST_F(D2Draw, StandardBorderAndCornerPieces) {
  const int w = d2_OpenWindow(100, 100, 64, 48, D2W_BORDER | D2W_CORNERS);
  ASSERT_GE(w, 0);
  ASSERT_EQ(d2_Win[w].border, kBorder);
  const std::vector<uint32_t> px = Frame();
  struct Case {
    int x, y, red;
  } cases[] = {
      {100, 100, 200}, {163, 100, 200}, {100, 147, 200}, {163, 147, 200},  // corners
      {130, 103, 200}, {130, 144, 200}, {103, 124, 200}, {160, 124, 200},  // edges
      {130, 124, 0},                                                        // inside
      {97, 124, 0},    {130, 149, 0},                                       // outside
  };
  for (const Case& c : cases) EXPECT_NEAR(Red(px, c.x, c.y), c.red, 1) << c.x << "," << c.y;
}

TEST_F(D2Draw, SliderRampThroughTheFrame) {
  const int h = d2_OpenSlider(100, 300, 100, 0, 50, kSlider, D2S_HORIZONTAL | D2S_RAMP | D2S_BAR);
  ASSERT_GE(h, 0);
  d2_obj_t& o = d2_Obj[h];
  ASSERT_EQ(o.w, 120);
  auto green = [&](const std::vector<uint32_t>& px, int x, int y) { return (px[static_cast<size_t>(y) * 800 + x] >> 8) & 255; };
  struct Case {
    int value, red, green;
  } cases[] = {{25, 220, 220}, {50, 26, 85}, {100, 26, 85}};  // past the maximum it stays at the end colour
  for (const Case& c : cases) {
    o.slider.value = c.value;
    const std::vector<uint32_t> px = Frame();
    EXPECT_NEAR(Red(px, 111, 305), c.red, 1) << c.value;
    EXPECT_NEAR(static_cast<int>(green(px, 111, 305)), c.green, 1) << c.value;
  }
  // Half way the ramp ends at the knob position; beyond it the slider is tinted (1, 1, 1).
  o.slider.value = 25;
  const std::vector<uint32_t> px = Frame();
  EXPECT_LE(Red(px, 170, 305), 2);
}

// ---- the sample catalogue, forms and textures ------------------------------------------

class D2DrawSample : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenSampleLayer(48000));
    InitTextures(16, 1);
    ts_SetTexturePath("textures");
    d3_View.vp_top = 0;
    d3_View.vp_bottom = 600;
    d2_HoverObj = d2_FirstHoverObj = -1;
    d2_CursorHidden = 1;
    shp_ResetQuadState();
    err_Captured().clear();
  }
  void TearDown() override {
    shp_QuadCount = 0;
    shp_ResetQuadState();
    d2_Close();
    ts_CloseTextures();
    d2t_CloseSampleData();
  }
  static std::vector<uint32_t> Read(uint32_t surface, int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    EXPECT_EQ(pl_gfx8_ReadSurface(surface, px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  // Pixels of a rectangle that differ from the background colour (default black).
  static int Lit(const std::vector<uint32_t>& px, int pitch, int x0, int y0, int x1, int y1, uint32_t bg = 0) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += (px[static_cast<size_t>(y) * pitch + x] & 0xFFFFFF) != (bg & 0xFFFFFF);
    return n;
  }
};

TEST_F(D2DrawSample, TextWidthsOfTheSampleFonts) {
  const int font = d2_Sym[D2_SYM_FONT];
  ASSERT_EQ(font, 66);
  struct Case {
    const char* text;
    int font, width;
  } cases[] = {
      {"Tuch", 66, 45},  {"Tuch Wolle", 66, 106}, {"T T", 66, 38}, {"uT", 66, 24},
      {"Tuch", 67, 32},  {"Tuch Wolle", 67, 76},  {"A~V", 67, 20}, {"", 67, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(d2_GetTextWidth(c.text, c.font), c.width) << c.text << " " << c.font;
}

TEST_F(D2DrawSample, TextureFormPagesShowTheirRowsOfTheForm) {
  const int f = d2_LoadTextureForm(0, 0, "test\\book");
  ASSERT_GT(f, 0);
  d2_form_t* r = &d2_Forms[f];
  d2_RenderFormTextures(f);
  EXPECT_TRUE(err_Captured().empty());
  // Each page shows the text of its window at (4, 4) over the page's background
  // (its colour taken from the far corner): page 1 holds the form's rows 256 to 511.
  for (int p = 0; p < 2; ++p) {
    const int pitch = r->page[p]->tex_w;
    const std::vector<uint32_t> px = Read(r->page[p]->surface, pitch, r->page[p]->tex_h);
    const uint32_t bg = px[255 * pitch + 255];
    EXPECT_GT(Lit(px, pitch, 4, 4, 200, 24, bg), 20) << p;
    EXPECT_EQ(Lit(px, pitch, 0, 40, 256, 256, bg), 0) << p;
  }
  // The screen's pass leaves the form's objects alone.
  d2_DrawAll(1);
  const std::vector<uint32_t> screen = Read(d2_ScreenSurf->surface, 800, 600);
  EXPECT_EQ(Lit(screen, 800, 0, 0, 256, 40), 0);
  // A drawing offset moves the content within the pages.
  r->draw_y = -100;
  d2_RenderFormTextures(f);
  const int pitch = r->page[0]->tex_w;
  const std::vector<uint32_t> px = Read(r->page[0]->surface, pitch, r->page[0]->tex_h);
  const uint32_t bg = px[255 * pitch + 255];
  EXPECT_EQ(Lit(px, pitch, 0, 0, 256, 100, bg), 0);
  EXPECT_GT(Lit(px, pitch, 4, 104, 200, 124, bg), 20);
  d2_CloseForm(f);
}

TEST_F(D2DrawSample, BackgroundTextureIsDrawnWithItsAlpha) {
  const int w = d2_OpenWindow(100, 100, 120, 80, 0);
  ASSERT_GE(w, 0);
  d2_SetBackgroundTexture("GLAS", w);
  ASSERT_NE(d2_Win[w].bgtexture, nullptr);
  EXPECT_FLOAT_EQ(d2_Win[w].bgalpha, 0.5f);
  EXPECT_TRUE(err_Captured().empty());
  d2_DrawAll(1);
  const std::vector<uint32_t> px = Read(d2_ScreenSurf->surface, 800, 600);
  EXPECT_GT(Lit(px, 800, 100, 100, 220, 180), 120 * 80 / 2);
  EXPECT_EQ(Lit(px, 800, 230, 100, 300, 180), 0);
  // Setting another releases the first; an empty name leaves none.
  tp_texture* first = d2_Win[w].bgtexture;
  const int refs = first->refs;
  d2_SetBackgroundTexture("", w);
  EXPECT_EQ(d2_Win[w].bgtexture, nullptr);
  EXPECT_EQ(first->refs, refs - 1);
}

TEST_F(D2DrawSample, DragScaleOfASteppedNumberWhileTheButtonIsHeld) {
  const int h = d2_OpenInputField(300, 300, 40, 16, D2I_NUMBER | D2I_STEPPED);
  ASSERT_GE(h, 0);
  d2_input_t* in = static_cast<d2_input_t*>(d2_Obj[h].data);
  in->min = 0;
  in->max = 100;
  in->value = 10;
  in->dragmark = 320;
  d2_FocusInput = in;
  d2_MouseY = 250;
  const uint32_t held = inp_state.mouse.lcancelled;
  struct Case {
    int hold, value;
    bool shown;
  } cases[] = {{0, 10, false}, {1, 10, true}, {1, -1, false}};
  for (const Case& c : cases) {
    inp_state.mouse.lcancelled = static_cast<uint32_t>(c.hold);
    in->value = c.value;
    shp_ResetQuadState();
    d2_DrawAll(1);
    const std::vector<uint32_t> px = Read(d2_ScreenSurf->surface, 800, 600);
    // 32 pixels left of the field: picture 1 from the drag mark, picture 2 100 higher.
    EXPECT_EQ(Lit(px, 800, 268, 320, 284, 336) > 0, c.shown) << c.hold << " " << c.value;
    EXPECT_EQ(Lit(px, 800, 268, 220, 284, 236) > 0, c.shown) << c.hold << " " << c.value;
  }
  inp_state.mouse.lcancelled = held;
  d2_FocusInput = nullptr;
}

// A see-through form over a half see-through glass window: the first frame
// after the layer opens draws both as every later frame does. (The engine's
// state switch had taken the device's initial alpha operation, the
// texture's alpha, for the vertex alpha it sets itself.)
TEST_F(D2DrawSample, TheFirstFrameOfASeeThroughFormEqualsTheSecond) {
  const int glass = d2_OpenWindow(0, 0, 800, 600, 0);
  ASSERT_GE(glass, 0);
  d2_SetBackgroundTexture("GLAS", glass);
  ASSERT_FLOAT_EQ(d2_Win[glass].bgalpha, 0.5f);
  const int form = d2_LoadForm(0, 0, "menu\\options");
  ASSERT_GE(form, 0);
  d2_DrawAll(1);
  const std::vector<uint32_t> first = Read(d2_ScreenSurf->surface, 800, 600);
  d2_DrawAll(1);
  const std::vector<uint32_t> second = Read(d2_ScreenSurf->surface, 800, 600);
  int differing = 0;
  for (size_t i = 0; i < first.size(); ++i) differing += first[i] != second[i];
  EXPECT_EQ(differing, 0);
  // The glass lets half of the black behind it through, from the first frame on.
  d2_Win[glass].bgalpha = 1.0f;
  d2_DrawAll(1);
  const std::vector<uint32_t> opaque = Read(d2_ScreenSurf->surface, 800, 600);
  const auto red = [](const std::vector<uint32_t>& px) { return static_cast<int>((px[20 * 800 + 20] >> 16) & 255); };
  EXPECT_GT(red(opaque), 100);
  EXPECT_NEAR(red(first), red(opaque) / 2, 3);
  d2_CloseForm(form);
}

}  // namespace
