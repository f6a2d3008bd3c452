// Keyframe object animations: the next key, tangents, evaluation and
// advance (passes, ping-pong, backwards, keep at the end), reading .oam
// files, and the sample animations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d3.h"
#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "d3_services.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "tb.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// Filled by Capture and emptied by SetUp. Tests that load several files empty it again before each
// one, so a message from an earlier case cannot satisfy a later check.
std::vector<std::string> g_messages;
// Takes the place of a message box and answers OK at once, so no test waits for a click. A null
// text becomes an empty string, because building a std::string from a null pointer is undefined.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text ? text : "");
  return PL_IDOK;
}
// Handed to err_Open as its callback; doing nothing keeps the test process running.
void NoExit() {}

// The value initialisation zeroes all tangents, which the tests for linear animations and the
// hand-built files rely on. Durations are in file units: creating or loading an animation
// multiplies them by 3 to get ticks, so 10 here means 30 ticks later on.
d3_ObjAnimKey Key(int32_t duration, tp_vec pos, tp_vec angles = {0, 0, 0}) {
  d3_ObjAnimKey k{};
  k.duration = duration;
  k.pos[0] = pos.x, k.pos[1] = pos.y, k.pos[2] = pos.z;
  k.angles[0] = angles.x, k.angles[1] = angles.y, k.angles[2] = angles.z;
  return k;
}

