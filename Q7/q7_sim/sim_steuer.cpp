// The town's round economy: taxes, salaries, the dwelling fee, the wealth
// comparison, the religion law and the church collection; and the laws'
// records that the model reads. Every transfer and every change of a record
// is a request, so every machine applies the same.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "gm.h"
#include "ls_intern.h"
#include "sim_intern.h"

namespace {

// Laws read by the round.
enum : int {
  kGesetzReligion = 2,
  kGesetzWohngeld = 5,
  kGesetzEinkommen = 8,
  kGesetzZunft = 9,
  kGesetzAbgabe = 10,
  kGesetzHandel = 11,
  kGesetzVierte = 12,
  kGesetzGehalt = 14,
};
enum : int { kKeinPlatz = -1 };

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }
bool Alive(const Spieler& p) { return Used(p) && p.vitalitaet != 0 && p.playermode != 15; }
// Kinds 6 to 8 (the human players and their relatives) stay out of the
// religion law and the collection.
bool Gemeinde(const Spieler& p) { return p.playermode < 10 && (p.playermode < 6 || p.playermode > 8); }

Spieler* BySlot(int slot) {
  if (slot < 0 || slot >= GM_MAX_SPIELER || !Used(gm_Spieler[slot])) return nullptr;
  return &gm_Spieler[slot];
}

int32_t Gesetz(int law) {
  int32_t rec[9] = {};
  if (!gm_Svc.gs_GetGesetz || !gm_Svc.gs_GetGesetz(law, rec)) return 0;
  return rec[6];
}

// The requests of a round step: a command pass once more than CM_PASS_AFTER
// went out since the last one, checked between persons.
int g_seit_pass = 0;
int Count(int index) {
  if (index >= 0) ++g_seit_pass;
  return index;
}
void PassIfDue() {
  if (g_seit_pass > CM_PASS_AFTER) {
    cm_CommandPass();
    g_seit_pass = 0;
  }
}

// Type 23: the field's new value.
template <typename T>
int SetField(void* rec, int32_t id, int offset, const T& value) {
  if (!cm_BeginAttributeChange(rec, id)) return -1;
  if (cm_AddAttributeValue(sizeof(T), 1, offset, &value)) return -1;
  return Count(cm_RequestSetAttribute());
}

int Geld(int32_t ziel, int32_t quelle, int32_t betrag) {
  if (betrag <= 0) return -1;
  return Count(cm_RequestMoveCreditsUnchecked(ziel, quelle, gm_AktStadt, betrag));
}

int Glaube(const Spieler& p, float change) {
  return Count(cm_RequestChangeFloat(p.id, offsetof(Spieler, glaube), change));
}

int32_t KasseId() {
  const ObjekteINST* kasse = gm_GetStadtGebaeudeKasse(1);
  return kasse ? kasse->id : -1;
}

int32_t GebId(gm_handle h) {
  const GebaeudeINST* g = gm_Geb(h);
  return g && g->prot ? g->id : -1;
}

// A standing Zunft house of the profession class: the building kind of the
// class's Zunft, its flag bit 0 clear.
bool HatZunfthaus(int klasse) {
  int kind = 0;
  switch (klasse) {
    case 1: kind = 24; break;
    case 2: kind = 25; break;
    case 3: kind = 26; break;
    case 5: kind = 23; break;
    default: return false;
  }
  if (!lpGebaeudeINST) return false;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (g.prot && sim_GebKind(g.prot) == kind && !(g.flags & 1)) return true;
  }
  return false;
}

// The richest living person of the round; machine-local, each machine
// works it out from the same records.
struct Reichster {
  bool gueltig = false;
  int32_t runde = 0;
  int slot = kKeinPlatz;
  int32_t id = -1;
  int32_t vermoegen = 3200;
};
Reichster g_reichster;

// One tax round's bill. With requests off (a machine that does not run the
// round's simulation) the bill and the totals are worked out and nothing
// is requested: the simulating machine requests every change once.
struct Runde {
  int64_t summe[SIM_STEUER_KINDS] = {};
};

