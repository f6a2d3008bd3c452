// townview: the game's town view on the sample town, driven by an input script.
//
//   ZARNE_INPUT_SCRIPT=script.txt townview [--round N] [--hour H:MM] [--seed S]
//
// Opens the program as the game does (the settings beside it), lays out a
// game on stadt_Augsburg: the local player (mode 6) possesses the smithy
// with three workers, a rival possesses the tavern, a carter pulls a cart
// through the town. The HUD is open and the town loop runs; the script's
// steps (see the input script reader) play frame by frame. After every
// input step it prints
//   cam=X,Y,Z zoom=Z cursor=X,Y text=T pick=P panel=F loc=L depth=D picked=N
// (the camera's position, the pointer, the cursor text with '_' for blanks,
// "-" none; what lies under the pointer: person:<id>, contact,
// building:<prototype>/<object>, object:<name> or none; the info panel's
// form or none; the location: <prototype>:inside|viewed or town; the loop
// depth; the persons picked), and for every request the view filed in that step
//   cmd <request> <arguments>
// "capture FILE" writes the next frame as a PNG and prints "capture FILE".
// Exit 0 when the script ran to its end.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ch.h"
#include "cm.h"
#include "d2_input.h"
#include "inp.h"
#include "d3.h"
#include "d3_scene.h"
#include "gm.h"
#include "lc_location.h"
#include "main.h"
#include "main_state.h"
#include "pl_input.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "sv.h"
#include "sv_camera.h"
#include "sv_hud.h"
#include "sv_info.h"
#include "sv_pick.h"
#include "tb.h"
#include "townview_setup.h"
#include "ui_script.h"

