// Session commands: the game-clock tick, the system messages, the flag and
// return-to-loop commands, the chat message and the game transfer buffer,
// with the state of the main program, view and missions that they set.
#include <cstring>

#include "cm_intern.h"
#include "gm.h"
#include "m_alloc.h"
#include "tb.h"

cm_TickSteps cm_TickStep;
cm_SessionHooks cm_SessionHk;

namespace {

// ---- state -----------------------------------------------------------------

struct LoadBuf {
  uint8_t* data;
  int32_t size;
  int32_t received;  // the write position
};
LoadBuf g_load;

int g_switch[3] = {1, 1, 1};  // "Update He", main_update_sim, main_update_ai

struct Session {
  int32_t net_role_flags;
  int day_end;
  int round_wait;
  int machine_count;
  int32_t machine_index;
  int32_t mission_end_lock;
  int mission_mode;
  int32_t history_number;
  int netsave_pending;
  int32_t netsave_id;
  char netsave_name[CM_NETSAVE_NAME];
  int32_t netsave_table[CM_NETSAVE_SLOTS][2];
  int cutscene_answers;
};
Session FreshSession() {
  Session s{};
  s.mission_end_lock = -1;
  s.mission_mode = 255;
  for (auto& slot : s.netsave_table) slot[0] = slot[1] = -1;
  return s;
}
Session g_s = FreshSession();

// The console outlives games; it is never cleared by a reset.
char g_chat[CM_CHAT_CONSOLE];
uint32_t g_chat_ticks;

// ---- helpers ---------------------------------------------------------------

void Done(cm_StatusEntry* status, int st = 1) {
  if (status) status->Status = (uint8_t)st;
}

// A refused command: status 2, nothing changed.
int Refuse(cm_StatusEntry* status) {
  Done(status, 2);
  return 1;
}

GameTime TimeAt(const cm_Command* c, int off) {
  GameTime t;
  std::memcpy(&t, reinterpret_cast<const uint8_t*>(c) + off, sizeof t);
  return t;
}

// A time from a peer: its hour indexes the day's hourly tables, so only a
// time of day the game can have is taken.
bool ValidTime(const GameTime& t) {
  return t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

Spieler* LocalPlayer() {
  const int slot = gm_LocalPlayerSlot;
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[slot];
}

// An id field: placeholders resolved and written back.
int32_t IdAt(cm_Command* c, int off) {
  const int32_t id = cm_ResolveId(c, cm_Get32(c, off));
  cm_Set32(c, off, id);
  return id;
}

int CountBreaks(const char* s) {
  int n = 0;
  for (const char* p = std::strstr(s, "$A"); p; p = std::strstr(p + 2, "$A")) ++n;
  return n;
}

// A file name from a peer names a file in the network save folder only.
bool BareName(const char* s) {
  return !std::strpbrk(s, "/\\:") && !std::strstr(s, "..");
}

// ---- the tick's steps ------------------------------------------------------

enum Gate { kEvery, kHe, kSim, kAi };
struct Step {
  Gate gate;
  void (*cm_TickSteps::*fn)(void);  // null: the per-person master step
};
const Step kSteps[] = {
    {kHe, &cm_TickSteps::he_RunAll},
    {kSim, &cm_TickSteps::sim_UpdateEinwohner},
    {kSim, &cm_TickSteps::sim_CalcKapazitaeten},
    {kAi, &cm_TickSteps::ai_UpdateAllDesires},
    {kEvery, &cm_TickSteps::ai_ClearTickScratch},
    {kAi, &cm_TickSteps::ai_ResetTradeCounter},
    {kAi, nullptr},
    {kAi, &cm_TickSteps::ai_SchedulePlayers},
    {kEvery, &cm_TickSteps::ob_UpdateUseObjTimers},
    {kEvery, &cm_TickSteps::sv_UpdateWorkplaceFlags},
};

bool GateOpen(Gate g) {
  switch (g) {
    case kHe:
      return g_switch[CM_UPDATE_HE] != 0;
    case kSim:
      return g_switch[CM_UPDATE_SIM] != 0;
    case kAi:
      return g_switch[CM_UPDATE_AI] != 0;
    default:
      return true;
  }
}

void RunSteps() {
  for (const Step& s : kSteps) {
    if (!GateOpen(s.gate)) continue;
    if (s.fn) {
      if (void (*f)(void) = cm_TickStep.*s.fn) f();
      continue;
    }
    if (!cm_TickStep.ai_CalcMeister) continue;
    for (Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT) cm_TickStep.ai_CalcMeister(&p);
  }
}

// ---- system messages by subtype -------------------------------------------

// Each returns the executor's result and writes the status.
using SysFn = int (*)(cm_Command* c, cm_StatusEntry* s);

int SysNothing(cm_Command*, cm_StatusEntry* s) {
  Done(s);
  return 0;
}

int SysRoundStart(cm_Command* c, cm_StatusEntry* s) {
  gm_srnd((unsigned)cm_Get32(c, 21));
  const GameTime t{cm_Get32(c, 17), 0, 0, 0};
  if (cm_SessionHk.sv_SetupWeather) cm_SessionHk.sv_SetupWeather(&t, 1);
  Done(s);
  return 0;
}

int SysDayEnd(cm_Command* c, cm_StatusEntry* s) {
  g_s.day_end = 1;
  if (cm_Get32(c, 17) != 0)
    g_s.net_role_flags = (g_s.net_role_flags | 0x08) & ~0x10;
  else
    g_s.net_role_flags = (g_s.net_role_flags | 0x10) & ~0x08;
  Done(s);
  return 0;
}

int SysSetTime(cm_Command* c, cm_StatusEntry* s) {
  const GameTime t = TimeAt(c, 17);
  if (!ValidTime(t)) {
    CM_LOG("cm_ExSysMessage(): time %d %u:%d:%d from sender %u refused", (int)t.round, (unsigned)t.hour,
           (int)t.minute, (int)t.second, (unsigned)c->Sender);
    return Refuse(s);
  }
  void (*proc)(void) = cm_SessionHk.main_GameClockProc;
  // The clock procedure must not advance the clock while it is set; it
  // stays paused if it was.
  const int was_paused = proc ? tb_IsFunctionPaused(proc) : 1;
  if (!was_paused) tb_PauseFunction(proc, 1);
  gm_CurrentTime = t;
  if (cm_SessionHk.main_SetGameClock) cm_SessionHk.main_SetGameClock(&t);
  if (!was_paused) tb_PauseFunction(proc, 0);
  Done(s);
  return 0;
}

int SysEnterGebaeude(cm_Command* c, cm_StatusEntry* s) {
  GebaeudeINST* g = gm_GetGebaeudeByID(IdAt(c, 17));
  if (g) {
    const ObjekteINST* raum = gm_GetObjektByID(IdAt(c, 21));
    if (cm_SessionHk.init_EnterGebaeude) cm_SessionHk.init_EnterGebaeude(g, raum ? raum->prot : 253);
  }
  Done(s);
  return 0;
}

int SysSeed(cm_Command* c, cm_StatusEntry* s) {
  gm_srnd((unsigned)cm_Get32(c, 17));
  g_s.round_wait = 0;
  Done(s);
  return 0;
}

int SysMachineCount(cm_Command* c, cm_StatusEntry* s) {
  g_s.machine_count = cm_Get8(c, 17);
  Done(s);
  return 0;
}

int SysMachineIndex(cm_Command* c, cm_StatusEntry* s) {
  g_s.machine_index = cm_Get32(c, 17);
  Done(s);
  return 0;
}

int SysClaimMissionEnd(cm_Command* c, cm_StatusEntry* s) {
  const int32_t id = IdAt(c, 17);
  // A refused claim is told only through the status.
  if (g_s.mission_end_lock != -1 || !gm_GetSpielerByID(id)) return Refuse(s);
  g_s.mission_end_lock = id;
  Done(s);
  return 0;
}

int SysMissionMode(cm_Command* c, cm_StatusEntry* s) {
  g_s.mission_mode = cm_Get8(c, 17);
  g_s.history_number = cm_Get32(c, 21);
  Done(s);
  return 0;
}

int SysReleaseMissionEnd(cm_Command* c, cm_StatusEntry* s) {
  const int32_t id = IdAt(c, 17);
  int st = 1;
  if (id != -1 && g_s.mission_end_lock == id)
    g_s.mission_end_lock = -1;
  else
    st = 2;
  if (cm_Get32(c, 33) == 1 && cm_Hk.main_SetLeaveGame) cm_Hk.main_SetLeaveGame();
  if (g_s.mission_mode == 5 && cm_SessionHk.mis_SetFixedMission)
    if (Spieler* p = LocalPlayer()) cm_SessionHk.mis_SetFixedMission(p, cm_Get32(c, 49));
  Done(s, st);
  return 0;
}

int SysRebuildMap(cm_Command*, cm_StatusEntry* s) {
  if (cm_SessionHk.d3sm_BuildTownMap) cm_SessionHk.d3sm_BuildTownMap();
  if (cm_SessionHk.ch_ForgetTownUniverse) cm_SessionHk.ch_ForgetTownUniverse();
  Done(s);
  return 0;
}

int SysBannerColors(cm_Command* c, cm_StatusEntry* s) {
  if (cm_SessionHk.sv_UpdateBannerColors) cm_SessionHk.sv_UpdateBannerColors(cm_Get32(c, 17));
  Done(s);
  return 0;
}

int SysNetSaveRequest(cm_Command* c, cm_StatusEntry* s) {
  // The name comes from a peer: cut at the end of the payload, and a name
  // that would leave the network save folder is refused.
  char name[CM_NETSAVE_NAME];
  const char* text = reinterpret_cast<const char*>(c) + 21;
  const size_t n = strnlen(text, CM_NETSAVE_NAME - 1);
  std::memcpy(name, text, n);
  name[n] = 0;
  if (!BareName(name)) {
    CM_LOG("cm_ExSysMessage(): network save name \"%s\" from sender %u refused", name, (unsigned)c->Sender);
    return Refuse(s);
  }
  // The slot names one of the 16 save slots.
  const int32_t slot = cm_Get32(c, 17);
  if (slot < 0 || slot > 15) {
    CM_LOG("cm_ExSysMessage(): network save slot %d from sender %u refused", (int)slot, (unsigned)c->Sender);
    return Refuse(s);
  }
  g_s.netsave_pending = 1;
  g_s.netsave_id = slot;
  std::memcpy(g_s.netsave_name, name, n + 1);
  if (cm_SessionHk.net_save_requested) cm_SessionHk.net_save_requested(slot);
  Done(s);
  return 0;
}

int SysNetSaveAnswer(cm_Command* c, cm_StatusEntry* s) {
  // One answer per human player counts: an answer for anybody else, or a
  // second one, would fill the table before the real answers arrive.
  const int32_t id = cm_Get32(c, 17);
  const Spieler* p = gm_GetSpielerByID(id);
  bool known = p && (p->playermode == 6 || p->playermode == 7);
  for (const auto& slot : g_s.netsave_table)
    if (slot[0] == id) known = false;
  if (!known) {
    CM_LOG("cm_ExSysMessage(): network save answer for %d from sender %u ignored", (int)id, (unsigned)c->Sender);
    return Refuse(s);
  }
  for (auto& slot : g_s.netsave_table)
    if (slot[0] == -1) {
      slot[0] = id;
      slot[1] = cm_Get32(c, 21);
      break;
    }
  Done(s);
  return 0;
}

int SysCutsceneAnswer(cm_Command* c, cm_StatusEntry* s) {
  const int32_t id = cm_Get32(c, 17);
  const int32_t current = cm_SessionHk.cut_GetLocalCutscene ? cm_SessionHk.cut_GetLocalCutscene() : -1;
  if (id == -1 || (LocalPlayer() && current != id)) ++g_s.cutscene_answers;
  Done(s);
  return 0;
}

int SysGameSpeed(cm_Command* c, cm_StatusEntry* s) {
  int32_t speed = cm_Get32(c, 17);
  // The speed indexes its status text and the control settings.
  if (speed < 0) {
    CM_LOG("cm_ExSysMessage(): game speed %d from sender %u refused", (int)speed, (unsigned)c->Sender);
    return Refuse(s);
  }
  if (speed > 4) speed = 4;
  cm_GameSpeed = speed;
  if (cm_SessionHk.sv_ShowGameSpeed) cm_SessionHk.sv_ShowGameSpeed(speed);
  if (cm_SessionHk.menu_ApplyControlSettings) cm_SessionHk.menu_ApplyControlSettings();
  Done(s);
  return 0;
}

int SysEndingPlayer(cm_Command* c, cm_StatusEntry* s) {
  cm_EndingPlayer = IdAt(c, 17);
  Done(s);
  return 0;
}

[[maybe_unused]] const SysFn kSys[] = {  // the host's build runs none of them
    SysRoundStart,         // 0
    SysNothing,            // 1
    SysDayEnd,             // 2
    SysSetTime,            // 3
    SysEnterGebaeude,      // 4
    SysSeed,               // 5
    SysMachineCount,       // 6
    SysMachineIndex,       // 7
    SysClaimMissionEnd,    // 8
    SysMissionMode,        // 9
    SysReleaseMissionEnd,  // 10
    SysNothing,            // 11
    SysRebuildMap,         // 12
    SysBannerColors,       // 13
    SysNothing,            // 14 the sync request
    SysNetSaveRequest,     // 15
    SysNetSaveAnswer,      // 16
    SysCutsceneAnswer,     // 17
    SysGameSpeed,          // 18
    SysEndingPlayer,       // 19
};

}  // namespace

// ---- executors ---------------------------------------------------------------

int cm_ExSetFlags(cm_Command* cmd, cm_StatusEntry* status) {
  g_s.net_role_flags |= cm_Get8(cmd, 16);
  Done(status);
  return 0;
}

int cm_ExAllocLoadBuf(cm_Command* cmd, cm_StatusEntry* status) {
  const int32_t size = cm_Get32(cmd, 16);
  // The size comes from a peer: none, a negative one or one beyond any
  // game transfer is refused.
  if (size <= 0 || size > CM_LOADBUF_MAX) {
    CM_LOG("cm_ExAllocLoadBuf(): size %d from sender %u refused", (int)size, (unsigned)cmd->Sender);
    return Refuse(status);
  }
  uint8_t* data = static_cast<uint8_t*>(m_alloc_debug((size_t)size, "cm_LoadBuf"));
  if (!data) {
    CM_LOG("cm_ExAllocLoadBuf(): no memory for %d bytes", (int)size);
    return Refuse(status);
  }
  // A second announcement before the loader took the first replaces it; the
  // old buffer is freed, not lost.
  m_free(g_load.data);
  g_load = LoadBuf{data, size, 0};
  Done(status);
  return 0;
}

int cm_ExLoadBufBlock(cm_Command* cmd, cm_StatusEntry* status) {
  if (!g_load.data || g_load.size - g_load.received < CM_LOADBUF_BLOCK) {
    CM_LOG("cm_ExLoadBufBlock(): block from sender %u beyond the announced size dropped", (unsigned)cmd->Sender);
    return Refuse(status);
  }
  std::memcpy(g_load.data + g_load.received, cmd->Data, CM_LOADBUF_BLOCK);
  g_load.received += CM_LOADBUF_BLOCK;
  Done(status);
  return 0;
}

int cm_ExGameTick(cm_Command* cmd, cm_StatusEntry* status) {
  const GameTime t = TimeAt(cmd, 16);
  if (!ValidTime(t)) {
    CM_LOG("cm_ExGameTick(): time %d %u:%d:%d from sender %u refused", (int)t.round, (unsigned)t.hour,
           (int)t.minute, (int)t.second, (unsigned)cmd->Sender);
    return Refuse(status);
  }
  Done(status);
  if (gm_CompareTime(&t, &gm_CurrentTime) <= 0) return 0;  // not later: nothing
  gm_CurrentTime = t;
  RunSteps();
  return 0;
}

int cm_ExReturnToLoop(cm_Command*, cm_StatusEntry* status) {
  if (cm_Hk.sv_ReturnToGameLoop) cm_Hk.sv_ReturnToGameLoop();
  Done(status);
  return 0;
}

int cm_ExSysMessage(cm_Command* cmd, cm_StatusEntry* status) {
#ifdef ZARNE_HOST
  // The host runs no main program, view or missions: it relays every
  // subtype as it stands, except a player's copy of the host's own.
  (void)status;
  return cm_ChkSysMessage(cmd);
#else
  const unsigned sub = cm_Get8(cmd, 16);
  if (sub >= sizeof kSys / sizeof kSys[0]) return SysNothing(cmd, status);
  return kSys[sub](cmd, status);
#endif
}

int cm_ChkSysMessage(cm_Command* cmd) {
  const unsigned sub = cm_Get8(cmd, 16);
  return sub == 2 || sub == 7 ? 1 : 0;
}

int cm_ExChatMessage(cm_Command* cmd, cm_StatusEntry* status) {
  if (CountBreaks(g_chat) > 5) g_chat[0] = 0;
  size_t used = std::strlen(g_chat);
  const Spieler* me = LocalPlayer();
  bool mine = status != nullptr;
  for (int i = 0; i < CM_CHAT_RECIPIENTS && !mine; ++i)
    if (me && cm_Get32(cmd, 16 + 4 * i) == me->id) mine = true;
  if (!mine) return 0;
  // The text comes from a peer: at most its 96 bytes, terminated or not; a
  // line that no longer fits empties the console like the sixth break.
  const char* text = reinterpret_cast<const char*>(cmd) + 48;
  const size_t n = strnlen(text, CM_CHAT_TEXT);
  if (used + n >= sizeof g_chat) used = 0;
  std::memcpy(g_chat + used, text, n);
  g_chat[used + n] = 0;
  g_chat_ticks = tb_Ticks.load();
  Done(status);
  return 0;
}

// ---- request operations ------------------------------------------------------

int cm_RequestAllocLoadBuf(int32_t size) {
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_LOADBUF);
  cm_Set32(&c, 16, size);
  return cm_Request(&c);
}

