// Cutscene commands: request operations.
#include <cstring>

#include "cm.h"
#include "cm_intern.h"

int cm_RequestAddCutscene(const uint8_t* record) {
  if (!record || !cm_AttachData(CM_CUTSCENE_BYTES, record)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ADD_CUTSCENE);
  return cm_Request(&c);
}
