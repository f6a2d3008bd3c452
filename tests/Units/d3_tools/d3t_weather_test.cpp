// Rain and snow: creation, the command lists (and their faults), count and
// wind changes over ticks, list growth, wrap-around, the camera's turning and
// movement, batches in the device trace, pictures and determinism.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "d3_bmp_write.h"
#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3t_weather.h"
#include "err_capture.h"
#include "pl_gfx8.h"
#include "pl_sys.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

namespace weather_test {

namespace fs = std::filesystem;

// Copies of the first n positions of a drop or flake list.
template <class Item>
std::vector<tp_vec> PositionsOf(const Item* list, int n) {
  // The copies are a snapshot, so later moves of the list do not change them. The caller makes
  // sure that n does not exceed the list's capacity.
  std::vector<tp_vec> out;
  for (int i = 0; i < n; ++i) out.push_back(tp_vec{list[i].x, list[i].y, list[i].z});
  return out;
}

// Fixture for rain and snow: a file root holding just the flake picture, a fixed tick count and
// random seed, the engine's camera made active, and the weather buffers opened. Tests steer time
// by writing tb_Ticks.
class WeatherTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    root_ = fs::current_path() / "weatherroot";
    fs::create_directories(root_ / "gfx" / "textures");
    // Snow looks up this texture by name when it is created. It is plain white, so the picture
    // adds no tint to the flakes.
    WriteBmp(root_ / "gfx" / "textures" / "Schneeflocke.bmp", 8, 8, 0xFFFFFF);
    ASSERT_EQ(vfs_init((root_.string() + "/").c_str(), 0), 1);
    ts_SetTexturePath("gfx/textures");
    tb_Ticks = 1000;
    // The drops' places and speeds are random; a fixed seed makes a failing test fail the same way
    // again.
    pl_srand(1234);
    camera_ = d3_W.camera;
    ASSERT_NE(camera_, nullptr);
    d3_ActivateCamera(camera_);
    d3t_Open();
    // Drops messages left by the setup, so that tests expecting silence see only their own.
    err_Captured().clear();
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the weather buffers, then the engine, then the file
    // system.
    d3t_Close();
    d3_Close();
    vfs_exit(0);
    D3Test::TearDown();
  }
  static bool Said(const char* part) {
    for (const std::string& m : err_Captured())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
  // Draw calls of the trace: (primitive type, primitive count).
  static std::vector<std::pair<uint32_t, uint32_t>> Draws() {
    // The trace belongs to the graphics layer and is only read here. Tests switch it on just
    // before a draw and compare the whole list, so earlier draws must not be in it.
    const pl_gfx8_trace* t = nullptr;
    const size_t n = pl_gfx8_GetTrace(&t);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (size_t i = 0; i < n; ++i)
      if (t[i].call == PL_TRACE_DRAW) out.emplace_back(t[i].a, t[i].b);
    return out;
  }
  static size_t TraceLength() {
    const pl_gfx8_trace* t = nullptr;
    return pl_gfx8_GetTrace(&t);
  }
  // Wants one entry that matches in all three values; order and repetition are not looked at.
  static bool Traced(uint32_t call, uint32_t a, uint32_t b) {
    const pl_gfx8_trace* t = nullptr;
    const size_t n = pl_gfx8_GetTrace(&t);
    for (size_t i = 0; i < n; ++i)
      if (t[i].call == call && t[i].a == a && t[i].b == b) return true;
    return false;
  }
  void PlaceCamera(tp_vec pos, tp_vec angles) {
    d3_SetObjectPos(camera_, &pos);
    d3_SetObjectAngle(camera_, &angles);
  }
  // a - b taken round the cube (both in [-1, 1)).
  static float CubeDelta(float a, float b) {
    // Undoes a wrap between two snapshots. A drop that went from 0.95 through the face to -0.95
    // gives -1.9, which becomes 0.1, the distance it really moved.
    float d = a - b;
    while (d >= 1.0f) d -= 2.0f;
    while (d < -1.0f) d += 2.0f;
    return d;
  }

  fs::path root_;
  tp_d3object* camera_ = nullptr;
};

// Rain and snow through one set of calls, so that tables cover both.
struct Kind {
  const char* name;
  bool snow;
};
const Kind kKinds[] = {{"rain", false}, {"snow", true}};

