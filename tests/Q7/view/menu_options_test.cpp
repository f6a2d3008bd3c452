// The options: what the stored options give the engine, the display, the
// input and the sound (tables of cases), and the menus on an offscreen
// display over the sample forms and texts, driven frame by frame: OK writes
// the settings file, every other way out leaves it byte for byte; the
// in-game menu's load and save rows by game mode; credits; the pause.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_draw.h"
#include "d2_input.h"
#include "d2_text.h"
#include "main_settings.h"
#include "main_state.h"
#include "menu_options.h"
#include "sv.h"
#include "sv_panel.h"
#include "view_display.h"

namespace {

// Hands back a freshly filled record by value, so a case can change its own copy; the global
// menu_Opt is touched only where a test assigns it.
menu_Options Defaults() {
  menu_Options o;
  menu_DefaultOptions(&o);
  return o;
}

// ---- values -----------------------------------------------------------------------------
TEST(OptionValues, DefaultColoursGiveANeutralDisplay) {
  const menu_Options o = Defaults();
  menu_GfxValues v;
  menu_GfxValuesOf(&o, &v);
  for (int c = 0; c < 3; ++c) {
    EXPECT_FLOAT_EQ(v.brightness[c], 0.0f) << c;
    EXPECT_FLOAT_EQ(v.contrast[c], 1.0f) << c;
    EXPECT_FLOAT_EQ(v.gamma[c], 1.0f) << c;
  }
  // The brightness menu's preview of the same values agrees.
  const int sliders[12] = {0, 0, 0, 100, 100, 100, 100, 100, 100, 50, 100, 100};
  // The results are compared with a tolerance because EXPECT_FLOAT_EQ allows only a few units in
  // the last place, which near zero is next to nothing.
  float b[3], c[3], g[3];
  menu_GammaPreview(sliders, b, c, g);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b[k], 0.0f, 1e-6f);
    EXPECT_NEAR(c[k], 1.0f, 1e-6f);
    EXPECT_NEAR(g[k], 1.0f, 1e-6f);
  }
}

// Elements 0 to 2 are the colour channels and element 3 is the overall value. Brightness is
// (overall + 0.5) * 0.5 + channel - 0.5, so 0.7 and 0.2 give 0.3, and an untouched channel gives
// 0.1. Contrast and gamma multiply: 1.5 * 0.5 = 0.75 and 2.0 * 1.5 = 3.0.
TEST(OptionValues, ChannelsCombineWithTheOverallValues) {
  menu_Options o = Defaults();
  o.brightness[0] = 0.2f;
  o.brightness[3] = 0.7f;
  o.contrast[1] = 1.5f;
  o.contrast[3] = 0.5f;
  o.gamma[2] = 2.0f;
  o.gamma[3] = 1.5f;
  menu_GfxValues v;
  menu_GfxValuesOf(&o, &v);
  EXPECT_FLOAT_EQ(v.brightness[0], (0.7f + 0.5f) * 0.5f + 0.2f - 0.5f);
  EXPECT_FLOAT_EQ(v.brightness[1], (0.7f + 0.5f) * 0.5f - 0.5f);
  EXPECT_FLOAT_EQ(v.contrast[1], 0.75f);
  EXPECT_FLOAT_EQ(v.contrast[0], 0.5f);
  EXPECT_FLOAT_EQ(v.gamma[2], 3.0f);
}

TEST(OptionValues, ShadowModelDetailAndTextureTables) {
  // Details past the table (3 and 200) give size 0 and flag -1. The -1 means "no flag for this
  // detail", and menu_ApplyGfxSettings then keeps the flag it had.
  struct Case {
    int shadow_detail, size, flag;
  } shadows[] = {{0, 0, 1}, {1, 32, 1}, {2, 64, 0}, {3, 0, -1}, {200, 0, -1}};
  for (const Case& c : shadows) {
    menu_Options o = Defaults();
    o.shadow_detail = static_cast<uint8_t>(c.shadow_detail);
    menu_GfxValues v;
    menu_GfxValuesOf(&o, &v);
    EXPECT_EQ(v.shadow_size, c.size) << c.shadow_detail;
    EXPECT_EQ(v.shadow_flag, c.flag) << c.shadow_detail;
  }
  // A level beyond the table, here 5, gives the same model detail as level 2.
  struct Lod {
    int lod, detail;
  } lods[] = {{0, 2}, {1, 4}, {2, 0}, {5, 0}};
  for (const Lod& c : lods) {
    menu_Options o = Defaults();
    o.lod_handling = static_cast<uint8_t>(c.lod);
    menu_GfxValues v;
    menu_GfxValuesOf(&o, &v);
    EXPECT_EQ(v.model_detail, c.detail) << c.lod;
  }
  // The fog result falls as the stored plane rises: 30 gives 1 - 30 / 100 = 0.7.
  menu_Options o = Defaults();
  o.texture_scale = 2;
  o.fog_plane = 30;
  menu_GfxValues v;
  menu_GfxValuesOf(&o, &v);
  EXPECT_EQ(v.texture_quality, 0);
  EXPECT_FLOAT_EQ(v.fog, 0.7f);
}

