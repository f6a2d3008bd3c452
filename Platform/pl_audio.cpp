// Sound library: our own mixer over SDL audio devices (one per output, signed
// 16-bit stereo at the output's rate). Voices resample linearly from their
// source rate. All state lives under one mutex; the device callbacks and the
// silent thread mix under it and never call out of this module.
#include "pl_audio.h"

#include <SDL.h>
#include <fcntl.h>
#include <mpg123.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "pl_file.h"
#include "pl_thread.h"
#include "pl_time.h"

namespace {

// --- Byte sources: a memory image or a file ----------------------------------

struct ByteSource {
  // Decoders hold their source as unique_ptr<ByteSource>, so deletion goes through the base and
  // has to reach FdSource, which closes its descriptor there.
  virtual ~ByteSource() = default;
  virtual long Read(void* dst, size_t n) = 0;  // bytes read, 0 at the end, -1 on error
  virtual int64_t Seek(int64_t offset, int whence) = 0;  // new position or -1
  virtual int64_t Size() const = 0;
};

// Borrows the image without copying it, so the memory must outlive the decoder reading it.
// pl_AudioSetSampleFile keeps to this by decoding everything before it returns.
struct MemSource final : ByteSource {
  const uint8_t* data;
  int64_t size, pos = 0;
  MemSource(const void* d, int64_t n) : data(static_cast<const uint8_t*>(d)), size(n) {}
  long Read(void* dst, size_t n) override {
    const int64_t left = size - pos;
    // A read is cut at the end: with size 10 and pos 8, asking for 4 bytes gives 2, and the next
    // read gives 0.
    const size_t take = left <= 0 ? 0 : std::min(n, static_cast<size_t>(left));
    if (take) std::memcpy(dst, data + pos, take);
    pos += static_cast<int64_t>(take);
    return static_cast<long>(take);
  }
  int64_t Seek(int64_t offset, int whence) override {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : size;
    const int64_t to = base + offset;
    // Position size itself is allowed, and the next read there returns 0. A refused seek leaves
    // pos as it was.
    if (to < 0 || to > size) return -1;
    return pos = to;
  }
  int64_t Size() const override { return size; }
};

// Owns fd from construction on. The size is the one given at opening, and reads use pread with
// this object's own pos, so the descriptor's file offset plays no part.
struct FdSource final : ByteSource {
  int fd;
  int64_t size, pos = 0;
  FdSource(int f, int64_t n) : fd(f), size(n) {}
  ~FdSource() override { close(fd); }
  long Read(void* dst, size_t n) override {
    const int64_t left = size - pos;
    const size_t take = left <= 0 ? 0 : std::min(n, static_cast<size_t>(left));
    if (!take) return 0;
    const ssize_t got = pread(fd, dst, take, pos);
    if (got < 0) return -1;
    // Advances by what arrived, which may be less than take, for instance when the file has become
    // shorter since it was opened.
    pos += got;
    return static_cast<long>(got);
  }
  int64_t Seek(int64_t offset, int whence) override {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos : size;
    const int64_t to = base + offset;
    if (to < 0 || to > size) return -1;
    return pos = to;
  }
  int64_t Size() const override { return size; }
};

// --- Decoders to signed 16-bit frames -------------------------------------------

struct Decoder {
  // Valid once the derived Open has returned true; both are then non-zero and channels is 1 or 2,
  // which the mixer and the divisions by rate rely on.
  int channels = 0, rate = 0;
  int64_t total = 0;  // frames; for mp3 as far as the frame headers tell
  virtual ~Decoder() = default;
  virtual int Read(int16_t* out, int frames) = 0;  // frames read, 0 at the end
  virtual int64_t Seek(int64_t frame) = 0;          // the frame reached, -1 on failure
};

// The top byte is widened to unsigned first, because shifting it as an int could reach the sign
// bit. Bytes 44 AC 00 00 (hex) give 68 + 172 * 256 = 44100.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct WavDecoder final : Decoder {
  std::unique_ptr<ByteSource> src;
  int bits = 0, align = 0;
  // data_off is the byte offset of the first sample in the source; frame is the next frame Read
  // will deliver, and it moves only in Read and Seek.
  int64_t data_off = 0, frame = 0;
  // Scratch for undecoded bytes, kept between reads to avoid allocating again.
  std::vector<uint8_t> raw;

