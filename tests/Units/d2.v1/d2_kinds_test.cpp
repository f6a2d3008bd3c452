// Object kinds and the window calls that need pictures or surfaces: the layer
// opened on the offscreen display device over a small catalogue made here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "pl_window.h"
#include "png_io.h"
#include "shp.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// Entries of the test catalogue.
enum : int {
  // These numbers appear again as literals in the manifest that BuildCatalogue writes, so both
  // must change together. Sub-images take the numbers right after their bank, which is why the
  // list has gaps.
  kFont = 0,      // type 7: 256 cells; 'A' advance 10 kerning 1, ' ' advance 3
  kFontB = 1,     // the same glyphs: standard font + 1 (space 4)
  kFontC = 2,     // standard font + 2 (space 8)
  kIcons = 3,     // _WIN_ICONS, 3 cells of 16 x 16; 4 and 5 its sub-images
  kPic = 6,       // type 1, 20 x 10
  kButton = 7,    // text button bank: 6 cells of 8 x 20
  kSlider = 8,    // 8 cells of 10 x 12; 9..15 its sub-images
  kAnim = 16,     // type 4, 2 cells of 12 x 12
  kRaw17 = 17,    // type 17, 16 bytes: width 33, height 44
  kBank8 = 18,    // type 8, 2 cells of 16 x 16; 19 its sub-image (type 8)
  kArrows = 20,   // 2 cells of 16 x 16; 21 its sub-image
  // One more than the last sub-image, 21. SetUp compares it with the count the layer loaded, and
  // the tests use it as the first entry number that does not exist.
  kCount = 22,
};

// Writes a w x h picture of one opaque grey. The tests look at sizes, references and positions, so
// the content does not matter. A failed ASSERT here leaves only this helper, and the caller goes
// on to the next picture.
void WritePng(const fs::path& p, int w, int h) {
  png_Image img;
  img.w = w;
  img.h = h;
  img.argb.assign(static_cast<size_t>(w) * h, 0xFF808080u);
  std::string err;
  ASSERT_TRUE(png_Write(p.string(), img, &err)) << err;
}

// Builds gfx/test.gfx in the scratch folder once per test program run.
std::string BuildCatalogue() {
  // The pictures, the raw file and the manifest lie directly in this folder, while the finished
  // catalogue goes to its gfx subfolder.
  const fs::path dir = fs::current_path() / "cat";
  fs::create_directories(dir / "gfx");
  WritePng(dir / "font.png", 64, 64);
  WritePng(dir / "icons.png", 48, 16);
  WritePng(dir / "pic.png", 20, 10);
  WritePng(dir / "button.png", 48, 20);
  WritePng(dir / "slider.png", 80, 12);
  WritePng(dir / "anim.png", 24, 12);
  WritePng(dir / "b8.png", 32, 16);
  WritePng(dir / "arrows.png", 32, 16);
  {
    // The inner block closes the stream, so the bytes are on disk before mkgfx reads the file.
    std::ofstream raw(dir / "raw17.bin", std::ios::binary);
    const unsigned char bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33, 0, 44, 0};
    raw.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  std::ofstream m(dir / "test.manifest");
  // Cells of 4 x 4 in a 64 x 64 picture give 256 cells, one for each byte value. 65 and 32 are the
  // codes of 'A' and the space. The values 10, 1 and 3 are the advances and the kerning behind the
  // widths expected by the text tests.
  const char* font_attrs = "  cells 4 4\n  attr 65:12 10\n  attr 65:8 1\n  attr 32:12 3\n";
  m << "entry 0 _FONT\n  type 7\n  flags 0x1\n  image font.png\n" << font_attrs;
  m << "entry 1 FONT_B\n  type 7\n  image font.png\n" << font_attrs;
  m << "entry 2 FONT_C\n  type 7\n  image font.png\n" << font_attrs;
  // The two sub-images take entries 4 and 5, so the next entry written by hand has to be 6. The
  // slider bank does the same with 9 to 15.
  m << "entry 3 _WIN_ICONS\n  image icons.png\n  cells 16 16\n  subs 2\n";
  m << "entry 6 PIC\n  type 1\n  image pic.png\n";
  m << "entry 7 BUTTON\n  image button.png\n  cells 8 20\n";
  m << "entry 8 SLIDER\n  image slider.png\n  cells 10 12\n  subs 7\n";
  m << "entry 16 ANIM\n  type 4\n  image anim.png\n  cells 12 12\n";
  m << "entry 17 RAW17\n  type 17\n  raw raw17.bin\n";
  m << "entry 18 BANK8\n  type 8\n  image b8.png\n  cells 16 16\n  subs 1 8\n";
  m << "entry 20 ARROWS\n  image arrows.png\n  cells 16 16\n  subs 1\n";
  // Closed by hand because the tool below reads the manifest while m is still in scope; buffered
  // lines would otherwise be missing from it.
  m.close();
  const std::string cmd = zt_Tool("mkgfx") + " " + (dir / "gfx" / "test.gfx").string() + " " +
                          (dir / "test.manifest").string() + " > mkgfx_out.txt 2>&1";
  // EXPECT and not ASSERT, since a function that returns a value cannot use the fatal form. If the
  // tool fails, its output is in mkgfx_out.txt in the current folder.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  // The slash at the end belongs to the folder argument of d2_Open, which gets the file name
  // separately.
  return dir.string() + "/";
}

// Every test gets a freshly opened device and layer over the shared catalogue, so handles, input
// numbers and window numbers start from the same state each time. TearDown also serves as a leak
// check for each test, even one that leaves its objects open.
class D2Kinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = new std::string(BuildCatalogue()); }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // The block count is taken after the device opens and before the layer does, so that it covers
  // the device but nothing of d2. Messages from opening are dropped, and a test then finds only
  // those it caused itself.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", 800, 600, 800, 600, 8192));
    blocks_ = m_GetTotals().cur_blocks;
    ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, folder_->c_str(), "test.gfx"), 1);
    ASSERT_EQ(d2_Gfx.count, kCount);
    err_Captured().clear();
  }
  // The reverse order of SetUp: the layer closes first, the count is compared while the device is
  // still open, and the device goes last. Closing the device earlier would spoil the comparison,
  // because its own blocks are part of blocks_.
  void TearDown() override {
    d2_Close();
    EXPECT_EQ(m_GetTotals().cur_blocks, blocks_);  // everything of the layer is freed
    d2t_CloseDevice();
  }
  // The number of references the layer holds on a catalogue entry. For sub-images the count is
  // kept at the bank's main entry, so tests ask for kIcons and not for kIcons + 2.
  static int Ref(int entry) { return d2_Gfx.obj[entry].refcount; }
  static std::vector<int> ZOrder() {
    std::vector<int> v;
    for (int k = 0; k < D2_MAX_OBJ && d2_zorder[k]; ++k) v.push_back(d2_zorder[k]->handle);
    return v;
  }
  // Counts the objects in use. D2_MAX_HANDLE is itself a handle, hence the <=.
  static int InUse() {
    int n = 0;
    for (int h = 0; h <= D2_MAX_HANDLE; ++h) n += d2_Obj[h].inuse;
    return n;
  }
  static std::string* folder_;
  int blocks_ = 0;
};
std::string* D2Kinds::folder_ = nullptr;

