// The town camera over a hand-laid walk grid, the room views of a room
// camera, and the room change with its way back over the sample smithy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "d3sm.h"
#include "d3snd.h"
#include "d3t.h"
#include "d2_input.h"
#include "err_capture.h"
#include "gm.h"
#include "inp.h"
#include "lc_location.h"
#include "main_state.h"
#include "menu_options.h"
#include "sv_box.h"
#include "shp.h"
#include "sv.h"
#include "sv_camera.h"
#include "sv_pick.h"
#include "sv_room.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "view_display.h"
#include "zt_paths.h"

namespace {

// Index into inp_state.key for the one arrow key that the edge test holds down.
enum : int { KEY_LEFT = 203 };

// 256 x 256 cells of 10 units, all at height byte 30: the camera may go
// from 200 to 2360 on both axes.
struct Grid {
  // The map points into the vector below, so the vector must not be resized and the grid not be
  // copied while the map is in use.
  tp_supermap map{};
  std::vector<uint8_t> heights = std::vector<uint8_t>(256 * 256, 30);
  Grid() {
    map.n = 256;
    // 256 cells of 10 give a side of 2560. Twenty cells off each end leave 200 and 2560 - 200 =
    // 2360 as the limits for the camera.
    map.cell_x = map.cell_z = 10.0f;
    map.step_h = 1.0f;
    map.heights = heights.data();
  }
};

// Puts the engine's active camera over the middle of the grid and resets the pointer, keys, pick
// and clock. Heights are checked relative to `ground`, so the expected values do not depend on how
// the grid's bytes become world units.
class Camera : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    cam = d3_ActiveCamera;
    ASSERT_NE(cam, nullptr);
    // The universe borrows the grid from the fixture; TearDown takes it back before the fixture's
    // members are destroyed.
    d3_Universe->walkgrid = &grid.map;
    sv_ResetCamera();
    sv_CamHook = sv_CameraHooks{};
    lc_Reset();
    // Puts the location code's functions into the hook tables, so it has to follow the reset of
    // the camera's hooks above.
    lc_Install();
    sv_Pick = sv_PickT{};
    inp_state = inp_State{};
    // The range of the pointer on a screen of 800 x 600. Dragging changes it for a while, and
    // tests check that these values come back.
    inp_state.maxx = 799;
    inp_state.maxy = 599;
    inp_state.mouse.x = 400;
    inp_state.mouse.y = 300;
    d2_CursorKind = 0;
    tb_Ticks.store(1000);
    // 1280 is half of 2560, so there is room to move in each direction before a limit stops the
    // camera.
    Place({1280, 500, 1280}, {-0.5f, 0, 0});
    // Measured after the camera is placed, since it is the average around the camera's position.
    ground = d3t_AverageGroundHeight(cam->pos);
  }
  void TearDown() override {
    sv_StopCameraFlight();
    d3_Universe->walkgrid = nullptr;
    sv_CamHook = sv_CameraHooks{};
    // The base releases the scene first, so what is reported during that is also in the list when
    // it is checked below.
    D3Test::TearDown();
    // Nothing reported, no block left behind.
    for (const std::string& m : err_Captured()) ADD_FAILURE() << m;
    // The list is global; left full, it would make the next test fail for this one's messages.
    err_Captured().clear();
  }
  void Place(tp_vec pos, tp_vec angles) {
    // Goes through the engine's setters with the addresses of the parameters, which are this
    // call's own copies.
    d3_SetObjectPos(cam, &pos);
    d3_SetObjectAngle(cam, &angles);
  }
  // n steps of the edge scrolling with the mouse at (x, y), 10 ticks apart.
  void Edge(int x, int y, int n) {
    // The whole screen as the scrolling area: left, top, right, bottom, the last two being the
    // highest pixel and not the size.
    const int32_t rect[4] = {0, 0, 799, 599};
    for (int i = 0; i < n; ++i) {
      tb_Ticks.fetch_add(10);
      sv_EdgeScroll(x, y, rect);
    }
  }
  Grid grid;
  tp_d3object* cam = nullptr;
  float ground = 0;
};

TEST_F(Camera, ZoomSetsHeightAndPitchBetweenTheLimits) {
  struct Case {
    // Height above the ground is 450 + 1150 * zoom and the pitch runs in a straight line between
    // its ends as well, so zoom 0.5 lies exactly halfway: (450 + 1600) / 2 = 1025.
    float zoom, height, pitch;
  };
  const Case cases[] = {
      {0.0f, 450.0f, -0.4712389f},
      {0.5f, 1025.0f, -0.7766715f},
      {1.0f, 1600.0f, -1.0821041f},
  };
  for (const Case& c : cases) {
    sv_SetCameraZoom(c.zoom);
    EXPECT_NEAR(cam->pos.y, ground + c.height, 1e-3f) << c.zoom;
    EXPECT_NEAR(cam->angles.x, c.pitch, 1e-5f) << c.zoom;
    EXPECT_TRUE(d3_VecNear(&sv_Cam.saved_pos, &cam->pos, 1e-4f)) << "the saved town view follows";
  }
}

