// Models from the model compiler seen from every side: the outer face of each
// side shows, never a face inside the model. The models go through mkbgf, the
// model loader's turn into engine space and the device's culling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_io.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kClear = 0x102030;

// Six side colours, then the colours of a box and of what lies inside it.
const std::map<std::string, uint32_t> kColours = {
    {"C0", 0xFF0000}, {"C1", 0x00FF00}, {"C2", 0x0000FF}, {"C3", 0xFFFF00},
    {"C4", 0xFF00FF}, {"C5", 0x00FFFF}, {"OUT", 0xFFFFFF}, {"IN", 0x808080}};

std::map<std::string, tp_texture> g_textures;

tp_texture* ColourTexture(const char* name, int32_t, int, int) {
  std::string key(name);
  if (const size_t dot = key.find('.'); dot != std::string::npos) key.resize(dot);
  auto it = g_textures.find(key);
  if (it == g_textures.end()) return nullptr;
  ++it->second.refs;
  return &it->second;
}
int ReleaseColourTexture(tp_texture* t) { return --t->refs; }

// The source's outward normals of the six sides, in the order C0..C5.
const int kSide[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// A cube of half size 40 whose sides are quads of their own colours, corners
// clockwise seen from outside: (b - a) x (c - a) points into the cube.
std::string SixSides() {
  std::string s = "flags expanded\n";
  for (int i = 0; i < 6; ++i) s += "material\nbase C" + std::to_string(i) + ".bmp\n";
  s += "mesh sides\n";
  for (int i = 0; i < 6; ++i) {
    const int* n = kSide[i];
    // Two axes across the side, u x v = n.
    const int a = n[0] ? 1 : 0, b = n[2] ? 1 : 2;
    int u[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    u[a] = 1;
    v[b] = 1;
    const int c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    if (c[0] * n[0] + c[1] * n[1] + c[2] * n[2] < 0)
      for (int& k : v) k = -k;
    // Corners p + u + v, p + u - v, p - u - v, p - u + v turn clockwise seen
    // from outside, against u x v, so their normal points inwards.
    s += "use " + std::to_string(i) + "\nquad";
    const int su[4] = {1, 1, -1, -1}, sv[4] = {1, -1, -1, 1};
    for (int k = 0; k < 4; ++k)
      for (int j = 0; j < 3; ++j) s += " " + std::to_string(40 * (n[j] + su[k] * u[j] + sv[k] * v[j]));
    s += "\n";
  }
  return s;
}

class D3Sides : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    for (const auto& [name, rgb] : kColours)
      g_textures[name] = d3_fixture::MakeColourTexture(name.c_str(), 0xFF000000u | rgb);
    fs::remove_all("sides");
    fs::create_directories("sides/gfx/objects");
    ASSERT_EQ(vfs_init("sides/gfx", 0), 1);
    d3_SetBasePath("objects/");
    d3io_Install(&d3_Svc);
    d3_Svc.AddTexture = ColourTexture;
    d3_Svc.ReleaseTexture = ReleaseColourTexture;
    for (float& a : d3_W.ambient) a = 255;  // unlit: each texture's own colour
    d3_SetFog(0, 0, kClear);
  }
  void TearDown() override {
    d3_Close();
    vfs_exit(0);
    for (auto& [name, t] : g_textures) pl_gfx8_Release(t.device);
    g_textures.clear();
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    D3Test::TearDown();
  }
  // Compiles a source with the model compiler into the test's file tree.
  static void Compile(const std::string& name, const std::string& source) {
    const std::string mdl = "sides/" + name + ".mdl";
    std::ofstream(mdl) << source;
    const std::string cmd = std::string(ZT_MKBGF) + " sides/gfx/objects/" + name + ".bgf " + mdl;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    vfs_exit(0);
    ASSERT_EQ(vfs_init("sides/gfx", 0), 1);
  }
  static uint32_t Centre() {
    std::vector<uint32_t> px(640 * 480);
    EXPECT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    return px[static_cast<int>(d3_View.centre_y) * 640 + static_cast<int>(d3_View.centre_x)] & 0xFFFFFF;
  }
};

