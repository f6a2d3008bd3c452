// Shared by the persons' simulation's own source files only.
#pragma once
#include <cstdint>

#include "err.h"
#include "sim.h"

// Log lines of the host library's build; the game programs are quiet.
#ifdef ZARNE_FULL_REPORTS
#define SIM_LOG(text) err_Log(__FILE__, __LINE__, text, 0)
#else
#define SIM_LOG(text) ((void)0)
#endif

// Kind of a building prototype (0 for none or out of range).
int sim_GebKind(int prot);

// ---- fixed tables (sim_tables.cpp) --------------------------------------------
struct sim_AussehenTabelle {
  const gm_Aussehen* rows;
  int count;  // the closing row (key 0) is the last
};
extern const sim_GebKapazitaet sim_Kapazitaet[SIM_KAPAZITAET_PROTS];
extern const sim_AussehenTabelle sim_BerufMann, sim_BerufFrau;    // by profession
extern const sim_AussehenTabelle sim_AusbildungMann, sim_AusbildungFrau;  // by training
extern const gm_Aussehen sim_AussehenJunge, sim_AussehenMaedchen;
extern const gm_Aussehen sim_AussehenSpion[3];  // persons of kind 17
// The pregnancy growth by the number of living children (0..5).
extern const float sim_SchwangerFaktor[6];
// The newcomers' parents: acceptance out of 100 by age class.
extern const int sim_ElternChance[6];

// The laws' fixed fields and their values of a new program run; the current
// values are the savegame's.
#define SIM_GESETZE 26
struct sim_Gesetz {
  int32_t id_kategorie;  // id, category in the second byte
  int32_t min, max;
  int32_t gewicht, lebensdauer;  // a crime's weight and lifetime in rounds
  int32_t vergleich;             // comparison kind 0..7
  int32_t anfang;                // value of a new program run
  int32_t amt_schluessel;        // office, key in the second byte
};
extern const sim_Gesetz sim_Gesetze[SIM_GESETZE];

// ---- cursor and cache (sim_figur.cpp) -----------------------------------------
void sim_ResetFigurState(void);
