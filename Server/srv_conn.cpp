// Connection slots of the host: the listen socket, accepting and dropping,
// the framed receive and send of each slot, the execution and out queues and
// the two pumps that move messages between sockets and queues.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "err.h"
#include "m_alloc.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "srv_intern.h"

srv_Connection srv_Connections[SRV_SLOTS];

namespace {

constexpr int kHead = 3;
constexpr int kMinMessage = 17;
constexpr int kRxStage = 16384;  // bytes read from a socket in one call
constexpr int kTxStage = 16384;  // bytes of queued messages written in one call

uint32_t (*g_clock)(void) = nullptr;

// Per slot: bytes read from the socket but not yet framed, and the batch of
// queued messages being written.
struct Stage {
  uint8_t rx[kRxStage];
  int rx_len, rx_pos;
  uint8_t tx[kTxStage];
  int tx_len;
  int32_t out_tail;  // last record of the out queue, -1 none
  int out_count;     // records in the out queue
  bool awaited;      // the host waited for this slot on the last look
  // The last wait found the socket with nothing to read: the receive pump
  // that follows it does not ask again (cleared by that pump).
  bool nothing_to_read;
};
Stage g_stage[SRV_SLOTS];


bool Passed(uint32_t now, uint32_t when) { return (int32_t)(now - when) > 0; }

bool ValidSlot(int slot) { return slot >= 0 && slot < SRV_SLOTS; }

// Whether the host is waiting for something from the slot: its upload, its
// allocation, and in the main loop its ready report or its sync request.
bool Awaited(int slot) {
  const uint32_t f = srv_Connections[slot].flags;
  if (f & (SRVF_UPLOADING | SRVF_WAIT_ALLOC)) return true;
  if (srv_Phase != SRV_PH_MAIN) return false;
  if (!srv_ClockRunning && !(f & SRVF_READY)) return true;
  if (f & SRVF_SYNC_HELD) return false;
  for (const srv_Connection& c : srv_Connections)
    if ((c.flags & SRVF_CONNECTED) && (c.flags & SRVF_SYNC_HELD)) return true;
  return false;
}

void InitRecords(cm_Command* records, int32_t* head, int32_t* free_list) {
  for (int i = 0; i < SRV_QUEUE_RECORDS; ++i) {
    records[i].Type = 0;
    records[i].Prev = i - 1;
    records[i].Next = i + 1 < SRV_QUEUE_RECORDS ? i + 1 : -1;
  }
  records[0].Prev = -1;
  *head = -1;
  *free_list = 0;
}

int CountList(const cm_Command* records, int32_t head) {
  int n = 0;
  for (int32_t i = head; i >= 0 && n <= SRV_QUEUE_RECORDS; i = records[i].Next) ++n;
  return n;
}

// Takes the first free record, copies the message into it and sets its
// length by its type and content. Null when the list is empty.
cm_Command* TakeFree(cm_Command* records, int32_t* free_list, const cm_Command* msg, int32_t* index) {
  const int32_t i = *free_list;
  if (i < 0) return nullptr;
  cm_Command* r = &records[i];
  *free_list = r->Next;
  if (*free_list >= 0) records[*free_list].Prev = -1;
  std::memcpy(r, msg, CM_MAX_MESSAGE);
  r->Length = (uint16_t)cm_GetCommandSize(r);
  r->Prev = r->Next = -1;
  *index = i;
  return r;
}

// Gives a record back to a free list.
void PushFree(cm_Command* records, int32_t* free_list, int32_t i) {
  records[i].Prev = -1;
  records[i].Next = *free_list;
  if (*free_list >= 0) records[*free_list].Prev = i;
  *free_list = i;
}

}  // namespace

uint32_t srv_NowMs(void) { return g_clock ? g_clock() : pl_TimeMs(); }

void srv_SetClock(uint32_t (*now)(void)) { g_clock = now; }

