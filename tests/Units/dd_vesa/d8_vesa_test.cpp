// The display device on the offscreen layer: enumeration, the stored choice
// and its dialog, creation attempts, device loss, lines, text, gamma, colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d8_vesa.h"
#include "dd_fixture.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_registry.h"
#include "pl_sys.h"
#include "pl_window.h"

// The GL driver keeps allocations until the process ends: no leak report in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace fs = std::filesystem;

namespace {

// The driver's reg_ functions name the key only as "d8_vesa". This is the full path they end up
// at, so the tests can check and plant the same values through the platform's own registry calls.
constexpr const char* kKey = "Software\\Ostrel Entertainment\\d8_vesa";
constexpr const char* kGuid0 = "6e72615a-4765-384c-9d3c410b7e221001";  // the layer's first adapter
// Differs from the first adapter's text in the last byte only. The two-adapter dialog test expects
// it once the second adapter is selected.
constexpr const char* kGuid1 = "6e72615a-4765-384c-9d3c410b7e221002";

std::vector<std::string> g_messages;
// Answering PL_IDOK at once keeps a test from waiting on a message box. The texts pile up in call
// order, so a test can compare the whole list, including how often each message came.
int Capture(const char* text, const char*, unsigned) {
  g_messages.push_back(text);
  return PL_IDOK;
}
// Given to err_Open as a callback that does nothing, so the test process carries on if it is
// called.
void NoExit() {}

// Window, allocator, error capture; the adapters are set up by each test.
class DdEnv : public ::testing::Test {
 protected:
  // The folder is emptied and the variable set before anything else runs, so every test starts
  // with no stored choice. Setting the variable each time also undoes the test that points it at a
  // plain file.
  void SetUp() override {
    fs::remove_all(fs::current_path() / "config");
    setenv("XDG_CONFIG_HOME", (fs::current_path() / "config").c_str(), 1);
    m_init(64);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    g_messages.clear();
    pl_SetMessageBoxHook(Capture);
    ASSERT_EQ(pl_WindowCreate("dd", 640, 480, 0), 1);
    // The adapter set-up lives in the layer and outlasts a test, so the default adapter on a
    // 16-bit desktop is put back both here and in TearDown.
    pl_gfx8_ConfigureAdapter(nullptr, PL_FMT_R5G6B5);
    // The counter is global and the tests compare it with absolute numbers, so it has to start at
    // 0.
    dd_DialogCount = 0;
  }
  // The dialog driver goes first because its user pointer leads to a Recorder that was local to
  // the finished test. Several tests have already freed the adapters and closed the device by now,
  // so both calls must bear being repeated.
  void TearDown() override {
    dd_SetDialogDriver(nullptr, nullptr);
    dd_FreeAdapters();
    dd_Close();
    pl_gfx8_ConfigureAdapter(nullptr, PL_FMT_R5G6B5);
    pl_WindowDestroy();
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    m_shutdown();
  }
  // A value that cannot be read comes back as "<missing>", which keeps it apart from one stored as
  // empty text.
  static std::string Reg(const char* value) {
    char out[256];
    return pl_RegGetString(kKey, value, out, sizeof out) < 0 ? "<missing>" : out;
  }
  // A null argument leaves that value unwritten, which is how the tests set up half a choice. A
  // failed ASSERT here returns from Store only; the calling test goes on, though marked as failed.
  static void Store(const char* guid, const char* mode) {
    if (guid) {
      ASSERT_EQ(pl_RegSetString(kKey, "d8_Guid", guid), 1);
    }
    if (mode) {
      ASSERT_EQ(pl_RegSetString(kKey, "d8_Mode", mode), 1);
    }
  }
  // Writes each mode in the field order of the stored text: width, height, format, depth format.
  // In the expected strings 23 is R5G6B5, 22 is X8R8G8B8 and 77 is D24X8, so "640x480x23x77 " is
  // one 16-bit mode with its trailing blank.
  static std::string Modes(uint32_t adapter = 0) {
    std::string s;
    const AdapterInfo& a = dd_Adapters[adapter];
    for (uint32_t i = 0; i < a.mode_count; ++i) {
      const ModeInfo& m = a.modes[i];
      s += std::to_string(m.width) + "x" + std::to_string(m.height) + "x" + std::to_string(m.format) + "x" +
           std::to_string(m.depth_format) + " ";
    }
    return s;
  }
  // An adapter that passes every check the tests make: it renders in a window, has both kinds of
  // light and 8 of them. Tests copy it and take one ability away to see what that alone changes.
  static pl_gfx8_caps HwCaps() {
    pl_gfx8_caps c{};
    c.caps2 = PL_CAPS2_CANRENDERWINDOWED;
    c.vertex_processing_caps = PL_VTXPCAPS_DIRECTIONALLIGHTS | PL_VTXPCAPS_POSITIONALLIGHTS;
    c.max_tex_w = c.max_tex_h = 2048;
    c.max_lights = 8;
    return c;
  }
};

// ---- enumeration ----------------------------------------------------------------

TEST_F(DdEnv, EnumerationFiltersAndSortsModes) {
  pl_gfx8_caps hsr = HwCaps();
  hsr.raster_caps = PL_RASTERCAPS_ZBUFFERLESSHSR;
  struct Case {
    uint32_t desktop, min_w, min_h;
    int windowed;
    const pl_gfx8_caps* caps;
    const char* modes;
  } cases[] = {
      // A windowed device on a 16-bit desktop keeps the desktop's format only; D32 is refused, D24X8 taken.
      {PL_FMT_R5G6B5, 640, 480, 1, nullptr,
       "640x480x23x77 800x600x23x77 1024x768x23x77 1152x864x23x77 1280x960x23x77 1280x1024x23x77 "},
      {PL_FMT_X8R8G8B8, 1024, 900, 1, nullptr, "1280x960x22x77 1280x1024x22x77 "},
      // Full screen: both formats, the 16-bit one first at each size.
      {PL_FMT_R5G6B5, 1152, 0, 0, nullptr, "1152x864x23x77 1152x864x22x77 1280x960x23x77 1280x960x22x77 "
                                           "1280x1024x23x77 1280x1024x22x77 "},
      // An adapter that needs no depth buffer gets none.
      {PL_FMT_R5G6B5, 1280, 1000, 1, &hsr, "1280x1024x23x0 "},
  };
  for (const Case& c : cases) {
    pl_gfx8_ConfigureAdapter(c.caps, c.desktop);
    ASSERT_EQ(dd_EnumAdapters(c.min_w, c.min_h, c.windowed), 1u);
    EXPECT_EQ(Modes(), c.modes) << c.min_w << " " << c.windowed;
    dd_Close();  // the next case sets the adapter up afresh
  }
}

TEST_F(DdEnv, ModesOfAnyRefreshRateAppearOnceAndSort) {
  // Nine entries become four. Two fail the checks named below, and the remaining seven hold three
  // pairs that differ in refresh rate only, such as 800 x 600 R5G6B5 at 60 and 75. The input is
  // out of order on purpose, so the result also proves the sort.
  const pl_gfx8_mode list[] = {
      {1024, 768, 60, PL_FMT_X8R8G8B8}, {800, 600, 60, PL_FMT_R5G6B5},  {800, 600, 60, PL_FMT_X8R8G8B8},
      {800, 600, 75, PL_FMT_R5G6B5},    {640, 480, 60, PL_FMT_X1R5G5B5}, {1024, 768, 85, PL_FMT_R5G6B5},
      {1024, 768, 60, PL_FMT_R5G6B5},   {512, 384, 60, PL_FMT_R5G6B5},  {1024, 768, 75, PL_FMT_X8R8G8B8}};
  const pl_gfx8_test_adapter set[] = {{HwCaps(), PL_FMT_R5G6B5, list, std::size(list)}};
  pl_gfx8_ConfigureTestAdapters(set, 1);
  ASSERT_EQ(dd_EnumAdapters(640, 480, 0), 1u);
  // X1R5G5B5 fails the device-type check, 512 x 384 is below the minimum.
  EXPECT_EQ(Modes(), "800x600x23x77 800x600x22x77 1024x768x23x77 1024x768x22x77 ");
}

TEST_F(DdEnv, AdaptersWithoutModesOrWindowsAreDropped) {
  pl_gfx8_caps full_only = HwCaps();
  full_only.caps2 = 0;
  const pl_gfx8_mode small[] = {{640, 480, 60, PL_FMT_R5G6B5}};
  // A null list with count 0 stands for the layer's standard modes, not for an adapter without
  // modes. The first adapter's single 640 x 480 mode is what falls below the 800 x 600 minimum.
  const pl_gfx8_test_adapter set[] = {
      {HwCaps(), PL_FMT_R5G6B5, small, 1}, {full_only, PL_FMT_R5G6B5, nullptr, 0}, {HwCaps(), PL_FMT_R5G6B5, nullptr, 0}};
  pl_gfx8_ConfigureTestAdapters(set, 3);
  // Windowed at 800 x 600: the first has no mode left, the second cannot render in a window.
  ASSERT_EQ(dd_EnumAdapters(800, 600, 1), 1u);
  EXPECT_STREQ(dd_Adapters[0].id.desc, "Zarne OpenGL adapter #2");
  // Once adapters are dropped, the place in dd_Adapters and the layer's ordinal differ: entry 0 is
  // the layer's adapter 2. Neither number can stand in for the other.
  EXPECT_EQ(dd_Adapters[0].caps.ordinal, 2u);
  // Full screen the second stays; a second listing replaces the first.
  ASSERT_EQ(dd_EnumAdapters(800, 600, 0), 2u);
  EXPECT_STREQ(dd_Adapters[0].id.desc, "Zarne OpenGL adapter #1");
  // No adapter at all: no device, and creation says so.
  pl_gfx8_caps none = HwCaps();
  none.caps2 = 0;
  dd_Close();
  pl_gfx8_ConfigureAdapter(&none, PL_FMT_R5G6B5);
  EXPECT_EQ(dd_EnumAdapters(640, 480, 1), 0u);
  EXPECT_FALSE(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 1));
  // With an empty adapter list creation gives up before it gets to the dialog, which would have
  // nothing to offer.
  EXPECT_EQ(dd_DialogCount, 0u);
}

