// Particle systems: creation, the per-universe lists, the emitters' update
// functions, and drawing every system of the current universe as point
// sprites through one shared dynamic vertex buffer.
#include <cmath>
#include <cstring>

#include "d3_intern.h"
#include "d3_services.h"
#include "d3par.h"
#include "d8_vesa.h"
#include "m_alloc.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "tb.h"
#include "ts.h"

namespace {

// One full turn; Reduce folds the oscillation phases back into it, so their float precision does
// not wear away as time adds up.
constexpr float kTwoPi = 6.2831855f;
// Move compares the time since a particle's last update with this. A gap of 200 ticks shifts its
// birth by 200 and moves it by nothing, so a system that was not updated for a while resumes where
// it stopped instead of jumping.
constexpr uint32_t kResumeGap = 150;  // ticks; a longer gap freezes the particles' age
// Times from the description are held in this range, so that age sums stay in an int.
constexpr int32_t kMaxTime = 0x3FFFFFFF;

// The one vertex buffer shared by the systems, with its vertex layout. The layout fields outlive a
// release of the buffer, because d3_RestoreParticleBuffer builds the new one from them.
struct Buffer {
  uint32_t vb;
  uint32_t fvf;
  uint32_t stride;
  // True when the device takes a size per vertex. Otherwise DrawGroup sets one average size for
  // the whole draw call.
  bool psize;
  // Next free place, counted in vertices, not bytes: DrawGroup multiplies it by the stride to
  // lock, but passes it as it stands as the first vertex to draw.
  int32_t offset;
  int32_t discard_locks, nooverwrite_locks, draws;
};
Buffer g_buf{};
// A single hook, called by d3_DeleteParticleSystem before anything of the system is unlinked or
// freed.
d3_ParticleFreeHook g_free_hook = nullptr;

// Per draw: the distinct textures of one system in order of first use, and
// which of them each texture frame maps to.
struct Group {
  tp_texture* texture;
  // Used twice in DrawSystem: first the number of particles in the group, then, reset to 0, the
  // write cursor while they are sorted in.
  int32_t count;
  int32_t start;
};
// Scratch space that DrawSystem overwrites for each system, so nothing here may be kept between
// calls. A frame number picks one of 256 slots and a slot opens at most one group, so 256 groups
// suffice.
Group g_groups[256];
// -1 marks a frame not met yet, which is why the index is signed and wider than a byte.
int16_t g_group_of_frame[256];
tp_texture* g_frame_tex[256];

float R() { return static_cast<float>(pl_rand()) / 32767.0f; }

bool Finite(float v) { return std::isfinite(v); }

// Two times at the upper limit add up to 0x7FFFFFFE, which still fits an int32_t. Negative times
// count as 0.
int32_t ClampTime(int32_t t) { return t < 0 ? 0 : (t > kMaxTime ? kMaxTime : t); }

// The current universe keeps its list ends in d3_W, the others in their own record; null stands
// for the current one. A reference comes back so that Unlink can change the head or tail in place.
tp_particlesystem*& First(tp_universe* u) { return u == d3_Universe || !u ? d3_W.first_ps : u->first_ps; }
tp_particlesystem*& Last(tp_universe* u) { return u == d3_Universe || !u ? d3_W.last_ps : u->last_ps; }

// Does nothing while a buffer exists or the device is closed, so it may be called again freely.
// Stride and fvf must be set beforehand.
void CreateBuffer() {
  if (g_buf.vb || !dd_DeviceOpen) return;
  g_buf.vb = pl_gfx8_CreateVertexBuffer(D3P_BUFFER_VERTICES * g_buf.stride,
                                        PL_USAGE_WRITEONLY | PL_USAGE_DYNAMIC | PL_USAGE_POINTS, g_buf.fvf,
                                        PL_POOL_DEFAULT);
  g_buf.offset = 0;
}

void ReleaseBuffer() {
  if (g_buf.vb) pl_gfx8_Release(g_buf.vb);
  g_buf.vb = 0;
  g_buf.offset = 0;
}

// ---- the emitters -------------------------------------------------------------------

// The shown position and size from the base position and the phases.
void Shape(tp_particlesystem* ps, tp_particle* p) {
  const tp_emitter& e = ps->emitter;
  p->pos.x = p->base.x + e.amplitude.x * std::sin(p->phase[0]);
  p->pos.y = p->base.y + e.amplitude.y * std::sin(p->phase[1]);
  p->pos.z = p->base.z + e.amplitude.z * std::sin(p->phase[2]);
  p->size = ps->base_size + e.size_amplitude * std::sin(p->phase[3]);
}

// fmod keeps the sign, hence the second step for negative phases. A phase of 7.0 becomes about
// 0.717, and -1.0 becomes about 5.283.
float Reduce(float phase) {
  if (phase >= kTwoPi || phase < 0.0f) phase = std::fmod(phase, kTwoPi);
  if (phase < 0.0f) phase += kTwoPi;
  return phase;
}

// The range is tested before the cast, since converting a float outside 0 to 255 to a byte is
// undefined in C++.
uint8_t AlphaByte(float a) {
  if (!(a > 0.0f)) return 0;  // also not a number
  if (a >= 255.0f) return 255;
  return static_cast<uint8_t>(a);
}

// A birth this long ago (ticks), r in [0, 1].
int32_t Back(uint32_t now, float r, int32_t life) {
  const int64_t back = static_cast<int64_t>(static_cast<double>(r) * life);
  return static_cast<int32_t>(now - static_cast<uint32_t>(back));
}

tp_vec RandomSpread(const tp_emitter& e) {
  const float x = R(), y = R(), z = R();
  return {x * e.rnd_velocity.x, y * e.rnd_velocity.y, z * e.rnd_velocity.z};
}

// Without a fill flag the particle starts at radius size1, born now. With one, its radius lies
// between size1 and size2 and its birth somewhere in the past life: for sizes 10 and 30, a random
// 0.25 gives radius 15. Birth and radius are drawn independently. The speed arrives negative when
// the particles are to fly inwards.
void PlaceSphere(tp_particlesystem* ps, tp_particle* p, uint32_t now, float speed, int32_t life) {
  const tp_emitter& e = ps->emitter;
  tp_vec dir{R() - 0.5f, R() - 0.5f, R() - 0.5f};
  d3_VecNormalize(&dir);
  float radius = e.size1;
  if (e.flags & (D3E_INITFILL | D3E_REBIRTHFILL)) {
    p->birth = Back(now, R(), life);
    // The sizes may come in either order, as an inward sphere has size1 above size2.
    const float lo = std::fmin(e.size1, e.size2), hi = std::fmax(e.size1, e.size2);
    radius = lo + R() * (hi - lo);
  } else {
    p->birth = static_cast<int32_t>(now);
  }
  p->base = {radius * dir.x, radius * dir.y, radius * dir.z};
  const tp_vec s = RandomSpread(e);
  p->velocity = {speed * dir.x + s.x, speed * dir.y + s.y, speed * dir.z + s.z};
  Shape(ps, p);
}

// The particle flies from a point on the bottom disc (radius size1) to the matching point on the
// top disc (radius size2) at height size3. With size1 2, size2 6 and a start 1 from the axis, it
// aims at 3 from the axis, so both points lie at the same share of their radius.
void PlaceCone(tp_particlesystem* ps, tp_particle* p, uint32_t now, float speed, int32_t life) {
  const tp_emitter& e = ps->emitter;
  tp_vec d{R() - 0.5f, R() - 0.5f, 0.0f};
  d3_VecNormalize(&d);
  tp_vec start{0.0f, 0.0f, 0.0f}, end;
  // A cone with its tip at the bottom has no ratio to scale by, and dividing by size1 would fail:
  // the start is the tip and the aim a random point of the top disc.
  if (e.size1 == 0.0f) {
    const float r = R() * e.size2;
    end = {r * d.x, r * d.y, e.size3};
  } else {
    const float c = R() * e.size1;
    start = {c * d.x, c * d.y, 0.0f};
    const float top = c * e.size2 / e.size1;
    end = {top * d.x, top * d.y, e.size3};
  }
  tp_vec dir{end.x - start.x, end.y - start.y, end.z - start.z};
  d3_VecNormalize(&dir);
  if (e.flags & (D3E_INITFILL | D3E_REBIRTHFILL)) {
    // The same random number sets the age and the way already covered, so older particles stand
    // further up. With r 0.5, life 200 and size3 40 the particle was born 100 ticks ago and starts
    // 20 along its path.
    const float r = R();
    p->birth = Back(now, r, life);
    const float along = r * e.size3;
    start = {start.x + along * dir.x, start.y + along * dir.y, start.z + along * dir.z};
  } else {
    p->birth = static_cast<int32_t>(now);
  }
  p->base = start;
  const tp_vec s = RandomSpread(e);
  p->velocity = {speed * dir.x + s.x, speed * dir.y + s.y, speed * dir.z + s.z};
  Shape(ps, p);
}

void PlaceBox(tp_particlesystem* ps, tp_particle* p, uint32_t now, int32_t life) {
  const tp_emitter& e = ps->emitter;
  // Each factor runs from -1 to 1, so the sizes are half extents: size1 5 places x between -5 and
  // 5. The emitter's direction gives a box particle no speed; it gets the random spread alone.
  const float x = 2.0f * R() - 1.0f, y = 2.0f * R() - 1.0f, z = 2.0f * R() - 1.0f;
  p->base = {x * e.size1, y * e.size2, z * e.size3};
  p->birth = (e.flags & D3E_REBIRTHFILL) ? Back(now, R(), life) : static_cast<int32_t>(now);
  p->velocity = RandomSpread(e);
}

// At least 1, because the result is used as a divisor for the frame number.
int FrameCount(const tp_particlesystem* ps) {
  const int n = ps->texture ? ps->texture->frame_count : 0;
  return n < 1 ? 1 : n;
}

// One alive particle moved on to now: motion, oscillation, the plane and
// the fade by age; at the end of its life it dies.
void Move(tp_particlesystem* ps, tp_particle* p, uint32_t now, int frames, int32_t fade_in, int32_t fade_out,
          int32_t life) {
  const tp_emitter& e = ps->emitter;
  uint32_t dt = now - p->last_update;
  if (dt > kResumeGap) {
    // Birth moves along with the gap, so the age below comes out as it was at the last update.
    p->birth = static_cast<int32_t>(static_cast<uint32_t>(p->birth) + dt);
    dt = 0;
  }
  p->last_update = now;
  const int32_t age = static_cast<int32_t>(now - static_cast<uint32_t>(p->birth));
  const int mode = e.flags & D3E_TEXMODE;
  // The mode bits are the ticks a texture frame lasts. With mode 4, 8 frames and age 50: 50 / 4 is
  // 12, and 12 % 8 shows frame 4. With mode 0 the frame given at birth stays.
  if (mode > 0) p->frame = static_cast<uint8_t>((age > 0 ? age / mode : 0) % frames);
  const float t = static_cast<float>(dt);
  for (int i = 0; i < 4; ++i) p->phase[i] = Reduce(p->phase[i] + t * e.phase_speed[i]);
  p->alpha_phase = Reduce(p->alpha_phase + t * e.alpha_phase_speed);
  p->velocity.x += t * e.acceleration.x;
  p->velocity.y += t * e.acceleration.y;
  p->velocity.z += t * e.acceleration.z;
  // The emitter's velocity is added at each step but not stored in the particle, so a bounce
  // leaves it unchanged.
  p->base.x += t * (p->velocity.x + e.velocity.x);
  p->base.y += t * (p->velocity.y + e.velocity.y);
  p->base.z += t * (p->velocity.z + e.velocity.z);
  Shape(ps, p);
  p->alpha_level = e.alpha_base + e.alpha_amplitude * std::sin(p->alpha_phase);
  // The sign of the plane picks the side: a negative one acts as a floor, a positive one as a
  // ceiling, and 0 switches the test off. It looks at the shown position, oscillation included.
  if ((e.plane < 0.0f && p->pos.z < e.plane) || (e.plane > 0.0f && p->pos.z > e.plane)) {
    p->pos.z = e.plane;
    p->velocity.x *= e.bounce.x;
    p->velocity.y *= e.bounce.y;
    p->velocity.z *= e.bounce.z;
  }
  float a = p->alpha_level;
  // With fade_in 20, age 5 gives a quarter of the alpha. With fade_out 80 and life 100, age 90
  // gives half. The last branch is reached only for fade_out <= age < life, so its divisor is
  // above zero.
  if (age < fade_in) {
    a = a * (1.0f - static_cast<float>(fade_in - age) / static_cast<float>(fade_in));
  } else if (age < fade_out) {
  } else if (age >= life) {
    p->flags &= static_cast<uint8_t>(~D3P_ALIVE);
    // UpdateEmitter compares this count with its limit to tell when a system that triggers once
    // has finished.
    ++ps->dead_count;
    return;
  } else {
    a = a * static_cast<float>(life - age) / static_cast<float>(life - fade_out);
  }
  p->colour[3] = AlphaByte(a);
}

// Moves the living particles and gives dead ones a new birth, in one pass over the array. A
// particle that dies in this pass is reborn in a later update at the earliest. Returns 0 when the
// system is finished, upon which d3_RenderParticles deletes it, and 1 otherwise.
int UpdateEmitter(tp_particlesystem* ps, uint32_t now, int kind) {
  if (!ps) return 0;
  tp_emitter& e = ps->emitter;
  // A second call within the same tick changes nothing, and a pending trigger is kept for the next
  // one.
  if (static_cast<int32_t>(now) == ps->last_update) return 1;
  // Times and the trigger share come from scripts: held in range here, so
  // no sum overflows and no count goes past the array.
  const int32_t fade_in = ClampTime(e.fade_in);
  const int32_t fade_out = ClampTime(e.fade_out_start);
  const int32_t life = ClampTime(e.life);
  float speed = std::sqrt(e.direction.x * e.direction.x + e.direction.y * e.direction.y +
                          e.direction.z * e.direction.z);
  // A start radius larger than the other one turns the flight towards the centre.
  if (kind == D3E_SPHERE && e.size1 > e.size2) speed = -speed;
  int32_t limit = ps->count;
  if (e.flags & D3E_ISTRIGGER) {
    const double share = static_cast<double>(ps->count) * static_cast<double>(e.trigger_fraction);
    // A count of 200 with a share of 0.25 allows 50 births per trigger. The comparisons are
    // arranged so that a share that is not a number gives 0, and one above the count gives the
    // count, before the cast could overflow.
    limit = share > 0.0 ? (share < ps->count ? static_cast<int32_t>(share) : ps->count) : 0;
  }
  const int frames = FrameCount(ps);
  e.inv_fade_in = fade_in > 0 ? 1.0f / static_cast<float>(fade_in) : 0.0f;
  e.inv_fade_out = life > fade_out ? 1.0f / static_cast<float>(life - fade_out) : 0.0f;
  e.inv_kind = 0.0f;
  e.cone_ratio = 0.0f;
  if (kind == D3E_SPHERE) {
    const float d = std::fabs(e.size2 - e.size1);
    if (d > 0.0f) e.inv_kind = 1.0f / d;
  } else if (kind == D3E_CONE) {
    if (e.size3 != 0.0f) e.inv_kind = 1.0f / e.size3;
    if (e.size1 != 0.0f) e.cone_ratio = e.size2 / e.size1;
  }
  // An emitter without a trigger refills dead particles at each update; one with a trigger does so
  // just in the update after it was set off.
  const bool may_birth = !(e.flags & D3E_ISTRIGGER) || (e.flags2 & D3E_TRIGGERED);
  int32_t born = 0;
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle* p = &ps->particles[i];
    if (p->flags & D3P_ALIVE) {
      Move(ps, p, now, frames, fade_in, fade_out, life);
      continue;
    }
    if (born >= limit || !may_birth) continue;
    ++born;
    // Random phases keep particles born together from swinging in step.
    for (int k = 0; k < 4; ++k) p->phase[k] = R() * kTwoPi;
    p->alpha_phase = R() * kTwoPi;
    p->frame = static_cast<uint8_t>(i % frames);
    // The masked random bits are added on top of the base colour: colour 100 with mask 31 gives
    // 100 to 131. The sum is cut to a byte, so a high base with a wide mask wraps round.
    for (int k = 0; k < 3; ++k) p->colour[k] = static_cast<uint8_t>(e.colour[k] + (pl_rand() & e.colour_mask));
    // Drawable refuses alpha 0, so a newborn stays unseen until Move has given it its first
    // position and alpha.
    p->colour[3] = 0;
    p->last_update = now;
    if (kind == D3E_SPHERE)
      PlaceSphere(ps, p, now, speed, life);
    else if (kind == D3E_CONE)
      PlaceCone(ps, p, now, speed, life);
    else
      PlaceBox(ps, p, now, life);
    p->flags |= D3P_ALIVE;
  }
  // The initial fill holds for the first pass alone; later births are spread over the past life
  // only with the rebirth flag. The trigger is used up here too.
  e.flags &= static_cast<uint8_t>(~D3E_INITFILL);
  e.flags2 &= static_cast<uint8_t>(~D3E_TRIGGERED);
  ps->last_update = static_cast<int32_t>(now);
  if ((e.flags2 & D3E_TRIGGERONCE) && ps->dead_count >= limit) return 0;
  return 1;
}

