// The toolbox of the cutscenes' main functions: scenes, scripts, characters,
// speech and music, sky and rain, and the waits. While the running cutscene
// is invisible every tool returns at once, so that the main function takes
// the same steps (and the same synchronised draws) without display.
#include <cstdio>
#include <cstring>
#include <vector>

#include <strings.h>

#include "ch.h"
#include "cut_intern.h"
#include "d2.h"
#include "d2_form.h"
#include "d2_gfxfile.h"
#include "d2_paint.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3_scene.h"
#include "d3_types.h"
#include "d3fl.h"
#include "d3sky.h"
#include "d3sm.h"
#include "d3t.h"
#include "d3t_weather.h"
#include "evt.h"
#include "gfx.h"
#include "gm.h"
#include "gm_services.h"
#include "inp.h"
#include "main_settings.h"
#include "main_state.h"
#include "sb.h"
#include "snd_ambience.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_weather.h"
#include "tb.h"
#include "vfs.h"

cut_MainHooks cut_MainHk;
void (*cut_UpdateDamageNumbers)(void);

namespace {

constexpr int kSceneLocation = -2;
constexpr uint32_t kWaitBit = 0x8000;      // added to the cutscene's flags in its waits
constexpr uint32_t kFadeFlags = MF_2D;     // the fade waits
constexpr int kFadeTicks = 90;
constexpr int kMsPerTick = 14;
constexpr int kPseudoRoom = 253;
constexpr int kKeyEscape = 1, kKeySpace = 0x39;
constexpr int kFirstSpeaker = -8, kLastSpeaker = 767;

struct Scene {
  int universe;
  int start_script;  // 0 none
};

struct State {
  std::vector<Scene> scenes;     // the loaded scenes, innermost last
  int saved_location = -1;       // evt_LocationId before the first scene
  tp_sky* sky = nullptr;
  tp_skylayer* layer = nullptr;
  RainInfo* rain = nullptr;
  int music = 0;                 // cutscene music begun and not ended
  int form_shown[D2_MAX_FORMS] = {};
};
State g;

bool Invisible() { return cut_Run.invisible != 0; }

// The flag word of the waits: the cutscene's own, else the caller's.
uint32_t WaitFlags() { return cut_Run.rec ? (cut_Run.frame_flags | kWaitBit) : sv_CurrentFlags; }
uint32_t FadeFlags() { return cut_Run.rec ? kFadeFlags : sv_CurrentFlags; }

bool Letterbox() { return cut_Run.rec && (cut_Run.rec[CUT_FLAGS] & CUTF_LETTERBOX); }

void ClearBackBuffer() {
  if (d2_ScreenSurf) gfx_ClearSurface(d2_ScreenSurf);
}

// One frame of the time waits: the frame, then the decisions that came and
// the damage numbers.
int WaitFrame() {
  const int go_on = cut_RunFrame(WaitFlags());
  if (cut_Run.rec) {
    cut_ShowDecisions(cut_Run.rec);
    if (cut_UpdateDamageNumbers) cut_UpdateDamageNumbers();
  }
  return go_on;
}

void RunUniverseEvent(int code) {
  tp_universe* u = d3_Universe;
  if (!u || !u->events) return;
  const d3e_Slot& e = u->events->slot[code];
  if (e.handler) e.handler(u, code, e.text, 0);
}

// The open full-screen "BLACK" fades that fade in are closed, and a fade-out
// that frees itself opens.
void FadeOut() {
  for (fadeinfo* f : d2_Fades)
    if (f && (f->flags & D2F_IN) && f->texture && strcasecmp(f->texture->name, "BLACK") == 0) d2_CloseFade(f);
  d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", kFadeTicks, D2F_OUT | D2F_AUTOFREE);
}

void WaitWhileScript(int id, uint32_t flags) {
  if (id <= 0) return;
  while (evt_FindScriptById(id))
    if (!cut_RunFrame(flags)) return;
}

int SceneScriptsLeft() {
  int n = 0;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    const evt_t* sc = evt_GetScript(i);
    if (sc && sc->Id != -1 && sc->Name[0] && sc->LocationId == kSceneLocation) ++n;
  }
  return n;
}

