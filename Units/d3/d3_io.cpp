// filled in by the module
#include "d3_io.h"
#include "d3_services.h"
void d3io_Install(d3_Services*) {}
