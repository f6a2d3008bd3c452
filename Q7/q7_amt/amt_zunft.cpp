// Special offices and Zunft masters: the round start's re-assignment of the
// offices 30 to 36 to the wealthiest qualifying building owners, the Zunft
// houses and the three Zunft actions of a master.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"

namespace {

// Fills the offices of kinds 28 to 34 and carries out the actions of a Zunft master. A round's
// update closes offices whose holder no longer qualifies, then refills them: Sammle gathers owners
// of the right buildings and profession, and Bewerber::Reichster picks one wealthier than the
// holder. For a master, amt_calc_zuenfte also needs a Zunft house and has the town build a missing
// one. The amt_Can functions tell whether an action is open; the amt_Exec functions perform it,
// spend the points and set the flag that closes it. Changes leave as requests, and only some are
// waited for.
enum : int {
  kKeinSchalter = 255,
  kHandlungZunft = 128,     // activity type that holds the re-assignment of the masters
  kHandlungBau = 13,        // construction of a building
  kMaxKandidaten = 16,
  kMaxBauplaetze = 256,
  kGebGesperrt = 1,         // building flag: does not count
  kTextAmtsname = 560,
  kTextAmtsnameW = 525,
  kTextNeu = 6191,
  kTextNeuZusatz = 6193,
  kTextVerloren = 6199,
  kTextKlasse = 4708,
  kTextGruppe = 4735,
};

// Type data of the construction activity (words of 4 bytes from offset 88
// of the creation record): builder, prototype, price, new building id,
// site-noise handle, position at words 10..12, angles at words 14..16 and
// the model path from byte 68.
enum : int {
  kBauWortBauherr = 0,
  kBauWortProt = 1,
  kBauWortPreis = 2,
  kBauWortGeraeusch = 4,
  kBauWortStufe = 7,
  kBauWortPos = 10,
  kBauWortWinkel = 14,
  kBauPfad = 68,
  // The path takes what is left of 160 bytes of type data: 160 - 68 = 92, terminator included.
  kBauPfadMax = 160 - kBauPfad,
  kBauFlags = 2,
};

// Two ways to name a person meet here: offices and orders hold an id, negative for nobody, while a
// building's possessor is a slot. The two must not be swapped.
Spieler* Person(int32_t id) { return id < 0 ? nullptr : gm_GetSpielerByID(id); }
// The slot is used as the index into gm_Spieler, so it is checked against the array size first; a
// free slot gives null as well.
Spieler* PersonInSlot(uint16_t slot) {
  if (slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[slot];
}
bool IsMensch(const Spieler& p) { return p.slot != GM_FREE_SLOT && (p.playermode == 6 || p.playermode == 7); }
bool IsLokal(const Spieler* p) { return p && gm_LocalPlayerSlot >= 0 && p->slot == gm_LocalPlayerSlot; }

// An entry without a prototype, or with one out of range, has kind 0. A search for a positive kind
// therefore passes over empty entries without a test of its own.
int GebKind(const GebaeudeINST& g) {
  return lpGebaeudePROT && g.prot && g.prot < GM_MAX_GEB_PROT ? lpGebaeudePROT[g.prot].kind : 0;
}

// The table must stay sorted by kind without gaps, since the row is kind - 28: kind 28 is row 0,
// kind 34 is row 6. Callers that dereference the result at once pass a kind within that range.
const amt_SonderQualifikation* Qualifikation(int kind) {
  if (kind < 28 || kind > 34) return nullptr;
  return &amt_SonderQualifikationen[kind - 28];
}

bool BerufIn(const Spieler& p, int von, int bis) { return p.beruf >= von && p.beruf <= bis; }

// Nobody counts as wealth 0, so for a vacant office the floor is 0 and a candidate needs more than
// that.
int32_t Vermoegen(const Spieler* p) { return p ? gm_GetVermoegen(p->slot) : 0; }

// The first building of a kind, null when none.
GebaeudeINST* ErstesGebaeude(int kind) {
  if (!lpGebaeudeINST || kind <= 0) return nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot && GebKind(lpGebaeudeINST[i]) == kind) return &lpGebaeudeINST[i];
  return nullptr;
}

// A building that counts for a special office: its possessor exists and the
// flag bit 1 is clear. The possessor, or null.
Spieler* ZaehlenderBesitzer(const GebaeudeINST& g) {
  if (!g.prot || (g.flags & kGebGesperrt)) return nullptr;
  return PersonInSlot(g.possessor);
}

// Qualifying owners of one or more building kinds with their profession
// ranges, each counted once in building order.
struct Bewerber {
  Spieler* p[kMaxKandidaten];
  int n = 0;
  int gebaeude = 0;  // qualifying buildings, whatever the profession
  void Add(Spieler* s) {
    for (int i = 0; i < n; ++i)
      if (p[i] == s) return;
    // Once 16 different owners are held, further ones are not added, so building order decides who
    // gets in. The building count is not limited by this.
    if (n < kMaxKandidaten) p[n++] = s;
  }
  // The wealthiest with more wealth than the floor; the first wins a tie.
  Spieler* Reichster(int32_t boden) const {
    Spieler* best = nullptr;
    // The comparison is strict. With a floor of 5000 and wealths 5000, 7000 and 7000, the first
    // 7000 wins; if nobody exceeds 5000 the result is null. A holder who is himself a candidate
    // only equals his own floor, so he keeps the office unless another is richer.
    int32_t wert = boden;
    for (int i = 0; i < n; ++i) {
      const int32_t v = Vermoegen(p[i]);
      if (v > wert) {
        wert = v;
        best = p[i];
      }
    }
    return best;
  }
};

// Adds to what b already holds, so several calls can fill one list. ohne_stadt keeps the town's
// own buildings out of both the count and the candidates.
void Sammle(Bewerber* b, int geb_kind, int von, int bis, bool ohne_stadt) {
  if (!lpGebaeudeINST) return;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (GebKind(g) != geb_kind) continue;
    Spieler* s = ZaehlenderBesitzer(g);
    if (!s || (ohne_stadt && s == gm_Stadtspieler)) continue;
    // Counted before the profession test: a building whose owner has the wrong profession still
    // helps to reach the minimum of three.
    ++b->gebaeude;
    if (BerufIn(*s, von, bis)) b->Add(s);
  }
}

