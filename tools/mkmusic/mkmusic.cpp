// mkmusic: writes a short MP3 track made of generated tones, for the sample
// data set. The same arguments always give the same file.
//
//   mkmusic OUT.mp3 SECONDS SEED [tune|ambience]
//
// A tune is a melody of plucked notes over a drone, chosen from the seed; an
// ambience is a soft hum under filtered noise that loops without a click.
// Output: 44100 Hz stereo, 64 kbit/s constant bit rate.
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "write_replace.h"

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator (the seed comes from the track name).
struct Rng {
  uint32_t s;
  uint32_t Next() {
    s = s * 1103515245u + 12345u;
    return s >> 8;
  }
  double Unit() { return (Next() & 0xFFFF) / 65536.0; }  // [0, 1)
};

uint32_t Hash(const char* text) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h ? h : 1;
}

int16_t Clip(double v) {
  if (v > 1.0) v = 1.0;
  if (v < -1.0) v = -1.0;
  return static_cast<int16_t>(std::lround(v * 32000.0));
}

// Interleaved stereo samples of a melody.
std::vector<int16_t> Tune(int frames, Rng& rng) {
  static const int kScale[] = {0, 2, 4, 7, 9, 12, 14, 16};  // pentatonic steps
  double root = 196.0 * std::pow(2.0, static_cast<int>(rng.Next() % 7) / 12.0);
  std::vector<double> left(frames), right(frames);
  // Drone on the root and its fifth, slowly swelling.
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / kRate;
    double swell = 0.5 + 0.5 * std::sin(2.0 * kPi * 0.2 * t);
    double d = 0.08 * swell * (std::sin(2.0 * kPi * root / 2.0 * t) +
                               0.5 * std::sin(2.0 * kPi * root * 0.75 * t));
    left[i] += d;
    right[i] += d;
  }
  // Notes of a quarter or half second, each panned a little.
  int pos = 0;
  while (pos < frames) {
    int len = (rng.Next() % 2 ? kRate / 4 : kRate / 2);
    double freq = root * std::pow(2.0, kScale[rng.Next() % 8] / 12.0);
    double pan = 0.3 + 0.4 * rng.Unit();
    for (int i = 0; i < len && pos + i < frames; ++i) {
      double t = static_cast<double>(i) / kRate;
      double env = std::exp(-4.0 * t) * std::min(1.0, t * 200.0);
      double v = 0.35 * env * (std::sin(2.0 * kPi * freq * t) + 0.3 * std::sin(4.0 * kPi * freq * t));
      left[pos + i] += v * (1.0 - pan);
      right[pos + i] += v * pan;
    }
    pos += len;
  }
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    // Short fades at both ends.
    double edge = std::min(1.0, std::min(i, frames - 1 - i) / (0.05 * kRate));
    out[2 * i] = Clip(left[i] * edge);
    out[2 * i + 1] = Clip(right[i] * edge);
  }
  return out;
}

// Interleaved stereo samples of a loop: a hum whose cycles fit the length
// exactly, under low-passed noise. The noise runs on past the end, and that
// run-on is cross-faded into the start, so the end flows into the start.
std::vector<int16_t> Ambience(int frames, Rng& rng) {
  double seconds = static_cast<double>(frames) / kRate;
  double hum = std::round((80.0 + 60.0 * rng.Unit()) * seconds) / seconds;
  int fade = std::min(frames / 4, kRate / 2);
  std::vector<double> noise(static_cast<size_t>(frames) + fade);
  double low = 0.0;
  for (double& n : noise) {
    low += 0.05 * ((rng.Unit() * 2.0 - 1.0) - low);  // one-pole low-pass
    n = low;
  }
  std::vector<int16_t> out(2 * static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    double n = noise[i];
    if (i < fade) {
      double w = static_cast<double>(i) / fade;
      n = n * w + noise[frames + i] * (1.0 - w);
    }
    double t = static_cast<double>(i) / kRate;
    double h = 0.15 * std::sin(2.0 * kPi * hum * t);
    out[2 * i] = Clip(h + 1.5 * n);
    out[2 * i + 1] = Clip(h * 0.9 + 1.5 * n);
  }
  return out;
}

int Usage() {
  std::fprintf(stderr, "usage: mkmusic OUT.mp3 SECONDS SEED [tune|ambience]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return Usage();
  const char* out_path = argv[1];
  char* end = nullptr;
  double seconds = std::strtod(argv[2], &end);
  if (!end || *end || !(seconds > 0.0) || seconds > 600.0) return Usage();
  bool ambience = false;
  if (argc == 5) {
    if (std::strcmp(argv[4], "ambience") == 0)
      ambience = true;
    else if (std::strcmp(argv[4], "tune") != 0)
      return Usage();
  }
  Rng rng{Hash(argv[3])};
  int frames = static_cast<int>(seconds * kRate);
  std::vector<int16_t> pcm = ambience ? Ambience(frames, rng) : Tune(frames, rng);

  lame_global_flags* lame = lame_init();
  if (!lame) {
    std::fprintf(stderr, "mkmusic: the encoder does not start\n");
    return 1;
  }
  lame_set_num_channels(lame, 2);
  lame_set_in_samplerate(lame, kRate);
  lame_set_out_samplerate(lame, kRate);
  lame_set_brate(lame, 64);
  lame_set_mode(lame, JOINT_STEREO);
  lame_set_quality(lame, 5);
  lame_set_bWriteVbrTag(lame, 0);  // plain frames only
  if (lame_init_params(lame) < 0) {
    std::fprintf(stderr, "mkmusic: the encoder refuses its settings\n");
    lame_close(lame);
    return 1;
  }
  std::vector<unsigned char> mp3(static_cast<size_t>(1.25 * frames) + 7200 + 7200);
  int n = lame_encode_buffer_interleaved(lame, pcm.data(), frames, mp3.data(),
                                         static_cast<int>(mp3.size()));
  if (n < 0) {
    std::fprintf(stderr, "mkmusic: encoding failed (%d)\n", n);
    lame_close(lame);
    return 1;
  }
  int m = lame_encode_flush(lame, mp3.data() + n, static_cast<int>(mp3.size()) - n);
  lame_close(lame);
  if (m < 0) {
    std::fprintf(stderr, "mkmusic: encoding failed (%d)\n", m);
    return 1;
  }
  size_t size = static_cast<size_t>(n) + static_cast<size_t>(m);

  // Written beside the target and renamed, so a failed run leaves no half file.
  std::string err;
  if (!WriteReplace(out_path, mp3.data(), size, &err)) {
    std::fprintf(stderr, "mkmusic: cannot write %s (%s)\n", out_path, err.c_str());
    return 1;
  }
  return 0;
}
