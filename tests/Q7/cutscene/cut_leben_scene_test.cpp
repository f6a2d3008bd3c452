// The life cutscenes shown on an offscreen display with the 3D engine, the
// script interpreter and the sound library over the sample data: each plays
// its scene, scripts and speech to the end, the naming of a newborn keeps
// its input until a name is given. Frames run through the frame function,
// several time-base ticks a frame, with keys injected from its input hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ch.h"
#include "cm.h"
#include "cut.h"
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

namespace fs = std::filesystem;

namespace {

constexpr int kKeyEscape = 1, kKeyReturn = 28, kKeyO = 0x18, kKeyT = 0x14;
constexpr int kGiveUp = 6000;   // frames after which a stuck cutscene is ended
constexpr int kTicksPerFrame = 8;

struct Driver {
  std::function<void(int)> step;
  int frames = 0;
  int ticks = 1;
};
Driver g_drv;

void Hook(void*) {
  for (int i = 0; i < g_drv.ticks; ++i) tb_TimerProc();
  const int f = g_drv.frames++;
  if (g_drv.step) g_drv.step(f);
  if (f > kGiveUp) main_Quit = 1;
}

void Key(int dik) {
  pl_InputSetInjectMode(PL_INJECT_DIRECT);
  pl_InputInjectKey(dik, 1);
  pl_InputInjectKey(dik, 0);
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
}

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
  static void SetUpTestSuite() {
    vd_Display& d = display_;
    setenv("XDG_CONFIG_HOME", (fs::current_path() / "config").c_str(), 1);
    err_Open(vd_NoExit, nullptr, nullptr, 0);
    m_init(48000);
    // The sample graphics folder with the life scenes' scripts of the source
    // tree (the build copies them only with the whole game folder).
    const fs::path root = fs::current_path() / "lebenroot";
    fs::remove_all(root);
    fs::create_directories(root);
    for (const fs::directory_entry& e : fs::directory_iterator(zt_GameData("/gfx")))
      if (e.path().filename() != "animations")
        fs::copy(e.path(), root / e.path().filename(), fs::copy_options::recursive);
    const fs::path scripts = fs::path(zt_TestData()) / ".." / ".." / "data" / "gfx" / "plain" / "scripts" / "cutscenes";
    fs::create_directories(root / "scripts" / "cutscenes");
    fs::copy(scripts, root / "scripts" / "cutscenes", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    d.vfs = vfs_init((root.string() + "/").c_str(), 0) != 0;
    ASSERT_TRUE(d.vfs);
    txt_SetLanguage("german");
    txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str());
    d.window = pl_WindowCreate("cut_leben_test", 800, 600, 0) != 0;
    ASSERT_TRUE(d.window);
    d.device = dd_EnumAdapters(800, 600, 1) && dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0);
    ASSERT_TRUE(d.device);
    dd_FreeAdapters();
    const tp_d3openparams p = d3s_OpenParams(800, 600);
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
    ts_SetTexturePath("textures/");
    d3_SetBasePath("objects/");
    d.layer = d2_Open(pl_WindowHandle(), 800, 600, zt_GameData("/game/").c_str(), "zarne.gfx") != 0;
    ASSERT_TRUE(d.layer);
    d.input = inp_Open(nullptr, nullptr, INP_SHARED_MOUSE) != 0;
    ASSERT_TRUE(d.input);
    pl_InputSetInjectMode(PL_INJECT_QUEUE);
    inp_state.follow = 1;
    inp_state.maxx = 799;
    inp_state.maxy = 599;
    d.timebase = tb_OpenManual(14) != 0;
    ASSERT_EQ(evt_Open(), 1);
    ASSERT_EQ(ch_Open(), 1);
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
    ASSERT_EQ(sfx_SetMaxHandles(48), 0);
    ASSERT_EQ(sb_Init(0, 8, 2, 16, 44100), 0);
    sb_SetSoundPath(zt_GameData("/game/sfx/").c_str());
    std::snprintf(main_GamePath, sizeof main_GamePath, "%s", zt_GameData("/game/").c_str());
    std::snprintf(main_Language, sizeof main_Language, "deutsch");
  }
  static void TearDownTestSuite() {
    sb_Exit();
    sfx_Shutdown();
    sfx_SetManualMix(0);
    ch_Close();
    evt_Close();
    if (display_.layer) {
      d2_ResetInputState();
      d2_Close();
      display_.layer = false;
    }
    d3_Close();
    vd_Close(&display_);
  }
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
    g_drv = Driver{};
    sv_SetFrameInputHook(Hook, nullptr);
    main_Quit = 0;
    main_SfxOn = 1;
    evt_LocationId = -1;
    d3_SelectUniverse(0, 0);
    d3_Universes[0].taken = 1;  // the town's, as in the game
  }
  void TearDown() override {
    while (cut_AudibleLocation(nullptr)) cut_UnloadScene();
    evt_UnloadAllScripts();
    snd_ClearQueue();
    cut_ResetToolbox();
    cut_Run = cut_RunState{};
    sv_SetFrameInputHook(nullptr, nullptr);
    main_Quit = 0;
    main_GameOver = 0;
    main_GameMode = 0;
    d3_SelectUniverse(0, 0);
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
    g_drv = Driver{};
    g_drv.step = [&](int f) {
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
    EXPECT_GT(+g_drv.frames, +k.after) << k.what << ": ended before the name was confirmed";
    EXPECT_LT(+g_drv.frames, k.after + 6) << k.what;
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
  EXPECT_LT(+g_drv.frames, 40);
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
    g_drv = Driver{};
    g_drv.ticks = kTicksPerFrame;
    g_drv.step = [&](int f) {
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
    EXPECT_LT(+g_drv.frames, kGiveUp) << k.what << ": stuck";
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
