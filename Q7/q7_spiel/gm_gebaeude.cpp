// Buildings: creation with rooms and fixed objects, freeing, the search,
// lookups by kind and class, owner changes, residences, workers, the town's
// own buildings and the farms' plant maps.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "ch_rnd.h"
#include "gm_intern.h"
#include "m_alloc.h"

namespace {

// ---- fixed tables ----------------------------------------------------------

// Potential table: a building prototype and the goods its potential storage
// keeps 2 units of; ends with prototype 0.
struct PotenzialRecord {
  // Matched against a building's prototype number, not its kind, so each size of a building has a
  // record of its own with a longer goods list.
  uint8_t geb;
  // Entries left out are zero, and readers stop at the first 0. A record must therefore have no
  // gap between its goods.
  uint16_t obj[10];
};
const PotenzialRecord kPotenzial[] = {
    {41, {468, 341, 342}},
    {42, {468, 341, 342, 344, 343}},
    {43, {468, 341, 342, 344, 343, 345, 346}},
    {50, {469, 347, 348}},
    {51, {469, 347, 348, 349, 350}},
    {52, {469, 347, 348, 349, 350, 352, 351}},
    {33, {471, 365, 366}},
    {34, {471, 365, 366, 367, 368}},
    {35, {471, 365, 366, 367, 368, 369, 370}},
    {23, {472, 371, 372}},
    {24, {472, 371, 372, 373, 375}},
    {25, {472, 371, 372, 373, 375, 376, 374}},
    {47, {470, 353, 354}},
    {48, {470, 353, 354, 355, 356}},
    {49, {470, 353, 354, 355, 356, 357, 358}},
    {53, {473, 377, 378}},
    {54, {473, 377, 378, 379, 380}},
    {55, {473, 377, 378, 379, 380, 381, 382}},
    {20, {474, 359, 360}},
    {21, {474, 359, 360, 361, 362}},
    {22, {474, 359, 360, 361, 362, 363, 364}},
    {31, {461}},
    {0, {}},
};
// 22 records plus the terminator with prototype 0.
static_assert(sizeof kPotenzial / sizeof kPotenzial[0] == 23);

// Room icons: room object prototype and icon offset from "_RAUMICONS",
// searched in order (the last three pairs repeat earlier ones).
struct RaumIcon {
  uint16_t raum;
  uint8_t icon;
};
const RaumIcon kRaumIcons[] = {
    {19, 1},   {84, 2},   {21, 4},   {24, 13},  {20, 9},   {22, 24},  {23, 15},  {55, 0},
    {18, 25},  {9, 1},    {207, 32}, {214, 27}, {221, 31}, {288, 10}, {302, 28}, {270, 29},
    {272, 1},  {276, 30}, {313, 30}, {312, 1},  {311, 29}, {242, 14}, {230, 33}, {229, 33},
    {240, 11}, {247, 28}, {183, 21}, {186, 26}, {187, 5},  {77, 7},   {92, 20},  {96, 18},
    {101, 26}, {325, 2},  {326, 21}, {332, 22}, {116, 32}, {133, 32}, {280, 32}, {155, 32},
    {165, 28}, {243, 34}, {44, 32},  {45, 32},  {51, 32},  {44, 32},  {45, 32},  {51, 32},
};
static_assert(sizeof kRaumIcons / sizeof kRaumIcons[0] == 48);

// Building class by building kind; kinds past the table are class 0.
const uint8_t kKlasse[] = {
    0,              // 0
    3, 6, 3, 8, 8,  // 1 dwelling, 2 residence, 3, 4 hideout, 5
    3, 4, 1, 8, 0,  // 6, 7 bank, 8 workshop, 9, 10 market
    2, 2, 2, 1, 3,  // 11-13 farms, 14 workshop, 15 town hall
    0, 0, 1, 7, 1,  // 16 robbers' camp, 17, 18 workshop, 19, 20 workshop
    1, 1, 5, 5, 5,  // 21, 22 workshops, 23-25 Zunft houses
    5, 0, 0,        // 26 Zunft house, 27, 28 without interior
};

// ---- object helpers ----------------------------------------------------------

const int kObjLimitRaum = 20424;  // gm_AllocRaum refuses from this many live objects

// Both kinds start a new room section in a prototype's slot list. The lookups for the main room
// and the storage room accept kind 2 only.
bool IsRaumKind(int kind) { return kind == 2 || kind == 6; }

// First direct child of a list with that prototype.
ObjekteINST* DirectChild(gm_handle head, int prot) {
  // Follows only the next links and does not descend into first_child. Anything standing inside a
  // room has to be looked for from that room's own first_child.
  for (ObjekteINST* o = gm_Obj(head); o; o = gm_Obj(o->next))
    if (o->prot == prot) return o;
  return nullptr;
}

// Null stands for no building, a table that is not loaded or a prototype number past the table, so
// callers need just one check before reading prototype data.
const GebaeudePROT* Prot(const GebaeudeINST* g) {
  if (!g || !lpGebaeudePROT || g->prot >= GM_MAX_GEB_PROT) return nullptr;
  return &lpGebaeudePROT[g->prot];
}

int Kind(const GebaeudeINST* g) { return g ? gm_GebKind(g->prot) : 0; }

// The used person in a slot; null for none, a free slot or a value past the table.
Spieler* Person(unsigned slot) {
  // The parameter is unsigned so that a negative slot number turns into a huge value and fails
  // this one range check.
  if (slot >= GM_MAX_SPIELER) return nullptr;
  Spieler* p = &gm_Spieler[slot];
  return p->slot == GM_FREE_SLOT ? nullptr : p;
}

// The pointer is compared with the array bounds before prot is read, so a pointer from elsewhere
// is rejected without being dereferenced.
bool IsUsedGeb(const GebaeudeINST* g) {
  if (!g || !lpGebaeudeINST || g < lpGebaeudeINST || g >= lpGebaeudeINST + GM_MAX_GEBAEUDE) return false;
  return g->prot != 0;
}

// The services are optional function pointers. Without this one, universe 0 is reported, and
// SelectUniverse does nothing without its own.
int CurrentUniverse() { return gm_Svc.d3_CurrentUniverse ? gm_Svc.d3_CurrentUniverse() : 0; }

void SelectUniverse(int u) {
  if (gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(u);
}

// Slot counts of a storage area (prototype 42) from the prototype's levels.
void ApplyLagerStufen(const GebaeudePROT& p, ObjekteINST* lager) {
  // With only a single-goods level set, just the first byte is written and the second stays as it
  // was. Otherwise both bytes get at least 2: levels 0 and 5 give 2 and 5, and three levels of 0
  // give 2 and 2.
  if (p.lager_roh == 0 && p.lager_waren == 0 && p.lager_einzel != 0) {
    lager->kind_block[0] = p.lager_einzel;
  } else {
    lager->kind_block[0] = p.lager_roh > 2 ? p.lager_roh : 2;
    lager->kind_block[1] = p.lager_waren > 2 ? p.lager_waren : 2;
  }
}

// The same condition picks the branch in ApplyLagerStufen. The two must stay in step, or the
// storages 42 and 278 of one building would follow different rules.
bool OnlyEinzelLager(const GebaeudePROT& p) {
  return p.lager_roh == 0 && p.lager_waren == 0 && p.lager_einzel != 0;
}

uint8_t AtLeast(uint8_t v, uint8_t lo) { return v > lo ? v : lo; }

// ---- plant maps --------------------------------------------------------------

PlantMap* g_PlantMaps[GM_MAX_GEBAEUDE];

// Takes the zero-based array index, which is the building handle minus 1. The entry is cleared so
// that a later call cannot free the same block again.
void FreePlantMap(int slot) {
  m_free(g_PlantMaps[slot]);
  g_PlantMaps[slot] = nullptr;
}

// ---- the search ----------------------------------------------------------------

struct GebSuche {
  // 0xFF here and in kind, -1 in id and 0x7FFF in owner and possessor mean that the criterion is
  // not set.
  uint8_t prot;
  int32_t id;
  uint16_t owner;
  uint16_t possessor;
  uint8_t kind;
  // Counts only when no other criterion is set; then it lets every used building match.
  bool any;
  // Index of the next slot to look at, already past the last hit.
  int cursor;
  int tested;
};
// There is one search state for the whole program. Starting a second search inside a loop over the
// first replaces its criteria and cursor, so the outer loop would go on with the inner search.
GebSuche g_Suche;

bool SucheMatches(const GebaeudeINST& g) {
  const GebSuche& s = g_Suche;
  // Set criteria are joined by AND. With none set, the result depends on the any flag alone, so a
  // search started without criteria finds nothing instead of everything.
  bool set = s.prot != 0xFF || s.id != -1 || s.owner != 0x7FFF || s.possessor != 0x7FFF || s.kind != 0xFF;
  if (!set) return s.any;
  if (s.prot != 0xFF && g.prot != s.prot) return false;
  if (s.id != -1 && g.id != s.id) return false;
  if (s.owner != 0x7FFF && g.owner != s.owner) return false;
  if (s.possessor != 0x7FFF && g.possessor != s.possessor) return false;
  if (s.kind != 0xFF && gm_GebKind(g.prot) != s.kind) return false;
  return true;
}

// ---- nearest buildings -------------------------------------------------------

bool WorldPos(gm_handle obj, gm_Vec3* out) {
  *out = gm_Vec3{0, 0, 0};
  // The output is zeroed before this test, so it holds a defined value even when false is
  // returned.
  if (!obj || !gm_Svc.d3_ObjectPointToWorld) return false;
  const gm_Vec3 zero{0, 0, 0};
  gm_Svc.d3_ObjectPointToWorld(obj, &zero, out);
  return true;
}

// Counterpart of WorldPos that asks for the object's stored position instead of transforming its
// origin to world space. Both have the same signature so that Naechstes can take either one.
bool OwnPos(gm_handle obj, gm_Vec3* out) {
  *out = gm_Vec3{0, 0, 0};
  if (!obj || !gm_Svc.d3_GetObjectPosition) return false;
  gm_Svc.d3_GetObjectPosition(obj, out);
  return true;
}

float Distance(const gm_Vec3& a, const gm_Vec3& b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The nearest other building that passes the filter; buildings without 3D
// object, markets and buildings without interior are never candidates.
template <typename Filter, typename Pos>
GebaeudeINST* Naechstes(GebaeudeINST* g, Filter filter, Pos pos) {
  // Runs once over all building slots and keeps the closest candidate so far. Null comes back when
  // the start building is unused or has no 3D object, when the position service is missing, or
  // when nothing passes.
  if (!IsUsedGeb(g) || !g->d3obj) return nullptr;
  gm_Vec3 here;
  if (!pos(g->d3obj, &here)) return nullptr;
  GebaeudeINST* best = nullptr;
  // Also an upper limit: a candidate at this distance or farther is not chosen.
  float best_d = 100000000.0f;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* c = &lpGebaeudeINST[i];
    if (!c->prot || c == g || !c->d3obj || gm_IsMarkt(c) || gm_IsOhneRaeume(c) || !filter(*c)) continue;
    gm_Vec3 there;
    // The result needs no check: the candidate's 3D object was tested above, and the service was
    // present for the start building.
    pos(c->d3obj, &there);
    float d = Distance(here, there);
    // Strictly less, so of two equally distant buildings the one in the lower slot wins.
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

// ---- names ---------------------------------------------------------------------

#ifndef ZARNE_HOST
bool NameTaken(const GebaeudeINST* self, const char* name) {
  // The building itself is left out, since it is already in the array and may hold the default
  // name by now. Free slots are skipped because their old names remain.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& o = lpGebaeudeINST[i];
    if (&o != self && o.prot && std::strncmp(o.name, name, sizeof o.name) == 0) return true;
  }
  return false;
}

// Sets a fallback first and then tries for a unique name. If name 0 exists, the default under
// index -1 is copied in; after that one of the up to 12 names that no other building bears is
// drawn at random. When all are taken, the default stays, even if another building has it.
void GiveName(GebaeudeINST* g) {
  g->name[0] = 0;
  if (!gm_Svc.init_GetGebaeudeName) return;
  const char* first = gm_Svc.init_GetGebaeudeName(g->prot, 0);
  if (first && *first) {
    const char* def = gm_Svc.init_GetGebaeudeName(g->prot, -1);
    std::snprintf(g->name, sizeof g->name, "%s", def ? def : "");
  }
  const char* frei[12];
  int n = 0;
  for (int i = 0; i < 12; ++i) {
    const char* c = gm_Svc.init_GetGebaeudeName(g->prot, i);
    if (!c || !*c) continue;
    // A name as long as the field has no room for the terminating zero, so it is logged and left
    // out rather than cut off.
    if (std::strlen(c) >= sizeof g->name) {
      char text[128];
      std::snprintf(text, sizeof text, "Building name too long: %s", c);
      err_Log(__FILE__, __LINE__, text, 0);
      continue;
    }
    if (!NameTaken(g, c)) frei[n++] = c;
  }
  if (n > 0) std::snprintf(g->name, sizeof g->name, "%s", frei[ch_rnd(n)]);
}
#endif

}  // namespace

// ---- lookups -------------------------------------------------------------------

GebaeudeINST* gm_GetGebaeudeByID(int32_t id) {
  // The prot test is necessary: gm_FreeGebaeude leaves the old id in the slot, and without the
  // test a freed building would still be found.
  if (!lpGebaeudeINST) return nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot && lpGebaeudeINST[i].id == id) return &lpGebaeudeINST[i];
  return nullptr;
}

// Goes from prototype to kind and from kind to class. The table covers kinds 0 to 28.
int gm_GetGebaeudeKlasse(int prot) {
  int kind = gm_GebKind(prot);
  return kind < static_cast<int>(sizeof kKlasse) ? kKlasse[kind] : 0;
}

int gm_IsMarkt(const GebaeudeINST* g) { return g && Kind(g) == 10; }

int gm_IsOhneRaeume(const GebaeudeINST* g) {
  if (!g) return 0;
  int k = Kind(g);
  // These kinds have no room of their own; the main room and storage lookups answer with their
  // outside area, object 253, instead.
  return k == 11 || k == 12 || k == 13 || k == 16 || k == 28;
}

// Looks only at rooms that really exist in the building, not at the prototype. Kind 4 has a fixed
// room prototype 84; for the other kinds with rooms, the first child of object kind 2 counts, so
// the order of the content list matters.
ObjekteINST* gm_GetGebaeudeHauptraum(GebaeudeINST* g) {
  if (!g) return nullptr;
  if (gm_IsOhneRaeume(g)) return DirectChild(g->inhalt, 253);
  if (Kind(g) == 4) return DirectChild(g->inhalt, 84);
  for (ObjekteINST* o = gm_Obj(g->inhalt); o; o = gm_Obj(o->next))
    if (o->prot != 253 && gm_ObjKind(o->prot) == 2) return o;
  return nullptr;
}

ObjekteINST* gm_GetGebaeudeLager(GebaeudeINST* g) {
  const GebaeudePROT* p = Prot(g);
  if (!p) return nullptr;
  // The first room (object kind 2, not the outside area) of the slot list.
  int erster = 0;
  // The top bit of a slot is a flag and is masked off to get the object prototype. 0 ends the
  // list, while 0xFFFF is just an empty entry to step over.
  for (int s = 0; s < 64 && p->slots[s]; ++s) {
    if (p->slots[s] == 0xFFFF) continue;
    int o = p->slots[s] & 0x7FFF;
    if (o != 253 && gm_ObjKind(o) == 2) {
      erster = o;
      break;
    }
  }
  int klasse = gm_GetGebaeudeKlasse(g->prot);
  int kind = Kind(g);
  // For these classes a special room is preferred, and the first room of the slot list is the
  // fallback when the special one is absent.
  if (klasse == 1 || klasse == 7 || klasse == 8) {
    ObjekteINST* l = nullptr;
    if (kind == 22) l = DirectChild(g->inhalt, 302);
    else if (kind == 4) l = DirectChild(g->inhalt, 84);
    if (l) return l;
    return erster ? DirectChild(g->inhalt, erster) : nullptr;
  }
  // Class 4 has no fallback: without room 247 the result is null.
  if (klasse == 4) return DirectChild(g->inhalt, 247);
  if (gm_IsOhneRaeume(g)) return DirectChild(g->inhalt, 253);
  // The prototype names the room, but it must also have been created in this building; otherwise
  // DirectChild returns null.
  return erster ? DirectChild(g->inhalt, erster) : nullptr;
}

// Returns -1 both for an object that is no room and for a room without an entry. Otherwise the
// offset is added to the base: room 84 gives gm_RaumIconBase + 2.
int gm_GetRaumIcon(const ObjekteINST* raum) {
  if (!raum || !IsRaumKind(gm_ObjKind(raum->prot))) return -1;
  for (const RaumIcon& r : kRaumIcons)
    if (r.raum == raum->prot) return r.icon + gm_RaumIconBase;
  return -1;
}

// Lists the objects that follow the room in the prototype's slot list, up to the next room. It
// describes what the prototype provides for, whether or not the objects were created. A room
// missing from the list gives 0.
int gm_GetRaumObjektSlots(const GebaeudeINST* g, const ObjekteINST* raum, int* out) {
  const GebaeudePROT* p = Prot(g);
  if (!p || !raum) return 0;
  int s = 0;
  for (; s < 64 && p->slots[s]; ++s)
    if (p->slots[s] != 0xFFFF && (p->slots[s] & 0x7FFF) == raum->prot) break;
  if (s >= 64 || !p->slots[s]) return 0;
  int n = 0;
  for (++s; s < 64 && p->slots[s]; ++s) {
    if (p->slots[s] == 0xFFFF) continue;
    int o = p->slots[s] & 0x7FFF;
    int k = gm_ObjKind(o);
    if (IsRaumKind(k)) break;
    // A furnishing is written but not counted, so the next slot takes its place.
    if (out) out[n] = o;
    if (k != 33) ++n;
  }
  return n;
}

int gm_GetGebaeudeZustand(const GebaeudeINST* g) { return g ? g->zustand : 0; }

int gm_GetGebaeudeStufe(const GebaeudeINST* g) {
  const GebaeudePROT* p = Prot(g);
  return p ? p->stufe : 0;
}

// Level 1 accepts other levels up to 1, level 2 up to 2, level 3 up to 7, and any other level only
// 0. A missing building counts as level 0.
int gm_IsStufeZulaessig(const GebaeudeINST* g, const GebaeudeINST* other) {
  int a = gm_GetGebaeudeStufe(g);
  int b = gm_GetGebaeudeStufe(other);
  switch (a) {
    case 1: return b < 2;
    case 2: return b < 3;
    case 3: return b <= 7;
    default: return b == 0;
  }
}

// A cart is an object of kind 29 that carries the building's id in its kind block. The count stops
// at 3, the size of the output array, so it is not a total for a building with more.
int gm_GetGebaeudeKarren(const GebaeudeINST* g, ObjekteINST** out3) {
  if (!g || !lpObjekteINST) return 0;
  int n = 0, seen = 0;
  // Counting the live objects seen ends the scan once all of them have been visited, instead of
  // running through the free rest of the array.
  for (int i = 0; i < GM_MAX_OBJEKTE && seen < gm_ObjectCount && n < 3; ++i) {
    ObjekteINST& o = lpObjekteINST[i];
    if (!o.prot) continue;
    ++seen;
    if (gm_ObjKind(o.prot) == 29 && gm_KBInt(o.kind_block, 1) == g->id) {
      if (out3) out3[n] = &o;
      ++n;
    }
  }
  return n;
}

GebaeudeINST* gm_GetStadtGebaeude(int index) {
  // Entry 0 only pads the table so that indexes 1 to 5 can be used directly. The order must match
  // gm_GetStadtGebaeudeIndex, which computes the reverse.
  static const int kinds[6] = {0, 15, 23, 24, 25, 26};
  if (index < 1 || index > 5 || !lpGebaeudeINST) return nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (g->prot && Kind(g) == kinds[index]) return g;
  }
  return nullptr;
}

