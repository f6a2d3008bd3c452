// Fixed tables of the persons' simulation: the building prototypes' capacity
// rows and the appearance tables.
#include "sim_intern.h"

// residence places, population weight, worker weight, level weight
const sim_GebKapazitaet sim_Kapazitaet[SIM_KAPAZITAET_PROTS] = {
    {0, 0, 0, 0},                                            // 0
    {8, 50, 0, 0},    {12, 75, 0, 0},   {20, 125, 0, 0},     // 1-3
    {0, 8, 0, 0},     {0, 12, 0, 0},    {0, 15, 0, 0},    {0, 20, 0, 0},  // 4-7
    {0, 10, 0, 3},    {0, 15, 0, 9},    {0, 25, 0, 16},      // 8-10
    {0, 20, 6, 20},   {0, 30, 9, 60},   {0, 45, 12, 110},    // 11-13
    {0, 30, 0, 10},   {0, 45, 0, 30},   {0, 70, 0, 60},      // 14-16
    {0, 10, 0, 10},   {0, 20, 0, 30},   {0, 25, 0, 60},      // 17-19
    {0, 30, 3, 15},   {0, 45, 6, 50},   {0, 80, 9, 120},     // 20-22
    {0, 30, 3, 20},   {0, 50, 5, 50},   {0, 75, 6, 100},     // 23-25
    {0, 30, 0, 15},   {0, 50, 0, 35},   {0, 75, 0, 70},      // 26-28
    {0, 0, 0, 0},                                            // 29
    {0, 30, 10, 30},  {0, 30, 10, 30},  {0, 30, 10, 30},     // 30-32
    {0, 30, 3, 20},   {0, 50, 5, 50},   {0, 75, 6, 100},     // 33-35
    {0, 20, 0, 5},    {0, 40, 0, 10},   {0, 100, 0, 20},     // 36-38
    {0, 30, 12, 30},                                         // 39
    {0, 10, 0, 0},                                           // 40
    {0, 30, 3, 20},   {0, 50, 5, 50},   {0, 75, 6, 100},     // 41-43
    {0, 30, 8, 20},   {0, 50, 10, 40},  {0, 75, 12, 80},     // 44-46
    {0, 30, 3, 20},   {0, 50, 5, 50},   {0, 75, 6, 100},     // 47-49
    {0, 30, 3, 20},   {0, 50, 5, 50},   {0, 75, 6, 100},     // 50-52
    {0, 30, 4, 25},   {0, 50, 5, 40},   {0, 80, 6, 70},      // 53-55
    {0, 20, 0, 5},    {0, 40, 0, 10},   {0, 80, 0, 20},      // 56-58
    {0, 20, 0, 5},    {0, 40, 0, 10},   {0, 80, 0, 20},      // 59-61
    {0, 20, 0, 5},    {0, 40, 0, 10},   {0, 80, 0, 20},      // 62-64
    {0, 20, 0, 5},    {0, 40, 0, 10},   {0, 80, 0, 20},      // 65-67
};

