// A round's work on the sample town as a new game populates it (the round
// start, the player's day without its report, the summary's accounts and
// the world's round with every person's upkeep, each run to its last
// command) against one raw pass over every person, building and object
// record; interleaved rounds, medians and their ratio.
//
//   round_bench [GAMEDATA]
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "cm.h"
#include "cut.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "init_start.h"
#include "ls.h"
#include "ls_intern.h"
#include "main_round.h"
#include "main_state.h"
#include "save_town.h"
#include "sim.h"
#include "vfs.h"

namespace {

const int kRounds = 15;
const double kGoal = 100.0;
const char* const kCity = "gamedata/cities/Augsburg.CTY";

uint32_t FixedClock() { return 12345; }

void Drain() {
  for (int i = 0; i < 8; ++i) cm_CommandPass();
}

bool NewGame() {
  if (!ls_LoadGame(kCity)) return false;
  const int r = cm_RequestAllocClientSpieler(-1, -1, 20, 24, 1342, 0, 0, "Konrad", "Probe");
  cm_WaitForRequest(r);
  if (r < 0 || cm_GetRequestStatus(r) != 1) return false;
  gm_LocalPlayerSlot = static_cast<int32_t>(cm_GetRequestResult(r)) - 1;
  init_StartDynastien(0);
  Drain();
  return true;
}

bool Round() {
  main_RundenBeginn();
  main_SpielerRunde();
  main_RundenBilanz();
  main_ZwischenRunde();
  Drain();
  return true;
}

// What the machine spends to look at every record once.
volatile int64_t g_sink;
bool RawPass() {
  int64_t s = 0;
  for (const Spieler& p : gm_Spieler) s += p.id + p.werte[1] + p.kerker;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) s += lpGebaeudeINST[i].id + lpGebaeudeINST[i].zustand;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) s += lpObjekteINST[i].id + lpObjekteINST[i].menge;
  g_sink = s;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gamedata = argc > 1 ? std::string(argv[1]) : DefaultGameData();
  if (!st_OpenModel(gamedata)) {
    std::fprintf(stderr, "round_bench: no sample model in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  std::snprintf(main_GamePath, sizeof main_GamePath, "%s/game/", gamedata.c_str());
  const std::string root = gamedata + "/gfx";
  if (!vfs_init(root.c_str(), 1)) {
    std::fprintf(stderr, "round_bench: cannot open %s\n", root.c_str());
    st_CloseModel();
    return 1;
  }
  gm_Svc = gm_Services{};
  sim_InstallServices();
  he_Install();
  cut_Init();
  init_StartHk = init_StartHooks{};
  init_StartHk.seed_clock = FixedClock;
  main_GameMode = GMODE_NEW | GMODE_ALONE;
  main_RoundSleeps = 0;
  main_RoundHk = main_RoundHooks{};
  main_RoundHk.command_round = cm_CommandPass;
  if (!NewGame()) {
    std::fprintf(stderr, "round_bench: %s did not load (%s)\n", kCity, ls_LastError());
    st_CloseModel();
    return 1;
  }
  int persons = 0, buildings = 0;
  for (const Spieler& p : gm_Spieler) persons += p.slot != GM_FREE_SLOT;
  for (int k = 0; k < GM_MAX_GEBAEUDE; ++k) buildings += lpGebaeudeINST[k].prot != 0;
  std::vector<double> round, raw;
  for (int i = 0; i < kRounds; ++i) {
    round.push_back(bench_Seconds(Round));
    raw.push_back(bench_Seconds(RawPass));
  }
  const double ms = bench_Median(round) * 1000, base = bench_Median(raw) * 1000;
  std::printf("round_bench: a round's work on %s with %d persons in %d buildings and %d objects: %.3f ms, a raw pass "
              "over the records %.4f ms, ratio %.1f (goal %.0f)\n",
              kCity, persons, buildings, gm_ObjectCount, ms, base, ms / base, kGoal);
  st_CloseModel();
  return 0;
}
