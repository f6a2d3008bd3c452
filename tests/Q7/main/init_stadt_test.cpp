// Town set-up: building-site classes, free sites and their vegetation,
// building names, interior universes and the walk grid's size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "gm_fixture.h"
#include "init_stadt.h"
#include "main_settings.h"
#include "pl_sys.h"
#include "d3fl.h"
#include "d3sm.h"
#include "rd.h"
#include "ch.h"
#include "d3.h"
#include "init_interior.h"
#include "init_tag.h"
#include "path.h"
#include "ts.h"
#include "d3_io.h"
#include "sv_camera.h"

namespace {

constexpr int kWohnhaus = 4;   // building prototype with name texts in the tests
constexpr int kStadtHaus = 5;  // a town-owned kind (28)

// Name texts of the tests, by prototype: 12 candidates each.
std::vector<std::string> g_names[GM_MAX_GEB_PROT];
const char* FakeName(int prot, int index) {
  if (prot <= 0 || prot >= GM_MAX_GEB_PROT || index < 0) return nullptr;
  const auto& v = g_names[prot];
  return index < static_cast<int>(v.size()) && !v[static_cast<size_t>(index)].empty()
             ? v[static_cast<size_t>(index)].c_str()
             : nullptr;
}

class InitStadtTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    gm_fixture::Geb(kWohnhaus, 2, {}, "WOHNSITZ_KL");
    gm_fixture::Geb(kStadtHaus, 28, {}, "STADTHAUS");
    ASSERT_NE(d3_fixture::AddCubeModel("test_SITE", 10.0f, nullptr), nullptr);
    ASSERT_NE(d3_fixture::AddCubeModel("test_HAUS", 2.0f, nullptr), nullptr);
    keeper_ = d3_CreateObject(nullptr, nullptr, nullptr, "test_HAUS");
    ASSERT_NE(keeper_, nullptr);
    std::snprintf(keeper_->name, sizeof keeper_->name, "keeper");
    // The cache lets a model go with its last object: these keep them.
    tp_d3object* site_keeper = d3_CreateObject(nullptr, nullptr, nullptr, "test_SITE");
    ASSERT_NE(site_keeper, nullptr);
    std::snprintf(site_keeper->name, sizeof site_keeper->name, "keeper");
    rd_ResizeBKSizes(0);
    for (auto& v : g_names) v.clear();
    gm_Svc.init_GetGebaeudeName = FakeName;
  }
  void TearDown() override {
    init_FreeScenes();
    rd_ResizeBKSizes(0);
    gm_Close();
    gm_Svc = gm_Services{};
    D3Test::TearDown();
  }

  // A site mesh at x with a vegetation dummy below it.
  tp_d3object* Site(const char* name, float x) {
    const tp_vec at{x, 0.0f, 0.0f};
    tp_d3object* s = d3_CreateObject(nullptr, &at, nullptr, "test_SITE");
    std::snprintf(s->name, sizeof s->name, "%s", name);
    tp_d3object* vg = SpawnObject(D3_DUMMY, "vg_BUSCH");
    d3_AttachChild(s, vg);
    return s;
  }
  static std::vector<tp_d3object*> All(const char* name) {
    std::vector<tp_d3object*> out;
    std::pair<const char*, std::vector<tp_d3object*>*> arg(name, &out);
    d3_VisitObjects(
        nullptr, nullptr, D3M_ALL,
        [](tp_d3object* o, void* arg) -> int8_t {
          auto* a = static_cast<std::pair<const char*, std::vector<tp_d3object*>*>*>(arg);
          if (std::strcmp(o->name, a->first) == 0) a->second->push_back(o);
          return 1;
        },
        &arg);
    return out;
  }
  tp_d3object* keeper_ = nullptr;
};