// Yaws and pitches that turn each side of a model to the camera.
struct Turn {
  float x, y;
};
const Turn kTurns[6] = {{0, 0}, {0, 1.5707964f}, {0, 3.1415927f}, {0, -1.5707964f}, {1.5707964f, 0}, {-1.5707964f, 0}};

// The source side whose outer face looks at the camera: the loader turns
// source (x, y, z) into engine (-x, z, -y); the object's camera transform then
// turns the normal, and the side facing the camera points to camera-space -z.
int SideFacingTheCamera(const tp_d3object* o) {
  const float* m = o->draw->camera.m;
  int best = -1;
  float best_z = 0;
  for (int i = 0; i < 6; ++i) {
    const float e[3] = {-static_cast<float>(kSide[i][0]), static_cast<float>(kSide[i][2]),
                        -static_cast<float>(kSide[i][1])};
    const float z = e[0] * m[2] + e[1] * m[6] + e[2] * m[10];
    if (z < best_z) best_z = z, best = i;
  }
  return best;
}

TEST_F(D3Sides, EachSideShowsItsOuterColourFromOutside) {
  Compile("six", SixSides());
  ASSERT_NE(d3_LoadStockModel("six", nullptr), nullptr);
  tp_d3object* o = d3_fixture::AddModelObject("six", tp_vec{0, 0, 0});
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->draw, nullptr);
  std::vector<int> seen;
  for (const Turn& t : kTurns) {
    d3_SetObjectAngleXYZ(o, t.x, t.y, 0);
    d3_Frame();
    const int side = SideFacingTheCamera(o);
    ASSERT_GE(side, 0);
    seen.push_back(side);
    EXPECT_EQ(Centre(), kColours.at("C" + std::to_string(side))) << "turn " << t.x << " " << t.y;
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "the turns show every side once";
}

// The generated shapes: a box hides what lies inside it from every side; the
// walls of a room face inwards, so from outside one looks through the near
// wall at what stands in the room.
TEST_F(D3Sides, BoxesAreClosedAndRoomsOpenFromOutside) {
  struct Case {
    const char* name;
    std::string source;
    const char* expect;
  } cases[] = {
      {"box", "material\nbase OUT\nmaterial\nbase IN\nuse 0\nbox -40 -40 -40 40 40 40\nuse 1\nbox -20 -20 -20 20 20 20\n",
       "OUT"},
      {"cylinder",
       "material\nbase OUT\nmaterial\nbase IN\nuse 0\ncylinder 0 0 -40 40 45 16\nuse 1\nbox -20 -20 -20 20 20 20\n",
       "OUT"},
      {"room", "material\nbase OUT\nmaterial\nbase IN\nuse 0\nroom -40 -40 -40 40 40 40\nuse 1\nbox -20 -20 -20 20 20 20\n",
       "IN"},
  };
  for (const Case& c : cases) {
    Compile(c.name, c.source);
    ASSERT_NE(d3_LoadStockModel(c.name, nullptr), nullptr) << c.name;
    tp_d3object* o = d3_fixture::AddModelObject(c.name, tp_vec{0, 0, 0});
    ASSERT_NE(o, nullptr) << c.name;
    // A cylinder and a room only from their sides: their axis is the source's z.
    const int turns = std::string(c.name) == "box" ? 6 : 4;
    for (int i = 0; i < turns; ++i) {
      d3_SetObjectAngleXYZ(o, kTurns[i].x, kTurns[i].y, 0);
      d3_Frame();
      EXPECT_EQ(Centre(), kColours.at(c.expect)) << c.name << " turn " << i;
    }
    d3_KillObject(o);
  }
}

}  // namespace
