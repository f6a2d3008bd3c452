// The town history's replacements and commands: the persons, buildings and
// amounts that the fake history's texts name, and what its command lines
// change. Every change is a request; the commands run on the deciding
// machine only.
#include <cstddef>
#include <cstring>

#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "d2_text.h"
#include "gm.h"
#include "gm_services.h"
#include "hst_intern.h"
#include "init_stadt.h"
#include "io_text.h"
#include "sim.h"

namespace {

enum : int {
  kSlots = GM_MAX_SPIELER,
  kGeldKind = 9,     // object kind of money
  kBuchKind = 8,
  kEndproduktKind = 32,
  kWirtshausKind = 22,
  kMarktEintraege = GM_MARKT_EINTRAEGE,
};
// Office codes.
enum : uint8_t { kBuergermeister = 15, kBischof = 21, kKirchenHaupt = 26 };

// Rows of hst_ActivityStarts.
enum : int {
  kFest,
  kBelagerung,
  kAufstand,
  kAufruhr,
  kBrand,
  kWirbelsturm,
  kGlaubenswechsel,
  kGildensitze,
  kPluendern,
  kMarodieren,
  kRaubritter,
  kSpende,
  kBeteiligung,
  kKommentar,
  kPest,
};

// Fields of the execution cutscene that cm.h does not name.
enum : int {
  kCutInt20 = 20,  // i32, -1 here
  kCutStart = 24,  // GameTime
  kCutMethod = 124,
  kCutMethodSet = 125,
};
static_assert(kCutStart + sizeof(GameTime) == CM_CUT_FLAGS);
static_assert(CM_CUT_PERSONS + 4 * CM_CUT_PARTICIPANTS <= CM_CUT_SEED);

void Put32(uint8_t* b, int off, int32_t v) { std::memcpy(b + off, &v, 4); }

// A double cut towards zero into the int range.
int32_t Truncate(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int ObjKind(int prot) { return lpObjektePROT && prot > 0 && prot < GM_MAX_OBJ_PROT ? lpObjektePROT[prot].kind : -1; }

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }
bool Living(const Spieler* p) { return p && Used(*p) && p->vitalitaet != 0; }
bool Unused(const Spieler& p) { return hst_IsUnusedID(p.id) != 0; }
// Office codes of the search for office holders: any but the mayor's and
// the church's heads'.
bool Amtstraeger(const Spieler& p) {
  const uint8_t a = p.amtsart;
  return a != 0 && a != kBuergermeister && a != kBischof && a != kKirchenHaupt;
}
bool HaeltAmt(const Spieler& p) { return p.amtsart != 0 || p.sonderamt != 0; }

// ---- arguments ---------------------------------------------------------------------

// The leading decimal value (with an optional sign), saturated to the int range.
int32_t Number(const char* s) {
  bool minus = false;
  if (*s == '-' || *s == '+') minus = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s)
    if (v <= INT32_MAX) v = v * 10 + (*s - '0');
  if (minus) v = -v;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool Starts(const char* s, const char* word) { return std::strncmp(s, word, std::strlen(word)) == 0; }

struct Word {
  const char* text;
  int value;
};
// The first word that s begins with: its value, s moved past it; -1 none.
template <size_t N>
int MatchWord(const char** s, const Word (&words)[N]) {
  for (const Word& w : words)
    if (Starts(*s, w.text)) {
      *s += std::strlen(w.text);
      return w.value;
    }
  return -1;
}
// A word followed by "_": its value, s moved past both; -1 none.
template <size_t N>
int WordThen(const char** s, const Word (&words)[N]) {
  const char* at = *s;
  const int v = MatchWord(&at, words);
  if (v < 0 || *at != '_') return -1;
  *s = at + 1;
  return v;
}

const Word kSigns[] = {{"PLUS", 1}, {"MINUS", 0}};
// "-PLUS_" or "-MINUS_": +1 or -1 and s past it; 0 otherwise.
int Sign(const char** s) {
  if (**s != '-') return 0;
  const char* at = *s + 1;
  const int v = WordThen(&at, kSigns);
  if (v < 0) return 0;
  *s = at;
  return v ? 1 : -1;
}

// ---- the two groups' slots -----------------------------------------------------------

hst_Slot* SlotOf(hst_Group* g, int slot) { return g && slot >= 0 && slot < HST_SLOTS ? &g->slot[slot] : nullptr; }
// The person of a command's slot; null without a group, for slot 8 or an id
// that names no person.
Spieler* SlotPerson(hst_Group* g, int slot) {
  const hst_Slot* s = SlotOf(g, slot);
  return s ? gm_GetSpielerByID(s->id) : nullptr;
}

// ---- the town's treasury -------------------------------------------------------------

// The treasury: the money chest in the town hall.
ObjekteINST* Kasse() { return gm_GetStadtGebaeudeKasse(1); }
// The quantity of the first money object in the chest, 0 without one.
int32_t KassenGeld(const ObjekteINST* kasse) {
  for (const ObjekteINST* o = gm_Obj(kasse->first_child); o; o = gm_Obj(o->next))
    if (ObjKind(o->prot) == kGeldKind) return o->menge;
  return 0;
}
int32_t Prozent(int32_t n, int64_t of) { return Truncate(n * 0.01 * static_cast<double>(of)); }

// ---- replacements --------------------------------------------------------------------

// A reference's FORMAT (as a text reference) and its D.
struct Ref {
  char format[HST_REF_BUFFER];
  const char* d;
  int d_len;
};
void ParseRef(const char* rest, Ref* r) {
  int following = 0;
  const int used = hst_ParseFormat(rest, r->format, &following);
  r->d = rest + used;
  r->d_len = following;
}
// The choice digit: 0, 1 or 2 when D is exactly that digit, else 1.
int Choice(const Ref& r) { return r.d_len == 1 && r.d[0] >= '0' && r.d[0] <= '2' ? r.d[0] - '0' : 1; }
// The sex choice that D must give: 0 both, 1 male, 2 female; -1 without it.
int RequiredChoice(const Ref& r) { return r.d_len == 1 && r.d[0] >= '0' && r.d[0] <= '2' ? r.d[0] - '0' : -1; }
bool SexFits(const Spieler& p, int choice) { return choice == 0 || p.geschlecht == choice - 1; }

void Format(char* out, const Ref& r, std::initializer_list<io_Arg> args) {
  io_TextToString(out, d2_MakeTextRef(r.format), args);
}

// The random scan: from slot ch_rnd(768) through every slot, the first
// person that is wanted and passes the choice digit's test; for choice 2 the
// first human player, else the first computer-run person met.
template <class F>
Spieler* Scan(int choice, F wanted) {
  const int start = ch_rnd(kSlots);
  Spieler* computer = nullptr;
  for (int i = 0; i < kSlots; ++i) {
    Spieler& p = gm_Spieler[(start + i) % kSlots];
    if (!wanted(p)) continue;
    if (choice == 0) {
      if (hst_IsPerson(&p)) return &p;
    } else if (choice == 2) {
      if (hst_IsHumanPlayer(&p)) return &p;
      if (!computer && hst_IsComputerPerson(&p)) computer = &p;
    } else if (hst_IsComputerPerson(&p)) {
      return &p;
    }
  }
  return computer;
}

// The first wanted person in slot order.
template <class F>
Spieler* First(F wanted) {
  for (Spieler& p : gm_Spieler)
    if (wanted(p)) return &p;
  return nullptr;
}

// Of the wanted persons in slot order, the five greatest wealths are kept (a
// newcomer must exceed the fifth; equal values keep their order) and one of
// them is drawn.
template <class F>
Spieler* DrawRichest(F wanted) {
  enum : int { kKept = 5 };
  Spieler* kept[kKept] = {};
  int32_t wert[kKept] = {};
  int n = 0;
  for (int s = 0; s < kSlots; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!wanted(p)) continue;
    const int32_t v = gm_GetVermoegen(s);
    int at = n;
    while (at > 0 && wert[at - 1] < v) --at;
    if (at >= kKept) continue;
    for (int k = n < kKept ? n : kKept - 1; k > at; --k) {
      kept[k] = kept[k - 1];
      wert[k] = wert[k - 1];
    }
    kept[at] = &p;
    wert[at] = v;
    if (n < kKept) ++n;
  }
  return n ? kept[ch_rnd(static_cast<uint32_t>(n))] : nullptr;
}

