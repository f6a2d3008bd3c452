// cutprobe: one cutscene played on the sample data, headless.
//
//   cutprobe queue --type T --humans H --ais A --at HH:MM --seed S [--flags F]
//                  [--capture FILE] [--data DIR]
//   cutprobe run CASE [--capture FILE] [--data DIR]
//
// Opens the program as the game does (offscreen, time base stepped by the
// frames) with a settings file of its own in a fresh temporary folder whose
// game and graphics folders are DIR's "game/" and "gfx/" (default: those of
// the settings beside the program). Exit 0 when the cutscene ran to its end.
//
// queue: a game alone gets H human persons (the first is this machine's
// player) and A computer-run ones; one cutscene of type T with all of them,
// starting at HH:MM of round 1 with the flags F, is queued through the add
// command, with the seed S in place of the clock's. The game clock then runs
// from an hour and a half before the start, a minute a frame, until the
// cutscene has ended. It prints
//   add <id>                         the record entered the queue
//   ready <id>                       the participants are bound to it
//   start <id> type <T> visible|invisible
//   round <n> slots <count>          after each decision round
//   seed kept                        every round left the shared seed as it was
//   end <id>                         its main function returned
// With --capture the first frame shown after the decision rounds once no fade
// runs is written to FILE as a PNG (the frame rate in its corner painted
// black); alone a round runs no frames of its own. The player's record then
// carries a decision text, which the announcement's window prints.
//
// run: the game, the cutscene and the answers come from a case file, and the
// clock runs as for queue. It prints, from the add command on until the
// cutscene ended, one line per command requested
//   cmd <request> <arguments>        e.g. "cmd ChangeGunst 5001 5002 -40 1"
// (attribute changes as "<id> <width>@<offset>=<values>" per entry, an
// activity as its type and person) and each result line the cutscene reports
// ("result kept"). With --capture the first frame after the first result
// line once no fade runs is written to FILE.
//
// A case file has one "key = value" a line; "#" starts a comment. Persons are
// named by slot 0..63 (person id 5001 + slot).
//   type = T                  cutscene type 0..11 (required)
//   at = HH:MM                start in round 1 (10:00)
//   seed = S                  the shared seed (0)
//   flags = F                 record flags (0)
//   place = ID                building id (-1)
//   master = SLOT             the leading person (-1: the scan chooses)
//   town = SLOT               the person that is the town itself
//   participants = SLOT ...   the record's slots in order, -1 an empty one
//   person.N = KIND           a person of that kind (6: this machine's human)
//   person.N.sex = 0|1        1 female
//   person.N.health = H [M]   grown health and its modifier (100 0)
//   person.N.attr = a0 .. a4  the five attributes, 0..1 (0.5 each)
//   person.N.jail = 0|1
//   person.N.name = FIRST FAMILY
//   office.ID = HOLDER STATUS [REQUESTER]    an office's holder slot (-1
//                             vacant), status and the deposition's requester
//   param.OFF = V / param8.OFF = V     an int / a byte of the record's
//                             parameters (offset 124..275)
//   answer.N[.R] = V ...      person N's decision in round R (every round
//                             without R): ints of the decision record's type
//                             data, in place of its panel or computer choice
//   standin.NAME[.N] = V      a stand-in's answer (for person N): one of
//                             ai_CompareCandidates.N (the vote),
//                             ai_VoteForOffice.N (a candidate's slot),
//                             ai_ProzessJudgeDecision.N, ai_ProzessSentence.N,
//                             ai_ProzessVoteByEvidence, ai_ProzessRandomVote,
//                             ai_ProzessRandomFolter, ai_ProzessVoteBySympathy,
//                             ai_ProzessPunishmentLevel, ai_ProzessSeverity,
//                             ai_ProzessWealthFee, ai_ProzessWealthFeeHalf
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "amt.h"
#include "cm.h"
#include "cut.h"
#include "cutprobe_case.h"
#include "cutprobe_run.h"
#include "d2_paint.h"
#include "d2.h"
#include "d2_form.h"
#include "cut_intern.h"
#include "gm.h"
#include "gm_services.h"
#include "main.h"
#include "main_state.h"
#include "pl_sys.h"
#include "sv.h"
#include "tb.h"
#include "term_text.h"