TEST_F(D2Kinds, TextWidthFollowsAdvanceKerningAndSpaces) {
  EXPECT_EQ(d2_Sym[D2_SYM_FONT], kFont);
  // Every width ends with a constant 2, which is all that an empty text has.
  EXPECT_EQ(d2_TextWidth("", kFont), 2);
  // The 12 is the advance of 10 plus 2. A second 'A' directly behind it counts 11, because its
  // kerning of 1 comes off.
  EXPECT_EQ(d2_TextWidth("A", kFont), 12 + 2);
  EXPECT_EQ(d2_TextWidth("AA", kFont), 12 + 11 + 2);
  // After a space the kerning is not taken off; '~' counts nothing.
  EXPECT_EQ(d2_TextWidth("A A", kFont), 12 + 13 + 12 + 2);
  // The second 'A' still loses its kerning, so '~' does not break the pair as a space does: 25,
  // the same as for "AA".
  EXPECT_EQ(d2_TextWidth("A~A", kFont), 12 + 11 + 2);
  // Space width 8 for the standard font and the standard font + 2, 4 otherwise.
  EXPECT_EQ(d2_TextWidth(" ", kFontC), 13 + 2);
  // A space counts its advance of 3, plus 2, plus the space width of the font: 3 + 2 + 4 = 9 here,
  // against 3 + 2 + 8 = 13 for kFont and kFontC.
  EXPECT_EQ(d2_TextWidth(" ", kFontB), 9 + 2);
  // Font -1 is accepted and gives 14, the width 'A' has in all three test fonts.
  EXPECT_EQ(d2_TextWidth("A", -1), 14);
}

// Opens one entry of each picture type and checks what the object takes over from the catalogue. A
// sub-image gets its offset from the bank in sub, and the type 8 bank makes an object that is a
// button at once.
TEST_F(D2Kinds, PicturesByType) {
  struct Case {
    int entry, type, w, h, sub, button;
  } cases[] = {
      {kPic, D2_PICTURE, 20, 10, 0, 0},
      {kIcons, D2_BANKPIC, 16, 16, 0, 0},
      {kIcons + 2, D2_BANKPIC, 16, 16, 2, 0},
      {kBank8 + 1, D2_BANKBUTTON, 16, 16, 1, 1},
      {kRaw17, D2_TYPE17, 33, 44, 2, 0},
  };
  // Each object is closed before the next one opens, so the reference counts seen inside the loop
  // belong to the current case alone.
  for (const Case& c : cases) {
    const int h = d2_OpenObj(5, 6, c.entry);
    ASSERT_GE(h, 0) << c.entry;
    const d2_obj_t& o = d2_Obj[h];
    EXPECT_EQ(o.type, c.type) << c.entry;
    EXPECT_EQ(o.id, c.entry);
    EXPECT_EQ(o.w, c.w) << c.entry;
    EXPECT_EQ(o.h, c.h) << c.entry;
    EXPECT_EQ(o.sub, c.sub) << c.entry;
    EXPECT_EQ(o.button, c.button) << c.entry;
    EXPECT_EQ(o.display, 2);
    EXPECT_EQ(o.underlay, -1);
    EXPECT_EQ(o.font, kFont);
    EXPECT_EQ(o.clip_r, 800);
    EXPECT_EQ(o.clip_b, 600);
    EXPECT_NE(o.data, nullptr);
    // The reference sits at the bank's main entry: entry 5 with sub 2 is counted at 3, and entry
    // 19 with sub 1 at 18. Pictures and banks opened by their own number count at themselves.
    // kRaw17 has to be named, because its sub of 2 is not an offset and would lead to entry 15.
    EXPECT_EQ(Ref(c.entry < kIcons + 1 || c.entry == kPic || c.entry == kRaw17 ? c.entry : c.entry - c.sub), 1)
        << c.entry;
    if (c.type == D2_BANKPIC || c.type == D2_BANKBUTTON) {
      // These fields are checked for bank types only; the box has the size of one cell.
      EXPECT_EQ(o.capdx, -1);
      EXPECT_EQ(o.boxw, 16);
      EXPECT_EQ(o.boxh, 16);
    }
    d2_CloseObj(h);
  }
  // After the loop no entry may still be referenced, whichever case used it.
  for (int e = 0; e < kCount; ++e) EXPECT_LE(Ref(e), 0) << e;
  EXPECT_TRUE(err_Captured().empty());
}

// An invalid entry must give -1 from each creator and leave no object behind, either on the screen
// or in a window's list.
TEST_F(D2Kinds, BadEntriesAreRefused) {
  const int before = InUse();
  EXPECT_EQ(d2_OpenObj(0, 0, -1), -1);
  // kCount is the first number past the end, so this checks the upper limit exactly.
  EXPECT_EQ(d2_OpenObj(0, 0, kCount), -1);
  EXPECT_EQ(d2_OpenTextButton(0, 0, -1, "x"), -1);
  EXPECT_EQ(d2_OpenInputIcon(0, 0, -3, D2I_NUMBER), -1);
  EXPECT_EQ(d2_OpenSlider(0, 0, 50, 0, 10, -1, D2S_HORIZONTAL), -1);
  EXPECT_EQ(d2_OpenTextButton(0, 0, kRaw17, "x"), -1);  // not a bank
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  EXPECT_EQ(d2_OpenObjInWin(0, 0, -1, w), -1);
  // The one additional object is the window's own; it does not count in the window's objcount.
  EXPECT_EQ(InUse(), before + 1);
  EXPECT_EQ(d2_Win[w].objcount, 0);
  const int p = d2_OpenObj(0, 0, kPic);
  // A refused change returns 0 and leaves the old picture in place together with its single
  // reference.
  EXPECT_EQ(d2_SetObjImage(p, -1), 0);
  EXPECT_EQ(d2_Obj[p].id, kPic);
  EXPECT_EQ(Ref(kPic), 1);
}

// An animated object keeps the number of its slot in shp_Anims in sub. The slot has a position of
// its own that must follow the object, and it is free when its bank is null.
TEST_F(D2Kinds, AnimationsTakeASlotAndFreeIt) {
  const int h = d2_OpenObj(30, 40, kAnim);
  ASSERT_GE(h, 0);
  const d2_obj_t& o = d2_Obj[h];
  EXPECT_EQ(o.type, D2_ANIM);
  ASSERT_GE(o.sub, 0);
  ASSERT_LT(o.sub, SHP_MAX_ANIMS);
  // A copy, because o refers to the live object and d2_SetObjImage may put another slot number
  // into sub.
  const int slot = static_cast<int>(o.sub);
  EXPECT_NE(shp_Anims[slot].bank, nullptr);
  EXPECT_EQ(o.w, 12);
  EXPECT_EQ(o.h, 12);
  d2_SetObjPos(50, 60, h);
  EXPECT_EQ(shp_Anims[slot].x, 50);
  EXPECT_EQ(shp_Anims[slot].y, 60);
  // Counts the slots that have a bank, so that a slot left behind by a picture change shows up as
  // a 2.
  auto used = [] {
    int n = 0;
    for (const shp_anim_t& a : shp_Anims) n += a.bank != nullptr;
    return n;
  };
  EXPECT_EQ(used(), 1);
  // A new picture restarts the slot; none is lost.
  ASSERT_EQ(d2_SetObjImage(h, kAnim), 1);
  EXPECT_EQ(used(), 1);
  ASSERT_GE(o.sub, 0);
  EXPECT_NE(shp_Anims[o.sub].bank, nullptr);
  // Setting the same entry again must neither add a reference nor drop the last one.
  EXPECT_EQ(Ref(kAnim), 1);
  d2_CloseObj(h);
  EXPECT_EQ(used(), 0);
  EXPECT_EQ(Ref(kAnim), 0);
  // A text object cannot take a picture: the call returns 0 and the entry it was offered stays
  // unreferenced.
  EXPECT_EQ(d2_SetObjImage(d2_ShowTxt(0, 0, "t"), kPic), 0);
  EXPECT_EQ(Ref(kPic), 0);
}

