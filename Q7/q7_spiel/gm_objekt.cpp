// Objects and containers: creating and freeing objects, quantities, the
// search over containers and the owner lookups.
#include <cstdarg>
#include <cstring>
#include <vector>

#include "ch_rnd.h"
#include "gm_intern.h"

int32_t gm_ObjectCount;

namespace {

constexpr uint16_t kUnsetProt = 0x7FFF;
constexpr int32_t kUnsetId = -1;
constexpr uint16_t kUnsetSlot = 0xFFFF;
constexpr uint8_t kUnsetKind = 0xFF;

// A list or a chain of parents never holds more entries than the table has
// slots; a longer walk means the links were corrupted, and it stops there.
constexpr int kMaxWalk = GM_MAX_OBJEKTE;

// List heads lie unaligned inside the packed records: read and write them bytewise.
gm_handle Kopf(const gm_handle* head) {
  gm_handle h;
  std::memcpy(&h, head, sizeof h);
  return h;
}

void SetKopf(gm_handle* head, gm_handle h) { std::memcpy(head, &h, sizeof h); }

ObjekteINST* Live(gm_handle h) {
  ObjekteINST* o = gm_Obj(h);
  return o && o->prot ? o : nullptr;
}

Spieler* PersonInSlot(uint16_t slot) {
  if (slot >= GM_MAX_SPIELER) return nullptr;
  return &gm_Spieler[slot];
}

// ---- id index ----------------------------------------------------------------
//
// Open addressing with linear probing from id to slot, twice the slots or
// more, so a probe run stays short even with the table full. An entry is a
// hint: a hit is checked against the table before it is returned. The index
// is built anew on the next lookup when the table was written past the model:
// another table, a live count it did not see change, a hit that no longer
// holds, or a freed id that another slot also holds.

constexpr int IndexBits() {
  int b = 1;
  while ((1 << b) < 2 * GM_MAX_OBJEKTE) ++b;
  return b;
}
constexpr int kIndexBits = IndexBits();
constexpr uint32_t kIndexSize = 1u << kIndexBits;
constexpr uint32_t kIndexMask = kIndexSize - 1;
static_assert(GM_MAX_OBJEKTE <= 0xFFFF, "slots are kept in 16 bits");

struct IndexEintrag {
  int32_t id;  // 0: empty; only ids above 0 are kept
  uint16_t slot;
};

struct IdIndex {
  IndexEintrag eintrag[kIndexSize];
  int32_t belegt;              // entries in use
  const ObjekteINST* tabelle;  // the table it was built for
  int32_t anzahl;              // the live count it expects
  bool veraltet;               // build anew before the next lookup
  bool doppelt;                // some id is held by more than one slot
};

IdIndex g_index = {{}, 0, nullptr, 0, true, false};

uint32_t Heim(int32_t id) {
  return (static_cast<uint32_t>(id) * 2654435761u) >> (32 - kIndexBits);
}

bool Belegt(uint16_t slot, int32_t id) {
  const ObjekteINST& o = lpObjekteINST[slot];
  return o.prot && o.id == id;
}

// Whether the index still describes the table as the model left it.
bool IndexImSchritt() {
  return !g_index.veraltet && g_index.tabelle == lpObjekteINST && g_index.anzahl == gm_ObjectCount;
}

IndexEintrag* IndexSuche(int32_t id) {
  for (uint32_t i = Heim(id);; i = (i + 1) & kIndexMask) {
    IndexEintrag& e = g_index.eintrag[i];
    if (e.id == id) return &e;
    if (e.id == 0) return nullptr;
  }
}

// Keeps the lowest slot of an id: the table scan meets that one first.
void IndexEin(int32_t id, uint16_t slot) {
  if (id <= 0) return;
  uint32_t i = Heim(id);
  for (;; i = (i + 1) & kIndexMask) {
    IndexEintrag& e = g_index.eintrag[i];
    if (e.id == 0) break;
    if (e.id != id) continue;
    if (e.slot != slot && Belegt(e.slot, id)) {
      g_index.doppelt = true;
      if (e.slot < slot) return;
    }
    e.slot = slot;
    return;
  }
  // More entries than slots means some are left from writes past the model;
  // the index stays at most half full, so every probe run ends.
  if (g_index.belegt >= GM_MAX_OBJEKTE) {
    g_index.veraltet = true;
    return;
  }
  ++g_index.belegt;
  g_index.eintrag[i] = IndexEintrag{id, slot};
}

// Removes an entry and moves later entries of its probe run back, so that
// no run is broken by a gap.
void IndexAus(int32_t id, uint16_t slot) {
  IndexEintrag* e = id > 0 ? IndexSuche(id) : nullptr;
  if (!e || e->slot != slot) return;
  // Another slot may hold the same id: only a new build finds it.
  if (g_index.doppelt) g_index.veraltet = true;
  uint32_t i = static_cast<uint32_t>(e - g_index.eintrag);
  for (uint32_t j = (i + 1) & kIndexMask; g_index.eintrag[j].id != 0; j = (j + 1) & kIndexMask) {
    const uint32_t k = Heim(g_index.eintrag[j].id);
    // An entry whose home lies cyclically in (i, j] can stay where it is.
    const bool bleibt = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (bleibt) continue;
    g_index.eintrag[i] = g_index.eintrag[j];
    i = j;
  }
  g_index.eintrag[i] = IndexEintrag{0, 0};
  --g_index.belegt;
}

void IndexNeu() {
  std::memset(g_index.eintrag, 0, sizeof g_index.eintrag);
  g_index.belegt = 0;
  g_index.tabelle = lpObjekteINST;
  g_index.anzahl = gm_ObjectCount;
  g_index.veraltet = false;
  g_index.doppelt = false;
  if (!lpObjekteINST) return;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
    if (lpObjekteINST[i].prot) IndexEin(lpObjekteINST[i].id, static_cast<uint16_t>(i));
}

uint16_t SlotOf(const ObjekteINST* o) { return static_cast<uint16_t>(o - lpObjekteINST); }

// Called just after an object took its slot and the live count rose.
void IndexNachAlloc(const ObjekteINST* o) {
  if (g_index.veraltet || g_index.tabelle != lpObjekteINST || g_index.anzahl != gm_ObjectCount - 1) {
    g_index.veraltet = true;
    return;
  }
  ++g_index.anzahl;
  IndexEin(o->id, SlotOf(o));
}

// Called just before an object's slot is freed and the live count drops.
void IndexVorFree(const ObjekteINST* o) {
  if (!IndexImSchritt()) {
    g_index.veraltet = true;
    return;
  }
  --g_index.anzahl;
  IndexAus(o->id, SlotOf(o));
}

// Frees one slot. The sibling link stays, so a search whose cursor was just
// removed still goes on to the next sibling.
void FreeOne(ObjekteINST* o) {
  IndexVorFree(o);
  o->prot = 0;
  o->first_child = 0;
  --gm_ObjectCount;
}

// Walks up from an id to the first building; *person tells whether the walk
// ended at a person.
GebaeudeINST* BuildingAbove(int32_t id, bool* person) {
  if (person) *person = false;
  for (int step = 0; step <= kMaxWalk && id != -1; ++step) {
    GebaeudeINST* g;
    ObjekteINST* o;
    Spieler* p;
    switch (gm_ResolveID(&g, &o, &p, id)) {
      case 1:
        return g;
      case 2:
        id = o->parent;
        break;
      case 3:
        if (person) *person = true;
        return nullptr;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

ObjekteINST* FindInList(gm_handle head, int prot) {
  int steps = 0;
  for (ObjekteINST* o = Live(head); o && steps <= kMaxWalk; o = Live(o->next), ++steps)
    if (o->prot == prot) return o;
  return nullptr;
}

void Append(gm_handle* head, ObjekteINST* o) {
  gm_handle* link = head;
  int steps = 0;
  while (Live(Kopf(link)) && steps++ <= kMaxWalk) link = &gm_Obj(Kopf(link))->next;
  SetKopf(link, gm_ObjHandle(o));
}

// Unlinks the first object of the list that the test accepts and frees it
// with everything below it.
template <typename Test>
int RemoveFirst(gm_handle* head, Test test) {
  if (!head || !Live(Kopf(head))) return -1;
  gm_handle* link = head;
  int steps = 0;
  for (ObjekteINST* o; (o = Live(Kopf(link))) && steps <= kMaxWalk; link = &o->next, ++steps) {
    if (!test(o)) continue;
    SetKopf(link, o->next);
    gm_ClearContainer(&o->first_child);
    FreeOne(o);
    return 0;
  }
  return -2;
}

// ---- carts -----------------------------------------------------------------

const char* const kKarrenFiguren[3] = {"arbeiter_KARREN", "holzfaeller_KARREN", "handwerker_KARREN"};
const char* const kKarrenModelle[3] = {"ob_KARREN_klein", "ob_KARREN_mittel", "ob_KARREN_GROSS"};

gm_Vec3 KarrenPosition(GebaeudeINST* home, bool ohne_raeume) {
  gm_Vec3 pos{0.0f, 0.0f, 0.0f};
  // Without a home building there is nothing to search below: the origin.
  if (!home) return pos;
  gm_handle dummy = 0;
  if (gm_Svc.d3_FindObject && (ohne_raeume || home->d3obj))
    dummy = gm_Svc.d3_FindObject("dummy_TRANSPORTER", ohne_raeume ? 0 : home->d3obj);
  if (dummy && gm_Svc.d3_ObjectPointToWorld) {
    gm_Vec3 own{0.0f, 0.0f, 0.0f};
    if (gm_Svc.d3_GetObjectPosition) gm_Svc.d3_GetObjectPosition(dummy, &own);
    gm_Svc.d3_ObjectPointToWorld(dummy, &own, &pos);
  } else if (home->d3obj && gm_Svc.d3_GetObjectPosition) {
    gm_Svc.d3_GetObjectPosition(home->d3obj, &pos);
  }
  return pos;
}

// The figure that pulls a new cart, its model and the colour of its dynasty.
void CreateKarrenFigur(ObjekteINST* karren, int groesse, GebaeudeINST* home, Spieler* besitzer) {
  const bool ohne_raeume = home && gm_IsOhneRaeume(home);
  int universe = 0;
  if (ohne_raeume) {
    universe = gm_Svc.init_GetGebaeudeUniverse ? gm_Svc.init_GetGebaeudeUniverse(home) : -1;
    if (universe == -1) {
      // The cart cannot be placed: it stays an object of its building (with
      // its load storage and home building) but gets no figure and no model,
      // and the current universe is left as it is.
      err_Message("Could not get universe...");
      return;
    }
  }
  const int before = gm_Svc.d3_CurrentUniverse ? gm_Svc.d3_CurrentUniverse() : -1;
  if (gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(universe);

  const gm_Vec3 pos = KarrenPosition(home, ohne_raeume);
  const char* figur = groesse == 3 ? "pferd_PFERD" : kKarrenFiguren[ch_rnd(3)];
  const gm_handle ch = gm_Svc.ch_CreateWithMesh ? gm_Svc.ch_CreateWithMesh(figur, &pos) : 0;
  // Without a figure there is nobody to pull a model, so none is made.
  if (ch) {
    karren->character = ch;
    static const char* const kAnimation[1] = {"bewegung/karren_ziehen"};
    if (gm_Svc.ch_LoadAnimations) gm_Svc.ch_LoadAnimations(ch, 1, kAnimation);
    const gm_handle ch3d = gm_Svc.ch_Get3DObject ? gm_Svc.ch_Get3DObject(ch) : 0;
    if (ch3d) {
      if (gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject(ch3d, karren, 1);
      char name[32];
      std::snprintf(name, sizeof name, "sp_%i", karren->id);
      if (gm_Svc.d3_SetObjectName) gm_Svc.d3_SetObjectName(ch3d, name);
    }
    const gm_handle modell = gm_Svc.d3_CreateObject ? gm_Svc.d3_CreateObject(kKarrenModelle[groesse - 1], &pos) : 0;
    if (modell) {
      if (gm_Svc.ch_AttachTransport) gm_Svc.ch_AttachTransport(ch, modell);
      if (gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject(modell, karren, 1);
      // The colour's low byte picks the dynasty's texture set (1342..1349
      // give sets 1..8).
      if (besitzer && besitzer->playermode >= 5 && besitzer->playermode <= 7 && besitzer->farbe != 0 &&
          (besitzer->farbe & 0xFF) != 61 && gm_Svc.d3_SelectTextureSet)
        gm_Svc.d3_SelectTextureSet(modell, (besitzer->farbe & 0xFF) - 61);
    }
    if (home && !ohne_raeume && gm_Svc.ch_SetVisible) gm_Svc.ch_SetVisible(ch, 0);
    if (gm_Svc.ch_SetWaypoints) gm_Svc.ch_SetWaypoints(ch, ohne_raeume ? home->id : -1, -1);
  }
  if (before != -1 && gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(before);
}

void InitKarren(ObjekteINST* karren, GebaeudeINST* pg, ObjekteINST* po, Spieler* pp) {
  const int groesse = karren->prot - 307;  // 1 small, 2 medium, 3 large
  // The possessor is the root.
  Spieler* besitzer = nullptr;
  if (pg) {
    Spieler* p = PersonInSlot(pg->possessor);
    besitzer = p && p->slot != GM_FREE_SLOT ? p : nullptr;
  } else if (po) {
    besitzer = gm_GetObjektBesitzer(po);
  } else {
    besitzer = pp;
  }
  karren->root = besitzer ? besitzer->id : -1;

  bool in_person = false;
  GebaeudeINST* home = BuildingAbove(karren->parent, &in_person);
  if (in_person) GM_LOG("gm_AllocObjekt(): Karren in Spieler erzeugt?!?");
  gm_SetKBInt(karren->kind_block, 1, home ? home->id : -1);
  karren->kind_block[12] = 0;

  if (ObjekteINST* lager = gm_AllocObjekt(karren->id, 477, groesse))
    lager->kind_block[0] = static_cast<uint8_t>(groesse);

  if (!besitzer && pg) besitzer = PersonInSlot(pg->possessor);
  CreateKarrenFigur(karren, groesse, home, besitzer);
  gm_SetKBInt(karren->kind_block, 3, 0);
}

// ---- search ----------------------------------------------------------------

struct Suche {
  bool aktiv;
  bool erster_aufruf;
  uint16_t prot;
  int32_t id;
  uint16_t slot;
  uint8_t kind;
  bool alle;       // code 5
  bool tief;       // code 6
  bool tabelle;    // code 7
  gm_handle cursor;
  int pos;         // next slot of the table walk
  int gesehen;     // used slots passed by the table walk
  int grenze;      // live count when the search began
  int besucht;     // objects reached by the list walk
  int sp;
  gm_handle stapel[GM_MAX_OBJEKTE];
};

Suche g_suche;

bool Passt(const ObjekteINST* o) {
  const Suche& s = g_suche;
  bool gesetzt = false;
  if (s.prot != kUnsetProt) {
    gesetzt = true;
    if (o->prot != s.prot) return false;
  }
  if (s.id != kUnsetId) {
    gesetzt = true;
    if (o->id != s.id) return false;
  }
  if (s.slot != kUnsetSlot) {
    gesetzt = true;
    if (gm_GetObjektBesitzerSlot(o) != s.slot) return false;
  }
  if (s.kind != kUnsetKind) {
    gesetzt = true;
    if (gm_ObjKind(o->prot) != s.kind) return false;
  }
  return gesetzt || s.alle;
}

void PushChildren(const ObjekteINST* o) {
  Suche& s = g_suche;
  if (o->first_child && s.sp < GM_MAX_OBJEKTE) s.stapel[s.sp++] = o->first_child;
}

// The object after the cursor in the order of the list walk.
ObjekteINST* Weiter() {
  Suche& s = g_suche;
  if (++s.besucht > kMaxWalk) return nullptr;
  ObjekteINST* cur = gm_Obj(s.cursor);
  ObjekteINST* n = cur ? Live(cur->next) : nullptr;
  while (!n && s.tief && s.sp > 0) n = Live(s.stapel[--s.sp]);
  if (n && s.tief) PushChildren(n);
  return n;
}

ObjekteINST* Naechstes() {
  Suche& s = g_suche;
  if (!s.aktiv || !lpObjekteINST) return nullptr;
  if (s.tabelle) {
    while (s.pos < GM_MAX_OBJEKTE && s.gesehen < s.grenze) {
      ObjekteINST* o = &lpObjekteINST[s.pos++];
      if (!o->prot) continue;
      ++s.gesehen;
      if (Passt(o)) return o;
    }
    s.aktiv = false;
    return nullptr;
  }
  for (;;) {
    ObjekteINST* o;
    if (s.erster_aufruf) {
      s.erster_aufruf = false;
      o = Live(s.cursor);
      if (o && s.tief) PushChildren(o);
    } else {
      o = Weiter();
    }
    if (!o) {
      s.aktiv = false;
      return nullptr;
    }
    s.cursor = gm_ObjHandle(o);
    if (Passt(o)) return o;
  }
}

}  // namespace

// ---- creating and freeing ----------------------------------------------------

ObjekteINST* gm_FindFreeObjektSlot(void) {
  if (!lpObjekteINST) return nullptr;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
    if (!lpObjekteINST[i].prot) return &lpObjekteINST[i];
  return nullptr;
}

ObjekteINST* gm_AllocObjekt(int32_t parent, int prot, int32_t menge) {
  if (!lpObjektePROT || !lpObjekteINST) return nullptr;
  // Prototype 0 marks a free slot and larger indices have no prototype: such
  // an object would be counted live in a slot that looks free.
  if (prot <= 0 || prot >= GM_MAX_OBJ_PROT) {
    GM_LOG("gm_AllocObjekt(): invalid prototype %i", prot);
    return nullptr;
  }
  if (parent == -1) {
    GM_LOG("gm_AllocObjekt(): Versuch Objekt außerhalb einer Hirachie zu erzeugen");
    return nullptr;
  }
  GebaeudeINST* pg;
  ObjekteINST* po;
  Spieler* pp;
  if (!gm_ResolveID(&pg, &po, &pp, parent)) {
    GM_LOG("gm_AllocObjekt(): Parent not found");
    return nullptr;
  }
  ObjekteINST* o = gm_FindFreeObjektSlot();
  if (!o) {
    GM_LOG("gm_AllocObjekt(): Kein Platz mehr");
    return nullptr;
  }
  std::memset(o, 0, sizeof *o);
  o->prot = static_cast<uint16_t>(prot);
  o->id = gm_IdCounter++;
  o->root = pg ? pg->id : po ? po->root : pp->id;
  o->parent = parent;
  o->menge = menge;
  o->zustand = 100;
  Append(pg ? &pg->inhalt : po ? &po->first_child : &pp->inventar, o);
  ++gm_ObjectCount;
  IndexNachAlloc(o);
  GM_LOG("----->ObjID= %i ObjProt= %i", o->id, prot);

  uint8_t* kb = o->kind_block;
  switch (prot) {
    case 184:
      kb[0] = 6;
      break;
    case 300:
      for (int n = 1; n <= 3; ++n) gm_SetKBInt(kb, n, -1);
      gm_SetKBInt(kb, 4, gm_CurrentTime.round - 1);
      break;
    case 301:
      for (int n = 1; n <= 4; ++n) gm_SetKBInt(kb, n, -1);
      break;
    case 308:
    case 309:
    case 310:
      InitKarren(o, pg, po, pp);
      break;
    case 350:
    case 352:
      gm_SetKBInt(kb, 2, 15);
      break;
    case 372:
    case 374:
      gm_SetKBInt(kb, 2, 6);
      break;
    default:
      break;
  }
  const int kind = gm_ObjKind(prot);
  if (kind == 23 || kind == 32 || kind == 37) gm_SetKBInt(kb, 1, 0);
  return o;
}

ObjekteINST* gm_AddObjekt(int32_t parent, int prot, int32_t menge) {
  if (prot == 0) return nullptr;
  gm_handle* head = gm_GetContainerHead(parent);
  if (!head) return nullptr;
  if (ObjekteINST* o = FindInList(Kopf(head), prot)) {
    // Wraps like the stored 32-bit value, without undefined overflow.
    o->menge = static_cast<int32_t>(static_cast<uint32_t>(o->menge) + static_cast<uint32_t>(menge));
    return o;
  }
  return gm_AllocObjekt(parent, prot, menge);
}

int gm_SubObjekt(int32_t parent, int prot, int32_t menge) {
  gm_handle* head = gm_GetContainerHead(parent);
  if (!head) return 0;
  ObjekteINST* o = FindInList(Kopf(head), prot);
  if (!o || o->menge < menge) return 0;
  o->menge = static_cast<int32_t>(static_cast<uint32_t>(o->menge) - static_cast<uint32_t>(menge));
  if (o->menge <= 0) gm_RemoveObjekt(head, prot);
  return 1;
}

int gm_SubObjectNoKill(int32_t parent, int prot, int32_t menge) {
  gm_handle* head = gm_GetContainerHead(parent);
  if (!head) return 0;
  ObjekteINST* o = FindInList(Kopf(head), prot);
  // When the missing object cannot be made (full table, no such prototype)
  // nothing was taken, and the caller hears so.
  if (!o && !(o = gm_AllocObjekt(parent, prot, 0))) return 0;
  o->menge = static_cast<int32_t>(static_cast<uint32_t>(o->menge) - static_cast<uint32_t>(menge));
  if (o->menge == 0) gm_RemoveObjekt(head, prot);
  return 1;
}

int gm_RemoveObjekt(gm_handle* head, int prot) {
  return RemoveFirst(head, [prot](const ObjekteINST* o) { return o->prot == prot; });
}

int gm_RemoveObjektByID(gm_handle* head, int32_t id) {
  return RemoveFirst(head, [id](const ObjekteINST* o) { return o->id == id; });
}

int gm_ClearContainer(gm_handle* head) {
  if (!head) return 0;
  if (!Live(Kopf(head))) return -1;
  // Depth first with a stack of pending lists; every object is freed once,
  // and a freed one ends the list it is met in, so the walk always ends.
  static gm_handle stapel[GM_MAX_OBJEKTE];
  int sp = 0;
  stapel[sp++] = Kopf(head);
  SetKopf(head, 0);
  while (sp > 0) {
    gm_handle h = stapel[--sp];
    while (ObjekteINST* o = Live(h)) {
      h = o->next;
      if (o->first_child && sp < GM_MAX_OBJEKTE) stapel[sp++] = o->first_child;
      FreeOne(o);
    }
  }
  return 0;
}

int gm_RemoveGebaeudeObjekt(GebaeudeINST* g, int prot) {
  if (!g) return -3;
  return gm_RemoveObjekt(&g->inhalt, prot) == 0 ? 0 : -3;
}

// ---- lookups -----------------------------------------------------------------

ObjekteINST* gm_FindObjektTief(gm_handle head, int prot) {
  std::vector<gm_handle> offen;
  ObjekteINST* o = Live(head);
  // The records are packed: list heads are copied out, never bound by reference.
  auto merke = [&offen](const ObjekteINST* x) {
    const gm_handle kinder = x->first_child;
    if (kinder) offen.push_back(kinder);
  };
  if (o) merke(o);
  for (int n = 0; o && n <= kMaxWalk; ++n) {
    if (o->prot == prot) return o;
    ObjekteINST* weiter = Live(o->next);
    while (!weiter && !offen.empty()) {
      weiter = Live(offen.back());
      offen.pop_back();
    }
    if (weiter) merke(weiter);
    o = weiter;
  }
  return nullptr;
}

ObjekteINST* gm_GetObjektByID(int32_t id) {
  // -1 is the id of nothing, and the id counter gives no id below 1.
  if (!lpObjekteINST || id <= 0) return nullptr;
  if (!IndexImSchritt()) IndexNeu();
  const IndexEintrag* e = IndexSuche(id);
  if (e && !Belegt(e->slot, id)) {
    // The slot was written past the model: the whole index is in doubt.
    IndexNeu();
    e = IndexSuche(id);
  }
  return e ? &lpObjekteINST[e->slot] : nullptr;
}

void gm_RebuildObjektIndex(void) { IndexNeu(); }

gm_handle* gm_GetContainerHead(int32_t id) {
  if (id == -1) return nullptr;
  GebaeudeINST* g;
  ObjekteINST* o;
  Spieler* p;
  switch (gm_ResolveID(&g, &o, &p, id)) {
    case 1:
      return &g->inhalt;
    case 2:
      return &o->first_child;
    case 3:
      return &p->inventar;
    default:
      return nullptr;
  }
}

Spieler* gm_GetObjektEigentuemer(const ObjekteINST* o) {
  if (!o) return nullptr;
  if (Spieler* p = gm_GetSpielerByID(o->root)) return p;
  const GebaeudeINST* g = gm_GetGebaeudeByID(o->root);
  return g ? PersonInSlot(g->owner) : nullptr;
}

Spieler* gm_GetObjektBesitzer(const ObjekteINST* o) {
  if (!o) return nullptr;
  if (Spieler* p = gm_GetSpielerByID(o->root)) return p;
  const GebaeudeINST* g = gm_GetGebaeudeByID(o->root);
  return g ? PersonInSlot(g->possessor) : nullptr;
}

uint16_t gm_GetObjektBesitzerSlot(const ObjekteINST* o) {
  if (!o) return 0xFFFF;
  if (const Spieler* p = gm_GetSpielerByID(o->root)) return p->slot;
  if (const GebaeudeINST* g = gm_GetGebaeudeByID(o->root)) return g->possessor;
  return 0xFFFF;
}

GebaeudeINST* gm_GetObjektGebaeude(const ObjekteINST* o) {
  return o ? BuildingAbove(o->parent, nullptr) : nullptr;
}

// ---- search ------------------------------------------------------------------

ObjekteINST* gm_ff_Objekt(ObjekteINST* first, int count, ...) {
  Suche& s = g_suche;
  s.aktiv = false;
  s.erster_aufruf = true;
  s.prot = kUnsetProt;
  s.id = kUnsetId;
  s.slot = kUnsetSlot;
  s.kind = kUnsetKind;
  s.alle = s.tief = s.tabelle = false;
  s.cursor = 0;
  s.pos = s.gesehen = s.besucht = s.sp = 0;
  s.grenze = gm_ObjectCount;
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    switch (va_arg(ap, int)) {
      case 0:
        s.prot = static_cast<uint16_t>(va_arg(ap, int));
        break;
      case 1:
        s.id = va_arg(ap, int32_t);
        break;
      case 3:
        s.slot = static_cast<uint16_t>(va_arg(ap, int));
        break;
      case 4:
        s.kind = static_cast<uint8_t>(va_arg(ap, int));
        break;
      case 5:
        s.alle = true;
        break;
      case 6:
        s.tief = true;
        break;
      case 7:
        s.tabelle = true;
        break;
      default:  // 2 and codes above 7: no value, no effect
        break;
    }
  }
  va_end(ap);
  if (s.tief && s.tabelle) {
    GM_LOG("gm_ff_Objekt: Invalid Combination of Flags");
    return nullptr;
  }
  if (!s.tabelle && !first) return nullptr;
  s.cursor = gm_ObjHandle(first);
  s.aktiv = true;
  return Naechstes();
}

ObjekteINST* gm_fn_Objekt(void) { return Naechstes(); }

// Requests through the command system
#include "cm.h"

int gm_RequestHandlungEnde(gm_handle activity, const GameTime* wake) {
  if (!activity || !wake || !gm_Svc.he_GetSetHE) return -1;
  // The activity's fields as type 29 carries them (Data = offsets 16..94)
  // and its state area as attached data.
  uint8_t payload[79];
  uint8_t area[160];
  std::memset(payload, 0, sizeof payload);
  std::memset(area, 0, sizeof area);
  if (!gm_Svc.he_GetSetHE(activity, 255, wake, payload, area)) return -1;
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = cmdt_SET_HE;
  std::memcpy(c.Data, payload, sizeof payload);
  if (!cm_AttachData(sizeof area, area)) return -1;
  return cm_Request(&c);
}

int gm_ChangeObjektZustand(int32_t id, int change) {
  ObjekteINST* o = gm_GetObjektByID(id);
  if (!o) {
    GM_LOG("gm_ChangeObjektZustand():Could not find Object-ID: %i", id);
    return -1;
  }
  const int64_t z = o->zustand;
  int64_t d = change;
  if (z + d < 0) d = -z;
  // The condition is a byte: a rise past 255 would wrap to a small value,
  // so it ends at 255.
  if (z + d > 255) d = 255 - z;
  const uint8_t delta = static_cast<uint8_t>(d & 0xFF);
  cm_BeginAttributeChange(o, o->id);
  if (cm_AddAttributeDelta(1, 1, static_cast<int>(offsetof(ObjekteINST, zustand)), &delta) != 0) return -1;
  return cm_RequestChangeAttribute();
}

void gm_KillTransporter(ObjekteINST* karren) {
  if (!karren || !karren->prot) return;
  const gm_handle handlung = static_cast<gm_handle>(gm_KBInt(karren->kind_block, 3));
  if (handlung && gm_Svc.he_GetHandlungFlags) {
    const int32_t flags = gm_Svc.he_GetHandlungFlags(handlung);
    if (flags != -1 && (flags & 4)) gm_RequestHandlungEnde(handlung, &gm_CurrentTime);
  }
  if (const gm_handle figur = karren->character) {
    const gm_handle figur3d = gm_Svc.ch_Get3DObject ? gm_Svc.ch_Get3DObject(figur) : 0;
    const int u = figur3d && gm_Svc.d3_UniverseOfObject ? gm_Svc.d3_UniverseOfObject(figur3d) : -1;
    const int vorher = gm_Svc.d3_CurrentUniverse ? gm_Svc.d3_CurrentUniverse() : 0;
    if (u >= 0 && gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(u);
    if (gm_Svc.ch_Delete) gm_Svc.ch_Delete(figur);
    if (u >= 0 && gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(vorher);
    karren->character = 0;
  }
  const int32_t id = karren->id;
  const int32_t parent = karren->parent;
  int r = -1;
  if (GebaeudeINST* g = gm_GetObjektGebaeude(karren)) {
    // The record is packed: the list head is handed over as an aligned copy.
    gm_handle inhalt = g->inhalt;
    r = gm_RemoveObjektByID(&inhalt, id);
    g->inhalt = inhalt;
  }
  // A cart that is not directly among a building's contents (one made in a
  // person's inventory has no building) leaves its own container instead of
  // staying behind without its figure.
  if (r != 0)
    if (gm_handle* head = gm_GetContainerHead(parent)) gm_RemoveObjektByID(head, id);
}
