// Shadows: settings and the format choice, texture sizes by model size, the
// cache's replacement rule, re-rendering after a move, blob shadows, the
// device states the shadow passes set and give back, and a shadow's pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "d3_bmp_write.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3fl.h"
#include "d3s.h"
#include "d3sm.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "ts.h"
#include "vfs.h"

namespace shadow_test {

namespace fs = std::filesystem;
using d3_fixture::AddCubeModel;
using d3_fixture::AddModelObject;

class ShadowTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    root_ = fs::current_path() / "shadowroot";
    fs::create_directories(root_ / "gfx" / "textures");
    WriteBmp(root_ / "gfx" / "textures" / "Schatten.bmp", 16, 16, 0x404040);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    ts_SetTexturePath("gfx/textures");
    d3d_DetailOptions[0] = static_cast<uint8_t>((d3d_DetailOptions[0] & ~0x1C) | 0x04);  // shadows on
    for (float& a : d3_W.ambient) a = 255;
    d3_SetFog(0, 0, 0);
  }
  void TearDown() override {
    d3_Close();
    vfs_exit(0);
    D3Test::TearDown();
  }
  // A shadow-casting light straight above the origin.
  static tp_d3object* SLight(float height, float intensity) {
    tp_d3object* l = SpawnObject(D3_SLIGHT, "sun");
    const tp_vec pos{0, height, 0};
    d3_SetObjectPos(l, &pos);
    for (float& c : l->colour) c = 0;
    l->light[0] = 10000;
    l->light[1] = intensity;
    d3_LinkObjectToUniverse(l);
    return l;
  }
  static tp_d3object* Caster(const char* model, tp_vec pos, uint8_t extra = 0) {
    tp_d3object* o = AddModelObject(model, pos);
    if (o) o->flags_b |= D3FB_SHADOW | extra;
    return o;
  }
  fs::path root_;
};

TEST_F(ShadowTest, OpeningChoosesTheFirstAcceptedFormatAndTheTargets) {
  // The engine opened the shadows with base 32 and largest 128.
  EXPECT_EQ(d3s_Set.base_size, 32);
  EXPECT_EQ(d3s_Set.largest_size, 128);
  EXPECT_EQ(d3s_Set.format, PL_FMT_A8);
  EXPECT_EQ(d3s_Set.alpha_format, 1);
  EXPECT_EQ(d3s_Set.render_target, 1);
  d3s_CreateTargets();
  for (int i = 0; i < D3S_TARGETS; ++i) {
    EXPECT_NE(d3s_Set.target[i], 0u);
    EXPECT_EQ(d3s_Set.target_size[i], 32 << i);
  }
  // Without alpha: R3G3B2 is no render target here, R5G6B5 is.
  uint8_t alpha = 9, rt = 9;
  EXPECT_EQ(d3s_ChooseFormat(0, &alpha, &rt), PL_FMT_R5G6B5);
  EXPECT_EQ(alpha, 0);
  EXPECT_EQ(rt, 1);
  EXPECT_TRUE(d3d_CheckTextureFormat(PL_FMT_A4R4G4B4, PL_USAGE_RENDERTARGET));
  EXPECT_FALSE(d3d_CheckTextureFormat(PL_FMT_A8R3G3B2, PL_USAGE_RENDERTARGET));
  EXPECT_TRUE(d3d_CheckTextureFormat(PL_FMT_A8R3G3B2, 0));

  // Base 64: only 64 and 128 fit under the largest size.
  d3s_InitShadows(64, 128, 256, 32, 0, 1, 32);
  EXPECT_EQ(d3s_Set.target[0], 0u);  // made at the first rendering
  d3s_CreateTargets();
  EXPECT_NE(d3s_Set.target[0], 0u);
  EXPECT_NE(d3s_Set.target[1], 0u);
  EXPECT_EQ(d3s_Set.target[2], 0u);
  // A base above the largest size is cut to it.
  d3s_InitShadows(512, 128, 256, 32, 0, 1, 32);
  EXPECT_EQ(d3s_Set.base_size, 128);
}

