/*
 * Brings up the engine's subsystems one after another for display tests and then drives them frame
 * by frame through an input hook. Open builds the file tree first, because the later steps load
 * from it; Close takes the parts down again. Between them a test calls Begin, runs its cutscene
 * code and calls End. The shared drv links the two sides: Hook advances the manual clock, counts
 * the frame and calls the test's step, which may inject keys.
 */
#include "cut_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ch.h"
#include "cut.h"
#include "cut_intern.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "evt.h"
#include "main_state.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "sv.h"
#include "ts.h"

namespace fs = std::filesystem;

namespace cutd {

Driver drv;

namespace {

std::string Root(const Tree& t) {
  if (!t.name) return zt_GameData("/gfx/");
  const fs::path root = fs::current_path() / t.name;
  // A tree left by an earlier run is removed, so its scripts cannot leak into this one.
  fs::remove_all(root);
  fs::create_directories(root / "scripts");
  for (const fs::directory_entry& e : fs::directory_iterator(zt_GameData("/gfx"))) {
    const fs::path n = e.path().filename();
    if (n == "animations" || (n == "scripts" && !t.built_scripts)) continue;
    fs::copy(e.path(), root / n, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  if (t.source_cutscenes) {
    // The build copies these only with the whole game folder.
    const fs::path src = fs::path(zt_TestData()) / ".." / ".." / "data" / "gfx" / "plain" / "scripts" / "cutscenes";
    fs::create_directories(root / "scripts" / "cutscenes");
    fs::copy(src, root / "scripts" / "cutscenes", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  // Written last, so a test's script replaces a copied one of the same name. Each temporary stream
  // closes at the end of its statement, before vfs_init reads the tree.
  for (const auto& s : t.scripts) std::ofstream(root / "scripts" / s.first, std::ios::binary) << s.second;
  return root.string() + "/";
}

}  // namespace

// A failed ASSERT returns from here with the later parts unopened; the flags in d record how far
// it got.
void Open(vd_Display& d, const Options& o) {
  setenv("XDG_CONFIG_HOME", (fs::current_path() / "config").c_str(), 1);
  err_Open(vd_NoExit, nullptr, nullptr, 0);
  m_init(48000);
  d.vfs = vfs_init(Root(o.tree).c_str(), 0) != 0;
  ASSERT_TRUE(d.vfs) << "no sample data at " << zt_GameData();
  txt_SetLanguage("german");
  txt_LoadTextDefinition(zt_GameData("/game/zarne_loc_text.def").c_str());
  d.window = pl_WindowCreate(o.window, d.w, d.h, 0) != 0;
  ASSERT_TRUE(d.window);
  d.device = dd_EnumAdapters(d.w, d.h, 1) && dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0);
  ASSERT_TRUE(d.device);
  dd_FreeAdapters();
  const tp_d3openparams p = d3s_OpenParams(d.w, d.h);
  ASSERT_TRUE(d3_Open(&p));
  d3_CreateCameras();
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  d.layer = d2_Open(pl_WindowHandle(), d.w, d.h, zt_GameData("/game/").c_str(), "zarne.gfx") != 0;
  ASSERT_TRUE(d.layer);
  d.input = inp_Open(nullptr, nullptr, INP_SHARED_MOUSE) != 0;
  ASSERT_TRUE(d.input);
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
  inp_SetMouseSpeed(0);
  inp_state.follow = 1;
  inp_state.minx = inp_state.miny = 0;
  inp_state.maxx = d.w - 1;
  inp_state.maxy = d.h - 1;
  inp_PollMouse();
  inp_Update();
  d2_ResetInputState();
  // With a manual time base, time moves by the tb_TimerProc calls in Hook and not by the wall
  // clock.
  d.timebase = tb_OpenManual(14) != 0;
  ASSERT_TRUE(d.timebase);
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

void Close(vd_Display& d) {
  sb_Exit();
  sfx_Shutdown();
  sfx_SetManualMix(0);
  ch_Close();
  evt_Close();
  // The 2D layer's fades hold textures of the 3D engine: it closes first.
  if (d.layer) {
    d2_ResetInputState();
    d2_Close();
    d.layer = false;
  }
  d3_Close();
  vd_Close(&d);
}

// Ticks come before the step, so the step sees the time already advanced. Frame numbers start at
// 0.
void Hook(void*) {
  for (int i = 0; i < drv.ticks; ++i) tb_TimerProc();
  const int f = drv.frames++;
  if (drv.step) drv.step(f);
  // Ends a wait that would hang the test: with give_up 3000, frame 3001 sets main_Quit.
  if (f > drv.give_up) main_Quit = 1;
}

void Begin(int give_up) {
  drv = Driver{};
  drv.give_up = give_up;
  sv_SetFrameInputHook(Hook, nullptr);
  main_Quit = 0;
  main_SfxOn = 1;
  evt_LocationId = -1;
  d3_SelectUniverse(0, 0);
  d3_Universes[0].taken = 1;  // the town's, as in the game
}

void End() {
  while (cut_AudibleLocation(nullptr)) cut_UnloadScene();
  evt_UnloadAllScripts();
  snd_ClearQueue();
  cut_ResetToolbox();
  sv_SetFrameInputHook(nullptr, nullptr);
  // The step may hold references to a test's locals, so it must not outlive the test.
  drv.step = nullptr;
  main_Quit = 0;
  d3_SelectUniverse(0, 0);
}

// The pointer is stored, so the record must stay alive while the cutscene runs.
void RunVisible(uint8_t* rec) {
  cut_Run.rec = rec;
  cut_Run.invisible = 0;
  cut_Run.frame_flags = CUT_FRAME_FLAGS;
  cut_Run.form = -1;
}

// The counter restarts at 0, so give_up also applies anew to each measured call.
int FramesOf(const std::function<void()>& call, std::function<void(int)> step) {
  drv.step = std::move(step);
  drv.frames = 0;
  call();
  drv.step = nullptr;
  return drv.frames;
}

// Queue mode is restored afterwards, as Open set it.
void Key(int dik) {
  pl_InputSetInjectMode(PL_INJECT_DIRECT);
  pl_InputInjectKey(dik, 1);
  pl_InputInjectKey(dik, 0);
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
}

// Captured by value, because the returned function runs after this call has ended.
std::function<void(int)> KeyAt(int dik, int at) {
  return [dik, at](int f) {
    if (f == at) Key(dik);
  };
}

}  // namespace cutd
