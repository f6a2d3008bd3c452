// The markup renderer on the sample catalogue: layout codes, words, wrapping,
// objects placed in the text, window fitting, and bad texts and slots. What is
// drawn is read back from the quad batch, each glyph told by its texture place.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "d2.h"
#include "d2_device.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_text.h"
#include "d8_vesa.h"
#include "err_capture.h"
#include "m_alloc.h"
#include "pl_window.h"
#include "shp.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

struct Glyph {
  char c;
  int x, y;
  uint32_t colour;
  int font;  // catalogue entry the glyph came from
};

class MarkupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenSampleLayer(48000));
    font_ = d2_Sym[D2_SYM_FONT];
    ASSERT_GE(font_, 0);
    for (int f = 0; f < 4; ++f) IndexFont(font_ + f);
    err_Captured().clear();
    d2_LayoutPass = 0;
  }
  void TearDown() override {
    d2_LayoutPass = 0;
    d2_ClearTextRefs();
    d2_Close();
    d2t_CloseSampleData();
  }

  // Glyphs are told apart by their texture and place in it.
  void IndexFont(int entry) {
    const shp_t* bank = static_cast<const shp_t*>(d2_GetObjData(entry));
    ASSERT_NE(bank, nullptr);
    for (int c = 33; c < 256; ++c) {
      const shp_shape* s = shp_GetShape(bank, c);
      if (!s || s->piece_count != 1 || !s->pieces[0].surf) continue;
      glyphs_[std::make_tuple(s->pieces[0].surf->texture, s->pieces[0].u, s->pieces[0].v)] = {static_cast<char>(c), entry};
    }
  }

  // Metrics of a glyph of a font entry: kerning and advance.
  static std::pair<int, int> Metrics(int entry, unsigned char c) {
    const shp_t* bank = static_cast<const shp_t*>(d2_GetObjData(entry));
    const shp_shape* s = bank ? shp_GetShape(bank, c) : nullptr;
    if (!s) return {0, 0};
    return {s->attr[8] | s->attr[9] << 8, s->attr[12] | s->attr[13] << 8};
  }
  // A text's width from the font's metrics: spacing 2 per glyph and at the
  // end, kerning taken from the second glyph on except after a space, a space
  // adding the space width.
  int W(const std::string& s, int entry = -1) const {
    if (entry < 0) entry = font_;
    int w = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const auto [kern, adv] = Metrics(entry, static_cast<unsigned char>(s[i]));
      if (i > 0 && s[i - 1] != ' ') w -= kern;
      w += 2 + adv + (s[i] == ' ' ? Space(entry) : 0);
    }
    return w + 2;
  }
  int Space(int entry = -1) const {
    if (entry < 0) entry = font_;
    return entry == font_ || entry == font_ + 2 ? 8 : 4;
  }
  int LineHeight(int entry = -1) const {
    const shp_t* bank = static_cast<const shp_t*>(d2_GetObjData(entry < 0 ? font_ : entry));
    return bank ? bank->cell_h : 0;
  }

  int Open(int x, int y, int w, int h, int flags = 0) {
    const int n = d2_OpenWindow(x, y, w, h, D2W_TEXT | flags);
    EXPECT_GE(n, 0);
    d2_t* win = d2_GetWin(n);
    if (win)
      for (auto& s : win->inl) s = -1;
    return n;
  }
  static void SetText(int n, const std::string& text) {
    d2_t* w = d2_GetWin(n);
    ASSERT_NE(w, nullptr);
    ASSERT_LT(text.size(), static_cast<size_t>(D2_WIN_TEXT));
    std::strcpy(w->txt, text.c_str());
  }
  // One drawing run; the glyphs queued by it.
  std::vector<Glyph> Draw(int n) {
    shp_QuadCount = 0;
    shp_SetClip(0, 0, 800, 600);
    d2_RenderWindowText(d2_ScreenSurf, d2_GetWin(n));
    std::vector<Glyph> out;
    for (int i = 0; i < shp_QuadCount; ++i) {
      const shp_quad& q = shp_Quads[i];
      const auto it = glyphs_.find(std::make_tuple(q.texture, q.v[0].u, q.v[0].v));
      if (it == glyphs_.end()) continue;
      out.push_back({it->second.first, static_cast<int>(q.v[0].x + 0.5f), static_cast<int>(q.v[0].y + 0.5f),
                     q.v[0].colour, it->second.second});
    }
    shp_QuadCount = 0;
    return out;
  }
  void Layout(int n) {
    d2_LayoutPass = 1;
    d2_RenderWindowText(nullptr, d2_GetWin(n));
    d2_LayoutPass = 0;
  }
  // The drawn glyphs by line (y), each line as its characters.
  static std::vector<std::pair<int, std::string>> Lines(const std::vector<Glyph>& g) {
    std::vector<std::pair<int, std::string>> lines;
    for (const Glyph& c : g) {
      if (lines.empty() || lines.back().first != c.y) lines.push_back({c.y, ""});
      lines.back().second += c.c;
    }
    return lines;
  }
  // x of the first glyph of each word of a line made of the given words.
  static std::vector<int> Starts(const std::vector<Glyph>& g, int y, const std::vector<std::string>& words) {
    std::vector<int> xs;
    std::vector<Glyph> line;
    for (const Glyph& c : g)
      if (c.y == y) line.push_back(c);
    size_t i = 0;
    for (const std::string& w : words) {
      if (i >= line.size()) break;
      xs.push_back(line[i].x);
      i += w.size();
    }
    return xs;
  }
  static int Count(int n, int type) {
    d2_t* w = d2_GetWin(n);
    int c = 0;
    for (int i = 0; i < w->objcount; ++i)
      if (d2_GetObj(w->objects[i])->type == type) ++c;
    return c;
  }

  int font_ = -1;
  std::map<std::tuple<uint32_t, float, float>, std::pair<char, int>> glyphs_;
};

