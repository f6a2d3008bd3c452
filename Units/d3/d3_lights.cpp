// filled in by the module
#include "d3_lights.h"
#include "d3_services.h"
void d3l_Install(d3_Services*) {}
