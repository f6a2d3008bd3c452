// 3D sounds and the water ambience over the sample library, mixed by hand so
// that nothing moves with real time: a sample "finishes" when the test ends
// it, and the sound clock is the time base's tick count set by the test.
// The samples are those of the data set's bank natur/regen.sbf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "d3_fixture.h"
#include "d3_intern.h"
#include "d3_io.h"
#include "d3_services.h"
#include "d3fl.h"
#include "d3sm.h"
#include "d3snd.h"
#include "d3t.h"
#include "err.h"
#include "m_alloc.h"
#include "sb.h"
#include "sfx.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"
#include "viewer_town.h"
#include "zt_paths.h"

namespace {

constexpr float kUnitsPerMetre = 39.37f;

// Engine units a hair under m metres, so that the float distance does not
// round past the mark.
float Metres(float m) { return std::nextafter(m * kUnitsPerMetre, 0.0f); }

class Sound3DTest : public D3Test {
 protected:
  void SetUp() override {
    D3Test::SetUp();
    err_Open([] {}, nullptr, nullptr, ERR_MSGBOXES);
    tb_Paused = 0;
    tb_Ticks = 1000;
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
    ASSERT_EQ(sfx_SetMaxHandles(48), 0);
    ASSERT_EQ(sb_Init(0, 12, 2, 16, 44100), 0);
    sb_SetSoundPath(zt_GameData("/game/sfx/").c_str());
    bank_ = sb_LoadSampleBank("natur\\regen.sbf", 0);
    ASSERT_NE(bank_, nullptr);
    ASSERT_EQ(d3snd_Init(64), 0);
    cam_ = d3_W.camera;
    ASSERT_NE(cam_, nullptr);
    d3_ActivateCamera(cam_);
    SetCamera({0, 0, 0}, {0, 0, 0});
  }
  void TearDown() override {
    snd_AmbienceOn = 0;
    d3sndw_Exit();
    d3snd_Exit();
    for (tp_d3object* o : objects_) d3_DisposeObject(o);
    objects_.clear();
    sb_Exit();
    sfx_Shutdown();
    sfx_SetManualMix(0);
    err_Close();
    D3Test::TearDown();
  }
  void SetCamera(tp_vec pos, tp_vec angles) {
    d3_SetObjectPos(cam_, &pos);
    d3_SetObjectAngle(cam_, &angles);
  }
  // A dummy of the current universe at pos (disposed at the end).
  tp_d3object* Object(tp_vec pos) {
    tp_d3object* o = SpawnObject(D3_DUMMY, "klang");
    d3_SetObjectPos(o, &pos);
    d3_LinkObjectToUniverse(o);
    objects_.push_back(o);
    return o;
  }
  // A 3D sound of range 10 m, volume 100 on a prepared channel, played.
  tp_d3sound* Sound(tp_d3object* o, const char* sample, int loops, int volume = 100, float range_m = 10.0f) {
    sb_channel* ch = sb_PrepareSample(nullptr, sample);
    if (!ch) return nullptr;
    tp_d3sound* s = d3snd_Attach(ch, o, volume, range_m * kUnitsPerMetre);
    if (s) d3snd_Play(s, 0, loops, 0);
    return s;
  }
  static bool Plays(const sb_channel* ch) { return ch && sfx_SampleStatus(ch->handle) == SFX_PLAYING; }
  static bool Reserved(const sb_channel* ch) { return ch && (ch->flags & SB_RESERVED); }
  static void Frames(int n) {
    for (int i = 0; i < n; ++i) d3snd_Update();
  }

