// Weather sounds, the town's ambience and the music of the places.
#include "snd_ambience.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "ch.h"
#include "ch_rnd.h"
#include "d3.h"
#include "d3snd.h"
#include "d3t.h"
#include "gm.h"
#include "he_table.h"
#include "lc_location.h"
#include "main_state.h"
#include "menu_options.h"
#include "msx.h"
#include "pl_sys.h"
#include "sb.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_weather.h"

// ---- tables ------------------------------------------------------------------

const snd_GustRow snd_GustTable[SND_SEASONS] = {
    {0.7f, 0.5f, 16000},
    {0.3f, 0.2f, 27000},
    {0.9f, 0.6f, 12000},
    {0.5f, 0.4f, 20000},
};
// The index is drawn in snd_UpdateWeather: strengths from 651 draw among all three, from 251 among
// the first two, and below that the first is used.
const char* const snd_GustSamples[3] = {"Boehe_Leicht_s", "Boehe_Mittel_s", "Boehe_Stark_s"};

// The columns follow the SND_BIRDS to SND_DOG order, because the code indexes the rows by that
// enum. The interval is the least wait between two attempts, and the probability decides whether
// an attempt is heard. Crickets in row 3 have probability 0.
const snd_AnimalRow snd_AnimalTable[SND_SEASONS][SND_ANIMALS] = {
    // birds, crickets, hens, horses, dog
    {{0.9f, 0.7f, 2, 4000}, {0.45f, 0.3f, 2, 7000}, {0.4f, 0.5f, 2, 30000}, {0.5f, 0.6f, 1, 27000}, {0.6f, 0.6f, 1, 20000}},
    {{0.7f, 0.7f, 2, 5000}, {0.9f, 0.7f, 4, 5000}, {0.7f, 0.5f, 2, 20000}, {0.6f, 0.6f, 1, 25000}, {0.9f, 0.6f, 1, 17000}},
    {{0.3f, 0.25f, 1, 17000}, {0.2f, 0.2f, 1, 18000}, {0.8f, 0.5f, 2, 12000}, {0.3f, 0.6f, 1, 20000}, {0.6f, 0.6f, 1, 20000}},
    {{0.15f, 0.2f, 1, 30000}, {0.0f, 0.0f, 1, 500000}, {0.2f, 0.4f, 2, 23000}, {0.2f, 0.5f, 1, 22000}, {0.4f, 0.5f, 1, 20000}},
};

namespace {
// The fourth kind stays 0, so every list has its end mark even with three kinds given. A weight of
// -20 means that the first rise of 20 gives 0, at which the track cannot lose the draw in
// snd_UpdateMusic.
constexpr snd_MusicRecord Rec(int16_t a, int16_t b = 0, int16_t c = 0) { return snd_MusicRecord{{a, b, c, 0}, {}, -20, 0}; }
}  // namespace

// The outdoor entry must stay at index SND_OUTDOOR_RECORD, as the music code addresses it by that
// number. Kinds in one record share its track and weight, so going from kind 18 to kind 20 does
// not change the music.
snd_MusicRecord snd_MusicRecords[SND_MUSIC_RECORDS] = {
    Rec(7),  Rec(2),     Rec(22), Rec(19),         Rec(4),  Rec(16), Rec(11),
    Rec(13), Rec(12),    Rec(28), Rec(14, 8),      Rec(6),  Rec(18, 20, 21), Rec(5),
    Rec(9),  Rec(15),    Rec(23), Rec(24),         Rec(25), Rec(26), Rec(SND_OUTDOOR_KIND),
};

#define WINTER_WORK "cd1\\ImmerKalt.mp3", "cd1\\DieTaeglichMueh.mp3", "cd1\\Hungerlohn.mp3", "cd2\\AufDemMarkt.mp3"
#define WORK "cd1\\DieTaeglichMueh.mp3", "cd1\\Hungerlohn.mp3", "cd2\\AufDemMarkt.mp3"
#define TRADE "cd2\\DerFernhaendler.mp3", "cd2\\ZumGutenEnd.mp3", "cd1\\mauerundtor.mp3"
#define FEAST "cd1\\AufDemBall.mp3", "cd2\\Hochzeit.mp3"

