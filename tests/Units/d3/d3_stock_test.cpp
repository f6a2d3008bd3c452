// The model cache: lookup, loading through the model files, references,
// attaching models and their variants to objects, freeing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3_fixture.h"

namespace {

// No device needed: models without device meshes.
class D3Stock : public ::testing::Test {
 protected:
  // The memory module is started before any model is built. g_loads and g_detail are static and
  // outlive a test, so they are emptied here.
  void SetUp() override {
    m_init(64);
    d3_Svc = d3_Services{};
    g_loads.clear();
    g_detail = 0;
  }
  // The order matters. Models are released while the test's service hooks are still installed,
  // then the block count is read as a leak check, and only then is the memory module shut down.
  void TearDown() override {
    d3_ReleaseAllStockObjects();
    d3_Svc = d3_Services{};
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    m_shutdown();
  }
  static tp_stockobject* Add(const char* name) { return d3_fixture::AddCubeModel(name, 1, nullptr, false); }
  // Writes one name or "-" for each instance slot, then the instance count. "m m_0 m_1 m_s 3"
  // means three detail levels plus a shadow in the last slot, which the count leaves out.
  static std::string Names(const tp_d3object* o) {
    std::string s;
    for (const tp_meshinstance& mi : o->draw->inst) s += std::string(mi.stock ? mi.stock->name : "-") + " ";
    return s + std::to_string(o->draw->inst_count);
  }

