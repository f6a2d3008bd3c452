// Animation slots and the per-object update (attaching, passes, fades,
// ping-pong, backwards, seeking, root motion, stopping at a target,
// carrying, tracks and linked children), the vertices of animated meshes
// and the services; the sample walk on the sample figure.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../tools/mkbaf/baf_write.h"
#include "d3_anim.h"
#include "d3_fixture.h"
#include "d3_io.h"
#include "tb.h"
#include "vfs.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

using P3 = bafw::P3;
constexpr float kPi = 3.14159265f;

// A square of 4 points, two triangles; point 2's corners have two UVs, so
// it makes two expanded vertices.
const std::vector<tp_vec> kSquare = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};

tp_stockobject* AddModel(const char* name, const std::vector<tp_vec>& pts, bool expanded,
                         const char* link = nullptr, tp_vec link_pos = {0, 0, 0}) {
  auto* s = static_cast<tp_stockobject*>(m_alloc_debug(sizeof(tp_stockobject), "test:model"));
  std::snprintf(s->name, sizeof s->name, "%s", name);
  const int P = static_cast<int>(pts.size());
  s->point_count = P;
  s->poly_count = 2;
  auto* p = static_cast<d3_ModelPoint*>(m_alloc_debug(sizeof(d3_ModelPoint) * (P + 8), "test:model"));
  auto* q = static_cast<d3_ModelPoly*>(m_alloc_debug(sizeof(d3_ModelPoly) * 2, "test:model"));
  for (int i = 0; i < P; ++i) p[i].pos = pts[i];
  const int tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
  const float uv[2][6] = {{0, 0, 1, 0, 1, 1}, {0, 0, 0.5f, 0.5f, 0, 1}};
  for (int f = 0; f < 2; ++f) {
    for (int k = 0; k < 3; ++k) q[f].index[k] = tri[f][k];
    for (int k = 0; k < 6; ++k) q[f].uv[k] = uv[f][k];
    q[f].texture = -1;
    q[f].material = 0;
  }
  s->points = p;
  s->polys = q;
  s->texture_count = 1;
  s->texset_count = 1;
  s->textures = static_cast<tp_texture**>(m_alloc_debug(sizeof(tp_texture*), "test:model"));
  s->flags = expanded ? D3SO_EXPANDED : 0;
  if (link) {
    s->link_count = 1;
    std::snprintf(s->link[0].name, 64, "%s", link);
    s->link[0].pos = link_pos;
    s->link[0].angles = tp_vec{0, 0.5f, 0};
  }
  d3_PrepareStockMesh(s, 1);
  return d3_AddStockObject(s);
}

// Frames of the square: frame i at time i moves every point by offset(i), root root(i).
bafw::Stream Frames(int n, P3 offset_step, P3 root_step, int loop_start = -1, int loop_end = -1) {
  bafw::Stream s;
  s.loop_start = loop_start;
  s.loop_end = loop_end;
  for (int i = 0; i < n; ++i) {
    bafw::Frame f;
    f.time = i;
    std::vector<P3> pts;
    for (const tp_vec& v : kSquare)
      pts.push_back({v.x + offset_step[0] * i, v.y + offset_step[1] * i, v.z + offset_step[2] * i});
    f.meshes = {pts};
    f.root = {root_step[0] * i, root_step[1] * i, root_step[2] * i};
    s.frames.push_back(f);
  }
  return s;
}

