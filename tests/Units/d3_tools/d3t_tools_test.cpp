// Engine tools: flights, animations by name, finding, universes, bounds,
// the walk grid's ground height, colours and floor placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_io.h"
#include "d3fl.h"
#include "d3sm.h"
#include "d3t.h"
#include "tb.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// A box model with its points and triangles (what placement reads), no device mesh.
tp_stockobject* AddBoxModel(const char* name, tp_vec lo, tp_vec hi) {
  // The header and both arrays come from m_alloc_debug because d3_AddStockObject below hands the
  // model to the engine's cache. Fields not assigned here keep whatever the allocator left in
  // them.
  auto* s = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), "test:box"));
  std::snprintf(s->name, sizeof s->name, "%s", name);
  s->point_count = 8;
  s->poly_count = 12;
  s->positions = static_cast<tp_vec*>(m_alloc_debug(sizeof(tp_vec) * 8, "test:box"));
  s->indices = static_cast<uint16_t*>(m_alloc_debug(sizeof(uint16_t) * 36, "test:box"));
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the side: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 (binary 101) is
    // thus hi.x, lo.y, hi.z. The face table relies on this numbering.
    s->corner[i] = tp_vec{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    s->positions[i] = s->corner[i];
  }
  // Two triangles per face of the corner cube (x fastest, then y, then z).
  static const uint16_t kFaces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  // Each row of the table walks round the edge of its face, so cutting along q[0]-q[2] gives two
  // triangles that cover it without overlap. A row in zigzag order such as 0, 2, 4, 6 would not.
  for (int f = 0; f < 6; ++f) {
    const uint16_t* q = kFaces[f];
    const uint16_t tri[6] = {q[0], q[1], q[2], q[0], q[2], q[3]};
    // The offset counts uint16_t elements, not bytes: face 5 fills indices 30 to 35, the end of
    // the 36 allocated.
    std::memcpy(s->indices + 6 * f, tri, sizeof tri);
  }
  // The radius is half the space diagonal. The 40 x 40 x 40 house used further down gets
  // sqrt(4800) / 2, about 34.64.
  const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
  s->radius = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
  s->diagonal = 2.0f * s->radius;
  s->centre_radius = s->radius;
  s->texset_count = 1;
  d3_AddStockObject(s);
  ++s->refs;  // the cache keeps it while the tests make and kill objects showing it
  return s;
}

tp_d3object* MeshObject(const char* name, const char* model, tp_vec pos, tp_d3object* parent = nullptr) {
  // The model must already be in the cache or loadable under this name. The position is relative
  // to the parent when one is given: a child at {30, 0, 0} under a box at {0, 50, 0} has its
  // centre at world height 50, as the bounds test checks.
  tp_d3object* o = SpawnObject(D3_MESH, name);
  d3_AttachModel(o, nullptr, model);
  d3_SetObjectPos(o, &pos);
  if (parent)
    d3_AttachChild(parent, o);
  else
    d3_LinkObjectToUniverse(o);
  return o;
}

// Fixture for the engine tools: a cached cube model, the active camera and a tick count that
// starts at the same value for every test. Objects are made per test; the extra reference on the
// cube lets a test kill its last user without losing the model.
class Tools : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    tb_Ticks.store(1000);
    cam = d3_ActiveCamera;
    ASSERT_NE(cam, nullptr);
    // The size is half an edge: the bounds test finds this cube reaching from -10 to +10 about its
    // centre.
    tp_stockobject* cube = d3_fixture::AddCubeModel("wuerfel", 10.0f, nullptr, false);
    ASSERT_NE(cube, nullptr);
    ++cube->refs;  // kept while objects come and go
  }
  void TearDown() override {
    // Floors and walk grids are locals of the test bodies and are gone by now, so both pointers
    // are cleared before the engine is closed. This also covers a test that an ASSERT left early.
    d3_W.floor = nullptr;  // the tests' floors are their own
    if (d3_Universe) d3_Universe->walkgrid = nullptr;
    vfs_exit(0);
    D3Test::TearDown();
  }
  // A group at the top level holding dummies: a scene keeps its camera views so.
  tp_d3object* Views() {
    // Made on first use and shared by all dummies of the test. A null parent in d3_AttachChild
    // puts the group at the top level.
    if (!views_) {
      views_ = SpawnObject(D3_GROUP, "Ansichten");
      d3_AttachChild(nullptr, views_);
    }
    return views_;
  }
  tp_d3object* Dummy(const char* name, tp_vec cam_pos, tp_vec cam_angles, bool saved) {
    // A view is carried in fields meant for other things: colour holds the camera position and
    // light the camera angles. D3FA_SAVEVALUES says whether they count; the flight path takes a
    // dummy without it as a zero offset, whatever numbers it holds.
    tp_d3object* d = SpawnObject(D3_DUMMY, name);
    d->colour[0] = cam_pos.x, d->colour[1] = cam_pos.y, d->colour[2] = cam_pos.z;
    d->light[0] = cam_angles.x, d->light[1] = cam_angles.y, d->light[2] = cam_angles.z;
    if (saved) d->flags_a |= D3FA_SAVEVALUES;
    d3_AttachChild(Views(), d);
    return d;
  }
  static void RunToEnd(tp_d3object* o) {
    // Advances the animation directly instead of through frames. It stops when the animation has
    // ended or is no longer attached, and the limit of 1000 steps keeps a looping one from hanging
    // the test.
    for (int i = 0; i < 1000 && o->objanim && !(o->objanim->mode & D3AM_ENDED); ++i) d3_PlayObjAnim(o, 50);
  }
  tp_d3object* cam = nullptr;
  tp_d3object* views_ = nullptr;
};