TEST_F(InitStadtTest, SiteObjectsBecomeGroupNodesOfTheirClassAndRecordTheFirstBox) {
  Site("bk_WOHNSITZ_KL_1", 0.0f);
  Site("bk_WOHNSITZ_KL_2", 100.0f);
  init_MakeBauplatzGruppe("bk_WOHNSITZ_KL");
  init_MakeBauplatzGruppe("bk_KIRCHE_GR");  // no object of this class
  ASSERT_EQ(rd_GetBKSizeCount(), 1);
  const rd_BKSize* e = rd_GetBKSizeEntry(0);
  EXPECT_STREQ(e->name, "bk_WOHNSITZ_KL");
  EXPECT_FLOAT_EQ(e->lo[0], -10.0f);
  EXPECT_FLOAT_EQ(e->hi[2], 10.0f);
  EXPECT_EQ(rd_GetBKSize("bk_KIRCHE_GR"), nullptr);
  const auto nodes = All("bk_WOHNSITZ_KL");
  ASSERT_EQ(nodes.size(), 2u);
  for (tp_d3object* n : nodes) {
    EXPECT_EQ(n->type, D3_GROUP);
    ASSERT_NE(n->child, nullptr) << "the site keeps its sub-objects";
    EXPECT_STREQ(n->child->name, "vg_BUSCH");
  }
  EXPECT_TRUE(All("bk_WOHNSITZ_KL_1").empty());
  EXPECT_FLOAT_EQ(nodes[0]->pos.x + nodes[1]->pos.x, 100.0f);
  // Only "bk_" classes record a size; a second call adds nothing.
  Site("xx_ANDERES", 300.0f);
  init_MakeBauplatzGruppe("xx_ANDERES");
  init_MakeBauplatzGruppe("bk_WOHNSITZ_KL");
  EXPECT_EQ(rd_GetBKSizeCount(), 1);
}

TEST_F(InitStadtTest, ASiteWithABuildingInItsBoxIsNotFreeAndHidesItsVegetation) {
  Site("bk_WOHNSITZ_KL_1", 0.0f);
  Site("bk_WOHNSITZ_KL_2", 100.0f);
  init_MakeBauplatzGruppe("bk_WOHNSITZ_KL");
  GebaeudeINST* g = gm_AllocGebaeude(kWohnhaus, 0xFFFF);
  ASSERT_NE(g, nullptr);
  const tp_vec at{102.0f, 0.0f, 3.0f};
  tp_d3object* house = d3_CreateObject(nullptr, &at, nullptr, "test_HAUS");
  g->d3obj = d3_ObjectHandle(house);

  char klass[64];
  ASSERT_EQ(init_GetBKName(kWohnhaus, klass, sizeof klass), 1);
  EXPECT_STREQ(klass, "bk_WOHNSITZ_KL");
  EXPECT_EQ(init_GetBKName(kStadtHaus, klass, sizeof klass), 0);
  EXPECT_STREQ(klass, "");

  gm_handle free_sites[8];
  ASSERT_EQ(init_FindFreeBauplaetze("bk_WOHNSITZ", free_sites, 8), 1);
  EXPECT_FLOAT_EQ(d3_HandleObject(free_sites[0])->pos.x, 0.0f);
  EXPECT_EQ(init_FindFreeBauplaetze("bk_KIRCHE", free_sites, 8), 0);
  EXPECT_EQ(init_FindFreeBauplaetze(nullptr, free_sites, 0), 0);

  init_UpdateBauplatzVegetation();
  for (tp_d3object* n : All("bk_WOHNSITZ_KL")) {
    const bool built = n->pos.x > 50.0f;
    EXPECT_EQ(n->child->type == D3_HIDDEN, built) << "site at " << n->pos.x;
  }
  // The building goes: its site is free again and shows its vegetation.
  g->d3obj = 0;
  EXPECT_EQ(init_FindFreeBauplaetze("bk_WOHNSITZ", free_sites, 8), 2);
  init_UpdateBauplatzVegetation();
  for (tp_d3object* n : All("bk_WOHNSITZ_KL")) EXPECT_NE(n->child->type, D3_HIDDEN);

  tp_d3object* turned = d3_HandleObject(free_sites[1]);
  d3_SetObjectAngleXYZ(turned, 0.0f, 1.5f, 0.0f);
  gm_Vec3 angle{};
  init_GetBauplatzAngle(&angle, free_sites[1]);
  EXPECT_FLOAT_EQ(angle.y, 1.5f);
}

// Names of every building of the model, in table order.
std::vector<std::string> Names() {
  std::vector<std::string> out;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot) out.emplace_back(lpGebaeudeINST[i].name);
  return out;
}

