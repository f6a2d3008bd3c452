// Person and building commands on the sample model: each requested and run
// through a command pass as its requester does, the town's models behind a
// recording engine. Built into the game's test program and into one over the
// host's build, which runs the same executors (stamping ids and seeds).
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cm_fixture.h"
#include "cm_intern.h"
#include "cm_model_snapshot.h"
#include "err_capture.h"
#include "gm.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "plt.h"
#include "sim.h"
#include "zt_paths.h"

#ifdef ZARNE_HOST
// The macro renames the fixture and, through TEST_F, the suite, so it has to stand before the
// class and the first test.
#define PersonCmdTest PersonCmdTestHost
#endif

using namespace cm_fixture;

namespace {

// A packed field by value (the assertions take references).
template <typename T>
T V(T v) {
  return v;
}

// These are prototype numbers. An upgrade moves a building to the next number, so kKate 1 becomes
// kMietshaus 2 and then kZinshaus 3, the top; the smithy's higher levels are written as kSchmiede
// + 1 and + 2.
enum : int {
  kKate = 1, kMietshaus = 2, kZinshaus = 3, kPflanzhof = 30, kSchenke = 53, kWirtshaus = 54, kGasthof = 55,
  kSchmiede = 41,
  kTanne = 439,
  kWaffe = 340,
};

// The engine, view and scripts behind the services: 3D objects are numbered
// from 100 as they load, and a group loads when the sample data holds its file.
struct Engine {
  std::vector<std::string> tried;         // group files asked for, in order
  std::vector<gm_handle> removed;
  std::vector<std::string> calls;         // the other services, in order
  std::map<gm_handle, gm_Vec3> pos, angles;
  // The handles lc_GetBauplatzMarker gives out for a building site; building there is expected to
  // remove exactly these.
  std::vector<gm_handle> marker{41, 42, 43};
  // What the site lookup answers; a test sets it to 0 to play a place without a site.
  gm_handle site = 7;
  // Counts up only on a successful load, so a failed attempt leaves no gap and the first model of
  // a test is 100.
  gm_handle next = 100;
  int floors = 0;                         // the road painter asked for the town floor
  // The current universe starts at 0, so a test that finds 0 after a command knows any switch was
  // undone.
  int universe = 0;
};
// The service lambdas capture nothing, so they reach the running test's recording through this
// pointer. Install sets it and TearDown clears it.
Engine* g_eng = nullptr;

bool SampleFile(const std::string& path) {
  std::string p = path;
  const size_t star = p.find('*');
  if (star != std::string::npos) p.erase(star, 1);
  struct stat st;
  return stat(zt_GameData(("/gfx/" + p).c_str()).c_str(), &st) == 0;
}

// Fills only the services listed here. It has to run after gm_Svc is reset to blank, or the reset
// would take them out again.
void Install(Engine* e) {
  g_eng = e;
  gm_Svc.d3_CurrentUniverse = [] { return g_eng->universe; };
  gm_Svc.d3_SelectUniverse = [](int u) { g_eng->universe = u; };
  // Buildings and plants share this loader, and so one handle counter and one list of tried files.
  // The file is noted before the check, so failed attempts appear in the list too.
  auto load = [](const char* file) -> gm_handle {
    g_eng->tried.emplace_back(file);
    return SampleFile(file) ? g_eng->next++ : 0;
  };
  gm_Svc.d3_LoadObjectGroup = load;
  gm_Svc.plt_LoadObjectGroup = load;
  gm_Svc.d3_RemoveObject = [](gm_handle h) { g_eng->removed.push_back(h); };
  gm_Svc.plt_KillObject = [](gm_handle h) { g_eng->removed.push_back(h); };
  // Reads the same maps that lc_SetGebaeudePos writes, which lets a test see a placement carried
  // from an old model to its successor. A handle not yet placed gets a default entry.
  gm_Svc.d3_GetObjectPlacement = [](gm_handle h, gm_Vec3* p, gm_Vec3* a) {
    *p = g_eng->pos[h];
    *a = g_eng->angles[h];
    return 1;
  };
  // Gives each model the same sphere, centre (1, 2, 3) and radius 10, so that the numbers of an
  // effect run on a building can be foretold.
  gm_Svc.d3_GetBoundingSphere = [](gm_handle, gm_Vec3* c, float* r) {
    *c = gm_Vec3{1, 2, 3};
    *r = 10.0f;
    return 1;
  };
  gm_Svc.lc_SetGebaeudePos = [](gm_handle h, const gm_Vec3* p, const gm_Vec3* a) {
    g_eng->pos[h] = *p;
    g_eng->angles[h] = *a;
  };
  gm_Svc.lc_GetBKName = [](int prot, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "bk_%d", prot);
    return 1;
  };
  gm_Svc.lc_GetGebaeudeBauplatz = [](const char* name, const gm_Vec3*) -> gm_handle {
    g_eng->calls.push_back(std::string("site ") + name);
    return g_eng->site;
  };
  // Writes at most max handles and returns how many were written.
  gm_Svc.lc_GetBauplatzMarker = [](gm_handle, gm_handle* out, int max) {
    int n = 0;
    for (gm_handle h : g_eng->marker)
      if (n < max) out[n++] = h;
    return n;
  };
  gm_Svc.init_AttachSceneObject = [](gm_handle h, void*, int kind) {
    g_eng->calls.push_back("attach " + std::to_string(h) + " " + std::to_string(kind));
  };
  gm_Svc.sv_AttachBanners = [](GebaeudeINST*) { g_eng->calls.push_back("banners"); };
  gm_Svc.init_SelectSeasonTextures = [](gm_handle, int season) {
    g_eng->calls.push_back("season " + std::to_string(season));
  };
  gm_Svc.init_ApplySceneSettings = [](gm_handle) { g_eng->calls.push_back("scene"); };
  // Notes the file, the height component z cut to an integer and the radius times ten, rounded, so
  // that a radius of 18.0 reads as 180 and no float has to be compared.
  gm_Svc.evt_RunEffect = [](const char* file, const gm_Vec3* at, float r) {
    g_eng->calls.push_back(std::string("effect ") + file + " " + std::to_string(static_cast<int>(at->z)) + " " +
                           std::to_string(static_cast<int>(std::lround(r * 10))));
  };
  gm_Svc.evt_StopScript = [](int32_t s) { g_eng->calls.push_back("stop " + std::to_string(s)); };
  gm_Svc.ch_StopScript = [](gm_handle ch) { g_eng->calls.push_back("chr stop " + std::to_string(ch)); };
  gm_Svc.sv_StartChimneySmoke = [](GebaeudeINST* g) { g_eng->calls.push_back("smoke " + std::to_string(g->id)); };
  gm_Svc.sv_ResetObjectPick = [](const GebaeudeINST* g) { g_eng->calls.push_back("pick " + std::to_string(g->id)); };
  gm_Svc.sv_ChangePlayerHE = [](GebaeudeINST*, int, int slot, void*) {
    g_eng->calls.push_back("he " + std::to_string(slot));
  };
  gm_Svc.cmb_ShowWaffe = [](Spieler* p) { g_eng->calls.push_back("weapon " + std::to_string(p->id)); };
  gm_Svc.sim_SetChrKopf = [](Spieler* p) { g_eng->calls.push_back("head " + std::to_string(p->id)); };
  gm_Svc.rd_CreateWalkMap = [](tp_floor*) -> tp_supermap* { return nullptr; };
  gm_Svc.rd_CurrentFloor = []() -> tp_floor* {
    ++g_eng->floors;
    return nullptr;
  };
}

