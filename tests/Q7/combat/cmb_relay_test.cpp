// A shown combat on two machines: this process and a child, each with its own
// offscreen display over the sample data, its own copy of a small model and
// its own human leader, joined through the relay. Both play the same raid of
// a town guard on a robbers' camp: the screens are answered with their first
// button (the raid's spoils with the plunder), the fighters are given
// scripted orders or none. Afterwards the fighters and the models are the
// same on both, the blows, falls and poison were requested by the master's
// machine alone, and the plunder moved the money once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "ch.h"
#include "ch_cmd.h"
#include "cm_fixture.h"
#include "cm_model_snapshot.h"
#include "cm_relay.h"
#include "cmb_intern.h"
#include "cut_display.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "main_state.h"
#include "pl_input.h"
#include "pl_time.h"
#include "sv.h"
#include "tb.h"
#include "zt_paths.h"

using namespace cm_fixture;

namespace {

// kGiveUp: frames after which a machine quits; the machine that waits for the
// master's give-up spins many cheap frames while a loaded master fights.
enum : int { kFirstTag = 100, kGuardHouse = 44, kCamp = 39, kTaler = 399, kGiveUp = 120000 };
enum : int32_t { kTown = 5000, kA = 5001, kB = 5002, kCash = 20000 };

int g_machine = 0;
int g_tags = 0;
int g_ticks = 16;  // time-base ticks a frame on this machine

// The commands of the fight and its outcome: how often each ran here and how
// often it was this machine's own request.
const uint8_t kCounted[] = {cmdt_MOVE_CREDITS, cmdt_MOVE_CREDITS_UNCHECKED, cmdt_KAMPF_HIT, cmdt_KAMPF_AKTION,
                            cmdt_KAMPF_SET_FIGHTER, cmdt_SELL_OBJEKT};
struct Count {
  int run = 0, own = 0;
};
Count g_count[CM_COMMAND_TYPES];
cm_Handler g_kept_ex[CM_COMMAND_TYPES];

int ExCounted(cm_Command* c, cm_StatusEntry* s) {
  Count& n = g_count[c->Type];
  ++n.run;
  if (c->RequIndex >= 0) ++n.own;
  cm_Executor ex = g_kept_ex[c->Type].ex;
  return ex ? ex(c, s) : cm_ExNop(c, s);
}

bool HasTag(uint8_t tag) {
  for (const Seen& s : Log())
    if (s.type == kOk && s.tag == tag) return true;
  return false;
}

// Both machines meet; every command requested before is then run on both.
bool Meet() {
  const uint8_t a = (uint8_t)(kFirstTag + 2 * g_tags), b = (uint8_t)(a + 1);
  ++g_tags;
  if (Req(kOk, (uint8_t)(a + g_machine)) < 0) return false;
  return PassUntil([&] { return HasTag(a) && HasTag(b); });
}

void Barrier(const char*) {
  const uint8_t a = (uint8_t)(kFirstTag + 2 * g_tags), b = (uint8_t)(a + 1);
  ++g_tags;
  Req(kOk, (uint8_t)(a + g_machine));
  while (!(HasTag(a) && HasTag(b)))
    if (!cut_RunFrame(MF_COMMANDS)) return;
}

// ---- the players' hands -------------------------------------------------------------

// A scripted order: once the fight has run `tick` time-base ticks, fighter
// `fighter` attacks fighter `target` (bombs and pots go to the target's cell).
struct Order {
  int32_t tick, fighter, target;
};
std::vector<Order> g_orders;
size_t g_next_order = 0;
bool g_fighting = false;
int32_t g_fight_ticks = 0;
int g_frames = 0;
int g_release = 0;

void Note(const char* line) {
  if (std::strcmp(line, "start fight") == 0) {
    g_fighting = true;
    g_fight_ticks = 0;
  }
}

int32_t LocalId() { return gm_LocalPlayerSlot >= 0 ? gm_Spieler[gm_LocalPlayerSlot].id : -1; }

void GiveOrders() {
  while (g_next_order < g_orders.size() && g_orders[g_next_order].tick <= g_fight_ticks) {
    const Order& o = g_orders[g_next_order++];
    cmb_KaempferRec* f = cmb_GetKaempfer(o.fighter);
    cmb_KaempferRec* t = cmb_GetKaempfer(o.target);
    uint8_t* info = cmb_InfoOf(LocalId());
    if (!f || !t || !info || f->leader != &gm_Spieler[gm_LocalPlayerSlot]) continue;  // the other side's
    cmb_BefehlAngriff(info, f, t, 0, 0);
  }
}

bool FormShown(const char* part, int* form) {
  for (int i = 0; i < D2_MAX_FORMS; ++i)
    if (d2_Forms[i].win_count > 0 && d2_Forms[i].shown && std::strstr(d2_Forms[i].name, part)) {
      if (form) *form = i;
      return true;
    }
  return false;
}

// A point over an object of the form that the hit test reports with `id`
// (any id when -1) or, with `handle` set, over that object; false none.
bool PointOver(int form, int id, int handle, int* ox, int* oy) {
  bool found = false;
  for (int y = 2; y < 600 && !found; y += 4)
    for (int x = 2; x < 800 && !found; x += 4) {
      const int hit = d2_HitTest(x, y);
      if (d2_HoverObj < 0 || d2_FormOfObj(d2_HoverObj) != form) continue;
      if ((handle >= 0 && d2_HoverObj == handle) || (handle < 0 && (id < 0 || hit == id))) {
        *ox = x;
        *oy = y;
        found = true;
      }
    }
  d2_HitTest(d2_MouseX, d2_MouseY);
  return found;
}

// The option group of a box of options in the form, -1 none.
int OptionGroup(int form) {
  for (int g = 0; g < D2_RADIO_GROUPS; ++g) {
    const d2_radio_t& r = d2_Radio[g];
    if (r.count >= 2 && d2_FormOfObj(r.member[0]) == form) return g;
  }
  return -1;
}

// Presses the first button of a combat screen or a message box in view; of
// the raid's spoils (a box of options) the second, the plunder.
void Answer() {
  if (g_release) {
    if (--g_release == 0) pl_InputInjectMouseButton(0, 0);
    return;
  }
  if (g_frames % 4) return;
  int form = -1;
  // A box opens over its screen and takes the input: the box first.
  if (!FormShown("Messagebox", &form) && !FormShown("combat_start", &form) && !FormShown("combat_end", &form)) return;
  int x, y;
  const int group = OptionGroup(form);
  if (group >= 0 && d2_Radio[group].selected != 1) {
    if (!PointOver(form, -1, d2_Radio[group].member[1], &x, &y)) return;  // the second option first
  } else if (!PointOver(form, D2_TEXTBUTTON_ID, -1, &x, &y)) {
    return;
  }
  pl_InputInjectMouseMove(x - inp_state.mouse.x, y - inp_state.mouse.y);
  pl_InputInjectMouseButton(0, 1);
  g_release = 1;
}

// Every frame advances this machine's time base, ends the fades at once,
// gives the relay thread a moment, answers the screens and files the orders.
void Frame(void*) {
  for (int i = 0; i < g_ticks; ++i) tb_TimerProc();
  d2_FinishFades();
  pl_SleepMs(0);
  ++g_frames;
  if (g_frames > kGiveUp) main_Quit = 1;
  if (g_fighting && cmb_Z.rec) {
    g_fight_ticks += g_ticks;
    GiveOrders();
  }
  Answer();
}

// ---- the model -------------------------------------------------------------------

Spieler* Member(int slot, int kind, int32_t id, int skill) {
  Spieler& p = gm_Spieler[slot];
  p = Spieler{};
  p.slot = (uint16_t)slot;
  p.playermode = (uint8_t)kind;
  p.id = id;
  p.vitalitaet = 100;
  p.alter = 30;
  p.ref = -1;
  p.v524 = -1;
  p.gesundheit = 100.0f;
  p.gesundheit_max = 100.0f;
  for (uint8_t& t : p.talente) t = 126;
  p.talente[3] = (uint8_t)skill;
  for (int32_t& v : p.verwandte) v = -1;
  std::snprintf(p.vorname, sizeof p.vorname, "K%d", slot);
  std::snprintf(p.name, sizeof p.name, "Relais");
  return &p;
}

struct Fighter {
  int skill, weapon;
  int32_t count;
};

// The raid's record over the model: a's guards (offense) against b's
// robbers; fighters get the ids 5010.. (offense) and 5030.. (defense).
std::vector<uint8_t> Raid(const std::vector<Fighter>& off, const std::vector<Fighter>& def) {
  gm_AktStadt = 0;
  gm_Staedte[0].waehrung = kTaler;
  GebaeudeINST* base = gm_AllocGebaeude(kGuardHouse, 1);
  GebaeudeINST* camp = gm_AllocGebaeude(kCamp, 2);
  gm_AddObjekt(kB, kTaler, kCash);
  std::vector<uint8_t> r(CUT_BYTES, 0);
  r[CUT_TYPE] = CMB_TYPE;
  r[CUT_FLAGS] = CUTF_NETWORK;
  cut_Set32(r.data(), CUT_MASTER, kA);
  cut_Set32(r.data(), CUT_SEED, 2024);
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) cut_Set32(r.data(), CUT_PERSONS + 4 * i, -1);
  cut_Set32(r.data(), CMB_REC_OFFENSE_LEADER, kA);
  cut_Set32(r.data(), CMB_REC_DEFENSE_LEADER, kB);
  r[CMB_REC_COUNT] = 2;
  r[CMB_REC_FLAGS] = CMBF_RAID;
  cmb_RecSet(r.data(), CMB_REC_DEFENSE, camp ? camp->id : -1);
  cmb_RecSet(r.data(), CMB_REC_BASE, base ? base->id : -1);
  for (int side = 0; side < 2; ++side) {
    const std::vector<Fighter>& list = side ? off : def;
    for (int i = 0; i < CMB_SIDE; ++i) cmb_RecSetFighter(r.data(), side, i, -1);
    for (size_t i = 0; i < list.size(); ++i) {
      const int slot = (side ? 10 : 30) + (int)i;
      Spieler* p = Member(slot, 2, 5000 + slot, list[i].skill);
      p->arbeitsplatz = gm_GebHandle(side ? base : camp);
      if (list[i].weapon) gm_AllocObjekt(p->id, list[i].weapon, list[i].count);
      cmb_RecSetFighter(r.data(), side, (int)i, p->id);
    }
  }
  return r;
}

