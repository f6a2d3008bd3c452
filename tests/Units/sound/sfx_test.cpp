// The sound output layer and the sound library under it: handle tables and
// their limits, and the mixed signal (mixed on demand, so nothing depends on
// real time except the silent-mixer and disk-driver runs at the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "m_alloc.h"
#include "pl_audio.h"
#include "pl_time.h"
#include "sfx.h"
#include "zt_paths.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Low byte first, the order RIFF fields and PCM samples use. Bits above the lower 16 are dropped
// by the casts.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}
void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(id[i]));
}

// A PCM wave image. `values` are interleaved samples: raw bytes for 8 bits.
Bytes Wav(int channels, int bits, int rate, const std::vector<int>& values) {
  // The samples are built first because both size fields in the header depend on data.size().
  Bytes data;
  for (int v : values) {
    // 8-bit samples are stored unsigned with silence at 128. Any other width takes two bytes in
    // two's complement, so -3000 is stored as 0xF448.
    if (bits == 8)
      data.push_back(static_cast<uint8_t>(v));
    else
      Put16(data, static_cast<unsigned>(v) & 0xffff);
  }
  // The header always comes out 44 bytes long with each field at a fixed offset. BadImages patches
  // and cuts images by those offsets, so a field added or moved here breaks its table.
  Bytes b;
  PutId(b, "RIFF");
  // The RIFF size counts what follows this field: 4 for "WAVE", 8 + 16 for the fmt chunk, 8 for
  // the data chunk's head, then the samples.
  Put32(b, static_cast<uint32_t>(36 + data.size()));
  PutId(b, "WAVE");
  PutId(b, "fmt ");
  Put32(b, 16);
  // Format tag 1 is uncompressed PCM.
  Put16(b, 1);
  Put16(b, static_cast<unsigned>(channels));
  Put32(b, static_cast<uint32_t>(rate));
  // Bytes per second, followed by bytes per frame. 22050 Hz mono at 16 bits gives 44100 and 2.
  Put32(b, static_cast<uint32_t>(rate * channels * bits / 8));
  Put16(b, static_cast<unsigned>(channels * bits / 8));
  Put16(b, static_cast<unsigned>(bits));
  PutId(b, "data");
  Put32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// A constant signal: mono `frames` frames of value, or stereo of (value, right).
Bytes Constant(int frames, int value, int rate = 22050, int channels = 1, int right = 0, int bits = 16) {
  std::vector<int> v;
  for (int i = 0; i < frames; ++i) {
    v.push_back(value);
    if (channels == 2) v.push_back(right);
  }
  return Wav(channels, bits, rate, v);
}

// A file that can't be opened gives an empty vector, not an error, so callers check the size
// before they use the bytes.
Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when this statement ends and the
// next line of a test can open it.
void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string Fixture(const char* name) { return zt_Build("/tests/Units/sound/sfx_fixtures/") + name; }

// Fixture for the tests that pull the signal themselves: with manual mixing on, playback moves
// forward only by the frames a test asks for through Mix, so positions and lengths can be checked
// exactly. Each test gets a fresh startup, and a test may leave outputs and handles open because
// TearDown closes them.
class Sfx : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(4096);
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
  }
  void TearDown() override {
    // The capacity stays for the whole run: put back the default for the next test.
    sfx_CloseAllDigOutputs();
    // This has to stand between the two calls around it: the capacity can't be set while more than
    // one output is open, nor after shutdown.
    sfx_SetMaxHandles(PL_AUDIO_DEFAULT_HANDLES);
    sfx_Shutdown();
    sfx_SetManualMix(0);
    // Every table and record went back.
    EXPECT_EQ(m_GetTotals().cur_blocks, 0);
  }

  // Uses EXPECT because the ASSERT macros return without a value and so only work in void
  // functions. A failed open is recorded and the test goes on with whatever handle came back.
  sfx_output* Open(int rate = 22050) {
    sfx_output* o = nullptr;
    EXPECT_EQ(sfx_OpenDigOutput(&o, 2, 16, rate), 0);
    return o;
  }
  // Many callers pass a temporary image that is destroyed before the first Mix. The tests
  // therefore rely on sfx_SetSampleFile keeping no pointer into the caller's buffer.
  sfx_sample Sample(sfx_output* o, const Bytes& image, const char* suffix = ".wav") {
    sfx_sample s = nullptr;
    EXPECT_EQ(sfx_AllocSample(o, &s), 0);
    EXPECT_EQ(sfx_SetSampleFile(s, suffix, image.data(), static_cast<int>(image.size())), 0);
    return s;
  }
  // Mixes frames and returns them (stereo, interleaved).
  std::vector<int16_t> Mix(sfx_output* o, int frames) {
    // Prefilled with a non-zero value so that the mixer has to write silence itself. A frame it
    // left untouched would count as sounding. The size is for two channels, so this fits stereo
    // outputs only.
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 12345);
    EXPECT_EQ(sfx_MixOutput(o, out.data(), frames), 0);
    return out;
  }
};

// Frames (from the start) that carry any signal.
int SoundingFrames(const std::vector<int16_t>& mix) {
  // This finds the end of the last non-zero frame and doesn't count frames, so a silent gap inside
  // the signal is included. Signal in frames 0 and 9 alone gives 10, and pure silence gives 0.
  int last = 0;
  for (size_t f = 0; f < mix.size() / 2; ++f)
    if (mix[2 * f] != 0 || mix[2 * f + 1] != 0) last = static_cast<int>(f) + 1;
  return last;
}

