// Opening the 2D layer on the offscreen device: the catalogue and its limits,
// resolution variants, sub-images, the memory budget and least-used
// unloading, reference counts, the exception list, the transparency
// texture, closing and opening again; the sample catalogue's entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_device.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d8_vesa.h"
#include "err_capture.h"
#include "gfx.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "shp.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A w x h 24-bit BMP, every pixel opaque and different from its neighbours.
void WriteBmp(const std::string& path, int w, int h, uint32_t seed) {
  const int stride = (w * 3 + 3) & ~3;
  std::string b(54 + static_cast<size_t>(stride) * h, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const size_t at = 54 + static_cast<size_t>(stride) * y + 3 * static_cast<size_t>(x);
      b[at] = static_cast<char>(0x20 + x * 9 + seed);
      b[at + 1] = static_cast<char>(0x40 + y * 7);
      b[at + 2] = static_cast<char>(0x60 + seed * 5);
    }
  std::ofstream(path, std::ios::binary) << b;
}

// Writes gfx/NAME from a manifest with mkgfx.
void MakeCatalogue(const std::string& name, const std::string& manifest) {
  fs::create_directories("gfx");
  WriteText(name + ".manifest", manifest);
  const std::string cmd = zt_Tool("mkgfx") + " gfx/" + name + " " + name + ".manifest > mkgfx_out.txt 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadFile("mkgfx_out.txt");
}

bool Has(const std::string& text) {
  for (const std::string& m : err_Captured())
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// The offscreen device on a hidden window, the allocator and a clear clock.
class D2Open : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", 800, 600, 640, 480, 8192));
    err_Captured().clear();
    tb_Ticks = 1000;
    blocks_ = m_GetTotals().cur_blocks;
  }
  void TearDown() override {
    d2_Close();
    EXPECT_EQ(m_GetTotals().cur_blocks, blocks_) << "blocks left after d2_Close";
    d2_GfxBudget = D2_GFX_BUDGET;
    d2t_CloseDevice();
  }
  int Open(const char* file, int width = 800, int height = 600, const char* folder = "") {
    return d2_Open(pl_WindowHandle(), width, height, folder, file);
  }
  int blocks_ = 0;
  static int OpenSample(int width = 800) {
    return d2_Open(pl_WindowHandle(), width, width * 3 / 4, zt_GameData("/game/").c_str(), "zarne.gfx");
  }
};

TEST_F(D2Open, OpensTheSampleCatalogue) {
  ASSERT_EQ(OpenSample(), 1);
  EXPECT_EQ(d2_GfxOpened, 1);
  EXPECT_FLOAT_EQ(d2_Scale, 1.0f);
  EXPECT_EQ(d2_ResClass, 0);
  EXPECT_EQ(d2_ScreenWidth, 800);
  EXPECT_EQ(d2_ScreenHeight, 600);
  EXPECT_EQ(d2_CenterX, static_cast<int>(dd_CurrentMode.width / 2));
  EXPECT_EQ(d2_CenterY, static_cast<int>(dd_CurrentMode.height / 2));
  EXPECT_EQ(d2_Compression, 1);
  EXPECT_EQ(shp_Compression(), 1);
  EXPECT_EQ(std::string(d2_GfxFolder), zt_GameData("/game/") + "gfx\\");
  EXPECT_EQ(std::string(d2_Gfx.path), zt_GameData("/game/") + "gfx\\zarne.gfx");

  // Every standard symbol is found, by its exact name only.
  for (int s = 0; s < D2_SYM_COUNT; s++) {
    EXPECT_GE(d2_Sym[s], 0) << d2_SymNames[s];
    EXPECT_EQ(d2_Sym[s], d2_FindObjID(d2_SymNames[s])) << d2_SymNames[s];
  }
  EXPECT_EQ(d2_Sym[D2_SYM_FONT], 66);
  EXPECT_EQ(d2_FindObjID("_font"), -1);
  // "_FONT" is the current font, with the standard font's spacing.
  EXPECT_EQ(d2_Font.entry, 66);
  EXPECT_EQ(d2_Font.data, d2_ObjPtr(&d2_Gfx, 66));
  EXPECT_EQ(d2_Font.space_width, 8);

  // The entries loaded at open, and only those.
  int64_t bytes = 0;
  for (int i = 0; i < d2_Gfx.count; i++) {
    const fileobj& o = d2_Gfx.obj[i];
    const bool at_open = (o.flags & D2_OBJ_LOADOPEN) && o.size > 0;
    EXPECT_EQ(d2_ObjPtr(&d2_Gfx, i) != nullptr, at_open) << i;
    if (at_open) bytes += o.size;
  }
  EXPECT_EQ(d2_LoadedBytes, bytes);
  EXPECT_NE(d2_ObjPtr(&d2_Gfx, 66), nullptr);
  EXPECT_EQ(static_cast<shp_t*>(d2_ObjPtr(&d2_Gfx, 66))->count, 256);

  // The screen surface wraps the back buffer; the work surface is white.
  ASSERT_NE(d2_ScreenSurf, nullptr);
  EXPECT_EQ(d2_ScreenSurf->borrowed, 1);
  EXPECT_EQ(d2_ScreenSurf->surface, pl_gfx8_GetBackBuffer());
  ASSERT_NE(d2_WhiteSurf, nullptr);
  EXPECT_EQ(d2_WhiteSurf->w, 32);
  EXPECT_EQ(d2_WhiteSurf->h, 32);
  EXPECT_EQ(d2_WhiteSurf->format, static_cast<uint32_t>(PL_FMT_A1R5G5B5));
  std::vector<uint32_t> px(32 * 32);
  ASSERT_EQ(pl_gfx8_ReadSurface(d2_WhiteSurf->surface, px.data(), px.size()), PL_GFX8_OK);
  for (uint32_t p : px) ASSERT_EQ(p, 0xFFFFFFFFu);

  // Without a texture table there is no "BLACK": reported, and the layer works.
  EXPECT_EQ(d2_TranspTexture, nullptr);
  EXPECT_TRUE(Has("d2_Open: Could not init transparency...")) << err_Captured().size();
}

