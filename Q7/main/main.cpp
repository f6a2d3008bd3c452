#include "main.h"
#include "main_game.h"
#include "main_round.h"
#include "main_services.h"
#include "ls_intern.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "anm.h"
#include "ch.h"
#include "ch_cmd.h"
#include "ch_walk.h"
#include "cm.h"
#include "cmb.h"
#include "cut.h"
#include "d2.h"
#include "d2_draw.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d2_paint.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_io.h"
#include "d3snd.h"
#include "d3t.h"
#include "d3t_weather.h"
#include "d8_vesa.h"
#include "err.h"
#include "ecmd.h"
#include "evt.h"
#include "gm.h"
#include "gm_services.h"
#include "hst.h"
#include "init_tag.h"
#include "init_start.h"
#include "inp.h"
#include "io_text.h"
#include "ls.h"
#include "m_alloc.h"
#include "main_clock.h"
#include "main_settings.h"
#include "main_window.h"
#include "mov.h"
#include "msx.h"
#include "nt.h"
#include "pl_file.h"
#include "pl_profile.h"
#include "sim.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "pl_window.h"
#include "sb.h"
#include "sfx.h"
#include "sv_pick.h"
#include "sv_hotkeys.h"
#include "sv.h"
#include "snd_ambience.h"
#include "snd_sound.h"
#include "menu_save.h"
#include "sv_box.h"
#include "he_table.h"
#include "sv_he.h"
#include "sv_location.h"
#include "sv_workers.h"
#include "lc_location.h"
#include "sv_decor.h"
#include "sv_hud.h"
#include "sv_weather.h"
#include "sv_bubble.h"
#include "init_interior.h"
#include "tb.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"

#include "init_city.h"
#include "init_stadt.h"
#include "main_menu.h"
#include "main_network.h"
#include "menu_options.h"

char main_VersionText[MAIN_VERSION_TEXT];
char main_MoviePath[MAIN_PATH_MAX];
int32_t main_GfxIds[MAIN_GFX_IDS];
int main_ScreenshotNumber;
int main_MenuPasses;

const char* const main_GfxIdNames[MAIN_GFX_IDS] = {
    "_SIEGEL", "_INFOPANEL_SYMBOLE", "_INFOPANEL_BUTTONS", "_TRANSPORT_ICONS", "_EVENTBUTTONS", "_RAUMICONS",
    "_CHARACTER_ICONS", "_CHARACTER_RAHMEN_PERGA", "_SPIELERINFOS", "_GEBAEUDE_GRUPPEN", "_PERGAMENT_TILE",
    "_PERGAMENT_SCHATTEN", "_PERGAMENT_ROLLE", "_PERGAMENT_LADEN", "_PERGAMENT_MB", "_PERGA_SCROLL_UPDOWN",
    "_FORM_RAHMEN", "_HOLZ_RAHMEN", "_RAHMEN_HAUSBAU", "_RAHMEN_STANDARD", "_RAHMEN_APOTHEKE", "_RAHMEN_KERKER",
    "_RAHMEN_KNEIPE", "_RAHMEN_MINE", "_RAHMEN_KARTE", "_RAHMEN_KARTE2", "_RAHMEN_KARTE_KRIEG",
    "_RAHMEN_KARTE_PERSON", "_RAHMEN_WAFFEN", "_RAHMEN_STADTWACHE", "_RAHMEN_WOHNSITZ", "_RAHMEN_GELDLEIHE",
    "_RAHMEN_THEMEN", "_LAGERSLOTS", "_HANDEL_ABBAU", "_ROHSTOFF_SUCHEN", "_METALL_PRODUKTION", "_PERGA_AUFTRAG",
    "_PERGA_KREDIT", "_WUERFELSEITE", "_TRAINING", "_BUCH_OEFFNEN", "_BUCH", "_BUCH_BUTTONS", "_F_TASTEN",
    "_LOADING_PIC", "_LOADING_PIC_1024", "_LOADING_PIC_1152", "_OPTIONEN_PIC", "_OPTIONEN_PIC_1024",
    "_OPTIONEN_PIC_1152", "_MENUE_BACKGROUND", "_MENUE_BACKGROUND_1024", "_MENUE_BACKGROUND_1152",
    "_MAIN_MENU_RAHMEN", "_LOADSAVE", "_OPTIONS_RAHMEN", "_ZWISCHENRUNDE", "_ZWISCHENRUNDE_1024",
    "_ZWISCHENRUNDE_1152", "_PERGAMENT_KARTE", "_TOOL_TIP", "_TOOL_TIP_BIG", "_TOOL_TIP_BIGGER", "_TOOL_TIP_GREEN",
    "_TOOL_TIP_GREEN_BIG", "_TOOL_TIP_GREEN_BIGGER", "_TOOL_TIP_MB", "_TOOL_TIP_TUTORIAL", "_TOOL_TIP_TUTORIALAUX",
    "_TOOL_TIP_TUTORIALMAIN", "_CREDITS_BACKGROUND", "_CREDITS_BACKGROUND_1024", "_CREDITS_BACKGROUND_1152",
    "_COMBAT_BORDER", "_COMBAT_TAKTIK",
};

