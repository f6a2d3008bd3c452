// Goods and money commands: money moves, sales, production, moving and
// removing objects, the few special objects, market entries, the town
// statistics and spying reports.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "cm_intern.h"
#include "gm.h"

cm_WarenHooks cm_WarenHk;

namespace {

// ---- prototypes and fields ---------------------------------------------------

constexpr int kLagerflaeche = 42;   // storage area of a building
constexpr int kStandLager = 278;    // storage area of a market stall
constexpr int kFernLagerA = 475;    // storages of a long-distance market
constexpr int kFernLagerB = 476;
constexpr int kKarrenLager = 477;   // load storage of a cart
constexpr int kSpionageBericht = 202;
constexpr int kThemaPredigt = 437;
constexpr int kMaxTown = GM_MAX_MAERKTE - 1;  // market blocks 0..4

// Totals of the persons' round economy (index into the eight ints at 400).
// The round's income and the two trade bases carry the sales, the int
// after them the purchases, as the taxes read them.
constexpr int kSpVerkauf = 2;      // offset 408: plain sales total (the round's income)
constexpr int kSpTotal475 = 3;     // offset 412: 475-store total (first trade base)
constexpr int kSpTotal476 = 4;     // offset 416: 476-store total (second trade base)
constexpr int kSpEinkauf = 5;      // offset 420: plain purchase total
// Production value of a building: the second of the three ints at 77 (the
// first is the running cost, the third is read for kind 5).
constexpr int kGebProduktion = 1;  // offset 81
// Production value of a dynasty: the last of its 23 ints, after the round
// accounts and running totals.
constexpr int kDynProduktion = 22;  // record offset 108

// Kind-block byte of a goods stack holding its sale limit in quarters of
// the slot's capacity (the low byte of int 1, cleared at creation).
constexpr int kKbVerkaufsLimit = 0;
constexpr uint8_t kVerkaufsLimitMensch = 4;

// Spying report (prototype 202), kind block: ints 1-3 the three values,
// int 4 the building spied on, int 5 and 6 the further values, then the
// word, the byte and the percentage.
constexpr int kKbSpInts = 0;      // 12 bytes
constexpr int kKbSpGebaeude = 12;
constexpr int kKbSpWert5 = 16;
constexpr int kKbSpBlock = 20;    // 4 bytes
constexpr int kKbSpWort = 24;
constexpr int kKbSpByte = 26;
constexpr int kKbSpProzent = 27;

constexpr uint8_t kPredigtFlag = 0x40;
constexpr int kPredigtBytes = 7;

// Object kinds.
bool IsRaum(int kind) { return kind == 2 || kind == 6; }
bool IsRohstoff(int kind) { return kind == 23 || kind == 37; }
constexpr int kKindKarren = 29;

bool IsMensch(const Spieler* p) { return p && (p->playermode == 6 || p->playermode == 7); }

bool ValidProt(int prot) { return prot >= 1 && prot < GM_MAX_OBJ_PROT; }

// Stores with a kept unit, and the stores of the sale rules.
bool IsStore(int prot) {
  return prot == kLagerflaeche || prot == kStandLager || prot == kFernLagerA || prot == kFernLagerB;
}
bool IsSourceStore(int prot) { return IsStore(prot) || prot == kKarrenLager; }

int ObjKind(int prot) { return ValidProt(prot) && lpObjektePROT ? lpObjektePROT[prot].kind : 0; }

// Sums of stored 32-bit counts wrap like the stored value, without overflow.
int32_t Plus(int32_t a, int64_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }

// ---- payload helpers -----------------------------------------------------

// A placeholder id resolved and written back into the record.
int32_t IdField(cm_Command* c, int off) {
  const int32_t id = cm_ResolveId(c, cm_Get32(c, off));
  cm_Set32(c, off, id);
  return id;
}

// The stamped id counter: the host writes its own before allocating, a
// networked game takes it, alone it is ignored.
void IdCounterField(cm_Command* c, int off) {
#ifdef ZARNE_HOST
  cm_Set32(c, off, gm_IdCounter);
#else
  if (cm_IsNetworked()) gm_IdCounter = cm_Get32(c, off);
#endif
}

// A peer's payload that cannot be carried out as it stands.
int Bad(const cm_Command* c, const char* what, int value) {
  CM_LOG("command %d of type %u from sender %u rejected: %s %d", (int)c->Count, (unsigned)c->Type,
         (unsigned)c->Sender, what, value);
  return 1;
}

void Done(cm_StatusEntry* s, int kind = 0, const ObjekteINST* result = nullptr) {
  if (!s) return;
  s->Status = 1;
  if (kind) {
    s->ResultKind = (uint8_t)kind;
    s->Result = gm_ObjHandle(result);
  }
}

// The currency of a town record, 0 when the index names no town with one.
int Waehrung(int town) {
  if (town < 0 || town >= GM_MAX_STAEDTE) return 0;
  const int w = gm_Staedte[town].waehrung;
  return ValidProt(w) ? w : 0;
}

// ---- containers ------------------------------------------------------------

gm_handle Head(const gm_handle* head) {
  gm_handle h;
  std::memcpy(&h, head, sizeof h);
  return h;
}
void SetHead(gm_handle* head, gm_handle h) { std::memcpy(head, &h, sizeof h); }

ObjekteINST* Live(gm_handle h) {
  ObjekteINST* o = gm_Obj(h);
  return o && o->prot ? o : nullptr;
}

// Calls f on each object of a list; a list never holds more objects than
// the table has slots, so a damaged list still ends.
template <typename F>
ObjekteINST* FindInList(gm_handle head, F f) {
  int n = 0;
  for (ObjekteINST* o = Live(head); o && n < GM_MAX_OBJEKTE; o = Live(o->next), ++n)
    if (f(o)) return o;
  return nullptr;
}

ObjekteINST* Direct(gm_handle head, int prot) {
  return FindInList(head, [prot](const ObjekteINST* o) { return o->prot == prot; });
}

// The object with that id in a list or anywhere below it.
ObjekteINST* FindBelowById(gm_handle head, int32_t id) {
  static gm_handle stapel[GM_MAX_OBJEKTE];
  int sp = 0;
  int seen = 0;
  stapel[sp++] = head;
  while (sp > 0) {
    gm_handle h = stapel[--sp];
    for (ObjekteINST* o = Live(h); o && seen < GM_MAX_OBJEKTE; o = Live(o->next), ++seen) {
      if (o->id == id) return o;
      if (o->first_child && sp < GM_MAX_OBJEKTE) stapel[sp++] = o->first_child;
    }
  }
  return nullptr;
}

int Subtree(const ObjekteINST* o) {
  int n = 1;
  int seen = 0;
  static gm_handle stapel[GM_MAX_OBJEKTE];
  int sp = 0;
  if (o->first_child) stapel[sp++] = o->first_child;
  while (sp > 0) {
    gm_handle h = stapel[--sp];
    for (ObjekteINST* c = Live(h); c && seen < GM_MAX_OBJEKTE; c = Live(c->next), ++seen) {
      ++n;
      if (c->first_child && sp < GM_MAX_OBJEKTE) stapel[sp++] = c->first_child;
    }
  }
  return n;
}

int FreeSlots() { return GM_MAX_OBJEKTE - gm_ObjectCount; }

Spieler* PersonInSlot(unsigned slot) {
  if (slot >= GM_MAX_SPIELER) return nullptr;
  Spieler* p = &gm_Spieler[slot];
  return p->slot == GM_FREE_SLOT ? nullptr : p;
}

// An owner id of a payload: what it is, its container and its disposing person.
struct Owner {
  int kind = 0;  // 1 building, 2 object, 3 person, 0 unknown
  GebaeudeINST* g = nullptr;
  ObjekteINST* o = nullptr;
  Spieler* p = nullptr;
  gm_handle* head = nullptr;
  Spieler* besitzer = nullptr;
};

bool Resolve(int32_t id, Owner* w) {
  *w = Owner{};
  if (id == -1) return false;
  w->kind = gm_ResolveID(&w->g, &w->o, &w->p, id);
  switch (w->kind) {
    case 1:
      w->head = &w->g->inhalt;
      w->besitzer = PersonInSlot(w->g->owner);
      return true;
    case 2:
      w->head = &w->o->first_child;
      w->besitzer = gm_GetObjektBesitzer(w->o);
      return true;
    case 3:
      w->head = &w->p->inventar;
      w->besitzer = w->p;
      return true;
    default:
      w->kind = 0;
      return false;
  }
}

int StadtGeld(const Spieler* p, int town) { return p ? gm_GetStadtGeld(gm_Obj(p->inventar), town) : 0; }

MarktEintrag* Eintrag(int town, int prot) {
  if (town < 0 || town > kMaxTown || !ValidProt(prot)) return nullptr;
  return gm_GetMarktEintrag(town, prot);
}

// ---- money -----------------------------------------------------------------

struct Geld {
  int32_t ziel, quelle;
  int town, waehrung;
  int32_t betrag;
};

// Range checks of a money move; 0 with a message for a payload that cannot be used.
bool ReadGeld(cm_Command* c, Geld* g, bool write_back, bool checked) {
  g->ziel = write_back ? IdField(c, 16) : cm_ResolveId(c, cm_Get32(c, 16));
  g->quelle = write_back ? IdField(c, 20) : cm_ResolveId(c, cm_Get32(c, 20));
  g->town = cm_Get8(c, 28);
  g->betrag = cm_Get32(c, 29);
  g->waehrung = Waehrung(g->town);
  if (!g->waehrung) return !Bad(c, "no currency in town", g->town);
  // A negative amount would move money the other way past the shortage test.
  if (checked && g->betrag < 0) return !Bad(c, "negative amount", g->betrag);
  return true;
}

// Nothing in a peer's command says that its sender disposes of the source:
// the model does not know which person belongs to which connection yet, so
// only the payload and the records are checked here.
int MoveCredits(cm_Command* c, cm_StatusEntry* s, bool checked) {
  IdCounterField(c, 24);
  Geld g;
  if (!ReadGeld(c, &g, true, checked)) return 1;
  if (!checked) {
    if (g.quelle != -1) gm_SubObjectNoKill(g.quelle, g.waehrung, g.betrag);
    if (g.ziel != -1) gm_AddObjekt(g.ziel, g.waehrung, g.betrag);
    Done(s);
    return 0;
  }
  // Every way the move can fail is tested before the money leaves the
  // source, so a failing addition never loses it.
  Owner q, z;
  if (g.quelle != -1 && !Resolve(g.quelle, &q)) return 1;
  if (g.ziel != -1 && !Resolve(g.ziel, &z)) return 1;
  bool frees = false;
  if (g.quelle != -1) {
    const ObjekteINST* m = Direct(Head(q.head), g.waehrung);
    if (!m || m->menge < g.betrag) return 1;
    frees = m->menge - g.betrag <= 0;
  }
  if (g.ziel != -1 && !Direct(Head(z.head), g.waehrung) && !frees && FreeSlots() <= 0) return 1;
  if (g.quelle != -1 && !gm_SubObjekt(g.quelle, g.waehrung, g.betrag)) return 1;
  if (g.ziel != -1 && !gm_AddObjekt(g.ziel, g.waehrung, g.betrag)) return 1;
  Done(s);
  return 0;
}

// ---- sale ------------------------------------------------------------------

struct Verkauf {
  int32_t ziel_id, quelle_id;
  int prot, town;
  int32_t menge, preis;
  int waehrung;  // 0 without a price
  int64_t summe;
};

bool ReadVerkauf(cm_Command* c, Verkauf* v, bool write_back) {
  v->ziel_id = write_back ? IdField(c, 16) : cm_ResolveId(c, cm_Get32(c, 16));
  v->quelle_id = write_back ? IdField(c, 20) : cm_ResolveId(c, cm_Get32(c, 20));
  v->prot = cm_Get16(c, 24);
  v->town = cm_Get8(c, 30);
  v->menge = cm_Get32(c, 31);
  v->preis = cm_Get32(c, 35);
  v->waehrung = 0;
  v->summe = 0;
  if (!ValidProt(v->prot)) return !Bad(c, "object prototype", v->prot);
  if (v->town > kMaxTown) return !Bad(c, "town index", v->town);
  // Negative quantities or prices would run the sale backwards past every test.
  if (v->menge < 0) return !Bad(c, "negative quantity", v->menge);
  if (v->preis < 0) return !Bad(c, "negative price", v->preis);
  if (v->preis) {
    v->waehrung = Waehrung(v->town);
    if (!v->waehrung) return !Bad(c, "no currency in town", v->town);
    if ((int64_t)v->menge * v->preis > INT32_MAX) return !Bad(c, "price beyond the money range", v->preis);
  }
  v->summe = (int64_t)v->menge * v->preis;
  return true;
}

void AddSpielerTotal(Spieler* p, int index, int64_t betrag) {
  if (p) p->werte[index] = Plus(p->werte[index], betrag);
}

}  // namespace