int AmtIdOfKind(int kind) {
  Amt a;
  return amt_GetAmtByKind(kind, &a) ? a.id : -1;
}

void Text(char* out, int size, int text, int argc, const int32_t* args) {
  // Leaves an empty string when the text service is not set, so callers can pass the buffer on in
  // either case.
  if (size > 0) out[0] = 0;
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(out, size, text, argc, args);
}

void Box(const Spieler& an, const char* text) {
  if (gm_Svc.he_MessageBox) gm_Svc.he_MessageBox(an.id, -1, text, 0, nullptr, nullptr);
}

// sv_MessageBox takes no addressee, unlike the box sent by person id, so the test for the local
// human has to come first.
void LokalBox(const Spieler* p, const char* text) {
  if (IsLokal(p) && IsMensch(*p) && gm_Svc.sv_MessageBox) gm_Svc.sv_MessageBox(text, 16);
}

// Every human person except the ones named.
template <class F>
void AnMenschen(const Spieler* ausser1, const Spieler* ausser2, F f) {
  for (Spieler& s : gm_Spieler)
    if (IsMensch(s) && &s != ausser1 && &s != ausser2) f(s);
}

void Meldung(Spieler* p, int kind, bool neu) {
  if (!p || p->slot == GM_FREE_SLOT || p->playermode < 5 || p->playermode > 7) return;
  // The name is the base plus the kind: for kind 30 it is 555 or 590. The lower range ends at 525
  // + 34 = 559, just below the start of the other at 560.
  const int32_t name = (p->geschlecht == 0 ? kTextAmtsnameW : kTextAmtsname) + kind;
  char text[512];
  if (neu) {
    const int32_t args[3] = {p->slot, name, kTextNeuZusatz};
    Text(text, sizeof text, kTextNeu, 3, args);
  } else {
    const int32_t args[2] = {p->slot, name};
    Text(text, sizeof text, kTextVerloren, 2, args);
  }
  AnMenschen(nullptr, nullptr, [&](Spieler& s) { Box(s, text); });
}

