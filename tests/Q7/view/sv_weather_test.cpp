// Daylight, the day's weather, the hourly weather and its effects over a
// recording engine; the weather's savegame section.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cm.h"
#include "d3t_weather.h"
#include "gm.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "sv.h"
#include "sv_weather.h"
#include "vfs.h"

namespace {

// ---- the recording engine ---------------------------------------------------

struct FakeLayer {
  // A sky layer as the fake engine keeps it. A fade is merely recorded in target and ticks and
  // does not move alpha, so a test that needs a finished fade sets alpha itself. The -1 values
  // mean that no call has come yet.
  std::string texture;
  int alpha = 0;
  int target = -1, ticks = -1;  // the last fade
  float speed = -1.0f;
};

// All state behind the fake engine. Tests set the inputs, such as universe, sky, tick, flight and
// key_t, then run the weather code and read the counters and call lists. It is one global because
// the engine's lambdas capture nothing.
struct Fake {
  int universe = 0;
  std::set<int> in_use{0};
  bool sky = true;
  // Layers are held by pointer so that their addresses survive growth of the vector: sv_Weather
  // keeps those addresses as its handles.
  std::vector<std::unique_ptr<FakeLayer>> layers;
  int rain_made = 0, snow_made = 0, rain_deleted = 0, snow_deleted = 0;
  RainInfo rain{};
  SnowInfo snow{};
  // set_rain / set_snow calls: kind, a, b, ticks
  std::vector<std::array<int, 4>> rain_calls, snow_calls;
  struct Phase {
    int phase;
    float fraction;
    int forced;
  };
  std::vector<Phase> phases;
  std::vector<std::array<float, 3>> fogs;  // a, b, fraction
  int window_calls = 0;
  float window_base = 0;
  int colour_calls = 0, colour_winter = -1;
  // rays is 1 while a ray object exists. The other two count how often one was made and faded.
  int rays = 0, rays_made = 0, rays_faded = 0;
  int thunders = 0;
  // The clock stands still unless a test moves it, so the age of a flash is exact.
  uint32_t tick = 1000;
  bool key_t = false;
  int flight = 0;
  int draws = 0;
} g;

// Just a non-null token: the fake functions take it and ignore it. Assigning a new Fake to g keeps
// the address, so it stays valid across tests.
tp_sky* const kSky = reinterpret_cast<tp_sky*>(&g);
FakeLayer* L(tp_skylayer* l) { return reinterpret_cast<FakeLayer*>(l); }
tp_d3object* const kRays = reinterpret_cast<tp_d3object*>(&g.rays);

// The entries are matched to the members of sv_WeatherEngine by position, so a new or moved member
// there needs the same change here.
const sv_WeatherEngine kFake = {
    [] { return g.universe; },
    [](int u) { return g.in_use.count(u) ? 1 : 0; },
    [](int u) { g.universe = u; },
    [](int winter) { ++g.colour_calls, g.colour_winter = winter; },
    [](float base, float) { ++g.window_calls, g.window_base = base; },
    []() -> tp_sky* { return g.sky ? kSky : nullptr; },
    []() -> tp_sky* { return g.sky ? kSky : nullptr; },
    [](tp_sky*, const char* t, int alpha, const float*) {
      g.layers.push_back(std::make_unique<FakeLayer>());
      g.layers.back()->texture = t;
      g.layers.back()->alpha = alpha;
      return reinterpret_cast<tp_skylayer*>(g.layers.back().get());
    },
    [](tp_sky*, tp_skylayer* l) {
      for (auto it = g.layers.begin(); it != g.layers.end(); ++it)
        if (it->get() == L(l)) {
          // Erasing makes the iterator invalid, so the search ends at once. A layer that is not in
          // the list is ignored.
          g.layers.erase(it);
          return;
        }
    },
    [](tp_sky*, tp_skylayer* l, const char* t, const float*) { L(l)->texture = t; },
    [](tp_skylayer* l) { return L(l)->texture.c_str(); },
    [](tp_skylayer* l) { return L(l)->alpha; },
    [](tp_sky*, tp_skylayer* l, int alpha, int ticks) { L(l)->target = alpha, L(l)->ticks = ticks; },
    [](tp_sky*, tp_skylayer* l, float s) { L(l)->speed = s; },
    [](int32_t) { return ++g.rain_made, &g.rain; },
    [](RainInfo*) { ++g.rain_deleted; },
    [](RainInfo*, int kind, int a, int b, int ticks) { g.rain_calls.push_back({kind, a, b, ticks}); },
    [](RainInfo*) { ++g.draws; },
    [](int32_t) { return ++g.snow_made, &g.snow; },
    [](SnowInfo*) { ++g.snow_deleted; },
    [](SnowInfo*, int kind, int a, int b, int ticks) { g.snow_calls.push_back({kind, a, b, ticks}); },
    [](SnowInfo*) { ++g.draws; },
    []() -> tp_d3object* { return g.rays ? kRays : nullptr; },
    []() -> tp_d3object* { return ++g.rays_made, g.rays = 1, kRays; },
    [](tp_d3object*) { ++g.rays_faded, g.rays = 0; },
    [](int p, float f, int forced) { g.phases.push_back({p, f, forced}); },
    [](int a, int b, float f) { return g.fogs.push_back({float(a), float(b), f}), true; },
    [] { return g.flight; },
    [] { ++g.thunders; },
    [] { return g.tick; },
    [](int code) { return code == 20 && g.key_t ? 1 : 0; },
    [](tp_sky*, tp_skylayer* l) {
      // The handle is compared by address and not read, so the question may be asked about a layer
      // that was already deleted.
      for (const auto& e : g.layers)
        if (e.get() == L(l)) return 1;
      return 0;
    },
};

// The season is the round modulo 4: round 1 is season 1, and rounds 3, 7 and 11 are all winter.
GameTime Time(int round, int hour, int minute = 0) { return GameTime{round, static_cast<uint16_t>(hour), minute, 0}; }

void Chances(int rain, int snow) {
  const int r[4] = {rain, rain, rain, rain}, s[4] = {snow, snow, snow, snow};
  sv_SetWeatherChances(r, s);
}

class SvWeatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sv_SetWeatherEngine(&kFake);
    // The reset runs with the fake engine in place and before g is replaced, so the handles it may
    // give back still belong to living layers.
    sv_ResetWeather();
    g = Fake();
    gm_AktStadt = 0;
    Chances(0, 0);
    gm_CurrentTime = Time(0, 12);
    // A fixed seed makes the random draws of each test repeatable.
    pl_srand(4711);
  }
  void TearDown() override {
    // The reset comes before the engine is taken away, so that no handle of the fake is left for
    // the next engine.
    sv_ResetWeather();
    sv_SetWeatherEngine(nullptr);
  }
  static std::vector<uint8_t> Encoded() {
    std::vector<uint8_t> b(SV_WEATHER_SAVE_BYTES);
    sv_EncodeWeather(b.data());
    return b;
  }
  // The day of an hourly test: one intensity all day, the wind from one side.
  static void Day(int winter_kind, int intensity) {
    // The hours are written first, and the set-up then runs without the new-day flag, which keeps
    // them and rebuilds emitters and layers. It also puts current_hour back to -1, so the next
    // hourly update acts. The call lists are cleared last, so index 0 is the first call of that
    // update. With sine 1 and cosine 0 the second wind component is zero.
    sv_WeatherRec& w = sv_Weather;
    for (int h = 0; h < 24; ++h) w.intensity[h] = intensity, w.wind_sin[h] = 1.0f, w.wind_cos[h] = 0.0f;
    w.winter_kind = winter_kind;
    const GameTime t = gm_CurrentTime;
    sv_SetupWeather(&t, 0);
    g.rain_calls.clear();
    g.snow_calls.clear();
  }
  static FakeLayer* Layer(int i) { return L(sv_Weather.sky_layers[i]); }
};

