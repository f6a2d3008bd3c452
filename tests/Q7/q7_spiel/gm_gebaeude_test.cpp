// Buildings: creation, rooms, storages, potential, freeing, the search, owner
// changes, residences and the lookups, with recording fakes for the services.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "err.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

// ---- recording fakes -------------------------------------------------------

struct Rec {
  // The fakes append here in call order, so a test that compares the whole vector checks the
  // sequence of service calls as well as their arguments.
  std::vector<std::string> log;
  std::vector<std::string> boxes;
  // Index -1 holds the default name of a prototype and 0 upwards its candidates. A missing key
  // makes FakeName return null, which differs from a stored empty string.
  std::map<std::pair<int, int>, std::string> namen;  // (prototype, index)
  // Starts at 3, unlike the 5 of FakeUniverseOfObject and the 0 used for banners, so a log ending
  // in "select 3" proves that the earlier universe was restored.
  int universe = 3;
  // The room FakeCurrentRoom reports as shown; null stands for no room.
  ObjekteINST* raum = nullptr;
  std::vector<std::string> d3namen;  // handle i + 1
  // Two separate position sets: welt feeds FakeToWorld and eigen feeds FakeOwnPos. Giving them
  // different values lets a test tell which of the two services a search measured with.
  std::map<gm_handle, gm_Vec3> welt, eigen;
};
// State shared by the fakes and the tests. The services are plain function pointers without a
// context argument, so the fakes need a global; SetUp assigns a fresh Rec to keep tests
// independent.
Rec rec;

// Text beyond 255 characters is cut off by vsnprintf, so expected log entries have to stay shorter
// than that.
std::string Fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

int FakeCurrentUniverse() { return rec.universe; }
// Changes the state as well as logging it: the fakes that print "u%d" afterwards show which
// universe was active at the moment of their call.
void FakeSelectUniverse(int u) {
  rec.universe = u;
  rec.log.push_back(Fmt("select %d", u));
}
int FakeUniverseOfObject(gm_handle) { return 5; }
void FakeTextureSet(gm_handle h, int set) { rec.log.push_back(Fmt("texset %u %d u%d", h, set, rec.universe)); }
int FakeRemoveBanners(GebaeudeINST* g) {
  rec.log.push_back(Fmt("remove %d u%d", g->id, rec.universe));
  return 0;
}
void FakeAttachBanners(GebaeudeINST* g) { rec.log.push_back(Fmt("attach %d u%d", g->id, rec.universe)); }
void FakeForget(GebaeudeINST* g) { rec.log.push_back(Fmt("forget %d", g->id)); }
ObjekteINST* FakeCurrentRoom() { return rec.raum; }
// Reports handles 1 to n for the names in d3namen, but just for root 0; another root yields
// nothing. It stops at max so the caller's array is not overrun.
int FakeCollect(gm_handle root, gm_handle* out, int max) {
  int n = 0;
  if (root == 0)
    for (size_t i = 0; i < rec.d3namen.size() && n < max; ++i) out[n++] = static_cast<gm_handle>(i + 1);
  return n;
}
// Undoes the numbering of FakeCollect: handle 1 is d3namen[0]. Handle 0 and handles past the end
// give null. The pointer refers into the vector, so d3namen must not change while it is in use.
const char* FakeObjectName(gm_handle h) {
  return h >= 1 && h <= rec.d3namen.size() ? rec.d3namen[h - 1].c_str() : nullptr;
}
void FakeShow(gm_handle h, int show) { rec.log.push_back(Fmt("show %u %d", h, show)); }
// The two character fakes use different arithmetic so a logged handle reveals its source:
// character 7 becomes 70 here and 107 through FakeCh3D.
gm_handle FakeTransport(gm_handle ch) { return ch * 10; }
gm_handle FakeCh3D(gm_handle ch) { return ch + 100; }
const char* FakeName(int prot, int index) {
  auto it = rec.namen.find({prot, index});
  return it == rec.namen.end() ? nullptr : it->second.c_str();
}
// Models an object as a pure shift without rotation: the world point is the given point plus the
// object's entry in welt. A handle without an entry is added to the map as a zero vector.
int FakeToWorld(gm_handle h, const gm_Vec3* p, gm_Vec3* out) {
  gm_Vec3 w = rec.welt[h];
  *out = gm_Vec3{w.x + p->x, w.y + p->y, w.z + p->z};
  return 1;
}
int FakeOwnPos(gm_handle h, gm_Vec3* out) {
  *out = rec.eigen[h];
  return 1;
}

void NoExit() {}
// Stands in for the message box: the text is kept for the test and 1 is returned at once, so a
// reported error does not wait for a user.
int Capture(const char* text, const char*, unsigned) {
  rec.boxes.push_back(text);
  return 1;
}

// ---- helpers ----------------------------------------------------------------

std::vector<int> Prots(gm_handle head) {
  // Walks the sibling chain and does not descend into children. The result keeps the list order,
  // so comparing it with a vector also checks the order of creation.
  std::vector<int> v;
  for (ObjekteINST* o = gm_Obj(head); o; o = gm_Obj(o->next)) v.push_back(o->prot);
  return v;
}

// Returns the first sibling with the prototype, or null. To reach deeper levels, tests pass
// first_child of the result, so a missing room must be ruled out before going further down.
ObjekteINST* Child(gm_handle head, int prot) {
  for (ObjekteINST* o = gm_Obj(head); o; o = gm_Obj(o->next))
    if (o->prot == prot) return o;
  return nullptr;
}

// Live objects whose root is the id.
int ObjectsOf(int32_t id) {
  // Scans the whole table instead of following links, so it also finds objects that are no longer
  // reachable from the building. An object with both root and parent equal to the id counts once.
  int n = 0;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
    if (lpObjekteINST[i].prot && (lpObjekteINST[i].root == id || lpObjekteINST[i].parent == id)) ++n;
  return n;
}

// rfind with position 0 can match just at the start, which makes it a prefix test. The prefix is
// plain text: "show 2 1" would also match "show 2 10".
std::vector<std::string> Only(const char* prefix) {
  std::vector<std::string> v;
  for (const std::string& s : rec.log)
    if (s.rfind(prefix, 0) == 0) v.push_back(s);
  return v;
}

// The high bit is a flag on top of the prototype number: F | 20 is 0x8014. A slot holding plain 20
// names the same prototype, but creation does not build it.
const uint16_t F = 0x8000;  // fixed slot

// A copy of a field of a packed record (gtest binds references).
template <typename T>
T V(T v) {
  // Returning by value makes a properly aligned temporary that the gtest macros can bind to; a
  // reference to a packed member itself would not compile or could be misaligned.
  return v;
}

// Adds to GmTest the recording services, the captured message boxes, an empty person table and the
// object prototypes that the building code looks for by number.
class GebTest : public GmTest {
 protected:
  void SetUp() override {
    // Has to come first: it opens the model whose prototype tables are filled below, and it resets
    // gm_Svc, which would wipe services installed earlier.
    GmTest::SetUp();
    rec = Rec{};
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Capture);
    // Marks each person slot as free, so loops over the table find just those persons a test
    // creates with Person.
    for (Spieler& p : gm_Spieler) {
      p = Spieler{};
      p.slot = GM_FREE_SLOT;
      p.id = -1;
    }
    // Installed after the base class has emptied the table. Tests can still take services away
    // again, as the name test and the banner test do.
    gm_Svc.d3_CurrentUniverse = FakeCurrentUniverse;
    gm_Svc.d3_SelectUniverse = FakeSelectUniverse;
    gm_Svc.d3_UniverseOfObject = FakeUniverseOfObject;
    gm_Svc.d3_SelectTextureSet = FakeTextureSet;
    gm_Svc.d3_CollectObjects = FakeCollect;
    gm_Svc.d3_ObjectName = FakeObjectName;
    gm_Svc.d3_ShowObjectTree = FakeShow;
    gm_Svc.d3_ObjectPointToWorld = FakeToWorld;
    gm_Svc.d3_GetObjectPosition = FakeOwnPos;
    gm_Svc.sv_RemoveBanners = FakeRemoveBanners;
    gm_Svc.sv_AttachBanners = FakeAttachBanners;
    gm_Svc.sv_ForgetGebaeude = FakeForget;
    gm_Svc.sv_CurrentRoom = FakeCurrentRoom;
    gm_Svc.ch_GetTransport = FakeTransport;
    gm_Svc.ch_Get3DObject = FakeCh3D;
    gm_Svc.init_GetGebaeudeName = FakeName;