int srv_SlotsInUse(void) {
  int n = 0;
  for (const srv_Connection& c : srv_Connections)
    if (c.flags & SRVF_CONNECTED) ++n;
  return n;
}

int srv_InCount(int slot) {
  if (!ValidSlot(slot)) return 0;
  const srv_Connection& c = srv_Connections[slot];
  return CountList(c.exec_records, c.exec_head);
}

int srv_OutCount(int slot) { return ValidSlot(slot) ? g_stage[slot].out_count : 0; }

int srv_OpenListenSocket(int port) {
  for (int i = 0; i < SRV_SLOTS; ++i) {
    srv_Connection& c = srv_Connections[i];
    c.flags = 0;
    c.socket = -1;
    // Empty queues from the start: the command pass walks every slot's.
    InitRecords(c.exec_records, &c.exec_head, &c.exec_free);
    InitRecords(c.out_records, &c.out_head, &c.out_free);
    g_stage[i].out_tail = -1;
    g_stage[i].out_count = 0;
  }
  if (pl_SockStartup() != 0) return -1;
  const int s = pl_SockTcp();
  if (s < 0) {
    pl_SockCleanup();
    return -1;
  }
  bool ok = pl_SockSetReuseAddr(s, 1) == 0 && pl_SockSetDontLinger(s) == 0;
  if (ok && pl_SockSetRecvBuf(s, 262144) != 0) srv_Log("Can't set SO_RCVBUF on Socket");
  if (ok && pl_SockSetSendBuf(s, 262144) != 0) srv_Log("Can't set SO_SNDBUF on Socket");
  ok = ok && pl_SockSetNonBlocking(s, 1) == 0 && port >= 0 && port <= 65535 &&
       pl_SockBind(s, PL_INADDR_ANY, (uint16_t)port) == 0 && pl_SockListen(s, 5) == 0;
  if (!ok) {
    pl_SockShutdown(s);
    pl_SockClose(s);
    pl_SockCleanup();
    return -1;
  }
  return s;
}

int srv_AcceptConnection(void) {
  if (srv_ListenSocket < 0) return -1;
  int slot = -1;
  for (int i = 0; i < SRV_SLOTS && slot < 0; ++i)
    if (srv_Connections[i].flags == 0) slot = i;
  if (slot < 0) {
    srv_Log("No more Slots for new Connections!\n");
    return -1;
  }
  uint32_t ip = 0;
  const int s = pl_SockAccept(srv_ListenSocket, &ip, nullptr);
  if (s < 0) return -1;
  // Connections beyond the expected count are closed at once instead of
  // holding a seat that can never take part.
  if (srv_SlotsInUse() >= srv_NumPlayers) {
    srv_Log("Connection from %li.%li.%li.%li closed: all players are in\n", (long)(ip >> 24), (long)((ip >> 16) & 255),
        (long)((ip >> 8) & 255), (long)(ip & 255));
    pl_SockShutdown(s);
    pl_SockClose(s);
    return -1;
  }
  // The setting's buffers (256 KB unless set) rather than 64 KB: a pass
  // moves what the sockets hold, and 64 KB of relayed commands fill up in a
  // fraction of a pass under a flood.
  pl_SockSetRecvBuf(s, srv_SocketBuffer);
  pl_SockSetSendBuf(s, srv_SocketBuffer);
  pl_SockSetNonBlocking(s, 1);
  srv_Connection& c = srv_Connections[slot];
  const uint32_t now = srv_NowMs();
  c.flags = SRVF_CONNECTED | SRVF_NEW | SRVF_SEND_IDLE;
  c.socket = s;
  c.received = 0;
  c.sent = 0;
  c.deadline = now + SRV_SILENT_MS;
  c.first_by = now + SRV_FIRST_MS;
  c.stall_since = now;
  c.peer_ip = ip;
  InitRecords(c.exec_records, &c.exec_head, &c.exec_free);
  InitRecords(c.out_records, &c.out_head, &c.out_free);
  c.last_person = c.last_building = c.last_object = -1;
  c.own_person = -1;
  Stage& st = g_stage[slot];
  st.rx_len = st.rx_pos = st.tx_len = 0;
  st.out_tail = -1;
  st.out_count = 0;
  st.awaited = false;
  st.nothing_to_read = false;
  srv_Log("New Connection from %li.%li.%li.%li\n", (long)(ip >> 24), (long)((ip >> 16) & 255), (long)((ip >> 8) & 255),
      (long)(ip & 255));
  return s;
}

