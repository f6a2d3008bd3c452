// Forms: the form file reader, loading and closing forms in both file
// versions, placing them, texture forms, object values, scale and fonts,
// and refusing bad form files without leaving anything open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
#include "shp.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector, not an error, so a tool that wrote nothing
// shows up later as a wrong size or a refused form.
std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
// Missing parent directories are made first, and a file already there is overwritten from the
// start, so a test can patch a form and write it back under the same name.
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void WriteText(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << s;
}
// Stores the low byte first, as the form files hold their numbers: 49 becomes 31 00 and -1 becomes
// FF FF. The caller must see to it that at + 1 lies inside b.
void Put16(std::vector<uint8_t>& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The value turns unsigned before the shift, so a negative number yields its plain two's
// complement bytes: -1 gives FF FF FF FF and 200 gives C8 00 00 00.
void Put32(std::vector<uint8_t>& b, size_t at, int v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Lies under the working directory and is shared by the tests here: a later test that uses the
// same name overwrites the earlier file, so results are read back at once and kept in memory.
fs::path Scratch() { return fs::current_path() / "d2_form_scratch"; }

// Compiles a form source with mkform; the file's bytes.
std::vector<uint8_t> Compile(const std::string& source, bool v1, const std::string& name = "src") {
  const fs::path src = Scratch() / (name + ".txt");
  // The two versions get different output names, so one source name can be compiled both ways
  // without one result replacing the other.
  const fs::path out = Scratch() / (name + (v1 ? "_v1.form" : ".form"));
  WriteText(src, source);
  const std::string cmd = zt_Tool("mkform") + " " + out.string() + " " + src.string() + (v1 ? " --v1" : " --v2") +
                          " --gfx " + zt_GameData("/game/gfx/zarne.gfx");
  // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. After a
  // failed run the function still goes on and returns whatever the output path holds.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return ReadBytes(out);
}

// Parent numbers count from 1, and 0 means no parent: "parent 1" hangs the second window in the
// first. The tests patch this form at fixed offsets, so adding a window or a control here changes
// the sizes and the counts they expect.
const char kTwoWindows[] =
    "window 10 20 200 100 0x10\n"
    "  text 4 4 _HAUPTMENUE+0\n"
    "  slider 4 30 _WIN_ICONS 2\n"
    "window 50 60 80 40 0\n"
    "  parent 1\n"
    "  picture 0 0 _WIN_ICONS\n";

// ---------------------------------------------------------------------------
// The reader alone.

TEST(FormFile, BothVersionsDecodeAlike) {
  const std::vector<uint8_t> v2 = Compile(kTwoWindows, false);
  const std::vector<uint8_t> v1 = Compile(kTwoWindows, true);
  // A version 2 file has an 8-byte head with the window count at offset 4, a version 1 file a head
  // of 4 bytes. The records follow without gaps, so the size gives the window count away.
  ASSERT_EQ(v2.size(), 8u + 2 * D2_FORM_V2_RECORD);
  ASSERT_EQ(v1.size(), 4u + 2 * D2_FORM_V1_RECORD);
  auto a = std::make_unique<d2_formfile_t>(), b = std::make_unique<d2_formfile_t>();
  char why[200] = "";
  ASSERT_EQ(d2_ParseForm(v2.data(), v2.size(), a.get(), why, sizeof why), 1) << why;
  ASSERT_EQ(d2_ParseForm(v1.data(), v1.size(), b.get(), why, sizeof why), 1) << why;
  EXPECT_EQ(a->version, 2);
  EXPECT_EQ(b->version, 1);
  ASSERT_EQ(a->count, 2);
  ASSERT_EQ(b->count, 2);
  for (int i = 0; i < 2; i++) {
    const d2_formwin_t &x = a->win[i], &y = b->win[i];
    EXPECT_EQ(x.x, y.x);
    EXPECT_EQ(x.y, y.y);
    EXPECT_EQ(x.w, y.w);
    EXPECT_EQ(x.h, y.h);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.parent, y.parent);
    EXPECT_EQ(x.count, y.count);
    for (int k = 0; k < 4; k++) EXPECT_EQ(x.inset[k], y.inset[k]);
    // The track is left out of this comparison because only version 2 stores it; it is checked for
    // both versions on its own below.
    for (int c = 0; c < x.count; c++) {
      EXPECT_EQ(x.ctl[c].kind, y.ctl[c].kind);
      EXPECT_EQ(x.ctl[c].x, y.ctl[c].x);
      EXPECT_EQ(x.ctl[c].y, y.ctl[c].y);
      EXPECT_STREQ(x.ctl[c].name, y.ctl[c].name);
      EXPECT_EQ(x.ctl[c].code, y.ctl[c].code);
    }
  }
  EXPECT_EQ(a->win[1].parent, 1);
  EXPECT_EQ(a->win[0].ctl[1].track, 100);  // version 2 carries the track byte
  EXPECT_EQ(b->win[0].ctl[1].track, 0);    // version 1 has none
}

// Every damaged file is refused with a reason; none is read past its end.
TEST(FormFile, BadFilesAreRefused) {
  const std::vector<uint8_t> good = Compile(kTwoWindows, false);
  // Offsets of the two window records in the version 2 file. The patches below add an offset
  // within the record: 204 for the control count, 400 for the first control name, 3664 for the
  // title, 3728 for the font name and 3792 for the parent.
  const size_t r0 = 8, r1 = 8 + D2_FORM_V2_RECORD;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<Case> cases;
  // Patches a fresh copy of the good file, so a case has just the one fault it names and the
  // reason given must come from that fault.
  auto with = [&](const char* what, const char* reason, auto patch) {
    std::vector<uint8_t> b = good;
    patch(b);
    cases.push_back({what, b, reason});
  };
  cases.push_back({"empty", {}, "too short"});
  cases.push_back({"head only", std::vector<uint8_t>(good.begin(), good.begin() + 6), "too short"});
  // One missing byte is enough: the head still promises two full records, and the reader must
  // compare that with the size before it reads the second one.
  cases.push_back({"last record cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "too short"});
  with("negative window count", "window count", [](auto& b) { Put32(b, 4, -1); });
  with("97 windows", "window count", [](auto& b) { Put32(b, 4, 97); });
  with("49 controls", "control count", [&](auto& b) { Put16(b, r0 + 204, 49); });
  with("negative controls", "control count", [&](auto& b) { Put16(b, r0 + 204, -1); });
  // The second window has number 2 when counted from 1, so a 2 here makes it its own parent.
  with("parent is itself", "parent", [&](auto& b) { Put32(b, r1 + 3792, 2); });
  with("parent past the form", "parent", [&](auto& b) { Put32(b, r1 + 3792, 96); });
  with("negative parent", "parent", [&](auto& b) { Put32(b, r1 + 3792, -1); });
  // The first window can't have a parent, not even number 1, which would be itself.
  with("first window has a parent", "parent", [&](auto& b) { Put32(b, r0 + 3792, 1); });
  // Names are fields of 64 bytes. Filling all 64 leaves no terminating zero, and a plain string
  // read would run on into the next field.
  with("control name not ended", "not terminated", [&](auto& b) { std::memset(&b[r0 + 400], 'A', 64); });
  with("title not ended", "not terminated", [&](auto& b) { std::memset(&b[r0 + 3664], 'A', 64); });
  with("font name not ended", "not terminated", [&](auto& b) { std::memset(&b[r1 + 3728], 'A', 64); });
  auto file = std::make_unique<d2_formfile_t>();
  for (const Case& c : cases) {
    char why[200] = "";
    EXPECT_EQ(d2_ParseForm(c.bytes.data(), c.bytes.size(), file.get(), why, sizeof why), 0) << c.what;
    // Only a part of the message is compared, so its wording may change as long as it still names
    // the kind of damage.
    EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  // A name past the control count is never read, so it may hold anything.
  std::vector<uint8_t> b = good;
  // The first window has two controls, so slot 47, at 400 + 64 * 47 = 3408 in the record, is
  // unused. Checking the names of unused slots too would refuse this file.
  std::memset(&b[r0 + 400 + 64 * 47], 'A', 64);
  char why[200] = "";
  EXPECT_EQ(d2_ParseForm(b.data(), b.size(), file.get(), why, sizeof why), 1) << why;
  // Zero windows is a valid file.
  b.assign(good.begin(), good.begin() + 8);
  // Only the 8-byte head is left, and its count must be set to 0 as well; with the old count of 2
  // the same bytes would be too short.
  Put32(b, 4, 0);
  EXPECT_EQ(d2_ParseForm(b.data(), b.size(), file.get(), why, sizeof why), 1) << why;
  EXPECT_EQ(file->count, 0);
}

// Pairs of a span and the step for it. A span equal to a bound already takes the larger step: 99
// gives 1 but 100 gives 10, and 124999 gives 5000 but 125000 gives 10000. A negative span falls
// back to 1.
TEST(FormFile, StepTable) {
  const int cases[][2] = {{0, 1},        {99, 1},         {100, 10},      {249, 10},     {250, 50},
                          {1000, 100},   {1234, 100},     {2500, 200},    {5000, 500},   {12500, 1000},
                          {25000, 1500}, {37500, 2000},   {50000, 3000},  {75000, 4000}, {100000, 5000},
                          {124999, 5000}, {125000, 10000}, {-5, 1}};
  for (const auto& c : cases) EXPECT_EQ(d2_InputStep(c[0]), c[1]) << c[0];
}

TEST(FormFile, FormdumpPrintsAndRefuses) {
  const fs::path good = Scratch() / "dump.form";
  WriteBytes(good, Compile(kTwoWindows, false));
  const fs::path out = Scratch() / "dump.txt";
  // The tool's exit status is part of what is tested: 0 for a form it could read, and something
  // else for the damaged one at the end.
  ASSERT_EQ(std::system((zt_Tool("formdump") + " " + good.string() + " > " + out.string()).c_str()), 0);
  std::ifstream f(out);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("version 2\nwindows 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("control 1 slider kind 69 at 4 30 name \"_WIN_ICONS\" code 0x2 track 100"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  parent 1\n"), std::string::npos) << text;
  std::vector<uint8_t> bad = ReadBytes(good);
  // The file still holds two records while the head now claims 200 windows.
  Put32(bad, 4, 200);
  WriteBytes(good, bad);
  EXPECT_NE(std::system((zt_Tool("formdump") + " " + good.string() + " 2> " + out.string()).c_str()), 0);
}

// ---------------------------------------------------------------------------
// Forms on the open 2D layer, with the sample catalogue and texts.

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the file tree must be mounted and the language chosen before the text
    // file can be found in that language's directory, and the layer is opened on the window the
    // device made.
    ASSERT_NO_FATAL_FAILURE(d2t_OpenDevice("d2", 800, 600, 800, 600, 48000));
    Mount(zt_GameData("/gfx/"));
    txt_SetLanguage("german");
    ASSERT_EQ(txt_loadTextFile("system"), 1);
    ASSERT_EQ(d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx"), 1);
    // Messages from opening are dropped, so a test that counts captured errors sees only those it
    // caused itself.
    err_Captured().clear();
  }
  void TearDown() override {
    d2_Close();
    // Everything the forms took is given back.
    d2t_CloseSampleData();
  }
  // The file tree is scanned when it is mounted: files go in first.
  void Mount(const std::string& root) {
    // Only one tree is mounted at a time. The flag keeps the first call from closing a tree that
    // was never opened; later calls replace the sample tree with another.
    if (mounted_) vfs_exit(0);
    ASSERT_EQ(vfs_init(root.c_str(), 0), 1);
    mounted_ = true;
  }
  // Mounts the scratch tree with these form files (name -> bytes).
  void MountScratch(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& forms) {
    const fs::path root = Scratch() / "tree";
    // The old tree goes first, or forms left by an earlier test could still be found. Anything
    // else a test put in the tree is lost with it.
    fs::remove_all(root);
    fs::create_directories(root / "forms");
    for (const auto& [name, bytes] : forms) WriteBytes(root / "forms" / (name + ".form"), bytes);
    Mount(root.string() + "/");
  }
  static int Label(const char* label) { return txt_FindLabel(label); }
  // Takes a form number and a window number counted from 0 within that form, not an index into the
  // window table.
  static d2_t* Win(int form, int n) { return d2_GetWin(d2_GetFormWin(form, n)); }
  // k is the place in the window's object list. Controls that made no object take up no place, so
  // it can differ from the control's number in the file.
  static d2_obj_t* Obj(int form, int n, int k) { return d2_GetObj(d2_GetWinObj(form, n, k)); }
  // Runs up to and including D2_MAX_HANDLE, which is itself a usable handle. Comparing the count
  // before and after a load and a close shows whether an object was left behind.
  static int UsedObjects() {
    int n = 0;
    for (int h = 0; h <= D2_MAX_HANDLE; h++) n += d2_Obj[h].inuse;
    return n;
  }
  bool mounted_ = false;
};

// What a window and its objects look like, independent of the slots they got.
struct WinShape {
  int x, y, w, h, flags, inset[4], font, pattern, border, objcount, contenth;
  float bgalpha;
  std::string text;
  struct Obj {
    int type, id, dx, dy, w, h, toggle, button, checked, hidden, disabled, font, flags, display;
    // The in_ fields are filled for inputs only and the sl_ fields for sliders only. For other
    // types they stay 0 and so compare equal.
    int in_flags, in_max, in_w, in_h, in_font;
    int sl_track, sl_min, sl_max, sl_flags, sl_bank;
    std::string text;
  };
  std::vector<Obj> objs;
};

WinShape Shape(const d2_t* w) {
  // The values are given by position, in the order the struct declares them. A field added to
  // WinShape has to be put at the same place here, or the ones after it shift.
  WinShape s{w->x, w->y, w->w, w->h, w->flags, {w->inset_l, w->inset_r, w->inset_t, w->inset_b}, w->font,
             w->pattern, w->border, w->objcount, w->contenth, w->bgalpha, w->txt ? w->txt : "", {}};
  for (int k = 0; k < w->objcount; k++) {
    const d2_obj_t* o = d2_GetObj(w->objects[k]);
    WinShape::Obj r{};
    r.type = o->type;
    // For a child window the id depends on the slot it got, which differs between two forms open
    // at once, so it is set to 0 for the comparison.
    r.id = o->type == D2_WINDOW ? 0 : o->id;
    // Positions are taken relative to the window, so the objects of two windows compare equal
    // wherever the windows stand.
    r.dx = o->x - w->x;
    r.dy = o->y - w->y;
    r.w = o->w;
    r.h = o->h;
    r.toggle = o->toggle;
    r.button = o->button;
    r.checked = o->checked;
    r.hidden = o->hidden;
    r.disabled = o->disabled;
    r.font = o->font;
    r.flags = o->flags;
    r.display = o->display;
    if (o->type == D2_INPUT) {
      const auto* in = static_cast<const d2_input_t*>(o->data);
      r.in_flags = in->flags;
      r.in_max = in->max;
      r.in_w = in->w;
      r.in_h = in->h;
      r.in_font = in->font;
    }
    if (o->type == D2_SLIDER) {
      r.sl_track = o->slider.track;
      r.sl_min = o->slider.min;
      r.sl_max = o->slider.max;
      r.sl_flags = o->slider.flags;
      r.sl_bank = o->slider.bank;
    }
    // The text itself is copied, not its address: two loads may keep the same words in different
    // places.
    if (o->type == D2_TEXT && o->sub) r.text = reinterpret_cast<const char*>(o->sub);
    s.objs.push_back(r);
  }
  return s;
}

void ExpectSame(const WinShape& a, const WinShape& b, int win) {
  SCOPED_TRACE("window " + std::to_string(win));
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.w, b.w);
  EXPECT_EQ(a.h, b.h);
  EXPECT_EQ(a.flags, b.flags);
  for (int i = 0; i < 4; i++) EXPECT_EQ(a.inset[i], b.inset[i]);
  EXPECT_EQ(a.font, b.font);
  EXPECT_EQ(a.pattern, b.pattern);
  EXPECT_EQ(a.border, b.border);
  EXPECT_EQ(a.contenth, b.contenth);
  EXPECT_EQ(a.bgalpha, b.bgalpha);
  EXPECT_EQ(a.text, b.text);
  // ASSERT, so that the function ends here when the counts differ; the loop below indexes b.objs
  // with a's length and would otherwise run past its end.
  ASSERT_EQ(a.objcount, b.objcount);
  for (size_t k = 0; k < a.objs.size(); k++) {
    SCOPED_TRACE("object " + std::to_string(k));
    const WinShape::Obj &x = a.objs[k], &y = b.objs[k];
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.dx, y.dx);
    EXPECT_EQ(x.dy, y.dy);
    EXPECT_EQ(x.w, y.w);
    EXPECT_EQ(x.h, y.h);
    EXPECT_EQ(x.toggle, y.toggle);
    EXPECT_EQ(x.button, y.button);
    EXPECT_EQ(x.checked, y.checked);
    EXPECT_EQ(x.hidden, y.hidden);
    EXPECT_EQ(x.disabled, y.disabled);
    EXPECT_EQ(x.font, y.font);
    EXPECT_EQ(x.flags, y.flags);
    EXPECT_EQ(x.display, y.display);
    EXPECT_EQ(x.in_flags, y.in_flags);
    EXPECT_EQ(x.in_max, y.in_max);
    EXPECT_EQ(x.in_w, y.in_w);
    EXPECT_EQ(x.in_h, y.in_h);
    EXPECT_EQ(x.in_font, y.in_font);
    EXPECT_EQ(x.sl_track, y.sl_track);
    EXPECT_EQ(x.sl_min, y.sl_min);
    EXPECT_EQ(x.sl_max, y.sl_max);
    EXPECT_EQ(x.sl_flags, y.sl_flags);
    EXPECT_EQ(x.sl_bank, y.sl_bank);
    EXPECT_EQ(x.text, y.text);
  }
}

// The test panel, written by the build as version 2 and as version 1 from
// one source, loads the same windows and objects.
TEST_F(FormTest, VersionOneAndTwoLoadTheSameWindows) {
  const int a = d2_LoadForm(0, 0, "test\\panel");
  // The first form stays open while the second loads, so both are looked at side by side and must
  // have got different form and window slots.
  const int b = d2_LoadForm(0, 0, "test\\panel_v1");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_NE(a, b);
  ASSERT_EQ(d2_Forms[a].win_count, 3);
  ASSERT_EQ(d2_Forms[b].win_count, 3);
  for (int i = 0; i < 3; i++) ExpectSame(Shape(Win(a, i)), Shape(Win(b, i)), i);
  // The pattern, named in one file and numbered in the other, took a reference each.
  const int pattern = d2_FindObjID("_WIN_ICONS");
  EXPECT_EQ(Win(a, 0)->pattern, pattern);
  // At least 2 and not exactly 2, because other objects that show the same catalogue entry may
  // hold references to it as well.
  EXPECT_EQ(d2_Gfx.obj[pattern].refcount >= 2, true);
  // A title is kept as a text number as well as a string; a window without a title answers -1, as
  // the third one does.
  EXPECT_EQ(d2_GetWinTitle(d2_GetFormWin(a, 0)), Label("_HAUPTMENUE+0"));
  EXPECT_EQ(d2_GetWinTitle(d2_GetFormWin(b, 1)), Label("_HAUPTMENUE+2"));
  EXPECT_EQ(d2_GetWinTitle(d2_GetFormWin(b, 2)), -1);
}

// What the controls of the panel became.
TEST_F(FormTest, ControlsBecomeObjects) {
  const int f = d2_LoadForm(0, 0, "test\\panel");
  ASSERT_GT(f, 0);
  d2_t* w = Win(f, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->txt, txt_GetText(Label("_HAUPTMENUE+0")));
  EXPECT_EQ(w->inset_l, 6);
  EXPECT_EQ(w->inset_r, 7);
  EXPECT_EQ(w->inset_t, 8);
  EXPECT_EQ(w->inset_b, 9);
  EXPECT_FLOAT_EQ(w->bgalpha, 0.65f);  // flag 0x01 and alpha 0.0
  // 3 pictures, 2 inputs, 1 text (the unknown label makes none), 1 slider,
  // the ignored kind nothing, and the child window.
  ASSERT_EQ(w->objcount, 8);
  // The objects stand in the order of the controls in the file, and the child window comes after
  // them because its record is opened later. The indices used below rest on this order.
  const int types[] = {D2_BANKPIC, D2_BANKPIC, D2_BANKPIC, D2_INPUT, D2_INPUT, D2_TEXT, D2_SLIDER, D2_WINDOW};
  for (int k = 0; k < 8; k++) {
    const d2_obj_t* o = Obj(f, 0, k);
    EXPECT_EQ(o->type, types[k]) << k;
    EXPECT_EQ(o->form, &d2_Forms[f]) << k;
  }
  // The three pictures differ only in how they react: the first is plain, the second a button, the
  // third a toggle. No picture is both.
  EXPECT_EQ(Obj(f, 0, 0)->button + Obj(f, 0, 0)->toggle, 0);
  EXPECT_EQ(Obj(f, 0, 1)->button, 1);
  EXPECT_EQ(Obj(f, 0, 1)->toggle, 0);
  EXPECT_EQ(Obj(f, 0, 2)->toggle, 1);
  EXPECT_EQ(Obj(f, 0, 2)->button, 0);
  // The control stands at 10 in the file, relative to its window; the object holds the screen
  // position, 100 + 10 = 110.
  EXPECT_EQ(Obj(f, 0, 0)->x, 110);
  EXPECT_EQ(Obj(f, 0, 0)->y, 110);
  const auto* in = static_cast<const d2_input_t*>(Obj(f, 0, 3)->data);
  // Only the low byte is compared; higher flag bits may be set without failing the test.
  EXPECT_EQ(in->flags & 0xFF, D2I_NUMBER);
  EXPECT_EQ(in->h, 20);
  const auto* tin = static_cast<const d2_input_t*>(Obj(f, 0, 4)->data);
  EXPECT_EQ(tin->flags & 0xFF, D2I_TEXT);
  EXPECT_EQ(tin->w, 160);
  EXPECT_EQ(Obj(f, 0, 5)->id, Label("_HAUPTMENUE+1"));
  const d2_obj_t* sl = Obj(f, 0, 6);
  EXPECT_EQ(sl->slider.track, 100);
  EXPECT_EQ(sl->slider.min, 0);
  EXPECT_EQ(sl->slider.max, 100);
  EXPECT_EQ(sl->slider.flags, D2S_HORIZONTAL);
  // Window 2 has no text buffer, so its title stays out (it has none anyway).
  EXPECT_EQ(Win(f, 2)->txt, nullptr);
  EXPECT_EQ(Obj(f, 2, 0)->toggle, 1);  // code 18
  EXPECT_EQ(d2_CurrentForm, f);
}

// A child record at screen (300, 200) in a parent at (100, 100) opens at
// window-relative (200, 100) and moves with its parent.
TEST_F(FormTest, ChildWindowsAndPlacement) {
  const int f = d2_LoadForm(0, 0, "test\\panel");
  ASSERT_GT(f, 0);
  d2_t* parent = Win(f, 0);
  d2_t* child = Win(f, 1);
  EXPECT_EQ(parent->x, 100);
  EXPECT_EQ(parent->y, 100);
  EXPECT_EQ(child->x - parent->x, 200);
  EXPECT_EQ(child->y - parent->y, 100);
  // A window has an object of its own. For a child window that object lies in the parent, and its
  // handle is the last entry of the parent's list, which is how moving the parent reaches it.
  EXPECT_EQ(d2_GetObj(child->ownobj)->win, parent);
  EXPECT_EQ(d2_GetWinObj(f, 0, 7), child->ownobj);
  d2_CloseForm(f);

  // A position other than 0, 0 replaces that of the first window, and its child follows: 50 + 200
  // = 250 and 60 + 100 = 160. With 0, 0, as above, the position from the file is used.
  const int g = d2_LoadForm(50, 60, "test\\panel");
  ASSERT_GT(g, 0);
  EXPECT_EQ(Win(g, 0)->x, 50);
  EXPECT_EQ(Win(g, 0)->y, 60);
  EXPECT_EQ(Win(g, 1)->x, 250);
  EXPECT_EQ(Win(g, 1)->y, 160);
  EXPECT_EQ(Obj(g, 0, 0)->x, 60);
  EXPECT_EQ(Win(g, 2)->x, 20);  // another top-level window stays
  // Past the right edge (800): pulled left.
  const int h = d2_LoadForm(600, 10, "test\\wide");
  ASSERT_GT(h, 0);
  EXPECT_EQ(Win(h, 0)->x, 500);
  EXPECT_EQ(Win(h, 0)->y, 10);
  const int k = d2_LoadForm(0, 0, "test\\wide");
  EXPECT_EQ(Win(k, 0)->x, 0);
}

TEST_F(FormTest, CentreAlignAndScale) {
  const int f = d2_LoadForm(0, 0, "test\\panel");
  ASSERT_GT(f, 0);
  d2_CenterForm(f);  // on the screen centre (400, 300)
  // The window is 400 x 300, so its corner comes to 400 - 200 = 200 and 300 - 150 = 150.
  EXPECT_EQ(Win(f, 0)->x, 200);
  EXPECT_EQ(Win(f, 0)->y, 150);
  EXPECT_EQ(Win(f, 1)->x, 400);  // the child moved with its parent
  EXPECT_EQ(Win(f, 2)->x, 300);  // 200 wide
  EXPECT_EQ(Win(f, 2)->y, 275);
  d2_SetObjPos(10, 20, Win(f, 0)->ownobj);
  // Mode 1 aligns across only: x goes back to 200 while y keeps the 20 just set. Mode 2 works on
  // the height and mode 3 on both.
  d2_AlignForm(f, 1);
  EXPECT_EQ(Win(f, 0)->x, 200);
  EXPECT_EQ(Win(f, 0)->y, 20);
  // This window already stands at the middle from d2_CenterForm, so centring it again must not
  // move it.
  d2_CenterWindow(d2_GetFormWin(f, 2), 2);
  EXPECT_EQ(Win(f, 2)->x, 300);
  EXPECT_EQ(Win(f, 2)->y, 275);

  // At 800 the layout stays; at 1024 x 768 it is centred and scaled.
  d2_SetObjPos(100, 100, Win(f, 0)->ownobj);
  d2_ScaleFormPos(f, 3);
  EXPECT_EQ(Win(f, 0)->x, 100);
  EXPECT_EQ(Win(f, 0)->y, 100);
  // The layout is made for 800 x 600, so these sizes give a factor of 1024 / 800 = 768 / 600 =
  // 1.28. The globals are changed by hand, without a new display mode, and must be put back before
  // the test ends.
  d2_ScreenWidth = 1024;
  d2_ScreenHeight = 768;
  d2_ScaleFormPos(f, 1);
  EXPECT_EQ(Win(f, 0)->x, 212);  // 100 + 512 - 512 / 1.28
  EXPECT_EQ(Win(f, 0)->y, 100);
  d2_SetObjPos(100, 100, Win(f, 0)->ownobj);
  d2_ScaleWindowPos(d2_GetFormWin(f, 0), 2);
  EXPECT_EQ(Win(f, 0)->x, 100);
  EXPECT_EQ(Win(f, 0)->y, 170);  // 1.28 x (100 + 150) - 150
  d2_SetObjPos(700, 600, Win(f, 0)->ownobj);
  d2_ScaleFormPos(f, 3);
  // The limits are the screen less the window's size: 1024 - 400 = 624 and 768 - 300 = 468.
  EXPECT_EQ(Win(f, 0)->x, 624);  // kept on the screen
  EXPECT_EQ(Win(f, 0)->y, 468);
  d2_ScreenWidth = 800;
  d2_ScreenHeight = 600;
}

TEST_F(FormTest, SetFormAndLookups) {
  const int f = d2_LoadForm(0, 0, "test\\panel");
  const int g = d2_LoadForm(0, 0, "test\\wide");
  ASSERT_GT(f, 0);
  ASSERT_GT(g, 0);
  EXPECT_EQ(d2_CurrentForm, g);
  EXPECT_EQ(d2_SetForm(f, 3), 0);  // the window count
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "d2_SetForm(): invalid win number");
  EXPECT_EQ(d2_SetForm(f, -1), 0);
  // A refused call must not change the current form, which is still the one loaded last.
  EXPECT_EQ(d2_CurrentForm, g);
  EXPECT_EQ(d2_SetForm(f, 2), 1);
  EXPECT_EQ(d2_CurrentForm, f);
  EXPECT_EQ(d2_CurrentWin, d2_GetFormWin(f, 2));
  EXPECT_EQ(d2_CurWin, Win(f, 2));
  // Form 0 stands for the current form, here f, because the call before made it current.
  EXPECT_EQ(d2_SetForm(0, 1), 1);  // keeps the current form
  EXPECT_EQ(d2_CurrentWin, d2_GetFormWin(f, 1));
  EXPECT_EQ(d2_SetForm(0, 1), 1);
  EXPECT_EQ(d2_SetForm(47, 0), 0);  // a free record
  EXPECT_EQ(d2_SetForm(48, 0), 0);

  // The refused calls above left messages. The lookups below are meant to answer -1 quietly, which
  // the last line of the test checks.
  err_Captured().clear();
  EXPECT_EQ(d2_GetFormWin(f, 3), -1);
  EXPECT_EQ(d2_GetFormWin(f, -1), -1);
  EXPECT_EQ(d2_GetFormWin(0, 0), -1);
  const int w0 = d2_GetFormWin(f, 0);
  EXPECT_EQ(d2_GetWinObj(f, 0, 8), -1);
  EXPECT_EQ(d2_GetWinObj(f, 0, -1), -1);
  // With form -1 the second argument is an index into the window table; with a real form it is the
  // window's number in that form. Both ways lead to the same object here.
  EXPECT_EQ(d2_GetWinObj(-1, w0, 0), d2_Win[w0].objects[0]);
  EXPECT_EQ(d2_GetWinObj(f, 0, 0), d2_Win[w0].objects[0]);
  EXPECT_EQ(d2_FormOfObj(d2_Win[w0].objects[0]), f);
  EXPECT_EQ(d2_FormOfObj(d2_Win[w0].ownobj), f);
  EXPECT_TRUE(err_Captured().empty());
}

TEST_F(FormTest, ShowAndEnableTouchOnlyTheirForm) {
  const int f = d2_LoadForm(0, 0, "test\\panel");
  const int g = d2_LoadForm(0, 0, "test\\panel");
  ASSERT_GT(f, 0);
  ASSERT_GT(g, 0);
  // An object opened on its own belongs to no form, so hiding or disabling a form must leave it
  // alone.
  const int loose = d2_OpenObj(5, 5, d2_FindObjID("_WIN_ICONS"));
  ASSERT_GE(loose, 0);
  // Counts the objects in use that belong to the form and for which field holds; form 0 stands for
  // objects without a form.
  auto count = [](int form, auto field) {
    int n = 0;
    for (int h = 0; h <= D2_MAX_HANDLE; h++)
      if (d2_Obj[h].inuse && d2_Obj[h].form == (form ? &d2_Forms[form] : nullptr)) n += field(d2_Obj[h]) ? 1 : 0;
    return n;
  };
  auto hidden = [](const d2_obj_t& o) { return o.hidden != 0; };
  auto any = [](const d2_obj_t&) { return true; };
  d2_ShowForm(f, 0);
  EXPECT_EQ(d2_Forms[f].shown, 0);
  EXPECT_EQ(count(f, hidden), count(f, any));
  // Keeps the check before it from passing with 0 equal to 0, should the form turn out to have no
  // objects at all.
  EXPECT_GT(count(f, any), 10);
  EXPECT_EQ(count(g, hidden), 0);
  EXPECT_EQ(d2_GetObj(loose)->hidden, 0);
  d2_ShowForm(f, 1);
  EXPECT_EQ(count(f, hidden), 0);
  EXPECT_EQ(d2_Forms[f].shown, 1);

  auto disabled = [](const d2_obj_t& o) { return o.disabled != 0; };
  d2_EnableForm(g, 0);
  EXPECT_EQ(d2_Forms[g].enabled, 0);
  EXPECT_EQ(count(f, disabled), 0);
  EXPECT_EQ(Obj(g, 0, 0)->disabled, 1);
  // The first object of the child window: disabling a form reaches nested windows too.
  EXPECT_EQ(Obj(g, 1, 0)->disabled, 1);
  EXPECT_EQ(d2_GetObj(loose)->disabled, 0);
  d2_EnableForm(g, 1);
  EXPECT_EQ(count(g, disabled), 0);

  // To the front: the form's windows end on top, in list order.
  d2_FormToFront(f);
  // The z-order list ends with a null pointer. Starting at -1 and looking one entry ahead leaves
  // top on the last used entry, the object drawn over all others.
  int top = -1;
  while (d2_zorder[top + 1]) top++;
  EXPECT_EQ(d2_FormOfObj(d2_zorder[top]->handle), f);
  EXPECT_EQ(d2_ZOrderIndex(Win(f, 0)->ownobj) < d2_ZOrderIndex(Win(f, 2)->ownobj), true);
  // Even the lowest of f's top-level windows must now lie above the last window of g.
  EXPECT_GT(d2_ZOrderIndex(Win(f, 0)->ownobj), d2_ZOrderIndex(Win(g, 2)->ownobj));
}

TEST_F(FormTest, CloseFormFreesEverything) {
  const int before = UsedObjects();
  const int f = d2_LoadForm(0, 0, "test\\panel");
  ASSERT_GT(f, 0);
  EXPECT_EQ(d2_OpenWindows, 3);
  EXPECT_STREQ(d2_Forms[f].name, "test\\panel");
  EXPECT_EQ(d2_Forms[f].number, f);
  // The answer is 0 for a form that was closed as well as for the bad numbers below, so it can't
  // be used to tell them apart.
  EXPECT_EQ(d2_CloseForm(f), 0);
  EXPECT_EQ(d2_OpenWindows, 0);
  EXPECT_EQ(UsedObjects(), before);
  EXPECT_EQ(d2_Forms[f].win_count, 0);
  EXPECT_EQ(d2_Forms[f].loaded, 0);
  EXPECT_EQ(d2_CurrentForm, -1);
  // The record and the windows are handed out again.
  EXPECT_EQ(d2_LoadForm(0, 0, "test\\panel"), f);
  // 0, -1 and 48 lie outside the form records and 47 is a free one; closing them must do nothing,
  // so the three windows stay open.
  for (int bad : {0, -1, 48, 47}) EXPECT_EQ(d2_CloseForm(bad), 0);
  EXPECT_EQ(d2_OpenWindows, 3);

  // A window closed by itself whose index now belongs to another form is
  // not closed with the first form.
  const int g = d2_LoadForm(0, 0, "test\\wide");
  // g still remembers the index of the window closed here, and the next form gets that same index.
  // Closing g therefore has to check who owns the window, not just go through its remembered
  // indices.
  d2_CloseWindow(d2_GetFormWin(g, 0));
  const int h = d2_LoadForm(0, 0, "test\\wide");
  ASSERT_EQ(d2_GetFormWin(h, 0), d2_GetFormWin(g, 0));
  d2_CloseForm(g);
  EXPECT_NE(Win(h, 0), nullptr);
  // Three windows of the panel and the one of h.
  EXPECT_EQ(d2_OpenWindows, 4);
}

TEST_F(FormTest, RecordsRunOutAndMissingFiles) {
  EXPECT_EQ(d2_LoadForm(0, 0, "test\\no_such_form"), -1);
  EXPECT_EQ(d2_LoadForm(0, 0, nullptr), -1);
  EXPECT_TRUE(err_Captured().empty());  // a missing form is not reported
  std::vector<int> forms;
  for (int i = 0; i < 47; i++) forms.push_back(d2_LoadForm(0, 0, "misc\\Messagebox"));
  // Records are handed out from the lowest free one, starting at 1. Record 0 is never given, as
  // form 0 has a meaning of its own in d2_SetForm.
  for (int i = 0; i < 47; i++) EXPECT_EQ(forms[i], i + 1);
  EXPECT_EQ(d2_LoadForm(0, 0, "misc\\Messagebox"), -1);
  EXPECT_EQ(d2_OpenWindows, 47);
  d2_CloseForm(20);
  // 20 is the only free record at this point, so the new form must get exactly that number.
  EXPECT_EQ(d2_LoadForm(0, 0, "misc\\Messagebox"), 20);
  d2_CloseForms();
  EXPECT_EQ(d2_OpenWindows, 0);
}

// Every sample form the game opens loads.
TEST_F(FormTest, SampleFormsLoad) {
  // The directory is spelled both "Misc" and "misc" here, and both spellings must find their file.
  const char* names[] = {"Misc\\Loading_main",     "Misc\\Loading_game",      "Misc\\Loading_net",
                         "misc\\Messagebox",       "misc\\Messagebox_BIG",    "misc\\Messagebox_VERY_BIG",
                         "misc\\Messagebox_Autosize", "misc\\Messagebox_NONE_PERGA", "misc\\MessageBoxGreen"};
  for (const char* n : names) {
    const int f = d2_LoadForm(0, 0, n);
    ASSERT_GT(f, 0) << n;
    EXPECT_NE(Win(f, 0), nullptr) << n;
    // Closed at once, so the next form starts from free records and windows and its result doesn't
    // depend on the list's length.
    d2_CloseForm(f);
  }
  EXPECT_TRUE(err_Captured().empty());
  const int nb = d2_LoadForm(0, 0, "misc\\Messagebox_NONE_PERGA");
  ASSERT_NE(Win(nb, 1), nullptr);
  EXPECT_NE(Win(nb, 1)->txt, nullptr);  // the text window
  const int lm = d2_LoadForm(0, 0, "Misc\\Loading_main");
  EXPECT_GE(d2_GetWinObj(lm, 1, 0), 0);  // the start-up moves this object
}

// Bad files are refused with a message, and nothing of them stays open.
TEST_F(FormTest, BadFilesLeaveNothingOpen) {
  std::vector<uint8_t> good = Compile(kTwoWindows, false, "two");
  std::vector<uint8_t> v1 = Compile(kTwoWindows, true, "two");
  const size_t r1 = 8 + D2_FORM_V2_RECORD;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  files.push_back({"good", good});
  // b comes in by value, so the patch works on a copy and the good file stays whole for the next
  // case.
  auto patched = [&](const char* name, std::vector<uint8_t> b, auto patch) {
    patch(b);
    files.push_back({name, b});
  };
  patched("count97", good, [](auto& b) { Put32(b, 4, 97); });
  patched("controls49", good, [&](auto& b) { Put16(b, r1 + 204, 49); });
  patched("parent", good, [&](auto& b) { Put32(b, r1 + 3792, 2); });
  // Version 1 stores the font as a 16-bit catalogue number at offset 3728 of the record, after a
  // head of 4 bytes. The catalogue's count is the first number past its end.
  patched("v1font", v1, [](auto& b) { Put16(b, 4 + 3728, static_cast<int16_t>(d2_Gfx.count)); });
  patched("v1negfont", v1, [](auto& b) { Put16(b, 4 + 3728, -3); });
  // The bad pattern number sits in the second window's record, so the first window is sound and
  // must not stay open after the refusal.
  patched("v1pattern", v1, [](auto& b) { Put32(b, 4 + D2_FORM_V1_RECORD + 3736, 5000); });
  patched("short", good, [](auto& b) { b.resize(b.size() - 100); });
  patched("empty", good, [](auto& b) {
    b.resize(8);
    Put32(b, 4, 0);
  });
  MountScratch(files);

  // A form without windows loads and keeps its own record.
  const int e1 = d2_LoadForm(0, 0, "empty"), e2 = d2_LoadForm(0, 0, "empty");
  EXPECT_GT(e1, 0);
  EXPECT_GT(e2, 0);
  // With no windows to show that a record is taken, the loaded mark has to do it; a test on the
  // window count would hand out the same record twice.
  EXPECT_NE(e1, e2);
  EXPECT_EQ(d2_SetForm(e1, 0), 0);
  d2_CloseForm(e1);
  d2_CloseForm(e2);
  EXPECT_EQ(d2_Forms[e1].loaded + d2_Forms[e2].loaded, 0);
  err_Captured().clear();

  // Taken after the empty forms are closed; a refused form must bring the count back to exactly
  // this.
  const int objects = UsedObjects();
  for (const char* name : {"count97", "controls49", "parent", "v1font", "v1negfont", "v1pattern", "short"}) {
    err_Captured().clear();
    EXPECT_EQ(d2_LoadForm(0, 0, name), -1) << name;
    ASSERT_EQ(err_Captured().size(), 1u) << name;
    // Finding the text with rfind at position 0 tests for a prefix: the message must begin with
    // the function and the file's path, and the reason after it is left open.
    EXPECT_EQ(err_Captured()[0].rfind("d2_LoadForm(): forms\\" + std::string(name) + ".form: ", 0), 0u)
        << err_Captured()[0];
    EXPECT_EQ(d2_OpenWindows, 0) << name;
    EXPECT_EQ(UsedObjects(), objects) << name;
    // Both empty forms were closed, so record 1 is the first free one and the one a load would try
    // to use.
    EXPECT_EQ(d2_Forms[1].loaded, 0) << name;
  }
  // Out of windows half way: the windows opened so far are closed again.
  for (int i = 0; i < 95; i++) ASSERT_GE(d2_OpenWindow(0, 0, 10, 10, 0), 0);
  err_Captured().clear();
  // One window slot is left: the form's first window fits and its second, number 1, does not. This
  // rests on room for 96 windows; if that changes, the 95 has to change with it.
  EXPECT_EQ(d2_LoadForm(0, 0, "good"), -1);
  EXPECT_EQ(d2_OpenWindows, 95);
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_NE(err_Captured()[0].find("window 1 could not be opened"), std::string::npos) << err_Captured()[0];
  EXPECT_EQ(d2_Forms[1].loaded, 0);
  EXPECT_EQ(d2_Forms[1].win_count, 0);
  // No other window was open when the 95 were made, so they hold the indices 0 to 94.
  for (int i = 0; i < 95; i++) d2_CloseWindow(i);
  EXPECT_GT(d2_LoadForm(0, 0, "good"), 0);
}

// A title longer than the window's text buffer is cut to fit it.
TEST_F(FormTest, LongTitleIsCut) {
  const fs::path src = Scratch() / "long.txt";
  // The label's block starts at 1000, so _FORMTEST+0 is text number 1000, which the title must
  // still report after the text has been cut.
  WriteText(src, "@block _FORMTEST 1000\n1000 = " + std::string(7000, 'x') + "\n@end\n");
  // The text file goes into the directory of the language chosen in SetUp; in another one it would
  // not be found.
  const fs::path res = Scratch() / "tree" / "textbin_german" / "formtest.res";
  fs::create_directories(res.parent_path());
  ASSERT_EQ(std::system((zt_Tool("txtc") + " " + src.string() + " " + res.string()).c_str()), 0);
  std::vector<uint8_t> form = Compile("window 0 0 100 100 0x10\n  title _FORMTEST+0\n", false, "titled");
  // MountScratch would clear the tree: the text file is put back after it.
  const std::vector<uint8_t> res_bytes = ReadBytes(res);
  MountScratch({{"titled", form}});
  WriteBytes(res, res_bytes);
  // Mounted a second time because MountScratch scanned the tree before the text file was back in
  // it.
  Mount((Scratch() / "tree").string() + "/");
  ASSERT_EQ(txt_loadTextFile("formtest"), 1);
  const int f = d2_LoadForm(0, 0, "titled");
  ASSERT_GT(f, 0);
  // The last byte of the buffer is kept for the terminating zero.
  EXPECT_EQ(std::strlen(Win(f, 0)->txt), static_cast<size_t>(D2_WIN_TEXT - 1));
  EXPECT_EQ(d2_GetWinTitle(d2_GetFormWin(f, 0)), 1000);
}

// The step comes from the span, not from the maximum: 1000 to 100000 spans 99000, which gives 4000
// and not 5000. With flag 0x80 the maximum becomes the minimum plus whole steps, at most 25 of
// them: 99000 / 4000 is 24, so 1000 + 96000 = 97000. Without the flag the maximum stays as given.
// A value below the minimum is raised to it, except for -1 with flag 0x40.
TEST_F(FormTest, NumberInputValues) {
  struct Case {
    int flags, min, max, value;
    int want_max, want_value;
  };
  const Case cases[] = {
      {0x82, 0, 1234, 777, 1200, 700},          // step 100
      {0x82, 0, 1234, 1234, 1200, 1200},
      {0x82, 1000, 100000, 5, 97000, 1000},     // step 4000, 24 steps; raised to the minimum
      {0x82, 0, 400000, 12345, 250000, 10000},  // 40 steps of 10000: cut to 25
      {0x82, 300000, 700000, 0, 550000, 300000},  // 25 steps above the minimum
      {0xC2, 0, 0, -1, 0, -1},                  // "all" stays
      {0x82, 0, 0, -1, 0, 0},                   // without flag 0x40 raised to the minimum
      {0x02, 0, 50, 80, 50, 80},                // not limited to the maximum
      {0x02, 10, 50, 3, 50, 10},
      {0x82, 0, 99, 57, 25, 57},                // step 1: 25 steps; the value stays above
      {0x82, 0, 20, 13, 20, 13},                // 20 steps of 1
  };
  for (const Case& c : cases) {
    const int h = d2_OpenInputField(0, 0, 60, 20, c.flags);
    ASSERT_GE(h, 0);
    EXPECT_EQ(d2_SetObjValue(h, c.min, c.max, c.value), 1);
    const auto* in = static_cast<const d2_input_t*>(d2_GetObj(h)->data);
    EXPECT_EQ(in->min, c.min) << c.max;
    EXPECT_EQ(in->max, c.want_max) << c.min << ".." << c.max;
    EXPECT_EQ(in->value, c.want_value) << c.min << ".." << c.max;
    EXPECT_EQ(d2_GetObjValue(h), c.want_value);
    // Setting the value also has to rewrite the text the field shows, and with the adjusted value,
    // not the one passed in.
    EXPECT_EQ(std::string(in->text), std::to_string(c.want_value));
    // A new field for each case, so no limits or text are carried over from the case before.
    d2_CloseObj(h);
  }
}

TEST_F(FormTest, OtherValues) {
  // Text input: at most 254 characters.
  const int t = d2_OpenInputField(0, 0, 60, 20, D2I_TEXT);
  EXPECT_EQ(d2_SetObjValue(t, "Augsburg"), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(d2_GetObjValue(t)), "Augsburg");
  // A text of 255 characters is refused whole and not cut, so the old text must still be there
  // afterwards.
  EXPECT_EQ(d2_SetObjValue(t, std::string(255, 'a').c_str()), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(d2_GetObjValue(t)), "Augsburg");
  EXPECT_EQ(d2_SetObjValue(t, std::string(254, 'a').c_str()), 1);
  // Choice input: its current text.
  const int c = d2_OpenInputField(0, 0, 60, 20, D2I_CHOICE);
  // The choice is put straight into the input's data, as this test only looks at what
  // d2_GetObjValue reads for this kind of field.
  static_cast<d2_input_t*>(d2_GetObj(c)->data)->curtext = 104;
  EXPECT_EQ(d2_GetObjValue(c), 104);
  // Toggle: the low byte becomes checked and lit.
  const int pic = d2_OpenObj(0, 0, d2_FindObjID("_WIN_ICONS"));
  EXPECT_EQ(d2_GetObjValue(pic), -1);  // neither toggle nor button
  EXPECT_EQ(d2_SetObjValue(pic, 1), 0);
  d2_GetObj(pic)->toggle = 1;
  EXPECT_EQ(d2_SetObjValue(pic, 0x101), 1);
  EXPECT_EQ(d2_GetObj(pic)->checked, 1);
  EXPECT_EQ(d2_GetObj(pic)->lit, 1);
  EXPECT_EQ(d2_GetObjValue(pic), 1);
  // Only the low byte counts: 0x100 isn't zero, yet its low byte is, so the toggle goes off.
  EXPECT_EQ(d2_SetObjValue(pic, 0x100), 1);
  EXPECT_EQ(d2_GetObjValue(pic), 0);
  // Slider, with and without the second value.
  const int s = d2_OpenSlider(0, 0, 100, 0, 100, d2_FindObjID("_WIN_ICONS"), D2S_HORIZONTAL);
  // The order is minimum, maximum, value; a slider opened with D2S_SECOND takes its second value
  // after these.
  EXPECT_EQ(d2_SetObjValue(s, 10, 90, 50), 1);
  EXPECT_EQ(d2_GetObjValue(s), 50);
  EXPECT_EQ(d2_GetObj(s)->slider.min, 10);
  EXPECT_EQ(d2_GetObj(s)->slider.max, 90);
  const int s2 = d2_OpenSlider(0, 0, 100, 0, 100, d2_FindObjID("_WIN_ICONS"), D2S_SECOND);
  EXPECT_EQ(d2_SetObjValue(s2, 0, 10, 3, 7), 1);
  EXPECT_EQ(d2_GetObj(s2)->slider.value2, 7);
  // Bad handles.
  EXPECT_EQ(d2_SetObjValue(-1, 1), 0);
  EXPECT_EQ(d2_SetObjValue(768, 1), 0);
  EXPECT_EQ(d2_SetObjValue(766, 1), 0);  // free
  EXPECT_EQ(d2_GetObjValue(-1), -1);
  // The maximum of an input.
  const int n = d2_OpenInputField(0, 0, 60, 20, D2I_NUMBER);
  d2_SetInputMax(n, 77);
  EXPECT_EQ(static_cast<d2_input_t*>(d2_GetObj(n)->data)->max, 77);
}

TEST_F(FormTest, ShowEnableScaleAndFonts) {
  const int f = d2_LoadForm(0, 0, "test\\panel");
  ASSERT_GT(f, 0);
  const int own = Win(f, 0)->ownobj;
  // Hiding a window's own object goes down through all it contains, nested windows included, and
  // showing it goes the same way.
  d2_ShowObj(own, 0);
  EXPECT_EQ(d2_GetObj(own)->hidden, 1);
  EXPECT_EQ(Obj(f, 0, 0)->hidden, 1);
  EXPECT_EQ(Obj(f, 1, 0)->hidden, 1);  // in the child window
  EXPECT_EQ(Obj(f, 2, 0)->hidden, 0);  // another top-level window
  d2_ShowObj(own, 1);
  EXPECT_EQ(Obj(f, 1, 0)->hidden, 0);
  const int pic = d2_GetWinObj(f, 0, 0);
  d2_EnableObj(pic, 0);
  EXPECT_EQ(d2_GetObj(pic)->disabled, 1);
  EXPECT_EQ(d2_GetObj(pic)->dimmed, 1);
  d2_EnableObj(pic, 1);
  EXPECT_EQ(d2_GetObj(pic)->disabled + d2_GetObj(pic)->dimmed, 0);
  // A handle that names no object must simply be passed over; the test only has to survive the
  // call.
  d2_EnableObj(-1, 0);

  // Scale of a 16 x 16 bank picture.
  d2_obj_t* o = d2_GetObj(pic);
  ASSERT_EQ(o->w, 16);
  d2_SetObjScale(pic, 2);
  EXPECT_EQ(o->w, 32);
  EXPECT_EQ(o->h, 32);
  EXPECT_EQ(o->scale, 2);
  // A negative scale divides. 16 / 2 = 8 shows that the size is worked out from the bank picture
  // and not from the current 32, which would give 16.
  d2_SetObjScale(pic, -2);
  EXPECT_EQ(o->w, 8);
  EXPECT_EQ(o->h, 8);
  d2_SetObjScale(pic, 1);
  // Scale 1 changes the number only; the object keeps the size the last scaling gave it. Code that
  // wants the picture's own size back can't get it this way.
  EXPECT_EQ(o->w, 8);
  EXPECT_EQ(o->scale, 1);
  d2_SetObjScale(-1, 3);
  const int text = d2_GetWinObj(f, 0, 5);
  const int tw = d2_GetObj(text)->w;
  d2_SetObjScale(text, 3);  // no picture
  EXPECT_EQ(d2_GetObj(text)->w, tw);
  EXPECT_EQ(d2_GetObj(text)->scale, 0);

  // Fonts: the standard font, then an entry that is not one.
  const int font = d2_FindObjID("_FONT");
  shp_t* bank = d2_SetFont(font);
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(d2_Font.entry, font);
  EXPECT_EQ(d2_Font.data, bank);
  EXPECT_EQ(d2_Font.line_height, bank->cell_h);
  EXPECT_EQ(d2_Font.space_width, 8);
  EXPECT_EQ(d2_Font.spacing, 2);
  // An entry that isn't a font, or a number outside the catalogue, gives null and must leave the
  // font set before in use, as d2_Font.entry shows below.
  EXPECT_EQ(d2_SetFont(d2_FindObjID("_WIN_ICONS")), nullptr);
  EXPECT_EQ(d2_SetFont(-1), nullptr);
  EXPECT_EQ(d2_SetFont(5000), nullptr);
  EXPECT_EQ(d2_Font.entry, font);
  // Object fonts: a window keeps it, an input too.
  d2_SetObjFont(own, 3);
  // The font number is kept in two places, the window and its own object, and one call sets both.
  EXPECT_EQ(Win(f, 0)->font, 3);
  EXPECT_EQ(d2_GetObj(own)->font, 3);
  const int in = d2_GetWinObj(f, 0, 3);
  d2_SetObjFont(in, 2);
  EXPECT_EQ(static_cast<d2_input_t*>(d2_GetObj(in)->data)->font, 2);
}

TEST_F(FormTest, TextureForms) {
  // A failed load answers 0 here, where d2_LoadForm answers -1, so callers of the two must test
  // for different values.
  EXPECT_EQ(d2_LoadTextureForm(0, 0, "test\\no_such_form"), 0);
  const int plain = d2_LoadForm(0, 0, "test\\wide");
  EXPECT_EQ(d2_SetFormTextures(plain, "a", "b"), 0);
  const int f = d2_LoadTextureForm(0, 0, "test\\book");
  ASSERT_GT(f, 0);
  d2_form_t* r = &d2_Forms[f];
  EXPECT_EQ(r->texture_form, 1);
  // A texture form has two pages, and each has a surface the form is drawn into and one that holds
  // its background.
  for (int p = 0; p < 2; p++) {
    ASSERT_NE(r->page[p], nullptr);
    ASSERT_NE(r->back[p], nullptr);
    EXPECT_EQ(r->page[p]->w, 256);
    EXPECT_TRUE(r->page[p]->flags & GFX_RENDERTARGET);
  }
  for (int i = 0; i < 2; i++) {
    // The windows of a texture form start hidden, with their contents, unlike those of a plain
    // form.
    EXPECT_EQ(d2_GetObj(Win(f, i)->ownobj)->hidden, 1);
    EXPECT_EQ(Obj(f, i, 0)->hidden, 1);
  }
  // Names that aren't in the texture table are still accepted and remembered, without a message.
  EXPECT_EQ(d2_SetFormTextures(f, "NO_TEXTURE_A", "NO_TEXTURE_B"), 1);
  EXPECT_TRUE(err_Captured().empty());
  d2_LoadFormTextures(f, "PAGE_A", nullptr);
  EXPECT_STREQ(r->page_tex[0], "PAGE_A");
  // A null name leaves that page's name as it was; d2_ClearFormTextures is the call that empties
  // them.
  EXPECT_STREQ(r->page_tex[1], "NO_TEXTURE_B");
  d2_ClearFormTextures(f);
  EXPECT_STREQ(r->page_tex[0], "");
  d2_LoadFormTextures(f, "PAGE_A", "PAGE_B");

  // Device loss: the pages go and come back, the names kept.
  d2_ReleaseFormSurfaces();
  // The surfaces are gone but the form is still loaded, so code that draws its pages must expect
  // null here until they are restored.
  EXPECT_EQ(r->page[0], nullptr);
  d2_RenderFormTextures(f);  // no pages: reported, nothing drawn
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_EQ(err_Captured()[0], "Invalid form surface flags nicht da.... blah");
  d2_RestoreFormSurfaces();
  ASSERT_NE(r->page[0], nullptr);
  ASSERT_NE(r->back[1], nullptr);
  EXPECT_STREQ(r->page_tex[1], "PAGE_B");

  // A page that is not a render target is reported.
  err_Captured().clear();
  // Takes the flag away by hand to reach the check in the draw call. It is set again below, so the
  // form is closed with its surface described as it was made.
  r->page[1]->flags &= ~GFX_RENDERTARGET;
  d2_RenderFormTextures(f);
  EXPECT_EQ(err_Captured().size(), 1u);
  r->page[1]->flags |= GFX_RENDERTARGET;
  EXPECT_EQ(d2_CloseForm(f), 0);
  EXPECT_EQ(r->page[0], nullptr);
  // The one window left belongs to the plain form opened at the start of the test.
  EXPECT_EQ(d2_OpenWindows, 1);
}

// A page texture of the texture table is set to the display format and
// copied into its page's background.
TEST_F(FormTest, PageTexturesFromTheTextureTable) {
  // The table must exist before a texture can be added, and the texture is uploaded before the
  // form asks for it; a texture without a device copy would have nothing to copy into the page.
  InitTextures(16, 1);
  ts_SetTexturePath("textures");
  tp_texture* t = ts_AddTexture("BLACK", 127, 0, 0);
  ASSERT_NE(t, nullptr);
  ts_UploadTexture(t);
  ASSERT_NE(t->device, 0u);
  const int f = d2_LoadTextureForm(0, 0, "test\\book");
  ASSERT_GT(f, 0);
  // One page's texture is in the table and the other's isn't. The missing one must neither make
  // the call fail nor leave a message.
  EXPECT_EQ(d2_SetFormTextures(f, "BLACK", "NOT_LOADED"), 1);
  EXPECT_EQ(t->format, dd_CurrentMode.format);
  // The change of format must end with a texture on the device again, not with the old one
  // released and nothing in its place.
  EXPECT_NE(t->device, 0u);
  EXPECT_TRUE(err_Captured().empty());
  d2_ReleaseFormSurfaces();
  d2_RestoreFormSurfaces();
  EXPECT_NE(d2_Forms[f].back[0], nullptr);
  EXPECT_STREQ(d2_Forms[f].page_tex[0], "BLACK");
  EXPECT_TRUE(err_Captured().empty());
  // Closed in the reverse order of opening: the form that uses the texture, then the texture, then
  // the table that holds it.
  d2_CloseForm(f);
  ts_ReleaseTexture(t);
  ts_CloseTextures();
}

}  // namespace
