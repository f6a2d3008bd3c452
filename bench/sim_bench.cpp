// The town's round economy for a full town against a raw pass over the same
// persons: the economy (sim_UpdatePersonenRunde, sim_UpdateBilanzen with
// payments and totals, sim_CollectSteuern, sim_PayAllAmtsgehaelter, with
// their command passes) on a sample town of 768 person slots made through
// the commands, and a raw pass that sums each person's wealth once and
// replays the commands the economy ran before it. One run of each side,
// interleaved, in each of several rounds; prints the medians and the median
// of the rounds' ratios (goal: at most 3).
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
bool g_record = false;
volatile int64_t g_sink;

// Every executed record of the economy is kept for the raw pass's replay.
int Recording(cm_Command* cmd, cm_StatusEntry* status) {
  if (g_record) g_ran.push_back(*cmd);
  return g_table[cmd->Type].ex(cmd, status);
}

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Passes() {
  for (int i = 0; i < 4; ++i) cm_CommandPass();
}

void Economy() {
  sim_UpdatePersonenRunde();
  cm_CommandPass();
  sim_UpdateBilanzen(SIM_BILANZ_PAY | SIM_BILANZ_TOTALS);
  cm_CommandPass();
  sim_CollectSteuern();
  cm_CommandPass();
  sim_PayAllAmtsgehaelter();
  Passes();
}

void Raw(const std::vector<cm_Command>& replay) {
  int64_t sum = 0;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    const Spieler& p = gm_Spieler[s];
    if (p.slot != GM_FREE_SLOT && p.vitalitaet > 0 && p.playermode < 10) sum += gm_GetVermoegen(s);
  }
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
  Passes();
}

// The next round, outside the timing: the economy's wealth comparison is
// worked out once a round.
void NextRound() {
  GameTime t = gm_CurrentTime;
  ++t.round;
  const int r = cm_RequestGameTick(&t);
  if (r >= 0) cm_WaitForRequest(r);
  Passes();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string gamedata = argc > 1 ? argv[1] : DefaultGameData();
  if (!stp_OpenModel(gamedata, false)) {
    std::fprintf(stderr, "sim_bench: no prototype files in %s/game/data/\n", gamedata.c_str());
    return 1;
  }
  // The town's person, the player and three characters take their slots too.
  if (!stp_BuildTown(5, GM_MAX_SPIELER - 5)) {
    std::fprintf(stderr, "sim_bench: the sample town could not be made\n");
    return 1;
  }
  // Savings for the rounds of both sides: the raw pass pays the fees again.
  const int32_t fee = gm_Waehrung2Credits(12, gm_AktStadt);
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.playermode == 0) cm_RequestMoveCreditsUnchecked(p.id, -1, gm_AktStadt, 100 * fee);
  Passes();
  std::memcpy(g_table, cm_CommandTable, sizeof g_table);
  for (int t = 0; t < CM_COMMAND_TYPES; ++t)
    if (g_table[t].ex) cm_CommandTable[t].ex = Recording;
  std::vector<double> economy, raw, ratio;
  size_t commands = 0;
  const int kRounds = 15;
  for (int i = 0; i < kRounds; ++i) {
    NextRound();
    stp_SellHarvest(2, 150);
    g_ran.clear();
    g_record = true;
    double t = Now();
    Economy();
    economy.push_back(Now() - t);
    g_record = false;
    const std::vector<cm_Command> replay = g_ran;
    commands += replay.size();
    NextRound();
    t = Now();
    Raw(replay);
    raw.push_back(Now() - t);
    ratio.push_back(raw.back() > 0 ? economy.back() / raw.back() : 0.0);
  }
  std::memcpy(cm_CommandTable, g_table, sizeof g_table);
  std::printf("persons %d, %zu commands a round\n", stp_Persons(), commands / kRounds);
  std::printf("economy %.3f ms, raw pass %.3f ms (medians of %d), ratio %.2f (median; goal: at most 3)\n",
              Median(economy), Median(raw), kRounds, Median(ratio));
  stp_CloseModel();
  return 0;
}
