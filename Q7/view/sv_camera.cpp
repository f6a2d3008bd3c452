// The town camera and the views of a room.
#include "sv_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d2.h"
#include "d2_gfxfile.h"
#include "d2_input.h"
#include "d3.h"
#include "d3_anim.h"
#include "d3sm.h"
#include "d3t.h"
#include "gm.h"
#include "gm_beruf.h"
#include "inp.h"
#include "lc_location.h"
#include "menu_options.h"
#include "main_settings.h"
#include "main_state.h"
#include "shp.h"
#include "sv.h"
#include "sv_pick.h"
#include "sv_room.h"
#include "tb.h"

namespace {

// Drives the active camera from mouse, keys and wheel, and flies it to objects or to the stored
// views of a room. The shared state is sv_Cam: zoom and pitch_frac run from 0 (low and shallow) to
// 1 (high and steep), and HeightFor turns the zoom into a height over the ground. sv_UpdateCamera
// is the frame's entry and keeps a fixed order: edge scrolling, mouse, height follow, then the
// saved view. A new flight first ends the running one, and edge scrolling and height follow wait
// while one runs. Questions about the surrounding view go through sv_CamHook.
constexpr float kMinHeight = 450.0f, kMaxHeight = 1600.0f;
// Radians, about -27 and -62 degrees. The max is the smaller number, so the code interpolates from
// min to max and clamps the fraction, not the pitch itself.
constexpr float kMinPitch = -0.4712389f, kMaxPitch = -1.0821041f;
constexpr int32_t kFlightTime = 50;
constexpr float kEdgeStart = 10.0f, kEdgeLimit = 50.0f;
constexpr int kCornerZone = 64;
constexpr int kBorderCells = 20;
constexpr float kBackOffset = -600.0f;
constexpr int kArrowBank = 1233;
constexpr uint32_t kRightArrows = 0x1000;
constexpr int kFlightToBuilding = 104, kFlightToView = 8;

// Scan codes of the keys the camera reads.
enum : int { KEY_TAB = 15, KEY_UP = 200, KEY_LEFT = 203, KEY_RIGHT = 205, KEY_DOWN = 208 };

// An empty hook gives R(), which is 0 or null, so callers need no test of their own.
template <class R, class... A>
R Call(R (*fn)(A...), A... args) {
  if (fn) return fn(args...);
  return R();
}

tp_d3object* Cam() { return d3_ActiveCamera; }
bool Flying() { return d3t_CameraFlightRunning() != 0; }
float Span() { return sv_Cam.max_height - sv_Cam.min_height; }
float Ground(tp_vec p) { return d3t_AverageGroundHeight(p); }
bool Differs(const tp_vec& a, const tp_vec& b, float tol) { return !d3_VecNear(&a, &b, tol); }

// The camera's horizontal axes: right and forward on the ground. A camera
// looking straight down has no horizontal forward; its up axis shows where
// the top of the screen is.
void GroundAxes(const tp_d3object* cam, tp_vec* right, tp_vec* fwd) {
  const tp_vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  tp_vec r, f;
  d3_LocalDirToWorld(cam, &x, &r);
  d3_LocalDirToWorld(cam, &z, &f);
  // The horizontal length of the view direction. Dividing by it makes panning equally fast at a
  // shallow and at a steep pitch; near zero the division would blow up, hence the branch for a
  // camera looking down.
  const float fl = std::sqrt(f.x * f.x + f.z * f.z);
  if (fl < 0.1f) {
    d3_LocalDirToWorld(cam, &y, &f);
    *right = tp_vec{r.x, 0, r.z};
    *fwd = tp_vec{f.x, 0, f.z};
    return;
  }
  *fwd = tp_vec{f.x / fl, 0, f.z / fl};
  // right is level for a camera without roll; taken square to the forward axis
  *right = tp_vec{fwd->z, 0, -fwd->x};
  // Of the two level directions square to forward, take the one on the camera's own right side.
  // Forward (0, 0, 1) gives right (1, 0, 0).
  if (r.x * right->x + r.z * right->z < 0) *right = tp_vec{-right->x, 0, -right->z};
}

// The position clamped to the walk grid less its border cells.
tp_vec ClampToTown(tp_vec p) {
  const tp_supermap* m = d3_Universe ? d3_Universe->walkgrid : nullptr;
  // With 40 cells or fewer the two borders meet or overlap and leave no room between them, so the
  // position passes unchanged, as it does without a grid.
  if (!m || m->n <= 2 * kBorderCells) return p;
  const float lo_x = m->origin.x + kBorderCells * m->cell_x, hi_x = m->origin.x + (m->n - kBorderCells) * m->cell_x;
  const float lo_z = m->origin.z + kBorderCells * m->cell_z, hi_z = m->origin.z + (m->n - kBorderCells) * m->cell_z;
  // The min and max order the bounds even for a negative cell size, because std::clamp needs low
  // <= high. With origin 0, 100 cells of size 50 and a border of 20 cells, x stays within 1000 to
  // 4000.
  p.x = std::clamp(p.x, std::min(lo_x, hi_x), std::max(lo_x, hi_x));
  p.z = std::clamp(p.z, std::min(lo_z, hi_z), std::max(lo_z, hi_z));
  return p;
}

// Moves the camera by (mx, mz) in its own ground axes, clamped to the town.
void MoveOnGround(tp_d3object* cam, float mx, float mz) {
  tp_vec right, fwd;
  GroundAxes(cam, &right, &fwd);
  tp_vec p = cam->pos;
  p.x += right.x * mx + fwd.x * mz;
  p.z += right.z * mx + fwd.z * mz;
  p = ClampToTown(p);
  d3_SetObjectPos(cam, &p);
}

// From rest the velocity jumps to 10, then grows by step up to 50: with step 5 it runs 10, 15, 20
// and so on. A velocity of the other sign is first worked off through zero.
void DriveUp(float& v, float step) {
  if (v == 0.0f)
    v = kEdgeStart;
  else if (v < kEdgeLimit)
    v = std::min(v + step, kEdgeLimit);
}
void DriveDown(float& v, float step) {
  if (v == 0.0f)
    v = -kEdgeStart;
  else if (v > -kEdgeLimit)
    v = std::max(v - step, -kEdgeLimit);
}
// Stops exactly at 0 instead of crossing it. The drive functions and the end of sv_EdgeScroll
// compare with 0.0f and depend on that.
void Decay(float& v, float step) {
  if (v > 0)
    v = std::max(0.0f, v - step);
  else if (v < 0)
    v = std::min(0.0f, v + step);
}

// With the start limits and zoom 0.5 this is the ground height + 450 + 1150 * 0.5, so 1025 over
// the ground. sv_PlaceCamera holds the inverse; change both together.
float HeightFor(tp_vec p) { return Ground(p) + sv_Cam.min_height + Span() * sv_Cam.zoom; }

void SaveView(const tp_vec& pos, const tp_vec& angles) {
  sv_Cam.saved_pos = pos;
  sv_Cam.saved_angles = angles;
}

// Moves the position and keeps the angles. The target is worked out before the running flight
// ends, from wherever the camera is at that moment.
void LookAt(tp_d3object* o, bool fly, bool keep_view) {
  tp_d3object* cam = Cam();
  if (!cam || !o) return;
  tp_vec target;
  int32_t duration = 0;
  sv_CameraTargetFor(o, &target, &duration);
  sv_StopCameraFlight();
  if (fly) {
    d3t_FlyObjectToVec(cam, target, cam->angles, duration, kFlightToBuilding);
  } else {
    d3_SetObjectPos(cam, &target);
  }
  if (keep_view) {
    // Stores the target rather than cam->pos, since a flight has only just begun and the camera is
    // not there yet.
    SaveView(target, cam->angles);
    sv_StoreCameraView(&target, &cam->angles);
  }
}

// The value initialisation matters: it leaves zoom, velocities, room view and drag state at zero,
// and ticked at 0, so that the first scroll step does not measure time from an unset tick.
sv_CameraT StartCamera() {
  sv_CameraT c{};
  c.min_height = kMinHeight;
  c.max_height = kMaxHeight;
  c.min_pitch = kMinPitch;
  c.max_pitch = kMaxPitch;
  c.flight_time = kFlightTime;
  c.scroll_factor = 1.0f;
  c.drag_speed = 1;
  c.height_follow = 1;
  return c;
}

}  // namespace

