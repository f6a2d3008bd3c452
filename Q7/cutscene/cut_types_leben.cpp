// Cutscene the execution, wedding, birth, funeral and bankruptcy (types 5 to 9).
#include "cut_types.h"

void cut_RegisterLeben(void) {
  cut_RegisterType(5, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
  cut_RegisterType(6, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
  cut_RegisterType(7, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
  cut_RegisterType(8, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
  cut_RegisterType(9, nullptr, nullptr, nullptr, cut_NotBuilt, 0);
}