namespace {

// No system of the Windows 95 family here: its screen-saver steps never run.
const bool g_win95_family = false;
bool g_screen_saver_was_on;

pl_NamedLock* g_instance;
bool g_options_read;  // the options record came from the settings file: it may be written
bool g_base_open;
bool g_scripted;
bool g_show_intro;
bool g_join_at_once;  // IP= on the command line
bool g_menu_mode = true;
char g_settings_override[MAIN_PATH_MAX];

bool g_device_open;
bool g_engine_open;
bool g_input_open;
bool g_view_open;
bool g_model_open;
bool g_commands_open;
bool g_scripts_open;
bool g_characters_open;
bool g_movies_open;
Samplebank* g_system_bank;

void main_NoCrashCallback(int) {}
int main_MenuModeHook() { return g_menu_mode ? 1 : 0; }

// Relative settings paths are taken from the program's folder; a folder path
// always ends with '/'. A path too long for the buffer is cut.
void main_FolderPath(const char* value, char* out) {
  std::string path = value;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] != '/') path.insert(0, main_ProgramFolderSlash);
  if (path.back() != '/') path += '/';
  std::snprintf(out, MAIN_PATH_MAX, "%s", path.c_str());
}

void main_ReadPath(const char* key, const char* def, char* out) {
  char value[MAIN_PATH_MAX];
  pl_GetProfileString("General", key, def, value, sizeof value, main_SettingsFile);
  main_FolderPath(value, out);
}

template <size_t N>
void main_Copy(char (&out)[N], const std::string& text) {
  std::snprintf(out, N, "%s", text.c_str());
}

void main_FindProgramFolder() {
  char path[MAIN_PATH_MAX];
  pl_ModulePath(path, sizeof path);
  std::string folder = path;
  folder.erase(std::min(folder.size(), folder.rfind('/')));
  main_Copy(main_ProgramFolder, folder);
  main_Copy(main_ProgramFolderSlash, folder + "/");
  main_Copy(main_SettingsFile, folder + "/game.ini");
  if (!main_FileExists(main_SettingsFile)) main_Copy(main_SettingsFile, folder + "/zarne.ini");
}

// The text language follows the settings' language at once.
void main_SelectLanguage() {
  if (!txt_SetLanguage(main_Language)) txt_SetLanguage("german");
  // The interface's language (names' cases, the sound banks' folder).
  if (io_SetLanguage(main_Language) == IO_LANG_NONE) io_SetLanguage("german");
}

