// The cutscenes of a person's life: the execution (5), the church wedding
// (6), the birth (7), the funeral (8) and the bankruptcy (9). No decision
// rounds; each plays its scene and requests its few outcomes from the
// master's machine. While one runs the frame flags are the life scenes' own
// and the mouse cursor is hidden.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ch_rnd.h"
#include "cm.h"
#include "cut_leben.h"
#include "cut_types.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "io_text.h"
#include "main_state.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "tb.h"

namespace {

constexpr uint32_t kLebenFlags = 0x702C6;
constexpr int kLocalHuman = 6, kRemoteHuman = 7, kComputerHead = 5, kDead = 15;
constexpr int kHeirAge = 11;
constexpr int kKeyReturn = 28;
constexpr int kNameChars = CUT_NAME_BYTES - 1;
constexpr uint32_t kPromised = 0x40000;  // the status field's marriage bit
constexpr int kMissionWedding = 40;
constexpr int kKillCause = 1;
constexpr int kNarrator = -6;            // the speaker code of "_HS"
constexpr int kPlain = -8;               // the sample name as it stands
constexpr char kFallbackModel[] = "figur";

// Texts of the catalogue.
enum : int {
  kTxtBirthNotice = 3620,
  kTxtWeddingNotice = 3622,
  kTxtWeddingNews = 3623,
  kTxtCondemned = 3624,
  kTxtExecution = 3627,
  kTxtVows = 5823,
  kTxtVowsBride = 5824,
  kTxtYes = 5825,
  kTxtQuestion = 5826,
  kTxtBlessing = 5827,
  kTxtSon = 5828,
  kTxtDaughter = 5829,
  kTxtBankrupt = 5831,
  kTxtNoHeir = 5833,
  kTxtYoungHeirs = 5834,
  kTxtBankruptNet = 7352,
};
constexpr char kVoiceWedding[] = "_PA_WERBUNG_EVENT_ZUSAGE_M1_00";
constexpr char kVoiceWeddingNews[] = "_PA_WERBUNG_EVENT_NACHRICHT_HOCHZEIT_M1_00";
constexpr char kVoiceExecution[] = "_NACHRICHTEN_HS_HINRICHTUNG";
constexpr char kVoiceBirth[] = "_NACHRICHTEN_HS_GEBURT";

// ---- persons ----------------------------------------------------------------------

Spieler* Person(int32_t id) { return id == -1 ? nullptr : gm_GetSpielerByID(id); }
Spieler* Slot(const uint8_t* rec, int i) { return Person(cut_Participant(rec, i)); }
// Takes the distance from the start of gm_Spieler, so p must point into that table; for a copy the
// result would be meaningless.
int SlotOf(const Spieler* p) { return p ? static_cast<int>(p - gm_Spieler) : -1; }
bool Human(const Spieler* p) { return p && (p->playermode == kLocalHuman || p->playermode == kRemoteHuman); }
bool Head(const Spieler* p) { return p && p->playermode >= kComputerHead && p->playermode <= kRemoteHuman; }
bool Alive(const Spieler* p) { return p && p->playermode != kDead && p->vitalitaet != 0; }
bool NetGame() { return cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0; }
// Limits the count byte to the places the record has, so a loop over it can't read past them.
int Count(const uint8_t* rec) { return rec[CUT_COUNT] > CUT_PARTICIPANTS ? int(CUT_PARTICIPANTS) : rec[CUT_COUNT]; }

// The oldest living child above the heir age; younger ones counted.
Spieler* OldestChild(const Spieler* p, int* younger) {
  Spieler* best = nullptr;
  if (younger) *younger = 0;
  // Entries 3 to 7 of verwandte are read as the children; a missing parent leaves the loop at once
  // and gives null.
  for (int i = 3; p && i < 8; ++i) {
    Spieler* c = Person(p->verwandte[i]);
    if (!Alive(c)) continue;
    // Age 11 still counts as too young. Children of 9, 14 and 17 give the one of 17 and a younger
    // count of 1; of two equally old ones the earlier entry stays.
    if (c->alter <= kHeirAge) {
      if (younger) ++*younger;
    } else if (!best || c->alter > best->alter) {
      best = c;
    }
  }
  return best;
}

// The character model of a person's appearance; for a slot without a
// person one drawn locally (it only decides how the figure looks).
std::string Model(const Spieler* p) {
  const gm_Aussehen* a = nullptr;
  if (p) {
    if (gm_Svc.sim_GetAussehen) a = gm_Svc.sim_GetAussehen(p->geschlecht, p->beruf);
  } else {
    const int sex = ch_rnd(2);
    const int beruf = ch_rnd(75) + 1;
    if (gm_Svc.sim_GetAussehen) a = gm_Svc.sim_GetAussehen(sex, beruf);
  }
  // The callers join the names with blanks into a script's argument line. An empty name would move
  // all later arguments up by one, hence the fallback.
  if (!a || !a->model[0]) return kFallbackModel;
  // A name that fills the whole array has no closing zero, so the length is bounded.
  return std::string(a->model, strnlen(a->model, sizeof a->model));
}

// ---- requests -----------------------------------------------------------------------

void ClearPromise(const Spieler* p) {
  if (p) cm_RequestChangeBits(p->id, static_cast<int32_t>(offsetof(Spieler, flags2)), 4, 0, kPromised);
}

void SetByte(Spieler* p, size_t offset, uint8_t v) {
  // A change is begun, filled and sent in that order; a nonzero result of the middle step is taken
  // as a failure, and the change is not sent.
  if (!p || !cm_BeginAttributeChange(p, p->id)) return;
  if (cm_AddAttributeValue(1, 1, static_cast<int>(offset), &v)) return;
  cm_RequestSetAttribute();
}

// The person no longer takes part in the game.
void RequestInactive(Spieler* p) { SetByte(p, offsetof(Spieler, vitalitaet), 0); }

// ---- texts --------------------------------------------------------------------------

// A text with person slots formatted into a text reference (the message
// activity formats without arguments); the id itself without a formatter.
intptr_t Formatted(int text, std::initializer_list<int32_t> slots) {
  if (!gm_Svc.io_TextToString) return text;
  char buf[1024] = "";
  gm_Svc.io_TextToString(buf, sizeof buf, text, static_cast<int>(slots.size()), slots.begin());
  buf[sizeof buf - 1] = 0;
  return d2_MakeTextRef(buf);
}

// Into the announcement form, which only a shown cutscene has.
void Say(intptr_t text, std::initializer_list<int32_t> slots = {}) {
  if (cut_Invisible() || cut_Run.form < 0 || !d2_SetForm(cut_Run.form, 0)) return;
  io_Arg args[4];
  int n = 0;
  for (int32_t s : slots)
    if (n < 4) args[n++] = io_I(s);
  io_Text(text, args, n);
}
void Clear() { Say(d2_MakeTextRef("$C")); }

void Box(intptr_t text, int flags) {
  if (!cut_Invisible()) sv_MessageBox(text, flags);
}

// ---- the frame of the life scenes ------------------------------------------------------

struct LebenFrame {
  // The members are initialised before the constructor's body runs, so they hold the old values.
  // As the destructor puts the flags back, a main function may return anywhere; the object must be
  // declared before anything that waits.
  uint32_t flags = cut_Run.frame_flags;
  uint32_t waits = sv_Hooks.cutscene_flags;
  bool shown = !cut_Invisible();
  LebenFrame() {
    cut_Run.frame_flags = kLebenFlags;
    sv_Hooks.cutscene_flags = kLebenFlags;
    if (shown) d2_CursorHidden = 1;
  }
  ~LebenFrame() {
    cut_Run.frame_flags = flags;
    sv_Hooks.cutscene_flags = waits;
    if (shown) d2_CursorHidden = 0;
  }
};

// Waits that the skip key cuts short: once skipped, the rest pass at once.
struct Waits {
  bool skipped = false;
  // The remaining waits of a scene return immediately after a skip, but the statements between
  // them still run, so a scene needs no separate path for its end.
  void Ms(uint32_t ms) {
    if (!skipped && cut_WaitMsOrSkip(ms, nullptr, nullptr)) skipped = true;
  }
  // The fog blends from the first preset to the second over the ticks.
  void Fog(uint32_t ticks) {
    if (skipped || cut_Invisible() || !d3_Universe) return;
    const uint32_t start = tb_Ticks.load();
    for (;;) {
      // An unsigned difference stays right even when the tick counter wraps. Of 825 ticks, 275
      // passed give a blend of one third.
      const uint32_t passed = tb_Ticks.load() - start;
      const float f = passed >= ticks ? 1.0f : static_cast<float>(passed) / static_cast<float>(ticks);
      d3_BlendFog(0, 1, f);
      // Tested after the blend, so the second preset is reached in full before the loop ends.
      if (passed >= ticks) return;
      if (!cut_RunFrame(cut_Run.frame_flags | 0x8000)) return;
      if (cut_SkipKeyPressed()) {
        skipped = true;
        return;
      }
    }
  }
};

void Lighting(int phase) {
  if (!cut_Invisible() && d3_Universe) d3_SetDayPhaseLighting(phase, 0.0f, 1.0f);
}

void ClearSoundQueue() {
  if (!cut_Invisible()) snd_ClearQueue();
}

// The thresholds of the hour that the day has reached (0..6).
int DayPhase(int hour) {
  static const int kFrom[] = {8, 10, 12, 15, 18, 20};
  int n = 0;
  // Hour 13 has reached 8, 10 and 12 and gives 3; before 8 it is 0, from 20 on 6.
  for (int h : kFrom) n += hour >= h ? 1 : 0;
  return n;
}

// Alone: the player leaves the game.
void GameOver(Spieler* p, intptr_t text) {
  if (cut_IsMaster()) RequestInactive(p);
  main_GameOver = 1;
  Box(text, 0);
  sv_ReturnToLoop(sv_Hooks.game_loop);
}

// In a network game the property goes to the town; the master alone asks,
// else every machine that shows the scene would confiscate it once more.
void Confiscate(Spieler* p, int restart, bool show) {
  if (!cut_IsMaster()) return;
  char text[2048] = "";
  // The buffer is handed over for a report; restart is 1 after a death and 0 after a bankruptcy.
  // The report is shown on the master's machine alone.
  gm_EnteigneSpieler(p, text, sizeof text, restart);
  if (show && text[0]) Box(d2_MakeTextRef(text), MB_BIG);
}

}  // namespace

