// d3sm_test: the scan-line rasterizer and the walk grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3fl.h"
#include "d3sm.h"

namespace {

// ---- rasterizer -------------------------------------------------------------------

// The height map as rows of characters: '.' for 0, else '0' + value (values < 10).
std::string Rows(const std::vector<uint8_t>& h, int n) {
  std::string s;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) s += h[r * n + c] ? static_cast<char>('0' + h[r * n + c]) : '.';
    s += '/';
  }
  return s;
}

TEST(Rasterize, EdgeRulesAndClipping) {
  struct Case {
    const char* what;
    float corner[3][2];
    int n;
    const char* rows;
  };
  const Case cases[] = {
      {"three corners on one row", {{1, 2}, {5, 2}, {3, 2}}, 6, "....../....../....../....../....../....../"},
      // Rows 2..4: an integer top row is drawn, the bottom row 5 is not; a
      // right edge on an integer column leaves that column out.
      {"integer rows and columns", {{0, 2}, {6, 2}, {0, 5}}, 8,
       "......../......../555555../5555..../55....../......../......../......../"},
      {"same triangle clockwise", {{0, 5}, {6, 2}, {0, 2}}, 8,
       "......../......../555555../5555..../55....../......../......../......../"},
      {"pixel centres inside only", {{0.5f, 0.5f}, {2.5f, 0.5f}, {0.5f, 2.5f}}, 4, "..../.5../..../..../"},
      {"clipped to the map", {{-30, -30}, {90, -30}, {-30, 90}}, 4, "5555/5555/5555/5555/"},
      {"wholly below the map", {{0, 5}, {3, 5}, {0, 7}}, 4, "..../..../..../..../"},
      {"wholly right of the map", {{6, 0}, {9, 0}, {6, 3}}, 4, "..../..../..../..../"},
      {"not a number", {{0, 0}, {4, 0}, {0, NAN}}, 4, "..../..../..../..../"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Guard bytes after the map catch a write past it.
    std::vector<uint8_t> h(static_cast<size_t>(c.n * c.n) + 16, 0);
    const int32_t v[3] = {5, 5, 5};
    d3sm_Rasterize(c.corner, v, h.data(), c.n, D3SM_R_HEIGHTS, nullptr, 0);
    for (size_t i = static_cast<size_t>(c.n * c.n); i < h.size(); ++i) EXPECT_EQ(h[i], 0);
    h.resize(static_cast<size_t>(c.n * c.n));
    EXPECT_EQ(Rows(h, c.n), c.rows);
  }
}

TEST(Rasterize, ValuesFollowTheGradient) {
  const int n = 8;
  std::vector<uint8_t> h(n * n, 0);
  const float corner[3][2] = {{0, 0}, {8, 0}, {0, 8}};
  const int32_t v[3] = {0, 80, 0};
  d3sm_Rasterize(corner, v, h.data(), n, D3SM_R_HEIGHTS, nullptr, 0);
  for (int c = 0; c < n; ++c) EXPECT_EQ(h[c], 10 * c) << c;
  EXPECT_EQ(h[1 * n + 6], 60);
  EXPECT_EQ(h[1 * n + 7], 0);  // outside: x + y < 8 only
  EXPECT_EQ(h[7 * n + 0], 0);
}

TEST(Rasterize, ClassesAroundCoveredPixels) {
  const int n = 6;
  const float pixel[3][2] = {{2.5f, 2.5f}, {4.5f, 2.5f}, {2.5f, 4.5f}};  // covers (row 3, column 3) only
  const int32_t v[3] = {4, 4, 4};
  struct Case {
    const char* what;
    int mode, radius;
    uint8_t stored;  // height under the pixel before
    int32_t klass;   // class marked (-1 none)
    uint8_t after;   // height under the pixel after
  };
  const Case cases[] = {
      {"path raising heights", D3SM_R_CLASSES | D3SM_R_HEIGHTS, 1, 2, D3SM_PATHEDGE, 4},
      {"blocking without heights", D3SM_R_BLOCK, 1, 2, D3SM_BLOCKED, 2},
      {"equal value still marks", D3SM_R_CLASSES, 1, 4, D3SM_PATHEDGE, 4},
      {"lower value marks nothing", D3SM_R_CLASSES | D3SM_R_HEIGHTS, 1, 9, -1, 9},
      {"heights only", D3SM_R_HEIGHTS, 1, 2, -1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> h(n * n, 0);
    h[3 * n + 3] = c.stored;
    std::vector<tp_supermapcell> cells(n * n);
    for (auto& e : cells) e.klass = D3SM_OTHER;
    d3sm_Rasterize(pixel, v, h.data(), n, c.mode, cells.data(), c.radius);
    EXPECT_EQ(h[3 * n + 3], c.after);
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < n; ++q) {
        const int d = std::abs(r - 3) + std::abs(q - 3);
        const int32_t want = (c.klass >= 0 && d <= c.radius) ? c.klass : D3SM_OTHER;
        EXPECT_EQ(cells[r * n + q].klass, want) << r << "," << q;
        if (r * n + q != 3 * n + 3) {
          EXPECT_EQ(h[r * n + q], 0);
        }
      }
  }
  // A radius reaching past the map's corner is clipped.
  std::vector<tp_supermapcell> cells(n * n);
  const float corner[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  d3sm_Rasterize(corner, v, nullptr, n, D3SM_R_BLOCK | D3SM_R_CLASSES, cells.data(), 4);
  EXPECT_EQ(cells[0].klass, D3SM_BLOCKED);
}

// ---- the walk grid -------------------------------------------------------------------

// A floor record laid out by hand: side n, spacing 10, height scale 1, tile
// heights 0..253 so the grid's height step is 1; texture slot 3 everywhere.
struct TestFloor {
  explicit TestFloor(int side) : height(side * side, 1), texture(side * side, 3) {
    std::memset(&f, 0, sizeof f);
    f.n = side;
    f.t = side / 8;
    f.wrap_mask = side - 1;
    f.full_mask = (side * side - 1) | (side - 1);
    f.height = height.data();
    f.texture = texture.data();
    f.col_axis = {10, 0, 0};
    // Rows towards +z, as the map's: floor point (r, c) is map cell (r*g, c*g).
    f.row_axis = {0, 0, 10};
    f.height_axis = {0, 1, 0};
    f.origin = {-side * 5.0f, -64.0f, -side * 5.0f};
    for (tp_floortile& t : f.tiles) t.high = 253;
    std::snprintf(f.slot_name[0], 64, "WIESE_WEG");
    std::snprintf(f.slot_name[1], 64, "weg");
    std::snprintf(f.slot_name[3], 64, "STEINE");
  }
  std::vector<uint8_t> height, texture;
  tp_floor f;
};

class SuperMapTest : public D3Test {
 protected:
  void TearDown() override {
    for (tp_supermap* m : maps_) d3sm_Destroy(m);
    D3Test::TearDown();
  }
  tp_supermap* Make(tp_floor* f, int size, int mask = D3SM_MASK_WALK) {
    tp_supermap* m = d3sm_Create(f, size, mask);
    if (m) maps_.push_back(m);
    return m;
  }
  static int32_t K(const tp_supermap* m, int r, int c) { return m->cells[r * m->n + c].klass; }
  static int H(const tp_supermap* m, int r, int c) { return m->heights[r * m->n + c]; }

  // A flat square model of side `side` at height 0 (two upward triangles),
  // shown by a mesh object at `pos` with flags C `fc`.
  tp_d3object* AddSquare(const char* name, float side, tp_vec pos, uint8_t fc) {
    if (!d3_FindStockObject(name)) {
      auto* s = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), "test:square"));
      std::snprintf(s->name, sizeof s->name, "%s", name);
      s->point_count = 4;
      s->poly_count = 2;
      s->positions = static_cast<tp_vec*>(m_alloc_debug(4 * sizeof(tp_vec), "test:square"));
      s->indices = static_cast<uint16_t*>(m_alloc_debug(6 * sizeof(uint16_t), "test:square"));
      const float h = side / 2;
      const tp_vec p[4] = {{-h, 0, -h}, {h, 0, -h}, {-h, 0, h}, {h, 0, h}};
      const uint16_t ix[6] = {0, 1, 2, 1, 3, 2};
      std::memcpy(s->positions, p, sizeof p);
      std::memcpy(s->indices, ix, sizeof ix);
      for (int i = 0; i < 8; ++i) s->corner[i] = tp_vec{(i & 1) ? h : -h, 0, (i & 4) ? h : -h};
      s->radius = h * 1.5f;
      s->texture_count = 0;
      s->texset_count = 1;
      tp_stockobject* added = d3_AddStockObject(s);
      EXPECT_NE(added, nullptr);
      ++added->refs;
    }
    tp_d3object* o = d3_fixture::AddModelObject(name, pos);
    EXPECT_NE(o, nullptr);
    if (o) o->flags_c = static_cast<uint8_t>((o->flags_c & ~D3FC_MODELOPTIONS) | fc);
    return o;
  }

  std::vector<tp_supermap*> maps_;
};