// Exactly one of the two pointers is set when creation worked, and the accessors take snow when
// rain is null, so ok() must hold before they are used. The object owns its record; a copy would
// delete it twice.
struct Weather {
  RainInfo* rain = nullptr;
  SnowInfo* snow = nullptr;
  Weather(bool is_snow, int32_t count) {
    if (is_snow) snow = d3t_CreateSnow(count);
    else rain = d3t_CreateRain(count);
  }
  // Deletes both without asking, relying on the delete calls to accept null, which the creation
  // test checks.
  ~Weather() {
    d3t_DeleteRain(rain);
    d3t_DeleteSnow(snow);
  }
  bool ok() const { return rain || snow; }
  int32_t count() const { return rain ? rain->count : snow->count; }
  int32_t capacity() const { return rain ? rain->capacity : snow->capacity; }
  float wind_x() const { return rain ? rain->wind_x : snow->wind_x; }
  float wind_z() const { return rain ? rain->wind_z : snow->wind_z; }
  void Draw() {
    if (rain) d3t_DrawRain(rain);
    else d3t_DrawSnow(snow);
  }
  // n counts commands, not arguments. Each command word is followed by its own values: 0 by a
  // count, 1 by a count and a time, 2 by wind x, wind z and a time, and 3, for snow alone, by a
  // level.
  template <class... A>
  int Set(int n, A... args) {
    return rain ? d3t_SetRain(rain, n, args...) : d3t_SetSnow(snow, n, args...);
  }
  std::vector<tp_vec> Positions() const {
    return rain ? PositionsOf(rain->list, rain->count) : PositionsOf(snow->list, snow->count);
  }
  // Moves the list by a given time without drawing and without looking at the ticks, so a test can
  // single out wind, fall or camera.
  void Move(float dt) {
    if (rain) d3t_MoveRainDrops(rain, dt);
    else d3t_MoveSnowFlakes(snow, dt);
  }
};

TEST_F(WeatherTest, CreationFillsTheRecords) {
  const tp_vec cam_pos{10.0f, 20.0f, 30.0f}, cam_angles{0.1f, 0.2f, 0.0f};
  PlaceCamera(cam_pos, cam_angles);
  RainInfo* r = d3t_CreateRain(300);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 300);
  EXPECT_EQ(r->capacity, 300);
  EXPECT_EQ(r->start_count, 300);
  EXPECT_EQ(r->target_count, 300);
  EXPECT_EQ(r->wind_x, 1.0f);
  EXPECT_EQ(r->wind_z, 0.0f);
  EXPECT_EQ(r->target_wind_x, 1.0f);
  EXPECT_EQ(r->last_draw, 1000u);
  // Equal start and end mean that no change is under way.
  EXPECT_EQ(r->count_start, r->count_end);
  EXPECT_EQ(r->wind_start, r->wind_end);
  // The camera's pose is noted at creation, so the first move does not take the way from the
  // origin for a movement.
  EXPECT_EQ(r->cam_pos.z, 30.0f);
  EXPECT_EQ(r->cam_angles.y, 0.2f);
  // Runs to the capacity and not to the count: the whole list is filled at creation.
  for (int i = 0; i < r->capacity; ++i) {
    const RainDrop& d = r->list[i];
    for (float v : {d.x, d.y, d.z}) EXPECT_TRUE(v >= -1.0f && v <= 1.0f) << i;
    EXPECT_TRUE(d.length >= 0.25f && d.length <= 0.5f) << i;
    EXPECT_TRUE(d.wind >= 0.25f && d.wind <= 0.30f) << i;
    EXPECT_TRUE(d.fall >= 0.25f && d.fall <= 0.30f) << i;
  }
  d3t_DeleteRain(r);

  SnowInfo* s = d3t_CreateSnow(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->count, 0);
  EXPECT_EQ(s->capacity, 1);  // room for one
  EXPECT_EQ(s->wind_x, 1.0f);
  EXPECT_EQ(s->level, 0.0f);
  ASSERT_NE(s->texture, nullptr);
  EXPECT_STREQ(s->texture->name, "Schneeflocke");
  EXPECT_NE(s->texture->device, 0u);
  const SnowFlake& f = s->list[0];
  EXPECT_TRUE(f.size >= 0.75f && f.size <= 1.25f);
  EXPECT_TRUE(f.wind >= 0.025f && f.wind <= 0.035f);
  EXPECT_TRUE(f.fall >= 0.025f && f.fall <= 0.035f);
  // Remembered before the snow record goes. The texture outlives it, so its reference count can
  // still be read afterwards.
  tp_texture* t = s->texture;
  EXPECT_EQ(t->refs, 1);
  d3t_DeleteSnow(s);
  EXPECT_EQ(t->refs, 0);  // released at deletion
  d3t_DeleteRain(nullptr);
  d3t_DeleteSnow(nullptr);
  EXPECT_TRUE(err_Captured().empty());
}

