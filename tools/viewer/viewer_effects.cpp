// Particles, effects, sun rays and weather in the sample town.
#include "viewer_effects.h"

#include <cmath>

#include "d3.h"
#include "d3_intern.h"
#include "d3par.h"
#include "d3sm.h"
#include "d3snd.h"
#include "d3t.h"
#include "d3t_weather.h"
#include "tb.h"
#include "ts.h"

namespace {

RainInfo* g_rain = nullptr;
SnowInfo* g_snow = nullptr;
tp_supermap* g_walkgrid = nullptr;  // made here for the water ambience

// Emitter textures: opaque, colours premultiplied by the particles' alpha.
constexpr int32_t kGlowing = 0xFF | TS_GLOW;

// A fountain: a cone opening upwards, the particles falling back.
tp_emitter Fountain() {
  tp_emitter e{};
  e.kind = D3E_CONE;
  e.size1 = 10.0f;
  e.size2 = 50.0f;
  e.size3 = 80.0f;
  e.direction = {0.0f, 4.0f, 0.0f};
  e.rnd_velocity = {0.3f, 0.3f, 0.3f};
  e.acceleration = {0.0f, 0.0f, -0.05f};  // along the anchor's z, which points up
  e.alpha_base = 230.0f;
  e.fade_in = 10;
  e.fade_out_start = 90;
  e.life = 140;
  e.colour[0] = 224, e.colour[1] = 190, e.colour[2] = 120;  // light blue; base + mask stays a byte
  e.colour_mask = 0x1F;
  e.flags = D3E_INITFILL | D3E_REBIRTHFILL;
  return e;
}

// Sparks: a shell around the centre, the particles flying outwards and
// flickering in alpha and size.
tp_emitter Sparks() {
  tp_emitter e{};
  e.kind = D3E_SPHERE;
  e.size1 = 20.0f;
  e.size2 = 120.0f;
  e.direction = {0.0f, 0.0f, 1.2f};
  e.rnd_velocity = {0.2f, 0.2f, 0.2f};
  e.amplitude = {10.0f, 10.0f, 10.0f};
  e.phase_speed[0] = 0.05f, e.phase_speed[1] = 0.07f, e.phase_speed[2] = 0.06f, e.phase_speed[3] = 0.1f;
  e.size_amplitude = 10.0f;
  e.alpha_amplitude = 40.0f;
  e.alpha_phase_speed = 0.2f;
  e.alpha_base = 200.0f;
  e.fade_in = 20;
  e.fade_out_start = 80;
  e.life = 120;
  e.colour[0] = 40, e.colour[1] = 180, e.colour[2] = 224;  // orange
  e.colour_mask = 0x1F;
  e.flags = D3E_INITFILL | D3E_REBIRTHFILL;
  return e;
}

// A fire: a flat box of flames rising, the texture's frames every 4 ticks.
tp_emitter Fire() {
  tp_emitter e{};
  e.kind = D3E_BOX;
  e.size1 = 60.0f;
  e.size2 = 60.0f;
  e.size3 = 5.0f;
  e.direction = {0.0f, 1.0f, 0.0f};
  e.velocity = {0.0f, 0.0f, 1.5f};  // up: the anchor's z
  e.rnd_velocity = {0.3f, 0.3f, 1.0f};
  e.amplitude = {8.0f, 8.0f, 0.0f};
  e.phase_speed[0] = 0.1f, e.phase_speed[1] = 0.13f;
  e.alpha_base = 220.0f;
  e.fade_in = 10;
  e.fade_out_start = 40;
  e.life = 100;
  e.colour[0] = 200, e.colour[1] = 230, e.colour[2] = 255;
  e.flags = 4 | D3E_REBIRTHFILL;
  return e;
}

struct Kind {
  tp_emitter (*make)();
  const char* texture;
  float size;
  float height;  // above the ground
};
const Kind kKinds[] = {{Fountain, "Schneeflocke", 60.0f, 20.0f},
                       {Sparks, "Explosion", 50.0f, 250.0f},
                       {Fire, "FEUER_A0", 110.0f, 10.0f}};

void RemoveWalkGrid() {
  if (!g_walkgrid) return;
  if (d3_Universe && d3_Universe->walkgrid == g_walkgrid) d3_Universe->walkgrid = nullptr;
  d3sm_Destroy(g_walkgrid);
  g_walkgrid = nullptr;
}

}  // namespace