// ---- flights ------------------------------------------------------------------------------------

TEST_F(Tools, CameraFlightRefusesAnotherUntilItEnds) {
  // The box is there to show that the refusal concerns the camera alone, the dummy to give a
  // flight that is refused now and accepted after the end.
  tp_d3object* box = MeshObject("kiste", "wuerfel", {0, 0, 0});
  tp_d3object* view = Dummy("blick", {5, 6, 7}, {0, 0, 0}, true);
  ASSERT_EQ(d3t_FlyObjectTo(cam, 100, 20, 0, 0, 0.5f, 0, 60, 0), 1);
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);
  tp_objanim* flight = cam->objanim;
  ASSERT_NE(flight, nullptr);
  // Comparing the masked value with the whole mask demands all three bits at once; a plain
  // non-zero test would pass with one of them.
  EXPECT_EQ(flight->mode & (D3AM_SMOOTH | D3AM_LASTPASS | D3AM_KEEP), D3AM_SMOOTH | D3AM_LASTPASS | D3AM_KEEP);
  EXPECT_NE(flight->control & D3OA_RUNNING, 0);
  const char* names[] = {"blick"};
  struct Refused {
    const char* what;
    int result;
  };
  // The calls run while this table is being filled, in the order listed, so all four attempts have
  // been made before the loop. The pointer check then shows that none of them replaced the flight
  // under way.
  const Refused refused[] = {
      {"fly the camera", d3t_FlyObjectTo(cam, 1, 2, 3, 0, 0, 0, 10, 0)},
      {"fly the camera by vectors", d3t_FlyObjectToVec(cam, {1, 2, 3}, {0, 0, 0}, 10, 8)},
      {"fly the camera to a dummy", d3t_FlyCameraToDummy(view, 10)},
      {"a camera flight path", d3t_CameraFlightPath(300, 1, names)},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(r.result, 0) << r.what;
    EXPECT_EQ(cam->objanim, flight) << r.what;
  }
  // An object flies meanwhile.
  EXPECT_EQ(d3t_FlyObjectTo(box, 0, 0, 50, 0, 0, 0, 30, 0), 1);
  ASSERT_NE(box->objanim, nullptr);
  // An object's flight is not marked to be kept, unlike the camera's above, and starting it leaves
  // the camera flight running.
  EXPECT_EQ(box->objanim->mode & D3AM_KEEP, 0);
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);

  // A frame during the flight must leave it alone. The same call after RunToEnd is expected to
  // clear both the running state and the camera's animation, and a new flight is accepted from
  // then on.
  d3t_Frame();
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);  // not ended yet
  RunToEnd(cam);
  EXPECT_NEAR(cam->pos.x, 100.0f, 1e-3f);
  EXPECT_NEAR(cam->pos.y, 20.0f, 1e-3f);
  EXPECT_NEAR(cam->angles.y, 0.5f, 1e-5f);
  d3t_Frame();
  EXPECT_EQ(d3t_CameraFlightRunning(), 0);
  EXPECT_EQ(cam->objanim, nullptr);
  EXPECT_EQ(d3t_FlyCameraToDummy(view, 10), 1);
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);
}

// A refusal must leave nothing behind. The last two checks see to it that the NaN position and the
// infinite angle were turned down before an animation reached the camera.
TEST_F(Tools, FlightsRefuseWhatTheyCannotAnimate) {
  tp_d3object* light = SpawnObject(D3_LIGHT, "licht");
  d3_LinkObjectToUniverse(light);
  EXPECT_EQ(d3t_FlyObjectTo(nullptr, 0, 0, 0, 0, 0, 0, 10, 0), 0);
  EXPECT_EQ(d3t_FlyObjectTo(light, 0, 0, 0, 0, 0, 0, 10, 0), 0);
  EXPECT_EQ(d3t_FlyObjectTo(cam, NAN, 0, 0, 0, 0, 0, 10, 0), 0);
  EXPECT_EQ(d3t_FlyObjectTo(cam, 0, 0, 0, 0, INFINITY, 0, 10, 0), 0);
  EXPECT_EQ(d3t_CameraFlightRunning(), 0);
  EXPECT_EQ(cam->objanim, nullptr);
}