class Anim : public D3Test {
 protected:
  void SetUp() override {
    // As the engine fixture, with room in the allocator's books for the models and streams.
    DdTest::SetUp();
    ASSERT_EQ(m_GetTotals().cur_blocks, 0);
    m_init(4096);
    d3_Svc = d3_Services{};
    const tp_d3openparams p = d3_fixture::Params();
    ASSERT_TRUE(d3_Open(&p));
    d3_CreateCameras();
    fs::create_directories("gfx/animations");
    ASSERT_EQ(vfs_init("gfx", 0), 1);
    tb_Ticks.store(1000);
    model = AddModel("square", kSquare, true, "d3_RightHand", tp_vec{1, 2, 3});
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->expanded_uv, nullptr);
    o = d3_fixture::AddModelObject("square", tp_vec{0, 0, 0});
    ASSERT_NE(o, nullptr);
    mi = &o->draw->inst[0];
  }
  void TearDown() override {
    d3_Close();
    vfs_exit(0);
    // Streams, models and objects all went with the engine.
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
    D3Test::TearDown();
  }
  tp_animstream* Load(const std::string& name, const bafw::Stream& s, int root_motion = 0) {
    const std::vector<uint8_t> b = bafw::Write(s);
    std::ofstream("gfx/animations/" + name + ".baf", std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    vfs_exit(0);
    EXPECT_EQ(vfs_init("gfx", 0), 1);
    return d3_LoadAnimStream((name + ".baf").c_str(), name.c_str(), root_motion);
  }
  // Advances the engine's time and runs the object's update.
  void Step(int ticks, tp_d3object* x = nullptr) {
    tb_Ticks.fetch_add(static_cast<uint32_t>(ticks));
    d3_AnimateObject(x ? x : o, tb_Ticks.load());
  }
  // The composed x of point 0 (the square's offsets move every point alike).
  float OffsetX() {
    std::vector<tp_vec> pos(4), nrm(4);
    d3_ComposeAnimPoints(mi, pos.data(), nrm.data());
    return pos[0].x;
  }
  tp_stockobject* model = nullptr;
  tp_d3object* o = nullptr;
  tp_meshinstance* mi = nullptr;
};

constexpr int32_t kRun = D3AC_RUNNING;

// ---- attaching and detaching ---------------------------------------------------------------

TEST_F(Anim, AttachFillsASlotAndRefusesWhatCannotPlay) {
  tp_animstream* s = Load("walk", Frames(5, {1, 0, 0}, {10, 0, 0}));
  ASSERT_NE(s, nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "WALK", 1, 1, kRun | D3AC_REACHED | D3AC_CARRYING);
  ASSERT_EQ(a, &mi->anim[0]);
  EXPECT_EQ(mi->animated, 1);
  EXPECT_EQ(s->refs, 1);
  EXPECT_EQ(a->stream, s);
  EXPECT_EQ(a->weight, 1.0f);
  EXPECT_EQ(a->speed, 1.0f);
  EXPECT_EQ(a->frame, 0);
  EXPECT_EQ(a->next_frame, 1);
  EXPECT_EQ(a->carry_start, -1);
  EXPECT_EQ(a->mode, 1 | D3AM_LASTPASS);  // one pass left: the last
  EXPECT_EQ(a->control, kRun | D3AC_STARTED);
  EXPECT_EQ(s->normals_made, 1);
  EXPECT_NE(model->expanded_mesh, 0u);
  EXPECT_EQ(o->update_time, 1000u);
  EXPECT_EQ(d3_AttachAnim(mi, "walk", 0, 0, kRun), &mi->anim[1]);
  EXPECT_EQ(d3_AttachAnim(mi, "walk", 0, 0, kRun), &mi->anim[2]);
  EXPECT_EQ(d3_AttachAnim(mi, "walk", 0, 0, kRun), nullptr);  // a fourth
  EXPECT_EQ(s->refs, 3);
  // Another point count, or no such stream.
  bafw::Stream three = Frames(2, {1, 0, 0}, {0, 0, 0});
  for (auto& f : three.frames) f.meshes[0].pop_back();
  ASSERT_NE(Load("three", three), nullptr);
  d3_DetachAnim(mi, "walk");
  EXPECT_EQ(d3_AttachAnim(mi, "three", 0, 0, kRun), nullptr);
  EXPECT_EQ(d3_AttachAnim(mi, "none", 0, 0, kRun), nullptr);
  EXPECT_EQ(mi->animated, 0);
}

TEST_F(Anim, DetachByNameStopsEverySlotOfThatStream) {
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {0, 0, 0})), nullptr);
  ASSERT_NE(Load("wave", Frames(3, {0, 1, 0}, {0, 0, 0})), nullptr);
  d3_AttachAnim(mi, "walk", 0, 0, kRun);
  d3_AttachAnim(mi, "wave", 0, 0, kRun);
  d3_AttachAnim(mi, "walk", 0, 0, kRun);
  d3_DetachAnim(mi, "Walk");
  EXPECT_EQ(mi->anim[0].stream, nullptr);
  EXPECT_EQ(mi->anim[2].stream, nullptr);
  ASSERT_NE(mi->anim[1].stream, nullptr);
  EXPECT_EQ(mi->animated, 1);
  EXPECT_EQ(d3_FindAnimStream("walk")->refs, 0);  // kept in the cache
  // Detached by its own name: the slot goes and the stream is let go.
  d3_DetachAnim(mi, mi->anim[1].stream->name);
  EXPECT_EQ(mi->animated, 0);
  // Paused slots do not move; resumed ones go on from now.
  d3_AttachAnim(mi, "walk", 0, 0, kRun);
  d3_PauseAnim(mi, "walk");
  Step(4);
  EXPECT_EQ(mi->anim[0].tick, 0);
  d3_ResumeAnim(mi, "walk", 1);
  EXPECT_EQ(o->update_time, tb_Ticks.load());
  Step(2);
  EXPECT_EQ(mi->anim[0].tick, 2);
}

