// A running game: the game's state reset, the town set up or loaded, the
// round loop around the local players' days, the autosave, and the end.
#include "main_game.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "amt.h"
#include "anm.h"
#include "ch.h"
#include "ch_walk.h"
#include "cm.h"
#include "cut.h"
#include "d2_input.h"
#include "d2_text.h"
#include "d3.h"
#include "d3_scene.h"
#include "d3snd.h"
#include "ecmd.h"
#include "d3t.h"
#include "err.h"
#include "evt.h"
#include "gm.h"
#include "he_events.h"
#include "he_table.h"
#include "hst.h"
#include "init_interior.h"
#include "init_network.h"
#include "init_stadt.h"
#include "init_start.h"
#include "init_tag.h"
#include "lc_location.h"
#include "ls.h"
#include "main.h"
#include "main_menu.h"
#include "main_network.h"
#include "main_newgame.h"
#include "main_round.h"
#include "main_settings.h"
#include "menu_options.h"
#include "menu_save.h"
#include "msx.h"
#include "nt.h"
#include "pl_file.h"
#include "pl_module.h"
#include "pl_profile.h"
#include "pl_time.h"
#include "sb.h"
#include "sim.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_hotkeys.h"
#include "sv_hud.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "sv_weather.h"
#include "tb.h"

uint16_t main_LocalPlayer = 0xFFFF;
int main_EarlierPlayers = 0;
int main_GamePort = 7531;

main_GameHooksT main_GameHk = {lc_HandleStadt, nullptr, nullptr, nullptr, 1, nullptr};

void main_Note(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  ERR_LOG(line, 0x008);
  if (main_GameHk.note) main_GameHk.note(line);
}