TEST_F(Camera, EdgeZonesDriveTheVelocitiesToTheirLimits) {
  struct Case {
    // A place of the pointer with the two velocities it leads to and the cursor shown. The rows at
    // 63 and 64 mark the size of the corner: at 63 both axes are driven, at 64 the top edge alone.
    const char* what;
    int x, y;
    bool left_key;
    float vx, vz;
    int cursor;
  };
  const Case cases[] = {
      {"top-left corner", 0, 0, false, -50, 50, 5},
      {"left edge near the top", 0, 63, false, -50, 50, 5},
      {"top edge near the left", 63, 0, false, -50, 50, 5},
      {"top edge past the corner", 64, 0, false, 0, 50, 2},
      {"top-right corner", 799, 0, false, 50, 50, 6},
      {"bottom-right corner", 799, 599, false, 50, -50, 8},
      {"bottom-left corner", 0, 599, false, -50, -50, 7},
      {"left edge", 0, 300, false, -50, 0, 4},
      {"right edge", 799, 300, false, 50, 0, 3},
      {"bottom edge", 400, 599, false, 0, -50, 1},
      {"arrow key", 400, 300, true, -50, 0, 4},
      {"inside", 400, 300, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The velocity that is not driven starts moving and must decay.
    sv_Cam.vel_x = sv_Cam.vel_z = 30.0f;
    // A value that has to be overwritten in the rows where another cursor is expected, so a cursor
    // left from the row before cannot pass for the right one.
    d2_CursorKind = 7;
    inp_state.key[KEY_LEFT] = c.left_key;
    // Velocity changes by 2 for each tick, so by 20 in a step of 10 ticks. Twenty steps are more
    // than enough to go from 30 to -50 or to die down to 0.
    Edge(c.x, c.y, 20);
    inp_state.key[KEY_LEFT] = 0;
    // Compared exactly, as the velocities end on their limit or on zero and do not just come near
    // it.
    EXPECT_EQ(sv_Cam.vel_x, c.vx) << c.what;
    EXPECT_EQ(sv_Cam.vel_z, c.vz) << c.what;
    EXPECT_EQ(d2_CursorKind, c.cursor) << c.what;
  }
}

TEST_F(Camera, EdgeStepFollowsTheTicks) {
  struct Case {
    const char* what;
    // The tick of the last step and the present one, with the velocity before and after. At 2 per
    // tick five ticks give -10 from rest. The pause of 89000 ticks counts as 10, so -10 becomes
    // -30 and not the limit of -50.
    uint32_t last, now;
    float v0, v1;
  };
  const Case cases[] = {
      {"the clock went back", 1000, 900, -30, -30},
      {"no tick", 1000, 1000, -30, -30},
      {"one tick", 1000, 1001, -30, -32},
      {"a long pause counts as 10 ticks", 1000, 90000, -10, -30},
      {"start at rest", 1000, 1005, 0, -10},
  };
  for (const Case& c : cases) {
    // Makes the camera believe it has run a step at the given tick; without a last tick there
    // would be no difference to work with.
    sv_Cam.ticked = 1;
    sv_Cam.last_tick = c.last;
    tb_Ticks.store(c.now);
    sv_Cam.vel_x = c.v0;
    sv_Cam.vel_z = 0;
    Place({1280, 500, 1280}, {-0.5f, 0, 0});
    const int32_t rect[4] = {0, 0, 799, 599};
    sv_EdgeScroll(0, 300, rect);
    EXPECT_FLOAT_EQ(sv_Cam.vel_x, c.v1) << c.what;
    // Ticks are unsigned, so 900 - 1000 would wrap to a huge number. Neither a clock that went
    // back nor one that stands still may move the camera, even though it has a velocity.
    if (c.now <= c.last) {
      EXPECT_EQ(cam->pos.x, 1280.0f) << c.what << ": no step, no move";
    }
  }
}

TEST_F(Camera, PanningStopsTwentyCellsInsideTheGrid) {
  // 400 steps against the left edge are far more than the way to the border needs, so the camera
  // rests at the limit.
  Edge(0, 300, 400);
  EXPECT_FLOAT_EQ(cam->pos.x, 200.0f);
  Edge(400, 0, 400);
  EXPECT_FLOAT_EQ(cam->pos.z, 2360.0f);
  // The right-button pan: a long drag to the right.
  sv_Cam.drag_speed = 10;
  // The first call with the button held only starts the drag: it notes the pointer and widens its
  // range. The pan comes with the next call, from the difference of the two positions.
  inp_state.mouse.rhold = 1;
  sv_MouseCamera();
  EXPECT_EQ(inp_state.maxx, 32000) << "the cursor is free while dragging";
  inp_state.mouse.x = 30000;
  sv_MouseCamera();
  EXPECT_FLOAT_EQ(cam->pos.x, 2360.0f);
  // Releasing undoes both changes of the drag, the wide range and the moved pointer.
  inp_state.mouse.rhold = 0;
  sv_MouseCamera();
  EXPECT_EQ(inp_state.maxx, 799) << "the clamp comes back";
  EXPECT_EQ(inp_state.mouse.x, 400) << "and the pointer where the hold began";
}

TEST_F(Camera, TheWheelKeepsTheZoomWithinItsRange) {
  struct Case {
    // One notch is worth 0.1: 0.5 becomes 0.6, while 0.95 and 0.05 would pass the ends of the
    // range and are held at 1 and 0.
    float start;
    int wheel, steps;
    float zoom;
  };
  const Case cases[] = {{0.95f, 1, 3, 1.0f}, {0.05f, -1, 3, 0.0f}, {0.5f, 1, 1, 0.6f}};
  for (const Case& c : cases) {
    sv_SetCameraZoom(c.start);
    for (int i = 0; i < c.steps; ++i) {
      // The count and the direction flags are set afresh for each step, as if the input layer
      // reported one notch in each frame.
      inp_state.mouse.wheel = static_cast<int16_t>(c.wheel);
      inp_state.mouse.wheelup = c.wheel > 0;
      inp_state.mouse.wheeldown = c.wheel < 0;
      sv_MouseCamera();
    }
    EXPECT_NEAR(sv_Cam.zoom, c.zoom, 1e-5f) << c.start;
    // The height is checked along with the zoom, which shows that the wheel moves the camera at
    // once and not just the number.
    EXPECT_NEAR(cam->pos.y, ground + 450.0f + 1150.0f * c.zoom, 1e-2f) << c.start;
  }
}

TEST_F(Camera, HeightFollowMovesAFifteenthAtMostTen) {
  struct Case {
    // The step is a fifteenth of the distance with 10 as the most: 100 / 15 is about 6.67, while
    // 300 / 15 = 20 is cut to 10. Differences of 4 and 5 cause no step, so the camera does not
    // tremble over small bumps.
    float above, step;
  };
  // above: how far the camera is over the height its zoom wants
  const Case cases[] = {{-100, 100.0f / 15.0f}, {-300, 10}, {300, -10}, {4, 0}, {-5, 0}};
  // Set directly and not by sv_SetCameraZoom, which would move the camera too. At 0.5 the wanted
  // height is 450 + 575 = 1025 over the ground.
  sv_Cam.zoom = 0.5f;
  for (const Case& c : cases) {
    const float want = ground + 1025.0f;
    Place({1280, want + c.above, 1280}, {-0.5f, 0, 0});
    sv_HeightFollow();
    EXPECT_NEAR(cam->pos.y - (want + c.above), c.step, 1e-3f) << c.above;
  }
}

// A placed camera stays where it was put: its zoom is the one of its height,
// so the height follow leaves it, and the edge scrolling's drift ends; the
// saved view takes it.
TEST_F(Camera, APlacedCameraStaysWhereItWasPut) {
  // 831.3 over the ground lies 381.3 above the lowest height of 450, which makes a zoom of 381.3 /
  // 1150, about 0.33. The zoom of 0.9 set next is a wrong one that the placing has to replace.
  const tp_vec at{1000, ground + 831.3f, 900};
  sv_Cam.zoom = 0.9f;
  Edge(0, 0, 5);  // the pointer in a corner: the camera drifts
  ASSERT_NE(sv_Cam.vel_x, 0.0f);
  sv_PlaceCamera(&at, -0.6728f, 3.0f);
  EXPECT_NEAR(sv_Cam.zoom, 381.3f / 1150.0f, 1e-4f);
  // The pitch has its own fraction between the two end angles, since the given pitch need not
  // match the one the zoom would choose.
  EXPECT_NEAR(sv_Cam.pitch_frac, (-0.6728f + 0.4712389f) / (-1.0821041f + 0.4712389f), 1e-4f);
  Edge(400, 300, 5);  // the pointer off the edges
  // With a zoom that did not fit the height, twenty steps of up to 10 each would carry the camera
  // off; the check after them would show it.
  for (int i = 0; i < 20; ++i) sv_HeightFollow();
  EXPECT_TRUE(d3_VecNear(&cam->pos, &at, 1e-3f));
  EXPECT_FLOAT_EQ(cam->angles.x, -0.6728f);
  EXPECT_FLOAT_EQ(cam->angles.y, 3.0f);
  EXPECT_TRUE(d3_VecNear(&sv_Cam.saved_pos, &at, 1e-3f));
}

TEST_F(Camera, FlightToABuildingStopsInFrontOfItInTheFlightTime) {
  // The building needs a model with some size, as the camera has to stop in front of it and not in
  // its middle.
  ASSERT_NE(d3_fixture::AddCubeModel("wuerfel", 10.0f, nullptr, false), nullptr);
  tp_vec at{1280, 30, 2000};
  tp_d3object* house = d3_CreateObject(nullptr, &at, nullptr, "wuerfel");
  ASSERT_NE(house, nullptr);
  GebaeudeINST g{};
  g.prot = 41;
  g.d3obj = d3_ObjectHandle(house);

  tp_vec target;
  int32_t t = 0;
  sv_CameraTargetFor(house, &target, &t);
  EXPECT_FLOAT_EQ(target.x, 1280.0f) << "straight ahead";
  EXPECT_LT(target.z, at.z) << "on the camera's side";
  EXPECT_NEAR(target.y, ground + 450.0f, 1e-3f) << "at the zoom's height";
  // The time follows the distance, between the flight time and three times it.
  struct Case {
    // The middle row gives 4000 / 40 = 100 ticks. At the same speed 1000 would take 25, raised to
    // the flight time of 50, and 10000 would take 250, cut to three times 50.
    float distance;
    int32_t ticks;
  };
  for (const Case& c : {Case{1000, 50}, Case{4000, 100}, Case{10000, 150}}) {
    // Placed straight in front of the target along z, so the distance to fly is exactly the number
    // of the row.
    Place({target.x, target.y, target.z - c.distance}, {-0.5f, 0, 0});
    sv_CameraTargetFor(house, &target, &t);
    EXPECT_EQ(t, c.ticks) << c.distance;
  }

  sv_FlyCameraToObject(&g);
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);
  tp_vec end;
  // The saved view already holds the flight's end while the camera is still on its way, so leaving
  // a room in the meantime leads to the place it was flying to.
  ASSERT_EQ(sv_CameraFlightEnd(&end), 1);
  EXPECT_TRUE(d3_VecNear(&end, &target, 1e-3f));
  EXPECT_TRUE(d3_VecNear(&sv_Cam.saved_pos, &target, 1e-3f));
  EXPECT_EQ(sv_Pick.last_building, &g);
  EXPECT_EQ(sv_Pick.highlight, house);

  // Emptied so that the pick checked below must come from the next call and not from the flight.
  sv_Pick = sv_PickT{};
  // The direct way: it ends the flight that is still running and puts the camera at the target at
  // once. If the flight went on, it would move the camera away again.
  sv_SetCameraToObject(&g);
  EXPECT_EQ(d3t_CameraFlightRunning(), 0);
  EXPECT_TRUE(d3_VecNear(&cam->pos, &target, 1e-3f));
  EXPECT_EQ(sv_Pick.last_building, &g);

  // A bare object: the same place, no pick, no saved view.
  sv_Pick = sv_PickT{};
  // Values no flight would produce, so a write to the saved view would be noticed.
  sv_Cam.saved_pos = tp_vec{1, 2, 3};
  Place({target.x, target.y, target.z - 1000}, {-0.5f, 0, 0});
  sv_FlyCameraToD3Object(house);
  ASSERT_EQ(sv_CameraFlightEnd(&end), 1);
  EXPECT_TRUE(d3_VecNear(&end, &target, 1e-3f));
  EXPECT_EQ(sv_Pick.last_building, nullptr);
  EXPECT_FLOAT_EQ(sv_Cam.saved_pos.x, 1.0f);
}

