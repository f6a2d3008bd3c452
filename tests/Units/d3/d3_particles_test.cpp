// Particle systems: creation and its refusals, the lists of the universes,
// deletion with a bound object, the emitters' births, motion, fades and
// triggers over ticks, and drawing: batches per texture, the buffer's locks,
// groups larger than the buffer, both vertex formats, premultiplied colour
// and sprites on screen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "d3_bmp_write.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3par.h"
#include "pl_sys.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

namespace particles_test {

namespace fs = std::filesystem;

// The two bad float values are fed in as system sizes, emitter fields and particle positions.
// Ordinary comparisons miss them easily, since a comparison such as x <= 0 is false for
// not-a-number.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Shared by both callbacks below and set to zero in SetUp, so a test can count how many systems a
// pass updated.
int g_update_calls = 0;
// Returning 0 tells the particle pass that the system is finished. The pass then deletes it, so a
// pointer to such a system must not be used after RenderAt.
int NoMore(tp_particlesystem*, uint32_t) {
  ++g_update_calls;
  return 0;
}
// Returning 1 keeps the system. The particles are left untouched, so what Show or a test writes
// into them reaches the drawing code unchanged.
int Keep(tp_particlesystem*, uint32_t) {
  ++g_update_calls;
  return 1;
}

// The description a script's "CreateEmitter" starts from.
tp_emitter Description(int kind) {
  // Value-initialised, so velocity, acceleration, amplitude, plane and the other fields not named
  // below start at zero and a test sets just what it is about.
  tp_emitter e{};
  e.kind = kind;
  e.direction = {0.0f, 1.0f, 0.0f};
  // The inner size is smaller than the outer one, which makes a sphere emitter send its particles
  // outwards. The sphere test swaps the two.
  e.size1 = 10.0f;
  e.size2 = 50.0f;
  e.size3 = 30.0f;
  e.trigger_fraction = 1.0f;
  e.alpha_base = 255.0f;
  // Alpha rises until age 20, holds until 160 and falls to nothing at 180, when the particle dies.
  e.fade_in = 20;
  e.fade_out_start = 160;
  e.life = 180;
  e.colour[0] = e.colour[1] = e.colour[2] = 255;
  // With this flag the first births are dated back over a whole life. Tests that need an exact
  // birth tick overwrite the flags.
  e.flags = D3E_INITFILL;
  return e;
}

// Counts over all slots rather than reading dead_count, so the tests have a figure that does not
// depend on the emitter's own bookkeeping.
int Alive(const tp_particlesystem* ps) {
  int n = 0;
  for (int i = 0; i < ps->count; ++i) n += (ps->particles[i].flags & D3P_ALIVE) != 0;
  return n;
}

bool Listed(const tp_particlesystem* first, const tp_particlesystem* ps) {
  for (; first; first = first->next)
    if (first == ps) return true;
  return false;
}

// Fixture with a small texture tree, a fixed clock and a fixed random seed. Tests either call a
// system's update directly with a tick of their choice, or go through RenderAt, which runs the
// whole particle pass and returns the recorded device calls. Only the second way deletes a system
// whose update returns 0.
class ParticlesTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    root_ = fs::current_path() / "parroot";
    fs::create_directories(root_ / "gfx" / "textures");
    const fs::path t = root_ / "gfx" / "textures";
    WriteBmp(t / "PUNKT.BMP", 8, 8, 0xFFFFFF);
    WriteBmp(t / "FUNKE.BMP", 8, 8, 0xFF8000);
    // The three names differ in the last digit and load as one set of three frames when a system
    // asks for FLAMME_A0. Each frame has its own texture, so frames split into separate batches.
    WriteBmp(t / "FLAMME_A0.BMP", 8, 8, 0xFF0000);
    WriteBmp(t / "FLAMME_A1.BMP", 8, 8, 0x00FF00);
    WriteBmp(t / "FLAMME_A2.BMP", 8, 8, 0x0000FF);
    // The textures are found through the virtual file system, so this must come before the first
    // system is created. A fatal failure here keeps the test body from running.
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    ts_SetTexturePath("gfx/textures");
    // A new particle takes its last update time from this clock. Tests that first update at 1001
    // therefore see one tick of elapsed time, and those that update at 1000 see none.
    tb_Ticks = 1000;
    // The emitters draw births from this generator, so a fixed seed makes each test repeatable
    // whatever ran before it.
    pl_srand(7);
    g_update_calls = 0;
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the engine first, then the file system its
    // textures came from, then the base fixture.
    d3_Close();
    vfs_exit(0);
    D3Test::TearDown();
  }
  // Copies the records out, because the pointer refers to storage of the recorder and RenderAt
  // switches recording off right after this call.
  static std::vector<pl_gfx8_trace> Trace() {
    const pl_gfx8_trace* t = nullptr;
    const size_t n = pl_gfx8_GetTrace(&t);
    return std::vector<pl_gfx8_trace>(t, t + n);
  }
  // The primitive counts of the point lists drawn, in order.
  static std::vector<uint32_t> Draws(const std::vector<pl_gfx8_trace>& t) {
    // In a point list one primitive is one particle, so each number is the size of a batch. Draw
    // calls of other primitive types are passed over.
    std::vector<uint32_t> d;
    for (const pl_gfx8_trace& e : t)
      if (e.call == PL_TRACE_DRAW && e.a == PL_PT_POINTLIST) d.push_back(e.b);
    return d;
  }
  // The value a render state held at the first draw of the trace.
  static uint32_t StateAtDraw(const std::vector<pl_gfx8_trace>& t, int state) {
    uint32_t v = pl_gfx8_GetRenderState(state);
    bool seen = false;
    for (const pl_gfx8_trace& e : t) {
      // A state that was not set before the first draw gives 0xDEADBEEF, even if it already had
      // the wanted value. The tests thus require the pass to set the state itself and not to rely
      // on what was left over. A trace without a draw gives the same marker.
      if (e.call == PL_TRACE_DRAW) return seen ? v : 0xDEADBEEFu;
      if (e.call == PL_TRACE_RS && e.a == static_cast<uint32_t>(state)) {
        v = e.b;
        seen = true;
      }
    }
    return 0xDEADBEEFu;
  }
  // Runs the particle pass at `now` inside a scene, traced.
  static std::vector<pl_gfx8_trace> RenderAt(uint32_t now) {
    // Set before the pass, which hands the tick on to each system's update. Calls with rising
    // values make time advance.
    tb_Ticks = now;
    pl_gfx8_SetTrace(1);
    d3d_BeginScene(0, 0, 1);
    // Updates and draws in one go: a system whose update returns 0 is gone before its particles
    // could be drawn.
    d3_RenderParticles();
    d3d_EndScene();
    std::vector<pl_gfx8_trace> t = Trace();
    pl_gfx8_SetTrace(0);
    return t;
  }
  // Every particle alive with the given alpha, frame and size.
  static void Show(tp_particlesystem* ps, int n, uint8_t alpha, float size = 2.0f) {
    // Only the first n slots are changed. The x position is the slot number modulo 7, so a vertex
    // read back from the buffer can be matched to its slot: slot 8193 gives 3. The frame is left
    // as it was.
    for (int i = 0; i < n; ++i) {
      tp_particle& p = ps->particles[i];
      p.flags |= D3P_ALIVE;
      p.colour[3] = alpha;
      p.size = size;
      p.pos = {static_cast<float>(i % 7), 0.0f, 0.0f};
    }
  }
  // The vertices last written at `first`, read back from the buffer.
  static std::vector<uint8_t> Vertices(int first, int n) {
    d3par_BufferInfo b{};
    d3par_GetBufferInfo(&b);
    // The size comes from the reported stride, so the same helper serves the format of 16 bytes
    // and the one of 20. If the lock fails the result stays all zero.
    std::vector<uint8_t> out(static_cast<size_t>(n) * b.stride);
    // The lock takes its offset and length in bytes, so both vertex numbers are multiplied by the
    // stride.
    const void* p = pl_gfx8_Lock(b.buffer, static_cast<unsigned>(first) * b.stride, n * b.stride, PL_LOCK_READONLY);
    if (p) {
      std::memcpy(out.data(), p, out.size());
      pl_gfx8_Unlock(b.buffer);
    }
    return out;
  }
  fs::path root_;
};