int cm_RequestLoadBufBlock(const void* block) {
  if (!block) return -1;
  cm_Command c = cm_BlankCommand(cmdt_LOADBUF_BLOCK);
  std::memcpy(c.Data, block, CM_LOADBUF_BLOCK);
  return cm_Request(&c);
}

int cm_RequestGameTick(const GameTime* t) {
  if (!t || gm_CompareTime(t, &gm_CurrentTime) <= 0) return -1;
  cm_Command c = cm_BlankCommand(cmdt_GAME_TICK);
  std::memcpy(c.Data, t, sizeof *t);
  return cm_Request(&c);
}

int cm_RequestSysMessage(int subtype, const void* data, int length) {
  if (subtype < 0 || subtype > 255 || length < 0) return -1;
  if (length > CM_SYSMSG_DATA) length = CM_SYSMSG_DATA;
  cm_Command c = cm_BlankCommand(cmdt_SYS_MESSAGE);
  cm_Set8(&c, 16, (uint8_t)subtype);
  if (data && length > 0) std::memcpy(c.Data + 1, data, (size_t)length);
  return cm_Request(&c);
}

int cm_RequestChatMessage(const int32_t* recipients, const char* text) {
  cm_Command c = cm_BlankCommand(cmdt_CHAT_MESSAGE);
  for (int i = 0; i < CM_CHAT_RECIPIENTS; ++i) cm_Set32(&c, 16 + 4 * i, recipients ? recipients[i] : -1);
  if (text) std::memcpy(c.Data + 32, text, strnlen(text, CM_CHAT_TEXT - 1));
  return cm_Request(&c);
}

