// Prototype files, the model's tables and start-up.
#include <cstring>

#include "gm_intern.h"
#include "m_alloc.h"
#include "pl_file.h"

// Owns the building and object tables of the model, loads their prototypes from two data files and
// answers lookups on them. gm_Open allocates the four tables, fills the prototypes and then
// derives the cross index, which gm_CollectProdObjekte later reads to list what a building can
// produce. Instances are addressed from outside by handles that start at 1, prototypes by plain
// indices that start at 0. The resets empty the instance tables but keep prototypes and index,
// while gm_Close gives up all four tables.
GebaeudePROT* lpGebaeudePROT;
GebaeudeINST* lpGebaeudeINST;
ObjektePROT* lpObjektePROT;
ObjekteINST* lpObjekteINST;
MarktBlock gm_Maerkte[GM_MAX_MAERKTE];
StadtEintrag gm_Staedte[GM_MAX_STAEDTE];
// Result of the last gm_CollectProdObjekte call. The next call overwrites it, and only the first
// gm_ProdListeAnzahl entries count.
int32_t gm_ProdListe[GM_MAX_OBJ_PROT];
int32_t gm_ProdListeAnzahl;
// For each object prototype, the lowest building prototype that yields it. GM_MAX_GEB_PROT means
// that none has been determined.
int32_t gm_ProdGebaeude[GM_MAX_OBJ_PROT];
int32_t gm_GruppenStart[25];
int32_t gm_AktStadt;
int32_t gm_RaumIconBase;
int32_t gm_CharacterIconBase;
gm_Services gm_Svc;

// Handle h belongs to array index h - 1, so 0 can stand for no object. The result may be an
// unoccupied record, since only the range is checked.
ObjekteINST* gm_Obj(gm_handle h) {
  if (!lpObjekteINST || h == 0 || h > GM_MAX_OBJEKTE) return nullptr;
  return &lpObjekteINST[h - 1];
}

// Inverse of gm_Obj. The pointer must point into lpObjekteINST, because the handle is its distance
// from the table start plus 1.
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

// Fields are numbered from 1: n = 3 reads bytes 8 to 11. memcpy allows a block of any alignment; n
// is not checked.
int32_t gm_KBInt(const uint8_t* block, int n) {
  int32_t v;
  std::memcpy(&v, block + 4 * (n - 1), 4);
  return v;
}

void gm_SetKBInt(uint8_t* block, int n, int32_t v) { std::memcpy(block + 4 * (n - 1), &v, 4); }

// An index out of range gives kind 0, so callers may pass slot values unchecked.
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
  // One read past the expected size must hit the end of the file; a byte here means that the file
  // is too long.
  int extra = std::fgetc(f);
  std::fclose(f);
  if (got != size || extra != EOF) {
    char text[1200];
    std::snprintf(text, sizeof text, "gm_Open(): %s has %s size (expected %zu bytes)", path,
                  got != size ? "too small a" : "too large a", size);
    err_Message(text);
    // Clears what was partly read, so no half-filled table remains.
    std::memset(table, 0, size);
    return -1;
  }
  return 0;
}

}  // namespace

// Returns 0, or -1 to -6 for the step that failed. Tables allocated before a failure stay in place
// until gm_Close releases them.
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
  gm_RebuildObjektIndex();
  // Needs both prototype files loaded, as it links building slots to object groups.
  gm_BuildCrossIndex();
  gm_ResetSpieler();
  // Adds the fixed objects of kind 2 or 6, except prototype 253, to the room count from the file.
  // This changes the loaded table, so it may run only once per load.
  for (int i = 0; i < GM_MAX_GEB_PROT; ++i) {
    GebaeudePROT& p = lpGebaeudePROT[i];
    int fixed = 0;
    for (int s = 0; s < 64; ++s) {
      int v = p.slots[s];
      // 0xFFFF marks an empty slot and has the high bit set too, so it needs its own test.
      // Otherwise the high bit marks a slot that counts here and the low 15 bits name the object:
      // 0x8005 is object 5.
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

// Occupied buildings are released first, while all four tables still exist. The object index is
// rebuilt last, when the count is 0 and the table pointer is null.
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
  gm_RebuildObjektIndex();
}


// ---- cross index -----------------------------------------------------------

void gm_BuildCrossIndex(void) {
  static const struct {
    int gruppe, gebaeude;
  } kGruppen[] = {{6, 41}, {7, 50}, {8, 47}, {9, 20}, {10, 33}, {11, 23}, {12, 53}, {14, 30}, {15, 31}, {16, 32}};
  for (int32_t& g : gm_GruppenStart) g = 0;
  for (const auto& g : kGruppen) gm_GruppenStart[g.gruppe] = g.gebaeude;
  // The start value lies above every valid index, so the minimum search below accepts the first
  // candidate.
  for (int32_t& p : gm_ProdGebaeude) p = GM_MAX_GEB_PROT;
  if (!lpGebaeudePROT || !lpObjektePROT) return;

  // The production group of an object prototype; a group beyond the table
  // counts as one without a chain (building 0).
  auto gruppe = [](int o) { return lpObjektePROT[o].gruppe < 25 ? lpObjektePROT[o].gruppe : 0; };
  // Length of the run of prototypes of the same kind that starts at i.
  auto lauf = [](int i) {
    int n = 1;
    while (i + n < GM_MAX_GEB_PROT && lpGebaeudePROT[i + n].kind == lpGebaeudePROT[i].kind) ++n;
    return n;
  };

  int anfang = 0;  // first prototype of the current run
  for (int i = 0; i < GM_MAX_GEB_PROT; ++i) {
    const GebaeudePROT& p = lpGebaeudePROT[i];
    if (i > 0 && p.kind != lpGebaeudePROT[i - 1].kind) anfang = i;
    // a is the position within the run of equal kind and b the length of that run, at least 1, so
    // the division below is defined.
    int a = i - anfang;
    int b = lauf(anfang);
    // The used-slot count comes from the file; the record holds 64 slots.
    int used = p.slots_used < 64 ? p.slots_used : 64;
    for (int s = 0; s < used; ++s) {
      int v = p.slots[s];
      if (v == 0xFFFF) continue;
      int o = v & 0x7FFF;
      if (o >= GM_MAX_OBJ_PROT) continue;  // no such object prototype
      int base = gm_GruppenStart[gruppe(o)];
      int c = lauf(base);
      // Scales the position to the chain length. With base 41, c = 6, a = 2 and b = 4 this gives
      // 41 + 12 / 4 = 44. As a < b, the result never leaves the chain.
      int kandidat = base + (c * a) / b;
      if (kandidat < gm_ProdGebaeude[o]) gm_ProdGebaeude[o] = kandidat;
    }
  }
  // Objects found in no used slot fall to the first building of their group.
  for (int o = 0; o < GM_MAX_OBJ_PROT; ++o)
    if (gm_ProdGebaeude[o] == GM_MAX_GEB_PROT) gm_ProdGebaeude[o] = gm_GruppenStart[gruppe(o)];
}

// ---- resetting the instance tables -----------------------------------------

void gm_ResetGebaeude(void) {
  if (!lpGebaeudeINST) return;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot) gm_FreeGebaeude(&lpGebaeudeINST[i]);
  // Cleared only after gm_FreeGebaeude has seen each occupied record, since that call needs its
  // contents.
  std::memset(lpGebaeudeINST, 0, sizeof(GebaeudeINST) * GM_MAX_GEBAEUDE);
}