// ---- drawing ------------------------------------------------------------------------

// The material state's point mode: point sprites scaled by distance
// (0, 0, 1), blended without depth writes; the glow bit blends additively.
void PointMode(const tp_texture* t) {
  // The texture must not be null. d3_CreateParticleSystem refuses a system without one, and
  // LoadFrames falls back to it.
  const int32_t m = t->material;
  const uint8_t flags = (m & TS_GLOW) ? 0x01 : 0x00;
  d3d_SetMaterialState((m & ~0xFF) | 0x80, flags, 0, (m & TS_COLOURKEY) != 0, 1);
  d3d_SetStateDirect(PL_RS_POINTSPRITEENABLE, 1);
  d3d_SetStateDirect(PL_RS_POINTSCALEENABLE, 1);
  d3d_SetStateDirect(PL_RS_POINTSCALE_A, pl_gfx8_F2DW(0.0f));
  d3d_SetStateDirect(PL_RS_POINTSCALE_B, pl_gfx8_F2DW(0.0f));
  // With A and B at 0 and C at 1, the sprite's size on screen falls in proportion to distance:
  // twice as far is half as large.
  d3d_SetStateDirect(PL_RS_POINTSCALE_C, pl_gfx8_F2DW(1.0f));
  d3d_SetStateDirect(PL_RS_POINTSIZE_MIN, pl_gfx8_F2DW(D3P_POINTSIZE_MIN));
  d3d_SetStateDirect(PL_RS_POINTSIZE_MAX, pl_gfx8_F2DW(D3P_POINTSIZE_MAX));
  d3d_SetStateDirect(PL_RS_ZWRITEENABLE, 0);
}

