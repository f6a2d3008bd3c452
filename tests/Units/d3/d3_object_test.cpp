// Objects and their tree: spawning, linking, the visitor, disposing, cloning,
// the setters and their matrix caches, models on objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"

namespace {

// The names of a walk, space separated.
std::string g_seen;
// Names at which Record answers differently. Empty means none, as the objects walked here all have
// a name.
std::string g_stop_at, g_skip_at;

// The name is noted before the answer is chosen, so an object that stops or cuts the walk still
// appears in g_seen. The answer 0 ends the whole walk, -1 leaves out the object's children but
// goes on with the next object, and 1 continues normally.
int8_t Record(tp_d3object* o, void*) {
  if (!g_seen.empty()) g_seen += ' ';
  g_seen += o->name;
  if (g_stop_at == o->name) return 0;
  if (g_skip_at == o->name) return -1;
  return 1;
}

// The current universe's top-level list, checked link by link in both directions.
std::string TopLevel() {
  std::string s;
  // The top-level list lies between two fixed end objects and is not closed by null. Starting from
  // the begin marker also checks the first object's back link, and with an empty list d3_W.last
  // has to point to that marker.
  tp_d3object* prev = &d3_ListBegin;
  for (tp_d3object* o = d3_W.first; o != &d3_ListEnd; o = o->next) {
    EXPECT_EQ(o->prev, prev) << o->name;
    if (!s.empty()) s += ' ';
    s += o->name;
    prev = o;
  }
  // The last pointer is kept separately from the links, so it has to be compared on its own after
  // each change.
  EXPECT_EQ(d3_W.last, prev);
  return s;
}

std::string Children(const tp_d3object* p) {
  std::string s;
  // Child lists have no end markers: the first child's back link and the last child's forward link
  // are null. Each child must also name p as its parent.
  const tp_d3object* prev = nullptr;
  for (const tp_d3object* c = p->child; c; c = c->next) {
    EXPECT_EQ(c->prev, prev) << c->name;
    EXPECT_EQ(c->parent, p) << c->name;
    if (!s.empty()) s += ' ';
    s += c->name;
    prev = c;
  }
  return s;
}

std::vector<std::string> g_disposed;
// Runs while the object is being disposed, so the name is copied into a string and no pointer to
// the object is kept.
void NoteDispose(tp_d3object* o) { g_disposed.push_back(o->name); }

class D3Obj : public D3Test {};

class D3Tree : public D3Test {
 protected:
  // MegaCam, then A (group, children a1 with a11, and a2), B (a mesh in A's
  // group, not a head), C (a light). Every object has draw data with a
  // dispose hook that notes its name.
  void SetUp() override {
    D3Test::SetUp();
    // Read after the fixture's own setup and before the tree is built, so that disposing the whole
    // tree must bring the count back to this value.
    base_blocks = m_GetTotals().cur_blocks;
    g_seen.clear();
    g_stop_at.clear();
    g_skip_at.clear();
    g_disposed.clear();
    A = Make(D3_GROUP, "A");
    // A null parent puts the object into the top-level list of the current universe.
    d3_AttachChild(nullptr, A);
    a1 = Make(D3_MESH, "a1");
    d3_AttachChild(A, a1);
    a11 = Make(D3_DUMMY, "a11");
    d3_AttachChild(a1, a11);
    a2 = Make(D3_MESH, "a2");
    d3_AttachChild(A, a2);
    B = Make(D3_MESH, "B");
    d3_AppendSibling(A, B);
    // Without the head flag B counts as part of A's group although it stands in the top-level
    // list. Walks that start at A therefore reach B, the search for the next root steps over it,
    // and disposing A takes it along.
    B->flags_a &= static_cast<uint8_t>(~D3FA_GROUPHEAD);  // as a scene loads a group
    C = Make(D3_LIGHT, "C");
    d3_LinkObjectToUniverse(C);
  }
  // The hook sits in the draw data, so even a group, dummy or light gets some here; otherwise its
  // disposal would go unnoticed.
  static tp_d3object* Make(int type, const char* name) {
    tp_d3object* o = SpawnObject(type, name);
    AddObjectDrawData(o)->dispose_hook = NoteDispose;
    return o;
  }
  // Looks through the fixture's own pointers and does not follow links, so it finds an object even
  // when the tree is wrong. It reads the names, so it must not be called once one of these objects
  // has been disposed. The camera belongs to the base fixture and is taken from the engine.
  tp_d3object* Obj(const std::string& name) {
    if (name == "MegaCam") return d3_ActiveCamera;
    for (tp_d3object* o : {A, a1, a11, a2, B, C})
      if (name == o->name) return o;
    return nullptr;
  }
  tp_d3object *A, *a1, *a11, *a2, *B, *C;
  int base_blocks = 0;
};

TEST_F(D3Obj, SpawnObjectTypesAndDefaults) {
  // For lights the first letter of the name decides the type, in lower case only: p, r and s give
  // their own kinds, while "Plamp" and "lamp" are ordinary lights. A mesh called "pmesh" stays a
  // mesh, so the letter means nothing for other types.
  struct Case {
    int type;
    const char* name;
    int want;
    bool light_info, shadow;
  } cases[] = {
      {5, "plamp", D3_PLIGHT, true, false}, {6, "lamp", D3_LIGHT, true, false}, {4, "pmesh", D3_MESH, false, false},
      {5, "rfire", D3_RLIGHT, true, false}, {8, "sun", D3_SLIGHT, true, true},  {7, "Plamp", D3_LIGHT, true, false},
      {0, "dummy", D3_DUMMY, false, false}, {3, "cam", D3_CAMERA, false, false},
  };
  for (const Case& c : cases) {
    tp_d3object* o = SpawnObject(c.type, c.name);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->type, c.want) << c.name;
    EXPECT_EQ(o->parked_type, c.want) << c.name;
    EXPECT_EQ(o->light_info != nullptr, c.light_info) << c.name;
    EXPECT_EQ((o->flags_b & D3FB_SHADOW) != 0, c.shadow) << c.name;
    EXPECT_EQ(o->flags_a, 0x95) << c.name;
    EXPECT_EQ(o->universe, d3_Universe);
    EXPECT_EQ(o->next, nullptr);
    if (o->light_info) {
      EXPECT_FLOAT_EQ(o->light_info->flicker_factor, 1.0f);
      EXPECT_EQ(o->light_info->flicker_interval, 15);
      EXPECT_FLOAT_EQ(o->light_info->key[6].flicker_strength, 0.3f);
    }
    d3_DisposeObject(o);
  }
  // A name longer than the field is cut to 63 characters instead of being refused.
  const std::string long_name(80, 'x');
  tp_d3object* o = SpawnObject(D3_MESH, long_name.c_str());
  EXPECT_EQ(std::string(o->name), long_name.substr(0, 63));
  d3_DisposeObject(o);
}