// ---- passes, fades, directions ---------------------------------------------------------------

TEST_F(Anim, OnePassPlaysOnceThenStopsOrStaysEnded) {
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {10, 0, 0}, 0, 2)), nullptr);
  for (int keep = 0; keep < 2; ++keep) {
    SCOPED_TRACE(keep);
    d3_SetObjectPosXYZ(o, 0, 0, 0);
    d3_AnimSlot* a = d3_AttachAnim(mi, "walk", 1 | (keep ? D3AM_KEEP : 0), 1, kRun);
    ASSERT_NE(a, nullptr);
    // The last pass runs to the last frame (beyond the loop end): 5 frames of 3 ticks.
    Step(12);
    EXPECT_EQ(a->frame, 4);
    EXPECT_NE(a->control & kRun, 0);
    Step(3);
    if (keep) {
      EXPECT_EQ(a->stream, d3_FindAnimStream("walk"));
      EXPECT_EQ(a->control & kRun, 0);
      EXPECT_NE(a->mode & D3AM_ENDED, 0);
      EXPECT_EQ(a->frame, 4);
      EXPECT_FLOAT_EQ(OffsetX(), 4.0f);  // shows the last frame
      EXPECT_EQ(o->pos.x, 0.0f);
      Step(10);
      EXPECT_EQ(a->frame, 4);
      d3_DetachAnim(mi, "walk");
    } else {
      // Stopped and freed; the object moved by the whole root travel, as the
      // mesh falls back to its rest pose.
      EXPECT_EQ(mi->anim[0].stream, nullptr);
      EXPECT_EQ(mi->animated, 0);
      EXPECT_NEAR(o->pos.x, 40.0f, 1e-4f);
    }
  }
}

TEST_F(Anim, AFadeToZeroStopsTheSlotAtItsEnd) {
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {0, 0, 0})), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "walk", 0, 0, kRun);
  const int32_t now = static_cast<int32_t>(tb_Ticks.load());
  a->fade_start = now;
  a->fade_end = now + 10;
  a->fade_from = 1.0f;
  a->fade_to = 0.0f;
  Step(4);
  EXPECT_NEAR(a->weight, 0.6f, 1e-5f);
  Step(5);
  EXPECT_NEAR(a->weight, 0.1f, 1e-5f);
  Step(1);
  EXPECT_EQ(mi->anim[0].stream, nullptr);
  EXPECT_EQ(mi->animated, 0);
}

TEST_F(Anim, PingPongTurnsAtBothEndsAndCountsThePasses) {
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {0, 0, 0})), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "walk", D3AM_PINGPONG, 0, kRun);
  // Up over 12 ticks, down over 12: a triangle between offsets 0 and 4.
  const float want[] = {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 3, 4, 3};
  for (int i = 0; i < 14; ++i) {
    EXPECT_NEAR(OffsetX(), want[i], 1e-4f) << "tick " << 3 * i;
    Step(3);
  }
  d3_DetachAnim(mi, "walk");
  // 3 passes with a turn at each end: the second turn starts the last pass,
  // which runs up to the last frame and ends there.
  a = d3_AttachAnim(mi, "walk", 3 | D3AM_PINGPONG | D3AM_KEEP, 0, kRun);
  Step(15);
  EXPECT_EQ(a->mode & D3AM_PASSES, 2);
  EXPECT_NE(a->mode & D3AM_BACKWARDS, 0);
  Step(10);
  EXPECT_EQ(a->mode & D3AM_PASSES, 1);
  EXPECT_NE(a->mode & D3AM_LASTPASS, 0);
  EXPECT_EQ(a->mode & D3AM_BACKWARDS, 0);
  Step(13);
  EXPECT_NE(a->control & kRun, 0);
  Step(1);
  EXPECT_EQ(a->control & kRun, 0);
  EXPECT_NE(a->mode & D3AM_ENDED, 0);
  EXPECT_FLOAT_EQ(OffsetX(), 4.0f);
}

