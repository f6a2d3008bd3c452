// Decision rounds: the 16 decision records of the running cutscene, one
// decision per participant made on the machine responsible for it and sent
// to every machine, the decision clock on the time base, the time bar of the
// panels and the modal choice box.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "d2_text.h"
#include "gm.h"
#include "inp.h"
#include "io_text.h"
#include "main_state.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "tb.h"

Spieler* cut_DecidingPerson = nullptr;
int cut_DecidingIndex = 0;
int32_t cut_TimeLimit = 10;
void (*cut_RoundBarrier)(const char* status) = sv_CutsceneSync;

namespace {

enum : int {
  kLocalHuman = 6,
  kRemoteHuman = 7,
  kCombat = 3,          // cutscene type whose records carry fighter entries
  kFighters = 16,
  kFighterBytes = 44,
  kSysCutType = 17,     // system message: a decision round starts
  kKeyEscape = 1,
  kBoxTicks = 500,
};
constexpr uint32_t kWaitBit = 0x8000;

uint8_t g_info[CUT_PARTICIPANTS][CUTINFO_BYTES];
int g_round = 0;

// The decision clock: the tick counter, and the deadline with the time-out
// flag in one word (deadline << 1 | time-out), so that arming it from the
// main thread and the clock's step never mix an old deadline with a new flag.
std::atomic<int32_t> g_tick{0};
std::atomic<int64_t> g_arm{0};

// The time bar's start and budget.
uint32_t g_bar_start = 0;
int g_bar_budget = 0;
int g_box_open = 0;

int32_t Person(int slot) { return cut_Get32(g_info[slot], CUTI_PERSON); }
bool Valid(int slot) { return cut_Get32(g_info[slot], CUTI_VALID) != 0; }
int Count(const uint8_t* rec) { return rec[CUT_COUNT] < CUT_PARTICIPANTS ? (int)rec[CUT_COUNT] : (int)CUT_PARTICIPANTS; }

const Spieler* LocalPlayer() {
  const int slot = gm_LocalPlayerSlot;
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[slot];
}

bool Human(const Spieler* p) { return p->playermode == kLocalHuman || p->playermode == kRemoteHuman; }

bool NetGame() { return cm_IsNetworked() || (main_GameMode & GMODE_NETWORK) != 0; }

// A slot that waits for a decision: active, with a person that exists.
bool Expected(int slot) {
  const int32_t id = Person(slot);
  return cut_Get32(g_info[slot], CUTI_ACTIVE) != 0 && id != -1 && gm_GetSpielerByID(id) != nullptr;
}
bool Done(int slot) { return !Expected(slot) || Valid(slot); }

const cut_TypeEntry* TypeOf(const uint8_t* rec) { return rec[CUT_TYPE] < CUT_TYPES ? &cut_TypeTable[rec[CUT_TYPE]] : nullptr; }

void StatusText(int id) {
  static char line[IO_TEXT_BUFFER];
  line[0] = 0;
  io_TextToString(line, id);
  sv_SetStatusLine(line);
}

// Prints a slot's text into window 0 of the announcement form.
void PrintText(int slot) {
  cut_Set32(g_info[slot], CUTI_SHOWN, 1);
  if (cut_Run.invisible || cut_Run.form < 0) return;
  char line[CUTINFO_TEXT_BYTES + 4];
  std::memcpy(line, g_info[slot] + CUTI_TEXT, CUTINFO_TEXT_BYTES);
  line[CUTINFO_TEXT_BYTES - 1] = 0;
  // A decision without a text prints no empty line: the announcement's few
  // lines are kept for the texts that say something.
  if (line[0] == 0) return;
  std::strcat(line, "$A");
  if (d2_SetForm(cut_Run.form, 0)) io_Text(d2_MakeTextRef(line));
}

void ArmClock() {
  const int64_t deadline = (int64_t)g_tick.load() + cut_TimeLimit;
  g_arm.store(deadline * 2);
}

bool MouseOver(int window) {
  const d2_t* w = d2_GetWin(window);
  return w && d2_MouseX >= w->x && d2_MouseX < w->x + w->w && d2_MouseY >= w->y && d2_MouseY < w->y + w->h;
}

int Frame() { return cut_RunFrame(cut_Run.frame_flags | kWaitBit); }

bool LinkLost() { return cm_IsAbort() != 0; }

// One decision for a slot on a copy of its record, sent to every machine;
// waits for the command's status. False when the frames or the link ended.
bool DecideAndSend(const uint8_t* rec, int slot, cut_DecideFn fn, void* ctx, bool human) {
  Spieler* p = gm_GetSpielerByID(Person(slot));
  cut_DecidingPerson = p;
  cut_DecidingIndex = slot;
  uint8_t copy[CUTINFO_BYTES];
  std::memcpy(copy, g_info[slot], sizeof copy);
  if (human) ArmClock();
  if (fn) fn(copy, ctx);
  cut_Set32(copy, CUTI_VALID, 1);
  cut_Set32(copy, CUTI_READY, 0);
  const int request = cm_RequestSendCutInfo(Person(slot), cut_Get32(rec, CUT_ID), copy);
  if (request < 0) return !LinkLost();
  while (!sv_RequestWaitOver(request))
    if (!Frame()) return false;
  return !LinkLost();
}

void RoundAlone(const uint8_t* rec, const cut_TypeEntry* type, void* ctx) {
  const int n = Count(rec);
  for (int i = 0; i < n; ++i) {
    const int32_t id = Person(i);
    if (id == -1) continue;
    cut_DecidingIndex = i;
    Spieler* p = gm_GetSpielerByID(id);
    if (!p) {
      cut_Set32(g_info[i], CUTI_PERSON, -1);
      continue;
    }
    cut_DecidingPerson = p;
    if (p->playermode == kLocalHuman) {
      ArmClock();
      if (type && type->human) {
        uint8_t copy[CUTINFO_BYTES];
        std::memcpy(copy, g_info[i], sizeof copy);
        type->human(copy, ctx);
        std::memcpy(g_info[i], copy, sizeof copy);
      }
    } else if (type && type->ai) {
      type->ai(g_info[i], ctx);
    }
    // As in a network game, a round leaves every expected record Valid.
    cut_Set32(g_info[i], CUTI_VALID, 1);
    PrintText(i);
  }
}

// The first slot of the local person among the first count, -1 none.
int LocalSlot(const uint8_t* rec, const Spieler* local) {
  if (!local) return -1;
  const int n = Count(rec);
  for (int i = 0; i < n; ++i)
    if (Person(i) == local->id) return i;
  return -1;
}

// A slot the master's machine decides for: its person exists and is no human.
bool ComputerSlot(int slot) {
  if (!Expected(slot) || Valid(slot)) return false;
  const Spieler* p = gm_GetSpielerByID(Person(slot));
  return p && !Human(p);
}

void RoundAtOnce(const uint8_t* rec, const cut_TypeEntry* type, void* ctx, const Spieler* local, bool master) {
  const int n = Count(rec);
  if (master)
    for (int i = 0; i < n; ++i) {
      if (!ComputerSlot(i)) continue;
      if (!DecideAndSend(rec, i, type ? type->ai : nullptr, ctx, false)) return;
      cut_ShowDecisions(rec);
      if (!Frame()) return;
    }
  const int k = LocalSlot(rec, local);
  if (k >= 0 && Expected(k) && !Valid(k) &&
      !DecideAndSend(rec, k, type ? type->human : nullptr, ctx, true))
    return;
  while (!cut_AllDecided(rec)) {
    // A lost link ends the round: the missing decisions stay absent.
    if (LinkLost()) return;
    cut_ShowDecisions(rec);
    StatusText(CUT_TEXT_WAITING);
    if (!Frame()) return;
  }
  // The last decision to arrive prints before the next round resets it.
  cut_ShowDecisions(rec);
}

void RoundInTurn(const uint8_t* rec, const cut_TypeEntry* type, void* ctx, const Spieler* local, bool master) {
  const int n = Count(rec);
  const int k = LocalSlot(rec, local);
  const int p = k >= 0 ? cut_PrevParticipant(rec, k) : 0;
  // Each slot is decided at most once on this machine, also when its
  // record did not come back.
  bool sent[CUT_PARTICIPANTS] = {};
  while (!cut_AllDecided(rec)) {
    if (LinkLost()) return;
    cut_ShowDecisions(rec);
    if (!Frame()) return;
    // A predecessor whose person is gone counts as decided, else the turn
    // would never come.
    if (k >= 0 && !sent[k] && Expected(k) && !Valid(k) && (k == 0 || Done(p))) {
      sent[k] = true;
      if (!DecideAndSend(rec, k, type ? type->human : nullptr, ctx, true)) return;
    }
    if (!master) continue;
    for (int i = 0; i < n; ++i) {
      if (sent[i] || !ComputerSlot(i) || (i != 0 && !Done(cut_PrevParticipant(rec, i)))) continue;
      sent[i] = true;
      if (!DecideAndSend(rec, i, type ? type->ai : nullptr, ctx, false)) return;
      break;
    }
  }
  cut_ShowDecisions(rec);
  Frame();
}

}  // namespace