// Little-endian bytes of an .oam file, built by hand.
struct Bytes {
  std::vector<uint8_t> b;
  // Writes the lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
  // Returning the object lets the header words be chained in file order.
  Bytes& Int(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Copies the keys as they lie in memory, so the file's element size is the size of
  // d3_ObjAnimKey. The tests pass 88 for it; a change to the struct has to be followed there.
  Bytes& Keys(const std::vector<d3_ObjAnimKey>& keys) {
    const auto* p = reinterpret_cast<const uint8_t*>(keys.data());
    b.insert(b.end(), p, p + keys.size() * sizeof(d3_ObjAnimKey));
    return *this;
  }
};
// Five 32-bit words come before the keys: magic, key count, mode, then the array's own count and
// element size. The two counts are separate arguments so that a test can make them disagree. Three
// keys give 20 + 3 * 88 = 284 bytes.
std::vector<uint8_t> OamFile(uint32_t magic, int32_t count, int32_t mode, int32_t array_count, int32_t elem,
                             const std::vector<d3_ObjAnimKey>& keys) {
  Bytes b;
  b.Int(magic).Int(static_cast<uint32_t>(count)).Int(static_cast<uint32_t>(mode));
  b.Int(static_cast<uint32_t>(array_count)).Int(static_cast<uint32_t>(elem)).Keys(keys);
  return b.b;
}

// Objects made without a device; the services table only deletes animations.
class ObjAnim : public ::testing::Test {
 protected:
  // The allocator comes first because everything after it may take blocks. The baseline is read
  // last, so blocks taken by the error system are part of it and only what a test leaves behind
  // shows up in TearDown.
  void SetUp() override {
    m_init(256);
    g_messages.clear();
    pl_SetMessageBoxHook(Capture);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    d3_Svc = d3_Services{};
    // Finished animations without the keep bit are deleted while they play, so the deleting
    // service has to be in place before any test runs one.
    d3_Svc.DeleteObjAnim = d3_DeleteObjAnim;
    // A fixed clock makes the update time stored in an object predictable: CreateSetsTheRecordUp
    // expects exactly 1000.
    tb_Ticks.store(1000);
    baseline_ = m_GetTotals().cur_blocks;
  }
  // The order matters: objects go first, while the services table still holds the deleting
  // function, then the file system, and only then are the blocks counted. The count has to be read
  // before m_shutdown ends the allocator. An animation that was replaced, finished or refused but
  // not freed fails this check.
  void TearDown() override {
    for (tp_d3object* o : objects_) d3_DisposeObject(o);
    vfs_exit(0);
    EXPECT_EQ(m_GetTotals().cur_blocks, baseline_);
    d3_Svc = d3_Services{};
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    m_shutdown();
  }
  // Every object made here is disposed by TearDown, so a test must not dispose one itself. The
  // position is set before any animation is made, because an animation records the object's
  // position at its creation and adds the keys to it.
  tp_d3object* Obj(int type = D3_MESH, tp_vec pos = {0, 0, 0}) {
    tp_d3object* o = SpawnObject(type, "obj");
    d3_SetObjectPos(o, &pos);
    objects_.push_back(o);
    return o;
  }
  // The keys need to live only for this call, since the animation gets its own copy. The result is
  // null when the animation is refused, and the tests check that themselves.
  tp_objanim* Make(tp_d3object* o, int32_t mode, const std::vector<d3_ObjAnimKey>& keys, int32_t control = D3OA_RUNNING) {
    return CreateObjAnim(o, mode, nullptr, control, static_cast<int>(keys.size()), keys.data());
  }
  // The position the animation shows at its current tick (no advance).
  static tp_vec Shown(tp_d3object* o) {
    // Playing first shows the current tick and then advances, so after an ordinary step the object
    // still has the position from before it. A step of zero ticks brings the object up to date
    // without moving the animation on. Reaching the end is different: the last key is applied
    // within the same call.
    d3_PlayObjAnim(o, 0);
    return o->pos;
  }
  void PutFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories("gfx/objects");
    // The stream is a temporary that is closed at the end of this statement, so the bytes are on
    // disk before the file system is opened again below.
    std::ofstream(fs::path("gfx/objects") / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing and reopening lets every call start from the directory as it is now, also when a
    // test writes the same file name several times.
    vfs_exit(0);
    ASSERT_EQ(vfs_init("gfx", 0), 1);
    d3_SetBasePath("objects/");
  }
  // Owned by the fixture until TearDown; filled only by Obj.
  std::vector<tp_d3object*> objects_;
  // Blocks in use before the test body starts.
  int baseline_ = 0;
};

// d3_NextKey works on plain numbers, so no object or fixture is needed. The cases show which bit
// wins: the last pass bit overrides the ping-pong turn, so key 3 of 0 to 3 gives 3 and not 2. It
// also ignores the range end: from key 5 of range 2 to 5 with 8 keys it goes on to min(6, 7) = 6.
TEST(ObjAnimNextKey, FollowsTheModeWord) {
  struct Case {
    int32_t mode;
    int current, start, end, count, want;
  } cases[] = {
      {0, 0, 0, 3, 4, 1},                          // forward
      {0, 2, 0, 3, 4, 3},
      {0, 3, 0, 3, 4, 0},                          // at the range end: the range start
      {0, 5, 2, 5, 8, 2},
      {D3AM_LASTPASS, 3, 0, 3, 4, 3},              // last pass: stays on the last key
      {D3AM_LASTPASS, 5, 2, 5, 8, 6},              // min(current + 1, count - 1)
      {D3AM_LASTPASS, 1, 0, 3, 4, 2},
      {D3AM_PINGPONG, 3, 0, 3, 4, 2},              // ping-pong turns
      {D3AM_PINGPONG | D3AM_LASTPASS, 3, 0, 3, 4, 3},
      {D3AM_BACKWARDS, 3, 0, 3, 4, 2},             // backwards
      {D3AM_BACKWARDS, 1, 0, 3, 4, 0},
      {D3AM_BACKWARDS, 0, 0, 3, 4, 1},             // at the range start: start + 1
      {D3AM_BACKWARDS | D3AM_PINGPONG, 2, 2, 5, 8, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(d3_NextKey(c.mode, 0, 0, c.current, c.start, c.end, c.count), c.want)
        << "mode " << c.mode << " current " << c.current;
}

TEST_F(ObjAnim, CreateSetsTheRecordUp) {
  // The object has a position and angles other than zero, so that the recorded start values can be
  // told from zeroed fields.
  tp_d3object* o = Obj(D3_MESH, {5, 6, 7});
  const tp_vec ang{0.1f, 0.2f, 0.3f};
  d3_SetObjectAngle(o, &ang);
  tp_d3object* other = Obj();
  std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(20, {1, 0, 0}), Key(999, {2, 0, 0})};
  // The mode carries the ended bit and the control word the end tangents bit on purpose. Both are
  // state of an earlier run and must not survive creation, while the 3 passes and the running bit
  // must.
  tp_objanim* a = CreateObjAnim(o, 3 | D3AM_ENDED, other, D3OA_RUNNING | D3OA_ENDTANGENTS, 3, keys.data());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(o->objanim, a);
  // The animation owns a copy, so the caller's array may be changed or freed afterwards.
  EXPECT_NE(a->keys, keys.data());
  // File units times 3: 10 gives 30 and 20 gives 60. The last key starts no segment of its own
  // when playing forward, so its 999 is dropped for the duration of the key before it.
  EXPECT_EQ(a->keys[0].duration, 30);
  EXPECT_EQ(a->keys[1].duration, 60);
  EXPECT_EQ(a->keys[2].duration, 60);  // the one before it
  EXPECT_EQ(a->mode, 3);
  // The loop tangent bit is set because this mode wraps around; it marks key 0's tangents as still
  // to be worked out.
  EXPECT_EQ(a->control, D3OA_RUNNING | D3OA_LOOPTANGENT);
  EXPECT_EQ(a->second, other);
  EXPECT_EQ(a->unused, 100);
  EXPECT_FLOAT_EQ(a->speed, 1.0f);
  EXPECT_EQ(a->current, 0);
  EXPECT_EQ(a->next, 1);
  EXPECT_EQ(a->tick, 0);
  EXPECT_FLOAT_EQ(a->start_pos.y, 6.0f);
  EXPECT_FLOAT_EQ(a->start_angles.z, 0.3f);
  EXPECT_EQ(o->update_time, 1000u);
  // Each key takes 88 bytes behind the record, so three keys add 264.
  EXPECT_EQ(d3_ObjAnimMemSize(a), static_cast<int32_t>(sizeof(tp_objanim) + 3 * 88));
  EXPECT_EQ(d3_ObjAnimMemSize(nullptr), 0);

  // A new one replaces it (the old one is freed: no leak at the end).
  ASSERT_NE(Make(o, 0, keys), nullptr);
  EXPECT_NE(o->objanim, nullptr);
  // Camera objects take one too.
  EXPECT_NE(Make(Obj(D3_CAMERA), 0, keys), nullptr);
}

// The type is checked on the object as it is now, not as it was spawned, as the hidden mesh at the
// end shows.
TEST_F(ObjAnim, OnlyMeshesAndCamerasGetOne) {
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(10, {1, 0, 0})};
  for (int type : {D3_DUMMY, D3_HIDDEN, D3_GROUP, D3_LIGHT}) {
    tp_d3object* o = Obj(type);
    EXPECT_EQ(Make(o, 0, keys), nullptr) << type;
    EXPECT_EQ(o->objanim, nullptr);
  }
  // A mesh hidden after it got one loses it when a new one is asked for.
  tp_d3object* m = Obj();
  ASSERT_NE(Make(m, 0, keys), nullptr);
  // Refusal because of the type drops the old animation. Refusal because of the keys, in the next
  // test, leaves it in place, so the two checks lie on different sides of the removal.
  m->type = D3_HIDDEN;
  EXPECT_EQ(Make(m, 0, keys), nullptr);
  EXPECT_EQ(m->objanim, nullptr);
}

// A segment needs two ends, so counts of 1 and 0 are refused, and so is a null key array even with
// a count of 3. The check comes before the old animation is touched, which is why the object still
// has it afterwards.
TEST_F(ObjAnim, FewerThanTwoKeysAreRefusedAndTheOldOneStays) {
  tp_d3object* o = Obj();
  tp_objanim* a = Make(o, 0, {Key(10, {0, 0, 0}), Key(10, {1, 0, 0})});
  ASSERT_NE(a, nullptr);
  const d3_ObjAnimKey one = Key(10, {5, 5, 5});
  EXPECT_EQ(CreateObjAnim(o, 0, nullptr, D3OA_RUNNING, 1, &one), nullptr);
  EXPECT_EQ(CreateObjAnim(o, 0, nullptr, D3OA_RUNNING, 0, &one), nullptr);
  EXPECT_EQ(CreateObjAnim(o, 0, nullptr, D3OA_RUNNING, 3, nullptr), nullptr);
  EXPECT_EQ(o->objanim, a);
}

TEST_F(ObjAnim, TwoSmoothKeysEaseWithZeroTangents) {
  tp_d3object* o = Obj(D3_MESH, {100, 0, 0});
  d3_ObjAnimKey k0 = Key(10, {0, 0, 0}), k1 = Key(10, {10, 0, -20}, {0, 1, 0});
  // Values that would bend the curve if they were taken over, so the zeros below prove that
  // creation recomputes them.
  k0.pos_tan[0] = k1.pos_tan_next[2] = 7.0f;  // given tangents are recomputed
  // Keep is needed here: without it the record would be deleted at the end and the mode read in
  // the last line would be freed memory.
  tp_objanim* a = Make(o, D3AM_SMOOTH | D3AM_LASTPASS | D3AM_KEEP, {k0, k1});
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 2; ++i)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(a->keys[i].pos_tan[c], 0.0f);
      EXPECT_EQ(a->keys[i].pos_tan_next[c], 0.0f);
      EXPECT_EQ(a->keys[i].ang_tan[c], 0.0f);
    }
  // 30 ticks; at tick 6 (s = 0.2) the Hermite ease gives 3s^2 - 2s^3 = 0.104.
  d3_PlayObjAnim(o, 6);
  // With the offset added to the start, x is 100 + 10 * 0.104 = 101.04. A linear animation would
  // show 102 at this tick.
  const tp_vec p = Shown(o);
  EXPECT_NEAR(p.x, 100 + 10 * 0.104f, 1e-4);
  EXPECT_NEAR(p.z, -20 * 0.104f, 1e-4);
  EXPECT_NEAR(o->angles.y, 0.104f, 1e-5);
  // At s = 0.5 the ease gives 3 * 0.25 - 2 * 0.125 = 0.5, so the smooth curve meets the linear one
  // at 105.
  d3_PlayObjAnim(o, 9);  // tick 15: halfway
  EXPECT_NEAR(Shown(o).x, 105.0f, 1e-4);
  // 6 + 9 + 15 = 30 ticks reach the last key exactly. The position is read without a zero step
  // because the end is applied at once.
  d3_PlayObjAnim(o, 15);  // the end
  EXPECT_FLOAT_EQ(o->pos.x, 110.0f);
  EXPECT_NE(a->mode & D3AM_ENDED, 0);
}

