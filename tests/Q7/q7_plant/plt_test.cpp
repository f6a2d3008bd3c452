// Plants of farms: the kind table, placing and removing, lookups, the
// planting test, growth and the models behind a fake engine.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "err_capture.h"
#include "gm_fixture.h"
#include "plt.h"

namespace {

// A packed field by value (the assertions take references).
template <typename T>
T V(T v) {
  return v;
}

// The engine side of the plants: models are numbered from 1 as they load.
struct FakeEngine {
  std::vector<std::string> loaded;          // file of each load, in order
  std::vector<gm_handle> killed;
  std::map<gm_handle, std::string> names;   // live models
  std::map<gm_handle, int32_t> masks;
  std::map<gm_handle, gm_Vec3> positions;
  std::map<gm_handle, int> shown;
  // Numbering starts at 1 because handle 0 stands for no model, both in a failed load and in an
  // entry's d3obj.
  gm_handle next = 1;
  // When false, plt_FloorPoint returns 0 and leaves the caller's point unwritten.
  bool floor = true;
  bool fail = false;                        // every load fails
};
// The lambdas in Install capture nothing and reach the fake through this pointer, so it has to be
// set before a service is called.
FakeEngine* g_eng = nullptr;

// The fake is a local of the test body and is not copied, so it must outlive the service calls
// made on it.
void Install(FakeEngine* e) {
  g_eng = e;
  gm_Svc.plt_LoadObjectGroup = [](const char* file) -> gm_handle {
    // The file is recorded before the failure check, so a load that fails still shows up in the
    // list.
    g_eng->loaded.emplace_back(file);
    if (g_eng->fail) return 0;
    const gm_handle h = g_eng->next++;
    // Loads start with the same plain name, which lets a test see the id suffix being added, as in
    // "group_ID5000".
    g_eng->names[h] = "group";
    return h;
  };
  gm_Svc.plt_KillObject = [](gm_handle h) {
    g_eng->killed.push_back(h);
    // Only the name goes when a model is killed; masks, positions and shown keep their old
    // entries. The size of names is therefore the number of live models.
    g_eng->names.erase(h);
  };
  gm_Svc.plt_SetGroupMask = [](gm_handle h, int32_t mask) { g_eng->masks[h] = mask; };
  gm_Svc.plt_FloorPoint = [](int column, int row, gm_Vec3* out) {
    // Columns and rows use different scales so that swapping them shows: column 9, row 4 gives x
    // 900 and z 200.
    if (!g_eng->floor) return 0;
    *out = gm_Vec3{column * 100.0f, 7.0f, row * 50.0f};
    return 1;
  };
  gm_Svc.plt_SetObjectPos = [](gm_handle h, const gm_Vec3* pos) { g_eng->positions[h] = *pos; };
  gm_Svc.plt_ObjectName = [](gm_handle h) -> const char* {
    auto it = g_eng->names.find(h);
    // A killed or unknown handle gives null. The pointer refers to the string in the map and holds
    // only until that model is renamed or killed.
    return it == g_eng->names.end() ? nullptr : it->second.c_str();
  };
  gm_Svc.plt_SetObjectName = [](gm_handle h, const char* name) { g_eng->names[h] = name; };
  gm_Svc.plt_ShowObjectTree = [](gm_handle h, int show) { g_eng->shown[h] = show; };
}

class PlantTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    // An entry counts as free by its wachstum alone, so clearing the fields is followed by setting
    // the marker.
    for (PlantMap& e : map) {
      e = PlantMap{};
      e.wachstum = GM_PLANT_FREE;
    }
    // A fixed start makes the ids predictable: the first new plant gets 5000, the next 5001.
    gm_IdCounter = 5000;
    err_Captured().clear();
  }
  void TearDown() override {
    // By now the test body has ended and its local fake is gone, so the pointer must not be kept.
    g_eng = nullptr;
    GmTest::TearDown();
  }
  int Used() const {
    int n = 0;
    for (const PlantMap& e : map) n += e.wachstum != GM_PLANT_FREE;
    return n;
  }
  PlantMap map[GM_PLANTMAP_ENTRIES];
};