// ---- the day's weather --------------------------------------------------------

TEST_F(SvWeatherTest, TheDaysWeatherFollowsTheRainChance) {
  // Apart from 0 the levels come in pairs, an even value and the odd one below it. The parity
  // carries meaning: it decides whether rain falls along with snow under winter kind 2.
  const std::set<int> kLevels = {0, 149, 150, 499, 500, 999, 1000};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    // No rain chance: a dry day without thunder.
    pl_srand(seed);
    Chances(0, 0);
    GameTime t = Time(1, 0);
    sv_SetupWeather(&t, 1);
    for (int h = 0; h < 24; ++h) EXPECT_EQ(sv_Weather.intensity[h] + sv_Weather.thunder[h], 0);
    EXPECT_EQ(sv_Weather.winter_kind, 0);
    // Every hour rains at a chance of 100; thunder only in the heaviest.
    pl_srand(seed);
    Chances(100, 0);
    sv_SetupWeather(&t, 1);
    for (int h = 0; h < 24; ++h) {
      EXPECT_TRUE(kLevels.count(sv_Weather.intensity[h])) << sv_Weather.intensity[h];
      EXPECT_GE(sv_Weather.thunder[h], 0);
      EXPECT_LE(sv_Weather.thunder[h], sv_Weather.intensity[h] >= 999 ? 2 : 0);
      // The wind is stored as a direction of length 1, since the update takes its strength from
      // the hour's intensity.
      EXPECT_FLOAT_EQ(sv_Weather.wind_sin[h] * sv_Weather.wind_sin[h] + sv_Weather.wind_cos[h] * sv_Weather.wind_cos[h],
                      1.0f);
    }
    // Winter (season 3) never thunders; its kind is 1 or 2.
    pl_srand(seed);
    // The rain chance of 100 is still in force, so the missing thunder comes from the season and
    // not from dry hours.
    t = Time(3, 0);
    sv_SetupWeather(&t, 1);
    EXPECT_GE(sv_Weather.winter_kind, 1);
    for (int h = 0; h < 24; ++h) EXPECT_EQ(sv_Weather.thunder[h], 0);
  }
  // Over many heavy days both parities of each level turn up.
  std::set<int> seen;
  Chances(100, 0);
  for (unsigned seed = 1; seed <= 200; ++seed) {
    pl_srand(seed);
    GameTime t = Time(0, 0);
    sv_SetupWeather(&t, 1);
    seen.insert(sv_Weather.intensity, sv_Weather.intensity + 24);
  }
  // Equality works both ways: each of the seven levels, 0 included, must turn up over the 200
  // days, and no other value may.
  EXPECT_EQ(seen, kLevels);
}