int cm_ExMoveCredits(cm_Command* cmd, cm_StatusEntry* status) { return MoveCredits(cmd, status, true); }

int cm_ExMoveCreditsUnchecked(cm_Command* cmd, cm_StatusEntry* status) { return MoveCredits(cmd, status, false); }

int cm_ChkMoveCredits(cm_Command* cmd) {
  Geld g;
  if (!ReadGeld(cmd, &g, false, true)) return 1;
  if (g.quelle == -1) return 0;
  Owner q;
  if (!Resolve(g.quelle, &q)) return 1;
  return gm_GetStadtGeld(gm_Obj(Head(q.head)), g.town) < g.betrag;
}

// Only the payload and the records are checked: whether the sender may sell
// out of the source is not known to the model yet.
int cm_ExSellObjekt(cm_Command* cmd, cm_StatusEntry* status) {
  IdCounterField(cmd, 26);
  Verkauf v;
  if (!ReadVerkauf(cmd, &v, true)) return 1;
  const int kind = ObjKind(v.prot);

  // 1. Source.
  Owner q;
  Spieler* verkaeufer = nullptr;
  ObjekteINST* q_store = nullptr;
  ObjekteINST* stapel = nullptr;
  if (v.quelle_id != -1) {
    if (!Resolve(v.quelle_id, &q)) return 1;
    verkaeufer = q.besitzer;
    if (q.kind == 2) {
      if (IsSourceStore(q.o->prot))
        q_store = q.o;
      else if (!verkaeufer)
        return 1;
    }
    stapel = Direct(Head(q.head), v.prot);
    if (!stapel) return 1;
    if (q_store && gm_GetLagerMenge(q_store, stapel) < v.menge) return 1;
    if (stapel->menge < v.menge) return 1;
  }

  // 2. Destination.
  Owner z;
  Spieler* kaeufer = nullptr;
  ObjekteINST* z_store = nullptr;
  if (v.ziel_id != -1) {
    if (!Resolve(v.ziel_id, &z)) return 1;
    kaeufer = z.besitzer;
    if (z.kind == 2) {
      if (IsStore(z.o->prot)) z_store = z.o;
      if ((z_store || z.o->prot == kKarrenLager) && gm_eval_SlotVoll(z.o, v.prot, v.menge) < v.menge) return 1;
    }
    if (v.preis && kaeufer && StadtGeld(kaeufer, v.town) < v.summe) return 1;
  }

  // 3. Sale limit of the stack.
  if (q_store && kaeufer && kaeufer != gm_GetObjektBesitzer(stapel)) {
    const int limit = stapel->kind_block[kKbVerkaufsLimit];
    if (limit) {
      const int64_t reserve = ((int64_t)gm_GetSlotKapazitaet(q_store) * limit) >> 2;
      if (gm_GetLagerMenge(q_store, stapel) - reserve < v.menge) return 1;
    }
  }

  // 4. What a person may carry.
  if (z.kind == 3) {
    v.menge = gm_CalcTragbareMenge(z.p, v.prot, v.menge);
    if (v.menge <= 0) return 1;
    cm_Set32(cmd, 31, v.menge);
    v.summe = (int64_t)v.menge * v.preis;
  }

  // Every later failure is tested here, before anything changes, so that a
  // failing step never leaves the goods or the money half moved.
  const bool weg = stapel && stapel->menge - v.menge <= 0;
  if (weg && IsRaum(ObjKind(stapel->prot)) && q.kind != 1) return 1;
  ObjekteINST* z_stapel = nullptr;
  if (v.ziel_id != -1 && kind != kKindKarren) z_stapel = Direct(Head(z.head), v.prot);
  const bool neu = v.ziel_id != -1 && (!z_stapel || (z_stapel == stapel && weg));
  if (neu && IsRaum(kind) && z.kind != 1) return 1;
  if (neu || (v.preis && verkaeufer)) {
    const int frei_werdend = weg ? Subtree(stapel) : 0;
    const int geld_neu = v.preis && verkaeufer && !Direct(verkaeufer->inventar, v.waehrung) ? 1 : 0;
    const int lebend = gm_ObjectCount - frei_werdend + geld_neu;
    if (geld_neu && FreeSlots() + frei_werdend <= 0) return 1;  // the seller is paid after the removal
    if (neu && GM_MAX_OBJEKTE - lebend <= 0) return 1;
    if (neu && IsRaum(kind) && lebend >= 20424) return 1;  // gm_AllocRaum's limit
  }
  if (v.preis && kaeufer) {
    // gm_SubObjekt takes from the first money object only.
    const ObjekteINST* m = Direct(kaeufer->inventar, v.waehrung);
    int64_t da = m ? m->menge : 0;
    if (kaeufer == verkaeufer) da += v.summe;
    if (v.prot == v.waehrung) {
      if (stapel && q.kind == 3 && q.p == kaeufer) da -= v.menge;
      if (z.kind == 3 && z.p == kaeufer) da += v.menge;
    }
    if (da < v.summe) return 1;
  }

  // 5. Market counts of a cart's load storage.
  if (v.preis) {
    if (MarktEintrag* e = Eintrag(v.town, v.prot)) {
      if (z.kind == 2 && z.o->prot == kKarrenLager) e->in_karren = Plus(e->in_karren, v.menge);
      if (q.kind == 2 && q.o->prot == kKarrenLager) e->aus_karren = Plus(e->aus_karren, v.menge);
    }
  }

  // 6. Source side.
  if (stapel) {
    stapel->menge = Plus(stapel->menge, -(int64_t)v.menge);
    if (stapel->menge <= 0) {
      if (IsRaum(ObjKind(stapel->prot)))
        gm_RemoveGebaeudeObjekt(q.g, v.prot);
      else
        gm_RemoveObjekt(q.head, v.prot);
    }
    if (v.preis && verkaeufer) {
      gm_AddObjekt(verkaeufer->id, v.waehrung, (int32_t)v.summe);
      const int store = q_store ? q_store->prot : 0;
      AddSpielerTotal(verkaeufer, store == kFernLagerA ? kSpTotal475 : store == kFernLagerB ? kSpTotal476 : kSpVerkauf,
                      v.summe);
    }
  }

  // 7. Destination side.
  ObjekteINST* ergebnis = nullptr;
  if (v.ziel_id != -1) {
    ObjekteINST* da = kind == kKindKarren ? nullptr : Direct(Head(z.head), v.prot);
    if (da) {
      da->menge = Plus(da->menge, v.menge);
    } else {
      da = IsRaum(kind) ? gm_AllocRaum(z.g, v.prot) : gm_AllocObjekt(v.ziel_id, v.prot, v.menge);
      if (!da) return 1;
      if (z_store) da->menge = Plus(da->menge, 1);
      if (IsRohstoff(kind) && z_store && (z_store->prot == kLagerflaeche || z_store->prot == kStandLager) &&
          IsMensch(kaeufer))
        da->kind_block[kKbVerkaufsLimit] = kVerkaufsLimitMensch;
    }
    cm_LastObject = da->id;
    ergebnis = da;
    if (v.preis && kaeufer) {
      gm_SubObjekt(kaeufer->id, v.waehrung, (int32_t)v.summe);
      const int store = z_store ? z_store->prot : 0;
      AddSpielerTotal(kaeufer, store == kFernLagerA ? kSpTotal476 : store == kFernLagerB ? kSpTotal475 : kSpEinkauf,
                      v.summe);
    }
  }

  // 8. The local player's sale out of a store.
  if (q_store && (q_store->prot == kLagerflaeche || q_store->prot == kStandLager) && v.preis && verkaeufer &&
      verkaeufer->playermode == 6) {
    const GebaeudeINST* g = gm_GetObjektGebaeude(q_store);
    if (g && cm_WarenHk.sv_SetSaleStatusLine) cm_WarenHk.sv_SetSaleStatusLine(1078 + 14 * g->prot, v.preis, v.menge);
    if (cm_WarenHk.sb_PlaySample) cm_WarenHk.sb_PlaySample("RollenKurz_s_01", 1, 127, 63);
  }

  // 9.
  Done(status, ergebnis ? 3 : 0, ergebnis);
  return 0;
}

