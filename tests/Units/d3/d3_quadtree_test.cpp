// The quad tree: building and splitting, culling by the camera's view,
// removing, rebuilding and freeing.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "m_alloc.h"

namespace {

struct Place {
  const char* name;
  tp_vec pos;
};
// Two objects at low x, two at high x, and E whose box begins on the middle of x.
const Place kFive[] = {{"A", {0, 0, 0}}, {"B", {0, 0, 100}}, {"C", {1000, 0, 0}}, {"D", {1000, 0, 100}},
                       {"E", {501, 0, 0}}};

class QuadTreeTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    tp_stockobject* cube = d3_fixture::AddCubeModel("cube", 1.0f, nullptr, false);
    ASSERT_NE(cube, nullptr);
    ++cube->refs;  // held like a preload, so killed objects leave it in the cache
  }
  void TearDown() override {
    d3_FreeQuadTree(root_);
    root_ = nullptr;
    D3Test::TearDown();
  }
  // A unit cube object marked for the tree, at the top level or below a parent.
  tp_d3object* Add(const char* name, tp_vec pos, tp_d3object* parent = nullptr, bool marked = true) {
    tp_d3object* o = nullptr;
    if (parent) {
      o = SpawnObject(D3_MESH, "cube");
      if (o) {
        d3_AttachModel(o, nullptr, "cube");
        d3_AttachChild(parent, o);
        d3_SetObjectPos(o, &pos);
      }
    } else {
      o = d3_fixture::AddModelObject("cube", pos);
    }
    EXPECT_NE(o, nullptr);
    if (!o) return nullptr;
    std::snprintf(o->name, sizeof o->name, "%s", name);
    if (marked) o->flags_d |= D3FD_QUADTREE;
    objs_[name] = o;
    return o;
  }
  void AddAll(const Place* p, size_t n) {
    for (size_t i = 0; i < n; ++i) Add(p[i].name, p[i].pos);
  }
  tp_d3object* Group(const char* name) {
    tp_d3object* g = SpawnObject(D3_GROUP, name);
    d3_LinkObjectToUniverse(g);
    return g;
  }
  static std::string Names(const d3_QuadNode* n) {
    std::string s;
    if (!n) return "-";
    for (const d3_QuadEntry* e = n->first; e; e = e->next) s += e->obj->name;
    return s;
  }
  static int Children(const d3_QuadNode* n) {
    int k = 0;
    for (const d3_QuadNode* c : n->child) k += c != nullptr;
    return k;
  }

  std::map<std::string, tp_d3object*> objs_;
  d3_QuadNode* root_ = nullptr;
};

}  // namespace

