// The persons at the location and their activity scripts: the listing with
// its hidden characters, the role and variant of each started script, the
// stop of work scripts, and the scripts' file names.
#include <filesystem>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ch.h"
#include "d3.h"
#include "tb.h"
#include "evt.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "loc_fixture.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_location.h"
#include "vfs.h"
#include "zt_paths.h"

using loc_fixture::Calls;

namespace {

// The box hooks installed in SetUp are lambdas without captures, so they reach the entered
// building and the shown room through these two variables. A test moves the view by assigning them
// before Frame().
GebaeudeINST* g_entered;
ObjekteINST* g_room;

// Fixture with one smithy that is entered and a clock set to the start of the working hours, so a
// work script may start unless a test moves the hour. Tests place persons with Inside(), run
// Frame(), and then read the outcome through Script() and Calls().
class LocationTest : public LocTest {
 protected:
  void SetUp() override {
    LocTest::SetUp();
    // Frame() goes through function pointers in sv_Hooks that this class only clears, so the
    // install has to come before the first frame.
    sv_InstallLocation();
    g_entered = nullptr;
    g_room = nullptr;
    sv_BoxHook = sv_BoxHooks{};
    sv_BoxHook.entered_building = [] { return g_entered; };
    sv_BoxHook.current_room = [] { return g_room; };
    // Stores the started script's id in the fixture's character record. Script() finds the script
    // again by this id, so without the hook it would see nothing start.
    sv_LocationHook.bind_script = [](uint32_t ch, evt_t* sc) { loc_fixture::Chars()[ch].script_id = sc->Id; };
    // Each change of visibility becomes a text such as "visible 108 0", character handle first, so
    // tests can compare the whole sequence of calls.
    gm_Svc.ch_SetVisible = [](gm_handle ch, int v) {
      loc_fixture::Note("visible " + std::to_string(ch) + " " + std::to_string(v));
    };
    d3_CurrentUniverse = 0;
    shop_ = Building(41, 18, "SCHMIEDE");
    ASSERT_NE(shop_, nullptr);
    g_entered = shop_;
    float b = 0, e = 0;
    // The working hours depend on the season and come as floats. The casts cut them to whole
    // hours, and tests count from start_ and end_ instead of fixed hours.
    gm_GetArbeitszeit(gm_GetSeason(&gm_CurrentTime), &b, &e);
    start_ = static_cast<uint16_t>(b);
    end_ = static_cast<uint16_t>(e);
    gm_CurrentTime.hour = start_;
  }
  // The hook tables are global and outlive the test object, so each one set or installed for these
  // tests is emptied before the base fixture is torn down.
  void TearDown() override {
    sv_BoxHook = sv_BoxHooks{};
    sv_LocationHook = sv_LocationHooks{};
    sv_Hooks.current_location = nullptr;
    sv_Hooks.show_location_characters = nullptr;
    sv_Hooks.run_location_scripts = nullptr;
    snd_Hooks.location_person = nullptr;
    LocTest::TearDown();
  }