void main_ReadStartupSettings(const char* command_line) {
  // The sample data set lies beside the build's program folder.
  main_ReadPath("GfxPath", "../gamedata/gfx/", main_GfxPath);
  main_ReadPath("GamePath", "../gamedata/game/", main_GamePath);
  main_ReadPath("MoviePath", "../gamedata/movie/", main_MoviePath);
  std::snprintf(main_CommandLine, sizeof main_CommandLine, "%s", command_line ? command_line : "");
  for (char* p = main_CommandLine; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  menu_StartSettings start;
  menu_ReadStartSettings(main_SettingsFile, main_CommandLine, &start);
  std::snprintf(main_Language, sizeof main_Language, "%s", start.language);
  main_SelectLanguage();
  main_SfxOn = start.sfx;
  main_MsxOn = start.msx;
  main_WeatherOn = start.weather;
  main_Windowed = start.windowed;
  main_ScreenWidth = start.width;
  main_ScreenHeight = start.height;
  main_TextureDivider = start.texture_divider;
  g_show_intro = start.show_intro != 0;
  std::snprintf(main_StartCity, sizeof main_StartCity, "%s", start.stadt);
  main_MoMoney = start.mo_money;
  g_join_at_once = start.join_at_once != 0;
  std::snprintf(main_HostAddress, sizeof main_HostAddress, "%s", start.host);
  main_GamePort = start.port;
  // Where network games are announced; a setting so that a closed network can use its own.
  char broadcast[32];
  pl_GetProfileString("Network", "Broadcast", "255.255.255.255", broadcast, sizeof broadcast, main_SettingsFile);
  if (nt_SetBroadcastAddress(broadcast) != 0) nt_SetBroadcastAddress("255.255.255.255");
}

void main_OpenBase() {
  // Quiet by default; ZARNE_ERR_FLAGS switches logs or boxes on for debugging.
  unsigned flags = ERR_UNCERTAIN;
  if (const char* extra = std::getenv("ZARNE_ERR_FLAGS")) flags |= static_cast<unsigned>(std::strtoul(extra, nullptr, 0));
  err_Open(main_Shutdown, main_NoCrashCallback, pl_WindowHandle(), flags);
  m_init(48000);
  tr_startup(128);
  // An existing folder or a failure is fine.
  for (const char* sub : {"gamedata", "gamedata/Screenshots"}) {
    char real[MAIN_PATH_MAX + 32];
    if (pl_RealPath((std::string(main_GfxPath) + sub).c_str(), real, sizeof real)) pl_MakeDir(real);
  }
  vfs_init(main_GfxPath, 0);
  if (g_scripted)
    tb_OpenManual(14);
  else
    tb_Open(14, 0);
  g_base_open = true;
}

// Without the catalogue the interface shows empty texts; the program goes on.
void main_OpenTexts() {
  const std::string def = std::string(main_GamePath) + "zarne_loc_text.def";
  if (!txt_LoadTextDefinition(def.c_str())) err_Message("main_OpenEngine(): could not open txt-engine!");
}

void main_ApplyControlOptions() {
  menu_ApplyControlSettings();
}
void main_ApplyGfxOptions() {
  menu_ApplyGfxSettings();
}
void main_ApplySoundOptions() {
  menu_ApplySoundSettings();
}

// The game model from the prototype files of the game folder. Without them no
// game can be played, so a failure ends the start-up with a message instead of
// going on with a model that finds nothing.
bool main_OpenGameModel() {
  const std::string folder = std::string(main_GamePath) + "data/";
  int result = gm_Open(folder.c_str());
  g_model_open = true;
  sim_InstallServices();
  if (result == 0) {
    // The workshop materials' base prices, once, into the price cache.
    for (int prot = 468; prot <= 474; ++prot) eval_ObjektPreis2Credits(prot, 100);
    return true;
  }
  char text[128];
  std::snprintf(text, sizeof text, "main_LoadGameData(): could not open the game model (%d)!", result);
  err_Message(text);
  pl_MessageBox(nullptr, text, "Error", PL_MB_OK | PL_MB_ICONWARNING);
  return false;
}

// Sound effects and music, as the settings switch them on. A sound library
// that cannot open its output switches both off for this run.
void main_OpenSound() {
  if (main_SfxOn) {
    sfx_Startup();
    if (sb_Init(10000000, 48, 2, 16, 44100) != 0) {
      main_SfxOn = 0;
      main_MsxOn = 0;
    } else {
      d3snd_Init(64);
      d3sndw_Init(48);
      sb_SetSoundPath((std::string(main_GamePath) + "sfx/").c_str());
      g_system_bank = sb_LoadSampleBank("system.sbf", 0);
      sb_LoadSampleBank("natur\\regen.sbf", 0);  // the water ambience's loops, kept for the run
      main_PreloadSound((std::string(main_ProgramFolder) + "/include_sfx.ini").c_str());
    }
  }
  if (main_MsxOn) {
    if (!main_SfxOn) sfx_Startup();
    if (msx_Open(2, 16, 44100) == 0)
      msx_SetTrackPath((std::string(main_GamePath) + "msx/").c_str());
    else
      main_MsxOn = 0;
  }
}

void main_CloseSound() {
  if (main_SfxOn) {
    // Queued sounds and the view's banks hold channels of the library.
    snd_ClearQueue();
    snd_StopMarketAmbience();
    snd_FreeBuildingVoiceBanks();
    if (g_system_bank) sb_UnloadSampleBank(g_system_bank);
    g_system_bank = nullptr;
    d3sndw_Exit();
    d3snd_Exit();
    sb_Exit();
  }
  if (main_MsxOn) msx_Close();
  sfx_Shutdown();  // refused when it never started
  main_SfxOn = main_MsxOn = 0;
}


void main_ShowLoadingForm(int* form) {
  *form = d2_LoadForm(0, 0, "Misc\\Loading_main");
  if (*form < 0) return;
  const int first = d2_GetFormWin(*form, 0);
  if (first >= 0) d2_CenterWindow(first, 3);
  const int second = d2_GetFormWin(*form, 1);
  if (d2_t* w = d2_GetWin(second)) {
    const int obj = d2_GetWinObj(*form, 1, 0);
    d2_SetObjPos(0, main_ScreenHeight - w->h - 48, obj >= 0 ? obj : w->ownobj);
    d2_CenterWindow(second, 1);
  }
  d2_SetForm(*form, 1);
  io_Text(115, {io_S(main_VersionText)});
}

// The characters' entries of the game model, the frame and the options.
void main_InstallCharacters() {
  ch_InstallModelServices();
  sv_Hooks.update_characters = [] {
    ch_TownWalkSpeed = menu_MoveSpeedFactor;
    ch_CommitOffsets();
    ch_Update();
    ch_ShowOffsets();
    anm_Update();
  };
  menu_OptHook.set_character_shadows = ch_SetShadows;
  // The animals' number follows the general detail setting, applied with the characters'.
  menu_OptHook.set_character_detail = [](int detail) {
    ch_SetDetail(detail);
    anm_SetDetail(menu_Opt.details);
  };
  ls_InstallCharacters();
  ch_InstallCommandHooks();
  cm_ChrHk.sim_CreateSpielerFigur = sim_CreateSpielerFigur;
  cm_ChrHk.sim_SelectChrTextur = sim_SelectChrTextur;
}

void main_CloseGameData() {
  // Written once the program had read them.
  if (g_options_read) menu_WriteSettings();
  // The characters' objects go while the engine is open.
  if (g_characters_open) ch_Close();
  g_characters_open = false;
  main_FreeSound();
  if (g_scripts_open) evt_Close();
  g_scripts_open = false;
  if (g_view_open) sv_Exit();
  g_view_open = false;
  main_CloseSound();
  txt_FreeTextFiles();
  if (g_model_open) gm_Close();
  g_model_open = false;
  if (g_commands_open) cm_Reset();
  g_commands_open = false;
}

void main_CloseBase() {
  if (g_base_open) {
    g_base_open = false;
    tb_Close();
    vfs_exit(1);
    tr_shutdown();
    m_shutdown();
    err_Close();
  }
  if (g_movies_open) mov_Close();
  g_movies_open = false;
}


void main_EmptyLoopStack() {
  // A loop left without MASTER's leave keeps its slot otherwise and would be
  // refused as registered twice at its next start.
  for (sv_Loop& slot : sv_LoopStack.slot) slot = nullptr;
  sv_LoopStack.depth = 0;
  sv_LoopStack.exit_count = 0;
}

// Menu and games until the player quits; 0 when the display could not be opened again.
bool main_MainLoop() {
  do {
    if (g_join_at_once) {
      main_GameMode = GMODE_NEW | GMODE_NETWORK;
    } else {
      ++main_MenuPasses;
      main_Menue();
      if (main_RestartDisplay) {
        main_CloseDisplay();
        sv_PumpMessages();
        if (!main_OpenDisplay(main_Windowed)) return false;
        main_FindGfxIds();
        main_DisplayOpen = 1;
        g_menu_mode = true;
        main_RestartDisplay = 0;
        sv_PumpMessages();
      }
    }
    main_NextGame = 1;
    if (main_GameMode != 0 && !main_Quit)
      while (main_NextGame && !main_Quit) main_RunGame(0);
    if (g_join_at_once) main_Quit = 1;
    main_EmptyLoopStack();
  } while (!main_Quit);
  return true;
}

}  // namespace

