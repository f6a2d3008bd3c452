// Floor drawing: the layer lists and replace sets of a tile, the light map
// and vertex colours, tile culling, a drawn floor and the device buffers
// around a reset.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3fl.h"
#include "pl_gfx8.h"
#include "pl_sys.h"

namespace fldraw_test {

constexpr int kN = 64;  // tiles of 8 x 8 quads

class FloorDrawTest : public D3Test {
 protected:
  void TearDown() override {
    d3_W.floor = nullptr;
    if (floor_) {
      for (tp_texture*& s : floor_->slot) s = nullptr;
      d3fl_DestroyFloor(floor_);
    }
    for (tp_texture& t : tex_)
      if (t.device) pl_gfx8_Release(t.device);
    D3Test::TearDown();
  }
  // A flat floor (height 64: world y 0) of spacing 10; slots from `slot`,
  // textures in the first `textured` slots (a bit set in the mask).
  tp_floor* Make(const std::function<uint8_t(int r, int c)>& slot, unsigned textured) {
    std::vector<uint8_t> h(kN * kN, 64), t(kN * kN);
    for (int r = 0; r < kN; ++r)
      for (int c = 0; c < kN; ++c) t[r * kN + c] = slot(r, c);
    tp_floordesc d{};
    std::snprintf(d.name, sizeof d.name, "test");
    d.height = h.data();
    d.texmap = t.data();
    d.n = kN;
    d.spacing = 10.0f;
    d.height_scale = 1.0f;
    floor_ = d3fl_CreateFloor(&d);
    if (!floor_) return nullptr;
    static const uint32_t kColours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (int s = 0; s < 4; ++s) {
      if (!(textured & (1u << s))) continue;
      tex_[s] = d3_fixture::MakeColourTexture("slot", kColours[s]);
      floor_->slot[s] = &tex_[s];
    }
    pl_srand(7);
    d3fl_RebuildFloor(floor_);
    return floor_;
  }
  const tp_floorlayer& Layer(int tile, int slot) const { return floor_->tiles[tile].layer[slot]; }

