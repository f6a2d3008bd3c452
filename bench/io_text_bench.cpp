// io_TextToString against snprintf making the same text of about 2000
// characters (names, numbers with and without padding), interleaved in the
// same run; medians of several rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "d2.h"
#include "d2_text.h"
#include "io_text.h"
#include "m_alloc.h"

namespace {

// Formats one long text in two ways and compares the time per call. main builds a list of segments
// and, from the same values, a format with its argument list; Printf works from the segments,
// io_TextToString from the format. Timing starts only once both have produced identical text.
constexpr int kSegments = 36;
constexpr int kRounds = 9;
constexpr int kCalls = 2000;
const char* const kNames[4] = {"Hans", "Grete", "Wilhelm", "Anna"};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so sorting leaves the caller's list alone; it needs at least one value, and with
// nine rounds it returns the fifth smallest.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Segment {
  const char* name;
  int amount, points;
  const char* good;
};

// The same segments as printf calls, each appended where the last ended.
int Printf(char* out, const std::vector<Segment>& segs) {
  // n is both the write position and the length so far. snprintf returns the length it wanted to
  // write, so the sum is right only while the whole text fits in IO_TEXT_BUFFER.
  int n = 0;
  for (const Segment& s : segs)
    n += std::snprintf(out + n, static_cast<size_t>(IO_TEXT_BUFFER - n), "Der Knecht %s hat %d Taler, %04d Punkte und %s. ",
                       s.name, s.amount, s.points, s.good);
  return n;
}

}  // namespace

int main() {
  m_init(4096);
  if (!d2_InitWindowTables()) {
    std::fprintf(stderr, "io_text_bench: no window tables\n");
    return 1;
  }
  std::vector<Segment> segs;
  std::vector<io_Arg> args;
  std::string format;
  for (int k = 0; k < kSegments; ++k) {
    const Segment s = {kNames[k % 4], 100 + k * 37, k * 3, k % 2 ? "Holz" : "Eisenerz"};
    segs.push_back(s);
    // The four arguments must be pushed in the order of these specifiers. For k = 1 the segment
    // reads "Der Knecht Grete hat 137 Taler, 0003 Punkte und Holz."
    format += "Der Knecht %s hat %I Taler, %4I Punkte und %s. ";
    args.push_back(io_S(s.name));
    args.push_back(io_I(s.amount));
    args.push_back(io_I(s.points));
    args.push_back(io_S(s.good));
  }
  // Made once before the timing, so the loop measures formatting alone.
  const intptr_t ref = d2_MakeTextRef(format.c_str());
  static char a[IO_TEXT_BUFFER], b[IO_TEXT_BUFFER];
  a[0] = b[0] = '\0';
  io_TextToString(a, ref, args.data(), static_cast<int>(args.size()));
  const int len = Printf(b, segs);
  if (std::strcmp(a, b) != 0) {
    std::fprintf(stderr, "io_text_bench: the two texts differ:\n%s\n%s\n", a, b);
    return 1;
  }
  std::vector<double> fmt, ref_times;
  volatile int sink = 0;
  for (int r = 0; r < kRounds; ++r) {
    for (int side = 0; side < 2; ++side) {
      // Even rounds start with io_TextToString and odd ones with snprintf, so neither side always
      // gains from running second.
      const bool ours = (side == 0) == (r % 2 == 0);
      const double t0 = Now();
      for (int c = 0; c < kCalls; ++c) {
        if (ours) {
          io_TextToString(a, ref, args.data(), static_cast<int>(args.size()));
          // Reading a character into the volatile sink keeps the result in use; len must not be
          // zero for the modulo.
          sink = sink + a[c % len];
        } else {
          sink = sink + Printf(b, segs) + b[c % len];
        }
      }
      (ours ? fmt : ref_times).push_back((Now() - t0) / kCalls);
    }
  }
  const double us = 1e6;
  std::printf("io_text_bench: %d characters, %zu arguments, %d rounds of %d calls\n", len, args.size(), kRounds,
              kCalls);
  std::printf("io_TextToString %.2f us, snprintf %.2f us, ratio %.2fx (goal 4x)\n", Median(fmt) * us,
              Median(ref_times) * us, Median(fmt) / Median(ref_times));
  // The references are needed until the last timed call, so they are cleared only now, with the
  // allocator shut down last.
  d2_ClearTextRefs();
  d2_Close();
  m_shutdown();
  return 0;
}
