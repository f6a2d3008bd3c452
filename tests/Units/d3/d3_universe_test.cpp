// Universes and the engine interface: selection, deletion and moves between
// universes, view and fog, day phases, finding, showing, picking, screen
// rectangles, texture sets, texture hits and reparenting.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "err.h"
#include "pl_sys.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

// What the engine asked of the other modules.
struct Calls {
  int update_lighting = 0;
  int sky_phase = 0;
  // The starting values -1 lie outside the valid phases and fractions, so a hook that was not
  // called can be told from one that got 0.
  int sky_phase_arg = -1;
  float sky_fraction = -1.0f;
  int rebuild_height_map = 0;
  int destroy_height_map = 0;
  int delete_all_particles = 0;
  std::vector<std::pair<tp_universe*, tp_d3object*>> bound;
  std::vector<tp_floor*> destroyed_floors;
  std::vector<std::string> added;
  std::vector<tp_texture*> released;
  std::vector<tp_texture*> uploaded;
  int add_material = 0, add_flags = 0, add_options = 0;
};
// Global because the hooks are plain function pointers. SetUp resets it for each test.
Calls g_calls;
// A fixed array keeps the addresses handed out by FakeAdd valid for the whole test.
tp_texture g_new_textures[4];
int g_new_count;
std::vector<std::string> g_boxes;

// Stands in for the message box and keeps its text, so that a test can compare the complete
// message.
int Capture(const char* text, const char*, unsigned) {
  g_boxes.emplace_back(text);
  return 1;
}

// Logs the request first, so refused ones are recorded as well. It fails for the name "missing" or
// once the four entries are used up, and otherwise returns the next entry with one reference.
tp_texture* FakeAdd(const char* name, int32_t material, int flags, int options) {
  g_calls.added.emplace_back(name);
  g_calls.add_material = material;
  g_calls.add_flags = flags;
  g_calls.add_options = options;
  if (std::strcmp(name, "missing") == 0 || g_new_count == 4) return nullptr;
  tp_texture* t = &g_new_textures[g_new_count++];
  std::snprintf(t->name, sizeof t->name, "%s", name);
  t->refs = 1;
  return t;
}

// A small stand-in floor and sky: only their addresses are used.
alignas(8) char g_floor_mem[8];
alignas(8) char g_sky_mem[8];
// The pointer must not be followed, since there is no floor behind it. The hooks set in SetUp
// replace the services that would do so.
tp_floor* FakeFloor() { return reinterpret_cast<tp_floor*>(g_floor_mem); }
tp_sky* FakeSky() { return reinterpret_cast<tp_sky*>(g_sky_mem); }

class UniverseTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    // A fatal failure in the base class returns from its SetUp alone, so it has to be checked here
    // before going on without a working engine.
    if (HasFatalFailure()) return;
    g_calls = Calls{};
    g_new_count = 0;
    std::memset(g_new_textures, 0, sizeof g_new_textures);
    d3_Svc.UpdateLighting = [] { ++g_calls.update_lighting; };
    d3_Svc.SetSkyPhase = [](int phase, float f) {
      ++g_calls.sky_phase;
      g_calls.sky_phase_arg = phase;
      g_calls.sky_fraction = f;
    };
    d3_Svc.RebuildHeightMap = [] { ++g_calls.rebuild_height_map; };
    d3_Svc.DestroyHeightMap = [] { ++g_calls.destroy_height_map; };
    d3_Svc.DeleteAllParticles = [] { ++g_calls.delete_all_particles; };
    d3_Svc.DeleteBoundParticles = [](tp_universe* u, tp_d3object* o) { g_calls.bound.emplace_back(u, o); };
    d3_Svc.DestroyFloor = [](tp_floor* f) { g_calls.destroyed_floors.push_back(f); };
    // The stand-in floor is no floor to cull, draw, light or restore.
    d3_Svc.PrepareFloor = [] {};
    d3_Svc.DrawFloor = [] {};
    d3_Svc.DrawWater = [] {};
    d3_Svc.FloorCameraDistance = [](tp_d3object*) { return 0.0f; };
    d3_Svc.FloorInvalidateView = [] {};
    d3_Svc.ReleaseFloorDevice = [] {};
    d3_Svc.RestoreFloorDevice = [] {};
    d3_Svc.CalcFloorLight = [] {};
    // The stand-in sky is no sky to draw, invalidate or destroy.
    d3_Svc.DestroySky = [](tp_sky*) {};
    d3_Svc.InvalidateSkyView = [] {};
    d3_Svc.DrawSky = [] {};
    d3_Svc.ReleaseSkyDevice = [] {};
    d3_Svc.RestoreSkyDevice = [] {};
    d3_Svc.AddTexture = FakeAdd;
    // Returns the count left after the release and frees nothing, as the textures belong to the
    // tests.
    d3_Svc.ReleaseTexture = [](tp_texture* t) {
      g_calls.released.push_back(t);
      return --t->refs;
    };
    d3_Svc.UploadTexture = [](tp_texture* t) { g_calls.uploaded.push_back(t); };
    d3_Fog = d3_FogState{};
    // Blended fog distances are multiplied by this factor, so the zero left by the reset would
    // reduce them to nothing.
    d3_Fog.distance_factor = 1.0f;
    d3_UniverseChanged = 0;
  }
  void TearDown() override {
    d3_W.floor = nullptr;  // the stand-ins are no floor to destroy
    d3_W.sky = nullptr;
    for (tp_universe& u : d3_Universes) u.floor = nullptr, u.sky = nullptr;
    D3Test::TearDown();
  }

  static tp_d3object* Top(int type, const char* name) {
    tp_d3object* o = SpawnObject(type, name);
    d3_LinkObjectToUniverse(o);
    return o;
  }
  // Attaches first and positions afterwards, so pos is relative to the parent. The child is not
  // linked into the top-level list.
  static tp_d3object* Child(tp_d3object* parent, int type, const char* name, tp_vec pos = {0, 0, 0}) {
    tp_d3object* o = SpawnObject(type, name);
    d3_AttachChild(parent, o);
    d3_SetObjectPos(o, &pos);
    return o;
  }
  // Names along a universe's top-level list.
  static std::vector<std::string> Names(int index) {
    tp_universe* u = &d3_Universes[index];
    // While a universe is current its list lives in d3_W and its record is out of date. An unused
    // slot has a null first pointer and others end at d3_ListEnd, so the loop stops at either.
    tp_d3object* p = index == d3_CurrentUniverse ? d3_W.first : u->first;
    std::vector<std::string> names;
    for (; p && p != &d3_ListEnd; p = p->next) names.emplace_back(p->name);
    return names;
  }
};

// ---- universes -------------------------------------------------------------------

TEST_F(UniverseTest, SelectionBoundsAndReselection) {
  tp_d3object* cam = d3_W.camera;
  ASSERT_NE(cam, nullptr);
  // Valid slots run from 0 to 63. A refused number leaves both the current universe and the change
  // flag alone.
  EXPECT_FALSE(d3_SelectUniverse(64, 0));
  EXPECT_FALSE(d3_SelectUniverse(-1, 0));
  EXPECT_FALSE(d3_DeleteUniverse(64));
  EXPECT_EQ(d3_CurrentUniverse, 0);
  EXPECT_EQ(d3_UniverseChanged, 0);

  const tp_vec moved{5, 6, 7};
  d3_SetObjectPos(cam, &moved);
  // A nonzero second argument leaves d3_UniverseChanged as it is, while 0 sets it. Selecting the
  // current universe again must not reload its stored state, or the camera move above would be
  // lost.
  EXPECT_TRUE(d3_SelectUniverse(0, 1));
  EXPECT_EQ(d3_UniverseChanged, 0);
  EXPECT_TRUE(d3_SelectUniverse(0, 0));
  EXPECT_EQ(d3_UniverseChanged, 1);
  EXPECT_FLOAT_EQ(cam->pos.x, 5.0f);  // nothing reloaded
  EXPECT_EQ(g_calls.rebuild_height_map, 0);
}

