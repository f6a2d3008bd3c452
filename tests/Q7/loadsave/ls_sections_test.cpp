// The core sections: objects, buildings with plants and site sizes,
// dynasties, persons, towns; their older layouts and their checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ls_fixture.h"

using ls_fixture::Inflated;
using ls_fixture::WriteFile;

namespace {

// An inflated file begins with the header, so each offset worked out below starts from its size.
constexpr size_t kHeader = sizeof(ls_Header);

// Empties persons, buildings and objects between a save and a load, so that what a test then finds
// in these tables came out of the file.
void Reset() {
  gm_ResetSpieler();
  gm_ResetGebaeude();
  gm_ResetObjekte();
}

// Gives 0 if the save fails, otherwise the result of the load. The tables are emptied in between,
// so callers keep ids and look the records up again afterwards.
int SaveAndLoad() {
  if (!ls_SaveGame("s.sav", "s", LS_FLAG_CORE)) return 0;
  Reset();
  return ls_LoadGame("s.sav");
}

// Follows the next handles until one names no object. The ids come in list order, so comparing
// them checks the order of the links as well as the members.
std::vector<int32_t> ChildIds(gm_handle head) {
  std::vector<int32_t> ids;
  for (ObjekteINST* o = gm_Obj(head); o; o = gm_Obj(o->next)) ids.push_back(ls_fixture::V(o->id));
  return ids;
}

// Offset of the persons section in a file of the current version.
size_t PersonsAt(const std::vector<uint8_t>& b) {
  // The object count lies 75 bytes past the header and each object record takes 51 bytes. With
  // three objects the building count is therefore at header + 75 + 4 + 153.
  size_t at = kHeader + 75;
  int32_t n;
  std::memcpy(&n, b.data() + at, 4);
  at += 4 + static_cast<size_t>(n) * 51;
  std::memcpy(&n, b.data() + at, 4);
  at += 4;
  // Building records differ in length, so their end can only be found by walking them one by one.
  for (int i = 0; i < n; ++i) {
    const uint8_t prot = b[at];
    at += 1 + 4 + 32 + 2 + 2 + 2 + 4 + 1 + 1 + 4 + 4 + 4 + 4 + 4 + 4 + 2 + 1;
    // The record's first byte decides its length: a farm has 64 entries of 18 bytes where others
    // have a block of 48. With the 76 bytes before and the 16 after, a farm takes 1244 bytes and
    // another building 140.
    at += prot == ls_fixture::kHof ? 64 * 18 : 48;
    at += 16;
  }
  std::memcpy(&n, b.data() + at, 4);
  at += 4 + static_cast<size_t>(n) * 96;
  return at + 16 * 152;  // the dynasties
}

}  // namespace

// Used slots 5 and 900 come back in slots 0 and 1, the lists in their order.
TEST_F(LsTest, ObjectsAreCompactedAndRelinkedInOrder) {
  ls_fixture::Sample s = ls_fixture::Build();
  gm_ResetObjekte();
  // A storage in slot 5 holding goods in slot 900 and slot 7 (900 last in the list).
  auto place = [](int slot, int prot, int32_t parent) {
    // Writes straight into a chosen slot instead of allocating, which is the only way to get the
    // gaps this test needs. The old slot number is kept in menge.
    ObjekteINST& o = lpObjekteINST[slot];
    o = ObjekteINST{};
    o.prot = static_cast<uint16_t>(prot);
    o.id = gm_IdCounter++;
    o.parent = parent;
    o.root = parent;
    o.menge = slot;
    return o.id;
  };
  // The container sits between its two goods: old slots 5, 900 and 950 hold a, lager and b, and
  // the load must put them into 0, 1 and 2 in that order.
  const int32_t lager = place(900, ls_fixture::kLager, s.haus->id);
  const int32_t a = place(5, ls_fixture::kWare, lager);
  const int32_t b = place(950, ls_fixture::kGeld, lager);
  // The records were written past the allocation, so the index has to be rebuilt before the save.
  gm_RebuildObjektIndex();
  ASSERT_EQ(SaveAndLoad(), 1) << ls_LastError();
  EXPECT_EQ(ls_fixture::V(lpObjekteINST[0].id), a);
  EXPECT_EQ(ls_fixture::V(lpObjekteINST[1].id), lager);
  EXPECT_EQ(ls_fixture::V(lpObjekteINST[2].id), b);
  EXPECT_EQ(ls_fixture::V(lpObjekteINST[3].prot), 0);
  EXPECT_EQ(gm_ObjectCount, 3);
  ObjekteINST* l = gm_GetObjektByID(lager);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(ChildIds(l->first_child), (std::vector<int32_t>{a, b}));
  EXPECT_EQ(ChildIds(gm_GetGebaeudeByID(s.haus->id)->inhalt), (std::vector<int32_t>{lager}));
}

