// Prototype files, model start-up, the cross index, market blocks, lookups
// and resetting the instance tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "err.h"
#include "gm_fixture.h"
#include "pl_sys.h"

namespace {

std::vector<std::string> g_boxes;
int Capture(const char* text, const char*, unsigned) {
  g_boxes.push_back(text);
  return PL_IDOK;
}
void NoExit() {}

void WriteBytes(const char* name, const void* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// gm_Open on files the test writes; the error handler's messages captured.
struct GmOpen : ::testing::Test {
  std::vector<GebaeudePROT> geb = std::vector<GebaeudePROT>(GM_MAX_GEB_PROT);
  std::vector<ObjektePROT> obj = std::vector<ObjektePROT>(GM_MAX_OBJ_PROT);
  void SetUp() override {
    m_init(64);
    gm_Svc = gm_Services{};
    std::memset(geb.data(), 0, geb.size() * sizeof(GebaeudePROT));
    std::memset(obj.data(), 0, obj.size() * sizeof(ObjektePROT));
    g_boxes.clear();
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Capture);
  }
  void TearDown() override {
    gm_Close();
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    m_shutdown();
  }
  void WriteGeb(size_t size) { WriteBytes("A_Geb.dat", geb.data(), size); }
  void WriteObj(size_t size) { WriteBytes("A_Obj.dat", obj.data(), size); }
  static constexpr size_t kGeb = sizeof(GebaeudePROT) * GM_MAX_GEB_PROT;
  static constexpr size_t kObj = sizeof(ObjektePROT) * GM_MAX_OBJ_PROT;
};

}  // namespace

TEST_F(GmOpen, ReadsBothFilesAndCountsFixedRooms) {
  std::snprintf(geb[1].name, 32, "Bauernhof");
  std::snprintf(geb[2].name, 32, "Schmiede");
  geb[2].kind = 14;
  geb[1].raeume = 1;
  // Fixed rooms: kind 2 or 6, bit 15, not the outside area 253; over all 64
  // slots, whatever the used count and a 0 or 0xFFFF on the way.
  const uint16_t slots[] = {0x8000 | 10, 0x8000 | 253, 11, 0x8000 | 12, 0xFFFF, 0x8000 | 13, 0, 0x8000 | 10};
  std::memcpy(geb[1].slots, slots, sizeof slots);
  geb[1].slots_used = 2;
  geb[1].basiswert = 0x01020304;
  obj[10].kind = 2;
  obj[11].kind = 6;
  obj[12].kind = 6;
  obj[13].kind = 5;
  obj[253].kind = 2;
  std::snprintf(obj[300].name, 32, "Kiste");
  obj[300].preis = 77;
  WriteGeb(kGeb);
  WriteObj(kObj);

  ASSERT_EQ(gm_Open("./"), 0);
  EXPECT_EQ(lpGebaeudePROT[1].raeume, 1 + 3);
  EXPECT_EQ(lpGebaeudePROT[2].raeume, 0);
  EXPECT_EQ(+lpGebaeudePROT[1].basiswert, 0x01020304);
  EXPECT_STREQ(lpGebaeudePROT[2].name, "Schmiede");
  EXPECT_EQ(lpGebaeudePROT[2].kind, 14);
  EXPECT_STREQ(lpObjektePROT[300].name, "Kiste");
  EXPECT_EQ(+lpObjektePROT[300].preis, 77);
  EXPECT_EQ(gm_ObjectCount, 0);
  EXPECT_TRUE(g_boxes.empty());
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) EXPECT_EQ(lpGebaeudeINST[i].prot, 0);
}