sv_CameraT sv_Cam = StartCamera();
sv_CameraHooks sv_CamHook;

void sv_ResetCamera(void) {
  sv_Cam = StartCamera();
  // The drag speed is the mouse speed of the settings (at least 1: a pan
  // that does not move would look broken).
  sv_Cam.drag_speed = std::max(1, static_cast<int>(menu_Opt.mouse_speed));
}

// Changes the limits without moving the camera; the height follow or the next zoom brings it to
// them. A flight time of 0 or less keeps the present one, as sv_CameraTargetFor uses it as a lower
// bound.
void sv_CameraTakeOptions(void) {
  sv_Cam.min_height = menu_CameraLimits.min_height;
  sv_Cam.max_height = menu_CameraLimits.max_height;
  sv_Cam.min_pitch = menu_CameraLimits.min_pitch;
  sv_Cam.max_pitch = menu_CameraLimits.max_pitch;
  if (menu_CameraFlightTime > 0) sv_Cam.flight_time = menu_CameraFlightTime;
}

// The zoom is no parameter but comes from sv_Cam, so a caller that changes it must do so before
// storing. Without a valid local player slot or a Dynastie nothing is written.
void sv_StoreCameraView(const tp_vec* pos, const tp_vec* angles) {
  if (gm_LocalPlayerSlot < 0 || gm_LocalPlayerSlot >= GM_MAX_SPIELER) return;
  Dynastie* d = gm_GetDynastie(&gm_Spieler[gm_LocalPlayerSlot]);
  if (!d) return;
  // The record: the zoom in the float the founding sets to -1 (no view
  // stored yet), the position in the 16-byte block, the angles in the 12-byte one.
  d->f128 = sv_Cam.zoom;
  std::memcpy(d->block16, pos, sizeof(tp_vec));
  std::memcpy(d->block12, angles, sizeof(tp_vec));
}

