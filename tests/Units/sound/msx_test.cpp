// Music player: the queue, fades, resume, ambience loops and the fade
// modifier, stepped by hand over a fake stream layer whose positions the
// tests set; then the player's thread over the fake, and one run over the
// real sound layer with a track of the sample data set.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "m_alloc.h"
#include "msx.h"
#include "sfx.h"
#include "tb.h"
#include "zt_paths.h"

namespace {

struct FakeStream {
  std::string path;
  int output = -1;  // 0 music, 1 ambience
  int length = 0;
  int position = 0;
  int status = SFX_PLAYING;
  int volume = -1;
  int loops = -1;
  bool started = false;
  bool paused = false;
  bool closed = false;
  std::vector<int> seeks;
};

// The fake is called by the player's thread too, so every access takes its lock.
struct Fake {
  std::mutex m;
  std::map<std::string, int> files;  // real path -> length in ms
  std::vector<std::unique_ptr<FakeStream>> streams;
  char outputs[2] = {};
  bool open[2] = {};
  int opens = 0;
  int fail_open_at = -1;  // the output open that fails (0 first, 1 second)
  bool frequency_fails = false;
  bool counter_fails = false;
  bool counter_moves = false;
  int close_all = 0;
  int stale_calls = 0;  // calls with a closed or unknown stream
  std::vector<int> master[2];

