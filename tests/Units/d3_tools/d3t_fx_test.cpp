// Particle effects: blood spurts stepping per tick, explosion cores, the smoke
// alpha curve and delayed births, dirt bounces, object particles falling on
// a dome, refused and clamped inputs, and runs repeated from one seed.
#include "d3t_fx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "d3_bmp_write.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "pl_sys.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

namespace fx_test {

namespace fs = std::filesystem;

// Tick at which the tests create their effects. The update functions take absolute ticks, not
// differences, so the tests write times as this value plus the ticks elapsed. Starting above 0
// leaves room for unsigned differences such as birth - kStart to expose a birth before creation as
// a huge number.
constexpr uint32_t kStart = 1000;

// Fixture for the plain effects. It writes small bitmaps under the names the effects load, mounts
// them, sets the clock to kStart and seeds the generator with a fixed number, so the random
// spreads come out alike in each run. Tests that need two matching systems seed again themselves.
class FxTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    d3par_Install(&d3_Svc);
    d3_InitParticles();
    root_ = fs::current_path() / "fxroot";
    const fs::path tex = root_ / "gfx" / "textures";
    fs::create_directories(tex);
    // The three Erdbrocken files carry the suffixes _an0 to _an2, one picture per animation frame.
    // The dirt test reads the frame count back from the loaded texture instead of assuming three.
    for (const char* n : {"Blut", "Explosion", "Rauch", "Erdbrocken_an0", "Erdbrocken_an1", "Erdbrocken_an2"})
      WriteBmp(tex / (std::string(n) + ".BMP"), 8, 8, 0x804020);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    ts_SetTexturePath("gfx/textures");
    tb_Ticks = kStart;
    pl_srand(4711);
  }
  void TearDown() override {
    // Many tests leave their systems undeleted, so the particles are closed first, while the
    // engine and the mounted files still exist. The base fixture, set up first, comes down last.
    d3_CloseParticles();
    d3_Close();
    vfs_exit(0);
    D3Test::TearDown();
  }
  // Adds up the masked flag itself, so the sum is a head count only while D3P_ALIVE is bit 0. The
  // expected counts of 20, 40 and 10 rest on that.
  static int AliveCount(const tp_particlesystem* ps) {
    int n = 0;
    for (int32_t i = 0; i < ps->count; ++i) n += ps->particles[i].flags & D3P_ALIVE;
    return n;
  }
  fs::path root_;
};

bool Alive(const tp_particle& q) { return (q.flags & D3P_ALIVE) != 0; }

// ---- blood ------------------------------------------------------------------------

TEST_F(FxTest, FxBloodSpurtShowsItsParticlesAndEndsWhenAllHaveFallen) {
  tp_particlesystem* ps = d3t_CreateBlood(nullptr, 20, 0.01f, 0.3f, 0.01f, 100.0f);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->count, 200);
  // For blood this field holds the spurt size and the request for a spurt, not a number of dead: 2
  // x 20 + 1 = 41. The other effects use the same field differently, an explosion for its duration
  // and dirt for its flags alone.
  EXPECT_EQ(ps->dead_count, 41);
  EXPECT_EQ(AliveCount(ps), 0);
  // The request left by the creation is carried out here: 20 of the 200 slots are born. No tick
  // has elapsed since kStart, so no step runs and the heights below are still those of the birth.
  ASSERT_EQ(d3t_UpdateBlood(ps, kStart), 1);
  EXPECT_EQ(AliveCount(ps), 20);
  for (int i = 0; i < 20; ++i) {
    const tp_particle& q = ps->particles[i];
    ASSERT_TRUE(Alive(q)) << i;
    EXPECT_GE(q.pos.y, 100.0f);
    EXPECT_LE(q.pos.y, 101.3f);
    EXPECT_LE(std::fabs(q.pos.x), 0.5f);
  }
  EXPECT_EQ(ps->dead_count & D3T_FX_PENDING, 0);
  uint32_t t = kStart;
  // The loop is bounded by 2000 ticks, so an effect that does not end fails the check on result
  // instead of hanging the test.
  int result = 1;
  while (result && t < kStart + 2000) result = d3t_UpdateBlood(ps, ++t);
  EXPECT_EQ(result, 0);
  EXPECT_GT(t, kStart + 20);
  for (int i = 0; i < 20; ++i) EXPECT_LT(ps->particles[i].pos.y, -10.0f) << i;
}

TEST_F(FxTest, FxBloodNewSpurtKeepsTheEffectAlive) {
  // The ground-level start, height 0 instead of 100, brings the first deaths sooner. The loop then
  // stops at the first call that leaves fewer than 20 alive, with the effect still running.
  tp_particlesystem* ps = d3t_CreateBlood(nullptr, 20, 0.01f, 0.3f, 0.01f, 0.0f);
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(d3t_UpdateBlood(ps, kStart), 1);
  uint32_t t = kStart;
  while (AliveCount(ps) == 20) ASSERT_EQ(d3t_UpdateBlood(ps, ++t), 1);
  ASSERT_GT(AliveCount(ps), 0);
  // While the last drops fall the caller asks for another spurt: the dead
  // among the first 20 slots come back and the effect goes on.
  ps->dead_count |= D3T_FX_PENDING;
  EXPECT_EQ(d3t_UpdateBlood(ps, ++t), 1);
  EXPECT_EQ(AliveCount(ps), 20);
  uint32_t end = t;
  // The update runs before the bound is tested. If the bound ends the loop, drops are still alive
  // and the count of 0 below fails, so a spurt without end is caught there.
  while (d3t_UpdateBlood(ps, ++end) && end < t + 2000) {
  }
  EXPECT_GT(end, t + 5);
  EXPECT_EQ(AliveCount(ps), 0);
}