 public:
  // Static because the hooks are plain function pointers without an object, so they can reach only
  // static data.
  static std::vector<std::string> g_loads;
  static int g_detail;
  // The model files: "<model>" loads it and a "<model>_s" variant.
  static tp_stockobject* FakeLoad(const char* model, const char* stock) {
    // Logged before the outcome is known, so failed loads are recorded too. A null stock name is
    // written as "-", giving "barn|-".
    g_loads.push_back(std::string(model) + "|" + (stock ? stock : "-"));
    if (std::string(model) == "missing") return nullptr;
    tp_stockobject* s = Add(stock ? stock : model);
    Add((std::string(model) + "_s").c_str());
    return s;
  }
};
std::vector<std::string> D3Stock::g_loads;
int D3Stock::g_detail = 0;

TEST_F(D3Stock, FindIgnoresCaseOver63Characters) {
  tp_stockobject* t = Add("Tree");
  EXPECT_EQ(d3_FindStockObject("TREE"), t);
  EXPECT_EQ(d3_FindStockObject("tre"), nullptr);
  EXPECT_EQ(d3_FindStockObject(nullptr), nullptr);
  const std::string long_a = std::string(63, 'a') + "X";
  tp_stockobject* a = Add(long_a.c_str());
  // The names differ in case and in the 64th character, X against Y. They still match, because the
  // comparison stops after 63 characters.
  EXPECT_EQ(d3_FindStockObject((std::string(63, 'A') + "Y").c_str()), a);
  EXPECT_EQ(t->release, DeleteStockObject);
  EXPECT_EQ(t->radius_of, d3_StockRadius);
  EXPECT_EQ(t->refs, 0);
}

TEST_F(D3Stock, LoadPrefersTheCacheAndTheStockName) {
  tp_stockobject* plain = Add("house");
  tp_stockobject* named = Add("house_red");
  EXPECT_EQ(d3_LoadStockModel("house", nullptr), plain);
  EXPECT_EQ(d3_LoadStockModel("house", "house_red"), named);
  // "house_blue" is not cached and no loader is installed yet, so the lookup falls back to the
  // plain model name.
  EXPECT_EQ(d3_LoadStockModel("house", "house_blue"), plain);
  EXPECT_EQ(d3_LoadStockModel("barn", nullptr), nullptr);  // no model files
  d3_Svc.LoadModelFile = FakeLoad;
  tp_stockobject* barn = d3_LoadStockModel("barn", nullptr);
  ASSERT_NE(barn, nullptr);
  EXPECT_EQ(d3_LoadStockModel("barn", nullptr), barn);
  EXPECT_EQ(g_loads, (std::vector<std::string>{"barn|-"}));
  EXPECT_EQ(barn->refs, 0);  // no reference taken
  EXPECT_EQ(d3_LoadStockModel("missing", nullptr), nullptr);
}

TEST_F(D3Stock, PreloadReferencesAreBalancedByReleases) {
  d3_Svc.LoadModelFile = FakeLoad;
  // Unlike d3_LoadStockModel, this call takes a reference on what it returns.
  tp_stockobject* s = d3_LoadStockObject("well", nullptr);
  ASSERT_NE(s, nullptr);
  tp_stockobject* shadow = d3_FindStockObject("well_s");
  EXPECT_EQ(s->refs, 1);
  EXPECT_EQ(shadow->refs, 1);  // newly loaded variants get one too
  EXPECT_EQ(d3_LoadStockObject("well", nullptr), s);  // from the cache: one more on the main model
  EXPECT_EQ(s->refs, 2);
  EXPECT_EQ(shadow->refs, 1);
  d3_ReleaseStockObject(s);
  EXPECT_EQ(s->refs, 1);
  // The count goes from 1 to 0, which removes the model from the cache.
  d3_ReleaseStockObject(s);
  EXPECT_EQ(d3_FindStockObject("well"), nullptr);
  tp_stockobject* idle = Add("idle");
  d3_ReleaseStockObject(idle);  // count 0: nothing
  EXPECT_EQ(d3_FindStockObject("idle"), idle);
  d3_ReleaseStockObject(nullptr);
  EXPECT_EQ(d3_LoadStockObject("missing", nullptr), nullptr);
}

// Low bits 0 use the main model alone, 1 adds m_0 and m_1 as further levels, and 2 puts the
// highest cached variant in place of the main model. Bit 0x80 adds the shadow in slot 3. A missing
// level leaves no gap: with 0x01 and no m_0, m_1 moves into slot 1.
TEST_F(D3Stock, AttachTakesVariantsAsTheDetailSays) {
  struct Case {
    int detail;  // -1: no detail service
    std::vector<const char*> cached;
    const char* want;  // instances 0..3, then the instance count
  } cases[] = {
      {-1, {"m", "m_s", "m_0"}, "m - - - 1"},
      {0x81, {"m", "m_s", "m_0", "m_1"}, "m m_0 m_1 m_s 3"},
      {0x01, {"m", "m_s", "m_1"}, "m m_1 - - 2"},
      {0x80, {"m", "m_s", "m_0"}, "m - - m_s 1"},
      {0x00, {"m", "m_s"}, "m - - - 1"},
      {0x02, {"m", "m_0"}, "m_0 - - - 1"},
      {0x02, {"m", "m_0", "m_1"}, "m_1 - - - 1"},
      {0x82, {"m", "m_0", "m_s"}, "m_0 - - m_s 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    for (const char* n : c.cached) Add(n);
    g_detail = c.detail;
    // The unary plus turns the lambda into a function pointer, which gives both arms of the
    // conditional a common type.
    d3_Svc.ModelDetail = c.detail < 0 ? nullptr : +[] { return g_detail; };
    tp_d3object* o = SpawnObject(D3_MESH, "o");
    d3_AttachModel(o, nullptr, "m");
    ASSERT_NE(o->draw, nullptr);
    EXPECT_EQ(Names(o), c.want);
    EXPECT_EQ(o->cur_inst, &o->draw->inst[0]);
    // The object goes before the models its instances point to. Emptying the cache then lets the
    // next row start with just its own models.
    d3_DisposeObject(o);
    d3_ReleaseAllStockObjects();
  }
  // Nothing cached: no draw data.
  tp_d3object* o = SpawnObject(D3_MESH, "o");
  d3_AttachModel(o, nullptr, "m");
  EXPECT_EQ(o->draw, nullptr);
  d3_DisposeObject(o);
}

TEST_F(D3Stock, ModeTwoAsksTheModelFiles) {
  Add("m");
  Add("m_0");
  d3_Svc.ModelDetail = [] { return 2; };
  d3_Svc.ModelFileExists = [](const char* name) { return std::string(name) == "m_1" ? 1 : 0; };
  tp_d3object* o = SpawnObject(D3_MESH, "o");
  d3_AttachModel(o, nullptr, "m");  // the main model is m_1, not loaded yet
  // m_0 is cached, but the file check reports m_1, so the attach wants m_1 and does not settle for
  // m_0.
  EXPECT_EQ(o->draw, nullptr);
  d3_Svc.LoadModelFile = [](const char*, const char*) { return Add("m_1"); };
  EXPECT_STREQ(d3_LoadStockModel("m", nullptr)->name, "m_1");
  d3_AttachModel(o, nullptr, "m");
  ASSERT_NE(o->draw, nullptr);
  EXPECT_STREQ(o->draw->inst[0].stock->name, "m_1");
  d3_DisposeObject(o);
}

int g_tex_refs_added = 0, g_tex_released = 0;
TEST_F(D3Stock, AttachAndFreeCountReferences) {
  // These textures live on the stack, so the model that lists them must be gone before the test
  // returns. The starting count of 1 stands for the model's own reference.
  tp_texture t1{}, t2{};
  t1.refs = t2.refs = 1;
  tp_stockobject* s = Add("two");
  m_free(s->textures);
  s->texture_count = 2;
  // The list comes from the m_ allocator because the cache frees it together with the model, and
  // TearDown checks the block count.
  s->textures = static_cast<tp_texture**>(m_alloc_debug(2 * sizeof(tp_texture*), "test"));
  s->textures[0] = &t1;
  s->textures[1] = &t2;
  s->radius = 7;
  tp_d3object* o = SpawnObject(D3_MESH, "o");
  AddObjectDrawData(o);
  tp_meshinstance* mi = &o->draw->inst[1];
  EXPECT_EQ(d3_AttachStockObject(o, mi, "TWO"), 1);
  EXPECT_EQ(mi->point_count, 8);
  EXPECT_EQ(mi->poly_count, 12);
  EXPECT_EQ(mi->owner, o);
  ASSERT_NE(mi->textures, nullptr);
  // The instance table holds the model's list twice, so two materials give four entries.
  // References are counted per material, not per entry.
  EXPECT_EQ(mi->textures[0], &t1);
  EXPECT_EQ(mi->textures[1], &t2);
  EXPECT_EQ(mi->textures[2], &t1);
  EXPECT_EQ(mi->textures[3], &t2);
  EXPECT_EQ(t1.refs, 2);  // one more per material
  EXPECT_EQ(o->draw->inst_count, 1);
  EXPECT_EQ(o->cur_inst, mi);  // the first usable instance
  EXPECT_EQ(d3_StockRadius(o, mi), 7.0f);
  EXPECT_EQ(d3_StockRadius(o, &o->draw->inst[0]), 0.0f);
  // The shadow instance is not a level; attaching into a used instance gives the old model back.
  EXPECT_EQ(d3_AttachStockObject(o, &o->draw->inst[3], "two"), 2);
  EXPECT_EQ(o->draw->inst_count, 1);
  // Without this hook the count was raised directly. Once installed, the hook has to change the
  // count itself.
  d3_Svc.AddTextureRef = [](tp_texture* t) {
    ++g_tex_refs_added;
    ++t->refs;
  };
  d3_Svc.ReleaseTexture = [](tp_texture* t) { ++g_tex_released; return --t->refs; };
  EXPECT_EQ(d3_AttachStockObject(o, mi, "two"), 2);
  EXPECT_EQ(g_tex_released, 2);
  EXPECT_EQ(g_tex_refs_added, 2);
  EXPECT_EQ(d3_AttachStockObject(o, mi, "none"), 0);
  d3_FreeDrawData(o);
  EXPECT_EQ(o->cur_inst, nullptr);
  // The shadow instance's reference went as well, and the last one freed the model.
  EXPECT_EQ(d3_FindStockObject("two"), nullptr);
  EXPECT_EQ(t1.refs, 0);
  d3_DisposeObject(o);
}

}  // namespace
