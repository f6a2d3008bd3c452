// Values, prices and money.
#include "gm_intern.h"
