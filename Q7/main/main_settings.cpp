/*
 * Moves settings between the profile-format file, the option record menu_Opt and the command line.
 * menu_ReadSettings fills menu_Opt, menu_CurRes and the screen size from main_SettingsFile, and
 * menu_WriteSettings stores a clamped copy back, so both need that path set first. Start-up keys
 * take a separate way: menu_JoinCommandLine builds the upper-cased text that
 * menu_ReadStartSettings then searches for overrides of the file's values. The identity and host
 * functions keep no state and go to the file at each call.
 */
#include "main_settings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "err.h"
#include "main_state.h"
#include "pl_profile.h"

// All zero until it is filled, which differs from the defaults: mission, for example, defaults to
// 1.
menu_Options menu_Opt;
// Lies outside the record, so menu_ClampOptions does not reach it; the reader and the writer each
// clamp it themselves.
uint8_t menu_CurRes;

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, which a plain char above 127 can be.
void menu_Upper(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

// Copies in, cut to size - 1 characters.
void menu_CutCopy(char* out, size_t size, const char* in) {
  // strnlen looks at no more than size - 1 characters, so the source need not be terminated within
  // that length. size must be at least 1, since 0 - 1 would wrap to a huge length.
  const size_t len = strnlen(in, size - 1);
  std::memcpy(out, in, len);
  out[len] = '\0';
}

// Wraps instead of clamping: 256 gives 0 and -1 gives 255. Used for gfx_set alone, which has no
// range to be clamped to.
uint8_t menu_ReadU8(const char* section, const char* key, int def, const char* file) {
  return static_cast<uint8_t>(pl_GetProfileInt(section, key, def, file));  // low 8 bits
}

// A byte option read as the nearest of 0..255, never cut to its low bits; the
// record is then clamped to the menus' ranges as a whole (menu_ClampOptions).
uint8_t menu_ReadByte(const char* section, const char* key, int def, const char* file) {
  // A stored master_vol of 300 becomes 255 here and 127 in menu_ClampOptions. A bare cast would
  // make it 44, which lies in range and so would pass the later clamp unnoticed.
  return static_cast<uint8_t>(menu_Clamp(pl_GetProfileInt(section, key, def, file), 0, 255));
}

// A template because the record mixes uint8_t and int32_t fields. The value is compared as an int,
// and for byte fields hi must stay within 255 so that the cast back loses nothing.
template <class T>
void menu_ClampField(T* field, int hi) {
  *field = static_cast<T>(menu_Clamp(*field, 0, hi));
}

// The longest int, -2147483648, takes 11 characters and the terminator, so 16 are enough.
void menu_WriteInt(const char* section, const char* key, int value, const char* file) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  pl_WriteProfileString(section, key, text, file);
}

// Rows follow the group numbers of menu_Colour and columns the channels 0 to 3; reader and writer
// index all of them with the same pair, so the orders must stay in step.
const char* const kColourKeys[3][4] = {
    {"brightness_r", "brightness_g", "brightness_b", "brightness_a"},
    {"contrast_r", "contrast_g", "contrast_b", "contrast_a"},
    {"gamma_r", "gamma_g", "gamma_b", "gamma_a"},
};

// Returns a pointer into the record, so callers write through it. Every group other than 0 and 1
// gives gamma.
float* menu_Colour(menu_Options* o, int group) {
  return group == 0 ? o->brightness : group == 1 ? o->contrast : o->gamma;
}

// In percent, like the file; callers scale by 0.01. Each default lies within the range
// menu_ColourRange gives for the same pair.
int menu_ColourDefault(int group, int channel) {
  if (group == 0) return channel == 3 ? 50 : 0;
  return 100;
}

}  // namespace