TEST_F(MarkupTest, WidthsFollowTheFontMetrics) {
  // The sample fonts kern some pairs; the renderer measures words like this.
  bool kerned = false;
  for (int c = 'A'; c <= 'z'; ++c) kerned |= Metrics(font_, static_cast<unsigned char>(c)).first != 0;
  EXPECT_TRUE(kerned);
  for (const char* s : {"M", "Wasser", "AVATAR", "Tyll", "a", "Kontor und Lager"}) {
    EXPECT_EQ(d2_GetTextWidth(s, font_), W(s)) << s;
    EXPECT_EQ(d2_GetTextWidth(s, font_ + 1), W(s, font_ + 1)) << s;
  }
}

TEST_F(MarkupTest, LineCodes) {
  const int lh = LineHeight();
  struct Case {
    const char* text;
    int dy2;  // twice the distance of the last word below the first, in line heights
    const char* shown;
  } cases[] = {
      {"a %3A b", 6, "ab"},   {"a %A b", 2, "ab"},   {"a %9A b", 2, "ab"},  {"a %8A b", 16, "ab"},
      {"a %0A b", 2, "ab"},   {"a $N b", 3, "ab"},   {"a $Y b", 1, "ab"},   {"a %N b", 0, "aNb"},
      {"a $2N b", 0, "aNb"},  {"a %Y b", 0, "aYb"},  {"a %q b", 0, "aqb"},  {"a $Nb", 3, "ab"},
  };
  for (const Case& c : cases) {
    const int n = Open(100, 50, 400, 400);
    SetText(n, c.text);
    const auto g = Draw(n);
    ASSERT_GE(g.size(), 2u) << c.text;
    EXPECT_EQ((g.back().y - g.front().y) * 2, c.dy2 * lh) << c.text;
    std::string shown;
    for (const Glyph& x : g) shown += x.c;
    EXPECT_EQ(shown, c.shown) << c.text;
    // A new line begins at the left margin.
    EXPECT_EQ(g.back().x, c.dy2 ? g.front().x : g.back().x) << c.text;
    d2_CloseWindow(n);
  }
}

