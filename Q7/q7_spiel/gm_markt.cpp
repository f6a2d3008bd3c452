// Towns and markets.
#include "gm_intern.h"
