// Shapes: bank building (atlases, tiles, planning), both decoders, shapes
// from surfaces, the quad batch (clipping, overflow, flushing by texture
// runs, drawing), immediate quads and the animation slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "d2_device.h"
#include "d3.h"
#include "d8_vesa.h"
#include "err_capture.h"
#include "gfx.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_window.h"
#include "shp.h"
#include "tb.h"

namespace {

namespace fs = std::filesystem;

// One shape of a test bank: its size and either plain pixels (0xRRGGBB, 0
// transparent) or run-length rows.
struct Span {
  int skip;                    // transparent pixels before the run
  std::vector<uint32_t> rgb;   // opaque pixels
};
// Describes a shape for Bank. If rows has fewer than h entries, the missing ones are written as
// rows without runs, that is fully transparent.
struct ShapeSpec {
  int w = 0, h = 0;
  bool rle = true;
  std::vector<uint32_t> plain;         // w * h pixels when not rle
  std::vector<std::vector<Span>> rows;  // h rows when rle
  int x = 0, y = 0;
};

// Put16 and Put32 overwrite bytes already present, low byte first, so the vector must be large
// enough. Add32 and AddRgb append instead.
void Put16(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Add32(std::vector<uint8_t>& d, uint32_t v) {
  for (int i = 0; i < 4; i++) d.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Bank pixels are stored red first, the reverse of the blue-first order in surface memory.
void AddRgb(std::vector<uint8_t>& d, uint32_t c) {
  d.push_back(static_cast<uint8_t>(c >> 16));
  d.push_back(static_cast<uint8_t>(c >> 8));
  d.push_back(static_cast<uint8_t>(c));
}

// Bank data in the catalogue's layout.
std::vector<uint8_t> Bank(const std::vector<ShapeSpec>& shapes, int cell_w, int cell_h, int kind = 0, int end = 0) {
  // A 69-byte header is followed by one 4-byte offset for each shape. The shape records are then
  // appended in order, each with its pixels directly behind it.
  std::vector<uint8_t> d(69 + 4 * shapes.size(), 0);
  d[9] = static_cast<uint8_t>(kind);
  Put16(d, 42, static_cast<uint32_t>(shapes.size()));
  Put16(d, 44, static_cast<uint32_t>(cell_w));
  Put16(d, 46, static_cast<uint32_t>(cell_h));
  // This byte selects what an animation does after its last frame; the animation tests run it with
  // 0, 1, 3 and 7.
  d[66] = static_cast<uint8_t>(end);
  for (size_t i = 0; i < shapes.size(); i++) {
    const ShapeSpec& s = shapes[i];
    const size_t rec = d.size();
    // Offsets count from the start of the data. With a single shape the record begins at 69 + 4 =
    // 73.
    Put32(d, 69 + 4 * i, static_cast<uint32_t>(rec));
    d.resize(rec + 50, 0);
    Put16(d, rec + 4, static_cast<uint32_t>(s.x));
    Put16(d, rec + 6, static_cast<uint32_t>(s.w));
    Put16(d, rec + 8, static_cast<uint32_t>(s.y));
    Put16(d, rec + 10, static_cast<uint32_t>(s.h));
    d[rec + 14 + 8] = static_cast<uint8_t>(i);  // attribute bytes travel unchanged
    // This field tells the decoders how to read what follows the 50-byte record: all ones for
    // plain pixels, 0 for run-length rows.
    Put32(d, rec + 38, s.rle ? 0u : 0xFFFFFFFFu);
    if (!s.rle) {
      for (uint32_t c : s.plain) AddRgb(d, c);
      continue;
    }
    for (int y = 0; y < s.h; y++) {
      const std::vector<Span> none;
      const std::vector<Span>& row = y < static_cast<int>(s.rows.size()) ? s.rows[static_cast<size_t>(y)] : none;
      // A row starts with its number of runs, so a row without any takes 4 bytes and is
      // transparent.
      Add32(d, static_cast<uint32_t>(row.size()));
      for (const Span& r : row) {
        // The skip is stored in bytes of 3-byte pixels but the run length in pixels: skipping 2 is
        // written as 6, a run of 2 as 2.
        Add32(d, static_cast<uint32_t>(3 * r.skip));
        Add32(d, static_cast<uint32_t>(r.rgb.size()));
        for (uint32_t c : r.rgb) AddRgb(d, c);
      }
    }
  }
  return d;
}

// A w x h shape, every row one opaque run of colour c.
ShapeSpec Solid(int w, int h, uint32_t c) {
  ShapeSpec s;
  s.w = w;
  s.h = h;
  // The row list is repeated h times. Each row then takes 4 + 8 + 3 * w bytes in the bank.
  s.rows.assign(static_cast<size_t>(h), {Span{0, std::vector<uint32_t>(static_cast<size_t>(w), c)}});
  return s;
}
// The run-length-free counterpart of Solid. Here colour 0 means transparent, and a test can change
// single pixels in plain afterwards.
ShapeSpec Plain(int w, int h, uint32_t c) {
  ShapeSpec s;
  s.w = w;
  s.h = h;
  s.rle = false;
  s.plain.assign(static_cast<size_t>(w) * h, c);
  return s;
}

// The shape code keeps its clip, batch, depth and animation slots in globals, so the fixture
// resets them around each test as well as opening a device.
class ShpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("shp", 640, 480, 640, 480, 8192));
    d3d_SetDeviceStates(nullptr);
    gfx_SetTextureRules(1, 1, 256);
    // The shape code has a texture limit of its own beside that of gfx_SetTextureRules, and both
    // are set to the same 256.
    shp_SetMaxTextureSide(256);
    shp_SetCompression(0);
    shp_SetClip(0, 0, 640, 480);
    shp_QuadCount = 0;
    shp_Depth = 0;
    // Both objects live on the device, so they can be made only once it is open.
    ASSERT_EQ(shp_CreateQuadBuffer(), 1);
    ASSERT_EQ(gfx_CreateRenderToSurface(), 1);
    err_Captured().clear();
  }
  void TearDown() override {
    // Slots and batch target are let go, and quads still queued are dropped undrawn, before the
    // buffer and device they depend on disappear.
    for (int i = 0; i < SHP_MAX_ANIMS; i++) shp_CloseAnim(i);
    shp_EndBatchTarget();
    shp_QuadCount = 0;
    shp_ReleaseQuadBuffer();
    gfx_FreeRenderToSurface();
    d2t_CloseDevice();
  }
  static shp_t* Make(const std::vector<uint8_t>& d) { return shp_CreateBank(d.data(), d.size(), "test"); }
  // Takes a device surface handle, so it reads textures and the back buffer alike. The result
  // covers the full allocated size, and rows are stepped by that width.
  static std::vector<uint32_t> Read(uint32_t surface) {
    unsigned w = 0, h = 0;
    pl_gfx8_SurfaceDesc(surface, &w, &h, nullptr);
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    EXPECT_EQ(pl_gfx8_ReadSurface(surface, px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  static void ClearScreen(uint32_t argb) {
    pl_gfx8_BeginScene();
    // Only the colour target is selected, so the depth value 1.0 and stencil 0 have no effect.
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, argb, 1.0f, 0);
    pl_gfx8_EndScene();
  }
};

TEST_F(ShpTest, SmallShapesShareTwoAtlases) {
  // A 128 x 128 atlas holds 4 x 4 cells of 32. Twenty shapes fill one atlas with 16 and put the
  // remaining 4 in a second.
  std::vector<ShapeSpec> shapes(20, Solid(32, 32, 0x808080));
  shp_t* b = Make(Bank(shapes, 32, 32));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 20);
  const gfx_surf_t* first = b->shapes[0]->tex[0];
  const gfx_surf_t* second = b->shapes[16]->tex[0];
  ASSERT_NE(first, second);
  EXPECT_EQ(first->tex_w, 128);
  EXPECT_EQ(second->tex_w, 128);
  EXPECT_EQ(first->format, PL_FMT_A1R5G5B5);
  // A shared texture counts the shapes that use it, so freeing one shape must not take it from the
  // others.
  EXPECT_EQ(first->refcount, 16);
  EXPECT_EQ(second->refcount, 4);
  for (int i = 0; i < 20; i++) {
    const shp_shape* s = b->shapes[i];
    ASSERT_EQ(s->tex_count, 1);
    ASSERT_EQ(s->piece_count, 1);
    EXPECT_EQ(s->tex[0], i < 16 ? first : second);
    // Cells are filled row by row. Shape 17 is cell 1 of the second atlas, so u = 32 / 128 = 0.25
    // and v = 0.
    const int c = i % 16;
    EXPECT_FLOAT_EQ(s->pieces[0].u, (c % 4) * 32 / 128.0f) << i;
    EXPECT_FLOAT_EQ(s->pieces[0].v, (c / 4) * 32 / 128.0f) << i;
    EXPECT_EQ(s->tile, 32);
    EXPECT_EQ(s->attr[8], i);
  }
  EXPECT_EQ(shp_GetShape(b, 19), b->shapes[19]);
  EXPECT_EQ(shp_GetShape(b, 20), nullptr);
  EXPECT_EQ(shp_GetShape(nullptr, 0), nullptr);
  shp_FreeShapeBank(b);
}

TEST_F(ShpTest, WideCellsAndVariedBanksAreTiled) {
  // Cell wider than the largest texture: 2 x 1 tiles of 256.
  shp_t* b = Make(Bank({Solid(300, 200, 0x404040)}, 300, 200));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 1);
  const shp_shape* s = b->shapes[0];
  // Tiles take the largest allowed side of 256, so 300 columns need a second tile with a texture
  // of its own, while 200 rows fit in one.
  EXPECT_EQ(s->tile, 256);
  ASSERT_EQ(s->tex_count, 2);
  EXPECT_EQ(s->tex[0]->tex_w, 256);
  EXPECT_NE(s->tex[0], s->tex[1]);
  shp_FreeShapeBank(b);