TEST_F(MarkupTest, TextButtonsAndTheNextLine) {
  const int n = Open(100, 50, 400, 300);
  SetText(n, "a %ia[Gut] %A b %in[Nein]");
  const auto g = Draw(n);
  d2_t* w = d2_GetWin(n);
  ASSERT_EQ(Count(n, D2_TEXTBUTTON), 2);
  const d2_obj_t* ok = d2_GetObj(static_cast<int>(w->inl[0]));
  const d2_obj_t* no = d2_GetObj(static_cast<int>(w->inl[1]));
  ASSERT_TRUE(ok && no);
  EXPECT_STREQ(ok->caption, "Gut");
  EXPECT_STREQ(no->caption, "Nein");
  EXPECT_FALSE(ok->flags & D2O_CANCEL);
  EXPECT_TRUE(no->flags & D2O_CANCEL);
  // The captions left the text; the next line is the button's height + 7 lower.
  EXPECT_STREQ(w->txt, "a %ia %A b %in");
  ASSERT_EQ(Lines(g).size(), 2u);
  EXPECT_EQ(Lines(g)[1].first - Lines(g)[0].first, ok->h + 7);
  EXPECT_EQ(ok->y, Lines(g)[0].first);
  // Equalized: both centred in the window, 128 wide below 120.
  EXPECT_EQ(ok->x, 100 + 200 - 64);
  EXPECT_EQ(ok->w, 128);
  EXPECT_EQ(no->w, 128);
  EXPECT_TRUE(ok->centered && no->centered);
  EXPECT_EQ(w->equalized, w->objcount);
  // Later runs create nothing and lay out the same.
  const int count = w->objcount;
  const auto g2 = Draw(n);
  EXPECT_EQ(w->objcount, count);
  EXPECT_EQ(Lines(g2)[1].first, Lines(g)[1].first);
}

TEST_F(MarkupTest, WideButtonsSetTheCommonWidth) {
  const int n = Open(100, 50, 600, 300);
  SetText(n, "%ia[Kontor und Lager verwalten] %A %ia[Gut]");
  Draw(n);
  d2_t* w = d2_GetWin(n);
  const d2_obj_t* a = d2_GetObj(static_cast<int>(w->inl[0]));
  const d2_obj_t* b = d2_GetObj(static_cast<int>(w->inl[1]));
  ASSERT_TRUE(a && b);
  const shp_t* bank = static_cast<const shp_t*>(a->data);
  const int frame = shp_GetShape(bank, 0)->w + shp_GetShape(bank, 1)->w + 4;
  const int widest = W("Kontor und Lager verwalten") + frame;
  ASSERT_GE(widest, 120);
  EXPECT_EQ(a->w, widest + 8);
  EXPECT_EQ(b->w, widest + 8);
  // Equalized once for this object count.
  Draw(n);
  EXPECT_EQ(a->w, widest + 8);
}

TEST_F(MarkupTest, ButtonsWithoutCaptionEndOrRoom) {
  {
    // Without its ']' the caption is not taken and shows as text; the button
    // is made once, without a caption.
    const int n = Open(100, 50, 400, 300);
    SetText(n, "%ia[offen b");
    const auto g = Draw(n);
    d2_t* w = d2_GetWin(n);
    ASSERT_EQ(Count(n, D2_TEXTBUTTON), 1);
    EXPECT_STREQ(d2_GetObj(static_cast<int>(w->inl[0]))->caption, "");
    std::string shown;
    for (const Glyph& c : g) shown += c.c;
    EXPECT_EQ(shown, "a[offenb");
    Draw(n);
    EXPECT_EQ(Count(n, D2_TEXTBUTTON), 1);
    d2_CloseWindow(n);
  }
  // A full window: nothing is placed, the caption is not shown, and the next
  // run tries again.
  const int n = Open(100, 50, 400, 300);
  d2_t* w = d2_GetWin(n);
  const int pic = d2_FindObjID("_PIC_17");
  for (int i = 0; i < D2_WIN_OBJECTS; ++i) ASSERT_GE(d2_OpenObjInWin(300, 200, pic, n), 0);
  SetText(n, "%ia[Gut] b");
  const auto g = Draw(n);
  EXPECT_EQ(w->inl[0], -1);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].c, 'b');
  EXPECT_STREQ(w->txt, "%ia[Gut] b");
  d2_CloseObj(w->objects[D2_WIN_OBJECTS - 1]);
  Draw(n);
  ASSERT_GE(w->inl[0], 0);
  EXPECT_STREQ(d2_GetObj(static_cast<int>(w->inl[0]))->caption, "Gut");
  EXPECT_STREQ(w->txt, "%ia b");
}