// Floor and deflate flags of a universe: the current one's from the
// working state, the others' from their records.
TEST_F(UniverseTest, FloorAndDeflateOfAUniverse) {
  tp_universe outside{};
  EXPECT_EQ(d3_UniverseFloor(&outside), nullptr);
  d3_W.floor = FakeFloor();
  d3_W.deflate = 3;
  EXPECT_EQ(d3_UniverseFloor(&d3_Universes[0]), FakeFloor());  // the record is stale while current
  EXPECT_EQ(d3_UniverseDeflate(&d3_Universes[0]), 3);
  EXPECT_EQ(d3_UniverseFloor(&d3_Universes[1]), nullptr);
  ASSERT_TRUE(d3_SelectUniverse(1, 1));
  EXPECT_EQ(d3_UniverseFloor(&d3_Universes[0]), FakeFloor());  // stored by the selection
  EXPECT_EQ(d3_UniverseDeflate(&d3_Universes[0]), 3);
  EXPECT_EQ(d3_UniverseFloor(&d3_Universes[1]), nullptr);
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  d3_W.floor = nullptr;
  d3_W.deflate = 0;
}

// Selecting an unused slot builds its list between the two end markers, with a camera of its own
// as the single member, and fills in the default light for the day phases.
TEST_F(UniverseTest, FirstUseGetsItsOwnCamera) {
  ASSERT_TRUE(d3_SelectUniverse(5, 0));
  EXPECT_EQ(d3_CurrentUniverse, 5);
  EXPECT_EQ(d3_Universe, &d3_Universes[5]);
  tp_d3object* cam = d3_W.first;
  ASSERT_NE(cam, &d3_ListEnd);
  EXPECT_STREQ(cam->name, "MegaCam");
  EXPECT_EQ(cam->type, D3_CAMERA);
  EXPECT_EQ(d3_W.last, cam);
  EXPECT_EQ(cam->prev, &d3_ListBegin);
  EXPECT_EQ(cam->next, &d3_ListEnd);
  EXPECT_EQ(cam->universe, &d3_Universes[5]);
  EXPECT_EQ(cam->flags_a & (D3FA_GROUPHEAD | D3FA_LINKED), D3FA_GROUPHEAD | D3FA_LINKED);
  EXPECT_FLOAT_EQ(cam->pos.z, -256.0f);
  EXPECT_EQ(d3_W.camera, cam);
  EXPECT_EQ(d3_ActiveCamera, cam);
  EXPECT_FLOAT_EQ(d3_W.ambient[1], 200.0f);
  EXPECT_FLOAT_EQ(d3_W.phase[6].ambient[2], 200.0f);
  EXPECT_EQ(d3_UniverseChanged, 1);
  EXPECT_EQ(g_calls.rebuild_height_map, 1);  // no floor
}

// Every per-universe value goes with its universe.
TEST_F(UniverseTest, SelectionKeepsEveryValue) {
  // Each field gets its own multiple of k, so a value restored into the wrong field shows up. With
  // k = 7 the ambient light starts at 7, the light direction at 14, and the fog runs from 7 to
  // 700.
  auto fill = [](float k, tp_floor* floor) {
    for (int i = 0; i < 3; ++i) {
      d3_W.ambient[i] = k + i;
      d3_W.light_dir[i] = k * 2 + i;
    }
    for (int i = 0; i < 6; ++i) d3_W.fog_preset[i] = {static_cast<uint32_t>(k) * 16 + i, k + i, k * 10 + i};
    for (int p = 0; p < 7; ++p) {
      d3_W.phase[p].ambient[0] = k * 3 + p;
      d3_W.phase[p].light_dir[2] = k * 4 + p;
      d3_W.phase[p].fog[5].end = k * 5 + p;
    }
    d3_W.deflate = static_cast<int32_t>(k);
    d3_W.floor = floor;
    // The sky follows the floor, so one argument decides whether the universe has both or neither.
    d3_W.sky = floor ? FakeSky() : nullptr;
    d3_SetFog(k, k * 100, static_cast<uint32_t>(k) * 0x010101);
    const tp_vec pos{k, -k, k * 2}, ang{0.1f * k, 0.2f, 0.0f};
    d3_SetObjectPos(d3_W.camera, &pos);
    d3_SetObjectAngle(d3_W.camera, &ang);
  };
  // Checks the values that fill wrote with the same k. For k = 7 the fog end of 700 must also have
  // become the far plane.
  auto expect = [](float k, tp_floor* floor) {
    SCOPED_TRACE(testing::Message() << "universe value " << k);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(d3_W.ambient[i], k + i);
      EXPECT_FLOAT_EQ(d3_W.light_dir[i], k * 2 + i);
    }
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(d3_W.fog_preset[i].colour, static_cast<uint32_t>(k) * 16 + i);
      EXPECT_FLOAT_EQ(d3_W.fog_preset[i].start, k + i);
      EXPECT_FLOAT_EQ(d3_W.fog_preset[i].end, k * 10 + i);
    }
    for (int p = 0; p < 7; ++p) {
      EXPECT_FLOAT_EQ(d3_W.phase[p].ambient[0], k * 3 + p);
      EXPECT_FLOAT_EQ(d3_W.phase[p].light_dir[2], k * 4 + p);
      EXPECT_FLOAT_EQ(d3_W.phase[p].fog[5].end, k * 5 + p);
    }
    EXPECT_EQ(d3_W.deflate, static_cast<int32_t>(k));
    EXPECT_EQ(d3_W.floor, floor);
    EXPECT_EQ(d3_W.sky, floor ? FakeSky() : nullptr);
    EXPECT_FLOAT_EQ(d3_Fog.start, k);
    EXPECT_FLOAT_EQ(d3_Fog.end, k * 100);
    EXPECT_EQ(d3_Fog.colour, static_cast<uint32_t>(k) * 0x010101);
    EXPECT_EQ(d3_Fog.on, 1);
    EXPECT_FLOAT_EQ(d3_View.far_plane, k * 100);  // the fog pulls the far plane in
    // In a lambda a failed ASSERT leaves just the lambda. Here it protects the camera accesses
    // that follow.
    ASSERT_NE(d3_W.camera, nullptr);
    EXPECT_EQ(d3_ActiveCamera, d3_W.camera);
    EXPECT_FLOAT_EQ(d3_W.camera->pos.x, k);
    EXPECT_FLOAT_EQ(d3_W.camera->pos.z, k * 2);
    EXPECT_FLOAT_EQ(d3_W.camera->angles.x, 0.1f * k);
  };
  tp_d3object* cam0 = d3_W.camera;
  fill(7, FakeFloor());
  ASSERT_TRUE(d3_SelectUniverse(3, 0));
  EXPECT_NE(d3_W.camera, cam0);
  EXPECT_EQ(d3_W.floor, nullptr);
  EXPECT_EQ(d3_Fog.on, 0);
  EXPECT_FLOAT_EQ(d3_View.far_plane, 12000.0f);  // given back when the fog went off
  // Universe 3 gets other values and no floor, so anything left over from universe 0 would be
  // noticed.
  fill(9, nullptr);
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  expect(7, FakeFloor());
  EXPECT_EQ(d3_W.camera, cam0);
  EXPECT_EQ(g_calls.destroy_height_map, 1);  // universe 0 has a floor
  // A second round trip shows that leaving universe 0 stored its state again and did not disturb
  // the record of universe 3.
  ASSERT_TRUE(d3_SelectUniverse(3, 0));
  expect(9, nullptr);
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  EXPECT_EQ(d3_W.camera, cam0);
}

TEST_F(UniverseTest, ClearEmptiesTheCurrentUniverse) {
  tp_d3object* house = Top(D3_GROUP, "house");
  Child(house, D3_DUMMY, "door");
  Top(D3_GROUP, "shed");
  // Gives the record a name and sets both its marks, so the checks below can show that clearing
  // resets the record as well as the working state.
  std::snprintf(d3_Universe->name, sizeof d3_Universe->name, "town");
  d3_Universe->loaded = d3_Universe->taken = 1;
  d3_W.ambient[0] = 5;
  d3_W.fog_preset[2] = {0x123456, 10, 20};
  d3_W.phase[3].light_dir[1] = 4;
  d3_W.deflate = 3;
  d3_W.floor = FakeFloor();

  d3_ClearUniverse();
  EXPECT_EQ(Names(0), std::vector<std::string>{"MegaCam"});
  EXPECT_EQ(d3_W.camera, d3_W.first);
  EXPECT_EQ(d3_ActiveCamera, d3_W.camera);
  // The record's list pointers are null although a camera exists, because the current list is held
  // in d3_W.
  EXPECT_EQ(d3_Universe->first, nullptr);
  EXPECT_EQ(d3_Universe->last, nullptr);
  EXPECT_EQ(d3_Universe->loaded + d3_Universe->taken, 0);
  EXPECT_STREQ(d3_Universe->name, "");
  EXPECT_FLOAT_EQ(d3_W.ambient[0], 200.0f);
  EXPECT_EQ(d3_W.fog_preset[2].colour, 0u);
  EXPECT_FLOAT_EQ(d3_W.fog_preset[2].end, 0.0f);
  EXPECT_FLOAT_EQ(d3_W.phase[3].light_dir[1], 0.0f);
  EXPECT_FLOAT_EQ(d3_W.phase[3].ambient[1], 200.0f);
  EXPECT_EQ(d3_W.deflate, 0);
  EXPECT_EQ(d3_W.floor, nullptr);
  // The floor is handed to its service exactly once, and the working pointer is null afterwards.
  EXPECT_EQ(g_calls.destroyed_floors, std::vector<tp_floor*>{FakeFloor()});
  EXPECT_EQ(g_calls.delete_all_particles, 1);
}

