// The floor: creation from a description and from bitmaps, texture slots,
// the height query, the scene file's floor section (round trip, older
// revisions, damaged sections).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d3_bytes.h"
#include "d3_fixture.h"
#include "d3fl.h"
#include "err.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "ts.h"
#include "vfs.h"

namespace fl_test {

namespace fs = std::filesystem;

// Texts of the message boxes raised during the current test, oldest first. SetUp empties the list;
// the section tests check that a refused or incomplete section left a text here.
std::vector<std::string> g_messages;
// Stands in for a real message box. It answers PL_IDOK at once, so no test waits for a click, and
// it stores a null text as an empty string because std::string cannot be built from a null
// pointer.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text ? text : "");
  return PL_IDOK;
}

// An 8-bit grey picture, pixels given top row first (bits 24: a 24-bit one).
void WriteBmp(const fs::path& p, int w, int h, const std::vector<uint8_t>& px, int bits = 8) {
  // The bytes follow the BMP layout: a 14-byte file header, a 40-byte info header, an optional
  // palette, then the pixel rows. The order of the pushes below is the file format itself.
  std::vector<uint8_t> b = {'B', 'M'};
  // BMP numbers are little-endian, so the low byte goes first; u32 builds on this by sending its
  // low half first.
  auto u16 = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const int bpp = bits / 8;
  // BMP rows are padded to a multiple of four bytes. A 24-bit row of 5 pixels has 15 bytes and
  // becomes (15 + 3) & ~3 = 16.
  const int stride = (w * bpp + 3) & ~3;
  // An 8-bit picture needs 256 palette entries of 4 bytes, a 24-bit one has none. The pixels
  // therefore start at byte 54 + 1024 = 1078 or at byte 54, as written into the header below.
  const uint32_t pal = bits == 8 ? 1024 : 0;
  const uint32_t bytes = static_cast<uint32_t>(stride * h);
  u32(54 + pal + bytes);
  u32(0);
  u32(54 + pal);
  u32(40);
  u32(static_cast<uint32_t>(w));
  u32(static_cast<uint32_t>(h));
  u16(1);
  u16(static_cast<uint32_t>(bits));
  // The last six fields of the info header. Only the second one, the size of the pixel data, is
  // filled in; a zero in the first one means uncompressed.
  for (int i = 0; i < 6; ++i) u32(i == 1 ? bytes : 0);
  // Entry i is the grey i, i, i, so a pixel's index and its grey value are the same number.
  for (uint32_t i = 0; i < pal / 4; ++i) u32(i * 0x010101u);
  // A positive height in the header means the rows are stored bottom first. Writing from h - 1
  // down to 0 makes row 0 of px the top row of the picture.
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bpp; ++k) b.push_back(px.empty() ? 0 : px[static_cast<size_t>(y * w + x)]);
    for (int k = w * bpp; k < stride; ++k) b.push_back(0);
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller goes on to Reload.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// Fills an n x n map by asking at for each point. The point (r, c) lies at r * n + c, the same
// order in which the tests index the floor's own maps.
std::vector<uint8_t> Map(int n, uint8_t (*at)(int r, int c)) {
  std::vector<uint8_t> m(static_cast<size_t>(n * n));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) m[static_cast<size_t>(r * n + c)] = at(r, c);
  return m;
}

using d3t::Bytes;

// Adds a revision to the fixed upper half of a version number: V(0x00BB) is 0x3A6C00BB. The tests
// name and compare the bare revision and convert it only when calling the reader.
constexpr int32_t V(int32_t rev) { return 0x3A6C0000 + rev; }

// Gives each test a fresh directory tree with floor bitmaps in "boden" and slot textures in
// "textures", opened through vfs. Tests add their bitmaps with Floor. Floors held in a test's
// local variables are destroyed before TearDown closes d3 and then vfs.
class FloorTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    g_messages.clear();
    // The hook is set before err_Open asks for message boxes, so that error texts go to g_messages
    // from the start.
    pl_SetMessageBoxHook(Capture);
    err_Open([] {}, nullptr, nullptr, ERR_MSGBOXES);
    root_ = fs::current_path() / "flroot";
    fs::remove_all(root_);
    fs::create_directories(root_ / "boden");
    fs::create_directories(root_ / "textures");
    // Slot names are looked up with "_high" added, hence the suffix on five of these. WASSER_A is
    // added under its full name as a water region's texture. FEHLT is left out on purpose: the
    // tests use it as the name that cannot be found.
    for (const char* t : {"WIESE_high", "ERDE_high", "WEG_high", "PFLASTER_high", "WASSER_high", "WASSER_A"})
      WriteBmp(root_ / "textures" / (std::string(t) + ".BMP"), 8, 8, {});
    Reload();
  }
  void TearDown() override {
    d3_Close();  // textures go before the tree
    vfs_exit(0);
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    D3Test::TearDown();
  }
  // Closes vfs and opens it again on root_. It runs after each change to the tree on disk, and the
  // texture path is set anew after each opening. A failing ASSERT here leaves only this function,
  // not the calling test.
  void Reload() {
    vfs_exit(0);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    ts_SetTexturePath("textures");
  }
  // Puts one map bitmap into "boden" under the bare name that a description uses, then reopens vfs
  // so the floor code can find it.
  void Floor(const std::string& name, int w, int h, const std::vector<uint8_t>& px, int bits = 8) {
    WriteBmp(root_ / "boden" / (name + ".bmp"), w, h, px, bits);
    Reload();
  }
  fs::path root_;
};

