// Water of the floor: the water slot, height ramps, regions, strips, the
// region table across rebuilds and the wave animation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "d3_fixture.h"
#include "d3fl.h"
#include "pl_gfx8.h"

namespace water_test {

// One shared texture entry stands for the default water texture.
tp_texture g_tex;
int g_adds = 0;
tp_texture* FakeAdd(const char*, int32_t material, int, int) {
  ++g_adds;
  g_tex.material = material;
  ++g_tex.refs;
  return &g_tex;
}
void FakeRef(tp_texture* t) { ++t->refs; }
int FakeRelease(tp_texture* t) { return --t->refs; }

class WaterTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    g_tex = tp_texture{};
    g_tex.anim_group = -1;
    g_adds = 0;
    d3_Svc.AddTexture = FakeAdd;
    d3_Svc.AddTextureRef = FakeRef;
    d3_Svc.ReleaseTexture = FakeRelease;
  }
};

// An n x n floor of height h; slot 1 ("wasser") where water(r, c) holds.
struct Floor {
  tp_floor* f = nullptr;
  Floor(int n, int h, bool (*water)(int r, int c), const std::vector<uint8_t>& heights = {},
        const char* name = "wasser") {
    tp_floordesc d{};
    std::snprintf(d.name, sizeof d.name, "w");
    d.n = n;
    d.spacing = 1.0f;
    d.height_scale = 1.0f;
    std::vector<uint8_t> hm(static_cast<size_t>(n * n), static_cast<uint8_t>(h)), tm(hm.size(), 0);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) tm[static_cast<size_t>(r * n + c)] = water(r, c) ? 1 : 0;
    d.height = hm.data();
    d.texmap = tm.data();
    f = d3fl_CreateFloor(&d);
    if (!f) return;
    std::snprintf(f->slot_name[0], 64, "WIESE");
    std::snprintf(f->slot_name[1], 64, "%s", name);
    if (!heights.empty()) {
      m_free(f->water);
      f->water = static_cast<uint8_t*>(m_alloc_debug(heights.size(), "test water"));
      for (size_t i = 0; i < heights.size(); ++i) f->water[i] = heights[i];
    }
    f->water_slot = 255;
    d3fl_PrepareFloorWater(f);
  }
  ~Floor() { d3fl_DestroyFloor(f); }
  uint8_t W(int r, int c) const { return f->water[r * f->n + c]; }
  int Triangles() const {
    int s = 0;
    for (const tp_floortile& t : f->tiles) s += t.water_tri_count;
    return s;
  }
};

bool Square(int r, int c) { return r >= 4 && r <= 8 && c >= 4 && c <= 8; }

TEST_F(WaterTest, WaterSlotByNameInAnyCase) {
  struct Case {
    const char* name;
    int slot;
  } cases[] = {{"wasser", 1}, {"Flusswasser_01", 1}, {"WASSER", 1}, {"WIESE", 255}, {"WASER", 255}};
  for (const Case& c : cases) {
    Floor fl(16, 10, Square, {}, c.name);
    ASSERT_NE(fl.f, nullptr);
    EXPECT_EQ(fl.f->water_slot, c.slot) << c.name;
    EXPECT_EQ(fl.f->water != nullptr, c.slot != 255) << c.name;
    EXPECT_EQ(fl.f->region_count, c.slot != 255 ? 1 : 0) << c.name;
    EXPECT_EQ(fl.f->flags & D3FL_CHANGED, D3FL_CHANGED);
  }
}

