// gamerun: the game program plays a new game alone on a prepared city save,
// without a window and without a player at the controls.
//
//   gamerun [--rounds N] [--counter C] [--city NAME] [--seed S] [--history M] [--work DIR]
//   gamerun --load FILE [--rounds N] [--work DIR]
//   gamerun --host PLAYERS|--join ADDRESS --port P [--name FIRST] [--resume BASE] [--rounds N] [--work DIR]
//   gamerun --search [--work DIR]
//
// Opens the program as the game does, but with its own settings file in
// the work folder DIR, whose graphics folder is a copy of the sample one with
// an empty "gamedata/saves/": the run's saves stay in DIR. DIR is made when
// missing; an empty one, or one an earlier run made, is taken, any other
// refused. Without --work the folder is a fresh one under $TMPDIR (else
// /tmp), removed after a passing run and named on stderr after a failing one.
// The new game's player is a preset one; the window is offscreen, the
// days enter the town and end at once, the round's parchments are confirmed with Return and the
// world's round does not pause; no town animals walk. The round counter
// starts at C (default 1); the new game's people are drawn from seed S
// (default 12345); the town history runs in mode M (default 1, the real
// history). With --load the game saved in FILE goes on instead (copied into
// the run's saves first).
// --host hosts a new network game for PLAYERS players (the host library
// in this process), --join joins the one at ADDRESS; both on port P, the
// character a preset one named FIRST ("Der Wichtelmann" by default). With
// --resume the network save BASE.SAV (and the host's BASE.SRV) is copied
// into the run's network saves and the game resumed from it.
// --search listens for the games announced on this machine's network as the
// search menu does, prints a line "search new|resumed CITY PLAYERS ADDRESS"
// for each game the menu lists among new or resumed ones, and ends.
// It prints
//   autosave round R      after each autosave (R the round counter)
//   hashes round R S=H..  at each network autosave's request: each section's
//                         hash without what this machine holds for itself
//   history page D        for each history entry shown (D its date, in the
//                         terminal's encoding)
//   rounds N counter C    at the end: the rounds played and the counter
//   save-load-save same   (or "differ: section N NAME at OFFSET") at the
//                         end: the game saved, loaded and saved again
// and on stderr the game's course lines (main_Note: the loaded game, the
// network start, the network game's end).
// Exit 0 when the game ran and both saves are the same.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gm.h"
#include "gm_beruf.h"
#include "hst.h"
#include "init_city.h"
#include "init_network.h"
#include "init_start.h"
#include "init_stadt.h"
#include "ls.h"
#include "ls_intern.h"
#include "cm.h"
#include "main.h"
#include "main_game.h"
#include "main_menu.h"
#include "main_network.h"
#include "main_newgame.h"
#include "main_round.h"
#include "menu_save.h"
#include "pl_input.h"
#include "pl_profile.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "sv.h"
#include "sv_weather.h"
#include "tb.h"
#include "term_text.h"
#include "vfs.h"
#include "work_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKeyReturn = 28, kKeyEscape = 1;
constexpr int kReturnEvery = 8;  // frames between two presses of Return

int g_rounds_wanted = 3;
int g_history = HST_REAL;
std::string g_load;
uint32_t g_seed = 12345;
int g_rounds = 0;
int g_frame = 0;
bool g_same = false;
std::string g_work;
// The network game: players to host (0: none), the address to join.
int g_host = 0;
std::string g_join, g_name = "Der Wichtelmann", g_resume;
int g_port = 0;
bool g_search = false;
bool g_ended = false;  // the game is over: Escape closes the end's message

// One tick a frame; now and then Return confirms what waits for it.
void InputHook(void*) {
  if (tb_IsManual()) tb_TimerProc();
  const int phase = g_frame++ % kReturnEvery;
  pl_InputSetInjectMode(PL_INJECT_QUEUE);
  const int key = g_ended ? kKeyEscape : kKeyReturn;
  if (phase == 0) pl_InputInjectKey(key, 1);
  if (phase == 1) pl_InputInjectKey(key, 0);
}

bool g_round_saved = false;  // this round's network autosave request ran here

bool Network() { return g_host > 0 || !g_join.empty(); }