// The favour loss of an uprising and the level-3 actions.
int32_t Gunstverlust(const Spieler* p) {
  const float a = gm_GetAttributWert(p, 4);
  const float r = gm_rndfloat();
  // With a = 0.5 and r = 0.5: (1.5 * 0.5 * 15 + 5) * 2.55 = 16.25 * 2.55, about 41.4, cut to 41.
  // The result is a positive size; callers put the minus sign in front where favour is to fall.
  return static_cast<int32_t>(((r + 1.0f) * a * 15.0f + 5.0f) * 2.55f);
}

void SetzeFlag(const Spieler* p, int32_t flag) {
  cm_RequestChangeBits(p->id, static_cast<int32_t>(offsetof(Spieler, flags)), 4, flag, 0);
}

int AP(const Spieler* p) { return p->werte[1]; }

// The Zunft house of a master's kind: the first building of its kind, when
// usable (flag bit 1 clear); null otherwise.
GebaeudeINST* Zunfthaus(int kind) {
  const amt_SonderQualifikation* q = Qualifikation(kind);
  // Kinds 28, 29 and 34 have house kind 0 in the table and end here. Below, only the first house
  // is looked at: if it is locked, a second one is not tried.
  if (!q || !q->zunfthaus_kind) return nullptr;
  GebaeudeINST* g = ErstesGebaeude(q->zunfthaus_kind);
  return g && !(g->flags & kGebGesperrt) ? g : nullptr;
}

int ZunfthausStufe(const Spieler* p) {
  if (!p || p->sonderamt < 30 || p->sonderamt > 33) return -1;
  const GebaeudeINST* g = Zunfthaus(p->sonderamt);
  return g ? gm_GetGebaeudeStufe(g) : -1;
}

// Returns 1 when the action is open, 0 when office or house do not suffice, -1 when the flag is
// already set and -2 when points are lacking. The refusals -1 and -2 are nonzero, so the result
// must not be used as a plain truth value. A negative min_stufe asks for the office alone;
// otherwise the house must be above it, so min_stufe 1 needs level 2.
int KannAktion(const Spieler* p, int min_stufe, int32_t flag, int ap) {
  if (!p || p->slot == GM_FREE_SLOT) return 0;
  if (min_stufe < 0) {
    if (p->sonderamt < 30 || p->sonderamt > 33) return 0;
  } else if (ZunfthausStufe(p) <= min_stufe) {
    return 0;
  }
  if (p->flags & flag) return -1;
  if (AP(p) < ap) return -2;
  return 1;
}

bool LaeuftZunftHandlung() {
  gm_HandlungRef ref;
  return gm_Svc.he_GetHandlungen && gm_Svc.he_GetHandlungen(kHandlungZunft, &ref, 1) > 0;
}

// Copied bytewise because the record is a plain byte array, which promises no alignment for a
// 4-byte value.
void Set32(uint8_t* rec, int at, int32_t v) { std::memcpy(rec + at, &v, 4); }
void SetF(uint8_t* rec, int at, float v) { std::memcpy(rec + at, &v, 4); }
// Turns a word number into a byte offset in the record: word 16, the last angle, covers bytes 64
// to 67 of the type data, directly before the path at 68.
int Wort(int w) { return CM_HI_INT88 + 4 * w; }

