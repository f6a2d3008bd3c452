#include "game_script.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "d2_draw.h"
#include "hst.h"
#include "init_start.h"
#include "main.h"
#include "main_game.h"
#include "main_round.h"
#include "main_state.h"
#include "pl_file.h"
#include "sv.h"
#include "tb.h"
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
// Each autosave is told and kept in the current folder as
// "autosave_round<N>.SAV", so that a script's run can compare them later.
void Autosaved() {
  std::printf("autosave round %d\n", main_RoundCounter);
  std::fflush(stdout);
  char real[MAIN_PATH_MAX + 64];
  const std::string save = std::string(main_GfxPath) + "gamedata/saves/autosave.sav";
  if (!pl_RealPath(save.c_str(), real, sizeof real)) return;
  std::error_code ec;
  std::filesystem::copy_file(real, "autosave_round" + std::to_string(main_RoundCounter) + ".SAV",
                             std::filesystem::copy_options::overwrite_existing, ec);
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
  main_GameHk.autosaved = Autosaved;
  // The game's course lines, which a scripted run reads on stderr.
  main_GameHk.note = [](const char* line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
  };
  hst_Hk.shown = [](const char* date, const char*) {
    std::printf("history page %s\n", date);
    std::fflush(stdout);
  };
  // A scripted run plays the same game every time: the new game's people and
  // the round's weather are drawn from the stepped time base, not the clock.
  init_StartHk.seed_clock = [] { return 12345u; };
  main_RoundHk.now_ms = [] { return tb_Ticks.load() * 14u; };
  return 1;
}

void game_EndScript(void) {
  if (!g_player) return;
  main_GameHk.note = nullptr;
  sv_SetFrameInputHook(nullptr, nullptr);
  sv_SetFramePresentHook(nullptr, nullptr);
  ui_PlayerDestroy(g_player);
  g_player = nullptr;
}
