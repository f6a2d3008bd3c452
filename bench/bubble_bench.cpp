// The town view's frame with its text over the 3D view: 64 speech bubbles
// over the town's objects, the Ctrl labels of 32 status texts and the status
// line, against the same frame with those drawing steps empty, over the same
// universe and camera at 800 x 600. One run of each side per round, the
// sides alternating over several rounds; prints the median of each side and
// of the rounds' ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "ch.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d8_vesa.h"
#include "err.h"
#include "gm.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "lc_location.h"
#include "m_alloc.h"
#include "main_state.h"
#include "menu_options.h"
#include "pl_glbench.h"
#include "pl_input.h"
#include "pl_window.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_bubble.h"
#include "sv_he.h"
#include "sv_hud.h"
#include "sv_info.h"
#include "sv_location.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "sv_workers.h"
#include "tb.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"
#include "viewer_town.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 800, kH = 600, kFrames = 20, kRounds = 7;

tp_vec g_cam_pos, g_cam_angles;

// Both sides start from the same camera.
void PlaceCamera() {
  d3_SetObjectPos(d3_ActiveCamera, &g_cam_pos);
  d3_SetObjectAngle(d3_ActiveCamera, &g_cam_angles);
}

constexpr int kCtrl = 29;
sv_FrameHooks g_on, g_off;  // the frame's hooks with and without the text steps
std::vector<std::unique_ptr<ch_t>> g_talkers;

// The bubbles stay young, the status line set and Ctrl held.
void Keep() {
  for (sv_BubbleT& b : sv_Bubbles) b.stamp = static_cast<int32_t>(tb_Ticks.load());
  sv_SetStatusLine("Markttag in Augsburg");
}

void DressedFrame() {
  sv_Hooks = g_on;
  Keep();
  inp_state.key[kCtrl] = 1;
  MASTER(nullptr, MF_WORD_TOWN);
  inp_state.key[kCtrl] = 0;
}

void PlainFrame() {
  sv_Hooks = g_off;
  Keep();
  MASTER(nullptr, MF_WORD_TOWN);
}

// 64 talkers standing for characters, each on an object of the town, and
// the status texts of the first 32 named objects.
int Dress() {
  std::vector<tp_d3object*> objects;
  for (tp_d3object* o = d3_Universe->first; o; o = o->next)
    if (o != d3_Universe->camera && o->type == D3_MESH) objects.push_back(o);
  if (objects.empty()) return 0;
  for (int i = 0; i < SV_BUBBLES; ++i) {
    g_talkers.emplace_back(new ch_t{});
    ch_t* c = g_talkers.back().get();
    c->object = objects[static_cast<size_t>(i) % objects.size()];
    c->universe = d3_Universe;
    sv_AddSpeechBubble(c, 3660 + i, i % 2 ? nullptr : "Die Glocken lauten bald.");
  }
  // The status texts name the town's objects themselves.
  static std::vector<tp_d3object*> named;
  named = objects;
  sv_PanelHook.find_object = [](const char* name) -> void* {
    for (tp_d3object* o : named)
      if (std::strcmp(o->name, name) == 0) return o;
    return nullptr;
  };
  int labels = 0;
  for (size_t i = 0; i < objects.size() && labels < SV_STATUS_SLOTS; ++i)
    if (RegisterStatusText(objects[i]->name, objects[i]->name, labels)) ++labels;
  return labels;
}

double MsPerFrame(void (*frame)(void)) {
  PlaceCamera();
  auto one = [frame] {
    tb_Ticks.fetch_add(4);
    frame();
    pl_glbench_Finish();
  };
  for (int i = 0; i < 3; ++i) one();
  const auto t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i) one();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void NoExit(void) {}