void main_RunFade(fadeinfo* fade, uint32_t flags) {
  if (!fade) return;
  while (!(fade->flags & D2F_FINISHED) && !main_Quit) MASTER(nullptr, flags);
  d2_CloseFade(fade);
}

void main_SetScripted(int on) { g_scripted = on != 0; }
void main_SetMenuMode(int on) { g_menu_mode = on != 0; }
void main_SetSettingsFile(const char* path) {
  std::snprintf(g_settings_override, sizeof g_settings_override, "%s", path ? path : "");
}
char main_StartCity[64];
int main_MoMoney;

int main_FileExists(const char* path) {
  FILE* f = path ? pl_fopen(path, "rb") : nullptr;
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int main_GfxFileExists(const char* name) {
  return main_FileExists((std::string(main_GamePath) + "gfx/" + (name ? name : "")).c_str());
}

int main_TutorialVoiceExists(void) {
  std::string folder = std::string(main_GamePath) + "sfx/Sprache_" + main_Language + "/";
  if (!main_FileExists((folder + "absetzung.sbf").c_str())) folder = std::string(main_GamePath) + "sfx/Sprache/";
  return main_FileExists((folder + "TUTORIAL_CHAPTER_1.sbf").c_str());
}

void main_GetVersionText(char* buf) {
  if (!buf) return;
  switch (io_GetLanguage()) {
    case IO_LANG_GERMAN:
      std::snprintf(buf, MAIN_VERSION_TEXT, "Die Zarne - Version 1.05");
      break;
    case IO_LANG_ENGLISH:
      std::snprintf(buf, MAIN_VERSION_TEXT, "The Zarne -%s", " Version 1.05");
      break;
    case IO_LANG_FRENCH:
      std::snprintf(buf, MAIN_VERSION_TEXT, "La Zarne -%s", " 1.05 Beta 3");
      break;
    default:
      break;
  }
}

void main_FindGfxIds(void) {
  for (int i = 0; i < MAIN_GFX_IDS; ++i) main_GfxIds[i] = d2_FindObjID(main_GfxIdNames[i]);
}

void main_FindScreenshotNumber(void) {
  std::string folder = main_GfxPath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  folder += "gamedata/screenshots";
  char real[MAIN_PATH_MAX + 32];
  if (pl_RealPath(folder.c_str(), real, sizeof real)) {
    pl_ListDir(
        real,
        [](const pl_DirItem* item, void*) {
          // "zarne*.bmp", letters in any case; the number follows the five letters.
          const char* n = item->name;
          const size_t len = std::strlen(n);
          if (item->is_dir || len < 9 || strncasecmp(n, "zarne", 5) != 0 || strcasecmp(n + len - 4, ".bmp") != 0)
            return;
          long number = 0;
          for (const char* p = n + 5; *p >= '0' && *p <= '9' && number <= 99999; ++p) number = number * 10 + (*p - '0');
          if (number >= main_ScreenshotNumber) main_ScreenshotNumber = static_cast<int>(number + 1);
        },
        nullptr);
  }
  if (main_ScreenshotNumber > 9999) main_ScreenshotNumber = 0;
}

namespace {
// Opens a movie of MoviePath in its own full-screen window and plays it to its end.
void main_PlayMovie(const char* name, int x, int y, int w, int h, uint32_t wait_ms) {
  const std::string path = std::string(main_MoviePath) + name;
  const int id = mov_OpenMovie(path.c_str(), nullptr, nullptr, x, y, w, h, 0x8A);
  if (!id) return;
  pl_SleepMs(wait_ms);
  mov_PlayMovie(id);
  mov_CloseMovie(id);
}
}  // namespace

namespace {
// The cutscene toolbox's services of the main program.
void main_InstallCutsceneTools(void) {
  cut_MainHk.default_lighting = init_SetDefaultLighting;
  cut_MainHk.room_lighting = init_SetRoomLighting;
  cut_MainHk.enter_building = init_EnterGebaeude;
  cut_MainHk.building_shown = [](int32_t id, int room_prot) -> int {
    if (init_Interior.shown_building != id) return 0;
    const ObjekteINST* room = init_Interior.room;
    return room ? room->prot == room_prot : room_prot == INIT_ROOM_MAIN;
  };
  cut_MainHk.season_textures = init_SelectSeasonTextures;
  cut_MainHk.season_floor = init_SetSeasonFloor;
}

// The cutscene queue and its types, once; what the frame around a cutscene
// and the commands ask of it.
void main_InstallCutscenes(void) {
  cut_Init();
  cmb_Init();
  ls_InstallCutscenes();
  cut_QueueHk.refresh_lighting = [] {
    if (menu_DDrawBuild) return;
    if (init_Interior.room)
      init_SetRoomLighting();
    else
      init_SetDefaultLighting();
  };
  cm_SessionHk.cut_GetLocalCutscene = []() -> int32_t {
    const int slot = gm_LocalPlayerSlot;
    if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return -1;
    return gm_Spieler[slot].v524;
  };
  menu_SaveHk.in_cutscene = [](const void* person) -> int {
    return person && static_cast<const Spieler*>(person)->v524 != -1;
  };
}
}  // namespace

void main_PlayIntro(void) {
  pl_SleepMs(400);
  mov_Open();
  g_movies_open = true;
  const char* const movies[] = {"pelmar.mpg", "kuvra.mpg", "intro.mpg"};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) pl_SleepMs(400);
    main_PlayMovie(movies[i], 10, 10, 220, 220, 100);
    if (i > 0) pl_WindowPump();
  }
  pl_WindowRaise();
}

