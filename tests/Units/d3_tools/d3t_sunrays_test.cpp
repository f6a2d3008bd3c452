// Sun rays: placement at the camera, facing and pitch factors, fades, the
// universe switch and the sample model.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "d3_fixture.h"
#include "d3_io.h"
#include "d3t.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr float kPi = 3.14159265f;

class SunRays : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    tb_Ticks.store(5000);
    cam = d3_ActiveCamera;
    ASSERT_NE(cam, nullptr);
    // The rays' model in memory; the sample file is tested on its own.
    tp_stockobject* model = d3_fixture::AddCubeModel("sonnenstrahlen", 50.0f, nullptr, false);
    ASSERT_NE(model, nullptr);
    ++model->refs;  // kept while the rays come and go
    light = SpawnObject(D3_PLIGHT, "pLicht");
    const tp_vec la{-0.6f, kLightY, 0.0f};
    d3_SetObjectAngle(light, &la);
    d3_LinkObjectToUniverse(light);
  }
  void TearDown() override {
    vfs_exit(0);
    D3Test::TearDown();
  }
  // The camera's heading relative to the light's y angle, its pitch.
  void Look(float heading, float pitch) {
    const tp_vec a{pitch, kLightY + heading, 0.0f};
    d3_SetObjectAngle(cam, &a);
  }
  static int Alpha(tp_d3object* o) { return o->cur_inst->transparency & 255; }
  static constexpr float kLightY = 0.7f;
  tp_d3object* cam = nullptr;
  tp_d3object* light = nullptr;
};

