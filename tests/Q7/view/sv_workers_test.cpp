// The player bar and the door tests: which workers get rows, what their
// portraits and the release icon do, the activity icons, and the door
// tolerances; on an offscreen display over the sample forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "he_table.h"
#include "loc_fixture.h"
#include "main_settings.h"
#include "sv_he.h"
#include "sv_box.h"
#include "sv_location.h"
#include "sv_pick.h"
#include "sv.h"
#include "sv_workers.h"
#include "view_display.h"

namespace {

using loc_fixture::Chars;
using loc_fixture::Calls;

// Captureless hook lambdas in SetUp read this map, so it lives in a function rather than in the
// fixture. The key is an object handle, and a missing key means that the object has no position.
std::map<gm_handle, gm_Vec3>& Positions() {
  static std::map<gm_handle, gm_Vec3> p;
  return p;
}

// One offscreen display serves the whole suite, while SetUp builds a fresh game world per test
// with a single shop of prototype 41, kind 18. Tests add workers with Worker, open the bar, run
// sv_UpdateWorkerList and read the result out of the global sv_PlayerBar through Listed and RowOf.
class WorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_, 800, 600)); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    gm_Svc = gm_Services{};
    // Both prototype files are sized for the full tables and have to be written before gm_Open
    // runs on the folder.
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    cm_Open();
    he_FreeAllHandlungen();
    he_Install();
    Chars().clear();
    Calls().clear();
    Positions().clear();
    loc_fixture::InstallFakeCharacters();
    // The door dummy of object N gets the handle N + 1000 and exists only if a test has recorded a
    // position for it: object 50 has a door once Positions()[1050] is set. Any other dummy name or
    // universe gives 0.
    cm_ChrHk.find_dummy = [](int universe, gm_handle root, const char* name) -> gm_handle {
      return universe == 0 && std::string(name) == "dummy_TUER" && Positions().count(root + 1000) ? root + 1000 : 0;
    };
    cm_ChrHk.object_world_pos = [](gm_handle o, gm_Vec3* out) {
      auto it = Positions().find(o);
      if (it == Positions().end()) return 0;
      *out = it->second;
      return 1;
    };
    // The panel hooks write into Calls, so a test can check both how often the info panel was
    // switched and in what order.
    sv_WorkerHook.show_info_panel = [](int show) { loc_fixture::Note("info " + std::to_string(show)); };
    sv_WorkerHook.update_info_panel = [] { loc_fixture::Note("info update"); };
    sv_ClearPersonTables();
    menu_CurRes = 0;
    gm_fixture::Geb(41, 18, {}, "SCHMIEDE");
    // These two trainings, 18 and 17, are the ones that list mode 0 shows for this shop.
    lpGebaeudePROT[41].ausbildung[0] = 18;
    lpGebaeudePROT[41].ausbildung[1] = 17;
    shop_ = gm_AllocGebaeude(41, GM_FREE_SLOT);
    ASSERT_NE(shop_, nullptr);
    d2_ClickedObj = nullptr;
  }
  void TearDown() override {
    // The bar is closed while the hooks and the world still exist, because closing calls the info
    // panel hooks. The display outlives the test, so a form left open would carry over into the
    // next one.
    sv_ClosePlayerBar();
    d2_ClickedObj = nullptr;
    sv_WorkerHook = sv_WorkerHooks{};
    cm_ChrHk = cm_ChrHooks{};
    sv_ClearPersonTables();
    he_FreeAllHandlungen();
    cm_Reset();
    gm_Close();
    gm_Svc = gm_Services{};
  }

  // A worker of the shop whose character stands inside.
  Spieler* Worker(int slot, uint8_t ausbildung = 18, uint8_t beruf = 0) {
    Spieler* p = gm_fixture::Person(slot, 4, 7000 + slot);
    // Workplace, character and vitality all count for a row: tests that clear one of them expect
    // the worker to be missing from the list.
    p->arbeitsplatz = gm_GebHandle(shop_);
    p->character = 100 + static_cast<gm_handle>(slot);
    p->vitalitaet = 1;
    p->ausbildung = ausbildung;
    p->beruf = beruf;
    p->portrait = 1190;
    std::snprintf(p->vorname, sizeof p->vorname, "W%d", slot);
    // Being inside the shop is what lets a portrait click pick the worker. Tests set this to -1 to
    // put the character outside.
    Chars()[p->character].building_id = shop_->id;
    return p;
  }
  // The slots come in row order, not sorted. 0xFFFF marks a free row, since 0 is a valid person
  // slot.
  static std::vector<int> Listed() {
    std::vector<int> v;
    for (const sv_PlayerBarRow& r : sv_PlayerBar.row)
      if (r.slot != 0xFFFF) v.push_back(r.slot);
    return v;
  }
  // The pointer leads into the live row table, and a row can pass to another worker in an update,
  // so look it up again after each sv_UpdateWorkerList. It is null when the person has no row.
  static const sv_PlayerBarRow* RowOf(int slot) {
    for (const sv_PlayerBarRow& r : sv_PlayerBar.row)
      if (r.slot == slot) return &r;
    return nullptr;
  }
  // A click on an object of the bar in the next update.
  void ClickAndUpdate(int handle) {
    // The update reads the click from the global d2_ClickedObj. It is cleared afterwards so that a
    // later update does not take the same click a second time.
    d2_ClickedObj = d2_GetObj(handle);
    sv_UpdateWorkerList(shop_);
    d2_ClickedObj = nullptr;
  }
  static vd_Display display_;
  GebaeudeINST* shop_ = nullptr;
};
vd_Display WorkerTest::display_;

