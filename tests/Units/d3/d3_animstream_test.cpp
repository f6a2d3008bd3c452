// Animation streams: reading .baf files (header tokens, frames, roots and
// quantisation, the reports, refused files), the cache and its budget,
// normals and bounds on a model, and morph streams.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../tools/mkbaf/baf_write.h"
#include "d3_anim.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

using P3 = bafw::P3;

// Texts in the order they were reported, so g_messages[0] is the first. Tests that run a table of
// cases clear it before each case, or one case's report would count for the next.
std::vector<std::string> g_messages;
// Takes the place of the message box: keeps the text and answers PL_IDOK, so a report becomes
// something a test can check. A null text is stored as an empty string, because a std::string
// can't be built from null.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text ? text : "");
  return PL_IDOK;
}
// Does nothing, so a call through it returns and the test process lives on.
void NoExit() {}

// The origin and one point 10 units out on each axis, so a mix-up of axes or points shows in the
// offsets.
const std::vector<P3> kRest = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};

// Works on a copy; kRest and other inputs stay as they were and can serve for several frames.
std::vector<P3> Moved(const std::vector<P3>& pts, P3 d) {
  std::vector<P3> r = pts;
  for (P3& p : r)
    for (int a = 0; a < 3; ++a) p[a] += d[a];
  return r;
}

// The root is stored beside the points and doesn't move them. A test that wants the body to follow
// its root must move the points by the same amount itself.
bafw::Frame Frame(int32_t time, const std::vector<P3>& pts, P3 root = {0, 0, 0}) {
  bafw::Frame f;
  f.time = time;
  f.meshes = {pts};
  f.root = root;
  return f;
}

// Three frames of the four points: the second moves them by (1, 2, 3), the third point 3 by (0, 0, 5).
bafw::Stream ThreeFrames() {
  // The times 0, 2 and 5 are unevenly spaced, so each gap gives a different duration.
  bafw::Stream s;
  std::vector<P3> third = kRest;
  // Point 3 goes from z 10 to z 15 while the others stay at rest, so a point read out of place
  // would show.
  third[3][2] += 5;
  s.frames = {Frame(0, kRest), Frame(2, Moved(kRest, {1, 2, 3})), Frame(5, third)};
  return s;
}

// Gives the decoded movement of point k since frame 0, not its position. Neither f nor k is
// checked here.
tp_vec Offset(const tp_animstream* s, int f, int k) {
  tp_vec v{};
  d3_DecodeAnimOffset(&s->frames[f], k, &v);
  return v;
}

// Each axis within one quantisation step of the frame.
void ExpectNear(const tp_animstream* s, int f, int k, P3 want) {
  // The tolerance is the frame's own step for that axis, so an axis with little movement is held
  // to a tighter bound than one with a wide range. The extra 1e-5 covers float rounding, also
  // where a step is 0.
  const tp_vec v = Offset(s, f, k);
  const float got[3] = {v.x, v.y, v.z};
  for (int a = 0; a < 3; ++a)
    EXPECT_NEAR(got[a], want[a], s->frames[f].qstep[a] + 1e-5f) << "frame " << f << " point " << k << " axis " << a;
}