namespace {

// Marks an unused head slot; each row has four. A plain 0 would not do as the filler, because 0
// appears as a head number itself, in the row "abt_KUTTE" with heads 3, 1, 2, 0. The macro stays
// defined until the last single look further down, so no other identifier in between may be called
// N.
#define N SIM_HEAD_NONE
// A row for each profession of a range.
#define R1(k, m, a, b, c, d) {k, m, {a, b, c, d}}
// Six rows with consecutive keys and the same look: R6(46, ...) yields the keys 46 to 51. The
// argument k is pasted in without parentheses, so pass a plain number or a sum; an operator that
// binds more loosely than + would give wrong keys.
#define R6(k, m, a, b, c, d) R1(k, m, a, b, c, d), R1(k + 1, m, a, b, c, d), R1(k + 2, m, a, b, c, d), \
    R1(k + 3, m, a, b, c, d), R1(k + 4, m, a, b, c, d), R1(k + 5, m, a, b, c, d)
// Relies on sums passing through R6 unharmed: R12(58, ...) becomes R6(58) and R6(58 + 6), and the
// last row of the second half gets 58 + 6 + 5 = 69.
#define R12(k, m, a, b, c, d) R6(k, m, a, b, c, d), R6(k + 6, m, a, b, c, d)

// The 76 rows cover each key from 0 to 75 exactly once, so here, unlike in the kAusbildungMann
// table, the order of the rows does not decide which look is found. When a range is changed, keep
// the ranges from overlapping or leaving a gap: 46 to 51, for example, is followed by 52 to 57 and
// then by the twelve from 58.
const gm_Aussehen kBerufMann[] = {
    R1(31, "feldarbeiter_SOLDAT", 51, 52, 53, N), R1(32, "feldarbeiter_SOLDAT", 51, 52, 53, N),
    R1(33, "feldarbeiter_SOLDAT", 51, 52, 53, N),
    R6(46, "arbeiter_MANN", 4, N, N, N), R12(58, "arbeiter_MANN", 4, N, N, N),
    R6(70, "wirt2_DICKER", 109, 110, N, N),
    R6(13, "abt_KUTTE", 3, 1, 2, 0),
    R6(19, "bauer_MANN2", 12, 13, 14, N), R6(34, "bauer_MANN2", 12, 13, 14, N),
    R6(1, "dieb4_KUTTE", 43, N, N, N),
    R6(40, "raeubermeister_SOLDAT", 85, 86, 69, 70),
    R6(52, "offizier_SOLDAT", 85, 86, 69, 70),
    R6(7, "buerger3_DICKER", 27, 28, 29, 30), R6(25, "buerger3_DICKER", 27, 28, 29, 30),
    R1(0, "bettler_KUTTE", 19, N, N, N),
};

// Has 70 rows against the 76 of kBerufMann: the keys 13 to 18 have no row here, so a search for
// one of them finds nothing. Key 31 has a model of its own, while 32 and 33 share one.
const gm_Aussehen kBerufFrau[] = {
    R1(32, "feldarbeiterin_FRAU", 54, 55, N, N), R1(33, "feldarbeiterin_FRAU", 54, 55, N, N),
    R1(31, "holzfaellerin_FRAU", 73, N, N, N),
    R6(46, "handwerkerin3_FRAU", 67, 68, N, N), R12(58, "handwerkerin3_FRAU", 67, 68, N, N),
    R6(70, "magd_FRAU", 77, 78, N, N),
    R6(19, "bauerin_FRAU", 18, 8, N, N), R6(34, "bauerin_FRAU", 18, 8, N, N),
    R6(1, "zigeunerin_FRAU", 116, 117, 118, N),
    R6(40, "minerin2_FRAU", 83, N, N, N),
    R6(52, "buergerin_FRAU", 31, 32, 33, N),
    R6(7, "buergerin2_FRAU", 34, 35, 36, N), R6(25, "buergerin2_FRAU", 34, 35, 36, N),
    R1(0, "minerin_FRAU", 82, N, N, N),
};

// In this order: the first row whose key matches wins (10 has two looks; the
// second, 10 "stallbursche_MANN", is never reached).
const gm_Aussehen kAusbildungMann[] = {
    R1(12, "bergmann3_MANN", 81, N, N, N),
    R1(10, "bergmann2_MANN", 80, N, N, N),
    R1(11, "bergmann3_MANN", 81, N, N, N),
    R1(10, "bergmann2_MANN", 80, N, N, N),
    R1(9, "holzfaeller_SOLDAT", 71, 72, N, N),
    R1(10, "stallbursche_MANN", 102, 103, N, N),
    R1(17, "handwerker2_MANN", 57, 58, 59, 60),
    R1(18, "handwerker_MANN", 59, 60, 57, 58),
    R1(23, "handwerker2_MANN", 57, 58, 59, 60),
    R1(24, "handwerker_MANN", 59, 60, 57, 58),
    R1(21, "handwerker2_MANN", 57, 58, 59, 60),
    R1(22, "handwerker_MANN", 59, 60, 57, 58),
    R1(25, "wirt_DICKER", 107, 108, N, N),
    R1(26, "handwerker_MANN", 59, 60, 57, 58),
    R1(4, "priester_KUTTE", 93, 94, 95, N),
    R1(3, "abt_KUTTE", 3, 1, 2, 0),
    R1(14, "buerger2_MANN", 25, 26, N, N),
    R1(13, "buerger2_MANN", 25, 26, N, N),
    R1(1, "zigeuner_MANN2", 113, 114, 115, N),
    R1(2, "dieb_MANN2", 41, 42, 21, 22),
    R1(15, "raeubergeselle_SOLDAT", 124, N, N, N),
    R1(16, "raeuberlehrling_SOLDAT", 123, N, N, N),
    R1(19, "fechter_SOLDAT", 49, 50, N, N),
    R1(20, "musketenschuetze_SOLDAT", 84, N, N, N),
    R1(7, "holzfaeller_SOLDAT", 71, 72, N, N),
    R1(8, "stallbursche_MANN", 102, 103, N, N),
    R1(0, "bettler3_MANN2", 21, 22, N, N),
};

// The rows without their own heads carry those of the same model above.
const gm_Aussehen kAusbildungFrau[] = {
    R1(14, "handwerkerin_FRAU", 63, 64, 116, 117),
    R1(13, "arbeiterin_FRAU", 8, 63, 83, N),
    R1(5, "handwerkerin_FRAU", 63, 64, 116, 117),
    R1(6, "arbeiterin_FRAU", 8, 63, 83, N),
    R1(25, "handwerkerin_FRAU", 63, 64, 116, 117),
    R1(26, "arbeiterin_FRAU", 8, 63, 83, N),
    R1(0, "minerin_FRAU", 82, N, N, N),
};

#undef R12
#undef R6
#undef R1

// Takes the array by reference so that the compiler deduces its length; a row added to a table is
// counted without a number to maintain. The parameter must stay a small n, since the macro N is
// still defined here and would replace a capital one.
template <int n>
constexpr sim_AussehenTabelle Tabelle(const gm_Aussehen (&rows)[n]) {
  return {rows, n};
}

}  // namespace