namespace {

struct Player {
  std::vector<ui_Step> steps;
  size_t step = 0;
  int frame = 0;
  bool started = false;  // the town loop runs: the script plays
  bool report = false;   // an input step ended in the last frame
  bool closed = false;
  std::string capture;
  int32_t commands_seen = 0;
  int failures = 0;
} g_play;

const char* CommandName(int type) {
  struct Name {
    int type;
    const char* name;
  };
  static const Name kNames[] = {
      {29, "SetHE"},          {46, "ChrWalkToPos"},  {47, "ChrWalkToDummy"}, {48, "ChrMoveToUniverse"},
      {49, "ChrStop"},        {50, "ChrSetPosition"}, {51, "ChrFade"},       {52, "CreateChr"},
      {54, "ChrUseGate"},     {55, "ChrPlayAnim"},   {62, "ChrSetModel"},    {71, "ChangePlayerHE"},
      {77, "StopChrScript"},  {87, "FreeChr"},
  };
  for (const Name& n : kNames)
    if (n.type == type) return n.name;
  return nullptr;
}

// The requests filed since the last report: name and the first four whole numbers of their data.
void PrintCommands() {
  for (int32_t c = g_play.commands_seen + 1; c <= cm_LastCount; ++c) {
    const cm_Command& cmd = cm_RequestRing[c & (CM_RING_SIZE - 1)];
    if (cmd.Count != c) continue;
    int32_t v[4];
    std::memcpy(v, cmd.Data, sizeof v);
    if (const char* name = CommandName(cmd.Type))
      std::printf("cmd %s %d %d %d %d\n", name, v[0], v[1], v[2], v[3]);
    else
      std::printf("cmd type%d\n", cmd.Type);
  }
  g_play.commands_seen = cm_LastCount;
}

const char* PanelName() {
  if (sv_Info.form < 0) return "none";
  switch (sv_Info.kind) {
    case SV_INFO_BUILDING:
    case SV_INFO_OBJECT: return "panel\\infopanel_gebaeude";
    case SV_INFO_CART: return "panel\\infopanel_transporter";
    case SV_INFO_STANDARD: return "panel\\infopanel_standard";
    case SV_INFO_PERSON: return "panel\\infopanel_personen";
    default: return "other";
  }
}

std::string BuildingName(const GebaeudeINST* g) {
  if (!g || !lpGebaeudePROT || g->prot >= GM_MAX_GEB_PROT) return "none";
  return lpGebaeudePROT[g->prot].name;
}

std::string Spaced(const char* text) {
  std::string s = text && *text ? text : "-";
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

void PrintState() {
  PrintCommands();
  const tp_d3object* cam = d3_ActiveCamera;
  std::string pick = "none";
  if (sv_Pick.hover_person)
    pick = "person:" + std::to_string(sv_Pick.hover_person->id);
  else if (sv_Pick.hover_contact && sv_Pick.hover_object)  // the hover keeps its last contact off objects
    pick = "contact";
  else if (sv_Pick.hover_building)
    pick = "building:" + BuildingName(sv_Pick.hover_building) +
           (sv_Pick.hover_object ? std::string("/") + sv_Pick.hover_object->name : "");
  else if (sv_Pick.hover_object)
    pick = std::string("object:") + sv_Pick.hover_object->name;
  int picked = 0;
  for (uint8_t b : sv_Picked) picked += b != 0;
  const GebaeudeINST* here = lc_CurrentLocation();
  std::printf("cam=%d,%d,%d zoom=%.2f cursor=%d,%d text=%s pick=%s panel=%s loc=%s depth=%d picked=%d\n",
              cam ? static_cast<int>(std::lround(cam->pos.x)) : 0, cam ? static_cast<int>(std::lround(cam->pos.y)) : 0,
              cam ? static_cast<int>(std::lround(cam->pos.z)) : 0, sv_Cam.zoom, inp_state.mouse.x, inp_state.mouse.y,
              Spaced(d2_CursorText).c_str(), pick.c_str(), PanelName(),
              here ? (BuildingName(here) + (lc_Loc.entered ? ":inside" : ":viewed")).c_str() : "town",
              sv_LoopStack.depth, picked);
  std::fflush(stdout);
}

void Close() {
  if (g_play.closed) return;
  g_play.closed = true;
  pl_WindowPostMessage(PL_WM_CLOSE, 0, 0);
}

void InputHook(void*) {
  if (tb_IsManual()) tb_TimerProc();
  if (!g_play.started || g_play.closed) return;
  if (g_play.report) {
    g_play.report = false;
    PrintState();
  }
  while (g_play.step < g_play.steps.size() && !ui_IsInputOp(g_play.steps[g_play.step])) {
    const ui_Step& s = g_play.steps[g_play.step++];
    long n = 0;
    if (s.op == "ticks" && ui_Number(s.args[0], &n)) {
      for (long i = 0; i < n; ++i) tb_TimerProc();
    } else if (s.op == "capture") {
      g_play.capture = s.args[0];
    } else if (s.op == "close") {
      Close();
      return;
    }
  }
  if (g_play.step >= g_play.steps.size()) {
    if (g_play.capture.empty()) Close();
    return;
  }
  const ui_Step& s = g_play.steps[g_play.step];
  int px = 0, py = 0;
  pl_InputGetCursorPos(pl_WindowHandle(), &px, &py);
  ui_SetInjectMode(PL_INJECT_QUEUE);
  ui_InjectFrame(s, g_play.frame, px, py);
  if (++g_play.frame >= ui_StepFrames(s)) {
    g_play.frame = 0;
    ++g_play.step;
    g_play.report = true;
  }
}

void PresentHook(void*) {
  if (g_play.capture.empty()) return;
  const std::string file = g_play.capture;
  g_play.capture.clear();
  std::string why;
  if (tv_Capture(file.c_str(), &why)) {
    std::printf("capture %s\n", file.c_str());
  } else {
    std::fprintf(stderr, "capture %s: %s\n", file.c_str(), why.c_str());
    ++g_play.failures;
  }
  std::fflush(stdout);
}

bool ParseHour(const char* s, int* hour, int* minute) {
  return std::sscanf(s, "%d:%d", hour, minute) == 2 && *hour >= 0 && *hour < 24 && *minute >= 0 && *minute < 60;
}

}  // namespace

int main(int argc, char** argv) {
  tv_Options opt;
  for (int i = 1; i < argc; i += 2) {  // each option with its value
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--round" && v) {
      opt.round = std::atoi(v);
    } else if (a == "--hour" && v) {
      if (!ParseHour(v, &opt.hour, &opt.minute)) return std::fprintf(stderr, "townview: bad hour %s\n", v), 2;
    } else if (a == "--seed" && v) {
      opt.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: ZARNE_INPUT_SCRIPT=FILE townview [--round N] [--hour H:MM] [--seed S]\n");
      return 2;
    }
  }
  const char* path = std::getenv("ZARNE_INPUT_SCRIPT");
  if (!path || !*path) return std::fprintf(stderr, "townview: ZARNE_INPUT_SCRIPT names no script\n"), 2;
  std::string why;
  if (!ui_LoadProgramScript(path, &g_play.steps, &why)) return std::fprintf(stderr, "%s: %s\n", path, why.c_str()), 2;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sv_SetFrameInputHook(InputHook, nullptr);
  sv_SetFramePresentHook(PresentHook, nullptr);
  main_SetScripted(1);
  if (main_Start("DIRECTWINDOW") != 0) return std::fprintf(stderr, "townview: the program did not open\n"), 1;
  int code = 1;
  if (tv_SetUpGame(opt, &why)) {
    g_play.started = true;
    g_play.commands_seen = cm_LastCount;
    lc_HandleStadt();
    if (g_play.report) PrintState();
    code = g_play.step >= g_play.steps.size() && g_play.failures == 0 ? 0 : 1;
    if (code) std::fprintf(stderr, "townview: the script stopped at step %zu of %zu\n", g_play.step, g_play.steps.size());
  } else {
    std::fprintf(stderr, "townview: %s\n", why.c_str());
  }
  tv_EndGame();
  sv_SetFrameInputHook(nullptr, nullptr);
  sv_SetFramePresentHook(nullptr, nullptr);
  main_Shutdown();
  return code;
}
