// The game's sound layer over the sample banks: a queue of samples played one
// after the other with delays, voices by speaker and variation, speech banks
// of the language folder, the comments and greetings of the building the
// player has entered, and the market's 3D ambience. Main thread only.
//
// Times are the sound clock: tb_Ticks x 13.
#pragma once
#include <cstddef>
#include <cstdint>

#include "gm_types.h"

struct Samplebank;
struct sb_channel;

// Speakers: a person slot 0-767, or one of these codes (the scripts know them
// by the same names).
enum {
  SND_W2 = -1,
  SND_W1 = -2,
  SND_M3 = -3,
  SND_M2 = -4,
  SND_M1 = -5,
  SND_HS = -6,
  SND_NONE = -7,
  SND_VAR = -8,
};
enum { SND_NO_VARIATION = -1 };

// Speech volume factor 0..1 (the sound options set it). Voices play only
// while main_SfxOn is set.
extern float snd_SpeechVolume;

// What the layer needs of units that are not part of it. Every entry may be
// empty: then no 3D sound plays, nobody is selected, the music fade goes
// straight to the music player and nodes come from the tagged allocator.
struct snd_HooksT {
  // 3D sounds bound to 3D objects.
  void* (*attach_3d)(sb_channel* channel, gm_handle object, int volume, int range);  // null: refused
  void (*set_persistent_3d)(void* sound, int on);
  void (*play_3d)(void* sound, int variation, int loops, int fade);
  void (*stop_3d)(void* sound, int value);
  void (*detach_3d)(void* sound);
  // The 3D object of the market building; empty: the model's market building.
  gm_handle (*market_object)(void);
  // Selection: a person's selected flag, and the persons at the location
  // (32 entries: a person slot, or -1 for an empty entry).
  int (*person_selected)(int slot);
  int (*location_person)(int index);
  // The music fade (factor 0..1 over time ms); empty: msx_SetFadeModifier.
  void (*fade_music)(float factor, int time);
  // Allocation of queue nodes; empty: m_alloc_debug.
  void* (*alloc)(size_t size, const char* tag);
};
extern snd_HooksT snd_Hooks;

// Puts the queue's update into the frame (sv_Hooks.sound_queue).
void snd_Install(void);

// ---- queue -----------------------------------------------------------------
// Reserves the channel and appends it; 1, or 0 for a null channel or no memory.
int snd_AddToQueue(sb_channel* channel, uint32_t delay);
// Restores the music after a fanfare, releases and forgets every queued channel.
void snd_ClearQueue(void);
// Once a frame: starts the head when its delay is over, drops it when done.
void snd_UpdateQueue(void);
// The music fade used by the queue (through snd_Hooks.fade_music).
void snd_FadeMusic(float factor, int time);
// State, for the frame's other steps and for tests.
int snd_QueueLength(void);
sb_channel* snd_QueueHead(void);
int snd_QueueHeadStarted(void);
int snd_FanfareActive(void);

// ---- voices ----------------------------------------------------------------
// variation: 0 or more, or SND_NO_VARIATION. Each returns null for nothing.
sb_channel* snd_GetVoiceSample(int speaker, Samplebank* bank, const char* base, int variation);
sb_channel* snd_PlayVoice(int speaker, Samplebank* bank, const char* base, int variation);
sb_channel* snd_QueueVoice(int speaker, Samplebank* bank, const char* base, int variation, uint32_t delay);
// "sprache_<language>/<file>" when that file exists, else "sprache/<file>".
Samplebank* snd_LoadSpeechBank(const char* file, int load_data);

// ---- the entered building ----------------------------------------------------
enum { SND_BANK_ORDER = 0, SND_BANK_CLICK = 1, SND_BANK_NOISE = 2, SND_BANK_GREETING = 3, SND_BANKS = 4 };
void snd_LoadBuildingVoiceBanks(const GebaeudeINST* building);
void snd_FreeBuildingVoiceBanks(void);
Samplebank* snd_BuildingBank(int which);  // null when not loaded or outside
// The bank files of a building kind (order, click, noise, greeting; null: none).
void snd_BuildingBankFiles(int kind, const char* out[SND_BANKS]);
void snd_PlayWorkerComment(const Spieler* person);
void snd_PlayFirstWorkerComment(void);
void snd_PlayOrderComment(void);
// The greeting of the worker whose character this is (the person that holds it).
void snd_PlayGreeting(gm_handle character);
void snd_PlayPersonGreeting(const Spieler* person);

// ---- market ----------------------------------------------------------------
void snd_StartMarketAmbience(void);
void snd_StopMarketAmbience(void);
void* snd_MarketAmbience(void);  // the running 3D sound, null none