// Matches the whole text of an entry and ignores order and number. The list is not emptied between
// the steps of a test, so an entry from an earlier step also counts.
bool Called(const std::string& what) {
  for (const std::string& c : g_eng->calls)
    if (c == what) return true;
  return false;
}

}  // namespace

// Runs the real executors against the sample model. SetUp swaps out process-wide state (the town
// table, the services, the clock, the last ids) and TearDown restores or clears what later tests
// could stumble over.
class PersonCmdTest : public CmTest {
 protected:
  void SetUp() override {
    // The base comes first: the copy that follows must overwrite the recording executors, not be
    // overwritten by them.
    CmTest::SetUp();
    // The commands' own executors, not the fixture's recording ones.
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
    // The table is zeroed further down and outlives the test, so its contents are kept for
    // TearDown.
    std::memcpy(saved_staedte_, gm_Staedte, sizeof saved_staedte_);
    m_init(64);
    // Starts from blank services, so that nothing another test installed can answer here.
    gm_Svc = gm_Services{};
    // When the sample data cannot be opened, the assertion leaves SetUp here; GoogleTest then
    // skips the test body but still calls TearDown.
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    std::memset(gm_Staedte, 0, sizeof gm_Staedte);
    std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Heimstadt");
    gm_Staedte[0].waehrung = 399;
    gm_InitMarktBloecke();
    gm_AktStadt = 0;
    gm_LocalPlayerSlot = -1;
    gm_CurrentTime = GameTime{0, 8, 0, 0};  // spring
    // Cleared so that a test reading one of these ids afterwards sees what its own command left.
    cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
    Install(&eng_);
    // Tests look at the last captured error, which must not come from an earlier test or from the
    // opening above.
    err_Captured().clear();
    // The town's own person takes slot 0 with kind 10, the player slot 1 with kind 6, a dynasty
    // head. Tests create further persons from slot 5 upwards so as not to meet these two.
    stadt_ = Person(0, 10);
    gm_Stadtspieler = stadt_;
    spieler_ = Person(1, 6);
  }
  // Takes things down in the reverse order: the model is closed before the allocator goes, and the
  // base's teardown comes last.
  void TearDown() override {
    g_eng = nullptr;
    gm_Stadtspieler = nullptr;
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    std::memcpy(gm_Staedte, saved_staedte_, sizeof saved_staedte_);
    CmTest::TearDown();
  }

  // Allocates directly in the model, without a command. Without an owner the building carries
  // GM_FREE_SLOT.
  GebaeudeINST* Geb(int prot, const Spieler* owner = nullptr) {
    return gm_AllocGebaeude(prot, owner ? owner->slot : GM_FREE_SLOT);
  }
  // Files the request and runs it; its status.
  static int Run(int index) {
    // Request functions return -1 when they turn the arguments down themselves and file nothing,
    // so a negative index here means the request never got as far as an executor.
    EXPECT_GE(index, 0);
    cm_WaitForRequest(index);
    // 1 stands for done and 2 for refused, but changing an owner, upgrading and killing a building
    // end in 2 on success as well. Tests of those three have to look at the model, not at the
    // status.
    return cm_GetRequestStatus(index);
  }
  static Spieler* ResultPerson(int index) {
    // The result kind tells how to read the handle: 1 is a person, 2 a building, 5 a plant cell.
    EXPECT_EQ(cm_GetRequestResultKind(index), 1);
    const gm_handle h = cm_GetRequestResult(index);
    // A person's handle is its slot plus one, which leaves 0 free to mean no person; handle 6 is
    // gm_Spieler[5].
    return h ? &gm_Spieler[h - 1] : nullptr;
  }
  static GebaeudeINST* ResultGeb(int index) {
    EXPECT_EQ(cm_GetRequestResultKind(index), 2);
    return gm_Geb(cm_GetRequestResult(index));
  }
  // A raw record of a type with payload fields (offset, width, value).
  struct Field {
    int off, width;
    int64_t value;
  };
  // Fills a blank record byte by byte and files it without the typed request functions. Values
  // those would turn down, such as prototype 0, thus reach the executor as they could from another
  // machine.
  static int Raw(uint8_t type, std::initializer_list<Field> fields) {
    cm_Command c = cm_BlankCommand(type);
    for (const Field& f : fields) {
      if (f.width == 1) cm_Set8(&c, f.off, static_cast<uint8_t>(f.value));
      else if (f.width == 2) cm_Set16(&c, f.off, static_cast<uint16_t>(f.value));
      else cm_Set32(&c, f.off, static_cast<int32_t>(f.value));
    }
    return cm_Request(&c);
  }
  ObjekteINST* Karren(GebaeudeINST* home) {
    const int prot = 100;
    // Sets the prototype's kind to 29 by hand, so that objects made from it count as carts
    // whatever the data says.
    lpObjektePROT[prot].kind = 29;
    ObjekteINST* k = gm_AllocObjekt(home->id, prot, 1);
    // The cart is tied to its home twice, as the owner it was allocated for and by the building's
    // id in integer 1 of its kind block.
    if (k) gm_SetKBInt(k->kind_block, 1, home->id);
    return k;
  }
  // Follows the inventory chain from handle to handle; it ends where gm_Obj finds no object, so an
  // empty inventory gives false.
  static bool Holds(const Spieler* p, int prot) {
    for (ObjekteINST* o = gm_Obj(p->inventar); o; o = gm_Obj(o->next))
      if (o->prot == prot) return true;
    return false;
  }

  // GoogleTest builds a new fixture object for each test, so the recording starts empty and the
  // handles at 100 again.
  Engine eng_;
  Spieler* stadt_ = nullptr;
  Spieler* spieler_ = nullptr;
  StadtEintrag saved_staedte_[GM_MAX_STAEDTE];
};

// ---- records a peer may send -------------------------------------------------

