// The round's work: the round start, the player's day begins, the world's
// round with its simulation steps and every person's upkeep, and the
// end-of-round person steps. The parchment of the report and the summary
// is main_bilanz.cpp's.
#include "main_round.h"

#include <algorithm>
#include <cstring>

#include "ai_local.h"
#include "amt.h"
#include "ch_rnd.h"
#include "cm.h"
#include "cut.h"
#include "d3.h"
#include "gm.h"
#include "gm_services.h"
#include "he_events.h"
#include "he_table.h"
#include "init_interior.h"
#include "init_start.h"
#include "main.h"
#include "main_settings.h"
#include "pl_time.h"
#include "plt.h"
#include "rev.h"
#include "sim.h"
#include "sv.h"
#include "sv_weather.h"

// Carries the town through a round. main_RundenBeginn hands out action points, main_SpielerRunde
// runs the local player's morning and the budgets of the computer's buildings, and
// main_ZwischenRunde moves the world on. Changes to the world mostly go out as requests, not
// direct writes, so the long steps put command rounds between them and some callers wait for a
// request before going on. In a network game the machine with the simulation role alone runs
// upkeep, wages and taxes. main_ZwischenRunde sets gm_LocalPlayerSlot, which main_SpielerRunde
// reads, and main_RoundHk holds the calls into other modules.
int main_SummaryShown = 0;
// With 0, Pause returns at once, so a round runs without waiting; the command rounds still take
// place.
int main_RoundSleeps = 1;
// Hooks start out null. Each use tests for that and either skips the step or falls back on a
// default, as main_CommandRound does with sv_ProcessCommands.
main_RoundHooks main_RoundHk;
// Maps an expense number to its place in Dynastie::werte, and the places are not consecutive:
// expense 1 lies in werte[2], where main_MeisterGebaeude adds up renovation costs.
const int main_DynAusgabe[MAIN_AUSGABEN] = {0, 2, 3, 5, 6, 7, 8};

namespace {

enum : int {
  kModeMeister = 1,
  kModeComputer = 5,       // a dynasty head the computer runs
  kModeLocal = 6,
  kModeRemote = 7,
  kModeTown = 10,
  kModeDay = 13,
  kProfessionClasses = 14,
  kSimMachine = 0x08,      // the network role that runs the town's simulation
  // The person flags that outlive a round; main_ZwischenRunde clears every bit outside this mask.
  kKeptFlags = static_cast<int>(0xE0874703u),
  kViewFlags = 0x800 | 0x1000,
  kMaxLevel = 6,
  kTextMeister = 4577,     // a profession class at its highest level
  kTextUseObject = 7222,   // the usable object of action points
  kTextWohnsitz = 7223,
  kTextKind5 = 7349,
  kProfTextBase = 294,
  kUseObjectAP = 347,
  kEquipmentComfort = 3,
  kStepPauseMs = 100,
  kUpkeepPauseMs = 20,
  kUpkeepRequests = 33,
  kFarmProt = 30,
  kCartKind = 29,
  kItem202 = 202,
  kCashBoxA = 232,
  kCashBoxB = 240,
};

// Activity types the round creates.
enum : int {
  kHeRenovieren = 28,
  kHeVerkaufen = 27,
  kHeMeisterPruefung = 36,
  kHeAusziehen = 49,
  kHeStreik = 51,
  kHeKuendigung = 52,
  kHeMission = 76,
};

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }

// Turns a slot number into a person, or null when it is out of range or free. Callers pass raw
// numbers, such as the entries of a worker list, and rely on this one check.
Spieler* Person(int slot) {
  return slot >= 0 && slot < GM_MAX_SPIELER && Used(gm_Spieler[slot]) ? &gm_Spieler[slot] : nullptr;
}

// Gives -1 for an empty record or a prototype number beyond the table, so a comparison with a real
// kind simply fails and the table is not read out of bounds.
int GebKind(const GebaeudeINST& g) { return g.prot && g.prot < GM_MAX_GEB_PROT ? lpGebaeudePROT[g.prot].kind : -1; }

bool Networked() { return (main_GameMode & GMODE_NETWORK) != 0; }
// This machine makes the world's decisions: alone, or as the simulation machine.
bool Deciding() { return !Networked() || (cm_GetNetRoleFlags() & kSimMachine) != 0; }

void Pause(uint32_t ms) {
  if (main_RoundSleeps) pl_SleepMs(ms);
}

// Gives the requests of the step just finished a command round before the next step reads the
// world, so that the steps of main_ZwischenRunde build on each other.
void Step() {
  main_CommandRound();
  Pause(kStepPauseMs);
}

void NetworkSync(uint32_t flags) {
  if (main_RoundHk.network_sync)
    main_RoundHk.network_sync(flags);
  else
    sv_NetworkSync(flags);
}

void Call(void (*f)(void)) {
  if (f) f();
}

// Guards against duplicates: callers ask here before requesting an activity that a person should
// have only once.
bool HasHandlung(const Spieler& p, int type) {
  const he_Criterion c[2] = {{HE_FF_TYPE, type}, {HE_FF_PERSON, p.id}};
  return he_ff_Handlung(2, c) != 0;
}

int RequestHandlung(int type, int32_t owner, int32_t target, int32_t value, int32_t state, int flags) {
  return init_RequestHandlung(type, owner, target, value, state, flags, gm_CurrentTime);
}