// One step per elapsed tick, at most 8 a call: a particle grows by 0.8 x its
// age / 1000 each step, so its size tells how many steps ran at which ages.
TEST_F(FxTest, FxBloodStepsOncePerElapsedTickAtMostEight) {
  struct Case {
    uint32_t gap;
    int age_sum;  // sum of the ages of the steps made
  };
  // With a gap of 100 the eight steps run at the last ages, 93 to 100, not at 1 to 8. Their sum is
  // 772, so the size ends at 1 + 0.8 x 0.772 = 1.6176 and the upward speed has dropped by 0.772. A
  // gap of 0 makes no step and changes nothing.
  const Case cases[] = {{0, 0}, {1, 1}, {4, 1 + 2 + 3 + 4}, {8, 36}, {100, 93 + 94 + 95 + 96 + 97 + 98 + 99 + 100}};
  for (const Case& c : cases) {
    tp_particlesystem* ps = d3t_CreateBlood(nullptr, 1, 0.0f, 0.0f, 0.0f, 100.0f);
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(d3t_UpdateBlood(ps, kStart), 1);
    const tp_particle before = ps->particles[0];
    ASSERT_EQ(d3t_UpdateBlood(ps, kStart + c.gap), 1);
    const tp_particle& q = ps->particles[0];
    const float ages = static_cast<float>(c.age_sum);
    EXPECT_NEAR(q.size, 1.0f + 0.8f * ages / 1000.0f, 1e-5f) << c.gap;
    EXPECT_NEAR(q.velocity.y, before.velocity.y - ages / 1000.0f, 1e-5f) << c.gap;
    d3_DeleteParticleSystem(ps);
  }
}

TEST_F(FxTest, FxBloodOneCallOverSeveralTicksEqualsOneCallPerTick) {
  // Both systems draw from one generator, so it is seeded again before each creation and again
  // before each first update, where the drops are born. Without this the second system would
  // continue the first one's sequence and differ from the start.
  pl_srand(99);
  tp_particlesystem* a = d3t_CreateBlood(nullptr, 10, 0.02f, 0.4f, 0.02f, 60.0f);
  pl_srand(99);
  tp_particlesystem* b = d3t_CreateBlood(nullptr, 10, 0.02f, 0.4f, 0.02f, 60.0f);
  ASSERT_TRUE(a && b);
  pl_srand(7);
  d3t_UpdateBlood(a, kStart);
  pl_srand(7);
  d3t_UpdateBlood(b, kStart);
  for (uint32_t t = kStart + 1; t <= kStart + 6; ++t) d3t_UpdateBlood(a, t);
  // Six ticks stay below the limit of eight steps a call. A longer gap would drop steps in b that
  // a has made one by one, and the exact float comparison below would fail.
  d3t_UpdateBlood(b, kStart + 6);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(a->particles[i].pos.x, b->particles[i].pos.x);
    EXPECT_EQ(a->particles[i].pos.y, b->particles[i].pos.y);
    EXPECT_EQ(a->particles[i].pos.z, b->particles[i].pos.z);
    EXPECT_EQ(a->particles[i].size, b->particles[i].size);
    EXPECT_EQ(a->particles[i].colour[3], b->particles[i].colour[3]);
  }
}

TEST_F(FxTest, FxBloodAlphaIsTheLowByteOfTheHeightLevel) {
  tp_particlesystem* ps = d3t_CreateBlood(nullptr, 1, 0.0f, 0.0f, 0.0f, 0.0f);
  ASSERT_NE(ps, nullptr);
  ASSERT_EQ(d3t_UpdateBlood(ps, kStart), 1);
  struct Case {
    float y;
    int alpha;
  };
  // 1.5 y + 50, at least 0, truncated, low byte.
  const Case cases[] = {{-40.0f, 0}, {-5.0f, 42}, {0.0f, 50}, {100.0f, 200}, {200.0f, 350 & 0xFF}};
  // One particle serves all cases, so its state is put back each time. The flag is set again
  // because a low height such as -40 may have ended the drop, and birth and update_time return to
  // kStart so that the next call sees exactly one elapsed tick. For y 200 the level is 1.5 x 200 +
  // 50 = 350, whose low byte is 94.
  for (const Case& c : cases) {
    tp_particle& q = ps->particles[0];
    q.flags |= D3P_ALIVE;
    q.birth = static_cast<int32_t>(kStart);
    q.phase[1] = c.y;
    q.velocity = tp_vec{0, 0, 0};
    ps->anchor.update_time = kStart;
    d3t_UpdateBlood(ps, kStart + 1);  // one step: y - 0.001
    EXPECT_EQ(q.colour[3], c.alpha) << c.y;
  }
}

// ---- explosion --------------------------------------------------------------------

// Cores have their targets shrunk to (0.4, 0.2, 0.4): with a radius well
// above the height every other particle lies far out.
TEST_F(FxTest, FxExplosionCoresAreTheMultiplesOfASixth) {
  struct Case {
    int32_t count;
    int step;  // core indices are the multiples of this (0: index 0 only)
  };
  // The step is count / 6 in whole numbers: 30 gives 5, 12 gives 2, and 6 gives 1, which makes
  // each particle a core. Below 6 the step is 0 and only index 0 is a core, hence the test of
  // c.step before the modulo.
  const Case cases[] = {{30, 5}, {12, 2}, {6, 1}, {5, 0}, {1, 0}};
  for (const Case& c : cases) {
    tp_particlesystem* ps = d3t_CreateExplosion(nullptr, tp_vec{10, 0, 0}, c.count, 120.0f, 40.0f, 20.0f, 8.0f, 60);
    ASSERT_NE(ps, nullptr);
    for (int32_t i = 0; i < c.count; ++i) {
      const tp_vec& b = ps->particles[i].base;
      // base is the target relative to the centre, so the centre's x of 10 is not subtracted. A
      // core lies at most 0.4 x 120 = 48 out, which is why 60 can tell cores from the rest.
      const float h = std::sqrt(b.x * b.x + b.z * b.z);
      const bool core = c.step ? i % c.step == 0 : i == 0;
      EXPECT_TRUE(Alive(ps->particles[i]));
      EXPECT_EQ(h < 60.0f, core) << c.count << " " << i << " " << h;
    }
    d3_DeleteParticleSystem(ps);
  }
}

