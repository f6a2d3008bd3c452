// Ready-made particle effects: object particles, blood, explosions, smoke
// and flying earth. Times are time-base ticks.
#pragma once
#include <cstdint>

#include "d3par.h"

tp_particlesystem* d3t_CreateObjectParticles(tp_d3object* o, const char* texture, int texture_flag, uint32_t colour,
                                             tp_vec offset, int32_t count, int32_t spare, float base_size,
                                             float speed, float bounce_threshold, float bounce_factor,
                                             float gravity);
tp_particlesystem* d3t_CreateBlood(tp_d3object* o, int32_t spurt, float p0, float p1, float p2, float p3);
tp_particlesystem* d3t_CreateExplosion(tp_d3object* o, tp_vec pos, int32_t count, float radius, float height,
                                       float lift, float base_size, int32_t duration);
tp_particlesystem* d3t_CreateSmoke(tp_d3object* o, tp_vec pos, int32_t count, float base_size, float spare,
                                   float fade_height, float rise_height, float peak_alpha, float spread,
                                   tp_vec target, int32_t duration, int32_t spacing, uint32_t colour);
tp_particlesystem* d3t_CreateDirt(tp_d3object* o, tp_vec pos, int32_t count, float base_size, float size_spread,
                                  float gravity, float fade, float ground, float speed, float lift,
                                  float lift_spread, uint32_t colour);

int d3t_UpdateObjectParticles(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateBlood(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateExplosion(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateSmoke(tp_particlesystem* ps, uint32_t now);
int d3t_UpdateDirt(tp_particlesystem* ps, uint32_t now);