namespace {

constexpr int32_t kFirstId = 5001;
constexpr int kMaxFrames = 20000;
constexpr int kTicksPerFrame = 8;  // time-base ticks a frame: the decision clock counts 70 of them
constexpr int kLeadMinutes = 90;   // the clock starts this long before the start
constexpr uint32_t kLoopFlags = MF_WORD_WAIT | MF_3D | MF_2D;
constexpr char kDecisionText[] = "Probe1 Mensch hat entschieden.";

struct Options {
  int type = 0, humans = 1, ais = 0, hour = -1, minute = 0, flags = 0;
  int32_t seed = 0;
  std::string capture, data;
};
Options g_opt;

struct Probe {
  int32_t id = -1;
  bool ended = false;
  bool seed_kept = true;
  int32_t seed = 0;      // the shared seed as main starts
  bool capture_armed = false;
  bool captured = false;
  int failures = 0;
} g;

void Added(const uint8_t* r) { std::printf("add %d\n", cut_Get32(r, CUT_ID)); }
void Ready(const uint8_t* r) { std::printf("ready %d\n", cut_Get32(r, CUT_ID)); }
void Start(const uint8_t* r, int visible) {
  g.seed = cut_getrandseed();
  std::printf("start %d type %d %s\n", cut_Get32(r, CUT_ID), r[CUT_TYPE], visible ? "visible" : "invisible");
}
void Round(const uint8_t*, int round, int slots) {
  std::printf("round %d slots %d\n", round, slots);
  if (cut_getrandseed() != g.seed) g.seed_kept = false;
  if (g_opt.capture.empty()) return;
  g.capture_armed = true;
  // A decision text of the player, as a panel would leave it, so that the
  // picture shows the announcement's window with a line in it.
  uint8_t* info = cut_CutInfo(0);
  if (!info || g_opt.humans < 1) return;
  // The rounds print an empty line for each decision without a text: the
  // window starts empty for the picture.
  const int window = d2_GetFormWin(cut_Run.form, 0);
  if (window >= 0) d2_ClearWindow(window, 0);
  std::snprintf(reinterpret_cast<char*>(info + CUTI_TEXT), CUTINFO_TEXT_BYTES, "%s", kDecisionText);
  cut_Set32(info, CUTI_VALID, 1);
  cut_Set32(info, CUTI_SHOWN, 0);
}
void End(const uint8_t* r) {
  if (g.seed_kept) std::printf("seed kept\n");
  std::printf("end %d\n", cut_Get32(r, CUT_ID));
  g.ended = true;
}

void InputHook(void*) {
  if (!tb_IsManual()) return;
  for (int i = 0; i < kTicksPerFrame; ++i) tb_TimerProc();
}

bool Fading() {
  for (const fadeinfo* f : d2_Fades)
    if (f) return true;
  return false;
}

void PresentHook(void*) {
  if (!g.capture_armed || g.captured || Fading()) return;
  g.captured = true;
  std::string why;
  if (probe_Capture(g_opt.capture, &why)) return;
  std::fprintf(stderr, "cutprobe: capture %s: %s\n", g_opt.capture.c_str(), why.c_str());
  ++g.failures;
}

Spieler* Person(int slot, int kind) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = static_cast<uint16_t>(slot);
  p.playermode = static_cast<uint8_t>(kind);
  p.id = kFirstId + slot;
  p.vitalitaet = 1;
  p.alter = 30;
  p.v524 = -1;
  for (int32_t& v : p.verwandte) v = -1;
  std::snprintf(p.vorname, sizeof p.vorname, "Probe%d", slot);
  std::snprintf(p.name, sizeof p.name, "%s", kind == 6 || kind == 7 ? "Mensch" : "Rechner");
  return &p;
}