  tp_floor* floor_ = nullptr;
  tp_texture tex_[4]{};
};

TEST_F(FloorDrawTest, OneTextureTilesHaveSolidFacesOnly) {
  ASSERT_NE(Make([](int, int) { return uint8_t{0}; }, 1), nullptr);
  // A full tile: 8 x 8 quads sharing 9 x 9 vertices; the last tile row and
  // column keep 4 x 4 quads.
  EXPECT_EQ(Layer(0, 0).solid_face_count, 128);
  EXPECT_EQ(Layer(0, 0).solid_vertex_count, 81);
  EXPECT_EQ(Layer(63, 0).solid_face_count, 32);
  for (int tile : {0, 7, 56, 63}) {
    SCOPED_TRACE(tile);
    EXPECT_EQ(Layer(tile, 0).blend_face_count, 0);
    EXPECT_EQ(Layer(tile, 0).blend_verts, nullptr);
    EXPECT_NE(Layer(tile, 0).solid_mesh, 0u);
    EXPECT_EQ(Layer(tile, 0).blend_mesh, 0u);
    for (int s = 1; s < D3FL_SLOTS; ++s) EXPECT_EQ(Layer(tile, s).solid_face_count + Layer(tile, s).blend_face_count, 0);
  }
  // Solid vertices are opaque; inner texture coordinates are jittered by at
  // most 0.05, tile borders keep their grid value.
  for (int k = 0; k < Layer(0, 0).solid_vertex_count; ++k)
    EXPECT_EQ(static_cast<uint32_t>(Layer(0, 0).solid_verts[k]) >> 24, 255u);
  const float* uv = floor_->uv;
  EXPECT_FLOAT_EQ(uv[2 * (0 * kN + 8)], 2.0f);
  EXPECT_FLOAT_EQ(uv[2 * (8 * kN + 3) + 1], 2.0f);
  bool jittered = false;
  for (int r = 1; r < 8; ++r)
    for (int c = 1; c < 8; ++c) {
      const float du = uv[2 * (r * kN + c)] - c * 0.25f, dv = uv[2 * (r * kN + c) + 1] - r * 0.25f;
      EXPECT_LE(std::fabs(du), 0.0501f);
      EXPECT_LE(std::fabs(dv), 0.0501f);
      jittered |= du != 0.0f;
    }
  EXPECT_TRUE(jittered);
}

// Replace sets of tile 0 (slots per point inside rows and columns 2 .. 5).
struct MaskCase {
  const char* what;
  unsigned textured;
  uint8_t (*slot)(int r, int c);
  int mode[4];
  int second[4];
};
const MaskCase kMaskCases[] = {
    {"a tie takes the lower mask", 0x3, [](int r, int c) { return uint8_t(r == 3 && c == 3); }, {1, 2, 2, 2},
     {0, 0, 0, 0}},
    {"a slot without texture is never replaced", 0x2, [](int r, int c) { return uint8_t(r == 3 && c == 3); },
     {2, 1, 2, 2}, {0, 0, 0, 0}},
    {"the slot in every blend quad", 0x7, [](int, int c) { return uint8_t(c < 3 ? 0 : c < 5 ? 1 : 2); },
     {2, 1, 2, 2}, {0, 0, 0, 0}},
    {"a chain of four slots needs two", 0xF, [](int, int c) { return uint8_t(c < 2 ? 0 : c < 4 ? 1 : c < 6 ? 2 : 3); },
     {1, 2, 1, 2}, {0, 0, 0, 0}},
    // Quadrants meeting at quad (2, 2): two replace slots overlap there, the
    // first one's second subset goes to the added pass.
    {"four slots at one quad", 0xF, [](int r, int c) { return uint8_t((c > 2 ? 1 : 0) + (r > 2 ? 2 : 0)); },
     {2, 1, 1, 2}, {0, 1, 0, 0}},
};

TEST_F(FloorDrawTest, ReplaceSetHasTheLeastOverdraw) {
  for (const MaskCase& m : kMaskCases) {
    SCOPED_TRACE(m.what);
    ASSERT_NE(Make(m.slot, m.textured), nullptr);
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(s);
      EXPECT_EQ(Layer(0, s).mode, m.mode[s]);
      EXPECT_EQ(Layer(0, s).has_second_subset, m.second[s]);
      EXPECT_EQ(Layer(0, s).blend_attr != nullptr, m.second[s] != 0);
    }
    d3fl_DestroyFloor(floor_);
    floor_ = nullptr;
    for (tp_texture& t : tex_)
      if (t.device) pl_gfx8_Release(t.device), t.device = 0;
  }
}

TEST_F(FloorDrawTest, BlendListsCarryTheSlotAsAlpha) {
  ASSERT_NE(Make([](int r, int c) { return uint8_t(r == 3 && c == 3); }, 0x3), nullptr);
  // The four quads around (3, 3): eight blend faces in both slots, four
  // vertices less in slot 0's solid list.
  EXPECT_EQ(Layer(0, 0).solid_face_count, 120);
  EXPECT_EQ(Layer(0, 0).blend_face_count, 8);
  EXPECT_EQ(Layer(0, 1).solid_face_count, 0);
  EXPECT_EQ(Layer(0, 1).blend_face_count, 8);
  ASSERT_EQ(Layer(0, 1).blend_vertex_count, 9);
  for (int k = 0; k < 9; ++k) {
    const uint32_t e = static_cast<uint32_t>(Layer(0, 1).blend_verts[k]);
    EXPECT_EQ(e >> 24, (e & 0xFFFFFF) == 3u * kN + 3u ? 255u : 0u);
    const uint32_t own = static_cast<uint32_t>(Layer(0, 0).blend_verts[k]);
    EXPECT_EQ(own >> 24, (own & 0xFFFFFF) == 3u * kN + 3u ? 0u : 255u);
  }
  // The split follows the texture edge: the quad's diagonal through (3, 3).
  EXPECT_TRUE(floor_->split[0][2 * kN + 2] & D3FL_SPLIT_ALT);
  EXPECT_FALSE(floor_->split[0][2 * kN + 3] & D3FL_SPLIT_ALT);
  EXPECT_FALSE(floor_->split[0][2 * kN + 2] & D3FL_SPLIT_ONETEX);
  EXPECT_TRUE(floor_->split[0][5 * kN + 5] & D3FL_SPLIT_ONETEX);
}