// One int field of a person or building by a set-attribute request, only
// when it changes; the request, -1 when none was needed.
int SetInt(void* record, int32_t id, size_t offset, int32_t value) {
  int32_t now;
  // The field is known by its byte offset alone, so it is copied out with memcpy and not read
  // through a cast pointer.
  std::memcpy(&now, static_cast<const uint8_t*>(record) + offset, 4);
  // An unchanged value costs no request. The -1 also tells main_MerkeBargeld that there is nothing
  // to wait for, and UpkeepRequests::Count that there is nothing to count.
  if (now == value) return -1;
  cm_BeginAttributeChange(record, id);
  return cm_AddAttributeValue(4, 1, static_cast<int>(offset), &value) == 0 ? cm_RequestSetAttribute() : -1;
}

// Clamps a 64-bit sum to the ends of the 32-bit range, so a running total stops at the limit and
// does not wrap to the other sign.
int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Sends a difference, where SetInt sends a final value, so the result does not depend on what this
// machine holds at the moment of the request.
void AddInt(void* record, int32_t id, size_t offset, int32_t delta) {
  if (delta == 0) return;
  cm_BeginAttributeChange(record, id);
  if (cm_AddAttributeDelta(4, 1, static_cast<int>(offset), &delta) == 0) cm_RequestChangeAttribute();
}

// The request counter of a person's upkeep: a command round and a short
// pause after every 33 requests.
struct UpkeepRequests {
  int n = 0;
  void Count(int r) {
    // A negative result means that no request went out, so it does not count. The 33rd real
    // request resets the counter and runs the command round; requests made earlier in a loop can
    // therefore take effect before that loop ends.
    if (r < 0 || ++n < kUpkeepRequests) return;
    n = 0;
    main_CommandRound();
    Pause(kUpkeepPauseMs);
  }
};

}  // namespace

// The factors are floats kept bit for bit in integer places of werte, hence the memcpy; a plain
// assignment would convert the number. Any `which` other than 2 means factor 1, and a null dynasty
// gives 0.
float main_GetDynFaktor(const Dynastie* d, int which) {
  float v = 0.0f;
  if (d) std::memcpy(&v, &d->werte[which == 2 ? MAIN_DYN_FAKTOR_2 : MAIN_DYN_FAKTOR_1], sizeof v);
  return v;
}

void main_SetDynFaktor(Dynastie* d, int which, float v) {
  if (d) std::memcpy(&d->werte[which == 2 ? MAIN_DYN_FAKTOR_2 : MAIN_DYN_FAKTOR_1], &v, sizeof v);
}

// ---- the round start -----------------------------------------------------------

void main_RundenBeginn(void) {
  Call(main_RoundHk.nt_ReportStats);
  for (Spieler& p : gm_Spieler) {
    if (!Used(p) || p.playermode < 1 || p.playermode > 8) continue;
    // In a network game each machine handles its own persons only; otherwise the same person would
    // get the points once per machine.
    if (Networked() && (p.playermode == kModeRemote || !ai_IsLocalPerson(&p))) continue;
    const int slot = p.slot;
    // Every event registered here lives for this round only.
    auto event = [slot](int32_t text, int32_t value, int32_t arg, bool building) {
      he_ApEvent* e = he_RegisterApEvent(slot, text, value, 0);
      if (!e) return;
      e->arg = arg;
      e->building = building;
      // Shortens the lifetime that he_RegisterApEvent gave the event by one.
      --e->lifetime;
    };
    if (p.playermode == 5 || p.playermode == kModeLocal) {
      const Dynastie* d = gm_GetDynastie(&p);
      // One event for each profession class in which the person has reached level 6. The name
      // shown is the dynasty's best profession of that class if one is recorded, else the person's
      // own.
      for (int klasse = 0; klasse < kProfessionClasses; ++klasse) {
        const int beruf = gm_GetBerufInKlasse(slot, klasse);
        if (!beruf || gm_GetBerufsStufe(beruf) != kMaxLevel) continue;
        const int name = d && d->beste_berufe[klasse] ? d->beste_berufe[klasse] : beruf;
        event(kTextMeister, 1, kProfTextBase + name, false);
      }
    }
    // The balance's sum goes into the action points requested at the end of the loop, after the
    // events of this round have been registered.
    gm_RundenBilanz bilanz;
    gm_CollectRundenBilanz(slot, &bilanz);
    if (gm_Svc.ob_IsUseObjActive)
      if (const int v = gm_Svc.ob_IsUseObjActive(&p, kUseObjectAP)) event(kTextUseObject, v, 0, false);
    if (const GebaeudeINST* w = gm_Geb(p.wohnsitz))
      if (const int v = gm_SumGebaeudeAusstattung(w, kEquipmentComfort, 1)) event(kTextWohnsitz, v, w->id, true);
    // Every building of kind 5 the person possesses brings its own event, while the residence
    // above counts once.
    for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      if (g.prot && g.possessor == slot && GebKind(g) == 5)
        if (const int v = gm_SumGebaeudeAusstattung(&g, kEquipmentComfort, 1)) event(kTextKind5, v, g.id, true);
    }
    // The target keeps the points within 0..50.
    cm_RequestChangeAP(p.id, 4 + bilanz.summe + he_SumApEvents1(slot));
  }
}

// ---- the computer masters' buildings ------------------------------------------

int32_t main_BudgetGrenze(int stufe, int kind) {
  // The first row holds for ordinary buildings, the second for kind 5, with the columns for levels
  // 1 to 3. A level 2 building may get up to 128000, one of kind 5 up to 320000; any other level
  // gives 0.
  static const int32_t kGrenze[2][3] = {{64000, 128000, 256000}, {192000, 320000, 640000}};
  if (stufe < 1 || stufe > 3) return 0;
  return kGrenze[kind == 5 ? 1 : 0][stufe - 1];
}

