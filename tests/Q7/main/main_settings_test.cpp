// The settings file, the options record and the command-line keys.
#include "main_settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "main.h"

namespace fs = std::filesystem;

namespace {

// Gives each settings test an ini file of its own, in the current directory and named after the
// test. main_SettingsFile points there because menu_ReadSettings and menu_WriteSettings take no
// path, while the start, identity and host functions are handed the same path as an argument. The
// globals menu_Opt and menu_CurRes are not reset here, so a test that depends on their starting
// values has to set them itself.
struct SettingsTest : ::testing::Test {
  std::string file;
  void SetUp() override {
    file = (fs::current_path() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".ini"))
               .string();
    // The file is left behind when a test ends, so a leftover from an earlier run has to go first;
    // the missing-file and defaults tests depend on it. Removing a file that does not exist is no
    // error.
    fs::remove(file);
    // A path longer than the buffer is cut, and the global functions would then use a different
    // file from the one Write and Read open.
    std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", file.c_str());
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the code under test opens it. Earlier content is replaced, not appended to.
  void Write(const std::string& text) { std::ofstream(file) << text; }
  // Returns the whole file as text, or an empty string when it cannot be opened.
  std::string Read() const {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// Compares field by field, since a byte comparison would also look at padding and demand bit-equal
// floats. The colours pass through the file as percent numbers, hence the float tolerance. An
// option added to menu_Options goes unnoticed by the round-trip test until it is listed here too.
void ExpectSameOptions(const menu_Options& a, const menu_Options& b) {
  EXPECT_EQ(a.gfx_set, b.gfx_set);
  EXPECT_EQ(a.details, b.details);
  EXPECT_EQ(a.texture_scale, b.texture_scale);
  EXPECT_EQ(a.lod_handling, b.lod_handling);
  EXPECT_EQ(a.shadow_detail, b.shadow_detail);
  EXPECT_EQ(a.floor_mipmapping, b.floor_mipmapping);
  EXPECT_EQ(a.camera_limits, b.camera_limits);
  EXPECT_EQ(a.floor_lod, b.floor_lod);
  EXPECT_EQ(a.character_detail, b.character_detail);
  EXPECT_EQ(a.fog_plane, b.fog_plane);
  for (int c = 0; c < 4; ++c) {
    EXPECT_FLOAT_EQ(a.brightness[c], b.brightness[c]) << c;
    EXPECT_FLOAT_EQ(a.contrast[c], b.contrast[c]) << c;
    EXPECT_FLOAT_EQ(a.gamma[c], b.gamma[c]) << c;
  }
  EXPECT_EQ(a.master_vol, b.master_vol);
  EXPECT_EQ(a.sfx_vol, b.sfx_vol);
  EXPECT_EQ(a.msx_vol, b.msx_vol);
  EXPECT_EQ(a.speech_vol, b.speech_vol);
  EXPECT_EQ(a.msx_freq, b.msx_freq);
  EXPECT_EQ(a.speed, b.speed);
  EXPECT_EQ(a.camera_speed, b.camera_speed);
  EXPECT_EQ(a.mouse_speed, b.mouse_speed);
  EXPECT_EQ(a.scroll_speed, b.scroll_speed);
  EXPECT_EQ(a.invert_mouse, b.invert_mouse);
  EXPECT_EQ(a.nachtwaechter, b.nachtwaechter);
  EXPECT_EQ(a.show_cursor_txt, b.show_cursor_txt);
  EXPECT_EQ(a.show_geb_info, b.show_geb_info);
  EXPECT_STREQ(a.stadt, b.stadt);
  EXPECT_EQ(a.historie, b.historie);
  EXPECT_EQ(a.mission, b.mission);
  EXPECT_EQ(a.net_mission, b.net_mission);
  EXPECT_EQ(a.panel_mode, b.panel_mode);
  EXPECT_EQ(a.help_events, b.help_events);
  EXPECT_EQ(a.difficulty, b.difficulty);
  EXPECT_EQ(a.hints, b.hints);
  EXPECT_EQ(a.panel_help, b.panel_help);
}

TEST_F(SettingsTest, MissingFileGivesDefaultsAndTheFirstWriteCreatesIt) {
  // Fills the record with a junk pattern so that a field the read leaves untouched shows up as
  // different from the default.
  std::memset(&menu_Opt, 0xAB, sizeof menu_Opt);
  menu_ReadSettings();
  menu_Options def;
  menu_DefaultOptions(&def);
  ExpectSameOptions(menu_Opt, def);
  // The colour arrays are ordered r, g, b, a, so index 3 is the value stored as brightness_a: 0.5
  // here, 50 in the file.
  EXPECT_FLOAT_EQ(menu_Opt.brightness[3], 0.5f);
  EXPECT_FLOAT_EQ(menu_Opt.contrast[0], 1.0f);
  EXPECT_FLOAT_EQ(menu_Opt.gamma[2], 1.0f);
  EXPECT_EQ(menu_Opt.character_detail, 1);
  EXPECT_STREQ(menu_Opt.stadt, "Augsburg");
  EXPECT_EQ(main_ScreenWidth, 800);

  // Reading must not create the file as a side effect, so this check has to stand before the
  // write.
  EXPECT_FALSE(fs::exists(file));
  menu_WriteSettings();
  const std::string text = Read();
  for (const char* line : {"brightness_a=50", "brightness_r=0", "contrast_a=100", "gamma_g=100", "stadt=Augsburg",
                           "nachtwaechter=1", "cur_res=0"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(SettingsTest, WrittenOptionsReadBackUnchanged) {
  // An alias of the global record, because the menu functions read and write menu_Opt itself. The
  // field pointers below stay valid when the defaults are loaded again, since the record is
  // overwritten in place.
  menu_Options& o = menu_Opt;
  // Each byte option with the highest value it keeps.
  struct Byte {
    uint8_t* field;
    int hi;
  } bytes[] = {{&o.gfx_set, 255},         {&o.details, 2},        {&o.texture_scale, 2},  {&o.lod_handling, 2},
               {&o.shadow_detail, 3},     {&o.floor_mipmapping, 1}, {&o.camera_limits, 2}, {&o.floor_lod, 2},
               {&o.character_detail, 2},  {&o.fog_plane, 50},     {&o.master_vol, 127},   {&o.sfx_vol, 127},
               {&o.msx_vol, 127},         {&o.speech_vol, 127},   {&o.msx_freq, 4},       {&o.camera_speed, 100},
               {&o.nachtwaechter, 1},     {&o.show_cursor_txt, 1}, {&o.show_geb_info, 1}, {&o.panel_mode, 4},
               {&o.help_events, 1},       {&o.difficulty, 4},     {&o.hints, 1},          {&o.panel_help, 1}};
  // Pass p sets option n to its highest value when bit p of n is set, else to 0:
  // any two options differ in some pass, which exposes swapped keys.
  for (int pass = 0; pass < 5; ++pass) {
    // Gives the fields missing from the table, such as invert_mouse, a valid value before the pass
    // sets the rest.
    menu_DefaultOptions(&o);
    int n = 0;
    // With 24 options the indices 0 to 23 fit in five bits, hence five passes; a table of more
    // than 32 would need a sixth. For example details (index 1) and texture_scale (index 2) are 2
    // and 0 in pass 0, then 0 and 2 in pass 1.
    for (const Byte& b : bytes) *b.field = static_cast<uint8_t>((n++ >> pass) & 1 ? b.hi : 0);
    for (int c = 0; c < 4; ++c) {
      // Whole percents inside the permitted ranges, so neither rounding nor clamping changes them.
      // In pass 0 the brightness channels are 10 to 13 percent, contrast 120 to 123 and gamma 80
      // to 83, so a swapped channel or colour shows.
      o.brightness[c] = (10 + c + pass) * 0.01f;
      o.contrast[c] = (120 + c + pass) * 0.01f;
      o.gamma[c] = (80 + c + pass) * 0.01f;
    }
    o.speed = 80 + pass;
    o.mouse_speed = 3 + pass;
    o.scroll_speed = 45 + pass;
    // Alternates between 1 and 2, which keeps it inside the range 0 to 2 over the five passes.
    o.historie = 1 + pass % 2;
    o.mission = 4 + pass;
    o.net_mission = 5 + pass;
    std::snprintf(o.stadt, sizeof o.stadt, "%s", "Koeln");
    menu_CurRes = 1;
    // A copy is needed because o is the global record that the defaults and the read then
    // overwrite.
    const menu_Options saved = o;
    menu_WriteSettings();

    // Wipes the values just written, so a key that is not read back cannot pass by still being in
    // memory. menu_CurRes is outside the record and is reset separately.
    menu_DefaultOptions(&o);
    menu_CurRes = 0;
    menu_ReadSettings();
    // Adds the pass number to failures reported from inside ExpectSameOptions, which does not know
    // it.
    SCOPED_TRACE(pass);
    ExpectSameOptions(o, saved);
    EXPECT_EQ(menu_CurRes, 1);
    EXPECT_EQ(main_ScreenWidth, 1024);
    EXPECT_EQ(main_ScreenHeight, 768);
  }
}

TEST_F(SettingsTest, ReadingClampsTheResolutionAndDropsInvertedMouse) {
  struct Case {
    const char* cur_res;
    int res, width, height;
  } cases[] = {{"0", 0, 800, 600}, {"1", 1, 1024, 768}, {"2", 2, 1152, 864}, {"7", 2, 1152, 864}};
  for (const Case& c : cases) {
    // 257 is chosen because its low 8 bits are 1, a valid detail level: narrowing before clamping
    // would give 1 instead of 2. The quotes around the city are expected to be stripped on
    // reading.
    Write(std::string("[Gfx]\ncur_res=") + c.cur_res +
          "\ndetails=257\nbrightness_a=75\n[Game]\ninvert_mouse=1\nspeed=300\nstadt=\"Luebeck\"\n");
    menu_ReadSettings();
    EXPECT_EQ(menu_CurRes, c.res) << c.cur_res;
    EXPECT_EQ(main_ScreenWidth, c.width) << c.cur_res;
    EXPECT_EQ(main_ScreenHeight, c.height) << c.cur_res;
    EXPECT_EQ(menu_Opt.details, 2);       // clamped, not cut to the low 8 bits
    EXPECT_EQ(menu_Opt.speed, 160);       // clamped to the menu's 0..160
    EXPECT_EQ(menu_Opt.invert_mouse, 0);  // never carries over
    EXPECT_FLOAT_EQ(menu_Opt.brightness[3], 0.75f);
    EXPECT_STREQ(menu_Opt.stadt, "Luebeck");
  }
}

// Every ranged key with its menu's range; colour keys in percent.
struct RangedKey {
  const char* section;
  const char* key;
  int lo, hi;
  // Returns the option as an int, so bytes, ints and colours can be checked by the same loop. The
  // lambdas capture nothing, which lets them convert to a plain function pointer.
  int (*get)(const menu_Options&);
};
// Rounds to the nearest percent, because a plain cast would turn a product such as 28.9999 into
// 28.
int Percent(float v) { return static_cast<int>(std::lround(v * 100.0f)); }
// The key text is made from the field name, so this form fits only options whose key and member
// are spelled the same.
#define ZT_KEY(section, field, lo, hi) \
  {section, #field, lo, hi, [](const menu_Options& o) { return static_cast<int>(o.field); }}
// Colours need the key given separately, as a member such as brightness[0] does not spell its key
// brightness_r.
#define ZT_COLOUR(key, field, lo, hi) {"Gfx", key, lo, hi, [](const menu_Options& o) { return Percent(o.field); }}
// Serves both to build the input file and to check results, so a key added here is covered by both
// clamping tests. Keys without a range (gfx_set, stadt) and invert_mouse, which is expected to be
// 0 whatever was stored, are left out. The cur_res getter ignores the record and reads the global
// menu_CurRes.
const RangedKey kRangedKeys[] = {
    ZT_KEY("Gfx", texture_scale, 0, 2),    ZT_KEY("Gfx", details, 0, 2),
    ZT_KEY("Gfx", lod_handling, 0, 2),     ZT_KEY("Gfx", shadow_detail, 0, 3),
    ZT_KEY("Gfx", floor_mipmapping, 0, 1), ZT_KEY("Gfx", camera_limits, 0, 2),
    ZT_KEY("Gfx", floor_lod, 0, 2),        ZT_KEY("Gfx", character_detail, 0, 2),
    ZT_KEY("Gfx", fog_plane, 0, 50),
    ZT_COLOUR("brightness_r", brightness[0], -50, 50), ZT_COLOUR("brightness_g", brightness[1], -50, 50),
    ZT_COLOUR("brightness_b", brightness[2], -50, 50), ZT_COLOUR("brightness_a", brightness[3], 0, 100),
    ZT_COLOUR("contrast_r", contrast[0], 0, 200),      ZT_COLOUR("contrast_g", contrast[1], 0, 200),
    ZT_COLOUR("contrast_b", contrast[2], 0, 200),      ZT_COLOUR("contrast_a", contrast[3], 0, 150),
    ZT_COLOUR("gamma_r", gamma[0], 50, 600),           ZT_COLOUR("gamma_g", gamma[1], 50, 600),
    ZT_COLOUR("gamma_b", gamma[2], 50, 600),           ZT_COLOUR("gamma_a", gamma[3], 0, 150),
    {"Gfx", "cur_res", 0, 2, [](const menu_Options&) { return static_cast<int>(menu_CurRes); }},
    ZT_KEY("Sound", master_vol, 0, 127),   ZT_KEY("Sound", sfx_vol, 0, 127),
    ZT_KEY("Sound", msx_vol, 0, 127),      ZT_KEY("Sound", speech_vol, 0, 127),
    ZT_KEY("Sound", msx_freq, 0, 4),
    ZT_KEY("Game", speed, 0, 160),         ZT_KEY("Game", mouse_speed, 0, 500),
    ZT_KEY("Game", camera_speed, 0, 100),  ZT_KEY("Game", scroll_speed, 0, 100),
    ZT_KEY("Game", nachtwaechter, 0, 1),   ZT_KEY("Game", show_cursor_txt, 0, 1),
    ZT_KEY("Game", show_geb_info, 0, 1),   ZT_KEY("Game", historie, 0, 2),
    ZT_KEY("Game", panel_mode, 0, 4),      ZT_KEY("Game", help_events, 0, 1),
    ZT_KEY("Game", difficulty, 0, 4),      ZT_KEY("Game", hints, 0, 1),
    ZT_KEY("Game", panel_help, 0, 1),
};
#undef ZT_KEY
#undef ZT_COLOUR

// The value of key= in a profile text, or "" when absent.
std::string ValueOf(const std::string& text, const std::string& key) {
  // Sections are ignored and the first match wins, so key names must be unique across the file.
  // The match has to start the line and include the equals sign, which keeps "speed" from finding
  // "camera_speed=". A key with an empty value looks the same as an absent one.
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

TEST_F(SettingsTest, HostileValuesAreClampedToTheMenusRangesAndWrittenBackSo) {
  // These two are markers, not values to be written: no single number lies just outside every
  // range, so number() works one out for each key.
  constexpr long long kBelow = LLONG_MIN, kAbove = LLONG_MAX;  // one past each end of the key's range
  struct Hostile {
    const char* text;
    // 99999999999 does not fit an int and is expected to saturate at INT_MAX, and "0x7f" to stop
    // at the x and read as 0.
    long long seen;  // the number the text stands for (a non-number reads as 0)
  } hostile[] = {{"-2147483648", INT_MIN}, {"2147483647", INT_MAX}, {"-1", -1},     {"1000000000", 1000000000},
                 {"99999999999", INT_MAX}, {"abc", 0},            {"0x7f", 0},      {"-", 0},
                 {nullptr, kBelow},        {nullptr, kAbove}};
  for (const Hostile& h : hostile) {
    // For gamma_r, with range 50 to 600, the markers become 49 and 601; other rows give the same
    // number for each key.
    auto number = [&](const RangedKey& k) {
      return h.seen == kBelow ? k.lo - 1LL : h.seen == kAbove ? k.hi + 1LL : h.seen;
    };
    std::string text;
    for (const char* section : {"Gfx", "Sound", "Game"}) {
      text += std::string("[") + section + "]\n";
      for (const RangedKey& k : kRangedKeys)
        if (std::strcmp(k.section, section) == 0)
          text += std::string(k.key) + "=" + (h.text ? h.text : std::to_string(number(k))) + "\n";
    }
    // Game is the last section built, so the appended invert_mouse line falls under it. Moving the
    // section list about would put the key in another section.
    Write(text + "invert_mouse=" + (h.text ? h.text : "2") + "\n");
    menu_ReadSettings();
    const std::string label = h.text ? h.text : h.seen == kBelow ? "below the range" : "above the range";
    for (const RangedKey& k : kRangedKeys) {
      const long long n = number(k);
      // The expected value is the nearest end of the range, not the default: "abc" counts as 0,
      // which makes gamma_r 50 but leaves brightness_r at 0.
      const int want = static_cast<int>(n < k.lo ? k.lo : n > k.hi ? k.hi : n);
      EXPECT_EQ(k.get(menu_Opt), want) << k.key << " read from " << label;
    }
    EXPECT_EQ(menu_Opt.invert_mouse, 0) << label;
    // The width has to follow from the clamped index, not from the number in the file.
    const int res = menu_CurRes < 1 ? 800 : menu_CurRes < 2 ? 1024 : 1152;
    EXPECT_EQ(main_ScreenWidth, res) << label;

    // Written back at shutdown: the clamped values, in the same keys.
    const menu_Options read = menu_Opt;
    // The file still holds the hostile text at this point, so a key the write skipped would keep
    // it and fail the comparison below.
    menu_WriteSettings();
    const std::string written = Read();
    for (const RangedKey& k : kRangedKeys)
      EXPECT_EQ(ValueOf(written, k.key), std::to_string(k.get(read))) << k.key << " from " << label;
    EXPECT_EQ(ValueOf(written, "invert_mouse"), "0") << label;
  }
}

TEST_F(SettingsTest, ARecordOutsideTheRangesIsWrittenClamped) {
  menu_DefaultOptions(&menu_Opt);
  // Relies on the Gfx bytes standing before brightness in the record; a byte option placed after
  // the colours would not be filled by this.
  std::memset(&menu_Opt, 0xFF, offsetof(menu_Options, brightness));  // every Gfx byte 255
  // Channels 0 and 2 get the huge negative value, 1 and 3 the positive one. Times 100 neither fits
  // an int, so the limit has to be applied before the conversion.
  for (float* colour : {menu_Opt.brightness, menu_Opt.contrast, menu_Opt.gamma})
    for (int c = 0; c < 4; ++c) colour[c] = c % 2 ? 1e30f : -1e30f;
  menu_Opt.master_vol = menu_Opt.sfx_vol = menu_Opt.msx_vol = menu_Opt.speech_vol = menu_Opt.msx_freq = 255;
  menu_Opt.speed = INT_MIN;
  menu_Opt.mouse_speed = INT_MIN;
  menu_Opt.scroll_speed = INT_MAX;
  menu_Opt.camera_speed = 255;
  menu_Opt.nachtwaechter = menu_Opt.show_cursor_txt = menu_Opt.show_geb_info = menu_Opt.help_events = 255;
  menu_Opt.hints = menu_Opt.panel_help = menu_Opt.panel_mode = menu_Opt.difficulty = 255;
  menu_Opt.historie = -5;
  menu_CurRes = 200;
  menu_WriteSettings();
  const std::string written = Read();
  for (const RangedKey& k : kRangedKeys) {
    const std::string value = ValueOf(written, k.key);
    // An assertion that ends the test, because std::stoi throws on an empty string.
    ASSERT_FALSE(value.empty()) << k.key;
    const int v = std::stoi(value);
    EXPECT_GE(v, k.lo) << k.key;
    EXPECT_LE(v, k.hi) << k.key;
  }
  // INT_MIN goes to the lower end of 0 to 160, and INT_MAX below to the upper end of 0 to 100.
  EXPECT_EQ(ValueOf(written, "speed"), "0");
  EXPECT_EQ(ValueOf(written, "scroll_speed"), "100");
  EXPECT_EQ(ValueOf(written, "gfx_set"), "255");  // no menu: kept
}

TEST_F(SettingsTest, WindowModeFromFileAndCommandLine) {
  // The rows fix the precedence: a mode word on the command line beats the file, and a dash before
  // the word does not matter. The stored value must match as a whole, so DIRECTWINDOW2 is not
  // windowed.
  struct Case {
    const char* bildmodus;  // null: no key
    const char* command_line;
    int windowed;
  } cases[] = {
      {nullptr, "", 0},
      {"directwindow", "", 1},  // upper-cased before the comparison
      {"DIRECTWINDOW2", "", 0},
      {"FULLSCREEN", "-DIRECTWINDOW", 1},
      {"directwindow", "FULLSCREEN", 0},
      {nullptr, "DIRECTWINDOW FULLSCREEN", 0},  // full screen wins
      {nullptr, "FULLSCREEN DIRECTWINDOW", 0},
  };
  for (const Case& c : cases) {
    // Rows without a key must not see the file written for the row before.
    fs::remove(file);
    if (c.bildmodus) Write(std::string("[General]\nBildmodus=") + c.bildmodus + "\n");
    menu_StartSettings s;
    menu_ReadStartSettings(file.c_str(), c.command_line, &s);
    EXPECT_EQ(s.windowed, c.windowed) << (c.bildmodus ? c.bildmodus : "-") << " / " << c.command_line;
  }
}

TEST_F(SettingsTest, StartSettingsDefaults) {
  menu_StartSettings s;
  // SetUp removed the file and nothing is written here, so these values come from the built-in
  // defaults alone.
  menu_ReadStartSettings(file.c_str(), "", &s);
  EXPECT_STREQ(s.server, "Server\\Server.dll");
  EXPECT_EQ(s.weather, 1);
  EXPECT_EQ(s.sfx, 0);
  EXPECT_STREQ(s.gfx_path, "\\project\\gfx\\");
  EXPECT_STREQ(s.movie_path, "\\project\\movie\\");
  EXPECT_STREQ(s.language, "german");
  EXPECT_STREQ(s.stadt, "Augsburg");
  EXPECT_STREQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 7531);
  EXPECT_EQ(s.width, 800);
  EXPECT_EQ(s.join_at_once, 0);
  EXPECT_EQ(s.mo_money, 0);
}

TEST_F(SettingsTest, CommandLineValues) {
  // The stored values differ from the built-in defaults, so a row can tell falling back to the
  // file from falling back to the default.
  Write("[General]\nStadt=Hamburg\n[Network]\nHost=10.0.0.1\nPort=6000\n");
  // This and the host below are longer than what is kept: 63 characters of the city and 127 of the
  // host, as the last two rows expect.
  const std::string long_city(100, 'Q');
  const std::string long_host(200, '9');
  struct Case {
    std::string command_line;
    std::string stadt, host;
    // An IP key sets join even when its value is empty. A port key that is present replaces the
    // stored 6000 even when unusable: 99999 is beyond the port range and gives 0, while 80X gives
    // its leading digits, 80.
    int port, join, mo_money;
  } cases[] = {
      {"", "Hamburg", "10.0.0.1", 6000, 0, 0},
      {"STADT=\"KOELN\" IP=\"1.2.3.4\" PORT=\"1234\" MO_MONEY", "KOELN", "1.2.3.4", 1234, 1, 1},
      {"STADT=\"KOELN", "", "10.0.0.1", 6000, 0, 0},  // no closing quote: empty city
      {"IP=\"", "Hamburg", "", 6000, 1, 0},
      {"PORT=\"", "Hamburg", "10.0.0.1", 0, 0, 0},
      {"PORT=\"99999\"", "Hamburg", "10.0.0.1", 0, 0, 0},
      {"PORT=\"80X\"", "Hamburg", "10.0.0.1", 80, 0, 0},
      {"STADT=KOELN", "Hamburg", "10.0.0.1", 6000, 0, 0},  // no quote: not the key
      {"XSTADT=\"BREMEN\"", "BREMEN", "10.0.0.1", 6000, 0, 0},  // found anywhere
      // A city that could name a path outside the game's folders is refused.
      {"STADT=\"../ETC\"", "Hamburg", "10.0.0.1", 6000, 0, 0},
      {"STADT=\"A/B\"", "Hamburg", "10.0.0.1", 6000, 0, 0},
      {"STADT=\"A\\B\"", "Hamburg", "10.0.0.1", 6000, 0, 0},
      {"STADT=\"C:X\"", "Hamburg", "10.0.0.1", 6000, 0, 0},
      {"STADT=\"" + long_city + "\"", long_city.substr(0, 63), "10.0.0.1", 6000, 0, 0},
      {"IP=\"" + long_host + "\"", "Hamburg", long_host.substr(0, 127), 6000, 1, 0},
  };
  for (const Case& c : cases) {
    menu_StartSettings s;
    menu_ReadStartSettings(file.c_str(), c.command_line.c_str(), &s);
    // s.stadt is compared with a std::string, so the text is compared and not the address.
    EXPECT_EQ(s.stadt, c.stadt) << c.command_line;
    EXPECT_EQ(s.host, c.host) << c.command_line;
    EXPECT_EQ(s.port, c.port) << c.command_line;
    EXPECT_EQ(s.join_at_once, c.join) << c.command_line;
    EXPECT_EQ(s.mo_money, c.mo_money) << c.command_line;
  }
}

TEST_F(SettingsTest, StoredCityThatNamesAPathIsRefused) {
  // Covers both slashes and the drive colon. The city falls back to the built-in default here, as
  // the file holds the refused name itself.
  for (const char* bad : {"../etc", "A/B", "A\\B", "C:X"}) {
    Write(std::string("[General]\nStadt=") + bad + "\n");
    menu_StartSettings s;
    menu_ReadStartSettings(file.c_str(), "", &s);
    EXPECT_STREQ(s.stadt, "Augsburg") << bad;
    // The command line's safe city still wins over the refused one.
    menu_ReadStartSettings(file.c_str(), "STADT=\"KOELN\"", &s);
    EXPECT_STREQ(s.stadt, "KOELN") << bad;
  }
}

TEST_F(SettingsTest, IdentityNumbersOutOfRangeReadAsZero) {
  // Out-of-range numbers become 0 and are not moved to the nearest end as the options are: a
  // wappen of 8 gives 0, not 7. Text is read up to the first non-digit, so "1x" is 1 while "x" and
  // an empty value are 0.
  struct Case {
    const char* wappen;
    const char* geschlecht;
    const char* glauben;
    int want_wappen, want_geschlecht, want_glauben;
  } cases[] = {
      {"7", "1", "1", 7, 1, 1},
      {"8", "2", "2", 0, 0, 0},
      {"-1", "-1", "-1", 0, 0, 0},
      {"2147483647", "1", "0", 0, 1, 0},
      {"x", "", "1x", 0, 0, 1},
  };
  for (const Case& c : cases) {
    Write(std::string("[Network]\nWappen=") + c.wappen + "\nGeschlecht=" + c.geschlecht + "\nGlauben=" + c.glauben +
          "\n");
    menu_Identity id;
    menu_ReadIdentity(file.c_str(), MENU_ID_CHARACTER, &id);
    EXPECT_EQ(id.wappen, c.want_wappen) << c.wappen;
    EXPECT_EQ(id.geschlecht, c.want_geschlecht) << c.geschlecht;
    EXPECT_EQ(id.glauben, c.want_glauben) << c.glauben;
  }
}

TEST(CommandLine, ArgumentsJoinedByBlanksAndUpperCased) {
  const char* argv[] = {"/opt/zarne/game", "stadt=\"Koeln\"", "directwindow"};
  char line[64];
  // The first argument, the program path, is left out, so a count of 1 gives an empty line below.
  // Upper-casing reaches the values too, which is why Koeln comes back as KOELN.
  menu_JoinCommandLine(3, argv, line, sizeof line);
  EXPECT_STREQ(line, "STADT=\"KOELN\" DIRECTWINDOW");
  menu_JoinCommandLine(1, argv, line, sizeof line);
  EXPECT_STREQ(line, "");
  // Room for seven characters and the terminator, so the line is cut right after the opening quote
  // of the city.
  char small[8];
  menu_JoinCommandLine(3, argv, small, sizeof small);
  EXPECT_STREQ(small, "STADT=\"");
}

TEST_F(SettingsTest, IdentityDefaultsAndRoundTripPerForm) {
  menu_Identity id;
  // With no file yet, the name defaults depend on which form asks.
  menu_ReadIdentity(file.c_str(), MENU_ID_CHARACTER, &id);
  EXPECT_STREQ(id.name, "Vorname");
  EXPECT_STREQ(id.family, "Nachname");
  EXPECT_EQ(id.wappen, 0);
  menu_ReadIdentity(file.c_str(), MENU_ID_NETWORK, &id);
  EXPECT_STREQ(id.name, "Der Wichtelmann");
  EXPECT_STREQ(id.family, "Wichtelsippe");

  menu_Identity w{};
  std::snprintf(w.name, sizeof w.name, "%s", "Bartholomaeus Maximilian");  // 24 characters
  std::snprintf(w.family, sizeof w.family, "%s", "Fugger");
  w.wappen = 3;
  w.geschlecht = 1;
  w.glauben = 1;
  ASSERT_EQ(menu_WriteIdentity(file.c_str(), MENU_ID_CHARACTER, &w), 1);
  menu_ReadIdentity(file.c_str(), MENU_ID_CHARACTER, &id);
  EXPECT_STREQ(id.name, w.name);
  EXPECT_STREQ(id.family, "Fugger");
  EXPECT_EQ(id.wappen, 3);
  EXPECT_EQ(id.geschlecht, 1);
  EXPECT_EQ(id.glauben, 1);
  // Both forms share the stored name, so the one written for the character form is found here, but
  // cut: "Bartholomaeus" is 13 characters, and the blank and "Ma" make 16.
  menu_ReadIdentity(file.c_str(), MENU_ID_NETWORK, &id);  // the network start reads 16
  EXPECT_STREQ(id.name, "Bartholomaeus Ma");

  char host[260];
  // The file exists by now but has no host key, so the default must come from the missing key, not
  // from a missing file.
  menu_ReadHost(file.c_str(), host, sizeof host);
  EXPECT_STREQ(host, "127.0.0.1");
  ASSERT_EQ(menu_WriteHost(file.c_str(), "192.168.1.20"), 1);
  menu_ReadHost(file.c_str(), host, sizeof host);
  EXPECT_STREQ(host, "192.168.1.20");
}

}  // namespace