    using gm_fixture::Obj;
    // The numbers are the prototypes the code under test searches for. Kinds 2 and 6 are accepted
    // as rooms, as RoomIconTable checks, so these entries decide whether a slot opens a room or
    // fills one.
    Obj(253, 2, "AUSSEN");
    Obj(20, 2, "WERKSTATT");
    Obj(22, 2, "STUBE");
    Obj(21, 6, "KELLER");
    Obj(84, 2, "VERSTECK");
    Obj(247, 2, "TRESORRAUM");
    Obj(302, 2, "HALLE");
    for (int s = 146; s <= 151; ++s) Obj(s, 2, "MARKTSTAND");
    Obj(42, 40, "LAGER");
    Obj(278, 40, "STANDLAGER");
    Obj(255, 41, "POTENZIAL");
    Obj(477, 40, "LADUNG");
    Obj(277, 9, "STADTKASSE");
    Obj(322, 9, "ZUNFTKASSE");
    Obj(320, 29, "KARREN");
    // Kind 5 is not a room, so these serve as ordinary contents. 60 and 61 stand before and inside
    // the outside area, 50 and 51 in a workshop, and 99 behind the end of a slot list.
    for (int o : {50, 51, 60, 61, 99, 437}) Obj(o, 5);
    // Both ranges are goods: together they cover the numbers that PotentialTable expects and those
    // the market stalls offer.
    for (int o = 341; o <= 382; ++o) Obj(o, 20);
    for (int o = 455; o <= 474; ++o) Obj(o, 20);
  }
  // Undoes SetUp in reverse: the hook and the error module go first, then the base class closes
  // the model and the allocator.
  void TearDown() override {
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    GmTest::TearDown();
  }

  // Replaces the whole record, so a slot can be reused within a test. Unlike gm_fixture::Person,
  // it does not set verwandte to -1.
  Spieler* Person(int slot, int kind, int32_t id) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.playermode = static_cast<uint8_t>(kind);
    p.id = id;
    return &p;
  }
};

// ---- the fixed tables ---------------------------------------------------------

TEST_F(GebTest, ClassOfEveryKind) {
  // Pairs of a list of kinds and the class they share. Kinds that appear in no list, such as 10
  // and 16, are expected to have class 0.
  const std::pair<std::vector<int>, int> klassen[] = {
      {{1, 3, 6, 15}, 3}, {{2}, 6}, {{4, 5, 9}, 8}, {{7}, 4}, {{8, 14, 18, 20, 21, 22}, 1},
      {{11, 12, 13}, 2},  {{19}, 7}, {{23, 24, 25, 26}, 5},
  };
  std::map<int, int> want;
  for (auto& [kinds, klasse] : klassen)
    for (int k : kinds) want[k] = klasse;
  // Covers the full range of the uint8_t field, so a kind that wrongly falls into a class is
  // noticed too.
  for (int k = 0; k < 256; ++k) {
    lpGebaeudePROT[9].kind = static_cast<uint8_t>(k);
    int expected = want.count(k) ? want[k] : 0;
    EXPECT_EQ(gm_GetGebaeudeKlasse(9), expected) << "kind " << k;
  }
  EXPECT_EQ(gm_GetGebaeudeKlasse(-1), 0);
  EXPECT_EQ(gm_GetGebaeudeKlasse(GM_MAX_GEB_PROT), 0);

  // This instance is not in the building table; the two predicates get by with its prototype
  // number alone.
  GebaeudeINST g{};
  for (int k = 0; k < 30; ++k) {
    lpGebaeudePROT[9].kind = static_cast<uint8_t>(k);
    g.prot = 9;
    EXPECT_EQ(gm_IsMarkt(&g), k == 10);
    // Not the same as class 2: kinds 11, 12 and 13 belong to it, but 16 and 28 have class 0 and
    // are still without rooms.
    EXPECT_EQ(gm_IsOhneRaeume(&g), k == 11 || k == 12 || k == 13 || k == 16 || k == 28) << k;
  }
  EXPECT_EQ(gm_IsOhneRaeume(nullptr), 0);
  EXPECT_EQ(gm_IsMarkt(nullptr), 0);
}

TEST_F(GebTest, RoomIconTable) {
  // Pairs of room prototype and icon offset. Prototype 55 has offset 0, a valid icon, which is why
  // the failure value has to be -1. The last three rows repeat the three before them.
  const int pairs[48][2] = {
      {19, 1},   {84, 2},   {21, 4},   {24, 13},  {20, 9},   {22, 24},  {23, 15},  {55, 0},
      {18, 25},  {9, 1},    {207, 32}, {214, 27}, {221, 31}, {288, 10}, {302, 28}, {270, 29},
      {272, 1},  {276, 30}, {313, 30}, {312, 1},  {311, 29}, {242, 14}, {230, 33}, {229, 33},
      {240, 11}, {247, 28}, {183, 21}, {186, 26}, {187, 5},  {77, 7},   {92, 20},  {96, 18},
      {101, 26}, {325, 2},  {326, 21}, {332, 22}, {116, 32}, {133, 32}, {280, 32}, {155, 32},
      {165, 28}, {243, 34}, {44, 32},  {45, 32},  {51, 32},  {44, 32},  {45, 32},  {51, 32},
  };
  // The offset is added to this base: prototype 19 with offset 1 gives 1001. A base other than 0
  // shows that the addition takes place.
  gm_RaumIconBase = 1000;
  ObjekteINST raum{};
  for (auto& p : pairs) {
    raum.prot = static_cast<uint16_t>(p[0]);
    lpObjektePROT[p[0]].kind = 2;
    EXPECT_EQ(gm_GetRaumIcon(&raum), 1000 + p[1]) << p[0];
    lpObjektePROT[p[0]].kind = 6;
    EXPECT_EQ(gm_GetRaumIcon(&raum), 1000 + p[1]) << p[0];
    lpObjektePROT[p[0]].kind = 5;  // not a room
    EXPECT_EQ(gm_GetRaumIcon(&raum), -1) << p[0];
  }
  // SetUp gave 146 kind 2, so the -1 comes from the missing table entry and not from the check for
  // a room.
  raum.prot = 146;  // a room that is not listed
  EXPECT_EQ(gm_GetRaumIcon(&raum), -1);
  EXPECT_EQ(gm_GetRaumIcon(nullptr), -1);
}

TEST_F(GebTest, PotentialTable) {
  // In each row the first number is the building prototype and the rest are the goods in their
  // expected order. The order is not simply ascending: prototype 42 has 344 before 343.
  const std::vector<std::vector<int>> table = {
      {41, 468, 341, 342},
      {42, 468, 341, 342, 344, 343},
      {43, 468, 341, 342, 344, 343, 345, 346},
      {50, 469, 347, 348},
      {51, 469, 347, 348, 349, 350},
      {52, 469, 347, 348, 349, 350, 352, 351},
      {33, 471, 365, 366},
      {34, 471, 365, 366, 367, 368},
      {35, 471, 365, 366, 367, 368, 369, 370},
      {23, 472, 371, 372},
      {24, 472, 371, 372, 373, 375},
      {25, 472, 371, 372, 373, 375, 376, 374},
      {47, 470, 353, 354},
      {48, 470, 353, 354, 355, 356},
      {49, 470, 353, 354, 355, 356, 357, 358},
      {53, 473, 377, 378},
      {54, 473, 377, 378, 379, 380},
      {55, 473, 377, 378, 379, 380, 381, 382},
      {20, 474, 359, 360},
      {21, 474, 359, 360, 361, 362},
      {22, 474, 359, 360, 361, 362, 363, 364},
      {31, 461},
  };
  std::set<int> listed;
  for (const auto& r : table) {
    // An empty slot list means that no room and no fixed object is built, so the 255 object found
    // below comes from the potential step alone and hangs directly on the building.
    gm_fixture::Geb(r[0], 8, {});
    GebaeudeINST* g = gm_AllocGebaeude(r[0], GM_FREE_SLOT);
    ASSERT_NE(g, nullptr);
    ObjekteINST* pot = Child(g->inhalt, 255);
    ASSERT_NE(pot, nullptr) << r[0];
    EXPECT_EQ(Prots(pot->first_child), std::vector<int>(r.begin() + 1, r.end())) << r[0];
    for (ObjekteINST* o = gm_Obj(pot->first_child); o; o = gm_Obj(o->next)) EXPECT_EQ(V(o->menge), 2);
    // Run again (the upgrade does): nothing is added twice.
    gm_InitPotenzial(g);
    // The row without its first number gives the count of goods: 5 for prototype 42, before and
    // after the second run.
    EXPECT_EQ(Prots(pot->first_child).size(), r.size() - 1);
    listed.insert(r[0]);
  }
  // The counter check: a prototype outside the table must not get a potential object. It starts at
  // 1 because prototype 0 is refused by gm_AllocGebaeude.
  for (int p = 1; p < GM_MAX_GEB_PROT; ++p) {
    if (listed.count(p)) continue;
    gm_fixture::Geb(p, 8, {});
    GebaeudeINST* g = gm_AllocGebaeude(p, GM_FREE_SLOT);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Child(g->inhalt, 255), nullptr) << p;
    // Freed in each round, so the sweep occupies one more building slot at a time and cannot fill
    // the table.
    gm_FreeGebaeude(g);
  }
}

// ---- creating -----------------------------------------------------------------

