// Cutscene trial and torture (type 2): the start check with its messages,
// the trial in the court scene (accusations, plea, the torture in the
// torture chamber, the judges' vote, the sentence), the stage panels and the
// computer players' answers. Main thread only.
//
// Participant slots: 0 accuser, 1 defendant, 2 judge, 3 and 4 assessors,
// 5 torturer (may be missing). Parameter int at 124: the trial's serial.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "cut_types.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "gm.h"
#include "gm_gunst.h"
#include "gm_services.h"
#include "io_text.h"
#include "msx.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"

void cut_MainProzess(uint8_t* rec);
// Panel needs this name before its definition, since it passes the function's address to sv_LoopOf
// as the key of the panels' loop.
void cut_HumanProzess(uint8_t* info, void* ctx);
void cut_AIProzess(uint8_t* info, void* ctx);
int cut_StartProzess(uint8_t* rec);

namespace {

// The values index the record's participant list. Judge and assessors must stay consecutive,
// because the vote panel picks its text as 4439 + (slot - kJudge): 4439, 4440 and 4441.
enum : int {
  kAccuser = 0,
  kDefendant = 1,
  kJudge = 2,
  kAssessor1 = 3,
  kAssessor2 = 4,
  kTorturer = 5,
  kSlots = 6,
};
// A trial goes from plea to vote and, on a guilty verdict, to sentence. Demand, choice and mercy
// come between plea and vote when the torture is open. The current value sits in the context's
// stage field, where Decides and both decision functions read it.
enum : int { kPlea = 0, kDemand = 1, kChoice = 2, kMercy = 3, kVote = 4, kSentence = 5 };
enum : int {
  kDead = 15,
  kLocalHuman = 6,
  kRemoteHuman = 7,
  kKidnapping = 61,     // activity holding a person kidnapped
  kMaxCrimes = 32,
  kCrimeBytes = 45,
  kParamSerial = CUT_PARAMS,
  kAnswer = CUTI_DATA,  // i32 the stage's answer
  kHealth = CUTI_DATA + 4,  // f32 the defendant's health value (plea)
  kInstruments = 7,
  kOffered = 3,         // instruments the panel offers
  kPanelTicks = 1500,
  kBarWidth = 300,
  kMercyFavour = 35,
  kMissionSentence = 19,
  kLawWeight = 3,       // fields of a law's record
  kLawLevel = 6,
  kDynVerurteilteAmtstraeger = 13,  // dynasty counter: office holders convicted
};
constexpr uint32_t kWaitBit = 0x8000;
constexpr float kNoHealth = 1000.0f;

// The index of an entry is also the answer of the choice stage and the offset of its name text, so
// the table must keep its order. Entry 3, for example, has its name at 2527 + 2 * 3 = 2533.
struct Instrument {
  const char* name;    // bank and sample names
  const char* script;  // in "cutscenes\prozess\folter\"
  int cost;            // price factor of the panel
  int text_base;       // five texts of the torture
};
const Instrument kInstrument[kInstruments] = {
    {"STRECKBANK", "streckbank.esc", 8, 4379},
    {"HAENGENDER_KAEFIG", "kaefig.esc", 10, 4384},
    {"EISWASSERTROPFER", "eistropfer.esc", 12, 4389},
    {"ESSE_UND_BRANDEISEN", "brandeisen.esc", 15, 4394},
    {"NEUNSCHWAENZIGE_PEITSCHE", "peitsche.esc", 18, 4399},
    {"SPANISCHE_STIEFEL", "stiefel.esc", 21, 4404},
    {"DAUMENSCHRAUBEN", "dschraube.esc", 24, 4409},
};
// Indexed by the level field of law 0, so a higher level makes the same crimes weigh less. Level 2
// leaves the weights unchanged.
const float kSeverity[5] = {1.4f, 1.2f, 1.0f, 0.8f, 0.6f};
constexpr int kInstrumentName = 2527;  // + 2 x index

// Texts of the start check by failure code 1..7.
const int kFailText[8] = {0, 3643, 3644, 3645, 3646, 3647, 3650, 3649};

// ---- persons -------------------------------------------------------------------

int Count(const uint8_t* rec) {
  // Capping the stored count keeps every slot that IdAt accepts inside the participant list, even
  // when the record holds a larger number.
  return rec[CUT_COUNT] < CUT_PARTICIPANTS ? static_cast<int>(rec[CUT_COUNT]) : static_cast<int>(CUT_PARTICIPANTS);
}

// A slot beyond the count reads as -1, the same as an empty one, so callers need no separate test
// for a short record.
int32_t IdAt(const uint8_t* rec, int slot) { return slot < Count(rec) ? cut_Participant(rec, slot) : -1; }

// Null has two causes: the slot is empty, or its id no longer leads to a person. Where the
// difference matters, as for the torturer in cut_MainProzess, IdAt has to be asked as well.
Spieler* At(const uint8_t* rec, int slot) {
  const int32_t id = IdAt(rec, slot);
  return id == -1 ? nullptr : gm_GetSpielerByID(id);
}

int SlotOf(const Spieler* p) { return p ? p->slot : -1; }
int32_t IdOf(const Spieler* p) { return p ? p->id : -1; }
bool Human(const Spieler* p) { return p && (p->playermode == kLocalHuman || p->playermode == kRemoteHuman); }
bool Female(const Spieler* p) { return p && p->geschlecht != 0; }
bool HoldsOffice(const Spieler* p) { return p && p->amtsart != 0; }

Spieler* LocalPlayer() {
  const int slot = gm_LocalPlayerSlot;
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[slot];
}

// The health value a defendant sends with its plea.
float HealthValue(const Spieler* p) {
  return p ? p->gesundheit_max + static_cast<float>(p->gesundheit_mod) : kNoHealth;
}

// The result points into a ring of seven static buffers, so one call can use several names
// together; the court script takes five at once. An eighth call overwrites the first name, so the
// pointers must not be kept.
const char* ModelName(const Spieler* p) {
  static char names[kSlots + 1][40];
  static int next = 0;
  char* out = names[next];
  next = (next + 1) % (kSlots + 1);
  out[0] = 0;
  if (p && gm_Svc.sim_GetAussehen)
    if (const gm_Aussehen* a = gm_Svc.sim_GetAussehen(p->geschlecht ? 1 : 0, p->beruf))
      std::snprintf(out, 40, "%.31s", a->model);
  // Reached without the service, without a matching look or with an empty model name, and also for
  // a null person, who gets the male default.
  if (!out[0]) std::snprintf(out, 40, "%s", p && p->geschlecht ? "handwerkerin_FRAU" : "handwerker_MANN");
  return out;
}

// Held by a kidnapping activity (its target), else 0.
bool Kidnapped(const Spieler* p) {
  // Without these services nobody counts as kidnapped. The person must not be null, which Failure
  // has checked before it calls.
  if (!gm_Svc.he_GetHandlungen || !gm_Svc.he_GetHandlungZiel) return false;
  gm_HandlungRef refs[64];
  const int n = gm_Svc.he_GetHandlungen(kKidnapping, refs, 64);
  // The count returned may exceed the array, so the second bound keeps the loop to the 64 entries
  // there is room for.
  for (int i = 0; i < n && i < 64; ++i)
    if (gm_Svc.he_GetHandlungZiel(refs[i].handle) == p->id) return true;
  return false;
}

// ---- laws and crimes -------------------------------------------------------------

int32_t LawField(int law, int field) {
  // The record has nine numbers, so field must lie in 0..8. A missing service or unknown law gives
  // 0, which SeverityFactor turns into level 0 and the factor 1.4.
  int32_t rec[9] = {};
  if (!gm_Svc.gs_GetGesetz || !gm_Svc.gs_GetGesetz(law, rec)) return 0;
  return rec[field];
}

float SeverityFactor() {
  int level = LawField(0, kLawLevel);
  if (level < 0) level = 0;
  if (level > 4) level = 4;
  return kSeverity[level];
}

// rec and ids run in parallel: entry i of both belongs to the same crime. The ids are copied out
// so the crimes can be struck from the list after the plea without reading the records again.
struct Crimes {
  int n = 0;
  const uint8_t* rec[kMaxCrimes] = {};
  int32_t ids[kMaxCrimes] = {};
};

void ListCrimes(int32_t serial, Crimes* c) {
  c->n = 0;
  if (!gm_Svc.gs_GetProzessStraftaten) return;
  int idx[kMaxCrimes];
  int n = gm_Svc.gs_GetProzessStraftaten(serial, idx);
  if (n > kMaxCrimes) n = kMaxCrimes;
  for (int i = 0; i < n; ++i) {
    const uint8_t* r = gm_Svc.gs_GetStraftat ? gm_Svc.gs_GetStraftat(idx[i]) : nullptr;
    // An index without a record is skipped and the next one closes the gap, so n can end up lower
    // than the number the service reported.
    if (!r) continue;
    c->rec[c->n] = r;
    c->ids[c->n] = cut_Get32(r, 0);
    ++c->n;
  }
}

// ---- output ----------------------------------------------------------------------

bool Shown() { return !cut_Invisible() && cut_Run.form >= 0; }

// A text into window 0 of the announcement form.
void Say(intptr_t text, std::initializer_list<io_Arg> args = {}) {
  // Selecting window 0 first is what directs io_Text to the announcement. If that fails, nothing
  // is printed, so the text cannot land in another window.
  if (!Shown() || !d2_SetForm(cut_Run.form, 0)) return;
  io_Text(text, args);
}

// A text whose only argument is another text.
void SayWith(intptr_t text, intptr_t inner, std::initializer_list<io_Arg> args = {}) {
  if (!Shown()) return;
  // One static buffer serves all calls: the inner text is formatted completely before Say receives
  // it as a string, and the next call overwrites it.
  static char buf[IO_TEXT_BUFFER];
  buf[0] = 0;
  io_TextToString(buf, inner, args);
  Say(text, {io_S(buf)});
}

void Voice(const Spieler* speaker, Samplebank* bank, const char* name, int variant, uint32_t delay = 0) {
  if (!speaker) return;
  cut_PlayVoice(speaker->slot, bank, name, variant, delay);
}

// Returns the script's id for cut_WaitScript. Callers that drop the id let the script run on while
// the trial continues.
int Script(const char* name, const char* args = nullptr) {
  char path[96];
  std::snprintf(path, sizeof path, "cutscenes\\prozess\\%s", name);
  return args ? cut_RunScriptArgs(path, args) : cut_RunScript(path);
}

// Remembers the loaded speech banks so that one call at the end releases them. The trial holds at
// most five at a time, the court's bank and four for the torture, which fits the eight places.
struct Banks {
  Samplebank* b[8] = {};
  int n = 0;
  Samplebank* Load(const char* name) {
    Samplebank* s = cut_LoadSpeechBank(name, 1);
    if (s && n < 8) b[n++] = s;
    return s;
  }
  void Unload(Samplebank* s) {
    for (int i = 0; i < n; ++i)
      if (b[i] == s) {
        cut_UnloadSampleBank(s);
        // The last bank fills the hole, so the order changes but the list stays dense for
        // UnloadAll. A null or unknown bank matches nothing and leaves the list alone.
        b[i] = b[--n];
        return;
      }
  }
  void UnloadAll() {
    for (int i = 0; i < n; ++i) cut_UnloadSampleBank(b[i]);
    n = 0;
  }
};

// ---- answers -------------------------------------------------------------------------

// The stage's decider slots.
bool Decides(int stage, int slot) {
  // Main reads a stage's answer from the same slots that are allowed to decide here, so a change
  // must be made on both sides. An unknown stage has no decider.
  switch (stage) {
    case kPlea: return slot == kDefendant;
    case kDemand:
    case kChoice: return slot == kAccuser;
    case kMercy: return slot == kTorturer;
    case kVote: return slot == kJudge || slot == kAssessor1 || slot == kAssessor2;
    case kSentence: return slot == kJudge;
    default: return false;
  }
}

// A yes/no answer of a slot as it arrived; anything else (a peer's value
// outside the set, or no decision) takes the preset.
int YesNo(int slot, int preset) {
  const uint8_t* info = cut_CutInfo(slot);
  // The -1 that the decision functions store for a slot without a say also ends as the preset,
  // through the test for 0 and 1 below.
  if (!info || !cut_Get32(info, CUTI_VALID)) return preset;
  const int32_t v = cut_Get32(info, kAnswer);
  return v == 0 || v == 1 ? v : preset;
}

// Unlike YesNo this does not check the range. The value must pass through ClampInstrument or
// CheckSentence before it is used as an index or a sentence.
int32_t RawAnswer(int slot, int32_t none) {
  const uint8_t* info = cut_CutInfo(slot);
  if (!info || !cut_Get32(info, CUTI_VALID)) return none;
  return cut_Get32(info, kAnswer);
}

// The instrument as sent: its low 4 bits, 6 and above count as 6.
int ClampInstrument(int32_t v) {
  // The result lies in 0..6 for any input and so fits kInstrument: 18 has the low bits 2 and gives
  // 2, while -1 has the low bits 15 and gives 6.
  const int i = v & 0x0F;
  return i >= 6 ? 6 : i;
}

int PunishmentLevel(ProzessKontext* k) {
  return gm_Svc.ai_ProzessPunishmentLevel ? gm_Svc.ai_ProzessPunishmentLevel(k) : 0;
}

// The service answers 0 for a permitted sentence. Without the service every type is permitted.
bool StrafeAllowed(Spieler* p, int type) { return !gm_Svc.gs_CheckStrafe || gm_Svc.gs_CheckStrafe(p, type) == 0; }

// The sentence as sent: one of the offered lines p..p+2 that is allowed,
// else the preset p + 1 (a peer's answer is checked like any input).
int CheckSentence(int32_t h, int p, Spieler* defendant) {
  // With p = 2 the accepted answers are 2, 3 and 4. An answer of 7, or a 4 that is barred for this
  // defendant, becomes 3.
  if (h >= p && h <= p + 2 && StrafeAllowed(defendant, h)) return h;
  return p + 1;
}

// ---- the stage panels ----------------------------------------------------------------

bool MouseOver(int window) {
  const d2_t* w = d2_GetWin(window);
  // Right and bottom edges are excluded, so a window at x 100 with width 50 covers 100 to 149. A
  // window that does not exist is never hit.
  return w && d2_MouseX >= w->x && d2_MouseX < w->x + w->w && d2_MouseY >= w->y && d2_MouseY < w->y + w->h;
}

// One panel: the texts are printed by fill into window 0 of the form, which
// returns the objects of the choice lines (their member numbers give the
// answer); OK (1210) gives ok (or the chosen line), Cancel (1155) cancel,
// the end of the time bar keeps preset.
struct Line {
  int first, last;  // the line's objects in the window, [first, last)
  bool enabled;
};
template <class Fill>
int Panel(const char* form_name, int preset, int ok, int cancel, Fill fill) {
  // Each early return gives the preset, so a form that cannot be shown acts like a player who lets
  // the time run out.
  const int form = d2_LoadForm(0, 0, form_name);
  if (form < 0) return preset;
  d2_CenterForm(form);
  if (!d2_SetForm(form, 0)) {
    d2_CloseForm(form);
    return preset;
  }
  // Noted right after d2_SetForm, while the form's window 0 is the current one. The fill, the time
  // bar and the mouse test all use this handle afterwards.
  const int win = d2_CurrentWin;
  Line lines[kOffered] = {};
  const int n = fill(win, lines);
  // Stays -1 when fill reports no lines, and that is how the loop tells a plain yes/no panel from
  // one with a choice.
  int group = -1;
  int members[D2_RADIO_MEMBERS];
  int line_of[D2_RADIO_MEMBERS];
  int m = 0;
  if (n > 0)
    if (const d2_t* w = d2_GetWin(win)) {
      for (int l = 0; l < n; ++l)
        for (int i = lines[l].first; i < lines[l].last && i < w->objcount && m < D2_RADIO_MEMBERS; ++i) {
          const d2_obj_t* o = d2_GetObj(w->objects[i]);
          if (!o || !o->inuse || o->type == D2_WINDOW) continue;
          // Objects of a barred line are disabled but still join the group, so member numbers and
          // line_of keep matching.
          if (!lines[l].enabled) d2_EnableObj(o->handle, 0);
          line_of[m] = l;
          members[m++] = o->handle;
        }
      if (m) group = d2_CreateRadioGroup(m, members);
      if (group >= 0) d2_SetRadioGroup(group, 0);
    }
  int bar = -1;
  // The bar is opened after fill has recorded its object ranges, so it belongs to no choice line.
  // It is centred: a window 400 wide puts the 300 wide bar at x 50.
  if (const d2_t* w = d2_GetWin(win))
    bar = d2_OpenSliderInWin((w->w - kBarWidth) / 2, 8, kBarWidth, 0, 100, SV_BOX_TIMERBAR_BANK,
                             D2S_HORIZONTAL | D2S_RAMP | D2S_BAR | D2S_INERT, win);
  // The final 1 sets the bar going with its full time; the loop passes 0 to ask for what is left.
  if (bar >= 0) cut_TimeBar(bar, kPanelTicks, 1);
  int result = preset;
  bool leaving = false;
  const uint32_t word = cut_Run.frame_flags | kWaitBit;
  while (MASTER(sv_LoopOf(&cut_HumanProzess), word)) {
    if (leaving) continue;  // the leave flag ends the loop at the next call
    if (group >= 0) d2_UpdateRadioGroup(group);
    const bool over = MouseOver(win);
    // A press counts while the mouse is over this panel's window, so the same button in another
    // window does not answer here.
    if (d2_PressedID == D2_TEXTBUTTON_ID && over) {
      if (group >= 0) {
        const int sel = d2_GetRadioGroup(group);
        // OK on a barred line or without a selection is ignored, and the panel stays open until a
        // valid choice, Cancel or the end of the time.
        if (sel >= 0 && sel < m && lines[line_of[sel]].enabled) {
          result = ok + line_of[sel];
          leaving = true;
        }
      } else {
        result = ok;
        leaving = true;
      }
    } else if (d2_PressedID == D2_CANCEL_ID && over) {
      result = cancel;
      leaving = true;
    }
    // Running out of time sets just the leave flag and does not touch result. A click handled in
    // the same pass therefore keeps its answer.
    if (bar >= 0 && cut_TimeBar(bar, kPanelTicks, 0) == 0) leaving = true;
    if (leaving) sv_LeaveFlag = 1;
  }
  // The group refers to objects of the form, so it is removed before the form is closed.
  if (group >= 0) d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  return result;
}

int YesNoPanel(intptr_t text, std::initializer_list<io_Arg> args, int preset, int ok, int cancel) {
  // Returning 0 lines means no radio group is made, so OK yields the ok value directly.
  return Panel("cutscenes\\prozess", preset, ok, cancel, [&](int, Line*) {
    io_Text(text, args);
    return 0;
  });
}

int ObjCount(int win) {
  // Taking this count before and after a line is printed gives the range of objects that the line
  // created.
  const d2_t* w = d2_GetWin(win);
  return w ? w->objcount : 0;
}

// Three of the seven instruments in a shuffled order with their prices.
int InstrumentPanel(const ProzessKontext* k) {
  int order[kInstruments];
  for (int i = 0; i < kInstruments; ++i) order[i] = i;
  // Swaps each place from the last down to the second with a random one at or below it, which
  // leaves a permutation. The first three entries are therefore three different instruments.
  for (int i = kInstruments - 1; i > 0; --i) {
    const int j = static_cast<int>(cut_rnd(static_cast<uint32_t>(i + 1)));
    const int t = order[i];
    order[i] = order[j];
    order[j] = t;
  }
  const int preset_line = static_cast<int>(cut_rnd(kOffered));
  const Spieler* a = gm_GetSpielerByID(k->accuser);
  const Spieler* b = gm_GetSpielerByID(k->defendant);
  // The prices follow the combined wealth of accuser and defendant; a person who cannot be found
  // adds nothing.
  const float wealth = static_cast<float>((a ? gm_GetVermoegen(a->slot) : 0) + (b ? gm_GetVermoegen(b->slot) : 0));
  const int line = Panel("cutscenes\\folterwahl", preset_line, 0, preset_line, [&](int win, Line* lines) {
    io_Text(4361);
    for (int l = 0; l < kOffered; ++l) {
      const int i = order[l];
      char name[IO_NAME_SIZE] = "";
      io_TextToString(name, kInstrumentName + 2 * i);
      // With a combined wealth of 100000, cost 8 gives 100000 / 2000 * 8 = 400 and cost 24 gives
      // 1200. The price is only printed; what the judges receive is the torture fee of the
      // context.
      const int price = static_cast<int>(wealth / 2000.0f * static_cast<float>(kInstrument[i].cost));
      lines[l].first = ObjCount(win);
      io_Text(4362, {io_S(name), io_I(price)});
      lines[l].last = ObjCount(win);
      lines[l].enabled = true;
    }
    return kOffered;
  });
  // The panel answers with a line number, which means nothing outside this shuffle, so it is
  // turned into the instrument's table index here.
  return order[line >= 0 && line < kOffered ? line : preset_line];
}

int SentencePanel(ProzessKontext* k) {
  const int p = PunishmentLevel(k);
  Spieler* defendant = gm_GetSpielerByID(k->defendant);
  const int line = Panel("cutscenes\\prozess", 1, 0, 1, [&](int win, Line* lines) {
    io_Text(4448);
    for (int l = 0; l < kOffered; ++l) {
      char name[IO_NAME_SIZE] = "";
      // Three texts belong to each sentence, so the number moves in steps of three: p = 2 and l =
      // 1 give 3 * 3 + 4450 = 4459.
      io_TextToString(name, (p + l) * 3 + 4450);
      lines[l].first = ObjCount(win);
      io_Text(4449, {io_S(name)});
      lines[l].last = ObjCount(win);
      lines[l].enabled = StrafeAllowed(defendant, p + l);
    }
    return kOffered;
  });
  return p + line;
}

}  // namespace

