// Sun rays: one transparent mesh object at the camera, turned towards the
// parallel light "pLicht", shown when the camera looks towards the light and
// not too far down; it fades in when made and out when asked to.
#include <cmath>

#include "d3.h"
#include "d3t.h"
#include "tb.h"

namespace {

// Keeps one ray mesh centred on the active camera and sets its alpha from the camera's heading,
// its pitch and a timed fade multiplied together. Creation, fade-out, deletion and update share
// g_rays, which stores a handle instead of a pointer and the tick at which the current fade began.
// d3t_UpdateSunRays has to be called repeatedly: it moves the mesh, advances the fade and carries
// out the deletion that ends a fade-out.
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kFacingStart = 1.0995574f;  // 0.35 pi
constexpr float kPitchStart = -1.1780972f;  // -3 pi / 8
constexpr float kFadeRate = 0.002f;         // per tick: 500 ticks

struct SunRayState {
  uint32_t object;  // handle, 0 for none
  int fade;         // 1 fading in, -1 fading out, 0 steady
  uint32_t fade_start;
};
SunRayState g_rays{};

uint32_t Now() { return tb_Ticks.load(); }

tp_d3object* Light() { return d3_FindObject(nullptr, D3M_PLIGHT, nullptr, "pLicht"); }

void StartSunRays() {
  g_rays.fade = 1;
  g_rays.fade_start = Now();
}

}  // namespace

// Cubic ease from 0 at a to 1 at b, flat outside that range. The bounds must differ, since their
// difference is the divisor. With a = 0, b = 1 and x = 0.25 the result is 0.0625 * 2.5 = 0.15625.
float d3t_SmoothStep(float a, float b, float x) {
  const float d = (x - a) / (b - a);
  if (d >= 1.0f) return 1.0f;
  if (d <= 0.0f) return 0.0f;
  return d * d * (3.0f - 2.0f * d);
}

tp_d3object* d3t_SunRays(void) { return g_rays.object ? d3_HandleObject(g_rays.object) : nullptr; }

tp_d3object* d3t_CreateSunRays(void) {
  // There is at most one.
  if (tp_d3object* old = d3t_SunRays()) d3t_DeleteSunRays(old);
  g_rays = SunRayState{};
  const tp_d3object* light = Light();
  const tp_d3object* cam = d3_ActiveCamera;
  const tp_vec pos = cam ? cam->pos : tp_vec{0, 0, 0};
  const tp_vec angles{0.0f, light ? light->angles.y : 0.0f, 0.0f};
  tp_d3object* o = d3_CreateObject(nullptr, &pos, &angles, "sonnenstrahlen");
  if (!o) return nullptr;
  o->flags_c |= 0x03;
  o->flags_a &= static_cast<uint8_t>(~D3FA_SAVED);
  o->flags_d &= static_cast<uint8_t>(~D3FD_QUADTREE);
  o->klass = 5;
  o->group_mask = 1;
  g_rays.object = d3_ObjectHandle(o);
  StartSunRays();
  // Comes after the fade has started, so with an active camera the mesh gets an alpha near 0 at
  // once and does not flash up.
  d3t_UpdateSunRays(o);
  return o;
}

void d3t_FadeOutSunRays(tp_d3object* o, int /*value*/) {
  if (!o || o != d3t_SunRays()) return;
  g_rays.fade = -1;
  g_rays.fade_start = Now();
}

void d3t_DeleteSunRays(tp_d3object* o) {
  if (!o) return;
  // Has to be decided before the kill, while the handle still leads to the object.
  const bool ours = o == d3t_SunRays();
  const int own = d3_UniverseIndex(o->universe);
  const int previous = d3_CurrentUniverse;
  const bool switched = own >= 0 && o->universe != d3_Universe;
  if (switched) d3_SelectUniverse(own, 1);
  d3_KillObject(o);
  if (switched) d3_SelectUniverse(previous, 1);
  if (ours) g_rays = SunRayState{};
}

void d3t_UpdateSunRays(tp_d3object* o) {
  tp_d3object* cam = d3_ActiveCamera;
  if (!o || !o->cur_inst || !cam) return;
  if (std::fabs(o->pos.x - cam->pos.x) > 0.0001f || std::fabs(o->pos.y - cam->pos.y) > 0.0001f ||
      std::fabs(o->pos.z - cam->pos.z) > 0.0001f)
    d3_SetObjectPos(o, &cam->pos);
  if (const tp_d3object* light = Light()) {
    const float ly = light->angles.y, oy = o->angles.y;
    if (std::fabs(ly - oy) >= 0.01f) {
      const tp_vec a{0.0f, oy + (ly > oy ? 0.0002f : -0.0002f), 0.0f};
      d3_SetObjectAngle(o, &a);
    }
  }
  // Folds the yaw difference into 0..pi: 3.5 pi becomes 1.5 pi, then 0.5 pi. Rays begin above 0.35
  // pi and are strongest at pi, where the two yaws are opposite.
  float w = std::fmod(o->angles.y - cam->angles.y, kTwoPi);
  if (w < 0.0f) w += kTwoPi;
  if (w > kPi) w = kTwoPi - w;
  const float facing = d3t_SmoothStep(kFacingStart, kPi, w);
  const float pitch = d3t_SmoothStep(kPitchStart, 0.0f, std::fmod(cam->angles.x, kTwoPi));

  float fade = 1.0f;
  const float elapsed = static_cast<float>(static_cast<int32_t>(Now() - g_rays.fade_start));
  if (o == d3t_SunRays() && g_rays.fade > 0) {
    fade = elapsed * kFadeRate;
    if (fade >= 1.0f) {
      fade = 1.0f;  // a late frame would otherwise wrap the alpha past 255
      g_rays.fade = 0;
    }
  } else if (o == d3t_SunRays() && g_rays.fade < 0) {
    fade = 1.0f - elapsed * kFadeRate;
    if (fade <= 0.0f) {
      // The object is gone after this call, so the function must return before the alpha is set.
      d3t_DeleteSunRays(o);
      return;
    }
  }
  const int32_t alpha = static_cast<int32_t>(facing * pitch * fade * 128.0f) & 255;
  ChangeObjectTransparency(o, o->cur_inst, alpha | 0x10000);
}
