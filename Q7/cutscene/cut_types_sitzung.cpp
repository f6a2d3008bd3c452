// Cutscene the council session (type 1).
#include "cut_types.h"

void cut_RegisterSitzung(void) {
  cut_RegisterType(1, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
}