uint8_t* cut_CutInfo(int slot) { return slot >= 0 && slot < CUT_PARTICIPANTS ? g_info[slot] : nullptr; }

void cut_ResetCutInfo(const uint8_t* rec) {
  for (int i = 0; i < CUT_PARTICIPANTS; ++i) {
    uint8_t* r = g_info[i];
    cut_Set32(r, CUTI_ACTIVE, 1);
    cut_Set32(r, CUTI_READY, 0);
    cut_Set32(r, CUTI_VALID, 0);
    cut_Set32(r, CUTI_SHOWN, 1);
    std::memset(r + CUTI_TEXT, 0, CUTINFO_TEXT_BYTES);
    const int32_t person = rec ? cut_Participant(rec, i) : -1;
    cut_Set32(r, CUTI_PERSON, person);
    if (rec && rec[CUT_TYPE] == kCombat && person != -1)
      for (int f = 0; f < kFighters; ++f) {
        uint8_t* e = r + CUTI_DATA + kFighterBytes * f;
        cut_Set32(e, 0, -1);
        e[4] = 0;
      }
  }
}

int cut_AllDecided(const uint8_t* rec) {
  if (!rec) return 1;
  const int n = Count(rec);
  for (int i = 0; i < n; ++i)
    if (!Done(i)) return 0;
  return 1;
}