TEST_F(Sfx, OutputSlotsAndCapacity) {
  std::vector<sfx_output*> outs;
  for (int i = 0; i < SFX_MAX_OUTPUTS; ++i) outs.push_back(Open());
  EXPECT_EQ(sfx_CountDigOutputs(), 16);
  // Starts as a non-null value so that the check below proves a failed open clears the caller's
  // pointer.
  sfx_output* extra = reinterpret_cast<sfx_output*>(1);
  EXPECT_EQ(sfx_OpenDigOutput(&extra, 2, 16, 22050), -1);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(sfx_SetMaxHandles(32), -1);  // more than one output open
  EXPECT_EQ(sfx_CloseDigOutput(outs[3]), 0);
  // A closed handle is unknown at once, so closing it again is an error and doesn't lower the
  // count a second time.
  EXPECT_EQ(sfx_CloseDigOutput(outs[3]), -1);
  EXPECT_EQ(sfx_CountDigOutputs(), 15);
  EXPECT_EQ(sfx_CloseAllDigOutputs(), 0);
  EXPECT_EQ(sfx_CountDigOutputs(), 0);

  // A format the library refuses leaves the slot empty.
  sfx_output* bad = nullptr;
  EXPECT_EQ(sfx_OpenDigOutput(&bad, 3, 16, 22050), -1);
  EXPECT_EQ(sfx_OpenDigOutput(&bad, 2, 12, 22050), -1);
  EXPECT_EQ(sfx_CountDigOutputs(), 0);
}

TEST_F(Sfx, FortyNinthHandleFails) {
  sfx_output* o = Open();
  // Holds only if the test before this one restored the default capacity, which TearDown does.
  EXPECT_EQ(pl_AudioGetPreference(PL_AUDIO_PREF_HANDLES), 48);
  const fs::path file = "s.wav";
  WriteAll(file, Constant(100, 1000));
  // 47 samples and one stream fill the 48 handles. Samples and streams draw on the same limit, so
  // afterwards neither kind can be allocated.
  std::vector<sfx_sample> samples(47);
  for (auto& s : samples) ASSERT_EQ(sfx_AllocSample(o, &s), 0);
  sfx_stream st = nullptr;
  ASSERT_EQ(sfx_OpenStream(o, file.c_str(), &st), 0);
  sfx_sample s49 = nullptr;
  sfx_stream st49 = nullptr;
  EXPECT_EQ(sfx_AllocSample(o, &s49), -1);
  EXPECT_EQ(sfx_OpenStream(o, file.c_str(), &st49), -1);
  // Another output has its own 48.
  sfx_output* o2 = Open();
  EXPECT_EQ(sfx_AllocSample(o2, &s49), 0);
  // A released handle makes room again.
  EXPECT_EQ(sfx_ReleaseSample(samples[10]), 0);
  EXPECT_EQ(sfx_ReleaseSample(samples[10]), -1);
  EXPECT_EQ(sfx_SampleStatus(samples[10]), -1);
  // The slot freed by a sample is taken by a stream, which shows again that the limit is shared
  // between the two kinds.
  EXPECT_EQ(sfx_OpenStream(o, file.c_str(), &st49), 0);
  EXPECT_EQ(sfx_ReleaseAllSamples(), 0);
  EXPECT_EQ(sfx_SampleStatus(samples[0]), -1);
}

TEST_F(Sfx, MaxHandlesBeforeTheFirstOutput) {
  EXPECT_EQ(sfx_SetMaxHandles(0), -1);
  // The capacity is taken over when an output opens. The first output gets 3 handles, and the 4
  // set afterwards apply only to the second.
  EXPECT_EQ(sfx_SetMaxHandles(3), 0);
  sfx_output* o = Open();
  EXPECT_EQ(sfx_SetMaxHandles(4), 0);  // one output open: still allowed
  sfx_sample s[4] = {};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sfx_AllocSample(o, &s[i]), 0);
  EXPECT_EQ(sfx_AllocSample(o, &s[3]), -1);  // the output keeps the capacity it opened with
  sfx_output* o2 = Open();
  // Overwrites the first output's handles in s. They aren't lost, because closing that output in
  // TearDown ends them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sfx_AllocSample(o2, &s[i]), 0);
  sfx_sample more = nullptr;
  EXPECT_EQ(sfx_AllocSample(o2, &more), -1);
}

TEST_F(Sfx, VolumeRangeOfTheOutput) {
  sfx_output* o = Open();
  EXPECT_EQ(sfx_SetDigMasterVolume(o, 128), -1);
  EXPECT_EQ(sfx_SetDigMasterVolume(o, -1), -1);
  EXPECT_EQ(sfx_SetDigMasterVolume(o, 127), 0);
  // The valid range is 0 to 127 at both ends. This leaves the volume at 0 for the mix below.
  EXPECT_EQ(sfx_SetDigMasterVolume(o, 0), 0);
  EXPECT_EQ(sfx_SetDigMasterVolume(nullptr, 10), -1);
  // 500 frames against 400 mixed: the sample has to be still playing afterwards, so a muted output
  // is silent but its voices keep their state.
  sfx_sample s = Sample(o, Constant(500, 8000));
  ASSERT_EQ(sfx_StartSample(s), 0);
  EXPECT_EQ(SoundingFrames(Mix(o, 400)), 0);  // master volume 0
  EXPECT_EQ(sfx_SampleStatus(s), SFX_PLAYING);
}

TEST_F(Sfx, ClosedStreamHandleIsUnknownEverywhere) {
  sfx_output* o = Open();
  // One second of sound, none of it mixed, so the stream is still playing when it is closed.
  WriteAll("t.wav", Constant(22050, 1000));
  sfx_stream st = nullptr;
  ASSERT_EQ(sfx_OpenStream(o, "t.wav", &st), 0);
  ASSERT_EQ(sfx_StartStream(st), 0);
  ASSERT_EQ(sfx_CloseStream(st), 0);
  // A marker value: the failing getters below must leave the caller's variable alone, which the
  // last check confirms.
  int ms = 77;
  EXPECT_EQ(sfx_CloseStream(st), -1);
  EXPECT_EQ(sfx_StartStream(st), -1);
  EXPECT_EQ(sfx_PauseStream(st, 1), -1);
  EXPECT_EQ(sfx_PauseStream(st, 0), -1);
  EXPECT_EQ(sfx_SetStreamVolume(st, 50), -1);
  EXPECT_EQ(sfx_SetStreamLoopCount(st, 0), -1);
  EXPECT_EQ(sfx_SetStreamPosition(st, 10), -1);
  EXPECT_EQ(sfx_GetStreamPosition(st, &ms), -1);
  EXPECT_EQ(sfx_GetStreamLength(st, &ms), -1);
  EXPECT_EQ(sfx_StreamStatus(st), -1);
  EXPECT_EQ(ms, 77);
}