// TrackRow takes the first row that fits, so order matters: for kinds 13 and 12 the rows of
// seasons 2 and 3 stand before the row for any season. Kind 2 has rows only for certain rooms and
// gets no new track in others. Kind 28 has a row without tracks, which leaves it silent.
const snd_TrackRow snd_TrackTable[SND_TRACK_ROWS] = {
    {7, 0, -1, {"cd1\\LichtUndGnade.mp3", "cd1\\Moenchsgesang.mp3", "cd1\\Sakral.mp3", "cd2\\AmKuehlenGrabe.mp3"}},
    {2, 23, -1, {"cd1\\AufDemBall.mp3"}},
    {2, 20, -1, {"cd1\\FinsterePlaene.mp3", "cd1\\RuestetEuch.mp3", "cd1\\FinstererPriester.mp3"}},
    {2, 19, -1, {"cd1\\Rittersleut.mp3", "cd1\\Burgfraeulein.mp3"}},
    {2, 21, -1, {"cd2\\DerSeuchenzug.mp3", "cd1\\ImDunklenTann.mp3"}},
    {2, 24, -1, {"cd1\\AufDemBall.mp3"}},
    {2, 22, -1, {"cd1\\finsterePlaene.mp3"}},
    {22, 0, -1, {"cd1\\AufspielZumTanz.mp3", "cd1\\ZurSommerzeit.mp3", "cd2\\KraeuterUndPhiolen.mp3"}},
    {19, 0, -1, {"cd1\\RuestetEuch.mp3", "cd1\\ImDunklenTann.mp3", "cd1\\Flucht.mp3", "cd1\\Rittersleut.mp3"}},
    {4, 0, -1, {"cd1\\FinsterePlaene.mp3", "cd1\\Flucht.mp3", "cd2\\ImKerker.mp3", "cd1\\Hungerlohn.mp3"}},
    {16, 0, -1, {"cd1\\FinsterePlaene.mp3", "cd1\\flucht.mp3", "cd1\\Hungerlohn.mp3", "cd1\\ImDunklenTann.mp3"}},
    {11, 0, -1, {"cd1\\BeiDerQuelle.mp3", "cd1\\ImDunklenTann.mp3"}},
    {13, 0, 2, {"cd1\\Immerkalt.mp3"}},
    {13, 0, 3, {"cd1\\Immerkalt.mp3"}},
    {13, 0, -1, {"cd1\\Hungerlohn.mp3"}},
    {12, 0, 2, {"cd1\\Immerkalt.mp3"}},
    {12, 0, 3, {"cd1\\Immerkalt.mp3"}},
    {12, 0, -1, {"cd1\\Hungerlohn.mp3"}},
    {28, 0, -1, {}},
    {14, 0, -1, {"cd2\\DasParfuem.mp3", "cd2\\DerFernhaendler.mp3", "cd2\\KraeuterUndPhiolen.mp3"}},
    {8, 0, -1, {"cd2\\KraeuterUndPhiolen.mp3", "cd2\\DasParfuem.mp3", "cd2\\DerFernhaendler.mp3"}},
    {6, 0, -1, {"cd2\\ArmerDelinquent.mp3", "cd2\\ImKerker.mp3"}},
    {18, 0, -1, {WORK}},
    {18, 0, 2, {WINTER_WORK}},
    {18, 0, 3, {WINTER_WORK}},
    {20, 0, -1, {WORK}},
    {20, 0, 2, {WINTER_WORK}},
    {20, 0, 3, {WINTER_WORK}},
    {21, 0, -1, {WORK}},
    {21, 0, 2, {WINTER_WORK}},
    {21, 0, 3, {WINTER_WORK}},
    {5, 0, -1, {TRADE}},
    {9, 0, -1, {TRADE}},
    {15, 0, -1, {"cd1\\AufDemBall.mp3", "cd2\\Hochzeit.mp3", "cd1\\mauerundtor.mp3"}},
    {23, 0, -1, {FEAST}},
    {24, 0, -1, {FEAST}},
    {25, 0, -1, {FEAST}},
    {26, 0, -1, {FEAST}},
};

#undef WINTER_WORK
#undef WORK
#undef TRADE
#undef FEAST

namespace {

// Outdoor tracks: the first for a draw of 0, the second for 1, the third for 2.
const char* const kOutdoor[SND_SEASONS][3] = {
    {"cd1\\Burgfraeulein.mp3", "cd1\\ImFruehling.mp3", "cd1\\ImFruehling.mp3"},
    {"cd1\\Burgfraeulein.mp3", "cd1\\ZurSommerzeit.mp3", "cd1\\ZurSommerzeit.mp3"},
    {"cd1\\AufDenStrassen.mp3", "cd1\\ImHerbst.mp3", "cd1\\ImHerbst.mp3"},
    {"cd1\\AufDenStrassen.mp3", "cd1\\InkalterNovembernacht.mp3", "cd1\\ImmerKalt.mp3"},
};

// ---- the game's own hooks ----------------------------------------------------------

tp_d3object* Camera() { return d3_ActiveCamera; }

// Without a camera the result is the origin, so callers that need a real position ask HasFloor
// first.
tp_vec CameraPos() {
  tp_vec p{0, 0, 0};
  if (const tp_d3object* cam = Camera()) d3_ObjectPointToWorld(cam, &cam->pos, &p);
  return p;
}

// This gates the open town's sounds. It also requires a camera, because the volumes are computed
// from the camera's height.
int HasFloor() { return d3_Universe && d3_UniverseFloor(d3_Universe) && Camera() ? 1 : 0; }
float CameraY() { return CameraPos().y; }
float GroundHeight() { return d3t_AverageGroundHeight(CameraPos()); }
int Season() { return gm_GetSeason(&gm_CurrentTime); }
// The intensity of the current hour; 0 before the hourly update has run.
int Strength() {
  // A missing weather record becomes hour -1, which fails the range test below, so the intensity
  // array is read only with a valid index.
  const sv_WeatherRec* w = sv_GetWeather();
  const int hour = w ? w->current_hour : -1;
  return hour >= 0 && hour < SV_WEATHER_HOURS ? w->intensity[hour] : 0;
}
uint32_t Now() { return sb_Now(); }
GebaeudeINST* Entered() { return lc_Loc.entered; }
ObjekteINST* ShownRoom() { return lc_Loc.room; }

int KindOf(const GebaeudeINST* g) {
  // Prototype 0 counts as no building. The result -1 is in no music record's list, so such a
  // building finds no record.
  if (!g || !lpGebaeudePROT || g->prot == 0 || g->prot >= GM_MAX_GEB_PROT) return -1;
  return lpGebaeudePROT[g->prot].kind;
}

int PossessesKind(int kind) {
  // Before a local player has a slot nothing counts as possessed. This check also keeps a negative
  // slot from matching a building's possessor.
  if (!lpGebaeudeINST || gm_LocalPlayerSlot < 0) return 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    if (g.prot && g.possessor == gm_LocalPlayerSlot && KindOf(&g) == kind) return 1;
  }
  return 0;
}