void sv_StoreCameraRecord(void) {
  if (Cam()) sv_StoreCameraView(&Cam()->pos, &Cam()->angles);
}

// Works in universe 0 only. The fraction is not clamped here, so callers pass 0..1. It sets height
// and pitch together: 0.5 with the start limits gives 1025 over the ground and a pitch of about
// -0.777. A pitch fraction that had drifted apart from the zoom is lost.
void sv_SetCameraZoom(float fraction) {
  tp_d3object* cam = Cam();
  if (!cam || d3_CurrentUniverse != 0) return;
  sv_Cam.zoom = sv_Cam.pitch_frac = fraction;
  tp_vec p = cam->pos;
  p.y = HeightFor(p);
  d3_SetObjectPos(cam, &p);
  tp_vec a = cam->angles;
  a.x = sv_Cam.min_pitch + (sv_Cam.max_pitch - sv_Cam.min_pitch) * fraction;
  d3_SetObjectAngle(cam, &a);
  SaveView(cam->pos, cam->angles);
}

int sv_EdgeScroll(int x, int y, const int32_t rect[4]) {
  // Kinds 1 to 8 are the scroll cursors set below. They are taken back first, even during a
  // flight; another cursor kind stays.
  if (d2_CursorKind >= 1 && d2_CursorKind <= 8) d2_CursorKind = 0;
  tp_d3object* cam = Cam();
  if (!cam || Flying()) return 0;
  const uint32_t now = tb_Ticks.load();
  float dt = 1.0f;
  if (sv_Cam.ticked) {
    // A clock that went back (a new time base) gives no step.
    const int32_t d = static_cast<int32_t>(now - sv_Cam.last_tick);
    // Scales the step with the elapsed time: 5 ticks give 2.0, and 10 or more the cap of 4.0, so a
    // long frame or the first step after a flight does not throw the camera far.
    dt = d > 0 ? std::min(static_cast<float>(d) * 0.4f, 4.0f) : 0.0f;
  }
  sv_Cam.last_tick = now;
  sv_Cam.ticked = 1;
  const float step = 5.0f * dt;
  const int l = rect[0], t = rect[1], r = rect[2], b = rect[3];
  const uint8_t* key = inp_state.key;
  float& vx = sv_Cam.vel_x;
  float& vz = sv_Cam.vel_z;
  auto corner = [&](int ex, int ey) {  // ex, ey: the corner's edges
    // A corner is a point exactly on one edge and less than 64 pixels along it from the corner. It
    // has to be tested before the plain edges, whose conditions hold there too.
    return (y == ey && std::abs(x - ex) < kCornerZone) || (x == ex && std::abs(y - ey) < kCornerZone);
  };
  if (corner(l, t)) {
    DriveUp(vz, step), DriveDown(vx, step), d2_CursorKind = 5;
  } else if (corner(r, t)) {
    DriveUp(vz, step), DriveUp(vx, step), d2_CursorKind = 6;
  } else if (corner(r, b)) {
    DriveDown(vz, step), DriveUp(vx, step), d2_CursorKind = 8;
  } else if (corner(l, b)) {
    DriveDown(vz, step), DriveDown(vx, step), d2_CursorKind = 7;
  } else if (x == l || key[KEY_LEFT]) {
    DriveDown(vx, step), Decay(vz, step), d2_CursorKind = 4;
  } else if (x == r || key[KEY_RIGHT]) {
    DriveUp(vx, step), Decay(vz, step), d2_CursorKind = 3;
  } else if (y == b || key[KEY_DOWN]) {
    DriveDown(vz, step), Decay(vx, step), d2_CursorKind = 1;
  } else if (y == t || key[KEY_UP]) {
    DriveUp(vz, step), Decay(vx, step), d2_CursorKind = 2;
  } else {
    // Without an edge or key the camera glides to a stop, so this function can still move it for
    // some frames after the mouse has left the edge.
    Decay(vx, step), Decay(vz, step);
  }
  if (vx == 0.0f && vz == 0.0f) return 0;
  // The higher the camera, the faster it scrolls: the zoom part is 0.6 at zoom 0 and 2.1 at zoom
  // 1. At velocity 50, dt 1, zoom 0.5 and scroll factor 1 the step is 50 * 1.35 * 1.1, about 74
  // units.
  float speed = sv_Cam.scroll_factor * dt * (sv_Cam.zoom * 1.5f + 0.6f);
  if (Call(sv_CamHook.inside_building))
    speed *= 0.5f;
  else if (Call(sv_CamHook.viewing_building))
    speed *= 0.25f;
  MoveOnGround(cam, vx * speed * 1.1f, vz * speed * 1.1f);
  return 1;
}

