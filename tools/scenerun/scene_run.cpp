// Scripts on a scene for the tools (escrun, the viewer).
#include "scene_run.h"

#include <cstdlib>
#include <filesystem>

#include "ch.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_scene.h"
#include "d3_shapes.h"
#include "d3snd.h"
#include "d3t.h"
#include "d3t_weather.h"
#include "d8_vesa.h"
#include "ecmd.h"
#include "evt.h"
#include "main_state.h"
#include "pl_window.h"
#include "sb.h"
#include "sfx.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

// Brings up the file tree, window, device and engine in that order and sets a flag in g after each
// step from the window on, so the close functions undo just what was reached. sr_Open comes first
// because it resets g; sr_OpenScripts, the loaders and then sr_Frame, once a tick, build on it.
// Each stage of the frame is skipped while its flag is off. At the end sr_CloseEngine must run
// before sr_CloseDevice, since the engine works on that device.
struct State {
  std::string gfx;
  bool window = false, device = false, engine = false, characters = false, scripts = false, sound = false;
};
State g;

// Returns false so that sr_Open can fail and clean up in one return statement; the flags make it
// work from a half-finished start.
bool Fail(std::string* why, const std::string& what) {
  if (why) *why = what;
  sr_CloseEngine();
  sr_CloseDevice();
  return false;
}

void OpenSound(const std::string& data) {
  sfx_Startup();
  // Sound is optional: on failure g.sound stays false and sr_Open still succeeds, silently.
  if (sb_Init(10000000, 48, 2, 16, 44100) != 0) {
    sfx_Shutdown();
    return;
  }
  sb_SetSoundPath((data + "/game/sfx/").c_str());
  d3snd_Init(64);
  main_SfxOn = 1;  // the game's sound switch: speech plays only with it
  g.sound = true;
}

}  // namespace

bool sr_Open(const sr_Options& o, std::string* why) {
  if (o.headless) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
  // Drops the flags without closing anything, so an earlier session has to be closed before this
  // call.
  g = State{};
  g.gfx = o.data + "/gfx/";
  if (!vfs_init(g.gfx.c_str(), 0)) return Fail(why, "no graphics folder " + g.gfx);
  if (!pl_WindowCreate("zarne", o.width, o.height, 0)) return Fail(why, "no window");
  g.window = true;
  if (!dd_EnumAdapters(static_cast<uint32_t>(o.width), static_cast<uint32_t>(o.height), 1) ||
      !dd_CreateDevice(pl_WindowHandle(), nullptr, 1, 0))
    return Fail(why, "no display device");
  g.device = true;
  dd_FreeAdapters();
  const tp_d3openparams p = d3s_OpenParams(dd_CurrentMode.width, dd_CurrentMode.height);
  if (!d3_Open(&p)) return Fail(why, "the engine did not open");
  g.engine = true;
  d3t_Open();
  d3_CreateCameras();
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  if (o.sound) OpenSound(o.data);
  return true;
}

void sr_OpenScripts(const ecmd_PrintSink* sink) {
  // A repeated call does nothing, its sink included, until sr_CloseEngine clears the flag.
  if (g.scripts) return;
  // The character commands need the characters; the frame then runs them.
  g.characters = g.engine && ch_Open() != 0;
  if (g.characters) ch_ResetGameState();
  evt_Open();
  ecmd_ImportCoreCommands(sink);
  ecmd_ImportCharacterCommands();
  ecmd_ImportObjectCommands();
  ecmd_ImportSoundCommands();
  g.scripts = true;
}

bool sr_LoadScene(const std::string& name) {
  if (!g.engine || !d3_SelectUniverse(0, 0)) return false;
  // The old scene goes before the new one is read, so a failed load leaves it lost.
  d3_ClearUniverse();
  if (!d3_LoadScene(("scenes/" + name + ".ed3").c_str(), nullptr, nullptr)) return false;
  // The objects' update times are now: the first frame moves them by one tick.
  d3_Update(D3M_MESH, 1, 0, 0);
  return true;
}

evt_t* sr_LoadScriptFile(const std::string& path) {
  std::error_code ec;
  const fs::path abs = fs::absolute(path, ec);
  if (ec || !fs::is_regular_file(abs, ec)) return nullptr;
  evt_t* sc = nullptr;
  if (vfs_init((abs.parent_path().string() + "/").c_str(), 0))
    sc = evt_LoadScript(abs.filename().string().c_str());
  // Runs after a failed load too, or later scene and texture reads would look in the script's
  // folder.
  if (!g.gfx.empty()) vfs_init(g.gfx.c_str(), 0);
  return sc;
}

bool sr_ScriptsRunning(void) {
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i)
    if (evt_t* s = evt_GetScript(i); s && (s->Flags & EVT_RUNNING)) return true;
  return false;
}

void sr_Frame(void) {
  tb_TimerProc();
  if (g.scripts) evt_UpdateScripts();
  if (g.characters) {
    ch_CommitOffsets();
    ch_Update();
    ch_ShowOffsets();
  }
  if (g.engine) {
    d3_Update(D3M_MESH, 1, 1, 1);
    d3t_Frame();
  }
  if (g.sound) {
    d3snd_Update();
    sb_Update();
  }
}

// Each flag is cleared after its part closes, so a second call does nothing.
void sr_CloseEngine(void) {
  if (g.scripts) {
    ecmd_ResetParticles();
    evt_Close();
  }
  g.scripts = false;
  if (g.characters) ch_Close();
  g.characters = false;
  if (g.sound) {
    d3snd_Exit();
    sb_Exit();
    sfx_Shutdown();
    main_SfxOn = 0;
  }
  g.sound = false;
  if (g.engine) {
    d3t_Close();
    d3_Close();
  }
  g.engine = false;
}

void sr_CloseDevice(void) {
  // The device was created on the window's handle, so it goes first.
  if (g.device) dd_Close();
  if (g.window) pl_WindowDestroy();
  g.device = g.window = false;
  vfs_exit(0);
}
