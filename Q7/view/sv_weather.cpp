// Daylight, sky and weather of the town scene.
#include "sv_weather.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "ch_rnd.h"
#include "cm.h"
#include "d3.h"
#include "d3_intern.h"
#include "d3sky.h"
#include "d3t.h"
#include "d3t_weather.h"
#include "gm.h"
#include "inp.h"
#include "ls_intern.h"
#include "pl_sys.h"
#include "sb.h"
#include "sv.h"
#include "tb.h"

// Drives the daylight, the sky layers, rain, snow, lightning and sun rays of the town.
// sv_SetupWeather rolls a day's hourly values into sv_Weather and rebuilds emitters and layers,
// sv_UpdateWeather applies the current hour to them, sv_UpdateDaylight turns the clock into a
// lighting phase, and sv_WeatherEffects draws and starts lightning. Scene work goes through the
// table g_e, which sv_SetWeatherEngine can exchange. Only the rolled values are saved; after
// loading them, a set-up without new_day builds the rest from them. sv_InstallWeather connects all
// this to the frame, the session and the save code.
sv_WeatherRec sv_Weather;
sv_WeatherRec* sv_GetWeather(void) { return &sv_Weather; }

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr int kMsPerTick = 14;
// Whole ticks, rounded down: 1000 ms are 71 ticks, 1500 ms 107 and 2500 ms 178.
constexpr int Ticks(int ms) { return ms / kMsPerTick; }
constexpr int kKeyT = 20;  // scan code of the sun-ray key
constexpr char kThunderBank[] = "natur\\blitzunddonner.sbf";
constexpr char kThunderSample[] = "DonnerMittel_s";
constexpr int kThunderVolume = 88;  // 0.7 x 127

// ---- tables ----------------------------------------------------------------

// Day-phase times per season, minutes since midnight.
constexpr int kPhaseMinutes[4][6] = {
    {390, 510, 630, 1050, 1170, 1290},
    {300, 420, 540, 1140, 1260, 1380},
    {420, 540, 660, 1020, 1140, 1260},
    {480, 600, 690, 960, 1020, 1140},
};
// In force until sv_SetDayPhaseTimes first runs. Like the rows above, the times must rise
// strictly, because sv_DaylightLevel divides by the gaps between neighbours.
constexpr int kPhaseMinutesUnset[6] = {240, 360, 720, 960, 1080, 1140};

struct SkyPreset {
  char name[64];
  // Horizontal scale, vertical scale and vertical base of the layer's texture, in the order
  // RealLayerTexture stores them.
  float v[3];
};
constexpr SkyPreset kSkyLight[] = {{"Sky_Schoen_01", {3.0f, 0.8f, -0.25f}},
                                   {"Sky_Schoen_02", {3.0f, 0.8f, -0.25f}},
                                   {"Sky_Leicht_01", {3.0f, 0.8f, -0.25f}},
                                   {"Sky_Leicht_02", {3.0f, 0.8f, -0.25f}}};
constexpr SkyPreset kSkyMedium[] = {{"Sky_Mittel_01", {3.0f, 0.8f, -0.25f}},
                                    {"Sky_Mittel_02", {3.0f, 0.8f, -0.25f}},
                                    {"Sky_Mittel_03", {3.0f, 0.8f, -0.25f}}};
constexpr SkyPreset kSkyHeavy[] = {{"sky_schwer_01", {3.0f, 0.8f, -0.25f}},
                                   {"sky_schwer_02", {3.0f, 0.8f, -0.25f}},
                                   {"sky_dunkel_01", {3.0f, 0.8f, -0.25f}}};
struct SkyTable {
  const SkyPreset* rec;
  int size;
  int picks;  // the pick never draws the heavy table's dark layer
};
constexpr SkyTable kSkyTables[3] = {{kSkyLight, 4, 4}, {kSkyMedium, 3, 3}, {kSkyHeavy, 3, 2}};

// Light colours per day phase: red, green, blue and a fourth value.
constexpr int16_t kLightColours[4][6][4] = {
    // ordinary
    {{133, 131, 255, 307}, {119, 143, 218, 350}, {213, 180, 160, 375},
     {255, 206, 123, 511}, {255, 185, 86, 511}, {162, 129, 197, 326}},
    // marked
    {{133, 112, 255, 472}, {111, 141, 181, 453}, {187, 211, 154, 370},
     {255, 194, 117, 511}, {255, 175, 58, 414}, {204, 192, 181, 419}},
    // ordinary, winter
    {{116, 131, 255, 273}, {108, 143, 200, 302}, {125, 177, 160, 321},
     {142, 199, 221, 341}, {167, 175, 172, 346}, {142, 138, 200, 355}},
    // marked, winter
    {{133, 112, 255, 321}, {119, 148, 144, 438}, {122, 146, 144, 375},
     {147, 182, 197, 355}, {136, 129, 144, 336}, {154, 192, 206, 311}},
};
// Indexed by winter and phase. Phase 6 repeats phase 0, so the colours do not jump at midnight
// when the level falls from 600 to 0.
constexpr uint8_t kAmbient[2][7][3] = {
    {{26, 15, 71}, {23, 34, 55}, {68, 51, 43}, {99, 78, 40}, {71, 56, 37}, {34, 22, 52}, {26, 15, 71}},
    {{17, 15, 71}, {14, 27, 58}, {14, 22, 58}, {20, 32, 55}, {20, 24, 61}, {20, 12, 46}, {17, 15, 71}},
};

