#include "cm_intern.h"

// Temporary stubs until the executors are written.
int cm_ExChangeAttribute(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ChkChangeAttribute(cm_Command*) { return 1; }
int cm_ExSetAttribute(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChangeDesire(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChangeBits(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ChkChangeBits(cm_Command*) { return 1; }
int cm_ExChangeFloat(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChangeGunst(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChangeAP(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChangeKerker(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChangeTalent(cm_Command*, cm_StatusEntry*) { return 1; }
