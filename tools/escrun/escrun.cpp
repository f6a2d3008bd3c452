// escrun: runs a script without the game. The file tree is opened on a root
// folder, the script is started with the given arguments, and each simulated
// frame advances the time base by one 14 ms tick and gives every running
// script its time slice. The game's script commands are registered;
// texts of "Print", "PrintInt" and "PrintFloat", error
// ring lines ("evt: ...") and messages ("message: ...") go to stdout.
//
//   escrun [--frames N] [--root DIR] <script.esc|name> [args...]
//   escrun [--frames N] --scene NAME [--data DIR] <script.esc|name> [args...]
//   escrun --list-commands
//
// A script file is looked up below the root (default: its own folder); a
// name that is no file is loaded from the root's "scripts/" folder.
// With --scene the display device and the 3D engine open headless on the
// graphics folder of the game data folder DIR (default: the build's sample
// data), with the sound output and its sample banks, and the scene file
// scenes/NAME.ed3 is loaded before the script starts; every frame then also
// runs the engine's update, so flights and animations move. The script file
// may lie anywhere; a name is loaded from the graphics folder's "scripts/".
// Exit code: 0 the script ended, 1 it could not be loaded or started, 2 it
// still ran after N frames (default 10000).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ecmd.h"
#include "err.h"
#include "evt.h"
#include "gamedata_dir.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "scene_run.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

int g_seen;  // error ring entries printed so far

void FlushRing() {
  for (; g_seen < evt_ErrorSerial(); ++g_seen)
    if (const evt_ErrorLine* e = evt_GetErrorLine(g_seen)) std::printf("evt: %s\n", e->Text);
  std::fflush(stdout);
}

void NoExit() {}

int PrintBox(const char* text, const char*, unsigned) {
  std::printf("message: %s\n", text);
  std::fflush(stdout);
  return PL_IDOK;
}

// The core commands' printing: after the error lines that came before it.
void PrintText(const char* text) {
  FlushRing();
  std::printf("%s\n", text);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr,
               "usage: escrun [--frames N] [--root DIR] <script.esc|name> [args...]\n"
               "       escrun [--frames N] --scene NAME [--data DIR] <script.esc|name> [args...]\n");
  return 1;
}

int Finish(int code) {
  FlushRing();
  std::printf("escrun: exit %d\n", code);
  std::fflush(stdout);
  sr_CloseEngine();
  sr_CloseDevice();
  err_Close();
  return code;
}

// Frames until no script runs, at most `frames`.
int Run(evt_t* sc, const std::string& text, long frames) {
  if (!sc || !evt_RunScriptArgText(sc, text.c_str())) return Finish(1);
  FlushRing();
  long n = 0;
  for (; n < frames && sr_ScriptsRunning(); ++n) {
    sr_Frame();
    FlushRing();
  }
  const bool running = sr_ScriptsRunning();
  std::printf("escrun: %s after %ld frames\n", running ? "still running" : "ended", n);
  return Finish(running ? 2 : 0);
}

}  // namespace

// The commands in their order of registration, one a line, and the counts.
int ListCommands() {
  for (int i = 0; i < ecmd_CommandTotal(); ++i) std::printf("%s\n", ecmd_CommandName(i));
  std::printf("commands %d constants %d\n", ecmd_CommandTotal(), ecmd_ConstantTotal());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list-commands") return ListCommands();
  long frames = 10000;
  std::string root, script, text, scene, data;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (a == "--scene" && i + 1 < argc) {
      scene = argv[++i];
    } else if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else {
      break;
    }
  }
  if (i >= argc || (!scene.empty() && !root.empty()) || (scene.empty() && !data.empty())) return Usage();
  script = argv[i++];
  for (; i < argc; ++i) {
    if (!text.empty()) text += ' ';
    text += argv[i];
  }

  err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
  pl_SetMessageBoxHook(PrintBox);
  m_init(16384);
  const ecmd_PrintSink sink{PrintText};

  std::error_code ec;
  const bool is_file = fs::is_regular_file(script, ec);
  if (!scene.empty()) {
    sr_Options o;
    o.data = data.empty() ? DefaultGameData() : data;
    o.headless = true;
    o.sound = true;
    std::string why;
    if (!sr_Open(o, &why)) {
      std::fprintf(stderr, "escrun: %s\n", why.c_str());
      err_Close();
      return 1;
    }
    if (!sr_LoadScene(scene)) {
      std::fprintf(stderr, "escrun: cannot load the scene scenes/%s.ed3\n", scene.c_str());
      return Finish(1);
    }
    sr_OpenScripts(&sink);
    return Run(is_file ? sr_LoadScriptFile(script) : evt_LoadScriptByName(script.c_str()), text, frames);
  }

  // A script file is loaded by its path below the root; anything else by name.
  std::string rel;
  if (is_file) {
    fs::path abs = fs::absolute(script);
    if (root.empty()) root = abs.parent_path().string();
    fs::path r = fs::relative(abs, fs::absolute(root), ec);
    if (ec || r.empty() || *r.begin() == "..") {
      std::fprintf(stderr, "escrun: %s is not below %s\n", script.c_str(), root.c_str());
      return 1;
    }
    rel = r.generic_string();
  } else if (root.empty()) {
    root = ".";
  }
  if (!vfs_init((root + "/").c_str(), 0)) {
    std::fprintf(stderr, "escrun: cannot open the folder %s\n", root.c_str());
    return 1;
  }
  sr_OpenScripts(&sink);
  return Run(is_file ? evt_LoadScript(rel.c_str()) : evt_LoadScriptByName(script.c_str()), text, frames);
}