// ---- the decision functions --------------------------------------------------------------

void cut_HumanProzess(uint8_t* info, void* ctx) {
  auto* k = static_cast<ProzessKontext*>(ctx);
  if (!info || !k) return;
  // Written before the checks, so a slot that has no say in this stage leaves a defined "no
  // decision" instead of an old answer.
  cut_Set32(info, kAnswer, -1);
  const int slot = cut_DecidingIndex;
  if (!Decides(k->stage, slot)) return;
  int32_t answer = -1;
  switch (k->stage) {
    case kPlea:
      answer = YesNoPanel(4330, {io_I(SlotOf(gm_GetSpielerByID(k->accuser)))}, 0, 1, 0);
      // The defendant's health travels with the plea, and main takes it from there into the
      // context ahead of the torture.
      cut_SetF(info, kHealth, HealthValue(cut_DecidingPerson));
      break;
    case kDemand:
      answer = YesNoPanel(4345, {io_I(SlotOf(gm_GetSpielerByID(k->defendant))), io_I(k->torture_fee)}, 0, 1, 0);
      break;
    case kChoice:
      answer = InstrumentPanel(k);
      break;
    case kMercy:
      answer = YesNoPanel(4369, {io_I(SlotOf(gm_GetSpielerByID(k->defendant)))}, 0, 1, 0);
      break;
    case kVote:
      // The values are reversed against the other yes/no panels: OK means guilty and gives 0,
      // while Cancel and timeout give 1, a vote for acquittal.
      answer = YesNoPanel(4439 + (slot - kJudge), {io_I(SlotOf(gm_GetSpielerByID(k->defendant)))}, 1, 0, 1);
      break;
    case kSentence:
      answer = SentencePanel(k);
      break;
  }
  cut_Set32(info, kAnswer, answer);
}