TEST(SunRaysSmoothStep, Table) {
  struct Case {
    float a, b, x, y;
  };
  const Case cases[] = {{0, 1, -1, 0}, {0, 1, 0, 0}, {0, 1, 0.5f, 0.5f}, {0, 1, 0.25f, 0.15625f},
                        {0, 1, 1, 1},  {0, 1, 2, 1}, {-2, 0, -1, 0.5f},  {1, 3, 2.5f, 0.84375f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(d3t_SmoothStep(c.a, c.b, c.x), c.y) << c.a << " " << c.b << " " << c.x;
}

TEST_F(SunRays, CreationStandsAtTheCameraTurnedToTheLight) {
  const tp_vec cp{10, 200, -30};
  d3_SetObjectPos(cam, &cp);
  tp_d3object* o = d3t_CreateSunRays();
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(d3t_SunRays(), o);
  EXPECT_EQ(o->pos.x, 10.0f);
  EXPECT_EQ(o->pos.y, 200.0f);
  EXPECT_EQ(o->angles.x, 0.0f);
  EXPECT_FLOAT_EQ(o->angles.y, kLightY);
  EXPECT_EQ(o->flags_c & 0x03, 0x03);
  EXPECT_EQ(o->flags_a & D3FA_SAVED, 0);
  EXPECT_EQ(o->flags_d & D3FD_QUADTREE, 0);
  EXPECT_EQ(o->klass, 5);
  EXPECT_EQ(o->group_mask, 1);
  // The fade-in has just begun: transparent, nothing shows.
  EXPECT_EQ(o->cur_inst->transparency, 0x10000);
  EXPECT_NE(o->flags_b & D3FB_TRANSPARENT, 0);
  // It follows the camera; its heading creeps towards the light's.
  const tp_vec cp2{-40, 210, 0};
  d3_SetObjectPos(cam, &cp2);
  const tp_vec la{-0.6f, kLightY + 1.0f, 0.0f};
  d3_SetObjectAngle(light, &la);
  d3t_Frame();
  EXPECT_EQ(o->pos.x, -40.0f);
  EXPECT_EQ(o->pos.y, 210.0f);
  EXPECT_NEAR(o->angles.y, kLightY + 0.0002f, 1e-6f);
  // At most one: a second creation replaces the first.
  tp_d3object* again = d3t_CreateSunRays();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(d3t_SunRays(), again);
  EXPECT_EQ(d3t_FindObjectByName("sonnenstrahlen", 0), again);
}

TEST_F(SunRays, AlphaFollowsHeadingPitchAndFade) {
  struct Case {
    const char* what;
    float heading, pitch;  // of the camera, relative to the light's y angle
    uint32_t ticks;        // since creation
    int alpha;
  };
  const Case cases[] = {
      {"facing the light, level, faded in", kPi, 0, 600, 128},
      {"halfway through the fade-in", kPi, 0, 250, 64},
      {"the other side round", -kPi, 0, 600, 128},
      {"turned away by less than 0.35 pi", 0.34f * kPi, 0, 600, 0},
      {"turned away by exactly 0.35 pi", 0.35f * kPi, 0, 600, 0},
      {"not facing at all", 0, 0, 600, 0},
      {"midway in the facing ramp", 0.675f * kPi, 0, 600, 64},
      {"looking down 3 pi / 8", kPi, -3 * kPi / 8, 600, 0},
      {"looking down further", kPi, -1.4f, 600, 0},
      {"looking down 3 pi / 16", kPi, -3 * kPi / 16, 600, 64},
      {"looking up", kPi, 0.3f, 600, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tb_Ticks.store(5000);
    Look(c.heading, c.pitch);
    tp_d3object* o = d3t_CreateSunRays();
    ASSERT_NE(o, nullptr);
    tb_Ticks.store(5000 + c.ticks);
    d3t_Frame();
    EXPECT_NEAR(Alpha(o), c.alpha, 1);
    EXPECT_NE(o->cur_inst->transparency & 0x10000, 0);  // transparent even at full alpha
    d3t_DeleteSunRays(o);
    EXPECT_EQ(d3t_SunRays(), nullptr);
  }
}

TEST_F(SunRays, HalfFadeInGivesExactly64) {
  Look(kPi, 0);
  tp_d3object* o = d3t_CreateSunRays();
  tb_Ticks.store(5250);
  d3t_Frame();
  EXPECT_EQ(Alpha(o), 64);
  // A late frame well after the fade-in never wraps the alpha round.
  tb_Ticks.store(5000 + 1000);
  d3t_Frame();
  EXPECT_EQ(Alpha(o), 128);
}

TEST_F(SunRays, FadeOutDeletesAfter500Ticks) {
  Look(kPi, 0);
  tp_d3object* o = d3t_CreateSunRays();
  tb_Ticks.store(6000);
  d3t_Frame();
  EXPECT_EQ(Alpha(o), 128);
  const uint32_t handle = d3_ObjectHandle(o);
  d3t_FadeOutSunRays(o, 77);
  tb_Ticks.store(6250);
  d3t_Frame();
  EXPECT_EQ(Alpha(o), 64);
  tb_Ticks.store(6499);
  d3t_Frame();
  EXPECT_NE(d3t_SunRays(), nullptr);
  tb_Ticks.store(6500);
  d3t_Frame();
  EXPECT_EQ(d3t_SunRays(), nullptr);
  EXPECT_EQ(d3_HandleObject(handle), nullptr);
  EXPECT_EQ(d3t_FindObjectByName("sonnenstrahlen", 0), nullptr);
  d3t_Frame();  // nothing left to update
}

TEST_F(SunRays, OtherUniverseIsNotUpdatedAndDeletionReturnsToTheCurrent) {
  Look(kPi, 0);
  tp_d3object* o = d3t_CreateSunRays();
  ASSERT_NE(o, nullptr);
  tb_Ticks.store(5100);
  d3t_Frame();
  const int before = Alpha(o);
  EXPECT_EQ(before, 25);  // 0.2 x 128
  ASSERT_TRUE(d3_SelectUniverse(1, 0));
  d3_CreateCameras();
  tb_Ticks.store(5300);
  d3t_Frame();
  EXPECT_EQ(Alpha(o), before);  // not in the current universe: left alone
  const uint32_t handle = d3_ObjectHandle(o);
  d3t_DeleteSunRays(o);
  EXPECT_EQ(d3_HandleObject(handle), nullptr);
  EXPECT_EQ(d3t_SunRays(), nullptr);
  EXPECT_EQ(d3_CurrentUniverse, 1);
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  EXPECT_EQ(d3t_FindObjectByName("sonnenstrahlen", 0), nullptr);
}

TEST_F(SunRays, WithoutTheModelNothingIsMade) {
  ASSERT_NE(d3_FindStockObject("sonnenstrahlen"), nullptr);
  D3Test::TearDown();  // a fresh engine without the in-memory model
  D3Test::SetUp();
  vfs_exit(0);
  EXPECT_EQ(d3t_CreateSunRays(), nullptr);
  EXPECT_EQ(d3t_SunRays(), nullptr);
  d3t_FadeOutSunRays(nullptr, 0);
  d3t_DeleteSunRays(nullptr);
  d3t_UpdateSunRays(nullptr);
}

// The sample model: transparent two-sided ray quads with our own texture.
TEST_F(SunRays, SampleModelLoads) {
  const fs::path data = zt_GameData("/gfx");
  if (!fs::exists(data / "objects/sonnenstrahlen.bgf")) GTEST_SKIP() << "sample data not built";
  D3Test::TearDown();
  D3Test::SetUp();
  vfs_exit(0);
  ASSERT_EQ(vfs_init(data.c_str(), 0), 1);
  d3_SetBasePath("objects/");
  ts_SetTexturePath("textures/");
  cam = d3_ActiveCamera;
  tp_stockobject* s = d3_LoadStockModel("sonnenstrahlen", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->poly_count, 20);  // ten quads
  ASSERT_EQ(s->texture_count, 1);
  ASSERT_NE(s->textures[0], nullptr);
  EXPECT_STRCASEEQ(s->textures[0]->name, "Sonnenstrahl");
  EXPECT_NE(s->textures[0]->flags & TS_TWOSIDED, 0);
  light = SpawnObject(D3_PLIGHT, "pLicht");
  const tp_vec la{-0.6f, kLightY, 0.0f};
  d3_SetObjectAngle(light, &la);
  d3_LinkObjectToUniverse(light);
  Look(kPi, 0);
  tp_d3object* o = d3t_CreateSunRays();
  ASSERT_NE(o, nullptr);
  tb_Ticks.store(5000 + 500);
  d3t_Frame();
  EXPECT_EQ(Alpha(o), 128);
  d3_Frame();
}

}  // namespace