TEST_F(ObjAnim, TangentsOfThreeAndMoreKeys) {
  // Positions 0, 10, 40, 20 with durations 10, 20, 30 (x3); the last lasts 30 too.
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}, {0, 0, 1}), Key(20, {10, 0, 0}),
                                           Key(30, {40, 0, 0}), Key(5, {20, 0, 0})};
  // The slope at a key is the mean of the slopes of its two neighbouring segments, in units per
  // tick. Multiplying by a segment's duration turns it into the Hermite tangent for that segment,
  // so one key has two tangents when its segments differ in length.
  auto slope = [](float p, float k, float n, float dp, float dk) { return ((n - k) / dk + (k - p) / dp) / 2; };
  {  // looping
    tp_objanim* a = Make(Obj(), D3AM_SMOOTH, keys);
    ASSERT_NE(a, nullptr);
    const d3_ObjAnimKey* k = a->keys;
    EXPECT_EQ(k[0].pos_tan[0], 0.0f);  // key 0 at itself: zero until the first wrap
    // For these keys s1 is (30 / 60 + 10 / 30) / 2 = 0.41667, which makes 25 when leaving key 1
    // over 60 ticks and 12.5 when arriving there over 30. s2 is (-20 / 90 + 30 / 60) / 2 =
    // 0.13889, and s3 uses key 0 as the neighbour after the last key and gives -0.2222.
    const float s1 = slope(0, 10, 40, 30, 60), s2 = slope(10, 40, 20, 60, 90), s3 = slope(40, 20, 0, 90, 90);
    EXPECT_NEAR(k[1].pos_tan[0], s1 * 60, 1e-4);
    EXPECT_NEAR(k[0].pos_tan_next[0], s1 * 30, 1e-4);
    EXPECT_NEAR(k[2].pos_tan[0], s2 * 90, 1e-4);
    EXPECT_NEAR(k[1].pos_tan_next[0], s2 * 60, 1e-4);
    EXPECT_NEAR(k[3].pos_tan[0], s3 * 90, 1e-4);  // towards key 0
    EXPECT_NEAR(k[2].pos_tan_next[0], s3 * 90, 1e-4);
    // Angles go through the same formula: (0 / 60 - 1 / 30) / 2 * 60 = -1.
    EXPECT_NEAR(k[1].ang_tan[2], slope(1, 0, 0, 30, 60) * 60, 1e-5);
  }
  // Neither mode wraps from the last key to key 0, so the last key has no neighbour behind it and
  // its tangents stay zero: the motion eases to a stop there. Inner keys are treated as in a loop,
  // so key 2 still leaves with 12.5.
  for (int32_t open : {D3AM_PINGPONG, D3AM_LASTPASS}) {  // not looping
    tp_objanim* a = Make(Obj(), D3AM_SMOOTH | open, keys);
    ASSERT_NE(a, nullptr);
    const d3_ObjAnimKey* k = a->keys;
    EXPECT_NEAR(k[2].pos_tan[0], slope(10, 40, 20, 60, 90) * 90, 1e-4);
    EXPECT_EQ(k[2].pos_tan_next[0], 0.0f) << open;  // arriving at the last key
    EXPECT_EQ(k[3].pos_tan[0], 0.0f);
    EXPECT_EQ(k[3].pos_tan_next[0], 0.0f);
  }
  {  // linear: no tangents
    tp_objanim* a = Make(Obj(), 0, keys);
    EXPECT_EQ(a->keys[1].pos_tan[0], 0.0f);
  }
}