TEST_F(PersonCmdTest, HostileRecordsAreRefusedWithoutChange) {
  GebaeudeINST* kate = Geb(kKate, spieler_);
  // Already at the highest level, which the upgrade case below needs.
  GebaeudeINST* zins = Geb(kZinshaus, spieler_);
  GebaeudeINST* schmiede = Geb(kSchmiede, spieler_);
  ASSERT_TRUE(kate && zins && schmiede);
  // A plain object, neither person nor building nor cart, for the cases that hand over an id of
  // the wrong sort.
  ObjekteINST* ding = gm_AllocObjekt(spieler_->id, 20, 1);
  ASSERT_NE(ding, nullptr);
  const int32_t p = spieler_->id, k = kate->id, s = schmiede->id, o = ding->id, nobody = 999999;
  const int32_t town = stadt_->id;
  // The bit pattern of a quiet NaN, passed as an integer so that it lands in the record's float
  // field unchanged.
  const uint32_t nan = 0x7FC00000u;
  // The request is held as a function because it must be filed inside the loop, after the
  // snapshot, and not while the table is built.
  struct Case {
    const char* what;
    std::function<int()> request;
  };
  // Each label opens with the command's number. In the two unterminated names, four fields of 0x41
  // bytes fill offsets 37 to 52 and 53 to 68 completely, leaving no room for the closing zero.
  const std::vector<Case> cases = {
      {"10 prototype 0", [] { return Raw(cmdt_ALLOC_OBJEKT, {{20, 2, 0}, {22, 4, -1}}); }},
      {"10 prototype 72", [] { return Raw(cmdt_ALLOC_OBJEKT, {{20, 2, 72}, {22, 4, -1}}); }},
      {"10 unknown owner", [=] { return Raw(cmdt_ALLOC_OBJEKT, {{20, 2, kKate}, {22, 4, nobody}}); }},
      {"11 kind 20", [] { return cm_RequestAllocSpieler(20, -1, -1, 20, -1, 0, 0, 0); }},
      {"11 profession 76", [] { return cm_RequestAllocSpieler(4, -1, -1, 20, -1, 76, 0, 0); }},
      {"11 training 27", [] { return cm_RequestAllocSpieler(4, -1, -1, 20, -1, 0, 27, 0); }},
      {"11 sex 3", [] { return cm_RequestAllocSpieler(4, -1, -1, 20, -1, 0, 0, 3); }},
      {"11 building of a person's id", [=] { return cm_RequestAllocSpieler(4, -1, -1, 20, p, 0, 0, 0); }},
      {"12 first name unterminated", [] { return Raw(cmdt_ALLOC_CLIENTSPIELER, {{37, 4, 0x41414141}, {41, 4, 0x41414141}, {45, 4, 0x41414141}, {49, 4, 0x41414141}}); }},
      {"12 family name unterminated", [] { return Raw(cmdt_ALLOC_CLIENTSPIELER, {{53, 4, 0x41414141}, {57, 4, 0x41414141}, {61, 4, 0x41414141}, {65, 4, 0x41414141}}); }},
      {"12 colour 5", [] { return Raw(cmdt_ALLOC_CLIENTSPIELER, {{31, 4, 5}}); }},
      {"14 unknown id", [=] { return cm_RequestFree(nobody); }},
      {"14 an object", [=] { return cm_RequestFree(o); }},
      {"33 unknown person", [=] { return cm_RequestKillSpieler(nobody, 1); }},
      {"33 a building", [=] { return cm_RequestKillSpieler(k, 1); }},
      {"33 the town's own person", [=] { return cm_RequestKillSpieler(town, 1); }},
      {"14 the town's own person", [=] { return cm_RequestFree(town); }},
      {"44 no farm", [=] { return cm_RequestSetPlantMap(k, 3, 3, kTanne, 0, -1); }},
      {"56 unknown building", [=] { return cm_RequestSetGebBesitzer(nobody, p, p); }},
      {"56 unknown owner", [=] { return cm_RequestSetGebBesitzer(k, nobody, p); }},
      {"56 unknown possessor", [=] { return cm_RequestSetGebBesitzer(k, p, nobody); }},
      {"57 a person as building", [=] { return cm_RequestSetWohnsitz(p, p); }},
      {"57 a building as person", [=] { return cm_RequestSetWohnsitz(k, k); }},
      {"58 unknown building", [=] { return cm_RequestSetGebUpgrade(nobody); }},
      {"58 at the highest level", [=] { return cm_RequestSetGebUpgrade(zins->id); }},
      {"59 unknown building", [=] { return cm_RequestKillGeb(nobody); }},
      {"59 a person", [=] { return cm_RequestKillGeb(p); }},
      {"61 unknown workplace", [=] { return cm_RequestEmployWorkerFor(nobody, -1, 1, p, 0, 0); }},
      {"61 unknown residence", [=] { return cm_RequestEmployWorkerFor(s, nobody, 1, p, 0, 0); }},
      {"61 kind 20", [=] { return cm_RequestEmployWorkerFor(s, -1, 20, p, 0, 0); }},
      {"61 training 27", [=] { return cm_RequestEmployWorkerFor(s, -1, 1, p, 27, 0); }},
      {"61 profession 76", [=] { return cm_RequestEmployWorkerFor(s, -1, 1, p, 0, 76); }},
      {"61 a dynasty head as worker", [=] { return cm_RequestEmployWorkerFor(s, -1, 1, p, 0, 0); }},
      {"61 hired as a dynasty head", [=] { return cm_RequestEmployWorkerFor(s, -1, 6, -1, 0, 0); }},
      {"72 unknown person", [=] { return cm_RequestSetBeruf(nobody, 3); }},
      {"72 profession 76", [=] { return cm_RequestSetBeruf(p, 76); }},
      {"73 kind 20", [] { return cm_RequestAllocCharacter(20, -1, -1, 0, 0, 0); }},
      {"73 kind 7", [] { return cm_RequestAllocCharacter(7, -1, -1, 0, 0, 0); }},
      {"73 item prototype 731", [] { return cm_RequestAllocCharacter(4, -1, -1, 0, 0, 731); }},
      {"73 unknown building", [=] { return cm_RequestAllocCharacter(4, nobody, -1, 0, 0, 0); }},
      {"74 unknown cart", [=] { return cm_RequestKillTransporter(nobody); }},
      {"74 an object that is no cart", [=] { return cm_RequestKillTransporter(o); }},
      {"76 unknown owner", [=] { return Raw(cmdt_CREATE_GEB, {{16, 4, nobody}, {24, 1, kSchenke}}); }},
      {"76 prototype 0", [=] { return Raw(cmdt_CREATE_GEB, {{16, 4, p}, {24, 1, 0}}); }},
      {"76 prototype 200", [=] { return Raw(cmdt_CREATE_GEB, {{16, 4, p}, {24, 1, 200}}); }},
      {"76 position not a number", [=] { return Raw(cmdt_CREATE_GEB, {{16, 4, p}, {24, 1, kSchenke}, {29, 4, nan}}); }},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, so that a change is blamed on the record that caused it.
    const std::vector<uint8_t> vorher = cm_snapshot::Snapshot();
    const size_t calls = eng_.calls.size();
    EXPECT_EQ(Run(c.request()), 2) << c.what;
    // An empty string means the two snapshots are equal. The status alone would not show an
    // executor that refuses only after changing something.
    EXPECT_EQ(cm_snapshot::FirstDifference(vorher, cm_snapshot::Snapshot()), "") << c.what;
    EXPECT_EQ(eng_.calls.size(), calls) << c.what;
  }
  // File loads are kept apart from the other calls, so they need their own check: no refused
  // record got as far as loading a model.
  EXPECT_TRUE(eng_.tried.empty());
}

