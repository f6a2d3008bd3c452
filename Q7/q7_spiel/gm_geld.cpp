// Values, prices and money: base values of the object prototypes with their
// price cache, work values and wages, values of buildings and stocks, cash,
// currencies, wealth, debts, escort costs, productivity and money texts.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "gm_intern.h"

const int32_t gm_WaehrungsWert[5] = {1, 1, 1, 1, 1};

namespace {

int32_t g_difficulty = 2;

// Prototypes whose value is being computed: an ingredient list that leads
// back to one of them is a cycle.
bool g_in_arbeit[GM_MAX_OBJ_PROT];

constexpr int kLagerflaeche = 42;  // storage area of a building
constexpr int kGeldKind = 9;
constexpr uint8_t kWaehrungsZeichen = 17;

bool IsHuman(const Spieler* p) { return p && (p->playermode == 6 || p->playermode == 7); }

// A float result as an int: truncated toward zero, held inside the int range
// (NaN gives 0), so bad data never makes the conversion undefined.
int32_t Ganz(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int32_t Kappen(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

const GebaeudePROT* GebProt(int prot) {
  if (!lpGebaeudePROT || prot < 0 || prot >= GM_MAX_GEB_PROT) return nullptr;
  return &lpGebaeudePROT[prot];
}

const GebaeudePROT* GebProt(const GebaeudeINST* g) { return g ? GebProt(g->prot) : nullptr; }

Spieler* Person(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return nullptr;
  Spieler* p = &gm_Spieler[slot];
  return p->slot == GM_FREE_SLOT ? nullptr : p;
}

ObjekteINST* Live(gm_handle h) {
  ObjekteINST* o = gm_Obj(h);
  return o && o->prot ? o : nullptr;
}

// Calls f for each object of a list; a damaged (circular) list still ends.
template <typename F>
void ForEach(gm_handle head, F f) {
  int n = 0;
  for (ObjekteINST* o = Live(head); o && n < GM_MAX_OBJEKTE; o = Live(o->next), ++n) f(o);
}

ObjekteINST* DirectChild(gm_handle head, int prot) {
  ObjekteINST* found = nullptr;
  ForEach(head, [&](ObjekteINST* o) {
    if (!found && o->prot == prot) found = o;
  });
  return found;
}

// The goods directly in the building's storage area.
template <typename F>
void ForEachWare(const GebaeudeINST* g, F f) {
  if (!g) return;
  ObjekteINST* lager = gm_FindObjektTief(g->inhalt, kLagerflaeche);
  if (lager) ForEach(lager->first_child, f);
}

int WaehrungsWert(int prot) {
  // Every currency is worth one credit; a prototype outside the table of
  // currencies counts as one too, so no division by 0 can follow.
  if (prot >= GM_WAEHRUNG_ERSTE && prot < GM_WAEHRUNG_ERSTE + 5) return gm_WaehrungsWert[prot - GM_WAEHRUNG_ERSTE];
  return 1;
}

int32_t GesetzWert(int law) {
  int32_t rec[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (!gm_Svc.gs_GetGesetz || !gm_Svc.gs_GetGesetz(law, rec)) return 0;
  return rec[6];
}

void Text(char* out, int size, intptr_t text, std::initializer_list<int32_t> args) {
  if (size > 0) out[0] = 0;
  std::vector<int32_t> a(args);
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(out, size, text, static_cast<int>(a.size()), a.data());
}

// Building kinds whose profession class is 10, 11 or 12 (Part tables of the
// professions: kind 19 class 10, kind 4 class 11, kind 16 class 12).
bool IsKlasse10bis12(int geb_kind) { return geb_kind == 19 || geb_kind == 4 || geb_kind == 16; }

// Decimal digits of v with a '.' between the groups of three.
void Gruppiert(int64_t v, char* out, size_t size) {
  char ziffern[24];
  int n = std::snprintf(ziffern, sizeof ziffern, "%lld", static_cast<long long>(v));
  char buf[32];
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) buf[k++] = '.';
    buf[k++] = ziffern[i];
  }
  buf[k] = 0;
  std::snprintf(out, size, "%s", buf);
}

}  // namespace

int gm_GetWaehrung(int stadt) {
  if (stadt < 0 || stadt >= GM_MAX_STAEDTE) return 0;
  return gm_Staedte[stadt].waehrung;
}

int gm_GetDifficulty(void) { return g_difficulty; }

void gm_SetDifficulty(int difficulty) { g_difficulty = difficulty; }

// ---- base values -------------------------------------------------------------

float eval_ObjektPreis2Credits(int prot, int quality) {
  if (!lpObjektePROT || prot < 0 || prot >= GM_MAX_OBJ_PROT) return 0.0f;
  ObjektePROT& o = lpObjektePROT[prot];
  if (o.preis == 0) {
    const int b = o.charge ? o.charge : 1;
    float g = 4.0f;
    const int P = gm_ProdGebaeude[prot];
    if (P > 0 && P < GM_MAX_GEB_PROT) {
      const GebaeudePROT& pp = lpGebaeudePROT[P];
      g = static_cast<float>(pp.arbeiter_wert[0] + pp.arbeiter_wert[1]) * 896.0f / 720.0f;
    }
    float l = static_cast<float>(o.arbeit) / static_cast<float>(b) * g * 0.5f;
    if (o.kind == 23) return l * 2.2f;
    g_in_arbeit[prot] = true;
    for (int i = 0; i < 4 && o.zutaten[i]; ++i) {
      const int z = o.zutaten[i];
      if (z == 0xFFFF || z >= GM_MAX_OBJ_PROT) {
        // A number past the prototype table is as missing as 0xFFFF.
        GM_LOG("eval_ObjektPreis2Credits:Unterobjekt für '%s' nicht vorhanden!!!", o.name);
        continue;
      }
      if (g_in_arbeit[z]) {
        // An ingredient that needs this object again would recurse without
        // end: it adds nothing.
        GM_LOG("eval_ObjektPreis2Credits: Zutaten von '%s' bilden einen Kreis", o.name);
        continue;
      }
      // The cache holds the value at 100 percent; the quality is applied
      // when it is read. Ingredients at the caller's quality would make the
      // cache depend on whichever caller came first, and machines whose
      // panels asked first at other qualities would price goods differently.
      l += eval_ObjektPreis2Credits(z, 100) * static_cast<float>(o.mengen[i]) / static_cast<float>(b);
    }
    g_in_arbeit[prot] = false;
    o.preis = Ganz(l * 0.06875f);
  }
  float v = static_cast<float>(o.preis) * 32.0f * static_cast<float>(quality) / 100.0f;
  if (o.gruppe == 3) v *= 1.5f;
  return v;
}

float gm_GetProdZeitFaktor(int prot) {
  if (!lpObjektePROT || prot < 0 || prot >= GM_MAX_OBJ_PROT) return 0.0f;
  const ObjektePROT& o = lpObjektePROT[prot];
  const GebaeudePROT* p = GebProt(gm_ProdGebaeude[prot]);
  if (!p) return 0.0f;
  const float g = p->arbeiter_wert[0] * 896.0f / 720.0f + p->arbeiter_wert[1] * 896.0f / 720.0f;
  const int b = o.charge ? o.charge : 1;
  return g * static_cast<float>(o.arbeit) / static_cast<float>(b);
}

// ---- work values and wages ---------------------------------------------------

float gm_GetArbeitsWert(const Spieler* p, int geb_prot, int meister, int arbeiter) {
  const GebaeudePROT* gp = GebProt(geb_prot);
  if (!gp) return 0.0f;
  // Indices past the six professions or the two trainings name no value.
  float w = 0.0f;
  if (meister >= 0) w = meister < 6 ? gp->beruf_wert[meister] * 896.0f : 0.0f;
  else if (arbeiter >= 0) w = arbeiter < 2 ? gp->arbeiter_wert[arbeiter] * 896.0f : 0.0f;
  if (IsHuman(p)) w *= 1.0f - static_cast<float>(2 - g_difficulty) * 0.25f;
  return w;
}

float gm_CalcArbeiterLohn(const Spieler* p, int geb_prot, int meister, int arbeiter) {
  const float w = gm_GetArbeitsWert(p, geb_prot, meister, arbeiter);
  return IsKlasse10bis12(gm_GebKind(geb_prot)) ? w * 9.0f : w * 3.0f;
}

int gm_CalcLohnkosten(const GebaeudeINST* g, int slot, int32_t* report) {
  if (!report) return 0;
  std::memset(report, 0, sizeof(int32_t) * GM_LOHNKOSTEN_INTS);
  const GebaeudePROT* gp = GebProt(g);
  const gm_handle h = gm_GebHandle(g);
  if (!gp || !h || !g->prot || g->possessor != slot) return 0;
  const Spieler* besitzer = Person(slot);
  const float prozent = static_cast<float>(g->lohn) / 100.0f;
  int64_t lohn[GM_LOHNKOSTEN_INTS] = {};
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT || p.arbeitsplatz != h) continue;
    bool passt = false;
    // A profession or training byte of 0 is an unused place, not one that
    // persons without a profession or training fill.
    for (int i = 0; i < 6; ++i) {
      if (!gp->berufe[i] || gp->berufe[i] != p.beruf) continue;
      lohn[6 + i] += Ganz(gm_GetArbeitsWert(besitzer, g->prot, i, -1) * prozent);
      passt = true;
    }
    for (int j = 0; j < 2; ++j) {
      if (!gp->ausbildung[j] || gp->ausbildung[j] != p.ausbildung) continue;
      lohn[4 + j] += Ganz(gm_GetArbeitsWert(besitzer, g->prot, -1, j) * prozent);
      passt = true;
    }
    if (!passt) lohn[4] += Ganz(gm_GetArbeitsWert(besitzer, g->prot, -1, 0) * prozent);
  }
  int64_t summe = 0;
  for (int i = 4; i <= 11; ++i) summe += lohn[i];
  for (int i = 4; i <= 11; ++i) report[i] = Kappen(lohn[i]);
  report[3] = report[16] = Kappen(summe);
  const int kind = gm_GebKind(g->prot);
  if (kind == 5) report[10] = g->v77[2];
  if (kind == 7) {
    if (ObjekteINST* k = gm_FindObjektTief(g->inhalt, 232)) report[12] = gm_GetGeld(Live(k->first_child));
    if (ObjekteINST* k = gm_FindObjektTief(g->inhalt, 240)) report[15] = gm_GetGeld(Live(k->first_child));
    report[13] = gm_KBInt(g->kind_block, 1);
    report[14] = gm_KBInt(g->kind_block, 2);
  }
  // The total: the wages and the bank's money and sums (ints 12 to 15).
  report[17] = Kappen(static_cast<int64_t>(report[16]) + report[12] + report[13] + report[14] + report[15]);
  report[18] = g->v77[0];
  if (kind == 22) report[19] = gm_KBInt(g->kind_block, 3);
  report[20] = Kappen(static_cast<int64_t>(report[17]) - report[16]);
  for (int i = 0; i < GM_LOHNKOSTEN_INTS; ++i)
    if (report[i]) return 1;
  return 0;
}