TEST_F(SuperMapTest, FinerMapFollowsTheHalvingRuleAndSlotClasses) {
  TestFloor tf(8);
  // Converted heights are the byte minus 1 (grid origin one unit above the floor's lowest).
  tf.height[0 * 8 + 0] = 101;
  tf.height[0 * 8 + 1] = 51;
  tf.height[1 * 8 + 0] = 21;
  tf.height[1 * 8 + 1] = 11;
  tf.texture[1 * 8 + 1] = 0;             // "WIESE_WEG": meadow, not path
  tf.texture[1 * 8 + 2] = 1;             // "weg"
  tf.texture[2 * 8 + 1] = 2;             // empty slot
  tf.texture[3 * 8 + 3] = 3 | 0x80;      // blocked
  tf.texture[2 * 8 + 2] = 9;             // a slot above 7 is empty
  tp_supermap* m = Make(&tf.f, 16);
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->step_h, 1.0f);
  EXPECT_FLOAT_EQ(m->cell_x, 80.0f / 14.25f);
  EXPECT_FLOAT_EQ(m->origin.y, -63.0f);

  struct Cell { int r, c, h; };
  const Cell heights[] = {
      {0, 0, 100}, {0, 2, 50}, {2, 0, 20}, {2, 2, 10},   // sampled points
      {0, 1, 69}, {1, 0, 57}, {1, 1, 45},                 // (45 + 200 + 100) / 5, (45 + 200 + 40) / 5, P
      {15, 15, 25}, {14, 15, 5}, {4, 4, 0},               // the square over the wrap, flat ground
  };
  for (const Cell& c : heights) EXPECT_EQ(H(m, c.r, c.c), c.h) << c.r << "," << c.c;

  struct Kind { int r, c; int32_t k; };
  const Kind kinds[] = {
      {2, 2, D3SM_WIESE}, {3, 3, D3SM_WIESE}, {2, 4, D3SM_PATHEDGE}, {3, 5, D3SM_PATHEDGE},
      {4, 2, D3SM_UNKNOWN}, {6, 6, D3SM_BLOCKED}, {7, 7, D3SM_BLOCKED}, {4, 4, D3SM_UNKNOWN},
      {8, 8, D3SM_OTHER}, {0, 5, D3SM_BORDER}, {15, 3, D3SM_BORDER}, {7, 0, D3SM_BORDER}, {9, 15, D3SM_BORDER},
  };
  for (const Kind& k : kinds) EXPECT_EQ(K(m, k.r, k.c), k.k) << k.r << "," << k.c;
}