float SizeOf(float s) {
  // Written as a negated test so that a size that is not a number also ends up as 0.
  if (!(s > 0.0f)) return 0.0f;
  return s < D3P_SIZE_LIMIT ? s : D3P_SIZE_LIMIT;
}

// DrawSystem calls this in both of its passes and needs the same answers, so particles must not
// change between them.
bool Drawable(const tp_particle* p) {
  return (p->flags & D3P_ALIVE) && p->colour[3] != 0 && Finite(p->pos.x) && Finite(p->pos.y) && Finite(p->pos.z);
}

// The texture frames of the system's texture set, 0 the texture itself.
void LoadFrames(tp_particlesystem* ps) {
  // The system's own texture fills all slots first, so a frame missing from the texture table
  // still draws something.
  for (tp_texture*& t : g_frame_tex) t = ps->texture;
  const tp_texture* t = ps->texture;
  if (!t || t->anim_group == -1 || t->frame_count < 2) return;
  const int n = ts_TableSize();
  for (int i = 0; i < n; ++i) {
    tp_texture* e = ts_Entry(i);
    if (e && e->refs > 0 && e->anim_group == t->anim_group && e->frame_index != 0) g_frame_tex[e->frame_index] = e;
  }
}

// Writes and draws `n` particles of one texture, in pieces when they are
// more than the buffer holds: onwards from the write offset with
// no-overwrite locks, from 0 with a discard lock when the rest is too short.
void DrawGroup(tp_particle* const* parts, int32_t n, bool premultiplied) {
  while (n > 0) {
    const int32_t piece = n < D3P_BUFFER_VERTICES ? n : D3P_BUFFER_VERTICES;
    uint32_t flags = PL_LOCK_NOOVERWRITE;
    // If the buffer held 2048 vertices and 100 were to be written at offset 2000, the 48 left
    // would be too few: writing restarts at 0 with a discard lock, which gives fresh memory while
    // the device may still read the old. A no-overwrite lock promises to leave vertices already
    // written alone, which holds because the offset only moves forward between discards.
    if (D3P_BUFFER_VERTICES - g_buf.offset < piece) {
      g_buf.offset = 0;
      flags = PL_LOCK_DISCARD;
    }
    auto* v = static_cast<uint8_t*>(pl_gfx8_Lock(g_buf.vb, static_cast<unsigned>(g_buf.offset) * g_buf.stride,
                                                 static_cast<unsigned>(piece) * g_buf.stride, flags));
    // A failed lock drops the rest of this group for the frame; the particles themselves are
    // untouched.
    if (!v) return;
    if (flags == PL_LOCK_DISCARD)
      ++g_buf.discard_locks;
    else
      ++g_buf.nooverwrite_locks;
    double sizes = 0.0;
    for (int32_t i = 0; i < piece; ++i) {
      const tp_particle* p = parts[i];
      float f[4] = {p->pos.x, p->pos.y, p->pos.z, SizeOf(p->size)};
      sizes += f[3];
      std::memcpy(v, f, g_buf.psize ? 16 : 12);
      v += g_buf.psize ? 16 : 12;
      // Colour bytes are stored blue, green, red, alpha, and packed below with alpha in the top
      // byte.
      uint32_t a = p->colour[3], r = p->colour[2], g = p->colour[1], b = p->colour[0];
      if (premultiplied) {
        // Additive blending needs the fade in the colour itself: red 200 at alpha 128 is written
        // as 100.
        r = r * a / 256;
        g = g * a / 256;
        b = b * a / 256;
      }
      const uint32_t argb = a << 24 | r << 16 | g << 8 | b;
      std::memcpy(v, &argb, 4);
      v += 4;
    }
    pl_gfx8_Unlock(g_buf.vb);
    // Without a size per vertex the piece is drawn at its average: sizes 2 and 4 both appear as 3.
    if (!g_buf.psize) d3d_SetStateDirect(PL_RS_POINTSIZE, pl_gfx8_F2DW(static_cast<float>(sizes / piece)));
    pl_gfx8_DrawPrimitive(PL_PT_POINTLIST, static_cast<unsigned>(g_buf.offset), static_cast<unsigned>(piece));
    ++g_buf.draws;
    g_buf.offset += piece;
    parts += piece;
    n -= piece;
  }
}

