// Command execution, relay and the game clock of the host: every queued
// command runs on the host's model in one order, accepted ones go to every
// player, rejected ones back to their sender; syncs are held until every
// player has sent one, and the clock steps the game minute by minute.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "err.h"
#include "gm.h"
#include "ls_intern.h"  // the activity, crime and cutscene counters loaded with the game
#include "nt.h"
#include "pl_sock.h"
#include "srv_intern.h"

int srv_ClockRunning = 0;
uint32_t srv_NextTick = 0;
int srv_GameSpeed = 2;
uint32_t srv_TickInterval = 770;
const uint32_t srv_TickIntervals[5] = {1155, 937, 770, 577, 385};

namespace {

constexpr int kSpeeds = 5;
constexpr int kStartSpeed = 2;
constexpr int kDayEndHour = 23;
constexpr int kSysSubtypeReady = 1;
constexpr int kSysSubtypeDayEnd = 2;
constexpr int kSysSubtypeSetTime = 3;
constexpr int kSysSubtypeReleaseEnd = 10;  // with a 1 at 33 every machine leaves the game
constexpr int kSysSubtypeSync = 14;
constexpr int kSysSubtypeSpeed = 18;

// An open transaction of a slot: its begin record and when the host first
// saw it open.
struct OpenTransaction {
  int32_t begin;  // -1 none
  uint32_t since;
};
OpenTransaction g_open[SRV_SLOTS];

// The clock held by an incomplete sync, and since when.
bool g_held;
uint32_t g_held_since;


bool Connected(int slot) {
  return slot >= 0 && slot < SRV_SLOTS && (srv_Connections[slot].flags & SRVF_CONNECTED) != 0;
}

bool Due(uint32_t now, uint32_t when) { return (int32_t)(now - when) >= 0; }

// ---- the host's executors -------------------------------------------------

// Subtypes 1 (ready), 14 (sync) and 18 (game speed) act on the host; the
// command system's host build decides the rest.
int ExSysMessage(cm_Command* cmd, cm_StatusEntry* status) {
  const int slot = cmd->Sender;
  switch (cm_Get8(cmd, 16)) {
    case kSysSubtypeReady:
      if (Connected(slot)) srv_Connections[slot].flags |= SRVF_READY;
      break;
    case kSysSubtypeSync:
      if (Connected(slot)) srv_Connections[slot].flags |= SRVF_SYNC_HELD;
      break;
    case kSysSubtypeSpeed: {
      int32_t speed = cm_Get32(cmd, 17);
      if (speed < 0) speed = 0;
      if (speed > kSpeeds - 1) speed = kSpeeds - 1;
      srv_GameSpeed = speed;
      srv_TickInterval = srv_TickIntervals[speed];
      // Every player shows the speed the host runs at.
      cm_Set32(cmd, 17, speed);
      break;
    }
    default:
      break;
  }
  return cm_ExSysMessage(cmd, status);
}

// A new activity, crime or cutscene takes the host's next id.
int ExAllocHE(cm_Command* cmd, cm_StatusEntry*) {
  cm_Set32(cmd, 16, ls_Global.he_serial++);
  return 0;
}

int ExAddStraftat(cm_Command* cmd, cm_StatusEntry* status) {
  if (cm_ExAddStraftat(cmd, status) != 0) return 1;  // a record a peer may not send
  cm_Set32(cmd, 16, ls_Global.crime_counter++);
  return 0;
}

int ExAddCutscene(cm_Command* cmd, cm_StatusEntry*) {
  cm_Set32(cmd, 16, ls_Global.cut_counter++);
  cm_Set32(cmd, 20, (int32_t)srv_NowMs());  // every machine seeds the cutscene with it
  return 0;
}

// ---- the execution queue of a slot ------------------------------------------

// Takes a record out of the execution queue onto its free list.
void Release(srv_Connection& c, int32_t i) {
  cm_Command& r = c.exec_records[i];
  if (r.Prev >= 0)
    c.exec_records[r.Prev].Next = r.Next;
  else if (c.exec_head == i)
    c.exec_head = r.Next;
  if (r.Next >= 0) c.exec_records[r.Next].Prev = r.Prev;
  r.Prev = -1;
  r.Next = c.exec_free;
  if (c.exec_free >= 0) c.exec_records[c.exec_free].Prev = i;
  c.exec_free = i;
}

// The slot's last created ids stand in the command system's while its
// commands run or are checked.
struct LastIds {
  srv_Connection& c;
  int32_t person, building, object;
  explicit LastIds(srv_Connection& conn)
      : c(conn), person(cm_LastPerson), building(cm_LastBuilding), object(cm_LastObject) {
    cm_LastPerson = c.last_person;
    cm_LastBuilding = c.last_building;
    cm_LastObject = c.last_object;
  }
  ~LastIds() {
    c.last_person = cm_LastPerson;
    c.last_building = cm_LastBuilding;
    c.last_object = cm_LastObject;
    cm_LastPerson = person;
    cm_LastBuilding = building;
    cm_LastObject = object;
  }
};

// Whether the slot may send the record. Every machine obeys these: the
// clock setting and the leave-game release come from the hosting player
// alone, and a player changes only the identity of its own person.
bool MaySend(int slot, const cm_Command& m) {
  if (m.Type == cmdt_SYS_MESSAGE) {
    const int sub = cm_Get8(&m, 16);
    const bool session = sub == kSysSubtypeSetTime || (sub == kSysSubtypeReleaseEnd && cm_Get32(&m, 33) == 1);
    if (session && slot != srv_HostSlot) {
      srv_Log("System message %i from connection nr %i refused: not the host player\n", sub, slot);
      return false;
    }
  } else if (m.Type == cmdt_CHANGE_PLAYER_IDENTITY) {
    const int32_t person = cm_Get32(&m, 16);
    const int32_t own = srv_Connections[slot].own_person;
    if (own < 0 || person != own) {
      srv_Log("Identity change of person %li from connection nr %i refused\n", (long)person, slot);
      return false;
    }
  }
  return true;
}

// Runs one record and queues the answers; -1 when an out queue was full.
int Handle(int slot, int32_t i) {
  srv_Connection& c = srv_Connections[slot];
  cm_Command m;
  std::memcpy(&m, &c.exec_records[i], sizeof m);
  Release(c, i);
  m.Sender = (uint8_t)slot;
  if (m.Type >= CM_COMMAND_TYPES) {
    srv_Log("Command-Type out of Range!\n");
    return 0;
  }
  const bool sync = m.Type == cmdt_SYS_MESSAGE && cm_Get8(&m, 16) == kSysSubtypeSync;
  if (sync && (c.flags & SRVF_SYNC_HELD)) srv_Log("Multisync!!!");
  int rejected = 1;
  if (MaySend(slot, m)) {
    LastIds ids(c);
    rejected = cm_CommandTable[m.Type].ex(&m, nullptr);
  }
  // A player's person is the one its allocation created; an heir keeps it.
  if (!rejected && m.Type == cmdt_ALLOC_CLIENTSPIELER && c.own_person < 0) c.own_person = c.last_person;
  if (rejected) {
    if (!Connected(slot)) return 0;
    m.Type = cmdt_REJECTED;
    return srv_QueueOut(slot, &m);
  }
  if (sync) {
    std::memcpy(&c.held_sync, &m, sizeof m);  // a later one replaces it
    return 0;
  }
  // The sender matches it to its request; the others get it as news.
  if (Connected(slot) && srv_QueueOut(slot, &m) != 0) return -1;
  m.RequIndex = -1;
  for (int s = 0; s < SRV_SLOTS; ++s)
    if (s != slot && Connected(s) && srv_QueueOut(s, &m) != 0) return -1;
  return 0;
}

// Handles the records from `from` up to `stop` (excluded; -1 the end).
int HandleRange(int slot, int32_t from, int32_t stop) {
  srv_Connection& c = srv_Connections[slot];
  for (int32_t i = from; i >= 0 && i != stop;) {
    const int32_t next = c.exec_records[i].Next;
    if (Handle(slot, i) != 0) return -1;
    i = next;
  }
  return 0;
}

void MarkRejected(srv_Connection& c, int32_t from, int32_t stop) {
  for (int32_t i = from; i >= 0 && i != stop; i = c.exec_records[i].Next) c.exec_records[i].Type = cmdt_REJECTED;
}

// The transaction check: every member's check in queue order, up to the
// first that fails. All pass: begin and end become no-ops; one fails: the
// begin, every member and the end are rejected.
void Decide(int slot, int32_t begin, int32_t end) {
  srv_Connection& c = srv_Connections[slot];
  bool failed = false;
  {
    LastIds ids(c);
    for (int32_t i = c.exec_records[begin].Next; i >= 0 && i != end && !failed; i = c.exec_records[i].Next) {
      cm_Command& r = c.exec_records[i];
      if (r.Type >= CM_COMMAND_TYPES) continue;  // dropped when handled
      r.Sender = (uint8_t)slot;
      const cm_Check chk = cm_CommandTable[CM_COMMAND_TYPES + r.Type].chk;
      failed = chk && chk(&r) != 0;
    }
  }
  if (!failed) {
    c.exec_records[begin].Type = cmdt_NOP;
    c.exec_records[end].Type = cmdt_NOP;
    return;
  }
  MarkRejected(c, begin, c.exec_records[end].Next);
}

// Works a slot's execution queue from its head. A transaction holds the
// records behind its begin until its end arrives; one that cannot end as it
// should fails whole: a second begin before its end, or no end within
// SRV_TRANSACTION_MS (the queue would otherwise fill behind it and end the
// session).
int RunSlot(int slot, uint32_t now) {
  srv_Connection& c = srv_Connections[slot];
  OpenTransaction& t = g_open[slot];
  int32_t open = -1;
  for (int32_t cur = c.exec_head; cur >= 0;) {
    cm_Command& r = c.exec_records[cur];
    const int32_t next = r.Next;
    if (open < 0) {
      if (r.Type == cmdt_TRANSACTION_BEGIN) {
        open = cur;
        if (t.begin != cur) t = OpenTransaction{cur, now};
      } else if (Handle(slot, cur) != 0) {
        return -1;
      }
    } else if (r.Type == cmdt_TRANSACTION_END) {
      Decide(slot, open, cur);
      if (HandleRange(slot, open, next) != 0) return -1;
      open = -1;
      t.begin = -1;
    } else if (r.Type == cmdt_TRANSACTION_BEGIN) {
      srv_Log("Transaction of connection nr %i failed: a second begin came before its end\n", slot);
      MarkRejected(c, open, cur);
      if (HandleRange(slot, open, cur) != 0) return -1;
      open = cur;
      t = OpenTransaction{cur, now};
    }
    cur = next;
  }
  if (open >= 0 && Due(now, t.since + SRV_TRANSACTION_MS)) {
    srv_Log("Transaction of connection nr %i failed: no end within %i s\n", slot, SRV_TRANSACTION_MS / 1000);
    MarkRejected(c, open, -1);
    t.begin = -1;
    if (HandleRange(slot, open, -1) != 0) return -1;
  }
  return 0;
}

// ---- the clock ----------------------------------------------------------------

int QueueToInUse(const cm_Command* m) {
  for (int s = 0; s < SRV_SLOTS; ++s)
    if (Connected(s) && srv_QueueOut(s, m) != 0) return -1;
  return 0;
}

// One game minute: the tick to every player, and at 23:00 the next day.
int Step() {
  gm_AddGameTime(&gm_CurrentTime, 0, 1, 0);
  cm_Command m;
  srv_Compose(&m, cmdt_GAME_TICK);
  std::memcpy(m.Data, &gm_CurrentTime, sizeof gm_CurrentTime);
  if (QueueToInUse(&m) != 0) return -1;
  if (gm_CurrentTime.hour >= kDayEndHour) {
    // The first player in slot order becomes the master of the new day.
    int32_t master = 1;
    for (int s = 0; s < SRV_SLOTS; ++s) {
      if (!Connected(s)) continue;
      srv_Compose(&m, cmdt_SYS_MESSAGE);
      cm_Set8(&m, 16, kSysSubtypeDayEnd);
      cm_Set32(&m, 17, master);
      master = 0;
      if (srv_QueueOut(s, &m) != 0) return -1;
    }
    srv_ClockRunning = 0;
    gm_CurrentTime.round += 1;
    gm_SetTimeOfDay(&gm_CurrentTime, 6, 0, 0);
  }
  srv_NextTick += srv_TickInterval;
  return 0;
}

}  // namespace