// With limits 0 both heights are 1200 and both pitches -0.9, which leaves the camera no room to
// move. In the other rows max_pitch is the more negative number, so code that clamps between the
// two pitches must not take min_pitch for the smaller one.
TEST(OptionValues, CameraLimitsZeroFixHeightAndPitch) {
  struct Case {
    int limits;
    float min_h, min_p, max_h, max_p;
  } cases[] = {{0, 1200.0f, -0.9f, 1200.0f, -0.9f},
               {1, 650.0f, -0.4712389f, 1800.0f, -1.0821041f},
               {2, 190.0f, -0.10471976f, 2400.0f, -1.0471976f}};
  for (const Case& c : cases) {
    menu_Options o = Defaults();
    o.camera_limits = static_cast<uint8_t>(c.limits);
    menu_GfxValues v;
    menu_GfxValuesOf(&o, &v);
    EXPECT_FLOAT_EQ(v.limits.min_height, c.min_h) << c.limits;
    EXPECT_FLOAT_EQ(v.limits.min_pitch, c.min_p) << c.limits;
    EXPECT_FLOAT_EQ(v.limits.max_height, c.max_h) << c.limits;
    EXPECT_FLOAT_EQ(v.limits.max_pitch, c.max_p) << c.limits;
  }
}

// Starts at -2, which is no flag in the shadow table, so a hook that was not called can't be
// mistaken for one that passed 0, 1 or -1.
int g_shadow_flag_seen = -2;
void SeeShadows(int flag) { g_shadow_flag_seen = flag; }

// The order of the steps matters. Detail 2 first sets flag 0 and size 64; detail 3 must then bring
// the size to 0 while the flag stays 0 instead of becoming -1. Detail 1 at the end shows that a
// known detail still reaches the hook with a new flag.
TEST(OptionValues, UnknownShadowDetailKeepsTheCharactersFlag) {
  const menu_Options saved = menu_Opt;
  const menu_OptionsHooks hooks = menu_OptHook;
  menu_OptHook = menu_OptionsHooks{};
  menu_OptHook.set_character_shadows = SeeShadows;
  menu_Opt = Defaults();
  menu_Opt.shadow_detail = 2;
  menu_ApplyGfxSettings();
  EXPECT_EQ(menu_ShadowFlag, 0);
  EXPECT_EQ(menu_ShadowSize, 64);
  menu_Opt.shadow_detail = 3;
  menu_ApplyGfxSettings();
  EXPECT_EQ(menu_ShadowSize, 0);
  EXPECT_EQ(menu_ShadowFlag, 0);
  EXPECT_EQ(g_shadow_flag_seen, 0);
  menu_Opt.shadow_detail = 1;
  menu_Opt.camera_limits = 0;
  menu_ApplyGfxSettings();
  EXPECT_EQ(g_shadow_flag_seen, 1);
  EXPECT_FLOAT_EQ(menu_CameraLimits.min_height, menu_CameraLimits.max_height);
  menu_Opt = saved;
  menu_OptHook = hooks;
}

// Alone, the factor is 0.25 + speed / 160, so 80 gives 0.75, and the index plays no part. In a
// network game the player's own speed is ignored and the index decides: 0.4 + 0.2 * index, so
// index 2 gives 0.8 for speed 80 as well as for speed 0.
TEST(OptionValues, MovementSpeedAloneAndInANetworkGame) {
  struct Case {
    int speed, network, index;
    float factor;
  } cases[] = {{80, 0, 2, 0.75f}, {0, 0, 0, 0.25f}, {160, 0, 4, 1.25f}, {80, 1, 2, 0.8f},
               {0, 1, 2, 0.8f},   {160, 1, 0, 0.4f}, {0, 1, 4, 1.2f}};
  for (const Case& c : cases) {
    menu_Options o = Defaults();
    o.speed = c.speed;
    menu_ControlValues v;
    menu_ControlValuesOf(&o, c.network, c.index, &v);
    EXPECT_FLOAT_EQ(v.move_speed, c.factor) << c.speed << " " << c.network << " " << c.index;
  }
  // The stored mouse speed is shifted down by 64, so 64 comes out as 0. The flight time runs
  // against the camera speed: 100 - 30 = 70.
  menu_Options o = Defaults();
  o.mouse_speed = 64;
  o.camera_speed = 30;
  menu_ControlValues v;
  menu_ControlValuesOf(&o, 0, 0, &v);
  EXPECT_EQ(v.mouse_speed, 0);
  EXPECT_EQ(v.flight_time, 70);
}

TEST(OptionValues, ApplyingTheControlsClearsTheSwappedButtons) {
  const menu_Options saved = menu_Opt;
  menu_Opt = Defaults();
  menu_Opt.speed = 80;
  menu_Opt.camera_speed = 40;
  // Set to 1 beforehand so that the 0 expected below must come from the apply call.
  inp_state.swap = 1;
  main_GameMode = GMODE_ALONE;
  menu_ApplyControlSettings();
  EXPECT_EQ(inp_state.swap, 0);
  EXPECT_FLOAT_EQ(menu_MoveSpeedFactor, 0.75f);
  EXPECT_EQ(menu_CameraFlightTime, 60);
  menu_Opt = saved;
  main_GameMode = 0;
}