// The creators differ in whether they subtract the scroll offset and in what they add to the
// content height. With the window at 100, 50 and scrolled by 7, 20, each rule gives a different
// number. Every checked content height that changes is larger than the one before, so each
// creator's own contribution can be seen.
TEST_F(D2Kinds, InWinPlacementAndContentHeight) {
  const int w = d2_OpenWindow(100, 50, 300, 200, 0);
  d2_t& r = d2_Win[w];
  r.scrollx = 7;
  r.scrolly = 20;
  // x is 100 + 10 - 7 = 103 and y is 50 + 30 - 20 = 60. The content height starts from the
  // scrolled y of 10, adds the picture's 10 and then 4.
  const int p = d2_OpenObjInWin(10, 30, kPic, w);  // minus scroll x and y
  EXPECT_EQ(d2_Obj[p].x, 103);
  EXPECT_EQ(d2_Obj[p].y, 60);
  EXPECT_EQ(r.contenth, 10 + 10 + 4);
  const int b = d2_OpenTextButtonInWin(10, 30, kButton, "A", w);  // no scroll offset
  EXPECT_EQ(d2_Obj[b].x, 110);
  EXPECT_EQ(d2_Obj[b].y, 80);
  EXPECT_EQ(r.contenth, 30 + 20 + 4);
  // Only y is scrolled: 50 + 100 - 20 = 130, with x left at 100. The icon's height of 10 is not
  // part of the content height.
  const int i = d2_OpenInputIconInWin(0, 100, kPic, D2I_NUMBER, w);  // minus scroll y; top + 4
  EXPECT_EQ(d2_Obj[i].x, 100);
  EXPECT_EQ(d2_Obj[i].y, 130);
  EXPECT_EQ(r.contenth, 80 + 4);
  const int f = d2_OpenInputFieldInWin(0, 150, 40, 20, D2I_TEXT, w);  // content unchanged
  EXPECT_EQ(d2_Obj[f].y, 180);
  EXPECT_EQ(r.contenth, 84);
  // y is 50 + 150 - 20 = 180, and the content reaches 130 plus the cell height of 12 plus 4, which
  // is 146.
  const int s = d2_OpenSliderInWin(0, 150, 50, 0, 10, kSlider, D2S_HORIZONTAL, w);
  EXPECT_EQ(d2_Obj[s].y, 180);
  EXPECT_EQ(r.contenth, 130 + 12 + 4);
  // The factor 2 doubles 20 x 10 to 40 x 20, and no 4 is added below. The clip stays that of the
  // whole screen, which is why this object is missing from the loop at the end.
  const int sc = d2_OpenScaledObjInWin(0, 200, kPic, w, 2);  // bottom after scaling
  EXPECT_EQ(d2_Obj[sc].x, 100);
  EXPECT_EQ(d2_Obj[sc].w, 40);
  EXPECT_EQ(d2_Obj[sc].h, 20);
  EXPECT_EQ(r.contenth, 180 + 20);
  EXPECT_EQ(d2_Obj[sc].clip_l, 0);
  EXPECT_EQ(d2_Obj[sc].clip_r, 800);
  // A negative factor divides: 20 x 10 becomes 10 x 5.
  const int sd = d2_OpenScaledObjInWin(0, 0, kPic, w, -2);
  EXPECT_EQ(d2_Obj[sd].w, 10);
  EXPECT_EQ(d2_Obj[sd].h, 5);
  const uint16_t px[4] = {1, 2, 3, 4};
  const int bm = d2_OpenBitmapInWin(1, 250, 2, 2, px, w);  // no scroll offset
  EXPECT_EQ(d2_Obj[bm].x, 101);
  EXPECT_EQ(d2_Obj[bm].y, 300);
  EXPECT_EQ(r.contenth, 250 + 2 + 4);
  // These kinds are clipped to the window, from its top at 50 to 50 + 200 = 250, and point back to
  // its record.
  for (int h : {p, b, i, f, s, bm}) {
    EXPECT_EQ(d2_Obj[h].win, &r);
    EXPECT_EQ(d2_Obj[h].clip_t, 50);
    EXPECT_EQ(d2_Obj[h].clip_b, 250);
  }
  EXPECT_EQ(r.objcount, 8);
}

// A creator may already hold an object, an input record, memory or a picture reference when it
// finds the window's list full. Each of them has to give all of that back before it returns -1.
TEST_F(D2Kinds, FullWindowRefusesEveryKindWithoutLeaks) {
  const int w = d2_OpenWindow(0, 0, 100, 100, D2W_TEXT);
  for (int i = 0; i < D2_WIN_OBJECTS; ++i) ASSERT_GE(d2_OpenObjInWin(0, 0, kPic, w), 0);
  // The state is recorded with the list already full, so any difference later comes from the nine
  // refused calls.
  const int used = InUse();
  const int refs = Ref(kButton);
  const m_Totals before = m_GetTotals();
  const uint16_t px[1] = {0};
  EXPECT_EQ(d2_OpenObjInWin(0, 0, kPic, w), -1);
  EXPECT_EQ(d2_OpenTextButtonInWin(0, 0, kButton, "x", w), -1);
  EXPECT_EQ(d2_OpenBitmapInWin(0, 0, 1, 1, px, w), -1);
  EXPECT_EQ(d2_OpenInputIconInWin(0, 0, kPic, 0, w), -1);
  EXPECT_EQ(d2_OpenInputFieldInWin(0, 0, 10, 10, 0, w), -1);
  EXPECT_EQ(d2_OpenSliderInWin(0, 0, 10, 0, 1, kSlider, 2, w), -1);
  EXPECT_EQ(d2_ShowTxtInWin(0, 0, "t", w), -1);
  EXPECT_EQ(d2_OpenTextVarInWin(0, 0, "t", w), -1);
  EXPECT_EQ(d2_OpenScaledObjInWin(0, 0, kPic, w, 2), -1);
  // One message for each of the nine calls, so a creator that goes through another one must not
  // report twice.
  EXPECT_EQ(err_Captured().size(), 9u);
  for (const std::string& m : err_Captured()) EXPECT_EQ(m, "Too many objects on window!");
  EXPECT_EQ(InUse(), used);
  EXPECT_EQ(Ref(kButton), refs);
  // One reference for each object that fits. The refused calls with kPic, as picture, icon or
  // scaled picture, add none.
  EXPECT_EQ(Ref(kPic), D2_WIN_OBJECTS);
  EXPECT_EQ(m_GetTotals().cur_blocks, before.cur_blocks);
  // Input numbers start at 1, so a refused input that kept its record would be found here.
  EXPECT_EQ(d2_GetInput(1), nullptr);
  // Closing the window releases every reference its pictures held.
  d2_CloseWindow(w);
  EXPECT_EQ(Ref(kPic), 0);
}

