// The town's disasters: the event generator.
#include "sim_intern.h"

void sim_GetEventGenerator(sim_EventGenerator* out) { if (out) *out = sim_GetStadtSim()->generator; }
int sim_RequestInitEventGenerator(int32_t, float, float, float) { return -1; }
int sim_ExecEventGenerator(const sim_EventGenerator*, int32_t) { return 0; }
void sim_RunEventGenerator(void) {}
int sim_EventKind(int, int) { return SIM_EVT_STURM; }