namespace {

constexpr int kRounds = 800;              // the loop ends when the counter reaches it
constexpr uint32_t kLoopFlags = MF_WORD_WAIT;  // 0x20007
constexpr uint32_t kWaitFlags = MF_WORD_WAIT;
constexpr uint32_t kLoadFailFlags = 0x46086;
constexpr uint32_t kCouncilFlags = MF_WORD_MENU;  // 0x24087
constexpr unsigned kClockDivider = 71;
constexpr int kTextLoadFailed = 6362;
constexpr int kTextLoadingAlone = 109, kTextLoadingNet = 6339, kTextLoading = 108;
constexpr int kCutCouncil = 1;
constexpr int kModeHuman = 6, kModeRemote = 7;
const char kAutosave[] = "Gamedata\\Saves\\Autosave.SAV";

// The banks a game holds beside the water ambience's, loaded at its start.
struct Bank {
  const char* name;
  int flag;
};
constexpr Bank kGameBanks[] = {{"natur\\wind.sbf", 0},          {"natur\\blitzunddonner.sbf", 0},
                               {"objekte\\buecher.sbf", 0},     {"objekte\\TuerenUndRaeume.sbf", 0},
                               {"objekte\\Transporter.sbf", 0}, {CH_STEP_BANK, 1}};
constexpr size_t kGameBankCount = sizeof kGameBanks / sizeof kGameBanks[0];
constexpr size_t kStepBank = kGameBankCount - 1;  // the walkers' footsteps
Samplebank* g_banks[kGameBankCount];
tp_stockobject* g_book;

// ---- the host library -------------------------------------------------------------------
constexpr int kTextHostFailed = 6337, kTextNetFailed = 6338;
constexpr int kTextGameEnded = 14467, kTextOtherEnded = 14468;
constexpr uint32_t kHostFailFlags = 0x66087;
constexpr uint32_t kHostStartMs = 5000;
// How long a hosting game goes on trying to reach its own host library.
constexpr uint32_t kHostConnectMs = 30000;
// Loaded by the first hosted game and kept: a second hosted game of the run
// calls Init again after the first one's Exit.
pl_Module* g_host = nullptr;
bool g_host_running = false;
bool g_broadcast = false;

using HostInit = int (*)(void*);
using HostExit = void (*)(void);

// The host library from [Network] Server started with the start block, then
// the announcement socket; false after the failure box.
bool StartHost() {
  char path[MAIN_PATH_MAX];
  pl_GetProfileString("Network", "Server", "Server\\Server.dll", path, sizeof path, main_SettingsFile);
  const bool loaded_now = g_host == nullptr;
  if (!g_host) g_host = pl_ModuleOpen(path);
  if (!g_host) main_Note("main_RunGame: no host library %s: %s", path, pl_ModuleError());
  const auto init = g_host ? reinterpret_cast<HostInit>(pl_ModuleSymbol(g_host, "Init")) : nullptr;
  if (init && init(&main_StartBlock)) {
    g_host_running = true;
    // The host's own start; the window stays alive meanwhile.
    const uint32_t until = pl_TimeMs() + kHostStartMs;
    while (static_cast<int32_t>(until - pl_TimeMs()) > 0 && !main_Quit) MASTER(nullptr, kWaitFlags);
    nt_OpenBroadcast(MAIN_ANNOUNCE_PORT);
    g_broadcast = true;
    return true;
  }
  // A library that an earlier game started may still run its session's
  // thread: only one loaded by this call is freed.
  if (g_host && loaded_now) {
    pl_ModuleClose(g_host);
    g_host = nullptr;
  }
  sv_MessageBox(kTextHostFailed, static_cast<int>(kHostFailFlags));
  main_NextGame = 0;
  main_GameOver = 1;
  return false;
}

// The network's end of a game: the announcement socket, the connection and
// the host's session.
void EndNetwork() {
  if (g_broadcast) nt_CloseBroadcast();
  g_broadcast = false;
  nt_Disconnect();
  if (g_host_running && g_host)
    if (const auto exit_func = reinterpret_cast<HostExit>(pl_ModuleSymbol(g_host, "Exit"))) exit_func();
  g_host_running = false;
}

bool Alone() { return !(main_GameMode & GMODE_NETWORK); }
// The host's role flag: this machine runs the town's simulation.
bool SimMachine() { return (cm_GetNetRoleFlags() & 0x08) != 0; }
bool LoadedOrResumed() { return (main_GameMode & (GMODE_LOAD | GMODE_RESUME)) != 0; }

void Wait(int request) {
  if (request >= 0) sv_WaitForRequest(request, kWaitFlags);
}

// System message 3: the time of day 6:00:00 of the current round.
void RequestMorning() {
  const GameTime t{gm_CurrentTime.round, 6, 0, 0};
  Wait(cm_RequestSysMessage(3, &t, sizeof t));
}

// Game ticks of 30 minutes until the hour is 23 or later.
void TicksToNight() {
  while (gm_CurrentTime.hour < 23 && !main_GameOver && !main_Quit) {
    GameTime t = gm_CurrentTime;
    gm_AddGameTime(&t, 0, 30, 0);
    const int r = cm_RequestGameTick(&t);
    if (r < 0) break;
    Wait(r);
    if (gm_CompareTime(&gm_CurrentTime, &t) < 0) break;  // a refused tick moves nothing
  }
}

// The local player of the loop and of the model, one and the same.
void SetLocalPlayer(uint16_t slot) {
  main_LocalPlayer = slot;
  if (slot != 0xFFFF) gm_LocalPlayerSlot = slot;
}

// The first person of player mode 6 from `from` upwards, 0xFFFF none.
uint16_t NextHuman(int from) {
  for (int s = from < 0 ? 0 : from; s < GM_MAX_SPIELER; ++s)
    if (gm_Spieler[s].slot != GM_FREE_SLOT && gm_Spieler[s].playermode == kModeHuman) return static_cast<uint16_t>(s);
  return 0xFFFF;
}

int HumansBelow(int slot) {
  int n = 0;
  for (int s = 0; s < slot && s < GM_MAX_SPIELER; ++s)
    n += gm_Spieler[s].slot != GM_FREE_SLOT && gm_Spieler[s].playermode == kModeHuman;
  return n;
}

bool Alive(const Spieler& p) { return p.slot != GM_FREE_SLOT && p.vitalitaet > 0; }

void StartMoney() {
  const int town = gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE ? gm_AktStadt : 0;
  const int amount = gm_Waehrung2Credits(main_StartMoney(main_Difficulty, main_MoMoney), town);
  for (const Spieler& p : gm_Spieler)
    if (Alive(p) && (p.playermode == kModeHuman || p.playermode == kModeRemote))
      Wait(cm_RequestMoveCredits(p.id, -1, town, amount));
}

bool LoadFailed() {
  sv_MessageBox(kTextLoadFailed, static_cast<int>(kLoadFailFlags));
  main_GameOver = 1;
  main_EndGame();
  main_CloseLoadingScreen();
  return false;
}

// The town of a new game alone: the prepared city save, the player and the
// town's people, the town prepared and its market stocked.
bool SetUpNewTown() {
  const char* city = main_CityName[0] ? main_CityName : main_StartCity;
  char path[96];
  std::snprintf(path, sizeof path, "%s/%s.cty", "gamedata/cities", city);
  // A town whose prepared save does not load is reported, and the menu comes
  // back, instead of the program ending without a word.
  if (!menu_CityNameIsSafe(city) || !ls_LoadGame(path)) return LoadFailed();
  // The model keeps the wizard's difficulty for the game's rules and writes
  // it into every save's header.
  gm_SetDifficulty(main_Difficulty);
  main_CreateNewGamePlayer();
  init_StartDynastien(gm_AktStadt);
  init_PrepareStadt();
  init_FillMarkt(gm_AktStadt);
  main_SetLoadingProgress(0, 100);
  main_SetLoadingProgress(0, 100);
  return true;
}

bool LoadSavedGame() {
  main_Difficulty = menu_Opt.difficulty;
  const int ok = ls_LoadGame(menu_LoadPath);
  // Noted, so that a scripted run can tell which game it reached.
  main_Note("main_RunGame: mode 0x%02X %s: %s", static_cast<unsigned>(main_GameMode), menu_LoadPath,
            ok ? "loaded" : "not loaded");
  if (!ok) return LoadFailed();
  // The save's game level overwrites the options' difficulty.
  main_Difficulty = gm_GetDifficulty();
  sv_SetDayPhaseTimes(&gm_CurrentTime);
  return true;
}

// ---- the network game's start -----------------------------------------------------------
// The game socket to the host; false after the failure's note.
bool ConnectToHost() {
  if (nt_Connect(main_HostAddress, main_GamePort) >= 0) return true;
  // The library's own start (its model) may take longer than the 5 s on a
  // loaded machine: the hosting game tries again while its thread runs.
  if (g_host_running) {
    const uint32_t until = pl_TimeMs() + kHostConnectMs;
    while (static_cast<int32_t>(until - pl_TimeMs()) > 0 && !main_Quit) {
      const uint32_t next = pl_TimeMs() + 250;
      while (static_cast<int32_t>(next - pl_TimeMs()) > 0 && !main_Quit) {
        MASTER(nullptr, kWaitFlags);
        pl_SleepMs(5);
      }
      if (nt_Connect(main_HostAddress, main_GamePort) >= 0) return true;
    }
  }
  main_Note("main_RunGame: no connection to %s:%d", main_HostAddress, main_GamePort);
  return false;
}

// The network town: the saved game resumed or the new one started; false
// after the failure box, the game freed and the loading screen closed.
bool SetUpNetworkTown(bool connected) {
  // Every machine and the host play a network game at the same difficulty,
  // whatever game this program played before.
  gm_SetDifficulty(2);
  int rc = -1;
  if (connected)
    rc = (main_GameMode & GMODE_RESUME) || !(main_GameMode & GMODE_NEW) ? init_ResumeNetworkGame(main_NetworkGamePath)
                                                                        : init_NetworkGame(main_NetworkGamePath);
  main_Note("main_RunGame: mode 0x%02X: network start %d", static_cast<unsigned>(main_GameMode), rc);
  if (rc == INIT_NET_READY) {
    main_Difficulty = 2;
    return true;
  }
  sv_MessageBox(kTextNetFailed, 0);
  main_EndGame();
  main_CloseLoadingScreen();
  main_GameMode = 0;
  main_NextGame = 0;
  return false;
}

// The loaded game's view was inside a building: the jump back into it.
void ReenterSavedBuilding() {
  GebaeudeINST* g = gm_GetGebaeudeByID(ls_LastHeader.gebaeude_id);
  if (ls_LastHeader.gebaeude_id == -1 || !g) return;
  sv_SkipDraw = 2;
  const ObjekteINST* room = gm_GetObjektByID(ls_LastHeader.objekt_id);
  if (room && room->prot < GM_MAX_OBJ_PROT) {
    init_LoadObjektScene(room->prot);
    sv_QuickJump(g, lpObjektePROT[room->prot].kind, nullptr);
  } else {
    init_LoadGebaeudeScene(g->prot);
    sv_QuickJump(g, 0, nullptr);
  }
}

// The game's autosave, made at the start of each round.
void Autosave() {
  ls_SaveKind = 0;
  if (!Alone()) {
    // The hosting player's machine: behind srvrun it is the first joining one.
    if (!(cm_GetNetRoleFlags() & 0x01)) return;
    uint8_t payload[4 + 10] = {};
    std::memcpy(payload + 4, "AUTOSAVE", 9);
    Wait(cm_RequestSysMessage(15, payload, sizeof payload));
    return;
  }
  main_KeepAutosave();
  if (!menu_LoadSaveThumbnail("gamedata/cities/standard.scr")) std::memset(menu_Thumbnail, 0, sizeof menu_Thumbnail);
  menu_ThumbnailToRgb(&menu_Thumbnail[0][0], ls_Preview);
  if (!ls_SaveGame(kAutosave, "Autosave", LS_FLAG_SAVE))
    err_Message("main_RunGame(): the autosave was not written");
  else if (main_GameHk.autosaved)
    main_GameHk.autosaved();
}

// The offices at the end of a day: the pending elections and depositions;
// with a human taking part, the council session is queued.
void Offices() {
  if (!Alone() && !SimMachine()) return;
  if (!amt_CheckSitzungen()) {
    amt_StartAmtsperiode();
    return;
  }
  // A human player is concerned: the council session, led by the local
  // player, decides and then starts the new term itself.
  uint8_t rec[CM_CUTSCENE_BYTES] = {};
  int n = 0;
  int32_t master = -1;
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && (p.playermode == kModeHuman || p.playermode == kModeRemote) &&
        n < CM_CUT_PARTICIPANTS) {
      cut_Set32(rec, CUT_PERSONS + 4 * n, p.id);
      ++n;
      // The round processing runs person cutscenes for the last local
      // player in slot order (the only one in a network game): it leads.
      if (p.playermode == kModeHuman) master = p.id;
    }
  if (n == 0 || master == -1) {
    amt_StartAmtsperiode();
    return;
  }
  for (int i = n; i < CM_CUT_PARTICIPANTS; ++i) cut_Set32(rec, CUT_PERSONS + 4 * i, -1);
  rec[CUT_TYPE] = kCutCouncil;
  rec[CUT_COUNT] = static_cast<uint8_t>(n);
  rec[CUT_FLAGS] = CUTF_PERSON | CUTF_LETTERBOX | CUTF_KEEP_HUD;
  cut_Set32(rec, CUT_MASTER, master);
  cut_Set32(rec, CUT_PLACE, -1);
  cut_SetStart(rec, &gm_CurrentTime);
  const int r = cm_RequestAddCutscene(rec);
  if (r >= 0) sv_WaitForRequest(r, kCouncilFlags);
  // Without a queued session nobody would start the term.
  if (r < 0 || cm_GetRequestStatus(r) == 2) amt_StartAmtsperiode();
}