TEST_F(MarkupTest, ScrollMarkerFollowsTheScrollPosition) {
  const int n = Open(100, 50, 300, 200, D2W_ARROWS);
  std::string text;
  for (int i = 0; i < 40; ++i) text += "a %A ";
  SetText(n, text);
  const shp_t* icons = static_cast<const shp_t*>(d2_GetObjData(d2_Sym[D2_SYM_WIN_ICONS]));
  ASSERT_NE(icons, nullptr);
  const shp_shape* marker = shp_GetShape(icons, 5);
  ASSERT_NE(marker, nullptr);
  auto markerY = [&]() {
    shp_QuadCount = 0;
    shp_SetClip(0, 0, 800, 600);
    d2_RenderWindowText(d2_ScreenSurf, d2_GetWin(n));
    int y = -1;
    for (int i = 0; i < shp_QuadCount; ++i)
      if (shp_Quads[i].texture == marker->pieces[0].surf->texture && shp_Quads[i].v[0].u == marker->pieces[0].u &&
          shp_Quads[i].v[0].v == marker->pieces[0].v)
        y = static_cast<int>(shp_Quads[i].v[0].y + 0.5f);
    EXPECT_EQ(static_cast<int>(shp_Quads[shp_QuadCount - 1].v[0].x + 0.5f), 100 + 300 - 12 + 1);
    shp_QuadCount = 0;
    return y;
  };
  const int y0 = markerY();
  EXPECT_EQ(y0, 50 + 4);
  d2_t* w = d2_GetWin(n);
  w->scrolly = w->contenth / 2;
  const int y1 = markerY();
  EXPECT_GT(y1, y0);
  EXPECT_LE(y1, 50 + 200 - 4 - 16);
  // Not drawn in the layout pass.
  shp_QuadCount = 0;
  Layout(n);
  EXPECT_EQ(shp_QuadCount, 0);
}

TEST_F(MarkupTest, JustifiedLinesEndAtTheRightMargin) {
  const int n = Open(100, 50, 300, 400);
  std::string text = "%B";
  std::vector<std::string> words;
  const char* pool[] = {"Tuch", "Wolle", "Salz", "Bier", "Holz", "Eisen", "Wein", "Leder"};
  for (int i = 0; i < 30; ++i) {
    words.push_back(pool[i % 8]);
    text += " " + words.back();
  }
  SetText(n, text);
  const auto g = Draw(n);
  const auto lines = Lines(g);
  ASSERT_GE(lines.size(), 3u);
  const int left = 104, right = 100 + 300 - 4;
  size_t wi = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    std::vector<std::string> lw;
    size_t chars = 0;
    while (wi < words.size() && chars + words[wi].size() <= lines[l].second.size()) chars += words[wi].size(), lw.push_back(words[wi++]);
    ASSERT_EQ(chars, lines[l].second.size());
    const auto xs = Starts(g, lines[l].first, lw);
    ASSERT_EQ(xs.size(), lw.size());
    EXPECT_EQ(xs.front(), left);
    if (l + 1 < lines.size()) {
      EXPECT_EQ(xs.back() + W(lw.back()), right) << "line " << l;
      // The remainder goes one pixel each to the first gaps.
      int prev = 1 << 30;
      for (size_t i = 1; i < xs.size(); ++i) {
        const int gap = xs[i] - xs[i - 1] - W(lw[i - 1]);
        EXPECT_LE(gap, prev);
        EXPECT_GE(gap, prev == 1 << 30 ? gap : prev - 1);
        prev = gap;
      }
    } else {
      // The paragraph's last line is left aligned.
      for (size_t i = 1; i < xs.size(); ++i) EXPECT_EQ(xs[i], xs[i - 1] + W(lw[i - 1]) + Space());
    }
  }
  EXPECT_EQ(wi, words.size());
}

TEST_F(MarkupTest, AlignmentCodes) {
  const int right = 100 + 400 - 4, left = 104;
  {
    const int n = Open(100, 50, 400, 300);
    SetText(n, "%R Tuch Salz");
    const auto g = Draw(n);
    const auto xs = Starts(g, g.front().y, {"Tuch", "Salz"});
    EXPECT_EQ(xs[1] + W("Salz"), right);
    EXPECT_EQ(xs[0], right - Space() - W("Tuch") - W("Salz"));
    d2_CloseWindow(n);
  }
  {
    const int n = Open(100, 50, 400, 300);
    SetText(n, "%Z Tuch Salz");
    const auto g = Draw(n);
    const auto xs = Starts(g, g.front().y, {"Tuch", "Salz"});
    EXPECT_EQ(xs[0], left + (right - Space() - W("Tuch") - W("Salz") - left) / 2);
    d2_CloseWindow(n);
  }
  {
    // Margins in units of twice the width of "M"; a tab at three.
    const int n = Open(100, 50, 400, 300);
    SetText(n, "%2> Tuch %A %0> a%2Tb");
    const auto g = Draw(n);
    ASSERT_EQ(g.size(), 6u);
    EXPECT_EQ(g[0].x, left + 4 * W("M"));
    EXPECT_EQ(g[4].x, left);
    EXPECT_EQ(g[5].x, left + 6 * W("M"));
    d2_CloseWindow(n);
  }
}

