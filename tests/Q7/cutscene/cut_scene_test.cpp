// The cutscene toolbox on an offscreen display with the 3D engine, the
// script interpreter, the characters and the sample banks, over the sample
// data: frames run through the frame function, one time-base tick a frame,
// with keys injected from its input hook.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ch.h"
#include "cut.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "d2_form.h"
#include "d2_paint.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d3sky.h"
#include "d3t.h"
#include "evt.h"
#include "gm.h"
#include "main_state.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "sv.h"
#include "ts.h"
#include "view_display.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKeyEscape = 1, kKeySpace = 0x39;
constexpr int kGiveUp = 3000;  // frames after which a stuck wait is ended
constexpr char kScene[] = "cutscene_nyra.ed3";

using cutd::FramesOf;
using cutd::KeyAt;

// The endless script ends only when it is stopped, which suits the skip and unload tests. The
// short one ends by itself once n reaches 5. The third copies its first argument into a before
// counting up, so the argument can be read back from the variable. The last has no main and must
// be refused.
const std::vector<std::pair<const char*, const char*>> kScripts = {
    {"cut_endless.esc", "int n;\nvoid main()\n{\n  while (1)\n  {\n    n = n + 1;\n  }\n}\n"},
    {"cut_short.esc", "int n;\nvoid main()\n{\n  while (n < 5)\n  {\n    n = n + 1;\n  }\n}\n"},
    {"cut_args.esc", "int a;\nvoid main(int x, string s)\n{\n  a = x;\n  while (1)\n  {\n    a = a + 1;\n  }\n}\n"},
    {"cut_nomain.esc", "int n;\n"},
};

// Counts the table entries in use that belong to one location. An entry with id -1 or an empty
// name is passed over, since its location would mean nothing.
int ScriptsOfLocation(int location) {
  int n = 0;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    const evt_t* sc = evt_GetScript(i);
    if (sc && sc->Id != -1 && sc->Name[0] && sc->LocationId == location) ++n;
  }
  return n;
}

class CutScene : public ::testing::Test {
 protected:
  // The display as the program opens it (device, 3D engine, 2D layer), the
  // interpreter, the characters and the sound library; the file tree is the
  // sample graphics folder with a script folder of the test's own.
  static void SetUpTestSuite() {
    cutd::Options o;
    o.tree.name = "cutroot";
    o.tree.built_scripts = false;
    o.tree.scripts = kScripts;
    cutd::Open(display_, o);
  }
  static void TearDownTestSuite() { cutd::Close(display_); }
  // Each test starts with a visible cutscene, record id 1, and an empty toolbox. Tests that need
  // the invisible mode or no cutscene at all change cut_Run themselves.
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    cutd::Begin(kGiveUp);
    std::memset(rec_, 0, sizeof rec_);
    cut_Set32(rec_, CUT_ID, 1);
    cutd::RunVisible(rec_);
    cut_ResetToolbox();
  }
  // Runs after a failed ASSERT too, so a test that stopped halfway cannot leave the next one
  // invisible. The record pointer is cleared because rec_ is part of the fixture and goes away
  // with it.
  void TearDown() override {
    cutd::End();
    cut_Run.invisible = 0;
    cut_Run.rec = nullptr;
  }
  static vd_Display display_;
  uint8_t rec_[CUT_BYTES];
};
vd_Display CutScene::display_;

// ---- invisible cutscenes --------------------------------------------------------------------

