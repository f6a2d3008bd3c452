// Execution: the walk over the execution queue, transactions, placeholder
// ids and the abort path after a lost connection.
#include "cm_intern.h"
#include "nt.h"
#include "pl_time.h"

int32_t cm_LastPerson = -1;
int32_t cm_LastBuilding = -1;
int32_t cm_LastObject = -1;
cm_Hooks cm_Hk;

namespace {

cm_StatusEntry* PresetStatus(const cm_Command& c) {
  cm_StatusEntry* s = cm_OwnStatus(&c);
  if (!s) return nullptr;
  s->Status = 2;
  s->ResultKind = 0;
  s->Result = 0;
  return s;
}

// The connection is gone: every queued command goes back to the pool, every
// request reads as failed, and the game session is left once.
void Abort() {
  for (int i = cm_ExecHeadIndex(); i >= 0; i = cm_ExecHeadIndex()) {
    PresetStatus(cm_Pool[i]);
    cm_ExecUnlink(i);
    cm_PoolRelease(i);
  }
  for (cm_StatusEntry& s : cm_StatusRing) s.Status = 2;
  const int leaving = cm_Hk.main_GetLeaveGame ? cm_Hk.main_GetLeaveGame() : 0;
  if (!leaving) {
    if (cm_Hk.main_SetLeaveGame) cm_Hk.main_SetLeaveGame();
    if (cm_Hk.sv_ReturnToGameLoop) cm_Hk.sv_ReturnToGameLoop();
  }
}

void Run(int index) {
  cm_Command& c = cm_Pool[index];
  cm_ExecUnlink(index);
  // Its contents stay intact until the handler has returned; the record goes
  // back to the free list afterwards (nothing takes a pool record meanwhile).
  cm_CollectAttachedData(&c);
  if (c.Type < CM_COMMAND_TYPES) {
    cm_StatusEntry* s = PresetStatus(c);
    const cm_Executor ex = cm_CommandTable[c.Type].ex;
    if (ex) ex(&c, s);
  }
  cm_PoolRelease(index);
}

// Attached data that can never be collected: the command is dropped with
// its pieces, an own request fails.
void DropBroken(int index) {
  cm_Command& c = cm_Pool[index];
  CM_LOG("cm_ExecCommand(): dropped command %d of type %u from sender %u: its attached data is broken",
         (int)c.Count, (unsigned)c.Type, (unsigned)c.Sender);
  cm_DropChain(&c);
  cm_ExecUnlink(index);
  PresetStatus(c);
  cm_PoolRelease(index);
}

// One command of the walk that is not held: Continuations wait for their
// main command, a command waits for its attached data.
void Handle(int index) {
  const cm_Command& c = cm_Pool[index];
  if (c.Type == cmdt_CONTINUATION) return;
  switch (cm_GetChainState(&c)) {
    case CM_CHAIN_NONE:
    case CM_CHAIN_COMPLETE:
      Run(index);
      break;
    case CM_CHAIN_BAD:
      DropBroken(index);
      break;
    case CM_CHAIN_WAIT:
      break;
  }
}

// Runs a transaction that was decided (its begin now a no-op or rejected):
// the records of the begin's sender from the begin on, up to last, which is
// its end marker (included) or the command that failed it (excluded). Other
// senders' records in between were handled by the walk and stay as they are.
void RunTransaction(int begin, int last, bool include_last) {
  const uint8_t sender = cm_Pool[begin].Sender;
  for (int i = begin; i >= 0;) {
    const int next = cm_Pool[i].Next;
    const bool at_last = i == last;
    if (at_last && !include_last) break;
    if (cm_Pool[i].Sender == sender) Handle(i);
    if (at_last) break;
    i = next;
  }
}

// A transaction that cannot end as it should fails whole: its begin and
// its sender's records before stop are rejected and run as such.
void FailTransaction(int begin, int stop, bool second_begin) {
  const uint8_t sender = cm_Pool[begin].Sender;
  if (second_begin)
    CM_LOG("cm_ExecCommand(): transaction %d of sender %u failed: a second begin came before its end",
           (int)cm_Pool[begin].Count, (unsigned)sender);
  else
    CM_LOG("cm_ExecCommand(): transaction %d of sender %u failed: no end within %d commands",
           (int)cm_Pool[begin].Count, (unsigned)sender, (int)CM_TRANSACTION_MEMBERS);
  for (int i = begin; i >= 0 && i != stop; i = cm_Pool[i].Next)
    if (cm_Pool[i].Sender == sender) cm_Pool[i].Type = cmdt_REJECTED;
  RunTransaction(begin, stop, false);
}

}  // namespace