// A floor as the engine makes it, rows towards -z: a patch of path points
// shows under the patch's world position, not mirrored across the map.
TEST_F(SuperMapTest, FloorRowsTowardsMinusZLieUnderTheirPoints) {
  TestFloor tf(16);
  tf.f.row_axis = {0, 0, -10};
  tf.f.origin.z = 80.0f;
  for (int r = 1; r <= 5; ++r)
    for (int c = 3; c <= 7; ++c) tf.texture[r * 16 + c] = 1;  // "weg"
  tp_supermap* m = Make(&tf.f, 32);
  ASSERT_NE(m, nullptr);
  auto at = [&](int row, int col) {
    const tp_vec p = d3fl_PointPos(&tf.f, row, col);
    int c = -1, r = -1;
    EXPECT_TRUE(d3sm_3D2SuperMap(m, &p, &c, &r, nullptr));
    return c < 0 ? -1 : K(m, r, c);
  };
  const int32_t patch = at(3, 5);
  EXPECT_TRUE(patch == D3SM_PATHEDGE || patch == D3SM_PATHINSIDE) << patch;
  EXPECT_EQ(at(12, 5), D3SM_OTHER);  // the mirrored place
  EXPECT_EQ(at(3, 12), D3SM_OTHER);
}

TEST_F(SuperMapTest, CoarserMapTakesMeansAndMostFrequentClass) {
  TestFloor tf(16);
  // Cell (1, 1) of a side-8 map covers floor points (2..3, 2..3).
  tf.height[2 * 16 + 2] = 11;
  tf.height[2 * 16 + 3] = 21;
  tf.height[3 * 16 + 2] = 31;
  tf.height[3 * 16 + 3] = 42;
  tf.texture[2 * 16 + 2] = 1;
  tf.texture[2 * 16 + 3] = 0;
  tf.texture[3 * 16 + 2] = 1;
  tf.texture[3 * 16 + 3] = 0;
  tp_supermap* m = Make(&tf.f, 8);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(H(m, 1, 1), (10 + 20 + 30 + 41) / 4);
  EXPECT_EQ(K(m, 1, 1), D3SM_WIESE);  // a tie of 4 and 11: the lower class
  EXPECT_EQ(K(m, 2, 2), D3SM_OTHER);
}