TEST_F(Tools, FlyingTheShortWayRoundWrapsTheAngles) {
  tp_d3object* box = MeshObject("kiste", "wuerfel", {0, 0, 0});
  const tp_vec start{0, 6.0f, 0};
  d3_SetObjectAngle(box, &start);
  // The final 8 asks for the short way round. Without it the turn would be the plain difference
  // between the angles.
  ASSERT_EQ(d3t_FlyObjectTo(box, 0, 0, 0, 0, 0.2f, 0, 10, 8), 1);
  // 6.0 and 0.2 lie 0.48 apart across 2 pi: the turn is +0.48, not -5.8.
  const float turn = box->objanim->keys[1].angles[1];
  EXPECT_NEAR(turn, 0.2f + 6.2831853f - 6.0f, 1e-4f);
  // Key angles are offsets from the start, so start and turn have to be wrapped together: 6.0 -
  // 6.2832 = -0.2832, and adding the turn of 0.4832 gives 0.2 as asked.
  EXPECT_NEAR(box->objanim->start_angles.y, 6.0f - 6.2831853f, 1e-4f);  // the wrapped start is set
  RunToEnd(box);
  // The end may be stored a whole turn higher, so fmod folds it back before the comparison.
  EXPECT_NEAR(std::fmod(box->angles.y, 6.2831853f), 0.2f, 1e-4f);
}

// Key 0 is the camera's own place and each dummy found adds one key. Positions in the keys are
// offsets from where the camera stood at the start, not world positions.
TEST_F(Tools, CameraFlightPathStartsAtTheCameraAndSplitsTheTime) {
  const tp_vec cam_pos{10, 20, 30};
  d3_SetObjectPos(cam, &cam_pos);
  Dummy("eins", {110, 70, 30}, {0.1f, 0.2f, 0}, true);
  Dummy("zwei", {999, 999, 999}, {1, 1, 1}, false);  // values not saved: zero offsets
  // The empty name is passed over without a key and without a share of the time: three names give
  // two legs, so 3000 is split into 1500 and 1500.
  const char* names[] = {"eins", "", "zwei"};
  ASSERT_EQ(d3t_CameraFlightPath(3000, 3, names), 1);
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);
  const tp_objanim* a = cam->objanim;
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->key_count, 3);
  // 1500 + 1500, then 0 (the animation counts 3 engine ticks per unit and
  // gives the last key its predecessor's length).
  EXPECT_EQ(a->keys[0].duration, 3 * 1500);
  EXPECT_EQ(a->keys[1].duration, 3 * 1500);
  // Rows are keys, columns x, y, z and the three angles. "eins" saved {110, 70, 30} and the camera
  // stands at {10, 20, 30}, hence 100, 50, 0. "zwei" gives zeros, so the flight ends back where it
  // began.
  const float want[3][6] = {{0, 0, 0, 0, 0, 0}, {100, 50, 0, 0.1f, 0.2f, 0}, {0, 0, 0, 0, 0, 0}};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(a->keys[k].pos[i], want[k][i]) << k << "," << i;
      EXPECT_FLOAT_EQ(a->keys[k].angles[i], want[k][3 + i]) << k << "," << i;
    }
  EXPECT_EQ(a->mode & (D3AM_SMOOTH | D3AM_KEEP | D3AM_LASTPASS), D3AM_SMOOTH | D3AM_KEEP | D3AM_LASTPASS);
  EXPECT_NE(a->control & D3OA_RUNNING, 0);
  RunToEnd(cam);
  d3t_Frame();
  EXPECT_EQ(d3t_CameraFlightRunning(), 0);
}

// An empty name and an unknown one are treated differently: the first is skipped, the second voids
// the flight even though "eins" beside it exists.
TEST_F(Tools, CameraFlightPathRefusals) {
  Dummy("eins", {1, 2, 3}, {0, 0, 0}, true);
  MeshObject("kiste", "wuerfel", {0, 0, 0});
  const char* missing[] = {"eins", "fehlt"};
  const char* empty[] = {"", ""};
  const char* mesh[] = {"kiste"};
  struct Case {
    const char* what;
    int n;
    const char* const* names;
    int result;
  };
  // The successful case has to stay last. It starts a camera flight, and while that runs further
  // flights are refused for that reason, which would hide what a later row is meant to test.
  const Case cases[] = {
      {"a missing name refuses the whole flight", 2, missing, 0},
      {"no dummy at all", 2, empty, 0},
      {"no names", 0, empty, 0},
      {"null list", 1, nullptr, 0},
      {"a mesh object stands in for a dummy", 1, mesh, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d3t_CameraFlightPath(300, c.n, c.names), c.result) << c.what;
    // No cleanup is needed between rows, since the refusals leave the camera without an animation.
    EXPECT_EQ(cam->objanim != nullptr, c.result == 1) << c.what;
  }
}

