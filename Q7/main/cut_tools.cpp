// Stands in for the cutscene toolbox's script waits and sky: only what the
// menus of a new game use.
#include "cut.h"

#include "d3sky.h"
#include "evt.h"
#include "main_state.h"
#include "sv.h"

namespace {
tp_sky* g_sky;
tp_skylayer* g_layer;
}  // namespace

int cut_RunScript(const char* name) {
  evt_t* sc = name && name[0] ? evt_LoadScriptByName(name) : nullptr;
  if (!sc) return -1;
  const int id = sc->Id;
  if (!evt_RunScriptNoArgs(sc)) {
    // A script that compiled but has no main stays loaded: it is freed here.
    if (evt_t* left = evt_FindScriptById(id)) evt_FreeScript(left);
    return -1;
  }
  return id;
}

void cut_WaitScript(int id) {
  if (id < 0) return;
  const uint32_t flags = sv_CurrentFlags;
  while (evt_FindScriptById(id) && !main_Quit) MASTER(nullptr, flags);
}

void cut_CreateSky(const char* texture) {
  cut_DeleteSky();
  g_sky = d3sky_Create(-2.25f, -0.2f, 600.0f);
  if (!g_sky) return;
  d3sky_SetCurrentSky(g_sky);
  g_layer = CreateLayer(g_sky, 0, texture, 0, 3.0f, 0.0f, 0.8f, -0.25f);
  if (!g_layer) return;
  d3sky_SetLayerSpeed(g_sky, g_layer, 0.0f);
  d3sky_FadeLayer(g_sky, g_layer, 255, 10);
}

void cut_DeleteSky(void) {
  if (!g_sky) return;
  // The sky is the universe's while it is current; another universe's is left.
  if (d3sky_CurrentSky() == g_sky) d3sky_Close();
  g_sky = nullptr;
  g_layer = nullptr;
}