TEST_F(SuperMapTest, RoadGivesRimAndInsideBlockersAndMasksApply) {
  TestFloor tf(32);
  // Grid cells of about 10.6 units: a radius of 1. The road crosses the
  // grid's middle; a blocker and an excluded object stand elsewhere.
  AddSquare("road", 80.0f, {0, -63, 0}, D3SM_FC_PATH);
  AddSquare("blocker", 50.0f, {-80, -63, -80}, D3SM_FC_BLOCKING | 2);
  AddSquare("excluded", 25.0f, {80, -63, 80}, D3SM_FC_PATH | 2);
  tp_supermap* m = Make(&tf.f, 32);
  ASSERT_NE(m, nullptr);
  const int n = m->n;
  int inside = 0, rim = 0, blocked = 0;
  auto path = [&](int r, int c) { return K(m, r, c) == D3SM_PATHEDGE || K(m, r, c) == D3SM_PATHINSIDE; };
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const int32_t k = K(m, r, c);
      if (r == 0 || c == 0 || r == n - 1 || c == n - 1) {
        EXPECT_EQ(k, D3SM_BORDER);
        continue;
      }
      const bool all4 = path(r - 1, c) && path(r + 1, c) && path(r, c - 1) && path(r, c + 1);
      if (k == D3SM_PATHINSIDE) {
        ++inside;
        EXPECT_TRUE(all4) << r << "," << c;
      }
      if (k == D3SM_PATHEDGE) {
        ++rim;
        EXPECT_FALSE(all4) << r << "," << c;
      }
      if (k == D3SM_BLOCKED) ++blocked;
    }
  EXPECT_GT(inside, 0);
  EXPECT_GT(rim, 0);
  EXPECT_GT(blocked, 0);
  // The middle of the road is inside; the blocker's cell and the excluded
  // object's cell are where they stand.
  int c = -1, r = -1;
  const tp_vec mid{0, 0, 0}, blk{-80, 0, -80}, exc{80, 0, 80};
  ASSERT_TRUE(d3sm_3D2SuperMap(m, &mid, &c, &r, nullptr));
  EXPECT_EQ(K(m, r, c), D3SM_PATHINSIDE);
  ASSERT_TRUE(d3sm_3D2SuperMap(m, &blk, &c, &r, nullptr));
  EXPECT_EQ(K(m, r, c), D3SM_BLOCKED);
  ASSERT_TRUE(d3sm_3D2SuperMap(m, &exc, &c, &r, nullptr));
  EXPECT_EQ(K(m, r, c), D3SM_OTHER);

  // The nearest walkable cell: the cell itself when walkable, else the
  // first of the widening diamond.
  int oc = -1, orow = -1;
  ASSERT_TRUE(d3sm_FindNearestWalkable(m, c, r, &oc, &orow));
  EXPECT_EQ(oc, c);
  EXPECT_EQ(orow, r);
  ASSERT_TRUE(d3sm_FindNearestWalkable(m, 0, 0, &oc, &orow));
  EXPECT_EQ(oc, 1);
  EXPECT_EQ(orow, 1);
}