// A counting sort by texture, so that each texture is set once per system. The first pass finds
// the groups and counts them, the counts become start places (3 and 2 particles start at 0 and 3),
// and the second pass puts the particle pointers in place.
void DrawSystem(tp_particlesystem* ps) {
  LoadFrames(ps);
  for (int16_t& g : g_group_of_frame) g = -1;
  int groups = 0;
  int32_t n = 0;
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle* p = &ps->particles[i];
    if (!Drawable(p)) continue;
    int16_t& slot = g_group_of_frame[p->frame];
    if (slot < 0) {
      tp_texture* t = g_frame_tex[p->frame] ? g_frame_tex[p->frame] : ps->texture;
      // Several frames can share one texture, for instance through the fallback, so a new frame
      // first looks for an existing group.
      for (int k = 0; k < groups; ++k)
        if (g_groups[k].texture == t) slot = static_cast<int16_t>(k);
      if (slot < 0) {
        g_groups[groups] = Group{t, 0, 0};
        slot = static_cast<int16_t>(groups++);
      }
    }
    ps->frame_textures[n++] = g_groups[slot].texture;
    ++g_groups[slot].count;
  }
  d3_AddFrameStats(2 * n, 4 * n);
  if (n == 0 || !g_buf.vb) return;
  int32_t start = 0;
  for (int k = 0; k < groups; ++k) {
    g_groups[k].start = start;
    start += g_groups[k].count;
    g_groups[k].count = 0;
  }
  for (int32_t i = 0; i < ps->count; ++i) {
    tp_particle* p = &ps->particles[i];
    if (!Drawable(p)) continue;
    Group& gr = g_groups[g_group_of_frame[p->frame]];
    ps->frame_particles[gr.start + gr.count++] = p;
  }
  tp_matrix world;
  const bool own = (ps->anchor.flags_a & D3FA_NOCAMREF) != 0;
  // Particle positions are relative to the anchor, which supplies the world matrix. Moving or
  // turning the anchor therefore carries along the particles already in flight.
  d3_GetObjectMatrix(&ps->anchor, own ? nullptr : d3_ActiveCamera, 0, &world);
  pl_gfx8_SetTransform(PL_TS_WORLD, world.m);
  for (int k = 0; k < groups; ++k) {
    tp_texture* t = g_groups[k].texture;
    pl_gfx8_SetTexture(0, t->device);
    PointMode(t);
    // The glow bit marks a texture for premultiplied colour.
    DrawGroup(ps->frame_particles + g_groups[k].start, g_groups[k].count, (t->material & TS_GLOW) != 0);
  }
}

