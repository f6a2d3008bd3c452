// The town as a whole: districts, statistics and the population.
#include <cstring>

#include "sim_intern.h"

namespace {
sim_StadtSim g_stadt;
}  // namespace

sim_StadtSim* sim_GetStadtSim(void) { return &g_stadt; }

void sim_InitStadt(void) { std::memset(&g_stadt, 0, sizeof g_stadt); g_stadt.generator.enabled = -1; }
int sim_GetDistrict(const gm_Vec3*, int*, int*) { return 0; }
void sim_CalcDistrictValues(void) {}
void sim_AddDistrictCrime(int32_t, int, int* x, int* y) { if (x) *x = 0; if (y) *y = 0; }
void sim_SubDistrictCrime(int32_t, int) {}
int sim_GetRandomDistrictPos(int, int, gm_Vec3*) { return 0; }
int32_t sim_GetRandomZiel(const Spieler*) { return -1; }
void sim_CalcKapazitaeten(void) {}
void sim_CalcStatistikWerte(sim_StadtStatistik* out) { if (out) *out = {}; }
void sim_CalcStadtStatistik(void) {}
void sim_SetStadtStatistik(const uint8_t*) {}
float sim_GetStadtStatistik(sim_StadtStatistik* out) { if (!out) return 0; *out = g_stadt.statistik; return out->stimmung; }
void sim_RundenStatistik(void) {}
void sim_UpdateEinwohner(void) {}
float sim_CalcAvgGebLevel(void) { return 0; }
float sim_CalcSteuersatz(int32_t*) { return 0; }
float sim_CalcSicherheit(void) { return 0; }
float sim_CalcGesetzZufriedenheit(void) { return 0; }
int sim_GetAvgTalent(int) { return 126; }
void sim_ShowStatistik(void) {}
float sim_GetStadtWert(void) { return g_stadt.einwohner; }
