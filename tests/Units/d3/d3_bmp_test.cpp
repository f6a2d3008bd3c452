// BMP files: the header query, 8-bit, run-length and 24-bit loading with
// the row order and the conversions, refused files, and the quantizer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "ts.h"
#include "vfs.h"

namespace bmp_test {

namespace fs = std::filesystem;

// Holds the reports of one test, or of one case where a test clears it in its loop.
std::vector<std::string> g_messages;
// Keeps the text and answers PL_IDOK in place of the message box.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text);
  return PL_IDOK;
}
void NoExit() {}

// A bitmap file as the loader reads it: headers, palette, pixel bytes as given.
struct Bmp {
  // A negative height means that the rows are stored top first; a positive one means bottom first.
  int32_t width = 2, height = 2;
  uint16_t planes = 1, bits = 8;
  int32_t compression = 0, colours_used = 0;
  std::vector<uint32_t> palette;  // 0xRRGGBB
  std::vector<uint8_t> data;      // pixel bytes in file order
  // Writes the fields as they are, without checking them against each other. Tests rely on this to
  // make files whose header disagrees with their palette or pixel data.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b;
    // Low byte first, as the format demands on any machine; u32 builds on it with the low half
    // first.
    auto u16 = [&](uint32_t v) {
      b.push_back(static_cast<uint8_t>(v));
      b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    // The pixels follow the 14-byte file header, the 40-byte info header and 4 bytes per palette
    // entry: with four colours they start at 54 + 16 = 70.
    const uint32_t off = 54 + 4 * static_cast<uint32_t>(palette.size());
    b.push_back('B');
    b.push_back('M');
    u32(off + static_cast<uint32_t>(data.size()));
    u32(0);
    u32(off);
    u32(40);
    u32(static_cast<uint32_t>(width));
    u32(static_cast<uint32_t>(height));
    u16(planes);
    u16(bits);
    u32(static_cast<uint32_t>(compression));
    u32(static_cast<uint32_t>(data.size()));
    u32(0);
    u32(0);
    u32(static_cast<uint32_t>(colours_used));
    u32(0);
    for (uint32_t c : palette) {
      // The lowest byte of 0xRRGGBB is blue, so the entry goes out as blue, green, red and a zero.
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
      b.push_back(static_cast<uint8_t>(c >> 16));
      b.push_back(0);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// A 4 x 2 8-bit picture with a four-colour palette.
Bmp Small8(int32_t height = 2) {
  Bmp b;
  // A row of 4 bytes already ends on the 4-byte boundary that bitmap rows need, so no padding has
  // to be written.
  b.width = 4;
  b.height = height;
  b.colours_used = 4;
  b.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  b.data = {0, 1, 2, 3, 3, 2, 1, 0};  // file row 0, file row 1
  return b;
}

class BmpTest : public ::testing::Test {
 protected:
  // The block count is taken before any file tree is mounted. Put mounts the tree later, and
  // TearDown must return it before comparing.
  void SetUp() override {
    m_init(256);
    g_messages.clear();
    pl_SetMessageBoxHook(Capture);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    root_ = fs::current_path() / "bmproot";
    fs::create_directories(root_);
    baseline_ = m_GetTotals().cur_blocks;
  }
  void TearDown() override {
    vfs_exit(0);
    EXPECT_EQ(m_GetTotals().cur_blocks, baseline_);  // every temporary buffer freed
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    m_shutdown();
  }
  // Writes the file and rebuilds the tree so it is found.
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // tree is built from it.
    std::ofstream(root_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
    vfs_exit(0);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
  }
  fs::path root_;
  int64_t baseline_ = 0;
};

TEST_F(BmpTest, InfoAcceptsWhatTheLoaderKnows) {
  struct Case {
    const char* name;
    uint16_t planes, bits;
    int32_t compression, height;
    bool ok;
  } cases[] = {
      {"8-bit", 1, 8, 0, 2, true},         {"8-bit run-length", 1, 8, 1, 2, true},
      {"24-bit", 1, 24, 0, 2, true},       {"24-bit run-length", 1, 24, 1, 2, true},
      {"top-down", 1, 8, 0, -2, true},     {"two planes", 2, 8, 0, 2, false},
      {"16-bit", 1, 16, 0, 2, false},      {"compression 2", 1, 8, 2, 2, false},
      {"absurd height", 1, 8, 0, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only header fields change; the 8 pixel bytes stay even for 24 bits. The query has to answer
    // from the header alone.
    Bmp b = Small8();
    b.planes = c.planes;
    b.bits = c.bits;
    b.compression = c.compression;
    b.height = c.height;
    Put("i.bmp", b.Bytes());
    // Started at -1, so a value that was never filled in fails the checks.
    int w = -1, h = -1, d = -1;
    EXPECT_EQ(bmp_GetBMPInfo("i.bmp", &w, &h, &d), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, 4);
      EXPECT_EQ(h, 2);  // the absolute value
      EXPECT_EQ(d, c.bits);
      EXPECT_TRUE(bmp_GetBMPInfo("i.bmp", nullptr, nullptr, nullptr));
    }
  }
  EXPECT_FALSE(bmp_GetBMPInfo("missing.bmp", nullptr, nullptr, nullptr));
  // A 24-bit file with compression 1 passes the query but does not load.
  Bmp b = Small8();
  b.bits = 24;
  b.compression = 1;
  b.palette.clear();
  // 4 x 2 pixels of 3 bytes, as many as an unpacked picture needs, so the refusal isn't due to
  // short data.
  b.data.assign(4 * 2 * 3, 7);
  Put("rle24.bmp", b.Bytes());
  EXPECT_TRUE(bmp_GetBMPInfo("rle24.bmp", nullptr, nullptr, nullptr));
  std::vector<uint8_t> px(64, 0xEE);
  EXPECT_FALSE(bmp_LoadBMP("rle24.bmp", px.data(), nullptr, BMP_PIXELS | BMP_RGB24));
  // The buffer is larger than the picture and must be untouched throughout: the load has to fail
  // before it writes a pixel.
  EXPECT_EQ(px, std::vector<uint8_t>(64, 0xEE));
}

TEST_F(BmpTest, RowsComeTopFirstInEveryForm) {
  struct Case {
    const char* name;
    int32_t height;
    int flags;
    // Index 1 is red in the palette, so it becomes 255, 0, 0 in 24 bits and 0, 0, 255, 0 with blue
    // first; the fourth byte of a 32-bit pixel is 0.
    std::vector<uint8_t> want;
  } cases[] = {
      {"bottom-up rows swap", 2, BMP_PIXELS, {3, 2, 1, 0, 0, 1, 2, 3}},
      {"top-down unchanged", -2, BMP_PIXELS, {0, 1, 2, 3, 3, 2, 1, 0}},
      {"24-bit from the palette", -2, BMP_PIXELS | BMP_RGB24,
       {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0}},
      {"32-bit", -1, BMP_PIXELS | BMP_RGB32, {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0}},
      {"32-bit blue first", -1, BMP_PIXELS | BMP_RGB32 | BMP_BGR,
       {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b = Small8(c.height);
    // With a height of -1 the picture is a single row, so only the first 4 of the 8 bytes belong
    // in the file.
    if (c.height == -1) b.data.resize(4);
    Put("p.bmp", b.Bytes());
    // Eight bytes more than the picture needs, filled with a mark that shows a write reaching the
    // end.
    std::vector<uint8_t> px(c.want.size() + 8, 0xEE);
    ASSERT_TRUE(bmp_LoadBMP("p.bmp", px.data(), nullptr, c.flags));
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + static_cast<long>(c.want.size())), c.want);
    EXPECT_EQ(px.back(), 0xEE);  // nothing past the picture
  }
  // 24-bit files: blue, green, red in the file; red first out; bottom-up turned.
  Bmp b;
  b.bits = 24;
  b.width = 4;
  b.height = 2;
  // Pixel i has blue i, green 10 + i and red 20 + i, so each byte tells both its pixel and its
  // channel. Rows are 12 bytes and need no padding.
  for (int i = 0; i < 8; ++i) b.data.insert(b.data.end(), {uint8_t(i), uint8_t(10 + i), uint8_t(20 + i)});
  Put("t.bmp", b.Bytes());
  // Sized for 8 pixels of 4 bytes; the 24-bit load before it uses just the first 24.
  std::vector<uint8_t> px(4 * 8);
  ASSERT_TRUE(bmp_LoadBMP("t.bmp", px.data(), nullptr, BMP_PIXELS | BMP_RGB24));
  EXPECT_EQ(px[0], 24);  // top row = file row 1, pixel 4: blue 4, green 14, red 24
  EXPECT_EQ(px[1], 14);
  EXPECT_EQ(px[2], 4);
  ASSERT_TRUE(bmp_LoadBMP("t.bmp", px.data(), nullptr, BMP_PIXELS | BMP_RGB32 | BMP_BGR));
  EXPECT_EQ((std::vector<uint8_t>{px[0], px[1], px[2], px[3]}), (std::vector<uint8_t>{4, 14, 24, 0}));
}

TEST_F(BmpTest, PaletteFlags) {
  Bmp b = Small8();
  b.colours_used = 0;  // 0 means 256 entries
  b.palette.assign(256, 0);
  // Entry i has red i, green 255 - i and blue 7, so the last one must come out as 255, 0, 7 with
  // red first.
  for (int i = 0; i < 256; ++i) b.palette[i] = static_cast<uint32_t>(i << 16 | (255 - i) << 8 | 7);
  Put("p.bmp", b.Bytes());
  std::vector<uint8_t> pal(768, 0xAA), px(4 * 2 * 3, 0);
  // The pixel pointer may be null here because only the palette is asked for.
  ASSERT_TRUE(bmp_LoadBMP("p.bmp", nullptr, pal.data(), BMP_PALETTE));
  EXPECT_EQ(pal[3 * 255], 255);
  EXPECT_EQ(pal[3 * 255 + 1], 0);
  EXPECT_EQ(pal[3 * 255 + 2], 7);
  // With 24-bit output the palette buffer is left alone.
  std::vector<uint8_t> untouched(768, 0xAA);
  ASSERT_TRUE(bmp_LoadBMP("p.bmp", px.data(), untouched.data(), BMP_PIXELS | BMP_PALETTE | BMP_RGB24));
  EXPECT_EQ(untouched, std::vector<uint8_t>(768, 0xAA));
  EXPECT_EQ(px[0], 3);  // index 3 of the bottom-up file's top row
}

TEST_F(BmpTest, RunLengthEscapes) {
  Bmp b;
  b.width = 8;
  // Stored top first, so the rows of the run-length data are the rows of the result.
  b.height = -4;
  b.compression = 1;
  b.colours_used = 2;
  b.palette = {0, 0xFFFFFF};
  b.data = {
      3, 5, 0, 3, 7, 8, 9, 0, 2, 9,  // run of 3, literal of 3 (padded), then 2 x 9
      0, 0,                          // end of line
      0, 2, 2, 1,                    // move 2 right, 1 down: row 2, column 2
      1, 4, 0, 0,                    // one pixel, end of line
      8, 6,                          // row 3
      0, 1,                          // end of image
  };
  Put("r.bmp", b.Bytes());
  std::vector<uint8_t> px(32, 0xEE);
  // The buffer starts as 0xEE, yet the pixels that the data skips are expected to be 0: the loader
  // has to clear the picture itself. Row 0 fills up as 3 + 3 + 2 = 8 pixels.
  ASSERT_TRUE(bmp_LoadBMP("r.bmp", px.data(), nullptr, BMP_PIXELS));
  const std::vector<uint8_t> want = {5, 5, 5, 7, 8, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 4, 0, 0, 0, 0, 0, 6, 6, 6, 6, 6, 6, 6, 6};
  EXPECT_EQ(px, want);
  // The end-of-image escape ends at once, rows left or not.
  b.data = {2, 1, 0, 1, 8, 3};
  Put("r.bmp", b.Bytes());
  ASSERT_TRUE(bmp_LoadBMP("r.bmp", px.data(), nullptr, BMP_PIXELS));
  EXPECT_EQ(px[0], 1);
  EXPECT_EQ(px[1], 1);
  // The first load left a 6 here. It must be 0 now, which shows that the picture is cleared again
  // and that the run 8, 3 after the end marker isn't drawn.
  EXPECT_EQ(px[24], 0);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(BmpTest, BadFilesAreRefusedWithinTheirBuffers) {
  struct Case {
    const char* name;
    Bmp bmp;
    const char* why;
  };
  // A 4 x 2 picture whose run-length data is the only thing that varies: a run of 5 leaves the
  // row, and so do two literals of 3.
  auto rle = [](std::vector<uint8_t> data) {
    Bmp b;
    b.width = 4;
    b.height = 2;
    b.compression = 1;
    b.colours_used = 1;
    b.palette = {0};
    b.data = std::move(data);
    return b;
  };
  Bmp cut = Small8();
  // 5 of the 8 pixel bytes, so the second row breaks off after its first pixel.
  cut.data.resize(5);
  Bmp big_palette = Small8();
  big_palette.colours_used = 300;
  Bmp zero_width = Small8();
  zero_width.width = 0;
  Bmp too_many = Small8();
  // 16384 x 16384 is 2 to the 28th pixels: it fits in 32 bits but is more than the loader accepts.
  too_many.width = 16384;
  too_many.height = 16384;
  Bmp overflow = Small8();
  // Here the product of width and height no longer fits in 32 bits, so a size computed that way
  // could come out small.
  overflow.width = 0x7FFFFFFF;
  overflow.height = -0x7FFFFFFF;
  Case cases[] = {
      {"run past the row", rle({5, 1, 0, 1}), "run past the row"},
      {"literal past the row", rle({0, 3, 1, 1, 1, 0, 0, 3, 1, 1, 1, 0, 0, 1}), "run past the row"},
      {"run below the image", rle({0, 0, 0, 0, 1, 1, 0, 1}), "run past the row"},
      {"move past the image", rle({0, 2, 5, 0, 0, 1}), "move past the image"},
      {"move below the image", rle({0, 2, 0, 3, 0, 1}), "move past the image"},
      {"no end marker", rle({4, 1, 0, 0}), "run-length data cut short"},
      {"literal cut short", rle({0, 4, 1, 1}), "run-length data cut short"},
      {"pixels cut short", cut, "pixels cut short"},
      {"palette of 300", big_palette, "bad palette size"},
      {"width 0", zero_width, "bad picture size"},
      {"too many pixels", too_many, "bad picture size"},
      {"size overflow", overflow, "bad picture size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_messages.clear();
    Put("bad.bmp", c.bmp.Bytes());
    std::vector<uint8_t> px(64, 0xEE);
    EXPECT_FALSE(bmp_LoadBMP("bad.bmp", px.data(), nullptr, BMP_PIXELS));
    // The picture takes 8 bytes. These may be partly written before the fault is found, but
    // nothing after them may change.
    EXPECT_TRUE(std::all_of(px.begin() + 8, px.end(), [](uint8_t v) { return v == 0xEE; }));
    ASSERT_EQ(g_messages.size(), 1u);
    // The whole text is compared, with reason and file name, so each file must fail for its own
    // reason and not just fail.
    EXPECT_EQ(g_messages[0], std::string("bmp_LoadBMP: ") + c.why + " in \"bad.bmp\"");
  }
}

// Pixels of a picture whose colours lie on `cells` distinct 5-bit cells.
std::vector<uint8_t> CellPicture(int w, int h, int cells) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int i = 0; i < w * h; ++i) {
    // The cells repeat every `cells` pixels. Red and green run through all 32 levels because 7 and
    // 3 share no factor with 32, and blue changes from cell 32 on. The | 4 puts each value in the
    // middle of its cell: level 7 gives 7 x 8 + 4 = 60.
    const int c = i % cells;
    rgb[3 * i] = static_cast<uint8_t>(((c * 7) % 32) << 3 | 4);
    rgb[3 * i + 1] = static_cast<uint8_t>(((c * 3) % 32) << 3 | 4);
    rgb[3 * i + 2] = static_cast<uint8_t>((c / 32 * 5 % 32) << 3 | 4);
  }
  return rgb;
}

TEST_F(BmpTest, QuantizerGivesOneEntryPerCell) {
  for (int dither : {0, 1}) {
    SCOPED_TRACE(dither);
    const int w = 16, h = 10;
    // 160 pixels on 40 cells, so each colour occurs four times and fits easily into the 256
    // entries allowed.
    const std::vector<uint8_t> rgb = CellPicture(w, h, 40);
    std::vector<uint8_t> idx(w * h);
    uint8_t r[256], g[256], b[256];
    ASSERT_EQ(bmp_Quantize(rgb.data(), idx.data(), w, h, 256, dither, r, g, b), 1);
    std::set<uint32_t> want, got;
    for (int i = 0; i < w * h; ++i) want.insert(rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]);
    // Compared as sets, so the order of the entries is free, but they must fill the first 40
    // places.
    for (int i = 0; i < 40; ++i) got.insert(r[i] << 16 | g[i] << 8 | b[i]);
    EXPECT_EQ(got, want);
    // Colours at cell centres map back exactly (no error to spread).
    for (int i = 0; i < w * h; ++i) {
      EXPECT_EQ(r[idx[i]], rgb[3 * i]);
      EXPECT_EQ(g[idx[i]], rgb[3 * i + 1]);
      EXPECT_EQ(b[idx[i]], rgb[3 * i + 2]);
    }
  }
}

TEST_F(BmpTest, QuantizerReducesAndDithersToTheMean) {
  // A smooth gradient over far more than 256 cells.
  const int w = 64, h = 64;
  std::vector<uint8_t> rgb(w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[3 * (y * w + x)];
      // Steps of 4 put two neighbouring columns or rows in one 5-bit level, so red and green alone
      // spread over 32 x 32 = 1024 cells.
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 4);
      p[2] = static_cast<uint8_t>((x + y) * 2);
    }
  for (int colours : {256, 16}) {
    SCOPED_TRACE(colours);
    std::vector<uint8_t> idx(w * h);
    uint8_t r[256], g[256], b[256];
    ASSERT_EQ(bmp_Quantize(rgb.data(), idx.data(), w, h, colours, 1, r, g, b), 1);
    int top = 0;
    for (uint8_t i : idx) top = std::max<int>(top, i);
    // An index at or above the requested count would point past the palette that was made.
    EXPECT_LT(top, colours);
    if (colours < 256) continue;  // the error clamp keeps coarse palettes from the mean
    // Over 8 x 8 blocks the dithered picture keeps the mean colour.
    for (int by = 0; by < h; by += 16)
      for (int bx = 0; bx < w; bx += 16) {
        // Sums one 8 x 8 block out of each 16 x 16 square. Single pixels may be well off their
        // true colour; only the average over 64 of them is held to within 6 levels.
        long want[3] = {0, 0, 0}, got[3] = {0, 0, 0};
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            const int i = y * w + x;
            for (int c = 0; c < 3; ++c) want[c] += rgb[3 * i + c];
            got[0] += r[idx[i]];
            got[1] += g[idx[i]];
            got[2] += b[idx[i]];
          }
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c] / 64.0, want[c] / 64.0, 6.0);
      }
  }
}