int Bilanz(int slot, sim_Bilanz* out, int flags, bool requests, Runde* runde) {
  sim_Bilanz bill;
  std::memset(&bill, 0, sizeof bill);
  if (out) *out = bill;
  Spieler* p = BySlot(slot);
  if (!p || !Alive(*p) || sim_IsChild(slot)) return 0;
  const int32_t kasse = KasseId();
  const bool pay = requests && (flags & SIM_BILANZ_PAY);
  const bool totals = (flags & SIM_BILANZ_TOTALS) != 0;
  int n = 0;
  // An entry for a base above 0: rate % of the base. Whole-number
  // arithmetic, so a rate of 12 on 2000 is exactly 240 on every machine.
  auto posten = [&](int art, int law, int64_t basis) -> int32_t {
    if (basis <= 0 || n >= SIM_BILANZ_POSTEN) return -1;
    const int32_t satz = Gesetz(law);
    int64_t betrag = basis * satz / 100;
    if (betrag < 0) betrag = 0;
    if (betrag > INT32_MAX) betrag = INT32_MAX;
    bill.art[n] = static_cast<uint8_t>(art);
    bill.betrag[n] = static_cast<int32_t>(betrag);
    bill.satz[n] = satz;
    ++n;
    return static_cast<int32_t>(betrag);
  };
  auto buche = [&](int art, int32_t betrag, int32_t ziel) {
    if (betrag < 0) return;
    if (pay && (ziel != -1 || art == 5)) Geld(ziel, p->id, betrag);
    if (totals && runde) runde->summe[art - 1] += betrag;
  };
  const int64_t einkommen = p->werte[2];
  const bool zunft = HatZunfthaus(gm_GetBerufsKlasse(p->beruf));
  const int art1 = zunft ? 2 : 1;
  buche(art1, posten(art1, zunft ? kGesetzZunft : kGesetzEinkommen, einkommen), kasse);
  buche(5, posten(5, kGesetzAbgabe, einkommen), -1);
  const int32_t b3 = posten(3, kGesetzVierte, p->werte[6]);
  // The fourth kind is taken only when the cash covers it; its base starts
  // again from 0 once the round's totals count it.
  if (b3 >= 0 && gm_GetBargeld(p) >= b3) {
    if (pay && kasse != -1) Geld(kasse, p->id, b3);
    if (totals) {
      if (runde) runde->summe[2] += b3;
      if (requests) SetField(p, p->id, offsetof(Spieler, werte) + 6 * 4, int32_t{0});
    }
  }
  buche(4, posten(4, kGesetzHandel, static_cast<int64_t>(p->werte[3]) + p->werte[4]), kasse);
  if (out) *out = bill;
  return 1;
}

}  // namespace

// ---- the laws' records ---------------------------------------------------------

int sim_GetGesetz(int law, int32_t* out9) {
  if (law < 0 || law >= SIM_GESETZE || !out9) return 0;
  const sim_Gesetz& g = sim_Gesetze[law];
  const int32_t rec[9] = {g.id_kategorie, g.min,      g.max, g.gewicht, g.lebensdauer, g.vergleich,
                          ls_GetLaws()->value[law], g.amt_schluessel, 0};
  std::memcpy(out9, rec, sizeof rec);
  return 1;
}

int sim_SetGesetz(const Spieler* p, int law, int32_t value) {
  if (law < 0 || law >= SIM_GESETZE || (p && p->slot == GM_FREE_SLOT)) return -1;
  const sim_Gesetz& g = sim_Gesetze[law];
  if (value < g.min) value = g.min;
  if (value > g.max) value = g.max;
  return cm_RequestSetGesetz(law, value, 0);
}

int sim_ApplyGesetz(const uint8_t* payload) {
  if (!payload) return 0;
  int32_t law, level;
  std::memcpy(&law, payload, 4);
  std::memcpy(&level, payload + 4, 4);
  if (law < 0 || law >= SIM_GESETZE) return 0;
  if (level < sim_Gesetze[law].min || level > sim_Gesetze[law].max) return 0;
  ls_GetLaws()->value[law] = level;
  return 1;
}