int32_t main_RenovierKosten(const GebaeudeINST* g) {
  // Half a percent of the building's value at condition 100, cut to a whole number and at least
  // 32. A value of 20000 costs 100, while 5000 would give 25 and is raised to 32.
  const int32_t kosten = static_cast<int32_t>(0.005 * static_cast<double>(gm_CalcGebaeudeWert(g, 100)));
  return std::max<int32_t>(kosten, 32);
}

int main_RenovierungBezahlbar(int64_t budget, int32_t kosten) {
  // The cost must stay strictly below three quarters of the budget: with a budget of 100, a cost
  // of 74 passes and 75 does not. The budget is main_MeisterGebaeude's scaled figure, not the cash
  // itself.
  return 0.75 * static_cast<double>(budget) > static_cast<double>(kosten);
}

void main_MeisterGebaeude(Spieler* p) {
  if (!p || !Used(*p) || !lpGebaeudeINST) return;
  // 75 x the cash passes 32 bits from some 28.6 million on (the town holds
  // far more): the budget money is counted in 64 bits.
  int64_t budget = 75 * static_cast<int64_t>(gm_GetBargeld(p));
  // Decides which buildings share in the budget. Renovation further down does not ask this and
  // covers everything the person possesses.
  auto zaehlt = [](const GebaeudeINST& g) {
    const int klasse = gm_GetGebaeudeKlasse(g.prot);
    const int kind = GebKind(g);
    return klasse == 1 || klasse == 2 || klasse == 4 || kind == 4 || kind == 5 || kind == 9 || kind == 16 ||
           kind == 19;
  };
  int gewicht = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor != p->slot || !zaehlt(g)) continue;
    const int stufe = gm_GetGebaeudeStufe(&g);
    // A level weighs 2, 4 or 8, so each level doubles a building's share. Buildings with another
    // level add nothing and get no budget below.
    if (stufe >= 1 && stufe <= 3) gewicht += 1 << stufe;
  }
  // A master's buildings are judged by their possessor, so that in a
  // network game one machine alone renovates them (every machine would
  // take "its mode is 1" for itself).
  const bool rechnet = p->playermode == kModeMeister ? ai_IsLocalMeister(p) : ai_IsLocalPerson(p);
  Dynastie* d = gm_GetDynastie(p);
  for (int i = 0; rechnet && i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor != p->slot) continue;
    // The lower the condition, the likelier the draw exceeds it and the building is renovated.
    const int r = ch_rnd(90);
    if (g.zustand >= r) continue;
    const int32_t kosten = main_RenovierKosten(&g);
    if (!main_RenovierungBezahlbar(budget, kosten)) continue;
    // The activity and its payment belong together, so both requests go into one transaction.
    cm_BeginTransaction("renovieren");
    RequestHandlung(kHeRenovieren, p->id, g.id, 10, 0, 0x01);
    // The first id receives and the second pays; -1 stands for nobody, so this money leaves the
    // game. PayWorkers uses the same order for wages.
    cm_RequestMoveCredits(-1, p->id, gm_AktStadt, kosten);
    cm_EndTransaction("renovieren");
    if (d) d->werte[main_DynAusgabe[1]] = Saturate(static_cast<int64_t>(d->werte[main_DynAusgabe[1]]) + kosten);
    // Each renovation lowers what the next one is measured against, and also what is left to share
    // out in the last loop.
    budget -= kosten;
  }
  // A weight of 0 means that no building takes a share, and it would be the divisor below.
  for (int i = 0; gewicht > 0 && i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor != p->slot || !zaehlt(g)) continue;
    const int stufe = gm_GetGebaeudeStufe(&g);
    if (stufe < 1 || stufe > 3) continue;
    // Example: 1000 in cash makes a budget of 75000. With one building of level 1 and one of level
    // 3 the weight is 2 + 8 = 10, so they get 15000 and 60000. The product is formed before the
    // division to keep precision, and the result is then held within 0 and main_BudgetGrenze.
    const int64_t b = budget * (int64_t{1} << stufe) / gewicht;
    SetInt(&g, g.id, MAIN_GEB_BUDGET, static_cast<int32_t>(std::clamp<int64_t>(b, 0, main_BudgetGrenze(stufe, GebKind(g)))));
  }
}

// ---- the player's day begins ---------------------------------------------------

namespace {

// Requests the day's standing activities, choosing them by game mode and options and leaving out
// those the person already has, so a new morning does not double them.
void StandardActivities(const Spieler& p) {
  // Six places are exactly enough when every condition below holds: three outside the tutorial,
  // one always, and two that depend on the options. A further type needs a larger array.
  int types[6];
  int n = 0;
  if (!(main_GameMode & GMODE_TUTORIAL)) {
    types[n++] = 102;
    types[n++] = 112;
    types[n++] = 104;
  }
  types[n++] = 124;
  if ((main_GameMode & GMODE_NEW) && !main_TutorialVoiceExists() && menu_Opt.help_events) types[n++] = 131;
  if (menu_Opt.hints) types[n++] = 132;
  for (int i = 0; i < n; ++i)
    if (!HasHandlung(p, types[i])) RequestHandlung(types[i], p.id, -1, 0, 0, 0);
}

// Carts show while their building and its possessor exist.
void ShowCarts() {
  if (!gm_Svc.ch_SetVisible || !lpObjekteINST) return;
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    const ObjekteINST& o = lpObjekteINST[i];
    // The prototype number is checked against the table's size before it serves as an index; the
    // order of these tests matters.
    if (!o.prot || !o.character || o.prot >= GM_MAX_OBJ_PROT || lpObjektePROT[o.prot].kind != kCartKind) continue;
    const GebaeudeINST* g = gm_GetObjektGebaeude(&o);
    // The cart is hidden when its building is missing or the possessor's slot is free.
    gm_Svc.ch_SetVisible(o.character, g && Person(g->possessor) != nullptr);
  }
}