// A description with embedded n x n maps.
struct Desc {
  tp_floordesc d{};
  // The maps that d will point to. A test may replace or clear them after construction; water
  // starts empty, which means no water map is given.
  std::vector<uint8_t> height, texmap, water;
  // texmap takes its size from height. This works because members are initialised in the order of
  // their declaration, so height must stay declared before texmap.
  Desc(int n, uint8_t h = 0, uint8_t t = 0) : height(static_cast<size_t>(n * n), h), texmap(height.size(), t) {
    // No test writes a bitmap with this name, so clearing height or texmap leaves the map truly
    // missing, with no file to take its place.
    std::snprintf(d.name, sizeof d.name, "boden1");
    std::snprintf(d.texmap_name, sizeof d.texmap_name, "boden1_t");
    d.n = n;
    d.spacing = 2.0f;
    d.height_scale = 0.5f;
  }
  // Taking the address of a Desc yields the inner description with its map pointers set afresh.
  // They follow the vectors as they are at that moment, so take the address after the last change;
  // the pointer is good only while the Desc lives. An empty vector is passed as null.
  const tp_floordesc* operator&() {
    d.height = height.empty() ? nullptr : height.data();
    d.texmap = texmap.empty() ? nullptr : texmap.data();
    d.water = water.empty() ? nullptr : water.data();
    return &d;
  }
};

// Owns a floor until the end of the scope, also when an ASSERT leaves the test early. It may hold
// null, for floors that were refused; test it with bool before using the arrow. The member f lends
// the raw pointer without giving up ownership.
struct FloorPtr {
  tp_floor* f;
  explicit FloorPtr(tp_floor* p) : f(p) {}
  ~FloorPtr() { d3fl_DestroyFloor(f); }
  tp_floor* operator->() const { return f; }
  explicit operator bool() const { return f != nullptr; }
};

// ---- creation ------------------------------------------------------------------------

TEST_F(FloorTest, NewFloorAxesMasksAndTiles) {
  Desc d(16, 7, 0);
  FloorPtr f(d3fl_CreateFloor(&d));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->n, 16);
  EXPECT_EQ(f->t, 2);
  // 15 is n - 1 and wraps one coordinate; the next value, 255, is 16 * 16 - 1 and covers the index
  // of a whole map.
  EXPECT_EQ(f->wrap_mask, 15);
  EXPECT_EQ(f->full_mask, 255);
  EXPECT_FLOAT_EQ(f->col_axis.x, 2.0f);
  EXPECT_FLOAT_EQ(f->row_axis.z, -2.0f);
  EXPECT_FLOAT_EQ(f->height_axis.y, 0.5f);
  // The floor is centred: half of 16 points at spacing 2 is 16. Columns run along +x and rows
  // along -z, so the origin is at -16 in x but at +16 in z.
  EXPECT_FLOAT_EQ(f->origin.x, -16.0f);
  // Height byte 64 lies at world y 0, so the origin is 64 * 0.5 = 32 below it.
  EXPECT_FLOAT_EQ(f->origin.y, -32.0f);
  EXPECT_FLOAT_EQ(f->origin.z, 16.0f);
  // Of the low five flag bits, only the changed mark may be set on a new floor.
  EXPECT_EQ(f->flags & 0x1F, D3FL_CHANGED);
  EXPECT_EQ(f->water_slot, 255);
  EXPECT_EQ(f->water, nullptr);
  for (const tp_floortile& t : f->tiles) EXPECT_EQ(t.visible, 255);
  for (uint8_t* s : f->split) EXPECT_NE(s, nullptr);
  EXPECT_NE(f->light, nullptr);
  EXPECT_NE(f->uv, nullptr);
  // Every map holds the last rows and columns too.
  EXPECT_EQ(f->height[255], 7);
  // A lower bound only: the structure itself and four maps of 16 * 16 bytes.
  EXPECT_GT(d3fl_MemSize(f.f, 0), static_cast<int32_t>(sizeof(tp_floor) + 4 * 256));
}

// The lowest slot value becomes slot 0 (low 7 bits; bit 7 is the blocked mark).
TEST_F(FloorTest, TextureMapShiftsToSlotZero) {
  // Each case is a pattern of four bytes repeated over the map. In the second one the low 7 bits
  // are 3, 4, 5, 3, so 3 is subtracted and 0x83 becomes 0x80: the blocked mark neither counts for
  // the minimum nor gets lost.
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{3, 4, 5, 3}, {0, 1, 2, 0}},
      {{0x83, 4, 0x85, 3}, {0x80, 1, 0x82, 0}},
      {{0x80, 2, 1, 1}, {0x80, 2, 1, 1}},
      {{0x86, 0x87, 0x86, 0x86}, {0x80, 0x81, 0x80, 0x80}},
  };
  for (const Case& c : cases) {
    Desc d(8);
    for (size_t i = 0; i < d.texmap.size(); ++i) d.texmap[i] = c.in[i % 4];
    FloorPtr f(d3fl_CreateFloor(&d));
    ASSERT_TRUE(f);
    // The pattern repeats every four bytes, so the first row of eight already shows it twice.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(f->texture[i], c.out[i % 4]) << i;
  }
  EXPECT_EQ(d3fl_SlotOf(0x82), 2);
}