TEST_F(D2Open, EveryEntryOfTheSampleLoads) {
  for (int width : {800, 1024, 1152}) {
    ASSERT_EQ(OpenSample(width), 1);
    int pictures = 0;
    for (int i = 0; i < d2_Gfx.count; i++) {
      if (!d2_Gfx.obj[i].name[0]) continue;
      auto* bank = static_cast<shp_t*>(d2_GetObjData(i));
      ASSERT_NE(bank, nullptr) << d2_Gfx.obj[i].name;
      EXPECT_NE(shp_GetShape(bank, d2_SubImageNr), nullptr) << d2_Gfx.obj[i].name;
      pictures++;
    }
    EXPECT_GT(pictures, 1500);
    EXPECT_LE(d2_LoadedBytes, d2_GfxBudget);
    d2_Close();
  }
}

TEST_F(D2Open, OpensOnceAndAgainAfterClosing) {
  ASSERT_EQ(OpenSample(), 1);
  void* font = d2_ObjPtr(&d2_Gfx, 66);
  const int count = d2_Gfx.count;
  const int64_t bytes = d2_LoadedBytes;
  gfx_surf_t* screen = d2_ScreenSurf;

  // A second call fails and leaves the open layer as it was.
  EXPECT_EQ(OpenSample(1024), 0);
  EXPECT_EQ(d2_GfxOpened, 1);
  EXPECT_EQ(d2_Gfx.count, count);
  EXPECT_EQ(d2_ObjPtr(&d2_Gfx, 66), font);
  EXPECT_EQ(d2_LoadedBytes, bytes);
  EXPECT_EQ(d2_ScreenSurf, screen);
  EXPECT_EQ(d2_ResClass, 0);
  EXPECT_EQ(d2_ScreenWidth, 800);

  d2_Close();
  EXPECT_EQ(d2_GfxOpened, 0);
  EXPECT_EQ(d2_Gfx.count, 0);
  EXPECT_EQ(d2_LoadedBytes, 0);
  EXPECT_EQ(d2_ScreenSurf, nullptr);
  EXPECT_EQ(d2_WhiteSurf, nullptr);
  for (int s : d2_Sym) EXPECT_EQ(s, -1);
  EXPECT_EQ(d2_GetObjData(66), nullptr);

  ASSERT_EQ(OpenSample(1024), 1);
  EXPECT_EQ(d2_ResClass, 1);
  EXPECT_FLOAT_EQ(d2_Scale, 1.28f);
  EXPECT_EQ(d2_LoadedBytes, bytes);
  EXPECT_EQ(d2_Sym[D2_SYM_FONT], 66);
}

