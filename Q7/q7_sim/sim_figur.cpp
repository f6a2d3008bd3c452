// Appearance, characters and heads of the persons; residences and workplaces.
#include "sim_intern.h"

int sim_GetGebKapazitaet(int prot, sim_GebKapazitaet* out) {
  const bool row = prot >= 0 && prot < SIM_KAPAZITAET_PROTS;
  if (out) *out = row ? sim_Kapazitaet[prot] : sim_GebKapazitaet{};
  return row ? 1 : 0;
}

const gm_Aussehen* sim_GetAussehen(int, int) { return nullptr; }
const gm_Aussehen* sim_GetSpielerAussehen(int) { return nullptr; }
void sim_SelectChrTextur(Spieler*) {}
void sim_SetChrKopf(Spieler*) {}
gm_handle sim_CreateChrFigur(Spieler*, int, const gm_Vec3*, const gm_Vec3*, gm_handle, const char*) { return 0; }
gm_handle sim_CreateSpielerFigur(int32_t, int32_t, int32_t) { return 0; }
int sim_SetWohnsitz(Spieler*, GebaeudeINST*) { return 0; }
ObjekteINST* sim_GetArbeitsplatzObjekt(GebaeudeINST*) { return nullptr; }
GebaeudeINST* sim_FindArbeitsplatz(Spieler*, int32_t*, int32_t*) { return nullptr; }
GebaeudeINST* sim_FindWohnsitz(int, GebaeudeINST*) { return nullptr; }
Spieler* sim_FindArbeiter(GebaeudeINST*, int, int) { return nullptr; }
void sim_ResetFigurState(void) {}
void sim_ResetPersonen(void) { sim_ResetFigurState(); }

void sim_InstallServices(void) {
  gm_Svc.sim_ChangeHealth = sim_ChangeHealth;
  gm_Svc.sim_GetAussehen = sim_GetAussehen;
  gm_Svc.sim_GetHealthRatio = sim_GetHealthRatio;
  gm_Svc.sim_SetChrKopf = sim_SetChrKopf;
  sim_ResetPersonen();
}