// ---- buildings ---------------------------------------------------------------

int gm_SumGebaeudeAusstattung(const GebaeudeINST* g, int kategorie, int flag) {
  const GebaeudePROT* gp = GebProt(g);
  if (!gp || !g->prot) return 0;
  int summe = 0;
  for (int s = 0; s < 64 && gp->slots[s]; ++s) {
    if (gp->slots[s] == 0xFFFF || gp->ausstattung_kat[s] != kategorie) continue;
    if (gm_FindObjektTief(g->inhalt, gp->slots[s] & 0x7FFF)) summe += gp->ausstattung_wert[s];
  }
  if (flag) summe = static_cast<int>(std::floor(summe * static_cast<double>(g->zustand) / 100.0 + 0.5));
  return summe;
}

int gm_SumProtAusstattung(int geb_prot, int kategorie) {
  const GebaeudePROT* gp = GebProt(geb_prot);
  if (!gp) return 0;
  int summe = 0;
  for (int s = 0; s < 64 && gp->slots[s]; ++s)
    if (gp->slots[s] != 0xFFFF && gp->ausstattung_kat[s] == kategorie) summe += gp->ausstattung_wert[s];
  return summe;
}

int gm_CalcGebaeudeWert(const GebaeudeINST* g, int prozent) {
  const GebaeudePROT* gp = GebProt(g);
  if (!gp || !g->prot) return 0;
  double wert = static_cast<double>(gp->basiswert) * 3840.0;
  const ObjekteINST* raum = nullptr;
  for (int s = 0; s < 64 && gp->slots[s]; ++s) {
    if (gp->slots[s] == 0xFFFF) continue;
    const int prot = gp->slots[s] & 0x7FFF;
    const int kind = gm_ObjKind(prot);
    if (kind == 2 || kind == 6) {
      raum = DirectChild(g->inhalt, prot);
      if (raum) wert += eval_ObjektPreis2Credits(prot, raum->zustand);
    } else if (raum) {
      if (const ObjekteINST* o = DirectChild(raum->first_child, prot)) wert += eval_ObjektPreis2Credits(prot, o->zustand);
    }
  }
  return Ganz(wert * prozent / 100.0);
}