TEST_F(ShadowTest, TextureSizeDoublesWithTheModelDiagonalUpToTheLargest) {
  struct Case { int base; float diagonal; int size; };
  const Case cases[] = {{32, 10, 32}, {32, 59.9f, 32}, {32, 60, 64}, {32, 199, 64},
                        {32, 200, 128}, {32, 250, 128}, {64, 250, 128}, {16, 250, 64}};
  for (const Case& c : cases) {
    d3s_InitShadows(c.base, 128, 256, 32, 0, 1, 32);
    EXPECT_EQ(d3s_TextureSize(c.diagonal), c.size) << c.base << " " << c.diagonal;
  }
  // The rule reaches the cache texture an object gets.
  d3s_InitShadows(32, 128, 256, 32, 0, 1, 32);
  tp_stockobject* big = AddCubeModel("big", 72.2f, nullptr);
  ASSERT_TRUE(big);
  big->diagonal = 250;
  tp_d3object* o = Caster("big", {0, 0, 0});
  tp_d3object* light = SLight(1000, 200);
  d3_Render(0);
  const tp_shadowentry* e = d3s_Entry(o, light);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->texture);
  EXPECT_EQ(e->texture->size, 128);
  EXPECT_STREQ(e->texture->name, "*shadow");
}

TEST_F(ShadowTest, ACacheSlotUsedThisOrThePreviousFrameKeepsItsOwner) {
  d3s_InitShadows(32, 128, 2, 32, 0, 1, 32);
  tp_shadowentry a{}, b{}, c{};
  ASSERT_TRUE(d3s_FindCacheTexture(&a, 0, 32, 10));
  ASSERT_TRUE(d3s_FindCacheTexture(&b, 0, 64, 10));
  EXPECT_NE(a.texture, b.texture);
  // Both used in frame 10: neither goes in frame 10 or 11.
  EXPECT_FALSE(d3s_FindCacheTexture(&c, 0, 32, 10));
  EXPECT_FALSE(d3s_FindCacheTexture(&c, 0, 32, 11));
  EXPECT_TRUE(a.texture && b.texture);
  // The owner asking again keeps its slot and marks it used.
  EXPECT_EQ(d3s_FindCacheTexture(&b, 0, 64, 12), b.texture);
  // Frame 12: a's slot (last use 10) goes; b's (12) stays.
  EXPECT_TRUE(d3s_FindCacheTexture(&c, 0, 64, 12));
  EXPECT_EQ(a.texture, nullptr);
  EXPECT_EQ(a.slot, nullptr);
  EXPECT_EQ(c.texture->size, 64);  // remade at the new size
  EXPECT_TRUE(b.texture);
  // A slot of the same size older than the age limit is taken at once.
  EXPECT_FALSE(d3s_FindCacheTexture(&a, 0, 64, 13));
  EXPECT_TRUE(d3s_FindCacheTexture(&a, 0, 64, 12 + 33));
  EXPECT_EQ(c.texture, nullptr);  // the older of the two
  d3s_ReleaseEntry(&a);
  d3s_ReleaseEntry(&b);
  d3s_ReleaseEntry(&c);
  EXPECT_EQ(d3s_CacheSlot(0)->size, 0);
  EXPECT_EQ(d3s_CacheSlot(1)->size, 0);
  EXPECT_EQ(d3s_CacheSlot(2), nullptr);
}

TEST_F(ShadowTest, AMoveRendersTheShadowAgainOnTheNextFrame) {
  ASSERT_TRUE(AddCubeModel("cube", 10, nullptr));
  tp_d3object* o = Caster("cube", {0, 0, 0});
  tp_d3object* light = SLight(300, 200);
  d3_Render(0);
  EXPECT_EQ(d3s_RenderCount(), 1);
  EXPECT_TRUE(o->flags_c & D3S_FC_DRAWN);
  const tp_shadowentry* e = d3s_Entry(o, light);
  ASSERT_TRUE(e);
  EXPECT_NE(e->light_vec.y, 0.0f);
  EXPECT_EQ(e->tri_count, 2);  // no floor, no height map: one quad
  d3_Render(0);
  EXPECT_EQ(d3s_RenderCount(), 1);  // nothing changed
  d3_SetObjectPosXYZ(o, 5, 0, 0);
  EXPECT_EQ(e->light_vec.y, 0.0f);
  d3_Render(0);
  EXPECT_EQ(d3s_RenderCount(), 2);
  // A point light moving within the tolerance changes nothing.
  d3_SetObjectPosXYZ(light, 0.5f, 300, 0);
  d3_Render(0);
  EXPECT_EQ(d3s_RenderCount(), 2);
  // Removing the light's shadows frees the entry.
  d3s_ReleaseLightShadows(o, light);
  EXPECT_EQ(d3s_Entry(o, light), nullptr);
}

