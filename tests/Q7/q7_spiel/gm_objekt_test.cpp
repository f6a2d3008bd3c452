// Objects and containers: creation, quantities, freeing, the search and the
// owner lookups; carts with recording fakes of the services they use. The
// same source also runs against the host library's build (16384 slots, log
// lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "err.h"
#include "gm_fixture.h"
#include "pl_sys.h"

#ifdef ZARNE_HOST
// With ZARNE_HOST defined, the suites get host names. The macros rename the class definitions and
// their TEST_F uses together, so the same bodies compile unchanged and the test names tell the two
// settings apart.
#define ObjektTest ObjektHostTest
#define ObjektSuche ObjektSucheHost
#define KarrenTest KarrenHostTest
#define ObjektIndex ObjektIndexHost
#endif

namespace {

std::vector<std::string> g_boxes;
std::vector<std::string> g_calls;

// Takes the place of a message box: it notes the text in g_boxes and answers OK at once, so a test
// never waits for a click and can check afterwards which messages came up.
int CaptureBox(const char* text, const char*, unsigned) {
  g_boxes.emplace_back(text);
  return PL_IDOK;
}
void NoExit() {}

// The format attribute lets the compiler check the arguments against the pattern, as it does for
// printf. The text is cut at 255 characters, which the short call notes stay well below.
std::string Fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// What the recording fakes answer.
struct Welt {
  // The value differs from universe and from 0, so a "select" note tells what was chosen: 0 for a
  // building with interior or a person, 5 for the farm, 7 when the former universe is put back at
  // the end.
  int current = 7;
  int universe = 5;          // init_GetGebaeudeUniverse
  gm_handle dummy = 30;      // d3_FindObject, 0 = not found
  gm_handle figur = 50;      // ch_CreateWithMesh, 0 = refused
  gm_handle modell = 77;
} g_welt;

// Starts from an empty call log and default answers. The fakes capture nothing and read g_welt at
// the moment of the call, so a test may change an answer after this and before it creates the
// cart.
void InstallFakes() {
  g_calls.clear();
  g_welt = Welt{};
  gm_Svc.d3_CurrentUniverse = [] { return g_welt.current; };
  gm_Svc.d3_SelectUniverse = [](int u) { g_calls.push_back(Fmt("select %d", u)); };
  gm_Svc.d3_FindObject = [](const char* name, gm_handle root) {
    g_calls.push_back(Fmt("find %s %u", name, root));
    return g_welt.dummy;
  };
  // Puts the handle into x, so later positions show whose position was used: 30 for the dummy, 901
  // for a building with that d3obj.
  gm_Svc.d3_GetObjectPosition = [](gm_handle h, gm_Vec3* out) {
    g_calls.push_back(Fmt("pos %u", h));
    *out = gm_Vec3{static_cast<float>(h), 2.0f, 3.0f};
    return 1;
  };
  // Moves x by 100 so that a converted point can be told from a raw one: the dummy at 30 becomes
  // 130, while a position taken from the building itself stays at 901.
  gm_Svc.d3_ObjectPointToWorld = [](gm_handle h, const gm_Vec3* p, gm_Vec3* out) {
    g_calls.push_back(Fmt("world %u %g %g %g", h, p->x, p->y, p->z));
    *out = gm_Vec3{p->x + 100.0f, p->y, p->z};
    return 1;
  };
  gm_Svc.init_GetGebaeudeUniverse = [](GebaeudeINST* g) {
    g_calls.push_back(Fmt("universe %d", +g->id));
    return g_welt.universe;
  };
  gm_Svc.ch_CreateWithMesh = [](const char* name, const gm_Vec3* p) {
    g_calls.push_back(Fmt("figure %s %g %g %g", name, p->x, p->y, p->z));
    return g_welt.figur;
  };
  gm_Svc.ch_LoadAnimations = [](gm_handle ch, int n, const char* const* names) {
    std::string s = Fmt("anim %u", ch);
    for (int i = 0; i < n; ++i) s += std::string(" ") + names[i];
    g_calls.push_back(s);
  };
  // Gives the 3D object a number of its own: figure 50 has object 1050. The log then shows whether
  // a call was handed the figure or its 3D object.
  gm_Svc.ch_Get3DObject = [](gm_handle ch) { return ch + 1000; };
  // The cast holds only because the carts hand over their own object record; the note reads the id
  // from it.
  gm_Svc.init_AttachSceneObject = [](gm_handle h, void* obj, int kind) {
    g_calls.push_back(Fmt("attach %u %d %d", h, static_cast<ObjekteINST*>(obj)->id, kind));
  };
  gm_Svc.d3_SetObjectName = [](gm_handle h, const char* name) { g_calls.push_back(Fmt("name %u %s", h, name)); };
  gm_Svc.d3_CreateObject = [](const char* name, const gm_Vec3* p) {
    g_calls.push_back(Fmt("model %s %g %g %g", name, p->x, p->y, p->z));
    return g_welt.modell;
  };
  gm_Svc.ch_AttachTransport = [](gm_handle ch, gm_handle m) { g_calls.push_back(Fmt("transport %u %u", ch, m)); };
  gm_Svc.d3_SelectTextureSet = [](gm_handle m, int set) { g_calls.push_back(Fmt("texture %u %d", m, set)); };
  gm_Svc.ch_SetVisible = [](gm_handle ch, int v) { g_calls.push_back(Fmt("visible %u %d", ch, v)); };
  gm_Svc.ch_SetWaypoints = [](gm_handle ch, int32_t a, int32_t b) {
    g_calls.push_back(Fmt("waypoints %u %d %d", ch, a, b));
  };
}

// Follows the next handles of a single list and does not go into contents. The unary plus here and
// in the checks makes a plain copy of a field, since the records may hold it unaligned and a
// reference to it could not be bound.
std::vector<int32_t> Ids(gm_handle head) {
  std::vector<int32_t> ids;
  for (ObjekteINST* o = gm_Obj(head); o; o = gm_Obj(+o->next)) ids.push_back(+o->id);
  return ids;
}

// Takes the result of gm_ff_Objekt and drains that search to its end. Search state lies behind
// gm_fn_Objekt, so another search must not be started between the first call and this loop.
std::vector<int32_t> Collect(ObjekteINST* o) {
  std::vector<int32_t> ids;
  for (; o; o = gm_fn_Objekt()) ids.push_back(+o->id);
  return ids;
}

}  // namespace

class ObjektTest : public GmTest {
 protected:
  void SetUp() override {
    // The box hook and the error handler are in place before the base fixture runs, and TearDown
    // takes them away only after the base has finished, so messages from either phase are still
    // caught.
    g_boxes.clear();
    pl_SetModulePath("./prog");
    pl_SetMessageBoxHook(CaptureBox);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    GmTest::SetUp();
    // Every person slot free; ids start well away from 0 and -1.
    for (int i = 0; i < GM_MAX_SPIELER; ++i) {
      gm_Spieler[i] = Spieler{};
      // A zeroed person would claim slot 0, which is a valid slot. Free places therefore need the
      // marker, and the id -1 keeps them from matching a real id.
      gm_Spieler[i].slot = GM_FREE_SLOT;
      gm_Spieler[i].id = -1;
    }
    gm_IdCounter = 1000;
    for (int p : {2, 23, 29, 32, 37}) gm_fixture::Obj(p, p);  // prototype index = its kind
    gm_fixture::Geb(1, 1, {});   // with interior
    gm_fixture::Geb(2, 11, {});  // farm, without interior
  }
  void TearDown() override {
    GmTest::TearDown();
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    pl_SetModulePath(nullptr);
  }
  // Reopens the error handler with the log files (host lines go to "_error.log").
  void LogsOn() {
    // The file is deleted while the handler is closed, so LogText finds no lines from an earlier
    // test. Messages logged before this call are lost, so it has to come before the step whose log
    // is checked.
    err_Close();
    std::remove("_error.log");
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES | ERR_LOGFILES);
  }
  static std::string LogText() {
    std::ifstream f("_error.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Takes the first building record with prot 0, which means prot must not be 0 here or the record
  // would count as free again. The id comes from the same counter as those of objects and persons.
  // Note the order of the slots: Haus(1, 11, 10) has possessor 11 and owner 10.
  static GebaeudeINST* Haus(int prot, uint16_t possessor = GM_FREE_SLOT, uint16_t owner = GM_FREE_SLOT) {
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      GebaeudeINST& g = lpGebaeudeINST[i];
      if (g.prot) continue;
      g = GebaeudeINST{};
      g.prot = static_cast<uint8_t>(prot);
      g.id = gm_IdCounter++;
      g.possessor = possessor;
      g.owner = owner;
      return &g;
    }
    return nullptr;
  }
  // Sets the identity fields and leaves the rest as SetUp cleared it, so the inventory starts
  // empty. The default kind 4 gets no texture set for a cart; tests that want one pass 5, 6 or 7.
  static Spieler* Person(int slot, int kind = 4, int32_t farbe = 1342) {
    Spieler& p = gm_Spieler[slot];
    p.slot = static_cast<uint16_t>(slot);
    p.id = gm_IdCounter++;
    p.playermode = static_cast<uint8_t>(kind);
    p.farbe = farbe;
    return &p;
  }
};