TEST_F(UniverseTest, DeleteUniverse) {
  tp_d3object* cam0 = d3_W.camera;
  Top(D3_GROUP, "keep");
  ASSERT_TRUE(d3_SelectUniverse(2, 0));
  tp_d3object* g = Top(D3_GROUP, "gone");
  Child(g, D3_DUMMY, "gone too");
  // Universe 2 must not be current for this case. Deleting the current universe means clearing it,
  // which is tested further down.
  ASSERT_TRUE(d3_SelectUniverse(0, 0));

  EXPECT_TRUE(d3_DeleteUniverse(2));
  EXPECT_EQ(d3_CurrentUniverse, 0);
  EXPECT_EQ(d3_ActiveCamera, cam0);
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "keep"}));
  // The slot keeps its end markers: it stays counted as used.
  EXPECT_EQ(d3_Universes[2].first, &d3_ListEnd);
  EXPECT_EQ(d3_Universes[2].last, &d3_ListBegin);
  EXPECT_EQ(d3_Universes[2].camera, nullptr);
  EXPECT_EQ(g_calls.delete_all_particles, 1);

  // Deleting an unused slot succeeds and leaves it unused, so a later first selection would still
  // create a camera.
  EXPECT_TRUE(d3_DeleteUniverse(7));  // never used
  EXPECT_EQ(d3_Universes[7].first, nullptr);
  EXPECT_TRUE(d3_DeleteUniverse(0));  // the current one is cleared
  EXPECT_EQ(Names(0), std::vector<std::string>{"MegaCam"});

  // A deleted slot is selected without a new camera.
  ASSERT_TRUE(d3_SelectUniverse(2, 1));
  // The list holds nothing but its end markers, so there is no camera to activate and
  // d3_ActiveCamera becomes null.
  EXPECT_TRUE(Names(2).empty());
  EXPECT_EQ(d3_ActiveCamera, nullptr);
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
}

TEST_F(UniverseTest, MoveObjectToUniverseTakesTheSubtree) {
  tp_universe* u0 = &d3_Universes[0];
  tp_universe* u3 = &d3_Universes[3];
  tp_d3object* house = Top(D3_GROUP, "house");
  tp_d3object* door = Child(house, D3_DUMMY, "door");
  tp_d3object* knob = Child(door, D3_DUMMY, "knob");
  Top(D3_GROUP, "shed");

  struct Bad {
    tp_d3object* o;
    tp_universe *from, *to;
  };
  // The refused moves are a null object, a null source, a null target, an object that is not at
  // the top level, and one that is not in the source universe.
  const Bad bad[] = {{nullptr, u0, u3}, {house, nullptr, u3}, {house, u0, nullptr}, {door, u0, u3}, {house, u3, u0}};
  for (const Bad& b : bad) EXPECT_FALSE(d3_MoveObjectToUniverse(b.o, b.from, b.to));
  // Moving within the same universe succeeds without unlinking, so the order of the list stays.
  EXPECT_TRUE(d3_MoveObjectToUniverse(house, u0, u0));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "house", "shed"}));

  ASSERT_TRUE(d3_MoveObjectToUniverse(house, u0, u3));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "shed"}));
  EXPECT_EQ(Names(3), (std::vector<std::string>{"MegaCam", "house"}));  // a new slot gets its camera first
  for (tp_d3object* o : {house, door, knob}) EXPECT_EQ(o->universe, u3) << o->name;
  // The particle hook is called once for the moved head with its old universe, not once per
  // descendant.
  ASSERT_EQ(g_calls.bound.size(), 1u);
  EXPECT_EQ(g_calls.bound[0].first, u0);
  EXPECT_EQ(g_calls.bound[0].second, house);
  // A search without a start object covers the current universe, so the moved subtree can no
  // longer be found from here.
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "door"), nullptr);

  ASSERT_TRUE(d3_SelectUniverse(3, 0));
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "knob"), knob);
  EXPECT_EQ(house->next, &d3_ListEnd);
  EXPECT_EQ(d3_W.last, house);
  // Back again, from the current universe into one that is not.
  ASSERT_TRUE(d3_MoveObjectToUniverse(house, u3, u0));
  EXPECT_EQ(Names(3), std::vector<std::string>{"MegaCam"});
  EXPECT_EQ(d3_W.last, d3_W.first);
  // A moved object goes to the end of the list, so the house now follows the shed.
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "shed", "house"}));
  EXPECT_EQ(u0->last, house);
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  EXPECT_EQ(d3_FindObject(nullptr, D3M_ALL, nullptr, "knob"), knob);
}

// ---- view and fog ----------------------------------------------------------------

TEST_F(UniverseTest, ViewDerivedValues) {
  struct Case {
    float w, h, left, top, dist, sw, sh;
    float aspect_corr;
    int32_t vp[4];
  };
  // In the first case top 90.6 is rounded to 91, while bottom 390.6 is cut to 390. In the second,
  // 800 x 480 gives an aspect correction of 480 / 800 * 4 / 3 = 0.8, against 1 for 640 x 480.
  const Case cases[] = {
      {400, 300, 120.4f, 90.6f, 320, 640, 480, 1.0f, {120, 91, 520, 390}},
      {800, 480, 0, 0, 640, 800, 480, 0.8f, {0, 0, 800, 480}},
  };
  for (const Case& c : cases) {
    d3_SetView(c.w, c.h, c.left, c.top, 4, 8000, c.dist, c.sw, c.sh);
    EXPECT_FLOAT_EQ(d3_View.half_w, c.w / 2);
    EXPECT_FLOAT_EQ(d3_View.half_h, c.h / 2);
    EXPECT_FLOAT_EQ(d3_View.centre_x, c.left + c.w / 2);
    EXPECT_FLOAT_EQ(d3_View.centre_y, c.top + c.h / 2);
    EXPECT_FLOAT_EQ(d3_View.inv_far, 1.0f / 8000);
    EXPECT_FLOAT_EQ(d3_View.aspect_corr, c.aspect_corr);
    // The scale is negative because screen y grows downwards while y in space grows upwards. The
    // second case gives -640 * 0.8 = -512.
    EXPECT_FLOAT_EQ(d3_View.vscale, -c.dist * c.aspect_corr);
    EXPECT_EQ(d3_View.vp_left, c.vp[0]);
    EXPECT_EQ(d3_View.vp_top, c.vp[1]);
    EXPECT_EQ(d3_View.vp_right, c.vp[2]);
    EXPECT_EQ(d3_View.vp_bottom, c.vp[3]);
  }
}

TEST_F(UniverseTest, FogPullsTheFarPlaneAndGivesItBack) {
  d3_SetFog(100, 500, 0x112233);
  EXPECT_EQ(d3_Fog.on, 1);
  EXPECT_FLOAT_EQ(d3_Fog.eff_start, 100);
  EXPECT_FLOAT_EQ(d3_Fog.eff_end, 500);
  // The scale spreads 255 steps over the fog range: 255 / (500 - 100) = 0.6375. The start distance
  // is also kept squared, 100 * 100.
  EXPECT_FLOAT_EQ(d3_Fog.scale, 255.0f / 400);
  EXPECT_FLOAT_EQ(d3_Fog.start_sq, 10000);
  EXPECT_EQ(d3_Fog.colour, 0x112233u);
  EXPECT_FLOAT_EQ(d3_View.far_plane, 500);
  EXPECT_FLOAT_EQ(d3_Fog.saved_far, 12000);

  d3_SetFog(100, 30000, 0x112233);  // beyond the view: the saved plane again
  EXPECT_FLOAT_EQ(d3_View.far_plane, 12000);
  // The limit is taken from the saved plane and not from an earlier fog, so the far plane can grow
  // from 500 to 12000 and shrink again to 800.
  d3_SetFog(100, 800, 0x112233);
  EXPECT_FLOAT_EQ(d3_View.far_plane, 800);

  // Switching fog off restores the far plane but still stores the new colour.
  d3_SetFog(0, 0, 0x445566);
  EXPECT_EQ(d3_Fog.on, 0);
  EXPECT_EQ(d3_Fog.colour, 0x445566u);
  EXPECT_FLOAT_EQ(d3_View.far_plane, 12000);
  d3_SetFog(300, 200, 0);  // start not below end: off
  EXPECT_EQ(d3_Fog.on, 0);
  EXPECT_FLOAT_EQ(d3_Fog.start, 300);
}

