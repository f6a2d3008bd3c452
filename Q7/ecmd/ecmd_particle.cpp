// The rain, particle and emitter commands. Scripts hold handles: kind
// ECMD_PARTICLE for particle systems (blood fountains and emitters alike),
// kind ECMD_RAIN for rains. The engine reports every system it frees, so a
// system's handle dies with it whoever deletes it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "d3.h"
#include "d3par.h"
#include "d3t_weather.h"
#include "ecmd_intern.h"
#include "pl_sys.h"
#include "tb.h"

namespace {

constexpr float kCent = 0.01f;
constexpr float kMille = 0.001f;

// The blood fountain: its drops, their texture and point size, the spacing
// of their start heights, and the most ticks one update makes up for.
constexpr int32_t kFountainDrops = 100;
constexpr float kFountainSize = 1.0f;
constexpr float kFountainSpacing = 0.16f;
constexpr uint32_t kFountainMaxSteps = 8;
// Full alpha with the colour key: the black around a drop is left out.
constexpr int32_t kFountainMaterial = 255 | TS_COLOURKEY;

// Rains the scripts made and have not deleted, in order of creation.
std::vector<RainInfo*> g_rains;

bool g_watching = false;
d3_ParticleFreeHook g_next_hook = nullptr;

void Freed(tp_particlesystem* ps) {
  ecmd_ForgetTarget(ECMD_PARTICLE, ps);
  if (g_next_hook) g_next_hook(ps);
}

// From the first system a script makes on, the engine tells which ones it frees.
void Watch() {
  if (g_watching) return;
  g_next_hook = d3_SetParticleFreeHook(Freed);
  g_watching = true;
}

// The system of argument 0; null with the command's message when the handle
// is 0, stale, foreign or of another kind.
tp_particlesystem* SystemOf(void** args, const char* command) {
  auto* ps = static_cast<tp_particlesystem*>(ecmd_Resolve(evt_ArgInt(args, 0), ECMD_PARTICLE));
  if (!ps) ecmd_Errorf("%s: invalid handle...", command);
  return ps;
}

// The object a system is bound to: none for 0. A value that names no live
// object is refused (false) rather than taken for "none".
bool BoundObject(void** args, int i, const char* command, tp_d3object** out) {
  const int32_t h = evt_ArgInt(args, i);
  *out = h ? ecmd_ObjectOf(h) : nullptr;
  if (h && !*out) {
    ecmd_Errorf("%s: invalid object...", command);
    return false;
  }
  return true;
}

float Scaled(void** args, int i, float scale) { return static_cast<float>(evt_ArgInt(args, i)) * scale; }
float Plain(void** args, int i) { return static_cast<float>(evt_ArgInt(args, i)); }
tp_vec Vec(void** args, int i, float scale) {
  return tp_vec{Scaled(args, i, scale), Scaled(args, i + 1, scale), Scaled(args, i + 2, scale)};
}

void SetBit(uint8_t* byte, uint8_t bit, int32_t on) {
  *byte = static_cast<uint8_t>(on ? (*byte | bit) : (*byte & ~bit));
}

// ---- the blood fountain -------------------------------------------------------------

float Fraction() { return static_cast<float>(pl_rand()) / 32767.0f; }

// A drop starts at its start height (kept in `spare`) above the anchor with
// new random speeds. Cosmetic: the local generator.
void Launch(tp_particle* p, uint32_t now) {
  const float r1 = Fraction(), r2 = Fraction();
  p->velocity.x = r1 * 0.2f - 0.1f;
  p->velocity.y = 0.1f - (r2 + 1.0f) * 0.2f;
  p->velocity.z = -0.5f - p->velocity.y;
  p->base = tp_vec{0.0f, p->spare, 0.0f};
  p->pos = p->base;
  p->birth = static_cast<int32_t>(now);
  p->last_update = now;
  p->flags |= D3P_ALIVE;
}

// Every drop moves by its speeds once per tick; one that has fallen below
// the anchor starts again. The fountain lives until it is deleted.
int UpdateFountain(tp_particlesystem* ps, uint32_t now) {
  if (!ps) return 0;
  uint32_t steps = now - static_cast<uint32_t>(ps->last_update);
  if (steps > kFountainMaxSteps) steps = kFountainMaxSteps;
  ps->last_update = static_cast<int32_t>(now);
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle* p = &ps->particles[i];
    for (uint32_t s = 0; s < steps; ++s) {
      p->pos.x += p->velocity.x;
      p->pos.y += p->velocity.y;
      p->pos.z += p->velocity.z;
      if (p->pos.y < 0.0f) Launch(p, now);
    }
    p->last_update = now;
  }
  return 1;
}

}  // namespace

// ---- rain ---------------------------------------------------------------------------

int32_t ecmd_CreateRain(void** args) {
  RainInfo* rain = d3t_CreateRain(evt_ArgInt(args, 0));
  if (!rain) return 0;
  const int32_t h = ecmd_HandleOf(ECMD_RAIN, rain);
  if (!h) {
    d3t_DeleteRain(rain);
    return 0;
  }
  g_rains.push_back(rain);
  return h;
}

