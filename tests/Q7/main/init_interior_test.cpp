// Interior scenes: the season floor, the people shown, the objects shown for
// the building's contents, the sounds and the purchase script's file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ch_fixture.h"
#include "d3.h"
#include "d3_scene.h"
#include "d3sm.h"
#include "d3_intern.h"
#include "d3sky.h"
#include "sv_weather.h"
#include "evt.h"
#include "vfs.h"
#include "gm.h"
#include "gm_fixture.h"
#include "init_interior.h"
#include "init_stadt.h"
#include "lc_location.h"
#include "sv_pick.h"

namespace {

using Slots = char[INIT_FLOOR_SLOTS][INIT_FLOOR_NAME];

// Zeroes all the slots before writing the given names, so slots past the list are empty strings.
// The season test compares every slot, including those. The list must hold no more than
// INIT_FLOOR_SLOTS names, since i is not checked against that limit; a name longer than a slot is
// cut by snprintf.
void Fill(Slots s, std::initializer_list<const char*> names) {
  // The size comes from the type because the parameter s is really a pointer to its first row;
  // sizeof s would clear only a few bytes.
  std::memset(s, 0, sizeof(Slots));
  int i = 0;
  for (const char* n : names) std::snprintf(s[i++], INIT_FLOOR_NAME, "%s", n);
}

// Bitmaps present: every base name, and the season variants of "gras".
int Exists(const char* name) {
  // A name without an underscore counts as present, and so does anything starting with "gras_".
  // "weg_SNOW" is therefore missing, which is why the winter row turns "weg_HERBST" into plain
  // "weg" while "gras" becomes "gras_SNOW".
  return std::strchr(name, '_') == nullptr || std::strncmp(name, "gras_", 5) == 0;
}

}  // namespace