void WaitSceneScripts(uint32_t flags) {
  while (SceneScriptsLeft())
    if (!cut_RunFrame(flags)) return;
}

void StopScriptById(int id) {
  if (id <= 0) return;
  if (evt_t* sc = evt_FindScriptById(id)) evt_StopScript(sc);
}

// The script's id, 0 when it cannot be loaded; while a scene is loaded the
// script takes the scene's location.
int LoadScript(const char* name, evt_t** out) {
  *out = nullptr;
  if (!name || !name[0]) return 0;
  *out = evt_LoadScriptByName(name);
  return *out ? (*out)->Id : 0;
}

int StartedOrFreed(evt_t* sc, int ran) {
  const int id = sc->Id;
  if (ran) return id;
  // A script that compiled but has no main stays loaded: it is freed here.
  if (evt_t* left = evt_FindScriptById(id)) evt_FreeScript(left);
  return 0;
}

void FreeSceneState(int universe) {
  if (universe < 0 || universe >= D3_MAX_UNIVERSES) return;
  if (d3_CurrentUniverse != universe) d3_SelectUniverse(universe, 0);
  if (d3_Universe && d3_Universe->walkgrid) {
    d3sm_Destroy(d3_Universe->walkgrid);
    d3_Universe->walkgrid = nullptr;
  }
  if (d3_ActiveCamera) d3_DeleteObjAnim(d3_ActiveCamera);
  d3_ClearUniverse();
}

// The floor's shading from the shadow option: lit by the sun with shadows,
// plain without.
void SetFloorShading() {
  tp_floor* fl = d3_UniverseFloor(d3_Universe);
  if (!fl) return;
  const bool shadows = menu_Opt.shadow_detail != 0;
  fl->flags = static_cast<uint8_t>((fl->flags & ~D3FL_SHADING_BITS) | (shadows ? 0x04 : 0x08));
  d3fl_SetFloorShading(fl, shadows ? 0 : 1, 0);
  d3fl_CalcFloorLight(fl);  // also when the mode stayed: the flag changed
}

}  // namespace

// ---- frames ------------------------------------------------------------------------------

int cut_RunFrame(uint32_t flags) {
  const int go_on = MASTER(nullptr, flags);
  return go_on && !main_Quit;
}

int cut_SkipKeyPressed(void) {
  const int key = inp_state.lastkey;
  if (key != kKeyEscape && key != kKeySpace) return 0;
  inp_state.lastkey = 0;
  return 1;
}

void cut_ResetToolbox(void) {
  if (g.rain) d3t_DeleteRain(g.rain);
  if (g.sky && d3sky_CurrentSky() == g.sky) d3sky_Close();
  if (!g.scenes.empty()) {
    // Scenes left loaded give their universes back.
    int back = d3_CurrentUniverse;
    for (const Scene& sc : g.scenes) {
      if (sc.universe == back) back = 0;
      d3_SelectUniverse(sc.universe, 0);
      d3_ClearUniverse();
    }
    d3_SelectUniverse(back, 0);
    evt_LocationId = g.saved_location;
  }
  g = State{};
}

int cut_AudibleLocation(int32_t* location) {
  if (g.scenes.empty()) return 0;
  if (location) *location = kSceneLocation;
  return 1;
}

// ---- scenes --------------------------------------------------------------------------------

