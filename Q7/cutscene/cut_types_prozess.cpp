// Cutscene trial and torture (type 2).
#include "cut_types.h"

void cut_RegisterProzess(void) {
  cut_RegisterType(2, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
}
