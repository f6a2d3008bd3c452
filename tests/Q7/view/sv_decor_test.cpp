// Building decorations on the engine opened offscreen: banners on a
// building's banner dummies, their removal, the rebuild after a load, the
// chimney smoke by the producing worker and the carts' in-use flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "err_capture.h"
#include "evt.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "he_table.h"
#include "sv_decor.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

// Indices into the building prototype table. SetUp fills these three entries, and the smoke test
// relies on the church being one whose prototype alone rules smoke out.
constexpr int kProtWorkshop = 3, kProtChurch = 4, kProtOther = 5;
constexpr int kProtCart = 308;

// Visitor for d3_VisitObjects: arg points to a pair of the wanted name and a running count. It
// returns 1 after a match too, so the walk goes on and finds every object of that name.
int8_t CountStep(tp_d3object* o, void* arg) {
  auto* c = static_cast<std::pair<const char*, int>*>(arg);
  if (std::strcmp(o->name, c->first) == 0) ++c->second;
  return 1;
}

// Gives each test an offscreen engine, a small world with a town player and a dynasty head, and
// freshly installed decor hooks. Tests reach the code through gm_Svc, cm_SessionHk and
// cm_TickStep, as the game does, rather than by direct calls.
class DecorTest : public D3Test {
 protected:
  // The order matters: the data files must exist before gm_Open, the prototypes before any
  // building, and the hook tables must be cleared before sv_InstallDecor, since clearing them
  // later would wipe what it installed.
  void SetUp() override {
    D3Test::SetUp();
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    gm_fixture::Geb(kProtWorkshop, 3, {});
    gm_fixture::Geb(kProtChurch, 7, {});
    gm_fixture::Geb(kProtOther, 4, {});
    gm_fixture::Obj(kProtCart, 29, "KARREN_KLEIN");
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    ASSERT_EQ(evt_Open(), 1);
    he_FreeAllHandlungen();
    ts_SetTexturePath("textures/");
    d3_SetBasePath("objects/");
    // With the cube the banner has a single texture set and no sample data is needed. When the
    // flag is off, sp_WIMPEL has to come from the game data instead.
    if (cube_banner_) {
      ASSERT_NE(d3_fixture::AddCubeModel("sp_WIMPEL", 1.0f, nullptr), nullptr);
    }
    ASSERT_NE(d3_fixture::AddCubeModel("test_HAUS", 10.0f, nullptr), nullptr);
    // The cache lets a model go with its last object: one keeps it for the test.
    tp_d3object* keeper = d3_CreateObject(nullptr, nullptr, nullptr, "sp_WIMPEL");
    ASSERT_NE(keeper, nullptr);
    // Renamed so that a search for sp_WIMPEL by name does not take the keeper for a banner.
    std::snprintf(keeper->name, sizeof keeper->name, "keeper");
    gm_Stadtspieler = gm_fixture::Person(1, 10, 1);
    head_ = gm_fixture::Person(2, 6, 2);
    // The banner colour is this value less 62, so the head starts with colour 3.
    head_->farbe = 62 + 3;
    cm_TickStep = cm_TickSteps{};
    cm_SessionHk = cm_SessionHooks{};
    sv_InstallDecor();
    gm_CurrentTime = GameTime{0, 10, 0, 0};
  }
  // Clears the global hooks, time and town player as well, because they outlive the fixture object
  // and would leak into the next test.
  void TearDown() override {
    he_FreeAllHandlungen();
    evt_Close();
    vfs_exit(0);
    gm_Stadtspieler = nullptr;
    gm_Close();
    gm_Svc = gm_Services{};
    cm_TickStep = cm_TickSteps{};
    cm_SessionHk = cm_SessionHooks{};
    gm_CurrentTime = GameTime{};
    D3Test::TearDown();
    // Read after the base teardown, so an error reported while closing down fails the test too.
    // The list is then emptied, or the next test would inherit the messages.
    for (const std::string& m : err_Captured()) ADD_FAILURE() << m;
    err_Captured().clear();
  }