TEST_F(GebTest, FullTableRefusesAndKeepsTheIdCounter) {
  gm_fixture::Geb(1, 1, {});
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) ASSERT_NE(gm_AllocGebaeude(1, GM_FREE_SLOT), nullptr);
  // The id the next successful creation will get. The refused call must not use it up, which the
  // last check of this test confirms.
  int32_t counter = gm_IdCounter;
  EXPECT_EQ(gm_AllocGebaeude(1, GM_FREE_SLOT), nullptr);
  EXPECT_EQ(gm_IdCounter, counter);
  // A freed slot is taken again.
  gm_FreeGebaeude(&lpGebaeudeINST[100]);
  // Slot 100 is the one free place, so the address is known in advance. The new building still
  // gets a new id; a saved id therefore never leads to the successor in the slot.
  EXPECT_EQ(gm_AllocGebaeude(1, GM_FREE_SLOT), &lpGebaeudeINST[100]);
  EXPECT_EQ(V(lpGebaeudeINST[100].id), counter);
}

// Prototype 0 marks a free building record, so it cannot be created, just like numbers beyond
// either end of the table. No id may be spent on such a call.
TEST_F(GebTest, RefusesPrototypesOutsideTheTable) {
  int32_t counter = gm_IdCounter;
  EXPECT_EQ(gm_AllocGebaeude(0, GM_FREE_SLOT), nullptr);
  EXPECT_EQ(gm_AllocGebaeude(GM_MAX_GEB_PROT, GM_FREE_SLOT), nullptr);
  EXPECT_EQ(gm_AllocGebaeude(-3, GM_FREE_SLOT), nullptr);
  EXPECT_EQ(gm_IdCounter, counter);
}

TEST_F(GebTest, DefaultsOfANewBuilding) {
  gm_fixture::Geb(1, 1, {});
  Person(7, 4, 4242);
  // Set by hand to make the id predictable: the building takes 900 and the counter moves on to
  // 901.
  gm_IdCounter = 900;
  GebaeudeINST* g = gm_AllocGebaeude(1, 7);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(V(g->prot), 1);
  EXPECT_EQ(V(g->id), 900);
  EXPECT_EQ(gm_IdCounter, 901);
  EXPECT_STREQ(g->name, "");
  EXPECT_EQ(V(g->owner), 7);
  EXPECT_EQ(V(g->possessor), 7);
  // No slots, so there is no room that could become the main room. RoomsAndFixedObjects covers the
  // other case.
  EXPECT_EQ(V(g->hauptraum), 0);
  EXPECT_EQ(V(g->v43), 0);
  EXPECT_EQ(V(g->distanz), 0);
  EXPECT_EQ(V(g->v57), 32000);
  EXPECT_EQ(V(g->lohn), 100);
  EXPECT_EQ(V(g->arbeit), 2);
  EXPECT_EQ(V(g->v69), 100);
  EXPECT_FLOAT_EQ(V(g->preisfaktor), 1.0f);
  EXPECT_EQ(V(g->flags), 0);
  EXPECT_EQ(V(g->zustand), 100);
  EXPECT_EQ(V(g->inhalt), 0u);
  EXPECT_EQ(V(g->d3obj), 0u);
  for (uint8_t b : g->kind_block) EXPECT_EQ(b, 0);
  EXPECT_EQ(V(g->v149), -1);
  EXPECT_EQ(V(g->flags2), 1);
  EXPECT_EQ(V(g->v157[0]), 0);
  EXPECT_EQ(V(g->v157[1]), 0);
  EXPECT_EQ(V(g->v165), -1);
}

TEST_F(GebTest, KindBlockAndValuesPerPrototype) {
  for (int p : {4, 11, 14, 20, 30, 31, 32, 38, 71}) gm_fixture::Geb(p, 1, {});
  gm_fixture::Geb(12, 11, {F | 253});  // a farm without interior
  Person(3, 5, 333);
  gm_CurrentTime = GameTime{3, 14, 30, 5};

  GebaeudeINST* w = gm_AllocGebaeude(4, 3);
  // The block stores the person's id 333, not the slot 3 passed in. Ids survive where slots are
  // reused. The index of gm_KBInt counts from 1, and the creation time follows at byte 4.
  EXPECT_EQ(gm_KBInt(w->kind_block, 1), 333);
  GameTime t;
  std::memcpy(&t, w->kind_block + 4, sizeof t);
  EXPECT_EQ(std::memcmp(&t, &gm_CurrentTime, sizeof t), 0);
  // Without an owner there is no person to take an id from, and -1 is stored instead.
  EXPECT_EQ(gm_KBInt(gm_AllocGebaeude(4, GM_FREE_SLOT)->kind_block, 1), -1);

  // This prototype starts with -1 even though an owner is given, unlike prototype 4 above.
  EXPECT_EQ(gm_KBInt(gm_AllocGebaeude(11, 3)->kind_block, 1), -1);
  GebaeudeINST* k = gm_AllocGebaeude(14, 3);
  EXPECT_EQ(gm_KBInt(k->kind_block, 1), 10);
  EXPECT_EQ(gm_KBInt(k->kind_block, 2), 3);
  EXPECT_EQ(gm_KBInt(k->kind_block, 3), 5);

  GebaeudeINST* s = gm_AllocGebaeude(20, 3);
  // The object is added by creation itself, since the prototype has no slots. Its int starts at
  // byte 2, behind two single bytes, so the block is read from kind_block + 2.
  ObjekteINST* predigt = Child(s->inhalt, 437);
  ASSERT_NE(predigt, nullptr);
  EXPECT_EQ(V(predigt->kind_block[0]), 255);
  EXPECT_EQ(V(predigt->kind_block[1]), 255);
  EXPECT_EQ(gm_KBInt(predigt->kind_block + 2, 1), -1);
  EXPECT_EQ(V(predigt->kind_block[6]), 0);

  GebaeudeINST* hof = gm_AllocGebaeude(30, 3);
  EXPECT_EQ(V(hof->distanz), 100);
  EXPECT_FLOAT_EQ(V(hof->preisfaktor), 0.8f);
  PlantMap* map = gm_GetPlantMap(hof);
  ASSERT_NE(map, nullptr);
  // Int 4 links the farm to its plant map through the building's own handle. If it is changed,
  // gm_GetPlantMap no longer finds the map, as the freeing test shows.
  EXPECT_EQ(static_cast<gm_handle>(gm_KBInt(hof->kind_block, 4)), gm_GebHandle(hof));
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i) {
    EXPECT_EQ(V(map[i].wachstum), GM_PLANT_FREE);
    EXPECT_EQ(V(map[i].d3obj), 0u);
  }
  // These two share the distance and the price factor with prototype 30 but have no plant map, so
  // callers must be ready for null.
  for (int p : {31, 32}) {
    GebaeudeINST* g = gm_AllocGebaeude(p, 3);
    EXPECT_EQ(V(g->distanz), 100);
    EXPECT_FLOAT_EQ(V(g->preisfaktor), 0.8f);
    EXPECT_EQ(gm_GetPlantMap(g), nullptr);
  }
  // The value is 270 although the slot list is empty: for this prototype the main room number does
  // not depend on a room having been built.
  EXPECT_EQ(V(gm_AllocGebaeude(38, 3)->hauptraum), 270);
  EXPECT_EQ(V(gm_AllocGebaeude(71, 3)->distanz), 80000);
  GebaeudeINST* feld = gm_AllocGebaeude(12, 3);
  EXPECT_EQ(V(feld->distanz), 5000);
  // For a building without interior the outside area 253 is the main room; other kinds pass it
  // over.
  EXPECT_EQ(V(feld->hauptraum), 253);
}

TEST_F(GebTest, NamesFromCandidatesUntilAllTaken) {
  gm_fixture::Geb(1, 1, {});
  gm_fixture::Geb(2, 1, {});
  rec.namen[{1, -1}] = "Haus";
  std::set<std::string> candidates;
  for (int i = 0; i < 12; ++i) {
    rec.namen[{1, i}] = Fmt("Haus %d", i);
    candidates.insert(Fmt("Haus %d", i));
  }
  // A set, because the test leaves open in which order the candidates are given out. Twelve
  // different entries prove that no name was used twice.
  std::set<std::string> seen;
  for (int i = 0; i < 12; ++i) {
    GebaeudeINST* g = gm_AllocGebaeude(1, GM_FREE_SLOT);
    EXPECT_TRUE(candidates.count(g->name)) << g->name;
    seen.insert(g->name);
  }
  EXPECT_EQ(seen.size(), 12u);
  // The thirteenth building finds the twelve candidates taken and falls back to the name at index
  // -1.
  EXPECT_STREQ(gm_AllocGebaeude(1, GM_FREE_SLOT)->name, "Haus");

  // First candidate empty: no default name; a long candidate is skipped.
  rec.namen[{2, -1}] = "Scheune";
  // This empty entry at index 0 is what switches off the default name. "Alte Scheune" is the one
  // usable candidate, so the second building ends up with an empty name and not with "Scheune".
  rec.namen[{2, 0}] = "";
  rec.namen[{2, 1}] = std::string(32, 'x');
  rec.namen[{2, 2}] = "Alte Scheune";
  EXPECT_STREQ(gm_AllocGebaeude(2, GM_FREE_SLOT)->name, "Alte Scheune");
  EXPECT_STREQ(gm_AllocGebaeude(2, GM_FREE_SLOT)->name, "");
  // Without the town's name table there are no names.
  gm_Svc.init_GetGebaeudeName = nullptr;
  EXPECT_STREQ(gm_AllocGebaeude(1, GM_FREE_SLOT)->name, "");
}