TEST_F(SvWeatherTest, ChancesComeFromTheTownRecordPerSeasonAndClamp) {
  const int rain[4] = {10, 20, 130, -5}, snow[4] = {1, 2, 3, 4};
  sv_SetWeatherChances(rain, snow);
  const int want_rain[4] = {10, 20, 100, 0};
  for (int s = 0; s < 4; ++s) {
    // Rounds 8 to 11 are seasons 0 to 3. The 130 must come out as 100 and the -5 as 0.
    const GameTime t = Time(8 + s, 0);
    // The chances are taken over even when no new day is drawn.
    sv_SetupWeather(&t, 0);
    EXPECT_EQ(sv_Weather.rain_chance, want_rain[s]);
    EXPECT_EQ(sv_Weather.snow_chance, snow[s]);
  }
}

TEST_F(SvWeatherTest, EmittersFollowTheWinterKind) {
  struct Case {
    int kind;
    bool rain, snow;
  };
  // The order of the kinds 0, 1, 2, 0 matters for the counts below. Rain is made, deleted, made
  // again and then kept, which gives two made and one deleted. Snow is made for kind 1, kept for
  // kind 2 and deleted for the last kind 0.
  for (const Case c : {Case{0, true, false}, Case{1, false, true}, Case{2, true, true}, Case{0, true, false}}) {
    SCOPED_TRACE(c.kind);
    sv_Weather.winter_kind = c.kind;
    const GameTime t = Time(0, 6);
    sv_SetupWeather(&t, 0);
    EXPECT_EQ(sv_Weather.rain_emitter != nullptr, c.rain);
    EXPECT_EQ(sv_Weather.snow_emitter != nullptr, c.snow);
    // No hour has been applied yet, so the first update after a set-up takes effect whatever the
    // time.
    EXPECT_EQ(sv_Weather.current_hour, -1);
    EXPECT_EQ(g.colour_winter, c.kind ? 1 : 0);
  }
  // Made once each, kept while they stay, deleted when the kind drops them.
  EXPECT_EQ(g.rain_made, 2);
  EXPECT_EQ(g.snow_made, 1);
  EXPECT_EQ(g.rain_deleted, 1);
  EXPECT_EQ(g.snow_deleted, 1);
  // Three sky layers at every set-up: clear, faded, dark; the old ones gone.
  ASSERT_EQ(g.layers.size(), 3u);
  EXPECT_EQ(Layer(0)->texture, "Sky_Schoen_01");
  EXPECT_EQ(Layer(0)->alpha, 255);
  EXPECT_EQ(Layer(1)->alpha, 0);
  EXPECT_EQ(Layer(2)->texture, "sky_dunkel_01");
}