TEST_F(PlantTest, KindTableLookup) {
  struct Case {
    int kind;
    int index;  // -1: not found
    int size, per, max;
  } cases[] = {{439, 0, 3, 1, 4}, {440, 1, 5, 1, 4}, {441, 2, 5, 2, 8}, {0, -1, 0, 0, 0}, {442, -1, 0, 0, 0}, {-1, -1, 0, 0, 0}};
  for (const Case& c : cases) {
    // The start value lies outside the table's indices, which shows that a failed lookup leaves
    // the caller's index untouched.
    int index = -7;
    const PlantInfo* p = plt_GetPlantInfo(c.kind, &index);
    if (c.index < 0) {
      EXPECT_EQ(p, nullptr) << c.kind;
      EXPECT_EQ(index, -7) << c.kind;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.kind;
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(p->id, c.kind);
    EXPECT_EQ(p->size, c.size);
    EXPECT_EQ(p->growth_per_model, c.per);
    EXPECT_EQ(p->max_growth, c.max);
  }
  EXPECT_STREQ(plt_GetPlantInfo(441)->name, "EICHE");
}

TEST_F(PlantTest, FullMapRefusesANewPointButReplacesAtAPlantedOne) {
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i) {
    // The index spreads over rows of 16 points, so entry 17 stands at column 1, row 1. Neighbours
    // are one point apart although the kind has size 3: placing does not test the spacing, that is
    // left to plt_CanPlant.
    PlantMap* e = plt_SetPlantMap(map, i % 16, i / 16, 439, 0);
    ASSERT_EQ(e, &map[i]);
    EXPECT_EQ(V(e->id), 5000 + i);
    EXPECT_EQ(V(e->wachstum), 1);
    EXPECT_EQ(V(e->groesse), 3);
    EXPECT_EQ(V(e->v14), -1);
  }
  EXPECT_EQ(gm_IdCounter, 5000 + GM_PLANTMAP_ENTRIES);
  // No plant stands at this point, since the loop's columns end at 15, so a free entry would be
  // needed. The refusal must not use up an id.
  EXPECT_EQ(plt_SetPlantMap(map, 20, 20, 439, 0), nullptr);
  EXPECT_EQ(gm_IdCounter, 5000 + GM_PLANTMAP_ENTRIES);
  EXPECT_EQ(plt_CanPlant(map, 100, 100, 1), 0);  // no free entry

  // A planted point is replaced in place: same entry and id, new kind.
  map[17].wachstum = 3;
  // The growth of 3 set just before has to fall back to 1, while the id stays 5000 + 17 and the
  // counter does not move.
  PlantMap* e = plt_SetPlantMap(map, 1, 1, 441, 0);
  ASSERT_EQ(e, &map[17]);
  EXPECT_EQ(V(e->id), 5017);
  EXPECT_EQ(V(e->art), 441);
  EXPECT_EQ(V(e->groesse), 5);
  EXPECT_EQ(V(e->wachstum), 1);
  EXPECT_EQ(gm_IdCounter, 5000 + GM_PLANTMAP_ENTRIES);
  EXPECT_EQ(plt_SetPlantMap(nullptr, 1, 1, 439, 0), nullptr);
}

TEST_F(PlantTest, KindZeroFreesAndTheNextPlantTakesTheFirstFreeEntryWithANewId) {
  FakeEngine eng;
  Install(&eng);
  for (int i = 0; i < 3; ++i) ASSERT_NE(plt_SetPlantMap(map, 10 + 4 * i, 10, 440, 1), nullptr);
  ASSERT_NE(V(map[1].d3obj), 0u);
  // The handle is copied first because freeing the entry sets its d3obj to 0.
  const gm_handle model = map[1].d3obj;

  EXPECT_EQ(plt_SetPlantMap(map, 14, 10, 0, 0), &map[1]);
  EXPECT_EQ(V(map[1].wachstum), GM_PLANT_FREE);
  EXPECT_EQ(V(map[1].d3obj), 0u);
  EXPECT_EQ(eng.killed, std::vector<gm_handle>{model});
  EXPECT_EQ(plt_FindPlantAt(map, 14, 10), nullptr);
  EXPECT_EQ(Used(), 2);

  // The freed entry comes first again, with a new id, at the new point.
  const int32_t next = gm_IdCounter;
  // Three plants took 5000 to 5002, so this one gets 5003; the freed 5001 is not handed out again.
  PlantMap* e = plt_SetPlantMap(map, 30, 31, 439, 0);
  ASSERT_EQ(e, &map[1]);
  EXPECT_EQ(V(e->id), next);
  EXPECT_EQ(gm_IdCounter, next + 1);
  EXPECT_EQ(V(e->spalte), 30);
  EXPECT_EQ(V(e->zeile), 31);
  EXPECT_EQ(V(e->wachstum), 1);
  EXPECT_EQ(plt_FindPlantById(map, next), e);
}

