// The life cutscenes shown on an offscreen display with the 3D engine, the
// script interpreter and the sound library over the sample data: each plays
// its scene, scripts and speech to the end, the naming of a newborn keeps
// its input until a name is given. Frames run through the frame function,
// several time-base ticks a frame, with keys injected from its input hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ch.h"
#include "cm.h"
#include "cut.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "cut_leben.h"
#include "d2_form.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "evt.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "io_text.h"
#include "main_state.h"
#include "nt.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "sv.h"
#include "ts.h"
#include "view_display.h"

namespace {

constexpr int kKeyEscape = 1, kKeyReturn = 28, kKeyO = 0x18, kKeyT = 0x14;
constexpr int kGiveUp = 6000;   // frames after which a stuck cutscene is ended
constexpr int kTicksPerFrame = 8;

using cutd::Key;

enum : int32_t { kPlayer = 5001, kOther = 5002, kChild = 5003, kTown = 5004, kHeir = 5005 };

Spieler* Person(int slot, int kind, int32_t id, int sex, int age) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(kind);
  p.id = id;
  p.geschlecht = static_cast<uint8_t>(sex);
  p.alter = static_cast<uint16_t>(age);
  p.vitalitaet = 100;
  p.gesundheit_max = 80.0f;
  p.v524 = -1;
  for (int32_t& v : p.verwandte) v = -1;
  return &p;
}

