// round
#include "cut_intern.h"
