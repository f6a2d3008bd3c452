// Buildings.
#include <cstring>

#include "gm_intern.h"

GebaeudeINST* gm_GetGebaeudeByID(int32_t id) {
  if (!lpGebaeudeINST) return nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot && lpGebaeudeINST[i].id == id) return &lpGebaeudeINST[i];
  return nullptr;
}

// placeholder: the rest of the buildings.

// Temporary stubs until the functions are written.
GebaeudeINST* gm_AllocGebaeude(int, uint16_t) { return {}; }
ObjekteINST* gm_AllocRaum(GebaeudeINST*, int) { return {}; }
int gm_FreeGebaeude(GebaeudeINST*) { return {}; }
GebaeudeINST* gm_ff_Gebaeude(int, ...) { return {}; }
GebaeudeINST* gm_fn_Gebaeude(void) { return {}; }
int gm_GetGebaeudeKlasse(int) { return {}; }
int gm_IsMarkt(const GebaeudeINST*) { return {}; }
int gm_IsOhneRaeume(const GebaeudeINST*) { return {}; }
ObjekteINST* gm_GetGebaeudeHauptraum(GebaeudeINST*) { return {}; }
ObjekteINST* gm_GetGebaeudeLager(GebaeudeINST*) { return {}; }
GebaeudeINST* gm_FindNaechstesGebaeude(GebaeudeINST*, int) { return {}; }
GebaeudeINST* gm_FindNaechstesFreiesGebaeude(GebaeudeINST*, int) { return {}; }
int gm_GetRaumIcon(const ObjekteINST*) { return {}; }
int gm_GetRaumObjektSlots(const GebaeudeINST*, const ObjekteINST*, int*) { return {}; }
void gm_SetGebaeudeBesitzer(GebaeudeINST*, uint16_t, uint16_t) {}
void gm_UpdateWohnsitzRaeume(GebaeudeINST*) {}
void gm_UpdateWohnraumObjekte(GebaeudeINST*, ObjekteINST*, uint16_t) {}
int gm_GetGebaeudeArbeiter(const GebaeudeINST*, int*) { return {}; }
int gm_GetGebaeudeZustand(const GebaeudeINST*) { return {}; }
int gm_GetGebaeudeStufe(const GebaeudeINST*) { return {}; }
int gm_IsStufeZulaessig(const GebaeudeINST*, const GebaeudeINST*) { return {}; }
int gm_GetGebaeudeKarren(const GebaeudeINST*, ObjekteINST**) { return {}; }
GebaeudeINST* gm_GetStadtGebaeude(int) { return {}; }
int gm_HasStadtGebaeude(int) { return {}; }
int gm_GetStadtGebaeudeIndex(int, int*) { return {}; }
ObjekteINST* gm_GetStadtGebaeudeKasse(int) { return {}; }
ObjekteINST* gm_GetKasseForGebaeude(const GebaeudeINST*) { return {}; }
Spieler* gm_GetGebaeudeMeister(const GebaeudeINST*) { return {}; }
int gm_HatKeinDiebesversteck(const Spieler*) { return {}; }
void gm_SetHofLagerMengen(void) {}
void gm_SetLagerStufen(GebaeudeINST*) {}
void gm_InitPotenzial(GebaeudeINST*) {}