int gm_HasStadtGebaeude(int index) { return gm_GetStadtGebaeude(index) != nullptr; }

// Returns 1 only for the town's own buildings. Kinds 7, 4 and 16 still set an index, 6 or 7, but
// return 0, and for other kinds the caller's index is left untouched. Callers must not take a set
// index as a yes.
int gm_GetStadtGebaeudeIndex(int prot, int* index) {
  int k = gm_GebKind(prot);
  int unused;
  if (!index) index = &unused;
  if (k == 15) {
    *index = 1;
    return 1;
  }
  // Kinds 23 to 26 become indexes 2 to 5.
  if (k >= 23 && k <= 26) {
    *index = k - 21;
    return 1;
  }
  if (k == 7) *index = 6;
  else if (k == 4 || k == 16) *index = 7;
  return 0;
}

ObjekteINST* gm_GetStadtGebaeudeKasse(int index) {
  GebaeudeINST* g = gm_GetStadtGebaeude(index);
  if (!g) return nullptr;
  // Index 1 keeps its money in object 277, the other four in object 322.
  return gm_FindObjektTief(g->inhalt, index == 1 ? 277 : 322);
}

// For class 5 the building passed in only supplies the class. Which cash box is returned depends
// on the office of the local player, so the answer can differ between players for the same
// building.
ObjekteINST* gm_GetKasseForGebaeude(const GebaeudeINST* g) {
  if (!g) return nullptr;
  int klasse = gm_GetGebaeudeKlasse(g->prot);
  if (klasse == 5) {
    const Spieler* p = Person(static_cast<unsigned>(gm_LocalPlayerSlot));
    if (!p || p->sonderamt < 30 || p->sonderamt > 33) return nullptr;
    // Offices 30 to 33 map to town building indexes 2 to 5: office 31 gives 3, the building of
    // kind 24.
    return gm_GetStadtGebaeudeKasse(p->sonderamt - 28);
  }
  if (klasse == 3) return gm_GetStadtGebaeudeKasse(1);
  return nullptr;
}