// Characters whose work place moved go there at once.
void WorkersToTheirPlaces() {
  // Without the lookup of the work place or of a character's whereabouts nothing can be compared,
  // so nobody is moved.
  if (!main_RoundHk.he_GetArbeitsplatz || !cm_ChrHk.info) return;
  for (const Spieler& p : gm_Spieler) {
    if (!Used(p) || !p.character) continue;
    int32_t geb = -1, raum = -1;
    if (!main_RoundHk.he_GetArbeitsplatz(&p, &geb, &raum)) continue;
    cm_ChrInfo info{};
    // A character already in the right building and room is left alone, so its running script is
    // not broken off for nothing.
    if (!cm_ChrHk.info(p.character, &info) || (info.building_id == geb && info.room_id == raum)) continue;
    // Script and movement are stopped before the move, so that neither goes on steering the
    // character from its old place.
    if (cm_ChrHk.stop_script) cm_ChrHk.stop_script(p.character);
    if (cm_ChrHk.stop) cm_ChrHk.stop(p.character);
    GebaeudeINST* g = gm_GetGebaeudeByID(geb);
    const int u = g && gm_Svc.init_GetGebaeudeUniverse ? gm_Svc.init_GetGebaeudeUniverse(g) : -1;
    if (u >= 0 && cm_ChrHk.move_to_universe)
      cm_ChrHk.move_to_universe(p.character, u, geb, raum, nullptr, nullptr, "Beamed home");
  }
}

}  // namespace

GameTime main_BerichtDatum(int runde) {
  GameTime datum = gm_CurrentTime;
  // From the second round on, a network game's report is dated one round ahead of the clock;
  // alone, or in the first round, the current time stands.
  if (Networked() && runde > 1) ++datum.round;
  return datum;
}

void main_MerkeBargeld(Spieler* p, size_t tageswert) {
  // The offset is written to blindly by SetInt, so only the two day values are accepted and any
  // other offset does nothing.
  if (!p || (tageswert != MAIN_TAGESWERT_1 && tageswert != MAIN_TAGESWERT_2)) return;
  const int r = SetInt(p, p->id, tageswert, gm_GetBargeld(p));
  // Waits until the stored value has gone through, so that what follows can read it from the
  // person's record. Nothing is awaited when the value was already right.
  if (r >= 0) main_WarteAuf(r);
}

// Runs the local player's morning, with the report's parchment open from main_BerichtBeginnen to
// main_BerichtEnden. The steps in between rely on each other: the balance is collected after the
// network sync, and the start message is awaited before the clock is paused. Without a local
// player nothing happens.
void main_SpielerRunde(void) {
  Spieler* p = Person(gm_LocalPlayerSlot);
  if (!p) return;
  const int slot = p->slot;
  // 1.
  Dynastie* d = gm_GetDynastie(p);
  // Both factors go back to their starting values every morning, whatever the last round left in
  // them; a missing dynasty is ignored by the setter.
  main_SetDynFaktor(d, 1, 1.0f);
  main_SetDynFaktor(d, 2, 0.5f);
  const GameTime datum = main_BerichtDatum(main_RoundHk.round_counter ? main_RoundHk.round_counter() : 1);
  // 2.
  const int view = main_BerichtBeginnen();
  // 3.
  if (Networked()) NetworkSync(MF_WORD_MENU);
  gm_RundenBilanz bilanz;
  gm_CollectRundenBilanz(slot, &bilanz);
  // The report's money of the morning is what the player holds now.
  main_MerkeBargeld(p, MAIN_TAGESWERT_1);
  sv_SetDayPhaseTimes(&datum);
  int reichster = -1;
  int32_t vermoegen = 0;
  sim_GetReichsterSpieler(&reichster, &vermoegen);
  const uint32_t now = main_RoundHk.now_ms ? main_RoundHk.now_ms() : pl_TimeMs();
  // The start message carries the report's round and a time in milliseconds, so the round sent is
  // the one from main_BerichtDatum and can be ahead of gm_CurrentTime.
  int32_t start[2] = {datum.round, static_cast<int32_t>(now)};
  const int r0 = cm_RequestSysMessage(0, start, sizeof start);
  main_WarteAuf(r0);
  main_PauseGameClock(1);
  // 4., 5.
  StandardActivities(*p);
  main_BerichtZeigen(view, slot, &datum);
  // 7.
  if (const int32_t kosten = he_SumApEvents2(slot)) cm_RequestMoveCreditsUnchecked(-1, p->id, gm_AktStadt, kosten);
  rev_Create(3, p->id);
  cm_RequestSysMessage(1, nullptr, 0);
  if (Networked()) NetworkSync(MF_WORD_MENU);
  // 8.
  main_BerichtEnden(view);
  // 9. A mission kind is a signed byte: 255 is free play.
  const int mission = static_cast<int8_t>(cm_GetMissionMode());
  // Negative kinds ask for no mission activity, and neither does kind 5; a running one is not
  // requested again.
  if (mission >= 0 && mission != 5 && !HasHandlung(*p, kHeMission)) RequestHandlung(kHeMission, p->id, p->id, 0, 0, 0);
  // 10.
  if (!Networked()) ShowCarts();
  // 11.
  for (Spieler& q : gm_Spieler)
    if (Used(q) && q.playermode != kModeLocal && q.playermode != kModeRemote) main_MeisterGebaeude(&q);
  // 12.
  for (Spieler& q : gm_Spieler) {
    if (!Used(q)) continue;
    // The last two arguments are the bits to set and the bits to clear, so this clears the view
    // flags. The test before it saves a request for persons who have none set.
    if (q.flags & kViewFlags) cm_RequestChangeBits(q.id, static_cast<int32_t>(offsetof(Spieler, flags)), 4, 0, kViewFlags);
    if (q.playermode == kModeComputer && ai_IsLocalPerson(&q) && main_RoundHk.ai_TakeCharacterValue)
      main_RoundHk.ai_TakeCharacterValue(&q);
  }
  // 13.
  WorkersToTheirPlaces();
  if (!Networked())
    for (const Spieler& q : gm_Spieler)
      if (Used(q) && q.playermode == kModeDay && q.character && !(q.flags2 & MAIN_PERSON_BLEIBT))
        cm_RequestKillSpieler(q.id, 1);
  // 14.
  amt_MessageFreieAemter(p);
  main_MusikHoch();
}