TEST_F(D2Open, CatalogueLimits) {
  // Missing: 0 without a report, and nothing is left open.
  EXPECT_EQ(Open("none.gfx"), 0);
  EXPECT_TRUE(err_Captured().empty());
  EXPECT_EQ(d2_GfxOpened, 0);
  EXPECT_EQ(d2_ScreenSurf, nullptr);

  WriteBmp("dot.bmp", 4, 4, 1);
  std::string m = "entry 0 FIRST\n image dot.bmp\n";
  for (int i = 1; i < 2048; i++) m += "entry " + std::to_string(i) + " E" + std::to_string(i) + "\n type 20\n";
  MakeCatalogue("full.gfx", m);
  ASSERT_EQ(Open("full.gfx"), 1);
  EXPECT_EQ(d2_Gfx.count, 2048);
  EXPECT_EQ(d2_FindObjID("E2047"), 2047);
  d2_Close();

  // 2049 records: refused with the message.
  std::string bytes = ReadFile("gfx/full.gfx");
  bytes[0] = 0x01;
  bytes[1] = 0x08;
  bytes.insert(4 + 84 * 2048, std::string(84, '\0'));
  WriteText("gfx/over.gfx", bytes);
  err_Captured().clear();
  EXPECT_EQ(Open("over.gfx"), 0);
  EXPECT_TRUE(Has("d2_Open:Too many Objects in GFX-File...")) << (err_Captured().empty() ? "" : err_Captured()[0]);
  EXPECT_EQ(d2_GfxOpened, 0);
  EXPECT_EQ(d2_Gfx.count, 0);

  // Still possible to open a good one afterwards.
  EXPECT_EQ(Open("full.gfx"), 1);
}

TEST_F(D2Open, NeedsTheDevice) {
  dd_Close();
  EXPECT_EQ(OpenSample(), 0);
  EXPECT_EQ(d2_GfxOpened, 0);
  EXPECT_EQ(d2_Gfx.count, 0);
  EXPECT_EQ(d2_LoadedBytes, 0);
  EXPECT_EQ(d2_ScreenSurf, nullptr);
}

TEST_F(D2Open, VariantsFollowTheScreenWidth) {
  WriteBmp("v800.bmp", 4, 4, 1);
  WriteBmp("v1024.bmp", 8, 4, 2);
  WriteBmp("v1152.bmp", 12, 8, 3);
  MakeCatalogue("var.gfx",
                "entry 0 PLAIN\n image v800.bmp\n"
                "entry 1 SIZES\n variants v800.bmp v1024.bmp v1152.bmp\n");
  const struct { int width, record, cell_w; } cases[] = {{800, 1, 4}, {1024, 2, 8}, {1152, 3, 12}, {1280, 1, 4}};
  for (const auto& c : cases) {
    ASSERT_EQ(Open("var.gfx", c.width, 600), 1) << c.width;
    auto* bank = static_cast<shp_t*>(d2_GetObjData(1));
    ASSERT_NE(bank, nullptr) << c.width;
    EXPECT_EQ(bank->cell_w, c.cell_w) << c.width;
    EXPECT_EQ(bank, d2_ObjPtr(&d2_Gfx, c.record)) << c.width;
    EXPECT_EQ(d2_LoadedBytes, d2_Gfx.obj[c.record].size) << c.width;
    for (int r = 1; r <= 3; r++) {
      if (r != c.record) {
        EXPECT_EQ(d2_ObjPtr(&d2_Gfx, r), nullptr) << c.width << " " << r;
      }
    }

    // The raw data of the same record, a copy of the caller's; nothing loaded.
    std::vector<uint8_t> want;
    ASSERT_EQ(d2_ReadObjRaw(&d2_Gfx, c.record, nullptr, &want), 1);
    int32_t size = 0;
    uint8_t* raw = d2_LoadObj(1, nullptr, &size);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(size, static_cast<int32_t>(want.size()));
    EXPECT_EQ(std::memcmp(raw, want.data(), want.size()), 0);
    m_free(raw);
    EXPECT_EQ(d2_LoadedBytes, d2_Gfx.obj[c.record].size) << c.width;
    EXPECT_EQ(d2_ObjPtr(&d2_Gfx, 0), nullptr);

    // Counts go to the record that holds the data.
    d2_AddRefcount(1);
    EXPECT_EQ(d2_Gfx.obj[c.record].refcount, 1) << c.width;
    EXPECT_EQ(d2_Gfx.obj[1].refcount, c.record == 1 ? 1 : 0) << c.width;
    d2_SubRefcount(1);
    EXPECT_EQ(d2_Gfx.obj[c.record].refcount, 0) << c.width;
    d2_Close();
  }
  EXPECT_EQ(d2_LoadObj(1, nullptr), nullptr);  // closed
}