// The rest of the day alone: the night, then the next morning as one tick.
void NextMorning() {
  main_PauseGameClock(1);
  TicksToNight();
  GameTime t = gm_CurrentTime;
  gm_AddGameTime(&t, 24, 0, 0);
  t.hour = 6;
  t.minute = t.second = 0;
  Wait(cm_RequestGameTick(&t));
  main_SetGameClock(&gm_CurrentTime);
  main_PauseGameClock(0);
}

// The network game's end: another player ended it, or it ended.
void ShowNetworkEnd() {
  const int slot = gm_LocalPlayerSlot;
  const bool mine = slot >= 0 && slot < GM_MAX_SPIELER && gm_Spieler[slot].slot != GM_FREE_SLOT &&
                    gm_Spieler[slot].id == cm_EndingPlayer;
  int text = 0;
  if (cm_EndingPlayer == -1)
    text = kTextGameEnded;
  else if (!mine)
    text = kTextOtherEnded;
  if (!text) return;
  main_Note("main_RunGame: the network game ended: text %d", text);
  sv_MessageBox(text, 0);
}

bool RoundLoop() {
  const sv_Loop self = sv_LoopOf(&main_RunGame);
  sv_Hooks.game_loop = self;
  while (!main_GameOver) {
    if (!MASTER(self, kLoopFlags) || main_RoundCounter >= kRounds) break;
    if (!LoadedOrResumed()) {
      SetLocalPlayer(0);
      main_EarlierPlayers = 0;
      main_RundenBeginn();
    } else {
      main_EarlierPlayers = HumansBelow(main_LocalPlayer);
    }
    if (!main_GameOver) {
      SetLocalPlayer(NextHuman(main_LocalPlayer == 0xFFFF ? GM_MAX_SPIELER : main_LocalPlayer));
      if (main_LocalPlayer != 0xFFFF) {
        if (!(main_GameMode & (GMODE_LOAD | GMODE_NETWORK | GMODE_RESUME))) RequestMorning();
        if (!LoadedOrResumed()) {
          main_SpielerRunde();
        } else {
          init_EnterStadt();
          sv_ShowHUD(1);
          if (!Alone()) {
            Wait(cm_RequestSysMessage(1, nullptr, 0));
            sv_NetworkSync(MF_WORD_TOWN);
          }
        }
        if (!(main_GameMode & GMODE_LOAD)) {
          cm_BeginRequestGroup();
          if (Alone() || SimMachine()) {
            he_StartSimPersonal();
            he_StartMarktSupervisor();
          }
          he_StartNachtwaechter();
          cm_EndRequestGroup();
          while (cm_GetRequestGroupStatus() == 0 && !cm_IsAbort() && !main_Quit) MASTER(nullptr, kWaitFlags);
        }
        if (!LoadedOrResumed() && !main_GameOver && !(main_GameMode & GMODE_TUTORIAL)) Autosave();
      }
    }
    // The day.
    he_OpenEventLeiste(main_LocalPlayer);
    main_RoundEndReceived = 0;
    main_RoundEnd = 0;
    if (main_GameHk.day) main_GameHk.day();
    if (!main_GameOver) {
      main_PauseGameClock(1);
      if (!Alone()) TicksToNight();
      main_RundenBilanz();
    }
    if (!main_GameOver && !main_NextGame) {
      main_GameMode &= ~static_cast<uint32_t>(GMODE_LOAD | GMODE_RESUME);
      ++main_EarlierPlayers;
    }
    if (!main_GameOver) {
      if (Alone()) NextMorning();
      Offices();
      if (!Alone()) sv_NetworkSync(kCouncilFlags);
      main_ZwischenRunde();
      // The world's round names the local player of the model anew.
      main_LocalPlayer = gm_LocalPlayerSlot >= 0 && gm_LocalPlayerSlot < GM_MAX_SPIELER
                             ? static_cast<uint16_t>(gm_LocalPlayerSlot)
                             : 0xFFFF;
    }
    ++main_RoundCounter;
    if (main_GameHk.round_done) main_GameHk.round_done();
  }
  // A loop left without its frame's answer gives up its slot on the stack.
  sv_LoopStackT& st = sv_LoopStack;
  if (st.depth > 0 && st.slot[st.depth] == self) st.slot[st.depth--] = nullptr;
  return true;
}

}  // namespace