int gm_GetGebaeudeProtPreis(int geb_prot) {
  const GebaeudePROT* gp = GebProt(geb_prot);
  if (!gp) return 0;
  double preis = static_cast<double>(gp->basiswert) * 3840.0;
  for (int s = 0; s < 64 && gp->slots[s]; ++s) {
    const int v = gp->slots[s];
    if (v == 0xFFFF || !(v & 0x8000)) continue;
    preis += eval_ObjektPreis2Credits(v & 0x7FFF, 100);
  }
  return Ganz(preis);
}

int gm_GetBaukosten(const Spieler* p, int geb_prot) {
  const int s = GesetzWert(6);
  double k = gm_GetGebaeudeProtPreis(geb_prot) * (0.8 + 0.1 * (4 - s));
  if (p && p->amtsart == 14) k *= 0.85;
  return Ganz(k);
}

int gm_CalcLagerWert(const GebaeudeINST* g) {
  double wert = 0.0;
  ForEachWare(g, [&](ObjekteINST* w) { wert += eval_ObjektPreis2Credits(w->prot, w->zustand); });
  return Ganz(wert);
}

int gm_CalcBeuteWert(const GebaeudeINST* g, int32_t* out2) {
  if (!out2) return 0;
  out2[0] = out2[1] = 0;
  if (!g || !g->prot) return 0;
  if (Person(g->possessor)) {
    int32_t v = gm_GetVermoegen(g->possessor);
    if (v > 2048000) v = 2048000;
    const double anteil = gm_GebKind(g->prot) == 2 ? 0.07 : 0.03;
    out2[0] = Ganz(v * anteil);
    if (out2[0] < 0) out2[0] = 0;
  }
  double beute = 0.0;
  ForEachWare(g, [&](ObjekteINST* w) {
    int32_t n = Ganz(w->menge * 0.3);
    if (n < 1) n = 1;
    beute += eval_ObjektPreis2Credits(w->prot, 100) * static_cast<double>(n);
  });
  out2[1] = Ganz(beute);
  return 0;
}