// ---- creation and lists ----------------------------------------------------------------

TEST_F(ParticlesTest, CreationRefusesBadArgumentsAndKeepsTheTextureTable) {
  // Taken before the first attempt. A refused creation must give back a texture entry it may
  // already have taken, so the number has to be the same at the end.
  const int used = ts_EntriesInUse();
  // The counts 65536 and 65537 sit on either side of the limit, and 0.01 shows that any small
  // positive size will do. The missing texture, the null name and the null update are refused as
  // well.
  struct Case {
    int32_t count;
    const char* texture;
    float size;
    d3_ParticleUpdate update;
    bool made;
  } cases[] = {
      {0, "PUNKT", 1.0f, Keep, false},          {-5, "PUNKT", 1.0f, Keep, false},
      {65537, "PUNKT", 1.0f, Keep, false},      {1 << 30, "PUNKT", 1.0f, Keep, false},
      {10, "PUNKT", 0.0f, Keep, false},         {10, "PUNKT", -1.0f, Keep, false},
      {10, "PUNKT", kNaN, Keep, false},         {10, "PUNKT", kInf, Keep, false},
      {10, "GIBTESNICHT", 1.0f, Keep, false},   {10, nullptr, 1.0f, Keep, false},
      {10, "PUNKT", 1.0f, nullptr, false},      {1, "PUNKT", 0.01f, Keep, true},
      {65536, "PUNKT", 3.0f, Keep, true},
  };
  for (const Case& c : cases) {
    tp_particlesystem* ps = d3_CreateParticleSystem(c.count, c.texture, 0, c.size, nullptr, c.update);
    EXPECT_EQ(ps != nullptr, c.made) << c.count << " " << (c.texture ? c.texture : "null") << " " << c.size;
    if (!ps) continue;
    EXPECT_EQ(ps->count, c.count);
    d3_DeleteParticleSystem(ps);
    // Deleting the only system must empty the list, otherwise the next round would link to freed
    // memory.
    EXPECT_EQ(d3_W.first_ps, nullptr);
  }
  EXPECT_EQ(ts_EntriesInUse(), used);
  // Kind 3, kind -1 and a null description are refused in turn. The other arguments are good, so
  // the description alone is the reason.
  tp_emitter e = Description(3);
  EXPECT_EQ(d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 10, "PUNKT", 0, 1.0f, &e), nullptr);
  e.kind = -1;
  EXPECT_EQ(d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 10, "PUNKT", 0, 1.0f, &e), nullptr);
  EXPECT_EQ(d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 10, "PUNKT", 0, 1.0f, nullptr), nullptr);
  EXPECT_EQ(ts_EntriesInUse(), used);
}

TEST_F(ParticlesTest, NewSystemIsClearedAndLinkedAtTheEnd) {
  // The camera serves as an object to bind to because the fixture already has one.
  tp_d3object* bound = d3_W.camera;
  ASSERT_NE(bound, nullptr);
  tp_particlesystem* a = d3_CreateParticleSystem(3, "PUNKT", 0, 2.5f, nullptr, Keep);
  // Moves the clock off its starting value, so the check for 1234 below proves that the particles
  // take the time of their creation.
  tb_Ticks = 1234;
  tp_particlesystem* b = d3_CreateParticleSystem(4, "PUNKT", 0, 1.5f, bound, Keep);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(d3_W.first_ps, a);
  EXPECT_EQ(d3_W.last_ps, b);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->prev, a);
  EXPECT_EQ(b->anchor.parent, bound);
  EXPECT_EQ(b->anchor.universe, d3_Universe);
  EXPECT_EQ(b->texture, a->texture);
  // Both systems name the same texture and share one entry, which counts its users. Deleting the
  // first brings the count down to 1 and must not free the texture under the second.
  EXPECT_EQ(b->texture->refs, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b->p[i], 0);
  for (int i = 0; i < b->count; ++i) {
    const tp_particle& p = b->particles[i];
    EXPECT_EQ(p.last_update, 1234u);
    EXPECT_EQ(p.size, 1.5f);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.frame, 0);
    for (uint8_t c : p.colour) EXPECT_EQ(c, 255);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.pos.y, 0.0f);
  }
  d3_SetParticleSystemPos(b, tp_vec{1, 2, 3});
  EXPECT_EQ(b->anchor.pos.y, 2.0f);
  // A null system is accepted here, as it is in the deletion at the end of the test.
  d3_SetParticleSystemPos(nullptr, tp_vec{1, 2, 3});
  d3_DeleteParticleSystem(a);
  EXPECT_EQ(d3_W.first_ps, b);
  EXPECT_EQ(b->prev, nullptr);
  EXPECT_EQ(b->texture->refs, 1);
  d3_DeleteParticleSystem(nullptr);
}

TEST_F(ParticlesTest, SystemsOfAnotherUniverseAreUnlinkedThereAndNotDrawn) {
  tp_particlesystem* a = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  tp_particlesystem* b = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  tp_particlesystem* c = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  // Kept because d3_W follows the selected universe. After the switch, universe 0's list can be
  // reached only through this pointer.
  tp_universe* u0 = d3_Universe;
  ASSERT_TRUE(d3_SelectUniverse(1, 0));
  EXPECT_EQ(d3_W.first_ps, nullptr);
  tp_particlesystem* other = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  d3_DeleteParticleSystem(b);  // the middle of universe 0's list, from universe 1
  // Had the deletion worked on the current universe's list, a and c would still point at b and the
  // ends of universe 1's list could be damaged.
  EXPECT_EQ(u0->first_ps, a);
  EXPECT_EQ(a->next, c);
  EXPECT_EQ(c->prev, a);
  d3_DeleteParticleSystem(c);  // its end
  EXPECT_EQ(u0->last_ps, a);
  RenderAt(1001);
  EXPECT_EQ(g_update_calls, 1);  // only universe 1's system
  EXPECT_EQ(d3_W.first_ps, other);
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  EXPECT_EQ(d3_W.first_ps, a);
  EXPECT_EQ(d3_W.last_ps, a);
  EXPECT_EQ(a->next, nullptr);
  // Frees the system made in universe 1 with its universe, while the list of the current one stays
  // as it is.
  d3_DeleteUniverse(1);
  EXPECT_EQ(d3_Universes[1].first_ps, nullptr);
  EXPECT_EQ(d3_W.first_ps, a);
}

