// The memory report: the parts of an object, shared resources counted once,
// keep-marks, and the report over a universe.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "d3.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_services.h"
#include "m_alloc.h"

namespace {

constexpr int32_t kPoint = 24, kPolygon = 56;  // load-time point and polygon records

// Fakes of the modules that size their own records.
struct FakeStream {
  uint8_t counted;
};
int32_t StreamSize(tp_animstream* s, int count_once) {
  auto* f = reinterpret_cast<FakeStream*>(s);
  if (count_once && f->counted) return 0;
  f->counted = 1;
  return 1000;
}
std::vector<FakeStream*> g_streams;
void ClearStreams() {
  for (FakeStream* s : g_streams) s->counted = 0;
}
int32_t ObjAnimSize(tp_objanim*) { return 333; }
tp_texture* g_table = nullptr;
int g_table_size = 0;
tp_texture* Entry(int i) { return i >= 0 && i < g_table_size ? &g_table[i] : nullptr; }
int g_floor_clear = -1;
int32_t FloorSize(tp_floor*, int clear) {
  g_floor_clear = clear;
  return 5000;
}
int32_t GridSize(tp_supermap*) { return 7000; }

// A model with its texture entries.
struct Model {
  tp_stockobject s{};
  std::vector<tp_texture*> names;
  explicit Model(int points = 10, int polys = 4, int sets = 3) {
    s.point_count = points;
    s.poly_count = polys;
    s.texset_count = sets;
    s.texture_count = 2;
  }
  int32_t Size() const {
    return s.texset_count * s.texture_count + static_cast<int32_t>(sizeof(tp_stockobject)) +
           (s.point_count ? (s.point_count + 8) * kPoint : 0) + s.poly_count * kPolygon;
  }
};

// A mesh object built by hand: draw data and instances with texture tables.
struct Obj {
  tp_d3object o{};
  tp_objectdrawdata d{};
  std::vector<tp_texture*> tables[4];
  Obj() { o.draw = &d; }
  void Use(int inst, Model* m, std::vector<tp_texture*> plain, std::vector<tp_texture*> in_use = {}) {
    d.inst[inst].stock = &m->s;
    if (in_use.empty()) in_use = plain;
    tables[inst] = plain;
    tables[inst].insert(tables[inst].end(), in_use.begin(), in_use.end());
    d.inst[inst].textures = tables[inst].data();
  }
};

int32_t Size(tp_d3object* o, int flags) {
  int32_t n = -1;
  EXPECT_TRUE(d3_ObjectMemSize(o, flags, &n));
  return n;
}

class MemSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3_Svc = d3_Services{};
    d3_Svc.AnimStreamMemSize = StreamSize;
    d3_Svc.ClearAnimStreamMarks = ClearStreams;
    d3_Svc.ObjAnimMemSize = ObjAnimSize;
    d3_Svc.TextureEntry = Entry;
    g_table = table_;
    g_table_size = 8;
    g_streams = {&stream_a_, &stream_b_};
  }
  void TearDown() override {
    d3_Svc = d3_Services{};
    g_table = nullptr;
    g_table_size = 0;
    g_streams.clear();
  }
  tp_texture table_[8]{};
  FakeStream stream_a_{}, stream_b_{};
};

}  // namespace

