// Command transport: the pool with its free list, the execution and send
// queues, the alone and networked paths, attached data as Continuation
// commands, waiting for a command and the start-up handshake.
#include <cstring>

#include "cm_intern.h"
#include "nt.h"
#include "pl_time.h"
#include "tb.h"

cm_Command cm_Pool[CM_POOL_SIZE];
int32_t cm_EndingPlayer = -1;
uint32_t cm_StartTicks;
uint8_t cm_RecvData[CM_MAX_ATTACH];
int cm_RecvDataLength;

namespace {

int g_exec_head = -1;
int g_exec_tail = -1;
int g_free_head = -1;
int g_send_head = -1;  // ring slots
int g_send_tail = -1;
cm_Command g_recv;      // the receive record
bool g_recv_handed;     // handed to the network client since cm_Open

enum : uint32_t { kSyncTicks = 357 };

bool Networked() { return cm_IsNetworked() != 0; }

bool InExec(int i) { return i == g_exec_head || cm_Pool[i].Prev >= 0; }

void ExecAppend(int i) {
  cm_Command& c = cm_Pool[i];
  c.Prev = g_exec_tail;
  c.Next = -1;
  if (g_exec_tail >= 0)
    cm_Pool[g_exec_tail].Next = i;
  else
    g_exec_head = i;
  g_exec_tail = i;
}

int TakeFree() {
  const int i = g_free_head;
  if (i < 0) return -1;
  g_free_head = cm_Pool[i].Next;
  cm_Pool[i].Prev = -1;
  cm_Pool[i].Next = -1;
  return i;
}

bool InSend(int slot) { return slot == g_send_head || cm_RequestRing[slot].Prev >= 0; }

int SendPopHead() {
  const int slot = g_send_head;
  cm_Command& r = cm_RequestRing[slot];
  g_send_head = r.Next;
  if (g_send_head >= 0)
    cm_RequestRing[g_send_head].Prev = -1;
  else
    g_send_tail = -1;
  r.Prev = -1;
  r.Next = -1;
  return slot;
}

int32_t NextCount() { return (int32_t)((uint32_t)cm_LastCount + 1u); }
int SlotOf(int32_t count) { return (int)((uint32_t)count & (CM_RING_SIZE - 1)); }

// The pool record of the sender with that Count in the execution queue, -1.
int FindPiece(uint8_t sender, int32_t count) {
  for (int i = g_exec_head; i >= 0; i = cm_Pool[i].Next)
    if (cm_Pool[i].Sender == sender && cm_Pool[i].Count == count) return i;
  return -1;
}

int PieceLength(const cm_Command& first) { return first.Data[0] | first.Data[1] << 8; }

// Follows a command's chain; the pieces found go to out (at most 8).
cm_ChainState Chain(const cm_Command* cmd, int* out, int* found) {
  *found = 0;
  if (cmd->Type == cmdt_CONTINUATION || cmd->NextPart == 0) return CM_CHAIN_NONE;
  int p = FindPiece(cmd->Sender, cmd->NextPart);
  if (p < 0) return CM_CHAIN_WAIT;
  out[(*found)++] = p;
  const int n = PieceLength(cm_Pool[p]);
  // The announced length comes from a peer: more than the collect buffer
  // holds is a broken chain, never copied.
  if (n > CM_MAX_ATTACH) return CM_CHAIN_BAD;
  for (int covered = CM_FIRST_PIECE_DATA; covered < n; covered += CM_PIECE_DATA) {
    const int32_t next = cm_Pool[p].NextPart;
    // A chain that ends before its announced length never completes.
    if (next == 0) return CM_CHAIN_BAD;
    p = FindPiece(cmd->Sender, next);
    if (p < 0) return CM_CHAIN_WAIT;
    out[(*found)++] = p;
  }
  return CM_CHAIN_COMPLETE;
}

void HandRecv() {
  std::memset(&g_recv, 0, sizeof g_recv);
  nt_RecvCommand = &g_recv;
  g_recv_handed = true;
}

bool Reached(uint32_t deadline) { return (int32_t)(tb_Ticks.load() - deadline) >= 0; }

}  // namespace