TEST_F(Sfx, UnknownAndForeignHandles) {
  sfx_output* o = Open();
  // Real, zeroed memory whose address the library never handed out. The calls must refuse it by
  // not finding it among their own handles.
  int dummy[16] = {};
  auto fake_s = reinterpret_cast<sfx_sample>(dummy);
  auto fake_st = reinterpret_cast<sfx_stream>(dummy);
  auto fake_o = reinterpret_cast<sfx_output*>(dummy);
  const Bytes img = Constant(10, 5);
  EXPECT_EQ(sfx_SampleStatus(fake_s), -1);
  EXPECT_EQ(sfx_StartSample(fake_s), -1);
  EXPECT_EQ(sfx_SetSampleFile(fake_s, ".wav", img.data(), static_cast<int>(img.size())), -1);
  EXPECT_EQ(sfx_StreamStatus(fake_st), -1);
  EXPECT_EQ(sfx_CloseDigOutput(fake_o), -1);
  EXPECT_EQ(sfx_ReleaseDigOutput(fake_o), -1);
  sfx_sample s = nullptr;
  EXPECT_EQ(sfx_AllocSample(fake_o, &s), -1);
  EXPECT_EQ(s, nullptr);
  // A sample handle is no stream handle.
  ASSERT_EQ(sfx_AllocSample(o, &s), 0);
  EXPECT_EQ(sfx_StreamStatus(reinterpret_cast<sfx_stream>(s)), -1);
  // The refused stream call didn't disturb the sample. A sample that has been allocated but never
  // given data reports SFX_DONE.
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
  // Closing the output ends its handles.
  EXPECT_EQ(sfx_CloseDigOutput(o), 0);
  EXPECT_EQ(sfx_SampleStatus(s), -1);
}

TEST_F(Sfx, NothingWorksWhileNotStarted) {
  sfx_output* o = Open();
  sfx_sample s = Sample(o, Constant(10, 5));
  // Open has already run on a started library, so a second startup is refused, just as a second
  // shutdown is below.
  EXPECT_EQ(sfx_Startup(), -1);
  EXPECT_EQ(sfx_Shutdown(), 0);
  EXPECT_EQ(sfx_Shutdown(), -1);
  EXPECT_EQ(sfx_SampleStatus(s), -1);
  EXPECT_EQ(sfx_CountDigOutputs(), -1);
  EXPECT_EQ(sfx_SetMaxHandles(10), -1);
  sfx_output* o2 = nullptr;
  EXPECT_EQ(sfx_OpenDigOutput(&o2, 2, 16, 22050), -1);
  // Started again: the old handles stay unknown.
  ASSERT_EQ(sfx_Startup(), 0);
  EXPECT_EQ(sfx_CountDigOutputs(), 0);
  EXPECT_EQ(sfx_SampleStatus(s), -1);
  EXPECT_EQ(sfx_CloseDigOutput(o), -1);
}

// Posted messages laid end to end, four values each: window, message, wparam, lparam. It is global
// because Post is a plain function and can't carry a pointer to the test.
std::vector<uintptr_t> g_posted;
void Post(void* window, unsigned message, uintptr_t wparam, intptr_t lparam) {
  g_posted.insert(g_posted.end(), {reinterpret_cast<uintptr_t>(window), message, wparam, static_cast<uintptr_t>(lparam)});
}

TEST_F(Sfx, ReleaseAndReacquire) {
  g_posted.clear();
  // The hook belongs to the library and not to one output, so it is taken out again at the end of
  // the test.
  sfx_SetPostMessageFunc(Post);
  sfx_output* a = Open();
  sfx_output* b = Open();
  WriteAll("t.wav", Constant(22050, 1000));
  sfx_stream st = nullptr;
  ASSERT_EQ(sfx_OpenStream(a, "t.wav", &st), 0);
  ASSERT_EQ(sfx_StartStream(st), 0);
  // 2205 frames at 22050 Hz are 100 ms, the position expected below. The second Mix of the same
  // length, made while released, must not add to it.
  Mix(a, 2205);
  EXPECT_EQ(sfx_ReleaseAllDigOutputs(), 0);
  // Released: still counts as playing, and stands still.
  EXPECT_EQ(sfx_StreamStatus(st), SFX_PLAYING_RELEASED);
  EXPECT_EQ(SoundingFrames(Mix(a, 2205)), 0);
  int ms = 0;
  EXPECT_EQ(sfx_GetStreamPosition(st, &ms), 0);
  EXPECT_EQ(ms, 100);

  int window = 0;
  EXPECT_EQ(sfx_ReacquireDigOutput(a, &window, 1023), -1);  // not an application message
  // Makes a single reacquire fail. The retry on the same output further down succeeds without
  // anything being reset.
  pl_AudioFailReacquire(1);
  EXPECT_EQ(sfx_ReacquireAllDigOutputs(&window, 2023), -1);
  // Exactly one message of four values: the refused call with 1023 posted nothing, and the second
  // output posted nothing either.
  ASSERT_EQ(g_posted.size(), 4u);
  EXPECT_EQ(g_posted[0], reinterpret_cast<uintptr_t>(&window));
  EXPECT_EQ(g_posted[1], 2023u);
  EXPECT_EQ(g_posted[2], reinterpret_cast<uintptr_t>(a));  // the first output failed
  EXPECT_EQ(g_posted[3], 0u);
  // The window answers the message by trying that output again.
  EXPECT_EQ(sfx_ReacquireDigOutput(reinterpret_cast<sfx_output*>(g_posted[2]), &window, 2023), 0);
  // A reacquire that succeeds posts no message.
  EXPECT_EQ(g_posted.size(), 4u);
  EXPECT_EQ(sfx_StreamStatus(st), SFX_PLAYING);
  EXPECT_GT(SoundingFrames(Mix(a, 100)), 0);
  EXPECT_EQ(sfx_ReleaseDigOutput(b), 0);
  sfx_SetPostMessageFunc(nullptr);
}

