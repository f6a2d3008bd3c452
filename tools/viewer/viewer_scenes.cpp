// Scenes of the viewer: plain shapes under the universe camera.
#include "viewer_scenes.h"

#include "d3.h"
#include "d3_shapes.h"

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

struct Scene {
  const char* name;
  bool (*build)();
};
const Scene kScenes[] = {{"boxes", Boxes}};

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