int cm_ChkSellObjekt(cm_Command* cmd) {
  Verkauf v;
  if (!ReadVerkauf(cmd, &v, false)) return 1;
  if (v.quelle_id != -1) {
    Owner q;
    if (!Resolve(v.quelle_id, &q)) return 1;
    const ObjekteINST* stapel = Direct(Head(q.head), v.prot);
    if (!stapel || stapel->menge < v.menge) return 1;
  }
  if (v.ziel_id != -1) {
    Owner z;
    if (!Resolve(v.ziel_id, &z)) return 1;
    if (z.kind == 2) {
      const int p = z.o->prot;
      if ((p == kLagerflaeche || p == kStandLager || p == kKarrenLager) && gm_eval_SlotVoll(z.o, v.prot, v.menge) < v.menge)
        return 1;
    }
    if (z.kind == 3 && gm_CalcTragbareMenge(z.p, v.prot, v.menge) < v.menge) return 1;
    if (v.preis && z.besitzer && StadtGeld(z.besitzer, v.town) < v.summe) return 1;
  }
  return 0;
}

// ---- production ------------------------------------------------------------

// Whether the sender may dispose of the storage is not checked (the model
// does not yet know which person belongs to which connection).
int cm_ExProdObjekt(cm_Command* cmd, cm_StatusEntry* status) {
  IdCounterField(cmd, 26);
  const int32_t lager_id = IdField(cmd, 16);
  const int prot = cm_Get16(cmd, 20);
  int64_t e = cm_Get32(cmd, 22);
  if (!ValidProt(prot) || !lpObjektePROT) return Bad(cmd, "object prototype", prot);

  // 1. A storage area with a disposing person.
  ObjekteINST* lager = gm_GetObjektByID(lager_id);
  if (!lager || (lager->prot != kLagerflaeche && lager->prot != kStandLager)) return 1;
  Spieler* besitzer = gm_GetObjektBesitzer(lager);
  if (!besitzer) return 1;
  const ObjektePROT& p = lpObjektePROT[prot];

  // 2. Raw materials. A raw material listed twice counts with both needs,
  // so that taking the first can never leave the second short.
  struct Roh {
    int prot;
    int64_t bedarf;
  } roh[4];
  int n = 0;
  for (int i = 0; i < 4 && p.zutaten[i]; ++i) {
    const int r = p.zutaten[i];
    int k = 0;
    while (k < n && roh[k].prot != r) ++k;
    if (k == n) roh[n++] = Roh{r, 0};
    roh[k].bedarf += p.mengen[i];
  }
  for (int k = 0; k < n; ++k) {
    const ObjekteINST* st = ValidProt(roh[k].prot) ? Direct(lager->first_child, roh[k].prot) : nullptr;
    if (!st) {
      e = 0;
      break;
    }
    if (roh[k].bedarf > 0) {
      const int64_t da = gm_GetLagerMenge(lager, st);
      const int64_t moeglich = da > 0 ? da / roh[k].bedarf : 0;
      if (moeglich < e) e = moeglich;
    }
  }

  // 3. Room for the product.
  const int64_t charge = p.charge ? p.charge : 1;
  if (e > 0) {
    int64_t wanted = e * charge;
    if (wanted > INT32_MAX) wanted = INT32_MAX;
    const int64_t platz = gm_eval_SlotVoll(lager, prot, (int)wanted) / charge;
    if (platz < e) e = platz;
  }

  // 4. Nothing to produce (a negative request produces nothing either).
  ObjekteINST* produkt = Direct(lager->first_child, prot);
  if (e <= 0) {
    if (status) status->ResultKind = 8;
    return 1;
  }
  // A new product stack needs a slot; it is tested before the raw
  // materials are taken, so a failing creation loses nothing.
  bool produkt_weg = false;  // the product is also a raw material and runs out
  int frei_werdend = 0;
  for (int k = 0; k < n; ++k) {
    const ObjekteINST* st = Direct(lager->first_child, roh[k].prot);
    if (st->menge - e * roh[k].bedarf > 0) continue;
    frei_werdend += Subtree(st);
    if (st == produkt) produkt_weg = true;
  }
  if ((!produkt || produkt_weg) && FreeSlots() + frei_werdend <= 0) {
    if (status) status->ResultKind = 6;
    return 1;
  }

  // 5. Take the raw materials.
  const int64_t menge = e * charge;
  for (int k = 0; k < n; ++k) {
    ObjekteINST* st = Direct(lager->first_child, roh[k].prot);
    if (!st) {
      if (status) status->ResultKind = 8;
      return 1;
    }
    st->menge = Plus(st->menge, -(e * roh[k].bedarf));
    if (MarktEintrag* me = Eintrag(gm_AktStadt, roh[k].prot)) me->verbraucht = Plus(me->verbraucht, menge);
    if (st->menge <= 0) gm_RemoveObjekt(&lager->first_child, roh[k].prot);
  }

  // 6. The product.
  produkt = Direct(lager->first_child, prot);
  if (produkt) {
    produkt->menge = Plus(produkt->menge, menge);
  } else {
    produkt = gm_AllocObjekt(lager->id, prot, (int32_t)menge);
    if (!produkt) {
      if (status) status->ResultKind = 6;
      return 1;
    }
    if (lager->prot == kLagerflaeche) produkt->menge = Plus(produkt->menge, 1);
    if (IsRohstoff(p.kind) && IsMensch(besitzer)) produkt->kind_block[kKbVerkaufsLimit] = kVerkaufsLimitMensch;
  }

  // 7. Production value and market count.
  double wert = (double)eval_ObjektPreis2Credits(prot, 100) * (double)e;
  if (!(wert < 2147483647.0)) wert = 2147483647.0;
  if (!(wert > -2147483648.0)) wert = -2147483648.0;
  const int32_t v = (int32_t)wert;
  if (GebaeudeINST* g = gm_GetObjektGebaeude(lager)) g->v77[kGebProduktion] = Plus(g->v77[kGebProduktion], v);
  if (Dynastie* d = gm_GetDynastie(besitzer)) d->werte[kDynProduktion] = Plus(d->werte[kDynProduktion], v);
  if (MarktEintrag* me = Eintrag(gm_AktStadt, prot)) me->produziert = Plus(me->produziert, menge);

  // 8.
  Done(status, 3, produkt);
  return 0;
}