TEST_F(CutScene, WhileInvisibleEveryToolReturnsAtOnce) {
  cut_Run.invisible = 1;
  ch_t* c = ch_Create();
  ASSERT_NE(c, nullptr);
  const int scripts = evt_CountScripts();
  // The calls include waits of 1000 ms, which would take about 71 ticks each if visible, and a
  // wait for a script id. A frame count of 0 shows that none of them entered its loop.
  const int frames = FramesOf([&] {
    EXPECT_EQ(cut_RunScript("cut_endless.esc"), 0);
    EXPECT_EQ(cut_RunScriptArgs("cut_args.esc", "3 x"), 0);
    EXPECT_EQ(cut_CreateCharacter("figur", 0), nullptr);
    EXPECT_EQ(cut_DeleteCharacter(c), 1);
    EXPECT_EQ(cut_DeleteCharacter(nullptr), 1);
    EXPECT_EQ(cut_LoadSpeechBank("CUT_TEST.sbf", 1), nullptr);
    EXPECT_EQ(cut_UnloadSampleBank(nullptr), 0);
    EXPECT_EQ(cut_PlayVoice(SND_HS, nullptr, "CUT_TEST", -1, 0), nullptr);
    cut_LoadScene(kScene);
    cut_FadeToBlack();
    cut_WaitMs(1000);
    cut_Wait(3);
    EXPECT_EQ(cut_WaitMsOrSkip(1000, nullptr, nullptr), 0);
    cut_WaitScript(1);
    cut_WaitSceneScripts();
    cut_CreateRain(100);
    cut_PlayMusic(nullptr);
  });
  EXPECT_EQ(frames, 0);
  EXPECT_EQ(evt_CountScripts(), scripts);
  EXPECT_EQ(cut_AudibleLocation(nullptr), 0) << "no scene was counted";
  EXPECT_EQ(d3_CurrentUniverse, 0);
  // The character was left alone.
  bool kept = false;
  // The delete above answered 1 without doing anything, so the table itself is searched for the
  // pointer.
  for (ch_t* t : ch_Table) kept |= t == c;
  EXPECT_TRUE(kept);
  // The character still exists, so the same call, now visible, really deletes it and the table is
  // left as it was found.
  cut_Run.invisible = 0;
  EXPECT_EQ(cut_DeleteCharacter(c), 1);
}

// The same request to show the form is made twice, and only the invisible flag differs: the form's
// shown mark stays 0 the first time and becomes 1 the second.
TEST_F(CutScene, AnInvisibleCutsceneHidesTheFormItShows) {
  const int form = d2_LoadForm(0, 0, "cutscenes\\announcement");
  ASSERT_GT(form, 0);
  cut_Run.invisible = 1;
  cut_ShowFormObjects(form, 1);
  const int w0 = d2_GetFormWin(form, 0);
  ASSERT_GE(w0, 0);
  EXPECT_EQ(d2_Forms[form].shown, 0);
  cut_Run.invisible = 0;
  cut_ShowFormObjects(form, 1);
  EXPECT_EQ(d2_Forms[form].shown, 1);
  d2_CloseForm(form);
}

// ---- scenes ---------------------------------------------------------------------------------

TEST_F(CutScene, ScenesNestAndEachLoadNeedsItsUnload) {
  // Nothing loaded: nothing to do, no frame.
  EXPECT_EQ(FramesOf([] { cut_UnloadScene(); }), 0);
  int32_t location = 0;
  EXPECT_EQ(cut_AudibleLocation(&location), 0);

  cut_LoadScene(kScene);
  const int first = d3_CurrentUniverse;
  ASSERT_GT(first, 0) << "the scene goes into a free universe";
  ASSERT_NE(d3_UniverseFloor(d3_Universe), nullptr);
  ASSERT_NE(d3_FindObject(nullptr, D3M_DUMMY, nullptr, "cam_hof"), nullptr);
  EXPECT_EQ(cut_AudibleLocation(&location), 1);
  EXPECT_EQ(location, -2);
  EXPECT_EQ(evt_LocationId, -2);

  cut_LoadScene(kScene);
  // Kept in a variable because the unload below changes the current universe, and the closed one
  // has to be checked by its number.
  const int second = d3_CurrentUniverse;
  EXPECT_NE(second, first);
  EXPECT_TRUE(d3_Universes[second].loaded);

  cut_UnloadScene();
  EXPECT_FALSE(d3_Universes[second].loaded);
  EXPECT_TRUE(d3_Universes[first].loaded) << "the outer scene stays";
  EXPECT_EQ(d3_CurrentUniverse, first);
  EXPECT_EQ(cut_AudibleLocation(&location), 1);

  cut_UnloadScene();
  EXPECT_FALSE(d3_Universes[first].loaded);
  EXPECT_EQ(cut_AudibleLocation(&location), 0);
  EXPECT_EQ(evt_LocationId, -1) << "the location before the scenes comes back";
  EXPECT_EQ(FramesOf([] { cut_UnloadScene(); }), 0);

  // A scene left loaded goes with the toolbox's reset.
  cut_LoadScene(kScene);
  const int left = d3_CurrentUniverse;
  cut_ResetToolbox();
  EXPECT_FALSE(d3_Universes[left].loaded);
  EXPECT_EQ(d3_CurrentUniverse, 0);
  EXPECT_EQ(cut_AudibleLocation(&location), 0);
  EXPECT_EQ(evt_LocationId, -1);
}