// The first match in person order wins. The test is having any profession plus one of four player
// modes; gm_GetGebaeudeArbeiter compares the profession with the prototype instead, so the two can
// name different persons.
Spieler* gm_GetGebaeudeMeister(const GebaeudeINST* g) {
  gm_handle h = gm_GebHandle(g);
  if (!h) return nullptr;
  for (Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT || p.arbeitsplatz != h || !p.beruf) continue;
    int k = p.playermode;
    if (k == 1 || k == 2 || k == 6 || k == 7) return &p;
  }
  return nullptr;
}

// Needs room for 38 numbers. out[0] is the head count, 1 to 12 hold trainees of the first
// training, 13 to 24 those of the second, 25 to 36 everyone else and 37 the master. Unused places
// hold 0xFFFF.
int gm_GetGebaeudeArbeiter(const GebaeudeINST* g, int* out) {
  if (!out) return 0;
  for (int i = 0; i < 38; ++i) out[i] = 0xFFFF;
  out[0] = 0;
  const GebaeudePROT* pr = Prot(g);
  gm_handle h = gm_GebHandle(g);
  if (!pr || !h) return 0;
  int n1 = 0, n2 = 0, n3 = 0;
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT || p.arbeitsplatz != h) continue;
    // Counted before sorting, so the total also includes persons for whom no list has room.
    ++out[0];
    // The master: a profession among the first two of the prototype's set ones.
    bool meister = p.beruf && (p.beruf == pr->berufe[0] || p.beruf == pr->berufe[1]);
    // Only the first match becomes master. A second one falls through to the groups below, as does
    // a 13th trainee of a group, who ends up among the others while there is space.
    if (meister && out[37] == 0xFFFF) out[37] = p.slot;
    else if (p.ausbildung && p.ausbildung == pr->ausbildung[0] && n1 < 12) out[1 + n1++] = p.slot;
    else if (p.ausbildung && p.ausbildung == pr->ausbildung[1] && n2 < 12) out[13 + n2++] = p.slot;
    else if (n3 < 12) out[25 + n3++] = p.slot;
  }
  return out[0];
}