// ---- 5 execution ----------------------------------------------------------------------

namespace {
struct Methode {
  const char* script;
  uint32_t ms;
};
// Chosen by the record's parameter byte. The time is fixed because main does not wait for the end
// of these scripts, so a changed script needs its time adjusted; entries 1 and 2 are the same.
const Methode kMethoden[5] = {
    {"cutscenes\\hinrichtung\\hinrichtung-kopf.esc", 14000},
    {"cutscenes\\hinrichtung\\hinrichtung-galgen.esc", 12000},
    {"cutscenes\\hinrichtung\\hinrichtung-galgen.esc", 12000},
    {"cutscenes\\hinrichtung\\hinrichtung-shaufen.esc", 15000},
    {"cutscenes\\hinrichtung\\hinrichtung-kanone.esc", 10000},
};
}  // namespace

int cut_StartHinrichtung(uint8_t* rec) {
  Spieler* condemned = Slot(rec, 0);
  if (!condemned) return 0;
  // A nonzero second parameter byte suppresses the condemned person's own message; the spectators
  // are told in any case.
  if (!rec[CUT_PARAMS + 1] && Human(condemned))
    cut_MessageBox(condemned->id, rec, kTxtCondemned, d2_MakeTextRef(kVoiceExecution));
  const intptr_t news = Formatted(kTxtExecution, {SlotOf(condemned)});
  for (int i = 1; i < Count(rec); ++i) {
    const Spieler* p = Slot(rec, i);
    if (Human(p)) cut_MessageBox(p->id, rec, news, 0);
  }
  return 1;
}

