#include "d3sm.h"

void d3sm_Install(d3_Services*) {}