  Samplebank* bank_ = nullptr;
  tp_d3object* cam_ = nullptr;
  std::vector<tp_d3object*> objects_;
};

// ---- 3D sounds ----------------------------------------------------------------

TEST_F(Sound3DTest, TableInitAndExit) {
  EXPECT_EQ(d3snd_Init(8), -1);  // the table exists
  EXPECT_EQ(d3snd_Count(), 64);
  tp_d3object* o = Object({0, 0, 100});
  tp_d3sound* s = Sound(o, "FliesstSchnell_l", 0);
  ASSERT_NE(s, nullptr);
  sb_channel* ch = s->channel;
  EXPECT_NE(d3_Svc.DetachSound, nullptr);
  // Leaving lets every object go and frees the channels.
  d3snd_Exit();
  EXPECT_EQ(o->sound, nullptr);
  EXPECT_FALSE(Reserved(ch));
  EXPECT_FALSE(Plays(ch));
  EXPECT_EQ(d3_Svc.DetachSound, nullptr);
  // A count of 0 reuses the previous one.
  ASSERT_EQ(d3snd_Init(3), 0);
  d3snd_Exit();
  ASSERT_EQ(d3snd_Init(0), 0);
  EXPECT_EQ(d3snd_Count(), 3);
  EXPECT_EQ(d3snd_Init(-1), -1);
}

TEST_F(Sound3DTest, AttachBindsAChannelOrRefuses) {
  d3snd_Exit();
  ASSERT_EQ(d3snd_Init(2), 0);
  tp_d3object* a = Object({0, 0, 100});
  tp_d3object* b = Object({0, 0, 200});
  tp_d3object* c = Object({0, 0, 300});
  sb_channel* ch = sb_PrepareSample(nullptr, "Platsch_s");
  ASSERT_NE(ch, nullptr);

  EXPECT_EQ(d3snd_Attach(nullptr, a, 100, 400.0f), nullptr);
  EXPECT_EQ(d3snd_Attach(ch, nullptr, 100, 400.0f), nullptr);
  // A channel without a sample entry gets no entry, and the table stays free.
  sb_channel* bare = sb_GetChannel(11);
  ASSERT_NE(bare, nullptr);
  bare->entry = nullptr;
  EXPECT_EQ(d3snd_Attach(bare, a, 100, 400.0f), nullptr);
  EXPECT_EQ(a->sound, nullptr);
  EXPECT_FALSE(Reserved(bare));
  for (int i = 0; i < d3snd_Count(); ++i) EXPECT_EQ(d3snd_Table()[i].object, nullptr);

  tp_d3sound* s = d3snd_Attach(ch, a, 100, 400.0f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, &d3snd_Table()[0]);
  EXPECT_EQ(a->sound, s);
  EXPECT_EQ(s->object, a);
  EXPECT_STREQ(s->name, "Platsch_s");
  EXPECT_TRUE(Reserved(ch));
  EXPECT_FLOAT_EQ(s->range, 400.0f * 0.0254000508f);
  EXPECT_EQ(s->keep, 0);
  EXPECT_EQ(s->idle_frames, 0);
  // An object with a sound takes no second one; a full table none.
  EXPECT_EQ(d3snd_Attach(sb_PrepareSample(nullptr, "Platsch_s"), a, 100, 400.0f), nullptr);
  ASSERT_NE(d3snd_Attach(sb_PrepareSample(nullptr, "Platsch_s"), b, 100, 400.0f), nullptr);
  EXPECT_EQ(d3snd_Attach(sb_PrepareSample(nullptr, "Platsch_s"), c, 100, 400.0f), nullptr);

  // Detach frees the entry and the channel and gives the object back.
  EXPECT_EQ(d3snd_Detach(s), a);
  EXPECT_EQ(a->sound, nullptr);
  EXPECT_EQ(s->object, nullptr);
  EXPECT_EQ(s->channel, nullptr);
  EXPECT_FALSE(Reserved(ch));
  EXPECT_NE(ch->flags & SB_STOPPED, 0u);
  EXPECT_EQ(d3snd_Attach(sb_PrepareSample(nullptr, "Platsch_s"), c, 100, 400.0f), s);
  d3snd_Remove(nullptr);
  EXPECT_EQ(d3snd_IsPlaying(nullptr), 0);
  d3snd_DetachAll();
  EXPECT_EQ(b->sound, nullptr);
  EXPECT_EQ(c->sound, nullptr);
}

TEST_F(Sound3DTest, VolumeFollowsTheDistanceWithinTheRange) {
  struct Case {
    float metres;
    int volume;    // of the channel
    bool playing;  // and the sound still holds it
  } cases[] = {
      {0.0f, 100, true},  {2.5f, 84, true},  {5.0f, 62, true}, {8.0f, 28, true},
      {9.9f, 1, false},   {12.0f, 0, false}, {5.0f, 62, true},  // back in range: a new channel
  };
  tp_d3object* o = Object({0, 0, 0});
  tp_d3sound* s = Sound(o, "FliesstSchnell_l", 0);
  ASSERT_NE(s, nullptr);
  sb_channel* last = s->channel;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metres);
    const tp_vec at{0, 0, Metres(c.metres)};
    d3_SetObjectPos(o, &at);
    d3snd_Update();
    if (c.playing) {
      ASSERT_NE(s->channel, nullptr);
      last = s->channel;
      EXPECT_TRUE(Plays(last));
      EXPECT_TRUE(Reserved(last));
      EXPECT_EQ(d3snd_IsPlaying(s), 1);
    } else {
      EXPECT_EQ(s->channel, nullptr);
      EXPECT_FALSE(Plays(last));
      EXPECT_FALSE(Reserved(last));
    }
    if (c.metres < 10.0f) {
      EXPECT_EQ(last->volume, c.volume);
    }
  }
  // The base volume scales it.
  d3snd_SetVolume(s, 50);
  d3snd_Update();
  EXPECT_EQ(s->channel->volume, 31);  // ((37 + 25) x 0.5)
}