  // Widths 20 and 100 in cells of 128: each shape gets textures of its own.
  b = Make(Bank({Solid(20, 20, 0x303030), Solid(100, 100, 0x303030)}, 128, 128));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 2);
  // The tile side follows the shape and not the cell: 20 pixels are given 64 and 100 are given
  // 128.
  EXPECT_EQ(b->shapes[0]->tile, 64);
  EXPECT_EQ(b->shapes[1]->tile, 128);
  EXPECT_NE(b->shapes[0]->tex[0], b->shapes[1]->tex[0]);
  EXPECT_EQ(b->shapes[0]->tex[0]->refcount, 1);
  shp_FreeShapeBank(b);

  // A large shape of many small tiles shares textures: 256 x 64 in tiles of 64.
  b = Make(Bank({Solid(64, 64, 0x202020), Solid(256, 64, 0x202020)}, 300, 64));
  ASSERT_NE(b, nullptr);
  s = b->shapes[1];
  EXPECT_EQ(s->tile, 64);
  EXPECT_EQ(s->piece_count, 4);
  EXPECT_EQ(s->tex_count, 1);
  // Four tiles of 64 fill a 128 x 128 texture as 2 x 2. Piece 3 sits in the second column and row,
  // so its u and v are both 64 / 128.
  EXPECT_EQ(s->tex[0]->tex_w, 128);
  EXPECT_FLOAT_EQ(s->pieces[3].u, 0.5f);
  EXPECT_FLOAT_EQ(s->pieces[3].v, 0.5f);
  shp_FreeShapeBank(b);
}

