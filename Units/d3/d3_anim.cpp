// Animation slots and the per-object animation update.
#include "d3_anim.h"

#include "d3_services.h"

void d3an_Install(d3_Services*) {}