TEST_F(PlantTest, KindZeroWithTheModelFlagFreesToo) {
  FakeEngine eng;
  Install(&eng);
  ASSERT_NE(plt_SetPlantMap(map, 5, 5, 441, 1), nullptr);
  // Forgetting the load made by planting leaves only what the removal does for the check below.
  eng.loaded.clear();
  EXPECT_EQ(plt_SetPlantMap(map, 5, 5, 0, 1), &map[0]);
  EXPECT_EQ(V(map[0].wachstum), GM_PLANT_FREE);
  EXPECT_EQ(V(map[0].d3obj), 0u);
  EXPECT_TRUE(eng.loaded.empty());
  EXPECT_TRUE(eng.names.empty());
}

TEST_F(PlantTest, ModelFlagLoadsANewPlantAtItsOwnPoint) {
  FakeEngine eng;
  Install(&eng);
  // A freed entry that stood elsewhere: the new model goes to the new point.
  map[0] = PlantMap{77, 1234, 2, 2, 439, 3, GM_PLANT_FREE, 0, 0};
  // The point must be in the entry before the model is placed. With the stale point 2, 2 the fake
  // would give x 200 and z 100 instead of 900 and 200.
  PlantMap* e = plt_SetPlantMap(map, 9, 4, 441, 1);
  ASSERT_EQ(e, &map[0]);
  EXPECT_EQ(V(e->wachstum), 1);
  EXPECT_EQ(V(e->v4), 1234);  // carried
  ASSERT_EQ(eng.loaded.size(), 1u);
  ASSERT_NE(V(e->d3obj), 0u);
  EXPECT_EQ(eng.positions[V(e->d3obj)].x, 900.0f);
  EXPECT_EQ(eng.positions[V(e->d3obj)].z, 200.0f);
  // The suffix is the new id, not the 77 left in the freed entry, so the id too is set before the
  // model is named.
  EXPECT_EQ(eng.names[V(e->d3obj)], "group_ID5000");
  EXPECT_EQ(eng.masks[V(e->d3obj)], 1);
  // Replacing with the flag drops the old model before the new one loads.
  const gm_handle old = e->d3obj;
  EXPECT_EQ(plt_SetPlantMap(map, 9, 4, 440, 1), e);
  EXPECT_EQ(eng.killed, std::vector<gm_handle>{old});
  EXPECT_NE(V(e->d3obj), old);
  EXPECT_EQ(eng.names.size(), 1u);
}

TEST_F(PlantTest, TheModelFlagChoosesTheOrdinaryOrTheAutumnModel) {
  FakeEngine eng;
  Install(&eng);
  ASSERT_NE(plt_SetPlantMap(map, 3, 3, 439, PLT_MODEL), nullptr);
  ASSERT_NE(plt_SetPlantMap(map, 9, 9, 439, PLT_MODEL_AUTUMN), nullptr);
  EXPECT_EQ(eng.loaded, (std::vector<std::string>{"vegetation/*pfl_TANNE_01.ogr", "vegetation/*pfl_TANNE_01_FALL.ogr"}));
}