// Relies on the universe noted in the anchor at creation to find the right list ends, so that
// field must stay true for as long as the system is linked.
void Unlink(tp_particlesystem* ps) {
  tp_universe* u = ps->anchor.universe;
  tp_particlesystem*& first = First(u);
  tp_particlesystem*& last = Last(u);
  if (ps->prev)
    ps->prev->next = ps->next;
  else if (first == ps)
    first = ps->next;
  if (ps->next)
    ps->next->prev = ps->prev;
  else if (last == ps)
    last = ps->prev;
  ps->prev = ps->next = nullptr;
}

bool BoundBelow(const tp_particlesystem* ps, const tp_d3object* o) {
  // The search starts at the anchor's parent and climbs, so a system bound to a child, however
  // deep, also counts as bound to the object.
  for (const tp_d3object* p = ps->anchor.parent; p; p = p->parent)
    if (p == o) return true;
  return false;
}

}  // namespace

// ---- the buffer ---------------------------------------------------------------------

void d3_InitParticles(void) {
  // A buffer left from an earlier device is not released here: its handle
  // may name an object of the new one.
  g_buf = Buffer{};
  // The device capabilities must be known by now: they decide the layout, 20 bytes a vertex with a
  // size and 16 without.
  g_buf.psize = (dd_Caps.fvf_caps & PL_FVFCAPS_PSIZE) != 0;
  g_buf.fvf = PL_FVF_XYZ | PL_FVF_DIFFUSE | (g_buf.psize ? PL_FVF_PSIZE : 0u);
  g_buf.stride = g_buf.psize ? 20 : 16;
  CreateBuffer();
  // The list is emptied without freeing anything; d3_CloseParticles is the call that deletes the
  // systems.
  d3_W.first_ps = nullptr;
  d3_W.last_ps = nullptr;
}

