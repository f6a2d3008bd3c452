// The cutscene types: the test scene, and the types whose scenes are not
// built yet, which refuse to start (a queued one is freed by the free
// command once it is ready).
#include <cstdio>

#include "cut_intern.h"
#include "err.h"

namespace {

// Decides nothing: the test scene's rounds only show the panel's frame.
void HumanTest(uint8_t*, void*) {}

int NotBuilt(uint8_t* rec) {
  char text[96];
  std::snprintf(text, sizeof text, "cut_StartCutscene(): cutscene type %i cannot be played", rec ? rec[CUT_TYPE] : -1);
  err_Log(__FILE__, __LINE__, text, 1);
  return 0;
}

}  // namespace

void cut_MainTest(uint8_t* rec) {
  cut_LoadScene("cutscene_nyra.ed3");
  cut_type(rec, nullptr);
  cut_type(rec, nullptr);
  cut_Wait(5);
  cut_UnloadScene();
}

void cut_RegisterTypes(void) {
  // Mode flags: 1 all participants decide at once (combat, auction).
  static const uint8_t kMode[CUT_TYPES] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0};
  cut_RegisterType(0, cut_MainTest, HumanTest, nullptr, nullptr, 0);
  for (int type = 1; type < CUT_TYPES; ++type) cut_RegisterType(type, nullptr, nullptr, nullptr, NotBuilt, kMode[type]);
}
