// escrun: runs a script without the game. The file tree is opened on a root
// folder, the script is started with the given arguments, and each simulated
// frame advances the time base by one 14 ms tick and gives every running
// script its time slice. The game's script commands are registered;
// texts of "Print", "PrintInt" and "PrintFloat", error
// ring lines ("evt: ...") and messages ("message: ...") go to stdout.
//
//   escrun [--frames N] [--root DIR] <script.esc|name> [args...]
//   escrun --list-commands
//
// A script file is looked up below the root (default: its own folder); a
// name that is no file is loaded from the root's "scripts/" folder.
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
#include "m_alloc.h"
#include "pl_sys.h"
#include "tb.h"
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

bool AnyRunning() {
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
    if (evt_t* s = evt_GetScript(i); s && (s->Flags & EVT_RUNNING)) return true;
  return false;
}

int Usage() {
  std::fprintf(stderr, "usage: escrun [--frames N] [--root DIR] <script.esc|name> [args...]\n");
  return 1;
}

int Finish(int code) {
  FlushRing();
  std::printf("escrun: exit %d\n", code);
  std::fflush(stdout);
  evt_Close();
  vfs_exit(0);
  err_Close();
  return code;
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
  std::string root, script, text;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--frames" && i + 1 < argc) {
      frames = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else {
      break;
    }
  }
  if (i >= argc) return Usage();
  script = argv[i++];
  for (; i < argc; ++i) {
    if (!text.empty()) text += ' ';
    text += argv[i];
  }

  err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
  pl_SetMessageBoxHook(PrintBox);
  m_init(16384);

  // A script file is loaded by its path below the root; anything else by name.
  std::error_code ec;
  bool is_file = fs::is_regular_file(script, ec);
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
  evt_Open();
  const ecmd_PrintSink sink{PrintText};
  ecmd_ImportCoreCommands(&sink);
  ecmd_ImportCharacterCommands();
  ecmd_ImportObjectCommands();
  ecmd_ImportSoundCommands();

  evt_t* sc = is_file ? evt_LoadScript(rel.c_str()) : evt_LoadScriptByName(script.c_str());
  if (!sc || !evt_RunScriptArgText(sc, text.c_str())) return Finish(1);
  FlushRing();
  long n = 0;
  for (; n < frames && AnyRunning(); ++n) {
    tb_TimerProc();
    evt_UpdateScripts();
    FlushRing();
  }
  bool running = AnyRunning();
  std::printf("escrun: %s after %ld frames\n", running ? "still running" : "ended", n);
  return Finish(running ? 2 : 0);
}
