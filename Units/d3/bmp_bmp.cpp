// filled in by the module
#include "ts.h"
#include "d3_services.h"