  // RIFF/WAVE with a PCM "fmt " chunk (8 or 16 bits, 1 or 2 channels) and a
  // "data" chunk. A data chunk that claims more than the file holds plays
  // what is there.
  bool Open(std::unique_ptr<ByteSource> s) {
    src = std::move(s);
    uint8_t head[12];
    if (src->Read(head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
      return false;
    const int64_t size = src->Size();
    int64_t at = 12, data_bytes = -1;
    bool have_fmt = false;
    while (at + 8 <= size) {
      uint8_t ch[8];
      // Seeks for every chunk header, since reading a fmt body has moved the source and other
      // bodies are skipped unread.
      if (src->Seek(at, SEEK_SET) != at || src->Read(ch, 8) != 8) return false;
      // Held in 64 bits so that a length near 4 GB cannot wrap the offsets computed from it.
      const int64_t len = Le32(ch + 4);
      const int64_t body = at + 8;
      if (std::memcmp(ch, "fmt ", 4) == 0) {
        uint8_t f[16];
        // The first 16 bytes hold every field used here; a longer chunk is accepted and its rest
        // is stepped over by len.
        if (len < 16 || body + 16 > size || src->Read(f, 16) != 16) return false;
        const unsigned tag = Le16(f);
        channels = Le16(f + 2);
        // Capped before the cast so that a huge value stays positive and is then refused by the
        // range check below.
        rate = static_cast<int>(std::min<uint32_t>(Le32(f + 4), 0x7fffffff));
        bits = Le16(f + 14);
        if ((tag != 1 && tag != 0xFFFE) || channels < 1 || channels > 2 || (bits != 8 && bits != 16) ||
            rate < 1000 || rate > 384000)
          return false;
        // Bytes per frame, for example 2 channels * 16 bits / 8 = 4. The checks above keep it from
        // being zero, which the division for total needs.
        align = channels * bits / 8;
        have_fmt = true;
      } else if (std::memcmp(ch, "data", 4) == 0 && data_bytes < 0) {
        data_off = body;
        // The first data chunk counts and later ones are skipped; -1 stands for none found, so an
        // empty chunk still opens, with total 0.
        data_bytes = std::min(len, size - body);
      }
      // RIFF pads chunks to an even length: a body of 5 bytes moves the walk on by 6.
      at = body + len + (len & 1);
    }
    if (!have_fmt || data_bytes < 0) return false;
    // Worked out after the walk because fmt may come after data. A partial last frame is dropped:
    // 10 bytes at 4 per frame make 2 frames.
    total = data_bytes / align;
    return Seek(0) == 0;
  }
  int Read(int16_t* out, int frames) override {
    const int64_t left = total - frame;
    const int n = static_cast<int>(std::min<int64_t>(frames, left > 0 ? left : 0));
    if (n <= 0) return 0;
    raw.resize(static_cast<size_t>(n) * align);
    // The byte position is derived from frame on every read, so Seek needs to do no more than
    // store a number and a short read cannot leave the source misaligned.
    if (src->Seek(data_off + frame * align, SEEK_SET) < 0) return 0;
    const long got = src->Read(raw.data(), raw.size());
    const int done = got > 0 ? static_cast<int>(got / align) : 0;
    const int values = done * channels;
    if (bits == 8) {
      // 8-bit WAV samples are unsigned around 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
      // 32512.
      for (int i = 0; i < values; ++i) out[i] = static_cast<int16_t>((raw[i] - 128) * 256);
    } else {
      for (int i = 0; i < values; ++i) out[i] = static_cast<int16_t>(Le16(&raw[2 * i]));
    }
    frame += done;
    return done;
  }
  int64_t Seek(int64_t f) override {
    // Out-of-range frames are clamped, so this seek does not fail; at total the next Read returns
    // 0.
    frame = std::clamp<int64_t>(f, 0, total);
    return frame;
  }
};

// mpg123 reads through these, so it never sees more than the source holds.
ssize_t Mp3Read(void* h, void* buf, size_t n) { return static_cast<ByteSource*>(h)->Read(buf, n); }
off_t Mp3Seek(void* h, off_t off, int whence) { return static_cast<off_t>(static_cast<ByteSource*>(h)->Seek(off, whence)); }

// The mpg123 handle keeps a raw pointer to src. The destructor body closes the handle before the
// members go, so src outlives its use.
struct Mp3Decoder final : Decoder {
  std::unique_ptr<ByteSource> src;
  mpg123_handle* mh = nullptr;
  // Set at the end, on a decoding error or on a format change. Read then returns 0 until a
  // successful Seek clears it.
  bool ended = false;

  ~Mp3Decoder() override {
    if (mh) {
      mpg123_close(mh);
      mpg123_delete(mh);
    }
  }
  bool Open(std::unique_ptr<ByteSource> s, bool scan) {
    src = std::move(s);
    mh = mpg123_new(nullptr, nullptr);
    if (!mh) return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t nrates = 0;
    mpg123_rates(&rates, &nrates);
    // Allows signed 16-bit output alone, at all of the library's rates, so whatever format it
    // settles on fits the int16_t buffers.
    for (size_t i = 0; i < nrates; ++i) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // The custom reader has to be in place before the handle is opened; src.get() then comes back
    // as h in Mp3Read and Mp3Seek.
    if (mpg123_replace_reader_handle(mh, Mp3Read, Mp3Seek, nullptr) != MPG123_OK) return false;
    if (mpg123_open_handle(mh, src.get()) != MPG123_OK) return false;
    long r = 0;
    int ch = 0, enc = 0;
    // Asking for the format makes the library find the first frame, so data without mp3 audio is
    // refused here.
    if (mpg123_getformat(mh, &r, &ch, &enc) != MPG123_OK || ch < 1 || ch > 2 || r < 1000) return false;
    // Keep this format for the whole file.
    mpg123_format_none(mh);
    mpg123_format(mh, r, ch, MPG123_ENC_SIGNED_16);
    rate = static_cast<int>(r);
    channels = ch;
    // Scanning walks the frame headers of the whole source for a better length. Streams ask for it
    // because they report a total; samples skip it since they are decoded to the end anyway.
    if (scan) mpg123_scan(mh);
    const off_t len = mpg123_length(mh);
    // An unknown length becomes 0, which switches off the length check in MixVoice and leaves the
    // end to be found through Have.
    total = len > 0 ? len : 0;
    return true;
  }
  int Read(int16_t* out, int frames) override {
    if (ended) return 0;
    // Sizes here are in bytes: 4096 stereo frames make 4096 * 2 * 2 = 16384.
    const size_t want = static_cast<size_t>(frames) * channels * 2;
    size_t have = 0;
    while (have < want) {
      size_t got = 0;
      const int rc = mpg123_read(mh, reinterpret_cast<unsigned char*>(out) + have, want - have, &got);
      have += got;
      if (rc == MPG123_NEW_FORMAT) {
        long r;
        int c, e;
        // The same format announced again is harmless. A different one ends the source, because
        // the voice has already fixed its channel stride and step from the first format.
        if (mpg123_getformat(mh, &r, &c, &e) != MPG123_OK || c != channels || r != rate) {
          ended = true;
          break;
        }
        continue;
      }
      if (rc != MPG123_OK) {
        ended = true;  // the end, or a frame that does not decode
        break;
      }
      // Success without any bytes would otherwise keep this loop going forever.
      if (got == 0) break;
    }
    // Frames decoded before the end or an error are still delivered; the following call returns 0.
    return static_cast<int>(have / (static_cast<size_t>(channels) * 2));
  }
  int64_t Seek(int64_t frame) override {
    const off_t at = mpg123_seek(mh, static_cast<off_t>(frame), SEEK_SET);
    if (at < 0) return -1;
    // Lets a source that had run out play again, which looping depends on.
    ended = false;
    return at;
  }
};

bool SuffixIs(const char* suffix, const char* want) { return suffix && strcasecmp(suffix, want) == 0; }

// Takes over src in either case: on failure the decoder is destroyed together with it, so an
// FdSource closes its file. The scan flag has no effect for WAV.
std::unique_ptr<Decoder> OpenDecoder(std::unique_ptr<ByteSource> src, bool mp3, bool scan) {
  if (mp3) {
    auto d = std::make_unique<Mp3Decoder>();
    if (d->Open(std::move(src), scan)) return d;
  } else {
    auto d = std::make_unique<WavDecoder>();
    if (d->Open(std::move(src))) return d;
  }
  return nullptr;
}

// --- Mixer state ---------------------------------------------------------------

struct Output;

// MixLocked advances only Playing voices. Idle has not been started or was reset, Ended has
// finished; both are reported as PL_AUDIO_DONE, but pausing and resuming treat them differently.
enum class Play { Idle, Playing, Paused, Ended };

// A sample or a stream. Source frames [buf_first, buf_first + buf_frames) are
// in buf; a sample holds all of them, a stream refills from its decoder.
struct Voice {
  // Set right after construction and not changed later. SetSource needs it for the output rate,
  // and DropVoice to find the list the voice is in.
  Output* out = nullptr;
  Play state = Play::Idle;
  int volume = 127, pan = 63, loop_count = 1, plays = 0;
  int channels = 0, rate = 0;
  int64_t total = 0;
  std::vector<int16_t> buf;
  int64_t buf_first = 0, buf_frames = 0;
  // The upper 32 bits are the frame number and the lower 32 the fraction: frame 10.5 is 10 << 32 |
  // 0x80000000.
  uint64_t pos = 0;   // source frame, 32.32 fixed point
  uint64_t step = 0;  // source frames per output frame, 32.32
  std::unique_ptr<Decoder> dec;
  // The decoder has nothing more to give; Have stops asking it until StreamSeek clears this.
  bool eof = false;
};

struct Output {
  // handles counts samples and streams together and must match voices.size(); it is compared with
  // handle_limit, which was copied from the preference at opening.
  int rate = 0, master = 127, handle_limit = 0, handles = 0;
  // released stops mixing while voices keep their positions; dead marks an output already out of
  // the tables whose device callback may still run.
  bool released = false, dead = false;
  SDL_AudioDeviceID dev = 0;
  uint32_t silent_last = 0;  // silent outputs: clock of the last advance
  uint64_t silent_carry = 0; // ms * rate left over below one frame
  // Owned by the output: voices still listed here are deleted in FreeOutput.
  std::vector<Voice*> voices;
  std::vector<float> acc;
};

struct State {
  std::mutex m;
  // Wakes the silent thread early at shutdown; otherwise its timed wait sets the pace.
  std::condition_variable cv;
  bool started = false, sdl_audio = false, manual = false;
  // These sets are the tables of live handles. A handle counts as valid only while its address is
  // in the right one.
  std::unordered_set<Output*> outputs;
  std::unordered_set<Voice*> samples, streams;
  int pref_handles = PL_AUDIO_DEFAULT_HANDLES;
  int fail_reacquire = 0;
  // Started by the first output that gets no device and shared by all such outputs; joined at
  // shutdown.
  pl_Thread* silent = nullptr;
  bool silent_stop = false;
  std::string last_error;
};

// Never destroyed: the exit handlers of the layers above may still call in.
State& S() {
  static State* s = new State;
  return *s;
}

constexpr int kChunk = 4096;  // stream frames decoded at a time

// The caller must hold the state mutex, as the string is shared by all threads.
void SetError(const std::string& text) { S().last_error = text; }

void SetSource(Voice& v, int channels, int rate) {
  v.channels = channels;
  v.rate = rate;
  // 22050 Hz on a 44100 Hz output gives 0x80000000, half a frame per output frame; equal rates
  // give exactly 1 << 32. v.out must be set before this.
  v.step = (static_cast<uint64_t>(rate) << 32) / static_cast<uint64_t>(v.out->rate);
}

// Moves a stream to a source frame.
void StreamSeek(Voice& v, int64_t frame) {
  int64_t at = v.dec->Seek(frame);
  // A refused position falls back to the start, so the voice remains playable.
  if (at < 0) at = v.dec->Seek(0);
  if (at < 0) at = 0;
  // Uses the frame the decoder actually reached, which may differ from the one asked for. The
  // buffer is emptied so that the next Have reads from there.
  v.buf_first = at;
  v.buf_frames = 0;
  v.eof = false;
  v.pos = static_cast<uint64_t>(at) << 32;
}

// Makes frame i and, if it exists, frame i + 1 available. False when frame i
// lies past the end of the source.
bool Have(Voice& v, int64_t i) {
  const int64_t end = v.buf_first + v.buf_frames;
  // The usual case: both frames needed for interpolation are already in the buffer.
  if (i >= v.buf_first && i + 1 < end) return true;
  // Without a decoder, or once it has run dry, the last frame is accepted although no frame
  // follows it.
  if (!v.dec || v.eof) return i >= v.buf_first && i < end;
  const size_t ch = static_cast<size_t>(v.channels);
  // Frame i is the last one buffered. With frames 0 to 4095 held and i = 4095, it moves to the
  // front, buf_first becomes 4095, and the next chunk lands right behind it so that the pair is
  // contiguous.
  if (i >= v.buf_first && i < end) {
    std::memmove(v.buf.data(), v.buf.data() + (i - v.buf_first) * ch, ch * sizeof(int16_t));
    v.buf_first = i;
    v.buf_frames = 1;
  } else {
    // The decoder stands at the end of what was buffered, so its next frame is number end. Going
    // backwards needs StreamSeek, as this path can only read forwards.
    v.buf_first = end;
    v.buf_frames = 0;
  }
  // Room for one kept frame plus a full chunk, the most that Read can add behind it.
  v.buf.resize((kChunk + 1) * ch);
  for (;;) {
    const int got = v.dec->Read(v.buf.data() + v.buf_frames * ch, kChunk);
    if (got <= 0) {
      v.eof = true;
      break;
    }
    v.buf_frames += got;
    if (i + 1 < v.buf_first + v.buf_frames) break;
    if (i >= v.buf_first + v.buf_frames) {  // frame i is further on: drop what came
      v.buf_first += v.buf_frames;
      v.buf_frames = 0;
    } else {
      // Frame i is the last one here: keep it in front and read on.
      std::memmove(v.buf.data(), v.buf.data() + (i - v.buf_first) * ch, ch * sizeof(int16_t));
      v.buf_first = i;
      v.buf_frames = 1;
    }
  }
  return i >= v.buf_first && i < v.buf_first + v.buf_frames;
}

// The end of one play: start the next one or finish.
bool NextPlay(Voice& v) {
  // With loop_count 2 the first end makes plays 1 and goes on, the second makes it 2 and finishes.
  // A count of 0 never finishes.
  ++v.plays;
  if (v.loop_count != 0 && v.plays >= v.loop_count) {
    v.state = Play::Ended;
    return false;
  }
  // Keeps the fraction across the seam so that the resampling phase runs on: an end reached at
  // 100.25 restarts at 0.25.
  const uint64_t frac = v.pos & 0xffffffffu;
  // Must come before pos is set, because StreamSeek overwrites pos and drops the fraction. For a
  // sample buf_first is 0 and the data is still there.
  if (v.dec) StreamSeek(v, 0);
  v.pos = (static_cast<uint64_t>(v.buf_first) << 32) | frac;
  return true;
}

// Adds the voice to acc, so the caller has to zero it first. It returns early when the voice ends,
// leaving the rest of the block to the other voices.
void MixVoice(Output& o, Voice& v, float* acc, int frames) {
  const float vol = static_cast<float>(v.volume) / 127.0f * static_cast<float>(o.master) / 127.0f;
  // At the centre both sides play at full gain; moving away only lowers the opposite side. Pan 95
  // gives left (127 - 95) / 64 = 0.5, pan 127 gives left 0, and pan 0 gives right 0.
  const float gl = vol * (v.pan <= 63 ? 1.0f : static_cast<float>(127 - v.pan) / 64.0f);
  const float gr = vol * (v.pan >= 63 ? 1.0f : static_cast<float>(v.pan) / 63.0f);
  const bool stereo = v.channels == 2;
  for (int f = 0; f < frames; ++f) {
    int64_t i = static_cast<int64_t>(v.pos >> 32);
    if (!Have(v, i)) {
      if (!NextPlay(v)) return;
      i = static_cast<int64_t>(v.pos >> 32);
      // A second failure right after a restart means an empty source. Without this stop, an
      // endless loop would go on to read a frame that is not there.
      if (!Have(v, i)) {  // nothing to play at all
        v.state = Play::Ended;
        return;
      }
    }
    const int16_t* p0 = v.buf.data() + (i - v.buf_first) * v.channels;
    // The last frame has no successor and is blended with itself, so its value is held instead of
    // reading past the buffer.
    const int16_t* p1 = i + 1 < v.buf_first + v.buf_frames ? p0 + v.channels : p0;
    const float t = static_cast<float>(v.pos & 0xffffffffu) * (1.0f / 4294967296.0f);
    const float l = p0[0] + (p1[0] - p0[0]) * t;
    const float r = stereo ? p0[1] + (p1[1] - p0[1]) * t : l;
    // Summed as float without limits, since several loud voices together may exceed 16 bits;
    // MixLocked clips the sum once at the end.
    acc[2 * f] += l * gl;
    acc[2 * f + 1] += r * gr;
    v.pos += v.step;
    // A source of known length ends as soon as its last frame has played.
    if (v.total > 0 && static_cast<int64_t>(v.pos >> 32) >= v.total && !NextPlay(v)) return;
  }
}

// Mixes frames of the output into dst (or only advances when dst is null).
void MixLocked(Output& o, int16_t* dst, int frames) {
  while (frames > 0) {
    // Works in blocks of at most 1024 frames, which bounds acc whatever length is asked for.
    const int n = std::min(frames, 1024);
    // Clears the sums of the previous block. When no voice plays or the output is released, these
    // zeros become the silence written to dst.
    o.acc.assign(static_cast<size_t>(n) * 2, 0.0f);
    if (!o.released)
      for (Voice* v : o.voices)
        if (v->state == Play::Playing) MixVoice(o, *v, o.acc.data(), n);
    if (dst) {
      for (int k = 0; k < 2 * n; ++k) {
        const float x = o.acc[k];
        // Clipped before the cast, because converting an out-of-range float to an integer is
        // undefined. Values in range are cut towards zero.
        dst[k] = static_cast<int16_t>(x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : static_cast<int>(x));
      }
      dst += 2 * n;
    }
    frames -= n;
  }
}

// Runs on SDL's audio thread and takes the state mutex, so no thread may hold that mutex while
// calling an SDL function that waits for the callback.
void DeviceCallback(void* user, Uint8* stream, int len) {
  auto* o = static_cast<Output*>(user);
  State& s = S();
  std::lock_guard<std::mutex> lock(s.m);
  // The buffer has to be filled even when nothing is mixed; zero bytes are silence in signed
  // 16-bit.
  if (o->dead || s.manual) {
    std::memset(stream, 0, static_cast<size_t>(len));
    return;
  }
  // A frame is 4 bytes: two channels of two bytes.
  MixLocked(*o, reinterpret_cast<int16_t*>(stream), len / 4);
}

// Outputs without a device advance by the clock.
void SilentThread(void*) {
  State& s = S();
  std::unique_lock<std::mutex> lock(s.m);
  while (!s.silent_stop) {
    // The wait gives up the mutex, letting other calls in. Waking early or late does no harm, as
    // the progress comes from the clock and not from the number of ticks.
    s.cv.wait_for(lock, std::chrono::milliseconds(10));
    if (s.silent_stop) break;
    const uint32_t now = pl_TimeMs();
    for (Output* o : s.outputs) {
      if (o->dev) continue;
      // The unsigned difference stays right when the 32-bit clock wraps. After a long stall at
      // most one second is made up.
      const uint32_t ms = std::min<uint32_t>(now - o->silent_last, 1000);
      // Updated during manual mixing too, so that switching it off does not make the output jump
      // ahead.
      o->silent_last = now;
      if (s.manual) continue;
      // Carries the remainder so that no time is lost: at 22050 Hz a 10 ms tick adds 220500,
      // giving 220 frames with 500 left, and the next tick gives 221.
      o->silent_carry += static_cast<uint64_t>(ms) * static_cast<uint64_t>(o->rate);
      const int frames = static_cast<int>(o->silent_carry / 1000);
      o->silent_carry %= 1000;
      if (frames > 0) MixLocked(*o, nullptr, frames);
    }
  }
}

// Looks the address up without touching what it points to. Call it with the mutex held; the result
// is good only until the mutex is let go.
Output* FindOutput(pl_AudioOutput* h) {
  auto* o = reinterpret_cast<Output*>(h);
  return S().outputs.count(o) ? o : nullptr;
}
Voice* FindSample(pl_AudioSample* h) {
  auto* v = reinterpret_cast<Voice*>(h);
  return S().samples.count(v) ? v : nullptr;
}
Voice* FindStream(pl_AudioStream* h) {
  auto* v = reinterpret_cast<Voice*>(h);
  return S().streams.count(v) ? v : nullptr;
}

// Call with the mutex held and delete the voice afterwards. It erases from both tables because a
// voice does not record its kind; the erase that finds nothing has no effect.
void DropVoice(Voice* v) {
  Output* o = v->out;
  o->voices.erase(std::remove(o->voices.begin(), o->voices.end(), v), o->voices.end());
  --o->handles;
  S().samples.erase(v);
  S().streams.erase(v);
}

int Clamp127(int x) { return std::clamp(x, 0, 127); }

// Takes an output out of the tables; the caller closes its device and frees it.
void DetachOutput(Output* o) {
  State& s = S();
  s.outputs.erase(o);
  // The device may still call back until it is closed; this makes DeviceCallback write silence.
  // The voices stay listed so that FreeOutput can delete them.
  o->dead = true;
  for (Voice* v : o->voices) {
    s.samples.erase(v);
    s.streams.erase(v);
  }
}

void FreeOutput(Output* o) {
  // Must run without the state mutex: closing waits for the callback, and the callback may be
  // waiting for that mutex. The voices are deleted only after the close.
  if (o->dev) SDL_CloseAudioDevice(o->dev);  // waits for a running callback
  for (Voice* v : o->voices) delete v;
  delete o;
}

}  // namespace

// --- Library -------------------------------------------------------------------

int pl_AudioStartup(void) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.m);
  if (s.started) return 0;
  // A failure here does not fail the startup; outputs opened later then play silently.
  s.sdl_audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!s.sdl_audio) SetError(std::string("no audio: ") + SDL_GetError());
  s.silent_stop = false;
  s.started = true;
  return 0;
}