// Handles name one live object each; a disposed object's handle goes stale
// and is not given to the next object.
TEST_F(D3Obj, HandlesGoStaleWithTheirObject) {
  // The value 0 stands for no object in both directions, and a number that was never given out is
  // answered with null instead of being followed.
  EXPECT_EQ(d3_ObjectHandle(nullptr), 0u);
  EXPECT_EQ(d3_HandleObject(0), nullptr);
  EXPECT_EQ(d3_HandleObject(1u << 30), nullptr);
  tp_d3object* a = SpawnObject(D3_DUMMY, "a");
  tp_d3object* b = SpawnObject(D3_DUMMY, "b");
  ASSERT_TRUE(a && b);
  const uint32_t ha = d3_ObjectHandle(a), hb = d3_ObjectHandle(b);
  EXPECT_NE(ha, 0u);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(d3_ObjectHandle(a), ha);
  EXPECT_EQ(d3_HandleObject(ha), a);
  d3_DisposeObject(a);
  EXPECT_EQ(d3_HandleObject(ha), nullptr);
  // The new object may well get the memory of the disposed one. Its handle must still differ, or
  // an old copy of ha would quietly name the wrong object, and b's handle must not be disturbed by
  // the reuse.
  tp_d3object* c = SpawnObject(D3_DUMMY, "c");
  ASSERT_TRUE(c);
  const uint32_t hc = d3_ObjectHandle(c);
  EXPECT_NE(hc, ha);
  EXPECT_EQ(d3_HandleObject(hc), c);
  EXPECT_EQ(d3_HandleObject(hb), b);
  d3_DisposeObject(b);
  d3_DisposeObject(c);
}

TEST_F(D3Obj, InitObjectKeepsTheFlagBitsItShould) {
  // Starting from all ones and from all zeros shows what happens to each bit. One that ends up set
  // both times is forced on, one that follows the start value is kept, and one that is clear both
  // times is removed. For flags_a, 0x95 is forced on and only 0x08 is kept, which gives 0x9D from
  // 0xFF.
  struct Case {
    uint8_t before, a, b, c, d;
  } cases[] = {{0xFF, 0x9D, 0x78, 0xF0, 0xF3}, {0x00, 0x95, 0x00, 0x00, 0x00}};
  for (const Case& c : cases) {
    // Never linked and without draw data, so nothing needs to be disposed.
    tp_d3object o{};
    o.flags_a = o.flags_b = o.flags_c = o.flags_d = c.before;
    o.klass = 3;
    o.group_mask = 7;
    o.pivot = tp_vec{1, 2, 3};
    o.pos = tp_vec{4, 5, 6};
    d3_InitObject(&o);
    EXPECT_EQ(o.flags_a, c.a);
    EXPECT_EQ(o.flags_b, c.b);
    // The setters at the end invalidate both matrices.
    EXPECT_EQ(o.flags_c, c.c & ~(D3FC_WORLDVALID | D3FC_CAMVALID));
    EXPECT_EQ(o.flags_d, c.d);
    EXPECT_EQ(o.type, D3_HIDDEN);
    EXPECT_EQ(o.klass, 0);
    EXPECT_EQ(o.group_mask, 0);
    EXPECT_EQ(o.pivot.y, 0.0f);
    EXPECT_EQ(o.pos.z, 0.0f);
    EXPECT_FLOAT_EQ(o.rot.m[0], 1.0f);
  }
}