int menu_Clamp(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

// Gives whole percents: contrast red is 0 to 200, gamma red 50 to 600, the overall gamma 0 to 150.
void menu_ColourRange(int group, int channel, int* lo, int* hi) {
  // The sliders of the brightness menu, per group: the channels, then the overall value.
  static const int kRange[3][2][2] = {{{-50, 50}, {0, 100}}, {{0, 200}, {0, 150}}, {{50, 600}, {0, 150}}};
  // A group outside 0 to 2 is taken as the nearest, which keeps the table index valid.
  const int g = group < 0 ? 0 : group > 2 ? 2 : group;
  // Only channel 3 picks the overall range; any other number counts as a colour channel.
  const int* r = kRange[g][channel == 3 ? 1 : 0];
  *lo = r[0];
  *hi = r[1];
}

// Works in place and treats each field on its own, so the order does not matter and a second call
// changes nothing. A new option with a range needs its line here, as both reading and writing rely
// on this call.
void menu_ClampOptions(menu_Options* o) {
  menu_ClampField(&o->details, MENU_CHOICE_MAX);
  menu_ClampField(&o->texture_scale, MENU_CHOICE_MAX);
  menu_ClampField(&o->lod_handling, MENU_LOD_HANDLING_MAX);
  menu_ClampField(&o->shadow_detail, MENU_SHADOW_DETAIL_MAX);
  menu_ClampField(&o->floor_mipmapping, MENU_SWITCH_MAX);
  menu_ClampField(&o->camera_limits, MENU_CHOICE_MAX);
  menu_ClampField(&o->floor_lod, MENU_CHOICE_MAX);
  menu_ClampField(&o->character_detail, MENU_CHARACTER_DETAIL_MAX);
  menu_ClampField(&o->fog_plane, MENU_FOG_PLANE_MAX);
  for (int g = 0; g < 3; ++g)
    for (int c = 0; c < 4; ++c) {
      int lo, hi;
      menu_ColourRange(g, c, &lo, &hi);
      float& v = menu_Colour(o, g)[c];
      // fmax returns its other operand when one is NaN, so it has to run first for NaN to end at
      // the lower limit. A gamma red of 7.0 comes out as 6.0.
      v = std::fmin(std::fmax(v, static_cast<float>(lo) * 0.01f), static_cast<float>(hi) * 0.01f);  // NaN: lo
    }
  for (uint8_t* volume : {&o->master_vol, &o->sfx_vol, &o->msx_vol, &o->speech_vol})
    menu_ClampField(volume, MENU_VOLUME_MAX);
  menu_ClampField(&o->msx_freq, MENU_MSX_FREQ_MAX);
  menu_ClampField(&o->speed, MENU_SPEED_MAX);
  menu_ClampField(&o->camera_speed, MENU_CAMERA_SPEED_MAX);
  menu_ClampField(&o->mouse_speed, MENU_MOUSE_SPEED_MAX);
  menu_ClampField(&o->scroll_speed, MENU_SCROLL_SPEED_MAX);
  for (uint8_t* on : {&o->invert_mouse, &o->nachtwaechter, &o->show_cursor_txt, &o->show_geb_info, &o->help_events,
                      &o->hints, &o->panel_help})
    menu_ClampField(on, MENU_SWITCH_MAX);
  menu_ClampField(&o->historie, MENU_HISTORIE_MAX);
  menu_ClampField(&o->panel_mode, MENU_PANEL_MODE_MAX);
  menu_ClampField(&o->difficulty, MENU_DIFFICULTY_MAX);
}

// Clears the record first, so only defaults other than 0 are set below. They repeat the defaults
// passed in menu_ReadSettings; a change to one belongs in both.
void menu_DefaultOptions(menu_Options* o) {
  std::memset(o, 0, sizeof *o);
  o->character_detail = 1;
  for (int g = 0; g < 3; ++g)
    for (int c = 0; c < 4; ++c) menu_Colour(o, g)[c] = menu_ColourDefault(g, c) * 0.01f;
  o->nachtwaechter = 1;
  o->show_cursor_txt = 1;
  o->show_geb_info = 1;
  std::snprintf(o->stadt, sizeof o->stadt, "%s", "Augsburg");
  o->mission = 1;
  o->net_mission = 1;
  o->panel_mode = 1;
  o->help_events = 1;
  o->difficulty = 1;
  o->hints = 1;
  o->panel_help = 1;
}

// Index 1 gives 1024 x 768; index 7 is taken as 2 and gives 1152 x 864.
void menu_ResolutionSize(int index, int* width, int* height) {
  static const int sizes[3][2] = {{800, 600}, {1024, 768}, {1152, 864}};
  // Only 0 to 2 are written; anything else is taken as the nearest of them.
  const int i = index < 0 ? 0 : index > 2 ? 2 : index;
  *width = sizes[i][0];
  *height = sizes[i][1];
}

// Each key is read with its own default, so missing keys give the default record. Until the clamp
// at the end menu_Opt can hold values beyond the menus' ranges.
void menu_ReadSettings(void) {
  const char* f = main_SettingsFile;
  menu_Options& o = menu_Opt;
  o.texture_scale = menu_ReadByte("Gfx", "texture_scale", 0, f);
  o.details = menu_ReadByte("Gfx", "details", 0, f);
  o.lod_handling = menu_ReadByte("Gfx", "lod_handling", 0, f);
  o.shadow_detail = menu_ReadByte("Gfx", "shadow_detail", 0, f);
  o.floor_mipmapping = menu_ReadByte("Gfx", "floor_mipmapping", 0, f);
  o.camera_limits = menu_ReadByte("Gfx", "camera_limits", 0, f);
  o.floor_lod = menu_ReadByte("Gfx", "floor_lod", 0, f);
  o.character_detail = menu_ReadByte("Gfx", "character_detail", 1, f);
  o.fog_plane = menu_ReadByte("Gfx", "fog_plane", 0, f);
  // The file holds whole percents, so 130 becomes 1.3.
  for (int g = 0; g < 3; ++g)
    for (int c = 0; c < 4; ++c)
      menu_Colour(&o, g)[c] =
          static_cast<float>(pl_GetProfileInt("Gfx", kColourKeys[g][c], menu_ColourDefault(g, c), f)) * 0.01f;
  o.gfx_set = menu_ReadU8("Gfx", "gfx_set", 0, f);  // no menu: kept as stored
  // Clamped as an int before the cast: 256 gives 2, where the cast alone would give 0. It must
  // also come before the screen size, which is derived from it.
  menu_CurRes = static_cast<uint8_t>(menu_Clamp(pl_GetProfileInt("Gfx", "cur_res", 0, f), 0, MENU_CHOICE_MAX));
  menu_ResolutionSize(menu_CurRes, &main_ScreenWidth, &main_ScreenHeight);

  o.master_vol = menu_ReadByte("Sound", "master_vol", 0, f);
  o.sfx_vol = menu_ReadByte("Sound", "sfx_vol", 0, f);
  o.msx_vol = menu_ReadByte("Sound", "msx_vol", 0, f);
  o.speech_vol = menu_ReadByte("Sound", "speech_vol", 0, f);
  o.msx_freq = menu_ReadByte("Sound", "msx_freq", 0, f);

  // Read at full width, since mouse_speed may reach 500, more than a byte holds; the final clamp
  // brings these fields into range.
  o.speed = pl_GetProfileInt("Game", "speed", 0, f);
  o.mouse_speed = pl_GetProfileInt("Game", "mouse_speed", 0, f);
  o.camera_speed = menu_ReadByte("Game", "camera_speed", 0, f);
  o.scroll_speed = pl_GetProfileInt("Game", "scroll_speed", 0, f);
  o.invert_mouse = menu_ReadByte("Game", "invert_mouse", 0, f);
  o.nachtwaechter = menu_ReadByte("Game", "nachtwaechter", 1, f);
  o.show_cursor_txt = menu_ReadByte("Game", "show_cursor_txt", 1, f);
  o.show_geb_info = menu_ReadByte("Game", "show_geb_info", 1, f);
  pl_GetProfileString("Game", "stadt", "Augsburg", o.stadt, sizeof o.stadt, f);
  o.historie = pl_GetProfileInt("Game", "historie", 0, f);
  o.mission = pl_GetProfileInt("Game", "mission", 1, f);
  o.net_mission = pl_GetProfileInt("Game", "net_mission", 1, f);
  o.panel_mode = menu_ReadByte("Game", "panel_mode", 1, f);
  o.help_events = menu_ReadByte("Game", "help_events", 1, f);
  o.difficulty = menu_ReadByte("Game", "difficulty", 1, f);
  o.hints = menu_ReadByte("Game", "hints", 1, f);
  o.panel_help = menu_ReadByte("Game", "panel_help", 1, f);
  o.invert_mouse = 0;  // the inverted mouse never carries over to the next start
  // Every option is clamped to its menu's range when read: a hand-edited file
  // could otherwise hand the formulas values that overflow them or that no menu
  // offers, and they would be written back at shutdown.
  menu_ClampOptions(&o);
}

void menu_WriteSettings(void) {
  const char* f = main_SettingsFile;
  // What no menu could have stored is never written: the record in range.
  menu_Options o = menu_Opt;
  // Clamping the copy leaves the running values alone: a speed of 750 is stored as 160 while
  // menu_Opt keeps 750.
  menu_ClampOptions(&o);
  menu_WriteInt("Gfx", "texture_scale", o.texture_scale, f);
  menu_WriteInt("Gfx", "details", o.details, f);
  menu_WriteInt("Gfx", "lod_handling", o.lod_handling, f);
  menu_WriteInt("Gfx", "shadow_detail", o.shadow_detail, f);
  menu_WriteInt("Gfx", "floor_mipmapping", o.floor_mipmapping, f);
  menu_WriteInt("Gfx", "gfx_set", o.gfx_set, f);
  menu_WriteInt("Gfx", "camera_limits", o.camera_limits, f);
  menu_WriteInt("Gfx", "floor_lod", o.floor_lod, f);
  menu_WriteInt("Gfx", "character_detail", o.character_detail, f);
  menu_WriteInt("Gfx", "fog_plane", o.fog_plane, f);
  menu_WriteInt("Gfx", "cur_res", menu_Clamp(menu_CurRes, 0, MENU_CHOICE_MAX), f);
  // Same group order as the rows of kColourKeys.
  const float* colours[3] = {o.brightness, o.contrast, o.gamma};
  // Rounding is needed because most hundredths are not exact in a float: 29 percent is held
  // slightly below 0.29 and would be stored as 28 if it were cut.
  for (int g = 0; g < 3; ++g)
    for (int c = 0; c < 4; ++c)
      menu_WriteInt("Gfx", kColourKeys[g][c], static_cast<int>(std::lround(colours[g][c] * 100.0)), f);

  menu_WriteInt("Sound", "master_vol", o.master_vol, f);
  menu_WriteInt("Sound", "sfx_vol", o.sfx_vol, f);
  menu_WriteInt("Sound", "msx_vol", o.msx_vol, f);
  menu_WriteInt("Sound", "speech_vol", o.speech_vol, f);
  menu_WriteInt("Sound", "msx_freq", o.msx_freq, f);

  menu_WriteInt("Game", "speed", o.speed, f);
  menu_WriteInt("Game", "mouse_speed", o.mouse_speed, f);
  menu_WriteInt("Game", "scroll_speed", o.scroll_speed, f);
  menu_WriteInt("Game", "camera_speed", o.camera_speed, f);
  menu_WriteInt("Game", "invert_mouse", o.invert_mouse, f);
  menu_WriteInt("Game", "nachtwaechter", o.nachtwaechter, f);
  char stadt[sizeof o.stadt];
  menu_CutCopy(stadt, sizeof stadt, o.stadt);  // always terminated
  pl_WriteProfileString("Game", "stadt", stadt, f);
  menu_WriteInt("Game", "historie", o.historie, f);
  menu_WriteInt("Game", "mission", o.mission, f);
  menu_WriteInt("Game", "net_mission", o.net_mission, f);
  menu_WriteInt("Game", "show_cursor_txt", o.show_cursor_txt, f);
  menu_WriteInt("Game", "show_geb_info", o.show_geb_info, f);
  menu_WriteInt("Game", "panel_mode", o.panel_mode, f);
  menu_WriteInt("Game", "help_events", o.help_events, f);
  menu_WriteInt("Game", "difficulty", o.difficulty, f);
  menu_WriteInt("Game", "hints", o.hints, f);
  menu_WriteInt("Game", "panel_help", o.panel_help, f);
}

// n is the length written so far. Null arguments are skipped, and with a size of 0 or less out is
// not touched at all.
void menu_JoinCommandLine(int argc, const char* const* argv, char* out, int size) {
  if (size <= 0) return;
  int n = 0;
  out[0] = '\0';
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    const int w = std::snprintf(out + n, static_cast<size_t>(size - n), "%s%s", i > 1 ? " " : "", argv[i]);
    // snprintf returns the length it wanted, not what it wrote, so n + w shows whether the text
    // filled the buffer. With size 8, "ab" and "cdefgh" want 2 + 7 = 9 characters; n is set to 7
    // and "ab cdef" remains, upper-cased at the end.
    if (w < 0 || n + w >= size - 1) {
      n = size - 1;
      break;
    }
    n += w;
  }
  out[n] = '\0';
  menu_Upper(out);
}