// ---- registry and the stored choice ---------------------------------------------

TEST_F(DdEnv, RegistryFunctions) {
  EXPECT_EQ(reg_OpenKey("d8_vesa", 3), -1);
  EXPECT_EQ(reg_OpenKey("d8_vesa", REG_READ), -1);  // no such key yet
  // Opening for writing creates the key; the read just above failed because opening for reading
  // does not.
  const int w = reg_OpenKey("d8_vesa", REG_WRITE);
  ASSERT_NE(w, -1);
  reg_WriteString(w, "d8_Mode", "1024x768x23x80");
  // With its terminator this text needs 129 bytes, one more than the 128-byte buffer below. The
  // next one, 127 characters long, fills the buffer exactly, so the pair pins down the limit from
  // both sides.
  reg_WriteString(w, "long", std::string(128, 'x').c_str());
  reg_WriteString(w, "fits", std::string(127, 'y').c_str());
  char buf[128];
  EXPECT_EQ(reg_ReadString(w, "d8_Mode", buf), 0);  // a key opened for writing is not read
  reg_CloseKey(w);
  EXPECT_EQ(Reg("d8_Mode"), "1024x768x23x80");
  const int r = reg_OpenKey("d8_vesa", REG_READ);
  ASSERT_NE(r, -1);
  ASSERT_EQ(reg_ReadString(r, "d8_Mode", buf), 1);
  EXPECT_STREQ(buf, "1024x768x23x80");
  // A marker to show that a failed read leaves the caller's buffer alone, so a default put there
  // beforehand survives.
  std::strcpy(buf, "kept");
  EXPECT_EQ(reg_ReadString(r, "long", buf), 0);  // longer than the buffer
  EXPECT_EQ(reg_ReadString(r, "missing", buf), 0);
  EXPECT_STREQ(buf, "kept");
  ASSERT_EQ(reg_ReadString(r, "fits", buf), 1);
  EXPECT_EQ(std::strlen(buf), 127u);
  reg_WriteString(r, "d8_Mode", "x");  // nor written through a key opened for reading
  reg_CloseKey(r);
  EXPECT_EQ(reg_ReadString(r, "d8_Mode", buf), 0);  // closed
  EXPECT_EQ(Reg("d8_Mode"), "1024x768x23x80");
}