TEST_F(GebTest, RoomsAndFixedObjects) {
  gm_fixture::Obj(33, 33, "MOEBEL");
  // Fixed object before the rooms, the outside area with a fixed object, a
  // workshop with a storage, a skipped slot, a loose and a furnishing slot,
  // a cellar with a stall storage; nothing after the end.
  gm_fixture::Geb(8, 8,
                  {F | 60, F | 253, F | 61, F | 20, F | 42, 0xFFFF, F | 50, 51, 33, F | 21, F | 278, 0, F | 99});
  GebaeudePROT& p = lpGebaeudePROT[8];
  p.lager_roh = 3;
  // Taken before creation to count what the slot list adds: 60, 253, 61, 20, 42, 50, 21 and 278
  // make 8. The slots 51 and 33 lack the flag, 0xFFFF is skipped, and 99 lies behind the 0.
  int before = gm_ObjectCount;
  GebaeudeINST* g = gm_AllocGebaeude(8, GM_FREE_SLOT);
  ASSERT_NE(g, nullptr);
  // Object 60 comes before the first room, so it hangs directly on the building; later fixed
  // objects go into the room opened last.
  EXPECT_EQ(Prots(g->inhalt), (std::vector<int>{60, 253, 20, 21}));
  EXPECT_EQ(Prots(Child(g->inhalt, 253)->first_child), std::vector<int>{61});
  ObjekteINST* werk = Child(g->inhalt, 20);
  EXPECT_EQ(Prots(werk->first_child), (std::vector<int>{42, 50}));
  ObjekteINST* lager = Child(werk->first_child, 42);
  EXPECT_EQ(V(lager->menge), 2);
  // The parent is the building's id although the storage is found in the workshop's child list.
  // Code that looks for the enclosing room cannot rely on this field.
  EXPECT_EQ(V(lager->parent), V(g->id));
  // The first byte is lager_roh, here 3. The second would be lager_waren, which is 0 in this
  // prototype and is raised to 2.
  EXPECT_EQ(V(lager->kind_block[0]), 3);
  EXPECT_EQ(V(lager->kind_block[1]), 2);
  ObjekteINST* stand = Child(Child(g->inhalt, 21)->first_child, 278);
  EXPECT_EQ(V(stand->menge), 2);
  EXPECT_EQ(V(stand->kind_block[0]), 6);
  EXPECT_EQ(V(stand->kind_block[1]), 6);
  EXPECT_EQ(gm_ObjectCount - before, 8);
  // The outside area 253 comes first in the list but is not chosen; the workshop is.
  EXPECT_EQ(V(g->hauptraum), 20);
  EXPECT_EQ(gm_GetGebaeudeHauptraum(g), werk);
  EXPECT_EQ(gm_GetGebaeudeLager(g), werk);

  // The workshop's slots: the furnishing is written but not counted.
  int out[64] = {};
  // Works from the prototype's slots, not from existing objects: 51 counts although it was never
  // built. The furnishing 33 stands behind the three counted entries.
  EXPECT_EQ(gm_GetRaumObjektSlots(g, werk, out), 3);
  EXPECT_EQ(out[0], 42);
  EXPECT_EQ(out[1], 50);
  EXPECT_EQ(out[2], 51);
  EXPECT_EQ(out[3], 33);
  // A null array is allowed when just the number is wanted.
  EXPECT_EQ(gm_GetRaumObjektSlots(g, Child(g->inhalt, 21), nullptr), 1);
  // Object 60 is not a room, so no slots belong to it.
  EXPECT_EQ(gm_GetRaumObjektSlots(g, Child(g->inhalt, 60), nullptr), 0);

  // A room added later gets its fixed objects too.
  ObjekteINST* neu = gm_AllocRaum(g, 21);
  ASSERT_NE(neu, nullptr);
  EXPECT_EQ(Prots(neu->first_child), std::vector<int>{278});
}

TEST_F(GebTest, StorageLevels) {
  struct Case {
    // If only einzel is set, both storages get it as their first level and 0 goes into the second
    // byte. Otherwise area 42 gets roh and waren, each raised to at least 2, and the stall storage
    // gets 6.
    uint8_t roh, waren, einzel;
    uint8_t a, b;      // storage area 42
    uint8_t stand_a;   // stall storage 278 in another room
  };
  // The last row shows the precedence: with 0, 7, 4 the single level 4 is ignored because waren is
  // set, giving 2 and 7 for the area and 6 for the stall.
  const Case cases[] = {
      {0, 0, 0, 2, 2, 6}, {3, 5, 9, 3, 5, 6}, {1, 1, 0, 2, 2, 6},
      {0, 0, 4, 4, 0, 4}, {0, 0, 9, 9, 0, 9}, {0, 7, 4, 2, 7, 6},
  };
  for (const Case& c : cases) {
    gm_fixture::Geb(8, 8, {F | 20, F | 42, F | 21, F | 278});
    GebaeudePROT& p = lpGebaeudePROT[8];
    p.lager_roh = c.roh;
    p.lager_waren = c.waren;
    p.lager_einzel = c.einzel;
    GebaeudeINST* g = gm_AllocGebaeude(8, GM_FREE_SLOT);
    ObjekteINST* lager = Child(Child(g->inhalt, 20)->first_child, 42);
    ObjekteINST* stand = Child(Child(g->inhalt, 21)->first_child, 278);
    SCOPED_TRACE(Fmt("%d %d %d", c.roh, c.waren, c.einzel));
    EXPECT_EQ(V(lager->kind_block[0]), c.a);
    EXPECT_EQ(V(lager->kind_block[1]), c.b);
    EXPECT_EQ(V(stand->kind_block[0]), c.stand_a);
    // Frees the building before the shared prototype 8 is rewritten for the next case.
    gm_FreeGebaeude(g);
  }
}

TEST_F(GebTest, MarketStallGetsAtMost16Goods) {
  // Stall 146 has a storage area and stall 147 has none, so one building covers both paths.
  gm_fixture::Geb(40, 10, {F | 253, F | 146, F | 278, F | 147});
  gm_AktStadt = 0;
  MarktBlock& m = gm_Maerkte[0];
  std::memset(m.eintrag, 0, sizeof m.eintrag);
  std::vector<int> expect;
  // Offers 341 to 360 without 343. The goods kept are 341, 342 and 344 to 357, which is 16; the
  // last three find no place. A good that is not offered does not use one up.
  for (int i = 0; i < 20; ++i) {
    MarktEintrag& e = m.eintrag[i];
    e.prot = static_cast<uint16_t>(341 + i);
    e.stand_raum = 146;
    e.angeboten = i != 2;  // one good is not offered
    if (i != 2 && expect.size() < 16) expect.push_back(e.prot);
  }
  // Entries 20 to 29 stay zero, so finding this one shows that the search does not end at the
  // first gap.
  m.eintrag[30] = MarktEintrag{};
  m.eintrag[30].prot = 460;
  m.eintrag[30].stand_raum = 147;
  m.eintrag[30].angeboten = 1;

  GebaeudeINST* g = gm_AllocGebaeude(40, GM_FREE_SLOT);
  ObjekteINST* stall = Child(g->inhalt, 146);
  ObjekteINST* lager = Child(stall->first_child, 278);
  // A market stall has its own storage values, 3, 12 and 0, in place of the levels from the
  // prototype.
  EXPECT_EQ(V(lager->menge), 3);
  EXPECT_EQ(V(lager->kind_block[0]), 12);
  EXPECT_EQ(V(lager->kind_block[1]), 0);
  ObjekteINST* pot = Child(stall->first_child, 255);
  // On a market the potential object belongs to the stall, whereas PotentialTable finds it
  // directly on the building. The goods below it have quantity 1 instead of 2.
  ASSERT_NE(pot, nullptr);
  EXPECT_EQ(Prots(pot->first_child), expect);
  for (ObjekteINST* o = gm_Obj(pot->first_child); o; o = gm_Obj(o->next)) EXPECT_EQ(V(o->menge), 1);

  // The second stall has no storage: reported, the room is still completed.
  ObjekteINST* zweiter = Child(g->inhalt, 147);
  ASSERT_NE(zweiter, nullptr);
  // Exactly one report: the first stall has its storage, and the missing one in the second is
  // reported once.
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0], "gm_AllocRaum(): ob_LAGERFLAECHE_ALLGEMEIN is missing in ob_MARKTSTAND!");
  ObjekteINST* pot2 = Child(zweiter->first_child, 255);
  ASSERT_NE(pot2, nullptr);
  EXPECT_EQ(Prots(pot2->first_child), std::vector<int>{460});
}

