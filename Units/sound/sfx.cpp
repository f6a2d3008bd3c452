// The sound output layer over the platform sound library: 16 output slots,
// each with a table of the sample handles and one of the stream handles it
// handed out. Every wrapper looks the handle up in the tables first.
#include "sfx.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "m_alloc.h"
#include "pl_audio.h"
#include "pl_thread.h"

// PCM wave format, laid out as the wave-format record of the wave-out API.
struct sfx_PcmFormat {
  uint16_t format_tag;  // 1 = PCM
  uint16_t channels;
  uint32_t rate;
  uint32_t avg_bytes;  // channels * (bits / 8) * rate
  uint16_t block_align;  // channels * (bits / 8)
  uint16_t bits;
};
// The fields add up as 2 + 2 + 4 + 4 + 2 + 2 = 16 bytes with no padding. A new or reordered field
// that breaks the record's layout stops the build here.
static_assert(sizeof(sfx_PcmFormat) == 16);
static_assert(offsetof(sfx_PcmFormat, rate) == 4 && offsetof(sfx_PcmFormat, bits) == 14);

// Made by sfx_OpenDigOutput and freed through FreeSlot; its address is the handle the caller
// holds. The capacity is copied in at opening and bounds every walk over this output's tables, so
// a later change of g_capacity can't push a loop past their end.
struct sfx_output {
  pl_AudioOutput* driver;
  sfx_PcmFormat format;
  int32_t in_use;    // samples and streams together
  int32_t capacity;  // entries of each handle table
};

namespace {

// A slot is free exactly when out is null, and the table pointers are read only while it is set.
// The entries are the sound library's own pointers, handed to callers cast to sfx_sample or
// sfx_stream.
struct Slot {
  sfx_output* out;
  pl_AudioSample** samples;  // capacity entries, null = free
  pl_AudioStream** streams;
};

Slot g_slots[SFX_MAX_OUTPUTS];
bool g_started = false;
bool g_atexit_registered = false;
// Entries per table for the next output to open; 0 means not chosen yet. sfx_Shutdown leaves it
// alone, so a value once set still holds after a restart.
int g_capacity = 0;
sfx_PostMessageFunc g_post = nullptr;

// The tables are used from the main thread and the music thread at once, so
// every call runs under one re-entrant lock (never destroyed: the exit
// handler may still take it).
pl_Lock* Lock() {
  static pl_Lock* lock = pl_LockCreate();
  return lock;
}

// Re-entrancy matters because public calls nest: sfx_Shutdown holds a Guard while
// sfx_CloseAllStreams and then sfx_CloseStream each take another.
struct Guard : pl_LockGuard {
  Guard() : pl_LockGuard(Lock()) {}
};

// Compares addresses only and doesn't read through out, so a pointer to an output already closed
// can be passed in without touching freed memory.
Slot* FindOutput(const sfx_output* out) {
  if (!out) return nullptr;
  for (Slot& s : g_slots)
    if (s.out == out) return &s;
  return nullptr;
}

pl_AudioSample* Handle(sfx_sample h) { return reinterpret_cast<pl_AudioSample*>(h); }
pl_AudioStream* Handle(sfx_stream h) { return reinterpret_cast<pl_AudioStream*>(h); }

// The slot and entry that hold a sample handle, or null.
Slot* FindSample(sfx_sample h, int* entry) {
  // Free entries are null, so without this test a null handle would match the first free entry and
  // pass as known.
  if (!h) return nullptr;
  for (Slot& s : g_slots) {
    if (!s.out) continue;
    for (int i = 0; i < s.out->capacity; ++i)
      if (s.samples[i] == Handle(h)) {
        if (entry) *entry = i;
        return &s;
      }
  }
  return nullptr;
}

// Same search as FindSample, over the stream tables. On a miss the entry argument is left
// unwritten, so callers test the returned slot first.
Slot* FindStream(sfx_stream h, int* entry) {
  if (!h) return nullptr;
  for (Slot& s : g_slots) {
    if (!s.out) continue;
    for (int i = 0; i < s.out->capacity; ++i)
      if (s.streams[i] == Handle(h)) {
        if (entry) *entry = i;
        return &s;
      }
  }
  return nullptr;
}

// Before sfx_Startup and after sfx_Shutdown no handle counts as known, whatever the tables hold.
bool KnownSample(sfx_sample h) { return g_started && FindSample(h, nullptr); }
bool KnownStream(sfx_stream h) { return g_started && FindStream(h, nullptr); }

int CountOutputs() {
  int n = 0;
  for (const Slot& s : g_slots)
    if (s.out) ++n;
  return n;
}

// Frees memory only. The driver pointer lives in the output record, so callers close the driver
// before coming here. Resetting the slot afterwards makes it free for the next opening.
void FreeSlot(Slot& s) {
  m_free(s.samples);
  m_free(s.streams);
  m_free(s.out);
  s = Slot{};
}

// Folds any non-negative library result into 0. Calls whose positive values carry meaning, such as
// the status queries, must not go through it.
int Result(int pl_result) { return pl_result < 0 ? -1 : 0; }

// Two overloads let Checked pick the sample or the stream tables from the handle's type at compile
// time.
bool Known(sfx_sample h) { return KnownSample(h); }
bool Known(sfx_stream h) { return KnownStream(h); }

// A call of the sound library on a handle this layer handed out; -1 and no
// call for any other handle.
template <class H, class Call>
int Checked(H h, Call call) {
  // Held over both the lookup and the library call, so another thread can't release the handle
  // through this layer between the two.
  Guard g;
  if (!Known(h)) return -1;
  return Result(call(Handle(h)));
}

}  // namespace