void cut_ShowDecisions(const uint8_t* rec) {
  if (!rec) return;
  const int n = Count(rec);
  for (int i = 0; i < n; ++i)
    if (cut_Get32(g_info[i], CUTI_SHOWN) == 0 && Valid(i)) PrintText(i);
}

int cut_PrevParticipant(const uint8_t* rec, int slot) {
  if (!rec) return 0;
  if (slot > CUT_PARTICIPANTS) slot = CUT_PARTICIPANTS;
  for (int i = slot - 1; i >= 1; --i)
    if (cut_Participant(rec, i) != -1) return i;
  return 0;
}

int cut_Round(void) { return g_round; }
void cut_ResetRound(void) { g_round = 0; }

void cut_type(uint8_t* rec, void* ctx) {
  if (!rec) return;
  const int32_t seed = cut_getrandseed();
  cut_ResetCutInfo(rec);
  const bool net = NetGame();
  const bool invisible = cut_Run.invisible != 0;
  const Spieler* local = LocalPlayer();
  const bool master = local && cut_Get32(rec, CUT_MASTER) == local->id;
  const cut_TypeEntry* type = TypeOf(rec);

  if (net && !invisible) {
    if (master) {
      uint8_t payload[CM_SYSMSG_DATA] = {};
      cut_Set32(payload, 0, cut_Get32(rec, CUT_ID));
      std::snprintf(reinterpret_cast<char*>(payload) + 4, sizeof payload - 4, "cut_type:%i", rec[CUT_TYPE]);
      cm_RequestSysMessage(kSysCutType, payload, sizeof payload);
    }
    static char status[IO_TEXT_BUFFER];
    status[0] = 0;
    io_TextToString(status, CUT_TEXT_BARRIER);
    if (cut_RoundBarrier) cut_RoundBarrier(status);
  }
  sv_SetStatusLine("");

  if (!net)
    RoundAlone(rec, type, ctx);
  else if (type && type->mode == 1)
    RoundAtOnce(rec, type, ctx, local, master);
  else
    RoundInTurn(rec, type, ctx, local, master);

  const int done = g_round++;
  cut_randseed(seed);
  if (cut_Observe.round) cut_Observe.round(rec, done, rec[CUT_COUNT]);
}

// ---- the decision clock -----------------------------------------------------------

void cut_DecisionClock(void) {
  const int32_t tick = g_tick.load();
  int64_t arm = g_arm.load();
  for (;;) {
    const int64_t deadline = arm >> 1;
    const int64_t next = (deadline << 1) | (deadline < tick ? 1 : 0);
    if (g_arm.compare_exchange_weak(arm, next)) break;
  }
  g_tick.store(tick + 1);
}

void cut_StartClock(void) { tb_OpenFunction(cut_DecisionClock, 70); }
void cut_StopClock(void) { tb_CloseFunction(cut_DecisionClock); }

