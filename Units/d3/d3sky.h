#pragma once
#include "d3_services.h"

// Fills the services table's entries of this module.
void d3sky_Install(d3_Services* s);