// Works like cut_HumanProzess with the same answer fields, but asks the services instead of a
// panel. A missing service gives the same result as a human's timeout, except for the instrument,
// which becomes 0.
void cut_AIProzess(uint8_t* info, void* ctx) {
  auto* k = static_cast<ProzessKontext*>(ctx);
  if (!info || !k) return;
  cut_Set32(info, kAnswer, -1);
  const int slot = cut_DecidingIndex;
  if (!Decides(k->stage, slot)) return;
  int32_t answer = -1;
  switch (k->stage) {
    case kPlea:
      answer = gm_Svc.ai_ProzessVoteByEvidence ? gm_Svc.ai_ProzessVoteByEvidence(k) : 0;
      cut_SetF(info, kHealth, HealthValue(cut_DecidingPerson));
      break;
    case kDemand:
      answer = gm_Svc.ai_ProzessRandomVote ? gm_Svc.ai_ProzessRandomVote(k) : 0;
      break;
    case kChoice:
      answer = gm_Svc.ai_ProzessRandomFolter ? gm_Svc.ai_ProzessRandomFolter(k) : 0;
      break;
    case kMercy:
      answer = gm_Svc.ai_ProzessVoteBySympathy ? gm_Svc.ai_ProzessVoteBySympathy(k) : 0;
      break;
    case kVote:
      answer = gm_Svc.ai_ProzessJudgeDecision ? gm_Svc.ai_ProzessJudgeDecision(cut_DecidingPerson, k) : 1;
      break;
    case kSentence:
      answer = gm_Svc.ai_ProzessSentence ? gm_Svc.ai_ProzessSentence(cut_DecidingPerson, k) : PunishmentLevel(k) + 1;
      break;
  }
  cut_Set32(info, kAnswer, answer);
}