void sv_HeightFollow(void) {
  tp_d3object* cam = Cam();
  // Only over the town's ground, as the zoom: a room's camera keeps the
  // height of the scene's views, which no zoom of the town sets.
  if (!cam || Flying() || d3_CurrentUniverse != 0) return;
  const float diff = HeightFor(cam->pos) - cam->pos.y;
  // Within 5 units nothing moves, which keeps small bumps in the ground from shaking the view.
  // Beyond that a fifteenth of the difference is made up per call, at most 10 units: 60 gives 4,
  // 300 gives 10.
  if (std::fabs(diff) <= 5.0f) return;
  tp_vec p = cam->pos;
  p.y += std::clamp(diff / 15.0f, -10.0f, 10.0f);
  d3_SetObjectPos(cam, &p);
}

void sv_MouseCamera(void) {
  tp_d3object* cam = Cam();
  if (!cam) return;
  inp_MouseState& m = inp_state.mouse;
  // Reduces the wheel to its direction, whatever the size of the turn, and ignores a leftover
  // value when neither wheel flag is set.
  const int wheel = (m.wheelup || m.wheeldown) ? (m.wheel > 0 ? 1 : m.wheel < 0 ? -1 : 0) : 0;
  if (m.rhold) {
    if (!sv_Cam.dragging) {
      sv_Cam.dragging = 1;
      sv_Cam.hold_x = sv_Cam.drag_x = m.x;
      sv_Cam.hold_y = sv_Cam.drag_y = m.y;
      sv_Cam.clamp[0] = inp_state.minx, sv_Cam.clamp[1] = inp_state.miny;
      sv_Cam.clamp[2] = inp_state.maxx, sv_Cam.clamp[3] = inp_state.maxy;
      // Opens the mouse range so that a drag is not stopped by the screen edge. The old range is
      // kept in clamp and put back on release; 32000 still fits the int16_t of the mouse position.
      inp_state.minx = inp_state.miny = -32000;
      inp_state.maxx = inp_state.maxy = 32000;
    }
    if (m.ldown) {
      if (!sv_Cam.rotating) {
        sv_Cam.rotating = 1;
        sv_Cam.drag_x = m.x;
        sv_Cam.drag_y = m.y;
        sv_Cam.start_zoom = sv_Cam.zoom;
        sv_Cam.start_pitch = sv_Cam.pitch_frac;
        sv_Cam.start_heading = cam->angles.y;
        // The camera height without its zoom part. Adding the new zoom part to it changes the
        // height by the zoom difference alone, without a jump to the ground height.
        sv_Cam.start_offset = cam->pos.y - Span() * sv_Cam.zoom;
        // 666.6667 is 1 / 0.0015, the mouse travel for the whole fraction. With the mouse at 400
        // and a pitch fraction of 0.3 the range is 200 to 866, which lets the pitch reach 0 at the
        // top and 1 at the bottom.
        inp_state.miny = static_cast<int32_t>(static_cast<float>(m.y) - sv_Cam.pitch_frac * 666.6667f);
        inp_state.maxy = static_cast<int32_t>(static_cast<float>(m.y) + (1.0f - sv_Cam.pitch_frac) * 666.6667f);
      }
      const float delta = (static_cast<float>(wheel * 5) + static_cast<float>(m.y - sv_Cam.drag_y)) * 0.0015f;
      // Counted from the values at the start of the rotation, so rounding does not add up over
      // frames. 100 pixels down add 0.15 to both fractions, each clamped on its own.
      sv_Cam.zoom = std::clamp(sv_Cam.start_zoom + delta, 0.0f, 1.0f);
      sv_Cam.pitch_frac = std::clamp(sv_Cam.start_pitch + delta, 0.0f, 1.0f);
      tp_vec p = cam->pos;
      p.y = Span() * sv_Cam.zoom + sv_Cam.start_offset;
      tp_vec a = cam->angles;
      a.x = sv_Cam.min_pitch + (sv_Cam.max_pitch - sv_Cam.min_pitch) * sv_Cam.pitch_frac;
      a.y = sv_Cam.start_heading - static_cast<float>(m.x - sv_Cam.drag_x) * 0.0035f;
      // A still mouse must not rewrite the camera and the player's record in every frame.
      if (Differs(p, cam->pos, 0.1f) || Differs(a, cam->angles, 0.001f)) {
        d3_SetObjectPos(cam, &p);
        d3_SetObjectAngle(cam, &a);
        sv_StoreCameraRecord();
      }
      return;
    }
    // The left button was let go while the right is still held. This frame only resets the drag
    // point; otherwise the pan below would take the whole way of the rotation as one step.
    if (sv_Cam.rotating) {
      sv_Cam.rotating = 0;
      sv_Cam.start_zoom += static_cast<float>(m.y - sv_Cam.drag_y) * 0.004f;
      sv_Cam.drag_x = m.x;
      sv_Cam.drag_y = m.y;
      inp_state.miny = -32000;
      inp_state.maxy = 32000;
      return;
    }
    const int dx = m.x - sv_Cam.drag_x, dy = m.y - sv_Cam.drag_y;
    sv_Cam.drag_x = m.x;
    sv_Cam.drag_y = m.y;
    if (dx || dy) {
      // World units per pixel: a drag speed of 33 gives 2. The camera follows the mouse, so moving
      // it down takes the camera back.
      const float k = static_cast<float>(sv_Cam.drag_speed) * 0.060606062f;
      MoveOnGround(cam, static_cast<float>(dx) * k, -static_cast<float>(dy) * k);
      sv_StoreCameraRecord();
    }
    return;
  }
  // The right button was released: the mouse range and the pointer return to where the hold began.
  // There is no return here, so a wheel turn in the same frame still zooms.
  if (sv_Cam.dragging) {
    sv_Cam.dragging = sv_Cam.rotating = 0;
    inp_state.minx = sv_Cam.clamp[0], inp_state.miny = sv_Cam.clamp[1];
    inp_state.maxx = sv_Cam.clamp[2], inp_state.maxy = sv_Cam.clamp[3];
    inp_SetMousePos(sv_Cam.hold_x, sv_Cam.hold_y);
    m.x = static_cast<int16_t>(sv_Cam.hold_x);
    m.y = static_cast<int16_t>(sv_Cam.hold_y);
  }
  if (wheel) {
    sv_SetCameraZoom(std::clamp(sv_Cam.zoom + static_cast<float>(wheel) * 0.1f, 0.0f, 1.0f));
    sv_StoreCameraRecord();
  }
}

