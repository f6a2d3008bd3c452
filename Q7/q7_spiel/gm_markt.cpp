// Towns and markets: the market template and blocks, the calendar curves,
// stock targets, supplies and prices of the goods, the offers of the town
// market and the long-distance markets, random price jumps, the suppliers
// of a good and the road distance.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "ch_rnd.h"
#include "cm.h"
#include "gm_intern.h"

gm_AnbieterTabelle gm_Anbieter;

namespace {

constexpr int kMarktKind = 10;       // building kind of the town market
constexpr int kFernMarktProt = 71;   // building prototype of a long-distance market
constexpr int kStandErster = 146;    // market stall rooms 146..151
constexpr int kStandLetzter = 151;
constexpr int kStandLager = 278;     // storage area of a stall
constexpr int kPotenzial = 255;      // potential storage
constexpr int kLagerflaeche = 42;    // storage area of a building
constexpr int kFernLagerA = 475;     // storages of a long-distance market
constexpr int kFernLagerB = 476;
constexpr int kAuslageKind = 17;     // object kind of a stall's display counter
constexpr int kAuslageOffset = 28;   // its count: the first kind-block byte
constexpr int kAnbieterSlots = 72;   // building slots that can supply a good

// ---- market template -------------------------------------------------------

// One entry of the market template: good, demand weight, the value at
// offset 12, the supply of another town and the stall room that sells it.
struct MarktVorlage {
  uint16_t prot;
  float nachfrage;
  int32_t v12;
  int32_t fremd;
  uint16_t stand;
};

const MarktVorlage kMarktVorlage[GM_MARKT_EINTRAEGE] = {
    {468, 5.0f, 0, 15, 146},   {341, 6.0f, 0, 0, 146},    {342, 3.0f, 0, 0, 146},
    {343, 2.0f, 40, 0, 146},   {344, 1.5f, 40, 0, 146},   {345, 1.2f, 80, 0, 146},
    {346, 1.0f, 80, 0, 146},

    {469, 20.0f, 0, 15, 146},  {347, 6.0f, 0, 0, 146},    {348, 3.0f, 0, 0, 146},
    {349, 2.0f, 40, 0, 146},   {350, 1.5f, 40, 0, 146},   {351, 1.2f, 80, 0, 146},
    {352, 1.0f, 80, 0, 146},

    {470, 10.0f, 0, 15, 147},  {353, 6.0f, 0, 0, 147},    {354, 3.0f, 0, 0, 147},
    {355, 2.0f, 40, 0, 147},   {356, 1.5f, 40, 0, 147},   {357, 1.2f, 80, 0, 147},
    {358, 1.0f, 80, 0, 147},

    {471, 20.0f, 0, 15, 148},  {365, 6.0f, 0, 0, 148},    {366, 3.0f, 0, 0, 148},
    {367, 2.0f, 40, 0, 148},   {368, 1.5f, 40, 0, 148},   {369, 1.2f, 80, 0, 148},
    {370, 1.0f, 80, 0, 148},

    {472, 10.0f, 0, 15, 148},  {371, 6.0f, 0, 0, 148},    {372, 3.0f, 0, 0, 148},
    {373, 2.0f, 40, 0, 148},   {374, 1.5f, 40, 0, 148},   {375, 1.2f, 80, 0, 148},
    {376, 1.0f, 80, 0, 148},

    {473, 10.0f, 0, 15, 147},  {377, 12.0f, 0, 0, 147},   {378, 6.0f, 0, 0, 147},
    {379, 2.0f, 40, 0, 147},   {380, 1.5f, 40, 0, 147},   {381, 1.2f, 80, 0, 147},
    {382, 1.0f, 80, 0, 147},

    {464, 50.0f, -1, 15, 149}, {465, 30.0f, 0, 10, 149},  {466, 20.0f, 0, 10, 149},
    {467, 20.0f, 0, 10, 149},  {458, 20.0f, 0, 20, 149},  {459, 15.0f, 0, 20, 149},
    {460, 20.0f, 0, 20, 149},  {461, 50.0f, 0, 20, 149},  {462, 40.0f, 0, 20, 149},
    {463, 25.0f, 0, 20, 149},

    {474, 50.0f, 0, 15, 151},  {359, 6.0f, 0, 0, 151},    {360, 3.0f, 0, 0, 151},
    {361, 2.0f, 40, 0, 151},   {362, 1.5f, 40, 0, 151},   {363, 1.2f, 80, 0, 151},
    {364, 1.0f, 80, 0, 151},

    {455, 50.0f, 0, 40, 150},  {456, 10.0f, 0, 30, 150},  {457, 10.0f, 0, 30, 150},
};

// ---- objects and buildings ---------------------------------------------------

ObjekteINST* Live(gm_handle h) {
  ObjekteINST* o = gm_Obj(h);
  return o && o->prot ? o : nullptr;
}

// First object of that prototype directly in a list.
ObjekteINST* Child(gm_handle head, int prot) {
  int n = 0;
  for (ObjekteINST* o = Live(head); o && n < GM_MAX_OBJEKTE; o = Live(o->next), ++n)
    if (o->prot == prot) return o;
  return nullptr;
}

int AnzahlIn(gm_handle head) {
  int n = 0;
  for (ObjekteINST* o = Live(head); o && n < GM_MAX_OBJEKTE; o = Live(o->next)) ++n;
  return n;
}

bool IsRohstoff(int prot) {
  int k = gm_ObjKind(prot);
  return k == 23 || k == 37;
}

bool StadtGueltig(int town) { return town >= 0 && town < GM_MAX_MAERKTE; }

GebaeudeINST* Gebaeude(int slot) {
  if (!lpGebaeudeINST) return nullptr;
  GebaeudeINST* g = &lpGebaeudeINST[slot];
  return g->prot ? g : nullptr;
}

// The town market building: the one the last offer update found.
gm_handle g_markt;

GebaeudeINST* SucheMarkt() {
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (GebaeudeINST* g = Gebaeude(i))
      if (gm_GebKind(g->prot) == kMarktKind) return g;
  return nullptr;
}

// The kept market building. A kept handle whose slot no longer holds a market
// (freed, or a reset table) is not followed; the market is then looked up
// again, which also gives prices their stalls before the first offer update
// (after loading a game).
GebaeudeINST* Markt() {
  GebaeudeINST* g = gm_Geb(g_markt);
  if (g && g->prot && gm_GebKind(g->prot) == kMarktKind) return g;
  g = SucheMarkt();
  g_markt = gm_GebHandle(g);
  return g;
}

float Basiswert(int prot) { return eval_ObjektPreis2Credits(prot, 100); }

// ---- command passes -----------------------------------------------------------

void WarteAufGruppe() {
  while (cm_GetRequestGroupStatus() == 0) cm_CommandPass();
}

// ---- stock targets, supplies and prices -----------------------------------------

// The computed stock target of an entry; 0 for raw materials.
float BerechneZiel(int town, const MarktEintrag& e) {
  if (IsRohstoff(e.prot)) return 0.0f;
  if (town == 0) {
    float wert = gm_Svc.sim_GetStadtWert ? gm_Svc.sim_GetStadtWert() : 0.0f;
    return static_cast<float>(static_cast<int32_t>(wert * e.nachfrage * 0.0025f + 0.5f));
  }
  return static_cast<float>(
      static_cast<int32_t>(static_cast<float>(gm_Maerkte[town].einwohner) * e.nachfrage * 0.0005f));
}

// The computed supply of an entry.
int32_t BerechneVersorgung(const MarktEintrag& e) {
  if (e.quellen[0].kind == 0 || !lpGebaeudeINST) return 0;
  int32_t summe = 0;
  for (const MarktQuelle& q : e.quellen) {
    if (q.kind == 0) continue;
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST* g = Gebaeude(i);
      if (g && gm_GebKind(g->prot) == q.kind)
        summe = static_cast<int32_t>(static_cast<float>(summe) + q.gewicht);
    }
  }
  int32_t versorgung = summe / 2;
  // Raw materials keep a stock target of 0: scaling by reference / target
  // would divide by zero, so a supply without a stock target stays unscaled.
  if (e.referenz != 0.0f && e.ziel != 0.0f)
    versorgung = static_cast<int32_t>(static_cast<float>(versorgung) * (e.referenz / e.ziel));
  return versorgung;
}

