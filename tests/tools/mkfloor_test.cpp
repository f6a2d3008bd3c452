// The floor writer: the bitmaps it writes from a floor source, the errors it
// reports, a scene's floor line through the engine's floor module, and the
// sample floors of the build.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_io.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "d3sm.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "ts.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void WriteText(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

int RunTool(const std::string& tool, const std::string& args, std::string* err = nullptr) {
  const std::string cmd = zt_Tool(tool.c_str()) + " " + args + " > tool_out.txt 2> tool_err.txt";
  const int rc = std::system(cmd.c_str());
  if (err) *err = ReadText("tool_err.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An 8-bit picture read by hand: side, and the pixels with picture row 0 first.
struct Gray {
  int w = 0, h = 0, bits = 0;
  std::vector<uint8_t> px;
  explicit Gray(const fs::path& p) {
    const std::string b = ReadText(p);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return;
    auto u32 = [&](size_t at) {
      uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
      return v;
    };
    const uint32_t off = u32(10);
    w = static_cast<int>(u32(18));
    h = static_cast<int>(u32(22));
    bits = static_cast<uint8_t>(b[28]);
    const size_t stride = (static_cast<size_t>(w) + 3) & ~size_t{3};
    if (bits != 8 || h <= 0 || off + stride * static_cast<size_t>(h) > b.size()) return;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px.push_back(static_cast<uint8_t>(b[off + stride * static_cast<size_t>(h - 1 - y) + static_cast<size_t>(x)]));
  }
  int At(int row, int col) const { return px.at(static_cast<size_t>(row * w + col)); }
};

// Water regions: the engine's water lies around the WASSER points; the pond
// at rows 5-6 comes first in scan order although its line is the second.
const char kSmall[] =
    "name klein\n"
    "texmap klein_tex\n"
    "side 16\n"
    "spacing 10\n"
    "heightscale 2\n"
    "slot WIESE\n"
    "slot WEG\n"
    "slot WASSER\n"
    "slot LEHM\n"
    "texture WIESE\n"
    "flat 0 0 15 1 70   # a raised strip along the first rows\n"
    "paint 2 3 5 3 WEG\n"
    "block 0 15 15 15\n"
    "paint 0 15 1 15 WEG # a blocked point keeps its mark\n"
    "water 8 8 10 9 9\n"
    "paint 8 8 10 9 WASSER\n"
    "water 1 5 2 6 3\n"
    "paint 1 5 2 6 WASSER\n"
    "region 9 8 1 200\n"
    "region 1 5 3\n";

class MkfloorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::current_path() / "mkfloor_work";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  fs::path dir_;
};

// Heights, slots with the blocked mark and water heights, each picture row
// being a grid row; the water bitmap only for a floor with water.
TEST_F(MkfloorTest, WritesTheMapsOfASource) {
  WriteText(dir_ / "klein.flr", kSmall);
  std::string err;
  ASSERT_EQ(RunTool("mkfloor", (dir_ / "out").string() + " " + (dir_ / "klein.flr").string(), &err), 0) << err;
  const Gray h(dir_ / "out" / "klein.bmp"), t(dir_ / "out" / "klein_tex.bmp"), w(dir_ / "out" / "klein_w.bmp");
  for (const Gray* g : {&h, &t, &w}) {
    EXPECT_EQ(g->w, 16);
    EXPECT_EQ(g->h, 16);
    ASSERT_EQ(g->px.size(), 256u);
  }
  const struct {
    int row, col, height, tex, water;
  } cases[] = {
      {0, 0, 70, 0, 0},     {1, 15, 70, 0, 0},     {2, 0, 64, 0, 0},      {3, 1, 64, 0, 0}, {3, 2, 64, 1, 0},
      {3, 5, 64, 1, 0},     {3, 6, 64, 0, 0},      {8, 8, 64, 2, 9},      {9, 10, 64, 2, 9}, {7, 9, 64, 0, 0},
      {5, 1, 64, 2, 3},     {15, 0, 64, 0x81, 0},  {15, 2, 64, 0x80, 0},  {15, 15, 64, 0x80, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.col);
    EXPECT_EQ(h.At(c.row, c.col), c.height);
    EXPECT_EQ(t.At(c.row, c.col), c.tex);
    EXPECT_EQ(w.At(c.row, c.col), c.water);
  }

  WriteText(dir_ / "trocken.flr", "name trocken\nside 16\nslot ERDE\n");
  ASSERT_EQ(RunTool("mkfloor", (dir_ / "out").string() + " " + (dir_ / "trocken.flr").string(), &err), 0) << err;
  EXPECT_TRUE(fs::exists(dir_ / "out" / "trocken.bmp"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "trocken_t.bmp"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "trocken_w.bmp"));
  EXPECT_EQ(Gray(dir_ / "out" / "trocken.bmp").At(15, 15), 64);
}

// A bad source names its line and writes nothing.
TEST_F(MkfloorTest, BadSources) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"name a\nside 12\nslot X\n", "line 2: side"},
      {"name a\nside 2048\nslot X\n", "line 2: side"},
      {"name a\nslot X\nflat 0 0 1 1 64\n", "line 3: side must come"},
      {"name a\nside 8\nslot X\npaint 0 0 8 1 X\n", "line 4: rectangle outside"},
      {"name a\nside 8\nslot X\npaint 0 0 1 1 Y\n", "line 4: no slot Y"},
      {"name a\nside 8\nslot X\nflat 0 0 1 1 300\n", "line 4: height 0-255"},
      {"name a\nside 8\nslot A\nslot B\nslot C\nslot D\nslot E\nslot F\nslot G\nslot H\nslot I\n", "line 11: more than 8"},
      {"name a\nside 8\nslot WASSER\nwater 1 1 2 2 5\nregion 6 6 1\n", "lies on no water quad"},
      {"name a\nside 8\nslot X\nwater 1 1 2 2 5\nregion 1 1 1\n", "lies on no water quad"},
      {"name a\nside 8\nslot WASSER\nwater 1 1 2 2 5\nregion 1 1 1\nregion 2 2 2\n", "two region lines"},
      {"name a\nside 8\nslot X\nheight 64 65\n", "line 4: unexpected 65"},
      {"name a\nside 8\nslot X\nhills 1\n", "line 4: unknown line hills"},
      {"side 8\nslot X\n", "no name"},
      {"name a\nside 8\n", "no slot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(dir_ / "out");
    WriteText(dir_ / "bad.flr", c.text);
    std::string err;
    EXPECT_EQ(RunTool("mkfloor", (dir_ / "out").string() + " " + (dir_ / "bad.flr").string(), &err), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "a.bmp"));
  }
  std::string err;
  EXPECT_EQ(RunTool("mkfloor", (dir_ / "out").string() + " " + (dir_ / "none.flr").string(), &err), 1);
  EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
}