// A text button is as wide as its caption plus 20, two cells of 8 and another 4: "AA" is 25 and
// gives 45, "A A" is 39 and gives 59. A new caption has to recompute the width, since it was
// derived from the old one.
TEST_F(D2Kinds, TextButtons) {
  const int b = d2_OpenTextButton(10, 20, kButton, "AA");
  ASSERT_GE(b, 0);
  const d2_obj_t& o = d2_Obj[b];
  EXPECT_EQ(o.type, D2_TEXTBUTTON);
  EXPECT_EQ(o.button, 1);
  EXPECT_EQ(o.flags, 3);
  EXPECT_EQ(o.id, kButton);
  EXPECT_EQ(o.h, 20);
  EXPECT_EQ(o.font, kFont);
  EXPECT_STREQ(o.caption, "AA");
  EXPECT_EQ(o.w, d2_TextWidth("AA", kFont) + 8 + 8 + 4);
  EXPECT_EQ(Ref(kButton), 1);
  d2_SetObjCaption(b, "A A");
  EXPECT_EQ(o.w, d2_TextWidth("A A", kFont) + 20);
  // Other objects: caption width in their font plus the picture width plus 6,
  // or the picture width alone when centred; 24 without a picture.
  const int p = d2_OpenObj(0, 0, kIcons + 1);
  d2_Obj[p].font = kFontB;
  d2_SetObjCaption(p, "A A");
  // In kFontB "A A" is 12 + 9 + 12 + 2 = 35, so the object gets 35 + 16 + 6 = 57. The font is set
  // before the caption because the width is worked out during the call.
  EXPECT_EQ(d2_Obj[p].w, d2_TextWidth("A A", kFontB) + 16 + 6);
  d2_Obj[p].centered = 1;
  d2_SetObjCaption(p, "A A");
  EXPECT_EQ(d2_Obj[p].w, 16);
  const int f = d2_OpenInputField(0, 0, 5, 5, D2I_TEXT);
  d2_SetObjCaption(f, "A");
  // 14 + 24 + 6 = 44; the 24 stands in for the picture width that a field does not have.
  EXPECT_EQ(d2_Obj[f].w, d2_TextWidth("A", kFont) + 24 + 6);
  d2_CloseObj(b);
  EXPECT_EQ(Ref(kButton), 0);
}

// An input is a pair: the object and a record in d2_Input. The object's sub holds the record's
// number and data its address, and the record's object field leads back to the handle. Both keep a
// position, so moving or closing the object has to reach the record as well.
TEST_F(D2Kinds, InputIcons) {
  const int h = d2_OpenInputIcon(5, 6, kPic, D2I_NUMBER | 0x7000);
  ASSERT_GE(h, 0);
  const d2_obj_t& o = d2_Obj[h];
  d2_input_t* in = d2_GetInput(static_cast<int>(o.sub));
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->number, 1);
  EXPECT_EQ(o.type, D2_INPUT);
  EXPECT_EQ(o.id, kPic);
  EXPECT_EQ(o.data, in);
  EXPECT_EQ(in->object, h);
  EXPECT_EQ(in->max, 999);
  EXPECT_EQ(in->min, 0);
  EXPECT_EQ(in->value, 0);
  EXPECT_EQ(in->digits, 3);
  // The icon creator ends with D2I_NODRAW set. A field created with D2I_NUMBER, as in InputFields,
  // does not have it.
  EXPECT_EQ(in->flags, D2I_NUMBER | D2I_NODRAW);
  EXPECT_EQ(in->icon, kPic);
  EXPECT_EQ(in->font, kFont);
  EXPECT_EQ(in->w, 20);
  EXPECT_EQ(in->h, 10);
  EXPECT_EQ(Ref(kPic), 1);
  d2_SetObjPos(50, 60, h);
  EXPECT_EQ(in->x, 50);
  EXPECT_EQ(in->y, 60);
  const int s = d2_OpenInputIcon(0, 0, kPic, D2I_STEPPED | D2I_ICONTEXT);
  EXPECT_EQ(d2_GetInput(2)->max, 999);
  EXPECT_EQ(d2_Obj[s].intext, 1);
  EXPECT_EQ(d2_Obj[h].intext, 0);
  // The focus is set by hand here so that closing the object has to clear it; otherwise
  // d2_FocusInput would go on pointing to a freed record.
  d2_FocusInput = in;
  d2_CloseObj(h);
  EXPECT_EQ(d2_FocusInput, nullptr);
  EXPECT_EQ(d2_GetInput(1), nullptr);
  // A free record keeps its number. d2_GetInput returns null for it all the same, so the number
  // alone does not tell that a record is in use.
  EXPECT_EQ(d2_Input[1].number, 1);
  // The remaining reference belongs to the second icon, s, which is still open.
  EXPECT_EQ(Ref(kPic), 1);
  // The window's font for an icon in a window.
  const int w = d2_OpenWindow(0, 0, 100, 100, 0);
  d2_Win[w].font = kFontB;
  const int wi = d2_OpenInputIconInWin(0, 0, kPic, 0, w);
  EXPECT_EQ(d2_GetInput(static_cast<int>(d2_Obj[wi].sub))->font, kFontB);
  // Record 2 is still taken by s, and record 1 was freed when h closed.
  EXPECT_EQ(d2_Obj[wi].sub, 1);  // the lowest free record again
}

// Numbers run from 1 to D2_MAX_INPUTS - 1 and record 0 is not handed out, so the loop fills all of
// them.
TEST_F(D2Kinds, TheHundredTwentyEighthInputFails) {
  for (int i = 1; i < D2_MAX_INPUTS; ++i) ASSERT_GE(d2_OpenInputField(0, 0, 10, 10, D2I_TEXT), 0) << i;
  const int used = InUse();
  EXPECT_EQ(d2_OpenInputField(0, 0, 10, 10, D2I_TEXT), -1);
  EXPECT_EQ(d2_OpenInputIcon(0, 0, kPic, 0), -1);
  ASSERT_EQ(err_Captured().size(), 2u);
  // Fields and icons report the shortage with the same text, which names d2_OpenInputIcon in both
  // cases.
  EXPECT_EQ(err_Captured()[0], "d2_OpenInputIcon(): Too many inputs on screen...");
  EXPECT_EQ(err_Captured()[1], "d2_OpenInputIcon(): Too many inputs on screen...");
  // The refused calls leave neither an object nor a reference to kPic behind.
  EXPECT_EQ(InUse(), used);
  EXPECT_EQ(Ref(kPic), 0);
  // Freeing one makes its number free again.
  d2_CloseObj(d2_Input[40].object);
  const int h = d2_OpenInputIcon(0, 0, kPic, 0);
  ASSERT_GE(h, 0);
  // 40 is the only free number at this point, so the new input has to get it.
  EXPECT_EQ(d2_Obj[h].sub, 40);
}