void sim_ResetSteuern(void) { g_reichster = Reichster{}; }

// ---- taxes ----------------------------------------------------------------------

int sim_CalcSpielerBilanz(int slot, sim_Bilanz* out, int flags) { return Bilanz(slot, out, flags, true, nullptr); }

void sim_UpdateBilanzen(int flags) {
  g_seit_pass = 0;
  const bool requests = (flags & SIM_BILANZ_PAY) != 0;
  sim_StadtSim* st = sim_GetStadtSim();
  for (auto& reihe : st->steuer_history) std::memmove(reihe, reihe + 1, sizeof reihe[0] * (SIM_STEUER_HISTORY - 1));
  Runde runde;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Used(p)) continue;
    Bilanz(s, nullptr, flags, requests, &runde);
    if (requests && (p.werte[2] != 0 || p.werte[3] != 0)) {
      const int32_t null2[2] = {0, 0};
      if (cm_BeginAttributeChange(&p, p.id) && !cm_AddAttributeValue(4, 2, offsetof(Spieler, werte) + 2 * 4, null2))
        Count(cm_RequestSetAttribute());
    }
    PassIfDue();
  }
  if (requests) sim_UpdateReligion();
  // The buildings' running costs of the round start again.
  if (requests && lpGebaeudeINST) {
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      GebaeudeINST& g = lpGebaeudeINST[i];
      if (!g.prot) continue;
      if (g.v77[0] != 0) SetField(&g, g.id, offsetof(GebaeudeINST, v77), int32_t{0});
      if (g.prot >= 11 && g.prot <= 13 && gm_KBInt(g.kind_block, 2) != 0)
        SetField(&g, g.id, offsetof(GebaeudeINST, kind_block) + 4, int32_t{0});
      PassIfDue();
    }
  }
  for (int k = 0; k < SIM_STEUER_KINDS; ++k) {
    const int64_t v = runde.summe[k];
    st->steuer_history[k][SIM_STEUER_HISTORY - 1] = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  }
}

void sim_CollectSteuern(void) {
  g_seit_pass = 0;
  const int32_t gebuehr = gm_Waehrung2Credits(14 - Gesetz(kGesetzWohngeld), gm_AktStadt);
  const int32_t kasse = KasseId();
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Alive(p) || p.playermode != 0) continue;
    const GebaeudeINST* wohnung = gm_Geb(p.wohnsitz);
    if (!wohnung || !wohnung->prot) continue;
    PassIfDue();
    const int64_t bargeld = gm_GetBargeld(&p);
    if (bargeld < 0) {
      const GebaeudeINST* arbeit = gm_Geb(p.arbeitsplatz);
      if (arbeit && arbeit->prot) {
        const Spieler* besitzer = BySlot(arbeit->possessor);
        if (besitzer) Count(cm_RequestChangeGunst(besitzer->id, p.id, -10, 0));
      } else if (!gm_GetSpielerByID(p.verwandte[0]) && -bargeld > 2 * static_cast<int64_t>(gebuehr)) {
        sim_ChangeHealth(s, -5000.0f);
        continue;  // the dying person pays no fee
      }
    }
    if (sim_GebKind(wohnung->prot) == 1 && kasse != -1) Geld(kasse, p.id, gebuehr);
  }
}

// ---- salaries -------------------------------------------------------------------

int sim_PayAmtsgehalt(int slot, int pay, sim_Gehalt* out) {
  sim_Gehalt g{};
  if (out) *out = g;
  Spieler* p = BySlot(slot);
  if (!p || p->playermode > 9 || !Alive(*p)) return 0;
  if (p->amtsart == 0 && p->sonderamt == 0) return 0;
  g.amt[0] = p->amtsart;
  g.amt[1] = p->sonderamt;
  // Salary units of the office kind at law 14's scale, as the offices count
  // them.
  for (int i = 0; i < 2; ++i) g.gehalt[i] = g.amt[i] ? amt_CalcGehalt(g.amt[i]) : 0;
  if (out) *out = g;
  if (!pay || !gm_GetStadtGebaeude(1) || KasseId() == -1) return 1;
  for (int i = 0; i < 2; ++i) Geld(p->id, -1, g.gehalt[i]);
  if (p->playermode == 3) {
    Amtsart art{};
    amt_GetAmtsart(p->amtsart, &art);
    const int l = art.level;
    Geld(p->id, -1, static_cast<int32_t>((ch_rnd(static_cast<uint32_t>(l + 2)) + l) * 6400));
    if (l) Count(cm_RequestChangeAP(p->id, l));
  }
  return 1;
}