// The count is blended from start and target by the time left and the time passed. For 500 to 100
// at tick 1100 that is 500 x 900 / 1000 = 450 plus 100 x 100 / 1000 = 10, so 460. Ticks past the
// end keep the target.
TEST_F(WeatherTest, CountChangesOverTicks) {
  struct Step {
    uint32_t tick;
    int32_t count;
  };
  struct Case {
    int32_t from, to, time;
    std::vector<Step> steps;
  };
  // 100 -> 500 over 1000 ticks reaches 300 after 500; both terms are cut
  // to whole drops on their own.
  const Case cases[] = {
      {100, 500, 1000, {{1000, 100}, {1250, 200}, {1500, 300}, {1999, 499}, {2000, 500}, {5000, 500}}},
      {500, 100, 1000, {{1100, 460}, {1500, 300}, {2000, 100}}},
      {100, 0, 10, {{1005, 50}, {1010, 0}, {1011, 0}}},
  };
  for (const Kind& k : kKinds)
    for (const Case& c : cases) {
      // The case before may have left the ticks at 5000. They must be back at 1000 before
      // creation, because that moment counts as the last draw and so as the start of the change.
      tb_Ticks = 1000;
      Weather w(k.snow, c.from);
      ASSERT_TRUE(w.ok());
      ASSERT_EQ(w.Set(1, 1, c.to, c.time), 1);
      for (const Step& s : c.steps) {
        tb_Ticks = s.tick;
        // The count moves only when drawn, hence a draw before each check.
        w.Draw();
        EXPECT_EQ(w.count(), s.count) << k.name << " " << c.from << "->" << c.to << " at " << s.tick;
      }
    }
}

// From 2000 the change is half done at 2500: 100 x 500 / 1000 + 50 x 500 / 1000 = 75. Had it
// started at the command's tick of 2400, the count would be 95.
TEST_F(WeatherTest, ChangesStartAtTheLastDrawAndCommandZeroIsAtOnce) {
  for (const Kind& k : kKinds) {
    tb_Ticks = 1000;
    Weather w(k.snow, 100);
    tb_Ticks = 2000;
    w.Draw();  // last draw 2000
    tb_Ticks = 2400;  // not drawn since: the change starts at 2000
    ASSERT_EQ(w.Set(1, 1, 50, 1000), 1);
    tb_Ticks = 2500;
    w.Draw();
    EXPECT_EQ(w.count(), 75) << k.name;
    // Count 0 at once stops the running change.
    ASSERT_EQ(w.Set(1, 0, 20), 1);
    EXPECT_EQ(w.count(), 20) << k.name;
    // A later draw must not bring the cancelled change back to life.
    tb_Ticks = 2600;
    w.Draw();
    EXPECT_EQ(w.count(), 20) << k.name;
    // A time of 0 or less changes at once too.
    ASSERT_EQ(w.Set(2, 1, 30, 0, 1, 40, -5), 1);
    // Both commands ran in order, so the second one's count remains.
    EXPECT_EQ(w.count(), 40) << k.name;
  }
}

// The wind starts at (1, 0), and the command gives its target in thousandths: 500 and -250 mean
// 0.5 and -0.25. Halfway, at 1050, that makes 0.75 and -0.125.
TEST_F(WeatherTest, WindChangesOverTicksInThousandths) {
  struct Step {
    uint32_t tick;
    float x, z;
  };
  const Step steps[] = {{1000, 1.0f, 0.0f}, {1050, 0.75f, -0.125f}, {1100, 0.5f, -0.25f}, {1500, 0.5f, -0.25f}};
  for (const Kind& k : kKinds) {
    tb_Ticks = 1000;
    Weather w(k.snow, 10);
    ASSERT_EQ(w.Set(1, 2, 500, -250, 100), 1);
    for (const Step& s : steps) {
      tb_Ticks = s.tick;
      w.Draw();
      EXPECT_FLOAT_EQ(w.wind_x(), s.x) << k.name << " at " << s.tick;
      EXPECT_FLOAT_EQ(w.wind_z(), s.z) << k.name << " at " << s.tick;
    }
    // With time 0 the wind is in place without a draw, and values beyond one unit are taken as
    // they are.
    ASSERT_EQ(w.Set(1, 2, -2000, 1500, 0), 1);  // at once
    EXPECT_FLOAT_EQ(w.wind_x(), -2.0f);
    EXPECT_FLOAT_EQ(w.wind_z(), 1.5f);
  }
}