TEST_F(WaterTest, HeightsFromTheFloorAndRamps) {
  // No water height map, and an all-zero one: the floor height less 2
  // inside the mask (one point around every water point), 0 outside.
  for (bool with_map : {false, true}) {
    Floor fl(16, 10, Square, with_map ? std::vector<uint8_t>(256, 0) : std::vector<uint8_t>{});
    ASSERT_NE(fl.f->water, nullptr);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) {
        const bool in = r >= 3 && r <= 9 && c >= 3 && c <= 9;
        ASSERT_EQ(fl.W(r, c), in ? 8 : 0) << r << "," << c << " map " << with_map;
      }
  }
  // A low floor still gives water height 1.
  Floor low(16, 2, Square);
  EXPECT_EQ(low.W(6, 6), 1);

  // Known heights at both ends of a run: a linear ramp from the left value
  // (first point) to the right value (last point); a run after a known
  // height starts there and ends at the floor less 2 at the mask's edge; a
  // known height outside the mask is cleared.
  std::vector<uint8_t> h(256, 0);
  h[6 * 16 + 3] = 20;
  h[6 * 16 + 7] = 40;
  h[0] = 99;
  Floor ramp(16, 10, Square, h);
  const int want[] = {20, 20, 30, 40, 40, 40, 8};
  for (int c = 3; c <= 9; ++c) EXPECT_EQ(ramp.W(6, c), want[c - 3]) << c;
  EXPECT_EQ(ramp.W(0, 0), 0);
}

bool TwoAreasWithGap(int r, int c) { return r >= 2 && r <= 8 && c >= 1 && c <= 9 && (c < 4 || c > 6); }
bool TwoAreasOneColumn(int r, int c) { return r >= 2 && r <= 8 && c >= 1 && c <= 9 && c != 5; }

TEST_F(WaterTest, RegionsAndStrips) {
  // Columns 4..6 dry on the texture leave one water column at height 0
  // (column 5): two regions, numbered in scan order.
  Floor two(16, 10, TwoAreasWithGap);
  ASSERT_EQ(two.f->region_count, 2);
  EXPECT_EQ(two.W(5, 5), 0);
  EXPECT_EQ(d3fl_GetWaterRegion(two.f, 2, 5), 0);
  EXPECT_EQ(d3fl_GetWaterRegion(two.f, 8, 5), 1);
  EXPECT_EQ(d3fl_GetWaterRegion(two.f, 5, 5), -1);
  // A single dry texture column lies inside the water mask: one region.
  Floor one(16, 10, TwoAreasOneColumn);
  EXPECT_EQ(one.f->region_count, 1);
  EXPECT_EQ(one.W(5, 5), 8);

  // Every quad with water heights at its four corners gives two triangles:
  // heights in rows 1..9 and columns 0..4 and 6..10, so 8 x 4 quads per area.
  EXPECT_EQ(two.Triangles(), 2 * (8 * 4 + 8 * 4));
  for (const tp_floortile& t : two.f->tiles) {
    if (!t.has_water) continue;
    ASSERT_NE(t.strips, nullptr);
    int tris = 0;
    for (int i = 0; i < t.water_region_count; ++i) {
      const tp_tileregion& e = t.water_regions[i];
      EXPECT_EQ(e.first_index, tris * 3);
      tris += e.tri_count;
      EXPECT_GE(e.low_vertex, 0);
      EXPECT_LE(e.low_vertex + e.vertex_range, t.water_vertex_count);
      EXPECT_TRUE(e.region == &two.f->regions[0] || e.region == &two.f->regions[1]);
    }
    EXPECT_EQ(tris, t.water_tri_count);
    for (const tp_waterstrip* s = t.strips; s->row != -1; ++s) {
      EXPECT_GT(s->last_col, s->first_col);
      EXPECT_LT(s->region, 2);
    }
  }

  // Out of range points.
  for (int p : {0, 16, -1}) {
    EXPECT_EQ(d3fl_GetWaterRegion(two.f, p, 5), -1);
    EXPECT_EQ(d3fl_GetWaterRegion(two.f, 5, p), -1);
  }
}

// Water on all but one point (the lowest slot value becomes slot 0).
bool Everywhere(int r, int c) { return r != 15 || c != 15; }

