// The running game clock and the preloaded sound banks.
#include "main_clock.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "gm.h"
#include "main_settings.h"
#include "main_state.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "sb.h"
#include "tb.h"

namespace {
// Keeps a game clock that a timer function moves on, and a table of sound banks loaded from a list
// file. Each access to g_clock here takes this lock, and main_GameClockProc holds it while it
// runs, so it must not call the clock's getter or setter. The banks are not covered by the lock.
std::mutex g_clock_lock;
GameTime g_clock;

// Filled in the order of the list; a bank that failed to load leaves a null in its slot.
Samplebank* g_preloaded[MAIN_PRELOAD_SLOTS];
}  // namespace

void main_GetGameClock(GameTime* out) {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  *out = g_clock;
}

void main_SetGameClock(const GameTime* t) {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  g_clock = *t;
}

void main_GameClockProc(void) {
  std::lock_guard<std::mutex> lock(g_clock_lock);
  // The day ends at 23:00 until the round loop moves the time on; the tutorial goes on.
  if ((g_clock.hour >= 23 || gm_CurrentTime.hour >= 23) && !(main_GameMode & GMODE_TUTORIAL)) return;
  // A speed outside the menu's 0..160 steps as the nearest end: never
  // backwards; the advance-game panel's speed runs as it is.
  const int speed =
      menu_Opt.speed == MENU_SPEED_ADVANCE ? MENU_SPEED_ADVANCE : menu_Clamp(menu_Opt.speed, 0, MENU_SPEED_MAX);
  // Game seconds for one call: speed 0 gives 50, and speed 160 gives 150, added as 2 minutes 30
  // seconds.
  const int s = static_cast<int>((speed * 0.00625 + 0.5) * 100);
  gm_AddGameTime(&g_clock, s / 3600, (s % 3600) / 60, s % 60);
}

void main_PauseGameClock(int pause) { tb_PauseFunction(main_GameClockProc, pause); }

void main_SpeechBankPath(const char* file, char* out, size_t size) {
  char local[MAIN_PATH_MAX + 128];
  std::snprintf(local, sizeof local, "%ssfx/sprache_%s/%s", main_GamePath, main_Language, file);
  // Opened only to see whether the file exists.
  if (FILE* f = pl_fopen(local, "rb")) {
    std::fclose(f);
    std::snprintf(out, size, "sprache_%s/%s", main_Language, file);
  } else {
    std::snprintf(out, size, "sprache/%s", file);
  }
}

int main_PreloadSound(const char* list_path) {
  // A second list replaces the first without keeping its banks loaded.
  main_FreeSound();
  FILE* f = list_path ? pl_fopen(list_path, "r") : nullptr;
  if (!f) {
    pl_MessageBox(nullptr, "main_PreloadSound(): Could not open sound-definition!", "Error",
                  PL_MB_OK | PL_MB_ICONWARNING);
    return 0;
  }
  int used = 0;
  int result = 1;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    // Skips a line with // anywhere in it, even behind an include.
    if (std::strstr(line, "//")) continue;
    const char* inc = std::strstr(line, "#include");
    if (!inc) continue;
    const char* open = std::strchr(inc, '"');
    const char* close = open ? std::strchr(open + 1, '"') : nullptr;
    // A missing quote or an include beyond the 96 slots ends the reading with 0; banks loaded so
    // far stay.
    if (!close || used == MAIN_PRELOAD_SLOTS) {
      result = 0;
      break;
    }
    const std::string name(open + 1, close);
    Samplebank* bank;
    if (strncasecmp(name.c_str(), "sprache\\", 8) == 0) {
      char path[MAIN_PATH_MAX];
      // The 8 characters of the folder prefix are dropped, so "sprache\a.sbf" is looked up as
      // a.sbf.
      main_SpeechBankPath(name.c_str() + 8, path, sizeof path);
      bank = sb_LoadSampleBank(path, 0);
    } else {
      bank = sb_LoadSampleBank(name.c_str(), 0);
    }
    g_preloaded[used++] = bank;
  }
  std::fclose(f);
  return result;
}

void main_FreeSound(void) {
  for (Samplebank*& bank : g_preloaded) {
    if (bank) sb_UnloadSampleBank(bank);
    // Cleared so that main_PreloadSound can call this before each list, even with nothing loaded.
    bank = nullptr;
  }
}

Samplebank* main_PreloadedBank(int slot) {
  return slot >= 0 && slot < MAIN_PRELOAD_SLOTS ? g_preloaded[slot] : nullptr;
}