TEST_F(D2Open, SubImagesGiveTheirBasesBank) {
  WriteBmp("cells.bmp", 20, 4, 4);
  MakeCatalogue("sub.gfx",
                "entry 0 SHEET\n image cells.bmp\n cells 4 4\n subs 3\n"
                "entry 4 LAST\n type 8\n sub 0\n"
                "entry 6 OTHER\n image cells.bmp\n");
  // Record 5 made a sub-image of a shape the bank does not have.
  std::string b = ReadFile("gfx/sub.gfx");
  b[4 + 84 * 5] = 'P';
  b[4 + 84 * 5 + 60] = 5;
  WriteText("gfx/sub.gfx", b);
  ASSERT_EQ(Open("sub.gfx"), 1);
  void* base = d2_GetObjData(0);
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(d2_SubImageNr, 0);
  for (int i : {3, 1, 4, 2}) {
    EXPECT_EQ(d2_GetObjData(i), base) << i;
    EXPECT_EQ(d2_SubImageNr, i) << i;
    EXPECT_EQ(d2_ObjPtr(&d2_Gfx, i), nullptr) << i;
  }
  EXPECT_NE(d2_GetObjData(6), nullptr);
  EXPECT_EQ(d2_SubImageNr, 0);
  err_Captured().clear();
  EXPECT_EQ(d2_GetObjData(5), nullptr);  // past the bank: reported, nothing given
  EXPECT_EQ(d2_SubImageNr, 0);
  EXPECT_TRUE(Has("entry 5 is picture 5 of entry 0"));
  EXPECT_EQ(d2_GetObjData(7), nullptr);  // past the directory
  EXPECT_EQ(d2_GetObjData(-1), nullptr);
  EXPECT_EQ(d2_LoadObj(3, nullptr), nullptr);  // no data of its own

  // Reference counts of a sub-image are the base's; too many releases are reported.
  d2_AddRefcount(2);
  d2_AddRefcount(4);
  EXPECT_EQ(d2_Gfx.obj[0].refcount, 2);
  EXPECT_EQ(d2_Gfx.obj[2].refcount, 0);
  d2_SubRefcount(3);
  d2_SubRefcount(0);
  EXPECT_EQ(d2_Gfx.obj[0].refcount, 0);
  err_Captured().clear();
  d2_SubRefcount(1);
  EXPECT_EQ(d2_Gfx.obj[0].refcount, 0);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "d2_SubRefcount: invalid refcount!");
  err_Captured().clear();
  d2_AddRefcount(99);
  d2_SubRefcount(-3);
  EXPECT_TRUE(err_Captured().empty());
}

