// Council decisions and terms: depositions and elections group by group,
// decided at once by the computer players' votes when no human takes part,
// and the start of a term. Every change goes through office requests, each
// waited for before the next decision.
#include <cstddef>
#include <cstdint>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "gm.h"
#include "gm_services.h"

namespace {

enum : int { kGruppeMax = 6, kKeinSchalter = 255 };

// Deposition votes.
enum : int { kFuer = 0, kGegen = 1, kWeder = 2, kKeine = 3 };

Spieler* Person(int32_t id) { return id < 0 ? nullptr : gm_GetSpielerByID(id); }

bool NimmtTeil(const Spieler* p) { return p && p->vitalitaet != 0 && p->kerker == 0; }
bool IsMensch(const Spieler* p) { return p && (p->playermode == 6 || p->playermode == 7); }

// The kind a person applied for, 0 none.
uint8_t Beworben(const Spieler& p) { return p.amt[1]; }

int Gruppe(int gruppe, Amt* out) { return amt_ListAemterByGruppe(gruppe, kGruppeMax, out); }

// The office's record as it is now (a list copy may be stale after a request).
bool Aktuell(int id, Amt* out) { return amt_GetAmtById(id, out) != 0; }

bool HaeltAmtDerListe(int32_t id, int anzahl, const Amt* aemter) {
  if (id < 0) return false;
  for (int i = 0; i < anzahl; ++i)
    if (aemter[i].mplayerid == id) return true;
  return false;
}

bool HatBewerber(const Amt& a) { return a.status == AMT_OFFEN && a.pcount > 0; }

// The persons who applied for the kind, in slot order, at most max.
int Kandidaten(int kind, int max, Spieler** out) {
  int n = 0;
  for (Spieler& p : gm_Spieler) {
    if (n >= max) break;
    if (p.slot != GM_FREE_SLOT && kind != 0 && Beworben(p) == kind) out[n++] = &p;
  }
  return n;
}

void Gunst(const Spieler* von, const Spieler* zu, int wert, cm_RequestCounter* a) {
  a->Nach(cm_RequestChangeGunst(von->id, zu->id, wert, 1));
}

// A deposition decided by the votes of the list's holders.
void EntscheideAbsetzung(const Amt& amt, int anzahl, const Amt* aemter) {
  Spieler* inhaber = Person(amt.mplayerid);
  Spieler* klaeger = Person(amt.msetter);
  if (!inhaber || !klaeger) return;
  Spieler* waehler[kGruppeMax];
  int stimme[kGruppeMax];
  int n = 0, fuer = 0, gegen = 0;
  for (int i = 0; i < anzahl && n < kGruppeMax; ++i) {
    Spieler* w = Person(aemter[i].mplayerid);
    if (!w || w->amtsart == 0 || w->kerker != 0) continue;
    int32_t grund = 0;
    const int s = gm_Svc.ai_CompareCandidates ? gm_Svc.ai_CompareCandidates(w, inhaber, klaeger, &grund) : kKeine;
    waehler[n] = w;
    stimme[n++] = s;
    fuer += s == kFuer;
    gegen += s == kGegen;
  }
  cm_RequestCounter a;
  const bool abgesetzt = fuer > gegen;
  for (int i = 0; i < n; ++i) {
    if (waehler[i] == inhaber) continue;
    if (abgesetzt) {
      if (stimme[i] == kFuer) {
        Gunst(waehler[i], inhaber, -10, &a);
        Gunst(waehler[i], inhaber, -4, &a);
      } else if (stimme[i] == kGegen) {
        Gunst(waehler[i], inhaber, 10, &a);
      } else if (stimme[i] == kWeder) {
        Gunst(waehler[i], inhaber, -4, &a);
      }
    } else {
      if (stimme[i] == kFuer) Gunst(waehler[i], inhaber, -20, &a);
      else if (stimme[i] == kGegen) Gunst(waehler[i], inhaber, 20, &a);
      else if (stimme[i] == kWeder) Gunst(waehler[i], inhaber, 4, &a);
    }
  }
  // The office is not in status 1, so the holder check is skipped.
  if (abgesetzt)
    cm_WaitForRequest(amt_RequestOpenAmt(amt.id));
  else
    cm_WaitForRequest(amt_RequestBesetzeAmt(amt.id, inhaber, kKeinSchalter));
}

// An election among the applicants of an open office.
void EntscheideWahl(const Amt& amt, int anzahl, const Amt* aemter) {
  Spieler* kand[AMT_BEWERBER_MAX];
  const int max = amt.pcount < AMT_BEWERBER_MAX ? amt.pcount : AMT_BEWERBER_MAX;
  const int n = Kandidaten(amt.mamt, max, kand);
  if (n == 0) return;
  Spieler* gewaehlt = kand[0];
  if (n > 1) {
    int32_t ids[AMT_BEWERBER_MAX] = {-1, -1, -1, -1};
    for (int i = 0; i < n; ++i) ids[i] = kand[i]->id;
    int stimmen[AMT_BEWERBER_MAX] = {};
    for (int i = 0; i < anzahl; ++i) {
      Spieler* w = Person(aemter[i].mplayerid);
      if (!w || w->kerker != 0 || !amt_IsWaehler(w, amt.mamt)) continue;
      int32_t wert = 0;
      const int32_t wahl = gm_Svc.ai_VoteForOffice ? gm_Svc.ai_VoteForOffice(amt.id, w, ids, &wert) : -1;
      for (int k = 0; k < n; ++k)
        if (wahl == ids[k]) ++stimmen[k];
    }
    int best = 0;
    for (int k = 0; k < n; ++k)
      if (stimmen[k] > best) best = stimmen[k];
    // A tie goes to the first candidate with the most votes from a random start.
    const int start = ch_rnd(static_cast<uint32_t>(n));
    for (int k = 0; k < n; ++k) {
      const int i = (start + k) % n;
      if (stimmen[i] == best) {
        gewaehlt = kand[i];
        break;
      }
    }
  }
  cm_WaitForRequest(amt_RequestBesetzeAmt(amt.id, gewaehlt, kKeinSchalter));
}

// One group's pass of the session check: 1 a matter, 2 a session needed, 0 nothing.
int PruefeGruppe(int gruppe) {
  Amt liste[kGruppeMax];
  const int n = Gruppe(gruppe, liste);
  bool sache = false, sitzung = false;
  for (int i = 0; i < n; ++i) {
    Amt amt;
    if (!Aktuell(liste[i].id, &amt)) continue;
    if (amt.status == AMT_ABSETZUNG) {
      Spieler* klaeger = Person(amt.msetter);
      Spieler* inhaber = Person(amt.mplayerid);
      if (klaeger && klaeger->vitalitaet != 0 && inhaber && inhaber->vitalitaet != 0) {
        sache = true;
      } else if (klaeger && klaeger->vitalitaet != 0) {
        cm_WaitForRequest(amt_RequestSetAmt(amt.id, nullptr, nullptr, AMT_GESCHLOSSEN, kKeinSchalter));
      } else {
        // Dropped: the holder stays.
        cm_WaitForRequest(amt_RequestSetAmt(amt.id, inhaber, nullptr, AMT_BESETZT, kKeinSchalter));
      }
    } else if (HatBewerber(amt)) {
      for (const Spieler& p : gm_Spieler) {
        if (p.slot == GM_FREE_SLOT || Beworben(p) != amt.mamt) continue;
        sache = true;
        if (IsMensch(&p) && NimmtTeil(&p)) {
          sitzung = true;
          break;
        }
      }
    }
  }
  if (sache && !sitzung) {
    for (int i = 0; i < n && !sitzung; ++i) {
      Amt amt;
      if (!Aktuell(liste[i].id, &amt)) continue;
      const Spieler* h = Person(amt.mplayerid);
      if (IsMensch(h) && NimmtTeil(h)) sitzung = true;
    }
  }
  return sitzung ? 2 : sache ? 1 : 0;
}

}  // namespace