TEST_F(D2Kinds, InputFields) {
  const int n = d2_OpenInputField(10, 20, 5, 16, D2I_NUMBER | D2I_PIECES);
  d2_input_t* in = d2_GetInput(static_cast<int>(d2_Obj[n].sub));
  // For a field without a picture the record's icon is -1, while the object's id is 0, which is
  // also the number of the font entry. The icon field is therefore the one that tells whether
  // there is a picture.
  EXPECT_EQ(in->icon, -1);
  EXPECT_EQ(d2_Obj[n].id, 0);
  EXPECT_EQ(in->step, 1);
  EXPECT_EQ(in->textplace, -1);
  EXPECT_EQ(in->flags, D2I_NUMBER | D2I_PIECES);
  // A number field ignores the width it was given, 5 here, and takes that of three digits. The
  // text field below keeps its 50.
  EXPECT_EQ(in->w, d2_TextWidth("000", kFont));
  EXPECT_EQ(d2_Obj[n].w, in->w);
  // The clip follows the final width and not the requested one; its bottom is 20 + 16 = 36.
  EXPECT_EQ(d2_Obj[n].clip_l, 10);
  EXPECT_EQ(d2_Obj[n].clip_r, 10 + in->w);
  EXPECT_EQ(d2_Obj[n].clip_b, 36);
  const int t = d2_OpenInputField(0, 0, 50, 16, D2I_TEXT | D2I_OBJWIDTH);
  in = d2_GetInput(static_cast<int>(d2_Obj[t].sub));
  EXPECT_EQ(in->max, 32);
  EXPECT_EQ(in->w, 50);
  EXPECT_EQ(in->flags, D2I_TEXT);  // the creators keep the low 8 bits
  const int c = d2_OpenInputField(0, 0, 8, 16, D2I_CHOICE);
  EXPECT_EQ(d2_Obj[c].intext, 1);
  const int w = d2_OpenWindow(100, 0, 300, 100, 0);
  d2_Win[w].inset_r = 6;
  const int wf = d2_OpenInputFieldInWin(40, 0, 50, 16, D2I_TEXT, w);
  in = d2_GetInput(static_cast<int>(d2_Obj[wf].sub));
  // The room from the field to the right edge of the window without the inset: the edge is at 400,
  // less 6, less the field's x of 140, which leaves 254.
  EXPECT_EQ(in->widthlimit, 100 + 300 - 6 - 140);
  EXPECT_EQ(in->font, kFont);
}

// A slider's size comes from its track and the cells of its bank: the two end cells lie outside
// the track, along the direction it runs in. The title and the labels are kept in fixed buffers
// inside the object and are cut when too long.
TEST_F(D2Kinds, Sliders) {
  const int s = d2_OpenSlider(10, 20, 100, 5, 41, kSlider, D2S_HORIZONTAL | D2S_MINMAX);
  ASSERT_GE(s, 0);
  const d2_obj_t& o = d2_Obj[s];
  EXPECT_EQ(o.type, D2_SLIDER);
  EXPECT_EQ(o.button, 1);
  EXPECT_EQ(o.id, 0);
  EXPECT_EQ(o.slider.value, 5);
  EXPECT_EQ(o.slider.min, 5);
  EXPECT_EQ(o.slider.max, 41);
  // value2 starts at 20, which here equals 41 / 2 rounded down. The middle between 5 and 41 would
  // be 23.
  EXPECT_EQ(o.slider.value2, 20);
  EXPECT_EQ(o.slider.track, 100);
  EXPECT_EQ(o.slider.flags, D2S_HORIZONTAL | D2S_MINMAX);
  EXPECT_EQ(o.slider.bank, kSlider);
  // 100 + 2 * 10 = 120 wide and one cell high. The vertical one swaps the roles: one cell wide and
  // 60 + 2 * 12 = 84 high.
  EXPECT_EQ(o.w, 100 + 2 * 10);
  EXPECT_EQ(o.h, 12);
  EXPECT_NE(o.data, nullptr);
  // The bank stays referenced while the slider shows it.
  EXPECT_EQ(Ref(kSlider), 1);
  const int v = d2_OpenSlider(0, 0, 60, 0, 10, kSlider, D2S_VERTICAL);
  EXPECT_EQ(d2_Obj[v].w, 10);
  EXPECT_EQ(d2_Obj[v].h, 60 + 24);
  d2_SetSliderFlags(v, D2S_BAR);
  // The call replaces the flags as a whole, so D2S_VERTICAL is gone.
  EXPECT_EQ(d2_Obj[v].slider.flags, D2S_BAR);

  const std::string long_title(100, 't');
  d2_SetSliderTitle(s, long_title.c_str());
  EXPECT_EQ(std::string(o.slider.title), long_title.substr(0, 63));
  const char* labels[] = {"low", "mid", "high"};
  d2_SetSliderLabels(s, 3, labels);
  // All labels share one string and each ends with '|', the last one too. d2_GetSliderLabel relies
  // on that mark to find the end of a label.
  EXPECT_STREQ(o.slider.labels, "low|mid|high|");
  char buf[256];
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(d2_GetSliderLabel(s, n, buf), 1);
    EXPECT_STREQ(buf, labels[n]);
  }
  std::strcpy(buf, "untouched");
  // Labels count from 0, so 3 is past the end, and the caller's buffer must not be touched.
  EXPECT_EQ(d2_GetSliderLabel(s, 3, buf), 0);
  EXPECT_STREQ(buf, "untouched");
  const std::string lab(100, 'l');
  const char* many[] = {lab.c_str(), lab.c_str(), lab.c_str()};
  d2_SetSliderLabels(s, 3, many);
  // Two labels take 101 characters each with their '|', which leaves 25 of 227 for the third. That
  // one is cut before its '|', so it is not returned as a label, while label 1 is still complete.
  EXPECT_EQ(std::strlen(o.slider.labels), 227u);
  EXPECT_EQ(d2_GetSliderLabel(s, 1, buf), 1);
  EXPECT_EQ(d2_GetSliderLabel(s, 2, buf), 0);
  // Not a slider: nothing changes.
  const int p = d2_OpenObj(0, 0, kPic);
  EXPECT_EQ(d2_SetSliderTitle(p, "x"), 0);
  EXPECT_EQ(d2_Obj[p].caption[0], 0);
  d2_CloseObj(s);
  d2_CloseObj(v);
  // Both sliders held a reference to the bank, and both have to give it back.
  EXPECT_EQ(Ref(kSlider), 0);
}

// A bitmap has no catalogue entry, so its id is -1 and data owns a surface made from the given
// pixels. Closing the object has to free that surface.
TEST_F(D2Kinds, BitmapsHoldTheirPixels) {
  const uint16_t px[6] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x1234};
  const int h = d2_OpenBitmap(3, 4, 3, 2, px);
  ASSERT_GE(h, 0);
  const d2_obj_t& o = d2_Obj[h];
  EXPECT_EQ(o.type, D2_BITMAP);
  EXPECT_EQ(o.id, -1);
  EXPECT_EQ(o.w, 3);
  EXPECT_EQ(o.h, 2);
  gfx_surf_t* s = static_cast<gfx_surf_t*>(o.data);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->depth, 16);
  // The pixel pointer and the pitch are read only between the lock and the unlock.
  ASSERT_EQ(gfx_Lock(s), 1);
  ASSERT_NE(s->pixels, nullptr);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      uint16_t v;
      // Rows are found through the pitch, since a row of the surface can be longer than 3 * 2
      // bytes. memcpy reads the value without any demand on alignment.
      std::memcpy(&v, s->pixels + r * s->pitch + c * 2, 2);
      EXPECT_EQ(v, px[r * 3 + c]) << r << " " << c;
    }
  gfx_Unlock(s);
  // An empty size is refused, whereas missing pixel data is accepted and still gives an object.
  EXPECT_EQ(d2_OpenBitmap(0, 0, 0, 2, px), -1);
  EXPECT_GE(d2_OpenBitmap(0, 0, 2, 2, nullptr), 0);
  const int before = m_GetTotals().cur_blocks;
  d2_CloseObj(h);
  EXPECT_LT(m_GetTotals().cur_blocks, before);
}

