// The graphics catalogue: pictures through mkgfx and back through the
// readers, the directory's limits, bad files, name search and gfxdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "d2_gfxfile.h"
#include "err_capture.h"
#include "png_io.h"
#include "zt_paths.h"

namespace {

namespace fs = std::filesystem;

// Pixels run row by row from the top, so pixel (x, y) is rgb[y * w + x]. Since 0 means
// transparent, real black cannot be an opaque colour in these tests.
struct Pic {
  int w, h;
  std::vector<uint32_t> rgb;  // 0x00RRGGBB, 0 transparent
};

// A picture with transparent gaps of every length and opaque runs of 1, 2
// and more pixels, different in every cell.
Pic Pattern(int w, int h, uint32_t seed) {
  // The seed shifts the hash input, so two pictures made with different seeds differ even where
  // they overlap. Tests rely on this to notice a mix-up of entries.
  Pic p{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Multiplying by a large odd constant scatters neighbouring values over all 32 bits. The top
      // three bits then pick transparency: values 0 to 2 of 8 give a gap, so roughly three pixels
      // in eight are transparent, in irregular runs.
      const uint32_t v = (static_cast<uint32_t>(x * 7 + y * 13) + seed) * 2654435761u;
      p.rgb[static_cast<size_t>(y) * w + x] = (v >> 29) < 3 ? 0 : (v >> 8) & 0xFFFFFF;
    }
  // one row of its own empty, another full
  for (int x = 0; x < w; x++) p.rgb[static_cast<size_t>(x)] = 0;
  // Each colour here is non-zero, so the bottom row is one opaque run across the whole width. For
  // a picture of height 1 this overwrites the empty row, as it comes last.
  for (int x = 0; x < w; x++) p.rgb[static_cast<size_t>(h - 1) * w + x] = 0x102030u + static_cast<uint32_t>(x);
  return p;
}

// Writes an uncompressed 24-bit BMP by hand: 14 bytes of file header, 40 of info header, then the
// pixels at 54. Header fields not set here stay zero from the string's fill. Transparency has no
// channel of its own, so gaps are stored as black.
void WriteBmp(const std::string& path, const Pic& p) {
  // BMP rows are padded to a multiple of four bytes. A width of 10 needs 30 bytes and gets 32, 13
  // needs 39 and gets 40, and 15 needs 45 and gets 48, so the variant pictures all exercise the
  // padding.
  const int stride = (p.w * 3 + 3) & ~3;
  std::string b(54 + static_cast<size_t>(stride) * p.h, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(p.w));
  put32(22, static_cast<uint32_t>(p.h));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < p.h; y++)
    for (int x = 0; x < p.w; x++) {
      // A positive height in the header means the bottom row is stored first, hence p.h - 1 - y.
      // Each pixel goes out as blue, green, red, which is the low byte of 0x00RRGGBB first.
      const size_t at = 54 + static_cast<size_t>(stride) * (p.h - 1 - y) + 3 * static_cast<size_t>(x);
      const uint32_t c = p.rgb[static_cast<size_t>(y) * p.w + x];
      b[at] = static_cast<char>(c);
      b[at + 1] = static_cast<char>(c >> 8);
      b[at + 2] = static_cast<char>(c >> 16);
    }
  // The temporary stream is closed at the end of the statement, so the whole file is on disk
  // before a tool is started on it. The other one-line writers depend on the same thing.
  std::ofstream(path, std::ios::binary) << b;
}

// Turns the colour 0 into a fully transparent pixel and gives everything else full alpha, the same
// mapping Cell uses for expected pixels. A failed ASSERT leaves only this helper; the calling test
// is marked failed but runs on.
void WritePng(const std::string& path, const Pic& p) {
  png_Image img;
  img.w = p.w;
  img.h = p.h;
  for (uint32_t c : p.rgb) img.argb.push_back(c ? 0xFF000000u | c : 0);
  std::string err;
  ASSERT_TRUE(png_Write(path, img, &err)) << err;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs a tool in the current directory through the shell and returns the raw status of
// std::system, so callers compare it only with 0. Both output files are overwritten on each call;
// read them before the next run. With out set, the caller gets standard output followed by
// standard error.
int RunTool(const std::string& tool, const std::string& args, std::string* out = nullptr) {
  const std::string cmd = zt_Tool(tool.c_str()) + " " + args + " > tool_out.txt 2> tool_err.txt";
  const int rc = std::system(cmd.c_str());
  if (out) *out = ReadFile("tool_out.txt") + ReadFile("tool_err.txt");
  return rc;
}

// Checks the reader's status against expect and hands the directory back either way, so that tests
// of bad files can also verify that its count is 0.
std::unique_ptr<d2_gfxdir_t> Read(const std::string& path, int expect = 1) {
  auto dir = std::make_unique<d2_gfxdir_t>();
  EXPECT_EQ(d2_ReadGfxDir(path.c_str(), dir.get()), expect) << path;
  return dir;
}

// The expected 32-bit pixels of cell (cx, cy) of w x h.
std::vector<uint32_t> Cell(const Pic& p, int cx, int cy, int w, int h) {
  // The result has the form Decode returns: 0xFF alpha on opaque pixels and plain 0 for gaps. Cell
  // (1, 0) of 4 x 4 in a sheet 24 wide starts at pixel 4, its second row at 28.
  std::vector<uint32_t> out;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint32_t c = p.rgb[static_cast<size_t>(cy * h + y) * p.w + cx * w + x];
      out.push_back(c ? 0xFF000000u | c : 0);
    }
  return out;
}