TEST_F(GebTest, AllocRaumRefusedNearTheObjectLimit) {
  gm_fixture::Geb(8, 8, {F | 20});
  GebaeudeINST* g = gm_AllocGebaeude(8, GM_FREE_SLOT);
  // The true count, kept because the test overwrites the global below to reach the limit without
  // creating thousands of objects.
  int live = gm_ObjectCount;
  gm_ObjectCount = 20424;
  EXPECT_EQ(gm_AllocRaum(g, 20), nullptr);
  // One below the refused value, which pins the limit exactly: 20423 existing objects still allow
  // a room, 20424 do not.
  gm_ObjectCount = 20423;
  int32_t counter = gm_IdCounter;
  ObjekteINST* r = gm_AllocRaum(g, 20);
  EXPECT_NE(r, nullptr);
  // Puts back the true number, the earlier objects plus the new room, so later freeing counts from
  // a correct value.
  gm_ObjectCount = live + 1;
  // The room has no fixed objects in this prototype, so it uses up one id and no more.
  EXPECT_EQ(gm_IdCounter, counter + 1);
  EXPECT_EQ(gm_AllocRaum(nullptr, 20), nullptr);
}

// ---- freeing -------------------------------------------------------------------

TEST_F(GebTest, FreeLeavesNoObjectOfTheBuilding) {
  gm_fixture::Geb(8, 8, {F | 60, F | 253, F | 61, F | 20, F | 42, F | 50, F | 21, F | 278});
  gm_fixture::Geb(30, 12, {F | 253, F | 255});
  // A second building of the same prototype, created first, whose objects must survive when the
  // other is freed.
  GebaeudeINST* other = gm_AllocGebaeude(8, GM_FREE_SLOT);
  int live = gm_ObjectCount;
  GebaeudeINST* g = gm_AllocGebaeude(8, GM_FREE_SLOT);
  // Goods inside a storage inside a room: freeing has to go down several levels to reach them.
  gm_AddObjekt(Child(Child(g->inhalt, 20)->first_child, 42)->id, 341, 12);
  ASSERT_GT(ObjectsOf(g->id), 0);
  // Copied beforehand because freeing clears the record, and the checks below still search by this
  // id.
  int32_t id = g->id;
  EXPECT_EQ(gm_FreeGebaeude(g), 0);
  EXPECT_EQ(V(g->prot), 0);
  EXPECT_EQ(ObjectsOf(id), 0);
  EXPECT_EQ(gm_ObjectCount, live);
  EXPECT_EQ(gm_GetGebaeudeByID(id), nullptr);
  EXPECT_EQ(rec.log, std::vector<std::string>{Fmt("forget %d", id)});
  EXPECT_GT(ObjectsOf(other->id), 0);

  EXPECT_EQ(gm_FreeGebaeude(nullptr), -1);
  // The codes differ: -2 for a table slot that is already free, -1 for null or for a record
  // outside the table, even when that record has a prototype.
  EXPECT_EQ(gm_FreeGebaeude(g), -2);
  GebaeudeINST outside{};
  outside.prot = 1;
  EXPECT_EQ(gm_FreeGebaeude(&outside), -1);

  // A farm's plant map goes with it; the slot's next farm gets a fresh one.
  GebaeudeINST* hof = gm_AllocGebaeude(30, GM_FREE_SLOT);
  PlantMap* map = gm_GetPlantMap(hof);
  ASSERT_NE(map, nullptr);
  // A mark that must not show up in the next farm's map, although that farm gets the same slot and
  // so the same handle.
  map[0].wachstum = 3;
  EXPECT_EQ(gm_FreeGebaeude(hof), 0);
  EXPECT_EQ(gm_GetPlantMap(hof), nullptr);
  GebaeudeINST* hof2 = gm_AllocGebaeude(30, GM_FREE_SLOT);
  // The lowest free slot is reused, so the old pointer now refers to a different building. Holders
  // of a building pointer cannot notice this; the id would tell them.
  EXPECT_EQ(hof2, hof);
  ASSERT_NE(gm_GetPlantMap(hof2), nullptr);
  EXPECT_EQ(gm_GetPlantMap(hof2)[0].wachstum, GM_PLANT_FREE);
  // A forged handle in the kind block finds no map; freeing still frees it.
  gm_SetKBInt(hof2->kind_block, 4, 12345);
  EXPECT_EQ(gm_GetPlantMap(hof2), nullptr);
  // Freeing does not depend on the handle in the kind block: it succeeds although gm_GetPlantMap
  // has just returned null.
  EXPECT_EQ(gm_FreeGebaeude(hof2), 0);
}

TEST_F(GebTest, NewPlantMapForTheReader) {
  gm_fixture::Geb(30, 12, {});
  GebaeudeINST* hof = gm_AllocGebaeude(30, GM_FREE_SLOT);
  PlantMap* first = gm_GetPlantMap(hof);
  // Changes the first map so that the check for GM_PLANT_FREE can tell the new map from the old
  // one.
  first[5].wachstum = 2;
  PlantMap* loaded = gm_NewPlantMap(hof, "q7g:PlantMap");
  ASSERT_NE(loaded, nullptr);
  // The new map takes the place of the first for this building. The test does not use the old
  // pointer again, and callers should fetch the map anew after this call.
  EXPECT_EQ(gm_GetPlantMap(hof), loaded);
  EXPECT_EQ(V(loaded[5].wachstum), GM_PLANT_FREE);
  EXPECT_EQ(gm_NewPlantMap(nullptr, "x"), nullptr);
}

// ---- the search ----------------------------------------------------------------

TEST_F(GebTest, SearchCodes) {
  gm_fixture::Geb(1, 1, {});
  gm_fixture::Geb(2, 10, {});
  GebaeudeINST* a = gm_AllocGebaeude(1, 5);
  GebaeudeINST* markt = gm_AllocGebaeude(2, GM_FREE_SLOT);
  // Created just to be freed below: it leaves a hole in the table between markt and b that the
  // search has to step over.
  GebaeudeINST* frei = gm_AllocGebaeude(1, 5);
  GebaeudeINST* b = gm_AllocGebaeude(1, 7);
  // Owner 7 and possessor 8 differ, so the owner and possessor codes cannot be confused.
  b->possessor = 8;
  gm_FreeGebaeude(frei);
  const char* name = "egal";
  struct Case {
    const char* what;
    // Wrapped in a function because the search takes a variable argument list: the number of
    // criteria, then each code, followed by its value if it has one. Several criteria must hold
    // together.
    std::function<GebaeudeINST*()> ff;
    std::vector<GebaeudeINST*> want;
  };
  // In table order, which is the order the search returns. The name code limits nothing: alone it
  // finds no building, and together with code 6 it finds these three.
  const std::vector<GebaeudeINST*> alle = {a, markt, b};
  const Case cases[] = {
      {"any", [] { return gm_ff_Gebaeude(1, 6); }, alle},
      {"market kind", [] { return gm_ff_Gebaeude(1, 5, 10); }, {markt}},
      {"nothing", [] { return gm_ff_Gebaeude(0); }, {}},
      {"prototype", [] { return gm_ff_Gebaeude(1, 0, 1); }, {a, b}},
      {"id", [&] { return gm_ff_Gebaeude(1, 1, b->id); }, {b}},
      {"name and any", [&] { return gm_ff_Gebaeude(2, 2, name, 6); }, alle},
      {"name only", [&] { return gm_ff_Gebaeude(1, 2, name); }, {}},
      {"owner", [] { return gm_ff_Gebaeude(1, 3, 7); }, {b}},
      {"possessor", [] { return gm_ff_Gebaeude(1, 4, 5); }, {a}},
      {"possessor none", [] { return gm_ff_Gebaeude(1, 4, GM_FREE_SLOT); }, {markt}},
      {"prototype and owner", [] { return gm_ff_Gebaeude(2, 0, 1, 3, 5); }, {a}},
      {"kind and any", [] { return gm_ff_Gebaeude(2, 5, 1, 6); }, {a, b}},
      {"code 7 alone", [] { return gm_ff_Gebaeude(1, 7); }, {}},
      {"code 7 takes no value", [] { return gm_ff_Gebaeude(2, 7, 6); }, alle},
      {"unset owner value", [] { return gm_ff_Gebaeude(1, 3, 0x7FFF); }, {}},
  };
  for (const Case& c : cases) {
    std::vector<GebaeudeINST*> got;
    // The position between the two calls is kept inside the module, so searches cannot be nested;
    // a second gm_ff_Gebaeude in the loop body would replace the first.
    for (GebaeudeINST* g = c.ff(); g; g = gm_fn_Gebaeude()) got.push_back(g);
    EXPECT_EQ(got, c.want) << c.what;
    // Asking again after the end stays at null and does not wrap around to the start.
    EXPECT_EQ(gm_fn_Gebaeude(), nullptr) << c.what;
  }
  // A new search starts over.
  EXPECT_EQ(gm_ff_Gebaeude(1, 6), a);
  // The second identical call returns a again and not the next building, so nothing remains of the
  // unfinished search.
  EXPECT_EQ(gm_ff_Gebaeude(1, 6), a);
}

// ---- owner and possessor ----------------------------------------------------------

