#include "d3fl.h"
