// Objects and containers.
#include <cstring>

#include "gm_intern.h"

int32_t gm_ObjectCount;

ObjekteINST* gm_GetObjektByID(int32_t id) {
  if (!lpObjekteINST) return nullptr;
  int seen = 0;
  for (int i = 0; i < GM_MAX_OBJEKTE && seen < gm_ObjectCount; ++i) {
    ObjekteINST& o = lpObjekteINST[i];
    if (!o.prot) continue;
    ++seen;
    if (o.id == id) return &o;
  }
  return nullptr;
}

// placeholder: the rest of the objects.

// Temporary stubs until the functions are written.
ObjekteINST* gm_AllocObjekt(int32_t, int, int32_t) { return {}; }
ObjekteINST* gm_AddObjekt(int32_t, int, int32_t) { return {}; }
int gm_SubObjekt(int32_t, int, int32_t) { return {}; }
int gm_SubObjectNoKill(int32_t, int, int32_t) { return {}; }
int gm_RemoveObjekt(gm_handle*, int) { return {}; }
int gm_RemoveObjektByID(gm_handle*, int32_t) { return {}; }
int gm_ClearContainer(gm_handle*) { return {}; }
int gm_RemoveGebaeudeObjekt(GebaeudeINST*, int) { return {}; }
ObjekteINST* gm_FindFreeObjektSlot(void) { return {}; }
ObjekteINST* gm_ff_Objekt(ObjekteINST*, int, ...) { return {}; }
ObjekteINST* gm_fn_Objekt(void) { return {}; }
Spieler* gm_GetObjektEigentuemer(const ObjekteINST*) { return {}; }
Spieler* gm_GetObjektBesitzer(const ObjekteINST*) { return {}; }
uint16_t gm_GetObjektBesitzerSlot(const ObjekteINST*) { return {}; }
GebaeudeINST* gm_GetObjektGebaeude(const ObjekteINST*) { return {}; }
gm_handle* gm_GetContainerHead(int32_t) { return {}; }