// ---- objects ---------------------------------------------------------------

// Whether the sender may dispose of the source is not checked (the model
// does not yet know which person belongs to which connection).
int cm_ExMoveObjekt(cm_Command* cmd, cm_StatusEntry* status) {
  const int32_t ziel_id = IdField(cmd, 16);
  const int32_t quelle_id = IdField(cmd, 20);
  const int32_t id = IdField(cmd, 24);
  Owner q, z;
  if (!Resolve(quelle_id, &q) || !Resolve(ziel_id, &z)) return 1;
  ObjekteINST* o = FindInList(Head(q.head), [id](const ObjekteINST* x) { return x->id == id; });
  if (!o) return 1;
  // An object put into itself or into something it holds would leave the
  // tree with all it contains.
  // (Parent ids do not always name the list an object lies in, so the
  // object's own contents are searched.)
  if (z.kind == 2 && (z.o == o || FindBelowById(o->first_child, z.o->id)))
    return Bad(cmd, "object moved into itself", id);
  // Unlink from the source list.
  gm_handle* link = q.head;
  const gm_handle h = gm_ObjHandle(o);
  for (int n = 0; Head(link) != h && Live(Head(link)) && n < GM_MAX_OBJEKTE; ++n) link = &gm_Obj(Head(link))->next;
  if (Head(link) != h) return 1;
  SetHead(link, o->next);
  // At the front of the destination list.
  o->parent = ziel_id;
  o->next = Head(z.head);
  SetHead(z.head, h);
  Done(status);
  return 0;
}