  // A building of the prototype with a model at (100, 0, 200) that holds
  // `banners` banner dummies (every fourth below a group of its own) and a
  // smoke dummy.
  GebaeudeINST* Building(int prot, int banners, uint16_t possessor) {
    GebaeudeINST* g = gm_AllocGebaeude(prot, GM_FREE_SLOT);
    EXPECT_NE(g, nullptr);
    // A fatal ASSERT needs a function returning void, so this helper notes the failure and returns
    // null, and callers assert on the result.
    if (!g) return nullptr;
    g->possessor = possessor;
    const tp_vec at{100, 0, 200};
    tp_d3object* b = d3_CreateObject(nullptr, &at, nullptr, "test_HAUS");
    EXPECT_NE(b, nullptr);
    tp_d3object* group = SpawnObject(D3_GROUP, "gruppe");
    d3_AttachChild(b, group);
    // Offsets are local to the parent and the group has none of its own, so dummy i ends up at
    // world (100 + 2i, 30, 200) either way. Dummy 7, below the group, stands at x = 114.
    for (int i = 0; i < banners; ++i) {
      tp_d3object* d = SpawnObject(D3_DUMMY, "dummy_FAHNE");
      d3_AttachChild(i % 4 == 3 ? group : b, d);
      d3_SetObjectPosXYZ(d, static_cast<float>(2 * i), 30.0f, 0.0f);
    }
    tp_d3object* smoke = SpawnObject(D3_DUMMY, "dummy_RAUCH_0");
    d3_AttachChild(b, smoke);
    d3_SetObjectPosXYZ(smoke, 5.0f, 40.5f, -3.0f);
    // The building keeps a handle, not a pointer; Model() turns it back into the object.
    g->d3obj = d3_ObjectHandle(b);
    return g;
  }
  static tp_d3object* Model(const GebaeudeINST* g) { return d3_HandleObject(g->d3obj); }
  // D3M_NOSIBLINGS keeps the walk inside this building's own tree, so banners of other buildings
  // are not counted. A building without a model gives 0.
  static int Count(const GebaeudeINST* g, const char* name) {
    std::pair<const char*, int> c{name, 0};
    if (tp_d3object* b = Model(g)) d3_VisitObjects(b->universe, b, D3M_ALL | D3M_NOSIBLINGS, CountStep, &c);
    return c.second;
  }
  // The pointers belong to the scene and hold only until the banners are removed.
  static std::vector<tp_d3object*> Banners(const GebaeudeINST* g) {
    std::vector<tp_d3object*> out;
    // A lambda without captures converts to the plain function pointer the visitor takes, which is
    // why the vector travels through arg.
    auto step = [](tp_d3object* o, void* arg) -> int8_t {
      if (std::strcmp(o->name, "sp_WIMPEL") == 0) static_cast<std::vector<tp_d3object*>*>(arg)->push_back(o);
      return 1;
    };
    if (tp_d3object* b = Model(g)) d3_VisitObjects(b->universe, b, D3M_ALL | D3M_NOSIBLINGS, step, &out);
    return out;
  }
  // A worker of the building in a production (stopped or not).
  Spieler* Producer(GebaeudeINST* g, bool stopped) {
    // The worker needs all of this together: the workplace handle, the production state in v384
    // and a live action. The action's stop flag is what the smoke test flips later.
    Spieler* p = gm_fixture::Person(20, 4, 20);
    p->vitalitaet = 1;
    p->arbeitsplatz = gm_GebHandle(g);
    p->v384 = HE_PRODUKTION;
    p->handlung = he_Create(HE_PRODUKTION, p->id);
    if (Handlung* he = he_Get(p->handlung)) he->stop = stopped ? 1 : 0;
    return p;
  }
  // The hours depend on the season of gm_CurrentTime, so tests ask for them instead of fixing
  // numbers.
  static void WorkingHours(float* from, float* to) { gm_GetArbeitszeit(gm_GetSeason(&gm_CurrentTime), from, to); }
  // An id alone is not enough, as it could outlast its script; the script must still be found.
  static bool SmokeRuns(const GebaeudeINST* g) { return g->v149 != -1 && evt_FindScriptById(g->v149) != nullptr; }
  // The smoke script id (a packed field: read by value).
  static int32_t Smoke(const GebaeudeINST* g) { return g->v149; }