TEST_F(MarkupTest, HyphenationAtTildeAndDash) {
  const int n = Open(100, 50, 10 + W("Salz") + Space() + W("Wollwaren-"), 300);
  SetText(n, "Salz Woll~waren~handel Korn-speicher");
  const auto lines = Lines(Draw(n));
  ASSERT_EQ(lines.size(), 3u);
  // Broken at the last '~' that fits, shown as '-'; other '~' are not drawn.
  EXPECT_EQ(lines[0].second, "SalzWollwaren-");
  EXPECT_EQ(lines[1].second, "handelKorn-");
  EXPECT_EQ(lines[2].second, "speicher");
  d2_t* w = d2_GetWin(n);
  EXPECT_EQ(w->linecount, 2);
  EXPECT_STREQ(w->txt + w->linestart[1], "~handel Korn-speicher");
  EXPECT_STREQ(w->txt + w->linestart[2], "speicher");
}

TEST_F(MarkupTest, ColoursAndFonts) {
  const int n = Open(100, 50, 400, 300);
  SetText(n, "a %1FFb %9FFc %0FFd %Ae %A%1Ff g");
  const auto g = Draw(n);
  ASSERT_EQ(g.size(), 7u);
  EXPECT_EQ(g[0].colour, 0xFFC8C8C8u);
  EXPECT_EQ(g[1].colour, 0xFF00DC00u);
  EXPECT_EQ(g[2].colour, 0xFFC8C8C8u);
  EXPECT_EQ(g[3].colour, 0xFFDC0000u);
  // A new line ends the colour.
  EXPECT_EQ(g[4].colour, 0xFFC8C8C8u);
  // The font code changes the measuring font: "f g" in the standard font + 1.
  EXPECT_EQ(d2_Font.entry, font_ + 1);
  EXPECT_EQ(g[6].x, 104 + W("f", font_ + 1) + Space(font_ + 1));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g[i].font, font_) << i;
  EXPECT_EQ(g[5].font, font_ + 1);
}

TEST_F(MarkupTest, ColouredWordsOfTheLargeFonts) {
  // Coloured words in entries 68 and 69 are drawn with 66 and 67.
  ASSERT_EQ(font_, 66);
  const int n = Open(100, 50, 400, 300);
  SetText(n, "%2F a %5FFb %A %3F c %9FFd %5FFe");
  const auto g = Draw(n);
  ASSERT_EQ(g.size(), 5u);
  const int fonts[] = {68, 66, 69, 69, 67};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g[i].font, fonts[i]) << i;
  EXPECT_EQ(g[1].colour, 0xFFFFFFFFu);
}

TEST_F(MarkupTest, HeadlineCapsMarkerAndClear) {
  const int n = Open(100, 50, 400, 300);
  SetText(n, "Alt %C$[Neu$] a%Mb");
  const auto g = Draw(n);
  d2_t* w = d2_GetWin(n);
  // Everything up to the clear code went; the marker code deletes itself.
  EXPECT_STREQ(w->txt, "$[Neu$] ab");
  std::string shown;
  for (const Glyph& c : g) shown += c.c;
  EXPECT_EQ(shown, "Neuab");
  // The left cap (8 wide) is drawn first: spacing + its width, then the gap.
  EXPECT_EQ(g[0].x, 104 + 2 + 8 + Space());
}

TEST_F(MarkupTest, FitHeightMovesTheWindowOnScreen) {
  const int lh = LineHeight();
  std::string text = "a";
  for (int i = 0; i < 50; ++i) text += " %A a";
  const int n = Open(100, 300, 300, 100, D2W_FIT);
  SetText(n, text);
  Layout(n);
  d2_t* w = d2_GetWin(n);
  EXPECT_LT(w->y, 300);
  // The last of the 51 lines now ends at the screen's bottom.
  EXPECT_EQ(w->y, 600 - 4 - 51 * lh);
  const auto g = Draw(n);
  ASSERT_FALSE(g.empty());
  EXPECT_EQ(g.back().y + lh, 600);

  // A child window moves its parent until its own last line is on the screen.
  const int p = d2_OpenWindow(50, 200, 500, 300, 0);
  const int c = d2_OpenWindowInWin(10, 20, 300, 100, D2W_TEXT | D2W_FIT, p);
  ASSERT_GE(c, 0);
  for (auto& s : d2_GetWin(c)->inl) s = -1;
  std::string ctext = "a";
  for (int i = 0; i < 30; ++i) ctext += " %A a";
  SetText(c, ctext);
  Layout(c);
  EXPECT_LT(d2_GetWin(p)->y, 200);
  EXPECT_EQ(d2_GetWin(c)->y, d2_GetWin(p)->y + 20);
  const auto gc = Draw(c);
  ASSERT_FALSE(gc.empty());
  EXPECT_EQ(gc.back().y + lh, 600);
}

