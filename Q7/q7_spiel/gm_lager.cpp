// Storage slots and capacity: what a storage holds, what still fits, the
// stock lists of the panels, a cart's load and what a person may carry.
#include <cstring>
#include <vector>

#include "gm_intern.h"

namespace {

constexpr int kLagerflaeche = 42;   // storage area of a building
constexpr int kStandLager = 278;    // storage area of a market stall
constexpr int kFernLagerA = 475;    // storages of a long-distance market
constexpr int kFernLagerB = 476;
constexpr int kKarrenLager = 477;   // load storage of a cart
constexpr int kAussenbereich = 253; // outside area of a building
constexpr int kListePlaetze = 16;

// Storages that keep one unit of each good to hold its slot.
bool BehaeltEinenRest(int prot) {
  return prot == kLagerflaeche || prot == kStandLager || prot == kFernLagerA || prot == kFernLagerB;
}

// Calls f for each object of a list in list order; a list can hold at most
// every slot, so a damaged (circular) list still ends.
template <typename F>
void ForEach(gm_handle head, F f) {
  int n = 0;
  for (ObjekteINST* o = gm_Obj(head); o && n < GM_MAX_OBJEKTE; o = gm_Obj(o->next), ++n) f(o);
}

ObjekteINST* FirstOf(gm_handle head, int prot) {
  ObjekteINST* found = nullptr;
  ForEach(head, [&](ObjekteINST* o) {
    if (!found && o->prot == prot) found = o;
  });
  return found;
}

int SlotsA(const ObjekteINST* lager) { return lager->kind_block[0]; }
int SlotsB(const ObjekteINST* lager) { return lager->kind_block[1]; }

// Raw materials are goods of kind 23 and 37; in farms only kind 23.
bool IsRohstoff(int prot, bool farm) {
  int k = gm_ObjKind(prot);
  return k == 23 || (k == 37 && !farm);
}

bool IsFarm(const GebaeudeINST* g) { return g && gm_GetGebaeudeKlasse(g->prot) == 2; }

int Min(int a, int b) { return a < b ? a : b; }

// Room left beside a stock: never below 0, so a storage whose level dropped
// under its stock takes nothing instead of giving back a negative amount.
int Platz(int kapazitaet, int bestand) { return kapazitaet > bestand ? kapazitaet - bestand : 0; }

void Eintragen(gm_LagerListe* out, const ObjekteINST* ware, int menge, int kapazitaet) {
  // The list has 16 places; a storage with more goods than its slot counts
  // allow is listed up to them.
  if (out->anzahl >= kListePlaetze) return;
  int i = out->anzahl++;
  out->kapazitaet[i] = kapazitaet;
  out->prot[i] = ware->prot;
  out->menge[i] = menge;
}

enum class Trennung { Rohstoffe, Kind23 };

int Bestand(GebaeudeINST* g, gm_LagerListe* out, int flag, Trennung trennung) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!g || !FirstOf(g->inhalt, kAussenbereich)) return 0;
  ObjekteINST* lager = gm_FindObjektTief(g->inhalt, kLagerflaeche);
  bool stand = false;
  if (!lager) {
    lager = gm_FindObjektTief(g->inhalt, kStandLager);
    stand = lager != nullptr;
  }
  if (!lager) return 0;
  if (flag && stand) return 0;
  if (flag) out->slots = SlotsA(lager);
  else if (stand) out->slots = SlotsA(lager) > SlotsB(lager) ? SlotsA(lager) : SlotsB(lager);
  else out->slots = SlotsB(lager);
  out->lager = lager;
  int kapazitaet = gm_GetSlotKapazitaet(lager);
  bool farm = IsFarm(g);
  ForEach(lager->first_child, [&](ObjekteINST* ware) {
    if (!stand) {
      bool roh = trennung == Trennung::Rohstoffe ? IsRohstoff(ware->prot, farm) : gm_ObjKind(ware->prot) == 23;
      if (roh != (flag != 0)) return;
    }
    Eintragen(out, ware, gm_GetLagerMenge(lager, ware), kapazitaet);
  });
  return 1;
}

bool IsWaffe(int prot) { return gm_Svc.cmb_IsWaffe && gm_Svc.cmb_IsWaffe(prot); }

}  // namespace

int gm_GetSlotKapazitaet(const ObjekteINST* lager) {
  if (!lager) return 0;
  int stufe = lager->menge;
  if (lager->prot == kKarrenLager) return stufe * 5 + 10;
  return stufe == 3 ? 80 : stufe * 20;
}