// Returns 1 only for a person whose kerker field is set and whose id stands in no building of kind
// 4. A 0 can thus also mean that there is no person or that the field is empty.
int gm_HatKeinDiebesversteck(const Spieler* p) {
  if (!p || !p->kerker) return 0;
  if (lpGebaeudeINST) {
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      if (g.prot && Kind(&g) == 4 && gm_KBInt(g.kind_block, 1) == p->id) return 0;
    }
  }
  return 1;
}

GebaeudeINST* gm_FindNaechstesGebaeude(GebaeudeINST* g, int kind) {
  // Compares by kind, so every prototype of that kind qualifies, and measures in world space.
  return Naechstes(g, [kind](const GebaeudeINST& c) { return gm_GebKind(c.prot) == kind; }, WorldPos);
}

GebaeudeINST* gm_FindNaechstesFreiesGebaeude(GebaeudeINST* g, int prot) {
  return Naechstes(
      g, [prot](const GebaeudeINST& c) { return c.prot == prot && c.possessor == GM_FREE_SLOT; }, OwnPos);
}

// ---- the search ------------------------------------------------------------------

GebaeudeINST* gm_ff_Gebaeude(int count, ...) {
  // Resets all criteria and the cursor, so nothing carries over from an earlier search. count is
  // the number of criteria, not of arguments: count 2 with 5, 10, 3, slot looks for buildings of
  // kind 10 belonging to that owner.
  g_Suche = GebSuche{0xFF, -1, 0x7FFF, 0x7FFF, 0xFF, false, 0, 0};
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    switch (va_arg(ap, int)) {
      case 0: g_Suche.prot = static_cast<uint8_t>(va_arg(ap, int)); break;
      case 1: g_Suche.id = va_arg(ap, int32_t); break;
      // The string is not used as a criterion, but it must be taken off the argument list;
      // otherwise the next selector would be read from the wrong place.
      case 2: (void)va_arg(ap, const char*); break;
      case 3: g_Suche.owner = static_cast<uint16_t>(va_arg(ap, int)); break;
      case 4: g_Suche.possessor = static_cast<uint16_t>(va_arg(ap, int)); break;
      case 5: g_Suche.kind = static_cast<uint8_t>(va_arg(ap, int)); break;
      case 6: g_Suche.any = true; break;
      default: break;  // no value, no effect
    }
  }
  va_end(ap);
  return gm_fn_Gebaeude();
}