  int Output(sfx_output* o) {
    for (int i = 0; i < 2; ++i)
      if (o == reinterpret_cast<sfx_output*>(&outputs[i]) && open[i]) return i;
    return -1;
  }
  FakeStream* Get(sfx_stream s) {
    for (auto& p : streams)
      if (reinterpret_cast<sfx_stream>(p.get()) == s && !p->closed) return p.get();
    ++stale_calls;
    return nullptr;
  }
};

Fake* fake = nullptr;

int FOpenDigOutput(sfx_output** out, int, int, int) {
  std::lock_guard<std::mutex> l(fake->m);
  *out = nullptr;
  int n = fake->opens++;
  if (n == fake->fail_open_at || n > 1) return -1;
  fake->open[n] = true;
  *out = reinterpret_cast<sfx_output*>(&fake->outputs[n]);
  return 0;
}
int FCloseDigOutput(sfx_output* o) {
  std::lock_guard<std::mutex> l(fake->m);
  int i = fake->Output(o);
  if (i < 0) return -1;
  fake->open[i] = false;
  return 0;
}
int FCloseAllStreams() {
  std::lock_guard<std::mutex> l(fake->m);
  ++fake->close_all;
  for (auto& p : fake->streams) p->closed = true;
  return 0;
}
int FSetDigMasterVolume(sfx_output* o, int v) {
  std::lock_guard<std::mutex> l(fake->m);
  int i = fake->Output(o);
  if (i < 0 || v < 0 || v > 127) return -1;
  fake->master[i].push_back(v);
  return 0;
}
int FOpenStream(sfx_output* o, const char* path, sfx_stream* out) {
  std::lock_guard<std::mutex> l(fake->m);
  *out = nullptr;
  int i = fake->Output(o);
  auto f = fake->files.find(path);
  if (i < 0 || f == fake->files.end()) return -1;
  auto s = std::make_unique<FakeStream>();
  s->path = path;
  s->output = i;
  s->length = f->second;
  *out = reinterpret_cast<sfx_stream>(s.get());
  fake->streams.push_back(std::move(s));
  return 0;
}
int FCloseStream(sfx_stream st) {
  std::lock_guard<std::mutex> l(fake->m);
  FakeStream* s = fake->Get(st);
  if (!s) return -1;
  s->closed = true;
  return 0;
}
template <typename F>
int With(sfx_stream st, F f) {
  std::lock_guard<std::mutex> l(fake->m);
  FakeStream* s = fake->Get(st);
  if (!s) return -1;
  f(*s);
  return 0;
}
int FStartStream(sfx_stream st) {
  return With(st, [](FakeStream& s) {
    s.started = true;
    s.paused = false;
  });
}
int FPauseStream(sfx_stream st, int on) {
  return With(st, [on](FakeStream& s) {
    s.paused = on != 0;
    if (!on) s.started = true;
  });
}
int FSetStreamVolume(sfx_stream st, int v) {
  return With(st, [v](FakeStream& s) { s.volume = v; });
}
int FSetStreamLoopCount(sfx_stream st, int n) {
  return With(st, [n](FakeStream& s) { s.loops = n; });
}
int FSetStreamPosition(sfx_stream st, int ms) {
  return With(st, [ms](FakeStream& s) {
    s.position = ms;
    s.seeks.push_back(ms);
  });
}
int FGetStreamPosition(sfx_stream st, int* ms) {
  return With(st, [ms](FakeStream& s) { *ms = s.position; });
}
int FGetStreamLength(sfx_stream st, int* ms) {
  return With(st, [ms](FakeStream& s) { *ms = s.length; });
}
int FStreamStatus(sfx_stream st) {
  int status = -1;
  With(st, [&status](FakeStream& s) { status = s.status; });
  return status;
}
int FCounterFrequency(int64_t* out) {
  std::lock_guard<std::mutex> l(fake->m);
  *out = 1000;
  return fake->frequency_fails ? -1 : 0;
}
int FCounter(int64_t* out) {
  std::lock_guard<std::mutex> l(fake->m);
  if (fake->counter_fails) return -1;
  // A still counter never lets the thread step: the tests step by hand.
  *out = fake->counter_moves ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count()
                             : 0;
  return 0;
}

const msx_backend kFake = {
    FOpenDigOutput,   FCloseDigOutput,     FCloseAllStreams,   FSetDigMasterVolume,
    FOpenStream,      FCloseStream,        FStartStream,       FPauseStream,
    FSetStreamVolume, FSetStreamLoopCount, FSetStreamPosition, FGetStreamPosition,
    FGetStreamLength, FStreamStatus,       FCounterFrequency,  FCounter,
};

// A copy of a stream's fake state, taken under the fake's lock.
FakeStream S(const msx_track* t) {
  std::lock_guard<std::mutex> l(fake->m);
  for (auto& p : fake->streams)
    if (reinterpret_cast<sfx_stream>(p.get()) == t->stream) return *p;
  ADD_FAILURE() << "record has no stream of the fake";
  return {};
}
FakeStream Last() {
  std::lock_guard<std::mutex> l(fake->m);
  return fake->streams.empty() ? FakeStream{} : *fake->streams.back();
}
size_t StreamCount() {
  std::lock_guard<std::mutex> l(fake->m);
  return fake->streams.size();
}
std::vector<int> Master(int output) {
  std::lock_guard<std::mutex> l(fake->m);
  return fake->master[output];
}
void Set(const msx_track* t, int position, int status = SFX_PLAYING) {
  With(t->stream, [=](FakeStream& s) {
    s.position = position;
    s.status = status;
  });
}
// Sets the position and runs one fade step.
void StepAt(const msx_track* t, int position) {
  Set(t, position);
  msx_FadeStep();
}

template <typename Pred>
bool WaitFor(Pred pred) {  // for the thread tests; gives up after 20 s
  for (int i = 0; i < 4000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

class Music : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = &state;
    for (const char* f : {"msx/A.mp3", "msx/B.mp3", "msx/C.mp3"}) state.files[f] = 60000;
    msx_SetBackend(&kFake);
    msx_SetTrackPath("msx\\");
    tb_Ticks = 0;
    ASSERT_EQ(msx_Open(2, 16, 44100), 0);
  }
  void TearDown() override {
    msx_Close();
    msx_SetBackend(nullptr);
    EXPECT_EQ(state.stale_calls, 0);
    EXPECT_FALSE(state.open[0] || state.open[1]);
    fake = nullptr;
  }
  Fake state;
};

TEST_F(Music, QueuedTrackStartsWhenTheCurrentOneHasFadedOut) {
  msx_track* a = msx_PlayTrack("A.mp3", 1);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->active);
  EXPECT_FALSE(a->queued);
  EXPECT_EQ(a->length, 60000);
  EXPECT_EQ(a->volume, 127);
  FakeStream sa = S(a);
  EXPECT_EQ(sa.path, "msx/A.mp3");
  EXPECT_EQ(sa.output, 0);
  EXPECT_TRUE(sa.started && !sa.paused);
  EXPECT_EQ(sa.volume, 127);
  EXPECT_EQ(sa.loops, 0);