// Distances are blended first and then scaled by the distance factor. The start is (100 + 300) / 2
// * 2 = 400 and the end (1000 + 3000) / 2 * 2 = 4000.
TEST_F(UniverseTest, BlendFog) {
  d3_W.fog_preset[1] = {0x0A1420, 100, 1000};
  d3_W.fog_preset[2] = {0x0B1F40, 300, 3000};
  d3_Fog.distance_factor = 2.0f;
  ASSERT_TRUE(d3_BlendFog(1, 2, 0.5f));
  EXPECT_FLOAT_EQ(d3_Fog.start, 400);
  EXPECT_FLOAT_EQ(d3_Fog.end, 4000);
  EXPECT_EQ(d3_Fog.colour, 0x0A1930u);  // 10.5, 25.5 and 48 rounded down
  EXPECT_EQ(d3_Fog.on, 1);
  d3_Fog.distance_factor = 1.0f;
  // A fraction of 1 gives the second preset exactly, here preset 1, without a trace of preset 2.
  ASSERT_TRUE(d3_BlendFog(2, 1, 1.0f));
  EXPECT_EQ(d3_Fog.colour, 0x0A1420u);

  struct Bad {
    int a, b;
    float f;
  };
  // Presets run from 0 to 5 and the fraction from 0 to 1. A bad preset is refused even where the
  // fraction 0 would give it no weight.
  const Bad bad[] = {{5, 6, 0.5f}, {6, 0, 0.0f}, {-1, 0, 0.0f}, {0, 1, 1.5f}, {0, 1, -0.1f}};
  for (const Bad& c : bad) EXPECT_FALSE(d3_BlendFog(c.a, c.b, c.f)) << c.a << " " << c.b << " " << c.f;
  // The refused calls left the fog of the last good blend in place.
  EXPECT_EQ(d3_Fog.colour, 0x0A1420u);
}

// ---- day phases ------------------------------------------------------------------

tp_d3object* Light(const char* name, const float intensity[7]) {
  // Each of the seven keys gets values that grow with its number, such as range 100 * k and x
  // position k, so a blended result tells which two keys it came from.
  tp_d3object* l = SpawnObject(D3_LIGHT, name);
  for (int k = 0; k < 7; ++k) {
    l->light_info->key[k].intensity = intensity[k];
    l->light_info->key[k].range = 100.0f * k;
    l->light_info->key[k].pos = {static_cast<float>(k), 0, 10.0f * k};
    l->light_info->key[k].colour[0] = 20.0f * k;
  }
  d3_LinkObjectToUniverse(l);
  return l;
}

// Starts from phase 6, the last one, so the next phase has to wrap round to 0. Halfway, the
// ambient light is (100 + 51) / 2 = 75.5.
TEST_F(UniverseTest, DayPhaseBlendsThePhaseWithTheNext) {
  d3_PhasePreset& p6 = d3_W.phase[6];
  d3_PhasePreset& p0 = d3_W.phase[0];
  for (int i = 0; i < 3; ++i) {
    p6.ambient[i] = 100;
    p0.ambient[i] = 51;
    p6.light_dir[i] = 10;
    p0.light_dir[i] = 20;
  }
  p6.fog[4] = {0x000A01, 100, 1000};
  p0.fog[4] = {0x000B02, 200, 3000};
  const float ten[7] = {10, 10, 10, 10, 10, 10, 10};
  tp_d3object* plain = Light("lamp", ten);
  // Spawned as a D3_LIGHT like the lamp, but the name "psun" turns it into a D3_PLIGHT.
  tp_d3object* par = Light("psun", ten);
  ASSERT_EQ(par->type, D3_PLIGHT);

  ASSERT_TRUE(d3_SetDayPhaseLighting(6, 0.5f, 1.0f));
  EXPECT_FLOAT_EQ(d3_W.ambient[0], 75.5f);
  EXPECT_FLOAT_EQ(d3_W.light_dir[2], 15.0f);
  EXPECT_EQ(d3_W.fog_preset[4].colour, 0x000A01u);  // 10.5 and 1.5 rounded down
  EXPECT_FLOAT_EQ(d3_W.fog_preset[4].start, 150);
  EXPECT_FLOAT_EQ(d3_W.fog_preset[4].end, 2000);
  // Key 6 has range 600 and key 0 has range 0, so the middle is 300. The x position goes from 6 to
  // 0 in the same way and gives 3.
  EXPECT_FLOAT_EQ(plain->light[0], 300.0f);  // range of keys 6 and 0
  EXPECT_FLOAT_EQ(plain->pos.x, 3.0f);
  EXPECT_EQ(g_calls.update_lighting, 1);
  EXPECT_EQ(g_calls.sky_phase, 0);  // no sky

  d3_W.sky = FakeSky();
  ASSERT_TRUE(d3_SetDayPhaseLighting(6, 0.5f, 2.0f));
  // The brightness 2 doubles the blended 75.5. The plain light below keeps its intensity of 10,
  // while the p-light rises to 20.
  EXPECT_FLOAT_EQ(d3_W.ambient[0], 151.0f);
  EXPECT_FLOAT_EQ(par->light[1], 20.0f);  // p-lights take the brightness
  EXPECT_FLOAT_EQ(plain->light[1], 10.0f);
  EXPECT_EQ(g_calls.sky_phase, 1);
  EXPECT_EQ(g_calls.sky_phase_arg, 6);
  EXPECT_FLOAT_EQ(g_calls.sky_fraction, 0.5f);

  ASSERT_TRUE(d3_SetDayPhaseLighting(6, 1.0f, 1.0f));  // the end of phase 6 is phase 0
  EXPECT_FLOAT_EQ(plain->pos.x, 0.0f);
  // Phases end at 6 and the fraction must lie within 0 and 1.
  EXPECT_FALSE(d3_SetDayPhaseLighting(7, 0, 1));
  EXPECT_FALSE(d3_SetDayPhaseLighting(0, 1.1f, 1));
  EXPECT_FALSE(d3_SetDayPhaseLighting(0, -0.1f, 1));
}