void srv_InstallExecutors(void) {
  cm_SetExecutor(cmdt_SYS_MESSAGE, ExSysMessage);
  cm_SetExecutor(cmdt_ALLOC_HE, ExAllocHE);
  cm_SetExecutor(cmdt_ADD_STRAFTAT, ExAddStraftat);
  cm_SetExecutor(cmdt_ADD_CUTSCENE, ExAddCutscene);
  srv_ClockRunning = 0;
  srv_NextTick = 0;
  srv_GameSpeed = kStartSpeed;
  srv_TickInterval = srv_TickIntervals[kStartSpeed];
  for (OpenTransaction& t : g_open) t = OpenTransaction{-1, 0};
  g_held = false;
  g_held_since = 0;
}

int srv_ClockPass(uint32_t now) {
  // The synchronisation is incomplete while one player holds a sync and
  // another does not; once all hold one, each gets its own back.
  bool holding = false, lacking = false;
  for (int s = 0; s < SRV_SLOTS; ++s) {
    if (!Connected(s)) continue;
    if (srv_Connections[s].flags & SRVF_SYNC_HELD)
      holding = true;
    else
      lacking = true;
  }
  const bool incomplete = holding && lacking;
  if (holding && !lacking) {
    for (int s = 0; s < SRV_SLOTS; ++s) {
      srv_Connection& c = srv_Connections[s];
      if (!Connected(s) || !(c.flags & SRVF_SYNC_HELD)) continue;
      srv_Log("Usefull Sync");
      c.flags &= ~SRVF_SYNC_HELD;
      if (srv_QueueOut(s, &c.held_sync) != 0) return -1;
    }
  }
  // The schedule is kept from step to step, so late passes make up their
  // steps; but the time a sync held the clock is not made up: kept as it
  // was, a long hold would end in a burst of steps, one per pass.
  if (incomplete) {
    if (!g_held) {
      g_held = true;
      g_held_since = now;
    }
    return 0;
  }
  if (g_held) {
    g_held = false;
    if (srv_ClockRunning) srv_NextTick += now - g_held_since;
  }
  if (!srv_ClockRunning) {
    for (int s = 0; s < SRV_SLOTS; ++s)
      if (Connected(s) && !(srv_Connections[s].flags & SRVF_READY)) return 0;
    for (srv_Connection& c : srv_Connections)
      if (c.flags & SRVF_CONNECTED) c.flags &= ~SRVF_READY;
    srv_ClockRunning = 1;
    srv_NextTick = now;
    return Step();
  }
  return Due(now, srv_NextTick) ? Step() : 0;
}

