// Office commands: applications (68), changes of holder and status (69) and
// exchanges (92).
#include "amt.h"
#include "cm.h"
#include "cm_intern.h"
