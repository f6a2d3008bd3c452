// Scenes of the viewer: plain shapes and sample models under a camera of
// their own, and the animated sample scene file.
#include "viewer_scenes.h"

#include <cmath>
#include <cstdio>

#include "d3.h"
#include "d3_anim.h"
#include "d3_scene.h"
#include "d3_shapes.h"
#include "d3t.h"
#include "d3t_fx.h"
#include "pl_sys.h"
#include "tb.h"
#include "viewer_effects.h"
#include "viewer_town.h"
#include "viewer_walk.h"

namespace {

std::vector<tp_texture*> g_textures;
bool g_effects = false;  // the scene's frames run the effects and the weather
bool g_walk = false;     // the scene opened the characters

tp_d3object* Place(const char* model, tp_vec pos, tp_vec angles) {
  return d3_CreateObject(nullptr, &pos, &angles, model);
}

// Three textured boxes at different depths in grey fog.
bool Boxes() {
  d3_ClearUniverse();  // ambient light 200, the universe camera
  tp_texture* red = d3s_CheckerTexture("*red", 64, 16, 0xFFE04030, 0xFF802010);
  tp_texture* green = d3s_CheckerTexture("*green", 64, 8, 0xFF40D040, 0xFF106010);
  tp_texture* blue = d3s_CheckerTexture("*blue", 64, 32, 0xFF4060F0, 0xFF102080);
  g_textures = {red, green, blue};
  if (!d3s_BoxModel("box_red", 40, 40, 40, red) || !d3s_BoxModel("box_green", 30, 60, 30, green) ||
      !d3s_BoxModel("box_blue", 80, 20, 50, blue))
    return false;
  if (!Place("box_red", {-90, 0, 120}, {0.3f, 0.6f, 0}) || !Place("box_green", {40, -20, 260}, {0, -0.4f, 0.2f}) ||
      !Place("box_blue", {60, 70, 700}, {0.5f, 0.9f, 0}))
    return false;
  d3_SetFog(200.0f, 1200.0f, 0x00606870);
  return true;
}


// ---- lit scenes: a sample house on a grey floor, dim ambient light, one light of each kind

constexpr float kPi = 3.14159265f;

// Moves the universe camera (negative x angles look down).
void AimCamera(tp_vec pos, tp_vec angles) {
  tp_d3object* cam = d3_FindObject(nullptr, D3M_CAMERA, nullptr, "MegaCam");
  if (!cam) return;
  d3_SetObjectPos(cam, &pos);
  d3_SetObjectAngle(cam, &angles);
}

// The universe with ambient light 50, the grey floor and the house haus1
// (plaster walls, tiled roof, wooden door towards the camera).
bool LitStage() {
  d3_ClearUniverse();
  d3_SetDayPhaseLighting(0, 0.0f, 0.25f);  // before any light: it would take the (unlit) phase keys
  tp_texture* grey = d3s_CheckerTexture("*grey", 64, 16, 0xFFD0D0D0, 0xFFA0A0A0);
  g_textures.push_back(grey);
  if (!d3s_GridModel("lit_floor", 20, 20, 100, grey)) return false;
  AimCamera({0, 650, -1300}, {-0.38f, 0, 0});  // from above the front
  return Place("haus1", {0, 0, 300}, {0, kPi + 0.6f, 0}) && Place("lit_floor", {0, -1, 300}, {0, 0, 0});
}

// A light of the kind its name gives, linked at the top level.
tp_d3object* AddLight(const char* name, tp_vec pos, tp_vec angles, tp_vec colour, float range, float intensity) {
  tp_d3object* l = SpawnObject(D3_LIGHT, name);
  if (!l) return nullptr;
  d3_SetObjectPos(l, &pos);
  d3_SetObjectAngle(l, &angles);
  l->colour[0] = colour.x;
  l->colour[1] = colour.y;
  l->colour[2] = colour.z;
  l->light[0] = range;
  l->light[1] = intensity;
  l->light[2] = 1.0f;
  d3_LinkObjectToUniverse(l);
  return l;
}

// A warm point light at the house's front left.
bool PointLight() {
  return LitStage() && AddLight("lamp", {-450, 450, 50}, {0, 0, 0}, {255, 200, 120}, 2000, 60000);
}

// A green-blue r-light at the front right: its flicker factor comes from the seeded generator.
bool RLight() {
  if (!LitStage()) return false;
  pl_srand(1234);
  return AddLight("rlamp", {450, 400, 50}, {0, 0, 0}, {80, 255, 200}, 2000, 60000) != nullptr;
}

// A parallel light from above and the left.
bool PLight() {
  return LitStage() && AddLight("psun", {0, 0, 0}, {-0.7f, -0.6f, 0}, {255, 240, 220}, 0, 900);
}

// A strong red s-light beside the house: it gives shadows only, never
// light, so the house shows the ambient light alone.
bool SLight() {
  return LitStage() && AddLight("sred", {-500, 300, 300}, {0, 0, 0}, {255, 0, 0}, 2000, 80000);
}

// The standing mirror behind the cart, facing the camera: the cart and the
// floor in front show again behind the mirror's plane. The floor ends at
// the plane so that its image takes over there.
bool Mirror() {
  d3_ClearUniverse();
  d3_SetDayPhaseLighting(0, 0.0f, 0.25f);
  tp_texture* grey = d3s_CheckerTexture("*grey", 64, 16, 0xFFD0D0D0, 0xFFA0A0A0);
  g_textures.push_back(grey);
  if (!d3s_GridModel("mirror_floor", 12, 6, 100, grey)) return false;
  AimCamera({-120, 330, -350}, {-0.35f, 0.15f, 0});
  return Place("mirror_floor", {0, -1, 100}, {0, 0, 0}) && Place("spiegel", {0, 0, 400}, {0, 0, 0}) &&
         Place("karren", {-60, 0, 220}, {0, 0.6f, 0}) &&
         AddLight("psun", {0, 0, 0}, {-0.7f, -0.6f, 0}, {255, 240, 220}, 0, 900) &&
         AddLight("lamp", {-300, 400, -100}, {0, 0, 0}, {255, 220, 160}, 2000, 60000);
}

// ---- the animated sample scene

constexpr uint32_t kAnimStart = 1000;  // engine time at which the animations start

// The scene file anim.ed3 (the figure "figur", the door "tuer", its camera
// and p-light) with the figure walking (stream gehen.baf, endless) and the
// door opening (keyframes tuer_auf.oam), shown `time` ticks after both start.
bool Anim(long time) {
  d3_ClearUniverse();
  tb_Ticks = kAnimStart;
  if (!d3_LoadScene("scenes/anim.ed3", nullptr, nullptr))
    return std::fprintf(stderr, "viewer: cannot load scenes/anim.ed3\n"), false;
  tp_d3object* figure = d3_FindObject(nullptr, D3M_MESH, nullptr, "figur");
  tp_d3object* door = d3_FindObject(nullptr, D3M_MESH, nullptr, "tuer");
  if (!figure || !figure->draw || !door)
    return std::fprintf(stderr, "viewer: the scene has no figur or tuer\n"), false;
  // Every object's update time is the start.
  d3_Update(D3M_MESH, 1, 0, 0);
  if (!d3_LoadAnimStream("bewegung/gehen.baf", "gehen", 0) ||
      !d3_AttachAnim(&figure->draw->inst[0], "gehen", 0, 0, D3AC_RUNNING))
    return std::fprintf(stderr, "viewer: cannot start the animation gehen\n"), false;
  if (!d3_LoadObjectAnim("tuer_auf", door, 1))
    return std::fprintf(stderr, "viewer: cannot start the animation tuer_auf\n"), false;
  // A frame's update places a keyframe animation at its tick before it
  // advances, so the door shows the time of the update before: the last
  // update but one runs a tick before the time shown.
  if (time > 1) {
    tb_Ticks = kAnimStart + static_cast<uint32_t>(time - 1);
    d3_Update(D3M_MESH, 1, 0, 0);
  }
  tb_Ticks = kAnimStart + static_cast<uint32_t>(time);
  d3_Update(D3M_MESH, 1, 0, 0);
  return true;
}

// ---- the sample town

// The town at noon and in the evening (day phases 3 and 5).
bool TownDay() { return viewer_BuildTown(3); }
bool TownEvening() { return viewer_BuildTown(5); }

// ---- the sample town with particles, effects, sun rays and weather

constexpr unsigned kDefaultSeed = 1;
constexpr long kEffectsTime = 600;  // default ticks after the effects start
constexpr long kWeatherTime = 200;
constexpr uint32_t kStep = 10;      // ticks between frames
constexpr long kMaxEffectsTime = 60000;  // a frame every step up to there

// The town at noon with its walk grid, the generator seeded; the start tick.
bool EffectsTown(unsigned seed, uint32_t* start) {
  if (!viewer_BuildTown(3) || !viewer_AddWalkGrid()) return false;
  pl_srand(seed);
  g_effects = true;
  *start = tb_Ticks.load();
  return true;
}

// The town seen against the sun with a fountain, sparks, a fire, chimney
// smoke, an explosion throwing up earth and the sun rays. The explosion
// goes off 80 ticks before the time shown, a third through its course.
bool TownEffects(long time, unsigned seed) {
  uint32_t start = 0;
  if (!EffectsTown(seed, &start)) return false;
  float sun = 0.0f;
  if (!viewer_SunHeading(&sun)) return std::fprintf(stderr, "viewer: the town has no p-light pLicht\n"), false;
  // Facing the light, looking down 0.45 rad (the rays need less than 3/8 pi).
  viewer_LookAt(0.0f, 0.0f, 700.0f, 2600.0f, sun + kPi, -0.45f);
  if (viewer_AddTownEmitter(0, {320.0f, 0.0f, 900.0f}, 128) + viewer_AddTownEmitter(1, {-800.0f, 0.0f, 700.0f}, 128) +
          viewer_AddTownEmitter(2, {700.0f, 0.0f, 600.0f}, 128) != 3)
    return std::fprintf(stderr, "viewer: cannot make the emitters\n"), false;
  if (!d3t_CreateSmoke(nullptr, {0.0f, 550.0f, 0.0f}, 60, 120.0f, 0.0f, 300.0f, 700.0f, 200.0f, 150.0f,
                       {200.0f, 0.0f, 120.0f}, 400, 10, 0x10C0C0C0u))
    return std::fprintf(stderr, "viewer: cannot make the smoke\n"), false;
  if (!d3t_CreateSunRays()) return std::fprintf(stderr, "viewer: cannot make the sun rays\n"), false;
  const uint32_t shown = start + static_cast<uint32_t>(time);
  const uint32_t bang = time > 80 ? shown - 80 : start;
  viewer_RunEffects(bang, kStep);
  const tp_vec at{-180.0f, 0.0f, 700.0f};
  if (!d3t_CreateExplosion(nullptr, at, 60, 250.0f, 250.0f, 100.0f, 150.0f, 240) ||
      !d3t_CreateDirt(nullptr, at, 40, 30.0f, 10.0f, 0.5f, 1.0f, 0.0f, 6.0f, 15.0f, 5.0f, 0x10503820u))
    return std::fprintf(stderr, "viewer: cannot make the explosion\n"), false;
  viewer_RunEffects(shown, kStep);
  return true;
}

// The town at noon in rain of 500 drops, or snow of 400 flakes.
bool TownRain(long time, unsigned seed) {
  uint32_t start = 0;
  if (!EffectsTown(seed, &start) || !viewer_StartRain(500))
    return std::fprintf(stderr, "viewer: cannot make the rain\n"), false;
  viewer_RunEffects(start + static_cast<uint32_t>(time), kStep);
  return true;
}
bool TownSnow(long time, unsigned seed) {
  uint32_t start = 0;
  if (!EffectsTown(seed, &start) || !viewer_StartSnow(400))
    return std::fprintf(stderr, "viewer: cannot make the snow\n"), false;
  viewer_RunEffects(start + static_cast<uint32_t>(time), kStep);
  return true;
}

// ---- the sample town with characters walking

constexpr long kWalkTime = 600;

bool TownWalk(long time, unsigned seed) {
  g_walk = true;
  return viewer_TownWalk(time, seed);
}

struct Scene {
  const char* name;
  bool (*build)();                     // a still scene
  bool (*animated)(long);              // a scene shown at a time after its animations start
  bool (*effects)(long, unsigned);     // a scene at a time after its effects or walks start, with a seed
  long default_time;
};
const Scene kScenes[] = {{"boxes", Boxes, nullptr, nullptr, 0},
                         {"point", PointLight, nullptr, nullptr, 0},
                         {"rlight", RLight, nullptr, nullptr, 0},
                         {"plight", PLight, nullptr, nullptr, 0},
                         {"slight", SLight, nullptr, nullptr, 0},
                         {"mirror", Mirror, nullptr, nullptr, 0},
                         {"anim", nullptr, Anim, nullptr, 0},
                         {"town_day", TownDay, nullptr, nullptr, 0},
                         {"town_evening", TownEvening, nullptr, nullptr, 0},
                         {"town_effects", nullptr, nullptr, TownEffects, kEffectsTime},
                         {"town_rain", nullptr, nullptr, TownRain, kWeatherTime},
                         {"town_snow", nullptr, nullptr, TownSnow, kWeatherTime},
                         {"town_walk", nullptr, nullptr, TownWalk, kWalkTime}};

}  // namespace