void main_PlayOutro(void) {
  // The music fades out with the picture (the picture's 90 ticks outlast its 1000 ms).
  if (main_MsxOn) msx_SetFadeModifier(0.0f, 1000);
  fadeinfo* fade = d2_OpenFade(0, 0, main_ScreenWidth, main_ScreenHeight, "BLACK", 90, D2F_IN);
  while (fade && !(fade->flags & D2F_FINISHED) && !main_Quit) MASTER(nullptr, sv_CurrentFlags);
  inp_PollKeyboard();
  inp_AcquireMouse(0);
  inp_AcquireKeyboard(0);
  pl_WindowPump();
  pl_SleepMs(500);
  if (!g_movies_open) mov_Open();
  g_movies_open = true;
  main_PlayMovie("outro.mpg", 0, 0, 0, 0, 200);
  if (fade) d2_CloseFade(fade);
  pl_WindowPump();
  pl_WindowRaise();
  inp_AcquireMouse(1);
  inp_AcquireKeyboard(1);
  inp_PollKeyboard();
  inp_state.lastkey = 0;
  if (main_MsxOn) msx_SetFadeModifier(static_cast<float>(menu_Opt.msx_vol) / 127.0f, 1000);
}

void main_InstallView(void) {
  sv_InstallPick();  // before sv_Init, which clears the picked persons through it
  sv_Init();
  // The game model's texts and boxes go through the view.
  io_InstallServices();
  sv_InstallBoxServices();
  snd_Install();
  menu_InstallSaveHooks();
  menu_InstallOptions();
  he_Install();
  sv_InstallHE();
  sv_InstallLocation();
  sv_InstallWorkers();
  lc_Install();
  sv_InstallHUD();
}