GebaeudeINST* gm_fn_Gebaeude(void) {
  if (!lpGebaeudeINST) return nullptr;
  while (g_Suche.cursor < GM_MAX_GEBAEUDE && g_Suche.tested < GM_MAX_GEBAEUDE) {
    // The cursor moves on before the comparison, so the next call continues behind the building
    // returned here. Once the end is reached, further calls keep returning null.
    GebaeudeINST& g = lpGebaeudeINST[g_Suche.cursor++];
    if (!g.prot) continue;
    ++g_Suche.tested;
    if (SucheMatches(g)) return &g;
  }
  return nullptr;
}

// ---- plant maps ----------------------------------------------------------------

PlantMap* gm_GetPlantMap(const GebaeudeINST* g) {
  gm_handle h = gm_GebHandle(g);
  // Handles run from 1 to GM_MAX_GEBAEUDE, and the map table is indexed by handle minus 1.
  if (!h || h > GM_MAX_GEBAEUDE || !g->prot) return nullptr;
  // The kind block is open to attribute commands: only the building's own
  // handle names its map, anything else finds none.
  if (static_cast<gm_handle>(gm_KBInt(g->kind_block, 4)) != h) return nullptr;
  return g_PlantMaps[h - 1];
}

// Replaces the map the building already has, so pointers to the old one become invalid. The
// building's own handle goes into its kind block, as gm_GetPlantMap demands; if memory runs out, 0
// goes there and no map is found.
PlantMap* gm_NewPlantMap(GebaeudeINST* g, const char* tag) {
  gm_handle h = gm_GebHandle(g);
  if (!h || h > GM_MAX_GEBAEUDE) return nullptr;
  FreePlantMap(h - 1);
  auto* map = static_cast<PlantMap*>(m_alloc_debug(sizeof(PlantMap) * GM_PLANTMAP_ENTRIES, tag));
  if (!map) {
    gm_SetKBInt(g->kind_block, 4, 0);
    return nullptr;
  }
  // The growth value alone marks an entry as free, so it must be set in every entry before the map
  // can be used.
  for (int i = 0; i < GM_PLANTMAP_ENTRIES; ++i) map[i].wachstum = GM_PLANT_FREE;
  g_PlantMaps[h - 1] = map;
  gm_SetKBInt(g->kind_block, 4, static_cast<int32_t>(h));
  return map;
}

// ---- storages and potential -------------------------------------------------------

void gm_SetLagerStufen(GebaeudeINST* g) {
  // Writes the prototype's levels into storages that exist already and creates none. During
  // creation it runs after gm_AllocRaum, so its values are the ones that remain.
  const GebaeudePROT* p = Prot(g);
  if (!p) return;
  if (ObjekteINST* lager = gm_FindObjektTief(g->inhalt, 42)) ApplyLagerStufen(*p, lager);
  // Only buildings with a pure single-goods level have storage 278 changed here; in the others it
  // keeps the sizes from gm_AllocRaum.
  if (OnlyEinzelLager(*p))
    if (ObjekteINST* stand = gm_FindObjektTief(g->inhalt, 278)) stand->kind_block[0] = p->lager_einzel;
}

// Can be run repeatedly: an existing potential storage is reused, and only goods missing from it
// are added, so quantities already there are not reset.
void gm_InitPotenzial(GebaeudeINST* g) {
  if (!IsUsedGeb(g)) return;
  for (const PotenzialRecord& r : kPotenzial) {
    if (r.geb == 0) break;
    if (r.geb != g->prot) continue;
    ObjekteINST* pot = gm_FindObjektTief(g->inhalt, 255);
    if (!pot) pot = gm_AllocObjekt(g->id, 255, 1);
    if (!pot) {
      GM_LOG("gm_AllocGebaeude(): Missing potential....");
      continue;
    }
    for (uint16_t o : r.obj) {
      if (!o) break;
      if (!DirectChild(pot->first_child, o)) gm_AllocObjekt(pot->id, o, 2);
    }
  }
}

// Returns the number of goods, or 0 for a prototype without a record. The output may be null if
// only the number is wanted; building 31 gives 1 and writes 461.
int gm_GetPotenzialWaren(int geb_prot, int32_t* out10) {
  for (const PotenzialRecord& r : kPotenzial) {
    if (r.geb == 0) break;
    if (r.geb != geb_prot) continue;
    int n = 0;
    for (uint16_t o : r.obj) {
      if (!o) break;
      if (out10) out10[n] = o;
      ++n;
    }
    return n;
  }
  return 0;
}

void gm_SetHofLagerMengen(void) {
  if (!lpGebaeudeINST) return;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    // Only prototype 30 is refilled. Each object in its potential storage is set to 2, whatever is
    // left of it.
    if (g.prot != 30) continue;
    ObjekteINST* pot = gm_FindObjektTief(g.inhalt, 255);
    if (!pot) continue;
    for (ObjekteINST* o = gm_Obj(pot->first_child); o; o = gm_Obj(o->next)) o->menge = 2;
  }
}

// ---- creating and freeing ----------------------------------------------------------

ObjekteINST* gm_AllocRaum(GebaeudeINST* g, int raum_prot) {
  // Creates the room and then those objects of its slot section that carry the creation flag. The
  // object limit is checked once before the room is allocated, not again for each object in it.
  const GebaeudePROT* p = Prot(g);
  if (!p || !lpObjektePROT || !lpObjekteINST || gm_ObjectCount >= kObjLimitRaum) return nullptr;
  ObjekteINST* raum = gm_AllocObjekt(g->id, raum_prot, 1);
  if (!raum) return nullptr;
  int s = 0;
  // Finds the room's own entry. If the prototype does not list it, the room still exists but gets
  // no objects from the list.
  for (; s < 64 && p->slots[s]; ++s)
    if (p->slots[s] != 0xFFFF && (p->slots[s] & 0x7FFF) == raum_prot) break;
  if (s < 64 && p->slots[s]) {
    for (++s; s < 64 && p->slots[s]; ++s) {
      uint16_t v = p->slots[s];
      if (v == 0xFFFF) continue;
      int o = v & 0x7FFF;
      if (IsRaumKind(gm_ObjKind(o))) break;
      // The top bit marks what is built from the start: 0x802A creates object 42, while plain
      // 0x002A only allows for it.
      if (!(v & 0x8000)) continue;
      ObjekteINST* x = gm_AllocObjekt(raum->id, o, 1);
      if (x && o == 42) {
        x->menge = 2;
        // The storage is allocated inside the room, but its parent is then set to the building.
        x->parent = g->id;
        ApplyLagerStufen(*p, x);
      }
    }
  }
  ObjekteINST* stand_lager = gm_FindObjektTief(raum->first_child, 278);
  if (stand_lager) {
    stand_lager->menge = 2;
    if (OnlyEinzelLager(*p)) {
      // Storage 278 has a floor of 6 in place of the 2 for storage 42: levels 4 and 9 become 6 and
      // 9.
      stand_lager->kind_block[0] = AtLeast(p->lager_einzel, 6);
    } else {
      stand_lager->kind_block[0] = AtLeast(p->lager_roh, 6);
      stand_lager->kind_block[1] = AtLeast(p->lager_waren, 6);
    }
  }
  // Market stands get fixed sizes that replace the ones derived from the prototype just above, so
  // this block must come after it.
  if (raum_prot >= 146 && raum_prot <= 151) {
    if (stand_lager) {
      stand_lager->kind_block[0] = 12;
      stand_lager->kind_block[1] = 0;
      stand_lager->menge = 3;
    } else {
      err_Message("gm_AllocRaum(): ob_LAGERFLAECHE_ALLGEMEIN is missing in ob_MARKTSTAND!");
    }
    ObjekteINST* pot = DirectChild(raum->first_child, 255);
    if (!pot) pot = gm_AllocObjekt(raum->id, 255, 1);
    if (pot && gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_MAERKTE) {
      int n = 0;
      for (const MarktEintrag& e : gm_Maerkte[gm_AktStadt].eintrag) {
        // Stocks the stand with the goods that the current town's market offers and assigns to
        // this very stand prototype.
        if (!e.prot || !e.angeboten || e.stand_raum != raum_prot) continue;
        if (n >= 16) {
          GM_LOG("gm_AllocRaum(): Too many objects in 'Marktstand'...");
          break;
        }
        // Only objects really created count towards the limit of 16.
        if (gm_AllocObjekt(pot->id, e.prot, 1)) ++n;
      }
    }
  }
  return raum;
}