int srv_DropConnection(int slot) {
  if (!ValidSlot(slot)) return 0;
  srv_Connection& c = srv_Connections[slot];
  if (c.socket >= 0) {
    pl_SockShutdown(c.socket);
    pl_SockClose(c.socket);
  }
  c.flags = 0;
  c.socket = -1;
  srv_Log("Connection dropped.\n");
  return 0;
}

namespace {

// Drops a slot with its reason; the receive or send fails.
int DropWith(int slot, const char* reason) {
  srv_Log("%s", reason);
  srv_DropConnection(slot);
  return -1;
}

// Frames the staged bytes into the receive record: the 3-byte head, then the
// rest of the length it announces. true once a message is complete.
bool Frame(int slot, bool* bad) {
  srv_Connection& c = srv_Connections[slot];
  Stage& st = g_stage[slot];
  uint8_t* rec = reinterpret_cast<uint8_t*>(&c.recv_buf);
  *bad = false;
  while (st.rx_pos < st.rx_len) {
    const int avail = st.rx_len - st.rx_pos;
    if (c.received < kHead) {
      const int n = avail < kHead - c.received ? avail : kHead - c.received;
      std::memcpy(rec + c.received, st.rx + st.rx_pos, (size_t)n);
      st.rx_pos += n;
      c.received = (uint16_t)(c.received + n);
      if (c.received < kHead) break;
      // A head length outside what a message can be would read past the
      // record: the connection is dropped.
      if (c.recv_buf.Length < kMinMessage || c.recv_buf.Length > CM_MAX_MESSAGE) {
        *bad = true;
        return false;
      }
      continue;
    }
    const int want = c.recv_buf.Length - c.received;
    const int n = avail < want ? avail : want;
    std::memcpy(rec + c.received, st.rx + st.rx_pos, (size_t)n);
    st.rx_pos += n;
    c.received = (uint16_t)(c.received + n);
    // Only body bytes are a sign of life.
    c.deadline = srv_NowMs() + SRV_SILENT_MS;
    if (c.received == c.recv_buf.Length) {
      // The rest of the record holds nothing of an earlier message.
      std::memset(rec + c.received, 0, (size_t)(CM_MAX_MESSAGE - c.received));
      c.received = 0;
      return true;
    }
  }
  if (st.rx_pos == st.rx_len) st.rx_pos = st.rx_len = 0;
  return false;
}

}  // namespace