TEST_F(FloorTest, SidesAndMissingMaps) {
  // The accepted sides are tested at both ends, 8 and 1024, and at the next powers of two beyond
  // them. Side 12 lies inside the range but is not a power of two.
  struct Case {
    const char* what;
    int n;
    bool height, texmap, made;
  } cases[] = {
      {"n 8", 8, true, true, true},       {"n 1024", 1024, true, true, true},
      {"n 12", 12, true, true, false},    {"n 4", 4, true, true, false},
      {"n 2048", 2048, true, true, false}, {"no texture map", 8, true, false, false},
      {"no height map", 8, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desc d(c.n);
    if (!c.height) d.height.clear();
    if (!c.texmap) d.texmap.clear();
    FloorPtr f(d3fl_CreateFloor(&d));
    EXPECT_EQ(static_cast<bool>(f), c.made);
  }
  EXPECT_EQ(d3fl_CreateFloor(nullptr), nullptr);
}

// Bitmaps in "boden/": the first image row is grid row 0; the height
// bitmap gives n; the others must match it; only square 8-bit pictures count.
TEST_F(FloorTest, MapsFromBitmaps) {
  // Each of the 256 points gets its own value, so a flipped or transposed picture would show: with
  // the rows upside down, height[0] would be 240 instead of 0.
  const auto h = Map(16, [](int r, int c) { return static_cast<uint8_t>(r * 16 + c); });
  Floor("hoch", 16, 16, h);
  // All points use slot 2. The shift to slot zero also applies to maps from bitmaps, so
  // texture[77] is expected to be 0.
  Floor("tex", 16, 16, std::vector<uint8_t>(256, 2));
  // The water heights of a floor are looked up under its own name with "_w" added; the value 9
  // tells them from derived ones.
  Floor("hoch_w", 16, 16, std::vector<uint8_t>(256, 9));
  Floor("klein", 8, 8, {});
  Floor("breit", 16, 8, {});
  // This picture has the right size and differs only in its depth, so the refusal can only come
  // from the 24 bits.
  Floor("bunt", 16, 16, {}, 24);
  Floor("zwoelf", 12, 12, {});

  tp_waterregion region{};
  region.alpha = 172;
  // Most rows break a single rule: a texture map of another side, a picture that is not square, a
  // wrong depth, a side of 12 or a missing file. The last row names an existing bitmap through a
  // path and is still refused, because names may not lead out of the directory and back.
  struct Case {
    const char* height;
    const char* texmap;
    bool water;
    bool made, has_water;
  } cases[] = {
      {"hoch", "tex", false, true, false},  {"hoch", "tex", true, true, true},
      {"hoch", "klein", false, false, false}, {"breit", "tex", false, false, false},
      {"bunt", "tex", false, false, false}, {"zwoelf", "tex", false, false, false},
      {"fehlt", "tex", false, false, false}, {"hoch", "fehlt", false, false, false},
      {"klein", "klein", true, true, true},  // no "klein_w.bmp": water heights derived from the floor
      {"../boden/hoch", "tex", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.height) + " " + c.texmap);
    // The side and the map pointers stay zero, which sends the floor code to the bitmaps.
    tp_floordesc d{};
    std::snprintf(d.name, sizeof d.name, "%s", c.height);
    std::snprintf(d.texmap_name, sizeof d.texmap_name, "%s", c.texmap);
    d.spacing = 1.0f;
    d.height_scale = 1.0f;
    if (c.water) {
      // Stored water stays only on a floor with a water slot.
      std::snprintf(d.texture_names[0], sizeof d.texture_names[0], "WASSER");
      d.region_count = 1;
      d.regions = &region;
    }
    FloorPtr f(d3fl_CreateFloor(&d));
    ASSERT_EQ(static_cast<bool>(f), c.made);
    if (!f) continue;
    EXPECT_EQ(f->water != nullptr, c.has_water);
    if (c.water) { EXPECT_EQ(f->region_count, 1); }
    // Leaves out the "klein" floor, whose side is 8 and whose map is all zero.
    if (f->n == 16) {
      EXPECT_EQ(f->height[0], 0);
      EXPECT_EQ(f->height[1 * 16 + 2], 18);  // row 1, column 2
      EXPECT_EQ(f->height[15 * 16 + 15], 255);
      EXPECT_EQ(f->texture[77], 0);
    }
    if (f->water && f->n == 16) { EXPECT_EQ(f->water[5], 9); }
  }
}

// ---- texture slots -----------------------------------------------------------------------

TEST_F(FloorTest, TextureSlots) {
  Desc d(8);
  const char* names[] = {"FEHLT", "WIESE", "", "ERDE"};
  // The first name has no bitmap and the third is empty. Both are dropped, so WIESE moves from 1
  // to 0 and ERDE from 3 to 1.
  for (int i = 0; i < 4; ++i) std::snprintf(d.d.texture_names[i], 64, "%s", names[i]);
  FloorPtr f(d3fl_CreateFloor(&d));
  ASSERT_TRUE(f);
  // A name without its "_high" bitmap is dropped and the next one moves up.
  EXPECT_STREQ(f->slot_name[0], "WIESE");
  EXPECT_STREQ(f->slot_name[1], "ERDE");
  EXPECT_STREQ(f->slot_name[2], "");
  ASSERT_NE(f->slot[0], nullptr);
  EXPECT_STREQ(f->slot[0]->name, "WIESE_high");
  EXPECT_EQ(f->slot[0]->material & 0xFF, 255);
  EXPECT_EQ(f->slot[2], nullptr);

  // Cleared so that the check below sees only what the next call sets; a new floor already carries
  // the changed mark.
  f->flags = 0;
  EXPECT_EQ(d3fl_SetFloorTexture(f.f, "WEG", 0), 0);
  EXPECT_STREQ(f->slot_name[0], "WEG");
  EXPECT_EQ(f->flags & D3FL_CHANGED, D3FL_CHANGED);
  f->flags = 0;
  // A failed load empties the slot but does not set the changed mark.
  EXPECT_EQ(d3fl_SetFloorTexture(f.f, "FEHLT", 1), -1);
  EXPECT_STREQ(f->slot_name[1], "");
  EXPECT_EQ(f->slot[1], nullptr);
  EXPECT_EQ(f->flags & D3FL_CHANGED, 0);

  // Slot -1 asks for the first free slot. That is 1, which the failed call above has just emptied,
  // while 0 holds WEG.
  EXPECT_EQ(d3fl_LoadFloorTexture(f.f, "PFLASTER", -1), 1);
  // The slots are numbered 0 to 7, so 8 is the first number past the end.
  EXPECT_EQ(d3fl_LoadFloorTexture(f.f, "WIESE", 8), -1);
  EXPECT_EQ(d3fl_LoadFloorTexture(f.f, std::string(60, 'A').c_str(), 3), -1);  // no room for "_high"
  // The same texture may stand in several slots; each call takes the next free one until 2 to 7
  // are full.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(d3fl_LoadFloorTexture(f.f, "ERDE", -1), i);
  EXPECT_EQ(d3fl_LoadFloorTexture(f.f, "ERDE", -1), -1);  // no free slot
  EXPECT_EQ(d3fl_LoadFloorTexture(nullptr, "ERDE", 0), -1);
}