TEST_F(QuadTreeTest, BuildSplitsOnlyWhereItSeparates) {
  struct Case {
    const char* name;
    std::vector<Place> places;
    int min_count, max_depth;
    const char* root;  // the root's objects
    int children;
  } cases[] = {
      {"four objects, minimum 4", {kFive[0], kFive[1], kFive[2], kFive[3]}, 4, 4, "ABCD", 0},
      {"five objects, minimum 4", {kFive, kFive + 5}, 4, 4, "ABCDE", 4},
      {"five objects, depth 1", {kFive, kFive + 5}, 4, 1, "ABCDE", 0},
      {"two in each quadrant", {{"A", {0, 0, 0}}, {"B", {10, 0, 10}}, {"C", {1000, 0, 0}}, {"D", {990, 0, 10}},
                                {"E", {0, 0, 1000}}, {"F", {10, 0, 990}}, {"G", {1000, 0, 1000}}, {"H", {990, 0, 990}}},
       1, 4, "ABCDEFGH", 4},
      {"all overlapping", {{"P", {0, 0, 0}}, {"Q", {0.5f, 0, 0}}, {"R", {0, 0, 0.5f}}, {"S", {0.5f, 0, 0.5f}},
                           {"T", {0.2f, 0, 0.2f}}}, 1, 8, "PQRST", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AddAll(c.places.data(), c.places.size());
    const int blocks = m_GetTotals().cur_blocks;
    root_ = d3_BuildQuadTree(nullptr, D3M_MESH, c.min_count, c.max_depth);
    ASSERT_NE(root_, nullptr);
    EXPECT_EQ(Names(root_), c.root);
    EXPECT_EQ(root_->count, static_cast<int>(c.places.size()));
    EXPECT_EQ(Children(root_), c.children);
    EXPECT_EQ(root_->mask, D3M_MESH);
    EXPECT_EQ(root_->min_count, c.min_count);
    EXPECT_EQ(root_->max_depth, c.max_depth);
    for (auto& [name, o] : objs_) EXPECT_EQ(o->draw->frame_stamp, -1) << name;
    d3_FreeQuadTree(root_);
    root_ = nullptr;
    EXPECT_EQ(m_GetTotals().cur_blocks, blocks);  // nodes and entries back in their pools
    for (auto& [name, o] : objs_) d3_KillObject(o);
    objs_.clear();
  }
}

TEST_F(QuadTreeTest, QuadrantsAndBoxes) {
  AddAll(kFive, 5);
  Add("U", {10, 0, 10}, nullptr, false);  // not marked: left out
  root_ = d3_BuildQuadTree(nullptr, D3M_MESH, 1, 2);
  ASSERT_NE(root_, nullptr);
  EXPECT_EQ(Names(root_), "ABCDE");
  // (low x, low z), (high x, low z), (high x, high z), (low x, high z); E touches the
  // middle of x and is in both low-z quadrants (borders count). Depth 2 is the last level.
  EXPECT_EQ(Names(root_->child[0]), "AE");
  EXPECT_EQ(Names(root_->child[1]), "CE");
  EXPECT_EQ(Names(root_->child[2]), "D");
  EXPECT_EQ(Names(root_->child[3]), "B");
  for (const d3_QuadNode* c : root_->child) EXPECT_EQ(Children(c), 0);
  const float want_root[6] = {-1, -1, -1, 1001, 1, 101};
  const float want_q1[6] = {500, -1, -1, 1001, 1, 1};
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(root_->min[k], want_root[k]);
    EXPECT_FLOAT_EQ(root_->max[k], want_root[k + 3]);
    EXPECT_FLOAT_EQ(root_->child[1]->min[k], want_q1[k]);
    EXPECT_FLOAT_EQ(root_->child[1]->max[k], want_q1[k + 3]);
  }
  const tp_objectdrawdata* e = objs_["E"]->draw;
  EXPECT_FLOAT_EQ(e->box_min.x, 500);
  EXPECT_FLOAT_EQ(e->box_max.x, 502);
  EXPECT_FLOAT_EQ(e->box_max.z, 1);

  // A start object: only its subtree and group.
  tp_d3object* g = Group("G");
  Add("M", {0, 0, 0}, g);
  Add("N", {50, 0, 50}, g);
  d3_QuadNode* sub = d3_BuildQuadTree(g, D3M_MESH, 4, 4);
  EXPECT_EQ(Names(sub), "MN");
  d3_FreeQuadTree(sub);
  // An empty selection gives no tree.
  EXPECT_EQ(d3_BuildQuadTree(nullptr, D3M_LIGHT, 4, 4), nullptr);
}

TEST_F(QuadTreeTest, CullStampsWhatLiesOutside) {
  AddAll(kFive, 5);
  root_ = d3_BuildQuadTree(nullptr, D3M_MESH, 1, 2);
  ASSERT_NE(root_, nullptr);
  tp_d3object* cam = d3_ActiveCamera;
  ASSERT_NE(cam, nullptr);
  struct Case {
    const char* name;
    tp_vec pos, angles;
    const char* stamped;
  } cases[] = {
      // Looking along +z from z = -256 the view reaches about x = +-160 at z = 0: the high-x
      // quadrants are outside; E is stamped there though it is in the crossing low-x quadrant too.
      {"low x in view", {0, 0, -256}, {0, 0, 0}, "CDE"},
      {"everything in view", {500, 0, -3000}, {0, 0, 0}, ""},
      {"turned away", {0, 0, -256}, {0, 3.14159265f, 0}, "ABCDE"},
      {"high x in view", {1000, 0, -256}, {0, 0, 0}, "ABE"},
  };
  int frame = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d3_SetObjectPos(cam, &c.pos);
    d3_SetObjectAngle(cam, &c.angles);
    ++frame;
    d3_CullQuadTree(root_, cam, frame);
    std::string stamped;
    for (auto& [name, o] : objs_) {
      if (o->draw->frame_stamp == frame) stamped += name;
      o->draw->frame_stamp = -1;
    }
    EXPECT_EQ(stamped, c.stamped);
  }
  d3_CullQuadTree(nullptr, cam, frame);  // no tree: nothing

  // A stamp hides the object only in the frame of that number.
  const tp_vec front{0, 0, -256}, none{0, 0, 0}, right{1000, 0, -256};
  d3_SetObjectPos(cam, &front);
  d3_SetObjectAngle(cam, &none);
  d3_CullQuadTree(root_, cam, 77);  // C culled in frame 77
  d3_SetObjectPos(cam, &right);     // now C is in view
  tp_d3object* cobj = objs_["C"];
  const int32_t saved = d3_FrameCounter;
  d3_FrameCounter = 77;
  EXPECT_NE(d3_PrepareObject(cobj) & D3VIS_HIDDEN, 0);
  d3_FrameCounter = 78;
  d3_InvalidateObject(cobj, 1);
  EXPECT_EQ(d3_PrepareObject(cobj) & D3VIS_HIDDEN, 0);
  d3_FrameCounter = saved;
}