// A person replacement: what "_USE" accepts of a living person, the search
// of the other contexts (null: nothing found), and whether "_REL" fails.
struct PersonRule {
  bool (*accepts)(const Spieler& p);
  Spieler* (*search)(const Ref& r);
  bool rel_fails;
};

int Replace(const PersonRule& rule, int context, hst_Group* g, int slot, const char* rest, char* out) {
  Ref r;
  ParseRef(rest, &r);
  hst_Slot* s = SlotOf(g, slot);
  if (context != HST_CTX_NONE && !s) return 0;
  Spieler* p = nullptr;
  if (context == HST_CTX_USE) {
    p = gm_GetSpielerByID(s->id);
    if (!Living(p) || !rule.accepts(*p)) return 0;
  } else {
    if (context == HST_CTX_REL && rule.rel_fails) return 0;
    p = rule.search(r);
    if (!p) return 0;
    if (context == HST_CTX_NEW) s->id = p->id;
  }
  Format(out, r, {io_I(p->slot)});
  return 1;
}

// What "_USE" accepts.
bool AnyLiving(const Spieler&) { return true; }
bool IsBuergermeister(const Spieler& p) { return p.amtsart == kBuergermeister; }
bool IsBischof(const Spieler& p) { return p.amtsart == kBischof; }
bool HasGildenamt(const Spieler& p) { return p.sonderamt != 0; }
bool HasAmt(const Spieler& p) { return p.amtsart != 0; }