// A building produces while a production activity works in it. (The
// search starts the activities' search anew; nothing keeps one open over a frame.)
int ProductionRunning(const GebaeudeINST* g) {
  if (!g) return 0;
  const he_Criterion c[2] = {{HE_FF_TYPE, HE_PRODUKTION}, {HE_FF_BUILDING, g->id}};
  return he_ff_Handlung(2, c) ? 1 : 0;
}

int VisibleCharacters() { return ch_CountCharacters(lc_Loc.universe, 0); }

int MarketCrowd() {
  GebaeudeINST* market = gm_GetMarktGebaeude();
  tp_d3object* o = market ? d3_HandleObject(market->d3obj) : nullptr;
  // A market without a 3D object gives a crowd of 0, and with it a market volume of 0.
  if (!o) return 0;
  tp_vec p;
  d3_ObjectPointToWorld(o, &o->pos, &p);
  return ch_CountCharactersInRange(0, 0, &p, 900.0f);
}

// The market's sound is the 3D engine's (snd_Hooks.attach_3d).
void SetMarketVolume(void* sound, int volume) { d3snd_SetVolume(static_cast<tp_d3sound*>(sound), volume); }

sb_channel* Play(int weather, const char* name, int loops, int pan, int volume, int fade, int gap) {
  Samplebank* bank = weather ? sb_FindSampleBank("wetter") : nullptr;
  return sb_PlaySample(bank, name, loops, pan, volume, fade, gap);
}
void Stop(sb_channel* ch) { sb_StopSample(ch, 0); }
void SetGap(sb_channel* ch, int gap) {
  if (ch) ch->repeat_delay = gap;
}
// Between two plays of a repeated sample the channel waits and still counts.
int IsPlaying(sb_channel* ch) {
  if (!ch) return 0;
  if (sb_IsPlaying(ch)) return 1;
  // A loop count of 1 has no further play to wait for, so only a channel with another count is
  // kept through its gap. Count 0, the endless loop, passes this test.
  return ch->repeat_delay != 0 && ch->loops != 1 && !(ch->flags & (SB_STOPPED | SB_FADING_OUT | SB_FIXED_VARIATION));
}
msx_track* PlayTrack(const char* name) { return msx_PlayTrack(name, 0); }
void StopTrack(msx_track* t) { msx_StopTrack(t, 1); }

// ---- state -------------------------------------------------------------------------

enum { STARK_NAH, STARK_FERN, MITTEL_NAH, MITTEL_FERN, LEICHT_NAH, LEICHT_FERN, DROPS, WEATHER_CHANNELS };
// The order must match the enum above, since one index picks both the channel and the name by
// which Held recognises it.
const char* const kWeatherSamples[WEATHER_CHANNELS] = {"StarkNah_l_01",  "StarkFern_l_01",  "MittelNah_l_01", "MittelFern_l_01",
                                                       "LeichtNah_l_01", "LeichtFern_l_01", "Tropfen_s"};

// snd_ResetAmbience assigns an empty State, so zero or null has to be a valid starting value for
// each field added here.
struct State {
  // weather
  sb_channel* weather[WEATHER_CHANNELS];
  int weather_season;
  uint32_t last_gust;
  // ambience
  sb_channel* crickets;
  // The endless loop that season 1 plays under the separate cricket bursts. It uses the same
  // sample, so the two pointers must not name the same channel.
  sb_channel* permanent_crickets;
  msx_track* athmo;
  // Names the interior loop held in athmo. InteriorLoop compares it to decide between a new volume
  // and a new track.
  char athmo_name[SND_TRACK_NAME];
  int ambience_season;
  // Written at each attempt, heard or not, and set to the current time while the open town is not
  // shown.
  uint32_t last_attempt[SND_SEASONS][SND_ANIMALS];
  // music
  msx_track* current;
  // Kept after the cutscene ends, so that its track, if still the current one, is not interrupted
  // by a change of building.
  msx_track* cutscene_track;
  // The outdoor draw avoids this name, so that the same track does not follow itself.
  char last_track[SND_TRACK_NAME];
  uint32_t track_start;
  // 0 means that no pause is running. The pause ends once the clock has passed this time plus
  // pause_length.
  uint32_t pause_start;
  int32_t pause_length;
  // The place the music was last chosen or considered for; null stands for the open town. NewTrack
  // reads it, so it must be set before a track is started.
  GebaeudeINST* building;
  ObjekteINST* room;
  uint32_t last_decision;
  int music_season;
  int cutscene;
  uint8_t saved_ambient;
};
State g;

// The table is read anew on each call, so a replaced entry takes effect at once.
snd_AmbienceHooksT& H() { return snd_AmbHook; }

// A channel still holds the sample it was given: the sound library hands
// ended channels to other sounds.
sb_channel* Held(sb_channel* ch, const char* name) {
  if (!ch || !ch->entry || strcasecmp(ch->entry->name, name) != 0 || !H().is_playing(ch)) return nullptr;
  return ch;
}

