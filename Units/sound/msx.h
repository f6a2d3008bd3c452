// Music player: music tracks streamed from files of the track folder over two
// outputs of the sound layer. The music output plays one track at a time and
// queues a new one behind the playing one until that has faded out; the
// ambience output plays any number of looping ambience tracks side by side.
// A thread of the player steps every fade.
//
// Every call may come from the main thread only. The player's own thread and
// the calls share one re-entrant lock; callers poll the fields active, queued,
// length and position of the records they hold without it.
#pragma once
#include <atomic>
#include <cstdint>

#include "sfx.h"

#define MSX_TRACKS 10
#define MSX_NAME_SIZE 256

enum { MSX_FADE_NONE = 0, MSX_FADE_IN = 1, MSX_FADE_OUT = 2 };

// One track. The player owns a table of MSX_TRACKS and a placeholder record
// (all zero) that the play calls return while the player is closed.
struct msx_track {
  char name[MSX_NAME_SIZE];  // file name relative to the track folder
  sfx_stream stream;         // null when none is open
  std::atomic<uint8_t> active;   // playing or fading
  std::atomic<uint8_t> queued;   // waiting behind the current track
  uint8_t ambience;              // played on the ambience output
  std::atomic<int32_t> length;   // ms, read when the stream first opens
  std::atomic<int32_t> position; // ms, refreshed by each fade step; kept after a stop
  int32_t fade_start_position;   // ms
  int32_t fade_state;            // MSX_FADE_*
  int32_t volume;                // 0-127, 127 when first opened
  int32_t current_volume;        // last applied to the stream
  int32_t fade_start_volume;     // current volume when the running fade began
  msx_track* next;               // started when this one has faded out or ended
};

int msx_Open(int channels, int bits, int rate);  // 0 or -1
// Stops the thread, waits for it and closes the streams and both outputs.
void msx_Close(void);
void msx_SetTrackPath(const char* folder);  // put in front of every track name as it is

// Plays a music track (loop: endless). Returns the record, null when the file
// cannot be opened or no record is free, the placeholder when the player is closed.
msx_track* msx_PlayTrack(const char* name, int loop);
int msx_StartTrack(msx_track* track, int loop);  // 0 or -1
void msx_StopTrack(msx_track* track, int fade);
// Plays an ambience loop at a volume; the placeholder when the ambience output is missing.
msx_track* msx_PlayAthmo(const char* name, int volume);
void msx_StopAthmo(msx_track* track);
void msx_SetTrackVolume(msx_track* track, int volume);

void msx_SetMasterVolume(int volume);  // 0-127, scaled by the fade modifier
void msx_SetAthmoVolume(int volume);
void msx_SetFadeTime(int ms);          // track fades, in play time of the track
// Scales the music volume by value (0..1), at once (time 0) or over time ms of the sound clock.
void msx_SetFadeModifier(float value, int time);

// One fade step of every active record and of the modifier, under the lock.
// The player's thread calls it at most 20 times a second; tests may call it directly.
void msx_FadeStep(void);

// Tests: the stream calls and the high-resolution counter the player uses.
// Install while the player is closed; null restores the sound layer and the system counter.
struct msx_backend {
  int (*OpenDigOutput)(sfx_output** out, int channels, int bits, int rate);
  int (*CloseDigOutput)(sfx_output* output);
  int (*CloseAllStreams)(void);
  int (*SetDigMasterVolume)(sfx_output* output, int volume);
  int (*OpenStream)(sfx_output* output, const char* path, sfx_stream* out);
  int (*CloseStream)(sfx_stream stream);
  int (*StartStream)(sfx_stream stream);
  int (*PauseStream)(sfx_stream stream, int on);
  int (*SetStreamVolume)(sfx_stream stream, int volume);
  int (*SetStreamLoopCount)(sfx_stream stream, int count);
  int (*SetStreamPosition)(sfx_stream stream, int ms);
  int (*GetStreamPosition)(sfx_stream stream, int* ms);
  int (*GetStreamLength)(sfx_stream stream, int* ms);
  int (*StreamStatus)(sfx_stream stream);
  int (*CounterFrequency)(int64_t* out);  // 0 on success
  int (*Counter)(int64_t* out);           // 0 on success
};
void msx_SetBackend(const msx_backend* backend);