TEST_F(ShpTest, TileCountsRoundUp) {
  // 257 pixels in tiles of 256 need two columns; the last pixel column is kept.
  ShapeSpec wide = Solid(257, 200, 0x646464);
  shp_t* b = Make(Bank({wide}, 300, 200));
  ASSERT_NE(b, nullptr);
  const shp_shape* s = b->shapes[0];
  EXPECT_EQ(s->tile, 256);
  ASSERT_EQ(s->tex_count, 2);
  // The second texture starts at shape column 256, so its pixel 0 is the last real column. The
  // shift by 31 leaves the top alpha bit.
  const std::vector<uint32_t> px = Read(s->tex[1]->surface);
  EXPECT_EQ(px[0] >> 31, 1u);           // column 256 of the shape
  EXPECT_EQ(px[1] >> 31, 0u);           // beyond it: transparent
  shp_FreeShapeBank(b);
}

TEST_F(ShpTest, DecodersGiveRunAlphasAndColours) {
  ShapeSpec s;
  s.w = 12;
  s.h = 1;
  // The row is laid out as pixel 0 transparent, 1 to 5 opaque, 6 and 7 transparent, 8 and 9
  // opaque, 10 and 11 never mentioned.
  s.rows = {{Span{1, {100, 0x050505, 0xFA0000, 0x102030, 0x000001}}, Span{2, {0x0A0A0A, 0x0B0B0B}}}};
  const std::vector<uint8_t> d = Bank({s}, 16, 16);
  const uint8_t* rec = shp_GetShapeData(d.data(), d.size(), 0);
  ASSERT_NE(rec, nullptr);
  // The decoders are told how many bytes remain from the record to the end of the data, which is
  // their limit for reading.
  const size_t avail = d.size() - static_cast<size_t>(rec - d.data());
  // The 0xEE fill makes it visible which bytes the decoder leaves alone.
  std::vector<uint8_t> px(12 * 4, 0xEE);
  ASSERT_EQ(shp_DecodeShapeTo32(0, 0, rec, avail, px.data(), 48, 12, 1), 1);
  // The five-pixel run gets alpha 192 at both ends, the two-pixel run only at its last pixel.
  // Pixels past the last run are transparent too.
  const int alphas[12] = {0, 192, 255, 255, 255, 192, 0, 0, 255, 192, 0, 0};
  for (int x = 0; x < 12; x++) EXPECT_EQ(px[4 * x + 3], alphas[x]) << x;
  // Brightened by 1.25 and held in 16..255 (memory order blue, green, red).
  EXPECT_EQ(px[4 * 1 + 0], 125);
  EXPECT_EQ(px[4 * 1 + 2], 16);
  EXPECT_EQ(px[4 * 2 + 0], 16);
  EXPECT_EQ(px[4 * 3 + 2], 255);
  EXPECT_EQ(px[4 * 0 + 0], 0xEE);  // colour of a transparent pixel untouched

  std::vector<uint8_t> px16(12 * 2, 0xEE);
  ASSERT_EQ(shp_DecodeShapeTo16(0, 0, rec, avail, px16.data(), 24, 12, 1), 1);
  // Joins two bytes, low one first, into a 1-5-5-5 pixel.
  auto at = [&](int x) { return static_cast<uint16_t>(px16[2 * x] | px16[2 * x + 1] << 8); };
  EXPECT_EQ(at(0), 0);
  // The 16-bit form is not brightened: 100 >> 3 is 12, where the brightened 125 would give 15.
  // Pixel 0 above was set to 0 and did not keep its fill.
  EXPECT_EQ(at(1), 0x8000 | (100 >> 3));
  EXPECT_EQ(at(2), 0x8421);  // too dark for 5 bits: not black
  EXPECT_EQ(at(3), 0x8000 | (0xFA >> 3) << 10);
  // Blue 1 vanishes in 5 bits, so this pixel too is raised to 1 in each channel with the alpha bit
  // set.
  EXPECT_EQ(at(5), 0x8421);

  // Plain pixels: black stays as it was.
  ShapeSpec p = Plain(2, 1, 0);
  p.plain[1] = 0x804020;
  const std::vector<uint8_t> dp = Bank({p}, 2, 1);
  rec = shp_GetShapeData(dp.data(), dp.size(), 0);
  std::vector<uint8_t> pp(4, 0x11);
  ASSERT_EQ(shp_DecodeShapeTo16(0, 0, rec, dp.size() - static_cast<size_t>(rec - dp.data()), pp.data(), 4, 2, 1), 1);
  // The fill value survives, so a transparent plain pixel is skipped and not zeroed as in the
  // run-length form. A caller wanting it clear has to clear the buffer beforehand.
  EXPECT_EQ(pp[0], 0x11);
  EXPECT_EQ(pp[2] | pp[3] << 8, 0x8000 | (0x80 >> 3) << 10 | (0x40 >> 3) << 5 | (0x20 >> 3));
}