TEST_F(ObjAnim, FirstWrapOfASmoothLoopSetsKeyZerosTangents) {
  tp_d3object* o = Obj();
  tp_objanim* a = Make(o, D3AM_SMOOTH, {Key(10, {0, 0, 0}), Key(10, {30, 0, 0}), Key(10, {60, 0, 0})});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->keys[0].pos_tan[0], 0.0f);
  // At 89 the third segment is at its last tick, so the loop tangent bit must still be set. Two
  // more ticks make 91, one past the loop of 90, and leave tick 1 in segment 0.
  d3_PlayObjAnim(o, 89);  // three segments of 30 ticks: not yet wrapped
  EXPECT_EQ(a->current, 2);
  EXPECT_NE(a->control & D3OA_LOOPTANGENT, 0);
  d3_PlayObjAnim(o, 2);
  EXPECT_EQ(a->current, 0);
  EXPECT_EQ(a->tick, 1);
  EXPECT_EQ(a->control & D3OA_LOOPTANGENT, 0);
  // slope ((30 - 0) / 30 + (0 - 60) / 30) / 2 = -0.5 per tick
  EXPECT_NEAR(a->keys[0].pos_tan[0], -15.0f, 1e-4);
  // The last segment arrives at key 0, so its arriving tangent comes from the same slope: -0.5 *
  // 30 ticks = -15. Both sides have to agree or the speed would jump at the wrap.
  EXPECT_NEAR(a->keys[2].pos_tan_next[0], -15.0f, 1e-4);
}

TEST_F(ObjAnim, PassesCountWrapsAndZeroNeverStops) {
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(10, {5, 0, 0}), Key(10, {9, 0, 0})};
  // A loop of three segments of 30 ticks; the last pass runs to the last key.
  struct Case {
    int passes;
    int plays;  // whole loops before the final run to the last key
  } cases[] = {{3, 2}, {2, 1}, {1, 0}};
  for (const Case& c : cases) {
    tp_d3object* o = Obj();
    tp_objanim* a = Make(o, c.passes | D3AM_KEEP, keys);
    ASSERT_NE(a, nullptr);
    // The last pass stops on the last key instead of going back to key 0, so it is one segment
    // shorter. Three passes end at 2 * 90 + 60 = 240 ticks, two at 150 and one at 60.
    const int end = c.plays * 90 + 60;
    d3_PlayObjAnim(o, static_cast<uint32_t>(end - 1));
    EXPECT_EQ(a->mode & D3AM_ENDED, 0) << c.passes;
    // The counter stays at 1 in the last pass and the last pass bit carries the rest. Counting
    // down to 0 would mean endless play.
    EXPECT_EQ(a->mode & D3AM_PASSES, 1) << c.passes;
    EXPECT_NE(a->mode & D3AM_LASTPASS, 0);
    d3_PlayObjAnim(o, 1);
    EXPECT_NE(a->mode & D3AM_ENDED, 0) << c.passes;
    EXPECT_EQ(a->control & D3OA_RUNNING, 0);
    EXPECT_FLOAT_EQ(o->pos.x, 9.0f);
  }
  tp_d3object* o = Obj();
  tp_objanim* a = Make(o, 0, keys);
  // A step of 37 is longer than a segment of 30, so each call crosses at least one key, and the
  // remainders must add up without loss.
  for (int i = 0; i < 200; ++i) d3_PlayObjAnim(o, 37);
  ASSERT_EQ(o->objanim, a);
  EXPECT_NE(a->control & D3OA_RUNNING, 0);
  EXPECT_EQ(a->mode, 0);
  EXPECT_EQ(a->current, 0);  // 7400 ticks: 82 loops of 90 and 20 more
  EXPECT_EQ(a->tick, 20);
}

