// Requests: the request ring with its status entries, the sequence state, the
// staging records and the generic request operations.
#include <cstring>

#include "cm_intern.h"
#include "gm.h"

cm_Command cm_RequestRing[CM_RING_SIZE];
cm_StatusEntry cm_StatusRing[CM_RING_SIZE];
int32_t cm_LastCount;
int cm_GameSpeed = 2;
cm_AttachBuffer cm_AttachBuf;
void (*cm_RequestObserver)(const cm_Command* cmd, const uint8_t* attached, int length) = nullptr;

namespace {

int32_t g_group_first;  // request group: first Count and end Count
int32_t g_group_end;

// This machine's sender byte in a network game, -1 until the first echo of
// an own request has shown it (the host stamps the connection slot).
int g_local_sender = -1;

// Staged attribute change: the payload image of types 22 and 23.
#pragma pack(push, 1)
struct AttrChange {
  int32_t id;
  uint8_t count;
  uint8_t entries[CM_MAX_ENTRIES];
};
struct DesireChange {
  int32_t id;
  uint8_t count;
  uint8_t entries[CM_MAX_ENTRIES];
};
#pragma pack(pop)
static_assert(sizeof(AttrChange) <= sizeof(cm_Command::Data));

AttrChange g_attr;
int g_attr_used;              // bytes of entries
const uint8_t* g_attr_target; // the target record, for difference entries
DesireChange g_desire;
int g_desire_used;

int32_t NextCount() { return (int32_t)((uint32_t)cm_LastCount + 1u); }
int SlotOf(int32_t count) { return (int)((uint32_t)count & (CM_RING_SIZE - 1)); }

// The entry head and the room it needs; 1 when it does not fit or its fields
// cannot hold the arguments.
uint8_t* AddAttrEntry(int width, int count, int offset) {
  if (width != 1 && width != 2 && width != 4) return nullptr;
  // A count or offset that its byte or u16 field cannot hold would be cut
  // into another entry: refused like an entry that does not fit.
  if (count < 0 || count > 255 || offset < 0 || offset > 0xFFFF) return nullptr;
  if (g_attr_used + 4 + width * count > CM_MAX_ENTRIES) return nullptr;
  uint8_t* e = g_attr.entries + g_attr_used;
  e[0] = (uint8_t)width;
  e[1] = (uint8_t)count;
  const uint16_t off = (uint16_t)offset;
  std::memcpy(e + 2, &off, 2);
  g_attr_used += 4 + width * count;
  g_attr.count++;
  return e + 4;
}

int RequestAttr(uint8_t type) {
  cm_Command c = cm_BlankCommand(type);
  std::memcpy(c.Data, &g_attr, sizeof g_attr);
  return cm_Request(&c);
}

int RequestSysMessage(uint8_t subtype, int32_t value) {
  cm_Command c = cm_BlankCommand(cmdt_SYS_MESSAGE);
  cm_Set8(&c, 16, subtype);
  cm_Set32(&c, 17, value);
  return cm_Request(&c);
}

// The status entry that a record names: the slot must be filed since the
// last open or reset and have been filed with the record's Count.
cm_StatusEntry* NamedEntry(const cm_Command* c) {
  if (c->RequIndex == -1) return nullptr;
  const int slot = SlotOf(c->RequIndex);
  if (cm_StatusRing[slot].RequIndex != slot || cm_RequestRing[slot].Count != c->Count) return nullptr;
  return &cm_StatusRing[slot];
}

int RequestTransaction(uint8_t type, const char* name) {
  cm_Command c = cm_BlankCommand(type);
  if (name) {
    const size_t n = strnlen(name, sizeof c.Data - 1);
    std::memcpy(c.Data, name, n);
  }
  return cm_Request(&c);
}

}  // namespace

void cm_InitRing(void) {
  cm_LastCount = 0;
  for (cm_StatusEntry& s : cm_StatusRing) {
    s.Status = 1;
    s.RequIndex = -1;
  }
  // Data attached before the game started belongs to no request of it.
  cm_AttachBuf.pending = 0;
  cm_AttachBuf.length = 0;
}

void cm_ForgetLocalSender(void) { g_local_sender = -1; }

int cm_LocalSender(void) { return cm_IsNetworked() ? g_local_sender : 0; }