// Gives each test a fresh allocator, message list and file tree, and checks at the end that every
// block taken during the test was given back.
class AnimStreamTest : public ::testing::Test {
 protected:
  // The allocator comes first, since the block count is read from it. The directory must exist
  // before Mount, which expects vfs_init to succeed on "gfx".
  void SetUp() override {
    m_init(4096);
    g_messages.clear();
    pl_SetMessageBoxHook(Capture);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    fs::create_directories("gfx/animations");
    budget_ = d3_AnimCacheBudget;
    // Counted before Mount, so the blocks of the file tree must also be returned by the end of the
    // test.
    blocks_ = m_GetTotals().cur_blocks;
    Mount();
  }
  void TearDown() override {
    // Streams and file tree are released before the blocks are compared, else they would count as
    // leaks. The budget is a global and is put back for the next test. The allocator closes last
    // because the count still needs it.
    d3_ReleaseAllAnimStreams();
    d3_AnimCacheBudget = budget_;
    vfs_exit(0);
    EXPECT_EQ(m_GetTotals().cur_blocks, blocks_);
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    m_shutdown();
  }
  // Tears the tree down and builds it anew, so files written or removed since the last mount are
  // seen as they are now on disk.
  void Mount() {
    vfs_exit(0);
    ASSERT_EQ(vfs_init("gfx", 0), 1);
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary that ends with this statement, so the bytes are written out and
    // the file closed before Mount looks at it.
    std::ofstream("gfx/animations/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Mount();
  }
  // Reads bytes as a stream outside the cache; the test releases it.
  tp_animstream* Read(const std::vector<uint8_t>& bytes, int root_motion = 0) {
    // Each call overwrites the same t.baf, so a test can read many files in turn.
    Put("t.baf", bytes);
    // This loader gets the path with its directory, whereas d3_LoadAnimStream in Cached gets the
    // bare file name.
    return d3_LoadBinaryAnimStream("animations/t.baf", "t", root_motion);
  }
  // A cached stream of `frames` frames of 4 points.
  tp_animstream* Cached(const std::string& name, int frames) {
    bafw::Stream s;
    // Frame i has time i and lies i units along x, so streams with the same frame count also have
    // the same size in memory.
    for (int i = 0; i < frames; ++i) s.frames.push_back(Frame(i, Moved(kRest, {float(i), 0, 0})));
    Put(name + ".baf", bafw::Write(s));
    return d3_LoadAnimStream((name + ".baf").c_str(), name.c_str(), 0);
  }
  int32_t budget_ = 0;
  int blocks_ = 0;
};

// ---- reading ---------------------------------------------------------------------

TEST_F(AnimStreamTest, ReadsFramesDurationsAndOffsetsFromFrameZero) {
  bafw::Stream src = ThreeFrames();
  // Frame 0 and frame 2 name their track differently and frame 1 has none, which shows whose name
  // is kept.
  src.frames[0].tracks = {{"d3_RightHand", {1, 2, 3}, {0.5f, 0, 0}}};
  src.frames[2].tracks = {{"d3_LeftHand", {4, 5, 6}, {0, 0.25f, 0}}};
  tp_animstream* s = Read(bafw::Write(src));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, "t");
  EXPECT_EQ(s->frame_count, 3);
  EXPECT_EQ(s->point_count, 4);
  EXPECT_EQ(s->loop_start, 0);
  EXPECT_EQ(s->loop_end, 2);
  EXPECT_EQ(s->refs, 0);
  // Times 0, 2, 5: 2 and 3 units, the last as long as the one before, 3 ticks a unit.
  EXPECT_EQ(s->frames[0].duration, 6);
  EXPECT_EQ(s->frames[1].duration, 9);
  EXPECT_EQ(s->frames[2].duration, 9);
  // The time stays in the file's units; only the duration is turned into ticks, so the step from 0
  // to 2 gives 6 ticks but time 2.
  EXPECT_EQ(s->frames[1].time, 2);
  for (int k = 0; k < 4; ++k) {
    ExpectNear(s, 0, k, {0, 0, 0});
    ExpectNear(s, 1, k, {1, 2, 3});
    ExpectNear(s, 2, k, {0, 0, k == 3 ? 5.0f : 0.0f});
  }
  // Frame 0 is measured against itself, so its offsets must be exactly 0 and not just within a
  // step. Point 2 rests at y 10, which would show up if positions were stored instead.
  const tp_vec f0 = Offset(s, 0, 2);
  EXPECT_EQ(f0.x, 0.0f);
  EXPECT_EQ(f0.y, 0.0f);
  EXPECT_EQ(f0.z, 0.0f);
  // The track count follows the file; the last frame that names a track sets its name.
  EXPECT_EQ(s->track_count, 1);
  EXPECT_STREQ(s->track_name[0], "d3_LeftHand");
  // Track positions are kept as the file gives them, not relative to frame 0.
  EXPECT_EQ(s->frames[0].track[0].pos.y, 2.0f);
  EXPECT_EQ(s->frames[2].track[0].angles.y, 0.25f);
  EXPECT_TRUE(g_messages.empty());
  // The 1 forces the release, so the stream is freed whatever the budget allows.
  d3_ReleaseAnimStream(s, 1);
}