// ---- one person's upkeep ---------------------------------------------------------

namespace {

// Sets all three counters in a single request, and sends none when they are already 0.
void ClearRoundCounters(GebaeudeINST& g) {
  if (!g.v77[0] && !g.v77[1] && !g.v77[2]) return;
  const int32_t zero[3] = {0, 0, 0};
  cm_BeginAttributeChange(&g, g.id);
  if (cm_AddAttributeValue(4, 3, static_cast<int>(offsetof(GebaeudeINST, v77)), zero) == 0) cm_RequestSetAttribute();
}

void Items202(GebaeudeINST& g, UpkeepRequests& n) {
  const int stufe = gm_GetGebaeudeStufe(&g);
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    const ObjekteINST& o = lpObjekteINST[i];
    if (o.prot != kItem202 || gm_GetObjektGebaeude(&o) != &g) continue;
    // An object lying directly in the building has the building's id as its parent; the kill
    // request then takes -1 for the room.
    const int32_t raum = o.parent == g.id ? -1 : o.parent;
    // Above 5 the item loses twice the building's level, and from 5 down it is removed. At level 3
    // a condition of 20 falls to 14, and one of 6 falls to 0 and goes the next time.
    if (o.zustand > 5) {
      // The level never drops below 0.
      n.Count(gm_ChangeObjektZustand(o.id, -std::min<int>(o.zustand, 2 * stufe)));
    } else {
      n.Count(cm_RequestKillObjekt(g.id, raum, o.id));
    }
  }
}

bool OwnedByTown(const GebaeudeINST& g) { return gm_Stadtspieler && g.owner == gm_Stadtspieler->slot; }

bool NotForSale(int kind) {
  return kind == 1 || kind == 3 || kind == 6 || (kind >= 10 && kind <= 13) || kind == 15 || (kind >= 23 && kind <= 28);
}

bool Farm(int kind) { return kind >= 11 && kind <= 13; }

int32_t Value(const GebaeudeINST& g) { return gm_CalcGebaeudeWert(&g, g.zustand); }

// A sale activity of the building runs (its target is the building).
bool ForSale(const GebaeudeINST& g) {
  const he_Criterion c = {HE_FF_TYPE, kHeVerkaufen};
  for (gm_handle h = he_ff_Handlung(1, &c); h; h = he_fn_Handlung())
    if (const Handlung* he = he_Get(h); he && he->params[0] == g.id) return true;
  return false;
}

// The possessor's favour change towards a worker for the building's wage
// and second percentage.
int FavourChange(int lohn, int prozent2, int gunst) {
  // One third of the distance from a wage of 100, but at least 1: a wage of 70 gives -10, and 99
  // still gives -1. The second percentage shifts this by one the other way, so 70 with a second
  // percentage of 90 gives -9. At the outer limits of favour the change in that direction is
  // dropped.
  int d = 0;
  if (lohn < 100 && gunst > -120) d = -std::max(1, (100 - lohn) / 3);
  else if (lohn > 100 && gunst < 100) d = std::max(1, (lohn - 100) / 3);
  if (prozent2 < 100 && gunst > -120) ++d;
  else if (prozent2 > 100 && gunst < 100) --d;
  return d;
}

bool SkillsDecay(int ausbildung) {
  return ausbildung == 1 || ausbildung == 2 || ausbildung == 15 || ausbildung == 16 || ausbildung == 19 ||
         ausbildung == 20;
}

// The building passes to the town; but for a farm it goes up for sale and
// its residents are evicted.
void ToTheTown(GebaeudeINST& g, UpkeepRequests& n) {
  // Without a town player the id is -1, and the building is then handed over with no possessor and
  // no owner.
  const int32_t town_id = gm_Stadtspieler ? gm_Stadtspieler->id : -1;
  n.Count(cm_RequestSetGebBesitzer(g.id, town_id, town_id));
  if (Farm(GebKind(g))) return;
  // A sale already running is kept, so the building is not offered twice.
  if (!ForSale(g)) n.Count(RequestHandlung(kHeVerkaufen, town_id, g.id, Value(g), 0, 0x02));
  // Residences are stored as handles, not ids, so the residents are found by comparing with the
  // building's handle.
  const gm_handle h = gm_GebHandle(&g);
  for (const Spieler& b : gm_Spieler)
    if (Used(b) && b.wohnsitz == h) n.Count(RequestHandlung(kHeAusziehen, b.id, g.id, 0, 0, 0x01));
}