// The price rule for one entry of a town's block.
float Preisregel(int town, const MarktEintrag& e) {
  const float basis = Basiswert(e.prot);
  ObjekteINST* lager = gm_GetMarktLagerForWare(e.prot);
  if (!lager && town != gm_AktStadt)
    if (GebaeudeINST* fern = gm_GetFernMarkt(town)) lager = gm_FindObjektTief(fern->inhalt, kFernLagerA);
  if (!lager) return basis;

  const ObjekteINST* ware = gm_FindObjektTief(lager->first_child, e.prot);
  const float s = ware ? static_cast<float>(ware->menge) : 0.0f;

  float faktor;
  if (s > e.ziel && gm_ObjKind(e.prot) != 23 && s >= 1.0f) {
    faktor = e.referenz / s;
  } else if (e.ziel != 0.0f) {
    faktor = e.referenz / e.ziel;
  } else {
    // Raw materials keep a stock target and a reference stock of 0: the
    // quotient 0 / 0 would make the price NaN for good. Without a target
    // there is nothing to compare and the factor is 1; a reference above a
    // target of 0 keeps the upper limit the quotient tends to.
    faktor = e.referenz > 0.0f ? 5.0f : e.referenz < 0.0f ? 0.25f : 1.0f;
  }
  if (faktor < 0.25f) faktor = 0.25f;
  if (faktor > 5.0f) faktor = 5.0f;

  const float alt = e.preis;
  if (alt <= 0.0f) return basis < 512.0f ? 512.0f : basis;
  return alt + (basis * faktor - alt) * 0.4f;
}