TEST_F(Anim, BackwardsStartsAtTheLastFrameAndWrapsToTheEnd) {
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {0, 0, 0})), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "walk", D3AM_BACKWARDS, 0, kRun);
  EXPECT_EQ(a->frame, 4);
  EXPECT_EQ(a->next_frame, 3);
  EXPECT_EQ(a->tick, 2);
  EXPECT_NEAR(OffsetX(), 3.0f + 2.0f / 3.0f, 1e-4f);
  Step(9);
  EXPECT_EQ(a->frame, 1);
  EXPECT_NEAR(OffsetX(), 2.0f / 3.0f, 1e-4f);
  Step(2);
  EXPECT_NEAR(OffsetX(), 0.0f, 1e-4f);
  Step(1);  // past the loop start: from the range end again
  EXPECT_EQ(a->frame, 4);
  EXPECT_NEAR(OffsetX(), 3.0f + 2.0f / 3.0f, 1e-4f);
}

TEST_F(Anim, SeekingLandsInTheLoop) {
  ASSERT_NE(Load("walk", Frames(6, {1, 0, 0}, {0, 0, 0}, 1, 4)), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "walk", 0, 0, kRun);
  const struct {
    int ask, frame, tick, next;
  } cases[] = {{2, 2, 0, 3}, {9, 3, 2, 4}, {4, 3, 2, 4}, {-1, 3, 2, 4}, {3, 3, 2, 4}, {0, 0, 0, 1}};
  for (const auto& c : cases) {
    d3_SetAnimFrame(o, a, c.ask);
    EXPECT_EQ(a->frame, c.frame) << c.ask;
    EXPECT_EQ(a->tick, c.tick) << c.ask;
    EXPECT_EQ(a->next_frame, c.next) << c.ask;
  }
  // A one-frame stream plays without a frame -1 or 1.
  bafw::Stream one = Frames(1, {0, 0, 0}, {0, 0, 0});
  ASSERT_NE(Load("one", one), nullptr);
  d3_DetachAnim(mi, "walk");
  a = d3_AttachAnim(mi, "one", D3AM_BACKWARDS, 1, kRun);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->next_frame, 0);
  d3_SetAnimFrame(o, a, 5);
  EXPECT_EQ(a->frame, 0);
  for (int i = 0; i < 10; ++i) Step(2);
  EXPECT_EQ(a->frame, 0);
  EXPECT_EQ(a->next_frame, 0);
}

// ---- root motion ---------------------------------------------------------------------------------

TEST_F(Anim, EachWrapMovesTheObjectByAPasssRootTravel) {
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {10, 0, 0}, 0, 3)), nullptr);
  d3_SetObjectAngleXYZ(o, 0, kPi / 2, 0);
  d3_AttachAnim(mi, "walk", 0, 1, kRun);
  Step(11);
  EXPECT_EQ(o->pos.x, 0.0f);
  Step(1);
  // Root of frame 3 minus frame 0, turned by the object's rotation.
  const tp_vec want{30 * o->rot.m[0], 30 * o->rot.m[1], 30 * o->rot.m[2]};
  EXPECT_NEAR(o->pos.x, want.x, 1e-3f);
  EXPECT_NEAR(o->pos.z, want.z, 1e-3f);
  EXPECT_GT(std::fabs(want.z), 29.0f);
  Step(12);
  EXPECT_NEAR(o->pos.z, 2 * want.z, 1e-3f);
}

TEST_F(Anim, RootMotionIsContinuousAcrossWraps) {
  // Loop 0-3 of 5 frames: frame 4 gives frame 3 its step, so the motion goes on evenly.
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {10, 0, 0}, 0, 3), 1), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "walk", 0, 1, kRun);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ref_frame, 0);
  int t = 0;
  for (int step : {1, 2, 5, 1, 3, 7, 4, 1, 1, 9, 2}) {
    Step(step);
    t += step;
    EXPECT_NEAR(o->pos.x, 10.0f * t / 3.0f, 1e-3f) << "tick " << t;
  }
  // The mesh shows the body without its travel.
  d3_SetAnimFrame(o, a, 1);
  EXPECT_NEAR(OffsetX(), 1.0f - 10.0f, 0.1f);
  // Predicted: where the object stands at a frame and tick.
  const tp_vec p = d3_PredictAnimPosition(o, a, a->frame, 3);
  EXPECT_NEAR(p.x - o->pos.x, 10.0f * (a->frame * 3 + 3 - (a->ref_frame * 3 + a->ref_tick)) / 3.0f, 1e-3f);
}