// ---- the start check -----------------------------------------------------------------

namespace {

// The failure code of a participant, 0 when it can take part.
int Failure(const uint8_t* rec, int slot, int missing_code) {
  const Spieler* p = At(rec, slot);
  // This test comes first because Kidnapped and the kerker check need a valid person. The code for
  // it depends on the slot, while 6 and 7 are the same for everybody.
  if (!p || p->playermode == kDead || p->vitalitaet == 0) return missing_code;
  if (Kidnapped(p)) return 6;
  if (p->kerker != 0) return 7;
  return 0;
}

void Message(const Spieler* to, intptr_t text, int argc, const int32_t* args) {
  if (!to || !gm_Svc.he_MessageBox) return;
  char line[1024] = "";
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(line, sizeof line, text, argc, args);
  gm_Svc.he_MessageBox(to->id, -1, line, 0, nullptr, nullptr);
}

// An announcement with its names, formatted here (the message takes ready
// texts).
void Announce(const Spieler* to, const uint8_t* rec, int text, int argc, const int32_t* args) {
  char line[1024] = "";
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(line, sizeof line, text, argc, args);
  cut_MessageBox(to->id, rec, d2_MakeTextRef(line), 3642);
}

}  // namespace

// Returns 1 after announcing the trial to the human participants, or 0 after telling them why it
// fails and requesting that the crimes be released. The first unfit slot decides the message;
// later slots are not examined.
int cut_StartProzess(uint8_t* rec) {
  if (!rec) return 0;
  int code = 0;
  int failed = -1;
  // Indexed by slot: both assessors share code 4, so a missing assessor of either seat gives the
  // same text.
  const int codes[kSlots] = {1, 2, 3, 4, 4, 5};
  // The torturer is examined when the record has six entries. With five the check ends at the
  // second assessor and the trial can start without a torturer.
  const int last = Count(rec) >= kSlots ? kTorturer : kAssessor2;
  for (int s = 0; s <= last && !code; ++s) {
    code = Failure(rec, s, codes[s]);
    if (code) failed = s;
  }
  const int n = Count(rec);
  if (code) {
    const Spieler* who = At(rec, failed);
    // Only codes 6 and 7 use this argument. They arise after the person was found, so the slot
    // number is valid whenever it is printed.
    const int32_t arg = SlotOf(who);
    for (int i = 0; i < n; ++i) {
      const Spieler* p = At(rec, i);
      if (Human(p)) Message(p, kFailText[code], code >= 6 ? 1 : 0, &arg);
    }
    // The crimes go back to open.
    cm_RequestBindStraftaten(IdAt(rec, kAccuser), IdAt(rec, kDefendant), cut_Get32(rec, kParamSerial), 0);
    if (cut_Note) {
      char line[48];
      std::snprintf(line, sizeof line, "prozess refused %i", code);
      cut_Note(line);
    }
    return 0;
  }
  // Accuser and defendant are each told the other's name, hence the crossed indices below; judges
  // and torturer get both names in this order.
  const int32_t names[2] = {SlotOf(At(rec, kAccuser)), SlotOf(At(rec, kDefendant))};
  for (int i = 0; i < n; ++i) {
    const Spieler* p = At(rec, i);
    if (!Human(p)) continue;
    switch (i) {
      case kAccuser: Announce(p, rec, 3635, 1, &names[1]); break;
      case kDefendant: Announce(p, rec, 3636, 1, &names[0]); break;
      case kJudge: Announce(p, rec, 3637, 2, names); break;
      case kAssessor1:
      case kAssessor2: Announce(p, rec, 3638, 2, names); break;
      case kTorturer: Announce(p, rec, 3640, 2, names); break;
      default: break;
    }
  }
  return 1;
}