TEST_F(FxTest, FxExplosionGrowsFadesAndEndsAfterItsDuration) {
  tp_particlesystem* ps = d3t_CreateExplosion(nullptr, tp_vec{0, 0, 0}, 30, 120.0f, 80.0f, 20.0f, 10.0f, 100);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->dead_count, 100);
  struct Case {
    uint32_t since;
    int result;
  };
  // The last case checks more than the end: the call that returns 0 still writes the final state,
  // with the particle at its full target, alpha 0 and size 1.4 x 10 = 14.
  const Case cases[] = {{0, 1}, {50, 1}, {99, 1}, {100, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(d3t_UpdateExplosion(ps, kStart + c.since), c.result) << c.since;
    // Progress follows a quarter sine, fast at first and slowing towards the target. At half the
    // duration d is 0.707, so alpha is 0.293 x 255, truncated to 74, and the size is 12.83. The 20
    // added to base.y is the extra rise given at creation, scaled by the same d.
    const float d = std::sin(static_cast<float>(c.since) / 100.0f * 3.14159265f / 2.0f);
    const tp_particle& q = ps->particles[7];
    EXPECT_NEAR(q.pos.x, d * q.base.x, 1e-3f);
    EXPECT_NEAR(q.pos.y, d * (q.base.y + 20.0f), 1e-3f);
    EXPECT_EQ(q.colour[3], static_cast<int>((1.0f - d) * 255.0f)) << c.since;
    EXPECT_NEAR(q.size, (1.0f + 0.4f * d) * 10.0f, 1e-4f);
  }
}

TEST_F(FxTest, FxExplosionHigherThanWideStaysFinite) {
  // Height 80 over radius 10 turns the proportions of the other explosions round. pos is the
  // target scaled by the progress, so a target that is not finite would show in pos.x or pos.z.
  tp_particlesystem* ps = d3t_CreateExplosion(nullptr, tp_vec{0, 0, 0}, 20, 10.0f, 80.0f, 0.0f, 4.0f, 50);
  ASSERT_NE(ps, nullptr);
  d3t_UpdateExplosion(ps, kStart + 25);
  for (int32_t i = 0; i < ps->count; ++i) {
    EXPECT_TRUE(std::isfinite(ps->particles[i].pos.x) && std::isfinite(ps->particles[i].pos.z)) << i;
  }
}

// ---- smoke ------------------------------------------------------------------------