// An object is visited before its children and these before its next sibling. The mask decides
// which objects are reported, not where the walk goes: with meshes only, a1 is found below the
// group A. Starting at A ends after its group, so C is not reached. A walk stopped by the callback
// and one with an empty mask both return false.
TEST_F(D3Tree, VisitWalks) {
  struct Case {
    const char* start;  // null: the universe
    int mask;
    const char *stop, *skip;
    bool result;
    const char* seen;
  } cases[] = {
      {"A", D3M_ALL, "", "", true, "A a1 a11 a2 B"},
      {"A", D3M_ALL | D3M_NOSIBLINGS, "", "", true, "A a1 a11 a2"},
      {"a1", D3M_ALL, "", "", true, "a1 a11 a2"},
      {"a2", D3M_ALL, "", "", true, "a2"},
      {nullptr, D3M_ALL, "", "", true, "MegaCam A a1 a11 a2 B C"},
      {nullptr, D3M_MESH, "", "", true, "a1 a2 B"},
      {nullptr, D3M_MESH | D3M_LIGHT, "", "", true, "a1 a2 B C"},
      {nullptr, D3M_ALL, "a11", "", false, "MegaCam A a1 a11"},
      {nullptr, D3M_ALL, "", "a1", true, "MegaCam A a1 a2 B C"},
      {nullptr, D3M_ALL, "", "A", true, "MegaCam A B C"},
      {nullptr, 0, "", "", false, ""},
  };
  for (const Case& c : cases) {
    g_seen.clear();
    g_stop_at = c.stop;
    g_skip_at = c.skip;
    tp_d3object* start = c.start ? Obj(c.start) : nullptr;
    EXPECT_EQ(d3_VisitObjects(d3_Universe, start, c.mask, Record, nullptr), c.result) << c.seen;
    EXPECT_EQ(g_seen, c.seen);
  }
  // The lambda captures nothing, since a plain function pointer is expected, and borrows
  // g_disposed to collect names. Nothing is disposed here.
  EXPECT_TRUE(d3_ForAllObjects(d3_Universe, A, D3M_MESH, [](tp_d3object* o) { g_disposed.push_back(o->name); }));
  EXPECT_EQ(g_disposed, (std::vector<std::string>{"a1", "a2", "B"}));
  EXPECT_FALSE(d3_ForAllObjects(d3_Universe, A, 0, [](tp_d3object*) {}));
}

// Linking a dummy only sets its universe. As it is in no list, walks do not reach it and the test
// has to dispose it itself.
TEST_F(D3Tree, LinkedDummyIsNotInTheList) {
  tp_d3object* d = SpawnObject(D3_DUMMY, "dummy");
  d3_LinkObjectToUniverse(d);
  EXPECT_EQ(d->universe, d3_Universe);
  EXPECT_EQ(d->flags_a & D3FA_LINKED, 0);
  EXPECT_EQ(TopLevel(), "MegaCam A B C");
  d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, Record, nullptr);
  EXPECT_EQ(g_seen.find("dummy"), std::string::npos);
  d3_DisposeObject(d);
}

TEST_F(D3Tree, NextRootObjectAndTypeMask) {
  // B is stepped over because it is not a group head. For a child the answer is simply its next
  // sibling, or null at the end of the chain.
  EXPECT_EQ(d3_NextRootObject(A), C);
  EXPECT_EQ(d3_NextRootObject(B), C);
  EXPECT_EQ(d3_NextRootObject(C), nullptr);
  EXPECT_EQ(d3_NextRootObject(a1), a2);
  EXPECT_EQ(d3_NextRootObject(a2), nullptr);
  // Indexed by the type number. Each type is tried once with only its own bit and once with every
  // bit but that one, which would expose two types sharing a bit.
  const int bits[9] = {0x20, 0x80, 0x100, 0x01, 0x40, 0x02, 0x04, 0x08, 0x10};
  for (int t = 0; t < 9; ++t) {
    EXPECT_EQ(d3_TypeMaskBit(t, bits[t]), 1) << t;
    EXPECT_EQ(d3_TypeMaskBit(t, D3M_ALL & ~bits[t]), 0) << t;
  }
  // Types outside 0 to 8 match nothing, even with all bits set.
  EXPECT_EQ(d3_TypeMaskBit(9, -1), 0);
  EXPECT_EQ(d3_TypeMaskBit(-1, -1), 0);
}

