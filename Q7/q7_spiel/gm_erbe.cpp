#include "gm_intern.h"

int gm_ChangePlayerIdentity(int32_t, int32_t) { return -1; }