int cm_ExecCommand(void) {
  if (cm_IsAbort()) Abort();
  // Transactions are kept apart by sender: an open one holds only the
  // records of its own sender, so one machine's unfinished transaction never
  // stops the others' commands (nor this machine's own).
  int open[256];     // per sender: begin command of its open transaction, -1
  int members[256];  // per sender: members held behind it
  for (int i = 0; i < 256; ++i) {
    open[i] = -1;
    members[i] = 0;
  }
  int cur = cm_ExecHeadIndex();
  while (cur >= 0) {
    const cm_Command& c = cm_Pool[cur];
    const int next = c.Next;
    const uint8_t s = c.Sender;
    if (open[s] >= 0) {
      const int begin = open[s];
      if (c.Type == cmdt_TRANSACTION_END) {
        open[s] = -1;
        cm_CheckTransaction(&cm_Pool[begin]);
        RunTransaction(begin, cur, true);  // the begin, now a NOP or rejected, runs first
        cur = next;
        continue;
      }
      if (c.Type != cmdt_TRANSACTION_BEGIN && members[s] < CM_TRANSACTION_MEMBERS) {
        ++members[s];  // held member
        cur = next;
        continue;
      }
      // Transactions do not nest, and an end that does not come within the
      // bound never will: the open one fails, and this command is handled on
      // its own below (a second begin opens the next transaction).
      open[s] = -1;
      FailTransaction(begin, cur, c.Type == cmdt_TRANSACTION_BEGIN);
    }
    if (c.Type == cmdt_TRANSACTION_BEGIN) {
      open[s] = cur;  // held until its end marker arrives
      members[s] = 0;
      cur = next;
      continue;
    }
    Handle(cur);
    cur = next;
  }
  return 0;
}

int cm_CheckTransaction(cm_Command* begin) {
  const int b = begin ? cm_PoolIndex(begin) : -1;
  if (b < 0) return 1;
  // Members are the records of the begin's sender up to its first end.
  const uint8_t sender = cm_Pool[b].Sender;
  bool failed = false;
  int end = -1;
  for (int i = cm_Pool[b].Next; i >= 0; i = cm_Pool[i].Next) {
    cm_Command& c = cm_Pool[i];
    if (c.Sender != sender) continue;
    if (c.Type == cmdt_TRANSACTION_END) {
      end = i;
      break;
    }
    // A type outside the table has no check slot: it has no check.
    if (c.Type >= CM_COMMAND_TYPES) continue;
    const cm_Check chk = cm_CommandTable[CM_COMMAND_TYPES + c.Type].chk;
    if (chk && chk(&c) != 0) {
      failed = true;
      break;
    }
  }
  if (!failed) {
    if (end >= 0) {
      cm_Pool[b].Type = cmdt_NOP;
      cm_Pool[end].Type = cmdt_NOP;
    }
    return 1;
  }
  // The begin, every member and the end marker are rejected.
  for (int i = b; i >= 0; i = cm_Pool[i].Next) {
    if (cm_Pool[i].Sender != sender) continue;
    const bool is_end = i != b && cm_Pool[i].Type == cmdt_TRANSACTION_END;
    cm_Pool[i].Type = cmdt_REJECTED;
    if (is_end) break;
  }
  return 1;
}

int32_t cm_ResolveId(cm_Command*, int32_t id) {
  switch (id) {
    case -2:
      return cm_LastPerson;
    case -3:
      return cm_LastBuilding;
    case -4:
      return cm_LastObject;
    default:
      return id;
  }
}

void cm_CommandPass(void) {
  cm_SendCommands();
  cm_ReceiveCommands();
  cm_ExecCommand();
}

int cm_HostSilent(unsigned now_ms) { return cm_IsNetworked() && now_ms - nt_LastReceiveMs > CM_HOST_SILENCE_MS; }

void cm_WaitForRequest(int index) {
  if (index < 0) return;
  // A host that has gone quiet would keep the wait spinning for ever.
  while (cm_GetRequestStatus(index) == 0 && !cm_IsAbort() && !cm_HostSilent(pl_TimeMs())) cm_CommandPass();
}

int cm_RequestCounter::Nach(int index) {
  if (index < 0) return index;
  letzte = index;
  if (++seit_pass > CM_PASS_AFTER) {
    cm_CommandPass();
    seit_pass = 0;
  }
  return index;
}