int gm_GetLagerMenge(const ObjekteINST* lager, const ObjekteINST* ware) {
  if (!ware) return 0;
  return lager && BehaeltEinenRest(lager->prot) ? ware->menge - 1 : ware->menge;
}

int gm_GetLagerMengeVon(const ObjekteINST* lager, int prot) {
  if (!lager) return 0;
  ObjekteINST* ware = FirstOf(lager->first_child, prot);
  return ware ? gm_GetLagerMenge(lager, ware) : 0;
}

int gm_eval_SlotVoll(const ObjekteINST* lager, int prot, int wanted) {
  if (!lager) return 0;
  GebaeudeINST* g = gm_GetObjektGebaeude(lager);
  if (!g) {
    GM_LOG("gm_eval_SlotVoll(): Lager ist in keinem Gebäude");
    return 0;
  }
  int c = gm_GetSlotKapazitaet(lager);
  if (ObjekteINST* ware = FirstOf(lager->first_child, prot))
    return Min(wanted, Platz(c, gm_GetLagerMenge(lager, ware)));
  // A new good needs a free slot.
  int belegt = 0;
  int slots;
  if (lager->prot == kLagerflaeche) {
    bool farm = IsFarm(g);
    bool roh = IsRohstoff(prot, farm);
    ForEach(lager->first_child, [&](ObjekteINST* o) {
      if (IsRohstoff(o->prot, farm) == roh) ++belegt;
    });
    slots = roh ? SlotsA(lager) : SlotsB(lager);
  } else {
    ForEach(lager->first_child, [&](ObjekteINST*) { ++belegt; });
    slots = SlotsA(lager);
  }
  if (belegt >= slots) return 0;
  return Min(wanted, c);
}

int gm_CalcLagerPlatz(const ObjekteINST* lager, int prot, int wanted) {
  if (!lager) return 0;
  int c = gm_GetSlotKapazitaet(lager);
  if (ObjekteINST* ware = FirstOf(lager->first_child, prot)) return Min(wanted, Platz(c, ware->menge));
  int belegt = 0;
  ForEach(lager->first_child, [&](ObjekteINST*) { ++belegt; });
  if (belegt >= SlotsA(lager)) return 0;
  return Min(wanted, c);
}

int gm_GetLagerBestand(GebaeudeINST* g, gm_LagerListe* out, int flag) {
  return Bestand(g, out, flag, Trennung::Rohstoffe);
}

int gm_GetLagerBestandRoh(GebaeudeINST* g, gm_LagerListe* out, int flag) {
  return Bestand(g, out, flag, Trennung::Kind23);
}

int gm_GetKarrenLadung(ObjekteINST* karren, gm_LagerListe* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (!karren) return 0;
  ObjekteINST* lager = FirstOf(karren->first_child, kKarrenLager);
  if (!lager) return 0;
  out->slots = SlotsA(lager);
  out->lager = lager;
  int kapazitaet = gm_GetSlotKapazitaet(lager);
  ForEach(lager->first_child, [&](ObjekteINST* ware) {
    if (out->anzahl >= kListePlaetze) return;
    Eintragen(out, ware, ware->menge, kapazitaet);
    out->summe_kapazitaet += kapazitaet;
    out->summe_menge += ware->menge;
    out->wert += static_cast<int32_t>(ware->menge * eval_ObjektPreis2Credits(ware->prot, 100));
  });
  return 1;
}

int gm_CalcTragbareMenge(const Spieler* p, int prot, int wanted) {
  int kind = gm_ObjKind(prot);
  if (kind == 9) return wanted;
  if (!p) return 0;
  switch (kind) {
    case 8: case 12: case 18: case 25: case 32: case 34:
      break;
    default:
      return 0;
  }
  if ((p->playermode == 6 || p->playermode == 7) && IsWaffe(prot)) return 0;
  if (prot == 377 || prot == 378) return 0;
  if (ObjekteINST* da = FirstOf(p->inventar, prot)) {
    int e = da->menge;
    if (wanted + e > 3) return e < 3 ? 3 - e : 0;
    return wanted;
  }
  // Kinds of items: prototypes other than money, each counted once.
  std::vector<uint16_t> arten;
  ForEach(p->inventar, [&](ObjekteINST* o) {
    uint16_t prot = o->prot;  // a copy: the record is packed
    if (gm_ObjKind(prot) == 9) return;
    for (uint16_t a : arten)
      if (a == prot) return;
    arten.push_back(prot);
  });
  if (arten.size() >= 6) return 0;
  if (wanted > 3) return 3;
  return wanted < 0 ? 0 : wanted;
}