void cm_NoteArrival(const cm_Command* msg) {
  // The Sync comes back as it was sent, and the host's own messages carry
  // its sender: neither shows this machine's slot.
  if (g_local_sender >= 0 || msg->Type == cmdt_SYNC || msg->Sender == CM_HOST_SENDER) return;
  const cm_StatusEntry* s = NamedEntry(msg);
  if (!s || s->Status != 0) return;
  const int slot = SlotOf(msg->RequIndex);
  if (cm_SlotBusy(slot)) return;  // not sent yet: it cannot have come back
  // The host returns a request as filed, rejected, or a transaction's
  // brackets as no-ops.
  const uint8_t filed = cm_RequestRing[slot].Type;
  const bool bracket = filed == cmdt_TRANSACTION_BEGIN || filed == cmdt_TRANSACTION_END;
  if (msg->Type == filed || msg->Type == cmdt_REJECTED || (bracket && msg->Type == cmdt_NOP))
    g_local_sender = msg->Sender;
}

cm_StatusEntry* cm_OwnStatus(const cm_Command* c) {
  // A record reports to a status entry only when it is this machine's own
  // request coming back: another machine's record, or an old one whose slot
  // was filed again since, must not finish a pending request.
  cm_StatusEntry* s = NamedEntry(c);
  const int local = cm_LocalSender();
  return s && local >= 0 && c->Sender == local ? s : nullptr;
}

int cm_Request(cm_Command* cmd) {
  if (!cmd || cm_IsAbort()) return -1;
  // A type that no machine executes would leave the request pending for
  // ever, and a record longer than a message cannot be sent: both refused.
  if (cmd->Type >= CM_COMMAND_TYPES) return -1;
  const int length = cm_GetCommandSize(cmd);
  if (length > CM_MAX_MESSAGE) return -1;

  const int32_t count = NextCount();
  const int slot = SlotOf(count);
  // The pieces of attached data take the slots behind it: every one must be
  // free, or a queued record would be overwritten.
  const int pieces = cm_AttachBuf.pending ? cm_PieceCount(cm_AttachBuf.length) : 0;
  for (int k = 0; k <= pieces; ++k)
    if (cm_SlotBusy(SlotOf((int32_t)((uint32_t)count + (uint32_t)k)))) return -1;

  cm_Command copy;
  std::memcpy(&copy, cmd, CM_HEAD_SIZE + sizeof copy.Data);  // cmd may be a ring record
  cm_LastCount = count;
  cm_Command& r = cm_RequestRing[slot];
  std::memcpy(&r, &copy, CM_HEAD_SIZE + sizeof r.Data);
  r.Length = (uint16_t)length;
  r.Sender = 0;
  r.RequIndex = slot;
  r.Count = count;
  r.NextPart = 0;
  cm_StatusEntry& s = cm_StatusRing[slot];
  s.Status = 0;
  s.RequIndex = slot;
  if (cm_RequestObserver)
    cm_RequestObserver(&r, cm_AttachBuf.pending ? cm_AttachBuf.data : nullptr,
                       cm_AttachBuf.pending ? cm_AttachBuf.length : 0);
  cm_SendAppend(slot);
  if (cm_AttachBuf.pending) r.NextPart = cm_SplitAttachedData();
  return slot;
}

int cm_GetRequestStatus(int index) {
  if (index < 0 || index >= CM_RING_SIZE) return -1;
  return cm_StatusRing[index].Status;
}

gm_handle cm_GetRequestResult(int index) {
  if (index < 0 || index >= CM_RING_SIZE) return 0;
  return cm_StatusRing[index].Result;
}

int cm_GetRequestResultKind(int index) {
  if (index < 0 || index >= CM_RING_SIZE) return 0;
  return cm_StatusRing[index].ResultKind;
}

int32_t cm_BeginRequestGroup(void) {
  g_group_first = NextCount();
  return g_group_first;
}

void cm_EndRequestGroup(void) { g_group_end = NextCount(); }

void cm_GetRequestGroup(int32_t* first, int32_t* end) {
  *first = g_group_first;
  *end = g_group_end;
}

int cm_GetRequestGroupStatus(void) {
  int failed = 0;
  // Past one turn of the ring the slots repeat: the walk stops there.
  int32_t c = g_group_first;
  for (int n = 0; c < g_group_end && n < CM_RING_SIZE; ++n, ++c) {
    const int st = cm_StatusRing[SlotOf(c)].Status;
    if (st == 0) return 0;
    if (st == 2) failed = 1;
  }
  return failed ? -1 : 1;
}

void* cm_BeginAttributeChange(void* target, int32_t id) {
  std::memset(&g_attr, 0, sizeof g_attr);
  g_attr_used = 0;
  g_attr.id = id;
  g_attr_target = static_cast<const uint8_t*>(target);
  GebaeudeINST* g;
  ObjekteINST* o;
  Spieler* p;
  return gm_ResolveID(&g, &o, &p, id) ? target : nullptr;
}

