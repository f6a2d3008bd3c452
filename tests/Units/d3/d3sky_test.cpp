// The sky: fades over ticks, the first layer drawn, the view grid's
// visibility and fog, scrolling, phase colours, the device buffers around a
// reset, and a layer drawn by the engine's frame.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "d3_bmp_write.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3sky.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

namespace sky_test {

namespace fs = std::filesystem;

class SkyTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    root_ = fs::current_path() / "skyroot";
    fs::create_directories(root_ / "gfx" / "textures");
    WriteBmp(root_ / "gfx" / "textures" / "SKY_ROT.BMP", 16, 16, 0xFF0000);
    WriteBmp(root_ / "gfx" / "textures" / "SKY_BLAU.BMP", 16, 16, 0x0000FF);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    ts_SetTexturePath("gfx/textures");
    tb_Ticks = 1000;
  }
  void TearDown() override {
    d3_Close();  // sky and textures go before the tree
    vfs_exit(0);
    D3Test::TearDown();
  }
  // Runs the sky's frame step at tick `now` outside a scene (nothing drawn
  // without a scene is read back).
  static void StepTo(tp_sky* s, uint32_t now) {
    tb_Ticks = now;
    d3sky_DrawSky(s);
  }
  static size_t IndexedDraws() {
    const pl_gfx8_trace* t = nullptr;
    const size_t n = pl_gfx8_GetTrace(&t);
    size_t draws = 0;
    for (size_t i = 0; i < n; ++i) draws += t[i].call == PL_TRACE_DRAWINDEXED;
    return draws;
  }
  fs::path root_;
};

TEST_F(SkyTest, FadesRunInTicksAndStopAtTheTarget) {
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->colour, 0xFFFFFFFFu);
  tp_skylayer* l = CreateLayer(s, 0, "SKY_ROT", 0, 3.0f, 0.0f, 0.8f, -0.25f);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->alpha, 0);
  d3sky_FadeLayer(s, l, 255, 10);
  struct Step {
    uint32_t tick;
    int alpha;
  };
  // One tick at a time up to 10, then a long wait: 255 is reached and kept.
  const Step steps[] = {{1001, 25}, {1002, 51}, {1005, 127}, {1009, 229}, {1010, 255}, {1400, 255}};
  uint32_t last = 1000;
  for (const Step& st : steps) {
    for (uint32_t t = last + 1; t <= st.tick; ++t) StepTo(s, t);
    last = st.tick;
    EXPECT_EQ(l->alpha, st.alpha) << "tick " << st.tick;
  }
  EXPECT_EQ(l->fade, 1.0f);
  EXPECT_EQ(l->fade_rate, 0.0f);

  // Back down from 255; a time of 0 (or less) stops where the fade stands.
  d3sky_FadeLayer(s, l, 55, 4);
  StepTo(s, 1402);
  EXPECT_EQ(l->alpha, 155);
  d3sky_FadeLayer(s, l, 0, 0);
  StepTo(s, 1500);
  EXPECT_EQ(l->alpha, 155);
  d3sky_FadeLayer(s, l, 0, -5);
  StepTo(s, 1600);
  EXPECT_EQ(l->alpha, 155);
  EXPECT_EQ(l->target_alpha, 155);
  d3sky_Destroy(s);
}

TEST_F(SkyTest, DrawingStartsAtTheLastOpaqueNormalLayer) {
  struct Case {
    int32_t keys[3];
    int first;  // index of the first layer drawn
    size_t draws;
  };
  const Case cases[] = {
      {{255, 255, 128}, 1, 2},                     // the second covers the first
      {{128, 255, 255}, 2, 1},                     // the last opaque one wins
      {{128, 255 | D3SKY_ADDITIVE, 128}, 0, 3},    // additive does not cover
      {{128, 255 | D3SKY_COLOURKEY, 128}, 0, 3},   // nor a colour-keyed one
      {{128, 200, 0}, 0, 2},                       // none opaque: from the first; alpha 0 is not drawn
  };
  for (const Case& c : cases) {
    tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
    ASSERT_NE(s, nullptr);
    tp_skylayer* l[3];
    for (int i = 0; i < 3; ++i) l[i] = CreateLayer(s, 0, "SKY_ROT", c.keys[i], 3.0f, 0.0f, 0.8f, -0.25f);
    ASSERT_EQ(s->layers, l[0]);  // appended in order
    EXPECT_EQ(d3sky_FirstDrawnLayer(s), l[c.first]) << c.keys[1];
    pl_gfx8_SetTrace(1);
    ASSERT_EQ(pl_gfx8_BeginScene(), PL_GFX8_OK);
    d3sky_DrawSky(s);
    pl_gfx8_EndScene();
    EXPECT_EQ(IndexedDraws(), c.draws) << c.keys[1];
    pl_gfx8_SetTrace(0);
    d3sky_Destroy(s);
  }
}

