// Sound images from memory (as .wav and as .mp3) and the same bytes as a
// streamed file, each played through the mixer for a while.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pl_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static pl_AudioOutput* out = [] {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pl_AudioStartup();
    pl_AudioSetManualMix(1);
    return pl_AudioOpenOutput(2, 16, 22050);
  }();
  if (!out || size > (1u << 20)) return 0;
  std::vector<int16_t> mix(2 * 4096);
  // An exact-size copy: reads past the end show under the sanitizers.
  std::vector<uint8_t> image(data, data + size);
  pl_AudioSample* s = pl_AudioAllocSample(out);
  for (const char* suffix : {".wav", ".mp3"}) {
    if (pl_AudioSetSampleFile(s, suffix, image.empty() ? nullptr : image.data(), static_cast<int>(size)) &&
        pl_AudioStartSample(s) == 0)
      pl_AudioMix(out, mix.data(), 4096);
  }
  pl_AudioReleaseSample(s);

  char path[64];
  std::snprintf(path, sizeof path, "fuzz_audio_%d.bin", static_cast<int>(getpid()));
  if (std::FILE* f = std::fopen(path, "wb")) {
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    pl_AudioStream* st = ok ? pl_AudioOpenStream(out, path) : nullptr;
    if (st) {
      int total = 0, pos = 0;
      pl_AudioStartStream(st);
      pl_AudioMix(out, mix.data(), 2048);
      pl_AudioStreamPosition(st, &total, &pos);
      pl_AudioSetStreamPosition(st, total / 2);
      pl_AudioMix(out, mix.data(), 4096);
      pl_AudioCloseStream(st);
    }
    std::remove(path);
  }
  return 0;
}
