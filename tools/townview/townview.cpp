// townview: the game's town view on the sample town, driven by an input script.
//
//   ZARNE_INPUT_SCRIPT=script.txt townview [--round N] [--hour H:MM] [--seed S]
//                                          [--weather INTENSITY,THUNDER] [--flash TICK]
//                                          [--status TEXT] [--banners on|off]
//                                          [--label OBJECT=TEXT]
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
// and for every speech bubble shown
//   bubble <person id> <text id> <text>
// "capture FILE" writes the next frame as a PNG and prints "capture FILE";
// "camera X Y Z PITCH YAW" puts the town camera there (angles in degrees);
// with --status the status line shows TEXT from that step on (350 ticks).
// A new status line prints "status=TEXT" ('_' for blanks), a jump of the
// view "jump=<building prototype>".
// Screenshots (the S key) go below the working folder's
// "gamedata/screenshots/", numbered from the first free number, and each
// prints "screenshot=PATH".
// Exit 0 when the script ran to its end.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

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
#include "sv_bubble.h"
#include "sv_camera.h"
#include "sv_decor.h"
#include "sv_hud.h"
#include "sv_box.h"
#include "sv_hotkeys.h"
#include "term_text.h"
#include "sv_info.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "tb.h"
#include "townview_setup.h"
#include "txt.h"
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

tv_Options g_opt;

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

// The names and texts printed, in the terminal's encoding.
std::string BuildingName(const GebaeudeINST* g) {
  if (!g || !lpGebaeudePROT || g->prot >= GM_MAX_GEB_PROT) return "none";
  return term_Text(lpGebaeudePROT[g->prot].name);
}

std::string Spaced(const char* text) {
  std::string s = text && *text ? text : "-";
  for (char& c : s)
    if (c == ' ') c = '_';
  return term_Text(s);
}

// The speech bubbles shown: "bubble <person id> <text id> <text>".
void PrintBubbles() {
  for (const sv_BubbleT& b : sv_Bubbles) {
    if (!b.character) continue;
    int32_t id = -1;
    for (const Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT && ch_FromHandle(p.character) == b.character) id = p.id;
    std::printf("bubble %d %d %s\n", id, b.text_id, Spaced(b.text[0] ? b.text : txt_GetText(b.text_id)).c_str());
  }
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
  PrintBubbles();
  std::fflush(stdout);
}

// The persons' figures join the pick group, so that a click on one finds its
// person (a comment in a bubble) as on the town's own objects.
void PickableFigures() {
  for (const Spieler& p : gm_Spieler) {
    const ch_t* c = p.slot != GM_FREE_SLOT ? ch_FromHandle(p.character) : nullptr;
    if (c && c->object) c->object->group_mask |= 1;
  }
}

// --status TEXT: the status line shows TEXT ('_' for blanks) at each capture.
std::string g_status;
void StatusAtCapture() {
  if (!g_status.empty()) sv_SetStatusLine(g_status.c_str());
}

// A new status line text, and a jump the view began since the last report.
void PrintStatusAndJump() {
  static std::string status;
  static const void* jumping;
  if (const char* now = sv_GetStatusLine(); status != now) {
    status = now;
    if (!status.empty()) std::printf("status=%s\n", Spaced(now).c_str());
  }
  const void* target = QuickJump.pending ? QuickJump.building : nullptr;
  if (target && target != jumping)
    std::printf("jump=%s\n", BuildingName(static_cast<const GebaeudeINST*>(target)).c_str());
  jumping = target;
  std::fflush(stdout);
}

// A screenshot written since the last report.
void PrintScreenshot() {
  static std::string last;
  if (last == sv_LastScreenshot()) return;
  last = sv_LastScreenshot();
  std::printf("screenshot=%s\n", last.c_str());
  std::fflush(stdout);
}

// The screenshots stay in the working folder, apart from the game folder's.
void KeepScreenshotsHere() {
  static char root[4096];
  if (!getcwd(root, sizeof root - 2)) return;
  std::strcat(root, "/");
  const std::string folder = std::string(root) + "gamedata";
  mkdir(folder.c_str(), 0777);
  mkdir((folder + "/screenshots").c_str(), 0777);
  sv_ScreenshotRoot = root;
  char name[4200];
  for (main_ScreenshotNumber = 0;; ++main_ScreenshotNumber) {
    std::snprintf(name, sizeof name, "%s/screenshots/zarne%04i.bmp", folder.c_str(), main_ScreenshotNumber);
    if (access(name, F_OK) != 0) break;
  }
}

// The bookmarks of the game start (the town set-up will make them).
void StartBookmarks() {
  InitGebHotkeys();
  AssignGebHotkeys();
}

void Close() {
  if (g_play.closed) return;
  g_play.closed = true;
  pl_WindowPostMessage(PL_WM_CLOSE, 0, 0);
}

