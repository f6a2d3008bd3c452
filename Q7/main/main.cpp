#include "main.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d3.h"
#include "d3_io.h"
#include "ts.h"
#include "d8_vesa.h"
#include "err.h"
#include "evt.h"
#include "gm.h"
#include "inp.h"
#include "io_text.h"
#include "m_alloc.h"
#include "main_clock.h"
#include "main_settings.h"
#include "msx.h"
#include "nt.h"
#include "pl_file.h"
#include "pl_profile.h"
#include "pl_sys.h"
#include "pl_window.h"
#include "sb.h"
#include "sfx.h"
#include "sv.h"
#include "sv_box.h"
#include "tb.h"
#include "txt.h"
#include "vfs.h"

namespace {

pl_NamedLock* g_instance;
bool g_options_read = false;  // the options record came from the settings file
bool g_base_open;
bool g_scripted;

void main_NoCrashCallback(int) {}

// Relative settings paths are taken from the program's folder; a folder path
// always ends with '/'. A path too long for the buffer is cut.
void main_ReadPath(const char* key, const char* def, char* out) {
  char value[MAIN_PATH_MAX];
  pl_GetProfileString("General", key, def, value, sizeof value, main_SettingsFile);
  std::string path = value;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] != '/') path.insert(0, main_ProgramFolderSlash);
  if (path.back() != '/') path += '/';
  std::snprintf(out, MAIN_PATH_MAX, "%s", path.c_str());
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
  if (FILE* f = pl_fopen(main_SettingsFile, "r"))
    std::fclose(f);
  else
    main_Copy(main_SettingsFile, folder + "/zarne.ini");
}