void sim_PayAllAmtsgehaelter(void) {
  g_seit_pass = 0;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    if (!Used(gm_Spieler[s])) continue;
    PassIfDue();
    sim_PayAmtsgehalt(s, 1, nullptr);
  }
}

// ---- wealth ---------------------------------------------------------------------

int sim_GetReichsterSpieler(int* slot, int32_t* wealth) {
  Reichster& r = g_reichster;
  const Spieler* cached = r.slot == kKeinPlatz ? nullptr : BySlot(r.slot);
  // A cache of another round (also one of a later round after a load) or
  // of a person who has gone (its slot free, dead or given to another) is
  // worked out again.
  const bool weg = r.slot != kKeinPlatz && (!cached || !Alive(*cached) || cached->id != r.id);
  if (!r.gueltig || r.runde != gm_CurrentTime.round || weg) {
    r = Reichster{};
    r.gueltig = true;
    r.runde = gm_CurrentTime.round;
    for (int s = 0; s < GM_MAX_SPIELER; ++s) {
      const Spieler& p = gm_Spieler[s];
      if (!Alive(p) || p.playermode >= 10) continue;
      const int32_t v = gm_GetVermoegen(s);
      if (r.slot == kKeinPlatz || v > r.vermoegen) {
        r.slot = s;
        r.id = p.id;
        r.vermoegen = v;
      }
    }
  }
  if (slot) *slot = r.slot;
  if (wealth) *wealth = r.vermoegen;
  return r.slot != kKeinPlatz ? 1 : 0;
}

void sim_UpdatePersonenRunde(void) {
  g_seit_pass = 0;
  int32_t r = 0;
  sim_GetReichsterSpieler(nullptr, &r);
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Alive(p) || p.playermode >= 10) continue;
    PassIfDue();
    const int32_t w = gm_GetVermoegen(s);
    int64_t summe = 0;
    int n = 0;
    for (int i = 1; i < 4; ++i) {
      summe += p.vermoegen[i];
      if (p.vermoegen[i] != 0) ++n;
    }
    const int32_t neu[4] = {p.vermoegen[1], p.vermoegen[2], p.vermoegen[3], w};
    if (cm_BeginAttributeChange(&p, p.id) && !cm_AddAttributeDiff(4, 4, offsetof(Spieler, vermoegen), neu))
      Count(cm_RequestChangeAttribute());
    const int64_t avg = (summe + w) / (n + 1);
    float ratio = w == 0 ? 1.0f : static_cast<float>(avg) / static_cast<float>(w);
    if (ratio > 1.0f) ratio = 1.0f;
    // A richest wealth of 0 counts the share as 0.
    const float anteil = r == 0 ? 0.0f : static_cast<float>(w) / static_cast<float>(r);
    const float rang = 1.0f - anteil;
    const float zufrieden = (ratio + rang) * 0.5f;
    if (zufrieden != p.zufriedenheit)
      Count(cm_RequestChangeFloat(p.id, offsetof(Spieler, zufriedenheit), zufrieden - p.zufriedenheit));
    const float wunsch = p.wuensche[3][0];
    if (wunsch != 0.0f) {
      cm_BeginDesireChange(&p);
      if (!cm_AddDesireChange(3, -0.05f * wunsch)) Count(cm_RequestChangeDesire());
    }
  }
}

// ---- religion -------------------------------------------------------------------