  Spieler* head_ = nullptr;
  // Read in SetUp, so a derived class has to change it in its constructor.
  bool cube_banner_ = true;
};

// The banner of the sample data: its model, colours and animation.
class SampleBannerTest : public DecorTest {
 protected:
  SampleBannerTest() { cube_banner_ = false; }
};

TEST_F(SampleBannerTest, TheSampleBannerTakesTheColourAndSwings) {
  // Only the low byte counts: 0x300 + 64 leaves 64, less 62 gives set 2.
  head_->farbe = 0x300 + 62 + 2;
  GebaeudeINST* g = Building(kProtWorkshop, 2, head_->slot);
  ASSERT_NE(g, nullptr);
  gm_Svc.sv_AttachBanners(g);
  const std::vector<tp_d3object*> banners = Banners(g);
  ASSERT_EQ(banners.size(), 2u);
  for (tp_d3object* o : banners) {
    ASSERT_TRUE(o->draw && o->draw->inst[0].stock);
    EXPECT_GE(o->draw->inst[0].stock->texset_count, 8);
    EXPECT_EQ(o->draw->inst[0].texture_set, 2);
    EXPECT_NE(o->draw->inst[0].animated, 0) << "the pennant's loop";
    EXPECT_EQ(o->klass, 4);
  }
  // A new colour reaches them.
  head_->farbe = 62 + 5;
  cm_SessionHk.sv_UpdateBannerColors(head_->id);
  // These are the pointers collected before the change, so the banners are recoloured in place and
  // not replaced.
  for (tp_d3object* o : banners) EXPECT_EQ(o->draw->inst[0].texture_set, 5);
}

TEST_F(DecorTest, FortyBannerDummiesGiveFortyBannersAndTwoRemovalsTakeThemAll) {
  GebaeudeINST* g = Building(kProtWorkshop, 40, head_->slot);
  ASSERT_NE(g, nullptr);
  gm_Svc.sv_AttachBanners(g);
  const std::vector<tp_d3object*> banners = Banners(g);
  ASSERT_EQ(banners.size(), 40u);
  for (tp_d3object* o : banners) EXPECT_EQ(o->klass, 4) << "a possessor's banner";
  // Each stands where its dummy is, whatever lies between: one banner a dummy.
  const tp_vec zero{0, 0, 0};
  std::vector<int> at_dummy(40, 0);
  for (tp_d3object* o : banners) {
    // The banner's own origin taken to world space, which also covers those below the group.
    tp_vec got{};
    d3_LocalPointToWorld(o, &zero, &got);
    EXPECT_NEAR(got.y, 30.0f, 1e-3f);
    EXPECT_NEAR(got.z, 200.0f, 1e-3f);
    // Inverts the placement in Building: x = 114 gives (114 - 100) / 2 = 7. Rounding absorbs float
    // error.
    const int i = static_cast<int>(std::lround((got.x - 100.0f) / 2.0f));
    ASSERT_TRUE(i >= 0 && i < 40) << got.x;
    ++at_dummy[static_cast<size_t>(i)];
  }
  // The total of 40 alone would miss two banners on one dummy and none on another.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(at_dummy[static_cast<size_t>(i)], 1) << i;
  // One call removes at most 32, so 40 banners go as 32, then 8, then 0. A caller that wants them
  // all gone must repeat until it gets 0.
  EXPECT_EQ(gm_Svc.sv_RemoveBanners(g), 32);
  EXPECT_EQ(Count(g, "sp_WIMPEL"), 8);
  EXPECT_EQ(gm_Svc.sv_RemoveBanners(g), 8);
  EXPECT_EQ(Count(g, "sp_WIMPEL"), 0);
  EXPECT_EQ(gm_Svc.sv_RemoveBanners(g), 0);
  EXPECT_EQ(Count(g, "dummy_FAHNE"), 40) << "the dummies stay";
}