// The list grows as soon as the request reaches the capacity, not only when it passes it: 9 of 10
// leaves it alone, while 10 of 10 makes 110. A timed change makes room for its target at once,
// before the count has moved.
TEST_F(WeatherTest, ListGrowsToTheCountPlusHundredKeepingDrops) {
  struct Case {
    int32_t count;         // drops drawn before
    int32_t requested;     // by command 0 or 1
    int word;
    int32_t capacity;      // afterwards
  };
  const Case cases[] = {
      {10, 9, 0, 10}, {10, 10, 0, 110}, {10, 250, 1, 350}, {5, 20, 0, 120},
  };
  for (const Kind& k : kKinds)
    for (const Case& c : cases) {
      Weather w(k.snow, 10);  // capacity 10
      if (c.count < 10) {
        // Lowers the count first. The capacity stays at 10, so drops 5 to 9 are in the list but
        // not in use.
        ASSERT_EQ(w.Set(1, 0, c.count), 1);
      }
      ASSERT_EQ(w.capacity(), 10);
      // Reads all 10 entries and not just the counted ones, as Positions() would, so that the
      // unused ones can be compared too.
      const std::vector<tp_vec> before = k.snow ? PositionsOf(w.snow->list, 10) : PositionsOf(w.rain->list, 10);
      const int ok = c.word == 0 ? w.Set(1, 0, c.requested) : w.Set(1, 1, c.requested, 100);
      ASSERT_EQ(ok, 1);
      EXPECT_EQ(w.capacity(), c.capacity) << k.name << " " << c.requested;
      const std::vector<tp_vec> after = k.snow ? PositionsOf(w.snow->list, 10) : PositionsOf(w.rain->list, 10);
      const bool grown = c.capacity != 10;
      for (int i = 0; i < 10; ++i) {
        const bool same = std::memcmp(&before[i], &after[i], sizeof(tp_vec)) == 0;
        // Kept below the current count; beyond it made new when grown.
        EXPECT_EQ(same, i < c.count || !grown) << k.name << " drop " << i;
      }
    }
}

// The number of values behind an unknown command is not known, so the rest of the list cannot be
// split into commands and is dropped. What ran before it stays in force.
TEST_F(WeatherTest, UnknownCommandEndsTheListAndKeepsWhatRan) {
  for (const Kind& k : kKinds) {
    err_Captured().clear();
    Weather w(k.snow, 10);
    // 0 40, then 7 (unknown), then what would be read as "1, 2, ..." if the
    // word were skipped alone.
    EXPECT_EQ(w.Set(3, 0, 40, 7, 1, 2, 3), 0) << k.name;
    EXPECT_EQ(w.count(), 40) << k.name;
    // The 40 drops asked for plus 100 to spare.
    EXPECT_EQ(w.capacity(), 140) << k.name;
    EXPECT_TRUE(Said("unknown command 7")) << k.name;
    EXPECT_EQ(w.count(), 40);
  }
  // Command 3 is snow's alone.
  {
    // The count stays at 10 because the command behind the refused one is not reached.
    err_Captured().clear();
    Weather w(false, 10);
    EXPECT_EQ(w.Set(2, 3, 5, 0, 60), 0);
    EXPECT_EQ(w.count(), 10);
    EXPECT_TRUE(Said("unknown command 3"));
  }
  {
    Weather w(true, 10);
    EXPECT_EQ(w.Set(2, 3, 2, 0, 60), 1);
    // One step of the level is worth 2500: 2 gives 5000 and 255 gives 637500. Step 1 would be
    // 2500, below what is set, and so changes nothing.
    EXPECT_EQ(w.snow->level, 5000.0f);
    EXPECT_EQ(w.count(), 60);
    EXPECT_EQ(w.Set(1, 3, 1), 1);  // the larger stays
    EXPECT_EQ(w.snow->level, 5000.0f);
    EXPECT_EQ(w.Set(1, 3, 255), 1);
    EXPECT_EQ(w.snow->level, 637500.0f);
  }
}