  Set(a, 1000);
  msx_track* b = msx_PlayTrack("B.mp3", 0);
  ASSERT_TRUE(b);
  ASSERT_NE(a, b);
  EXPECT_FALSE(b->active);
  EXPECT_TRUE(b->queued);
  FakeStream sb = S(b);
  EXPECT_TRUE(sb.paused);
  EXPECT_EQ(sb.volume, 127);
  EXPECT_EQ(sb.loops, 1);
  EXPECT_EQ(a->fade_state, MSX_FADE_OUT);
  EXPECT_EQ(a->fade_start_position, 1000);

  // 10000 ms of A's play time, from 127 down; at 2 or less A ends.
  struct {
    int position, volume;
  } steps[] = {{6000, 63}, {10700, 3}};
  for (auto& s : steps) {
    StepAt(a, s.position);
    EXPECT_TRUE(a->active) << s.position;
    EXPECT_EQ(S(a).volume, s.volume) << s.position;
    EXPECT_TRUE(b->queued);
  }
  sfx_stream old = a->stream;
  StepAt(a, 10800);
  EXPECT_FALSE(a->active);
  EXPECT_EQ(a->stream, nullptr);
  EXPECT_EQ(a->position, 10800);  // kept for a resume
  EXPECT_EQ(a->fade_state, MSX_FADE_NONE);
  EXPECT_TRUE(b->active);
  EXPECT_FALSE(b->queued);
  sb = S(b);
  EXPECT_FALSE(sb.paused);
  EXPECT_EQ(sb.volume, 127);
  {
    std::lock_guard<std::mutex> l(state.m);
    for (auto& p : state.streams)
      if (reinterpret_cast<sfx_stream>(p.get()) == old) {
        EXPECT_TRUE(p->closed);
      }
  }

  // B is now the current track: the next one waits behind it.
  msx_track* c = msx_PlayTrack("C.mp3", 1);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->queued);
  EXPECT_EQ(b->fade_state, MSX_FADE_OUT);
}

TEST_F(Music, TrackPlayedAgainWhileFadingOutFadesBackIn) {
  msx_track* a = msx_PlayTrack("A.mp3", 1);
  ASSERT_TRUE(a);
  Set(a, 2000);
  msx_StopTrack(a, 1);
  StepAt(a, 7000);
  ASSERT_EQ(a->current_volume, 63);

  EXPECT_EQ(msx_PlayTrack("A.mp3", 1), a);
  EXPECT_EQ(StreamCount(), 1u);  // the same stream goes on
  EXPECT_TRUE(a->active);
  EXPECT_FALSE(a->queued);
  EXPECT_EQ(a->fade_state, MSX_FADE_IN);
  EXPECT_EQ(a->fade_start_position, 7000);
  EXPECT_EQ(a->fade_start_volume, 63);
  // From 63 the fade takes 63 x 10000 / 127 = 4960 ms.
  StepAt(a, 7000 + 2480);
  EXPECT_EQ(a->fade_state, MSX_FADE_IN);
  EXPECT_EQ(S(a).volume, 63);
  StepAt(a, 7000 + 4960);
  EXPECT_EQ(a->fade_state, MSX_FADE_NONE);
  EXPECT_EQ(S(a).volume, 127);
  EXPECT_TRUE(a->active);
  StepAt(a, 30000);
  EXPECT_TRUE(a->active);
}