int srv_RecvSlot(int slot) {
  if (!ValidSlot(slot)) return -1;
  srv_Connection& c = srv_Connections[slot];
  if (!(c.flags & SRVF_CONNECTED)) return -1;
  if (c.flags & SRVF_MSG_COMPLETE) return 0;
  Stage& st = g_stage[slot];
  for (int reads = 0;; ++reads) {
    bool bad = false;
    if (Frame(slot, &bad)) {
      c.flags |= SRVF_MSG_COMPLETE;
      return 0;
    }
    if (bad) {
      char text[96];
      std::snprintf(text, sizeof text, "Bad message length %u from connection nr %i\n", (unsigned)c.recv_buf.Length,
                    slot);
      return DropWith(slot, text);
    }
    if (reads > 0) break;  // one read per call: the pump calls again after each message
    if (st.nothing_to_read) break;
    const int n = pl_SockRecv(c.socket, st.rx, kRxStage);
    if (n > 0) {
      st.rx_len = n;
      st.rx_pos = 0;
      continue;
    }
    if (n == 0) {
      // End of stream: the peer has gone and nothing more can come, so the
      // slot is dropped at once instead of stalling everyone for minutes.
      return DropWith(slot, "Connection closed by peer.\n");
    }
    const int err = pl_SockLastError();
    if (err != PL_WSAEWOULDBLOCK) {
      nt_ReportSocketError(err);
      srv_DropConnection(slot);
      return -1;
    }
    break;
  }
  // Nothing more for now: the deadlines.
  const uint32_t now = srv_NowMs();
  // A new connection must introduce itself in time.
  if ((c.flags & SRVF_NEW) && Passed(now, c.first_by)) {
    char text[80];
    std::snprintf(text, sizeof text, "No first message from connection nr %i\n", slot);
    return DropWith(slot, text);
  }
  // A slot the host waits for must not stay silent for ever; the wait is
  // counted from the moment the host began to wait.
  const bool awaited = Awaited(slot);
  if (awaited && !st.awaited) {
    if (Passed(now + SRV_SILENT_MS, c.deadline)) c.deadline = now + SRV_SILENT_MS;
  }
  st.awaited = awaited;
  if (awaited && Passed(now, c.deadline)) return DropWith(slot, "Connection timed out.\n");
  return 0;
}

int srv_SendSlot(int slot) {
  if (!ValidSlot(slot)) return -1;
  srv_Connection& c = srv_Connections[slot];
  if (!(c.flags & SRVF_CONNECTED)) return -1;
  if (c.flags & SRVF_SEND_IDLE) return 0;
  Stage& st = g_stage[slot];
  const int n = pl_SockSend(c.socket, st.tx + c.sent, st.tx_len - c.sent);
  const uint32_t now = srv_NowMs();
  if (n > 0) {
    c.sent = (uint16_t)(c.sent + n);
    c.stall_since = now;
    if (c.sent >= st.tx_len) {
      c.sent = 0;
      st.tx_len = 0;
      c.flags |= SRVF_SEND_IDLE;
    }
    return 0;
  }
  if (n < 0 && pl_SockLastError() != PL_WSAEWOULDBLOCK) {
    srv_DropConnection(slot);
    return -1;
  }
  // A peer that takes no byte of pending output for a minute is gone.
  if (Passed(now, c.stall_since + SRV_STALL_MS)) return DropWith(slot, "Connection stalled: output not taken.\n");
  return 0;
}

int srv_QueueIn(int slot, const cm_Command* msg) {
  if (!ValidSlot(slot) || !msg) return -1;
  srv_Connection& c = srv_Connections[slot];
  int32_t i;
  cm_Command* r = TakeFree(c.exec_records, &c.exec_free, msg, &i);
  if (!r) {
    srv_Log("Commandbuffer full!\n");
    return -1;
  }
  if (c.exec_head < 0) {
    c.exec_head = i;
    return 0;
  }
  int32_t t = c.exec_head;
  while (c.exec_records[t].Next >= 0) t = c.exec_records[t].Next;
  c.exec_records[t].Next = i;
  r->Prev = t;
  return 0;
}

int srv_QueueOut(int slot, const cm_Command* msg) {
  if (!ValidSlot(slot) || !msg) return -1;
  srv_Connection& c = srv_Connections[slot];
  Stage& st = g_stage[slot];
  int32_t i;
  cm_Command* r = TakeFree(c.out_records, &c.out_free, msg, &i);
  if (!r) {
    srv_Log("Commandbuffer full!\n");
    return -1;
  }
  // A record whose entries run past it has no length it could leave with.
  if (r->Length < kMinMessage || r->Length > CM_MAX_MESSAGE) {
    srv_Log("Command of type %u with no valid length not sent\n", (unsigned)r->Type);
    PushFree(c.out_records, &c.out_free, i);
    return 0;
  }
  if (c.out_head < 0 || st.out_tail < 0) {
    c.out_head = i;
  } else {
    c.out_records[st.out_tail].Next = i;
    r->Prev = st.out_tail;
  }
  st.out_tail = i;
  ++st.out_count;
  return 0;
}

