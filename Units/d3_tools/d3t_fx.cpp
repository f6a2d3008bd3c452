// Particle effects over the engine's particle systems.
#include "d3t_fx.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "d3.h"
#include "pl_sys.h"
#include "tb.h"

namespace {

// Builds and steps five particle effects: a stream that bounces off a sphere around an object's
// origin, blood, an explosion, smoke and dirt. Each create function checks its numbers, stores
// them by index with d3t_SetFxParam and hands its update function to the engine; that update reads
// the same indices back, so both sides must change together. Two words of the system are reused:
// dead_count holds request bits for the stream, blood and dirt but a duration in ticks for
// explosion and smoke, and last_update holds births per tick for the stream and the colour word
// for dirt. Explosion and smoke compute each position afresh from elapsed time, while the others
// carry position and velocity from update to update.
constexpr float kPi = 3.14159265f;
// The effects' texture material: full alpha with the colour key, so the
// black around a sprite's shape is left out.
constexpr int kMaterial = 255 | TS_COLOURKEY;

// Moves a particle by the time since its last update, which is then noted;
// gives that time in steps of 3 ticks.
float MoveByElapsed(tp_particle& q, uint32_t now) {
  // The unsigned difference stays right when the tick counter wraps. 6 elapsed ticks give a dt of
  // 2, and a second call in the same tick gives 0 and moves nothing.
  const float dt = static_cast<float>(now - q.last_update) / 3.0f;
  q.last_update = now;
  q.pos.x += dt * q.velocity.x;
  q.pos.y += dt * q.velocity.y;
  q.pos.z += dt * q.velocity.z;
  return dt;
}

// U(a, b) with the run-time generator.
float U(float a, float b) { return a + (b - a) * static_cast<float>(pl_rand()) / 32767.0f; }

bool Finite(float f) { return std::isfinite(f); }
bool Finite(tp_vec v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// A colour level as a byte: truncated, clamped into 0..255 (NaN gives 0).
uint8_t ToByte(float v) {
  if (!(v > 0.0f)) return 0;
  // Tested before the cast, because converting a float outside the byte's range is undefined.
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// The low byte of a non-negative level, truncated (NaN gives 0).
uint8_t LowByte(float v) {
  if (!(v > 0.0f)) return 0;
  // The largest float below 2^31, so the conversion to int32_t stays defined.
  if (v > 2147483520.0f) v = 2147483520.0f;
  // Levels past 255 wrap here, unlike in ToByte: 300 gives 44.
  return static_cast<uint8_t>(static_cast<int32_t>(v) & 0xFF);
}

// The lower bound keeps the updates from dividing by zero. The upper one leaves room for smoke
// births that lie ahead, so signed tick differences do not overflow.
int32_t ClampTicks(int32_t t) {
  if (t < 1) return 1;
  if (t > 0x3FFFFFFF) return 0x3FFFFFFF;
  return t;
}

bool Alive(const tp_particle& q) { return (q.flags & D3P_ALIVE) != 0; }

// The texture's frame count, at least 1.
int FrameCount(const tp_particlesystem* ps) {
  // The minimum of 1 also covers a missing texture; the dirt takes a particle's index modulo this
  // count.
  return ps->texture && ps->texture->frame_count > 0 ? ps->texture->frame_count : 1;
}

// Colour bytes from a colour word: base + (mask & rand) each.
void ColourFromWord(tp_particle& q, uint32_t word) {
  // The top byte is the mask, and the low three bytes are the bases of colour[0] to colour[2].
  // 0x0F204060 gives 0x60, 0x40 and 0x20, each plus its own random 0 to 15. The sum is cut to a
  // byte, so base plus mask should not pass 255.
  const uint32_t mask = word >> 24;
  for (int c = 0; c < 3; ++c)
    q.colour[c] = static_cast<uint8_t>(((word >> (8 * c)) & 0xFF) + (mask & static_cast<uint32_t>(pl_rand())));
}

// Ticks since the last update of an effect that steps per tick, capped, and
// the update noted. The system's last tick lies in the anchor's update time
// (the effects' own last-update word serves as a limit).
int StepsSinceLastUpdate(tp_particlesystem* ps, uint32_t now) {
  const uint32_t elapsed = now - ps->anchor.update_time;
  // Noted even when the result is capped, so the ticks beyond the cap are dropped and not made up
  // for in later updates.
  ps->anchor.update_time = now;
  return elapsed > static_cast<uint32_t>(D3T_FX_MAX_STEPS) ? D3T_FX_MAX_STEPS : static_cast<int>(elapsed);
}

// The common gate of the create functions. It notes the current tick in the anchor so that the
// first StepsSinceLastUpdate counts from the creation. Null means a refused argument or a failed
// creation, and callers pass it on.
tp_particlesystem* Create(int32_t count, const char* texture, int options, float base_size, tp_d3object* o,
                          d3_ParticleUpdate update) {
  if (!texture || count <= 0 || !Finite(base_size) || !(base_size > 0.0f)) return nullptr;
  tp_particlesystem* ps = d3_CreateParticleSystem(count, texture, options, base_size, o, update);
  if (ps) ps->anchor.update_time = tb_Ticks.load();
  return ps;
}

}  // namespace

// ---- object particles ---------------------------------------------------------------

tp_particlesystem* d3t_CreateObjectParticles(tp_d3object* o, const char* texture, int texture_flag, uint32_t colour,
                                             tp_vec offset, int32_t count, int32_t /*spare*/, float base_size,
                                             float speed, float bounce_threshold, float bounce_factor, float gravity) {
  // The radius below is taken from the instance's stock, so an object without one is refused
  // before anything is created.
  if (!o || !o->cur_inst || !o->cur_inst->stock) return nullptr;
  if (!Finite(offset) || !Finite(speed) || !Finite(bounce_threshold) || !Finite(bounce_factor) || !Finite(gravity))
    return nullptr;
  const float e = d3_StockRadius(o, o->cur_inst);
  if (!Finite(e)) return nullptr;
  tp_particlesystem* ps =
      Create(count, texture, kMaterial | ((texture_flag & 1) ? TS_GLOW : 0), base_size, o, d3t_UpdateObjectParticles);
  if (!ps) return nullptr;
  d3_SetParticleSystemPos(ps, tp_vec{0.0f, 0.0f, 0.0f});
  d3t_SetFxParam(ps, 0, offset.x);
  // Births happen around this height, one radius above the origin plus the offset.
  d3t_SetFxParam(ps, 1, e + offset.y);
  d3t_SetFxParam(ps, 2, offset.z);
  // The sphere the particles bounce off has three quarters of the object's radius.
  d3t_SetFxParam(ps, 3, 0.75f * e);
  d3t_SetFxParam(ps, 4, speed);
  d3t_SetFxParam(ps, 5, bounce_threshold);
  d3t_SetFxParam(ps, 6, bounce_factor);
  d3t_SetFxParam(ps, 7, gravity);
  ps->last_update = 2;  // births per tick
  ps->emitter.colour[0] = static_cast<uint8_t>(colour);
  ps->emitter.colour[1] = static_cast<uint8_t>(colour >> 8);
  ps->emitter.colour[2] = static_cast<uint8_t>(colour >> 16);
  ps->emitter.colour_mask = static_cast<uint8_t>(colour >> 24);
  return ps;
}

// Gives birth to particles above the sphere, moves each living one, then bounces it, kills it or
// lets it fall. It returns 1 even when no particle is alive; D3T_FX_HOLD in dead_count tells that
// state.
int d3t_UpdateObjectParticles(tp_particlesystem* ps, uint32_t now) {
  if (!ps) return 0;
  const float p0 = d3t_FxParam(ps, 0), p1 = d3t_FxParam(ps, 1), p2 = d3t_FxParam(ps, 2), p3 = d3t_FxParam(ps, 3);
  const float p4 = d3t_FxParam(ps, 4), p5 = d3t_FxParam(ps, 5), p6 = d3t_FxParam(ps, 6), p7 = d3t_FxParam(ps, 7);
  ps->dead_count &= ~D3T_FX_HOLD;
  // The divisor is 2.5 radii plus the height offset and must not be zero. Radius 100, no offset
  // and speed 3.5 give p1 = 100, p3 = 75 and a scale of 0.014: newborns fall at 0.35 and drift
  // sideways at up to 2.1.
  const float scale = p4 / (2.0f * p3 + p1);
  // Births per elapsed tick, not per call, so the stream does not follow the
  // frame rate; a long gap makes up for at most a few ticks.
  const int steps = StepsSinceLastUpdate(ps, now);
  // 2 births per tick over 3 steps allow 6 births; a second call in the same tick allows none. The
  // product is formed in 64 bits so that it cannot overflow.
  const int64_t limit = static_cast<int64_t>(ps->last_update) * steps;
  // A pending request restarts the living particles too and ignores the birth limit. It is read
  // once here and cleared only after the loop, so that it reaches every particle.
  const bool rebirth = (ps->dead_count & D3T_FX_PENDING) != 0;
  int64_t born = 0;
  int alive = 0;
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle& q = ps->particles[i];
    if (rebirth || (!Alive(q) && born < limit)) {
      ++born;
      const float x = U(-5.0f, 5.0f), y = U(-5.0f, 5.0f), z = U(-5.0f, 5.0f);
      q.pos = tp_vec{p0 + x, p1 + y, p2 + z};
      const float vx = U(-2.0f * p3, 2.0f * p3), vz = U(-2.0f * p3, 2.0f * p3);
      q.velocity = tp_vec{vx * scale, (p3 - p1) * scale, vz * scale};
      q.alpha_level = 255.0f;
      q.colour[0] = ps->emitter.colour[0];
      q.colour[1] = ps->emitter.colour[1];
      q.colour[2] = ps->emitter.colour[2];
      q.size = ps->base_size;
      // With this tick noted, MoveByElapsed leaves the newborn at its birth place in this update.
      q.last_update = now;
      q.flags |= D3P_ALIVE;
    }
    if (!Alive(q)) continue;
    // The step follows elapsed ticks, not update calls.
    const float dt = MoveByElapsed(q, now);
    const float dist = std::sqrt(q.pos.x * q.pos.x + q.pos.y * q.pos.y + q.pos.z * q.pos.z);
    const tp_vec& v = q.velocity;
    float speed = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Only particles faster than the threshold bounce. Slower ones take the gravity branch, sink
    // through the sphere and end at height 0.
    if (dist < p3 && speed > p5) {
      const tp_vec n = dist > 0.0f ? tp_vec{q.pos.x / dist, q.pos.y / dist, q.pos.z / dist} : tp_vec{0.0f, 1.0f, 0.0f};
      // The particle is inside the lower half of the sphere, where a bounce would throw it
      // downwards.
      if (n.y < 0.0f) {
        q.flags &= static_cast<uint8_t>(~D3P_ALIVE);
        continue;
      }
      // Put back on the surface, so that it does not start its next step from deep inside the
      // sphere.
      q.pos = tp_vec{p3 * n.x, p3 * n.y, p3 * n.z};
      const float nv = n.x * v.x + n.y * v.y + n.z * v.z;
      // Mirrors the velocity at the surface: with n = (0, 1, 0), v = (1, -2, 0) becomes (1, 2, 0).
      // v refers to q.velocity itself, so the whole vector must be built before it is assigned.
      q.velocity = tp_vec{v.x - 2.0f * nv * n.x, v.y - 2.0f * nv * n.y, v.z - 2.0f * nv * n.z};
      speed = std::sqrt(q.velocity.x * q.velocity.x + q.velocity.y * q.velocity.y + q.velocity.z * q.velocity.z);
      // Repeated bounces can bring the speed below the threshold, which ends the bouncing: speed 1
      // with factor 0.4 and threshold 0.5 leaves 0.4.
      if (speed > p5) q.velocity = tp_vec{q.velocity.x * p6, q.velocity.y * p6, q.velocity.z * p6};
    } else {
      q.velocity.y -= dt * p7;
    }
    // Full at the birth height p1, about 178 at half of it and 51 just above 0. Because of the
    // added 0.2 the level does not reach 0, so it is the height that ends the particle.
    q.alpha_level = 255.0f * std::fmin(1.0f, std::fmax(0.0f, q.pos.y / p1) + 0.2f);
    if (q.alpha_level > 0.0f && q.pos.y > 0.0f) {
      q.colour[3] = ToByte(q.alpha_level);
      ++alive;
    } else {
      q.flags &= static_cast<uint8_t>(~D3P_ALIVE);
    }
  }
  ps->dead_count &= ~D3T_FX_PENDING;
  if (alive == 0) ps->dead_count |= D3T_FX_HOLD;
  return 1;
}

// ---- blood --------------------------------------------------------------------------

namespace {

// Fades with falling height: 132 at y = 55 and 35 at y = -10, where the particle dies. From about
// y = 137.3 the level passes 255 and wraps through LowByte.
uint8_t BloodAlpha(float y) { return LowByte(std::fmax(0.0f, 1.5f * y + 50.0f)); }

// One step of an alive blood particle at tick t. The phase fields hold the
// stored position, the velocity the step.
void BloodStep(tp_particle& q, uint32_t t) {
  // The age grows by one with each step, so the pull grows as well: steps at ages 1 to 10 take
  // 0.055 off the vertical velocity and add 0.044 to the size.
  const float age = static_cast<float>(static_cast<int32_t>(t - static_cast<uint32_t>(q.birth)));
  // Uses the velocity from before this step's pull; swapping the two would change the flight path.
  q.pos = tp_vec{q.phase[0] + q.velocity.x, q.phase[1] + q.velocity.y, q.phase[2] + q.velocity.z};
  q.size += 0.8f * age / 1000.0f;
  q.velocity.y -= age / 1000.0f;
  if (q.pos.y < -10.0f) q.flags &= static_cast<uint8_t>(~D3P_ALIVE);
  q.phase[0] = q.pos.x;
  q.phase[1] = q.pos.y;
  q.phase[2] = q.pos.z;
  q.colour[3] = BloodAlpha(q.pos.y);
}

}  // namespace

// Prepares the system with no particle alive and leaves a request for the spurt, which the first
// update carries out.
tp_particlesystem* d3t_CreateBlood(tp_d3object* o, int32_t spurt, float p0, float p1, float p2, float p3) {
  if (spurt < 0 || !Finite(p0) || !Finite(p1) || !Finite(p2) || !Finite(p3)) return nullptr;
  if (spurt > D3T_BLOOD_COUNT) spurt = D3T_BLOOD_COUNT;  // keeps w8 within the particles
  tp_particlesystem* ps = Create(D3T_BLOOD_COUNT, "Blut", kMaterial, 1.0f, o, d3t_UpdateBlood);
  if (!ps) return nullptr;
  d3t_SetFxParam(ps, 0, p0);
  d3t_SetFxParam(ps, 1, p1);
  d3t_SetFxParam(ps, 2, p2);
  d3t_SetFxParam(ps, 3, p3);
  // The spurt size sits above the lowest bit: 10 is stored as 21, and the update's halving gives
  // 10 again.
  ps->dead_count = 2 * spurt + 1;
  // The update gives birth only in dead slots and counts them first, so all must start dead.
  for (int32_t i = 0; i < ps->count; ++i) ps->particles[i].flags &= static_cast<uint8_t>(~D3P_ALIVE);
  return ps;
}

// Steps the living particles and counts the dead, then ends the effect, serves a pending spurt or
// simply goes on. The count must follow the stepping, so that particles that died in this call
// free their slots at once.
int d3t_UpdateBlood(tp_particlesystem* ps, uint32_t now) {
  if (!ps) return 0;
  // The particles step once per elapsed tick (at most a few ticks make up a
  // gap), so the spurt's speed does not follow the frame rate.
  const int steps = StepsSinceLastUpdate(ps, now);
  int dead = 0;
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle& q = ps->particles[i];
    // Replays each missed tick with its own age: at tick 100 with 3 steps the particles step for
    // 98, 99 and 100.
    for (int s = 1; s <= steps && Alive(q); ++s) BloodStep(q, now - static_cast<uint32_t>(steps - s));
    if (!Alive(q)) ++dead;
  }
  const int32_t w8 = ps->dead_count;
  // The request is tested too, since a new system has only dead particles and would otherwise end
  // before its spurt.
  if (!(w8 & D3T_FX_PENDING) && dead == ps->count) return 0;
  if (w8 & D3T_FX_PENDING) {
    const int32_t a = w8 / 2;
    if (dead > a) {
      const float p0 = d3t_FxParam(ps, 0), p1 = d3t_FxParam(ps, 1), p2 = d3t_FxParam(ps, 2), p3 = d3t_FxParam(ps, 3);
      // Looks only at the first a slots. Particles still alive there fly on, so a spurt can be
      // smaller than asked.
      for (int32_t i = 0; i < a && i < ps->count; ++i) {
        tp_particle& q = ps->particles[i];
        if (Alive(q)) continue;
        const float x = U(-0.5f, 0.5f);
        const float y = p3 + U(0.0f, p1 + 1.0f);
        const float z = U(-0.5f, 0.5f);
        q.pos = tp_vec{x, y, z};
        q.velocity.x = U(-p1, p1);
        // The speed depends on the birth height relative to 55: y = 65 with p2 = 0.1 gives 1.0
        // less 0.2 to 0.3.
        q.velocity.y = (y - 55.0f) * p2 - U(0.2f, 0.3f);
        // Needs the vertical velocity set just above. With y = 65, p0 = 0.1 and a vertical
        // velocity of 0.75 it is 1.075 + 0.4 plus up to 0.05.
        q.velocity.z = (y - 55.0f + q.velocity.y) * p0 + 0.4f + U(0.0f, 0.05f);
        q.birth = static_cast<int32_t>(now);
        // BloodStep continues from the phase fields and not from pos, so they must start at the
        // birth place.
        q.phase[0] = x;
        q.phase[1] = y;
        q.phase[2] = z;
        q.size = ps->base_size;
        q.colour[3] = BloodAlpha(y);
        q.flags |= D3P_ALIVE;
      }
    }
    // The request goes whether or not it could be met, so a spurt larger
    // than the dead particles cannot keep the effect waiting for ever.
    ps->dead_count = w8 & ~D3T_FX_PENDING;
  }
  return 1;
}

