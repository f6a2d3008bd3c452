// The round report at the start of the player's day and the round summary
// at its end: their lines, the parchment scroll they are shown on, and the
// accounts' roll-over and debt check after the summary.
#include <cstring>

#include "cm.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d2_text.h"
#include "gm.h"
#include "he_events.h"
#include "he_table.h"
#include "init_stadt.h"
#include "inp.h"
#include "main.h"
#include "main_round.h"
#include "sb.h"
#include "sim.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_book.h"
#include "sv_hud.h"
#include "sv_info.h"
#include "sv_weather.h"

namespace {

enum : int {
  kWinText = 1,
  kWinButton = 2,
  kWinHead = 3,
  kTextConfirm = 125,
  kKeyEnter = 28,
  kAmtTitel = 525,       // office titles by number, 560 + the number for women
  kAmtTitelFrau = 560,
  kSteuerart = 6984,     // a tax kind's name
  kReportEntries = 9,
  kBankrott = 9,         // cutscene type
  kFadeShort = 30,
  kFadeLong = 50,
};
constexpr uint32_t kFadeOutFree = D2F_OUT | D2F_AUTOFREE;
constexpr char kBackground[] = "_ZWISCHENRUNDE";
constexpr char kScrollButtons[] = "_PERGA_SCROLL_UPDOWN";
constexpr char kUnroll[] = "RollenKurz_s_01";
constexpr char kNewLine[] = "$N";
constexpr char kShare[] = "$L%s %i%%:$R-%T$A";

// The summary's accounts in its order: the dynasty field, the text, the sign.
struct Konto {
  int feld;
  int text;
  int sign;
};
// Table order is line order in main_BilanzZeilen. The sign only steers the running remainder
// there; the printed amount is the stored value without it.
const Konto kKonten[] = {
    {main_DynAusgabe[0], 7160, -1}, {main_DynAusgabe[1], 7162, -1}, {main_DynAusgabe[2], 7167, -1},
    {main_DynAusgabe[3], 7166, -1}, {main_DynAusgabe[4], 7161, -1}, {main_DynAusgabe[5], 7168, -1},
    {MAIN_DYN_EINNAHME + 0, 7153, 1}, {MAIN_DYN_EINNAHME + 1, 7152, 1}, {MAIN_DYN_EINNAHME + 2, 7151, 1},
    {MAIN_DYN_EINNAHME + 3, 7156, 1}, {main_DynAusgabe[6], 7169, -1},
};

// Null stands for a slot number outside the table as well as for an unoccupied entry, so callers
// test one pointer before they touch any field.
Spieler* Person(int slot) {
  return slot >= 0 && slot < GM_MAX_SPIELER && gm_Spieler[slot].slot != GM_FREE_SLOT ? &gm_Spieler[slot] : nullptr;
}

// Reads a 32-bit value at a byte offset into the player record. The copy avoids an unaligned or
// wrongly typed read; the offset must leave four bytes inside Spieler.
int32_t Feld(const Spieler& p, size_t offset) {
  int32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + offset, 4);
  return v;
}

// Lines are written into a caller's table that may run full.
struct Zeilen {
  main_Zeile* out;
  int max;
  int n = 0;
  // A full table drops further lines silently, and arguments past the fourth are dropped too. The
  // row is reset first because callers reuse static tables that still hold the previous round's
  // lines.
  void Add(int window, intptr_t text, std::initializer_list<io_Arg> args = {}, const GameTime* t = nullptr) {
    if (n >= max) return;
    main_Zeile& z = out[n++];
    z = main_Zeile{};
    z.window = window;
    z.text = text;
    for (const io_Arg& a : args)
      if (z.argc < 4) z.args[z.argc++] = a;
    // The time is stored by value, so the row stays valid after the caller's GameTime is gone. Its
    // TIME argument is still null here and gets its pointer in main_SchreibeZeilen.
    if (t) z.time = *t;
  }
  void Add(int window, const char* format, std::initializer_list<io_Arg> args = {}) {
    const int before = n;
    Add(window, intptr_t{0}, args);
    // When the table was full nothing was appended, and out[n - 1] would be somebody else's line;
    // comparing with the earlier count keeps that line's format intact.
    if (n > before) out[n - 1].format = format;
  }
};