TEST_F(SvWeatherTest, EveryUniverseInUseGetsItsColoursAndTheCurrentOneStays) {
  g.in_use = {0, 3, 7};
  g.universe = 3;
  const GameTime t = Time(0, 6);
  // Colours are set for the current universe, so the set-up has to switch through 0, 3 and 7 and
  // must end on 3 again.
  sv_SetupWeather(&t, 1);
  EXPECT_EQ(g.colour_calls, 3);
  EXPECT_EQ(g.universe, 3);
}

// ---- daylight -----------------------------------------------------------------

TEST_F(SvWeatherTest, DaylightLevelsAndPhases) {
  struct Case {
    int round, hour, minute;
    int level, phase;
    float fraction;
  };
  // The phase is the level divided by 100 and the fraction is what remains: level 242 is phase 2
  // at 0.42. In the noon row, 5400 is the seconds since T2 at 10:30, and 25200 is the seconds from
  // T2 to T3, over which the level climbs from 200 to 400.
  const Case cases[] = {
      {0, 3, 0, 0, 0, 0.0f},      // before T0
      {0, 8, 30, 100, 1, 0.0f},   // season 0, T1 = 510 minutes
      {0, 10, 30, 200, 2, 0.0f},  // T2
      {0, 12, 0, 242, 2, 0.42f},  // 200 + 5400 x 200 / 25200
      {0, 21, 30, 600, 6, 0.0f},  // T5
      {0, 23, 0, 600, 6, 0.0f},
      {1, 5, 0, 0, 0, 0.0f},      // season 1, T0 = 300 minutes
      {3, 16, 0, 400, 4, 0.0f},   // season 3, T3 = 960 minutes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.round) + " " + std::to_string(c.hour) + ":" + std::to_string(c.minute));
    const GameTime t = Time(c.round, c.hour, c.minute);
    // Clearing the list leaves exactly the one phase call of this set-up to be checked.
    g.phases.clear();
    sv_SetupWeather(&t, 0);
    EXPECT_EQ(sv_DaylightLevel(&t), c.level);
    ASSERT_EQ(g.phases.size(), 1u);
    EXPECT_EQ(g.phases[0].phase, c.phase);
    EXPECT_NEAR(g.phases[0].fraction, c.fraction, 1e-5);
  }
}

TEST_F(SvWeatherTest, DaylightSettlesAndAUniverseChangeForcesAnUpdate) {
  GameTime t = Time(0, 12);
  sv_SetupWeather(&t, 0);
  ASSERT_EQ(g.phases.size(), 1u);
  EXPECT_EQ(g.phases[0].forced, 1);
  // A few minutes later: less than 10 levels, nothing new.
  t.minute = 5;
  // At 12:05 the level is 200 + 5700 x 200 / 25200 = 245, just 3 above the 242 of noon.
  sv_UpdateDaylight(&t);
  EXPECT_EQ(g.phases.size(), 1u);
  // Another universe: a full update, forced, at the same time.
  g.in_use.insert(2);
  g.universe = 2;
  sv_UpdateDaylight(&t);
  ASSERT_EQ(g.phases.size(), 2u);
  EXPECT_EQ(g.phases[1].forced, 1);
  // 40 minutes on in the same universe: 20 levels, unforced (< 100).
  t.minute = 45;
  sv_UpdateDaylight(&t);
  ASSERT_EQ(g.phases.size(), 3u);
  EXPECT_EQ(g.phases[2].forced, 0);
  // During a camera flight nothing is applied but the fog.
  g.flight = 1;
  t.hour = 18;
  // At 18:00 the level is past 400, far from the last one applied, so it is the flight alone that
  // holds the phase back.
  const size_t fogs = g.fogs.size();
  sv_UpdateDaylight(&t);
  EXPECT_EQ(g.phases.size(), 3u);
  EXPECT_EQ(g.fogs.size(), fogs + 1);
}