// --- The mixed signal -----------------------------------------------------------

TEST_F(Sfx, SamplePlaysForItsLengthThenIsDone) {
  sfx_output* o = Open(22050);
  sfx_sample s = Sample(o, Constant(1000, 8000));
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
  ASSERT_EQ(sfx_StartSample(s), 0);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_PLAYING);
  // One frame short of the end, so the status must still be playing. The mono source reaches both
  // channels at its full level with the default volume and pan.
  std::vector<int16_t> m = Mix(o, 999);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_PLAYING);
  for (size_t i = 0; i < m.size(); ++i) ASSERT_EQ(m[i], 8000) << i;
  // Asks for 500 frames when only one is left. That frame must sound, the other 499 must be
  // silent, and the status must change within this same call.
  m = Mix(o, 500);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
  EXPECT_EQ(m[0], 8000);
  EXPECT_EQ(SoundingFrames(m), 1);
  // Ended at once; a resumed sample plays again from the start.
  ASSERT_EQ(sfx_StartSample(s), 0);
  Mix(o, 10);
  EXPECT_EQ(sfx_EndSample(s), 0);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
  EXPECT_EQ(SoundingFrames(Mix(o, 100)), 0);
  EXPECT_EQ(sfx_ResumeSample(s), 0);
  // All 1000 frames sound and not the 990 left when it was ended, so ending a sample also rewinds
  // it.
  EXPECT_EQ(SoundingFrames(Mix(o, 2000)), 1000);
  // Re-initialised: no data, so it cannot start.
  EXPECT_EQ(sfx_InitSample(s), 0);
  EXPECT_EQ(sfx_StartSample(s), -1);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
}

// Source formats: length in output frames and level of a constant signal.
struct FormatCase {
  const char* name;
  int rate, channels, bits, left, right;  // left/right: raw values (bytes for 8 bits)
  int out_left, out_right;
};

TEST_F(Sfx, SourceFormatsAndResampling) {
  // 8-bit levels are expected as (value - 128) * 256: 192 gives 16384, 0 gives -32768 and 255
  // gives 32512. Mono rows expect the left value on both sides.
  const FormatCase cases[] = {
      {"mono16 same rate", 22050, 1, 16, -3000, 0, -3000, -3000},
      {"stereo16 same rate", 22050, 2, 16, 6000, -2000, 6000, -2000},
      {"mono8 half rate", 11025, 1, 8, 192, 0, 16384, 16384},
      {"stereo8 double rate", 44100, 2, 8, 0, 255, -32768, 32512},
      {"mono16 odd rate", 8000, 1, 16, 100, 0, 100, 100},
  };
  sfx_output* o = Open(22050);
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case should fill 2205 output frames whatever its rate. At 11025 Hz the division gives
    // 1102 source frames, or 2204 at the output, which is one reason for the tolerance of 2 below.
    const int frames = c.rate / 10;  // 100 ms
    sfx_sample s = Sample(o, Constant(frames, c.left, c.rate, c.channels, c.right, c.bits));
    ASSERT_EQ(sfx_StartSample(s), 0);
    std::vector<int16_t> m = Mix(o, 4000);
    EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
    const int sounding = SoundingFrames(m);
    EXPECT_NEAR(sounding, 2205, 2);
    // The last sounding frame is left out, so the resampler is free in how it ends the signal.
    // Every frame before it must match exactly.
    for (int f = 0; f < sounding - 1; ++f) {
      ASSERT_EQ(m[2 * f], c.out_left) << f;
      ASSERT_EQ(m[2 * f + 1], c.out_right) << f;
    }
    EXPECT_EQ(sfx_ReleaseSample(s), 0);
  }
}

TEST_F(Sfx, LoopCounts) {
  sfx_output* o = Open(22050);
  sfx_sample s = Sample(o, Constant(300, 4000));
  // The count is the total number of plays and not the number of repeats: 3 * 300 gives the 900
  // frames expected.
  ASSERT_EQ(sfx_SetSampleLoopCount(s, 3), 0);
  ASSERT_EQ(sfx_StartSample(s), 0);
  std::vector<int16_t> m = Mix(o, 2000);
  EXPECT_EQ(SoundingFrames(m), 900);
  EXPECT_EQ(m[2 * 899], 4000);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);

  // A count of 0 loops without end. The 30000 frames mixed below are 100 full plays.
  ASSERT_EQ(sfx_SetSampleLoopCount(s, 0), 0);
  ASSERT_EQ(sfx_StartSample(s), 0);
  m = Mix(o, 30000);
  EXPECT_EQ(SoundingFrames(m), 30000);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_PLAYING);
  // Ending from endless loops: the next play is the last one.
  ASSERT_EQ(sfx_SetSampleLoopCount(s, 1), 0);
  // An upper limit only: the 30000 frames ended exactly on a loop boundary, and the test leaves
  // open whether one more play of 300 frames follows.
  EXPECT_LE(SoundingFrames(Mix(o, 1000)), 300);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
}