// A plain, case-sensitive substring search: the key must be given in capitals, and it also matches
// inside a longer word. Null for either argument gives 0.
int menu_CmdHasKey(const char* command_line, const char* key) {
  return command_line && key && std::strstr(command_line, key) != nullptr;
}

int menu_CmdValue(const char* command_line, const char* key, char* out, int size) {
  if (!command_line || !key) return 0;
  const size_t k = std::strlen(key);
  // Occurrences without a quote directly behind the key are passed over. In PORT=1 PORT="80" the
  // key PORT= skips the first and yields 80.
  for (const char* p = std::strstr(command_line, key); p; p = std::strstr(p + 1, key)) {
    if (p[k] != '"') continue;
    const char* begin = p + k + 1;
    const char* end = std::strchr(begin, '"');
    // Without room for even the terminator the key still counts as found, but nothing is written.
    if (size <= 0) return 1;
    if (!end) {  // no closing quote: an empty value
      out[0] = '\0';
      return 1;
    }
    size_t len = static_cast<size_t>(end - begin);
    if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);  // cut to the buffer
    std::memcpy(out, begin, len);
    out[len] = '\0';
    return 1;
  }
  return 0;
}

// Null is refused, while an empty name passes. Two dots are refused anywhere in the name, so
// "a..b" fails too.
int menu_CityNameIsSafe(const char* city) {
  return city && !std::strpbrk(city, "/\\:") && !std::strstr(city, "..");
}