// The day enters the town, as the town view does first, and ends at once;
// in a network game it lasts, as a played day does, until this round's
// autosave is written here. (A day that ended at once could take a machine
// into the round end's sync, where no save is made, while the host waited
// for its save's answer.) A resumed round makes no autosave.
void Day() {
  init_EnterStadt();
  if (!Network() || (main_GameMode & (GMODE_LOAD | GMODE_RESUME))) return;
  std::printf("day %d\n", main_RoundCounter);
  while (!g_round_saved || cm_GetNetSaveRequest(nullptr, nullptr) || sv_PendingSave.pending) {
    if (main_GameOver || main_Quit || cm_IsAbort() || cm_HostSilent(pl_TimeMs())) return;
    MASTER(nullptr, MF_WORD_WAIT);
  }
  std::printf("day %d saved\n", main_RoundCounter);
}

void Autosaved() { std::printf("autosave round %d\n", main_RoundCounter); }

// The autosave's request at its place in the command stream: the model as
// every machine holds it there, saved aside and hashed. (The save itself
// follows in a later frame, after commands that may have come since.)
void AutosaveRequested(int32_t slot) {
  if (slot != 0) return;
  g_round_saved = true;
  const char* file = "Gamedata\\Saves\\gamerun_watch.SAV";
  ls_SectionHashes h{};
  if (!ls_SaveGame(file, "watch", LS_FLAG_SAVE | LS_FLAG_NETWORK) || !ls_HashGame(file, &h)) {
    std::printf("hashes round %d failed: %s\n", main_RoundCounter, ls_CompareError());
    return;
  }
  std::string line = "hashes round " + std::to_string(main_RoundCounter);
  for (int i = 0; i < h.count; ++i) {
    char one[64];
    std::snprintf(one, sizeof one, " %s=%08x", h.name[i], h.hash[i]);
    line += one;
  }
  std::printf("%s\n", line.c_str());
}

// The network character: a preset one, no form.
int PresetCharacter(Spieler* rec, char* family) {
  std::snprintf(rec->vorname, sizeof rec->vorname, "%s", g_name.c_str());
  std::snprintf(rec->name, sizeof rec->name, "%s", family);
  rec->alter = MAIN_PLAYER_AGE;
  rec->farbe = MAIN_WAPPEN_FIRST;
  rec->geschlecht = 0;
  rec->konfession = 0;
  rec->beruf = static_cast<uint8_t>(gm_GetBerufFromKlasseStufe(1, 1));
  return 1;
}

void RoundDone() {
  g_round_saved = false;
  if (++g_rounds >= g_rounds_wanted) main_GameOver = 1;
}

// The game saved, loaded and saved again gives the same file.
void GameEnd() {
  g_ended = true;
  if (Network()) {
    g_same = g_rounds >= g_rounds_wanted;
    return;
  }
  const char* a = "Gamedata\\Saves\\gamerun_a.SAV";
  const char* b = "Gamedata\\Saves\\gamerun_b.SAV";
  // The town as the next day shows it, as a load sets it: the season's
  // floor and the light of this hour.
  init_EnterStadt();
  sv_UpdateDaylight(&gm_CurrentTime);
  if (!ls_SaveGame(a, "gamerun", LS_FLAG_SAVE) || !ls_LoadGame(a) || !ls_SaveGame(b, "gamerun", LS_FLAG_SAVE)) {
    std::printf("save-load-save failed\n");
    return;
  }
  // Compared as the network game's machines compare theirs: every section
  // but what a machine holds for itself (its characters' run-time records,
  // its local player).
  ls_Comparison c{};
  if (!ls_CompareGames(a, b, &c)) {
    std::printf("save-load-save failed: %s\n", ls_CompareError());
    return;
  }
  g_same = c.same != 0;
  if (g_same)
    std::printf("save-load-save same\n");
  else
    std::printf("save-load-save differ: section %d %s at %ld\n", c.section, c.name ? c.name : "?", c.offset);
}