TEST_F(FloorTest, Defaults) {
  // Only the low bits of the shading value are kept: 0x14 comes back as 4, and a floor made
  // afterwards takes over that 4.
  d3fl_SetFloorDefaults(3, 0x14);
  EXPECT_EQ(d3fl_FloorDetail(), 3);
  EXPECT_EQ(d3fl_DefaultShading(), 4);
  d3fl_SetFloorDetail(1);
  EXPECT_EQ(d3fl_FloorDetail(), 1);
  Desc d(8);
  FloorPtr f(d3fl_CreateFloor(&d));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->shading, 4);
  // The defaults belong to no floor and would outlast this test, so they are put back to zero for
  // the tests that follow.
  d3fl_SetFloorDefaults(0, 0);
}

// ---- height query -------------------------------------------------------------------------

// Heights of cell (2, 3) and its neighbours; the level-2 and level-4 cells
// around them; a wrapped corner at (7, 7).
uint8_t QueryHeight(int r, int c) {
  // Points not listed are 0. The cell at (2, 3) has the corners 10, 20, 30, 60; the level-2 cell
  // from (2, 2) to (4, 4) has 8, 20, 40, 100; the level-4 cell from (0, 0) to (4, 4) has 0, 40, 0,
  // 100. All three contain the position (3.4, 2.1), so the result tells which level was used.
  struct P {
    int r, c, h;
  } const pts[] = {{2, 3, 10}, {2, 4, 20}, {3, 3, 30}, {3, 4, 60}, {2, 2, 8},  {4, 2, 40}, {4, 4, 100},
                   {0, 4, 40}, {7, 7, 50}, {7, 0, 30}, {0, 7, 20}, {1, 1, 10}};
  for (const P& p : pts)
    if (p.r == r && p.c == c) return static_cast<uint8_t>(p.h);
  return 0;
}