void cut_LoadScene(const char* name) {
  if (Invisible() || !name) return;
  const int u = d3_GetFreeUniverse();
  if (u < 0) return;
  char path[160];
  const int n = std::snprintf(path, sizeof path, "scenes/*%s", name);
  if (n < 0 || n >= static_cast<int>(sizeof path)) return;
  const int back = d3_CurrentUniverse;
  d3_SelectUniverse(u, 0);
  if (!d3_LoadScene(path, nullptr, nullptr)) {
    // A scene that cannot be loaded leaves nothing behind to unload.
    d3_ClearUniverse();
    d3_SelectUniverse(back, 0);
    return;
  }
  d3_Universe->taken = 1;
  d3_SelectUniverse(0, 0);
  d3_SelectUniverse(u, 0);
  if (d3_UniverseFloor(d3_Universe)) {
    SetFloorShading();
    if (cut_MainHk.default_lighting) cut_MainHk.default_lighting();
  } else if (cut_MainHk.room_lighting) {
    cut_MainHk.room_lighting();
  }
  if (Letterbox()) ClearBackBuffer();
  if (gm_GetSeason(&gm_CurrentTime) == 3) sv_ApplySkyColors();
  if (g.scenes.empty()) g.saved_location = evt_LocationId;
  // The scene's scripts carry the cutscene's location, which alone is heard.
  g.scenes.push_back(Scene{u, 0});
  evt_LocationId = kSceneLocation;
  const int before = evt_EventScriptId;
  evt_EventScriptId = -1;
  RunUniverseEvent(D3E_SCENE_ENTER);
  if (evt_EventScriptId > 0) g.scenes.back().start_script = evt_EventScriptId;
  evt_EventScriptId = before;
  d3_PreloadTextures();
  FadeOut();
}

void cut_FadeToBlack(void) {
  if (Invisible()) return;
  fadeinfo* f = d2_OpenFade(0, 0, d2_ScreenWidth, d2_ScreenHeight, "BLACK", kFadeTicks, D2F_IN);
  while (f && !(f->flags & D2F_FINISHED))
    if (!cut_RunFrame(FadeFlags())) break;
}

void cut_UnloadScene(void) {
  if (Invisible() || g.scenes.empty()) return;
  const Scene scene = g.scenes.back();
  const int u = scene.universe;
  if (d3_CurrentUniverse != u) d3_SelectUniverse(u, 0);
  // The waits of the unloading run the scripts too: without them a stopped
  // script's exit function would never run and the waits never end.
  const uint32_t flags = cut_Run.rec ? (kFadeFlags | MF_SCRIPTS) : sv_CurrentFlags;
  StopScriptById(scene.start_script);
  const int before = evt_EventScriptId;
  evt_EventScriptId = -1;
  RunUniverseEvent(D3E_SCENE_EXIT);
  const int exit_script = evt_EventScriptId;
  evt_EventScriptId = before;
  WaitWhileScript(exit_script, flags);
  cut_StopSceneScripts();
  WaitSceneScripts(flags);
  WaitWhileScript(scene.start_script, flags);
  FreeSceneState(u);
  g.scenes.pop_back();
  if (g.scenes.empty()) {
    evt_LocationId = g.saved_location;
  } else {
    d3_SelectUniverse(g.scenes.back().universe, 0);
  }
}

void cut_EnterBuilding(int32_t building_id, int room_kind) {
  if (Invisible()) return;
  GebaeudeINST* b = gm_GetGebaeudeByID(building_id);
  if (!b) return;
  const bool without_rooms = gm_IsOhneRaeume(b) != 0;
  const int room_prot = without_rooms ? kPseudoRoom : room_kind;
  if (cut_MainHk.building_shown && cut_MainHk.building_shown(building_id, room_prot)) return;
  int u = -1;
  if (without_rooms) {
    if (gm_Svc.init_GetGebaeudeUniverse) u = gm_Svc.init_GetGebaeudeUniverse(b);
  } else {
    ObjekteINST* room = gm_FindObjektTief(b->inhalt, room_kind);
    if (!room) return;
    if (gm_Svc.init_GetObjektUniverse) u = gm_Svc.init_GetObjektUniverse(room);
  }
  if (u < 0 || u >= D3_MAX_UNIVERSES) return;
  d3_SelectUniverse(u, 0);
  if (cut_MainHk.enter_building) cut_MainHk.enter_building(b, room_prot);
  d3_InflateUniverse(0);
  if (Letterbox()) ClearBackBuffer();
  FadeOut();
}