int main_StartMoney(int difficulty, int mo_money) {
  if (mo_money) return 75000;
  if (difficulty < 0) difficulty = 0;
  if (difficulty > 4) difficulty = 4;
  return 250 * (5 - difficulty);
}

int main_KeepAutosave(void) {
  char real[MAIN_PATH_MAX + 64], bak[MAIN_PATH_MAX + 64];
  const std::string folder = std::string(main_GfxPath) + "gamedata/saves/";
  if (!pl_RealPath((folder + "autosave.sav").c_str(), real, sizeof real)) return 0;
  FILE* f = std::fopen(real, "rb");
  if (!f) return 0;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  const bool read = !std::ferror(f);
  std::fclose(f);
  if (!read || !pl_RealPath((folder + "autosave.bak").c_str(), bak, sizeof bak)) return 0;
  return pl_WriteReplace(bak, data.data(), data.size(), -1) == 0 ? 1 : 0;
}

void main_InitGame(void) {
  he_Init();
  he_ResetEvents();  // the stored news messages and the action-point events
  main_SummaryShown = 0;
  sv_Hud.plan_rebuild = 1;
  main_RoundCounter = main_GameHk.first_counter;
  gm_CurrentTime.round = 2;
  main_GameOver = 0;
  main_NextGame = 0;
  cm_GameSpeed = 2;
  tb_OpenFunction(main_GameClockProc, kClockDivider);
  main_PauseGameClock(1);
  he_AgeMessages();
  if (init_ResetCrimesHook) init_ResetCrimesHook();
  sim_InitStadt();
  g_book = d3_LoadStockObject("Buch", "Buch");
  if (main_SfxOn) {
    for (size_t i = 0; i < kGameBankCount; ++i) g_banks[i] = sb_LoadSampleBank(kGameBanks[i].name, kGameBanks[i].flag);
    ch_StepBank = g_banks[kStepBank];
  }
  if (main_MsxOn) msx_SetFadeTime(3000);
  he_InitEventLeiste();
  ResetStatusTexts();
  UnregisterStatusTexts();
  sv_ResetObjectPick();
  lc_Reset();
  // The town's animals, as many as the detail setting allows.
  anm_Open();
  anm_SetDetail(menu_Opt.details);
  ch_ResetGameState();
  cut_ResetGameState();
  InitGebHotkeys();
  init_ResetSceneMaps();
}

