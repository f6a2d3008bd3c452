// cutprobe: one cutscene played on the sample data, headless.
//
//   cutprobe queue --type T --humans H --ais A --at HH:MM --seed S [--flags F]
//                  [--capture FILE] [--data DIR]
//
// Opens the program as the game does (offscreen, time base stepped by the
// frames) with a settings file of its own in the current folder whose game
// and graphics folders are DIR's "game/" and "gfx/" (default: those of the
// settings beside the program). A game alone gets H human persons (the first
// is this machine's player) and A computer-run ones; one cutscene of type T
// with all of them, starting at HH:MM of round 1 with the flags F, is queued
// through the add command, with the seed S in place of the clock's. The game
// clock then runs from an hour and a half before the start, a minute a
// frame, until the cutscene has ended. It prints
//   add <id>                         the record entered the queue
//   ready <id>                       the participants are bound to it
//   start <id> type <T> visible|invisible
//   round <n> slots <count>          after each decision round
//   seed kept                        every round left the shared seed as it was
//   end <id>                         its main function returned
// With --capture the first frame shown after the decision rounds once no fade
// runs is written to FILE as a PNG (the frame rate in its corner painted
// black); alone a round runs no frames of its own. The player's record then
// carries a decision text, which the announcement's window prints. Exit 0 when the cutscene ran to its end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cm.h"
#include "cut.h"
#include "d2_paint.h"
#include "d2.h"
#include "d2_form.h"
#include "cut_intern.h"
#include "gm.h"
#include "gm_services.h"
#include "main.h"
#include "main_state.h"
#include "pl_gfx8.h"
#include "pl_profile.h"
#include "pl_sys.h"
#include "png_io.h"
#include "sv.h"
#include "tb.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFirstId = 5001;
constexpr int kMaxFrames = 20000;
constexpr int kTicksPerFrame = 8;  // time-base ticks a frame: the decision clock counts 70 of them
constexpr int kLeadMinutes = 90;   // the clock starts this long before the start
constexpr uint32_t kLoopFlags = MF_WORD_WAIT | MF_3D | MF_2D;
constexpr int kFpsW = 64, kFpsH = 16;  // the frame rate's corner
constexpr char kDecisionText[] = "Probe1 Mensch hat entschieden.";

struct Options {
  int type = 0, humans = 1, ais = 0, hour = -1, minute = 0, flags = 0;
  int32_t seed = 0;
  std::string capture, data;
};
Options g_opt;

struct Probe {
  int32_t id = -1;
  bool ended = false;
  bool seed_kept = true;
  int32_t seed = 0;      // the shared seed as main starts
  bool capture_armed = false;
  bool captured = false;
  int failures = 0;
} g;

void Added(const uint8_t* r) { std::printf("add %d\n", cut_Get32(r, CUT_ID)); }
void Ready(const uint8_t* r) { std::printf("ready %d\n", cut_Get32(r, CUT_ID)); }
void Start(const uint8_t* r, int visible) {
  g.seed = cut_getrandseed();
  std::printf("start %d type %d %s\n", cut_Get32(r, CUT_ID), r[CUT_TYPE], visible ? "visible" : "invisible");
}
void Round(const uint8_t*, int round, int slots) {
  std::printf("round %d slots %d\n", round, slots);
  if (cut_getrandseed() != g.seed) g.seed_kept = false;
  if (g_opt.capture.empty()) return;
  g.capture_armed = true;
  // A decision text of the player, as a panel would leave it, so that the
  // picture shows the announcement's window with a line in it.
  uint8_t* info = cut_CutInfo(0);
  if (!info || g_opt.humans < 1) return;
  // The rounds print an empty line for each decision without a text: the
  // window starts empty for the picture.
  const int window = d2_GetFormWin(cut_Run.form, 0);
  if (window >= 0) d2_ClearWindow(window, 0);
  std::snprintf(reinterpret_cast<char*>(info + CUTI_TEXT), CUTINFO_TEXT_BYTES, "%s", kDecisionText);
  cut_Set32(info, CUTI_VALID, 1);
  cut_Set32(info, CUTI_SHOWN, 0);
}
void End(const uint8_t* r) {
  if (g.seed_kept) std::printf("seed kept\n");
  std::printf("end %d\n", cut_Get32(r, CUT_ID));
  g.ended = true;
}