TEST_F(Music, StoppedTrackResumesWithTenSecondsLeftElseRestarts) {
  struct Case {
    int stopped_at;
    bool resumes;
  } cases[] = {{50000, true}, {50001, false}, {1, true}, {0, false}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopped_at);
    std::string name = "R" + std::to_string(n++) + ".mp3";
    state.files["msx/" + name] = 60000;
    msx_track* t = msx_PlayTrack(name.c_str(), 1);
    ASSERT_TRUE(t);
    StepAt(t, c.stopped_at);
    msx_StopTrack(t, 0);
    EXPECT_FALSE(t->active);
    EXPECT_EQ(t->stream, nullptr);
    EXPECT_TRUE(Last().closed);
    EXPECT_EQ(t->position, c.stopped_at);

    EXPECT_EQ(msx_PlayTrack(name.c_str(), 1), t);
    EXPECT_TRUE(t->active);
    FakeStream s = S(t);
    EXPECT_FALSE(s.paused);
    if (c.resumes) {
      EXPECT_EQ(s.seeks, std::vector<int>{c.stopped_at});
      EXPECT_EQ(s.volume, 0);
      EXPECT_EQ(t->fade_state, MSX_FADE_IN);
      EXPECT_EQ(t->fade_start_position, c.stopped_at);
      StepAt(t, c.stopped_at + 5000);  // halfway through a fade from 0
      EXPECT_EQ(S(t).volume, 63);
      StepAt(t, c.stopped_at + 10000);
      EXPECT_EQ(S(t).volume, 127);
      EXPECT_EQ(t->fade_state, MSX_FADE_NONE);
    } else {
      EXPECT_EQ(s.seeks, std::vector<int>{0});
      EXPECT_EQ(t->position, 0);
      EXPECT_EQ(s.volume, 127);
      EXPECT_EQ(t->fade_state, MSX_FADE_NONE);
    }
    msx_StopTrack(t, 0);
  }
}

TEST_F(Music, AmbienceLoopResumesWithoutFadeAndKeepsPlayingWhenPlayedAgain) {
  state.files["msx/Athmos/Athmo_Handwerk.mp3"] = 4000;
  const char* name = "Athmos\\Athmo_Handwerk.mp3";
  msx_track* m = msx_PlayTrack("A.mp3", 1);
  msx_track* h = msx_PlayAthmo(name, 40);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->active);
  EXPECT_TRUE(h->ambience);
  EXPECT_FALSE(h->queued);  // never queued behind the music
  EXPECT_EQ(m->fade_state, MSX_FADE_NONE);
  FakeStream s = S(h);
  EXPECT_EQ(s.output, 1);
  EXPECT_EQ(s.loops, 0);
  EXPECT_EQ(s.volume, 40);
  EXPECT_FALSE(s.paused);

  StepAt(h, 3000);
  EXPECT_EQ(h->position, 3000);
  msx_StopAthmo(h);
  EXPECT_FALSE(h->active);
  EXPECT_EQ(h->stream, nullptr);

  // Played again: at its saved position (even with little left) and at once at its volume.
  EXPECT_EQ(msx_PlayAthmo(name, 50), h);
  EXPECT_TRUE(h->active);
  s = S(h);
  EXPECT_EQ(s.seeks, std::vector<int>{3000});
  EXPECT_EQ(s.volume, 50);
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(h->fade_state, MSX_FADE_NONE);

  // Played again while it plays: the stream is opened anew where the loop was,
  // and the loop goes on playing through the next steps.
  StepAt(h, 3500);
  size_t streams = StreamCount();
  EXPECT_EQ(msx_PlayAthmo(name, 30), h);
  EXPECT_EQ(StreamCount(), streams + 1);
  s = S(h);
  EXPECT_EQ(s.seeks, std::vector<int>{3500});
  EXPECT_EQ(s.volume, 30);
  EXPECT_FALSE(s.paused);
  msx_FadeStep();
  msx_FadeStep();
  EXPECT_TRUE(h->active);
  EXPECT_TRUE(m->active);

  // The track volume follows at once while no fade runs.
  msx_SetTrackVolume(h, 64);
  EXPECT_EQ(S(h).volume, 64);
}