TEST_F(FxTest, FxSmokePeaksAfterAThirdOfItsRise) {
  // Target height 150 without spread, fade height 100: f0 = 1/3.
  tp_particlesystem* ps = d3t_CreateSmoke(nullptr, tp_vec{0, 0, 0}, 1, 10.0f, 0.0f, 100.0f, 150.0f, 140.0f, 0.0f,
                                          tp_vec{30, 0, -60}, 300, 0, 0x00102030u);
  ASSERT_NE(ps, nullptr);
  tp_particle& q = ps->particles[0];
  // spare holds the share of the life at which alpha peaks: (150 - 100) / 150 = 1/3. The colour
  // argument is unpacked from its low byte upwards, so 0x30 lands in colour[0].
  EXPECT_FLOAT_EQ(q.spare, 1.0f / 3.0f);
  EXPECT_EQ(q.colour[0], 0x30);
  EXPECT_EQ(q.colour[1], 0x20);
  EXPECT_EQ(q.colour[2], 0x10);
  // A birth is delayed by a random 0 to 7 ticks, so the cases count from the particle's own birth
  // and not from kStart. The unsigned difference also rejects a birth before kStart.
  const uint32_t birth = static_cast<uint32_t>(q.birth);
  EXPECT_LE(birth - kStart, 7u);
  struct Case {
    uint32_t since;
    int alpha;
    bool alive;
  };
  // With a life of 300 ticks the peak of 140 lies at tick 100. Tick 50 is halfway up and tick 200
  // halfway down, both 70. The life includes its last tick: at 300 the particle is still alive
  // with alpha 0, and at 301 it dies and the effect ends.
  const Case cases[] = {{0, 0, true}, {50, 70, true}, {100, 140, true}, {200, 70, true}, {300, 0, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(d3t_UpdateSmoke(ps, birth + c.since), 1) << c.since;
    EXPECT_NEAR(q.colour[3], c.alpha, 1) << c.since;
    EXPECT_EQ(Alive(q), c.alive);
    const float f = static_cast<float>(c.since) / 300.0f;
    EXPECT_NEAR(q.pos.x, 30.0f * f, 1e-3f);
    EXPECT_NEAR(q.pos.y, 150.0f * f, 1e-3f);
    EXPECT_NEAR(q.pos.z, -60.0f * f, 1e-3f);
  }
  EXPECT_EQ(d3t_UpdateSmoke(ps, birth + 301), 0);
  EXPECT_FALSE(Alive(q));
}

TEST_F(FxTest, FxSmokeWaitingForItsFirstBirthIsAlive) {
  // Find a seed whose first birth lies 5 ticks after creation.
  tp_particlesystem* ps = nullptr;
  // The delay of the first birth depends on the seed, so seeds are tried until it is 5 ticks.
  // Systems that do not fit are deleted, and setting ps back to null keeps the loop going. If no
  // seed fits, the assertion after the loop fails.
  for (unsigned seed = 1; seed < 200 && !ps; ++seed) {
    pl_srand(seed);
    ps = d3t_CreateSmoke(nullptr, tp_vec{0, 0, 0}, 3, 10.0f, 0.0f, 100.0f, 150.0f, 140.0f, 10.0f, tp_vec{0, 0, 0}, 50,
                         20, 0);
    ASSERT_NE(ps, nullptr);
    if (ps->particles[0].birth != static_cast<int32_t>(kStart + 5)) {
      d3_DeleteParticleSystem(ps);
      ps = nullptr;
    }
  }
  ASSERT_NE(ps, nullptr);
  // Nobody is alive yet, but the call must return 1: an effect with births still to come has not
  // ended. Ending on an empty count alone would remove the smoke before it shows.
  EXPECT_EQ(d3t_UpdateSmoke(ps, kStart + 2), 1);
  EXPECT_EQ(AliveCount(ps), 0);
  EXPECT_EQ(d3t_UpdateSmoke(ps, kStart + 5), 1);
  EXPECT_TRUE(Alive(ps->particles[0]));
  // The effect lives until the last window has passed.
  const uint32_t last = static_cast<uint32_t>(ps->particles[2].birth);
  // Births are spaced 20 ticks apart, so the third of the three lies at least 2 x 20 = 40 ticks
  // after creation, plus its own random delay. The effect then lasts for 50 more ticks, the life
  // of that last particle.
  EXPECT_GE(last - kStart, 40u);
  EXPECT_EQ(d3t_UpdateSmoke(ps, last + 50), 1);
  EXPECT_EQ(d3t_UpdateSmoke(ps, last + 51), 0);
}

// ---- dirt -------------------------------------------------------------------------

TEST_F(FxTest, FxDirtBurstBornsEveryParticleWithinItsRanges) {
  tp_particlesystem* ps =
      d3t_CreateDirt(nullptr, tp_vec{0, 0, 0}, 40, 5.0f, 2.5f, 1.0f, 3.0f, -3.0f, 4.0f, 7.0f, 8.0f, 0x0F405A00u);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->dead_count, D3T_FX_PENDING);
  EXPECT_EQ(AliveCount(ps), 0);
  ASSERT_EQ(d3t_UpdateDirt(ps, kStart), 1);
  EXPECT_EQ(AliveCount(ps), 40);
  EXPECT_EQ(ps->dead_count & D3T_FX_PENDING, 0);
  const int frames = ps->texture->frame_count > 0 ? ps->texture->frame_count : 1;
  // The bounds come from the creation arguments. Size is 5 plus or minus 2.5, the sideways speed
  // is 0.4 to 1.25 times 4, and the upward speed is 7 plus up to 8. The top byte 0x0F of the
  // colour is the largest amount added to each channel, so 0x5A reaches at most 0x69.
  for (int32_t i = 0; i < 40; ++i) {
    const tp_particle& q = ps->particles[i];
    EXPECT_EQ(q.frame, i % frames);
    EXPECT_GE(q.alpha_level, 192.0f);
    EXPECT_LE(q.alpha_level, 255.0f);
    EXPECT_GE(q.size, 2.5f);
    EXPECT_LE(q.size, 7.5f);
    const float h = std::sqrt(q.velocity.x * q.velocity.x + q.velocity.z * q.velocity.z);
    EXPECT_GE(h, 0.4f * 4.0f - 1e-4f);
    EXPECT_LE(h, 1.25f * 4.0f + 1e-4f);
    EXPECT_GE(q.velocity.y, 7.0f);
    EXPECT_LE(q.velocity.y, 15.0f);
    EXPECT_GE(q.colour[0], 0x00);
    EXPECT_LE(q.colour[0], 0x0F);
    EXPECT_GE(q.colour[1], 0x5A);
    EXPECT_LE(q.colour[1], 0x5A + 0x0F);
    EXPECT_GE(q.colour[2], 0x40);
    EXPECT_LE(q.colour[2], 0x40 + 0x0F);
  }
}

TEST_F(FxTest, FxDirtBouncesOffTheGround) {
  struct Case {
    tp_vec v;       // before the step (3 ticks: dt 1)
    tp_vec expect;  // after hitting the ground
  };
  // On impact the speed down turns up at 0.34 of its size, while x keeps 0.71 and z keeps 0.69:
  // from (10, -10, 10) to (7.1, 3.4, 6.9). A fall at 0.5 would bounce at only 0.17, which is too
  // slow, so all three components become 0 and the clod lies still.
  const Case cases[] = {
      {{10.0f, -10.0f, 10.0f}, {7.1f, 3.4f, 6.9f}},
      {{-2.0f, -5.0f, 4.0f}, {-1.42f, 1.7f, 2.76f}},
      {{3.0f, -0.5f, 3.0f}, {0.0f, 0.0f, 0.0f}},  // the bounce of 0.17 stops it
  };
  for (const Case& c : cases) {
    tp_particlesystem* ps =
        d3t_CreateDirt(nullptr, tp_vec{0, 0, 0}, 1, 5.0f, 0.0f, 1.0f, 0.0f, 0.0f, 4.0f, 7.0f, 8.0f, 0);
    ASSERT_NE(ps, nullptr);
    // The first call only bears the particle. Its random position and velocity are then replaced,
    // because the expected numbers need a known start.
    ASSERT_EQ(d3t_UpdateDirt(ps, kStart), 1);
    tp_particle& q = ps->particles[0];
    // For a fall at 10 the start height is 9.9, and one step of dt 1 ends at -0.1. The particle
    // must then be put back on the ground at exactly 0.
    q.pos = tp_vec{0.0f, -c.v.y - 0.1f, 0.0f};  // a step below the ground
    q.velocity = c.v;
    ASSERT_EQ(d3t_UpdateDirt(ps, kStart + 3), 1);
    EXPECT_FLOAT_EQ(q.pos.y, 0.0f);
    EXPECT_NEAR(q.velocity.x, c.expect.x, 1e-5f);
    EXPECT_NEAR(q.velocity.y, c.expect.y, 1e-5f);
    EXPECT_NEAR(q.velocity.z, c.expect.z, 1e-5f);
    d3_DeleteParticleSystem(ps);
  }
}