int main_LoadGameData(void) {
  g_menu_mode = true;
  sv_Hooks.menu_mode = main_MenuModeHook;
  hst_Reset();
  d2_ClearScreen();
  int form = -1;
  main_ShowLoadingForm(&form);

  nt_Disconnect();  // the client, without a host
  cm_Open();
  g_commands_open = true;
  if (!main_OpenGameModel()) {
    if (form >= 0) d2_CloseForm(form);
    return 0;
  }
  main_OpenSound();
  main_ApplySoundOptions();
  main_InstallView();
  main_InstallModelServices();
  main_InstallRound();
  hst_Install();
  sv_InstallWeather();
  snd_InstallAmbience();
  sv_InstallBubbles();
  sv_InstallKeys(&main_ScreenshotNumber);
  sv_InstallDecor();
  init_InstallCity();
  init_InstallStart();
  init_InstallStadt();
  ls_InstallScene();  // the savegame's town scene section reads and writes universe 0
  init_InstallTag();
  init_InstallInterior();
  g_view_open = true;
  init_ResetSceneMaps();
  g_characters_open = ch_Open() != 0;
  if (g_characters_open) main_InstallCharacters();
  // The 3D tools, the computer players and the combat parameters open here
  // once their units exist.

  if (form >= 0) d2_CloseForm(form);
  main_RunFade(d2_OpenFade(0, 0, main_ScreenWidth, main_ScreenHeight, "BLACK", 90, D2F_IN), MF_WORD_MENU);

  main_DisplayOpen = 1;
  // The script interpreter, then the game's commands (the core set prints nothing here).
  evt_Open();
  if (!ecmd_ImportCoreCommands(nullptr) || !ecmd_ImportCharacterCommands() || !ecmd_ImportObjectCommands() ||
      !ecmd_ImportSoundCommands())
    err_Message("main_OpenEngine(): the script commands were not all taken");
  // A cutscene scene is heard alone while it is loaded.
  ecmd_SetAudibleLocationHook([] {
    int32_t location = 0;
    return cut_AudibleLocation(&location) ? location : sv_CurrentLocationId;
  });
  sv_Hooks.draw_cutscene_rain = [] {
    cut_DrawRain();
    ecmd_DrawRains();
  };
  main_InstallCutsceneTools();
  main_InstallCutscenes();
  g_scripts_open = true;
  d3_AnimCacheBudget = 4194304;
  main_ApplyControlOptions();
  // Each game loads its own town's history again.
  hst_UnloadAllHistorie();
  hst_SetMode(HST_REAL);
  pl_WindowPump();
  return 1;
}