// The searches.
Spieler* FindBuergermeister(const Ref&) {
  return First([](const Spieler& p) { return hst_IsPerson(&p) && p.amtsart == kBuergermeister; });
}
Spieler* FindBischof(const Ref&) {
  return First(
      [](const Spieler& p) { return hst_IsPerson(&p) && (p.amtsart == kKirchenHaupt || p.amtsart == kBischof); });
}
Spieler* FindGildenmeister(const Ref& r) {
  return Scan(Choice(r), [](const Spieler& p) { return p.sonderamt >= 30 && p.sonderamt <= 33; });
}
Spieler* FindAmtstraegerin(const Ref& r) {
  return Scan(Choice(r), [](const Spieler& p) { return Unused(p) && p.geschlecht == 1 && Amtstraeger(p); });
}
Spieler* FindAmtstraeger(const Ref& r) {
  return Scan(Choice(r), [](const Spieler& p) { return Unused(p) && p.geschlecht == 0 && Amtstraeger(p); });
}
Spieler* FindAmtsperson(const Ref& r) {
  return Scan(Choice(r), [](const Spieler& p) { return Unused(p) && Amtstraeger(p); });
}
// The richest unnamed person of the sex; the first of equals.
Spieler* FindReichster(const Ref& r) {
  const int choice = RequiredChoice(r);
  if (choice < 0) return nullptr;
  Spieler* best = nullptr;
  int32_t most = -10000000;
  for (int s = 0; s < kSlots; ++s) {
    Spieler& p = gm_Spieler[s];
    if (!hst_IsPerson(&p) || !SexFits(p, choice) || !Unused(p)) continue;
    const int32_t v = gm_GetVermoegen(s);
    if (v > most) {
      most = v;
      best = &p;
    }
  }
  return best;
}
Spieler* FindKirchenberuf(const Ref& r) {
  return Scan(Choice(r), [](const Spieler& p) { return Unused(p) && p.beruf >= 13 && p.beruf <= 18; });
}
// D 0: any person, 2: the human players, else the computer-run persons.
Spieler* FindReich(const Ref& r) {
  const int test = r.d_len == 1 && (r.d[0] == '0' || r.d[0] == '2') ? r.d[0] - '0' : 1;
  return DrawRichest([test](const Spieler& p) {
    const int ok = test == 0 ? hst_IsPerson(&p) : test == 2 ? hst_IsHumanPlayer(&p) : hst_IsComputerPerson(&p);
    return ok && Unused(p);
  });
}
Spieler* FindNpcEinwohner(const Ref& r) {
  const int choice = RequiredChoice(r);
  if (choice < 0) return nullptr;
  return First([choice](const Spieler& p) { return Unused(p) && SexFits(p, choice) && hst_IsCitizen(&p); });
}
bool Handelsberuf(int b) {
  return (b >= 19 && b <= 30) || (b >= 34 && b <= 39) || (b >= 46 && b <= 51) || (b >= 58 && b <= 69);
}
Spieler* FindHandelsherr(const Ref&) {
  return DrawRichest([](const Spieler& p) { return Handelsberuf(p.beruf) && hst_IsPerson(&p) && Unused(p); });
}
// A step of 3, 5, 7 or 11 is drawn, then the start slot.
Spieler* FindSpieler(const Ref&) {
  static const int kSchritte[4] = {3, 5, 7, 11};
  const int step = kSchritte[ch_rnd(4)];
  int s = ch_rnd(kSlots);
  for (int i = 0; i < kSlots; ++i, s = (s + step) % kSlots)
    if (hst_IsHumanPlayer(&gm_Spieler[s]) && Unused(gm_Spieler[s])) return &gm_Spieler[s];
  return nullptr;
}

const PersonRule kBuergermeisterRule = {IsBuergermeister, FindBuergermeister, false};
const PersonRule kBischofRule = {IsBischof, FindBischof, false};
const PersonRule kGildenmeisterRule = {HasGildenamt, FindGildenmeister, false};
const PersonRule kAmtstraegerinRule = {HasAmt, FindAmtstraegerin, false};
const PersonRule kAmtstraegerRule = {HasAmt, FindAmtstraeger, false};
const PersonRule kAmtspersonRule = {HasAmt, FindAmtsperson, true};
const PersonRule kReichsterRule = {AnyLiving, FindReichster, true};
const PersonRule kKirchenberufRule = {AnyLiving, FindKirchenberuf, false};
const PersonRule kReichRule = {AnyLiving, FindReich, true};
const PersonRule kNpcEinwohnerRule = {AnyLiving, FindNpcEinwohner, false};
const PersonRule kHandelsherrRule = {AnyLiving, FindHandelsherr, true};
const PersonRule kSpielerRule = {AnyLiving, FindSpieler, true};

// The handler of a person replacement.
template <const PersonRule& R>
int Re(int context, hst_Group* g, int slot, const char* rest, char* out) {
  return Replace(R, context, g, slot, rest, out);
}

// The tavern of the greatest value; FORMAT gets the building.
int ReWirtshaus(int context, hst_Group* g, int slot, const char* rest, char* out) {
  Ref r;
  ParseRef(rest, &r);
  hst_Slot* s = SlotOf(g, slot);
  if (context != HST_CTX_NONE && !s) return 0;
  GebaeudeINST* best = nullptr;
  if (context == HST_CTX_USE) {
    if (gm_ResolveID(&best, nullptr, nullptr, s->id) != 1) return 0;
  } else {
    if (context == HST_CTX_REL) return 0;
    int wert = 0;
    for (GebaeudeINST* w = gm_ff_Gebaeude(1, 5, static_cast<int>(kWirtshausKind)); w; w = gm_fn_Gebaeude()) {
      const int v = gm_CalcGebaeudeWert(w, w->zustand);
      if (!best || v > wert) {
        best = w;
        wert = v;
      }
    }
    if (!best) return 0;
    if (context == HST_CTX_NEW) s->id = best->id;
  }
  Format(out, r, {io_B(best)});
  return 1;
}