// TopLevel and Children check the links in both directions after each step, so taking out the
// first, a middle and the last object covers each place where a neighbour or a list end has to be
// mended.
TEST_F(D3Tree, DetachAndAttachKeepEveryLink) {
  EXPECT_EQ(TopLevel(), "MegaCam A B C");
  EXPECT_EQ(Children(A), "a1 a2");
  EXPECT_TRUE(A->flags_a & D3FA_GROUPHEAD);
  EXPECT_FALSE(a1->flags_a & D3FA_GROUPHEAD);
  d3_DetachObject(a1);  // the first child
  EXPECT_EQ(Children(A), "a2");
  EXPECT_EQ(a1->parent, nullptr);
  EXPECT_EQ(Children(a1), "a11");
  // a1 becomes a child of its former sibling. Its own child a11 was not touched by the detaching
  // and moves with it.
  d3_AttachChild(a2, a1);
  EXPECT_EQ(Children(a2), "a1");
  d3_DetachObject(C);  // the last top-level object
  EXPECT_EQ(TopLevel(), "MegaCam A B");
  EXPECT_EQ(C->flags_a & D3FA_LINKED, 0);
  d3_DetachObject(d3_W.first);  // the first one
  // Detaching the camera leaves d3_ActiveCamera set, which is why it can still be read here.
  // d3_UnlinkFromUniverse further down is stronger and clears the pointer as well.
  tp_d3object* cam = d3_ActiveCamera;
  EXPECT_EQ(TopLevel(), "A B");
  d3_AttachChild(nullptr, C);
  d3_AttachChild(nullptr, cam);
  EXPECT_EQ(TopLevel(), "A B C MegaCam");
  EXPECT_TRUE(cam->flags_a & D3FA_LINKED);
  d3_UnlinkFromUniverse(C);
  EXPECT_EQ(TopLevel(), "A B MegaCam");
  d3_UnlinkFromUniverse(cam);  // the active camera
  EXPECT_EQ(d3_ActiveCamera, nullptr);
  EXPECT_EQ(TopLevel(), "A B");
  d3_LinkObjectToUniverse(cam);  // becomes the active camera again
  EXPECT_EQ(d3_ActiveCamera, cam);
  d3_LinkObjectToUniverse(cam);  // a second link changes nothing
  d3_LinkObjectToUniverse(C);
  EXPECT_EQ(TopLevel(), "A B MegaCam C");
}

TEST_F(D3Tree, DisposeGroupsAndChainsLeavesNothing) {
  // A fresh tree per case: which object is disposed, which hooks run, what stays.
  struct Case {
    const char* target;
    const char* gone;
    const char* top;
    const char* children_of_A;
  } cases[] = {
      {"A", "A a1 a11 a2 B", "MegaCam C", nullptr},
      {"B", "B", "MegaCam A C", "a1 a2"},
      {"C", "C", "MegaCam A B", "a1 a2"},
      {"a1", "a1 a11 a2", "MegaCam A B C", ""},  // a child disposed without detaching takes the rest of its chain
      {"a2", "a2", "MegaCam A B C", "a1"},
      {"MegaCam", "", "A B C", "a1 a2"},  // the active camera has no draw data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The tree is torn down and rebuilt by hand for every case, since the one before it has freed
    // part of it. The tree of the last round is left to the framework's own TearDown, so the two
    // calls have to stay paired.
    TearDown();
    SetUp();
    tp_d3object* t = Obj(c.target);
    // Decided before disposing, because afterwards t points to freed memory and the active camera
    // is null.
    const bool camera = t == d3_ActiveCamera;
    d3_DisposeObject(t);
    std::string gone;
    for (const std::string& n : g_disposed) gone += (gone.empty() ? "" : " ") + n;
    EXPECT_EQ(gone, c.gone);
    EXPECT_EQ(TopLevel(), c.top);
    // A null entry means that A itself is gone and must not be read any more.
    if (c.children_of_A) {
      EXPECT_EQ(Children(A), c.children_of_A);
    }
    if (camera) {
      EXPECT_EQ(d3_ActiveCamera, nullptr);
      EXPECT_EQ(d3_W.camera, nullptr);
    }
    d3_VisitObjects(d3_Universe, nullptr, D3M_ALL, Record, nullptr);  // reaches no freed object
  }
  // Every block a tree took is back once it is disposed.
  TearDown();
  SetUp();
  // Hung three levels below A, so disposing A has to go all the way down. C is outside A's group
  // and needs a call of its own before the blocks can match.
  tp_d3object* extra = Make(D3_MESH, "extra");
  d3_AttachChild(a11, extra);
  d3_DisposeObject(A);
  d3_DisposeObject(C);
  EXPECT_EQ(m_GetTotals().cur_blocks, base_blocks);
  d3_DisposeObject(nullptr);
}