void main_Shutdown(void) {
  main_CloseGameData();
  main_CloseDisplay();
  main_CloseBase();
  main_CloseWindow();
  if (g_win95_family && g_screen_saver_was_on) main_SetScreenSaver(1);
  g_screen_saver_was_on = false;
  g_options_read = false;
  if (g_instance) {
    pl_NamedLockRelease(g_instance);
    g_instance = nullptr;
  }
}

int main_Start(const char* command_line) {
  main_MenuPasses = 0;
  main_FindProgramFolder();
  if (g_settings_override[0]) std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", g_settings_override);
  main_ReadStartupSettings(command_line);

  // Another instance running, or no lock at all: nothing is opened.
  g_instance = pl_NamedLockCreate("Die Zarne");
  if (!g_instance) return 1;

  main_FindScreenshotNumber();
  main_GetVersionText(main_VersionText);
  if (!main_CreateWindow(main_Windowed)) {
    main_Shutdown();
    return 1;
  }
  pl_WindowSetTitle(main_VersionText);
  main_OpenBase();
  if (g_show_intro) main_PlayIntro();
  main_OpenTexts();
  if (!main_OpenDisplay(main_Windowed)) {
    main_Shutdown();
    return 1;
  }
  main_FindGfxIds();
  if (!main_LoadGameData()) {
    main_Shutdown();
    return 1;
  }
  if (g_win95_family && main_IsScreenSaverActive()) {
    main_SetScreenSaver(0);
    g_screen_saver_was_on = true;
  }
  return 0;
}

int main_OpenEngine(const char* command_line) {
  if (const int rc = main_Start(command_line); rc != 0) return rc;
  const bool ok = main_MainLoop();
  main_Shutdown();
  return ok ? 0 : 1;
}