// A room camera with a base, a right and a top view and neither left nor bottom.
tp_d3object* g_room_cam;
// The hook takes a plain function, which is why the camera made by the test is reached through a
// global.
tp_d3object* RoomCam() { return g_room_cam; }

TEST_F(Camera, RoomViewsMoveOnlyWhereAViewExists) {
  g_room_cam = SpawnObject(D3_CAMERA, "RaumCam");
  // A view is a pair of vectors, the position first and the angles second. Views left at zero
  // count as not there.
  g_room_cam->pairs[SV_VIEW_BASE][0] = tp_vec{0, 300, -700};
  g_room_cam->pairs[SV_VIEW_RIGHT][0] = tp_vec{250, 300, -600};
  g_room_cam->pairs[SV_VIEW_RIGHT][1] = tp_vec{-0.3f, 0.4f, 0};
  g_room_cam->pairs[SV_VIEW_TOP][0] = tp_vec{0, 500, -500};
  g_room_cam->pairs[SV_VIEW_LEFT][0] = tp_vec{0.1f, -0.1f, 0.15f};  // within 0.2 of the origin: none
  sv_CamHook.room_camera = RoomCam;
  // One frame with the pointer at the given place; the tests below read the column and the running
  // flight after it.
  auto at = [&](int x, int y) {
    inp_state.mouse.x = static_cast<int16_t>(x);
    inp_state.mouse.y = static_cast<int16_t>(y);
    sv_ScrollAtScreenEdge();
  };

  at(0, 300);
  EXPECT_EQ(d3t_CameraFlightRunning(), 0) << "no left view";
  // The column stays at 0 as well: a view that does not exist must not be counted as reached.
  EXPECT_EQ(sv_Cam.room_col, 0);
  at(400, 599);
  EXPECT_EQ(d3t_CameraFlightRunning(), 0) << "no bottom view";

  at(799, 300);
  EXPECT_EQ(d3t_CameraFlightRunning(), 1);
  EXPECT_EQ(sv_Cam.room_col, 1);
  // Set when a view change starts and cleared when the pointer is off the edges. Without it a
  // pointer resting at the edge would run through the views one after the other.
  EXPECT_EQ(sv_Cam.room_moving, 1);
  tp_vec end;
  ASSERT_EQ(sv_CameraFlightEnd(&end), 1);
  EXPECT_TRUE(d3_VecNear(&end, &g_room_cam->pairs[SV_VIEW_RIGHT][0], 1e-3f));
  EXPECT_TRUE(d3_VecNear(&sv_Cam.saved_angles, &g_room_cam->pairs[SV_VIEW_RIGHT][1], 1e-6f));
  // Ends the flight by hand so that the next check shows the effect of room_moving alone and not
  // of a flight under way.
  sv_StopCameraFlight();
  at(0, 300);
  EXPECT_EQ(sv_Cam.room_col, 1) << "waits until the mouse leaves the edges";
  at(400, 300);
  EXPECT_EQ(sv_Cam.room_moving, 0);
  at(0, 300);
  // From column 1 the left edge leads to column 0. The missing left view does not matter for this,
  // since the target is the base.
  EXPECT_EQ(sv_Cam.room_col, 0) << "back to the base view";

  // Arrow states: bottom, left, right, top.
  struct Case {
    int col, row;
    int s[4];
  };
  const Case cases[] = {
      {0, 0, {1, 0, 1, 0}},
      {1, 0, {1, 1, 0, 0}},
      {-1, 0, {1, 0, 2, 0}},
      {0, -1, {2, 0, 1, 0}},
      {0, 1, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    int s[4];
    // Column and row are passed in and not taken from the camera's state, so the five places can
    // be asked for without flying to them.
    sv_RoomArrowStates(g_room_cam, c.col, c.row, s);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s[i], c.s[i]) << c.col << "," << c.row << " arrow " << i;
  }
  // The camera was made by the test, so it is disposed of here; the hook's global is cleared with
  // it so that it does not point at a freed object.
  d3_DisposeObject(g_room_cam);
  g_room_cam = nullptr;
}

// ---- the room change ------------------------------------------------------------------

std::vector<std::string> g_sounds;
// The event buttons whose removal was asked for, in the order of the calls.
std::vector<int> g_removed;
// -1 matches no action, so nothing is forbidden. In the same way -1 means no open message and no
// clicked button in the two variables that follow.
int g_forbidden = -1;
int g_message = -1;
// Each hook appends its word, so one comparison shows which of them ran, how often and in which
// order.
std::string g_message_calls;
int g_button = -1;