// D per cent of the slot's person's wealth in the town's currency ("_REL" only).
int ReGeld(int context, hst_Group* g, int slot, const char* rest, char* out) {
  Ref r;
  ParseRef(rest, &r);
  if (context != HST_CTX_REL) return 0;
  const Spieler* p = SlotPerson(g, slot);
  if (!hst_IsPerson(p)) return 0;
  const int32_t amount = Prozent(Number(r.d), gm_GetVermoegen(p->slot));
  Format(out, r, {io_I(gm_Credits2Waehrung(amount, gm_AktStadt)), io_I(gm_AktStadt)});
  return 1;
}

// D per cent of the treasury's money in the town's currency.
int ReStadtkasse(int, hst_Group*, int, const char* rest, char* out) {
  Ref r;
  ParseRef(rest, &r);
  const ObjekteINST* kasse = Kasse();
  if (!kasse) return 0;
  const int32_t amount = Prozent(Number(r.d), KassenGeld(kasse));
  Format(out, r, {io_I(gm_Credits2Waehrung(amount, gm_AktStadt)), io_I(gm_AktStadt)});
  return 1;
}

// ---- commands -------------------------------------------------------------------------

// A zeroed creation record of the row's activity: the town's own person
// unless one is given, the second person, the start and the parameters.
int RequestActivity(int row, const Spieler* person, int32_t person2, const int32_t* params = nullptr) {
  const hst_ActivityStart& a = hst_ActivityStarts[row];
  uint8_t info[CM_HANDLUNG_INFO] = {};
  static_assert(sizeof info == 248);
  info[CM_HI_TYPE] = a.type;
  const Spieler* owner = person ? person : gm_Stadtspieler;
  Put32(info, CM_HI_PERSON, owner ? owner->id : -1);
  Put32(info, CM_HI_PERSON2, person2);
  GameTime t{};
  if (a.hour != HST_START_NONE) {
    const GameTime now = gm_CurrentTime;
    t.round = now.round;
    t.hour = static_cast<uint16_t>(a.hour + (a.per_slot && person ? person->slot % 4 : 0));
    t.minute = a.minute == HST_MINUTE_NOW ? now.minute : a.minute;
    t.second = now.second;
  }
  std::memcpy(info + CM_HI_START, &t, sizeof t);
  info[CM_HI_FLAGS] = a.flags;
  const int32_t fixed[3] = {a.first, 0, 0};
  const int32_t* p = a.given && params ? params : fixed;
  for (int i = 0; i < 3; ++i) Put32(info, CM_HI_INT88 + 4 * i, p[i]);
  if (a.type_value) Put32(info, CM_HI_INT156, a.type_value);
  return cm_RequestAllocHE(info);
}

// "-n" with n above 0: the activity; n of 0 or less does nothing.
int CmdFest(hst_Group*, int, const char* args) {
  if (args[0] != '-') return 0;
  if (Number(args + 1) <= 0) return 1;
  return RequestActivity(kFest, nullptr, -1) >= 0;
}

int CmdBelagerung(hst_Group*, int, const char*) {
  cm_RequestCounter n;
  for (const Spieler& p : gm_Spieler)
    if (Used(p) && (p.playermode == 6 || p.playermode == 7)) {
      const int32_t params[3] = {p.id, 0, 0};
      n.Nach(RequestActivity(kBelagerung, &p, -1, params));
    }
  return 1;
}

int CmdAufstand(hst_Group*, int, const char*) { return RequestActivity(kAufstand, nullptr, -1) >= 0; }
int CmdBrand(hst_Group*, int, const char*) { return RequestActivity(kBrand, nullptr, -1) >= 0; }
int CmdWirbelsturm(hst_Group*, int, const char*) { return RequestActivity(kWirbelsturm, nullptr, -1) >= 0; }

// "-PLUS_n" / "-MINUS_n": n per cent of the treasury's money into or out of it.
int CmdStadtkasse(hst_Group*, int, const char* args) {
  const int sign = Sign(&args);
  if (!sign) return 0;
  const int32_t n = Number(args);
  if (n <= 0) return 1;
  const ObjekteINST* kasse = Kasse();
  const int32_t c = kasse ? KassenGeld(kasse) : 0;
  if (c <= 0) return 1;
  const int32_t amount = Prozent(n, c);
  const int32_t ziel = sign > 0 ? kasse->id : -1, quelle = sign > 0 ? -1 : kasse->id;
  return cm_RequestMoveCreditsUnchecked(ziel, quelle, 0, amount) >= 0;
}

// "-n": every person pays n per cent of its wealth into the treasury (its
// cash may go below 0; the round's debt check follows).
int CmdVermoegenSteuer(hst_Group*, int, const char* args) {
  if (args[0] != '-') return 0;
  const int32_t n = Number(args + 1);
  const ObjekteINST* kasse = Kasse();
  if (!kasse) return 0;
  cm_RequestCounter c;
  for (int s = 0; s < kSlots; ++s) {
    const Spieler& p = gm_Spieler[s];
    if (hst_IsPerson(&p)) c.Nach(cm_RequestMoveCreditsUnchecked(kasse->id, p.id, 0, Prozent(n, gm_GetVermoegen(s))));
  }
  return 1;
}