// File values are read first and the command line is applied over them. Overriding texts arrive in
// capitals because the whole command line was upper-cased.
void menu_ReadStartSettings(const char* file, const char* command_line, menu_StartSettings* s) {
  std::memset(s, 0, sizeof *s);
  pl_GetProfileString("Network", "Server", "Server\\Server.dll", s->server, sizeof s->server, file);
  s->texture_divider = pl_GetProfileInt("Gfx", "TextureDivider", 0, file);
  s->msx = pl_GetProfileInt("Sound", "msx", 0, file);
  s->ambient = pl_GetProfileInt("Sound", "ambient", 0, file);
  s->sfx = pl_GetProfileInt("Sound", "sfx", 0, file);
  s->weather = pl_GetProfileInt("Sound", "weather", 1, file);

  char mode[256];
  pl_GetProfileString("General", "Bildmodus", "FULLSCREEN", mode, sizeof mode, file);
  // Makes the comparison ignore the case used in the file. Any word other than DIRECTWINDOW means
  // full screen.
  menu_Upper(mode);
  s->windowed = std::strcmp(mode, "DIRECTWINDOW") == 0;
  if (menu_CmdHasKey(command_line, "DIRECTWINDOW")) s->windowed = 1;
  if (menu_CmdHasKey(command_line, "FULLSCREEN")) s->windowed = 0;  // wins over DIRECTWINDOW

  pl_GetProfileString("General", "GfxPath", "\\project\\gfx\\", s->gfx_path, sizeof s->gfx_path, file);
  pl_GetProfileString("General", "GamePath", "\\project\\game\\", s->game_path, sizeof s->game_path, file);
  pl_GetProfileString("General", "MoviePath", "\\project\\movie\\", s->movie_path, sizeof s->movie_path, file);
  pl_GetProfileString("General", "Language", "german", s->language, sizeof s->language, file);
  s->show_intro = pl_GetProfileInt("General", "show_intro", 0, file);
  const int res = pl_GetProfileInt("Gfx", "cur_res", 0, file);
  s->cur_res = res < 0 ? 0 : res > 2 ? 2 : res;
  menu_ResolutionSize(s->cur_res, &s->width, &s->height);

  pl_GetProfileString("General", "Stadt", "Augsburg", s->stadt, sizeof s->stadt, file);
  // Mended: the stored city names the files as the command line's does, so it
  // is checked as that one is; one that could leave the folders is refused.
  if (!menu_CityNameIsSafe(s->stadt)) {
    // Reported before the default replaces the name, so that the message shows the refused one.
    err_MessageF("menu_ReadStartSettings(): [General] Stadt refused: %s\n", s->stadt);
    std::snprintf(s->stadt, sizeof s->stadt, "%s", "Augsburg");
  }
  // A buffer of its own, so that a refused override leaves the stored city intact; it has the same
  // size as s->stadt because it is copied whole.
  char city[sizeof s->stadt];
  // The city names files of the new game: one that could lead outside the game's
  // folders is refused and the stored city kept.
  if (menu_CmdValue(command_line, "STADT=", city, sizeof city) && menu_CityNameIsSafe(city))
    std::memcpy(s->stadt, city, sizeof city);

  pl_GetProfileString("Network", "Host", "127.0.0.1", s->host, sizeof s->host, file);
  // menu_CmdValue leaves the host alone when the key is absent, so the file's value stands.
  if (menu_CmdValue(command_line, "IP=", s->host, sizeof s->host)) s->join_at_once = 1;

  s->port = pl_GetProfileInt("Network", "Port", 7531, file);
  char port[16];
  if (menu_CmdValue(command_line, "PORT=", port, sizeof port)) {
    // The leading decimal number; anything that is no TCP port gives 0.
    long value = 0;
    // Stops at the first non-digit or once past 65535, so value cannot overflow: 80A gives 80,
    // 70000 gives 0.
    for (const char* p = port; *p >= '0' && *p <= '9' && value <= 65535; ++p) value = value * 10 + (*p - '0');
    s->port = value <= 65535 ? static_cast<int>(value) : 0;
  }
  s->mo_money = menu_CmdHasKey(command_line, "MO_MONEY");
}