int cm_IsAbort(void) { return nt_ConnectionLost != 0; }

int cm_IsNetworked(void) { return nt_Socket >= 0; }

// ---- pool and queues -----------------------------------------------------

int cm_PoolIndex(const cm_Command* c) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(cm_Pool);
  const uintptr_t at = reinterpret_cast<uintptr_t>(c);
  if (at < base || at >= base + sizeof cm_Pool || (at - base) % sizeof(cm_Command) != 0) return -1;
  return (int)((at - base) / sizeof(cm_Command));
}

void cm_ExecUnlink(int i) {
  if (i < 0 || i >= CM_POOL_SIZE || !InExec(i)) return;
  cm_Command& c = cm_Pool[i];
  if (c.Prev >= 0)
    cm_Pool[c.Prev].Next = c.Next;
  else
    g_exec_head = c.Next;
  if (c.Next >= 0)
    cm_Pool[c.Next].Prev = c.Prev;
  else
    g_exec_tail = c.Prev;
  c.Prev = -1;
  c.Next = -1;
}

void cm_PoolRelease(int i) {
  cm_Pool[i].Prev = -1;
  cm_Pool[i].Next = g_free_head;
  g_free_head = i;
}

void cm_InitPool(void) {
  for (int i = 0; i < CM_POOL_SIZE; ++i) {
    cm_Pool[i].Type = 0;
    cm_Pool[i].Prev = -1;
    cm_Pool[i].Next = i + 1 < CM_POOL_SIZE ? i + 1 : -1;
  }
  g_free_head = 0;
  g_exec_head = -1;
  g_exec_tail = -1;
}

int cm_ExecHeadIndex(void) { return g_exec_head; }
int cm_FreeHeadIndex(void) { return g_free_head; }
int cm_SendHeadIndex(void) { return g_send_head; }

cm_Command* cm_ExecQueueHead(void) { return g_exec_head >= 0 ? &cm_Pool[g_exec_head] : nullptr; }

cm_Command* cm_ExecQueueNext(const cm_Command* cmd) {
  const int i = cmd ? cm_PoolIndex(cmd) : -1;
  if (i < 0 || !InExec(i) || cm_Pool[i].Next < 0) return nullptr;
  return &cm_Pool[cm_Pool[i].Next];
}

int cm_SlotBusy(int slot) {
  return InSend(slot) || (Networked() && nt_SendCommand == &cm_RequestRing[slot]);
}

void cm_SendAppend(int slot) {
  cm_Command& r = cm_RequestRing[slot];
  r.Prev = g_send_tail;
  r.Next = -1;
  if (g_send_tail >= 0)
    cm_RequestRing[g_send_tail].Next = slot;
  else
    g_send_head = slot;
  g_send_tail = slot;
}

void cm_AdoptSendQueue(int head, int tail) {
  g_send_head = head;
  g_send_tail = tail;
}

void cm_InitSendQueue(void) {
  for (cm_Command& r : cm_RequestRing) {
    r.Prev = -1;
    r.Next = -1;
  }
  g_send_head = -1;
  g_send_tail = -1;
}

// ---- open, reset, send, receive ------------------------------------------

void cm_Open(void) {
  cm_EndingPlayer = -1;
  cm_ForgetLocalSender();  // a new connection may have another slot
  cm_InitPool();
  cm_InitSendQueue();
  // A message under way into the receive record stays; otherwise it is
  // cleared and handed over.
  if (nt_RecvCommand != &g_recv) HandRecv();
  cm_InitRing();
  cm_RecvDataLength = 0;
  // Alone there is no host to answer: the handshake belongs to a network game.
  if (Networked() && (cm_RequestSync() < 0 || cm_WaitSync() != 0)) nt_Disconnect();
  cm_StartTicks = tb_Ticks.load();
}