// Counts below 0 become 0 and those above the limit become the limit, each with a message, and the
// call still succeeds. A negative number of commands makes it fail. A clamped target leaves the
// count at 10, since nothing has been drawn yet.
TEST_F(WeatherTest, BadInputIsClampedAndReported) {
  struct Case {
    const char* what;
    int32_t create;          // count at creation
    int n;                   // commands
    int32_t a, b, c;         // one command: word, count, time
    int result;
    int32_t count;           // afterwards
    const char* message;     // null: none
  };
  const int32_t kMax = D3T_MAX_WEATHER_COUNT;
  const Case cases[] = {
      {"negative creation", -5, 0, 0, 0, 0, 1, 0, "negative count -5"},
      {"huge creation", 2000000, 0, 0, 0, 0, 1, kMax, "capped"},
      {"negative count", 10, 1, 0, -3, 0, 1, 0, "negative count -3"},
      {"negative target", 10, 1, 1, -3, 50, 1, 10, "negative count -3"},
      {"huge count", 10, 1, 0, 1000000, 0, 1, kMax, "capped"},
      {"negative command count", 10, -1, 0, 0, 0, 0, 10, "negative command count"},
      {"no commands", 10, 0, 0, 0, 0, 1, 10, nullptr},
  };
  for (const Kind& k : kKinds)
    for (const Case& c : cases) {
      err_Captured().clear();
      Weather w(k.snow, c.create);
      ASSERT_TRUE(w.ok()) << c.what;
      // Command 0 takes one value and command 1 takes two, so the argument list depends on the
      // word. Rows with n = 0 pass values that are not read.
      const int result = c.a == 0 ? w.Set(c.n, 0, c.b) : w.Set(c.n, 1, c.b, c.c);
      EXPECT_EQ(result, c.result) << k.name << " " << c.what;
      EXPECT_EQ(w.count(), c.count) << k.name << " " << c.what;
      EXPECT_LE(w.count(), w.capacity()) << k.name << " " << c.what;
      if (c.message) {
        EXPECT_TRUE(Said(c.message)) << k.name << " " << c.what;
      } else {
        EXPECT_TRUE(err_Captured().empty()) << k.name << " " << c.what;
      }
      w.Draw();  // nothing runs past the list
    }
  EXPECT_EQ(d3t_SetRain(nullptr, 1, 0, 5), 0);
  EXPECT_EQ(d3t_SetSnow(nullptr, 1, 0, 5), 0);
  d3t_DrawRain(nullptr);
  d3t_DrawSnow(nullptr);

  // A very long change does not overflow: after 1000 of 2^31 - 1 ticks
  // the count is still about the start.
  for (const Kind& k : kKinds) {
    tb_Ticks = 1000;
    Weather w(k.snow, 100);
    // The start's share is 100 x (2^31 - 1001), far more than 32 bits hold, so the blend has to be
    // worked out in a wider type.
    ASSERT_EQ(w.Set(1, 1, kMax, INT_MAX), 1);
    tb_Ticks = 2000;
    w.Draw();
    EXPECT_EQ(w.count(), 99 + 0) << k.name;  // 1000 x 10000 / span = 0, then 99.99... cut
  }
}

TEST_F(WeatherTest, DropsAndFlakesWrapToTheOppositeFace) {
  // A camera that does not move or turn: only wind and fall act.
  struct Case {
    float x, y, z;         // start
    int32_t wind_x, wind_z;  // thousandths
    float dt;
    float ex, ey, ez;      // expected
  };
  // Factors 0.25 (rain) or 0.025 (snow); dt scaled so that the step is the same.
  // Rain falls 0.75 per unit, snow 1.
  const Case rain[] = {
      {0.99f, 0.0f, 0.0f, 1000, 0, 0.4f, -0.91f, -0.075f, 0.0f},
      {-0.99f, 0.0f, 0.0f, -1000, 0, 0.4f, 0.91f, -0.075f, 0.0f},
      {0.0f, -0.99f, 0.0f, 0, 0, 0.4f, 0.0f, 0.935f, 0.0f},
      {0.0f, 0.0f, 0.99f, 0, 1000, 0.4f, 0.0f, -0.075f, -0.91f},
      {5000.5f, 0.0f, 0.0f, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},  // far: reset to 0
  };
  const Case snow[] = {
      {0.99f, 0.0f, 0.0f, 1000, 0, 4.0f, -0.91f, -0.1f, 0.0f},
      {0.0f, -0.95f, 0.0f, 0, 0, 4.0f, 0.0f, 0.95f, 0.0f},
      {0.0f, 0.0f, -0.99f, 0, -1000, 4.0f, 0.0f, -0.1f, 0.91f},
      {5000.5f, 0.0f, 0.0f, 0, 0, 0.0f, 0.5f, 0.0f, 0.0f},  // no reset: wrapped
  };
  for (const Kind& k : kKinds) {
    const Case* cases = k.snow ? snow : rain;
    const size_t n = k.snow ? std::size(snow) : std::size(rain);
    for (size_t i = 0; i < n; ++i) {
      const Case& c = cases[i];
      Weather w(k.snow, 1);
      // Time 0 sets the wind at once; otherwise the starting wind of 1 along x would act in every
      // row.
      ASSERT_EQ(w.Set(1, 2, c.wind_x, c.wind_z, 0), 1);
      float *x, *y, *z;
      if (k.snow) {
        SnowFlake& f = w.snow->list[0];
        // Replaces the random speeds from creation, so that the expected places can be worked out
        // by hand.
        f.wind = f.fall = 0.025f;
        x = &f.x, y = &f.y, z = &f.z;
      } else {
        RainDrop& d = w.rain->list[0];
        d.wind = d.fall = 0.25f;
        x = &d.x, y = &d.y, z = &d.z;
      }
      *x = c.x, *y = c.y, *z = c.z;
      w.Move(c.dt);
      EXPECT_NEAR(*x, c.ex, 1e-5f) << k.name << " case " << i;
      EXPECT_NEAR(*y, c.ey, 1e-5f) << k.name << " case " << i;
      EXPECT_NEAR(*z, c.ez, 1e-5f) << k.name << " case " << i;
    }
  }
  // Over many frames with a strong wind everything stays in the cube.
  for (const Kind& k : kKinds) {
    tb_Ticks = 1000;
    Weather w(k.snow, 400);
    // Ticks are used here, so the wind acts through the normal draw. After a move the range is
    // half open: a drop at 1 has to appear at -1.
    ASSERT_EQ(w.Set(1, 2, 3000, -2000, 0), 1);
    for (uint32_t t = 1001; t < 1200; t += 7) {
      tb_Ticks = t;
      w.Draw();
    }
    for (const tp_vec& p : w.Positions())
      for (float v : {p.x, p.y, p.z}) ASSERT_TRUE(v >= -1.0f && v < 1.0f) << k.name << " " << v;
  }
}