// Whether the sender may dispose of the storage is not checked (the model
// does not yet know which person belongs to which connection).
int cm_ExClearLagerslot(cm_Command* cmd, cm_StatusEntry* status) {
  const int32_t lager_id = IdField(cmd, 16);
  const int prot = cm_Get16(cmd, 20);
  if (!ValidProt(prot)) return Bad(cmd, "object prototype", prot);
  ObjekteINST* lager = gm_GetObjektByID(lager_id);
  if (!lager || (lager->prot != kLagerflaeche && lager->prot != kStandLager)) return 1;
  const ObjekteINST* stapel = Direct(lager->first_child, prot);
  if (!stapel || stapel->menge != 1) return 1;
  gm_handle head = lager->first_child;
  gm_RemoveObjekt(&head, prot);
  lager->first_child = head;
  Done(status);
  return 0;
}

// Arrives only from the host; nothing in the game requests it.
int cm_ExCreateObjekt(cm_Command* cmd, cm_StatusEntry* status) {
  IdCounterField(cmd, 53);
  const int32_t container = IdField(cmd, 16);
  const int prot = cm_Get16(cmd, 20);
  if (!ValidProt(prot)) return Bad(cmd, "object prototype", prot);
  ObjekteINST* o = gm_AllocObjekt(container, prot, 1);
  if (!o) return 1;
  cm_LastObject = o->id;
  // The state area: ints 1 to 7 of the kind block, then its word and its byte.
  std::memcpy(o->kind_block, reinterpret_cast<const uint8_t*>(cmd) + 22, 28);
  std::memcpy(o->kind_block + 28, reinterpret_cast<const uint8_t*>(cmd) + 50, 2);
  o->kind_block[30] = cm_Get8(cmd, 52);
  Done(status);
  return 0;
}

