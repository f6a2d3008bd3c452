// Cutscene the auction and the salon (types 10 and 11).
#include "cut_types.h"

void cut_RegisterAuktion(void) {
  cut_RegisterType(10, nullptr, nullptr, nullptr, cut_NotBuilt, 1);
  cut_RegisterType(11, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
}