TEST_F(ShpTest, DecodingNeverLeavesItsDataOrBuffer) {
  // Shape 0 is wider than its cell; its neighbour cell stays empty.
  ShapeSpec big = Solid(16, 8, 0xC0C0C0);
  ShapeSpec empty;
  empty.w = 8;
  empty.h = 8;
  const std::vector<uint8_t> d = Bank({big, empty}, 8, 8);
  shp_t* b = Make(d);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 2);
  const gfx_surf_t* atlas = b->shapes[0]->tex[0];
  // Both shapes must share the atlas, otherwise the overhang of the first could not reach the cell
  // of the second.
  ASSERT_EQ(atlas, b->shapes[1]->tex[0]);
  const std::vector<uint32_t> px = Read(atlas->surface);
  EXPECT_EQ(px[0] >> 24, 0xFFu);
  EXPECT_EQ(px[7] >> 24, 0xFFu);
  // Columns 8 to 15 are the cell of the empty shape. Any pixel there would be the right half of
  // the 16-wide shape written past its own cell.
  for (int y = 0; y < 8; y++)
    for (int x = 8; x < 16; x++) ASSERT_EQ(px[static_cast<size_t>(y) * atlas->tex_w + x], 0u) << x << "," << y;
  shp_FreeShapeBank(b);

  // Data cut anywhere: the decoders refuse or stop, reading and writing only inside.
  const uint8_t* rec = shp_GetShapeData(d.data(), d.size(), 0);
  const size_t full = d.size() - static_cast<size_t>(rec - d.data());
  std::vector<uint8_t> out(16 * 8 * 4);
  // 50 + 8 * (4 + 8 + 48) = 530 bytes, so each cut below removes something the shape needs.
  const size_t own = 50 + 8 * (4 + 8 + 16 * 3);  // shape 0's record and rows
  for (size_t cut = 0; cut < own; cut += 7) {
    std::vector<uint8_t> part(rec, rec + cut);  // exactly cut bytes, so reading past them shows
    EXPECT_EQ(shp_DecodeShapeTo32(0, 0, part.data(), part.size(), out.data(), 64, 16, 8), 0) << cut;
    // The buffer takes only 4 of the 8 rows, yet data cut in the last row is still refused. The
    // whole shape must be present even if part of it would not be drawn.
    EXPECT_EQ(shp_DecodeShapeTo16(0, 0, part.data(), part.size(), out.data(), 32, 16, 4), 0) << cut;
  }
  // Placed partly outside the buffer: clipped.
  std::vector<uint8_t> small(4 * 4 * 4, 0);
  // At (-6, 2) the 4 x 4 buffer shows shape columns 6 to 9 in rows 2 and 3, while row 1 stays
  // untouched.
  EXPECT_EQ(shp_DecodeShapeTo32(-6, 2, rec, full, small.data(), 16, 4, 4), 1);
  EXPECT_EQ(small[(2 * 4 + 0) * 4 + 3], 255);
  EXPECT_EQ(small[(1 * 4 + 0) * 4 + 3], 0);

  EXPECT_EQ(shp_GetShapeData(d.data(), d.size(), 2), nullptr);
  // 60 bytes end inside the 69-byte header, so not even the offset table can be read.
  EXPECT_EQ(shp_GetShapeData(d.data(), 60, 0), nullptr);
  EXPECT_EQ(shp_GetShapeData(nullptr, 100, 0), nullptr);
  // A bank whose run leaves its row is refused as a whole.
  std::vector<uint8_t> bad = Bank({Solid(4, 1, 0x111111)}, 4, 1);
  // The data ends with 4 pixels of 3 bytes, and the run length is the 4-byte value just before
  // them.
  Put32(bad, bad.size() - 4 * 3 - 4, 9);  // opaque count 9 in a row of 4
  EXPECT_EQ(shp_CreateBank(bad.data(), bad.size(), "bad"), nullptr);
}

TEST_F(ShpTest, BankWhoseTextureCannotBeMadeIsNotCreated) {
  // 49 cells of 512 plan one atlas of 4096, beyond what the device allows.
  shp_SetMaxTextureSide(4096);
  ShapeSpec empty;
  empty.w = empty.h = 512;
  const std::vector<uint8_t> d = Bank(std::vector<ShapeSpec>(49, empty), 512, 512);
  // The count of live blocks is taken after the input is built and compared after the failure, so
  // a leak in the abandoned bank would show as a difference.
  const int blocks = m_GetTotals().cur_blocks;
  EXPECT_EQ(shp_CreateBank(d.data(), d.size(), "huge"), nullptr);
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks);  // everything made on the way is freed
}