// The object is in universe 1 while universe 0 is current. Its links belong to the list of
// universe 1, so taking it out with the first and last pointers of universe 0 would damage that
// list. Afterwards universe 0 must be current again with its own objects untouched.
TEST_F(D3Obj, DisposeSelectsTheObjectsUniverse) {
  ASSERT_TRUE(d3_SelectUniverse(1, 0));
  tp_d3object* o = SpawnObject(D3_MESH, "elsewhere");
  d3_LinkObjectToUniverse(o);
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  tp_d3object* here = SpawnObject(D3_MESH, "here");
  d3_LinkObjectToUniverse(here);
  d3_DisposeObject(o);
  EXPECT_EQ(d3_CurrentUniverse, 0);
  EXPECT_EQ(TopLevel(), "MegaCam here");
  ASSERT_TRUE(d3_SelectUniverse(1, 0));
  EXPECT_EQ(TopLevel(), "MegaCam");
}

TEST_F(D3Obj, CloneCopiesAndIsNotLinked) {
  tp_texture tex = d3_fixture::MakeColourTexture("red", 0xFFFF0000u);
  tp_stockobject* cube = d3_fixture::AddCubeModel("cube", 8, &tex, false);
  tp_d3object* s = d3_fixture::AddModelObject("cube", tp_vec{1, 2, 3});
  d3_SetObjectAngleXYZ(s, 0.1f, 0.2f, 0.3f);
  s->klass = 3;
  s->group_mask = 5;
  s->flags_b |= D3FB_NOCULL;
  s->draw->light_factor = 1.8f;
  // An entry far into the table, so a copy that stops early would be noticed.
  s->pairs[9][1] = tp_vec{7, 8, 9};
  tp_d3object* c = CloneObject(s);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->name, "cube_");
  EXPECT_EQ(c->pos.z, 3.0f);
  EXPECT_EQ(c->angles.y, 0.2f);
  EXPECT_EQ(c->rot.m[1], s->rot.m[1]);
  EXPECT_EQ(c->klass, 3);
  EXPECT_EQ(c->group_mask, 5);
  EXPECT_EQ(c->pairs[9][1].y, 8.0f);
  EXPECT_FLOAT_EQ(c->draw->light_factor, 1.8f);
  EXPECT_EQ(c->draw->inst[0].stock, cube);
  // The clone shares the model and only adds a reference, which its disposal gives back.
  EXPECT_EQ(cube->refs, 2);
  // Not everything is taken over: the no-cull bit set above is dropped, and the clone is neither
  // linked nor a group head. It is marked as moved so that its matrices are worked out for itself.
  EXPECT_EQ(c->flags_b & D3FB_NOCULL, 0);
  EXPECT_EQ(c->flags_a & (D3FA_GROUPHEAD | D3FA_LINKED), 0);
  EXPECT_TRUE(c->flags_a & D3FA_MOVED);
  EXPECT_EQ(c->next, nullptr);
  EXPECT_EQ(TopLevel(), "MegaCam cube");
  d3_DisposeObject(c);
  EXPECT_EQ(cube->refs, 1);

  // A light copies its keys; a 63-character name loses one so "_" fits.
  const std::string n63 = "p" + std::string(62, 'q');
  // 1 + 62 characters fill the name completely. The clone keeps 62 of them and adds the
  // underscore, so its name has 63 again. The leading p makes both of them D3_PLIGHT although
  // D3_LIGHT was asked for.
  tp_d3object* l = SpawnObject(D3_LIGHT, n63.c_str());
  l->light_info->key[4].range = 33;
  l->light_info->phase_shift = 0.5f;
  tp_d3object* lc = CloneObject(l);
  EXPECT_EQ(lc->type, D3_PLIGHT);
  EXPECT_EQ(std::string(lc->name), n63.substr(0, 62) + "_");
  EXPECT_EQ(lc->light_info->key[4].range, 33.0f);
  // The keys are copied but the phase shift is not: the clone starts at 0 and not at 0.5.
  EXPECT_EQ(lc->light_info->phase_shift, 0.0f);
  d3_DisposeObject(l);
  d3_DisposeObject(lc);
  EXPECT_EQ(CloneObject(nullptr), nullptr);
  // The texture record is a local of the test, so its device texture has to be released by hand.
  pl_gfx8_Release(tex.device);
}

