// Roads to new buildings on a hand-made floor behind fake road services:
// the site size table, the road slots, the nearest road, blocked free sites
// and the painting.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "d3fl.h"
#include "d3sm.h"
#include "gm_services.h"
#include "rd.h"

namespace {

// Cells per side. It must stay a power of two, because wrap_mask below is kN - 1. At 100 units a
// cell the floor spans -1600 to 1600.
constexpr int kN = 32;
constexpr int kRoadSlot = 1;  // the fake walk map's road slot, whatever its name
constexpr int kBuildingProt = 7;

// Floor column C lies at x = C*100 - 1600, row R at z = 1600 - R*100 (rows
// run towards -z, as the town's do).
float X(int c) { return c * 100.0f - 1600.0f + 50.0f; }
// X and Z give a cell's centre, half a step in from its edges: X(16) is 50 and Z(16) is -50.
float Z(int r) { return 1600.0f - r * 100.0f - 50.0f; }

struct FakeObject {
  std::string name;
  gm_Vec3 pos;
  gm_Vec3 lo, hi;      // box around pos
  gm_handle door = 0;  // child "dummy_TUER"
};

// The floor points into `texture`, so that vector must keep its storage. The site size table
// filled by the constructor is global: a second World writes the same two entries again, which
// also undoes a test's changes to them.
struct World {
  std::unique_ptr<tp_floor> floor{new tp_floor{}};
  std::vector<uint8_t> texture = std::vector<uint8_t>(kN * kN, 0);
  std::vector<FakeObject> objects;  // handle = index + 1
  std::vector<gm_handle> free_sites;
  int32_t ground = D3SM_PATHINSIDE;
  bool has_floor = true, has_class = true;
  int maps_made = 0, maps_freed = 0;
  // One buffer for each walk map made. Growing the outer vector moves the inner ones but not their
  // heap storage, so an earlier map's cell pointer stays valid.
  std::vector<std::vector<tp_supermapcell>> cells;