// Takes the first free slot, fills in defaults, creates the contents from the prototype's slot
// list and then applies the special cases by prototype number. A room or object that could not be
// created does not undo the building.
GebaeudeINST* gm_AllocGebaeude(int prot, uint16_t slot) {
  if (!lpGebaeudePROT || !lpGebaeudeINST) return nullptr;
  // Prototype 0 marks a free slot and there are only 72: anything else would
  // make a slot that counts as free or read past the prototype table.
  if (prot <= 0 || prot >= GM_MAX_GEB_PROT) return nullptr;
  GebaeudeINST* g = nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE && !g; ++i)
    if (!lpGebaeudeINST[i].prot) g = &lpGebaeudeINST[i];
  if (!g) {
    GM_LOG("gm_AllocGebaeude(): geb overflow HELP !!!!!!");
    return nullptr;
  }
  // The plant maps lie in a table beside the records, so the memset would not release a map still
  // attached to this slot.
  FreePlantMap(static_cast<int>(g - lpGebaeudeINST));
  std::memset(g, 0, sizeof *g);
  g->prot = static_cast<uint8_t>(prot);
  g->id = gm_IdCounter++;
  GM_LOG("----->GebID= %i GebProt= %i", g->id, prot);
  g->owner = slot;
  g->possessor = slot;
  g->v57 = 32000;
  g->lohn = 100;
  g->arbeit = 2;
  g->v69 = 100;
  g->preisfaktor = 1.0f;
  g->zustand = 100;
  g->v149 = -1;
  g->flags2 = 1;
  g->v165 = -1;
#ifndef ZARNE_HOST
  GiveName(g);
#endif

  const GebaeudePROT& p = lpGebaeudePROT[prot];
  bool raum_gesehen = false;
  for (int s = 0; s < 64 && p.slots[s]; ++s) {
    uint16_t v = p.slots[s];
    if (v == 0xFFFF) continue;
    int o = v & 0x7FFF;
    bool raum = IsRaumKind(gm_ObjKind(o));
    // Set even for a room that is not created now. The entries behind it belong to that room and
    // must not end up directly in the building.
    if (raum) raum_gesehen = true;
    if (!(v & 0x8000)) continue;
    if (raum) gm_AllocRaum(g, o);
    else if (!raum_gesehen) gm_AllocObjekt(g->id, o, 1);
  }

  for (ObjekteINST* o = gm_Obj(g->inhalt); o; o = gm_Obj(o->next)) {
    if (o->prot != 253 && gm_ObjKind(o->prot) == 2) {
      g->hauptraum = o->prot;
      break;
    }
  }
  // Overrides the plain first room where the lookup has its own rule, as for the outside area or
  // for room 84 of kind 4. If the lookup finds nothing, the value from the loop stands.
  if (ObjekteINST* h = gm_GetGebaeudeHauptraum(g)) g->hauptraum = h->prot;
  if (gm_IsOhneRaeume(g)) g->distanz = 5000;

  if (prot >= 4 && prot <= 7) {
    const Spieler* b = Person(slot);
    // This is the id that gm_HatKeinDiebesversteck compares; -1 means that the slot holds no
    // person.
    gm_SetKBInt(g->kind_block, 1, b ? b->id : -1);
    std::memcpy(g->kind_block + 4, &gm_CurrentTime, sizeof gm_CurrentTime);
  } else if (prot >= 11 && prot <= 13) {
    gm_SetKBInt(g->kind_block, 1, -1);
  } else if (prot >= 14 && prot <= 16) {
    gm_SetKBInt(g->kind_block, 1, 10);
    gm_SetKBInt(g->kind_block, 2, 3);
    gm_SetKBInt(g->kind_block, 3, 5);
  } else if (prot >= 20 && prot <= 22) {
    ObjekteINST* o = DirectChild(g->inhalt, 437);
    if (!o) o = gm_AllocObjekt(g->id, 437, 1);
    if (o) {
      o->kind_block[0] = 255;
      o->kind_block[1] = 255;
      int32_t m1 = -1;
      std::memcpy(o->kind_block + 2, &m1, 4);
      o->kind_block[6] = 0;
    }
  }
  // Must come after the memset and the defaults, because the map's handle is written into the kind
  // block.
  if (prot == 30) gm_NewPlantMap(g, "q7_gm:PlantMap");
  if (prot >= 30 && prot <= 32) {
    // Replaces the 5000 that buildings without rooms were given above, so the order of these
    // assignments matters.
    g->distanz = 100;
    g->preisfaktor = 0.8f;
  }
  if (prot == 71) g->distanz = 80000;
  // Fixed by prototype and therefore set after the general search for the main room.
  if (prot == 38) g->hauptraum = 270;

  // These two search the finished content tree, so they run after all rooms and objects have been
  // created.
  gm_SetLagerStufen(g);
  gm_InitPotenzial(g);
  return g;
}