TEST_F(Sfx, VolumeAndPan) {
  sfx_output* o = Open(22050);
  sfx_sample a = Sample(o, Constant(2000, 10000));
  sfx_sample b = Sample(o, Constant(2000, 10000));
  // Volume 0 silences a voice without stopping it, so this sample can be turned up again later in
  // the test.
  ASSERT_EQ(sfx_SetSampleVolume(a, 0), 0);
  ASSERT_EQ(sfx_StartSample(a), 0);
  std::vector<int16_t> m = Mix(o, 100);
  EXPECT_EQ(SoundingFrames(m), 0);
  EXPECT_EQ(sfx_SampleStatus(a), SFX_PLAYING);

  // Pan only lowers the far side. The centre, 63, leaves both sides at full level, so a centred
  // voice isn't quieter than one panned hard. It stands last so that b is centred for the sums
  // below.
  struct {
    int pan, left, right;
  } pans[] = {{0, 10000, 0}, {127, 0, 10000}, {63, 10000, 10000}};
  ASSERT_EQ(sfx_StartSample(b), 0);
  for (const auto& p : pans) {
    SCOPED_TRACE(p.pan);
    ASSERT_EQ(sfx_SetSamplePan(b, p.pan), 0);
    m = Mix(o, 50);
    for (int f = 0; f < 50; ++f) {
      ASSERT_EQ(m[2 * f], p.left);
      ASSERT_EQ(m[2 * f + 1], p.right);
    }
  }
  // Two voices add up; the sum is clipped, never wrapped.
  ASSERT_EQ(sfx_SetSampleVolume(a, 127), 0);
  m = Mix(o, 10);
  EXPECT_EQ(m[0], 20000);
  // The three voices come to 10000 + 10000 + 20000 = 40000, above the 16-bit maximum, so the
  // output must stop at 32767.
  sfx_sample c = Sample(o, Constant(2000, 20000));
  ASSERT_EQ(sfx_StartSample(c), 0);
  m = Mix(o, 10);
  EXPECT_EQ(m[0], 32767);
  // Half volume halves the level.
  ASSERT_EQ(sfx_EndSample(a), 0);
  ASSERT_EQ(sfx_EndSample(c), 0);
  // 127 / 2 is 63 in integers, and 10000 * 63 / 127 is about 4961, just inside the tolerance of
  // 40. The volume therefore has to act linearly with 127 as full level.
  ASSERT_EQ(sfx_SetSampleVolume(b, 127 / 2), 0);
  m = Mix(o, 10);
  EXPECT_NEAR(m[0], 5000, 40);
}