// "-PLUS_n" / "-MINUS_n": n per cent of the slot's person's cash.
int CmdVermoegen(hst_Group* g, int slot, const char* args) {
  const Spieler* p = SlotPerson(g, slot);
  const int sign = Sign(&args);
  if (!p || !sign) return 0;
  const int32_t amount = Prozent(Number(args), gm_GetBargeld(p));
  const int32_t ziel = sign > 0 ? p->id : -1, quelle = sign > 0 ? -1 : p->id;
  return cm_RequestMoveCreditsUnchecked(ziel, quelle, 0, amount) >= 0;
}

// "-PLUS_n" / "-MINUS_n": the favour between the slot's person and every
// office holder changes by 2 n.
int CmdAnsehen(hst_Group* g, int slot, const char* args) {
  const Spieler* p = SlotPerson(g, slot);
  const int sign = Sign(&args);
  if (!p || !sign) return 0;
  const int64_t change = 2 * static_cast<int64_t>(Number(args)) * sign;
  const int32_t value = change > INT32_MAX ? INT32_MAX : change < INT32_MIN ? INT32_MIN : static_cast<int32_t>(change);
  cm_RequestCounter c;
  for (const Spieler& o : gm_Spieler)
    if (hst_IsPerson(&o) && HaeltAmt(o)) c.Nach(cm_RequestChangeGunst(p->id, o.id, value, 1));
  return 1;
}

int CmdKillPlayer(hst_Group* g, int slot, const char*) {
  const Spieler* p = SlotPerson(g, slot);
  if (!p) return 0;
  const float amount = -static_cast<float>(Truncate(static_cast<double>(sim_GetHealth(p)) + 1.0));
  return sim_ChangeHealth(p->slot, amount) >= 0.0f;
}

// "-METHOD": the slot's person's execution, queued for the next round at
// 10:00 with the condemned, the last computer-run office holder, the town's
// two officials and the human players.
int CmdHinrichtung(hst_Group* g, int slot, const char* args) {
  const Spieler* p = SlotPerson(g, slot);
  if (!hst_IsPerson(p) || args[0] != '-') return 0;
  static const Word kMethoden[] = {{"SHAUFEN", 3}, {"KOEPFEN", 0}, {"GALGEN", 2}, {"KANONE", 4}};
  const char* at = args + 1;
  const int methode = MatchWord(&at, kMethoden);
  if (methode < 0) return 0;

  int32_t ids[CM_CUT_PARTICIPANTS];
  for (int32_t& id : ids) id = -1;
  ids[0] = p->id;
  const Spieler* amtstraeger = nullptr;
  for (const Spieler& o : gm_Spieler)
    if (&o != p && hst_IsComputerPerson(&o) && o.amtsart != 0) amtstraeger = &o;
  int n = 2;  // [1] is the office holder's
  for (int m = 0; m < 2; ++m)
    if (const Spieler* k = init_GetKind12(m)) ids[n++] = k->id;
  for (const Spieler& o : gm_Spieler)
    if (n < CM_CUT_PARTICIPANTS && hst_IsHumanPlayer(&o)) ids[n++] = o.id;
  if (amtstraeger) {
    ids[1] = amtstraeger->id;
  } else {
    if (n > 2) {
      ids[1] = ids[n - 1];
      ids[n - 1] = -1;
    }
    --n;
  }

  uint8_t rec[CM_CUTSCENE_BYTES] = {};
  static_assert(sizeof rec == 276);
  rec[CM_CUT_TYPE] = 5;
  const bool local = gm_LocalPlayerSlot >= 0 && gm_LocalPlayerSlot < kSlots && Used(gm_Spieler[gm_LocalPlayerSlot]);
  Put32(rec, CM_CUT_MASTER, local ? gm_Spieler[gm_LocalPlayerSlot].id : -1);
  Put32(rec, kCutInt20, -1);
  GameTime t = gm_CurrentTime;
  gm_AddGameTime(&t, 24, 0, 0);
  t.hour = 10;
  std::memcpy(rec + kCutStart, &t, sizeof t);
  rec[CM_CUT_FLAGS] = 34;
  rec[CM_CUT_COUNT] = static_cast<uint8_t>(n);
  std::memcpy(rec + CM_CUT_PERSONS, ids, sizeof ids);
  rec[kCutMethod] = static_cast<uint8_t>(methode);
  rec[kCutMethodSet] = 1;
  return cm_RequestAddCutscene(rec) >= 0;
}

// "-n": n more rounds of jail for the slot's person.
int CmdKerker(hst_Group* g, int slot, const char* args) {
  Spieler* p = SlotPerson(g, slot);
  if (!p || args[0] != '-') return 0;
  // The jail time is one byte and the change adds to it modulo 256: the
  // change is cut at the byte's ends, as a wrap would free the prisoner.
  const int64_t jetzt = p->kerker;
  int64_t neu = jetzt + Number(args + 1);
  if (neu > 255) neu = 255;
  if (neu < 0) neu = 0;
  const uint8_t delta = static_cast<uint8_t>(neu - jetzt);
  if (!cm_BeginAttributeChange(p, p->id)) return 0;
  if (cm_AddAttributeDelta(1, 1, static_cast<int>(offsetof(Spieler, kerker)), &delta)) return 0;
  return cm_RequestChangeAttribute() >= 0;
}