// ---- state accessors ---------------------------------------------------------

uint8_t* cm_GetLoadBuf(int32_t* size, int32_t* received) {
  if (size) *size = g_load.size;
  if (received) *received = g_load.received;
  return g_load.data;
}

void cm_FreeLoadBuf(void) {
  m_free(g_load.data);
  g_load = LoadBuf{};
}

int cm_GetTickSwitch(int sw) { return sw >= 0 && sw < 3 ? g_switch[sw] : 0; }
void cm_SetTickSwitch(int sw, int on) {
  if (sw >= 0 && sw < 3) g_switch[sw] = on ? 1 : 0;
}

int32_t cm_GetNetRoleFlags(void) { return g_s.net_role_flags; }
void cm_SetNetRoleFlags(int32_t flags) { g_s.net_role_flags = flags; }
int cm_GetDayEnd(void) { return g_s.day_end; }
void cm_ClearDayEnd(void) { g_s.day_end = 0; }
int cm_GetRoundWait(void) { return g_s.round_wait; }
void cm_SetRoundWait(int on) { g_s.round_wait = on ? 1 : 0; }
int cm_GetMachineCount(void) { return g_s.machine_count; }
int32_t cm_GetMachineIndex(void) { return g_s.machine_index; }
int32_t cm_GetMissionEndLock(void) { return g_s.mission_end_lock; }
void cm_SetMissionEndLock(int32_t id) { g_s.mission_end_lock = id; }
int cm_GetMissionMode(void) { return g_s.mission_mode; }
void cm_SetMissionMode(int mode) { g_s.mission_mode = mode & 0xFF; }
int32_t cm_GetHistoryNumber(void) { return g_s.history_number; }
void cm_SetHistoryNumber(int32_t n) { g_s.history_number = n; }

int cm_GetNetSaveRequest(int32_t* id, char* name) {
  if (!g_s.netsave_pending) return 0;
  if (id) *id = g_s.netsave_id;
  if (name) std::memcpy(name, g_s.netsave_name, sizeof g_s.netsave_name);
  return 1;
}

void cm_ClearNetSaveRequest(void) {
  g_s.netsave_pending = 0;
  g_s.netsave_id = 0;
  g_s.netsave_name[0] = 0;
}

const int32_t (*cm_GetNetSaveTable(void))[2] { return g_s.netsave_table; }

void cm_ClearNetSaveTable(void) {
  for (auto& slot : g_s.netsave_table) slot[0] = slot[1] = -1;
}

int cm_GetCutsceneAnswers(void) { return g_s.cutscene_answers; }
void cm_SetCutsceneAnswers(int n) { g_s.cutscene_answers = n; }

const char* cm_GetChatConsole(void) { return g_chat; }
uint32_t cm_GetChatTicks(void) { return g_chat_ticks; }
void cm_SetChatTicks(uint32_t ticks) { g_chat_ticks = ticks; }

void cm_ResetSessionState(void) { g_s = FreshSession(); }
