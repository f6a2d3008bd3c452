/*
 * Runs a benchmark described by a set of callbacks inside a temporary game session. bench_TownMain
 * brings the layers up one by one, remembers in flags which of them opened, calls the callbacks at
 * fixed points and closes in reverse order what was opened. OpenGame fills in the game state once
 * the town exists. The camera pose reached by then is kept in file-level variables, and
 * bench_TownMsPerFrame restores it before each measurement, so that function belongs inside the
 * run callback. What is timed and printed is left to run, while the exit code tells whether the
 * setup got that far.
 */
#include "town_bench.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "bench_timing.h"
#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "err.h"
#include "gm.h"
#include "inp.h"
#include "m_alloc.h"
#include "main.h"
#include "main_state.h"
#include "pl_input.h"
#include "pl_window.h"
#include "sv.h"
#include "sv_hud.h"
#include "sv_info.h"
#include "sv_pick.h"
#include "tb.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"
#include "viewer_town.h"

namespace fs = std::filesystem;

namespace {

// Written just before bench.run is called; until then both are zero.
tp_vec g_cam_pos, g_cam_angles;

void NoExit(void) {}

// Needs the town built beforehand, because it walks the objects of d3_Universe to tag them. It
// fails when the game data does not open or no smithy can be placed.
bool OpenGame(const TownBench& bench, const fs::path& game, const fs::path& gfx) {
  if (gm_Open((game / "data/").string().c_str()) != 0) return false;
  std::snprintf(main_GfxPath, sizeof main_GfxPath, "%s/", gfx.c_str());
  main_InstallView();
  Spieler& me = gm_Spieler[0];
  me.slot = 0;
  me.playermode = 6;
  // An id that is already positive is kept; 4242 is only the fallback.
  if (me.id <= 0) me.id = 4242;
  if (bench.colour > 0) me.farbe = bench.colour;
  gm_LocalPlayerSlot = 0;
  gm_AktStadt = 0;
  std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Augsburg");
  gm_CurrentTime = GameTime{5, 9, 45, 0};
  sv_GameActive = 1;
  sv_CurrentFlags = MF_WORD_TOWN;
  sv_OpenHUD(1241);
  const int prot = gm_GetGebaeudeProtByName("SCHMIEDE");
  GebaeudeINST* smithy = prot > 0 ? gm_AllocGebaeude(prot, 0) : nullptr;
  if (!smithy) return false;
  sv_OpenBuildingInfo(smithy);
  // The town's models show the smithy, as the town set-up's tagging will.
  for (tp_d3object* o = d3_Universe->first; o; o = o->next)
    if (o != d3_Universe->camera && o->child) sv_TagObjectTree(o, SV_TAG_BUILDING, smithy);
  // Slot 0 is the local player, so the picked persons start at 1.
  for (int slot = 1; slot <= 3; ++slot) sv_SetPicked(slot, 1);
  // The injected move below is relative, so the current position is subtracted to aim at (400,
  // 230): with the pointer at x = 100 the step is 300.
  d2_ResetInputState();
  // over the building in the middle of the view
  pl_InputInjectMouseMove(kTownW / 2 - inp_state.mouse.x, 230 - inp_state.mouse.y);
  // Comes last so that the bench can override anything set above.
  if (bench.dress) bench.dress();
  return true;
}

}  // namespace

double bench_TownMsPerFrame(void (*frame)(void)) {
  // Every side starts from the same camera.
  d3_SetObjectPos(d3_ActiveCamera, &g_cam_pos);
  d3_SetObjectAngle(d3_ActiveCamera, &g_cam_angles);
  return bench_MsPerFrame(frame, kTownFrames);
}

int bench_TownMain(const TownBench& bench) {
  const char* name = bench.name;
  // The final 0 leaves an SDL_VIDEODRIVER chosen by the caller in place.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  // Goes up two levels from the executable: for /b/bin/prog the build folder is /b.
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const fs::path game = build / "gamedata/game";
  // Model files are rewritten on their first load: work on a copy of the
  // build's sample data.
  const fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::copy(build / "gamedata/gfx", dir, fs::copy_options::recursive, ec);
  // The message is printed before the cleanup, since remove_all overwrites ec.
  if (ec || !fs::exists(dir / "scenes/stadt_Augsburg.ed3")) {
    std::fprintf(stderr, "%s: the sample data is not built (%s)\n", name, ec.message().c_str());
    fs::remove_all(dir, ec);
    return 1;
  }
  // Points the configuration folder at the copy, so that files written there disappear with it.
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  m_init(48000);
  err_Open(NoExit, nullptr, nullptr, 0);
  // Stays 1 on every failing path and becomes 0 only after bench.run has returned.
  int code = 1;
  vfs_init((dir.string() + "/").c_str(), 0);
  txt_SetLanguage("german");
  txt_LoadTextDefinition((game / "zarne_loc_text.def").string().c_str());
  if (!pl_WindowCreate(name, kTownW, kTownH, 0) || !dd_EnumAdapters(kTownW, kTownH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "%s: no display device\n", name);
  } else {
    dd_FreeAdapters();
    // The engine takes its size from the mode the device reports, not from the constants.
    const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
    if (!d3_Open(&p)) {
      std::fprintf(stderr, "%s: the engine did not open\n", name);
    } else {
      d3_CreateCameras();
      ts_SetTexturePath("textures/");
      d3_SetBasePath("objects/");
      // Each of the flags input, layer and timebase includes the one before, so a failure carries
      // forward and skips the later opens. If d2_Open fails, layer and timebase are both false and
      // only inp_Close runs among their three closes.
      const bool input = inp_Open(nullptr, nullptr, INP_SHARED_MOUSE) != 0;
      if (input) {
        pl_InputSetInjectMode(PL_INJECT_QUEUE);
        inp_SetMouseSpeed(0);
        inp_state.follow = 1;
        // The bounds are inclusive: 0 to 799 across and 0 to 599 down.
        inp_state.minx = inp_state.miny = 0;
        inp_state.maxx = kTownW - 1;
        inp_state.maxy = kTownH - 1;
        inp_PollMouse();
        inp_Update();
      }
      const bool layer =
          input && d2_Open(pl_WindowHandle(), kTownW, kTownH, (game.string() + "/").c_str(), "zarne.gfx") != 0;
      const bool timebase = layer && tb_OpenManual(14) != 0;
      if (timebase && bench.open) bench.open(game, build / "bin");
      if (!timebase || !viewer_BuildTown(3) || !OpenGame(bench, game, dir)) {
        std::fprintf(stderr, "%s: the town view did not open\n", name);
      } else {
        // Taken after OpenGame, so a camera change made by the dress callback is part of the
        // starting pose.
        g_cam_pos = d3_ActiveCamera->pos;
        g_cam_angles = d3_ActiveCamera->angles;
        bench.run();
        code = 0;
      }
      // Also reached when the open, dress or run callback was never called, so a close callback
      // must cope with that.
      if (bench.close) bench.close();
      sv_CloseInfoPanel();
      sv_CloseHUD();
      gm_Close();
      if (timebase) tb_Close();
      if (layer) d2_Close();
      if (input) inp_Close();
      d3_Close();
    }
    dd_Close();
  }
  pl_WindowDestroy();
  txt_FreeTextFiles();
  vfs_exit(0);
  err_Close();
  m_shutdown();
  // The copy is deleted last, once the file tree that reads from it is closed.
  fs::remove_all(dir, ec);
  return code;
}