// The pointer is cleared even when nothing is stopped: a channel that Held rejects may already
// belong to another sound and must be left alone.
void StopChannel(sb_channel*& ch, const char* name) {
  if (Held(ch, name)) H().stop(ch);
  ch = nullptr;
}

// At a height of 3900 the near loop's formula gives 1300 * -88.9 / 2600, about -44, which becomes
// 0, and the far loop's gives 133, which becomes 127.
int Clamp127(float v) {
  // The rain's volume formulas go below 0 above a camera height of 2600;
  // the sound library takes 0..127.
  const int i = static_cast<int>(v);
  return std::clamp(i, 0, 127);
}

// Callers add a probability and ask for more than 1, so 0.45 succeeds in about 45 of 100 draws.
float Rand01() { return static_cast<float>(pl_rand()) / 32767.0f; }

// ---- weather -------------------------------------------------------------------------

void StopWeather(int channel) { StopChannel(g.weather[channel], kWeatherSamples[channel]); }
void StopAllWeather() {
  for (int i = 0; i < WEATHER_CHANNELS; ++i) StopWeather(i);
}

// Starts an endless loop, or gives the running one the volume.
void Loop(int channel, int volume) {
  if (sb_channel* ch = Held(g.weather[channel], kWeatherSamples[channel])) {
    H().set_volume(ch, volume);
    return;
  }
  // If no channel comes back the slot is null, Held fails on the next frame and the loop is tried
  // again.
  g.weather[channel] = H().play(1, kWeatherSamples[channel], 0, 63, volume, 0, 0);
}

// The drops: a running channel gets the volume (and a gap when existing_gap
// is not 0), a new one starts with its loop count and gap.
void Drops(int volume, int existing_gap, int loops, int new_volume, int new_gap) {
  // The volume is refreshed on each frame, so a running channel follows the camera and the
  // strength without restarting the sample.
  if (sb_channel* ch = Held(g.weather[DROPS], kWeatherSamples[DROPS])) {
    if (existing_gap) H().set_gap(ch, existing_gap);
    H().set_volume(ch, volume);
    return;
  }
  g.weather[DROPS] = H().play(1, kWeatherSamples[DROPS], loops, 63, new_volume, 0, new_gap);
}

// Two pairs of rain loops faded across a band of `span` strengths, f into it:
// the upper pair rises as the lower falls. The upper near loop's volume.
int CrossFade(int up_near, int up_far, int low_near, int low_far, float near_, float far_, float f, float span) {
  // At strength 749 in the band from 499, f is 250 and span 500. With the camera at 1300, near_
  // and far_ are both 1300 and all four loops get 22. At f = 0 the upper pair is silent, and near
  // f = span the lower pair is, so the volumes meet those of the neighbouring bands.
  const int volume = Clamp127(near_ * f * 88.9f / 2600.0f / span);
  Loop(up_near, volume);
  Loop(up_far, Clamp127(far_ * f * 88.9f / 2600.0f / span));
  Loop(low_near, Clamp127(near_ * (span - f) * 88.9f / 2600.0f / span));
  Loop(low_far, Clamp127(far_ * (span - f) * 88.9f / 2600.0f / span));
  return volume;
}

}  // namespace

snd_AmbienceHooksT snd_AmbHook = {
    .has_floor = HasFloor,
    .camera_y = CameraY,
    .ground_height = GroundHeight,
    .season = Season,
    .strength = Strength,
    .now = Now,
    .shown_building = lc_CurrentLocation,
    .entered_building = Entered,
    .shown_room = ShownRoom,
    .building_kind = KindOf,
    .possesses_kind = PossessesKind,
    .production_running = ProductionRunning,
    .visible_characters = VisibleCharacters,
    .market_sound = snd_MarketAmbience,
    .market_crowd = MarketCrowd,
    .set_market_volume = SetMarketVolume,
    .play = Play,
    .stop = Stop,
    .set_volume = sb_SetVolume,
    .set_gap = SetGap,
    .is_playing = IsPlaying,
    .play_track = PlayTrack,
    .stop_track = StopTrack,
    .fade = msx_SetFadeModifier,
    .play_athmo = msx_PlayAthmo,
    .set_track_volume = msx_SetTrackVolume,
    .stop_athmo = msx_StopAthmo,
};