int cm_AddAttributeDiff(int width, int count, int offset, const void* new_values) {
  // Differences need the current values: without a target record, or
  // without values, nothing can be staged.
  if (!g_attr_target || (!new_values && count > 0)) return 1;
  uint8_t* v = AddAttrEntry(width, count, offset);
  if (!v) return 1;
  const uint8_t* nv = static_cast<const uint8_t*>(new_values);
  const uint8_t* cur = g_attr_target + offset;
  for (int i = 0; i < count; ++i) {
    const int at = i * width;
    if (width == 1) {
      v[at] = (uint8_t)(nv[at] - cur[at]);
    } else if (width == 2) {
      uint16_t a, b;
      std::memcpy(&a, nv + at, 2);
      std::memcpy(&b, cur + at, 2);
      const uint16_t d = (uint16_t)(a - b);
      std::memcpy(v + at, &d, 2);
    } else {
      uint32_t a, b;
      std::memcpy(&a, nv + at, 4);
      std::memcpy(&b, cur + at, 4);
      const uint32_t d = a - b;
      std::memcpy(v + at, &d, 4);
    }
  }
  return 0;
}

int cm_AddAttributeDelta(int width, int count, int offset, const void* values) {
  if (!values && count > 0) return 1;
  uint8_t* v = AddAttrEntry(width, count, offset);
  if (!v) return 1;
  if (count > 0) std::memcpy(v, values, (size_t)(width * count));
  return 0;
}

int cm_AddAttributeValue(int width, int count, int offset, const void* values) {
  return cm_AddAttributeDelta(width, count, offset, values);
}

int cm_RequestChangeAttribute(void) { return RequestAttr(cmdt_CHANGE_ATTRIBUTE); }
int cm_RequestSetAttribute(void) { return RequestAttr(cmdt_SET_ATTRIBUTE); }

void cm_BeginDesireChange(const Spieler* p) {
  std::memset(&g_desire, 0, sizeof g_desire);
  g_desire_used = 0;
  g_desire.id = p ? p->id : -1;
}

int cm_AddDesireChange(int index, float change) {
  // An index that the entry's byte cannot hold would name another desire.
  if (index < 0 || index > 255) return 1;
  if (g_desire_used + 5 > CM_MAX_ENTRIES) return 1;
  uint8_t* e = g_desire.entries + g_desire_used;
  e[0] = (uint8_t)index;
  std::memcpy(e + 1, &change, 4);
  g_desire_used += 5;
  g_desire.count++;
  return 0;
}

int cm_RequestChangeDesire(void) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_DESIRE);
  std::memcpy(c.Data, &g_desire, sizeof g_desire);
  return cm_Request(&c);
}

int cm_AttachData(int length, const void* data) {
  if (cm_AttachBuf.pending || length > CM_MAX_ATTACH) return 0;
  // A negative length or missing data cannot be copied.
  if (length < 0 || (!data && length > 0)) return 0;
  cm_AttachBuf.length = (uint16_t)length;
  if (length > 0) std::memcpy(cm_AttachBuf.data, data, (size_t)length);
  cm_AttachBuf.pending = 1;
  return 1;
}

int cm_RequestSetGameSpeed(int index) {
  if (index > 3) index = 4;
  // Speeds run from 0; a negative index would become the game speed as it is.
  if (index < 0) index = 0;
  if (index == cm_GameSpeed) return -1;
  return RequestSysMessage(18, index);
}

int cm_RequestGameSpeedUp(void) {
  if (cm_GameSpeed >= 4) return -1;
  return cm_RequestSetGameSpeed(cm_GameSpeed + 1);
}

int cm_RequestGameSpeedDown(void) {
  if (cm_GameSpeed <= 0) return -1;
  return cm_RequestSetGameSpeed(cm_GameSpeed - 1);
}

int cm_GetGameSpeed(void) { return cm_GameSpeed; }

int cm_RequestEndGame(void) {
  const int slot = gm_LocalPlayerSlot;
  int32_t id = -1;
  if (slot >= 0 && slot < GM_MAX_SPIELER && gm_Spieler[slot].slot != GM_FREE_SLOT) id = gm_Spieler[slot].id;
  return RequestSysMessage(19, id);
}

int cm_BeginTransaction(const char* name) { return RequestTransaction(cmdt_TRANSACTION_BEGIN, name); }
int cm_EndTransaction(const char* name) { return RequestTransaction(cmdt_TRANSACTION_END, name); }

int cm_RequestSync(void) {
  cm_Command c = cm_BlankCommand(cmdt_SYNC);
  cm_Set32(&c, 16, (int32_t)cm_MAGIC_SYNC);
  return cm_Request(&c);
}