void d3_CloseParticles(void) {
  d3_DeleteAllParticles();
  ReleaseBuffer();
}

// Systems live on without the buffer: d3_RenderParticles still updates them, and DrawSystem stops
// before it locks anything.
void d3_ReleaseParticleBuffer(void) { ReleaseBuffer(); }

void d3_RestoreParticleBuffer(void) {
  // The stride is 0 until d3_InitParticles has run, and then there is no layout to build from.
  if (g_buf.stride) CreateBuffer();
}

void d3par_GetBufferInfo(d3par_BufferInfo* out) {
  if (!out) return;
  *out = d3par_BufferInfo{g_buf.vb,     g_buf.fvf,           g_buf.stride,          g_buf.offset,
                          g_buf.discard_locks, g_buf.nooverwrite_locks, g_buf.draws};
}

// ---- systems ------------------------------------------------------------------------

tp_particlesystem* d3_CreateParticleSystem(int32_t count, const char* texture, int texture_options, float base_size,
                                           tp_d3object* bound, d3_ParticleUpdate update) {
  // The negated comparison also refuses a base size that is not a number. The checks come before
  // the texture is taken, so this exit has nothing to give back.
  if (count <= 0 || count > D3P_MAX_COUNT || !(base_size > 0.0f) || !Finite(base_size) || !texture || !update)
    return nullptr;
  tp_texture* t = ts_AddTexture(texture, texture_options, 0, 0);
  if (!t) return nullptr;
  ts_UploadTexture(t);
  // The table keeps an entry for a name without a bitmap: no texture to draw.
  if (t->size <= 0 || (dd_DeviceOpen && !t->device)) {
    ts_ReleaseTexture(t);
    return nullptr;
  }
  auto* ps = static_cast<tp_particlesystem*>(m_alloc_debug(sizeof(tp_particlesystem), "d3_par:ParticleSystem"));
  const size_t n = static_cast<size_t>(count);
  auto* parts = static_cast<tp_particle*>(m_alloc_debug(sizeof(tp_particle) * n, "d3_par:Particles"));
  auto* texs = static_cast<tp_texture**>(m_alloc_debug(sizeof(tp_texture*) * n, "d3_par:TexIndices"));
  auto* refs = static_cast<tp_particle**>(m_alloc_debug(sizeof(tp_particle*) * n, "d3_par:PartIndices"));
  if (!ps || !parts || !texs || !refs) {
    m_free(ps);
    m_free(parts);
    m_free(texs);
    m_free(refs);
    ts_ReleaseTexture(t);
    return nullptr;
  }
  std::memset(static_cast<void*>(ps), 0, sizeof *ps);
  // Zeroed flags mean dead, so the first update decides which particles are born.
  std::memset(static_cast<void*>(parts), 0, sizeof(tp_particle) * n);
  const uint32_t now = tb_Ticks.load();
  for (size_t i = 0; i < n; ++i) {
    tp_particle& p = parts[i];
    p.last_update = now;
    p.size = base_size;
    std::memset(p.colour, 255, sizeof p.colour);
  }
  ps->particles = parts;
  ps->frame_textures = texs;
  ps->frame_particles = refs;
  ps->count = count;
  ps->texture = t;
  ps->texture_index = ts_EntryIndex(t);
  ps->base_size = base_size;
  ps->update = update;
  d3_InitObject(&ps->anchor);
  // Just a pointer to the parent is kept: d3_DeleteBoundParticles has to run before the parent is
  // freed.
  ps->anchor.parent = bound;
  ps->anchor.universe = d3_Universe;
  // New systems go to the tail, so they are drawn in the order of their creation.
  ps->prev = d3_W.last_ps;
  ps->next = nullptr;
  if (d3_W.last_ps)
    d3_W.last_ps->next = ps;
  else
    d3_W.first_ps = ps;
  d3_W.last_ps = ps;
  return ps;
}