// A new text gets 96 more than its measured width, so "AA" makes 25 + 96 = 121. d2_SetObjText
// later sets the exact width without that reserve.
TEST_F(D2Kinds, Texts) {
  const int t = d2_ShowTxt(5, 6, "AA");
  const d2_obj_t& o = d2_Obj[t];
  EXPECT_EQ(o.type, D2_TEXT);
  EXPECT_EQ(o.font, kFont);
  EXPECT_EQ(o.w, d2_TextWidth("AA", kFont) + 96);
  EXPECT_EQ(o.h, d2_Font.line_height);
  EXPECT_EQ(o.display, 2);
  d2_SetObjText(t, "A");
  EXPECT_EQ(o.w, d2_TextWidth("A", kFont));
  d2_Obj[t].centered = 1;
  d2_SetObjText(t, "AAAA");
  // A centred text keeps the width it had, here 14, although "AAAA" measures 12 + 3 * 11 + 2 = 47.
  EXPECT_EQ(o.w, d2_TextWidth("A", kFont));
  const int w = d2_OpenWindow(0, 100, 100, 100, 0);
  d2_Win[w].font = kFontB;
  const int wt = d2_ShowTxtInWin(0, 10, "A A", w);
  EXPECT_EQ(d2_Obj[wt].font, kFontB);
  EXPECT_EQ(d2_Obj[wt].w, d2_TextWidth("A A", kFontB) + 96);
  // In a window the height comes from the window's font, while the text opened outside one took
  // d2_Font.line_height.
  EXPECT_EQ(d2_Obj[wt].h, 4);  // the font's cell height
  EXPECT_EQ(d2_Obj[wt].data, &d2_Win[w]);
  EXPECT_EQ(d2_Win[w].contenth, 10 + 4);
}

TEST_F(D2Kinds, SetObjImageMovesTheReference) {
  const int h = d2_OpenObj(0, 0, kPic);
  EXPECT_EQ(d2_SetObjImage(h, kIcons + 2), 1);
  EXPECT_EQ(Ref(kPic), 0);
  // The object shows sub-image 2, but the reference is counted at the bank's main entry.
  EXPECT_EQ(Ref(kIcons), 1);
  const d2_obj_t& o = d2_Obj[h];
  EXPECT_EQ(o.id, kIcons + 2);
  EXPECT_EQ(o.sub, 2);
  EXPECT_EQ(o.w, 16);
  EXPECT_EQ(o.h, 16);
  d2_CloseObj(h);
  EXPECT_EQ(Ref(kIcons), 0);
  EXPECT_TRUE(err_Captured().empty());
  // An icon input's picture changes with its reference.
  const int i = d2_OpenInputIcon(0, 0, kPic, 0);
  const int number = static_cast<int>(d2_Obj[i].sub);
  d2_SetObjImage(i, kArrows);
  EXPECT_EQ(Ref(kPic), 0);
  EXPECT_EQ(Ref(kArrows), 1);
  // For an input, sub is the record number. Writing the sub-image number into it, as for a plain
  // picture, would cut the object off from its record.
  EXPECT_EQ(d2_Obj[i].sub, number);
  EXPECT_EQ(d2_Obj[i].data, d2_GetInput(number));
  // The record keeps its own icon and size, and these have to change along with the object.
  EXPECT_EQ(d2_GetInput(number)->icon, kArrows);
  EXPECT_EQ(d2_GetInput(number)->w, 16);
  d2_CloseObj(i);
  EXPECT_EQ(Ref(kArrows), 0);
  EXPECT_TRUE(err_Captured().empty());
}

// Uses 33 buttons because a group holds 32 members: one more than fits is needed for both the
// refused creation and the refused addition. Error messages are counted too, since only the first
// refusal reports one.
TEST_F(D2Kinds, RadioGroups) {
  int m[33];
  for (int& h : m) {
    h = d2_OpenTextButton(0, 0, kButton, "r");
    ASSERT_GE(h, 0);
  }
  EXPECT_EQ(d2_CreateRadioGroup(33, m), -1);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "d2_CreateRadioGroup: Too many objecthandles...");
  const int g = d2_CreateRadioGroup(3, m);
  ASSERT_EQ(g, 0);
  // -1 means that no member is selected; creating a group selects nothing.
  EXPECT_EQ(d2_GetRadioGroup(g), -1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(d2_Obj[m[k]].toggle, 1);
    // Joining a group replaces the flags of 3 that a text button starts with, and turns the button
    // into a toggle.
    EXPECT_EQ(d2_Obj[m[k]].flags, D2O_LIT_HOVER);
  }
  // The return value is the number of members, not the index that was set. Index -1 clears them
  // all and returns 3 as well.
  EXPECT_EQ(d2_SetRadioGroup(g, 1), 3);
  EXPECT_EQ(d2_GetRadioGroup(g), 1);
  EXPECT_EQ(d2_Obj[m[1]].checked, 1);
  EXPECT_EQ(d2_Obj[m[1]].lit, 1);
  EXPECT_EQ(d2_Obj[m[0]].checked, 0);
  EXPECT_EQ(d2_SetRadioGroup(g, -1), 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(d2_Obj[m[k]].checked, 0);
  EXPECT_EQ(d2_GetRadioGroup(g), -1);
  // A group without a selection selects its first member when one is added.
  const int g2 = d2_CreateRadioGroup(0, nullptr);
  EXPECT_EQ(g2, 1);  // an empty group stays free
  const int g3 = d2_CreateRadioGroup(1, m + 3);
  // A group counts as taken only once it has members, so the number returned for the empty one is
  // handed out again.
  EXPECT_EQ(g3, 1);
  EXPECT_EQ(d2_AddToRadioGroup(g3, m[4]), 1);
  EXPECT_EQ(d2_GetRadioGroup(g3), 0);
  EXPECT_EQ(d2_Obj[m[3]].checked, 1);
  EXPECT_EQ(d2_Obj[m[4]].checked, 0);
  EXPECT_EQ(d2_Obj[m[4]].toggle, 1);
  // Eight groups at most; a full group adds nothing.
  for (int k = 2; k < D2_RADIO_GROUPS; ++k) EXPECT_EQ(d2_CreateRadioGroup(1, m + 5 + k), k);
  EXPECT_EQ(d2_CreateRadioGroup(1, m + 20), -1);
  // Running out of groups gives -1 silently; the single message is still the one about 33 handles.
  EXPECT_EQ(err_Captured().size(), 1u);
  d2_DeleteRadioGroup(7);
  // 32 members are accepted, even though m[0] to m[2] already belong to group 0.
  EXPECT_EQ(d2_CreateRadioGroup(32, m), 7);
  EXPECT_EQ(d2_AddToRadioGroup(7, m[32]), 0);
  EXPECT_EQ(d2_Radio[7].count, 32);
  EXPECT_EQ(d2_DeleteRadioGroup(7), 1);
  EXPECT_EQ(d2_Radio[7].count, 0);
  // Deleting a group empties its list only; the buttons themselves stay open.
  EXPECT_EQ(d2_Obj[m[0]].inuse, 1);
}

