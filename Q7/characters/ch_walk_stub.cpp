// Stand-ins for the walk unit until it lands: every walk, gate and universe
// change ends at once, and the grid helpers do nothing.
#include "ch_intern.h"

void ch_Walking(ch_ActionEntry* a) { ch_RemoveAction(a); }
void ch_WalkOnPath(ch_ActionEntry* a) { ch_RemoveAction(a); }
void ch_Walk2RndDummy(ch_ActionEntry* a) { ch_RemoveAction(a); }
void ch_Move2Universe(ch_ActionEntry* a) { ch_RemoveAction(a); }
void UsingGate(ch_ActionEntry* a) { ch_RemoveAction(a); }

void ch_SaveGridClasses(tp_supermap*, int) {}
void ch_RestoreGridClasses(void) {}
void ch_MarkGridArea(int, int, int, int, int) {}
int ch_GetRndPosNear(const tp_vec*, tp_vec*) { return 0; }
int ch_SetReceivedWaypoints(ch_t*, int, int, const uint8_t*) { return 0; }