// The dummies sit in a group moved to x = 100, so the test fails if their local positions are used
// in place of their world positions.
TEST_F(Tools, ObjectFlightPathGoesThroughTheDummiesAndTurnsToZero) {
  tp_d3object* box = MeshObject("kiste", "wuerfel", {10, 0, 10});
  const tp_vec turned{0, 1.5f, 0};
  d3_SetObjectAngle(box, &turned);
  tp_d3object* g = SpawnObject(D3_GROUP, "weg");
  const tp_vec gpos{100, 0, 0};
  d3_SetObjectPos(g, &gpos);
  d3_AttachChild(nullptr, g);
  tp_d3object* a = SpawnObject(D3_DUMMY, "a");
  tp_d3object* b = SpawnObject(D3_DUMMY, "b");
  const tp_vec pa{0, 0, 50}, pb{0, 30, 0};
  d3_SetObjectPos(a, &pa);
  d3_SetObjectPos(b, &pb);
  d3_AttachChild(g, a);
  d3_AttachChild(g, b);
  // The null entry makes no key: the start and the two dummies give three.
  tp_d3object* const dummies[] = {a, nullptr, b};
  tp_objanim* f = d3t_ObjectFlightPath(box, 300, 3, dummies);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(box->objanim, f);
  ASSERT_EQ(f->key_count, 3);
  // The 300 is shared among three here, while the camera path with as many keys split its time
  // between two.
  EXPECT_EQ(f->keys[0].duration, 3 * 100);
  EXPECT_FLOAT_EQ(f->keys[1].pos[0], 90.0f);  // the dummy's world position less the object's
  EXPECT_FLOAT_EQ(f->keys[1].pos[2], 40.0f);
  EXPECT_FLOAT_EQ(f->keys[2].pos[1], 30.0f);
  // The last key undoes the object's heading of 1.5, so the flight ends at angle 0 whatever the
  // heading was at the start.
  EXPECT_FLOAT_EQ(f->keys[2].angles[1], -1.5f);
  RunToEnd(box);
  // The start at x = 10 plus the key's offset of 90 gives the group's x of 100.
  EXPECT_NEAR(box->pos.x, 100.0f, 1e-3f);
  EXPECT_NEAR(box->pos.y, 30.0f, 1e-3f);
  EXPECT_NEAR(box->angles.y, 0.0f, 1e-5f);
  EXPECT_EQ(d3t_ObjectFlightPath(box, 300, 0, dummies), nullptr);
  EXPECT_EQ(d3t_ObjectFlightPath(nullptr, 300, 3, dummies), nullptr);
}

// ---- animations by name ------------------------------------------------------------------------------

class ToolsAnim : public Tools {
 protected:
  // Each test gets a fresh folder "gfx" in the working directory with copies of the sample files,
  // and the file system is opened on that. If the samples are absent the test body is skipped, but
  // TearDown still runs.
  void SetUp() override {
    Tools::SetUp();
    const fs::path data = zt_GameData("/gfx");
    if (!fs::exists(data / "animations/bewegung/gehen.baf") || !fs::exists(data / "objects/figur.bgf"))
      GTEST_SKIP() << "sample data not built";
    // The old folder has to go first, because fs::copy_file without options fails on a target that
    // already exists.
    fs::remove_all("gfx");
    fs::create_directories("gfx/objects");
    fs::create_directories("gfx/animations/bewegung");
    fs::copy_file(data / "objects/figur.bgf", "gfx/objects/figur.bgf");
    fs::copy_file(data / "animations/bewegung/gehen.baf", "gfx/animations/bewegung/gehen.baf");
    fs::copy_file(data / "objects/kamera_flug.oam", "gfx/objects/kamera_flug.oam");
    // The file system is closed before it is opened on the copied folder, so that names resolve
    // there. The model load below depends on both this and the base path.
    vfs_exit(0);
    ASSERT_EQ(vfs_init("gfx", 0), 1);
    d3_SetBasePath("objects/");
    tp_stockobject* figur = d3_LoadStockModel("figur", nullptr);
    ASSERT_NE(figur, nullptr);
    ++figur->refs;  // kept while objects come and go
  }
  // A stream kept in the cache whatever its users do.
  static tp_animstream* Keep(tp_animstream* s) {
    // Null is passed through, so an ASSERT_NE round the call still notices a failed load.
    if (s) ++s->refs;
    return s;
  }
  static const d3_AnimSlot* Slot(tp_d3object* o, const char* stream) {
    // Needs an object with a mesh instance. The result points into that instance and is valid only
    // as long as the object lives; null means that no slot plays a stream of this name.
    for (const d3_AnimSlot& s : o->cur_inst->anim)
      if (s.stream && strcasecmp(s.stream->name, stream) == 0) return &s;
    return nullptr;
  }
};

TEST_F(ToolsAnim, StreamNameIsTheFilePartAndFlagsMakeTheMode) {
  // A stream already cached under "walk" is found from a name with a folder and an extension.
  ASSERT_NE(Keep(d3_LoadAnimStream("bewegung/gehen.baf", "walk", 0)), nullptr);
  struct Case {
    const char* name;
    int flags;
    const char* stream;
    int32_t mode;  // bits of the slot's mode word looked at
  };
  // Bit 1 asks for a last pass and bit 0 for looping. Looping wins, which is why flags 3 expect no
  // mode bit. The higher bits 4, 16 and 32 map one to one to backwards, keep and smooth. Both
  // kinds of slash end the folder part.
  const Case cases[] = {
      {"a/b/walk.baf", 0, "walk", 0},
      {"a\\b\\walk.baf", 2, "walk", D3AM_LASTPASS},
      {"walk", 3, "walk", 0},
      {"x/walk.baf", 4 | 16 | 32, "walk", D3AM_BACKWARDS | D3AM_KEEP | D3AM_SMOOTH},
      {"bewegung/gehen.baf", 2 | 16, "gehen", D3AM_LASTPASS | D3AM_KEEP},  // loaded on demand
  };
  // The mode word holds other bits too, so the comparison is limited to those the flags control.
  const int32_t looked = D3AM_LASTPASS | D3AM_BACKWARDS | D3AM_KEEP | D3AM_SMOOTH;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new figure per row starts with empty slots; killing it at the end keeps one row's
    // animation from being found by the next.
    tp_d3object* man = MeshObject("mann", "figur", {0, 0, 0});
    ASSERT_EQ(d3t_AttachObjectAnim(man, c.name, c.flags), 1);
    const d3_AnimSlot* s = Slot(man, c.stream);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode & looked, c.mode);
    // An object with draw data plays the stream in a slot of its mesh instance and gets no
    // keyframe animation.
    EXPECT_EQ(man->objanim, nullptr);
    EXPECT_EQ(d3t_StopObjectAnim(man, c.stream), 1);
    EXPECT_EQ(Slot(man, c.stream), nullptr);
    EXPECT_NE(man->flags_a & D3FA_MOVED, 0);
    d3_KillObject(man);
  }
}