// Buildings whose possessor died or whose slot was freed: the upkeep runs
// for the living alone and would never hand them to the town.
void OrphansToTheTown() {
  UpkeepRequests n;
  for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor == GM_FREE_SLOT) continue;
    const Spieler* p = Person(g.possessor);
    // A freed slot and a dead person count alike. The new possessor is set by request, so the
    // record can still show the old one while this loop runs.
    if (!p || !p->vitalitaet) ToTheTown(g, n);
  }
}

// Pays everyone who works in the building and lets the workers' favour, departure and skills
// follow from the wage. The pass number also goes into gm_GetArbeitsWert, which values apprentices
// separately.
void PayWorkers(GebaeudeINST& g, Spieler& besitzer, UpkeepRequests& n) {
  int arbeiter[38];
  if (gm_GetGebaeudeArbeiter(&g, arbeiter) == 0) return;
  ObjekteINST* platz = sim_GetArbeitsplatzObjekt(&g);
  // Characters still to be created appear at the work place object, or at the store when there is
  // none; with neither, the request carries -1.
  if (!platz) platz = gm_GetGebaeudeLager(&g);
  // Pass 0: the workers, with favour changes; pass 1: the apprentices.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 12; ++i) {
      // Entry 0 is not a slot: workers lie at 1 to 12 and apprentices at 13 to 24. Person turns
      // unused entries into null.
      Spieler* w = Person(arbeiter[1 + 12 * pass + i]);
      if (!w) continue;
      // The building's wage is a percentage of the work's value, so 100 pays exactly that value;
      // fractions are cut off.
      const int32_t lohn = static_cast<int32_t>(gm_GetArbeitsWert(&besitzer, g.prot, -1, pass) * g.lohn * 0.01f);
      if (!w->character) n.Count(cm_RequestCreateChr(w->id, g.id, platz ? platz->id : -1));
      // Kept as it is: the wage is paid without a funds check.
      if (lohn) n.Count(cm_RequestMoveCreditsUnchecked(w->id, besitzer.id, gm_AktStadt, lohn));
      if (pass == 0) {
        const int gunst = gm_GetGunst(besitzer.slot, w->slot);
        const int d = FavourChange(g.lohn, g.v69, gunst);
        if (d) n.Count(cm_RequestChangeGunst(besitzer.id, w->id, d, 0));
        if (gunst + d < -26 && -static_cast<int>(ch_rnd(74)) < gunst + d) {
          const int art = ch_rnd(100) > 50 ? kHeStreik : kHeKuendigung;
          GameTime ab = gm_CurrentTime;
          gm_AddGameTime(&ab, 4 + ch_rnd(6), 0, 0);
          n.Count(init_RequestHandlung(art, w->id, g.id, 0, 0, 0, ab));
        }
      }
      // The last wage is recorded for apprentices too, and also when it is 0.
      n.Count(SetInt(w, w->id, MAIN_LETZTER_LOHN, lohn));
      if (SkillsDecay(w->ausbildung)) {
        int a = 0, b = 0;
        gm_GetBerufsAttribute(gm_GetBerufsKlasseForAusbildung(w->ausbildung), &a, &b);
        for (int t : {a, b}) {
          const int v = w->talente[t];
          // A talent of 42 or more falls to nine tenths, rounded: 100 becomes 90 and 42 becomes
          // 38. The request takes the difference, here -10 and -4. Talents below 42 no longer
          // decay.
          if (v >= 42) n.Count(cm_RequestChangeTalent(w->id, t, static_cast<int>(v * 0.9 + 0.5) - v));
        }
      }
    }
  }
}

// Moves the money in the first cash box of this prototype to the possessor. The amount is read
// from the box's first child, while the box itself is named as the payer.
void EmptyCashBox(GebaeudeINST& g, Spieler& besitzer, int prot, UpkeepRequests& n) {
  ObjekteINST* kasse = gm_FindObjektTief(g.inhalt, prot);
  if (!kasse) return;
  if (const int32_t geld = gm_GetGeld(gm_Obj(kasse->first_child)))
    n.Count(cm_RequestMoveCreditsUnchecked(besitzer.id, kasse->id, gm_AktStadt, geld));
}

}  // namespace