// The game alone with its persons and the queued cutscene; its id, -1 when
// the add command failed.
int32_t SetUp() {
  main_GameMode = GMODE_ALONE | GMODE_NEW;
  gm_CurrentTime = GameTime{1, static_cast<uint16_t>(g_opt.hour), g_opt.minute, 0};
  const int n = g_opt.humans + g_opt.ais;
  for (int i = 0; i < n; ++i) Person(i, i < g_opt.humans ? (i == 0 ? 6 : 7) : 2);
  gm_LocalPlayerSlot = g_opt.humans > 0 ? 0 : -1;
  uint8_t rec[CUT_BYTES] = {};
  rec[CUT_TYPE] = static_cast<uint8_t>(g_opt.type);
  rec[CUT_FLAGS] = static_cast<uint8_t>(g_opt.flags);
  cut_Set32(rec, CUT_MASTER, -1);
  cut_Set32(rec, CUT_PLACE, -1);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, i < n ? kFirstId + i : -1);
  rec[CUT_COUNT] = static_cast<uint8_t>(n);
  cut_SetStart(rec, &gm_CurrentTime);
  gm_AddGameTime(&gm_CurrentTime, 0, -kLeadMinutes, 0);
  const int request = cm_RequestAddCutscene(rec);
  sv_WaitForRequest(request, kLoopFlags);
  if (request < 0 || cm_GetRequestStatus(request) != 1) return -1;
  uint8_t* q = gm_Svc.cut_Record(cm_GetRequestResult(request));
  if (!q) return -1;
  cut_Set32(q, CUT_SEED, g_opt.seed);  // the seed as a host would stamp it
  return cut_Get32(q, CUT_ID);
}

void Loop() {}

// Frames with the clock running a minute a frame until the cutscene ended.
bool Run(int32_t id) {
  for (int frame = 0; frame < kMaxFrames && !g.ended && !main_Quit; ++frame) {
    MASTER(sv_LoopOf(&Loop), kLoopFlags);
    gm_AddGameTime(&gm_CurrentTime, 0, 1, 0);
    cut_UpdateQueue();
    if (!cut_GetCutscene(id) && !g.ended) return false;  // freed unplayed
  }
  return g.ended;
}

// ---- run: a case file -----------------------------------------------------

probe::Case g_case;
bool g_printing = false;  // requests are printed from the add on

void PrintRequest(const cm_Command* cmd, const uint8_t* attached, int length) {
  if (!g_printing || g.ended) return;
  const std::string line = probe::RequestLine(cmd, attached, length);
  if (!line.empty()) std::printf("cmd %s\n", term_Text(line).c_str());
}

void PrintResult(const char* line) {
  if (std::strncmp(line, "result ", 7) != 0 || g.ended) return;
  std::printf("%s\n", term_Text(line).c_str());
  if (!g_opt.capture.empty()) g.capture_armed = true;
}

void RunEnd(const uint8_t* r) {
  (void)r;
  g.ended = true;
}

int SlotOfId(int32_t id) {
  const int slot = id - probe::kFirstId;
  return slot >= 0 && slot < probe::kMaxPersons && g_case.persons[slot].used ? slot : -1;
}
int SlotOf(const Spieler* p) { return p ? SlotOfId(p->id) : -1; }

// The case's decisions in place of the type's panels and computer choices.
cut_DecideFn g_type_human = nullptr, g_type_ai = nullptr;

bool CaseAnswer(uint8_t* info) {
  const int slot = SlotOfId(cut_Get32(info, CUTI_PERSON));
  if (slot < 0) return false;
  auto a = g_case.answers.find({slot, cut_Round()});
  if (a == g_case.answers.end()) a = g_case.answers.find({slot, -1});
  if (a == g_case.answers.end()) return false;
  for (size_t i = 0; i < a->second.size(); ++i) cut_Set32(info, CUTI_DATA + 4 * static_cast<int>(i), a->second[i]);
  return true;
}
void HumanAnswer(uint8_t* info, void* ctx) {
  if (!CaseAnswer(info) && g_type_human) g_type_human(info, ctx);
}
void AiAnswer(uint8_t* info, void* ctx) {
  if (!CaseAnswer(info) && g_type_ai) g_type_ai(info, ctx);
}

// The stand-ins' answers of the case; the installed ones otherwise.
gm_Services g_kept;

bool Standin(const char* name, int slot, int32_t* out) {
  const auto it = g_case.standins.find({name, slot});
  if (it == g_case.standins.end()) return false;
  *out = it->second;
  return true;
}

