// Sound library: digital outputs mixed by our own mixer over SDL audio,
// sample handles playing whole .wav/.mp3 images from memory, and streams
// decoded piece by piece from files. All calls are thread-safe. Every handle
// is checked against the live ones; an unknown handle fails (or gives status
// -1) and is never dereferenced.
// Volumes and pans are 0-127 (pan 63 is the centre); values outside are clamped.
// Without a sound device an output still plays silently: a thread advances
// positions and statuses by real time.
#pragma once
#include <cstdint>

struct pl_AudioOutput;
struct pl_AudioSample;
struct pl_AudioStream;

// Status values of samples and streams.
enum {
  PL_AUDIO_FREE = 1,
  PL_AUDIO_DONE = 2,
  PL_AUDIO_PLAYING = 4,
  PL_AUDIO_STOPPED = 8,
  PL_AUDIO_PLAYING_RELEASED = 16,  // a stream playing on a released output
};

// Preferences.
enum {
  PL_AUDIO_PREF_HANDLES = 1,  // samples and streams per output (read when an output opens)
};
#define PL_AUDIO_DEFAULT_HANDLES 48

int pl_AudioStartup(void);   // 0; a second call does nothing
void pl_AudioShutdown(void); // closes everything; safe to call more than once
const char* pl_AudioLastError(void);

int pl_AudioGetPreference(int pref);             // -1 for an unknown preference
int pl_AudioSetPreference(int pref, int value);  // the previous value, -1 when refused

// channels 1-2, bits 8 or 16, rate 4000-192000; null when refused or not started.
pl_AudioOutput* pl_AudioOpenOutput(int channels, int bits, int rate);
int pl_AudioCloseOutput(pl_AudioOutput* out);  // also frees its samples and streams
int pl_AudioSetMasterVolume(pl_AudioOutput* out, int volume);
int pl_AudioMasterVolume(pl_AudioOutput* out);  // -1 for an unknown output
// Releasing pauses the output (playing streams report PL_AUDIO_PLAYING_RELEASED);
// reacquiring continues it. Both return 0, -1 for an unknown output.
int pl_AudioReleaseOutput(pl_AudioOutput* out);
int pl_AudioReacquireOutput(pl_AudioOutput* out);
int pl_AudioOutputIsSilent(pl_AudioOutput* out);  // 1 when no device plays it

// Samples. A new or re-initialised sample has volume 127, pan 63, loop count 1, no data.
pl_AudioSample* pl_AudioAllocSample(pl_AudioOutput* out);  // null when the output is full
int pl_AudioReleaseSample(pl_AudioSample* s);
int pl_AudioInitSample(pl_AudioSample* s);  // ends it and drops its data
// suffix ".wav" or ".mp3" (any case). 1 when the image holds playable sound,
// 0 otherwise (the sample then has no data). The image is decoded at once.
int pl_AudioSetSampleFile(pl_AudioSample* s, const char* suffix, const void* image, int size);
int pl_AudioStartSample(pl_AudioSample* s);  // from the beginning; -1 without data
int pl_AudioStopSample(pl_AudioSample* s);   // pauses: status PL_AUDIO_STOPPED
// A stopped sample continues where it stopped; a finished one starts again.
int pl_AudioResumeSample(pl_AudioSample* s);
int pl_AudioEndSample(pl_AudioSample* s);
int pl_AudioSetSampleVolume(pl_AudioSample* s, int volume);
int pl_AudioSetSamplePan(pl_AudioSample* s, int pan);
int pl_AudioSetSampleLoopCount(pl_AudioSample* s, int count);  // 0 endless, n plays n times
int pl_AudioSampleStatus(pl_AudioSample* s);  // -1 for an unknown handle

// Streams of .wav or .mp3 files (the content decides, not the name). The path
// goes through pl_RealPath. A new stream is not playing (PL_AUDIO_DONE).
pl_AudioStream* pl_AudioOpenStream(pl_AudioOutput* out, const char* path);  // null on failure
int pl_AudioCloseStream(pl_AudioStream* st);
int pl_AudioStartStream(pl_AudioStream* st);  // plays from the beginning
// 1 pauses (PL_AUDIO_STOPPED); 0 plays on from the current position, also a
// stream that was never started.
int pl_AudioPauseStream(pl_AudioStream* st, int on);
int pl_AudioSetStreamVolume(pl_AudioStream* st, int volume);
int pl_AudioSetStreamLoopCount(pl_AudioStream* st, int count);  // 0 endless
int pl_AudioSetStreamPosition(pl_AudioStream* st, int ms);      // clamped to the length
// Either pointer may be null.
int pl_AudioStreamPosition(pl_AudioStream* st, int* total_ms, int* current_ms);
int pl_AudioStreamStatus(pl_AudioStream* st);  // -1 for an unknown handle

// Test hooks. With manual mixing on, devices and the silent thread play
// silence and advance nothing; pl_AudioMix then mixes frames on demand:
// it writes `frames` frames of signed 16-bit stereo at the output's rate and
// advances positions and statuses as playing them would. 0, -1 when refused.
void pl_AudioSetManualMix(int on);
int pl_AudioMix(pl_AudioOutput* out, int16_t* buffer, int frames);
// Makes the next `count` reacquire calls fail.
void pl_AudioFailReacquire(int count);