TEST_F(DdEnv, StoredChoiceTexts) {
  uint8_t g[16];
  struct GuidCase {
    const char* text;
    bool ok;
  } guids[] = {{kGuid0, true},
               {"6E72615A-4765-384C-9D3C410B7E221001", true},
               {"6e72615a-4765-384c-9d3c410b7e2210", false},  // a byte short
               {"6e72615a-4765-384c", false},
               {"", false},
               {"not a guid", false}};
  for (const GuidCase& c : guids) EXPECT_EQ(dd_TextToGuid(c.text, g), c.ok) << c.text;
  ASSERT_TRUE(dd_TextToGuid(kGuid0, g));
  // The first three groups of the text are numbers stored low byte first: 6e72615a becomes 5a 61
  // 72 6e, and 4765 becomes 65 47. The last sixteen digits are taken byte by byte in reading
  // order. This text form has three dashes, with no dash inside those sixteen digits.
  const uint8_t bytes[16] = {0x5a, 0x61, 0x72, 0x6e, 0x65, 0x47, 0x4c, 0x38,
                             0x9d, 0x3c, 0x41, 0x0b, 0x7e, 0x22, 0x10, 0x01};
  EXPECT_EQ(std::memcmp(g, bytes, 16), 0);
  char text[40];
  dd_GuidToText(bytes, text);
  EXPECT_STREQ(text, kGuid0);

  struct ModeCase {
    const char* text;
    bool ok;
    // The struct's field order is not the text's: depth format comes before format here.
    // "1024x768x23x80" therefore parses to {1024, 768, 80, 23}; swapping the two would mix up
    // colour and depth formats without a compiler error.
    ModeInfo mode;
  } modes[] = {{"1024x768x23x80", true, {1024, 768, 80, 23}},
               {"800x600x22x0", true, {800, 600, 0, 22}},
               {"1024x768x23", false, {}},
               {"1024 x 768 x 23 x 80", false, {}},
               {"x768x23x80", false, {}},
               {"", false, {}}};
  for (const ModeCase& c : modes) {
    // Starts from values that no good case expects, so a field the parser forgets to write shows
    // up, even where the right answer is 0.
    ModeInfo m{1, 2, 3, 4};
    EXPECT_EQ(dd_TextToMode(c.text, &m), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(m.width, c.mode.width);
    EXPECT_EQ(m.height, c.mode.height);
    EXPECT_EQ(m.format, c.mode.format);
    EXPECT_EQ(m.depth_format, c.mode.depth_format);
  }
}

TEST_F(DdEnv, StoredChoiceGivesTheNearestMode) {
  // The windowed flag is 0, so both formats are on offer at each size and the stored format has a
  // say. The last case's number fits 32 unsigned bits but not signed ones; 23 is still one step
  // nearer to it than 22, hence R5G6B5.
  struct Case {
    const char* mode;
    uint32_t w, h, format;
  } cases[] = {
      {"800x600x22x77", 800, 600, PL_FMT_X8R8G8B8},
      {"1024x700x23x0", 1024, 768, PL_FMT_R5G6B5},
      {"800x600x21x0", 800, 600, PL_FMT_X8R8G8B8},  // format distance 1 beats 2
      {"99999x99999x23x0", 1280, 1024, PL_FMT_R5G6B5},
      {"0x0x4000000000x0", 640, 480, PL_FMT_R5G6B5},  // a huge format: the size decides
  };
  for (const Case& c : cases) {
    Store(kGuid0, c.mode);
    ASSERT_EQ(dd_EnumAdapters(640, 480, 0), 1u) << c.mode;
    ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), nullptr, 0, 0)) << c.mode;
    EXPECT_EQ(dd_CurrentMode.width, c.w) << c.mode;
    EXPECT_EQ(dd_CurrentMode.height, c.h) << c.mode;
    EXPECT_EQ(dd_CurrentMode.format, c.format) << c.mode;
    // One back buffer because the last argument of dd_CreateDevice was 0; a 1 there asks for two.
    EXPECT_EQ(dd_PresentParams.bb_count, 1u);
    EXPECT_EQ(dd_PresentParams.auto_depth, 1u);
    // The depth format comes from the mode that was picked, not from the stored text: most of
    // these cases store a depth of 0 and still get D24X8.
    EXPECT_EQ(dd_PresentParams.depth_format, static_cast<uint32_t>(PL_FMT_D24X8));
    dd_FreeAdapters();
    dd_Close();
  }
  EXPECT_EQ(dd_DialogCount, 0u);  // every choice was usable
}