// --- Start and stop --------------------------------------------------------

int sfx_Startup(void) {
  Guard g;
  // Starts aren't counted: a second one fails and changes nothing, and a single sfx_Shutdown ends
  // the layer.
  if (g_started) return -1;
  // Registered once per process; the exit handler copes with any state.
  if (!g_atexit_registered) {
    std::atexit(sfx_AtExit);
    g_atexit_registered = true;
  }
  pl_AudioStartup();
  pl_AudioLastError();  // failures show up when an output opens
  g_started = true;
  return 0;
}

int sfx_Shutdown(void) {
  Guard g;
  if (!g_started) return -1;
  // Handles go first, then the outputs that own them, then the library. g_started has to stay true
  // until all three have run, since each of them returns -1 without doing anything once it is
  // false.
  sfx_CloseAllStreams();
  sfx_ReleaseAllSamples();
  sfx_CloseAllDigOutputs();
  pl_AudioShutdown();
  g_started = false;
  return 0;
}

void sfx_AtExit(void) {
  // The sound library may already be shut down; doing it again is harmless.
  pl_AudioShutdown();
}

// --- Outputs ---------------------------------------------------------------

int sfx_OpenDigOutput(sfx_output** out, int channels, int bits, int rate) {
  Guard g;
  if (!out) return -1;
  *out = nullptr;
  if (!g_started) return -1;
  Slot* slot = nullptr;
  for (Slot& s : g_slots)
    if (!s.out) {
      slot = &s;
      break;
    }
  if (!slot) return -1;

  auto* o = static_cast<sfx_output*>(m_alloc_debug(sizeof(sfx_output), "sfx_OpenDigOutput"));
  if (!o) return -1;
  // For 16 bits, 2 channels and rate 22050: bytes is 2, block_align 4 and avg_bytes 88200.
  const int bytes = bits / 8;
  o->format.format_tag = 1;
  o->format.channels = static_cast<uint16_t>(channels);
  o->format.rate = static_cast<uint32_t>(rate);
  o->format.avg_bytes = static_cast<uint32_t>(channels * bytes * rate);
  o->format.block_align = static_cast<uint16_t>(channels * bytes);
  o->format.bits = static_cast<uint16_t>(bits);
  o->driver = pl_AudioOpenOutput(channels, bits, rate);
  // The slot isn't claimed yet at this point, so freeing the record is all the undoing needed.
  if (!o->driver) {
    m_free(o);
    return -1;
  }
  // Claimed before the count below, so a count of 1 means this is the only open output.
  // sfx_SetMaxHandles still accepts a change with one output open, which lets the library's own
  // preference fill in a capacity nobody has set.
  slot->out = o;
  if (CountOutputs() == 1 && g_capacity == 0) sfx_SetMaxHandles(pl_AudioGetPreference(PL_AUDIO_PREF_HANDLES));
  o->capacity = g_capacity;
  const size_t table = sizeof(void*) * static_cast<size_t>(o->capacity > 0 ? o->capacity : 0);
  slot->samples = static_cast<pl_AudioSample**>(m_alloc_debug(table, "sfx_OpenDigOutput"));
  slot->streams = static_cast<pl_AudioStream**>(m_alloc_debug(table, "sfx_OpenDigOutput"));
  if (!slot->samples || !slot->streams) {
    // Must come before FreeSlot, which frees the record that holds the driver pointer.
    pl_AudioCloseOutput(o->driver);
    FreeSlot(*slot);
    return -1;
  }
  o->in_use = 0;
  *out = o;
  return 0;
}