TEST_F(SkyTest, LayersAtFrontOrEndHoldTheirTexturesUntilDeleted) {
  EXPECT_EQ(CreateLayer(nullptr, 0, "SKY_ROT", 255, 1, 0, 1, 0), nullptr);
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(CreateLayer(s, 0, nullptr, 255, 1, 0, 1, 0), nullptr);
  tp_skylayer* a = CreateLayer(s, 0, "SKY_ROT", 255, 1, 0, 1, 0);
  tp_skylayer* b = CreateLayer(s, 1, "SKY_ROT", 255, 1, 0, 1, 0);
  tp_skylayer* c = CreateLayer(s, 0, "SKY_BLAU", 255 | D3SKY_ADDITIVE, 1, 0, 1, 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(s->layers, b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->next, c);
  ASSERT_NE(a->texture, nullptr);
  EXPECT_EQ(a->texture, b->texture);  // same name and key: one entry
  EXPECT_NE(a->texture->device, 0u);  // uploaded
  EXPECT_EQ(c->texture->material, 255 | D3SKY_ADDITIVE);
  tp_texture* red = a->texture;
  EXPECT_EQ(red->refs, 2);

  d3sky_SetLayerTexture(b, "SKY_BLAU");
  EXPECT_EQ(red->refs, 1);
  EXPECT_STREQ(b->texture->name, "SKY_BLAU");
  d3sky_DeleteLayer(s, a);
  EXPECT_EQ(red->refs, 0);
  EXPECT_EQ(s->layers, b);
  EXPECT_EQ(b->next, c);
  d3sky_DeleteLayer(s, nullptr);  // ignored

  // A name without a bitmap keeps the layer listed but undrawn.
  d3sky_SetLayerTexture(b, "KEIN_BILD");
  d3sky_DeleteLayer(s, c);
  pl_gfx8_SetTrace(1);
  ASSERT_EQ(pl_gfx8_BeginScene(), PL_GFX8_OK);
  d3sky_DrawSky(s);
  pl_gfx8_EndScene();
  EXPECT_EQ(IndexedDraws(), 0u);
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(s->layers, b);
  d3sky_Destroy(s);
  d3sky_Destroy(nullptr);
}

TEST_F(SkyTest, StraightDownIsHiddenOrFullyFoggedByTheThreshold) {
  tp_d3object* cam = d3_ActiveCamera;
  ASSERT_NE(cam, nullptr);
  // Looking down: the forward direction (the rotation's third column) points to -y.
  d3_SetObjectAngleXYZ(cam, 1.5707964f, 0.0f, 0.0f);
  if (cam->rot.m[6] > 0.0f) d3_SetObjectAngleXYZ(cam, -1.5707964f, 0.0f, 0.0f);
  ASSERT_LT(cam->rot.m[6], -0.999f);

  struct Case {
    float threshold;
    bool centre_visible;
  };
  for (const Case c : {Case{-0.95f, false}, Case{-2.25f, true}}) {
    tp_sky* s = d3sky_Create(c.threshold, -0.2f, 600.0f);
    ASSERT_NE(s, nullptr);
    d3sky_BuildView(s);
    EXPECT_EQ(s->vertex_count, D3SKY_POINTS);
    // The four points nearest the view's centre.
    for (int k : {2 * 8 + 3, 2 * 8 + 4, 3 * 8 + 3, 3 * 8 + 4}) {
      EXPECT_LT(s->grid[k].dir.y, -0.98f);
      EXPECT_EQ(s->visible[k] != 0, c.centre_visible) << k;
      EXPECT_EQ(s->fog[k], 0) << k;
    }
    // Everything below the fog base is fully fogged: no quad is drawn.
    EXPECT_EQ(s->index_count, 0);
    d3sky_Destroy(s);
  }

  // At the horizon the upper rows clear the fog; a quad needs all four corners visible.
  d3_SetObjectAngleXYZ(cam, 0.0f, 0.0f, 0.0f);
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  ASSERT_NE(s, nullptr);
  d3sky_BuildView(s);
  EXPECT_GT(s->grid[0].dir.y, 0.3f);
  EXPECT_EQ(s->fog[0], 255);
  EXPECT_LT(s->grid[47].dir.y, -0.3f);
  EXPECT_EQ(s->fog[47], 0);
  EXPECT_EQ(s->index_count, 4 * 7 * 6);  // the bottom row of quads lies wholly in the fog
  s->threshold = 0.0f;  // the lower half hidden
  d3sky_BuildView(s);
  EXPECT_EQ(s->index_count, 2 * 7 * 6);
  d3sky_Destroy(s);
}

TEST_F(SkyTest, ScrollingWrapsTheUOffsetIntoTheUnitRange) {
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  ASSERT_NE(s, nullptr);
  tp_skylayer* l = CreateLayer(s, 0, "SKY_ROT", 255, 3.0f, 0.1f, 0.8f, -0.25f);
  ASSERT_NE(l, nullptr);
  struct Case {
    float speed;  // as the caller gives it: offset -speed x 1e-6 per tick
    uint32_t ticks;
    float offset;
  };
  const Case cases[] = {{300000.0f, 1, 0.8f}, {300000.0f, 3, 0.9f}, {-500000.0f, 1, 0.4f},
                        {-250000.0f, 4, 0.4f}, {0.0f, 100, 0.4f}};
  uint32_t now = 1000;
  for (const Case& c : cases) {
    d3sky_SetLayerSpeed(s, l, c.speed);
    now += c.ticks;
    StepTo(s, now);
    EXPECT_NEAR(l->u_offset, c.offset, 1e-4f) << c.speed;
    EXPECT_GE(l->u_offset, 0.0f);
    EXPECT_LT(l->u_offset, 1.0f);
  }
  d3sky_Destroy(s);
}

TEST_F(SkyTest, DayPhasesBlendTheSkyColour) {
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  ASSERT_NE(s, nullptr);
  d3_W.sky = s;
  struct Case {
    int phase;
    float fraction;
    uint32_t colour;
  };
  const Case cases[] = {{3, 0.0f, 0xFFFFFFFFu},   {0, 0.0f, 0xFF000040u}, {5, 0.5f, 0xFF704040u},
                        {6, 0.5f, 0xFF000020u},   {1, 0.25f, 0xFFE09898u}};
  for (const Case& c : cases) {
    ASSERT_TRUE(d3_SetDayPhaseLighting(c.phase, c.fraction, 1.0f));
    EXPECT_EQ(s->colour, c.colour) << c.phase << " " << c.fraction;
  }
  d3_Close();  // destroys the current universe's sky
  EXPECT_EQ(d3_W.sky, nullptr);
}

TEST_F(SkyTest, DeviceBuffersFollowAReset) {
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(CreateLayer(s, 0, "SKY_ROT", 255, 3.0f, 0.0f, 0.8f, -0.25f), nullptr);
  d3sky_SetCurrentSky(s);
  ASSERT_NE(s->vb, 0u);
  ASSERT_NE(s->ib, 0u);
  StepTo(s, 1001);
  EXPECT_EQ(s->vertex_count, D3SKY_POINTS);

  // Released: nothing to draw with, and nothing drawn.
  d3sky_ReleaseDeviceData(s);
  EXPECT_EQ(s->vb, 0u);
  EXPECT_EQ(s->ib, 0u);
  EXPECT_EQ(s->vertex_count, -1);
  pl_gfx8_SetTrace(1);
  StepTo(s, 1002);
  EXPECT_EQ(IndexedDraws(), 0u);
  pl_gfx8_SetTrace(0);
  d3sky_CreateDeviceData(s);
  EXPECT_NE(s->vb, 0u);
  EXPECT_EQ(s->vertex_count, -1);

  // The engine's reset releases the default-pool buffers (else the device
  // refuses the reset) and restores them.
  const unsigned before = pl_gfx8_DefaultPoolCount();
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  ASSERT_TRUE(d3_ResetDevice());
  EXPECT_NE(s->vb, 0u);
  EXPECT_NE(s->ib, 0u);
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), before);
  pl_gfx8_SetTrace(1);
  ASSERT_EQ(pl_gfx8_BeginScene(), PL_GFX8_OK);
  StepTo(s, 1003);
  pl_gfx8_EndScene();
  EXPECT_EQ(IndexedDraws(), 1u);
  pl_gfx8_SetTrace(0);
}