TEST_F(UniverseTest, LightPhaseSwitchesAtHalfTime) {
  struct Case {
    int type;
    float prev, cur, next, f, intensity;
  };
  // A D3_LIGHT blends its intensity only if the previous, current and next keys are lit: 10 to 20
  // at 0.25 gives 12.5. Going from or to an unlit key it jumps at 0.5. If just the previous key is
  // dark, the current value 10 holds at 0.25.
  const Case cases[] = {
      {D3_LIGHT, 4, 10, 20, 0.25f, 12.5f},  // all three lit: blended
      {D3_LIGHT, 4, 0, 20, 0.4f, 0.0f},     // switches on at half time
      {D3_LIGHT, 4, 0, 20, 0.5f, 20.0f},
      {D3_LIGHT, 4, 10, 0, 0.4f, 10.0f},    // and off
      {D3_LIGHT, 4, 10, 0, 0.6f, 0.0f},
      {D3_LIGHT, 0, 10, 20, 0.25f, 10.0f},  // the previous key unlit: no blend
      {D3_SLIGHT, 0, 0, 20, 0.25f, 5.0f},   // s-lights always blend
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << ": " << c.prev << " " << c.cur << " " << c.next << " at " << c.f);
    // The name is chosen to suit the type, since spawning can change a light's type by its name.
    // The assertion below makes sure of it.
    tp_d3object* l = SpawnObject(c.type, c.type == D3_SLIGHT ? "sun" : "lamp");
    ASSERT_EQ(l->type, c.type);
    l->light_info->key[1].intensity = c.prev;
    l->light_info->key[2].intensity = c.cur;
    l->light_info->key[3].intensity = c.next;
    l->light_info->key[2].pos = {0, 0, 0};
    l->light_info->key[3].pos = {10, 20, 30};
    l->light_info->key[3].attenuation = 2.0f;
    ASSERT_TRUE(d3_SetLightPhase(l, 2, c.f));
    EXPECT_FLOAT_EQ(l->light[1], c.intensity);
    // Position and attenuation are blended in every row, also where the intensity jumps. At 0.25
    // the y position is 20 * 0.25 = 5.
    EXPECT_FLOAT_EQ(l->pos.y, 20 * c.f);
    EXPECT_FLOAT_EQ(l->light[2], 2 * c.f);
    // These lights were not linked to a universe, so the test has to dispose of them itself.
    d3_DisposeObject(l);
  }

  // The day-phase shift moves into the next phase, or back into the previous one.
  tp_d3object* l = SpawnObject(D3_LIGHT, "lamp");
  for (int k = 0; k < 7; ++k) l->light_info->key[k].pos = {static_cast<float>(k), 0, 0};
  // The shift is added to the time: 0.75 + 0.5 = 1.25 passes the end of phase 6 and lands in phase
  // 0 at 0.25.
  l->light_info->phase_shift = 0.5f;
  ASSERT_TRUE(d3_SetLightPhase(l, 6, 0.75f));
  EXPECT_FLOAT_EQ(l->pos.x, 0.25f);  // phase 0 to 1 at 0.25
  // Here 0.25 - 0.5 = -0.25 falls back from phase 0 into phase 6 at 0.75, so x is 6 - 4.5 = 1.5.
  l->light_info->phase_shift = -0.5f;
  ASSERT_TRUE(d3_SetLightPhase(l, 0, 0.25f));
  EXPECT_FLOAT_EQ(l->pos.x, 6.0f - 6.0f * 0.75f);  // phase 6 to 0 at 0.75

  tp_d3object* g = SpawnObject(D3_GROUP, "g");
  // Refused are a null object, a phase beyond 6, a fraction above 1, and an object that is not a
  // light.
  EXPECT_FALSE(d3_SetLightPhase(nullptr, 0, 0));
  EXPECT_FALSE(d3_SetLightPhase(l, 7, 0));
  EXPECT_FALSE(d3_SetLightPhase(l, 0, 1.5f));
  EXPECT_FALSE(d3_SetLightPhase(g, 0, 0));
  d3_DisposeObject(l);
  d3_DisposeObject(g);
}

// ---- finding and showing ---------------------------------------------------------

TEST_F(UniverseTest, FindObjectRules) {
  tp_d3object* house = Top(D3_GROUP, "house");
  tp_d3object* hidden_door = Child(house, D3_DUMMY, "!door");
  tp_d3object* window = Child(house, D3_DUMMY, "Window");
  tp_d3object* shed = Top(D3_GROUP, "shed");
  tp_d3object* shed_door = Child(shed, D3_DUMMY, "door");

  struct Case {
    tp_d3object* start;
    int mask;
    tp_d3object* obj;
    const char* name;
    bool no_case;
    tp_d3object* expect;
  };
  // A leading '!' is skipped in the stored name but not in the wanted one, so "door" finds "!door"
  // while "!door" finds nothing. If both an object and a name are given, both must match. A start
  // object limits the search to itself and what lies below it.
  const Case cases[] = {
      {nullptr, D3M_ALL, nullptr, "door", false, hidden_door},  // the '!' is ignored
      {shed, D3M_ALL, nullptr, "door", false, shed_door},
      {hidden_door, D3M_ALL, nullptr, "Window", false, nullptr},  // never the start's siblings
      {nullptr, D3M_ALL, nullptr, "WINDOW", false, nullptr},
      {nullptr, D3M_ALL, nullptr, "WINDOW", true, window},
      {nullptr, D3M_ALL, window, nullptr, false, window},
      {nullptr, D3M_ALL, window, "door", false, nullptr},
      {nullptr, D3M_ALL, shed_door, "door", false, shed_door},
      {nullptr, D3M_ALL, nullptr, "!door", false, nullptr},
      {nullptr, D3M_GROUP, nullptr, "door", false, nullptr},
      {nullptr, D3M_GROUP, nullptr, "shed", false, shed},
      {nullptr, D3M_ALL, nullptr, nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.start ? c.start->name : "-") << " " << (c.name ? c.name : "-"));
    tp_d3object* r = c.no_case ? d3_FindObjectNoCase(c.start, c.mask, c.obj, c.name)
                               : d3_FindObject(c.start, c.mask, c.obj, c.name);
    EXPECT_EQ(r, c.expect);
  }
  // A search that starts inside the tree must leave the sibling links intact, or later walks would
  // lose objects.
  EXPECT_EQ(hidden_door->next, window);  // the start's links are as they were
  EXPECT_EQ(shed->next, &d3_ListEnd);
}

TEST_F(UniverseTest, ShowAndHide) {
  tp_d3object* house = Top(D3_GROUP, "house");
  tp_d3object* door = Child(house, D3_DUMMY, "!door");
  tp_d3object* lamp = Child(house, D3_LIGHT, "!lamp");
  tp_d3object* flicker = Child(house, D3_RLIGHT, "rlamp");
  ASSERT_EQ(flicker->type, D3_RLIGHT);
  tp_d3object* shed = Top(D3_GROUP, "shed");

  EXPECT_FALSE(d3_ShowObject(nullptr, 1));
  EXPECT_FALSE(d3_ShowObjectTree(nullptr, 1));
  EXPECT_TRUE(d3_ShowObject(door, 1));  // not hidden: nothing changes, not even the name
  EXPECT_STREQ(door->name, "!door");
  EXPECT_EQ(door->type, D3_DUMMY);

  // Hiding replaces the type with D3_HIDDEN and parks the real one. Hiding again must not park
  // D3_HIDDEN, because the original type could then not be restored.
  EXPECT_TRUE(d3_ShowObject(lamp, 0));
  EXPECT_EQ(lamp->type, D3_HIDDEN);
  EXPECT_EQ(lamp->parked_type, D3_LIGHT);
  EXPECT_STREQ(lamp->name, "!lamp");
  EXPECT_TRUE(d3_ShowObject(lamp, 0));  // hiding twice keeps the parked type
  EXPECT_EQ(lamp->parked_type, D3_LIGHT);
  EXPECT_TRUE(d3_ShowObject(lamp, 1));
  EXPECT_EQ(lamp->type, D3_LIGHT);
  // Showing a hidden object also drops the '!' from its name. Hiding did not put it back or remove
  // it.
  EXPECT_STREQ(lamp->name, "lamp");
  // The count of 1 comes from showing the lamp. Hiding it did not update the lighting.
  EXPECT_EQ(g_calls.update_lighting, 1);

  EXPECT_TRUE(d3_ShowObjectTree(house, 0));
  for (tp_d3object* o : {house, door, lamp, flicker}) EXPECT_EQ(o->type, D3_HIDDEN) << o->name;
  EXPECT_EQ(shed->type, D3_GROUP);  // not the siblings
  EXPECT_TRUE(d3_ShowObjectTree(house, 1));
  EXPECT_EQ(house->type, D3_GROUP);
  EXPECT_EQ(door->type, D3_DUMMY);
  EXPECT_STREQ(door->name, "door");
  EXPECT_EQ(flicker->type, D3_RLIGHT);
  // Showing the tree updates the lighting once for the whole subtree, and hiding it did not add to
  // the count.
  EXPECT_EQ(g_calls.update_lighting, 2);

  d3_ShowObjectTree(flicker, 0);
  d3_ShowObjectTree(flicker, 1);  // an r-light alone does not relight the tree
  EXPECT_EQ(g_calls.update_lighting, 2);
}

// ---- view geometry ----------------------------------------------------------------
// The engine's default view: 640 x 480, projection distance 512, aspect
// correction 1, centre (320, 240); MegaCam at (0, 0, -256) looking along +z.