int sfx_CloseDigOutput(sfx_output* output) {
  Guard g;
  if (!g_started) return -1;
  Slot* s = FindOutput(output);
  if (!s) return -1;
  // Its samples and streams end with it.
  pl_AudioCloseOutput(s->out->driver);
  // With the tables gone, handles from this output are no longer found, and later calls on them
  // return -1 instead of reaching the library.
  FreeSlot(*s);
  return 0;
}

int sfx_CloseAllDigOutputs(void) {
  Guard g;
  if (!g_started) return -1;
  int result = 0;
  for (Slot& s : g_slots)
    if (s.out && sfx_CloseDigOutput(s.out) != 0) result = -1;
  return result;
}

int sfx_CountDigOutputs(void) {
  Guard g;
  if (!g_started) return -1;
  return CountOutputs();
}

int sfx_SetDigMasterVolume(sfx_output* output, int volume) {
  Guard g;
  // Both ends are allowed: 0 and 127 pass, -1 and 128 are refused. The per-sample and per-stream
  // volumes have no such check here and go to the library as given.
  if (!g_started || volume < 0 || volume > 127) return -1;
  Slot* s = FindOutput(output);
  if (!s) return -1;
  return Result(pl_AudioSetMasterVolume(s->out->driver, volume));
}

// Affects outputs opened afterwards. With one output open at capacity 16, setting 32 leaves that
// one at 16 and gives the next one 32; with two or more open the call is refused.
int sfx_SetMaxHandles(int count) {
  Guard g;
  if (!g_started || CountOutputs() > 1) return -1;
  // A table needs at least one entry.
  if (count < 1) return -1;
  g_capacity = count;
  pl_AudioSetPreference(PL_AUDIO_PREF_HANDLES, count);
  return 0;
}

// Only the driver lets go of the device. The slot, its tables and the handles stay, so
// sfx_ReacquireDigOutput can find the output again.
int sfx_ReleaseDigOutput(sfx_output* output) {
  Guard g;
  if (!g_started) return -1;
  Slot* s = FindOutput(output);
  if (!s) return -1;
  return Result(pl_AudioReleaseOutput(s->out->driver));
}

int sfx_ReleaseAllDigOutputs(void) {
  Guard g;
  if (!g_started) return -1;
  int result = 0;
  for (Slot& s : g_slots)
    if (s.out && sfx_ReleaseDigOutput(s.out) != 0) result = -1;
  return result;
}

int sfx_ReacquireDigOutput(sfx_output* output, void* window, unsigned message) {
  Guard g;
  // A message number of 1023 or less fails before the driver is tried, so nothing is posted
  // either.
  if (!g_started || message < 1024) return -1;
  Slot* s = FindOutput(output);
  if (!s) return -1;
  if (pl_AudioReacquireOutput(s->out->driver) == 0) return 0;
  // The window retries through its message queue.
  if (g_post) g_post(window, message, reinterpret_cast<uintptr_t>(output), 0);
  // Returned even when a retry has been posted, so -1 here can mean the output may still come back
  // later. The post function runs with the lock held and must not wait for another thread that
  // calls this layer.
  return -1;
}

