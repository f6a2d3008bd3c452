// Writes a sine tone as an MP3 file for the sound tests:
//   mkmp3tone OUT.mp3 RATE CHANNELS MILLISECONDS FREQUENCY
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Synthesises a sine in memory, encodes it to MP3 with LAME, patches the info frame and only then
// opens the output, so an encoding failure writes nothing. Exit code 2 means bad arguments, 1 an
// encoder or file failure.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: mkmp3tone OUT.mp3 RATE CHANNELS MILLISECONDS FREQUENCY\n");
    return 2;
  }
  const int rate = std::atoi(argv[2]), channels = std::atoi(argv[3]), ms = std::atoi(argv[4]);
  const double freq = std::atof(argv[5]);
  if (rate < 8000 || (channels != 1 && channels != 2) || ms <= 0) return 2;
  lame_t lame = lame_init();
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_num_channels(lame, channels);
  lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_brate(lame, 64);
  lame_set_quality(lame, 5);
  if (lame_init_params(lame) < 0) return 1;

  // The product is taken in 64 bits: 44100 Hz for 60000 ms gives 2646000000, too big for an int,
  // before the division brings it to 2646000 frames.
  const int frames = static_cast<int>(static_cast<long long>(rate) * ms / 1000);
  std::vector<short> left(frames), right(frames);
  for (int i = 0; i < frames; ++i) {
    left[i] = static_cast<short>(12000 * std::sin(2 * M_PI * freq * i / rate));
    right[i] = static_cast<short>(left[i] / 2);
  }
  std::vector<unsigned char> mp3(frames * 5 / 4 + 7200 + 16384);
  int n = lame_encode_buffer(lame, left.data(), right.data(), frames, mp3.data(), static_cast<int>(mp3.size()));
  if (n < 0) return 1;
  const int tail = lame_encode_flush(lame, mp3.data() + n, static_cast<int>(mp3.size()) - n);
  if (tail < 0) return 1;
  n += tail;
  // The finished info frame (length and encoder delay) replaces the
  // placeholder frame at the front.
  std::vector<unsigned char> tag(8192);
  // Must follow the flush, which completes the totals, and precede lame_close, which frees the
  // encoder.
  const size_t tag_size = lame_get_lametag_frame(lame, tag.data(), tag.size());
  lame_close(lame);
  if (tag_size > 0 && tag_size <= static_cast<size_t>(n)) std::copy(tag.begin(), tag.begin() + tag_size, mp3.begin());

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 1;
  bool ok = std::fwrite(mp3.data(), 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
  // fclose stands first so the file is closed even after a short write; its result also catches
  // buffered data that could not be written.
  ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