TEST_F(SvWeatherTest, AFlashBlendsTheFlashFogUntilItEnds) {
  const GameTime t = Time(0, 12);
  sv_SetupWeather(&t, 0);
  // The flash covers ticks 1000 to 1009: at 1009 its age is 9, below the duration of 10, and at
  // 1010 it is over.
  sv_Weather.lightning_start = 1000;
  sv_Weather.lightning_duration = 10;
  g.tick = 1009;
  g.fogs.clear();
  sv_UpdateDaylight(&t);
  ASSERT_EQ(g.fogs.size(), 1u);
  // Fraction 1 between presets 0 and 2 is the flash's fog in full.
  EXPECT_EQ(g.fogs[0], (std::array<float, 3>{0, 2, 1.0f}));
  g.tick = 1010;  // ended: back to the darkness blend
  sv_UpdateDaylight(&t);
  ASSERT_GE(g.fogs.size(), 2u);
  EXPECT_EQ(g.fogs[1][1], 1.0f);
}

// ---- the hourly weather --------------------------------------------------------

TEST_F(SvWeatherTest, RainUnderSnowFallsOnlyForOddIntensities) {
  struct Case {
    int kind, intensity, rain;
  };
  // Under kind 2 an odd intensity gives a fifth as rain, with the rest cut off: 999 / 5 = 199 and
  // 499 / 5 = 99. The even 1000 gives none. Kind 0 takes the intensity whole, odd or even.
  for (const Case c : {Case{2, 999, 199}, Case{2, 1000, 0}, Case{2, 499, 99}, Case{0, 1000, 1000}, Case{0, 149, 149}}) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.intensity));
    Day(c.kind, c.intensity);
    sv_UpdateWeather();
    EXPECT_EQ(sv_Weather.current_hour, 12);
    ASSERT_FALSE(g.rain_calls.empty());
    // Each emitter gets its amount first and its wind second, so the index tells the calls apart.
    // The wind value is cut toward zero: -999 / 2 is -499.
    EXPECT_EQ(g.rain_calls[0], (std::array<int, 4>{1, c.rain, 0, 71}));
    // The wind pushes against its direction: rain by half, snow by twice the strength.
    EXPECT_EQ(g.rain_calls[1], (std::array<int, 4>{2, -c.intensity / 2, 0, 71}));
    if (c.kind) {
      EXPECT_EQ(g.snow_calls[1], (std::array<int, 4>{2, -2 * c.intensity, 0, 71}));
    }
  }
}

TEST_F(SvWeatherTest, TheDarkLayerFollowsTheStrongestOfThreeHours) {
  struct Case {
    int intensity, alpha, ticks;
  };
  // The wet rows fit 96 + intensity x 64 / 1000: 150 gives 105.6, cut to 105, while 500 gives 128
  // and 1000 gives 160. A dry sky clears more slowly, in 178 ticks instead of 71.
  for (const Case c : {Case{0, 0, 178}, Case{150, 105, 71}, Case{500, 128, 71}, Case{1000, 160, 71}}) {
    SCOPED_TRACE(c.intensity);
    Day(0, 0);
    // The current hour, 12, stays dry, so the dark layer can get its alpha from the hour ahead
    // alone.
    sv_Weather.intensity[13] = c.intensity;  // the next hour counts
    sv_UpdateWeather();
    EXPECT_EQ(Layer(2)->target, c.alpha);
    EXPECT_EQ(Layer(2)->ticks, c.ticks);
  }
}