void cut_MainHinrichtung(uint8_t* rec) {
  LebenFrame frame;
  // 1.
  const uint32_t weather = cut_rnd(3);
  cut_LoadScene("Richtplatz.ed3");
  Lighting(0);
  if (!cut_Invisible() && d3_Universe) d3_BlendFog(0, 0, 0.0f);
  static const char* const kSchoen[] = {"Sky_Schoen_01", "Sky_Schoen_02", "Sky_Leicht_01", "Sky_Leicht_02"};
  static const char* const kSchwer[] = {"sky_schwer_01", "sky_schwer_02", "sky_dunkel_01"};
  static const char* const kMittel[] = {"Sky_Mittel_01", "Sky_Mittel_02", "Sky_Mittel_03"};
  // Each branch draws exactly one more number, so the sequence of cut_rnd() advances by two
  // whatever the weather.
  if (weather == 0) {
    cut_CreateSky(kSchoen[cut_rnd(4)]);
  } else if (weather == 1) {
    cut_CreateSky(kSchwer[cut_rnd(3)]);
    cut_CreateRain(500);
  } else {
    cut_CreateSky(kMittel[cut_rnd(3)]);
  }
  cut_PlayMusic("cd2\\ArmerDelinquent.mp3");
  // 2.
  const std::string models =
      Model(Slot(rec, 1)) + " " + Model(Slot(rec, 0)) + " " + Model(Slot(rec, 2)) + " " + Model(Slot(rec, 3));
  // The line holds the model of participant 1 before that of 0, the condemned; then come 2 and 3.
  // Names joined by blanks are told apart by position, so the order must not change.
  cut_RunScriptArgs("cutscenes\\hinrichtung\\hinrichtung-create.esc", models.c_str());
  cut_WaitScript(cut_RunScript("cutscenes\\hinrichtung\\hinrichtung-intro.esc"));
  // 3. The death reaches the other machines through its command.
  Spieler* condemned = Slot(rec, 0);
  // Sent after the introduction and before the chosen method. The loss is the full maximum plus 5,
  // so 105 for a maximum of 100, which leaves nothing even of full health.
  if (cut_IsMaster() && condemned && gm_Svc.sim_ChangeHealth)
    gm_Svc.sim_ChangeHealth(SlotOf(condemned), -(condemned->gesundheit_max + 5.0f));
  // 4. A method byte out of range (a record from elsewhere) is the first method.
  const uint8_t m = rec[CUT_PARAMS];
  const Methode& methode = kMethoden[m < 5 ? m : 0];
  cut_RunScript(methode.script);
  cut_WaitMs(methode.ms);
  cut_FadeToBlack();
  // The exit script is waited for behind the black picture, before the scene it works on is
  // unloaded.
  cut_WaitScript(cut_RunScript("cutscenes\\hinrichtung\\hinrichtung-exit.esc"));
  cut_DeleteRain();
  cut_DeleteSky();
  cut_UnloadScene();
  cut_StopMusic();
}