// An unusable stored choice brings the dialog, which stores a usable one.
TEST_F(DdEnv, UnusableStoredChoiceShowsTheDialog) {
  // 130 characters do not fit the 128-byte read buffer, so this value counts as unreadable, not as
  // a badly formed mode.
  const std::string too_long(130, '8');
  struct Case {
    const char* guid;
    const char* mode;
  } cases[] = {{nullptr, nullptr},
               {kGuid0, nullptr},
               {kGuid0, "800x600x22"},
               {kGuid0, "garbage"},
               {"6e72615a-4765-384c-9d3c410b7e22", "800x600x22x77"},
               {"00000000-0000-0000-0000000000000000", "800x600x22x77"},  // no adapter has it
               {kGuid0, too_long.c_str()}};
  unsigned shown = 0;
  for (const Case& c : cases) {
    // The dialog of the previous case stored a usable choice. Left in place, it would fill in for
    // the values this case leaves out, and no dialog would come.
    fs::remove_all(fs::current_path() / "config");
    Store(c.guid, c.mode);
    ASSERT_EQ(dd_EnumAdapters(640, 480, 1), 1u);
    ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0));
    // The counter runs on across the cases, so comparing it with ++shown proves exactly one dialog
    // for each case.
    EXPECT_EQ(dd_DialogCount, ++shown) << (c.mode ? c.mode : "none");
    // Headless, the dialog takes the first adapter and its first mode at once.
    EXPECT_EQ(Reg("d8_Guid"), kGuid0);
    EXPECT_EQ(Reg("d8_Mode"), "640x480x23x77");
    EXPECT_EQ(dd_CurrentMode.width, 640u);
    dd_FreeAdapters();
    dd_Close();
  }
  EXPECT_TRUE(g_messages.empty());
}

// A choice that cannot be stored: the dialog is shown a bounded number of
// times, then the first adapter and its smallest mode are used.
TEST_F(DdEnv, ChoiceThatCannotBeStored) {
  // A plain file takes the place of the settings folder, so no folder or key can be created
  // beneath it and every attempt to store a choice fails.
  std::ofstream(fs::current_path() / "not-a-folder") << "x";
  setenv("XDG_CONFIG_HOME", (fs::current_path() / "not-a-folder").c_str(), 1);
  ASSERT_EQ(dd_EnumAdapters(800, 600, 1), 1u);
  ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0));
  // Each dialog stores its choice and the choice is then read back. Nothing can be read here, so
  // only the limit of 3 ends the repetition.
  EXPECT_EQ(dd_DialogCount, 3u);
  EXPECT_EQ(dd_CurrentMode.width, 800u);
  EXPECT_EQ(dd_CurrentMode.height, 600u);
}

// ---- the dialog -------------------------------------------------------------------