int sv_UpdateCamera(void) {
  tp_d3object* cam = Cam();
  if (!cam || tb_Paused.load()) {
    // Done once per pause, or per spell without a camera. The flag is cleared as soon as frames
    // run again.
    if (!sv_Cam.clamp_reset) {
      sv_Cam.clamp_reset = 1;
      inp_state.minx = inp_state.miny = 0;
      inp_state.maxx = (d2_ScreenWidth > 0 ? d2_ScreenWidth : main_ScreenWidth) - 8;
      inp_state.maxy = d2_ScreenHeight > 0 ? d2_ScreenHeight : main_ScreenHeight;
    }
    return 0;
  }
  sv_Cam.clamp_reset = 0;
  int moved = 0;
  if (!Call(sv_CamHook.selection_open) && !Call(sv_CamHook.tooltip_open)) {
    // While the right button is held the range is the widened one of the drag, so its bounds are
    // not the screen's edges.
    if (!inp_state.mouse.rhold) {
      const int32_t rect[4] = {inp_state.minx, inp_state.miny, inp_state.maxx, inp_state.maxy};
      moved = sv_EdgeScroll(inp_state.mouse.x, inp_state.mouse.y, rect);
    }
    if (!(sv_CurrentFlags & MF_STATUSALT)) sv_MouseCamera();
    // Runs after scrolling and panning so that it measures the ground under the new position.
    // Holding Tab suspends it.
    if (sv_Cam.height_follow && !inp_state.key[KEY_TAB]) sv_HeightFollow();
  }
  // Scrolling reaches the player's record only at the town's own loop level and with no building
  // shown; elsewhere the record keeps the last town view.
  if (moved && sv_LoopStack.depth == sv_LoopStack.town_depth && !Call(sv_CamHook.building_shown))
    sv_StoreCameraRecord();
  SaveView(cam->pos, cam->angles);
  // The picking's copy of the view its object views return to.
  sv_SaveTownView();
  return moved;
}