TEST_F(FloorTest, HeightQuery) {
  Desc d(8);
  d.height = Map(8, QueryHeight);
  FloorPtr f(d3fl_CreateFloor(&d));
  ASSERT_TRUE(f);
  // With u and v as the position inside the cell, the first split gives, for u > v, 10 + 0.4 * (20
  // - 10) + 0.1 * (60 - 20) = 18. The second split uses the other diagonal: 10 + 0.4 * 10 + 0.1 *
  // (30 - 10) = 16. At level 2, u is (3.4 - 2) / 2 = 0.7 and v is 0.05, so 8 + 0.7 * 12 + 0.05 *
  // 80 = 20.4.
  struct Case {
    const char* what;
    // Grid position in columns and rows. The expected cell is the position plus 0.5, cut towards
    // zero: 1.7 gives 2, -1.2 gives 0 and is still inside, -1.6 gives -1 and 7.5 gives 8, both
    // outside. In "half cell before" v is therefore 1.7 - 2 = -0.3, and the plane is continued
    // backwards: 10 + 2 - 12 = 0.
    float fc, fr;
    int split;      // level-1 bit 7 of cell (2, 3), level-2 of (1, 1) or level-4 of (0, 0)
    int visible;    // the tile's visible byte
    int use_level;
    bool inside;
    int col, row;
    float value;    // height byte value
  } cases[] = {
      {"first split, upper", 3.4f, 2.1f, 0, 1, 1, true, 3, 2, 18.0f},
      {"first split, lower", 3.1f, 2.4f, 0, 1, 1, true, 3, 2, 21.0f},
      {"second split, upper", 3.4f, 2.1f, 1, 1, 1, true, 3, 2, 16.0f},
      {"second split, lower", 3.1f, 2.4f, 1, 1, 1, true, 3, 2, 19.0f},
      {"half cell before", 3.2f, 1.7f, 0, 1, 1, true, 3, 2, 0.0f},
      {"wrapped corner", 7.3f, 7.2f, 0, 1, 1, true, 7, 7, 38.0f},
      {"level 2", 3.4f, 2.1f, 0, 2, 1, true, 3, 2, 20.4f},
      {"level 2, second split", 3.4f, 2.1f, 1, 2, 1, true, 3, 2, 18.0f},
      {"level 2, second split, far", 3.4f, 3.4f, 1, 2, 1, true, 3, 3, 58.0f},
      {"level 4", 3.4f, 2.1f, 0, 4, 1, true, 3, 2, 65.5f},
      {"level 4 unused", 3.4f, 2.1f, 0, 4, 0, true, 3, 2, 18.0f},
      {"level 3 counts as 1", 3.4f, 2.1f, 0, 3, 1, true, 3, 2, 18.0f},
      {"fc -1.2", -1.2f, 0.0f, 0, 1, 1, true, 0, 0, -12.0f},
      {"fr -0.6", 0.0f, -0.6f, 0, 1, 1, true, 0, 0, -6.0f},
      {"fc n - 0.5", 7.5f, 2.0f, 0, 1, 1, false, 8, 2, 0.0f},
      {"fr -1.6", 2.0f, -1.6f, 0, 1, 1, false, 2, -1, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One split byte per cell: 8 x 8 at level 1, 4 x 4 at level 2 and 2 x 2 at level 4. They are
    // cleared for each case because the one before may have set them.
    std::memset(f->split[0], 0, 64);
    std::memset(f->split[1], 0, 16);
    std::memset(f->split[2], 0, 4);
    if (c.split) {
      // The same choice is made in the three cells around the position, so a case holds for
      // whichever level its visible byte selects.
      f->split[0][2 * 8 + 3] = D3FL_SPLIT_ALT;
      f->split[1][1 * 4 + 1] = D3FL_SPLIT_ALT;
      f->split[2][0] = D3FL_SPLIT_ALT;
    }
    // Besides hidden and shown, this byte gives the level of detail that the query follows when
    // use_level is set.
    for (tp_floortile& t : f->tiles) t.visible = static_cast<uint8_t>(c.visible);
    // The y of 123 is far from all expected heights and must not affect the result; only x and z
    // choose the cell. Multiplying by row_axis.z turns rising rows into falling z.
    const tp_vec pos{f->origin.x + c.fc * f->col_axis.x, 123.0f, f->origin.z + c.fr * f->row_axis.z};
    // Values that no case expects, so an output left unwritten is noticed. Column and row must be
    // filled in even when the position is outside.
    int col = -99, row = -99;
    float h = -1.0f;
    ASSERT_EQ(d3fl_GetFloorHeight(f.f, &pos, c.use_level, &col, &row, &h), c.inside);
    EXPECT_EQ(col, c.col);
    EXPECT_EQ(row, c.row);
    // Outside the floor no height is defined, so only the return value and the cell are checked.
    if (!c.inside) continue;
    EXPECT_NEAR(h, c.value * 0.5f - 32.0f, 1e-3f);
    col = row = -99;
    // The height pointer may be null for callers that want only the cell.
    EXPECT_TRUE(d3fl_GetFloorHeight(f.f, &pos, c.use_level, &col, &row, nullptr));
    EXPECT_EQ(col, c.col);
  }
}

// Picking projects the visible tiles' points with the device's view: the
// nearest point within the radius wins; hidden tiles are not searched.
TEST_F(FloorTest, PickFloor) {
  // All heights are 64 at scale 1, so the floor is flat at world y 0 and points differ on screen
  // only by row and column.
  Desc d(16, 64, 0);
  d.d.spacing = 4.0f;
  d.d.height_scale = 1.0f;
  FloorPtr f(d3fl_CreateFloor(&d));
  ASSERT_TRUE(f);
  pl_gfx8_viewport vp{0, 0, 640, 480, 0.0f, 1.0f};
  ASSERT_EQ(pl_gfx8_SetViewport(&vp), PL_GFX8_OK);
  pl_Matrix view{}, proj{};
  // The eye stands one unit off the vertical. Looking straight down would make the view direction
  // parallel to the up vector, and a look-at matrix cannot be built from that.
  const pl_Vec3 eye{0, 80, -1}, at{0, 0, 0}, up{0, 1, 0};
  pl_MatrixLookAtLH(&view, &eye, &at, &up);
  pl_MatrixPerspectiveFovLH(&proj, 1.0f, 640.0f / 480.0f, 1.0f, 500.0f);
  ASSERT_EQ(pl_gfx8_SetTransform(PL_TS_VIEW, view.m), PL_GFX8_OK);
  ASSERT_EQ(pl_gfx8_SetTransform(PL_TS_PROJECTION, proj.m), PL_GFX8_OK);
  // The same numbers as in vp, in the form pl_Vec3Project takes.
  const float port[6] = {0, 0, 640, 480, 0, 1};
  // The active camera's transform comes first; move it off the world origin.
  ASSERT_NE(d3_ActiveCamera, nullptr);
  const tp_vec cam_pos{3.0f, 5.0f, -2.0f};
  d3_SetObjectPos(d3_ActiveCamera, &cam_pos);
  pl_Matrix cam{};
  d3_GetObjectMatrix(nullptr, d3_ActiveCamera, 0, &cam);
  // The matrix moves the world against the camera, so the camera's x of 3 appears as -3.
  EXPECT_FLOAT_EQ(cam.m[12], -3.0f);
  // Computes where a floor point must appear, with the camera matrix in the place of the world
  // matrix. The picks below are compared with this independent result.
  auto screen = [&](int row, int col) {
    const tp_vec w = d3fl_PointPos(f.f, row, col);
    pl_Vec3 p{};
    pl_Vec3Project(&p, &w, port, &proj, &view, &cam);
    return p;
  };
  // Before the first frame no tile counts as visible.
  const pl_Vec3 p = screen(9, 6);
  tp_vec out{};
  EXPECT_EQ(d3fl_PickFloor(f.f, p.x + 1.0f, p.y, 8.0f, &out), -1);
  for (tp_floortile& t : f->tiles) t.visible = 1;
  // The result packs the row into the upper 16 bits and the column into the lower ones. The mouse
  // is one pixel off the point, well within the radius of 8.
  EXPECT_EQ(d3fl_PickFloor(f.f, p.x + 1.0f, p.y, 8.0f, &out), (9 << 16) | 6);
  // The output is the projected point, in pixels and depth, not a world position.
  EXPECT_NEAR(out.x, p.x, 1e-3f);
  EXPECT_NEAR(out.y, p.y, 1e-3f);
  EXPECT_NEAR(out.z, p.z, 1e-6f);
  const pl_Vec3 q = screen(9, 7);
  const float mid = (p.x + q.x) * 0.5f;
  // Three quarters of the way from column 6 to column 7. The two are only about 20 pixels apart,
  // so both lie within the radius of 40 and the nearer one has to win.
  EXPECT_EQ(d3fl_PickFloor(f.f, mid + 0.25f * (q.x - p.x), p.y, 40.0f, &out), (9 << 16) | 7);
  EXPECT_EQ(d3fl_PickFloor(f.f, -500.0f, -500.0f, 8.0f, &out), -1);
  // Each of the 8 x 8 tiles covers two points a side here, so point (9, 6) belongs to tile row 4,
  // column 3, which is index 35.
  f->tiles[(9 / 2) * 8 + 6 / 2].visible = 0;
  EXPECT_NE(d3fl_PickFloor(f.f, p.x + 1.0f, p.y, 8.0f, &out), (9 << 16) | 6);
}

// ---- the floor section --------------------------------------------------------------------

std::vector<uint8_t> WriteSection(const tp_floor* f) {
  // The memory file cannot grow, so the block is made far larger than the sections written here.
  // vfs_fclose returns the number of bytes written, which is then used to cut the block to size; a
  // failure gives an empty vector.
  std::vector<uint8_t> block(8u << 20);
  t_vfs_file* m = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  d3fl_WriteFloorSection(m, f);
  const int n = vfs_fclose(m);
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return block;
}

// Reads a section followed by a marker int; left says whether the marker
// came next (the section was read to its end).
tp_floor* ReadSection(std::vector<uint8_t> bytes, int32_t version, int* read, bool* at_marker = nullptr) {
  // The marker is read after the section through the same file, so it matches only if the reader
  // consumed exactly the section's bytes, neither fewer nor more.
  Bytes b;
  b.Raw(bytes).Int(0x5EC7105E);
  t_vfs_file* m = vfs_OpenMemFile(b.b.data(), static_cast<unsigned>(b.b.size()), "RN");
  tp_floor* f = d3fl_ReadFloorSection(m, version, read);
  int32_t marker = 0;
  const bool got = vfs_fread(&marker, 1, 4, m) == 4 && marker == 0x5EC7105E;
  if (at_marker) *at_marker = got;
  vfs_fclose(m);
  return f;
}

TEST_F(FloorTest, SectionRoundTrip) {
  // A floor from bitmaps with stored water, saved: the maps go embedded.
  Floor("stadt", 16, 16, Map(16, [](int r, int c) { return static_cast<uint8_t>(r * 7 + c * 3); }));
  Floor("stadt_w", 16, 16, Map(16, [](int r, int) { return static_cast<uint8_t>(r < 4 ? 70 : 0); }));
  // Meadow (3) with a row of earth (4) and two ponds of the water slot (5), apart: two regions.
  Floor("stadt_t", 16, 16, Map(16, [](int r, int c) {
          const bool teich = (r == 1 || r == 2) && (c == 1 || c == 2 || c == 9 || c == 10);
          return static_cast<uint8_t>((teich ? 5 : r == 15 ? 4 : 3) + (c == 0) * 0x80);
        }));
  // The values are mostly non-zero and differ from one another, so swapped or omitted fields would
  // show after reading. The second region has no texture, to cover that case too.
  tp_waterregion regions[2]{};
  regions[0].texture = d3_Svc.AddTexture("WASSER_A", 127, (5 << 2) | 1, 0);
  regions[0].alpha = 172;
  regions[0].second = 9;
  regions[0].flags = 3;
  regions[0].alpha_view = 40.0f;
  regions[0].u_speed = 0.25f;
  regions[0].wave_speed[2] = 0.027f;
  regions[0].wave_amp[3] = 31.0f;
  regions[0].sound_kind = 3;
  regions[1].alpha = 10;
  tp_floordesc d{};
  std::snprintf(d.name, 64, "stadt");
  std::snprintf(d.texmap_name, 64, "stadt_t");
  std::snprintf(d.texture_names[0], 64, "WIESE");
  std::snprintf(d.texture_names[1], 64, "ERDE");
  std::snprintf(d.texture_names[2], 64, "WASSER");
  d.spacing = 3.0f;
  d.height_scale = 0.25f;
  d.region_count = 2;
  d.regions = regions;
  FloorPtr a(d3fl_CreateFloor(&d));
  d3_Svc.ReleaseTexture(regions[0].texture);  // the floor holds its own reference
  ASSERT_TRUE(a);
  ASSERT_NE(a->water, nullptr);
  // Moved away from the centred default, which would be -24 in x for 16 points at spacing 3, so
  // the values read back can only come from the section.
  a->origin = tp_vec{1.0f, 2.0f, 3.0f};
  const std::vector<uint8_t> first = WriteSection(a.f);
  // The embedded arrays alone take seven bytes per point: one each for heights, water and
  // textures, and four for an array whose rows are four times as wide.
  ASSERT_GT(first.size(), 16u * 16u * 7u);

  // Remove the bitmaps: the embedded maps are all it needs.
  fs::remove_all(root_ / "boden");
  fs::create_directories(root_ / "boden");
  Reload();
  int read = 0;
  bool end = false;
  FloorPtr b(ReadSection(first, V(0x00BB), &read, &end));
  ASSERT_TRUE(b);
  EXPECT_EQ(read, 1);
  EXPECT_TRUE(end);
  EXPECT_EQ(b->n, 16);
  EXPECT_EQ(std::memcmp(a->height, b->height, 256), 0);
  EXPECT_EQ(std::memcmp(a->texture, b->texture, 256), 0);
  EXPECT_EQ(std::memcmp(a->water, b->water, 256), 0);
  // The bitmap holds 0x83 here, blocked meadow. After the shift the slot is 0 and the blocked mark
  // remains.
  EXPECT_EQ(b->texture[0], 0x80 | (3 - 3));
  EXPECT_STREQ(b->slot_name[2], "WASSER");
  EXPECT_STREQ(b->texmap_name, "stadt_t");
  EXPECT_FLOAT_EQ(b->col_axis.x, 3.0f);
  EXPECT_FLOAT_EQ(b->height_axis.y, 0.25f);
  EXPECT_FLOAT_EQ(b->origin.z, 3.0f);
  ASSERT_EQ(b->region_count, 2);
  const tp_waterregion& r = b->regions[0];
  ASSERT_NE(r.texture, nullptr);
  EXPECT_STREQ(r.texture->name, "WASSER_A");
  EXPECT_EQ(r.texture->speed, 5);
  EXPECT_EQ(r.texture->material & 0xFF, 127);
  EXPECT_EQ(r.frame, r.texture);
  EXPECT_EQ(r.alpha, 172);
  EXPECT_EQ(r.second, 9);
  EXPECT_EQ(r.flags, 3);
  EXPECT_FLOAT_EQ(r.alpha_view, 40.0f);
  EXPECT_FLOAT_EQ(r.wave_speed[2], 0.027f);
  EXPECT_EQ(r.sound_kind, 3);
  EXPECT_EQ(b->regions[1].texture, nullptr);
  // Writing the floor that was read must give the same bytes again, which also covers the fields
  // not compared one by one above.
  EXPECT_EQ(WriteSection(b.f), first);
}

// Older revisions: what each one holds, from hand-made sections; the maps
// come from the bitmaps below revision 0x00AD.
TEST_F(FloorTest, OlderRevisions) {
  // The bitmap heights are 5 while the embedded ones below are 1, so height[9] shows which source
  // a revision used.
  Floor("alt", 8, 8, std::vector<uint8_t>(64, 5));
  Floor("alt_t", 8, 8, std::vector<uint8_t>(64, 1));
  Floor("alt_w", 8, 8, std::vector<uint8_t>(64, 6));
  // Writes one water region as the given revision stores it: the view value exists from 0x00B6 and
  // the sound from 0x00B9. Older revisions must get their defaults, 63 and 0.
  auto region = [](Bytes& b, int rev) {
    b.Str("").Byte(0).Byte(0).Byte(0).Byte(200).Byte(1).Byte(1).Byte(0);
    if (rev >= 0x00B6) b.Float(50.0f);
    b.Float(0.5f).Float(0.25f);
    for (int i = 0; i < 4; ++i) b.Float(0.3f);
    for (int i = 0; i < 4; ++i) b.Float(2.0f);
    if (rev >= 0x00B9) b.Int(4);
  };
  // Stored water stays only on a floor with a water slot: the revisions with water name one.
  auto names = [](Bytes& b, int k, bool wasser) {
    // Only the last name is filled. Empty names are dropped, so it is expected in slot 0 after
    // loading.
    for (int i = 0; i < k; ++i) b.Str(i == k - 1 ? (wasser ? "WASSER" : "WIESE") : "");
  };
  // The wave speed is stored as 0.3 in each region. Revision 0x00AB is expected to yield a third
  // of it, 0.1, and from 0x00AC on the number is taken as it stands.
  struct Case {
    int rev;
    bool origin;
    float wave, view;
    int sound;
  } cases[] = {
      {0x000D, false, 0, 0, 0},    {0x000F, true, 0, 0, 0},     {0x00A9, true, 0, 0, 0},     {0x00AB, true, 0.1f, 63, 0},
      {0x00AC, true, 0.3f, 63, 0}, {0x00B8, true, 0.3f, 50, 0}, {0x00BA, true, 0.3f, 50, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rev);
    // Builds the section field by field in file order. A block written for the wrong revision
    // would shift all that follows, and the marker check would fail.
    Bytes b;
    b.Str("alt");
    if (c.rev >= 0x00AD) b.Int(8).Array(8, 8, 1);
    if (c.rev >= 0x00AA) {
      b.Byte(1).Int(1);
      if (c.rev >= 0x00AD) b.Array(8, 8, 6);
      region(b, c.rev);
    }
    b.Str("alt_t");
    if (c.rev >= 0x00AD) b.Array(8, 8, 1);
    if (c.rev <= 0x000F) names(b, 5, false);
    names(b, c.rev >= 0x00B0 ? 8 : 6, c.rev >= 0x00AA);
    b.Float(2.0f).Float(1.0f);
    if (c.rev <= 0x000F)
      for (int i = 0; i < 256; ++i) b.Str("x");
    // The origin is stored from 0x000E on. Before that the floor is centred: 8 points at spacing 2
    // give an x of -8.
    if (c.rev >= 0x000E) b.Float(7.0f).Float(8.0f).Float(9.0f);
    int read = 0;
    bool end = false;
    FloorPtr f(ReadSection(b.b, V(c.rev), &read, &end));
    ASSERT_TRUE(f);
    EXPECT_TRUE(end);
    EXPECT_EQ(f->height[9], c.rev >= 0x00AD ? 1 : 5);
    EXPECT_FLOAT_EQ(f->origin.x, c.origin ? 7.0f : -8.0f);
    EXPECT_STREQ(f->slot_name[0], c.rev >= 0x00AA ? "WASSER" : "WIESE");
    if (c.rev >= 0x00AA) {
      ASSERT_EQ(f->region_count, 1);
      ASSERT_NE(f->water, nullptr);
      EXPECT_EQ(f->water[3], 6);
      EXPECT_NEAR(f->regions[0].wave_speed[1], c.wave, 1e-6f);
      EXPECT_FLOAT_EQ(f->regions[0].alpha_view, c.view);
      EXPECT_EQ(f->regions[0].sound_kind, c.sound);
      EXPECT_EQ(f->regions[0].flags, 1);
      EXPECT_EQ(f->regions[0].alpha, 200);
    } else {
      EXPECT_EQ(f->water, nullptr);
    }
  }
  // Starts at 1 so that the check below proves the reader itself set it to 0 for a revision it
  // refuses.
  int read = 1;
  EXPECT_EQ(ReadSection(Bytes().Str("alt").b, V(0x0008), &read), nullptr);
  EXPECT_EQ(read, 0);
  EXPECT_NE(g_messages.back().find("Incompatible Floor-Versions"), std::string::npos);
}

// Damaged sections: a cut anywhere is unreadable; a wrong-sized array or an
// absurd side is read past and counts as absent (the bitmap is tried); an
// absurd region count keeps no stored water.
TEST_F(FloorTest, DamagedSections) {
  // Builds a section of revision 0x00BB that can be wrong in chosen places. array_count is the row
  // count written into each array; if it differs from n, the array has the wrong size but can
  // still be read past. Sides out of range get arrays of width 0, and a negative region count is
  // written without water heights or regions.
  auto section = [](int n, int32_t array_count, int32_t regions, const char* name = "kaputt") {
    Bytes b;
    b.Str(name).Int(n).Array(array_count, n > 0 && n < 2048 ? n : 0, 3).Array(array_count, n > 0 && n < 2048 ? 4 * n : 0, 0);
    b.Byte(regions != 0 ? 1 : 0);
    if (regions != 0) {
      b.Int(regions);
      if (regions > 0) {
        b.Array(array_count, n > 0 && n < 2048 ? n : 0, 4);
        for (int i = 0; i < regions; ++i) {
          b.Str("").Byte(0).Byte(0).Byte(0).Byte(1).Byte(2).Byte(0).Byte(0).Float(63);
          for (int k = 0; k < 10; ++k) b.Float(0);
          b.Int(0);
        }
      }
    }
    b.Str("kaputt_t").Array(array_count, n > 0 && n < 2048 ? n : 0, 1);
    for (int i = 0; i < 8; ++i) b.Str(i ? "" : "ERDE");
    b.Float(1).Float(1).Float(0).Float(0).Float(0);
    return b.b;
  };
  const std::vector<uint8_t> good = section(8, 8, 1);
  {
    int read = 0;
    FloorPtr f(ReadSection(good, V(0x00BB), &read));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->height[0], 3);
  }
  // Cut at every length: unreadable, nothing made.
  for (size_t len = 0; len < good.size(); ++len) {
    int read = 1;
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(len));
    // ReadSection is not used here because its marker would supply extra bytes behind the cut. The
    // empty cut may yield no file at all, so the reader must also cope with null, and the close is
    // guarded.
    t_vfs_file* m = vfs_OpenMemFile(const_cast<uint8_t*>(cut.data()), static_cast<unsigned>(cut.size()), "RN");
    tp_floor* f = d3fl_ReadFloorSection(m, V(0x00BB), &read);
    if (m) vfs_fclose(m);
    EXPECT_EQ(f, nullptr) << len;
    EXPECT_EQ(read, 0) << len;
    d3fl_DestroyFloor(f);
  }

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // These two are separate results. read means the section was consumed to its end, so the scene
    // file can go on; made means a floor came out of it. A wrong array is read past, but with no
    // bitmap to replace it no floor is made, while a bad region count costs only the water.
    bool read, made;
    int regions;
  } cases[] = {
      {"array of 7 rows", section(8, 7, 1), true, false, 0},
      {"side 12", section(12, 12, 1), true, false, 0},
      {"side 4096", section(4096, 0, 1), true, false, 0},
      {"side -8", section(-8, 0, 0), true, false, 0},
      {"255 regions", section(8, 8, 255), true, true, 0},
      {"region count -3", section(8, 8, -3), true, true, 0},
      {"region count 2^30", Bytes().Str("k").Int(8).Array(8, 8, 3).Array(8, 32, 0).Byte(1).Int(1 << 30).Array(8, 8, 4).b,
       false, false, 0},
      {"negative array head", Bytes().Str("k").Int(8).Int(-1).Int(8).b, false, false, 0},
      {"string past its end", Bytes().Str("k").Int(8).Raw({'a', 'b'}).b, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Neither 0 nor 1, so a reader that leaves it unset fails the check.
    int read = -1;
    bool end = false;
    FloorPtr f(ReadSection(c.bytes, V(0x00BB), &read, &end));
    EXPECT_EQ(read, c.read ? 1 : 0);
    EXPECT_EQ(static_cast<bool>(f), c.made);
    // After an unreadable section the position in the file means nothing, so the marker counts
    // only when read is set.
    if (c.read) { EXPECT_TRUE(end); }
    if (f) { EXPECT_EQ(f->region_count, c.regions); }
    if (f) { EXPECT_EQ(f->water, nullptr); }
  }
  // A wrong-sized array is absent: the bitmaps are tried.
  Floor("kaputt", 8, 8, std::vector<uint8_t>(64, 44));
  Floor("kaputt_t", 8, 8, std::vector<uint8_t>(64, 1));
  int read = 0;
  FloorPtr f(ReadSection(section(8, 7, 0), V(0x00BB), &read));
  ASSERT_TRUE(f);
  // 44 comes from the bitmap; the embedded array, with 7 rows instead of 8, holds 3.
  EXPECT_EQ(f->height[0], 44);
  EXPECT_FALSE(g_messages.empty());
}

