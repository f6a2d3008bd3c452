// Lights: the frame's lists, the lights each object gets, the device light
// records, r-light flicker, lit pixels; the mirror's reflection.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_lights.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "tb.h"

namespace {

using d3_fixture::AddCubeModel;
using d3_fixture::AddModelObject;
using d3_fixture::MakeColourTexture;

class LightTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    white = MakeColourTexture("white", 0xFFFFFFFF);
    red = MakeColourTexture("red", 0xFFFF0000);
    for (float& a : d3_W.ambient) a = 0;
    d3_SetFog(0, 0, 0);
  }
  void TearDown() override {
    d3_LightsOn = 1;
    d3_Close();
    pl_gfx8_Release(white.device);
    pl_gfx8_Release(red.device);
    D3Test::TearDown();
  }
  // A light of the kind the name gives, linked at the top level.
  static tp_d3object* Light(const char* name, tp_vec pos, tp_vec colour, float range, float intensity) {
    tp_d3object* l = SpawnObject(D3_LIGHT, name);
    d3_SetObjectPos(l, &pos);
    l->colour[0] = colour.x;
    l->colour[1] = colour.y;
    l->colour[2] = colour.z;
    l->light[0] = range;
    l->light[1] = intensity;
    l->light[2] = 1.0f;
    d3_LinkObjectToUniverse(l);
    return l;
  }
  // A point light put straight into the frame's list with its camera-space position.
  static tp_d3object* Listed(const char* name, tp_vec cam, float range, float intensity) {
    tp_d3object* l = Light(name, cam, {255, 255, 255}, range, intensity);
    l->cam_vec = cam;
    l->frame_next = d3_PointLights;
    d3_PointLights = l;
    return l;
  }
  static std::vector<tp_d3object*> Given() {
    tp_d3object* out[8];
    const int n = d3_LastObjectLights(out);
    return std::vector<tp_d3object*>(out, out + n);
  }
  static uint32_t Pixel(int x, int y) {
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    return px[static_cast<size_t>(y) * 640 + x] & 0xFFFFFF;
  }
  static void ExpectRgb(uint32_t p, int r, int g, int b) {
    EXPECT_NEAR(static_cast<int>((p >> 16) & 255), r, 3) << std::hex << p;
    EXPECT_NEAR(static_cast<int>((p >> 8) & 255), g, 3) << std::hex << p;
    EXPECT_NEAR(static_cast<int>(p & 255), b, 3) << std::hex << p;
  }
  tp_texture white{}, red{};
};

// Nine test points: eight corners far away, the centre at the origin.
struct Points {
  tp_vec p[9];
  Points() {
    for (int i = 0; i < 8; ++i) p[i] = tp_vec{(i & 1) ? 1000.0f : -1000.0f, (i & 2) ? 1000.0f : -1000.0f, 1000.0f};
    p[8] = tp_vec{0, 0, 0};
  }
};