// Places the camera behind the object along the present view direction, at the height of the
// present zoom. The height is taken before the final sideways shift, so over uneven ground the
// height follow may correct it later.
void sv_CameraTargetFor(tp_d3object* o, tp_vec* target, int32_t* duration) {
  tp_d3object* cam = Cam();
  float lowest = 0, highest = 0;
  d3t_GetObjectHeightRange(o, &lowest, &highest);
  const tp_vec z{0, 0, 1};
  tp_vec f{0, 0, 1};
  if (cam) d3_LocalDirToWorld(cam, &z, &f);
  const tp_vec off{f.x * kBackOffset, f.y * kBackOffset, f.z * kBackOffset};
  tp_vec t{o->pos.x + off.x, o->pos.y + off.y, o->pos.z + off.z};
  t.y = HeightFor(t);
  const float h = t.y - o->pos.y;
  const float denom = (highest - lowest) * 0.5f + h;
  const float k = denom != 0.0f ? off.y / denom : 0.0f;
  // Equals object + off * (2.8 - k). For a 45 degree view, off is 424 up and 424 back; at 1025
  // over the object's position and with an object 200 high, k is 424 / 1125 = 0.377, which puts
  // the camera about 1028 back.
  t.x -= k * off.x - off.x * 1.8f;
  t.z -= k * off.z - off.z * 1.8f;
  *target = t;
  const int32_t ft = sv_Cam.flight_time;
  float dist = 0.0f;
  if (cam) {
    const float dx = t.x - cam->pos.x, dy = t.y - cam->pos.y, dz = t.z - cam->pos.z;
    dist = std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  // At flight time 50, up to 2000 units take 50 ticks, 4000 take 100, and 6000 or more take 150.
  const float d = dist * static_cast<float>(ft) * 0.0005f;
  *duration = static_cast<int32_t>(std::clamp(d, static_cast<float>(ft), 3.0f * static_cast<float>(ft)));
}

void sv_FlyCameraToObject(GebaeudeINST* g) {
  if (!g) return;
  LookAt(d3_HandleObject(g->d3obj), true, true);
  Call(sv_CamHook.pick_building, g);
}

void sv_SetCameraToObject(GebaeudeINST* g) {
  if (!g) return;
  LookAt(d3_HandleObject(g->d3obj), false, true);
  Call(sv_CamHook.pick_building, g);
}

void sv_FlyCameraToD3Object(tp_d3object* o) { LookAt(o, true, false); }

// A position within 0.2 of the origin counts as not stored. Either output may be null, which makes
// this a plain test for existence as well.
int sv_RoomView(const tp_d3object* cam, int which, tp_vec* pos, tp_vec* angles) {
  if (!cam || which < 0 || which > SV_VIEW_RIGHT) return 0;
  const tp_vec origin{0, 0, 0};
  const tp_vec& p = cam->pairs[which][0];
  if (d3_VecNear(&p, &origin, 0.2f)) return 0;
  if (pos) *pos = p;
  if (angles) *angles = cam->pairs[which][1];
  return 1;
}

void sv_ScrollAtScreenEdge(void) {
  const int x = inp_state.mouse.x, y = inp_state.mouse.y;
  const int l = inp_state.minx, t = inp_state.miny, r = inp_state.maxx, b = inp_state.maxy;
  const bool on_edge = x == l || x == r || y == t || y == b;
  // One view step per touch: after a move the mouse must leave the edge before the next one
  // counts.
  if (sv_Cam.room_moving) {
    if (on_edge) return;
    sv_Cam.room_moving = 0;
  }
  if (!on_edge) return;
  int col = sv_Cam.room_col, row = sv_Cam.room_row;
  // The views form a cross, so moving along one axis resets the other. From the left view, the
  // right edge leads to col 0, the base view; in a corner the top or bottom edge wins.
  if (y > t && y < b) {
    if (x == l) col = std::max(-1, col - 1);
    if (x == r) col = std::min(1, col + 1);
    row = 0;
  } else {
    if (y == t) row = std::max(-1, row - 1);
    if (y == b) row = std::min(1, row + 1);
    col = 0;
  }
  const int which = col < 0 ? SV_VIEW_LEFT : col > 0 ? SV_VIEW_RIGHT : row < 0 ? SV_VIEW_TOP : row > 0 ? SV_VIEW_BOTTOM
                                                                                                  : SV_VIEW_BASE;
  tp_vec pos, angles;
  tp_d3object* room = Call(sv_CamHook.room_camera);
  // Column and row are stored below this test, so an edge without a stored view leaves the present
  // position valid.
  if (!sv_RoomView(room, which, &pos, &angles)) return;
  tp_d3object* cam = Cam();
  if (!cam) return;
  sv_Cam.room_col = col;
  sv_Cam.room_row = row;
  SaveView(pos, angles);
  sv_StopCameraFlight();
  d3t_FlyObjectToVec(cam, pos, angles, sv_Cam.flight_time, kFlightToView);
  sv_Cam.room_moving = 1;
}

void sv_RoomArrowStates(const tp_d3object* cam, int col, int row, int s[4]) {
  enum { BOTTOM, LEFT, RIGHT, TOP };
  s[BOTTOM] = s[LEFT] = s[RIGHT] = s[TOP] = 0;
  auto has = [&](int which) { return sv_RoomView(cam, which, nullptr, nullptr) != 0; };
  if (col < 0) s[RIGHT] = has(SV_VIEW_RIGHT) ? 2 : 1;
  if (col > 0) s[LEFT] = has(SV_VIEW_LEFT) ? 2 : 1;
  if (col == 0) {
    if (has(SV_VIEW_LEFT)) s[LEFT] = 1;
    if (has(SV_VIEW_RIGHT)) s[RIGHT] = 1;
  }
  if (row < 0) s[BOTTOM] = has(SV_VIEW_TOP) ? 2 : 1;
  if (row > 0) s[TOP] = has(SV_VIEW_BOTTOM) ? 2 : 1;
  if (row == 0) {
    if (has(SV_VIEW_TOP)) s[BOTTOM] = 1;
    if (has(SV_VIEW_BOTTOM)) s[TOP] = 1;
  }
}

void sv_DrawRoomArrows(void) {
  if (!(sv_CurrentFlags & MF_SELECTION) || !d2_GfxOpened) return;
  if (!(sv_Room.rights & kRightArrows)) return;
  if (GebaeudeINST* g = lc_CurrentLocation(); g && (lc_Loc.room || lc_Loc.entered)) {
    // Inside a building the rights are asked for again at draw time, so arrows vanish when the
    // right is gone although sv_Room.rights still has it.
    const int now = gm_GetGebaeudeRechte(gm_LocalPlayerSlot, g, lc_Loc.room, nullptr);
    if (!(static_cast<uint32_t>(now) & kRightArrows)) return;
  }
  int s[4];
  sv_RoomArrowStates(Call(sv_CamHook.room_camera), sv_Cam.room_col, sv_Cam.room_row, s);
  const shp_t* bank = static_cast<const shp_t*>(d2_GetObjData(kArrowBank));
  if (!bank) return;
  const int cx = sv_ViewCenterX, cy = sv_ViewCenterY, w = d2_ScreenWidth, h = d2_ScreenHeight;
  const int at[4][2] = {{cx - 16, h - 32}, {4, cy}, {w - 150, cy}, {cx - 16, 56}};
  for (int i = 0; i < 4; ++i) {
    if (!s[i]) continue;
    // The bank holds a pair per arrow, lit then plain, in the order of the states and of at: a
    // plain right arrow (i = 2) is frame 5.
    const int frame = 2 * i + (s[i] == 2 ? 0 : 1);
    if (const shp_shape* shape = shp_GetShape(bank, frame)) shp_QueueShape(at[i][0], at[i][1], shape, 1.0f, 200, 200, 200);
  }
}

int sv_CameraFlightEnd(tp_vec* pos) {
  tp_d3object* cam = Cam();
  if (!cam || !Flying() || !cam->objanim || cam->objanim->key_count < 1) return 0;
  const tp_objanim* a = cam->objanim;
  const d3_ObjAnimKey& k = a->keys[a->key_count - 1];
  *pos = tp_vec{a->start_pos.x + k.pos[0], a->start_pos.y + k.pos[1], a->start_pos.z + k.pos[2]};
  return 1;
}

void sv_StopCameraFlight(void) {
  if (Cam() && Flying()) d3_DeleteObjAnim(Cam());
}

// Does not end a flight or touch zoom and pitch_frac.
void sv_CameraToSavedView(void) {
  tp_d3object* cam = Cam();
  if (!cam) return;
  d3_SetObjectPos(cam, &sv_Cam.saved_pos);
  d3_SetObjectAngle(cam, &sv_Cam.saved_angles);
}

int sv_CameraBusy(void) { return sv_Cam.dragging || Flying(); }

void sv_PlaceCamera(const tp_vec* pos, float pitch, float heading) {
  tp_d3object* cam = Cam();
  if (!cam || !pos) return;
  sv_StopCameraFlight();
  sv_Cam.vel_x = sv_Cam.vel_z = 0.0f;  // no edge scrolling carries it on
  tp_vec a = cam->angles;
  a.x = pitch;
  a.y = heading;
  d3_SetObjectPos(cam, pos);
  d3_SetObjectAngle(cam, &a);
  // A room's camera is placed only; the town's keeps the view: the zoom is
  // the one of pos's height, so that the height follow leaves the camera
  // there, the pitch fraction the one of the pitch.
  if (d3_CurrentUniverse != 0) return;
  // The inverse of HeightFor: 1025 over the ground gives (1025 - 450) / 1150 = 0.5. A height
  // outside the limits is clamped, and the height follow then eases the camera back into them.
  if (Span() != 0.0f) sv_Cam.zoom = std::clamp((pos->y - Ground(*pos) - sv_Cam.min_height) / Span(), 0.0f, 1.0f);
  if (sv_Cam.max_pitch != sv_Cam.min_pitch)
    sv_Cam.pitch_frac = std::clamp((pitch - sv_Cam.min_pitch) / (sv_Cam.max_pitch - sv_Cam.min_pitch), 0.0f, 1.0f);
  SaveView(cam->pos, cam->angles);
  sv_StoreCameraRecord();
}