// ---- creating -------------------------------------------------------------------

TEST_F(ObjektTest, AllocFillsTheRecordAndAppendsInCreationOrder) {
  GebaeudeINST* g = Haus(1);
  ObjekteINST* raum = gm_AllocObjekt(g->id, 2, 1);
  ObjekteINST* lager = gm_AllocObjekt(g->id, 42, 2);
  ObjekteINST* ware = gm_AllocObjekt(raum->id, 23, 9);
  ASSERT_TRUE(raum && lager && ware);
  EXPECT_EQ(gm_ObjectCount, 3);
  // New objects go to the tail of their parent's list, so both lists read in creation order, and
  // the goods inside the room do not show up in the building's own list.
  EXPECT_EQ(Ids(+g->inhalt), (std::vector<int32_t>{+raum->id, +lager->id}));
  EXPECT_EQ(Ids(+raum->first_child), (std::vector<int32_t>{+ware->id}));
  // Ids come from gm_IdCounter without gaps, whatever the parent is: here the storage follows the
  // room directly.
  EXPECT_EQ(+lager->id, +raum->id + 1);
  EXPECT_EQ(+ware->parent, +raum->id);
  EXPECT_EQ(+ware->root, +g->id);  // the parent object's root
  EXPECT_EQ(+ware->menge, 9);
  EXPECT_EQ(+ware->zustand, 100);
  EXPECT_EQ(+ware->status, 0);
  EXPECT_EQ(gm_IdCounter, +ware->id + 1);

  Spieler* p = Person(3);
  ObjekteINST* geld = gm_AllocObjekt(p->id, 9, 500);
  ObjekteINST* ring = gm_AllocObjekt(p->id, 32, 1);
  ASSERT_TRUE(geld && ring);
  EXPECT_EQ(+geld->root, +p->id);
  EXPECT_EQ(Ids(p->inventar), (std::vector<int32_t>{+geld->id, +ring->id}));
  // The result is the address of the head field and not the handle in it. Removal needs that
  // address, because taking out the first object has to change the head itself.
  EXPECT_EQ(gm_GetContainerHead(+p->id), &p->inventar);
  EXPECT_EQ(gm_GetContainerHead(+g->id), &g->inhalt);
  EXPECT_EQ(gm_GetContainerHead(+raum->id), &raum->first_child);
  EXPECT_EQ(gm_GetContainerHead(-1), nullptr);
  EXPECT_EQ(gm_GetContainerHead(99999), nullptr);
}

TEST_F(ObjektTest, AllocRefusesWhatHasNoPlaceInTheHierarchy) {
  LogsOn();
  GebaeudeINST* g = Haus(1);
  // A parent of -1 and an unknown parent are told apart in the host log. The two other rows probe
  // the edges of the prototype range, where 0 and GM_MAX_OBJ_PROT are both refused; no log text is
  // expected for them.
  struct Fall {
    int32_t parent;
    int prot;
    const char* log;
  } faelle[] = {
      {-1, 23, "gm_AllocObjekt(): Versuch Objekt außerhalb einer Hirachie zu erzeugen"},
      {424242, 23, "gm_AllocObjekt(): Parent not found"},
      {g->id, 0, nullptr},
      {g->id, GM_MAX_OBJ_PROT, nullptr},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.parent);
    EXPECT_EQ(gm_AllocObjekt(+f.parent, +f.prot, 1), nullptr);
#ifdef ZARNE_HOST
    if (f.log) {
      EXPECT_NE(LogText().find(f.log), std::string::npos);
    }
#endif
  }
  // A refused creation must leave no trace: no count, no list entry and no id used up. The counter
  // still stands one past the building's id.
  EXPECT_EQ(gm_ObjectCount, 0);
  EXPECT_EQ(+g->inhalt, 0u);
  EXPECT_EQ(gm_IdCounter, +g->id + 1);
  ObjekteINST* o = gm_AllocObjekt(g->id, 23, 1);
  ASSERT_NE(o, nullptr);
#ifdef ZARNE_HOST
  EXPECT_NE(LogText().find(Fmt("----->ObjID= %i ObjProt= 23", +o->id)), std::string::npos);
#else
  EXPECT_EQ(LogText().find("ObjID"), std::string::npos);  // the game build is quiet
#endif
}

TEST_F(ObjektTest, PrototypesGetTheirKindBlocks) {
  gm_CurrentTime.round = 7;
  GebaeudeINST* g = Haus(1);
  gm_fixture::Obj(372, 37);  // kind 37 also clears int 1 (already zero)
  gm_fixture::Obj(300, 23);  // the kind rule runs after the prototype's own
  struct Fall {
    int prot;
    int32_t ints[4];
    uint8_t byte0;
  } faelle[] = {
      {184, {6, 0, 0, 0}, 6},        {300, {0, -1, -1, 6}, 0},   {301, {-1, -1, -1, -1}, 0xFF},
      {350, {0, 15, 0, 0}, 0},       {352, {0, 15, 0, 0}, 0},    {372, {0, 6, 0, 0}, 0},
      {374, {0, 6, 0, 0}, 0},        {42, {0, 0, 0, 0}, 0},
  };
  for (const Fall& f : faelle) {
    // The ints are counted from 1. Byte 0 goes with int 1 in each row: 6 gives 6, and -1 gives
    // 0xFF. Prototype 300 shows the order of the rules: the kind rule for 23 leaves -1 in ints 2
    // and 3 but has the last word on ints 1 and 4.
    SCOPED_TRACE(f.prot);
    ObjekteINST* o = gm_AllocObjekt(g->id, f.prot, 1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->kind_block[0], f.byte0);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(gm_KBInt(o->kind_block, n), f.ints[n - 1]) << "int " << n;
    for (int b = 16; b < 31; ++b) EXPECT_EQ(o->kind_block[b], 0);
  }
}

TEST_F(ObjektTest, TheFullTableRefusesTheNextObject) {
  GebaeudeINST* g = Haus(1);
  std::vector<ObjekteINST*> raeume;
  // The rooms fill slots 0 to 127, and the goods are then dealt out to them in turn. This keeps
  // any one list short while the table is filled to its last slot.
  for (int i = 0; i < 128; ++i) raeume.push_back(gm_AllocObjekt(+g->id, 2, 1));
  for (int i = 128; i < GM_MAX_OBJEKTE; ++i) ASSERT_NE(gm_AllocObjekt(raeume[i % 128]->id, 23, 1), nullptr) << i;
  EXPECT_EQ(gm_ObjectCount, GM_MAX_OBJEKTE);
  EXPECT_EQ(gm_FindFreeObjektSlot(), nullptr);
  LogsOn();
  EXPECT_EQ(gm_AllocObjekt(+g->id, 23, 1), nullptr);
  EXPECT_EQ(gm_AddObjekt(+g->id, 37, 1), nullptr);
  // With no stock of 37, the NoKill form would have to create an object holding a negative amount,
  // and that needs a slot. In a full table it reports 0 instead.
  EXPECT_EQ(gm_SubObjectNoKill(+g->id, 37, 1), 0);  // nothing could be taken
#ifdef ZARNE_HOST
  EXPECT_EQ(GM_MAX_OBJEKTE, 16384);
  EXPECT_NE(LogText().find("gm_AllocObjekt(): Kein Platz mehr"), std::string::npos);
#else
  EXPECT_EQ(GM_MAX_OBJEKTE, 20488);
  EXPECT_EQ(LogText().find("Kein Platz"), std::string::npos);
#endif
  // A freed room gives back its whole subtree, and the first free slot is its own.
  ObjekteINST* raum = raeume[5];
  // Counted before the removal, since the room's list is gone afterwards. With 20488 slots, 20360
  // goods fall on 128 rooms, 159 each and one more for rooms 0 to 7, so room 5 frees 161 slots.
  // With 16384 slots it holds 127 goods and frees 128.
  const int size = 1 + static_cast<int>(Ids(raum->first_child).size());
  EXPECT_EQ(gm_RemoveObjektByID(&g->inhalt, +raum->id), 0);
  EXPECT_EQ(gm_ObjectCount, GM_MAX_OBJEKTE - size);
  // The goods lie in slots from 128 up, so the room's own slot 5 is the lowest free one and the
  // new object gets the very same record address.
  EXPECT_EQ(gm_AllocObjekt(+g->id, 32, 1), raum);
}