TEST_F(Sfx, StreamLengthPositionAndPause) {
  sfx_output* o = Open(22050);
  // Two seconds whose level tells the position: 1000 + 10 per ms.
  std::vector<int> v;
  // i * 1000 / 22050 is the whole millisecond of frame i. Levels run from 1000 to 20990, so they
  // fit 16 bits, and as none is 0 SoundingFrames can measure the stream.
  for (int i = 0; i < 44100; ++i) v.push_back(1000 + 10 * (i * 1000 / 22050));
  WriteAll("ramp.wav", Wav(1, 16, 22050, v));
  sfx_stream st = nullptr;
  ASSERT_EQ(sfx_OpenStream(o, "RAMP.WAV", &st), 0);  // names match without regard to case
  int len = 0, pos = -1;
  EXPECT_EQ(sfx_GetStreamLength(st, &len), 0);
  EXPECT_EQ(len, 2000);
  EXPECT_EQ(sfx_GetStreamPosition(st, &pos), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_NE(sfx_StreamStatus(st), SFX_PLAYING);
  EXPECT_EQ(SoundingFrames(Mix(o, 100)), 0);  // not started

  ASSERT_EQ(sfx_StartStream(st), 0);
  EXPECT_EQ(sfx_StreamStatus(st), SFX_PLAYING);
  // 11025 frames are 500 ms. The 100 frames mixed before the start must not have counted.
  Mix(o, 11025);
  EXPECT_EQ(sfx_GetStreamPosition(st, &pos), 0);
  EXPECT_EQ(pos, 500);
  std::vector<int16_t> m = Mix(o, 1);
  // Playback stands at frame 11025, which is millisecond 500, so the level is 6000.
  EXPECT_EQ(m[0], 1000 + 10 * 500);

  // 1500 ms is frame 33075, with a level of 16000. After one mixed frame the stream stands at
  // 33076, which still rounds down to 1500 ms.
  ASSERT_EQ(sfx_SetStreamPosition(st, 1500), 0);
  m = Mix(o, 1);
  EXPECT_EQ(m[0], 1000 + 10 * 1500);
  EXPECT_EQ(sfx_GetStreamPosition(st, &pos), 0);
  EXPECT_EQ(pos, 1500);

  ASSERT_EQ(sfx_PauseStream(st, 1), 0);
  EXPECT_EQ(sfx_StreamStatus(st), SFX_STOPPED);
  EXPECT_EQ(SoundingFrames(Mix(o, 5000)), 0);
  EXPECT_EQ(sfx_GetStreamPosition(st, &pos), 0);
  EXPECT_EQ(pos, 1500);
  ASSERT_EQ(sfx_PauseStream(st, 0), 0);
  // Unlike the pause before it, volume 0 lets the stream run on. These 100 silent frames are used
  // up and are subtracted from the rest below.
  ASSERT_EQ(sfx_SetStreamVolume(st, 0), 0);
  EXPECT_EQ(SoundingFrames(Mix(o, 100)), 0);
  ASSERT_EQ(sfx_SetStreamVolume(st, 127), 0);

  // To the end: done.
  m = Mix(o, 22050);
  EXPECT_EQ(sfx_StreamStatus(st), SFX_DONE);
  // 44100 frames, less the 33076 already passed and the 100 played silently, leaves 10924. The
  // 5000 frames mixed during the pause don't appear.
  EXPECT_EQ(SoundingFrames(m), 44100 - 33076 - 100);

  // A stream never started plays on un-pausing; loops play the file again.
  ASSERT_EQ(sfx_CloseStream(st), 0);
  ASSERT_EQ(sfx_OpenStream(o, "ramp.wav", &st), 0);
  ASSERT_EQ(sfx_PauseStream(st, 1), 0);
  ASSERT_EQ(sfx_SetStreamPosition(st, 1000), 0);
  ASSERT_EQ(sfx_SetStreamLoopCount(st, 2), 0);
  ASSERT_EQ(sfx_PauseStream(st, 0), 0);
  m = Mix(o, 1);
  EXPECT_EQ(m[0], 1000 + 10 * 1000);
  m = Mix(o, 80000);
  // 22049 frames remain of the first play, then a full second play of 44100. The play begun at the
  // seek point counts as one of the two loops, and the repeat starts at the file's beginning and
  // not at that point.
  EXPECT_EQ(SoundingFrames(m), 44100 - 22051 + 44100);
  EXPECT_EQ(m[2 * (44100 - 22051)], 1000);  // the second play starts at the beginning
  EXPECT_EQ(sfx_StreamStatus(st), SFX_DONE);
}

TEST_F(Sfx, StreamsThatCannotOpen) {
  sfx_output* o = Open();
  WriteAll("junk.wav", Bytes(3000, 0x5a));
  WriteAll("empty.mp3", Bytes());
  // Non-null at the start, so the check after the first failure shows that the handle is cleared.
  sfx_stream st = reinterpret_cast<sfx_stream>(1);
  EXPECT_EQ(sfx_OpenStream(o, "missing.wav", &st), -1);
  EXPECT_EQ(st, nullptr);
  EXPECT_EQ(sfx_OpenStream(o, "junk.wav", &st), -1);
  EXPECT_EQ(sfx_OpenStream(o, "empty.mp3", &st), -1);
  EXPECT_EQ(sfx_OpenStream(o, nullptr, &st), -1);
  EXPECT_EQ(sfx_OpenStream(nullptr, "junk.wav", &st), -1);
}

TEST_F(Sfx, Mp3SampleAndStream) {
  sfx_output* o = Open(44100);
  const Bytes mp3 = ReadAll(Fixture("tone44s.mp3"));  // 1000 ms, 440 Hz, right at half level
  ASSERT_GT(mp3.size(), 1000u);
  sfx_sample s = Sample(o, mp3, ".MP3");
  ASSERT_EQ(sfx_StartSample(s), 0);
  // Longer than the sound plus its tolerance, so the sample must have ended by the end of this
  // call.
  std::vector<int16_t> m = Mix(o, 50000);
  EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
  // MP3 holds sound in frames of 1152 samples at this rate, so the decoded length needn't match
  // the source to the sample. The tolerance is slightly more than one such frame.
  EXPECT_NEAR(SoundingFrames(m), 44100, 1200);
  int peak_l = 0, peak_r = 0;
  for (size_t f = 0; f < 44100; ++f) {
    peak_l = std::max(peak_l, std::abs(m[2 * f]));
    peak_r = std::max(peak_r, std::abs(m[2 * f + 1]));
  }
  EXPECT_NEAR(peak_l, 12000, 1500);
  // Different peaks left and right would reveal swapped or merged channels. The margins allow for
  // lossy coding.
  EXPECT_NEAR(peak_r, 6000, 1000);

  // A mono file at another rate, as a stream.
  sfx_stream st = nullptr;
  ASSERT_EQ(sfx_OpenStream(o, Fixture("tone22m.mp3").c_str(), &st), 0);
  int len = 0, pos = 0;
  ASSERT_EQ(sfx_GetStreamLength(st, &len), 0);
  EXPECT_NEAR(len, 2000, 30);
  ASSERT_EQ(sfx_StartStream(st), 0);
  // One second of output must move the position by one second of the file, even though the file's
  // rate differs from the output's.
  Mix(o, 44100);
  ASSERT_EQ(sfx_GetStreamPosition(st, &pos), 0);
  EXPECT_NEAR(pos, 1000, 2);
  ASSERT_EQ(sfx_SetStreamPosition(st, 300), 0);
  ASSERT_EQ(sfx_GetStreamPosition(st, &pos), 0);
  EXPECT_NEAR(pos, 300, 30);
  m = Mix(o, 44100 * 2);
  EXPECT_EQ(sfx_StreamStatus(st), SFX_DONE);
  // After the seek to 300 ms, 1.7 of the 2 seconds remain: 74970 output frames.
  EXPECT_NEAR(SoundingFrames(m), 44100 * 17 / 10, 2000);
}

// Images that are not sound, or hold less than they claim.
TEST_F(Sfx, BadImages) {
  sfx_output* o = Open(22050);
  const Bytes good = Constant(1000, 3000);
  const Bytes mp3 = ReadAll(Fixture("tone44s.mp3"));
  ASSERT_GT(mp3.size(), 4000u);

  // Takes the image by value and returns a patched copy, so the source stays intact for the next
  // row. Offsets follow Wav: 12 fmt id, 16 fmt size, 20 format tag, 22 channels, 24 rate, 34 bits,
  // 36 data id, 40 data size, 44 samples.
  auto with = [](Bytes b, size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  auto cut = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };
  Bytes garbage(5000);
  // A fixed seed makes the noise the same on each run, so a failure can be repeated. The top byte
  // is used because the low bits of such a generator follow short cycles.
  uint32_t x = 12345;
  for (auto& c : garbage) c = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
  // The fmt body starts at 20 and should hold 16 bytes. Cutting at 30 leaves 10 of them.
  Bytes fmt_cut = cut(good, 30);
  // A size of 0x7fffffff: added to a position in a signed 32-bit integer it would overflow, so the
  // reader must compare it with the bytes that remain.
  Bytes fmt_huge = with(good, 16, {0xff, 0xff, 0xff, 0x7f});

  // A broken header is refused, but data shorter than claimed plays as far as it goes. The
  // mid-frame row keeps 1001 bytes of samples, so 500 whole frames sound and the odd byte is
  // dropped. Data with no samples at all is refused.
  struct Case {
    const char* name;
    Bytes image;
    const char* suffix;
    int ok;      // 0 refused, 1 plays
    int frames;  // output frames that sound, when it plays (-1: some)
  } cases[] = {
      {"good", good, ".wav", 1, 1000},
      {"wrong suffix", good, ".ogg", 0, 0},
      {"empty", Bytes(), ".wav", 0, 0},
      {"riff head only", cut(good, 12), ".wav", 0, 0},
      {"not riff", with(good, 0, {'R', 'I', 'F', 'X'}), ".wav", 0, 0},
      {"no data chunk", with(good, 36, {'d', 'a', 't', 'x'}), ".wav", 0, 0},
      {"no fmt chunk", with(good, 12, {'f', 'm', 't', 'x'}), ".wav", 0, 0},
      {"fmt cut short", fmt_cut, ".wav", 0, 0},
      {"no chunk after fmt", cut(good, 36), ".wav", 0, 0},
      {"fmt size past the end", fmt_huge, ".wav", 0, 0},
      {"24 bits", with(good, 34, {24, 0}), ".wav", 0, 0},
      {"3 channels", with(good, 22, {3, 0}), ".wav", 0, 0},
      {"rate 0", with(good, 24, {0, 0, 0, 0}), ".wav", 0, 0},
      {"compressed", with(good, 20, {2, 0}), ".wav", 0, 0},
      {"data size past the end", with(good, 40, {0xff, 0xff, 0xff, 0xff}), ".wav", 1, 1000},
      {"data cut mid-frame", cut(good, 44 + 2 * 500 + 1), ".wav", 1, 500},
      {"empty data", cut(good, 44), ".wav", 0, 0},
      {"garbage as wav", garbage, ".wav", 0, 0},
      {"garbage as mp3", garbage, ".mp3", 0, 0},
      {"wav as mp3", good, ".mp3", 0, 0},
      {"mp3 cut mid-frame", cut(mp3, mp3.size() / 2 + 77), ".mp3", 1, -1},
      {"mp3 head only", cut(mp3, 3), ".mp3", 0, 0},
  };
  // One sample serves all rows, so each image must fully replace the one before it.
  sfx_sample s = nullptr;
  ASSERT_EQ(sfx_AllocSample(o, &s), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy, so a read past the end shows under the sanitizers.
    std::vector<uint8_t>* image = new std::vector<uint8_t>(c.image);
    const int r = sfx_SetSampleFile(s, c.suffix, image->empty() ? nullptr : image->data(), static_cast<int>(image->size()));
    EXPECT_EQ(r, c.ok ? 0 : -1);
    if (c.ok) {
      ASSERT_EQ(sfx_StartSample(s), 0);
      std::vector<int16_t> m = Mix(o, 30000);
      if (c.frames >= 0)
        EXPECT_EQ(SoundingFrames(m), c.frames);
      else
        EXPECT_GT(SoundingFrames(m), 1000);
      EXPECT_EQ(sfx_SampleStatus(s), SFX_DONE);
    } else {
      // The first row has loaded a good image into this same sample. For the start to fail here, a
      // refused image must also remove the data loaded earlier.
      EXPECT_EQ(sfx_StartSample(s), -1);
    }
    delete image;
  }
  // The image is good in both calls, so only the missing suffix and the negative size can be the
  // cause of the refusal.
  EXPECT_EQ(sfx_SetSampleFile(s, nullptr, good.data(), static_cast<int>(good.size())), -1);
  EXPECT_EQ(sfx_SetSampleFile(s, ".wav", good.data(), -5), -1);
}

// --- Real time ----------------------------------------------------------------

// Waits (without asserting how long) until the status leaves `while_status`.
int WaitWhile(sfx_sample s, int while_status) {
  // The unsigned difference gives the right elapsed time even if the millisecond counter wraps.
  // After 20 seconds the unchanged status is returned, so a stuck mixer fails the caller's check
  // and doesn't hang the run.
  const uint32_t start = pl_TimeMs();
  int st;
  while ((st = sfx_SampleStatus(s)) == while_status && pl_TimeMs() - start < 20000) pl_SleepMs(5);
  return st;
}

// Fixture for the tests where the library mixes by itself. It never turns manual mixing on. Each
// test calls Start with its own driver, since SetUp couldn't take one.
class SfxRealTime : public ::testing::Test {
 protected:
  void Start(const char* driver) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // the setenv below.
    saved_ = getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "";
    // SDL reads this variable when it starts its audio, so it must be set before the library
    // starts and opens an output.
    setenv("SDL_AUDIODRIVER", driver, 1);
    m_init(4096);
    ASSERT_EQ(sfx_Startup(), 0);
  }
  void TearDown() override {
    // The result is ignored on purpose: the disk test has already shut down, and the second call
    // then returns -1.
    sfx_Shutdown();
    setenv("SDL_AUDIODRIVER", saved_.c_str(), 1);
    unsetenv("SDL_DISKAUDIOFILE");
  }
  std::string saved_;
};