void gm_ResetObjekte(void) {
  if (!lpObjekteINST) return;
  // Every object goes, so every list of a person or a building ends empty
  // and the table is cleared whole. Unlinking the objects one by one would
  // walk each list from its head for every object in it.
  for (Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT) p.inventar = 0;
  if (lpGebaeudeINST)
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
      if (lpGebaeudeINST[i].prot) lpGebaeudeINST[i].inhalt = 0;
  std::memset(lpObjekteINST, 0, sizeof(ObjekteINST) * GM_MAX_OBJEKTE);
  gm_ObjectCount = 0;
  gm_RebuildObjektIndex();
}

// ---- lookups ---------------------------------------------------------------

namespace {

// A prototype name (at most 32 bytes, maybe without terminator) against a
// text, letters compared without regard to case.
bool NameGleich(const char* proto, const char* text) {
  for (int i = 0; i < 32; ++i) {
    unsigned char a = static_cast<unsigned char>(proto[i]);
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Only a to z are folded; umlauts must match byte for byte.
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
    // Both texts end together here. A shorter text already failed the comparison above, so it is
    // not read past its terminator.
    if (a == 0) return true;
  }
  // All 32 bytes matched without a terminator, so the text must end exactly here.
  return text[32] == 0;
}

}  // namespace

// Returns the first match. 0 means not found as well as a match on prototype 0.
int gm_GetGebaeudeProtByName(const char* name) {
  if (!lpGebaeudePROT || !name) return 0;
  for (int i = 0; i < GM_MAX_GEB_PROT; ++i)
    if (NameGleich(lpGebaeudePROT[i].name, name)) return i;
  return 0;
}

int gm_GetObjektProtByName(const char* name) {
  if (!lpObjektePROT || !name) return 0;
  for (int i = 0; i < GM_MAX_OBJ_PROT; ++i)
    if (NameGleich(lpObjektePROT[i].name, name)) return i;
  return 0;
}

// Returns the number of matches. With out null it only counts; otherwise out needs room for every
// match, at most GM_MAX_GEB_PROT.
int gm_GetGebaeudeProtsOfKind(int kind, int* out) {
  if (!lpGebaeudePROT) return 0;
  int n = 0;
  for (int i = 0; i < GM_MAX_GEB_PROT; ++i) {
    if (lpGebaeudePROT[i].kind != kind) continue;
    if (out) out[n] = i;
    ++n;
  }
  return n;
}

// Returns 1 with an empty list if a table or g is missing, otherwise 0, even when nothing matches.
int gm_CollectProdObjekte(const GebaeudeINST* g) {
  gm_ProdListeAnzahl = 0;
  if (!lpGebaeudePROT || !lpObjektePROT || !g) return 1;
  int kind = gm_GebKind(g->prot);
  for (int j = 0; j < GM_MAX_OBJ_PROT; ++j) {
    int p = gm_ProdGebaeude[j];
    // A building also produces what lower prototypes of its kind do: prototype 44 lists objects
    // assigned to 42, but not those assigned to 45.
    if (p == GM_MAX_GEB_PROT || p > g->prot || gm_GebKind(p) != kind) continue;
    gm_ProdListe[gm_ProdListeAnzahl++] = j;
  }
  return 0;
}

int gm_IsUpgradeObjekt(int prot) {
  switch (gm_ObjKind(prot)) {
    case 1: case 3: case 4: case 11: case 26: case 27: case 28:
      return 1;
    default:
      return 0;
  }
}