TEST_F(WaterTest, LastFourRowsAndColumnsAreNotDrawn) {
  Floor fl(16, 10, Everywhere);
  ASSERT_EQ(fl.f->region_count, 1);
  // Water points reach n-5; the mask one more (and wraps to the far edge).
  EXPECT_EQ(d3fl_GetWaterRegion(fl.f, 5, 11), 0);
  EXPECT_EQ(d3fl_GetWaterRegion(fl.f, 11, 5), 0);
  for (int p : {13, 14, 15}) {
    EXPECT_EQ(d3fl_GetWaterRegion(fl.f, 5, p), -1) << p;
    EXPECT_EQ(d3fl_GetWaterRegion(fl.f, p, 5), -1) << p;
  }
  for (int i = 0; i < D3FL_TILES; ++i)
    for (int j = 0; j < D3FL_TILES; ++j)
      EXPECT_EQ(fl.f->tiles[i * D3FL_TILES + j].has_water != 0, i < 6 && j < 6) << i << "," << j;
}

TEST_F(WaterTest, NoWaterPointFreesTheWater) {
  Floor fl(16, 10, Square);
  ASSERT_EQ(fl.f->region_count, 1);
  EXPECT_EQ(g_tex.refs, 1);
  for (int i = 0; i < 256; ++i) fl.f->texture[i] = 0;
  d3fl_PrepareFloorWater(fl.f);
  EXPECT_EQ(fl.f->water, nullptr);
  EXPECT_EQ(fl.f->regions, nullptr);
  EXPECT_EQ(fl.f->region_count, 0);
  EXPECT_EQ(fl.f->water_slot, 255);
  EXPECT_EQ(g_tex.refs, 0);
  for (const tp_floortile& t : fl.f->tiles) {
    EXPECT_EQ(t.has_water, 0);
    EXPECT_EQ(t.strips, nullptr);
    EXPECT_EQ(t.water_ib, 0u);
  }
}

TEST_F(WaterTest, RegionTableAcrossRebuilds) {
  Floor fl(32, 10, Square);
  ASSERT_EQ(fl.f->region_count, 1);
  tp_waterregion& r = fl.f->regions[0];
  // New regions get the defaults.
  EXPECT_EQ(r.texture, &g_tex);
  EXPECT_EQ(r.frame, &g_tex);
  EXPECT_EQ(r.alpha, 172);
  EXPECT_EQ(r.second, 0);
  EXPECT_EQ(r.flags, 0);
  EXPECT_FLOAT_EQ(r.alpha_view, 63.0f);
  const float speeds[4] = {0.023f, 0.02f, 0.027f, 0.03f}, amps[4] = {1, 1, 1, 31};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(r.wave_speed[k], speeds[k]);
    EXPECT_FLOAT_EQ(r.wave_amp[k], amps[k]);
  }
  EXPECT_EQ(r.sound_kind, 0);

  // The same count keeps the table and its parameters.
  r.u_speed = 0.5f;
  r.sound_kind = 2;
  tp_waterregion* table = fl.f->regions;
  d3fl_PrepareFloorWater(fl.f);
  ASSERT_EQ(fl.f->region_count, 1);
  EXPECT_EQ(fl.f->regions, table);
  EXPECT_EQ(fl.f->regions[0].sound_kind, 2);

  // A second area: the first region keeps its parameters, the new one gets
  // the defaults and a reference of the default texture.
  for (int rr = 14; rr <= 16; ++rr)
    for (int c = 14; c <= 20; ++c) fl.f->texture[rr * 32 + c] = 1;
  d3fl_PrepareFloorWater(fl.f);
  ASSERT_EQ(fl.f->region_count, 2);
  EXPECT_FLOAT_EQ(fl.f->regions[0].u_speed, 0.5f);
  EXPECT_EQ(fl.f->regions[0].sound_kind, 2);
  EXPECT_FLOAT_EQ(fl.f->regions[1].u_speed, 0.0f);
  EXPECT_EQ(fl.f->regions[1].alpha, 172);
  EXPECT_EQ(g_tex.refs, 2);

  // Back to one: the dropped record gives its reference back.
  for (int rr = 14; rr <= 16; ++rr)
    for (int c = 14; c <= 20; ++c) fl.f->texture[rr * 32 + c] = 0;
  d3fl_PrepareFloorWater(fl.f);
  ASSERT_EQ(fl.f->region_count, 1);
  EXPECT_EQ(fl.f->regions[0].sound_kind, 2);
  EXPECT_EQ(g_tex.refs, 1);
}