TEST_F(GmOpen, MissingOrMisSizedFilesAreRefused) {
  const struct {
    long geb, obj;  // size written, -1 = no file
    int want;
    const char* name;
  } cases[] = {
      {-1, kObj, -3, nullptr},
      {kGeb, -1, -6, nullptr},
      {kGeb - 1, kObj, -3, "A_Geb.dat"},
      {kGeb + 1, kObj, -3, "A_Geb.dat"},
      {0, kObj, -3, "A_Geb.dat"},
      {kGeb, kObj - 65, -6, "A_Obj.dat"},
      {kGeb, kObj + 100, -6, "A_Obj.dat"},
  };
  std::snprintf(geb[5].name, 32, "Rathaus");
  std::snprintf(obj[7].name, 32, "Fass");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.geb << " " << c.obj);
    std::remove("A_Geb.dat");
    std::remove("A_Obj.dat");
    if (c.geb >= 0) {
      std::vector<char> bytes(reinterpret_cast<char*>(geb.data()), reinterpret_cast<char*>(geb.data()) + kGeb);
      bytes.resize(static_cast<size_t>(c.geb), 0);
      WriteBytes("A_Geb.dat", bytes.data(), bytes.size());
    }
    if (c.obj >= 0) {
      std::vector<char> bytes(reinterpret_cast<char*>(obj.data()), reinterpret_cast<char*>(obj.data()) + kObj);
      bytes.resize(static_cast<size_t>(c.obj), 0);
      WriteBytes("A_Obj.dat", bytes.data(), bytes.size());
    }
    g_boxes.clear();
    EXPECT_EQ(gm_Open("./"), c.want);
    if (c.name) {
      ASSERT_EQ(g_boxes.size(), 1u);
      EXPECT_NE(g_boxes[0].find(c.name), std::string::npos) << g_boxes[0];
    } else {
      EXPECT_TRUE(g_boxes.empty());
    }
    // A refused file leaves nothing half read, and the model finds nothing in it.
    if (c.want == -3) EXPECT_EQ(gm_GetGebaeudeProtByName("Rathaus"), 0);
    else EXPECT_EQ(gm_GetGebaeudeProtByName("Rathaus"), 5);
    EXPECT_EQ(gm_GetObjektProtByName("Fass"), 0);
    gm_Close();
    EXPECT_EQ(lpGebaeudePROT, nullptr);
    EXPECT_EQ(lpObjekteINST, nullptr);
  }
}

TEST_F(GmOpen, LookupsBeforeOpenFindNothing) {
  EXPECT_EQ(gm_GetGebaeudeProtByName("x"), 0);
  EXPECT_EQ(gm_GetObjektProtByName("x"), 0);
  int out[72];
  EXPECT_EQ(gm_GetGebaeudeProtsOfKind(0, out), 0);
  GebaeudeINST g{};
  EXPECT_EQ(gm_CollectProdObjekte(&g), 1);
  EXPECT_EQ(gm_IsUpgradeObjekt(5), 0);
  gm_ResetObjekte();
  gm_ResetGebaeude();
  gm_Close();  // null tables are skipped
}

// ---- on an open model --------------------------------------------------------

using gm_fixture::Geb;
using gm_fixture::Obj;

TEST_F(GmTest, NameLookupsIgnoreCase) {
  Geb(3, 1, {}, "Wohnhaus");
  Geb(9, 1, {}, "WOHNHAUS");  // a later equal name is never found
  Geb(10, 2, {}, "Residenz");
  Obj(400, 9, "Taler");
  Obj(401, 8, "Kerze");
  // A name that fills all 32 bytes without a terminator.
  std::memcpy(lpObjektePROT[402].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
  const struct {
    const char* name;
    int geb, obj;
  } cases[] = {
      {"Wohnhaus", 3, 0},   {"wOhNhAuS", 3, 0}, {"residenz", 10, 0},
      {"taler", 0, 400},    {"KERZE", 0, 401},  {"Kerz", 0, 0},
      {"Kerzen", 0, 0},     {"nothing", 0, 0},  {"abcdefghijklmnopqrstuvwxyz012345", 0, 402},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gm_GetGebaeudeProtByName(c.name), c.geb);
    EXPECT_EQ(gm_GetObjektProtByName(c.name), c.obj);
  }
  EXPECT_EQ(gm_GetObjektProtByName(nullptr), 0);
}

TEST_F(GmTest, PrototypesOfKindInIndexOrder) {
  for (int i = 0; i < GM_MAX_GEB_PROT; ++i) lpGebaeudePROT[i].kind = 0;
  Geb(4, 8, {});
  Geb(17, 8, {});
  Geb(71, 8, {});
  Geb(5, 9, {});
  int out[GM_MAX_GEB_PROT];
  ASSERT_EQ(gm_GetGebaeudeProtsOfKind(8, out), 3);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 17);
  EXPECT_EQ(out[2], 71);
  EXPECT_EQ(gm_GetGebaeudeProtsOfKind(0, out), 72 - 4);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(gm_GetGebaeudeProtsOfKind(200, out), 0);
}

