// The start of a new game on the sample town's prepared city save: loading
// it, a human player, the population step, the town's preparation and the
// market stalls' stock, against loading the file alone; interleaved rounds,
// medians and their ratio.
//
//   city_bench [GAMEDATA]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "cm.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "init_stadt.h"
#include "init_start.h"
#include "ls.h"
#include "ls_intern.h"
#include "main_state.h"
#include "save_town.h"
#include "vfs.h"

namespace {

const int kRounds = 15;
const double kGoal = 2.0;
const char* const kCity = "gamedata/cities/Augsburg.CTY";


bool Load() { return ls_LoadGame(kCity) != 0; }

uint32_t FixedClock() { return 12345; }

bool NewGame() {
  if (!Load()) return false;
  const int r = cm_RequestAllocClientSpieler(-1, -1, 20, 24, 1342, 0, 0, "Konrad", "Probe");
  cm_WaitForRequest(r);
  if (r < 0 || cm_GetRequestStatus(r) != 1) return false;
  gm_LocalPlayerSlot = static_cast<int32_t>(cm_GetRequestResult(r)) - 1;
  init_StartDynastien(0);
  gm_srnd(12345);
  init_PrepareStadt();
  init_FillMarkt(0);
  // The stock's requests run before the game would go on.
  const int last = cm_RequestSetGameSpeed(2);
  cm_WaitForRequest(last);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gamedata = argc > 1 ? std::string(argv[1]) : DefaultGameData();
  if (!st_OpenModel(gamedata)) {
    std::fprintf(stderr, "city_bench: no sample model in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  std::snprintf(main_GamePath, sizeof main_GamePath, "%s/game/", gamedata.c_str());
  const std::string root = gamedata + "/gfx";
  if (!vfs_init(root.c_str(), 1)) {
    std::fprintf(stderr, "city_bench: cannot open %s\n", root.c_str());
    st_CloseModel();
    return 1;
  }
  init_StartHk = init_StartHooks{};
  init_StartHk.seed_clock = FixedClock;
  main_GameMode = GMODE_NEW | GMODE_ALONE;
  std::vector<double> start, load;
  int persons = 0, buildings = 0;
  for (int i = 0; i < kRounds; ++i) {
    const double a = bench_Seconds(NewGame);
    persons = buildings = 0;
    for (const Spieler& p : gm_Spieler) persons += p.slot != GM_FREE_SLOT;
    for (int k = 0; k < GM_MAX_GEBAEUDE; ++k) buildings += lpGebaeudeINST[k].prot != 0;
    const double b = bench_Seconds(Load);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "city_bench: %s did not load (%s)\n", kCity, ls_LastError());
      st_CloseModel();
      return 1;
    }
    start.push_back(a);
    load.push_back(b);
  }
  const double ms = bench_Median(start) * 1000, base = bench_Median(load) * 1000;
  std::printf("city_bench: new game on %s: start %.2f ms, load alone %.2f ms, ratio %.2f (goal %.1f); the town then has %d persons in %d buildings\n",
              kCity, ms, base, ms / base, kGoal, persons, buildings);
  st_CloseModel();
  return 0;
}
