// Scene object tagging: names into tags over a small prototype table, the
// links attach makes, the delete hook, the universe maps and the lighting
// presets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3.h"
#include "d3_lights.h"
#include "gm.h"
#include "gm_services.h"
#include "init_tag.h"
#include "menu_options.h"
#include "sv_pick.h"

namespace {

enum : int { kSchmiede = 3, kHausBB = 5, kMarkt = 9, kKarrenUpper = 12, kKarrenLower = 20, kFass = 730 };

class TagTest : public ::testing::Test {
 protected:
  std::vector<GebaeudePROT> geb = std::vector<GebaeudePROT>(GM_MAX_GEB_PROT);
  std::vector<ObjektePROT> obj = std::vector<ObjektePROT>(GM_MAX_OBJ_PROT);
  GebaeudePROT* saved_geb = nullptr;
  ObjektePROT* saved_obj = nullptr;
  std::vector<tp_d3object*> objects;

  void SetUp() override {
    saved_geb = lpGebaeudePROT;
    saved_obj = lpObjektePROT;
    lpGebaeudePROT = geb.data();
    lpObjektePROT = obj.data();
    Name(geb[kSchmiede].name, "SCHMIEDE");
    Name(geb[kHausBB].name, "HAUS_BB");
    Name(geb[kMarkt].name, "MARKT");
    geb[kMarkt].kind = 10;
    geb[kSchmiede].kind = 1;
    // A full 32-character name without its terminator.
    std::memset(geb[40].name, 'W', sizeof geb[40].name);
    Name(obj[kKarrenUpper].name, "KARREN");
    Name(obj[kKarrenLower].name, "karren");
    Name(obj[kFass].name, "FASS");
    sv_ClearObjectTags();
  }
  void TearDown() override {
    for (tp_d3object* o : objects) {
      sv_TagObject(o, SV_TAG_NONE, nullptr);
      delete o->draw;
      delete o;
    }
    sv_ClearObjectTags();
    lpGebaeudePROT = saved_geb;
    lpObjektePROT = saved_obj;
    init_KillGfxInfo = nullptr;
  }
  static void Name(char* to, const char* name) { std::strncpy(to, name, 32); }