// ---- quantities -----------------------------------------------------------------

TEST_F(ObjektTest, AddRaisesTheFirstObjectOfItsPrototypeOrAppendsANewOne) {
  GebaeudeINST* g = Haus(1);
  ObjekteINST* lager = gm_AllocObjekt(g->id, 42, 1);
  ObjekteINST* holz = gm_AddObjekt(lager->id, 23, 3);
  ASSERT_NE(holz, nullptr);
  // The same record comes back with its amount raised, 3 + 5 = 8, and no second object appears in
  // the list.
  EXPECT_EQ(gm_AddObjekt(+lager->id, 23, 5), holz);
  EXPECT_EQ(+holz->menge, 8);
  ObjekteINST* erz = gm_AddObjekt(lager->id, 37, 2);
  ASSERT_NE(erz, nullptr);
  EXPECT_EQ(Ids(+lager->first_child), (std::vector<int32_t>{+holz->id, +erz->id}));
  EXPECT_EQ(gm_ObjectCount, 3);
  // Only the direct children count: the wood inside the storage is not the building's.
  ObjekteINST* direkt = gm_AddObjekt(g->id, 23, 1);
  EXPECT_NE(direkt, holz);
  EXPECT_EQ(gm_AddObjekt(+lager->id, 0, 1), nullptr);
  EXPECT_EQ(gm_AddObjekt(777777, 23, 1), nullptr);
  EXPECT_EQ(gm_AddObjekt(-1, 23, 1), nullptr);
}

TEST_F(ObjektTest, SubtractingRefusesOrRemovesAndNoKillGoesNegative) {
  GebaeudeINST* g = Haus(1);
  // Keeps the id instead of a pointer, because the container is emptied and filled again for every
  // row and is looked up by this id each time.
  const int32_t lager = gm_AllocObjekt(g->id, 42, 1)->id;
  const int32_t wert = 0x7fff0000;  // marks "no object left"
  struct Fall {
    int vorher;   // stock before, -1 = no object
    int menge;
    bool no_kill;
    int ergebnis;
    int32_t nachher;
  } faelle[] = {
      {7, 10, false, 0, 7},  {7, 7, false, 1, wert}, {7, 3, false, 1, 4},   {-1, 1, false, 0, wert},
      {7, 10, true, 1, -3},  {7, 7, true, 1, wert},  {-1, 4, true, 1, -4},  {-3, -3, true, 1, wert},
      {-3, 2, false, 0, -3},
  };
  // How the rows read: gm_SubObjekt refuses 7 - 10 and leaves 7, removes the object at 7 - 7, and
  // refuses to touch a stock of -3. NoKill turns 7 - 10 into -3, creates an object with -4 where
  // there was none, and still removes at exactly zero, as in -3 - (-3).
  for (const Fall& f : faelle) {
    SCOPED_TRACE(testing::Message() << f.vorher << " - " << f.menge << (f.no_kill ? " NoKill" : ""));
    gm_handle* head = gm_GetContainerHead(lager);
    gm_ClearContainer(head);
    if (f.vorher != -1) {
      // With another good at the head, the subtraction has to search past the first entry, and
      // removing the stock takes out the last object of a list that does not become empty.
      gm_AllocObjekt(lager, 32, 1);  // another good before it
      gm_AllocObjekt(lager, 23, f.vorher);
    }
    // Taken after the stock is laid in, so a removal shows as exactly one less. The other good
    // must survive.
    const int count = gm_ObjectCount;
    const int r = f.no_kill ? gm_SubObjectNoKill(lager, 23, f.menge) : gm_SubObjekt(lager, 23, f.menge);
    EXPECT_EQ(r, f.ergebnis);
    gm_handle first;
    std::memcpy(&first, head, sizeof first);  // heads lie unaligned in the records
    // For a row without stock the list can be empty; gm_Obj then yields nothing to start from, and
    // the search answers null, which the next line turns into wert.
    ObjekteINST* o = gm_ff_Objekt(gm_Obj(first), 1, 0, 23);
    EXPECT_EQ(o ? +o->menge : wert, f.nachher);
    if (f.vorher != -1 && !o) {
      EXPECT_EQ(gm_ObjectCount, count - 1);
    }
  }
  EXPECT_EQ(gm_SubObjekt(888888, 23, 1), 0);
  EXPECT_EQ(gm_SubObjectNoKill(888888, 23, 1), 0);
  EXPECT_EQ(gm_SubObjectNoKill(-1, 23, 1), 0);
}

// ---- freeing --------------------------------------------------------------------

TEST_F(ObjektTest, RemovingFreesTheWholeSubtree) {
  GebaeudeINST* g = Haus(1);
  ObjekteINST* draussen = gm_AllocObjekt(g->id, 253, 1);
  ObjekteINST* raum = gm_AllocObjekt(g->id, 2, 1);
  std::vector<int32_t> drin;
  // Builds three storages with four goods each below the room. The ids are kept because the record
  // pointers say nothing about whether an object still exists once it is freed.
  for (int l = 0; l < 3; ++l) {
    ObjekteINST* lager = gm_AllocObjekt(raum->id, 42, 1);
    drin.push_back(+lager->id);
    for (int w = 0; w < 4; ++w) drin.push_back(+gm_AllocObjekt(+lager->id, 23 + w, 1)->id);
  }
  ObjekteINST* kiste = gm_AllocObjekt(gm_GetObjektByID(drin[1])->id, 32, 1);  // one level deeper
  drin.push_back(+kiste->id);
  // Traced: 2 for the outside area and the room, 3 * 5 for the storages with their goods, 1 for
  // the box inside a good, 18 in all. Removing the room frees 17 of them, so 1 is left.
  EXPECT_EQ(gm_ObjectCount, 2 + 3 * 5 + 1);

  EXPECT_EQ(gm_RemoveObjekt(&g->inhalt, 2), 0);
  EXPECT_EQ(gm_ObjectCount, 1);
  for (int32_t id : drin) EXPECT_EQ(gm_GetObjektByID(id), nullptr) << id;
  EXPECT_EQ(Ids(+g->inhalt), (std::vector<int32_t>{+draussen->id}));
  // Whole table walk agrees: only the outside area is left.
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 2, 7, 5)), (std::vector<int32_t>{+draussen->id}));

  // Codes as checked here: -2 for a list without a match, -1 for no list or an empty one, -3 from
  // the building form for no match or no building. The -2 cases have to run while the outside area
  // is still in the list, since an empty list gives -1.
  EXPECT_EQ(gm_RemoveObjekt(&g->inhalt, 2), -2);
  EXPECT_EQ(gm_RemoveObjektByID(&g->inhalt, 31337), -2);
  EXPECT_EQ(gm_RemoveObjekt(nullptr, 2), -1);
  EXPECT_EQ(gm_RemoveGebaeudeObjekt(g, 2), -3);
  EXPECT_EQ(gm_RemoveGebaeudeObjekt(nullptr, 253), -3);
  EXPECT_EQ(gm_RemoveGebaeudeObjekt(g, 253), 0);
  EXPECT_EQ(+g->inhalt, 0u);
  EXPECT_EQ(gm_RemoveObjekt(&g->inhalt, 253), -1);  // empty list
  EXPECT_EQ(gm_ClearContainer(&g->inhalt), -1);
  // Clearing a null head counts as done and gives 0, unlike clearing an empty list just above,
  // which gives -1.
  EXPECT_EQ(gm_ClearContainer(nullptr), 0);
  EXPECT_EQ(gm_ObjectCount, 0);
}