// ---- explosion ----------------------------------------------------------------------

tp_particlesystem* d3t_CreateExplosion(tp_d3object* o, tp_vec pos, int32_t count, float radius, float height,
                                       float lift, float base_size, int32_t duration) {
  // Fixes the final shape of the burst once, as a dome of offsets in base; the update only scales
  // it.
  if (!Finite(pos) || !Finite(radius) || !Finite(height) || !Finite(lift)) return nullptr;
  tp_particlesystem* ps = Create(count, "Explosion", kMaterial, base_size, o, d3t_UpdateExplosion);
  if (!ps) return nullptr;
  d3_SetParticleSystemPos(ps, pos);
  d3t_SetFxParam(ps, 0, radius);
  d3t_SetFxParam(ps, 1, height);
  d3t_SetFxParam(ps, 2, lift);
  ps->dead_count = ClampTicks(duration);
  // Every k-th particle is drawn in towards the centre: 60 particles give k = 10, so numbers 0,
  // 10, 20, 30, 40 and 50.
  const int32_t k = count / 6;
  const float j = 0.1f * height;
  for (int32_t i = 0; i < count; ++i) {
    tp_particle& q = ps->particles[i];
    const float angle = U(0.0f, 2.0f * kPi);
    // The sine packs the rings more densely towards the top. Height 10 puts the middle particle at
    // 7.07, and with radius 10 it is also 7.07 from the axis.
    const float r = height * std::sin(static_cast<float>(i) / static_cast<float>(count) * kPi / 2.0f);
    // A height above the radius would take the root of a negative number.
    const float u = std::sqrt(std::fmax(0.0f, radius * radius - r * r));
    const float jx = U(0.0f, j), jy = U(0.0f, j), jz = U(0.0f, j);
    // The jitter is centred sideways but leans upwards: for height 10 it is -0.5 to 0.5 in x and z
    // and -0.25 to 0.75 in y.
    q.base = tp_vec{u * std::sin(angle) + jx - 0.05f * height, r + jy - 0.025f * height,
                    u * std::cos(angle) + jz - 0.05f * height};
    // Fewer than 6 particles: only the first is a multiple of k = 0.
    if (k > 0 ? i % k == 0 : i == 0) q.base = tp_vec{q.base.x * 0.4f, q.base.y * 0.2f, q.base.z * 0.4f};
    q.flags |= D3P_ALIVE;
  }
  return ps;
}