TEST_F(Sound3DTest, BadPositionsRangesAndVolumesGiveNoStrayVolume) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    const char* what;
    tp_vec at;
    int volume;
    float range;
    bool holds;  // the sound keeps a channel
  } cases[] = {
      {"NaN position", {nan, 0, 0}, 100, 400.0f, false},
      {"infinite position", {0, inf, 0}, 100, 400.0f, false},
      {"zero range", {0, 0, 0}, 100, 0.0f, false},
      {"negative range", {0, 0, 10}, 100, -400.0f, false},
      {"NaN range", {0, 0, 10}, 100, nan, false},
      {"huge volume", {0, 0, 10}, 2147483647, 400.0f, true},
      {"negative volume", {0, 0, 10}, -100, 400.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tp_d3object* o = Object({0, 0, 10});
    tp_d3sound* s = Sound(o, "FliesstSchnell_l", 0, 100, 10.0f);
    ASSERT_NE(s, nullptr);
    sb_channel* ch = s->channel;
    s->range = c.range * 0.0254000508f;
    d3snd_SetVolume(s, c.volume);
    d3_SetObjectPos(o, &c.at);
    d3snd_Update();
    EXPECT_EQ(s->channel != nullptr, c.holds);
    EXPECT_GE(ch->volume, 0);
    EXPECT_LE(ch->volume, 127);
    EXPECT_GE(ch->pan, 0);
    EXPECT_LE(ch->pan, 127);
    d3snd_Detach(s);
  }
}

TEST_F(Sound3DTest, PanFollowsTheDirectionFromTheCamera) {
  struct Case {
    tp_vec at;
    int pan;
  } cases[] = {
      {{0, 0, 300}, 63},     // straight ahead
      {{300, 0, 0}, 0},      // at right angles, one side
      {{-300, 0, 0}, 126},   // and the other
      {{0, 0, -300}, 63},    // behind
      {{212, 0, 212}, 18},   // half way: 63 - 63.5 x sin(pi / 4)
      {{-212, 0, 212}, 107},
  };
  tp_d3object* o = Object({0, 0, 300});
  tp_d3sound* s = Sound(o, "FliesstSchnell_l", 0);
  ASSERT_NE(s, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pan);
    d3_SetObjectPos(o, &c.at);
    d3snd_Update();
    ASSERT_NE(s->channel, nullptr);
    EXPECT_EQ(s->channel->pan, c.pan);
  }
  // Seen from a camera elsewhere, the direction counts from there.
  SetCamera({1000, 0, 0}, {0, 0, 0});
  const tp_vec ahead{1000, 0, 200};
  d3_SetObjectPos(o, &ahead);
  d3snd_Update();
  EXPECT_EQ(s->channel->pan, 63);
}