  World() {
    tp_floor& f = *floor;
    f.n = kN;
    f.wrap_mask = kN - 1;
    f.texture = texture.data();
    f.origin = tp_vec{-1600.0f, 0.0f, 1600.0f};
    f.col_axis = tp_vec{100.0f, 0.0f, 0.0f};
    f.row_axis = tp_vec{0.0f, 0.0f, -100.0f};
    std::strcpy(f.slot_name[0], "WIESE");
    std::strcpy(f.slot_name[kRoadSlot], "EINFACHER_WEG");
    rd_ResizeBKSizes(2);
    rd_BKSize* s = rd_GetBKSizeEntry(0);
    std::strcpy(s->name, "bk_TEST");
    s->lo[0] = s->lo[2] = -250.0f;
    s->hi[0] = s->hi[2] = 250.0f;
    s = rd_GetBKSizeEntry(1);
    std::strcpy(s->name, "bk_BIG");
    s->lo[0] = -500.0f;
    s->hi[0] = 500.0f;
    s->lo[2] = -250.0f;
    s->hi[2] = 250.0f;
  }
  // Returns the object's place counted from one, which leaves 0 free to mean no object. The push
  // may move the objects, so a pointer from Obj must not be kept across an Add.
  gm_handle Add(const char* name, float x, float z, float half = 250.0f) {
    objects.push_back({name, {x, 0.0f, z}, {x - half, 0.0f, z - half}, {x + half, 0.0f, z + half}});
    return static_cast<gm_handle>(objects.size());
  }
  void RoadRow(int r) {
    for (int c = 0; c < kN; ++c) texture[r * kN + c] = kRoadSlot;
  }
  uint8_t At(int c, int r) const { return texture[r * kN + c]; }
};
// The service lambdas capture nothing and reach the current World through this pointer, so Install
// has to run before any of them is called.
World* g_w = nullptr;

const FakeObject* Obj(gm_handle h) {
  return h >= 1 && h <= g_w->objects.size() ? &g_w->objects[h - 1] : nullptr;
}

// Clears the whole service table first, so no entry of an earlier test stays behind. The World is
// only borrowed, which is why tests that install a local one put the fixture's back at the end.
void Install(World* w) {
  g_w = w;
  gm_Svc = gm_Services{};
  gm_Svc.rd_CurrentFloor = []() -> tp_floor* { return g_w->has_floor ? g_w->floor.get() : nullptr; };
  // Road points are class 11, blocked points class 13, the rest the ground.
  gm_Svc.rd_CreateWalkMap = [](tp_floor* f) -> tp_supermap* {
    ++g_w->maps_made;
    g_w->cells.emplace_back(static_cast<size_t>(f->n) * f->n);
    auto* m = new tp_supermap{};
    m->n = f->n;
    m->cells = g_w->cells.back().data();
    for (int i = 0; i < f->n * f->n; ++i) {
      const uint8_t v = f->texture[i];
      // The blocked mark is tested first, so a blocked point of the road slot is a border and not
      // a road. The classes are a snapshot: later painting of the texture doesn't change the map.
      m->cells[i].klass = (v & D3FL_BLOCKED) ? D3SM_BORDER : (d3fl_SlotOf(v) == kRoadSlot ? D3SM_PATHEDGE : g_w->ground);
    }
    return m;
  };
  gm_Svc.rd_DestroyWalkMap = [](tp_supermap* m) {
    ++g_w->maps_freed;
    delete m;
  };
  gm_Svc.rd_SceneObjects = [](int mask, gm_handle* out, int max) {
    EXPECT_EQ(mask, 0x180);
    int n = 0;
    for (size_t i = 0; i < g_w->objects.size() && n < max; ++i) out[n++] = static_cast<gm_handle>(i + 1);
    return n;
  };
  gm_Svc.rd_ObjectName = [](gm_handle h) -> const char* { return Obj(h) ? Obj(h)->name.c_str() : nullptr; };
  gm_Svc.rd_ObjectBox = [](gm_handle h, gm_Vec3* lo, gm_Vec3* hi) {
    if (!Obj(h)) return 0;
    *lo = Obj(h)->lo;
    *hi = Obj(h)->hi;
    return 1;
  };
  // Shifts by the position without turning or scaling. The local point (-150, 0, -150) of a site
  // at (50, 0, -50) lands at (-100, 0, -200), which is corner cell (15, 18).
  gm_Svc.rd_PointToWorld = [](gm_handle h, const gm_Vec3* p, gm_Vec3* out) {
    if (!Obj(h)) return 0;
    *out = gm_Vec3{Obj(h)->pos.x + p->x, Obj(h)->pos.y + p->y, Obj(h)->pos.z + p->z};
    return 1;
  };
  gm_Svc.rd_FindChild = [](gm_handle h, const char* name) -> gm_handle {
    return Obj(h) && std::strcmp(name, "dummy_TUER") == 0 ? Obj(h)->door : 0;
  };
  gm_Svc.lc_GetBKName = [](int prot, char* out, int size) {
    if (prot != kBuildingProt || !g_w->has_class) return 0;
    std::snprintf(out, static_cast<size_t>(size), "bk_TEST");
    return 1;
  };
  // The class name is ignored: a test picks the free sites by filling free_sites.
  gm_Svc.lc_FindFreeBauplaetze = [](const char*, gm_handle* out, int max) {
    int n = 0;
    for (gm_handle h : g_w->free_sites)
      if (n < max) out[n++] = h;
    return n;
  };
}

// A building on site "bk_TEST_1" centred on floor point (16, 16): its site
// covers rows 14..19; the corners A and B lie one step inside its south
// edge at (15, 18) and (18, 18). The door sits at the building's point
// (door_c, door_r).
struct Building {
  gm_handle obj, site;
  GebaeudeINST g{};
};
// The door is linked by index after the last Add, since a reference taken earlier could be left
// dangling. Site and building share one centre.
Building Build(World* w, int door_c = 16, int door_r = 18) {
  Building b;
  b.site = w->Add("bk_TEST_1", X(16), Z(16));
  b.obj = w->Add("gb_TEST", X(16), Z(16));
  const gm_handle door = w->Add("dummy_TUER", X(door_c), Z(door_r));
  w->objects[b.obj - 1].door = door;
  b.g.prot = kBuildingProt;
  return b;
}

using Cells = std::set<std::pair<int, int>>;

// The 3 x 3 blocks around the cells.
Cells Brush(const Cells& cells) {
  // Neighbours off the floor are dropped, not wrapped. Cell (15, 18) alone gives columns 14 to 16
  // of rows 17 to 19.
  Cells out;
  for (auto [c, r] : cells)
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc)
        if (c + dc >= 0 && r + dr >= 0 && c + dc < kN && r + dr < kN) out.insert({c + dc, r + dr});
  return out;
}

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Install(&w_);
    // The rebuild flag outlives a test and reading it clears it, so one left by an earlier test is
    // thrown away here.
    rd_TakeFloorRebuild();
  }
  void TearDown() override {
    // This covers the fixture's World; a test with a local World has to compare that one's counts
    // itself.
    EXPECT_EQ(w_.maps_made, w_.maps_freed);
    gm_Svc = gm_Services{};
    rd_ResizeBKSizes(0);
  }
  World w_;
};