TEST_F(D2Open, BudgetUnloadsTheLeastRecentlyUsed) {
  WriteText("k100.bin", std::string(100, 'z'));
  WriteText("k1000.bin", std::string(1000, 'k'));
  std::string m = "entry 0 ZERO\n type 20\n raw k1000.bin\nentry 1 KEEP\n type 20\n flags 1\n raw k1000.bin\n";
  for (int i = 2; i <= 8; i++) m += "entry " + std::to_string(i) + " R" + std::to_string(i) + "\n type 20\n raw k1000.bin\n";
  m += "entry 9 SMALL\n type 20\n raw k100.bin\n";
  MakeCatalogue("lru.gfx", m);
  ASSERT_EQ(Open("lru.gfx"), 1);
  d2_GfxBudget = 4000;
  auto loaded = [](int i) { return d2_ObjPtr(&d2_Gfx, i) != nullptr; };
  ASSERT_TRUE(loaded(1));
  EXPECT_EQ(d2_LoadedBytes, 1000);

  tb_Ticks = 1010;
  ASSERT_EQ(d2_Show(0, nullptr), 1);  // entry 0 is never unloaded
  tb_Ticks = 1020;
  ASSERT_EQ(d2_Show(2, nullptr), 1);
  tb_Ticks = 1030;
  d2_AddRefcount(2);  // in use from now on
  tb_Ticks = 1040;
  ASSERT_EQ(d2_Show(3, nullptr), 1);
  EXPECT_EQ(d2_LoadedBytes, 4000);
  tb_Ticks = 1050;
  ASSERT_EQ(d2_Show(4, nullptr), 1);  // 3 is the only candidate
  EXPECT_FALSE(loaded(3));
  EXPECT_TRUE(loaded(0) && loaded(1) && loaded(2));
  EXPECT_EQ(d2_LoadedBytes, 4000);
  d2_SubRefcount(2);  // released; last used at 1030
  tb_Ticks = 1060;
  ASSERT_EQ(d2_Show(5, nullptr), 1);  // 2 (1030) goes before 4 (1050)
  EXPECT_FALSE(loaded(2));
  EXPECT_TRUE(loaded(4));
  // Entries used in this very tick are not taken: 5 was loaded at 1060.
  ASSERT_EQ(d2_Show(6, nullptr), 1);
  EXPECT_FALSE(loaded(4));
  EXPECT_TRUE(loaded(5));
  ASSERT_EQ(d2_Show(7, nullptr), 1);  // nothing older than now: loaded over the budget
  EXPECT_TRUE(loaded(5) && loaded(6) && loaded(7));
  EXPECT_EQ(d2_LoadedBytes, 5000);
  EXPECT_EQ(d2_FreeLeastUsed(), 0);
  // Ties go to the lowest entry number.
  tb_Ticks = 1061;
  EXPECT_EQ(d2_FreeLeastUsed(), 1);
  EXPECT_FALSE(loaded(5));
  EXPECT_TRUE(loaded(6) && loaded(7));
  EXPECT_EQ(d2_LoadedBytes, 4000);
  // A loaded entry is left as it is.
  EXPECT_EQ(d2_Show(6, nullptr), 1);
  EXPECT_EQ(d2_LoadedBytes, 4000);
  EXPECT_EQ(d2_FreeLeastUsed(), 1);
  EXPECT_EQ(d2_FreeLeastUsed(), 1);
  EXPECT_EQ(d2_FreeLeastUsed(), 0);  // 0 and the entry loaded at open stay
  EXPECT_TRUE(loaded(0) && loaded(1));
  EXPECT_EQ(d2_LoadedBytes, 2000);
  // Reaching the budget exactly unloads nothing.
  tb_Ticks = 1070;
  ASSERT_EQ(d2_Show(6, nullptr), 1);
  d2_GfxBudget = 3100;
  tb_Ticks = 1080;
  ASSERT_EQ(d2_Show(9, nullptr), 1);
  EXPECT_TRUE(loaded(6));
  EXPECT_EQ(d2_LoadedBytes, 3100);
}

TEST_F(D2Open, BadEntriesStayUnloaded) {
  WriteBmp("a.bmp", 4, 4, 5);
  MakeCatalogue("bad.gfx",
                "entry 0 GOOD\n image a.bmp\n"
                "entry 1 BADRUN\n image a.bmp\n"
                "entry 2 BADOFFSET\n image a.bmp\n"
                "entry 3 CUT\n image a.bmp\n");
  std::string b = ReadFile("gfx/bad.gfx");
  auto get32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto data = [&](int i) { return static_cast<size_t>(get32(4 + 84 * static_cast<size_t>(i) + 48)); };
  // Entry 1: the first row's opaque run reaches past the row.
  const size_t rec1 = data(1) + get32(data(1) + 69);
  put32(rec1 + 50 + 4 + 4, 40);
  // Entry 2: the shape record lies past the entry.
  put32(data(2) + 69, 0x10000);
  WriteText("gfx/bad.gfx", b);
  ASSERT_EQ(Open("bad.gfx"), 1);
  // Entry 3: the file is cut inside its data after the directory was read.
  fs::resize_file("gfx/bad.gfx", data(3) + 10);

  struct Case { int index; const char* message; };
  for (const Case& c : {Case{1, "shape bank BADRUN, shape 0"}, Case{2, "shape bank BADOFFSET, shape 0: record outside"},
                        Case{3, "ends inside entry 3"}}) {
    err_Captured().clear();
    EXPECT_EQ(d2_Show(c.index, nullptr), 0) << c.index;
    EXPECT_EQ(d2_ObjPtr(&d2_Gfx, c.index), nullptr) << c.index;
    EXPECT_EQ(d2_GetObjData(c.index), nullptr) << c.index;
    EXPECT_EQ(d2_LoadedBytes, 0) << c.index;
    EXPECT_TRUE(Has(c.message)) << c.index << ": " << (err_Captured().empty() ? "" : err_Captured()[0]);
  }
  EXPECT_NE(d2_GetObjData(0), nullptr);
  EXPECT_EQ(d2_LoadedBytes, d2_Gfx.obj[0].size);
  // Another file given for an entry: read from there.
  EXPECT_EQ(d2_Show(3, "gfx/missing.gfx"), 0);
}