// The same file is used under two names, the cached "walk" and the loaded "gehen". These count as
// two streams and fill two slots, so stopping one by name must leave the other.
TEST_F(ToolsAnim, StopAllDetachesEverySlot) {
  ASSERT_NE(Keep(d3_LoadAnimStream("bewegung/gehen.baf", "walk", 0)), nullptr);
  tp_d3object* man = MeshObject("mann", "figur", {0, 0, 0});
  ASSERT_EQ(d3t_AttachObjectAnim(man, "walk", 0), 1);
  ASSERT_EQ(d3t_AttachObjectAnim(man, "bewegung/gehen.baf", 0), 1);
  EXPECT_EQ(d3t_StopObjectAnim(man, "WALK"), 1);  // ignoring case
  EXPECT_EQ(Slot(man, "walk"), nullptr);
  EXPECT_NE(Slot(man, "gehen"), nullptr);
  EXPECT_EQ(d3t_StopAllObjectAnims(man), 1);
  for (const d3_AnimSlot& s : man->cur_inst->anim) EXPECT_EQ(s.stream, nullptr);
}

TEST_F(ToolsAnim, WithoutDrawDataTheObjectAnimationIsLoaded) {
  // The camera has no draw data: the keyframe animation of that name runs.
  ASSERT_EQ(cam->draw, nullptr);
  // Here too only the file part of the name counts: the folder "fluege" does not exist, and the
  // copied file is objects/kamera_flug.oam.
  ASSERT_EQ(d3t_AttachObjectAnim(cam, "fluege/kamera_flug.baf", 2 | 16), 1);
  ASSERT_NE(cam->objanim, nullptr);
  EXPECT_NE(cam->objanim->control & D3OA_RUNNING, 0);
  EXPECT_NE(cam->objanim->mode & D3AM_LASTPASS, 0);
  EXPECT_NE(cam->objanim->mode & D3AM_KEEP, 0);
  // Attaching again is accepted while the first animation is still there, unlike a second camera
  // flight, and the new flags take effect.
  EXPECT_EQ(d3t_AttachObjectAnim(cam, "kamera_flug", 1), 1);
  EXPECT_EQ(cam->objanim->mode & D3AM_LASTPASS, 0);  // bit 0 loops
  EXPECT_EQ(d3t_AttachObjectAnim(cam, "fehlt", 0), 0);
  EXPECT_EQ(d3t_AttachObjectAnim(nullptr, "kamera_flug", 0), 0);
  EXPECT_EQ(d3t_AttachObjectAnim(cam, nullptr, 0), 0);
}

// ---- finding and universes ------------------------------------------------------------------------------