TEST_F(DecorTest, OnlyADynastyHeadsBuildingGetsBanners) {
  struct Case {
    const char* what;
    int mode;  // player mode of the possessor, -1 none
    int banners;
  };
  const Case cases[] = {
      {"no possessor", -1, 0},     {"the town", 10, 0},         {"a citizen", 0, 0}, {"a master", 1, 0},
      {"a computer head", 5, 3}, {"the local player", 6, 3}, {"a remote player", 7, 3},
  };
  for (const Case& c : cases) {
    // Mode -1 keeps this free slot, mode 10 uses the town player from SetUp, and the other modes
    // get a person made for the case.
    uint16_t slot = GM_FREE_SLOT;
    if (c.mode == 10) slot = gm_Stadtspieler->slot;
    if (c.mode >= 0 && c.mode != 10) slot = gm_fixture::Person(30, c.mode, 30)->slot;
    GebaeudeINST* g = Building(kProtWorkshop, 3, slot);
    ASSERT_NE(g, nullptr);
    gm_Svc.sv_AttachBanners(g);
    EXPECT_EQ(Count(g, "sp_WIMPEL"), c.banners) << c.what;
    EXPECT_EQ(gm_Svc.sv_RemoveBanners(g), c.banners) << c.what;
    gm_FreeGebaeude(g);
  }
  GebaeudeINST* bare = gm_AllocGebaeude(kProtWorkshop, GM_FREE_SLOT);
  ASSERT_NE(bare, nullptr);
  // The owner would qualify for banners, so the missing model is the only reason for the 0.
  bare->possessor = head_->slot;
  gm_Svc.sv_AttachBanners(bare);
  EXPECT_EQ(gm_Svc.sv_RemoveBanners(bare), 0) << "no model, nothing";
}

TEST_F(DecorTest, AHiddenModelStillGetsItsBanners) {
  GebaeudeINST* g = Building(kProtWorkshop, 5, head_->slot);
  ASSERT_NE(g, nullptr);
  // Hidden before attaching, so the search for dummies must not skip invisible objects.
  d3_ShowObjectTree(Model(g), 0);
  gm_Svc.sv_AttachBanners(g);
  EXPECT_EQ(Count(g, "sp_WIMPEL"), 5);
  EXPECT_EQ(gm_Svc.sv_RemoveBanners(g), 5);
}

TEST_F(DecorTest, TheRebuildGivesEveryShownPlayerBuildingItsBannersOnce) {
  GebaeudeINST* mine = Building(kProtWorkshop, 6, head_->slot);
  GebaeudeINST* hidden = Building(kProtOther, 4, head_->slot);
  GebaeudeINST* town = Building(kProtOther, 4, gm_Stadtspieler->slot);
  ASSERT_TRUE(mine && hidden && town);
  // Same owner as the first building, so this flag bit alone keeps the rebuild away from it.
  hidden->flags |= 1;
  gm_Svc.sv_AttachBanners(mine);  // what the load left: banners already there
  ASSERT_NE(gm_Svc.sv_RebuildBanners, nullptr);
  gm_Svc.sv_RebuildBanners();
  // Six and not twelve: the rebuild must not add a second set to banners that are already there.
  EXPECT_EQ(Count(mine, "sp_WIMPEL"), 6);
  EXPECT_EQ(Count(hidden, "sp_WIMPEL"), 0);
  EXPECT_EQ(Count(town, "sp_WIMPEL"), 0);
}