// ---- offers ------------------------------------------------------------------------

// The offered flags of the current town: every good of the template that a
// building other than the market keeps in its potential storage, and every
// ingredient of such a good.
void BerechneAngebot(const GebaeudeINST* markt, MarktEintrag* e) {
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) e[i].angeboten = 0;
  auto biete = [e](int prot) {
    for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i)
      if (e[i].prot && e[i].prot == prot) e[i].angeboten = 1;
  };
  for (int b = 0; b < GM_MAX_GEBAEUDE; ++b) {
    const GebaeudeINST* g = Gebaeude(b);
    if (!g || g == markt) continue;
    const ObjekteINST* pot = gm_FindObjektTief(g->inhalt, kPotenzial);
    if (!pot) continue;
    for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
      const int prot = e[i].prot;
      if (!prot || !gm_FindObjektTief(pot->first_child, prot)) continue;
      biete(prot);
      if (prot >= GM_MAX_OBJ_PROT) continue;
      const ObjektePROT& p = lpObjektePROT[prot];
      for (int k = 0; k < 4; ++k) {
        const uint16_t z = p.zutaten[k];  // packed: read by value
        if (z == 0) break;
        if (z != 0xFFFF) biete(z);
      }
    }
  }
}

ObjekteINST* Stand(const GebaeudeINST* markt, int raum) { return Child(markt->inhalt, raum); }

// The first child of object kind 17 in a stall: its display counter.
ObjekteINST* Auslage(const ObjekteINST* stand) {
  int n = 0;
  for (ObjekteINST* o = Live(stand->first_child); o && n < GM_MAX_OBJEKTE; o = Live(o->next), ++n)
    if (gm_ObjKind(o->prot) == kAuslageKind) return o;
  return nullptr;
}

uint8_t AlsZaehler(int n) { return static_cast<uint8_t>(n > 255 ? 255 : n); }

// Offers of the current town through commands.
void RequestAngebotHier(int town) {
  GebaeudeINST* markt = SucheMarkt();
  g_markt = gm_GebHandle(markt);
  if (!markt) return;
  MarktEintrag neu[GM_MARKT_EINTRAEGE];
  std::memcpy(neu, gm_Maerkte[town].eintrag, sizeof neu);
  BerechneAngebot(markt, neu);
  cm_RequestCounter anfragen;

  // Stalls without a potential storage get one first: the goods go into it.
  int letzte = -1;
  for (int raum = kStandErster; raum <= kStandLetzter; ++raum) {
    const ObjekteINST* stand = Stand(markt, raum);
    if (stand && !Child(stand->first_child, kPotenzial))
      letzte = anfragen.Nach(cm_RequestSellObjekt(stand->id, -1, kPotenzial, town, 1, 0));
  }
  cm_WaitForRequest(letzte);

  cm_BeginRequestGroup();
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
    const MarktEintrag& e = neu[i];
    if (!e.prot) continue;
    const ObjekteINST* stand = Stand(markt, e.stand_raum);
    const ObjekteINST* pot = stand ? Child(stand->first_child, kPotenzial) : nullptr;
    if (!pot) continue;
    const ObjekteINST* da = Child(pot->first_child, e.prot);
    if (e.angeboten && !da)
      anfragen.Nach(cm_RequestSellObjekt(pot->id, -1, e.prot, town, 1, 0));
    else if (!e.angeboten && da)
      anfragen.Nach(cm_RequestKillObjekt(pot->id, -1, da->id));
  }
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i)
    if (neu[i].prot) anfragen.Nach(cm_RequestSetMarktEintrag(town, &neu[i]));
  cm_EndRequestGroup();
  WarteAufGruppe();

  // The display counters are only raised.
  for (int raum = kStandErster; raum <= kStandLetzter; ++raum) {
    ObjekteINST* stand = Stand(markt, raum);
    if (!stand) continue;
    ObjekteINST* zaehler = Auslage(stand);
    const ObjekteINST* pot = Child(stand->first_child, kPotenzial);
    if (!zaehler || !pot) continue;
    const uint8_t n = AlsZaehler(AnzahlIn(pot->first_child));
    if (n <= zaehler->kind_block[0]) continue;
    cm_BeginAttributeChange(zaehler, zaehler->id);
    cm_AddAttributeDiff(1, 1, kAuslageOffset, &n);
    anfragen.Nach(cm_RequestChangeAttribute());
  }
}