void pl_AudioShutdown(void) {
  State& s = S();
  std::vector<Output*> outs;
  pl_Thread* silent = nullptr;
  bool sdl = false;
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.started) return;
    s.started = false;
    // Everything is detached under the mutex, so handles stop working at once, while the slow
    // closing and joining follow outside it.
    outs.assign(s.outputs.begin(), s.outputs.end());
    for (Output* o : outs) DetachOutput(o);
    silent = s.silent;
    // Taken out of the state so that a second shutdown cannot join the same thread again.
    s.silent = nullptr;
    s.silent_stop = true;
    sdl = s.sdl_audio;
    s.sdl_audio = false;
  }
  s.cv.notify_all();
  // Joined without the mutex, which the thread needs to leave its wait, and before the outputs it
  // walks over are freed.
  if (silent) pl_ThreadJoin(silent);
  for (Output* o : outs) FreeOutput(o);
  if (sdl) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const char* pl_AudioLastError(void) {
  // One copy per thread: the returned pointer stays valid until the same thread asks again, even
  // if others set new errors meanwhile.
  static thread_local std::string copy;
  State& s = S();
  std::lock_guard<std::mutex> lock(s.m);
  copy = s.last_error;
  return copy.c_str();
}

int pl_AudioGetPreference(int pref) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.m);
  return pref == PL_AUDIO_PREF_HANDLES ? s.pref_handles : -1;
}