TEST_F(GmTest, UpgradeObjectsByKind) {
  for (int kind = 0; kind < 40; ++kind) {
    Obj(500, kind);
    bool upgrade = kind == 1 || kind == 3 || kind == 4 || kind == 11 || kind == 26 || kind == 27 || kind == 28;
    EXPECT_EQ(gm_IsUpgradeObjekt(500), upgrade ? 1 : 0) << kind;
  }
  EXPECT_EQ(gm_IsUpgradeObjekt(-1), 0);
  EXPECT_EQ(gm_IsUpgradeObjekt(GM_MAX_OBJ_PROT), 0);
}

// A hand-made production chain: group 9 starts at building 20, a run of three
// prototypes of kind 5 (20, 21, 22); buildings 10 to 14 are a run of five of
// kind 7 that list the goods.
struct GmCross : GmTest {
  void SetUp() override {
    GmTest::SetUp();
    for (int i = 10; i <= 14; ++i) Geb(i, 7, {});
    for (int i = 20; i <= 22; ++i) Geb(i, 5, {});
    for (int o = 100; o <= 112; ++o) lpObjektePROT[o].gruppe = 9;
    lpObjektePROT[104].gruppe = 0;
    lpObjektePROT[105].gruppe = 200;  // beyond the group table
    Geb(10, 7, {101, 0, 107});               // a 0 entry does not end the walk
    Geb(12, 7, {100, 0xFFFF, 101, 0x8000 | 109, 105});
    Geb(14, 7, {102, 0x7FFF});               // no such object prototype
    lpGebaeudePROT[13].slots[0] = 110;       // beyond the used count
    lpGebaeudePROT[13].slots_used = 0;
    lpGebaeudePROT[11].slots[63] = 111;      // a used count beyond the record
    lpGebaeudePROT[11].slots_used = 200;
    gm_BuildCrossIndex();
  }
};

TEST_F(GmCross, ProducingBuildings) {
  const struct {
    int obj, geb;
  } cases[] = {
      {100, 21},  // third of five: 20 + (3 x 2) / 5
      {101, 20},  // the lowest candidate wins (first of five)
      {102, 22},  // fifth of five: 20 + (3 x 4) / 5
      {103, 20},  // listed nowhere: first building of its group
      {104, 0},   // group 0 has building 0
      {105, 4},   // an unknown group counts as 0: run 0..9 of kind 0, 0 + (10 x 2) / 5
      {107, 20},
      {109, 21},  // the fixed bit is not part of the prototype
      {110, 20},  // slots past the used count are not walked
      {111, 20 + (3 * 1) / 5},
      {112, 20},
  };
  for (const auto& c : cases) EXPECT_EQ(gm_ProdGebaeude[c.obj], c.geb) << c.obj;
}

TEST_F(GmCross, GroupTable) {
  const int want[25] = {0, 0, 0, 0, 0, 0, 41, 50, 47, 20, 33, 23, 53, 0, 30, 31, 32, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int g = 0; g < 25; ++g) EXPECT_EQ(gm_GruppenStart[g], want[g]) << g;
  for (int o = 0; o < GM_MAX_OBJ_PROT; ++o) EXPECT_LT(gm_ProdGebaeude[o], GM_MAX_GEB_PROT) << o;
}

TEST_F(GmCross, CollectsWhatTheChainMakes) {
  GebaeudeINST g{};
  g.prot = 21;
  ASSERT_EQ(gm_CollectProdObjekte(&g), 0);
  std::vector<int> got(gm_ProdListe, gm_ProdListe + gm_ProdListeAnzahl);
  // Made by 20 or 21 (kind 5, not above 21); 102 is made by 22.
  EXPECT_EQ(got, (std::vector<int>{100, 101, 103, 106, 107, 108, 109, 110, 111, 112}));
  g.prot = 20;
  ASSERT_EQ(gm_CollectProdObjekte(&g), 0);
  got.assign(gm_ProdListe, gm_ProdListe + gm_ProdListeAnzahl);
  EXPECT_EQ(got, (std::vector<int>{101, 103, 106, 107, 108, 110, 111, 112}));
  // Kind 7 makes nothing of this chain: only the other objects (made by
  // building 0 of kind 0) would be listed for a kind-0 building.
  g.prot = 12;
  ASSERT_EQ(gm_CollectProdObjekte(&g), 0);
  EXPECT_EQ(gm_ProdListeAnzahl, 0);
  // A kind-0 building at 4: everything made by 0 (all but 100..112, and 104)
  // and 105, made by 4.
  g.prot = 4;
  ASSERT_EQ(gm_CollectProdObjekte(&g), 0);
  EXPECT_EQ(gm_ProdListeAnzahl, GM_MAX_OBJ_PROT - 13 + 2);
}