// The parsed info holds positions into raw rather than pixels, so decoding needs both, and they
// must come from the same entry.
struct Bank {
  std::vector<uint8_t> raw;
  d2_bankinfo_t info;
};

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failure the test goes on with whatever the readers left in b, so callers assert
// info.count before indexing the shapes.
Bank LoadBank(const d2_gfxdir_t* dir, int i) {
  Bank b;
  EXPECT_EQ(d2_ReadObjRaw(dir, i, nullptr, &b.raw), 1);
  EXPECT_EQ(d2_ParseBank(b.raw.data(), b.raw.size(), &b.info, dir->obj[i].name), 1);
  return b;
}

// n must be below b.info.count; a refused shape fails the EXPECT here and not in the caller's
// comparison.
std::vector<uint32_t> Decode(const Bank& b, int n) {
  std::vector<uint32_t> px;
  EXPECT_EQ(d2_DecodeShapePixels(b.raw.data(), b.raw.size(), &b.info, n, &px), 1);
  return px;
}

TEST(GfxCatalogue, EveryFeatureRoundTripsThroughMkgfx) {
  const Pic sheet = Pattern(24, 8, 1);  // 3 x 1 cells of 8 x 8... and 6 x 2 of 4 x 4
  // The three sizes differ from each other, so picking the wrong variant shows in the pixel count
  // as well as in the colours.
  const Pic v800 = Pattern(10, 6, 2), v1024 = Pattern(13, 8, 3), v1152 = Pattern(15, 9, 4);
  WriteBmp("sheet.bmp", sheet);
  WritePng("sheet.png", sheet);
  WriteBmp("v800.bmp", v800);
  WritePng("v1024.png", v1024);
  WriteBmp("v1152.bmp", v1152);
  // The explicit length 9 is needed because the text contains a zero byte: a plain literal would
  // end after "raw". The bytes 0 and 0xFF show that raw entries pass through unchanged.
  std::ofstream("blob.bin", std::ios::binary) << std::string("raw\0data\xff", 9);
  // The sheet holds six 4 x 4 cells per row, and "cells 4 4 5" takes the first five. An attr
  // without a shape number applies to every shape, while "1:12" and "4:23" touch one shape only.
  // Indexes 3, 5 and 7 are left out on purpose to leave gaps in the table.
  WriteText("cat.manifest",
            "# every feature\n"
            "entry 0 PLAIN\n type 5\n image sheet.bmp\n cells 4 4 5\n rle 0\n kind 2\n end 3\n"
            " value 0x1234\n origin -2 5\n attr 8 3\n attr 1:12 9\n attr 4:23 255\n"
            "entry 1 RLE\n type 5\n flags 0x1\n image sheet.png\n cells 4 4 5\n end 1\n"
            "entry 2 SUB_A\n type 5\n sub 0\n"
            "entry 4 SUB_B\n type 8\n sub 0\n"
            "entry 6 WHOLE\n type 7\n image sheet.bmp\n"
            "entry 8 SIZES\n type 3\n variants v800.bmp v1024.png v1152.bmp\n"
            "entry 20 BLOB\n type 20\n raw blob.bin\n");
  ASSERT_EQ(RunTool("mkgfx", "cat.gfx cat.manifest"), 0) << ReadFile("tool_err.txt");
  auto dir = Read("cat.gfx");
  // The count is the highest index used plus one, gaps included, so entry 20 makes it 21.
  ASSERT_EQ(dir->count, 21);

  struct Want { int i; const char* name; int type, flags, w, h; };
  // Entry 3 stands for the gaps: an empty name and zeros throughout. Entry 8 carries the number of
  // extra variants, 2, in its flags, and those variants take up entries 9 and 10 under the same
  // name. Sub-images report the cell size of their base.
  const Want want[] = {{0, "PLAIN", 5, 0, 4, 4},  {1, "RLE", 5, 1, 4, 4},   {2, "SUB_A", 5, 0, 4, 4},
                       {3, "", 0, 0, 0, 0},       {4, "SUB_B", 8, 0, 4, 4}, {6, "WHOLE", 7, 0, 24, 8},
                       {8, "SIZES", 3, 2, 10, 6}, {9, "SIZES", 3, 0, 13, 8}, {10, "SIZES", 3, 0, 15, 9},
                       {20, "BLOB", 20, 0, 0, 0}};
  for (const Want& w : want) {
    const fileobj& o = dir->obj[w.i];
    EXPECT_STREQ(o.name, w.name) << w.i;
    EXPECT_EQ(o.type, w.type) << w.i;
    EXPECT_EQ(o.flags, w.flags) << w.i;
    EXPECT_EQ(o.w, w.w) << w.i;
    EXPECT_EQ(o.h, w.h) << w.i;
    EXPECT_EQ(o.data, 0u) << w.i;
  }

  // Plain and run-length pixels decode to the same cells of the picture.
  const Bank plain = LoadBank(dir.get(), 0), rle = LoadBank(dir.get(), 1);
  ASSERT_EQ(plain.info.count, 5);
  ASSERT_EQ(rle.info.count, 5);
  EXPECT_EQ(plain.info.kind, 2);
  EXPECT_EQ(plain.info.end, 3);
  EXPECT_EQ(plain.info.value, 0x1234);
  EXPECT_EQ(rle.info.end, 1);
  EXPECT_EQ(plain.info.cell_w, 4);
  EXPECT_EQ(plain.info.cell_h, 4);
  for (int n = 0; n < 5; n++) {
    EXPECT_FALSE(plain.info.shapes[n].rle);
    EXPECT_TRUE(rle.info.shapes[n].rle);
    // Six cells fit across the 24 pixels, so n / 6 is 0 for all five. These cells include the
    // picture's empty top row; its full bottom row is covered by the whole-sheet entry below.
    const auto cell = Cell(sheet, n % 6, n / 6, 4, 4);
    EXPECT_EQ(Decode(plain, n), cell) << n;
    EXPECT_EQ(Decode(rle, n), cell) << n;
    EXPECT_EQ(plain.info.shapes[n].x, -2);
    EXPECT_EQ(plain.info.shapes[n].y, 5);
    EXPECT_EQ(plain.info.shapes[n].Kerning(), 3);
    // Attribute 12 is what Advance returns and attribute 8 what Kerning returns. The manifest set
    // 12 for shape 1 alone, so the others must still read 0.
    EXPECT_EQ(plain.info.shapes[n].Advance(), n == 1 ? 9 : 0);
    EXPECT_EQ(plain.info.shapes[n].attr[23], n == 4 ? 255 : 0);
  }
  const Bank whole = LoadBank(dir.get(), 6);
  ASSERT_EQ(whole.info.count, 1);
  EXPECT_EQ(Decode(whole, 0), Cell(sheet, 0, 0, 24, 8));

  // Sub-images stand for shape (index - base) of the base bank.
  int sub = -1;
  EXPECT_EQ(d2_DataIndex(dir.get(), 2, &sub), 0);
  EXPECT_EQ(sub, 2);
  EXPECT_EQ(d2_DataIndex(dir.get(), 4, &sub), 0);
  EXPECT_EQ(sub, 4);
  // An entry with data of its own answers with its own index and shape 0.
  EXPECT_EQ(d2_DataIndex(dir.get(), 1, &sub), 1);
  EXPECT_EQ(sub, 0);
  // A sub-image has no bytes in the file, so offset and size are both 0 and its pixels are reached
  // only through d2_DataIndex.
  EXPECT_EQ(dir->obj[2].offset, 0);
  EXPECT_EQ(dir->obj[2].size, 0);

  // Variants: 800 and other widths keep i, 1024 reads i + 1, 1152 i + 2.
  const struct { int width, index; const Pic* pic; } widths[] = {
      {800, 8, &v800}, {640, 8, &v800}, {1024, 9, &v1024}, {1152, 10, &v1152}, {1280, 8, &v800}};
  for (const auto& c : widths) {
    const int i = d2_VariantIndex(dir.get(), 8, d2_ResolutionClass(c.width));
    EXPECT_EQ(i, c.index) << c.width;
    const Bank b = LoadBank(dir.get(), i);
    EXPECT_EQ(Decode(b, 0), Cell(*c.pic, 0, 0, c.pic->w, c.pic->h)) << c.width;
  }
  EXPECT_EQ(d2_VariantIndex(dir.get(), 0, 1), 0);  // no variants

  // Loaded data hangs on a handle; the record keeps its file layout.
  int loaded = 0;
  EXPECT_EQ(d2_ObjPtr(dir.get(), 6), nullptr);
  d2_SetObjPtr(dir.get(), 6, &loaded);
  EXPECT_EQ(d2_ObjPtr(dir.get(), 6), &loaded);
  // Entry 6 gets handle 7, which leaves 0 free to mean that nothing is loaded. Clearing the
  // pointer must bring the field back to 0.
  EXPECT_EQ(dir->obj[6].data, 7u);
  d2_SetObjPtr(dir.get(), 6, nullptr);
  EXPECT_EQ(dir->obj[6].data, 0u);
  EXPECT_EQ(d2_ObjPtr(dir.get(), 6), nullptr);
  // D2_MAX_OBJECTS is one past the last slot and must yield null instead of reading beyond the
  // table.
  EXPECT_EQ(d2_ObjPtr(dir.get(), D2_MAX_OBJECTS), nullptr);

  std::vector<uint8_t> raw;
  ASSERT_EQ(d2_ReadObjRaw(dir.get(), 20, nullptr, &raw), 1);
  EXPECT_EQ(std::string(raw.begin(), raw.end()), std::string("raw\0data\xff", 9));
}