  // A person whose character stands in the building.
  Spieler* Inside(int slot, GebaeudeINST* g, uint8_t he_type = 0, GebaeudeINST* workplace = nullptr) {
    // Without an explicit workplace the person works in the building it stands in. Naming another
    // building gives a visitor, which matters for the roles that are tied to the workplace.
    Spieler* p = Worker(slot, 7000 + slot, workplace ? workplace : g);
    Chr(p).building_id = g->id;
    p->v384 = he_type;
    return p;
  }
  // One view frame: the location is asked for once, the listing is refreshed for it, and then the
  // scripts are run for the same building.
  void Frame() {
    GebaeudeINST* at = sv_Hooks.current_location();
    sv_Hooks.show_location_characters(at);
    sv_Hooks.run_location_scripts(at);
  }
  // The name of the script the person's character runs, "" none.
  std::string Script(const Spieler* p) {
    // A character can still hold the id of a script that has ended, so the id alone proves
    // nothing. The script must be found and carry EVT_RUNNING to count.
    const evt_t* sc = evt_FindScriptById(Chr(p).script_id);
    return sc && (sc->Flags & EVT_RUNNING) ? sc->Name : "";
  }
  static bool Ends(const std::string& s, const std::string& tail) {
    // The length test must come first: for an empty name the unsigned subtraction would wrap round
    // and compare() would throw std::out_of_range.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  GebaeudeINST* shop_ = nullptr;
  uint16_t start_ = 0, end_ = 0;
};

TEST_F(LocationTest, ThirtyOnePersonsAreListedAndOnlyTheFirstEightShow) {
  // Two persons more than the list takes: slots 0 to 30 are listed, while 31 and 32 stand in the
  // building but are left out.
  for (int i = 0; i < 33; ++i) Inside(i, shop_);
  Spieler* outside = Worker(40, 7040, shop_);  // in the town
  sv_UpdateCharacterVisibility(shop_);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(sv_LocationPersons[i], &gm_Spieler[i]) << i;
  // A null entry ends the list, so the array needs room for one entry beyond the 31 persons.
  EXPECT_EQ(sv_LocationPersons[31], nullptr);
  std::vector<std::string> hidden;
  // The character of slot i has the handle 100 + i, so the expected calls run from "visible 108 0"
  // to "visible 130 0", 23 in all and in list order. The first eight persons cause no call.
  for (int i = 8; i < 31; ++i) hidden.push_back("visible " + std::to_string(100 + i) + " 0");
  EXPECT_EQ(Calls(), hidden);
  EXPECT_EQ(snd_Hooks.location_person(0), 0);
  EXPECT_EQ(snd_Hooks.location_person(30), 30);
  EXPECT_EQ(snd_Hooks.location_person(31), -1);
  EXPECT_EQ(snd_Hooks.location_person(32), -1);

  // Without a location: the persons in the town, nobody hidden.
  Calls().clear();
  sv_UpdateCharacterVisibility(nullptr);
  EXPECT_EQ(sv_LocationPersons[0], outside);
  // The earlier listing filled this entry, so null here shows that a shorter list does not keep
  // old persons behind its end.
  EXPECT_EQ(sv_LocationPersons[1], nullptr);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(LocationTest, ProducersTakeTheFirstFreeVariantAndFallBackToTheFirst) {
  WriteScript("locations/SCHMIEDE/Produktion0_SCHMIEDE.esc");
  WriteScript("locations/SCHMIEDE/Produktion1_SCHMIEDE.esc");
  Spieler* a = Inside(1, shop_, HE_PRODUKTION);
  Spieler* b = Inside(2, shop_, HE_PRODUKTION);
  // Only variants 0 and 1 exist as files. The first two persons take them, and the third finds
  // both in use and gets variant 0 again.
  Spieler* c = Inside(3, shop_, HE_PRODUKTION);
  Frame();
  EXPECT_TRUE(Ends(Script(a), "Produktion0_SCHMIEDE.esc")) << Script(a);
  EXPECT_TRUE(Ends(Script(b), "Produktion1_SCHMIEDE.esc")) << Script(b);
  EXPECT_TRUE(Ends(Script(c), "Produktion0_SCHMIEDE.esc")) << Script(c);
  // A running script is kept: the next frame starts nothing new.
  const int32_t id = Chr(a).script_id;
  Frame();
  EXPECT_EQ(Chr(a).script_id, id);
  // Three scripts from two files: persons sharing variant 0 each run their own instance.
  EXPECT_EQ(evt_CountScripts(), 3);
}

TEST_F(LocationTest, IdlePersonsAtTheirWorkplaceRestOrSupervise) {
  WriteScript("locations/SCHMIEDE/meister0_SCHMIEDE.esc");
  WriteScript("locations/SCHMIEDE/pause0_SCHMIEDE.esc");
  WriteScript("locations/Training_Allgemein/Trainieren0_Training_Allgemein.esc");
  GebaeudeINST* elsewhere = Building(42, 18, "WAFFENSCHMIEDE");
  Spieler* master = Inside(1, shop_);
  // This value of beruf is all that sets the master apart from the worker below. It selects the
  // "meister" script instead of "pause".
  master->beruf = 50;
  Spieler* worker = Inside(2, shop_);
  // Training needs no workplace here, and its script comes from the shared Training_Allgemein
  // folder instead of the building's own.
  Spieler* trainee = Inside(3, shop_, HE_SPIELER_TRAINIEREN, elsewhere);
  Spieler* guest = Inside(4, shop_, 0, elsewhere);  // idle, but not at its workplace
  Frame();
  EXPECT_TRUE(Ends(Script(master), "meister0_SCHMIEDE.esc")) << Script(master);
  EXPECT_TRUE(Ends(Script(worker), "pause0_SCHMIEDE.esc")) << Script(worker);
  EXPECT_TRUE(Ends(Script(trainee), "Trainieren0_Training_Allgemein.esc")) << Script(trainee);
  EXPECT_EQ(Script(guest), "");
}

TEST_F(LocationTest, RolesFollowTheBuildingKindAndTheRoomShown) {
  // The prototype's name gives both the script's folder and its file suffix. With room 55 shown,
  // the role "Abbau" leads to STOLLEN/Abbau0_STOLLEN.esc.
  gm_fixture::Obj(55, 2, "STOLLEN");
  gm_fixture::Obj(221, 2, "GEHEGE");
  gm_fixture::Obj(288, 2, "SCHANKRAUM");
  gm_fixture::Obj(253, 2, "AUSSEN");
  // Many rows differ from a neighbour in one condition. For kind 13, production starts with no
  // room or with room 253 shown, but not with room 55. The two rows with flag 0x1000 repeat a row
  // that starts a script and expect none.
  const struct {
    int kind;
    int room;        // the room shown, 0 none
    bool in_room;    // the character stands in it
    uint8_t type;    // the person's activity type
    int32_t flags;   // the person's flag word
    bool home;       // the building is the person's home
    bool works;      // the building is the person's workplace
    const char* script;  // the file started, null none
  } cases[] = {
      {13, 55, true, HE_ABBAU, 0, false, true, "Abbau0_STOLLEN.esc"},
      {13, 55, false, HE_ABBAU, 0, false, true, nullptr},
      {13, 55, true, HE_PRODUKTION, 0, false, true, nullptr},
      {13, 0, false, HE_PRODUKTION, 0, false, true, "Produktion0_B13.esc"},
      {13, 253, true, HE_VORKOMMEN_SUCHEN, 0, false, true, nullptr},
      {13, 253, true, HE_PRODUKTION, 0, false, true, "Produktion0_B13.esc"},
      {8, 221, true, HE_GETIER_FANGEN, 0, false, true, "Getier0_GEHEGE.esc"},
      {8, 0, false, HE_GETIER_FANGEN, 0, false, true, nullptr},
      {8, 0, false, HE_VORKOMMEN_SUCHEN, 0, false, true, "Suchen0_B8.esc"},
      {8, 0, false, HE_VORKOMMEN_SUCHEN, 0, false, false, nullptr},  // not its workplace
      {8, 0, false, HE_HEILEN, 0, false, false, "Heilen0_B8.esc"},
      {22, 288, true, 0, 0, false, false, "besucher0_SCHANKRAUM.esc"},
      {22, 288, true, 0, 0x1000, false, false, nullptr},
      {22, 288, false, 0, 0, false, false, nullptr},
      {1, 0, false, 0, 0, true, false, "bewohner0_B1.esc"},
      {1, 0, false, 0, 0x1000, true, false, nullptr},
  };
  // Some of these files are expected by no row, such as AUSSEN/Suchen0_AUSSEN.esc and
  // B8/Getier0_B8.esc. They exist so that an empty result comes from the choice of role and not
  // from a missing file.
  for (const char* f : {"STOLLEN/Abbau0_STOLLEN.esc", "STOLLEN/Suchen0_STOLLEN.esc", "B13/Produktion0_B13.esc",
                        "AUSSEN/Suchen0_AUSSEN.esc", "GEHEGE/Getier0_GEHEGE.esc", "B8/Suchen0_B8.esc",
                        "B8/Getier0_B8.esc", "B8/Heilen0_B8.esc", "SCHANKRAUM/besucher0_SCHANKRAUM.esc",
                        "B1/bewohner0_B1.esc", "B1/pause0_B1.esc", "B22/pause0_B22.esc"})
    WriteScript(std::string("locations/") + f);
  GebaeudeINST* other = Building(60, 18, "ANDERS");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // The 16 cases use building numbers 20 to 35, which stay clear of the smithy's 41 and the
    // other workplace's 60.
    const int prot = 20 + n;
    char name[8];
    std::snprintf(name, sizeof name, "B%d", c.kind);
    GebaeudeINST* g = Building(prot, c.kind, name);
    ObjekteINST room{};
    room.prot = static_cast<uint16_t>(c.room);
    // A character stands in the shown room when its room_id equals this id. The prototype number
    // above only tells which kind of room it is.
    room.id = 5000 + n;
    g_entered = g;
    g_room = c.room ? &room : nullptr;
    Spieler* p = Inside(n, g, c.type, c.works ? g : other);
    if (c.in_room) Chr(p).room_id = room.id;
    p->flags = c.flags;
    if (c.home) p->wohnsitz = gm_GebHandle(g);
    Frame();
    if (c.script) {
      EXPECT_TRUE(Ends(Script(p), c.script)) << Script(p);
    } else {
      EXPECT_EQ(Script(p), "");
    }
    // Takes the character out of the building, so that it belongs to no later case's location.
    Chr(p).building_id = -1;
    ++n;
  }
}

TEST_F(LocationTest, WorkScriptsStartWithinWorkingHoursAndStopAfterThem) {
  WriteScript("locations/SCHMIEDE/Produktion0_SCHMIEDE.esc");
  // The end hour itself belongs to neither side. If work ended at 18, a script could start at 17,
  // at 18 none would start or stop, and at 19 a running one would be stopped.
  const struct {
    int hour_from_end;  // hour - end of the working hours
    bool running_before;
    bool running_after;
  } cases[] = {
      {-1, false, true},  // within: starts
      {0, false, false},  // at the end hour: none starts
      {0, true, true},    // ... and none stops
      {1, true, false},   // after it: stopped
  };
  int slot = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(slot);
    Spieler* p = Inside(slot, shop_, HE_PRODUKTION);
    // The previous case left the clock near the end hour. A script that is to run beforehand can
    // only be started after going back into the working hours.
    gm_CurrentTime.hour = start_;
    if (c.running_before) {
      sv_UpdateCharacterVisibility(shop_);
      sv_UpdateLocationScripts(shop_);
      ASSERT_NE(Script(p), "");
    }
    gm_CurrentTime.hour = static_cast<uint16_t>(end_ + c.hour_from_end);
    Frame();
    EXPECT_EQ(Script(p) != "", c.running_after);
    Chr(p).building_id = -1;  // leaves
    // The lookup needs the id, so the script is freed before the id is reset. The next case then
    // begins without a leftover script.
    if (evt_t* sc = evt_FindScriptById(Chr(p).script_id)) evt_FreeScript(sc);
    Chr(p).script_id = -1;
    ++slot;
  }
}

TEST_F(LocationTest, AStoppedProductionEndsItsScript) {
  WriteScript("locations/SCHMIEDE/Produktion0_SCHMIEDE.esc");
  Spieler* p = Inside(1, shop_, HE_PRODUKTION);
  // Links the person to an activity record, whose stop mark is what the second frame reacts to.
  // The hour stays within working time, so the clock cannot be the cause.
  p->handlung = he_Create(HE_PRODUKTION, p->id);
  Frame();
  ASSERT_NE(Script(p), "");
  he_Get(p->handlung)->stop = 1;
  Frame();
  // Slot 1 has character 101. Comparing the whole list also shows that the script is stopped just
  // once and that nobody was hidden.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"stop 101"}));
  EXPECT_EQ(Script(p), "");
}

TEST_F(LocationTest, ScriptPathsKeepToTheLocationsFolder) {
  // Separators and ".." are refused wherever they occur, even inside a name as in "X..Y", and so
  // are empty and null names.
  const struct {
    const char* location;
    const char* role;
    int variant;
    const char* path;  // null: none
  } cases[] = {
      {"SCHMIEDE", "Produktion", 2, "x:\\engine\\gfx\\scripts\\locations\\SCHMIEDE\\Produktion2_SCHMIEDE.esc"},
      {"Training_Allgemein", "Trainieren", 0,
       "x:\\engine\\gfx\\scripts\\locations\\Training_Allgemein\\Trainieren0_Training_Allgemein.esc"},
      {"A/B", "pause", 0, nullptr},
      {"A\\B", "pause", 0, nullptr},
      {"..", "pause", 0, nullptr},
      {"X..Y", "pause", 0, nullptr},
      {"", "pause", 0, nullptr},
      {nullptr, "pause", 0, nullptr},
  };
  for (const auto& c : cases) {
    // The buffer starts with text so that a refused call must empty it itself. Otherwise a caller
    // ignoring the result could use an old path.
    char out[256] = "junk";
    EXPECT_EQ(sv_LocationScriptPath(c.location, c.role, c.variant, out, sizeof out), c.path ? 1 : 0);
    EXPECT_STREQ(out, c.path ? c.path : "");
  }
  // The full path does not fit into 16 characters. The call must fail and leave an empty string,
  // not a shortened path.
  char tiny[16] = "junk";
  EXPECT_EQ(sv_LocationScriptPath("SCHMIEDE", "pause", 0, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "");

  // The script folder lies at the tree's "scripts".
  WriteScript("locations/SCHMIEDE/pause0_SCHMIEDE.esc");
  EXPECT_EQ(sv_ScriptFileExists("x:\\engine\\gfx\\scripts\\locations\\SCHMIEDE\\pause0_SCHMIEDE.esc"), 1);
  EXPECT_EQ(sv_ScriptFileExists("x:\\engine\\gfx\\scripts\\locations\\SCHMIEDE\\pause1_SCHMIEDE.esc"), 0);
}

// Without a hook the character's own record takes the script, and the
// script knows its character by handle.
TEST_F(LocationTest, TheCharacterRecordTakesTheStartedScript) {
  ASSERT_EQ(ch_Open(), 1);
  ch_t* c = ch_Create();
  ASSERT_NE(c, nullptr);
  c->script_id = -1;
  WriteScript("locations/SCHMIEDE/pause0_SCHMIEDE.esc");
  Spieler* p = Inside(1, shop_);
  // The fixture's record is removed while the person still holds the old handle, since the next
  // line replaces it. The person then points to a real character from ch_Create().
  loc_fixture::Chars().erase(p->character);
  p->character = ch_Handle(c);
  Chr(p).building_id = shop_->id;
  sv_LocationHook.bind_script = nullptr;
  Frame();
  // Reads the id from the real record, not through Chr(), because that is where it must land when
  // no hook is set.
  const evt_t* sc = evt_FindScriptById(c->script_id);
  ASSERT_NE(sc, nullptr);
  EXPECT_TRUE(sc->Flags & EVT_RUNNING);
  EXPECT_EQ(sc->Context[0], static_cast<int32_t>(p->character));
  EXPECT_EQ(sc->Owner, -1);
  ch_Close();
}

int g_supervisor_calls;

TEST_F(LocationTest, TheSceneSupervisorRunsEveryFiveHundredTicks) {
  // Static storage lets the handler below name u without a capture.
  static tp_universe u{};
  static d3e_EventTable events{};
  events.slot[D3E_SCENE_SUPERVISOR].handler = [](void* target, int code, const char*, int) {
    EXPECT_EQ(target, &u);
    EXPECT_EQ(code, D3E_SCENE_SUPERVISOR);
    ++g_supervisor_calls;
    return 0;
  };
  u.events = &events;
  tp_universe* saved = d3_Universe;
  d3_Universe = &u;
  // Starting far ahead of the current tick makes the supervisor due at the first step, even if an
  // earlier test has already run it.
  const uint32_t start = tb_Ticks.load() + 10000;
  g_supervisor_calls = 0;
  const struct {
    uint32_t tick;
    int calls;
  } steps[] = {{0, 1}, {1, 1}, {499, 1}, {500, 2}, {600, 2}, {999, 2}, {1000, 3}};
  // The calls at ticks 0, 500 and 1000 run the supervisor. Those at 499 and 999 come one tick too
  // early and leave the count as it was.
  for (const auto& s : steps) {
    tb_Ticks.store(start + s.tick);
    sv_UpdateLocationScripts(shop_);
    EXPECT_EQ(g_supervisor_calls, s.calls) << s.tick;
  }
  // Both the universe pointer and its event table are put back, so later tests do not reach this
  // handler.
  d3_Universe = saved;
  u.events = nullptr;
}

// A location whose prototype name would leave the folder runs no script.
TEST_F(LocationTest, ABadLocationNameStartsNoScript) {
  WriteScript("pause0_x.esc");
  GebaeudeINST* bad = Building(43, 18, "..");
  g_entered = bad;
  Spieler* p = Inside(1, bad);
  Frame();
  EXPECT_EQ(Script(p), "");
  // Stronger than the empty name above: no script was even loaded for the refused location.
  EXPECT_EQ(evt_CountScripts(), 0);
}

// The data set's location scripts are found where the view looks and start
// with the person's argument.
TEST_F(LocationTest, TheSampleLocationScriptsStart) {
  // The data set's location scripts under the test's own root: the whole
  // graphics tree, or all its scripts, would take more memory slots than the
  // fixture books.
  std::filesystem::create_directories(root_ / "scripts");
  std::filesystem::copy(zt_GameData("/gfx/scripts/locations"), root_ / "scripts" / "locations",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  // The file system is opened again on the test's root once the scripts have been copied there.
  ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
  const struct {
    const char* location;
    const char* role;
    int variant;
  } cases[] = {{"SCHMIEDE", "Produktion", 0}, {"SCHMIEDE", "Produktion", 1}, {"SCHMIEDE", "meister", 0},
               {"SCHMIEDE", "pause", 0},      {"Training_Allgemein", "Trainieren", 0}};
  for (const auto& c : cases) {
    char path[256];
    ASSERT_EQ(sv_LocationScriptPath(c.location, c.role, c.variant, path, sizeof path), 1);
    ASSERT_EQ(sv_ScriptFileExists(path), 1) << path;
    evt_t* sc = evt_LoadScript(path);
    ASSERT_NE(sc, nullptr) << path;
    // The argument names a person as text, with the number that Inside() would give slot 1. No
    // such person is created here; the test asks only that each script loads and runs.
    EXPECT_TRUE(evt_RunScript(sc, 1, "sp_7001")) << path;
    EXPECT_TRUE(sc->Flags & EVT_RUNNING) << path;
  }
}

}  // namespace
