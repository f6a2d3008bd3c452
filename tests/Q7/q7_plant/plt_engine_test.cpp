// Plants of a farm on the town floor through the engine glue and the built
// plant models: an oak's model as it grows, its autumn model and its removal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "d3.h"
#include "d3fl.h"
#include "plt.h"
#include "town_fixture.h"

namespace {

constexpr int kOak = 441;

// A packed field by value (the assertions take references).
template <typename T>
T V(T v) {
  return v;
}

// The sample town loaded with its floor; the plants' services from the glue.
class PlantEngineTest : public SampleTownTest {
 protected:
  void SetUp() override {
    SampleTownTest::SetUp();
    if (HasFatalFailure()) return;
    plt_InstallEngine();
    for (PlantMap& e : map_) {
      e = PlantMap{};
      e.wachstum = GM_PLANT_FREE;
    }
  }
  // The live object of the universe carrying the name, or null.
  static tp_d3object* Find(const std::string& name) { return d3_FindObject(nullptr, D3M_ALL, nullptr, name.c_str()); }
  // The name the glue gives the model of an entry of the model file's group.
  static std::string ModelName(const char* group, const PlantMap* e) {
    return std::string(group) + "_ID" + std::to_string(static_cast<int>(e->id));
  }
  PlantMap map_[GM_PLANTMAP_ENTRIES];
};

// An oak set on a floor point without a model gets its first one when the
// plants are shown, placed on the point and named after its group and its id;
// each growth step gives a new model of the step's number up to the fourth,
// the old one leaving the universe.
TEST_F(PlantEngineTest, AnOakGrowsThroughItsModels) {
  const int col = 20, row = 24;
  PlantMap* e = plt_SetPlantMap(map_, col, row, kOak, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(V(e->d3obj), 0u);
  plt_ShowPlants(map_);
  ASSERT_NE(V(e->d3obj), 0u);
  char file[128];
  ASSERT_TRUE(plt_ModelFileName(e, 0, file, sizeof file));
  EXPECT_NE(std::strstr(file, "pfl_EICHE_01.ogr"), nullptr) << file;
  const tp_vec at = d3fl_PointPos(d3_W.floor, row, col);
  tp_d3object* o = Find(ModelName("pfl_EICHE_01", e));
  ASSERT_NE(o, nullptr);
  EXPECT_NEAR(o->pos.x, at.x, 1e-3f);
  EXPECT_NEAR(o->pos.y, at.y, 1e-3f);
  EXPECT_NEAR(o->pos.z, at.z, 1e-3f);
  EXPECT_EQ(o->group_mask, 1);

  // Growth 2 ... 8 and held there, two steps per model.
  const int expected[] = {1, 1, 2, 2, 3, 3, 4, 4};
  for (int step = 0; step < 8; ++step) {
    char previous[32];
    std::snprintf(previous, sizeof previous, "pfl_EICHE_0%d", plt_ModelNumber(e));
    plt_GrowPlants(map_);
    char group[32];
    std::snprintf(group, sizeof group, "pfl_EICHE_0%d", expected[step]);
    SCOPED_TRACE(group);
    EXPECT_EQ(plt_ModelNumber(e), expected[step]);
    ASSERT_NE(V(e->d3obj), 0u);
    tp_d3object* grown = Find(ModelName(group, e));
    ASSERT_NE(grown, nullptr);
    EXPECT_NEAR(grown->pos.x, at.x, 1e-3f);
    EXPECT_NEAR(grown->pos.z, at.z, 1e-3f);
    if (std::strcmp(previous, group) != 0) {
      EXPECT_EQ(Find(ModelName(previous, e)), nullptr) << previous;
    }
  }
  EXPECT_EQ(V(e->wachstum), 8);
  // Only one model of the plant is left in the universe.
  for (int n = 1; n <= 3; ++n) {
    char group[32];
    std::snprintf(group, sizeof group, "pfl_EICHE_0%d", n);
    EXPECT_EQ(Find(ModelName(group, e)), nullptr) << group;
  }
}

// The model flag is handed on as the loader's autumn flag: the autumn model
// stands on the point. Reloading swaps models in place; kind 0 frees the
// entry and takes the model out of the universe.
TEST_F(PlantEngineTest, AutumnModelAndRemoval) {
  const int col = 30, row = 12;
  PlantMap* e = plt_SetPlantMap(map_, col, row, kOak, 1);
  ASSERT_NE(e, nullptr);
  const tp_vec at = d3fl_PointPos(d3_W.floor, row, col);
  const std::string autumn = ModelName("pfl_EICHE_01_FALL", e);
  tp_d3object* first = Find(autumn);
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(first->pos.x, at.x, 1e-3f);
  EXPECT_NEAR(first->pos.z, at.z, 1e-3f);

  ASSERT_EQ(init_SetPflanzenMap(e, 0), 1);
  EXPECT_EQ(Find(autumn), nullptr);
  ASSERT_NE(Find(ModelName("pfl_EICHE_01", e)), nullptr);
  ASSERT_EQ(init_SetPflanzenMap(e, 1), 1);
  EXPECT_EQ(Find(ModelName("pfl_EICHE_01", e)), nullptr);
  tp_d3object* fall = Find(autumn);
  ASSERT_NE(fall, nullptr);
  EXPECT_NEAR(fall->pos.x, at.x, 1e-3f);
  EXPECT_NEAR(fall->pos.z, at.z, 1e-3f);

  plt_HidePlants(map_);
  EXPECT_EQ(fall->type, D3_HIDDEN);
  plt_ShowPlants(map_);
  EXPECT_NE(fall->type, D3_HIDDEN);

  const std::string name = ModelName("pfl_EICHE_01_FALL", e);
  PlantMap* gone = plt_SetPlantMap(map_, col, row, 0, 0);
  ASSERT_EQ(gone, e);
  EXPECT_EQ(V(e->wachstum), GM_PLANT_FREE);
  EXPECT_EQ(V(e->d3obj), 0u);
  EXPECT_EQ(Find(name), nullptr);
  EXPECT_EQ(plt_FindPlantAt(map_, col, row), nullptr);
}

// Without a floor a plant still gets its model, but it is not placed.
TEST_F(PlantEngineTest, NoFloorPlacesNothing) {
  tp_floor* f = d3_W.floor;
  d3_W.floor = nullptr;
  PlantMap* e = plt_SetPlantMap(map_, 5, 5, kOak, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(init_SetPflanzenMap(e, 0), 0);
  gm_Vec3 p{};
  EXPECT_EQ(gm_Svc.plt_FloorPoint(5, 5, &p), 0);
  d3_W.floor = f;
  EXPECT_EQ(gm_Svc.plt_FloorPoint(-1, 5, &p), 0);
  EXPECT_EQ(gm_Svc.plt_FloorPoint(5, f->n, &p), 0);
  EXPECT_EQ(gm_Svc.plt_FloorPoint(f->n - 1, 0, &p), 1);
}

}  // namespace