TEST_F(Anim, StopsWhereTheTargetIsReached) {
  ASSERT_NE(Load("walk", Frames(5, {1, 0, 0}, {10, 0, 0}, 0, 3), 1), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "walk", D3AM_KEEP, 1, kRun | D3AC_STOPATTARGET);
  a->target = tp_vec{25, 0, 0};
  a->tolerance = 2.0f;
  for (int i = 0; i < 12 && (a->control & kRun); ++i) Step(1);
  EXPECT_EQ(a->control & kRun, 0);
  EXPECT_NE(a->control & D3AC_REACHED, 0);
  EXPECT_NE(a->mode & D3AM_ENDED, 0);
  EXPECT_LT(std::fabs(o->pos.x - 25.0f), 2.0f);
  const float x = o->pos.x;
  Step(5);
  EXPECT_EQ(o->pos.x, x);
}

// ---- carrying, tracks, children ----------------------------------------------------------------------

TEST_F(Anim, CarriedObjectFollowsTheTrackBetweenItsFrames) {
  bafw::Stream s = Frames(5, {0, 0, 0}, {0, 0, 0});
  for (int i = 0; i < 5; ++i) s.frames[i].tracks = {{"grip", {0, 5.0f * i, 0}, {}}};
  ASSERT_NE(Load("lift", s), nullptr);
  tp_d3object* box = d3_fixture::AddModelObject("square", tp_vec{100, 0, 0});
  d3_AnimSlot* a = d3_AttachAnim(mi, "lift", 0, 0, kRun);
  a->carried = box;
  a->carry_start = 1;
  a->carry_end = 3;
  a->carry_track = 0;
  Step(2);
  EXPECT_EQ(a->control & D3AC_CARRYING, 0);
  EXPECT_EQ(box->pos.y, 0.0f);
  Step(1);  // frame 1
  EXPECT_NE(a->control & D3AC_CARRYING, 0);
  EXPECT_EQ(a->carry_base.x, 100.0f);
  Step(3);  // frame 2: the track 5 further than at the carry start
  EXPECT_NEAR(box->pos.y, -5.0f, 1e-4f);
  Step(2);
  EXPECT_NEAR(box->pos.y, -5.0f - 10.0f / 3.0f, 1e-4f);
  Step(1);  // frame 3: the carry ends
  EXPECT_EQ(a->control & D3AC_CARRYING, 0);
  EXPECT_EQ(a->carried, nullptr);
  EXPECT_EQ(a->carry_start, -1);
  EXPECT_NEAR(box->pos.y, -5.0f - 10.0f / 3.0f, 1e-4f);
}

TEST_F(Anim, ChildrenFollowTracksOrSitAtLinkPoints) {
  tp_d3object* hand = SpawnObject(D3_MESH, "hand");
  d3_AttachModel(hand, nullptr, "square");
  d3_AttachChild(o, hand);
  ASSERT_TRUE(d3_SetObjectLink(hand, "d3_RightHand"));
  // Without animation: at the link point.
  EXPECT_EQ(hand->pos.x, 1.0f);
  EXPECT_EQ(hand->pos.z, 3.0f);
  EXPECT_NEAR(hand->angles.y, 0.5f, 1e-5f);
  bafw::Stream s = Frames(3, {0, 0, 0}, {0, 0, 0});
  for (int i = 0; i < 3; ++i) s.frames[i].tracks = {{"d3_RightHand", {0, 10.0f * i, 0}, {0, 0.1f * i, 0}}};
  ASSERT_NE(Load("reach", s), nullptr);
  bafw::Stream still = Frames(2, {0, 0, 0}, {0, 0, 0});
  for (auto& f : still.frames) f.tracks = {{"d3_RightHand", {0, 0, 20}, {}}};
  ASSERT_NE(Load("still", still), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "reach", 0, 0, kRun);
  EXPECT_EQ(a->track_map[0], 0);
  EXPECT_EQ(a->track_map[1], 255);
  EXPECT_NEAR(hand->pos.x, 0.0f, 1e-5f);
  EXPECT_NEAR(hand->pos.y, 0.0f, 1e-5f);
  Step(4);
  EXPECT_NEAR(hand->pos.y, 10.0f + 10.0f / 3.0f, 1e-4f);
  EXPECT_NEAR(hand->angles.y, 0.1f + 0.1f / 3.0f, 1e-3f);
  // Two slots of half weight: the first from the link point, the second added, averaged.
  d3_AttachAnim(mi, "still", 0, 0, kRun);
  mi->anim[0].weight = mi->anim[1].weight = 0.5f;
  Step(0);
  d3_UpdateAnimSubObjects(o);
  const float y1 = 10.0f + 10.0f / 3.0f;
  EXPECT_NEAR(hand->pos.x, (1.0f + 0.5f * (0.0f - 1.0f) + 0.0f) / 2, 1e-4f);
  EXPECT_NEAR(hand->pos.y, (2.0f + 0.5f * (y1 - 2.0f) + 0.0f) / 2, 1e-4f);
  EXPECT_NEAR(hand->pos.z, (3.0f + 0.5f * (0.0f - 3.0f) + 0.5f * 20.0f) / 2, 1e-4f);
  // Stopped: back at the link point.
  d3_DetachAnim(mi, "reach");
  d3_DetachAnim(mi, "still");
  EXPECT_EQ(hand->pos.x, 1.0f);
  EXPECT_EQ(hand->pos.y, 2.0f);
}