TEST_F(InitStadtTest, BuildingNamesAreDistinctCandidatesAndTheSameForTheSameSeed) {
  for (int i = 0; i < 12; ++i) g_names[kWohnhaus].push_back("Haus " + std::string(1, static_cast<char>('A' + i)));
  g_names[kWohnhaus][3] = "";                                       // empty: skipped
  g_names[kWohnhaus][5] = std::string(32, 'x');                     // 32 characters: never chosen
  g_names[kWohnhaus][6] = std::string(31, 'y');                     // 31: fine
  for (int i = 0; i < 12; ++i) ASSERT_NE(gm_AllocGebaeude(kWohnhaus, 0xFFFF), nullptr);
  GebaeudeINST* town = gm_AllocGebaeude(kStadtHaus, 0xFFFF);
  std::snprintf(town->name, sizeof town->name, "Rathaus");
  std::snprintf(lpGebaeudeINST[0].name, sizeof lpGebaeudeINST[0].name, "old");

  gm_srnd(12345);
  init_NameGebaeude();
  const auto first = Names();
  gm_srnd(12345);
  init_NameGebaeude();
  EXPECT_EQ(Names(), first) << "the same seed names the buildings alike";

  std::set<std::string> used;
  int nameless = 0;
  for (int i = 0; i < 12; ++i) {
    const std::string n = first[static_cast<size_t>(i)];
    if (n.empty()) {
      ++nameless;
      continue;
    }
    EXPECT_TRUE(used.insert(n).second) << n << " twice";
    EXPECT_LT(n.size(), 32u);
  }
  // Ten usable candidates for twelve buildings: the last two stay nameless.
  EXPECT_EQ(used.size(), 10u);
  EXPECT_EQ(nameless, 2);
  EXPECT_TRUE(first[10].empty() && first[11].empty());
  EXPECT_EQ(first[12], "Rathaus") << "a town-owned building keeps its name";
}

TEST_F(InitStadtTest, APrototypeWithoutNameTextsLeavesItsBuildingsNameless) {
  GebaeudeINST* g = gm_AllocGebaeude(kWohnhaus, 0xFFFF);
  std::snprintf(g->name, sizeof g->name, "old");
  init_NameGebaeude();
  EXPECT_STREQ(g->name, "");
}

TEST_F(InitStadtTest, InteriorUniversesAreReservedOncePerKindAndFreedWithTheScenes) {
  GebaeudeINST* a = gm_AllocGebaeude(kWohnhaus, 0xFFFF);
  GebaeudeINST* b = gm_AllocGebaeude(kWohnhaus, 0xFFFF);
  GebaeudeINST* c = gm_AllocGebaeude(kStadtHaus, 0xFFFF);
  std::vector<std::pair<int, int>> loads;
  static std::vector<std::pair<int, int>>* seen;
  seen = &loads;
  init_LoadInteriorHook = [](int u, int kind, int prot) {
    seen->emplace_back(u, kind * 1000 + prot);
    return 1;
  };
  const int ua = init_GetGebaeudeUniverse(a);
  ASSERT_GT(ua, 1);
  EXPECT_EQ(init_GetGebaeudeUniverse(b), ua);
  const int uc = init_GetGebaeudeUniverse(c);
  EXPECT_GT(uc, 1);
  EXPECT_NE(uc, ua);
  EXPECT_STREQ(d3_Universes[ua].name, "WOHNSITZ_KL");
  EXPECT_EQ(init_FindGebaeudeUniverse(kWohnhaus), ua);
  EXPECT_EQ(loads.size(), 2u) << "one load per kind";
  EXPECT_EQ(init_GetGebaeudeUniverse(nullptr), -1);

  // Every universe taken: the reservation gives -1.
  std::vector<int> taken;
  for (int i = 2; i < D3_MAX_UNIVERSES; ++i)
    if (!d3_Universes[i].taken && !d3_Universes[i].loaded) {
      d3_Universes[i].taken = 1;
      taken.push_back(i);
    }
  ObjekteINST room{};
  room.prot = 7;
  EXPECT_EQ(init_GetObjektUniverse(&room), -1);
  for (int i : taken) d3_Universes[i].taken = 0;
  EXPECT_GT(init_GetObjektUniverse(&room), 1);

  init_FreeScenes();
  EXPECT_EQ(init_FindGebaeudeUniverse(kWohnhaus), -1);
  EXPECT_EQ(d3_Universes[ua].taken, 0);
  init_LoadInteriorHook = nullptr;
}