TEST(GfxCatalogue, ReadsThroughThePathRulesOfTheGame) {
  // The directory and file names differ in case from the path asked for below. d2_GfxPath only
  // joins the text, backslashes and case included; finding the real file is up to the reader.
  fs::create_directories("Game/GFX");
  WriteBmp("one.bmp", Pattern(4, 4, 9));
  WriteText("one.manifest", "entry 0 ONE\n image one.bmp\n");
  ASSERT_EQ(RunTool("mkgfx", "Game/GFX/Zarne.gfx one.manifest"), 0);
  char path[256];
  ASSERT_TRUE(d2_GfxPath("game\\", "zarne.GFX", path, sizeof path));
  EXPECT_STREQ(path, "game\\gfx\\zarne.GFX");
  auto dir = Read(path);
  EXPECT_EQ(dir->count, 1);
  EXPECT_EQ(d2_FindObjIDIn(dir.get(), "ONE"), 0);
  char tiny[8];
  // The joined path has 18 characters plus its terminator, so 8 bytes cannot hold it. The call
  // must report failure instead of leaving a shortened path to be opened.
  EXPECT_FALSE(d2_GfxPath("game\\", "zarne.GFX", tiny, sizeof tiny));
}

TEST(GfxCatalogue, HoldsExactly2048Entries) {
  WriteBmp("dot.bmp", Pattern(4, 4, 5));
  std::string m = "entry 0 FIRST\n image dot.bmp\n";
  // Entries of type 20 without a raw line need no data, which fills the table cheaply. Entry 0 has
  // a picture, so a bank has to sit behind the full directory.
  for (int i = 1; i < 2048; i++) m += "entry " + std::to_string(i) + " E" + std::to_string(i) + "\n type 20\n";
  WriteText("full.manifest", m);
  ASSERT_EQ(RunTool("mkgfx", "full.gfx full.manifest"), 0) << ReadFile("tool_err.txt");
  auto dir = Read("full.gfx");
  EXPECT_EQ(dir->count, 2048);
  EXPECT_EQ(d2_FindObjIDIn(dir.get(), "E2047"), 2047);

  // One more record is refused with the message, and nothing is kept.
  std::string bytes = ReadFile("full.gfx");
  // The count is stored low byte first: 2048 is 0x0800, or 00 08, and 2049 is 0x0801, or 01 08.
  bytes[0] = 0x01;
  bytes[1] = 0x08;  // 2049
  // A zeroed record goes in right after the last one, at 4 + 84 * 2048 = 172036, so the file
  // really contains the 2049 records it claims and only the limit can be the reason for refusal.
  bytes.insert(4 + 84 * 2048, std::string(84, '\0'));
  std::ofstream("over.gfx", std::ios::binary) << bytes;
  err_Captured().clear();
  auto over = Read("over.gfx", 0);
  EXPECT_EQ(over->count, 0);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "d2_Open:Too many Objects in GFX-File...");

  // mkgfx has no index past the table either.
  WriteText("past.manifest", "entry 2048 PAST\n type 20\n");
  EXPECT_NE(RunTool("mkgfx", "past.gfx past.manifest"), 0);
  // Three variants from 2046 need entries 2046, 2047 and 2048, and the last is one past the table
  // although the entry's own index is valid.
  WriteText("past3.manifest", "entry 2046 V\n variants dot.bmp dot.bmp dot.bmp\n");
  EXPECT_NE(RunTool("mkgfx", "past3.gfx past3.manifest"), 0);
}