struct Recorder {
  std::vector<std::vector<std::string>> adapters, modes;
  std::vector<int> enabled;
  std::vector<dd_DialogAction> script;  // answered in turn, then OK
  size_t next = 0;
  static dd_DialogAction Drive(const dd_DialogView* v, void* user) {
    auto* r = static_cast<Recorder*>(user);
    // The strings are copied, so a test can still compare them after the dialog and its view are
    // gone.
    r->adapters.emplace_back(v->adapters, v->adapters + v->adapter_count);
    r->modes.emplace_back(v->modes, v->modes + v->mode_count);
    r->enabled.push_back(v->modes_enabled);
    EXPECT_STREQ(v->title, "Zarne - display");
    return r->next < r->script.size() ? r->script[r->next++] : dd_DialogAction{DD_DIALOG_OK, 0};
  }
};

const ModeInfo* g_offered = nullptr;
uint32_t g_offered_count = 0;
// A chooser gets the mode list of the selected adapter and answers with an index into it. This one
// keeps its arguments for the test and always picks index 1, so it needs a list of at least two
// modes.
int PickSecond(uint32_t count, const ModeInfo* modes) {
  g_offered = modes;
  g_offered_count = count;
  return 1;
}
int Refuse(uint32_t, const ModeInfo*) { return -1; }
// The count itself is the first index past the end, the smallest answer that is too large.
int TooFar(uint32_t count, const ModeInfo*) { return static_cast<int>(count); }

TEST_F(DdEnv, DialogWithTwoAdaptersAndAChooser) {
  const pl_gfx8_mode list[] = {{800, 600, 60, PL_FMT_R5G6B5}, {1024, 768, 60, PL_FMT_R5G6B5}};
  const pl_gfx8_test_adapter set[] = {{HwCaps(), PL_FMT_R5G6B5, nullptr, 0}, {HwCaps(), PL_FMT_R5G6B5, list, 2}};
  pl_gfx8_ConfigureTestAdapters(set, 2);
  Recorder rec;
  rec.script = {{DD_DIALOG_MODE, 1}, {DD_DIALOG_ADAPTER, 1}};  // the mode list is disabled: ignored
  dd_SetDialogDriver(Recorder::Drive, &rec);
  ASSERT_EQ(dd_EnumAdapters(640, 480, 1), 2u);
  ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), PickSecond, 1, 1));
  // Three views: at the start, after the ignored mode action, and after the switch to the second
  // adapter. The last one shows that a new adapter brings its own mode list with it.
  ASSERT_EQ(rec.adapters.size(), 3u);
  EXPECT_EQ(rec.adapters[0], (std::vector<std::string>{"Zarne OpenGL adapter (pl_gfx8 1.0.0.1)",
                                                       "Zarne OpenGL adapter #1 (pl_gfx8 1.0.0.1)"}));
  EXPECT_EQ(rec.enabled[0], 0);
  ASSERT_EQ(rec.modes[0].size(), 6u);
  EXPECT_EQ(rec.modes[0][0], "640 x 480 x 16 (R5G6B5)");
  EXPECT_EQ(rec.modes[2], (std::vector<std::string>{"800 x 600 x 16 (R5G6B5)", "1024 x 768 x 16 (R5G6B5)"}));
  // Stored: the selected adapter and its first mode; used: the chooser's pick from that adapter's list.
  EXPECT_EQ(Reg("d8_Guid"), kGuid1);
  EXPECT_EQ(Reg("d8_Mode"), "800x600x23x77");
  EXPECT_EQ(g_offered_count, 2u);
  // The pointers are equal because the chooser sees the adapter's own array, not a copy.
  EXPECT_EQ(g_offered, dd_Adapters[1].modes);
  EXPECT_EQ(dd_CurrentMode.width, 1024u);
  EXPECT_EQ(dd_Caps.ordinal, 1u);
  EXPECT_EQ(dd_PresentParams.bb_count, 2u);
}

TEST_F(DdEnv, DialogWithoutChooserStoresTheSelectedMode) {
  const pl_gfx8_test_adapter set[] = {{HwCaps(), PL_FMT_R5G6B5, nullptr, 0}, {HwCaps(), PL_FMT_R5G6B5, nullptr, 0}};
  pl_gfx8_ConfigureTestAdapters(set, 2);
  Recorder rec;
  rec.script = {{DD_DIALOG_MODE, 2}, {DD_DIALOG_MODE, 99}, {DD_DIALOG_ADAPTER, 7}};  // bad indexes change nothing
  dd_SetDialogDriver(Recorder::Drive, &rec);
  ASSERT_EQ(dd_EnumAdapters(640, 480, 1), 2u);
  ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0));
  // Four views for three actions. Mode 2 of the standard list is 1024 x 768, and it must survive
  // the two bad indexes that follow.
  ASSERT_EQ(rec.adapters.size(), 4u);
  EXPECT_EQ(rec.enabled[0], 1);
  EXPECT_EQ(Reg("d8_Guid"), kGuid0);
  EXPECT_EQ(Reg("d8_Mode"), "1024x768x23x77");
  EXPECT_EQ(dd_CurrentMode.width, 1024u);
  EXPECT_EQ(dd_Caps.ordinal, 0u);
}