TEST_F(GebTest, OwnerOnlyChangeLeavesTheRest) {
  gm_fixture::Geb(3, 2, {F | 20});
  Spieler* p = Person(4, 5, 444);
  p->farbe = 1343;
  GebaeudeINST* g = gm_AllocGebaeude(3, 4);
  g->d3obj = 77;
  // Set by hand so that an unwanted run of the residence step would become visible.
  p->wohnsitz = gm_GebHandle(g);
  ObjekteINST* karren = gm_AllocObjekt(g->id, 320, 1);
  gm_SetKBInt(karren->kind_block, 1, g->id);
  karren->character = 7;
  int32_t root = karren->root;
  rec.log.clear();
  // GM_FREE_SLOT as the possessor means "leave it as it is", not "take it away". Carts, residence
  // and textures follow the possessor, so none of them may change here.
  gm_SetGebaeudeBesitzer(g, 9, GM_FREE_SLOT);
  EXPECT_EQ(V(g->owner), 9);
  EXPECT_EQ(V(g->possessor), 4);
  EXPECT_EQ(V(p->wohnsitz), gm_GebHandle(g));
  EXPECT_EQ(V(karren->root), root);
  EXPECT_TRUE(rec.log.empty());
}

TEST_F(GebTest, TwoResidencesKeepTheHigherPrototype) {
  gm_fixture::Geb(3, 2, {F | 20});
  gm_fixture::Geb(5, 2, {F | 20});
  Spieler* a = Person(20, 4, 2020);
  Spieler* b = Person(21, 4, 2121);
  GebaeudeINST* hoch = gm_AllocGebaeude(5, GM_FREE_SLOT);
  GebaeudeINST* tief = gm_AllocGebaeude(3, GM_FREE_SLOT);
  // Taking possession of a residence enters it for the person. With two of them the higher
  // prototype number wins: 5 stays when 3 is added.
  gm_SetGebaeudeBesitzer(hoch, 20, 20);
  EXPECT_EQ(V(a->wohnsitz), gm_GebHandle(hoch));
  gm_SetGebaeudeBesitzer(tief, 20, 20);
  EXPECT_EQ(V(a->wohnsitz), gm_GebHandle(hoch));
  gm_SetGebaeudeBesitzer(tief, 21, 21);
  // Person 21 already lives in tief and moves up to hoch. The same call takes hoch from person 20,
  // who no longer possesses tief either and is left without a residence.
  gm_SetGebaeudeBesitzer(hoch, 21, 21);
  EXPECT_EQ(V(b->wohnsitz), gm_GebHandle(hoch));
  // a lost the possession of hoch, and with it that residence.
  EXPECT_EQ(V(a->wohnsitz), 0u);
  gm_SetGebaeudeBesitzer(tief, 20, 20);
  EXPECT_EQ(V(a->wohnsitz), gm_GebHandle(tief));
  // A slot past the table is stored; only the old possessor is touched.
  gm_SetGebaeudeBesitzer(tief, 900, 900);
  // 900 has no person record, so nobody gains a residence, yet the building keeps the number.
  EXPECT_EQ(V(tief->possessor), 900);
  EXPECT_EQ(V(a->wohnsitz), 0u);
}

TEST_F(GebTest, HumanTakesOverMasterCartsAndBanners) {
  gm_fixture::Geb(9, 5, {F | 20});
  gm_fixture::Geb(8, 8, {F | 20});
  GebaeudeINST* g = gm_AllocGebaeude(9, GM_FREE_SLOT);
  GebaeudeINST* w = gm_AllocGebaeude(8, GM_FREE_SLOT);
  g->d3obj = 900;
  Spieler* m = Person(10, 1, 1010);
  m->beruf = 3;
  m->ausbildung = 4;
  // Both bits are set here; the takeover clears the lowest one and keeps the other, so 3 becomes
  // 2.
  m->flags = 3;
  m->arbeitsplatz = gm_GebHandle(g);
  Spieler* m2 = Person(12, 2, 1212);
  m2->beruf = 3;
  m2->ausbildung = 4;
  m2->flags = 1;
  m2->arbeitsplatz = gm_GebHandle(w);
  Spieler* h = Person(11, 6, 1111);
  h->farbe = 1345;  // low byte 65: texture set 4
  ObjekteINST* karren = gm_AllocObjekt(g->id, 320, 1);
  // Int 1 of the cart's block names the building it belongs to. This link decides which carts
  // change hands, so the foreign cart below carries the id of w.
  gm_SetKBInt(karren->kind_block, 1, g->id);
  karren->character = 7;
  // Loaded on the cart: its root must change together with the cart's, or the goods would still
  // count for the earlier possessor.
  ObjekteINST* ladung = gm_AllocObjekt(karren->id, 477, 1);
  ObjekteINST* fremd = gm_AllocObjekt(w->id, 320, 1);
  gm_SetKBInt(fremd->kind_block, 1, w->id);
  int32_t fremd_root = fremd->root;
  rec.log.clear();

  // The expected log has two parts. First the cart is textured in universe 5, its own, and 3 is
  // restored. Then universe 0 is selected, old banners are removed before new ones are attached,
  // and 3 is restored again.
  gm_SetGebaeudeBesitzer(g, 11, 11);
  EXPECT_EQ(V(m->ausbildung), 0);
  EXPECT_EQ(V(m->flags), 2);
  EXPECT_EQ(V(m->arbeitsplatz), 0u);  // kind 5 also loses the workplace
  EXPECT_EQ(V(karren->root), 1111);
  EXPECT_EQ(V(ladung->root), 1111);
  EXPECT_EQ(V(fremd->root), fremd_root);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"select 5", "texset 70 4 u5", "select 3", "select 0",
                                                Fmt("remove %d u0", g->id), Fmt("attach %d u0", g->id),
                                                "select 3"}));

  // A workshop's master keeps the workplace; no 3D object, no banners.
  rec.log.clear();
  gm_SetGebaeudeBesitzer(w, 11, 11);
  EXPECT_EQ(V(m2->ausbildung), 0);
  EXPECT_EQ(V(m2->flags), 0);
  EXPECT_EQ(V(m2->arbeitsplatz), gm_GebHandle(w));
  // The building has no 3D object, and without one the banner step is left out even for a human
  // player.
  EXPECT_TRUE(Only("attach").empty());

  // A commoner: texture set 0, banners removed and not attached again.
  Person(13, 4, 1313);
  rec.log.clear();
  gm_SetGebaeudeBesitzer(g, 13, 13);
  // The cart changes its root for this person as well; just the texture set and the banners depend
  // on the kind of player.
  EXPECT_EQ(V(karren->root), 1313);
  EXPECT_EQ(Only("texset"), std::vector<std::string>{"texset 70 0 u5"});
  EXPECT_EQ(Only("remove").size(), 1u);
  EXPECT_TRUE(Only("attach").empty());

  // Without the engine and view services nothing is called.
  gm_Svc = gm_Services{};
  // The services are optional: the records must still be updated when the function pointers are
  // null, and the cart's root shows that they are.
  gm_SetGebaeudeBesitzer(g, 11, 11);
  EXPECT_EQ(V(karren->root), 1111);
}

TEST_F(GebTest, ResidenceFurnishingFollowsTalents) {
  gm_fixture::Geb(3, 2, {F | 253, F | 20, F | 22});
  // These 30 objects are five talents with six levels each. The object shown is 383 + 6 * talent +
  // level: talent 2 at level 5 gives 400, and talent 3 at level 1 gives 402.
  for (int o = 383; o <= 412; ++o) gm_fixture::Obj(o, 33, Fmt("MOEBEL_%d", o).c_str());
  GebaeudeINST* g = gm_AllocGebaeude(3, GM_FREE_SLOT);
  Spieler* p = Person(30, 4, 3030);
  const uint8_t talente[5] = {0, 42, 252, 100, 1};  // levels: none, 0, 5, 1, 0
  std::memcpy(p->talente, talente, 5);
  // Handle 3 is in capitals and must still be matched, so the comparison ignores case. The last
  // two names are no furnishing and must not appear in the log.
  rec.d3namen = {"ob_MOEBEL_383", "ob_MOEBEL_389", "OB_MOEBEL_400", "ob_MOEBEL_402",
                 "ob_MOEBEL_407", "ob_MOEBEL_408", "ob_LAGER",      "sp_12"};
  rec.raum = Child(g->inhalt, 20);
  gm_SetGebaeudeBesitzer(g, 30, 30);
  // Hiding comes first for all six pieces, then the matching ones are shown. Talent 0 has no
  // level, so 383 stays hidden; 408 stays hidden because talent 4 is at level 0, which is 407.
  EXPECT_EQ(Only("show"), (std::vector<std::string>{"show 1 0", "show 2 0", "show 3 0", "show 4 0", "show 5 0",
                                                    "show 6 0", "show 2 1", "show 3 1", "show 4 1",
                                                    "show 5 1"}));
  // Only the room that is shown is furnished.
  rec.log.clear();
  // Room 22 belongs to the building but rec.raum is room 20, so the call must leave the 3D objects
  // alone.
  gm_UpdateWohnraumObjekte(g, Child(g->inhalt, 22), 30);
  EXPECT_TRUE(rec.log.empty());
  // No person: every furnishing is hidden.
  gm_UpdateWohnraumObjekte(g, rec.raum, GM_FREE_SLOT);
  EXPECT_EQ(Only("show").size(), 6u);
  EXPECT_TRUE(Only("show 2 1").empty());
}