// The game as the town view shows it: a mode-6 player in Augsburg at round
// 5, 9:45, the HUD open, a building's panel, three persons picked and the
// pointer over a building.
bool OpenGame(const fs::path& game, const fs::path& gfx) {
  if (gm_Open((game / "data/").string().c_str()) != 0) return false;
  std::snprintf(main_GfxPath, sizeof main_GfxPath, "%s/", gfx.c_str());
  sv_InstallPick();
  sv_Init();
  io_InstallServices();
  sv_InstallBoxServices();
  snd_Install();
  menu_InstallOptions();
  he_Install();
  sv_InstallHE();
  sv_InstallLocation();
  sv_InstallWorkers();
  lc_Install();
  sv_InstallHUD();
  sv_InstallBubbles();
  Spieler& me = gm_Spieler[0];
  me.slot = 0;
  me.playermode = 6;
  if (me.id <= 0) me.id = 4242;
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
  for (int slot = 1; slot <= 3; ++slot) sv_SetPicked(slot, 1);
  d2_ResetInputState();
  // over the building in the middle of the view
  pl_InputInjectMouseMove(kW / 2 - inp_state.mouse.x, 230 - inp_state.mouse.y);
  return true;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const fs::path game = build / "gamedata/game";
  // Model files are rewritten on their first load: work on a copy of the
  // build's sample data.
  const fs::path dir = fs::temp_directory_path() / ("bubble_bench_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::copy(build / "gamedata/gfx", dir, fs::copy_options::recursive, ec);
  if (ec || !fs::exists(dir / "scenes/stadt_Augsburg.ed3")) {
    std::fprintf(stderr, "bubble_bench: the sample data is not built (%s)\n", ec.message().c_str());
    fs::remove_all(dir, ec);
    return 1;
  }
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  m_init(48000);
  err_Open(NoExit, nullptr, nullptr, 0);
  int code = 1;
  vfs_init((dir.string() + "/").c_str(), 0);
  txt_SetLanguage("german");
  txt_LoadTextDefinition((game / "zarne_loc_text.def").string().c_str());
  if (!pl_WindowCreate("bubble_bench", kW, kH, 0) || !dd_EnumAdapters(kW, kH, 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0)) {
    std::fprintf(stderr, "bubble_bench: no display device\n");
  } else {
    dd_FreeAdapters();
    const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
    if (!d3_Open(&p)) {
      std::fprintf(stderr, "bubble_bench: the engine did not open\n");
    } else {
      d3_CreateCameras();
      ts_SetTexturePath("textures/");
      d3_SetBasePath("objects/");
      const bool input = inp_Open(nullptr, nullptr, INP_SHARED_MOUSE) != 0;
      if (input) {
        pl_InputSetInjectMode(PL_INJECT_QUEUE);
        inp_SetMouseSpeed(0);
        inp_state.follow = 1;
        inp_state.minx = inp_state.miny = 0;
        inp_state.maxx = kW - 1;
        inp_state.maxy = kH - 1;
        inp_PollMouse();
        inp_Update();
      }
      const bool layer = input && d2_Open(pl_WindowHandle(), kW, kH, (game.string() + "/").c_str(), "zarne.gfx") != 0;
      const bool timebase = layer && tb_OpenManual(14) != 0;
      if (!timebase || !viewer_BuildTown(3) || !OpenGame(game, dir)) {
        std::fprintf(stderr, "bubble_bench: the town view did not open\n");
      } else {
        g_cam_pos = d3_ActiveCamera->pos;
        g_cam_angles = d3_ActiveCamera->angles;
        const int labels = Dress();
        g_on = g_off = sv_Hooks;
        g_off.speech_bubbles = g_off.status_labels = g_off.object_labels = g_off.form_names = nullptr;
        g_off.draw_status_line = nullptr;
        std::vector<double> dressed, plain, ratio;
        for (int r = 0; r < kRounds; ++r) {
          dressed.push_back(MsPerFrame(DressedFrame));
          plain.push_back(MsPerFrame(PlainFrame));
          if (plain.back() > 0) ratio.push_back(dressed.back() / plain.back());
        }
        sv_Hooks = g_on;
        const double a = Median(dressed), b = Median(plain);
        std::printf("bubble_bench: town view at round 5, 9:45, %d rounds of %d frames, %dx%d\n", kRounds, kFrames, kW, kH);
        std::printf("  64 bubbles, %d Ctrl labels, status line  %8.3f ms per frame (median)\n", labels, a);
        std::printf("  the same frame without them           %8.3f ms per frame (median)\n", b);
        if (!ratio.empty())
          std::printf("  ratio                                 %8.2f   (median of the rounds' ratios)\n", Median(ratio));
        code = 0;
      }
      sv_ClearSpeechBubbles();
      UnregisterStatusTexts();
      sv_PanelHook.find_object = nullptr;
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
  fs::remove_all(dir, ec);
  return code;
}