// The row arrays are private to this file; these four objects are the way other files reach them,
// each joining the rows with their count.
const sim_AussehenTabelle sim_BerufMann = Tabelle(kBerufMann);
const sim_AussehenTabelle sim_BerufFrau = Tabelle(kBerufFrau);
const sim_AussehenTabelle sim_AusbildungMann = Tabelle(kAusbildungMann);
const sim_AussehenTabelle sim_AusbildungFrau = Tabelle(kAusbildungFrau);

// These looks stand alone instead of in a searched table, so their key 0 selects nothing.
const gm_Aussehen sim_AussehenJunge = {0, "holzfaeller_SOLDAT", {119, 120, N, N}};
const gm_Aussehen sim_AussehenMaedchen = {0, "Magd_FRAU", {121, 122, N, N}};
// All three have key 0, so only the index tells them apart. The last two share a model and differ
// just in the head, 124 against 4.
const gm_Aussehen sim_AussehenSpion[3] = {
    {0, "spion_MEDIUM", {123, N, N, N}},
    {0, "spion2_MEDIUM", {124, N, N, N}},
    {0, "spion2_MEDIUM", {4, N, N, N}},
};
#undef N

// Falls from step to step and is zero for the last two, so a product with it vanishes there. Valid
// indices are 0 to 5.
const float sim_SchwangerFaktor[6] = {0.2400154f, 0.2222f, 0.125f, 0.05555f, 0.0f, 0.0f};
// Also six falling steps, but whole numbers, and only the last one is zero.
const int sim_ElternChance[6] = {96, 75, 40, 23, 9, 0};

// The town's 26 laws: id with the category in the second byte; range; crime
// weight and lifetime; comparison kind; the value of a new program run; the
// office with its key in the second byte.
#define L(id, cat) ((id) | (cat) << 8)
// Both macros need a first argument below 256, or it would spill into the second byte. O(24, 1) is
// 24 + 256 = 280; the low byte gives back 24 and a shift by 8 gives 1. L(1, 2) is 513 in the same
// way.
#define O(amt, key) ((amt) | (key) << 8)
// Row i holds the law with id i, so keep the order when editing. The start value lies within the
// range, whose upper end is included: the laws 20 to 25 range from 0 to 1 and start at 1. Crime
// weight and lifetime are either both zero or both set, as in law 4 with 4 and 10.
const sim_Gesetz sim_Gesetze[SIM_GESETZE] = {
    {L(0, 1), 0, 4, 0, 0, 1, 2, O(24, 1)},     {L(1, 2), 0, 1, 0, 0, 0, 0, O(24, 2)},
    {L(2, 3), 0, 2, 2, 6, 7, 0, O(26, 1)},     {L(3, 2), 0, 1, 2, 6, 1, 0, O(18, 1)},
    {L(4, 2), 0, 1, 4, 10, 1, 0, O(22, 1)},    {L(5, 1), 0, 4, 0, 0, 0, 2, O(14, 1)},
    {L(6, 1), 0, 4, 0, 0, 0, 2, O(10, 1)},     {L(7, 1), 0, 4, 0, 0, 0, 2, O(11, 1)},
    {L(8, 0), 8, 18, 0, 0, 0, 10, O(15, 1)},   {L(9, 0), 6, 18, 0, 0, 0, 10, O(15, 2)},
    {L(10, 0), 6, 10, 0, 0, 0, 8, O(21, 1)},   {L(11, 0), 5, 11, 0, 0, 0, 8, O(12, 1)},
    {L(12, 0), 10, 25, 0, 0, 0, 16, O(14, 2)}, {L(13, 0), 10, 25, 3, 10, 5, 16, O(16, 1)},
    {L(14, 1), 0, 4, 0, 0, 0, 2, O(25, 1)},    {L(15, 2), 0, 1, 3, 12, 1, 0, O(13, 1)},
    {L(16, 2), 0, 1, 3, 12, 1, 0, O(25, 2)},   {L(17, 2), 0, 1, 3, 12, 1, 0, O(18, 1)},
    {L(18, 2), 0, 1, 3, 12, 1, 0, O(19, 1)},   {L(19, 2), 0, 1, 2, 12, 1, 0, O(19, 2)},
    {L(20, 2), 0, 1, 5, 12, 1, 1, O(17, 1)},   {L(21, 2), 0, 1, 4, 12, 1, 1, O(20, 1)},
    {L(22, 2), 0, 1, 5, 12, 1, 1, O(23, 1)},   {L(23, 2), 0, 1, 5, 12, 1, 1, O(22, 2)},
    {L(24, 2), 0, 1, 5, 12, 1, 1, O(23, 2)},   {L(25, 2), 0, 1, 5, 12, 1, 1, O(20, 2)},
};
#undef L
#undef O
