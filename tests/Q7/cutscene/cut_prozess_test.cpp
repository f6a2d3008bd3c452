// The trial over a small model in a game alone: computer-run participants
// only, so it runs invisibly on this machine, which is its master. The
// answers of the stages come from stand-ins each test sets; what the trial
// did is read from the requested commands, the stand-ins' reports and the
// outcome line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cm.h"
#include "cm_fixture.h"
#include "cut_intern.h"
#include "gm_fixture.h"
#include "gm_gunst.h"
#include "main_state.h"
#include "nt.h"
#include "sv.h"
#include "io_text.h"
#include "view_display.h"

namespace {

enum : int32_t { kLocal = 5001, kAccuser = 5002, kDefendant, kJudge, kAssessor1, kAssessor2, kTorturer };
enum : int { kLocalSlot = 1, kSerial = 4711, kLaw = 4 };
constexpr int kWeight = 4;

struct Request {
  int type;
  std::vector<int32_t> ints;  // the payload's first ints
};

// What one trial did.
struct Seen {
  std::vector<Request> requests;
  std::vector<std::string> notes;
  std::vector<std::string> messages;
  std::vector<int> asked;    // stages in the order a decider was asked
  float guilt_at_vote = -1;  // the context's guilt when the judges voted
  int pleaded = -1;
  int instrument = -1;
  int rounds = -1;           // instrument value at the mercy stage
  std::vector<float> health_changes;
};
Seen g;

// The answers the stand-ins give.
struct Answers {
  int plea = 0;
  int demand = 0;
  int32_t instrument = 0;
  int mercy = 0;
  int votes[3] = {0, 0, 0};  // judge, first, second assessor: 1 not guilty
  int32_t sentence = 2;
  int confess = 0;
  float damage = -7.0f;
};
Answers g_ans;

uint8_t g_crimes[512][45];
int g_refused_strafe = -1;  // a punishment type gs_CheckStrafe refuses
std::vector<int32_t> g_kidnapped;

int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Observe(const cm_Command* c, const uint8_t*, int) {
  Request r{c->Type, {}};
  for (int i = 0; i < 4; ++i) r.ints.push_back(Get32(c->Data + 4 * i));
  if (c->Type == 16) r.ints[3] = Get32(c->Data + 13);  // amount after the town byte
  g.requests.push_back(r);
}

int SlotOf(int32_t id) {
  const Spieler* p = gm_GetSpielerByID(id);
  return p ? p->slot : -1;
}

void InstallAnswers() {
  gm_Svc.ai_ProzessVoteByEvidence = [](ProzessKontext*) {
    g.asked.push_back(0);
    return g_ans.plea;
  };
  gm_Svc.ai_ProzessRandomVote = [](ProzessKontext*) {
    g.asked.push_back(1);
    return g_ans.demand;
  };
  gm_Svc.ai_ProzessRandomFolter = [](ProzessKontext*) {
    g.asked.push_back(2);
    return static_cast<int>(g_ans.instrument);
  };
  gm_Svc.ai_ProzessVoteBySympathy = [](ProzessKontext* k) {
    g.asked.push_back(3);
    g.instrument = k->instrument;
    g.rounds = k->instrument_value;
    return g_ans.mercy;
  };
  gm_Svc.ai_ProzessJudgeDecision = [](Spieler* voter, ProzessKontext* k) {
    g.asked.push_back(4);
    g.guilt_at_vote = k->guilt;
    g.pleaded = k->pleaded_guilty;
    const int i = voter->id == kJudge ? 0 : voter->id == kAssessor1 ? 1 : 2;
    return g_ans.votes[i];
  };
  gm_Svc.ai_ProzessSentence = [](Spieler*, ProzessKontext*) {
    g.asked.push_back(5);
    return static_cast<int>(g_ans.sentence);
  };
  gm_Svc.ai_ProzessTorture = [](ProzessKontext* k) {
    k->confessed = g_ans.confess;
    k->damage = g_ans.damage;
    return k->confessed;
  };
  gm_Svc.gs_CheckStrafe = [](Spieler* p, int type) {
    return p && type >= 0 && type <= 8 && type != g_refused_strafe ? 0 : -3;
  };
  gm_Svc.gs_GetStraftat = [](int slot) -> uint8_t* { return slot >= 0 && slot < 512 ? g_crimes[slot] : nullptr; };
  // Law 0 at level 2 (severity 1.0); the crimes' law weighs kWeight.
  gm_Svc.gs_GetGesetz = [](int law, int32_t* out9) {
    for (int i = 0; i < 9; ++i) out9[i] = 0;
    if (law == 0) out9[6] = 2;
    if (law == kLaw) out9[3] = kWeight;
    return law <= 25 ? 1 : 0;
  };
  gm_Svc.sim_ChangeHealth = [](int, float amount) {
    g.health_changes.push_back(amount);
    return 50.0f;
  };
  gm_Svc.io_TextToString = [](char* out, int size, intptr_t text, int argc, const int32_t* args) {
    std::string s = std::to_string(static_cast<long long>(text));
    for (int i = 0; i < argc; ++i) s += " " + std::to_string(args[i]);
    std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
  };
  gm_Svc.he_MessageBox = [](int32_t person, int32_t, const char* text, int, const char*, const char*) {
    g.messages.push_back(std::to_string(person) + ": " + text);
    return 0;
  };
  gm_Svc.he_GetHandlungen = [](int type, gm_HandlungRef* out, int max) {
    int n = 0;
    if (type == 61)
      for (size_t i = 0; i < g_kidnapped.size() && n < max; ++i) out[n++].handle = static_cast<gm_handle>(i + 1);
    return n;
  };
  gm_Svc.he_GetHandlungZiel = [](gm_handle h) {
    return h >= 1 && h <= g_kidnapped.size() ? g_kidnapped[h - 1] : -1;
  };
}

class CutProzessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    if (OwnMemory()) m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    main_GameMode = GMODE_ALONE;
    cm_Open();
    Person(kLocalSlot, 6, kLocal);
    int slot = 2;
    for (int32_t id : {kAccuser, kDefendant, kJudge, kAssessor1, kAssessor2, kTorturer}) Person(slot++, 2, id);
    gm_LocalPlayerSlot = kLocalSlot;
    cut_Init();
    InstallAnswers();
    g = Seen{};
    g_ans = Answers{};
    g_refused_strafe = -1;
    g_kidnapped.clear();
    for (auto& c : g_crimes) {
      std::memset(c, 0, sizeof c);
      std::memset(c, 0xFF, 4);
    }
    cut_Note = [](const char* line) { g.notes.emplace_back(line); };
    cm_RequestObserver = Observe;
  }
  void TearDown() override {
    cm_RequestObserver = nullptr;
    cut_Note = nullptr;
    gm_Close();
    gm_Svc = gm_Services{};
    if (OwnMemory()) m_shutdown();
    main_GameMode = 0;
  }
  // The display tests keep the memory of their display.
  virtual bool OwnMemory() const { return true; }
  static Spieler* Person(int slot, int kind, int32_t id) {
    Spieler* p = gm_fixture::Person(slot, kind, id);
    p->v524 = -1;
    p->vitalitaet = 1;
    p->gesundheit_max = 80.0f;
    p->gesundheit_mod = 5;
    return p;
  }
  // n crimes of the defendant bound to the trial (ids 100, 101, ...).
  static void Bind(int n, int law = kLaw) {
    for (int i = 0; i < n; ++i) {
      uint8_t* c = g_crimes[10 + i];
      const int32_t id = 100 + i, culprit = kDefendant, status = kSerial;
      std::memcpy(c, &id, 4);
      std::memcpy(c + 22, &culprit, 4);
      c[28] = static_cast<uint8_t>(law);
      std::memcpy(c + 37, &status, 4);
    }
  }
  static std::vector<uint8_t> Record(bool torturer = true) {
    std::vector<uint8_t> r(CUT_BYTES, 0);
    r[CUT_TYPE] = 2;
    r[CUT_FLAGS] = CUTF_UNWATCHED;
    cut_Set32(r.data(), CUT_MASTER, kLocal);
    cut_Set32(r.data(), CUT_PLACE, -1);
    for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
    int n = 0;
    for (int32_t id : {kAccuser, kDefendant, kJudge, kAssessor1, kAssessor2, kTorturer})
      if (torturer || id != kTorturer) cut_Set32(r.data(), CUT_PERSONS + 4 * n++, id);
    r[CUT_COUNT] = static_cast<uint8_t>(n);
    cut_Set32(r.data(), CUT_PARAMS, kSerial);
    cut_Set32(r.data(), CUT_SEED, 1234);
    return r;
  }
  // Plays the trial of the record through the frame, invisibly.
  static void Play(const std::vector<uint8_t>& rec) {
    uint8_t* r = cut_AllocCutscene(rec.data());
    ASSERT_NE(r, nullptr);
    cut_ExecCutscene(r);
  }
  static std::string Result() {
    for (const std::string& s : g.notes)
      if (s.rfind("result ", 0) == 0) return s;
    return "";
  }
  static int CountNotes(const std::string& prefix) {
    int n = 0;
    for (const std::string& s : g.notes) n += s.rfind(prefix, 0) == 0;
    return n;
  }
  // Money moves (type 16) as "to from amount".
  static std::vector<std::string> Moves() {
    std::vector<std::string> out;
    for (const Request& r : g.requests)
      if (r.type == 16)
        out.push_back(std::to_string(r.ints[0]) + " " + std::to_string(r.ints[1]) + " " + std::to_string(r.ints[3]));
    return out;
  }
  static bool Asked(int stage) {
    for (int s : g.asked)
      if (s == stage) return true;
    return false;
  }
};