TEST_F(LsTest, FarmCarriesItsPlantsWithoutTheir3DObjects) {
  ls_fixture::Sample s = ls_fixture::Build();
  const int32_t hof = s.hof->id;
  // A copy is needed because the load overwrites the plant table that the pointer leads to.
  std::vector<PlantMap> before(gm_GetPlantMap(s.hof), gm_GetPlantMap(s.hof) + GM_PLANTMAP_ENTRIES);
  ASSERT_EQ(SaveAndLoad(), 1) << ls_LastError();
  GebaeudeINST* g = gm_GetGebaeudeByID(hof);
  ASSERT_NE(g, nullptr);
  const PlantMap* map = gm_GetPlantMap(g);
  ASSERT_NE(map, nullptr);
  for (int k = 0; k < GM_PLANTMAP_ENTRIES; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ls_fixture::V(map[k].id), ls_fixture::V(before[k].id));
    EXPECT_EQ(ls_fixture::V(map[k].spalte), ls_fixture::V(before[k].spalte));
    EXPECT_EQ(ls_fixture::V(map[k].art), ls_fixture::V(before[k].art));
    EXPECT_EQ(ls_fixture::V(map[k].groesse), ls_fixture::V(before[k].groesse));
    EXPECT_EQ(ls_fixture::V(map[k].wachstum), ls_fixture::V(before[k].wachstum));
    EXPECT_EQ(ls_fixture::V(map[k].v14), ls_fixture::V(before[k].v14));
    // Compared with zero and not with the copy, since the 3D object is the one field that must not
    // come back.
    EXPECT_EQ(ls_fixture::V(map[k].d3obj), 0u);
  }
}

TEST_F(LsTest, BuildingFieldsAndTheirReaderDefaults) {
  ls_fixture::Sample s = ls_fixture::Build();
  const int32_t id = s.haus->id;
  // A stored arbeit of 0 or 4 comes back unchanged, while 5 and 7 are loaded as 2.
  struct Case {
    int32_t arbeit, loaded;
  } cases[] = {{0, 0}, {4, 4}, {5, 2}, {7, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arbeit);
    GebaeudeINST* g = gm_GetGebaeudeByID(id);
    ASSERT_NE(g, nullptr);
    g->arbeit = c.arbeit;
    // These two values must not survive: distanz comes back as 5000 and v77[1] as 0, whatever was
    // set here.
    g->distanz = 17;
    g->v77[1] = 9;
    ASSERT_EQ(SaveAndLoad(), 1) << ls_LastError();
    g = gm_GetGebaeudeByID(id);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ls_fixture::V(g->arbeit), c.loaded);
    EXPECT_EQ(ls_fixture::V(g->distanz), 5000);
    EXPECT_EQ(ls_fixture::V(g->v77[1]), 0);
    EXPECT_EQ(ls_fixture::V(g->v149), -1);
    EXPECT_EQ(ls_fixture::V(g->v52[0]), 1);
    EXPECT_EQ(ls_fixture::V(g->v52[4]), 9);
    EXPECT_EQ(ls_fixture::V(g->kind_block[47]), 0x42);
    EXPECT_EQ(ls_fixture::V(g->d3obj), 0u);
  }
  ASSERT_EQ(rd_GetBKSizeCount(), 2);
  EXPECT_STREQ(rd_GetBKSizeEntry(0)->name, "bk_WOHNSITZ_KL");
  EXPECT_EQ(rd_GetBKSizeEntry(1)->lo[2], -4.0f);
}

TEST_F(LsTest, ColourAndHeadNumberAreStoredRelative) {
  ls_fixture::Build();
  // Two rules are tested: a farbe of 1342 is stored as 0, and a portrait is stored as its distance
  // from gm_CharacterIconBase.
  gm_Spieler[0].farbe = 1342;
  gm_CharacterIconBase = 100;
  gm_Spieler[3].portrait = 107;
  ASSERT_EQ(ls_SaveGame("s.sav", "s", LS_FLAG_CORE), 1);
  const std::vector<uint8_t> b = Inflated("s.sav");
  // The first person (slot 0): its colour after 81 bytes of its record.
  int32_t farbe;
  std::memcpy(&farbe, b.data() + PersonsAt(b) + 46 + 81, 4);
  EXPECT_EQ(farbe, 0);
  Reset();
  // Moving the base between save and load tells a relative number from an absolute one: 107 - 100
  // = 7 is stored, and 200 + 7 = 207 is loaded.
  gm_CharacterIconBase = 200;
  ASSERT_EQ(ls_LoadGame("s.sav"), 1) << ls_LastError();
  EXPECT_EQ(ls_fixture::V(gm_Spieler[0].farbe), 1342);
  EXPECT_EQ(ls_fixture::V(gm_Spieler[3].portrait), 207);
  // The base is global, so it goes back to 0 for the tests that follow.
  gm_CharacterIconBase = 0;
}