int gm_CalcRaubWert(const GebaeudeINST* g, int flag) {
  if (!g || !g->prot) return 0;
  double wert = 0.0;
  const Spieler* p = Person(g->possessor);
  if (p && p->playermode < 10) wert = gm_GetBargeld(p);
  if (flag) ForEachWare(g, [&](ObjekteINST* w) { wert += gm_GetMarktPreis(w->prot, gm_AktStadt); });
  return Ganz(wert);
}

// ---- cash and currencies -------------------------------------------------------

int gm_GetGeld(const ObjekteINST* first) {
  int64_t summe = 0;
  ForEach(gm_ObjHandle(first), [&](ObjekteINST* o) {
    if (gm_ObjKind(o->prot) == kGeldKind) summe += o->menge;
  });
  return Kappen(summe);
}

int gm_GetStadtGeld(const ObjekteINST* first, int stadt) {
  const int w = gm_GetWaehrung(stadt);
  int64_t summe = 0;
  ForEach(gm_ObjHandle(first), [&](ObjekteINST* o) {
    if (o->prot == w && gm_ObjKind(o->prot) == kGeldKind) summe += o->menge;
  });
  return Kappen(summe);
}

int gm_GetBargeld(const Spieler* p) { return p ? gm_GetStadtGeld(Live(p->inventar), gm_AktStadt) : 0; }

int gm_GetSpielerGeld(const Spieler* p) { return p ? gm_GetGeld(Live(p->inventar)) : 0; }

int gm_GetBargeldInStadt(const Spieler* p, int stadt) {
  if (!p) return 0;
  const int w = gm_GetWaehrung(stadt);
  const ObjekteINST* o = w ? DirectChild(p->inventar, w) : nullptr;
  return o ? o->menge : 0;
}

int gm_GetGesamtGeld(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return -1;
  const Spieler* p = gm_GetSpielerByID(gm_Spieler[slot].id);
  return p ? gm_GetSpielerGeld(p) : -1;
}

int gm_Credits2Waehrung(int32_t amount, int stadt) {
  return Ganz(static_cast<double>(amount) / WaehrungsWert(gm_GetWaehrung(stadt)) + 0.5);
}

int gm_Waehrung2Credits(int32_t amount, int stadt) {
  return Kappen(static_cast<int64_t>(amount) * WaehrungsWert(gm_GetWaehrung(stadt)));
}

int gm_Waehrung2CreditsByProt(int32_t amount, int prot) {
  return Kappen(static_cast<int64_t>(amount) * WaehrungsWert(prot));
}

int gm_Credits2WaehrungByProt(int32_t amount, int prot) { return amount / WaehrungsWert(prot); }

int gm_GetVermoegen(int slot) {
  const Spieler* p = Person(slot);
  if (!p) return -1;
  int64_t v = gm_GetBargeld(p);
  if (lpGebaeudeINST) {
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      if (!g.prot || g.owner != slot) continue;
      v += gm_CalcGebaeudeWert(&g, g.zustand);
      v += gm_CalcLagerWert(&g);
    }
  }
  return Kappen(v);
}

