// The work of a round around the local player's day: the round start gives
// every person its action points, the player's day begins with the round
// report and the computer masters' building decisions, the day ends with
// the round summary, and the world's round between two days runs the town's
// simulation steps, every person's upkeep of buildings and workers and the
// end-of-round person steps. Every change of the game state is a request;
// in a network game the machine that runs the town's simulation does the
// world's work. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gm_types.h"
#include "io_text.h"

// ---- the round's steps (the running game calls them) ----------------------
void main_RundenBeginn(void);
void main_SpielerRunde(void);
void main_RundenBilanz(void);
void main_ZwischenRunde(void);
void main_SpielerUnterhalt(int slot);
void main_PersonenRundenEnde(void);
void main_MeisterPruefung(int slot);

// The day's summary was shown: set by main_RundenBilanz, read (and cleared)
// by the next main_SpielerRunde; a new game clears it.
extern int main_SummaryShown;
// 1: the world's round pauses after its steps (100 ms) and its upkeep
// requests (20 ms) so that the command traffic keeps up; tools and tests
// set 0.
extern int main_RoundSleeps;

// ---- fields the round reads and writes ------------------------------------
// A person's day values: the money at the day's start (the first, also the
// round value the world's round clears) and at its end (the second, which
// must not be negative for a master exam); the last wage a worker was paid.
#define MAIN_TAGESWERT_1 offsetof(Spieler, v484)
#define MAIN_TAGESWERT_2 offsetof(Spieler, v488)
// A person's cash (in credits) into one of its day values, by a request that
// is waited for: the player's day stores the first before its report, the
// summary the second before its lines, so that both show what the player
// had and every machine holds the same values.
void main_MerkeBargeld(Spieler* p, size_t tageswert);
// The round report's date for the running game's round counter (1 in the
// first round): the game-model time, one round later in a network game after
// its first round. A round is a year of the town's history and its season
// the round modulo 4, so each report moves on by a season and a year.
GameTime main_BerichtDatum(int runde);
#define MAIN_LETZTER_LOHN (offsetof(Spieler, werte) + 4 * 5)
// A person the town made for the day that stays (bit of flags2).
#define MAIN_PERSON_BLEIBT 0x1
// A computer master's budget for a building.
#define MAIN_GEB_BUDGET offsetof(GebaeudeINST, v57)
// A building's second worker percentage.
#define MAIN_GEB_PROZENT2 offsetof(GebaeudeINST, v69)
// A bank's (kind 7) round counter: the third int of its kind block.
#define MAIN_BANK_ZAEHLER (offsetof(GebaeudeINST, kind_block) + 8)

// The dynasty's int fields (Dynastie::werte): seven expense and five income
// accounts of the round, five running totals, and the two day factors
// (floats in the two fields the savegame leaves out). The second expense
// account is the renovation total.
enum : int { MAIN_AUSGABEN = 7, MAIN_EINNAHMEN = 5, MAIN_SUMMEN = 5 };
extern const int main_DynAusgabe[MAIN_AUSGABEN];
enum : int {
  MAIN_DYN_EINNAHME = 9,   // income accounts 1..5 from here
  MAIN_DYN_SUMME = 14,     // running totals 1..5 from here
  MAIN_DYN_FAKTOR_1 = 1,
  MAIN_DYN_FAKTOR_2 = 4,
};
float main_GetDynFaktor(const Dynastie* d, int which);  // which 1 or 2
void main_SetDynFaktor(Dynastie* d, int which, float v);