int pl_AudioSetPreference(int pref, int value) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.m);
  if (pref != PL_AUDIO_PREF_HANDLES || value < 1) return -1;
  const int old = s.pref_handles;
  s.pref_handles = value;
  return old;
}

// --- Outputs -------------------------------------------------------------------

pl_AudioOutput* pl_AudioOpenOutput(int channels, int bits, int rate) {
  State& s = S();
  auto o = std::make_unique<Output>();
  bool sdl = false;
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (!s.started) {
      SetError("sound library not started");
      return nullptr;
    }
    // channels and bits are checked but not used further; mixing is 16-bit stereo whatever was
    // asked for.
    if (channels < 1 || channels > 2 || (bits != 8 && bits != 16) || rate < 4000 || rate > 192000) {
      SetError("unsupported output format");
      return nullptr;
    }
    o->rate = rate;
    o->handle_limit = s.pref_handles;
    sdl = s.sdl_audio;
  }
  // SDL device calls run outside the lock: SDL holds the device's own lock
  // while the callback waits for ours.
  if (sdl) {
    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    // Doubles from 512 until the buffer lasts at least 20 ms: 44100 Hz needs 882 and gets 1024,
    // 192000 Hz needs 3840 and gets 4096.
    want.samples = 512;
    while (want.samples < static_cast<unsigned>(rate) / 50) want.samples *= 2;
    want.callback = DeviceCallback;
    want.userdata = o.get();
    // With no changes allowed, SDL converts to the hardware format itself and the callback gets
    // what was asked for. The device opens paused, so no callback runs before the output is in the
    // table.
    o->dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  }
  std::unique_lock<std::mutex> lock(s.m);
  // A shutdown may have run while the mutex was free. The device is then closed here, after
  // unlocking, because nobody else knows of it.
  if (!s.started) {
    lock.unlock();
    if (o->dev) SDL_CloseAudioDevice(o->dev);
    return nullptr;
  }
  if (!o->dev) {
    // If SDL audio never started, the startup's own error text is left in place.
    if (sdl) SetError(std::string("no audio device, playing silently: ") + SDL_GetError());
    // Starts the clock now, before the thread can see the output, so its first step does not count
    // time from before the opening.
    o->silent_last = pl_TimeMs();
    if (!s.silent) {
      s.silent_stop = false;
      s.silent = pl_ThreadStart(SilentThread, nullptr);
    }
  }
  Output* out = o.release();
  s.outputs.insert(out);
  // Copied while locked, because a shutdown on another thread may free the output once the mutex
  // is released.
  const SDL_AudioDeviceID dev = out->dev;
  lock.unlock();
  if (dev) SDL_PauseAudioDevice(dev, 0);
  return reinterpret_cast<pl_AudioOutput*>(out);
}