// ---- buildings -------------------------------------------------------------------

TEST_F(PersonCmdTest, AllocObjektMakesABuildingWithItsFlagsAndKindBlock) {
  uint8_t block[CM_KIND_BLOCK];
  // Each byte differs from its neighbour, so a block copied with an offset or cut short would not
  // compare equal.
  for (int i = 0; i < CM_KIND_BLOCK; ++i) block[i] = static_cast<uint8_t>(0xA0 + i);
  // The flags have bits in both bytes, so losing the high byte would show. Owner -1 asks for a
  // building without one.
  const int r = cm_RequestAllocObjekt(kSchmiede, -1, 0x0105, block);
  ASSERT_EQ(Run(r), 1);
  GebaeudeINST* g = ResultGeb(r);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(V(g->owner), GM_FREE_SLOT);  // without owner
  EXPECT_EQ(V(g->possessor), GM_FREE_SLOT);
  EXPECT_EQ(V(g->flags), 0x0105);
  EXPECT_EQ(std::memcmp(g->kind_block, block, CM_KIND_BLOCK), 0);
  EXPECT_EQ(cm_LastBuilding, V(g->id));
  // Without the kind block the building keeps its own, for its owner.
  const int r2 = cm_RequestAllocObjekt(kKate, spieler_->id, 0, nullptr);
  ASSERT_EQ(Run(r2), 1);
  EXPECT_EQ(V(ResultGeb(r2)->owner), spieler_->slot);
  // A block taken over by mistake from the first request would put 0xA0 here.
  EXPECT_EQ(ResultGeb(r2)->kind_block[0], 0);
  // Prototype 0 is turned down while filing, before any record exists; the refusals test sends the
  // same value raw to reach the executor's own check.
  EXPECT_EQ(cm_RequestAllocObjekt(0, -1, 0, nullptr), -1);
}

// The payload covers the whole block with 0xAB, and yet the farm's map must stay reachable and
// empty. Bytes 0 and 16 show that the payload was nevertheless taken over around it.
TEST_F(PersonCmdTest, AFarmMadeWithAKindBlockKeepsItsPlantMap) {
  uint8_t block[CM_KIND_BLOCK];
  std::memset(block, 0xAB, sizeof block);
  const int r = cm_RequestAllocObjekt(kPflanzhof, spieler_->id, 0, block);
  ASSERT_EQ(Run(r), 1);
  GebaeudeINST* farm = ResultGeb(r);
  PlantMap* map = gm_GetPlantMap(farm);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(V(map[0].wachstum), GM_PLANT_FREE);
  EXPECT_EQ(farm->kind_block[0], 0xAB);
  EXPECT_EQ(farm->kind_block[16], 0xAB);
  // and it plants
  EXPECT_EQ(Run(cm_RequestSetPlantMap(farm->id, 4, 4, kTanne, 0, -1)), 1);
}

// With only 16 bits of the id, 70000 would become 70000 - 65536 = 4464 and the wrong building
// would go. Therefore both are checked, the one freed and the one that must stay.
TEST_F(PersonCmdTest, FreeTakesTheWholeIdAndFreesPersonsAndBuildings) {
  // Mended: the id's low half names another building.
  gm_IdCounter = 4464;
  GebaeudeINST* low = Geb(kKate);
  gm_IdCounter = 70000;  // 70000 & 0xFFFF == 4464
  GebaeudeINST* high = Geb(kKate);
  // The test is worth something only if the allocator really gave out the ids set through the
  // counter.
  ASSERT_EQ(V(low->id), 4464);
  ASSERT_EQ(V(high->id), 70000);
  EXPECT_EQ(Run(cm_RequestFree(70000)), 1);
  EXPECT_EQ(gm_GetGebaeudeByID(70000), nullptr);
  EXPECT_EQ(gm_GetGebaeudeByID(4464), low);
  // A person's slot is freed.
  Spieler* p = Person(5, 4);
  // Copied first, because the record is no longer valid to read from after the free.
  const int32_t id = p->id;
  EXPECT_EQ(Run(cm_RequestFree(id)), 1);
  EXPECT_EQ(V(gm_Spieler[5].slot), GM_FREE_SLOT);
  EXPECT_EQ(gm_GetSpielerByID(id), nullptr);
}

// Outside a transaction the owner changes although the building is not for sale; the check for
// that runs only within one.
TEST_F(PersonCmdTest, SetGebBesitzerReadsTwoWhenDoneAndItsCheckWantsABuildingForSale) {
  GebaeudeINST* g = Geb(kKate, stadt_);
  EXPECT_EQ(Run(cm_RequestSetGebBesitzer(g->id, spieler_->id, -1)), 2);  // done
  EXPECT_EQ(V(g->owner), spieler_->slot);
  EXPECT_EQ(V(g->possessor), stadt_->slot);  // no possessor given: it stays
  // In a transaction the check runs: not for sale, nothing changes.
  auto kauf = [&] {
    cm_BeginTransaction("kauf");
    const int r = cm_RequestSetGebBesitzer(g->id, stadt_->id, stadt_->id);
    cm_EndTransaction("kauf");
    cm_WaitForRequest(r);
  };
  kauf();
  EXPECT_EQ(V(g->owner), spieler_->slot);
  // Bit 2 of the flags marks the building as for sale, the only difference between the two
  // attempts.
  g->flags |= 2;
  kauf();
  EXPECT_EQ(V(g->owner), stadt_->slot);
  EXPECT_EQ(V(g->possessor), stadt_->slot);
}