TEST_F(ParticlesTest, DisposingAnObjectDeletesTheSystemsBoundBelowIt) {
  tp_d3object* top = SpawnObject(D3_DUMMY, "oben");
  tp_d3object* child = SpawnObject(D3_DUMMY, "unten");
  ASSERT_TRUE(top && child);
  d3_LinkObjectToUniverse(top);
  // Child hangs below top, so disposing top takes the whole branch and with it the systems bound
  // to either object.
  d3_AttachChild(top, child);
  tp_particlesystem* free_one = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  tp_particlesystem* on_child = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, child, Keep);
  tp_particlesystem* on_top = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, top, Keep);
  ASSERT_TRUE(free_one && on_child && on_top);
  const tp_texture* t = free_one->texture;
  // One count for each of the three systems. The fourth, made in universe 1, adds another, and
  // disposing the branch removes three of the four, which leaves 1 for the unbound system.
  EXPECT_EQ(t->refs, 3);
  // One made while universe 1 was current, below the object of universe 0.
  ASSERT_TRUE(d3_SelectUniverse(1, 1));
  tp_particlesystem* elsewhere = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, child, Keep);
  ASSERT_NE(elsewhere, nullptr);
  ASSERT_TRUE(d3_SelectUniverse(0, 1));
  EXPECT_EQ(d3_Universes[1].first_ps, elsewhere);
  // The search for bound systems has to cover the lists of the other universes too. Otherwise the
  // one in universe 1 would keep an anchor whose parent has been freed.
  d3_DisposeObject(top);
  EXPECT_EQ(d3_Universes[1].first_ps, nullptr);
  EXPECT_EQ(d3_W.first_ps, free_one);
  EXPECT_EQ(d3_W.last_ps, free_one);
  EXPECT_EQ(t->refs, 1);
  // Clearing the universe also removes a system that is bound to nothing.
  d3_ClearUniverse();
  EXPECT_EQ(d3_W.first_ps, nullptr);
  EXPECT_EQ(d3_W.last_ps, nullptr);
}

// Filled in the order of the reports. The list outlives a single test, so the test that uses it
// clears it first.
std::vector<tp_particlesystem*> g_freed;
d3_ParticleFreeHook g_before = nullptr;
// Passes each report on to the hook it replaced, so whatever depended on that hook still hears of
// the deletion.
void NoteFreed(tp_particlesystem* ps) {
  // Still whole when it is reported.
  EXPECT_GT(ps->count, 0);
  g_freed.push_back(ps);
  if (g_before) g_before(ps);
}

TEST_F(ParticlesTest, EveryWayOfFreeingASystemIsReportedFirst) {
  g_freed.clear();
  g_before = d3_SetParticleFreeHook(NoteFreed);
  tp_d3object* top = SpawnObject(D3_DUMMY, "oben");
  ASSERT_NE(top, nullptr);
  d3_LinkObjectToUniverse(top);
  tp_particlesystem* deleted = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  tp_particlesystem* ended = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, NoMore);
  tp_particlesystem* bound = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, top, Keep);
  tp_particlesystem* cleared = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  ASSERT_TRUE(deleted && ended && bound && cleared);
  d3_DeleteParticleSystem(deleted);
  // The update of the second system returns 0, so the pass itself deletes it. The other two
  // remaining systems have Keep and survive.
  RenderAt(1001);
  d3_DisposeObject(top);
  d3_ClearUniverse();
  // One system for each way of being freed: a direct deletion, an update that ended, a disposed
  // parent and a cleared universe. The comparison checks the order and also that none is reported
  // twice.
  const std::vector<tp_particlesystem*> want = {deleted, ended, bound, cleared};
  EXPECT_EQ(g_freed, want);
  // The hook it replaced comes back; none is called after that.
  EXPECT_EQ(d3_SetParticleFreeHook(g_before), NoteFreed);
  d3_DeleteParticleSystem(d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep));
  EXPECT_EQ(g_freed.size(), 4u);
}

// ---- the emitters ----------------------------------------------------------------------

TEST_F(ParticlesTest, AnUpdateThatEndsDeletesTheSystemBeforeItIsDrawn) {
  tp_particlesystem* ps = d3_CreateParticleSystem(5, "PUNKT", 0, 1.0f, nullptr, NoMore);
  ASSERT_NE(ps, nullptr);
  // Makes all five particles visible, so an empty list of draws can only come from the deletion
  // and not from invisible particles.
  Show(ps, 5, 255);
  const std::vector<pl_gfx8_trace> t = RenderAt(1001);
  EXPECT_EQ(g_update_calls, 1);
  EXPECT_EQ(d3_W.first_ps, nullptr);
  EXPECT_TRUE(Draws(t).empty());
}

TEST_F(ParticlesTest, FadeByAgeFollowsTheThreeTimes) {
  tp_emitter e = Description(D3E_BOX);
  e.flags = 0;
  // A box of no extent puts the birth at the emitter's own position and leaves the fade as the one
  // thing that changes.
  e.size1 = e.size2 = e.size3 = 0.0f;
  tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 1, "PUNKT", 0, 1.0f, &e);
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(ps->update(ps, 1000), 1);  // born at 1000
  ASSERT_EQ(Alive(ps), 1);
  EXPECT_EQ(ps->particles[0].colour[3], 0);
  // Worked from a base alpha of 255 and cut to whole numbers: age 5 gives 255 x 5 / 20 = 63.75, so
  // 63; age 170 gives 255 x 10 / 20 = 127.5, so 127; age 179 gives 255 / 20 = 12.75, so 12. At 180
  // the particle is dead, not just clear.
  struct Step {
    uint32_t age;
    int alpha;  // -1: dead
  } steps[] = {{5, 63}, {10, 127}, {20, 255}, {100, 255}, {159, 255}, {170, 127}, {179, 12}, {180, -1}};
  for (const Step& s : steps) {
    ps->update(ps, 1000 + s.age);
    if (s.alpha < 0) {
      EXPECT_EQ(Alive(ps), 0) << s.age;
      EXPECT_EQ(ps->dead_count, 1);
    } else {
      EXPECT_EQ(ps->particles[0].colour[3], s.alpha) << s.age;
    }
  }
  // Dead at 180: born again at the next update (no trigger).
  ps->update(ps, 1181);
  EXPECT_EQ(Alive(ps), 1);
  EXPECT_EQ(ps->particles[0].birth, 1181);
}