TEST_F(MarkupTest, GrowWidensToTheScreenEdgeThenWraps) {
  {
    const int n = Open(100, 50, 60, 100, D2W_WIDEN);
    SetText(n, "Tuch Salz");
    const auto g = Draw(n);
    EXPECT_EQ(Lines(g).size(), 1u);
    EXPECT_EQ(d2_GetWin(n)->w, 4 + W("Tuch") + Space() + W("Salz") + Space());
    d2_CloseWindow(n);
  }
  const int n = Open(500, 50, 60, 100, D2W_WIDEN);
  std::string text;
  for (int i = 0; i < 30; ++i) text += "Salz ";
  SetText(n, text);
  const auto lines = Lines(Draw(n));
  EXPECT_GE(lines.size(), 2u);
  // Up to the screen's edge, then the widest line.
  EXPECT_LE(d2_GetWin(n)->w, 300);
  EXPECT_GT(d2_GetWin(n)->w, 300 - W("Salz") - Space());
  EXPECT_EQ(d2_GetWin(n)->linecount, static_cast<int>(lines.size()) - 1);
}

TEST_F(MarkupTest, TextFlowsBesidePictures) {
  const int n = Open(100, 50, 400, 300);
  const int pic = d2_FindObjID("_PIC_17");
  const int h = d2_OpenObjInWin(0, 0, pic, n);
  ASSERT_GE(h, 0);
  const d2_obj_t* o = d2_GetObj(h);
  std::string text;
  for (int i = 0; i < 6; ++i) text += "a %A ";
  SetText(n, text);
  const auto g = Draw(n);
  ASSERT_EQ(g.size(), 6u);
  for (const Glyph& c : g) {
    const bool beside = c.y < o->y + o->h && o->y < c.y + LineHeight();
    EXPECT_EQ(c.x, beside ? o->x + o->w + 6 : 104) << c.y;
  }
}

TEST_F(MarkupTest, PicturesInTheText) {
  const int pic = d2_FindObjID("_PIC_17");
  const int n = Open(100, 50, 400, 300);
  d2_t* w = d2_GetWin(n);
  w->inl[0] = pic;
  w->inl[1] = pic;
  w->inl[2] = pic;
  w->inl[3] = D2_TEXTBUTTON_ID;
  SetText(n, "a %ii %ic %it[Los] %ib b");
  Draw(n);
  ASSERT_EQ(w->objcount, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w->inl[i], -1) << i;
  const d2_obj_t* p0 = d2_GetObj(w->objects[0]);
  const d2_obj_t* p1 = d2_GetObj(w->objects[1]);
  const d2_obj_t* p2 = d2_GetObj(w->objects[2]);
  const d2_obj_t* p3 = d2_GetObj(w->objects[3]);
  EXPECT_EQ(p0->x, 104 + W("a") + Space() + 6);
  EXPECT_EQ(p1->x, p0->x + p0->w + 6);
  EXPECT_TRUE(p1->toggle);
  EXPECT_FALSE(p1->button);
  EXPECT_STREQ(p2->caption, "Los");
  EXPECT_TRUE(p2->button);
  EXPECT_EQ(p3->y, p0->y + 2);  // entry 1210 sits 2 pixels lower
  EXPECT_STREQ(w->txt, "a %ii %ic %it %ib b");
  // Created once.
  Draw(n);
  EXPECT_EQ(w->objcount, 4);

  // Too wide for its window: nothing placed, the slot waits for the next code,
  // the letter is text.
  const int m = Open(100, 400, 12, 100);
  d2_t* v = d2_GetWin(m);
  v->inl[0] = pic;
  SetText(m, "%ii");
  const auto g = Draw(m);
  EXPECT_EQ(v->objcount, 0);
  EXPECT_EQ(v->inl[0], pic);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].c, 'i');
}