TEST_F(D2Open, ExceptionListKeepsBanksUncompressed) {
  WriteBmp("a.bmp", 8, 8, 6);
  MakeCatalogue("comp.gfx",
                "entry 0 PACKED\n image a.bmp\n"
                "entry 1 PLAIN_ONE\n image a.bmp\n"
                "entry 2 KIND2\n image a.bmp\n kind 2\n"
                "entry 3 ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTU\n image a.bmp\n");
  const std::string long_name(47, 'L');
  WriteText("gfx/no_compression.ini",
            "; entries kept uncompressed\n"
            "\"PLAIN_ONE\"\n"
            "no quotes here\n"
            "only \"one quote\n"
            "  name = \"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZ\" and \"more\"\r\n" +
                std::string(100, ' ') + "\"BEYOND\"\n"
            "\"\"\n"
            "\"LAST\"");
  ASSERT_EQ(Open("comp.gfx"), 1);
  EXPECT_EQ(d2_IsUncompressed("PLAIN_ONE"), 1);
  EXPECT_EQ(d2_IsUncompressed("LAST"), 1);
  EXPECT_EQ(d2_IsUncompressed("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTU"), 1);  // 47 characters count
  EXPECT_EQ(d2_IsUncompressed("BEYOND"), 0);  // past the 95 characters of its line
  EXPECT_EQ(d2_IsUncompressed("PACKED"), 0);
  EXPECT_EQ(d2_IsUncompressed("one quote"), 0);
  EXPECT_EQ(d2_IsUncompressed(nullptr), 0);

  auto format = [](int i) {
    auto* bank = static_cast<shp_t*>(d2_GetObjData(i));
    EXPECT_NE(bank, nullptr) << i;
    if (!bank || !bank->count || !bank->shapes[0] || !bank->shapes[0]->tex_count) return 0u;
    return bank->shapes[0]->tex[0]->format;
  };
  EXPECT_EQ(format(0), static_cast<uint32_t>(PL_FMT_DXT5));
  EXPECT_EQ(format(1), static_cast<uint32_t>(PL_FMT_A1R5G5B5));
  EXPECT_EQ(format(2), static_cast<uint32_t>(PL_FMT_A1R5G5B5));
  EXPECT_EQ(format(3), static_cast<uint32_t>(PL_FMT_A1R5G5B5));
  EXPECT_EQ(shp_Compression(), 1);  // restored after each conversion
  d2_Close();

  // Without the list nothing is an exception.
  fs::remove("gfx/no_compression.ini");
  ASSERT_EQ(Open("comp.gfx"), 1);
  EXPECT_EQ(d2_IsUncompressed("PLAIN_ONE"), 0);
  EXPECT_EQ(format(1), static_cast<uint32_t>(PL_FMT_DXT5));
}

TEST_F(D2Open, TransparencyTextureFromTheTextureTable) {
  ASSERT_EQ(vfs_init(zt_GameData("/").c_str(), 0), 1);
  InitTextures(16, 1);
  ts_SetTexturePath("gfx/textures");
  ASSERT_EQ(OpenSample(), 1);
  EXPECT_FALSE(Has("Could not init transparency"));
  ASSERT_NE(d2_TranspTexture, nullptr);
  EXPECT_NE(d2_TranspTexture->device, 0u);
  EXPECT_EQ(d2_TranspTexture, ts_FindTexture("BLACK"));
  EXPECT_EQ(d2_TranspTexture->refs, 1);
  tp_texture* t = d2_TranspTexture;
  d2_Close();
  EXPECT_EQ(d2_TranspTexture, nullptr);
  EXPECT_LE(t->refs, 0);  // released
  ts_CloseTextures();
  vfs_exit(0);
}