TEST_F(RoadTest, BuildingNextToARoadGetsCornerPathsTheFrontLineAndTheDoorPainted) {
  struct Case {
    const char* what;
    const char* slot1_name;
    // The slot expected under the brush. In the last case it differs from the road being sought:
    // the fake map still takes slot 1 as road, while the painter finds no matching name and falls
    // back to slot 2.
    int painted_slot;
  };
  const Case cases[] = {
      {"named road slot", "EINFACHER_WEG", kRoadSlot},
      {"a name containing it, any case", "stadt_einfacher_weg_2", kRoadSlot},
      {"no road name: slot 2", "LEHM", 2},
  };
  for (const Case& k : cases) {
    World w;
    Install(&w);
    std::strcpy(w.floor->slot_name[kRoadSlot], k.slot1_name);
    w.RoadRow(20);
    Building b = Build(&w);
    const std::vector<uint8_t> before = w.texture;
    ASSERT_EQ(rd_ConnectGebaeude(b.obj, &b.g), 1) << k.what;
    // Corner A's and B's paths down to row 20, the line between them, the
    // door on the line.
    const Cells road{{15, 18}, {15, 19}, {15, 20}, {18, 18}, {18, 19}, {18, 20},
                     {16, 18}, {17, 18}};
    // The brushes join into one block of columns 14 to 19 and rows 17 to 21, 30 cells. It overlaps
    // the old road in row 20, which in the slot 2 case changes from 1 to 2 there.
    const Cells painted = Brush(road);
    for (int r = 0; r < kN; ++r)
      for (int c = 0; c < kN; ++c) {
        const uint8_t want = painted.count({c, r}) ? static_cast<uint8_t>(k.painted_slot) : before[r * kN + c];
        EXPECT_EQ(w.At(c, r), want) << k.what << " at " << c << ", " << r;
      }
    EXPECT_EQ(rd_TakeFloorRebuild(), 1) << k.what;
    EXPECT_EQ(rd_TakeFloorRebuild(), 0) << k.what;
    EXPECT_EQ(w.maps_made, 1) << k.what;
    EXPECT_EQ(w.maps_freed, 1) << k.what;
  }
  Install(&w_);
}

TEST_F(RoadTest, BlockedPointsKeepTheirMarkUnderTheBrush) {
  w_.RoadRow(20);
  Building b = Build(&w_);
  // (14, 17) is a corner of the brush around (15, 18) and lies on no path, so blocking it leaves
  // the route alone.
  w_.texture[17 * kN + 14] = D3FL_BLOCKED;
  ASSERT_EQ(rd_ConnectGebaeude(b.obj, &b.g), 1);
  EXPECT_EQ(w_.At(14, 17), D3FL_BLOCKED | kRoadSlot);
}

TEST_F(RoadTest, DoorThatCannotReachARoadLeavesTheFloorUnchanged) {
  w_.RoadRow(20);
  // The door at (16, 14), walled in by blocked points.
  Building b = Build(&w_, 16, 14);
  // All eight neighbours are blocked, so not even a diagonal step leads out. The front corners in
  // row 18 can still reach the road, so the test shows that one failed path cancels the painting
  // of the others too.
  for (int r = 13; r <= 15; ++r)
    for (int c = 15; c <= 17; ++c)
      if (c != 16 || r != 14) w_.texture[r * kN + c] = D3FL_BLOCKED;
  const std::vector<uint8_t> before = w_.texture;
  EXPECT_EQ(rd_ConnectGebaeude(b.obj, &b.g), 0);
  EXPECT_EQ(w_.texture, before);
  EXPECT_EQ(rd_TakeFloorRebuild(), 0);
}