// Returns -1 for a pointer outside the array and -2 for a slot that is already free, so freeing
// twice changes nothing.
int gm_FreeGebaeude(GebaeudeINST* g) {
  if (!g || !lpGebaeudeINST || g < lpGebaeudeINST || g >= lpGebaeudeINST + GM_MAX_GEBAEUDE) return -1;
  if (!g->prot) return -2;
  FreePlantMap(static_cast<int>(g - lpGebaeudeINST));
  gm_SetKBInt(g->kind_block, 4, 0);
  // Called while the prototype and the contents are still in place. The slot becomes free only
  // with the last assignment, when the contents have been cleared.
  if (gm_Svc.sv_ForgetGebaeude) gm_Svc.sv_ForgetGebaeude(g);
  // The record is packed: the list head is handed over as an aligned copy.
  gm_handle inhalt = g->inhalt;
  gm_ClearContainer(&inhalt);
  g->inhalt = 0;
  g->prot = 0;
  return 0;
}

// ---- owner, possessor and residences -------------------------------------------------

void gm_UpdateWohnraumObjekte(GebaeudeINST*, ObjekteINST* raum, uint16_t slot) {
  // Works on the 3D objects of the room currently shown, so for any other room there is nothing to
  // do.
  if (!raum || !gm_Svc.sv_CurrentRoom || gm_Svc.sv_CurrentRoom() != raum) return;
  int gewaehlt[5] = {0, 0, 0, 0, 0};
  if (const Spieler* p = Person(slot)) {
    for (int t = 0; t < 5; ++t) {
      int v = p->talente[t];
      // Each talent has six furnishings from 383 + 6 * t upwards, and the cast cuts off the
      // fraction. Talent 2 with value 126 gives 383 + 12 + 2 = 397; a value of 1 gives -0.47,
      // which is cut to 0 and so selects the lowest one.
      if (v > 0) gewaehlt[t] = 383 + 6 * t + static_cast<int>(v / 42.0 - 0.5);
    }
  }
  if (!gm_Svc.d3_CollectObjects || !gm_Svc.d3_ObjectName || !gm_Svc.d3_ShowObjectTree) return;
  gm_handle objs[64];
  int n = gm_Svc.d3_CollectObjects(0, objs, 64);
  // The returned count is limited to the array size, so the loop stays inside the array even if
  // more objects are reported.
  if (n > 64) n = 64;
  gm_handle moebel[64];
  int protn[64];
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const char* name = gm_Svc.d3_ObjectName(objs[i]);
    // Furnishings are recognised by name: the prefix is compared without regard to case, and the
    // rest must name an object prototype of kind 33.
    if (!name || strncasecmp(name, "ob_", 3) != 0) continue;
    int prot = gm_GetObjektProtByName(name + 3);
    if (prot <= 0 || gm_ObjKind(prot) != 33) continue;
    moebel[m] = objs[i];
    protn[m++] = prot;
  }
  // Everything is hidden first and then the chosen pieces are shown, so a piece from an earlier
  // talent value disappears. Without a person in the slot, all of them stay hidden.
  for (int i = 0; i < m; ++i) gm_Svc.d3_ShowObjectTree(moebel[i], 0);
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < 5; ++t)
      if (gewaehlt[t] && protn[i] == gewaehlt[t]) gm_Svc.d3_ShowObjectTree(moebel[i], 1);
}

// Acts on residences only and visits at most 32 rooms. gm_UpdateWohnraumObjekte in turn skips
// every room but the one being shown.
void gm_UpdateWohnsitzRaeume(GebaeudeINST* g) {
  if (!g || Kind(g) != 2) return;
  int n = 0;
  for (ObjekteINST* o = gm_Obj(g->inhalt); o && n < 32; o = gm_Obj(o->next)) {
    if (gm_ObjKind(o->prot) != 2) continue;
    ++n;
    gm_UpdateWohnraumObjekte(g, o, g->possessor);
  }
}

// Besides the two slots, this adjusts what hangs on the possessor: residences, the master, the
// carts with their loads and colours, and the banners.
void gm_SetGebaeudeBesitzer(GebaeudeINST* g, uint16_t owner, uint16_t possessor) {
  if (!IsUsedGeb(g)) return;
  g->owner = owner;
  // A free slot as possessor means that only the owner changes; everything below is left as it is.
  if (possessor == GM_FREE_SLOT) return;
  gm_handle h = gm_GebHandle(g);
  if (Spieler* alt = Person(g->possessor))
    if (alt->wohnsitz == h) alt->wohnsitz = 0;
  g->possessor = possessor;
  Spieler* neu = Person(possessor);

  if (Kind(g) == 2) {
    gm_UpdateWohnsitzRaeume(g);
    if (neu) {
      const GebaeudeINST* w = gm_Geb(neu->wohnsitz);
      // The residence moves only to a building whose prototype number is at least as high: someone
      // living in prototype 5 who gains a 3 stays where they are.
      if (!w || !w->prot || w->prot <= g->prot) neu->wohnsitz = h;
    }
  }

  if (neu && (neu->playermode == 6 || neu->playermode == 7)) {
    if (Spieler* m = gm_GetGebaeudeMeister(g)) {
      m->ausbildung = 0;
      // Clears the lowest flag bit and leaves the others.
      m->flags &= ~1;
      if (Kind(g) == 5 || Kind(g) == 9) m->arbeitsplatz = 0;
    }
  }

  if (neu && lpObjekteINST) {
    bool kopf = neu->playermode >= 5 && neu->playermode <= 7;
    // The colour becomes a texture set by subtracting 61, so 64 gives set 3. Possessors outside
    // player modes 5 to 7 get set 0.
    int set = kopf ? (neu->farbe & 0xFF) - 61 : 0;
    int seen = 0, live = gm_ObjectCount;
    for (int i = 0; i < GM_MAX_OBJEKTE && seen < live; ++i) {
      ObjekteINST& k = lpObjekteINST[i];
      if (!k.prot) continue;
      ++seen;
      // Carts are tied to the building by its id in their kind block, the same test as in
      // gm_GetGebaeudeKarren, but here without the limit of three.
      if (gm_ObjKind(k.prot) != 29 || gm_KBInt(k.kind_block, 1) != g->id) continue;
      k.root = neu->id;
      if (ObjekteINST* ladung = DirectChild(k.first_child, 477)) ladung->root = neu->id;
      gm_handle model = k.character && gm_Svc.ch_GetTransport ? gm_Svc.ch_GetTransport(k.character) : 0;
      if (!model || !gm_Svc.d3_SelectTextureSet) continue;
      gm_handle figur = gm_Svc.ch_Get3DObject ? gm_Svc.ch_Get3DObject(k.character) : model;
      // The universe is asked of the figure, or of the transport model when there is no figure.
      // The texture set is chosen with that universe selected, and the previous one is restored
      // afterwards.
      int u = gm_Svc.d3_UniverseOfObject ? gm_Svc.d3_UniverseOfObject(figur ? figur : model) : -1;
      int vorher = CurrentUniverse();
      if (u >= 0) SelectUniverse(u);
      gm_Svc.d3_SelectTextureSet(model, set);
      if (u >= 0) SelectUniverse(vorher);
    }
  }

  int vorher = CurrentUniverse();
  SelectUniverse(0);
  // Old banners are removed in every case, even if no new ones follow, so those of the former
  // possessor do not remain.
  if (gm_Svc.sv_RemoveBanners) gm_Svc.sv_RemoveBanners(g);
  if (neu && neu != gm_Stadtspieler && g->d3obj && neu->playermode >= 5 && neu->playermode <= 7 &&
      gm_Svc.sv_AttachBanners)
    gm_Svc.sv_AttachBanners(g);
  SelectUniverse(vorher);
}