// Whether the sender may dispose of the owner is not checked (the model
// does not yet know which person belongs to which connection).
int cm_ExKillObjekt(cm_Command* cmd, cm_StatusEntry* status) {
  if (status) status->Status = 2;
  const int32_t owner_id = IdField(cmd, 16);
  const int32_t raum_id = IdField(cmd, 20);
  const int32_t id = IdField(cmd, 24);
  Owner w;
  if (!Resolve(owner_id, &w)) return -1;
  gm_handle* head = w.head;
  if (w.kind == 1 && raum_id != -1) {
    ObjekteINST* raum = FindBelowById(w.g->inhalt, raum_id);
    if (!raum) return -2;
    head = &raum->first_child;
  }
  gm_handle h = Head(head);
  const int r = gm_RemoveObjektByID(&h, id);
  SetHead(head, h);
  if (r) return r;
  Done(status);
  return 0;
}

int cm_ExAllocThemaPredigt(cm_Command* cmd, cm_StatusEntry* status) {
  IdCounterField(cmd, 16);
  const int32_t container = IdField(cmd, 20);
  ObjekteINST* o = gm_AllocObjekt(container, kThemaPredigt, 1);
  if (!o) return 1;
  cm_LastObject = o->id;
  o->status = kPredigtFlag;
  std::memcpy(o->kind_block, reinterpret_cast<const uint8_t*>(cmd) + 24, kPredigtBytes);
  o->kind_block[kPredigtBytes - 1] = 0;
  Done(status, 3, o);
  return 0;
}