// A sun straight down (a p-light switched off for objects) and a lamp.
struct LightCase {
  const char* what;
  float intensity;
  int level;
};
const LightCase kLightCases[] = {
    {"half the intensity, shaded", 100.0f, 49},
    {"capped", 1000.0f, 127},
    {"dark", 0.0f, 0},
};

TEST_F(FloorDrawTest, SunLevelsAndLocalLightsFillTheLightMap) {
  ASSERT_NE(Make([](int, int) { return uint8_t{0}; }, 1), nullptr);
  tp_d3object* sun = SpawnObject(D3_PLIGHT, "psun");
  sun->flags_b |= D3FB_PLIGHTOFF;
  sun->colour[0] = 255, sun->colour[1] = 128, sun->colour[2] = 0;
  const tp_vec down{0.0f, -1.0f, 0.0f};
  d3_MatrixFromDirection(&down, 0.0f, &sun->rot);
  d3_LinkObjectToUniverse(sun);
  const tp_vec z{0.0f, 0.0f, 1.0f};
  tp_vec l{};
  d3_LocalDirToWorld(sun, &z, &l);
  ASSERT_NEAR(l.y, -1.0f, 1e-4f);
  tp_d3object* lamp = SpawnObject(D3_LIGHT, "lamp");
  const tp_vec lamp_pos = d3fl_PointPos(floor_, 20, 30);
  d3_SetObjectPosXYZ(lamp, lamp_pos.x, 30.0f, lamp_pos.z);
  lamp->light[0] = 50.0f;  // reach sqrt(50^2 - 30^2) = 40: 4 points
  lamp->light[1] = 1.0f;
  d3_LinkObjectToUniverse(lamp);
  d3_W.ambient[0] = d3_W.ambient[1] = d3_W.ambient[2] = 10.0f;
  d3_W.light_dir[0] = 100.0f, d3_W.light_dir[1] = d3_W.light_dir[2] = 0.0f;

  for (const LightCase& c : kLightCases) {
    SCOPED_TRACE(c.what);
    sun->light[1] = c.intensity;
    d3fl_CalcFloorLight(floor_);
    EXPECT_EQ(floor_->light[5 * kN + 5], c.level);
    EXPECT_EQ(floor_->light[20 * kN + 30], 0x80 | c.level);
    EXPECT_EQ(floor_->light[20 * kN + 33], 0x80 | c.level);
    EXPECT_EQ(floor_->light[20 * kN + 34], c.level);  // 4^2 is not below 16
    EXPECT_EQ(floor_->light[23 * kN + 33], c.level);  // 9 + 9
    EXPECT_EQ(floor_->light[23 * kN + 32], 0x80 | c.level);  // 9 + 4
    EXPECT_FLOAT_EQ(floor_->light_colour[1], 128.0f / 255.0f);
    EXPECT_TRUE(floor_->flags & D3FL_CHANGED);
  }
  // Vertex colours of the last pass (dark): ambient, plus the local colour under the lamp.
  sun->light[1] = 100.0f;
  d3fl_CalcFloorLight(floor_);
  const tp_floorlayer& layer = Layer(2 * D3FL_TILES + 3, 0);  // rows 16.., columns 24..
  auto* v = static_cast<const uint8_t*>(pl_gfx8_MeshLockVB(layer.solid_mesh, PL_LOCK_READONLY));
  ASSERT_NE(v, nullptr);
  bool lit = false, plain = false;
  for (int k = 0; k < layer.solid_vertex_count; ++k) {
    const int p = layer.solid_verts[k] & 0xFFFFFF;
    uint32_t colour;
    std::memcpy(&colour, v + k * 24 + 12, 4);
    const int a = 49 * 2;
    const bool local = floor_->light[p] & 0x80;
    const uint32_t red = std::min(255L, std::lround(a * 1.0f + 10.0f + (local ? 100.0f : 0.0f)));
    const uint32_t green = static_cast<uint32_t>(std::lround(a * 128.0f / 255.0f + 10.0f));
    EXPECT_EQ(colour, 0xFF000000u | (red << 16) | (green << 8) | 10u) << p;
    lit |= local, plain |= !local;
  }
  pl_gfx8_MeshUnlock(layer.solid_mesh);
  EXPECT_TRUE(lit && plain);
}