TEST_F(WaterTest, WaveAnimation) {
  tp_waterregion r{};
  r.u_speed = 0.3f;
  r.v_speed = -0.05f;
  r.u_off = 0.5f;
  const float speeds[4] = {0.023f, 0.02f, 0.027f, 0.03f}, amps[4] = {2, 3, 0.5f, 31};
  for (int k = 0; k < 4; ++k) {
    r.wave_speed[k] = speeds[k];
    r.wave_amp[k] = amps[k];
  }
  r.last_update = 100;
  d3fl_AnimateWater(110, 1, &r);
  EXPECT_EQ(r.last_update, 110u);
  EXPECT_NEAR(r.u_off, 0.5f, 1e-5f);  // 0.5 + 3.0 wraps
  EXPECT_NEAR(r.v_off, -0.5f, 1e-5f);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.wave_phase[k], 10.0f * speeds[k], 1e-5f);
  const float* p = r.wave_phase;
  // Entry 0: dx = sin(p0) a0, dy = cos(p1) a1, dz = sin(p2 + 2.2) a2, dalpha = cos(p3 + 4) a3.
  const float want0[4] = {std::sin(p[0]) * 2, std::cos(p[1]) * 3, std::sin(p[2] + 2.2f) * 0.5f,
                          std::cos(p[3] + 4.0f) * 31};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.wave[0][0][k], want0[k], 1e-3f) << k;
  // Entry 5 (row 1, column 1).
  const double j = 5, tp = 2 * 3.14159265358979;
  const double want5[4] = {std::sin(tp * std::cos(2.7 * j) + p[0] + j) * 2,
                           std::cos(tp * std::sin(3.14159265358979 - 2.4 * j) + p[1] + j) * 3,
                           std::sin(j - tp * std::cos(2.5 * j) + p[2] + 2.2) * 0.5,
                           std::cos(j - tp * std::sin(2.6 * j + 3.14159265358979) + p[3] + 4) * 31};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(r.wave[1][1][k], want5[k], 1e-2) << k;

  // No step without time passing.
  const tp_waterregion before = r;
  d3fl_AnimateWater(110, 1, &r);
  d3fl_AnimateWater(90, 1, &r);
  EXPECT_EQ(r.last_update, 110u);
  EXPECT_FLOAT_EQ(r.u_off, before.u_off);
  EXPECT_FLOAT_EQ(r.wave[1][1][0], before.wave[1][1][0]);
}

}  // namespace water_test

namespace water_test {

TEST_F(WaterTest, DrawsEveryRegionOfTheVisibleTiles) {
  Floor fl(16, 10, TwoAreasWithGap);
  ASSERT_EQ(fl.f->region_count, 2);
  int want = 0;
  for (int i = 0; i < D3FL_TILES * D3FL_TILES; ++i) {
    tp_floortile& t = fl.f->tiles[i];
    // Hidden tiles (every other one) are skipped.
    t.visible = i % 2 ? 1 : 0;
    if (!t.has_water) continue;
    ASSERT_NE(t.water_ib, 0u);
    t.water_vb = pl_gfx8_CreateVertexBuffer(static_cast<unsigned>(t.water_vertex_count * 24),
                                            PL_USAGE_DYNAMIC | PL_USAGE_WRITEONLY, PL_FVF_XYZ | PL_FVF_DIFFUSE | PL_FVF_TEX1, PL_POOL_DEFAULT);
    ASSERT_NE(t.water_vb, 0u);
    if (t.visible)
      for (int k = 0; k < t.water_region_count; ++k) want += t.water_regions[k].tri_count > 0;
  }
  ASSERT_GT(want, 0);
  pl_gfx8_SetTrace(1);
  d3fl_DrawWater(fl.f, 1);
  const pl_gfx8_trace* e = nullptr;
  const size_t n = pl_gfx8_GetTrace(&e);
  int draws = 0;
  for (size_t i = 0; i < n; ++i) draws += e[i].call == PL_TRACE_DRAWINDEXED;
  pl_gfx8_SetTrace(0);
  EXPECT_EQ(draws, want);
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_ZBIAS), 16u);
}

}  // namespace water_test