// While going backwards the tick counts down, so the position is always the lower key's plus the
// tick's share of the segment. Each turn, at either end, uses up one pass.
TEST_F(ObjAnim, PingPongTurnsAtBothEndsAndCountsPasses) {
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(10, {30, 0, 0}), Key(10, {60, 0, 0})};
  tp_d3object* o = Obj();
  tp_objanim* a = Make(o, 3 | D3AM_PINGPONG | D3AM_KEEP, keys);
  ASSERT_NE(a, nullptr);
  // Two segments take 60 ticks; the remaining tick is spent on the way back, where it leaves 30 -
  // 1 = 29. The pass count falls from 3 to 2.
  d3_PlayObjAnim(o, 61);  // into the last key: turns
  EXPECT_EQ(a->current, 2);
  EXPECT_EQ(a->next, 1);
  EXPECT_NE(a->mode & D3AM_BACKWARDS, 0);
  EXPECT_EQ(a->tick, 29);
  EXPECT_EQ(a->mode & D3AM_PASSES, 2);
  EXPECT_EQ(a->mode & D3AM_LASTPASS, 0);
  EXPECT_NEAR(Shown(o).x, 60 - 1.0f, 1e-4);  // just below the last key
  d3_PlayObjAnim(o, 20);
  EXPECT_NEAR(Shown(o).x, 60 - 21.0f, 1e-4);
  // From tick 9 the step of 44 gives -35. The segment from key 1 to key 0 takes 30 of that, and
  // the other 5 ticks are run forward after the turn at key 0. This starts the last pass, so the
  // last pass bit appears with the count at 1.
  d3_PlayObjAnim(o, 44);  // tick 29 - 64 = -35: past key 0, forward again by 5
  EXPECT_EQ(a->current, 0);
  EXPECT_EQ(a->mode & D3AM_BACKWARDS, 0);
  EXPECT_EQ(a->tick, 5);
  EXPECT_EQ(a->mode & D3AM_PASSES, 1);
  EXPECT_NE(a->mode & D3AM_LASTPASS, 0);
  EXPECT_NEAR(Shown(o).x, 5.0f, 1e-4);
  // 5 + 55 = 60 ticks, the length of both segments; with no pass left it stops there instead of
  // turning.
  d3_PlayObjAnim(o, 55);  // the last pass ends at the last key
  EXPECT_NE(a->mode & D3AM_ENDED, 0);
  EXPECT_FLOAT_EQ(o->pos.x, 60.0f);

  // Two passes: there and back, ending at key 0.
  tp_d3object* p = Obj();
  tp_objanim* b = Make(p, 2 | D3AM_PINGPONG | D3AM_KEEP, keys);
  // The first pass takes 60 ticks there and the second 60 back. After 60 + 59 it is one tick short
  // of key 0, and the next tick ends it.
  d3_PlayObjAnim(p, 60);
  d3_PlayObjAnim(p, 59);
  EXPECT_EQ(b->mode & D3AM_ENDED, 0);
  d3_PlayObjAnim(p, 1);
  EXPECT_NE(b->mode & D3AM_ENDED, 0);
  EXPECT_EQ(b->current, 0);
  EXPECT_FLOAT_EQ(p->pos.x, 0.0f);
}

// Going backwards, a segment is timed by the duration of its lower key: 90 ticks between keys 2
// and 1 and 30 between keys 1 and 0. The uneven lengths catch a mix-up of the two keys, which
// would show as a jump at key 1.
TEST_F(ObjAnim, BackwardsStartsAtTheLastKey) {
  // Uneven durations: 10 and 30 units.
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(30, {30, 0, 0}), Key(10, {120, 0, 0})};
  tp_d3object* o = Obj();
  tp_objanim* a = Make(o, D3AM_BACKWARDS, keys);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->current, 2);
  EXPECT_EQ(a->next, 1);
  // It starts one tick below the full 90, so the first position shown is 119 and not 120.
  EXPECT_EQ(a->tick, 89);
  EXPECT_NEAR(Shown(o).x, 120 - 1.0f, 1e-4);
  d3_PlayObjAnim(o, 89);  // at key 1
  EXPECT_NEAR(Shown(o).x, 30.0f, 1e-4);
  // Into the segment from key 1 to key 0 (30 ticks): no jump.
  d3_PlayObjAnim(o, 3);
  EXPECT_EQ(a->current, 1);
  EXPECT_EQ(a->next, 0);
  EXPECT_EQ(a->tick, 27);
  EXPECT_NEAR(Shown(o).x, 27.0f, 1e-4);
  // Past key 0 it loops from the last key again.
  d3_PlayObjAnim(o, 30);
  EXPECT_EQ(a->current, 2);
  EXPECT_EQ(a->tick, 87);
  EXPECT_NEAR(Shown(o).x, 120 - 3.0f, 1e-4);
}

TEST_F(ObjAnim, BackwardsLastPassEndsAtKeyZero) {
  tp_d3object* o = Obj(D3_MESH, {1, 1, 1});
  ASSERT_NE(Make(o, 1 | D3AM_BACKWARDS, {Key(10, {0, 0, 0}), Key(10, {8, 0, 0})}), nullptr);
  // It begins at tick 29, so 29 ticks bring it to tick 0, which is still inside the animation.
  // Only the tick after that ends it and deletes the record.
  d3_PlayObjAnim(o, 29);
  ASSERT_NE(o->objanim, nullptr);
  d3_PlayObjAnim(o, 1);
  EXPECT_EQ(o->objanim, nullptr);  // finished without keep: deleted
  // Key 0 is an offset of zero, so the object ends at its start position of 1.
  EXPECT_FLOAT_EQ(o->pos.x, 1.0f);
}

