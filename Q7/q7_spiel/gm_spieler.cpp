// Persons, dynasties and the id resolver.
#include <cstring>

#include "gm_intern.h"

Spieler gm_Spieler[GM_MAX_SPIELER];
Dynastie gm_Dynastien[GM_MAX_DYNASTIEN];
int32_t gm_IdCounter;
int32_t gm_PlayerCount;
int32_t gm_CurrentHumanFamilyCount;
int32_t gm_CurrentNpcFamilyCount;
Spieler* gm_Stadtspieler;
int32_t gm_LocalPlayerSlot;

Spieler* gm_GetSpielerByID(int32_t id) {
  if (id == -1) return nullptr;
  for (Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.id == id) return &p;
  return nullptr;
}

int gm_ResolveID(GebaeudeINST** b, ObjekteINST** o, Spieler** p, int32_t id) {
  if (b) *b = nullptr;
  if (o) *o = nullptr;
  if (p) *p = nullptr;
  if (!lpObjektePROT) return 0;
  if (p) {
    if (Spieler* s = gm_GetSpielerByID(id)) {
      *p = s;
      return 3;
    }
  }
  if (b) {
    if (GebaeudeINST* g = gm_GetGebaeudeByID(id)) {
      *b = g;
      return 1;
    }
  }
  if (o) {
    if (ObjekteINST* x = gm_GetObjektByID(id)) {
      *o = x;
      return 2;
    }
  }
  return 0;
}

// placeholder: the rest of the persons.

// Temporary stubs until the functions are written.
int8_t gm_Gunst[GM_MAX_SPIELER][GM_MAX_SPIELER];
int8_t gm_Gunst2[GM_MAX_SPIELER][GM_MAX_SPIELER];
float gm_GetAlter(int) { return {}; }
int gm_GetRang(int, int) { return {}; }
void gm_GetGeburtsDatum(const Spieler*, GameDate*) {}
int gm_GetTodesDatum(const Spieler*, GameDate*) { return {}; }
int gm_HasErwachsenesKind(const Spieler*, int*) { return {}; }
Dynastie* gm_GetDynastie(const Spieler*) { return {}; }
uint16_t gm_AllocSpieler(int, int32_t, int32_t, int, GebaeudeINST*, int, int, int) { return {}; }
void gm_KillSpieler(int, int) {}
void gm_ResetSpieler(void) {}
void gm_SortSpielerNachName(int, uint16_t*, int) {}
int gm_GetGunst(int, int) { return {}; }