TEST_F(FxTest, FxDirtFadesByElapsedTimeAndEndsUnlessHeld) {
  // Fade 3 per 3 ticks, no gravity: one call over 30 ticks fades as much as 30 calls.
  pl_srand(5);
  tp_particlesystem* a =
      d3t_CreateDirt(nullptr, tp_vec{0, 0, 0}, 8, 5.0f, 0.0f, 0.0f, 3.0f, -1000.0f, 4.0f, 0.0f, 0.0f, 0);
  pl_srand(5);
  tp_particlesystem* b =
      d3t_CreateDirt(nullptr, tp_vec{0, 0, 0}, 8, 5.0f, 0.0f, 0.0f, 3.0f, -1000.0f, 4.0f, 0.0f, 0.0f, 0);
  ASSERT_TRUE(a && b);
  pl_srand(6);
  d3t_UpdateDirt(a, kStart);
  pl_srand(6);
  d3t_UpdateDirt(b, kStart);
  const float level = a->particles[0].alpha_level;
  for (uint32_t t = kStart + 1; t <= kStart + 30; ++t) d3t_UpdateDirt(a, t);
  // One call covers all 30 ticks here, since dirt scales its movement and fade by the elapsed time
  // and has no limit of eight steps as blood does. The comparison allows a small error because a
  // adds up many small parts.
  d3t_UpdateDirt(b, kStart + 30);
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(a->particles[i].alpha_level, b->particles[i].alpha_level, 1e-3f);
    EXPECT_NEAR(a->particles[i].pos.x, b->particles[i].pos.x, 1e-3f);
  }
  EXPECT_NEAR(a->particles[0].alpha_level, level - 30.0f, 1e-3f);
  // Alpha starts at 255 at most and loses one a tick, so 300 ticks end all particles of both
  // systems. The hold flag alone makes b return 1 with nobody alive, which keeps an empty effect
  // from being removed.
  b->dead_count |= D3T_FX_HOLD;
  EXPECT_EQ(d3t_UpdateDirt(a, kStart + 300), 0);
  EXPECT_EQ(d3t_UpdateDirt(b, kStart + 300), 1);
  EXPECT_EQ(AliveCount(b), 0);
}

// ---- object particles -------------------------------------------------------------

class FxObjectTest : public FxTest {
 protected:
  // Builds one cube object at the origin and reads its radius from the model in use. The
  // expectations are written in terms of e_, so they follow the model's size and contain no fixed
  // radius.
  void SetUp() override {
    FxTest::SetUp();
    ASSERT_NE(d3_fixture::AddCubeModel("fxcube", 40.0f, nullptr, false), nullptr);
    obj_ = d3_fixture::AddModelObject("fxcube", tp_vec{0, 0, 0});
    ASSERT_NE(obj_, nullptr);
    ASSERT_NE(obj_->cur_inst, nullptr);
    e_ = d3_StockRadius(obj_, obj_->cur_inst);
    ASSERT_GT(e_, 0.0f);
  }
  // Creates object particles that start 50 above the object. The defaults suit the bounce test;
  // the others override only what they must, such as a gravity of 0 where births are counted.
  tp_particlesystem* Make(int32_t count, float speed = 2.0f, float threshold = 0.5f, float factor = 0.4f,
                          float gravity = 1.0f) {
    return d3t_CreateObjectParticles(obj_, "Rauch", 1, 0x00A0FF64u, tp_vec{0, 50, 0}, count, 1, 6.0f, speed, threshold,
                                     factor, gravity);
  }
  tp_d3object* obj_ = nullptr;
  float e_ = 0;
};

TEST_F(FxObjectTest, FxObjectParticlesTakeTheModelsRadius) {
  tp_particlesystem* ps = Make(30);
  ASSERT_NE(ps, nullptr);
  EXPECT_EQ(ps->anchor.parent, obj_);
  EXPECT_FLOAT_EQ(d3t_FxParam(ps, 0), 0.0f);
  // The birth height is the model's radius plus the offset of 50, and the dome the particles fall
  // on has 0.75 of that radius. The later tests read parameters 1 and 3 back under these two
  // meanings.
  EXPECT_FLOAT_EQ(d3t_FxParam(ps, 1), e_ + 50.0f);
  EXPECT_FLOAT_EQ(d3t_FxParam(ps, 3), 0.75f * e_);
  EXPECT_FLOAT_EQ(d3t_FxParam(ps, 4), 2.0f);
  EXPECT_FLOAT_EQ(d3t_FxParam(ps, 7), 1.0f);
  EXPECT_EQ(ps->last_update, 2);
  EXPECT_EQ(ps->emitter.colour[0], 0x64);
  EXPECT_EQ(ps->emitter.colour[1], 0xFF);
  EXPECT_EQ(ps->emitter.colour[2], 0xA0);
  EXPECT_NE(ps->texture->material & TS_GLOW, 0);
  // An object without a model, or none.
  tp_d3object* dummy = SpawnObject(D3_DUMMY, "nomodel");
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(d3t_CreateObjectParticles(dummy, "Rauch", 0, 0, tp_vec{0, 0, 0}, 10, 0, 5, 1, 1, 1, 1), nullptr);
  EXPECT_EQ(d3t_CreateObjectParticles(nullptr, "Rauch", 0, 0, tp_vec{0, 0, 0}, 10, 0, 5, 1, 1, 1, 1), nullptr);
  d3_DisposeObject(dummy);
}