// An inserted text lives inside the window's text at the object's textplace, and insertedlen
// remembers how much of it is there. The next insertion first takes out that many characters, so
// longer, shorter and empty texts can follow one another without harming what stands around them.
TEST_F(D2Kinds, InsertedTextsKeepTheRestOfTheWindowText) {
  const int w = d2_OpenWindow(0, 0, 300, 100, D2W_TEXT);
  char* txt = d2_Win[w].txt;
  std::strcpy(txt, "Before  after.");
  const int f = d2_OpenInputFieldInWin(0, 0, 8, 16, D2I_CHOICE, w);
  d2_input_t* in = d2_GetInput(static_cast<int>(d2_Obj[f].sub));
  // Offset 7 lies just behind "Before ", between the two spaces, so one space remains on each side
  // of the insert.
  in->textplace = 7;
  ASSERT_EQ(d2_InsertInputString(in->number, "AAA"), 1);
  EXPECT_STREQ(txt, "Before AAA after.");
  EXPECT_EQ(in->insertedlen, 3);
  EXPECT_EQ(in->w, d2_TextWidth("AAA", in->font));
  EXPECT_EQ(d2_Obj[f].w, in->w);
  d2_InsertInputString(in->number, "much longer text");
  EXPECT_STREQ(txt, "Before much longer text after.");
  d2_InsertInputString(in->number, "A");
  EXPECT_STREQ(txt, "Before A after.");
  // A catalogue text that does not exist inserts nothing.
  EXPECT_EQ(d2_InsertInputText(in->number, 17000), 1);
  EXPECT_STREQ(txt, "Before  after.");

  const int v = d2_OpenTextVarInWin(0, 0, "", w);
  // Place 0 puts the text in front of everything, the smallest place that is accepted.
  d2_Obj[v].textplace = 0;
  ASSERT_EQ(d2_SetTextVar(v, "AA"), 1);
  EXPECT_STREQ(txt, "AABefore  after.");
  EXPECT_STREQ(d2_Obj[v].caption, "AA");
  EXPECT_EQ(d2_Obj[v].w, d2_TextWidth("AA", d2_Obj[v].font));
  d2_SetTextVar(v, "");
  EXPECT_STREQ(txt, "Before  after.");

  // Without a text place nothing happens.
  const int v2 = d2_OpenTextVarInWin(0, 0, "keep", w);
  // A refused change must leave the caption alone too, so that the object and the window text
  // still agree.
  EXPECT_EQ(d2_SetTextVar(v2, "x"), 0);
  EXPECT_STREQ(d2_Obj[v2].caption, "keep");
  EXPECT_STREQ(txt, "Before  after.");
}

// When the buffer runs short, the inserted text is cut and the tail of the window text stays
// whole. The cut length has to be stored, because removing the full 500 afterwards would take away
// text that was there before.
TEST_F(D2Kinds, InsertedTextsAreCutToTheBuffer) {
  const int w = d2_OpenWindow(0, 0, 300, 100, D2W_TEXT);
  char* txt = d2_Win[w].txt;
  const std::string filler(6000, 'f');
  std::snprintf(txt, D2_WIN_TEXT, "%s|end", filler.c_str());
  const int v = d2_OpenTextVarInWin(0, 0, "", w);
  d2_Obj[v].textplace = 10;
  const std::string big(500, 'B');
  ASSERT_EQ(d2_SetTextVar(v, big.c_str()), 1);
  EXPECT_EQ(std::strlen(txt), static_cast<size_t>(D2_WIN_TEXT - 1));
  // The text is 6000 + 4 = 6004 long and one byte is needed for the terminator; what remains is
  // the room for the insert.
  EXPECT_EQ(d2_Obj[v].insertedlen, D2_WIN_TEXT - 1 - 6004);
  EXPECT_EQ(std::string(txt + std::strlen(txt) - 4), "|end");
  d2_SetTextVar(v, "");
  EXPECT_EQ(std::string(txt), filler + "|end");
  // A place beyond the text is refused.
  d2_Obj[v].textplace = 7000;
  // The text has gone back to 6004 characters, so place 7000 lies behind its end.
  EXPECT_EQ(d2_SetTextVar(v, "x"), 0);
}

// The marker and the arrows are the first three entries of the window's object list, in that
// order. They must keep their places while ordinary content moves.
TEST_F(D2Kinds, WindowMarkersStayFixedWhileScrolling) {
  const int w = d2_OpenWindow(100, 100, 200, 150, D2W_MARKER | D2W_ARROWS);
  d2_t& r = d2_Win[w];
  ASSERT_EQ(r.objcount, 3);
  const int mk = r.objects[0], up = r.objects[1], dn = r.objects[2];
  EXPECT_EQ(d2_Obj[mk].id, kIcons);
  EXPECT_EQ(d2_Obj[up].id, kIcons + 1);
  EXPECT_EQ(d2_Obj[dn].id, kIcons + 2);
  // 3 inside the left and top edges. The arrows stand 12 from the right edge, 100 + 200 - 12 =
  // 288, and the lower one 10 above the bottom, 100 + 150 - 10 = 240.
  EXPECT_EQ(d2_Obj[mk].x, 103);
  EXPECT_EQ(d2_Obj[mk].y, 103);
  EXPECT_EQ(d2_Obj[up].x, 288);
  EXPECT_EQ(d2_Obj[up].y, 103);
  EXPECT_EQ(d2_Obj[dn].x, 288);
  EXPECT_EQ(d2_Obj[dn].y, 240);
  const int p = d2_OpenObjInWin(0, 300, kPic, w);
  r.pendingy = 8;
  d2_StepScroll(&r);
  // One step carries out 4 of the pending 8, so the picture goes from 100 + 300 = 400 to 396.
  EXPECT_EQ(r.scrolly, 4);
  EXPECT_EQ(d2_Obj[p].y, 396);
  EXPECT_EQ(d2_Obj[mk].y, 103);
  EXPECT_EQ(d2_Obj[dn].y, 240);
}

// The buttons stand in one window, the holder, and scroll another, the target. The holder keeps
// the handles and the target's number, while the step and the scroll position belong to the
// target.
TEST_F(D2Kinds, ScrollButtons) {
  const int holder = d2_OpenWindow(0, 0, 200, 100, 0);
  const int target = d2_OpenWindow(300, 0, 200, 100, 0);
  d2_Win[target].contenth = 300;
  ASSERT_EQ(d2_AddScrollButtons(-1, -1, holder, target, kArrows), 1);
  const d2_t& h = d2_Win[holder];
  ASSERT_GE(h.downbutton, 0);
  ASSERT_GE(h.upbutton, 0);
  EXPECT_EQ(d2_Obj[h.downbutton].id, kArrows);
  EXPECT_EQ(d2_Obj[h.upbutton].id, kArrows + 1);
  // With -1, -1 the buttons are placed from the lower right corner: 200 - 32 = 168 and 100 - 32 =
  // 68. The up button stands another 32 to the left, at 136.
  EXPECT_EQ(d2_Obj[h.downbutton].x, 168);
  EXPECT_EQ(d2_Obj[h.downbutton].y, 68);
  EXPECT_EQ(d2_Obj[h.upbutton].x, 136);
  EXPECT_EQ(d2_Obj[h.downbutton].flags, 3);
  EXPECT_EQ(d2_Win[target].scrollstep, 48);
  EXPECT_EQ(h.scrolltarget, target);
  const int page = d2_ShowTxtInWin(0, 0, "", holder);
  d2_Win[holder].pagetext = page;
  d2_UpdateScrollButtons(&d2_Win[holder]);
  // The content is 300 high in a window of 100, so scrolly runs from 0 to 200. At 0 only down is
  // possible, and at 200 only up.
  EXPECT_EQ(d2_Obj[h.downbutton].disabled, 0);
  EXPECT_EQ(d2_Obj[h.upbutton].disabled, 1);
  EXPECT_EQ(d2_Obj[h.upbutton].dimmed, 1);
  // For a text object sub holds the address of its text, hence the cast.
  EXPECT_STREQ(reinterpret_cast<const char*>(d2_Obj[page].sub), "6");
  d2_Win[target].scrolly = 200;
  d2_UpdateScrollButtons(&d2_Win[holder]);
  EXPECT_EQ(d2_Obj[h.downbutton].disabled, 1);
  EXPECT_EQ(d2_Obj[h.upbutton].disabled, 0);
  d2_ClearWindow(holder, 0);
  // Clearing the window closes the buttons and the page text, so their handles have to become -1.
  // The update that follows would otherwise work on objects that no longer exist.
  EXPECT_EQ(h.downbutton, -1);
  EXPECT_EQ(h.upbutton, -1);
  EXPECT_EQ(h.pagetext, -1);
  d2_UpdateScrollButtons(&d2_Win[holder]);  // nothing left to update
}