TEST_F(ObjAnim, ZeroLinearOffsetLeavesTheObject) {
  tp_d3object* o = Obj(D3_MESH, {3, 4, 5});
  ASSERT_NE(Make(o, 0, {Key(10, {0, 0, 0}), Key(10, {0, 0, 0}, {0, 1, 0})}), nullptr);
  const tp_vec moved{50, 60, 70};
  // The recorded start position is still (3, 4, 5). If the zero offset were applied anyway, x
  // would go back to 3, so a purely turning animation would undo movement made by other code.
  d3_SetObjectPos(o, &moved);  // moved by someone else while it plays
  d3_PlayObjAnim(o, 15);
  d3_PlayObjAnim(o, 0);
  EXPECT_FLOAT_EQ(o->pos.x, 50.0f);
  EXPECT_FLOAT_EQ(o->pos.z, 70.0f);
  EXPECT_NEAR(o->angles.y, 0.5f, 1e-6);  // the angles are not zero: they are set
}

TEST_F(ObjAnim, KeepAtEndMarksEndedWithoutKeepItIsDeleted) {
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(10, {4, 0, 0}, {0, 0.5f, 0})};
  tp_d3object* kept = Obj(D3_MESH, {10, 0, 0});
  tp_objanim* a = Make(kept, D3AM_LASTPASS | D3AM_KEEP, keys);
  // Far more than the 30 ticks there are: the surplus is dropped and the last key is applied
  // exactly, 10 + 4 = 14.
  d3_PlayObjAnim(kept, 1000);
  ASSERT_EQ(kept->objanim, a);
  EXPECT_EQ(a->control & D3OA_RUNNING, 0);
  EXPECT_NE(a->mode & D3AM_ENDED, 0);
  EXPECT_FLOAT_EQ(kept->pos.x, 14.0f);
  EXPECT_FLOAT_EQ(kept->angles.y, 0.5f);
  // A kept animation stays attached but must not act any more. If it still set the position, x
  // would return to 14.
  const tp_vec moved{0, 0, 0};
  d3_SetObjectPos(kept, &moved);
  d3_PlayObjAnim(kept, 10);  // stopped: nothing moves
  EXPECT_FLOAT_EQ(kept->pos.x, 0.0f);

  tp_d3object* gone = Obj();
  ASSERT_NE(Make(gone, D3AM_LASTPASS, keys), nullptr);
  // Exactly the length of the only segment is enough to finish; the last key is applied before the
  // record is deleted.
  d3_PlayObjAnim(gone, 30);
  EXPECT_EQ(gone->objanim, nullptr);
  EXPECT_FLOAT_EQ(gone->pos.x, 4.0f);

  // Not running: nothing happens.
  tp_d3object* idle = Obj();
  // A control word of 0 leaves out the running bit, so the tick must stay at 0 however much time
  // passes.
  tp_objanim* b = Make(idle, D3AM_LASTPASS, keys, 0);
  d3_PlayObjAnim(idle, 500);
  EXPECT_EQ(idle->objanim, b);
  EXPECT_EQ(b->tick, 0);
}

TEST_F(ObjAnim, ZeroDurationsAndOddValuesDoNotHang) {
  tp_d3object* o = Obj();
  const float nan = std::nanf("");
  // Zero and negative durations are raised to one tick. Without that the advance would never use
  // up its ticks and would not return. The not-a-number position checks that bad values do not
  // upset the stepping either.
  tp_objanim* a = Make(o, 0, {Key(0, {0, 0, 0}), Key(-5, {nan, 1, 0}), Key(0, {2, 2, 0})});
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->keys[i].duration, 1);
  // With one tick per key, 100000 ticks cross 100000 keys in a single call; 100000 % 3 = 1, so it
  // stops on the key with the odd position.
  d3_PlayObjAnim(o, 100000);
  EXPECT_EQ(a->current, 100000 % 3);
  EXPECT_EQ(a->tick, 0);
  d3_PlayObjAnim(o, 0);
  EXPECT_TRUE(std::isnan(o->pos.x));  // passes through
  EXPECT_FLOAT_EQ(o->pos.y, 1.0f);
  // One more tick leads to key 2, and the position is finite again: the bad value is not added up
  // from one key to the next.
  d3_PlayObjAnim(o, 1);
  d3_PlayObjAnim(o, 0);
  EXPECT_FLOAT_EQ(o->pos.x, 2.0f);

  // A fraction of a tick is kept for the next frame.
  tp_d3object* p = Obj();
  tp_objanim* b = Make(p, 0, {Key(100, {0, 0, 0}), Key(100, {1, 0, 0})});
  // 3 ticks at half speed make 1.5: tick 1 is reached and 0.5 kept. The next step adds another 0.5
  // and reaches tick 2. If the fraction were dropped, an animation at half speed would stand still
  // with steps of one tick.
  b->speed = 0.5f;
  d3_PlayObjAnim(p, 3);
  EXPECT_EQ(b->tick, 1);
  d3_PlayObjAnim(p, 1);
  EXPECT_EQ(b->tick, 2);
  // An infinite speed gives no usable step, so the tick is left as it was.
  b->speed = std::numeric_limits<float>::infinity();
  d3_PlayObjAnim(p, 1);
  EXPECT_EQ(b->tick, 2);
}