// w9 births per elapsed tick, at most 8 ticks' worth a call.
TEST_F(FxObjectTest, FxObjectParticlesAreBornPerElapsedTick) {
  tp_particlesystem* ps = Make(100, 2.0f, 0.5f, 0.4f, 0.0f);
  ASSERT_NE(ps, nullptr);
  struct Step {
    uint32_t at;
    int alive;
  };
  // Two particles are born per elapsed tick. Calling again at the same tick adds none, two more
  // ticks add 4, and the 97 ticks up to the last call count as 8, so 6 + 16 = 22.
  const Step steps[] = {{kStart, 0}, {kStart + 1, 2}, {kStart + 1, 2}, {kStart + 3, 6}, {kStart + 100, 22}};
  for (const Step& s : steps) {
    // Far above the dome and slow: nothing dies on the way.
    for (int32_t i = 0; i < ps->count; ++i) ps->particles[i].velocity = tp_vec{0, 0, 0};
    EXPECT_EQ(d3t_UpdateObjectParticles(ps, s.at), 1);
    EXPECT_EQ(AliveCount(ps), s.alive) << s.at;
  }
  EXPECT_EQ(ps->dead_count & D3T_FX_HOLD, 0);
}

TEST_F(FxObjectTest, FxObjectParticlesRebirthAllOnRequestAndMarkAnEmptyUpdate) {
  tp_particlesystem* ps = Make(10);
  ASSERT_NE(ps, nullptr);
  // No tick has elapsed, so nothing is born, and the update marks the system as empty through the
  // hold flag. The request set next bears all ten at once, even at the same tick, and leaves both
  // flags cleared.
  EXPECT_EQ(d3t_UpdateObjectParticles(ps, kStart), 1);
  EXPECT_NE(ps->dead_count & D3T_FX_HOLD, 0);  // none alive
  ps->dead_count |= D3T_FX_PENDING;
  EXPECT_EQ(d3t_UpdateObjectParticles(ps, kStart), 1);
  EXPECT_EQ(AliveCount(ps), 10);
  EXPECT_EQ(ps->dead_count, 0);
  const float p1 = d3t_FxParam(ps, 1), p3 = d3t_FxParam(ps, 3);
  // The scale turns distances into speeds, with the given speed 2 on top. For a radius of 40, p1
  // is 90, p3 is 30 and the scale is 2 / 150, so a particle falls at 60 x 2 / 150 = 0.8 and drifts
  // sideways by at most 0.8.
  const float scale = 2.0f / (2.0f * p3 + p1);
  for (int32_t i = 0; i < 10; ++i) {
    const tp_particle& q = ps->particles[i];
    EXPECT_LE(std::fabs(q.pos.x), 5.0f);
    EXPECT_NEAR(q.pos.y, p1, 5.0f);
    EXPECT_NEAR(q.velocity.y, (p3 - p1) * scale, 1e-4f);
    EXPECT_LE(std::fabs(q.velocity.x), 2.0f * p3 * scale + 1e-4f);
    EXPECT_EQ(q.colour[0], 0x64);
    EXPECT_EQ(q.colour[3], 255);
    EXPECT_FLOAT_EQ(q.size, 6.0f);
  }
}

TEST_F(FxObjectTest, FxObjectParticlesMoveByElapsedTimeAndBounceOffTheDome) {
  tp_particlesystem* ps = Make(1, 2.0f, 0.5f, 0.4f, 1.0f);
  ASSERT_NE(ps, nullptr);
  ps->dead_count |= D3T_FX_PENDING;
  ASSERT_EQ(d3t_UpdateObjectParticles(ps, kStart), 1);
  tp_particle& q = ps->particles[0];
  const float p3 = d3t_FxParam(ps, 3);
  struct Case {
    tp_vec pos, v;
    uint32_t ticks;
    tp_vec pos_after, v_after;
    bool alive;
  };
  // In free fall the position moves with the speed from before the step: 100 - 2 x 2 = 96, and
  // only then does gravity take the speed to -4. In the second case the step would end 2.5 inside
  // the dome, so the particle is set on its top and leaves at 0.4 x 3 = 1.2.
  const Case cases[] = {
      // free fall: 6 ticks = dt 2; gravity 1 per dt
      {{0, 100, 0}, {1, -2, 0}, 6, {2, 96, 0}, {1, -4, 0}, true},
      // onto the dome from above: put on it, reflected and slowed to 0.4
      {{0, p3 + 0.5f, 0}, {0, -3, 0}, 3, {0, p3, 0}, {0, 1.2f, 0}, true},
      // into the dome from below its centre: gone
      {{0, -1, 0}, {0, -3, 0}, 3, {0, -4, 0}, {0, -3, 0}, false},
  };
  for (const Case& c : cases) {
    q.flags |= D3P_ALIVE;
    q.pos = c.pos;
    q.velocity = c.v;
    // Object particles keep their own time of last update, so the elapsed time is counted from
    // that field and not from kStart.
    const uint32_t t0 = q.last_update;
    d3t_UpdateObjectParticles(ps, t0 + c.ticks);
    EXPECT_EQ(Alive(q), c.alive);
    if (!c.alive) {
      q.last_update = t0 + c.ticks;
      continue;
    }
    EXPECT_NEAR(q.pos.x, c.pos_after.x, 1e-3f);
    EXPECT_NEAR(q.pos.y, c.pos_after.y, 1e-3f);
    EXPECT_NEAR(q.velocity.x, c.v_after.x, 1e-4f);
    EXPECT_NEAR(q.velocity.y, c.v_after.y, 1e-4f);
    EXPECT_EQ(q.last_update, t0 + c.ticks);
    // Clears the flags and any other particles the call may have borne, so that the next case
    // again concerns particle 0 alone.
    ps->dead_count = 0;
    for (int32_t i = 1; i < ps->count; ++i) ps->particles[i].flags = 0;
  }
}