// Offers of another town's long-distance market through commands.
void RequestAngebotFern(int town) {
  GebaeudeINST* fern = gm_GetFernMarkt(town);
  if (!fern) return;
  const ObjekteINST* lager_a = gm_FindObjektTief(fern->inhalt, kFernLagerA);
  const ObjekteINST* lager_b = gm_FindObjektTief(fern->inhalt, kFernLagerB);
  if (!lager_a || !lager_b) return;
  cm_RequestCounter anfragen;
  cm_BeginRequestGroup();
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
    MarktEintrag e = gm_Maerkte[town].eintrag[i];
    if (!e.prot) continue;
    if (gm_FindObjektTief(lager_a->first_child, e.prot) || gm_FindObjektTief(lager_b->first_child, e.prot)) {
      if (e.phase == 0) e.phase = static_cast<uint8_t>(ch_rnd(255));
      else e.phase = static_cast<uint8_t>(e.phase + 24 + ch_rnd(8));
      e.angeboten = e.phase <= 128 ? 1 : 0;
    } else {
      e.angeboten = 0;
    }
    anfragen.Nach(cm_RequestSetMarktEintrag(town, &e));
  }
  cm_EndRequestGroup();
  WarteAufGruppe();
}

// ---- the update of one town ----------------------------------------------------

// The end point of a curve: its first point whose successor's year is not
// larger than its own, point 9 at the latest.
int EndPunkt(const StadtKurvenPunkt* k) {
  int e = 0;
  while (e < 9 && k[e + 1].jahr > k[e].jahr) ++e;
  return e;
}

int32_t Interpoliere(const StadtKurvenPunkt& p, const StadtKurvenPunkt& q, int jahr, int monat) {
  // The years of p and q differ (q follows p before the end point). Wide
  // intermediates: the product of a long span and a large step stays exact.
  const int64_t zaehler = (static_cast<int64_t>(jahr - p.jahr) * 12 + monat) *
                          (static_cast<int64_t>(q.wert) - p.wert);
  const int64_t nenner = static_cast<int64_t>(q.jahr - p.jahr) * 12;
  return static_cast<int32_t>(p.wert + zaehler / nenner);
}

void UpdateMarkt(int town, const GameTime* t) {
  GameDate d;
  gm_GetCalendarDate(t, &d);
  MarktBlock& b = gm_Maerkte[town];
  const StadtEintrag& s = gm_Staedte[town];
  b.einwohner = static_cast<int32_t>(
      static_cast<int64_t>(gm_GetKurvenWert(s.einwohner, d.year, d.month)) * b.einwohner_faktor / 1000);
  b.prunk = static_cast<int32_t>(static_cast<int64_t>(gm_GetKurvenWert(s.prunk, d.year, d.month)) *
                                 b.prunk_faktor / 1000);

  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
    MarktEintrag& e = b.eintrag[i];
    if (e.prot) {
      if (!IsRohstoff(e.prot)) e.ziel = e.ziel + (BerechneZiel(town, e) - e.ziel) * 0.5f;
      e.versorgung = town == gm_AktStadt ? BerechneVersorgung(e) : e.versorgung_fremd;
      e.preis = Preisregel(town, e);
      if (e.quellen[0].kind != 0) e.ziel = static_cast<float>(e.versorgung);
    }
    e.produziert = 0;
    e.verbraucht = 0;
    e.in_karren = 0;
    e.aus_karren = 0;
  }
  if (!cm_IsNetworked()) {
    gm_RequestMarktUpdate(town);
    gm_RandomMarktPreise(town);
  }
}

}  // namespace

