// types
#include "cut_intern.h"
