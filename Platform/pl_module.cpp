/*
 * Wraps dlopen, dlsym and dlclose, and latches stop signals in a flag that callers poll. Opening
 * rewrites the path, then tries up to two places; the result is the dlopen handle itself, merely
 * cast, so symbol lookup and closing pass it straight back. Failure text is kept per thread, the
 * stop flag per process.
 */
#include "pl_module.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

thread_local std::string t_error;
volatile sig_atomic_t g_stop = 0;

// Only sets a flag, since little else is allowed inside a signal handler.
void OnStop(int) { g_stop = 1; }

std::string ProgramFolder() {
  char path[4096];
  // readlink adds no terminator, so one byte stays free for it.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = 0;
  std::string dir(path);
  const size_t cut = dir.rfind('/');
  return cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
}

}  // namespace

void pl_ModuleMapPath(const char* path, char* out, size_t size) {
  if (!out || size == 0) return;
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  // Case is ignored: "Mods\A.DLL" becomes "Mods/A.so".
  if (p.size() >= 4 && strcasecmp(p.c_str() + p.size() - 4, ".dll") == 0) p.replace(p.size() - 4, 4, ".so");
  std::snprintf(out, size, "%s", p.c_str());
}

pl_Module* pl_ModuleOpen(const char* path) {
  t_error.clear();
  char mapped[4096];
  pl_ModuleMapPath(path, mapped, sizeof mapped);
  if (!mapped[0]) {
    t_error = "no path";
    return nullptr;
  }
  void* h = nullptr;
  if (mapped[0] != '/') {
    const std::string beside = ProgramFolder() + mapped;
    // A file that exists but fails to load also falls through to the second try, whose error is
    // then reported.
    if (access(beside.c_str(), F_OK) == 0) h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!h) {
    // A bare name would be searched in the system's folders: keep it a path.
    const std::string local = std::strchr(mapped, '/') ? std::string(mapped) : std::string("./") + mapped;
    h = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!h) {
    const char* e = dlerror();
    t_error = e ? e : "cannot load";
  }
  return static_cast<pl_Module*>(h);
}

void* pl_ModuleSymbol(pl_Module* module, const char* name) {
  if (!module || !name) return nullptr;
  // Drops any older error, so the text read below belongs to this lookup.
  dlerror();
  void* s = dlsym(module, name);
  if (!s) {
    const char* e = dlerror();
    t_error = e ? e : "no such symbol";
  }
  return s;
}

void pl_ModuleClose(pl_Module* module) {
  if (module) dlclose(module);
}

// The pointer holds only until this thread's error text next changes.
const char* pl_ModuleError(void) { return t_error.c_str(); }

int pl_StopSignalsInstall(void) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) return -1;
  return 0;
}

int pl_StopSignalled(void) { return g_stop ? 1 : 0; }