// Goes through the person's buildings three times: state, sale and wear first, then wages, then
// the cash boxes. All three share one request counter, so command rounds come at an even pace
// across them.
void main_SpielerUnterhalt(int slot) {
  Spieler* p = Person(slot);
  if (!p || !lpGebaeudeINST) return;
  UpkeepRequests n;
  const int32_t town_id = gm_Stadtspieler ? gm_Stadtspieler->id : -1;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor != slot) continue;
    const int kind = GebKind(g);
    // 1.
    ClearRoundCounters(g);
    if (g.flags & 8) n.Count(cm_RequestChangeBits(g.id, static_cast<int32_t>(offsetof(GebaeudeINST, flags)), 2, 0, 2048));
    if (kind == 4 || kind == 16 || kind == 19) Items202(g, n);
    // Kind 5's three float values are these round counters.
    if (kind == 5 && p->playermode == kModeComputer && gm_GetBargeld(p) < 160000)
      n.Count(cm_RequestMoveCreditsUnchecked(p->id, -1, gm_AktStadt, 16000 * gm_GetGebaeudeStufe(&g)));
    // A farm of the town needs a master to run it: one already there gets flag 1 if it lacks it,
    // otherwise a worker of the building's first profession is employed.
    if (Farm(kind) && OwnedByTown(g)) {
      if (Spieler* m = gm_GetGebaeudeMeister(&g)) {
        if (!(m->flags & 1)) n.Count(cm_RequestChangeBits(m->id, static_cast<int32_t>(offsetof(Spieler, flags)), 4, 1, 0));
      } else {
        n.Count(cm_RequestEmployWorker(g.id, 1, 0, lpGebaeudePROT[g.prot].berufe[0]));
      }
    }
    // 2. A building already for sale is not put up again every round.
    if (OwnedByTown(g) && !(g.flags & 3) && !NotForSale(kind) && !ForSale(g))
      n.Count(RequestHandlung(kHeVerkaufen, town_id, g.id, Value(g), 0, 0x02));
    // 3.
    if (p->playermode == kModeDay || p->playermode == 0 || p->id < 0) ToTheTown(g, n);
    // 4.
    if (ch_rnd(100) > 30 && kind != 10 && !Farm(kind) && kind != 16 && !(g.flags & 1))
      n.Count(gm_ChangeGebaeudeZustand(&g, -(2 + ch_rnd(3))));
  }
  // 5.
  const int zunft = gm_GetZunftIndexForBeruf(p->beruf);
  // The guild is recalculated only for a profession that belongs to one of the guilds 2 to 5.
  if (zunft >= 2 && zunft <= 5) amt_calc_zuenfte(zunft);
  // 6.-8.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor != slot) continue;
    PayWorkers(g, *p, n);
  }
  // The boxes are emptied only after the wages of all buildings have been requested. Entries 12
  // and 15 of the wage report decide for each building whether its two kinds of box are touched.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || g.possessor != slot) continue;
    int32_t bericht[GM_LOHNKOSTEN_INTS];
    gm_CalcLohnkosten(&g, slot, bericht);
    if (bericht[12]) EmptyCashBox(g, *p, kCashBoxA, n);
    if (bericht[15]) EmptyCashBox(g, *p, kCashBoxB, n);
  }
}

// ---- the end-of-round person steps ---------------------------------------------

void main_MeisterPruefung(int slot) {
  Spieler* p = Person(slot);
  if (!p || p->playermode >= 10) return;
  // Humans gain a year of progress here but take no automatic examination, so the function ends
  // for them after the count.
  const bool human = p->playermode == kModeLocal || p->playermode == kModeRemote;
  const int m = p->playermode;
  if (human || gm_Geb(p->arbeitsplatz) || m == 1 || m == 2 || m == 4 || m == 5)
    AddInt(p, p->id, offsetof(Spieler, fortschritt), 1);
  if (human || !p->beruf) return;
  const int stufe = gm_GetBerufsStufe(p->beruf);
  if (stufe < 1 || stufe > 5 || HasHandlung(*p, kHeMeisterPruefung)) return;
  int32_t sperre;
  std::memcpy(&sperre, reinterpret_cast<const uint8_t*>(p) + MAIN_TAGESWERT_2, 4);
  // A negative second day value bars the person from the examination; the progress already
  // requested above still counts.
  if (sperre < 0) return;
  // The progress with next year's count: the year's change is still on its way.
  ++p->fortschritt;
  // The record is raised by one for this call alone and put back right after it; leaving it raised
  // would count the year twice once the request arrives.
  const float f = gm_GetBefoerderungsFortschritt(slot, nullptr);
  --p->fortschritt;
  if (f < 1.0f) return;
  // The examination is requested once the progress reaches 1.0 and costs the person 4 action
  // points; HasHandlung above keeps a second one from starting while it runs.
  RequestHandlung(kHeMeisterPruefung, p->id, p->id, 1, 0, 0x11);
  cm_RequestChangeAP(p->id, -4);
}

void main_PersonenRundenEnde(void) {
  for (Spieler& p : gm_Spieler) {
    if (!Used(p)) continue;
    if (p.beruf) main_MeisterPruefung(p.slot);
    const int m = p.playermode;
    // For these computer modes a failed debt check is fatal: the change takes away the whole
    // health and 5 more, so a health of 40 changes by -45 and ends at -5.
    if ((m == 2 || m == 4 || m == 5) && p.vitalitaet && gm_CheckSchulden(&p, 0))
      sim_ChangeHealth(p.slot, -(sim_GetHealth(&p) + 5.0f));
    // Prison time runs down by one each round until it is 0.
    if (p.kerker) cm_RequestChangeKerker(p.id, -1, 0);
  }
}

// ---- the world's round ------------------------------------------------------------

namespace {

// Plants grow inside the farm's own universe, so it is selected and inflated first, then deflated,
// and the universe that was current before is selected again. Leaving out the last step would
// leave the rest of the round in the farm's universe.
void GrowFarms() {
  for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (g.prot != kFarmProt) continue;
    PlantMap* map = gm_GetPlantMap(&g);
    const int u = main_RoundHk.farm_universe ? main_RoundHk.farm_universe(&g) : init_GebaeudeKindUniverse(g.prot);
    // Farms without a plant map or universe are passed over before anything is switched, so there
    // is nothing to undo.
    if (!map || u < 0) continue;
    const int vorher = main_RoundHk.current_universe ? main_RoundHk.current_universe() : -1;
    if (main_RoundHk.select_universe) main_RoundHk.select_universe(u);
    Call(main_RoundHk.inflate_universe);
    plt_GrowPlants(map);
    Call(main_RoundHk.deflate_universe);
    if (main_RoundHk.select_universe && vorher >= 0) main_RoundHk.select_universe(vorher);
  }
}