// What the return to the town did: season texture calls and scene events.
std::vector<std::pair<std::string, int>> g_seasoned;
int g_enter_events;
void RecordSeason(gm_handle obj3d, int season) {
  tp_d3object* o = d3_HandleObject(obj3d);
  g_seasoned.emplace_back(o ? o->name : "?", season);
}
int RecordEnterEvent(void*, int code, const char*, int) {
  if (code == D3E_SCENE_ENTER) ++g_enter_events;
  return 1;
}

TEST_F(InitStadtTest, BackInTheTownTheSceneTakesItsSeasonLightingFogAndEnterEvent) {
  g_seasoned.clear();
  g_enter_events = 0;
  gm_Svc.init_SelectSeasonTextures = RecordSeason;
  const struct {
    int type;
    const char* name;
    int klass;
  } scene[] = {{D3_MESH, "gb_HAUS", 3}, {D3_MESH, "person", 2}, {D3_MESH, "ob_FASS", 4},
               {D3_DUMMY, "pfl_BAUM", 0}, {D3_DUMMY, "dummy_EINGANG", 0}};
  tp_d3object* house = nullptr;
  for (const auto& e : scene) {
    tp_d3object* o = SpawnObject(e.type, e.name);
    ASSERT_NE(o, nullptr);
    o->klass = e.klass;
    // Dummies stand below a mesh, as in a scene file.
    if (e.type == D3_DUMMY)
      d3_AttachChild(house, o);
    else
      d3_LinkObjectToUniverse(o);
    if (!house) house = o;
  }
  ASSERT_TRUE(RegisterSceneEvent(d3_Universe, D3E_SCENE_ENTER, RecordEnterEvent, "enter"));
  gm_CurrentTime.round = 6;  // autumn
  const uint8_t fog_plane = menu_Opt.fog_plane;
  menu_Opt.fog_plane = 20;
  d3_Fog.distance_factor = 1.0f;
  d3d_MaterialColour[0] = 0.5f;
  init_Interior.script_location = 77;

  init_EnterStadt();

  EXPECT_EQ(init_Interior.season, 2);
  // Plants first, then every mesh that is neither a person nor an object model.
  const std::vector<std::pair<std::string, int>>& got = g_seasoned;
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), (std::pair<std::string, int>("pfl_BAUM", 2))) << "plants take their season first";
  std::multiset<std::string> rest;
  for (size_t i = 1; i < got.size(); ++i) rest.insert(got[i].first);
  EXPECT_EQ(rest, (std::multiset<std::string>{"keeper", "keeper", "gb_HAUS"}));
  EXPECT_FLOAT_EQ(d3d_MaterialColour[0], init_DefaultLighting.diffuse[0]);
  EXPECT_EQ(g_enter_events, 1);
  EXPECT_FLOAT_EQ(d3_Fog.distance_factor, 0.8f);
  EXPECT_EQ(d3_Fog.follow_camera, 1);
  EXPECT_EQ(init_Interior.script_location, 0);
  if (d3_ActiveCamera) {
    EXPECT_FLOAT_EQ(sv_Cam.zoom, 0.33f) << "no stored view: the start zoom";
  }

  // Another universe current: nothing happens.
  g_seasoned.clear();
  d3_SelectUniverse(1, 1);
  init_EnterStadt();
  d3_SelectUniverse(0, 1);
  EXPECT_TRUE(g_seasoned.empty());
  menu_Opt.fog_plane = fog_plane;
  d3_Fog.follow_camera = 0;
}