// The labour costs of the player's buildings, summed into the wages, the
// running costs and the bank's sums of the cost report.
struct Lohnkosten {
  int64_t lohn = 0, laufend = 0, bank = 0;
  int64_t Summe() const { return lohn + laufend + bank; }
};

// Counts the buildings the player owns plus the one the player works in, even if another slot
// possesses it. The sums are 64-bit so that many buildings cannot overflow them.
Lohnkosten SummeLohnkosten(int slot) {
  Lohnkosten k;
  const gm_handle arbeit = Person(slot) ? Person(slot)->arbeitsplatz : 0;
  for (int i = 0; lpGebaeudeINST && i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || (g.possessor != slot && gm_GebHandle(&g) != arbeit)) continue;
    int32_t r[GM_LOHNKOSTEN_INTS];
    const int kosten = gm_CalcLohnkosten(&g, slot, r);
    const int klasse = gm_GetGebaeudeKlasse(g.prot);
    // For these two classes a zero result from gm_CalcLohnkosten leaves the building out
    // altogether, whatever the parts in r say. Other classes add their parts regardless.
    if ((klasse == 5 || klasse == 6) && !kosten) continue;
    k.lohn += r[16];
    k.laufend += r[18];
    k.bank += r[20];
  }
  return k;
}

// Limits a 64-bit sum to what a text argument or account field can hold: 3000000000 becomes
// 2147483647 instead of wrapping to a negative number.
int32_t Kappen(int64_t v) { return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

// Interest and principal of a list of credits (handles of their activities).
void Kredite(const gm_handle* h, int n, int64_t* zinsen, int64_t* betrag) {
  *zinsen = *betrag = 0;
  for (int i = 0; i < n; ++i) {
    int32_t summe = 0, satz = 0;
    // A credit that cannot be looked up counts for nothing, and without the hook both sums stay 0.
    // Interest is cut to whole units per credit: 1050 at 7 percent gives 73.5, so 73 is added.
    if (!main_RoundHk.he_GetKredit || !main_RoundHk.he_GetKredit(h[i], &summe, &satz)) continue;
    *zinsen += static_cast<int64_t>(summe * static_cast<double>(satz) * 0.01);
    *betrag += summe;
  }
}

// The parchment's frames until the confirm button or the Enter key.
void Lesen(sv_Loop self) {
  bool leaving = false;
  // Confirming does not break out of the loop. It raises sv_LeaveFlag once, and frames go on,
  // scroll animation included, until MASTER itself returns 0.
  while (MASTER(self, MF_WORD_MENU)) {
    sv_AnimateWaitScroll();
    if (leaving) continue;
    if (d2_PressedID == D2_TEXTBUTTON_ID || inp_state.lastkey == kKeyEnter) {
      leaving = true;
      sv_LeaveFlag = 1;
    }
  }
}

fadeinfo* Fade(int duration, uint32_t flags) {
  return d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", duration, flags);
}

// Frames until the fade is done; the fade stays.
void Warten(fadeinfo* f, uint32_t flags) {
  while (f && !(f->flags & D2F_FINISHED) && !main_Quit) MASTER(nullptr, flags);
}

void Hintergrund() { d2_SetScreenBackground(d2_FindObjID(kBackground)); }

// The black fade that covers the screen from the report until the town shows.
fadeinfo* g_schwarz = nullptr;

// Guards the drawing steps, so that the accounts and the debt check still run when no view layer
// is open.
bool ViewOpen() { return d2_Obj != nullptr; }

}  // namespace

// ---- lines ------------------------------------------------------------------------