void EventGenerator() {
  sim_EventGenerator g{};
  sim_GetEventGenerator(&g);
  // An `enabled` of -1 means the generator has not been set up. That round only sets it up and
  // waits for the request; events run from a later round on.
  if (g.enabled == -1) {
    // The threshold drops by 2.5 for each step the difficulty lies below 4: difficulty 4 gives 10,
    // difficulty 2 gives 5.
    const float schwelle = 10.0f - 2.5f * static_cast<float>(4 - gm_GetDifficulty());
    cm_WaitForRequest(sim_RequestInitEventGenerator(1, 1.0f, 0.5f, schwelle));
  } else {
    sim_RunEventGenerator();
  }
}

}  // namespace

void main_ZwischenRunde(void) {
  // Taken once at the start, so that the whole round follows one role even if the network flags
  // change on the way.
  const bool deciding = Deciding();
  // 1.
  sim_CalcDistrictValues();
  // The local player is searched for anew each round. If nobody has the local mode the slot
  // becomes -1, and main_SpielerRunde then returns at once.
  int local = -1;
  for (Spieler& p : gm_Spieler) {
    if (!Used(p)) continue;
    if (p.flags & ~kKeptFlags) cm_RequestChangeBits(p.id, static_cast<int32_t>(offsetof(Spieler, flags)), 4, 0, ~kKeptFlags);
    if (p.playermode == kModeLocal) local = p.slot;
  }
  gm_LocalPlayerSlot = local;
  Call(main_RoundHk.he_RunContinuous);
  // 2.
  if (Networked()) NetworkSync(MF_WORD_MENU);
  cut_ResetCutInfo(nullptr);
  if (Person(local))
    if (cut_ExecPersonCutscenes(local)) main_ZwischenrundeBild();
  // 3.
  he_AgeMessages();
  he_AgeApEvents();
  // 4.
  GrowFarms();
  for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    // The counter of every building of kind 7 goes back to 0, on each machine that runs the round;
    // buildings already at 0 cause no request.
    if (GebKind(g) == 7) SetInt(&g, g.id, MAIN_BANK_ZAEHLER, 0);
  }
  // 5.
  gm_UpdateMaerkte();
  // (The round's statistics entry is taken as the new statistics arrive.)
  // 6.
  if (!deciding) {
    // A machine that does not decide only adds up the totals. The pay part, like every other step
    // of the branch below, is left to the deciding machine, or it would be applied more than once.
    sim_UpdateBilanzen(SIM_BILANZ_TOTALS);
  } else {
    // 7.
    Call(main_RoundHk.gs_AgeStraftaten);
    Step();
    for (const Spieler& p : gm_Spieler)
      if (Used(p) && p.vitalitaet) main_SpielerUnterhalt(p.slot);
    // Follows the upkeep of the living and picks up the buildings that loop could not reach.
    OrphansToTheTown();
    Step();
    Call(main_RoundHk.sim_UpdateDienstboten);
    Step();
    sim_UpdatePersonen();
    sim_UpdatePersonenRunde();
    Step();
    sim_UpdateBilanzen(SIM_BILANZ_PAY | SIM_BILANZ_TOTALS);
    sim_CollectSteuern();
    Step();
    sim_PayAllAmtsgehaelter();
    amt_UpdateSonderAemter();
    Step();
    Call(main_RoundHk.he_RunSupervisors);
    Step();
    Call(main_RoundHk.gs_CheckVermoegenAlle);
    Step();
    Call(main_RoundHk.ai_RandomizeNpcFlags);
    Step();
    sim_CalcStadtStatistik();
    EventGenerator();
    Call(main_RoundHk.news_Step);
    Step();
    for (const Spieler& p : gm_Spieler)
      if (Used(p)) cm_RequestChangeGunst(-1, p.id, 0, 3);
    cm_RequestChangeGunst(-1, -1, 0, 4);
    Step();
  }
  // 8.
  for (Spieler& p : gm_Spieler)
    if (Used(p)) SetInt(&p, p.id, MAIN_TAGESWERT_1, 0);
  // 9.
  if (!main_GameOver && main_RoundHk.hst_RoundStart) main_RoundHk.hst_RoundStart(deciding);
  // 10.
  if (deciding) main_PersonenRundenEnde();
}

// ---- the game's entries ----------------------------------------------------------------

void main_CommandRound(void) {
  if (main_RoundHk.command_round)
    main_RoundHk.command_round();
  else
    sv_ProcessCommands();
}

// Installs the universe switching and the round counter, and leaves the other hooks as they are.
// The lambdas capture nothing and read the globals when called, so they give the current values
// and not those of the time of installing.
void main_InstallRound(void) {
  main_RoundHk.current_universe = [] { return d3_CurrentUniverse; };
  main_RoundHk.select_universe = [](int u) { d3_SelectUniverse(u, 1); };
  main_RoundHk.inflate_universe = [] { d3_InflateUniverse(3); };
  main_RoundHk.deflate_universe = [] { d3_DeflateUniverse(3); };
  main_RoundHk.round_counter = [] { return main_RoundCounter; };
}