TEST_F(PlantTest, PointsBeyondTheEntryBytesAreRefused) {
  // One coordinate at a time is out of range, just past either end of 0 to 255. A refusal takes
  // neither an entry nor an id.
  for (auto [c, r] : {std::pair{256, 0}, {0, 256}, {-1, 3}, {3, -1}})
    EXPECT_EQ(plt_SetPlantMap(map, c, r, 439, 0), nullptr) << c << "," << r;
  EXPECT_EQ(Used(), 0);
  EXPECT_EQ(gm_IdCounter, 5000);
  EXPECT_NE(plt_SetPlantMap(map, 255, 255, 439, 0), nullptr);
}

TEST_F(PlantTest, Lookups) {
  ASSERT_NE(plt_SetPlantMap(map, 20, 20, 440, 0), nullptr);  // size 5
  ASSERT_NE(plt_SetPlantMap(map, 40, 40, 439, 0), nullptr);  // size 3
  map[1].d3obj = 33;
  // A freed entry with a stale point, id and model is found by nothing.
  map[2] = PlantMap{4242, 0, 60, 60, 439, 3, GM_PLANT_FREE, 0, 44};

  EXPECT_EQ(plt_FindPlantAt(map, 20, 20), &map[0]);
  EXPECT_EQ(plt_FindPlantAt(map, 21, 20), nullptr);
  EXPECT_EQ(plt_FindPlantAt(map, 60, 60), nullptr);
  EXPECT_EQ(plt_FindPlantById(map, V(map[1].id)), &map[1]);
  EXPECT_EQ(plt_FindPlantById(map, 4242), nullptr);
  EXPECT_EQ(plt_FindPlantByObject(map, 33), &map[1]);
  EXPECT_EQ(plt_FindPlantByObject(map, 44), nullptr);
  // Handle 0 must not match, or the search would return the first plant that has no model yet.
  EXPECT_EQ(plt_FindPlantByObject(map, 0), nullptr);  // map[0] has no model

  struct Case {
    int c, r;
    const PlantMap* want;
  } cover[] = {{22, 22, &map[0]}, {18, 18, &map[0]}, {23, 20, nullptr}, {20, 17, nullptr},
               {41, 39, &map[1]}, {42, 40, nullptr}, {60, 60, nullptr}};
  // A plant of size 5 at 20 covers 18 to 22 and one of size 3 at 40 covers 39 to 41, on both axes.
  // Points 23 and 42 are the first ones outside.
  for (const Case& k : cover) EXPECT_EQ(plt_FindPlantCovering(map, k.c, k.r), k.want) << k.c << "," << k.r;
  for (auto* f : {plt_FindPlantAt(nullptr, 0, 0), plt_FindPlantById(nullptr, 0), plt_FindPlantByObject(nullptr, 1),
                  plt_FindPlantCovering(nullptr, 0, 0)})
    EXPECT_EQ(f, nullptr);
}

TEST_F(PlantTest, CanPlantKeepsTheSquaresApart) {
  ASSERT_NE(plt_SetPlantMap(map, 50, 50, 440, 0), nullptr);  // size 5 covers 48..52
  struct Case {
    int c, r, size, want;
  } cases[] = {
      {50, 50, 1, 0},  // the plant's own point
      {52, 50, 1, 0},  // two points away
      {53, 50, 1, 1},  // three points away
      {50, 47, 1, 1},
      {53, 53, 1, 1},
      {54, 50, 5, 0},  // square 52..56
      {55, 50, 5, 1},  // square 53..57
      // An even side reaches one point more below than above: -2..+1.
      {54, 50, 4, 0},  // 52..55
      {55, 50, 4, 1},  // 53..56
      {47, 50, 4, 0},  // 45..48
      {46, 50, 4, 1},  // 44..47
      {50, 55, 5, 1},
      {50, 54, 5, 0},
  };
  // Squares may touch but not share a point, and a gap on one axis is enough: at 50, 47 the
  // columns overlap but the rows do not.
  for (const Case& k : cases)
    EXPECT_EQ(plt_CanPlant(map, k.c, k.r, k.size), k.want) << k.c << "," << k.r << " size " << k.size;
  EXPECT_EQ(plt_CanPlant(nullptr, 0, 0, 1), 0);
}