void cut_ShowFormObjects(int form, int show) {
  if (form < 0 || form >= D2_MAX_FORMS) return;
  if (Invisible()) show = 0;
  d2_ShowForm(form, show ? 1 : 0);
  g.form_shown[form] = show ? 1 : 0;
}

// ---- scripts -------------------------------------------------------------------------------

int cut_RunScript(const char* name) {
  if (Invisible()) return 0;
  evt_t* sc = nullptr;
  if (!LoadScript(name, &sc)) return 0;
  return StartedOrFreed(sc, evt_RunScriptNoArgs(sc));
}

int cut_RunScriptArgs(const char* name, const char* args) {
  if (Invisible()) return 0;
  evt_t* sc = nullptr;
  if (!LoadScript(name, &sc)) return 0;
  return StartedOrFreed(sc, evt_RunScriptArgText(sc, args ? args : ""));
}

void cut_WaitScript(int id) {
  if (Invisible()) return;
  WaitWhileScript(id, WaitFlags());
}

int cut_WaitScriptOrSkip(int id, int (*callback)(void*), void* arg) {
  if (Invisible() || id <= 0) return 0;
  while (evt_FindScriptById(id)) {
    if (!cut_RunFrame(WaitFlags())) return 0;
    if (cut_SkipKeyPressed()) return callback ? callback(arg) : 1;
  }
  return 0;
}

void cut_WaitScriptPlain(int id) {
  if (Invisible()) return;
  WaitWhileScript(id, CUT_PLAIN_FLAGS);
}

int cut_StopScript(int id) {
  if (Invisible() || id <= 0) return 0;
  evt_t* sc = evt_FindScriptById(id);
  return sc ? evt_StopScript(sc) : 0;
}

int cut_StopSceneScripts(void) {
  if (Invisible()) return 0;
  for (int i = 0; i < EVT_MAX_SCRIPTS; ++i) {
    evt_t* sc = evt_GetScript(i);
    if (sc && sc->Id != -1 && sc->Name[0] && sc->LocationId == kSceneLocation) evt_StopScript(sc);
  }
  return 0;
}

void cut_WaitSceneScripts(void) {
  if (Invisible()) return;
  WaitSceneScripts(CUT_PLAIN_FLAGS);
}

// ---- characters ----------------------------------------------------------------------------

ch_t* cut_CreateCharacter(const char* model, int mesh_arg) {
  (void)mesh_arg;  // the mesh is set down at the universe's origin
  if (Invisible() || !model) return nullptr;
  ch_t* c = ch_Create();
  if (!c) return nullptr;
  const tp_vec origin{0.0f, 0.0f, 0.0f};
  if (!ch_CreateMesh(c, model, &origin)) {
    ch_Delete(c);
    return nullptr;
  }
  return c;
}

int cut_DeleteCharacter(ch_t* c) {
  if (Invisible()) return 1;
  if (!c) return 0;
  // A character no longer in the table is not touched: its record is gone.
  bool known = false;
  for (ch_t* t : ch_Table)
    if (t == c) {
      known = true;
      break;
    }
  return known ? ch_Delete(c) : 0;
}

// ---- sound ---------------------------------------------------------------------------------

Samplebank* cut_LoadSpeechBank(const char* name, int flag) {
  if (Invisible() || !main_SfxOn || !name || !name[0]) return nullptr;
  return snd_LoadSpeechBank(name, flag);
}

int cut_UnloadSampleBank(Samplebank* bank) {
  if (Invisible()) return 0;
  if (!main_SfxOn) return 1;
  if (!bank) return -1;
  sb_UnloadSampleBank(bank);
  return 0;
}

