// scene
#include "cut_intern.h"