namespace water_test {

TEST_F(WaterTest, SplitBitsAtWaterEdges) {
  // Pattern bits 8 (r, c), 4 (r+1, c), 2 (r, c+1), 1 (r+1, c+1) on the
  // water square rows and columns 4..8.
  struct Case {
    int r, c;
    bool set, cleared;  // from 0, from bit 7
  } cases[] = {
      {3, 3, true, false},   // pattern 1
      {8, 8, true, false},   // 8
      {3, 8, false, true},   // 4
      {8, 3, false, true},   // 2
      {6, 6, false, false},  // 15: left as it was
      {3, 5, false, false},  // 5
      {0, 0, false, false},  // 0
  };
  Floor fl(16, 10, Square);
  for (uint8_t start : {uint8_t{0}, uint8_t{D3FL_SPLIT_ALT | 1}}) {
    for (int i = 0; i < 256; ++i) fl.f->split[0][i] = start;
    d3fl_PrepareFloorWater(fl.f);
    for (const Case& c : cases) {
      const uint8_t b = fl.f->split[0][c.r * 16 + c.c];
      EXPECT_EQ(b & 1, start & 1) << c.r << "," << c.c;
      const bool alt = b & D3FL_SPLIT_ALT;
      EXPECT_EQ(alt, start ? !c.cleared : c.set) << c.r << "," << c.c << " from " << int(start);
    }
  }
}

TEST_F(WaterTest, SmallestSideAndTextureFrames) {
  // Side 8 (tiles of one point): water on the first four points, strips and
  // triangles within their arrays.
  Floor small(8, 10, [](int r, int c) { return r < 4 && c < 4 && (r + c) % 2 == 0; });
  ASSERT_EQ(small.f->region_count, 1);
  EXPECT_GT(small.Triangles(), 0);
  EXPECT_EQ(d3fl_GetWaterRegion(small.f, 2, 2), 0);

  // Frame of an animated region texture: (tick / divisor) mod frames.
  static tp_texture frames[3];
  for (int k = 0; k < 3; ++k) {
    frames[k] = tp_texture{};
    frames[k].refs = 1;
    frames[k].anim_group = 5;
    frames[k].frame_count = 3;
    frames[k].frame_index = static_cast<uint8_t>(k);
  }
  d3_Svc.TextureEntry = [](int i) { return i >= 0 && i < 3 ? &frames[i] : nullptr; };
  struct Case {
    uint8_t speed;
    uint32_t tick;
    int frame;
  } cases[] = {{10, 7, 1}, {10, 8, 2}, {1, 44, 2}, {1, 45, 0}, {8, 4, 1}, {11, 7, 0}, {0, 7, 0}};
  for (const Case& c : cases) {
    frames[0].speed = c.speed;
    tp_waterregion r{};
    r.texture = r.frame = &frames[0];
    r.last_update = c.tick;
    d3fl_AnimateWater(c.tick, 1, &r);
    EXPECT_EQ(r.frame, &frames[c.frame]) << int(c.speed) << " " << c.tick;
  }
}

}  // namespace water_test