// Effects and music are volume * master / 127 in whole numbers: 50 * 100 / 127 is 39.37 and
// becomes 39, while 127 * 100 / 127 is exactly 100. Ambience follows the effects volume. Speech is
// divided by 127 without the master, so it stays 1.0 even at master 0. The music frequency is the
// stored step divided by 4.
TEST(OptionValues, VolumesScaleByMasterAndSpeechStandsAlone) {
  struct Case {
    int master, sfx, msx, speech, freq;
    int sfx_out, msx_out, amb_out;
    float speech_out, freq_out;
  } cases[] = {
      {0, 127, 127, 127, 2, 0, 0, 0, 1.0f, 0.5f},
      {0, 100, 90, 0, 0, 0, 0, 0, 0.0f, 0.0f},
      {127, 100, 90, 64, 4, 100, 90, 100, 64.0f / 127.0f, 1.0f},
      {100, 50, 127, 127, 1, 39, 100, 39, 1.0f, 0.25f},  // cut toward zero
  };
  for (const Case& c : cases) {
    menu_Options o = Defaults();
    o.master_vol = static_cast<uint8_t>(c.master);
    o.sfx_vol = static_cast<uint8_t>(c.sfx);
    o.msx_vol = static_cast<uint8_t>(c.msx);
    o.speech_vol = static_cast<uint8_t>(c.speech);
    o.msx_freq = static_cast<uint8_t>(c.freq);
    menu_SoundValues v;
    menu_SoundValuesOf(&o, &v);
    EXPECT_EQ(v.sfx_master, c.sfx_out) << c.master << "/" << c.sfx;
    EXPECT_EQ(v.msx_master, c.msx_out) << c.master << "/" << c.msx;
    EXPECT_EQ(v.ambience, c.amb_out) << c.master << "/" << c.sfx;
    EXPECT_FLOAT_EQ(v.speech, c.speech_out) << c.speech;
    EXPECT_FLOAT_EQ(v.music_frequency, c.freq_out) << c.freq;
  }
  // msx_freq 0: the music chooses no new tracks.
  const menu_Options saved = menu_Opt;
  menu_Opt = Defaults();
  menu_Opt.msx_freq = 0;
  menu_Opt.speech_vol = 127;
  menu_ApplySoundSettings();
  EXPECT_EQ(menu_MusicFrequency, 0.0f);
  EXPECT_FLOAT_EQ(menu_SpeechVolume, 1.0f);
  menu_Opt = saved;
}

// Records no menu could produce: every output stays in the range the menus'
// values give, and nothing overflows on the way.
void ExpectValuesInRange(const menu_Options& o, const std::string& label) {
  // The checks work on any record without touching menu_Opt, so they serve both records built by
  // hand and those read from a file. A NaN result fails them too, since it compares false with
  // both bounds.
  menu_GfxValues g;
  menu_GfxValuesOf(&o, &g);
  EXPECT_GE(g.texture_quality, 0) << label;
  EXPECT_LE(g.texture_quality, 2) << label;
  // With fog as 1 - plane / 100, the lower bound 0.5 means the plane has to be capped at 50; an
  // uncapped 255 would give -1.55.
  EXPECT_GE(g.fog, 0.5f) << label;
  EXPECT_LE(g.fog, 1.0f) << label;
  // The brightness bounds follow from the formula: overall 0 with channel -0.5 gives 0.25 - 0.5 -
  // 0.5 = -0.75, and overall 1 with channel 0.5 gives 0.75 + 0.5 - 0.5 = 0.75. The upper bounds of
  // the others are products: 1.5 * 2 = 3 for contrast and 1.5 * 6 = 9 for gamma.
  for (int c = 0; c < 3; ++c) {
    // brightness_a 0..1, brightness -0.5..0.5; contrast 0..1.5 x 0..2; gamma 0..1.5 x 0.5..6
    EXPECT_GE(g.brightness[c], -0.75f) << label << " " << c;
    EXPECT_LE(g.brightness[c], 0.75f) << label << " " << c;
    EXPECT_GE(g.contrast[c], 0.0f) << label << " " << c;
    EXPECT_LE(g.contrast[c], 3.0f) << label << " " << c;
    EXPECT_GE(g.gamma[c], 0.0f) << label << " " << c;
    EXPECT_LE(g.gamma[c], 9.0f) << label << " " << c;
  }
  menu_ControlValues k;
  menu_ControlValuesOf(&o, 0, 0, &k);
  EXPECT_GE(k.move_speed, 0.25f) << label;
  EXPECT_LE(k.move_speed, 1.25f) << label;
  // A stored speed of 0 to 500, less the shift of 64, gives -64 to 436. The limit has to be
  // applied before the subtraction, because INT_MIN - 64 overflows an int.
  EXPECT_GE(k.mouse_speed, -64) << label;
  EXPECT_LE(k.mouse_speed, 500 - 64) << label;
  EXPECT_GE(k.flight_time, 0) << label;
  EXPECT_LE(k.flight_time, 100) << label;
  menu_SoundValues s;
  menu_SoundValuesOf(&o, &s);
  for (int volume : {s.sfx_master, s.msx_master, s.ambience}) {
    EXPECT_GE(volume, 0) << label;
    EXPECT_LE(volume, 127) << label;
  }
  EXPECT_GE(s.speech, 0.0f) << label;
  EXPECT_LE(s.speech, 1.0f) << label;
  EXPECT_GE(s.music_frequency, 0.0f) << label;
  EXPECT_LE(s.music_frequency, 1.0f) << label;
}

