#include "gm_intern.h"