TEST_F(InitStadtTest, BackInTheTownTheLocalDynastysStoredViewIsTakenAgain) {
  if (!d3_ActiveCamera) GTEST_SKIP() << "no camera";
  const uint16_t slot = gm_AllocSpieler(1, -1, -1, 30, nullptr, 0, 0, 0);
  ASSERT_NE(slot, GM_FREE_SLOT);
  Spieler* p = &gm_Spieler[slot];
  p->playermode = 5;
  p->familie = 0x8000 | 3;
  Dynastie* d = gm_GetDynastie(p);
  ASSERT_NE(d, nullptr);
  const tp_vec pos{120.0f, 40.0f, -60.0f}, angles{0.5f, 1.25f, 0.0f};
  d->f128 = 0.75f;
  std::memcpy(d->block16, &pos, sizeof pos);
  std::memcpy(d->block12, &angles, sizeof angles);
  const int local = gm_LocalPlayerSlot;
  gm_LocalPlayerSlot = slot;
  init_EnterStadt();
  gm_LocalPlayerSlot = local;
  EXPECT_FLOAT_EQ(sv_Cam.zoom, 0.75f);
  EXPECT_FLOAT_EQ(d3_ActiveCamera->pos.x, 120.0f);
  EXPECT_FLOAT_EQ(d3_ActiveCamera->pos.z, -60.0f);
  EXPECT_FLOAT_EQ(d3_ActiveCamera->angles.y, 1.25f);
}

TEST(InitStadtGrid, AFloorOfGridSize64GetsA128WalkGridEveryOtherSize256) {
  const int cases[][2] = {{64, 128}, {32, 256}, {128, 256}, {0, 256}};
  for (const auto& c : cases) EXPECT_EQ(init_WalkGridSize(c[0]), c[1]) << c[0];
}

}  // namespace

#include "cm.h"
#include "txt.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

// The sample town on the sample prototypes, built as the city builder builds it.
class InitSampleStadtTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    gm_Svc = gm_Services{};
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    ASSERT_EQ(txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str()), 1);
    cm_Open();
    rd_ResizeBKSizes(0);
    // The town record as the city description gives it: the name and the currency.
    init_ReadStadtIniHook = [](const char* city, int index) {
      for (StadtEintrag& t : gm_Staedte) t = StadtEintrag{};
      std::snprintf(gm_Staedte[index].name, sizeof gm_Staedte[index].name, "%s", city);
      gm_Staedte[index].waehrung = static_cast<uint16_t>(gm_GetObjektProtByName("GOLDGULDEN"));
      // Import: two goods (a gap between them); export: one.
      const uint16_t import[3] = {439, 0, 440}, export_[1] = {441};
      std::memcpy(gm_Staedte[index].block64, import, sizeof import);
      std::memcpy(gm_Staedte[index].block64 + 32, export_, sizeof export_);
      return 1;
    };
  }
  void TearDown() override {
    init_FreeScenes();
    d3_SelectUniverse(INIT_TOWN_UNIVERSE, 1);
    if (d3_Universe->walkgrid) d3sm_Destroy(d3_Universe->walkgrid);
    d3_Universe->walkgrid = nullptr;
    d3_ClearUniverse();
    gm_Stadtspieler = nullptr;
    gm_ResetSpieler();
    cm_Reset();
    txt_FreeTextFiles();
    vfs_exit(0);
    gm_Close();
    rd_ResizeBKSizes(0);
    init_ReadStadtIniHook = nullptr;
    for (StadtEintrag& t : gm_Staedte) t = StadtEintrag{};
    gm_Svc = gm_Services{};
    D3Test::TearDown();
  }
  static int Count(int prot) {
    int n = 0;
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) n += lpGebaeudeINST[i].prot == prot;
    return n;
  }
};