int amt_IsAbsetzungGueltig(int gruppe, int amt_id) {
  Amt amt;
  if (!Aktuell(amt_id, &amt) || amt.status != AMT_ABSETZUNG) return 0;
  const Spieler* klaeger = Person(amt.msetter);
  const Spieler* inhaber = Person(amt.mplayerid);
  if (!NimmtTeil(klaeger) || !inhaber || inhaber->vitalitaet == 0) return 0;
  Amt liste[kGruppeMax];
  const int n = Gruppe(gruppe, liste);
  return HaeltAmtDerListe(klaeger->id, n, liste) ? 1 : 0;
}

int amt_SitzungHatMenschen(int gruppe) {
  Amt liste[kGruppeMax];
  const int n = Gruppe(gruppe, liste);
  bool sache = false, mensch = false;
  for (int i = 0; i < n; ++i) {
    const Amt& amt = liste[i];
    if (amt.status == AMT_ABSETZUNG && amt_IsAbsetzungGueltig(gruppe, amt.id)) sache = true;
    if (HatBewerber(amt)) {
      sache = true;
      for (const Spieler& p : gm_Spieler)
        if (p.slot != GM_FREE_SLOT && Beworben(p) == amt.mamt && IsMensch(&p) && NimmtTeil(&p)) mensch = true;
    }
    const Spieler* h = Person(amt.mplayerid);
    if (IsMensch(h) && NimmtTeil(h)) mensch = true;
  }
  return sache && mensch ? 1 : 0;
}

