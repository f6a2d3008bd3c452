// filled in by the module
#include "d3_io.h"
#include "d3_services.h"