// Besides the extremes, the rows hold values just past a limit: 128 for volumes that end at 127,
// 101 for speeds that end at 100, 501 for the mouse speed that ends at 500, and -0.01 just below
// zero. NaN has a row of its own because it fails every < and > test, so a clamp made only of
// those lets it through.
TEST(OptionValues, RecordsOutsideTheMenusRangesGiveValuesInside) {
  struct Case {
    const char* label;
    uint8_t byte;
    int32_t number;
    float colour;
  } cases[] = {{"highest", 255, INT_MAX, 1e30f},      {"lowest", 0, INT_MIN, -1e30f},
               {"a billion", 200, 1000000000, 1e9f},  {"minus one", 128, -1, -0.01f},
               {"not a number", 101, 501, std::nanf("")}};
  for (const Case& c : cases) {
    menu_Options o = Defaults();
    for (uint8_t* b : {&o.texture_scale, &o.fog_plane, &o.master_vol, &o.sfx_vol, &o.msx_vol, &o.speech_vol,
                       &o.msx_freq, &o.camera_speed})
      *b = c.byte;
    o.speed = o.mouse_speed = o.scroll_speed = c.number;
    for (float* colour : {o.brightness, o.contrast, o.gamma})
      for (int n = 0; n < 4; ++n) colour[n] = c.colour;
    ExpectValuesInRange(o, c.label);
  }
}

TEST(OptionValues, HostileSettingsFilesApplyInsideTheRanges) {
  const menu_Options saved = menu_Opt;
  const std::string file = (std::filesystem::current_path() / "hostile_options.ini").string();
  std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", file.c_str());
  const char* const keys[][2] = {
      {"Gfx", "texture_scale"}, {"Gfx", "fog_plane"},     {"Gfx", "brightness_r"}, {"Gfx", "brightness_a"},
      {"Gfx", "contrast_g"},    {"Gfx", "contrast_a"},    {"Gfx", "gamma_b"},      {"Gfx", "gamma_a"},
      {"Sound", "master_vol"},  {"Sound", "sfx_vol"},     {"Sound", "msx_vol"},    {"Sound", "speech_vol"},
      {"Sound", "msx_freq"},    {"Game", "speed"},        {"Game", "mouse_speed"}, {"Game", "camera_speed"},
      {"Game", "scroll_speed"}};
  main_GameMode = GMODE_ALONE;
  // 255 and 256 lie on either side of what a byte field can hold, the first and last numbers are
  // the limits of a 32-bit int, and "zwei" is no number at all.
  for (const char* value : {"-2147483648", "2147483647", "1000000000", "-1", "255", "256", "zwei"}) {
    std::string text;
    const char* section = "";
    for (const auto& k : keys) {
      // A header is written only when the section changes, so the keys of one section must stay
      // together in the table or its header would appear twice.
      if (std::strcmp(section, k[0]) != 0) text += std::string("[") + (section = k[0]) + "]\n";
      text += std::string(k[1]) + "=" + value + "\n";
    }
    // The stream is a temporary and closes at the end of this statement, so the whole text is in
    // the file before menu_ReadSettings opens it.
    std::ofstream(file) << text;
    menu_ReadSettings();
    ExpectValuesInRange(menu_Opt, value);
    menu_ApplyControlSettings();
    // The input's speed is 256 plus the shifted mouse speed, so it lies between 192 and 692.
    EXPECT_GE(inp_state.speed, 256 - 64) << value;
    EXPECT_LE(inp_state.speed, 256 + 500 - 64) << value;
    EXPECT_GE(menu_CameraFlightTime, 0) << value;
    EXPECT_LE(menu_CameraFlightTime, 100) << value;
    EXPECT_GE(menu_MoveSpeedFactor, 0.25f) << value;
    EXPECT_LE(menu_MoveSpeedFactor, 1.25f) << value;
    menu_ApplySoundSettings();
    EXPECT_LE(menu_SpeechVolume, 1.0f) << value;
    EXPECT_LE(menu_MusicFrequency, 1.0f) << value;
  }
  std::filesystem::remove(file);
  main_GameMode = 0;
  menu_Opt = saved;
}

// Both thresholds belong to the faster side: exactly 80 gives 4 and exactly 30 gives 2. The result
// is the number of frames per pixel of scrolling, and a rate of 0 still gives 1.
TEST(OptionValues, CreditsScrollRates) {
  struct Case {
    float fps;
    int step;
  } cases[] = {{200.0f, 4}, {80.0f, 4}, {79.9f, 2}, {30.0f, 2}, {29.9f, 1}, {0.0f, 1}};
  for (const Case& c : cases) EXPECT_EQ(menu_CreditsStep(c.fps), c.step) << c.fps;
}

TEST(OptionValues, InstallFillsTheFrameHooks) {
  const sv_FrameHooks saved = sv_Hooks;
  // Cleared first, so the comparisons below can succeed only if menu_InstallOptions filled the
  // hooks itself.
  sv_Hooks.options_menu = nullptr;
  sv_Hooks.pause = nullptr;
  menu_InstallOptions();
  EXPECT_EQ(sv_Hooks.options_menu, &menu_OptionsMain);
  EXPECT_EQ(sv_Hooks.pause, &menu_Pause);
  EXPECT_EQ(cm_SessionHk.menu_ApplyControlSettings, &menu_ApplyControlSettings);
  sv_Hooks = saved;
  // The saved copy covers only sv_Hooks; the session hook is a separate global and has to be
  // cleared by hand.
  cm_SessionHk.menu_ApplyControlSettings = nullptr;
}

