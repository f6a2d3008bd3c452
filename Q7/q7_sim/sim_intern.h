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

// ---- cursor and cache (sim_figur.cpp) -----------------------------------------
void sim_ResetFigurState(void);

// ---- the town (sim_stadt.cpp) ---------------------------------------------------
struct tp_supermap;
// The town's walk map: the town universe's walk grid in the game's build,
// none in the host's. Tests put a map of their own here.
extern tp_supermap* (*sim_WalkMap)(void);
// The 58-byte record of type 65 (CM_STADTSTATISTIK_BYTES): values 0..4, the
// possible and the actual population, values 7..9, the change per minute
// and the game time.
void sim_PackStadtStatistik(const sim_StadtStatistik& s, float aenderung, const GameTime& t, uint8_t* out);
// The town report's problem text: the first of its pair of text ids, 0 for none.
int sim_ProblemText(float h, float u, float s, float c);