// A small valid catalogue: a bank at 0 (one plain 2 x 1 shape), a raw entry
// at 1; records and data are patched by the cases below.
struct Crafted {
  // The file in memory is 304 bytes: a count of 4, two records of 84 up to 172, the bank of 129 up
  // to 301, then the 3 raw bytes. Nothing follows, so growing the last entry by a single byte
  // already leaves the file.
  std::string b;
  Crafted() {
    b.assign(4 + 84 * 2, '\0');
    Set32(0, 2);
    // The bank head is 69 bytes followed by one 32-bit offset per shape. Byte 42 holds the shape
    // count, 44 and 46 the cell width and height. The one offset is 73, counted from the start of
    // the bank and not of the file.
    std::string bank(69 + 4, '\0');
    bank[42] = 1;
    bank[44] = 2;
    bank[46] = 1;
    Put(bank, 69, static_cast<uint32_t>(bank.size()));
    // A shape record has a 50-byte head with the width at 6 and the height at 10. 0xFFFFFFFF at 38
    // marks plain pixels, and 2 x 1 pixels of three bytes make the six bytes that follow.
    std::string shape(50, '\0');
    shape[6] = 2;
    shape[10] = 1;
    Put(shape, 38, 0xFFFFFFFFu);
    shape += "\x01\x02\x03\x04\x05\x06";
    bank += shape;
    Record(0, "BANK", static_cast<uint32_t>(b.size()), static_cast<uint32_t>(bank.size()), 5);
    b += bank;
    Record(1, "RAW", static_cast<uint32_t>(b.size()), 3, 20);
    b += "xyz";
  }
  // Writes the low byte first whatever the host's byte order. It is static so that BankBytes can
  // use it on its own string; the four bytes must already exist in s.
  static void Put(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = static_cast<char>(v >> (8 * i));
  }
  void Set32(size_t at, uint32_t v) { Put(b, at, v); }
  // Sets the name, the offset at 48, the size at 56 and the type at 60. All other bytes of the
  // record keep what they held, so a case that needs the flags at 68 or the base at 76 sets them
  // separately.
  void Record(int i, const char* name, uint32_t off, uint32_t size, uint32_t type) {
    const size_t r = 4 + 84 * static_cast<size_t>(i);
    std::memcpy(&b[r], name, std::strlen(name));
    Set32(r + 48, off);
    Set32(r + 56, size);
    Set32(r + 60, type);
  }
  size_t Rec(int i, size_t field) const { return 4 + 84 * static_cast<size_t>(i) + field; }
};

