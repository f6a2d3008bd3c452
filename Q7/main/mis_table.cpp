// Stands in for the missions: free play is chosen, nothing is kept.
#include "mis.h"

int mis_ChooseHistory(void) { return MIS_FREE_PLAY; }

void* mis_AllocMission(int32_t, int) { return nullptr; }

int mis_ClearMissions(void) { return 1; }

void mis_AssignRandomMission(int32_t, int, uint32_t) {}

void mis_ShowPlayerMission(int32_t) {}