int d3t_UpdateExplosion(tp_particlesystem* ps, uint32_t now) {
  if (!ps || ps->count <= 0) return 0;
  // The first particle's last_update is the start time of the whole burst. The update must not
  // write it, or the burst would begin again.
  const uint32_t start = ps->particles[0].last_update;
  const int32_t duration = ps->dead_count > 0 ? ps->dead_count : 1;
  const int32_t since = static_cast<int32_t>(now - start);
  const float t = static_cast<float>(since) / static_cast<float>(duration);
  if (t >= 0.0f && t <= 1.0f) {
    // Fast at first, then slowing: at half time d is 0.707, which gives alpha 74 and 1.28 times
    // the base size.
    const float d = std::sin(t * kPi / 2.0f);
    const float lift = d3t_FxParam(ps, 2);
    const uint8_t alpha = ToByte((1.0f - d) * 255.0f);
    const float size = (1.0f + 0.4f * d) * ps->base_size;
    for (int32_t i = 0; i < ps->count; ++i) {
      tp_particle& q = ps->particles[i];
      q.pos = tp_vec{d * q.base.x, d * (q.base.y + lift), d * q.base.z};
      q.colour[3] = alpha;
      q.size = size;
    }
  }
  // At exactly the full duration the last state is still set above, and 0 is returned with it.
  return since < duration ? 1 : 0;
}