TEST_F(SvWeatherTest, ADryDayStaysOnTheLightPresetsAndTheLayersCrossFade) {
  const std::set<std::string> light = {"Sky_Schoen_01", "Sky_Schoen_02", "Sky_Leicht_01", "Sky_Leicht_02"};
  Day(0, 0);
  for (int h = 0; h < 24; ++h) {
    gm_CurrentTime.hour = static_cast<uint16_t>(h);
    const std::string before1 = Layer(1)->texture, before0 = Layer(0)->texture;
    // The alpha is read before the update, because it decides which of the two layers takes a new
    // preset: the one that can't be seen at that moment.
    const int alpha = Layer(1)->alpha;
    sv_UpdateWeather();
    EXPECT_TRUE(light.count(Layer(0)->texture)) << Layer(0)->texture;
    EXPECT_TRUE(light.count(Layer(1)->texture)) << Layer(1)->texture;
    // Layer 1 fades in over a new preset, then out while layer 0 takes one.
    if (alpha == 0) {
      EXPECT_NE(Layer(1)->texture, before1);
      EXPECT_EQ(Layer(1)->target, 255);
    } else {
      EXPECT_NE(Layer(0)->texture, before0);
      EXPECT_EQ(Layer(1)->target, 0);
    }
    EXPECT_EQ(Layer(1)->ticks, 107);
    // The fake does not run fades. Without this line layer 1 would stay at 0 and the fade-out
    // branch would not be reached.
    Layer(1)->alpha = Layer(1)->target;  // the fade is over by the next hour
    EXPECT_EQ(Layer(2)->target, 0);
  }
  // Heavy rain takes the heavy table.
  Day(0, 1000);
  Layer(1)->alpha = 0;
  sv_UpdateWeather();
  EXPECT_TRUE(Layer(1)->texture == "sky_schwer_01" || Layer(1)->texture == "sky_schwer_02" ||
              Layer(1)->texture == "sky_dunkel_01");
  // The layers get the wind's speed itself (the sky scales it): with the wind
  // at strength 1 and intensity 1000, m = 1150 / 8.
  const float m = (1000.0f + 150.0f) * 0.125f;
  // With m = 143.75 the three speeds are 107.8125, 143.75 and 215.625, so the layers slide past
  // one another.
  EXPECT_FLOAT_EQ(Layer(0)->speed, m * 0.75f);
  EXPECT_FLOAT_EQ(Layer(1)->speed, m);
  EXPECT_FLOAT_EQ(Layer(2)->speed, m * 1.5f);
}

TEST_F(SvWeatherTest, WithoutASkyOnlyTheEmittersChange) {
  Day(0, 500);
  g.sky = false;
  // A mark the weather code would not write itself: if it is still there afterwards, no fade was
  // started. Day ran while the sky existed, so the layers are there to be looked at.
  Layer(1)->target = -7;
  sv_UpdateWeather();
  // The two calls are the amount of rain and its wind.
  EXPECT_EQ(g.rain_calls.size(), 2u);
  EXPECT_EQ(Layer(1)->target, -7);
}

// ---- the effects -----------------------------------------------------------------

TEST_F(SvWeatherTest, ThunderRollsByTheHoursThunderAndStormsRollMoreOften) {
  Day(0, 1000);
  // Counts the claps of 30000 effect frames within hour 12. The sample is large because each clap
  // is a random roll.
  auto claps = [](int thunder) {
    sv_Weather.thunder[12] = thunder;
    g.thunders = 0;
    for (int i = 0; i < 30000; ++i) sv_WeatherEffects();
    return g.thunders;
  };
  EXPECT_EQ(claps(0), 0);
  const int one = claps(1), storm = claps(3);
  EXPECT_GT(one, 50);
  // Thunder 3 must clap more than three times as often as thunder 1, so the rate grows faster than
  // the value itself. The upper bound keeps it below six times.
  EXPECT_GT(storm, 3 * one);
  EXPECT_LT(storm, 6 * one);
  // A clap's flash lasts 8 to 15 ticks from the tick it rolled.
  EXPECT_EQ(sv_Weather.lightning_start, g.tick);
  EXPECT_GE(sv_Weather.lightning_duration, 8);
  EXPECT_LE(sv_Weather.lightning_duration, 15);
  // The same effect calls also draw the rain, so the count shows that the emitter was not skipped.
  EXPECT_GT(g.draws, 0);
}