TEST_F(CutScene, TheBlackFadeCoversTheSwitchToTheScene) {
  // The fade to black runs frames until it has fully faded in.
  const int frames = FramesOf([] { cut_FadeToBlack(); });
  EXPECT_GE(frames, 90);
  EXPECT_LE(frames, 92);
  // Counts the fades that have at least one of the given flag bits, not all of them. Asking for
  // D2F_OUT | D2F_AUTOFREE thus also counts a fade with only one of the two.
  auto fades = [](uint32_t with) {
    int n = 0;
    for (const fadeinfo* f : d2_Fades) n += f && (f->flags & with) ? 1 : 0;
    return n;
  };
  ASSERT_EQ(fades(D2F_IN), 1);
  // The loaded scene closes it and fades out instead, freeing the fade at its end.
  cut_LoadScene(kScene);
  EXPECT_EQ(fades(D2F_IN), 0);
  EXPECT_EQ(fades(D2F_OUT | D2F_AUTOFREE), 1);
  // 95 ticks of 14 ms, a little more than the 90 to 92 frames the fade to black took, so the fade
  // out has time to finish and free itself.
  FramesOf([] { cut_WaitMs(14 * 95); });
  EXPECT_EQ(fades(D2F_OUT), 0);
  cut_UnloadScene();
}

// What the main program was asked for.
struct MainCalls {
  int default_lighting = 0, room_lighting = 0, season_floor = 0;
  std::vector<std::string> season_objects;
  std::vector<int> seasons;
};
// The hooks below capture nothing, so they have to count in a global. The test empties it before
// installing them.
MainCalls g_main;

TEST_F(CutScene, ScenesAreLitAndDressedByTheMainProgram) {
  g_main = MainCalls{};
  cut_MainHk.default_lighting = [] { ++g_main.default_lighting; };
  // Must stay at 0 in this test: the scene has a floor, and such a scene asks for the default
  // lighting instead of the room lighting.
  cut_MainHk.room_lighting = [] { ++g_main.room_lighting; };
  cut_MainHk.season_floor = [] { ++g_main.season_floor; };
  cut_MainHk.season_textures = [](tp_d3object* o, int season) {
    g_main.season_objects.emplace_back(o->name);
    g_main.seasons.push_back(season);
  };
  gm_CurrentTime = GameTime{};
  gm_CurrentTime.round = 6;  // autumn
  cut_LoadScene(kScene);
  EXPECT_EQ(g_main.default_lighting, 1) << "a scene with a floor";
  EXPECT_EQ(g_main.room_lighting, 0);
  cut_ApplySeason();
  EXPECT_EQ(g_main.season_floor, 1);
  EXPECT_EQ(g_main.season_objects.size(), 4u);  // the houses, the tree and the cart
  // The season handed to each object must be the one worked out from the current game time, which
  // was set to round 6 before the load.
  for (int s : g_main.seasons) EXPECT_EQ(s, gm_GetSeason(&gm_CurrentTime));
  cut_UnloadScene();
  // The hooks and the game time are global. Left in place, they would go on counting for every
  // later test that loads a scene.
  cut_MainHk = cut_MainHooks{};
  gm_CurrentTime = GameTime{};
}

TEST_F(CutScene, AMissingSceneOrScriptGivesNothingToWaitFor) {
  // A failed load is not counted as a scene: universe 0 stays current and there is nothing to
  // unload.
  cut_LoadScene("cutscene_missing.ed3");
  EXPECT_EQ(cut_AudibleLocation(nullptr), 0);
  EXPECT_EQ(d3_CurrentUniverse, 0);
  const int scripts = evt_CountScripts();
  EXPECT_EQ(cut_RunScript("cut_missing.esc"), 0);
  EXPECT_EQ(cut_RunScript(""), 0);
  EXPECT_EQ(cut_RunScript(nullptr), 0);
  EXPECT_EQ(cut_RunScriptArgs("cut_missing.esc", "1"), 0);
  // A script without main is not kept.
  EXPECT_EQ(cut_RunScript("cut_nomain.esc"), 0);
  EXPECT_EQ(evt_CountScripts(), scripts);
  // A failed start gives id 0, and every wait takes 0 as already finished. A caller can therefore
  // pass the result of cut_RunScript straight to a wait without testing it first.
  EXPECT_EQ(FramesOf([] {
              cut_WaitScript(0);
              cut_WaitScriptPlain(0);
              EXPECT_EQ(cut_WaitScriptOrSkip(0, nullptr, nullptr), 0);
            }),
            0);
  EXPECT_EQ(cut_StopScript(0), 0);
}