int CompareCandidates(Spieler* voter, Spieler* holder, Spieler* accuser, int32_t* out) {
  int32_t v;
  if (!Standin("ai_CompareCandidates", SlotOf(voter), &v))
    return g_kept.ai_CompareCandidates ? g_kept.ai_CompareCandidates(voter, holder, accuser, out) : 2;
  if (out) *out = 0;
  return v;
}
int32_t VoteForOffice(int office, Spieler* voter, const int32_t* candidates4, int32_t* out) {
  int32_t v;
  if (!Standin("ai_VoteForOffice", SlotOf(voter), &v))
    return g_kept.ai_VoteForOffice ? g_kept.ai_VoteForOffice(office, voter, candidates4, out) : -1;
  if (out) *out = 0;
  return probe::IdOf(v);
}
int JudgeDecision(Spieler* voter, ProzessKontext* k) {
  int32_t v;
  if (Standin("ai_ProzessJudgeDecision", SlotOf(voter), &v)) return v;
  return g_kept.ai_ProzessJudgeDecision ? g_kept.ai_ProzessJudgeDecision(voter, k) : 1;
}
int Sentence(Spieler* judge, ProzessKontext* k) {
  int32_t v;
  if (Standin("ai_ProzessSentence", SlotOf(judge), &v)) return v;
  return g_kept.ai_ProzessSentence ? g_kept.ai_ProzessSentence(judge, k) : 0;
}
#define PROBE_CONTEXT_STANDIN(fn)                              \
  int fn(ProzessKontext* k) {                                  \
    int32_t v;                                                 \
    if (Standin("ai_" #fn, -1, &v)) return v;                  \
    return g_kept.ai_##fn ? g_kept.ai_##fn(k) : 0;             \
  }
PROBE_CONTEXT_STANDIN(ProzessVoteByEvidence)
PROBE_CONTEXT_STANDIN(ProzessRandomVote)
PROBE_CONTEXT_STANDIN(ProzessRandomFolter)
PROBE_CONTEXT_STANDIN(ProzessVoteBySympathy)
PROBE_CONTEXT_STANDIN(ProzessPunishmentLevel)
PROBE_CONTEXT_STANDIN(ProzessSeverity)
#undef PROBE_CONTEXT_STANDIN
int32_t WealthFee(Spieler* a, Spieler* b) {
  int32_t v;
  if (Standin("ai_ProzessWealthFee", -1, &v)) return v;
  return g_kept.ai_ProzessWealthFee ? g_kept.ai_ProzessWealthFee(a, b) : 0;
}
int32_t WealthFeeHalf(Spieler* a, Spieler* b) {
  int32_t v;
  if (Standin("ai_ProzessWealthFeeHalf", -1, &v)) return v;
  return g_kept.ai_ProzessWealthFeeHalf ? g_kept.ai_ProzessWealthFeeHalf(a, b) : 0;
}

// false when the case names a stand-in the probe cannot answer for.
bool KnownStandins(std::string* why) {
  static const char* const kPerson[] = {"ai_CompareCandidates", "ai_VoteForOffice", "ai_ProzessJudgeDecision",
                                        "ai_ProzessSentence"};
  static const char* const kContext[] = {"ai_ProzessVoteByEvidence", "ai_ProzessRandomVote",
                                         "ai_ProzessRandomFolter", "ai_ProzessVoteBySympathy",
                                         "ai_ProzessPunishmentLevel", "ai_ProzessSeverity",
                                         "ai_ProzessWealthFee", "ai_ProzessWealthFeeHalf"};
  for (const auto& s : g_case.standins) {
    bool known = false;
    for (const char* n : kPerson) known = known || (s.first.first == n && s.first.second >= 0);
    for (const char* n : kContext) known = known || (s.first.first == n && s.first.second < 0);
    if (!known) return *why = "unknown stand-in " + s.first.first + (s.first.second >= 0 ? " of a person" : ""), false;
  }
  return true;
}

void InstallStandins() {
  g_kept = gm_Svc;
  gm_Svc.ai_CompareCandidates = CompareCandidates;
  gm_Svc.ai_VoteForOffice = VoteForOffice;
  gm_Svc.ai_ProzessJudgeDecision = JudgeDecision;
  gm_Svc.ai_ProzessSentence = Sentence;
  gm_Svc.ai_ProzessVoteByEvidence = ProzessVoteByEvidence;
  gm_Svc.ai_ProzessRandomVote = ProzessRandomVote;
  gm_Svc.ai_ProzessRandomFolter = ProzessRandomFolter;
  gm_Svc.ai_ProzessVoteBySympathy = ProzessVoteBySympathy;
  gm_Svc.ai_ProzessPunishmentLevel = ProzessPunishmentLevel;
  gm_Svc.ai_ProzessSeverity = ProzessSeverity;
  gm_Svc.ai_ProzessWealthFee = WealthFee;
  gm_Svc.ai_ProzessWealthFeeHalf = WealthFeeHalf;
  cut_TypeEntry& t = cut_TypeTable[g_case.type];
  g_type_human = t.human;
  g_type_ai = t.ai;
  t.human = HumanAnswer;
  t.ai = AiAnswer;
}

// The case's persons and offices, and its record queued through the add
// command; the id, -1 when the add command failed.
int32_t SetUpCase() {
  const probe::Case& c = g_case;
  main_GameMode = GMODE_ALONE | GMODE_NEW;
  gm_CurrentTime = GameTime{1, static_cast<uint16_t>(c.hour), c.minute, 0};
  gm_LocalPlayerSlot = -1;
  for (int slot = 0; slot < probe::kMaxPersons; ++slot) {
    const probe::CasePerson& cp = c.persons[slot];
    if (!cp.used) continue;
    Spieler* p = Person(slot, cp.kind);
    p->vitalitaet = 100;  // a living person's life value
    p->geschlecht = static_cast<uint8_t>(cp.sex);
    p->gesundheit = cp.health;
    p->gesundheit_max = cp.health;
    p->gesundheit_mod = cp.health_mod;
    p->kerker = static_cast<uint8_t>(cp.jail);
    for (int i = 0; i < 5; ++i) p->talente[i] = static_cast<uint8_t>(cp.attr[i] * 252.0f + 0.5f);
    if (!cp.first.empty()) std::snprintf(p->vorname, sizeof p->vorname, "%s", cp.first.c_str());
    if (!cp.family.empty()) std::snprintf(p->name, sizeof p->name, "%s", cp.family.c_str());
    if (cp.kind == 6 && gm_LocalPlayerSlot < 0) gm_LocalPlayerSlot = slot;
  }
  if (c.town >= 0) gm_Stadtspieler = &gm_Spieler[c.town];
  amt_InitAemter();
  for (const probe::Case::Office& o : c.offices) {
    Amt& a = amt_Aemter[o.id];
    a.mplayerid = probe::IdOf(o.holder);
    a.status = static_cast<uint8_t>(o.status);
    a.msetter = probe::IdOf(o.setter);
    if (o.holder >= 0) gm_Spieler[o.holder].amtsart = a.mamt;
  }
  uint8_t rec[CUT_BYTES] = {};
  rec[CUT_TYPE] = static_cast<uint8_t>(c.type);
  rec[CUT_FLAGS] = static_cast<uint8_t>(c.flags);
  cut_Set32(rec, CUT_MASTER, probe::IdOf(c.master));
  cut_Set32(rec, CUT_PLACE, c.place);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i)
    cut_Set32(rec, CUT_PERSONS + 4 * i, i < static_cast<int>(c.participants.size()) ? probe::IdOf(c.participants[i]) : -1);
  rec[CUT_COUNT] = static_cast<uint8_t>(c.participants.size());
  for (const probe::Case::Param& p : c.params) {
    if (p.width == 4)
      cut_Set32(rec, p.offset, p.value);
    else
      rec[p.offset] = static_cast<uint8_t>(p.value);
  }
  cut_SetStart(rec, &gm_CurrentTime);
  gm_AddGameTime(&gm_CurrentTime, 0, -kLeadMinutes, 0);
  const int request = cm_RequestAddCutscene(rec);
  sv_WaitForRequest(request, kLoopFlags);
  if (request < 0 || cm_GetRequestStatus(request) != 1) return -1;
  uint8_t* q = gm_Svc.cut_Record(cm_GetRequestResult(request));
  if (!q) return -1;
  cut_Set32(q, CUT_SEED, c.seed);  // the seed as a host would stamp it
  g_printing = true;
  return cut_Get32(q, CUT_ID);
}

bool ParseTime(const char* s, int* hour, int* minute) {
  return std::sscanf(s, "%d:%d", hour, minute) == 2 && *hour >= 0 && *hour < 24 && *minute >= 0 && *minute < 60;
}

int Usage() {
  std::fprintf(stderr, "usage: cutprobe queue --type T --humans H --ais A --at HH:MM --seed S [--flags F]"
                       " [--capture FILE] [--data DIR]\n"
                       "       cutprobe run CASE [--capture FILE] [--data DIR]\n");
  return 2;
}

// The program opened with the probe's settings and frame hooks; false when
// it did not open.
bool Open() {
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string why;
  if (!probe_Settings(g_opt.data, "cutprobe", &why)) return std::fprintf(stderr, "cutprobe: %s\n", why.c_str()), false;
  sv_SetFrameInputHook(InputHook, nullptr);
  sv_SetFramePresentHook(PresentHook, nullptr);
  main_SetScripted(1);
  if (main_Start("DIRECTWINDOW") != 0) return std::fprintf(stderr, "cutprobe: the program did not open\n"), false;
  return true;
}

void Close() {
  cut_Observe = cut_Observer{};
  cut_Note = nullptr;
  cm_RequestObserver = nullptr;
  sv_SetFrameInputHook(nullptr, nullptr);
  sv_SetFramePresentHook(nullptr, nullptr);
  main_Shutdown();
}

// The outcome of a run: 0 when the cutscene ran to its end (and the capture
// was written).
int Played(int32_t id) {
  if (id < 0) {
    std::fprintf(stderr, "cutprobe: the cutscene was not queued\n");
    return 1;
  }
  if (!Run(id)) {
    std::fprintf(stderr, "cutprobe: cutscene %d did not run to its end\n", id);
    return 1;
  }
  if (!g_opt.capture.empty() && !g.captured) std::fprintf(stderr, "cutprobe: nothing to capture\n");
  return g.failures == 0 && (g_opt.capture.empty() || g.captured) ? 0 : 1;
}

// Options after the mode's own arguments (from argv[first]); false for one
// that is not understood.
bool CommonOptions(int argc, char** argv, int first) {
  for (int i = first; i < argc; i += 2) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    if (a == "--capture")
      g_opt.capture = argv[i + 1];
    else if (a == "--data")
      g_opt.data = argv[i + 1];
    else
      return false;
  }
  return true;
}

