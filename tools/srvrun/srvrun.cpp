// srvrun: runs the network game host library on its own, as a hosting game
// program would: loads it, calls Init with a start block and, on SIGINT or
// SIGTERM, Exit. It also ends, with 0, when the host's session has ended by
// itself (its thread is gone).
//
//   srvrun [-players N] [-mode M] [-module PATH]
//
// N players are expected (default 1), M is the start block's mode (1 new
// game, the default; 4 resumed game). PATH is the library as the settings
// name it (default "Server\Server.dll", found beside srvrun). The host reads
// "game.ini" (else "zarne.ini") beside srvrun and logs to "__server.log"
// there.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main_startblock.h"
#include "pl_module.h"
#include "pl_thread.h"
#include "pl_time.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: srvrun [-players N] [-mode M] [-module PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int players = 1;
  int mode = 1;
  const char* module_path = "Server\\Server.dll";
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return Usage();
    if (!std::strcmp(argv[i], "-players")) {
      players = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "-mode")) {
      mode = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "-module")) {
      module_path = argv[++i];
    } else {
      return Usage();
    }
  }
  if (players < 1 || players > 255 || mode < 0 || mode > 65535) return Usage();
  // The start block as the game builds it: its kind, mode, size and the
  // number of players expected.
  static main_StartBlockT block;
  block.kind = MAIN_BLOCK_KIND;
  block.mode = (uint16_t)mode;
  block.size = MAIN_BLOCK_SIZE;
  block.players = (uint8_t)players;
  if (pl_StopSignalsInstall() != 0) {
    std::fprintf(stderr, "srvrun: cannot install the stop signals\n");
    return 1;
  }
  pl_Module* module = pl_ModuleOpen(module_path);
  if (!module) {
    std::fprintf(stderr, "srvrun: cannot load %s: %s\n", module_path, pl_ModuleError());
    return 1;
  }
  using InitFunc = int (*)(void*);
  using ExitFunc = void (*)(void);
  auto init = reinterpret_cast<InitFunc>(pl_ModuleSymbol(module, "Init"));
  auto exit_func = reinterpret_cast<ExitFunc>(pl_ModuleSymbol(module, "Exit"));
  if (!init || !exit_func) {
    std::fprintf(stderr, "srvrun: %s exports no Init and Exit\n", module_path);
    pl_ModuleClose(module);
    return 1;
  }
  if (!init(&block)) {
    std::fprintf(stderr, "srvrun: Init failed\n");
    pl_ModuleClose(module);
    return 1;
  }
  std::printf("srvrun: host started (%d players, mode %d)\n", players, mode);
  std::fflush(stdout);
  // The host runs one thread beside this one while its session lasts.
  bool ended = false;
  while (!pl_StopSignalled() && !ended) {
    pl_SleepMs(20);
    ended = pl_ThreadCount() == 1;
  }
  exit_func();
  std::printf(ended ? "srvrun: host ended\n" : "srvrun: host stopped\n");
  std::fflush(stdout);
  // The library stays loaded until the end, as in the game programs.
  return 0;
}