TEST_F(DecorTest, TheColourCommandReachesTheBanners) {
  EXPECT_EQ(sv_BannerColour(62 + 3), 3);
  // 0x100 + 67 has the low byte 67, less 62 gives 5. Cart colours have a base of their own, 1341,
  // so 1343 gives 2.
  EXPECT_EQ(sv_BannerColour(0x100 + 62 + 5), 5) << "the low byte";
  EXPECT_EQ(sv_CartColour(1341 + 2), 2);
  EXPECT_EQ(sv_CartColour(1341), 0);
  ASSERT_NE(cm_SessionHk.sv_UpdateBannerColors, nullptr);
  GebaeudeINST* g = Building(kProtWorkshop, 2, head_->slot);
  ASSERT_NE(g, nullptr);
  gm_Svc.sv_AttachBanners(g);
  cm_SessionHk.sv_UpdateBannerColors(head_->id);  // the model has one set: nothing changes, nothing breaks
  cm_SessionHk.sv_UpdateBannerColors(987654);     // nobody
  EXPECT_EQ(Count(g, "sp_WIMPEL"), 2);
}

// The steps build on each other: the building, its worker and the smoke id carry over, so their
// order cannot be changed freely.
TEST_F(DecorTest, TheSmokeFollowsTheProducingWorkerAndTheWorkingHours) {
  float from = 0, to = 0;
  WorkingHours(&from, &to);
  ASSERT_LT(from, to);
  // The limits are fractions of hours but the clock field is whole, so both are rounded up: a
  // start of 6.5 would give 7, the first full hour inside.
  const uint16_t inside = static_cast<uint16_t>(std::ceil(from));
  const uint16_t after = static_cast<uint16_t>(std::ceil(to));
  ASSERT_TRUE(gm_Svc.sv_StartChimneySmoke);

  GebaeudeINST* g = Building(kProtWorkshop, 0, head_->slot);
  ASSERT_NE(g, nullptr);
  gm_CurrentTime.hour = inside;
  gm_Svc.sv_StartChimneySmoke(g);
  EXPECT_EQ(Smoke(g), -1) << "nobody works";

  Spieler* worker = Producer(g, false);
  gm_CurrentTime.hour = after;
  gm_Svc.sv_StartChimneySmoke(g);
  EXPECT_EQ(Smoke(g), -1) << "after the working hours";
  gm_CurrentTime.hour = inside;
  gm_Svc.sv_StartChimneySmoke(g);
  ASSERT_TRUE(SmokeRuns(g));
  const int32_t id = g->v149;
  gm_Svc.sv_StartChimneySmoke(g);
  EXPECT_EQ(Smoke(g), id) << "a running smoke stays";
  gm_CurrentTime.hour = after;
  gm_Svc.sv_StartChimneySmoke(g);
  // The hours are checked for starting only; a smoke already running survives them.
  EXPECT_TRUE(SmokeRuns(g)) << "the end of the hours keeps it till the worker stops";

  he_Get(worker->handlung)->stop = 1;
  gm_Svc.sv_StartChimneySmoke(g);
  EXPECT_EQ(Smoke(g), -1) << "a stopped production loses its smoke at once";
  // The building forgets the id at once, while the script itself may linger with a stop request
  // until it is processed. Both outcomes are accepted.
  EXPECT_EQ(evt_FindScriptById(id) == nullptr || evt_FindScriptById(id)->StopRequest != 0, true);

  // A church never smokes, and the town's own people do not count.
  GebaeudeINST* church = Building(kProtChurch, 0, head_->slot);
  Producer(church, false);
  gm_CurrentTime.hour = inside;
  gm_Svc.sv_StartChimneySmoke(church);
  EXPECT_EQ(Smoke(church), -1);
  GebaeudeINST* other = Building(kProtOther, 0, head_->slot);
  Spieler* townsman = Producer(other, false);
  // Everything else about this worker qualifies, so the mode alone must prevent the smoke.
  townsman->playermode = 10;
  gm_Svc.sv_StartChimneySmoke(other);
  EXPECT_EQ(Smoke(other), -1);
}