TEST(InteriorSeasonFloor, SlotsFollowTheSeason) {
  struct Case {
    // The rows use 0 for the FRUEHLING marker, 1 for no marker, 2 for HERBST and 3 for SNOW.
    // Season 7 lies outside these and must leave the slots untouched.
    int season;
    std::initializer_list<const char*> before;
    std::initializer_list<const char*> after;
    // Number of slots whose text differs afterwards, as returned by the call. In the first row
    // "gras_SNOW" and "weg_HERBST" lose their markers and "sand" stays, which gives 2.
    int changed;
  };
  const Case cases[] = {
      // summer strips every marker
      {1, {"gras_SNOW", "weg_HERBST", "sand"}, {"gras", "weg", "sand"}, 2},
      {1, {"gras", "weg"}, {"gras", "weg"}, 0},
      // winter adds its marker where the bitmap exists, else the base name
      {3, {"gras", "weg_HERBST"}, {"gras_SNOW", "weg"}, 2},
      // a slot already in winter leaves every slot as it is
      {3, {"gras", "weg_SNOW"}, {"gras", "weg_SNOW"}, 0},
      {0, {"gras_HERBST", "sand"}, {"gras_FRUEHLING", "sand"}, 1},
      {2, {"gras_FRUEHLING"}, {"gras_HERBST"}, 1},
      // a marker that would not fit the slot leaves the base name
      {3, {"gras_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
       {"gras_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}, 0},
      {7, {"gras_SNOW"}, {"gras_SNOW"}, 0},
  };
  for (const Case& c : cases) {
    Slots s, want;
    Fill(s, c.before);
    Fill(want, c.after);
    EXPECT_EQ(init_SeasonFloorNames(s, c.season, Exists), c.changed) << c.season << " " << *c.before.begin();
    // Runs over all slots, not just the named ones, so that a call writing into an unused slot
    // fails here too.
    for (int i = 0; i < INIT_FLOOR_SLOTS; ++i) EXPECT_STREQ(s[i], want[i]) << c.season << " slot " << i;
  }
}

// The ending decides how a sound plays: a plain name loops, "_l" plays without a loop, and "_r"
// plays without a loop but with a fade of 2000. The ending stays part of the sample name. "sfx_"
// with nothing behind it is not a sound.
TEST(InteriorSounds, SceneSoundNamesTellLoopAndFade) {
  struct Case {
    const char* name;
    int is;
    const char* sample;
    int loops, fade;
  };
  const Case cases[] = {
      {"sfx_feuer", 1, "feuer", 1, 0},
      {"sfx_feuer_l", 1, "feuer_l", 0, 0},
      {"sfx_wind_r", 1, "wind_r", 0, 2000},
      {"sfx_", 0, nullptr, 0, 0},
      {"dummy_EINGANG", 0, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    const char* sample = nullptr;
    // Starts at -1, a value no row expects, so an output the function fails to write shows up as a
    // mismatch.
    int loops = -1, fade = -1;
    ASSERT_EQ(init_SceneSoundMode(c.name, &sample, &loops, &fade), c.is) << c.name;
    // For a name that is no sound only the return value counts; the outputs are not looked at.
    if (!c.is) continue;
    EXPECT_STREQ(sample, c.sample);
    EXPECT_EQ(loops, c.loops) << c.name;
    EXPECT_EQ(fade, c.fade) << c.name;
  }
}

TEST(InteriorSounds, TheAmbientListKeepsSixteen) {
  // The list lives in the global init_Interior, so the count is set to zero first to keep entries
  // of earlier tests from using up the sixteen places.
  init_Interior.ambient_count = 0;
  int dummy[17];
  for (int i = 0; i < 16; ++i) EXPECT_EQ(init_KeepAmbient(&dummy[i]), 1);
  EXPECT_EQ(init_KeepAmbient(&dummy[16]), 0);
  EXPECT_EQ(init_Interior.ambient_count, 16);
  EXPECT_EQ(init_Interior.ambient[15], &dummy[15]);
  // The entries point at ints on this test's stack, so the list must be emptied before they go out
  // of scope.
  init_Interior.ambient_count = 0;
}

TEST(InteriorScripts, PurchaseScriptPathsKeepToTheLocationsFolder) {
  char out[64];
  ASSERT_EQ(init_EinkaufScriptPath("s\\", "KATE", out, sizeof out), 1);
  EXPECT_STREQ(out, "s\\locations\\KATE\\Einkauf_KATE.esc");
  // An empty name, a parent folder, either kind of slash and a drive colon are all refused,
  // because each could lead out of the locations folder. A refusal also empties the output, so no
  // path of an earlier call is left in it.
  for (const char* bad : {"", "../x", "a/b", "a\\b", "c:x"}) {
    EXPECT_EQ(init_EinkaufScriptPath("s\\", bad, out, sizeof out), 0) << bad;
    EXPECT_STREQ(out, "");
  }
  // The full path has 33 characters and needs 34 bytes with its end mark. It fits the 64 bytes
  // used above but not 20, and a path that does not fit is refused rather than cut.
  EXPECT_EQ(init_EinkaufScriptPath("s\\", "KATE", out, 20), 0);
}

TEST(InteriorColours, TheTwoTablesStartAndEndAlike) {
  const uint8_t(*a)[3] = init_InteriorColours(0);
  const uint8_t(*b)[3] = init_InteriorColours(1);
  EXPECT_EQ(a[3][0], 99);
  EXPECT_EQ(a[3][1], 78);
  EXPECT_EQ(b[3][2], 55);
  // Rows 0 and 6 are the first and last of the seven day phases; with equal colours the day closes
  // without a jump.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(a[0][k], a[6][k]);
    EXPECT_EQ(b[0][k], b[6][k]);
  }
}

// Over the headless engine, the characters and the game model.
class InteriorTest : public ChTest {
 protected:
  // The services are cleared before the model opens and the interior code is installed, because
  // entries set up here, such as init_SelectSeasonTextures, must still be in place when a test
  // calls them.
  void SetUp() override {
    ChTest::SetUp();
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    init_InstallInterior();
  }
  // Undoes the set-up in reverse: the interior's own reset runs while its hook is still known, the
  // scenes and object tags go before the model closes, and the base fixture comes last.
  void TearDown() override {
    if (lc_InteriorHook.reset) lc_InteriorHook.reset();
    lc_InteriorHook = lc_InteriorHooks{};
    init_FreeScenes();
    init_LoadInteriorHook = nullptr;
    sv_ClearObjectTags();
    gm_Close();
    gm_Svc = gm_Services{};
    ChTest::TearDown();
  }
  // The kind belongs to the prototype, not to the building, so prot must be a number the test does
  // not use for a building of another kind.
  GebaeudeINST* Building(int prot, int kind, const char* name) {
    gm_fixture::Geb(prot, kind, {}, name);
    return gm_AllocGebaeude(prot, GM_FREE_SLOT);
  }
  // A person whose character stands in the current universe, in building b.
  ch_t* Resident(int slot, const GebaeudeINST* b) {
    Spieler* p = gm_fixture::Person(slot, 4, 1000 + slot);
    ch_t* c = Make();
    // A building_id of -1 means the character stands in no building; the tests use it for
    // strangers and for workers who are away.
    c->building_id = b ? b->id : -1;
    p->character = ch_Handle(c);
    return c;
  }
  static int Visible(const ch_t* c) { return (c->state & CH_ST_HIDDEN) ? 0 : 1; }
};

TEST_F(InteriorTest, AKateShowsFourOfTenResidentsAndOtherKindsEight) {
  struct Case {
    int kind;
    int shown;
  };
  for (const Case k : {Case{1, 4}, Case{3, 8}}) {
    GebaeudeINST* b = Building(10 + k.kind, k.kind, "KATE");
    std::vector<ch_t*> people;
    // Slots start at 20 times the kind, so kind 1 takes 20 to 29 and kind 3 takes 60 to 69, each
    // with the stranger in the slot after them. The two rows never share a person.
    for (int i = 0; i < 10; ++i) people.push_back(Resident(20 * k.kind + i, b));
    ch_t* stranger = Resident(20 * k.kind + 10, nullptr);
    init_ShowInteriorCharacters(b, nullptr);
    int shown = 0;
    for (size_t i = 0; i < people.size(); ++i) {
      shown += Visible(people[i]);
      // the first in person order show
      EXPECT_EQ(Visible(people[i]), static_cast<int>(i) < k.shown ? 1 : 0) << k.kind << " " << i;
    }
    EXPECT_EQ(shown, k.shown);
    EXPECT_EQ(Visible(stranger), 0);
    EXPECT_EQ(init_InteriorShowLimit(k.kind), k.shown);
    for (ch_t* c : people) ch_Delete(c);
    ch_Delete(stranger);
    // The persons still hold handles of the characters just deleted; they are cleared so the next
    // row finds only its own people.
    for (Spieler& p : gm_Spieler) p.character = 0;
  }
}

TEST_F(InteriorTest, ArrivalsAtTheOriginTakeTheDummiesInOrderOfPreference) {
  struct Dummy {
    const char* name;
    tp_vec pos;
  };
  const Dummy all[] = {{"dummy_TRANSPORTER", {10, 0, 0}}, {"dummy_EINGANG", {30, 0, 0}},
                       {"dummy_TRANSPORTER_ENTRY", {40, 0, 0}}};
  // With and without a cart; each row drops the preferred dummy.
  struct Case {
    // Index of the first dummy put into the scene. With 1 the TRANSPORTER is missing, so even a
    // character with a cart falls back to EINGANG at x 30; with 2 only TRANSPORTER_ENTRY at 40 is
    // left.
    int first;
    bool cart;
    float x;
  };
  for (const Case c : {Case{0, true, 10}, Case{1, true, 30}, Case{0, false, 30}, Case{2, false, 40}}) {
    // Dummies hang below the scene's group, as loaded.
    tp_d3object* head = SpawnObject(D3_GROUP, "raum");
    d3_LinkObjectToUniverse(head);
    for (int i = c.first; i < 3; ++i) {
      tp_d3object* d = SpawnObject(D3_DUMMY, all[i].name);
      d3_AttachChild(head, d);
      d3_SetObjectPos(d, &all[i].pos);
    }
    ch_t* ch = Make();
    ch_CartRecord cart{};
    if (c.cart) ch->cart = &cart;
    init_PlaceArrivedCharacter(ch);
    EXPECT_FLOAT_EQ(ch->object->pos.x, c.x) << c.first << " " << c.cart;
    // The cart record is a local of this loop and not the character's own, so it is taken off
    // before ch_Delete.
    ch->cart = nullptr;
    // one already placed stays where it stands
    const tp_vec away{5, 0, 5};
    ch_SetPos(ch, &away);
    init_PlaceArrivedCharacter(ch);
    EXPECT_FLOAT_EQ(ch->object->pos.x, 5.0f);
    ch_Delete(ch);
    // The dummies of this row must be gone before the next one: a leftover TRANSPORTER would draw
    // the second row's character to 10 instead of 30.
    d3_KillObject(head);
  }
}

TEST_F(InteriorTest, RoomObjectsShowOnlyTheHighestUpgradeAndNoObjectsGoWhenTheirObjectComes) {
  // Two upgrades of one kind (7) and a plain object the "no_" dummy names.
  gm_fixture::Obj(120, 3, "Bett1");
  gm_fixture::Obj(121, 3, "Bett2");
  gm_fixture::Obj(130, 8, "Ofen");
  GebaeudeINST* b = Building(5, 3, "KATE");
  init_Interior.building = b;
  init_Interior.room = nullptr;
  tp_d3object* low = SpawnObject(D3_MESH, "ob_Bett1");
  tp_d3object* high = SpawnObject(D3_MESH, "ob_Bett2");
  tp_d3object* no = SpawnObject(D3_DUMMY, "no_ob_Ofen");
  for (tp_d3object* o : {low, high, no}) d3_LinkObjectToUniverse(o);
  // A mesh hides through the visibility bit of its draw data, while an object without draw data,
  // like the "no_" dummy, hides by changing its type. Both ways have to be asked.
  auto shown = [](tp_d3object* o) { return o->draw ? !(o->draw->visibility & D3VIS_HIDDEN) : o->type != D3_HIDDEN; };
  auto update = [&] {
    for (tp_d3object* o : {low, high, no}) init_UpdateRaumObjekt(o);
  };
  ObjekteINST* one = gm_AllocObjekt(b->id, 120, 1);
  ASSERT_NE(one, nullptr);
  update();
  EXPECT_TRUE(shown(low));
  EXPECT_FALSE(shown(high));
  EXPECT_TRUE(shown(no));
  int kind = 0;
  // The visible mesh is tagged with the model object it stands for, so the scene object leads back
  // to the instance.
  EXPECT_EQ(sv_ObjectTag(low, &kind), one);
  ASSERT_NE(gm_AllocObjekt(b->id, 121, 1), nullptr);
  ASSERT_NE(gm_AllocObjekt(b->id, 130, 1), nullptr);
  // Adding objects to the model does not by itself change the scene; the meshes follow at the next
  // update.
  update();
  EXPECT_FALSE(shown(low));
  EXPECT_TRUE(shown(high));
  EXPECT_FALSE(shown(no));
  for (tp_d3object* o : {low, high, no}) d3_KillObject(o);
  init_Interior.building = nullptr;
}

TEST_F(InteriorTest, KindsLoadTheirSceneOnceAndAReservedOneWhenFirstNeeded) {
  // The kind's scene: a room with its entrance, written through the tree.
  ASSERT_TRUE(d3_SelectUniverse(9, 0));
  tp_d3object* head = SpawnObject(D3_GROUP, "raum");
  d3_LinkObjectToUniverse(head);
  tp_d3object* door = SpawnObject(D3_DUMMY, "dummy_EINGANG");
  d3_AttachChild(head, door);
  // The entrance stands at x 70, away from the origin, so a character found at 70 later must have
  // been moved there by the scene's loading.
  const tp_vec at{70, 0, 0};
  d3_SetObjectPos(door, &at);
  d3_SaveScene("scenes/gb_TESTHAUS.ed3", nullptr);
  d3_ClearUniverse();
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  gm_fixture::Geb(41, 3, {}, "FEHLT");
  gm_fixture::Geb(42, 3, {}, "TESTHAUS");

  // A missing scene leaves the reserved universe waiting for its scene.
  EXPECT_FALSE(init_LoadGebaeudeScene(41));
  // The failed load still keeps its universe reserved: the kind has a number above 0, marked as
  // pending and not as loaded.
  const int missing = init_GebaeudeKindUniverse(41);
  ASSERT_GT(missing, 0);
  EXPECT_EQ(init_LoadPending(missing), 1);
  EXPECT_EQ(d3_Universes[missing].loaded, 0);

  // Reserved by the set-up for a building not entered: a character sent
  // there earlier stands at the origin until the scene loads.
  GebaeudeINST* b = Building(40, 3, "TESTHAUS");
  const int r = init_GetGebaeudeUniverse(b);
  ASSERT_GT(r, 0);
  EXPECT_EQ(init_LoadPending(r), 1);
  ASSERT_TRUE(d3_SelectUniverse(r, 0));
  ch_t* early = Make();
  // The grid made before the scene came is marked: a new one replaces it.
  tp_supermap* old_grid = ch_GetUniverseSuperMap(&d3_Universes[r]);
  ASSERT_NE(old_grid, nullptr);
  // An arbitrary mark on the old grid. Comparing pointers would not do, since a new grid may be
  // given the same address.
  old_grid->exclusion_mask = 0x7777;
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  EXPECT_TRUE(init_LoadGebaeudeScene(40));
  if (const tp_supermap* g = d3_Universes[r].walkgrid) {
    EXPECT_NE(g->exclusion_mask, 0x7777);
  }
  EXPECT_TRUE(old_grid == nullptr || d3_Universes[r].walkgrid != nullptr) << "the grid is made again";
  EXPECT_EQ(init_LoadPending(r), 0);
  EXPECT_EQ(d3_Universes[r].loaded, 1);
  EXPECT_EQ(d3_CurrentUniverse, 0);
  EXPECT_FLOAT_EQ(early->object->pos.x, 70.0f);
  // Loaded: nothing more is loaded.
  EXPECT_TRUE(init_LoadGebaeudeScene(40));
  EXPECT_EQ(init_GebaeudeKindUniverse(40), r);

  // A kind without a universe loads at once, never into the town's universe.
  EXPECT_TRUE(init_LoadGebaeudeScene(42));
  const int u = init_GebaeudeKindUniverse(42);
  EXPECT_GT(u, 0);
  // Prototypes 40 and 42 name the same scene but get separate universes: the reservation goes by
  // prototype, not by scene name.
  EXPECT_NE(u, r);
  EXPECT_EQ(d3_Universes[u].loaded, 1);
  EXPECT_EQ(init_LoadPending(u), 0);

  // None free: the message, and the kind stays without.
  uint8_t taken[D3_MAX_UNIVERSES];
  // Marks every universe as taken to force the failure and remembers the old flags, which are put
  // back below; otherwise later tests would find no universe free.
  for (int i = 0; i < D3_MAX_UNIVERSES; ++i) {
    taken[i] = d3_Universes[i].taken;
    d3_Universes[i].taken = 1;
  }
  gm_fixture::Geb(43, 3, {}, "TESTHAUS");
  EXPECT_FALSE(init_LoadGebaeudeScene(43));
  EXPECT_EQ(init_GebaeudeKindUniverse(43), -1);
  EXPECT_TRUE(Captured("init_LoadGebaeudeScene:Could not find a free universe..."));
  for (int i = 0; i < D3_MAX_UNIVERSES; ++i) d3_Universes[i].taken = taken[i];
  ch_Delete(early);
}

TEST_F(InteriorTest, AnInteriorWithASkyTakesTheInteriorColoursForItsDayPhases) {
  auto rgb = [](const uint8_t c[3]) { return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2]; };
  ASSERT_TRUE(d3_SelectUniverse(11, 0));
  const int winter = sv_Weather.winter_kind;
  for (int p = 0; p < 7; ++p) d3_W.phase[p].fog[0].colour = 0x123456;
  // Without a sky nothing changes.
  init_ApplyInteriorSky();
  EXPECT_EQ(d3_W.phase[3].fog[0].colour, 0x123456u);
  d3sky_SetCurrentSky(d3sky_Create(-0.95f, -0.2f, 600.0f));
  ASSERT_NE(d3sky_CurrentSky(), nullptr);
  for (int alt = 0; alt < 2; ++alt) {
    sv_Weather.winter_kind = alt;
    init_ApplyInteriorSky();
    const uint8_t (*t)[3] = init_InteriorColours(alt);
    for (int p = 0; p < 7; ++p) {
      EXPECT_EQ(d3_W.phase[p].fog[0].colour, rgb(t[p])) << alt << " " << p;
      // The colour has to reach both the working state d3_W and the universe's own record.
      EXPECT_EQ(d3_Universe->phase[p].fog[0].colour, rgb(t[p])) << alt << " " << p;
    }
  }
  sv_Weather.winter_kind = winter;
  d3sky_SetCurrentSky(nullptr);
  d3_ClearUniverse();
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
}

TEST_F(InteriorTest, ThePurchaseCounterHidesInOwnBuildingsAndElsewhereStartsTheMastersScript) {
  ASSERT_EQ(evt_Open(), 1);
  const std::filesystem::path file = "gfx/scripts/locations/KATE/Einkauf_KATE.esc";
  std::filesystem::create_directories(file.parent_path());
  // The endless loop keeps the script running until something stops it. A script that ended by
  // itself would make the check after init_LeaveGebaeude meaningless.
  std::ofstream(file, std::ios::binary) << "void main(int c, string greet)\n{\n  while (1) { }\n}\n";
  ASSERT_EQ(vfs_init("gfx", 0), 1);
  GebaeudeINST* b = Building(1, 1, "KATE");
  Spieler* m = gm_fixture::Person(3, 1, 3003);
  m->arbeitsplatz = gm_GebHandle(b);
  m->beruf = 5;
  ch_t* c = Make();
  c->building_id = b->id;
  m->character = ch_Handle(c);
  tp_d3object* head = SpawnObject(D3_GROUP, "raum");
  d3_LinkObjectToUniverse(head);
  tp_d3object* counter = SpawnObject(D3_DUMMY, "contact_EINKAUF");
  d3_AttachChild(head, counter);
  auto shown = [](const tp_d3object* o) { return o->type != D3_HIDDEN; };
  // The local player is slot 7, so owner 9 below is a stranger and owner 7 the player; this
  // comparison decides whether the counter shows and the script starts.
  gm_LocalPlayerSlot = 7;

  b->owner = 9;  // somebody else's: the master sells
  init_PrepareGebaeude(b, nullptr);
  EXPECT_TRUE(shown(counter));
  EXPECT_EQ(counter->group_mask, 1);
  ASSERT_GE(init_Interior.purchase_script, 0);
  EXPECT_EQ(c->script_id, init_Interior.purchase_script);
  evt_t* sc = evt_FindScriptById(init_Interior.purchase_script);
  ASSERT_NE(sc, nullptr);
  init_LeaveGebaeude();
  EXPECT_EQ(init_Interior.purchase_script, -1);
  EXPECT_EQ(init_Interior.shown_building, -1);
  // Leaving may either remove the script or merely stop it; both are accepted, as long as it no
  // longer runs.
  EXPECT_FALSE(evt_FindScriptById(c->script_id) && (evt_FindScriptById(c->script_id)->Flags & EVT_RUNNING));

  b->owner = 7;  // the player's own: no sale, the counter hidden
  init_PrepareGebaeude(b, nullptr);
  EXPECT_FALSE(shown(counter));
  EXPECT_EQ(counter->group_mask, 1);
  EXPECT_EQ(init_Interior.purchase_script, -1);
  init_LeaveGebaeude();

  // Without the script file nothing starts.
  std::filesystem::remove(file);
  ASSERT_EQ(vfs_init("gfx", 0), 1);
  b->owner = 9;
  EXPECT_EQ(init_StartEinkaufScript(b, nullptr), 0);
  EXPECT_EQ(init_Interior.purchase_script, -1);
  gm_LocalPlayerSlot = 0;
  ch_Delete(c);
  d3_KillObject(head);
  evt_Close();
}

TEST_F(InteriorTest, TheSeasonTakesItsTextureSetWhereTheModelHasOne) {
  const tp_vec at{0, 0, 0}, zero{0, 0, 0};
  tp_d3object* o = d3_CreateObject(nullptr, &at, &zero, "hut");
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->draw, nullptr);
  tp_meshinstance* mi = &o->draw->inst[0];
  ASSERT_NE(mi->stock, nullptr);
  // The count belongs to the model's stock, not to this one object, so it is remembered and put
  // back at the end.
  const int32_t sets = mi->stock->texset_count;
  // One set: every season keeps it.
  mi->stock->texset_count = 1;
  init_SelectSeasonTextures(o, 3);
  EXPECT_EQ(mi->texture_set, 0);
  // Four sets, one per season; a season past them changes nothing.
  mi->stock->texset_count = 4;
  // Starts with 2 so the first step is a real change from set 0, and ends with 0 so the following
  // call with season 5 can be seen to leave 0 in place.
  for (int season : {2, 3, 0}) {
    init_SelectSeasonTextures(o, season);
    EXPECT_EQ(mi->texture_set, season);
  }
  init_SelectSeasonTextures(o, 5);
  EXPECT_EQ(mi->texture_set, 0);
  // The model service reaches it by handle.
  ASSERT_NE(gm_Svc.init_SelectSeasonTextures, nullptr);
  gm_Svc.init_SelectSeasonTextures(d3_ObjectHandle(o), 1);
  EXPECT_EQ(mi->texture_set, 1);
  mi->stock->texset_count = sets;
  d3_KillObject(o);
}

TEST_F(InteriorTest, AWorkshopsPeopleLoadTheWorkAnimationsOfItsKind) {
  for (const char* a : {"arbeiten/schmieden", "arbeiten/blasebalg"})
    chf::WriteAnim(std::string("character/TEST/") + a + "_TEST.baf", 4);
  // The file system is closed and opened again so that it takes in the animation files just
  // written.
  vfs_exit(0);
  ASSERT_EQ(vfs_init("gfx", 0), 1);
  GebaeudeINST* smithy = Building(41, 18, "SCHMIEDE");
  GebaeudeINST* kate = Building(5, 1, "KATE");
  auto loaded = [] {
    return d3_FindAnimStream("arbeiten/schmieden_TEST") != nullptr && d3_FindAnimStream("arbeiten/blasebalg_TEST") != nullptr;
  };
  ch_t* neighbour = Resident(3, kate);
  // A kind without work animations loads none; nobody of the smithy, none either.
  init_SetWorkAnimations(kate);
  // The smithy's kind has work animations, but the only person so far belongs to the other
  // building, so nothing is loaded yet.
  init_SetWorkAnimations(smithy);
  EXPECT_FALSE(loaded());
  // A worker whose character stands elsewhere still works there.
  ch_t* worker = Resident(4, nullptr);
  // The workplace alone ties this person to the smithy, as the character's building_id is -1. That
  // is enough to load both animations.
  gm_Spieler[4].arbeitsplatz = gm_GebHandle(smithy);
  init_SetWorkAnimations(smithy);
  EXPECT_TRUE(loaded());
  for (ch_t* c : {neighbour, worker}) ch_Delete(c);
  for (Spieler& p : gm_Spieler) p.character = 0;
}