// The prototype named from the fourth character after "-xxx"; 0 none.
int InventarProt(const char* args) {
  if (args[0] != '-' || std::strlen(args + 1) < 4) return 0;
  return gm_GetObjektProtByName(args + 4);
}
int GiveOne(const Spieler& p, int prot) { return cm_RequestSellObjekt(p.id, -1, prot, gm_AktStadt, 1, 0); }

int CmdAmtstraegerInventar(hst_Group*, int, const char* args) {
  const int prot = InventarProt(args);
  if (!prot) return 0;
  cm_RequestCounter c;
  for (const Spieler& p : gm_Spieler)
    if (hst_IsPerson(&p) && HaeltAmt(p)) c.Nach(GiveOne(p, prot));
  return 1;
}

const Word kGesetze[] = {{"RECHTSPRECHUNG_HAERTE", 0}, {"AEMTEREINKOMMEN", 14}};

// "-LAW_v": a value outside the law's range is refused for a law shown by
// level texts (category above 0) and clamped for a rate.
int CmdGesetz(hst_Group*, int, const char* args) {
  if (args[0] != '-') return 0;
  const char* at = args + 1;
  const int law = WordThen(&at, kGesetze);
  int32_t rec[9];
  if (law < 0 || !sim_GetGesetz(law, rec)) return 0;
  int32_t v = Number(at);
  if (v < rec[1] || v > rec[2]) {
    if ((rec[0] >> 8) & 0xFF) return 0;
    v = v < rec[1] ? rec[1] : rec[2];
  }
  return sim_SetGesetz(nullptr, law, v) >= 0;
}

// "-PLUS_LAW_n" / "-MINUS_LAW_n": the law's value moves by n within its range.
int CmdGesetzRel(hst_Group*, int, const char* args) {
  const int sign = Sign(&args);
  if (!sign) return 0;
  const int law = WordThen(&args, kGesetze);
  int32_t rec[9];
  if (law < 0 || !sim_GetGesetz(law, rec)) return 0;
  int64_t v = rec[6] + static_cast<int64_t>(sign) * Number(args);
  if (v < rec[1]) v = rec[1];
  if (v > rec[2]) v = rec[2];
  return sim_SetGesetz(nullptr, law, static_cast<int32_t>(v)) >= 0;
}

// 1 to 3 decimal digits into *v, s past them; false for none or more.
bool ThreeDigits(const char** s, int* v) {
  int n = 0;
  *v = 0;
  for (; (*s)[0] >= '0' && (*s)[0] <= '9'; ++*s, ++n)
    if (n < 3) *v = *v * 10 + ((*s)[0] - '0');
  return n >= 1 && n <= 3;
}

// "-FAITH_p_k": p per cent of the faith's persons change their faith, in k
// groups at most.
int CmdGlaubenswechsel(hst_Group*, int, const char* args) {
  static const Word kGlauben[] = {{"KATHOLISCH", 1}, {"EVANGELISCH", 0}};
  if (args[0] != '-') return 0;
  const char* at = args + 1;
  const int glaube = WordThen(&at, kGlauben);
  int p = 0, k = 0;
  if (glaube < 0 || !ThreeDigits(&at, &p) || p < 1 || p > 80 || !*at) return 0;
  ++at;  // the separator before k
  if (!ThreeDigits(&at, &k) || k < 1 || k > 8) return 0;
  int h = 0;
  for (const Spieler& o : gm_Spieler)
    if (Used(o) && o.playermode <= 4 && o.konfession == glaube) ++h;
  const int c = static_cast<int>(h * p * 0.01);
  if (c == 0) return 1;
  const int m = k < c / 3 ? k : c / 3;
  k = m <= 1 ? 1 : m;
  const int32_t params[3] = {c, k, glaube};
  return RequestActivity(kGlaubenswechsel, nullptr, -1, params) >= 0;
}

int CmdAufruhr(hst_Group*, int, const char*) { return RequestActivity(kAufruhr, nullptr, -1) >= 0; }

// "-n" (n is not used): the four guild masters lose their offices.
int CmdGildensitze(hst_Group*, int, const char* args) {
  if (args[0] != '-') return 0;
  for (int kind = 30; kind <= 33; ++kind) {
    Amt a;
    if (amt_GetAmtByKind(kind, &a) && a.mplayerid != -1)
      amt_RequestSetAmt(a.id, nullptr, nullptr, AMT_GESCHLOSSEN, 255);
  }
  return RequestActivity(kGildensitze, nullptr, -1) >= 0;
}

// The goods of NACHFRAGE: weapons, books, end products.
bool WareFits(int kind, int prot) {
  if (kind == 0) return gm_Svc.cmb_IsWaffe && gm_Svc.cmb_IsWaffe(prot);
  return ObjKind(prot) == (kind == 1 ? kBuchKind : kEndproduktKind);
}

