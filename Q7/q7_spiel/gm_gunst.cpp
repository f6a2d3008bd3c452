// Favour between persons, the church's indulgence ranking and the scores of
// the dynasty heads.
#include <cstring>

#include "amt.h"
#include "cm.h"
#include "gm_intern.h"

namespace {

constexpr int kAusstattungGunst = 4;   // fitting category that raises favour

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }

// The record starts zeroed, so any field the lookup leaves unwritten reads as 0.
Amtsart Art(int kind) {
  Amtsart a{};
  amt_GetAmtsart(kind, &a);
  return a;
}

// Reads 0 when the law service is not installed or reports failure, so a comparison with a nonzero
// law value then fails.
int GesetzWert(int law) {
  int32_t rec[9] = {};
  if (!gm_Svc.gs_GetGesetz || !gm_Svc.gs_GetGesetz(law, rec)) return 0;
  return rec[6];
}

bool Aktiv(const Spieler* p, int prot) { return gm_Svc.ob_IsUseObjActive && gm_Svc.ob_IsUseObjActive(p, prot); }

float Klemme(float v) { return v < 0.0f ? 0.0f : v > 100.0f ? 100.0f : v; }

// What the effective favour of a person takes from that person alone: its
// fittings, usable items and illnesses. Computed once when many favours of
// the same person are needed.
struct gm_GunstQuelle {
  const Spieler* a;
  float f;                     // category-4 fittings
  bool item[8];                // 341, 349, 343, 351, 345, 357, 358, 363
  int krank5, krank8;          // severities
  float prestige_faktor;       // law 2
};

// The order fixes the indices of gm_GunstQuelle::item, which GunstMit reads by position: a new
// entry in the middle would shift every bonus after it.
const int kItems[8] = {341, 349, 343, 351, 345, 357, 358, 363};

// Dereferences a unchecked. The result is a snapshot: fittings, items or illnesses that change
// later show only after Quelle runs again.
gm_GunstQuelle Quelle(const Spieler* a) {
  gm_GunstQuelle q{};
  q.a = a;
  if (const GebaeudeINST* w = gm_Geb(a->wohnsitz)) q.f += static_cast<float>(gm_SumGebaeudeAusstattung(w, kAusstattungGunst, 1));
  if (a->amtsart && Art(a->amtsart).gruppe == 4) {
    if (const GebaeudeINST* r = gm_GetStadtGebaeude(1))
      q.f += static_cast<float>(gm_SumGebaeudeAusstattung(r, kAusstattungGunst, 1));
  }
  if (a->sonderamt >= 30 && a->sonderamt <= 33) {
    // Kinds 30 to 33 map to the numbers 2 to 5. The building counts only while bit 0 of its flags
    // is clear.
    const GebaeudeINST* z = gm_GetStadtGebaeude(a->sonderamt - 28);
    if (z && !(z->flags & 1)) q.f += static_cast<float>(gm_SumGebaeudeAusstattung(z, kAusstattungGunst, 1));
  }
  for (int i = 0; i < 8; ++i) q.item[i] = Aktiv(a, kItems[i]);
  q.krank5 = gm_GetKrankheit(a, 5);
  q.krank8 = gm_GetKrankheit(a, 8);
  q.prestige_faktor = GesetzWert(2) == 2 ? 0.75f : 1.0f;
  return q;
}