int main_BerichtZeilen(int slot, const GameTime* date, main_Zeile* out, int max) {
  const Spieler* p = Person(slot);
  if (!p || !out) return 0;
  Zeilen z{out, max};
  z.Add(kWinButton, kTextConfirm);
  const GameTime t = date ? *date : gm_CurrentTime;
  // Sunrise as a whole hour, sunset on the evening's clock face (modulo 12),
  // as the text reads them.
  z.Add(kWinText, 7221, {io_T(nullptr), io_I(sv_DayPhaseSeconds(1) / 3600), io_I(sv_DayPhaseSeconds(4) / 3600 % 12)}, &t);
  z.Add(kWinText, 6877);
  z.Add(kWinText, 6883, {io_I(Feld(*p, MAIN_TAGESWERT_1))});
  for (int i = 0; i < HE_MESSAGES; ++i) {
    const he_Message* m = he_GetMessage(i);
    if (!m || m->slot != slot) continue;
    // value1 takes precedence; value2 is looked at only when value1 is 0. The sign of the chosen
    // value selects the text.
    if (m->value1)
      z.Add(kWinText, m->value1 >= 0 ? 6880 : 6879, {io_I(m->text), io_I(m->value1)});
    else
      z.Add(kWinText, m->value2 < 0 ? 6881 : m->value2 == 0 ? 6879 : 6882, {io_I(m->text), io_I(m->value2)});
  }
  gm_RundenBilanz bilanz;
  gm_CollectRundenBilanz(slot, &bilanz);
  for (int i = 0; i < bilanz.anzahl && i < kReportEntries; ++i)
    z.Add(kWinText, 6881, {io_I(kAmtTitel + bilanz.eintrag[i].first), io_I(bilanz.eintrag[i].value)});
  z.Add(kWinText, 6878, {io_I(Feld(*p, MAIN_TAGESWERT_2))});
  return z.n;
}

int main_BilanzZeilen(int slot, main_Zeile* out, int max) {
  const Spieler* p = Person(slot);
  if (!p || !out) return 0;
  Zeilen z{out, max};
  z.Add(kWinButton, kTextConfirm);
  // 2. The day's money against the accounts.
  z.Add(kWinText, 7147);
  const int32_t a = Feld(*p, MAIN_TAGESWERT_1), b = Feld(*p, MAIN_TAGESWERT_2);
  if (a) z.Add(kWinText, 7148, {io_I(a)});
  if (b) z.Add(kWinText, 7149, {io_I(b)});
  // Opening money plus income minus spending should equal the evening's money, so the remainder
  // ends at 0 when everything is booked. With 1000, then 1300, income 500 and spending 200: 1000 -
  // 1300 + 500 - 200 = 0, which picks text 7170. Any other result is shown as an unexplained
  // difference.
  int64_t rest = static_cast<int64_t>(a) - b;
  if (const Dynastie* d = gm_GetDynastie(p)) {
    for (const Konto& k : kKonten) {
      const int32_t v = d->werte[k.feld];
      if (!v) continue;
      z.Add(kWinText, k.text, {io_I(v)});
      rest += k.sign * static_cast<int64_t>(v);
    }
  }
  if (rest == 0)
    z.Add(kWinText, 7170);
  else
    z.Add(kWinText, 7216, {io_I(Kappen(rest))});
  // 3. What the next day brings.
  z.Add(kWinHead, 7145);
  z.Add(kWinText, kNewLine);
  const Lohnkosten kosten = SummeLohnkosten(slot);
  // Running balance of the coming day: interest on credits given and office salaries raise it,
  // taxes, labour costs and interest owed lower it.
  int64_t tag = 0;
  gm_handle kredite[9];
  int64_t zinsen = 0, betrag = 0;
  // The inner call fills the array and returns the count before Kredite starts reading. The same
  // array is filled again further down for the player's own debts, so these sums must be used
  // before then.
  Kredite(kredite, gm_GetVergebeneKredite(slot, nullptr, 0xFFFF, kredite), &zinsen, &betrag);
  if (zinsen) z.Add(kWinText, 7212, {io_I(Kappen(zinsen))});
  tag += zinsen;
  sim_Gehalt gehalt{};
  if (sim_PayAmtsgehalt(slot, 0, &gehalt)) {
    for (int i = 0; i < 2; ++i) {
      if (!gehalt.amt[i]) continue;
      // Office 3 gives title text 528 for a man and 563 for a woman.
      const int titel = (p->geschlecht ? kAmtTitelFrau : kAmtTitel) + gehalt.amt[i];
      z.Add(kWinText, 7213, {io_I(titel), io_I(gehalt.gehalt[i])});
      tag += gehalt.gehalt[i];
    }
  }
  sim_Bilanz steuern{};
  sim_CalcSpielerBilanz(slot, &steuern, 0);
  for (int i = 0; i < SIM_BILANZ_POSTEN; ++i) {
    if (!steuern.art[i]) continue;
    z.Add(kWinText, kShare, {io_I(kSteuerart + steuern.art[i]), io_I(steuern.satz[i]), io_I(steuern.betrag[i])});
    tag -= steuern.betrag[i];
  }
  if (kosten.Summe()) z.Add(kWinText, 7214, {io_I(Kappen(kosten.Summe()))});
  tag -= kosten.Summe();
  Kredite(kredite, gm_GetKredite(slot, nullptr, kredite), &zinsen, &betrag);
  if (zinsen && betrag) z.Add(kWinText, 7215, {io_I(Kappen(zinsen))});
  tag -= zinsen;
  // The balance is always printed; a gain or a loss adds one more line, and exactly 0 adds none.
  z.Add(kWinText, 7216, {io_I(Kappen(tag))});
  if (tag > 0) z.Add(kWinText, 7217, {io_I(Kappen(tag))});
  if (tag < 0) z.Add(kWinText, 7218, {io_I(Kappen(tag))});
  // Only the labour costs are taken off the cash here, not taxes or interest. main_RundenBilanz
  // hands the same costs to gm_CheckSchulden, so this line matches what the debt check is given.
  z.Add(kWinText, 7181, {io_I(Kappen(gm_GetBargeld(p) - kosten.Summe()))});
  return z.n;
}