// "-PLUS_GOODS_n" / "-MINUS_GOODS_n": the market's reference stock and price
// of the goods move by n per cent.
int CmdNachfrage(hst_Group*, int, const char* args) {
  static const Word kWaren[] = {{"WAFFEN", 0}, {"BUECHER", 1}, {"ENDPRODUKTE", 2}};
  const int sign = Sign(&args);
  if (!sign) return 0;
  const int ware = WordThen(&args, kWaren);
  if (ware < 0 || gm_AktStadt < 0 || gm_AktStadt >= GM_MAX_MAERKTE) return 0;
  const double f = sign * static_cast<double>(Number(args)) * 0.01;
  cm_RequestCounter c;
  for (int i = 0; i < kMarktEintraege; ++i) {
    MarktEintrag e = gm_Maerkte[gm_AktStadt].eintrag[i];
    if (!e.prot || !e.angeboten || !WareFits(ware, e.prot)) continue;
    e.referenz = static_cast<float>(e.ziel * (1.0 + f));
    e.preis = static_cast<float>(eval_ObjektPreis2Credits(e.prot, 100) * (1.0 + f));
    c.Nach(cm_RequestSetMarktEintrag(gm_AktStadt, &e));
  }
  return 1;
}

// Every player: the mercenaries' activity for it, from (hour + slot mod 4).
int Soeldner(int row) {
  cm_RequestCounter c;
  for (const Spieler& p : gm_Spieler)
    if (hst_IsPlayer(&p)) c.Nach(RequestActivity(row, &p, p.id));
  return 1;
}
int CmdPluendern(hst_Group*, int, const char*) { return Soeldner(kPluendern); }
int CmdMarodieren(hst_Group*, int, const char*) { return Soeldner(kMarodieren); }

// "-Dn": robber knights on the trade route of direction D, n of them.
int CmdRaubritter(hst_Group*, int, const char* args) {
  if (args[0] != '-' || std::strlen(args + 1) < 2) return 0;
  const char d = args[1];
  if (!std::strchr("NSOWA", d)) return 0;
  const int32_t n = Number(args + 2);
  if (n <= 0) return 1;
  const int32_t params[3] = {(n & 0xFF) | static_cast<int32_t>(static_cast<uint8_t>(d)) << 8, 0, 0};
  return RequestActivity(kRaubritter, nullptr, -1, params) >= 0;
}

// The first eight human players: the row's activity for each.
int HumanPlayers(int row) {
  int count = 0;
  for (const Spieler& p : gm_Spieler)
    if (count < 8 && hst_IsHumanPlayer(&p)) {
      ++count;
      RequestActivity(row, &p, p.id);
    }
  return 1;
}
int CmdSpende(hst_Group*, int, const char*) { return HumanPlayers(kSpende); }
int CmdBeteiligung(hst_Group*, int, const char*) { return HumanPlayers(kBeteiligung); }

// The comment entries (a date and five texts) dated like the last entry
// shown: each one's activity, the cursor past it. An entry of a later round
// or a broken date ends the walk.
int CmdKommentare(hst_Group*, int, const char*) {
  hst_State& h = hst_S;
  if (h.commentFirst < 0 || h.commentLast < 0 || h.commentCursor < 0) return 1;
  for (int32_t label = h.commentCursor; label + 5 <= h.commentLast; label += 6) {
    char date[HST_DATE_BUFFER] = {};
    int round = 0;
    if (!hst_ParseDate(label, HST_DATE_RAW, &round, date)) break;
    if (std::memcmp(date, h.lastDate, 10) == 0) {
      h.commentCursor = label + 6;
      const int32_t params[3] = {label - h.commentFirst, 0, 0};
      RequestActivity(kKommentar, nullptr, -1, params);
    } else if (round > gm_CurrentTime.round) {
      break;
    }
  }
  return 1;
}

// "-n": the plague of strength n (1 to 10).
int CmdPest(hst_Group*, int, const char* args) {
  if (args[0] != '-') return 0;
  int32_t n = Number(args + 1);
  if (n < 1) n = 1;
  if (n > 10) n = 10;
  const int32_t params[3] = {n, 0, 0};
  return RequestActivity(kPest, nullptr, -1, params) >= 0;
}

int CmdInventar(hst_Group* g, int slot, const char* args) {
  const Spieler* p = SlotPerson(g, slot);
  const int prot = InventarProt(args);
  if (!hst_IsPerson(p) || !prot) return 0;
  return GiveOne(*p, prot) >= 0;
}

}  // namespace

// ---- tables ----------------------------------------------------------------------------