// ---- smoke --------------------------------------------------------------------------

tp_particlesystem* d3t_CreateSmoke(tp_d3object* o, tp_vec pos, int32_t count, float base_size, float spare,
                                   float fade_height, float rise_height, float peak_alpha, float spread, tp_vec target,
                                   int32_t duration, int32_t spacing, uint32_t colour) {
  if (!Finite(pos) || !Finite(spare) || !Finite(fade_height) || !Finite(rise_height) || !Finite(peak_alpha) ||
      !Finite(spread) || !Finite(target))
    return nullptr;
  tp_particlesystem* ps = Create(count, "Rauch", kMaterial, base_size, o, d3t_UpdateSmoke);
  if (!ps) return nullptr;
  d3_SetParticleSystemPos(ps, pos);
  peak_alpha = std::fmin(255.0f, std::fmax(0.0f, peak_alpha));
  d3t_SetFxParam(ps, 0, peak_alpha);
  d3t_SetFxParam(ps, 1, fade_height);
  d3t_SetFxParam(ps, 2, spare);
  d3t_SetFxParam(ps, 3, rise_height);
  d3t_SetFxParam(ps, 4, target.x);
  d3t_SetFxParam(ps, 5, target.y);
  d3t_SetFxParam(ps, 6, target.z);
  ps->dead_count = ClampTicks(duration);
  // Negative spacing counts as none, and 64 bits keep the product with the particle number from
  // overflowing.
  const int64_t step = spacing < 0 ? 0 : spacing;
  const uint32_t now = tb_Ticks.load();
  const float h = spread / 2.0f;
  for (int32_t i = 0; i < count; ++i) {
    tp_particle& q = ps->particles[i];
    const float x = U(-h, h), y = U(-h, h), z = U(-h, h);
    // The end point of the particle's path. Its height comes from rise_height, not from the
    // target.
    q.base = tp_vec{target.x + x, rise_height + y, target.z + z};
    // The share of the path at which the alpha peaks: end height 100 and fade height 25 give 0.75.
    // The end height must not be 0, and the fade height belongs between 0 and the end height.
    q.spare = (q.base.y - fade_height) / q.base.y;
    ColourFromWord(q, colour);
    q.colour[3] = 0;
    // Births lie at most a quarter of the tick range ahead.
    int64_t delay = static_cast<int64_t>(i) * step;
    if (delay > 0x3FFFFFF0) delay = 0x3FFFFFF0;
    // Staggers the births: with spacing 20, particle 3 starts 60 to 67 ticks from now.
    q.birth = static_cast<int32_t>(now + static_cast<uint32_t>(delay) + static_cast<uint32_t>(pl_rand() & 7));
    q.flags &= static_cast<uint8_t>(~D3P_ALIVE);
  }
  return ps;
}

