// The cutscene types on two machines: this process and a child, each with
// its own copy of a small model and its own human player, joined through the
// relay. Both play the same cutscenes one after another (the types' own main
// functions with the toolbox, frames stepping a time base of their own); the
// humans answer the panels with fixed choices, the computer persons decide on
// the master's machine. Afterwards the models are the same byte for byte,
// and every outcome command ran once on each machine, requested by the
// master's machine only.
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "amt.h"
#include "cm_fixture.h"
#include "cm_model_snapshot.h"
#include "cm_relay.h"
#include "cut_duell.h"
#include "cut_intern.h"
#include "cut_sitzung.h"
#include "d2_paint.h"
#include "gm.h"
#include "gm_fixture.h"
#include "gm_services.h"
#include "m_alloc.h"
#include "main_state.h"
#include "pl_time.h"
#include "sim.h"
#include "sv.h"
#include "tb.h"

using namespace cm_fixture;

namespace {

enum : int { kFirstTag = 100, kTicksPerFrame = 16 };

int g_machine = 0;
int g_tags = 0;  // barrier tags used so far

// The commands through which the cutscenes change the game: how often each
// ran here and how often it was this machine's own request.
const uint8_t kOutcomeTypes[] = {
    cmdt_MOVE_CREDITS,   cmdt_MOVE_CREDITS_UNCHECKED, cmdt_CHANGE_ATTRIBUTE, cmdt_SET_ATTRIBUTE,
    cmdt_CHANGE_BITS,    cmdt_CHANGE_FLOAT,           cmdt_CHANGE_GUNST,     cmdt_KILL_SPIELER,
    cmdt_SET_GEB_BESITZER, cmdt_SET_AMT,              cmdt_BIND_STRAFTATEN,  cmdt_ALLOC_HE,
};
struct Count {
  int run = 0, own = 0;
};
Count g_count[CM_COMMAND_TYPES];
cm_Handler g_outcome_ex[CM_COMMAND_TYPES];

int ExOutcome(cm_Command* c, cm_StatusEntry* s) {
  Count& n = g_count[c->Type];
  ++n.run;
  if (c->RequIndex >= 0) ++n.own;
  cm_Executor ex = g_outcome_ex[c->Type].ex;
  return ex ? ex(c, s) : cm_ExNop(c, s);
}

bool HasTag(uint8_t tag) {
  for (const Seen& s : Log())
    if (s.type == kOk && s.tag == tag) return true;
  return false;
}

// Both machines meet: each says it is here and goes on once the other has
// said so too. The relay keeps one order for both, so every command either
// machine requested before the meeting has run on both once it is over.
bool Meet() {
  const uint8_t a = (uint8_t)(kFirstTag + 2 * g_tags), b = (uint8_t)(a + 1);
  ++g_tags;
  if (Req(kOk, (uint8_t)(a + g_machine)) < 0) return false;
  return PassUntil([&] { return HasTag(a) && HasTag(b); });
}

// The rounds' barrier (and the types' own): a meeting inside the cutscene,
// with the cutscene's frames running.
void Barrier(const char*) {
  const uint8_t a = (uint8_t)(kFirstTag + 2 * g_tags), b = (uint8_t)(a + 1);
  ++g_tags;
  Req(kOk, (uint8_t)(a + g_machine));
  while (!(HasTag(a) && HasTag(b)))
    if (!cut_RunFrame(MF_COMMANDS)) return;
}

// Every frame advances the time base, and the fades (nothing draws them
// without a display) end at once; the relay thread gets a moment.
void StepTime(void*) {
  for (int i = 0; i < kTicksPerFrame; ++i) tb_TimerProc();
  d2_FinishFades();
  pl_SleepMs(1);
}

// ---- the model -------------------------------------------------------------------

struct Persons {
  Spieler *town, *a, *b, *c, *d, *e, *f;
};

Spieler* Member(int slot, int kind, int32_t id) {
  Spieler* p = gm_fixture::Person(slot, kind, id);
  p->vitalitaet = 100;
  p->alter = 30;
  p->ref = -1;
  p->v524 = -1;
  p->gesundheit = 100.0f;
  p->gesundheit_max = 100.0f;
  for (uint8_t& t : p->talente) t = 126;
  std::snprintf(p->vorname, sizeof p->vorname, "P%d", slot);
  std::snprintf(p->name, sizeof p->name, "Relais");
  return p;
}

void Office(int id, const Spieler* holder, int status, const Spieler* setter = nullptr) {
  Amt& o = amt_Aemter[id];
  o.mplayerid = holder ? holder->id : -1;
  o.status = (uint8_t)status;
  o.msetter = setter ? setter->id : -1;
  if (holder) gm_Spieler[holder->slot].amtsart = o.mamt;
}

std::vector<uint8_t> Record(int type, std::initializer_list<const Spieler*> persons, const Spieler* master,
                            int32_t seed) {
  std::vector<uint8_t> r(CUT_BYTES, 0);
  r[CUT_TYPE] = (uint8_t)type;
  cut_Set32(r.data(), CUT_MASTER, master->id);
  cut_Set32(r.data(), CUT_PLACE, -1);
  cut_Set32(r.data(), CUT_SEED, seed);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
  int n = 0;
  for (const Spieler* p : persons) cut_Set32(r.data(), CUT_PERSONS + 4 * n++, p->id);
  r[CUT_COUNT] = (uint8_t)n;
  r[CUT_FLAGS] = CUTF_NETWORK;
  return r;
}

// ---- the scenarios -----------------------------------------------------------------

// The panels' answers of the two humans, by person.
std::function<void(uint8_t* info, void* ctx)> g_human;
void Human(uint8_t* info, void* ctx) {
  if (g_human) g_human(info, ctx);
}

struct Scenario {
  const char* name;
  int type;
  // Sets the model up alike on both machines and gives the record.
  std::function<std::vector<uint8_t>(const Persons&)> prepare;
  std::function<void(uint8_t* info, void* ctx)> human;
  // What it must have changed, looked at here after both machines played it.
  std::function<void(const Persons&)> check;
};

int Ran(uint8_t type) { return g_count[type].run; }

// The result lines the cutscene reported on this machine.
std::string g_results;
void NoteResult(const char* line) {
  if (std::strncmp(line, "result ", 7) == 0) g_results += std::string(line) + "\n";
}

// The computer persons' votes and elections, by person id.
std::map<int32_t, int32_t> g_ai_votes, g_ai_elect;
int AiCompare(Spieler* voter, Spieler*, Spieler*, int32_t* out) {
  if (out) *out = 0;
  return voter ? g_ai_votes[voter->id] : 2;
}
int32_t AiElect(int, Spieler* voter, const int32_t*, int32_t* out) {
  if (out) *out = 0;
  return voter ? g_ai_elect[voter->id] : -1;
}

// A council session in the council chamber (group 4): c's office is to be
// taken away on d's request, a and d vote for it, b and c against (two to
// two keeps c); the highest office is open with e and f applying, a and c
// elect e, b and d elect f (the tie is broken by the shared generator).
Scenario Council() {
  Scenario s;
  s.name = "council: 2:2 deposition and tied election";
  s.type = 1;
  s.prepare = [](const Persons& p) {
    amt_InitAemter();
    Office(12, p.c, AMT_ABSETZUNG, p.d);
    Office(13, p.a, AMT_BESETZT);
    Office(14, p.b, AMT_BESETZT);
    Office(15, p.d, AMT_BESETZT);
    Office(17, nullptr, AMT_OFFEN);
    amt_Aemter[17].pcount = 2;
    gm_Spieler[p.e->slot].amt[1] = amt_Aemter[17].mamt;
    gm_Spieler[p.f->slot].amt[1] = amt_Aemter[17].mamt;
    g_ai_votes = {{p.c->id, CUT_STIMME_GEGEN}, {p.d->id, CUT_STIMME_FUER}};
    g_ai_elect = {{p.c->id, p.e->id}, {p.d->id, p.f->id}};
    gm_Svc.ai_CompareCandidates = AiCompare;
    gm_Svc.ai_VoteForOffice = AiElect;
    return Record(1, {p.a, p.b}, p.a, 777);
  };
  s.human = [](uint8_t* info, void* ctx) {
    cut_Set32(info, CUT_SITZUNG_VOTE, -1);
    cut_Set32(info, CUT_SITZUNG_VALUE, -1);
    if (cut_Get32(info, CUT_SITZUNG_WATCHER) == 1 || !ctx) return;
    const cut_SitzungKontext* k = static_cast<const cut_SitzungKontext*>(ctx);
    const bool a = cut_Get32(info, CUTI_PERSON) == 5001;
    int32_t vote = a ? CUT_STIMME_FUER : CUT_STIMME_GEGEN;
    if (k->kind == CUT_SITZUNG_WAHL) vote = a ? 5005 : 5006;
    cut_Set32(info, CUT_SITZUNG_VOTE, vote);
    cut_Set32(info, CUT_SITZUNG_VALUE, 0);
  };
  s.check = [](const Persons& p) {
    EXPECT_EQ(+amt_Aemter[12].mplayerid, +p.c->id);
    EXPECT_EQ(+amt_Aemter[12].status, AMT_BESETZT);
    EXPECT_EQ(+cut_SitzungLast.votes[0], 2);
    EXPECT_EQ(+cut_SitzungLast.votes[1], 2);
    EXPECT_TRUE(amt_Aemter[17].mplayerid == p.e->id || amt_Aemter[17].mplayerid == p.f->id);
    EXPECT_EQ(+amt_Aemter[17].status, AMT_BESETZT);
    EXPECT_EQ(Ran(cmdt_CHANGE_GUNST), 3);  // every voter but the holder
    EXPECT_TRUE(g_results == "result kept\nresult elected 5005\n" || g_results == "result kept\nresult elected 5006\n")
        << g_results;
  };
  return s;
}

// A duel of the two humans in which both cheat and then shoot; b is weak
// already, so the early shots may bring him down. Wounds are health changes
// of the master's machine.
Scenario Duel() {
  Scenario s;
  s.name = "duel: both cheat";
  s.type = CUT_DUELL_TYPE;
  s.prepare = [](const Persons& p) {
    gm_Spieler[p.b->slot].gesundheit_mod = -70;
    gm_Svc.sim_ChangeHealth = sim_ChangeHealth;
    // Without a display the duel shows nothing: its shots go off at once.
    cut_DuellStg = cut_DuellStage{};
    std::vector<uint8_t> r = Record(CUT_DUELL_TYPE, {p.a, p.b}, p.a, 4711);
    r[CUT_DUELL_VARIANT] = 2;
    return r;
  };
  s.human = [](uint8_t* info, void* ctx) {
    cut_Set32(info, CUT_DUELL_CHOICE, ctx ? CUT_DUELL_SHOOT : CUT_DUELL_CHEAT);
  };
  s.check = [](const Persons&) {
    EXPECT_TRUE(g_results == "result fallen\n" || g_results == "result standing\n") << g_results;
    EXPECT_EQ(Ran(cmdt_CHANGE_GUNST), 2);  // +15 both ways
  };
  return s;
}

// An auction of a forest plot's lease between the two humans, who bid the
// same in every round: the earlier bidder leads and wins after five rounds.
enum : int { kTaler = 399, kKasse = 277, kRathaus = 20, kWald = 21 };
enum : int32_t { kStartPrice = 1000, kStep = 500 };
GebaeudeINST* g_wald = nullptr;
Scenario Auction() {
  Scenario s;
  s.name = "auction: equal bids";
  s.type = 10;
  s.prepare = [](const Persons& p) {
    gm_AktStadt = 0;
    gm_Staedte[0].waehrung = kTaler;
    gm_fixture::Obj(kTaler, 9, "Taler");
    gm_fixture::Obj(kKasse, 11, "Stadtkasse");
    gm_fixture::Geb(kRathaus, 15, {0x8000 | kKasse}, "Rathaus");
    gm_fixture::Geb(kWald, 11, {}, "Waldstueck");
    gm_AllocGebaeude(kRathaus, p.town->slot);
    g_wald = gm_AllocGebaeude(kWald, p.town->slot);
    for (const Spieler* q : {p.a, p.b}) gm_AddObjekt(q->id, kTaler, 100000);
    std::vector<uint8_t> r = Record(10, {p.a, p.b}, p.a, 31337);
    cut_Set32(r.data(), CUT_PARAMS, g_wald ? g_wald->id : -1);
    cut_Set32(r.data(), CUT_PARAMS + 4, kStartPrice);
    return r;
  };
  s.human = [](uint8_t* info, void* ctx) {
    const int32_t* k = static_cast<const int32_t*>(ctx);
    cut_Set32(info, CUTI_DATA, k ? k[8] + kStep : 0);
    cut_Set32(info, CUTI_DATA + 4, k ? 1 : 0);
  };
  s.check = [](const Persons& p) {
    ASSERT_NE(g_wald, nullptr);
    const GebaeudeINST* wald = gm_GetGebaeudeByID(g_wald->id);
    ASSERT_NE(wald, nullptr);
    EXPECT_EQ(+wald->possessor, +p.a->slot);
    EXPECT_EQ(+wald->owner, +p.town->slot);
    EXPECT_EQ(g_results, "result leased 5001\n");
    EXPECT_EQ(Ran(cmdt_SET_GEB_BESITZER), 1);
    EXPECT_GE(Ran(cmdt_MOVE_CREDITS_UNCHECKED), 1);
  };
  return s;
}

// A birth to a: the newborn's kind rises once.
Scenario Birth() {
  Scenario s;
  s.name = "birth";
  s.type = 7;
  s.prepare = [](const Persons& p) {
    Spieler* child = Member(7, 2, 5007);
    child->alter = 0;
    gm_Spieler[p.a->slot].verwandte[0] = p.b->id;
    return Record(7, {p.a, child}, p.a, 99);
  };
  s.check = [](const Persons&) { EXPECT_EQ(+gm_Spieler[7].playermode, 10); };
  return s;
}

std::vector<Scenario> Scenarios() { return {Council(), Duel(), Auction(), Birth()}; }

// One cutscene played on this machine from a queue slot, as the frame around
// a main function runs it; false when the queue refused the record.
bool Play(const std::vector<uint8_t>& rec) {
  uint8_t* q = cut_AllocCutscene(rec.data());
  if (!q) return false;
  cut_Run = cut_RunState{};
  cut_Run.rec = q;
  cut_Run.form = -1;
  cut_ResetRound();
  cut_StartClock();
  cut_randseed(cut_Get32(q, CUT_SEED));
  cut_TypeTable[q[CUT_TYPE]].main(q);
  cut_StopClock();
  cut_ResetCutInfo(nullptr);
  cut_Run = cut_RunState{};
  cut_FreeCutscene(cut_Get32(q, CUT_ID));
  return true;
}

}  // namespace

class CutTypesRelayTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    amt_InitAemter();
    p_.town = Member(0, 18, 5000);
    gm_Stadtspieler = p_.town;
    p_.a = Member(1, 6, 5001);
    p_.b = Member(2, 7, 5002);
    p_.c = Member(3, 2, 5003);
    p_.d = Member(4, 2, 5004);
    p_.e = Member(5, 2, 5005);
    p_.f = Member(6, 2, 5006);
    cut_Init();
    cut_RoundBarrier = Barrier;
    update_d3 = 0;
    for (uint8_t t : kOutcomeTypes) {
      g_outcome_ex[t] = cm_CommandTable[t];
      cm_SetExecutor(t, ExOutcome);
    }
    ASSERT_TRUE(relay_.Open());
  }
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    cut_Note = nullptr;
    cut_DuellStg = cut_DuellSceneStage;
    CmLeaveRelay(relay_);
    cut_Run = cut_RunState{};
    gm_Close();
    gm_Svc = gm_Services{};
    gm_Stadtspieler = nullptr;
    m_shutdown();
    update_d3 = 1;
    CmTest::TearDown();
  }
  Persons p_;
  CmRelay relay_;
};

TEST_F(CutTypesRelayTest, SameOutcomeOnBothMachines) {
  int fds[2];
  const int machine = cm_snapshot::ForkMachine(relay_, fds);
  ASSERT_GE(machine, 0);
  const bool child = machine == 1;
  g_machine = machine;
  // Each machine plays its own person; a leads every cutscene.
  gm_LocalPlayerSlot = child ? p_.b->slot : p_.a->slot;
  p_.a->playermode = child ? 7 : 6;
  p_.b->playermode = child ? 6 : 7;
  main_GameMode = GMODE_NETWORK;
  bool ok = tb_OpenManual(14) != 0 && CmJoinRelay(relay_);
  if (!child && ok) {
    const uint32_t start = pl_TimeMs();
    while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
    relay_.SetHold(false);
  }
  sv_SetFrameInputHook(StepTime, nullptr);

  // Per cutscene: the outcome commands this machine ran and requested.
  std::vector<uint8_t> counts;
  std::string played, results;
  cut_Note = NoteResult;
  for (const Scenario& s : Scenarios()) {
    if (!ok) break;
    std::vector<uint8_t> rec = s.prepare(p_);
    g_human = s.human;
    cut_TypeTable[s.type].human = Human;
    for (Count& n : g_count) n = Count{};
    g_results.clear();
    ok = Meet();
    if (!ok) break;
    ok = Play(rec) && Meet();
    if (ok && !child && s.check) s.check(p_);
    for (uint8_t t : kOutcomeTypes) {
      counts.push_back((uint8_t)g_count[t].run);
      counts.push_back((uint8_t)g_count[t].own);
    }
    results += std::string(s.name) + ": " + g_results;
    played += std::string(played.empty() ? "" : ", ") + s.name;
  }
  main_GameMode = 0;
  std::vector<uint8_t> mine = cm_snapshot::MachineSnapshot();
  const size_t model_bytes = mine.size();
  mine.insert(mine.end(), counts.begin(), counts.end());
  const size_t fixed_bytes = mine.size();
  mine.insert(mine.end(), results.begin(), results.end());
  if (child) cm_snapshot::SendAndExit(fds[1], ok, mine);
  ASSERT_TRUE(ok) << "played: " << played;
  RecordProperty("played", played);
  RecordProperty("results", results);

  const std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
  ASSERT_GE(other.size(), fixed_bytes) << "the other machine did not finish";
  // The same results on both.
  EXPECT_EQ(std::string(other.begin() + (long)fixed_bytes, other.end()), results);
  // Each outcome ran once on both machines, requested here only.
  const size_t per = 2 * sizeof kOutcomeTypes;
  const std::vector<Scenario> all = Scenarios();
  for (size_t k = 0; k * per < counts.size(); ++k)
    for (size_t i = 0; i < sizeof kOutcomeTypes; ++i) {
      const size_t at = model_bytes + k * per + 2 * i;
      const int type = kOutcomeTypes[i];
      EXPECT_EQ(mine[at], other[at]) << all[k].name << ": command type " << type << " ran";
      EXPECT_EQ(mine[at + 1], mine[at]) << all[k].name << ": command type " << type << " requested here";
      EXPECT_EQ(other[at + 1], 0) << all[k].name << ": command type " << type << " requested there";
    }
  const std::vector<uint8_t> model_mine(mine.begin(), mine.begin() + (long)model_bytes);
  const std::vector<uint8_t> model_other(other.begin(), other.begin() + (long)model_bytes);
  EXPECT_EQ(cm_snapshot::FirstDifference(model_mine, model_other), "");
}