TEST_F(Music, TrackWithoutLoopThatEndsHandsOver) {
  msx_track* a = msx_PlayTrack("A.mp3", 0);
  msx_track* b = msx_PlayTrack("B.mp3", 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(S(a).loops, 1);
  ASSERT_TRUE(b->queued);
  Set(a, 20000, SFX_DONE);
  msx_FadeStep();
  EXPECT_FALSE(a->active);
  EXPECT_EQ(a->stream, nullptr);
  EXPECT_EQ(a->fade_state, MSX_FADE_NONE);
  EXPECT_TRUE(b->active);
  EXPECT_FALSE(b->queued);
  EXPECT_FALSE(S(b).paused);

  // A status of 16 still counts as playing; any other as ended.
  Set(b, 100, SFX_PLAYING_RELEASED);
  msx_FadeStep();
  EXPECT_TRUE(b->active);
  Set(b, 200, SFX_STOPPED);
  msx_FadeStep();
  EXPECT_FALSE(b->active);
  // Nothing current now: the next track plays at once.
  msx_track* c = msx_PlayTrack("C.mp3", 1);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->active);
  EXPECT_FALSE(c->queued);
}

TEST_F(Music, FadeModifierScalesTheMusicVolume) {
  msx_SetFadeModifier(0.5f, 0);
  EXPECT_EQ(Master(0), std::vector<int>{63});
  msx_SetFadeModifier(1.5f, 0);
  msx_SetFadeModifier(-0.25f, 0);
  msx_SetFadeModifier(2.0f, 1000);
  msx_FadeStep();
  EXPECT_EQ(Master(0).size(), 1u);  // out of range: ignored
  msx_SetFadeModifier(1.0f, 0);
  EXPECT_EQ(Master(0).back(), 127);

  // Over 5000 ms of the sound clock (ticks x 13).
  tb_Ticks = 1000;
  msx_SetFadeModifier(0.5f, 5000);
  tb_Ticks = 1000 + 200;  // 2600 ms: 1 - 0.5 x 2600 / 5000 = 0.74
  msx_FadeStep();
  EXPECT_EQ(Master(0).back(), 93);
  tb_Ticks = 1000 + 385;  // 5005 ms
  msx_FadeStep();
  EXPECT_EQ(Master(0).back(), 63);
  size_t n = Master(0).size();
  msx_FadeStep();
  EXPECT_EQ(Master(0).size(), n);  // the fade is over
  msx_SetMasterVolume(100);
  EXPECT_EQ(Master(0).back(), 50);

  // A value set at once ends a running modifier fade.
  msx_SetFadeModifier(0.0f, 5000);
  msx_SetFadeModifier(1.0f, 0);
  tb_Ticks = 1000 + 385 + 1000;
  msx_FadeStep();
  EXPECT_EQ(Master(0).back(), 100);

  // The ambience output has a master volume of its own.
  msx_SetAthmoVolume(20);
  EXPECT_EQ(Master(1), std::vector<int>{20});
}

TEST_F(Music, RecordsWithASavedPositionAreReusedLast) {
  msx_track* rec[MSX_TRACKS];
  for (int i = 0; i < MSX_TRACKS; ++i) {
    std::string name = "N" + std::to_string(i) + ".mp3";
    state.files["msx/" + name] = 30000;
    rec[i] = msx_PlayAthmo(name.c_str(), 10);
    ASSERT_TRUE(rec[i]);
    for (int j = 0; j < i; ++j) ASSERT_NE(rec[i], rec[j]);
  }
  state.files["msx/X.mp3"] = 30000;
  state.files["msx/Y.mp3"] = 30000;
  EXPECT_EQ(msx_PlayAthmo("X.mp3", 10), nullptr);  // all ten taken
  EXPECT_EQ(msx_PlayTrack("X.mp3", 1), nullptr);

  for (int i = 0; i < MSX_TRACKS; ++i) Set(rec[i], i == 5 ? 0 : 1000);
  msx_FadeStep();
  for (msx_track* t : rec) msx_StopAthmo(t);
  EXPECT_EQ(msx_PlayAthmo("X.mp3", 10), rec[5]);  // the one without a saved position
  EXPECT_EQ(msx_PlayAthmo("Y.mp3", 10), rec[0]);  // then the first free one in table order
  EXPECT_STREQ(rec[0]->name, "Y.mp3");
  EXPECT_EQ(rec[0]->position, 0);
}