TEST_F(Tools, FindObjectByNameIgnoresCaseAndTakesHiddenAndGroupsOnRequest) {
  tp_d3object* box = MeshObject("Kiste", "wuerfel", {0, 0, 0});
  tp_d3object* view = Dummy("Blick", {0, 0, 0}, {0, 0, 0}, false);
  tp_d3object* hidden = SpawnObject(D3_HIDDEN, "Versteck");
  d3_AttachChild(box, hidden);
  struct Case {
    const char* name;
    int flags;
    tp_d3object* found;
  };
  // With flags 0 the mesh and the dummy are found, the dummy even though the group above it is not
  // reported. Flag 2 adds the group and the hidden child, so the search goes down into children in
  // both cases.
  const Case cases[] = {
      {"kiste", 0, box},        {"BLICK", 0, view},         {"versteck", 0, nullptr},
      {"versteck", 2, hidden},  {"ansichten", 0, nullptr},  {"ansichten", 2, Views()},
      {"megacam", 2, nullptr},  {"nichts", 2, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(d3t_FindObjectByName(c.name, c.flags), c.found) << c.name << " " << c.flags;
  EXPECT_EQ(d3t_FindObjectByName(nullptr, 2), nullptr);
}

// The slots are global, so their marks are saved first and restored at the end. Only EXPECT is
// used in between: an ASSERT would leave the function before the restore.
TEST_F(Tools, UniverseSlots) {
  uint8_t keep[D3_MAX_UNIVERSES][2];
  for (int i = 0; i < D3_MAX_UNIVERSES; ++i) {
    keep[i][0] = d3_Universes[i].loaded;
    keep[i][1] = d3_Universes[i].taken;
    d3_Universes[i].loaded = d3_Universes[i].taken = 0;
  }
  EXPECT_EQ(d3_GetFreeUniverse(), 0);
  d3_Universes[0].loaded = 1;
  d3_Universes[1].taken = 1;
  // Either mark alone makes a slot unavailable: 0 is loaded, 1 is taken, so 2 is the first free
  // one.
  EXPECT_EQ(d3_GetFreeUniverse(), 2);
  for (auto& u : d3_Universes) u.taken = 1;
  EXPECT_EQ(d3_GetFreeUniverse(), -1);
  for (int i = 0; i < D3_MAX_UNIVERSES; ++i) {
    d3_Universes[i].loaded = keep[i][0];
    d3_Universes[i].taken = keep[i][1];
  }
  EXPECT_EQ(d3_UniverseIndex(&d3_Universes[0]), 0);
  EXPECT_EQ(d3_UniverseIndex(&d3_Universes[63]), 63);
  EXPECT_EQ(d3_UniverseIndex(nullptr), -1);
  // A record outside the array must give -1 and not an index worked out from its address.
  tp_universe other{};
  EXPECT_EQ(d3_UniverseIndex(&other), -1);
}

// ---- bounds ---------------------------------------------------------------------------------------------------

TEST_F(Tools, BoundsOfMeshObjects) {
  const tp_vec cpos{0, 5, 0};
  d3_SetObjectPos(cam, &cpos);
  tp_d3object* box = MeshObject("kiste", "wuerfel", {0, 50, 0});
  tp_d3object* child = MeshObject("oben", "wuerfel", {30, 0, 0}, box);
  float lo = -1, hi = -1;
  // This call returns 0 for success and 1 for refusal. The cube spans 40 to 60 in the world, and
  // the camera at height 5 turns that into 35 to 55.
  EXPECT_EQ(d3t_GetObjectHeightRange(box, &lo, &hi), 0);
  EXPECT_FLOAT_EQ(lo, 35.0f);  // relative to the camera
  EXPECT_FLOAT_EQ(hi, 55.0f);
  // Set to -1 again so that the zeros can only come from the call: a refusal clears both outputs.
  lo = hi = -1;
  EXPECT_EQ(d3t_GetObjectHeightRange(Views(), &lo, &hi), 1);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_EQ(d3t_GetObjectHeightRange(nullptr, &lo, &hi), 1);

  tp_vec c{};
  float r = 0;
  // The return value runs the other way here: 1 is success. The centre is given relative to the
  // second object, or in the world when that is null. The radius may be left out, the centre may
  // not.
  EXPECT_EQ(d3t_GetObjectBoundSphere(child, box, &c, &r), 1);
  EXPECT_NEAR(c.x, 30.0f, 1e-4f);
  EXPECT_NEAR(c.y, 0.0f, 1e-4f);
  EXPECT_NEAR(r, 10.0f * std::sqrt(3.0f), 1e-3f);
  EXPECT_EQ(d3t_GetObjectBoundSphere(child, nullptr, &c, nullptr), 1);
  EXPECT_NEAR(c.y, 50.0f, 1e-4f);  // world
  EXPECT_EQ(d3t_GetObjectBoundSphere(child, box, nullptr, nullptr), 0);
  EXPECT_EQ(d3t_GetObjectBoundSphere(Views(), box, &c, &r), 0);

  tp_vec mn, mx;
  // mn and mx are passed in unset, so this form must not read them. Box and child span -10 to 10
  // and 20 to 40 in x, joined to -10 to 40. d3t_ExtendTreeBBox below does start from what its
  // arguments hold.
  d3t_GetTreeBBox(&mn, &mx, box);
  EXPECT_FLOAT_EQ(mn.x, -10.0f);
  EXPECT_FLOAT_EQ(mx.x, 40.0f);
  EXPECT_FLOAT_EQ(mn.y, 35.0f);
  EXPECT_FLOAT_EQ(mx.y, 55.0f);
  // Extending only widens.
  tp_vec wide_lo{-100, -100, -100}, wide_hi{100, 100, 100};
  d3t_ExtendTreeBBox(&wide_lo, &wide_hi, box);
  EXPECT_FLOAT_EQ(wide_lo.x, -100.0f);
  EXPECT_FLOAT_EQ(wide_hi.y, 100.0f);
}

// A hand-laid walk grid: 16 x 16 cells of 10 units, one unit per height byte.
struct Grid {
  tp_supermap map{};
  // Owns the bytes that map.heights points to. The vector must not be resized, and a copied Grid
  // would still point into the original's bytes.
  std::vector<uint8_t> heights;
  explicit Grid(uint8_t (*h)(int row, int column)) : heights(16 * 16) {
    map.n = 16;
    map.cell_x = map.cell_z = 10.0f;
    map.step_h = 1.0f;
    map.heights = heights.data();
    // Rows follow z and columns follow x, so a position of x = 125 lies in column 12.
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) heights[r * 16 + c] = h(r, c);
  }
};

TEST_F(Tools, AverageGroundHeightOverTheCellsAround) {
  Grid flat([](int, int) -> uint8_t { return 20; });
  Grid ramp([](int, int c) -> uint8_t { return static_cast<uint8_t>(c); });
  Grid bump([](int r, int c) -> uint8_t { return r == 8 && c == 8 ? 84 : 20; });
  struct Case {
    const char* what;
    Grid* grid;
    tp_vec pos;
    float mean;
  };
  // The mean covers 8 x 8 cells, from four before the position's cell to three after it, and half
  // a unit is added to the height byte. At x = 85 that is columns 4 to 11, which includes the
  // raised cell in column 8; at x = 135 it starts at column 9 and misses it. The raised cell is 64
  // higher, one part in 64, so the mean rises by 1. The ramp gives (80.5 + 13) / 8 = 11.6875.
  const Case cases[] = {
      {"flat, inside", &flat, {85, 0, 85}, 20.5f},
      {"flat, by the border", &flat, {5, 0, 155}, 20.5f},
      // Columns 8..14 count with their own heights (c + 0.5), the border
      // column 15 with the height at the position (12.5 + 0.5).
      {"ramp, border column", &ramp, {125, 0, 85}, (7 * 11.5f + 13.0f) / 8.0f},
      {"one raised cell among 64", &bump, {85, 0, 85}, 20.5f + 64.0f / 64.0f},
      {"raised cell out of reach", &bump, {135, 0, 85}, 20.5f},
      {"outside the grid", &flat, {-50, 0, 85}, 0.0f},
      {"outside the grid, far side", &flat, {85, 0, 170}, 0.0f},
  };
  for (const Case& c : cases) {
    d3_Universe->walkgrid = &c.grid->map;
    EXPECT_NEAR(d3t_AverageGroundHeight(c.pos), c.mean, 1e-4f) << c.what;
  }
  // Detached before the last check, which expects 0 when the universe has no walk grid.
  d3_Universe->walkgrid = nullptr;
  EXPECT_EQ(d3t_AverageGroundHeight(tp_vec{85, 0, 85}), 0.0f);
}

// ---- colours ---------------------------------------------------------------------------------------------

TEST_F(Tools, SetTreeColorSparesSiblings) {
  // The tree is head with children a and b, and a1 below a. The other two stand at the top level:
  // member has its group head flag cleared, other does not.
  tp_d3object* head = MeshObject("kopf", "wuerfel", {0, 0, 0});
  tp_d3object* a = MeshObject("a", "wuerfel", {0, 0, 0}, head);
  tp_d3object* a1 = MeshObject("a1", "wuerfel", {0, 0, 0}, a);
  tp_d3object* b = MeshObject("b", "wuerfel", {0, 0, 0}, head);
  tp_d3object* member = MeshObject("glied", "wuerfel", {0, 0, 0});
  member->flags_a &= static_cast<uint8_t>(~D3FA_GROUPHEAD);  // in the head's group, as a scene loads it
  tp_d3object* other = MeshObject("anderer", "wuerfel", {0, 0, 0});
  tp_d3object* all[] = {head, a, a1, b, member, other};
  // Gives one letter per object in the order of the array, so a case reads as a pattern.
  // 0xFF0A141E is full alpha with 10, 20 and 30 in hex.
  auto colours = [&] {
    std::string s;
    for (tp_d3object* o : all) s += (o->cur_inst->extra_colour == 0xFF0A141Eu) ? 'x' : '.';
    return s;
  };
  auto clear = [&] {
    for (tp_d3object* o : all) o->cur_inst->extra_colour = 0;
  };
  struct Case {
    tp_d3object* o;
    const char* coloured;  // head, a, a1, b, member, other
  };
  // Colouring a reaches a1 but neither head nor b. Only the head also takes in the group member,
  // and other is never touched by it.
  const Case cases[] = {{a, ".xx..."}, {a1, "..x..."}, {b, "...x.."}, {head, "xxxxx."}, {other, ".....x"}};
  for (const Case& c : cases) {
    // Colours would otherwise pile up from case to case, as nothing else resets them.
    clear();
    d3t_SetTreeColor(c.o, 10, 20, 30);
    EXPECT_EQ(colours(), c.coloured) << c.o->name;
  }
  d3t_HighlightObject(b, 1);
  // Switching the highlight off leaves black with full alpha, not 0.
  EXPECT_EQ(b->cur_inst->extra_colour, 0xFF808080u);
  d3t_HighlightObject(b, 0);
  EXPECT_EQ(b->cur_inst->extra_colour, 0xFF000000u);
  d3t_SetObjectColor(b, 300, -5, 128);  // clamped
  EXPECT_EQ(b->cur_inst->extra_colour, 0xFFFF0080u);
  d3t_SetObjectColor(Views(), 1, 2, 3);  // no mesh instance: nothing
  d3t_SetTreeColor(nullptr, 1, 2, 3);
}

// ---- floor placement ---------------------------------------------------------------------------------

// A floor record as placement reads it: 16 x 16 points 10 apart, height
// byte = 5 x column (a slope rising towards +x), one unit per byte.
struct SlopeFloor {
  // make_unique value-initialises the record. Its height pointer refers to the vector beside it,
  // so both must live as long as the engine's floor pointer is set.
  std::unique_ptr<tp_floor> f = std::make_unique<tp_floor>();
  std::vector<uint8_t> h = std::vector<uint8_t>(16 * 16);
  SlopeFloor() {
    f->n = 16;
    f->t = 2;
    // The axes are the steps for one column, one row and one unit of the height byte. x = 30 is
    // column 3 with height 15, and x = 70 is column 7 with height 35.
    f->col_axis = {10, 0, 0};
    f->row_axis = {0, 0, 10};
    f->height_axis = {0, 1, 0};
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) h[r * 16 + c] = static_cast<uint8_t>(5 * c);
    f->height = h.data();
  }
};