// ---- market blocks ---------------------------------------------------------

void gm_InitMarktBloecke(void) {
  for (int m = 0; m < GM_MAX_MAERKTE; ++m) {
    MarktBlock& b = gm_Maerkte[m];
    std::memset(&b, 0, sizeof b);
    if (m < GM_MAX_STAEDTE) {
      b.einwohner = gm_Staedte[m].einwohner[0].wert;
      b.prunk = gm_Staedte[m].prunk[0].wert;
    }
    b.einwohner_faktor = 1000;
    b.prunk_faktor = 1000;
    for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
      const MarktVorlage& v = kMarktVorlage[i];
      MarktEintrag& e = b.eintrag[i];
      e.prot = v.prot;
      e.nachfrage = v.nachfrage;
      e.v12 = v.v12;
      e.versorgung_fremd = v.fremd;
      e.stand_raum = v.stand;
    }
  }
}

int gm_GetKurvenWert(const StadtKurvenPunkt* k, int jahr, int monat) {
  if (!k) return 0;
  const int e = EndPunkt(k);
  // A curve of a single point (its end point is the first one) has no point
  // before its end: its value is the first point's, where the rule would
  // read the point before the table.
  if (e == 0) return k[0].wert;
  int j = 0;
  while (j < e && k[j].jahr < jahr) ++j;
  if (j >= e - 1) return k[e - 1].wert;
  if (jahr == k[j].jahr) return Interpoliere(k[j], k[j + 1], jahr, monat);
  if (j > 0) return Interpoliere(k[j - 1], k[j], jahr, monat);
  return k[0].wert;
}

void gm_UpdateMaerkte(void) {
  for (int town = 0; town < GM_MAX_STAEDTE; ++town) {
    if (!gm_Staedte[town].name[0]) break;
    UpdateMarkt(town, &gm_CurrentTime);
  }
}

void gm_InitMarktPreise(int town) {
  if (!StadtGueltig(town)) return;
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
    MarktEintrag& e = gm_Maerkte[town].eintrag[i];
    e.v12 = kMarktVorlage[i].v12;
    e.versorgung_fremd = kMarktVorlage[i].fremd;
    if (!e.prot) continue;
    if (!IsRohstoff(e.prot)) e.ziel = BerechneZiel(town, e);
    else e.versorgung = BerechneVersorgung(e);
    e.preis = Basiswert(e.prot);
    e.referenz = e.ziel;
  }
}

MarktEintrag* gm_GetMarktEintrag(int town, int prot) {
  if (!StadtGueltig(town)) return nullptr;
  for (MarktEintrag& e : gm_Maerkte[town].eintrag)
    if (e.prot == prot) return &e;
  return nullptr;
}

float gm_CalcMarktPreis(int town, int index) {
  if (!StadtGueltig(town) || index < 0 || index >= GM_MARKT_EINTRAEGE) return -1.0f;
  return Preisregel(town, gm_Maerkte[town].eintrag[index]);
}

float gm_CalcMarktPreisByProt(int town, int prot) {
  const MarktEintrag* e = gm_GetMarktEintrag(town, prot);
  return e ? Preisregel(town, *e) : -1.0f;
}

float gm_GetMarktPreis(int prot, int town) {
  const MarktEintrag* e = gm_GetMarktEintrag(town, prot);
  return e ? e->preis : Basiswert(prot);
}

GebaeudeINST* gm_GetMarktGebaeude(void) { return Markt(); }

int gm_ObjectsAvailble(int town) {
  if (!StadtGueltig(town) || town != gm_AktStadt) return 0;
  GebaeudeINST* markt = SucheMarkt();
  g_markt = gm_GebHandle(markt);
  if (!markt) {
    GM_LOG("gm_ObjectsAvailble(): Kein Markt");
    return 0;
  }
  MarktEintrag* e = gm_Maerkte[town].eintrag;
  BerechneAngebot(markt, e);
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
    if (!e[i].prot || !e[i].angeboten) continue;
    const ObjekteINST* stand = Stand(markt, e[i].stand_raum);
    const ObjekteINST* pot = stand ? Child(stand->first_child, kPotenzial) : nullptr;
    if (pot && !Child(pot->first_child, e[i].prot)) gm_AllocObjekt(pot->id, e[i].prot, 1);
  }
  for (int raum = kStandErster; raum <= kStandLetzter; ++raum) {
    ObjekteINST* stand = Stand(markt, raum);
    if (!stand) continue;
    ObjekteINST* zaehler = Auslage(stand);
    const ObjekteINST* pot = Child(stand->first_child, kPotenzial);
    if (zaehler) zaehler->kind_block[0] = AlsZaehler(pot ? AnzahlIn(pot->first_child) : 0);
  }
  return 1;
}