// Scenes with a floor, loaded through the engine with the floor module.
class FloorSceneTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    err_Open([] {}, nullptr, nullptr, ERR_MSGBOXES);
    d3fl_Install(&d3_Svc);
    if (!real_models_)
      for (const char* m : {"haus1", "haus2", "haus3", "baum", "karren", "figur", "tuer", "strasse"})
        d3_fixture::AddCubeModel(m, 1.0f, nullptr, false);
  }
  void TearDown() override {
    if (d3_W.floor) d3fl_DestroyFloor(d3_W.floor);
    d3_W.floor = nullptr;
    vfs_exit(0);
    err_Close();
    D3Test::TearDown();
  }
  void Load(const std::string& root, const char* scene) {
    vfs_exit(0);
    ASSERT_EQ(vfs_init(root.c_str(), 0), 1);
    ts_SetTexturePath("textures");
    d3_SetBasePath("objects/");
    ASSERT_TRUE(d3_SelectUniverse(1, 0));
    d3_ClearUniverse();
    ASSERT_TRUE(d3_LoadScene(scene, nullptr, nullptr));
  }
  bool real_models_ = false;  // the sample models instead of unit cubes
};

// The floor line embeds the source's maps and water regions by the engine's
// numbering; a slot without its bitmap is dropped.
TEST_F(FloorSceneTest, FloorLineEmbedsTheFloor) {
  const fs::path gfx = fs::current_path() / "floorscene" / "gfx";
  fs::remove_all(gfx);
  WriteText(gfx / "src" / "klein.flr", kSmall);
  WriteText(gfx / "src" / "klein.scn", "camera MegaCam 0 100 -100\nfloor klein.flr\n");
  for (const char* t : {"WIESE_high", "WEG_high", "WASSER_high"}) {
    ASSERT_TRUE(fs::exists(zt_GameData("/gfx/textures/") + t + ".BMP"));
    fs::create_directories(gfx / "textures");
    fs::copy_file(zt_GameData("/gfx/textures/") + t + ".BMP", gfx / "textures" / (std::string(t) + ".BMP"));
  }
  fs::create_directories(gfx / "scenes");
  std::string err;
  ASSERT_EQ(RunTool("mkscene", (gfx / "scenes" / "klein.ed3").string() + " " + (gfx / "src" / "klein.scn").string(), &err), 0)
      << err;
  EXPECT_NE(err.find("slot LEHM has no texture LEHM_high; dropped"), std::string::npos) << err;
  Load(gfx.string() + "/", "scenes/klein.ed3");
  const tp_floor* f = d3_W.floor;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->n, 16);
  EXPECT_STREQ(f->name, "klein");
  EXPECT_STREQ(f->texmap_name, "klein_tex");
  EXPECT_STREQ(f->slot_name[0], "WIESE");
  EXPECT_STREQ(f->slot_name[1], "WEG");
  EXPECT_STREQ(f->slot_name[2], "WASSER");
  EXPECT_STREQ(f->slot_name[3], "");
  EXPECT_NEAR(f->col_axis.x, 10.0f, 1e-6f);
  EXPECT_NEAR(f->height_axis.y, 2.0f, 1e-6f);
  EXPECT_EQ(f->height[0], 70);
  EXPECT_EQ(f->height[2 * 16], 64);
  EXPECT_EQ(f->texture[3 * 16 + 2], 1);
  EXPECT_EQ(f->texture[15 * 16 + 0], 0x81);
  // Region 0 is the water met first in scan order (row 4), whatever the line order.
  ASSERT_EQ(f->region_count, 2);
  ASSERT_NE(f->regions, nullptr);
  EXPECT_EQ(f->regions[0].sound_kind, 3);
  EXPECT_EQ(f->regions[0].alpha, 172);
  EXPECT_EQ(f->regions[1].sound_kind, 1);
  EXPECT_EQ(f->regions[1].alpha, 200);
  EXPECT_NEAR(f->regions[1].wave_amp[3], 31.0f, 1e-6f);
  ASSERT_NE(f->water, nullptr);
  EXPECT_EQ(f->water[8 * 16 + 9], 9);
  // The engine's own regions under the points the region lines name.
  EXPECT_EQ(d3fl_GetWaterRegion(f, 9, 8), 1);
  EXPECT_EQ(d3fl_GetWaterRegion(f, 1, 5), 0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(f->regions[i].texture, nullptr);
    EXPECT_STREQ(f->regions[i].texture->name, "EF_WASS_06A_2T_W_AN0");
  }

  WriteText(gfx / "src" / "bad.scn", "floor fehlt.flr\n");
  EXPECT_EQ(RunTool("mkscene", (gfx / "scenes" / "bad.ed3").string() + " " + (gfx / "src" / "bad.scn").string(), &err), 1);
  EXPECT_NE(err.find("line 1: cannot read"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(gfx / "scenes" / "bad.ed3"));
}