// Requests through the command system
#include <initializer_list>

#include "cm.h"

namespace {

// The buffer is made an empty string first, so callers can pass it on even when the text service
// is missing.
void Nachricht(char* out, int size, int text, std::initializer_list<int32_t> args) {
  if (size > 0) out[0] = 0;
  const int32_t* a = args.begin();
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(out, size, text, static_cast<int>(args.size()), a);
}

// Building kinds that are removed when their condition reaches 0.
bool VerfaelltGanz(int kind) {
  // Kinds 6, 10, 15, 16 and those from 23 up are left out: they stay standing at condition 0.
  return (kind >= 0 && kind <= 5) || (kind >= 7 && kind <= 9) || (kind >= 11 && kind <= 14) ||
         (kind >= 17 && kind <= 22);
}

}  // namespace

// Files the purchase as a bundle of requests between a begin and an end marker. Returns -1 if the
// building or the buyer is unknown or a member was refused, otherwise the result of the end
// marker.
int gm_BuyGebaeude(int32_t geb_id, int32_t buyer_id, int32_t price, gm_handle activity, int residence_flag) {
  GebaeudeINST* g = gm_GetGebaeudeByID(geb_id);
  const Spieler* kaeufer = gm_GetSpielerByID(buyer_id);
  if (!g || !kaeufer) return -1;
  const char* const name = "buy_building";
  if (cm_BeginTransaction(name) < 0) return -1;
  // A refused member stops the filing; the end marker still goes out, so
  // that the queue is not held by an open transaction.
  bool ok = true;
  auto glied = [&ok](int r) {
    if (r < 0) ok = false;
  };
  const Spieler* eigentuemer = Person(g->owner);
  if (!eigentuemer) {
    glied(cm_RequestMoveCredits(-1, buyer_id, gm_AktStadt, price));
  } else {
    char text[512];
    Nachricht(text, sizeof text, 5122, {g->id, buyer_id, price});
    if (gm_Svc.he_MessageBoxQuickjump)
      gm_Svc.he_MessageBoxQuickjump(eigentuemer->id, -1, text, 0, "_NACHRICHTEN_HS_30", nullptr, g->id);
    // With an owner, the unchecked form of the money request is used; only a purchase without an
    // owner goes through the checked one.
    glied(cm_RequestMoveCreditsUnchecked(eigentuemer->id, buyer_id, gm_AktStadt, price));
  }
  // The buyer becomes both owner and possessor.
  if (ok) glied(cm_RequestSetGebBesitzer(g->id, buyer_id, buyer_id));
  if (ok && residence_flag && Kind(g) == 2) glied(cm_RequestSetWohnsitz(g->id, buyer_id));
  if (ok && activity) {
    GameTime wecken = gm_CurrentTime;
    // Works on a copy, so the global game time does not move.
    gm_AddGameTime(&wecken, 0, 0, 1);
    gm_RequestHandlungEnde(activity, &wecken);
  }
  if (ok) glied(cm_RequestChangeBits(g->id, static_cast<int32_t>(offsetof(GebaeudeINST, flags)), 2, 0, 2));
  const int ende = cm_EndTransaction(name);
  return ok ? ende : -1;
}

// Changes the condition through a request instead of writing the field, limits it to 0 to 100 and
// files the removal of buildings that fall to 0. The result is that of the attribute request, not
// of the removal.
int gm_ChangeGebaeudeZustand(GebaeudeINST* g, int change) {
  if (!IsUsedGeb(g)) return -1;
  const int64_t z = g->zustand;
  // Added in 64 bits so that even an extreme change cannot overflow before the limits are applied.
  int64_t neu = z + change;
  const bool verfallen = neu <= 0;
  if (neu < 0) neu = 0;
  if (neu > 100) neu = 100;
  // The difference after limiting, as one byte modulo 256: condition 30 with change -50 ends at 0,
  // so the delta is -30, or 226, and 30 + 226 = 256 wraps to 0 in a byte.
  const uint8_t delta = static_cast<uint8_t>((neu - z) & 0xFF);
  cm_BeginAttributeChange(g, g->id);
  int r = -1;
  if (cm_AddAttributeDelta(1, 1, static_cast<int>(offsetof(GebaeudeINST, zustand)), &delta) == 0)
    r = cm_RequestChangeAttribute();
  if (!verfallen || !VerfaelltGanz(Kind(g))) return r;

  const int32_t besitzer = g->possessor;
  const int sprache = gm_Svc.io_GetLanguage ? gm_Svc.io_GetLanguage() : 0;
  for (const Spieler& p : gm_Spieler) {
    // Only persons in player modes 6 and 7 are told. The possessor gets a text of their own, the
    // others one that also names the possessor.
    if (p.slot == GM_FREE_SLOT || (p.playermode != 6 && p.playermode != 7)) continue;
    char text[512];
    const char* kategorie;
    if (p.slot == besitzer) {
      Nachricht(text, sizeof text, 6249, {g->id});
      kategorie = "_NACHRICHTEN_HS_66";
    } else {
      // For language 2 the two arguments are passed in reverse order.
      if (sprache == 2) Nachricht(text, sizeof text, 6248, {g->id, besitzer});
      else Nachricht(text, sizeof text, 6248, {besitzer, g->id});
      kategorie = "_NACHRICHTEN_HS_67";
    }
    if (gm_Svc.he_MessageBox) gm_Svc.he_MessageBox(p.id, -1, text, 0, kategorie, nullptr);
  }
  cm_RequestKillGeb(g->id);
  return r;
}

// Uses the cash box of town building 1. If that building or its box does not exist, nothing is
// filed and -1 is returned.
int gm_PayFromStadtkasse(int32_t amount) {
  const ObjekteINST* kasse = gm_GetStadtGebaeudeKasse(1);
  if (!kasse) return -1;
  return cm_RequestMoveCreditsUnchecked(-1, kasse->id, gm_AktStadt, amount);
}