TEST_F(WorkerTest, TheBarOpensOnceAtTheRightEdgeInPlaceOfTheInfoPanel) {
  Spieler* master = Worker(1, 18, 50);
  Spieler* worker = Worker(2);
  // Both are picked before the bar opens, to show that opening drops the pick of the master (beruf
  // 50) and keeps the worker's.
  sv_SetPicked(master->slot, 1);
  sv_SetPicked(worker->slot, 1);
  sv_OpenPlayerBar(0);
  ASSERT_GE(sv_PlayerBar.form, 0);
  const d2_t* bar = d2_GetWin(d2_GetFormWin(sv_PlayerBar.form, 0));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->x, 800 - 104);
  EXPECT_EQ(bar->y, 262);
  const d2_obj_t* release = d2_GetObj(sv_PlayerBar.release);
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->x - bar->x, 17);
  EXPECT_EQ(release->y - bar->y, 4);
  EXPECT_EQ(sv_IsPicked(master->slot), 0);  // masters are no longer picked
  EXPECT_EQ(sv_IsPicked(worker->slot), 1);
  const int form = sv_PlayerBar.form;
  sv_OpenPlayerBar(1);  // already open: nothing changes
  EXPECT_EQ(sv_PlayerBar.form, form);
  EXPECT_EQ(sv_PlayerBar.mode, 0);
  EXPECT_STREQ(d2_Forms[form].name, "Misc\\PlayerBar");
  sv_ClosePlayerBar();
  EXPECT_EQ(sv_PlayerBar.form, -1);
  // The exact list also proves that the second open did not hide the panel again: one "info 0"
  // from the first open, then the two calls of the close.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"info 0", "info 1", "info update"}));
  // The larger resolutions take the taller bar.
  for (uint8_t res : {1, 2}) {
    menu_CurRes = res;
    sv_OpenPlayerBar(0);
    ASSERT_GE(sv_PlayerBar.form, 0);
    EXPECT_STREQ(d2_Forms[sv_PlayerBar.form].name, "Misc\\PlayerBar_1");
    sv_ClosePlayerBar();
  }
  menu_CurRes = 0;
}