int pl_AudioCloseOutput(pl_AudioOutput* h) {
  State& s = S();
  Output* o;
  {
    std::lock_guard<std::mutex> lock(s.m);
    o = FindOutput(h);
    if (!o) return -1;
    // Once detached, a second close of the same handle finds nothing and returns -1, so only one
    // caller gets to free the output.
    DetachOutput(o);
  }
  FreeOutput(o);
  return 0;
}

int pl_AudioSetMasterVolume(pl_AudioOutput* h, int volume) {
  std::lock_guard<std::mutex> lock(S().m);
  Output* o = FindOutput(h);
  if (!o) return -1;
  o->master = Clamp127(volume);
  return 0;
}

int pl_AudioMasterVolume(pl_AudioOutput* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Output* o = FindOutput(h);
  return o ? o->master : -1;
}

int pl_AudioReleaseOutput(pl_AudioOutput* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Output* o = FindOutput(h);
  if (!o) return -1;
  o->released = true;
  return 0;
}

int pl_AudioReacquireOutput(pl_AudioOutput* h) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.m);
  Output* o = FindOutput(h);
  if (!o) return -1;
  if (s.fail_reacquire > 0) {
    --s.fail_reacquire;
    SetError("output could not be reacquired");
    return -1;
  }
  o->released = false;
  return 0;
}