TEST_F(PersonCmdTest, UpgradeTwiceMovesTwoPrototypesOnWithTheirModelsAndStopsAtTheTop) {
  GebaeudeINST* g = Geb(kKate, spieler_);
  // Lies below 100, so the old model cannot be mistaken for one the engine loads.
  g->d3obj = 9;  // the town's model
  eng_.pos[9] = gm_Vec3{100, 0, 200};
  eng_.angles[9] = gm_Vec3{0, 0.5f, 0};
  g->zustand = 50;
  g->v149 = 77;  // a running building script
  EXPECT_EQ(Run(cm_RequestSetGebUpgrade(g->id)), 2);  // done
  EXPECT_EQ(V(g->prot), kMietshaus);
  // The condition moves halfway to 100, rounded down: 50 becomes 75, and the second upgrade makes
  // 87 of 75.
  EXPECT_EQ(V(g->zustand), 75);
  EXPECT_EQ(eng_.tried, std::vector<std::string>{"gebaeude/*gb_MIETSHAUS.ogr"});
  const gm_handle m1 = g->d3obj;
  EXPECT_EQ(m1, 100u);
  EXPECT_EQ(eng_.removed, std::vector<gm_handle>{9});
  EXPECT_EQ(eng_.pos[m1].z, 200.0f);
  EXPECT_EQ(eng_.angles[m1].y, 0.5f);
  // Height 3 is the z of the engine's fixed sphere centre, and 180 a radius of 18.0 times ten, for
  // a sphere of radius 10.
  EXPECT_TRUE(Called("effect Effekte/geb_upgrade.esc 3 180"));
  EXPECT_TRUE(Called("attach 100 2"));
  EXPECT_TRUE(Called("banners"));
  EXPECT_TRUE(Called("season 0"));
  EXPECT_TRUE(Called("stop 77"));
  EXPECT_TRUE(Called("smoke " + std::to_string(g->id)));
  // -1 means that no script runs; an old number left here could be stopped a second time.
  EXPECT_EQ(V(g->v149), -1);
  EXPECT_EQ(eng_.universe, 0);

  // The rent house's model is its first variant.
  gm_CurrentTime.round = 3;  // winter
  eng_.tried.clear();
  EXPECT_EQ(Run(cm_RequestSetGebUpgrade(g->id)), 2);
  EXPECT_EQ(V(g->prot), kZinshaus);
  EXPECT_EQ(V(g->zustand), 87);
  // The plain name is tried first and is not in the sample data, so the loader goes on to the
  // variant with _A.
  EXPECT_EQ(eng_.tried, (std::vector<std::string>{"gebaeude/*gb_ZINSHAUS.ogr", "gebaeude/*gb_ZINSHAUS_A.ogr"}));
  EXPECT_TRUE(Called("season 3"));
  // At the top nothing changes.
  const std::vector<uint8_t> vorher = cm_snapshot::Snapshot();
  // The status is the same as for a successful upgrade, so only the prototype and the snapshot
  // tell that nothing happened.
  EXPECT_EQ(Run(cm_RequestSetGebUpgrade(g->id)), 2);
  EXPECT_EQ(V(g->prot), kZinshaus);
  EXPECT_EQ(cm_snapshot::FirstDifference(vorher, cm_snapshot::Snapshot()), "");
}

TEST_F(PersonCmdTest, UpgradeWhoseModelCannotLoadKeepsTheOldModel) {
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  g->d3obj = 9;
  // Replaces only the building loader, after SetUp, and still notes the names, so the failed
  // attempts can be counted.
  gm_Svc.d3_LoadObjectGroup = [](const char* file) -> gm_handle {
    g_eng->tried.emplace_back(file);
    return 0;
  };
  EXPECT_EQ(Run(cm_RequestSetGebUpgrade(g->id)), 2);
  // The upgrade itself goes through; only the exchange of the model is left out, and the old
  // handle stays in use.
  EXPECT_EQ(V(g->prot), kSchmiede + 1);
  EXPECT_EQ(V(g->d3obj), 9u);
  EXPECT_TRUE(eng_.removed.empty());
  EXPECT_EQ(eng_.tried.size(), 4u);
#ifndef ZARNE_HOST
  ASSERT_FALSE(err_Captured().empty());
  // After four attempts the error names the plain file, not one of the variants.
  EXPECT_NE(err_Captured().back().find("gebaeude/*gb_WAFFENSCHMIEDE.ogr"), std::string::npos);
#endif
}

// Other tests rely on these files. If one were missing, the engine would answer 0 and they would
// fail with less telling messages; here the prototype is printed.
TEST_F(PersonCmdTest, EveryBuildingOfTheSitesAndItsUpgradesHasASampleModel) {
  for (int prot : std::initializer_list<int>{kKate, kMietshaus, kZinshaus, kSchmiede, kSchmiede + 1, kSchmiede + 2, kSchenke, kWirtshaus,
                   kGasthof, kPflanzhof}) {
    char file[96];
    EXPECT_NE(cm_LoadGebaeudeModel(prot, file, sizeof file), 0u) << prot;
  }
  EXPECT_TRUE(SampleFile("scripts/Effekte/geb_upgrade.esc"));
}

// A second smithy with its own cart and worker stands beside the first, to show that only what
// belongs to the killed building is touched.
TEST_F(PersonCmdTest, KillGebTakesItsCartsModelWorkersAndResidentsAlong) {
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  GebaeudeINST* other = Geb(kSchmiede, spieler_);
  g->d3obj = 9;
  g->v149 = 5;
  ObjekteINST* k = Karren(g);
  ObjekteINST* k2 = Karren(other);
  ASSERT_TRUE(k && k2);
  // The cart's record is gone after the command, so its id has to be kept beforehand; the same
  // goes for the building's id below.
  const int32_t kid = k->id;
  Spieler* w = Person(7, 1);
  // Workplace and residence are separate links to the same building, and both must be cleared, or
  // the worker would keep a handle to a building that no longer exists.
  w->arbeitsplatz = gm_GebHandle(g);
  w->wohnsitz = gm_GebHandle(g);
  Spieler* w2 = Person(8, 1);
  w2->arbeitsplatz = gm_GebHandle(other);
  const int32_t id = g->id;
  EXPECT_EQ(Run(cm_RequestKillGeb(id)), 2);  // done
  EXPECT_EQ(gm_GetGebaeudeByID(id), nullptr);
  EXPECT_EQ(gm_GetObjektByID(kid), nullptr);
  EXPECT_NE(gm_GetObjektByID(k2->id), nullptr);
  EXPECT_EQ(V(w->arbeitsplatz), 0u);
  EXPECT_EQ(V(w->wohnsitz), 0u);
  EXPECT_EQ(V(w2->arbeitsplatz), gm_GebHandle(other));
  EXPECT_EQ(eng_.removed, std::vector<gm_handle>{9});
  EXPECT_TRUE(Called("pick " + std::to_string(id)));
  EXPECT_TRUE(Called("stop 5"));
}