  tp_d3object* Object(const char* name, int type = D3_MESH, bool draw = false) {
    auto* o = new tp_d3object{};
    d3_InitObject(o);
    std::snprintf(o->name, sizeof o->name, "%s", name);
    o->type = o->parked_type = type;
    if (type == D3_HIDDEN) o->parked_type = D3_MESH;
    if (draw) o->draw = new tp_objectdrawdata{};
    objects.push_back(o);
    return o;
  }
};

constexpr int32_t Geb(int p) { return INIT_TAG_GEBAEUDE << 24 | p; }
constexpr int32_t Obj(int p) { return INIT_TAG_OBJEKT << 24 | p; }
constexpr int32_t kOld = 0x5A5A;

struct NameCase {
  const char* name;
  int result;
  int32_t tag;  // after the call; kOld: unchanged
};

TEST_F(TagTest, NamesTable) {
  const NameCase cases[] = {
      {"gb_SCHMIEDE", 1, Geb(kSchmiede)},
      {"GB_schmiede", 1, Geb(kSchmiede)},       // prefix and name without case
      {"gb_SCHMIEDE_B", 1, Geb(kSchmiede)},     // a variant tags as its kind
      {"gb_SCHMIEDE_H", 1, Geb(kSchmiede)},
      {"gb_SCHMIEDE_I", 0, kOld},               // past "_H": part of the name
      {"gb_SCHMIEDE_b", 0, kOld},               // variants are capitals
      {"gb_SCHMIEDE_BB", 0, kOld},              // two letters stay
      {"gb_HAUS_BB", 1, Geb(kHausBB)},          // ... and match a prototype that bears them
      {"gb_HAUS_BB_C", 1, Geb(kHausBB)},
      {"gb_SCHMIEDE_B_C", 0, kOld},             // only the last suffix goes
      {"gb_", 0, kOld},
      {"gb_B", 0, kOld},                        // no underscore in the rest: nothing cut
      {"!gb_SCHMIEDE", 0, kOld},                // hidden buildings are not recognised
      {"ob_KARREN", 1, Obj(kKarrenUpper)},      // the first in index order
      {"ob_karren", 1, Obj(kKarrenUpper)},
      {"!ob_KARREN", 1, Obj(kKarrenUpper)},     // a hidden object tags like the visible one
      {"xOB_Fass_A", 1, Obj(kFass)},            // any one character before "ob"; the last prototype
      {"xyob_FASS", 0, kOld},
      {"ob_", 0, kOld},                         // the empty names of free slots match nothing
      {"ob_SCHMIEDE", 0, kOld},                 // objects are not looked up among buildings
      {"gb_KARREN", 0, kOld},
      {"gb_KONTOR_LANDSBERG", 1, Geb(INIT_KONTOR_PROT)},
      {"gb_ALTESKONTORHAUS_C", 1, Geb(INIT_KONTOR_PROT)},
      {"ob_KONTOR", 0, kOld},                   // trading offices are buildings only
      {"KONTOR_SCHMIEDE", 0, kOld},
      {"SCHMIEDE", 0, kOld},                    // no underscore: tag kept
      {"", 0, kOld},
      {"gb_WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 1, Geb(40)},  // a full-length prototype name
      {"gb_WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", 0, kOld},
  };
  for (const NameCase& c : cases) {
    tp_d3object* o = Object(c.name);
    o->game_tag = kOld;
    EXPECT_EQ(init_TagSceneObject(o), c.result) << c.name;
    EXPECT_EQ(o->game_tag, c.tag) << c.name;
    EXPECT_STREQ(o->name, c.name) << "tagging leaves the name";
  }
  EXPECT_EQ(init_TagSceneObject(nullptr), 0);
}

TEST_F(TagTest, LongNamesStayInTheirField) {
  // 63 characters and a name filling all 64 bytes without a terminator.
  std::string n63 = "gb_KONTOR_" + std::string(53, 'X');
  ASSERT_EQ(n63.size(), 63u);
  tp_d3object* a = Object(n63.c_str());
  EXPECT_EQ(init_TagSceneObject(a), 1);
  EXPECT_EQ(a->game_tag, Geb(INIT_KONTOR_PROT));

  tp_d3object* b = Object("");
  std::memcpy(b->name, "gb_SCHMIEDE_", 12);
  std::memset(b->name + 12, 'Y', sizeof b->name - 12);
  EXPECT_EQ(init_TagSceneObject(b), 0);
  std::memcpy(b->name + sizeof b->name - 6, "KONTOR", 6);  // the 64th byte is never read
  EXPECT_EQ(init_TagSceneObject(b), 0);
  std::memcpy(b->name + sizeof b->name - 7, "KONTOR", 6);
  EXPECT_EQ(init_TagSceneObject(b), 1);

  // The tagging cuts a variant of a 63-character name too.
  std::string v = "gb_KONTOR_" + std::string(51, 'Z') + "_B";
  tp_d3object* c = Object(v.c_str());
  EXPECT_EQ(init_TagSceneObject(c), 1);
  EXPECT_STREQ(c->name, v.c_str());
}

TEST_F(TagTest, NoPrototypesOnlyTheTradingOffice) {
  lpGebaeudePROT = nullptr;
  lpObjektePROT = nullptr;
  tp_d3object* a = Object("gb_SCHMIEDE");
  tp_d3object* b = Object("gb_KONTOR_X");
  tp_d3object* c = Object("ob_KARREN");
  EXPECT_EQ(init_TagSceneObject(a), 0);
  EXPECT_EQ(init_TagSceneObject(b), 1);
  EXPECT_EQ(b->game_tag, Geb(INIT_KONTOR_PROT));
  EXPECT_EQ(init_TagSceneObject(c), 0);
  EXPECT_EQ(a->game_tag, -1);  // a new scene object carries no tag
}

TEST_F(TagTest, AttachBuilding) {
  GebaeudeINST g{};
  g.prot = kSchmiede;
  tp_d3object* o = Object("Haus07", D3_MESH, true);
  EXPECT_EQ(init_AttachSceneObject(o, &g, INIT_TAG_GEBAEUDE), 1);
  EXPECT_STREQ(o->name, "gb_SCHMIEDE");
  EXPECT_EQ(o->game_tag, Geb(kSchmiede));
  EXPECT_EQ(o->klass, 3);
  EXPECT_EQ(d3_HandleObject(g.d3obj), o);
  int kind = 0;
  EXPECT_EQ(sv_ObjectTag(o, &kind), &g);
  EXPECT_EQ(kind, SV_TAG_BUILDING);
  ASSERT_NE(o->draw, nullptr);
  EXPECT_EQ(o->draw->dispose_hook, &init_OnSceneObjectDelete);

  // Through the game model's entry as the model calls it.
  init_InstallTag();
  ASSERT_NE(gm_Svc.init_AttachSceneObject, nullptr);
  GebaeudeINST h{};
  h.prot = kHausBB;
  tp_d3object* p = Object("x");
  gm_Svc.init_AttachSceneObject(d3_ObjectHandle(p), &h, INIT_TAG_GEBAEUDE);
  EXPECT_STREQ(p->name, "gb_HAUS_BB");
  EXPECT_EQ(p->game_tag, Geb(kHausBB));
  EXPECT_EQ(sv_ObjectTag(p, &kind), &h);
  EXPECT_EQ(p->draw, nullptr);  // no draw data: no hook to install
}

TEST_F(TagTest, AttachMarketIsUnpickable) {
  GebaeudeINST g{};
  g.prot = kMarkt;
  tp_d3object* o = Object("m", D3_MESH);
  o->klass = 3;
  o->group_mask = 1;
  EXPECT_EQ(init_AttachSceneObject(o, &g, INIT_TAG_GEBAEUDE), 1);
  EXPECT_EQ(o->klass, 0);
  EXPECT_EQ(o->group_mask, 0);
  EXPECT_EQ(o->game_tag, Geb(kMarkt));
}

TEST_F(TagTest, AttachShowsHiddenBuildingsUnlessStatusBitZero) {
  struct Case {
    int type;
    uint16_t flags;
    int type_after;
  };
  const Case cases[] = {
      {D3_HIDDEN, 0, D3_MESH},    // shown with its subtree
      {D3_HIDDEN, 1, D3_HIDDEN},  // bit 0 set: stays hidden
      {D3_HIDDEN, 2, D3_MESH},
      {D3_MESH, 1, D3_MESH},
  };
  for (const Case& c : cases) {
    GebaeudeINST g{};
    g.prot = kSchmiede;
    g.flags = c.flags;
    tp_d3object* o = Object("!gb_SCHMIEDE", c.type);
    tp_d3object* door = Object("tuer", D3_HIDDEN);
    o->child = door;
    door->parent = o;
    EXPECT_EQ(init_AttachSceneObject(o, &g, INIT_TAG_GEBAEUDE), 1);
    EXPECT_EQ(o->type, c.type_after) << c.flags;
    if (c.type == D3_HIDDEN) {
      EXPECT_EQ(door->type, c.type_after) << "the subtree follows";
    }
    EXPECT_STREQ(o->name, "gb_SCHMIEDE");
    o->child = nullptr;
  }
}

TEST_F(TagTest, AttachObjectAndRefusals) {
  ObjekteINST k{};
  k.prot = kKarrenLower;
  tp_d3object* o = Object("karre", D3_MESH, true);
  // The name is the prototype's; the tag the first prototype of that name.
  EXPECT_EQ(init_AttachSceneObject(o, &k, INIT_TAG_OBJEKT), 1);
  EXPECT_STREQ(o->name, "ob_karren");
  EXPECT_EQ(o->game_tag, Obj(kKarrenUpper));
  EXPECT_EQ(o->klass, 4);
  int kind = 0;
  EXPECT_EQ(sv_ObjectTag(o, &kind), &k);
  EXPECT_EQ(kind, SV_TAG_ITEM);

  // A free prototype slot names "ob_" and tags nothing, but links.
  ObjekteINST leer{};
  tp_d3object* e = Object("e");
  EXPECT_EQ(init_AttachSceneObject(e, &leer, INIT_TAG_OBJEKT), 0);
  EXPECT_STREQ(e->name, "ob_");
  EXPECT_EQ(e->game_tag, -1);
  EXPECT_EQ(sv_ObjectTag(e, &kind), &leer);

  tp_d3object* n = Object("person");
  EXPECT_EQ(init_AttachSceneObject(n, &k, 3), 0);
  EXPECT_EQ(init_AttachSceneObject(n, nullptr, INIT_TAG_OBJEKT), 0);
  EXPECT_EQ(init_AttachSceneObject(nullptr, &k, INIT_TAG_OBJEKT), 0);
  EXPECT_STREQ(n->name, "person");
  EXPECT_EQ(sv_ObjectTag(n, &kind), nullptr);
}

TEST_F(TagTest, CartFigureKeepsItsPersonsName) {
  // The game model attaches a cart's figure, then names it after the cart.
  const gm_Services saved = gm_Svc;
  gm_Svc.d3_SetObjectName = nullptr;
  init_InstallTag();
  ASSERT_NE(gm_Svc.d3_SetObjectName, nullptr);
  ObjekteINST k{};
  k.prot = kKarrenUpper;
  tp_d3object* figure = Object("figur");
  const gm_handle h = d3_ObjectHandle(figure);
  gm_Svc.init_AttachSceneObject(h, &k, INIT_TAG_OBJEKT);
  gm_Svc.d3_SetObjectName(h, "sp_5001");
  EXPECT_STREQ(figure->name, "sp_5001");
  EXPECT_EQ(figure->game_tag, Obj(kKarrenUpper));
  int kind = 0;
  EXPECT_EQ(sv_ObjectTag(figure, &kind), &k);
  gm_Svc = saved;
}

std::vector<tp_d3object*> g_killed;

TEST_F(TagTest, DeleteHookForgetsTheObject) {
  GebaeudeINST g{};
  g.prot = kSchmiede;
  tp_d3object* o = Object("h", D3_MESH, true);
  init_AttachSceneObject(o, &g, INIT_TAG_GEBAEUDE);
  g_killed.clear();
  init_KillGfxInfo = [](tp_d3object* x) { g_killed.push_back(x); };
  o->draw->dispose_hook(o);
  EXPECT_EQ(g_killed, std::vector<tp_d3object*>{o});
  int kind = 0;
  EXPECT_EQ(sv_ObjectTag(o, &kind), nullptr);
  init_KillGfxInfo = nullptr;
  init_OnSceneObjectDelete(o);  // no icons, no quad tree: nothing to do
  init_OnSceneObjectDelete(nullptr);
}

TEST(TagMaps, ResetClearsEveryEntryAndTheRoom) {
  ObjekteINST room{};
  std::memset(init_GebaeudeUniverse, 3, sizeof init_GebaeudeUniverse);
  std::memset(init_ObjektUniverse, 0, sizeof init_ObjektUniverse);
  init_CurrentRoomObject = &room;
  init_ResetSceneMaps();
  for (int8_t u : init_GebaeudeUniverse) EXPECT_EQ(u, -1);
  for (int8_t u : init_ObjektUniverse) EXPECT_EQ(u, -1);
  EXPECT_EQ(init_CurrentRoomObject, nullptr);
  EXPECT_EQ(sizeof init_GebaeudeUniverse, 72u);
  EXPECT_EQ(sizeof init_ObjektUniverse, 731u);
}

struct Preset {
  float diffuse[3];
  float factor[8];
};
// The presets as written down, checked against the tables and against what
// the engine holds after each is applied.
constexpr Preset kRoom{{1.5f, 1.2f, 1.6f}, {0, 0.001f, 0.504f, 0.001f, 0.001f, 0.906f, 0.000012f, 0.05505f}};
constexpr Preset kDefault{{1.2f, 1.3f, 1.3f}, {0, 0.001f, 0.193f, 0.001f, 0.001f, 0.906f, 0.000011f, 0.008f}};

void ExpectEngineHolds(const Preset& p) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d3d_MaterialColour[i], p.diffuse[i]) << i;
    EXPECT_EQ(d3_AttenBase[i], p.factor[i]) << i;
    EXPECT_EQ(d3_AttenPerFactor[i], p.factor[3 + i]) << i;
  }
  EXPECT_EQ(d3_ParallelScale, p.factor[6]);
  EXPECT_EQ(d3_PointScale, p.factor[7]);
}