TEST_F(SkyTest, TheFrameDrawsTheSkyBehindTheScene) {
  constexpr uint32_t kClear = 0x102030;
  d3_SetFog(0, 0, kClear);
  tp_sky* s = d3sky_Create(-0.95f, -0.2f, 600.0f);
  ASSERT_NE(s, nullptr);
  d3sky_SetCurrentSky(s);
  auto centre = [] {
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    return px[240 * 640 + 320] & 0xFFFFFF;
  };
  d3_Frame();
  EXPECT_EQ(centre(), kClear);  // no layers: the clear colour

  ASSERT_NE(CreateLayer(s, 0, "SKY_ROT", 255, 3.0f, 0.0f, 0.8f, -0.25f), nullptr);
  d3_Frame();
  uint32_t p = centre();
  EXPECT_GT((p >> 16) & 255, 240u);
  EXPECT_LT((p >> 8) & 255, 16u);
  EXPECT_LT(p & 255, 16u);

  // The phase colour tints the layer (red 224 at phase 1).
  ASSERT_TRUE(d3_SetDayPhaseLighting(1, 0.0f, 1.0f));
  d3_Frame();
  p = centre();
  EXPECT_NEAR(static_cast<int>((p >> 16) & 255), 224, 3);
  EXPECT_LT(p & 255, 16u);

  // Depth testing is back on for the scene after the sky.
  EXPECT_NE(pl_gfx8_GetRenderState(PL_RS_ZENABLE), PL_ZB_FALSE);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_CLIPPING), 1u);
}

}  // namespace sky_test