TEST(GfxCatalogue, RefusesBadDirectories) {
  {
    // The unpatched file must load, otherwise the refusals below could come from a mistake in the
    // builder and not from the patch.
    Crafted good;
    std::ofstream("good.gfx", std::ios::binary) << good.b;
    auto dir = Read("good.gfx");
    EXPECT_EQ(dir->count, 2);
    EXPECT_EQ(LoadBank(dir.get(), 0).info.count, 1);
  }
  struct Case {
    const char* what;
    void (*patch)(Crafted&);
    const char* message;
  };
  // Each patch breaks one rule of the 304-byte file. Raw data starts at 301, so size 4 ends at
  // 305, one too far. Size 0x7FFFFFFF added to 301 overflows a signed 32-bit sum and must not pass
  // as small. Offset 8 lies inside the directory, which ends at 172. Two extra variants from
  // record 0 would need record 2 of a table of two.
  const Case cases[] = {
      {"empty file", [](Crafted& c) { c.b.clear(); }, "is not a GFX-File"},
      {"negative count", [](Crafted& c) { c.Set32(0, 0xFFFFFFFFu); }, "negative object count"},
      {"records past the end", [](Crafted& c) { c.b.resize(4 + 84 + 40); }, "ends in record 1"},
      {"name not terminated", [](Crafted& c) { std::memset(&c.b[c.Rec(1, 0)], 'N', 48); }, "record 1: name not terminated"},
      {"data offset past the file", [](Crafted& c) { c.Set32(c.Rec(1, 48), 100000); }, "record 1: data outside the file"},
      {"data size past the file", [](Crafted& c) { c.Set32(c.Rec(1, 56), 4); }, "record 1: data outside the file"},
      {"offset and size wrap", [](Crafted& c) { c.Set32(c.Rec(1, 56), 0x7FFFFFFF); }, "record 1: data outside the file"},
      {"negative size", [](Crafted& c) { c.Set32(c.Rec(1, 56), 0xFFFFFFF0u); }, "record 1: negative data offset or size"},
      {"data inside the directory", [](Crafted& c) { c.Set32(c.Rec(1, 48), 8); }, "record 1: data outside the file"},
      {"sub-image of itself", [](Crafted& c) { c.Record(1, "S", 0, 0, 5); c.Set32(c.Rec(1, 76), 1); }, "record 1: bad base entry"},
      {"sub-image of a later entry", [](Crafted& c) { c.Record(1, "S", 0, 0, 8); c.Set32(c.Rec(1, 76), 7); }, "record 1: bad base entry"},
      {"sub-image of a negative entry", [](Crafted& c) { c.Record(1, "S", 0, 0, 5); c.Set32(c.Rec(1, 76), 0xFFFFFFFFu); }, "record 1: bad base entry"},
      {"sub-image of raw data", [](Crafted& c) { c.Set32(c.Rec(0, 60), 20); c.Record(1, "S", 0, 0, 5); c.Set32(c.Rec(1, 56), 0); }, "record 1: base entry is not a shape bank"},
      {"variants past the table", [](Crafted& c) { c.Set32(c.Rec(0, 68), 2); }, "record 0: variants past the directory"},
  };
  // Every case starts from a fresh Crafted, so patches do not add up. A refusal means status 0, an
  // empty directory and exactly one message; the log is cleared first because messages accumulate.
  for (const Case& k : cases) {
    Crafted c;
    k.patch(c);
    std::ofstream("bad.gfx", std::ios::binary | std::ios::trunc) << c.b;
    err_Captured().clear();
    auto dir = Read("bad.gfx", 0);
    EXPECT_EQ(dir->count, 0) << k.what;
    ASSERT_EQ(err_Captured().size(), 1u) << k.what;
    EXPECT_NE(err_Captured()[0].find(k.message), std::string::npos) << k.what << ": " << err_Captured()[0];
  }
  // A missing catalogue is left to the caller to report.
  err_Captured().clear();
  Read("missing.gfx", 0);
  EXPECT_TRUE(err_Captured().empty());
}

TEST(GfxCatalogue, EntryDataThatVanishedIsReported) {
  Crafted c;
  std::ofstream("cut.gfx", std::ios::binary) << c.b;
  auto dir = Read("cut.gfx");
  // Entry 1 is the last data in the file, so cutting two bytes leaves one of its three. The
  // directory was read before the cut and still promises the full size, so the shortage can only
  // be noticed when the data is read.
  fs::resize_file("cut.gfx", c.b.size() - 2);
  err_Captured().clear();
  std::vector<uint8_t> raw;
  EXPECT_EQ(d2_ReadObjRaw(dir.get(), 1, nullptr, &raw), 0);
  EXPECT_TRUE(raw.empty());
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_NE(err_Captured()[0].find("ends inside entry 1"), std::string::npos);
  // Index 2 equals the count and -1 lies below the table; both are refused.
  EXPECT_EQ(d2_ReadObjRaw(dir.get(), 2, nullptr, &raw), 0);
  EXPECT_EQ(d2_ReadObjRaw(dir.get(), -1, nullptr, &raw), 0);
}

// Bank data: one shape of 3 x 2 at record offset 73, run-length coded.
struct BankBytes {
  std::string b;
  BankBytes() {
    // Unlike in Crafted, the shape field at 38 stays 0, which selects run-length rows. The whole
    // bank is 145 bytes: 73 of head and offset table, 50 of shape head, 18 for row 0 and 4 for row
    // 1.
    b.assign(73, '\0');
    b[42] = 1;
    b[44] = 3;
    b[46] = 2;
    Crafted::Put(b, 69, 73);
    std::string s(50, '\0');
    s[6] = 3;
    s[10] = 2;
    b += s;
    Row({{3, 2}});  // row 0: one transparent pixel, two opaque
    Row({});        // row 1: empty
  }
  // A row is a 32-bit run count, then for each run the gap, the opaque count and the opaque
  // pixels. The gap is counted in bytes and the opaque part in pixels, so {3, 2} skips one pixel
  // and draws two. A negative n adds no pixel bytes.
  void Row(const std::vector<std::pair<int, int>>& runs) {
    std::string r(4, '\0');
    Crafted::Put(r, 0, static_cast<uint32_t>(runs.size()));
    for (auto [skip, n] : runs) {
      std::string q(8, '\0');
      Crafted::Put(q, 0, static_cast<uint32_t>(skip));
      Crafted::Put(q, 4, static_cast<uint32_t>(n));
      r += q + std::string(static_cast<size_t>(std::max(n, 0)) * 3, '\x40');
    }
    b += r;
  }
  // Start of the coded rows, at 123. From here row 0 has its run count at +0, the gap at +4, the
  // opaque count at +8 and its colours from +12; the patches below use these distances.
  size_t Pixels() const { return 73 + 50; }
};