bool Prefixed(const char* name, const char* prefix) { return std::strncmp(name, prefix, std::strlen(prefix)) == 0; }

// The sample town stands on its floor: buildings, their doors and the
// building sites at height 0 with flat ground around them; its water
// regions are the pond (still) and the river (flowing).
TEST_F(FloorSceneTest, SampleTownFloor) {
  Load(zt_GameData("/gfx/"), "scenes/stadt_Augsburg.ed3");
  const tp_floor* f = d3_W.floor;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->n, 64);
  EXPECT_STREQ(f->name, "stadt_Augsburg");
  for (const char* s : {"PFLASTER", "EINFACHER_WEG", "WIESE", "ERDE", "PFLANZBAR", "WASSER"}) {
    bool found = false;
    for (const auto& n : f->slot_name) found = found || std::strcmp(n, s) == 0;
    EXPECT_TRUE(found) << s;
  }
  ASSERT_EQ(f->region_count, 2);
  EXPECT_EQ(f->regions[0].sound_kind, 3);
  EXPECT_EQ(f->regions[1].sound_kind, 1);
  EXPECT_EQ(d3fl_GetWaterRegion(f, 24, 49), 0);  // pond
  EXPECT_EQ(d3fl_GetWaterRegion(f, 30, 58), 1);  // river
  const int n = f->n;
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(f->texture[i] & D3FL_BLOCKED);
    EXPECT_TRUE(f->texture[(n - 1) * n + i] & D3FL_BLOCKED);
    EXPECT_TRUE(f->texture[i * n] & D3FL_BLOCKED);
  }
  int checked = 0, doors = 0;
  for (tp_d3object* o = d3_W.first; o && o != &d3_ListEnd; o = o->next) {
    if (!Prefixed(o->name, "gb_") && !Prefixed(o->name, "!bk_") && !Prefixed(o->name, "bk_")) continue;
    std::vector<tp_vec> places{o->pos};
    for (tp_d3object* c = o->child; c; c = c->next)
      if (Prefixed(c->name, "dummy_")) {
        tp_vec w{};
        d3_LocalPointToWorld(o, &c->pos, &w);
        places.push_back(w);
        ++doors;
      }
    for (const tp_vec& p : places)
      for (float dx : {-150.0f, 0.0f, 150.0f})
        for (float dz : {-150.0f, 0.0f, 150.0f}) {
          const tp_vec q{p.x + dx, 0.0f, p.z + dz};
          float h = -1.0f;
          int col = 0, row = 0;
          ASSERT_TRUE(d3fl_GetFloorHeight(f, &q, 0, &col, &row, &h)) << o->name;
          EXPECT_NEAR(h, 0.0f, 1e-3f) << o->name << " at " << q.x << " " << q.z;
        }
    ++checked;
  }
  EXPECT_EQ(checked, 23);
  EXPECT_GE(doors, 5);
  // Sun rays on the objects, the floor's sun (off for object lighting) and
  // the directional shadow light.
  const struct {
    const char* name;
    int type;
    bool off;
  } lights[] = {{"pLicht", D3_PLIGHT, false}, {"pBodenSonne", D3_PLIGHT, true}, {"sSonnenSchatten", D3_SLIGHT, true}};
  for (const auto& l : lights) {
    const tp_d3object* o = d3_FindObject(nullptr, D3M_ALL, nullptr, l.name);
    ASSERT_NE(o, nullptr) << l.name;
    EXPECT_EQ(o->type, l.type) << l.name;
    EXPECT_EQ((o->flags_b & D3FB_PLIGHTOFF) != 0, l.off) << l.name;
  }

  Load(zt_GameData("/gfx/"), "scenes/spielerauswahl.ed3");
  ASSERT_NE(d3_W.floor, nullptr);
  EXPECT_STREQ(d3_W.floor->name, "spielerauswahl");
  for (int i = 0; i < d3_W.floor->n * d3_W.floor->n; ++i) ASSERT_EQ(d3_W.floor->height[i], 64);
}