TEST_F(DdEnv, DialogWithOneAdapterAndAChooserClosesItself) {
  Recorder rec;
  dd_SetDialogDriver(Recorder::Drive, &rec);
  ASSERT_EQ(dd_EnumAdapters(640, 480, 1), 1u);
  ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), PickSecond, 1, 0));
  EXPECT_EQ(dd_DialogCount, 1u);
  // With a single adapter and the modes left to the chooser there is nothing to select, so the
  // driver is not asked. The dialog still counts as shown and still stores a choice.
  EXPECT_TRUE(rec.adapters.empty());  // never waited for
  EXPECT_EQ(Reg("d8_Guid"), kGuid0);
  EXPECT_EQ(Reg("d8_Mode"), "640x480x23x77");
  EXPECT_EQ(dd_CurrentMode.width, 800u);  // the chooser's pick
  dd_FreeAdapters();
  // Shown again in the same run (the choice is forgotten), the dialog lists the modes again.
  dd_Close();
  fs::remove_all(fs::current_path() / "config");
  ASSERT_EQ(dd_EnumAdapters(640, 480, 1), 1u);
  ASSERT_TRUE(dd_CreateDevice(pl_WindowHandle(), PickSecond, 1, 0));
  EXPECT_EQ(dd_DialogCount, 2u);
  EXPECT_EQ(Reg("d8_Mode"), "640x480x23x77");
}

TEST_F(DdEnv, ChooserRefusals) {
  // A usable stored choice keeps the dialog out of the way, and shows that the chooser is asked
  // even then.
  Store(kGuid0, "640x480x23x77");
  for (dd_Chooser c : {Refuse, TooFar}) {
    ASSERT_EQ(dd_EnumAdapters(640, 480, 1), 1u);
    pl_gfx8_FailCreates(0);
    EXPECT_FALSE(dd_CreateDevice(pl_WindowHandle(), c, 1, 0));
    EXPECT_EQ(dd_DeviceOpen, 0);
    // A refused index ends creation before the first call to the layer, so there is no attempt to
    // report.
    EXPECT_EQ(pl_gfx8_CreateAttempts(nullptr), 0u);
  }
}

// ---- creation attempts --------------------------------------------------------

TEST_F(DdEnv, CreationAttempts) {
  pl_gfx8_caps few = HwCaps();
  few.max_lights = 4;
  pl_gfx8_caps no_pos = HwCaps();
  no_pos.vertex_processing_caps = PL_VTXPCAPS_DIRECTIONALLIGHTS;
  const pl_gfx8_caps hw = HwCaps();
  struct Case {
    const pl_gfx8_caps* caps;
    int second;
    unsigned fails;
    bool ok;
    // The flags go down from 0x50 to 0x40 to 0x20. With a second back buffer asked for, each is
    // tried with 2 buffers, then 1, and the count returns to 2 when the flags change. Two failures
    // thus leave {0x40, 2} to succeed, and six use up the whole list. Too few lights or no
    // positional ones leave 0x20 alone.
    std::vector<std::pair<uint32_t, uint32_t>> attempts;  // behaviour flags, back-buffer count
  } cases[] = {
      {&hw, 1, 0, true, {{0x50, 2}}},
      {&hw, 1, 1, true, {{0x50, 2}, {0x50, 1}}},  // the repeat keeps what the failed call left
      {&hw, 1, 2, true, {{0x50, 2}, {0x50, 1}, {0x40, 2}}},
      {&hw, 0, 1, true, {{0x50, 1}, {0x40, 1}}},
      {&hw, 0, 2, true, {{0x50, 1}, {0x40, 1}, {0x20, 1}}},
      {&hw, 1, 6, false, {{0x50, 2}, {0x50, 1}, {0x40, 2}, {0x40, 1}, {0x20, 2}, {0x20, 1}}},
      {&few, 0, 0, true, {{0x20, 1}}},
      {&no_pos, 1, 1, true, {{0x20, 2}, {0x20, 1}}},
  };
  for (const Case& c : cases) {
    pl_gfx8_ConfigureAdapter(c.caps, PL_FMT_R5G6B5);
    Store(kGuid0, "640x480x23x77");
    ASSERT_EQ(dd_EnumAdapters(640, 480, 1), 1u);
    pl_gfx8_FailCreates(c.fails);
    EXPECT_EQ(dd_CreateDevice(pl_WindowHandle(), nullptr, 1, c.second), c.ok);
    const pl_gfx8_create_attempt* log = nullptr;
    const size_t n = pl_gfx8_CreateAttempts(&log);
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (size_t i = 0; i < n; ++i) got.emplace_back(log[i].behaviour, log[i].bb_count);
    EXPECT_EQ(got, c.attempts) << c.fails;
    EXPECT_EQ(dd_DeviceOpen, c.ok ? 1 : 0);
    if (c.ok) {
      // The recorded light count is raised to 8 where the adapter has fewer: the one with 4 lights
      // ends up with 8.
      EXPECT_EQ(dd_Caps.max_lights, std::max(8u, c.caps->max_lights));
    }
    dd_FreeAdapters();
    dd_Close();
  }
}

// ---- the running device -------------------------------------------------------