// ---- the menus on the display -----------------------------------------------------------
constexpr int kKeyEscape = 1;
constexpr int kKeySpace = 0x39;
// Frame count at which a menu counts as stuck. Hook then forces the leave flag, and Run reports
// the failure because its frame count is no longer below this.
constexpr int kGiveUp = 3000;

// What the frame hook plays back: the step gets the frame number, counted from 0 since the last
// reset. It is a global because the menus run their own loops and can be reached only through the
// hook.
struct Driver {
  std::function<void(int)> step;
  int frame = 0;
};
Driver g_drv;

// Runs within each frame. It moves the timer on by one tick first, so time in a test follows
// frames and not the clock, then lets the step inject its input.
void Hook(void*) {
  tb_TimerProc();
  const int f = g_drv.frame++;
  if (g_drv.step) g_drv.step(f);
  if (f > kGiveUp) sv_LeaveFlag = 1;
}

// The list is in ascending handle order and leaves out hidden buttons but keeps disabled ones, so
// a disabled row still counts in the row numbers that Click uses.
std::vector<const d2_obj_t*> TextButtons() {
  std::vector<const d2_obj_t*> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
  }
  return out;
}

// The sliders of the open forms, in the order they were made.
std::vector<int> Sliders() {
  std::vector<int> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    // Hidden sliders are included, unlike in TextButtons; the graphics menu test needs them to
    // find out which ones are hidden.
    if (o && o->inuse && o->type == D2_SLIDER) out.push_back(h);
  }
  return out;
}

// Presses the n-th text button in frame at (moved there first).
void Click(int f, int at, int n) {
  // The list is built anew in each frame, since the buttons change when a menu opens or closes. If
  // the press closes the form, the n-th button may be gone by at + 3 and no release is sent; Run
  // makes up for that.
  std::vector<const d2_obj_t*> b = TextButtons();
  if (n >= static_cast<int>(b.size())) return;
  if (f == at) vd_MoveTo(b[n]->x + b[n]->w / 2, b[n]->y + b[n]->h / 2);
  if (f == at + 2) pl_InputInjectMouseButton(0, 1);
  if (f == at + 3) pl_InputInjectMouseButton(0, 0);
}
// Down in frame at, up in the next. A menu that ends on the press never reaches the second frame,
// which leaves the release to Run.
void Key(int f, int at, int dik) {
  if (f == at) pl_InputInjectKey(dik, 1);
  if (f == at + 1) pl_InputInjectKey(dik, 0);
}
void RightClick(int f, int at) {
  if (f == at) pl_InputInjectMouseButton(1, 1);
  if (f == at + 1) pl_InputInjectMouseButton(1, 0);
}

// Binary mode keeps line ends as they are, so the comparison really is byte for byte. A file that
// can't be opened gives an empty string, not an error.
std::string FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One offscreen display serves the whole suite, while SetUp rebuilds options, settings file, hooks
// and loop stack for each test. Tests therefore have to put back by hand only those globals that
// SetUp does not reset, such as the screen size.
class OptionsMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData(); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    g_drv = Driver{};
    std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s/options_test.ini",
                  std::filesystem::current_path().c_str());
    std::filesystem::remove(main_SettingsFile);
    menu_Opt = Defaults();
    menu_Opt.master_vol = 100;
    menu_Opt.sfx_vol = 90;
    // Has to come before the write below, so that the file starts out with resolution 0.
    menu_CurRes = 0;
    menu_WriteSettings();
    main_GameMode = GMODE_ALONE;
    main_GameOver = main_NextGame = main_RestartDisplay = 0;
    menu_OptHook = menu_OptionsHooks{};
    sv_SetFrameInputHook(Hook, nullptr);
    sv_CurrentFlags = 0x86 | MF_KEYS;
    sv_LoopStack = sv_LoopStackT{};
    vd_MoveTo(1, 1);
    // These frames already go through Hook and raise its counter, which is why the driver is reset
    // once more afterwards.
    for (int i = 0; i < 3; ++i) MASTER(nullptr, 0x86);
    for (int i = 0; i < 40; ++i) tb_TimerProc();
    g_drv = Driver{};
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    g_drv = Driver{};
    d2_CloseFades();
    main_GameMode = 0;
  }
  // The frames the menu ran.
  int Run(void (*menu)(void), std::function<void(int)> step) {
    // The call to the menu returns only when the menu has ended; until then the step runs from
    // inside it through Hook.
    g_drv.step = std::move(step);
    g_drv.frame = 0;
    menu();
    // Taken before the driver is reset. That reset also drops the step, whose lambda mostly refers
    // to locals of the test and must not be called by the frames that follow.
    const int frames = g_drv.frame;
    EXPECT_LT(frames, kGiveUp) << "the menu did not end";
    // A menu may end while the key or button that ended it is still down.
    g_drv = Driver{};
    pl_InputInjectKey(kKeyEscape, 0);
    pl_InputInjectKey(kKeySpace, 0);
    pl_InputInjectMouseButton(0, 0);
    pl_InputInjectMouseButton(1, 0);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, 0x86);
    for (int i = 0; i < 40; ++i) tb_TimerProc();
    return frames;
  }
  static vd_Display display_;
};
vd_Display OptionsMenuTest::display_;