// The engine's frame updates and draws the effects and deletes each one at
// its end; object particles go on until they are deleted.
TEST_F(FxObjectTest, FxEffectsAreDrawnByTheEngineAndDeletedAtTheirEnd) {
  tp_particlesystem* object = Make(40);
  ASSERT_NE(object, nullptr);
  // Bears all 40 at once, so the system has something to draw from the first frame. Only this
  // pointer is kept, because the engine deletes the other four systems during the loop.
  object->dead_count |= D3T_FX_PENDING;
  ASSERT_NE(d3t_CreateBlood(obj_, 10, 0.01f, 0.3f, 0.01f, 60.0f), nullptr);
  ASSERT_NE(d3t_CreateExplosion(nullptr, tp_vec{0, 0, 200}, 30, 120.0f, 80.0f, 20.0f, 10.0f, 50), nullptr);
  ASSERT_NE(d3t_CreateSmoke(nullptr, tp_vec{0, 0, 200}, 5, 15, 0, 100, 150, 140, 35, tp_vec{-50, 0, 38}, 40, 2, 0),
            nullptr);
  ASSERT_NE(d3t_CreateDirt(nullptr, tp_vec{0, 0, 200}, 30, 5, 2.5f, 1, 3, -3, 4, 7, 8, 0), nullptr);
  auto systems = [] {
    int n = 0;
    for (tp_particlesystem* p = d3_W.first_ps; p; p = p->next) ++n;
    return n;
  };
  ASSERT_EQ(systems(), 5);
  uint32_t t = kStart;
  // Each frame advances two ticks. The loop stops when one system is left or after 3000 ticks, and
  // the explosion's duration of 50 means it cannot properly stop before kStart + 50, which is
  // checked below.
  for (; t < kStart + 3000 && systems() > 1; t += 2) {
    tb_Ticks = t;
    d3d_BeginScene(0, 0, 1);
    d3_RenderParticles();
    d3d_EndScene();
  }
  EXPECT_EQ(systems(), 1);
  EXPECT_EQ(d3_W.first_ps, object);
  EXPECT_GT(t, kStart + 50);
  d3par_BufferInfo info{};
  d3par_GetBufferInfo(&info);
  EXPECT_GT(info.draws, 0);
}

// ---- bad input --------------------------------------------------------------------