// ---- vertices ------------------------------------------------------------------------------------------

TEST_F(Anim, ComposedPointsFollowTheSlots) {
  ASSERT_NE(Load("a", Frames(5, {1, 0, 0}, {0, 0, 0})), nullptr);
  ASSERT_NE(Load("b", Frames(5, {0, 2, 0}, {0, 0, 0})), nullptr);
  d3_AnimSlot* a = d3_AttachAnim(mi, "a", 0, 0, kRun);
  d3_SetAnimFrame(o, a, 2);
  std::vector<tp_vec> pos(4), nrm(4);
  d3_ComposeAnimPoints(mi, pos.data(), nrm.data());
  for (int k = 0; k < 4; ++k) {
    tp_vec off;
    d3_DecodeAnimOffset(&a->stream->frames[2], k, &off);
    EXPECT_FLOAT_EQ(pos[k].x, kSquare[k].x + off.x);
    EXPECT_FLOAT_EQ(pos[k].y, kSquare[k].y + off.y);
    // The flat square faces along -z or +z; the normal is unit length.
    EXPECT_NEAR(std::fabs(nrm[k].z), 1.0f, 0.01f);
  }
  // Two slots at half weight: the mean of their offsets (2, 0, 0) and (0, 4, 0).
  d3_AnimSlot* b = d3_AttachAnim(mi, "b", 0, 0, kRun);
  d3_SetAnimFrame(o, b, 2);
  a->weight = b->weight = 0.5f;
  d3_ComposeAnimPoints(mi, pos.data(), nrm.data());
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(pos[k].x, kSquare[k].x + 1.0f, 0.01f);
    EXPECT_NEAR(pos[k].y, kSquare[k].y + 2.0f, 0.01f);
  }
  // The dominant slot: the heavier, the later on a tie; none without weight.
  EXPECT_EQ(d3_DominantSlot(mi), b);
  a->weight = 0.7f;
  EXPECT_EQ(d3_DominantSlot(mi), a);
  a->weight = b->weight = 0.0f;
  EXPECT_EQ(d3_DominantSlot(mi), nullptr);
}