// Places each particle by its age alone, so uneven or missed updates do not change the path. It
// returns 1 while a particle is waiting for its birth or under way.
int d3t_UpdateSmoke(tp_particlesystem* ps, uint32_t now) {
  if (!ps) return 0;
  const int32_t duration = ps->dead_count > 0 ? ps->dead_count : 1;
  const float peak = d3t_FxParam(ps, 0);
  int pending = 0;
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle& q = ps->particles[i];
    // Read as signed, so a birth still ahead gives a negative value.
    const int32_t since = static_cast<int32_t>(now - static_cast<uint32_t>(q.birth));
    if (since < 0 || since > duration) {
      q.flags &= static_cast<uint8_t>(~D3P_ALIVE);
      // Waiting particles count as well, or the effect would end before the late ones appear.
      if (since < 0) ++pending;
      continue;
    }
    const float f = static_cast<float>(since) / static_cast<float>(duration);
    const float f0 = q.spare;
    q.pos = tp_vec{f * q.base.x, f * q.base.y, f * q.base.z};
    // Rises to the peak at f0, then falls to 0 at the path's end. With f0 = 0.75 and peak 200,
    // both f = 0.375 and f = 0.875 give 100. When f0 is 1 the last moment divides 0 by 0, which
    // ToByte turns into 0.
    q.colour[3] = f < f0 ? ToByte(f / f0 * peak) : ToByte((1.0f - (f - f0) / (1.0f - f0)) * peak);
    q.flags |= D3P_ALIVE;
    ++pending;
  }
  return pending > 0 ? 1 : 0;
}