TEST_F(ShadowTest, ABlobIsOneQuadWithTheFixedTexture) {
  ASSERT_TRUE(AddCubeModel("cube", 10, nullptr));
  tp_d3object* o = Caster("cube", {20, 0, 30}, D3S_FB_BLOB);
  tp_d3object* light = SLight(300, 200);
  d3_Render(0);
  const tp_shadowentry* e = d3s_Entry(o, light);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->texture);
  EXPECT_STREQ(e->texture->name, "Schatten");
  EXPECT_EQ(e->slot, nullptr);
  EXPECT_EQ(e->tri_count, 2);
  EXPECT_EQ(e->vertex_count, 4);
  EXPECT_FLOAT_EQ(e->min_x, 4);
  EXPECT_FLOAT_EQ(e->max_x, 36);
  EXPECT_FLOAT_EQ(e->min_z, 14);
  EXPECT_FLOAT_EQ(e->max_z, 46);
  EXPECT_FLOAT_EQ(e->ground, -10 + 5);
  EXPECT_EQ(d3s_RenderCount(), 0);  // nothing rendered for a blob
}

// The passes set states past the device layer's caches and give every one
// back: the states after the frame are those before it, and the blend
// factors of a non-alpha format are set and restored in that order.
TEST_F(ShadowTest, StatesSetDirectlyAreGivenBack) {
  ASSERT_TRUE(AddCubeModel("cube", 10, nullptr));
  Caster("cube", {0, 0, 0});
  SLight(300, 200);
  d3s_InitShadows(32, 128, 256, 32, 0, 0, 32);  // no alpha format
  ASSERT_EQ(d3s_Set.alpha_format, 0);
  d3_Render(0);  // first frame: device states settle

  const int states[] = {PL_RS_ZENABLE, PL_RS_SRCBLEND, PL_RS_DESTBLEND, PL_RS_ALPHABLENDENABLE, PL_RS_CULLMODE};
  d3_SetObjectPosXYZ(d3_FindObject(nullptr, D3M_MESH, nullptr, "cube"), 1, 0, 0);
  float proj_before[16], proj_after[16];
  pl_gfx8_GetTransform(PL_TS_PROJECTION, proj_before);
  pl_gfx8_SetTrace(1);
  d3_Render(0);
  const pl_gfx8_trace* t = nullptr;
  const size_t n = pl_gfx8_GetTrace(&t);
  std::vector<pl_gfx8_trace> trace(t, t + n);
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(d3s_RenderCount(), 2);  // the first frame and the one after the move
  pl_gfx8_GetTransform(PL_TS_PROJECTION, proj_after);
  EXPECT_EQ(std::memcmp(proj_before, proj_after, sizeof proj_before), 0);

  // Depth off for the shadow pass, then back on before the scene.
  size_t zoff = n, zon = n, src_zero = n, src_back = n, dst_back = n;
  for (size_t i = 0; i < n; ++i) {
    if (trace[i].call != PL_TRACE_RS) continue;
    if (trace[i].a == PL_RS_ZENABLE && trace[i].b == PL_ZB_FALSE && zoff == n) zoff = i;
    if (trace[i].a == PL_RS_ZENABLE && trace[i].b == PL_ZB_TRUE && zoff != n && zon == n) zon = i;
    if (trace[i].a == PL_RS_SRCBLEND && trace[i].b == PL_BLEND_ZERO) src_zero = i;
    if (src_zero != n && i > src_zero && trace[i].a == PL_RS_SRCBLEND && trace[i].b == PL_BLEND_SRCALPHA) src_back = i;
    if (src_zero != n && i > src_zero && trace[i].a == PL_RS_DESTBLEND && trace[i].b == PL_BLEND_INVSRCALPHA)
      dst_back = i;
  }
  EXPECT_LT(zoff, zon);
  ASSERT_LT(src_zero, n);
  EXPECT_LT(src_back, n);
  EXPECT_LT(dst_back, n);
  // The layer's cache says blending with source alpha: the device agrees.
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_SRCBLEND), PL_BLEND_SRCALPHA);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_DESTBLEND), PL_BLEND_INVSRCALPHA);

  // Direct calls outside a frame: every state comes back.
  uint32_t before[5];
  for (int i = 0; i < 5; ++i) before[i] = pl_gfx8_GetRenderState(states[i]);
  d3d_SetStateDirect(PL_RS_ZENABLE, PL_ZB_FALSE);
  d3d_SetStateDirect(PL_RS_SRCBLEND, PL_BLEND_ZERO);
  d3d_SetStateDirect(PL_RS_SRCBLEND, PL_BLEND_ONE);  // the first value is kept
  d3d_SetStateDirect(PL_RS_CULLMODE, PL_CULL_CW);
  d3d_RestoreDirectStates();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pl_gfx8_GetRenderState(states[i]), before[i]) << states[i];
}