TEST_F(D3Obj, SettersInvalidateTheRightObjects) {
  tp_d3object* parent = SpawnObject(D3_MESH, "parent");
  AddObjectDrawData(parent);
  d3_LinkObjectToUniverse(parent);
  tp_d3object* child = SpawnObject(D3_MESH, "child");
  AddObjectDrawData(child);
  d3_AttachChild(parent, child);
  tp_d3object* other = SpawnObject(D3_MESH, "other");
  AddObjectDrawData(other);
  d3_LinkObjectToUniverse(other);
  // Brings every object into the state after a drawn frame: not moved, both matrices valid. It
  // runs before each change so that the marks checked afterwards come from that change alone.
  auto settle = [] {
    d3_ForAllObjects(d3_Universe, nullptr, D3M_ALL, [](tp_d3object* o) {
      o->flags_a &= static_cast<uint8_t>(~D3FA_MOVED);
      o->flags_c |= D3FC_WORLDVALID | D3FC_CAMVALID;
    });
  };
  auto moved = [](const tp_d3object* o) { return (o->flags_a & D3FA_MOVED) != 0; };
  settle();
  // A change goes down the tree, never up: moving the child leaves its parent alone, while turning
  // the parent below also marks the child.
  d3_SetObjectPosXYZ(child, 1, 0, 0);
  EXPECT_TRUE(moved(child));
  EXPECT_FALSE(moved(parent));
  EXPECT_FALSE(child->flags_c & D3FC_WORLDVALID);
  settle();
  d3_SetObjectAngleXYZ(parent, 0, 1, 0);
  EXPECT_TRUE(moved(parent));
  EXPECT_TRUE(moved(child));
  EXPECT_FALSE(moved(other));
  settle();
  // Every object's camera-relative matrix depends on the active camera, so even the unrelated
  // object loses it.
  d3_SetObjectPosXYZ(d3_ActiveCamera, 0, 0, -100);  // moving the active camera marks every object
  EXPECT_TRUE(moved(parent) && moved(child) && moved(other));
  EXPECT_FALSE(other->flags_c & D3FC_CAMVALID);
  // A camera's matrix is that of the negated angles.
  d3_SetObjectAngleXYZ(d3_ActiveCamera, 0, 0.5f, 0);
  tp_matrix m;
  const tp_vec neg{0, -0.5f, 0};
  d3_MatrixFromAngles(&neg, &m);
  // This element carries the sine of the turn about y, so its sign tells the negated angle from
  // the plain one.
  EXPECT_FLOAT_EQ(d3_ActiveCamera->rot.m[2], m.m[2]);
  d3_SetObjectPos(nullptr, &neg);  // ignored
}

TEST_F(D3Obj, MatrixCachesAreKeptUntilInvalidated) {
  tp_d3object* parent = SpawnObject(D3_GROUP, "parent");
  d3_LinkObjectToUniverse(parent);
  d3_SetObjectPosXYZ(parent, 10, 0, 0);
  d3_SetObjectAngleXYZ(parent, 0, 3.14159265f / 2, 0);
  tp_d3object* o = SpawnObject(D3_MESH, "o");
  AddObjectDrawData(o);
  d3_AttachChild(parent, o);
  d3_SetObjectPosXYZ(o, 1, 0, 0);
  tp_d3object* cam = d3_ActiveCamera;  // MegaCam at (0, 0, -256)
  // The parent stands at x = 10 and is turned a quarter circle about y, so the child's offset of 1
  // along x points along z. The world position is (10, 0, 1), and seen from the camera at z = -256
  // the depth is 1 + 256 = 257.
  d3_CalcObjectMatrix(o, cam, 0);
  EXPECT_NEAR(o->draw->world.m[12], 10.0f, 1e-4);
  EXPECT_NEAR(o->draw->world.m[14], 1.0f, 1e-4);  // turned about y by the parent
  EXPECT_NEAR(o->draw->camera.m[14], 257.0f, 1e-4);
  EXPECT_EQ(o->draw->ref_camera, cam);
  // Changed behind the setters' back: the caches stay.
  o->pos.x = 5;
  d3_CalcObjectMatrix(o, cam, 0);
  EXPECT_NEAR(o->draw->world.m[14], 1.0f, 1e-4);
  // Another camera redoes the camera-relative matrix only.
  d3_CalcObjectMatrix(o, nullptr, 0);
  EXPECT_NEAR(o->draw->camera.m[14], 1.0f, 1e-4);
  // With 0 the world matrix stays valid: z is still 1 afterwards, although the position now says
  // 5.
  d3_InvalidateObject(o, 0);
  d3_CalcObjectMatrix(o, cam, 0);
  EXPECT_NEAR(o->draw->world.m[14], 1.0f, 1e-4);
  EXPECT_NEAR(o->draw->camera.m[14], 257.0f, 1e-4);
  d3_CalcObjectMatrix(o, cam, 1);  // forced
  EXPECT_NEAR(o->draw->world.m[14], 5.0f, 1e-4);
  // This flag leaves the camera out of the calculation even when one is passed, so the depth is 5
  // and not 5 + 256 = 261.
  o->flags_a |= D3FA_NOCAMREF;
  d3_CalcObjectMatrix(o, cam, 1);
  EXPECT_NEAR(o->draw->camera.m[14], 5.0f, 1e-4);
}