// Files of older layouts load; what a version lacks gets its default.
TEST_F(LsTest, OlderLayoutsLoad) {
  // Each flag says whether a file of that version carries the field; where it is false, the checks
  // below expect the default. 65574 has none of them, and from 65604 on all are there.
  struct Case {
    int32_t version;
    bool has_family_name, has_ref, has_closing, has_end_ints, has_price, has_block8b, has_dyn6;
  } cases[] = {
      {65574, false, false, false, false, false, false, false},
      {65593, true, false, true, false, true, true, true},
      {65601, true, true, true, false, true, true, true},
      {65604, true, true, true, true, true, true, true},
      {65607, true, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Reset();
    ls_fixture::Sample s = ls_fixture::Build();
    // The values set here differ from the defaults, so a carried field cannot be mistaken for a
    // missing one: ref is 77 against -1, flags2 is 5 against 1.
    s.local->ref = 77;
    s.local->werte[0] = 9;
    s.haus->preisfaktor = 1.5f;
    s.haus->flags2 = 5;
    s.haus->v165 = 6;
    gm_Dynastien[0].werte[5] = 606;
    const int32_t haus = s.haus->id, kind = s.kind->id;
    ls_fixture::OldFile layout;
    layout.version = c.version;
    ASSERT_TRUE(WriteFile("old.sav", ls_fixture::WriteOld(layout)));
    Reset();
    ASSERT_EQ(ls_LoadGame("old.sav"), 1) << ls_LastError();
    EXPECT_EQ(ls_Version, c.version);
    const Spieler& p = gm_Spieler[3];
    EXPECT_STREQ(p.vorname, "Jakob");
    EXPECT_STREQ(p.name, c.has_family_name ? "Fugger" : "");
    EXPECT_EQ(ls_fixture::V(p.ref), c.has_ref ? 77 : -1);
    EXPECT_EQ(ls_fixture::V(p.werte[0]), c.has_ref ? 9 : 4);
    EXPECT_EQ(ls_fixture::V(p.schluss[3]), c.has_closing ? 'B' : 0);
    // Persons keep their slot through a save, unlike objects, which are moved together.
    EXPECT_EQ(ls_fixture::V(gm_Spieler[700].id), kind);
    GebaeudeINST* g = gm_GetGebaeudeByID(haus);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(ls_fixture::V(g->preisfaktor), c.has_price ? 1.5f : 0.0f);
    EXPECT_EQ(ls_fixture::V(g->flags2), c.has_end_ints ? 5 : 1);
    EXPECT_EQ(ls_fixture::V(g->v165), c.has_end_ints ? 6 : -1);
    EXPECT_EQ(ls_fixture::V(g->kind_block[47]), 0x42);
    EXPECT_EQ(ls_fixture::V(gm_Staedte[0].block8b[7]), c.has_block8b ? 0x77 : 0);
    EXPECT_EQ(ls_fixture::V(gm_Staedte[0].block208[100]), 0x5A);
    EXPECT_EQ(ls_fixture::V(gm_Dynastien[0].werte[5]), c.has_dyn6 ? 606 : 0);
    // This entry is expected from every version. It lies behind werte[5], which the oldest layout
    // lacks, so it would be wrong if the reader took the shorter record for a full one.
    EXPECT_EQ(ls_fixture::V(gm_Dynastien[0].werte[22]), 122);
    EXPECT_EQ(ls_fixture::V(gm_Dynastien[0].v160), 77);
    EXPECT_EQ(ls_fixture::V(gm_Maerkte[0].eintrag[0].v44), 3.25f);
  }
}

// Counts, slots and links that would write past a table or tie records in
// knots are refused by the check pass.
TEST_F(LsTest, BadSectionContentsAreRefused) {
  // spoil damages the freshly built sample in memory, and reason is a piece of the message that
  // the load must then leave.
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
    int goods = 0;  // extra goods: a town of thousands of ids
  } cases[] = {
      {"person slot twice", [] { gm_Spieler[5].slot = 3; gm_Spieler[3].slot = 3; }, "persons"},
      {"same id twice", [] { gm_Spieler[5].id = gm_Spieler[3].id; }, "twice"},
      {"object in its own container",
       [] {
         // b is put into a, and then a into b, so following the parents never reaches a person.
         ObjekteINST* a = gm_AllocObjekt(gm_Spieler[3].id, ls_fixture::kLager, 1);
         ObjekteINST* b = gm_AllocObjekt(a->id, ls_fixture::kLager, 1);
         a->parent = b->id;
       },
       "own container"},
      {"building owner past the persons", [] { lpGebaeudeINST[0].owner = 900; }, "buildings"},
      {"unterminated town name", [] { std::memset(gm_Staedte[2].name, 'x', 32); }, "towns"},
      {"unterminated first name", [] { std::memset(gm_Spieler[5].vorname, 'x', 16); }, "persons"},
      {"the last of thousands of objects with the first one's id",
       [] {
         int first = -1, last = -1;
         // The first used slot goes into first and each later one into last, so at the end last is
         // the highest used slot. At least two objects are needed, which the 4000 goods ensure.
         for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
           if (lpObjekteINST[i].prot) (first < 0 ? first : last) = i;
         lpObjekteINST[last].id = lpObjekteINST[first].id;
       },
       "twice", 4000},
      {"a building with an object's id", [] { lpGebaeudeINST[0].id = lpObjekteINST[0].id; }, "twice", 4000},
      {"a container loop among thousands of objects",
       [] {
         // A loop of three: c lies in b, b in a, and a in c.
         ObjekteINST* a = gm_AllocObjekt(gm_Spieler[3].id, ls_fixture::kLager, 1);
         ObjekteINST* b = gm_AllocObjekt(a->id, ls_fixture::kLager, 1);
         ObjekteINST* c = gm_AllocObjekt(b->id, ls_fixture::kLager, 1);
         a->parent = c->id;
       },
       "own container", 4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    ls_fixture::Build(c.goods);
    ASSERT_GE(gm_ObjectCount, c.goods);
    c.spoil();
    // Saving damaged data must succeed; it is the load that has to refuse it.
    ASSERT_EQ(ls_SaveGame("bad.sav", "b", LS_FLAG_CORE), 1) << ls_LastError();
    EXPECT_EQ(ls_LoadGame("bad.sav"), 0);
    // Checking the reason keeps a case from passing because the file was refused for something
    // else.
    EXPECT_NE(std::string(ls_LastError()).find(c.reason), std::string::npos) << ls_LastError();
  }
}

TEST_F(LsTest, CountsPastTheirTablesAreRefused) {
  ls_fixture::Build();
  ASSERT_EQ(ls_SaveGame("s.sav", "s", LS_FLAG_CORE), 1);
  const std::vector<uint8_t> good = Inflated("s.sav");
  // Counting back from the persons, the 16 dynasties take 2432 bytes, the two site sizes 192 and
  // their count 4.
  const size_t persons = PersonsAt(good);
  // The site size count lies just before the dynasties.
  const size_t sites = persons - 16 * 152 - 4 - 2 * 96;
  int32_t n;
  std::memcpy(&n, good.data() + sites, 4);
  // The sample has two site sizes, so reading 2 here shows that the offset hits the count.
  ASSERT_EQ(n, 2);
  // Each row overwrites one count in a copy of the good file with a value one above its table's
  // size. The person count lies two bytes into its section.
  struct Case {
    size_t at;
    int32_t value;
    const char* reason;
  } cases[] = {
      {sites, RD_MAX_BKSIZES + 1, "site size count"},
      {persons + 2, GM_MAX_SPIELER + 1, "persons"},
      {kHeader + 75 + 4 + 4 * 51 * 0, 0, ""},  // placeholder replaced below
  };
  // The building count: after the objects.
  std::memcpy(&n, good.data() + kHeader + 75, 4);
  // The objects come before the building count, so its place depends on how many were saved and is
  // filled in only now.
  cases[2] = {kHeader + 75 + 4 + static_cast<size_t>(n) * 51, GM_MAX_GEBAEUDE + 1, "buildings"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    ASSERT_TRUE(WriteFile("bad.sav", bad));
    EXPECT_EQ(ls_LoadGame("bad.sav"), 0);
    EXPECT_NE(std::string(ls_LastError()).find(c.reason), std::string::npos) << ls_LastError();
  }
}