// The births lie between the two radii whichever is larger. The order of the sizes decides only
// the direction of flight.
TEST_F(ParticlesTest, SphereWithTheLargerInnerSizeSendsParticlesInwards) {
  struct Case {
    float size1, size2;
    bool inwards;
  } cases[] = {{10.0f, 50.0f, false}, {50.0f, 10.0f, true}};
  for (const Case& c : cases) {
    tp_emitter e = Description(D3E_SPHERE);
    e.size1 = c.size1;
    e.size2 = c.size2;
    tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 50, "PUNKT", 0, 1.0f, &e);
    ASSERT_NE(ps, nullptr);
    ps->update(ps, 1001);
    ASSERT_EQ(Alive(ps), 50);
    for (int i = 0; i < ps->count; ++i) {
      const tp_particle& p = ps->particles[i];
      // The distance is taken from base, the position before any oscillation is added. The
      // tolerance of 0.001 allows for rounding in the square root.
      const float r = std::sqrt(p.base.x * p.base.x + p.base.y * p.base.y + p.base.z * p.base.z);
      EXPECT_GE(r, 10.0f - 1e-3f);
      EXPECT_LE(r, 50.0f + 1e-3f);
      // Init fill: born up to a life ago.
      EXPECT_LE(p.birth, 1001);
      EXPECT_GE(p.birth, 1001 - 180);
      // The dot product of place and velocity is negative when the particle flies towards the
      // centre and positive when it flies away, so its sign alone tells the two cases apart.
      const float out = p.base.x * p.velocity.x + p.base.y * p.velocity.y + p.base.z * p.velocity.z;
      EXPECT_EQ(out < 0.0f, c.inwards) << c.size1 << " slot " << i;
    }
    // The init fill acts once.
    EXPECT_EQ(ps->emitter.flags & D3E_INITFILL, 0);
    d3_DeleteParticleSystem(ps);
  }
}

TEST_F(ParticlesTest, ConeAndBoxPlaceTheirBirthsInsideTheShape) {
  tp_emitter e = Description(D3E_CONE);
  // Without a fill flag each particle is born at the tick of the update itself, which is why the
  // birth can be compared with 1001 exactly.
  e.flags = 0;
  e.size1 = 4.0f;
  e.size2 = 12.0f;
  e.size3 = 30.0f;
  tp_particlesystem* cone = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 40, "PUNKT", 0, 1.0f, &e);
  e = Description(D3E_BOX);
  // This fill spreads the births back over one life, from 821 to 1001, whereas the cone beside it
  // has them all at 1001.
  e.flags = D3E_REBIRTHFILL;
  e.size1 = 5.0f;
  e.size2 = 6.0f;
  e.size3 = 7.0f;
  // Randomness on the x axis alone. The velocity must then lie between 0 and 1 in x and be exactly
  // 0 in y, although the description's direction points along y: a box does not take its speed
  // from the direction.
  e.rnd_velocity = {1.0f, 0.0f, 0.0f};
  tp_particlesystem* box = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 40, "PUNKT", 0, 1.0f, &e);
  ASSERT_TRUE(cone && box);
  cone->update(cone, 1001);
  box->update(box, 1001);
  for (int i = 0; i < 40; ++i) {
    const tp_particle& p = cone->particles[i];
    EXPECT_EQ(p.base.z, 0.0f);  // the bottom disc
    EXPECT_LE(std::hypot(p.base.x, p.base.y), 4.0f + 1e-4f);
    EXPECT_EQ(p.birth, 1001);
    // Along the cone's side, up the local z axis at the direction's speed 1.
    EXPECT_GT(p.velocity.z, 0.0f);
    EXPECT_NEAR(std::sqrt(p.velocity.x * p.velocity.x + p.velocity.y * p.velocity.y + p.velocity.z * p.velocity.z),
                1.0f, 1e-4f);
    const tp_particle& q = box->particles[i];
    EXPECT_LE(std::fabs(q.base.x), 5.0f);
    EXPECT_LE(std::fabs(q.base.y), 6.0f);
    EXPECT_LE(std::fabs(q.base.z), 7.0f);
    EXPECT_GE(q.velocity.x, 0.0f);
    EXPECT_LE(q.velocity.x, 1.0f);
    EXPECT_EQ(q.velocity.y, 0.0f);
    EXPECT_LE(q.birth, 1001);
    EXPECT_GE(q.birth, 1001 - 180);
    EXPECT_EQ(q.colour[3], 0);  // shown first at the next update
  }
}

TEST_F(ParticlesTest, TriggerReleasesItsShareOnlyWhenTriggered) {
  tp_emitter e = Description(D3E_BOX);
  e.flags = D3E_ISTRIGGER;
  e.trigger_fraction = 0.25f;
  tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 40, "PUNKT", 0, 1.0f, &e);
  ASSERT_NE(ps, nullptr);
  // Nine updates without a trigger must not release anything, however much time goes by.
  for (uint32_t t = 1001; t < 1010; ++t) ps->update(ps, t);
  EXPECT_EQ(Alive(ps), 0);
  ps->emitter.flags2 |= D3E_TRIGGERED;  // "TriggerEmitter"
  // A quarter of 40 slots is 10. The update uses the trigger up, so the next one at 1011 adds
  // nothing.
  ps->update(ps, 1010);
  EXPECT_EQ(Alive(ps), 10);
  EXPECT_EQ(ps->emitter.flags2 & D3E_TRIGGERED, 0);
  ps->update(ps, 1011);
  EXPECT_EQ(Alive(ps), 10);
  // A share above 1 releases every dead slot, never more.
  ps->emitter.trigger_fraction = 10.0f;
  ps->emitter.flags2 |= D3E_TRIGGERED;
  ps->update(ps, 1012);
  EXPECT_EQ(Alive(ps), 40);
}

TEST_F(ParticlesTest, TriggerOnceReleasesOneBatchAndEndsWhenItHasDied) {
  tp_emitter e = Description(D3E_SPHERE);
  e.flags = D3E_ISTRIGGER;
  e.flags2 = D3E_TRIGGERONCE;
  e.trigger_fraction = 0.5f;
  e.fade_in = 2;
  e.fade_out_start = 5;
  e.life = 10;
  tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 20, "PUNKT", 0, 1.0f, &e);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->dead_count, 0);
  // Creation sets the trigger itself for this kind, so a script need not fire it.
  EXPECT_NE(ps->emitter.flags2 & D3E_TRIGGERED, 0);  // the first update releases the batch
  RenderAt(1001);
  ASSERT_EQ(d3_W.first_ps, ps);
  EXPECT_EQ(Alive(ps), 10);
  uint32_t t = 1002;
  // The upper bound on t ends the loop if the system never dies. The list must be looked at before
  // each use of ps, because the pass may just have freed it.
  for (; t < 1100 && d3_W.first_ps; ++t) {
    RenderAt(t);
    if (d3_W.first_ps) {
      EXPECT_LE(Alive(ps), 10);
    }
  }
  EXPECT_EQ(d3_W.first_ps, nullptr);
  // Born at 1001, the batch reaches age 10 in the pass at 1011. The loop counts up once more
  // before it sees the empty list, so t is 1012.
  EXPECT_EQ(t, 1001u + 10u + 1u);  // deleted in the update at age 10
}