// The sample town's walk grid as the town set-up makes it (the scene's side,
// the walkers' mask) from the sample models: doors and building sites are
// walkable, buildings and trees block, the road object gives path edges
// round its inside, the river is water and the rim is border.
class TownWalkTest : public FloorSceneTest {
 protected:
  TownWalkTest() { real_models_ = true; }
};

// The animals' places and the figures' idle places of the sample town lie
// on walkable cells, so the animals spawn and the figures reach them.
TEST_F(TownWalkTest, AnimalAndIdlePlacesAreWalkable) {
  Load(zt_GameData("/gfx/"), "scenes/stadt_Augsburg.ed3");
  ASSERT_NE(d3_W.floor, nullptr);
  tp_supermap* m = d3sm_Create(d3_W.floor, d3_Universe->walkgrid_size, D3SM_MASK_WALK);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->cells, nullptr);
  int places = 0;
  for (const char* group : {"tiere", "warteplaetze"}) {
    tp_d3object* g = d3_FindObject(nullptr, D3M_ALL, nullptr, group);
    ASSERT_NE(g, nullptr) << group;
    for (tp_d3object* c = g->child; c; c = c->next) {
      tp_vec w{};
      d3_LocalPointToWorld(g, &c->pos, &w);
      int col = -1, row = -1;
      ASSERT_TRUE(d3sm_3D2SuperMap(m, &w, &col, &row, nullptr)) << c->name;
      const int k = m->cells[row * m->n + col].klass;
      EXPECT_TRUE(k != D3SM_BLOCKED && k != D3SM_BORDER && k != D3SM_WASSER) << c->name << " class " << k;
      ++places;
    }
  }
  EXPECT_EQ(places, 8 + 15);
  d3sm_Destroy(m);
}