void snd_UpdateWeather(void) {
  const int season = H().season();
  // A new season stops the loops for one frame; the next call starts them again. The return also
  // skips the gusts, so wind is heard only with a floor shown and the ambience on.
  if (!H().has_floor() || !snd_AmbienceOn || season != g.weather_season) {
    g.weather_season = season;
    StopAllWeather();
    return;
  }
  const int s = H().strength();
  const float h = H().camera_y() - H().ground_height();
  // The two sum to 2600, so the near loops give way to the far ones as the camera rises. At full
  // strength a height of 650 gives 66 for the near loop and 22 for the far one.
  const float near_ = 2600.0f - h, far_ = h;
  if (s >= 999) {
    const int sn = Clamp127(near_ * 88.9f / 2600.0f);
    Loop(STARK_NAH, sn);
    Loop(STARK_FERN, Clamp127(far_ * 88.9f / 2600.0f));
    // The 0 leaves a running channel's gap as it is, so drops carried over from a weaker band keep
    // their longer gap; only a new channel starts with 1000.
    Drops(sn, 0, 0, sn, 1000);
    StopWeather(MITTEL_NAH), StopWeather(MITTEL_FERN), StopWeather(LEICHT_NAH), StopWeather(LEICHT_FERN);
  } else if (s >= 499) {
    const int sn = CrossFade(STARK_NAH, STARK_FERN, MITTEL_NAH, MITTEL_FERN, near_, far_,
                             static_cast<float>(s - 499), 500.0f);
    Drops(sn, 2000, 0, sn, 2600);
    StopWeather(LEICHT_NAH), StopWeather(LEICHT_FERN);
  } else if (s >= 149) {
    const int mn = CrossFade(MITTEL_NAH, MITTEL_FERN, LEICHT_NAH, LEICHT_FERN, near_, far_,
                             static_cast<float>(s - 149), 350.0f);
    // A running channel follows the faded volume mn, while a new one starts at the unfaded near
    // volume. New drops have loop count 1, which IsPlaying does not hold through a gap, so a later
    // frame starts them afresh.
    Drops(mn, 3000, 1, Clamp127(near_ * 88.9f / 2600.0f), 3000);
    StopWeather(STARK_NAH), StopWeather(STARK_FERN);
  } else if (s >= 1) {
    // The light pair rises in proportion to the strength and reaches its full volume at 149, where
    // the next band begins with the same value.
    const int ln = Clamp127(near_ * static_cast<float>(s) * 88.9f / 2600.0f / 149.0f);
    Loop(LEICHT_NAH, ln);
    Loop(LEICHT_FERN, Clamp127(far_ * static_cast<float>(s) * 88.9f / 2600.0f / 149.0f));
    Drops(ln, 4000, 0, ln, 4000);
    StopWeather(STARK_NAH), StopWeather(STARK_FERN), StopWeather(MITTEL_NAH), StopWeather(MITTEL_FERN);
  } else {
    // Only the rain stops at strength 0; the gusts below still come, at their full interval.
    StopAllWeather();
  }

  // Gusts: stronger weather shortens the wait.
  const snd_GustRow& gust = snd_GustTable[season & 3];
  const uint32_t now = H().now();
  // Each point of strength takes 8 off the wait: with an interval of 16000 and strength 500 a gust
  // is due after 12000. The unsigned difference stays right when the clock wraps, and the 64-bit
  // sum cannot overflow.
  if (static_cast<int64_t>(8) * s + static_cast<int64_t>(now - g.last_gust) >= gust.interval) {
    // The time is noted before the draw, so a gust that fails it also has to wait the whole
    // interval again.
    g.last_gust = now;
    if (Rand01() + gust.probability > 1.0f) {
      int which = 0;
      if (s >= 651)
        which = pl_rand() % 3;
      else if (s >= 251)
        which = pl_rand() % 2;
      H().play(0, snd_GustSamples[which], 1, 63, static_cast<int>(gust.volume * 127.0f), 0, 0);
    }
  }
}

// ---- ambience ------------------------------------------------------------------------