TEST_F(MemSizeTest, PartsOfAnObject) {
  Model main, lod, shadow(0, 6, 1);
  Obj x;
  lightinfo li{};
  d3e_EventTable events{};
  x.d.inst_count = 1;
  x.Use(0, &main, {&table_[0], &table_[1]});
  x.Use(1, &lod, {&table_[2], &table_[3]});  // not in use: only its texture table counts as a record
  x.Use(3, &shadow, {&table_[4], &table_[4]});
  x.d.inst[0].animated = 1;
  x.d.inst[0].anim[0].stream = reinterpret_cast<tp_animstream*>(&stream_a_);
  x.d.inst[0].anim[2].stream = reinterpret_cast<tp_animstream*>(&stream_b_);
  x.d.inst[3].anim[0].stream = reinterpret_cast<tp_animstream*>(&stream_a_);  // not animated
  x.o.objanim = reinterpret_cast<tp_objanim*>(&li);
  x.o.events = &events;

  const int32_t entry = sizeof(tp_texture);
  const int32_t table_entry = sizeof(tp_texture*);
  const int32_t records = sizeof(tp_d3object) + sizeof(tp_objectdrawdata) + 3 * 2 * table_entry;
  struct Case {
    const char* name;
    bool light;
    int flags;
    int32_t want;
  } cases[] = {
      {"nothing", false, 0, 0},
      {"records", false, 0x001, records},
      {"records with light info", true, 0x001, records + static_cast<int32_t>(sizeof(lightinfo))},
      {"models in use and shadow", false, 0x002, main.Size() + shadow.Size()},
      {"animation streams", false, 0x008, 2000},
      {"object animation", false, 0x020, 333},
      {"event table", false, 0x040, static_cast<int32_t>(sizeof(d3e_EventTable))},
      {"texture entries", false, 0x080, 3 * entry},
      {"floor and walk grid are not object parts", false, 0x600, 0},
      {"everything", true, 0x0EB,
       records + static_cast<int32_t>(sizeof(lightinfo)) + main.Size() + shadow.Size() + 2000 + 333 +
           static_cast<int32_t>(sizeof(d3e_EventTable)) + 3 * entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    x.o.light_info = c.light ? &li : nullptr;
    EXPECT_EQ(Size(&x.o, c.flags), c.want);
  }
  // Without the modules' services their parts are 0.
  d3_Svc = d3_Services{};
  EXPECT_EQ(Size(&x.o, 0x028), 0);
  int32_t n = 0;
  EXPECT_FALSE(d3_ObjectMemSize(nullptr, 0x001, &n));
  EXPECT_FALSE(d3_ObjectMemSize(&x.o, 0x001, nullptr));
}

TEST_F(MemSizeTest, SharedResourcesCountOnceAndKeepMarks) {
  Model model;
  Obj a, b;
  a.d.inst_count = b.d.inst_count = 1;
  a.Use(0, &model, {&table_[0], &table_[1]});
  b.Use(0, &model, {&table_[1], &table_[0]});
  a.d.inst[0].animated = b.d.inst[0].animated = 1;
  a.d.inst[0].anim[0].stream = b.d.inst[0].anim[1].stream = reinterpret_cast<tp_animstream*>(&stream_a_);

  const int32_t two = 2 * static_cast<int32_t>(sizeof(tp_texture));
  struct Case {
    const char* name;
    int flags;
    int32_t first, second;  // a, then b with the keep bit of the part
  } cases[] = {
      {"model", 0x002, model.Size(), 0},
      {"model, marks cleared", 0x002 & ~0x004, model.Size(), model.Size()},
      {"stream", 0x008, 1000, 0},
      {"textures", 0x080, two, 0},
  };
  const int keep[] = {0x004, 0, 0x010, 0x100};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Size(&a.o, c.flags), c.first);
    EXPECT_EQ(Size(&b.o, c.flags | keep[i]), c.second);
    EXPECT_EQ(Size(&b.o, c.flags), c.first);  // a new report counts again
  }
}

