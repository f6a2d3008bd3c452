// filled in by the module
#include "ts.h"
#include "d3_services.h"
void ts_Install(d3_Services*) {}