TEST_F(SvWeatherTest, SunRaysFollowAShowerEndingAtNoonInTheTownOnly) {
  for (int universe : {0, 1}) {
    SCOPED_TRACE(universe);
    Day(0, 0);
    // Hour 11 is wet and hour 12 is dry, which makes 12 the hour after the shower.
    sv_Weather.intensity[11] = 500;
    g.universe = universe;
    // The counters are cleared for each universe, or the rays made in the town would count for the
    // other one.
    g.rays = g.rays_made = g.rays_faded = 0;
    auto frames = [](int hour, int minute) {
      gm_CurrentTime.hour = static_cast<uint16_t>(hour);
      gm_CurrentTime.minute = minute;
      // Many frames at one minute show that the rays are made once and not again with every frame.
      for (int i = 0; i < 200; ++i) sv_WeatherEffects();
    };
    // Both limits lie after minute 30: nothing at 12:30 and rays at 12:31, then still there at
    // 13:30 and faded at 13:31.
    frames(12, 30);
    EXPECT_EQ(g.rays_made, 0);
    frames(12, 31);
    EXPECT_EQ(g.rays_made, universe == 0 ? 1 : 0);
    frames(13, 30);
    EXPECT_EQ(g.rays_faded, 0);
    frames(13, 31);
    EXPECT_EQ(g.rays_faded, universe == 0 ? 1 : 0);
    EXPECT_EQ(sv_SunRayHour(), -1);
  }
  // The T key brings them at once between 11:00 and 17:59.
  g.universe = 0;
  g.key_t = true;
  // Hour 10 is just before the allowed span, so the held key must do nothing.
  gm_CurrentTime.hour = 10;
  sv_WeatherEffects();
  EXPECT_EQ(g.rays, 0);
  gm_CurrentTime.hour = 15;
  sv_WeatherEffects();
  EXPECT_EQ(g.rays, 1);
  EXPECT_EQ(sv_SunRayHour(), 15);
}

TEST_F(SvWeatherTest, TheFrameHooksBringANewDayUpToDateAtOnce) {
  sv_InstallWeather();
  ASSERT_TRUE(sv_Hooks.weather_effects && sv_Hooks.scene_has_weather && cm_SessionHk.sv_SetupWeather);
  Day(0, 500);
  EXPECT_EQ(sv_Weather.current_hour, -1);
  EXPECT_EQ(sv_Hooks.scene_has_weather(), 1);
  sv_Hooks.weather_effects();
  EXPECT_EQ(sv_Weather.current_hour, 12);
  EXPECT_EQ(g.rain_calls.size(), 2u);
  // A second frame in the same hour adds no calls, so the emitters are not set anew with every
  // frame.
  sv_Hooks.weather_effects();
  EXPECT_EQ(g.rain_calls.size(), 2u);
  g.sky = false;
  EXPECT_EQ(sv_Hooks.scene_has_weather(), 0);
  // The hook tables are global and outlive the test, so they are emptied for the tests that
  // follow.
  sv_Hooks = sv_FrameHooks{};
  cm_SessionHk = cm_SessionHooks{};
  ls_Wetter = ls_WeatherServices{};
}

// ---- the saved part ---------------------------------------------------------------

// A file tree of one file in the test's folder: the memory files need an
// open tree.
void OpenFiles() {
  std::FILE* f = std::fopen("tree.txt", "w");
  ASSERT_NE(f, nullptr);
  std::fputs("weather\n", f);
  std::fclose(f);
  // The static runs m_init once per process however often files are opened, while vfs_init runs at
  // each call. The comma expression makes the result true.
  static const bool memory = (m_init(64), true);
  ASSERT_TRUE(memory);
  ASSERT_EQ(vfs_init("./", 0), 1);
}

std::vector<uint8_t> SaveSection() {
  OpenFiles();
  std::vector<uint8_t> block(4096);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(ls_SaveWetter(f), 1);
  const int n = vfs_fclose(f);
  // Closing a memory file returns the number of bytes written, so the block shrinks to the section
  // itself. Zero or a negative result leaves it empty.
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return block;
}

// The bytes are taken by value because the memory file wants a writable buffer, and the caller's
// copy must stay as it is for later comparisons.
int LoadSection(std::vector<uint8_t> b, int checking) {
  OpenFiles();
  t_vfs_file* f = vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "RN");
  ls_Checking = checking;
  const int ok = ls_LoadWetter(f);
  // The flag is global, so it goes back to 0 before another load can see it.
  ls_Checking = 0;
  vfs_fclose(f);
  return ok;
}

