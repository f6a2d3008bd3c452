// The sound output layer: digital outputs of a PCM format, and the sample and
// stream handles the layer hands out. Every handle is checked against the
// layer's tables before use; an unknown handle gives -1.
// Calls return 0 on success and -1 on failure unless said otherwise.
#pragma once
#include <cstdint>

struct sfx_output;
struct sfx_sample_t;
struct sfx_stream_t;
using sfx_sample = sfx_sample_t*;
using sfx_stream = sfx_stream_t*;

// Sample and stream status values.
enum {
  SFX_FREE = 1,
  SFX_DONE = 2,
  SFX_PLAYING = 4,
  SFX_STOPPED = 8,
  SFX_PLAYING_RELEASED = 16,  // counts as still playing
};

#define SFX_MAX_OUTPUTS 16

int sfx_Startup(void);
int sfx_Shutdown(void);
void sfx_AtExit(void);

int sfx_OpenDigOutput(sfx_output** out, int channels, int bits, int rate);
int sfx_CloseDigOutput(sfx_output* output);
int sfx_CloseAllDigOutputs(void);
int sfx_CountDigOutputs(void);
int sfx_SetDigMasterVolume(sfx_output* output, int volume);  // 0-127
int sfx_SetMaxHandles(int count);
int sfx_ReleaseDigOutput(sfx_output* output);
int sfx_ReleaseAllDigOutputs(void);
int sfx_ReacquireDigOutput(sfx_output* output, void* window, unsigned message);
int sfx_ReacquireAllDigOutputs(void* window, unsigned message);
// Posts a message to a window (the window module installs it). A failed
// re-acquisition posts its message number with the output as the first
// parameter and 0 as the second, so the window retries later.
using sfx_PostMessageFunc = void (*)(void* window, unsigned message, uintptr_t wparam, intptr_t lparam);
void sfx_SetPostMessageFunc(sfx_PostMessageFunc func);

int sfx_AllocSample(sfx_output* output, sfx_sample* out);
int sfx_ReleaseSample(sfx_sample sample);
int sfx_ReleaseAllSamples(void);
int sfx_InitSample(sfx_sample sample);
int sfx_StartSample(sfx_sample sample);
int sfx_EndSample(sfx_sample sample);
int sfx_ResumeSample(sfx_sample sample);
int sfx_SetSampleVolume(sfx_sample sample, int volume);  // 0-127
int sfx_SetSamplePan(sfx_sample sample, int pan);        // 0-127, 63 centre
int sfx_SetSampleLoopCount(sfx_sample sample, int count);  // 0 endless
// The image (a whole .wav or .mp3 file in memory, suffix ".wav" or ".mp3")
// must stay valid while the sample plays.
int sfx_SetSampleFile(sfx_sample sample, const char* suffix, const void* image, int size);
int sfx_SampleStatus(sfx_sample sample);  // status value, -1 for an unknown handle

int sfx_OpenStream(sfx_output* output, const char* path, sfx_stream* out);
int sfx_CloseStream(sfx_stream stream);
int sfx_CloseAllStreams(void);
int sfx_StartStream(sfx_stream stream);
int sfx_PauseStream(sfx_stream stream, int on);
int sfx_SetStreamVolume(sfx_stream stream, int volume);
int sfx_SetStreamLoopCount(sfx_stream stream, int count);  // 0 endless
int sfx_SetStreamPosition(sfx_stream stream, int ms);
int sfx_GetStreamPosition(sfx_stream stream, int* ms);
int sfx_GetStreamLength(sfx_stream stream, int* ms);
int sfx_StreamStatus(sfx_stream stream);  // status value, -1 for an unknown handle

// Test hooks. With manual mixing on, outputs advance only when mixed on
// demand: sfx_MixOutput writes `frames` frames of signed 16-bit stereo at
// the output's rate and moves positions and statuses on as playing would.
void sfx_SetManualMix(int on);
int sfx_MixOutput(sfx_output* output, int16_t* buffer, int frames);