TEST_F(D3Obj, ObjectCentre) {
  tp_texture tex = d3_fixture::MakeColourTexture("c", 0xFF00FF00u);
  d3_fixture::AddCubeModel("cube", 10, &tex, false);
  tp_d3object* o = d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  tp_vec c;
  float r = 0;
  ASSERT_TRUE(d3_GetObjectCentre(o, d3_ActiveCamera, &c, &r));
  EXPECT_NEAR(c.z, 256.0f, 1e-3);
  // The cube reaches 10 units from its centre along each axis, so the sphere around it has to
  // reach a corner: 10 times the root of 3, about 17.32.
  EXPECT_NEAR(r, 10 * std::sqrt(3.0f), 1e-3);
  tp_d3object* d = SpawnObject(D3_DUMMY, "d");
  // A dummy has no model to measure, so its own radius is returned, and the depth comes from its
  // position: 44 + 256 = 300.
  d->radius = 4;
  d3_SetObjectPosXYZ(d, 0, 0, 44);
  ASSERT_TRUE(d3_GetObjectCentre(d, d3_ActiveCamera, &c, &r));
  EXPECT_NEAR(c.z, 300.0f, 1e-3);
  EXPECT_EQ(r, 4.0f);
  EXPECT_FALSE(d3_GetObjectCentre(d, d3_ActiveCamera, nullptr, nullptr));
  // A mesh without draw data has no model and no answer; the call returns false, just as it does
  // when the output pointers are null.
  tp_d3object* bare = SpawnObject(D3_MESH, "bare");
  EXPECT_FALSE(d3_GetObjectCentre(bare, d3_ActiveCamera, &c, &r));
  d3_DisposeObject(d);
  d3_DisposeObject(bare);
  pl_gfx8_Release(tex.device);
}

// Texture fakes: variants made and released.
std::vector<tp_texture*> g_variants;
int g_released = 0;
// Makes a heap copy that points back to the texture it came from. That link is how the engine
// finds its way back to the opaque texture and how FakeRelease recognises a variant.
tp_texture* FakeVariant(tp_texture* t) {
  auto* v = new tp_texture(*t);
  v->material = 128;
  v->source = t;
  g_variants.push_back(v);
  return v;
}
// A variant is deleted at once, whatever its count, while an ordinary texture only loses a
// reference and is never freed here.
int FakeRelease(tp_texture* t) {
  ++g_released;
  if (t->source) {
    // The entry is set to null and not erased, so the tests can still address variants by the
    // order in which they were made. The reference in the loop is needed to write into the vector.
    for (auto& v : g_variants)
      if (v == t) v = nullptr;
    delete t;
    return 0;
  }
  return --t->refs;
}

TEST_F(D3Obj, TransparencySwapsTexturesAndBack) {
  g_variants.clear();
  g_released = 0;
  d3_Svc.TransparentVariant = FakeVariant;
  d3_Svc.ReleaseTexture = FakeRelease;
  tp_texture tex = d3_fixture::MakeColourTexture("t", 0xFF0000FFu);
  d3_fixture::AddCubeModel("cube", 10, &tex, false);
  tp_d3object* o = d3_fixture::AddModelObject("cube", tp_vec{0, 0, 0});
  tp_meshinstance* mi = &o->draw->inst[0];
  EXPECT_EQ(tex.refs, 2);  // ours and the attachment's
  // The two texture slots hold the same texture and must share one variant: a second one for the
  // second slot would make the list longer than 1.
  EXPECT_EQ(ChangeObjectTransparency(o, mi, 100), o);
  EXPECT_TRUE(o->flags_b & D3FB_TRANSPARENT);
  ASSERT_EQ(g_variants.size(), 1u);
  EXPECT_EQ(mi->textures[0], g_variants[0]);
  EXPECT_EQ(mi->textures[1], g_variants[0]);
  EXPECT_EQ(mi->transparency, 100);
  ChangeObjectTransparency(o, mi, 50);  // already transparent: only the value
  EXPECT_EQ(g_variants.size(), 1u);
  EXPECT_EQ(mi->transparency, 50);
  // 255 is fully opaque, so the source texture returns to both slots and the variant is released.
  ChangeObjectTransparency(o, mi, 255);
  EXPECT_FALSE(o->flags_b & D3FB_TRANSPARENT);
  EXPECT_EQ(mi->textures[0], &tex);
  EXPECT_EQ(mi->textures[1], &tex);
  EXPECT_EQ(g_variants[0], nullptr);  // released
  // A forced transparent path at alpha 255, then disposing: opaque first, nothing leaks.
  d3_SetTreeTint(o, 255 | 0x10000);
  EXPECT_EQ(mi->transparency, 255 | 0x10000);
  d3_DisposeObject(o);
  EXPECT_EQ(g_variants[1], nullptr);
  // The last reference to the model took it out of the cache with its own texture reference.
  EXPECT_EQ(tex.refs, 0);
  EXPECT_EQ(d3_FindStockObject("cube"), nullptr);
  tp_meshinstance none{};
  EXPECT_EQ(ChangeObjectTransparency(nullptr, &none, 1), nullptr);
  // FakeRelease only counts, so the device texture is still there and is released by the test.
  pl_gfx8_Release(tex.device);
}

