// Cutscene the council session (type 1): group by group the office holders
// meet in their chamber and vote on the requested depositions and on the
// applicants of open offices. Groups without a human player are decided at
// once by the offices' automatic election. Every machine takes the same
// steps and the same synchronised draws; only the master requests results.
#include "cut_sitzung.h"

#include <cstdio>
#include <cstring>

#include "amt.h"
#include "cm.h"
#include "cut_card.h"
#include "cut_types.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "gm.h"
#include "gm_services.h"
#include "io_text.h"
#include "main_state.h"
#include "msx.h"
#include "sv.h"
#include "sv_box.h"

// Runs the deposition votes and office elections of six chambers in turn and requests the
// resulting office changes. cut_MainSitzung fills the session state g and calls Gruppe per
// chamber, which lists the offices, gathers the voters and takes them through Absetzung and then
// Wahl. Both hold a voting round through Round; the registered callbacks end in Decide, which
// leaves a vote in the participant's decision record. The votes are then read back by slot and
// counted in g_rows or g_columns, so slot i of the record has to stay voter i of g.waehler.
cut_SitzungTally cut_SitzungLast;

namespace {

enum : int {
  kGruppen = 6,
  kSchalter = 255,          // office change without the holder check
  kMaxTeilnehmer = 8,
  kPanelTicks = 1500,
  kBarWidth = 300,
  kMark = 1162,             // graphics entry of a vote mark
  kTutorialEvent = 48,
  kLeftWidth = 160,
  kLeftStep = 90,
  kLeftTop = 10,
  kBottomTop = 2,
};

// Texts.
enum : int {
  kTxtGruppeA = 3831,       // + group
  kTxtGruppeB = 3847,       // + group
  kTxtAbsetzung1 = 3855,
  kTxtAbsetzung2 = 3856,
  kTxtPanelAbsetzung = 3857,
  kTxtStimmt = 3858,
  kTxtFuer = 3859,
  kTxtEnthaltung = 3860,
  kTxtGegen = 3861,
  // Each reason has two wordings, base and base + 1, picked with cut_rnd(2): the first reason for
  // a deposition is text 3862 or 3863. The four bases must therefore stay two apart.
  kTxtFuerGrund1 = 3862,
  kTxtGegenGrund1 = 3864,
  kTxtFuerGrund2 = 3866,
  kTxtGegenGrund2 = 3868,
  kTxtReihe = 3870,         // 3870 .. 3872
  kTxtAbgesetzt = 3873,
  kTxtBehalten = 3874,
  kTxtWahl1 = 3875,
  kTxtWahl2 = 3876,
  kTxtBewerber = 3878,
  kTxtPanelWahl = 3879,
  kTxtPanelWahlMehrere = 3880,
  kTxtWaehlt = 3881,
  kTxtStimmeFuer = 3882,
  kTxtEinziger = 3883,
  kTxtLos1 = 3884,
  kTxtLos2 = 3885,
  kTxtGleich1 = 3886,
  kTxtGleich2 = 3887,
  kTxtGewaehlt = 3888,
  kTxtAmtsname = 525,       // + office kind
};

constexpr uint32_t kWaitBit = 0x8000;
constexpr int kNarrator = -6;
// Indexed by vote code, not by screen order: abstention comes last here but is drawn at y 47,
// between for at 32 and against at 62.
constexpr int kRowY[3] = {32, 62, 47};  // for, against, abstention
constexpr int kRowX = 80, kMarkStep = 10, kMarkRowH = 15;
constexpr int kColumnX = 140, kColumnY = 68;

struct Chamber {
  int gruppe;
  const char* scene;
  const char* flight;
};
// Table order is the order of play, from group 6 down to group 1. g.chamber points into this table
// while a group is in hand.
constexpr Chamber kChambers[kGruppen] = {
    {6, "Sitzung_Wohnsitz.ed3", "sitzungen_flug_wohnsitz.esc"},
    {5, "Sitzung_Kirche.ed3", "sitzungen_flug_kirche.esc"},
    {4, "Sitzung_Rat.ed3", "sitzungen_flug_rat.esc"},
    {3, "Sitzung_Diebe.ed3", "sitzungen_flug_diebe.esc"},
    {2, "Sitzung_Wache.ed3", "sitzungen_flug_wache.esc"},
    {1, "Sitzung_zunft.ed3", "sitzungen_flug_zunft.esc"},
};

struct Waehler {
  Spieler* p;
  // Not the same as the index in g.waehler once an office is vacant or its holder is jailed: if
  // only offices 0 and 2 have free holders, voter 1 has seat 2.
  int seat;  // index of its office in the group's list
};

// What one session holds while it runs.
struct Session {
  // Belongs to the caller of cut_MainSitzung. Its participant list is rewritten for each played
  // group and restored at the end.
  uint8_t* rec = nullptr;
  // The ids found in the record at the start, kept here because RewriteParticipants overwrites
  // that list. Only the first teilnehmer_count entries count.
  int32_t teilnehmer[kMaxTeilnehmer];
  int teilnehmer_count = 0;
  Samplebank* absetzung = nullptr;
  Samplebank* wahl = nullptr;
  msx_track* athmo = nullptr;
  // Separate from athmo so that a start which returned no track is not repeated in the next
  // chamber.
  bool athmo_started = false;
  // The group in hand.
  const Chamber* chamber = nullptr;
  // The pointers are held for the whole group, while persons may go during a round; the counting
  // loops therefore look each id up again before they accept a vote.
  Waehler waehler[CUT_SITZUNG_WAEHLER];
  int waehler_count = 0;
  // Set by Enter, cleared per group. It makes Enter run once per chamber and tells Gruppe whether
  // there is a scene to leave.
  bool entered = false;
  int main_form = -1;
};
Session g;

// Row counts of the deposition rows, candidate counts of the election.
int g_rows[3];
// Wahl clears only the columns of its own candidates, so entries beyond that count may be left
// from an earlier election.
int g_columns[CUT_SITZUNG_KANDIDATEN];

Spieler* Person(int32_t id) { return id < 0 ? nullptr : gm_GetSpielerByID(id); }
// Alive is enough to keep an office; voting also needs Frei, so a jailed holder can survive a
// deposition without having a vote in it.
bool Lebt(const Spieler* p) { return p && p->vitalitaet != 0; }
bool Frei(const Spieler* p) { return Lebt(p) && p->kerker == 0; }
// Guards drawing and input only. Counting, random draws and requests must not depend on it, or a
// machine that shows nothing would drift from the others.
bool Shown() { return !cut_Invisible() && d2_Obj != nullptr; }
bool NetGame() { return cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0; }

// Reports a step to the optional cut_Note hook. The format may use up to two ints; longer lines
// are cut at 95 characters.
void Note(const char* fmt, int a = 0, int b = 0) {
  if (!cut_Note) return;
  char line[96];
  std::snprintf(line, sizeof line, fmt, a, b);
  cut_Note(line);
}

// A negative number means there is no request to wait for. An installed wait_request hook replaces
// the normal wait completely.
void Wait(int request) {
  if (request < 0) return;
  if (cut_QueueHk.wait_request)
    cut_QueueHk.wait_request(request);
  else
    sv_WaitForRequest(request, cut_Run.frame_flags | kWaitBit);
}

void Barrier() {
  if (!NetGame() || cut_Invisible() || !cut_RoundBarrier) return;
  static char status[IO_TEXT_BUFFER];
  status[0] = 0;
  io_TextToString(status, CUT_TEXT_BARRIER);
  cut_RoundBarrier(status);
}

// ---- forms and texts -----------------------------------------------------------------

int LoadForm(const char* name) { return Shown() ? d2_LoadForm(0, 0, name) : -1; }
// Resets the handle to -1, so a second close does nothing. The helpers here accept -1, which is
// also what LoadForm gives when nothing is shown.
void CloseForm(int* form) {
  if (*form >= 0) d2_CloseForm(*form);
  *form = -1;
}
void ShowForm(int form, int show) {
  if (form >= 0) d2_ShowForm(form, show);
}
int FormWin(int form, int number) { return form >= 0 ? d2_GetFormWin(form, number) : -1; }

// A line of the session in the main form.
void Say(intptr_t text, std::initializer_list<io_Arg> args = {}) {
  // Without a main form nothing is written, but the caller's arguments have been evaluated by
  // then. A cut_rnd inside them is thus drawn on hidden machines too, which keeps the draws in
  // step.
  if (g.main_form < 0 || !d2_SetForm(g.main_form, 0)) return;
  io_Text(text, args);
  io_Text(d2_MakeTextRef("$A"));
}

void ClearSay() {
  const int win = FormWin(g.main_form, 0);
  if (win >= 0) d2_ClearWindow(win, 0);
}

// Texts name persons by slot, while the records and votes carry ids; a null person becomes
// IO_PERSON_NONE.
int32_t Slot(const Spieler* p) { return p ? static_cast<int32_t>(p->slot) : static_cast<int32_t>(IO_PERSON_NONE); }

void Voice(int speaker, Samplebank* bank, const char* name, int variant, uint32_t delay = 0) {
  cut_PlayVoice(speaker, bank, name, variant, delay);
}

void Highlight(int card, int on) {
  if (card >= 0) cut_HighlightCard(card, on);
}

// The voters' (or electors') cards across the bottom form.
void BottomCards(int form, Spieler* const* persons, int n, int* cards) {
  const int win = FormWin(form, 0);
  // Every entry of cards gets a value, -1 if there is no window, so Highlight can be called later
  // without a check.
  for (int k = 0; k < n; ++k) cards[k] = win >= 0 ? cut_OpenCard(win, cut_SitzungCardX(k, n), kBottomTop, persons[k]) : -1;
}

// ---- the group ---------------------------------------------------------------------

// The applicants of an office kind in slot order, at most max.
int Kandidaten(int kind, int max, Spieler** out) {
  int n = 0;
  // Kind 0 has to be refused here, because it would match every person whose amt[1] is 0.
  if (kind == 0) return 0;
  for (Spieler& p : gm_Spieler) {
    // The walk in slot order gives each machine the same candidate order, which the votes and the
    // tie draw build on. Applicants beyond max are left out.
    if (n >= max) break;
    if (p.slot != GM_FREE_SLOT && p.amt[1] == kind) out[n++] = &p;
  }
  return n;
}

int KandidatenOf(const Amt& a, Spieler** out) {
  // Limits the office's own applicant count to the range 0 to CUT_SITZUNG_KANDIDATEN, so that out,
  // sized for that many, cannot overflow.
  int max = a.pcount < CUT_SITZUNG_KANDIDATEN ? static_cast<int>(a.pcount) : static_cast<int>(CUT_SITZUNG_KANDIDATEN);
  if (max < 0) max = 0;
  return Kandidaten(a.mamt, max, out);
}

// Slots 0.. the voters, then the watching participants; the watcher flags
// go into the decision records before each round.
void RewriteParticipants() {
  uint8_t* rec = g.rec;
  int n = 0;
  // The voters come first and in g.waehler order. Stimme, Wahlstimme and the watcher flags in
  // Round all take slot i to be voter i.
  for (int i = 0; i < g.waehler_count && n < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * n++, g.waehler[i].p->id);
  for (int i = 0; i < g.teilnehmer_count && n < CUT_PARTICIPANTS; ++i) {
    bool voter = false;
    // A participant who also votes must not get a second slot. With voters 5, 9 and participants
    // 9, 12 the list becomes 5, 9, 12, and only 12 watches.
    for (int k = 0; k < g.waehler_count; ++k) voter = voter || g.waehler[k].p->id == g.teilnehmer[i];
    if (!voter) cut_Set32(rec, CUT_PERSONS + 4 * n++, g.teilnehmer[i]);
  }
  rec[CUT_COUNT] = static_cast<uint8_t>(n);
  for (int i = n; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
}

void Round(cut_SitzungKontext* k) {
  // The reset comes before the flags are written, and the flags before cut_type, since Decide
  // reads them while the round runs.
  cut_ResetCutInfo(g.rec);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i)
    if (uint8_t* info = cut_CutInfo(i)) cut_Set32(info, CUT_SITZUNG_WATCHER, i < g.waehler_count ? 0 : 1);
  // The main form is hidden during the round and comes back one second after it for the reading of
  // the votes.
  ShowForm(g.main_form, 0);
  cut_type(g.rec, k);
  cut_WaitMs(1000);
  ShowForm(g.main_form, 1);
}

// A slot's deposition vote as it arrived: 0..2, else not counted (-1).
int Stimme(int slot, int32_t* value) {
  // An invalid record leaves *value untouched, so the caller sets it to -1 beforehand. Codes
  // outside the three known votes, including the -1 that Decide writes first, are not counted.
  const uint8_t* info = cut_CutInfo(slot);
  if (!info || cut_Get32(info, CUTI_VALID) == 0) return -1;
  const int32_t v = cut_Get32(info, CUT_SITZUNG_VOTE);
  if (value) *value = cut_Get32(info, CUT_SITZUNG_VALUE);
  return v >= CUT_STIMME_FUER && v <= CUT_STIMME_ENTHALTUNG ? v : -1;
}

// A slot's election vote: the index of the candidate it names, -1 none.
int Wahlstimme(int slot, const cut_SitzungKontext& k, int n) {
  const uint8_t* info = cut_CutInfo(slot);
  if (!info || cut_Get32(info, CUTI_VALID) == 0) return -1;
  const int32_t v = cut_Get32(info, CUT_SITZUNG_VOTE);
  // Checked ahead of the search because unused candidate entries also hold -1.
  if (v == -1) return -1;
  // The vote is an id and becomes a column index here: with candidates 7, 12, 30 a vote of 12
  // gives 1. An id not on the list gives -1 and is dropped.
  for (int c = 0; c < n; ++c)
    if (k.candidates[c] == v) return c;
  return -1;
}

// Opens the chamber on first need, so a group with nothing to vote on loads no scene. Further
// calls for the same group return at once.
void Enter() {
  if (g.entered) return;
  g.entered = true;
  Note("sitzung enter %i", g.chamber->gruppe);
  cut_LoadScene(g.chamber->scene);
  // The sound is started in the first chamber entered and runs on through the later ones;
  // cut_MainSitzung stops it.
  if (!g.athmo_started && !cut_Invisible()) {
    g.athmo = msx_PlayAthmo("Athmos\\Athmo_sitzung.mp3", 64);
    g.athmo_started = true;
  }
  char args[64];
  for (int i = 0; i < g.waehler_count; ++i) {
    const Spieler* p = g.waehler[i].p;
    const gm_Aussehen* a = gm_Svc.sim_GetAussehen ? gm_Svc.sim_GetAussehen(p->geschlecht, p->beruf) : nullptr;
    // The scripts get the seat, not the voter index, so figures keep the place of their office
    // even when others are empty. Without a known model a stock figure is used.
    std::snprintf(args, sizeof args, "%i %s", g.waehler[i].seat, a && a->model[0] ? a->model : "stallbursche_MANN");
    cut_RunScriptArgs("cutscenes\\sitzungen\\sitzungen_create.esc", args);
  }
  // A second pass, so that the first script has been started for every voter before the second one
  // runs for any.
  for (int i = 0; i < g.waehler_count; ++i) {
    std::snprintf(args, sizeof args, "%i", g.waehler[i].seat);
    cut_RunScriptArgs("cutscenes\\sitzungen\\sitzungen_create_2.esc", args);
  }
  char flight[96];
  std::snprintf(flight, sizeof flight, "cutscenes\\sitzungen\\%s", g.chamber->flight);
  // The flight is waited for before the barrier, so the machines meet only after it has ended.
  cut_WaitScript(cut_RunScript(flight));
  Barrier();
}

// ---- depositions ---------------------------------------------------------------------

void Absetzung(const Amt& amt) {
  Spieler* holder = Person(amt.mplayerid);
  Spieler* requester = Person(amt.msetter);
  // Leaves before the tally is cleared, so cut_SitzungLast still describes the previous vote if
  // one of the two persons is gone.
  if (!holder || !requester) return;
  const int gruppe = g.chamber->gruppe;
  cut_SitzungLast = cut_SitzungTally{};
  cut_SitzungLast.kind = CUT_SITZUNG_ABSETZUNG;
  cut_SitzungLast.amt_id = amt.id;
  cut_SitzungLast.winner = -1;

  // 1.
  int bottom = LoadForm("cutscenes\\sitzung_bottom");
  int top = LoadForm("cutscenes\\sitzung_top_absetzen");
  ShowForm(g.main_form, 1);
  ClearSay();
  const int top_win = FormWin(top, 0);
  if (top_win >= 0) cut_OpenCard(top_win, 8, 10, holder);
  const int rows = FormWin(top, 1);
  // Clears g_rows as well as drawing the labels. It must run before the votes are counted, even
  // when rows is -1.
  cut_DrawVoteRows(rows, 1, 0);
  Voice(kNarrator, g.absetzung, "_ABSETZEN_KAMMERN", gruppe - 1, 50);
  Say(kTxtAbsetzung1, {io_I(kTxtGruppeA + gruppe)});
  Say(kTxtAbsetzung2, {io_I(kTxtGruppeB + gruppe), io_I(Slot(holder)), io_I(Slot(requester))});
  cut_WaitMs(2500);
  // 2.
  Spieler* persons[CUT_SITZUNG_WAEHLER];
  int cards[CUT_SITZUNG_WAEHLER];
  for (int i = 0; i < g.waehler_count; ++i) persons[i] = g.waehler[i].p;
  BottomCards(bottom, persons, g.waehler_count, cards);
  cut_WaitMs(2500);
  // 3.
  cut_SitzungKontext k{};
  k.kind = CUT_SITZUNG_ABSETZUNG;
  k.amt_id = amt.id;
  k.amt_kind = amt.mamt;
  k.holder = holder->id;
  k.requester = requester->id;
  // A deposition has no candidates; -1 marks the entries unused.
  for (int32_t& c : k.candidates) c = -1;
  Round(&k);
  // 4.
  int stimme[CUT_SITZUNG_WAEHLER];
  for (int i = 0; i < g.waehler_count; ++i) {
    int32_t value = -1;
    stimme[i] = Stimme(i, &value);
    const Spieler* w = g.waehler[i].p;
    const int s = stimme[i];
    // A voter who has gone since the round is treated like one who did not vote. Setting stimme to
    // -1 also keeps them out of the favour changes below.
    if (s < 0 || !Person(w->id)) {
      stimme[i] = -1;
      continue;
    }
    Note("vote %i %i", w->id, s);
    Highlight(cards[i], 1);
    ClearSay();
    Say(kTxtStimmt, {io_I(Slot(w))});
    cut_WaitMs(1000);
    if (s == CUT_STIMME_FUER) {
      Voice(w->slot, g.absetzung, "_ABSETZEN_JA", static_cast<int>(cut_rnd(4)));
      Say(kTxtFuer);
      // The value tells which reason moved the voter. A vote clicked by a player carries -1, so no
      // reason is spoken and no wording is drawn.
      if (value == 1) Say(kTxtFuerGrund1 + static_cast<int>(cut_rnd(2)), {io_I(Slot(holder))});
      else if (value == 2) Say(kTxtFuerGrund2 + static_cast<int>(cut_rnd(2)), {io_I(Slot(holder))});
    } else if (s == CUT_STIMME_GEGEN) {
      Voice(w->slot, g.absetzung, "_ABSETZEN_NEIN", -1);
      Say(kTxtGegen);
      if (value == 1)
        Say(kTxtGegenGrund1 + static_cast<int>(cut_rnd(2)), {io_I(Slot(requester)), io_I(Slot(holder))});
      else if (value == 2)
        Say(kTxtGegenGrund2 + static_cast<int>(cut_rnd(2)), {io_I(Slot(requester))});
    } else {
      Voice(w->slot, g.absetzung, "_ABSETZEN_ENTHALTUNG", -1);
      Say(kTxtEnthaltung);
    }
    // This call does the counting: it raises g_rows[s] on hidden machines too, and the result
    // below is read from there.
    cut_DrawVoteRows(rows, 0, s);
    cut_WaitMs(4000);
    Highlight(cards[i], 0);
    cut_WaitMs(1000);
  }
  // 5. A tie keeps the holder.
  const int fuer = g_rows[CUT_STIMME_FUER], gegen = g_rows[CUT_STIMME_GEGEN];
  // Abstentions have no weight: 2 for, 1 against and 4 abstentions depose the holder, while 3 to
  // 3, or no counted vote at all, keeps them.
  const bool abgesetzt = fuer > gegen;
  ClearSay();
  if (abgesetzt) {
    Voice(kNarrator, g.absetzung, "_ABSETZEN_ERGEBNIS_ABGESETZT", static_cast<int>(cut_rnd(3)));
    Say(kTxtAbgesetzt, {io_I(fuer), io_I(gegen), io_I(Slot(holder))});
  } else {
    Voice(kNarrator, g.absetzung, "_ABSETZEN_ERGEBNIS_NICHT_ABGESETZT", -1);
    Say(kTxtBehalten, {io_I(fuer), io_I(gegen), io_I(Slot(holder)), io_I(Slot(holder))});
  }
  for (int r = 0; r < 3; ++r) cut_SitzungLast.rows[r] = g_rows[r];
  cut_SitzungLast.deposed = abgesetzt ? 1 : 0;
  Note(abgesetzt ? "result deposed" : "result kept");
  cut_WaitMs(4000);
  // 6.
  if (cut_IsMaster()) {
    cm_RequestCounter a;
    for (int i = 0; i < g.waehler_count; ++i) {
      const Spieler* w = g.waehler[i].p;
      // The holder may be one of the voters and gets no favour change towards themselves.
      if (w == holder || stimme[i] < 0 || !Person(w->id)) continue;
      int wert = 0;
      // An abstention is judged by the outcome: -20 if the holder fell, 5 if they stayed. Open
      // votes have fixed values, -40 for and 10 against.
      if (stimme[i] == CUT_STIMME_FUER) wert = -40;
      else if (stimme[i] == CUT_STIMME_GEGEN) wert = 10;
      else wert = abgesetzt ? -20 : 5;
      a.Nach(cm_RequestChangeGunst(w->id, holder->id, wert, 1));
    }
    // The holder may have gone while the session ran.
    Spieler* still = Person(holder->id);
    int request;
    if (abgesetzt)
      request = amt_RequestSetAmt(amt.id, nullptr, nullptr, AMT_OFFEN, kSchalter);
    else if (Lebt(still))
      request = amt_RequestSetAmt(amt.id, still, nullptr, AMT_BESETZT, kSchalter);
    else
      request = amt_RequestSetAmt(amt.id, nullptr, nullptr, AMT_GESCHLOSSEN, kSchalter);
    // The master waits for its request before it reaches the barrier below, and the other machines
    // go there directly.
    Wait(request);
  }
  // 7.
  CloseForm(&top);
  CloseForm(&bottom);
  cut_WaitMs(1000);
  Barrier();
}

// ---- elections -------------------------------------------------------------------------

void Wahl(const Amt& amt, Spieler** kand, int n) {
  const int gruppe = g.chamber->gruppe;
  cut_SitzungLast = cut_SitzungTally{};
  cut_SitzungLast.kind = CUT_SITZUNG_WAHL;
  cut_SitzungLast.amt_id = amt.id;
  cut_SitzungLast.winner = -1;
  cut_SitzungKontext k{};
  k.kind = CUT_SITZUNG_WAHL;
  k.amt_id = amt.id;
  k.amt_kind = amt.mamt;
  k.holder = k.requester = -1;
  for (int c = 0; c < CUT_SITZUNG_KANDIDATEN; ++c) {
    // Entries past n are filled with -1, the mark for no candidate that Wahlstimme and the vote
    // panel rely on.
    k.candidates[c] = c < n ? kand[c]->id : -1;
    cut_SitzungLast.candidates[c] = k.candidates[c];
  }
  const int amtsname = kTxtAmtsname + amt.mamt;

  // 1. The electors, among the voters.
  Spieler* electors[CUT_SITZUNG_WAEHLER];
  int elector_of[CUT_SITZUNG_WAEHLER];  // voter slot -> elector card
  int m = 0;
  // Not every voter of the group may elect this office. Electors get their own dense card numbers:
  // if voters 1 and 3 are electors, elector_of is -1, 0, -1, 1.
  for (int i = 0; i < g.waehler_count; ++i) {
    elector_of[i] = -1;
    Spieler* w = g.waehler[i].p;
    if (Frei(w) && amt_IsWaehler(w, amt.mamt)) {
      elector_of[i] = m;
      electors[m++] = w;
    }
  }
  int bottom = LoadForm("cutscenes\\sitzung_bottom");
  int left = LoadForm("cutscenes\\sitzung_left_wahl");
  ShowForm(g.main_form, 1);
  ClearSay();
  const int left_win = FormWin(left, 0);
  int kcards[CUT_SITZUNG_KANDIDATEN] = {-1, -1, -1, -1};
  for (int c = 0; c < n; ++c) {
    kcards[c] = left_win >= 0 ? cut_OpenCard(left_win, (kLeftWidth - static_cast<int>(CUT_CARD_W)) / 2, kLeftTop + c * kLeftStep, kand[c]) : -1;
    g_columns[c] = 0;
  }
  Voice(kNarrator, g.wahl, "_INTRO", gruppe - 1);
  // The variant is the number of applicants less one, so n has to be at least 1; Gruppe skips
  // offices without applicants.
  Voice(kNarrator, g.wahl, "_BEWERBER", n - 1, 500);
  Say(kTxtWahl1, {io_I(kTxtGruppeA + gruppe)});
  Say(kTxtWahl2, {io_I(kTxtGruppeB + gruppe), io_I(amtsname)});
  for (int c = 0; c < n; ++c) Say(kTxtBewerber, {io_I(Slot(kand[c])), io_I(Slot(kand[c]))});
  cut_WaitMs(2500);
  int cards[CUT_SITZUNG_WAEHLER];
  BottomCards(bottom, electors, m, cards);
  cut_WaitMs(2500);
  ClearSay();

  int winner = 0;
  // A sole applicant wins without a round, and the vote columns stay 0.
  if (n == 1) {
    // 2.
    Voice(kNarrator, g.wahl, "_ERGEBNIS", 0);
    Highlight(kcards[0], 1);
    Say(kTxtEinziger, {io_I(Slot(kand[0])), io_I(amtsname)});
    cut_WaitMs(4000);
  } else if (m > 0) {
    // 3.
    Round(&k);
    for (int i = 0; i < g.waehler_count; ++i) {
      const int c = Wahlstimme(i, k, n);
      const Spieler* w = g.waehler[i].p;
      // A vote is dropped if the voter or the chosen candidate has gone since the round.
      if (c < 0 || !Person(w->id) || !Person(k.candidates[c])) continue;
      Note("vote %i %i", w->id, k.candidates[c]);
      const int card = elector_of[i] >= 0 ? cards[elector_of[i]] : -1;
      Highlight(card, 1);
      ClearSay();
      Say(kTxtWaehlt, {io_I(Slot(w))});
      cut_WaitMs(1000);
      Highlight(kcards[c], 1);
      // Draws the mark and raises g_columns[c]; the count happens even if left_win is -1.
      cut_DrawVoteMark(left_win, c);
      Say(kTxtStimmeFuer, {io_I(Slot(kand[c]))});
      cut_WaitMs(4000);
      Highlight(card, 0);
      Highlight(kcards[c], 0);
    }
    // If no vote was counted, best stays 0 and all candidates are tied, so the draw below decides
    // among all of them.
    int best = 0, tied = 0;
    for (int c = 0; c < n; ++c) best = g_columns[c] > best ? g_columns[c] : best;
    for (int c = 0; c < n; ++c) tied += g_columns[c] == best;
    ClearSay();
    if (tied > 1) {
      // Starts at a random candidate and goes round to the first one with the top count. With
      // columns 2, 0, 2 and start 1, candidate 1 is passed over and candidate 2 wins.
      const int start = static_cast<int>(cut_rnd(static_cast<uint32_t>(n)));
      for (int s = 0; s < n; ++s) {
        const int c = (start + s) % n;
        if (g_columns[c] == best) {
          winner = c;
          break;
        }
      }
      Voice(kNarrator, g.wahl, "_ERGEBNIS", 2);
      Say(kTxtGleich1);
      cut_WaitMs(1000);
      Highlight(kcards[winner], 1);
      Say(kTxtGleich2, {io_I(Slot(kand[winner]))});
    } else {
      for (int c = 0; c < n; ++c)
        if (g_columns[c] == best) winner = c;
      Voice(kNarrator, g.wahl, "_ERGEBNIS", 3);
      Highlight(kcards[winner], 1);
      Say(kTxtGewaehlt, {io_I(amtsname), io_I(Slot(kand[winner]))});
    }
  } else {
    // 4.
    winner = static_cast<int>(cut_rnd(static_cast<uint32_t>(n)));
    Voice(kNarrator, g.wahl, "_ERGEBNIS", 1);
    Say(kTxtLos1);
    cut_WaitMs(1000);
    Say(kTxtLos2, {io_I(Slot(kand[winner]))});
    Highlight(kcards[winner], 1);
  }
  for (int c = 0; c < n; ++c) cut_SitzungLast.votes[c] = g_columns[c];
  cut_SitzungLast.winner = kand[winner]->id;
  Note("result elected %i", kand[winner]->id);
  // 5.
  if (cut_IsMaster()) Wait(amt_RequestSetAmt(amt.id, kand[winner], nullptr, AMT_BESETZT, kSchalter));
  // 6.
  CloseForm(&left);
  CloseForm(&bottom);
  cut_WaitMs(1000);
  Barrier();
}

// ---- one group -----------------------------------------------------------------------------

void Gruppe(const Chamber& chamber) {
  g.chamber = &chamber;
  g.entered = false;
  g.waehler_count = 0;
  // 1.
  Amt liste[CUT_SITZUNG_WAEHLER];
  // The list is a snapshot; its order gives the seats. The steps below read an office again by id,
  // because its status may have changed since.
  const int n = amt_ListAemterByGruppe(chamber.gruppe, CUT_SITZUNG_WAEHLER, liste);
  for (int i = 0; i < n && g.waehler_count < CUT_SITZUNG_WAEHLER; ++i) {
    Spieler* p = Person(liste[i].mplayerid);
    if (Frei(p)) g.waehler[g.waehler_count++] = {p, i};
  }
  Barrier();
  // 2.
  if (!amt_SitzungHatMenschen(chamber.gruppe)) {
    if (cut_IsMaster()) amt_AutoWahl(n, liste);
    return;
  }
  Note("sitzung group %i", chamber.gruppe);
  // 3.
  RewriteParticipants();
  Barrier();
  g.main_form = LoadForm("cutscenes\\sitzung_main");
  ShowForm(g.main_form, 0);
  // 4.
  for (int i = 0; i < n; ++i)
    if (liste[i].status == AMT_ABSETZUNG) {
      Enter();
      break;
    }
  // 5.
  for (int i = 0; i < n; ++i) {
    if (!amt_IsAbsetzungGueltig(chamber.gruppe, liste[i].id)) continue;
    Amt amt;
    if (amt_GetAmtById(liste[i].id, &amt)) Absetzung(amt);
  }
  // 6.
  for (int i = 0; i < n; ++i) {
    Amt amt;
    // Reading the office afresh lets one that was deposed a moment ago be elected in the same
    // session.
    if (!amt_GetAmtById(liste[i].id, &amt) || amt.status != AMT_OFFEN) continue;
    Spieler* kand[CUT_SITZUNG_KANDIDATEN];
    const int k = KandidatenOf(amt, kand);
    if (k == 0) continue;
    Enter();
    Wahl(amt, kand, k);
  }
  // 7.
  if (g.entered) {
    cut_FadeToBlack();
    cut_WaitMs(1000);
    cut_WaitScriptPlain(cut_RunScript("cutscenes\\sitzungen\\sitzungen_exit.esc"));
    cut_UnloadScene();
  }
  CloseForm(&g.main_form);
}

// ---- the decisions ---------------------------------------------------------------------------

void Decide(uint8_t* info, void* ctx, bool human) {
  // Both fields start at -1, so each early return below counts as no vote.
  cut_Set32(info, CUT_SITZUNG_VOTE, -1);
  cut_Set32(info, CUT_SITZUNG_VALUE, -1);
  if (cut_Get32(info, CUT_SITZUNG_WATCHER) != 0 || !ctx) return;
  const cut_SitzungKontext* k = static_cast<const cut_SitzungKontext*>(ctx);
  Spieler* voter = Person(cut_Get32(info, CUTI_PERSON));
  // The voter is checked again at the moment of decision: alive, not jailed and holding an office.
  if (!Frei(voter) || voter->amtsart == 0) return;
  int32_t value = -1, vote = -1;
  if (k->kind == CUT_SITZUNG_ABSETZUNG) {
    Spieler* holder = Person(k->holder);
    Spieler* requester = Person(k->requester);
    if (!holder || !requester) return;
    if (human)
      vote = cut_VotePanelAbsetzung(voter, holder, requester, &value);
    else if (gm_Svc.ai_CompareCandidates)
      vote = gm_Svc.ai_CompareCandidates(voter, holder, requester, &value);
  } else if (k->kind == CUT_SITZUNG_WAHL) {
    // Voters of the group who may not elect this office keep -1, which is why the record can list
    // all voters in each round.
    if (!amt_IsWaehler(voter, k->amt_kind)) return;
    if (human)
      vote = cut_VotePanelWahl(k->amt_id, voter, k->candidates, &value);
    else if (gm_Svc.ai_VoteForOffice)
      vote = gm_Svc.ai_VoteForOffice(k->amt_id, voter, k->candidates, &value);
  } else {
    return;
  }
  cut_Set32(info, CUT_SITZUNG_VOTE, vote);
  cut_Set32(info, CUT_SITZUNG_VALUE, value);
}

// The panel's time bar at the top of its window.
int TimeBar(int form) {
  const int win = FormWin(form, 0);
  const d2_t* w = d2_GetWin(win);
  if (!w) return -1;
  // Centres the bar: a window 640 wide puts it at x (640 - 300) / 2 = 170. -1 tells RunPanel that
  // there is no bar.
  return d2_OpenSliderInWin((w->w - kBarWidth) / 2, 8, kBarWidth, 0, 100, SV_BOX_TIMERBAR_BANK,
                            D2S_HORIZONTAL | D2S_RAMP | D2S_BAR | D2S_INERT, win);
}

// The rank of a clicked text button among the text buttons of the window,
// in the order the text made them; -1 for another object.
int ButtonRank(int window, const d2_obj_t* clicked) {
  const d2_t* w = d2_GetWin(window);
  if (!w || !clicked) return -1;
  int rank = 0;
  for (int i = 0; i < w->objcount; ++i) {
    const d2_obj_t* o = d2_GetObj(w->objects[i]);
    // The time bar lies in the same window, so other object types must not count. With a slider
    // and then two text buttons, the second button has rank 1.
    if (!o || o->type != D2_TEXTBUTTON) continue;
    if (o == clicked) return rank;
    ++rank;
  }
  return -1;
}

// Runs the panel until one of its first n answer lines is clicked (its
// number) or the time is up (-1).
int RunPanel(int form, int n) {
  const int win = FormWin(form, 0);
  const int bar = TimeBar(form);
  if (bar >= 0) cut_TimeBar(bar, kPanelTicks, 1);
  // Clears an earlier click, which would otherwise be taken as an answer in the first frame.
  d2_PressedID = -1;
  int chosen = -1;
  while (cut_RunFrame(cut_Run.frame_flags | kWaitBit)) {
    if (d2_PressedID == D2_TEXTBUTTON_ID) {
      const int rank = ButtonRank(win, d2_ClickedObj);
      // Text buttons beyond the first n are ignored and the panel goes on running.
      if (rank >= 0 && rank < n) {
        chosen = rank;
        break;
      }
    }
    // Without a bar nothing would limit the wait, so the loop ends after one frame unless that
    // frame brought a click.
    if (bar < 0 || cut_TimeBar(bar, kPanelTicks, 0) == 0) break;
  }
  return chosen;
}

}  // namespace

