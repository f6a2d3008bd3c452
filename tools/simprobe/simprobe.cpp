// simprobe: the town's rounds on a sample town, headless and without a
// network, this machine alone running the round's simulation. The town is
// made through the person and building commands, the event generator is
// turned on by its command, then in each round the player sells some of the
// farm's goods and the next round starts at 8:00 and runs the
// round start's town steps with a command pass after each: the farms'
// plants, the districts, the statistics history, the statistics, the event
// generator, the persons, their wealth, taxes, dwelling fees and salaries.
// The engine runs on an offscreen window with the town scene, so the person
// commands make real character figures.
//
//   simprobe run [--rounds N] [--seed S] [GAMEDATA]
// prints `characters N` once the town is made; in each round `report R`
// and the town report (statistics, population, the round's tax totals by
// kind and the treasury, the event generator), then `round R persons N`; and `state SHA256` at the end,
// over the model's records and the town simulation's savegame section: the
// same seed gives the same state (the machine's character and 3D handles
// read 0 in it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gamedata_dir.h"
#include "gm.h"
#include "sim.h"
#include "sim_town.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: simprobe run [--rounds N] [--seed S] [GAMEDATA]\n");
  return 2;
}

double D(float v) { return static_cast<double>(v); }

void Report(int round) {
  const sim_StadtSim* st = sim_GetStadtSim();
  sim_StadtStatistik s{};
  const float mood = sim_GetStadtStatistik(&s);
  std::printf("report %d\n", round);
  std::printf("  citizens %d, unemployment %.3f, homelessness %.3f, crime %.3f, mood %.3f, laws %.3f\n",
              static_cast<int>(s.buerger), D(s.arbeitslos), D(s.obdachlos), D(s.kriminal), D(mood), D(s.gesetze));
  std::printf("  population possible %.1f, actual %.1f, change %.5f a minute\n", D(st->moeglich), D(st->einwohner),
              D(st->aenderung));
  std::printf("  taxes");
  for (int k = 0; k < SIM_STEUER_KINDS; ++k)
    std::printf(" %d:%d", k + 1, static_cast<int>(st->steuer_history[k][SIM_STEUER_HISTORY - 1]));
  std::printf(", treasury %d\n", stp_Stadtkasse());
  sim_EventGenerator g{};
  sim_GetEventGenerator(&g);
  std::printf("  events enabled %d, started %d (last in round %d), accumulator %.3f of %.3f, running %d, mode %d\n",
              static_cast<int>(g.enabled), static_cast<int>(g.anzahl), static_cast<int>(g.runde), D(g.akku),
              D(g.schwelle), static_cast<int>(g.laeuft), static_cast<int>(g.modus));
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
  // A disaster about every fifth round: base 0.15 and up to 0.1 more a
  // round against a threshold of 1.
  if (!stp_BuildTown(seed, 60) || !stp_StartTownRounds(0.15f, 0.1f, 1.0f)) {
    std::fprintf(stderr, "simprobe: the sample town could not be made\n");
    stp_CloseModel();
    return 1;
  }
  std::printf("characters %d\n", stp_Characters());
  for (int r = 1; r <= rounds; ++r) {
    // The player's trade of the round before, which the round's taxes count.
    stp_SellHarvest(2, 150);
    stp_TownRound();
    Report(r);
    std::printf("round %d persons %d\n", r, stp_Persons());
  }
  std::printf("state %s\n", stp_StateHash().c_str());
  stp_CloseModel();
  return 0;
}