// The status is 1 in all three cases, even for an unknown building, so the recorded call alone
// shows whether smoke was started.
TEST_F(PersonCmdTest, ChimneySmokeNeedsAModelAndRooms) {
#ifdef ZARNE_HOST
  GTEST_SKIP() << "the host relays it without a model";
#endif
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  EXPECT_EQ(Run(cm_RequestStartChimneySmoke(g->id)), 1);
  EXPECT_FALSE(Called("smoke " + std::to_string(g->id)));
  g->d3obj = 9;
  EXPECT_EQ(Run(cm_RequestStartChimneySmoke(g->id)), 1);
  EXPECT_TRUE(Called("smoke " + std::to_string(g->id)));
  EXPECT_EQ(Run(cm_RequestStartChimneySmoke(999999)), 1);
}

TEST_F(PersonCmdTest, KillTransporterRemovesTheCart) {
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  ObjekteINST* k = Karren(g);
  const int32_t id = k->id;
  EXPECT_EQ(Run(cm_RequestKillTransporter(id)), 1);
  EXPECT_EQ(gm_GetObjektByID(id), nullptr);
}

TEST_F(PersonCmdTest, CreateGebBuildsOnItsSiteWithItsModelAndRoad) {
  const float pos[4] = {300, 0, -1600, 1};
  const float angles[3] = {0, 1.5f, 0};
  const int r = cm_RequestCreateGeb(spieler_->id, kSchenke, pos, angles);
  ASSERT_EQ(Run(r), 1);
  GebaeudeINST* g = ResultGeb(r);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(V(g->prot), kSchenke);
  EXPECT_EQ(V(g->owner), spieler_->slot);
  EXPECT_EQ(cm_LastBuilding, V(g->id));
  EXPECT_EQ(eng_.tried, std::vector<std::string>{"gebaeude/*gb_SCHENKE.ogr"});
  const gm_handle m = g->d3obj;
  EXPECT_EQ(m, 100u);
  EXPECT_EQ(eng_.pos[m].z, -1600.0f);
  EXPECT_EQ(eng_.angles[m].y, 1.5f);
  // The site is looked up by the name lc_GetBKName gives for the prototype: kSchenke is 53, so
  // "bk_53".
  EXPECT_TRUE(Called("site bk_53"));
  EXPECT_TRUE(Called("attach 100 2"));
  EXPECT_TRUE(Called("banners"));
  EXPECT_EQ(eng_.removed, (std::vector<gm_handle>{41, 42, 43}));  // the site's markers
  EXPECT_EQ(eng_.floors, 1);                                      // the road painter ran
  EXPECT_EQ(eng_.universe, 0);
  // Without a site the building stands and the error is told.
  eng_.site = 0;
  err_Captured().clear();
  // The missing site does not turn the command into a failure: the status stays 1 and only the
  // captured error, which names the lookup, reports it.
  ASSERT_EQ(Run(cm_RequestCreateGeb(spieler_->id, kSchenke, pos, angles)), 1);
  ASSERT_FALSE(err_Captured().empty());
  EXPECT_NE(err_Captured().back().find("lc_GetGebaeudeBauplatz"), std::string::npos);
}

// ---- farm plants --------------------------------------------------------------

TEST_F(PersonCmdTest, PlantsArePlacedKeptAndRemovedOnTheFarmsMap) {
  GebaeudeINST* farm = Geb(kPflanzhof, spieler_);
  PlantMap* map = gm_GetPlantMap(farm);
  ASSERT_NE(map, nullptr);
  // The last two arguments, 0 and -1, ask for a new plant without a given id; with 1 the id is
  // taken over, as further below.
  const int r = cm_RequestSetPlantMap(farm->id, 10, 10, kTanne, 0, -1);
  ASSERT_EQ(Run(r), 1);
  EXPECT_EQ(cm_GetRequestResultKind(r), 5);
  PlantMap* e = cm_PlantCell(cm_GetRequestResult(r));
  // The map was empty, so the plant takes its first cell. Cells are found by the stored column and
  // row, not by their place in the array.
  ASSERT_EQ(e, &map[0]);
  EXPECT_EQ(V(e->spalte), 10);
  EXPECT_EQ(V(e->art), kTanne);
  EXPECT_EQ(V(e->v4), V(farm->id));  // the cell records its farm
  // A new plant outside autumn shows its ordinary model, in autumn the autumn one.
  EXPECT_EQ(eng_.tried, std::vector<std::string>{"vegetation/*pfl_TANNE_01.ogr"});
  gm_CurrentTime.round = 2;
  ASSERT_EQ(Run(cm_RequestSetPlantMap(farm->id, 20, 20, kTanne, 0, -1)), 1);
  EXPECT_EQ(eng_.tried.back(), "vegetation/*pfl_TANNE_01_FALL.ogr");
  // Too close to the first: refused.
  const int nah = cm_RequestSetPlantMap(farm->id, 11, 10, kTanne, 0, -1);
  EXPECT_EQ(Run(nah), 2);
  // The result kind is 5 even on a refusal; it is the handle 0 that says there is no cell.
  EXPECT_EQ(cm_GetRequestResultKind(nah), 5);
  EXPECT_EQ(cm_GetRequestResult(nah), 0u);
  // Removal needs the cell's own plant id.
  const int32_t id = e->id;
  // Plant 0 asks for removal. With a wrong id the status is still 1 and the plant stays, so a
  // caller must look at the result handle to know whether something was removed.
  const int falsch = cm_RequestSetPlantMap(farm->id, 10, 10, 0, 0, id + 1);
  EXPECT_EQ(Run(falsch), 1);
  EXPECT_EQ(cm_GetRequestResult(falsch), 0u);
  EXPECT_NE(plt_FindPlantAt(map, 10, 10), nullptr);
  // Read before the removal, to compare with the handle the engine was told to remove.
  const gm_handle model = e->d3obj;
  const int weg = cm_RequestSetPlantMap(farm->id, 10, 10, 0, 0, id);
  EXPECT_EQ(Run(weg), 1);
  // The result still names the cell that was cleared, although the lookup by position no longer
  // finds a plant there.
  EXPECT_EQ(cm_PlantCell(cm_GetRequestResult(weg)), e);
  EXPECT_EQ(plt_FindPlantAt(map, 10, 10), nullptr);
  EXPECT_EQ(eng_.removed, std::vector<gm_handle>{model});
  // Keeping the id: a free cell takes the given one, a planted cell refuses.
  const int halt = cm_RequestSetPlantMap(farm->id, 30, 30, kTanne, 1, 4242);
  ASSERT_EQ(Run(halt), 1);
  EXPECT_EQ(V(cm_PlantCell(cm_GetRequestResult(halt))->id), 4242);
  // Unlike the removal with a wrong id, this ends in 2, and the cell keeps its plant and the id
  // 4242.
  EXPECT_EQ(Run(cm_RequestSetPlantMap(farm->id, 30, 30, kTanne, 1, 4243)), 2);
  EXPECT_EQ(V(plt_FindPlantAt(map, 30, 30)->id), 4242);
}