TEST_F(ParticlesTest, TextureModeStepsTheFrameEveryNTicksOfAge) {
  tp_emitter e = Description(D3E_BOX);
  // The low part of the flags holds the texture mode, here the number of ticks a frame lasts.
  e.flags = 5;  // texture mode 5, no fill
  // A long life keeps the four particles from dying and being born again, which would set new
  // starting frames.
  e.life = 1000;
  e.fade_out_start = 900;
  tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 4, "FLAMME_A0", 0, 1.0f, &e);
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(ps->texture->frame_count, 3);
  ps->update(ps, 1000);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ps->particles[i].frame, i % 3);  // births: slot mod frames
  struct Step {
    uint32_t age;
    // The frame is the age divided by 5, modulo the 3 frames: age 14 gives 2, age 15 gives 3 and
    // wraps to 0, age 35 gives 7 and so 1. The starting frames by slot are gone from the first
    // update after birth, where all four show the same one.
    int frame;
  } steps[] = {{1, 0}, {4, 0}, {5, 1}, {9, 1}, {10, 2}, {14, 2}, {15, 0}, {31, 0}, {35, 1}};
  for (const Step& s : steps) {
    ps->update(ps, 1000 + s.age);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ps->particles[i].frame, s.frame) << s.age;
  }
}

TEST_F(ParticlesTest, ParticlesOfAPausedUniverseResumeWithoutAgeing) {
  tp_emitter e = Description(D3E_BOX);
  e.flags = 0;
  e.velocity = {0.0f, 1.0f, 0.0f};
  e.size1 = e.size2 = e.size3 = 0.0f;
  // The test runs over 351 ticks, longer than the usual life of 180, so the life is raised to keep
  // the same particle alive throughout.
  e.life = 1000;
  e.fade_out_start = 900;
  tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 1, "PUNKT", 0, 1.0f, &e);
  ASSERT_NE(ps, nullptr);
  ps->update(ps, 1000);
  ps->update(ps, 1050);
  // A reference into the slot, so the later checks see what each update wrote.
  const tp_particle& p = ps->particles[0];
  EXPECT_FLOAT_EQ(p.base.y, 50.0f);
  const float y = p.base.y;
  // 151 ticks away: no motion and the age stands still (birth moves on).
  ps->update(ps, 1201);
  EXPECT_EQ(p.base.y, y);
  EXPECT_EQ(p.birth, 1000 + 151);
  // 150 ticks count as motion.
  ps->update(ps, 1351);
  EXPECT_FLOAT_EQ(p.base.y, y + 150.0f);
}

TEST_F(ParticlesTest, MotionOscillationAndThePlane) {
  tp_emitter e = Description(D3E_BOX);
  e.flags = 0;
  e.size1 = e.size2 = e.size3 = 0.0f;
  e.direction = {0.0f, 0.0f, 1.0f};
  e.acceleration = {0.0f, 0.0f, -0.5f};
  e.amplitude = {2.0f, 0.0f, 0.0f};
  // A phase that does not advance keeps the sine at the value set by hand below, so the offset in
  // x can be worked out exactly.
  e.phase_speed[0] = 0.0f;
  e.plane = -3.0f;
  e.bounce = {1.0f, 1.0f, -0.5f};
  tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 1, "PUNKT", 0, 1.0f, &e);
  ASSERT_NE(ps, nullptr);
  ps->update(ps, 1000);
  tp_particle& p = ps->particles[0];
  // A quarter turn, where the sine is 1. Births may draw a random phase, so it is set after the
  // first update.
  p.phase[0] = 3.14159265f / 2.0f;
  // Two ticks at -0.5 give a velocity of -1, and the new velocity times two ticks moves the base
  // to -2. The velocity is therefore advanced before the position; the other order would leave the
  // base at 0.
  ps->update(ps, 1002);  // v = -1, base z = -2
  EXPECT_FLOAT_EQ(p.velocity.z, -1.0f);
  EXPECT_FLOAT_EQ(p.base.z, -2.0f);
  EXPECT_FLOAT_EQ(p.pos.x, 2.0f);  // amplitude x sin(pi / 2)
  // The velocity becomes -2 and the base goes to -6, below the plane at -3. The particle is put
  // onto the plane and its velocity is multiplied by the bounce factor, -2 x -0.5 = 1, so it flies
  // up again.
  ps->update(ps, 1004);  // v = -2, base z = -6: below the plane
  EXPECT_EQ(p.pos.z, -3.0f);
  EXPECT_FLOAT_EQ(p.velocity.z, 1.0f);
  // Phases stay within [0, 2 pi).
  ps->emitter.phase_speed[3] = 100.0f;
  ps->update(ps, 1010);
  EXPECT_GE(p.phase[3], 0.0f);
  EXPECT_LT(p.phase[3], 6.2831855f);
}

TEST_F(ParticlesTest, SameSeedGivesTheSameParticles) {
  auto run = [](unsigned seed) {
    pl_srand(seed);
    tp_emitter e = Description(D3E_SPHERE);
    e.rnd_velocity = {0.3f, 0.2f, 0.1f};
    e.colour_mask = 0x3F;
    e.amplitude = {1.0f, 2.0f, 3.0f};
    e.phase_speed[1] = 0.05f;
    tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 64, "PUNKT", 0, 1.0f, &e);
    std::vector<tp_particle> out;
    if (!ps) return out;
    // Runs from 1001 to 1393 in steps of 7, which covers two full lives. Random values drawn at
    // rebirth are therefore compared as well as those of the first births.
    for (uint32_t t = 1001; t < 1400; t += 7) ps->update(ps, t);
    // Copied out before the system and its particle array are deleted.
    out.assign(ps->particles, ps->particles + ps->count);
    d3_DeleteParticleSystem(ps);
    return out;
  };
  const std::vector<tp_particle> a = run(11), b = run(11), c = run(12);
  ASSERT_EQ(a.size(), 64u);
  // Compares every byte of the records, so even the smallest difference in a float shows up.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(tp_particle)), 0);
  EXPECT_NE(std::memcmp(a.data(), c.data(), a.size() * sizeof(tp_particle)), 0);
}