// ---- the panels, rows and marks -----------------------------------------------------------

int cut_VotePanelAbsetzung(Spieler* voter, Spieler* holder, Spieler* requester, int32_t* out) {
  int32_t value = -1;
  // The preset is the vote used when no panel can be shown or the time runs out: the computer's
  // choice, or abstention without that service.
  int preset = CUT_STIMME_ENTHALTUNG;
  if (voter && holder && requester && gm_Svc.ai_CompareCandidates)
    preset = gm_Svc.ai_CompareCandidates(voter, holder, requester, &value);
  if (out) *out = value;
  if (!voter || !holder || !requester || !Shown()) return preset;
  int form = d2_LoadForm(0, 0, "cutscenes\\sitzungen");
  if (form < 0 || !d2_SetForm(form, 0)) {
    CloseForm(&form);
    return preset;
  }
  io_Text(kTxtPanelAbsetzung, {io_I(Slot(holder)), io_I(Slot(voter))});
  d2_CenterForm(form);
  const int chosen = RunPanel(form, 3);
  CloseForm(&form);
  if (chosen < 0) return preset;
  // The reason stored above belongs to the preset; a clicked vote has none.
  if (out) *out = -1;
  // The answer lines run for, abstain, against, an order unlike that of the vote codes, so the
  // rank has to be translated.
  return chosen == 0 ? CUT_STIMME_FUER : chosen == 2 ? CUT_STIMME_GEGEN : CUT_STIMME_ENTHALTUNG;
}