TEST_F(UniverseTest, PickAndRectOfDummies) {
  tp_d3object* g = Top(D3_GROUP, "group");
  // The camera is at z = -256, so this point is 512 away. That equals the projection distance, so
  // one unit covers one pixel at this depth.
  tp_d3object* a = Child(g, D3_DUMMY, "a", {0, 0, 256});  // screen (320, 240), radius 10
  a->radius = 10;
  a->group_mask = 1;
  tp_d3object* b = Child(g, D3_DUMMY, "b", {30, 0, 256});  // screen (350, 240), radius 40
  b->radius = 40;
  b->group_mask = 2;

  struct Case {
    float x, y;
    int types, groups;
    tp_d3object* expect;
  };
  // The point (326, 240) is 6 pixels from a and 24 from b, inside both radii, so a wins. At 345
  // the distance to a is 25, beyond its radius of 10. The group mask 2 leaves b as the only
  // candidate.
  const Case cases[] = {
      {326, 240, D3M_ALL, 0, a},  // both under the point: the nearer centre
      {345, 240, D3M_ALL, 0, b},
      {326, 240, D3M_ALL, 2, b},
      {326, 240, D3M_GROUP, 0, nullptr},
      {100, 100, D3M_ALL, 0, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(d3_PickObject(c.x, c.y, c.types, c.groups), c.expect) << c.x << "," << c.y;

  int32_t r[4];
  ASSERT_TRUE(d3_GetObjectScreenRect(a, r));
  // The rectangle of a dummy reaches half its radius to each side: 320 - 5 and 320 + 5 for radius
  // 10.
  EXPECT_EQ(r[0], 315);
  EXPECT_EQ(r[1], 235);
  EXPECT_EQ(r[2], 325);
  EXPECT_EQ(r[3], 245);
  // This lies 344 units behind the camera, so there is nothing to project and the call fails.
  const tp_vec behind{0, 0, -600};
  d3_SetObjectPos(a, &behind);
  EXPECT_FALSE(d3_GetObjectScreenRect(a, r));
  EXPECT_FALSE(d3_GetObjectScreenRect(nullptr, r));
}

// A quad model built in memory: 200 x 200 in the object's x-y plane, u to
// the right, v downwards; one material.
struct Quad {
  // The model points into the other members of this struct, so a Quad must stay where it was built
  // and must not be copied.
  tp_stockobject s{};
  tp_vec pos[4] = {{-100, -100, 0}, {100, -100, 0}, {-100, 100, 0}, {100, 100, 0}};
  // The two triangles share the diagonal from corner 1 at the lower right to corner 2 at the upper
  // left.
  uint16_t idx[6] = {0, 1, 2, 1, 3, 2};
  int32_t mat[2] = {0, 0};
  // One u, v pair for each of the six triangle corners, in the order of idx. Corner 0 at the lower
  // left has (0, 1), because v runs downwards.
  float uv[12] = {0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0};
  tp_texture tex{};
  tp_texture* stock_tex[1] = {&tex};
  // Two entries for a single material, one for each half of the instance table.
  tp_texture* inst_tex[2] = {&tex, &tex};

  Quad() {
    std::snprintf(s.name, sizeof s.name, "quad");
    s.positions = pos;
    s.indices = idx;
    s.poly_material = mat;
    s.poly_uv = uv;
    s.point_count = 4;
    s.poly_count = 2;
    s.texture_count = 1;
    s.texset_count = 1;
    s.textures = stock_tex;
    s.corners = d3_TransformBoxCorners;
    // Bit 0 of i picks the sign of x and bit 1 that of y. z is 0, so the box is flat and its
    // corners come in equal pairs.
    for (int i = 0; i < 8; ++i) s.corner[i] = {(i & 1) ? 100.0f : -100.0f, (i & 2) ? 100.0f : -100.0f, 0.0f};
    std::snprintf(tex.name, sizeof tex.name, "sign");
    tex.refs = 1;
  }
  // A linked mesh object showing the quad, visible in the last frame. Its
  // instance lies outside the instances in use, so disposal leaves it alone.
  tp_d3object* Object(tp_vec at, tp_vec angles = {0, 0, 0}) {
    tp_d3object* o = SpawnObject(D3_MESH, "quad");
    AddObjectDrawData(o);
    tp_meshinstance& mi = o->draw->inst[0];
    mi.stock = &s;
    mi.point_count = 4;
    mi.poly_count = 2;
    mi.textures = inst_tex;
    mi.transparency = 255;
    o->cur_inst = &mi;
    o->draw->visibility = 0;
    d3_SetObjectPos(o, &at);
    d3_SetObjectAngle(o, &angles);
    d3_LinkObjectToUniverse(o);
    return o;
  }
  // Must be called before the Quad goes out of scope. The linked object lives until the engine
  // shuts down and would otherwise keep pointers into the finished test's stack.
  static void Forget(tp_d3object* o) {
    o->draw->inst[0] = tp_meshinstance{};
    o->cur_inst = nullptr;
  }
};

TEST_F(UniverseTest, PickPrefersTheLowerTypeAtEqualDistance) {
  Quad q;
  tp_d3object* mesh = q.Object({0, 0, 256});  // centre on screen (320, 240), radius 100 * sqrt 2
  tp_d3object* g = Top(D3_GROUP, "group");
  tp_d3object* dummy = Child(g, D3_DUMMY, "d", {0, 0, 256});
  dummy->radius = 10;
  // Both objects are centred at (320, 240), 2 pixels from the point, so the distance cannot decide
  // and the type does.
  EXPECT_EQ(d3_PickObject(322, 240, D3M_ALL, 0), dummy);
  // At 70 pixels the point is outside the dummy's radius of 10 but within the mesh's radius of
  // about 141.
  EXPECT_EQ(d3_PickObject(390, 240, D3M_ALL, 0), mesh);  // outside the dummy's screen radius
  mesh->draw->visibility = D3VIS_HIDDEN;  // not seen in the last frame
  EXPECT_EQ(d3_PickObject(390, 240, D3M_ALL, 0), nullptr);
  Quad::Forget(mesh);
}

TEST_F(UniverseTest, ScreenRectOfAMeshIsLimitedToTheViewport) {
  Quad q;
  tp_d3object* mesh = q.Object({0, 0, 256});
  int32_t r[4];
  ASSERT_TRUE(d3_GetObjectScreenRect(mesh, r));
  // At this depth one unit is one pixel, so the quad covers 100 pixels to each side of the centre
  // (320, 240).
  EXPECT_EQ(r[0], 220);
  EXPECT_EQ(r[1], 140);
  EXPECT_EQ(r[2], 420);
  EXPECT_EQ(r[3], 340);
  // The centre moves to x = 320 + 300 = 620 and y = 240 - 250 = -10. The rectangle is then cut at
  // the top edge 0 and at the last column 639.
  const tp_vec right{300, 250, 256};  // screen x 520 .. 720, y -110 .. 90
  d3_SetObjectPos(mesh, &right);
  ASSERT_TRUE(d3_GetObjectScreenRect(mesh, r));
  EXPECT_EQ(r[0], 520);
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 639);
  EXPECT_EQ(r[3], 90);
  mesh->draw->visibility = D3VIS_HIDDEN;
  // A mesh not seen in the last frame has no screen rectangle, even though its position would give
  // one.
  EXPECT_FALSE(d3_GetObjectScreenRect(mesh, r));
  Quad::Forget(mesh);
}

TEST_F(UniverseTest, ScreenPointToTexture) {
  Quad q;
  tp_texture other{};
  float u = -1, v = -1;
  EXPECT_FALSE(d3_ScreenPointToTexture(&q.tex, 320, 240, &u, &v));  // no object shows it yet
  tp_d3object* mesh = q.Object({0, 0, 256});  // screen x 220 .. 420, y 140 .. 340

  struct Case {
    float x, y;
    bool hit;
    float u, v;
  };
  // For the untilted quad u is (x - 220) / 200 and v is (y - 140) / 200. The point (370, 190)
  // gives 0.75 and 0.25.
  const Case cases[] = {
      {320, 240, true, 0.5f, 0.5f},
      {370, 190, true, 0.75f, 0.25f},  // one triangle
      {250, 320, true, 0.15f, 0.9f},   // the other
      {221, 339, true, 0.005f, 0.995f},
      {430, 240, false, 0, 0},
      {320, 100, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    ASSERT_EQ(d3_ScreenPointToTexture(&q.tex, c.x, c.y, &u, &v), c.hit);
    // A miss has no texture point to compare, so the values of u and v are not looked at.
    if (!c.hit) continue;
    EXPECT_NEAR(u, c.u, 1e-4f);
    EXPECT_NEAR(v, c.v, 1e-4f);
  }
  // The point lies on the quad, but the quad does not use this texture.
  EXPECT_FALSE(d3_ScreenPointToTexture(&other, 320, 240, &u, &v));

  // Turned away from the camera: the texture point of a projected point of
  // the quad comes back.
  const tp_vec tilt{0.6f, 0.3f, 0.0f};
  d3_SetObjectAngle(mesh, &tilt);
  const float probes[][2] = {{0.3f, 0.6f}, {0.8f, 0.2f}, {0.5f, 0.5f}};
  for (const auto& p : probes) {
    SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
    // Inverts the quad's texture mapping: u = 0.3 and v = 0.6 give the local point (-40, -20, 0).
    const tp_vec local{-100 + 200 * p[0], 100 - 200 * p[1], 0};
    tp_vec cam;
    // The point goes from object space to the world and then into the camera's space, reusing cam
    // for input and output. The line below projects it with the default distance 512 and centre
    // (320, 240).
    d3_LocalPointToWorld(mesh, &local, &cam);
    d3_ObjectPointToCamera(d3_ActiveCamera, d3_ActiveCamera, &cam, &cam);
    const float sx = 512 * cam.x / cam.z + 320, sy = -512 * cam.y / cam.z + 240;
    ASSERT_TRUE(d3_ScreenPointToTexture(&q.tex, sx, sy, &u, &v));
    EXPECT_NEAR(u, p[0], 1e-3f);
    EXPECT_NEAR(v, p[1], 1e-3f);
  }
  Quad::Forget(mesh);
}

// ---- texture sets ----------------------------------------------------------------

TEST_F(UniverseTest, SelectTextureSet) {
  // Errors are sent to message boxes, and the hook catches their text, so the wording can be
  // checked without a window.
  err_Open([] {}, nullptr, nullptr, ERR_MSGBOXES);
  pl_SetMessageBoxHook(Capture);
  g_boxes.clear();

  tp_texture wall{}, roof{};
  std::snprintf(wall.name, sizeof wall.name, "wall");
  std::snprintf(roof.name, sizeof roof.name, "roof");
  wall.refs = roof.refs = 2;
  wall.material = 0x20000 | 0x0380FF;
  wall.flags = TS_ENVMAP | TS_TWOSIDED;
  wall.speed = 3;
  wall.option_a = 5;
  wall.option_b = 2;
  // Indexed by set, material and character. Set 1 leaves the name of the second material empty,
  // and set 2 asks for one that FakeAdd refuses.
  char names[3][2][64] = {{"wall", "roof"}, {"wall_b", ""}, {"wall_c", "missing"}};
  tp_stockobject s{};
  std::snprintf(s.name, sizeof s.name, "hut");
  s.texture_count = 2;
  s.texset_count = 3;
  s.texture_names = &names[0][0];
  // The table repeats the two materials in its second half, so a replacement has to appear at
  // index i and at i + 2.
  tp_texture* table[4] = {&wall, &roof, &wall, &roof};
  // Kept on the stack and apart from the object's own draw data, so disposing of the object does
  // not touch it.
  tp_meshinstance mi{};
  mi.stock = &s;
  mi.textures = table;
  tp_d3object* o = SpawnObject(D3_MESH, "hut");
  AddObjectDrawData(o);

  EXPECT_FALSE(SelectTextureSet(nullptr, &mi, 1, 0));
  EXPECT_FALSE(SelectTextureSet(o, nullptr, 1, 0));
  EXPECT_TRUE(SelectTextureSet(o, &mi, 0, 0));  // already in use
  // Cleared so that the check below can show that even a refused selection marks the object as
  // moved.
  o->flags_a = 0;
  EXPECT_FALSE(SelectTextureSet(o, &mi, 3, 0));  // beyond the sets: nothing changes
  EXPECT_EQ(o->flags_a & D3FA_MOVED, D3FA_MOVED);
  EXPECT_EQ(mi.texture_set, 0);
  EXPECT_TRUE(g_calls.added.empty());

  ASSERT_TRUE(SelectTextureSet(o, &mi, 1, 1));
  EXPECT_EQ(mi.texture_set, 1);
  ASSERT_EQ(g_calls.added, std::vector<std::string>{"wall_b"});  // an empty name keeps the texture
  EXPECT_EQ(g_calls.add_material, wall.material);
  // The flags are rebuilt from the old texture: environment map 1, two-sided 2, speed 3 shifted by
  // 2 makes 12, together 15. The options give 5 + 32 = 37. The replacement thus keeps the old
  // properties.
  EXPECT_EQ(g_calls.add_flags, 0x01 | 0x02 | (3 << 2));
  EXPECT_EQ(g_calls.add_options, 5 | (2 << 4));
  tp_texture* wall_b = &g_new_textures[0];
  EXPECT_EQ(table[0], wall_b);
  EXPECT_EQ(table[2], wall_b);
  EXPECT_EQ(table[1], &roof);
  EXPECT_EQ(g_calls.uploaded, std::vector<tp_texture*>{wall_b});
  // The old texture stood in two table entries but is released once, in step with one reference
  // per material.
  EXPECT_EQ(g_calls.released, std::vector<tp_texture*>{&wall});

  // A texture that cannot be had: that material keeps its texture, the others change.
  g_calls.released.clear();
  EXPECT_FALSE(SelectTextureSet(o, &mi, 2, 0));
  // The set number moves on although the call reports failure, because the materials that could be
  // replaced already show the new set.
  EXPECT_EQ(mi.texture_set, 2);
  EXPECT_STREQ(table[0]->name, "wall_c");
  EXPECT_EQ(table[1], &roof);
  EXPECT_EQ(table[3], &roof);
  EXPECT_EQ(g_calls.released, std::vector<tp_texture*>{wall_b});
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "SelectTextureSet: cannot replace roof with missing (new not found) in hut");

  d3_DisposeObject(o);
  // The hook is taken out before the error module closes, so later tests do not write into
  // g_boxes.
  pl_SetMessageBoxHook(nullptr);
  err_Close();
}

// ---- creating, killing and replacing ---------------------------------------------

tp_texture g_plank, g_iron;  // outlive the test: the cache releases them at close

TEST_F(UniverseTest, CreateObject) {
  // Global, so the counts of an earlier run have to be wiped before the model takes its reference.
  g_plank = tp_texture{};
  g_plank.refs = 1;
  ASSERT_NE(d3_fixture::AddCubeModel("crate", 10, &g_plank, false), nullptr);
  tp_d3object* cart = Top(D3_GROUP, "cart");
  const m_Totals before = m_GetTotals();
  const tp_vec pos{1, 2, 3}, ang{0, 0.5f, 0};

  // The failures are an unknown model at the top level, the same below a parent, and no model name
  // at all. The block count then shows that a half-built object was freed again.
  EXPECT_EQ(d3_CreateObject(nullptr, &pos, &ang, "nowhere"), nullptr);
  EXPECT_EQ(d3_CreateObject(cart, &pos, &ang, "nowhere"), nullptr);
  EXPECT_EQ(d3_CreateObject(nullptr, &pos, &ang, nullptr), nullptr);
  EXPECT_EQ(m_GetTotals().cur_blocks, before.cur_blocks);  // nothing left behind
  EXPECT_EQ(cart->child, nullptr);
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "cart"}));

  tp_d3object* top = d3_CreateObject(nullptr, &pos, &ang, "crate");
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->type, D3_MESH);
  EXPECT_STREQ(top->name, "crate");
  EXPECT_EQ(top->draw->inst[0].stock, d3_FindStockObject("crate"));
  EXPECT_FLOAT_EQ(top->pos.z, 3);
  EXPECT_FLOAT_EQ(top->angles.y, 0.5f);
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "cart", "crate"}));
  // Creating the object uploads its texture, so that it can be drawn in the next frame.
  EXPECT_EQ(g_calls.uploaded, std::vector<tp_texture*>{&g_plank});

  tp_d3object* first = d3_CreateObject(cart, &pos, &ang, "crate");
  tp_d3object* second = d3_CreateObject(cart, nullptr, nullptr, "crate");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(cart->child, first);  // children in order, not in the top-level list
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->parent, cart);
  EXPECT_EQ(Names(0).size(), 3u);

  EXPECT_FALSE(d3_KillObject(nullptr));
  // Killing the first child makes its sibling the new head of the parent's child list.
  EXPECT_TRUE(d3_KillObject(first));
  EXPECT_EQ(cart->child, second);
  EXPECT_TRUE(d3_KillObject(top));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "cart"}));
  // Killing the active camera must also clear d3_ActiveCamera, which would otherwise point at a
  // freed object.
  EXPECT_TRUE(d3_KillObject(d3_ActiveCamera));
  EXPECT_EQ(d3_ActiveCamera, nullptr);
  EXPECT_EQ(Names(0), std::vector<std::string>{"cart"});
}