int sfx_ReacquireAllDigOutputs(void* window, unsigned message) {
  Guard g;
  if (!g_started) return -1;
  int result = 0;
  // Each output that fails posts its own message, so the window may receive several from one call.
  for (Slot& s : g_slots)
    if (s.out && sfx_ReacquireDigOutput(s.out, window, message) != 0) result = -1;
  return result;
}

// Null turns posting off; a failed reacquire then just returns -1.
void sfx_SetPostMessageFunc(sfx_PostMessageFunc func) {
  Guard g;
  g_post = func;
}

// --- Samples ---------------------------------------------------------------

int sfx_AllocSample(sfx_output* output, sfx_sample* out) {
  Guard g;
  if (!out) return -1;
  *out = nullptr;
  if (!g_started) return -1;
  Slot* s = FindOutput(output);
  // Samples and streams share one limit: at capacity 16, 10 samples and 6 streams fill the output,
  // though both tables still have free entries.
  if (!s || s->out->in_use >= s->out->capacity) return -1;
  int entry = -1;
  for (int i = 0; i < s->out->capacity; ++i)
    if (!s->samples[i]) {
      entry = i;
      break;
    }
  if (entry < 0) return -1;
  pl_AudioSample* h = pl_AudioAllocSample(s->out->driver);
  if (!h) return -1;
  // Recorded only once the library has supplied a handle, so a failed allocation leaves both the
  // table and the count as they were.
  s->samples[entry] = h;
  ++s->out->in_use;
  *out = reinterpret_cast<sfx_sample>(h);
  return 0;
}

int sfx_ReleaseSample(sfx_sample sample) {
  Guard g;
  if (!g_started) return -1;
  int entry = 0;
  Slot* s = FindSample(sample, &entry);
  if (!s) return -1;
  pl_AudioReleaseSample(Handle(sample));
  // Clearing the entry makes a second release of the same handle fail, which keeps in_use from
  // being lowered twice.
  s->samples[entry] = nullptr;
  --s->out->in_use;
  return 0;
}

int sfx_ReleaseAllSamples(void) {
  Guard g;
  if (!g_started) return -1;
  int result = 0;
  for (Slot& s : g_slots) {
    if (!s.out) continue;
    // Releasing clears the entry in place and doesn't move the others, so the walk can go on by
    // index.
    for (int i = 0; i < s.out->capacity; ++i)
      if (s.samples[i] && sfx_ReleaseSample(reinterpret_cast<sfx_sample>(s.samples[i])) != 0) result = -1;
  }
  return result;
}

int sfx_InitSample(sfx_sample sample) {
  return Checked(sample, [&](pl_AudioSample* h) { return pl_AudioInitSample(h); });
}

int sfx_StartSample(sfx_sample sample) {
  return Checked(sample, [&](pl_AudioSample* h) { return pl_AudioStartSample(h); });
}

int sfx_EndSample(sfx_sample sample) {
  return Checked(sample, [&](pl_AudioSample* h) { return pl_AudioEndSample(h); });
}

int sfx_ResumeSample(sfx_sample sample) {
  return Checked(sample, [&](pl_AudioSample* h) { return pl_AudioResumeSample(h); });
}

int sfx_SetSampleVolume(sfx_sample sample, int volume) {
  return Checked(sample, [&](pl_AudioSample* h) { return pl_AudioSetSampleVolume(h, volume); });
}

int sfx_SetSamplePan(sfx_sample sample, int pan) {
  return Checked(sample, [&](pl_AudioSample* h) { return pl_AudioSetSamplePan(h, pan); });
}

int sfx_SetSampleLoopCount(sfx_sample sample, int count) {
  return Checked(sample, [&](pl_AudioSample* h) { return pl_AudioSetSampleLoopCount(h, count); });
}

int sfx_SetSampleFile(sfx_sample sample, const char* suffix, const void* image, int size) {
  Guard g;
  if (!KnownSample(sample)) return -1;
  // This library call reports failure as 0, the reverse of the others, so Result would turn a
  // failure into success.
  return pl_AudioSetSampleFile(Handle(sample), suffix, image, size) == 0 ? -1 : 0;
}