TEST(GfxCatalogue, RefusesBadShapeBanks) {
  {
    BankBytes good;
    d2_bankinfo_t bank;
    const auto* p = reinterpret_cast<const uint8_t*>(good.b.data());
    ASSERT_EQ(d2_ParseBank(p, good.b.size(), &bank, "good"), 1);
    std::vector<uint32_t> px;
    ASSERT_EQ(d2_DecodeShapePixels(p, good.b.size(), &bank, 0, &px), 1);
    // Row 0 decodes to a gap and two pixels of 0x404040 with full alpha. Row 1 has no runs, so all
    // three of its pixels stay transparent.
    EXPECT_EQ(px, (std::vector<uint32_t>{0, 0xFF404040u, 0xFF404040u, 0, 0, 0}));
    EXPECT_EQ(d2_DecodeShapePixels(p, good.b.size(), &bank, 1, &px), 0);
    // A bank checked against other data does not lead outside this one.
    EXPECT_EQ(d2_DecodeShapePixels(p, 100, &bank, 0, &px), 0);
  }
  struct Case {
    const char* what;
    void (*patch)(BankBytes&);
    const char* message;
  };
  // The limits follow from the 3 x 2 shape. Plain pixels need 18 bytes and get 17. A gap of 6
  // bytes is two pixels, and with two opaque ones that makes 4 in a row of 3. Claiming 2 runs puts
  // the second run's 8 bytes where only the 4 of row 1 remain. Cutting at +16 leaves 4 of the 6
  // colour bytes.
  const Case cases[] = {
      {"shorter than the head", [](BankBytes& k) { k.b.resize(60); }, "shorter than its header"},
      {"offsets past the entry", [](BankBytes& k) { k.b[42] = 40; }, "shape offsets past the entry"},
      {"negative shape offset", [](BankBytes& k) { Crafted::Put(k.b, 69, 0xFFFFFFFFu); }, "shape 0: record outside the entry"},
      {"shape offset past the entry", [](BankBytes& k) { Crafted::Put(k.b, 69, 100000); }, "shape 0: record outside the entry"},
      {"record cut short", [](BankBytes& k) { Crafted::Put(k.b, 69, static_cast<uint32_t>(k.b.size() - 20)); }, "shape 0: record outside the entry"},
      {"plain pixels past the entry", [](BankBytes& k) { Crafted::Put(k.b, 73 + 38, 0xFFFFFFFFu); k.b.resize(k.Pixels() + 17); }, "shape 0: pixels past the entry"},
      {"rows missing", [](BankBytes& k) { k.b[73 + 10] = 3; }, "shape 0: run count past the entry"},
      {"negative run count", [](BankBytes& k) { Crafted::Put(k.b, k.Pixels(), 0xFFFFFFFFu); }, "shape 0: bad run count"},
      {"more runs than pixels", [](BankBytes& k) { Crafted::Put(k.b, k.Pixels(), 4); }, "shape 0: bad run count"},
      {"runs past the entry", [](BankBytes& k) { Crafted::Put(k.b, k.Pixels(), 2); }, "shape 0: run past the entry"},
      {"negative gap", [](BankBytes& k) { Crafted::Put(k.b, k.Pixels() + 4, 0xFFFFFFFDu); }, "shape 0: negative run"},
      {"negative opaque count", [](BankBytes& k) { Crafted::Put(k.b, k.Pixels() + 8, 0x80000000u); }, "shape 0: negative run"},
      {"gap past the row", [](BankBytes& k) { Crafted::Put(k.b, k.Pixels() + 4, 6); }, "shape 0: run past the end of its row"},
      {"opaque past the row", [](BankBytes& k) { Crafted::Put(k.b, k.Pixels() + 8, 3); }, "shape 0: run past the end of its row"},
      {"opaque pixels past the entry", [](BankBytes& k) { k.b.resize(k.Pixels() + 12 + 4); }, "shape 0: pixels past the entry"},
      {"too large", [](BankBytes& k) { k.b[73 + 6] = '\xff'; k.b[73 + 7] = '\xff'; k.b[73 + 10] = '\xff'; k.b[73 + 11] = '\xff'; }, "shape 0: too large"},
  };
  for (const Case& c : cases) {
    BankBytes k;
    c.patch(k);
    d2_bankinfo_t bank;
    err_Captured().clear();
    EXPECT_EQ(d2_ParseBank(reinterpret_cast<const uint8_t*>(k.b.data()), k.b.size(), &bank, "X"), 0) << c.what;
    // A refused bank must come back empty, so a caller that ignores the status finds no
    // half-checked shapes to draw.
    EXPECT_EQ(bank.count, 0) << c.what;
    EXPECT_TRUE(bank.shapes.empty()) << c.what;
    ASSERT_EQ(err_Captured().size(), 1u) << c.what;
    EXPECT_NE(err_Captured()[0].find(c.message), std::string::npos) << c.what << ": " << err_Captured()[0];
  }
  err_Captured().clear();
  d2_bankinfo_t bank;
  EXPECT_EQ(d2_ParseBank(nullptr, 0, &bank, "null"), 0);
}