int32_t ecmd_DeleteRain(void** args) {
  // Only a rain a script made and still has is freed: any other value is refused.
  auto* rain = static_cast<RainInfo*>(ecmd_Resolve(evt_ArgInt(args, 0), ECMD_RAIN));
  if (!rain) {
    ecmd_Error("DeleteRain: invalid handle...");
    return 0;
  }
  ecmd_ForgetTarget(ECMD_RAIN, rain);
  g_rains.erase(std::remove(g_rains.begin(), g_rains.end(), rain), g_rains.end());
  d3t_DeleteRain(rain);
  return 0;
}

void ecmd_DrawRains(void) {
  for (RainInfo* rain : g_rains) d3t_DrawRain(rain);
}

void ecmd_ResetParticles(void) {
  for (RainInfo* rain : g_rains) {
    ecmd_ForgetTarget(ECMD_RAIN, rain);
    d3t_DeleteRain(rain);
  }
  g_rains.clear();
}

// ---- particle systems ---------------------------------------------------------------

int32_t ecmd_CreateParticle(void** args) {
  tp_d3object* o = nullptr;
  if (!BoundObject(args, 0, "CreateParticle", &o)) return 0;
  Watch();
  tp_particlesystem* ps =
      d3_CreateParticleSystem(kFountainDrops, "blut", kFountainMaterial, kFountainSize, o, UpdateFountain);
  if (!ps) return 0;
  const uint32_t now = tb_Ticks.load();
  ps->last_update = static_cast<int32_t>(now);
  for (int32_t i = 0; i < ps->count; ++i) {
    ps->particles[i].spare = kFountainSpacing * static_cast<float>(i);
    Launch(&ps->particles[i], now);
  }
  // A void command, but its value reaches the script: the handle, for "KillParticle".
  return ecmd_HandleOf(ECMD_PARTICLE, ps);
}

int32_t ecmd_KillParticle(void** args) {
  if (tp_particlesystem* ps = SystemOf(args, "ecmd_KillParticle")) d3_DeleteParticleSystem(ps);
  return 0;
}

// Arguments: kind, object, count, life, texture, texture mode, flag.
int32_t ecmd_CreateEmitter(void** args) {
  tp_d3object* o = nullptr;
  if (!BoundObject(args, 1, "CreateEmitter", &o)) return 0;
  tp_emitter e{};
  e.kind = evt_ArgInt(args, 0);
  e.direction = tp_vec{0.0f, 1.0f, 0.0f};
  e.size1 = 10.0f;
  e.size2 = 50.0f;
  e.size3 = 30.0f;
  e.trigger_fraction = 1.0f;
  e.alpha_base = 255.0f;
  e.fade_in = 20;
  e.fade_out_start = 160;
  e.life = 180;
  e.colour[0] = e.colour[1] = e.colour[2] = 255;  // blue, green, red
  e.colour_mask = 0;                              // the fourth colour byte
  e.flags = D3E_INITFILL;
  // The flags the system is made with are its texture options, the texture
  // entry's material value: the texture mode in the low byte (the material's
  // alpha, which particle drawing replaces), and in the third byte 2 (bit 17,
  // colour key) plus flag bit 0 (bit 16, glow: drawn additively). They are
  // not the description's flag bytes, which keep init fill only until the
  // setters below change them.
  const int32_t material = (evt_ArgInt(args, 5) & 0xFF) | (((evt_ArgInt(args, 6) & 1) + 2) << 16);
  Watch();
  // The life is the system's float: the point size of its particles.
  tp_particlesystem* ps = d3_CreateEmitter(o, tp_vec{0.0f, 0.0f, 0.0f}, evt_ArgInt(args, 2), evt_ArgString(args, 4),
                                           material, Plain(args, 3), &e);
  return ps ? ecmd_HandleOf(ECMD_PARTICLE, ps) : 0;
}

int32_t ecmd_KillEmitter(void** args) {
  if (tp_particlesystem* ps = SystemOf(args, "KillEmitter")) d3_DeleteParticleSystem(ps);
  return 0;
}

// ---- the emitter description --------------------------------------------------------
// The flag bytes of tp_emitter: the first holds the texture mode (bits 0-4),
// init fill (5), rebirth fill (6) and is trigger (7); the second trigger
// once (bit 0) and trigger now (bit 1, cleared by the next update).

int32_t ecmd_SetEmitterAmplitude(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterAmplitude");
  if (!ps) return 0;
  ps->emitter.amplitude = Vec(args, 1, kCent);
  ps->emitter.size_amplitude = Scaled(args, 4, kCent);
  ps->emitter.alpha_amplitude = Scaled(args, 5, kCent);
  return 0;
}

int32_t ecmd_SetEmitterPhasespeed(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterPhasespeed");
  if (!ps) return 0;
  for (int i = 0; i < 4; ++i) ps->emitter.phase_speed[i] = Scaled(args, 1 + i, kCent);
  ps->emitter.alpha_phase_speed = Scaled(args, 5, kCent);
  return 0;
}

