// Ready-made particle effects: object particles, blood, explosions, smoke
// and flying earth. Times are time-base ticks.
//
// Each effect keeps its parameters in the system's eight words p[0..7]
// (floats stored bit for bit in the int slots unless said), uses the dead
// count as flags or a duration ("w8") and the last-update word as a limit
// ("w9"). Random numbers come from the run-time generator (pl_rand) only.
//
// Creation returns null when the particle system cannot be made, for a count
// of 0 or less, for a non-finite float argument, and (object particles) for an
// object without a model. Durations are at least 1 tick, the smoke's peak
// alpha lies in 0..255, the blood spurt in 0..200.
#pragma once
#include <cstdint>
#include <cstring>

#include "d3par.h"

// Float parameter i (0..7) of an effect.
inline float d3t_FxParam(const tp_particlesystem* ps, int i) {
  float f;
  std::memcpy(&f, &ps->p[i], sizeof f);
  return f;
}
inline void d3t_SetFxParam(tp_particlesystem* ps, int i, float f) { std::memcpy(&ps->p[i], &f, sizeof f); }

// w8 bits of object particles, blood and dirt.
enum : int32_t {
  D3T_FX_PENDING = 0x01,  // object particles: rebirth all; blood: spurt pending;
                          // dirt: burst pending
  D3T_FX_HOLD = 0x02,     // object particles: none alive in the last update; dirt:
                          // keep the effect
};
// Blood: particles and the most steps one update makes up for.
enum : int32_t { D3T_BLOOD_COUNT = 200, D3T_FX_MAX_STEPS = 8 };

// Particles falling onto the object's top from above and splashing off it.
// p0..p2 start point (offset, y above the model's radius), p3 dome radius,
// p4 speed, p5 bounce threshold, p6 bounce factor, p7 gravity; w9 births
// per tick (2); the emitter's colour bytes hold the colour word.
tp_particlesystem* d3t_CreateObjectParticles(tp_d3object* o, const char* texture, int texture_flag, uint32_t colour,
                                             tp_vec offset, int32_t count, int32_t spare, float base_size, float speed,
                                             float bounce_threshold, float bounce_factor, float gravity);
// 200 particles of "Blut"; w8 = 2 x spurt + 1 (bit 0 spurt pending). p0..p3
// as given: forward drift, spread, lift, start height.
tp_particlesystem* d3t_CreateBlood(tp_d3object* o, int32_t spurt, float p0, float p1, float p2, float p3);
// "Explosion": p0 radius, p1 height, p2 lift; w8 duration. Each particle's
// target offset is kept in its base position.
tp_particlesystem* d3t_CreateExplosion(tp_d3object* o, tp_vec pos, int32_t count, float radius, float height,
                                       float lift, float base_size, int32_t duration);
// "Rauch": p0 peak alpha, p1 fade height, p2 spare, p3 rise height, p4..p6
// the target; w8 duration. Each particle keeps its target in its base
// position and the share of the way at which it starts to fade in spare.
tp_particlesystem* d3t_CreateSmoke(tp_d3object* o, tp_vec pos, int32_t count, float base_size, float spare,
                                   float fade_height, float rise_height, float peak_alpha, float spread, tp_vec target,
                                   int32_t duration, int32_t spacing, uint32_t colour);
// "Erdbrocken_an0": p0 size spread, p1 gravity, p2 fade per 3 ticks, p3
// ground level, p4 horizontal speed, p5 lift, p6 lift spread; w8 = 1 (burst
// pending), w9 the colour word.
tp_particlesystem* d3t_CreateDirt(tp_d3object* o, tp_vec pos, int32_t count, float base_size, float size_spread,
                                  float gravity, float fade, float ground, float speed, float lift, float lift_spread,
                                  uint32_t colour);

// The update functions (1 while the effect lives).
int d3t_UpdateObjectParticles(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateBlood(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateExplosion(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateSmoke(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateDirt(tp_particlesystem* ps, uint32_t now);