void main_ReadStartupSettings(const char* command_line) {
  // The sample data set lies beside the build's program folder.
  main_ReadPath("GfxPath", "../gamedata/gfx/", main_GfxPath);
  main_ReadPath("GamePath", "../gamedata/game/", main_GamePath);
  std::snprintf(main_CommandLine, sizeof main_CommandLine, "%s", command_line ? command_line : "");
  for (char* p = main_CommandLine; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  menu_StartSettings start;
  menu_ReadStartSettings(main_SettingsFile, main_CommandLine, &start);
  std::snprintf(main_Language, sizeof main_Language, "%s", start.language);
  main_SfxOn = start.sfx;
  main_MsxOn = start.msx;
  main_WeatherOn = start.weather;
  main_Windowed = start.windowed;
  main_ScreenWidth = start.width;
  main_ScreenHeight = start.height;
  main_TextureDivider = start.texture_divider;
  // Where network games are announced; a setting so that a closed network can use its own.
  char broadcast[32];
  pl_GetProfileString("Network", "Broadcast", "255.255.255.255", broadcast, sizeof broadcast, main_SettingsFile);
  if (nt_SetBroadcastAddress(broadcast) != 0) nt_SetBroadcastAddress("255.255.255.255");
  // The options record, read once the display is chosen (it sets the screen
  // size from the stored resolution too).
  menu_ReadSettings();
  g_options_read = true;
}

void main_OpenBase() {
  // Quiet by default; ZARNE_ERR_FLAGS switches logs or boxes on for debugging.
  unsigned flags = ERR_UNCERTAIN;
  if (const char* extra = std::getenv("ZARNE_ERR_FLAGS")) flags |= static_cast<unsigned>(std::strtoul(extra, nullptr, 0));
  err_Open(main_Shutdown, main_NoCrashCallback, nullptr, flags);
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

bool g_device_open;
bool g_engine_open;
bool g_input_open;
bool g_view_open;

// The text catalogue: without it the program cannot show anything.
bool main_OpenTexts() {
  if (!txt_SetLanguage(main_Language)) txt_SetLanguage("german");
  // The interface's language (names' cases, the sound banks' folder).
  if (io_SetLanguage(main_Language) == IO_LANG_NONE) io_SetLanguage("german");
  const std::string def = std::string(main_GamePath) + "zarne_loc_text.def";
  if (txt_LoadTextDefinition(def.c_str())) return true;
  err_Message("main_OpenEngine(): could not open txt-engine!");
  return false;
}

// The script interpreter; the character subsystem registers its commands into it.
void main_OpenScripts() { evt_Open(); }

// The game model from the prototype files of the game folder. Without them no
// game can be played, so a failure ends the start-up with a message instead of
// going on with a model that finds nothing.
bool g_model_open;
bool main_OpenGameModel() {
  const std::string folder = std::string(main_GamePath) + "data/";
  int result = gm_Open(folder.c_str());
  g_model_open = true;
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

Samplebank* g_system_bank;

// Sound effects and music, as the settings switch them on. A sound library
// that cannot open its output switches both off for this run.
void main_OpenSound() {
  if (main_SfxOn) {
    sfx_Startup();
    if (sb_Init(10000000, 48, 2, 16, 44100) != 0) {
      main_SfxOn = 0;
      main_MsxOn = 0;
    } else {
      sb_SetSoundPath((std::string(main_GamePath) + "sfx/").c_str());
      g_system_bank = sb_LoadSampleBank("system.sbf", 0);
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
    if (g_system_bank) sb_UnloadSampleBank(g_system_bank);
    g_system_bank = nullptr;
    sb_Exit();
  }
  if (main_MsxOn) msx_Close();
  sfx_Shutdown();  // refused when it never started
  main_SfxOn = main_MsxOn = 0;
}

void main_CloseGameData() {
  main_FreeSound();
  evt_Close();
  if (g_view_open) sv_Exit();
  g_view_open = false;
  if (g_model_open) gm_Close();
  g_model_open = false;
  main_CloseSound();
  txt_FreeTextFiles();
}

void main_CloseBase() {
  if (!g_base_open) return;
  g_base_open = false;
  tb_Close();
  vfs_exit(1);
  tr_shutdown();
  m_shutdown();
  err_Close();
}

// The loop identity of the main menu's loop (compared, never called).
void main_MenuLoop() {}

// Until the main menu exists: menu frames until the window closes or Escape is pressed.
void main_RunMenuFrames() {
  while (!main_Quit && MASTER(sv_LoopOf(&main_MenuLoop), MF_WORD_MENU)) {
    if (inp_state.lastkey == 0x01) break;
  }
  // Emptied; a loop left without MASTER's leave keeps its slot otherwise and
  // would be refused as registered twice at its next start.
  for (sv_Loop& slot : sv_LoopStack.slot) slot = nullptr;
  sv_LoopStack.depth = 0;
  sv_LoopStack.exit_count = 0;
}

}  // namespace

void main_SetScripted(int on) { g_scripted = on != 0; }

int main_FileExists(const char* path) {
  FILE* f = path ? pl_fopen(path, "rb") : nullptr;
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

int main_GfxFileExists(const char* name) {
  return main_FileExists((std::string(main_GamePath) + "gfx/" + (name ? name : "")).c_str());
}

void main_Shutdown(void) {
  // Written once the program had read them.
  if (g_options_read) menu_WriteSettings();
  g_options_read = false;
  main_CloseGameData();
  main_CloseDisplay();
  main_CloseBase();
  main_CloseWindow();
  if (g_instance) {
    pl_NamedLockRelease(g_instance);
    g_instance = nullptr;
  }
}

int main_OpenEngine(const char* command_line) {
  main_FindProgramFolder();
  main_ReadStartupSettings(command_line);

  g_instance = pl_NamedLockCreate("Die Zarne");
  if (!g_instance) return 1;

  if (!main_CreateWindow(main_Windowed)) {
    main_Shutdown();
    return 1;
  }
  main_OpenBase();
  // A missing text catalogue, display or game model ends the start-up (with a message).
  int code = 1;
  if (main_OpenTexts() && main_OpenDisplay(main_Windowed)) {
    main_OpenSound();
    main_OpenScripts();
    if (main_OpenGameModel()) {
      sv_Init();
      // The game model's texts and boxes go through the view.
      io_InstallServices();
      sv_InstallBoxServices();
      g_view_open = true;
      main_DisplayOpen = 1;
      main_RunMenuFrames();
      code = 0;
    }
  }
  main_Shutdown();
  return code;
}

int main_OpenDisplay(int windowed) {
  const int w = main_ScreenWidth, h = main_ScreenHeight;
  if (windowed) pl_WindowSetSize(w, h);
  pl_WindowPump();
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
  // Folders of textures, models and scenes.
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  // Models load in their best variant there until the options say otherwise.
  d3_ModelDetail = 2;
  // Input: windowed the mouse and keyboard are shared and the cursor follows
  // the system's; full screen the keyboard is exclusive.
  if (windowed) {
    g_input_open = inp_Open(pl_WindowHandle(), nullptr, INP_SHARED_MOUSE | INP_FOLLOW_CURSOR) != 0;
  } else {
    g_input_open = inp_Open(pl_WindowHandle(), nullptr, INP_EXCLUSIVE_KEYBOARD) != 0;
    inp_SetMouseSpeed(80);
  }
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
  d2_CloseMouseCursor();
  d2_Close();
  if (g_engine_open) {
    d3_SelectUniverse(0, 1);
    d3_Close();
  }
  g_engine_open = false;
  dd_Close();  // also the Direct3D object when the device was never made
  g_device_open = false;
  if (g_input_open) inp_Close();
  g_input_open = false;
}