// Result in percent, 0 to 100. The base is the stored favour of a towards b; a's own bonuses and
// illnesses then shift it.
float GunstMit(const gm_GunstQuelle& q, const Spieler* b, int flag) {
  const Spieler* a = q.a;
  if (a == b) return 100.0f;
  // The slots come from pointer distance, so both persons must be elements of gm_Spieler; a copy
  // would index outside gm_Gunst.
  const int sa = a - gm_Spieler, sb = b - gm_Spieler;
  // Maps the stored range to percent: -127 gives 0, 0 gives about 49.8, 127 about 99.6. The
  // fittings are added afterwards, so h may pass 100 here.
  float h = (static_cast<float>(gm_Gunst[sa][sb]) + 127.0f) / 255.0f * 100.0f + q.f;
  // Without an office b's kind is 0, whose record has a prestige too.
  const Amtsart art = Art(b->amtsart);
  if (flag) {
    const float r = art.gewicht * q.prestige_faktor;
    h = a->konfession == b->konfession ? h + r : h - r;
    // Clamping here, before the items and illnesses, changes the result: 95 + 20 is cut to 100,
    // and an illness costing 6 then leaves 94; clamped only at the end it would stay 100.
    h = Klemme(h);
  }
  if (b->amtsart) {
    // The level of b's office picks which of a's items help, and the bonuses of one band add up:
    // items 0 and 1 together give 20 points at level 2.
    const int level = art.level;
    if (level >= 1 && level <= 3) {
      if (q.item[0]) h += 10.0f;
      if (q.item[1]) h += 10.0f;
    } else if (level >= 4 && level <= 7) {
      if (q.item[2]) h += 10.0f;
      if (q.item[3]) h += 8.0f;
    } else if (level == 8 || level == 9) {
      if (q.item[4]) h += 7.0f;
      if (q.item[5]) h += 7.0f;
      if (q.item[6]) h += 15.0f;
    }
  }
  if (q.item[7]) {
    const GebaeudeINST* w = gm_Geb(b->arbeitsplatz);
    // Counts only if b works in a building that a possesses; possessor is a slot, hence the
    // comparison with sa.
    if (w && w->prot && w->possessor == sa) h += 7.0f;
  }
  if (q.krank5 && a->geschlecht != b->geschlecht) h -= 3.0f * static_cast<float>(q.krank5);
  if (q.krank8) h -= 3.0f * static_cast<float>(q.krank8);
  return Klemme(h);
}

}  // namespace

int gm_GetGunst(int a, int b) {
  // Tested before the range check, so two equal slots give 127 even outside the table. This is the
  // raw stored scale, not the percent of gm_CalcGunst.
  if (a == b) return 127;
  if (a < 0 || a >= GM_MAX_SPIELER || b < 0 || b >= GM_MAX_SPIELER) return 0;
  return gm_Gunst[a][b];
}

float gm_CalcGunst(int a, int b, int flag) {
  if (a == b) return 100.0f;
  // A slot outside the table has no favour at all.
  if (a < 0 || a >= GM_MAX_SPIELER || b < 0 || b >= GM_MAX_SPIELER) return 0.0f;
  const gm_GunstQuelle q = Quelle(&gm_Spieler[a]);
  return GunstMit(q, &gm_Spieler[b], flag);
}

// Returns a fraction, not percent: favours of 60 and 80 give 0.7. With nobody to average it
// returns 0.5, which gm_CalcProduktivitaet treats as neutral because it uses f - 0.5.
float gm_CalcMittlereGunst(int a, int count, const int32_t* ids) {
  if (a < 0 || a >= GM_MAX_SPIELER || !ids) return 0.5f;
  const gm_GunstQuelle q = Quelle(&gm_Spieler[a]);
  float summe = 0.0f;
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (ids[i] == -1) continue;
    const Spieler* p = gm_GetSpielerByID(ids[i]);
    if (!p) continue;
    summe += GunstMit(q, p, 0) / 100.0f;
    ++n;
  }
  return n ? summe / static_cast<float>(n) : 0.5f;
}

void gm_ChangeGunstAlle(int slot, int amount) {
  if (slot < 0 || slot >= GM_MAX_SPIELER || !Used(gm_Spieler[slot])) return;
  cm_RequestCounter anfragen;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    if (gm_Spieler[s].playermode == 0) continue;
    // The favour command names persons by id: slots would name others.
    anfragen.Nach(cm_RequestChangeGunst(gm_Spieler[slot].id, gm_Spieler[s].id, amount, 1));
  }
}

int gm_CheckGunstChance(int a, int b, float c, float d) {
  // No divisor, no chance (rather than a division by zero).
  if (d == 0.0f) return 0;
  // The 0.15 is a handicap on the draw: with favour 60 and c equal to d, the draw must be below
  // 0.45.
  return gm_rndfloat() + 0.15f < gm_CalcGunst(a, b, 1) / 100.0f * c / d ? 1 : 0;
}

int gm_GetAblassRang(int slot, int zusatz) {
  if (slot < 0 || slot >= GM_MAX_SPIELER) return 0;
  // Summed in 64 bits so that a large zusatz cannot overflow; the stored points stay unchanged.
  const int64_t punkte = static_cast<int64_t>(gm_Spieler[slot].werte[7]) + zusatz;
  int rang = 1;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    const Spieler& p = gm_Spieler[s];
    if (s == slot || !Used(p) || p.playermode >= 10) continue;
    // Ties count against the person: 50 points against 70, 50 and 20 give rank 3.
    if (p.werte[7] >= punkte) ++rang;
  }
  return rang;
}