TEST(GfxCatalogue, FontModeRasterisesLatin1) {
  WriteText("font.manifest",
            "entry 0 F\n type 7\n font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 20\n"
            "entry 1 BADTYPE\n type 5\n font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 20\n");
  // One bad entry makes the whole run fail, although entry 0 is valid. These font tests need the
  // DejaVu Sans file at this path on the machine.
  ASSERT_NE(RunTool("mkgfx", "font.gfx font.manifest"), 0);  // fonts are of type 7
  WriteText("font.manifest", "entry 0 F\n type 7\n font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 20\n");
  ASSERT_EQ(RunTool("mkgfx", "font.gfx font.manifest"), 0) << ReadFile("tool_err.txt");
  auto dir = Read("font.gfx");
  const Bank f = LoadBank(dir.get(), 0);
  // One shape for each Latin-1 code, so the character code is the shape index. All share the cell
  // height, while the width varies per glyph and also serves as the advance.
  ASSERT_EQ(f.info.count, 256);
  int widest = 0;
  for (int c = 0; c < 256; c++) {
    const d2_shapeinfo_t& s = f.info.shapes[c];
    widest = std::max<int>(widest, s.w);
    EXPECT_EQ(s.h, f.info.cell_h) << c;
    EXPECT_EQ(s.Advance(), s.w) << c;
    EXPECT_LE(s.Kerning(), s.w) << c;
    const auto px = Decode(f, c);
    const long ink = std::count_if(px.begin(), px.end(), [](uint32_t p) { return p != 0; });
    // 0xE9 and 0xDF are e acute and sharp s, which show that codes above 127 map to Latin-1
    // glyphs. A space has width but no ink, and a code without a character shrinks to a single
    // empty column.
    if (c == 'A' || c == 'g' || c == 0xE9 || c == 0xDF) {
      EXPECT_GT(ink, 10) << c;
    } else if (c == ' ') {
      EXPECT_EQ(ink, 0);
      EXPECT_GT(s.w, 1);
    } else if (c == 1) {
      EXPECT_EQ(ink, 0);  // no such character
      EXPECT_EQ(s.w, 1);
    }
  }
  // The bank's cell width is that of the widest glyph, and the directory record repeats the cell
  // size.
  EXPECT_EQ(widest, f.info.cell_w);
  EXPECT_GT(f.info.shapes['W'].w, f.info.shapes['i'].w);
  EXPECT_EQ(dir->obj[0].w, f.info.cell_w);
  EXPECT_EQ(dir->obj[0].h, f.info.cell_h);
}

TEST(GfxCatalogue, MkgfxSubImagesSharedRecordsAndGlyphs) {
  // Four equal cells and one other: equal shapes share one record.
  Pic sheet{20, 4, std::vector<uint32_t>(80, 0x406080u)};
  // Column 17 falls in the fifth cell, which covers columns 16 to 19, so only that cell differs.
  for (int y = 0; y < 4; y++) sheet.rgb[static_cast<size_t>(y) * 20 + 17] = 0x102030u;
  WriteBmp("same.bmp", sheet);
  // "subs 4 8" adds four sub-images of type 8 right after the sheet, at entries 5 to 8. Each glyph
  // line gives a shape code and the character to draw there, so code 22 takes the percent sign,
  // 0x25.
  WriteText("subs.manifest",
            "entry 4 SHEET\n image same.bmp\n cells 4 4\n subs 4 8\n"
            "entry 10 F\n type 7\n font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf 12\n"
            " glyph 17 0xA4\n glyph 22 0x25\n");
  ASSERT_EQ(RunTool("mkgfx", "subs.gfx subs.manifest"), 0) << ReadFile("tool_err.txt");
  auto dir = Read("subs.gfx");
  ASSERT_EQ(dir->count, 11);
  for (int k = 1; k <= 4; k++) {
    const fileobj& o = dir->obj[4 + k];
    EXPECT_EQ(std::string(o.name), "SHEET_" + std::to_string(k));
    EXPECT_EQ(o.type, 8);
    EXPECT_TRUE(d2_IsSubImage(&o));
    EXPECT_EQ(o.base, 4);
    EXPECT_EQ(o.w, 4);
    EXPECT_EQ(o.h, 4);
  }
  const Bank b = LoadBank(dir.get(), 4);
  ASSERT_EQ(b.info.count, 5);
  // Sharing is visible as equal record offsets. Each shape keeps its own number, so the decoding
  // check below must still match all five cells.
  for (int n = 1; n < 4; n++) EXPECT_EQ(b.info.shapes[n].record, b.info.shapes[0].record) << n;
  EXPECT_NE(b.info.shapes[4].record, b.info.shapes[0].record);
  for (int n = 0; n < 5; n++) EXPECT_EQ(Decode(b, n), Cell(sheet, n, 0, 4, 4)) << n;
  // Codes mapped to other characters get their ink; unmapped control codes stay empty.
  const Bank f = LoadBank(dir.get(), 10);
  auto ink = [&](int c) {
    const auto px = Decode(f, c);
    return std::count_if(px.begin(), px.end(), [](uint32_t p) { return p != 0; });
  };
  EXPECT_GT(ink(17), 3);
  EXPECT_EQ(Decode(f, 22), Decode(f, '%'));
  EXPECT_EQ(ink(20), 0);

  // Sub-images past the bank's shapes, or named past 47 characters, are refused.
  WriteText("bad.manifest", "entry 0 SHEET\n image same.bmp\n cells 4 4\n subs 5\n");
  EXPECT_NE(RunTool("mkgfx", "bad.gfx bad.manifest"), 0);
  // 46 letters plus "_1" make 48 characters, which leaves no room for the terminator in the
  // 48-byte name field.
  WriteText("bad.manifest", "entry 0 " + std::string(46, 'N') + "\n image same.bmp\n cells 4 4\n subs 2\n");
  EXPECT_NE(RunTool("mkgfx", "bad.gfx bad.manifest"), 0);
}

