#include "d3sm.h"