TEST_F(MarkupTest, InputFieldsAndInsertedTexts) {
  int id = -1;
  for (int i = 0; i < TXT_MAX_IDS && id < 0; ++i)
    if (const char* t = txt_GetText(i); t && *t && std::strlen(t) < 20 && !std::strchr(t, '%') &&
                                        !std::strchr(t, '$') && !std::strchr(t, ' '))
      id = i;
  ASSERT_GE(id, 0);
  const std::string idtext = txt_GetText(id);

  const int n = Open(100, 50, 600, 300);
  d2_t* w = d2_GetWin(n);
  w->inl[0] = -1;                          // %m
  w->inl[1] = id;                          // %3mt: first text
  w->inl[2] = id;                          //       current text
  w->inl[3] = d2_MakeTextRef("Hansa");     // %l
  w->inl[4] = d2_MakeTextRef("Zunft");     // %t
  w->inl[5] = id;                          // %t
  SetText(n, "a %m %3mt %l %t %t $t z");
  Draw(n);
  d2_input_t* num = d2_GetInput(static_cast<int>(w->inl[0]));
  ASSERT_NE(num, nullptr);
  EXPECT_EQ(num->flags & 0xFF, D2I_STEPPED | D2I_NUMBER);
  d2_input_t* choice = d2_GetInput(static_cast<int>(w->inl[2]));
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(w->inl[1], -1);
  EXPECT_TRUE(choice->flags & D2I_CHOICE);
  EXPECT_EQ(choice->firsttext, id);
  EXPECT_EQ(choice->curtext, id);
  EXPECT_EQ(choice->textcount, 3);
  EXPECT_TRUE(d2_GetObj(choice->object)->intext);
  EXPECT_EQ(w->inl[3], -1);
  EXPECT_EQ(w->inl[4], -1);
  EXPECT_EQ(w->inl[5], -1);
  // The choice's text and the inserted text went into the window's text.
  EXPECT_EQ(std::string(w->txt), "a %m %3mt" + idtext + " %lHansa %t %t $t z");
  EXPECT_EQ(Count(n, D2_TEXTVAR), 1);
  std::vector<std::string> inputs;
  for (int i = 0; i < w->objcount; ++i) {
    const d2_obj_t* o = d2_GetObj(w->objects[i]);
    if (o->type == D2_INPUT && (static_cast<d2_input_t*>(o->data)->flags & D2I_TEXT))
      inputs.push_back(static_cast<d2_input_t*>(o->data)->text);
  }
  EXPECT_EQ(inputs, (std::vector<std::string>{"Zunft", idtext}));
  // The choice field follows the pen on every run.
  const int count = w->objcount;
  d2_GetObj(choice->object)->x = 0;
  Draw(n);
  EXPECT_EQ(w->objcount, count);
  EXPECT_GT(d2_GetObj(choice->object)->x, 100);
}

TEST_F(MarkupTest, LimitsAreKept) {
  {
    // 40 words on one line are all drawn.
    const int n = Open(10, 50, 780, 300);
    std::string text = "%1F";
    for (int i = 0; i < 40; ++i) text += " a";
    SetText(n, text);
    const auto g = Draw(n);
    ASSERT_EQ(g.size(), 40u);
    for (size_t i = 1; i < g.size(); ++i) {
      EXPECT_EQ(g[i].y, g[0].y);
      EXPECT_EQ(g[i].x - g[i - 1].x, W("a", font_ + 1) + Space(font_ + 1));
    }
    d2_CloseWindow(n);
  }
  {
    // Line starts beyond the table are not kept, also with a far first line.
    const int n = Open(10, 50, 60, 300);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "Salz ";
    SetText(n, text);
    d2_t* w = d2_GetWin(n);
    w->firstline = 0;
    Layout(n);
    EXPECT_EQ(w->linecount, 299);
    EXPECT_EQ(w->firstline, 0);
    EXPECT_STREQ(w->txt + w->linestart[127], text.c_str() + 5 * 127);
    for (int& s : w->linestart) s = -7;
    w->firstline = 1000;
    Layout(n);
    EXPECT_EQ(w->firstline, 1000);
    for (int s : w->linestart) EXPECT_EQ(s, -7);
    w->firstline = -100;
    Layout(n);
    EXPECT_EQ(w->linestart[0], 5 * 100);
    EXPECT_EQ(w->linestart[100], 5 * 200);
    d2_CloseWindow(n);
  }
  {
    // 70 inserted texts: slots past the 64th are neither read nor written.
    const int n = Open(10, 50, 780, 500);
    d2_t* w = d2_GetWin(n);
    for (int i = 0; i < D2_INLINE_SLOTS; ++i) w->inl[i] = d2_MakeTextRef("x");
    const intptr_t last = w->inl[64];
    std::string text;
    for (int i = 0; i < 70; ++i) text += "%l ";
    SetText(n, text);
    Layout(n);
    EXPECT_EQ(Count(n, D2_TEXTVAR), 64);
    EXPECT_EQ(w->inl[64], last);
    d2_CloseWindow(n);
  }
}

