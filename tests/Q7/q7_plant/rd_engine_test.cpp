// Roads to a new building in the sample town through the engine glue: the
// small dwelling site, a building moved onto it and the road painted from
// the site and its door to the nearest road.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "d3.h"
#include "d3fl.h"
#include "d3sm.h"
#include "rd.h"
#include "town_fixture.h"

namespace {

constexpr int kBuildingProt = 12;
const char* g_class = "bk_WOHNSITZ_KL";

class RoadEngineTest : public SampleTownTest {
 protected:
  void SetUp() override {
    SampleTownTest::SetUp();
    if (HasFatalFailure()) return;
    floor_ = d3_W.floor;
    ASSERT_NE(floor_, nullptr);
    rd_InstallEngine();
    g_class = "bk_WOHNSITZ_KL";
    gm_Svc.lc_GetBKName = [](int prot, char* out, int size) {
      if (prot != kBuildingProt || size <= 0) return 0;
      std::strncpy(out, g_class, static_cast<size_t>(size) - 1);
      out[size - 1] = 0;
      return 1;
    };
    gm_Svc.lc_FindFreeBauplaetze = [](const char*, gm_handle*, int) { return 0; };

    site_ = d3_FindObject(nullptr, D3M_ALL, nullptr, "bk_WOHNSITZ_KL_1");
    if (!site_) site_ = d3_FindObject(nullptr, D3M_ALL, nullptr, "!bk_WOHNSITZ_KL_1");
    ASSERT_NE(site_, nullptr);
    ASSERT_TRUE(site_->draw && site_->draw->inst[0].stock);
    // The site's size from its model's box, in the site's own coordinates.
    ASSERT_EQ(rd_ResizeBKSizes(1), 1);
    rd_BKSize* s = rd_GetBKSizeEntry(0);
    std::strcpy(s->name, "bk_WOHNSITZ_KL");
    const tp_vec* c = site_->draw->inst[0].stock->corner;
    for (int k = 0; k < 3; ++k) s->lo[k] = s->hi[k] = (&c[0].x)[k];
    for (int i = 1; i < 8; ++i)
      for (int k = 0; k < 3; ++k) {
        const float v = (&c[i].x)[k];
        if (v < s->lo[k]) s->lo[k] = v;
        if (v > s->hi[k]) s->hi[k] = v;
      }
    box_ = *s;
    g_.prot = kBuildingProt;
    rd_TakeFloorRebuild();
  }
  void TearDown() override {
    rd_ResizeBKSizes(0);
    SampleTownTest::TearDown();
  }
  std::vector<uint8_t> Texture() const {
    return std::vector<uint8_t>(floor_->texture, floor_->texture + floor_->n * floor_->n);
  }
  // The floor cell of a point in an object's own space.
  void CellOf(tp_d3object* o, const tp_vec& local, int* c, int* r) const {
    tp_vec w{};
    d3_LocalPointToWorld(o, &local, &w);
    ASSERT_TRUE(rd_WorldToCell(floor_, w.x, w.z, c, r)) << w.x << " " << w.z;
  }
  int RoadSlot() const {
    for (int s = 0; s < D3FL_SLOTS; ++s)
      if (std::strcmp(floor_->slot_name[s], "EINFACHER_WEG") == 0) return s;
    return -1;
  }