TEST_F(AnimStreamTest, RootsAreRelativeToFrameZeroAndRootMotionTakesThemOut) {
  bafw::Stream src;
  // In frame 1 points and root both move by (3, 1, 0), leaving no movement of the body's own. In
  // frame 2 the points move by (6, 1, 2) and the root by (6, 1, 0), leaving (0, 0, 2).
  src.frames = {Frame(0, kRest, {5, 0, 0}), Frame(1, Moved(kRest, {3, 1, 0}), {8, 1, 0}),
                Frame(2, Moved(kRest, {6, 1, 2}), {11, 1, 0})};
  src.frames[0].root_angles = {0.5f, 0, 0};
  src.frames[2].root_angles = {0.75f, 0, 0};
  src.frames[2].tracks = {{"T", {20, 1, 0}, {}}};
  // The same bytes are read without and then with root motion, so a difference can only come from
  // that argument.
  for (int rm = 0; rm < 2; ++rm) {
    tp_animstream* s = Read(bafw::Write(src), rm);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->root_motion, rm);
    EXPECT_EQ(s->frames[0].root_pos.x, 0.0f);
    EXPECT_EQ(s->frames[0].root_angles.x, 0.0f);
    // 8 - 5 = 3: frame 0's root is taken away from every root, with or without root motion. The
    // angles go the same way, 0.75 - 0.5 = 0.25.
    EXPECT_FLOAT_EQ(s->frames[1].root_pos.x, 3.0f);
    EXPECT_FLOAT_EQ(s->frames[1].root_pos.y, 1.0f);
    EXPECT_FLOAT_EQ(s->frames[2].root_angles.x, 0.25f);
    for (int k = 0; k < 4; ++k) {
      ExpectNear(s, 0, k, {0, 0, 0});
      // With root motion the offsets are the body's own movement only.
      ExpectNear(s, 1, k, rm ? P3{0, 0, 0} : P3{3, 1, 0});
      ExpectNear(s, 2, k, rm ? P3{0, 0, 2} : P3{6, 1, 2});
    }
    // A track follows the points: with root motion it loses the root's movement of 11 - 5 = 6, so
    // 20 becomes 14.
    EXPECT_FLOAT_EQ(s->frames[2].track[0].pos.x, rm ? 14.0f : 20.0f);
    d3_ReleaseAnimStream(s, 1);
  }
}

TEST_F(AnimStreamTest, QuantisationStaysWithinOneStep) {
  bafw::Stream src;
  std::vector<P3> rest, moved;
  for (int k = 0; k < 200; ++k) {
    // The three axes get very different ranges: x swings by up to 30 either way, y by 0.01, and z
    // falls steadily. One step shared by all axes would be far too coarse for y.
    rest.push_back({float(k), float(k % 7), float(k % 13)});
    const float t = static_cast<float>(k);
    moved.push_back({rest[k][0] + std::sin(t) * 30.0f, rest[k][1] + std::cos(t * 0.7f) * 0.01f, rest[k][2] - t * 0.5f});
  }
  src.frames = {Frame(0, rest), Frame(4, moved)};
  tp_animstream* s = Read(bafw::Write(src));
  ASSERT_NE(s, nullptr);
  const d3_AnimFrame& f = s->frames[1];
  for (int k = 0; k < 200; ++k) {
    const tp_vec v = Offset(s, 1, k);
    const float got[3] = {v.x, v.y, v.z};
    for (int a = 0; a < 3; ++a) {
      const float want = moved[k][a] - rest[k][a];
      EXPECT_LE(std::fabs(got[a] - want), f.qstep[a] * 1.0001f + 1e-6f);
      // A decoded value may not fall below the frame's minimum, apart from rounding.
      EXPECT_GE(got[a], f.qmin[a] - 1e-6f);
    }
  }
  // The step is the range over 255.
  EXPECT_NEAR(f.qstep[2], 99.5f / 255.0f, 1e-4f);
  d3_ReleaseAnimStream(s, 1);
}

// The optional header tokens, built by hand in their order; what each file gives.
struct HeaderCase {
  const char* what;
  std::vector<uint8_t> header;  // after head and start token
  int frames;                   // frames that follow (2 points each); 0 = none expected
  // What the stream should hold after loading; tracks is the number kept, which can be lower than
  // the number in the file.
  int loop_start, loop_end, tracks;
};

std::vector<uint8_t> Header(std::initializer_list<std::pair<int, int32_t>> tokens) {
  bgfw::Bytes b;
  for (auto [tok, v] : tokens) {
    b.Tok(tok);
    // Tokens 51 and 36 are followed by a single byte, the others by an Int. With the wrong width
    // every later token would be read from the wrong place.
    if (tok == 51 || tok == 36)
      b.Byte(v);
    else
      b.Int(v);
  }
  return b.b;
}

