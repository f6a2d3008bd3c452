// Scenes of the viewer: plain shapes under the universe camera.
#include "viewer_scenes.h"

#include <cmath>

#include "d3.h"
#include "d3_shapes.h"
#include "pl_sys.h"

namespace {

std::vector<tp_texture*> g_textures;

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


// ---- lit scenes: a grey box and a grey floor, dim ambient light, one light of each kind

constexpr float kPi = 3.14159265f;

// The universe with ambient light 50 and the lit scenes' two models.
bool LitStage() {
  d3_ClearUniverse();
  d3_SetDayPhaseLighting(0, 0.0f, 0.25f);  // before any light: it would take the (unlit) phase keys
  tp_texture* grey = d3s_CheckerTexture("*grey", 64, 16, 0xFFD0D0D0, 0xFFA0A0A0);
  g_textures.push_back(grey);
  if (!d3s_BoxModel("lit_box", 50, 50, 50, grey) || !d3s_GridModel("lit_floor", 8, 8, 50, grey)) return false;
  return Place("lit_box", {0, 0, 150}, {0.4f, 0.7f, 0}) && Place("lit_floor", {0, -80, 200}, {0, 0, 0});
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

// A warm point light at the box's upper left front.
bool PointLight() {
  return LitStage() && AddLight("lamp", {-90, 60, 60}, {0, 0, 0}, {255, 200, 120}, 400, 2500);
}

// A green-blue r-light: its flicker factor comes from the seeded generator.
bool RLight() {
  if (!LitStage()) return false;
  pl_srand(1234);
  return AddLight("rlamp", {80, 40, 70}, {0, 0, 0}, {80, 255, 200}, 400, 2500) != nullptr;
}

// A parallel light from above and the left.
bool PLight() {
  return LitStage() && AddLight("psun", {0, 0, 0}, {-0.7f, -0.6f, 0}, {255, 240, 220}, 0, 900);
}

// A strong red s-light beside the box: it gives shadows only, never light,
// so the box shows the ambient light alone.
bool SLight() {
  return LitStage() && AddLight("sred", {-60, 0, 90}, {0, 0, 0}, {255, 0, 0}, 400, 5000);
}

// A mirror wall behind a box: a grid standing upright, half transparent,
// reflecting the box and the floor.
bool Mirror() {
  if (!LitStage()) return false;
  tp_texture* glass = d3s_CheckerTexture("*glass", 64, 32, 0xFF8090B0, 0xFF7080A0);
  if (!glass) return false;
  glass->material = 0x50;  // alpha: drawn with the transparent materials, over the reflection
  g_textures.push_back(glass);
  tp_stockobject* m = d3s_GridModel("mirror_wall", 6, 4, 50, glass);
  if (!m) return false;
  m->flags |= D3SO_MIRRORPLANE;
  m->mirror_plane[0] = 0;
  m->mirror_plane[1] = 1;
  m->mirror_plane[2] = 0;
  m->mirror_plane[3] = 0;
  return Place("mirror_wall", {60, 20, 470}, {-kPi / 2, 0, 0.45f}) &&
         AddLight("psun", {0, 0, 0}, {-0.7f, -0.6f, 0}, {255, 240, 220}, 0, 900) &&
         AddLight("lamp", {-40, 30, 260}, {0, 0, 0}, {255, 220, 160}, 500, 4000);
}

struct Scene {
  const char* name;
  bool (*build)();
};
const Scene kScenes[] = {{"boxes", Boxes},   {"point", PointLight}, {"rlight", RLight},
                         {"plight", PLight}, {"slight", SLight},    {"mirror", Mirror}};

}  // namespace

bool viewer_BuildScene(const std::string& name) {
  for (const Scene& s : kScenes)
    if (name == s.name) return s.build();
  return false;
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
