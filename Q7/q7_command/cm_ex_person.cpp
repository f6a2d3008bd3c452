// Person and building commands: request operations and the continuation
// of a player as an heir (type 13).
#include <cstring>

#include "cm.h"
#include "gm.h"
#include "cm_intern.h"

int cm_RequestAllocSpieler(int kind, int32_t parent_a, int32_t parent_b, int age, int32_t geb_id, int beruf,
                           int ausbildung, int sex) {
  if (kind < 0 || kind > 255 || age < 0 || age > 0xFFFF || beruf < 0 || beruf > 255 || ausbildung < 0 ||
      ausbildung > 255 || sex < 0 || sex > 255)
    return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_SPIELER);
  cm_Set8(&c, 20, static_cast<uint8_t>(kind));
  cm_Set32(&c, 21, parent_a);
  cm_Set32(&c, 25, parent_b);
  cm_Set16(&c, 29, static_cast<uint16_t>(age));
  cm_Set32(&c, 31, geb_id);
  cm_Set8(&c, 35, static_cast<uint8_t>(beruf));
  cm_Set8(&c, 36, static_cast<uint8_t>(ausbildung));
  cm_Set8(&c, 37, static_cast<uint8_t>(sex));
  return cm_Request(&c);
}

int cm_RequestSetGebBesitzer(int32_t geb_id, int32_t eigentuemer_id, int32_t besitzer_id) {
  cm_Command c = cm_BlankCommand(cmdt_SET_GEB_BESITZER);
  cm_Set32(&c, 16, geb_id);
  cm_Set32(&c, 20, eigentuemer_id);
  cm_Set32(&c, 24, besitzer_id);
  return cm_Request(&c);
}

namespace {

int AllocHE(const uint8_t* info248, const void* extra, int extra_len) {
  if (!info248 || extra_len < 0 || (extra_len > 0 && !extra)) return -1;
  if (CM_HANDLUNG_INFO + extra_len > CM_MAX_ATTACH) return -1;
  uint8_t data[CM_MAX_ATTACH];
  std::memcpy(data, info248, CM_HANDLUNG_INFO);
  for (int i = 0; i < 8; ++i) {
    int32_t v;
    std::memcpy(&v, data + CM_HI_FOLGER + 4 * i, 4);
    if (v == 0) {
      v = -1;
      std::memcpy(data + CM_HI_FOLGER + 4 * i, &v, 4);
    }
  }
  if (extra_len > 0) std::memcpy(data + CM_HANDLUNG_INFO, extra, static_cast<size_t>(extra_len));
  if (!cm_AttachData(CM_HANDLUNG_INFO + extra_len, data)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_HE);
  return cm_Request(&c);
}

}  // namespace

int cm_RequestAllocHE(const uint8_t* info248) { return AllocHE(info248, nullptr, 0); }

int cm_RequestAllocHEData(const uint8_t* info248, const void* extra, int extra_len) {
  if (!info248) return -1;
  int32_t owner;
  std::memcpy(&owner, info248 + CM_HI_PERSON, 4);
  if (!gm_GetSpielerByID(owner)) return -1;
  return AllocHE(info248, extra, extra_len);
}

// The player keeps its slot and id and plays on as the other person; the
// status is 1 either way, the result the person (slot + 1) when it worked.
int cm_ExChangePlayerIdentity(cm_Command* cmd, cm_StatusEntry* status) {
  const int slot = gm_ChangePlayerIdentity(cm_Get32(cmd, 16), cm_Get32(cmd, 20));
  if (status) {
    status->Status = 1;
    status->ResultKind = slot >= 0 ? 1 : 0;
    status->Result = slot >= 0 ? static_cast<gm_handle>(slot + 1) : 0;
  }
  if (slot >= 0) CM_LOG("cm_ExChangePlayerIdentity() executed");
  else CM_LOG("cm_ExChangePlayerIdentity() failed");
  return 0;
}