TEST_F(InitSampleStadtTest, TheSampleTownStandsWithItsTownPersonSitesAndWalkGrid) {
  ASSERT_EQ(init_Stadt("Augsburg"), 0);
  ASSERT_NE(gm_Stadtspieler, nullptr);
  EXPECT_STREQ(gm_Stadtspieler->vorname, "STADT");
  EXPECT_EQ(gm_Stadtspieler->playermode, 10);
  EXPECT_EQ(Count(68), 1);
  EXPECT_EQ(Count(69), 1);
  int buildings = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot) continue;
    ++buildings;
    if (g.prot != 68 && g.prot != 69) {
      EXPECT_NE(d3_HandleObject(g.d3obj), nullptr) << int(g.prot);
    }
  }
  EXPECT_GT(buildings, 2);
  ASSERT_NE(d3_Universe->floor, nullptr);
  ASSERT_NE(d3_Universe->walkgrid, nullptr);
  EXPECT_EQ(d3_Universe->walkgrid->n, init_WalkGridSize(d3_Universe->floor->n));
  ASSERT_GT(gm_Staedte[0].waehrung, 0);
  EXPECT_EQ(gm_GetBargeldInStadt(gm_Stadtspieler, 0), INIT_STADT_CREDITS);
  // Only the classes the scene has sites of are recorded.
  EXPECT_NE(rd_GetBKSize("bk_HANDWERK"), nullptr);
  EXPECT_NE(rd_GetBKSize("bk_WOHNSITZ_KL"), nullptr);
  EXPECT_EQ(rd_GetBKSize("bk_KIRCHE_GR"), nullptr);
  // Floor detail option 0: a 64-grid town floor keeps the finest shading
  // (mode 1), any other gets mode 4 (shading 2).
  const uint8_t lod = menu_Opt.floor_lod;
  menu_Opt.floor_lod = 0;
  init_SetFloorDetail(1);
  const int want = d3_Universe->floor->n == 64 ? 0 : 2 << 2;
  EXPECT_EQ(d3_Universe->floor->flags & D3FL_SHADING_BITS, want);
  menu_Opt.floor_lod = lod;
  // The scene preparation and the object tree run on the built town.
  init_PrepareStadtScene();
  init_BuildObjectTree();
}

// The torches of the sample town stand on their own: the scene preparation
// keeps them and their lights (it moves only the torches below a building),
// their posts block the walk grid where they stand, and a walker from one
// side of a torch to the other goes round it.
TEST_F(InitSampleStadtTest, WalkersGoRoundTheTorchesThatKeepTheirLights) {
  ts_SetTexturePath("textures");
  d3_SetBasePath("objects/");
  ASSERT_EQ(init_Stadt("Augsburg"), 0);
  init_PrepareStadtScene();
  tp_supermap* grid = d3_Universe->walkgrid;
  ASSERT_NE(grid, nullptr);
  for (const char* name : {"ub_FACKEL_1", "ub_FACKEL_2"}) {
    SCOPED_TRACE(name);
    tp_d3object* torch = d3_FindObject(nullptr, D3M_MESH, nullptr, name);
    ASSERT_NE(torch, nullptr);
    const tp_d3object* light = torch->child;
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->type, D3_RLIGHT);
    int cx = 0, cy = 0;
    ASSERT_TRUE(d3sm_3D2SuperMap(grid, &torch->pos, &cx, &cy, nullptr));
    EXPECT_EQ(grid->cells[cy * grid->n + cx].klass, D3SM_BLOCKED);
    const int sx = cx - 4, gx = cx + 4;
    ASSERT_NE(grid->cells[cy * grid->n + sx].klass, D3SM_BLOCKED);
    ASSERT_NE(grid->cells[cy * grid->n + gx].klass, D3SM_BLOCKED);
    uint8_t cells[2 * 256];
    path_List path{0, 256, cells};
    ASSERT_GE(path_Search(&path, grid, sx, cy, gx, cy, 0), 0);
    ASSERT_GT(path.count, 0);
    EXPECT_EQ(cells[2 * (path.count - 1)], gx);
    EXPECT_EQ(cells[2 * (path.count - 1) + 1], cy);
    for (int i = 0; i < path.count; ++i) {
      EXPECT_FALSE(cells[2 * i] == cx && cells[2 * i + 1] == cy) << "step " << i << " crosses the torch";
      // A walker stands at its cell's middle: it keeps clear of the post.
      const float mx = grid->origin.x + (cells[2 * i] + 0.5f) * grid->cell_x;
      const float mz = grid->origin.z + (cells[2 * i + 1] + 0.5f) * grid->cell_z;
      EXPECT_GT(std::hypot(mx - torch->pos.x, mz - torch->pos.z), 40.0f) << "step " << i;
    }
  }
}