TEST_F(MarkupTest, UnknownTextReferencesShowNothing) {
  const int n = Open(100, 50, 400, 300);
  d2_t* w = d2_GetWin(n);
  const intptr_t ref = d2_MakeTextRef("alt");
  w->inl[0] = ref + 5000;   // never made
  w->inl[1] = -12;
  w->inl[2] = intptr_t{1} << 40;
  w->inl[3] = ref + 5001;
  SetText(n, "%l %l %l %t b");
  const auto g = Draw(n);
  EXPECT_EQ(w->objcount, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w->inl[i], -1) << i;
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(d2_GetTextRef(ref), std::string("alt"));
  // References older than the table's size are forgotten.
  for (int i = 0; i < D2_TEXTREFS; ++i) d2_MakeTextRef("y");
  EXPECT_EQ(d2_GetTextRef(ref), nullptr);
  EXPECT_EQ(d2_MakeTextRef(nullptr), -1);
}

TEST_F(MarkupTest, FlushOnItsOwn) {
  const int n = Open(100, 50, 400, 300);
  d2_t* w = d2_GetWin(n);
  SetText(n, "");
  d2_RenderWindowText(nullptr, w);
  // In the layout pass the flusher keeps the list; otherwise it empties it.
  EXPECT_EQ(d2_TextWordCount(), 0);
  EXPECT_EQ(d2_TextWord(0), nullptr);
}

// Texts from peers and bad slots: laid out within the limits, nothing written
// outside the window's buffers, the text stays terminated.
TEST_F(MarkupTest, BadTexts) {
  std::vector<std::string> texts = {
      "%", "$", "%9", "$9", "%%", "%%%%%%", "%%%A", "%ia[offen", "%it[offen", "%ia[", "$[$[$]$]", "%1F%9F%0FF",
      "%9T%9T%9T", "%C", "%C%C%C%C", "%M%M%M", "%A%A%A%A%A%A%A%A%A%A", "%mt", "%9mt%9mt", "%l%l%l%l",
      "%t%t%t", "$t$l$m", "%i", "%ii%ic%ib%it", "%9>%9< a b c", "%9<%9<%9< Salz Salz", "~~~~ ---- ~-~-",
      std::string(300, 'x'), std::string(6095, 'w'), std::string(3000, '%') + "A", "a\x01\xff\x80 b",
  };
  std::string many;
  while (many.size() < 6000) many += "%ia[Los] %m %A ";
  texts.push_back(many.substr(0, 6095));
  for (const std::string& t : texts) {
    for (int pass = 0; pass < 2; ++pass) {
      const int n = Open(200, 100, pass ? 40 : 300, 200, pass ? D2W_FIT | D2W_WIDEN | D2W_ARROWS : D2W_MARKER);
      d2_t* w = d2_GetWin(n);
      for (int i = 0; i < D2_INLINE_SLOTS; ++i)
        w->inl[i] = (i % 5 == 0) ? -1 : (i % 5 == 1) ? 18431 : (i % 5 == 2) ? 5000000 : (i % 5 == 3) ? -999 : 1210;
      SetText(n, t);
      Layout(n);
      Draw(n);
      Draw(n);
      EXPECT_LT(std::strlen(w->txt), static_cast<size_t>(D2_WIN_TEXT)) << t.substr(0, 40);
      EXPECT_LE(w->objcount, D2_WIN_OBJECTS);
      EXPECT_LE(w->linecount, 100000);
      d2_CloseWindow(n);
    }
  }
  // A buffer without its zero is read within the buffer.
  const int n = Open(10, 10, 300, 200);
  d2_t* w = d2_GetWin(n);
  std::memset(w->txt, 'a', D2_WIN_TEXT);
  Draw(n);
  EXPECT_EQ(std::strlen(w->txt), static_cast<size_t>(D2_WIN_TEXT - 1));
}

}  // namespace