// ---- lines of the round report and the round summary ----------------------
// One text of the parchment: the form window it goes to and its text (a
// catalogue id, or a format string of its own) with up to four arguments
// (a TIME argument points at the line's time).
struct main_Zeile {
  int window;
  intptr_t text;
  const char* format;  // null: the catalogue's text
  int argc;
  io_Arg args[4];
  GameTime time;
};
enum : int { MAIN_MAX_ZEILEN = 320 };
// The round report of the player (the date, the news and the round
// summary's entries) and the round summary (accounts, labour costs,
// credits, offices, taxes and totals); the lines written, at most max.
int main_BerichtZeilen(int slot, const GameTime* date, main_Zeile* out, int max);
int main_BilanzZeilen(int slot, main_Zeile* out, int max);
// Writes the lines into the form's windows (io_Text).
void main_SchreibeZeilen(int form, const main_Zeile* lines, int n);
// The summary's accounts roll over into the running totals and are cleared.
void main_AbschlussKonten(Dynastie* d);

// The view's part of the player's day and of the world's round (nothing
// without the 2D layer): the background faded in before the report (1 when
// the view is there), the report on the parchment, the way back to the
// town, the background after cutscenes, a wait on a request, the music.
int main_BerichtBeginnen(void);
void main_BerichtZeigen(int view, int slot, const GameTime* date);
void main_BerichtEnden(int view);
void main_ZwischenrundeBild(void);
void main_WarteAuf(int request);
void main_MusikHoch(void);

// ---- the computer masters' buildings ----------------------------------------
// The cap of a counting building's budget by level (1..3) and prototype kind.
int32_t main_BudgetGrenze(int stufe, int kind);
// A renovation's cost (at least 32) and whether 0.75 x the budget money
// pays for it.
int32_t main_RenovierKosten(const GebaeudeINST* g);
int main_RenovierungBezahlbar(int64_t budget, int32_t kosten);
// Renovations and budgets of one person's buildings (step 11 of the
// player's day).
void main_MeisterGebaeude(Spieler* p);

// ---- what the round asks of subsystems still to come ---------------------
// Filled when those start; an empty entry is skipped (a query answers none).
struct main_RoundHooks {
  // round start: the network packet statistics reported and reset
  void (*nt_ReportStats)(void);
  // the world's round's steps of the activities, crimes, servants,
  // computer players, news and the town's history
  void (*he_RunContinuous)(void);
  void (*gs_AgeStraftaten)(void);
  void (*sim_UpdateDienstboten)(void);
  void (*he_RunSupervisors)(void);
  void (*gs_CheckVermoegenAlle)(void);
  void (*ai_RandomizeNpcFlags)(void);
  void (*news_Step)(void);
  void (*hst_RoundStart)(int deciding);
  // a computed master's character value into its computer-player record
  void (*ai_TakeCharacterValue)(Spieler* p);
  // a person's place of work: 1 with building and room ids, 0 none
  int (*he_GetArbeitsplatz)(const Spieler* p, int32_t* geb_id, int32_t* raum_id);
  // a running credit's amount and rate in percent; 1, or 0 unknown
  int (*he_GetKredit)(gm_handle credit, int32_t* amount, int32_t* rate);
  // the summary's camera
  void (*place_summary_camera)(void);
  // the running game's round counter (1 in the first round); empty: 1
  int (*round_counter)(void);
  // the millisecond clock the round's first system message carries; empty:
  // the platform's (scripted runs take the time base's, which they step)
  uint32_t (*now_ms)(void);
  // a farm's interior scene (a universe, -1 none; empty: the town set-up's
  // scene of its kind), the current universe and the switch to another, and
  // a scene made ready for its plants and put away again
  int (*farm_universe)(const GebaeudeINST* g);
  int (*current_universe)(void);
  void (*select_universe)(int universe);
  void (*inflate_universe)(void);
  void (*deflate_universe)(void);
  // the command round after a step; empty: sv_ProcessCommands
  void (*command_round)(void);
  // the network sync of the world's round; empty: sv_NetworkSync
  void (*network_sync)(uint32_t flags);
};
// One command round of the round's work: the hook's, else sv_ProcessCommands.
void main_CommandRound(void);
extern main_RoundHooks main_RoundHk;
// The game's entries: the engine's universes for the farms, and the
// stand-in cutscene queue.
void main_InstallRound(void);
