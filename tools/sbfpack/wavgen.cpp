// wavgen: writes short synthetic sounds as PCM WAV files (16-bit mono).
//
//   wavgen <out.wav> <kind> <parameters...> [rate=<Hz>] [amp=<percent>]
//   wavgen -f <list file> <out folder>
//
// A list file holds one sound a line, "<file.wav> <kind> <parameters...>";
// '#' starts a comment. Kinds:
//   tone <Hz> <ms>            sine with a short attack and release
//   chime <ms> <Hz> <Hz>...   several sines, decaying
//   click <ms> <Hz>           short decaying sine burst
//   noise <ms>                white noise burst, decaying
//   chirp <Hz> <Hz> <ms>      sine sweeping from the first to the second frequency
//   rumble <ms>               low rumbling noise, even level (for loops)
// The default rate is 22050 Hz, the default amplitude 60 %.
// Files are written to a temporary name and renamed.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "write_replace.h"

namespace fs = std::filesystem;

namespace {

// Turns a kind and its numbers into a 16-bit mono WAV file. Parse sorts the words into a Sound,
// Render computes the samples as doubles, WavImage scales and packs them, and WriteReplace stores
// the result. Make chains these steps for one sound; main calls it once, or once for each sound
// line of a list. Failures come back as false with a text in err, to which main adds the list
// line.
constexpr double kPi = 3.14159265358979323846;

// args keeps the plain numbers in the order given, while rate and amp may stand anywhere among
// them. amp is a factor, so 60 percent is 0.6.
struct Sound {
  std::string kind;
  std::vector<double> args;
  int rate = 22050;
  double amp = 0.6;
};

// Deterministic noise: the same file every build.
struct Noise {
  uint32_t state = 12345;
  // A linear congruential generator that relies on unsigned wraparound. Its lowest bits repeat
  // quickly, so bits 8 to 23 are used: 0 maps to -1 and 65535 to 1.
  double Next() {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 32767.5 - 1.0;
  }
};

// Tests only the minimum. For a chime this guarantees at least one frequency, so the division by
// voices is never by zero.
bool Need(const Sound& s, size_t n, std::string* err) {
  if (s.args.size() >= n) return true;
  *err = "kind \"" + s.kind + "\" needs " + std::to_string(n) + " parameters";
  return false;
}

// Rounds to the nearest frame: 5 ms at 22050 Hz is 110.25, so 110.
size_t Frames(const Sound& s, double ms) { return static_cast<size_t>(std::lround(ms * s.rate / 1000.0)); }

// Ramps of a few milliseconds at both ends, so nothing clicks.
double Edge(size_t i, size_t n, size_t ramp) {
  // With n = 10 and ramp = 4, frame 0 gives 0, frame 2 gives 0.5 and the last frame 0.25.
  if (ramp == 0) return 1.0;
  if (i < ramp) return static_cast<double>(i) / ramp;
  if (n - i <= ramp) return static_cast<double>(n - i) / ramp;
  return 1.0;
}

bool Render(const Sound& s, std::vector<double>* out, std::string* err) {
  std::vector<double>& v = *out;
  const double r = s.rate;
  if (s.kind == "tone") {
    if (!Need(s, 2, err)) return false;
    const size_t n = Frames(s, s.args[1]);
    v.resize(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(2 * kPi * s.args[0] * i / r) * Edge(i, n, Frames(s, 5));
  } else if (s.kind == "chime") {
    if (!Need(s, 2, err)) return false;
    const size_t n = Frames(s, s.args[0]);
    v.assign(n, 0.0);
    // Dividing by the number of voices keeps their sum within -1 to 1. The decay depends on i / n,
    // so a chime of any length ends near exp(-4), about 0.018.
    const size_t voices = s.args.size() - 1;
    for (size_t k = 1; k < s.args.size(); ++k)
      for (size_t i = 0; i < n; ++i)
        v[i] += std::sin(2 * kPi * s.args[k] * i / r) * std::exp(-4.0 * i / n) / voices;
    for (size_t i = 0; i < n; ++i) v[i] *= Edge(i, n, Frames(s, 2));
  } else if (s.kind == "click") {
    if (!Need(s, 2, err)) return false;
    const size_t n = Frames(s, s.args[0]);
    v.resize(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::sin(2 * kPi * s.args[1] * i / r) * std::exp(-6.0 * i / n);
  } else if (s.kind == "noise") {
    if (!Need(s, 1, err)) return false;
    const size_t n = Frames(s, s.args[0]);
    v.resize(n);
    Noise z;
    for (size_t i = 0; i < n; ++i) v[i] = z.Next() * std::exp(-5.0 * i / n) * Edge(i, n, Frames(s, 1));
  } else if (s.kind == "chirp") {
    if (!Need(s, 3, err)) return false;
    const size_t n = Frames(s, s.args[2]);
    v.resize(n);
    // The phase is summed step by step because the frequency changes. Using f * i directly would
    // sweep too far: 200 to 400 Hz would end at 600.
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
      const double f = s.args[0] + (s.args[1] - s.args[0]) * i / (n ? n : 1);
      phase += 2 * kPi * f / r;
      v[i] = std::sin(phase) * Edge(i, n, Frames(s, 5));
    }
  } else if (s.kind == "rumble") {
    if (!Need(s, 1, err)) return false;
    const size_t n = Frames(s, s.args[0]);
    v.resize(n);
    Noise z;
    double low = 0;
    for (size_t i = 0; i < n; ++i) {
      // A simple low-pass: each step moves 2 percent towards the new noise value. That leaves a
      // quiet signal, hence the factor 4 below.
      low += (z.Next() - low) * 0.02;
      v[i] = low * 4.0 * Edge(i, n, Frames(s, 10));
    }
  } else {
    *err = "unknown kind \"" + s.kind + "\"";
    return false;
  }
  // Catches a duration that rounds to no frames; the loops above do not run then, so nothing is
  // divided by n = 0.
  if (v.empty()) {
    *err = "the sound is empty";
    return false;
  }
  return true;
}

void Put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

std::string WavImage(const std::vector<double>& v, int rate, double amp) {
  const uint32_t data = static_cast<uint32_t>(v.size() * 2);
  std::string b = "RIFF";
  // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for the
  // data chunk's head make 36.
  Put32(b, 36 + data);
  b += "WAVEfmt ";
  Put32(b, 16);
  Put16(b, 1);  // PCM
  Put16(b, 1);  // mono
  Put32(b, static_cast<uint32_t>(rate));
  // Bytes per second: one channel of two bytes, so 22050 Hz gives 44100.
  Put32(b, static_cast<uint32_t>(rate) * 2);
  Put16(b, 2);
  Put16(b, 16);
  b += "data";
  Put32(b, data);
  for (double x : v) {
    // Clamped before the conversion, since a value outside 16 bits would not survive the cast. -1
    // becomes -32767, stored as 01 80.
    double y = std::fmax(-1.0, std::fmin(1.0, x * amp));
    Put16(b, static_cast<unsigned>(static_cast<int16_t>(std::lround(y * 32767))) & 0xFFFF);
  }
  return b;
}

bool Parse(const std::vector<std::string>& words, Sound* s, std::string* err) {
  if (words.empty()) {
    *err = "no kind given";
    return false;
  }
  s->kind = words[0];
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const char* text = w.c_str();
    int* as_int = nullptr;
    if (w.rfind("rate=", 0) == 0) {
      as_int = &s->rate;
      text += 5;
    } else if (w.rfind("amp=", 0) == 0) {
      // as_int stays null for amp; the moved text pointer alone tells it from a plain number
      // below.
      text += 4;
    }
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it, so an old error would reject a good
    // number. It also accepts "inf" and "nan", which isfinite refuses.
    errno = 0;
    const double x = std::strtod(text, &end);
    if (end == text || *end || errno || !std::isfinite(x) || x < 0) {
      *err = "bad parameter \"" + w + "\"";
      return false;
    }
    if (as_int) {
      if (x < 1000 || x > 192000) {
        *err = "rate out of range: " + w;
        return false;
      }
      *as_int = static_cast<int>(x);
    } else if (text != w.c_str()) {
      if (x > 100) {
        *err = "amplitude out of range: " + w;
        return false;
      }
      s->amp = x / 100.0;
    } else {
      // At most ten minutes: at 192000 Hz that is 115200000 frames, whose byte count still fits
      // the 32-bit sizes in the header.
      if (x > 600000) {
        *err = "parameter too large: " + w;
        return false;
      }
      s->args.push_back(x);
    }
  }
  return true;
}

bool Make(const fs::path& out, const std::vector<std::string>& words, std::string* err) {
  Sound s;
  std::vector<double> v;
  if (!Parse(words, &s, err) || !Render(s, &v, err)) return false;
  return WriteReplace(out, WavImage(v, s.rate, s.amp), err);
}

int Usage() {
  std::fprintf(stderr,
               "usage: wavgen <out.wav> <kind> <parameters...> [rate=<Hz>] [amp=<percent>]\n"
               "       wavgen -f <list file> <out folder>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string err;
  if (std::strcmp(argv[1], "-f") == 0) {
    if (argc != 4) return Usage();
    std::ifstream list(argv[2]);
    if (!list) {
      std::fprintf(stderr, "wavgen: cannot read %s\n", argv[2]);
      return 1;
    }
    std::error_code ec;
    fs::create_directories(argv[3], ec);
    std::string line;
    int number = 0, made = 0;
    while (std::getline(list, line)) {
      ++number;
      if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      if (words.empty()) continue;
      const std::string file = words[0];
      // Separators and ".." are refused so that a list line cannot lead to another folder.
      if (file.find('/') != std::string::npos || file.find('\\') != std::string::npos || file == "..") {
        std::fprintf(stderr, "wavgen: %s:%d: the file name must be a plain name\n", argv[2], number);
        return 1;
      }
      words.erase(words.begin());
      // The first failing line ends the run; sounds written before it stay in the folder.
      if (!Make(fs::path(argv[3]) / file, words, &err)) {
        std::fprintf(stderr, "wavgen: %s:%d: %s\n", argv[2], number, err.c_str());
        return 1;
      }
      ++made;
    }
    std::printf("wavgen: %d sounds written to %s\n", made, argv[3]);
    return 0;
  }
  std::vector<std::string> words(argv + 2, argv + argc);
  if (!Make(argv[1], words, &err)) {
    std::fprintf(stderr, "wavgen: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