TEST_F(Sound3DTest, IdleFramesLetFiniteSoundsGoAndEndlessOnesLoseTheirChannel) {
  struct Case {
    const char* what;
    int loops, keep;
    bool camera;
    bool attached_after_501, channel_after_501;
  } cases[] = {
      {"finite, in range", 1, 0, true, false, false},
      {"finite, kept", 1, 1, true, true, true},
      {"finite, no camera", 1, 0, false, false, false},
      // Only without a camera nothing restarts an endless sound.
      {"endless, no camera", 0, 0, false, true, false},
      {"endless, kept, no camera", 0, 1, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d3_ActivateCamera(cam_);
    tp_d3object* o = Object({0, 0, 100});
    tp_d3sound* s = Sound(o, "Platsch_s", c.loops);
    ASSERT_NE(s, nullptr);
    if (c.keep) {
      d3snd_SetPersistent(s, 1);
      d3snd_Play(s, 0, c.loops, 0);
    }
    sb_channel* ch = s->channel;
    ASSERT_TRUE(Plays(ch));
    if (!c.camera) d3_ActiveCamera = nullptr;
    sfx_EndSample(ch->handle);  // the sample came to its end
    Frames(500);
    EXPECT_EQ(o->sound, s);
    EXPECT_EQ(s->channel, ch);
    EXPECT_EQ(s->idle_frames, 500);
    Frames(1);
    EXPECT_EQ(o->sound == s, c.attached_after_501);
    EXPECT_EQ(s->channel == ch, c.channel_after_501);
    EXPECT_EQ(Reserved(ch), c.channel_after_501);
    if (!c.channel_after_501) {
      EXPECT_NE(ch->flags & SB_STOPPED, 0u);
    }
    EXPECT_FALSE(Plays(ch));
    if (o->sound) d3snd_Detach(o->sound);
  }
}

TEST_F(Sound3DTest, AnEndlessSoundInRangeRestartsAndAFiniteOneDoesNot) {
  tp_d3object* a = Object({0, 0, 100});
  tp_d3object* b = Object({0, 0, -100});
  tp_d3sound* endless = Sound(a, "FliesstMittel_l", 0);
  tp_d3sound* once = Sound(b, "Platsch_s", 1);
  ASSERT_TRUE(endless && once);
  sfx_EndSample(endless->channel->handle);
  sfx_EndSample(once->channel->handle);
  d3snd_Update();
  EXPECT_TRUE(Plays(endless->channel));
  EXPECT_EQ(endless->idle_frames, 0);
  EXPECT_FALSE(Plays(once->channel));
  EXPECT_EQ(once->idle_frames, 1);
}

TEST_F(Sound3DTest, AUniverseSwitchSilencesTheSoundsOfOtherUniverses) {
  tp_d3object* a = Object({0, 0, 100});
  tp_d3object* b = Object({0, 0, 200});
  tp_d3sound* plain = Sound(a, "FliesstSchnell_l", 0);
  tp_d3sound* kept = Sound(b, "FliesstMittel_l", 0);
  ASSERT_TRUE(plain && kept);
  d3snd_SetPersistent(kept, 1);
  sb_channel* pc = plain->channel;
  sb_channel* kc = kept->channel;
  d3snd_Update();
  ASSERT_TRUE(Plays(pc) && Plays(kc));

  ASSERT_TRUE(d3_SelectUniverse(1, 0));
  d3snd_Update();
  EXPECT_FALSE(Plays(pc));
  EXPECT_FALSE(Reserved(pc));
  EXPECT_EQ(plain->channel, nullptr);
  EXPECT_FALSE(Plays(kc));
  EXPECT_TRUE(Reserved(kc));
  EXPECT_EQ(kept->channel, kc);
  EXPECT_EQ(a->sound, plain);  // still bound

  // Back home: the plain sound gets a channel again, the kept one resumes.
  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  d3_ActivateCamera(cam_);
  d3snd_Update();
  ASSERT_NE(plain->channel, nullptr);
  EXPECT_TRUE(Plays(plain->channel));
  EXPECT_EQ(kept->channel, kc);
}

TEST_F(Sound3DTest, DisposingTheObjectDetachesItsSound) {
  tp_d3object* o = SpawnObject(D3_DUMMY, "weg");
  d3_LinkObjectToUniverse(o);
  tp_d3sound* s = Sound(o, "FliesstSchnell_l", 0);
  ASSERT_NE(s, nullptr);
  sb_channel* ch = s->channel;
  d3_DisposeObject(o);
  EXPECT_EQ(s->object, nullptr);
  EXPECT_EQ(s->channel, nullptr);
  EXPECT_FALSE(Plays(ch));
  EXPECT_FALSE(Reserved(ch));
}

TEST_F(Sound3DTest, PlayAtObjectPlaysOnceInRange) {
  tp_d3object* o = Object({0, 0, Metres(5.0f)});
  sb_channel* ch = sb_PrepareSample(nullptr, "Platsch_s");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(d3snd_PlayAtObject(ch, o, 100, 10.0f * kUnitsPerMetre), 1);
  EXPECT_TRUE(Plays(ch));
  EXPECT_EQ(ch->volume, 62);
  EXPECT_EQ(ch->loops, 1);
  EXPECT_FALSE(Reserved(ch));
  EXPECT_EQ(o->sound, nullptr);  // nothing kept in the table

  const tp_vec far{0, 0, Metres(20.0f)};
  d3_SetObjectPos(o, &far);
  sb_channel* other = sb_PrepareSample(nullptr, "Platsch_s");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(d3snd_PlayAtObject(other, o, 100, 10.0f * kUnitsPerMetre), 0);
  EXPECT_FALSE(Plays(other));
  EXPECT_EQ(d3snd_PlayAtObject(nullptr, o, 100, 400.0f), 0);
}

// ---- water ambience -------------------------------------------------------------

namespace water {

tp_texture g_tex;
tp_texture* FakeAdd(const char*, int32_t, int, int) {
  ++g_tex.refs;
  return &g_tex;
}
void FakeRef(tp_texture* t) { ++t->refs; }
int FakeRelease(tp_texture* t) { return --t->refs; }

struct Pool {
  int row0, col0, row1, col1, kind;
};

}  // namespace water

// A 64 x 64 floor one metre between points, flat at y 0, with pools of
// water of given sound kinds; the camera at the middle point looking along +z.
class Sound3DWaterTest : public Sound3DTest {
 protected:
  void SetUp() override {
    Sound3DTest::SetUp();
    water::g_tex = tp_texture{};
    water::g_tex.anim_group = -1;
    d3_Svc.AddTexture = water::FakeAdd;
    d3_Svc.AddTextureRef = water::FakeRef;
    d3_Svc.ReleaseTexture = water::FakeRelease;
    ASSERT_EQ(d3sndw_Init(48), 1);
    snd_AmbienceOn = 1;
  }
  void TearDown() override {
    for (tp_floor*& f : floors_) d3fl_DestroyFloor(f);
    d3_W.floor = nullptr;
    Sound3DTest::TearDown();
  }
  tp_floor* MakeFloor(const std::vector<water::Pool>& pools) {
    constexpr int n = 64;
    tp_floordesc d{};
    std::snprintf(d.name, sizeof d.name, "teich");
    d.n = n;
    d.spacing = kUnitsPerMetre;
    d.height_scale = 1.0f;
    std::vector<uint8_t> hm(n * n, 0), tm(n * n, 0);
    for (const water::Pool& p : pools)
      for (int r = p.row0; r <= p.row1; ++r)
        for (int c = p.col0; c <= p.col1; ++c) tm[r * n + c] = 1;
    d.height = hm.data();
    d.texmap = tm.data();
    tp_floor* f = d3fl_CreateFloor(&d);
    if (!f) return nullptr;
    floors_.push_back(f);
    std::snprintf(f->slot_name[0], 64, "WIESE");
    std::snprintf(f->slot_name[1], 64, "wasser");
    f->water_slot = 255;
    d3fl_PrepareFloorWater(f);
    if (f->region_count != static_cast<int>(pools.size())) return nullptr;  // one region a pool
    for (const water::Pool& p : pools) {
      const int region = d3fl_GetWaterRegion(f, (p.col0 + p.col1) / 2, (p.row0 + p.row1) / 2);
      if (region < 0 || region >= f->region_count || f->regions[region].sound_kind) return nullptr;
      f->regions[region].sound_kind = p.kind;
    }
    d3_W.floor = f;
    return f;
  }
  // The camera over grid point (row, col), h above the ground, looking along +z.
  void CameraAt(int row, int col, float h) {
    tp_vec p = d3fl_PointPos(d3_W.floor, row, col);
    p.y = d3t_AverageGroundHeight(p) + h;
    SetCamera(p, {0, 0, 0});
  }
  // The water records that play, with their sample names and pans.
  struct Loop {
    const char* name;
    int volume, pan;
  };
  std::vector<Loop> Loops() {
    std::vector<Loop> v;
    for (int i = 0; i < 2; ++i) {
      tp_d3sound* r = d3sndw_Record(i);
      if (r && r->channel && Plays(r->channel)) v.push_back({r->name, r->channel->volume, r->channel->pan});
    }
    return v;
  }
  std::vector<tp_floor*> floors_;
};

TEST_F(Sound3DWaterTest, InitRefusesFewDirections) {
  d3sndw_Exit();
  EXPECT_EQ(d3sndw_Init(4), 0);
  EXPECT_EQ(d3sndw_Init(-1), 0);
  EXPECT_EQ(d3sndw_Init(5), 1);
  d3sndw_Exit();
  d3sndw_Exit();
}

TEST_F(Sound3DWaterTest, RecordsForTheKindsSamples) {
  tp_d3sound* a = d3sndw_Record(0);
  tp_d3sound* b = d3sndw_Record(1);
  auto Start = [](tp_d3sound* r) { d3snd_Play(r, 0, 0, 0); };
  int which = -1;
  ASSERT_EQ(d3sndw_GetSound(1, &which), a);  // both idle: the first, with a channel of its own
  EXPECT_EQ(which, 0);
  EXPECT_STREQ(a->name, "FliesstSchnell_l");
  EXPECT_TRUE(Reserved(a->channel));
  Start(a);
  sb_channel* ach = a->channel;
  struct Case {
    int kind, which;
    tp_d3sound* got;
    int which_after;
  } cases[] = {
      {1, -1, a, 0},        // it plays that very sample: kept
      {2, -1, b, 1},        // the first plays another: the second
      {1, 0, b, 1},         // the first in use: the second, idle
      {6, -1, nullptr, -1}, // no such kind
      {0, -1, nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 10 + c.which);
    int w = c.which;
    EXPECT_EQ(d3sndw_GetSound(c.kind, &w), c.got);
    EXPECT_EQ(w, c.got ? c.which_after : c.which);
  }
  EXPECT_EQ(a->channel, ach);
  // Both play: another sample finds none; a record that plays it is found
  // only where the caller allows.
  ASSERT_STREQ(b->name, "FliesstSchnell_l");
  int w = 0;
  ASSERT_EQ(d3sndw_GetSound(2, &w), b);
  Start(b);
  w = -1;
  EXPECT_EQ(d3sndw_GetSound(3, &w), nullptr);
  w = 1;
  EXPECT_EQ(d3sndw_GetSound(2, &w), nullptr);
  w = 0;
  EXPECT_EQ(d3sndw_GetSound(2, &w), b);
  // A sample that cannot be prepared gives none.
  sfx_EndSample(a->channel->handle);
  sfx_EndSample(b->channel->handle);
  ASSERT_EQ(sb_UnloadSampleBank(bank_), 0);
  bank_ = nullptr;
  w = -1;
  EXPECT_EQ(d3sndw_GetSound(1, &w), nullptr);
  EXPECT_EQ(a->channel, nullptr);
}

TEST_F(Sound3DWaterTest, WaterUnderTheCameraByHeight) {
  ASSERT_NE(MakeFloor({{20, 20, 44, 44, 1}}), nullptr);
  struct Case {
    float h;
    int volume;
  } cases[] = {{0.0f, 70}, {1000.0f, 35}, {1500.0f, 17}, {2000.0f, 0}, {2600.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    CameraAt(32, 32, c.h);
    d3sndw_Update();
    std::vector<Loop> loops = Loops();
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_STREQ(loops[0].name, "FliesstSchnell_l");
    EXPECT_EQ(loops[0].volume, c.volume);
    EXPECT_EQ(loops[0].pan, 63);
  }
  // A camera at a height of no number hears nothing.
  CameraAt(32, 32, std::nanf(""));
  d3sndw_Update();
  ASSERT_EQ(Loops().size(), 1u);
  EXPECT_EQ(Loops()[0].volume, 0);
  // Without the flag nothing changes; outside the floor nothing happens either.
  tp_d3sound* r = d3sndw_Record(0);
  sfx_EndSample(r->channel->handle);
  snd_AmbienceOn = 0;
  d3sndw_Update();
  EXPECT_TRUE(Loops().empty());
  snd_AmbienceOn = 1;
  SetCamera({5000, 0, 5000}, {0, 0, 0});
  d3sndw_Update();
  EXPECT_TRUE(Loops().empty());
  // Back over the water: the same record plays again, endlessly.
  CameraAt(32, 32, 0.0f);
  d3sndw_Update();
  ASSERT_EQ(Loops().size(), 1u);
  EXPECT_EQ(r->channel->loops, 0);
  EXPECT_TRUE(Reserved(r->channel));
  // Dry land all round: both loops stop, their channels stay reserved.
  tp_floor* f = d3_W.floor;
  for (int i = 0; i < f->region_count; ++i) f->regions[i].sound_kind = 0;
  d3sndw_Update();
  EXPECT_TRUE(Loops().empty());
  EXPECT_TRUE(Reserved(r->channel));
}

TEST_F(Sound3DWaterTest, TwoStretchesGiveTwoLoopsUnlessTheirPansAreClose) {
  struct Case {
    const char* what;
    std::vector<water::Pool> pools;
    size_t loops;
  } cases[] = {
      // 7-9 m to one side and 14-16 m to the other (found once the first is
      // behind the ring: a ring merges every direction of its kind).
      {"both sides", {{31, 39, 33, 41, 2}, {31, 16, 33, 18, 2}}, 2},
      // The second further on the same side: one loop.
      {"one side", {{31, 39, 33, 41, 2}, {24, 42, 26, 44, 2}}, 1},
      // Another kind close in pan is a loop of its own.
      {"two kinds", {{31, 39, 33, 41, 2}, {24, 42, 26, 44, 3}}, 2},
      // Out of its range (20 m for kind 3): not heard.
      {"far", {{30, 56, 34, 58, 3}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d3sndw_Exit();
    ASSERT_EQ(d3sndw_Init(48), 1);
    ASSERT_NE(MakeFloor(c.pools), nullptr);
    CameraAt(32, 32, 0.0f);
    const tp_vec cam = d3fl_PointPos(d3_W.floor, 32, 32);
    d3sndw_Update();
    std::vector<Loop> loops = Loops();
    ASSERT_EQ(loops.size(), c.loops);
    for (size_t i = 0; i < loops.size(); ++i) {
      const water::Pool& p = c.pools[i];
      const tp_vec at = d3fl_PointPos(d3_W.floor, (p.row0 + p.row1) / 2, (p.col0 + p.col1) / 2);
      EXPECT_STREQ(loops[i].name, p.kind == 2 ? "FliesstMittel_l" : "FliesstLangsam_l");
      // The side follows the sine of the direction: +x gives more than 63.
      if (at.x > cam.x)
        EXPECT_GT(loops[i].pan, 100);
      else
        EXPECT_LT(loops[i].pan, 26);
      EXPECT_GT(loops[i].volume, 30);
      EXPECT_LT(loops[i].volume, 70);
    }
    d3_W.floor = nullptr;
  }
}

TEST_F(Sound3DWaterTest, SplashesPlayOnlyInTheirTimeWindow) {
  ASSERT_NE(MakeFloor({{31, 36, 33, 38, 4}}), nullptr);
  CameraAt(32, 32, 0.0f);
  const bool plus_x = d3fl_PointPos(d3_W.floor, 32, 37).x > d3fl_PointPos(d3_W.floor, 32, 32).x;
  auto Splashes = [plus_x] {
    int n = 0;
    for (int i = 0; i < sb_ChannelCount(); ++i) {
      sb_channel* ch = sb_GetChannel(i);
      if (ch->entry && std::strcmp(ch->entry->name, "Platsch_s") == 0 && Plays(ch)) {
        ++n;
        EXPECT_FALSE(Reserved(ch));
        if (plus_x)
          EXPECT_GT(ch->pan, 100);
        else
          EXPECT_LT(ch->pan, 26);
        sfx_EndSample(ch->handle);
      }
    }
    return n;
  };
  // The last decision lies at the first frame's time.
  tb_Ticks = 0;
  d3sndw_Update();
  Splashes();
  struct Case {
    uint32_t ms;  // sound clock
    int splashes;
  } cases[] = {
      {30004, 0},   // too early
      {70005, 1},   // in the window: plays, the decision time moves here
      {75010, 0},   // too early again
      {200005, 0},  // past the window: only the time moves
      {270010, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ms);
    tb_Ticks = c.ms / SB_MS_PER_TICK;
    d3sndw_Update();
    EXPECT_EQ(Splashes(), c.splashes);
    EXPECT_TRUE(Loops().empty());  // a splash is no loop
  }
}

TEST_F(Sound3DWaterTest, AUniverseSwitchStopsBothLoops) {
  ASSERT_NE(MakeFloor({{20, 20, 44, 44, 1}}), nullptr);
  CameraAt(32, 32, 0.0f);
  d3sndw_Update();
  ASSERT_EQ(Loops().size(), 1u);
  tp_d3sound* r = d3sndw_Record(0);
  sb_channel* ch = r->channel;

  // The other universe has a dry floor of its own.
  ASSERT_TRUE(d3_SelectUniverse(1, 0));
  if (!d3_ActiveCamera) d3_ActivateCamera(cam_);
  ASSERT_NE(MakeFloor({}), nullptr);
  d3sndw_Update();
  EXPECT_TRUE(Loops().empty());
  EXPECT_EQ(r->channel, nullptr);
  EXPECT_FALSE(Reserved(ch));
  d3sndw_Update();
  EXPECT_TRUE(Loops().empty());
  d3_W.floor = nullptr;

  ASSERT_TRUE(d3_SelectUniverse(0, 0));
  d3_ActivateCamera(cam_);
  d3sndw_Update();  // the change back silences this frame as well
  EXPECT_TRUE(Loops().empty());
  d3sndw_Update();
  ASSERT_EQ(Loops().size(), 1u);
}

// ---- the sample town ----------------------------------------------------------------

class Sound3DTownTest : public Sound3DTest {
 protected:
  void SetUp() override {
    Sound3DTest::SetUp();
    ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
    ts_SetTexturePath("textures/");
    d3_SetBasePath("objects/");
    ASSERT_TRUE(viewer_BuildTown(3));
    ASSERT_NE(d3_W.floor, nullptr);
    d3_Universe->walkgrid = d3sm_Create(d3_W.floor, 128, D3SM_MASK_WALK);
    ASSERT_NE(d3_Universe->walkgrid, nullptr);
    ASSERT_EQ(d3sndw_Init(48), 1);
    snd_AmbienceOn = 1;
  }
  void TearDown() override {
    d3sm_Destroy(d3_Universe->walkgrid);
    d3_Universe->walkgrid = nullptr;
    viewer_StripTown();
    d3_ClearUniverse();
    vfs_exit(0);
    Sound3DTest::TearDown();
  }
};

TEST_F(Sound3DTownTest, TheRiverUnderTheCamera) {
  // The river runs along rows 57-59 of the town's floor (z -2600), here
  // far enough east (x 1500) that the pond (kind 3, 20 m) is out of hearing.
  tp_vec p{1500.0f, 0.0f, -2600.0f};
  int col = 0, row = 0;
  ASSERT_TRUE(d3fl_GetFloorHeight(d3_W.floor, &p, 0, &col, &row, nullptr));
  const int region = d3fl_GetWaterRegion(d3_W.floor, col, row);
  ASSERT_GE(region, 0);
  ASSERT_EQ(d3_W.floor->regions[region].sound_kind, 1);
  tp_d3object* cam = d3_ActiveCamera;
  ASSERT_NE(cam, nullptr);
  cam_ = cam;
  const float ground = d3t_AverageGroundHeight(p);
  struct Case {
    float h;
    int volume;
  } cases[] = {{0.0f, 70}, {1000.0f, 35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    SetCamera({p.x, ground + c.h, p.z}, {0.5f, 0.0f, 0.0f});
    d3sndw_Update();
    int playing = 0;
    for (int i = 0; i < 2; ++i) {
      tp_d3sound* r = d3sndw_Record(i);
      if (!r->channel || !Plays(r->channel)) continue;
      ++playing;
      EXPECT_STREQ(r->name, "FliesstSchnell_l");
      EXPECT_EQ(r->channel->volume, c.volume);
      EXPECT_EQ(r->channel->pan, 63);
    }
    EXPECT_EQ(playing, 1);
  }
}

}  // namespace