  tp_floor* floor_ = nullptr;
  tp_d3object* site_ = nullptr;
  rd_BKSize box_{};
  GebaeudeINST g_{};
};

// A building moved onto the site gets a road: the painted points carry the
// simple road slot with their blocked marks kept, they cover the site's
// front corners and the door, and reach a road cell of the walk map.
TEST_F(RoadEngineTest, ABuildingOnTheSiteIsConnected) {
  tp_d3object* b = d3_FindObject(nullptr, D3M_MESH, nullptr, "gb_KONTOR");
  ASSERT_NE(b, nullptr);
  d3_SetObjectPos(b, &site_->pos);
  const tp_vec none{0.0f, 0.0f, 0.0f};
  d3_SetObjectAngle(b, &none);
  tp_d3object* door = d3_FindObject(b->child, D3M_ALL, nullptr, "dummy_TUER");
  ASSERT_NE(door, nullptr);

  const int slot = RoadSlot();
  ASSERT_GE(slot, 0);
  tp_supermap* walk = gm_Svc.rd_CreateWalkMap(floor_);
  ASSERT_NE(walk, nullptr);
  ASSERT_EQ(walk->n, floor_->n);
  const std::vector<uint8_t> before = Texture();

  ASSERT_EQ(rd_ConnectGebaeude(d3_ObjectHandle(b), &g_), 1);
  EXPECT_EQ(rd_TakeFloorRebuild(), 1);
  EXPECT_EQ(rd_TakeFloorRebuild(), 0);

  const int n = floor_->n;
  const std::vector<uint8_t> after = Texture();
  std::vector<bool> painted(after.size(), false);
  int changed = 0;
  bool reaches_road = false;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      const int i = r * n + c;
      if (after[i] == before[i]) {
        painted[i] = (after[i] & D3FL_SLOTMASK) == slot;
        continue;
      }
      ++changed;
      painted[i] = true;
      EXPECT_EQ(after[i] & D3FL_SLOTMASK, slot) << c << " " << r;
      EXPECT_EQ(after[i] & D3FL_BLOCKED, before[i] & D3FL_BLOCKED) << c << " " << r;
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc) {
          const int cc = c + dc, rr = r + dr;
          if (cc < 0 || rr < 0 || cc >= n || rr >= n) continue;
          const int32_t k = walk->cells[rr * n + cc].klass;
          reaches_road = reaches_road || k == D3SM_PFLASTER || k == D3SM_PATHEDGE;
        }
    }
  gm_Svc.rd_DestroyWalkMap(walk);
  EXPECT_GT(changed, 0);
  EXPECT_TRUE(reaches_road);

  // The front corners, one grid step inside the site, and the door.
  const float cs = std::abs(floor_->col_axis.x), rs = std::abs(floor_->row_axis.z);
  int c = 0, r = 0;
  CellOf(site_, tp_vec{box_.lo[0] + cs, box_.lo[1], box_.lo[2] + rs}, &c, &r);
  EXPECT_TRUE(painted[r * n + c]) << "left corner " << c << " " << r;
  CellOf(site_, tp_vec{box_.hi[0] - cs, box_.lo[1], box_.lo[2] + rs}, &c, &r);
  EXPECT_TRUE(painted[r * n + c]) << "right corner " << c << " " << r;
  CellOf(b, door->pos, &c, &r);
  EXPECT_TRUE(painted[r * n + c]) << "door " << c << " " << r;
}

// Connections that find no site change nothing: a building standing away
// from every site of its class, and a site class without a size entry.
TEST_F(RoadEngineTest, NoSiteChangesNothing) {
  const struct {
    const char* building;
    const char* klass;
    bool sizes;
  } cases[] = {
      {"gb_SCHMIEDE", "bk_WOHNSITZ_KL", true},
      {"gb_KONTOR", "bk_WOHNSITZ_KL", false},
      {"gb_KONTOR", "bk_KEIN_BAUPLATZ", true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.building);
    SCOPED_TRACE(t.klass);
    tp_d3object* b = d3_FindObject(nullptr, D3M_MESH, nullptr, t.building);
    ASSERT_NE(b, nullptr);
    if (std::strcmp(t.building, "gb_KONTOR") == 0) d3_SetObjectPos(b, &site_->pos);
    g_class = t.klass;
    if (!t.sizes) {
      ASSERT_EQ(rd_ResizeBKSizes(0), 1);
    }
    const std::vector<uint8_t> before = Texture();
    EXPECT_EQ(rd_ConnectGebaeude(d3_ObjectHandle(b), &g_), 0);
    EXPECT_EQ(Texture(), before);
    EXPECT_EQ(rd_TakeFloorRebuild(), 0);
    if (!t.sizes) {
      EXPECT_NE(std::strstr(rd_LastMessage(), "Unbekannter Bauplatz 'bk_WOHNSITZ_KL'"), nullptr) << rd_LastMessage();
      ASSERT_EQ(rd_ResizeBKSizes(1), 1);
      *rd_GetBKSizeEntry(0) = box_;
    }
  }
}

// The glue's handles: one per object, unknown once the object is gone.
TEST_F(RoadEngineTest, HandlesFollowTheUniverse) {
  tp_d3object* b = d3_FindObject(nullptr, D3M_MESH, nullptr, "gb_SCHMIEDE");
  ASSERT_NE(b, nullptr);
  const gm_handle h = d3_ObjectHandle(b);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(d3_ObjectHandle(b), h);
  EXPECT_EQ(d3_ObjectHandle(nullptr), 0u);
  ASSERT_NE(gm_Svc.rd_ObjectName(h), nullptr);
  EXPECT_STREQ(gm_Svc.rd_ObjectName(h), "gb_SCHMIEDE");
  const gm_handle door = gm_Svc.rd_FindChild(h, "dummy_TUER");
  ASSERT_NE(door, 0u);
  gm_Vec3 lo{}, hi{};
  ASSERT_EQ(gm_Svc.rd_ObjectBox(h, &lo, &hi), 1);
  EXPECT_TRUE(lo.x <= b->pos.x && b->pos.x <= hi.x && lo.z <= b->pos.z && b->pos.z <= hi.z);
  d3_KillObject(b);
  EXPECT_EQ(gm_Svc.rd_ObjectName(h), nullptr);
  EXPECT_EQ(gm_Svc.rd_ObjectBox(h, &lo, &hi), 0);
  EXPECT_EQ(gm_Svc.rd_FindChild(h, "dummy_TUER"), 0u);
}

}  // namespace