// The scene's preparation moves the lights of the torches below a building
// under the building and deletes those torches; a torch standing by itself
// in the town keeps its light (the sample town's two torches light the
// street in front of the smithy at night).
TEST_F(InitSampleStadtTest, TorchLightsMoveToTheirBuildingAndALoneTorchKeepsItsLight) {
  ASSERT_EQ(init_Stadt("Augsburg"), 0);
  tp_d3object* smithy = d3_FindObject(nullptr, D3M_ALL, nullptr, "gb_SCHMIEDE");
  tp_d3object* lone = d3_FindObject(nullptr, D3M_ALL, nullptr, "ub_FACKEL_1");
  tp_d3object* held = d3_FindObject(nullptr, D3M_ALL, nullptr, "ub_FACKEL_2");
  ASSERT_TRUE(smithy && lone && held);
  ASSERT_EQ(lone->parent, nullptr);
  ASSERT_TRUE(d3_ReparentObject(held, smithy));  // a torch of the smithy's
  init_PrepareStadtScene();
  struct Case {
    const char* light;
    const char* torch;   // the torch that stays, null: gone
    tp_d3object* owner;  // the light's parent after the preparation
    tp_vec at;           // the light's place in the world, kept
  } cases[] = {{"rLicht_fackel_1", "ub_FACKEL_1", lone, {-700, 175, -500}},
               {"rLicht_fackel_2", nullptr, smithy, {700, 175, -500}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.light);
    tp_d3object* light = d3_FindObject(nullptr, D3M_ALL, nullptr, c.light);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->parent, c.owner);
    tp_vec w;
    d3_ObjectPointToWorld(light, &light->pos, &w);
    EXPECT_NEAR(w.x, c.at.x, 0.5f);
    EXPECT_NEAR(w.y, c.at.y, 0.5f);
    EXPECT_NEAR(w.z, c.at.z, 0.5f);
  }
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "ub_FACKEL_1"), lone);
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "ub_FACKEL_2"), nullptr);
}

// The trading office's import and export storages get a slot for every listed
// good, each left empty, and level 4.
TEST_F(InitSampleStadtTest, TheTradingOfficeStoragesHoldASlotPerListedGood) {
  ASSERT_EQ(init_Stadt("Augsburg"), 0);
  GebaeudeINST* kontor = nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE && !kontor; ++i)
    if (lpGebaeudeINST[i].prot == 71) kontor = &lpGebaeudeINST[i];
  ASSERT_NE(kontor, nullptr);
  const struct {
    int prot;
    int slots;
    std::vector<int> goods;
  } cases[] = {{475, 2, {439, 440}}, {476, 1, {441}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prot);
    ObjekteINST* lager = gm_FindObjektTief(kontor->inhalt, c.prot);
    ASSERT_NE(lager, nullptr);
    EXPECT_EQ(lager->kind_block[0], c.slots);
    EXPECT_EQ(int32_t{lager->menge}, 4);
    for (int w : c.goods) EXPECT_EQ(gm_GetLagerMengeVon(lager, w), 0) << w;
  }
}

// The game start names the sample town's buildings alike for one seed.
TEST_F(InitSampleStadtTest, AfterOneSeedTheGameStartNamesTheBuildingsAlike) {
  ASSERT_EQ(init_Stadt("Augsburg"), 0);
  EXPECT_STREQ(init_GetGebaeudeName(1, -1), "Kate") << "the catalogue's prototype name";
  EXPECT_EQ(init_GetGebaeudeName(1, 12), nullptr);
  for (int p = 1; p < GM_MAX_GEB_PROT; ++p)
    for (int i = 0; i < 12; ++i) g_names[p].push_back(std::string(lpGebaeudePROT[p].name).substr(0, 20) + " " + std::to_string(i));
  gm_Svc.init_GetGebaeudeName = FakeName;
  std::vector<std::string> names[2];
  for (auto& n : names) {
    gm_srnd(12345);
    init_PrepareStadt();
    n = Names();
  }
  EXPECT_EQ(names[0], names[1]);
  int named = 0;
  for (const std::string& n : names[0]) named += !n.empty();
  EXPECT_GT(named, 0);
  for (auto& v : g_names) v.clear();
}

TEST_F(InitSampleStadtTest, ATownWithoutItsSceneIsNotBuiltAndRequestsNothing) {
  EXPECT_EQ(init_Stadt("Nirgendwo"), 1);
  EXPECT_EQ(gm_Stadtspieler, nullptr);
  int buildings = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) buildings += lpGebaeudeINST[i].prot != 0;
  EXPECT_EQ(buildings, 0);
  EXPECT_EQ(init_Stadt(""), 1);
}

}  // namespace