sb_channel* cut_PlayVoice(int speaker, Samplebank* bank, const char* name, int variant, uint32_t delay) {
  if (Invisible() || !main_SfxOn || !name) return nullptr;
  // Speakers are person slots 0..767 or the codes -1..-8; any other value
  // would read past the person table.
  if (speaker < kFirstSpeaker || speaker > kLastSpeaker) return nullptr;
  return snd_QueueVoice(speaker, bank, name, variant < 0 ? SND_NO_VARIATION : variant, delay);
}

void cut_PlayMusic(const char* track) {
  if (Invisible()) return;
  snd_ClearQueue();
  snd_BeginCutsceneMusic(track);
  g.music = 1;
}

void cut_StopMusic(void) {
  if (Invisible()) return;
  snd_EndCutsceneMusic();
  g.music = 0;
}

// ---- sky, rain and season ------------------------------------------------------------------

void cut_CreateSky(const char* texture) {
  if (Invisible()) return;
  cut_DeleteSky();
  g.sky = d3sky_Create(-2.25f, -0.2f, 600.0f);
  if (!g.sky) return;
  d3sky_SetCurrentSky(g.sky);
  g.layer = CreateLayer(g.sky, 0, texture, 0, 3.0f, 0.0f, 0.8f, -0.25f);
  if (!g.layer) return;
  d3sky_SetLayerSpeed(g.sky, g.layer, 0.0f);
  d3sky_FadeLayer(g.sky, g.layer, 255, 10);
}

void cut_DeleteSky(void) {
  if (Invisible() || !g.sky) return;
  // The sky is the universe's while it is current; another universe's is left.
  if (d3sky_CurrentSky() == g.sky) d3sky_Close();
  g.sky = nullptr;
  g.layer = nullptr;
}

void cut_CreateRain(int drops) {
  if (Invisible()) return;
  if (g.rain) d3t_DeleteRain(g.rain);
  g.rain = d3t_CreateRain(drops);
}

void cut_DeleteRain(void) {
  if (Invisible() || !g.rain) return;
  d3t_DeleteRain(g.rain);
  g.rain = nullptr;
}

void cut_DrawRain(void) {
  if (g.rain) d3t_DrawRain(g.rain);
}

void cut_ApplySeason(void) {
  if (Invisible()) return;
  int season = gm_GetSeason(&gm_CurrentTime);
  if (cut_MainHk.season_textures && d3_Universe)
    d3_VisitObjects(
        d3_Universe, nullptr, D3M_MESH,
        [](tp_d3object* o, void* arg) -> int8_t {
          cut_MainHk.season_textures(o, *static_cast<int*>(arg));
          return 1;
        },
        &season);
  if (cut_MainHk.season_floor) cut_MainHk.season_floor();
}

// ---- waits ---------------------------------------------------------------------------------

void cut_Wait(int ticks) {
  if (Invisible() || ticks <= 0) return;
  const int32_t start = cut_ClockTicks();
  while (cut_ClockTicks() - start < ticks)
    if (!WaitFrame()) return;
}

void cut_WaitMs(uint32_t ms) {
  if (Invisible()) return;
  const uint32_t ticks = ms / kMsPerTick;
  const uint32_t start = tb_Ticks.load();
  while (tb_Ticks.load() - start < ticks)
    if (!WaitFrame()) return;
}

int cut_WaitMsOrSkip(uint32_t ms, int (*callback)(void*), void* arg) {
  if (Invisible()) return 0;
  const uint32_t ticks = ms / kMsPerTick;
  const uint32_t start = tb_Ticks.load();
  while (tb_Ticks.load() - start < ticks) {
    if (!WaitFrame()) return 0;
    if (cut_SkipKeyPressed()) return callback ? callback(arg) : 1;
  }
  return 0;
}