TEST_F(ObjAnim, AlignedAnglesTurnTheShortWayAtEveryKey) {
  // Turns 0 -> 1 -> 5.5 -> 0.5: each pair aligned, none undone by the next.
  tp_objanim* a = Make(Obj(), D3AM_SMOOTH | D3AM_LASTPASS,
                       {Key(10, {0, 0, 0}, {0, 0, 0}), Key(10, {0, 0, 0}, {0, 1, 0}),
                        Key(10, {0, 0, 0}, {0, 5.5f, 0}), Key(10, {0, 0, 0}, {0, 0.5f, 0})},
                       D3OA_RUNNING | D3OA_ALIGN);
  ASSERT_NE(a, nullptr);
  // Alignment has to run from the first key on, each against the already aligned key before it.
  // 5.5 becomes about -0.783, and from there 0.5 is a turn of 1.283 and stays. Measured against
  // the old 5.5 it would have become 6.783, a turn of more than a full circle. The limit is pi
  // rounded up a little.
  for (int i = 0; i < 3; ++i) {
    const float turn = a->keys[i + 1].angles[1] - a->keys[i].angles[1];
    EXPECT_LE(std::fabs(turn), 3.1416f) << i;
  }
  EXPECT_NEAR(a->keys[1].angles[1], 1.0f, 1e-5);
  EXPECT_NEAR(a->keys[2].angles[1], 5.5f - 6.2831853f, 1e-5);
  EXPECT_NEAR(a->keys[3].angles[1], 0.5f, 1e-5);
}

TEST_F(ObjAnim, CameraAnglesFollow) {
  tp_d3object* cam = Obj(D3_CAMERA);
  ASSERT_NE(Make(cam, D3AM_LASTPASS, {Key(10, {0, 0, 0}), Key(10, {0, 0, 10}, {0, 1, 0})}), nullptr);
  // The first call shows tick 0 and advances to 15 of 30 ticks; the second shows the halfway
  // point. Angles and matrix are both checked, because setting the angles alone would leave the
  // camera looking the old way.
  d3_PlayObjAnim(cam, 15);
  d3_PlayObjAnim(cam, 0);
  EXPECT_NEAR(cam->angles.y, 0.5f, 1e-6);
  EXPECT_NEAR(cam->pos.z, 5.0f, 1e-5);
  // Cameras keep the inverse rotation.
  tp_matrix inv;
  const tp_vec neg{0, -0.5f, 0};
  d3_MatrixFromAngles(&neg, &inv);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(cam->rot.m[i], inv.m[i], 1e-6) << i;
}

TEST_F(ObjAnim, LoadReadsTheFile) {
  std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(20, {10, 0, 0}), Key(7, {20, 0, 0})};
  keys[1].pos_tan[0] = 3.0f;  // as stored: not prepared again
  // The stored mode has the ended bit set, as if it had been saved after playing. It must be
  // removed on loading, or the animation would count as finished before it began.
  PutFile("tuer.oam", OamFile(D3_OAM_MAGIC, 3, D3AM_SMOOTH | D3AM_ENDED | 2, 3, 88, keys));
  tp_d3object* o = Obj(D3_MESH, {1, 2, 3});
  tp_objanim* a = d3_LoadObjectAnim("tuer", o, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(o->objanim, a);
  EXPECT_EQ(a->key_count, 3);
  EXPECT_EQ(a->mode, D3AM_SMOOTH | 2);
  EXPECT_EQ(a->control, D3OA_RUNNING | D3OA_LOOPTANGENT);
  EXPECT_EQ(a->second, nullptr);
  // Durations are converted as on creation: 10 becomes 30, and the last key takes the 60 of the
  // one before it instead of 7 * 3 = 21.
  EXPECT_EQ(a->keys[0].duration, 30);
  EXPECT_EQ(a->keys[2].duration, 60);
  // Recomputing would give (10 / 60 + 10 / 30) / 2 * 60 = 15, so the 3 shows that the stored
  // tangents are used.
  EXPECT_FLOAT_EQ(a->keys[1].pos_tan[0], 3.0f);
  EXPECT_FLOAT_EQ(a->start_pos.z, 3.0f);
  EXPECT_EQ(d3_ObjAnimMemSize(a), static_cast<int32_t>(sizeof(tp_objanim) + 3 * 88));
  // Without the run flag it waits; a light gets none.
  tp_d3object* p = Obj();
  ASSERT_NE(d3_LoadObjectAnim("tuer", p, 0), nullptr);
  EXPECT_EQ(p->objanim->control, D3OA_LOOPTANGENT);
  EXPECT_EQ(d3_LoadObjectAnim("tuer", Obj(D3_LIGHT), 1), nullptr);
  EXPECT_EQ(d3_LoadObjectAnim("fehlt", Obj(), 1), nullptr);
}

TEST_F(ObjAnim, BadFilesGiveNoneAndKeepTheOldOne) {
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(10, {1, 0, 0}), Key(10, {2, 0, 0})};
  std::vector<uint8_t> cut = OamFile(D3_OAM_MAGIC, 3, 0, 3, 88, keys);
  // The header still announces three keys, but the last one lacks 10 of its 88 bytes.
  cut.resize(cut.size() - 10);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* message;  // the start of a message shown; null: none shown
  } cases[] = {
      {"magic", OamFile(0x3A610002, 3, 0, 3, 88, keys), nullptr},
      {"element size", OamFile(D3_OAM_MAGIC, 3, 0, 3, 84, keys), "bio_rd_array_quick: Tried to load invalid array-sizes..."},
      {"cut short", cut, "bio_rd_array_quick: Array"},  // larger than the file, or data cut short
      {"header", Bytes{}.Int(D3_OAM_MAGIC).Int(3).b, nullptr},
      {"one key", OamFile(D3_OAM_MAGIC, 1, 0, 1, 88, {keys[0]}), "d3_LoadObjectAnim: Too few KeyFrames in saved array!"},
  };
  tp_d3object* o = Obj();
  // The same object goes through all the cases, so this animation has to survive every failed
  // load. Nothing may be taken from the object before the file has been read and accepted.
  tp_objanim* old = Make(o, 0, keys);
  for (const Case& c : cases) {
    g_messages.clear();
    PutFile("bad.oam", c.file);
    EXPECT_EQ(d3_LoadObjectAnim("bad", o, 1), nullptr) << c.what;
    EXPECT_EQ(o->objanim, old) << c.what;
    if (c.message) {
      // A message counts when it begins with the expected text, since rfind with position 0 only
      // matches at the start. Other messages may come with it, but cases without an expected text
      // must stay silent.
      EXPECT_TRUE(std::any_of(g_messages.begin(), g_messages.end(),
                              [&](const std::string& m) { return m.rfind(c.message, 0) == 0; }))
          << c.what;
    } else {
      EXPECT_TRUE(g_messages.empty()) << c.what;
    }
  }
}