int viewer_AddTownEmitter(int kind, tp_vec ground, int count) {
  const Kind& k = kKinds[kind % 3];
  const tp_emitter e = k.make();
  const tp_vec pos{ground.x, ground.y + k.height, ground.z};
  return d3_CreateEmitter(nullptr, pos, count, k.texture, kGlowing, k.size, &e) ? 1 : 0;
}

int viewer_AddTownEmitters(int emitters, int count) {
  // The grid runs over the town's square between the buildings.
  int made = 0;
  const int cols = 8;
  for (int i = 0; i < emitters; ++i)
    made += viewer_AddTownEmitter(i, {-2100.0f + 600.0f * static_cast<float>(i % cols), 0.0f,
                                      -900.0f + 700.0f * static_cast<float>(i / cols)},
                                  count);
  return made;
}

bool viewer_StartRain(int count) {
  if (g_rain) d3t_DeleteRain(g_rain);
  g_rain = d3t_CreateRain(count);
  return g_rain != nullptr;
}

bool viewer_StartSnow(int count) {
  if (g_snow) d3t_DeleteSnow(g_snow);
  g_snow = d3t_CreateSnow(count);
  return g_snow != nullptr;
}

bool viewer_AddWalkGrid(void) {
  RemoveWalkGrid();
  if (!d3_Universe || !d3_W.floor) return false;
  if (d3_Universe->walkgrid) return true;
  const int size = d3_Universe->walkgrid_size > 0 ? d3_Universe->walkgrid_size : 128;
  g_walkgrid = d3sm_Create(d3_W.floor, size, D3SM_MASK_WALK);
  d3_Universe->walkgrid = g_walkgrid;
  return g_walkgrid != nullptr;
}

void viewer_EffectsFrame(void) {
  d3t_Frame();
  d3snd_Update();
  d3sndw_Update();
  d3_Frame();
  if (g_rain) d3t_DrawRain(g_rain);
  if (g_snow) d3t_DrawSnow(g_snow);
}

void viewer_RunEffects(uint32_t to, uint32_t step) {
  if (step == 0) step = 1;
  uint32_t now = tb_Ticks.load();
  while (now < to) {
    now = to - now > step ? now + step : to;
    tb_Ticks = now;
    viewer_EffectsFrame();
  }
}

void viewer_StopEffects(void) {
  if (g_rain) d3t_DeleteRain(g_rain);
  if (g_snow) d3t_DeleteSnow(g_snow);
  g_rain = nullptr;
  g_snow = nullptr;
  if (tp_d3object* rays = d3t_SunRays()) d3t_DeleteSunRays(rays);
  d3_DeleteAllParticles();
  RemoveWalkGrid();
}

void viewer_LookAt(float x, float y, float z, float distance, float heading, float pitch) {
  tp_d3object* cam = d3_FindObject(nullptr, D3M_CAMERA, nullptr, "MegaCam");
  if (!cam) cam = d3_ActiveCamera;
  if (!cam) return;
  const tp_vec angles{pitch, heading, 0.0f};
  // The view direction: the heading turns +z towards -x, the pitch about the camera's own x axis.
  const float cp = std::cos(pitch);
  const tp_vec look{-std::sin(heading) * cp, std::sin(pitch), std::cos(heading) * cp};
  const tp_vec pos{x - distance * look.x, y - distance * look.y, z - distance * look.z};
  d3_SetObjectPos(cam, &pos);
  d3_SetObjectAngle(cam, &angles);
}

bool viewer_SunHeading(float* heading) {
  const tp_d3object* sun = d3_FindObject(nullptr, D3M_PLIGHT, nullptr, "pLicht");
  if (!sun) return false;
  *heading = sun->angles.y;
  return true;
}