// The drops shift by the turn times a fixed factor, 2.5 for rain and 1.9 for snow. A heading
// change of 0.1 moves them by about 0.25 and 0.19, as sin 0.1 is close to 0.1.
TEST_F(WeatherTest, TurningShiftsSideways) {
  struct Case {
    tp_vec angles;  // the camera turns from 0 to these
    bool sideways;  // x shifts (else y)
  };
  const Case cases[] = {{{0.0f, 0.1f, 0.0f}, true}, {{0.0f, -0.2f, 0.0f}, true}, {{0.1f, 0.0f, 0.0f}, false}};
  for (const Kind& k : kKinds)
    for (const Case& c : cases) {
      PlaceCamera({0, 0, 0}, {0, 0, 0});
      Weather w(k.snow, 50);
      // With a time of 0 neither wind nor fall acts, so whatever a move changes comes from the
      // camera.
      w.Move(0.0f);
      const std::vector<tp_vec> before = w.Positions();
      // Where a point ahead of the camera goes in camera space.
      const tp_vec ahead{0.0f, 0.0f, 100.0f};
      tp_vec seen0, seen1;
      // Has to be taken before the camera is turned, as it reads the matrix of the old pose.
      pl_Vec3TransformNormal(&seen0, &ahead, &camera_->rot);
      PlaceCamera({0, 0, 0}, c.angles);
      pl_Vec3TransformNormal(&seen1, &ahead, &camera_->rot);
      w.Move(0.0f);
      const std::vector<tp_vec> after = w.Positions();
      const float scale = k.snow ? 1.9f : 2.5f;
      // The negated angles give the matrix of the opposite turn. Its elements 8 and 9 tell where
      // the view direction goes in x and y, which is what the drops follow.
      tp_vec d{-c.angles.x, -c.angles.y, -c.angles.z};
      tp_matrix m;
      d3_MatrixFromAngles(&d, &m);
      for (size_t i = 0; i < before.size(); ++i) {
        // Drops near a face may have wrapped, so plain differences would be off by 2 for some of
        // them.
        const float dx = CubeDelta(after[i].x, before[i].x), dy = CubeDelta(after[i].y, before[i].y);
        EXPECT_NEAR(dx, scale * m.m[8], 1e-4f) << k.name << i;
        EXPECT_NEAR(dy, scale * m.m[9], 1e-4f) << k.name << i;
        EXPECT_EQ(after[i].z, before[i].z) << k.name << i;  // no depth change
        // The same way as the world: as a fixed point ahead moves in view.
        if (c.sideways) {
          EXPECT_NE(dx, 0.0f);
          EXPECT_NEAR(dy, 0.0f, 1e-6f);
          EXPECT_EQ(dx > 0, seen1.x > seen0.x) << k.name << i;
        } else {
          EXPECT_NE(dy, 0.0f);
          EXPECT_EQ(dy > 0, seen1.y > seen0.y) << k.name << i;
        }
      }
    }
}