TEST_F(UniverseTest, ReplaceObjectModel) {
  g_plank = tp_texture{};
  g_iron = tp_texture{};
  g_plank.refs = g_iron.refs = 1;
  ASSERT_NE(d3_fixture::AddCubeModel("crate", 10, &g_plank, false), nullptr);
  ASSERT_NE(d3_fixture::AddCubeModel("barrel", 20, &g_iron, false), nullptr);
  int upload_all = 0;
  // The hook cannot capture the local counter, so it reaches it through a static pointer that is
  // set anew on each run.
  static int* counter;
  counter = &upload_all;
  d3_Svc.UploadAllTextures = [](d3_Progress) { ++*counter; };

  const tp_vec pos{0, 0, 100};
  tp_d3object* o = d3_CreateObject(nullptr, &pos, nullptr, "crate");
  ASSERT_NE(o, nullptr);
  // This child uses the same model. Both references to "crate" have to go before the model can
  // leave the cache.
  d3_CreateObject(o, nullptr, nullptr, "crate");
  Child(o, D3_DUMMY, "handle");
  Top(D3_GROUP, "after");

  EXPECT_FALSE(d3_ReplaceObjectModel(nullptr, "barrel"));
  ASSERT_TRUE(d3_ReplaceObjectModel(o, "barrel"));
  EXPECT_EQ(o->child, nullptr);  // the children went with the old model
  EXPECT_EQ(o->draw->inst[0].stock, d3_FindStockObject("barrel"));
  EXPECT_EQ(o->cur_inst, &o->draw->inst[0]);
  EXPECT_EQ(d3_FindStockObject("crate"), nullptr);  // its last reference went
  EXPECT_EQ(upload_all, 1);
  // The object keeps its name, its place in the list and its position. Only the model and the
  // children are replaced.
  EXPECT_EQ(Names(0), (std::vector<std::string>{"MegaCam", "crate", "after"}));
  EXPECT_FLOAT_EQ(o->pos.z, 100);

  // The old model is released although the new one cannot be found, so after a failure the object
  // is left without either.
  EXPECT_FALSE(d3_ReplaceObjectModel(o, "nowhere"));  // the object stays, without a model
  EXPECT_EQ(Names(0).size(), 3u);
  EXPECT_EQ(d3_FindStockObject("barrel"), nullptr);
}

