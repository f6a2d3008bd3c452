// Model files, their fast-load chunk, texture sets, and the model cache's
// loading side.
#pragma once
#include "d3.h"

struct d3_Services;
// Puts the model module's functions into a services table.
void d3io_Install(d3_Services* svc);
