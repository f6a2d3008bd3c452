// The sample town's houses and the building models of the building sites,
// loaded through the engine with their models: every house's door dummy
// stands in front of the door its model is built with and looks out of it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <strings.h>
#include <vector>

#include "d3.h"
#include "d3_scene.h"
#include "town_fixture.h"

namespace {

// The house's model as its object shows it.
const tp_stockobject* ModelOf(const tp_d3object* o) {
  return o->draw && o->draw->inst_count > 0 ? o->draw->inst[0].stock : nullptr;
}

// The texture name of a triangle's material in the model's first set.
std::string TextureOf(const tp_stockobject* s, int poly) {
  const int m = s->poly_material ? s->poly_material[poly] : -1;
  if (m < 0 || m >= s->texture_count || !s->texture_names) return "";
  return s->texture_names[m];
}

// Distance along a ray (origin p, direction d) to the triangle, or -1.
float Hit(const tp_vec& p, const tp_vec& d, const tp_vec& a, const tp_vec& b, const tp_vec& c) {
  const tp_vec e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
  const tp_vec q{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
  const float det = e1.x * q.x + e1.y * q.y + e1.z * q.z;
  if (std::fabs(det) < 1e-6f) return -1.0f;
  const tp_vec t{p.x - a.x, p.y - a.y, p.z - a.z};
  const float u = (t.x * q.x + t.y * q.y + t.z * q.z) / det;
  const tp_vec r{t.y * e1.z - t.z * e1.y, t.z * e1.x - t.x * e1.z, t.x * e1.y - t.y * e1.x};
  const float v = (d.x * r.x + d.y * r.y + d.z * r.z) / det;
  const float dist = (e2.x * r.x + e2.y * r.y + e2.z * r.z) / det;
  return u >= 0.0f && v >= 0.0f && u + v <= 1.0f && dist > 0.0f ? dist : -1.0f;
}

// The texture of the first face a level ray meets from the dummy (at door
// height, in the house's frame) towards the house's middle: the door's wood
// when the dummy stands in front of the door, a wall's plaster or stone when
// it stands at another side.
std::string FirstFaceTowardsTheMiddle(const tp_stockobject* s, const tp_vec& dummy) {
  const tp_vec p{dummy.x, 100.0f, dummy.z};
  const float len = std::hypot(dummy.x, dummy.z);
  const tp_vec d{-dummy.x / len, 0.0f, -dummy.z / len};
  float best = 1e30f;
  std::string face;
  for (int i = 0; i < s->poly_count; ++i) {
    const uint16_t* ix = &s->indices[3 * i];
    const float t = Hit(p, d, s->positions[ix[0]], s->positions[ix[1]], s->positions[ix[2]]);
    if (t >= 0.0f && t < best) {
      best = t;
      face = TextureOf(s, i);
    }
  }
  return face;
}

// Checks every house below `root`, or in the universe without one (meshes
// "gb_..." with a door dummy); *count: how many it found.
void ExpectDoorsFaceOut(tp_d3object* root, int* count) {
  std::vector<tp_d3object*> houses;
  d3_VisitObjects(
      d3_Universe, root, root ? (D3M_ALL | D3M_NOSIBLINGS) : D3M_ALL,
      [](tp_d3object* o, void* arg) -> int8_t {
        if (o->type == D3_MESH && strncasecmp(o->name, "gb_", 3) == 0 &&
            d3_FindObject(o->child, D3M_DUMMY, nullptr, "dummy_TUER"))
          static_cast<std::vector<tp_d3object*>*>(arg)->push_back(o);
        return 1;
      },
      &houses);
  *count = static_cast<int>(houses.size());
  for (tp_d3object* house : houses) {
    SCOPED_TRACE(house->name);
    const tp_stockobject* model = ModelOf(house);
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->positions, nullptr);
    tp_d3object* door = d3_FindObject(house->child, D3M_DUMMY, nullptr, "dummy_TUER");
    ASSERT_EQ(door->parent, house);
    EXPECT_EQ(strncasecmp(FirstFaceTowardsTheMiddle(model, door->pos).c_str(), "HOLZ", 4), 0)
        << "the door dummy at " << door->pos.x << " " << door->pos.z << " faces "
        << FirstFaceTowardsTheMiddle(model, door->pos);
    // Its forward direction points from the house's middle out to it.
    tp_vec at{}, middle{}, forward{};
    const tp_vec ahead{0, 0, 1};
    d3_ObjectPointToWorld(door, &door->pos, &at);
    d3_ObjectPointToWorld(house, &house->pos, &middle);
    d3_LocalDirToWorld(door, &ahead, &forward);
    const float ox = at.x - middle.x, oz = at.z - middle.z, len = std::hypot(ox, oz);
    ASSERT_GT(len, 1.0f);
    EXPECT_GT((forward.x * ox + forward.z * oz) / len, 0.95f) << "forward " << forward.x << " " << forward.z;
  }
}

}  // namespace

TEST_F(SampleTownTest, EveryHousesDoorDummyStandsAtItsDoorAndLooksOut) {
  int houses = 0;
  ExpectDoorsFaceOut(nullptr, &houses);
  EXPECT_GE(houses, 10);
}

// The building models that sites and upgrades load, each in a universe of
// its own as the building commands place them.
TEST_F(SampleTownTest, TheSiteModelsDoorDummiesStandAtTheirDoorsAndLookOut) {
  for (const char* name : {"gb_KATE", "gb_MIETSHAUS", "gb_ZINSHAUS_A", "gb_SCHMIEDE", "gb_WAFFENSCHMIEDE",
                           "gb_MEISTERSCHMIEDE_B", "gb_SCHENKE", "gb_WIRTSHAUS", "gb_GASTHOF_C", "gb_PFLANZHOF"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(d3_SelectUniverse(2, 0));
    d3_ClearUniverse();
    const std::string file = std::string("gebaeude/") + name + ".ogr";
    tp_d3object* group = d3_LoadObjectGroup(file.c_str(), nullptr, nullptr);
    ASSERT_NE(group, nullptr) << file;
    int houses = 0;
    ExpectDoorsFaceOut(group, &houses);
    EXPECT_EQ(houses, 1);
    d3_ClearUniverse();
  }
  ASSERT_TRUE(d3_SelectUniverse(1, 0));
}