// The sliders are set in frame 3 and OK is clicked from frame 6, so the form exists before it is
// changed and holds the new values when it is stored. The effects volume is left alone and must
// still be the 90 from SetUp; step 3 of 4 gives the music frequency 0.75.
TEST_F(OptionsMenuTest, SoundMenuOkStoresWritesAndApplies) {
  std::vector<int> seen;
  Run(menu_OptionsSfx, [&](int f) {
    if (f == 3) {
      seen = Sliders();
      if (seen.size() >= 5) {
        d2_SetObjValue(seen[0], 0, 127, 64);
        d2_SetObjValue(seen[4], 0, 4, 3);
      }
    }
    Click(f, 6, 0);  // OK
  });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(menu_Opt.master_vol, 64);
  EXPECT_EQ(menu_Opt.sfx_vol, 90);
  EXPECT_EQ(menu_Opt.msx_freq, 3);
  EXPECT_FLOAT_EQ(menu_MusicFrequency, 0.75f);
  // The file holds the new value: reading it back gives it.
  menu_Opt = Defaults();
  menu_ReadSettings();
  EXPECT_EQ(menu_Opt.master_vol, 64);
  EXPECT_EQ(menu_Opt.msx_freq, 3);
  EXPECT_TRUE(Sliders().empty()) << "the form stays open";
}