TEST_F(QuadTreeTest, RemoveTakesObjectsOutOfEveryNode) {
  AddAll(kFive, 5);
  tp_d3object* g = Group("G");
  Add("M", {0, 0, 50}, g);
  Add("N", {1000, 0, 50}, g);
  tp_d3object* other = Add("Z", {10, 0, 10}, nullptr, false);
  root_ = d3_BuildQuadTree(nullptr, D3M_MESH, 1, 2);
  ASSERT_NE(root_, nullptr);
  ASSERT_EQ(root_->count, 7);

  struct Case {
    const char* name;
    const char* remove;
    const char* root;
    const char* q[4];
  } cases[] = {
      {"on the boundary", "E", "ABCDMN", {"AM", "CN", "DN", "BM"}},
      {"a group takes its children", "G", "ABCD", {"A", "C", "D", "B"}},
      {"not in the tree", "Z", "ABCD", {"A", "C", "D", "B"}},
      {"last of a quadrant", "C", "ABD", {"A", "-", "D", "B"}},
  };
  objs_["G"] = g;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(d3_QuadTreeRemove(objs_[c.remove], root_));
    EXPECT_EQ(Names(root_), c.root);
    EXPECT_EQ(root_->count, static_cast<int>(std::string(c.root).size()));
    for (int q = 0; q < 4; ++q) EXPECT_EQ(Names(root_->child[q]), c.q[q]) << q;
  }
  for (const char* n : {"E", "M", "N", "C"}) EXPECT_EQ(objs_[n]->flags_d & D3FD_QUADTREE, 0) << n;
  EXPECT_NE(objs_["A"]->flags_d & D3FD_QUADTREE, 0);
  EXPECT_FALSE(d3_QuadTreeRemove(nullptr, root_));
  EXPECT_FALSE(d3_QuadTreeRemove(other, nullptr));
}

TEST_F(QuadTreeTest, RebuildAppendsAndSplitsAgain) {
  Add("A", {0, 0, 0});
  Add("B", {0, 0, 100});
  root_ = d3_BuildQuadTree(nullptr, D3M_MESH, 2, 3);
  ASSERT_NE(root_, nullptr);
  EXPECT_EQ(Children(root_), 0);

  // A new building: its objects come in below a group node.
  tp_d3object* g = Group("G");
  Add("C", {1000, 0, 0}, g);
  Add("D", {1000, 0, 100}, g);
  Add("E", {500, 0, 0}, g);
  Add("F", {500, 0, 50}, g, false);  // not marked
  objs_["A"]->draw->frame_stamp = 5;
  objs_["C"]->draw->frame_stamp = 5;
  d3_RebuildQuadTree(g, root_);
  EXPECT_EQ(Names(root_), "ABCDE");
  EXPECT_EQ(Names(root_->child[0]), "AE");
  EXPECT_EQ(Names(root_->child[1]), "CE");
  EXPECT_FLOAT_EQ(root_->max[0], 1001);
  EXPECT_EQ(objs_["C"]->draw->frame_stamp, -1);
  EXPECT_FLOAT_EQ(objs_["D"]->draw->box_min.x, 999);

  // Rebuilding from nothing keeps the root's objects and splits them again.
  d3_RebuildQuadTree(nullptr, root_);
  EXPECT_EQ(Names(root_), "ABCDE");
  EXPECT_EQ(Children(root_), 4);
  d3_RebuildQuadTree(g, nullptr);  // no tree: nothing
}
