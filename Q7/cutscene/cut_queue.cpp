// queue
#include "cut_intern.h"