TEST_F(SuperMapTest, ConversionsAndTheFarEdge) {
  TestFloor tf(8);
  tf.height[3 * 8 + 2] = 41;
  tp_supermap* m = Make(&tf.f, 8);
  ASSERT_NE(m, nullptr);
  // Exactly representable steps for the edge cases.
  m->origin = {0, 0, 0};
  m->cell_x = 4;
  m->cell_z = 2;
  m->step_h = 0.5f;
  struct Case {
    float x, z;
    bool ok;
    int c, r;
  };
  const Case cases[] = {
      {0, 0, true, 0, 0},     {-2, -1, true, 0, 0},  // toward zero
      {31.9f, 15.9f, true, 7, 7}, {32, 1, false, 0, 0}, {1, 16, false, 0, 0}, {-4, 1, false, 0, 0},
      {NAN, 1, false, 0, 0},
  };
  for (const Case& k : cases) {
    int c = -9, r = -9;
    const tp_vec p{k.x, 0, k.z};
    EXPECT_EQ(d3sm_3D2SuperMap(m, &p, &c, &r, nullptr), k.ok) << k.x << "," << k.z;
    if (k.ok) {
      EXPECT_EQ(c, k.c);
      EXPECT_EQ(r, k.r);
    }
  }
  int c = 0, r = 0;
  const tp_vec p{8, 0, 6};
  EXPECT_FALSE(d3sm_3D2SuperMap(m, &p, nullptr, &r, nullptr));
  float h = 0;
  ASSERT_TRUE(d3sm_3D2SuperMap(m, &p, &c, &r, &h));
  EXPECT_FLOAT_EQ(h, (40 + 0.5f) * 0.5f);  // the cell (3, 2) itself
  tp_vec w{};
  ASSERT_TRUE(d3sm_SuperMap23D(m, 2, 3, &w));
  EXPECT_FLOAT_EQ(w.x, 8);
  EXPECT_FLOAT_EQ(w.y, 20);
  EXPECT_FLOAT_EQ(w.z, 6);
  EXPECT_FALSE(d3sm_SuperMap23D(m, 8, 0, &w));
  EXPECT_FALSE(d3sm_SuperMap23D(m, 0, -1, &w));
  EXPECT_FALSE(d3sm_3D2SuperMap(nullptr, &p, &c, &r, nullptr));

  // Looking straight down from above cell (5, 6): that cell.
  tp_d3object* cam = d3_ActiveCamera;
  ASSERT_NE(cam, nullptr);
  cam->pos = {5.5f * 4, 100, 6.5f * 2};
  cam->offset = {0, 0, 0};
  std::memset(&cam->rot, 0, sizeof cam->rot);
  cam->rot.m[0] = 1;
  cam->rot.m[6] = -1;
  cam->rot.m[9] = 1;
  cam->rot.m[15] = 1;
  ASSERT_TRUE(d3sm_Screen2SuperMap(m, d3_View.centre_x, d3_View.centre_y, &c, &r));
  EXPECT_EQ(c, 5);
  EXPECT_EQ(r, 6);
  // Looking level (camera z along world z) over flat ground below: the ray
  // never meets the ground and leaves the grid.
  std::memset(&cam->rot, 0, sizeof cam->rot);
  cam->rot.m[0] = cam->rot.m[5] = cam->rot.m[10] = cam->rot.m[15] = 1;
  EXPECT_FALSE(d3sm_Screen2SuperMap(m, d3_View.centre_x, d3_View.centre_y, &c, &r));
  // From below the ground, the same ray meets the first cell.
  cam->pos.y = -10;
  ASSERT_TRUE(d3sm_Screen2SuperMap(m, d3_View.centre_x, d3_View.centre_y, &c, &r));
  EXPECT_EQ(c, 5);
  EXPECT_EQ(r, 6);
  // A camera before the grid looking down into it (a room's camera before
  // its floor) finds the cell that the same ray finds from inside the grid.
  std::memset(&cam->rot, 0, sizeof cam->rot);
  cam->rot.m[0] = cam->rot.m[15] = 1;
  cam->rot.m[6] = -1;  // forward is (0, -1, 1): down and along world z
  cam->rot.m[10] = 1;
  cam->pos = {5.5f * 4, 16, -10};
  int outside_c = -1, outside_r = -1;
  ASSERT_TRUE(d3sm_Screen2SuperMap(m, d3_View.centre_x, d3_View.centre_y, &outside_c, &outside_r));
  cam->pos = {5.5f * 4, 5, 1};
  ASSERT_TRUE(d3sm_Screen2SuperMap(m, d3_View.centre_x, d3_View.centre_y, &c, &r));
  EXPECT_EQ(outside_c, c);
  EXPECT_EQ(outside_r, r);
  EXPECT_EQ(c, 5);
  // Looking away from the grid it finds nothing.
  cam->pos = {5.5f * 4, 16, -10};
  cam->rot.m[10] = -1;
  EXPECT_FALSE(d3sm_Screen2SuperMap(m, d3_View.centre_x, d3_View.centre_y, &c, &r));
}

