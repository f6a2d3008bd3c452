// The characters in the running game's town: a new game alone on the sample
// city, played by the program itself (its round loop, its town loop and the
// frame function), without a window. The frame runs the characters, so a
// person given a walk moves through the town; the walks that persons take
// of their own accord come from the activities and the computer players.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ch_intern.h"
#include "cm.h"
#include "d3.h"
#include "gm.h"
#include "gm_beruf.h"
#include "hst.h"
#include "init_start.h"
#include "main.h"
#include "main_game.h"
#include "main_menu.h"
#include "main_newgame.h"
#include "main_round.h"
#include "main_state.h"
#include "pl_input.h"
#include "sv.h"
#include "tb.h"
#include "zt_paths.h"

// The GL driver keeps allocations until the process ends: no leak report in sanitizer builds.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "detect_leaks=0"; }

namespace fs = std::filesystem;

namespace {

constexpr int kKeyReturn = 28;

// What the frame does for the test while the town is shown; true ends the game.
using TownStep = bool (*)(int frame);

struct RunState {
  TownStep step = nullptr;
  int ticks_per_frame = 1;
  int frame = 0;       // frames of the program
  int town_frame = 0;  // frames of the town view
  bool ended = false;
} g_run;

bool TownOnTop() { return sv_GameActive && sv_LoopStack.depth > 0 && sv_LoopStack.depth == sv_LoopStack.town_depth; }

// The clock steps by hand; Return confirms the morning's report and what
// else waits before the town; in the town the test's step runs, and once
// it is done the town view and the game end.
void InputHook(void*) {
  for (int i = 0; i < g_run.ticks_per_frame && tb_IsManual(); ++i) tb_TimerProc();
  const int phase = g_run.frame++ % 8;
  if (g_run.ended) return;
  if (!TownOnTop()) {
    pl_InputSetInjectMode(PL_INJECT_QUEUE);
    if (phase == 0) pl_InputInjectKey(kKeyReturn, 1);
    if (phase == 1) pl_InputInjectKey(kKeyReturn, 0);
    return;
  }
  if (g_run.step(g_run.town_frame++)) {
    g_run.ended = true;
    main_GameOver = 1;
    sv_LoopStack.exit_count = 1;
  }
}

class TownDay : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::current_path() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir / "gfx" / "gamedata" / "saves");
    // The sample graphics folder with a saves folder of this test's own.
    for (const fs::directory_entry& e : fs::directory_iterator(zt_GameData("/gfx")))
      if (e.path().filename() != "gamedata") fs::copy(e.path(), dir / "gfx" / e.path().filename(), fs::copy_options::recursive);
    for (const fs::directory_entry& e : fs::directory_iterator(zt_GameData("/gfx/gamedata")))
      if (e.path().filename() != "saves")
        fs::copy(e.path(), dir / "gfx" / "gamedata" / e.path().filename(), fs::copy_options::recursive);
    // No town animals: the persons alone are watched.
    std::ofstream(dir / "game.ini") << "[General]\nGfxPath=" << (dir / "gfx").string() << "/\nGamePath="
                                    << zt_GameData("/game/") << "\nshow_intro=0\n[Gfx]\ndetails=0\n[Game]\nspeed=80\n";
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }

  // A new game alone on Augsburg with a preset player; its first day runs
  // the town view with `step` in every frame until the step ends it.
  void PlayFirstDay(TownStep step, int ticks_per_frame = 1) {
    g_run = RunState{};
    g_run.step = step;
    g_run.ticks_per_frame = ticks_per_frame;
    main_SetScripted(1);
    sv_SetFrameInputHook(InputHook, nullptr);
    main_SetSettingsFile((dir / "game.ini").c_str());
    ASSERT_EQ(main_Start("DIRECTWINDOW"), 0);
    main_GameHk.round_done = [] { main_GameOver = 1; };
    init_StartHk.seed_clock = [] { return 12345u; };
    main_RoundSleeps = 0;
    hst_SetMode(HST_OFF);
    main_Player = main_PlayerChoices{};
    std::snprintf(main_Player.vorname, sizeof main_Player.vorname, "Jakob");
    std::snprintf(main_Player.name, sizeof main_Player.name, "Hammer");
    main_Player.alter = MAIN_PLAYER_AGE;
    main_Player.wappen = MAIN_WAPPEN_FIRST;
    main_Player.beruf = gm_GetBerufFromKlasseStufe(1, 1);
    main_TakeProfessionPreset();
    main_Difficulty = 0;
    std::snprintf(main_CityName, sizeof main_CityName, "Augsburg");
    main_GameMode = GMODE_NEW | GMODE_ALONE;
    main_NextGame = 1;
    main_RunGame(0);
    sv_SetFrameInputHook(nullptr, nullptr);
    main_Shutdown();
    EXPECT_TRUE(g_run.ended) << "the town view never came, or the day ended first";
  }
};

