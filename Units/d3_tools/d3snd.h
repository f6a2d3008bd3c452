// 3D sounds bound to engine objects, and the water ambience of the floor.
// Volume follows the distance to the camera within a range (metres), pan the
// direction seen from the camera. Times are milliseconds of the sound clock.
// Main thread only.
#pragma once
#include <cstdint>

#include "d3_types.h"

struct sb_channel;

#define D3SND_NAME_SIZE 50
#define D3SND_METRES 0.0254000508f  // metres per engine unit
#define D3SND_IDLE_FRAMES 500       // frames out of playback before a sound lets go
#define D3SNDW_RINGS 30             // rings of one metre searched for water
#define D3SNDW_RING_STEP 39.37f     // engine units per ring

// One entry of the 3D-sound table; free while object is null.
struct tp_d3sound {
  char name[D3SND_NAME_SIZE];  // the sample entry's name
  sb_channel* channel;         // reserved while held, or null
  tp_d3object* object;         // its object (whose sound field points back), null: free
  int32_t idle_frames;         // frames counted while the channel does not play
  int32_t volume;              // base volume 0-127
  int32_t loops;               // 0 endless
  float range;                 // metres
  int32_t repeat_delay;        // ms, passed to the sample library
  int32_t keep;                // channel stays reserved out of range; a play resumes
};

// Set by the town view: the water ambience plays only while it is non-zero.
extern uint8_t snd_AmbienceOn;

// Table of `count` entries (0: the previous count); fills the engine's
// DetachSound service. -1 when the table exists (or the count is negative).
int d3snd_Init(int count);
// Detaches every sound, frees the table and empties the service entry.
void d3snd_Exit(void);
// Binds a channel (reserved from now on) to an object; null for a null
// argument, an object that has a sound, a full table or a channel without a
// sample entry.
tp_d3sound* d3snd_Attach(sb_channel* channel, tp_d3object* o, int volume, float range);
// Starts (with keep: resumes) the channel with that loop count and repeat delay.
void d3snd_Play(tp_d3sound* s, int fade_in, int loops, int repeat_delay);
void d3snd_Stop(tp_d3sound* s, int fade);
void d3snd_SetVolume(tp_d3sound* s, int volume);
// With on the sound plays endlessly first; then keep = on.
void d3snd_SetPersistent(tp_d3sound* s, int on);
int d3snd_IsPlaying(tp_d3sound* s);
// Stops and releases the channel and frees the entry; the object it had.
tp_d3object* d3snd_Detach(tp_d3sound* s);
void d3snd_Remove(tp_d3sound* s);
void d3snd_DetachAll(void);
// A one-off sound at an object (not kept in the table): 1 started, 0 silent.
int d3snd_PlayAtObject(sb_channel* channel, tp_d3object* o, int volume, float range);
void d3snd_UpdatePan(tp_d3sound* s);
void d3snd_UpdateVolume(tp_d3sound* s);
// Per frame: volume, pan, idle frames and universe of every bound sound.
void d3snd_Update(void);
// The table and its size, for tools and tests.
tp_d3sound* d3snd_Table(void);
int d3snd_Count(void);

// Water ambience with n search directions (refused, 0, for n of 4 or less).
int d3sndw_Init(int n);
void d3sndw_Exit(void);
// One of the two water records for the sample of a water kind (which: -1
// either, 0 the first is in use, 1 the second is); null when none is free or
// preparing fails. *which becomes the record's number.
tp_d3sound* d3sndw_GetSound(int kind, int* which);
// Per frame: the water loops and splashes around the camera.
void d3sndw_Update(void);
// The two water records (0 or 1), for tools and tests.
tp_d3sound* d3sndw_Record(int which);