int g_placed = 0;
TEST_F(D3Obj, ObjectLinkNeedsTheParentsLinkPoint) {
  g_placed = 0;
  // The service is a plain function pointer and its lambda cannot capture, which is why the
  // counter is a global that has to be reset first.
  d3_Svc.PlaceLinkedChildren = [](tp_d3object*) { ++g_placed; };
  tp_stockobject* s = d3_fixture::AddCubeModel("body", 10, nullptr, false);
  s->link_count = 2;
  std::strcpy(s->link[0].name, "Hand");
  std::strcpy(s->link[1].name, "head");
  tp_d3object* body = d3_fixture::AddModelObject("body", tp_vec{0, 0, 0});
  tp_d3object* hat = SpawnObject(D3_MESH, "hat");
  EXPECT_FALSE(d3_SetObjectLink(hat, "head"));  // no parent
  d3_AttachChild(body, hat);
  struct Case {
    const char* name;
    bool ok;
    const char* stored;
  } cases[] = {{"head", true, "head"}, {"hand", false, ""}, {"Hand", true, "Hand"}, {"foot", false, ""}};
  // Names are compared with upper and lower case kept apart, so "hand" does not find "Hand". A
  // failed call also clears the name stored by the successful one before it, so the object is left
  // without a link and not with an old one.
  for (const Case& c : cases) {
    EXPECT_EQ(d3_SetObjectLink(hat, c.name), c.ok) << c.name;
    ASSERT_NE(hat->draw, nullptr);
    EXPECT_STREQ(hat->draw->link_name, c.stored);
  }
  // Two of the four names exist; a failed call must not place anything.
  EXPECT_EQ(g_placed, 2);
}

std::vector<int> g_progress;
TEST_F(D3Obj, ModelDetailReattachesByBaseName) {
  g_progress.clear();
  // The base name is what stands before the underscore, so hut_0 and hut_S both lead to hut. For
  // barn_1 there is no model named barn, and that object loses its draw data instead of keeping
  // the old model.
  for (const char* n : {"hut", "hut_0", "hut_S", "barn_1"}) d3_fixture::AddCubeModel(n, 5, nullptr, false);
  tp_d3object* a = d3_fixture::AddModelObject("hut_0", tp_vec{0, 0, 0});
  tp_d3object* b = d3_fixture::AddModelObject("hut_S", tp_vec{0, 0, 0});
  tp_d3object* c = d3_fixture::AddModelObject("barn_1", tp_vec{0, 0, 0});  // "barn" is not there
  tp_d3object* d = d3_fixture::AddModelObject("hut_0", tp_vec{0, 0, 0});
  // d is left out on purpose: it uses the same model as a but has another class, so it must keep
  // hut_0.
  for (tp_d3object* o : {a, b, c}) o->klass = 3;
  // The hook and the light factor live in the draw data, which is at risk when another model is
  // attached. They are set here to see that they are carried over.
  a->draw->dispose_hook = NoteDispose;
  a->draw->light_factor = 1.8f;
  d3_ChangeModelDetail(D3M_MESH, 3, [](int phase, int done, int total) {
    // Packs the three numbers into one: phase 0 with 0, 1 and 2 of 3 done gives 3, 13 and 23. The
    // total of 3 also shows that only objects of the chosen class are counted.
    g_progress.push_back(phase * 100 + done * 10 + total);
  });
  EXPECT_EQ(g_progress, (std::vector<int>{3, 13, 23}));
  EXPECT_STREQ(a->draw->inst[0].stock->name, "hut");
  EXPECT_STREQ(b->draw->inst[0].stock->name, "hut");
  EXPECT_EQ(c->draw, nullptr);
  EXPECT_STREQ(d->draw->inst[0].stock->name, "hut_0");  // another class
  EXPECT_EQ(a->draw->dispose_hook, NoteDispose);
  EXPECT_FLOAT_EQ(a->draw->light_factor, 1.8f);
  // One reference each from a and b.
  EXPECT_EQ(d3_FindStockObject("hut")->refs, 2);
}

TEST_F(D3Obj, RLightsSwitch) {
  tp_d3object* r = SpawnObject(D3_LIGHT, "rfire");
  // Spawning with this name already gave D3_RLIGHT, so the type has to be put back by hand for the
  // switch to have something to change.
  r->type = D3_LIGHT;  // as a scene with r-lights off leaves it
  tp_d3object* l = SpawnObject(D3_LIGHT, "lamp");
  for (tp_d3object* o : {r, l}) d3_LinkObjectToUniverse(o);
  // The name picks out the lights to switch: "rfire" changes type while "lamp" stays as it is.
  // Both are linked first so that the switch can reach them.
  d3_EnableRLights(1);
  EXPECT_EQ(r->type, D3_RLIGHT);
  EXPECT_EQ(l->type, D3_LIGHT);
  d3_EnableRLights(0);
  EXPECT_EQ(r->type, D3_LIGHT);
}

}  // namespace