TEST_F(SfxRealTime, WithoutADeviceTimeStillPasses) {
  Start("no-such-driver");
  sfx_output* o = nullptr;
  // Opening must succeed even though no device can be had. The waits below then show that samples
  // still end and stream positions still move.
  ASSERT_EQ(sfx_OpenDigOutput(&o, 2, 16, 22050), 0);
  const Bytes img = Constant(2205, 5000);  // 100 ms
  sfx_sample s = nullptr;
  ASSERT_EQ(sfx_AllocSample(o, &s), 0);
  ASSERT_EQ(sfx_SetSampleFile(s, ".wav", img.data(), static_cast<int>(img.size())), 0);
  ASSERT_EQ(sfx_StartSample(s), 0);
  EXPECT_EQ(WaitWhile(s, SFX_PLAYING), SFX_DONE);

  WriteAll("t.wav", Constant(22050, 1000));
  sfx_stream st = nullptr;
  ASSERT_EQ(sfx_OpenStream(o, "t.wav", &st), 0);
  ASSERT_EQ(sfx_StartStream(st), 0);
  int pos = 0;
  // Waits for the first movement only and gives up after 20 seconds, since how soon the mixer runs
  // isn't fixed.
  const uint32_t start = pl_TimeMs();
  while (sfx_GetStreamPosition(st, &pos) == 0 && pos == 0 && pl_TimeMs() - start < 20000) pl_SleepMs(5);
  EXPECT_GT(pos, 0);
}