namespace {

bool Due(int season, int animal, uint32_t now) {
  const snd_AnimalRow& a = snd_AnimalTable[season][animal];
  // The extra wait of 0 to 1999 is drawn anew at each call, so the animals do not fall into a
  // fixed rhythm.
  return static_cast<int64_t>(now - g.last_attempt[season][animal]) > a.interval + pl_rand() % 2000;
}

// Each attempt: the time noted, the sample played by chance.
bool Attempt(int season, int animal, uint32_t now) {
  g.last_attempt[season][animal] = now;
  return Rand01() + snd_AnimalTable[season][animal].probability > 1.0f;
}

int Volume(float factor, int season, int animal) {
  // With factor 0.5 and a row volume of 0.7 the product is 44.45, which is cut to 44.
  return static_cast<int>(factor * snd_AnimalTable[season][animal].volume * 127.0f);
}

void Crickets(int season, float factor, int w, uint32_t now) {
  const snd_AnimalRow& row = snd_AnimalTable[season][SND_CRICKETS];
  // Bursts start only below strength 100. Between attempts the code falls through to the part
  // below, which stops the crickets or just adjusts their volume.
  if (w < 100 && Due(season, SND_CRICKETS, now)) {
    if (Attempt(season, SND_CRICKETS, now)) {
      sb_channel* held = Held(g.crickets, "Grillen_l");
      // A held channel with a loop count above 2 is left to sing on; otherwise a new burst takes
      // its place in the pointer. In season 1, with a row count of 4, a burst gets 2 to 5 loops.
      if (!held || held->loops <= 2) {
        g.crickets = H().play(0, "Grillen_l", 2 + pl_rand() % row.count, 63, Volume(factor, season, SND_CRICKETS), 0, 0);
        // Both play the same sample: a channel handed on from one to the other belongs to the new one.
        if (g.crickets == g.permanent_crickets) g.permanent_crickets = nullptr;
      }
    }
    if (season == 1) {
      // The steady loop lies under the bursts at half their volume: with factor 1 the burst has 88
      // and the loop 44.
      const int v = Volume(factor, 1, SND_CRICKETS) / 2;
      if (sb_channel* perm = Held(g.permanent_crickets, "Grillen_l"))
        H().set_volume(perm, v);
      else if ((g.permanent_crickets = H().play(0, "Grillen_l", 0, 63, v, 0, 0)) == g.crickets)
        g.crickets = nullptr;
    } else {
      // Reached when an attempt is due in another season, where the steady loop has no place.
      StopChannel(g.permanent_crickets, "Grillen_l");
    }
    return;
  }
  // At exactly 100 neither this nor the branch above applies: running crickets go on, but no new
  // ones start.
  if (w > 100 || season == 3) {
    StopChannel(g.crickets, "Grillen_l");
    StopChannel(g.permanent_crickets, "Grillen_l");
    return;
  }
  const int v = Volume(factor, season, SND_CRICKETS) / 2;
  if (sb_channel* ch = Held(g.crickets, "Grillen_l")) H().set_volume(ch, v);
  if (sb_channel* ch = Held(g.permanent_crickets, "Grillen_l")) H().set_volume(ch, v);
}

void Animals(int season, float factor, int w, uint32_t now) {
  const auto& row = snd_AnimalTable[season];
  // Due must be asked before Attempt, because Attempt notes the time. The weather test comes
  // first, so strong rain leaves the time untouched and the birds can return soon after it eases.
  if (w < 350 && Due(season, SND_BIRDS, now) && Attempt(season, SND_BIRDS, now)) {
    // Unlike the other animals, birds ignore the factor and sound equally loud at each camera
    // height.
    const int v = static_cast<int>(row[SND_BIRDS].volume * 127.0f);
    H().play(0, "Voegel_s", 1 + pl_rand() % row[SND_BIRDS].count, 63, v, 0, 0);
    // Remainders 7, 8 and 9 add a second bird call over the first, in about three of ten cases.
    if (pl_rand() % 10 > 6) H().play(0, "Voegel_s", 1 + pl_rand() % row[SND_BIRDS].count, 63, v, 0, 0);
  }
  Crickets(season, factor, w, now);
  if (Due(season, SND_DOG, now) && Attempt(season, SND_DOG, now))
    H().play(0, "Bellt_s", 1, 63, Volume(factor, season, SND_DOG), 0, 0);
  if (Due(season, SND_HORSES, now) && Attempt(season, SND_HORSES, now))
    H().play(0, pl_rand() % 10 < 5 ? "Wiehern_s" : "Schnauben_s", 1, 63, Volume(factor, season, SND_HORSES), 0, 0);
  if (Due(season, SND_HENS, now) && Attempt(season, SND_HENS, now))
    H().play(0, "Gackern_s", 1 + pl_rand() % row[SND_HENS].count, 63, Volume(factor, season, SND_HENS), 0, 0);
}

bool IsWorkshop(int kind) { return kind == 8 || kind == 14 || kind == 18 || kind == 20 || kind == 21; }

void InteriorLoop() {
  const char* name = nullptr;
  int volume = 0;
  // Only a building that was entered counts here; one that is merely viewed from outside has no
  // interior loop.
  GebaeudeINST* b = H().entered_building();
  if (b && snd_AmbienceOn) {
    const int kind = H().building_kind(b);
    const ObjekteINST* room = H().shown_room();
    const int room_prot = room ? room->prot : 0;
    const int n = H().visible_characters();
    if (kind == 22 && room_prot == 288) {
      // The volume grows with the people in view: 7 give 63, and from 8 on the limit of 64 holds.
      // With nobody there the loop keeps running at volume 0.
      name = "Athmos\\Athmo_Witshaus.mp3", volume = std::min(64, 9 * n);
    } else if (kind == 7 && room_prot == 247) {
      name = "Athmos\\Athmo_Schreibstube.mp3", volume = std::min(64, 6 * n);
    } else if (IsWorkshop(kind) && H().production_running(b)) {
      name = "Athmos\\Athmo_Handwerk.mp3", volume = std::min(64, 6 * n);
    }
  }
  // The same loop only gets the new volume, so it does not start from the beginning on each frame.
  if (name && g.athmo && std::strcmp(g.athmo_name, name) == 0) {
    H().set_track_volume(g.athmo, volume);
    return;
  }
  // Reached when the place wants another loop or none. The old one is stopped before its pointer
  // is overwritten, as nothing else here keeps it.
  if (g.athmo) H().stop_athmo(g.athmo);
  g.athmo = nullptr;
  g.athmo_name[0] = 0;
  if (!name) return;
  g.athmo = H().play_athmo(name, volume);
  // The name is stored only for a track that opened; after a failure both fields stay empty and
  // the next frame tries again.
  if (g.athmo) std::snprintf(g.athmo_name, sizeof g.athmo_name, "%s", name);
}

}  // namespace

void snd_UpdateAmbience(void) {
  const int season = H().season() & 3;
  const uint32_t now = H().now();
  if (H().has_floor() && snd_AmbienceOn) {
    if (season != g.ambience_season) {
      g.ambience_season = season;
      StopChannel(g.crickets, "Grillen_l");
      StopChannel(g.permanent_crickets, "Grillen_l");
    }
    const float factor = (2000.0f - H().camera_y() - H().ground_height()) * 0.0005f;
    Animals(season, factor, H().strength(), now);
    // Each person near the market adds 20: six give 120, and seven or more reach the limit of 127.
    if (void* market = H().market_sound()) H().set_market_volume(market, std::min(127, 20 * H().market_crowd()));
  } else {
    g.ambience_season = season;
    StopChannel(g.crickets, "Grillen_l");
    // With the times moved along, each animal waits its full interval after the return to the
    // town, instead of all being due at once.
    for (uint32_t& t : g.last_attempt[season]) t = now;
  }
  // This runs in both cases, because leaving a building or switching the ambience off is noticed
  // in there, where the running loop is then stopped.
  InteriorLoop();
}

// ---- music ---------------------------------------------------------------------------