TEST_F(Anim, TheDrawMeshOfAnExpandedModelIsFilledAStaticOneIsKept) {
  ASSERT_NE(Load("a", Frames(4, {1, 0, 2}, {0, 0, 0})), nullptr);
  EXPECT_EQ(d3_GetDrawMesh(mi, nullptr), model->mesh);  // not animated
  d3_AnimSlot* a = d3_AttachAnim(mi, "a", 0, 0, kRun);
  d3_SetAnimFrame(o, a, 1);
  float radius = 99.0f;
  const uint32_t m = d3_GetDrawMesh(mi, &radius);
  ASSERT_EQ(m, model->expanded_mesh);
  ASSERT_NE(m, model->mesh);
  EXPECT_FLOAT_EQ(radius, std::max(a->stream->frames[1].radius_diff, a->stream->frames[2].radius_diff));
  EXPECT_EQ(d3_Svc.AnimMesh(o, mi, &radius), m);
  // One vertex per point and UV: 5 (point 2 twice), in point order.
  unsigned faces = 0, verts = 0;
  ASSERT_EQ(pl_gfx8_MeshDesc(m, &faces, &verts, nullptr), 0);
  EXPECT_EQ(faces, 2u);
  ASSERT_EQ(verts, 5u);
  EXPECT_EQ(model->repeat_counts[2], 2);
  const auto* v = static_cast<const float*>(pl_gfx8_MeshLockVB(m, PL_LOCK_READONLY));
  ASSERT_NE(v, nullptr);
  std::vector<tp_vec> pos(4), nrm(4);
  d3_ComposeAnimPoints(mi, pos.data(), nrm.data());
  const int point_of[5] = {0, 1, 2, 2, 3};
  for (int e = 0; e < 5; ++e) {
    const float* x = v + 8 * e;
    EXPECT_EQ(x[0], pos[point_of[e]].x) << e;
    EXPECT_EQ(x[2], pos[point_of[e]].z) << e;
    EXPECT_EQ(x[5], nrm[point_of[e]].z) << e;
    EXPECT_EQ(x[6], model->expanded_uv[2 * e]) << e;
    EXPECT_EQ(x[7], model->expanded_uv[2 * e + 1]) << e;
  }
  pl_gfx8_MeshUnlock(m);
  EXPECT_NEAR(pos[0].x, 1.0f, 0.01f);
  EXPECT_NEAR(pos[0].z, 2.0f, 0.01f);
  // A model that is not expanded is drawn from its static mesh, animated or not.
  tp_stockobject* flat = AddModel("flat", kSquare, false);
  tp_d3object* f = d3_fixture::AddModelObject("flat", tp_vec{0, 0, 0});
  tp_meshinstance* fmi = &f->draw->inst[0];
  ASSERT_NE(d3_AttachAnim(fmi, "a", 0, 0, kRun), nullptr);
  EXPECT_EQ(fmi->animated, 1);
  EXPECT_EQ(d3_GetDrawMesh(fmi, &radius), flat->mesh);
  EXPECT_EQ(radius, 0.0f);
  EXPECT_EQ(flat->expanded_mesh, 0u);
  EXPECT_EQ(d3_Svc.AnimMesh(f, fmi, &radius), 0u);
}

TEST_F(Anim, FrameWeights) {
  ASSERT_NE(Load("five", Frames(5, {1, 0, 0}, {0, 0, 0})), nullptr);
  ASSERT_NE(Load("two", Frames(2, {1, 0, 0}, {0, 0, 0})), nullptr);
  const float s = 1.0f / 3.0f;
  const struct {
    const char* what;
    const char* stream;
    int32_t mode;
    int frame, next, tick;
    float fraction, current;
  } cases[] = {
      {"linear", "five", 0, 1, 2, 1, 0, 1 - s},
      {"with the fraction", "five", 0, 1, 2, 1, 0.5f, 1 - (s + 0.5f / 3)},
      {"smooth from frame 0", "five", D3AM_SMOOTH, 0, 1, 1, 0, std::cos(s * kPi / 2)},
      {"smooth into the last frame", "five", D3AM_SMOOTH, 3, 4, 1, 0, 1 - std::sin(s * kPi / 2)},
      {"smooth in the middle", "five", D3AM_SMOOTH, 2, 3, 1, 0, 1 - s},
      {"smooth, two frames", "two", D3AM_SMOOTH, 0, 1, 1, 0, 1 - (1 - std::cos(s * kPi)) / 2},
      {"backwards", "five", D3AM_BACKWARDS, 3, 2, 1, 0, s},
      {"backwards with the fraction", "five", D3AM_BACKWARDS, 3, 2, 2, 0.5f, 2 * s - 0.5f / 3},
      {"backwards smooth into frame 0", "five", D3AM_BACKWARDS | D3AM_SMOOTH, 1, 0, 1, 0, 1 - std::cos(s * kPi / 2)},
      {"backwards smooth from the last", "five", D3AM_BACKWARDS | D3AM_SMOOTH, 4, 3, 1, 0, std::sin(s * kPi / 2)},
      {"backwards smooth, two frames", "two", D3AM_BACKWARDS | D3AM_SMOOTH, 1, 0, 1, 0, (1 - std::cos(s * kPi)) / 2},
  };
  for (const auto& c : cases) {
    d3_AnimSlot sl{};
    sl.stream = d3_FindAnimStream(c.stream);
    sl.mode = c.mode;
    sl.frame = c.frame;
    sl.next_frame = c.next;
    sl.tick = c.tick;
    sl.fraction = c.fraction;
    float wc = 0, wn = 0;
    d3_FrameWeights(&sl, &wc, &wn);
    EXPECT_NEAR(wc, c.current, 1e-5f) << c.what;
    EXPECT_NEAR(wc + wn, 1.0f, 1e-5f) << c.what;
  }
}

