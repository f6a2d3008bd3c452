// Model files: the token parser, point merging, the coordinate turn, material
// clean-up, texture names and sets, the fast-load chunk and its rewrite,
// models inside archives, bad files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../tools/mkbgf/bgf_write.h"
#include "bio.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A recording texture cache.
struct TexCall {
  std::string name;
  int32_t material;
  int flags, options;
};
std::vector<TexCall> g_tex_calls;
tp_texture g_tex[600];
int g_tex_used = 0;
tp_texture* FakeAddTexture(const char* name, int32_t material, int flags, int options) {
  g_tex_calls.push_back({name, material, flags, options});
  if (g_tex_used == 600) return nullptr;
  tp_texture* t = &g_tex[g_tex_used++];
  std::snprintf(t->name, sizeof t->name, "%s", name);
  t->refs = 1;
  t->flags = (flags & 0x40) ? 0x10 : 0;
  return t;
}
int FakeReleaseTexture(tp_texture* t) { return --t->refs; }

bgfw::Material Mat(const char* base) {
  bgfw::Material m;
  m.base = base;
  return m;
}
// Two triangles forming a quad of the given material in a mesh of its own.
bgfw::Mesh QuadMesh(float z, int material) {
  bgfw::Mesh m;
  m.points = {{0, 0, z}, {10, 0, z}, {10, 10, z}, {0, 10, z}};
  m.tris = {{{0, 1, 2}, {0, 1, 1}, {0, 0, 1}, material}, {{0, 2, 3}, {0, 1, 0}, {0, 1, 1}, material}};
  return m;
}

// The file tree on a scratch folder with the model folder "objects/".
class D3Model : public ::testing::Test {
 protected:
  fs::path root_;
  void SetUp() override {
    m_init(64);
    d3_Svc = d3_Services{};
    d3io_Install(&d3_Svc);
    d3_Svc.AddTexture = FakeAddTexture;
    d3_Svc.ReleaseTexture = FakeReleaseTexture;
    g_tex_calls.clear();
    g_tex_used = 0;
    d3_ModelDetail = 0;
    root_ = fs::current_path() / "gfx";
    fs::create_directories(root_ / "objects");
    Mount();
  }
  void TearDown() override {
    d3_ReleaseAllStockObjects();
    vfs_exit(0);
    d3_Svc = d3_Services{};
    d3_ModelDetail = 0;
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    m_shutdown();
  }
  void Mount() {
    vfs_exit(0);
    ASSERT_EQ(vfs_init(root_.c_str(), 0), 1);
    d3_SetBasePath("objects/");
  }
  fs::path Obj(const std::string& file) { return root_ / "objects" / file; }
  // Writes a model file and reads the tree again.
  void Put(const std::string& name, const bgfw::Model& m) { PutRaw(name, bgfw::Write(m)); }
  void PutRaw(const std::string& name, const std::vector<uint8_t>& b) {
    WriteBytes(Obj(name + ".bgf"), b);
    Mount();
  }
};

// The test models' own check: everything the loaders give a caller.
std::string Describe(const tp_stockobject* s) {
  std::string d = std::to_string(s->point_count) + "p " + std::to_string(s->poly_count) + "f " +
                  std::to_string(s->texture_count) + "t " + std::to_string(s->texset_count) + "s flags " +
                  std::to_string(s->flags) + " links " + std::to_string(s->link_count) + ":";
  char buf[96];
  for (int i = 0; i < s->point_count; ++i) {
    std::snprintf(buf, sizeof buf, " (%.3f %.3f %.3f)", s->positions[i].x, s->positions[i].y, s->positions[i].z);
    d += buf;
  }
  for (int i = 0; i < s->poly_count; ++i) {
    std::snprintf(buf, sizeof buf, " [%d %d %d m%d uv %.3f %.3f]", s->indices[3 * i], s->indices[3 * i + 1],
                  s->indices[3 * i + 2], s->poly_material[i], s->poly_uv[6 * i], s->poly_uv[6 * i + 1]);
    d += buf;
  }
  for (int i = 0; i < s->texture_count * s->texset_count; ++i) d += std::string(" ") + s->texture_names[i];
  for (int i = 0; i < s->link_count; ++i) d += std::string(" ") + s->link[i].name;
  std::snprintf(buf, sizeof buf, " r %.3f c %.3f %.3f %.3f", s->radius, s->centre.x, s->centre.y, s->centre.z);
  return d + buf;
}