// ---- 6 wedding -------------------------------------------------------------------------

int cut_StartHochzeit(uint8_t* rec) {
  Spieler* a = Slot(rec, 0);
  Spieler* b = Slot(rec, 1);
  // A wedding needs two present persons of different sex; otherwise only the promises are cleared.
  if (a && b && a->geschlecht != b->geschlecht) {
    if (Human(a))
      cut_MessageBox(a->id, rec, Formatted(kTxtWeddingNotice, {SlotOf(b)}), d2_MakeTextRef(kVoiceWedding));
    // The news goes to the human players other than the couple, provided a is a head, be it human
    // or computer.
    if (Head(a)) {
      const intptr_t news = Formatted(kTxtWeddingNews, {SlotOf(a), SlotOf(b)});
      for (const Spieler& h : gm_Spieler)
        if (h.slot != GM_FREE_SLOT && Human(&h) && &h != a && &h != b)
          cut_MessageBox(h.id, rec, news, d2_MakeTextRef(kVoiceWeddingNews));
    }
    // With a non-human first person no scene starts, so main can't clear the promises and the
    // lines below do it.
    if (Human(a)) return 1;
  }
  ClearPromise(a);
  ClearPromise(b);
  return 0;
}

namespace {
enum StepKind : uint8_t { kRun, kWait, kText, kClear, kScriptEnd };
enum : uint8_t { kNoArgs, kGroomBride, kBrideGroom };
struct Step {
  StepKind kind;
  int value;       // ms or text id
  uint8_t order;   // the persons of a text
  const char* script;
};
// Played from top to bottom by RunStep(). A kScriptEnd waits for the script of the nearest kRun
// above it, so each speech needs both, and texts placed between them appear while the figures act.
const Step kTrauung[] = {
    {kRun, 0, kNoArgs, "cutscenes\\hochzeit\\hochzeit-reden1.esc"},
    {kWait, 1500, kNoArgs, nullptr},
    {kText, kTxtVows, kGroomBride, nullptr},
    {kWait, 6500, kNoArgs, nullptr},
    {kClear, 0, kNoArgs, nullptr},
    {kScriptEnd, 0, kNoArgs, nullptr},
    {kWait, 1000, kNoArgs, nullptr},
    {kRun, 0, kNoArgs, "cutscenes\\hochzeit\\hochzeit-reden2.esc"},
    {kText, kTxtQuestion, kGroomBride, nullptr},
    {kWait, 3000, kNoArgs, nullptr},
    {kClear, 0, kNoArgs, nullptr},
    {kWait, 500, kNoArgs, nullptr},
    {kText, kTxtYes, kNoArgs, nullptr},
    {kWait, 2500, kNoArgs, nullptr},
    {kScriptEnd, 0, kNoArgs, nullptr},
    {kRun, 0, kNoArgs, "cutscenes\\hochzeit\\hochzeit-reden3.esc"},
    {kClear, 0, kNoArgs, nullptr},
    {kWait, 1500, kNoArgs, nullptr},
    {kText, kTxtVowsBride, kBrideGroom, nullptr},
    {kWait, 3000, kNoArgs, nullptr},
    {kClear, 0, kNoArgs, nullptr},
    {kWait, 500, kNoArgs, nullptr},
    {kText, kTxtYes, kNoArgs, nullptr},
    {kWait, 2500, kNoArgs, nullptr},
    {kScriptEnd, 0, kNoArgs, nullptr},
    {kRun, 0, kNoArgs, "cutscenes\\hochzeit\\hochzeit-reden4.esc"},
    {kText, kTxtBlessing, kGroomBride, nullptr},
    {kWait, 3500, kNoArgs, nullptr},
    {kClear, 0, kNoArgs, nullptr},
    {kScriptEnd, 0, kNoArgs, nullptr},
};

// 1 when the skip key ended the step.
int RunStep(const Step& s, cut_Hochzeit* st, int groom, int bride) {
  switch (s.kind) {
    case kRun:
      // Remembered for the next kScriptEnd and for cut_EndHochzeit(), which stops the script if a
      // skip breaks off the table.
      st->script = cut_RunScript(s.script);
      return 0;
    case kWait:
      return cut_WaitMsOrSkip(static_cast<uint32_t>(s.value), nullptr, nullptr) != 0;
    case kText:
      if (s.order == kGroomBride)
        Say(s.value, {groom, bride});
      else if (s.order == kBrideGroom)
        Say(s.value, {bride, groom});
      else
        Say(s.value);
      return 0;
    case kClear:
      Clear();
      return 0;
    case kScriptEnd:
      return cut_WaitScriptOrSkip(st->script, nullptr, nullptr) != 0;
  }
  return 0;
}

}  // namespace