TEST_F(ShpTest, CompressedBanksUseDxt5ExceptKind2) {
  shp_SetCompression(1);
  shp_t* b = Make(Bank({Solid(16, 16, 0x505050), Solid(16, 16, 0x505050)}, 16, 16));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->shapes[0]->tex[0]->format, PL_FMT_DXT5);
  EXPECT_EQ(b->shapes[0]->tex[0]->refcount, 2);
  EXPECT_EQ(b->shapes[0]->pieces[0].surf, b->shapes[0]->tex[0]);
  const std::vector<uint32_t> px = Read(b->shapes[0]->tex[0]->surface);
  EXPECT_EQ(px[0] >> 24, 0xFFu);
  // Two cells of 16 lie side by side in a 32-wide texture, so index 16 * 32 is the first pixel of
  // row 16.
  EXPECT_EQ(px[16 * 32] >> 24, 0u);  // below the two cells
  shp_FreeShapeBank(b);
  // The last argument is the kind byte. Compression is still switched on, so the uncompressed
  // format here comes from the kind alone.
  b = Make(Bank({Solid(16, 16, 0x505050)}, 16, 16, 2));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->compressible, 0);
  EXPECT_EQ(b->shapes[0]->tex[0]->format, PL_FMT_A1R5G5B5);
  shp_FreeShapeBank(b);
}

TEST_F(ShpTest, ShapeAndBankFromSurface) {
  gfx_surf_t t{};
  t.w = 300;
  t.h = 100;
  t.depth = 32;
  gfx_surf_t* pic = gfx_CreateSurface(&t, GFX_IMAGE);
  ASSERT_NE(pic, nullptr);
  ASSERT_EQ(gfx_Lock(pic), 1);
  for (int y = 0; y < 100; y++)
    for (int x = 0; x < 300; x++) {
      // Red is x / 2 so that 299 still fits in a byte (149), and blue is the row.
      const uint32_t c = 0xFF000000u | static_cast<uint32_t>(x / 2) << 16 | static_cast<uint32_t>(y);
      std::memcpy(pic->pixels + static_cast<size_t>(y) * pic->pitch + 4 * x, &c, 4);
    }
  gfx_Unlock(pic);
  shp_t* b = shp_CreateBankFromSurface(pic, 0, 0, 300, 100);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->count, 1);
  const shp_shape* s = b->shapes[0];
  EXPECT_EQ(s->w, 300);
  EXPECT_EQ(s->h, 100);
  EXPECT_EQ(s->tile, 256);
  ASSERT_EQ(s->tex_count, 2);
  // The second texture begins at column 256, so its column 3 is surface column 259 with red 129,
  // which is 16 in 5 bits.
  const std::vector<uint32_t> px = Read(s->tex[1]->surface);
  // A1R5G5B5: compare the top 5 bits of each channel.
  EXPECT_EQ(((px[5 * 256 + 3] >> 16) & 0xFF) >> 3, (259u / 2) >> 3);
  EXPECT_EQ(px[5 * 256 + 3] >> 31, 1u);
  EXPECT_EQ(px[5 * 256 + 60] >> 31, 0u);   // past the surface's 300 columns
  EXPECT_EQ(px[150 * 256 + 3] >> 31, 0u);  // below its 100 rows
  shp_FreeShapeBank(b);
  // A width of 0 gives no shape. The picture is still used here after the bank was freed, so the
  // bank never owned it, and the test deletes it itself.
  EXPECT_EQ(shp_CreateShapeFromSurface(0, 0, 0, 10, pic, 0), nullptr);
  gfx_DeleteSurface(pic);
}