TEST_F(LightTest, PointLightsByRangeAndDistance) {
  Points pts;
  tp_d3object* far_away = Listed("far", {0, 0, 50}, 40, 1000);   // out of range of all 9 points
  tp_d3object* at_centre = Listed("at", {0, 0, 0}, 10, 1000);    // distance 0 counts as 1
  tp_d3object* near_by = Listed("near", {0, 0.5f, 0}, 10, 1500);  // also 1: and brighter
  tp_d3object* sized = Listed("sized", {0, 6, 0}, 5, 10);         // 6 - light size 4 / 2 = 4: in range
  pl_gfx8_SetTrace(1);
  d3_SetObjectLights(4.0f, 1.0f, pts.p, nullptr, nullptr);
  const pl_gfx8_trace* t = nullptr;
  const size_t n = pl_gfx8_GetTrace(&t);
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(Given(), (std::vector<tp_d3object*>{near_by, at_centre, sized}));
  (void)far_away;
  // Lights 3 to 7 off, 0 to 2 set as point lights and on.
  std::vector<uint32_t> off, on, set;
  for (size_t i = 0; i < n; ++i) {
    if (t[i].call == PL_TRACE_LIGHTENABLE) (t[i].b ? on : off).push_back(t[i].a);
    if (t[i].call == PL_TRACE_LIGHT) {
      set.push_back(t[i].a);
      EXPECT_EQ(t[i].b, static_cast<uint32_t>(PL_LIGHT_POINT));
    }
  }
  EXPECT_EQ(off, (std::vector<uint32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(on, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(set, on);
}

TEST_F(LightTest, PLightsComeFirstAndEightAtMost) {
  Points pts;
  Listed("bright", {0, 0, 0}, 100, 1e6f);
  std::vector<tp_d3object*> p;
  for (int i = 0; i < 9; ++i) {
    tp_d3object* l = Light("psun", {0, 0, 0}, {255, 255, 255}, 0, 1);
    l->frame_next = d3_PLights;
    d3_PLights = l;
    p.push_back(l);
  }
  pl_gfx8_SetTrace(1);
  d3_SetObjectLights(0.0f, 1.0f, pts.p, nullptr, nullptr);
  const pl_gfx8_trace* t = nullptr;
  const size_t n = pl_gfx8_GetTrace(&t);
  int directional = 0, enabled = 0;
  for (size_t i = 0; i < n; ++i) {
    directional += t[i].call == PL_TRACE_LIGHT && t[i].b == static_cast<uint32_t>(PL_LIGHT_DIRECTIONAL);
    enabled += t[i].call == PL_TRACE_LIGHTENABLE && t[i].b == 1;
    EXPECT_FALSE(t[i].call == PL_TRACE_LIGHT && t[i].b == static_cast<uint32_t>(PL_LIGHT_POINT));
  }
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(directional, 8);
  EXPECT_EQ(enabled, 8);
  const std::vector<tp_d3object*> given = Given();
  ASSERT_EQ(given.size(), 8u);
  for (tp_d3object* g : given) EXPECT_EQ(g->type, D3_PLIGHT);
}

TEST_F(LightTest, LightPassListsLitLightsAndSLightsOnlyForShadows) {
  ASSERT_TRUE(AddCubeModel("cube", 50, &white));
  tp_d3object* mesh = AddModelObject("cube", {0, 0, 0});
  tp_d3object* lamp = Light("lamp", {10, 20, 30}, {255, 255, 255}, 100, 10);
  tp_d3object* rlamp = Light("rlamp", {0, 0, 0}, {255, 255, 255}, 100, 10);
  Light("dark", {0, 0, 0}, {255, 255, 255}, 100, 0);  // intensity 0: skipped
  tp_d3object* sun = Light("psun", {0, 0, 0}, {255, 255, 255}, 0, 10);
  tp_d3object* off = Light("poff", {0, 0, 0}, {255, 255, 255}, 0, 10);
  off->flags_b |= D3FB_PLIGHTOFF;
  for (int i = 0; i < 5; ++i) Light("shadow", {0, 100, 0}, {255, 255, 255}, 1000, 1e6f);
  for (int shadows : {0, 1}) {
    SCOPED_TRACE(shadows);
    d3_LightPass(d3_ActiveCamera, shadows);
    EXPECT_EQ(d3_LightCount(D3_LIGHT), 2);
    EXPECT_EQ(d3_LightCount(D3_PLIGHT), 1);
    EXPECT_EQ(d3_LightCount(D3_SLIGHT), shadows ? 4 : 0);
    EXPECT_EQ(d3_VisibleMeshes, mesh);
    EXPECT_EQ(d3_PLights, sun);
    EXPECT_TRUE((d3_PointLights == lamp && lamp->frame_next == rlamp) ||
                (d3_PointLights == rlamp && rlamp->frame_next == lamp));
    // Camera-space values: the camera stands at z -256 looking along z.
    EXPECT_NEAR(lamp->cam_vec.x, 10, 1e-3);
    EXPECT_NEAR(lamp->cam_vec.y, 20, 1e-3);
    EXPECT_NEAR(lamp->cam_vec.z, 286, 1e-3);
    EXPECT_NEAR(sun->cam_vec.z, 1, 1e-5);
    // The strong s-lights never reach the device.
    d3_SetObjectLights(0.0f, 1.0f, mesh->cur_inst->light_points, nullptr, nullptr);
    for (tp_d3object* g : Given()) EXPECT_NE(g->type, D3_SLIGHT);
  }
}

TEST_F(LightTest, DeviceLightRecords) {
  tp_d3object* lamp = Light("lamp", {0, 0, 0}, {255, 128, 0}, 300, 200);
  lamp->light[2] = 2.0f;
  lamp->cam_vec = tp_vec{1, 2, 3};
  lamp->light_info->flicker_factor = 0.5f;
  tp_matrix mp;
  pl_MatrixTranslation(&mp, 10, 0, 0);
  pl_gfx8_light l;
  d3_MakeDeviceLight(3, lamp, 1.5f, &mp, nullptr, &l);
  EXPECT_EQ(l.type, PL_LIGHT_POINT);
  EXPECT_FLOAT_EQ(l.pos[0], 11);
  EXPECT_FLOAT_EQ(l.range, 300);
  EXPECT_NEAR(l.att0, 1.1920929e-7f, 1e-12);
  EXPECT_NEAR(l.att2, 2 * 1 + 1 + 1.1920929e-7f, 1e-6);
  const float f = 0.039215688f * 200 * 0.5f * 1.5f;
  EXPECT_FLOAT_EQ(l.diffuse[0], f * 255);
  EXPECT_FLOAT_EQ(l.diffuse[1], f * 128);
  EXPECT_FLOAT_EQ(l.diffuse[3], 1.0f);

  // A p-light on a class-1 object: 0.6 of it as ambient, 0.4 as diffuse;
  // the direction turned by the direction transform.
  tp_d3object* sun = Light("psun", {0, 0, 0}, {255, 100, 50}, 0, 1000);
  sun->cam_vec = tp_vec{0, 0, 1};
  tp_matrix md;
  pl_MatrixScaling(&md, 1, 1, -1);
  d3_MakeDeviceLight(D3L_AMBIENTSHARE | 2, sun, 2.0f, nullptr, &md, &l);
  const float g = 2.0f * 3.9215688e-6f * 1000;
  EXPECT_EQ(l.type, PL_LIGHT_DIRECTIONAL);
  EXPECT_FLOAT_EQ(l.dir[2], -1);
  EXPECT_NEAR(l.range, 1.8446743e19f, 1e13);
  EXPECT_FLOAT_EQ(l.ambient[0], g * 255 * 0.6f);
  EXPECT_FLOAT_EQ(l.diffuse[0], g * 0.4f * 255);
  EXPECT_FLOAT_EQ(l.diffuse[2], g * 0.4f * 50);
}

TEST_F(LightTest, LightsOffLeavesTheDeviceAlone) {
  Points pts;
  Listed("lamp", {0, 0, 0}, 100, 100);
  d3_LightsOn = 0;
  pl_gfx8_SetTrace(1);
  d3_SetObjectLights(0.0f, 1.0f, pts.p, nullptr, nullptr);
  const pl_gfx8_trace* t = nullptr;
  EXPECT_EQ(pl_gfx8_GetTrace(&t), 0u);
  pl_gfx8_SetTrace(0);
  EXPECT_TRUE(Given().empty());
}

TEST_F(LightTest, RLightFlicker) {
  struct Case {
    float green;
    int32_t interval;
    bool flickers;
  } cases[] = {{255, 14, true}, {0, 14, false}, {255, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.green);
    SCOPED_TRACE(c.interval);
    tp_d3object* l = Light("rlamp", {0, 0, 0}, {100, c.green, 100}, 100, 10);
    ASSERT_EQ(l->type, D3_RLIGHT);
    l->light_info->flicker_interval = c.interval;
    l->light_info->key[2].intensity = 510;  // the amplitude: 0.3 x green / 510
    const float a = 0.3f * c.green / 510;
    pl_srand(99);
    tb_Ticks = 100;
    d3_FlickerLight(l);
    const float start = l->radius, target = l->flicker_target;
    EXPECT_FLOAT_EQ(l->light_info->flicker_factor, start);
    EXPECT_EQ(l->light_info->flicker_time, 100u);
    for (float v : {start, target}) {
      EXPECT_GE(v, 1 - a - 1e-6f);
      EXPECT_LE(v, 1 + a + 1e-6f);
    }
    if (!c.flickers) {
      EXPECT_FLOAT_EQ(start, 1.0f);
    }
    tb_Ticks = 107;  // half an interval
    d3_FlickerLight(l);
    if (c.interval > 0) {
      EXPECT_NEAR(l->light_info->flicker_factor, start + (target - start) * 0.5f, 1e-6);
      tb_Ticks = 114;  // a new target; the old one is the new start
      d3_FlickerLight(l);
      EXPECT_FLOAT_EQ(l->radius, target);
      EXPECT_FLOAT_EQ(l->light_info->flicker_factor, target);
    } else {
      EXPECT_TRUE(std::isfinite(l->light_info->flicker_factor));
      EXPECT_FLOAT_EQ(l->light_info->flicker_factor, l->radius);
    }
    d3_KillObject(l);
  }
  // The same seed gives the same flicker.
  tp_d3object* a = Light("ra", {0, 0, 0}, {0, 255, 0}, 100, 10);
  tp_d3object* b = Light("rb", {0, 0, 0}, {0, 255, 0}, 100, 10);
  tb_Ticks = 200;
  pl_srand(5);
  d3_FlickerLight(a);
  pl_srand(5);
  d3_FlickerLight(b);
  EXPECT_EQ(a->light_info->flicker_factor, b->light_info->flicker_factor);
  EXPECT_NE(a->light_info->flicker_factor, 1.0f);
  tb_Ticks = 0;
}

// The face of a white cube that looks at the camera, lit as the engine chose.
TEST_F(LightTest, LitFacesMatchTheLightFormula) {
  ASSERT_TRUE(AddCubeModel("cube", 50, &white));
  tp_d3object* cube = AddModelObject("cube", {0, 0, 0});
  // A p-light along +z: full on the front face.
  tp_d3object* sun = Light("psun", {0, 0, 0}, {255, 128, 0}, 0, 500);
  d3_Render(0);
  const float f = 3.9215688e-6f * 500;
  ExpectRgb(Pixel(320, 240), std::lround(255 * f * 255), std::lround(255 * f * 128), 0);

  // A point light 50 in front of the face: lit per vertex, the centre pixel
  // lies on the diagonal between two corners lit alike.
  sun->light[1] = 0;
  Light("lamp", {0, 0, -100}, {255, 255, 255}, 500, 1000);
  d3_Render(0);
  const float dist = std::sqrt(3.0f) * 50, cosine = 50 / dist;
  const float att = 1.1920929e-7f * (1 + dist) + (1 + 1 + 1.1920929e-7f) * dist * dist;
  const int v = static_cast<int>(std::lround(255 * 0.039215688f * 1000 * 255 * cosine / att));
  ExpectRgb(Pixel(320, 240), v, v, v);

  // Class 1 lit from behind: the front face shows the ambient light and the
  // p-light's ambient share (0.6 of it times the material's ambient).
  for (float& a : d3_W.ambient) a = 100;
  d3_KillObject(d3_FindObject(nullptr, D3M_ALL, nullptr, "lamp"));
  sun->light[1] = 1000;  // f x 255 = 1
  sun->colour[1] = 255;
  sun->colour[2] = 255;
  d3_SetObjectAngleXYZ(sun, 0, 3.14159265f, 0);
  d3_Render(0);
  ExpectRgb(Pixel(320, 240), 100, 100, 100);
  cube->klass = 1;
  d3_Render(0);
  const int shared = static_cast<int>(std::lround(255 * (100 / 255.0f) * (1 + 0.6f)));
  ExpectRgb(Pixel(320, 240), shared, shared, shared);
}

// ---- the mirror ----------------------------------------------------------------

class MirrorTest : public LightTest {
 protected:
  void SetUp() override {
    LightTest::SetUp();
    for (float& a : d3_W.ambient) a = 255;  // unlit: the textures' own colours
    glass = MakeColourTexture("glass", 0xFFFFFFFF);
    glass.material = 0;  // invisible: only its reflection shows
    ASSERT_TRUE(AddCubeModel("red_cube", 20, &red));
    object = AddModelObject("red_cube", {120, 0, 100});
  }
  void TearDown() override {
    d3_Close();
    pl_gfx8_Release(glass.device);
    LightTest::TearDown();
  }
  // A mirror cube of half size 100 whose plane is one face (model space).
  tp_d3object* AddMirror(const char* name, tp_vec pos, pl_Plane plane) {
    tp_stockobject* s = AddCubeModel(name, 100, &glass);
    s->flags |= D3SO_MIRRORPLANE;
    s->mirror_plane[0] = plane.a;
    s->mirror_plane[1] = plane.b;
    s->mirror_plane[2] = plane.c;
    s->mirror_plane[3] = plane.d;
    return AddModelObject(name, pos);
  }
  static bool Red(uint32_t p) { return ((p >> 16) & 255) > 200 && ((p >> 8) & 255) < 40; }
  tp_texture glass{};
  tp_d3object* object = nullptr;
};

// The wall mirror's plane is world z = 200: the red cube at z 100 shows at
// z 300 (screen x 430); the side mirror's plane x = 40 shows it at x -40
// (screen x 262). The cube itself is at screen x 492.
TEST_F(MirrorTest, ReflectsInTheLastMirrorDrawn) {
  d3_Render(0);
  EXPECT_TRUE(Red(Pixel(492, 240)));
  EXPECT_FALSE(Red(Pixel(430, 240)));  // no mirror yet
  tp_d3object* wall = AddMirror("wall", {0, 0, 300}, {0, 0, 1, 100});
  d3_Render(0);
  EXPECT_EQ(d3_FrameMirror, wall);
  EXPECT_TRUE(Red(Pixel(430, 240)));
  EXPECT_TRUE(Red(Pixel(492, 240)));

  tp_d3object* side = AddMirror("side", {-60, 0, 400}, {1, 0, 0, -100});
  d3_Render(0);
  ASSERT_TRUE(d3_FrameMirror == wall || d3_FrameMirror == side);
  EXPECT_EQ(Red(Pixel(430, 240)), d3_FrameMirror == wall);
  EXPECT_EQ(Red(Pixel(262, 240)), d3_FrameMirror == side);
}

// A transparent material of a reflected object: drawn in the deferred pass,
// culled clockwise and lit through the mirror's transforms; the object's own
// copy counter-clockwise.
TEST_F(MirrorTest, ReflectedTransparentMaterialsCullClockwise) {
  red.material = 128;
  AddMirror("wall", {0, 0, 300}, {0, 0, 1, 100});
  static int mirrored_lights;
  mirrored_lights = 0;
  d3_Svc.SetObjectLights = [](float size, float factor, const tp_vec p[9], const tp_matrix* mp,
                              const tp_matrix* md) {
    if (mp == &d3_MirrorMP && md == &d3_MirrorMD) ++mirrored_lights;
    d3_SetObjectLights(size, factor, p, mp, md);
  };
  pl_gfx8_SetTrace(1);
  d3_Render(0);
  const pl_gfx8_trace* t = nullptr;
  const size_t n = pl_gfx8_GetTrace(&t);
  std::vector<uint32_t> culls;  // cull mode in force for each draw with the red texture
  uint32_t cull = 0;
  bool pending = false;
  for (size_t i = 0; i < n; ++i) {
    if (t[i].call == PL_TRACE_RS && t[i].a == static_cast<uint32_t>(PL_RS_CULLMODE)) cull = t[i].b;
    if (t[i].call == PL_TRACE_TEXTURE) {
      if (pending) culls.push_back(cull);
      pending = t[i].b == red.device;
    }
  }
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(culls, (std::vector<uint32_t>{PL_CULL_CW, PL_CULL_CCW}));
  EXPECT_GE(mirrored_lights, 1);
  EXPECT_FALSE(d3d_MirrorCull);
}

}  // namespace