void cm_Reset(void) {
  cm_InitPool();
  cm_InitSendQueue();
  cm_InitRing();
  cm_RecvDataLength = 0;
}

int cm_SendCommands(void) {
  if (!Networked()) {
    while (g_send_head >= 0) {
      if (cm_QueueForExecution(&cm_RequestRing[g_send_head])) return 1;
      SendPopHead();
    }
    return 0;
  }
  // A message under way is continued even when nothing else is queued, so
  // it never waits for the next request.
  if (nt_SendCommand) {
    nt_Send();
    if (nt_SendCommand) return 0;
  }
  while (g_send_head >= 0 && Networked()) {
    const int slot = SendPopHead();
    nt_SendCommand = &cm_RequestRing[slot];
    nt_SendCount = 0;
    nt_Send();
    if (nt_SendCommand) break;
  }
  return 0;
}

int cm_ReceiveCommands(void) {
  if (!Networked()) return 0;
  if (!g_recv_handed) HandRecv();
  if (nt_RecvCommand) {
    if (nt_Recv() != 0 || nt_RecvCommand) return 0;
  }
  for (;;) {
    // Received bytes are untrusted: a length that is not the one its own
    // bytes give is dropped before it reaches the queue.
    const int size = cm_GetCommandSize(&g_recv);
    if (g_recv.Length != size) {
      CM_LOG("cm_ReceiveCommands(): dropped a message of type %u with length %u (expected %d)",
             (unsigned)g_recv.Type, (unsigned)g_recv.Length, size);
    } else if (g_free_head < 0) {
      // A full pool keeps the complete message back for the next call and
      // leaves the rest in the socket: a burst (the town's population) waits
      // for the frames to execute it instead of ending the game.
      return 1;
    } else if (cm_QueueForExecution(&g_recv)) {
      return 1;
    }
    HandRecv();
    if (nt_Recv() != 0 || nt_RecvCommand) return 0;
  }
}

int cm_QueueForExecution(const cm_Command* msg) {
  if (!msg) return 0;
  const int i = TakeFree();
  if (i < 0) {
    if (Networked()) nt_Disconnect();
    return 1;
  }
  cm_Command& c = cm_Pool[i];
  std::memmove(&c, msg, CM_HEAD_SIZE + sizeof c.Data);
  c.Length = (uint16_t)cm_GetCommandSize(&c);
  if (Networked()) cm_NoteArrival(&c);
  ExecAppend(i);
  return 0;
}

void cm_FreeCommand(cm_Command* cmd) {
  const int i = cmd ? cm_PoolIndex(cmd) : -1;
  // Only a record of the execution queue goes back to the free list.
  if (i < 0 || !InExec(i)) return;
  cm_ExecUnlink(i);
  cm_PoolRelease(i);
}

cm_Command* cm_WaitForCommand(int type, uint32_t timeout_ticks) {
  if (timeout_ticks > 0x7FFFFFFFu) timeout_ticks = 0x7FFFFFFFu;
  const uint32_t deadline = tb_Ticks.load() + timeout_ticks;
  if (Reached(deadline)) return nullptr;
  for (;;) {
    cm_SendCommands();
    cm_ReceiveCommands();
    for (int i = g_exec_head; i >= 0; i = cm_Pool[i].Next)
      if (cm_Pool[i].Type == type) return &cm_Pool[i];
    if (Reached(deadline)) return nullptr;
    pl_SleepMs(1);
  }
}

int cm_WaitSync(void) {
  cm_Command* c = cm_WaitForCommand(cmdt_SYNC, kSyncTicks);
  if (!c || (uint32_t)cm_Get32(c, 16) != cm_MAGIC_SYNC) return 1;
  cm_FreeCommand(c);
  return 0;
}

// ---- attached data -------------------------------------------------------