void InputHook(void*) {
  if (!tb_IsManual()) return;
  for (int i = 0; i < kTicksPerFrame; ++i) tb_TimerProc();
}

bool Fading() {
  for (const fadeinfo* f : d2_Fades)
    if (f) return true;
  return false;
}

// The frame rate printed in the corner depends on the machine's speed.
void MaskFrameRate(png_Image* img) {
  for (int y = 0; y < kFpsH && y < img->h; ++y)
    for (int x = 0; x < kFpsW && x < img->w; ++x) img->argb[static_cast<size_t>(y) * img->w + x] = 0xFF000000u;
}

void PresentHook(void*) {
  if (!g.capture_armed || g.captured || Fading()) return;
  g.captured = true;
  const uint32_t back = pl_gfx8_GetBackBuffer();
  unsigned w = 0, h = 0;
  uint32_t format = 0;
  std::string why = "no frame";
  png_Image img;
  if (pl_gfx8_SurfaceDesc(back, &w, &h, &format) == PL_GFX8_OK && w && h) {
    img.w = static_cast<int>(w);
    img.h = static_cast<int>(h);
    img.argb.resize(static_cast<size_t>(w) * h);
    if (pl_gfx8_ReadSurface(back, img.argb.data(), img.argb.size()) == PL_GFX8_OK) {
      for (uint32_t& px : img.argb) px |= 0xFF000000u;
      MaskFrameRate(&img);
      if (png_Write(g_opt.capture.c_str(), img, &why)) return;
    } else {
      why = "unreadable frame";
    }
  }
  std::fprintf(stderr, "cutprobe: capture %s: %s\n", g_opt.capture.c_str(), why.c_str());
  ++g.failures;
}

// A folder of the settings beside the program, absolute.
std::string SettingPath(const char* key, const char* def, const fs::path& program, const std::string& ini) {
  char value[512];
  pl_GetProfileString("General", key, def, value, sizeof value, ini.c_str());
  std::string v = value;
  for (char& c : v)
    if (c == '\\') c = '/';
  fs::path p = v;
  if (p.is_relative()) p = program / p;
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p : c).string() + "/";
}

// The run's own settings: a copy of those beside the program, with the data
// folders of --data when given.
bool Settings(std::string* why) {
  char module[1024];
  pl_ModulePath(module, sizeof module);
  const fs::path program = fs::path(module).parent_path();
  const std::string ini = (program / "game.ini").string();
  std::string gfx = SettingPath("GfxPath", "../gamedata/gfx/", program, ini);
  std::string game = SettingPath("GamePath", "../gamedata/game/", program, ini);
  if (!g_opt.data.empty()) {
    const fs::path d = fs::absolute(g_opt.data);
    gfx = (d / "gfx").string() + "/";
    game = (d / "game").string() + "/";
  }
  const std::string own = fs::absolute("cutprobe.ini").string();
  std::error_code ec;
  fs::copy_file(ini, own, fs::copy_options::overwrite_existing, ec);
  if (ec) return *why = "no settings file " + ini, false;
  pl_WriteProfileString("General", "GfxPath", gfx.c_str(), own.c_str());
  pl_WriteProfileString("General", "GamePath", game.c_str(), own.c_str());
  pl_WriteProfileString("Gfx", "details", "0", own.c_str());  // no town animals
  main_SetSettingsFile(own.c_str());
  return true;
}

Spieler* Person(int slot, int kind) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(kind);
  p.id = kFirstId + slot;
  p.vitalitaet = 1;
  p.alter = 30;
  p.v524 = -1;
  for (int32_t& v : p.verwandte) v = -1;
  std::snprintf(p.vorname, sizeof p.vorname, "Probe%d", slot);
  std::snprintf(p.name, sizeof p.name, "%s", kind == 6 || kind == 7 ? "Mensch" : "Rechner");
  return &p;
}