// Returns the id of the chosen candidate, not an index. On a timeout or without a panel it returns
// the computer's choice, or -1 if that service is absent.
int32_t cut_VotePanelWahl(int amt_id, Spieler* voter, const int32_t* candidates4, int32_t* out) {
  Amt amt;
  Amtsart art;
  if (out) *out = -1;
  if (!voter || !candidates4 || !amt_GetAmtById(amt_id, &amt) || !amt_GetAmtsart(amt.mamt, &art)) return -1;
  Spieler* electors[2];
  // Asking for two electors is enough, as the text only distinguishes one from several.
  const int count = amt_GetWaehler(amt.mamt, 2, electors);
  Spieler* kand[CUT_SITZUNG_KANDIDATEN];
  int n = 0;
  // Closes gaps, so answer line and kand index agree: ids 12, -1, 7, -1 give two lines, and a
  // click on the second returns 7.
  for (int c = 0; c < CUT_SITZUNG_KANDIDATEN; ++c)
    if (Spieler* p = Person(candidates4[c])) kand[n++] = p;
  if (n == 0) return -1;
  int32_t value = -1;
  const int32_t preset = gm_Svc.ai_VoteForOffice ? gm_Svc.ai_VoteForOffice(amt_id, voter, candidates4, &value) : -1;
  if (out) *out = value;
  if (!Shown()) return preset;
  int form = d2_LoadForm(0, 0, "cutscenes\\sitzungen");
  if (form < 0 || !d2_SetForm(form, 0)) {
    CloseForm(&form);
    return preset;
  }
  io_Text(count > 1 ? kTxtPanelWahlMehrere : kTxtPanelWahl,
          {io_I(Slot(voter)), io_I(Slot(voter)), io_I(kTxtAmtsname + amt.mamt)});
  io_Text(d2_MakeTextRef("$A"));
  for (int c = 0; c < n; ++c) io_Text(d2_MakeTextRef("%ia[%1N3]$A"), {io_I(Slot(kand[c]))});
  d2_CenterForm(form);
  const int chosen = RunPanel(form, n);
  CloseForm(&form);
  if (chosen < 0) return preset;
  if (out) *out = -1;
  return kand[chosen]->id;
}