TEST_F(ObjektTest, RemovingTheMiddleOfAListKeepsTheRest) {
  GebaeudeINST* g = Haus(1);
  // Four objects, with prototype 23 at both a and c. The steps take the middle (b), the head (a),
  // then the tail (d), because each position mends the links in its own way.
  const int32_t a = gm_AllocObjekt(g->id, 23, 1)->id;
  const int32_t b = gm_AllocObjekt(g->id, 37, 1)->id;
  const int32_t c = gm_AllocObjekt(g->id, 23, 1)->id;
  const int32_t d = gm_AllocObjekt(g->id, 29, 1)->id;
  EXPECT_EQ(gm_RemoveObjektByID(&g->inhalt, b), 0);
  EXPECT_EQ(Ids(+g->inhalt), (std::vector<int32_t>{a, c, d}));
  EXPECT_EQ(gm_RemoveObjekt(&g->inhalt, 23), 0);  // the first of two
  EXPECT_EQ(Ids(+g->inhalt), (std::vector<int32_t>{c, d}));
  EXPECT_EQ(gm_RemoveObjektByID(&g->inhalt, d), 0);  // the last
  EXPECT_EQ(Ids(+g->inhalt), (std::vector<int32_t>{c}));
  // An append right after the tail was removed: the new object must hang on c and not on the freed
  // d. Its id is d + 1, as freeing does not hand ids back.
  EXPECT_EQ(+gm_AllocObjekt(+g->id, 32, 1)->id, d + 1);
  EXPECT_EQ(Ids(+g->inhalt).size(), 2u);
  EXPECT_EQ(gm_ObjectCount, 2);
}

// ---- search ---------------------------------------------------------------------

class ObjektSuche : public ObjektTest {
 protected:
  // Building contents A, B; A holds A1 (which holds A1a) and A2; B holds B1.
  void SetUp() override {
    // The base set-up has to run first, because it clears the persons and provides the prototypes
    // used below.
    ObjektTest::SetUp();
    Person(4);
    g = Haus(1, 4);
    // Created in turn below A and B on purpose: the slots run A 0, B 1, A1 2, B1 3, A2 4, A1a 5,
    // so table order and tree order give different results and a test can tell which walk was
    // used.
    A = gm_AllocObjekt(g->id, 2, 1);
    B = gm_AllocObjekt(g->id, 2, 1);
    A1 = gm_AllocObjekt(A->id, 42, 1);
    B1 = gm_AllocObjekt(B->id, 23, 1);
    A2 = gm_AllocObjekt(A->id, 37, 1);
    A1a = gm_AllocObjekt(A1->id, 23, 1);
  }
  GebaeudeINST* g;
  ObjekteINST *A, *B, *A1, *A2, *B1, *A1a;
};

TEST_F(ObjektSuche, DeepSearchVisitsSiblingsBeforeContentsAndLaterListsFirst) {
  // The number after the start object counts the codes, not their values. Code 6 takes in the
  // contents, 5 accepts whatever is met. While a list is walked, the contents found are put aside,
  // and the latest put aside comes next: A and B, then B1 from B, then A1 and A2 from A, then A1a.
  EXPECT_EQ(Collect(gm_ff_Objekt(A, 2, 6, 5)),
            (std::vector<int32_t>{A->id, B->id, B1->id, A1->id, A2->id, A1a->id}));
  // The example itself: A2 without contents, A1 without A1a.
  gm_RemoveObjektByID(&A1->first_child, A1a->id);
  EXPECT_EQ(Collect(gm_ff_Objekt(A, 2, 6, 5)), (std::vector<int32_t>{+A->id, +B->id, +B1->id, +A1->id, +A2->id}));
  // Without code 6 only the list itself; from B only B on.
  EXPECT_EQ(Collect(gm_ff_Objekt(A, 1, 5)), (std::vector<int32_t>{+A->id, +B->id}));
  EXPECT_EQ(Collect(gm_ff_Objekt(B, 2, 5, 6)), (std::vector<int32_t>{+B->id, +B1->id}));
  // Criteria pick from the same walk.
  EXPECT_EQ(Collect(gm_ff_Objekt(A, 2, 6, 0, 23)), (std::vector<int32_t>{+B1->id}));
  // Code 4 compares the kind and takes it as its value: both rooms are of kind 2.
  EXPECT_EQ(Collect(gm_ff_Objekt(A, 1, 4, 2)), (std::vector<int32_t>{+A->id, +B->id}));
  // Code 1 takes an id. The count is 2 for the codes 6 and 1; the id that follows does not count.
  EXPECT_EQ(Collect(gm_ff_Objekt(A, 2, 6, 1, +A2->id)), (std::vector<int32_t>{+A2->id}));
}

TEST_F(ObjektSuche, CriteriaAndTheirCombinations) {
  // In slot order, which is the order of a search over the whole table with code 7.
  const std::vector<int32_t> alle_in_tabelle{A->id, B->id, A1->id, B1->id, A2->id, A1a->id};
  ObjekteINST* r;
  EXPECT_EQ(gm_ff_Objekt(nullptr, 0), nullptr);
  EXPECT_EQ(gm_ff_Objekt(nullptr, 1, 5), nullptr);          // a list search needs a first object
  EXPECT_EQ(gm_ff_Objekt(A, 0), nullptr);                   // no criterion, no code 5
  EXPECT_EQ(gm_ff_Objekt(nullptr, 1, 7), nullptr);          // whole table, still no criterion
  EXPECT_EQ(gm_ff_Objekt(A, 1, 2), nullptr);                // code 2 has no effect
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 2, 7, 5)), alle_in_tabelle);
  EXPECT_EQ(Collect(gm_ff_Objekt(A, 3, 7, 9, 5)), alle_in_tabelle);  // first ignored, code 9 takes no value
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 2, 7, 0, 23)), (std::vector<int32_t>{+B1->id, +A1a->id}));
  // Code 5 does not widen a search that has a criterion: with kind 37 set, only A2 comes back.
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 3, 7, 4, 37, 5)), (std::vector<int32_t>{+A2->id}));
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 3, 7, 0, 23, 1, +A1a->id)), (std::vector<int32_t>{+A1a->id}));
  EXPECT_EQ(gm_ff_Objekt(nullptr, 3, 7, 0, 37, 1, +A1a->id), nullptr);  // every set criterion must hold
  // Unset values are no criterion.
  EXPECT_EQ(gm_ff_Objekt(nullptr, 3, 7, 0, 0x7FFF, 1, -1), nullptr);
  // Code 3: the possessor slot of the root building (4), then of a person's things.
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 2, 7, 3, 4)).size(), 6u);
  // The new person's slot 9 matches its own things through their root, just as slot 4 matched
  // those in the building.
  Spieler* p = Person(9);
  ObjekteINST* geld = gm_AllocObjekt(p->id, 9, 10);
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 2, 7, 3, 9)), (std::vector<int32_t>{+geld->id}));

  LogsOn();
  // Codes 6 and 7 exclude each other. The refused call also leaves no search running, so
  // gm_fn_Objekt has nothing to go on with.
  EXPECT_EQ(gm_ff_Objekt(A, 3, 6, 7, 5), nullptr);
  EXPECT_EQ(gm_fn_Objekt(), nullptr);
#ifdef ZARNE_HOST
  EXPECT_NE(LogText().find("gm_ff_Objekt: Invalid Combination of Flags"), std::string::npos);
#endif
  // A new search replaces the running one.
  r = gm_ff_Objekt(nullptr, 2, 7, 5);
  EXPECT_EQ(r, A);
  // Started while the table search above still had objects to give. The next call yields B, the
  // second of prototype 2 in the list, and from then on null, however often it is asked.
  EXPECT_EQ(gm_ff_Objekt(A, 1, 0, 2), A);
  EXPECT_EQ(gm_fn_Objekt(), B);
  EXPECT_EQ(gm_fn_Objekt(), nullptr);
  EXPECT_EQ(gm_fn_Objekt(), nullptr);
}