// The active camera 300 above the floor's centre, looking down.
void LookDown() {
  const tp_vec pos{0.0f, 300.0f, 0.0f}, dir{0.0f, -1.0f, 0.05f};
  tp_matrix rot;
  d3_MatrixFromDirection(&dir, 0.0f, &rot);
  d3_SetObjectWorldTransform(d3_ActiveCamera, &pos, &rot);
}

TEST_F(FloorDrawTest, CullingKeepsTheTilesInView) {
  ASSERT_NE(Make([](int, int) { return uint8_t{0}; }, 1), nullptr);
  for (const tp_floortile& t : floor_->tiles) EXPECT_EQ(t.visible, 255);
  LookDown();
  d3fl_CullTiles(floor_);
  EXPECT_EQ(floor_->tiles[4 * D3FL_TILES + 4].visible, 1);  // under the camera
  EXPECT_EQ(floor_->tiles[3 * D3FL_TILES + 3].visible, 1);
  EXPECT_EQ(floor_->tiles[0].visible, 0);                   // far corners
  EXPECT_EQ(floor_->tiles[63].visible, 0);
  EXPECT_GT(floor_->tiles[36].cam_dist, 250.0f);
  EXPECT_LT(floor_->tiles[36].cam_dist, 350.0f);
  // Looking up: nothing.
  const tp_vec pos{0.0f, 300.0f, 0.0f}, up{0.0f, 1.0f, 0.05f};
  tp_matrix rot;
  d3_MatrixFromDirection(&up, 0.0f, &rot);
  d3_SetObjectWorldTransform(d3_ActiveCamera, &pos, &rot);
  d3fl_CullTiles(floor_);
  for (const tp_floortile& t : floor_->tiles) EXPECT_EQ(t.visible, 0);
}

TEST_F(FloorDrawTest, TheFrameDrawsTheFloorAndAResetKeepsItsPixels) {
  constexpr uint32_t kClear = 0x102030;
  d3_SetFog(0, 0, kClear);
  // Red everywhere, a blue square in the middle (blended at its edges).
  ASSERT_NE(Make([](int r, int c) { return uint8_t(r >= 28 && r < 36 && c >= 28 && c < 36 ? 2 : 0); }, 0x5),
            nullptr);
  d3fl_Install(&d3_Svc);
  d3_W.ambient[0] = d3_W.ambient[1] = d3_W.ambient[2] = 255.0f;
  d3_W.light_dir[0] = d3_W.light_dir[1] = d3_W.light_dir[2] = 0.0f;
  d3_W.floor = floor_;
  d3fl_CalcFloorLight(floor_);
  LookDown();
  auto frame = [] {
    d3_Frame();
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    for (uint32_t& p : px) p &= 0xFFFFFF;
    return px;
  };
  const std::vector<uint32_t> before = frame();
  EXPECT_EQ(before[240 * 640 + 320], 0x0000FFu);  // the blue square under the camera
  EXPECT_EQ(before[20 * 640 + 20], 0xFF0000u);    // red floor further out
  // Blending leaves a mix at the square's edge, never the clear colour.
  bool mixed = false;
  for (uint32_t p : before) {
    EXPECT_NE(p, kClear);
    mixed |= (p >> 16) > 16 && (p & 255) > 16;
  }
  EXPECT_TRUE(mixed);
  // The visible tiles' triangles count into the frame's statistics.
  int32_t tris = 0;
  for (const tp_floortile& t : floor_->tiles)
    if (t.visible == 1)
      for (const tp_floorlayer& l : t.layer) tris += l.solid_face_count + l.blend_face_count;
  EXPECT_GT(tris, 0);
  EXPECT_EQ(d3_GetPolysDrawn(), tris);
  EXPECT_EQ(d3_GetTotalPolys(), tris);

  // A lost device: the meshes go with it and come back the same.
  const unsigned pool = pl_gfx8_DefaultPoolCount();
  d3fl_ReleaseDeviceData(floor_);
  EXPECT_EQ(Layer(36, 0).solid_mesh, 0u);
  d3fl_CreateDeviceData(floor_);
  pl_gfx8_SimulateLoss(PL_GFX8_NOTRESET);
  ASSERT_TRUE(d3_ResetDevice());
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), pool);
  EXPECT_NE(Layer(36, 0).solid_mesh, 0u);
  EXPECT_EQ(frame(), before);
  // The passes leave blending off and depth writes on.
  ASSERT_EQ(pl_gfx8_BeginScene(), PL_GFX8_OK);
  d3fl_DrawFloor(floor_);
  pl_gfx8_EndScene();
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_DESTBLEND), static_cast<uint32_t>(PL_BLEND_ZERO));
  EXPECT_NE(pl_gfx8_GetRenderState(PL_RS_ZWRITEENABLE), 0u);
}