// Writes head, start token, the given header, then the frames and the end token 47. The tracks
// argument must agree with the value of token 55 in the header, or the frames won't match what the
// header announces.
std::vector<uint8_t> HandFile(const std::vector<uint8_t>& header, int frames, int tracks) {
  bgfw::Bytes b;
  b.b = {'Z', 'B', 'A', 1};
  b.Tok(48).Int(7).Raw(header);
  for (int i = 0; i < frames; ++i) {
    b.Tok(24).Int(i).Tok(25).Int(2).Tok(33);
    // Point 1 takes floats 3, 4 and 5, so in frame i it lies at (3i, 4i, 5i). Frame 0 is all
    // zeros, which makes these the expected offsets too.
    for (int k = 0; k < 6; ++k) b.Float(float(i * k));
    b.Tok(40).Tok(49);
    // The root moves as well, but the test reads without root motion, so the point offsets keep
    // their full size.
    for (int k = 0; k < 6; ++k) b.Float(float(i));
    for (int t = 0; t < tracks; ++t) {
      b.Tok(56).Str("track" + std::to_string(t)).Tok(57).Float(float(t)).Float(0).Float(0);
      b.Tok(58).Float(0).Float(0).Float(0);
    }
  }
  b.Tok(47);
  return b.b;
}

TEST_F(AnimStreamTest, HeaderTokensDefaultsAndRejections) {
  // One above the version number that the "every token" case carries and that is accepted.
  const uint32_t too_new = 0xABCD0002u;
  // Without tokens 41 and 42 the loop covers the whole stream, 0 to 2 for three frames. Values
  // outside are pulled to the nearest frame, so -5 and 40 also give 0 and 2, and a reversed pair
  // 4, 1 becomes 1, 4.
  const HeaderCase cases[] = {
      {"frame count only", Header({{35, 3}}), 3, 0, 2, 0},
      {"every token", Header({{1, int32_t(0xABCD0001u)}, {35, 4}, {51, 1}, {36, 0}, {55, 1}, {54, 1}, {52, 2},
                              {53, 9}, {41, 1}, {42, 2}}),
       4, 1, 2, 1},
      {"loop end below start is swapped", Header({{35, 6}, {41, 4}, {42, 1}}), 6, 1, 4, 0},
      {"loop range clamped", Header({{35, 3}, {41, -5}, {42, 40}}), 3, 0, 2, 0},
      {"tracks beyond 4 are read and dropped", Header({{35, 3}, {55, 6}}), 3, 0, 2, 4},
      {"a later version is refused", Header({{1, int32_t(too_new)}, {35, 2}}), 0, 0, 0, 0},
      {"no frame count", Header({{51, 1}}), 0, 0, 0, 0},
      {"no frames", Header({{35, 0}}), 0, 0, 0, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_messages.clear();
    // The case that expects 4 tracks announces 6 in its header, so 6 must be written for each
    // frame.
    const int file_tracks = c.tracks == 4 ? 6 : c.tracks;
    // Files expected to be refused still get two good frames, so the refusal comes from the header
    // and not from absent frame data.
    const int frames = c.frames ? c.frames : 2;
    tp_animstream* s = Read(HandFile(c.header, frames, file_tracks));
    if (!c.frames) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frame_count, c.frames);
    EXPECT_EQ(s->point_count, 2);
    EXPECT_EQ(s->loop_start, c.loop_start);
    EXPECT_EQ(s->loop_end, c.loop_end);
    EXPECT_EQ(s->track_count, c.tracks);
    // Every frame was read in step: the last one's second point moved by 3 x (frames - 1).
    ExpectNear(s, c.frames - 1, 1, {3.0f * (c.frames - 1), 4.0f * (c.frames - 1), 5.0f * (c.frames - 1)});
    // Tracks are named from track0, so the fourth one kept must be track3; track4 and track5 may
    // not have replaced it.
    if (c.tracks == 4) {
      EXPECT_STREQ(s->track_name[3], "track3");
    }
    // The text after << is evaluated only when the check fails, so g_messages[0] isn't touched
    // while the list is empty.
    EXPECT_TRUE(g_messages.empty()) << g_messages[0];
    d3_ReleaseAnimStream(s, 1);
  }
  // Not an animation file at all.
  bgfw::Bytes b;
  b.b = {'Z', 'B', 'A', 1};
  // Token 46 stands where the accepted files have 48, so the file is turned away although a frame
  // count follows.
  b.Tok(46).Int(0).Tok(35).Int(2);
  EXPECT_EQ(Read(b.b), nullptr);
  EXPECT_EQ(d3_LoadBinaryAnimStream("animations/missing.baf", "m", 0), nullptr);
}