TEST_F(ShpTest, ClippedShapeCutsItsTextureCoordinates) {
  shp_t* b = Make(Bank({Solid(32, 32, 0x808080), Solid(32, 32, 0x808080)}, 32, 32));
  ASSERT_NE(b, nullptr);
  const shp_shape* s = b->shapes[1];
  const float u = s->pieces[0].u;
  const float span = 32.0f / s->tex[0]->tex_w;
  // The shape covers columns 0 to 31 and the clip starts at 16, so its left half is cut and u
  // moves on by half of its span.
  shp_SetClip(16, 0, 640, 480);
  shp_quad* q = shp_ShowShapeFromBank(0, 10, nullptr, b, 1);
  ASSERT_NE(q, nullptr);
  // Corners lie half a pixel up and left of the pixel grid, so that in Direct3D 8 texels fall
  // exactly on pixels: 16 - 0.5 = 15.5.
  EXPECT_FLOAT_EQ(q->v[0].x, 15.5f);
  EXPECT_FLOAT_EQ(q->v[1].x, 31.5f);
  EXPECT_FLOAT_EQ(q->v[0].y, 9.5f);
  EXPECT_FLOAT_EQ(q->v[0].u, u + span / 2);
  EXPECT_FLOAT_EQ(q->v[1].u, u + span);
  // The plain call tints with grey 200 (0xC8), the lit one with white and the dark one with grey
  // 128.
  EXPECT_EQ(q->v[0].colour, 0xFFC8C8C8u);
  EXPECT_FLOAT_EQ(q->v[0].z, 1.0f);
  EXPECT_FLOAT_EQ(q->v[0].rhw, 0.01f);
  // Later quads lie in front; the variants colour them.
  q = shp_ShowShapeLit(100, 10, nullptr, b, 1);
  // Each queued quad comes 0.001 nearer than the one before, so the second has z = 0.999.
  EXPECT_FLOAT_EQ(q->v[0].z, 0.999f);
  EXPECT_EQ(q->v[5].colour, 0xFFFFFFFFu);
  EXPECT_EQ(shp_ShowShapeDark(100, 10, nullptr, b, 0)->v[0].colour, 0xFF808080u);
  gfx_SetDrawColor(1, 2, 3);
  EXPECT_EQ(shp_ShowShapeColored(100, 10, nullptr, b, 0)->v[0].colour, 0xFF010203u);
  q = shp_ShowShapeScaled(100, 100, nullptr, b, 0, 2.0f);
  // Vertices 0 and 4 are opposite corners, so their distance is the full width, 32 * 2.
  EXPECT_FLOAT_EQ(q->v[4].x - q->v[0].x, 64.0f);
  EXPECT_EQ(shp_ShowShapeFromBank(0, 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(shp_ShowShapeFromBank(-40, 0, nullptr, b, 0), nullptr);  // wholly outside
  // Five calls queued a quad; the null bank and the shape wholly outside added nothing.
  EXPECT_EQ(shp_QuadCount, 5);
  // The queue is emptied before the bank goes, so no queued quad is left naming a freed texture.
  shp_QuadCount = 0;
  shp_FreeShapeBank(b);
}

TEST_F(ShpTest, AddQuadWithASourceRectangleShowsItsOwnSize) {
  const pl_gfx8_rect src{0, 0, 128, 64};
  shp_quad* q = shp_AddQuad(0, 0, 32, 16, 7, &src);
  ASSERT_NE(q, nullptr);
  // The coordinates are the quad's size over the rectangle's: 32 / 128 and 16 / 64. Without a
  // rectangle the quad spans the whole texture.
  EXPECT_FLOAT_EQ(q->v[4].u, 0.25f);
  EXPECT_FLOAT_EQ(q->v[4].v, 0.25f);
  q = shp_AddQuad(10, 10, 20, 20, 7, nullptr);
  EXPECT_FLOAT_EQ(q->v[4].u, 1.0f);
  EXPECT_EQ(q->texture, 7u);
  // 7 is merely a number to store and no real texture, so this batch must never be drawn.
  shp_QuadCount = 0;
}

TEST_F(ShpTest, FullBatchFlushesAndFlushGoesByTextureRuns) {
  const uint32_t a = pl_gfx8_CreateTexture(8, 8, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  const uint32_t b = pl_gfx8_CreateTexture(8, 8, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  // Filling the batch exactly to its limit does not flush it; the next quad does.
  for (int i = 0; i < SHP_MAX_QUADS; i++) ASSERT_NE(shp_AddQuad(i % 600, 0, 4, 4, a, nullptr), nullptr);
  EXPECT_EQ(shp_QuadCount, SHP_MAX_QUADS);
  pl_gfx8_SetTrace(1);
  ASSERT_NE(shp_AddQuad(0, 0, 4, 4, b, nullptr), nullptr);  // the 1025th
  // The flush comes before the new quad is stored, so that quad is alone in the batch.
  EXPECT_EQ(shp_QuadCount, 1);
  const pl_gfx8_trace* tr = nullptr;
  size_t n = pl_gfx8_GetTrace(&tr);
  int draws = 0;
  for (size_t i = 0; i < n; i++)
    if (tr[i].call == PL_TRACE_DRAW) draws++;
  EXPECT_EQ(draws, 1);  // all 1024 quads of one texture in one call

  // Runs: a a b a -> three calls after the b already queued: b, a a, b, a.
  shp_AddQuad(0, 0, 4, 4, a, nullptr);
  shp_AddQuad(0, 0, 4, 4, a, nullptr);
  shp_AddQuad(0, 0, 4, 4, b, nullptr);
  shp_AddQuad(0, 0, 4, 4, a, nullptr);
  // Switching the trace on again starts a fresh one, so the draw of the overflow is not counted a
  // second time below.
  pl_gfx8_SetTrace(1);
  shp_FlushQuads(0, 0, nullptr);
  EXPECT_EQ(shp_QuadCount, 0);
  n = pl_gfx8_GetTrace(&tr);
  std::vector<uint32_t> textures;
  draws = 0;
  for (size_t i = 0; i < n; i++) {
    // Calls that unbind a texture carry handle 0 and are left out of the list.
    if (tr[i].call == PL_TRACE_TEXTURE && tr[i].b) textures.push_back(tr[i].b);
    if (tr[i].call == PL_TRACE_DRAW) draws++;
  }
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(draws, 4);
  // Runs keep the order in which quads were queued. The later a is not merged with the earlier
  // two, since that would change what lies on top.
  EXPECT_EQ(textures, (std::vector<uint32_t>{b, a, b, a}));
  pl_gfx8_Release(a);
  pl_gfx8_Release(b);
}

TEST_F(ShpTest, OverflowWhileFillingAPageFlushesToThatPage) {
  gfx_surf_t t{};
  t.w = t.h = 64;
  t.depth = 32;
  gfx_surf_t* page = gfx_CreateSurface(&t, GFX_RENDERTARGET);
  ASSERT_NE(page, nullptr);
  shp_t* bank = Make(Bank({Solid(8, 8, 0xFFFFFF)}, 8, 8));
  ASSERT_NE(bank, nullptr);
  ClearScreen(0xFF000000u);
  const std::vector<uint32_t> before = Read(page->surface);
  // Ten quads for the screen, then a page's quads until the batch overflows.
  for (int i = 0; i < 10; i++) shp_ShowShapeFromBank(600, 400, nullptr, bank, 0);
  shp_BeginBatchTarget(gfx_RenderToSurface, page);
  // This queues 1015 page quads where 1014 fit behind the ten. The last one flushes 1014 to the
  // page, which leaves ten screen quads and itself: 11.
  for (int i = 10; i <= SHP_MAX_QUADS; i++) shp_ShowShapeFromBank(4, 4, nullptr, bank, 0);
  EXPECT_EQ(shp_QuadCount, 11);
  shp_EndBatchTarget();
  const std::vector<uint32_t> after = Read(page->surface);
  EXPECT_NE(after[6 * 64 + 6], before[6 * 64 + 6]);
  // White tinted with grey 200 gives 200 in each channel.
  EXPECT_EQ(after[6 * 64 + 6] & 0xFF, 200u);
  // Nothing of the page went to the screen.
  const std::vector<uint32_t> screen = Read(pl_gfx8_GetBackBuffer());
  // Checked before the flush below, so a page quad drawn on the screen by the overflow would be
  // seen here.
  EXPECT_EQ(screen[6 * 640 + 6] & 0xFFFFFF, 0u);
  shp_FlushQuads(0, 0, nullptr);
  EXPECT_EQ(Read(pl_gfx8_GetBackBuffer())[402 * 640 + 602] & 0xFF, 200u);
  shp_FreeShapeBank(bank);
  gfx_DeleteSurface(page);
}

TEST_F(ShpTest, DrawnShapesShowTheirPixelsAndTransparency) {
  ShapeSpec s;
  s.w = 4;
  s.h = 2;
  s.rows = {{Span{1, {0xF00000, 0xF00000}}}, {Span{0, {0x00F000}}}};
  shp_t* atlas = Make(Bank({s}, 4, 2));
  // The same shape is stored in both forms, so the two ways of decoding can be compared on one
  // screen.
  shp_t* tiled = Make(Bank({s}, 600, 2));  // wider than a texture: tiled, 32-bit form
  ASSERT_NE(atlas, nullptr);
  ASSERT_NE(tiled, nullptr);
  // The blue background occurs in neither shape, so a blue pixel means transparent.
  ClearScreen(0xFF0000FFu);
  shp_ShowShapeLit(10, 20, nullptr, atlas, 0);
  shp_ShowShapeFromBank(30, 20, nullptr, tiled, 0);
  shp_FlushQuads(0, 0, nullptr);
  const std::vector<uint32_t> px = Read(pl_gfx8_GetBackBuffer());
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 640 + x] & 0xFFFFFF; };
  EXPECT_EQ(at(10, 20), 0x0000FFu);  // transparent: the background
  EXPECT_EQ(at(13, 20), 0x0000FFu);
  // 0xF0 >> 3 is 30, and 30 * 255 / 31 rounds to 247, or 0xF7.
  EXPECT_EQ(at(11, 20) >> 16, 0xF7u);  // lit: 5-bit red 30 expanded, times 1
  EXPECT_EQ(at(10, 21) >> 8 & 0xFF, 0xF7u);
  // Tiled at grey 200: 255 (brightened) x 200 / 255 for the inner pixel of a run.
  const uint32_t tiled_px = at(31, 20);
  // Column 1 is the first pixel of a two-pixel run and has full alpha. The tolerance allows for
  // rounding in the blend.
  EXPECT_NEAR(static_cast<int>(tiled_px >> 16), 200, 2);
  EXPECT_EQ(at(30, 20), 0x0000FFu);
  shp_FreeShapeBank(atlas);
  shp_FreeShapeBank(tiled);
}

TEST_F(ShpTest, ImmediateQuadsBlendByTheirAlpha) {
  const uint32_t white = pl_gfx8_CreateTexture(8, 8, 1, 0, PL_FMT_A8R8G8B8, PL_POOL_MANAGED);
  const uint32_t lvl = pl_gfx8_GetSurfaceLevel(white, 0);
  int pitch = 0;
  auto* p = static_cast<uint32_t*>(pl_gfx8_LockRect(lvl, &pitch, 0));
  for (int i = 0; i < 64; i++) p[i] = 0xFFFFFFFFu;
  pl_gfx8_UnlockRect(lvl);
  ClearScreen(0xFF000000u);
  shp_DrawAlphaQuad(0, 0, 16, 16, white, 0.5f);
  shp_DrawTextureQuad(100, 0, 4, 4, white, 1.0f);
  // No flush comes first, because these quads are drawn at once and not queued.
  const std::vector<uint32_t> px = Read(pl_gfx8_GetBackBuffer());
  // White at half alpha over black gives 127.5, so 127 or 128 are both right.
  EXPECT_NEAR(static_cast<int>(px[5 * 640 + 5] & 0xFF), 127, 2);
  EXPECT_EQ(px[2 * 640 + 102] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(px[2 * 640 + 106] & 0xFFFFFF, 0u);
  // Immediate quads advance the depth count as well, one for each call, until shp_ResetQuadState
  // sets it back.
  EXPECT_EQ(shp_Depth, 2);
  shp_ResetQuadState();
  EXPECT_EQ(shp_Depth, 0);
  pl_gfx8_Release(lvl);
  pl_gfx8_Release(white);
}

// Advances the animation clock by one tick and updates the slots.
void Tick() {
  // The clock must move before the update, which acts on the ticks passed since the previous one.
  tb_Ticks3.fetch_add(1);
  shp_UpdateAnims();
}

TEST_F(ShpTest, AnimationsStepEverySecondTickAndEndAsTheBankSays) {
  std::vector<ShapeSpec> frames(4, Solid(8, 8, 0x808080));
  shp_UpdateAnims();  // sets the clock's starting point
  std::vector<int> shown;
  shp_t* loop = Make(Bank(frames, 8, 8, 0, 0));
  const int a = shp_OpenAnim(5, 6, loop, 0);
  ASSERT_GE(a, 0);
  for (int i = 0; i < 10; i++) {
    // The frame is noted before the tick, so the first entry is the state right after opening.
    shown.push_back(shp_Anims[a].shown);
    Tick();
  }
  // Each frame stays for two ticks, so four frames take eight, and the ninth entry is frame 0
  // again.
  EXPECT_EQ(shown, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0}));

  const struct { int end; int frame; int shown; bool open; } ends[] = {
      {1, -1, 0, true}, {3, 0, 0, false}, {7, 4, 3, true},
  };
  for (const auto& e : ends) {
    shp_t* b = Make(Bank(frames, 8, 8, 0, e.end));
    const int slot = shp_OpenAnim(0, 0, b, 0);
    ASSERT_GE(slot, 0);
    // Eight ticks are four steps, just enough to go past the last frame, 3, and trigger the end
    // rule.
    for (int i = 0; i < 8; i++) Tick();
    EXPECT_EQ(shp_Anims[slot].bank != nullptr, e.open) << e.end;
    if (e.open) {
      // With end 1 the slot stays open at frame -1 and shows 0; with 7 it stops at frame 4 and
      // keeps showing 3. With 3 the slot is closed, so its frame is not checked.
      EXPECT_EQ(shp_Anims[slot].frame, e.frame) << e.end;
      EXPECT_EQ(shp_Anims[slot].shown, e.shown) << e.end;
    }
    shp_FreeShapeBank(b);  // closes its slot
    EXPECT_EQ(shp_Anims[slot].bank, nullptr);
  }

  // The shadow is queued first, dark, 6 pixels off.
  shp_CloseAnim(a);
  // The last argument asks for the shadow, which makes one animation queue two quads.
  const int sh = shp_OpenAnim(50, 60, loop, 1);
  shp_DrawAnim(sh, nullptr);
  ASSERT_EQ(shp_QuadCount, 2);
  // 50 + 6 less the half-pixel shift is 55.5; the shape itself follows at 49.5.
  EXPECT_FLOAT_EQ(shp_Quads[0].v[0].x, 55.5f);
  EXPECT_EQ(shp_Quads[0].v[0].colour, 0xFF808080u);
  EXPECT_FLOAT_EQ(shp_Quads[1].v[0].x, 49.5f);
  shp_QuadCount = 0;
  shp_FreeShapeBank(loop);
}

TEST_F(ShpTest, AnimationsRunPast127FramesAndSlotsRunOut) {
  std::vector<ShapeSpec> frames(200, Solid(2, 2, 0x808080));
  shp_t* b = Make(Bank(frames, 2, 2, 0, 0));
  ASSERT_NE(b, nullptr);
  shp_UpdateAnims();
  const int a = shp_OpenAnim(0, 0, b, 0);
  // 300 ticks are 150 steps, beyond the 127 that a signed 8-bit frame number could hold.
  for (int i = 0; i < 2 * 150; i++) Tick();
  EXPECT_EQ(shp_Anims[a].frame, 150);
  EXPECT_EQ(shp_Anims[a].shown, 150);
  // Another 50 steps reach 200, one past the last frame, and the display starts over.
  for (int i = 0; i < 2 * 50; i++) Tick();
  EXPECT_EQ(shp_Anims[a].shown, 0);  // looped after frame 199

  // One slot is already in use by a, so counting from 1 fills the table exactly and the next
  // request gets -1.
  for (int i = 1; i < SHP_MAX_ANIMS; i++) EXPECT_GE(shp_OpenAnim(0, 0, b, 0), 0);
  EXPECT_EQ(shp_OpenAnim(0, 0, b, 0), -1);
  EXPECT_EQ(shp_OpenAnim(0, 0, nullptr, 0), -1);
  shp_FreeShapeBank(b);
}

}  // namespace