TEST_F(OptionsMenuTest, EveryOtherWayOutLeavesTheFileByteForByte) {
  struct Way {
    const char* name;
    void (*menu)(void);
    std::function<void(int)> leave;
  } ways[] = {
      {"sound, Cancel", menu_OptionsSfx, [](int f) { Click(f, 6, 1); }},
      {"sound, Escape", menu_OptionsSfx, [](int f) { Key(f, 6, kKeyEscape); }},
      {"sound, right click", menu_OptionsSfx, [](int f) { RightClick(f, 6); }},
      {"game, Cancel", menu_OptionsGame, [](int f) { Click(f, 6, 1); }},
      {"graphics, Cancel", menu_OptionsGfx, [](int f) { Click(f, 6, 1); }},
      {"graphics, Escape", menu_OptionsGfx, [](int f) { Key(f, 6, kKeyEscape); }},
      {"brightness, Cancel", menu_OptionsAdvancedGfx, [](int f) { Click(f, 6, 1); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Checked for being empty below, because a missing file reads as an empty string and two of
    // those would compare equal.
    const std::string before = FileBytes(main_SettingsFile);
    ASSERT_FALSE(before.empty());
    const menu_Options stored = menu_Opt;
    // Moves each slider to its maximum before leaving, so a menu that stored its values on the way
    // out would be noticed in the file or in menu_Opt.
    Run(way.menu, [&](int f) {
      if (f == 3)
        for (int h : Sliders()) {
          const d2_obj_t* o = d2_GetObj(h);
          d2_SetObjValue(h, o->slider.min, o->slider.max, o->slider.max);
        }
      way.leave(f);
    });
    EXPECT_EQ(FileBytes(main_SettingsFile), before);
    EXPECT_EQ(std::memcmp(&stored, &menu_Opt, sizeof stored), 0);
    EXPECT_EQ(main_RestartDisplay, 0);
    EXPECT_TRUE(Sliders().empty());
  }
}

// The first slider picks the resolution, and position 1 stands for a width of 1024. The restart
// ends the running loop through main_GameOver, with main_NextGame still 0 to tell it apart from
// loading a game.
TEST_F(OptionsMenuTest, ANewResolutionOnOkRestartsTheDisplay) {
  Run(menu_OptionsGfx, [&](int f) {
    if (f == 3) {
      std::vector<int> s = Sliders();
      if (!s.empty()) d2_SetObjValue(s[0], 0, 2, 1);
    }
    Click(f, 6, 0);
  });
  EXPECT_EQ(menu_CurRes, 1);
  EXPECT_EQ(main_RestartDisplay, 1);
  EXPECT_EQ(main_GameOver, 1);
  EXPECT_EQ(main_NextGame, 0);
  EXPECT_EQ(main_ScreenWidth, 1024);
  menu_Opt = Defaults();
  menu_ReadSettings();
  EXPECT_EQ(menu_CurRes, 1);
  // Later tests expect the starting resolution; SetUp resets menu_CurRes but not the width and
  // height.
  menu_CurRes = 0;
  main_ScreenWidth = 800;
  main_ScreenHeight = 600;
}

// Slider 3 is hidden in both cases, and slider 0, the resolution, only while a game is active. The
// positions are stable because Sliders counts hidden ones as well.
TEST_F(OptionsMenuTest, GraphicsMenuHidesTheFloorChoiceAndDuringAGameTheResolution) {
  for (int active : {0, 1}) {
    SCOPED_TRACE(active);
    sv_GameActive = active;
    std::vector<int> hidden;
    Run(menu_OptionsGfx, [&](int f) {
      if (f == 3) {
        std::vector<int> s = Sliders();
        for (size_t n = 0; n < s.size(); ++n)
          if (d2_GetObj(s[n])->hidden) hidden.push_back(static_cast<int>(n));
      }
      Key(f, 6, kKeyEscape);
    });
    sv_GameActive = 0;
    EXPECT_EQ(hidden, active ? std::vector<int>({0, 3}) : std::vector<int>({3})) << active;
  }
}

// Object positions include the window's origin: row 3 lies at 100 + 10 + 46 * 3 = 248.
TEST_F(OptionsMenuTest, AMenuRowIsABank174ButtonThreeHundredWide) {
  const int win = d2_OpenWindow(200, 100, 364, 380, 0);
  ASSERT_GE(win, 0);
  const int h = menu_AddMenuRow(3, d2_MakeTextRef("Zeile"), win);
  const d2_obj_t* o = d2_GetObj(h);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->type, D2_TEXTBUTTON);
  EXPECT_EQ(o->w, 300);
  EXPECT_EQ(o->y, 100 + 10 + 46 * 3);
  EXPECT_TRUE(o->centered);
  d2_CloseWindow(win);
}

// Plain copies of what the rows showed, since the buttons belong to the menu and are gone when Run
// returns. A menu that ends too early leaves count at 0 and fails the test.
struct RowState {
  int count = 0;
  bool load_enabled = false, save_enabled = false;
};

// Rows that don't apply are disabled, not removed, so there are seven in each mode and the row
// numbers hold. Row 0 is load and row 1 save; a network host may save but not load, and the
// tutorial allows neither.
TEST_F(OptionsMenuTest, InGameMenuOffersLoadAndSaveOnlyWhereTheyWork) {
  struct Case {
    const char* name;
    uint32_t mode;
    bool load, save;
  } cases[] = {
      {"alone", GMODE_ALONE, true, true},
      {"network client", GMODE_NETWORK, false, false},
      {"network host", GMODE_NETWORK | GMODE_HOST, false, true},
      {"tutorial", GMODE_ALONE | GMODE_TUTORIAL, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main_GameMode = c.mode;
    RowState rows;
    int open_seen = 0;
    Run(menu_OptionsMain, [&](int f) {
      if (f == 120) {
        std::vector<const d2_obj_t*> b = TextButtons();
        rows.count = static_cast<int>(b.size());
        if (b.size() >= 2) {
          rows.load_enabled = !b[0]->disabled;
          rows.save_enabled = !b[1]->disabled;
        }
        open_seen = menu_OptionsOpen;
      }
      Key(f, 122, kKeyEscape);
    });
    EXPECT_EQ(rows.count, 7);
    EXPECT_EQ(rows.load_enabled, c.load);
    EXPECT_EQ(rows.save_enabled, c.save);
    EXPECT_EQ(open_seen, 1);
    EXPECT_EQ(menu_OptionsOpen, 0);
    EXPECT_TRUE(TextButtons().empty());
  }
}

int g_saves = 0;
void CountSave(const uint16_t*) { ++g_saves; }

// The second click works only if the menu is still open after saving, so this also shows that a
// save, unlike a chosen load, goes back to the menu.
TEST_F(OptionsMenuTest, InGameMenuRunsSaveAndLeavesWithBack) {
  g_saves = 0;
  menu_OptHook.save_game = CountSave;
  Run(menu_OptionsMain, [&](int f) {
    Click(f, 120, 1);  // save
    Click(f, 130, 6);  // back
  });
  EXPECT_EQ(g_saves, 1);
  EXPECT_EQ(main_GameOver, 0);
  EXPECT_EQ(menu_OptionsOpen, 0);
}

// The in-game menu opened by Escape in a loop that stands for the town view:
// every way back leaves that loop on top of the loop stack, so that its
// next frames go on (a slot left behind by the menu or one of its option
// menus would end it, and with it the day).
TEST_F(OptionsMenuTest, EveryWayBackGivesTheTownLoopItsNextFrames) {
  // Only the address counts: MASTER knows a loop by the pointer it is given, and this one stands
  // for the town.
  static const char town = 0;
  constexpr uint32_t kTownWord = MF_MOUSE | MF_2D | MF_KEYS;
  struct Way {
    const char* name;
    std::function<void(int)> leave;
  } ways[] = {
      {"Escape", [](int f) { Key(f, 122, kKeyEscape); }},
      {"right click", [](int f) { RightClick(f, 122); }},
      {"back", [](int f) { Click(f, 120, 6); }},
      {"sound options left with Escape, then back",
       [](int f) {
         // The clicks lie 100 frames apart, so that each menu is up before its input comes: row 4
         // opens the sound options, Escape closes only those, and row 6 leaves the in-game menu.
         Click(f, 120, 4);
         Key(f, 220, kKeyEscape);
         Click(f, 320, 6);
       }},
      {"graphics options cancelled, then Escape",
       [](int f) {
         Click(f, 120, 3);
         Click(f, 220, 1);
         Key(f, 320, kKeyEscape);
       }},
  };
  const sv_FrameHooks saved = sv_Hooks;
  sv_Hooks.options_menu = menu_OptionsMain;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    sv_LoopStack = sv_LoopStackT{};
    // Puts the town on the empty loop stack before the driver has a step; the depth noted next is
    // the one each way back must restore.
    ASSERT_EQ(MASTER(&town, kTownWord), 1);
    const int depth = sv_LoopStack.depth;
    g_drv.frame = 0;
    g_drv.step = [&](int f) {
      Key(f, 0, kKeyEscape);  // the town's frame 0 opens the menu
      way.leave(f);
    };
    // The whole menu runs inside this one call: Escape in frame 0 opens it through the
    // options_menu hook, and MASTER returns after it has closed. More than 100 frames prove that
    // it did open.
    EXPECT_EQ(MASTER(&town, kTownWord), 1);
    EXPECT_GT(g_drv.frame, 100) << "the menu did not open";
    EXPECT_LT(g_drv.frame, kGiveUp) << "the menu did not end";
    g_drv = Driver{};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MASTER(&town, kTownWord), 1) << "frame " << i;
    EXPECT_EQ(sv_LoopStack.depth, depth);
    EXPECT_EQ(sv_LoopStack.slot[depth], &town);
    EXPECT_EQ(sv_LoopStack.exit_count, 0);
    EXPECT_EQ(menu_OptionsOpen, 0);
    EXPECT_TRUE(TextButtons().empty());
  }
  sv_Hooks = saved;
  sv_LoopStack = sv_LoopStackT{};
}

