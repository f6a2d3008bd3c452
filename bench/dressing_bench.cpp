// The town view's frame with the world's dressing on against the same frame
// with the dressing's steps empty, over the same universe, camera and
// game at 800 x 600. Each dressing step is a row of the table below: it
// lays out its part of the scene and fills its frame hooks once, empties
// its hooks again for the plain side and fills them back:
//   the weather: a day of rain 999 with thunder, its emitters and sky;
//   the banners: 40 on the town's buildings of a dynasty head (the scene's
//     banner dummies and more of them on a copy of its buildings); they have
//     no frame hook of their own, so the plain side hides them;
//   the text: 64 speech bubbles, the Ctrl labels of the status texts and the
//     status line;
//   the sounds: rain, wind and animals, the ambience and the music, on a
//     sound library opened on whatever output SDL has (the dummy one without
//     a sound device).
// One run of each side per round, the sides alternating over several
// rounds; prints the median of each side and of the rounds' ratios (goal:
// within 1.25x).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "ch.h"
#include "d3.h"
#include "d3_io.h"
#include "d3_shapes.h"
#include "d3snd.h"
#include "d3t_weather.h"
#include "d8_vesa.h"
#include "err.h"
#include "gm.h"
#include "he_table.h"
#include "inp.h"
#include "io_text.h"
#include "lc_location.h"
#include "main_clock.h"
#include "m_alloc.h"
#include "main_state.h"
#include "menu_options.h"
#include "msx.h"
#include "pl_glbench.h"
#include "pl_input.h"
#include "pl_window.h"
#include "sb.h"
#include "sfx.h"
#include "snd_ambience.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_bubble.h"
#include "sv_decor.h"
#include "sv_he.h"
#include "sv_hud.h"
#include "sv_info.h"
#include "sv_location.h"
#include "sv_panel.h"
#include "sv_pick.h"
#include "sv_weather.h"
#include "sv_workers.h"
#include "tb.h"
#include "town_bench.h"
#include "ts.h"
#include "txt.h"
#include "vfs.h"
#include "viewer_town.h"

namespace fs = std::filesystem;