TEST_F(SfxRealTime, DiskDriverWritesTheMix) {
  const fs::path out = fs::current_path() / "mix.raw";
  // Names the file SDL's disk driver writes to. Like the driver's own variable it is set before
  // the device opens.
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  Start("disk");
  sfx_output* o = nullptr;
  ASSERT_EQ(sfx_OpenDigOutput(&o, 2, 16, 22050), 0);
  // The two sides differ in level and sign, so swapped channels would be noticed in the file.
  const Bytes img = Constant(4410, 7000, 22050, 2, -3500);  // 200 ms
  sfx_sample s = nullptr;
  ASSERT_EQ(sfx_AllocSample(o, &s), 0);
  ASSERT_EQ(sfx_SetSampleFile(s, ".wav", img.data(), static_cast<int>(img.size())), 0);
  ASSERT_EQ(sfx_StartSample(s), 0);
  EXPECT_EQ(WaitWhile(s, SFX_PLAYING), SFX_DONE);
  ASSERT_EQ(sfx_Shutdown(), 0);  // closes the device, so the file is complete

  const Bytes raw = ReadAll(out);
  int sounding = 0;
  // Four bytes are one stereo frame, low byte first. The bound leaves out an incomplete frame at
  // the end of the file.
  for (size_t i = 0; i + 3 < raw.size(); i += 4) {
    const int16_t l = static_cast<int16_t>(raw[i] | raw[i + 1] << 8);
    const int16_t r = static_cast<int16_t>(raw[i + 2] | raw[i + 3] << 8);
    // The device also writes silence before and after the sound, and how much depends on timing.
    // Only sounding frames are checked, and they must have the exact level from first to last.
    if (l == 0 && r == 0) continue;
    ASSERT_EQ(l, 7000);
    ASSERT_EQ(r, -3500);
    ++sounding;
  }
  // The full count shows that no block of the mix was lost or written twice between the library
  // and the device.
  EXPECT_EQ(sounding, 4410);
}

// The music thread's stream calls run beside the main thread's sample and
// output calls while the devices mix.
TEST_F(SfxRealTime, CallersOnTwoThreads) {
  Start("dummy");
  sfx_output* fx = nullptr;
  sfx_output* music = nullptr;
  ASSERT_EQ(sfx_OpenDigOutput(&fx, 2, 16, 22050), 0);
  ASSERT_EQ(sfx_OpenDigOutput(&music, 2, 16, 44100), 0);
  // Written before the worker starts, since the worker opens this file in each of its rounds.
  WriteAll("m.wav", Constant(44100, 900, 44100, 2, 300));
  const Bytes img = Constant(300, 5000);

  // Only the worker writes this count, and it is read after join, so it needs no lock. Failures
  // are counted here and checked at the end, which keeps the test macros out of the worker.
  int stream_failures = 0;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      sfx_stream st = nullptr;
      int ms = 0;
      if (sfx_OpenStream(music, "m.wav", &st) != 0) {
        ++stream_failures;
        continue;
      }
      stream_failures += sfx_StartStream(st) != 0;
      // The file lasts 1000 ms, so i % 900 is always a position inside it.
      stream_failures += sfx_SetStreamPosition(st, i % 900) != 0;
      stream_failures += sfx_GetStreamPosition(st, &ms) != 0;
      stream_failures += sfx_PauseStream(st, i & 1) != 0;
      stream_failures += sfx_SetStreamVolume(st, i % 128) != 0;
      const int status = sfx_StreamStatus(st);
      // The device mixes at the same time, so the exact state can't be predicted. Any of the three
      // valid states will do, but an unknown handle or another value counts as a failure.
      stream_failures += status != SFX_PLAYING && status != SFX_STOPPED && status != SFX_DONE;
      stream_failures += sfx_CloseStream(st) != 0;
    }
  });
  int sample_failures = 0;
  for (int i = 0; i < 200; ++i) {
    sfx_sample s = nullptr;
    if (sfx_AllocSample(fx, &s) != 0) {
      ++sample_failures;
      continue;
    }
    sample_failures += sfx_SetSampleFile(s, ".wav", img.data(), static_cast<int>(img.size())) != 0;
    sample_failures += sfx_StartSample(s) != 0;
    sample_failures += sfx_SetSamplePan(s, i % 128) != 0;
    sample_failures += sfx_SampleStatus(s) < 0;
    // The 300 frames last about 14 ms, so the sample may well be released while the device is
    // still mixing it.
    sample_failures += sfx_ReleaseSample(s) != 0;
    // Ten times in the run an output is opened and closed while the other thread plays on its own,
    // so the table of outputs changes under running stream calls. Its mono 8-bit format differs
    // from the two outputs that stay open.
    if (i % 20 == 0) {
      sfx_output* extra = nullptr;
      sample_failures += sfx_OpenDigOutput(&extra, 1, 8, 11025) != 0;
      sample_failures += sfx_CloseDigOutput(extra) != 0;
    }
  }
  worker.join();
  EXPECT_EQ(stream_failures, 0);
  EXPECT_EQ(sample_failures, 0);
  // Only the two long-lived outputs remain, so each extra one was really closed.
  EXPECT_EQ(sfx_CountDigOutputs(), 2);
}

}  // namespace