void srv_FreeOut(int slot, cm_Command* rec) {
  if (!ValidSlot(slot) || !rec) return;
  srv_Connection& c = srv_Connections[slot];
  Stage& st = g_stage[slot];
  const int32_t i = (int32_t)(rec - c.out_records);
  if (i < 0 || i >= SRV_QUEUE_RECORDS) return;
  if (rec->Prev >= 0)
    c.out_records[rec->Prev].Next = rec->Next;
  else if (c.out_head == i)
    c.out_head = rec->Next;
  if (rec->Next >= 0) c.out_records[rec->Next].Prev = rec->Prev;
  if (st.out_tail == i) st.out_tail = rec->Prev;
  if (st.out_count > 0) --st.out_count;
  PushFree(c.out_records, &c.out_free, i);
}

namespace {

// What the receive pump may still queue in this call: the records that the
// execution queues hold will each be relayed to every connected slot, so a
// message is only taken while the fullest out queue could still take all of
// them and the host's own messages besides.
struct Room {
  int exec_used[SRV_SLOTS];
  int exec_tail[SRV_SLOTS];
  int pending;   // records in all execution queues
  int out_free;  // free records of the fullest connected out queue
};

void MeasureRoom(Room* room) {
  room->pending = 0;
  room->out_free = SRV_QUEUE_RECORDS;
  for (int s = 0; s < SRV_SLOTS; ++s) {
    const srv_Connection& c = srv_Connections[s];
    int n = 0;
    int32_t tail = -1;
    for (int32_t i = c.exec_head; i >= 0 && n <= SRV_QUEUE_RECORDS; i = c.exec_records[i].Next) {
      tail = i;
      ++n;
    }
    room->exec_used[s] = n;
    room->exec_tail[s] = tail;
    room->pending += n;
    if (c.flags & SRVF_CONNECTED) {
      const int free_out = SRV_QUEUE_RECORDS - g_stage[s].out_count;
      if (free_out < room->out_free) room->out_free = free_out;
    }
  }
}

bool CanTake(const Room& room, int slot) {
  return room.exec_used[slot] < SRV_QUEUE_RECORDS && room.pending + 1 + SRV_OUT_RESERVE <= room.out_free;
}

int QueueOutCounted(Room* room, int slot, const cm_Command* msg) {
  if (srv_QueueOut(slot, msg) != 0) return -1;
  const int free_out = SRV_QUEUE_RECORDS - g_stage[slot].out_count;
  if (free_out < room->out_free) room->out_free = free_out;
  return 0;
}

// Appends to the execution queue at the tail the pump keeps.
int QueueInCounted(Room* room, int slot, const cm_Command* msg) {
  srv_Connection& c = srv_Connections[slot];
  int32_t i;
  cm_Command* r = TakeFree(c.exec_records, &c.exec_free, msg, &i);
  if (!r) {
    srv_Log("Commandbuffer full!\n");
    return -1;
  }
  const int32_t t = room->exec_tail[slot];
  if (t < 0) {
    c.exec_head = i;
  } else {
    c.exec_records[t].Next = i;
    r->Prev = t;
  }
  room->exec_tail[slot] = i;
  ++room->exec_used[slot];
  ++room->pending;
  return 0;
}

// The game upload of the host player.
void TakeUpload(int slot, const cm_Command* m) {
  if (m->Type == cmdt_ALLOC_LOADBUF) {
    int32_t size;
    std::memcpy(&size, m->Data, 4);
    // The size comes from a peer: only 1 byte to 64 MB, rounded up to whole
    // blocks, so that no block is ever stored outside the buffer.
    if (size < 1 || size > CM_LOADBUF_MAX) {
      srv_Log("Upload size %li from connection nr %i refused\n", (long)size, slot);
      return;
    }
    const uint32_t rounded = ((uint32_t)size + CM_LOADBUF_BLOCK - 1) / CM_LOADBUF_BLOCK * CM_LOADBUF_BLOCK;
    // A second size replaces the first buffer.
    m_free(srv_LoadBuf);
    srv_LoadBuf = static_cast<uint8_t*>(m_alloc_debug(rounded, "srv_LoadBuf"));
    srv_LoadSize = srv_LoadBuf ? rounded : 0;
    srv_LoadReceived = 0;
    for (int32_t& p : srv_SendProgress) p = -1;
    if (!srv_LoadBuf) srv_Log("No memory for an upload of %lu bytes\n", (unsigned long)rounded);
  } else if (m->Type == cmdt_LOADBUF_BLOCK) {
    if (!srv_LoadBuf || srv_LoadReceived + CM_LOADBUF_BLOCK > srv_LoadSize) {
      srv_Log("Upload block from connection nr %i dropped\n", slot);
      return;
    }
    std::memcpy(srv_LoadBuf + srv_LoadReceived, m->Data, CM_LOADBUF_BLOCK);
    srv_LoadReceived += CM_LOADBUF_BLOCK;
  }
  // Complete only once a size has been announced and filled.
  if (srv_LoadBuf && srv_LoadReceived >= srv_LoadSize) srv_Connections[slot].flags &= ~SRVF_UPLOADING;
}

// Takes the slot's complete message by the rule its state calls for.
// 1 taken, 0 not now (no room), -1 the slot was dropped or a queue failed.
int Take(Room* room, int slot) {
  srv_Connection& c = srv_Connections[slot];
  cm_Command* m = &c.recv_buf;
  if (c.flags & SRVF_NEW) {
    uint32_t magic;
    std::memcpy(&magic, m->Data, 4);
    // Only a game's opening sync is a player: anything else is dropped.
    if (m->Type != cmdt_SYNC || magic != cm_MAGIC_SYNC) {
      char text[80];
      std::snprintf(text, sizeof text, "Bad first message from connection nr %i\n", slot);
      return DropWith(slot, text);
    }
    if (!CanTake(*room, slot)) return 0;
    if (QueueOutCounted(room, slot, m) != 0) return -1;
    c.flags = (c.flags & ~SRVF_NEW) | SRVF_NEEDS_GAME;
    return 1;
  }
  if (c.flags & SRVF_UPLOADING) {
    TakeUpload(slot, m);
    return 1;
  }
  if (c.flags & SRVF_NEEDS_GAME) {
    if (!CanTake(*room, slot)) return 0;
    srv_Log("Unexpected Request from connection nr %i", slot);
    m->Type = cmdt_REJECTED;
    return QueueOutCounted(room, slot, m) == 0 ? 1 : -1;
  }
  // Types past the table are dropped here; the queues never see them.
  if (m->Type >= CM_COMMAND_TYPES) {
    srv_Log("Command-Type out of Range!\n");
    return 1;
  }
  if (!CanTake(*room, slot)) return 0;
  m->Sender = (uint8_t)slot;
  // A message whose entries run past the record goes back rejected; the
  // connection stays.
  if (cm_GetCommandSize(m) > CM_MAX_MESSAGE) {
    srv_Log("Command of type %u from connection nr %i too long: rejected\n", (unsigned)m->Type, slot);
    m->Type = cmdt_REJECTED;
    return QueueOutCounted(room, slot, m) == 0 ? 1 : -1;
  }
  if (QueueInCounted(room, slot, m) != 0) return -1;
  c.flags &= ~SRVF_WAIT_ALLOC;
  return 1;
}

}  // namespace