// Adds the game data, a smithy with a main and a side room, and recording hooks for sound,
// tutorial and event messages. The loop stack says that the town loop is running alone, so that a
// right click can be handed to the room change without starting a real loop.
class Rooms : public Camera {
 protected:
  void SetUp() override {
    Camera::SetUp();
    ASSERT_EQ(gm_Open(zt_GameData("/game/data/").c_str()), 0);
    smithy = gm_AllocGebaeude(kSmithy, 0xFFFF);
    ASSERT_NE(smithy, nullptr);
    main_room = gm_GetGebaeudeHauptraum(smithy);
    ASSERT_NE(main_room, nullptr);
    // A new building is asked for its main room above; the side room is added here by its
    // prototype number.
    side_room = gm_AllocRaum(smithy, SV_ROOM_SIDE);
    ASSERT_NE(side_room, nullptr);
    g_sounds.clear();
    g_removed.clear();
    g_forbidden = g_message = g_button = -1;
    g_message_calls.clear();
    sv_RoomHook = sv_RoomHooks{};
    sv_RoomHook.play = [](const char* bank, const char* sample) { g_sounds.push_back(std::string(bank) + ":" + sample); };
    // Refuses the one action in g_forbidden and allows the others.
    sv_RoomHook.tutorial_allows = [](int action, int) { return action == g_forbidden ? 0 : 1; };
    sv_RoomHook.event_message_type = [] { return g_message; };
    sv_RoomHook.close_event_message = [] { g_message_calls += "close "; };
    sv_RoomHook.tutorial_step = [] { g_message_calls += "step "; };
    sv_RoomHook.clear_event_button = [] { g_message_calls += "clear "; };
    sv_RoomHook.event_button_clicked = [] { return g_button; };
    sv_RoomHook.remove_event = [](int b) { g_removed.push_back(b); };
    sv_ResetRoomChange();
    sv_LoopStack = sv_LoopStackT{};
    // Depth equal to the town's depth means that no loop lies over the town; tests raise the depth
    // to stand for an open one.
    sv_LoopStack.depth = sv_LoopStack.town_depth = 1;
    // Leaving a building goes back to the saved view, so it must hold the camera's place before a
    // test enters one.
    sv_Cam.saved_pos = cam->pos;
    sv_Cam.saved_angles = cam->angles;
  }
  void TearDown() override {
    sv_RoomHook = sv_RoomHooks{};
    // The location holds pointers to the building and its rooms. It is emptied before gm_Close
    // gives up the records they point to.
    lc_Reset();
    sv_LoopStack = sv_LoopStackT{};
    gm_Close();
    Camera::TearDown();
  }
  void RightClick() {
    // The button counts as released during this one call, which makes it a single click.
    inp_state.mouse.rreleased = 1;
    sv_HandleRoomChange(MF_WORD_TOWN);
    inp_state.mouse.rreleased = 0;
  }
  static constexpr int kSmithy = 41;
  GebaeudeINST* smithy = nullptr;
  ObjekteINST* main_room = nullptr;
  ObjekteINST* side_room = nullptr;
};

TEST_F(Rooms, ARightClickInTheOpenTownChangesNothing) {
  RightClick();
  EXPECT_TRUE(g_sounds.empty());
  // No loop was told to end, so the town goes on as it was.
  EXPECT_EQ(sv_LoopStack.exit_count, 0);
  EXPECT_EQ(lc_CurrentLocation(), nullptr);
  // With a building picked the click sounds; above the town loop too.
  sv_Pick.last_building = smithy;
  RightClick();
  sv_Pick.last_building = nullptr;
  sv_LoopStack.depth = 2;
  RightClick();
  // Two sounds for three clicks: the first one, without a picked building and in the town loop
  // itself, stayed silent.
  EXPECT_EQ(g_sounds, (std::vector<std::string>{"system.sbf:MausclickRechts_s_01", "system.sbf:MausclickRechts_s_01"}));
}

TEST_F(Rooms, TheSideRoomOfAViewedBuildingLeadsToItsMainRoomThenToTheTown) {
  // The building remembers which of its rooms is shown, by prototype number. Viewing it reads this
  // field, hence the order of the two lines.
  smithy->hauptraum = SV_ROOM_SIDE;
  lc_ViewGebaeude(smithy);
  ASSERT_EQ(lc_Loc.room, side_room) << "the building's current room is shown";
  RightClick();
  EXPECT_EQ(lc_Loc.room, main_room);
  EXPECT_EQ(lc_Loc.viewed, smithy);
  EXPECT_EQ(int{smithy->hauptraum}, int{main_room->prot}) << "the current room";
  EXPECT_EQ(sv_LoopStack.exit_count, 1) << "the town loop starts again";

  // No loop runs here that would use up the request, so the counter is put back by hand before the
  // next click is judged.
  sv_LoopStack.exit_count = 0;
  RightClick();
  EXPECT_EQ(lc_Loc.room, nullptr);
  EXPECT_EQ(lc_Loc.viewed, nullptr) << "a viewed building without a room is left";
  EXPECT_EQ(lc_CurrentLocation(), nullptr);

  // Entered, the side room is simply left, then the building.
  sv_LoopStack.exit_count = 0;
  // Set directly and not through lc_EnterGebaeude, which would load the interior; the way back
  // needs only these fields.
  lc_Loc.entered = smithy;
  lc_Loc.room = side_room;
  RightClick();
  EXPECT_EQ(lc_Loc.room, nullptr);
  EXPECT_EQ(lc_Loc.entered, smithy);
  // The second click finds no room and therefore leaves the building itself. This order, room
  // first and then building, is what the player sees as going back one step.
  RightClick();
  EXPECT_EQ(lc_Loc.entered, nullptr);
}

TEST_F(Rooms, TheTutorialCanForbidLeaving) {
  struct Case {
    const char* what;
    // Leaving an entered and leaving a viewed building are two separate actions for the tutorial.
    // The second row forbids the wrong one of them and so must not hold the player back.
    bool entered;
    int forbidden;
    bool left;
  };
  const Case cases[] = {
      {"entered, leaving forbidden", true, SV_ACTION_LEAVE_ENTERED, false},
      {"entered, the other action forbidden", true, SV_ACTION_LEAVE_VIEWED, true},
      {"viewed, leaving forbidden", false, SV_ACTION_LEAVE_VIEWED, false},
  };
  for (const Case& c : cases) {
    // Emptied for each row, since a row that was not allowed to leave would hand its building on
    // to the next.
    lc_Reset();
    sv_LoopStack.exit_count = 0;
    (c.entered ? lc_Loc.entered : lc_Loc.viewed) = smithy;
    g_forbidden = c.forbidden;
    RightClick();
    EXPECT_EQ(lc_CurrentLocation() == nullptr, c.left) << c.what;
  }
}

TEST_F(Rooms, ARightClickOnAnEventButtonRemovesItAndStaysInside) {
  lc_Loc.entered = smithy;
  g_button = 3;
  RightClick();
  EXPECT_EQ(g_removed, std::vector<int>{3});
  // The click is used up by the button. Without that the same click would also lead out of the
  // building.
  EXPECT_EQ(lc_Loc.entered, smithy);
}