// Bit 0 of a cart's status is the in-use mark. Each update works it out anew, setting and clearing
// it, and leaves the other bits alone: 2 becomes 3 and later 2 again, while a stale 1 becomes 0.
TEST_F(DecorTest, CartsOfAnAssignedMastersWorkplaceAreMarkedInUse) {
  GebaeudeINST* a = gm_AllocGebaeude(kProtWorkshop, GM_FREE_SLOT);
  GebaeudeINST* b = gm_AllocGebaeude(kProtOther, GM_FREE_SLOT);
  ASSERT_TRUE(a && b);
  auto cart = [](const GebaeudeINST* home, uint8_t status) {
    ObjekteINST* k = gm_AllocObjekt(home->id, kProtCart, 1);
    EXPECT_NE(k, nullptr);
    gm_SetKBInt(k->kind_block, 1, home->id);
    k->status = status;
    return k;
  };
  ObjekteINST* at_a = cart(a, 2);
  ObjekteINST* at_b = cart(b, 1);
  Spieler* master = gm_fixture::Person(40, 1, 40);
  master->arbeitsplatz = gm_GebHandle(a);
  master->flags = 1;
  Spieler* idle = gm_fixture::Person(41, 1, 41);
  idle->arbeitsplatz = gm_GebHandle(b);  // not assigned
  // Assigned to the second building but with mode 6, so he must not keep its cart marked.
  Spieler* head = gm_fixture::Person(42, 6, 42);
  head->arbeitsplatz = gm_GebHandle(b);
  head->flags = 1;  // not a master
  ASSERT_NE(cm_TickStep.sv_UpdateWorkplaceFlags, nullptr);
  cm_TickStep.sv_UpdateWorkplaceFlags();
  EXPECT_EQ(at_a->status, 3) << "marked, the other bits kept";
  EXPECT_EQ(at_b->status, 0) << "the old mark goes";
  master->flags = 0;
  cm_TickStep.sv_UpdateWorkplaceFlags();
  EXPECT_EQ(at_a->status, 2);
}

TEST_F(SampleBannerTest, TheColourCommandPaintsTheHeadsCarts) {
  // Static so that the lambda below can use it without a capture and still serve as a plain
  // function pointer.
  static gm_handle model;
  tp_d3object* m = d3_CreateObject(nullptr, nullptr, nullptr, "ob_KARREN_mittel");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->draw && m->draw->inst[0].stock);
  // The highest set expected below is 3, so the model needs at least four.
  ASSERT_GE(m->draw->inst[0].stock->texset_count, 4);
  model = d3_ObjectHandle(m);
  // The argument is ignored: whichever transport is asked for, the test's one model comes back.
  gm_Svc.ch_GetTransport = [](gm_handle) { return model; };
  GebaeudeINST* home = gm_AllocGebaeude(kProtWorkshop, head_->slot);
  ASSERT_NE(home, nullptr);
  ObjekteINST* cart = gm_AllocObjekt(home->id, kProtCart, 1);
  ASSERT_NE(cart, nullptr);
  cart->root = head_->id;
  cart->character = 77;
  struct Case {
    const char* what;
    int32_t emblem;
    int mode;
    int set;  // the cart's texture set afterwards
  };
  // The rows run in order on the same model, so a row that changes nothing expects the set left by
  // the row before. The last would give 2 if a citizen's carts were painted, but stays at 1.
  const Case cases[] = {
      {"a head's colour", 1341 + 3, 6, 3},
      {"the plain emblem changes nothing", 1341, 6, 3},
      {"no emblem changes nothing", 0, 6, 3},
      {"another colour", 1341 + 1, 5, 1},
      {"a citizen's carts stay", 1341 + 2, 0, 1},
  };
  for (const Case& c : cases) {
    head_->farbe = c.emblem;
    head_->playermode = static_cast<uint8_t>(c.mode);
    cm_SessionHk.sv_UpdateBannerColors(head_->id);
    EXPECT_EQ(m->draw->inst[0].texture_set, c.set) << c.what;
  }
}

}  // namespace