TEST_F(ObjektSuche, TableOrderFollowsTheSlotsNotTheCreation) {
  gm_RemoveObjektByID(&A->first_child, A1->id);  // frees slots 2 and 5
  ObjekteINST* neu = gm_AllocObjekt(B->id, 29, 1);
  EXPECT_EQ(neu, A1);  // slot 2 again
  // The newest object comes third, because its slot 2 lies before those of B1 (3) and A2 (4).
  EXPECT_EQ(Collect(gm_ff_Objekt(nullptr, 2, 7, 5)), (std::vector<int32_t>{+A->id, +B->id, +neu->id, +B1->id, +A2->id}));
}

TEST_F(ObjektSuche, RemovingTheReturnedObjectLetsTheSearchGoOn) {
  std::vector<int32_t> gesehen;
  for (ObjekteINST* o = gm_ff_Objekt(A1, 3, 6, 5, 9); o; o = gm_fn_Objekt()) {
    gesehen.push_back(+o->id);
    // A1 is freed while it is the current result, yet the search must still reach its neighbour
    // A2. A1a is never returned, because it goes away together with A1.
    if (o == A1) gm_RemoveObjektByID(&A->first_child, A1->id);  // with its content A1a
  }
  EXPECT_EQ(gesehen, (std::vector<int32_t>{+A1->id, +A2->id}));
  std::vector<int32_t> tabelle;
  for (ObjekteINST* o = gm_ff_Objekt(nullptr, 2, 7, 5); o; o = gm_fn_Objekt()) {
    tabelle.push_back(+o->id);
    // Here the object freed is one the table walk has not reached yet: A2 in slot 4 is passed over
    // when its turn comes.
    if (o == A) gm_RemoveObjektByID(&A->first_child, A2->id);
  }
  EXPECT_EQ(tabelle, (std::vector<int32_t>{+A->id, +B->id, +B1->id}));
  EXPECT_EQ(gm_ObjectCount, 3);
}

// ---- owners ---------------------------------------------------------------------

TEST_F(ObjektTest, OwnerAndPossessorLookups) {
  Spieler* eigner = Person(10);
  Spieler* besitzer = Person(11);
  // The possessor (11) and the owner (10) are different persons, so a lookup that read the wrong
  // field would show up.
  GebaeudeINST* g = Haus(1, 11, 10);
  GebaeudeINST* leer = Haus(1);
  Spieler* p = Person(12);
  ObjekteINST* raum = gm_AllocObjekt(g->id, 2, 1);
  ObjekteINST* ware = gm_AllocObjekt(gm_AllocObjekt(raum->id, 42, 1)->id, 23, 1);
  ObjekteINST* frei = gm_AllocObjekt(leer->id, 23, 1);
  ObjekteINST* tasche = gm_AllocObjekt(p->id, 32, 1);
  // The root is handed down from parent to child, so a thing inside the bag leads to the person as
  // directly as the bag itself. For a person's things, owner and possessor are the same, and there
  // is no building.
  ObjekteINST* im_beutel = gm_AllocObjekt(tasche->id, 9, 1);

  EXPECT_EQ(gm_GetObjektEigentuemer(ware), eigner);
  EXPECT_EQ(gm_GetObjektBesitzer(ware), besitzer);
  EXPECT_EQ(gm_GetObjektBesitzerSlot(ware), 11);
  EXPECT_EQ(gm_GetObjektGebaeude(ware), g);
  EXPECT_EQ(gm_GetObjektGebaeude(raum), g);

  EXPECT_EQ(gm_GetObjektEigentuemer(frei), nullptr);
  EXPECT_EQ(gm_GetObjektBesitzer(frei), nullptr);
  EXPECT_EQ(gm_GetObjektBesitzerSlot(frei), 0xFFFF);

  EXPECT_EQ(gm_GetObjektEigentuemer(im_beutel), p);
  EXPECT_EQ(gm_GetObjektBesitzer(im_beutel), p);
  EXPECT_EQ(gm_GetObjektBesitzerSlot(im_beutel), 12);
  EXPECT_EQ(gm_GetObjektGebaeude(im_beutel), nullptr);

  // A slot outside the person table names nobody.
  g->owner = 5000;
  g->possessor = 6000;
  EXPECT_EQ(gm_GetObjektEigentuemer(ware), nullptr);
  EXPECT_EQ(gm_GetObjektBesitzer(ware), nullptr);
  // Unknown root and parent; a parent chain that runs in a circle ends.
  ware->root = 555555;
  EXPECT_EQ(gm_GetObjektBesitzerSlot(ware), 0xFFFF);
  // Closes the circle good, storage, room, good. The building lookup climbs by parent, so it must
  // give up with null and not loop for ever. With the room's parent at -1 the climb ends without a
  // building as well.
  raum->parent = ware->id;
  EXPECT_EQ(gm_GetObjektGebaeude(ware), nullptr);
  raum->parent = -1;
  EXPECT_EQ(gm_GetObjektGebaeude(ware), nullptr);
  EXPECT_EQ(gm_GetObjektGebaeude(nullptr), nullptr);
  EXPECT_EQ(gm_GetObjektEigentuemer(nullptr), nullptr);
}

// ---- carts ----------------------------------------------------------------------

class KarrenTest : public ObjektTest {
 protected:
  void SetUp() override {
    ObjektTest::SetUp();
    gm_fixture::Obj(29, 29);
    // The three cart prototypes share kind 29 and differ in model and hold. Prototype 477 is the
    // child object that each new cart gets, with an amount of 1, 2 or 3.
    for (int p = 308; p <= 310; ++p) gm_fixture::Obj(p, 29);
    gm_fixture::Obj(477, 40);
    InstallFakes();
  }
  static ObjekteINST* Lager(const ObjekteINST* k) { return gm_Obj(k->first_child); }
};