// Gives back what d3_CreateParticleSystem took: the texture reference, the three arrays and the
// record. The hook runs first, while the system is still whole and linked.
void d3_DeleteParticleSystem(tp_particlesystem* ps) {
  if (!ps) return;
  if (g_free_hook) g_free_hook(ps);
  Unlink(ps);
  ts_ReleaseTexture(ps->texture);
  m_free(ps->particles);
  m_free(ps->frame_textures);
  m_free(ps->frame_particles);
  m_free(ps);
}

// Returns the hook it replaces, so that a caller can put it back or pass calls on to it.
d3_ParticleFreeHook d3_SetParticleFreeHook(d3_ParticleFreeHook hook) {
  const d3_ParticleFreeHook old = g_free_hook;
  g_free_hook = hook;
  return old;
}

void d3_SetParticleSystemPos(tp_particlesystem* ps, tp_vec pos) {
  if (ps) d3_SetObjectPos(&ps->anchor, &pos);
}

void d3_SetParticleSystemDir(tp_particlesystem* ps, tp_vec dir, float roll) {
  if (!ps) return;
  tp_matrix m;
  d3_MatrixFromDirection(&dir, roll, &m);
  tp_vec angles;
  d3_AnglesFromMatrix(&m, &angles);
  d3_SetObjectAngle(&ps->anchor, &angles);
}