// The clearing matters for the network form, which returns before the three numbers are read and
// so leaves them 0.
void menu_ReadIdentity(const char* file, menu_IdentityForm form, menu_Identity* id) {
  std::memset(id, 0, sizeof *id);
  const bool net = form == MENU_ID_NETWORK;
  // Both sizes include the terminator.
  const int size = net ? 17 : 33;
  pl_GetProfileString("Network", "Name", net ? "Der Wichtelmann" : "Vorname", id->name, size, file);
  pl_GetProfileString("Network", "Familienname", net ? "Wichtelsippe" : "Nachname", id->family, size, file);
  if (net) return;
  // Mended: a value out of range would pick a picture past the coats of arms,
  // or a sex or faith no person has; it reads as 0.
  auto key = [file](const char* name, int max) {
    // Unlike the options, not moved to the nearest limit: a Wappen of 9 gives 0, not 7.
    const int v = pl_GetProfileInt("Network", name, 0, file);
    return v >= 0 && v <= max ? v : 0;
  };
  id->wappen = key("Wappen", MENU_WAPPEN_MAX);
  id->geschlecht = key("Geschlecht", 1);
  id->glauben = key("Glauben", 1);
}

// The network form leaves the three number keys in the file as they are.
int menu_WriteIdentity(const char* file, menu_IdentityForm form, const menu_Identity* id) {
  const bool net = form == MENU_ID_NETWORK;
  const int size = net ? 17 : 33;
  char name[33], family[33];
  // Copied because the record holds up to 32 characters while the network form stores 16.
  menu_CutCopy(name, static_cast<size_t>(size), id->name);
  menu_CutCopy(family, static_cast<size_t>(size), id->family);
  int ok = pl_WriteProfileString("Network", "Name", name, file);
  // Joined with &= rather than &&, so the remaining keys are still written after one fails.
  ok &= pl_WriteProfileString("Network", "Familienname", family, file);
  if (net) return ok;
  char text[16];
  std::snprintf(text, sizeof text, "%d", id->wappen);
  ok &= pl_WriteProfileString("Network", "Wappen", text, file);
  std::snprintf(text, sizeof text, "%d", id->geschlecht);
  ok &= pl_WriteProfileString("Network", "Geschlecht", text, file);
  std::snprintf(text, sizeof text, "%d", id->glauben);
  ok &= pl_WriteProfileString("Network", "Glauben", text, file);
  return ok;
}

// Same key and default as in menu_ReadStartSettings, but without the IP= override.
void menu_ReadHost(const char* file, char* out, int size) {
  pl_GetProfileString("Network", "Host", "127.0.0.1", out, size, file);
}

// A null host is stored as an empty text, and a longer one is cut to 259 characters.
int menu_WriteHost(const char* file, const char* host) {
  char value[260];
  menu_CutCopy(value, sizeof value, host ? host : "");
  return pl_WriteProfileString("Network", "Host", value, file);
}