void main_SchreibeZeilen(int form, const main_Zeile* lines, int n) {
  for (int i = 0; i < n; ++i) {
    // Works on a copy because the TIME argument must point at a GameTime that is alive during
    // io_Text; the caller's row stays untouched and can be written again.
    main_Zeile z = lines[i];
    for (int a = 0; a < z.argc; ++a)
      if (z.args[a].kind == io_Arg::TIME) z.args[a].time = &z.time;
    if (d2_SetForm(form, z.window)) io_Text(z.format ? d2_MakeTextRef(z.format) : z.text, z.args, z.argc);
  }
}

void main_AbschlussKonten(Dynastie* d) {
  if (!d) return;
  int32_t* w = d->werte;
  // The addition is done in 64 bits and then limited, so a long game leaves a total at its maximum
  // rather than turning it negative.
  auto plus = [](int32_t& summe, int64_t v) { summe = Kappen(summe + v); };
  plus(w[MAIN_DYN_SUMME + 0], static_cast<int64_t>(w[MAIN_DYN_EINNAHME + 0]) + w[MAIN_DYN_EINNAHME + 1]);
  plus(w[MAIN_DYN_SUMME + 1], w[MAIN_DYN_EINNAHME + 2]);
  plus(w[MAIN_DYN_SUMME + 2], w[MAIN_DYN_EINNAHME + 3]);
  plus(w[MAIN_DYN_SUMME + 3], w[MAIN_DYN_EINNAHME + 4]);
  // Clearing must come after the totals above have taken the values. The first two income accounts
  // share one total; spending accounts are cleared without being totalled.
  for (int i = 0; i < MAIN_EINNAHMEN; ++i) w[MAIN_DYN_EINNAHME + i] = 0;
  for (int feld : main_DynAusgabe) w[feld] = 0;
}

// ---- the report -----------------------------------------------------------------

int main_BerichtBeginnen(void) {
  if (!ViewOpen()) return 0;
  // After a summary the parchment background is already up, so the cut through black is skipped.
  // The flag is used up here, and a report without a preceding summary fades in again.
  if (!main_SummaryShown) {
    fadeinfo* f = Fade(0, D2F_IN);
    Warten(f, MF_WORD_MENU);
    Hintergrund();
    d2_CloseFade(f);
    Fade(kFadeLong, kFadeOutFree);
  }
  main_SummaryShown = 0;
  return 1;
}

void main_BerichtZeigen(int view, int slot, const GameTime* date) {
  if (!view) return;
  sv_ShowInfoPanel(0);
  he_CloseEventLeiste();
  const int form = sv_OpenWaitScroll();
  if (form < 0) return;
  static main_Zeile lines[MAIN_MAX_ZEILEN];
  // The lines are built first, as an argument, and then written from the same table.
  main_SchreibeZeilen(form, lines, main_BerichtZeilen(slot, date, lines, MAIN_MAX_ZEILEN));
  Lesen(sv_LoopOf(&main_SpielerRunde));
  // This fade is kept open on purpose: it hides the closing scroll and the freed background until
  // main_BerichtEnden has set up the town.
  g_schwarz = Fade(kFadeShort, D2F_IN);
  Warten(g_schwarz, sv_CurrentFlags | MF_2D);
  sv_CloseWaitScroll();
  d2_FreeScreenBackground();
}