TEST_F(ParticlesTest, ScriptValuesOutOfRangeStayInBounds) {
  // Each entry changes a sound description into one with bad values. The checks ask for bounds and
  // not for a particular result: no frame beyond the set and no more live particles than slots.
  struct Case {
    const char* what;
    void (*set)(tp_emitter*);
  } cases[] = {
      {"not-a-number share", [](tp_emitter* e) { e->flags |= D3E_ISTRIGGER | D3E_REBIRTHFILL; e->trigger_fraction = kNaN; e->flags2 |= D3E_TRIGGERED; }},
      {"infinite share", [](tp_emitter* e) { e->flags |= D3E_ISTRIGGER; e->trigger_fraction = kInf; e->flags2 |= D3E_TRIGGERED; }},
      {"negative share", [](tp_emitter* e) { e->flags |= D3E_ISTRIGGER; e->trigger_fraction = -3.0f; e->flags2 |= D3E_TRIGGERED; }},
      {"negative times", [](tp_emitter* e) { e->fade_in = -5; e->fade_out_start = -100; e->life = -1; }},
      {"huge times", [](tp_emitter* e) { e->fade_in = 0x7FFFFFFF; e->fade_out_start = 0x7FFFFFFF; e->life = 0x7FFFFFFF; e->flags |= D3E_REBIRTHFILL; }},
      {"equal fade-out and life", [](tp_emitter* e) { e->fade_out_start = e->life = 50; }},
      {"not-a-number sizes", [](tp_emitter* e) { e->size1 = kNaN; e->size2 = kInf; e->size3 = -kInf; e->size_amplitude = kNaN; }},
      {"infinite motion", [](tp_emitter* e) { e->direction = {kInf, kNaN, 0.0f}; e->acceleration = {kInf, 0, 0}; e->phase_speed[0] = kInf; e->alpha_amplitude = kNaN; }},
      {"zero cone", [](tp_emitter* e) { e->kind = D3E_CONE; e->size1 = 0.0f; e->size2 = 0.0f; e->size3 = 0.0f; }},
  };
  for (const Case& c : cases) {
    for (int kind : {D3E_SPHERE, D3E_CONE, D3E_BOX}) {
      tp_emitter e = Description(kind);
      c.set(&e);
      // Put back after the change, because the zero cone entry sets a kind of its own and each
      // entry is to run with all three.
      e.kind = kind;
      tp_particlesystem* ps = d3_CreateEmitter(nullptr, tp_vec{0, 0, 0}, 33, "FLAMME_A0", 0, 1.0f, &e);
      ASSERT_NE(ps, nullptr) << c.what;
      for (uint32_t t = 1001; t < 1300; t += 13) {
        // An update uses the trigger up, so it is fired again before each one. Otherwise the bad
        // share would be tried only once.
        ps->emitter.flags2 |= e.flags2 & D3E_TRIGGERED;
        if (!ps->update(ps, t)) break;
        EXPECT_LE(Alive(ps), 33) << c.what;
        for (int i = 0; i < ps->count; ++i) EXPECT_LT(ps->particles[i].frame, 3) << c.what;
      }
      Show(ps, 0, 0);
      // Sends the leftover positions, sizes and colours through the drawing code, where bad floats
      // must do no harm either.
      RenderAt(1400);
      // Clears the list instead of deleting ps, because the pass above may already have freed it.
      d3_DeleteAllParticles();
    }
  }
}

// ---- drawing -----------------------------------------------------------------------------

