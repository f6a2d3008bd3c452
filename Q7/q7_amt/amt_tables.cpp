#include "amt.h"