int MainRun(int argc, char** argv) {
  if (argc < 3 || !CommonOptions(argc, argv, 3)) return Usage();
  std::string why;
  if (!probe::ReadCase(argv[2], &g_case, &why) || !KnownStandins(&why))
    return std::fprintf(stderr, "cutprobe: %s\n", why.c_str()), 2;
  if (!Open()) return 1;
  InstallStandins();
  cut_Observe = cut_Observer{nullptr, nullptr, nullptr, nullptr, RunEnd};
  cut_Note = PrintResult;
  cm_RequestObserver = PrintRequest;
  const int code = Played(SetUpCase());
  Close();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return MainRun(argc, argv);
  if (argc < 2 || std::strcmp(argv[1], "queue") != 0) return Usage();
  Options& o = g_opt;
  for (int i = 2; i < argc; i += 2) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!v) return Usage();
    if (a == "--type") {
      o.type = std::atoi(v);
    } else if (a == "--humans") {
      o.humans = std::atoi(v);
    } else if (a == "--ais") {
      o.ais = std::atoi(v);
    } else if (a == "--at") {
      if (!ParseTime(v, &o.hour, &o.minute)) return Usage();
    } else if (a == "--seed") {
      o.seed = static_cast<int32_t>(std::strtoul(v, nullptr, 0));
    } else if (a == "--flags") {
      o.flags = static_cast<int>(std::strtoul(v, nullptr, 0));
    } else if (a == "--capture") {
      o.capture = v;
    } else if (a == "--data") {
      o.data = v;
    } else {
      return Usage();
    }
  }
  if (o.hour < 0 || o.type < 0 || o.type >= CUT_TYPES || o.humans < 0 || o.ais < 0 || o.humans + o.ais < 1 ||
      o.humans + o.ais > CUT_PARTICIPANTS || o.flags < 0 || o.flags > 0xFF)
    return Usage();
  if (!Open()) return 1;
  cut_Observe = cut_Observer{Added, Ready, Start, Round, End};
  const int code = Played(SetUp());
  Close();
  return code;
}