void cut_MainHochzeit(uint8_t* rec) {
  LebenFrame frame;
  Spieler* groom = Slot(rec, 0);
  Spieler* bride = Slot(rec, 1);
  // Counted for a local player alone, so in a network game each machine counts for its own player.
  for (Spieler* p : {groom, bride})
    if (p && p->playermode == kLocalHuman && gm_Svc.mis_CountMissionEvent) gm_Svc.mis_CountMissionEvent(p, kMissionWedding);
  // Done before the return below, so a promise does not outlive a partner who has gone.
  if (cut_IsMaster()) {
    ClearPromise(groom);
    ClearPromise(bride);
  }
  if (!groom || !bride) return;
  // The texts and the create script are given the man first. The slots are taken after the swap,
  // so they follow it.
  if (groom->geschlecht != 0 && bride->geschlecht == 0) std::swap(groom, bride);
  const int g = SlotOf(groom), b = SlotOf(bride);
  cut_LoadScene("KIRCHE_HOCHZEIT.ed3");
  cut_PlayMusic("cd2\\Hochzeit.mp3");
  cut_Hochzeit st;
  if (!cut_Invisible() && d2_Obj) {
    st.form = d2_LoadForm(0, 0, "cutscenes\\hochzeit");
    if (st.form >= 0) d2_ShowForm(st.form, 0);
  }
  const std::string args = Model(groom) + " " + Model(bride) + " 1";
  cut_RunScriptArgs("cutscenes\\hochzeit\\hochzeit-create.esc", args.c_str());
  st.script = cut_RunScript("cutscenes\\hochzeit\\hochzeit-intro.esc");
  // A skip during the introduction passes over the whole table, one within the table leaves it;
  // both end in the same teardown.
  if (!cut_WaitScriptOrSkip(st.script, nullptr, nullptr))
    for (const Step& s : kTrauung)
      if (RunStep(s, &st, g, b)) break;
  cut_EndHochzeit(&st);
}

// ---- 7 birth -----------------------------------------------------------------------------

int cut_StartGeburt(uint8_t* rec) {
  Spieler* parent = Slot(rec, 0);
  Spieler* child = Slot(rec, 1);
  if (!parent || !child) return 0;
  // Entry 0 of verwandte is the spouse. Without a living one the child is removed again and no
  // scene starts.
  const Spieler* spouse = Person(parent->verwandte[0]);
  if (!spouse || spouse->playermode == kDead) {
    cm_RequestKillSpieler(child->id, kKillCause);
    return 0;
  }
  if (!Human(parent)) return 1;
  cut_MessageBox(parent->id, rec, kTxtBirthNotice, d2_MakeTextRef(kVoiceBirth));
  return 1;
}

