// The cutscene types' table: the test scene here, the others from their
// units; a type that cannot be played refuses to start (a queued one is
// freed by the free command once it is ready).
#include <cstdio>

#include "cut_types.h"
#include "err.h"

namespace {

// Decides nothing: the test scene's rounds only show the panel's frame.
void HumanTest(uint8_t*, void*) {}

}  // namespace

int cut_NotBuilt(uint8_t* rec) {
  char text[96];
  std::snprintf(text, sizeof text, "cut_StartCutscene(): cutscene type %i cannot be played", rec ? rec[CUT_TYPE] : -1);
  err_Log(__FILE__, __LINE__, text, 1);
  return 0;
}

void cut_MainTest(uint8_t* rec) {
  cut_LoadScene("cutscene_nyra.ed3");
  cut_type(rec, nullptr);
  cut_type(rec, nullptr);
  cut_Wait(5);
  cut_UnloadScene();
}

void cut_RegisterTypes(void) {
  // Combat (3) registers itself when its module starts (cmb_Init); a program
  // without it refuses the type.
  cut_RegisterType(0, cut_MainTest, HumanTest, nullptr, nullptr, 0);
  cut_RegisterType(3, nullptr, nullptr, nullptr, cut_NotBuilt, 1);
  cut_RegisterSitzung();
  cut_RegisterProzess();
  cut_RegisterDuell();
  cut_RegisterLeben();
  cut_RegisterAuktion();
}