TEST_F(PlantTest, PineStopsAtItsMaximumAndTheOakStepsThroughItsModels) {
  FakeEngine eng;
  Install(&eng);
  PlantMap* pine = plt_SetPlantMap(map, 1, 1, 439, 0);
  PlantMap* oak = plt_SetPlantMap(map, 10, 10, 441, 0);
  ASSERT_TRUE(pine && oak);
  std::vector<int> pine_growth;
  std::vector<std::string> oak_files;
  for (int round = 0; round < 9; ++round) {
    // Round 0 records the plants as set, so nine rounds make eight growth steps.
    if (round) plt_GrowPlants(map);
    pine_growth.push_back(pine->wachstum);
    if (oak->wachstum <= 8 && round < 8) {
      char file[128];
      ASSERT_TRUE(plt_ModelFileName(oak, 0, file, sizeof file));
      oak_files.push_back(file);
    }
  }
  EXPECT_EQ(pine_growth, (std::vector<int>{1, 2, 3, 4, 4, 4, 4, 4, 4}));
  EXPECT_EQ(V(oak->wachstum), 8);
  const std::string m = "vegetation/*pfl_EICHE_0";
  // The model number is the growth divided by the oak's two steps per model, rounded down and at
  // least 1: growth 1 gives 0 and is raised to 1, 3 gives 1, 7 gives 3 and 8 gives 4.
  EXPECT_EQ(oak_files, (std::vector<std::string>{m + "1.ogr", m + "1.ogr", m + "1.ogr", m + "2.ogr", m + "2.ogr",
                                                 m + "3.ogr", m + "3.ogr", m + "4.ogr"}));
  // Every round drops each model and shows the one of the new growth.
  ASSERT_EQ(eng.loaded.size(), 16u);
  // Eight steps for two plants make 16 loads, including those of the pine already at its maximum.
  // Both were set without a model, so the first step has nothing to drop and 16 - 2 = 14 are
  // killed.
  EXPECT_EQ(eng.killed.size(), 14u);
  // The plants are handled in entry order, so the last round loads the pine before the oak.
  EXPECT_EQ(eng.loaded[14], "vegetation/*pfl_TANNE_04.ogr");
  EXPECT_EQ(eng.loaded[15], "vegetation/*pfl_EICHE_04.ogr");
  EXPECT_EQ(eng.names.size(), 2u);
  EXPECT_EQ(eng.shown[V(pine->d3obj)], 1);
  EXPECT_EQ(eng.shown[V(oak->d3obj)], 1);
}

TEST_F(PlantTest, ModelFileNames) {
  PlantMap e{1, 0, 0, 0, 440, 5, 0, 0, 0};
  struct Case {
    int kind, growth, autumn;
    const char* want;  // null: none
  } cases[] = {
      {440, 0, 0, "vegetation/*pfl_BUCHE_01.ogr"},  // at least model 1
      {440, 3, 1, "vegetation/*pfl_BUCHE_03_FALL.ogr"},
      {439, 4, 0, "vegetation/*pfl_TANNE_04.ogr"},
      {441, 5, 1, "vegetation/*pfl_EICHE_02_FALL.ogr"},
      {0, 1, 0, nullptr},
      {500, 1, 0, nullptr},
  };
  for (const Case& c : cases) {
    e.art = static_cast<uint16_t>(c.kind);
    e.wachstum = static_cast<uint8_t>(c.growth);
    char out[64] = "x";
    const int ok = plt_ModelFileName(&e, c.autumn, out, sizeof out);
    if (!c.want) {
      EXPECT_EQ(ok, 0) << c.kind;
      // Model number 0 marks an unknown kind; known kinds start at 1.
      EXPECT_EQ(plt_ModelNumber(&e), 0);
      continue;
    }
    EXPECT_EQ(ok, 1);
    EXPECT_STREQ(out, c.want);
  }
  // The name has 28 characters and cannot fit, and the call must report that with 0.
  char small[10];
  e.art = 439;
  EXPECT_EQ(plt_ModelFileName(&e, 0, small, sizeof small), 0);
}

