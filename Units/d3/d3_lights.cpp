// Lights: the frame's light lists, the lights of each object, r-light
// flicker and the trigger of the floor light map.
#include "d3_lights.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "d3_intern.h"
#include "d3_services.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "tb.h"

// Zero makes d3_SetObjectLights return before it touches the device, with no lights recorded for
// d3_LastObjectLights.
uint8_t d3_LightsOn = 1;
// Each device coefficient is d3_AttenPerFactor times the light's light[2], plus d3_AttenBase and a
// tiny constant. With these defaults the quadratic term is light[2] + 1, and the constant and
// linear terms are practically 0.
float d3_AttenBase[3] = {0.0f, 0.0f, 1.0f};
float d3_AttenPerFactor[3] = {0.0f, 0.0f, 1.0f};
// Colours run on a 0 to 255 scale, so a light[1] of 1000 with a channel of 255 gives 3.9215688e-6
// * 1000 * 255, about 1.0 of diffuse light.
float d3_ParallelScale = 3.9215688e-6f;
float d3_PointScale = 0.039215688f;
float d3_FallOff[D3_FALLOFF_SIZE];

namespace {

constexpr int kDeviceLights = 8;
constexpr int kMaxSLights = 4;
// About the square root of the largest float, so that its square still fits in a float.
constexpr float kDirectionalRange = 1.8446743e19f;
constexpr float kAttenEpsilon = 1.1920929e-7f;

// One light that competes for a device slot of the current object; a larger key means more light
// on it.
struct Candidate {
  float key;
  tp_d3object* light;
};
// Scratch list, refilled for each object. Its first g_used entries stay in device order
// afterwards, and d3_LastObjectLights reads them there.
Candidate* g_list = nullptr;
int g_list_size = 0;
int g_active = 0;
int g_points = 0, g_plights = 0, g_slights = 0;
int g_used = 0;  // device lights the last object got

float Dist(const tp_vec& a, const tp_vec& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Visitor for d3_LightPass, with the camera as arg. Lights are pushed at the head of their list,
// so a list runs in reverse order of the visit. Lights with a light[1] of 0 or less are left out.
int8_t PassOne(tp_d3object* o, void* arg) {
  tp_d3object* cam = static_cast<tp_d3object*>(arg);
  switch (o->type) {
    case D3_MESH:
      d3_PrepareIntoFrameLists(o);
      break;
    case D3_PLIGHT:
      if (o->light[1] > 0.0f && !(o->flags_b & D3FB_PLIGHTOFF)) {
        // A p-light shines along its own z axis, so cam_vec holds a direction here, while for
        // point lights it holds a position.
        const tp_vec z{0, 0, 1};
        d3_LocalDirToCamera(o, cam, &z, &o->cam_vec);
        o->frame_next = d3_PLights;
        d3_PLights = o;
        ++g_plights;
      }
      break;
    case D3_LIGHT:
    case D3_RLIGHT:
      if (o->light[1] > 0.0f) {
        d3_ObjectPointToCamera(o, cam, &o->pos, &o->cam_vec);
        o->frame_next = d3_PointLights;
        d3_PointLights = o;
        ++g_points;
      }
      break;
    case D3_SLIGHT:
      // s-lights past the fourth are dropped in the order of the visit, not by brightness. Their
      // cam_vec is not set here.
      if ((o->flags_b & D3FB_SHADOW) && o->light[1] > 0.0f && g_slights < kMaxSLights) {
        o->frame_next = d3_SLights;
        d3_SLights = o;
        ++g_slights;
      }
      break;
    default:
      break;
  }
  return 1;  // always into the children
}

float RandomFactor(float a) {
  return static_cast<float>(pl_rand()) / 32767.0f * 2.0f * a - a + 1.0f;
}

}  // namespace

void d3_InitLights(int list_size, int active_count) {
  // The index never reaches the table size, so the acos argument stays below 1. Entry 0 is 0, and
  // entry 512 is 1 - (2 / pi)(pi / 3), or 1/3.
  for (int i = 0; i < D3_FALLOFF_SIZE; ++i)
    d3_FallOff[i] = 1.0f - static_cast<float>(2.0 / M_PI * std::acos(static_cast<double>(i) / D3_FALLOFF_SIZE));
  // The upper limit keeps the device indices and the caller's out[8] in range.
  g_active = std::clamp(active_count, 0, kDeviceLights);
  m_free(g_list);  // a second start does not leak the first list
  g_list = nullptr;
  g_list_size = 0;
  if (list_size > 0) {
    g_list = static_cast<Candidate*>(m_alloc_debug(sizeof(Candidate) * static_cast<size_t>(list_size), "d3l:LightList"));
    // If the allocation fails the size stays 0, so no candidate is ever stored and objects simply
    // get no lights.
    if (g_list) g_list_size = list_size;
  }
  g_points = g_plights = g_slights = g_used = 0;
  d3_FrameBusy = 0;
}

void d3_FreeLights(void) {
  m_free(g_list);
  g_list = nullptr;
  g_list_size = 0;
  g_active = 0;
  g_points = g_plights = g_slights = g_used = 0;
  d3_FrameBusy = 0;
}

int d3_LastObjectLights(tp_d3object* out[8]) {
  // The entries hold only until the next d3_SetObjectLights call, which overwrites the list.
  for (int i = 0; i < g_used; ++i) out[i] = g_list[i].light;
  return g_used;
}

int d3_LightCount(int type) {
  switch (type) {
    case D3_LIGHT: case D3_RLIGHT: return g_points;
    case D3_PLIGHT: return g_plights;
    case D3_SLIGHT: return g_slights;
    default: return 0;
  }
}

void d3_LightPass(tp_d3object* camera, int shadows) {
  // The heads must be cleared before the visit, because PassOne links each object in front of
  // whatever the head holds.
  d3_VisibleMeshes = d3_CulledMeshes = d3_PointLights = d3_PLights = d3_SLights = nullptr;
  g_points = g_plights = g_slights = 0;
  const int mask = D3M_MESH | D3M_LIGHT | D3M_RLIGHT | D3M_PLIGHT | (shadows ? D3M_SLIGHT : 0);
  d3_VisitObjects(d3_Universe, nullptr, mask, PassOne, camera);
}

// Collects candidates from the lists of the last d3_LightPass, ranks the point lights by their
// estimated effect on the object and hands the first g_active to the device.
void d3_SetObjectLights(float light_size, float light_factor, const tp_vec points[9], const tp_matrix* point_m,
                        const tp_matrix* dir_m) {
  // The sign is only a flag: -0.5 means a factor of 0.5 with the ambient share switched on.
  const bool share = light_factor < 0.0f;
  const float f = std::fabs(light_factor);
  if (!d3_LightsOn) {
    g_used = 0;
    return;
  }
  int n = 0;
  // p-lights are collected first, so they have first claim on both the list's room and the device
  // slots.
  for (tp_d3object* l = d3_PLights; l && n < g_list_size; l = l->frame_next)
    g_list[n++] = Candidate{f * d3_ParallelScale * l->light[1] + FLT_MAX, l};
  const int first_point = n;
  if (points) {
    for (tp_d3object* l = d3_PointLights; l && n < g_list_size; l = l->frame_next) {
      const float range = l->light[0];
      const float per = d3_PointScale * l->light[1];
      // 765 is 3 * 255, so this is the mean channel brightness, 1 for full white.
      const float colour = (l->colour[0] + l->colour[1] + l->colour[2]) / 765.0f;
      float sum = 0.0f;
      // Each test point within range adds its own estimate, so a light that reaches more of the
      // object ranks higher. The ninth point is brought nearer by half the light size. Distances
      // below 1 count as 1, which also catches negative ones: a distance of 8 with a size of 20
      // gives -2, then 1.
      for (int i = 0; i < 9; ++i) {
        float e = Dist(points[i], l->cam_vec);
        if (i == 8) e -= light_size / 2;
        if (e < 1.0f) e = 1.0f;
        if (e <= range) sum += f * (per / (e * l->light[2])) * colour;
      }
      // A light that reaches none of the nine points takes no slot.
      if (sum > 0.0f) g_list[n++] = Candidate{sum, l};
    }
  }
  // Only the point lights are sorted: every p-light stays before them (also
  // before a point light whose key grew past the largest float) and the
  // p-lights keep their list order.
  std::sort(g_list + first_point, g_list + n, [](const Candidate& a, const Candidate& b) { return a.key > b.key; });
  const int used = std::min(n, g_active);
  g_used = used;
  // Slots beyond the count may still be on from the previous object, so they are switched off
  // explicitly.
  for (int i = used; i < kDeviceLights; ++i) pl_gfx8_LightEnable(static_cast<unsigned>(i), 0);
  for (int i = 0; i < used; ++i) {
    d3_SetDeviceLight(static_cast<uint32_t>(i) | (share ? D3L_AMBIENTSHARE : 0u), g_list[i].light, f, point_m, dir_m);
    pl_gfx8_LightEnable(static_cast<unsigned>(i), 1);
  }
}

void d3_MakeDeviceLight(uint32_t index, const tp_d3object* l, float factor, const tp_matrix* point_m,
                        const tp_matrix* dir_m, pl_gfx8_light* out) {
  *out = pl_gfx8_light{};
  float f;
  if (l->type == D3_PLIGHT) {
    out->type = PL_LIGHT_DIRECTIONAL;
    tp_vec d = l->cam_vec;
    // The transform goes into a copy, since cam_vec is shared by every object drawn in the frame.
    if (dir_m) pl_Vec3TransformNormal(&d, &l->cam_vec, dir_m);
    out->dir[0] = d.x;
    out->dir[1] = d.y;
    out->dir[2] = d.z;
    out->range = kDirectionalRange;
    f = factor * d3_ParallelScale * l->light[1];
    // Splits the light 60 to 40 between ambient and diffuse. A channel that would give 1.0 becomes
    // 0.6 ambient and 0.4 diffuse. Point lights ignore the flag.
    if (index & D3L_AMBIENTSHARE) {
      for (int k = 0; k < 3; ++k) out->ambient[k] = f * l->colour[k] * 0.6f;
      out->ambient[3] = 1.0f;
      f *= 0.4f;
    }
  } else {
    out->type = PL_LIGHT_POINT;
    tp_vec p = l->cam_vec;
    // A position needs the matrix's translation too, unlike the direction above.
    if (point_m) pl_Vec3TransformCoord(&p, &l->cam_vec, point_m);
    out->pos[0] = p.x;
    out->pos[1] = p.y;
    out->pos[2] = p.z;
    out->range = l->light[0];
    float d = d3_PointScale * l->light[1];
    if (l->light_info) d *= l->light_info->flicker_factor;
    out->att0 = d3_AttenPerFactor[0] * l->light[2] + d3_AttenBase[0] + kAttenEpsilon;
    out->att1 = d3_AttenPerFactor[1] * l->light[2] + d3_AttenBase[1] + kAttenEpsilon;
    out->att2 = d3_AttenPerFactor[2] * l->light[2] + d3_AttenBase[2] + kAttenEpsilon;
    f = d * factor;
  }
  for (int k = 0; k < 3; ++k) out->diffuse[k] = f * l->colour[k];
  out->diffuse[3] = 1.0f;
}

void d3_SetDeviceLight(uint32_t index, tp_d3object* light, float factor, const tp_matrix* point_m,
                       const tp_matrix* dir_m) {
  if (!light) return;
  pl_gfx8_light l;
  d3_MakeDeviceLight(index, light, factor, point_m, dir_m, &l);
  // The flag bit shares the index argument and has to be masked off to get the real slot number.
  pl_gfx8_SetLight(index & ~D3L_AMBIENTSHARE, &l);
}

// Walks the list of the last d3_LightPass, so lights it left out do not flicker.
void d3_FlickerRLights(void) {
  for (tp_d3object* l = d3_PointLights; l; l = l->frame_next)
    if (l->type == D3_RLIGHT) d3_FlickerLight(l);
}

void d3_FlickerLight(tp_d3object* l) {
  if (!l || !l->light_info) return;
  lightinfo* li = l->light_info;
  const uint32_t now = tb_Ticks.load();
  // Unsigned subtraction stays right when the tick counter wraps: now = 5 with a stamp of
  // 0xFFFFFFFB gives 10.
  uint32_t elapsed = now - li->flicker_time;
  // An interval of 0 or less draws a new pair each time and keeps the start
  // factor (the blend would divide by the interval).
  const bool no_interval = li->flicker_interval <= 0;
  // A light that never flickered (stamp 0) starts at once: it would else
  // stay dark (start factor 0) until an interval has passed.
  const bool first = li->flicker_time == 0;
  // The cast is reached only for a positive interval, because no_interval is tested before it.
  if (first || no_interval || elapsed >= static_cast<uint32_t>(li->flicker_interval)) {
    const float green = l->colour[1];
    float m = green;
    // The swing is scaled down by the brightest key: strength 0.2, green 100 and a top key of 200
    // give a = 0.1, so factors run from 0.9 to 1.1.
    for (const d3_LightKey& k : li->key) m = std::max(m, k.intensity);
    // Green 0 with no lit key would be 0 / 0: no flicker either.
    const float a = m > 0.0f ? li->flicker_strength * green / m : 0.0f;
    // For these lights radius holds the start factor of the blend. The old target becomes the new
    // start, so brightness does not jump between intervals.
    l->radius = first ? RandomFactor(a) : l->flicker_target;
    l->flicker_target = RandomFactor(a);
    li->flicker_time = now;
    elapsed = 0;
  }
  const float start = l->radius;
  // Linear blend over the interval: start 0.9, target 1.1 and 50 of 200 ticks give 0.95.
  li->flicker_factor =
      no_interval ? start
                  : start + (l->flicker_target - start) * static_cast<float>(elapsed) /
                                static_cast<float>(li->flicker_interval);
}

void d3_UpdateLighting(void) {
  if (!d3_W.floor || !d3_Svc.CalcFloorLight) return;
  // Counted rather than set, so a hold that was already in place survives the decrement.
  ++d3_FrameBusy;
  d3_Svc.CalcFloorLight();
  --d3_FrameBusy;
}

// Fills only these entries and leaves the rest of the table as it was; svc must not be null.
void d3l_Install(d3_Services* svc) {
  svc->InitLights = d3_InitLights;
  svc->FreeLights = d3_FreeLights;
  svc->LightPass = d3_LightPass;
  svc->SetObjectLights = d3_SetObjectLights;
  svc->FlickerRLights = d3_FlickerRLights;
  svc->UpdateLighting = d3_UpdateLighting;
  svc->DrawMirror = d3_DrawMirror;
}