int Yes(intptr_t, int) { return 1; }
int Chosen() { return 1; }

// Each case makes a single click and no way out, so the menu has to close by itself. Both set
// main_GameOver; main_NextGame is 1 only for the chosen save, which tells a load from a quit.
TEST_F(OptionsMenuTest, AConfirmedQuitOrAChosenSaveEndTheGame) {
  struct Case {
    const char* name;
    int row;
    int next_game;
  } cases[] = {{"quit", 5, 0}, {"load", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main_GameOver = main_NextGame = 0;
    menu_OptHook.ask = Yes;
    menu_OptHook.load_game = Chosen;
    Run(menu_OptionsMain, [&](int f) { Click(f, 120, c.row); });
    EXPECT_EQ(main_GameOver, 1);
    EXPECT_EQ(main_NextGame, c.next_game);
    EXPECT_EQ(menu_OptionsOpen, 0);
    EXPECT_TRUE(TextButtons().empty());
  }
  main_GameOver = main_NextGame = 0;
}

// The inverted mouse is switched on first to show that OK writes 0 over it. Sliders 0, 2 and 3 are
// speed, scroll speed and camera speed, positions that hold only for a form of 13 sliders; camera
// speed 25 gives a flight time of 75.
TEST_F(OptionsMenuTest, GameMenuOkStoresTheControlsAndNeverAnInvertedMouse) {
  menu_Opt.invert_mouse = 1;
  Run(menu_OptionsGame, [&](int f) {
    if (f == 3) {
      std::vector<int> s = Sliders();
      if (s.size() == 13) {
        d2_SetObjValue(s[0], 0, 160, 80);
        d2_SetObjValue(s[3], 0, 100, 25);
        d2_SetObjValue(s[2], 0, 100, 77);
      }
    }
    Click(f, 6, 0);
  });
  EXPECT_EQ(menu_Opt.speed, 80);
  EXPECT_EQ(menu_Opt.camera_speed, 25);
  EXPECT_EQ(menu_Opt.scroll_speed, 77);
  EXPECT_EQ(menu_Opt.invert_mouse, 0);
  EXPECT_FLOAT_EQ(menu_MoveSpeedFactor, 0.75f);
  EXPECT_EQ(menu_CameraFlightTime, 75);
}

TEST_F(OptionsMenuTest, CreditsScrollOnePixelEveryFourthFrameAtHighRates) {
  std::vector<int> scroll;
  d2_t* credits = nullptr;
  Run(menu_ShowCredits, [&](int f) {
    // A rate of 100 gives a step of 4, one pixel every fourth frame; it is set in each frame so
    // that the step stays the same throughout.
    sv_FrameRate.store(100.0f);
    if (!credits)
      for (int i = 0; i < D2_MAX_WINDOWS; ++i) {
        d2_t* w = d2_GetWin(i);
        if (w && w->w == 600 && (w->flags & D2W_TEXT)) credits = w;
      }
    // Recording stops at frame 200, where Space is pressed, so the window is not read once the
    // credits may be closing.
    if (credits && f < 200) scroll.push_back(credits->scrolly);
    Key(f, 200, kKeySpace);
  });
  ASSERT_GT(scroll.size(), 100u);
  EXPECT_EQ(scroll.front(), -600);
  // Over 80 consecutive frames of the scrolling loop the text moves 20 pixels.
  const int a = scroll[scroll.size() - 81], b = scroll.back();
  EXPECT_EQ(b - a, 20);
  EXPECT_EQ(d2_CursorHidden, 0);
  EXPECT_EQ(d2_ScreenBackground, d2_FindObjID("_MENUE_BACKGROUND"));
}

// Escape in frame 20 must have no effect, so at least 31 frames run before Space in frame 30 can
// end the pause. The game is marked inactive meanwhile, and its earlier state, the timer and the
// status line come back afterwards.
TEST_F(OptionsMenuTest, PauseEndsWithSpace) {
  int paused = -1, active = -1;
  std::string line;
  sv_GameActive = 1;
  const int frames = Run(menu_Pause, [&](int f) {
    if (f == 10) {
      paused = tb_Paused.load();
      active = sv_GameActive;
      line = sv_GetStatusLine();
    }
    Key(f, 20, kKeyEscape);  // other keys do not end it
    Key(f, 30, kKeySpace);
  });
  EXPECT_EQ(paused, 1);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(line, "Pause");
  EXPECT_GE(frames, 31);
  EXPECT_LT(frames, 40);
  EXPECT_EQ(tb_Paused.load(), 0);
  EXPECT_EQ(sv_GameActive, 1);
  EXPECT_STREQ(sv_GetStatusLine(), "");
  sv_GameActive = 0;
}

}  // namespace
