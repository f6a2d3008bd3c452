// The weather on the engine itself, opened offscreen: the lights' phase
// colours by mark and winter, the phases' base fog colours, the sky's three
// layers, and the fogs of a dark sky and of a flash.
#include <gtest/gtest.h>

#include <cstring>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3sky.h"
#include "gm.h"
#include "sv_weather.h"

namespace {

class SvWeatherEngineTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    if (HasFatalFailure()) return;
    sv_SetWeatherEngine(nullptr);
    sv_ResetWeather();
    // A town universe with day-phase presets: its base fogs, a dark sky's,
    // a flash's.
    for (int p = 0; p < 7; ++p) {
      d3_W.phase[p].ambient[0] = 10.0f * p;
      d3_W.phase[p].fog[0] = {0x808080, 1000, 5000};
      d3_W.phase[p].fog[1] = {0x202020, 300, 2000};
      d3_W.phase[p].fog[2] = {0xF0F0F0, 200, 3000};
    }
    d3_Universes[0].loaded = 1;
    gm_AktStadt = 0;
    const int none[4] = {0, 0, 0, 0};
    sv_SetWeatherChances(none, none);
  }
  void TearDown() override {
    sv_ResetWeather();
    d3sky_Close();
    D3Test::TearDown();
  }
  static tp_d3object* Sun(const char* name, bool marked) {
    tp_d3object* l = SpawnObject(D3_PLIGHT, name);
    if (marked) l->flags_b |= D3FB_PLIGHTOFF;
    d3_LinkObjectToUniverse(l);
    return l;
  }
};

TEST_F(SvWeatherEngineTest, LightsAndFogsTakeTheSeasonsColours) {
  struct Case {
    int round;     // season 3 is winter
    float sun[3];  // phase 3, ordinary and marked
    float marked[3];
    uint32_t fog3;  // phase 3's base fog
  };
  const Case cases[] = {
      {4, {255, 206, 123}, {255, 194, 117}, 0x634E28},
      {7, {142, 199, 221}, {147, 182, 197}, 0x142037},
  };
  tp_d3object* sun = Sun("pSonne", false);
  tp_d3object* floor_sun = Sun("pBodenSonne", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.round);
    const GameTime t{c.round, 12, 0, 0};
    sv_SetupWeather(&t, 1);
    EXPECT_EQ(sv_Weather.winter_kind != 0, c.round % 4 == 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(sun->light_info->key[3].colour[i], c.sun[i]);
      EXPECT_EQ(floor_sun->light_info->key[3].colour[i], c.marked[i]);
    }
    EXPECT_EQ(d3_W.phase[3].fog[0].colour, c.fog3);
    EXPECT_EQ(d3_Universes[0].phase[3].fog[0].colour, c.fog3);
  }
}

TEST_F(SvWeatherEngineTest, TheSkyHasThreeLayersAndTheFlashTakesItsFog) {
  const GameTime t{5, 12, 0, 0};
  sv_SetupWeather(&t, 1);
  tp_sky* sky = d3sky_CurrentSky();
  ASSERT_NE(sky, nullptr);
  int layers = 0;
  for (tp_skylayer* l = sky->layers; l; l = l->next) ++layers;
  EXPECT_EQ(layers, 3);
  ASSERT_NE(sv_Weather.sky_layers[2], nullptr);
  EXPECT_EQ(sv_Weather.sky_layers[0]->alpha, 255);
  EXPECT_EQ(sv_Weather.sky_layers[2]->alpha, 0);
  // A second set-up replaces the layers instead of adding to them.
  sv_SetupWeather(&t, 0);
  layers = 0;
  for (tp_skylayer* l = sky->layers; l; l = l->next) ++layers;
  EXPECT_EQ(layers, 3);
  // Clear sky: the base fog; a flash: the flash's fog.
  EXPECT_EQ(d3_Fog.colour & 0xFFFFFF, d3_W.fog_preset[0].colour & 0xFFFFFF);
  sv_Weather.lightning_start = 0;
  sv_Weather.lightning_duration = 1 << 30;
  sv_UpdateDaylight(&t);
  EXPECT_EQ(d3_Fog.colour & 0xFFFFFF, 0xF0F0F0u);
  EXPECT_EQ(d3_Fog.end, 3000.0f);
}

}  // namespace