namespace {
void RequestKind(Spieler* child, uint8_t delta) {
  if (!child || !cm_BeginAttributeChange(child, child->id)) return;
  if (cm_AddAttributeDelta(1, 1, static_cast<int>(offsetof(Spieler, playermode)), &delta)) return;
  cm_RequestChangeAttribute();
}

// The first name as the record holds it: at most 15 characters and the zero.
void RequestName(Spieler* child, const char* name) {
  if (!child || !cm_BeginAttributeChange(child, child->id)) return;
  // All 16 bytes are sent, so the zeros also erase the rest of a longer earlier name.
  char v[CUT_NAME_BYTES] = {};
  std::memcpy(v, name, strnlen(name, kNameChars));
  if (cm_AddAttributeValue(1, CUT_NAME_BYTES, static_cast<int>(offsetof(Spieler, vorname)), v)) return;
  cm_RequestSetAttribute();
}

}  // namespace

void cut_MainGeburt(uint8_t* rec) {
  LebenFrame frame;
  // The id is kept because the person may vanish while frames run; the pointer is fetched anew
  // after the waits.
  const int32_t child_id = cut_Participant(rec, 1);
  Spieler* parent = Slot(rec, 0);
  Spieler* child = Person(child_id);
  if (!child) return;
  // 1. A delta: once, from the master.
  if (cut_IsMaster()) RequestKind(child, 8);
  const bool mother = parent && parent->geschlecht != 0;
  const bool daughter = child->geschlecht != 0;
  // 2.
  Samplebank* bank = cut_LoadSpeechBank("GEBURT.sbf", 0);
  cut_PlayMusic("cd2\\Geburt.mp3");
  cut_LoadScene("Geburt.ed3");
  const int script = cut_RunScript("cutscenes\\geburt\\enter_Geburt.esc");
  // 3. A skip goes on with the naming.
  Waits w;
  w.Ms(6500);
  if (!w.skipped) {
    // Three parts add up without overlap: a mother with a daughter gets 4 + 2 and so 6 or 7, a
    // father with a son 0 or 1.
    const int variant = (mother ? 4 : 0) + (daughter ? 2 : 0) + static_cast<int>(cut_rnd(2));
    cut_PlayVoice(kNarrator, bank, "_GEBURT", variant, 0);
    w.Ms(1000);
  }
  if (!w.skipped) {
    // Gives 2 to 5 cries; their delays come from ch_rnd() as they need not agree between machines.
    const uint32_t cries = 2 + cut_rnd(4);
    for (uint32_t i = 0; i < cries; ++i) {
      const int variant = static_cast<int>(cut_rnd(5));
      cut_PlayVoice(kPlain, bank, "_GEBURT_GESCHREI", variant, 1000u + ch_rnd(2048));
    }
    w.Ms(7000);
  }
  // 4. The player names the child here; the name goes out from the master.
  child = Person(child_id);
  char name[CUT_NAME_BYTES] = {};
  // The tests run from left to right: each machine with a display asks for a name, but the
  // master's answer is the one that is sent.
  if (child && !cut_Invisible() && cut_InputChildName(child, name) && cut_IsMaster())
    RequestName(Person(child_id), name);
  // 5.
  cut_FadeToBlack();
  cut_StopScript(script);
  // Cries with long delays may still be queued, so the queue is emptied before the bank they come
  // from is unloaded.
  ClearSoundQueue();
  cut_UnloadSampleBank(bank);
  cut_UnloadScene();
  cut_StopMusic();
}

// ---- 8 funeral ---------------------------------------------------------------------------

int cut_StartTod(uint8_t* rec) {
  const Spieler* p = Slot(rec, 0);
  return p && p->vitalitaet == 0 ? 1 : 0;
}