TEST_F(CutScene, UnloadingTheSceneStopsItsScriptsAndNoOthers) {
  // Started before the scene is loaded, so it does not get the scene's location -2. That is what
  // spares it when the unload stops the scripts of that location.
  const int outside = cut_RunScript("cut_endless.esc");
  ASSERT_GT(outside, 0);
  cut_LoadScene(kScene);
  const int inside = cut_RunScript("cut_endless.esc");
  // The argument text is split at the blank: 7 goes to the int x and wort to the string s.
  const int with_args = cut_RunScriptArgs("cut_args.esc", "7 wort");
  ASSERT_GT(inside, 0);
  ASSERT_GT(with_args, 0);
  EXPECT_NE(inside, outside);
  EXPECT_EQ(evt_FindScriptById(inside)->LocationId, -2);
  EXPECT_EQ(ScriptsOfLocation(-2), 2);
  // The scene's scripts run while it is loaded.
  FramesOf([] { cut_WaitMs(14 * 3); });
  evt_t* sc = evt_FindScriptById(with_args);
  ASSERT_NE(sc, nullptr);
  // The first variable is a, which starts as x = 7 and is then counted up. A value above 7 shows
  // both that the argument arrived and that the script ran during the three ticks.
  EXPECT_GT(*static_cast<int32_t*>(sc->Vars[0].Data), 7);

  cut_UnloadScene();
  EXPECT_EQ(evt_FindScriptById(inside), nullptr);
  EXPECT_EQ(evt_FindScriptById(with_args), nullptr);
  EXPECT_EQ(ScriptsOfLocation(-2), 0);
  ASSERT_NE(evt_FindScriptById(outside), nullptr);
  // The endless script would otherwise keep running after this test, since no unload will stop it.
  EXPECT_EQ(cut_StopScript(outside), 1);
  EXPECT_EQ(evt_FindScriptById(outside), nullptr);
}

// ---- script waits ---------------------------------------------------------------------------

TEST_F(CutScene, WaitScriptRunsFramesUntilTheScriptEnds) {
  // The script makes five rounds and ends, so the wait must return by itself well before the
  // give-up limit. The upper bound of 50 frames tells a real end from a stuck wait that was cut
  // off.
  const int id = cut_RunScript("cut_short.esc");
  ASSERT_GT(id, 0);
  const int frames = FramesOf([id] { cut_WaitScript(id); });
  EXPECT_GE(frames, 1);
  EXPECT_LT(frames, 50);
  EXPECT_EQ(evt_FindScriptById(id), nullptr);
  const int again = cut_RunScript("cut_short.esc");
  // Starts at -1, a value the wait does not return here, so the 0 checked below must have come
  // from the call.
  int result = -1;
  FramesOf([&] { result = cut_WaitScriptOrSkip(again, nullptr, nullptr); });
  EXPECT_EQ(result, 0) << "the script ended by itself";
}

