#include "d3fl.h"

void d3fl_Install(d3_Services*) {}