// The house's base lies at model height 0, so the expected y is the height it stands on. It starts
// at 100, clear of everything below.
TEST_F(Tools, PlaceOnFloorOnASlope) {
  ASSERT_NE(AddBoxModel("haus", {-20, 0, -20}, {20, 40, 20}), nullptr);
  ASSERT_NE(AddBoxModel("sockel", {-20, 0, -20}, {20, 20, 20}), nullptr);
  SlopeFloor slope;
  struct Case {
    const char* what;
    int floor_only, highest;
    bool neighbour;  // a plinth from 30 to 50 beside the house
    float y;
  };
  // The footprint spans x 30..70: floor heights 15..35.
  const Case cases[] = {
      {"sinks to the lowest floor point", 1, 0, false, 15},
      {"rests on the highest floor point", 1, 1, false, 35},
      {"neighbours leave the lowest", 0, 0, true, 15},
      {"rests on the neighbour's top", 0, 1, true, 50},
      {"floor only ignores the neighbour", 1, 1, true, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d3_W.floor = slope.f.get();
    tp_d3object* house = MeshObject("haus", "haus", {50, 100, 60});
    // The plinth covers x 40 to 80 and so overlaps the house's footprint of 30 to 70. Its position
    // of 30 plus its height of 20 puts the top at 50, above the slope's 35.
    tp_d3object* plinth = c.neighbour ? MeshObject("sockel", "sockel", {60, 30, 60}) : nullptr;
    EXPECT_EQ(d3t_PlaceOnFloor(house, c.floor_only, c.highest), 0);
    EXPECT_FLOAT_EQ(house->pos.y, c.y);
    EXPECT_FLOAT_EQ(house->pos.x, 50.0f);
    EXPECT_NE(house->flags_a & D3FA_MOVED, 0);
    // Both are killed so that the next case does not find them as neighbours. The models stay
    // cached through the reference taken in AddBoxModel.
    d3_KillObject(house);
    if (plinth) d3_KillObject(plinth);
  }
}

TEST_F(Tools, PlaceOnFloorKeepsTheParentAndRefusesWhatItCannotPlace) {
  ASSERT_NE(AddBoxModel("haus", {-20, 0, -20}, {20, 40, 20}), nullptr);
  SlopeFloor slope;
  d3_W.floor = slope.f.get();
  tp_d3object* g = SpawnObject(D3_GROUP, "hof");
  const tp_vec gpos{0, 10, 0};
  d3_SetObjectPos(g, &gpos);
  d3_AttachChild(nullptr, g);
  tp_d3object* house = MeshObject("haus", "haus", {50, 90, 60}, g);
  // Tilted, heading 0 (a turn about y would widen the footprint over the slope).
  const tp_vec tilted{0.3f, 0.0f, 0.2f};
  d3_SetObjectAngle(house, &tilted);
  EXPECT_EQ(d3t_PlaceOnFloor(house, 1, 0), 0);
  EXPECT_EQ(house->parent, g);
  // The stored position stays relative to the group at height 10: it becomes 5, which is 15 in the
  // world.
  EXPECT_NEAR(house->pos.y + 10.0f, 15.0f, 1e-3f);  // world height of the base
  EXPECT_NEAR(house->angles.x, 0.0f, 1e-5f);     // upright
  EXPECT_NEAR(house->angles.z, 0.0f, 1e-5f);
  EXPECT_NEAR(house->angles.y, 0.0f, 1e-5f);

  struct Case {
    const char* what;
    tp_d3object* o;
    bool floor;
    int floor_only;
    tp_vec pos;
  };
  tp_d3object* off = MeshObject("weit", "haus", {0, 0, 0});
  // Each row must return 1 and leave the height as it was. The first position lies far beyond the
  // floor, whose 16 points 10 apart end at 150.
  const Case cases[] = {
      {"off the floor", off, true, 1, {500, 100, 500}},
      {"no floor, floor only", off, false, 1, {50, 100, 60}},
      {"no floor, nothing beside it", off, false, 0, {50, 100, 60}},
      {"no model", Views(), true, 1, {50, 100, 60}},
  };
  for (const Case& c : cases) {
    d3_W.floor = c.floor ? slope.f.get() : nullptr;
    d3_SetObjectPos(c.o, &c.pos);
    EXPECT_EQ(d3t_PlaceOnFloor(c.o, c.floor_only, 0), 1) << c.what;
    EXPECT_FLOAT_EQ(c.o->pos.y, c.pos.y) << c.what;
  }
  EXPECT_EQ(d3t_PlaceOnFloor(nullptr, 0, 0), 1);
}

}  // namespace