bool viewer_BuildScene(const std::string& name, long time, long seed) {
  g_effects = false;
  g_walk = false;
  for (const Scene& s : kScenes) {
    if (name != s.name) continue;
    if (seed >= 0 && !s.effects) {
      std::fprintf(stderr, "viewer: scene \"%s\" takes no seed\n", s.name);
      return false;
    }
    if (s.effects && time > kMaxEffectsTime) {
      std::fprintf(stderr, "viewer: scene \"%s\" runs at most %ld ticks\n", s.name, kMaxEffectsTime);
      return false;
    }
    if (s.effects)
      return s.effects(time < 0 ? s.default_time : time, seed < 0 ? kDefaultSeed : static_cast<unsigned>(seed));
    if (s.animated) return s.animated(time < 0 ? 0 : time);
    if (time >= 0) {
      std::fprintf(stderr, "viewer: scene \"%s\" has no animations\n", s.name);
      return false;
    }
    return s.build();
  }
  return false;
}

void viewer_SceneFrame(void) {
  if (g_effects)
    viewer_EffectsFrame();
  else
    d3_Frame();
}

void viewer_EndScene(void) {
  if (g_effects) viewer_StopEffects();
  if (g_walk) viewer_EndTownWalk();
  g_effects = false;
  g_walk = false;
}

void viewer_FreeScene(void) {
  for (tp_texture* t : g_textures) d3s_FreeTexture(t);
  g_textures.clear();
}

std::vector<std::string> viewer_SceneNames(void) {
  std::vector<std::string> names;
  for (const Scene& s : kScenes) names.push_back(s.name);
  return names;
}
