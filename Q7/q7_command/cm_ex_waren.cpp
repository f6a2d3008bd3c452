#include "cm_intern.h"

// Temporary stubs until the executors are written.
int cm_ExMoveCredits(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ChkMoveCredits(cm_Command*) { return 1; }
int cm_ExMoveCreditsUnchecked(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExSellObjekt(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ChkSellObjekt(cm_Command*) { return 1; }
int cm_ExProdObjekt(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExMoveObjekt(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExClearLagerslot(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExCreateObjekt(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExKillObjekt(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExAllocThemaPredigt(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExSetMarktEintrag(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExChangeMarktEintrag(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExSetStadtStatistik(cm_Command*, cm_StatusEntry*) { return 1; }
int cm_ExGebSpionage(cm_Command*, cm_StatusEntry*) { return 1; }