void cut_DrawVoteRows(int window, int start, int row) {
  if (start) {
    // The counts are cleared before the check for a window, since a machine without one still
    // counts votes.
    for (int& r : g_rows) r = 0;
    if (!Shown() || !d2_GetWin(window)) return;
    for (int r = 0; r < 3; ++r) {
      const int label = d2_OpenWindowInWin(0, kRowY[r], kRowX - 2, kMarkRowH, D2W_TEXT, window);
      d2_t* w = d2_GetWin(label);
      if (!w) continue;
      w->inset_l = w->inset_r = w->inset_t = w->inset_b = 0;
      // Both the window number and its pointer are switched, so that the following text lands in
      // the label.
      d2_CurrentWin = label;
      d2_CurWin = w;
      io_Text(kTxtReihe + r);
    }
    return;
  }
  if (row < 0 || row > 2) return;
  // Counts first, draws afterwards. The old count sets the place: the third mark in a row is at x
  // 80 + 10 * 2 = 100.
  const int count = g_rows[row]++;
  if (Shown() && d2_GetWin(window)) d2_OpenObjInWin(kRowX + kMarkStep * count, kRowY[row], kMark, window);
}

// Counts a vote for a candidate and stacks its mark upwards beside the card. The third vote for
// candidate 1 is drawn at y 10 + 90 + 68 - 20 = 148. The count does not depend on a window.
void cut_DrawVoteMark(int window, int candidate) {
  if (candidate < 0 || candidate >= CUT_SITZUNG_KANDIDATEN) return;
  const int count = g_columns[candidate]++;
  if (Shown() && d2_GetWin(window))
    d2_OpenObjInWin(kColumnX, kLeftTop + candidate * kLeftStep + kColumnY - kMarkStep * count, kMark, window);
}

