// The characters of the sample data set, loaded as the game loads them: every
// model the appearance tables, the carts and the animals name, with its three
// link points, and every animation of each kind, which plays on every model
// of the kind, moves the parts rigidly and sets the feet down where the
// footsteps sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "vfs.h"
#include "zt_paths.h"

namespace {

// The models of the appearance tables (by profession, by training, the
// children's and the spies' records, spelt as the tables spell them), the
// cart figures and the animals.
const char* const kFigures[] = {
    "feldarbeiter_SOLDAT", "arbeiter_MANN", "wirt2_DICKER", "abt_KUTTE", "bauer_MANN2", "dieb4_KUTTE",
    "raeubermeister_SOLDAT", "offizier_SOLDAT", "buerger3_DICKER", "bettler_KUTTE",
    "feldarbeiterin_FRAU", "holzfaellerin_FRAU", "handwerkerin3_FRAU", "magd_FRAU", "bauerin_FRAU",
    "zigeunerin_FRAU", "minerin2_FRAU", "buergerin_FRAU", "buergerin2_FRAU", "minerin_FRAU",
    "bergmann3_MANN", "bergmann2_MANN", "holzfaeller_SOLDAT", "stallbursche_MANN", "handwerker2_MANN",
    "handwerker_MANN", "wirt_DICKER", "priester_KUTTE", "buerger2_MANN", "zigeuner_MANN2", "dieb_MANN2",
    "raeubergeselle_SOLDAT", "raeuberlehrling_SOLDAT", "fechter_SOLDAT", "musketenschuetze_SOLDAT",
    "bettler3_MANN2", "handwerkerin_FRAU", "arbeiterin_FRAU", "Magd_FRAU", "spion_MEDIUM", "spion2_MEDIUM",
    "arbeiter_KARREN", "holzfaeller_KARREN", "handwerker_KARREN",
    "hund_HUND", "katze_KATZE", "kuh_KUH", "schaf_SCHAF", "schwein_SCHWEIN", "pferd_PFERD",
};
const char* const kCarts[] = {"ob_KARREN_klein", "ob_KARREN_mittel", "ob_KARREN_GROSS"};

// What each kind plays: every character preloads the walk and the standing
// noise and may turn; persons sit and stand up, carts are pulled, the town's
// animals stand, bark and graze.
const std::vector<std::string> kEvery = {"bewegung/gehen", "stehen/stehen_newnoise", "bewegung/dreh_90_links",
                                         "bewegung/dreh_90_rechts"};
const std::vector<std::string> kPerson = {"sitzend/hinsetzen", "sitzend/sitz_newnoise", "sitzend/aufstehen"};
const std::map<std::string, std::vector<std::string>> kKindAnims = {
    {"SOLDAT", kPerson}, {"MANN", kPerson}, {"MANN2", kPerson}, {"DICKER", kPerson}, {"KUTTE", kPerson},
    {"FRAU", kPerson}, {"MEDIUM", kPerson}, {"KARREN", {"bewegung/karren_ziehen"}},
    {"HUND", {"bewegung/stehen", "bewegung/bellen"}}, {"KATZE", {"bewegung/stehen"}},
    {"KUH", {"bewegung/stehen", "bewegung/fressen"}}, {"SCHAF", {"bewegung/stehen", "bewegung/fressen"}},
    {"SCHWEIN", {"bewegung/stehen", "bewegung/fressen"}},
    {"PFERD", {"bewegung/stehen", "bewegung/fressen", "bewegung/karren_ziehen"}},
};

std::string KindOf(const std::string& name) { return name.substr(name.rfind('_') + 1); }

float Dist(const tp_vec& a, const tp_vec& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

class CharacterData : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    vfs_exit(0);
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    d3_SetBasePath("objects/");
  }
  void TearDown() override {
    d3_ReleaseAllAnimStreams();
    vfs_exit(0);
    D3Test::TearDown();
  }
  // The stream of kind K's animation A, as the characters name and load it.
  static tp_animstream* Load(const std::string& kind, const std::string& anim) {
    const std::string file = "character/" + kind + "/" + anim + "_" + kind + ".baf";
    const std::string stream = anim + "_" + kind;
    return d3_LoadAnimStream(file.c_str(), stream.c_str(), 1);
  }
  // The model's points in frame f of the stream: the engine adds each
  // attached stream's offsets from its frame 0 to the model's rest pose (with
  // the root's motion taken out). `held` adds a stream held at its last frame.
  static std::vector<tp_vec> Pose(const tp_stockobject* m, const tp_animstream* s, int f,
                                  const tp_animstream* held = nullptr) {
    std::vector<tp_vec> p(m->positions, m->positions + m->point_count);
    auto add = [&](const d3_AnimFrame* fr) {
      for (int k = 0; k < m->point_count; ++k) {
        tp_vec o{};
        d3_DecodeAnimOffset(fr, k, &o);
        tp_vec& q = p[static_cast<size_t>(k)];
        q = tp_vec{q.x + o.x, q.y + o.y, q.z + o.z};
      }
    };
    add(&s->frames[f]);
    if (held) add(&held->frames[held->frame_count - 1]);
    return p;
  }
};