TEST_F(FxTest, FxBadInputGivesNullOrClampedValues) {
  const float nan = std::nanf("");
  const float inf = HUGE_VALF;
  const tp_vec o{0, 0, 0};
  // Refused.
  EXPECT_EQ(d3t_CreateBlood(nullptr, -1, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(d3t_CreateBlood(nullptr, 5, nan, 0, 0, 0), nullptr);
  EXPECT_EQ(d3t_CreateExplosion(nullptr, o, -3, 10, 10, 0, 5, 10), nullptr);
  EXPECT_EQ(d3t_CreateExplosion(nullptr, o, 0, 10, 10, 0, 5, 10), nullptr);
  // An explosion with too many particles is refused, whereas a blood spurt of 1000 is cut down to
  // 200. A caller therefore has to expect null from the one and a smaller spurt from the other.
  EXPECT_EQ(d3t_CreateExplosion(nullptr, o, 70000, 10, 10, 0, 5, 10), nullptr);
  EXPECT_EQ(d3t_CreateExplosion(nullptr, o, 10, inf, 10, 0, 5, 10), nullptr);
  EXPECT_EQ(d3t_CreateExplosion(nullptr, tp_vec{nan, 0, 0}, 10, 10, 10, 0, 5, 10), nullptr);
  EXPECT_EQ(d3t_CreateExplosion(nullptr, o, 10, 10, 10, 0, nan, 10), nullptr);
  EXPECT_EQ(d3t_CreateExplosion(nullptr, o, 10, 10, 10, 0, -1, 10), nullptr);
  EXPECT_EQ(d3t_CreateSmoke(nullptr, o, -1, 5, 0, 100, 150, 140, 10, o, 100, 5, 0), nullptr);
  EXPECT_EQ(d3t_CreateSmoke(nullptr, o, 5, 5, 0, nan, 150, 140, 10, o, 100, 5, 0), nullptr);
  EXPECT_EQ(d3t_CreateSmoke(nullptr, o, 5, 5, 0, 100, 150, 140, 10, tp_vec{0, inf, 0}, 100, 5, 0), nullptr);
  EXPECT_EQ(d3t_CreateDirt(nullptr, o, -7, 5, 1, 1, 1, 0, 4, 7, 8, 0), nullptr);
  EXPECT_EQ(d3t_CreateDirt(nullptr, o, 7, 5, 1, nan, 1, 0, 4, 7, 8, 0), nullptr);
  EXPECT_EQ(d3t_CreateDirt(nullptr, o, 7, inf, 1, 1, 1, 0, 4, 7, 8, 0), nullptr);
  // Clamped.
  tp_particlesystem* blood = d3t_CreateBlood(nullptr, 1000, 0, 0, 0, 0);
  ASSERT_NE(blood, nullptr);
  EXPECT_EQ(blood->dead_count, 2 * 200 + 1);
  EXPECT_EQ(d3t_UpdateBlood(blood, kStart), 1);  // 200 asked of 200: none born, the request goes
  EXPECT_EQ(d3t_UpdateBlood(blood, kStart + 1), 0);
  // A duration of 0 is raised to 1, so the explosion is seen for one tick before it ends.
  tp_particlesystem* ex = d3t_CreateExplosion(nullptr, o, 3, 10, 10, 0, 5, 0);
  ASSERT_NE(ex, nullptr);
  EXPECT_EQ(ex->dead_count, 1);
  EXPECT_EQ(d3t_UpdateExplosion(ex, kStart), 1);
  EXPECT_EQ(d3t_UpdateExplosion(ex, kStart + 1), 0);
  // Three values are clamped here: the peak alpha 900 to 255, the life -5 to 1, and the negative
  // spacing to 0, which leaves only the random delay of up to 7 ticks between the births.
  tp_particlesystem* smoke = d3t_CreateSmoke(nullptr, o, 4, 5, 0, 100, 150, 900, 0, o, -5, -30, 0);
  ASSERT_NE(smoke, nullptr);
  EXPECT_FLOAT_EQ(d3t_FxParam(smoke, 0), 255.0f);
  EXPECT_EQ(smoke->dead_count, 1);
  for (int32_t i = 0; i < 4; ++i) EXPECT_LE(static_cast<uint32_t>(smoke->particles[i].birth) - kStart, 7u);
  // A start height of 0 (no fade share) gives no NaN alpha.
  tp_particlesystem* flat = d3t_CreateSmoke(nullptr, o, 2, 5, 0, 0, 0, 200, 0, o, 10, 0, 0);
  ASSERT_NE(flat, nullptr);
  for (uint32_t t = kStart; t < kStart + 20; ++t) d3t_UpdateSmoke(flat, t);
  // A far spacing stays ahead instead of wrapping into the past.
  tp_particlesystem* far = d3t_CreateSmoke(nullptr, o, 3, 5, 0, 100, 150, 140, 0, o, 10, 0x7FFFFFFF, 0);
  ASSERT_NE(far, nullptr);
  EXPECT_GT(static_cast<int32_t>(static_cast<uint32_t>(far->particles[2].birth) - kStart), 0);
  EXPECT_EQ(d3t_UpdateSmoke(far, kStart + 100), 1);
}

// ---- determinism ------------------------------------------------------------------

namespace {

struct Snapshot {
  std::vector<float> f;
  std::vector<int> i;
};

// Appends to the snapshot, so one snapshot holds several systems in the order they are taken. It
// covers dead and unborn slots too, which means that their contents must repeat as well.
void Take(Snapshot& s, const tp_particlesystem* ps) {
  for (int32_t k = 0; k < ps->count; ++k) {
    const tp_particle& q = ps->particles[k];
    for (float v : {q.pos.x, q.pos.y, q.pos.z, q.velocity.x, q.velocity.y, q.velocity.z, q.base.x, q.base.y, q.base.z,
                    q.size, q.alpha_level, q.spare})
      s.f.push_back(v);
    for (int v : {static_cast<int>(q.colour[0]), static_cast<int>(q.colour[1]), static_cast<int>(q.colour[2]),
                  static_cast<int>(q.colour[3]), static_cast<int>(q.frame), static_cast<int>(q.flags), q.birth})
      s.i.push_back(v);
  }
}

}  // namespace

// Every effect draws from the run-time generator only: the same seed and
// ticks give the same particles, and a run moves that generator on. (The
// engine sees no other generator: nothing else is left to disturb.)
TEST_F(FxObjectTest, FxEveryEffectRepeatsFromTheRunTimeSeed) {
  // Seed and clock are both reset, since the effects depend on the two together. The order of
  // creations and updates is part of the result, because all five draw from the same generator.
  auto run = [&](Snapshot& s) {
    pl_srand(1234);
    tb_Ticks = kStart;
    tp_particlesystem* fx[5] = {
        Make(50),
        d3t_CreateBlood(nullptr, 30, 0.01f, 0.3f, 0.01f, 50.0f),
        d3t_CreateExplosion(nullptr, tp_vec{0, 0, 0}, 30, 120.0f, 80.0f, 20.0f, 10.0f, 100),
        d3t_CreateSmoke(nullptr, tp_vec{0, 0, 0}, 20, 15, 0, 100, 150, 140, 35, tp_vec{-50, 0, 38}, 400, 6,
                        0x07203040u),
        d3t_CreateDirt(nullptr, tp_vec{0, 0, 0}, 30, 5, 2.5f, 1, 3, -3, 4, 7, 8, 0x0F102030u),
    };
    d3t_UpdateObjectParticles(fx[0], kStart);
    fx[0]->dead_count |= D3T_FX_PENDING;
    int (*update[5])(tp_particlesystem*, uint32_t) = {d3t_UpdateObjectParticles, d3t_UpdateBlood, d3t_UpdateExplosion,
                                                      d3t_UpdateSmoke, d3t_UpdateDirt};
    // The gaps alternate between 2 ticks and 1 (1000, 1002, 1003, 1005), so steps over several
    // ticks are covered too. The 60 ticks stay within the explosion's 100.
    for (uint32_t t = kStart; t < kStart + 60; t += 1 + (t % 3))
      for (int k = 0; k < 5; ++k)
        if (fx[k]) update[k](fx[k], t);
    for (tp_particlesystem* p : fx) {
      // A failed assertion leaves only the lambda, not the test. The snapshot is then shorter, and
      // the comparisons after the two runs still take place.
      ASSERT_NE(p, nullptr);
      Take(s, p);
      d3_DeleteParticleSystem(p);
    }
    // One more draw records where the generator stands after the run. It has to match between the
    // runs, and it must differ from the first draw after a fresh seed, which shows that the
    // effects used the generator.
    s.i.push_back(pl_rand());
  };
  Snapshot a, b;
  run(a);
  run(b);
  ASSERT_FALSE(a.f.empty());
  EXPECT_EQ(a.i, b.i);
  ASSERT_EQ(a.f.size(), b.f.size());
  // Compares the bits and not the values, so even 0 and -0 count as different, while a NaN with
  // the same bits would count as equal.
  for (size_t k = 0; k < a.f.size(); ++k) ASSERT_EQ(std::memcmp(&a.f[k], &b.f[k], sizeof(float)), 0) << k;
  pl_srand(1234);
  EXPECT_NE(a.i.back(), pl_rand());  // the effects drew from it
}

}  // namespace fx_test