// ---- the sample catalogue --------------------------------------------------------
// What the interface code reaches by number or by name, and what it needs there.
TEST(SampleCatalogue, HoldsWhatTheInterfaceReaches) {
  auto dir = std::make_unique<d2_gfxdir_t>();
  ASSERT_EQ(d2_ReadGfxDir(zt_GameData("/game/gfx/zarne.gfx").c_str(), dir.get()), 1);
  // A picture: a bank, or a sub-image of one with a shape of that number.
  auto shapes = [&](int i) -> int {
    if (i < 0 || i >= dir->count) return -1;
    const fileobj& o = dir->obj[i];
    if (!o.name[0] || o.type >= D2_TYPE_RAW) return -1;
    int sub = 0;
    const int b = d2_DataIndex(dir.get(), i, &sub);
    std::vector<uint8_t> raw;
    d2_bankinfo_t bank;
    if (b < 0 || !d2_ReadObjRaw(dir.get(), b, nullptr, &raw) ||
        !d2_ParseBank(raw.data(), raw.size(), &bank, dir->obj[b].name))
      return -1;
    return bank.count - sub;  // pictures from this entry on
  };
  // Fixed numbers: first, last, pictures at least (from the first on).
  const struct { int first, last, pictures; } numbered[] = {
      {17, 18, 1},     {20, 20, 1},     {86, 86, 1},     {93, 93, 1},     {100, 100, 1},   {114, 114, 8},   {126, 173, 1},
      {174, 174, 6},   {180, 180, 1},   {202, 202, 1},   {206, 937, 1},   {1010, 1081, 1}, {1082, 1153, 1},
      {1155, 1156, 1}, {1162, 1162, 6}, {1180, 1180, 1}, {1186, 1192, 1}, {1194, 1209, 1}, {1210, 1210, 3},
      {1211, 1212, 1}, {1213, 1213, 3}, {1214, 1216, 1}, {1218, 1219, 1}, {1221, 1223, 1}, {1226, 1229, 1},
      {1233, 1233, 8}, {1241, 1241, 4}, {1245, 1245, 4}, {1249, 1249, 4}, {1253, 1253, 4}, {1257, 1257, 1},
      {1260, 1269, 1}, {1270, 1270, 48}, {1318, 1319, 48}, {1320, 1322, 1}, {1324, 1324, 1}, {1326, 1362, 1},
  };
  for (const auto& n : numbered)
    for (int i = n.first; i <= n.last; i++) EXPECT_GE(shapes(i), n.pictures) << "entry " << i;
  // The fonts: four consecutive banks of 256 characters, the standard one first.
  for (int i = 66; i <= 69; i++) {
    EXPECT_EQ(dir->obj[i].type, D2_TYPE_FONT) << i;
    EXPECT_EQ(shapes(i), 256) << i;
  }
  EXPECT_EQ(d2_FindObjIDIn(dir.get(), "_FONT"), 66);
  EXPECT_EQ(dir->obj[66].flags & D2_OBJ_LOADOPEN, D2_OBJ_LOADOPEN);

  // Names, with the entries the code reaches as "name + k" (pictures from the name on).
  const struct { const char* name; int pictures; int entries; } named[] = {
      {"_WIN_ICONS", 6, 6}, {"_SLIDER_INPUT", 4, 1}, {"_BUTTON_PULLDOWN", 3, 1}, {"_WIN_BORDER", 17, 1},
      {"_WIN_BORDER_PERGA", 17, 1}, {"_MISC", 2, 2}, {"_MOUSE_CURSOR", 23, 1}, {"_EXTRA_SYMBOLS", 9, 9},
      {"_BUTTON_RED", 3, 1}, {"_TEXT_CURSOR", 1, 1}, {"_CHARACTER_ICONS", 88, 88}, {"_RAUMICONS", 1, 1},
      {"_EVENTBUTTONS", 1, 1}, {"_SPIELERINFOS", 12, 12}, {"_INFOPANEL_BUTTONS", 10, 10},
      {"_WUERFELSEITE", 7, 7}, {"_F_TASTEN", 11, 11}, {"_LAGERSLOTS", 4, 4}, {"_TRAINING", 1, 1},
      {"_STADTWAPPEN_BERLIN", 1, 1}, {"Training_DIEB", 1, 1}, {"Training_SOLDAT", 1, 1},
  };
  for (const auto& n : named) {
    const int i = d2_FindObjIDIn(dir.get(), n.name);
    ASSERT_GE(i, 0) << n.name;
    EXPECT_GE(shapes(i), n.pictures) << n.name;
    for (int k = 0; k < n.entries; k++) EXPECT_GE(shapes(i + k), 1) << n.name << " + " << k;
  }
  // Headline caps: two pictures at + 2 x (font - standard font) for every font.
  const int caps = d2_FindObjIDIn(dir.get(), "_HEADLINE_GOLD_BIG");
  for (int f = 0; f < 4; f++) EXPECT_GE(shapes(caps + 2 * f), 2) << f;
  // Borders of other banks: 14 pieces, the tile sizes at + 4 and + 10.
  for (const char* b : {"_FORM_RAHMEN", "_HOLZ_RAHMEN", "_RAHMEN_STANDARD", "_RAHMEN_KARTE_PERSON", "_RAHMEN_WAFFEN"}) {
    const int i = d2_FindObjIDIn(dir.get(), b);
    ASSERT_GE(i, 0) << b;
    EXPECT_GE(shapes(i), 14) << b;
    EXPECT_GT(dir->obj[i + 4].w, 0) << b;
    EXPECT_GT(dir->obj[i + 10].h, 0) << b;
  }
  // The interface picture ids looked up at start-up.
  const char* const gfx_ids[] = {
      "_SIEGEL", "_INFOPANEL_SYMBOLE", "_INFOPANEL_BUTTONS", "_TRANSPORT_ICONS", "_EVENTBUTTONS", "_RAUMICONS",
      "_CHARACTER_ICONS", "_CHARACTER_RAHMEN_PERGA", "_SPIELERINFOS", "_GEBAEUDE_GRUPPEN", "_PERGAMENT_TILE",
      "_PERGAMENT_SCHATTEN", "_PERGAMENT_ROLLE", "_PERGAMENT_LADEN", "_PERGAMENT_MB", "_PERGA_SCROLL_UPDOWN",
      "_FORM_RAHMEN", "_HOLZ_RAHMEN", "_RAHMEN_HAUSBAU", "_RAHMEN_STANDARD", "_RAHMEN_APOTHEKE", "_RAHMEN_KERKER",
      "_RAHMEN_KNEIPE", "_RAHMEN_MINE", "_RAHMEN_KARTE", "_RAHMEN_KARTE2", "_RAHMEN_KARTE_KRIEG",
      "_RAHMEN_KARTE_PERSON", "_RAHMEN_WAFFEN", "_RAHMEN_STADTWACHE", "_RAHMEN_WOHNSITZ", "_RAHMEN_GELDLEIHE",
      "_RAHMEN_THEMEN", "_LAGERSLOTS", "_HANDEL_ABBAU", "_ROHSTOFF_SUCHEN", "_METALL_PRODUKTION", "_PERGA_AUFTRAG",
      "_PERGA_KREDIT", "_WUERFELSEITE", "_TRAINING", "_BUCH_OEFFNEN", "_BUCH", "_BUCH_BUTTONS", "_F_TASTEN",
      "_LOADING_PIC", "_LOADING_PIC_1024", "_LOADING_PIC_1152", "_OPTIONEN_PIC", "_OPTIONEN_PIC_1024",
      "_OPTIONEN_PIC_1152", "_MENUE_BACKGROUND", "_MENUE_BACKGROUND_1024", "_MENUE_BACKGROUND_1152",
      "_MAIN_MENU_RAHMEN", "_LOADSAVE", "_OPTIONS_RAHMEN", "_ZWISCHENRUNDE", "_ZWISCHENRUNDE_1024",
      "_ZWISCHENRUNDE_1152", "_PERGAMENT_KARTE", "_TOOL_TIP", "_TOOL_TIP_BIG", "_TOOL_TIP_BIGGER", "_TOOL_TIP_GREEN",
      "_TOOL_TIP_GREEN_BIG", "_TOOL_TIP_GREEN_BIGGER", "_TOOL_TIP_MB", "_TOOL_TIP_TUTORIAL", "_TOOL_TIP_TUTORIALAUX",
      "_TOOL_TIP_TUTORIALMAIN", "_CREDITS_BACKGROUND", "_CREDITS_BACKGROUND_1024", "_CREDITS_BACKGROUND_1152",
      "_COMBAT_BORDER", "_COMBAT_TAKTIK"};
  static_assert(sizeof gfx_ids / sizeof gfx_ids[0] == 76);
  for (const char* n : gfx_ids) EXPECT_GE(shapes(d2_FindObjIDIn(dir.get(), n)), 1) << n;
  // The fonts carry the money, action-point and percent glyphs.
  std::vector<uint8_t> raw;
  d2_bankinfo_t font;
  ASSERT_EQ(d2_ReadObjRaw(dir.get(), 66, nullptr, &raw), 1);
  ASSERT_EQ(d2_ParseBank(raw.data(), raw.size(), &font, "_FONT"), 1);
  for (int c : {17, 20, 22}) EXPECT_GT(font.shapes[static_cast<size_t>(c)].w, 1) << c;
}

}  // namespace
