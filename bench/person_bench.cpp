// The persons' round for a full town against a raw pass over the same
// persons: the round (sim_UpdatePersonen with its command passes) on a
// sample town of 768 person slots made through the commands, and a raw pass
// that computes each person's health once and replays the commands the round
// before it ran. Interleaved, several rounds each; prints the medians and
// their ratio (goal: at most 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cm.h"
#include "cm_intern.h"
#include "gamedata_dir.h"
#include "gm.h"
#include "sim.h"
#include "sim_town.h"

namespace {

cm_Handler g_table[2 * CM_COMMAND_TYPES];
std::vector<cm_Command> g_ran;
volatile float g_sink;

// Every executed record is kept for the raw pass's replay.
int Recording(cm_Command* cmd, cm_StatusEntry* status) {
  g_ran.push_back(*cmd);
  return g_table[cmd->Type].ex(cmd, status);
}

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Raw(const std::vector<cm_Command>& replay) {
  float sum = 0;
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.vitalitaet > 0 && p.playermode < 10) sum += sim_GetHealth(&p);
  g_sink = sum;
  int since = 0;
  for (const cm_Command& c : replay) {
    cm_Command r = cm_BlankCommand(c.Type);
    std::memcpy(r.Data, c.Data, sizeof r.Data);
    cm_Request(&r);
    if (++since == CM_PASS_AFTER) {
      cm_CommandPass();
      since = 0;
    }
  }
  for (int i = 0; i < 4; ++i) cm_CommandPass();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gamedata = argc > 1 ? argv[1] : DefaultGameData();
  if (!stp_OpenModel(gamedata, false)) {
    std::fprintf(stderr, "person_bench: no prototype files in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  // The town's person, the player and three characters take their slots too.
  if (!stp_BuildTown(5, GM_MAX_SPIELER - 5)) {
    std::fprintf(stderr, "person_bench: the sample town could not be made\n");
    return 1;
  }
  std::memcpy(g_table, cm_CommandTable, sizeof g_table);
  for (int t = 0; t < CM_COMMAND_TYPES; ++t)
    if (g_table[t].ex) cm_CommandTable[t].ex = Recording;
  std::vector<double> round, raw;
  std::vector<cm_Command> replay;
  size_t commands = 0;
  const int kRounds = 15;
  for (int i = 0; i < kRounds; ++i) {
    g_ran.clear();
    double t = Now();
    stp_Round();
    round.push_back(Now() - t);
    replay = g_ran;
    commands += replay.size();
    t = Now();
    Raw(replay);
    raw.push_back(Now() - t);
  }
  std::memcpy(cm_CommandTable, g_table, sizeof g_table);
  const double a = Median(round), b = Median(raw);
  std::printf("persons %d, %zu commands a round\n", stp_Persons(), commands / kRounds);
  std::printf("round %.3f ms, raw pass %.3f ms (medians of %d), ratio %.2f (goal: at most 3)\n", a, b, kRounds,
              b > 0 ? a / b : 0.0);
  stp_CloseModel();
  return 0;
}