// A construction of the Zunft house on a free building site of its class in
// the town's universe, for the town's own person.
void BaueZunfthaus(int prot) {
  if (!lpGebaeudePROT || prot <= 0 || prot >= GM_MAX_GEB_PROT || !gm_Stadtspieler) return;
  if (!gm_Svc.lc_GetBKName || !gm_Svc.lc_FindFreeBauplaetze) return;
  // The site search and the position queries run in universe 0. The former selection is remembered
  // and must be restored on each way out from here on.
  const int vorher = gm_Svc.d3_CurrentUniverse ? gm_Svc.d3_CurrentUniverse() : 0;
  if (gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(0);
  char klasse[64] = {};
  gm_handle plaetze[kMaxBauplaetze] = {};
  int n = 0;
  if (gm_Svc.lc_GetBKName(prot, klasse, sizeof klasse)) n = gm_Svc.lc_FindFreeBauplaetze(klasse, plaetze, kMaxBauplaetze);
  // Keeps the random index below within the array, whatever count the search reports.
  if (n > kMaxBauplaetze) n = kMaxBauplaetze;
  if (n <= 0) {
    if (gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(vorher);
    err_Message("amt_calc_zuenfte(): could not find a free place...");
    return;
  }
  gm_handle platz = plaetze[ch_rnd(static_cast<uint32_t>(n))];
  if (!platz) platz = plaetze[0];
  gm_Vec3 pos{0.0f, 0.0f, 0.0f}, winkel{0.0f, 0.0f, 0.0f};
  const gm_Vec3 null{0.0f, 0.0f, 0.0f};
  // The site's local origin is converted to world coordinates; the plain object position is only
  // the substitute when that service is not set.
  if (gm_Svc.d3_ObjectPointToWorld)
    gm_Svc.d3_ObjectPointToWorld(platz, &null, &pos);
  else if (gm_Svc.d3_GetObjectPosition)
    gm_Svc.d3_GetObjectPosition(platz, &pos);
  if (gm_Svc.lc_GetBauplatzAngle) gm_Svc.lc_GetBauplatzAngle(&winkel, platz);
  if (gm_Svc.d3_SelectUniverse) gm_Svc.d3_SelectUniverse(vorher);

  char name[33] = {};
  // Copies the whole name field. The zeroed buffer supplies the terminator as long as the field is
  // at most 32 bytes long.
  std::memcpy(name, lpGebaeudePROT[prot].name, sizeof lpGebaeudePROT[prot].name);
  for (char* c = name; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  char pfad[kBauPfadMax] = {};
  // The object group of the building model, in the file tree (its root is the data prefix).
  std::snprintf(pfad, sizeof pfad, "gebaeude/*gb_%s.ogr", name);

  // Zeroed first, so words not set below, such as word 3 for the new building's id, go out as 0.
  uint8_t info[CM_HANDLUNG_INFO] = {};
  info[CM_HI_TYPE] = kHandlungBau;
  Set32(info, CM_HI_PERSON, gm_Stadtspieler->id);
  Set32(info, CM_HI_PERSON2, -1);
  std::memcpy(info + CM_HI_START, &gm_CurrentTime, sizeof gm_CurrentTime);
  info[CM_HI_FLAGS] = kBauFlags;
  Set32(info, Wort(kBauWortBauherr), gm_Stadtspieler->id);
  Set32(info, Wort(kBauWortProt), prot);
  Set32(info, Wort(kBauWortPreis), 0);  // the town builds its Zunft houses at no cost
  Set32(info, Wort(kBauWortGeraeusch), -1);
  Set32(info, Wort(kBauWortStufe), -1);
  SetF(info, Wort(kBauWortPos), pos.x);
  SetF(info, Wort(kBauWortPos + 1), pos.y);
  SetF(info, Wort(kBauWortPos + 2), pos.z);
  SetF(info, Wort(kBauWortWinkel), winkel.x);
  SetF(info, Wort(kBauWortWinkel + 1), winkel.y);
  SetF(info, Wort(kBauWortWinkel + 2), winkel.z);
  std::memcpy(info + CM_HI_INT88 + kBauPfad, pfad, sizeof pfad);
  // Not waited for: the caller cannot count on the house when this returns.
  cm_RequestAllocHE(info);
}

// Heads of thieves and robbers, or the banker: the wealthiest candidate above
// the holder takes the office. Not waited for.
void VergibSonderamt(const Bewerber& b, Spieler* inhaber, int kind, int kind_inhaber) {
  if (b.gebaeude < 3 || b.n == 0) return;
  Spieler* neu = b.Reichster(Vermoegen(inhaber));
  if (!neu || neu == inhaber) return;
  amt_RequestSetAmt(AmtIdOfKind(kind), neu, nullptr, AMT_BESETZT, kKeinSchalter);
  if (inhaber) amt_MeldeAmtVerloren(inhaber, kind_inhaber);
  amt_MeldeNeuesAmt(neu, kind);
}

// The goods of the potential row of the highest-level prototype among the
// buildings of a kind; the count.
int PotenzialWaren(int geb_kind, int32_t* out10) {
  if (!lpGebaeudeINST || geb_kind <= 0) return 0;
  const GebaeudeINST* best = nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (GebKind(g) != geb_kind) continue;
    // Strictly greater, so among buildings of equal level the first one supplies the prototype.
    if (!best || gm_GetGebaeudeStufe(&g) > gm_GetGebaeudeStufe(best)) best = &g;
  }
  return best ? gm_GetPotenzialWaren(best->prot, out10) : 0;
}

}  // namespace

void amt_MeldeNeuesAmt(Spieler* p, int kind) { Meldung(p, kind, true); }
void amt_MeldeAmtVerloren(Spieler* p, int kind) { Meldung(p, kind, false); }

void amt_UpdateSonderAemter(void) {
  for (int id = AMT_RAT_AEMTER; id < AMT_ANZAHL; ++id) {
    Amt a;
    // A vacant office has no one to remove; the calculations below deal with it.
    if (!amt_GetAmtById(id, &a) || a.mplayerid == -1) continue;
    Spieler* h = Person(a.mplayerid);
    const amt_SonderQualifikation* q = Qualifikation(a.mamt);
    // Only life, profession and the match between person and office are tested. Owning a building
    // is not needed to stay, only to be chosen.
    const bool bleibt = h && h->vitalitaet != 0 && h->sonderamt == a.mamt && q && BerufIn(*h, q->beruf_von, q->beruf_bis);
    if (bleibt) continue;
    amt_MeldeAmtVerloren(h, a.mamt);
    // Waited for, so that the calculations below already find the office vacant and start from a
    // floor of 0 instead of the former holder's wealth.
    cm_WaitForRequest(amt_RequestSetAmt(id, nullptr, nullptr, AMT_GESCHLOSSEN, kKeinSchalter));
  }
  // While the activity of type 128 exists the masters are left alone here; amt_IsZunfthausBereit
  // runs their assignment then.
  if (!LaeuftZunftHandlung())
    for (int kind = 30; kind <= 33; ++kind) amt_calc_zuenfte(kind);
  amt_CalcSonderAemter();
  amt_CalcBankierAmt();
}

void amt_calc_zuenfte(int kind) {
  if (kind < 30 || kind > 33) return;
  const amt_SonderQualifikation& q = *Qualifikation(kind);
  Bewerber b;
  Sammle(&b, q.geb_kind, q.beruf_von, q.beruf_bis, false);
  if (b.gebaeude < 3 || b.n == 0) return;
  const GebaeudeINST* haus = ErstesGebaeude(q.zunfthaus_kind);
  if (!haus) {
    // Without a house no master is named in this call; the present holder, if there is one, stays.
    BaueZunfthaus(q.zunfthaus_prot);
    return;
  }
  if (haus->flags & kGebGesperrt) return;
  Spieler* inhaber = amt_GetAmtsinhaber(kind);
  Spieler* neu = b.Reichster(Vermoegen(inhaber));
  if (!neu || neu == inhaber) return;
  // Waited for, unlike the requests for kinds 28, 29 and 34.
  cm_WaitForRequest(amt_RequestSetAmt(AmtIdOfKind(kind), neu, nullptr, AMT_BESETZT, kKeinSchalter));
  if (inhaber) amt_MeldeAmtVerloren(inhaber, kind);
  amt_MeldeNeuesAmt(neu, kind);
}

// Kinds 28 and 29 share one contest: one list, one floor and one winner, whose profession decides
// which of the two offices he gets.
void amt_CalcSonderAemter(void) {
  const amt_SonderQualifikation& diebe = *Qualifikation(28);
  const amt_SonderQualifikation& raeuber = *Qualifikation(29);
  Bewerber b;
  Sammle(&b, diebe.geb_kind, diebe.beruf_von, diebe.beruf_bis, true);
  Sammle(&b, raeuber.geb_kind, raeuber.beruf_von, raeuber.beruf_bis, true);
  // The minimum covers both building kinds together: two of one and one of the other are enough.
  if (b.gebaeude < 3 || b.n == 0) return;
  Spieler* inhaber = amt_GetAmtsinhaber(28);
  int kind_inhaber = 28;
  if (!inhaber) {
    inhaber = amt_GetAmtsinhaber(29);
    kind_inhaber = 29;
  }
  Spieler* neu = b.Reichster(Vermoegen(inhaber));
  if (!neu || neu == inhaber) return;
  const int kind = BerufIn(*neu, diebe.beruf_von, diebe.beruf_bis) ? 28 : 29;
  amt_RequestSetAmt(AmtIdOfKind(kind), neu, nullptr, AMT_BESETZT, kKeinSchalter);
  if (inhaber) {
    const int diff = inhaber->beruf > neu->beruf ? inhaber->beruf - neu->beruf : neu->beruf - inhaber->beruf;
    // The professions run from 1 to 6 and from 40 to 45. Within one range the difference is at
    // most 5, across them at least 34, so 6 or more means that the winner takes the other office
    // and the old holder's must be closed. Otherwise the first request already replaces him.
    if (diff >= 6) amt_RequestSetAmt(AmtIdOfKind(kind == 28 ? 29 : 28), nullptr, nullptr, AMT_GESCHLOSSEN, kKeinSchalter);
    amt_MeldeAmtVerloren(inhaber, inhaber->sonderamt ? inhaber->sonderamt : kind_inhaber);
  }
  amt_MeldeNeuesAmt(neu, kind);
}

void amt_CalcBankierAmt(void) {
  const amt_SonderQualifikation& q = *Qualifikation(34);
  Bewerber b;
  Sammle(&b, q.geb_kind, q.beruf_von, q.beruf_bis, true);
  Spieler* inhaber = amt_GetAmtsinhaber(34);
  VergibSonderamt(b, inhaber, 34, 34);
}

int amt_IsZunfthausBereit(int zunft_typ) {
  // This query has a side effect: while the activity exists, each call runs the assignment for all
  // four masters and answers 0.
  if (LaeuftZunftHandlung()) {
    for (int kind = 30; kind <= 33; ++kind) amt_calc_zuenfte(kind);
    return 0;
  }
  int geb_kind;
  // Types 1, 2, 3 and 5 stand for the house kinds of masters 31, 32, 33 and 30; another type is
  // never ready.
  switch (zunft_typ) {
    case 1: geb_kind = 24; break;
    case 2: geb_kind = 25; break;
    case 3: geb_kind = 26; break;
    case 5: geb_kind = 23; break;
    default: return 0;
  }
  const GebaeudeINST* g = ErstesGebaeude(geb_kind);
  return g && !(g->flags & kGebGesperrt) ? 1 : 0;
}

// The points asked for here, 3, 5 and 8, must match what the amt_Exec functions deduct, as those
// do not check the balance again.
int amt_CanZunftPreismanipulation(const Spieler* p) { return KannAktion(p, -1, AMT_FLAG_PREISE, 3); }
int amt_CanZunftAufruhr(const Spieler* p) { return KannAktion(p, 1, AMT_FLAG_AUFRUHR, 5); }
int amt_CanZunftLevel3(const Spieler* p) { return KannAktion(p, 2, AMT_FLAG_LEVEL3, 8); }

// Returns 0 on every path; the goods picked are reported in auftrag->waren, which is cleared once
// the order's type has been accepted.
int amt_ExecZunftPreismanipulation(Spieler* p, amt_ZunftAuftrag* auftrag) {
  if (!p || p->slot == GM_FREE_SLOT || !auftrag || auftrag->typ != 3) return 0;
  auftrag->waren[0] = auftrag->waren[1] = 0;
  const int klasse = auftrag->wert1;
  const int richtung = auftrag->wert2;
  if (klasse < 1 || klasse > 7 || (richtung != 1 && richtung != -1)) return 0;
  int32_t waren[10] = {};
  const int n = PotenzialWaren(gm_GetGebTypForBerufsKlasse(klasse), waren);
  if (n == 0) return 0;
  // A shuffled order of the row's goods: the first one or two are taken.
  int32_t reihenfolge[10] = {};
  gm_ShuffleInts(n, reihenfolge);
  int32_t gewaehlt[2] = {waren[reihenfolge[0]], n > 1 ? waren[reihenfolge[1]] : 0};
  const int anzahl = n > 1 ? 2 : 1;

  const float a = gm_GetAttributWert(p, 2);
  const float r = gm_rndfloat();
  // With a = 0.5 and r = 0.5 a rise gives 1.5 * 0.5 * 0.4 + 1.2 = 1.5 and a fall gives 1 - (1.5 *
  // 0.5 * 0.3 + 0.2) = 0.575.
  const float faktor =
      richtung > 0 ? (r + 1.0f) * a * 0.4f + 1.2f : 1.0f - ((r + 1.0f) * a * 0.3f + 0.2f);
  for (int i = 0; i < anzahl; ++i) {
    auftrag->waren[i] = gewaehlt[i];
    const MarktEintrag* e = gm_GetMarktEintrag(gm_AktStadt, gewaehlt[i]);
    if (!e) continue;
    // The change travels as the difference to the entry, so it is computed
    // on a copy: the price moves by the factor, and the reference stock with
    // it, so that the market's price rule holds the new level.
    MarktEintrag neu = *e;
    neu.preis = e->preis * faktor;
    neu.referenz = e->referenz * faktor;
    cm_RequestChangeMarktEintrag(gm_AktStadt, &neu);
  }
  SetzeFlag(p, AMT_FLAG_PREISE);
  cm_RequestChangeAP(p->id, -3);

  char text[1024], teil[512];
  const int32_t klassenname = kTextKlasse + klasse;
  // One of three wordings: 4722 to 4724 for a rise, 4726 to 4728 for a fall. The numbers just
  // before, 4721 and 4725, are the sentence added for each good.
  Text(text, sizeof text, (richtung > 0 ? 4726 - 4 : 4726) + ch_rnd(3), 1, &klassenname);
  for (int i = 0; i < anzahl; ++i) {
    const int32_t warenname = 2151 + 2 * gewaehlt[i];
    Text(teil, sizeof teil, richtung > 0 ? 4721 : 4725, 1, &warenname);
    // The limit is the room left less one byte, which strncat needs for the terminator.
    std::strncat(text, teil, sizeof text - std::strlen(text) - 1);
  }
  AnMenschen(p, nullptr, [&](Spieler& s) { Box(s, text); });
  LokalBox(p, text);
  return 0;
}

int amt_ExecZunftAufruhr(Spieler* p, amt_ZunftAuftrag* auftrag) {
  if (!p || p->slot == GM_FREE_SLOT || !auftrag || auftrag->typ != 2) return 0;
  GebaeudeINST* g = gm_GetGebaeudeByID(auftrag->wert1);
  if (!g || !g->prot) return 0;
  Spieler* besitzer = PersonInSlot(g->possessor);
  if (!besitzer || besitzer == p) return 0;
  // A negative amount would take money from the workers and give it to the actor.
  const int32_t betrag = auftrag->wert2;
  if (betrag < 0) return 0;
  cm_RequestMoveCreditsUnchecked(-1, p->id, gm_AktStadt, betrag);

  const int32_t v = Gunstverlust(p);
  const gm_handle h = gm_GebHandle(g);
  Spieler* arbeiter[GM_MAX_SPIELER];
  int n = 0;
  for (Spieler& s : gm_Spieler)
    if (s.slot != GM_FREE_SLOT && &s != besitzer && s.arbeitsplatz == h) arbeiter[n++] = &s;
  for (int i = 0; i < n; ++i) cm_RequestChangeGunst(besitzer->id, arbeiter[i]->id, -v, 1);
  // The share is an integer division plus 32: 1000 among 3 workers gives 333 + 32 = 365 each. The
  // division stands inside the loop, so it is not reached when there are no workers.
  for (int i = 0; i < n; ++i) cm_RequestMoveCreditsUnchecked(arbeiter[i]->id, -1, gm_AktStadt, betrag / n + 32);
  cm_RequestChangeAP(p->id, -5);
  SetzeFlag(p, AMT_FLAG_AUFRUHR);

  char text[512];
  const int32_t args[1] = {p->slot};
  // Three texts for three audiences: the owner gets one with a jump to the building, other humans
  // a second, the actor a third. Leaving actor and owner out of the broadcast keeps them from
  // getting two.
  if (IsMensch(*besitzer) && gm_Svc.he_MessageBoxQuickjump) {
    Text(text, sizeof text, 4735, 1, args);
    gm_Svc.he_MessageBoxQuickjump(besitzer->id, -1, text, 0, nullptr, nullptr, g->id);
  }
  Text(text, sizeof text, 4734, 1, args);
  AnMenschen(p, besitzer, [&](Spieler& s) { Box(s, text); });
  Text(text, sizeof text, 4733, 0, args);
  LokalBox(p, text);
  return 1;
}

// Kind 30 tries to remove a person from office, 32 to gain favour with the holders of a group, 31
// and 33 to set those holders against each other. Returns 0 when the order is refused and nothing
// is spent, 1 on success and -1 when the attempt fails.
int amt_ExecZunftLevel3(Spieler* p, amt_ZunftAuftrag* auftrag) {
  if (!p || p->slot == GM_FREE_SLOT || !auftrag) return 0;
  const int kind = p->sonderamt;
  Spieler* ziel = nullptr;
  Amt liste[6];
  int n = 0;
  if (kind == 30) {
    if (auftrag->typ != 1) return 0;
    ziel = Person(auftrag->wert1);
    Amt amt;
    if (!ziel || ziel == p || !amt_GetAmtOfSpieler(ziel, nullptr, &amt)) return 0;
  } else if (kind >= 31 && kind <= 33) {
    if (auftrag->typ != 4 || auftrag->wert1 < 1 || auftrag->wert1 > 6) return 0;
    n = amt_ListAemterByGruppe(auftrag->wert1, 6, liste);
  } else {
    return 0;
  }
  const bool erfolg = gm_rndfloat() > 0.3f;
  char text[512];
  if (kind == 30) {
    if (erfolg) {
      Amt amt;
      amt_GetAmtOfSpieler(ziel, nullptr, &amt);
      amt_RequestSetAmt(amt.id, nullptr, nullptr, AMT_GESCHLOSSEN, kKeinSchalter);
    }
    // The target reads of the actor, the actor of the target, the others of both.
    const int32_t args[2] = {p->slot, ziel->slot};
    if (IsMensch(*ziel)) {
      Text(text, sizeof text, erfolg ? 4768 : 4769, 1, &args[0]);
      Box(*ziel, text);
    }
    Text(text, sizeof text, erfolg ? 4766 : 4767, 2, args);
    AnMenschen(p, ziel, [&](Spieler& s) { Box(s, text); });
    Text(text, sizeof text, erfolg ? 4764 : 4765, 1, &args[1]);
    LokalBox(p, text);
  } else {
    Spieler* inhaber[6];
    int m = 0;
    for (int i = 0; i < n; ++i) {
      Spieler* h = Person(liste[i].mplayerid);
      if (h && h != p) inhaber[m++] = h;
    }
    // Drawn once, so that all favour changes of this action have the same size.
    const int32_t v = erfolg ? Gunstverlust(p) : 0;
    if (erfolg && kind == 32) {
      for (int i = 0; i < m; ++i) cm_RequestChangeGunst(p->id, inhaber[i]->id, v, 1);
    } else if (erfolg) {
      // Runs over ordered pairs, so each two holders lose favour in both directions: 3 holders
      // make 6 requests.
      for (int i = 0; i < m; ++i)
        for (int k = 0; k < m; ++k)
          if (i != k) cm_RequestChangeGunst(inhaber[i]->id, inhaber[k]->id, -v, 1);
    }
    const int32_t args[2] = {p->slot, kTextGruppe + auftrag->wert1};
    if (kind == 32) {
      Text(text, sizeof text, erfolg ? 4758 : 4759, 2, args);
      AnMenschen(p, nullptr, [&](Spieler& s) { Box(s, text); });
      Text(text, sizeof text, erfolg ? 4756 : 4757, 1, &args[1]);
    } else {
      Text(text, sizeof text, erfolg ? 4750 : 4751, 2, args);
      for (int i = 0; i < m; ++i)
        if (IsMensch(*inhaber[i])) Box(*inhaber[i], text);
      Text(text, sizeof text, erfolg ? 4748 : 4749, 2, args);
      // Holders already had their own text above, so they are skipped here.
      AnMenschen(p, nullptr, [&](Spieler& s) {
        for (int i = 0; i < m; ++i)
          if (inhaber[i] == &s) return;
        Box(s, text);
      });
      Text(text, sizeof text, erfolg ? 4746 : 4747, 1, &args[1]);
    }
    // Shows whatever was written to text last, so in both branches above the actor's version must
    // be the final one.
    LokalBox(p, text);
  }
  // Points and flag are spent on a failed attempt too.
  cm_RequestChangeAP(p->id, -8);
  SetzeFlag(p, AMT_FLAG_LEVEL3);
  return erfolg ? 1 : -1;
}