TEST_F(RoadTest, FreeSiteBetweenBuildingAndRoadIsNeverCrossed) {
  // A free site of rows 21..26 and columns 11..21 lies between the building
  // and the road in row 27; walking round it is cheaper than through it. The
  // brush reaches one point into the site from a path along its edge.
  for (bool blocked : {false, true}) {
    World w;
    Install(&w);
    w.RoadRow(27);
    Building b = Build(&w);
    // The bk_BIG entry spans x 50 ± 500 and z -750 ± 250, which gives the columns and rows above.
    // Adding the object doesn't block it; listing it in free_sites does.
    const gm_handle free_site = w.Add("bk_BIG_2", X(16), Z(23), 500.0f);
    if (blocked) w.free_sites.push_back(free_site);
    ASSERT_EQ(rd_ConnectGebaeude(b.obj, &b.g), 1) << blocked;
    bool crossed = false;
    // Leaves out the site's outermost ring, which the brush may colour. The unblocked run is the
    // control: if it didn't cross, the blocked run would prove nothing.
    for (int r = 22; r <= 25; ++r)
      for (int c = 12; c <= 20; ++c) crossed = crossed || w.At(c, r) == kRoadSlot;
    EXPECT_EQ(crossed, !blocked) << (blocked ? "blocked site crossed" : "the straight way should cross it");
  }
  Install(&w_);
}

TEST_F(RoadTest, FailuresPaintNothing) {
  struct Case {
    const char* what;
    void (*change)(World* w, Building* b);
    const char* message;  // the last text, or null
  };
  const Case cases[] = {
      {"no floor", [](World* w, Building*) { w->has_floor = false; }, nullptr},
      {"no site class", [](World* w, Building*) { w->has_class = false; }, nullptr},
      {"building beyond its site's margin",
       [](World* w, Building* b) {
         // Moves the position 351 to the right, 101 past the site's edge. The building's box stays
         // where it was, so the refusal has to come from the position.
         w->objects[b->obj - 1].pos.x += 251.0f + 100.0f;
       },
       nullptr},
      {"site class without a size", [](World*, Building*) { std::strcpy(rd_GetBKSizeEntry(0)->name, "bk_OTHER"); },
       "rd_GetBKSize(): Unbekannter Bauplatz 'bk_TEST'"},
      {"no road on the floor", [](World* w, Building*) { w->texture.assign(w->texture.size(), 0); }, nullptr},
  };
  for (const Case& k : cases) {
    World w;
    Install(&w);
    w.RoadRow(20);
    Building b = Build(&w);
    k.change(&w, &b);
    // Copied after the change, because a change may itself alter the texture. Clearing the roads
    // assigns the same number of cells, so the floor's pointer into the vector stays valid.
    const std::vector<uint8_t> before = w.texture;
    EXPECT_EQ(rd_ConnectGebaeude(b.obj, &b.g), 0) << k.what;
    EXPECT_EQ(w.texture, before) << k.what;
    EXPECT_EQ(w.maps_made, w.maps_freed) << k.what;
    EXPECT_EQ(rd_TakeFloorRebuild(), 0) << k.what;
    if (k.message) {
      EXPECT_STREQ(rd_LastMessage(), k.message) << k.what;
    }
  }
  Install(&w_);
}

TEST(RoadSlots, FirstMatchingNameOfEachKindOrTheDefaults) {
  std::unique_ptr<tp_floor> f(new tp_floor{});
  int simple = -1, grand = -1;
  rd_FindRoadSlots(f.get(), &simple, &grand);
  EXPECT_EQ(simple, 2);
  EXPECT_EQ(grand, 1);
  std::strcpy(f->slot_name[3], "prunk_weg");
  // The lowest matching slot wins for each kind: 5 over 6 for the simple road and, whatever the
  // case of the letters, 3 over 7 for the grand one.
  std::strcpy(f->slot_name[5], "EINFACHER_WEG");
  std::strcpy(f->slot_name[6], "EINFACHER_WEG_2");
  std::strcpy(f->slot_name[7], "PRUNK_WEG");
  rd_FindRoadSlots(f.get(), &simple, &grand);
  EXPECT_EQ(simple, 5);
  EXPECT_EQ(grand, 3);
}