TEST_F(D3Model, TurnMergeAndMaterialCleanUp) {
  bgfw::Model m;
  // 0 and 2 are equal, 1 is unused, 3 differs; names carry extensions.
  m.materials = {Mat("WAND.bmp"), Mat("UNUSED.bmp"), Mat("WAND.bmp"), Mat("DACH.x.bmp")};
  m.materials[3].options = 0x40 | 0x02 | (5 << 2);
  m.materials[3].alpha_type = 2;
  m.materials[3].alpha_value = 77;
  m.materials[3].grey = 0x21;  // no-mipmap bit and grey 0x20
  m.materials[3].scroll_x = 3;
  m.materials[3].scroll_y = 9;
  bgfw::Mesh a;
  a.points = {{1, 2, 3}, {5, 0, 0}, {0, 5, 0}};
  a.tris = {{{0, 1, 2}, {0, 1, 0}, {0, 0, 1}, 3}};
  bgfw::Mesh b;  // shares point (1,2,3) within the tolerance
  b.points = {{1.0005f, 2, 3}, {0, 0, 5}, {5, 0, 0}};
  b.tris = {{{0, 1, 2}, {0, 1, 0}, {0, 0, 1}, 2}, {{0, 2, 1}, {0, 1, 0}, {0, 0, 1}, 0}};
  m.meshes = {a, b};
  Put("m", m);
  tp_stockobject* s = d3_LoadModel("m", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->point_count, 4);  // (1.0005,2,3) and the second (5,0,0) merged
  EXPECT_EQ(s->poly_count, 3);
  EXPECT_NEAR(s->positions[0].x, -1, 1e-5);
  EXPECT_NEAR(s->positions[0].y, 3, 1e-5);
  EXPECT_NEAR(s->positions[0].z, -2, 1e-5);
  EXPECT_EQ(s->indices[3], 0);  // the second mesh uses the kept point
  ASSERT_EQ(s->texture_count, 2);  // numbered by first use: DACH, then WAND
  EXPECT_STREQ(s->texture_names[0], "DACH.x");  // cut at the last '.' 
  EXPECT_STREQ(s->texture_names[1], "WAND");
  EXPECT_EQ(s->poly_material[0], 0);
  EXPECT_EQ(s->poly_material[1], 1);
  EXPECT_EQ(s->poly_material[2], 1);
  ASSERT_EQ(g_tex_calls.size(), 2u);
  EXPECT_EQ(g_tex_calls[0].name, "DACH.x");
  EXPECT_EQ(g_tex_calls[0].material, 77 | 0x20 << 8 | 1 << 16);
  EXPECT_EQ(g_tex_calls[0].flags, 0x40 | 0x02 | 5 << 2);
  EXPECT_EQ(g_tex_calls[0].options, 0x39);
  EXPECT_EQ(g_tex_calls[1].material, 255);
  EXPECT_EQ(s->textures[0], &g_tex[0]);
  // The transparent-variant texture makes the model a mirror.
  EXPECT_TRUE(s->flags & D3SO_MIRRORPLANE);
  EXPECT_EQ(s->refs, 0);
}

