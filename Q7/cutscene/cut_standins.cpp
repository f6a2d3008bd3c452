// The answers the cutscene types get from the activities, the computer
// players and the panels while those are not in the program: each fills an
// empty gm_Svc entry and answers as simply as the cutscenes can be played
// with. The calls that change the game only report themselves (cut_Note).
#include <cstdio>
#include <cstring>

#include "cut.h"
#include "gm.h"
#include "gm_services.h"

// Supplies canned answers for gm_Svc entries that are still null when cut_InstallStandins runs.
// Fill leaves an occupied entry alone, so a subsystem that registered earlier keeps its own
// function. Most answers are constants; the crime lookup, the slider bound and the sentence are
// computed from table data, arguments or another gm_Svc entry. Calls that would change the game go
// through cut_Note, which may stay null.
void (*cut_Note)(const char* line) = nullptr;
void (*cut_ShowSchaden)(Spieler* p, int32_t damage) = nullptr;

namespace {

// Formats may use fewer than five integers, as printf ignores surplus arguments; longer text is
// cut to fit the buffer.
void Note(const char* fmt, int a, int b = 0, int c = 0, int d = 0, int e = 0) {
  if (!cut_Note) return;
  char line[160];
  std::snprintf(line, sizeof line, fmt, a, b, c, d, e);
  cut_Note(line);
}

int32_t Id(const Spieler* p) { return p ? p->id : -1; }

// The crimes whose status is the trial's serial, in table order.
int ProzessStraftaten(int32_t serial, int* out32) {
  int n = 0;
  if (!gm_Svc.gs_GetStraftat) return 0;
  for (int slot = 0; slot < 512 && n < 32; ++slot) {
    const uint8_t* r = gm_Svc.gs_GetStraftat(slot);
    // A null record ends the scan, whereas an id of -1 only skips its slot.
    if (!r) break;
    int32_t id, status;
    std::memcpy(&id, r, 4);
    // Offset 37 is not four-byte aligned, hence memcpy instead of a pointer cast.
    std::memcpy(&status, r + 37, 4);
    // Serials 0 and 1 never match, and out32 receives table slots, not crime ids.
    if (id != -1 && status == serial && status != 0 && status != 1) out32[n++] = slot;
  }
  return n;
}

int TextStraftat(char* text, int size, const uint8_t* record45, int) {
  if (size > 0) std::snprintf(text, size, "T%i", record45 ? record45[28] : -1);
  return 1;
}

int CheckStrafe(Spieler* p, int type) {
  if (!p) return -1;
  // 0 permits the punishment; -3 marks a type outside 0..8, distinct from -1 for a missing person.
  return type >= 0 && type <= 8 ? 0 : -3;
}

void TextStrafe(Spieler*, int type, char* text, int size) {
  if (size > 0) std::snprintf(text, size, "T%i", type);
}

void StrafeAusfuehren(Spieler* p, int type, Spieler* judge, Spieler* a1, Spieler* a2) {
  Note("gs_StrafeAusfuehren %i %i %i %i %i", Id(p), type, Id(judge), Id(a1), Id(a2));
}

int TilgeStraftatListe(int32_t person_id, int count, const int32_t*) {
  Note("gs_TilgeStraftatListe %i %i", person_id, count);
  return count;
}

int CompareCandidates(Spieler*, Spieler*, Spieler*, int32_t* out) {
  if (out) *out = 0;
  return 1;  // against the deposition
}

int32_t VoteForOffice(int, Spieler*, const int32_t* candidates4, int32_t* out) {
  if (out) *out = 0;
  // The first filled place wins: {-1, 7, 3, -1} elects 7.
  for (int i = 0; i < 4; ++i)
    if (candidates4[i] != -1) return candidates4[i];
  return -1;
}

int Zero(ProzessKontext*) { return 0; }
int JudgeGuilty(Spieler*, ProzessKontext*) { return 0; }
int PunishmentLevel(ProzessKontext*) { return 1; }
// Asks through the table, so an installed level function also shapes the sentence; with
// PunishmentLevel the result is 2.
int Sentence(Spieler*, ProzessKontext* k) { return gm_Svc.ai_ProzessPunishmentLevel(k) + 1; }
int Severity(ProzessKontext*) { return 2; }

// The one stand-in that draws: the same on every machine.
int Torture(ProzessKontext* k) {
  // Both draws always happen, in this order, which keeps the shared random sequence in step.
  k->confessed = cut_rnd(2) == 1;
  k->damage = -static_cast<float>(cut_rnd(20));
  return k->confessed;
}

int32_t Fee(Spieler*, Spieler*) { return 300; }
int32_t FeeHalf(Spieler*, Spieler*) { return 150; }

int32_t MoneySliderMax(int32_t minimum, int32_t available, int32_t steps) {
  // Summed in 64 bits against overflow: minimum 500 with 32 steps gives 320500, while 9000
  // available gives 9000.
  const int64_t top = static_cast<int64_t>(minimum) + static_cast<int64_t>(steps) * 10000;
  return static_cast<int32_t>(available < top ? available : top);
}

void CountMissionEvent(Spieler* p, int event) { Note("mis_CountMissionEvent %i %i", Id(p), event); }

template <class F>
void Fill(F*& entry, F* standin) {
  // F is deduced from both arguments, so a mismatched signature fails to compile.
  if (!entry) entry = standin;
}

}  // namespace

void cut_InstallStandins(void) {
  Fill(gm_Svc.gs_GetProzessStraftaten, ProzessStraftaten);
  Fill(gm_Svc.gs_TextStraftat, TextStraftat);
  Fill(gm_Svc.gs_CheckStrafe, CheckStrafe);
  Fill(gm_Svc.gs_TextStrafe, TextStrafe);
  Fill(gm_Svc.gs_StrafeAusfuehren, StrafeAusfuehren);
  Fill(gm_Svc.gs_TilgeStraftatListe, TilgeStraftatListe);
  Fill(gm_Svc.ai_CompareCandidates, CompareCandidates);
  Fill(gm_Svc.ai_VoteForOffice, VoteForOffice);
  Fill(gm_Svc.ai_ProzessVoteByEvidence, Zero);
  Fill(gm_Svc.ai_ProzessRandomVote, Zero);
  Fill(gm_Svc.ai_ProzessRandomFolter, Zero);
  Fill(gm_Svc.ai_ProzessVoteBySympathy, Zero);
  Fill(gm_Svc.ai_ProzessJudgeDecision, JudgeGuilty);
  Fill(gm_Svc.ai_ProzessPunishmentLevel, PunishmentLevel);
  Fill(gm_Svc.ai_ProzessSentence, Sentence);
  Fill(gm_Svc.ai_ProzessSeverity, Severity);
  Fill(gm_Svc.ai_ProzessTorture, Torture);
  Fill(gm_Svc.ai_ProzessWealthFee, Fee);
  Fill(gm_Svc.ai_ProzessWealthFeeHalf, FeeHalf);
  Fill(gm_Svc.ob_GetMoneySliderMax, MoneySliderMax);
  Fill(gm_Svc.mis_CountMissionEvent, CountMissionEvent);
}