TEST_F(SuperMapTest, CreationSizesAndWhatIsNotBuilt) {
  EXPECT_EQ(Make(nullptr, 0), nullptr);
  // No floor and no objects: nothing bounds the grid, nothing is built.
  tp_supermap* empty = Make(nullptr, 16);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->cell_x, 0.0f);
  EXPECT_EQ(d3sm_Build(empty, nullptr), 0);

  TestFloor tf(8);
  tp_supermap* flat = Make(&tf.f, -16, D3SM_MASK_HEIGHTONLY);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->n, 16);
  EXPECT_EQ(flat->cells, nullptr);
  EXPECT_GT(flat->cell_x, 0.0f);
  int c = 0, r = 0;
  EXPECT_FALSE(d3sm_FindNearestWalkable(flat, 3, 3, &c, &r));
  EXPECT_EQ(d3sm_MemSize(flat), static_cast<int32_t>(sizeof(tp_supermap) + 256));
  tp_supermap* full = Make(&tf.f, 16);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(d3sm_MemSize(full), static_cast<int32_t>(sizeof(tp_supermap) + 256 + 256 * sizeof(tp_supermapcell)));

  // One object of no extent: each zero extent counts as one unit.
  AddSquare("point", 0.0f, {5, 7, 9}, 0);
  ASSERT_EQ(d3sm_Build(empty, nullptr), 1);
  EXPECT_FLOAT_EQ(empty->cell_x, 1.0f / 14.25f);
  EXPECT_FLOAT_EQ(empty->step_h, 1.0f / 253.0f);
  EXPECT_FLOAT_EQ(empty->origin.y, 8.0f);

  // Without an active camera a build leaves the map as it was.
  tp_d3object* cam = d3_ActiveCamera;
  d3_ActiveCamera = nullptr;
  empty->cell_x = 3.0f;
  EXPECT_EQ(d3sm_Build(empty, &tf.f), 0);
  EXPECT_EQ(empty->cell_x, 3.0f);
  d3_ActiveCamera = cam;
  d3sm_Destroy(nullptr);
}

}  // namespace