// ---- lookups ---------------------------------------------------------------------

TEST_F(GebTest, MainRoomAndStorage) {
  // The six prototypes from here on differ in how the main room and the storage are found: by
  // kind, by a special room such as 84, 302 or 247, or by the first suitable room.
  gm_fixture::Geb(11, 11, {F | 253, F | 20});  // no interior
  gm_fixture::Geb(12, 4, {F | 20, F | 84});   // hideout
  gm_fixture::Geb(13, 22, {F | 20, F | 302});
  // Same kind as 13 but without room 302, so the storage falls back to the main room.
  gm_fixture::Geb(14, 22, {F | 20});
  gm_fixture::Geb(15, 7, {F | 20, F | 247});
  gm_fixture::Geb(16, 1, {F | 253, F | 21, F | 20});
  gm_fixture::Geb(17, 8, {F | 253, 20});  // its first room is not built
  GebaeudeINST* feld = gm_AllocGebaeude(11, GM_FREE_SLOT);
  GebaeudeINST* versteck = gm_AllocGebaeude(12, GM_FREE_SLOT);
  GebaeudeINST* halle = gm_AllocGebaeude(13, GM_FREE_SLOT);
  GebaeudeINST* werk = gm_AllocGebaeude(14, GM_FREE_SLOT);
  GebaeudeINST* bank = gm_AllocGebaeude(15, GM_FREE_SLOT);
  GebaeudeINST* haus = gm_AllocGebaeude(16, GM_FREE_SLOT);
  GebaeudeINST* leer = gm_AllocGebaeude(17, GM_FREE_SLOT);
  EXPECT_EQ(gm_GetGebaeudeHauptraum(feld), Child(feld->inhalt, 253));
  EXPECT_EQ(gm_GetGebaeudeLager(feld), Child(feld->inhalt, 253));
  EXPECT_EQ(gm_GetGebaeudeHauptraum(versteck), Child(versteck->inhalt, 84));
  EXPECT_EQ(gm_GetGebaeudeLager(versteck), Child(versteck->inhalt, 84));
  // Room 20 comes first in the list, but a hideout prefers 84 and stores that number in its
  // record.
  EXPECT_EQ(V(versteck->hauptraum), 84);
  EXPECT_EQ(gm_GetGebaeudeLager(halle), Child(halle->inhalt, 302));
  EXPECT_EQ(gm_GetGebaeudeLager(werk), Child(werk->inhalt, 20));
  EXPECT_EQ(gm_GetGebaeudeLager(bank), Child(bank->inhalt, 247));
  // The cellar 21 has kind 6 and stands before 20, yet it is passed over like the outside area.
  EXPECT_EQ(gm_GetGebaeudeHauptraum(haus), Child(haus->inhalt, 20));
  EXPECT_EQ(gm_GetGebaeudeLager(haus), Child(haus->inhalt, 20));
  // Slot 20 lacks the fixed flag, so the room was never built. Both lookups then return null, and
  // callers have to check for it.
  EXPECT_EQ(gm_GetGebaeudeLager(leer), nullptr);
  EXPECT_EQ(gm_GetGebaeudeHauptraum(leer), nullptr);
  EXPECT_EQ(gm_GetGebaeudeLager(nullptr), nullptr);
  EXPECT_EQ(gm_GetGebaeudeHauptraum(nullptr), nullptr);
}

TEST_F(GebTest, TownBuildingsAndTreasuries) {
  gm_fixture::Geb(50, 15, {F | 20, F | 277});
  gm_fixture::Geb(51, 24, {F | 20, F | 322});
  gm_fixture::Geb(52, 1, {F | 20});
  gm_fixture::Geb(53, 8, {F | 20});
  GebaeudeINST* rathaus = gm_AllocGebaeude(50, GM_FREE_SLOT);
  GebaeudeINST* zunft = gm_AllocGebaeude(51, GM_FREE_SLOT);
  GebaeudeINST* haus = gm_AllocGebaeude(52, GM_FREE_SLOT);
  GebaeudeINST* werk = gm_AllocGebaeude(53, GM_FREE_SLOT);
  ObjekteINST* stadtkasse = Child(Child(rathaus->inhalt, 20)->first_child, 277);
  ObjekteINST* zunftkasse = Child(Child(zunft->inhalt, 20)->first_child, 322);
  EXPECT_EQ(gm_GetStadtGebaeude(1), rathaus);
  EXPECT_EQ(gm_GetStadtGebaeude(3), zunft);
  // Index 2 is valid but no such building exists here; 0 and 6 lie outside the range 1 to 5. The
  // result is null in both situations.
  EXPECT_EQ(gm_GetStadtGebaeude(2), nullptr);
  EXPECT_EQ(gm_GetStadtGebaeude(0), nullptr);
  EXPECT_EQ(gm_GetStadtGebaeude(6), nullptr);
  EXPECT_TRUE(gm_HasStadtGebaeude(1));
  EXPECT_FALSE(gm_HasStadtGebaeude(4));
  EXPECT_EQ(gm_GetStadtGebaeudeKasse(1), stadtkasse);
  EXPECT_EQ(gm_GetStadtGebaeudeKasse(3), zunftkasse);
  EXPECT_EQ(gm_GetStadtGebaeudeKasse(5), nullptr);

  // Columns are the kind, the expected index and the return value. Kinds 7, 4 and 16 do write an
  // index but return 0, so the return value must not be read as "index was set".
  const int kinds[][3] = {{15, 1, 1}, {23, 2, 1}, {24, 3, 1}, {25, 4, 1}, {26, 5, 1},
                          {7, 6, 0},  {4, 7, 0},  {16, 7, 0}, {8, -9, 0}, {2, -9, 0}};
  for (auto& k : kinds) {
    lpGebaeudePROT[60].kind = static_cast<uint8_t>(k[0]);
    // A marker that is no real index. For kinds 8 and 2 it must still be there afterwards, which
    // proves that the output is left untouched.
    int index = -9;
    EXPECT_EQ(gm_GetStadtGebaeudeIndex(60, &index), k[2]) << k[0];
    EXPECT_EQ(index, k[1]) << k[0];
  }

  Spieler* ich = Person(2, 6, 222);
  gm_LocalPlayerSlot = 2;
  // The office decides about access: 31 opens the treasury of index 3, while 30 and 29 do not,
  // although the building is the same.
  ich->sonderamt = 31;  // master of the house of index 3
  EXPECT_EQ(gm_GetKasseForGebaeude(zunft), zunftkasse);
  ich->sonderamt = 30;
  EXPECT_EQ(gm_GetKasseForGebaeude(zunft), nullptr);
  ich->sonderamt = 29;
  EXPECT_EQ(gm_GetKasseForGebaeude(zunft), nullptr);
  // An ordinary house leads to the town's treasury and needs no special office; the workshop below
  // has none at all.
  EXPECT_EQ(gm_GetKasseForGebaeude(haus), stadtkasse);
  EXPECT_EQ(gm_GetKasseForGebaeude(werk), nullptr);
  // No local player, so there is no office to check; the lookup must return null instead of
  // reading slot -1.
  gm_LocalPlayerSlot = -1;
  EXPECT_EQ(gm_GetKasseForGebaeude(zunft), nullptr);
}