// The work surfaces have the size of the window, so resizing has to replace all of them and not
// just the first.
TEST_F(D2Kinds, WorkSurfacesFollowTheWindowSize) {
  const int w = d2_OpenWindow(0, 0, 64, 32, D2W_WORK | D2W_TRANSLUCENT | D2W_PAINTBOX);
  ASSERT_GE(w, 0);
  d2_t& r = d2_Win[w];
  ASSERT_NE(r.work, nullptr);
  ASSERT_NE(r.work2, nullptr);
  ASSERT_NE(r.paintbox, nullptr);
  EXPECT_EQ(r.work->w, 64);
  ASSERT_EQ(d2_SizeWindow(100, 50, w), 1);
  ASSERT_NE(r.work, nullptr);
  ASSERT_NE(r.work2, nullptr);
  ASSERT_NE(r.paintbox, nullptr);
  EXPECT_EQ(r.work->w, 100);
  EXPECT_EQ(r.work->h, 50);
  EXPECT_EQ(r.work2->w, 100);
  EXPECT_EQ(r.paintbox->w, 100);
  EXPECT_EQ(r.paintbox->h, 50);
  const int blocks = m_GetTotals().cur_blocks;
  d2_CloseWindow(w);
  EXPECT_LT(m_GetTotals().cur_blocks, blocks);
  // r refers to an element of the global window table, so it can still be read after closing; the
  // surface pointer in it must be null by then.
  EXPECT_EQ(r.work, nullptr);
}

// A window whose surface cannot be made must give back its number, its object and any surface
// already created.
TEST_F(D2Kinds, AFailedSurfaceLeavesTheWindowFree) {
  const int blocks = m_GetTotals().cur_blocks;
  // 64 times the largest texture side, a size at which creating the surface has to fail.
  const int side = gfx_MaxTextureSide() * 64;
  EXPECT_EQ(d2_OpenWindow(0, 0, side, side, D2W_WORK), -1);
  // Getting number 0 shows that the failed attempt did not keep the first window.
  EXPECT_EQ(d2_OpenWindow(0, 0, 16, 16, D2W_WORK | D2W_TRANSLUCENT | D2W_PAINTBOX), 0);
  d2_CloseWindow(0);
  EXPECT_EQ(d2_OpenWindow(0, 0, 16, side, D2W_PAINTBOX), -1);
  EXPECT_EQ(d2_Win[0].open, 0);
  EXPECT_EQ(d2_OpenWindows, 0);
  EXPECT_EQ(InUse(), 0);
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks);
}

// Closes the layer with a window, a picture and a slider still open, then opens it again. TearDown
// compares with the count taken before the first opening, so anything lost in either round is
// noticed.
TEST_F(D2Kinds, CloseAllowsOpeningAgain) {
  d2_OpenWindow(0, 0, 50, 50, D2W_WORK | D2W_TEXT);
  d2_OpenObj(0, 0, kPic);
  d2_OpenSlider(0, 0, 10, 0, 1, kSlider, D2S_HORIZONTAL);
  d2_Close();
  EXPECT_EQ(d2_GfxOpened, 0);
  EXPECT_EQ(d2_Obj, nullptr);
  ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, folder_->c_str(), "test.gfx"), 1);
  EXPECT_EQ(d2_OpenWindow(0, 0, 50, 50, 0), 0);
  // The reference of the picture left open must not survive into the newly loaded catalogue.
  EXPECT_EQ(Ref(kPic), 0);
  EXPECT_GE(d2_OpenObj(0, 0, kPic), 0);
}

}  // namespace

namespace {

// The sample catalogue of the build's game data.
class D2Sample : public ::testing::Test {
 protected:
  // The same opening order as in D2Kinds, but without a count of the memory blocks; this fixture
  // checks references and messages only.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", 800, 600, 800, 600, 8192));
    ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx"), 1);
    err_Captured().clear();
  }
  void TearDown() override {
    d2_Close();
    d2t_CloseDevice();
  }
};

TEST_F(D2Sample, AWindowWithEveryKindOpensAndCloses) {
  const int icons = d2_Sym[D2_SYM_WIN_ICONS];
  // Entry numbers of this catalogue are not fixed here, so they are looked up by symbol or name.
  const int button = d2_FindObjID("_TEXTBUTTON");
  ASSERT_GE(icons, 0);
  ASSERT_GE(button, 0);
  const int w = d2_OpenWindow(100, 100, 300, 200, D2W_MARKER | D2W_ARROWS | D2W_BORDER | D2W_TEXT);
  ASSERT_GE(w, 0);
  EXPECT_EQ(d2_Win[w].border, d2_Sym[D2_SYM_WIN_BORDER]);
  EXPECT_EQ(d2_Win[w].font, d2_Sym[D2_SYM_FONT]);
  // The marker and the two arrows; the border and the text buffer take no place in the object
  // list.
  EXPECT_EQ(d2_Win[w].objcount, 3);
  const int b = d2_OpenTextButtonInWin(10, 10, button, "Ok", w);
  ASSERT_GE(b, 0);
  EXPECT_GT(d2_Obj[b].w, d2_TextWidth("Ok", -1));
  EXPECT_GE(d2_OpenInputFieldInWin(10, 40, 60, 16, D2I_NUMBER, w), 0);
  EXPECT_GE(d2_ShowTxtInWin(10, 60, "Text", w), 0);
  EXPECT_GE(d2_OpenObjInWin(10, 80, icons + 1, w), 0);
  // Holder and target may be the same window, which then scrolls itself.
  EXPECT_EQ(d2_AddScrollButtons(-1, -1, w, w, icons + 1), 1);
  d2_SizeWindow(203, 150, w);
  // A window with a border is fitted to 16 plus a multiple of 8 in each direction. Neither
  // requested size fits, as 203 - 16 = 187 and 150 - 16 = 134 leave 3 and 6 over, so both have to
  // be adjusted.
  EXPECT_EQ((d2_Win[w].w - 16) % 8, 0);
  EXPECT_EQ((d2_Win[w].h - 16) % 8, 0);
  d2_CloseWindow(w);
  // Closing the window alone has to release the pictures of everything in it, the border and the
  // scroll buttons included.
  for (int e = 0; e < d2_Gfx.count; ++e) EXPECT_LE(d2_Gfx.obj[e].refcount, 0) << e;
  EXPECT_TRUE(err_Captured().empty());
}

}  // namespace
