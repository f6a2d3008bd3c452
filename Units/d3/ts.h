// The texture table and the BMP unit.
#pragma once
#include "d3.h"

struct d3_Services;
// Puts the texture module's functions into a services table.
void ts_Install(d3_Services* svc);