std::string Move(int32_t to, int32_t from, int amount) {
  return std::to_string(to) + " " + std::to_string(from) + " " + std::to_string(amount);
}

// The judges' votes decide: two "not guilty" acquit and the accuser pays a
// third of the fee to each judge; otherwise the judge's sentence is carried
// out and the defendant pays.
TEST_F(CutProzessTest, TheVotesDecideTheVerdictAndWhoPays) {
  struct Case {
    int votes[3];
    bool acquitted;
  };
  const Case cases[] = {
      {{0, 1, 1}, true}, {{1, 1, 0}, true}, {{1, 0, 0}, false}, {{0, 0, 0}, false}, {{1, 1, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.votes[0] << c.votes[1] << c.votes[2]);
    g = Seen{};
    cut_ResetGameState();
    Bind(1);
    std::memcpy(g_ans.votes, c.votes, sizeof c.votes);
    Play(Record());
    const int32_t payer = c.acquitted ? kAccuser : kDefendant;
    const std::vector<std::string> fees = {Move(kJudge, payer, 100), Move(kAssessor1, payer, 100),
                                           Move(kAssessor2, payer, 100)};
    EXPECT_EQ(Moves(), fees);
    if (c.acquitted) {
      EXPECT_EQ(Result(), "result acquitted");
      EXPECT_EQ(CountNotes("gs_StrafeAusfuehren"), 0);
      EXPECT_FALSE(Asked(5));
    } else {
      EXPECT_EQ(Result(), "result guilty 2");
      const std::string expect = "gs_StrafeAusfuehren " + std::to_string(kDefendant) + " 2 " + std::to_string(kJudge) +
                                 " " + std::to_string(kAssessor1) + " " + std::to_string(kAssessor2);
      EXPECT_EQ(CountNotes(expect), 1);
    }
    // The bound crimes are expunged once, by the master.
    EXPECT_EQ(CountNotes("gs_TilgeStraftatListe " + std::to_string(kDefendant) + " 1"), 1);
  }
}

// The torture stage comes only after a plea of not guilty with a torturer
// and more than two crimes; a refusal costs nothing and leaves the guilt;
// a confession raises it by a tenth, silence lowers it by a fifth.
TEST_F(CutProzessTest, TortureOnlyWithATorturerAndMoreThanTwoCrimes) {
  const float base = 3.0f * kWeight;  // three crimes, severity 1.0
  struct Case {
    const char* what;
    int crimes;
    bool torturer;
    int plea, demand, confess;
    bool asked_demand, tortured;
    float guilt;  // when the judges vote
  };
  const Case cases[] = {
      {"two crimes", 2, true, 0, 1, 0, false, false, 2.0f * kWeight},
      {"no torturer", 3, false, 0, 1, 0, false, false, base},
      {"refused", 3, true, 0, 0, 0, true, false, base},
      {"confessed", 3, true, 0, 1, 1, true, true, base * 1.1f},
      {"silent", 3, true, 0, 1, 0, true, true, base * 0.8f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g = Seen{};
    cut_ResetGameState();
    for (auto& r : g_crimes) std::memset(r, 0xFF, 4);
    Bind(c.crimes);
    g_ans.plea = c.plea;
    g_ans.demand = c.demand;
    g_ans.confess = c.confess;
    g_ans.votes[0] = 1;  // guilty: the votes do not matter here
    Play(Record(c.torturer));
    EXPECT_EQ(Asked(1), +c.asked_demand);
    EXPECT_EQ(Asked(2), +c.tortured);
    EXPECT_EQ(Asked(3), +c.tortured);
    EXPECT_FLOAT_EQ(+g.guilt_at_vote, +c.guilt);
    int torture_fees = 0;
    for (const std::string& m : Moves())
      if (m == Move(kJudge, kAccuser, 50) || m == Move(kAssessor1, kAccuser, 50) || m == Move(kAssessor2, kAccuser, 50))
        ++torture_fees;
    EXPECT_EQ(torture_fees, c.tortured ? 3 : 0);
    EXPECT_EQ(g.health_changes, c.tortured ? std::vector<float>{-7.0f} : std::vector<float>{});
  }
}

// A plea of guilty lowers the guilt by the defendant's favour towards the
// judge and is never followed by torture.
TEST_F(CutProzessTest, AGuiltyPleaLowersTheGuiltAndSkipsTheTorture) {
  Bind(3);
  g_ans.plea = 1;
  g_ans.demand = 1;
  Play(Record());
  const float base = 3.0f * kWeight;
  const float favour = gm_CalcGunst(SlotOf(kDefendant), SlotOf(kJudge), 1);
  EXPECT_FLOAT_EQ(+g.guilt_at_vote, base - base * favour * 0.002f);
  EXPECT_EQ(+g.pleaded, 1);
  EXPECT_FALSE(Asked(1));
}

// The instrument keeps its low four bits, 6 and above count as 6; the
// torturer's mercy raises its favour towards the defendant, once.
TEST_F(CutProzessTest, TheInstrumentIsClampedAndMercyBringsFavour) {
  struct Case {
    int32_t sent;
    int instrument;
    int mercy;
  };
  const Case cases[] = {{3, 3, 0}, {0x13, 3, 1}, {9, 6, 0}, {-1, 6, 1}, {6, 6, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    g = Seen{};
    cut_ResetGameState();
    Bind(3);
    g_ans.demand = 1;
    g_ans.instrument = c.sent;
    g_ans.mercy = c.mercy;
    Play(Record());
    EXPECT_EQ(+g.instrument, +c.instrument);
    EXPECT_EQ(+g.rounds, 2);  // the severity stand-in
    int favour = 0;
    for (const Request& r : g.requests)
      if (r.type == 27 && r.ints[0] == kTorturer && r.ints[1] == kDefendant && r.ints[2] == 35) ++favour;
    EXPECT_EQ(favour, +c.mercy);
  }
}

// The judge's sentence must be one of the three offered lines that the
// punishment check allows; anything else takes the preset (level + 1).
TEST_F(CutProzessTest, ASentenceOutsideTheOfferedLinesTakesThePreset) {
  struct Case {
    int32_t sent;
    int refused;
    const char* result;
  };
  // The level stand-in gives 1: lines 1, 2 and 3, preset 2.
  const Case cases[] = {
      {1, -1, "result guilty 1"}, {3, -1, "result guilty 3"}, {0, -1, "result guilty 2"},
      {4, -1, "result guilty 2"}, {9, -1, "result guilty 2"}, {-5, -1, "result guilty 2"},
      {3, 3, "result guilty 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    g = Seen{};
    cut_ResetGameState();
    Bind(1);
    g_ans.sentence = c.sent;
    g_refused_strafe = c.refused;
    Play(Record());
    EXPECT_EQ(Result(), +c.result);
  }
}

// The start check: the first participant that cannot come decides the
// message to the humans among them, and the crimes are released.
TEST_F(CutProzessTest, TheStartCheckRefusesAndReleasesTheCrimes) {
  struct Case {
    const char* what;
    void (*spoil)();
    int text;
    int32_t named;  // the person the text names, -1 none
  };
  const Case cases[] = {
      {"accuser missing", [] { gm_Spieler[2].slot = GM_FREE_SLOT; }, 3643, -1},
      {"defendant dead", [] { gm_Spieler[3].playermode = 15; }, 3644, -1},
      {"judge inactive", [] { gm_Spieler[4].vitalitaet = 0; }, 3645, -1},
      {"assessor gone", [] { gm_Spieler[6].slot = GM_FREE_SLOT; }, 3646, -1},
      {"torturer dead", [] { gm_Spieler[7].playermode = 15; }, 3647, -1},
      {"defendant kidnapped", [] { g_kidnapped = {kDefendant}; }, 3650, kDefendant},
      {"judge in jail", [] { gm_Spieler[4].kerker = 2; }, 3649, kJudge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // The first assessor is a human player who is told.
    gm_Spieler[5].playermode = 7;
    c.spoil();
    std::vector<uint8_t> rec = Record();
    EXPECT_EQ(cut_TypeTable[2].start(rec.data()), 0);
    std::string expect = std::to_string(kAssessor1) + ": " + std::to_string(c.text);
    if (c.named != -1) expect += " " + std::to_string(SlotOf(c.named));
    EXPECT_EQ(g.messages, std::vector<std::string>{expect});
    ASSERT_EQ(g.requests.size(), 1u);
    EXPECT_EQ(+g.requests[0].type, 60);
    EXPECT_EQ(+g.requests[0].ints[2], kSerial);
    EXPECT_EQ(+g.requests[0].ints[3], 0);
  }
  TearDown();
  SetUp();
  gm_Spieler[5].playermode = 7;
  std::vector<uint8_t> rec = Record();
  EXPECT_EQ(cut_TypeTable[2].start(rec.data()), 1);
  EXPECT_TRUE(g.messages.empty());
  // The human's announcement: one message activity, no release.
  ASSERT_EQ(g.requests.size(), 1u);
  EXPECT_EQ(+g.requests[0].type, 28);
}

// A trial whose assessor is gone by the time it runs ends before any
// decision, with no outcome.
TEST_F(CutProzessTest, MissingJudgesEndTheTrialAtOnce) {
  Bind(3);
  gm_Spieler[6].slot = GM_FREE_SLOT;
  Play(Record());
  EXPECT_TRUE(g.asked.empty());
  EXPECT_EQ(Result(), "");
  EXPECT_TRUE(Moves().empty());
}

// ---- the stage panels on an offscreen display over the sample forms and texts

struct Driver {
  std::function<void(int)> step;
  int frame = 0;
};
Driver g_drv;

void Hook(void*) {
  tb_TimerProc();
  const int f = g_drv.frame++;
  if (g_drv.step) g_drv.step(f);
  if (f > 4000) sv_LeaveFlag = 1;
}

std::vector<const d2_obj_t*> TextButtons() {
  std::vector<const d2_obj_t*> out;
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
  }
  // In reading order: handles are reused in any order.
  std::stable_sort(out.begin(), out.end(), [](const d2_obj_t* a, const d2_obj_t* b) {
    return a->y != b->y ? a->y < b->y : a->x < b->x;
  });
  return out;
}

// Clicks the n-th text button of the panel; -1 clicks nothing.
std::function<void(int)> Click(int n, int at = 4) {
  return [n, at](int f) {
    if (n < 0) return;
    std::vector<const d2_obj_t*> b = TextButtons();
    if (n >= static_cast<int>(b.size())) return;
    if (f == at) vd_MoveTo(b[n]->x + b[n]->w / 2, b[n]->y + b[n]->h / 2);
    if (f == at + 2) pl_InputInjectMouseButton(0, 1);
    if (f == at + 3) pl_InputInjectMouseButton(0, 0);
  };
}

class CutProzessPanelTest : public CutProzessTest {
 protected:
  bool OwnMemory() const override { return false; }
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData(); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    CutProzessTest::SetUp();
    sv_SetFrameInputHook(Hook, nullptr);
    sv_CurrentFlags = 0x86;
    sv_LoopStack = sv_LoopStackT{};
    cut_Run.frame_flags = 0x86;
    g_drv = Driver{};
    vd_MoveTo(1, 1);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    g_drv = Driver{};
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    cut_Run.frame_flags = CUT_FRAME_FLAGS;
    CutProzessTest::TearDown();
  }
  // The human decision of a slot at a stage with the click given; the answer.
  int Decide(int stage, int slot, std::function<void(int)> step, uint8_t* info = nullptr) {
    uint8_t own[CUTINFO_BYTES] = {};
    if (!info) info = own;
    ProzessKontext k{};
    k.stage = stage;
    k.accuser = kAccuser;
    k.defendant = kDefendant;
    k.judge = kJudge;
    k.torture_fee = 150;
    cut_DecidingIndex = slot;
    cut_DecidingPerson = gm_GetSpielerByID(cut_Participant(rec_.data(), slot));
    g_drv.step = std::move(step);
    g_drv.frame = 0;
    cut_TypeTable[2].human(info, &k);
    EXPECT_TRUE(TextButtons().empty()) << "the panel is closed";
    EXPECT_EQ(+sv_LoopStack.depth, 0);
    return cut_Get32(info, CUTI_DATA);
  }
  std::vector<uint8_t> rec_ = Record();
  static vd_Display display_;
};
vd_Display CutProzessPanelTest::display_;

// Yes/no panels: OK gives the stage's yes, Cancel its no, the end of the
// time bar its preset; the plea also sends the defendant's health value.
TEST_F(CutProzessPanelTest, YesNoPanelsAnswerAndTimeOutToThePreset) {
  struct Case {
    const char* what;
    int stage, slot, click, answer;
  };
  const Case cases[] = {
      {"plea guilty", 0, 1, 0, 1},   {"plea not guilty", 0, 1, 1, 0}, {"plea timed out", 0, 1, -1, 0},
      {"torture demanded", 1, 0, 0, 1}, {"mercy refused", 3, 5, 1, 0},
      {"vote guilty", 4, 3, 0, 0},   {"vote not guilty", 4, 4, 1, 1}, {"vote timed out", 4, 2, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t info[CUTINFO_BYTES] = {};
    const uint32_t start = tb_Ticks.load();
    EXPECT_EQ(Decide(c.stage, c.slot, Click(c.click), info), +c.answer);
    if (c.click < 0) {
      EXPECT_GE(tb_Ticks.load() - start, 1480u);  // the bar shows 0 % in its last 15 ticks
    } else {
      EXPECT_LT(+g_drv.frame, 40);
    }
    if (c.stage == 0) {
      EXPECT_FLOAT_EQ(cut_GetF(info, CUTI_DATA + 4), 85.0f);
    }
  }
}

// Only the stage's decider sees a panel; the others send no answer.
TEST_F(CutProzessPanelTest, OthersThanTheDeciderAnswerNothing) {
  const int others[][2] = {{0, 0}, {0, 2}, {1, 1}, {4, 0}, {4, 5}, {5, 3}};
  for (const auto& o : others) {
    EXPECT_EQ(Decide(o[0], o[1], Click(0)), -1) << o[0] << " " << o[1];
    EXPECT_EQ(+g_drv.frame, 0);
  }
}

// The sentence panel offers the level's three lines; a line the check
// refuses cannot be chosen.
TEST_F(CutProzessPanelTest, TheSentencePanelOffersThreeLines) {
  for (int line = 0; line < 3; ++line) {
    EXPECT_EQ(Decide(5, 2, Click(line)), 1 + line) << line;
    EXPECT_LT(+g_drv.frame, 40);
  }
  g_refused_strafe = 3;
  EXPECT_EQ(Decide(5, 2, Click(2)), 2) << "the refused line keeps the preset";
  // The instrument panel offers three of the seven; the clicked line's
  // instrument is the answer.
  std::string caption;
  auto click = [&caption](int f) {
    if (f == 4) {
      std::vector<const d2_obj_t*> b = TextButtons();
      ASSERT_EQ(b.size(), 3u);
      caption = b[1]->caption;
    }
    Click(1)(f);
  };
  const int tool = Decide(2, 0, click);
  EXPECT_LT(+g_drv.frame, 40);
  ASSERT_GE(tool, 0);
  ASSERT_LE(tool, 6);
  char name[IO_NAME_SIZE] = "";
  io_TextToString(name, 2527 + 2 * tool);
  EXPECT_EQ(caption.rfind(name, 0), 0u) << caption << " / " << name;
}

}  // namespace