int sfx_SampleStatus(sfx_sample sample) {
  Guard g;
  if (!KnownSample(sample)) return -1;
  // The library's status is passed on unchanged; -1 is added for a handle this layer doesn't know.
  return pl_AudioSampleStatus(Handle(sample));
}

// --- Streams ---------------------------------------------------------------

int sfx_OpenStream(sfx_output* output, const char* path, sfx_stream* out) {
  Guard g;
  if (!out) return -1;
  *out = nullptr;
  if (!g_started || !path) return -1;
  Slot* s = FindOutput(output);
  // Checked before the library opens the file, so a full output costs no file access. The count
  // includes samples as well as streams.
  if (!s || s->out->in_use >= s->out->capacity) return -1;
  int entry = -1;
  for (int i = 0; i < s->out->capacity; ++i)
    if (!s->streams[i]) {
      entry = i;
      break;
    }
  if (entry < 0) return -1;
  pl_AudioStream* h = pl_AudioOpenStream(s->out->driver, path);
  if (!h) {
    pl_AudioLastError();
    return -1;
  }
  s->streams[entry] = h;
  ++s->out->in_use;
  *out = reinterpret_cast<sfx_stream>(h);
  return 0;
}

int sfx_CloseStream(sfx_stream stream) {
  Guard g;
  if (!g_started) return -1;
  int entry = 0;
  Slot* s = FindStream(stream, &entry);
  if (!s) return -1;
  pl_AudioCloseStream(Handle(stream));
  --s->out->in_use;
  s->streams[entry] = nullptr;
  return 0;
}

int sfx_CloseAllStreams(void) {
  Guard g;
  if (!g_started) return -1;
  int result = 0;
  for (Slot& s : g_slots) {
    if (!s.out) continue;
    for (int i = 0; i < s.out->capacity; ++i)
      if (s.streams[i] && sfx_CloseStream(reinterpret_cast<sfx_stream>(s.streams[i])) != 0) result = -1;
  }
  return result;
}

int sfx_StartStream(sfx_stream stream) {
  return Checked(stream, [&](pl_AudioStream* h) { return pl_AudioStartStream(h); });
}

int sfx_PauseStream(sfx_stream stream, int on) {
  return Checked(stream, [&](pl_AudioStream* h) { return pl_AudioPauseStream(h, on); });
}

int sfx_SetStreamVolume(sfx_stream stream, int volume) {
  return Checked(stream, [&](pl_AudioStream* h) { return pl_AudioSetStreamVolume(h, volume); });
}

int sfx_SetStreamLoopCount(sfx_stream stream, int count) {
  return Checked(stream, [&](pl_AudioStream* h) { return pl_AudioSetStreamLoopCount(h, count); });
}

int sfx_SetStreamPosition(sfx_stream stream, int ms) {
  return Checked(stream, [&](pl_AudioStream* h) { return pl_AudioSetStreamPosition(h, ms); });
}

int sfx_GetStreamPosition(sfx_stream stream, int* ms) {
  Guard g;
  if (!KnownStream(stream) || !ms) return -1;
  // The library call can deliver both length and position: the second argument takes the length,
  // the third the position. Null skips the one not wanted.
  return Result(pl_AudioStreamPosition(Handle(stream), nullptr, ms));
}

int sfx_GetStreamLength(sfx_stream stream, int* ms) {
  Guard g;
  if (!KnownStream(stream) || !ms) return -1;
  return Result(pl_AudioStreamPosition(Handle(stream), ms, nullptr));
}

int sfx_StreamStatus(sfx_stream stream) {
  Guard g;
  if (!KnownStream(stream)) return -1;
  return pl_AudioStreamStatus(Handle(stream));
}

// --- Test hooks ------------------------------------------------------------

void sfx_SetManualMix(int on) { pl_AudioSetManualMix(on); }

int sfx_MixOutput(sfx_output* output, int16_t* buffer, int frames) {
  Guard g;
  if (!g_started) return -1;
  Slot* s = FindOutput(output);
  if (!s) return -1;
  // The caller's buffer must have room for the requested frames in the output's format; its size
  // isn't known here and can't be checked.
  return Result(pl_AudioMix(s->out->driver, buffer, frames));
}