int pl_AudioOutputIsSilent(pl_AudioOutput* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Output* o = FindOutput(h);
  if (!o) return -1;
  return o->dev ? 0 : 1;
}

// --- Samples -------------------------------------------------------------------

namespace {
// Leaves out and the voice's place on the output alone, so a re-initialised sample keeps its
// handle. shrink_to_fit asks for the memory back, which clear alone would keep.
void ResetSample(Voice& v) {
  v.state = Play::Idle;
  v.volume = 127;
  v.pan = 63;
  v.loop_count = 1;
  v.plays = 0;
  v.buf.clear();
  v.buf.shrink_to_fit();
  v.buf_first = v.buf_frames = v.total = 0;
  v.pos = 0;
  v.channels = v.rate = 0;
}

int SampleStatus(const Voice& v) {
  switch (v.state) {
    case Play::Playing: return PL_AUDIO_PLAYING;
    case Play::Paused: return PL_AUDIO_STOPPED;
    default: return PL_AUDIO_DONE;
  }
}
}  // namespace

pl_AudioSample* pl_AudioAllocSample(pl_AudioOutput* h) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.m);
  Output* o = FindOutput(h);
  if (!o) return nullptr;
  // Streams count against the same limit as samples.
  if (o->handles >= o->handle_limit) {
    SetError("no free handle on the output");
    return nullptr;
  }
  auto* v = new Voice;
  v->out = o;
  ResetSample(*v);
  o->voices.push_back(v);
  ++o->handles;
  s.samples.insert(v);
  return reinterpret_cast<pl_AudioSample*>(v);
}