const hst_ActivityStart hst_ActivityStarts[HST_ACTIVITY_STARTS] = {
    {"FEST", 83, 12, 0, 0, 1, 0, 0, 0},
    {"BELAGERUNG_START", 127, 8, 0, 0, 1, 1, 0, 0},
    {"AUFSTAND", 125, 8, 0, 0, 1, 0, 1, 0},
    {"AUFRUHR", 125, 8, 0, 0, 1, 0, 0, 0},
    {"BRAND", 78, 7, HST_MINUTE_NOW, 0, 1, 0, -1, 1000},
    {"WIRBELSTURM", 80, 16, HST_MINUTE_NOW, 0, 2, 0, -1, 1000},
    {"GLAUBENSWECHSEL", 129, 8, 0, 0, 2, 1, 0, 0},
    {"GILDENSITZE_BRACH", 128, 8, 0, 0, 2, 0, 4, 0},
    {"SOELDNER_PLUENDERN", 87, 10, 0, 1, 1, 0, 0, 0},
    {"SOELDNER_MARODIEREN", 88, 13, 0, 1, 1, 0, 0, 0},
    {"FERNHANDEL_RAUBRITTER", 81, HST_START_NONE, 0, 0, 18, 1, 0, 0},
    {"SPENDE_ANSEHEN", 84, 12, 0, 0, 9, 0, 0, 0},
    {"BETEILIGUNG", 85, 10, 0, 0, 9, 0, 0, 0},
    {"KOMMENTARE", 82, HST_START_NONE, 0, 0, 18, 1, 0, 0},
    {"PEST", 89, 11, HST_MINUTE_NOW, 0, 2, 1, 0, 0},
};

const hst_Replacement hst_ReplacementTable[HST_REPLACEMENTS] = {
    {"BUERGERMEISTER", Re<kBuergermeisterRule>},
    {"BISCHOF", Re<kBischofRule>},
    {"RND_GILDENMEISTER", Re<kGildenmeisterRule>},
    {"RND_AMTSTRAEGERIN", Re<kAmtstraegerinRule>},
    {"RND_AMTSTRAEGER", Re<kAmtstraegerRule>},
    {"RND_AMTSPERSON", Re<kAmtspersonRule>},
    {"REICHSTER_EINWOHNER", Re<kReichsterRule>},
    {"BESTES_WIRTSHAUS", ReWirtshaus},
    {"GELD", ReGeld},
    {"STADTKASSE", ReStadtkasse},
    {"RND_KIRCHENBERUF", Re<kKirchenberufRule>},
    {"RND_REICH", Re<kReichRule>},
    {"RND_NPC_EINWOHNER", Re<kNpcEinwohnerRule>},
    {"RND_HANDELSHERR", Re<kHandelsherrRule>},
    {"RND_SPIELER", Re<kSpielerRule>},
};

const hst_Command hst_CommandTable[HST_COMMANDS] = {
    {"FEST", CmdFest},
    {"BELAGERUNG_START", CmdBelagerung},
    {"AUFSTAND", CmdAufstand},
    {"BRAND", CmdBrand},
    {"WIRBELSTURM", CmdWirbelsturm},
    {"STADTKASSE", CmdStadtkasse},
    {"VERMOEGEN_STEUER", CmdVermoegenSteuer},
    {"VERMOEGEN", CmdVermoegen},
    {"ANSEHEN_BEI_AMTSTRAEGERN", CmdAnsehen},
    {"KILL_PLAYER", CmdKillPlayer},
    {"STRAFE_HINRICHTUNG", CmdHinrichtung},
    {"STRAFE_KERKER", CmdKerker},
    {"AMTSTRAEGER_INVENTAR_PLUS", CmdAmtstraegerInventar},
    {"GESETZ", CmdGesetz},
    {"GESETZ_REL", CmdGesetzRel},
    {"GLAUBENSWECHSEL", CmdGlaubenswechsel},
    {"AUFRUHR", CmdAufruhr},
    {"GILDENSITZE_BRACH", CmdGildensitze},
    {"NACHFRAGE", CmdNachfrage},
    {"SOELDNER_PLUENDERN", CmdPluendern},
    {"SOELDNER_MARODIEREN", CmdMarodieren},
    {"FERNHANDEL_RAUBRITTER", CmdRaubritter},
    {"SPENDE_ANSEHEN", CmdSpende},
    {"BETEILIGUNG", CmdBeteiligung},
    {"KOMMENTARE", CmdKommentare},
    {"PEST", CmdPest},
    {"INVENTAR_PLUS", CmdInventar},
};

// ---- the reference's format and the person tests ------------------------------------------

int hst_ParseFormat(const char* rest, char* format, int* following) {
  int used = 0, n = 0, dashes = 0;
  for (; rest[used] && dashes < 2; ++used) {
    const char ch = rest[used];
    if (ch == '-') {
      ++dashes;
      continue;
    }
    if (ch == '%' && n > 0 && format[n - 1] != '%' && n < HST_REF_BUFFER - 1) format[n++] = ' ';
    if (n < HST_REF_BUFFER - 1) format[n++] = ch;
  }
  format[n] = '\0';
  if (following) *following = static_cast<int>(std::strlen(rest + used));
  return used;
}

int hst_IsPerson(const Spieler* p) { return Living(p) && p->playermode < 10; }
int hst_IsPlayer(const Spieler* p) {
  return hst_IsPerson(p) && (p->playermode == 5 || p->playermode == 6 || p->playermode == 7);
}
int hst_IsComputerPerson(const Spieler* p) { return hst_IsPerson(p) && p->playermode != 6 && p->playermode != 7; }
int hst_IsHumanPlayer(const Spieler* p) { return Living(p) && (p->playermode == 6 || p->playermode == 7); }
int hst_IsCitizen(const Spieler* p) { return Living(p) && p->playermode == 0; }

int hst_IsUnusedID(int32_t id) {
  for (const hst_Group& g : hst_S.groups)
    for (const hst_Slot& s : g.slot)
      if (s.id == id) return 0;
  return 1;
}