TEST_F(CutScene, TheSkipKeyEndsAScriptWaitInTheNextFrame) {
  struct Case {
    int key;
    int (*callback)(void*);
    int result;
  };
  // Without a callback a skip gives 1. With one, the wait hands it the argument and returns its
  // answer, here the 42 that arg points to. Both keys must work.
  const Case cases[] = {
      {kKeyEscape, nullptr, 1},
      {kKeySpace, nullptr, 1},
      {kKeyEscape, [](void* arg) { return *static_cast<int*>(arg); }, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const int id = cut_RunScript("cut_endless.esc");
    ASSERT_GT(id, 0);
    int arg = 42, result = -1;
    const int frames = FramesOf([&] { result = cut_WaitScriptOrSkip(id, c.callback, &arg); }, KeyAt(c.key, 5));
    EXPECT_EQ(result, c.result);
    // The key set for 5 ends the wait after 6 frames. The timed waits below show the same
    // distance: 10 gives 11 and 3 gives 4.
    EXPECT_EQ(frames, 6);
    EXPECT_NE(evt_FindScriptById(id), nullptr) << "the skip leaves the script to its caller";
    // Each round starts its own endless script and the skip does not stop it, so it is ended here
    // before the next round.
    cut_StopScript(id);
  }
}

// ---- time waits -----------------------------------------------------------------------------

TEST_F(CutScene, WaitMsCountsFourteenMillisecondTicks) {
  struct Case {
    uint32_t ms;
    uint32_t low, high;
  };
  // The time is divided into 14 ms ticks: 1000 / 14 is about 71.4, so 71 or 72 ticks pass. 14 ms
  // is exactly one tick, and 13 ms is less than one and does not wait at all.
  const Case cases[] = {{1000, 71, 72}, {14, 1, 1}, {13, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    // Measured on the time base itself and not in frames, since ticks are what the wait counts.
    const uint32_t before = tb_Ticks.load();
    FramesOf([&] { cut_WaitMs(c.ms); });
    const uint32_t ticks = tb_Ticks.load() - before;
    EXPECT_GE(ticks, c.low);
    EXPECT_LE(ticks, c.high);
  }
  // Outside a cutscene the wait is the same.
  cut_Run.rec = nullptr;
  const uint32_t before = tb_Ticks.load();
  FramesOf([] { cut_WaitMs(1000); });
  EXPECT_GE(tb_Ticks.load() - before, 71u);
  EXPECT_LE(tb_Ticks.load() - before, 72u);
}

TEST_F(CutScene, TheSkipKeyEndsATimedWaitInTheNextFrame) {
  int result = -1;
  int frames = FramesOf([&] { result = cut_WaitMsOrSkip(10000, nullptr, nullptr); }, KeyAt(kKeySpace, 10));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(frames, 11);
  frames = FramesOf(
      [&] { result = cut_WaitMsOrSkip(10000, [](void*) { return 5; }, nullptr); }, KeyAt(kKeyEscape, 3));
  EXPECT_EQ(result, 5);
  EXPECT_EQ(frames, 4);
  // Another key does not skip; the time runs out.
  frames = FramesOf([&] { result = cut_WaitMsOrSkip(280, nullptr, nullptr); }, KeyAt(0x1E, 3));
  EXPECT_EQ(result, 0);
  // 280 ms are 20 ticks of 14 ms at one tick a frame. The key pressed early on neither shortens
  // the wait nor changes the result 0.
  EXPECT_EQ(frames, 20);
}

TEST_F(CutScene, WaitCountsDecisionClockTicks) {
  // cut_Wait counts the ticks of this clock, so the clock has to be running before the wait
  // begins.
  cut_StartClock();
  const int frames = FramesOf([] { cut_Wait(2); });
  cut_StopClock();
  // A clock tick is 70 time-base ticks; the first may come early.
  EXPECT_GT(frames, 70);
  // Two full clock ticks are 140 time-base ticks, with one more allowed for the frame in which the
  // wait notices. If the first tick comes early, a little over 70 are enough.
  EXPECT_LE(frames, 141);
}

TEST_F(CutScene, WaitsEndWhenTheProgramQuits) {
  const int id = cut_RunScript("cut_endless.esc");
  ASSERT_GT(id, 0);
  // Sets the quit flag from inside the frame loop, as neither wait would end soon by itself: one
  // is for 100 seconds, the other for an endless script. The second wait starts with the flag
  // already set and still runs one frame before it returns.
  auto quit = [](int f) {
    if (f == 4) main_Quit = 1;
  };
  EXPECT_EQ(FramesOf([] { cut_WaitMs(100000); }, quit), 5);
  EXPECT_EQ(FramesOf([id] { cut_WaitScript(id); }, quit), 1) << "main_Quit is still set";
}

// ---- characters -----------------------------------------------------------------------------

TEST_F(CutScene, DeletingACharacterTwiceOrNullGivesZero) {
  EXPECT_EQ(cut_DeleteCharacter(nullptr), 0);
  ch_t* c = ch_Create();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(cut_DeleteCharacter(c), 1);
  // The pointer is stale by now. The answer comes from its absence in the character table, which
  // is why a second delete is allowed.
  EXPECT_EQ(cut_DeleteCharacter(c), 0) << "no longer in the table";
  // The used table entries are counted before and after the failed creation. Equal counts show
  // that no half-made character stays behind when its model cannot be loaded.
  int before = 0, after = 0;
  for (ch_t* t : ch_Table) before += t ? 1 : 0;
  EXPECT_EQ(cut_CreateCharacter("kein_solches_modell", 0), nullptr);
  for (ch_t* t : ch_Table) after += t ? 1 : 0;
  EXPECT_EQ(after, before) << "the record goes with the failed mesh";
}

// ---- sound ----------------------------------------------------------------------------------

TEST_F(CutScene, SpeechBanksComeFromTheLanguageFolderElseTheCommonOne) {
  // A sound folder of the test's own: the bank first in the common folder only.
  const fs::path game = fs::current_path() / "game";
  fs::remove_all(game);
  fs::create_directories(game / "sfx" / "sprache");
  const fs::path built = zt_GameData("/game/sfx/sprache/CUT_TEST.sbf");
  ASSERT_TRUE(fs::exists(built));
  fs::copy_file(built, game / "sfx" / "sprache" / "CUT_TEST.sbf");
  // The game path and the sound path are both moved to the test's folder, each with a slash at its
  // end, and both are put back on the last lines. Later tests load their banks from the sample
  // data again.
  std::snprintf(main_GamePath, sizeof main_GamePath, "%s/", game.c_str());
  sb_SetSoundPath((game / "sfx").string().append("/").c_str());
  Samplebank* b = cut_LoadSpeechBank("CUT_TEST.sbf", 1);
  ASSERT_NE(b, nullptr);
  // The slash right after sprache matters: a path through sprache_deutsch would not contain this
  // text, so the two folders cannot be mistaken for each other.
  EXPECT_NE(std::strstr(b->path, "sprache/CUT_TEST.sbf"), nullptr) << b->path;
  EXPECT_EQ(cut_UnloadSampleBank(b), 0);
  fs::create_directories(game / "sfx" / "sprache_deutsch");
  fs::copy_file(built, game / "sfx" / "sprache_deutsch" / "CUT_TEST.sbf");
  // The common copy is still there, so this load shows that the language folder is looked at first
  // and not only when the other fails.
  b = cut_LoadSpeechBank("CUT_TEST.sbf", 1);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(std::strstr(b->path, "sprache_deutsch/CUT_TEST.sbf"), nullptr) << b->path;
  EXPECT_EQ(cut_UnloadSampleBank(b), 0);
  EXPECT_EQ(cut_LoadSpeechBank("CUT_NONE.sbf", 1), nullptr);
  // Unloading a null bank has three answers: -1 here, 1 with sound off, and 0 in an invisible
  // cutscene.
  EXPECT_EQ(cut_UnloadSampleBank(nullptr), -1);
  // With sound off nothing loads and an unload says 1.
  main_SfxOn = 0;
  EXPECT_EQ(cut_LoadSpeechBank("CUT_TEST.sbf", 1), nullptr);
  EXPECT_EQ(cut_UnloadSampleBank(nullptr), 1);
  EXPECT_EQ(cut_PlayVoice(SND_HS, nullptr, "CUT_TEST", -1, 0), nullptr);
  main_SfxOn = 1;
  std::snprintf(main_GamePath, sizeof main_GamePath, "%s", zt_GameData("/game/").c_str());
  sb_SetSoundPath(zt_GameData("/game/sfx/").c_str());
}

TEST_F(CutScene, VoicesTakeTheSpeakersSuffixAndVariant) {
  Samplebank* bank = cut_LoadSpeechBank("CUT_TEST.sbf", 1);
  ASSERT_NE(bank, nullptr);
  // A speaker number that is not one of the SND_ values picks a player, whose sex and id choose
  // the suffix. Player 5 has sex 0 and id 7, and 7 % 3 + 1 = 2 gives M2. Player 767 has sex 1 and
  // id 4, and (4 & 1) + 1 = 1 gives W1. The table below also tries 768, one past that player,
  // which must play nothing.
  gm_Spieler[5].geschlecht = 0;
  gm_Spieler[5].id = 7;  // 7 % 3 + 1
  gm_Spieler[767].geschlecht = 1;
  gm_Spieler[767].id = 4;  // (4 & 1) + 1
  struct Case {
    int speaker;
    const char* name;
    int variant;
    const char* sample;  // null: nothing plays
  };
  // A variant is added as two digits after the suffix, so HS with variant 2 gives CUT_RUF_HS02,
  // and -1 means no variant. SND_NONE takes the name unchanged and ignores the 5. SND_VAR adds no
  // suffix and tries the bare name first. When no sample fits, the result is null.
  const Case cases[] = {
      {SND_W2, "CUT_TEST", -1, "CUT_TEST_W2"},
      {SND_W1, "CUT_TEST", -1, "CUT_TEST_W1"},
      {SND_M3, "CUT_TEST", -1, "CUT_TEST_M3"},
      {SND_M2, "CUT_TEST", -1, "CUT_TEST_M2"},
      {SND_M1, "CUT_TEST", -1, "CUT_TEST_M1"},
      {SND_HS, "CUT_TEST", -1, "CUT_TEST_HS"},
      {SND_NONE, "CUT_TEST03", 5, "CUT_TEST03"},  // as it stands, no variant
      {SND_VAR, "CUT_TEST", -1, "CUT_TEST"},
      {SND_VAR, "CUT_RUF", 1, "CUT_RUF01"},  // the bare name is missing: the variant's
      {SND_HS, "CUT_RUF", 2, "CUT_RUF_HS02"},
      {SND_HS, "CUT_RUF", -1, nullptr},
      {SND_HS, "CUT_INTRO", -1, "CUT_INTRO_HS"},
      {5, "CUT_TEST", -1, "CUT_TEST_M2"},
      {767, "CUT_TEST", -1, "CUT_TEST_W1"},
      {768, "CUT_TEST", -1, nullptr},
      {-9, "CUT_TEST", -1, nullptr},
      {1 << 30, "CUT_TEST", -1, nullptr},
      {SND_HS, "CUT_FEHLT", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speaker << " " << c.name << " " << c.variant);
    // Emptied for each case, so that the queue checks below see only what this call put there.
    snd_ClearQueue();
    sb_channel* ch = cut_PlayVoice(c.speaker, bank, c.name, c.variant, 0);
    if (!c.sample) {
      EXPECT_EQ(ch, nullptr);
      // A voice that cannot be played must leave no entry in the queue as well as return null.
      EXPECT_EQ(snd_QueueLength(), 0);
      continue;
    }
    ASSERT_NE(ch, nullptr);
    ASSERT_NE(ch->entry, nullptr);
    EXPECT_STREQ(ch->entry->name, c.sample);
    EXPECT_EQ(snd_QueueHead(), ch) << "queued";
  }
  snd_ClearQueue();
  // The player table is global, so the two borrowed entries are cleared again.
  gm_Spieler[5] = Spieler{};
  gm_Spieler[767] = Spieler{};
  EXPECT_EQ(cut_UnloadSampleBank(bank), 0);
}

// ---- sky and rain ---------------------------------------------------------------------------

TEST_F(CutScene, SkyAndRainComeAndGoInPairs) {
  cut_LoadScene(kScene);
  cut_CreateSky("Sky_Mittel_02");
  EXPECT_NE(d3sky_CurrentSky(), nullptr);
  cut_CreateRain(200);
  // Lets four ticks of frames run with the sky and the rain in place, so both are deleted after
  // use and not straight after being created.
  FramesOf([] { cut_WaitMs(14 * 4); });
  cut_DeleteRain();
  cut_DeleteSky();
  EXPECT_EQ(d3sky_CurrentSky(), nullptr);
  cut_DeleteRain();  // a second time: nothing
  cut_DeleteSky();
  cut_UnloadScene();
}

// ---- the sample data ----------------------------------------------------------------------

TEST_F(CutScene, TheAnnouncementFormsHaveATextWindowOnScreen) {
  for (const char* name : {"cutscenes\\announcement", "cutscenes\\announcement_cinemascope",
                           "cutscenes\\prozess_main"}) {
    SCOPED_TRACE(name);
    const int form = d2_LoadForm(0, 0, name);
    ASSERT_GT(form, 0);
    const d2_t* w = d2_GetWin(d2_GetFormWin(form, 0));
    // The cutscenes write into window 0 of these forms, so it has to be a text window and lie
    // wholly within the 800 by 600 screen.
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->flags & D2W_TEXT);
    EXPECT_GE(w->x, 0);
    EXPECT_GE(w->y, 0);
    EXPECT_LE(w->x + w->w, 800);
    EXPECT_LE(w->y + w->h, 600);
    // Only the cinemascope form has this extra bound: its text must start at y 525 or lower down,
    // while the other two may place it anywhere on the screen.
    if (std::strstr(name, "cinemascope")) {
      EXPECT_GE(w->y, 525) << "inside the letterbox's lower band";
    }
    d2_CloseForm(form);
  }
}

}  // namespace