TEST_F(GebTest, WorkersMasterAndHideout) {
  gm_fixture::Geb(8, 8, {F | 20});
  GebaeudePROT& pr = lpGebaeudePROT[8];
  // The two professions mark masters, and the two training values sort the other workers: 2 goes
  // into the first list and 3 into the second.
  pr.berufe[0] = 5;
  pr.berufe[1] = 6;
  pr.ausbildung[0] = 2;
  pr.ausbildung[1] = 3;
  GebaeudeINST* g = gm_AllocGebaeude(8, GM_FREE_SLOT);
  GebaeudeINST* anderes = gm_AllocGebaeude(8, GM_FREE_SLOT);
  gm_handle h = gm_GebHandle(g);
  auto worker = [&](int slot, int kind, int beruf, int ausbildung, gm_handle where) {
    // The id differs from the slot, so a result that held ids instead of slots would be noticed.
    Spieler* p = Person(slot, kind, 100 + slot);
    p->beruf = static_cast<uint8_t>(beruf);
    p->ausbildung = static_cast<uint8_t>(ausbildung);
    p->arbeitsplatz = where;
    return p;
  };
  worker(40, 4, 0, 2, h);
  worker(41, 4, 0, 3, h);
  worker(42, 4, 0, 2, h);
  worker(43, 4, 0, 9, h);
  worker(44, 4, 0, 2, gm_GebHandle(anderes));
  // Nobody has one of the two professions yet, so there is no master.
  EXPECT_EQ(gm_GetGebaeudeMeister(g), nullptr);
  Spieler* meister = worker(45, 1, 6, 0, h);
  worker(46, 4, 5, 0, h);  // a second with the profession counts among the others
  // Layout: out[0] is the count, 1 to 12 and 13 to 24 are the two training lists, 25 to 36 the
  // others, and 37 the master. 0xFFFF ends a list that is not full.
  int out[38];
  // Slots 40 to 43, 45 and 46: the master is included, while 44 works in the other building.
  EXPECT_EQ(gm_GetGebaeudeArbeiter(g, out), 6);
  EXPECT_EQ(out[0], 6);
  EXPECT_EQ(out[1], 40);
  EXPECT_EQ(out[2], 42);
  EXPECT_EQ(out[3], 0xFFFF);
  EXPECT_EQ(out[13], 41);
  EXPECT_EQ(out[14], 0xFFFF);
  EXPECT_EQ(out[25], 43);
  EXPECT_EQ(out[26], 46);
  EXPECT_EQ(out[27], 0xFFFF);
  EXPECT_EQ(out[37], 45);
  EXPECT_EQ(gm_GetGebaeudeMeister(g), meister);

  // The lists hold 12 each; the count goes on.
  for (int i = 0; i < 14; ++i) worker(60 + i, 4, 0, 2, h);
  EXPECT_EQ(gm_GetGebaeudeArbeiter(g, out), 20);
  // The first list holds 40, 42 and then 60 to 69, which makes 12. A full list has no end mark, so
  // readers must also stop after 12 entries; slot 41 behind it is untouched.
  EXPECT_EQ(out[12], 69);
  EXPECT_EQ(out[13], 41);

  gm_fixture::Geb(12, 4, {F | 84});
  Spieler* dieb = Person(50, 4, 5050);
  // Without a kerker value the answer is 0 even though no hideout exists.
  EXPECT_EQ(gm_HatKeinDiebesversteck(dieb), 0);
  dieb->kerker = 2;
  EXPECT_EQ(gm_HatKeinDiebesversteck(dieb), 1);
  GebaeudeINST* versteck = gm_AllocGebaeude(12, GM_FREE_SLOT);
  // The hideout is matched by the person's id in its kind block, not by the possessor, which is
  // free here.
  gm_SetKBInt(versteck->kind_block, 1, 5050);
  EXPECT_EQ(gm_HatKeinDiebesversteck(dieb), 0);
  EXPECT_EQ(gm_HatKeinDiebesversteck(nullptr), 0);
}

TEST_F(GebTest, LevelsAndConditionAndCarts) {
  // Columns are the level of a, the level of b and whether b is allowed. Level 1 accepts up to 1,
  // level 2 up to 2 and level 3 up to 7; levels 0 and 4 accept just 0.
  const int cases[][3] = {{1, 0, 1}, {1, 1, 1}, {1, 2, 0}, {2, 2, 1}, {2, 3, 0}, {3, 7, 1},
                          {3, 8, 0}, {0, 0, 1}, {0, 1, 0}, {4, 0, 1}, {4, 1, 0}};
  gm_fixture::Geb(1, 1, {});
  gm_fixture::Geb(2, 1, {});
  GebaeudeINST* a = gm_AllocGebaeude(1, GM_FREE_SLOT);
  GebaeudeINST* b = gm_AllocGebaeude(2, GM_FREE_SLOT);
  for (auto& c : cases) {
    lpGebaeudePROT[1].stufe = static_cast<uint8_t>(c[0]);
    lpGebaeudePROT[2].stufe = static_cast<uint8_t>(c[1]);
    EXPECT_EQ(gm_IsStufeZulaessig(a, b), c[2]) << c[0] << " " << c[1];
  }
  lpGebaeudePROT[2].stufe = 8;
  EXPECT_EQ(gm_GetGebaeudeStufe(b), 8);
  a->zustand = 37;
  EXPECT_EQ(gm_GetGebaeudeZustand(a), 37);

  for (int i = 0; i < 4; ++i) {
    ObjekteINST* k = gm_AllocObjekt(a->id, 320, 1);
    // All four carts stand in building a, but the second names b as its home. The count goes by
    // this entry, giving 3 for a and 1 for b.
    gm_SetKBInt(k->kind_block, 1, i == 1 ? b->id : a->id);
  }
  // Exactly as large as the expected result; the function gets no size, so the caller has to
  // provide enough room.
  ObjekteINST* out[3] = {};
  EXPECT_EQ(gm_GetGebaeudeKarren(a, out), 3);
  for (ObjekteINST* k : out) EXPECT_EQ(gm_KBInt(k->kind_block, 1), V(a->id));
  EXPECT_EQ(gm_GetGebaeudeKarren(b, nullptr), 1);
}

TEST_F(GebTest, NearestBuildings) {
  gm_fixture::Geb(8, 8, {F | 20});
  gm_fixture::Geb(9, 8, {F | 20});
  gm_fixture::Geb(2, 10, {F | 20});
  GebaeudeINST* a = gm_AllocGebaeude(8, GM_FREE_SLOT);
  GebaeudeINST* fern = gm_AllocGebaeude(8, GM_FREE_SLOT);
  GebaeudeINST* nah = gm_AllocGebaeude(9, GM_FREE_SLOT);
  GebaeudeINST* markt = gm_AllocGebaeude(2, GM_FREE_SLOT);
  GebaeudeINST* ohne3d = gm_AllocGebaeude(8, GM_FREE_SLOT);
  a->d3obj = 1;
  fern->d3obj = 2;
  nah->d3obj = 3;
  markt->d3obj = 4;
  // Distances from a: fern 10, nah 5 (from 3 and 4), markt 1. The market would be nearest and has
  // to be left out by the search.
  rec.welt = {{1, {0, 0, 0}}, {2, {10, 0, 0}}, {3, {3, 4, 0}}, {4, {1, 0, 0}}};
  // By these positions fern is 49 away from nah and a is 50. By world positions a would be 5 away
  // and fern about 8, so the two measures pick different buildings.
  rec.eigen = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {50, 0, 0}}, {4, {1, 0, 0}}};
  (void)ohne3d;
  EXPECT_EQ(gm_FindNaechstesGebaeude(a, 8), nah);
  EXPECT_EQ(gm_FindNaechstesGebaeude(a, 10), nullptr);  // markets never
  // The search does not return the building it starts from, although nah has the wanted kind
  // itself.
  EXPECT_EQ(gm_FindNaechstesGebaeude(nah, 8), a);
  // The free one of a prototype, by the objects' own positions (by world
  // positions a would be nearer).
  EXPECT_EQ(gm_FindNaechstesFreiesGebaeude(nah, 8), fern);
  // Any possessor makes a building unavailable to this search, so the next nearest one is found.
  fern->possessor = 3;
  EXPECT_EQ(gm_FindNaechstesFreiesGebaeude(nah, 8), a);
  a->possessor = 3;
  // ohne3d is still free and has prototype 8, but without a 3D object it has no position and
  // cannot be found.
  EXPECT_EQ(gm_FindNaechstesFreiesGebaeude(nah, 8), nullptr);
  // Without its own 3D object nothing is near.
  EXPECT_EQ(gm_FindNaechstesGebaeude(ohne3d, 8), nullptr);
  // A building without interior is never a candidate.
  lpGebaeudePROT[8].kind = 11;
  EXPECT_EQ(gm_FindNaechstesGebaeude(nah, 11), nullptr);
}

TEST_F(GebTest, FarmPotentialQuantities) {
  gm_fixture::Geb(30, 12, {F | 253, F | 255});
  gm_fixture::Geb(31, 12, {F | 253, F | 255});
  GebaeudeINST* hof = gm_AllocGebaeude(30, GM_FREE_SLOT);
  GebaeudeINST* anderer = gm_AllocGebaeude(31, GM_FREE_SLOT);
  ObjekteINST* pot = Child(Child(hof->inhalt, 253)->first_child, 255);
  ASSERT_NE(pot, nullptr);
  // One quantity above 2 and one of 0: the step sets both to 2, so it raises as well as lowers,
  // and an entry with 0 is kept.
  gm_AllocObjekt(pot->id, 439, 5);
  gm_AllocObjekt(pot->id, 440, 0);
  ObjekteINST* pot31 = Child(Child(anderer->inhalt, 253)->first_child, 255);
  ASSERT_NE(pot31, nullptr);
  // The function takes no building: it goes through the farms by itself, which is why prototype 31
  // has to be checked as well.
  gm_SetHofLagerMengen();
  for (ObjekteINST* o = gm_Obj(pot->first_child); o; o = gm_Obj(o->next)) EXPECT_EQ(V(o->menge), 2);
  EXPECT_EQ(Prots(pot->first_child).size(), 2u);
  // Prototype 31 lists 461 in the potential table; it keeps 2 as created and
  // is not touched by the farms' step.
  Child(pot31->first_child, 461)->menge = 7;
  gm_SetHofLagerMengen();
  // A 7 set by hand would have become 2 if the step had touched this building; the initial value
  // alone could not show that.
  EXPECT_EQ(V(Child(pot31->first_child, 461)->menge), 7);
}

}  // namespace