struct DayPhaseTime {
  uint8_t hour, minute;
  int32_t seconds;
};
DayPhaseTime g_phase_time[6];
// The initialiser is there for its side effect: it fills g_phase_time during static
// initialisation, so the level can be computed before a season is set.
bool g_phase_time_set = ((void)[] {
  for (int i = 0; i < 6; ++i)
    g_phase_time[i] = {static_cast<uint8_t>(kPhaseMinutesUnset[i] / 60), static_cast<uint8_t>(kPhaseMinutesUnset[i] % 60),
                       kPhaseMinutesUnset[i] * 60};
}(), true);

// Daylight state.
struct Daylight {
  // Far enough below the lowest level 0 that the first update always sees a difference of at least
  // 100 and counts as forced.
  int last_level = -100;
  int last_universe = -1;
  float blend = 1.0f;
  int last_phase = -1;
  // Window light shifts given since the last set-up: 0 none, 1 the positive ones, 2 the negative
  // ones of the later day.
  uint8_t window_stage = 0;
  // Set while the lightning fog is on, so that the first update after the flash puts the normal
  // fog back.
  int flash = 0;
  float fraction = 0.0f;
} g_day;

// Hour in which sun rays were last asked for, -1 when there is nothing to fade.
int g_sunray_hour = -1;
int g_town_chances[2][4];  // per season: rain, snow (when the town record has none)
Samplebank* g_thunder_bank;

// ---- the engine ------------------------------------------------------------

int UniverseInUse(int u) {
  return u >= 0 && u < D3_MAX_UNIVERSES && (d3_Universes[u].loaded || d3_Universes[u].taken);
}

// A layer of the current sky's list (a record from another universe's or a
// destroyed sky is not touched).
int RealSkyHasLayer(tp_sky* s, tp_skylayer* l) {
  if (!s || !l) return 0;
  // The layer is compared by address and not read, so l may point to a record that no longer
  // exists.
  for (const tp_skylayer* e = s->layers; e; e = e->next)
    if (e == l) return 1;
  return 0;
}

int8_t LightColours(tp_d3object* o, void* arg) {
  const int winter = *static_cast<const int*>(arg);
  if (!o->light_info) return 1;
  const int marked = (o->flags_b & 0x04) ? 1 : 0;
  // Winter picks the upper pair of tables and the mark the second of each pair: a marked light in
  // winter uses table 3.
  const auto& table = kLightColours[winter * 2 + marked];
  // The fourth value has no place in the engine's keys; the colours are
  // what the lights take.
  for (int p = 0; p < 6; ++p)
    for (int i = 0; i < 3; ++i) o->light_info->key[p].colour[i] = static_cast<float>(table[p][i]);
  return 1;
}

struct WindowLightArg {
  float base, span;
};
// With base 0.3 and span 0.6 a draw of 0.5 shifts the light by 0.6, with both signs turned by
// -0.6. Each light draws for itself, so the windows do not change together.
int8_t WindowLight(tp_d3object* o, void* arg) {
  const auto* a = static_cast<const WindowLightArg*>(arg);
  // A window's light runs ahead of or behind the day by its own shift.
  if (o->light_info) o->light_info->phase_shift = a->base + a->span * gm_rndfloat();
  return 1;
}

// A universe whose seven phases are identical byte for byte has no presets, and RealApplyColours
// leaves its colours alone.
bool HasPhasePresets() {
  for (int p = 1; p < 7; ++p)
    if (std::memcmp(&d3_W.phase[p], &d3_W.phase[0], sizeof d3_W.phase[0]) != 0) return true;
  return false;
}