int gm_CheckSchulden(Spieler* p, int32_t change) {
  if (!p || p->slot == GM_FREE_SLOT) return 0;
  const int64_t after = static_cast<int64_t>(gm_GetBargeld(p)) + change;
  if (after > 0) return 0;
  const int64_t d = static_cast<int64_t>(gm_GetVermoegen(p->slot)) - after;
  // With nothing left to measure the debt against (d is 0 when wealth and
  // cash after the change are both 0) the ratio is not defined: no debt is
  // no debt, and a debt that no wealth covers is beyond every limit, with
  // nothing to raise.
  if (d <= 0) return after < 0 ? 1 : 0;
  const double anteil = static_cast<double>(-after) / static_cast<double>(d);
  if (!IsHuman(p)) return anteil > 0.2 ? 1 : 0;
  if (anteil <= 0.07) return 0;
  const int32_t betrag = Ganz(static_cast<double>(d) * 0.07);
  char text[512];
  Text(text, sizeof text, 9862, {betrag});
  int32_t erhalten = 0;
  if (gm_Svc.ob_CollectDebt) erhalten = gm_Svc.ob_CollectDebt(p->id, p, betrag, text, sizeof text);
  if (gm_Svc.he_MessageBox) gm_Svc.he_MessageBox(p->id, -1, text, 0, "_NACHRICHTEN_HS_69", nullptr);
  return erhalten <= betrag / 2.0 ? 1 : 0;
}

int gm_CalcGeleitKosten(int32_t value, int level) {
  if (value > 0) {
    if (value < 32000) value = 32000;
    if (value > 256000) value = 256000;
  }
  int prozent;
  switch (level) {
    case 1: prozent = 5; break;
    case 2: prozent = 10; break;
    case 3: prozent = 15; break;
    default: return 0;
  }
  return static_cast<int>(std::lround(static_cast<double>(value) * prozent / 100.0));
}

float gm_CalcProduktivitaet(const GebaeudeINST* g, int count, const int32_t* worker_ids) {
  const GebaeudePROT* gp = GebProt(g);
  if (!gp || !g->prot) return 0.0f;
  const float a = static_cast<float>(gm_SumGebaeudeAusstattung(g, 1, 1));
  const Spieler* meister = gm_GetGebaeudeMeister(g);
  if (!meister) meister = Person(g->possessor);
  const float c = IsHuman(meister) ? meister->talente[1] / 1008.0f : 0.0f;
  float s = 0.0f, h = 0.0f;
  int n = 0;
  for (int i = 0; worker_ids && i < count; ++i) {
    const Spieler* w = gm_GetSpielerByID(worker_ids[i]);
    if (!w) continue;
    ++n;
    if (w->ausbildung == gp->ausbildung[0]) s += 0.3f;
    h += gm_Svc.sim_GetHealthRatio ? gm_Svc.sim_GetHealthRatio(w) : 1.0f;
  }
  // Without a worker that exists there is nothing to average: no workers,
  // no output (rather than 0 / 0).
  if (n == 0) return 0.0f;
  s /= static_cast<float>(n);
  h /= static_cast<float>(n);
  float f = 0.5f;
  if (Person(g->possessor)) f = gm_CalcMittlereGunst(g->possessor, count, worker_ids);
  return ((f - 0.5f) * 0.25f + a / 100.0f + 1.0f + c + static_cast<float>(g->arbeit - 2) * 0.1f) * (s + h);
}

void gm_FormatGeld(int32_t amount, int stadt, char* out, int size) {
  if (!out || size <= 0) return;
  // |INT32_MIN| does not fit an int: the currency amount is formed wide.
  const int64_t betrag = std::llabs(static_cast<int64_t>(amount));
  const int64_t c = static_cast<int64_t>(static_cast<double>(betrag) / WaehrungsWert(gm_GetWaehrung(stadt)) + 0.5);
  const char z = static_cast<char>(kWaehrungsZeichen);
  const size_t n = static_cast<size_t>(size);
  if (c == 0) {
    std::snprintf(out, n, "0%c", z);
    return;
  }
  const char* minus = amount < 0 ? "-" : "";
  if (c < 1000) {
    std::snprintf(out, n, "%s%lld%c", minus, static_cast<long long>(c), z);
    return;
  }
  char gruppen[32];
  Gruppiert(c, gruppen, sizeof gruppen);
  std::snprintf(out, n, "%s%s%c", minus, gruppen, z);
}
