#include "d3par.h"

#include "d3_services.h"

void d3par_Install(d3_Services*) {}