TEST_F(WorkerTest, TheListModeChoosesWhoIsListed) {
  Worker(1, 18);      // first worker training
  Worker(2, 17);      // second
  Worker(3, 3);       // another training (class 7)
  Worker(4, 18, 50);  // a master
  Worker(5, 1);       // training class 11
  Worker(6, 19);      // class 10
  Spieler* dead = Worker(7, 18);
  dead->vitalitaet = 0;
  Spieler* away = Worker(8, 18);
  away->arbeitsplatz = 0;
  // Mode 0 takes the shop's own trainings 18 and 17 without the master, mode 1 takes workers 5 and
  // 6, and mode 2 takes everyone employed and alive, the master included. The dead worker 7 and
  // the unemployed 8 appear in none.
  const struct {
    int mode;
    std::vector<int> listed;
  } cases[] = {{0, {1, 2}}, {1, {5, 6}}, {2, {1, 2, 3, 4, 5, 6}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    sv_OpenPlayerBar(c.mode);
    sv_UpdateWorkerList(shop_);
    EXPECT_EQ(Listed(), c.listed);
    sv_ClosePlayerBar();
  }
}

TEST_F(WorkerTest, ThirtyTwoRowsAtMostAndFreedRowsAreTakenAgain) {
  // Slots 0 to 32 make 33 workers, one more than there are rows, so slot 32 has to wait.
  for (int s = 0; s < 33; ++s) Worker(s);
  sv_OpenPlayerBar(0);
  sv_UpdateWorkerList(shop_);
  std::vector<int> first32;
  for (int s = 0; s < 32; ++s) first32.push_back(s);
  EXPECT_EQ(Listed(), first32);
  const d2_t* rows = d2_GetWin(d2_GetFormWin(sv_PlayerBar.form, 1));
  ASSERT_NE(rows, nullptr);
  // Rows are 78 pixels apart and the portrait sits 17 below the top of its row, so row 3 has it at
  // 251.
  EXPECT_EQ(d2_GetObj(RowOf(3)->portrait)->y - rows->y, 78 * 3 + 17);
  // A worker who loses its character gives its row to the 33rd; its
  // objects go.
  gm_Spieler[3].character = 0;
  // A single update both frees row 3 and hands it to the waiting worker.
  sv_UpdateWorkerList(shop_);
  EXPECT_EQ(sv_PlayerBar.row[3].slot, 32);
  EXPECT_NE(d2_GetObj(sv_PlayerBar.row[3].portrait), nullptr);
}

TEST_F(WorkerTest, PortraitsToggleThePickUnlessThePersonCannotBeOrdered) {
  Spieler* a = Worker(1);
  Spieler* gatherer = Worker(2);
  gatherer->v384 = HE_KRAEUTER_SAMMELN;
  Spieler* outside = Worker(3);
  Chars()[outside->character].building_id = -1;
  Spieler* barred = Worker(4);
  barred->flags = 0x800;
  sv_OpenPlayerBar(0);
  sv_UpdateWorkerList(shop_);
  // Only the first worker may be picked; the others are busy gathering, outside the shop or barred
  // by flag 0x800. The marker has to follow the pick, so it stays hidden for those three.
  for (Spieler* p : {a, gatherer, outside, barred}) {
    SCOPED_TRACE(p->slot);
    ASSERT_NE(RowOf(p->slot), nullptr);  // listed all the same
    ClickAndUpdate(RowOf(p->slot)->portrait);
    EXPECT_EQ(sv_IsPicked(p->slot), p == a ? 1 : 0);
    EXPECT_EQ(d2_GetObj(RowOf(p->slot)->marker)->hidden, p == a ? 0 : 1);
  }
  ClickAndUpdate(RowOf(a->slot)->portrait);
  EXPECT_EQ(sv_IsPicked(a->slot), 0);
}

TEST_F(WorkerTest, MinesQuarriesAndFarmsShowProgressAndSkills) {
  const struct {
    int kind;
    bool progress;
  } cases[] = {{4, true}, {16, true}, {19, true}, {18, false}, {13, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // The kind is changed in the prototype before the bar opens, so the row is built for it. Kinds
    // 4, 16 and 19 get the progress box, 18 and 13 do not.
    lpGebaeudePROT[41].kind = static_cast<uint8_t>(c.kind);
    Spieler* p = Worker(1);
    p->talente[2] = p->talente[3] = 84;
    sv_OpenPlayerBar(0);
    sv_UpdateWorkerList(shop_);
    ASSERT_NE(RowOf(1), nullptr);
    EXPECT_EQ(RowOf(1)->progress >= 0, c.progress);
    if (c.progress) {
      // The window handle, like the skill handle below, is copied now because the row no longer
      // holds it after the worker dies, and the checks need it to see that the objects are gone.
      const int window = RowOf(1)->progress;
      const d2_t* box = d2_GetWin(RowOf(1)->progress);
      const d2_t* rows = d2_GetWin(d2_GetFormWin(sv_PlayerBar.form, 1));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->x - rows->x, 6);
      EXPECT_EQ(box->y - rows->y, 63);
      EXPECT_EQ(box->w, 80);
      EXPECT_EQ(box->h, 15);
      // Skills 2 and 3 of 84 each: two icons a row.
      ASSERT_EQ(RowOf(1)->skill_count, 4);
      const int skill = RowOf(1)->skill[0];
      EXPECT_EQ(d2_GetObj(skill)->y - rows->y, 50);
      // A worker who dies loses its row with the box and the icons.
      gm_Spieler[1].vitalitaet = 0;
      sv_UpdateWorkerList(shop_);
      EXPECT_EQ(RowOf(1), nullptr);
      EXPECT_EQ(d2_GetWin(window), nullptr);
      EXPECT_FALSE(d2_GetObj(skill)->inuse);
      gm_Spieler[1].vitalitaet = 1;
    }
    sv_ClosePlayerBar();
  }
}

TEST_F(WorkerTest, NamesShowTheHealthTruncated) {
  Worker(1);
  // 0.759 is 75.9 percent, which rounding would turn into 76.
  gm_Svc.sim_GetHealthRatio = [](const Spieler*) { return 0.759f; };
  sv_OpenPlayerBar(0);
  sv_UpdateWorkerList(shop_);
  EXPECT_STREQ(RowOf(1)->text, "W1 75%");
}

TEST_F(WorkerTest, ReleaseFreesOnlyThePickedWorkers) {
  const gm_handle he = he_Create(HE_PRODUKTION, -1);
  Spieler* w[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = Worker(i + 1);
    sv_ChangePlayerHE(nullptr, nullptr, w[i]->slot, he);
  }
  sv_OpenPlayerBar(0);
  sv_UpdateWorkerList(shop_);
  // The first and third are picked, so the release must take the shared activity from three
  // workers down to one. It also clears the picks.
  sv_SetPicked(w[0]->slot, 1);
  sv_SetPicked(w[2]->slot, 1);
  ClickAndUpdate(sv_PlayerBar.release);
  EXPECT_EQ(w[0]->handlung, 0u);
  EXPECT_EQ(w[1]->handlung, he);
  EXPECT_EQ(w[2]->handlung, 0u);
  EXPECT_EQ(sv_GetHEWorkerCount(he_Get(he)), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sv_IsPicked(w[i]->slot), 0);
}

TEST_F(WorkerTest, ActivityIconsFollowTheActivity) {
  gm_fixture::Geb(30, 7, {});
  gm_fixture::Geb(31, 14, {});
  GebaeudeINST* kind7 = gm_AllocGebaeude(30, GM_FREE_SLOT);
  GebaeudeINST* kind14 = gm_AllocGebaeude(31, GM_FREE_SLOT);
  // Goods and weapons share one numbering in these cases, 206 plus the prototype: 50 gives 256, 60
  // gives 266 and weapon 90 gives 296. Not every activity shows its good: the search with
  // prototype 50 has its own icon alone, and the message box shows nothing despite prototype 40.
  const struct {
    uint8_t type;
    GebaeudeINST* at;  // the building it works in (null: the workplace, kind 18)
    int prot;
    int weapon;
    std::vector<int> icons;
  } cases[] = {
      {HE_ABBAU, nullptr, 50, 0, {1196, 256}},
      {HE_PRODUKTION, nullptr, 60, 0, {1194, 266}},
      {HE_PRODUKTION, kind7, 60, 0, {1203, 266}},
      {HE_PRODUKTION, kind14, 0, 0, {1201}},
      {HE_NEUE_VORKOMMEN_SUCHEN, nullptr, 50, 0, {1195}},
      {HE_SPIELER_TRAINIEREN, nullptr, 0, 90, {1204, 296}},
      {HE_STREIFE, nullptr, 0, 0, {1202}},
      {117, nullptr, 0, 0, {1197}},
      {HE_ERNTEN, nullptr, 40, 90, {1194, 246, 296}},
      {HE_MESSAGEBOX, nullptr, 40, 0, {}},
  };
  // Static, so that the captureless hook lambda below can read the value that the loop sets per
  // case.
  static int weapon;
  sv_WorkerHook.weapon_prot = [](const Spieler*) { return weapon; };
  Spieler* p = Worker(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    p->handlung = he_Create(c.type, p->id);
    Handlung* he = he_Get(p->handlung);
    he->prot = c.prot;
    he->geb_id = c.at ? c.at->id : -1;
    weapon = c.weapon;
    // Three entries are enough for the longest case, harvesting with a good and a weapon. Only the
    // first n are compared.
    int out[3] = {};
    const int n = sv_GetActivityIcons(p, out);
    EXPECT_EQ(std::vector<int>(out, out + n), c.icons);
  }
}

TEST_F(WorkerTest, DoorsHaveTheirTolerances) {
  shop_->d3obj = 50;
  Positions()[50] = {0, 0, 0};
  Positions()[1050] = {1000, 0, 2000};  // the door dummy
  Spieler* p = Worker(1);
  auto& chr = Chars()[p->character];
  chr.building_id = -1;
  // The door is at (1000, 0, 2000). 750 off still counts and 751 does not. The second case is 750
  // off in both y and z, about 1061 in a straight line, so the tolerance is no spatial radius.
  // Head action 45 refuses even at the door itself, while a character inside the building counts
  // however far away it stands.
  const struct {
    gm_Vec3 at;
    int head_action;
    int building;  // the character's building id, -1 the town
    int expect;
  } people[] = {
      {{1750, 0, 2000}, -1, -1, 1}, {{1000, -750, 1250}, -1, -1, 1}, {{1751, 0, 2000}, -1, -1, 0},
      {{1000, 0, 2000}, 45, -1, 0}, {{9000, 0, 0}, -1, 1, 1},
  };
  for (const auto& c : people) {
    Positions()[7] = c.at;
    chr.head_action = c.head_action;
    chr.building_id = c.building == 1 ? shop_->id : -1;
    // The hook names object 7 for whichever character is asked about, so moving Positions()[7]
    // moves the person here and the cart further down.
    cm_ChrHk.info = [](gm_handle h, cm_ChrInfo* out) {
      auto it = Chars().find(h);
      if (it == Chars().end()) return 0;
      *out = cm_ChrInfo{it->second.universe, it->second.building_id, -1, -1, it->second.head_action, 0, 7};
      return 1;
    };
    EXPECT_EQ(sv_CharacterAtDoor(p, shop_), c.expect) << c.at.x << " " << c.at.z;
  }

  // Carts: 650 at a door dummy, 1950 at a market, 3250 at the building
  // itself without a dummy; only in the town.
  gm_fixture::Geb(12, 10, {});
  GebaeudeINST* market = gm_AllocGebaeude(12, GM_FREE_SLOT);
  market->d3obj = 60;
  Positions()[60] = {0, 0, 0};
  Positions()[1060] = {0, 0, 0};
  gm_fixture::Geb(13, 8, {});
  GebaeudeINST* nodoor = gm_AllocGebaeude(13, GM_FREE_SLOT);
  nodoor->d3obj = 70;
  Positions()[70] = {0, 0, 0};
  ObjekteINST cart{};
  cart.character = 300;
  Chars()[300] = loc_fixture::FakeChr{};
  // Pairs on either side of each limit. The last case stands exactly on the market's door but in
  // universe 2, so distance alone is not enough.
  const struct {
    GebaeudeINST* g;
    float offset;
    int universe;
    int expect;
  } carts[] = {
      {nullptr, 650, 0, 1},  {nullptr, 651, 0, 0},  {market, 1950, 0, 1}, {market, 1951, 0, 0},
      {nodoor, 3250, 0, 1},  {nodoor, 3251, 0, 0},  {market, 0, 2, 0},
  };
  for (const auto& c : carts) {
    GebaeudeINST* g = c.g ? c.g : shop_;
    // Object 70 has no dummy at 1070, so its distance is measured from the building itself.
    const gm_Vec3 door = Positions()[g == shop_ ? 1050 : g == market ? 1060 : 70];
    Positions()[7] = {door.x + c.offset, door.y, door.z};
    Chars()[300].universe = c.universe;
    EXPECT_EQ(sv_TransportAtDoor(&cart, g), c.expect) << c.offset;
  }
  // Outside the town a cart still counts when it is inside the very building that is asked about.
  Chars()[300].universe = 2;
  Chars()[300].building_id = market->id;
  EXPECT_EQ(sv_TransportAtDoor(&cart, market), 1);
}

GebaeudeINST* g_entered;

TEST_F(WorkerTest, EnteringAPossessedBuildingOpensTheBarAndLeavingClosesIt) {
  sv_InstallLocation();
  sv_BoxHook = sv_BoxHooks{};
  sv_BoxHook.entered_building = [] { return g_entered; };
  gm_fixture::Person(5, 6, 7005);
  // Saved and put back at the end, as neither SetUp nor TearDown touches the local player.
  const int32_t local = gm_LocalPlayerSlot;
  gm_LocalPlayerSlot = 5;
  gm_fixture::Geb(12, 10, {});
  GebaeudeINST* rivals = gm_AllocGebaeude(12, GM_FREE_SLOT);
  rivals->possessor = 9;
  shop_->possessor = 5;
  // The bar follows the possessor, here slot 5: staying in the shop keeps it open, and going
  // straight from the shop to the rival's building closes it without a step outside. Asking for
  // the current location is what drives this.
  const struct {
    GebaeudeINST* entered;
    bool open;
  } steps[] = {{nullptr, false}, {rivals, false}, {shop_, true}, {shop_, true}, {nullptr, false}, {shop_, true},
               {rivals, false}};
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step++);
    g_entered = s.entered;
    EXPECT_EQ(sv_Hooks.current_location(), s.entered);
    EXPECT_EQ(sv_PlayerBar.form >= 0, s.open);
    if (s.open) {
      EXPECT_EQ(sv_PlayerBar.mode, 0);
    }
  }
  // A bar that a panel opened stays when nothing was entered.
  g_entered = nullptr;
  // Opened directly and not by entering, so the next location query with no building must leave it
  // alone.
  sv_OpenPlayerBar(2);
  sv_Hooks.current_location();
  EXPECT_GE(sv_PlayerBar.form, 0);
  sv_BoxHook = sv_BoxHooks{};
  // TearDown does not reset sv_Hooks, so the hooks set by sv_InstallLocation are removed here.
  sv_Hooks.current_location = nullptr;
  sv_Hooks.show_location_characters = nullptr;
  sv_Hooks.run_location_scripts = nullptr;
  gm_LocalPlayerSlot = local;
}