// ---- dirt ---------------------------------------------------------------------------

tp_particlesystem* d3t_CreateDirt(tp_d3object* o, tp_vec pos, int32_t count, float base_size, float size_spread,
                                  float gravity, float fade, float ground, float speed, float lift, float lift_spread,
                                  uint32_t colour) {
  if (!Finite(pos) || !Finite(size_spread) || !Finite(gravity) || !Finite(fade) || !Finite(ground) || !Finite(speed) ||
      !Finite(lift) || !Finite(lift_spread))
    return nullptr;
  tp_particlesystem* ps = Create(count, "Erdbrocken_an0", kMaterial, base_size, o, d3t_UpdateDirt);
  if (!ps) return nullptr;
  d3_SetParticleSystemPos(ps, pos);
  d3t_SetFxParam(ps, 0, size_spread);
  d3t_SetFxParam(ps, 1, gravity);
  d3t_SetFxParam(ps, 2, fade);
  d3t_SetFxParam(ps, 3, ground);
  d3t_SetFxParam(ps, 4, speed);
  d3t_SetFxParam(ps, 5, lift);
  d3t_SetFxParam(ps, 6, lift_spread);
  // The chunks are not set up here; the first update creates them and clears this request.
  ps->dead_count = D3T_FX_PENDING;
  ps->last_update = static_cast<int32_t>(colour);
  return ps;
}