// The tiles in view are drawn from their composed textures, which are
// composed again only when their layers, light or slot textures change.
TEST_F(FloorDrawTest, AComposedTileIsComposedAgainWhenItsLayersOrLightChange) {
  d3_SetFog(0, 0, 0x102030);
  ASSERT_NE(Make([](int, int) { return uint8_t{0}; }, 0x5), nullptr);
  d3fl_Install(&d3_Svc);
  d3_W.ambient[0] = d3_W.ambient[1] = d3_W.ambient[2] = 255.0f;
  d3_W.light_dir[0] = d3_W.light_dir[1] = d3_W.light_dir[2] = 0.0f;
  d3_W.floor = floor_;
  d3fl_CalcFloorLight(floor_);
  LookDown();
  auto centre = [] {
    d3_Frame();
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    return px[240 * 640 + 320] & 0xFFFFFF;
  };
  const tp_floortile& tile = floor_->tiles[36];  // under the camera
  // The composed tiles draw trilinear; the device's anisotropic filter
  // holds again for what follows them.
  pl_gfx8_SetTextureStageState(0, PL_TSS_MINFILTER, PL_TEXF_ANISOTROPIC);
  EXPECT_EQ(centre(), 0xFF0000u);
  EXPECT_EQ(pl_gfx8_GetTextureStageState(0, PL_TSS_MINFILTER), static_cast<uint32_t>(PL_TEXF_ANISOTROPIC));
  EXPECT_TRUE(tile.cache_valid);
  EXPECT_NE(tile.cache_tex, 0u);
  EXPECT_GT(d3fl_TileCacheBytes(floor_), 0);
  // Nothing changed: nothing is composed.
  d3fl_CullTiles(floor_);
  EXPECT_EQ(d3fl_UpdateTileCache(floor_), 0);

  // A square of the third slot under the camera: the layers are built again.
  for (int r = 28; r < 36; ++r)
    for (int c = 28; c < 36; ++c) floor_->texture[r * kN + c] = 2;
  d3fl_RebuildFloor(floor_);
  EXPECT_FALSE(tile.cache_valid);
  EXPECT_EQ(centre(), 0x0000FFu);
  EXPECT_TRUE(tile.cache_valid);
  // Half the light.
  d3_W.ambient[0] = d3_W.ambient[1] = d3_W.ambient[2] = 128.0f;
  d3fl_CalcFloorLight(floor_);
  EXPECT_EQ(centre(), 0x000080u);
  // Another texture in the slot, set past the floor's functions.
  floor_->slot[2] = &tex_[0];
  EXPECT_EQ(centre(), 0x800000u);
}

TEST_F(FloorDrawTest, ViewExtentReachesTheFloorEdgeAhead) {
  ASSERT_NE(Make([](int, int) { return uint8_t{0}; }, 1), nullptr);
  // The floor spans x -320 .. 280 and z -280 .. 320 as drawn; the camera
  // looks along +z (world axes unturned).
  tp_matrix rot{};
  rot.m[0] = rot.m[5] = rot.m[10] = rot.m[15] = 1.0f;
  const struct {
    tp_vec pos;
    float extent;
  } cases[] = {{{0, 50, 0}, 320.0f}, {{0, 50, 100}, 220.0f}, {{0, 50, 300}, 20.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pos.z);
    EXPECT_NEAR(d3fl_FloorViewExtent(floor_, &c.pos, &rot), c.extent, 0.01f);
  }
}

}  // namespace fldraw_test