class DdDevice : public DdTest {
 protected:
  // The base fixture comes up first and goes down last, so message capture lies wholly within its
  // lifetime.
  void SetUp() override {
    DdTest::SetUp();
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    g_messages.clear();
    pl_SetMessageBoxHook(Capture);
  }
  void TearDown() override {
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    DdTest::TearDown();
  }
  // One 32-bit value for each pixel, row by row, with pixel (x, y) at y * 640 + x. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::vector<uint32_t> Back() {
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    return px;
  }
  static void Black() {
    pl_gfx8_SetRenderState(PL_RS_ZENABLE, 0);
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  }
  // Counts the traced draws of one primitive type. The primitive count of the last match goes to
  // *prims, which stays untouched when nothing matches, so callers set it to 0 first.
  static size_t Draws(int prim, unsigned* prims) {
    const pl_gfx8_trace* t = nullptr;
    size_t n = pl_gfx8_GetTrace(&t), draws = 0;
    for (size_t i = 0; i < n; ++i)
      if (t[i].call == PL_TRACE_DRAW && t[i].a == static_cast<uint32_t>(prim)) {
        ++draws;
        *prims = t[i].b;
      }
    return draws;
  }
};

TEST_F(DdDevice, LineBatchDrawsUpTo32Lines) {
  EXPECT_EQ(dd_CurrentMode.width, 640u);
  Black();
  // Turned on again after Black() turned it off; otherwise the later check that drawing the batch
  // switches it off would prove nothing.
  pl_gfx8_SetRenderState(PL_RS_ZENABLE, 1);
  pl_gfx8_SetTrace(1);
  dd_BeginLines();
  // The lines lie 4 rows apart, so each can be probed on its own. Number 32 (i = 31) is at row 134
  // and number 33 would be at row 138.
  for (int i = 0; i < 33; ++i) dd_Line(10, 10 + 4 * i, 100, 10 + 4 * i, 0xFFFFFFFF);
  dd_EndLines();
  EXPECT_EQ(g_messages, std::vector<std::string>{"Too many lines in dd_Line(): Increase dd_MAX_LINES in d8_vesa!"});
  unsigned prims = 0;
  EXPECT_EQ(Draws(PL_PT_LINELIST, &prims), 1u);
  EXPECT_EQ(prims, 32u);
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_ZENABLE), 0u);  // left off
  const std::vector<uint32_t> px = Back();
  EXPECT_EQ(px[10 * 640 + 50] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(px[(10 + 4 * 31) * 640 + 50] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(px[(10 + 4 * 32) * 640 + 50] & 0xFFFFFF, 0u);  // the 33rd was dropped
}

TEST_F(DdDevice, LineBatchMisuse) {
  pl_gfx8_SetTrace(1);
  dd_Line(0, 0, 1, 1, 0xFFFFFFFF);
  dd_EndLines();
  dd_BeginLines();
  dd_EndLines();  // no line: nothing drawn
  unsigned prims = 0;
  // The trace is wholly empty, not just free of draws: an empty batch makes no traced call of any
  // kind.
  EXPECT_EQ(pl_gfx8_GetTrace(nullptr), 0u);
  dd_BeginLines();
  dd_BeginLines();  // repaired: a fresh batch
  dd_Line(0, 5, 20, 5, 0xFFFF0000);
  dd_EndLines();
  EXPECT_EQ(Draws(PL_PT_LINELIST, &prims), 1u);
  EXPECT_EQ(prims, 1u);
  dd_EndLines();
  // In order, these come from the stray dd_Line, the stray dd_EndLines, the second dd_BeginLines
  // in a row, and the dd_EndLines after the batch was already closed.
  EXPECT_EQ(g_messages, (std::vector<std::string>{"dd_Line called w/o dd_BeginLines!", "dd_EndLines called w/o dd_BeginLines!",
                                                  "Missing dd_EndLines!", "dd_EndLines called w/o dd_BeginLines!"}));
  pl_gfx8_SetTrace(0);
}

TEST_F(DdDevice, DebugTextAndDeviceLoss) {
  Black();
  dd_PrintText(20, 100, "Test", 0, 255, 0);
  // Counts pixels with any green in rows y0 up to but not including y1. Green text on black makes
  // every lit pixel part of the text.
  auto lit = [this](int y0, int y1) {
    const std::vector<uint32_t> px = Back();
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 640; ++x) n += (px[y * 640 + x] & 0x00FF00) != 0;
    return n;
  };
  EXPECT_GT(lit(100, 120), 20);
  EXPECT_EQ(lit(0, 100) + lit(120, 480), 0);
  // A lost device: the layer's resources go before the reset and come back after it.
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  EXPECT_EQ(dd_TestCooperativeLevel(), PL_GFX8_NOTRESET);
  EXPECT_FALSE(dd_ResetDevice());  // the line buffer and the font still hold the device
  dd_BeginLines();                 // a batch open at the loss is closed with it
  // Recovery has a fixed order: release, reset, restore. A reset fails while the layer still
  // counts resources in its default pool, which is why the count must be 0 before the next
  // attempt.
  dd_ReleaseResources();
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), 0u);
  dd_Line(0, 0, 1, 1, 0xFFFFFFFF);
  EXPECT_EQ(g_messages, std::vector<std::string>{"dd_Line called w/o dd_BeginLines!"});
  EXPECT_TRUE(dd_ResetDevice());
  EXPECT_EQ(dd_TestCooperativeLevel(), PL_GFX8_OK);
  dd_RestoreResources();
  Black();
  // Text that shows up again proves the font was rebuilt by the restore.
  dd_PrintText(20, 300, "Again", 0, 255, 0);
  EXPECT_GT(lit(300, 320), 20);
  dd_Present();
  // Without a device.
  dd_Close();
  EXPECT_EQ(dd_TestCooperativeLevel(), PL_GFX8_FAIL);
  EXPECT_FALSE(dd_ResetDevice());
  dd_PrintText(0, 0, "x", 255, 255, 255);
}