// ---- transforms ------------------------------------------------------------------

TEST_F(UniverseTest, AngleToPoint) {
  tp_d3object* g = Top(D3_GROUP, "walker");
  struct Case {
    float yaw;
    tp_vec point;
    float angle;
  };
  // The result is the turn from the object's heading to the point. Yaw 0 faces +z and positive yaw
  // turns towards -x. With yaw pi / 2 a point at +z needs a turn of -pi / 2.
  const Case cases[] = {
      {0, {0, 0, 10}, 0},
      {0, {1, 5, 1}, -kPi / 4},  // heights do not count
      {0, {-1, 0, 1}, kPi / 4},
      {0, {0, 0, -5}, kPi},
      {kPi / 2, {-3, 0, 0}, 0},  // a quarter turn faces -x
      {kPi / 2, {0, 0, 4}, -kPi / 2},
  };
  for (const Case& c : cases) {
    const tp_vec a{0, c.yaw, 0};
    d3_SetObjectAngle(g, &a);
    EXPECT_NEAR(d3_AngleToPoint(g, &c.point), c.angle, 1e-4f) << c.yaw << " " << c.point.x << "," << c.point.z;
  }
}

TEST_F(UniverseTest, ReparentKeepsTheWorldPlacement) {
  tp_d3object* parent = Top(D3_GROUP, "cart");
  // The parent stands at x = 10, turned by a quarter. The world point (10, 0, 1) is one unit along
  // z from it, which becomes (1, 0, 0) in the parent's space.
  const tp_vec ppos{10, 0, 0}, pang{0, kPi / 2, 0};
  d3_SetObjectPos(parent, &ppos);
  d3_SetObjectAngle(parent, &pang);
  tp_d3object* box = Top(D3_GROUP, "box");
  const tp_vec bpos{10, 0, 1}, bang{0, 0.3f, 0};
  d3_SetObjectPos(box, &bpos);
  d3_SetObjectAngle(box, &bang);
  const float zero[7] = {};
  tp_d3object* lamp = Light("lamp", zero);
  // A light's keys hold placements of their own, so they have to be converted along with the
  // object. Otherwise the next phase change would move the light to a wrong place.
  lamp->light_info->key[2].pos = {10, 0, 1};
  lamp->light_info->key[2].angles = {0, 0.3f, 0};

  EXPECT_FALSE(d3_ReparentObject(nullptr, parent));
  EXPECT_FALSE(d3_ReparentObject(parent, parent));
  ASSERT_TRUE(d3_ReparentObject(box, parent));
  EXPECT_EQ(box->parent, parent);
  EXPECT_NEAR(box->pos.x, 1, 1e-4f);
  EXPECT_NEAR(box->pos.z, 0, 1e-4f);
  // Both turns are about the y axis, so the local angle is simply the world angle less the
  // parent's: 0.3 - pi / 2.
  EXPECT_NEAR(box->angles.y, 0.3f - kPi / 2, 1e-4f);
  tp_vec w;
  // Converts the new local position back through the parent and must give the original world
  // point.
  d3_ObjectPointToWorld(box, &box->pos, &w);
  EXPECT_NEAR(w.x, 10, 1e-4f);
  EXPECT_NEAR(w.z, 1, 1e-4f);
  EXPECT_TRUE(d3_ReparentObject(box, parent));       // already there
  // Putting an object below its own child would close a loop in the tree, so the call is refused
  // and the parent link stays null.
  EXPECT_FALSE(d3_ReparentObject(parent, box));      // never under its own descendant
  EXPECT_EQ(parent->parent, nullptr);

  ASSERT_TRUE(d3_ReparentObject(lamp, parent));
  EXPECT_NEAR(lamp->light_info->key[2].pos.x, 1, 1e-4f);
  EXPECT_NEAR(lamp->light_info->key[2].pos.z, 0, 1e-4f);
  EXPECT_NEAR(lamp->light_info->key[2].angles.y, 0.3f - kPi / 2, 1e-4f);

  ASSERT_TRUE(d3_ReparentObject(box, nullptr));
  EXPECT_EQ(box->parent, nullptr);
  // Moving back to the top level restores the first world values, so the two conversions cancel
  // out.
  EXPECT_NEAR(box->pos.x, 10, 1e-4f);
  EXPECT_NEAR(box->pos.z, 1, 1e-4f);
  EXPECT_NEAR(box->angles.y, 0.3f, 1e-4f);
  EXPECT_NE(d3_FindObject(nullptr, D3M_GROUP, box, nullptr), nullptr);  // linked at the top again

  // A camera keeps its angles (it stores the inverse rotation).
  tp_d3object* cam = d3_W.camera;
  const tp_vec cang{0.2f, 0.4f, 0};
  d3_SetObjectAngle(cam, &cang);
  tp_d3object* rig = Top(D3_GROUP, "rig");
  ASSERT_TRUE(d3_ReparentObject(cam, rig));
  EXPECT_NEAR(cam->angles.x, 0.2f, 1e-4f);
  EXPECT_NEAR(cam->angles.y, 0.4f, 1e-4f);
}

TEST_F(UniverseTest, SetObjectWorldTransformUnderARotatedParent) {
  tp_d3object* parent = Top(D3_GROUP, "cart");
  const tp_vec ppos{10, 0, 0}, pang{0, kPi / 2, 0};
  d3_SetObjectPos(parent, &ppos);
  d3_SetObjectAngle(parent, &pang);
  tp_d3object* c = Child(parent, D3_DUMMY, "c");
  const tp_vec wpos{10, 0, 1};
  tp_matrix wrot;
  // Of the world yaw pi / 2 + 0.25, the parent supplies pi / 2 and the child is left with 0.25.
  // The position is converted as in the reparenting test.
  const tp_vec wang{0, kPi / 2 + 0.25f, 0};
  d3_MatrixFromAngles(&wang, &wrot);
  d3_SetObjectWorldTransform(c, &wpos, &wrot);
  EXPECT_NEAR(c->pos.x, 1, 1e-4f);
  EXPECT_NEAR(c->pos.z, 0, 1e-4f);
  EXPECT_NEAR(c->angles.y, 0.25f, 1e-4f);
}

}  // namespace