int pl_AudioReleaseSample(pl_AudioSample* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  DropVoice(v);
  delete v;
  return 0;
}

int pl_AudioInitSample(pl_AudioSample* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  ResetSample(*v);
  return 0;
}

int pl_AudioSetSampleFile(pl_AudioSample* h, const char* suffix, const void* image, int size) {
  // Decode outside the lock: it may take a while and touches only the image.
  const bool mp3 = SuffixIs(suffix, ".mp3");
  std::unique_ptr<Decoder> d;
  if ((mp3 || SuffixIs(suffix, ".wav")) && image && size > 0)
    d = OpenDecoder(std::make_unique<MemSource>(image, size), mp3, false);
  std::vector<int16_t> pcm;
  int64_t frames = 0;
  if (d) {
    // The length a header claims only sizes the first guess: it may lie.
    const int64_t guess = std::min<int64_t>(d->total, static_cast<int64_t>(size) * 4);
    // At least two chunks: a file of 1000 frames gets room for 4096 + 4096. The spare chunk often
    // lets the last, empty read run without growing the buffer.
    pcm.resize(static_cast<size_t>(std::max<int64_t>(guess, kChunk) + kChunk) * d->channels);
    for (;;) {
      // Read may write a full chunk, so that much room must exist before each call. Doubling is
      // enough because the buffer starts with at least two chunks.
      if (static_cast<size_t>(frames + kChunk) * d->channels > pcm.size()) pcm.resize(pcm.size() * 2);
      const int got = d->Read(pcm.data() + frames * d->channels, kChunk);
      if (got <= 0) break;
      frames += got;
    }
  }
  std::lock_guard<std::mutex> lock(S().m);
  // Looked up only now, since the sample may have been released during decoding; the result is
  // then dropped.
  Voice* v = FindSample(h);
  if (!v) return 0;
  // Loading stops whatever the sample was playing, also when the new image is refused. Volume, pan
  // and loop count are kept.
  v->state = Play::Idle;
  v->pos = 0;
  v->plays = 0;
  if (!d || frames == 0) {
    v->buf.clear();
    v->buf_frames = v->total = 0;
    SetError("not a playable sound image");
    return 0;
  }
  pcm.resize(static_cast<size_t>(frames) * d->channels);
  v->buf = std::move(pcm);
  v->buf_first = 0;
  // Uses the frames really decoded and not the header's claim, so the end check in MixVoice
  // matches the buffer.
  v->buf_frames = v->total = frames;
  SetSource(*v, d->channels, d->rate);
  return 1;
}

int pl_AudioStartSample(pl_AudioSample* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v || v->buf_frames == 0) return -1;
  v->pos = 0;
  v->plays = 0;
  v->state = Play::Playing;
  return 0;
}

int pl_AudioStopSample(pl_AudioSample* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  // Other states are left alone, so stopping a finished sample does not make it resumable from its
  // end.
  if (v->state == Play::Playing) v->state = Play::Paused;
  return 0;
}

int pl_AudioResumeSample(pl_AudioSample* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  if (v->state == Play::Paused) {
    v->state = Play::Playing;
  } else if (v->state != Play::Playing) {
    if (v->buf_frames == 0) return -1;
    v->pos = 0;
    v->plays = 0;
    v->state = Play::Playing;
  }
  return 0;
}

int pl_AudioEndSample(pl_AudioSample* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  // A sample that was never started stays Idle. Ended makes a later resume start from the
  // beginning.
  if (v->state != Play::Idle) v->state = Play::Ended;
  return 0;
}

int pl_AudioSetSampleVolume(pl_AudioSample* h, int volume) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  v->volume = Clamp127(volume);
  return 0;
}

int pl_AudioSetSamplePan(pl_AudioSample* h, int pan) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  v->pan = Clamp127(pan);
  return 0;
}

int pl_AudioSetSampleLoopCount(pl_AudioSample* h, int count) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  if (!v) return -1;
  // Negative counts become 0 and so loop endlessly. A count lowered below the plays already made
  // ends the voice at its next seam.
  v->loop_count = std::max(count, 0);
  return 0;
}

int pl_AudioSampleStatus(pl_AudioSample* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindSample(h);
  return v ? SampleStatus(*v) : -1;
}

// --- Streams -------------------------------------------------------------------