TEST_F(AnimStreamTest, TheFourReportsAndReadingGoesOn) {
  struct Case {
    const char* message;
    std::vector<uint8_t> file;
  };
  // Builds a three-frame file in which one argument at a time breaks the format: a point too many
  // in the last frame, or one closing token left out.
  auto base = [](int third_count, bool done_after_points, bool faces, bool done_after_faces, bool end) {
    bgfw::Bytes b;
    b.b = {'Z', 'B', 'A', 1};
    b.Tok(48).Int(0).Tok(35).Int(3);
    if (faces) b.Tok(36).Byte(1);
    for (int i = 0; i < 3; ++i) {
      const int n = i == 2 ? third_count : 2;
      b.Tok(24).Int(i).Tok(25).Int(n).Tok(33);
      // All points of frame i are (i, i, i), so in frame 2 each has moved by (2, 2, 2), whatever
      // the point count.
      for (int k = 0; k < 3 * n; ++k) b.Float(float(i));
      if (done_after_points) b.Tok(40);
      if (faces) {
        b.Tok(26).Int(1).Tok(34);
        for (int k = 0; k < 6; ++k) b.Float(0);
        if (done_after_faces) b.Tok(40);
      }
    }
    if (end) b.Tok(47);
    return b.b;
  };
  const Case cases[] = {
      {"Inconsistent number of vertices in d3_LoadBinaryAnimStream()", base(3, true, false, true, true)},
      {"Expected EXP_DONE in d3_LoadBinaryAnimStream(): ReadVertices", base(2, false, false, true, true)},
      {"Expected EXP_DONE in d3_LoadBinaryAnimStream(): ReadUVFaces", base(2, true, true, false, true)},
      {"Expected EXP_EOCHUNK in d3_LoadBinaryAnimStream(): EndOfFrameLoop", base(2, true, false, true, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    g_messages.clear();
    tp_animstream* s = Read(c.file);
    ASSERT_NE(s, nullptr);
    ASSERT_FALSE(g_messages.empty());
    // Only the first text is compared, since a token left out of all three frames may be reported
    // more than once.
    EXPECT_EQ(g_messages[0], c.message);
    EXPECT_EQ(s->frame_count, 3);
    EXPECT_EQ(s->point_count, 2);
    // The third frame's points were read (the extra one dropped).
    ExpectNear(s, 2, 1, {2, 2, 2});
    d3_ReleaseAnimStream(s, 1);
  }
}

TEST_F(AnimStreamTest, FilesThatAskForMoreThanTheyHoldAreRefused) {
  // The counts the file claims are separate from the points really written, so it can promise more
  // than it holds: 100000 vertices would need 300000 floats, and 9 are there.
  auto file = [](int32_t frames, int32_t count, int points_written, int32_t fixed = -1) {
    bgfw::Bytes b;
    b.b = {'Z', 'B', 'A', 1};
    b.Tok(48).Int(0).Tok(35).Int(frames);
    // -1 means that token 52 is left out, which is why the negative case uses -7.
    if (fixed != -1) b.Tok(52).Int(fixed);
    b.Tok(24).Int(0).Tok(25).Int(count).Tok(33);
    for (int k = 0; k < 3 * points_written; ++k) b.Float(1);
    b.Tok(40).Tok(47);
    return b.b;
  };
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"frame count past the end of the file", file(1000, 2, 2)},
      {"absurd frame count", file(0x7FFFFFFF, 2, 2)},
      {"vertices past the end of the file", file(1, 100000, 3)},
      {"negative vertex count", file(1, -4, 0)},
      {"fixed vertex count beyond any model", file(1, 2, 2, 1 << 20)},
      {"fixed vertex count that is negative", file(1, 2, 2, -7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_messages.clear();
    EXPECT_EQ(Read(c.bytes), nullptr);
    // One report per refused file. This is an ASSERT because the next line reads the first
    // element.
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_NE(g_messages[0].find("refused"), std::string::npos) << g_messages[0];
  }
  // A refusal may not leave a half-built stream in the list.
  EXPECT_EQ(d3_AnimStreams(), nullptr);
}

TEST_F(AnimStreamTest, OneFrameAndStandingTimesGetLengths) {
  bafw::Stream one;
  // With a single frame there is no gap to measure, so it counts as one unit, or 3 ticks; its time
  // of 7 plays no part.
  one.frames = {Frame(7, kRest)};
  tp_animstream* s = Read(bafw::Write(one));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->frames[0].duration, 3);  // one unit
  d3_ReleaseAnimStream(s, 1);
  bafw::Stream still;
  // The gaps are 0 and -2. Both come out as the least duration of 1 tick, and the last frame
  // repeats the one before it.
  still.frames = {Frame(4, kRest), Frame(4, kRest), Frame(2, kRest)};
  s = Read(bafw::Write(still));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->frames[0].duration, 1);  // 0 units
  EXPECT_EQ(s->frames[1].duration, 1);  // going back
  EXPECT_EQ(s->frames[2].duration, 1);
  d3_ReleaseAnimStream(s, 1);
}

