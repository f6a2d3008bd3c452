// Scenes of the viewer: plain shapes and sample models under a camera of
// their own, and the animated sample scene file.
#include "viewer_scenes.h"

#include <cmath>
#include <cstdio>

#include "d3.h"
#include "d3_anim.h"
#include "d3_scene.h"
#include "d3_shapes.h"
#include "pl_sys.h"
#include "tb.h"
#include "viewer_town.h"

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

struct Scene {
  const char* name;
  bool (*build)();           // a still scene
  bool (*animated)(long);    // a scene shown at a time after its animations start
};
const Scene kScenes[] = {{"boxes", Boxes, nullptr},   {"point", PointLight, nullptr}, {"rlight", RLight, nullptr},
                         {"plight", PLight, nullptr}, {"slight", SLight, nullptr},    {"mirror", Mirror, nullptr},
                         {"anim", nullptr, Anim},     {"town_day", TownDay, nullptr},
                         {"town_evening", TownEvening, nullptr}};

}  // namespace

bool viewer_BuildScene(const std::string& name, long time) {
  for (const Scene& s : kScenes) {
    if (name != s.name) continue;
    if (s.animated) return s.animated(time < 0 ? 0 : time);
    if (time >= 0) {
      std::fprintf(stderr, "viewer: scene \"%s\" has no animations\n", s.name);
      return false;
    }
    return s.build();
  }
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
