#include "game_script.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "d2_draw.h"
#include "gm.h"
#include "hst.h"
#include "init_start.h"
#include "main.h"
#include "main_game.h"
#include "main_round.h"
#include "main_state.h"
#include "pl_file.h"
#include "sv.h"
#include "sv_camera.h"
#include "sv_weather.h"
#include "tb.h"
#include "ui_script.h"

namespace {
ui_Player* g_player;

// A capture is reported with the frame's counts of cut and broken texts and,
// while a game runs, its time and the day's weather on lines of their own.
void PresentHook(void* user) {
  const int before = ui_PlayerCaptures(g_player);
  ui_PlayerPresentHook(user);
  if (ui_PlayerCaptures(g_player) == before) return;
  const char* file = ui_PlayerLastCapture(g_player);
  std::printf("capture %s clipped %d wrapped %d\n", file, d2_TextClipped, d2_TextWrapped);
  if (sv_GameActive) {
    std::printf("time %s round %d %02d:%02d:%02d\n", file, gm_CurrentTime.round, gm_CurrentTime.hour,
                gm_CurrentTime.minute, gm_CurrentTime.second);
    // The day's weather, so that a script can tell which hours rain or snow.
    std::printf("weather %s winter %d hours", file, static_cast<int>(sv_Weather.winter_kind));
    for (int32_t intensity : sv_Weather.intensity) std::printf(" %d", static_cast<int>(intensity));
    std::printf("\n");
  }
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
// The camera step places the town view's camera.
void PlaceCamera(const float pos[3], float pitch, float yaw) {
  const tp_vec at{pos[0], pos[1], pos[2]};
  sv_PlaceCamera(&at, pitch, yaw);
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
  ui_PlayerSetCamera(g_player, PlaceCamera);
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
  // A scripted run plays the same game every time: the new game's people are
  // drawn from a fixed seed, and each round's weather and history from a seed
  // of the game's round, not the clock, so that the frames a script spends
  // before a round's morning do not change that day.
  init_StartHk.seed_clock = [] { return 12345u; };
  main_RoundHk.now_ms = [] { return 14000u * static_cast<uint32_t>(gm_CurrentTime.round + 1); };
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