TEST_F(PlantTest, LoadingAModel) {
  FakeEngine eng;
  Install(&eng);
  PlantMap* e = plt_SetPlantMap(map, 3, 4, 441, 0);
  ASSERT_NE(e, nullptr);
  e->wachstum = 7;
  // The second argument picks the autumn model, and growth 7 at two steps per model gives number
  // 3.
  EXPECT_EQ(init_SetPflanzenMap(e, 1), 1);
  ASSERT_EQ(eng.loaded, std::vector<std::string>{"vegetation/*pfl_EICHE_03_FALL.ogr"});
  EXPECT_EQ(eng.names[V(e->d3obj)], "group_ID5000");
  EXPECT_EQ(eng.positions[V(e->d3obj)].y, 7.0f);

  // Without a town floor the model is kept but not placed.
  eng.floor = false;
  // Dropping the earlier position means that an empty map afterwards proves the second model was
  // not placed.
  eng.positions.clear();
  // The result tells whether the model was placed, not whether it was loaded; d3obj has to be
  // checked for that.
  EXPECT_EQ(init_SetPflanzenMap(e, 0), 0);
  EXPECT_NE(V(e->d3obj), 0u);
  EXPECT_TRUE(eng.positions.empty());
  EXPECT_EQ(eng.names.size(), 1u);  // the first model was dropped

  // A failed load is reported and leaves no model.
  eng.fail = true;
  EXPECT_EQ(init_SetPflanzenMap(e, 0), 0);
  EXPECT_EQ(V(e->d3obj), 0u);
  // A count of one also shows that the unplaced model before it was not reported as an error.
  ASSERT_EQ(err_Captured().size(), 1u);
  EXPECT_NE(err_Captured()[0].find("init_SetPflanzenMap(): Could not load 3D-Objekt-roup 'vegetation/*pfl_EICHE_03.ogr'"),
            std::string::npos);

  // An unknown kind loads nothing; without the engine nothing is loaded.
  eng.fail = false;
  eng.loaded.clear();
  e->art = 12;
  EXPECT_EQ(init_SetPflanzenMap(e, 0), 0);
  EXPECT_EQ(init_SetPflanzenMap(nullptr, 0), 0);
  EXPECT_TRUE(eng.loaded.empty());
  // The kind is valid again, so the empty services are the only reason left for loading nothing.
  e->art = 441;
  gm_Svc = gm_Services{};
  EXPECT_EQ(init_SetPflanzenMap(e, 0), 0);
  EXPECT_EQ(V(e->d3obj), 0u);
}

TEST_F(PlantTest, ShowAndHide) {
  FakeEngine eng;
  Install(&eng);
  ASSERT_NE(plt_SetPlantMap(map, 1, 1, 439, 0), nullptr);
  // This plant loads at once and gets handle 1; the one in the entry before it has no model until
  // the plants are shown and then gets 2.
  ASSERT_NE(plt_SetPlantMap(map, 9, 9, 440, 1), nullptr);
  map[5] = PlantMap{1, 0, 30, 30, 439, 3, GM_PLANT_FREE, 0, 0};  // free: never loaded
  ASSERT_EQ(eng.loaded.size(), 1u);
  plt_ShowPlants(map);
  // Only the plant without a model loads; both show.
  ASSERT_EQ(eng.loaded.size(), 2u);
  EXPECT_EQ(eng.loaded[1], "vegetation/*pfl_TANNE_01.ogr");
  // Comparing the whole map also shows that no call was made for the free entry.
  EXPECT_EQ(eng.shown, (std::map<gm_handle, int>{{1, 1}, {2, 1}}));
  plt_HidePlants(map);
  EXPECT_EQ(eng.shown, (std::map<gm_handle, int>{{1, 0}, {2, 0}}));
  // Hiding keeps the models, so showing the plants again would need no new load.
  EXPECT_EQ(eng.loaded.size(), 2u);
  // A null map is accepted by all three calls; the test passes if they simply return.
  plt_ShowPlants(nullptr);
  plt_HidePlants(nullptr);
  plt_GrowPlants(nullptr);
}

}  // namespace