TEST_F(Rooms, AnOpenEventMessageTakesTheRightClickAlone) {
  struct Case {
    // The type of the message decides which function takes the click: three types are closed, 135
    // moves the tutorial on, and type 4 clears the event button.
    int type;
    const char* calls;
  };
  const Case cases[] = {{17, "close "}, {38, "close "}, {105, "close "}, {135, "step "}, {4, "clear "}};
  lc_Loc.entered = smithy;
  for (const Case& c : cases) {
    g_message = c.type;
    g_message_calls.clear();
    RightClick();
    EXPECT_EQ(g_message_calls, c.calls) << c.type;
    // The message takes the click for itself, so the building is not left in the same frame.
    EXPECT_EQ(lc_Loc.entered, smithy) << c.type;
  }
  // Without a click nothing is closed.
  g_message_calls.clear();
  sv_HandleRoomChange(MF_WORD_TOWN);
  EXPECT_EQ(g_message_calls, "");
}

TEST_F(Rooms, AContactOfAViewedBuildingChangesItsRoom) {
  lc_Loc.viewed = smithy;
  lc_Loc.room = main_room;
  // Three loops with the town loop at depth 1: 3 - 1 + 1 = 3 of them have to end before the town
  // loop starts again in the new room.
  sv_LoopStack.depth = 3;
  sv_Pick.clicked_contact = side_room;
  // A view other than the base, to show that the change of the room puts the column back to 0.
  sv_Cam.room_col = 1;
  sv_HandleRoomChange(MF_WORD_TOWN);
  EXPECT_EQ(g_sounds, std::vector<std::string>{"TuerenUndRaeume.sbf:RaumWechseln_s"});
  EXPECT_EQ(int{smithy->hauptraum}, int{SV_ROOM_SIDE});
  EXPECT_EQ(sv_LoopStack.exit_count, 3) << "the loops down to and with the town loop";
  // The room is only noted here as the one to show next; the change takes effect when the ended
  // loops have gone.
  EXPECT_EQ(lc_Loc.pending, side_room);
  EXPECT_EQ(sv_Cam.room_col, 0);
  // With persons picked the contact does nothing.
  lc_Loc.pending = nullptr;
  sv_LoopStack.exit_count = 0;
  sv_Pick.person_count = 2;
  sv_HandleRoomChange(MF_WORD_TOWN);
  EXPECT_EQ(lc_Loc.pending, nullptr);
}

TEST_F(Rooms, SceneNamesOfRooms) {
  char name[64];
  // The main room and no room at all share the building's own scene, with the prefix gb_; another
  // room has a scene of its own, with ob_.
  ASSERT_EQ(lc_SceneName(smithy, main_room, name, sizeof name), 1);
  EXPECT_STREQ(name, "gb_SCHMIEDE");
  ASSERT_EQ(lc_SceneName(smithy, nullptr, name, sizeof name), 1);
  EXPECT_STREQ(name, "gb_SCHMIEDE");
  ASSERT_EQ(lc_SceneName(smithy, side_room, name, sizeof name), 1);
  // rfind with position 0 tests the beginning alone: it gives 0 when the name starts with ob_.
  EXPECT_EQ(std::string(name).rfind("ob_", 0), 0u);
  // The name has 11 characters and needs 12 bytes. With 8 the call fails and leaves an empty
  // string, not a cut name that could match another file.
  EXPECT_EQ(lc_SceneName(smithy, main_room, name, 8), 0) << "too long for the buffer";
  EXPECT_STREQ(name, "");
  // A prototype name that would leave the scene folder builds none.
  const std::string keep = lpGebaeudePROT[kSmithy].name;
  // Backslash, slash and dots could lead to another folder, and an empty name would leave the bare
  // prefix; each of them is refused.
  for (const char* bad : {"..\\x", "a/b", "c\\d", ""}) {
    std::snprintf(lpGebaeudePROT[kSmithy].name, sizeof lpGebaeudePROT[kSmithy].name, "%s", bad);
    EXPECT_EQ(lc_SceneName(smithy, main_room, name, sizeof name), 0) << bad;
  }
  std::snprintf(lpGebaeudePROT[kSmithy].name, sizeof lpGebaeudePROT[kSmithy].name, "%s", keep.c_str());
}

}  // namespace