TEST_F(D3Model, ExpandedModelsKeepPointsApart) {
  bgfw::Model m;
  m.flags = 2;
  m.materials = {Mat("A")};
  m.meshes = {QuadMesh(0, 0), QuadMesh(0, 0)};
  Put("x", m);
  tp_stockobject* s = d3_LoadModel("x", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->point_count, 8);
  EXPECT_TRUE(s->flags & D3SO_EXPANDED);
  ASSERT_NE(s->repeat_counts, nullptr);
  // Each point's corners share one UV: one expanded vertex per used point.
  EXPECT_EQ(s->expanded_count, 8);
  EXPECT_EQ(s->repeat_counts[0], 1);
  m.flags = 0;
  Put("y", m);
  tp_stockobject* merged = d3_LoadModel("y", nullptr);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->point_count, 4);
  EXPECT_FALSE(merged->flags & D3SO_EXPANDED);
  EXPECT_EQ(merged->expanded_uv, nullptr);
}

TEST_F(D3Model, FirstLoadAppendsTheChunkAndLaterLoadsReadTheSame) {
  bgfw::Model m;
  m.materials = {Mat("A"), Mat("B")};
  m.materials[1].u_tile = 2;
  m.materials[1].rotation = 0.5f;
  m.meshes = {QuadMesh(0, 0), QuadMesh(5, 1)};
  for (int i = 0; i < 5; ++i) m.links.push_back({"L" + std::to_string(i), {1, 2, 3}, {0, 0, 1}});
  std::vector<uint8_t> plain = bgfw::Write(m);
  std::vector<uint8_t> with_junk = plain;
  with_junk.insert(with_junk.end(), {1, 2, 3, 4, 5, 6, 7});  // dropped by the rewrite
  PutRaw("f", with_junk);
  tp_stockobject* s = d3_LoadModel("f", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->link_count, 4);  // at most four link points
  const std::string first = Describe(s);
  const std::vector<uint8_t> rewritten = ReadBytes(Obj("f.bgf"));
  ASSERT_GT(rewritten.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), rewritten.begin()));
  EXPECT_EQ(rewritten[plain.size()], 45);
  EXPECT_EQ(rewritten.back(), 47);
  for (const auto& e : fs::directory_iterator(root_ / "objects"))
    EXPECT_EQ(e.path().extension(), ".bgf") << e.path();  // no temporary file is left
  d3_ReleaseAllStockObjects();
  s = d3_LoadModel("f", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Describe(s), first);
  EXPECT_EQ(ReadBytes(Obj("f.bgf")), rewritten);  // read, not written again
  // The direct loader gives the same model (the model chunk alone, in an archive below).
  EXPECT_EQ(d3_OpenFastChunk(nullptr), nullptr);
  char path[VFS_PATH_MAX];
  ASSERT_NE(d3_FindModelFile("f", ".bgf", path), nullptr);
  t_vfs_file* f = d3_OpenFastChunk(path);
  ASSERT_NE(f, nullptr);
  int32_t t = 0;
  ASSERT_EQ(bio_rd_int(f, &t), 4);
  EXPECT_EQ(t, 2);  // behind the tag: the texture count
  vfs_fclose(f);
}

// The first load writes through a new file renamed over the model: a second
// name of the old file (a hard link) keeps the old bytes, so a crash in the
// middle of the write leaves either the old model or the new one.
TEST_F(D3Model, FirstLoadReplacesTheFileByRename) {
  bgfw::Model m;
  m.materials = {Mat("A")};
  m.meshes = {QuadMesh(0, 0)};
  const std::vector<uint8_t> plain = bgfw::Write(m);
  Put("r", m);
  fs::create_hard_link(Obj("r.bgf"), root_ / "old_name");
  ASSERT_NE(d3_LoadModel("r", nullptr), nullptr);
  EXPECT_EQ(ReadBytes(root_ / "old_name"), plain);
  EXPECT_EQ(fs::hard_link_count(Obj("r.bgf")), 1u);
  const std::vector<uint8_t> now = ReadBytes(Obj("r.bgf"));
  EXPECT_TRUE(d3_HasFastChunk(now));
  std::vector<uint8_t> made;
  ASSERT_TRUE(d3_MakeFastChunkFile(plain, 1, made));
  EXPECT_EQ(now, made);
}