TEST_F(Music, MissingFilesAndLongNamesGiveNull) {
  EXPECT_EQ(msx_PlayTrack("Missing.mp3", 1), nullptr);
  EXPECT_EQ(msx_PlayAthmo("Missing.mp3", 10), nullptr);
  std::string longname(MSX_NAME_SIZE, 'a');
  EXPECT_EQ(msx_PlayTrack(longname.c_str(), 1), nullptr);
  EXPECT_EQ(msx_PlayAthmo(longname.c_str(), 1), nullptr);
  // Once the file is there, the same name plays.
  state.files["msx/Missing.mp3"] = 1000;
  msx_track* t = msx_PlayTrack("Missing.mp3", 1);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->active);
}

TEST_F(Music, TrackPathsAreFoundOnDiskWithoutRegardToCase) {
  std::filesystem::create_directories("Game/MSX/cd1");
  std::ofstream("Game/MSX/cd1/Rittersleut.mp3") << "x";
  state.files["Game/MSX/cd1/Rittersleut.mp3"] = 60000;
  msx_SetTrackPath("game\\msx\\");
  msx_track* t = msx_PlayTrack("CD1\\rittersleut.mp3", 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(S(t).path, "Game/MSX/cd1/Rittersleut.mp3");
  // Records are found by their exact name: another spelling is another record.
  msx_track* u = msx_PlayTrack("cd1\\Rittersleut.mp3", 1);
  ASSERT_TRUE(u);
  EXPECT_NE(t, u);
  EXPECT_TRUE(u->queued);
}

TEST_F(Music, FadesOfATrackAtVolumeZeroEndAtOnce) {
  // Fade out from full volume, then the track volume drops to 0.
  msx_track* a = msx_PlayTrack("A.mp3", 1);
  ASSERT_TRUE(a);
  msx_StopTrack(a, 1);
  msx_SetTrackVolume(a, 0);  // a fade runs: only stored
  EXPECT_EQ(S(a).volume, 127);
  msx_FadeStep();
  EXPECT_FALSE(a->active);
  EXPECT_EQ(a->stream, nullptr);

  // Fade in from 63 towards a volume of 0.
  msx_track* b = msx_PlayTrack("B.mp3", 1);
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->active);
  msx_StopTrack(b, 1);
  StepAt(b, 5000);
  ASSERT_EQ(b->current_volume, 63);
  msx_SetTrackVolume(b, 0);
  msx_PlayTrack("B.mp3", 1);
  ASSERT_EQ(b->fade_state, MSX_FADE_IN);
  msx_FadeStep();
  EXPECT_EQ(b->fade_state, MSX_FADE_NONE);
  EXPECT_EQ(b->current_volume, 0);
  EXPECT_TRUE(b->active);
}

TEST_F(Music, ClosedPlayerGivesPlaceholdersAndReopenResumes) {
  msx_track* a = msx_PlayTrack("A.mp3", 1);
  msx_track* b = msx_PlayTrack("B.mp3", 1);
  ASSERT_TRUE(a && b);
  StepAt(a, 20000);
  msx_Close();
  EXPECT_EQ(state.close_all, 1);
  EXPECT_FALSE(state.open[0] || state.open[1]);
  EXPECT_FALSE(a->active || b->queued);

  msx_track* p = msx_PlayTrack("A.mp3", 1);
  ASSERT_TRUE(p);
  EXPECT_NE(p, a);
  EXPECT_FALSE(p->active || p->queued);
  EXPECT_EQ(msx_PlayAthmo("B.mp3", 10), p);
  EXPECT_EQ(msx_StartTrack(p, 1), 0);
  msx_StopTrack(p, 0);
  msx_StopAthmo(p);
  msx_SetTrackVolume(p, 100);
  EXPECT_EQ(p->volume, 0);  // stays all zero
  msx_SetMasterVolume(100);
  msx_SetFadeModifier(0.5f, 0);
  msx_FadeStep();
  EXPECT_TRUE(Master(0).empty());
  size_t streams = StreamCount();

  // Open again: the record kept its name and position, and resumes.
  state.opens = 0;
  ASSERT_EQ(msx_Open(2, 16, 44100), 0);
  EXPECT_EQ(msx_PlayTrack("A.mp3", 1), a);
  EXPECT_EQ(StreamCount(), streams + 1);
  EXPECT_EQ(S(a).seeks, std::vector<int>{20000});
  EXPECT_EQ(a->fade_state, MSX_FADE_IN);
}