// The interiors have no floor: their walk grid is laid over their meshes.
// Every place of a room (the way in, the cart places, the idle places, the
// gates and contacts) lies on a walkable cell of it, so the figures coming
// in through the gate can walk to them and back out.
TEST_F(TownWalkTest, InteriorPlacesLieOnTheirWalkGrid) {
  for (const char* scene : {"scenes/gb_KATE.ed3", "scenes/gb_SCHMIEDE.ed3", "scenes/gb_WIRTSHAUS.ed3",
                            "scenes/ob_WOHNSTUBE.ed3"}) {
    SCOPED_TRACE(scene);
    Load(zt_GameData("/gfx/"), scene);
    ASSERT_EQ(d3_W.floor, nullptr);
    tp_supermap* m = d3sm_Create(nullptr, d3_Universe->walkgrid_size, D3SM_MASK_WALK);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->cells, nullptr);
    const tp_d3object* room = d3_FindObject(nullptr, D3M_MESH, nullptr, "raum");
    ASSERT_NE(room, nullptr);
    int places = 0;
    for (tp_d3object* c = room->child; c; c = c->next) {
      if (!Prefixed(c->name, "dummy_") && !Prefixed(c->name, "contact_")) continue;
      tp_vec w{};
      d3_LocalPointToWorld(room, &c->pos, &w);
      int col = -1, row = -1;
      ASSERT_TRUE(d3sm_3D2SuperMap(m, &w, &col, &row, nullptr) && col >= 0 && row >= 0 && col < m->n && row < m->n)
          << c->name << " at " << w.x << " " << w.z << " lies off the grid";
      const int k = m->cells[row * m->n + col].klass;
      EXPECT_TRUE(k != D3SM_BLOCKED && k != D3SM_BORDER) << c->name << " class " << k;
      ++places;
    }
    EXPECT_GE(places, 3);
    d3sm_Destroy(m);
  }
}

TEST_F(TownWalkTest, WalkGridOfTheSampleTown) {
  Load(zt_GameData("/gfx/"), "scenes/stadt_Augsburg.ed3");
  ASSERT_NE(d3_W.floor, nullptr);
  ASSERT_EQ(d3_Universe->walkgrid_size, 128);
  tp_supermap* m = d3sm_Create(d3_W.floor, d3_Universe->walkgrid_size, D3SM_MASK_WALK);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->cells, nullptr);
  auto klass = [&](const tp_vec& p) {
    int c = -1, r = -1;
    EXPECT_TRUE(d3sm_3D2SuperMap(m, &p, &c, &r, nullptr)) << p.x << " " << p.z;
    return c < 0 ? -1 : m->cells[r * m->n + c].klass;
  };
  auto walkable = [](int k) { return k != D3SM_BLOCKED && k != D3SM_BORDER && k >= 0; };
  int doors = 0, sites = 0, blockers = 0;
  for (tp_d3object* o = d3_W.first; o && o != &d3_ListEnd; o = o->next) {
    if (Prefixed(o->name, "bk_") || Prefixed(o->name, "!bk_")) {
      EXPECT_TRUE(walkable(klass(o->pos))) << o->name << " class " << klass(o->pos);
      ++sites;
    }
    if (Prefixed(o->name, "gb_") || Prefixed(o->name, "vg_baum")) {
      EXPECT_EQ(klass(o->pos), D3SM_BLOCKED) << o->name;
      ++blockers;
    }
    if (!Prefixed(o->name, "gb_")) continue;
    for (tp_d3object* c = o->child; c; c = c->next) {
      if (!Prefixed(c->name, "dummy_")) continue;
      tp_vec w{};
      d3_LocalPointToWorld(o, &c->pos, &w);
      EXPECT_TRUE(walkable(klass(w))) << o->name << " " << c->name << " class " << klass(w);
      ++doors;
    }
  }
  EXPECT_EQ(sites, 10);
  EXPECT_EQ(blockers, 16);
  EXPECT_GE(doors, 6);

  // Across the road: outside it, its edge, its inside, its edge, outside.
  std::vector<int> across;
  for (float x = -300.0f; x <= 300.0f; x += 10.0f) {
    const int k = klass({x, 0.0f, -1450.0f});
    if (across.empty() || across.back() != k) across.push_back(k);
  }
  ASSERT_GE(across.size(), 5u);
  EXPECT_NE(across.front(), D3SM_PATHEDGE);
  EXPECT_EQ(across[1], D3SM_PATHEDGE);
  EXPECT_EQ(across[2], D3SM_PATHINSIDE);
  EXPECT_EQ(across[3], D3SM_PATHEDGE);
  EXPECT_NE(across.back(), D3SM_PATHEDGE);

  EXPECT_EQ(klass({1500.0f, 0.0f, -2600.0f}), D3SM_WASSER);   // river
  EXPECT_EQ(klass({-800.0f, 0.0f, -1750.0f}), D3SM_WASSER);   // pond
  EXPECT_EQ(klass({-300.0f, 0.0f, 800.0f}), D3SM_PFLASTER);   // market
  for (int i = 0; i < m->n; ++i) {
    EXPECT_EQ(m->cells[i].klass, D3SM_BORDER);
    EXPECT_EQ(m->cells[i * m->n + m->n - 1].klass, D3SM_BORDER);
  }
  // A blocked cell's nearest walkable cell is next to the building.
  int c = 0, r = 0, wc = -1, wr = -1;
  const tp_d3object* kate = d3_FindObject(nullptr, D3M_MESH, nullptr, "gb_KATE");
  ASSERT_NE(kate, nullptr);
  ASSERT_TRUE(d3sm_3D2SuperMap(m, &kate->pos, &c, &r, nullptr));
  ASSERT_TRUE(d3sm_FindNearestWalkable(m, c, r, &wc, &wr));
  EXPECT_TRUE(walkable(m->cells[wr * m->n + wc].klass));
  EXPECT_LE(std::abs(wc - c) + std::abs(wr - r), 16);
  d3sm_Destroy(m);
}