namespace {

// A door below the building's model, as the town scene has them.
struct Doors {
  tp_d3object* house = nullptr;
  tp_d3object* door = nullptr;
  // Gives the building a model in the scene and ties the two by an object handle. The door hangs
  // below the house, so a click on it can be told from a click on the building while both belong
  // to the same one. The model has to be there before the house is created from it.
  explicit Doors(GebaeudeINST* g) {
    d3_fixture::AddCubeModel("wuerfel", 10.0f, nullptr, false);
    tp_vec at{1280, 30, 2000};
    house = d3_CreateObject(nullptr, &at, nullptr, "wuerfel");
    door = SpawnObject(D3_DUMMY, "tp_TUER");
    d3_AttachChild(house, door);
    g->d3obj = d3_ObjectHandle(house);
  }
};

TEST_F(Rooms, AClickedDoorEntersAClickedBuildingDrawsTheCamera) {
  Doors d(smithy);
  struct Case {
    // Which object was clicked, who owns the building and how deep the loops are. Entering needs
    // the door, the local player as owner and the town loop on top; lacking one of the first two
    // the camera flies there, and under another loop nothing happens.
    const char* what;
    bool door, possessed;
    int depth;
    bool entered, flight;
  };
  const Case cases[] = {
      {"the door of a possessed building", true, true, 1, true, false},
      {"the door of a building of nobody", true, false, 1, false, true},
      {"the building itself", false, true, 1, false, true},
      {"under another loop", true, true, 2, false, false},
  };
  for (const Case& c : cases) {
    lc_Reset();
    // A flight started by the row before would otherwise be taken for one of this row.
    sv_StopCameraFlight();
    sv_Pick = sv_PickT{};
    smithy->possessor = c.possessed ? static_cast<uint16_t>(gm_LocalPlayerSlot) : 0xFFFF;
    sv_LoopStack.depth = c.depth;
    sv_Pick.clicked_building = smithy;
    // The building is the same in each row; the object tells the door from the walls.
    sv_Pick.clicked_object = c.door ? d.door : d.house;
    lc_HandleGebaeudeClick();
    EXPECT_EQ(lc_Loc.entered == smithy, c.entered) << c.what;
    EXPECT_EQ(d3_ActiveCamera, cam) << c.what << ": the town keeps its camera";
    if (c.entered) {
      EXPECT_EQ(lc_Loc.room, main_room) << c.what;
    }
    EXPECT_EQ(d3t_CameraFlightRunning() == 1, c.flight) << c.what;
    if (c.flight) {
      EXPECT_EQ(sv_Pick.last_building, smithy) << c.what;
    }
  }
}

// The town loop run by frames: frame n does what the table of the test says.
struct TownRun {
  // The script's state: the frame counter, the original room_change function, the notes taken on
  // the way and the frames in which a right click is due. The -1 stands for a frame that has not
  // been set.
  int frame = 0;
  void (*room_change)(uint32_t) = nullptr;
  std::vector<std::string> log;
  GebaeudeINST* smithy = nullptr;
  tp_d3object* door = nullptr;
  int right_click_frame[2] = {-1, -1};
};
// The frame hooks are plain functions without access to the fixture, so the script keeps its state
// here. Tests assign a fresh TownRun before each run.
TownRun g_run;

// Frame 1 clicks the door, frame 3 asks for a right click that leaves the room, frame 6 for one
// that leaves the building, and frame 9 ends the loop. The frames between give the loop time to
// end and start again, as it does at each change of place.
void TownInput(void*) {
  TownRun& r = g_run;
  const int f = r.frame++;
  // A click lasts for one frame, so the one of the last frame is cleared first; otherwise the door
  // would be entered again after the way back.
  sv_Pick.clicked_building = nullptr;
  sv_Pick.clicked_object = nullptr;
  if (f == 1) {
    r.log.push_back("active " + std::to_string(sv_GameActive) + " ambience " + std::to_string(snd_AmbienceOn) +
                    " town " + std::to_string(sv_LoopStack.town_depth) + " depth " + std::to_string(sv_LoopStack.depth));
    sv_Pick.clicked_building = r.smithy;
    sv_Pick.clicked_object = r.door;
  }
  if (f == 3) {
    r.log.push_back(lc_Loc.entered == r.smithy && lc_Loc.room ? "inside a room" : "outside");
    // The click itself is not made here but in TownRoomChange, which runs later in the same frame
    // and compares this number.
    r.right_click_frame[0] = f;
  }
  if (f == 6) {
    r.log.push_back(lc_Loc.entered == r.smithy && !lc_Loc.room ? "inside, no room" : "?");
    r.right_click_frame[1] = f;
  }
  if (f == 9) {
    r.log.push_back(lc_CurrentLocation() ? "inside" : "in the town, depth " + std::to_string(sv_LoopStack.depth));
    // Asks the town loop to end in the regular way; a run that ends by main_Quit instead is told
    // apart by RunTownLoop.
    sv_LeaveFlag = 1;
  }
  if (f > 20) main_Quit = 1;  // a stuck loop ends the test, not the run
}

void TownRoomChange(uint32_t w) {
  // TownInput has already raised the counter for this frame, so one less is the frame it was
  // working on.
  const int f = g_run.frame - 1;
  if (f == g_run.right_click_frame[0] || f == g_run.right_click_frame[1]) inp_state.mouse.rreleased = 1;
  // The installed function runs after the button is set, so it sees the right click as if it came
  // from the mouse.
  g_run.room_change(w);
}

// The gate back (the contact of the main view, prototype 253), clicked in
// the building's main room, leads to the main view; clicked there, out to
// the town.
void GateInput(void*) {
  // Works like TownInput, but both steps of the way back are clicks on the same contact, in frames
  // 3 and 6.
  TownRun& r = g_run;
  const int f = r.frame++;
  sv_Pick.clicked_building = nullptr;
  sv_Pick.clicked_object = nullptr;
  sv_Pick.clicked_contact = nullptr;
  if (f == 1) {
    sv_Pick.clicked_building = r.smithy;
    sv_Pick.clicked_object = r.door;
  }
  if (f == 3 || f == 6) {
    r.log.push_back(lc_Loc.entered == r.smithy && lc_Loc.room ? "in room " + std::to_string(lc_Loc.room->prot) : "?");
    // Searched again at each click and not kept. Which way it leads depends on the room shown at
    // that moment: from the main room to view 253, from there to the town.
    sv_Pick.clicked_contact = gm_FindObjektTief(r.smithy->inhalt, 253);
  }
  if (f == 9) {
    r.log.push_back(lc_CurrentLocation() ? "inside" : "in the town, depth " + std::to_string(sv_LoopStack.depth));
    sv_LeaveFlag = 1;
  }
  if (f > 20) main_Quit = 1;
}

// The town loop with the input hook, which is taken out again after it with
// the frame hooks; true when the loop ended by a quit.
bool RunTownLoop(sv_FrameHookFn input) {
  // The loop blocks until the script ends it, so the hook must be in place before and can be
  // removed right after.
  sv_SetFrameInputHook(input, nullptr);
  lc_HandleStadt();
  sv_SetFrameInputHook(nullptr, nullptr);
  // Read before it is cleared: the flag says that the loop was stopped by the emergency exit, and
  // left set it would end the next test's loop at once.
  const bool quit = main_Quit != 0;
  main_Quit = 0;
  // Takes away the functions installed for this run, among them a test's own room_change, which
  // would go on using g_run.
  sv_Hooks = sv_FrameHooks{};
  return quit;
}

TEST_F(Rooms, TheGateBackLeadsToTheMainViewThenOutOfTheBuilding) {
  Doors d(smithy);
  smithy->possessor = static_cast<uint16_t>(gm_LocalPlayerSlot);
  // The script clicks this contact; without it the clicks would be null and the run would end by
  // the frame limit.
  ASSERT_NE(gm_FindObjektTief(smithy->inhalt, 253), nullptr);
  // Depth 0 and not the fixture's 1, because here the real town loop runs and adds its own level;
  // the log then shows depth 1.
  sv_LoopStack = sv_LoopStackT{};
  sv_Hooks = sv_FrameHooks{};
  // The hook table was just emptied, so the location code has to install its functions again
  // before the loop starts.
  lc_Install();
  g_run = TownRun{};
  g_run.smithy = smithy;
  g_run.door = d.door;
  EXPECT_FALSE(RunTownLoop(GateInput));
  EXPECT_EQ(g_run.log, (std::vector<std::string>{"in room " + std::to_string(main_room->prot), "in room 253",
                                                 "in the town, depth 1"}));
}

TEST_F(Rooms, TheTownLoopEntersByTheDoorAndStartsAgainOnTheWayBack) {
  Doors d(smithy);
  smithy->possessor = static_cast<uint16_t>(gm_LocalPlayerSlot);
  sv_LoopStack = sv_LoopStackT{};
  sv_Hooks = sv_FrameHooks{};
  lc_Install();
  g_run = TownRun{};
  g_run.smithy = smithy;
  g_run.door = d.door;
  // Kept before it is replaced, as TownRoomChange passes the call on to it. The other order would
  // make the function call itself without end.
  g_run.room_change = sv_Hooks.room_change;
  sv_Hooks.room_change = TownRoomChange;
  EXPECT_FALSE(RunTownLoop(TownInput));
  // The first note is taken inside the loop: the game is active, the ambience is on, and the loop
  // has marked its own depth as the town's. The last one shows the same depth after two fresh
  // starts, so the levels do not pile up.
  EXPECT_EQ(g_run.log, (std::vector<std::string>{"active 1 ambience 1 town 1 depth 1", "inside a room", "inside, no room",
                                                 "in the town, depth 1"}));
  EXPECT_EQ(sv_GameActive, 0);
  // The loop has taken back its level on leaving.
  EXPECT_EQ(sv_LoopStack.depth, 0);
}

}  // namespace