// A folder path of the settings, taken from the program's folder when relative.
std::string SettingPath(const char* key, const char* def, const std::string& program, const std::string& ini) {
  char value[512];
  pl_GetProfileString("General", key, def, value, sizeof value, ini.c_str());
  std::string v = value;
  for (char& c : v)
    if (c == '\\') c = '/';
  fs::path p = v;
  if (p.is_relative()) p = fs::path(program) / p;
  std::error_code ec;
  const fs::path c = fs::weakly_canonical(p, ec);
  return (ec ? p : c).string() + "/";
}

// The entries of `from` but `skip` (any case) copied into `to`, which is new.
bool CopyFolder(const fs::path& from, const fs::path& to, const char* skip, std::string* why) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return *why = work_Why("cannot make", to, ec), false;
  fs::directory_iterator it(from, ec), end;
  if (ec) return *why = work_Why("cannot read the graphics folder", from, ec), false;
  for (; it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == skip) continue;
    try {
      fs::copy(it->path(), to / it->path().filename(), fs::copy_options::recursive);
    } catch (const fs::filesystem_error& e) {
      const fs::path& what = e.path1().empty() ? it->path() : e.path1();
      return *why = work_Why("cannot copy", what, e.code()) +
                    (e.path2().empty() ? std::string() : " (to " + e.path2().string() + ")"),
             false;
    }
  }
  if (ec) return *why = work_Why("cannot read the graphics folder", from, ec), false;
  return true;
}

// DIR/gfx: a copy of the sample graphics folder (the file tree follows no
// link out of its root) with an empty "gamedata/saves".
bool MirrorGfx(const fs::path& gfx, const fs::path& to, std::string* why) {
  if (!CopyFolder(gfx, to, "gamedata", why) || !CopyFolder(gfx / "gamedata", to / "gamedata", "saves", why))
    return false;
  std::error_code ec;
  fs::create_directories(to / "gamedata" / "saves", ec);
  if (ec) return *why = work_Why("cannot make", to / "gamedata" / "saves", ec), false;
  return true;
}

bool PrepareWork(std::string* why) {
  char module[1024];
  pl_ModulePath(module, sizeof module);
  const std::string program = fs::path(module).parent_path().string();
  const std::string ini = program + "/game.ini";
  const std::string gfx = SettingPath("GfxPath", "../gamedata/gfx/", program, ini);
  const std::string game = SettingPath("GamePath", "../gamedata/game/", program, ini);
  const std::string movie = SettingPath("MoviePath", "../gamedata/movie/", program, ini);
  if (!MirrorGfx(gfx, fs::path(g_work) / "gfx", why)) return false;
  const std::string own = g_work + "/game.ini";
  std::error_code ec;
  fs::copy_file(ini, own, ec);
  if (ec) return *why = work_Why("cannot copy the settings file", ini, ec) + " to " + own, false;
  pl_WriteProfileString("General", "GfxPath", (g_work + "/gfx/").c_str(), own.c_str());
  pl_WriteProfileString("General", "GamePath", game.c_str(), own.c_str());
  pl_WriteProfileString("General", "MoviePath", movie.c_str(), own.c_str());
  // No town animals: they are no part of the game's state, and a load does
  // not bring them back.
  pl_WriteProfileString("Gfx", "details", "0", own.c_str());
  // A network game stays on this machine: announcements go to loopback.
  pl_WriteProfileString("Network", "Broadcast", "127.255.255.255", own.c_str());
  if (g_port > 0) pl_WriteProfileString("Network", "Port", std::to_string(g_port).c_str(), own.c_str());
  main_SetSettingsFile(own.c_str());
  return true;
}

}  // namespace