void main_EndGame(void) {
  ResetStatusTexts();
  d2_SetCursorText("");
  sv_SetStatusLine("");
  main_SetMenuMode(1);
  tb_CloseFunction(main_GameClockProc);
  evt_UnloadAllScripts();
  ecmd_ResetParticles();
  if (g_book) d3_ReleaseStockObject(g_book);
  g_book = nullptr;
  snd_ClearQueue();
  if (main_SfxOn) d3snd_DetachAll();
  ch_StepBank = nullptr;
  for (Samplebank*& b : g_banks) {
    if (b) sb_UnloadSampleBank(b);
    b = nullptr;
  }
  hst_UnloadHistorie();
  he_FreeAllHandlungen();
  he_CloseEventLeiste();
  sv_CloseHUD();
  gm_ResetSpieler();
  gm_ResetGebaeude();
  gm_ResetObjekte();
  ch_DeleteAll();
  d3_SelectUniverse(0, 1);
  sv_ResetWeather();
  init_FreeScenes();
  init_SetEngineLighting();
  anm_Close();
  cm_Reset();
  EndNetwork();
  d2_SetMouseCursor(0, 0);
  sv_ResetObjectPick();
  lc_Reset();
  sv_Hooks.game_loop = nullptr;
}

void main_RunGame(int) {
  if (main_GameMode & GMODE_NEW) amt_InitAemter();
  bool connected = false;
  if (main_GameMode & GMODE_NETWORK) {
    hst_SetMode(HST_OFF);
    if ((main_GameMode & GMODE_HOST) && !StartHost()) return;
    connected = ConnectToHost();
  } else {
    nt_Disconnect();  // the client, without a host
  }

  // 3. The command system, the loading screen, the state.
  cm_Open();
  main_SetMenuMode(1);
  main_OpenLoadingScreen();
  main_SetLoadingProgress(Alone() ? kTextLoadingAlone : kTextLoadingNet, 5);
  main_SetLoadingProgress(kTextLoading, 5);
  main_InitGame();
  main_SetLoadingProgress(0, 10);

  // 4. The town.
  const bool fresh = (main_GameMode & GMODE_NEW) != 0;
  if (!Alone()) {
    if (!SetUpNetworkTown(connected)) return;
  } else if (fresh) {
    if (!SetUpNewTown()) return;
  } else if (main_GameMode & GMODE_LOAD) {
    if (!LoadSavedGame()) return;
  }
  init_PreloadHofScene();
  if (fresh && Alone()) {
    RequestMorning();
    StartMoney();
  }
  // 7.
  if (fresh) hst_LoadHistorie();
  sv_PumpMessages();
  sv_PumpMessages();
  main_CloseLoadingScreen();
  main_SetMenuMode(0);
  sv_OpenHUD(sv_GetHUDGfx());
  d3_SelectUniverse(0, 1);
  if (fresh && !(main_GameMode & GMODE_RESUME)) {
    init_PrepareStadtScene();
    init_BuildObjectTree();
    AssignGebHotkeys();
  }
  menu_ApplyControlSettings();
  sv_SetViewRect(0);
  if (main_GameMode & GMODE_LOAD) {
    sv_SetupWeather(&gm_CurrentTime, 0);
    ReenterSavedBuilding();
  }
  if (!main_GameOver) SetLocalPlayer(NextHuman(main_LocalPlayer == 0xFFFF ? 0 : main_LocalPlayer));
  // The tutorial starts with its framework.

  RoundLoop();
  if (main_GameHk.game_end) main_GameHk.game_end();
  if (!Alone()) ShowNetworkEnd();
  main_EndGame();
}