TEST(GfxCatalogue, FindsNamesExactly) {
  auto dir = Read(zt_GameData("/game/gfx/zarne.gfx"));
  EXPECT_EQ(d2_FindObjIDIn(dir.get(), "_FONT"), 66);
  EXPECT_EQ(d2_FindObjIDIn(dir.get(), "_MOUSE_CURSOR"), 0);
  // Matching takes the whole name with its case: neither a prefix, a longer name nor a trailing
  // space counts, and the empty string finds nothing.
  for (const char* miss : {"_font", "_FON", "_FONT ", "", "_FONTX"})
    EXPECT_EQ(d2_FindObjIDIn(dir.get(), miss), -1) << miss;
  EXPECT_EQ(d2_FindObjIDIn(dir.get(), nullptr), -1);
  // 60 characters are more than a record's name field can hold, so such a name has to be a plain
  // miss.
  const std::string longer(60, 'A');
  EXPECT_EQ(d2_FindObjIDIn(dir.get(), longer.c_str()), -1);

  // The first record of a name wins; d2_FindObjID searches the module's directory.
  WriteBmp("dup.bmp", Pattern(4, 4, 6));
  WriteText("dup.manifest", "entry 3 SAME\n type 20\nentry 5 SAME\n type 21\n");
  ASSERT_EQ(RunTool("mkgfx", "dup.gfx dup.manifest"), 0);
  // d2_Gfx is shared by the whole test program. The failed read of a missing file below empties it
  // again, so SAME does not remain findable for tests that run later.
  ASSERT_EQ(d2_ReadGfxDir("dup.gfx", &d2_Gfx), 1);
  EXPECT_EQ(d2_FindObjID("SAME"), 3);
  EXPECT_EQ(d2_FindObjID(""), -1);  // unused records are not found
  d2_ReadGfxDir("missing.gfx", &d2_Gfx);
  EXPECT_EQ(d2_FindObjID("SAME"), -1);
}

TEST(GfxCatalogue, SampleCatalogueListsAndDecodes) {
  const std::string path = zt_GameData("/game/gfx/zarne.gfx");
  std::string out;
  ASSERT_EQ(RunTool("gfxdump", path, &out), 0) << out;
  // The column padding is part of the text searched for, so a change to the listing's layout in
  // gfxdump breaks these checks.
  EXPECT_NE(out.find("  66 _FONT                    type  7 flags 0x1"), std::string::npos) << out;
  EXPECT_NE(out.find("shapes 256 cell"), std::string::npos) << out;
  EXPECT_NE(out.find("   2 _WIN_ICONS_1             type  5 flags 0x0 size 0 16x16 sub 1 of 1"), std::string::npos) << out;
  EXPECT_NE(out.find("   0 _MOUSE_CURSOR            type  5 flags 0x1"), std::string::npos) << out;
  // A line per used record, with its index.
  int lines = 0, used = 0;
  // Counting starts at the first line break and skips one that ends the output, which leaves the
  // heading line out: "head\nA\nB\n" gives 2.
  for (size_t at = out.find('\n'); at != std::string::npos && at + 1 < out.size(); at = out.find('\n', at + 1)) lines++;
  auto dir0 = Read(path);
  // The condition is the whole of name or size, as || binds tighter than ?:. A record counts as
  // used when it has either one.
  for (int i = 0; i < dir0->count; i++) used += dir0->obj[i].name[0] || dir0->obj[i].size ? 1 : 0;
  EXPECT_EQ(lines, used);
  auto dir = Read(path);
  for (int i = 0; i < dir->count; i++) {
    // Raw entries, sub-images and empty records have no shape bank of their own to parse.
    if (dir->obj[i].type >= D2_TYPE_RAW || d2_IsSubImage(&dir->obj[i]) || !dir->obj[i].size) continue;
    const Bank b = LoadBank(dir.get(), i);
    // The width is widened to size_t before multiplying, so the product is not computed in a
    // smaller type.
    for (int n = 0; n < b.info.count; n++) EXPECT_EQ(Decode(b, n).size(), size_t{b.info.shapes[n].w} * b.info.shapes[n].h);
  }
  const Bank font = LoadBank(dir.get(), 66);
  EXPECT_EQ(font.info.count, 256);
  EXPECT_GT(font.info.shapes['A'].Advance(), 0);

  // A bad file: a message and a non-zero exit.
  Crafted c;
  // A count of 5000 is above the limit of 2048 and is refused for that, even though the file holds
  // only two records.
  c.Set32(0, 5000);
  std::ofstream("dump_bad.gfx", std::ios::binary) << c.b;
  EXPECT_NE(RunTool("gfxdump", "dump_bad.gfx", &out), 0);
  EXPECT_NE(out.find("Too many Objects"), std::string::npos) << out;
  // The reader stays silent about a missing file, so this message has to come from gfxdump. It is
  // found in out whichever stream it uses, since RunTool joins both.
  EXPECT_NE(RunTool("gfxdump", "nothing_here.gfx", &out), 0);
  EXPECT_NE(out.find("not a readable graphics catalogue"), std::string::npos) << out;
}

}  // namespace