// ---- the trial ------------------------------------------------------------------------

namespace {

void Pay(int32_t to, int32_t from, int32_t amount) {
  // A recipient who is gone is passed over, so that share stays with the payer.
  if (to == -1 || !gm_GetSpielerByID(to)) return;
  cm_RequestMoveCreditsUnchecked(to, from, gm_AktStadt, amount);
}

// A third of the amount from the payer to each judge that is still there.
void PayJudges(const uint8_t* rec, int32_t from, int32_t amount) {
  // Integer division: an amount of 100 moves 33 to each judge, and the remaining 1 stays with the
  // payer. The share of a missing judge is not spread over the others.
  const int32_t third = amount / 3;
  for (int s : {kJudge, kAssessor1, kAssessor2}) Pay(IdAt(rec, s), from, third);
}

void Result(const char* word, int h = -1) {
  if (!cut_Note) return;
  char line[48];
  if (h < 0)
    std::snprintf(line, sizeof line, "result %s", word);
  else
    std::snprintf(line, sizeof line, "result %s %i", word, h);
  cut_Note(line);
}

}  // namespace

// Scenes, texts and answers are handled on every machine that runs this, while crimes, money,
// favour, punishment and health are changed behind the master test so that they happen once. Each
// cut_type call collects the answers of k.stage, so the stage must be set before it and the
// answers read after it.
void cut_MainProzess(uint8_t* rec) {
  if (!rec) return;
  // 1.
  const float severity = SeverityFactor();
  cut_LoadScene("Gericht.ed3");
  Spieler* accuser = At(rec, kAccuser);
  Spieler* defendant = At(rec, kDefendant);
  Spieler* judge = At(rec, kJudge);
  Spieler* assessor1 = At(rec, kAssessor1);
  Spieler* assessor2 = At(rec, kAssessor2);
  Spieler* torturer = At(rec, kTorturer);
  ProzessKontext k{};
  k.stage = kPlea;
  k.health = kNoHealth;
  k.ten = 10;
  k.accuser = IdOf(accuser);
  k.defendant = IdOf(defendant);
  k.judge = IdOf(judge);
  k.assessor1 = IdOf(assessor1);
  k.assessor2 = IdOf(assessor2);
  k.torturer = IdOf(torturer);
  Crimes crimes;
  ListCrimes(cut_Get32(rec, kParamSerial), &crimes);
  k.crimes = static_cast<uint8_t>(crimes.n);
  const bool torturer_set = IdAt(rec, kTorturer) != -1;
  // A torturer who is named but not found stops the trial only from three crimes on, because with
  // fewer the torture cannot open. The court scene is already loaded and must be released before
  // leaving.
  if (!accuser || !defendant || !judge || !assessor1 || !assessor2 || (torturer_set && !torturer && crimes.n >= 3)) {
    cut_UnloadScene();
    return;
  }
  const bool master = cut_IsMaster() != 0;
  Banks banks;
  // The court's own lines (plea, torture demand, verdict and sentence).
  Samplebank* speech = banks.Load("PROZESS.sbf");

  // 2.
  msx_track* ambience = cut_Invisible() ? nullptr : msx_PlayAthmo("Athmos\\Athmo_sitzung.mp3", 64);
  const bool first_track = cut_rnd(2) != 0;
  cut_PlayMusic(first_track ? "cd2\\ArmerDelinquent.mp3" : "cd2\\ImKerker.mp3");
  // Both fees are fixed before the first decision. k.fee is paid at the end by the losing side,
  // k.torture_fee by the accuser once torture is demanded.
  k.fee = gm_Svc.ai_ProzessWealthFee ? gm_Svc.ai_ProzessWealthFee(accuser, defendant) : 0;
  k.torture_fee = gm_Svc.ai_ProzessWealthFeeHalf ? gm_Svc.ai_ProzessWealthFeeHalf(accuser, defendant) : 0;
  {
    char models[256];
    // The script takes the models by position, so the order judge, accuser, defendant, first and
    // second assessor must stay.
    std::snprintf(models, sizeof models, "%s %s %s %s %s ", ModelName(judge), ModelName(accuser),
                  ModelName(defendant), ModelName(assessor1), ModelName(assessor2));
    Script("prozess-create2.esc", models);
  }
  Script("prozess-richter.esc", "2");
  Script("prozess-beisitzer1.esc", "2");
  Script("prozess-beisitzer2.esc", "2");
  cut_WaitScript(Script("prozess-intro.esc"));
  Script("prozess-richter-reden.esc");
  Say(4287);
  cut_Wait(3);
  Say(4288, {io_I(accuser->slot), io_I(defendant->slot), io_I(accuser->slot)});
  cut_Wait(4);
  Script("prozess-klaeger.esc", "1");
  Say(4295, {io_I(defendant->slot)});
  cut_Wait(3);

  // 3. The accusations, one line per law with the number of its crimes.
  Samplebank* comments = banks.Load("PROZESS_2_VORWURF_KOMMENTARE.sbf");
  // Byte 28 of a crime is its law. Two crimes under a law of weight 3 at severity 1.2 add up to 3
  // * 1.2 * 2 = 7.2.
  for (int i = 0; i < crimes.n; ++i)
    k.guilt += static_cast<float>(LawField(crimes.rec[i][28], kLawWeight)) * severity;
  bool done[kMaxCrimes] = {};
  for (int i = 0; i < crimes.n; ++i) {
    if (done[i]) continue;
    const uint8_t law = crimes.rec[i][28];
    int same = 0;
    // Gathers later crimes under the same law into this line. For laws 5, 7, 5 the first pass
    // counts 2 and marks both, the second counts 1, and the third crime is skipped.
    for (int j = i; j < crimes.n; ++j)
      if (!done[j] && crimes.rec[j][28] == law) {
        done[j] = true;
        ++same;
      }
    const int id = Script("prozess-klaeger.esc", "1");
    char text[512] = "";
    if (gm_Svc.gs_TextStraftat) gm_Svc.gs_TextStraftat(text, sizeof text, crimes.rec[i], same);
    char line[520];
    std::snprintf(line, sizeof line, "$C$Z%s", text);
    Say(d2_MakeTextRef(line));
    // One draw selects both the spoken comment and its text, so sound and print agree: 12 plays
    // variant 12 and shows text 4310.
    const int r = static_cast<int>(cut_rnd(30));
    Voice(accuser, comments, "_PROZESS_2_VORWURF_KOMMENTARE", r);
    SayWith(4297, 4298 + r);
    cut_Wait(4);
    Say(d2_MakeTextRef("$C"));
    cut_WaitScript(id);
  }
  banks.Unload(comments);

  // 4. The plea.
  Script("prozess-richter-reden.esc");
  Say(4328, {io_I(defendant->slot), io_I(crimes.n)});
  cut_Wait(3);
  Script("prozess-angeklagter.esc", "0");
  k.stage = kPlea;
  cut_type(rec, &k);
  // From here on only the number of crimes and no record of theirs is read, so striking them out
  // cannot disturb the rest of the trial.
  if (master && gm_Svc.gs_TilgeStraftatListe && crimes.n > 0)
    gm_Svc.gs_TilgeStraftatListe(defendant->id, crimes.n, crimes.ids);
  Script("prozess-angeklagter.esc", "1");
  const int pleads_guilty = YesNo(kDefendant, 0);
  {
    const uint8_t* info = cut_CutInfo(kDefendant);
    float h = info && cut_Get32(info, CUTI_VALID) ? cut_GetF(info, kHealth) : HealthValue(defendant);
    // A value that is no number would poison the torture's arithmetic.
    if (!std::isfinite(h)) h = HealthValue(defendant);
    k.health = h;
  }
  // The vote is the next stage unless the denial below opens the torture. That needs a torturer
  // and at least three crimes; a guilty plea always skips it.
  k.stage = kVote;
  const int v = static_cast<int>(cut_rnd(6));
  if (pleads_guilty) {
    const float favour = gm_CalcGunst(defendant->slot, judge->slot, 1);
    // The judge's favour softens a guilty plea by 0.2 percent per point: guilt 10 with favour 50
    // becomes 10 - 10 * 50 * 0.002 = 9.
    k.guilt = k.guilt - k.guilt * favour * 0.002f;
    k.pleaded_guilty = 1;
    Samplebank* b = banks.Load("PROZESS_3_SCHULDIG.sbf");
    Voice(defendant, b, "_PROZESS_3_SCHULDIG", v);
    SayWith(4331, 4332 + v);
  } else {
    Voice(defendant, speech, "_PROZESS_3_NICHT_SCHULDIG", v);
    SayWith(4331, 4338 + v);
    if (torturer && crimes.n > 2) k.stage = kDemand;
  }
  cut_Wait(2);
  Script("prozess-richter.esc", "2");
  Script("prozess-beisitzer1.esc", "2");
  Script("prozess-beisitzer2.esc", "2");

  // 5. The torture.
  bool tortured = false;
  if (k.stage == kDemand) {
    Say(4344, {io_I(accuser->slot), io_I(defendant->slot), io_I(k.torture_fee)});
    cut_Wait(4);
    Script("prozess-folter-1.esc");
    cut_type(rec, &k);
    const int demanded = YesNo(kAccuser, 0);
    int id;
    if (demanded) {
      const int r1 = static_cast<int>(cut_rnd(6));
      const int r2 = static_cast<int>(cut_rnd(6));
      Voice(accuser, speech, "_PROZESS_4_FOLTER_1", r1, 50);
      Voice(accuser, speech, "_PROZESS_4_FOLTER_2", r2, 300);
      char first[IO_TEXT_BUFFER] = "";
      char second[IO_TEXT_BUFFER] = "";
      if (Shown()) {
        io_TextToString(first, 4346 + r1);
        io_TextToString(second, 4352 + r2);
      }
      Say(4359, {io_S(first), io_S(second)});
      id = Script("prozess-folter-3.esc");
    } else {
      id = Script("prozess-folter-2.esc");
      Say(4358);
    }
    cut_Wait(4);
    cut_WaitScript(id);
    if (demanded) {
      tortured = true;
      // The accuser pays as soon as torture is demanded, before the instrument is chosen and
      // whatever the torture brings out.
      if (master) PayJudges(rec, accuser->id, k.torture_fee);
      k.stage = kChoice;
      cut_type(rec, &k);
      // Must be set before ai_ProzessSeverity receives the context. Without a valid answer the
      // first instrument is taken.
      k.instrument = ClampInstrument(RawAnswer(kAccuser, 0));
      const Instrument& tool = kInstrument[k.instrument];
      k.instrument_value = gm_Svc.ai_ProzessSeverity ? gm_Svc.ai_ProzessSeverity(&k) : 2;
      k.mercy = 0;
      char name[64];
      std::snprintf(name, sizeof name, "PROZESS_5_FOLTER2_%s.sbf", tool.name);
      Samplebank* pain = banks.Load(name);
      Samplebank* confess = banks.Load("PROZESS_5_FOLTER2_GESTEHEN.sbf");
      Samplebank* further = banks.Load("PROZESS_5_FOLTER2_WEITER.sbf");
      Samplebank* innocent = banks.Load("PROZESS_5_FOLTER2_UNSCHULDSBETEUERUNG.sbf");
      {
        char tool_name[IO_NAME_SIZE] = "";
        if (Shown()) io_TextToString(tool_name, kInstrumentName + 2 * k.instrument);
        Say(4363, {io_I(accuser->slot), io_S(tool_name)});
      }
      cut_Wait(4);

      k.stage = kMercy;
      cut_type(rec, &k);
      k.mercy = YesNo(kTorturer, 0);
      // The torturer's sympathy, requested once, by the master.
      if (master && k.mercy == 1) cm_RequestChangeGunst(torturer->id, defendant->id, kMercyFavour, 1);
      // Loaded over the court scene, which stays in place beneath. The cut_UnloadScene after
      // folterexit.esc must match this load, or the verdict would not be held in the court.
      cut_LoadScene("ob_GEFAENGNIS_FOLTERKAMMER.ed3");
      {
        char models[160];
        std::snprintf(models, sizeof models, "%s %s %s", ModelName(defendant), ModelName(accuser),
                      torturer ? ModelName(torturer) : "handwerker_MANN");
        Script("folter-create.esc", models);
      }
      Say(4370, {io_I(defendant->slot)});
      cut_Wait(4);
      {
        char path[96];
        std::snprintf(path, sizeof path, "cutscenes\\prozess\\folter\\%s", tool.script);
        cut_RunScript(path);
      }
      cut_Wait(5);
      const int r = static_cast<int>(cut_rnd(5));
      char sample[64];
      std::snprintf(sample, sizeof sample, "_PROZESS_5_FOLTER2_%s", tool.name);
      Voice(defendant, pain, sample, r, 800);
      // The draw 0..4 picks one of the instrument's five texts together with the sample of the
      // same number: STRECKBANK with 3 shows 4382.
      SayWith(4378, tool.text_base + r);
      cut_Wait(5);
      if (gm_Svc.ai_ProzessTorture) {
        // Fills in confessed and damage. It runs after instrument, instrument_value, mercy and
        // health have been set, and that order has to stay.
        gm_Svc.ai_ProzessTorture(&k);
      } else {
        k.confessed = 0;
        // Health is not changed at this point. The damage is applied after the verdict, by the
        // master and only if it is below zero, so this 0 leaves the defendant unharmed.
        k.damage = 0.0f;
      }
      k.confessed = k.confessed ? 1 : 0;
      if (k.confessed) {
        const int c = static_cast<int>(cut_rnd(10));
        Voice(defendant, confess, "_PROZESS_5_FOLTER2_GESTEHEN", c);
        Voice(torturer ? torturer : accuser, further, "_PROZESS_5_FOLTER2_WEITER", c);
        Say(4418 + c);
        Say(d2_MakeTextRef("$N"));
        Say(4414);
      } else {
        const int c = static_cast<int>(cut_rnd(6));
        Say(4372 + c);
        Voice(defendant, innocent, "_PROZESS_5_FOLTER2_UNSCHULDSBETEUERUNG", c);
      }
      k.stage = kVote;
      Say(k.confessed ? 4428 : 4429, {io_I(defendant->slot), io_I(accuser->slot)});
      // A confession raises guilt 10 to 11 and a denial lowers it to 8. This happens before
      // PunishmentLevel is asked, so the torture can bear on the sentence.
      k.guilt = k.guilt * (k.confessed ? 1.1f : 0.8f);
      cut_WaitScript(Script("folterexit.esc"));
      cut_UnloadScene();  // back in the court
      Voice(judge, speech, "_PROZESS_6_FOLTERERGEBNIS", k.confessed ? 0 : 1);
      SayWith(4430, 4431 + (k.confessed ? 0 : 1));
    }
  }

  // 6. The verdict.
  Voice(judge, speech, "_PROZESS_6_ANKUENDIGUNG", -1);
  Say(4433);
  cut_Wait(4);
  k.stage = kVote;
  cut_type(rec, &k);
  int acquit_votes = 0;  // the votes for not guilty
  struct Voter {
    int slot;
    const char* script;
  };
  const Voter voters[3] = {{kJudge, "prozess-abstimmen-3.esc"},
                           {kAssessor1, "prozess-abstimmen-1.esc"},
                           {kAssessor2, "prozess-abstimmen-2.esc"}};
  for (const Voter& vt : voters) {
    // Looked up again because time has passed since the start. A judge who is gone casts no vote,
    // yet two votes are still needed for acquittal.
    const Spieler* p = At(rec, vt.slot);
    if (!p) continue;
    // A missing or invalid vote counts as not guilty, like the preset of the vote panel.
    const int vote = YesNo(vt.slot, 1);
    cut_WaitScript(Script(vt.script));
    Say(4438, {io_I(p->slot)});
    Say(4442 + vote);
    // Variants 0 to 2 speak a guilty vote and 3 to 5 an acquittal: a draw of 2 with vote 1 plays
    // variant 5.
    Voice(p, speech, "_PROZESS_6_ABSTIMMUNG_ERGEBNISSE", static_cast<int>(cut_rnd(3)) + 3 * vote);
    acquit_votes += vote;
  }
  // Votes of 1, 0, 1 make 2 and acquit. With a single vote for not guilty the defendant is
  // convicted.
  if (acquit_votes >= 2) {
    // 7. Acquitted.
    Voice(judge, speech, "_PROZESS_7_NICHT_SCHULDIG", Female(defendant) ? 1 : 0);
    Voice(judge, speech, "_PROZESS_8", Female(accuser) ? 3 : 2);
    Say(4444);
    Say(4485, {io_I(k.fee), io_I(accuser->slot)});
    if (master) PayJudges(rec, accuser->id, k.fee);
    Result("acquitted");
  } else {
    // 8. Guilty.
    const int p = PunishmentLevel(&k);
    k.stage = kSentence;
    cut_type(rec, &k);
    // The preset p + 1 stands in for a missing answer, and the check then treats it like a sent
    // one, so both ways end at the same sentence.
    const int h = CheckSentence(RawAnswer(kJudge, p + 1), p, defendant);
    const Spieler* local = LocalPlayer();
    // Restricted to the machine where the accuser is the local human player, so the mission event
    // is not counted again elsewhere.
    if (h > 3 && local && local == accuser && accuser->playermode == kLocalHuman && HoldsOffice(defendant) &&
        gm_Svc.mis_CountMissionEvent)
      gm_Svc.mis_CountMissionEvent(accuser, kMissionSentence);
    Say(4445, {io_I(defendant->slot)});
    Say(4446);
    Voice(judge, speech, "_PROZESS_7_SCHULDIG", Female(defendant) ? 1 : 0);
    Voice(judge, speech, "_PROZESS_7_SCHULDIG", 2, 250);
    if (gm_Svc.gs_CheckStrafe) gm_Svc.gs_CheckStrafe(defendant, h);
    char sentence[512] = "";
    if (gm_Svc.gs_TextStrafe) gm_Svc.gs_TextStrafe(defendant, h, sentence, sizeof sentence);
    if (sentence[0]) Say(d2_MakeTextRef(sentence));
    // No command carries this counter: every machine that shows the trial
    // (the accuser's among them) counts it alike.
    if (HoldsOffice(defendant) && (h == 4 || h == 6 || h == 8))
      if (Dynastie* d = gm_GetDynastie(accuser)) ++d->werte[kDynVerurteilteAmtstraeger];
    Voice(judge, speech, "_PROZESS_7_STRAFEN", h);
    Voice(judge, speech, "_PROZESS_8", Female(defendant) ? 1 : 0);
    if (master && gm_Svc.gs_StrafeAusfuehren) gm_Svc.gs_StrafeAusfuehren(defendant, h, judge, assessor1, assessor2);
    Say(4447);
    if (master) PayJudges(rec, defendant->id, k.fee);
    cut_Wait(6);
    Say(4485, {io_I(k.fee), io_I(defendant->slot)});
    Result("guilty", h);
  }

  // 9.
  if (master && tortured && k.damage < 0.0f && gm_Svc.sim_ChangeHealth)
    gm_Svc.sim_ChangeHealth(defendant->slot, k.damage);

  // 10.
  cut_FadeToBlack();
  cut_WaitScript(Script("prozess-ende.esc"));
  cut_WaitScript(Script("prozess-exit.esc"));
  // ambience is null when the cutscene is invisible, as none was started then.
  if (ambience) msx_StopAthmo(ambience);
  cut_StopMusic();
  // The queue is cleared before the banks are unloaded, so no waiting voice is left that needs
  // their samples.
  if (!cut_Invisible()) snd_ClearQueue();
  banks.UnloadAll();
  // Releases the court scene loaded at the start; the torture chamber has already been released on
  // its own path.
  cut_UnloadScene();
}

// Has to run before a cutscene of type 2 can be started, since it ties the four functions of the
// trial to that number.
void cut_RegisterProzess(void) {
  cut_RegisterType(2, cut_MainProzess, cut_HumanProzess, cut_AIProzess, cut_StartProzess, 0);
}