// Every model of the build's sample set already holds the chunk its first
// load would append: loading them all (on a copy) changes no byte, and a copy
// cut back to its model chunk is rewritten by the loader to the build's bytes.
TEST_F(D3Model, SampleModelsAreWhatTheFirstLoadWrites) {
  const fs::path data = zt_GameData("/gfx/objects");
  std::vector<fs::path> models;
  if (fs::exists(data))
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().extension() == ".bgf") models.push_back(e.path());
  if (models.empty()) GTEST_SKIP() << "sample data not built";
  std::sort(models.begin(), models.end());
  for (const auto& e : fs::directory_iterator(data)) fs::copy(e.path(), Obj(e.path().filename().string()));
  Mount();
  for (const fs::path& built : models) {
    SCOPED_TRACE(built.filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(built);
    EXPECT_TRUE(d3_HasFastChunk(bytes));
    EXPECT_NE(d3_LoadModel(built.stem().c_str(), nullptr), nullptr);
    EXPECT_EQ(ReadBytes(Obj(built.filename().string())), bytes);
  }
  d3_ReleaseAllStockObjects();
  for (const fs::path& built : models) {
    SCOPED_TRACE(built.filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(built);
    ASSERT_GE(bytes.size(), 9u);
    const size_t chunk_end = 9 + (bytes[5] | bytes[6] << 8 | bytes[7] << 16 | static_cast<size_t>(bytes[8]) << 24);
    ASSERT_LT(chunk_end, bytes.size());
    WriteBytes(Obj(built.filename().string()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + chunk_end));
  }
  Mount();
  for (const fs::path& built : models) {
    SCOPED_TRACE(built.filename().string());
    EXPECT_NE(d3_LoadModel(built.stem().c_str(), nullptr), nullptr);
    EXPECT_EQ(ReadBytes(Obj(built.filename().string())), ReadBytes(built));
  }
}

TEST_F(D3Model, MaterialIndexWidthFollowsTheCount) {
  for (int count : {254, 255}) {
    SCOPED_TRACE(count);
    bgfw::Model m;
    bgfw::Mesh mesh;
    for (int i = 0; i < count; ++i) {
      m.materials.push_back(Mat(("T" + std::to_string(i)).c_str()));
      const float x = static_cast<float>(3 * i);
      mesh.points.push_back({x, 0, 0});
      mesh.points.push_back({x + 1, 0, 0});
      mesh.points.push_back({x, 1, 0});
      mesh.tris.push_back({{3 * i, 3 * i + 1, 3 * i + 2}, {0, 1, 0}, {0, 0, 1}, count - 1 - i});
    }
    m.meshes = {mesh};
    const std::string name = "w" + std::to_string(count);
    Put(name, m);
    const size_t before = bgfw::Write(m).size();
    tp_stockobject* s = d3_LoadModel(name.c_str(), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->texture_count, count);
    EXPECT_EQ(s->poly_material[count - 1], count - 1);
    EXPECT_STREQ(s->texture_names[0], ("T" + std::to_string(count - 1)).c_str());
    // Chunk: token, length, body, end byte; polygons 49 bytes with byte indices, 52 with int32.
    size_t names = 0;
    for (int i = 0; i < count; ++i) names += 1 + std::to_string(i).size();
    const size_t body = 24 + 24 * (3 * count + 8) + count * (count < 255 ? 49 : 52) + count * 9 + names;
    EXPECT_EQ(ReadBytes(Obj(name + ".bgf")).size(), before + 5 + body + 1);
  }
}

TEST_F(D3Model, ModelFlagsNeedTokenOneThenTwo) {
  struct Case {
    const char* what;
    std::vector<uint8_t> root;
    int merge;
  } cases[] = {
      {"1 then 2 with bit 1", {1, 0, 0, 0, 0, 2, 2}, 0},
      {"1 then 2 without bit 1", {1, 0, 0, 0, 0, 2, 1}, 1},
      {"2 first", {2, 2, 1, 0, 0, 0, 0}, 1},
      {"another token with its int32", {0, 9, 9, 9, 9, 2, 2}, 0},
      {"cut short", {1, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutRaw("flags", bgfw::Chunked(c.root));
    Mount();
    char path[VFS_PATH_MAX];
    ASSERT_NE(d3_FindModelFile("flags", ".bgf", path), nullptr);
    EXPECT_EQ(d3_ReadModelFlags(path), c.merge);
  }
  EXPECT_EQ(d3_ReadModelFlags("objects/none.bgf"), 1);
}

TEST_F(D3Model, TextureSets) {
  bgfw::Model m;
  m.materials = {Mat("A"), Mat("B"), Mat("C")};
  m.meshes = {QuadMesh(0, 0), QuadMesh(1, 1), QuadMesh(2, 2)};
  auto txs = [&](const std::string& name, uint32_t magic, int32_t sets, int32_t tex, const std::vector<std::string>& n) {
    bgfw::Bytes b;
    b.Int(static_cast<int32_t>(magic)).Int(sets).Int(tex);
    for (const auto& x : n) b.Str(x);
    WriteBytes(Obj(name + ".TXS"), b.b);
  };
  Put("haus", m);
  txs("haus", 0x23F209AE, 2, 3, {"A0", "B0", "C0", "A1", "B1", "C1"});
  txs("rot", 0x23F209AE, 1, 3, {"RA", "RB", "RC"});
  txs("zwei", 0x23F209AE, 1, 2, {"ZA", "ZB"});   // wrong count for the model
  txs("bad", 0x23F209AF, 1, 3, {"XA", "XB", "XC"});
  txs("huge", 0x23F209AE, 0x10000, 0x10000, {"A"});
  Mount();
  tp_stockobject* s = d3_LoadModel("haus", nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->texset_count, 2);
  EXPECT_STREQ(s->texture_names[2], "C0");
  EXPECT_STREQ(s->texture_names[3], "A1");
  EXPECT_EQ(g_tex_calls[0].name, "A0");  // the first set
  // The stock name's set is preferred to the model name's.
  tp_stockobject* red = d3_LoadModel("haus", "rot");
  ASSERT_NE(red, nullptr);
  EXPECT_STREQ(red->texture_names[0], "RA");
  EXPECT_EQ(red->texset_count, 1);
  // A set with another texture count, a wrong magic or absurd counts is not used.
  for (const char* stock : {"zwei", "bad", "huge"}) {
    tp_stockobject* o = d3_LoadModel("haus", stock);
    ASSERT_NE(o, nullptr) << stock;
    if (std::string(stock) == "zwei") {
      EXPECT_EQ(o->texset_count, 1);
      EXPECT_STREQ(o->texture_names[0], "A");
    } else {
      EXPECT_STREQ(o->texture_names[0], "A0") << stock;  // fell back to the model name's set
    }
  }
  char (*names)[64] = nullptr;
  int32_t sets = -5, tex = -5;
  LoadtextureSet("bad", &names, &sets, &tex);
  LoadtextureSet("missing", &names, &sets, &tex);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(sets, -5);
  EXPECT_EQ(tex, -5);
}

TEST_F(D3Model, VariantsFollowTheDetailSetting) {
  bgfw::Model m;
  m.materials = {Mat("A")};
  m.meshes = {QuadMesh(0, 0)};
  for (const char* n : {"v", "v_s", "v_0", "v_1", "w", "w_0"}) Put(n, m);
  Mount();
  struct Case {
    int detail;
    const char* model;
    const char* main;
    std::vector<const char*> cached;
  } cases[] = {
      {0x81, "v", "v", {"v", "v_s", "v_0", "v_1"}},
      {0x01, "v", "v", {"v", "v_0", "v_1"}},
      {0x02, "w", "w_0", {"w_0"}},
      {0x82, "v", "v_1", {"v_1", "v_s"}},
      {0x00, "v", "v", {"v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    d3_ModelDetail = c.detail;
    tp_stockobject* s = d3_LoadStockObject(c.model, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, c.main);
    int cached = 0;
    for (const char* n : {"v", "v_s", "v_0", "v_1", "w", "w_0"}) {
      if (!d3_FindStockObject(n)) continue;
      ++cached;
      EXPECT_NE(std::find_if(c.cached.begin(), c.cached.end(), [&](const char* x) { return !strcmp(x, n); }),
                c.cached.end())
          << n;
      EXPECT_EQ(d3_FindStockObject(n)->refs, 1) << n;
    }
    EXPECT_EQ(cached, static_cast<int>(c.cached.size()));
    d3_ReleaseAllStockObjects();
  }
  EXPECT_EQ(d3_LoadStockObject("nothing", nullptr), nullptr);
  EXPECT_EQ(d3_Svc.ModelFileExists("v_s"), 1);
  EXPECT_EQ(d3_Svc.ModelFileExists("v_2"), 0);
}

TEST_F(D3Model, BadFilesGiveNoModel) {
  bgfw::Model m;
  m.materials = {Mat("A"), Mat("B")};
  m.meshes = {QuadMesh(0, 0), QuadMesh(5, 1)};
  m.links = {{"L", {1, 2, 3}, {0, 0, 0}}};
  const std::vector<uint8_t> good = bgfw::Write(m);
  // Cut at every length: a model or none, never more than the file holds.
  for (size_t n = 0; n < good.size(); ++n) {
    PutRaw("cut", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
    Mount();
    tp_stockobject* s = d3_LoadModel("cut", nullptr);
    if (s) {
      EXPECT_LE(s->point_count, 8) << n;
      EXPECT_LE(s->poly_count, 4) << n;
    }
    d3_ReleaseAllStockObjects();
  }
  auto root = [](std::initializer_list<std::vector<uint8_t>> parts) {
    bgfw::Bytes b;
    for (const auto& p : parts) b.Raw(p);
    return bgfw::Chunked(b.b);
  };
  bgfw::Bytes tri_pts;  // a mesh level with 3 points and one face using the given indices
  auto mesh = [](int32_t points, int32_t a, int32_t b, int32_t c, int material) {
    bgfw::Bytes t;
    t.Tok(20).Tok(23).Tok(25).Int(points).Tok(27);
    for (int i = 0; i < points && i < 3; ++i) t.Float(static_cast<float>(i)).Float(static_cast<float>(i * i)).Float(1);
    t.Tok(28).Tok(29).Int(a).Int(b).Int(c).Tok(32).Byte(material).Tok(40).Tok(40).Tok(40);
    return t.b;
  };
  const std::vector<uint8_t> one_mat = bgfw::Bytes().Tok(3).Tok(4).Int(1).Tok(40).b;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"no model chunk first", bgfw::Chunked(bgfw::ModelTokens(m), 45)},
      {"point index past the points", root({one_mat, mesh(3, 0, 1, 3, 0)})},
      {"negative point index", root({one_mat, mesh(3, 0, -1, 2, 0)})},
      {"material past the table", root({one_mat, mesh(3, 0, 1, 2, 1)})},
      {"point count past the limit", root({one_mat, mesh(16385, 0, 1, 2, 0)})},
      {"point count past the end", root({one_mat, mesh(1000, 0, 1, 2, 0)})},
      {"negative material count", root({bgfw::Bytes().Tok(3).Tok(4).Int(-1).Tok(40).b, mesh(3, 0, 1, 2, 255)})},
      {"link count past the end", root({one_mat, mesh(3, 0, 1, 2, 0), bgfw::Bytes().Tok(55).Int(1 << 30).b})},
      {"no polygons", root({one_mat, bgfw::Bytes().Tok(20).Tok(23).Tok(25).Int(1).Tok(27).Float(1).Float(1).Float(1).b})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutRaw("bad", c.file);
    Mount();
    EXPECT_EQ(d3_LoadModel("bad", nullptr), nullptr);
    EXPECT_EQ(ReadBytes(Obj("bad.bgf")), c.file);  // nothing appended
  }
  // Unknown tokens are skipped one byte at a time; a bare material index is read as none.
  PutRaw("ok", root({{50, 51}, one_mat, mesh(3, 0, 1, 2, 255)}));
  Mount();
  tp_stockobject* s = d3_LoadModel("ok", nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->poly_material[0], -1);
  EXPECT_EQ(s->texture_count, 0);
  EXPECT_EQ(LoadAGF("objects/ok.bgx", "ok", nullptr, 0, 0), nullptr);  // not a model path
}

TEST_F(D3Model, DamagedFastChunkIsWrittenAgain) {
  bgfw::Model m;
  m.materials = {Mat("A")};
  m.meshes = {QuadMesh(0, 0)};
  Put("d", m);
  ASSERT_NE(d3_LoadModel("d", nullptr), nullptr);
  d3_ReleaseAllStockObjects();
  const std::vector<uint8_t> good = ReadBytes(Obj("d.bgf"));
  const size_t chunk = bgfw::Write(m).size();
  struct Case {
    const char* what;
    size_t offset;  // into the fast chunk's body
    int32_t value;
  } cases[] = {
      {"point count past the limit", 8, 20000},
      {"polygon count past the end", 12, 9000},
      {"point index past the points", 16 + 24 * 12 + 4, 77},
      {"material past the table", 16 + 24 * 12 + 4 + 48, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    const size_t at = chunk + 5 + c.offset;
    if (std::string(c.what) == "material past the table") {
      b[at] = static_cast<uint8_t>(c.value);
    } else {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.value) >> (8 * i));
    }
    PutRaw("d", b);
    Mount();
    tp_stockobject* s = d3_LoadModel("d", nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->point_count, 4);
    EXPECT_EQ(ReadBytes(Obj("d.bgf")), good);  // rewritten from the model chunk
    d3_ReleaseAllStockObjects();
  }
  // A model chunk claiming more bytes than the file holds is loaded, never rewritten.
  std::vector<uint8_t> b = bgfw::Write(m);
  b[5] = static_cast<uint8_t>(b[5] + 40);
  PutRaw("long", b);
  Mount();
  ASSERT_NE(d3_LoadModel("long", nullptr), nullptr);
  EXPECT_EQ(ReadBytes(Obj("long.bgf")), b);
}

// A zip archive with stored members.
std::vector<uint8_t> StoredZip(const std::string& name, const std::vector<uint8_t>& data) {
  bgfw::Bytes z, cd;
  const uint32_t crc = bio_crc32(data.data(), data.size());
  auto head = [&](bgfw::Bytes& b) {
    b.Byte(0).Byte(0).Byte(0).Byte(0);  // flags, method stored
    b.Byte(0).Byte(0).Byte(0x21).Byte(0x50);  // time, date 2020-01-01
    b.Int(static_cast<int32_t>(crc)).Int(static_cast<int32_t>(data.size())).Int(static_cast<int32_t>(data.size()));
    b.Byte(static_cast<int>(name.size())).Byte(0).Byte(0).Byte(0);
  };
  z.Int(0x04034b50).Byte(20).Byte(0);
  head(z);
  z.b.insert(z.b.end(), name.begin(), name.end());
  z.Raw(data);
  cd.Int(0x02014b50).Byte(20).Byte(0).Byte(20).Byte(0);
  head(cd);
  cd.Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).Byte(0).Int(0).Int(0);
  cd.b.insert(cd.b.end(), name.begin(), name.end());
  const int32_t cd_at = static_cast<int32_t>(z.b.size());
  z.Raw(cd.b);
  z.Int(0x06054b50).Int(0).Byte(1).Byte(0).Byte(1).Byte(0).Int(static_cast<int32_t>(cd.b.size())).Int(cd_at);
  z.Byte(0).Byte(0);
  return z.b;
}

TEST_F(D3Model, ModelInAnArchiveLeavesTheArchiveIntact) {
  bgfw::Model m;
  m.materials = {Mat("A"), Mat("B")};
  m.meshes = {QuadMesh(0, 0), QuadMesh(4, 1)};
  // objects.BIN holds the folder objects/.
  const std::vector<uint8_t> zip = StoredZip("arc.bgf", bgfw::Write(m));
  WriteBytes(root_ / "objects.BIN", zip);
  Put("plain", m);
  Mount();
  tp_stockobject* a = d3_LoadModel("arc", nullptr);  // direct: the tree names the member this run
  ASSERT_NE(a, nullptr);
  tp_stockobject* p = d3_LoadModel("plain", nullptr);  // from its fast-load chunk
  ASSERT_NE(p, nullptr);
  std::string da = Describe(a), dp = Describe(p);
  EXPECT_EQ(da, dp);
  EXPECT_EQ(ReadBytes(root_ / "objects.BIN"), zip);
  // The rewritten copy lies beside the archive and wins from the next start on.
  fs::path loose;
  for (const auto& e : fs::directory_iterator(root_ / "objects"))
    if (e.path().filename() != "plain.bgf") loose = e.path();
  ASSERT_FALSE(loose.empty());
  EXPECT_EQ(ReadBytes(loose), ReadBytes(Obj("plain.bgf")));
  d3_ReleaseAllStockObjects();
  Mount();
  const std::vector<uint8_t> before = ReadBytes(loose);
  a = d3_LoadModel("arc", nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Describe(a), da);
  EXPECT_EQ(ReadBytes(loose), before);
  EXPECT_EQ(ReadBytes(root_ / "objects.BIN"), zip);
}

// With a device: the device mesh is made and welded.
class D3ModelDevice : public D3Test {};
TEST_F(D3ModelDevice, PreparedModelHasADeviceMesh) {
  fs::create_directories("gfx/objects");
  bgfw::Model m;
  m.materials = {Mat("A"), Mat("B")};
  m.meshes = {QuadMesh(0, 0), QuadMesh(3, 1)};
  WriteBytes("gfx/objects/dev.bgf", bgfw::Write(m));
  ASSERT_EQ(vfs_init("gfx", 0), 1);
  d3_SetBasePath("objects/");
  d3io_Install(&d3_Svc);
  tp_stockobject* s = d3_LoadStockModel("dev", nullptr);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->mesh, 0u);
  unsigned faces = 0, verts = 0;
  uint32_t fvf = 0;
  ASSERT_EQ(pl_gfx8_MeshDesc(s->mesh, &faces, &verts, &fvf), 0);
  EXPECT_EQ(faces, 4u);
  EXPECT_EQ(verts, 8u);  // the shared corners of each quad welded
  EXPECT_EQ(fvf, static_cast<uint32_t>(PL_FVF_XYZ | PL_FVF_NORMAL | PL_FVF_TEX1));
  tp_d3object* o = d3_fixture::AddModelObject("dev", tp_vec{0, 0, 50});
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->draw->inst[0].stock, s);
  EXPECT_NEAR(s->radius, std::sqrt(10.0f * 10 + 10 * 10 + 3 * 3), 1e-4);
  d3_KillObject(o);
  d3_Close();
  vfs_exit(0);
  const tp_d3openparams p = d3_fixture::Params();
  ASSERT_TRUE(d3_Open(&p));
}

}  // namespace