int cut_SitzungCardX(int k, int n) {
  if (n <= 0) return 0;
  // Spreads n cards over a width of 800 with n + 1 equal gaps, so a single card is centred. The
  // division rounds down, and any remainder is left at the right edge.
  const int gap = (800 - n * CUT_CARD_W) / (n + 1);
  return gap + k * (CUT_CARD_W + gap);
}

// ---- the type -------------------------------------------------------------------------------------

void cut_HumanSitzung(uint8_t* info, void* ctx) {
  if (info) Decide(info, ctx, true);
}

// Differs from cut_HumanSitzung only in asking the optional computer services in place of a panel.
// If the service is not installed, the vote stays -1 and is not counted.
void cut_AISitzung(uint8_t* info, void* ctx) {
  if (info) Decide(info, ctx, false);
}

void cut_MainSitzung(uint8_t* rec) {
  if (!rec) return;
  // 1. The session rewrites the participants for its rounds.
  uint8_t saved[CUT_BYTES];
  // The copy is taken before any group rewrites the list and is put back after the last one, so
  // the caller gets its record unchanged.
  std::memcpy(saved, rec, sizeof saved);
  g = Session{};
  g.rec = rec;
  g.absetzung = cut_LoadSpeechBank("ABSETZUNG.sbf", 1);
  g.wahl = cut_LoadSpeechBank("AMTSWAHL.sbf", 1);
  cut_PlayMusic(nullptr);
  // Limits the stored count to the number of slots; ids without a person are then left out.
  const int count = rec[CUT_COUNT] < CUT_PARTICIPANTS ? rec[CUT_COUNT] : static_cast<int>(CUT_PARTICIPANTS);
  for (int i = 0; i < count && g.teilnehmer_count < kMaxTeilnehmer; ++i) {
    const int32_t id = cut_Participant(rec, i);
    if (Person(id)) g.teilnehmer[g.teilnehmer_count++] = id;
  }
  // 2.
  for (const Chamber& c : kChambers) Gruppe(c);
  // 3.
  if (cut_IsMaster()) amt_StartAmtsperiode();
  // 4.
  cut_UnloadSampleBank(g.absetzung);
  cut_UnloadSampleBank(g.wahl);
  if (g.athmo) msx_StopAthmo(g.athmo);
  cut_StopMusic();
  std::memcpy(rec, saved, sizeof saved);
  if (gm_Svc.FTEvent) gm_Svc.FTEvent(kTutorialEvent, 0, 0, 0);
  // Drops the pointers to the unloaded banks, the stopped track and the caller's record.
  g = Session{};
}

void cut_RegisterSitzung(void) {
  cut_InstallCardStandin();
  // Binds the three entry points to type 1. cut_type in Round hands its context on to the decision
  // callbacks, which read it as a cut_SitzungKontext.
  cut_RegisterType(1, cut_MainSitzung, cut_HumanSitzung, cut_AISitzung, nullptr, 0);
}