// The array's own count decides, because it says how many keys were really read. Too many, a
// negative number and even a header of 1 all load with two keys and one message; the minimum of
// two keys is checked against the array, not the header.
TEST_F(ObjAnim, WrongKeyCountTakesTheArraysCount) {
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(10, {1, 0, 0})};
  for (int32_t header : {5, -1, 1}) {
    g_messages.clear();
    PutFile("n.oam", OamFile(D3_OAM_MAGIC, header, 0, 2, 88, keys));
    tp_objanim* a = d3_LoadObjectAnim("n", Obj(), 1);
    ASSERT_NE(a, nullptr) << header;
    EXPECT_EQ(a->key_count, 2);
    // Must stop the test on failure, as the next line reads the first message.
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "d3_LoadObjectAnim: Wrong number of KeyFrames in saved array!");
  }
}

// The sample animations of the data set.
TEST_F(ObjAnim, SampleDoorOpensAndStaysOpen) {
  vfs_exit(0);
  ASSERT_EQ(vfs_init(zt_GameData("/gfx").c_str(), 0), 1);
  d3_SetBasePath("objects/");
  tp_d3object* door = Obj(D3_MESH, {10, 0, 10});
  tp_objanim* a = d3_LoadObjectAnim("tuer_auf", door, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(g_messages.empty());
  // The limit of 200 ticks is 2800 ms, more than the 2000 ms allowed below, so a door that never
  // ends fails instead of hanging. The record is read after the end, which works only if the file
  // sets the keep bit.
  for (int i = 0; i < 200 && !(a->mode & D3AM_ENDED); ++i) d3_PlayObjAnim(door, 1);
  EXPECT_NE(a->mode & D3AM_ENDED, 0);
  const int total = a->keys[0].duration;  // ticks of 14 ms
  EXPECT_GE(total * 14, 1000);
  EXPECT_LE(total * 14, 2000);
  EXPECT_NEAR(door->angles.y, 100 * 3.14159265f / 180, 1e-4);
  // The door only turns: a zero position offset leaves it where it was put.
  EXPECT_FLOAT_EQ(door->pos.x, 10.0f);

  tp_d3object* cam = Obj(D3_CAMERA);
  tp_objanim* f = d3_LoadObjectAnim("kamera_flug", cam, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->key_count, 4);
  EXPECT_NE(f->mode & D3AM_SMOOTH, 0);
  EXPECT_EQ(f->mode & (D3AM_PASSES | D3AM_LASTPASS | D3AM_PINGPONG), 0);
  // Smooth: the flight passes key 1 without a stop (its tangent is not zero).
  EXPECT_NE(f->keys[1].pos_tan[0], 0.0f);
  // 5000 ticks, about 70 seconds at 14 ms each. With no pass count in the mode the flight must
  // still be running and attached.
  for (int i = 0; i < 1000; ++i) d3_PlayObjAnim(cam, 5);
  EXPECT_EQ(cam->objanim, f);
  EXPECT_NE(f->control & D3OA_RUNNING, 0);
}

// In the engine: the frame's animation update plays it with the elapsed time.
class ObjAnimFrame : public D3Test {};
TEST_F(ObjAnimFrame, TheFramesUpdatePlaysIt) {
  // Set before the object and its animation are made, so the elapsed time of the first update is
  // 510 - 500 = 10 ticks.
  tb_Ticks.store(500);
  tp_d3object* o = SpawnObject(D3_MESH, "tuer");
  ASSERT_NE(o, nullptr);
  d3_LinkObjectToUniverse(o);
  const std::vector<d3_ObjAnimKey> keys = {Key(10, {0, 0, 0}), Key(10, {30, 0, 0})};
  ASSERT_NE(CreateObjAnim(o, D3AM_LASTPASS, nullptr, D3OA_RUNNING, 2, keys.data()), nullptr);
  tb_Ticks.store(510);
  d3_Update(D3M_ALL, 1, 0, 0);  // shows tick 0, advances to 10
  // Only one tick later, yet the object moves to 10: this update shows the tick 10 reached by the
  // one before it, 30 * 10 / 30.
  tb_Ticks.store(511);
  d3_Update(D3M_ALL, 1, 0, 0);
  EXPECT_NEAR(o->pos.x, 10.0f, 1e-4);
  // 89 more ticks pass the end at 30, so the last key is applied and the animation removed in this
  // same update.
  tb_Ticks.store(600);
  d3_Update(D3M_ALL, 1, 0, 0);
  EXPECT_EQ(o->objanim, nullptr);  // finished without keep
  EXPECT_FLOAT_EQ(o->pos.x, 30.0f);
  d3_KillObject(o);
}

}  // namespace