// ---- persons ------------------------------------------------------------------

TEST_F(PersonCmdTest, AllocSpielerAndClientSpielerMakePersonsFromTheirPayloads) {
  GebaeudeINST* kate = Geb(kKate, stadt_);
  // Asks for kind 4, age 25, the cottage as residence, profession 7, training 0 and sex 1; the
  // checks below follow these values into the person's fields.
  const int r = cm_RequestAllocSpieler(4, -1, -1, 25, kate->id, 7, 0, 1);
  ASSERT_EQ(Run(r), 1);
  Spieler* p = ResultPerson(r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->playermode, 4);
  EXPECT_EQ(V(p->alter), 25);
  EXPECT_EQ(p->beruf, 7);
  EXPECT_EQ(p->geschlecht, 1);
  EXPECT_EQ(V(p->wohnsitz), gm_GebHandle(kate));
  EXPECT_EQ(cm_LastPerson, V(p->id));

  const int c = cm_RequestAllocClientSpieler(-1, -1, 20, 3, 1345, 0, 1, "Konrad", "Fugger");
  ASSERT_EQ(Run(c), 1);
  Spieler* h = ResultPerson(c);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->playermode, 6);  // this machine's own request
  EXPECT_STREQ(h->vorname, "Konrad");
  EXPECT_STREQ(h->name, "Fugger");
  EXPECT_EQ(V(h->farbe), 1345);
  EXPECT_EQ(h->konfession, 1);
  EXPECT_EQ(h->ausbildung, 0);
  const Dynastie* d = gm_GetDynastie(h);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "Fugger");
  EXPECT_EQ(V(d->f128), -1.0f);
  // Person and dynasty must carry the same family number, since that ties the two records
  // together.
  EXPECT_EQ(V(d->familie), V(h->familie));
  EXPECT_EQ(cm_LastPerson, V(h->id));
}

// Machines that run the same record from the same state must arrive at the same person; here the
// colour stands for the drawn values. Only the kind differs, 6 for one's own request and 7 for
// another machine's.
TEST_F(PersonCmdTest, AnotherMachinesClientSpielerIsARemoteHumanWithTheSameRecord) {
  // The same record once as this machine's request, once as another's.
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_CLIENTSPIELER);
  cm_Set16(&c, 28, 20);
  // Five bytes, the four letters and the closing zero.
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 37, "Anna", 5);
  cm_Set32(&c, 69, 1234);  // the stamped seed
  // The request gets a copy, so that the payload in c stays as filled in here for the second run.
  cm_Command mine = c;
  const int r = cm_Request(&mine);
  ASSERT_EQ(Run(r), 1);
  Spieler* own = ResultPerson(r);
  // The record is copied because its slot is cleared before the comparison.
  Spieler eigen = *own;
  gm_KillSpieler(own->slot, 2);
  // Family count and id counter are put back so that the second run starts where the first did;
  // the new person therefore gets the same id and can be looked up by it.
  gm_CurrentHumanFamilyCount = 0;
  gm_IdCounter = eigen.id;
  // Numbered one past cm_LastCount, so that it is next in line. Only the payload is then copied
  // in, and the header keeps marking another sender.
  cm_Command theirs = Msg(cmdt_ALLOC_CLIENTSPIELER, cm_LastCount + 1, 0, -1);
  std::memcpy(theirs.Data, c.Data, sizeof c.Data);
  ASSERT_EQ(cm_QueueForExecution(&theirs), 0);
  cm_ExecCommand();
  const Spieler* fremd = gm_GetSpielerByID(eigen.id);
  ASSERT_NE(fremd, nullptr);
  EXPECT_EQ(fremd->playermode, 7);
  EXPECT_EQ(V(eigen.farbe), V(fremd->farbe));
  EXPECT_STREQ(fremd->vorname, "Anna");
}

TEST_F(PersonCmdTest, KillSpielerEndsItsActivityScriptAndLife) {
  Spieler* p = Person(5, 4);
  // A character handle, so that there is a script to stop; it comes back in the "chr stop 33"
  // entry.
  p->character = 33;
  EXPECT_EQ(Run(cm_RequestKillSpieler(p->id, 0)), 1);
  EXPECT_EQ(p->playermode, 15);
  EXPECT_EQ(p->vitalitaet, 0);
  EXPECT_EQ(V(p->slot), 5);  // cause 0 keeps the slot
  EXPECT_TRUE(Called("he 5"));
  EXPECT_TRUE(Called("chr stop 33"));
}

TEST_F(PersonCmdTest, AResidenceAtItsCapacityRefusesTheNextResident) {
  GebaeudeINST* kate = Geb(kKate, stadt_);
  GebaeudeINST* andere = Geb(kKate, stadt_);
  // The capacity is read from the model, so the test holds for whatever number the data gives.
  sim_GebKapazitaet k;
  ASSERT_EQ(sim_GetGebKapazitaet(kKate, &k), 1);
  ASSERT_GT(k.wohnplaetze, 0);
  std::vector<Spieler*> leute;
  // One person more than there are places: with three places, i runs from 0 to 3 and fills slots
  // 10 to 13.
  for (int i = 0; i <= k.wohnplaetze; ++i) leute.push_back(Person(10 + i, 4));
  for (int i = 0; i < k.wohnplaetze; ++i) ASSERT_EQ(Run(cm_RequestSetWohnsitz(kate->id, leute[i]->id)), 1) << i;
  // The first byte of a residence's kind block counts its residents and must keep step with the
  // persons' own links.
  EXPECT_EQ(kate->kind_block[0], k.wohnplaetze);
  Spieler* letzter = leute.back();
  EXPECT_EQ(Run(cm_RequestSetWohnsitz(kate->id, letzter->id)), 2);
  EXPECT_EQ(kate->kind_block[0], k.wohnplaetze);
  EXPECT_EQ(V(letzter->wohnsitz), 0u);
  // Moving out makes room, and moving in again changes no count.
  ASSERT_EQ(Run(cm_RequestSetWohnsitz(andere->id, leute[0]->id)), 1);
  EXPECT_EQ(kate->kind_block[0], k.wohnplaetze - 1);
  EXPECT_EQ(andere->kind_block[0], 1);
  // Moving into the residence one already has succeeds and must not count the person twice.
  EXPECT_EQ(Run(cm_RequestSetWohnsitz(andere->id, leute[0]->id)), 1);
  EXPECT_EQ(andere->kind_block[0], 1);
  EXPECT_EQ(Run(cm_RequestSetWohnsitz(kate->id, letzter->id)), 1);
  EXPECT_EQ(V(letzter->wohnsitz), gm_GebHandle(kate));
}

