// Particle systems drawn as point sprites, and the emitters built on them.
// Times are time-base ticks.
#pragma once
#include <cstdint>

#include "d3_types.h"

// One particle. The renderer reads only the shown position, size, colour,
// texture frame and the alive flag; the rest belongs to the update function.
struct tp_particle {
  tp_vec velocity;
  float alpha_phase;
  float phase[4];        // x, y, z oscillation and size oscillation
  tp_vec base;           // position before oscillation, anchor space
  float spare;
  uint32_t last_update;
  int32_t birth;
  tp_vec pos;            // shown position
  float alpha_level;
  float size;
  uint8_t colour[4];     // blue, green, red, alpha
  uint8_t frame;         // 0 the system's texture, n frame n of its set
  uint8_t flags;         // bit 0 alive
};
enum : uint8_t { D3P_ALIVE = 0x01 };

struct tp_emitter {
  int32_t kind;              // 0 sphere, 1 cone, 2 box
  float inv_fade_in, inv_fade_out, inv_kind, cone_ratio;
  tp_vec amplitude;
  float size_amplitude;
  float phase_speed[4];      // x, y, z, size
  float size1, size2, size3;
  tp_vec direction;
  tp_vec velocity;
  tp_vec rnd_velocity;
  tp_vec acceleration;
  tp_vec bounce;
  float plane;
  float trigger_fraction;
  float alpha_amplitude, alpha_phase_speed, alpha_base;
  int32_t fade_in, fade_out_start, life;
  uint8_t colour[3];         // blue, green, red
  uint8_t colour_mask;
  uint8_t flags;             // bits 0-4 texture mode, 5 init fill, 6 rebirth fill, 7 is trigger
  uint8_t flags2;            // bit 0 trigger once, bit 1 triggered
};
enum : int32_t { D3E_SPHERE = 0, D3E_CONE = 1, D3E_BOX = 2 };
enum : uint8_t {
  D3E_TEXMODE = 0x1F, D3E_INITFILL = 0x20, D3E_REBIRTHFILL = 0x40, D3E_ISTRIGGER = 0x80,
  D3E_TRIGGERONCE = 0x01, D3E_TRIGGERED = 0x02,
};

struct tp_particlesystem;
using d3_ParticleUpdate = int (*)(tp_particlesystem* ps, uint32_t now);

struct tp_particlesystem {
  int32_t p[8];              // effect parameters (floats or ints as the effect says)
  int32_t dead_count;        // w8 of the effects
  int32_t last_update;       // w9 of the effects
  tp_particle* particles;
  tp_texture** frame_textures;
  tp_particle** frame_particles;
  tp_emitter emitter;
  int32_t count;
  tp_texture* texture;
  int32_t texture_index;
  float base_size;
  tp_d3object anchor;
  d3_ParticleUpdate update;
  tp_particlesystem* prev;
  tp_particlesystem* next;
};

// The most particles one system may have; a larger count is refused. The
// shared vertex buffer holds D3P_BUFFER_VERTICES: a larger group of one
// texture is drawn in pieces.
enum : int32_t { D3P_MAX_COUNT = 65536, D3P_BUFFER_VERTICES = 4096 };

// Point sizes. A particle's size is in the anchor's units: with the point
// scale (0, 0, 1) a sprite covers viewport height x size / camera distance
// pixels, which the device clamps into [D3P_POINTSIZE_MIN, D3P_POINTSIZE_MAX]
// pixels (set while particles are drawn). A size that is not a number or
// below 0 is written as 0, one above D3P_SIZE_LIMIT as that limit.
#define D3P_POINTSIZE_MIN 0.0f
#define D3P_POINTSIZE_MAX 64.0f
#define D3P_SIZE_LIMIT 65536.0f

// Creates the shared vertex buffer (its format from the device caps) and
// empties the current list. Called by d3_Open.
void d3_InitParticles(void);
// Deletes every system of the current universe and releases the buffer.
void d3_CloseParticles(void);
// Around a device reset.
void d3_ReleaseParticleBuffer(void);
void d3_RestoreParticleBuffer(void);
// texture_options: the texture entry's material value (ts_AddTexture): bit 16
// glow (additive; the colour is premultiplied by alpha), bit 17 colour key.
// Null for a count outside 1..D3P_MAX_COUNT, a base size that is not a
// finite value above 0, no update function, or a texture that cannot be had.
tp_particlesystem* d3_CreateParticleSystem(int32_t count, const char* texture, int texture_options, float base_size,
                                           tp_d3object* bound, d3_ParticleUpdate update);
// Unlinks the system from its universe's list (current or not) and frees it.
void d3_DeleteParticleSystem(tp_particlesystem* ps);
// Called with a system just before it is freed, on every path (a delete, an
// update that says no, a bound object's dispose, a universe cleared or
// closed). Returns the hook it replaces: a module that sets one calls the
// one it replaced from its own.
using d3_ParticleFreeHook = void (*)(tp_particlesystem* ps);
d3_ParticleFreeHook d3_SetParticleFreeHook(d3_ParticleFreeHook hook);
void d3_SetParticleSystemPos(tp_particlesystem* ps, tp_vec pos);
// Turns the anchor so that its local z axis points along dir (roll about it).
void d3_SetParticleSystemDir(tp_particlesystem* ps, tp_vec dir, float roll);
// An emitter of the description's kind (0 sphere, 1 cone, 2 box; null for
// another) at pos, below bound (or at the top level).
tp_particlesystem* d3_CreateEmitter(tp_d3object* bound, tp_vec pos, int32_t count, const char* texture,
                                    int texture_options, float base_size, const tp_emitter* e);
// The emitters' update functions (by kind).
int d3_UpdateSphereEmitter(tp_particlesystem* ps, uint32_t now);
int d3_UpdateConeEmitter(tp_particlesystem* ps, uint32_t now);
int d3_UpdateBoxEmitter(tp_particlesystem* ps, uint32_t now);
// Updates and draws every system of the current universe (a system whose
// update says no is deleted first); inside the engine's scene.
void d3_RenderParticles(void);
// Deletes the systems of universe u (null: the current) bound to o or below it.
void d3_DeleteBoundParticles(tp_universe* u, tp_d3object* o);
// Deletes every system of the current universe.
void d3_DeleteAllParticles(void);

// What the shared buffer did since d3_InitParticles (tests).
struct d3par_BufferInfo {
  uint32_t buffer;          // pl_gfx8 vertex buffer, 0 when released
  uint32_t fvf;
  uint32_t stride;          // 20 with per-vertex sizes, else 16
  int32_t offset;           // next write position, vertices
  int32_t discard_locks;
  int32_t nooverwrite_locks;
  int32_t draws;
};
void d3par_GetBufferInfo(d3par_BufferInfo* out);

// Fills the particle entries of a services table (d3_InstallModules).
struct d3_Services;
void d3par_Install(d3_Services* s);
