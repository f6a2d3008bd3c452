// The round's tests: the services of the round's work on an open model, a
// new sample town with its human player, and the requests that make what a
// test works on, each run to its end.
#pragma once
#include "amt.h"
#include "cm.h"
#include "cut.h"
#include "gm.h"
#include "gm_services.h"
#include "he_events.h"
#include "he_table.h"
#include "main_round.h"
#include "pl_sys.h"
#include "request_run.h"
#include "rev.h"
#include "sim.h"
#include "sim_town.h"

// The model's services, the stand-ins and the round's hooks, empty but for
// the command round; no pauses.
inline void rf_InstallRound() {
  gm_Svc = gm_Services{};
  sim_InstallServices();
  he_Install();
  he_FreeAllHandlungen();
  he_ResetEvents();
  rev_Reset();
  cut_Init();
  main_RoundSleeps = 0;
  main_SummaryShown = 0;
  main_RoundHk = main_RoundHooks{};
  main_RoundHk.command_round = cm_CommandPass;
}

// A new town (its record and its own person) with fixed seeds and ids from
// 1, and the human player of this machine; null when it could not be made.
inline Spieler* rf_NewTown() {
  gm_srnd(12345);
  pl_srand(12345);
  gm_IdCounter = 1;
  gm_ResetSpieler();
  av_ResetAvatare();
  cm_ResetSessionState();
  sim_ResetPersonen();
  sim_InitStadt();
  stp_MakeStadt();
  Spieler* p = rq_MadePerson(cm_RequestAllocClientSpieler(-1, -1, 24, 0, 1342, 0, 0, "Konrad", "Probe"));
  if (p) gm_LocalPlayerSlot = p->slot;
  return p;
}

inline GebaeudeINST* rf_Geb(int prot, int32_t owner) {
  return rq_MadeGeb(cm_RequestAllocObjekt(prot, owner, 0, nullptr));
}
inline Spieler* rf_Person(int kind, int beruf = 0, int ausbildung = 0) {
  return rq_MadePerson(cm_RequestAllocSpieler(kind, -1, -1, 30, -1, beruf, ausbildung, 0));
}
inline void rf_Money(const Spieler* p, int32_t n) {
  rq_Run(cm_RequestMoveCreditsUnchecked(p->id, -1, gm_AktStadt, n));
}
