// The council session (cutscene type 1): its decision context, the panels,
// the tallies it keeps where tools and tests can read them, and the card
// layout. Main thread only.
#pragma once
#include <cstdint>

struct Spieler;

enum : int {
  CUT_SITZUNG_ABSETZUNG = 1,  // context kinds
  CUT_SITZUNG_WAHL = 2,
  CUT_SITZUNG_KANDIDATEN = 4,
  CUT_SITZUNG_WAEHLER = 6,
  // Deposition votes.
  CUT_STIMME_FUER = 0,
  CUT_STIMME_GEGEN = 1,
  CUT_STIMME_ENTHALTUNG = 2,
  // The decision's words in the record's type data.
  CUT_SITZUNG_VOTE = 148,
  CUT_SITZUNG_VALUE = 152,
  CUT_SITZUNG_WATCHER = 156,
};

// What a decision round of the session is about.
struct cut_SitzungKontext {
  int32_t kind;          // CUT_SITZUNG_ABSETZUNG or CUT_SITZUNG_WAHL
  int32_t amt_id;
  int32_t amt_kind;
  int32_t holder;        // deposition: holder and requester ids
  int32_t requester;
  int32_t candidates[CUT_SITZUNG_KANDIDATEN];  // election: ids, -1 none
};

// The counts of the matter last tallied (a deposition's rows, an election's
// columns) and its outcome; kept until the next matter begins.
struct cut_SitzungTally {
  int32_t kind;          // 0 none yet, else as the context
  int32_t amt_id;
  int32_t rows[3];       // for, against, abstention
  int32_t candidates[CUT_SITZUNG_KANDIDATEN];
  int32_t votes[CUT_SITZUNG_KANDIDATEN];
  int32_t deposed;       // 1 deposed, 0 kept (depositions)
  int32_t winner;        // person id elected, -1 none (elections)
};
extern cut_SitzungTally cut_SitzungLast;

void cut_MainSitzung(uint8_t* rec);
void cut_HumanSitzung(uint8_t* info, void* ctx);
void cut_AISitzung(uint8_t* info, void* ctx);
// 0 for, 1 against, 2 abstention; out: the secondary value.
int cut_VotePanelAbsetzung(Spieler* voter, Spieler* holder, Spieler* requester, int32_t* out);
// The chosen candidate's id, -1 none.
int32_t cut_VotePanelWahl(int amt_id, Spieler* voter, const int32_t* candidates4, int32_t* out);
// With start set: the row labels and the counts reset; else a mark in the
// row (0 for, 1 against, 2 abstention).
void cut_DrawVoteRows(int window, int start, int row);
// A mark beside a candidate's card (0..3) in the left window, counted.
void cut_DrawVoteMark(int window, int candidate);
// x of card k of n spread evenly across the 800 pixels of the bottom form.
int cut_SitzungCardX(int k, int n);