// Checks the floor entries in the service table and the skipped mark, which lets a caller tell a
// section read without yielding a floor from one that could not be read. The reader returns null
// in both cases.
TEST_F(FloorTest, ServicesEntries) {
  EXPECT_NE(d3_Svc.ReadFloorSection, nullptr);
  EXPECT_NE(d3_Svc.WriteFloorSection, nullptr);
  EXPECT_NE(d3_Svc.DestroyFloor, nullptr);
  EXPECT_NE(d3_Svc.FloorMemSize, nullptr);
  ASSERT_NE(d3_Svc.FloorSectionSkipped, nullptr);
  // Read to its end without a floor (no bitmaps): skipped, once.
  Bytes b;
  // An empty map name is followed by no side and no arrays, so the section is complete without any
  // map data.
  b.Str("").Byte(0).Str("");
  for (int i = 0; i < 8; ++i) b.Str("");
  b.Float(1).Float(1).Float(0).Float(0).Float(0);
  t_vfs_file* m = vfs_OpenMemFile(b.b.data(), static_cast<unsigned>(b.b.size()), "RN");
  EXPECT_EQ(d3_Svc.ReadFloorSection(m, V(0x00BB)), nullptr);
  vfs_fclose(m);
  EXPECT_EQ(d3_Svc.FloorSectionSkipped(), 1);
  // Asking for the mark also clears it, so a second question gets 0.
  EXPECT_EQ(d3_Svc.FloorSectionSkipped(), 0);
  // Cut to four bytes, the section cannot be read to its end. That counts as a failure and must
  // not set the skipped mark.
  b.b.resize(4);
  m = vfs_OpenMemFile(b.b.data(), static_cast<unsigned>(b.b.size()), "RN");
  EXPECT_EQ(d3_Svc.ReadFloorSection(m, V(0x00BB)), nullptr);
  vfs_fclose(m);
  EXPECT_EQ(d3_Svc.FloorSectionSkipped(), 0);
}

}  // namespace fl_test
