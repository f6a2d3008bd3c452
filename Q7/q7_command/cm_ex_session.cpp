#include "cm_intern.h"

// Temporary stubs until the executors are written.
int cm_ExSetFlags(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExAllocLoadBuf(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExLoadBufBlock(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExGameTick(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExReturnToLoop(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExSysMessage(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChatMessage(cm_Command*, cm_StatusEntry*) { return 1; }