int32_t cm_SplitAttachedData(void) {
  if (cm_IsAbort() || !cm_AttachBuf.pending) return 0;
  const int n = cm_AttachBuf.length;
  const int pieces = cm_PieceCount(n);
  const int32_t first = NextCount();
  // Every piece needs a free ring slot; otherwise the data waits.
  for (int k = 0; k < pieces; ++k)
    if (cm_SlotBusy(SlotOf((int32_t)((uint32_t)first + (uint32_t)k)))) return 0;

  uint8_t bytes[2 + CM_MAX_ATTACH];
  bytes[0] = (uint8_t)(n & 0xFF);
  bytes[1] = (uint8_t)(n >> 8);
  std::memcpy(bytes + 2, cm_AttachBuf.data, (size_t)n);
  const int total = n + 2;
  int prev = -1;
  for (int k = 0; k < pieces; ++k) {
    const int32_t count = NextCount();
    cm_LastCount = count;
    const int slot = SlotOf(count);
    cm_Command& r = cm_RequestRing[slot];
    std::memset(&r, 0, CM_HEAD_SIZE + sizeof r.Data);
    r.Type = cmdt_CONTINUATION;
    r.Length = CM_MAX_MESSAGE;
    r.RequIndex = slot;
    r.Count = count;
    const int at = k * CM_PIECE_DATA;
    const int len = total - at < CM_PIECE_DATA ? total - at : CM_PIECE_DATA;
    std::memcpy(r.Data, bytes + at, (size_t)len);
    cm_StatusRing[slot].Status = 0;
    cm_StatusRing[slot].RequIndex = slot;
    cm_SendAppend(slot);
    if (prev >= 0) cm_RequestRing[prev].NextPart = count;
    prev = slot;
  }
  cm_AttachBuf.pending = 0;
  cm_AttachBuf.length = 0;
  return first;
}

cm_ChainState cm_GetChainState(const cm_Command* cmd) {
  int pieces[8];
  int found;
  return Chain(cmd, pieces, &found);
}

void cm_DropChain(const cm_Command* cmd) {
  if (cmd->Type == cmdt_CONTINUATION || cmd->NextPart == 0) return;
  // As far as the pieces have arrived, at most as many as a sound chain has.
  int32_t next = cmd->NextPart;
  for (int k = 0; k < 8 && next != 0; ++k) {
    const int p = FindPiece(cmd->Sender, next);
    if (p < 0) break;
    next = cm_Pool[p].NextPart;
    cm_Pool[p].Type = cmdt_NONE;
    cm_Pool[p].NextPart = 0;
  }
}

int cm_IsCommandComplete(const cm_Command* cmd) {
  if (!cmd) return 0;
  const cm_ChainState s = cm_GetChainState(cmd);
  return s == CM_CHAIN_NONE || s == CM_CHAIN_COMPLETE;
}

int cm_CollectAttachedData(cm_Command* cmd) {
  int pieces[8];
  int found;
  const cm_ChainState s = cmd ? Chain(cmd, pieces, &found) : CM_CHAIN_NONE;
  if (s == CM_CHAIN_BAD) return -1;
  if (s != CM_CHAIN_COMPLETE) {
    // A command without data leaves no stale data of an earlier one.
    if (s == CM_CHAIN_NONE) cm_RecvDataLength = 0;
    return 0;
  }
  const int n = PieceLength(cm_Pool[pieces[0]]);
  int at = 0;
  for (int k = 0; k < found; ++k) {
    cm_Command& p = cm_Pool[pieces[k]];
    const uint8_t* src = k == 0 ? p.Data + 2 : p.Data;
    int len = k == 0 ? CM_FIRST_PIECE_DATA : CM_PIECE_DATA;
    if (len > CM_MAX_ATTACH - at) len = CM_MAX_ATTACH - at;
    std::memcpy(cm_RecvData + at, src, (size_t)len);
    at += len;
  }
  cm_RecvDataLength = n;
  cmd->NextPart = 0;
  for (int k = 0; k < found; ++k) {
    cm_Pool[pieces[k]].NextPart = 0;
    cm_Pool[pieces[k]].Type = cmdt_NONE;
  }
  return n;
}