// The ambient colours are the phases' base fog colours (fog 0), in the
// universe's record and in the working copy the engine reads.
void RealApplyColours(int winter) {
  if (!HasPhasePresets()) return;
  d3_VisitObjects(d3_Universe, nullptr, D3M_PLIGHT, LightColours, &winter);
  for (int p = 0; p < 7; ++p) {
    const uint8_t* c = kAmbient[winter][p];
    // Red goes into the high byte: 26, 15, 71 becomes 0x1A0F47.
    const uint32_t colour = (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    d3_W.phase[p].fog[0].colour = colour;
    d3_Universe->phase[p].fog[0].colour = colour;
  }
}

void RealWindowLights(float base, float span) {
  WindowLightArg a{base, span};
  d3_VisitObjects(d3_Universe, nullptr, D3M_LIGHT | D3M_RLIGHT, WindowLight, &a);
}

tp_sky* RealEnsureSky() {
  if (tp_sky* s = d3sky_CurrentSky()) return s;
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  if (s) d3sky_SetCurrentSky(s);
  return s;
}

tp_skylayer* RealCreateLayer(tp_sky* s, const char* name, int alpha, const float v[3]) {
  return CreateLayer(s, 0, name, alpha, v[0], 0.0f, v[1], v[2]);
}

void RealLayerTexture(tp_sky*, tp_skylayer* l, const char* name, const float v[3]) {
  d3sky_SetLayerTexture(l, name);
  l->u_scale = v[0];
  l->v_scale = v[1];
  l->v_base = v[2];
}

// Gives an empty string rather than null, because Pick hands the name to strcasecmp.
const char* RealLayerName(tp_skylayer* l) { return l && l->texture ? l->texture->name : ""; }
int RealLayerAlpha(tp_skylayer* l) { return l ? l->alpha : 0; }

// kind selects the argument list: 0 passes a alone, 1 passes a with ticks, the rest a, b and
// ticks. Arguments a kind does not use are ignored.
void RealSetRain(RainInfo* r, int kind, int a, int b, int ticks) {
  if (kind == 0)
    d3t_SetRain(r, 1, 0, a);
  else if (kind == 1)
    d3t_SetRain(r, 1, 1, a, ticks);
  else
    d3t_SetRain(r, 1, 2, a, b, ticks);
}
// As for rain, with one more command: kinds above 2 pass a alone as the snow's level.
void RealSetSnow(SnowInfo* s, int kind, int a, int b, int ticks) {
  if (kind == 0)
    d3t_SetSnow(s, 1, 0, a);
  else if (kind == 1)
    d3t_SetSnow(s, 1, 1, a, ticks);
  else if (kind == 2)
    d3t_SetSnow(s, 1, 2, a, b, ticks);
  else
    d3t_SetSnow(s, 1, 3, a);
}

void RealDayPhase(int phase, float fraction, int) {
  // The engine applies every call in full: forced or not.
  d3_SetDayPhaseLighting(phase, fraction, 1.0f);
}

void RealThunder() {
  // The bank stays null until sv_InstallWeather has loaded it; lightning then flashes without
  // sound.
  if (g_thunder_bank) sb_PlaySample(g_thunder_bank, kThunderSample, 1, 63, kThunderVolume, 0, 0);
}

void RealSelect(int u) { d3_SelectUniverse(u, 1); }
int RealCurrent() { return d3_CurrentUniverse; }
int RealFlight() { return d3t_CameraFlightRunning(); }
void RealFadeSunRays(tp_d3object* o) { d3t_FadeOutSunRays(o, 1); }
tp_d3object* RealCreateSunRays() { return d3t_CreateSunRays(); }
uint32_t RealTick() { return tb_Ticks.load(); }
int RealKey(int code) { return inp_state.key[code & 255]; }
bool RealBlendFog(int a, int b, float f) { return d3_BlendFog(a, b, f); }

// The entries are called without a null check, so a replacement table has to fill every one that
// its callers reach.
const sv_WeatherEngine kRealEngine = {
    .current_universe = RealCurrent,
    .universe_in_use = UniverseInUse,
    .select_universe = RealSelect,
    .apply_colours = RealApplyColours,
    .window_lights = RealWindowLights,
    .current_sky = d3sky_CurrentSky,
    .ensure_sky = RealEnsureSky,
    .create_layer = RealCreateLayer,
    .delete_layer = d3sky_DeleteLayer,
    .layer_texture = RealLayerTexture,
    .layer_name = RealLayerName,
    .layer_alpha = RealLayerAlpha,
    .fade_layer = d3sky_FadeLayer,
    .layer_speed = d3sky_SetLayerSpeed,
    .create_rain = d3t_CreateRain,
    .delete_rain = d3t_DeleteRain,
    .set_rain = RealSetRain,
    .draw_rain = d3t_DrawRain,
    .create_snow = d3t_CreateSnow,
    .delete_snow = d3t_DeleteSnow,
    .set_snow = RealSetSnow,
    .draw_snow = d3t_DrawSnow,
    .sun_rays = d3t_SunRays,
    .create_sun_rays = RealCreateSunRays,
    .fade_sun_rays = RealFadeSunRays,
    .day_phase = RealDayPhase,
    .blend_fog = RealBlendFog,
    .flight_running = RealFlight,
    .thunder = RealThunder,
    .tick = RealTick,
    .key = RealKey,
    .sky_has_layer = RealSkyHasLayer,
};
const sv_WeatherEngine* g_e = &kRealEngine;

// ---- helpers ---------------------------------------------------------------

bool LayerOfSky(tp_sky* s, tp_skylayer* l) { return s && l && g_e->sky_has_layer(s, l); }

int Clamp100(int v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// Wraps both ways, as sv_UpdateWeather asks for the neighbours of an hour: -1 becomes 23 and 24
// becomes 0.
int Hour(int h) { return ((h % 24) + 24) % 24; }

// Also holds for negative rounds: round 5 gives season 1, round -1 season 3, the one treated as
// winter.
int Season(int32_t round) { return ((round % 4) + 4) % 4; }

float Darkness() {
  tp_sky* s = g_e->current_sky();
  tp_skylayer* dark = sv_Weather.sky_layers[2];
  if (!LayerOfSky(s, dark)) return 0.0f;
  // An alpha of 102 gives 0.4, the share of the dark fog that BlendDark mixes in.
  return static_cast<float>(g_e->layer_alpha(dark)) / 255.0f;
}

// Fog 0 is the phase's clear-sky fog, 1 the fog under a dark sky, 2 the
// lightning's.
void BlendDark() { g_e->blend_fog(0, 1, Darkness()); }

// Record u of the table, or the next one when it is the layer's current
// texture; past the end of the table the first record.
const SkyPreset& Pick(const SkyTable& t, const char* current) {
  int u = ch_rnd(static_cast<uint32_t>(t.picks));
  // In the heavy table only records 0 and 1 are drawn, but stepping on from record 1 reaches
  // record 2; in the light table record 3 steps on to 0.
  if (strcasecmp(t.rec[u].name, current) == 0) u = (u + 1) % t.size;
  return t.rec[u];
}

void EmptyLayers(tp_sky* s) {
  // The loop variable is a reference, so the stored pointers themselves become null. Layers that
  // do not belong to this sky are forgotten without being deleted.
  for (tp_skylayer*& l : sv_Weather.sky_layers) {
    if (LayerOfSky(s, l)) g_e->delete_layer(s, l);
    l = nullptr;
  }
}

}  // namespace

// ---- interfaces --------------------------------------------------------------

const sv_WeatherEngine* sv_SetWeatherEngine(const sv_WeatherEngine* e) {
  const sv_WeatherEngine* old = g_e;
  // Null brings back the built-in table. Emitters and layers in sv_Weather stay with the engine
  // that made them, so sv_ResetWeather belongs before a change; otherwise the new table is handed
  // foreign pointers.
  g_e = e ? e : &kRealEngine;
  return old;
}

int sv_GetSeason(const GameTime* t) { return t ? Season(t->round) : 0; }

void sv_SetDayPhaseTimes(const GameTime* t) {
  const int s = sv_GetSeason(t);
  for (int i = 0; i < 6; ++i) {
    const int m = kPhaseMinutes[s][i];
    // 390 minutes become 6:30 and 23400 seconds.
    g_phase_time[i] = {static_cast<uint8_t>(m / 60), static_cast<uint8_t>(m % 60), m * 60};
  }
}

int sv_DayPhaseSeconds(int i) { return i >= 0 && i < 6 ? g_phase_time[i].seconds : 0; }

// Maps the clock to 0..600, one hundred per phase, except that the stretch from the third to the
// fourth time covers two hundred. In season 0, 12:00 is 43200 s, between 37800 and 63000, which
// gives 200 + 5400 * 200 / 25200 = 242. Unlike the functions around it, this one needs a time and
// takes no null.
int sv_DaylightLevel(const GameTime* t) {
  const int s = (t->hour * 60 + t->minute) * 60;
  int T[6];
  for (int i = 0; i < 6; ++i) T[i] = g_phase_time[i].seconds;
  if (s < T[0]) return 0;
  if (s < T[1]) return (s - T[0]) * 100 / (T[1] - T[0]);
  if (s < T[2]) return 100 + (s - T[1]) * 100 / (T[2] - T[1]);
  if (s < T[3]) return 200 + (s - T[2]) * 200 / (T[3] - T[2]);
  if (s < T[4]) return 400 + (s - T[3]) * 100 / (T[4] - T[3]);
  if (s < T[5]) return 500 + (s - T[4]) * 100 / (T[5] - T[4]);
  return 600;
}

void sv_SetWeatherChances(const int rain[4], const int snow[4]) {
  for (int i = 0; i < 4; ++i) {
    // A missing list counts as zeros. The values are kept twice: in the current town's record,
    // which sv_SetupWeather prefers, and here for when the town index is out of range.
    g_town_chances[0][i] = Clamp100(rain ? rain[i] : 0);
    g_town_chances[1][i] = Clamp100(snow ? snow[i] : 0);
  }
  if (gm_AktStadt < GM_MAX_STAEDTE) {
    StadtEintrag& town = gm_Staedte[gm_AktStadt];
    for (int i = 0; i < 4; ++i) {
      town.gruppe_a[i] = g_town_chances[0][i];
      town.gruppe_b[i] = g_town_chances[1][i];
    }
  }
}

// Works on the selected universe only; both winter kinds use the winter colours.
void sv_ApplySkyColors(void) { g_e->apply_colours(sv_Weather.winter_kind != 0 ? 1 : 0); }

void sv_SetupWeather(const GameTime* t, int new_day) {
  sv_WeatherRec& w = sv_Weather;
  const GameTime now = t ? *t : gm_CurrentTime;
  const int season = sv_GetSeason(&now);
  // The town record's rain and snow chances (the city description's two
  // lists of four, one per season).
  if (gm_AktStadt < GM_MAX_STAEDTE) {
    w.rain_chance = Clamp100(gm_Staedte[gm_AktStadt].gruppe_a[season]);
    w.snow_chance = Clamp100(gm_Staedte[gm_AktStadt].gruppe_b[season]);
  } else {
    w.rain_chance = g_town_chances[0][season];
    w.snow_chance = g_town_chances[1][season];
  }

  // Without new_day the rolled values stay as they are, which is how a loaded day survives the
  // rebuilding below.
  if (new_day) {
    w.winter_kind = 0;
    // In season 3 the kind is 1 for snow alone or 2 for snow with rain. A rain chance of 40 makes
    // it 2 for 20 draws in 100.
    if (season == 3) w.winter_kind = ch_rnd(100) < w.rain_chance / 2 ? 2 : 1;
    std::memset(w.intensity, 0, sizeof w.intensity);
    std::memset(w.thunder, 0, sizeof w.thunder);
    for (int h = 0; h < SV_WEATHER_HOURS; ++h) {
      int raw = 0;
      // The chance limits the strength too, as the draw stays below ten times its value: a chance
      // of 25 reaches at most 249, which the next line turns into 0. The three strengths need a
      // chance of at least 26, 51 and 71.
      if (ch_rnd(100) < w.rain_chance) raw = ch_rnd(static_cast<uint32_t>(w.rain_chance * 10));
      // Leaves 0 or one of three pairs: 149/150, 499/500, 999/1000. The lowest bit of the draw
      // picks within the pair (600 gives 499, 601 gives 500), and sv_UpdateWeather reads it back
      // to decide whether rain falls with the snow.
      w.intensity[h] = raw >= 701 ? 999 + (raw & 1) : raw >= 501 ? 499 + (raw & 1) : raw >= 251 ? 149 + (raw & 1) : 0;
      if (w.winter_kind == 0 && w.intensity[h] >= 999) w.thunder[h] = ch_rnd(3);
    }
    float angle = gm_rndfloat() * kTwoPi;
    // The sign is drawn once for the day; each hour then scales the step by a fresh draw, so the
    // wind direction changes gradually from one hour to the next.
    const float step = pl_rand() < 0x4000 ? 0.175f : -0.175f;
    for (int h = 0; h < SV_WEATHER_HOURS; ++h) {
      w.wind_sin[h] = std::sin(angle);
      w.wind_cos[h] = std::cos(angle);
      angle += gm_rndfloat() * step;
    }
  }

  w.lightning_start = 0;
  w.lightning_duration = 0;
  w.current_hour = -1;
  // The strongest hour of the day, handed to an emitter when it is created.
  int maximum = 0;
  for (int v : w.intensity) maximum = v > maximum ? v : maximum;

  // Emitters.
  if (w.winter_kind == 0) {
    if (w.snow_emitter) g_e->delete_snow(w.snow_emitter);
    w.snow_emitter = nullptr;
    if (!w.rain_emitter) w.rain_emitter = g_e->create_rain(maximum);
    if (w.rain_emitter) g_e->set_rain(w.rain_emitter, 0, 0, 0, 0);
  } else if (w.winter_kind == 1) {
    if (w.rain_emitter) g_e->delete_rain(w.rain_emitter);
    w.rain_emitter = nullptr;
  } else if (!w.rain_emitter) {
    w.rain_emitter = g_e->create_rain(maximum);
  }
  if (w.winter_kind != 0) {
    if (!w.snow_emitter) w.snow_emitter = g_e->create_snow(maximum);
    if (w.snow_emitter) {
      // No flakes yet, and the snow's level command with 255.
      g_e->set_snow(w.snow_emitter, 0, 0, 0, 0);
      g_e->set_snow(w.snow_emitter, 3, 255, 0, 0);
    }
  }

  // The sky: a clear layer over two faded ones.
  if (tp_sky* s = g_e->ensure_sky()) {
    // The old layers have to go first, or every set-up would add three more to the same sky.
    EmptyLayers(s);
    const float* v = kSkyLight[0].v;
    // Only layer 0 is visible at first. Layer 1 at alpha 0 is the state from which
    // sv_UpdateWeather starts its first cross-fade.
    w.sky_layers[0] = g_e->create_layer(s, "Sky_Schoen_01", 255, v);
    w.sky_layers[1] = g_e->create_layer(s, "Sky_Schoen_02", 0, v);
    w.sky_layers[2] = g_e->create_layer(s, "sky_dunkel_01", 0, v);
    for (int i = 0; i < 3; ++i)
      if (w.sky_layers[i]) g_e->layer_speed(s, w.sky_layers[i], 0.0f);
  } else {
    for (tp_skylayer*& l : w.sky_layers) l = nullptr;
  }

  // The colours of every universe in use.
  const int back = g_e->current_universe();
  // The colours apply to the selected universe, so each one in use is selected in turn and the
  // former one again at the end.
  for (int u = 0; u < D3_MAX_UNIVERSES; ++u) {
    if (!g_e->universe_in_use(u)) continue;
    g_e->select_universe(u);
    sv_ApplySkyColors();
  }
  g_e->select_universe(back);

  // The day's season brings its day-phase times with it.
  sv_SetDayPhaseTimes(&now);
  // Makes the update below a forced one. If a camera flight holds it back, the value stays and a
  // later update catches up.
  g_day.last_level = -100;
  g_day.window_stage = 0;
  sv_UpdateDaylight(&now);
}

void sv_UpdateDaylight(const GameTime* t) {
  const GameTime now = t ? *t : gm_CurrentTime;
  const int level = sv_DaylightLevel(&now);
  const int universe = g_e->current_universe();
  const sv_WeatherRec& w = sv_Weather;

  const uint32_t tick = g_e->tick();
  // The unsigned difference read as signed survives a wrap of the tick counter: a flash of 8 ticks
  // from 0xFFFFFFFE ends at 6, and tick 2 gives -4, still inside. While it lasts, the rest of the
  // update waits.
  if (g_e->universe_in_use(universe) && w.lightning_duration > 0 &&
      static_cast<int32_t>(tick - (w.lightning_start + static_cast<uint32_t>(w.lightning_duration))) < 0) {
    g_e->blend_fog(0, 2, 1.0f);
    g_day.flash = 1;
    return;
  }
  if (g_day.flash) {
    BlendDark();
    g_day.flash = 0;
  }

  const int diff = std::abs(level - g_day.last_level);
  // Small changes are left out but not lost, since last_level is not moved: after 242 a level of
  // 251 is skipped and 252 applied. The fog is still refreshed because the dark layer may be
  // fading.
  if ((std::fabs(g_day.blend - 1.0f) <= 0.1f && diff < 10 && universe == g_day.last_universe) || g_e->flight_running()) {
    BlendDark();
    return;
  }
  const int forced = std::fabs(g_day.blend - 1.0f) > 0.2f || diff >= 100 || universe != g_day.last_universe;
  g_day.last_universe = universe;
  g_day.last_level = level;
  g_day.blend = 1.0f;

  // Level 242 becomes phase 2 with fraction 0.42, and level 600 phase 6 with fraction 0.
  const float x = static_cast<float>(level) * 0.01f;
  const int whole = static_cast<int>(x);
  const int phase = whole % 7;
  g_day.fraction = x - static_cast<float>(whole);

  if (phase != g_day.last_phase && g_e->universe_in_use(universe)) {
    // Each shift is given once per set-up and only when the phase changes: the first change brings
    // the positive one, a later change to phase 3 or above the negative one.
    if (g_day.window_stage == 0) {
      g_e->window_lights(0.3f, 0.6f);
      g_day.window_stage = 1;
    } else if (g_day.window_stage == 1 && phase >= 3) {
      g_e->window_lights(-0.3f, -0.6f);
      g_day.window_stage = 2;
    }
  }
  g_day.last_phase = phase;

  g_e->day_phase(phase, g_day.fraction, forced);
  BlendDark();
}

void sv_UpdateWeather(void) {
  sv_WeatherRec& w = sv_Weather;
  const int h = Hour(gm_CurrentTime.hour);
  w.current_hour = h;
  const int i = w.intensity[h];
  if (w.snow_emitter) g_e->set_snow(w.snow_emitter, 1, i, 0, Ticks(1000));
  if (w.rain_emitter) {
    // Alone, rain takes the full intensity. Together with snow it falls only in odd hours and at a
    // fifth: 499 gives 99 drops, 500 none.
    const int drops = !w.snow_emitter ? i : (i & 1) ? i / 5 : 0;
    g_e->set_rain(w.rain_emitter, 1, drops, 0, Ticks(1000));
  }
  // The strongest of the previous, present and next hour, so that wind and clouds build up an hour
  // ahead of the rain and stay an hour after: 0, 0, 500 already counts as 500 in the middle hour.
  int m3 = w.intensity[Hour(h - 1)];
  if (i > m3) m3 = i;
  if (w.intensity[Hour(h + 1)] > m3) m3 = w.intensity[Hour(h + 1)];
  const float x = w.wind_sin[h], z = w.wind_cos[h];
  const float wf = static_cast<float>(m3);
  // Snow drifts four times as far as rain: with m3 500 and a sine of 0.5 the values are -500 and
  // -125.
  if (w.snow_emitter)
    g_e->set_snow(w.snow_emitter, 2, static_cast<int>(-2.0f * wf * x), static_cast<int>(-2.0f * wf * z), Ticks(1000));
  if (w.rain_emitter)
    g_e->set_rain(w.rain_emitter, 2, static_cast<int>(-0.5f * wf * x), static_cast<int>(-0.5f * wf * z), Ticks(1000));

  tp_sky* s = g_e->current_sky();
  if (!s) return;
  // For rolled winds the root is 1, so the speed is (m3 + 150) / 8: 18.75 on a clear day, 81.25 at
  // 500.
  const float m = std::sqrt(x * x + z * z) * (wf + 150.0f) * 0.125f;
  // Of the rolled strengths 0 takes the light table and 149 the medium one; from 150 on it is the
  // heavy one.
  const SkyTable& table = kSkyTables[m3 < 50 ? 0 : m3 < 150 ? 1 : 2];
  tp_skylayer* l0 = LayerOfSky(s, w.sky_layers[0]) ? w.sky_layers[0] : nullptr;
  tp_skylayer* l1 = LayerOfSky(s, w.sky_layers[1]) ? w.sky_layers[1] : nullptr;
  tp_skylayer* dark = LayerOfSky(s, w.sky_layers[2]) ? w.sky_layers[2] : nullptr;
  // Layer 1 fades over layer 0, and a new texture goes to the one not seen: to layer 1 while its
  // alpha is 0, to layer 0 while layer 1 is at 255. During a fade neither test holds and the
  // textures stay.
  if (l1 && g_e->layer_alpha(l1) == 0) {
    const SkyPreset& p = Pick(table, g_e->layer_name(l1));
    g_e->layer_texture(s, l1, p.name, p.v);
    g_e->fade_layer(s, l1, 255, Ticks(1500));
  } else if (l1 && l0 && g_e->layer_alpha(l1) == 255) {
    const SkyPreset& p = Pick(table, g_e->layer_name(l0));
    g_e->layer_texture(s, l0, p.name, p.v);
    g_e->fade_layer(s, l1, 0, Ticks(1500));
  }
  if (l0) g_e->layer_speed(s, l0, m * 0.75f);
  if (l1) g_e->layer_speed(s, l1, m);
  if (dark) {
    // Any rain or snow nearby lifts the dark layer to at least 96: 150 gives 105 and 1000 gives
    // 160.
    if (m3 == 0)
      g_e->fade_layer(s, dark, 0, Ticks(2500));
    else
      g_e->fade_layer(s, dark, 96 + m3 * 64 / 1000, Ticks(1000));
    g_e->layer_speed(s, dark, m * 1.5f);
  }
}

void sv_WeatherEffects(void) {
  sv_WeatherRec& w = sv_Weather;
  if (w.rain_emitter) g_e->draw_rain(w.rain_emitter);
  if (w.snow_emitter) g_e->draw_snow(w.snow_emitter);

  const int h = Hour(gm_CurrentTime.hour);
  const int minute = gm_CurrentTime.minute;
  const int thunder = w.thunder[h];
  if (thunder != 0) {
    // Rolled on every call, so the rate of lightning follows the frame rate. sv_SetupWeather rolls
    // 0 to 2; the stronger value 3, with a second chance of one in 100, can come from a saved
    // record.
    bool clap = ch_rnd(300) == 0;
    if (!clap && thunder == 3) clap = ch_rnd(100) == 0;
    if (clap) {
      // Only the start and a length of 8 to 15 ticks are noted here; sv_UpdateDaylight shows the
      // flash by its fog.
      w.lightning_start = g_e->tick();
      w.lightning_duration = 8 + ch_rnd(8);
      g_e->thunder();
    }
  }

  if (g_e->current_universe() != 0) return;
  if (h >= 11 && h <= 17) {
    if (g_e->key(kKeyT)) {
      if (!g_e->sun_rays()) g_e->create_sun_rays();
      g_sunray_hour = h;
    }
    // Rays after rain: wet at 13 and dry at 14 allows them from 14:31, with 31 chances in 128 on
    // each call until they exist. The hour is noted whether or not the draw succeeds.
    if (w.intensity[Hour(h - 1)] != 0 && w.intensity[h] == 0 && minute > 30) {
      if (ch_rnd(128) > 96 && !g_e->sun_rays()) g_e->create_sun_rays();
      g_sunray_hour = h;
    }
  }
  // Rays noted at 14 fade from 15:31. Clearing the hour makes this happen once.
  if (g_sunray_hour != -1 && h > g_sunray_hour && minute > 30) {
    if (tp_d3object* rays = g_e->sun_rays()) g_e->fade_sun_rays(rays);
    g_sunray_hour = -1;
  }
}

int sv_SunRayHour(void) { return g_sunray_hour; }

void sv_ResetWeather(void) {
  sv_WeatherRec& w = sv_Weather;
  // Emitters are deleted, while sky layers are merely forgotten with the record. The phase times,
  // the town chances and the thunder bank stay.
  if (w.rain_emitter) g_e->delete_rain(w.rain_emitter);
  if (w.snow_emitter) g_e->delete_snow(w.snow_emitter);
  w = sv_WeatherRec{};
  w.current_hour = -1;
  g_day = Daylight{};
  g_sunray_hour = -1;
}

// ---- the saved part -----------------------------------------------------------

namespace {
void Put(uint8_t*& p, const void* v) {
  // Copies four bytes in the machine's own byte order, so it suits only fields of that size;
  // memcpy spares the buffer any alignment.
  std::memcpy(p, v, 4);
  p += 4;
}
void Take(const uint8_t*& p, void* v) {
  std::memcpy(v, p, 4);
  p += 4;
}
}  // namespace

void sv_EncodeWeather(uint8_t out[SV_WEATHER_SAVE_BYTES]) {
  const sv_WeatherRec& w = sv_Weather;
  uint8_t* p = out;
  // This order is the saved layout, the kind followed by four values per hour, and
  // sv_DecodeWeather has to read it the same way.
  Put(p, &w.winter_kind);
  for (int h = 0; h < SV_WEATHER_HOURS; ++h) {
    Put(p, &w.intensity[h]);
    Put(p, &w.thunder[h]);
    Put(p, &w.wind_sin[h]);
    Put(p, &w.wind_cos[h]);
  }
}

int sv_DecodeWeather(const uint8_t in[SV_WEATHER_SAVE_BYTES], int apply) {
  // Everything is read into locals and checked first, so a refused record leaves sv_Weather
  // untouched and apply 0 can be used as a mere test.
  int32_t kind, intensity[SV_WEATHER_HOURS], thunder[SV_WEATHER_HOURS];
  float ws[SV_WEATHER_HOURS], wc[SV_WEATHER_HOURS];
  const uint8_t* p = in;
  Take(p, &kind);
  if (kind < 0 || kind > 2) return 0;
  for (int h = 0; h < SV_WEATHER_HOURS; ++h) {
    Take(p, &intensity[h]);
    Take(p, &thunder[h]);
    Take(p, &ws[h]);
    Take(p, &wc[h]);
    if (intensity[h] < 0 || intensity[h] > 1000 || thunder[h] < 0 || thunder[h] > 3) return 0;
    // A wind that is not finite would reach the conversions to int in sv_UpdateWeather, which are
    // undefined for such values.
    if (!std::isfinite(ws[h]) || !std::isfinite(wc[h])) return 0;
  }
  if (!apply) return 1;
  // Only the rolled values change here; emitters, layers and the current hour keep their state
  // until the next set-up.
  sv_WeatherRec& w = sv_Weather;
  w.winter_kind = kind;
  std::memcpy(w.intensity, intensity, sizeof intensity);
  std::memcpy(w.thunder, thunder, sizeof thunder);
  std::memcpy(w.wind_sin, ws, sizeof ws);
  std::memcpy(w.wind_cos, wc, sizeof wc);
  return 1;
}

// ---- the frame's hooks -----------------------------------------------------------

namespace {

void HookDaylight() { sv_UpdateDaylight(&gm_CurrentTime); }
void HookHourly() { sv_UpdateWeather(); }
// The frame's hour check runs on its own clock; a new set-up (hour -1)
// brings the record up to date with the first frame that draws weather.
void HookEffects() {
  if (sv_Weather.current_hour != Hour(gm_CurrentTime.hour)) sv_UpdateWeather();
  sv_WeatherEffects();
}
int HookHasWeather() { return g_e->current_sky() != nullptr; }

void SaveHook(uint8_t* out) { sv_EncodeWeather(out); }
// The result is dropped: a refused record leaves the present weather in place.
void LoadHook(const uint8_t* in) { sv_DecodeWeather(in, 1); }

}  // namespace

// A repeated call sets the same hooks and loads the thunder bank only if it is still missing, for
// instance because sound was not open the first time.
void sv_InstallWeather(void) {
  sv_Hooks.set_daylight = HookDaylight;
  sv_Hooks.hourly_weather = HookHourly;
  sv_Hooks.scene_has_weather = HookHasWeather;
  sv_Hooks.weather_effects = HookEffects;
  cm_SessionHk.sv_SetupWeather = sv_SetupWeather;
  ls_Wetter.Save = SaveHook;
  ls_Wetter.Loaded = LoadHook;
  // The lightning-and-thunder bank is held for the whole run.
  if (sb_IsOpen() && !g_thunder_bank) g_thunder_bank = sb_LoadSampleBank(kThunderBank, 0);
}