void gm_RequestMarktUpdate(int town) {
  if (!StadtGueltig(town) || !lpGebaeudeINST || !lpObjektePROT) return;
  if (town == gm_AktStadt) RequestAngebotHier(town);
  else RequestAngebotFern(town);
}

void gm_RandomMarktPreise(int town) {
  (void)town;  // the jumps go to the current town's market
  if (!StadtGueltig(gm_AktStadt)) return;
  if (ch_rnd(2) == 0) return;
  const int spruenge = ch_rnd(2);
  for (int n = 0; n < spruenge; ++n) {
    const MarktEintrag& e = gm_Maerkte[gm_AktStadt].eintrag[ch_rnd(61)];
    if (!e.prot || !e.angeboten) continue;
    const float faktor = ch_rnd(2) == 0 ? 1.5f : 0.5f;
    MarktEintrag neu = e;
    neu.referenz = e.ziel * faktor;
    neu.preis = Basiswert(e.prot) * faktor;
    cm_RequestChangeMarktEintrag(gm_AktStadt, &neu);
  }
}

ObjekteINST* gm_GetMarktLagerForWare(int prot) {
  const GebaeudeINST* markt = Markt();
  if (!markt) return nullptr;
  for (int raum = kStandErster; raum <= kStandLetzter; ++raum) {
    const ObjekteINST* stand = Stand(markt, raum);
    if (!stand) return nullptr;
    if (gm_FindObjektTief(stand->first_child, prot)) return Child(stand->first_child, kStandLager);
  }
  return nullptr;
}

GebaeudeINST* gm_GetFernMarkt(int town) {
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = Gebaeude(i);
    if (g && g->prot == kFernMarktProt && gm_KBInt(g->kind_block, 1) == town) return g;
  }
  return nullptr;
}

int gm_FindWarenAnbieter(int prot) {
  gm_Anbieter.anzahl = 0;
  if (!lpGebaeudeINST || !lpObjektePROT || !lpObjekteINST) return 1;
  const GebaeudeINST* markt = Markt();
  const float marktpreis = gm_GetMarktPreis(prot, gm_AktStadt);
  for (int i = 0; i < kAnbieterSlots; ++i) {
    GebaeudeINST* g = Gebaeude(i);
    if (!g) continue;
    gm_WarenAnbieter a{};
    a.gebaeude = g;
    if (g == markt) {
      a.lager = gm_GetMarktLagerForWare(prot);
      a.ware = a.lager ? gm_FindObjektTief(a.lager->first_child, prot) : nullptr;
      if (!a.ware) continue;
      a.menge = a.ware->menge - 1;
    } else {
      const ObjekteINST* pot = gm_FindObjektTief(g->inhalt, kPotenzial);
      const bool potenzial = pot && gm_FindObjektTief(pot->first_child, prot);
      ObjekteINST* lager = gm_FindObjektTief(g->inhalt, kLagerflaeche);
      ObjekteINST* ware = lager ? gm_FindObjektTief(lager->first_child, prot) : nullptr;
      if (!potenzial && !ware) continue;
      if (ware) {
        a.lager = lager;
        a.ware = ware;
        const int rest = gm_GetLagerMenge(lager, ware) - gm_GetSlotKapazitaet(lager) * ware->kind_block[1] / 4;
        a.menge = rest > 0 ? rest : 0;
      } else {
        a.flag = 1;  // kept only in the potential storage
      }
    }
    a.preis = marktpreis * g->preisfaktor;
    gm_Anbieter.eintrag[gm_Anbieter.anzahl++] = a;
  }
  // Selection sort, highest price first.
  for (int i = 0; i + 1 < gm_Anbieter.anzahl; ++i) {
    int best = i;
    for (int j = i + 1; j < gm_Anbieter.anzahl; ++j)
      if (gm_Anbieter.eintrag[j].preis > gm_Anbieter.eintrag[best].preis) best = j;
    if (best != i) std::swap(gm_Anbieter.eintrag[i], gm_Anbieter.eintrag[best]);
  }
  return 0;
}

float gm_CalcWegDistanz(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy) * 2.9081633f;
}