// The second heading shows that the shift is measured along the camera's own axes and not the
// world's. A step of 8 moves the drops 8 x 0.0025 = 0.02 sideways and 0.04 in depth, against the
// camera's movement.
TEST_F(WeatherTest, MovingAlongTheViewMovesDepthAtTwiceTheLateralRate) {
  for (const Kind& k : kKinds)
    for (float yaw : {0.0f, 0.6f}) {
      const tp_vec angles{0.0f, yaw, 0.0f};
      PlaceCamera({0, 0, 0}, angles);
      Weather w(k.snow, 40);
      w.Move(0.0f);
      // The camera's axes in world space: the columns of its matrix.
      const float* r = camera_->rot.m;
      const tp_vec right{r[0], r[4], r[8]}, forward{r[2], r[6], r[10]};
      const float step = 8.0f;
      // Each call goes on from where the last one left the camera. The axes stay valid because
      // only the position changes.
      auto moved = [&](const tp_vec& axis) {
        const std::vector<tp_vec> before = w.Positions();
        const tp_vec p{camera_->pos.x + step * axis.x, camera_->pos.y + step * axis.y,
                       camera_->pos.z + step * axis.z};
        d3_SetObjectPos(camera_, &p);
        w.Move(0.0f);
        const std::vector<tp_vec> after = w.Positions();
        tp_vec d{CubeDelta(after[0].x, before[0].x), CubeDelta(after[0].y, before[0].y),
                 CubeDelta(after[0].z, before[0].z)};
        for (size_t i = 1; i < after.size(); ++i)  // every drop the same
          EXPECT_NEAR(CubeDelta(after[i].x, before[i].x), d.x, 1e-5f);
        return d;
      };
      const tp_vec across = moved(right);
      const tp_vec along = moved(forward);
      EXPECT_NEAR(across.x, -0.0025f * step, 1e-5f) << k.name << yaw;
      EXPECT_NEAR(across.y, 0.0f, 1e-5f);
      EXPECT_NEAR(across.z, 0.0f, 1e-5f);
      EXPECT_NEAR(along.z, -2.0f * 0.0025f * step, 1e-5f) << k.name << yaw;
      EXPECT_NEAR(along.x, 0.0f, 1e-5f);
      EXPECT_NEAR(along.z / across.x, 2.0f, 1e-3f);
    }
}

// One batch holds 64 drops, and a remainder makes a shorter last call: 200 is 3 x 64 + 8. An exact
// 64 must not be followed by an empty batch.
TEST_F(WeatherTest, TraceShowsBatchesOfTheBufferSize) {
  struct Case {
    bool snow;
    int32_t count;
    std::vector<std::pair<uint32_t, uint32_t>> draws;
  };
  const uint32_t L = PL_PT_LINELIST, T = PL_PT_TRIANGLELIST;
  const Case cases[] = {
      {false, 1, {{L, 1}}},
      {false, 64, {{L, 64}}},
      {false, 65, {{L, 64}, {L, 1}}},
      {false, 200, {{L, 64}, {L, 64}, {L, 64}, {L, 8}}},
      {true, 64, {{T, 64}}},
      {true, 65, {{T, 64}, {T, 1}}},
      {true, 150, {{T, 64}, {T, 64}, {T, 22}}},
  };
  for (const Case& c : cases) {
    Weather w(c.snow, c.count);
    ASSERT_TRUE(w.ok());
    pl_gfx8_SetTrace(1);
    tb_Ticks = tb_Ticks.load() + 1;
    w.Draw();
    EXPECT_EQ(Draws(), c.draws) << (c.snow ? "snow " : "rain ") << c.count;
    if (c.snow) {
      EXPECT_TRUE(Traced(PL_TRACE_FVF, PL_FVF_XYZRHW | PL_FVF_DIFFUSE | PL_FVF_TEX1, 0));
      // The stride has to match the vertex format: 16 bytes for x, y, z and rhw, 4 for the colour
      // and 8 for the texture coordinates make 28. Rain has no texture and uses 20.
      EXPECT_TRUE(Traced(PL_TRACE_STREAM, d3t_SnowBuffer(), 28));
      EXPECT_TRUE(Traced(PL_TRACE_TEXTURE, 0, w.snow->texture->device));
    } else {
      EXPECT_TRUE(Traced(PL_TRACE_FVF, PL_FVF_XYZRHW | PL_FVF_DIFFUSE, 0));
      EXPECT_TRUE(Traced(PL_TRACE_STREAM, d3t_RainBuffer(), 20));
    }
    pl_gfx8_SetTrace(0);
  }
}

// Rain with no drops returns without a single device call, yet still notes the tick. A later
// change would otherwise start from a draw long past.
TEST_F(WeatherTest, CountZeroRainDrawsNothingSnowStillHasItsScene) {
  Weather rain(false, 0), snow(true, 0);
  pl_gfx8_SetTrace(1);
  tb_Ticks = 1010;
  rain.Draw();
  EXPECT_EQ(TraceLength(), 0u);
  EXPECT_EQ(rain.rain->last_draw, 1010u);
  snow.Draw();
  EXPECT_TRUE(Draws().empty());
  EXPECT_TRUE(Traced(PL_TRACE_TEXTURE, 0, 0));    // the scene's begin
  EXPECT_TRUE(Traced(PL_TRACE_STREAM, 0, 0));     // and its end
  pl_gfx8_SetTrace(0);
}