int srv_RecvAll(void) {
  Room room;
  MeasureRoom(&room);
  for (int s = 0; s < SRV_SLOTS; ++s) {
    srv_Connection& c = srv_Connections[s];
    if (!(c.flags & SRVF_CONNECTED)) continue;
    int r = srv_RecvSlot(s);
    while (r == 0 && (c.flags & SRVF_MSG_COMPLETE)) {
      const int t = Take(&room, s);
      if (t == 0) break;  // no room: the message waits in the slot
      if (t < 0) {
        r = -1;
        break;
      }
      c.flags &= ~SRVF_MSG_COMPLETE;
      r = srv_RecvSlot(s);
    }
    g_stage[s].nothing_to_read = false;
    if (r < 0) {
      // While players are awaited a drop only frees the seat.
      if (srv_Phase == SRV_PH_WAITING && !(c.flags & SRVF_CONNECTED)) continue;
      return -1;
    }
  }
  return 0;
}

int srv_SendAll(void) {
  for (int s = 0; s < SRV_SLOTS; ++s) {
    srv_Connection& c = srv_Connections[s];
    if (!(c.flags & SRVF_CONNECTED)) continue;
    Stage& st = g_stage[s];
    for (;;) {
      if ((c.flags & SRVF_SEND_IDLE) && c.out_head >= 0) {
        // A batch of whole queued messages, each with its own length.
        st.tx_len = 0;
        while (c.out_head >= 0) {
          cm_Command* r = &c.out_records[c.out_head];
          if (st.tx_len + r->Length > kTxStage) break;
          std::memcpy(&c.send_buf, r, CM_MAX_MESSAGE);
          std::memcpy(st.tx + st.tx_len, r, r->Length);
          st.tx_len += r->Length;
          srv_FreeOut(s, r);
        }
        c.sent = 0;
        c.stall_since = srv_NowMs();
        c.flags &= ~SRVF_SEND_IDLE;
      }
      if (srv_SendSlot(s) < 0) {
        if (srv_Phase == SRV_PH_WAITING) break;
        return -1;
      }
      if (!(c.flags & SRVF_SEND_IDLE) || c.out_head < 0) break;
    }
  }
  return 0;
}