// System message 0 of one round and seed, on a machine with its own past.
std::vector<uint8_t> Machine(unsigned past, int32_t round, int32_t seed) {
  sv_ResetWeather();
  // The past sets an own seed, an own previous day and a different number of extra draws: 1 for
  // past 1 and 77 % 17 = 9 for past 77. None of it may show in the saved bytes once the message
  // has been carried out.
  pl_srand(past);
  Chances(60, 10);
  GameTime before = Time(round - 1, 0);
  sv_SetupWeather(&before, 1);
  for (unsigned i = 0; i < past % 17; ++i) pl_rand();
  // The message number is one byte at offset 16, the round takes four bytes from 17, and the seed
  // follows at 21.
  cm_Command c{};
  cm_Set8(&c, 16, 0);
  cm_Set32(&c, 17, round);
  cm_Set32(&c, 21, seed);
  cm_StatusEntry s{};
  // The weather is reached through the session hook, so sv_InstallWeather must have run before
  // this.
  cm_ExSysMessage(&c, &s);
  return SaveSection();
}

TEST_F(SvWeatherTest, TwoMachinesGivenOneSystemMessageSaveTheSameWeather) {
  sv_InstallWeather();
  ls_Version = LS_VERSION;
  // Round 6 is season 2 and round 11 is winter, so both ways of drawing a day are compared.
  for (int32_t round : {6, 11}) {
    const std::vector<uint8_t> a = Machine(1, round, 90125), b = Machine(77, round, 90125);
    ASSERT_EQ(a.size(), 388u);
    EXPECT_EQ(a, b);
    // A seed that differs by one must give another day. Otherwise equal bytes could just mean that
    // the seed is ignored.
    EXPECT_NE(a, Machine(1, round, 90126));
  }
  sv_Hooks = sv_FrameHooks{};
  cm_SessionHk = cm_SessionHooks{};
  ls_Wetter = ls_WeatherServices{};
}

TEST_F(SvWeatherTest, ALoadTakesTheDayAndASetUpWithoutNewDayRebuildsTheRest) {
  sv_InstallWeather();
  ls_Version = LS_VERSION;
  Chances(100, 0);
  GameTime t = Time(3, 0);
  sv_SetupWeather(&t, 1);
  const std::vector<uint8_t> saved = SaveSection();
  const std::vector<uint8_t> encoded = Encoded();
  // The section is the encoded record and nothing more, with no header around it.
  EXPECT_EQ(saved, encoded);
  // Another day, then the load: the check pass stores nothing.
  pl_srand(99);
  t = Time(1, 0);
  sv_SetupWeather(&t, 1);
  // The check pass accepts the data and still leaves the current day in place. The second pass is
  // the one that stores.
  ASSERT_EQ(LoadSection(saved, 1), 1);
  EXPECT_NE(Encoded(), encoded);
  ASSERT_EQ(LoadSection(saved, 0), 1);
  EXPECT_EQ(Encoded(), encoded);
  t = Time(3, 0);
  // Without the new-day flag no weather is drawn, so the loaded hours stay. The emitters are not
  // among the saved bytes and have to be made again here.
  sv_SetupWeather(&t, 0);
  EXPECT_EQ(Encoded(), encoded);
  EXPECT_EQ(sv_Weather.current_hour, -1);
  EXPECT_NE(sv_Weather.snow_emitter, nullptr);  // winter 1 or 2
  // The view's own reader refuses what the section reader refuses.
  std::vector<uint8_t> bad = encoded;
  const int32_t kind = 3;
  // The winter kind is the first value of the record and 3 lies outside 0 to 2. memcpy is used
  // because the byte buffer holds no int32_t object.
  std::memcpy(bad.data(), &kind, 4);
  EXPECT_EQ(sv_DecodeWeather(bad.data(), 1), 0);
  EXPECT_EQ(LoadSection(bad, 1), 0);
  // A refused record must leave the current weather untouched, with nothing half stored.
  EXPECT_EQ(Encoded(), encoded);
  // A cut section is refused.
  EXPECT_EQ(LoadSection(std::vector<uint8_t>(saved.begin(), saved.end() - 1), 1), 0);
  sv_Hooks = sv_FrameHooks{};
  cm_SessionHk = cm_SessionHooks{};
  ls_Wetter = ls_WeatherServices{};
}

}  // namespace