static int Run(int argc, char** argv, WorkDir* dir) {
  std::string city = "Augsburg";
  int counter = 1;
  for (int i = 1; i < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--search") {
      g_search = true;
      --i;
      continue;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--rounds" && v)
      g_rounds_wanted = std::atoi(v);
    else if (a == "--counter" && v)
      counter = std::atoi(v);
    else if (a == "--city" && v)
      city = v;
    else if (a == "--work" && v)
      g_work = v;
    else if (a == "--load" && v)
      g_load = v;
    else if (a == "--history" && v)
      g_history = std::atoi(v);
    else if (a == "--host" && v)
      g_host = std::atoi(v);
    else if (a == "--join" && v)
      g_join = v;
    else if (a == "--port" && v)
      g_port = std::atoi(v);
    else if (a == "--resume" && v)
      g_resume = v;
    else if (a == "--name" && v)
      g_name = v;
    else if (a == "--seed" && v)
      g_seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else
      return std::fprintf(stderr, "usage: gamerun [--rounds N] [--counter C] [--city NAME] [--seed S] [--history M] [--work DIR]\n"
                                "       gamerun --load FILE [--rounds N] [--work DIR]\n"
                                "       gamerun --host PLAYERS|--join ADDRESS --port P [--name FIRST] [--resume BASE] [--rounds N] [--work DIR]\n"), 2;
  }
  if (Network() && (g_port <= 0 || g_port > 65535 || g_host > 8 || (g_host > 0 && !g_join.empty())))
    return std::fprintf(stderr, "gamerun: a network game hosts 1 to 8 players or joins, on a port\n"), 2;
  if (g_rounds_wanted < 1 || counter < 1) return std::fprintf(stderr, "gamerun: rounds and counter start at 1\n"), 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string why;
  if (!(g_work.empty() ? dir->MakeTemp("gamerun", &why) : dir->Claim(g_work, &why)))
    return std::fprintf(stderr, "gamerun: %s\n", why.c_str()), 1;
  g_work = dir->path();
  if (!PrepareWork(&why)) return std::fprintf(stderr, "gamerun: %s\n", why.c_str()), 1;
  // The file tree lists its folders when it opens: the saved game is there first.
  if (!g_load.empty()) {
    std::error_code ec;
    fs::copy_file(g_load, fs::path(g_work) / "gfx" / "gamedata" / "saves" / fs::path(g_load).filename(), ec);
    if (ec) return std::fprintf(stderr, "gamerun: %s\n", work_Why("cannot copy", g_load, ec).c_str()), 1;
  }
  if (!g_resume.empty()) {
    if (!Network()) return std::fprintf(stderr, "gamerun: only a network game resumes\n"), 2;
    const fs::path net = fs::path(g_work) / "gfx" / "gamedata" / "network";
    std::error_code ec;
    fs::create_directories(net, ec);
    if (ec) return std::fprintf(stderr, "gamerun: %s\n", work_Why("cannot make", net, ec).c_str()), 1;
    for (const char* ext : {".SAV", ".SRV"}) {
      const fs::path from = g_resume + ext;
      if (fs::exists(from)) fs::copy_file(from, net / from.filename(), ec);
      if (ec) return std::fprintf(stderr, "gamerun: %s\n", work_Why("cannot copy", from, ec).c_str()), 1;
    }
  }
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("XDG_RUNTIME_DIR", g_work.c_str(), 1);
  setenv("XDG_CONFIG_HOME", g_work.c_str(), 1);

  main_SetScripted(1);
  sv_SetFrameInputHook(InputHook, nullptr);
  if (main_Start("DIRECTWINDOW") != 0) return std::fprintf(stderr, "gamerun: the program did not open\n"), 1;
  if (g_search) {
    nt_SessionEntry entries[MAIN_ANNOUNCE_MAX];
    const int n = main_NetworkHooks.collect ? main_NetworkHooks.collect(MAIN_ANNOUNCE_PORT, MAIN_ANNOUNCE_MS, entries,
                                                                       MAIN_ANNOUNCE_MAX, main_FilterAnnouncement)
                                            : 0;
    for (int k = 0; k < n && k < MAIN_ANNOUNCE_MAX; ++k)
      for (int resumed = 0; resumed < 2; ++resumed)
        if (main_ListsGame(&entries[k], resumed)) {
          const main_StartBlockT b = main_EntryBlock(&entries[k]);
          std::printf("search %s %s %d %s\n", resumed ? "resumed" : "new",
                      term_Text(std::string_view(b.city, strnlen(b.city, 31))).c_str(), b.players, entries[k].Address);
        }
    std::printf("search done\n");
    main_Shutdown();
    return 0;
  }
  main_GameHk.day = Day;
  main_GameHk.autosaved = Autosaved;
  main_GameHk.round_done = RoundDone;
  main_GameHk.game_end = GameEnd;
  main_GameHk.first_counter = counter;
  main_GameHk.note = [](const char* line) { std::fprintf(stderr, "%s\n", line); };
  init_StartHk.seed_clock = [] { return g_seed; };
  main_RoundSleeps = 0;
  hst_Hk.shown = [](const char* date, const char*) { std::printf("history page %s\n", term_Text(date).c_str()); };
  // The player: a profession preset, as the wizard's short way gives it.
  main_Player = main_PlayerChoices{};
  std::snprintf(main_Player.vorname, sizeof main_Player.vorname, "Jakob");
  std::snprintf(main_Player.name, sizeof main_Player.name, "Hammer");
  main_Player.alter = MAIN_PLAYER_AGE;
  main_Player.wappen = MAIN_WAPPEN_FIRST;
  main_Player.beruf = gm_GetBerufFromKlasseStufe(1, 1);
  main_TakeProfessionPreset();
  main_Difficulty = 0;
  std::snprintf(main_CityName, sizeof main_CityName, "%s", city.c_str());
  main_GameMode = GMODE_NEW | GMODE_ALONE;
  hst_SetMode(static_cast<uint8_t>(g_history));
  if (!g_load.empty()) {
    std::snprintf(menu_LoadPath, sizeof menu_LoadPath, "Gamedata\\Saves\\%s",
                  fs::path(g_load).filename().string().c_str());
    main_GameMode = GMODE_LOAD | GMODE_ALONE;
  }
  if (Network()) {
    main_GamePort = g_port;
    main_PlayerCount = static_cast<uint8_t>(g_host > 0 ? g_host : 2);
    main_MissionChoice = MAIN_MISSION_UNSET;
    init_NetworkHooks.character = PresetCharacter;
    cm_SessionHk.net_save_requested = AutosaveRequested;
    main_GameMode = GMODE_NEW | GMODE_NETWORK;
    if (!g_resume.empty()) {
      const std::string name = fs::path(g_resume).filename().string();
      std::snprintf(main_NetworkGamePath, sizeof main_NetworkGamePath, "%s", name.c_str());
      main_GameMode = GMODE_NETWORK | GMODE_RESUME;
      static ls_Header h;
      const std::string file = "gamedata/network/" + name + ".SAV";
      t_vfs_file* f = vfs_Tfopen(file.c_str(), "rb", vfs_GetRoot());
      const int read = f && ls_ReadHeader(f, &h);
      if (f) vfs_fclose(f);
      if (!read || h.menschen < 1 || h.menschen > MAIN_BLOCK_PLAYERS)
        return std::fprintf(stderr, "gamerun: %s holds no network game\n", file.c_str()), 1;
      main_PlayerCount = h.menschen;
      if (g_host > 0) {
        main_GameMode |= GMODE_HOST;
        std::snprintf(main_HostAddress, sizeof main_HostAddress, "127.0.0.1");
        main_SetResumedBlock(&h, name.c_str(), g_port);
      } else {
        std::snprintf(main_HostAddress, sizeof main_HostAddress, "%s", g_join.c_str());
      }
    } else if (g_host > 0) {
      main_GameMode |= GMODE_HOST;
      std::snprintf(main_HostAddress, sizeof main_HostAddress, "127.0.0.1");
      std::snprintf(main_NetworkGamePath, sizeof main_NetworkGamePath, "%s/%s.net", INIT_CITY_DIR, city.c_str());
      main_SetNewGameBlock(city.c_str(), g_host, g_port);
    } else {
      std::snprintf(main_HostAddress, sizeof main_HostAddress, "%s", g_join.c_str());
      main_NetworkGamePath[0] = 0;
    }
  }
  main_NextGame = 1;
  main_RunGame(0);
  if (!g_load.empty() && ls_LastError()[0]) std::printf("load: %s\n", term_Text(ls_LastError()).c_str());
  std::printf("rounds %d counter %d\n", g_rounds, main_RoundCounter);
  sv_SetFrameInputHook(nullptr, nullptr);
  main_Shutdown();
  return g_same ? 0 : 1;
}

int main(int argc, char** argv) {
  WorkDir dir;
  const int rc = Run(argc, argv, &dir);
  if (rc != 0 && dir.temporary()) {
    dir.Keep();
    std::fprintf(stderr, "gamerun: the run's folder stays in %s\n", dir.path().c_str());
  }
  return rc;
}
