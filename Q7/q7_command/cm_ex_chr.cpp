// Character commands: request operations.
#include <cstring>

#include "cm.h"
#include "cm_intern.h"

int cm_RequestChrSetWaypoints(const char* name, int32_t index, int32_t count, const uint8_t cells[4]) {
  if (!name || !cells) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CHR_SET_WAYPOINTS);
  // The name field holds 23 characters and its terminator.
  const size_t n = strnlen(name, CM_CHR_NAME_BYTES - 1);
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 16, name, n);
  cm_Set32(&c, 40, index);
  cm_Set32(&c, 44, count);
  for (int i = 0; i < 4; ++i) cm_Set8(&c, 48 + i, cells[i]);
  return cm_Request(&c);
}
