// Lights and the mirror.
#pragma once
#include "d3.h"

struct d3_Services;
// Puts the lights and mirror functions into a services table.
void d3l_Install(d3_Services* svc);