// The combat played on this machine from a queue slot, as the queue runs it.
bool Play(const std::vector<uint8_t>& rec) {
  uint8_t* q = cut_AllocCutscene(rec.data());
  if (!q) return false;
  cut_StartClock();
  cut_ExecCutscene(q);
  cut_StopClock();
  cut_FreeCutscene(cut_Get32(q, CUT_ID));
  return true;
}

// What each machine reports of the fighters: health modifier and life state
// of each slot's copy.
std::vector<uint8_t> Fighters() {
  std::vector<uint8_t> out;
  for (const cmb_KaempferRec& k : cmb_Kaempfer) {
    const int32_t v[3] = {k.p.id, k.p.gesundheit_mod, k.p.vitalitaet};
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
    out.insert(out.end(), b, b + sizeof v);
  }
  return out;
}

}  // namespace

class CombatRelayTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    ASSERT_TRUE(relay_.Open());
  }
  void TearDown() override {
    CmLeaveRelay(relay_);
    CmTest::TearDown();
  }

  // Forks the other machine, opens this one's display and model, plays the
  // raid and compares what both ended with (here, in the parent).
  void TwoMachines(const std::vector<Fighter>& off, const std::vector<Fighter>& def, int ticks0, int ticks1,
                   const std::vector<Order>& orders, bool expect_offense, bool expect_blows) {
    int fds[2];
    const int machine = cm_snapshot::ForkMachine(relay_, fds);
    ASSERT_GE(machine, 0);
    const bool child = machine == 1;
    g_machine = machine;
    g_ticks = child ? ticks1 : ticks0;
    bool ok = OpenMachine();
    std::vector<uint8_t> rec;
    if (ok) {
      gm_LocalPlayerSlot = child ? 2 : 1;
      gm_Spieler[1].playermode = child ? 7 : 6;
      gm_Spieler[2].playermode = child ? 6 : 7;
      rec = Raid(off, def);
      main_GameMode = GMODE_NETWORK;
      ok = CmJoinRelay(relay_);
    }
    if (!child && ok) {
      const uint32_t start = pl_TimeMs();
      while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
      relay_.SetHold(false);
    }
    g_orders = orders;
    g_next_order = 0;
    g_fighting = false;
    g_frames = 0;
    g_release = 0;
    cmb_Note = [](const char* line) {
      Note(line);
      if (std::strncmp(line, "end winner ", 11) == 0) ended_line() = line;
    };
    ended_line().clear();
    for (Count& n : g_count) n = Count{};
    ok = ok && Meet() && Play(rec) && Meet();
    cmb_Note = nullptr;
    main_GameMode = 0;

    std::vector<uint8_t> mine = cm_snapshot::MachineSnapshot();
    const size_t model_bytes = mine.size();
    const std::vector<uint8_t> fighters = Fighters();
    mine.insert(mine.end(), fighters.begin(), fighters.end());
    for (uint8_t t : kCounted) {
      mine.push_back((uint8_t)g_count[t].run);
      mine.push_back((uint8_t)g_count[t].own);
    }
    const size_t fixed_bytes = mine.size();
    mine.insert(mine.end(), ended_line().begin(), ended_line().end());
    CloseMachine();
    if (child) cm_snapshot::SendAndExit(fds[1], ok, mine);
    ASSERT_TRUE(ok);

    const std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
    ASSERT_GE(other.size(), fixed_bytes) << "the other machine did not finish";
    EXPECT_EQ(ended_line(), expect_offense ? "end winner offense" : "end winner defense");
    EXPECT_EQ(std::string(other.begin() + (long)fixed_bytes, other.end()), ended_line());
    // The fighters alike.
    EXPECT_TRUE(std::equal(fighters.begin(), fighters.end(), other.begin() + (long)model_bytes))
        << "the fighters' health or life states differ";
    // Counted commands: each ran alike on both; blows, falls, poison and
    // actions are the master's (this machine's) requests alone.
    for (size_t i = 0; i < sizeof kCounted; ++i) {
      const size_t at = model_bytes + fighters.size() + 2 * i;
      const int type = kCounted[i];
      EXPECT_EQ(mine[at], other[at]) << "command type " << type << " ran";
      if (type != cmdt_KAMPF_SET_FIGHTER) {
        EXPECT_EQ(mine[at + 1], mine[at]) << "command type " << type << " requested here";
        EXPECT_EQ(other[at + 1], 0) << "command type " << type << " requested there";
      }
    }
    EXPECT_EQ(g_count[cmdt_MOVE_CREDITS].run, 1) << "one plunder money move";
    // Blows landed: the give-up alone is an action too.
    if (expect_blows) {
      EXPECT_GT(g_count[cmdt_KAMPF_HIT].run, 0);
    }
    const std::vector<uint8_t> model_mine(mine.begin(), mine.begin() + (long)model_bytes);
    const std::vector<uint8_t> model_other(other.begin(), other.begin() + (long)model_bytes);
    EXPECT_EQ(cm_snapshot::FirstDifference(model_mine, model_other), "");
  }

  static std::string& ended_line() {
    static std::string s;
    return s;
  }

  bool OpenMachine() {
    cutd::Options o;
    o.window = "cmb_relay_test";
    cutd::Open(display_, o);
    if (::testing::Test::HasFatalFailure() || !display_.ok()) return false;
    cutd::Begin(kGiveUp);
    sv_SetFrameInputHook(Frame, nullptr);
    gm_Svc = gm_Services{};
    if (gm_Open(zt_GameData("/game/data/").c_str()) != 0) return false;
    amt_InitAemter();
    Member(0, 18, kTown, 126);
    gm_Stadtspieler = &gm_Spieler[0];
    Member(1, 6, kA, 126);
    Member(2, 7, kB, 126);
    cut_Init();
    cmb_Init();
    // The fighters walk through the command hooks and step in the frames.
    ch_InstallCommandHooks();
    sv_Hooks.update_characters = [] {
      ch_CommitOffsets();
      ch_Update();
      ch_ShowOffsets();
    };
    cut_RoundBarrier = Barrier;
    for (uint8_t t : kCounted) {
      g_kept_ex[t] = cm_CommandTable[t];
      cm_SetExecutor(t, ExCounted);
    }
    return true;
  }

  void CloseMachine() {
    cut_Run = cut_RunState{};
    cut_RoundBarrier = nullptr;
    // A press still held would reach the next test's first screen.
    if (g_release) pl_InputInjectMouseButton(0, 0);
    g_release = 0;
    cutd::End();
    sv_SetFrameInputHook(nullptr, nullptr);
    gm_Close();
    gm_Svc = gm_Services{};
    cm_ChrHk = cm_ChrHooks{};
    sv_Hooks.update_characters = nullptr;
    gm_Stadtspieler = nullptr;
    cutd::Close(display_);
  }

  CmRelay relay_;
  vd_Display display_;
};

// Four guards against two robbers, nobody given an order: the fight runs to
// its time limit, and the side with more fighters standing wins.
TEST_F(CombatRelayTest, ShownCombatEndsAlike) {
  TwoMachines({{200, 344, 1}, {200, 342, 1}, {190, 340, 1}, {180, 0, 0}}, {{80, 340, 1}, {70, 0, 0}}, 48, 48, {},
              true, false);
}

// Both sides ordered to attack with bombs, pots and the poison dagger among
// their weapons; the machines run 3 (the master's) and 1 ticks a frame.
TEST_F(CombatRelayTest, TwoMachinesFightAlike) {
  const std::vector<Fighter> off = {{230, 372, 6}, {220, 374, 6}, {230, 366, 1}, {220, 344, 1}};
  const std::vector<Fighter> def = {{40, 342, 1}, {30, 0, 0}};
  const std::vector<Order> orders = {
      {0, 5010, 5030}, {0, 5011, 5031}, {0, 5012, 5030}, {0, 5013, 5031},
      {0, 5030, 5012}, {0, 5031, 5013}, {700, 5012, 5031}, {700, 5013, 5030}};
  TwoMachines(off, def, 3, 1, orders, true, true);
}