namespace {

bool Lists(const snd_MusicRecord& r, int kind) {
  for (int16_t k : r.kinds) {
    // The end mark is tested first, so kind 0 matches no record.
    if (k == 0) break;
    if (k == kind) return true;
  }
  return false;
}

bool PossessesOneOf(const snd_MusicRecord& r) {
  for (int16_t k : r.kinds) {
    if (k == 0) break;
    if (H().possesses_kind(k)) return true;
  }
  return false;
}

// A track that is queued but not yet active has still to begin and does not count as ended.
bool TrackEnded(const msx_track* t) { return !t->active.load() && !t->queued.load(); }

// The target must hold SND_TRACK_NAME characters; longer names are cut and null becomes an empty
// string.
void Copy(char* dst, const char* src) { std::snprintf(dst, SND_TRACK_NAME, "%s", src ? src : ""); }

// Plays the record's stored track and makes it the current one. A track
// that does not open counts as ended at once, so the pause follows instead
// of a new attempt every frame.
void PlayRecord(snd_MusicRecord& r, int16_t rise) {
  r.active = 1;
  // The rise stays when the track plays to its end and is taken back only when another track
  // interrupts it. A record that has played often therefore gives way more easily.
  r.weight = static_cast<int16_t>(r.weight + rise);
  g.current = H().play_track(r.track);
  g.track_start = H().now();
  if (!g.current) {
    r.active = 0;
    Copy(g.last_track, r.track);
    g.pause_start = H().now();
    // The setting shortens the pause: 0.75 gives 60000, and 1 gives none.
    g.pause_length = static_cast<int32_t>((1.0f - menu_MusicFrequency) * 240000.0f);
  }
}

const snd_TrackRow* TrackRow(int kind, int room_prot, int season) {
  for (const snd_TrackRow& row : snd_TrackTable)
    if (row.kind == kind && (row.room == 0 || row.room == room_prot) && (row.season == -1 || row.season == season))
      return &row;
  return nullptr;
}

void NewTrack() {
  if (g.building)
    snd_StartLocationTrack();
  else
    snd_StartOutdoorTrack();
}

}  // namespace

// The start functions clear the active record before PlayRecord marks another, so at most one is
// found.
int snd_ActiveMusicRecord(void) {
  for (int i = 0; i < SND_MUSIC_RECORDS; ++i)
    if (snd_MusicRecords[i].active) return i;
  return -1;
}

int snd_FindMusicRecord(int kind) {
  for (int i = 0; i < SND_MUSIC_RECORDS; ++i)
    if (Lists(snd_MusicRecords[i], kind)) return i;
  return -1;
}

msx_track* snd_CurrentTrack(void) { return g.current; }

void snd_StartLocationTrack(void) {
  const int active = snd_ActiveMusicRecord();
  if (active >= 0) {
    snd_MusicRecord& a = snd_MusicRecords[active];
    a.active = 0;
    // Measured like the rise in PlayRecord: 30 for the open town or a kind the local player
    // possesses, else 20.
    const int drop = (active == SND_OUTDOOR_RECORD || PossessesOneOf(a)) ? 30 : 20;
    a.weight = static_cast<int16_t>(a.weight - drop);
  }
  const int kind = H().building_kind(g.building);
  const int index = snd_FindMusicRecord(kind);
  // The former record has already been cleared here, so a place without a record leaves none
  // active.
  if (index < 0) return;
  snd_MusicRecord& r = snd_MusicRecords[index];
  // A stored track is used again when the place is revisited; a new one is drawn only after the
  // name was cleared.
  if (!r.track[0]) {
    const ObjekteINST* room = H().shown_room();
    const snd_TrackRow* row = TrackRow(kind, room ? room->prot : 0, H().season());
    if (!row) return;
    int n = 0;
    while (n < 4 && row->tracks[n] && row->tracks[n][0]) ++n;
    if (n == 0) return;
    Copy(r.track, row->tracks[ch_rnd(static_cast<uint32_t>(n))]);
  }
  PlayRecord(r, PossessesOneOf(r) ? 30 : 20);
}

void snd_StartOutdoorTrack(void) {
  const int active = snd_ActiveMusicRecord();
  if (active >= 0) {
    snd_MusicRecords[active].active = 0;
    snd_MusicRecords[active].weight = static_cast<int16_t>(snd_MusicRecords[active].weight - 30);
  }
  snd_MusicRecord& r = snd_MusicRecords[SND_OUTDOOR_RECORD];
  if (!r.track[0]) {
    const int season = H().season() & 3;
    const char* name;
    do {
      // 117 is a multiple of 3, so the three columns are equally likely, and a track listed twice
      // comes up in two of three draws. Each season has at least two different names, so the loop
      // can find one that differs from the last track.
      name = kOutdoor[season][pl_rand() % 117 % 3];
    } while (strcasecmp(name, g.last_track) == 0);
    // The name has done its work for this draw. It is filled again when a track ends, fails to
    // open or is stopped by a new season.
    g.last_track[0] = 0;
    Copy(r.track, name);
  }
  PlayRecord(r, 30);
}

