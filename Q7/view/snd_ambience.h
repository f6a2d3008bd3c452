// The town's sounds: rain and wind that follow the weather and the camera's
// height, animal sounds of the season in the open town, the loops of the
// workshops, the office and the tavern, the market crowd, and the music that
// picks a track for the place and season, pauses between tracks and now and
// then gives way to the place the player looks at. Cutscenes take the music
// over and hand it back. Times are the sound clock (tb_Ticks x 13). Main
// thread only.
#pragma once
#include <cstdint>

struct GebaeudeINST;
struct ObjekteINST;
struct sb_channel;
struct msx_track;

// ---- tables ------------------------------------------------------------------
enum { SND_SEASONS = 4 };

// Gusts of wind per season.
struct snd_GustRow {
  float probability, volume;
  int32_t interval;
};
extern const snd_GustRow snd_GustTable[SND_SEASONS];
extern const char* const snd_GustSamples[3];  // light, middle, strong

// Animals per season; count is the repeat count (1 where the sample plays once).
enum { SND_BIRDS, SND_CRICKETS, SND_HENS, SND_HORSES, SND_DOG, SND_ANIMALS };
struct snd_AnimalRow {
  float probability, volume;
  int32_t count;
  int32_t interval;
};
extern const snd_AnimalRow snd_AnimalTable[SND_SEASONS][SND_ANIMALS];

// Music by place: a record per group of building kinds (kind lists end at
// 0; the last record's 9876 stands for the open town), the track chosen for
// it, its weight against interruptions and whether its track plays.
enum { SND_MUSIC_RECORDS = 21, SND_OUTDOOR_RECORD = 20, SND_OUTDOOR_KIND = 9876, SND_TRACK_NAME = 256 };
struct snd_MusicRecord {
  int16_t kinds[4];
  char track[SND_TRACK_NAME];
  int16_t weight;
  uint8_t active;
};
extern snd_MusicRecord snd_MusicRecords[SND_MUSIC_RECORDS];

// Tracks by building kind, room prototype (0 any) and season (-1 any); the
// first row that fits gives the choice.
enum { SND_TRACK_ROWS = 38 };
struct snd_TrackRow {
  int16_t kind;
  int16_t room;
  int8_t season;
  const char* tracks[4];  // null past the last
};
extern const snd_TrackRow snd_TrackTable[SND_TRACK_ROWS];

// ---- switch ------------------------------------------------------------------
// snd_AmbienceOn (d3snd.h) is the ambience switch: set while the town or an
// interior is shown; the menus, movies and cutscenes clear it.

// ---- per frame ------------------------------------------------------------------
void snd_UpdateWeather(void);
void snd_UpdateAmbience(void);
void snd_UpdateMusic(void);

// ---- music -----------------------------------------------------------------------
// Cutscenes: a track of their own (null: the music only gets quieter), and
// back to the game's music.
void snd_BeginCutsceneMusic(const char* track);
void snd_EndCutsceneMusic(void);
// Starts or resumes the track of the remembered building, or of the open town.
void snd_StartLocationTrack(void);
void snd_StartOutdoorTrack(void);
// The record whose track plays (-1 none); the first record that lists a kind (-1 none).
int snd_ActiveMusicRecord(void);
int snd_FindMusicRecord(int kind);
// The track that plays, null none.
msx_track* snd_CurrentTrack(void);
// Forgets every channel, track and choice: the state of a fresh start.
void snd_ResetAmbience(void);

// ---- what the sounds need of the rest of the game --------------------------------
// Every entry starts with the game's own; tests replace entries and put the
// saved table back.
struct snd_AmbienceHooksT {
  // the scene and the camera
  int (*has_floor)(void);
  float (*camera_y)(void);        // world height of the camera
  float (*ground_height)(void);   // mean ground height around the camera
  int (*season)(void);            // 0 spring .. 3 winter
  int (*strength)(void);          // the weather's strength at the current hour
  uint32_t (*now)(void);          // the sound clock
  // the place shown
  GebaeudeINST* (*shown_building)(void);    // the building entered, else the one viewed
  GebaeudeINST* (*entered_building)(void);
  ObjekteINST* (*shown_room)(void);
  int (*building_kind)(const GebaeudeINST* g);  // -1 unknown
  int (*possesses_kind)(int kind);              // the local player possesses a building of it
  int (*production_running)(const GebaeudeINST* g);
  int (*visible_characters)(void);              // in the universe shown
  // the market's 3D ambience: the sound (null none), the crowd around it, its volume
  void* (*market_sound)(void);
  int (*market_crowd)(void);
  void (*set_market_volume)(void* sound, int volume);
  // samples (weather: from the weather bank, else from any bank)
  sb_channel* (*play)(int weather, const char* name, int loops, int pan, int volume, int fade, int gap);
  void (*stop)(sb_channel* channel);
  void (*set_volume)(sb_channel* channel, int volume);
  void (*set_gap)(sb_channel* channel, int gap);
  int (*is_playing)(sb_channel* channel);
  // music and ambience tracks
  msx_track* (*play_track)(const char* name);
  void (*stop_track)(msx_track* track);  // with a fade
  void (*fade)(float factor, int time);
  msx_track* (*play_athmo)(const char* name, int volume);
  void (*set_track_volume)(msx_track* track, int volume);
  void (*stop_athmo)(msx_track* track);
};
extern snd_AmbienceHooksT snd_AmbHook;

// Fills the frame's weather sounds, ambience and music, points the options'
// ambience switch at snd_AmbienceOn and makes the sound queue's music fades
// act only while a track plays.
void snd_InstallAmbience(void);