// ---- market and town -------------------------------------------------------

int cm_ExSetMarktEintrag(cm_Command* cmd, cm_StatusEntry* status) {
  const int town = cm_Get8(cmd, 16);
  const int prot = cm_Get16(cmd, 17);
  if (town > kMaxTown) return Bad(cmd, "town index", town);
  if (!ValidProt(prot)) return Bad(cmd, "object prototype", prot);
  MarktEintrag* e = Eintrag(town, prot);
  if (!e) return 1;
  std::memcpy(e, reinterpret_cast<const uint8_t*>(cmd) + 17, sizeof *e);
  Done(status);
  return 0;
}

int cm_ExChangeMarktEintrag(cm_Command* cmd, cm_StatusEntry* status) {
  const int town = cm_Get8(cmd, 16);
  const int prot = cm_Get16(cmd, 17);
  if (town > kMaxTown) return Bad(cmd, "town index", town);
  if (!ValidProt(prot)) return Bad(cmd, "object prototype", prot);
  MarktEintrag* e = Eintrag(town, prot);
  if (!e) return 1;
  e->produziert = Plus(e->produziert, cm_Get32(cmd, 19));
  e->verbraucht = Plus(e->verbraucht, cm_Get32(cmd, 23));
  e->in_karren = Plus(e->in_karren, cm_Get32(cmd, 27));
  e->ziel += cm_GetF(cmd, 31);
  e->referenz += cm_GetF(cmd, 35);
  e->v44 += cm_GetF(cmd, 39);
  e->preis += cm_GetF(cmd, 43);
  Done(status);
  return 0;
}

int cm_ExSetStadtStatistik(cm_Command* cmd, cm_StatusEntry* status) {
  // The statistics' floats (values 0..3, 5, 6, 9 and the change per minute)
  // go into the savegame, which refuses values that are not finite: a peer's
  // record with one is refused here.
  for (int off : {16, 20, 24, 28, 36, 40, 52, 56})
    if (!std::isfinite(cm_GetF(cmd, off))) {
      if (status) status->Status = 2;
      CM_LOG("cm_ExSetStadtStatistik(): command %d refused: value at %d not finite", (int)cmd->Count, off);
      return 1;
    }
  if (cm_WarenHk.sim_SetStadtStatistik) cm_WarenHk.sim_SetStadtStatistik(cmd->Data);
  Done(status);
  return 0;
}

int cm_ExGebSpionage(cm_Command* cmd, cm_StatusEntry* status) {
  if (status) status->Status = 2;
  IdCounterField(cmd, 16);
  const int32_t halter_id = IdField(cmd, 20);
  const int32_t ziel_id = IdField(cmd, 38);
  GebaeudeINST* halter = gm_GetGebaeudeByID(halter_id);
  if (!halter || !gm_GetGebaeudeByID(ziel_id)) return 1;
  ObjekteINST* bericht = FindInList(halter->inhalt, [ziel_id](const ObjekteINST* o) {
    return o->prot == kSpionageBericht && gm_KBInt(o->kind_block, kKbSpGebaeude / 4 + 1) == ziel_id;
  });
  if (!bericht) {
    bericht = gm_AllocObjekt(halter_id, kSpionageBericht, 1);
    if (!bericht) return 1;
    cm_LastObject = bericht->id;
  }
  const uint8_t* d = reinterpret_cast<const uint8_t*>(cmd);
  uint8_t* kb = bericht->kind_block;
  std::memcpy(kb + kKbSpInts, d + 24, 12);
  gm_SetKBInt(kb, kKbSpGebaeude / 4 + 1, ziel_id);
  std::memcpy(kb + kKbSpWert5, d + 46, 4);
  std::memcpy(kb + kKbSpBlock, d + 42, 4);
  std::memcpy(kb + kKbSpWort, d + 36, 2);
  kb[kKbSpByte] = d[50];
  const int prozent = kb[kKbSpProzent] + d[51];
  kb[kKbSpProzent] = (uint8_t)(prozent > 100 ? 100 : prozent);
  Done(status);
  return 0;
}

// ---- request operations ----------------------------------------------------

namespace {

bool FitsU8(int v) { return v >= 0 && v <= 0xFF; }
bool FitsU16(int v) { return v >= 0 && v <= 0xFFFF; }

int RequestGeld(uint8_t type, int32_t ziel, int32_t quelle, int town, int32_t betrag) {
  if (!FitsU8(town)) return -1;
  cm_Command c = cm_BlankCommand(type);
  cm_Set32(&c, 16, ziel);
  cm_Set32(&c, 20, quelle);
  cm_Set8(&c, 28, (uint8_t)town);
  cm_Set32(&c, 29, betrag);
  return cm_Request(&c);
}

}  // namespace