TEST_F(MemSizeTest, SharingTextureEntriesCountEachOnce) {
  Model model;
  const int32_t entry = sizeof(tp_texture);
  // Entry 2 owns the device texture; 5 and 6 share it.
  table_[5].flags = table_[6].flags = TS_SHARING;
  table_[5].owner_or_mask = table_[6].owner_or_mask = 2;
  struct Case {
    const char* name;
    std::vector<tp_texture*> textures;
    int32_t want;
  } cases[] = {
      {"owner and sharer", {&table_[2], &table_[5]}, 2 * entry},
      {"sharer first", {&table_[5], &table_[2]}, 2 * entry},
      {"two sharers", {&table_[5], &table_[6]}, 3 * entry},
      {"the same entry twice", {&table_[6], &table_[6]}, 2 * entry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Obj x;
    x.d.inst_count = 1;
    x.Use(0, &model, c.textures);
    EXPECT_EQ(Size(&x.o, 0x080), c.want);
    EXPECT_EQ(Size(&x.o, 0x180), 0);  // kept marks: counted already
  }
}

TEST_F(MemSizeTest, FloorAndWalkGridByTheirModules) {
  tp_floor* floor = reinterpret_cast<tp_floor*>(&stream_a_);
  tp_supermap* grid = reinterpret_cast<tp_supermap*>(&stream_b_);
  EXPECT_EQ(d3_FloorMemSize(nullptr, 1), 0);
  EXPECT_EQ(d3sm_MemSize(nullptr), 0);
  EXPECT_EQ(d3_FloorMemSize(floor, 1), 0);  // no floor module yet
  EXPECT_EQ(d3sm_MemSize(grid), 0);
  d3_Svc.FloorMemSize = FloorSize;
  d3_Svc.SupermapMemSize = GridSize;
  EXPECT_EQ(d3_FloorMemSize(floor, 1), 5000);
  EXPECT_EQ(g_floor_clear, 1);
  EXPECT_EQ(d3sm_MemSize(grid), 7000);
  EXPECT_EQ(d3sm_MemSize(nullptr), 0);
}

namespace {

class UniverseMemSizeTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    texture_.refs = 1;
    texture_.anim_group = -1;
    ASSERT_NE(d3_fixture::AddCubeModel("house", 1.0f, &texture_, false), nullptr);
    a_ = d3_fixture::AddModelObject("house", tp_vec{0, 0, 0});
    b_ = d3_fixture::AddModelObject("house", tp_vec{10, 0, 0});
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
  }
  void TearDown() override {
    d3_W.floor = nullptr;
    if (d3_Universe) d3_Universe->walkgrid = nullptr;
    D3Test::TearDown();
  }
  static int32_t CubeSize() {
    return 1 * 1 + static_cast<int32_t>(sizeof(tp_stockobject)) + (8 + 8) * kPoint + 12 * kPolygon;
  }
  tp_texture texture_{};
  tp_d3object* a_ = nullptr;
  tp_d3object* b_ = nullptr;
};

}  // namespace

TEST_F(UniverseMemSizeTest, SharedModelCountsOnceAndKeepMarks) {
  const int32_t record = sizeof(tp_d3object) + sizeof(tp_objectdrawdata) + sizeof(tp_texture*);
  struct Case {
    const char* name;
    int mask, flags, keep;
    int32_t want;
  } cases[] = {
      {"model once for two objects", D3M_MESH, 0x002, 0, CubeSize()},
      {"kept marks: counted already", D3M_MESH, 0x002, 1, 0},
      {"a new report counts again", D3M_MESH, 0x002, 0, CubeSize()},
      {"texture entry once", D3M_MESH, 0x080, 0, static_cast<int32_t>(sizeof(tp_texture))},
      {"records of both", D3M_MESH, 0x001, 0, 2 * record},
      {"the camera's record", D3M_CAMERA, 0x001, 0, static_cast<int32_t>(sizeof(tp_d3object))},
      {"no type", 0, 0x0FF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d3_UniverseMemSize(c.mask, c.flags, c.keep), c.want);
  }
  // The object's own report clears the marks it does not keep.
  EXPECT_EQ(d3_UniverseMemSize(D3M_MESH, 0x002, 0), CubeSize());
  int32_t n = 0;
  ASSERT_TRUE(d3_ObjectMemSize(a_, 0x002 | 0x004, &n));
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(d3_ObjectMemSize(a_, 0x002, &n));
  EXPECT_EQ(n, CubeSize());
}

TEST_F(UniverseMemSizeTest, FloorAndWalkGrid) {
  d3_Svc.FloorMemSize = FloorSize;
  d3_Svc.SupermapMemSize = GridSize;
  uint8_t floor_rec = 0, grid_rec = 0;
  struct Case {
    const char* name;
    bool floor, grid;
    int flags, keep;
    int32_t want;
    int clear;  // the floor's texture marks cleared (-1: floor not asked)
  } cases[] = {
      {"none present", false, false, 0x600, 0, 0, -1},
      {"floor", true, false, 0x200, 0, 5000, 1},
      {"floor, kept marks", true, false, 0x200, 1, 5000, 0},
      {"walk grid", false, true, 0x400, 0, 7000, -1},
      {"both, not asked", true, true, 0x000, 0, 0, -1},
      {"both", true, true, 0x600, 0, 12000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_floor_clear = -1;
    d3_W.floor = c.floor ? reinterpret_cast<tp_floor*>(&floor_rec) : nullptr;
    d3_Universe->walkgrid = c.grid ? reinterpret_cast<tp_supermap*>(&grid_rec) : nullptr;
    EXPECT_EQ(d3_UniverseMemSize(D3M_LIGHT, c.flags, c.keep), c.want);
    EXPECT_EQ(g_floor_clear, c.clear);
  }
}