TEST_F(PersonCmdTest, EmployWorkerHiresAFreeCitizenWithItsWeapon) {
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  // Four different values show which integer ends up where: 1 in flags, 3 and 4 in flag_ints[1]
  // and [2], and 2 in flag_ints[0] only when no profession is given.
  gm_SetKBInt(g->kind_block, 1, 11);
  gm_SetKBInt(g->kind_block, 2, 22);
  gm_SetKBInt(g->kind_block, 3, 33);
  gm_SetKBInt(g->kind_block, 4, 44);
  Spieler* w = Person(20, 0);
  // The reservation bit 0x2000 must go when the worker is hired, while the unrelated bit 0x1 must
  // survive.
  w->flags2 = 0x2000 | 0x1;  // reserved
  w->v488 = 9;
  const int r = cm_RequestEmployWorkerFor(g->id, -1, 1, w->id, 2, 5);
  ASSERT_EQ(Run(r), 1);
  EXPECT_EQ(ResultPerson(r), w);
  EXPECT_EQ(V(w->arbeitsplatz), gm_GebHandle(g));
  EXPECT_EQ(w->playermode, 1);
  EXPECT_EQ(w->ausbildung, 2);
  EXPECT_EQ(w->beruf, 5);
  EXPECT_EQ(V(w->flags2), 0x1);
  EXPECT_EQ(V(w->v488), 0);
  EXPECT_EQ(V(w->flags), 11);
  EXPECT_EQ(V(w->flag_ints[0]), V(g->v57));  // with a profession: the building's fixed value
  EXPECT_EQ(V(w->flag_ints[1]), 33);
  EXPECT_EQ(V(w->flag_ints[2]), 44);
  EXPECT_TRUE(Holds(w, kWaffe));  // training 2 is armed
  EXPECT_TRUE(Called("weapon " + std::to_string(w->id)));
  // Hired again for an unarmed training elsewhere it lays the weapon down:
  // but a worker who already works is not taken.
  w->arbeitsplatz = 0;
  GebaeudeINST* g2 = Geb(kSchmiede, spieler_);
  // The second smithy gets the same values, so the 22 expected below can come from its kind block.
  std::memcpy(g2->kind_block, g->kind_block, sizeof g->kind_block);
  ASSERT_EQ(Run(cm_RequestEmployWorkerFor(g2->id, -1, 1, w->id, 3, 0)), 1);
  EXPECT_FALSE(Holds(w, kWaffe));
  EXPECT_EQ(w->beruf, 0);
  EXPECT_EQ(V(w->flag_ints[0]), 22);  // without a profession the kind block's value
  // Without a workplace the request is turned down while filing, and no record is made.
  EXPECT_EQ(cm_RequestEmployWorkerFor(-1, -1, 1, w->id, 3, 0), -1);
}

// A worker who has a workplace is not taken away from it. The command still succeeds and returns a
// newly made citizen, so callers must use the result and not the person they named.
TEST_F(PersonCmdTest, AWorkerEmployedElsewhereGivesANewCitizenInItsPlace) {
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  GebaeudeINST* alt = Geb(kSchmiede, spieler_);
  GebaeudeINST* kate = Geb(kKate, stadt_);
  Spieler* w = Person(20, 0);
  w->arbeitsplatz = gm_GebHandle(alt);
  const int r = cm_RequestEmployWorkerFor(g->id, kate->id, 1, w->id, 3, 0);
  ASSERT_EQ(Run(r), 1);
  EXPECT_EQ(V(w->arbeitsplatz), gm_GebHandle(alt));  // stays where it works
  Spieler* neu = ResultPerson(r);
  ASSERT_NE(neu, nullptr);
  EXPECT_NE(neu, w);
  EXPECT_EQ(V(neu->arbeitsplatz), gm_GebHandle(g));
  EXPECT_EQ(neu->playermode, 1);
  EXPECT_EQ(neu->ausbildung, 3);
  EXPECT_EQ(V(neu->alter), 18);
  EXPECT_EQ(V(neu->wohnsitz), gm_GebHandle(kate));  // the residence it was given
  // The new citizen is entered in the residence's count too, not only linked to it.
  EXPECT_EQ(kate->kind_block[0], 1);
}

// No worker is named here; the request looks for a citizen of kind 0 with the wanted profession
// itself, and the executor lifts the reservation when it hires.
TEST_F(PersonCmdTest, EmployWorkerPicksAFreeCitizenOfTheProfession) {
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  Spieler* w = Person(20, 0);
  w->beruf = 5;
  w->alter = 30;
  const int r = cm_RequestEmployWorker(g->id, 1, 0, 5);
  ASSERT_EQ(Run(r), 1);
  EXPECT_EQ(ResultPerson(r), w);
  EXPECT_EQ(V(w->arbeitsplatz), gm_GebHandle(g));
  EXPECT_EQ(V(w->flags2) & 0x2000, 0);  // no longer reserved
}

TEST_F(PersonCmdTest, SetBerufAndUpdateWohnsitz) {
#ifdef ZARNE_HOST
  GTEST_SKIP() << "the host relays them without a model";
#endif
  Spieler* p = Person(5, 4);
  EXPECT_EQ(Run(cm_RequestSetBeruf(p->id, 8)), 1);
  EXPECT_EQ(p->beruf, 8);
  EXPECT_TRUE(Called("head " + std::to_string(p->id)));
  EXPECT_EQ(Run(cm_RequestUpdateWohnsitz(p->id)), 1);  // without a residence: nothing
  // An unknown person is passed over quietly with status 1, not refused with 2.
  EXPECT_EQ(Run(cm_RequestUpdateWohnsitz(999999)), 1);
}

TEST_F(PersonCmdTest, AllocCharacterMakesAPersonOfKind13WithItsItem) {
  GebaeudeINST* g = Geb(kSchmiede, spieler_);
  const int r = cm_RequestAllocCharacter(4, g->id, -1, 0, 19, kWaffe);
  ASSERT_EQ(Run(r), 1);
  Spieler* p = ResultPerson(r);
  ASSERT_NE(p, nullptr);
  // The request names kind 4, but the person comes out as kind 13.
  EXPECT_EQ(p->playermode, 13);
  EXPECT_EQ(V(p->alter), 20);
  EXPECT_EQ(p->ausbildung, 19);
  // The smithy given in the request does not become the workplace.
  EXPECT_EQ(V(p->arbeitsplatz), 0u);
  EXPECT_TRUE(Holds(p, kWaffe));
  EXPECT_TRUE(Called("weapon " + std::to_string(p->id)));
  EXPECT_EQ(cm_LastPerson, V(p->id));
}