// Values that their payload fields cannot hold are refused (-1) rather than
// cut into another town or prototype.
int cm_RequestMoveCredits(int32_t ziel, int32_t quelle, int town, int32_t betrag) {
  return RequestGeld(cmdt_MOVE_CREDITS, ziel, quelle, town, betrag);
}

int cm_RequestMoveCreditsUnchecked(int32_t ziel, int32_t quelle, int town, int32_t betrag) {
  return RequestGeld(cmdt_MOVE_CREDITS_UNCHECKED, ziel, quelle, town, betrag);
}

int cm_RequestSellObjekt(int32_t ziel, int32_t quelle, int prot, int town, int32_t menge, int32_t preis) {
  if (!FitsU16(prot) || !FitsU8(town)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SELL_OBJEKT);
  cm_Set32(&c, 16, ziel);
  cm_Set32(&c, 20, quelle);
  cm_Set16(&c, 24, (uint16_t)prot);
  cm_Set8(&c, 30, (uint8_t)town);
  cm_Set32(&c, 31, menge);
  cm_Set32(&c, 35, preis);
  return cm_Request(&c);
}

int cm_RequestProdObjekt(int32_t lager_id, int prot, int32_t schritte) {
  if (!FitsU16(prot)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_PROD_OBJEKT);
  cm_Set32(&c, 16, lager_id);
  cm_Set16(&c, 20, (uint16_t)prot);
  cm_Set32(&c, 22, schritte);
  return cm_Request(&c);
}

int cm_RequestMoveObjekt(int32_t ziel, int32_t quelle, int32_t id) {
  cm_Command c = cm_BlankCommand(cmdt_MOVE_OBJEKT);
  cm_Set32(&c, 16, ziel);
  cm_Set32(&c, 20, quelle);
  cm_Set32(&c, 24, id);
  return cm_Request(&c);
}

int cm_RequestClearLagerslot(int32_t lager_id, int prot) {
  if (!FitsU16(prot)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CLEAR_LAGERSLOT);
  cm_Set32(&c, 16, lager_id);
  cm_Set16(&c, 20, (uint16_t)prot);
  return cm_Request(&c);
}

int cm_RequestKillObjekt(int32_t owner_id, int32_t raum_id, int32_t id) {
  cm_Command c = cm_BlankCommand(cmdt_KILL_OBJEKT);
  cm_Set32(&c, 16, owner_id);
  cm_Set32(&c, 20, raum_id);
  cm_Set32(&c, 24, id);
  return cm_Request(&c);
}

int cm_RequestAllocThemaPredigt(int32_t container, const uint8_t* thema) {
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_THEMA_PREDIGT);
  cm_Set32(&c, 20, container);
  if (thema) std::memcpy(reinterpret_cast<uint8_t*>(&c) + 24, thema, CM_THEMA_BYTES);
  return cm_Request(&c);
}

int cm_RequestSetMarktEintrag(int town, const MarktEintrag* e) {
  if (!FitsU8(town) || !e) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SET_MARKT_EINTRAG);
  cm_Set8(&c, 16, (uint8_t)town);
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 17, e, sizeof *e);
  return cm_Request(&c);
}

int cm_RequestChangeMarktEintrag(int town, const MarktEintrag* neu) {
  if (!FitsU8(town) || !neu) return -1;
  // The differences need the current entry: without one there is nothing to send.
  const MarktEintrag* alt = Eintrag(town, neu->prot);
  if (!alt) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_MARKT_EINTRAG);
  cm_Set8(&c, 16, (uint8_t)town);
  cm_Set16(&c, 17, neu->prot);
  cm_Set32(&c, 19, Plus(neu->produziert, -(int64_t)alt->produziert));
  cm_Set32(&c, 23, Plus(neu->verbraucht, -(int64_t)alt->verbraucht));
  cm_Set32(&c, 27, Plus(neu->in_karren, -(int64_t)alt->in_karren));
  cm_SetF(&c, 31, neu->ziel - alt->ziel);
  cm_SetF(&c, 35, neu->referenz - alt->referenz);
  cm_SetF(&c, 39, neu->v44 - alt->v44);
  cm_SetF(&c, 43, neu->preis - alt->preis);
  return cm_Request(&c);
}

int cm_RequestSetStadtStatistik(const void* statistik) {
  if (!statistik) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SET_STADT_STATISTIK);
  std::memcpy(c.Data, statistik, CM_STADTSTATISTIK_BYTES);
  return cm_Request(&c);
}

int cm_RequestGebSpionage(int32_t halter_id, int32_t wert1, int32_t wert2, int32_t wert3, int wort,
                          int32_t ziel_id, const uint8_t* block4, int32_t wert5, int byte, int prozent) {
  if (!FitsU16(wort) || !FitsU8(byte) || !FitsU8(prozent)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_GEB_SPIONAGE);
  cm_Set32(&c, 20, halter_id);
  cm_Set32(&c, 24, wert1);
  cm_Set32(&c, 28, wert2);
  cm_Set32(&c, 32, wert3);
  cm_Set16(&c, 36, (uint16_t)wort);
  cm_Set32(&c, 38, ziel_id);
  if (block4) std::memcpy(reinterpret_cast<uint8_t*>(&c) + 42, block4, 4);
  cm_Set32(&c, 46, wert5);
  cm_Set8(&c, 50, (uint8_t)byte);
  cm_Set8(&c, 51, (uint8_t)prozent);
  return cm_Request(&c);
}