// --label OBJECT=TEXT: the scene object carries TEXT ('_' for blanks) as
// its status text, shown while Ctrl is held.
std::string g_label_object, g_label_text;
bool LabelOption(const char* v) {
  const char* eq = std::strchr(v, '=');
  if (!eq || eq == v || !eq[1]) return false;
  g_label_object.assign(v, eq);
  g_label_text = eq + 1;
  for (char& c : g_label_text)
    if (c == '_') c = ' ';
  return true;
}
// Registered in every frame of the town loop (a registered name keeps its
// slot): a change of scene frees the status texts.
void RegisterLabel() {
  static bool told;
  if (g_label_object.empty()) return;
  const bool ok = RegisterStatusText(g_label_object.c_str(), g_label_text.c_str(), 0) != nullptr;
  if (told) return;
  told = true;
  if (ok)
    std::printf("label %s\n", g_label_object.c_str());
  else
    std::fprintf(stderr, "townview: no scene object %s for the label\n", g_label_object.c_str());
}

void InputHook(void*) {
  if (tb_IsManual()) tb_TimerProc();
  if (g_play.started) tv_WeatherFrame(g_opt);
  if (!g_play.started || g_play.closed) return;
  RegisterLabel();
  if (g_play.report) {
    g_play.report = false;
    PrintState();
    PrintScreenshot();
  }
  PrintStatusAndJump();
  // A capture holds the program steps after it until its frame is drawn.
  while (g_play.step < g_play.steps.size() && !ui_IsInputOp(g_play.steps[g_play.step])) {
    if (!g_play.capture.empty()) return;
    const ui_Step& s = g_play.steps[g_play.step++];
    long n = 0;
    if (s.op == "ticks" && ui_Number(s.args[0], &n)) {
      for (long i = 0; i < n; ++i) tb_TimerProc();
    } else if (s.op == "capture") {
      g_play.capture = s.args[0];
      StatusAtCapture();
    } else if (s.op == "close") {
      Close();
      return;
    } else if (float pos[3], pitch, yaw; ui_CameraStep(s, pos, &pitch, &yaw)) {
      const tp_vec at{pos[0], pos[1], pos[2]};
      sv_PlaceCamera(&at, pitch, yaw);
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

bool ParseWeather(const char* s, tv_Options* opt) {
  int i = 0, t = 0;
  if (std::sscanf(s, "%d,%d", &i, &t) != 2 || i < 0 || i > 1000 || t < 0 || t > 3) return false;
  opt->weather_intensity = i;
  opt->weather_thunder = t;
  return true;
}

// --banners on: the two dynasty heads get their colours (red and yellow) and
// every building of theirs its banners, as a loaded game shows them.
bool g_banners = false;
void DressBuildings(void) {
  if (!g_banners) return;
  int colour = 0;
  for (Spieler& p : gm_Spieler)
    if (p.slot != 0xFFFF && p.playermode >= 5 && p.playermode <= 7) p.farbe = 62 + colour++;
  sv_RebuildBanners();
}

bool ParseHour(const char* s, int* hour, int* minute) {
  return std::sscanf(s, "%d:%d", hour, minute) == 2 && *hour >= 0 && *hour < 24 && *minute >= 0 && *minute < 60;
}

}  // namespace

int main(int argc, char** argv) {
  tv_Options& opt = g_opt;
  for (int i = 1; i < argc; i += 2) {  // each option with its value
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--round" && v) {
      opt.round = std::atoi(v);
    } else if (a == "--hour" && v) {
      if (!ParseHour(v, &opt.hour, &opt.minute)) return std::fprintf(stderr, "townview: bad hour %s\n", v), 2;
    } else if (a == "--seed" && v) {
      opt.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (a == "--weather" && v) {
      if (!ParseWeather(v, &opt)) return std::fprintf(stderr, "townview: bad weather %s\n", v), 2;
    } else if (a == "--flash" && v) {
      opt.flash_tick = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    } else if (a == "--status" && v) {
      g_status = v;
      for (char& c : g_status)
        if (c == '_') c = ' ';
    } else if (a == "--label" && v) {
      if (!LabelOption(v)) return std::fprintf(stderr, "townview: bad label %s\n", v), 2;
    } else if (a == "--banners" && v) {
      g_banners = std::strcmp(v, "on") == 0;
    } else {
      std::fprintf(stderr, "usage: ZARNE_INPUT_SCRIPT=FILE townview [--round N] [--hour H:MM] [--seed S]"
                   " [--weather INTENSITY,THUNDER] [--flash TICK] [--status TEXT] [--banners on|off]"
                   " [--label OBJECT=TEXT]\n");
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
    PickableFigures();
    KeepScreenshotsHere();
    StartBookmarks();
    DressBuildings();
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