int main_OpenDisplay(int windowed) {
  // The options; they set the resolution again from the stored one.
  menu_ReadSettings();
  g_options_read = true;
  const int w = main_ScreenWidth, h = main_ScreenHeight;
  // The in-game 3D view (left of the panel bar) is set by the heads-up display.
  // The window's drawing area takes the resolution; the window layer centres it.
  if (windowed) pl_WindowSetSize(w, h);
  pl_WindowPump();
  // Models load in their best variant until the graphics options say otherwise.
  d3_ModelDetail = 2;
  // The device: adapters and modes for the resolution, two back buffers.
  dd_EnumAdapters(static_cast<uint32_t>(w), static_cast<uint32_t>(h), windowed);
  if (!dd_CreateDevice(pl_WindowHandle(), main_ChooseDisplayMode, windowed, 1)) {
    // The allocator and the error handler are closed once, by the shutdown chain.
    err_Message("D3D8.1 failed!");
    dd_FreeAdapters();
    return 0;
  }
  g_device_open = true;
  dd_FreeAdapters();
  // The 3D engine on the chosen mode, then its cameras.
  tp_d3openparams p{};
  const uint32_t sw = dd_CurrentMode.width, sh = dd_CurrentMode.height;
  p.screen_w = sw;
  p.screen_h = sh;
  p.device_values[0] = 16;
  p.device_values[2] = windowed ? 0 : 1;
  p.device_values[3] = 64000;
  p.texture_table_size = 4096;
  p.texture_second = 8;
  p.device_value5 = 32;
  p.device_fourcc = PL_FMT_DXT1;
  p.floor_option_a = 1;
  p.floor_option_b = 0;
  p.floor_detail = main_TextureDivider;
  p.shadow_size = 32;
  p.view_w = static_cast<float>(sw);
  p.view_h = static_cast<float>(sh);
  p.view_x = 0.0f;
  p.view_y = 0.0f;
  p.near_plane = 4.0f;
  p.far_plane = 12000.0f;
  p.proj_dist = 512.0f * static_cast<float>(sw) / 640.0f;
  if (!d3_Open(&p)) return 0;
  g_engine_open = true;
  d3_CreateCameras();
  // The weather buffers are released first and made again last around a device reset.
  d3t_Open();
  main_SetWeatherBufferHooks(d3t_ReleaseWeatherBuffers, d3t_CreateWeatherBuffers);
  // The game draws its own cursor.
  while (pl_WindowShowCursor(0) >= 0) {
  }
  // Input: windowed the mouse and keyboard are shared and the cursor follows
  // the system's; full screen the keyboard is exclusive.
  if (windowed) {
    g_input_open = inp_Open(pl_WindowHandle(), nullptr, INP_SHARED_MOUSE | INP_FOLLOW_CURSOR) != 0;
  } else {
    g_input_open = inp_Open(pl_WindowHandle(), nullptr, INP_EXCLUSIVE_KEYBOARD) != 0;
    inp_SetMouseSpeed(80);
  }
  main_ApplyControlOptions();
  // Folders of textures and of models and scenes; animations ("animations/"),
  // forms ("forms\") and scripts ("scripts/") have their units' fixed folders.
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  main_ApplyGfxOptions();
  // The interface catalogue of the language when there is one.
  char gfx[96];
  std::snprintf(gfx, sizeof gfx, "zarne_%s.gfx", main_Language);
  if (!main_GfxFileExists(gfx)) std::snprintf(gfx, sizeof gfx, "zarne.gfx");
  if (!d2_Open(pl_WindowHandle(), static_cast<int>(sw), static_cast<int>(sh), main_GamePath, gfx)) return 0;
  inp_state.minx = inp_state.miny = 0;
  inp_state.maxx = static_cast<int32_t>(sw) - 8;
  inp_state.maxy = static_cast<int32_t>(sh);
  d2_OpenMouseCursor();
  pl_WindowPump();
  return 1;
}

void main_CloseDisplay(void) {
  main_DisplayOpen = 0;
  g_menu_mode = true;
  d2_CloseMouseCursor();
  if (g_options_read) menu_WriteSettings();
  d2_Close();
  if (g_engine_open) {
    d3_SelectUniverse(0, 1);
    if (tp_d3object* rays = d3t_SunRays()) d3t_DeleteSunRays(rays);
    main_SetWeatherBufferHooks(nullptr, nullptr);
    d3t_Close();
    d3_Close();
  }
  g_engine_open = false;
  dd_Close();  // also the Direct3D object when the device was never made
  g_device_open = false;
  if (g_input_open) inp_Close();
  g_input_open = false;
}