int srv_WaitForTraffic(uint32_t max_ms) {
  int socks[SRV_SLOTS + 1], slot_of[SRV_SLOTS + 1];
  uint8_t want[SRV_SLOTS + 1], ready[SRV_SLOTS + 1];
  int n = 0;
  bool free_slot = false, held = false;
  for (int s = 0; s < SRV_SLOTS; ++s) {
    const srv_Connection& c = srv_Connections[s];
    if (!(c.flags & SRVF_CONNECTED)) {
      free_slot = free_slot || c.flags == 0;
      continue;
    }
    uint8_t w = 0;
    // A complete message that waits for room is taken once output has left.
    if (c.flags & SRVF_MSG_COMPLETE)
      held = true;
    else
      w |= PL_SOCK_READ;
    if (!(c.flags & SRVF_SEND_IDLE) || c.out_head >= 0) w |= PL_SOCK_WRITE;
    socks[n] = c.socket;
    slot_of[n] = s;
    want[n++] = w;
  }
  if (held) {
    // The pass may have made the room since: then no wait at all.
    Room room;
    MeasureRoom(&room);
    for (int s = 0; s < SRV_SLOTS; ++s) {
      const uint32_t f = srv_Connections[s].flags;
      if ((f & SRVF_CONNECTED) && (f & SRVF_MSG_COMPLETE) && CanTake(room, s)) return 1;
    }
  }
  // With every slot taken a pending connection could not be accepted.
  if (srv_Phase == SRV_PH_WAITING && srv_ListenSocket >= 0 && free_slot) {
    socks[n] = srv_ListenSocket;
    slot_of[n] = -1;
    want[n++] = PL_SOCK_READ;
  }
  const int r = pl_SockWaitMany(socks, want, ready, n, max_ms);
  if (r < 0) return 0;
  for (int k = 0; k < n; ++k)
    if (slot_of[k] >= 0 && (want[k] & PL_SOCK_READ))
      g_stage[slot_of[k]].nothing_to_read = !(ready[k] & (PL_SOCK_READ | PL_SOCK_ERROR));
  return r;
}