// After a frame of the town view, picking at the screen position of a grid
// point under the camera finds that point.
TEST_F(TownWalkTest, PickFloorFindsAProjectedPoint) {
  Load(zt_GameData("/gfx/"), "scenes/stadt_Augsburg.ed3");
  tp_floor* f = d3_W.floor;
  ASSERT_NE(f, nullptr);
  ASSERT_NE(d3_ActiveCamera, nullptr);
  d3_Frame();
  pl_gfx8_viewport vp{};
  pl_gfx8_GetViewport(&vp);
  pl_Matrix view{}, proj{}, cam{};
  ASSERT_EQ(pl_gfx8_GetTransform(PL_TS_VIEW, view.m), PL_GFX8_OK);
  ASSERT_EQ(pl_gfx8_GetTransform(PL_TS_PROJECTION, proj.m), PL_GFX8_OK);
  d3_GetObjectMatrix(nullptr, d3_ActiveCamera, 0, &cam);
  const float port[6] = {static_cast<float>(vp.x), static_cast<float>(vp.y), static_cast<float>(vp.w),
                         static_cast<float>(vp.h), vp.minz, vp.maxz};
  int col = 0, row = 0;
  const tp_vec market{-600.0f, 0.0f, 800.0f};
  ASSERT_TRUE(d3fl_GetFloorHeight(f, &market, 0, &col, &row, nullptr));
  const tp_vec w = d3fl_PointPos(f, row, col);
  pl_Vec3 p{};
  pl_Vec3Project(&p, &w, port, &proj, &view, &cam);
  ASSERT_TRUE(p.x > 0 && p.x < vp.w && p.y > 0 && p.y < vp.h) << p.x << " " << p.y;
  tp_vec out{};
  EXPECT_EQ(d3fl_PickFloor(f, p.x + 1.0f, p.y - 1.0f, 6.0f, &out), (row << 16) | col);
  EXPECT_NEAR(out.x, p.x, 1e-2f);
  EXPECT_NEAR(out.y, p.y, 1e-2f);
  EXPECT_EQ(d3fl_PickFloor(f, -50.0f, -50.0f, 6.0f, &out), -1);
}

// A scene loaded into a second universe, while the first holds one, gives
// every block back when that universe is deleted.
TEST_F(TownWalkTest, ASecondUniverseGivesItsSceneBack) {
  Load(zt_GameData("/gfx/"), "scenes/stadt_Augsburg.ed3");
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  ASSERT_TRUE(d3_LoadScene("scenes/stadt_Augsburg.ed3", nullptr, nullptr));
  const int blocks = m_GetTotals().cur_blocks;
  ASSERT_TRUE(d3_SelectUniverse(63, 1));
  ASSERT_TRUE(d3_LoadScene("scenes/stadt_Augsburg.ed3", nullptr, nullptr));
  EXPECT_GT(m_GetTotals().cur_blocks, blocks);
  d3_ClearUniverse();
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  ASSERT_TRUE(d3_DeleteUniverse(63));
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks);
  ASSERT_NE(d3_FindObject(nullptr, D3M_MESH, nullptr, "gb_KATE"), nullptr);
}

}  // namespace