class CutLebenScene : public ::testing::Test {
 protected:
  // The sample graphics folder with the life scenes' scripts of the source
  // tree.
  static void SetUpTestSuite() {
    cutd::Options o;
    o.tree.name = "lebenroot";
    o.tree.source_cutscenes = true;
    o.window = "cut_leben_test";
    cutd::Open(display_, o);
  }
  static void TearDownTestSuite() { cutd::Close(display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    main_GameOver = 0;
    cm_Open();
    cut_Init();
    io_InstallServices();
    Person(1, 6, kPlayer, 0, 40);
    Person(2, 0, kOther, 1, 35);
    Person(3, 0, kTown, 0, 30);
    gm_LocalPlayerSlot = 1;
    cutd::Begin(kGiveUp);
  }
  void TearDown() override {
    cutd::End();
    cut_Run = cut_RunState{};
    main_GameOver = 0;
    main_GameMode = 0;
    gm_Close();
    gm_Svc = gm_Services{};
  }
  static vd_Display display_;
};
vd_Display CutLebenScene::display_;

// A Return on an empty name keeps the input; a typed name is taken.
TEST_F(CutLebenScene, TheChildCannotBeLeftWithoutAName) {
  struct Case {
    const char* what;
    const char* preset;
    std::vector<std::pair<int, int>> keys;  // frame, key
    const char* name;
    int after;  // the naming ends after this frame
  } cases[] = {
      {"the preset confirmed", "Anna", {{4, kKeyReturn}}, "Anna", 4},
      {"empty, then a name", "", {{4, kKeyReturn}, {8, kKeyEscape}, {12, kKeyO}, {14, kKeyT}, {16, kKeyT},
                                  {18, kKeyO}, {22, kKeyReturn}}, "otto", 22},
      {"only blanks", " ", {{4, kKeyReturn}, {10, kKeyO}, {14, kKeyReturn}}, " o", 14},
  };
  for (const Case& k : cases) {
    Spieler* child = Person(4, 18, kChild, 0, 0);
    std::snprintf(child->vorname, sizeof child->vorname, "%s", k.preset);
    std::vector<int> focused;
    cutd::drv = cutd::Driver{};
    cutd::drv.give_up = kGiveUp;
    cutd::drv.step = [&](int f) {
      focused.push_back(d2_FocusInput != nullptr);
      for (const auto& e : k.keys)
        if (e.first == f) Key(e.second);
    };
    // Inside a running life scene, with its frame flags.
    uint8_t rec[CUT_BYTES] = {};
    cut_Run = cut_RunState{};
    cut_Run.rec = rec;
    cut_Run.frame_flags = 0x702C6;
    char name[CUT_NAME_BYTES];
    std::memset(name, 0x55, sizeof name);
    ASSERT_EQ(cut_InputChildName(child, name), 1) << k.what;
    EXPECT_STREQ(name, k.name) << k.what;
    EXPECT_GT(+cutd::drv.frames, +k.after) << k.what << ": ended before the name was confirmed";
    EXPECT_LT(+cutd::drv.frames, k.after + 6) << k.what;
    for (size_t f = 2; f < focused.size(); ++f) EXPECT_TRUE(focused[f]) << k.what << " frame " << f;
    EXPECT_EQ(name[CUT_NAME_BYTES - 1], 0) << k.what;
    cut_Run = cut_RunState{};
  }
}

// The scripts the life scenes name load and start with the arguments given.
TEST_F(CutLebenScene, TheLifeScenesScriptsLoadAndRun) {
  const char* const kScripts[][2] = {
      {"cutscenes\\hinrichtung\\hinrichtung-create.esc", "figur figur figur figur"},
      {"cutscenes\\hinrichtung\\hinrichtung-intro.esc", nullptr},
      {"cutscenes\\hinrichtung\\hinrichtung-kopf.esc", nullptr},
      {"cutscenes\\hinrichtung\\hinrichtung-galgen.esc", nullptr},
      {"cutscenes\\hinrichtung\\hinrichtung-shaufen.esc", nullptr},
      {"cutscenes\\hinrichtung\\hinrichtung-kanone.esc", nullptr},
      {"cutscenes\\hinrichtung\\hinrichtung-exit.esc", nullptr},
      {"cutscenes\\hochzeit\\hochzeit-create.esc", "figur figur 1"},
      {"cutscenes\\hochzeit\\hochzeit-intro.esc", nullptr},
      {"cutscenes\\hochzeit\\hochzeit-reden1.esc", nullptr},
      {"cutscenes\\hochzeit\\hochzeit-reden2.esc", nullptr},
      {"cutscenes\\hochzeit\\hochzeit-reden3.esc", nullptr},
      {"cutscenes\\hochzeit\\hochzeit-reden4.esc", nullptr},
      {"cutscenes\\hochzeit\\hochzeit-exit.esc", nullptr},
      {"cutscenes\\geburt\\enter_Geburt.esc", nullptr},
      {"cutscenes\\tod\\enter_TOD.esc", nullptr},
      {"cutscenes\\pleite\\enter_Pleite.esc", "3"},
  };
  uint8_t rec[CUT_BYTES] = {};
  cut_Run.rec = rec;
  for (const auto& s : kScripts) {
    const int id = s[1] ? cut_RunScriptArgs(s[0], s[1]) : cut_RunScript(s[0]);
    EXPECT_GT(id, 0) << s[0];
    cut_WaitScript(id);
  }
  EXPECT_LT(+cutd::drv.frames, 40);
}

// Every life scene plays on screen to its end with the scene's scripts and
// speech; while it runs the frames carry its flags and the cursor is hidden,
// and afterwards nothing of it is left.
TEST_F(CutLebenScene, EveryLifeSceneRunsToItsEnd) {
  struct Case {
    const char* what;
    int type;
    std::vector<int32_t> persons;
  } cases[] = {
      {"execution", 5, {kOther, kTown, -1, kPlayer}},
      {"wedding", 6, {kPlayer, kOther}},
      {"birth", 7, {kPlayer, kChild}},
      {"funeral with an heir", 8, {kPlayer}},
      {"bankruptcy", 9, {kPlayer}},
  };
  for (const Case& k : cases) {
    Person(1, 6, kPlayer, 0, 40)->verwandte[0] = kOther;
    Person(4, 18, kChild, 0, 0);
    Person(5, 0, kHeir, 0, 20);
    gm_Spieler[1].verwandte[3] = kHeir;
    if (k.type == 8) gm_Spieler[1].vitalitaet = 0;
    uint8_t rec[CUT_BYTES] = {};
    cut_Set32(rec, CUT_ID, 9);
    rec[CUT_TYPE] = static_cast<uint8_t>(k.type);
    cut_Set32(rec, CUT_MASTER, kPlayer);
    cut_Set32(rec, CUT_PLACE, -1);
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
    for (size_t i = 0; i < k.persons.size(); ++i) cut_Set32(rec, CUT_PERSONS + 4 * static_cast<int>(i), k.persons[i]);
    rec[CUT_COUNT] = static_cast<uint8_t>(k.persons.size());
    cut_Set32(rec, CUT_SEED, 77);
    cut_Run = cut_RunState{};
    cut_Run.rec = rec;
    cut_Run.form = d2_LoadForm(0, 0, "cutscenes\\announcement");
    int flagged = 0, hidden = 0, in_scene = 0;
    cutd::drv = cutd::Driver{};
    cutd::drv.give_up = kGiveUp;
    cutd::drv.ticks = kTicksPerFrame;
    cutd::drv.step = [&](int f) {
      flagged += sv_Hooks.cutscene_flags == 0x702C6u;
      hidden += d2_CursorHidden;
      in_scene += cut_AudibleLocation(nullptr);
      if (d2_FocusInput && f % 10 == 5) Key(kKeyO);
      if (d2_FocusInput && f % 10 == 8) Key(kKeyReturn);
      if (!d2_FocusInput && f % 40 == 39) Key(kKeyEscape);
    };
    cut_randseed(77);
    cut_TypeTable[k.type].main(rec);
    if (cut_Run.form >= 0) d2_CloseForm(cut_Run.form);
    cut_Run = cut_RunState{};
    EXPECT_LT(+cutd::drv.frames, kGiveUp) << k.what << ": stuck";
    EXPECT_GT(flagged, 0) << k.what;
    EXPECT_GT(hidden, 0) << k.what;
    EXPECT_GT(in_scene, 0) << k.what << ": its scene did not load";
    EXPECT_EQ(d2_CursorHidden, 0) << k.what;
    EXPECT_EQ(cut_AudibleLocation(nullptr), 0) << k.what << ": a scene was left";
    if (k.type == 7) {
      for (int i = 0; i < 6; ++i) cm_CommandPass();
      EXPECT_STREQ(gm_Spieler[4].vorname, "o") << "the name was not asked for";
    }
  }
}

}  // namespace