ch_t* CharacterOf(const Spieler& p) { return p.slot != GM_FREE_SLOT ? ch_FromHandle(p.character) : nullptr; }

bool InTown(const ch_t* c) { return c && c->object && ch_UniverseIndex(c->universe) == 0 && !(c->state & CH_ST_HIDDEN); }
bool Walking(const ch_t* c) { return c->queue && (c->queue->id == CH_ACT_WALK || c->queue->id == CH_ACT_WALKONPATH); }

float Distance(const tp_vec& a, const tp_vec& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The person sent walking, and its walk in the town.
struct Watch {
  int32_t person = -1;
  int frames_walked = 0;  // frames in the town with a walk at the head, in a row
  tp_vec start{}, last{};
  float moved = -1.0f;    // from the first of those frames to the 150th after it
  float largest_step = 0.0f;
} g_watch;

// A worker sent from its workplace to another building leaves through the
// door and walks through the town, as a person sent home does.
bool SendAndWatch(int frame) {
  if (frame == 20) {
    for (const Spieler& p : gm_Spieler) {
      const ch_t* c = CharacterOf(p);
      if (!c || c->building_id == CH_ID_NONE) continue;
      for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
        const GebaeudeINST& g = lpGebaeudeINST[i];
        if (!g.prot || !g.d3obj || g.id == c->building_id) continue;
        EXPECT_GT(cm_RequestChrGotoBuilding(p.id, g.id, -1, 1, "", "test"), 0);
        g_watch.person = p.id;
        return false;
      }
    }
    ADD_FAILURE() << "no person with a character in a building, or no other building";
    return true;
  }
  if (g_watch.person < 0) return frame > 20;
  const Spieler* p = gm_GetSpielerByID(g_watch.person);
  const ch_t* c = p ? CharacterOf(*p) : nullptr;
  if (!c) {
    ADD_FAILURE() << "the person lost its character";
    return true;
  }
  if (!InTown(c) || !Walking(c)) {
    g_watch.frames_walked = 0;
    return frame > 3000;
  }
  const tp_vec now = c->object->pos;
  if (g_watch.frames_walked == 0) g_watch.start = now;
  else g_watch.largest_step = std::max(g_watch.largest_step, Distance(now, g_watch.last));
  g_watch.last = now;
  if (++g_watch.frames_walked <= 150) return frame > 3000;
  g_watch.moved = Distance(now, g_watch.start);
  return true;
}

// Persons of the town seen walking there, none of them sent by the test,
// from the morning to 22:45 (the day ends at 23:00).
struct OwnWalks {
  int walkers = 0;
  int last_hour = -1;
} g_own;

bool WatchOwnWalks(int) {
  g_own.last_hour = gm_CurrentTime.hour;
  for (const Spieler& p : gm_Spieler)
    if (const ch_t* c = CharacterOf(p); InTown(c) && Walking(c)) ++g_own.walkers;
  return g_own.walkers > 0 || (gm_CurrentTime.hour == 22 && gm_CurrentTime.minute >= 45);
}

}  // namespace

// The town's persons walk of their own accord: the citizens' day routine
// sends the workers to work in the morning and home or to a tavern in the
// evening, transports and the masters' cart tours drive carts, and the
// computer players send their persons about. Disabled until the activities
// (the citizens' day routine, HE_SIM_PERSONAL, and the transports) and the
// computer players are built: nothing in the game gives the town's persons
// a walk yet, so nobody walks; enable it with them.
TEST_F(TownDay, DISABLED_PersonsWalkThroughTheTownOfTheirOwnAccord) {
  g_own = OwnWalks{};
  // The day runs at 16 ticks a frame: about 2600 frames from the morning to 22:45.
  PlayFirstDay(WatchOwnWalks, 16);
  EXPECT_GT(g_own.walkers, 0) << "nobody walked in the town up to " << g_own.last_hour << ":00";
}

TEST_F(TownDay, APersonGivenAWalkMovesThroughTheTown) {
  g_watch = Watch{};
  PlayFirstDay(SendAndWatch);
  ASSERT_GE(g_watch.person, 0);
  EXPECT_GT(g_watch.frames_walked, 150) << "the walk never went on for 150 frames in the town";
  // A walk of 150 frames at the town's walking speed covers well over 100 units, in steps of a few.
  EXPECT_GT(g_watch.moved, 100.0f);
  EXPECT_LT(g_watch.largest_step, 20.0f);
}