TEST_F(KarrenTest, CartInABuildingWithInterior) {
  Person(20, 6, 1343);  // a human dynasty head, texture set 2
  GebaeudeINST* g = Haus(1, 20);
  g->d3obj = 900;
  ObjekteINST* raum = gm_AllocObjekt(g->id, 2, 1);
  // Finds out which figure the first draw after seed 11 gives, then seeds again so that the
  // creation makes that same draw. No other draw may come between the second seeding and the
  // creation.
  pl_srand(11);
  const char* namen[3] = {"arbeiter_KARREN", "holzfaeller_KARREN", "handwerker_KARREN"};
  const char* figur = namen[pl_rand() % 3];
  pl_srand(11);
  ObjekteINST* k = gm_AllocObjekt(raum->id, 308, 1);
  ASSERT_NE(k, nullptr);
  const int id = k->id;
  // The order matters: the universe is chosen before anything is looked up or created in it, and
  // the former one, 7, is put back last. The dummy is found below the building's object 900, its
  // local point (30, 2, 3) becomes (130, 2, 3), and figure and model are both placed there.
  EXPECT_EQ(g_calls, (std::vector<std::string>{
                         "select 0",
                         "find dummy_TRANSPORTER 900",
                         "pos 30",
                         "world 30 30 2 3",
                         Fmt("figure %s 130 2 3", figur),
                         "anim 50 bewegung/karren_ziehen",
                         Fmt("attach 1050 %d 1", id),
                         Fmt("name 1050 sp_%d", id),
                         "model ob_KARREN_klein 130 2 3",
                         "transport 50 77",
                         Fmt("attach 77 %d 1", id),
                         "texture 77 2",
                         "visible 50 0",
                         "waypoints 50 -1 -1",
                         "select 7",
                     }));
  EXPECT_EQ(+k->root, +gm_Spieler[20].id);  // the possessor, via the room
  // The cart's root names the possessor and not the building, unlike that of other goods, so the
  // home building is kept in int 1.
  EXPECT_EQ(gm_KBInt(k->kind_block, 1), +g->id);
  EXPECT_EQ(gm_KBInt(k->kind_block, 3), 0);
  EXPECT_EQ(k->kind_block[12], 0);
  EXPECT_EQ(+k->character, 50u);
  ObjekteINST* lager = Lager(k);
  ASSERT_NE(lager, nullptr);
  EXPECT_EQ(+lager->prot, 477);
  EXPECT_EQ(+lager->menge, 1);
  EXPECT_EQ(lager->kind_block[0], 1);
  // The hold is created right after the cart and takes the next id. With the room and the cart it
  // makes up the three objects counted below.
  EXPECT_EQ(+lager->id, id + 1);
  EXPECT_EQ(+lager->next, 0u);
  EXPECT_EQ(gm_ObjectCount, 3);
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(KarrenTest, LargeCartOnAFarmWithoutInterior) {
  GebaeudeINST* g = Haus(2, 21);
  Person(21, 4);  // no dynasty head: no texture set
  g->possessor = 21;
  g->d3obj = 901;
  g_welt.dummy = 0;  // no dummy_TRANSPORTER: the building's own position
  ObjekteINST* k = gm_AllocObjekt(g->id, 310, 1);
  ASSERT_NE(k, nullptr);
  const int id = k->id;
  // Differences from a building with interior: the universe is asked for, the dummy is looked for
  // below root 0, and as none is found the building's own position is used without conversion. The
  // large cart has a horse instead of a drawn figure, is not hidden, and gets the farm as its
  // first waypoint.
  EXPECT_EQ(g_calls, (std::vector<std::string>{
                         Fmt("universe %d", g->id),
                         "select 5",
                         "find dummy_TRANSPORTER 0",
                         "pos 901",
                         "figure pferd_PFERD 901 2 3",
                         "anim 50 bewegung/karren_ziehen",
                         Fmt("attach 1050 %d 1", id),
                         Fmt("name 1050 sp_%d", id),
                         "model ob_KARREN_GROSS 901 2 3",
                         "transport 50 77",
                         Fmt("attach 77 %d 1", id),
                         Fmt("waypoints 50 %d -1", g->id),
                         "select 7",
                     }));
  EXPECT_EQ(+k->root, +gm_Spieler[21].id);
  ObjekteINST* lager = Lager(k);
  ASSERT_NE(lager, nullptr);
  EXPECT_EQ(+lager->menge, 3);
  EXPECT_EQ(lager->kind_block[0], 3);
  EXPECT_EQ(Ids(+g->inhalt), (std::vector<int32_t>{id}));
}

TEST_F(KarrenTest, NoUniverseForAFarmLeavesTheCartWithoutFigure) {
  GebaeudeINST* g = Haus(2);
  // A negative answer means that there is no universe to work in. The figure part is then left out
  // whole, selection and restoring included, while the record and its hold are still made.
  g_welt.universe = -1;
  ObjekteINST* k = gm_AllocObjekt(g->id, 309, 1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"Could not get universe..."}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{Fmt("universe %d", +g->id)}));  // no universe switch
  EXPECT_EQ(+k->character, 0u);
  EXPECT_EQ(+k->root, -1);  // the farm has no possessor
  EXPECT_EQ(gm_KBInt(k->kind_block, 1), +g->id);
  ASSERT_NE(Lager(k), nullptr);
  EXPECT_EQ(+Lager(k)->menge, 2);
  EXPECT_EQ(Lager(k)->kind_block[0], 2);
}