// At 800 x 600 the rows' window ends above the status bar's money, so a
// longer list scrolls by rows with the wheel: the fifth worker's row comes
// into the window, and a list that fits does not scroll.
TEST_F(WorkerTest, AListLongerThanTheBarScrollsByRows) {
  for (int s = 1; s <= 5; ++s) Worker(s);
  sv_OpenPlayerBar(0);
  sv_UpdateWorkerList(shop_);
  d2_t* rows = d2_GetWin(d2_GetFormWin(sv_PlayerBar.form, 1));
  ASSERT_NE(rows, nullptr);
  EXPECT_LE(rows->y + rows->h, 600 - 126) << "the rows run into the money";
  EXPECT_EQ(rows->scrollstep, 78);
  EXPECT_EQ(rows->contenth, 5 * 78);
  // A row counts as shown only if its whole portrait lies inside the window. The lambda copies the
  // window pointer, so it is valid only for the bar that is open now.
  auto shown = [rows](int slot) {
    const d2_obj_t* o = d2_GetObj(RowOf(slot)->portrait);
    return o && o->y >= rows->y && o->y + o->h <= rows->y + rows->h;
  };
  EXPECT_TRUE(shown(1));
  EXPECT_FALSE(shown(5));
  for (int notch = 0; notch < 3; ++notch) d2_ScrollWindow(0, rows->scrollstep, rows->index);
  // Scrolling is worked off in steps until pendingy reaches 0. The bound of 200 keeps a scroll
  // that never settles from hanging the test.
  for (int i = 0; i < 200 && rows->pendingy; ++i) d2_StepScroll(rows);
  EXPECT_TRUE(shown(5));
  EXPECT_FALSE(shown(1));
  sv_ClosePlayerBar();
  // Two workers fit: nothing to scroll.
  gm_Spieler[3].character = gm_Spieler[4].character = gm_Spieler[5].character = 0;
  sv_OpenPlayerBar(0);
  sv_UpdateWorkerList(shop_);
  rows = d2_GetWin(d2_GetFormWin(sv_PlayerBar.form, 1));
  ASSERT_NE(rows, nullptr);
  // Two rows need 156 pixels and fit, so the step is 0 instead of 78.
  EXPECT_EQ(rows->scrollstep, 0);
}

}  // namespace