int32_t cut_ClockTicks(void) { return g_tick.load(); }
int cut_TimedOut(void) { return (int)(g_arm.load() & 1); }
void cut_ArmClock(void) { ArmClock(); }

// ---- the time bar and the choice box ----------------------------------------------

int cut_TimeBar(int slider, int budget_ticks, int start) {
  if (start) {
    g_bar_start = tb_Ticks.load();
    g_bar_budget = budget_ticks;
    d2_EnableObj(slider, 1);
    d2_SetObjValue(slider, 0, 100, 100);
    return 100;
  }
  const uint32_t elapsed = tb_Ticks.load() - g_bar_start;
  int share = 0;
  if (g_bar_budget > 0) {
    const float left = 100.0f * (1.0f - (float)elapsed / (float)g_bar_budget);
    share = left > 0.0f ? (int)left : 0;
  }
  d2_SetObjValue(slider, 0, 100, share);
  return share;
}

int cut_ChoiceBox(const char* text, uint32_t flags) {
  if (g_box_open) return 0;
  const char* name = (flags & MB_AUTOSIZE)     ? "misc\\Messagebox_Autosize"
                     : (flags & MB_BIG)        ? "misc\\Messagebox_BIG"
                     : (flags & MB_VERY_BIG)   ? "misc\\Messagebox_VERY_BIG"
                     : (flags & MB_NONE_PERGA) ? "misc\\Messagebox_NONE_PERGA"
                                               : "misc\\Messagebox";
  const int form = d2_LoadForm(0, 0, name);
  if (form < 0) return 0;
  // Without its parchment the box writes into its inner window.
  const bool plain = (flags & MB_NONE_PERGA) && !(flags & (MB_AUTOSIZE | MB_BIG | MB_VERY_BIG));
  d2_SetForm(form, plain ? 1 : 0);
  const int box_win = d2_CurrentWin;
  io_Text(d2_MakeTextRef(text ? text : ""));
  d2_CenterForm(form);
  g_box_open = 1;

  int group = -1;
  if (const d2_t* w = d2_GetWin(box_win)) {
    int members[D2_RADIO_MEMBERS];
    int n = 0;
    for (int i = 0; i < w->objcount && n < D2_RADIO_MEMBERS; ++i) {
      const d2_obj_t* o = d2_GetObj(w->objects[i]);
      if (o && o->inuse && o->type != D2_WINDOW) members[n++] = o->handle;
    }
    if (n) group = d2_CreateRadioGroup(n, members);
    if (group >= 0) d2_SetRadioGroup(group, 0);
  }
  int bar = -1;
  if (flags & MB_TIMERBAR) {
    const int w0 = d2_GetFormWin(form, 0);
    if (const d2_t* w = d2_GetWin(w0))
      bar = d2_OpenSliderInWin(28, w->h - 24, w->w - 64, 0, kBoxTicks, SV_BOX_TIMERBAR_BANK,
                               D2S_HORIZONTAL | D2S_RAMP | D2S_BAR | D2S_INERT, w0);
  }
  const uint32_t word = (flags & MB_STANDALONE) ? cut_Run.frame_flags : (sv_CurrentFlags & ~0x38u);
  const uint32_t start = tb_Ticks.load();
  int result = 0;
  bool leaving = false;
  while (MASTER(sv_LoopOf(&cut_ChoiceBox), word)) {
    if (leaving) continue;  // the leave flag ends the loop at the next call
    if (group >= 0) d2_UpdateRadioGroup(group);
    if (flags & MB_REDRAW) d2_FormToFront(form);
    const bool over = MouseOver(box_win);
    if (d2_PressedID == D2_TEXTBUTTON_ID && over) {
      result = group >= 0 ? d2_GetRadioGroup(group) + 1 : 1;
      leaving = true;
    } else if ((d2_PressedID == D2_CANCEL_ID && over) || inp_state.lastkey == kKeyEscape ||
               cut_SkipKeyPressed()) {
      result = 0;
      leaving = true;
    }
    const uint32_t passed = tb_Ticks.load() - start;
    if (bar >= 0) d2_SetObjValue(bar, 0, kBoxTicks, passed > (uint32_t)kBoxTicks ? kBoxTicks : (int)passed);
    if ((flags & MB_TIMEOUT) && passed > (uint32_t)kBoxTicks) {
      result = 0;
      leaving = true;
    }
    if (leaving) sv_LeaveFlag = 1;
  }
  if (result < 0) result = 0;
  g_box_open = 0;
  if (group >= 0) d2_DeleteRadioGroup(group);
  d2_CloseForm(form);
  return result;
}
