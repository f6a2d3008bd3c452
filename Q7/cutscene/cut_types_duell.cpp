// Cutscene the duel (type 4).
#include "cut_types.h"

void cut_RegisterDuell(void) {
  cut_RegisterType(4, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
}