// ---- the cache ---------------------------------------------------------------------

TEST_F(AnimStreamTest, FoundByNameWithoutRegardToCase) {
  tp_animstream* s = Cached("Gehen", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(d3_FindAnimStream("gEHEN"), s);
  // The whole name must match; a leading part isn't enough.
  EXPECT_EQ(d3_FindAnimStream("gehe"), nullptr);
  // A second load of the name takes the cached stream, file or not.
  fs::remove("gfx/animations/Gehen.baf");
  Mount();
  // With the file gone from disk and tree, this can succeed only from the cache. It must return
  // the same stream and add no second entry.
  EXPECT_EQ(d3_LoadAnimStream("Gehen.baf", "GEHEN", 0), s);
  EXPECT_EQ(d3_AnimStreams(), s);
  EXPECT_EQ(s->next, nullptr);
  // Each frame costs 192 bytes plus 6 for each of the 4 points, 216 in all; three frames and the
  // fixed 364 make 1012.
  EXPECT_EQ(d3_AnimStreamMemSize(s), (192 + 6 * 4) * 3 + 364);
  EXPECT_EQ(d3_AnimStreamMemSize(nullptr), -1);
}

TEST_F(AnimStreamTest, ReleaseKeepsStreamsWithinTheBudget) {
  tp_animstream* a = Cached("a", 2);
  tp_animstream* b = Cached("b", 2);
  ASSERT_TRUE(a && b);
  // Both streams have two frames of four points, so this is the size of b as well: 216 x 2 + 364 =
  // 796.
  const int32_t size = d3_AnimStreamMemSize(a);
  a->refs = 2;
  b->refs = 1;
  // A reference left: nothing else happens.
  d3_ReleaseAnimStream(a, 0);
  EXPECT_EQ(a->refs, 1);
  // The times of use are set by hand so that a is surely the older of the two.
  a->last_use = 1;
  b->last_use = 2;
  // b alone unreferenced, counted twice: fits in 2 x size.
  d3_AnimCacheBudget = 2 * size;
  d3_ReleaseAnimStream(b, 0);
  EXPECT_EQ(d3_FindAnimStream("b"), b);
  // a too: U = 2 size, + S = 3 size > budget; the purge frees the least
  // recently used unreferenced stream, a itself, and the release is done.
  d3_ReleaseAnimStream(a, 0);
  // The stream behind a has been freed and the pointer may no longer be used, so it is looked up
  // by name.
  EXPECT_EQ(d3_FindAnimStream("a"), nullptr);
  EXPECT_EQ(d3_FindAnimStream("b"), b);
  // Forced: gone at once.
  b->refs = 1;
  // The same release without force kept b in the cache above, under the same budget; only the 1
  // makes it go.
  d3_ReleaseAnimStream(b, 1);
  EXPECT_EQ(d3_AnimStreams(), nullptr);
}

TEST_F(AnimStreamTest, AStreamBiggerThanTheBudgetIsFreed) {
  tp_animstream* a = Cached("a", 4);
  ASSERT_NE(a, nullptr);
  a->refs = 1;
  // One byte short of the stream's own size, so it can't be kept even when the cache holds nothing
  // else.
  d3_AnimCacheBudget = d3_AnimStreamMemSize(a) - 1;
  d3_ReleaseAnimStream(a, 0);
  EXPECT_EQ(d3_AnimStreams(), nullptr);
}

TEST_F(AnimStreamTest, PurgeFreesTheLeastRecentlyUsedFirst) {
  tp_animstream* s[4] = {Cached("s0", 2), Cached("s1", 2), Cached("s2", 2), Cached("s3", 2)};
  const int32_t size = d3_AnimStreamMemSize(s[0]);
  // s1 and s3 share the oldest time and s2 is the newest, so the order of loading alone doesn't
  // decide who goes.
  const uint32_t used[4] = {5, 3, 9, 3};
  for (int i = 0; i < 4; ++i) s[i]->last_use = used[i];
  // Room for two: U = 4 size; the two oldest go, of the equal ones the later first.
  EXPECT_TRUE(d3_PurgeAnimStreams(2 * size, 4 * size));
  EXPECT_EQ(d3_FindAnimStream("s3"), nullptr);
  EXPECT_EQ(d3_FindAnimStream("s1"), nullptr);
  EXPECT_NE(d3_FindAnimStream("s0"), nullptr);
  EXPECT_NE(d3_FindAnimStream("s2"), nullptr);
  // Referenced streams stay: no room can be made.
  s[0]->refs = s[2]->refs = 1;
  // Both streams still cached are referenced now, so nothing can be freed and the call must report
  // failure instead of dropping one in use.
  EXPECT_FALSE(d3_PurgeAnimStreams(0, size));
  EXPECT_FALSE(d3_PurgeAnimStreams(-1, 0));
  EXPECT_TRUE(d3_PurgeAnimStreams(0, 0));
  EXPECT_NE(d3_FindAnimStream("s0"), nullptr);
}

// ---- normals, bounds, morphs ----------------------------------------------------------

// A model record of its own: a flat square of two triangles in the x-y plane.
struct FlatModel {
  // s points at the arrays of this same object. A copy would still point at the original's arrays,
  // so use the object in place and keep it alive while s is in use.
  tp_stockobject s{};
  tp_vec pos[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  FlatModel() {
    s.point_count = 4;
    s.poly_count = 2;
    s.positions = pos;
    s.indices = idx;
    s.radius = std::sqrt(200.0f);
  }
};

// lift raises the two points at y 10, so both triangles stay in one plane and shared points have a
// single normal. A lift of 10 over a depth of 10 tilts the square by 45 degrees.
std::vector<P3> FlatPoints(float lift) {
  return {{0, 0, 0}, {10, 0, 0}, {10, 10, lift}, {0, 10, lift}};
}

TEST_F(AnimStreamTest, NormalsAndBoundsOnTheModel) {
  FlatModel m;
  bafw::Stream src;
  src.frames = {Frame(0, FlatPoints(0)), Frame(1, FlatPoints(10)), Frame(2, Moved(FlatPoints(0), {0, 0, -4}))};
  tp_animstream* s = Read(bafw::Write(src));
  ASSERT_NE(s, nullptr);
  CalculateAnimNormals(s, &m.s);
  EXPECT_EQ(s->normals_made, 1);
  // Frame 0: flat, every normal along z: bytes (127, 127, 255).
  for (int k = 0; k < 4; ++k) {
    // A component from -1 to 1 is stored as (n + 1) x 127.5 with the fraction cut off: 0 gives
    // 127.5 and so 127, 1 gives 255.
    EXPECT_EQ(s->frames[0].normals[3 * k], 127);
    EXPECT_EQ(s->frames[0].normals[3 * k + 1], 127);
    EXPECT_EQ(s->frames[0].normals[3 * k + 2], 255);
  }
  // Frame 1: the square tilted about x by 45 degrees: normal (0, -0.707, 0.707).
  tp_vec n{0, 0, 0};
  const tp_vec a{0, 0, 0}, b{10, 0, 0}, c{10, 10, 10};
  d3_TriangleNormal(&a, &b, &c, &n);
  // With y at -0.707 the byte is 0.293 x 127.5 = 37, and with z at 0.707 it is 217.
  EXPECT_EQ(s->frames[1].normals[0 * 3 + 1], static_cast<uint8_t>((n.y + 1.0f) * 127.5f));
  EXPECT_EQ(s->frames[1].normals[0 * 3 + 2], static_cast<uint8_t>((n.z + 1.0f) * 127.5f));
  // Radius differences: the model's radius minus the farthest point.
  EXPECT_NEAR(s->frames[0].radius_diff, 0.0f, 1e-4f);
  // The raised corner (10, 10, 10) lies sqrt(300) = 17.32 from the origin, beyond the model's
  // 14.14, so the difference is negative, about -3.18.
  EXPECT_NEAR(s->frames[1].radius_diff, std::sqrt(200.0f) - std::sqrt(300.0f), 0.05f);
  // Boxes cover the frames before and after: frame 0 reaches up to z 10 and down to -4.
  EXPECT_NEAR(s->frames[0].box[2], 0.0f, 0.05f);  // frame 2 is not a neighbour of frame 0
  EXPECT_NEAR(s->frames[0].box[5], 10.0f, 0.05f);
  // Entries 0 to 2 are the low corner and 3 to 5 the high one. Frame 1 itself never goes below z
  // 0; the -4 comes from frame 2, which in turn gets its high z of 10 from frame 1.
  EXPECT_NEAR(s->frames[1].box[2], -4.0f, 0.05f);
  EXPECT_NEAR(s->frames[2].box[5], 10.0f, 0.05f);
  EXPECT_NEAR(s->frames[2].box[3], 10.0f, 0.05f);
  // Once only: a second model is not measured.
  FlatModel other;
  // A corner at z 100 would show in the boxes if the second call measured again.
  other.pos[2].z = 100;
  CalculateAnimNormals(s, &other.s);
  EXPECT_NEAR(s->frames[0].box[5], 10.0f, 0.05f);
  d3_ReleaseAnimStream(s, 1);
}

TEST_F(AnimStreamTest, MorphStreams) {
  FlatModel base, target;
  // Point 2 moves from (10, 10, 0) to (12, 12, 3), so the morph has to end with an offset of (2,
  // 2, 3) there and 0 elsewhere.
  target.pos[2] = tp_vec{12, 12, 3};
  // The link bears the name of the source's track, which lets the morph find where that track
  // ends.
  target.s.link_count = 1;
  std::snprintf(target.s.link[0].name, 64, "%s", "d3_Head");
  target.s.link[0].pos = tp_vec{1, 2, 3};
  bafw::Stream src;
  src.frames = {Frame(0, FlatPoints(0)), Frame(1, FlatPoints(10), {0, 4, 0})};
  src.frames[1].tracks = {{"d3_Head", {7, 7, 7}, {}}};
  Put("src.baf", bafw::Write(src));
  tp_animstream* source = d3_LoadAnimStream("src.baf", "src", 1);
  ASSERT_NE(source, nullptr);
  // To a target model.
  tp_animstream* m = CreateMorphAnim(&base.s, source, 1, &target.s, nullptr, 0, "morph", 5);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(d3_FindAnimStream("morph"), m);
  EXPECT_EQ(m->frame_count, 2);
  EXPECT_EQ(m->root_motion, 1);
  // The last argument is the length in units: 5 units at 3 ticks are 15, and the second frame
  // stands at time 5.
  EXPECT_EQ(m->frames[0].duration, 15);
  EXPECT_EQ(m->frames[1].duration, 15);
  EXPECT_EQ(m->frames[1].time, 5);
  EXPECT_FLOAT_EQ(m->frames[0].root_pos.y, 4.0f);
  for (int k = 0; k < 4; ++k) {
    const tp_vec want = Offset(source, 1, k), got = Offset(m, 0, k);
    // Compared exactly, not within a step: the morph's first frame must decode to the same z as
    // the source frame it starts from.
    EXPECT_EQ(got.z, want.z);
  }
  ExpectNear(m, 1, 2, {2, 2, 3});
  ExpectNear(m, 1, 0, {0, 0, 0});
  EXPECT_STREQ(m->track_name[0], "d3_Head");
  // The start comes from the source's track. The root moved only in y, so the x of 7 loses 0; the
  // end below is the x of the target's link.
  EXPECT_FLOAT_EQ(m->frames[0].track[0].pos.x, 7.0f - 0.0f);
  EXPECT_FLOAT_EQ(m->frames[1].track[0].pos.x, 1.0f);
  // To another stream's frame: its offsets and tracks.
  tp_animstream* back = CreateMorphAnim(&base.s, m, 1, nullptr, source, 0, "back", 2);
  ASSERT_NE(back, nullptr);
  // This one runs the other way: it starts on the last frame of the first morph, already in the
  // target's shape, and ends at rest on the source's frame 0.
  ExpectNear(back, 0, 2, {2, 2, 3});
  ExpectNear(back, 1, 2, {0, 0, 0});
  EXPECT_FLOAT_EQ(back->frames[1].track[0].pos.x, source->frames[0].track[0].pos.x);
  // Refused: duration 1, frames out of range, models or streams of another point count.
  FlatModel small;
  small.s.point_count = 3;
  // A bad value each time: duration 1, frame 2 of a stream with two, frame -1, no target at all,
  // then a base and a target model with 3 points against 4.
  EXPECT_EQ(CreateMorphAnim(&base.s, source, 1, &target.s, nullptr, 0, "x", 1), nullptr);
  EXPECT_EQ(CreateMorphAnim(&base.s, source, 2, &target.s, nullptr, 0, "x", 5), nullptr);
  EXPECT_EQ(CreateMorphAnim(&base.s, source, 0, nullptr, source, -1, "x", 5), nullptr);
  EXPECT_EQ(CreateMorphAnim(&base.s, source, 0, nullptr, nullptr, 0, "x", 5), nullptr);
  EXPECT_EQ(CreateMorphAnim(&small.s, source, 0, &target.s, nullptr, 0, "x", 5), nullptr);
  EXPECT_EQ(CreateMorphAnim(&base.s, source, 0, &small.s, nullptr, 0, "x", 5), nullptr);
  // None of the refused calls may have left a stream under its name.
  EXPECT_EQ(d3_FindAnimStream("x"), nullptr);
}

}  // namespace