TEST_F(CharacterData, EveryFigureModelHasItsThreeLinkPoints) {
  for (const char* name : kFigures) {
    SCOPED_TRACE(name);
    tp_stockobject* m = d3_LoadStockModel(name, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->flags & D3SO_EXPANDED, 0) << "only expanded models play animations";
    ASSERT_EQ(m->link_count, 3);
    std::map<std::string, tp_vec> links;
    for (int i = 0; i < m->link_count; ++i) links[m->link[i].name] = m->link[i].pos;
    ASSERT_EQ(links.count("d3_LeftHand"), 1u);
    ASSERT_EQ(links.count("d3_RightHand"), 1u);
    ASSERT_EQ(links.count("d3_Head"), 1u);
    // The head's point is above both hands, the hands apart, all within the model.
    EXPECT_GT(links["d3_Head"].y, links["d3_LeftHand"].y);
    EXPECT_GT(links["d3_Head"].y, links["d3_RightHand"].y);
    EXPECT_GT(Dist(links["d3_LeftHand"], links["d3_RightHand"]), 5.0f);
    for (const auto& [n, p] : links) {
      EXPECT_GE(p.y, m->corner[0].y - 1.0f) << n;
      EXPECT_LE(p.y, m->corner[7].y + 1.0f) << n;
    }
  }
  for (const char* name : kCarts) EXPECT_NE(d3_LoadStockModel(name, nullptr), nullptr) << name;
}

TEST_F(CharacterData, EveryAnimationOfAKindPlaysOnEachOfItsModels) {
  std::map<std::string, std::vector<tp_stockobject*>> models;
  for (const char* name : kFigures) {
    tp_stockobject* m = d3_LoadStockModel(name, nullptr);
    ASSERT_NE(m, nullptr) << name;
    models[KindOf(name)].push_back(m);
  }
  ASSERT_EQ(models.size(), kKindAnims.size());
  for (const auto& [kind, own] : kKindAnims) {
    std::vector<std::string> anims = kEvery;
    anims.insert(anims.end(), own.begin(), own.end());
    for (const std::string& a : anims) {
      SCOPED_TRACE(a + "_" + kind);
      tp_animstream* s = Load(kind, a);
      ASSERT_NE(s, nullptr);
      ASSERT_GE(s->frame_count, 2);
      for (const tp_stockobject* m : models[kind]) ASSERT_EQ(s->point_count, m->point_count) << m->name;
      // The parts turn and move whole: no triangle of the model changes its
      // shape in any frame (a group box that missed a part, or a size the
      // model and the stream do not share, tears triangles apart). The
      // sitting idle and the standing up play over the sitting down held at
      // its end.
      const tp_stockobject* m = models[kind].front();
      const tp_animstream* held = nullptr;
      if (a == "sitzend/sitz_newnoise" || a == "sitzend/aufstehen") {
        held = Load(kind, "sitzend/hinsetzen");
        ASSERT_NE(held, nullptr);
      }
      float worst = 0;
      for (int f = 0; f < s->frame_count; ++f) {
        const std::vector<tp_vec> p = Pose(m, s, f, held);
        for (int t = 0; t < m->poly_count; ++t) {
          const uint16_t* i = &m->indices[3 * t];
          for (int e = 0; e < 3; ++e) {
            const int a0 = i[e], a1 = i[(e + 1) % 3];
            const float rest = Dist(m->positions[a0], m->positions[a1]);
            worst = std::max(worst, std::fabs(Dist(p[static_cast<size_t>(a0)], p[static_cast<size_t>(a1)]) - rest));
          }
        }
      }
      EXPECT_LT(worst, 1.5f);
    }
  }
}