void cut_MainTod(uint8_t* rec) {
  LebenFrame frame;
  const int32_t id = cut_Participant(rec, 0);
  const int phase = DayPhase(gm_CurrentTime.hour);
  cut_PlayMusic("cd2\\AmKuehlenGrabe.mp3");
  Samplebank* bank = cut_LoadSpeechBank("tod.sbf", 0);
  cut_LoadScene("Tod.ed3");
  cut_CreateSky("Sky_Schoen_02");
  Lighting(phase);
  const int script = cut_RunScript("cutscenes\\tod\\enter_TOD.esc");
  Waits w;
  w.Ms(3000);
  // A skip in the first three seconds leaves the speech out; later skips only shorten the waits,
  // as the six lines are queued by then.
  if (!w.skipped) {
    static const int kVariant[] = {0, 2, 3, 4, 5, 6};
    static const uint32_t kDelay[] = {0, 4000, 3000, 2000, 4000, 500};
    for (int i = 0; i < 6; ++i) cut_PlayVoice(kPlain, bank, "_TOD_HS", kVariant[i], kDelay[i]);
  }
  w.Ms(11000);
  w.Fog(825);
  w.Ms(11500);
  cut_PlayVoice(kPlain, bank, "GLOCKEN_r", -1, 0);
  if (Spieler* p = Person(id)) {
    int younger = 0;
    // Three outcomes: an heir of age leads to the family tree, otherwise a single game ends and a
    // network game goes on without the property. The younger count only selects between the two
    // farewell texts.
    if (OldestChild(p, &younger)) {
      // The heir is the local player's choice.
      if (!cut_Invisible() && gm_Svc.ob_HandleStammbaum) gm_Svc.ob_HandleStammbaum(p);
    } else if (!NetGame()) {
      GameOver(p, younger ? Formatted(kTxtYoungHeirs, {SlotOf(p)}) : Formatted(kTxtNoHeir, {SlotOf(p)}));
    } else {
      // The player starts over without its property.
      Confiscate(p, 1, true);
    }
  }
  cut_FadeToBlack();
  cut_StopScript(script);
  cut_DeleteSky();
  cut_UnloadScene();
  ClearSoundQueue();
  cut_UnloadSampleBank(bank);
  cut_StopMusic();
}

// ---- 9 bankruptcy ------------------------------------------------------------------------

void cut_MainPleite(uint8_t* rec) {
  LebenFrame frame;
  const int32_t id = cut_Participant(rec, 0);
  const int phase = DayPhase(gm_CurrentTime.hour);
  Samplebank* bank = cut_LoadSpeechBank("pleite.sbf", 0);
  cut_PlayMusic("cd2\\DerSeuchenzug.mp3");
  cut_LoadScene("Pleite.ed3");
  Lighting(phase);
  cut_CreateSky("sky_dunkel_01");
  char arg[16];
  std::snprintf(arg, sizeof arg, "%i", phase);
  const int script = cut_RunScriptArgs("cutscenes\\pleite\\enter_Pleite.esc", arg);
  Waits w;
  w.Ms(6000);
  static const uint32_t kDelay[] = {0, 2500, 500, 9500, 4500, 500};
  for (int i = 0; i < 3 && !w.skipped; ++i) cut_PlayVoice(kPlain, bank, "_PLEITE_HS", i, kDelay[i]);
  w.Ms(16000);
  cut_CreateRain(250);
  w.Ms(11000);
  for (int i = 3; i < 6 && !w.skipped; ++i) cut_PlayVoice(kPlain, bank, "_PLEITE_HS", i, kDelay[i]);
  w.Ms(24000);
  // Read once, so that the message and the outcome at the end agree.
  const bool net = NetGame();
  Spieler* p = Person(id);
  if (p) Box(Formatted(net ? kTxtBankruptNet : kTxtBankrupt, {SlotOf(p)}), 0);
  cut_FadeToBlack();
  cut_StopScript(script);
  cut_DeleteSky();
  cut_DeleteRain();
  cut_UnloadScene();
  ClearSoundQueue();
  cut_UnloadSampleBank(bank);
  cut_StopMusic();
  // The message box and the fade take time, so the person is looked up again before the outcome is
  // applied.
  p = Person(id);
  if (!p) return;
  // The report is switched off in a network game, since the bankruptcy message has already been
  // shown above.
  if (net)
    Confiscate(p, 0, false);
  else
    GameOver(p, 0);
}

namespace {

// ---- the family tree until the panels are in the program -----------------------------

// Takes the oldest living child above the heir age; the master asks for it.
void Stammbaum(Spieler* deceased) {
  const Spieler* heir = OldestChild(deceased, nullptr);
  if (!deceased || !heir || !cut_IsMaster()) return;
  cm_RequestChangePlayerIdentity(deceased->id, heir->id);
  if (cut_Note) {
    char line[64];
    std::snprintf(line, sizeof line, "ob_HandleStammbaum %i %i", deceased->id, heir->id);
    cut_Note(line);
  }
}

// The input object that the text's "%t" made in the window.
int FindInput(int window) {
  if (!d2_Obj || window < 0) return -1;
  int found = -1;
  for (int h = 0; h < D2_MAX_OBJ; ++h) {
    const d2_obj_t& o = d2_Obj[h];
    if (o.inuse && o.type == D2_INPUT && o.win == &d2_Win[window]) found = h;
  }
  return found;
}

bool Blank(const char* s) {
  for (; *s; ++s)
    if (*s != ' ') return false;
  return true;
}

}  // namespace