// The game alone with its persons and the queued cutscene; its id, -1 when
// the add command failed.
int32_t SetUp() {
  main_GameMode = GMODE_ALONE | GMODE_NEW;
  gm_CurrentTime = GameTime{1, static_cast<uint16_t>(g_opt.hour), g_opt.minute, 0};
  const int n = g_opt.humans + g_opt.ais;
  for (int i = 0; i < n; ++i) Person(i, i < g_opt.humans ? (i == 0 ? 6 : 7) : 2);
  gm_LocalPlayerSlot = g_opt.humans > 0 ? 0 : -1;
  uint8_t rec[CUT_BYTES] = {};
  rec[CUT_TYPE] = static_cast<uint8_t>(g_opt.type);
  rec[CUT_FLAGS] = static_cast<uint8_t>(g_opt.flags);
  cut_Set32(rec, CUT_MASTER, -1);
  cut_Set32(rec, CUT_PLACE, -1);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, i < n ? kFirstId + i : -1);
  rec[CUT_COUNT] = static_cast<uint8_t>(n);
  cut_SetStart(rec, &gm_CurrentTime);
  gm_AddGameTime(&gm_CurrentTime, 0, -kLeadMinutes, 0);
  const int request = cm_RequestAddCutscene(rec);
  sv_WaitForRequest(request, kLoopFlags);
  if (request < 0 || cm_GetRequestStatus(request) != 1) return -1;
  uint8_t* q = gm_Svc.cut_Record(cm_GetRequestResult(request));
  if (!q) return -1;
  cut_Set32(q, CUT_SEED, g_opt.seed);  // the seed as a host would stamp it
  return cut_Get32(q, CUT_ID);
}

void Loop() {}

// Frames with the clock running a minute a frame until the cutscene ended.
bool Run(int32_t id) {
  for (int frame = 0; frame < kMaxFrames && !g.ended && !main_Quit; ++frame) {
    MASTER(sv_LoopOf(&Loop), kLoopFlags);
    gm_AddGameTime(&gm_CurrentTime, 0, 1, 0);
    cut_UpdateQueue();
    if (!cut_GetCutscene(id) && !g.ended) return false;  // freed unplayed
  }
  return g.ended;
}

bool ParseTime(const char* s, int* hour, int* minute) {
  return std::sscanf(s, "%d:%d", hour, minute) == 2 && *hour >= 0 && *hour < 24 && *minute >= 0 && *minute < 60;
}

int Usage() {
  std::fprintf(stderr, "usage: cutprobe queue --type T --humans H --ais A --at HH:MM --seed S [--flags F]"
                       " [--capture FILE] [--data DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "queue") != 0) return Usage();
  Options& o = g_opt;
  for (int i = 2; i < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return Usage();
    if (a == "--type") {
      o.type = std::atoi(v);
    } else if (a == "--humans") {
      o.humans = std::atoi(v);
    } else if (a == "--ais") {
      o.ais = std::atoi(v);
    } else if (a == "--at") {
      if (!ParseTime(v, &o.hour, &o.minute)) return Usage();
    } else if (a == "--seed") {
      o.seed = static_cast<int32_t>(std::strtoul(v, nullptr, 0));
    } else if (a == "--flags") {
      o.flags = static_cast<int>(std::strtoul(v, nullptr, 0));
    } else if (a == "--capture") {
      o.capture = v;
    } else if (a == "--data") {
      o.data = v;
    } else {
      return Usage();
    }
  }
  if (o.hour < 0 || o.type < 0 || o.type >= CUT_TYPES || o.humans < 0 || o.ais < 0 || o.humans + o.ais < 1 ||
      o.humans + o.ais > CUT_PARTICIPANTS || o.flags < 0 || o.flags > 0xFF)
    return Usage();
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string why;
  if (!Settings(&why)) return std::fprintf(stderr, "cutprobe: %s\n", why.c_str()), 1;
  sv_SetFrameInputHook(InputHook, nullptr);
  sv_SetFramePresentHook(PresentHook, nullptr);
  main_SetScripted(1);
  if (main_Start("DIRECTWINDOW") != 0) return std::fprintf(stderr, "cutprobe: the program did not open\n"), 1;
  cut_Observe = cut_Observer{Added, Ready, Start, Round, End};
  const int32_t id = SetUp();
  int code = 1;
  if (id < 0) {
    std::fprintf(stderr, "cutprobe: the cutscene was not queued\n");
  } else if (!Run(id)) {
    std::fprintf(stderr, "cutprobe: cutscene %d did not run to its end\n", id);
  } else {
    code = g.failures == 0 && (o.capture.empty() || g.captured) ? 0 : 1;
  }
  cut_Observe = cut_Observer{};
  sv_SetFrameInputHook(nullptr, nullptr);
  sv_SetFramePresentHook(nullptr, nullptr);
  main_Shutdown();
  return code;
}