void main_BerichtEnden(int view) {
  if (!view) return;
  sv_SetViewRect(0);
  init_EnterStadt();
  sv_ShowHUD(1);
  sv_RefreshHUD();
  // The black goes only after the town and the heads-up display are set up, and a fresh fade then
  // reveals them. The pointer is null when the scroll could not be opened.
  if (g_schwarz) d2_CloseFade(g_schwarz);
  g_schwarz = nullptr;
  Fade(kFadeLong, kFadeOutFree);
  sv_ShowInfoPanel(1);
}

void main_ZwischenrundeBild(void) {
  if (!ViewOpen()) return;
  d2_ClearScreen();
  Hintergrund();
}

void main_WarteAuf(int request) {
  if (ViewOpen())
    sv_WaitForRequest(request, MF_WORD_MENU);
  else
    cm_WaitForRequest(request);
}

void main_MusikHoch(void) { snd_FadeMusic(1.0f, 2000); }

// ---- the summary ------------------------------------------------------------------

void main_RundenBilanz(void) {
  Spieler* p = Person(gm_LocalPlayerSlot);
  if (!p) return;
  // The summary's money of the evening is what the player holds now; the
  // next morning's report shows it as the evening before.
  main_MerkeBargeld(p, MAIN_TAGESWERT_2);
  static main_Zeile lines[MAIN_MAX_ZEILEN];
  // Needs the evening's money stored just before, and must run before main_AbschlussKonten sets
  // the accounts it lists to 0.
  const int n = main_BilanzZeilen(p->slot, lines, MAIN_MAX_ZEILEN);
  if (ViewOpen()) {
    // 1.
    fadeinfo* f = Fade(kFadeShort, D2F_IN);
    Warten(f, MF_WORD_MENU);
    // The camera jumps while the screen is black, so the player does not see the move. The hook is
    // optional.
    if (main_RoundHk.place_summary_camera) main_RoundHk.place_summary_camera();
    d2_SetMouseCursor(0, 0);
    sv_CloseHUDWindows();
    sv_SetViewCenter(MF_WORD_MENU);
    const int form = sv_OpenWaitScroll();
    d2_CloseFade(f);
    Fade(kFadeLong, kFadeOutFree);
    if (form >= 0) {
      // 2., 3.
      main_SchreibeZeilen(form, lines, n);
      // 4.
      he_CloseEventLeiste();
      Hintergrund();
      // Set only when the scroll really opened; main_BerichtBeginnen relies on it to know that the
      // background is in place.
      main_SummaryShown = 1;
      const int buttons = d2_FindObjID(kScrollButtons);
      if (buttons >= 0)
        d2_AddScrollButtons(-1, -1, d2_GetFormWin(form, kWinButton), d2_GetFormWin(form, kWinText), buttons);
      if (Samplebank* bank = sb_FindSampleBank("system.sbf")) sb_PlaySample(bank, kUnroll, 1, 63, 127, 0, 0);
      Lesen(sv_LoopOf(&main_RundenBilanz));
      sv_CloseWaitScroll();
    }
  }
  // 5., 6. The debt check counts the next day's labour costs.
  const int64_t kosten = SummeLohnkosten(p->slot).Summe();
  main_AbschlussKonten(gm_GetDynastie(p));
  // The costs go in as a negative change: 500 in wages is passed as -500. A zero result ends the
  // round here without a cutscene.
  if (!gm_CheckSchulden(p, Kappen(-kosten))) return;
  uint8_t rec[CM_CUTSCENE_BYTES] = {};
  const int32_t none = -1;
  rec[CM_CUT_TYPE] = kBankrott;
  std::memcpy(rec + CM_CUT_MASTER, &p->id, 4);
  std::memcpy(rec + 20, &none, 4);
  std::memcpy(rec + 24, &gm_CurrentTime, sizeof gm_CurrentTime);
  rec[CM_CUT_FLAGS] = 0x60;
  rec[CM_CUT_COUNT] = 1;
  std::memcpy(rec + CM_CUT_PERSONS, &p->id, 4);
  // The player is the sole participant, in the first place; the remaining places are set to -1
  // because the zero-filled record would otherwise hold 0 there.
  for (int i = 1; i < CM_CUT_PARTICIPANTS; ++i) std::memcpy(rec + CM_CUT_PERSONS + 4 * i, &none, 4);
  cm_RequestAddCutscene(rec);
}