TEST_F(BmpTest, NearestColourAndTwentyFourBitToEight) {
  const uint8_t r[3] = {100, 20, 20}, g[3] = {100, 20, 20}, b[3] = {100, 20, 20};
  EXPECT_EQ(bmp_NearestColour(21, 22, 23, r, g, b, 3), 1);  // the first of two equal entries
  EXPECT_EQ(bmp_NearestColour(99, 99, 99, r, g, b, 3), 0);
  // With no entries to search, the answer comes from green alone: 77 & 0xF8 is 72, and 72 | 4 is
  // 76.
  EXPECT_EQ(bmp_NearestColour(1, 77, 3, r, g, b, 0), (77 & 0xF8) | 4);  // empty palette
  // A 24-bit file loaded as 8 bits: indices and a palette that give the picture back.
  Bmp f;
  f.bits = 24;
  f.width = 4;
  f.height = -2;
  // Five colours over 8 pixels, all at cell centres, so the quantizer can give them back without
  // loss.
  const std::vector<uint8_t> rgb = CellPicture(4, 2, 5);
  // The file wants blue first, so the channels are turned round; the negative height keeps the
  // pixel order.
  for (int i = 0; i < 8; ++i) f.data.insert(f.data.end(), {rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]});
  Put("q.bmp", f.Bytes());
  std::vector<uint8_t> px(8), pal(768);
  ASSERT_TRUE(bmp_LoadBMP("q.bmp", px.data(), pal.data(), BMP_PIXELS | BMP_PALETTE));
  for (int i = 0; i < 8; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pal[3 * px[i] + c], rgb[3 * i + c]) << i;
}

}  // namespace bmp_test