// Serves a pending burst by filling the dead slots, then moves, bounces and fades the living
// chunks.
int d3t_UpdateDirt(tp_particlesystem* ps, uint32_t now) {
  if (!ps) return 0;
  const float p0 = d3t_FxParam(ps, 0), p1 = d3t_FxParam(ps, 1), p2 = d3t_FxParam(ps, 2), p3 = d3t_FxParam(ps, 3);
  const float p4 = d3t_FxParam(ps, 4), p5 = d3t_FxParam(ps, 5), p6 = d3t_FxParam(ps, 6);
  if (ps->dead_count & D3T_FX_PENDING) {
    ps->dead_count &= ~D3T_FX_PENDING;
    const int frames = FrameCount(ps);
    for (int32_t i = 0; i < ps->count; ++i) {
      tp_particle& q = ps->particles[i];
      if (Alive(q)) continue;
      ColourFromWord(q, static_cast<uint32_t>(ps->last_update));
      // Spreads the chunks over the texture's frames in turn.
      q.frame = static_cast<uint8_t>(i % frames);
      const float x = U(-2.0f, 2.0f), y = U(0.0f, 1.5f), z = U(-2.0f, 2.0f);
      q.pos = tp_vec{x, y, z};
      const float vx = U(-p4, p4), vy = p5 + U(0.0f, p6), vz = U(-p4, p4);
      q.velocity = tp_vec{vx, vy, vz};
      const float h = std::sqrt(vx * vx + vz * vz);
      // vx and vz are drawn from a square, so their joint speed may be too high in the corners or
      // too low near the middle. Such a speed is reset to p4 give or take a quarter: with p4 = 4,
      // anything above 4 or below 1.6 becomes 3 to 5.
      if (h > 0.0f && (h > p4 || h < 0.4f * p4)) {
        const float s = (p4 + U(-p4 / 4.0f, p4 / 4.0f)) / h;
        q.velocity.x *= s;
        q.velocity.z *= s;
      }
      // Gives 192 to 255, so the chunks do not all fade out at the same moment.
      q.alpha_level = static_cast<float>((pl_rand() & 63) | 192);
      q.last_update = now;
      q.size = ps->base_size + U(-p0, p0);
      q.colour[3] = ToByte(q.alpha_level);
      q.flags |= D3P_ALIVE;
    }
  }
  int alive = 0;
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle& q = ps->particles[i];
    if (!Alive(q)) continue;
    const float dt = MoveByElapsed(q, now);
    if (q.pos.y < p3) {
      q.pos.y = p3;
      // A bounce keeps 71% of x, 69% of z and 34% of the height speed, reversed.
      q.velocity.x -= 0.29f * q.velocity.x;
      q.velocity.y = -0.34f * q.velocity.y;
      q.velocity.z -= 0.31f * q.velocity.z;
      // Ends the bouncing: a fall at 1 rebounds at 0.34, and the next rebound of about 0.12 stops
      // the chunk. With zero velocity at ground height, the branch below adds no more gravity, so
      // it stays put.
      if (std::fabs(q.velocity.y) < 0.2f) q.velocity = tp_vec{0.0f, 0.0f, 0.0f};
    } else if (q.velocity.y != 0.0f) {
      q.velocity.y -= dt * p1;
    }
    // The fade alone ends a chunk, so p2 must be positive for the effect to finish. Level 192 with
    // p2 = 2 lasts 96 units of dt, or 288 ticks.
    q.alpha_level -= dt * p2;
    if (q.alpha_level > 0.0f) {
      q.colour[3] = ToByte(q.alpha_level);
      ++alive;
    } else {
      q.flags &= static_cast<uint8_t>(~D3P_ALIVE);
    }
  }
  // D3T_FX_HOLD in dead_count keeps the effect running even with no chunk alive.
  return alive > 0 || (ps->dead_count & D3T_FX_HOLD) ? 1 : 0;
}