int32_t ecmd_SetEmitterDirection(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterDirection");
  if (ps) ps->emitter.direction = Vec(args, 1, kCent);
  return 0;
}

int32_t ecmd_SetEmitterSize(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterSize");
  if (!ps) return 0;
  ps->emitter.size1 = Plain(args, 1);
  ps->emitter.size2 = Plain(args, 2);
  ps->emitter.size3 = Plain(args, 3);
  return 0;
}

int32_t ecmd_SetEmitterVelocity(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterVelocity");
  if (ps) ps->emitter.velocity = Vec(args, 1, kCent);
  return 0;
}

int32_t ecmd_SetEmitterAcceleration(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterAcceleration");
  if (ps) ps->emitter.acceleration = Vec(args, 1, kMille);
  return 0;
}

int32_t ecmd_SetEmitterRndVelocity(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterRndVelocity");
  if (ps) ps->emitter.rnd_velocity = Vec(args, 1, kCent);
  return 0;
}

// The plane's normal is the description's bounce factors.
int32_t ecmd_SetEmitterPlane(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterPlane");
  if (!ps) return 0;
  ps->emitter.bounce = Vec(args, 1, kCent);
  ps->emitter.plane = Plain(args, 4);
  return 0;
}

int32_t ecmd_SetEmitterTimeAndAlpha(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterTimeAndAlpha");
  if (!ps) return 0;
  ps->emitter.fade_in = evt_ArgInt(args, 1);
  ps->emitter.fade_out_start = evt_ArgInt(args, 2);
  ps->emitter.life = evt_ArgInt(args, 3);
  ps->emitter.alpha_base = Plain(args, 4);
  return 0;
}

// Arguments red, green, blue, alpha; stored blue, green, red, then the
// fourth byte (the colour's random mask).
int32_t ecmd_SetEmitterColor(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterColor");
  if (!ps) return 0;
  ps->emitter.colour[0] = static_cast<uint8_t>(evt_ArgInt(args, 3));
  ps->emitter.colour[1] = static_cast<uint8_t>(evt_ArgInt(args, 2));
  ps->emitter.colour[2] = static_cast<uint8_t>(evt_ArgInt(args, 1));
  ps->emitter.colour_mask = static_cast<uint8_t>(evt_ArgInt(args, 4));
  return 0;
}

// Arguments value, texture mode, init fill, rebirth fill, is trigger,
// trigger once. A pending trigger stays.
int32_t ecmd_SetEmitterFlags(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterFlags");
  if (!ps) return 0;
  tp_emitter& e = ps->emitter;
  e.trigger_fraction = Scaled(args, 1, kCent);
  e.flags = static_cast<uint8_t>(evt_ArgInt(args, 2) & D3E_TEXMODE);
  SetBit(&e.flags, D3E_INITFILL, evt_ArgInt(args, 3));
  SetBit(&e.flags, D3E_REBIRTHFILL, evt_ArgInt(args, 4));
  SetBit(&e.flags, D3E_ISTRIGGER, evt_ArgInt(args, 5));
  SetBit(&e.flags2, D3E_TRIGGERONCE, evt_ArgInt(args, 6));
  return 0;
}

int32_t ecmd_SetEmitterInitFill(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterInitFill");
  if (ps) SetBit(&ps->emitter.flags, D3E_INITFILL, evt_ArgInt(args, 1));
  return 0;
}

int32_t ecmd_SetEmitterRebirthFill(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterRebirthFill");
  if (ps) SetBit(&ps->emitter.flags, D3E_REBIRTHFILL, evt_ArgInt(args, 1));
  return 0;
}

int32_t ecmd_SetEmitterTextureMode(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterTextureMode");
  if (!ps) return 0;
  uint8_t& flags = ps->emitter.flags;
  flags = static_cast<uint8_t>((flags & ~D3E_TEXMODE) | (evt_ArgInt(args, 1) & D3E_TEXMODE));
  return 0;
}

int32_t ecmd_SetEmitterIsTrigger(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterIsTrigger");
  if (ps) SetBit(&ps->emitter.flags, D3E_ISTRIGGER, evt_ArgInt(args, 1));
  return 0;
}

int32_t ecmd_SetEmitterTriggerOnce(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterTriggerOnce");
  if (ps) SetBit(&ps->emitter.flags2, D3E_TRIGGERONCE, evt_ArgInt(args, 1));
  return 0;
}

// The same field "SetEmitterFlags" sets scaled, here unscaled.
int32_t ecmd_SetEmitterMaxTrigger(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetEmitterMaxTrigger");
  if (ps) ps->emitter.trigger_fraction = Plain(args, 1);
  return 0;
}

int32_t ecmd_TriggerEmitter(void** args) {
  tp_particlesystem* ps = SystemOf(args, "TriggerEmitter");
  if (ps) ps->emitter.flags2 |= D3E_TRIGGERED;
  return 0;
}

int32_t ecmd_SetParticlePos(void** args) {
  tp_particlesystem* ps = SystemOf(args, "SetParticlePos");
  if (ps) d3_SetParticleSystemPos(ps, tp_vec{Plain(args, 1), Plain(args, 2), Plain(args, 3)});
  return 0;
}