TEST_F(KarrenTest, CartInAPersonsInventoryHasNoHomeBuilding) {
  Spieler* p = Person(30, 5, 1349);
  LogsOn();
  ObjekteINST* k = gm_AllocObjekt(p->id, 309, 1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(gm_KBInt(k->kind_block, 1), -1);
  EXPECT_EQ(+k->root, +p->id);
  // Two calls fewer than the 13 of the farm cart: no universe is asked for and no dummy or
  // position is looked up, but a texture is set. The number is asserted first because the fixed
  // indexes below depend on it.
  ASSERT_EQ(g_calls.size(), 11u);
  EXPECT_EQ(g_calls[0], "select 0");
  EXPECT_EQ(g_calls[1].substr(0, 7), "figure ");
  EXPECT_EQ(g_calls[1].substr(g_calls[1].size() - 6), " 0 0 0");  // at the origin
  EXPECT_EQ(g_calls[5], "model ob_KARREN_mittel 0 0 0");
  // Colour 1349 gives set 8, that is, the colour less 1341.
  EXPECT_EQ(g_calls[8], "texture 77 8");
  EXPECT_EQ(g_calls[9], "waypoints 50 -1 -1");  // stays visible
  EXPECT_EQ(g_calls[10], "select 7");
#ifdef ZARNE_HOST
  EXPECT_NE(LogText().find("gm_AllocObjekt(): Karren in Spieler erzeugt?!?"), std::string::npos);
#endif
}

TEST_F(KarrenTest, FigureIsDrawnFromTheLocalGenerator) {
  GebaeudeINST* g = Haus(1);
  const char* namen[3] = {"arbeiter_KARREN", "holzfaeller_KARREN", "handwerker_KARREN"};
  pl_srand(4711);
  std::vector<std::string> erwartet;
  // The expected names are drawn ahead, one per cart. If a creation drew more than once, or not at
  // all, the two sequences would drift apart.
  for (int i = 0; i < 12; ++i) erwartet.push_back(namen[pl_rand() % 3]);
  pl_srand(4711);
  std::vector<std::string> gezogen;
  for (int i = 0; i < 12; ++i) {
    // Cleared each time, so the log holds the one figure of this cart. The name is cut out from
    // behind the seven characters of "figure " up to the next blank.
    g_calls.clear();
    ASSERT_NE(gm_AllocObjekt(+g->id, 308, 1), nullptr);
    for (const std::string& c : g_calls)
      if (c.rfind("figure ", 0) == 0) gezogen.push_back(c.substr(7, c.find(' ', 7) - 7));
  }
  EXPECT_EQ(gezogen, erwartet);
  // Makes sure that the sequence covers all three names; otherwise a choice that left one out
  // could still agree with the expectation.
  for (const char* n : namen) EXPECT_NE(std::find(gezogen.begin(), gezogen.end(), n), gezogen.end()) << n;
}

TEST_F(KarrenTest, TextureSetOnlyForDynastyHeadsWithAColour) {
  struct Fall {
    int kind;
    int32_t farbe;
    int set;  // -1 none
  } faelle[] = {{5, 1342, 1}, {7, 1346, 5}, {6, 61, -1}, {5, 1341, -1}, {5, 0, -1},
                {4, 1342, -1}, {10, 1342, -1}};
  int slot = 40;
  for (const Fall& f : faelle) {
    // The set is the colour less 1341: 1342 gives 1, 1346 gives 5. At 1341 the result would be 0,
    // which counts as no colour, like 61 and 0. Kinds 4 and 10 get no set even with a valid
    // colour.
    SCOPED_TRACE(testing::Message() << f.kind << " " << f.farbe);
    Person(slot, f.kind, f.farbe);
    GebaeudeINST* g = Haus(1, static_cast<uint16_t>(slot++));
    g_calls.clear();
    ASSERT_NE(gm_AllocObjekt(+g->id, 309, 1), nullptr);
    // Stays empty when no texture call was noted, which is what the rows with -1 expect.
    std::string texture;
    for (const std::string& c : g_calls)
      if (c.rfind("texture ", 0) == 0) texture = c;
    EXPECT_EQ(texture, f.set < 0 ? std::string() : Fmt("texture 77 %d", f.set));
  }
}

TEST_F(KarrenTest, RefusedFigureMakesNoModel) {
  GebaeudeINST* g = Haus(1);
  // Without a figure there is nothing to pull the cart, so the model is left out too. The universe
  // is still put back and the hold is still made.
  g_welt.figur = 0;
  ObjekteINST* k = gm_AllocObjekt(g->id, 308, 1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(+k->character, 0u);
  for (const std::string& c : g_calls) EXPECT_NE(c.substr(0, 6), "model ") << c;
  EXPECT_EQ(g_calls.back(), "select 7");
  EXPECT_NE(Lager(k), nullptr);
}

TEST_F(KarrenTest, WithoutServicesTheCartIsStillMade) {
  // With no service set, each call has to be skipped. For the farm this ends like a failed
  // universe request, with the same message box.
  gm_Svc = gm_Services{};
  GebaeudeINST* g = Haus(2);
  ObjekteINST* k = gm_AllocObjekt(g->id, 310, 1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(g_boxes, (std::vector<std::string>{"Could not get universe..."}));
  EXPECT_NE(Lager(k), nullptr);
  Spieler* p = Person(50);
  ObjekteINST* k2 = gm_AllocObjekt(p->id, 308, 1);
  ASSERT_NE(k2, nullptr);
  EXPECT_EQ(+k2->character, 0u);
  // Two carts, each with its hold.
  EXPECT_EQ(gm_ObjectCount, 4);
}

// ---- lookup by id ---------------------------------------------------------------

class ObjektIndex : public ObjektTest {
 protected:
  // The lookup as a walk over every slot: the first used slot with the id.
  static ObjekteINST* Scan(int32_t id) {
    // Slow but simple, and independent of the index, so it serves as the yardstick for
    // gm_GetObjektByID. A record counts as used when its prot is not 0.
    for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
      if (lpObjekteINST[i].prot && lpObjekteINST[i].id == id) return &lpObjekteINST[i];
    return nullptr;
  }
  // Every id against the walk, the walk done once for all of them.
  static void ExpectLikeTheScan(const std::vector<int32_t>& ids, const char* where) {
    std::unordered_map<int32_t, ObjekteINST*> first;
    for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
      if (lpObjekteINST[i].prot) first.emplace(+lpObjekteINST[i].id, &lpObjekteINST[i]);
    int wrong = 0;
    for (int32_t id : ids) {
      auto it = first.find(id);
      // Ids of 0 and below never name an object, even if a record should hold one.
      ObjekteINST* want = id > 0 && it != first.end() ? it->second : nullptr;
      // Past the fifth difference they are only counted, so that a broken index does not flood the
      // output with thousands of lines.
      if (gm_GetObjektByID(id) != want && ++wrong <= 5)
        ADD_FAILURE() << where << ": id " << id << " gives slot " << gm_GetObjektByID(id) - lpObjekteINST
                      << ", the scan " << (want ? want - lpObjekteINST : -1);
    }
    EXPECT_EQ(wrong, 0) << where;
  }
  static int SlotOf(const ObjekteINST* o) { return static_cast<int>(o - lpObjekteINST); }
};

TEST_F(ObjektIndex, LookupsFollowCreationFreeingAndSlotReuse) {
  Spieler* p = Person(3);
  GebaeudeINST* g = Haus(1);
  ObjekteINST* raum = gm_AllocObjekt(g->id, 2, 1);
  ObjekteINST* lager = gm_AllocObjekt(raum->id, 42, 1);
  std::vector<ObjekteINST*> waren;
  for (int w = 0; w < 6; ++w) waren.push_back(gm_AllocObjekt(lager->id, 23 + w, 5));
  ObjekteINST* tasche = gm_AllocObjekt(p->id, 32, 1);
  for (ObjekteINST* o : {raum, lager, waren[0], waren[5], tasche}) {
    EXPECT_EQ(gm_GetObjektByID(o->id), o);
    EXPECT_EQ(Scan(o->id), o);
  }
  // Nothing for the id of nothing, for other kinds of record, or for an id not given yet.
  for (int32_t id : {0, -1, -7, +g->id, +p->id, gm_IdCounter, INT32_MAX, INT32_MIN})
    EXPECT_EQ(gm_GetObjektByID(id), nullptr) << id;

  // Every way out of the table forgets the id.
  const int32_t ware0 = waren[0]->id, ware1 = waren[1]->id, ware2 = waren[2]->id;
  const int slot1 = SlotOf(waren[1]);
  // Taking 5 from a stock of 5 removes the object, so this is the first of three ways out; the
  // next two are by id and by prototype.
  EXPECT_EQ(gm_SubObjekt(lager->id, 23, 5), 1);
  EXPECT_EQ(gm_RemoveObjektByID(&lager->first_child, ware1), 0);
  EXPECT_EQ(gm_RemoveObjekt(&lager->first_child, 25), 0);
  for (int32_t id : {ware0, ware1, ware2}) EXPECT_EQ(gm_GetObjektByID(id), nullptr) << id;
  EXPECT_EQ(gm_GetObjektByID(waren[3]->id), waren[3]);

  // The first freed slot is taken again, under the new id only.
  ObjekteINST* neu = gm_AllocObjekt(p->id, 37, 1);
  // The goods were given rising slots, so the lowest of the three freed is that of waren[0], whose
  // record now belongs to the new object.
  EXPECT_EQ(SlotOf(neu), std::min({slot1, SlotOf(waren[0]), SlotOf(waren[2])}));
  EXPECT_EQ(gm_GetObjektByID(neu->id), neu);
  std::vector<int32_t> ids;
  // From below the first id given to a little past the counter: this takes in living and freed
  // objects, the ids of the person and the building, and ids not yet handed out.
  for (int32_t id = 995; id < gm_IdCounter + 5; ++id) ids.push_back(id);
  ExpectLikeTheScan(ids, "after reuse");

  // A whole subtree and a person's inventory.
  const int32_t raum_id = raum->id, lager_id = lager->id, ware3 = waren[3]->id;
  EXPECT_EQ(gm_RemoveObjekt(&g->inhalt, 2), 0);
  EXPECT_EQ(gm_ClearContainer(&p->inventar), 0);
  for (int32_t id : {raum_id, lager_id, ware3, +tasche->id, +neu->id}) EXPECT_EQ(gm_GetObjektByID(id), nullptr) << id;
  EXPECT_EQ(gm_ObjectCount, 0);
  ExpectLikeTheScan(ids, "after clearing");
}

TEST_F(ObjektIndex, ResetCloseAndOpenForgetEveryObject) {
  Spieler* p = Person(3);
  GebaeudeINST* g = Haus(1);
  const int32_t raum = gm_AllocObjekt(g->id, 2, 1)->id;
  const int32_t ware = gm_AllocObjekt(raum, 23, 1)->id;
  const int32_t tasche = gm_AllocObjekt(p->id, 32, 1)->id;
  // The person goes away with its inventory still in the table: the reset
  // frees that object without a list to take it from.
  *p = Spieler{};
  p->slot = GM_FREE_SLOT;
  p->id = -1;
  // Shows that the object outlives its person: it is still in the table, though no list leads to
  // it any more.
  ASSERT_EQ(gm_GetObjektByID(tasche)->prot, 32);
  gm_ResetObjekte();
  // The building's head still names a freed slot. It is emptied here so that the next creation
  // starts a new list.
  g->inhalt = 0;
  for (int32_t id : {raum, ware, tasche}) EXPECT_EQ(gm_GetObjektByID(id), nullptr) << id;
  ObjekteINST* nach_reset = gm_AllocObjekt(g->id, 2, 1);
  EXPECT_EQ(SlotOf(nach_reset), 0);
  EXPECT_EQ(gm_GetObjektByID(nach_reset->id), nach_reset);

  const int32_t alt = nach_reset->id;
  gm_AllocObjekt(Person(4)->id, 32, 1);  // left in the table by the close
  gm_Close();
  EXPECT_EQ(gm_GetObjektByID(alt), nullptr);
  // The id has to be unknown both while everything is closed and after opening, so no entry may be
  // carried over into the new table.
  ASSERT_EQ(gm_Open("./"), 0);
  EXPECT_EQ(gm_GetObjektByID(alt), nullptr);
  GebaeudeINST* h = Haus(1);
  ObjekteINST* neu = gm_AllocObjekt(h->id, 2, 1);
  ASSERT_NE(neu, nullptr);
  EXPECT_EQ(gm_GetObjektByID(neu->id), neu);
  EXPECT_EQ(gm_GetObjektByID(alt), nullptr);

  // A new table written by hand with the count the old one had before its close.
  gm_AllocObjekt(Person(5)->id, 32, 1);
  gm_Close();
  ASSERT_EQ(gm_Open("./"), 0);
  // Written without gm_RebuildObjektIndex: the first lookup after opening has to notice by itself
  // that the table holds something.
  lpObjekteINST[3].prot = 2;
  lpObjekteINST[3].id = 4711;
  gm_ObjectCount = 1;
  EXPECT_EQ(gm_GetObjektByID(4711), &lpObjekteINST[3]);
}

TEST_F(ObjektIndex, ATableWrittenDirectlyIsFoundAfterARebuild) {
  GebaeudeINST* g = Haus(1);
  std::vector<int32_t> alt;
  for (int i = 0; i < 50; ++i) alt.push_back(+gm_AllocObjekt(g->id, 23, 1)->id);
  // As a savegame reader does: the table and the count written whole.
  std::memset(lpObjekteINST, 0, sizeof(ObjekteINST) * GM_MAX_OBJEKTE);
  struct Satz {
    int slot;
    int32_t id;
  };
  // Chosen for the edges: first and last slot, the smallest and largest positive id, and alt[3],
  // an id that the old table had in slot 3 and that must now lead to slot 1.
  const Satz saetze[] = {{0, 70000}, {1, alt[3]}, {7, 5}, {4000, 70001}, {GM_MAX_OBJEKTE - 1, 1}, {12, INT32_MAX}};
  for (const Satz& s : saetze) {
    lpObjekteINST[s.slot].prot = 23;
    lpObjekteINST[s.slot].id = s.id;
  }
  // The number does not match the six records, and it has not changed since before the table was
  // overwritten. The count therefore gives no hint that the index is out of date, and the explicit
  // rebuild is needed.
  gm_ObjectCount = 50;  // the count the file gave, here the old one
  gm_RebuildObjektIndex();
  for (const Satz& s : saetze) EXPECT_EQ(gm_GetObjektByID(s.id), &lpObjekteINST[s.slot]) << s.id;
  std::vector<int32_t> ids = alt;
  for (const Satz& s : saetze) ids.push_back(s.id);
  ExpectLikeTheScan(ids, "after the rebuild");

  // A slot given another id past the model never answers for its old id.
  lpObjekteINST[7].id = 6;
  // The index may still point to slot 7 for id 5, so the lookup has to compare the record's id
  // before it answers.
  EXPECT_EQ(gm_GetObjektByID(5), nullptr);
  lpObjekteINST[0].id = 70002;
  gm_RebuildObjektIndex();
  EXPECT_EQ(gm_GetObjektByID(70000), nullptr);
  EXPECT_EQ(gm_GetObjektByID(70002), &lpObjekteINST[0]);
  // A record written into a free slot together with the count is found without a rebuild.
  lpObjekteINST[9].prot = 2;
  lpObjekteINST[9].id = 80000;
  // The changed count is what lets the lookup notice the new record. Raised without a record, or a
  // record without it, the two would no longer go together.
  ++gm_ObjectCount;
  EXPECT_EQ(gm_GetObjektByID(80000), &lpObjekteINST[9]);
  // And the model goes on from there.
  gm_IdCounter = 90000;
  ObjekteINST* neu = gm_AllocObjekt(g->id, 23, 1);
  // Slots 0 and 1 are taken by the records written above, so 2 is the first free one.
  EXPECT_EQ(SlotOf(neu), 2);
  EXPECT_EQ(gm_GetObjektByID(90000), neu);
  ExpectLikeTheScan(ids, "after creating");
}

TEST_F(ObjektIndex, ARepeatedIdGivesTheFirstSlotWithIt) {
  GebaeudeINST* g = Haus(1);
  ObjekteINST* a = gm_AllocObjekt(g->id, 23, 1);
  ObjekteINST* b = gm_AllocObjekt(g->id, 37, 1);
  ObjekteINST* c = gm_AllocObjekt(g->id, 29, 1);
  const int32_t id = a->id;
  // Gives slot 2 the id of slot 0. The id was changed behind the model's back, hence the rebuild.
  c->id = id;
  gm_RebuildObjektIndex();
  EXPECT_EQ(gm_GetObjektByID(id), a);
  // Freeing the first leaves the later one.
  EXPECT_EQ(gm_RemoveObjektByID(&g->inhalt, id), 0);
  EXPECT_EQ(gm_GetObjektByID(id), c);
  // The list now holds b and c, and the id matches c, so the second removal by the same id takes
  // the later object.
  EXPECT_EQ(gm_RemoveObjektByID(&g->inhalt, id), 0);
  EXPECT_EQ(gm_GetObjektByID(id), nullptr);
  EXPECT_EQ(gm_GetObjektByID(b->id), b);

  // The id counter meets an id that a later slot already holds.
  ObjekteINST* x = gm_AllocObjekt(g->id, 23, 1);
  ObjekteINST* y = gm_AllocObjekt(g->id, 23, 1);
  // The freed slots 0 and 2 are filled again, with b still in slot 1. The asserts secure the
  // layout that the rest of the test depends on.
  ASSERT_EQ(SlotOf(x), 0);
  ASSERT_EQ(SlotOf(y), 2);
  EXPECT_EQ(gm_RemoveObjekt(&g->inhalt, 37), 0);  // slot 1 free
  const int32_t doppelt = gm_IdCounter + 50;
  y->id = doppelt;
  gm_RebuildObjektIndex();
  // The next creation now gets the id that y holds in slot 2, but lands in slot 1. The index must
  // then switch its answer from the later slot to the earlier one.
  gm_IdCounter = doppelt;
  ObjekteINST* neu = gm_AllocObjekt(g->id, 32, 1);
  ASSERT_EQ(SlotOf(neu), 1);
  EXPECT_EQ(gm_GetObjektByID(doppelt), neu);
  // Freeing the later one (the list meets it first) keeps the first.
  EXPECT_EQ(gm_RemoveObjektByID(&g->inhalt, doppelt), 0);
  // The list runs x, y, neu, so the removal took y from slot 2, and the id must still lead to slot
  // 1.
  EXPECT_EQ(Scan(doppelt), neu);
  EXPECT_EQ(gm_GetObjektByID(doppelt), neu);
  EXPECT_EQ(gm_GetObjektByID(x->id), x);
}

TEST_F(ObjektIndex, AFullTableUnderChurnAnswersLikeTheScan) {
  GebaeudeINST* g = Haus(1);
  std::vector<int32_t> raeume;
  for (int i = 0; i < 128; ++i) raeume.push_back(+gm_AllocObjekt(g->id, 2, 1)->id);
  struct Ware {
    int32_t raum, id;
  };
  std::vector<Ware> waren;
  std::vector<int32_t> ids = raeume;
  // Fills the table to the last slot, the hardest state for the index, before anything is freed.
  while (gm_ObjectCount < GM_MAX_OBJEKTE) {
    const int32_t raum = raeume[waren.size() % raeume.size()];
    ObjekteINST* o = gm_AllocObjekt(raum, 23, 1);
    ASSERT_NE(o, nullptr);
    waren.push_back({raum, +o->id});
    ids.push_back(+o->id);
  }
  ExpectLikeTheScan(ids, "full table");
  // Free and create at random, so that probe runs of the index are cut and refilled.
  std::mt19937 zufall(19);
  for (int schritt = 1; schritt <= 6000; ++schritt) {
    // A full table forces a removal, so the creation in the other branch has a free slot and may
    // assert success. The fixed seed makes each run repeat the same steps.
    if (!waren.empty() && (gm_ObjectCount == GM_MAX_OBJEKTE || zufall() % 2)) {
      const size_t k = zufall() % waren.size();
      ASSERT_EQ(gm_RemoveObjektByID(gm_GetContainerHead(waren[k].raum), waren[k].id), 0);
      EXPECT_EQ(gm_GetObjektByID(waren[k].id), nullptr);
      // Fills the gap with the last entry instead of shifting the rest. The order of waren does
      // not matter, but it must list living objects only, or a later removal would fail.
      waren[k] = waren.back();
      waren.pop_back();
    } else {
      const int32_t raum = raeume[zufall() % raeume.size()];
      ObjekteINST* o = gm_AllocObjekt(raum, 37, 1);
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(gm_GetObjektByID(o->id), o);
      waren.push_back({raum, +o->id});
      // Ids of freed goods are never taken out of this list, so the comparison also checks that
      // they are no longer found.
      ids.push_back(+o->id);
    }
    // The full comparison walks the table and every id so far, so it is made every 1000 steps; in
    // between, the single checks cover the id just touched.
    if (schritt % 1000 == 0) ExpectLikeTheScan(ids, "churn");
  }
}