int cut_InputChildName(const Spieler* child, char out[CUT_NAME_BYTES]) {
  if (!child || !out || !d2_Obj) return 0;
  const int form = d2_LoadForm(0, 0, "cutscenes\\geburt");
  if (form < 0) return 0;
  d2_CenterForm(form);
  char preset[CUT_NAME_BYTES] = {};
  // The old name may fill its field without a zero; the copy is cut at 15 characters and closed by
  // the zeroed buffer.
  std::memcpy(preset, child->vorname, strnlen(child->vorname, kNameChars));
  int field = -1;
  if (d2_SetForm(form, 0)) {
    io_Text(child->geschlecht ? kTxtDaughter : kTxtSon, {io_I(SlotOf(child))});
    io_Text(d2_MakeTextRef("$L%t"), {io_S(preset)});
    field = FindInput(d2_GetFormWin(form, 0));
  }
  // Outside a cutscene no frame flags of one apply, so those of the running loop are used.
  const uint32_t flags = cut_Run.rec ? cut_Run.frame_flags : sv_CurrentFlags;
  int done = 0;
  for (int frames = 0; !done; ++frames) {
    // The field is made when the text is laid out.
    if (field < 0) field = FindInput(d2_GetFormWin(form, 0));
    const d2_input_t* in = field >= 0 ? d2_GetInput(static_cast<int>(d2_Obj[field].sub)) : nullptr;
    if (in && frames == 0) {
      d2_SetInputMax(field, kNameChars);
      d2_SetInputFocus(field);
    }
    if (!cut_RunFrame(flags)) break;
    if (!in) {
      // Allows frames 0 to 3 for the input to appear; then the function gives up and returns 0.
      if (frames > 2) break;  // no input to name the child with
      continue;
    }
    const bool key = inp_state.lastkey == kKeyReturn;
    // Return or a loss of the focus ends the input; the key is cleared so that one press is not
    // taken twice.
    if (!key && d2_FocusInput == in) continue;
    if (key) inp_state.lastkey = 0;
    // A child cannot be left without a name: the input keeps the focus.
    if (in->text[0] && !Blank(in->text)) {
      // The result is written at success alone and fully zeroed first, so the caller gets a closed
      // string.
      std::memset(out, 0, CUT_NAME_BYTES);
      std::memcpy(out, in->text, strnlen(in->text, kNameChars));
      done = 1;
    } else {
      d2_SetInputFocus(field);
    }
  }
  d2_CloseForm(form);
  return done;
}

int cut_EndHochzeit(cut_Hochzeit* st) {
  cut_FadeToBlack();
  // Setting form to -1 afterwards keeps a second call from closing it again. With a null st the
  // exit script and the teardown still run.
  if (st && st->form >= 0) d2_CloseForm(st->form);
  if (st) st->form = -1;
  // The speech script is stopped before the exit script starts, else both could act on the scene
  // together.
  if (st) cut_StopScript(st->script);
  cut_WaitScript(cut_RunScript("cutscenes\\hochzeit\\hochzeit-exit.esc"));
  cut_UnloadScene();
  cut_StopMusic();
  return 1;
}

void cut_RegisterLeben(void) {
  cut_RegisterType(5, cut_MainHinrichtung, nullptr, nullptr, cut_StartHinrichtung, 0);
  cut_RegisterType(6, cut_MainHochzeit, nullptr, nullptr, cut_StartHochzeit, 0);
  cut_RegisterType(7, cut_MainGeburt, nullptr, nullptr, cut_StartGeburt, 0);
  cut_RegisterType(8, cut_MainTod, nullptr, nullptr, cut_StartTod, 0);
  cut_RegisterType(9, cut_MainPleite, nullptr, nullptr, nullptr, 0);
  // Installed just when no handler is there yet, so one registered earlier is kept.
  if (!gm_Svc.ob_HandleStammbaum) gm_Svc.ob_HandleStammbaum = Stammbaum;
}