void sim_UpdateReligion(void) {
  if (gm_CurrentTime.round % 4 != 0) return;
  const int32_t v = Gesetz(kGesetzReligion);
  const int c = v != 0 ? 1 : 0;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Alive(p) || p.playermode < 1 || !Gemeinde(p) || p.alter <= 11) continue;
    PassIfDue();
    if (v == 2) {
      if (p.glaube < gm_rndfloat() * 0.2f) {
        SetField(&p, p.id, offsetof(Spieler, konfession), static_cast<uint8_t>(p.konfession ? 0 : 1));
        Glaube(p, gm_rndfloat() * 0.5f + 0.25f);
      }
      continue;
    }
    if (p.konfession == c) continue;
    if (gm_Svc.gs_CheckStraftat) gm_Svc.gs_CheckStraftat(kGesetzReligion, v == 0 ? 1 : 0, p.id, -1, GebId(p.wohnsitz));
    if (p.glaube > 0.1f) Glaube(p, -0.1f);
  }
}

// ---- the church collection ------------------------------------------------------

int sim_Gottesdienst(GebaeudeINST* church, sim_Kollekte* out) {
  if (!church || !church->prot) return 0;
  const Spieler* priester = BySlot(church->possessor);
  if (!priester) return 0;
  g_seit_pass = 0;
  const float f = 1.0f + static_cast<float>(gm_SumGebaeudeAusstattung(church, 9, 0)) * 0.0125f;
  int32_t r = 0;
  sim_GetReichsterSpieler(nullptr, &r);
  const int32_t v = Gesetz(kGesetzReligion);
  int32_t spender = 0;
  int64_t summe = 0;
  Spieler* person = out ? out->person : nullptr;
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!Alive(p) || !Gemeinde(p) || &p == priester) continue;
    PassIfDue();
    float chance = static_cast<float>(p.froemmigkeit) * 0.25f * f;
    if (p.konfession != priester->konfession)
      chance *= v == 2 ? 0.8f : priester->konfession == v ? 0.7f : 0.6f;
    if (2.0f * gm_rndfloat() > chance) continue;
    const int32_t w = gm_GetVermoegen(s);
    // A richest wealth of 0 counts the wealth's part as 0.
    float anteil = r == 0 ? 0.0f : 160.0f * static_cast<float>(w) / static_cast<float>(r);
    if (!(anteil > 0.0f)) anteil = 0.0f;
    const int32_t d = static_cast<int32_t>((160.0f + anteil) * chance);
    Geld(-1, p.id, d);
    ++spender;
    summe += d;
    if (p.glaube > 0.05f && p.glaube < 0.95f) Glaube(p, p.konfession == priester->konfession ? 0.05f : -0.05f);
    if (person)
      Count(cm_RequestChangeGunst(person->id, p.id,
                                  static_cast<int32_t>(1.0f + 10.0f * gm_VergleicheAttribut(priester, &p, 4)), 1));
  }
  if (out) {
    out->spender = spender;
    out->summe = summe > INT32_MAX ? INT32_MAX : static_cast<int32_t>(summe);
  }
  return 1;
}

// ---- the tax statistics form -----------------------------------------------------

// The form stays open until the developer closes it; each call opens one.
void sim_ShowSteuerStatistik(void) {
  if (!gm_Svc.d2_LoadForm) return;
  const int form = gm_Svc.d2_LoadForm(0, 0, "misc\\statistics_taxes");
  if (form < 0) return;
  if (gm_Svc.d2_CenterForm) gm_Svc.d2_CenterForm(form);
  if (!gm_Svc.d2_SetForm || !gm_Svc.d2_SetForm(form, 0) || !gm_Svc.io_Text) return;
  const sim_StadtSim* st = sim_GetStadtSim();
  static const char kZeile[] = "Runde %i:   %T$N";
  for (int i = 0; i < SIM_STEUER_HISTORY; ++i) {
    const int32_t args[2] = {gm_CurrentTime.round - (SIM_STEUER_HISTORY - 1) + i, st->steuer_history[0][i]};
    gm_Svc.io_Text(reinterpret_cast<intptr_t>(kZeile), 2, args);
  }
}
