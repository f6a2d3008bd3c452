// simprobe: the persons' round on a sample town, headless and without a
// network. The town is made through the person and building commands, then
// each round runs the persons' simulation with its command passes. The
// engine runs on an offscreen window with the town scene, so the person
// commands make real character figures.
//
//   simprobe run [--rounds N] [--seed S] [GAMEDATA]
// prints `characters N` once the town is made, `round R persons N` after
// each round and `state SHA256` at the end: the same seed gives the same
// state (the machine's character and 3D handles read 0 in it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gamedata_dir.h"
#include "sim_town.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: simprobe run [--rounds N] [--seed S] [GAMEDATA]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "run") != 0) return Usage();
  int rounds = 10;
  unsigned seed = 1;
  std::string gamedata = DefaultGameData();
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (argv[i][0] != '-') {
      gamedata = argv[i];
    } else {
      return Usage();
    }
  }
  if (rounds < 0) return Usage();
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  if (!stp_OpenModel(gamedata, true)) {
    std::fprintf(stderr, "simprobe: the model or the characters on %s did not open\n", gamedata.c_str());
    stp_CloseModel();
    return 1;
  }
  if (!stp_BuildTown(seed, 60)) {
    std::fprintf(stderr, "simprobe: the sample town could not be made\n");
    stp_CloseModel();
    return 1;
  }
  std::printf("characters %d\n", stp_Characters());
  for (int r = 1; r <= rounds; ++r) {
    stp_Round();
    std::printf("round %d persons %d\n", r, stp_Persons());
  }
  std::printf("state %s\n", stp_StateHash().c_str());
  stp_CloseModel();
  return 0;
}