TEST(SiteSizes, TableBoundsAndLookupWithoutCase) {
  EXPECT_EQ(rd_ResizeBKSizes(-1), 0);
  EXPECT_EQ(rd_ResizeBKSizes(RD_MAX_BKSIZES + 1), 0);
  ASSERT_EQ(rd_ResizeBKSizes(2), 1);
  EXPECT_EQ(rd_GetBKSizeCount(), 2);
  EXPECT_EQ(rd_GetBKSizeEntry(2), nullptr);
  EXPECT_EQ(rd_GetBKSizeEntry(-1), nullptr);
  std::strcpy(rd_GetBKSizeEntry(1)->name, "bk_WOHNSITZ_KL");
  EXPECT_EQ(rd_GetBKSize("BK_wohnsitz_kl"), rd_GetBKSizeEntry(1));
  // The whole name has to match; the beginning of an entry's name is not enough.
  EXPECT_EQ(rd_GetBKSize("bk_WOHNSITZ"), nullptr);
  EXPECT_STREQ(rd_LastMessage(), "rd_GetBKSize(): Unbekannter Bauplatz 'bk_WOHNSITZ'");
  // A name filling its whole field is still found.
  std::memset(rd_GetBKSizeEntry(0)->name, 'A', 64);
  // The 64 bytes hold no terminator, so the comparison has to stop at the field's size.
  EXPECT_EQ(rd_GetBKSize(std::string(64, 'a').c_str()), rd_GetBKSizeEntry(0));
  ASSERT_EQ(rd_ResizeBKSizes(RD_MAX_BKSIZES), 1);
  // Resizing clears the entries: this name was full of 'A' a moment ago.
  EXPECT_EQ(rd_GetBKSizeEntry(0)->name[0], 0);
  rd_ResizeBKSizes(0);
}

TEST_F(RoadTest, SiteAreaBecomesClassZeroAndUnknownSitesNothing) {
  std::vector<tp_supermapcell> cells(kN * kN);
  for (auto& c : cells) c.klass = D3SM_WIESE;
  tp_supermap map{};
  map.n = kN;
  map.cells = cells.data();
  rd_Painter st{};
  st.floor = w_.floor.get();
  st.map = &map;
  // Box x -250..250, z -250..250 around the world origin: columns 13..18
  // and rows 13..18, the far edges included.
  const gm_handle site = w_.Add("bk_TEST_9", X(16) - 50.0f, Z(16) + 50.0f);
  // The object bk_TEST_9 finds the entry bk_TEST, so the lookup drops the number at the end. The
  // edge at -250 falls on (-250 + 1600) / 100 = 13.5, column 13, and the one at 250 on 18.5,
  // column 18.
  rd_AllBauplatzToSupermap(&st, site);
  for (int r = 0; r < kN; ++r)
    for (int c = 0; c < kN; ++c) {
      const bool inside = c >= 13 && c <= 18 && r >= 13 && r <= 18;
      EXPECT_EQ(cells[r * kN + c].klass == D3SM_BLOCKED, inside) << c << ", " << r;
    }
  const gm_handle unknown = w_.Add("bk_NONE", X(5), Z(5));
  for (auto& c : cells) c.klass = D3SM_WIESE;
  rd_AllBauplatzToSupermap(&st, unknown);
  for (auto& c : cells) EXPECT_EQ(c.klass, D3SM_WIESE);
  EXPECT_STREQ(rd_LastMessage(), "rd_AllBauplatzToSupermap(): Unbekannter Bauplatz 'bk_NONE'");
}

TEST_F(RoadTest, NearestRoadCellFirstInRowOrderOnTies) {
  std::vector<tp_supermapcell> cells(kN * kN);
  for (auto& c : cells) c.klass = D3SM_WIESE;
  tp_supermap map{};
  map.n = kN;
  map.cells = cells.data();
  rd_Painter st{};
  st.map = &map;
  // A goal of -1, -1 asks for the nearest road cell. With none on the map the search fails and
  // leaves an empty path.
  EXPECT_FALSE(rd_FindRoadPath(&st, 10, 10, -1, -1));
  EXPECT_EQ(st.path_count, 0);
  // (10, 7) and (7, 10) lie at the same distance; (10, 7) comes first.
  cells[10 * kN + 7].klass = D3SM_PATHEDGE;
  // Both cells are 3 steps away and both classes count as road. Row 7 comes before row 10, so it
  // wins although it is set second here.
  cells[7 * kN + 10].klass = D3SM_PFLASTER;
  ASSERT_TRUE(rd_FindRoadPath(&st, 10, 10, -1, -1));
  // The path holds column and row pairs, so the last point starts at 2 * (path_count - 1).
  EXPECT_EQ(st.path[2 * (st.path_count - 1)], 10);
  EXPECT_EQ(st.path[2 * (st.path_count - 1) + 1], 7);
  // An explicit goal is taken as given.
  ASSERT_TRUE(rd_FindRoadPath(&st, 10, 10, 20, 20));
  // (20, 20) has no road class, so a given goal isn't required to be a road.
  EXPECT_EQ(st.path[2 * (st.path_count - 1)], 20);
  EXPECT_EQ(st.path[2 * (st.path_count - 1) + 1], 20);
}

}  // namespace