void gm_GetAblassTop5(int32_t* ids_out5, int32_t* punkte_out5) {
  int32_t ids[5], punkte[5];
  int n = 0;
  for (int i = 0; i < 5; ++i) ids[i] = GM_ABLASS_LEER, punkte[i] = 0;
  for (const Spieler& p : gm_Spieler) {
    if (!Used(p) || p.playermode >= 10) continue;
    // Slot order: a later person needs more points to pass an earlier one.
    int at = n;
    while (at > 0 && punkte[at - 1] < p.werte[7]) --at;
    if (at >= 5) continue;
    // Shifts from the back so that no entry is overwritten before it is copied; once five are
    // held, the last one drops out. After 30 and 10, a 20 gets at = 1 and moves the 10 to place 2.
    for (int j = (n < 5 ? n : 4); j > at; --j) ids[j] = ids[j - 1], punkte[j] = punkte[j - 1];
    ids[at] = p.id;
    punkte[at] = p.werte[7];
    if (n < 5) ++n;
  }
  for (int i = 0; i < 5; ++i) {
    if (ids_out5) ids_out5[i] = ids[i];
    if (punkte_out5) punkte_out5[i] = punkte[i];
  }
}

// Works in two passes, because trend and punkte need the largest wealth among all heads. rows8
// needs room for eight rows; rows past the count are left untouched, and a null rows8 yields the
// count alone.
void gm_CalcSpielerWertung(int* count, gm_Wertung* rows8) {
  int n = 0;
  const Spieler* koepfe[8];
  for (const Spieler& p : gm_Spieler) {
    if (n == 8) break;
    if (Used(p) && p.playermode >= 5 && p.playermode <= 7) koepfe[n++] = &p;
  }
  if (count) *count = n;
  if (!rows8) return;
  // Starting at 1, with each wealth raised to at least 1, keeps the division for trend defined.
  int32_t w_max = 1;
  for (int i = 0; i < n; ++i) {
    const Spieler* k = koepfe[i];
    gm_Wertung& r = rows8[i];
    r = gm_Wertung{};
    r.slot = k->slot;
    int talente = 0;
    for (uint8_t t : k->talente) talente += t;
    r.talente = static_cast<float>(talente) / 1260.0f;
    r.stand = static_cast<float>(k->stand) / 6.0f;
    // The guards matter: kind 0 has a record of its own, whose level must not count for someone
    // without an office.
    const int stufe = (k->amtsart ? Art(k->amtsart).level : 0) + (k->sonderamt ? Art(k->sonderamt).level : 0);
    r.amt = static_cast<float>(stufe) / 13.0f;
    const gm_GunstQuelle q = Quelle(k);
    float summe = 0.0f;
    int andere = 0;
    for (const Spieler& p : gm_Spieler) {
      if (&p == k || !Used(p) || p.playermode < 4 || p.playermode > 7) continue;
      summe += GunstMit(q, &p, 1) / 100.0f;
      ++andere;
    }
    // Nobody to ask: no reputation (rather than 0 / 0).
    r.ansehen = andere ? summe / static_cast<float>(andere) : 0.0f;
    r.vermoegen = gm_GetVermoegen(k->slot);
    if (r.vermoegen < 1) r.vermoegen = 1;
    if (r.vermoegen > w_max) w_max = r.vermoegen;
  }
  for (int i = 0; i < n; ++i) {
    gm_Wertung& r = rows8[i];
    r.trend = static_cast<float>(r.vermoegen) / static_cast<float>(w_max);
    // The weights add up to 1 (three times 0.15, then 0.3 and 0.25), so changing one alters the
    // scale of summe.
    r.summe = (r.stand + r.amt + r.ansehen) * 0.15f + r.trend * 0.3f + r.talente * 0.25f;
    // Scaled by the richest head's wealth, not the player's own: a summe of 0.5 with w_max 2000000
    // gives about 100 points.
    r.punkte = static_cast<int32_t>(static_cast<double>(r.summe) * w_max * 0.0001);
    GM_LOG("player %i: sum:%f points:%i verm\xC3\xB6gen:%i vermoegen_trend:%f ansehen:%f talente:%f amt:%f", r.slot,
           static_cast<double>(r.summe), r.punkte, r.vermoegen, static_cast<double>(r.trend),
           static_cast<double>(r.ansehen), static_cast<double>(r.talente), static_cast<double>(r.amt));
  }
}