pl_AudioStream* pl_AudioOpenStream(pl_AudioOutput* h, const char* path) {
  State& s = S();
  {
    std::lock_guard<std::mutex> lock(s.m);
    Output* o = FindOutput(h);
    if (!o || !path) return nullptr;
    // An early check that saves opening the file for nothing. It is repeated below, because the
    // mutex is free while the file is opened and scanned.
    if (o->handles >= o->handle_limit) {
      SetError("no free handle on the output");
      return nullptr;
    }
  }
  char real[4096];
  if (!pl_RealPath(path, real, sizeof real)) return nullptr;
  const int fd = open(real, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::lock_guard<std::mutex> lock(s.m);
    SetError(std::string("cannot open ") + path);
    return nullptr;
  }
  const off_t size = lseek(fd, 0, SEEK_END);
  uint8_t magic[4] = {};
  // Anything that does not begin with RIFF is tried as mp3.
  const bool riff = pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "RIFF", 4) == 0;
  // From here FdSource owns fd, so the failure paths below need no close. A size that could not be
  // found becomes 0 and the decoder refuses the file.
  std::unique_ptr<Decoder> d = OpenDecoder(std::make_unique<FdSource>(fd, size < 0 ? 0 : size), !riff, true);
  std::lock_guard<std::mutex> lock(s.m);
  if (!d) {
    SetError(std::string("not a sound file: ") + path);
    return nullptr;
  }
  Output* o = FindOutput(h);
  if (!o || o->handles >= o->handle_limit) return nullptr;
  auto* v = new Voice;
  v->out = o;
  v->total = d->total;
  v->dec = std::move(d);
  // Needs v->out for the output rate and the decoder's format, so both are set first. The voice is
  // published only once it is complete, as the mixer may run as soon as the mutex is free.
  SetSource(*v, v->dec->channels, v->dec->rate);
  StreamSeek(*v, 0);
  o->voices.push_back(v);
  ++o->handles;
  s.streams.insert(v);
  return reinterpret_cast<pl_AudioStream*>(v);
}

int pl_AudioCloseStream(pl_AudioStream* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  DropVoice(v);
  delete v;
  return 0;
}

int pl_AudioStartStream(pl_AudioStream* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  // Rewinds from any state, so starting a playing or paused stream restarts it.
  StreamSeek(*v, 0);
  v->plays = 0;
  v->state = Play::Playing;
  return 0;
}

int pl_AudioPauseStream(pl_AudioStream* h, int on) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  if (on) {
    // Pausing a stream not yet started makes it report PL_AUDIO_STOPPED. A finished one is left
    // alone in both directions and needs a start or a new position first.
    if (v->state == Play::Playing || v->state == Play::Idle) v->state = Play::Paused;
  } else if (v->state == Play::Paused || v->state == Play::Idle) {
    v->state = Play::Playing;
  }
  return 0;
}

int pl_AudioSetStreamVolume(pl_AudioStream* h, int volume) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  v->volume = Clamp127(volume);
  return 0;
}

int pl_AudioSetStreamLoopCount(pl_AudioStream* h, int count) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  v->loop_count = std::max(count, 0);
  return 0;
}

int pl_AudioSetStreamPosition(pl_AudioStream* h, int ms) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  // 1500 ms at 44100 Hz is frame 66150. The 64-bit product keeps large positions from overflowing,
  // and negative times count as 0.
  int64_t frame = static_cast<int64_t>(std::max(ms, 0)) * v->rate / 1000;
  // A total of 0 means the length is unknown, so there is nothing to clamp to.
  if (v->total > 0) frame = std::min(frame, v->total);
  StreamSeek(*v, frame);
  // Makes a finished stream playable again through pl_AudioPauseStream with 0, without starting it
  // here. A playing or paused stream keeps its state.
  if (v->state == Play::Ended) v->state = Play::Idle;
  return 0;
}

int pl_AudioStreamPosition(pl_AudioStream* h, int* total_ms, int* current_ms) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  // 441000 frames at 44100 Hz give 10000 ms; an unknown length reports 0. The decoders refuse
  // rates below 1000, so rate is not zero here.
  if (total_ms) *total_ms = static_cast<int>(v->total * 1000 / v->rate);
  if (current_ms) *current_ms = static_cast<int>(static_cast<int64_t>(v->pos >> 32) * 1000 / v->rate);
  return 0;
}

int pl_AudioStreamStatus(pl_AudioStream* h) {
  std::lock_guard<std::mutex> lock(S().m);
  Voice* v = FindStream(h);
  if (!v) return -1;
  // Checked first, as SampleStatus knows nothing of the output. A paused stream on a released
  // output still reports PL_AUDIO_STOPPED.
  if (v->state == Play::Playing && v->out->released) return PL_AUDIO_PLAYING_RELEASED;
  return SampleStatus(*v);
}

// --- Test hooks ----------------------------------------------------------------

void pl_AudioSetManualMix(int on) {
  std::lock_guard<std::mutex> lock(S().m);
  S().manual = on != 0;
}

int pl_AudioMix(pl_AudioOutput* h, int16_t* buffer, int frames) {
  std::lock_guard<std::mutex> lock(S().m);
  Output* o = FindOutput(h);
  // A null buffer is accepted only together with zero frames, when nothing is written.
  if (!o || frames < 0 || (!buffer && frames > 0)) return -1;
  MixLocked(*o, buffer, frames);
  return 0;
}

void pl_AudioFailReacquire(int count) {
  std::lock_guard<std::mutex> lock(S().m);
  S().fail_reacquire = std::max(count, 0);
}