TEST_F(ParticlesTest, OneBatchPerTextureAndNothingForAlphaZero) {
  tp_particlesystem* ps = d3_CreateParticleSystem(12, "FLAMME_A0", 0, 1.0f, nullptr, Keep);
  ASSERT_NE(ps, nullptr);
  Show(ps, 12, 200);
  // Four particles per frame. The next three lines take one away from each: slot 4 from frame 1,
  // slot 5 from frame 2 and slot 6 from frame 0, which leaves three batches of 3.
  for (int i = 0; i < 12; ++i) ps->particles[i].frame = static_cast<uint8_t>(i % 3);
  ps->particles[4].colour[3] = 0;                  // frame 1: alive but clear
  ps->particles[5].flags = 0;                      // frame 2: dead
  ps->particles[6].pos.x = kNaN;                   // frame 0: nowhere
  const std::vector<pl_gfx8_trace> t = RenderAt(1001);
  EXPECT_EQ(Draws(t), (std::vector<uint32_t>{3, 3, 3}));
  // The textures in order of first use: frames 0, 1, 2 of the set.
  std::vector<uint32_t> textures;
  for (const pl_gfx8_trace& e : t)
    if (e.call == PL_TRACE_TEXTURE && e.b != 0) textures.push_back(e.b);
  ASSERT_GE(textures.size(), 3u);
  EXPECT_EQ(textures[0], ps->texture->device);
  EXPECT_NE(textures[1], textures[0]);
  EXPECT_NE(textures[2], textures[1]);
  // Collected per texture, in slot order within each.
  EXPECT_EQ(ps->frame_particles[0], &ps->particles[0]);
  EXPECT_EQ(ps->frame_particles[1], &ps->particles[3]);
  EXPECT_EQ(ps->frame_particles[3], &ps->particles[1]);
  // Point mode: sprites, scale (0, 0, 1), no depth writes, the point-size clamps.
  EXPECT_EQ(StateAtDraw(t, PL_RS_POINTSPRITEENABLE), 1u);
  EXPECT_EQ(StateAtDraw(t, PL_RS_POINTSCALEENABLE), 1u);
  EXPECT_EQ(StateAtDraw(t, PL_RS_POINTSCALE_A), pl_gfx8_F2DW(0.0f));
  // With the constant and linear factors at 0 and the quadratic one at 1, a sprite's size on
  // screen shrinks in proportion to its distance, as for a real object.
  EXPECT_EQ(StateAtDraw(t, PL_RS_POINTSCALE_C), pl_gfx8_F2DW(1.0f));
  EXPECT_EQ(StateAtDraw(t, PL_RS_ZWRITEENABLE), 0u);
  EXPECT_EQ(StateAtDraw(t, PL_RS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(StateAtDraw(t, PL_RS_COLORVERTEX), 1u);
  EXPECT_EQ(StateAtDraw(t, PL_RS_POINTSIZE_MIN), pl_gfx8_F2DW(D3P_POINTSIZE_MIN));
  EXPECT_EQ(StateAtDraw(t, PL_RS_POINTSIZE_MAX), pl_gfx8_F2DW(D3P_POINTSIZE_MAX));
  // All gone: nothing drawn.
  for (int i = 0; i < 12; ++i) ps->particles[i].colour[3] = 0;
  EXPECT_TRUE(Draws(RenderAt(1002)).empty());
  // After the pass the stream is cleared and the colour vertex state off.
  EXPECT_EQ(pl_gfx8_GetRenderState(PL_RS_COLORVERTEX), 0u);
}

TEST_F(ParticlesTest, BufferIsFilledOnwardsAndRestartedWithDiscard) {
  d3par_BufferInfo b0{};
  d3par_GetBufferInfo(&b0);
  ASSERT_NE(b0.buffer, 0u);
  tp_particlesystem* a = d3_CreateParticleSystem(3000, "PUNKT", 0, 1.0f, nullptr, Keep);
  tp_particlesystem* b = d3_CreateParticleSystem(1500, "FUNKE", 0, 1.0f, nullptr, Keep);
  tp_particlesystem* c = d3_CreateParticleSystem(50, "PUNKT", 0, 1.0f, nullptr, Keep);
  ASSERT_TRUE(a && b && c);
  Show(a, 3000, 255);
  Show(b, 1500, 255);
  Show(c, 50, 255);
  // Lock counts are totals since b0 was read. The buffer holds 4096 vertices: 3000 + 1500 is too
  // many, so the second batch starts over, and 1500 + 50 gives the offset 1550. In the second
  // frame 1550 + 3000 is too many, and so is 3000 + 1500, which adds two restarts and one append.
  struct Step {
    int discard, nooverwrite, offset;
  } after[] = {
      // 3000 from 0 onwards; 1500 do not fit behind them: back to 0 with
      // discard; 50 more fit behind those.
      {1, 2, 1550},
      // 3000 do not fit behind 1550: discard; neither do 1500 behind 3000.
      {3, 3, 1550},
  };
  std::vector<uint32_t> draws;
  uint32_t now = 1001;
  for (const Step& s : after) {
    const std::vector<uint32_t> d = Draws(RenderAt(now++));
    draws.insert(draws.end(), d.begin(), d.end());
    d3par_BufferInfo bi{};
    d3par_GetBufferInfo(&bi);
    EXPECT_EQ(bi.discard_locks - b0.discard_locks, s.discard);
    EXPECT_EQ(bi.nooverwrite_locks - b0.nooverwrite_locks, s.nooverwrite);
    EXPECT_EQ(bi.offset, s.offset);
  }
  // The first and third systems have the same texture but are not merged: systems are drawn one
  // after another in list order.
  EXPECT_EQ(draws, (std::vector<uint32_t>{3000, 1500, 50, 3000, 1500, 50}));
}

TEST_F(ParticlesTest, GroupLargerThanTheBufferIsDrawnInPieces) {
  tp_particlesystem* ps = d3_CreateParticleSystem(D3P_MAX_COUNT, "PUNKT", 0, 1.0f, nullptr, Keep);
  ASSERT_NE(ps, nullptr);
  Show(ps, 10000, 255);
  d3par_BufferInfo b0{};
  d3par_GetBufferInfo(&b0);
  // 10000 particles are cut into two full buffers of 4096 and a rest of 1808.
  EXPECT_EQ(Draws(RenderAt(1001)), (std::vector<uint32_t>{4096, 4096, 1808}));
  d3par_BufferInfo b1{};
  d3par_GetBufferInfo(&b1);
  // The first piece goes into the untouched buffer from 0 without a discard. It fills the buffer,
  // so each of the two following pieces has to start over.
  EXPECT_EQ(b1.discard_locks - b0.discard_locks, 2);
  EXPECT_EQ(b1.nooverwrite_locks - b0.nooverwrite_locks, 1);
  EXPECT_EQ(b1.offset, 1808);
  // The last piece holds the particles from 8192 on.
  const std::vector<uint8_t> v = Vertices(0, 2);
  float x = 0;
  // The second vertex of the last piece is slot 8192 + 1, and Show gave that slot the x value 8193
  // % 7 = 3. An error in where a piece begins would change it.
  std::memcpy(&x, v.data() + b1.stride, 4);
  EXPECT_EQ(x, static_cast<float>(8193 % 7));
  Show(ps, D3P_MAX_COUNT, 255);
  // The largest system allowed, 65536 particles, makes 16 full buffers.
  EXPECT_EQ(Draws(RenderAt(1002)).size(), 16u);
}

TEST_F(ParticlesTest, WithoutPerVertexSizesTheGroupAverageIsThePointSize) {
  d3par_BufferInfo b{};
  d3par_GetBufferInfo(&b);
  EXPECT_EQ(b.fvf, static_cast<uint32_t>(PL_FVF_XYZ | PL_FVF_DIFFUSE));
  // Three floats for the position and four bytes for the colour. There is no room for a size, so
  // it must go through a render state shared by the whole batch.
  EXPECT_EQ(b.stride, 16u);
  tp_particlesystem* ps = d3_CreateParticleSystem(4, "PUNKT", 0, 1.0f, nullptr, Keep);
  ASSERT_NE(ps, nullptr);
  Show(ps, 4, 255);
  // The average is (1 + 2 + 0 + 0) / 4 = 0.75. The two bad sizes still count as members; one
  // not-a-number let into the sum would spoil the size of the whole batch.
  const float sizes[4] = {1.0f, 2.0f, -7.0f, kNaN};  // the last two count as 0
  for (int i = 0; i < 4; ++i) ps->particles[i].size = sizes[i];
  const std::vector<pl_gfx8_trace> t = RenderAt(1001);
  uint32_t size = 0;
  for (const pl_gfx8_trace& e : t)
    if (e.call == PL_TRACE_RS && e.a == PL_RS_POINTSIZE) {
      size = e.b;
      break;
    }
  EXPECT_EQ(size, pl_gfx8_F2DW(0.75f));
  bool fvf = false;
  for (const pl_gfx8_trace& e : t) fvf |= e.call == PL_TRACE_FVF && e.a == b.fvf;
  EXPECT_TRUE(fvf);
}

TEST_F(ParticlesTest, GlowTexturesGetPremultipliedColour) {
  struct Case {
    int options;
    uint32_t argb;
  } cases[] = {{0, 0x80C86432u}, {TS_GLOW, 0x80643219u}};
  for (const Case& c : cases) {
    tp_particlesystem* ps = d3_CreateParticleSystem(1, "PUNKT", c.options, 1.0f, nullptr, Keep);
    ASSERT_NE(ps, nullptr);
    Show(ps, 1, 0x80);
    ps->particles[0].colour[0] = 0x32;  // blue
    ps->particles[0].colour[1] = 0x64;  // green
    ps->particles[0].colour[2] = 0xC8;  // red
    RenderAt(1001);
    d3par_BufferInfo b{};
    d3par_GetBufferInfo(&b);
    // The offset points just behind the last vertex written, so the one before it belongs to this
    // system. Its colour follows 12 bytes of position.
    const std::vector<uint8_t> v = Vertices(b.offset - 1, 1);
    uint32_t argb = 0;
    std::memcpy(&argb, v.data() + 12, 4);
    EXPECT_EQ(argb, c.argb) << c.options;
    d3_DeleteParticleSystem(ps);
  }
}

TEST_F(ParticlesTest, BufferGoesAndComesBackAroundAReset) {
  d3par_BufferInfo b{};
  d3par_GetBufferInfo(&b);
  ASSERT_NE(b.buffer, 0u);
  // The buffer has to be given up for a reset and made again afterwards. A new one is empty, so
  // filling starts at 0.
  ASSERT_TRUE(d3_ResetDevice());
  d3par_GetBufferInfo(&b);
  EXPECT_NE(b.buffer, 0u);
  EXPECT_EQ(b.offset, 0);
  d3_ReleaseParticleBuffer();
  d3par_GetBufferInfo(&b);
  EXPECT_EQ(b.buffer, 0u);
  // Without a buffer the systems still update, nothing is drawn.
  tp_particlesystem* ps = d3_CreateParticleSystem(4, "PUNKT", 0, 1.0f, nullptr, Keep);
  ASSERT_NE(ps, nullptr);
  Show(ps, 4, 255);
  // The particles are visible, so the missing buffer alone stops the drawing. The update still
  // runs, so time does not stand still for the systems.
  EXPECT_TRUE(Draws(RenderAt(1001)).empty());
  EXPECT_EQ(g_update_calls, 1);
  d3_RestoreParticleBuffer();
  EXPECT_EQ(Draws(RenderAt(1002)), (std::vector<uint32_t>{4}));
}

TEST_F(ParticlesTest, EngineFrameDrawsSpritesInFrontOfTheCamera) {
  for (float& a : d3_W.ambient) a = 255;
  d3_SetFog(0, 0, 0);
  tp_particlesystem* ps = d3_CreateParticleSystem(1, "PUNKT", 0, 20.0f, nullptr, Keep);
  ASSERT_NE(ps, nullptr);
  Show(ps, 1, 255, 20.0f);
  ps->particles[0].pos = {0.0f, 0.0f, 0.0f};  // the camera stands 256 before the origin
  d3_ActivateCamera(d3_W.camera);
  d3_Frame();
  std::vector<uint32_t> px(640 * 480);
  ASSERT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
  // The camera looks at the origin, so the sprite covers the centre of the view. A pixel 100 to
  // the right must still be black, which limits how large the sprite may come out.
  const int cx = static_cast<int>(d3_View.centre_x), cy = static_cast<int>(d3_View.centre_y);
  EXPECT_EQ(px[cy * 640 + cx] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(px[cy * 640 + cx + 100] & 0xFFFFFF, 0u);
}

// ---- the other vertex format ----------------------------------------------------------

class ParticlesPsizeTest : public ParticlesTest {
 protected:
  void SetUp() override {
    pl_gfx8_caps c{};
    c.caps2 = PL_CAPS2_CANRENDERWINDOWED;
    c.vertex_processing_caps = PL_VTXPCAPS_DIRECTIONALLIGHTS | PL_VTXPCAPS_POSITIONALLIGHTS;
    c.fvf_caps = PL_FVFCAPS_PSIZE;
    c.max_tex_w = c.max_tex_h = 2048;
    c.max_aniso = 16;
    c.max_lights = 8;
    // Must come before the base SetUp, which starts the engine: the vertex format depends on what
    // the adapter reports at that time.
    pl_gfx8_ConfigureAdapter(&c, PL_FMT_R5G6B5);
    ParticlesTest::SetUp();
  }
  void TearDown() override {
    ParticlesTest::TearDown();
    // Done after the engine is down, so that the tests which follow do not run with these
    // capabilities.
    pl_gfx8_ConfigureAdapter(nullptr, PL_FMT_R5G6B5);
  }
};

TEST_F(ParticlesPsizeTest, EachVertexCarriesItsOwnSize) {
  d3par_BufferInfo b{};
  d3par_GetBufferInfo(&b);
  EXPECT_EQ(b.fvf, static_cast<uint32_t>(PL_FVF_XYZ | PL_FVF_PSIZE | PL_FVF_DIFFUSE));
  // Twelve bytes of position, four of size and four of colour. The size is therefore read at byte
  // 12 and the colour at byte 16 of each vertex.
  EXPECT_EQ(b.stride, 20u);
  tp_particlesystem* ps = d3_CreateParticleSystem(4, "PUNKT", 0, 1.0f, nullptr, Keep);
  ASSERT_NE(ps, nullptr);
  Show(ps, 4, 255);
  const float sizes[4] = {1.0f, 2.5f, -7.0f, 1e30f};
  // A negative size is written as 0 and a huge one is cut to the limit. Sizes in between pass
  // through unchanged.
  const float written[4] = {1.0f, 2.5f, 0.0f, D3P_SIZE_LIMIT};
  for (int i = 0; i < 4; ++i) ps->particles[i].size = sizes[i];
  const std::vector<pl_gfx8_trace> t = RenderAt(1001);
  EXPECT_EQ(Draws(t), (std::vector<uint32_t>{4}));
  // The batch-wide point size must not be set, since each vertex brings its own.
  for (const pl_gfx8_trace& e : t) EXPECT_FALSE(e.call == PL_TRACE_RS && e.a == PL_RS_POINTSIZE);
  const std::vector<uint8_t> v = Vertices(0, 4);
  for (int i = 0; i < 4; ++i) {
    float s = 0;
    std::memcpy(&s, v.data() + i * 20 + 12, 4);
    EXPECT_EQ(s, written[i]) << i;
    uint32_t argb = 0;
    std::memcpy(&argb, v.data() + i * 20 + 16, 4);
    EXPECT_EQ(argb, 0xFFFFFFFFu);
  }
}

TEST_F(ParticlesPsizeTest, EngineFrameDrawsSpritesOfTheirOwnSize) {
  tp_particlesystem* ps = d3_CreateParticleSystem(2, "PUNKT", 0, 1.0f, nullptr, Keep);
  ASSERT_NE(ps, nullptr);
  Show(ps, 2, 255, 1.0f);
  ps->particles[0].pos = {-60.0f, 0.0f, 0.0f};
  ps->particles[0].size = 20.0f;  // big
  ps->particles[1].pos = {60.0f, 0.0f, 0.0f};
  ps->particles[1].size = 1.0f;   // about two pixels
  d3_SetFog(0, 0, 0);
  d3_ActivateCamera(d3_W.camera);
  d3_Frame();
  std::vector<uint32_t> px(640 * 480);
  ASSERT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
  // Counts the pixels that are not black in a band of 80 rows around the centre, between two
  // columns.
  auto lit = [&](int x0, int x1) {
    int n = 0;
    const int cy = static_cast<int>(d3_View.centre_y);
    for (int y = cy - 40; y < cy + 40; ++y)
      for (int x = x0; x < x1; ++x) n += (px[y * 640 + x] & 0xFFFFFF) != 0;
    return n;
  };
  const int cx = static_cast<int>(d3_View.centre_x);
  // At the same distance a sprite 20 times as wide covers some 400 times the area. Asking for only
  // ten times leaves room for rounding and for a minimum point size, yet fails if both had one
  // common size.
  EXPECT_GT(lit(0, cx), 10 * lit(cx, 640));
  // Makes sure that the small sprite is drawn at all; without it the comparison above would pass
  // with an empty right half.
  EXPECT_GT(lit(cx, 640), 0);
}

}  // namespace particles_test
