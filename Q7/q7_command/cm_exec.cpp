// Execution: the walk over the execution queue, transactions, placeholder
// ids and the abort path after a lost connection.
#include "cm_intern.h"

int32_t cm_LastPerson = -1;
int32_t cm_LastBuilding = -1;
int32_t cm_LastObject = -1;
cm_Hooks cm_Hk;

namespace {

cm_StatusEntry* PresetStatus(const cm_Command& c) {
  if (c.RequIndex == -1) return nullptr;
  cm_StatusEntry* s = &cm_StatusRing[(uint32_t)c.RequIndex & (CM_RING_SIZE - 1)];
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

}  // namespace

int cm_ExecCommand(void) {
  if (cm_IsAbort()) Abort();
  int open = -1;  // begin command of the open transaction
  int cur = cm_ExecHeadIndex();
  while (cur >= 0) {
    const cm_Command& c = cm_Pool[cur];
    const int next = c.Next;
    if (open < 0 && c.Type == cmdt_TRANSACTION_BEGIN) {
      open = cur;  // held until its end marker arrives
      cur = next;
      continue;
    }
    if (open >= 0) {
      if (c.Type == cmdt_TRANSACTION_END) {
        cm_CheckTransaction(&cm_Pool[open]);
        cur = open;  // the begin, now a NOP or rejected, runs first
        open = -1;
      } else {
        cur = next;  // held member
      }
      continue;
    }
    if (c.Type != cmdt_CONTINUATION) {
      switch (cm_GetChainState(&c)) {
        case CM_CHAIN_NONE:
        case CM_CHAIN_COMPLETE:
          Run(cur);
          break;
        case CM_CHAIN_BAD:
          DropBroken(cur);
          break;
        case CM_CHAIN_WAIT:
          break;
      }
    }
    cur = next;
  }
  return 0;
}

int cm_CheckTransaction(cm_Command* begin) {
  const int b = begin ? cm_PoolIndex(begin) : -1;
  if (b < 0) return 1;
  bool failed = false;
  int end = -1;
  for (int i = cm_Pool[b].Next; i >= 0; i = cm_Pool[i].Next) {
    cm_Command& c = cm_Pool[i];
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