// The footsteps sound at frames 4, 12, 18 and 24 of a walk: there the legs
// are spread widest and the lowest point is on the ground; in between they
// pass each other.
TEST_F(CharacterData, WalksSetTheFeetDownAtTheStepFrames) {
  const struct {
    const char* model;
    const char* anim;
  } cases[] = {{"arbeiter_MANN", "bewegung/gehen"}, {"wirt_DICKER", "bewegung/gehen"},
               {"magd_FRAU", "bewegung/gehen"}, {"arbeiter_KARREN", "bewegung/karren_ziehen"},
               {"katze_KATZE", "bewegung/gehen"}, {"pferd_PFERD", "bewegung/gehen"},
               {"pferd_PFERD", "bewegung/karren_ziehen"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.anim);
    tp_stockobject* m = d3_LoadStockModel(c.model, nullptr);
    ASSERT_NE(m, nullptr);
    tp_animstream* s = Load(KindOf(c.model), c.anim);
    ASSERT_NE(s, nullptr);
    ASSERT_GE(s->frame_count, 25);
    EXPECT_EQ(s->loop_start, 0);
    EXPECT_GE(s->loop_end, 24) << "the loop must reach the last step frame";
    // The root carries the figure ahead (local +z) through the loop: walks
    // move characters by it, so a walk without it marks time on the spot.
    const tp_vec& ahead = s->frames[s->loop_end].root_pos;
    EXPECT_GT(ahead.z, 0.5f * (m->corner[7].y - m->corner[0].y)) << ahead.x << " " << ahead.y << " " << ahead.z;
    EXPECT_NEAR(ahead.x, 0.0f, 1.0f);
    float ground = 1e9f;
    for (int k = 0; k < m->point_count; ++k) ground = std::min(ground, m->positions[k].y);
    // Spread along the walk (engine z) of the points near the lowest one.
    auto feet = [&](int f, float* lowest) {
      const std::vector<tp_vec> p = Pose(m, s, f);
      float lo = 1e9f, zmin = 1e9f, zmax = -1e9f;
      for (const tp_vec& v : p) lo = std::min(lo, v.y);
      for (const tp_vec& v : p)
        if (v.y < lo + 0.1f * (m->corner[7].y - ground)) {
          zmin = std::min(zmin, v.z);
          zmax = std::max(zmax, v.z);
        }
      *lowest = lo;
      return zmax - zmin;
    };
    const float height = m->corner[7].y - ground;
    float lo = 0;
    const float passing = feet(0, &lo);
    for (int f : {4, 12, 18, 24}) {
      EXPECT_GT(feet(f, &lo) - passing, 0.15f * height) << "frame " << f;
      EXPECT_NEAR(lo, ground, 2.0f) << "frame " << f;
    }
    for (int f : {8, 15, 21}) EXPECT_LT(feet(f, &lo) - passing, 0.05f * height) << "frame " << f;
  }
}

}  // namespace