TEST_F(DdDevice, GammaRamp) {
  uint16_t r[256], g[256], b[256];
  pl_gfx8_GetGammaRamp(r, g, b);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(r[i], static_cast<uint16_t>(i * 65535 / 255)) << i;  // identity at start
  const float bright[3] = {0.5f, 0.0f, 0.0f}, contrast[3] = {1.0f, 2.0f, -1.0f}, gamma[3] = {1.0f, 1.0f, 2.0f};
  dd_SetGamma(bright, contrast, gamma);
  pl_gfx8_GetGammaRamp(r, g, b);
  // Half brightness lifts the darkest entry to 0.5 * 65535 = 32767.5, cut to 32767. The brightest
  // would reach 1.5 times full scale and is held at 65535.
  EXPECT_EQ(r[0], 32767);
  EXPECT_EQ(r[255], 65535);
  // The product is written in floats, so the rounding is part of the expectation; it comes to
  // about 32896. Entry 200 would reach about 1.57 times full scale and is clamped.
  EXPECT_EQ(g[64], static_cast<uint16_t>(64 * 0.003921569f * 2.0f * 65535.0f));
  EXPECT_EQ(g[200], 65535);
  for (int i = 1; i < 256; ++i) ASSERT_EQ(b[i], 0) << i;  // no number (a root of a negative) counts as 0
  // Brightness 0 with contrast and gamma 1 is the neutral setting: entry i returns to i * 257, and
  // nothing of the earlier call remains.
  const float zero[3] = {0, 0, 0}, one[3] = {1, 1, 1};
  dd_SetGamma(zero, one, one);
  pl_gfx8_GetGammaRamp(r, g, b);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(b[i], static_cast<uint16_t>(i * 65535 / 255)) << i;
}

TEST(DdColour, MakeAndSplit) {
  struct Case {
    uint32_t format;
    int r, g, b;
    int32_t packed;
    // What comes back after the low bits are lost. In R5G6B5, 0x56 is 86; 86 >> 3 is 10, and 10 <<
    // 3 gives 80, or 0x50. Green keeps six bits, so 0x34 survives whole and 255 returns as 252.
    int sr, sg, sb;
  } cases[] = {
      {PL_FMT_R5G6B5, 255, 255, 255, 0xFFFF, 248, 252, 248},
      {PL_FMT_X1R5G5B5, 255, 255, 255, 0x7FFF, 248, 248, 248},
      {PL_FMT_R5G6B5, 0x12, 0x34, 0x56, (0x12 >> 3) << 11 | (0x34 >> 2) << 5 | 0x56 >> 3, 0x10, 0x34, 0x50},
      {PL_FMT_A8R8G8B8, 0x12, 0x34, 0x56, static_cast<int32_t>(0xFF123456u), 0x12, 0x34, 0x56},
      {PL_FMT_X8R8G8B8, 0x12, 0x34, 0x56, 0x123456, 0x12, 0x34, 0x56},
      {PL_FMT_A1R5G5B5, 1, 2, 3, -1, -7, -7, -7},  // unknown: the outputs stay
  };
  // Packing and splitting need no device, only the format in the global current mode. It is put
  // back at the end, as no fixture does that here.
  const ModeInfo saved = dd_CurrentMode;
  for (const Case& c : cases) {
    dd_CurrentMode.format = c.format;
    EXPECT_EQ(dd_MakeColor(c.r, c.g, c.b), c.packed) << c.format;
    int r = -7, g = -7, b = -7;
    dd_SplitColor(static_cast<uint32_t>(c.packed), &r, &g, &b);
    EXPECT_EQ(r, c.sr) << c.format;
    EXPECT_EQ(g, c.sg);
    EXPECT_EQ(b, c.sb);
  }
  dd_CurrentMode = saved;
  EXPECT_EQ(dd_FormatName(23), std::string("R5G6B5"));
  // The two misses differ: 28 gives empty text but 32 a null pointer, so a caller must check for
  // null before using the name.
  EXPECT_EQ(dd_FormatName(28), std::string(""));
  EXPECT_EQ(dd_FormatName(32), nullptr);
  EXPECT_EQ(dd_FormatBits(31), 32u);
  EXPECT_EQ(dd_FormatBits(71), 0u);
}

}  // namespace