// A light to one side flattens the cube into a slanted outline inside its
// footprint: the texture is opaque at the centre and clear in two corners.
TEST_F(ShadowTest, TheShadowTextureHoldsTheFlattenedOutline) {
  ASSERT_TRUE(AddCubeModel("cube", 10, nullptr));
  tp_d3object* o = Caster("cube", {0, 0, 0});
  tp_d3object* light = SLight(300, 400);
  d3_SetObjectPosXYZ(light, 150, 300, 150);
  d3_Render(0);
  const tp_shadowentry* e = d3s_Entry(o, light);
  ASSERT_TRUE(e && e->texture);
  const int n = e->texture->size;
  ASSERT_EQ(n, 32);
  const uint32_t surface = pl_gfx8_GetSurfaceLevel(e->texture->device, 0);
  ASSERT_NE(surface, 0u);
  std::vector<uint32_t> px(static_cast<size_t>(n) * n);
  ASSERT_EQ(pl_gfx8_ReadSurface(surface, px.data(), px.size()), PL_GFX8_OK);
  pl_gfx8_Release(surface);
  auto alpha = [&](int x, int y) { return px[static_cast<size_t>(y) * n + x] >> 24; };
  EXPECT_GT(alpha(n / 2, n / 2), 200u);
  // The outline of a box lit from (+x, +z) misses the footprint's corners
  // on the light's diagonal, and touches the other two.
  int clear = 0;
  for (auto [x, y] : {std::pair{0, 0}, std::pair{n - 1, 0}, std::pair{0, n - 1}, std::pair{n - 1, n - 1}})
    clear += alpha(x, y) == 0;
  EXPECT_EQ(clear, 2);
}

// Without a floor the receiver follows the height-only walk grid: one
// vertex per cell, and a triangle only where its corners differ by at most
// 25 world units.
TEST_F(ShadowTest, TheReceiverFollowsTheHeightMapAndSkipsSteps) {
  ASSERT_TRUE(AddCubeModel("cube", 10, nullptr));
  tp_d3object* o = Caster("cube", {0, 0, 0});
  tp_d3object* light = SLight(300, 200);
  auto* m = static_cast<tp_supermap*>(m_alloc_debug(sizeof(tp_supermap), "test:map"));
  ASSERT_TRUE(m);
  m->n = 4;
  m->heights = static_cast<uint8_t*>(m_alloc_debug(16, "test:map"));
  m->origin = tp_vec{-20, -12, -20};
  m->cell_x = m->cell_z = 10;
  m->step_h = 1;
  d3_Universe->walkgrid = m;
  struct Case { uint8_t raised; int tris; };
  for (const Case c : {Case{0, 18}, Case{25, 18}, Case{26, 12}}) {
    m->heights[1 * 4 + 1] = c.raised;
    d3s_InvalidateShadows(o);
    d3_Render(0);
    const tp_shadowentry* e = d3s_Entry(o, light);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->heights, m->heights);
    EXPECT_EQ(e->vertex_count, 16);
    EXPECT_EQ(e->tri_count, c.tris) << int(c.raised);
  }
}