int amt_CheckSitzungen(void) {
  int ergebnis = 0;
  for (int gruppe = kGruppeMax; gruppe >= 1; --gruppe) {
    const int r = PruefeGruppe(gruppe);
    if (r == 2) {
      ergebnis = 1;
    } else if (r == 1 && ergebnis == 0) {
      Amt liste[kGruppeMax];
      const int n = Gruppe(gruppe, liste);
      amt_AutoWahl(n, liste);
    }
  }
  return ergebnis;
}

void amt_AutoWahl(int anzahl, const Amt* aemter) {
  if (!aemter || anzahl <= 0) return;
  if (anzahl > kGruppeMax) anzahl = kGruppeMax;
  // The voters are the holders as they are when the group is decided.
  Amt liste[kGruppeMax];
  for (int i = 0; i < anzahl; ++i)
    if (!Aktuell(aemter[i].id, &liste[i])) liste[i] = aemter[i];
  for (int i = 0; i < anzahl; ++i) {
    Amt amt;
    if (Aktuell(liste[i].id, &amt) && amt.status == AMT_ABSETZUNG) EntscheideAbsetzung(amt, anzahl, liste);
  }
  for (int i = 0; i < anzahl; ++i) {
    Amt amt;
    if (Aktuell(liste[i].id, &amt) && HatBewerber(amt)) EntscheideWahl(amt, anzahl, liste);
  }
}

void amt_StartAmtsperiode(void) {
  for (int id = 0; id < AMT_ANZAHL; ++id) {
    Amt amt;
    if (!Aktuell(id, &amt)) continue;
    Spieler* inhaber = Person(amt.mplayerid);
    if (inhaber && inhaber->vitalitaet != 0) {
      if (amt.status != AMT_BESETZT) cm_WaitForRequest(amt_RequestSetAmt(id, inhaber, nullptr, AMT_BESETZT, kKeinSchalter));
      continue;
    }
    // An open office whose applicants are cleared below would otherwise keep
    // counting them and could never take an application again: it is opened
    // anew, which resets the count.
    if (amt.status != AMT_OFFEN || amt.pcount != 0) cm_WaitForRequest(amt_RequestOpenAmt(id));
    if (inhaber && inhaber->amtsart != 0) {
      cm_BeginAttributeChange(inhaber, inhaber->id);
      const uint8_t keins = 0;
      cm_AddAttributeValue(1, 1, offsetof(Spieler, amtsart), &keins);
      cm_WaitForRequest(cm_RequestSetAttribute());
    }
  }
  cm_RequestCounter a;
  for (Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT || Beworben(p) == 0) continue;
    cm_BeginAttributeChange(&p, p.id);
    const uint8_t keins = 0;
    cm_AddAttributeValue(1, 1, offsetof(Spieler, amt) + 1, &keins);
    a.Nach(cm_RequestSetAttribute());
  }
  cm_WaitForRequest(a.letzte);
}

void amt_ChangeGunstGruppe(Spieler* p, int gruppe, int wert) {
  if (!p || p->slot == GM_FREE_SLOT || gruppe < 1 || gruppe > 7) return;
  Amt liste[7];
  const int n = gruppe == 7 ? amt_ListGruppe7Aemter(1, 7, liste) : Gruppe(gruppe, liste);
  cm_RequestCounter a;
  for (int i = 0; i < n; ++i) {
    Spieler* h = Person(liste[i].mplayerid);
    if (h && h != p) a.Nach(cm_RequestChangeGunst(p->id, h->id, wert, 1));
  }
}
