// Activity commands: creating an activity from its creation record (28),
// its state from the deciding machine (29) and a person's activity handler
// (71), with their requests. The activities themselves are reached through
// gm_Svc. A peer's record is checked before anything changes; the host's
// build checks the payload and relays (it composes type 28's serial itself).
#include <cstring>

#include "cm.h"
#include "cm_intern.h"
#include "gm.h"
#include "gm_services.h"

namespace {

#ifdef ZARNE_HOST
constexpr bool kHost = true;
#else
constexpr bool kHost = false;
#endif

enum : int {
  kMessageBox = 17,       // activity type of a message to a player
  kFlagOwnerBound = 0x01, // exists on the owner's machine only
  kFlagRequester = 0x02,  // run by the requesting machine
  kFlagOthers = 0x04,     // its stand-in on the other machines
  kMsgTwoTexts = 0x10,
  kLocalHuman = 6,
  kRemoteHuman = 7,
};



bool NetGame() {
  const uint8_t mode = gm_Svc.main_GetGameMode ? gm_Svc.main_GetGameMode() : 0;
  return cm_IsNetworked() || (mode & 4) != 0;
}

// Length of a text terminated inside data[at..n), -1 when it runs to the end.
int TextIn(const uint8_t* data, int at, int n) {
  if (at >= n) return -1;
  const void* z = std::memchr(data + at, 0, (size_t)(n - at));
  return z ? (int)(static_cast<const uint8_t*>(z) - (data + at)) : -1;
}

// The text block of a message activity: its text, or with the flag its two
// texts, each with its terminator; the block's length, -1 when a text does
// not end inside the attached data.
int MessageBlock(const uint8_t* data, int n, bool two, char* out) {
  // The texts are searched within the attached bytes only: a peer's
  // unterminated text would otherwise be read past its data.
  const int a = TextIn(data, CM_HANDLUNG_INFO, n);
  if (a < 0) return -1;
  int len = a + 1;
  if (two) {
    const int b = TextIn(data, CM_HANDLUNG_INFO + len, n);
    if (b < 0) return -1;
    len += b + 1;
  }
  if (out) std::memcpy(out, data + CM_HANDLUNG_INFO, (size_t)len);
  return len;
}

}  // namespace

bool cm_NotAPerson(int32_t id) {
  GebaeudeINST* g = nullptr;
  ObjekteINST* o = nullptr;
  Spieler* p = nullptr;
  gm_ResolveID(&g, &o, &p, id);
  return !p && (g || o);
}

// ---- requests ---------------------------------------------------------------

int cm_RequestSetHE(const uint8_t* payload79, const uint8_t* area160) {
  if (!payload79 || !area160 || !cm_AttachData(CM_HE_AREA, area160)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SET_HE);
  std::memcpy(c.Data, payload79, CM_SETHE_BYTES);
  c.Data[CM_SETHE_BYTES - 1] = 0;  // the type name stays terminated
  return cm_Request(&c);
}

int cm_RequestChangePlayerHE(int32_t person_id, int32_t value) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_PLAYER_HE);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, value);
  return cm_Request(&c);
}

// ---- executors --------------------------------------------------------------

int cm_ExAllocHE(cm_Command* cmd, cm_StatusEntry* status) {
  const int n = cm_RecvDataLength;
  if (kHost) return 0;  // the host sees no attached data; every machine checks it
  if (n < CM_HANDLUNG_INFO) return cm_Refuse(cmd, "activity record of bytes", n);
  uint8_t info[CM_HANDLUNG_INFO];
  std::memcpy(info, cm_RecvData, sizeof info);
  const bool message = info[CM_HI_TYPE] == kMessageBox;
  char block[CM_MAX_ATTACH];
  int block_len = 0;
  if (message) {
    block_len = MessageBlock(cm_RecvData, n, (info[CM_HI_MSGFLAGS] & kMsgTwoTexts) != 0, block);
    if (block_len < 0) return cm_Refuse(cmd, "message text not terminated in bytes", n);
  } else if (n != CM_HANDLUNG_INFO) {
    return cm_Refuse(cmd, "activity record of bytes", n);
  }
  int32_t owner_id;
  std::memcpy(&owner_id, info + CM_HI_PERSON, 4);
  if (cm_NotAPerson(owner_id)) return cm_Refuse(cmd, "owner not a person id", owner_id);

  if (NetGame()) {
    // The requesting machine is the one that holds the record's status entry.
    const bool requester = status != nullptr;
    uint8_t flags = info[CM_HI_FLAGS];
    bool keep_flag2 = false;
    if (flags & kFlagOwnerBound) {
      const Spieler* owner = gm_GetSpielerByID(owner_id);
      if (!owner) return cm_Fail("cm_ExAllocHE(): owner not found");
      if (owner->playermode == kRemoteHuman) return 1;  // its own machine creates it
      if (owner->playermode != kLocalHuman) {
        if (!requester) return 1;
        keep_flag2 = true;
      }
    }
    if (!keep_flag2 && (flags & kFlagRequester) && !requester)
      flags = (uint8_t)((flags & ~kFlagRequester) | kFlagOthers);
    info[CM_HI_FLAGS] = flags;
    if (gm_Svc.he_SetIdCounter) gm_Svc.he_SetIdCounter(cm_Get32(cmd, 16));
  }
  const gm_handle h = gm_Svc.he_AllocHandlung ? gm_Svc.he_AllocHandlung(info) : 0;
  if (!h) return cm_Fail("cm_ExAllocHE(): he_AllocHandlung() failed");
  if (message && gm_Svc.he_SetMessageText) gm_Svc.he_SetMessageText(h, block, block_len);
  cm_Finish(status, 4, h);
  return 0;
}

int cm_ExSetHE(cm_Command* cmd, cm_StatusEntry* status) {
  if (status) status->ResultKind = 4;
  if (kHost) return 0;
  if (cm_RecvDataLength != CM_HE_AREA) return cm_Refuse(cmd, "activity state of bytes", cm_RecvDataLength);
  const int32_t serial = cm_Get32(cmd, 16);
  const gm_handle h = gm_Svc.he_FindHandlungById ? gm_Svc.he_FindHandlungById(serial) : 0;
  if (!h || !gm_Svc.he_SetSetHE) {
    char name[33];
    std::memcpy(name, cmd->Data + 47, 32);
    name[32] = 0;
    CM_LOG("cm_ExSetHE(): He not found. id:%i name:%s", (int)serial, name);
    return 1;
  }
  uint8_t payload[CM_SETHE_BYTES];
  std::memcpy(payload, cmd->Data, sizeof payload);
  if (!gm_Svc.he_SetSetHE(h, payload, cm_RecvData)) return cm_Fail("cm_ExSetHE(): activity gone");
  cm_Finish(status, 4, h);
  return 0;
}

int cm_ExChangePlayerHe(cm_Command* cmd, cm_StatusEntry* status) {
  const int32_t id = cm_IdField(cmd, 16);
  if (cm_NotAPerson(id)) return cm_Refuse(cmd, "not a person id", id);
  if (kHost) return 0;
  Spieler* p = gm_GetSpielerByID(id);
  if (!p) return cm_Fail("cm_ExChangePlayerHe(): invalid sp->id");
  if (p->slot != GM_FREE_SLOT && gm_Svc.sv_ChangePlayerHE)
    gm_Svc.sv_ChangePlayerHE(gm_Geb(p->arbeitsplatz), cm_Get32(cmd, 20), p->slot, nullptr);
  cm_Finish(status, 0, 0);
  return 0;
}