// Over a floor the receiver takes the floor's grid points at the drawing
// level of the tiles under it; a new level renders the shadow again.
TEST_F(ShadowTest, TheReceiverFollowsTheFloorAtTheTileLevel) {
  constexpr int kN = 64;
  std::vector<uint8_t> h(kN * kN, 64), t(kN * kN, 0);
  tp_floordesc d{};
  std::snprintf(d.name, sizeof d.name, "flat");
  d.height = h.data();
  d.texmap = t.data();
  d.n = kN;
  d.spacing = 10.0f;
  d.height_scale = 1.0f;
  tp_floor* f = d3fl_CreateFloor(&d);
  ASSERT_TRUE(f);
  ASSERT_TRUE(AddCubeModel("cube", 10, nullptr));
  const tp_vec centre = d3fl_PointPos(f, 33, 33);
  tp_d3object* o = Caster("cube", {centre.x + 3, centre.y + 10, centre.z + 3});
  tp_d3object* light = SLight(300, 200);
  d3_SetObjectPosXYZ(light, centre.x, centre.y + 300, centre.z);
  ASSERT_TRUE(o->cur_inst);
  d3_CalcObjectMatrix(o, nullptr, 1);
  const float g = d3s_GroundHeight(o);
  EXPECT_NEAR(g, centre.y, 1e-3f);

  d3s_UpdateShadow(o, light, f, g);  // tiles not drawn yet: level 0, every point
  const tp_shadowentry* e = d3s_Entry(o, light);
  ASSERT_TRUE(e);
  EXPECT_EQ(d3s_RenderCount(), 1);
  EXPECT_EQ(e->heights, f->height);
  EXPECT_EQ(e->side, kN - 1);
  int cols = e->col1 - e->col0, rows = e->row1 - e->row0;
  ASSERT_GT(cols, 1);
  ASSERT_GT(rows, 1);
  EXPECT_EQ(e->tri_count, 2 * cols * rows);
  EXPECT_EQ(e->vertex_count, (cols + 1) * (rows + 1));
  // The footprint is the cells' rectangle.
  EXPECT_FLOAT_EQ(e->min_x, f->origin.x + e->col0 * f->col_axis.x);
  EXPECT_FLOAT_EQ(e->max_x, f->origin.x + e->col1 * f->col_axis.x);

  for (tp_floortile& tile : f->tiles) tile.visible = 2;
  d3s_UpdateShadow(o, light, f, g);
  EXPECT_EQ(d3s_RenderCount(), 2);
  EXPECT_EQ(e->level, 2);
  for (int v : {e->col0, e->col1, e->row0, e->row1}) EXPECT_EQ(v % 2, 0) << v;
  cols = (e->col1 - e->col0) / 2;
  rows = (e->row1 - e->row0) / 2;
  EXPECT_EQ(e->tri_count, 2 * cols * rows);
  d3s_UpdateShadow(o, light, f, g);  // same level, same light: nothing new
  EXPECT_EQ(d3s_RenderCount(), 2);
  d3s_ReleaseObjectShadows(o);
  EXPECT_EQ(d3s_Entry(o, light), nullptr);
  d3fl_DestroyFloor(f);
}

// The options' size and quality reach the cache, the drawn shadow counts into
// the frame's statistics, and an object's cache slot goes with the object even
// when its caster flag was cleared first.
TEST_F(ShadowTest, OptionsStatisticsAndDisposal) {
  ASSERT_TRUE(AddCubeModel("cube", 10, nullptr));
  tp_d3object* o = Caster("cube", {0, 0, 0});
  tp_d3object* light = SLight(300, 200);
  auto owned = [] {
    int n = 0;
    for (int i = 0; d3s_CacheSlot(i); ++i) n += d3s_CacheSlot(i)->owner != nullptr;
    return n;
  };
  d3_Render(0);
  const tp_shadowentry* e = d3s_Entry(o, light);
  ASSERT_TRUE(e && e->texture);
  EXPECT_EQ(owned(), 1);
  const int32_t with = d3_GetPolysDrawn();
  d3d_DetailOptions[0] &= static_cast<uint8_t>(~0x1C);
  d3_Render(0);
  EXPECT_EQ(with - d3_GetPolysDrawn(), e->tri_count);
  d3d_DetailOptions[0] |= 0x04;

  const int renders = d3s_RenderCount();
  const int size = d3s_Set.base_size * 2 <= d3s_Set.largest_size ? d3s_Set.base_size * 2 : d3s_Set.base_size / 2;
  d3_ApplyDetailOptions(size, 0, d3d_TextureQuality, 1, nullptr);
  EXPECT_EQ(d3s_Set.base_size, size);
  EXPECT_EQ(d3s_Entry(o, light), nullptr);  // rendered again at the new size
  d3_Render(0);
  EXPECT_EQ(d3s_RenderCount(), renders + 1);
  ASSERT_NE(d3s_Entry(o, light), nullptr);
  d3_ApplyDetailOptions(size, 0, d3d_TextureQuality, 0, nullptr);
  EXPECT_EQ(owned(), 0);
  d3_ApplyDetailOptions(size, 0, d3d_TextureQuality, 1, nullptr);
  d3_Render(0);
  EXPECT_EQ(owned(), 1);

  o->flags_b &= static_cast<uint8_t>(~D3FB_SHADOW);
  d3_DisposeObject(o);
  EXPECT_EQ(owned(), 0);
}

}  // namespace shadow_test
