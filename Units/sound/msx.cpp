// Music player: a table of track records, the queue of the music output, the
// ambience loops and the fades, stepped by a thread of the player's own.
//
// Track fades run in play time of the track (stream positions in ms); the
// fade modifier runs in the sound clock, tb_Ticks x 13 taken as ms.
#include "msx.h"

#include <chrono>
#include <cstring>
#include <string>

#include "pl_file.h"
#include "pl_thread.h"
#include "pl_time.h"
#include "tb.h"

namespace {

int SystemFrequency(int64_t* out) {
  *out = 1000000000;  // the counter counts nanoseconds
  return 0;
}

int SystemCounter(int64_t* out) {
  *out = std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
             .count();
  return 0;
}

const msx_backend kSoundLayer = {
    sfx_OpenDigOutput,     sfx_CloseDigOutput,    sfx_CloseAllStreams,  sfx_SetDigMasterVolume,
    sfx_OpenStream,        sfx_CloseStream,       sfx_StartStream,      sfx_PauseStream,
    sfx_SetStreamVolume,   sfx_SetStreamLoopCount, sfx_SetStreamPosition, sfx_GetStreamPosition,
    sfx_GetStreamLength,   sfx_StreamStatus,      SystemFrequency,      SystemCounter,
};

constexpr int kResumeMinLeft = 10000;  // ms a track must have left to resume where it stopped

struct Player {
  msx_track tracks[MSX_TRACKS];
  msx_track placeholder;  // returned while the player is closed; stays all zero
  const msx_backend* io = &kSoundLayer;
  sfx_output* music = nullptr;
  sfx_output* ambience = nullptr;
  std::string folder;
  std::atomic<int> fade_time{10000};  // a plain store of the caller, read by the thread
  int master_volume = 127;
  int athmo_volume = 127;
  float modifier = 1.0f;
  float modifier_start = 0.0f;
  float modifier_target = -1.0f;  // negative: no modifier fade runs
  int modifier_duration = 5000;
  uint32_t modifier_start_time = 0;
  std::atomic<int> stop{0};
  int64_t frequency = 0;
  int64_t last_step = 0;  // counter value of the last fade step (thread only)
  pl_Lock* lock = nullptr;
  pl_Thread* thread = nullptr;
};

Player g;
thread_local bool t_player_thread = false;

// Takes the player's lock while it exists. The lock is made and destroyed by
// the main thread only, while no player thread runs.
struct Locked {
  Locked() : lock(g.lock) { pl_LockEnter(lock); }
  ~Locked() { pl_LockLeave(lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  pl_Lock* lock;
};

uint32_t SoundClock() { return tb_Ticks.load(std::memory_order_relaxed) * 13u; }

void ClearTrack(msx_track* t) {
  std::memset(t->name, 0, sizeof t->name);
  t->stream = nullptr;
  t->active = 0;
  t->queued = 0;
  t->ambience = 0;
  t->length = 0;
  t->position = 0;
  t->fade_start_position = 0;
  t->fade_state = MSX_FADE_NONE;
  t->volume = 0;
  t->current_volume = 0;
  t->fade_start_volume = 0;
  t->next = nullptr;
}

void CloseTrackStream(msx_track* t) {
  if (!t->stream) return;
  g.io->CloseStream(t->stream);
  t->stream = nullptr;
}

msx_track* FindTrack(const char* name) {
  for (msx_track& t : g.tracks)
    if (std::strcmp(t.name, name) == 0) return &t;
  return nullptr;
}

// A free record; those with a saved position are reused last.
msx_track* AllocTrack(const char* name) {
  msx_track* found = nullptr;
  for (msx_track& t : g.tracks)
    if (!t.active && !t.stream && t.position == 0) {
      found = &t;
      break;
    }
  if (!found)
    for (msx_track& t : g.tracks)
      if (!t.active && !t.stream) {
        found = &t;
        break;
      }
  if (!found) return nullptr;
  ClearTrack(found);
  std::strcpy(found->name, name);
  return found;
}

msx_track* CurrentTrack() {
  for (msx_track& t : g.tracks)
    if (t.active && !t.ambience) return &t;
  return nullptr;
}

void BeginFade(msx_track* t, int state) {
  if (!t->active || (state != MSX_FADE_IN && state != MSX_FADE_OUT)) return;
  int pos = 0;
  if (g.io->GetStreamPosition(t->stream, &pos) == 0) t->position = pos;
  t->fade_start_position = t->position;
  t->fade_start_volume = t->current_volume;
  t->fade_state = state;
}

// The track behind t starts when t has faded out or ended.
void HandOver(msx_track* t) {
  msx_track* n = t->next;
  t->next = nullptr;
  if (!n || !n->stream) return;
  g.io->PauseStream(n->stream, 0);
  n->active = 1;
  n->queued = 0;
}

// Elapsed play time of the running fade; a position before the fade's start
// (a looping track that wrapped) counts as its start.
uint64_t FadeElapsed(msx_track* t) {
  if (t->position < t->fade_start_position) t->position = t->fade_start_position;
  return static_cast<uint32_t>(t->position - t->fade_start_position);
}

void StepFadeIn(msx_track* t, uint64_t fade_time) {
  uint64_t elapsed = FadeElapsed(t);
  uint64_t volume = static_cast<uint32_t>(t->volume);
  uint64_t start = static_cast<uint32_t>(t->fade_start_volume);
  bool done = true;
  // The durations divide by the volume: a fade to volume 0 ends at once.
  if (volume != 0) {
    uint64_t duration = start == 0 ? fade_time : start * fade_time / volume;
    if (duration != 0 && elapsed < duration) {
      uint64_t v = elapsed * volume / duration;
      if (v + 1 < volume) {
        t->current_volume = static_cast<int32_t>(v);
        done = false;
      }
    }
  }
  if (done) {
    t->fade_state = MSX_FADE_NONE;
    t->current_volume = t->volume;
  }
  g.io->SetStreamVolume(t->stream, t->current_volume);
}

void StepFadeOut(msx_track* t, uint64_t fade_time) {
  uint64_t elapsed = FadeElapsed(t);
  uint64_t volume = static_cast<uint32_t>(t->volume);
  uint64_t start = static_cast<uint32_t>(t->fade_start_volume);
  if (volume != 0) {  // as above: a track of volume 0 ends at once
    uint64_t duration = start * fade_time / volume;
    if (duration != 0 && elapsed < duration) {
      uint64_t v = (duration - elapsed) * volume / duration;
      if (v > 2) {
        t->current_volume = static_cast<int32_t>(v);
        g.io->SetStreamVolume(t->stream, t->current_volume);
        return;
      }
    }
  }
  t->fade_state = MSX_FADE_NONE;
  t->current_volume = 0;
  g.io->SetStreamVolume(t->stream, 0);
  CloseTrackStream(t);
  t->active = 0;
  HandOver(t);
}

void StepModifier() {
  if (g.modifier_target < 0.0f) return;
  uint32_t elapsed = SoundClock() - g.modifier_start_time;
  if (static_cast<int64_t>(elapsed) < static_cast<int64_t>(g.modifier_duration)) {
    g.modifier = g.modifier_start + (g.modifier_target - g.modifier_start) /
                                        static_cast<float>(g.modifier_duration) *
                                        static_cast<float>(elapsed);
  } else {
    g.modifier = g.modifier_target;
    g.modifier_target = -1.0f;
  }
  msx_SetMasterVolume(g.master_volume);
}

void FadeThread(void*) {
  t_player_thread = true;
  while (!g.stop.load()) {
    int64_t now = 0;
    if (g.io->Counter(&now) != 0) {
      msx_Close();
    } else if (now - g.last_step > g.frequency / 20) {
      g.last_step = now;
      msx_FadeStep();
    }
    pl_SleepMs(23);
  }
}

void CloseOutputs() {
  if (g.music) {
    g.io->CloseAllStreams();
    g.io->CloseDigOutput(g.music);
    g.music = nullptr;
  }
  if (g.ambience) {
    g.io->CloseDigOutput(g.ambience);
    g.ambience = nullptr;
  }
  // The streams are gone: no record may keep a handle that the sound layer
  // could hand out again. Names and saved positions stay for a later resume.
  for (msx_track& t : g.tracks) {
    t.stream = nullptr;
    t.active = 0;
    t.queued = 0;
    t.fade_state = MSX_FADE_NONE;
    t.next = nullptr;
  }
}

}  // namespace

void msx_SetBackend(const msx_backend* backend) {
  if (g.lock) return;  // only while closed
  g.io = backend ? backend : &kSoundLayer;
}

int msx_Open(int channels, int bits, int rate) {
  if (g.lock) {
    {
      Locked l;
      if (g.music) return -1;  // already open
    }
    msx_Close();  // what is left of a player that stopped itself
  }
  ClearTrack(&g.placeholder);
  g.lock = pl_LockCreate();
  if (!g.lock) return -1;
  g.stop = 0;
  int64_t frequency = 0;
  // A failure leaves nothing open, so the play calls give placeholders.
  if (g.io->OpenDigOutput(&g.music, channels, bits, rate) != 0 ||
      g.io->OpenDigOutput(&g.ambience, channels, bits, rate) != 0 ||
      g.io->CounterFrequency(&frequency) != 0 || frequency <= 0) {
    CloseOutputs();
    pl_LockDestroy(g.lock);
    g.lock = nullptr;
    return -1;
  }
  g.frequency = frequency;
  g.last_step = 0;
  g.thread = pl_ThreadStart(FadeThread, nullptr);
  if (!g.thread) {
    CloseOutputs();
    pl_LockDestroy(g.lock);
    g.lock = nullptr;
    return -1;
  }
  return 0;
}

void msx_Close(void) {
  if (!g.lock) return;
  g.stop = 1;
  bool self = t_player_thread;
  // Wait for the thread, so no fade step runs on what is closed here. The
  // thread closing the player itself leaves the wait to the next close or open.
  if (!self && g.thread) {
    pl_ThreadJoin(g.thread);
    g.thread = nullptr;
  }
  {
    Locked l;
    CloseOutputs();
  }
  if (!self) {
    pl_LockDestroy(g.lock);
    g.lock = nullptr;
  }
}

void msx_SetTrackPath(const char* folder) { g.folder = folder ? folder : ""; }

void msx_SetFadeTime(int ms) { g.fade_time.store(ms, std::memory_order_relaxed); }

msx_track* msx_PlayTrack(const char* name, int loop) {
  if (!g.lock) return &g.placeholder;
  Locked l;
  if (!g.music) return &g.placeholder;
  if (!name || std::strlen(name) >= MSX_NAME_SIZE) return nullptr;
  msx_track* t = FindTrack(name);
  if (!t) t = AllocTrack(name);
  if (!t) return nullptr;
  t->ambience = 0;
  if (msx_StartTrack(t, loop) != 0) return nullptr;
  return t;
}

int msx_StartTrack(msx_track* t, int loop) {
  if (!t || t == &g.placeholder || !g.lock) return 0;
  Locked l;
  if (!g.music || !g.ambience) return 0;
  if (t->active) {
    if (t->fade_state == MSX_FADE_OUT) BeginFade(t, MSX_FADE_IN);
    return 0;
  }
  if (!t->stream) {
    std::string path = g.folder + t->name;
    char real[1024];
    if (!pl_RealPath(path.c_str(), real, sizeof real)) return -1;
    sfx_stream s = nullptr;
    if (g.io->OpenStream(t->ambience ? g.ambience : g.music, real, &s) != 0 || !s) return -1;
    t->stream = s;
  }
  if (t->length == 0) {
    int length = 0;
    g.io->GetStreamLength(t->stream, &length);
    t->length = length;
    t->volume = 127;
  }
  int32_t pos = t->position;
  if ((t->ambience || static_cast<int64_t>(t->length) - pos >= kResumeMinLeft) && pos != 0) {
    g.io->PauseStream(t->stream, 1);
    g.io->SetStreamVolume(t->stream, 0);
    g.io->SetStreamPosition(t->stream, pos);
    if (!t->ambience) {  // fades in from 0 to its volume
      t->current_volume = 0;
      t->fade_start_volume = 0;
      t->fade_start_position = pos;
      t->fade_state = MSX_FADE_IN;
    }
  } else {
    t->position = 0;
    t->current_volume = t->volume;
    t->fade_state = MSX_FADE_NONE;
    g.io->SetStreamVolume(t->stream, 0);
    g.io->StartStream(t->stream);
    g.io->PauseStream(t->stream, 1);
    g.io->SetStreamPosition(t->stream, 0);
    g.io->SetStreamVolume(t->stream, t->volume);
    t->fade_start_position = 0;
  }
  g.io->SetStreamLoopCount(t->stream, loop ? 0 : 1);
  msx_track* current = t->ambience ? nullptr : CurrentTrack();
  if (current) {
    current->next = t;
    t->queued = 1;
    BeginFade(current, MSX_FADE_OUT);
  } else {
    t->queued = 0;
    g.io->PauseStream(t->stream, 0);
    t->active = 1;
  }
  return 0;
}

void msx_StopTrack(msx_track* t, int fade) {
  if (!t || !g.lock) return;
  Locked l;
  if (!t->active) return;
  if (fade) {
    BeginFade(t, MSX_FADE_OUT);
  } else {
    g.io->PauseStream(t->stream, 1);
    CloseTrackStream(t);
    t->active = 0;  // a track queued behind it is not started
  }
}

msx_track* msx_PlayAthmo(const char* name, int volume) {
  if (!g.lock) return &g.placeholder;
  Locked l;
  if (!g.ambience) return &g.placeholder;
  if (!name || std::strlen(name) >= MSX_NAME_SIZE) return nullptr;
  msx_track* t = FindTrack(name);
  if (!t) t = AllocTrack(name);
  if (!t) return nullptr;
  t->ambience = 1;
  if (t->stream) {
    CloseTrackStream(t);
    // A loop that still plays is opened again and resumed where it is, not
    // left active without a stream (which would silence it at the next step).
    t->active = 0;
  }
  if (msx_StartTrack(t, 1) != 0) return nullptr;
  msx_SetTrackVolume(t, volume);
  return t;
}

void msx_StopAthmo(msx_track* t) {
  if (!g.lock) return;
  Locked l;
  if (g.ambience) msx_StopTrack(t, 0);
}

void msx_SetTrackVolume(msx_track* t, int volume) {
  if (!t || t == &g.placeholder) return;
  Locked l;
  t->volume = volume;
  if (t->fade_state == MSX_FADE_NONE && t->active) {
    t->current_volume = volume;
    if (t->stream) g.io->SetStreamVolume(t->stream, volume);
  }
}

void msx_SetMasterVolume(int volume) {
  if (!g.lock) return;
  Locked l;
  if (!g.music) return;
  if (g.modifier < 0.0f) g.modifier = 0.0f;
  if (g.modifier > 1.0f) g.modifier = 1.0f;
  g.io->SetDigMasterVolume(g.music, static_cast<int>(static_cast<float>(volume) * g.modifier));
  g.master_volume = volume;
}

void msx_SetAthmoVolume(int volume) {
  Locked l;
  if (g.ambience) g.io->SetDigMasterVolume(g.ambience, volume);
  g.athmo_volume = volume;
}

void msx_SetFadeModifier(float value, int time) {
  if (!g.lock) return;
  Locked l;
  if (!g.music) return;
  if (!(value >= 0.0f && value <= 1.0f)) return;
  if (time == 0) {
    g.modifier = value;
    g.modifier_target = -1.0f;  // a value set at once also ends a running modifier fade
    msx_SetMasterVolume(g.master_volume);
  } else {
    g.modifier_start = g.modifier;
    g.modifier_target = value;
    g.modifier_duration = time;
    g.modifier_start_time = SoundClock();
  }
}

void msx_FadeStep(void) {
  if (!g.lock) return;
  Locked l;
  if (!g.music) return;
  uint64_t fade_time = static_cast<uint32_t>(g.fade_time.load(std::memory_order_relaxed));
  for (msx_track& rec : g.tracks) {
    msx_track* t = &rec;
    if (!t->active) continue;
    if (!t->stream) {
      t->active = 0;
      HandOver(t);
      continue;
    }
    int pos = 0;
    if (g.io->GetStreamPosition(t->stream, &pos) == 0) t->position = pos;
    if (t->ambience) continue;
    int status = g.io->StreamStatus(t->stream);
    if (status != SFX_PLAYING && status != SFX_PLAYING_RELEASED) {  // ended
      t->active = 0;
      t->fade_state = MSX_FADE_NONE;
      CloseTrackStream(t);
      HandOver(t);
      continue;
    }
    if (t->fade_state == MSX_FADE_IN)
      StepFadeIn(t, fade_time);
    else if (t->fade_state == MSX_FADE_OUT)
      StepFadeOut(t, fade_time);
  }
  StepModifier();
}
