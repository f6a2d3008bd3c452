#include "game_script.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "d2_draw.h"
#include "main.h"
#include "sv.h"
#include "ui_script.h"

namespace {
ui_Player* g_player;

// A capture is reported with the frame's counts of cut and broken texts.
void PresentHook(void* user) {
  const int before = ui_PlayerCaptures(g_player);
  ui_PlayerPresentHook(user);
  if (ui_PlayerCaptures(g_player) == before) return;
  std::printf("capture %s clipped %d wrapped %d\n", ui_PlayerLastCapture(g_player), d2_TextClipped, d2_TextWrapped);
  std::fflush(stdout);
}
}  // namespace

int game_StartScript(void) {
  const char* path = std::getenv("ZARNE_INPUT_SCRIPT");
  if (!path || !*path) return 1;
  std::vector<ui_Step> steps;
  std::string why;
  if (!ui_LoadProgramScript(path, &steps, &why)) {
    std::fprintf(stderr, "%s: %s\n", path, why.c_str());
    return 0;
  }
  g_player = ui_PlayerCreate(steps);
  sv_SetFrameInputHook(ui_PlayerInputHook, g_player);
  sv_SetFramePresentHook(PresentHook, g_player);
  main_SetScripted(1);
  return 1;
}

void game_EndScript(void) {
  if (!g_player) return;
  sv_SetFrameInputHook(nullptr, nullptr);
  sv_SetFramePresentHook(nullptr, nullptr);
  ui_PlayerDestroy(g_player);
  g_player = nullptr;
}