// These three give UpdateEmitter the update signature the system stores, each with its kind fixed.
int d3_UpdateSphereEmitter(tp_particlesystem* ps, uint32_t now) { return UpdateEmitter(ps, now, D3E_SPHERE); }
int d3_UpdateConeEmitter(tp_particlesystem* ps, uint32_t now) { return UpdateEmitter(ps, now, D3E_CONE); }
int d3_UpdateBoxEmitter(tp_particlesystem* ps, uint32_t now) { return UpdateEmitter(ps, now, D3E_BOX); }

tp_particlesystem* d3_CreateEmitter(tp_d3object* bound, tp_vec pos, int32_t count, const char* texture,
                                    int texture_options, float base_size, const tp_emitter* e) {
  if (!e) return nullptr;
  d3_ParticleUpdate update = nullptr;
  // An unknown kind is refused before a texture or memory is taken.
  switch (e->kind) {
    case D3E_SPHERE: update = d3_UpdateSphereEmitter; break;
    case D3E_CONE: update = d3_UpdateConeEmitter; break;
    case D3E_BOX: update = d3_UpdateBoxEmitter; break;
    default: return nullptr;
  }
  tp_particlesystem* ps = d3_CreateParticleSystem(count, texture, texture_options, base_size, bound, update);
  if (!ps) return nullptr;
  d3_SetParticleSystemPos(ps, pos);
  // Copied after the creation, which zeroes the record. The direction serves twice: here it turns
  // the anchor, and its length becomes the particles' speed in UpdateEmitter.
  ps->emitter = *e;
  d3_SetParticleSystemDir(ps, e->direction, 0.0f);
  if (e->flags2 & D3E_TRIGGERONCE) {
    ps->dead_count = 0;
    // A system that triggers once is set off at creation, so its births come with the first
    // update.
    ps->emitter.flags2 |= D3E_TRIGGERED;
  }
  return ps;
}

void d3_DeleteBoundParticles(tp_universe* u, tp_d3object* o) {
  if (!o) return;
  auto sweep = [o](tp_particlesystem* ps) {
    while (ps) {
      // Read before the delete, which frees ps.
      tp_particlesystem* next = ps->next;
      if (BoundBelow(ps, o)) d3_DeleteParticleSystem(ps);
      ps = next;
    }
  };
  sweep(First(u));
  // A system made while another universe was current lives in that one's
  // list: it goes too, so that no anchor keeps a freed parent.
  if (u && u != d3_Universe) sweep(d3_W.first_ps);
  // The current universe is left out because its live list is the one in d3_W, swept above.
  for (tp_universe& x : d3_Universes)
    if (&x != u && &x != d3_Universe) sweep(x.first_ps);
}

// Deletes the current universe's systems. The loop ends because each delete unlinks the head and
// moves first_ps on.
void d3_DeleteAllParticles(void) {
  while (tp_particlesystem* ps = d3_W.first_ps) d3_DeleteParticleSystem(ps);
  d3_W.last_ps = nullptr;
}

// ---- drawing ------------------------------------------------------------------------

void d3_RenderParticles(void) {
  if (!d3_W.first_ps) return;
  const uint32_t now = tb_Ticks.load();
  pl_gfx8_SetRenderState(PL_RS_COLORVERTEX, 1);
  pl_gfx8_SetStreamSource(0, g_buf.vb, g_buf.stride);
  pl_gfx8_SetVertexShader(g_buf.fvf);
  // Each system is updated right before it is drawn. The next pointer is taken first, since a
  // finished system is freed on the spot.
  for (tp_particlesystem* ps = d3_W.first_ps; ps;) {
    tp_particlesystem* next = ps->next;
    if (!ps->update || !ps->update(ps, now)) {
      d3_DeleteParticleSystem(ps);
    } else {
      DrawSystem(ps);
    }
    ps = next;
  }
  d3d_RestoreDirectStates();
  pl_gfx8_SetStreamSource(0, 0, 0);
  pl_gfx8_SetRenderState(PL_RS_COLORVERTEX, 0);
}

// Fills in this module's entries alone. d3_InstallModules calls it on an empty table and copies an
// entry over only where none was set before.
void d3par_Install(d3_Services* s) {
  if (!s) return;
  s->InitParticles = d3_InitParticles;
  s->CloseParticles = d3_CloseParticles;
  s->DeleteBoundParticles = d3_DeleteBoundParticles;
  s->DeleteAllParticles = d3_DeleteAllParticles;
  s->DrawParticles = d3_RenderParticles;
  s->ReleaseParticleDevice = d3_ReleaseParticleBuffer;
  s->RestoreParticleDevice = d3_RestoreParticleBuffer;
}