namespace {

TEST_F(Rooms, TheSmithyShowsItsSampleInteriorWithItsViews) {
  // The interior is read from the files of the sample data, which the other room tests do without;
  // the paths for textures and objects must be set before the building is entered.
  ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
  ts_SetTexturePath("textures/");
  d3_SetBasePath("objects/");
  // A copy, because the camera object itself may be moved while the player is inside.
  const tp_vec town = cam->pos;
  lc_EnterGebaeude(smithy);
  const int inside = d3_CurrentUniverse;
  // The town is universe 0, so another number shows that the interior has a universe of its own.
  EXPECT_NE(inside, 0);
  EXPECT_EQ(lc_Loc.universe, inside);
  EXPECT_EQ(lc_Loc.room, main_room);
  tp_d3object* room_cam = lc_RoomCamera();
  ASSERT_NE(room_cam, nullptr);
  EXPECT_EQ(sv_RoomView(room_cam, SV_VIEW_LEFT, nullptr, nullptr), 1);
  // The smithy offers views to the left and right but none at the top. Null is passed for position
  // and angles because only the existence is asked for.
  EXPECT_EQ(sv_RoomView(room_cam, SV_VIEW_RIGHT, nullptr, nullptr), 1);
  EXPECT_EQ(sv_RoomView(room_cam, SV_VIEW_TOP, nullptr, nullptr), 0);
  EXPECT_NE(d3t_FindObjectByName("contact_EINKAUF_METALL", 0), nullptr) << "the smithy's own scene";

  EXPECT_TRUE(d3_VecNear(&sv_Cam.saved_pos, &d3_ActiveCamera->pos, 1e-4f)) << "the room's view to return to";
  // The room's camera keeps the height of its view: the town's height follow
  // (on) would lift it towards the zoom's height over the room's floor.
  const float room_y = d3_ActiveCamera->pos.y;
  // Gives the height follow a wanted height that differs from the room camera's, so a wrong step
  // would show after thirty frames.
  sv_Cam.zoom = 0.5f;
  for (int i = 0; i < 30; ++i) {
    tb_Ticks.store(tb_Ticks.load() + 1);
    sv_UpdateCamera();
  }
  EXPECT_NEAR(d3_ActiveCamera->pos.y, room_y, 1e-3f);
  // Switches back to universe 0 and its camera; the saved view changes from the room's to the
  // town's with it.
  lc_LeaveGebaeude();
  EXPECT_EQ(d3_CurrentUniverse, 0);
  EXPECT_EQ(d3_ActiveCamera, cam);
  EXPECT_TRUE(d3_VecNear(&cam->pos, &town, 1e-4f)) << "the town camera where it was";
  EXPECT_TRUE(d3_VecNear(&sv_Cam.saved_pos, &town, 1e-4f));
  EXPECT_EQ(lc_RoomCamera(), nullptr);
  // Entered again: the interior loaded before.
  lc_EnterGebaeude(smithy);
  // The same universe number as before means that the interior was kept after leaving and not
  // loaded a second time.
  EXPECT_EQ(d3_CurrentUniverse, inside);
  // Leads back to the town even from inside, so the files can be closed afterwards with no
  // interior in view.
  lc_Reset();
  EXPECT_EQ(d3_CurrentUniverse, 0);
  vfs_exit(0);
}

}  // namespace

namespace {

TEST_F(Camera, RotatingTurnsAndTiltsWithinThePointersRange) {
  // In the middle of the range, so the tilt has the same room upwards and downwards.
  sv_SetCameraZoom(0.5f);
  const float heading = cam->angles.y;
  inp_state.mouse.rhold = 1;
  sv_MouseCamera();  // the drag starts
  inp_state.mouse.ldown = 1;
  sv_MouseCamera();  // rotate mode starts at (400, 300)
  // The pointer may move just as far as the zoom has room: a pixel is worth 0.0015, and 333 *
  // 0.0015 is about 0.5, the way from 0.5 to either end. At another zoom the two distances would
  // differ.
  EXPECT_EQ(inp_state.miny, 300 - 333);
  EXPECT_EQ(inp_state.maxy, 300 + 333);
  inp_state.mouse.x = 500;
  inp_state.mouse.y = 400;
  sv_MouseCamera();
  // 100 pixels to the right at 0.0035 for each turn the camera by 0.35, and 100 down at 0.0015
  // raise the zoom by 0.15 to 0.65.
  EXPECT_NEAR(cam->angles.y, heading - 0.35f, 1e-5f);
  EXPECT_NEAR(sv_Cam.zoom, 0.65f, 1e-5f);
  EXPECT_NEAR(sv_Cam.pitch_frac, 0.65f, 1e-5f);
  EXPECT_NEAR(cam->angles.x, -0.4712389f + (-1.0821041f + 0.4712389f) * 0.65f, 1e-5f);
  // The height keeps its offset over the zoomed height.
  EXPECT_NEAR(cam->pos.y, ground + 450.0f + 1150.0f * 0.65f, 1e-2f);
  // Leaving rotate mode keeps the camera where it is.
  inp_state.mouse.ldown = 0;
  // Only the left button is up now; the right one still holds the drag, so the rotating ends and
  // the panning could go on.
  sv_MouseCamera();
  EXPECT_EQ(sv_Cam.rotating, 0);
  EXPECT_NEAR(cam->angles.y, heading - 0.35f, 1e-5f);
  inp_state.mouse.rhold = 0;
  // With the right button up the drag ends too, and the pointer gets back the full height of the
  // screen.
  sv_MouseCamera();
  EXPECT_EQ(sv_Cam.dragging, 0);
  EXPECT_EQ(inp_state.miny, 0);
  EXPECT_EQ(inp_state.maxy, 599);
}

TEST_F(Camera, TheFrameUpdateWaitsForTheClockAndTheSelection) {
  int selecting = 0;
  // The lambda for the hook cannot capture, so it reaches the local variable through a static
  // pointer. It is assigned in a line of its own because an initialiser of a static would run just
  // once in the process.
  static int* g_selecting;
  g_selecting = &selecting;
  sv_CamHook.selection_open = [] { return *g_selecting; };
  inp_state.mouse.x = 0;  // at the left edge
  struct Case {
    const char* what;
    int paused, selecting;
    int moved;
  };
  const Case cases[] = {{"running", 0, 0, 1}, {"paused", 1, 0, 0}, {"dragging a selection", 0, 1, 0}};
  for (const Case& c : cases) {
    tb_Paused.store(c.paused);
    selecting = c.selecting;
    // Ten ticks pass in each row, even the paused one, so a missing move is due to the row's
    // condition and not to a clock that stands still.
    tb_Ticks.fetch_add(10);
    inp_state.maxx = 799;
    EXPECT_EQ(sv_UpdateCamera(), c.moved) << c.what;
  }
  tb_Paused.store(0);
  EXPECT_TRUE(d3_VecNear(&sv_Cam.saved_pos, &cam->pos, 1e-4f)) << "the saved town view is the camera";
}

TEST_F(Camera, TheOptionsSetTheLimitsAndTheFlightTime) {
  // The options are globals of the menu; they are copied here and written back at the end.
  const menu_CameraLimitRow keep = menu_CameraLimits;
  const int keep_time = menu_CameraFlightTime;
  ASSERT_NE(menu_OptHook.set_camera_zoom_again, nullptr);
  menu_CameraLimits = menu_CameraLimitTable[2];
  menu_CameraFlightTime = 80;
  sv_SetCameraZoom(0.5f);
  // A changed limit has no effect on the camera until this hook applies the present zoom again. At
  // 0.5 the height then becomes 190 + 2210 * 0.5 = 1295 over the ground, with the pitch halfway
  // between the new ends.
  menu_OptHook.set_camera_zoom_again();
  EXPECT_NEAR(cam->pos.y, ground + 190.0f + (2400.0f - 190.0f) * 0.5f, 1e-2f);
  EXPECT_NEAR(cam->angles.x, -0.10471976f + (-1.0471976f + 0.10471976f) * 0.5f, 1e-5f);
  // The flight time is taken over by the same call, so later flights last at least 80 ticks.
  EXPECT_EQ(sv_Cam.flight_time, 80);
  menu_CameraLimits = keep;
  menu_CameraFlightTime = keep_time;
}

TEST_F(Rooms, AQuickJumpIsEnteredByTheTownLoop) {
  // The real town loop runs here as well, so the stack starts empty and the hooks are installed
  // afresh.
  sv_LoopStack = sv_LoopStackT{};
  sv_Hooks = sv_FrameHooks{};
  lc_Install();
  smithy->possessor = static_cast<uint16_t>(gm_LocalPlayerSlot);
  // Static, because the frame function below is a lambda without a capture. They are assigned
  // separately so that a repeated run starts with fresh values.
  static GebaeudeINST* g_target;
  static std::string g_seen;
  g_target = smithy;
  g_seen.clear();
  static int g_f;
  g_f = 0;
  static const ObjekteINST* g_room;
  g_room = nullptr;
  RunTownLoop([](void*) {
    const int f = g_f++;
    if (f == 1) {
      // Asks for the main room by its kind. The jump only notes the building and room; the town
      // loop is what enters it in one of the next frames.
      sv_QuickJump(g_target, lpObjektePROT[gm_GetGebaeudeHauptraum(g_target)->prot].kind, "");
      // Copied at once, while the request still holds it; the check at the end compares it with
      // the room on show.
      g_room = static_cast<const ObjekteINST*>(QuickJump.room);
    }
    if (f == 4) {
      // Three frames after the request the building has to be entered. The result is stored and
      // checked after the loop, and then the loop is asked to end.
      g_seen = lc_Loc.entered == g_target ? "entered" : "outside";
      sv_LeaveFlag = 1;
    }
    if (f > 20) main_Quit = 1;
  });
  // Clears the global request so that a later town loop does not jump again.
  QuickJump = sv_QuickJumpT{};
  EXPECT_EQ(g_seen, "entered");
  ASSERT_NE(g_room, nullptr);
  EXPECT_EQ(lc_Loc.room, g_room) << "the jump's room is shown";
}

}  // namespace

