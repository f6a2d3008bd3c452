#include "d3sky.h"

void d3sky_Install(d3_Services*) {}