namespace {

// ---- the dressing steps ------------------------------------------------------

// A day of rain 999 in every hour, thunder 1, its emitters and sky.
void WeatherOn() {
  sv_InstallWeather();
  const int rain[4] = {100, 100, 100, 100}, snow[4] = {0, 0, 0, 0};
  sv_SetWeatherChances(rain, snow);
  sv_SetupWeather(&gm_CurrentTime, 1);
  sv_WeatherRec* w = sv_GetWeather();
  for (int h = 0; h < SV_WEATHER_HOURS; ++h) w->intensity[h] = 999, w->thunder[h] = 1;
  sv_SetupWeather(&gm_CurrentTime, 0);
  sv_UpdateWeather();
}
void WeatherEmpty() {
  sv_Hooks.set_daylight = nullptr;
  sv_Hooks.hourly_weather = nullptr;
  sv_Hooks.scene_has_weather = nullptr;
  sv_Hooks.weather_effects = nullptr;
}

void WeatherRefill() { sv_InstallWeather(); }

// 40 banners: the scene's banner dummies and more of them on the town's
// buildings, every building the player's.
constexpr int kBanners = 40;
std::vector<GebaeudeINST*> g_buildings;
std::vector<tp_d3object*> g_banners;

int CountBelow(tp_d3object* root, const char* name) {
  struct Count {
    const char* name;
    int n;
  } c{name, 0};
  d3_VisitObjects(
      root->universe, root, D3M_ALL | D3M_NOSIBLINGS,
      [](tp_d3object* o, void* arg) -> int8_t {
        Count& k = *static_cast<Count*>(arg);
        if (std::strcmp(o->name, k.name) == 0) ++k.n;
        return 1;
      },
      &c);
  return c.n;
}

void BannersOn() {
  int have = 0;
  std::vector<tp_d3object*> models;
  for (tp_d3object* o = d3_Universe->first; o; o = o->next) {
    if (o == d3_Universe->camera || o->parent || std::strncmp(o->name, "gb_", 3) != 0) continue;
    const int prot = gm_GetGebaeudeProtByName(o->name + 3);
    GebaeudeINST* g = prot > 0 ? gm_AllocGebaeude(prot, 0) : nullptr;
    if (!g) continue;
    g->d3obj = d3_ObjectHandle(o);
    g_buildings.push_back(g);
    models.push_back(o);
    have += CountBelow(o, "dummy_FAHNE");
  }
  // The missing dummies go round the buildings, along the front under the roof.
  for (int i = 0; have < kBanners && !models.empty(); ++i, ++have) {
    tp_d3object* d = SpawnObject(D3_DUMMY, "dummy_FAHNE");
    if (!d) break;
    const tp_vec at{-300.0f + 75.0f * static_cast<float>(i / static_cast<int>(models.size()) % 9), 360.0f, -215.0f};
    d3_AttachChild(models[static_cast<size_t>(i) % models.size()], d);
    d3_SetObjectPos(d, &at);
  }
  for (GebaeudeINST* g : g_buildings) sv_AttachBanners(g);
  for (tp_d3object* o : models) {
    struct Into {
      std::vector<tp_d3object*>* out;
    } in{&g_banners};
    d3_VisitObjects(
        o->universe, o, D3M_ALL | D3M_NOSIBLINGS,
        [](tp_d3object* x, void* arg) -> int8_t {
          if (std::strcmp(x->name, "sp_WIMPEL") == 0) static_cast<Into*>(arg)->out->push_back(x);
          return 1;
        },
        &in);
  }
}
void BannersShow(bool show) {
  for (tp_d3object* o : g_banners) d3_ShowObjectTree(o, show ? 1 : 0);
}
void BannersEmpty() { BannersShow(false); }
void BannersRefill() { BannersShow(true); }

// 64 talkers standing for characters, each on an object of the town, the
// status texts of the first 32 named objects (shown under Ctrl) and the
// status line.
constexpr int kCtrl = 29;
std::vector<std::unique_ptr<ch_t>> g_talkers;
std::vector<tp_d3object*> g_named;
int g_labels;

void TextOn() {
  sv_InstallBubbles();
  std::vector<tp_d3object*> objects;
  for (tp_d3object* o = d3_Universe->first; o; o = o->next)
    if (o != d3_Universe->camera && o->type == D3_MESH) objects.push_back(o);
  if (objects.empty()) return;
  for (int i = 0; i < SV_BUBBLES; ++i) {
    g_talkers.emplace_back(new ch_t{});
    ch_t* c = g_talkers.back().get();
    c->object = objects[static_cast<size_t>(i) % objects.size()];
    c->universe = d3_Universe;
    sv_AddSpeechBubble(c, 3660 + i, i % 2 ? nullptr : "Die Glocken lauten bald.");
  }
  // The status texts name the town's objects themselves.
  g_named = objects;
  sv_PanelHook.find_object = [](const char* name) -> void* {
    for (tp_d3object* o : g_named)
      if (std::strcmp(o->name, name) == 0) return o;
    return nullptr;
  };
  for (size_t i = 0; i < objects.size() && g_labels < SV_STATUS_SLOTS; ++i)
    if (RegisterStatusText(objects[i]->name, objects[i]->name, g_labels)) ++g_labels;
}
void TextEmpty() {
  sv_Hooks.speech_bubbles = sv_Hooks.status_labels = sv_Hooks.object_labels = sv_Hooks.form_names = nullptr;
  sv_Hooks.draw_status_line = nullptr;
}
void TextRefill() { sv_InstallBubbles(); }
// Every frame: the bubbles stay young and the status line set.
void TextKeep() {
  for (sv_BubbleT& b : sv_Bubbles) b.stamp = static_cast<int32_t>(tb_Ticks.load());
  sv_SetStatusLine("Markttag in Augsburg");
}

// The sounds: effects, music and weather on, the ambience switch set as the
// town loop sets it, the music choosing tracks without pauses.
bool g_sound, g_music;
void SoundOn() {
  main_SfxOn = main_WeatherOn = g_sound ? 1 : 0;
  main_MsxOn = g_music ? 1 : 0;
  snd_AmbienceOn = 1;
  menu_MusicFrequency = 1.0f;
  snd_InstallAmbience();
}
void SoundEmpty() { sv_Hooks.weather_sounds = sv_Hooks.ambience = sv_Hooks.music = nullptr; }
void SoundRefill() { snd_InstallAmbience(); }

struct Dressing {
  const char* what;
  void (*on)(void);     // once: hooks and scene
  void (*empty)(void);   // its hooks empty (the scene stays); banners, which have none, hidden
  void (*refill)(void);  // back as on
};
const Dressing kDressing[] = {
    {"weather: rain 999, thunder, daylight", WeatherOn, WeatherEmpty, WeatherRefill},
    {"banners on the player's buildings", BannersOn, BannersEmpty, BannersRefill},
    {"speech bubbles, Ctrl labels, status line", TextOn, TextEmpty, TextRefill},
    {"weather sounds, ambience, music", SoundOn, SoundEmpty, SoundRefill},
};

bool g_dressed;
void Dress(bool on) {
  if (on == g_dressed) return;
  for (const Dressing& d : kDressing) (on ? d.refill : d.empty)();
  g_dressed = on;
}

void DressedFrame() {
  Dress(true);
  TextKeep();
  inp_state.key[kCtrl] = 1;
  MASTER(nullptr, MF_WORD_TOWN);
  inp_state.key[kCtrl] = 0;
}
void EmptyFrame() {
  Dress(false);
  TextKeep();
  MASTER(nullptr, MF_WORD_TOWN);
}

// The sound library on SDL's output, the game's held banks and the music's
// tracks; false without an output (the sound row then has nothing to do).
bool OpenSound(const fs::path& game, const fs::path& bin) {
  sfx_Startup();
  if (sb_Init(10000000, 48, 2, 16, 44100) != 0) return false;
  d3snd_Init(64);
  d3sndw_Init(48);
  sb_SetSoundPath((game / "sfx/").string().c_str());
  sb_LoadSampleBank("system.sbf", 0);
  main_PreloadSound((bin / "include_sfx.ini").string().c_str());
  g_music = msx_Open(2, 16, 44100) == 0;
  if (g_music) msx_SetTrackPath((game / "msx/").string().c_str());
  return true;
}

void CloseSound() {
  if (g_sound) {
    snd_ResetAmbience();
    snd_ClearQueue();
    main_FreeSound();
    d3sndw_Exit();
    d3snd_Exit();
    sb_Exit();
    if (g_music) msx_Close();
  }
  sfx_Shutdown();
}

// The dressing's scene and hooks, once the game is set up.
void DressOn() {
  for (const Dressing& d : kDressing) d.on();
  g_dressed = true;
}

void OpenSoundRow(const fs::path& game, const fs::path& bin) { g_sound = OpenSound(game, bin); }

void Run() {
  std::vector<double> dressed, empty, ratio;
  for (int r = 0; r < kTownRounds; ++r) {
    dressed.push_back(bench_TownMsPerFrame(DressedFrame));
    empty.push_back(bench_TownMsPerFrame(EmptyFrame));
    if (empty.back() > 0) ratio.push_back(dressed.back() / empty.back());
  }
  std::printf("dressing_bench: town view at round 5, 9:45, %d rounds of %d frames, %dx%d\n", kTownRounds, kTownFrames,
              kTownW, kTownH);
  for (const Dressing& d : kDressing) std::printf("  on: %s\n", d.what);
  const RainInfo* rain = sv_GetWeather()->rain_emitter;
  std::printf("  rain drops at the end: %d\n", rain ? rain->count : -1);
  std::printf("  banners: %zu on %zu buildings; bubbles: %d; Ctrl labels: %d\n", g_banners.size(), g_buildings.size(),
              static_cast<int>(std::count_if(std::begin(sv_Bubbles), std::end(sv_Bubbles),
                                             [](const sv_BubbleT& b) { return b.character != nullptr; })),
              g_labels);
  const msx_track* track = snd_CurrentTrack();
  std::string playing;
  for (int i = 0; g_sound && i < sb_ChannelCount(); ++i)
    if (const sb_channel* ch = sb_GetChannel(i); ch && ch->entry && sb_IsPlaying(const_cast<sb_channel*>(ch)))
      playing += (playing.empty() ? "" : ", ") + std::string(ch->entry->name);
  std::printf("  sound: %s; samples playing: %s; music: %s\n", g_sound ? "open" : "no output",
              playing.empty() ? "none" : playing.c_str(), track ? track->name : "none");
  std::printf("  dressing on                   %8.3f ms per frame (median)\n", bench_Median(dressed));
  std::printf("  dressing steps empty          %8.3f ms per frame (median)\n", bench_Median(empty));
  if (!ratio.empty())
    std::printf("  ratio                         %8.2f   (median of the rounds' ratios; goal within 1.25x)\n",
                bench_Median(ratio));
}

void Close() {
  sv_ClearSpeechBubbles();
  UnregisterStatusTexts();
  sv_PanelHook.find_object = nullptr;
  CloseSound();
  sv_ResetWeather();
}

}  // namespace

int main() {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  return bench_TownMain(TownBench{"dressing_bench", 62 /* red banners */, OpenSoundRow, DressOn, Run, Close});
}