// The market template of the five blocks, row by row as the town markets list it.
TEST_F(GmTest, MarketBlocksFromTheTemplate) {
  struct Row {
    std::vector<int> prot;
    std::vector<float> weight;
    std::vector<int> v12;
    std::vector<int> fremd;
    int stall;
  };
  const std::vector<int> pattern = {0, 0, 0, 40, 40, 80, 80};
  const std::vector<int> first15 = {15, 0, 0, 0, 0, 0, 0};
  const std::vector<float> w7 = {6, 3, 2, 1.5f, 1.2f, 1};
  auto seven = [&](int head, float hw, int from, int stall) {
    Row r;
    r.prot.push_back(head);
    r.weight.push_back(hw);
    for (int i = 0; i < 6; ++i) r.prot.push_back(from + i);
    r.weight.insert(r.weight.end(), w7.begin(), w7.end());
    r.v12 = pattern;
    r.fremd = first15;
    r.stall = stall;
    return r;
  };
  std::vector<Row> rows = {
      seven(468, 5, 341, 146),  seven(469, 20, 347, 146), seven(470, 10, 353, 147),
      seven(471, 20, 365, 148), seven(472, 10, 371, 148), seven(473, 10, 377, 147),
      {{464, 465, 466, 467, 458, 459, 460, 461, 462, 463},
       {50, 30, 20, 20, 20, 15, 20, 50, 40, 25},
       {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {15, 10, 10, 10, 20, 20, 20, 20, 20, 20},
       149},
      seven(474, 50, 359, 151),
      {{455, 456, 457}, {50, 10, 10}, {0, 0, 0}, {40, 30, 30}, 150},
  };
  rows[5].weight[1] = 12;  // 377: 12, 378: 6, 379: 2, ...
  rows[5].weight[2] = 6;

  // Block heads come from the first points of the town curves.
  for (int s = 0; s < GM_MAX_STAEDTE; ++s) {
    gm_Staedte[s].einwohner[0] = {1400, 1000 + s};
    gm_Staedte[s].einwohner[1] = {1410, 9999};
    gm_Staedte[s].prunk[0] = {1400, 50 + s};
  }
  std::memset(gm_Maerkte, 0x5A, sizeof gm_Maerkte);
  gm_InitMarktBloecke();
  for (int m = 0; m < GM_MAX_MAERKTE; ++m) {
    SCOPED_TRACE(m);
    const MarktBlock& b = gm_Maerkte[m];
    EXPECT_EQ(+b.einwohner, m < 4 ? 1000 + m : 0);
    EXPECT_EQ(+b.prunk, m < 4 ? 50 + m : 0);
    EXPECT_EQ(+b.einwohner_faktor, 1000);
    EXPECT_EQ(+b.prunk_faktor, 1000);
    int i = 0;
    for (const Row& r : rows) {
      for (size_t k = 0; k < r.prot.size(); ++k, ++i) {
        SCOPED_TRACE(i);
        const MarktEintrag& e = b.eintrag[i];
        EXPECT_EQ(+e.prot, r.prot[k]);
        EXPECT_EQ(+e.nachfrage, r.weight[k]);
        EXPECT_EQ(+e.v12, r.v12[k]);
        EXPECT_EQ(+e.versorgung_fremd, r.fremd[k]);
        EXPECT_EQ(+e.stand_raum, r.stall);
        // Everything else of the template is 0.
        MarktEintrag z = e;
        z.prot = 0;
        z.nachfrage = 0;
        z.v12 = 0;
        z.versorgung_fremd = 0;
        z.stand_raum = 0;
        const MarktEintrag zero{};
        EXPECT_EQ(std::memcmp(&z, &zero, sizeof z), 0);
      }
    }
    EXPECT_EQ(i, GM_MARKT_EINTRAEGE);
  }
}

// ---- resetting ------------------------------------------------------------------

namespace {

// A building set up by hand in slot `slot` with the given id.
GebaeudeINST* HandGeb(int slot, int32_t id) {
  GebaeudeINST& g = lpGebaeudeINST[slot];
  g.prot = 1;
  g.id = id;
  g.owner = g.possessor = 0xFFFF;
  return &g;
}

Spieler* HandPerson(int slot, int32_t id) {
  Spieler& p = gm_Spieler[slot];
  p.slot = static_cast<uint16_t>(slot);
  p.id = id;
  p.playermode = 4;
  return &p;
}

}  // namespace

TEST_F(GmTest, ResetObjekteEmptiesEveryContainer) {
  for (Spieler& p : gm_Spieler) {
    p.slot = GM_FREE_SLOT;
    p.id = -1;
  }
  gm_IdCounter = 1000;
  Obj(50, 2);
  Obj(51, 8);
  Obj(52, 8);
  GebaeudeINST* g = HandGeb(0, 900);
  Spieler* p = HandPerson(7, 901);
  ObjekteINST* raum = gm_AllocObjekt(900, 50, 1);
  ASSERT_NE(raum, nullptr);
  ASSERT_NE(gm_AllocObjekt(raum->id, 51, 4), nullptr);
  ASSERT_NE(gm_AllocObjekt(raum->id, 52, 4), nullptr);
  // Two objects of one prototype in one list, the later one in a lower slot:
  // a, b are made, a is freed, c takes a's slot behind b.
  ObjekteINST* a = gm_AllocObjekt(900, 51, 1);
  ASSERT_NE(a, nullptr);
  int32_t a_id = a->id;
  ASSERT_NE(gm_AllocObjekt(900, 51, 1), nullptr);
  ASSERT_EQ(gm_RemoveObjektByID(&g->inhalt, a_id), 0);
  ObjekteINST* c = gm_AllocObjekt(900, 51, 1);
  ASSERT_EQ(c, a);  // the freed slot again
  ASSERT_NE(gm_AllocObjekt(901, 52, 3), nullptr);
  ASSERT_NE(gm_AllocObjekt(901, 51, 1), nullptr);
  // An object whose parent is gone is freed directly.
  ObjekteINST* waise = gm_FindFreeObjektSlot();
  ASSERT_NE(waise, nullptr);
  waise->prot = 52;
  waise->id = gm_IdCounter++;
  waise->parent = 123456;
  ++gm_ObjectCount;
  ASSERT_EQ(gm_ObjectCount, 8);
  std::vector<int32_t> ids;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
    if (lpObjekteINST[i].prot) ids.push_back(+lpObjekteINST[i].id);

  gm_ResetObjekte();
  EXPECT_EQ(gm_ObjectCount, 0);
  for (int32_t id : ids) EXPECT_EQ(gm_GetObjektByID(id), nullptr) << id;
  EXPECT_EQ(+g->inhalt, 0u);
  EXPECT_EQ(+p->inventar, 0u);
  std::vector<char> zero(sizeof(ObjekteINST) * GM_MAX_OBJEKTE, 0);
  EXPECT_EQ(std::memcmp(lpObjekteINST, zero.data(), zero.size()), 0);
  // A new object starts an empty list again.
  ObjekteINST* n = gm_AllocObjekt(900, 51, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(gm_Obj(g->inhalt), n);
  EXPECT_EQ(+n->next, 0u);
}

TEST_F(GmTest, ResetGebaeudeFreesEveryBuilding) {
  for (Spieler& p : gm_Spieler) {
    p.slot = GM_FREE_SLOT;
    p.id = -1;
  }
  gm_IdCounter = 2000;
  Obj(51, 8);
  HandGeb(3, 950);
  HandGeb(200, 951);
  ASSERT_NE(gm_AllocObjekt(950, 51, 2), nullptr);
  gm_ResetGebaeude();
  std::vector<char> zero(sizeof(GebaeudeINST) * GM_MAX_GEBAEUDE, 0);
  EXPECT_EQ(std::memcmp(lpGebaeudeINST, zero.data(), zero.size()), 0);
  EXPECT_EQ(gm_GetGebaeudeByID(950), nullptr);
  EXPECT_EQ(gm_GetGebaeudeByID(951), nullptr);
  // Freeing the building freed its contents.
  EXPECT_EQ(gm_ObjectCount, 0);
}