// ---- services and the frame ------------------------------------------------------------------------------

TEST_F(Anim, ServicesBoxSizesAndTheFrame) {
  tp_animstream* s = Load("a", Frames(3, {0, 0, 30}, {0, 0, 0}));
  ASSERT_NE(s, nullptr);
  tp_vec lo, hi;
  EXPECT_FALSE(d3_Svc.AnimFrameBox(o, mi, &lo, &hi));
  d3_AnimSlot* a = d3_AttachAnim(mi, "a", 0, 0, kRun);
  ASSERT_TRUE(d3_Svc.AnimFrameBox(o, mi, &lo, &hi));
  // Frames 0 and 1 (widened by frame 2): z from 0 to 60.
  EXPECT_NEAR(lo.z, 0.0f, 0.2f);
  EXPECT_NEAR(hi.z, 60.0f, 0.2f);
  EXPECT_NEAR(hi.x, 10.0f, 0.01f);
  // Counted once per report.
  d3_Svc.ClearAnimStreamMarks();
  EXPECT_EQ(d3_Svc.AnimStreamMemSize(s, 1), d3_AnimStreamMemSize(s));
  EXPECT_EQ(d3_Svc.AnimStreamMemSize(s, 1), 0);
  EXPECT_EQ(d3_Svc.AnimStreamMemSize(s, 0), d3_AnimStreamMemSize(s));
  d3_Svc.ClearAnimStreamMarks();
  EXPECT_EQ(s->counted, 0);
  // The engine's frame runs the update and draws the refilled mesh.
  d3_SetObjectPosXYZ(o, 0, 0, 0);
  d3_Frame();
  tb_Ticks.fetch_add(4);
  d3_Frame();
  EXPECT_EQ(a->frame, 1);
  EXPECT_EQ(a->tick, 1);
  EXPECT_EQ(d3_GetPolysDrawn(), 2);
  // The engine's close lets every stream go.
  d3_Close();
  EXPECT_EQ(d3_AnimStreams(), nullptr);
}

// ---- the sample data ------------------------------------------------------------------------------------------

TEST_F(Anim, TheSampleFigureWalks) {
  const fs::path data = zt_GameData("/gfx");
  if (!fs::exists(data / "animations/bewegung/gehen.baf") || !fs::exists(data / "objects/figur.bgf"))
    GTEST_SKIP() << "sample data not built";
  fs::create_directories("gfx/objects");
  fs::create_directories("gfx/animations/bewegung");
  fs::copy_file(data / "objects/figur.bgf", "gfx/objects/figur.bgf");
  fs::copy_file(data / "animations/bewegung/gehen.baf", "gfx/animations/bewegung/gehen.baf");
  vfs_exit(0);
  ASSERT_EQ(vfs_init("gfx", 0), 1);
  d3_SetBasePath("objects/");
  tp_stockobject* figur = d3_LoadStockModel("figur", nullptr);
  ASSERT_NE(figur, nullptr);
  EXPECT_NE(figur->flags & D3SO_EXPANDED, 0);
  tp_animstream* s = d3_LoadAnimStream("bewegung/gehen.baf", "gehen", 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->point_count, figur->point_count);
  EXPECT_EQ(s->frame_count, 9);
  EXPECT_EQ(s->loop_end, 7);
  tp_d3object* man = d3_fixture::AddModelObject("figur", tp_vec{0, 0, 0});
  tp_meshinstance* fmi = &man->draw->inst[0];
  d3_AnimSlot* a = d3_AttachAnim(fmi, "gehen", 0, 1, kRun);
  ASSERT_NE(a, nullptr);
  // Two frames in: the legs are apart, the feet off their rest places.
  for (int i = 0; i < 6; ++i) Step(4, man);
  std::vector<tp_vec> pos(static_cast<size_t>(figur->point_count)), nrm(pos.size());
  d3_ComposeAnimPoints(fmi, pos.data(), nrm.data());
  float most = 0;
  for (size_t k = 0; k < pos.size(); ++k)
    most = std::max(most, std::fabs(pos[k].z - figur->positions[k].z));
  EXPECT_GT(most, 20.0f);
  // Two whole cycles: 2 x 80 forward (the model's -y is the engine's +z).
  for (int i = 0; i < 42; ++i) Step(4, man);
  EXPECT_NEAR(man->pos.z, 160.0f, 0.05f);
  EXPECT_NEAR(man->pos.x, 0.0f, 0.05f);
  d3_Frame();
}

}  // namespace