TEST(TagTables, LightingPresets) {
  const struct {
    const init_LightPreset& table;
    const Preset& expected;
  } cases[] = {{init_RoomLighting, kRoom}, {init_DefaultLighting, kDefault}};
  float colour[3], base[3], per[3];
  std::memcpy(colour, d3d_MaterialColour, sizeof colour);
  std::memcpy(base, d3_AttenBase, sizeof base);
  std::memcpy(per, d3_AttenPerFactor, sizeof per);
  const float parallel = d3_ParallelScale, point = d3_PointScale;
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.table.diffuse[i], c.expected.diffuse[i]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.table.factor[i], c.expected.factor[i]) << i;
  }
  // Each preset replaces all of the other's values.
  init_SetRoomLighting();
  ExpectEngineHolds(kRoom);
  init_SetDefaultLighting();
  ExpectEngineHolds(kDefault);
  init_SetRoomLighting();
  ExpectEngineHolds(kRoom);
  // The engine's start values come back whole once a game has ended.
  init_SetEngineLighting();
  ExpectEngineHolds(Preset{{colour[0], colour[1], colour[2]}, {base[0], base[1], base[2], per[0], per[1], per[2], parallel, point}});
  init_SetRoomLighting();
  // The DirectDraw build keeps whatever the engine holds.
  menu_DDrawBuild = 1;
  init_SetDefaultLighting();
  ExpectEngineHolds(kRoom);
  menu_DDrawBuild = 0;
  std::memcpy(d3d_MaterialColour, colour, sizeof colour);
  std::memcpy(d3_AttenBase, base, sizeof base);
  std::memcpy(d3_AttenPerFactor, per, sizeof per);
  d3_ParallelScale = parallel;
  d3_PointScale = point;
}

TEST(TagTables, VariantSuffixes) {
  const char* const expected[] = {"_A", "_B", "_C", "_D", "_E", "_F", "_G", "_H"};
  ASSERT_EQ(INIT_VARIANT_SUFFIXES, 8);
  for (int i = 0; i < INIT_VARIANT_SUFFIXES; ++i) EXPECT_STREQ(init_VariantSuffix[i], expected[i]);
}

}  // namespace