void snd_UpdateMusic(void) {
  if (!sv_GameActive || menu_MusicFrequency <= 0.0f) return;
  const uint32_t now = H().now();

  const int season = H().season();
  if (season != g.music_season) {
    const int seen = g.music_season;
    g.music_season = season;
    // From season 0, which is also the value after a reset, a playing track runs on and only the
    // stored choice below is cleared.
    if (seen != 0) {
      snd_MusicRecord& out = snd_MusicRecords[SND_OUTDOOR_RECORD];
      if (out.active) {
        out.weight = static_cast<int16_t>(out.weight - 30);
        out.active = 0;
        if (g.current) {
          H().stop_track(g.current);
          Copy(g.last_track, g.current->name);
        }
        // Any value but 0 marks a pause. A start of 1 lies so far back that the pause is over once
        // the clock has passed the last pause length, and the new season's track can follow on the
        // next frame.
        g.pause_start = 1;
        g.current = nullptr;
      }
    }
    snd_MusicRecords[SND_OUTDOOR_RECORD].track[0] = 0;
    return;
  }

  if (g.current && TrackEnded(g.current)) {
    const int active = snd_ActiveMusicRecord();
    if (active >= 0) {
      snd_MusicRecords[active].active = 0;
      // A track that ended within 20000 of its start loses its place as the stored choice, so the
      // record draws again next time. One that ran longer stays stored.
      if (now - g.track_start < 20000) snd_MusicRecords[active].track[0] = 0;
    }
    Copy(g.last_track, g.current->name);
    g.current = nullptr;
    g.pause_start = now;
    g.pause_length = static_cast<int32_t>((1.0f - menu_MusicFrequency) * 240000.0f);
    return;
  }

  GebaeudeINST* shown = H().shown_building();
  ObjekteINST* room = H().shown_room();
  if (g.current) {
    // A new building is considered only after 40000 without a decision, so that quickly looking
    // around the town does not keep switching the music.
    const bool moved = now - g.last_decision > 40000 && g.current != g.cutscene_track && shown != g.building;
    // Kind 2 chooses its tracks by room, so a change of room there is considered without the 40000
    // wait.
    const bool room_changed = room != g.room && g.building && H().building_kind(g.building) == 2;
    if (!moved && !room_changed) return;
    // The new place is remembered even if the draw below keeps the old track, so the same change
    // is not drawn for again on each frame.
    g.building = shown;
    g.room = room;
    const int active = snd_ActiveMusicRecord();
    const int r = ch_rnd(128);
    // The change happens only for a draw below the weight. The outdoor record starts at -20 + 30 =
    // 10, about 10 chances in 128; after one full play and a new start it has 40.
    if (active < 0 || r >= snd_MusicRecords[active].weight) {
      // Setting the time back by 15000 allows the next change of building to be considered after
      // 25000 instead of 40000.
      g.last_decision = now - 15000;
      return;
    }
    const int kind = g.building ? H().building_kind(g.building) : SND_OUTDOOR_KIND;
    // The record already playing covers the new place too, so its track simply goes on.
    if (Lists(snd_MusicRecords[active], kind)) return;
    g.last_decision = now;
    NewTrack();
    return;
  }

  if (g.pause_start && g.pause_start + static_cast<uint32_t>(g.pause_length) >= now) return;
  g.pause_start = 0;
  g.building = shown;
  g.last_decision = now;
  // If the place has no tracks, current stays null and this is reached again on each frame, so
  // music begins as soon as a place with tracks is shown.
  NewTrack();
}

void snd_BeginCutsceneMusic(const char* track) {
  // A second call within the same cutscene must not save the switch again, or the cleared value
  // would replace the player's setting.
  if (!g.cutscene) {
    g.saved_ambient = snd_AmbienceOn;
    snd_AmbienceOn = 0;
    g.cutscene = 1;
  }
  if (!main_MsxOn || menu_MusicFrequency == 0.0f) return;
  if (track) {
    // The record interrupted here stays marked active with its stored track, so the music code can
    // still weigh and clear it later.
    if (g.current) H().stop_track(g.current);
    g.current = H().play_track(track);
    g.cutscene_track = g.current;
    g.track_start = H().now();
  } else {
    H().fade(0.4f, 2000);
  }
}

void snd_EndCutsceneMusic(void) {
  // This needs a snd_BeginCutsceneMusic before it: after a reset the saved value is 0, and a lone
  // call would switch the ambience off.
  snd_AmbienceOn = g.saved_ambient;
  g.cutscene = 0;
  // Without a current track the fade comes back too, so that the next track
  // does not start at the cutscene's lowered volume.
  if (main_MsxOn && (!g.current || g.current != g.cutscene_track)) H().fade(1.0f, 3000);
}

void snd_ResetAmbience(void) {
  // This only drops the pointers and stops nothing that is still sounding.
  g = State{};
  // The records live outside State and are reset on their own, to the same weight that Rec gives
  // them.
  for (int i = 0; i < SND_MUSIC_RECORDS; ++i) {
    snd_MusicRecords[i].track[0] = 0;
    snd_MusicRecords[i].weight = -20;
    snd_MusicRecords[i].active = 0;
  }
}

namespace {
// The sound queue's music fades act on the current track only.
void FadeCurrent(float factor, int time) {
  if (g.current) H().fade(factor, time);
}
}  // namespace

void snd_InstallAmbience(void) {
  sv_Hooks.weather_sounds = snd_UpdateWeather;
  sv_Hooks.ambience = snd_UpdateAmbience;
  sv_Hooks.music = snd_UpdateMusic;
  // The options get the address of the switch itself, so a change there is seen by the next
  // frame's updates.
  menu_OptHook.ambient_active = &snd_AmbienceOn;
  snd_Hooks.fade_music = FadeCurrent;
}