namespace {

TEST_F(Rooms, ThePlayersCameraRecordKeepsTheTownView) {
  const int32_t keep = gm_LocalPlayerSlot;
  // The record belongs to a dynasty, so the test needs a real player with one; the slot becomes
  // the local player, whose record the camera writes to.
  const uint16_t slot = gm_AllocSpieler(6, -1, -1, 30, nullptr, 0, 0, 0);
  ASSERT_LT(slot, GM_MAX_SPIELER);
  gm_LocalPlayerSlot = slot;
  Dynastie* d = gm_GetDynastie(&gm_Spieler[slot]);
  ASSERT_NE(d, nullptr);
  // The position lies in the record as raw bytes, so it is copied into a vector and not read
  // through a cast pointer.
  auto stored = [&] {
    tp_vec p;
    std::memcpy(&p, d->block16, sizeof p);
    return p;
  };
  sv_SetCameraZoom(0.25f);
  inp_state.mouse.x = 0;  // the left edge scrolls
  struct Case {
    // The camera moves in each row; the question is whether the move is written to the player's
    // record. That needs the open town with no loop above it.
    const char* what;
    bool viewing;
    int depth;
    bool kept;
  };
  const Case cases[] = {
      {"scrolled in the town", false, 1, true},
      {"scrolled while a building is viewed", true, 1, false},
      {"scrolled under another loop", false, 2, false},
  };
  for (const Case& c : cases) {
    // Marks the record as untouched: -1 is no zoom, and the zeros lie outside the range the camera
    // can reach.
    d->f128 = -1.0f;
    std::memset(d->block16, 0, sizeof d->block16);
    lc_Loc.viewed = c.viewing ? smithy : nullptr;
    sv_LoopStack.depth = c.depth;
    tb_Ticks.fetch_add(10);
    // Shows that the camera did scroll, so an unchanged record is due to the row's condition and
    // not to a camera that stood still.
    ASSERT_EQ(sv_UpdateCamera(), 1) << c.what;
    EXPECT_EQ(d->f128 == 0.25f, c.kept) << c.what;
    const tp_vec p = stored();
    EXPECT_EQ(d3_VecNear(&p, &cam->pos, 1e-4f) == 1, c.kept) << c.what;
  }
  // A flight keeps where it goes.
  lc_Loc.viewed = nullptr;
  sv_LoopStack.depth = 1;
  Doors doors(smithy);
  sv_FlyCameraToObject(smithy);
  tp_vec end;
  ASSERT_EQ(sv_CameraFlightEnd(&end), 1);
  // The record holds the end of the flight as soon as it starts, not the place the camera is
  // passing.
  const tp_vec p = stored();
  EXPECT_TRUE(d3_VecNear(&p, &end, 1e-4f));
  gm_LocalPlayerSlot = keep;
}

}  // namespace

namespace {

// Reached by the hook below, which cannot capture the test's local object.
tp_d3object* g_arrow_cam;

TEST(RoomArrows, ShowTheViewsOnlyWithTheRightToSeeThem) {
  vd_Display d;
  // Opened for the drawing functions, which work on a display here and not on recording hooks;
  // closed again as the last step.
  ASSERT_TRUE(vd_Open(&d, 800, 600, false));
  // A plain zeroed object is enough as a room camera: the arrows ask for its views and do not draw
  // it.
  tp_d3object room{};
  room.pairs[SV_VIEW_BASE][0] = tp_vec{0, 300, -700};
  room.pairs[SV_VIEW_LEFT][0] = tp_vec{-350, 300, -700};
  room.pairs[SV_VIEW_RIGHT][0] = tp_vec{350, 300, -700};
  g_arrow_cam = &room;
  sv_CamHook = sv_CameraHooks{};
  sv_CamHook.room_camera = [] { return g_arrow_cam; };
  lc_Reset();
  struct Case {
    const char* what;
    // The frame's flag word, the rights in the room and the view's column, with the number of
    // arrows. From the left view one arrow remains, the way back.
    uint32_t flags, rights;
    int col;
    int quads;
  };
  const Case cases[] = {
      {"the base view: left and right", MF_SELECTION, 0x1000, 0, 2},
      {"the left view: back to the right", MF_SELECTION, 0x1000, -1, 1},
      {"without the right to see them", MF_SELECTION, 0x800, 0, 0},
      {"a frame without the selection", MF_WORD_PANEL & ~MF_SELECTION, 0x1000, 0, 0},
  };
  for (const Case& c : cases) {
    sv_CurrentFlags = c.flags;
    sv_Room.rights = c.rights;
    sv_Cam.room_col = c.col;
    sv_Cam.room_row = 0;
    // The counter covers whatever waits to be drawn, so the arrows are counted as a difference.
    // The flush after the check empties the queue for the next row.
    const int before = shp_QuadCount;
    sv_DrawRoomArrows();
    EXPECT_EQ(shp_QuadCount - before, c.quads) << c.what;
    shp_FlushQuads(0, 0, nullptr);
  }
  // This test has no fixture, so it puts the rights, hooks, column and flags back by itself before
  // other tests use them.
  sv_ResetRoomChange();
  sv_CamHook = sv_CameraHooks{};
  sv_Cam.room_col = 0;
  sv_CurrentFlags = 0;
  vd_Close(&d);
}

}  // namespace