TEST(MusicOpen, AFailedOpenLeavesNothingOpen) {
  struct Case {
    int fail_open_at;
    bool frequency_fails;
  } cases[] = {{0, false}, {1, false}, {-1, true}};
  for (const Case& c : cases) {
    Fake state;
    fake = &state;
    state.fail_open_at = c.fail_open_at;
    state.frequency_fails = c.frequency_fails;
    state.files["msx/A.mp3"] = 60000;
    msx_SetBackend(&kFake);
    msx_SetTrackPath("msx\\");
    EXPECT_EQ(msx_Open(2, 16, 44100), -1);
    EXPECT_FALSE(state.open[0] || state.open[1]);
    msx_track* p = msx_PlayTrack("A.mp3", 1);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->active);
    EXPECT_TRUE(state.streams.empty());
    msx_Close();
    msx_SetBackend(nullptr);
    fake = nullptr;
  }
}

class MusicThread : public Music {
 protected:
  void SetUp() override {
    state.counter_moves = true;
    Music::SetUp();
  }
};

TEST_F(MusicThread, StepsFadesAndStopsCleanly) {
  msx_track* a = msx_PlayTrack("A.mp3", 0);
  msx_track* b = msx_PlayTrack("B.mp3", 0);
  ASSERT_TRUE(a && b);
  Set(a, 1000, SFX_DONE);
  ASSERT_TRUE(WaitFor([&] { return b->active.load(); }));
  EXPECT_FALSE(a->active);
  Set(b, 4321);
  ASSERT_TRUE(WaitFor([&] { return b->position.load() == 4321; }));
  msx_Close();
  EXPECT_FALSE(b->active);
  EXPECT_EQ(state.close_all, 1);
}

TEST_F(MusicThread, AFailingCounterStopsThePlayer) {
  msx_track* a = msx_PlayTrack("A.mp3", 1);
  ASSERT_TRUE(a);
  {
    std::lock_guard<std::mutex> l(state.m);
    state.counter_fails = true;
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(state.m);
    return !state.open[0] && !state.open[1];
  }));
  EXPECT_FALSE(a->active);
  msx_track* p = msx_PlayTrack("A.mp3", 1);
  ASSERT_TRUE(p);
  EXPECT_NE(p, a);  // the placeholder
  // The player opens again after it stopped itself.
  {
    std::lock_guard<std::mutex> l(state.m);
    state.counter_fails = false;
    state.opens = 0;
  }
  ASSERT_EQ(msx_Open(2, 16, 44100), 0);
  EXPECT_EQ(msx_PlayTrack("A.mp3", 1), a);
}

// Over the real sound layer, with the headless audio driver.
TEST(MusicSound, PlaysATrackAndALoopOfTheSampleData) {
  const std::string folder = zt_GameData("/game/msx/");
  if (!std::filesystem::exists(folder + "cd1/Rittersleut.mp3"))
    GTEST_SKIP() << "sample music not built";
  m_init(4096);
  ASSERT_EQ(sfx_Startup(), 0);
  ASSERT_EQ(msx_Open(2, 16, 44100), 0);
  msx_SetTrackPath(folder.c_str());
  msx_SetMasterVolume(100);
  msx_SetAthmoVolume(100);
  msx_track* t = msx_PlayTrack("cd1\\Rittersleut.mp3", 0);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->active);
  EXPECT_GT(t->length, 7000);
  EXPECT_LT(t->length, 9000);
  msx_track* h = msx_PlayAthmo("Athmos\\Athmo_Handwerk.mp3", 40);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->active);
  EXPECT_GT(h->length, 3000);
  // The player's thread follows the stream's position.
  EXPECT_TRUE(WaitFor([&] { return t->position.load() > 0; }));
  EXPECT_TRUE(t->active);
  msx_Close();
  EXPECT_FALSE(t->active || h->active);
  EXPECT_EQ(sfx_CountDigOutputs(), 0);
  EXPECT_EQ(sfx_Shutdown(), 0);
  m_shutdown();
}

}  // namespace
