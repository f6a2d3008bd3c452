// The sound mixer: 16 playing channels (12 samples at three source formats
// and 4 streams from files) mixed on demand for N seconds of 44.1 kHz stereo,
// against a baseline in the same run that only adds 16 ready buffers.
//   mixer_bench [SECONDS] [FILE.mp3]   (the mp3 replaces two of the streams)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "pl_audio.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Wave files store numbers low byte first: 0x1234 becomes 34 12. Put32 keeps that order by writing
// its low half first.
static void Put16(std::vector<uint8_t>& b, unsigned v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}
static void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}
static void PutId(std::vector<uint8_t>& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back((uint8_t)id[i]);
}

// A sine tone as a PCM wave image.
static std::vector<uint8_t> Tone(int rate, int channels, int bits, double seconds, double freq) {
  const int frames = (int)(rate * seconds);
  std::vector<uint8_t> data;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      // The second channel sounds at twice the frequency, so a 220 Hz stereo tone has 440 Hz on
      // its other side.
      const double s = 0.3 * std::sin(2 * M_PI * freq * (c + 1) * i / rate);
      // 8-bit wave data is unsigned around 128, here 90 to 166; 16-bit data is signed, here about
      // -9830 to 9830.
      if (bits == 8)
        data.push_back((uint8_t)(128 + (int)(s * 127)));
      else
        Put16(data, (unsigned)(int)(s * 32767) & 0xffff);
    }
  std::vector<uint8_t> b;
  PutId(b, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
  // data header make 36, plus the samples.
  Put32(b, (uint32_t)(36 + data.size()));
  PutId(b, "WAVE");
  PutId(b, "fmt ");
  Put32(b, 16);
  Put16(b, 1);
  Put16(b, (unsigned)channels);
  Put32(b, (uint32_t)rate);
  // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
  Put32(b, (uint32_t)(rate * channels * bits / 8));
  Put16(b, (unsigned)(channels * bits / 8));
  Put16(b, (unsigned)bits);
  PutId(b, "data");
  Put32(b, (uint32_t)data.size());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1 second, which also keeps the later
  // division by seconds valid.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const char* mp3 = argc > 2 ? argv[2] : nullptr;
  const int rate = 44100, block = 1024;
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  pl_AudioStartup();
  // With manual mixing the loop below pulls blocks as fast as they can be made, so the time
  // measured is work and not playing time.
  pl_AudioSetManualMix(1);
  pl_AudioOutput* out = pl_AudioOpenOutput(2, 16, rate);
  if (!out) {
    std::fprintf(stderr, "mixer_bench: no output: %s\n", pl_AudioLastError());
    return 1;
  }

  // Just the second image matches the output's rate, channels and width; the other two need
  // converting. All three stay in scope while the samples play.
  const std::vector<uint8_t> images[3] = {Tone(22050, 1, 16, 1.3, 440), Tone(44100, 2, 16, 0.7, 220),
                                          Tone(11025, 1, 8, 2.1, 330)};
  std::vector<pl_AudioSample*> samples;
  for (int i = 0; i < 12; ++i) {
    pl_AudioSample* s = pl_AudioAllocSample(out);
    const std::vector<uint8_t>& img = images[i % 3];
    if (!s || !pl_AudioSetSampleFile(s, ".wav", img.data(), (int)img.size())) return 1;
    pl_AudioSetSampleLoopCount(s, 0);
    // Pan runs from 0 to 110 and volume from 40 to 95, so the channels have different gains.
    pl_AudioSetSamplePan(s, i * 10);
    pl_AudioSetSampleVolume(s, 40 + i * 5);
    pl_AudioStartSample(s);
    samples.push_back(s);
  }
  const fs::path dir = fs::temp_directory_path() / ("mixer_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path wav = dir / "stream.wav";
  {
    const std::vector<uint8_t> t = Tone(44100, 2, 16, 20, 110);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened for playing.
    std::ofstream(wav, std::ios::binary).write((const char*)t.data(), (std::streamsize)t.size());
  }
  for (int i = 0; i < 4; ++i) {
    const char* path = mp3 && i < 2 ? mp3 : wav.c_str();
    pl_AudioStream* st = pl_AudioOpenStream(out, path);
    if (!st) {
      std::fprintf(stderr, "mixer_bench: cannot open %s\n", path);
      return 1;
    }
    pl_AudioSetStreamLoopCount(st, 0);
    pl_AudioSetStreamVolume(st, 60);
    pl_AudioStartStream(st);
  }

  const long frames = (long)seconds * rate;
  std::vector<int16_t> buf(block * 2);
  const Clock::time_point t0 = Clock::now();
  // Whole blocks are mixed, so the last may run past the end: 60 seconds are 2646000 frames, which
  // takes 2584 blocks.
  for (long done = 0; done < frames; done += block) pl_AudioMix(out, buf.data(), block);
  const double mix = Seconds(Clock::now() - t0);

  // Baseline: add 16 ready-made 16-bit buffers with gains and clip.
  std::vector<std::vector<int16_t>> src(16, std::vector<int16_t>(block * 2));
  // A fixed pattern between -10000 and 9999, shifted by 101 for each voice, so every run adds the
  // same data.
  for (int v = 0; v < 16; ++v)
    for (int k = 0; k < block * 2; ++k) src[v][k] = (int16_t)((k * 37 + v * 101) % 20000 - 10000);
  std::vector<float> acc(block * 2);
  volatile int16_t sink = 0;
  const Clock::time_point t1 = Clock::now();
  for (long done = 0; done < frames; done += block) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int v = 0; v < 16; ++v) {
      const float g = 0.05f * (float)(v + 1);
      for (int k = 0; k < block * 2; ++k) acc[k] += src[v][k] * g;
    }
    // The gains run from 0.05 to 0.80 and add up to 6.8, so a sum could reach 68000; it is clipped
    // before the cast to 16 bits.
    for (int k = 0; k < block * 2; ++k) buf[k] = (int16_t)std::max(-32768.0f, std::min(32767.0f, acc[k]));
    // Reading a value into a volatile keeps the compiler from dropping the additions as unused.
    sink = sink + buf[done % (block * 2)];
  }
  const double base = Seconds(Clock::now() - t1);

  // The audio is shut down before the folder is removed, since the streams were opened on a file
  // inside it.
  pl_AudioShutdown();
  fs::remove_all(dir);
  std::printf("mixer_bench: %d s of 44.1 kHz stereo, 16 channels (%s)\n", seconds,
              mp3 ? "12 samples, 2 mp3 and 2 wav streams" : "12 samples, 4 wav streams");
  std::printf("  mixer   %.3f s  = %.3f %% of real time on one core (goal: under 2 %%)\n", mix,
              100.0 * mix / seconds);
  std::printf("  baseline %.3f s (adding 16 ready buffers); mixer/baseline = %.2f\n", base,
              base > 0 ? mix / base : 0.0);
  return 0;
}
