// Prototype files, the model's tables and start-up.
#include <cstring>

#include "gm_intern.h"
#include "m_alloc.h"
#include "pl_file.h"

GebaeudePROT* lpGebaeudePROT;
GebaeudeINST* lpGebaeudeINST;
ObjektePROT* lpObjektePROT;
ObjekteINST* lpObjekteINST;
MarktBlock gm_Maerkte[GM_MAX_MAERKTE];
StadtEintrag gm_Staedte[GM_MAX_STAEDTE];
int32_t gm_ProdListe[GM_MAX_OBJ_PROT];
int32_t gm_ProdListeAnzahl;
int32_t gm_ProdGebaeude[GM_MAX_OBJ_PROT];
int32_t gm_GruppenStart[25];
int32_t gm_AktStadt;
int32_t gm_RaumIconBase;
int32_t gm_CharacterIconBase;
gm_Services gm_Svc;

ObjekteINST* gm_Obj(gm_handle h) {
  if (!lpObjekteINST || h == 0 || h > GM_MAX_OBJEKTE) return nullptr;
  return &lpObjekteINST[h - 1];
}

gm_handle gm_ObjHandle(const ObjekteINST* o) {
  if (!o || !lpObjekteINST) return 0;
  return static_cast<gm_handle>(o - lpObjekteINST) + 1;
}

GebaeudeINST* gm_Geb(gm_handle h) {
  if (!lpGebaeudeINST || h == 0 || h > GM_MAX_GEBAEUDE) return nullptr;
  return &lpGebaeudeINST[h - 1];
}

gm_handle gm_GebHandle(const GebaeudeINST* g) {
  if (!g || !lpGebaeudeINST) return 0;
  return static_cast<gm_handle>(g - lpGebaeudeINST) + 1;
}

int32_t gm_KBInt(const uint8_t* block, int n) {
  int32_t v;
  std::memcpy(&v, block + 4 * (n - 1), 4);
  return v;
}

void gm_SetKBInt(uint8_t* block, int n, int32_t v) { std::memcpy(block + 4 * (n - 1), &v, 4); }

int gm_ObjKind(int prot) {
  if (!lpObjektePROT || prot < 0 || prot >= GM_MAX_OBJ_PROT) return 0;
  return lpObjektePROT[prot].kind;
}

int gm_GebKind(int prot) {
  if (!lpGebaeudePROT || prot < 0 || prot >= GM_MAX_GEB_PROT) return 0;
  return lpGebaeudePROT[prot].kind;
}

namespace {

// Reads a whole prototype file; a missing file is -1. A file of another size
// is refused as well: a short one would leave prototypes silently empty.
int ReadPrototypes(const char* folder, const char* name, void* table, size_t size) {
  char path[1024];
  std::snprintf(path, sizeof path, "%s%s", folder, name);
  FILE* f = pl_fopen(path, "rb");
  if (!f) return -1;
  size_t got = std::fread(table, 1, size, f);
  int extra = std::fgetc(f);
  std::fclose(f);
  if (got != size || extra != EOF) {
    char text[1200];
    std::snprintf(text, sizeof text, "gm_Open(): %s has %s size (expected %zu bytes)", path,
                  got != size ? "too small a" : "too large a", size);
    err_Message(text);
    std::memset(table, 0, size);
    return -1;
  }
  return 0;
}

}  // namespace

int gm_Open(const char* folder) {
  GM_LOG("gm_Open(): enter");
  gm_InitMarktBloecke();
  lpGebaeudePROT = static_cast<GebaeudePROT*>(
      m_alloc_debug(sizeof(GebaeudePROT) * GM_MAX_GEB_PROT, "q7_gm:lpGebaeudePROT"));
  if (!lpGebaeudePROT) {
    GM_LOG("Memory could not be allocated!");
    return -1;
  }
  lpGebaeudeINST = static_cast<GebaeudeINST*>(
      m_alloc_debug(sizeof(GebaeudeINST) * GM_MAX_GEBAEUDE, "q7_gm:lpGebaeudeINST"));
  if (!lpGebaeudeINST) return -2;
  if (ReadPrototypes(folder, "A_Geb.dat", lpGebaeudePROT, sizeof(GebaeudePROT) * GM_MAX_GEB_PROT) != 0) {
    GM_LOG("Gebäude-Daten konnten nicht geladen werden! (A_Geb.dat)");
    return -3;
  }
  lpObjektePROT = static_cast<ObjektePROT*>(
      m_alloc_debug(sizeof(ObjektePROT) * GM_MAX_OBJ_PROT, "q7_gm:lpObjektePROT"));
  if (!lpObjektePROT) return -4;
  lpObjekteINST = static_cast<ObjekteINST*>(
      m_alloc_debug(sizeof(ObjekteINST) * GM_MAX_OBJEKTE, "q7_gm:lpObjekteINST"));
  if (!lpObjekteINST) return -5;
  if (ReadPrototypes(folder, "A_Obj.dat", lpObjektePROT, sizeof(ObjektePROT) * GM_MAX_OBJ_PROT) != 0) {
    GM_LOG("Objekt-Daten konnten nicht geladen werden! (A_Obj.dat)");
    return -6;
  }
  gm_ObjectCount = 0;
  gm_BuildCrossIndex();
  gm_ResetSpieler();
  for (int i = 0; i < GM_MAX_GEB_PROT; ++i) {
    GebaeudePROT& p = lpGebaeudePROT[i];
    int fixed = 0;
    for (int s = 0; s < 64; ++s) {
      int v = p.slots[s];
      if (v == 0xFFFF || !(v & 0x8000)) continue;
      int o = v & 0x7FFF;
      int k = gm_ObjKind(o);
      if ((k == 2 || k == 6) && o != 253) ++fixed;
    }
    p.raeume = static_cast<uint8_t>(p.raeume + fixed);
  }
  gm_SeedZufallUhr();
  GM_LOG("gm_Open(): exit");
  return 0;
}

void gm_Close(void) {
  if (lpGebaeudeINST) {
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
      if (lpGebaeudeINST[i].prot) gm_FreeGebaeude(&lpGebaeudeINST[i]);
  }
  m_free(lpGebaeudePROT);
  lpGebaeudePROT = nullptr;
  m_free(lpGebaeudeINST);
  lpGebaeudeINST = nullptr;
  m_free(lpObjektePROT);
  lpObjektePROT = nullptr;
  m_free(lpObjekteINST);
  lpObjekteINST = nullptr;
  gm_ObjectCount = 0;
}

// placeholder: gm_BuildCrossIndex, gm_InitMarktBloecke, gm_ResetGebaeude,
// gm_ResetObjekte, the name and kind lookups, gm_CollectProdObjekte,
// gm_IsUpgradeObjekt.

// Temporary stubs until the functions are written.
void gm_ResetGebaeude(void) {}
void gm_ResetObjekte(void) {}
int gm_GetGebaeudeProtByName(const char*) { return {}; }
int gm_GetObjektProtByName(const char*) { return {}; }
int gm_GetGebaeudeProtsOfKind(int, int*) { return {}; }
int gm_CollectProdObjekte(const GebaeudeINST*) { return {}; }
int gm_IsUpgradeObjekt(int) { return {}; }
void gm_BuildCrossIndex(void) {}
void gm_InitMarktBloecke(void) {}