// Both buffers lie in the default pool, which Direct3D requires to be emptied before a device
// reset. The pool count shows that exactly these two go and come back.
TEST_F(WeatherTest, BuffersFollowOpenCloseAndAReset) {
  EXPECT_NE(d3t_RainBuffer(), 0u);
  EXPECT_NE(d3t_SnowBuffer(), 0u);
  const unsigned pool = pl_gfx8_DefaultPoolCount();
  d3t_ReleaseWeatherBuffers();
  EXPECT_EQ(d3t_RainBuffer(), 0u);
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), pool - 2);
  // Without buffers the drops still move, nothing is drawn.
  Weather w(false, 30);
  pl_gfx8_SetTrace(1);
  tb_Ticks = 1100;
  w.Draw();
  EXPECT_TRUE(Draws().empty());
  pl_gfx8_SetTrace(0);
  d3t_CreateWeatherBuffers();
  // The buffers exist again at this point, so opening must notice them; a second pair would raise
  // the pool count and leak the first.
  d3t_Open();  // again: no second pair
  EXPECT_EQ(pl_gfx8_DefaultPoolCount(), pool);
  d3t_Close();
  EXPECT_EQ(d3t_SnowBuffer(), 0u);
  // Leaves the buffers open as SetUp did, so TearDown finds the usual state.
  d3t_Open();
}

TEST_F(WeatherTest, RainAndSnowPaintTheScreen) {
  for (const Kind& k : kKinds) {
    // Starts each kind from black, so lit pixels can only come from the weather drawn here and not
    // from the kind before.
    pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET | PL_CLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    Weather w(k.snow, 300);
    tb_Ticks = tb_Ticks.load() + 1;
    w.Draw();
    std::vector<uint32_t> px(640 * 480);
    ASSERT_EQ(pl_gfx8_ReadSurface(pl_gfx8_GetBackBuffer(), px.data(), px.size()), PL_GFX8_OK);
    size_t lit = 0;
    // The mask drops the alpha byte, which the clear has set in every pixel.
    for (uint32_t p : px) lit += (p & 0xFFFFFF) != 0;
    EXPECT_GT(lit, 100u) << k.name;
    // Rain is blue-grey (red below green), snow grey.
    size_t bluish = 0;
    for (uint32_t p : px)
      if ((p & 0xFFFFFF) && ((p >> 16) & 255) < ((p >> 8) & 255)) ++bluish;
    // Grey has equal channels, so red below green never occurs in snow, while rain must show it
    // somewhere.
    if (k.snow) {
      EXPECT_EQ(bluish, 0u);
    } else {
      EXPECT_GT(bluish, 0u);
    }
  }
}

// Repeats a whole run with wind, count and camera all changing, and compares the lists byte for
// byte. The other seed proves that the comparison can fail.
TEST_F(WeatherTest, SameSeedAndTicksGiveIdenticalDrops) {
  auto run = [&](bool snow, unsigned seed) {
    // Seeded before creation, since that is where the drops first get their random values; growing
    // the list draws more of them.
    pl_srand(seed);
    tb_Ticks = 1000;
    PlaceCamera({0, 0, 0}, {0, 0, 0});
    Weather w(snow, 200);
    // Two commands: wind to 0.4 and 0.3 over 50 ticks, then the count to 350 over 40. The second
    // makes the list grow from 200 to 450, so new drops are part of the comparison.
    w.Set(2, 2, 400, 300, 50, 1, 350, 40);
    std::vector<uint8_t> bytes;
    for (uint32_t t = 1003; t < 1100; t += 9) {
      tb_Ticks = t;
      PlaceCamera({0.5f * t, 0, 0}, {0, 0.001f * t, 0});
      w.Draw();
    }
    // Covers the whole capacity, so drops beyond the count must agree as well.
    const size_t n = static_cast<size_t>(w.capacity()) * (snow ? sizeof(SnowFlake) : sizeof(RainDrop));
    const auto* p = snow ? reinterpret_cast<const uint8_t*>(w.snow->list) : reinterpret_cast<const uint8_t*>(w.rain->list);
    bytes.assign(p, p + n);
    return bytes;
  };
  for (const Kind& k : kKinds) {
    EXPECT_EQ(run(k.snow, 7), run(k.snow, 7)) << k.name;
    EXPECT_NE(run(k.snow, 7), run(k.snow, 8)) << k.name;
  }
}

}  // namespace weather_test