uint32_t srv_PassWaitMs(uint32_t now) {
  // Stopped or held by a sync: no step is due before the next traffic.
  if (!srv_ClockRunning || g_held) return SRV_PASS_MS;
  if (Due(now, srv_NextTick)) return 0;
  const uint32_t until = srv_NextTick - now;
  return until < SRV_PASS_MS ? until : SRV_PASS_MS;
}

namespace {

int TransferFailed() {
  nt_ReportSocketError(pl_SockLastError());
  srv_Log("Datatransfer failed => terminating");
  return -1;
}

}  // namespace

int srv_MainPass(uint32_t now) {
  if (srv_ClockPass(now) != 0) return -1;
  if (srv_RecvAll() != 0 || srv_SendAll() != 0) return TransferFailed();
  if (srv_ExecCommands() != 0) return -1;
  // What the command pass queued leaves in this pass, not one wait later:
  // a relayed command's delay is one pass. Each connection's order stays.
  return srv_SendAll() != 0 ? TransferFailed() : 0;
}

int srv_ExecCommands(void) {
  const uint32_t now = srv_NowMs();
  for (int s = 0; s < SRV_SLOTS; ++s) {
    // A slot that was never accepted has no lists yet: its head and free
    // list are still both record 0 of the zeroed table.
    const srv_Connection& c = srv_Connections[s];
    if (c.exec_head == c.exec_free) continue;
    if (RunSlot(s, now) != 0) return -1;
  }
  return 0;
}
