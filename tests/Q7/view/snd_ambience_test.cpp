// Weather sounds, ambience and music over a recording fake of the sound and
// music libraries and of the scene: fixed seeds, fixed sound-clock times.
#include "snd_ambience.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d3snd.h"
#include "gm_types.h"
#include "m_alloc.h"
#include "main_state.h"
#include "menu_options.h"
#include "msx.h"
#include "pl_file.h"
#include "pl_sys.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_weather.h"
#include "tb.h"
#include "zt_paths.h"

namespace {

// ---- the fake ------------------------------------------------------------------------

struct Call {
  std::string what, name;
  // What the three numbers hold depends on the call: a start stores loops, volume and gap in that
  // order, while "vol", "gap" and "athmo" put their one value in a. A fade stores its target in
  // percent in a and its time in b. LastVolume relies on this layout.
  int a = 0, b = 0, c = 0;
};

// The hooks are plain function pointers without a context argument, so the scene they report and
// the log they write live here and are reached through F. A test sets the fields, runs an update
// and reads the log.
struct Fake {
  int floor = 1;
  float cam_y = 0, ground = 0;
  int season = 0, strength = 0;
  uint32_t now = 100000;
  GebaeudeINST* shown = nullptr;
  GebaeudeINST* entered = nullptr;
  ObjekteINST* room = nullptr;
  int kind[4] = {-1, -1, -1, -1};  // by building slot below
  int production = 0, visible = 0, crowd = 0;
  int market = 0;
  std::vector<int> possessed;
  std::vector<Call> log;
  // channels: an entry each, playing while set
  sb_entry entries[256];
  // Channel i belongs to entry i, and slots are handed out in rising order without reuse. A
  // stopped sample therefore keeps its name, and a pointer a test holds still means the same start
  // later on.
  sb_channel channels[256];
  bool playing[256] = {};
  int used = 0;
  // PlayTrack fills these from the front, one slot for each distinct name. Slot 31 is what
  // PlayAthmo returns for an interior loop.
  msx_track tracks[32];
  int track_count = 0;
};
Fake* F;
GebaeudeINST g_buildings[4];
ObjekteINST g_rooms[2];

// Buildings are told apart by address. Null or a pointer from elsewhere gives -1, which Kind then
// passes on as "no kind".
int Index(const GebaeudeINST* g) {
  for (int i = 0; i < 4; ++i)
    if (g == &g_buildings[i]) return i;
  return -1;
}

int HasFloor() { return F->floor; }
float CamY() { return F->cam_y; }
float Ground() { return F->ground; }
int Season() { return F->season; }
int Strength() { return F->strength; }
uint32_t Now() { return F->now; }
GebaeudeINST* Shown() { return F->shown; }
GebaeudeINST* Entered() { return F->entered; }
ObjekteINST* Room() { return F->room; }
int Kind(const GebaeudeINST* g) { return Index(g) >= 0 ? F->kind[Index(g)] : -1; }
int Possesses(int kind) {
  for (int k : F->possessed)
    if (k == kind) return 1;
  return 0;
}
int Production(const GebaeudeINST*) { return F->production; }
int Visible() { return F->visible; }
// The address of the flag serves as a handle that is not null; MarketVolume ignores it. Clearing
// the flag makes the market sound vanish for the code under test.
void* MarketSound() { return F->market ? &F->market : nullptr; }
int Crowd() { return F->crowd; }
void MarketVolume(void*, int v) { F->log.push_back({"market", "", v}); }

sb_channel* Play(int weather, const char* name, int loops, int pan, int volume, int fade, int gap) {
  // Logged before the slot limit is checked, so a start that gets no channel still counts as a
  // call. The weather flag splits rain ("wplay") from gusts and animals ("play"), which lets a
  // test ask for one group alone.
  F->log.push_back({weather ? "wplay" : "play", name, loops, volume, gap});
  (void)pan, (void)fade;
  if (F->used >= 256) return nullptr;
  const int i = F->used++;
  std::snprintf(F->entries[i].name, sizeof F->entries[i].name, "%s", name);
  sb_channel* ch = &F->channels[i];
  ch->entry = &F->entries[i];
  ch->loops = loops;
  ch->volume = volume;
  ch->repeat_delay = gap;
  F->playing[i] = true;
  return ch;
}
// Works by pointer distance, so ch has to come from F->channels. A channel of the real library
// would give a meaningless index, which is why AmbienceBanks swaps the channel hooks as a group.
int Slot(sb_channel* ch) { return static_cast<int>(ch - F->channels); }
void Stop(sb_channel* ch) {
  F->playing[Slot(ch)] = false;
  F->log.push_back({"stop", ch->entry->name});
}
void SetVolume(sb_channel* ch, int v) {
  ch->volume = v;
  // The entry's name is read at the time of the call, not remembered from the start. A channel
  // renamed by a test thus logs under its new name, as the takeover step of
  // RainChangesBandsAndStops needs.
  F->log.push_back({"vol", ch->entry->name, v});
}
void SetGap(sb_channel* ch, int gap) {
  ch->repeat_delay = gap;
  F->log.push_back({"gap", ch->entry->name, gap});
}
// Time does not end a sample in this fake: the flag stays set until Stop is called. A test that
// finds a sample silent after having played knows that the code stopped it.
int IsPlaying(sb_channel* ch) { return F->playing[Slot(ch)] ? 1 : 0; }

msx_track* PlayTrack(const char* name) {
  F->log.push_back({"track", name});
  msx_track* t = nullptr;
  // A name that was played before gets its old slot back, ignoring case, so "cd1\\Immerkalt.mp3"
  // and "cd1\\ImmerKalt.mp3" are one track here although the table spells them both ways.
  for (int i = 0; i < F->track_count; ++i)
    if (strcasecmp(F->tracks[i].name, name) == 0) t = &F->tracks[i];
  if (!t) {
    t = &F->tracks[F->track_count++];
    std::snprintf(t->name, sizeof t->name, "%s", name);
  }
  // The track is active at once, as this fake has no queue and no fading. The wait between two
  // tracks is covered by AmbienceMusic on the real player.
  t->active = 1;
  return t;
}
void StopTrack(msx_track* t) {
  t->active = 0;
  F->log.push_back({"stoptrack", t->name});
}
// The factor becomes whole percent so that it fits an int. Adding 0.5 before the cut rounds it:
// 0.4 is logged as 40 even if the product falls a little short.
void Fade(float f, int time) { F->log.push_back({"fade", "", static_cast<int>(f * 100.0f + 0.5f), time}); }
msx_track* PlayAthmo(const char* name, int volume) {
  F->log.push_back({"athmo", name, volume});
  return &F->tracks[31];
}
void AthmoVolume(msx_track*, int v) { F->log.push_back({"athmovol", "", v}); }
void StopAthmo(msx_track*) { F->log.push_back({"stopathmo", ""}); }

// Runs the ambience code on the fake with known switches, seed and clock. Derived fixtures call
// this SetUp first and then put some of the saved hooks back in place of the fake's.
class Ambience : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tables are globals that outlive a test, so they are kept for TearDown. The copy of
    // snd_AmbHook has a second use: it holds the game's own functions, which
    // StrengthIsTheCurrentHoursIntensity and the derived fixtures call.
    saved_ = snd_AmbHook;
    saved_snd_ = snd_Hooks;
    saved_frame_ = sv_Hooks;
    saved_opt_ = menu_OptHook;
    fake_ = new Fake;
    F = fake_;
    snd_ResetAmbience();
    // Filled by position, so the order has to follow the struct's declaration. Several neighbours
    // share a signature, for example Season and Strength, and swapping those would still compile.
    snd_AmbHook = snd_AmbienceHooksT{HasFloor,
                                     CamY,
                                     Ground,
                                     Season,
                                     Strength,
                                     Now,
                                     Shown,
                                     Entered,
                                     Room,
                                     Kind,
                                     Possesses,
                                     Production,
                                     Visible,
                                     MarketSound,
                                     Crowd,
                                     MarketVolume,
                                     Play,
                                     Stop,
                                     SetVolume,
                                     SetGap,
                                     IsPlaying,
                                     PlayTrack,
                                     StopTrack,
                                     Fade,
                                     PlayAthmo,
                                     AthmoVolume,
                                     StopAthmo};
    snd_AmbienceOn = 1;
    sv_GameActive = 1;
    main_MsxOn = 1;
    menu_MusicFrequency = 1.0f;
    // With a fixed seed the draws for gusts, animals and tracks come out the same on each run. A
    // change in how many draws the code makes shifts the later ones, so tests check ranges or
    // rates where chance decides.
    pl_srand(1234);
    // The buildings are globals too and would carry values over from the test before. Their ids
    // differ, 100 to 103, so that two buildings of one kind still count as different places.
    for (int i = 0; i < 4; ++i) g_buildings[i] = GebaeudeINST{}, g_buildings[i].prot = 1, g_buildings[i].id = 100 + i;
    g_rooms[0] = ObjekteINST{};
    g_rooms[1] = ObjekteINST{};
  }
  void TearDown() override {
    // The reset comes while the fake's hooks and F are still in place, so whatever it calls lands
    // in a live fake. Deleting the fake or clearing F first would leave those hooks with a bad
    // pointer.
    snd_ResetAmbience();
    snd_AmbHook = saved_;
    snd_Hooks = saved_snd_;
    sv_Hooks = saved_frame_;
    menu_OptHook = saved_opt_;
    snd_AmbienceOn = 0;
    sv_GameActive = 0;
    F = nullptr;
    delete fake_;
  }

  // Calls of one kind (and name, when given) since the log was last cleared.
  std::vector<Call> Calls(const std::string& what, const char* name = nullptr) const {
    // Returns copies, so a result stays usable after the log is cleared. The kind of call must
    // match exactly, while sample and track names are compared without case.
    std::vector<Call> out;
    for (const Call& c : F->log)
      if (c.what == what && (!name || strcasecmp(c.name.c_str(), name) == 0)) out.push_back(c);
    return out;
  }
  // The last volume given to a sample: by play or by a volume call.
  int LastVolume(const char* name) const {
    // Stays at -1 when the sample was neither started nor turned, which keeps "no call" apart from
    // a loop that runs at volume 0.
    int v = -1;
    for (const Call& c : F->log)
      if (strcasecmp(c.name.c_str(), name) == 0) {
        if (c.what == "wplay" || c.what == "play") v = c.b;
        if (c.what == "vol") v = c.a;
      }
    return v;
  }
  bool Playing(const char* name) const {
    for (int i = 0; i < F->used; ++i)
      if (F->playing[i] && strcasecmp(F->entries[i].name, name) == 0) return true;
    return false;
  }
  // Music frames with the clock moving on by step each.
  void MusicFrames(int n, uint32_t step = 14 * 13) {
    for (int i = 0; i < n; ++i) {
      snd_UpdateMusic();
      // The clock moves after the update, so the first frame sees the time the test has set. A
      // step of 0 runs a frame with the clock held still, for checks at an exact time.
      F->now += step;
    }
  }
  // The track that plays, ended by itself.
  void EndCurrent() {
    ASSERT_NE(snd_CurrentTrack(), nullptr);
    // Just the track's own flag is cleared; the music code still holds it as current until its
    // next update notices the end. Tests therefore run a frame before they expect a pause or a new
    // track. The assertion above leaves this helper, not the calling test.
    snd_CurrentTrack()->active = 0;
  }
  std::vector<std::string> Tracks() const {
    std::vector<std::string> out;
    for (const Call& c : Calls("track")) out.push_back(c.name);
    return out;
  }

  Fake* fake_ = nullptr;
  snd_AmbienceHooksT saved_{};
  snd_HooksT saved_snd_{};
  sv_FrameHooks saved_frame_{};
  menu_OptionsHooks saved_opt_{};
};

// ---- tables ------------------------------------------------------------------------

TEST_F(Ambience, TablesHoldTheirRows) {
  EXPECT_FLOAT_EQ(snd_GustTable[2].probability, 0.9f);
  EXPECT_FLOAT_EQ(snd_GustTable[2].volume, 0.6f);
  EXPECT_EQ(snd_GustTable[1].interval, 27000);
  EXPECT_STREQ(snd_GustSamples[2], "Boehe_Stark_s");

  EXPECT_FLOAT_EQ(snd_AnimalTable[0][SND_BIRDS].probability, 0.9f);
  EXPECT_EQ(snd_AnimalTable[1][SND_CRICKETS].count, 4);
  EXPECT_EQ(snd_AnimalTable[3][SND_CRICKETS].interval, 500000);
  EXPECT_FLOAT_EQ(snd_AnimalTable[3][SND_CRICKETS].probability, 0.0f);
  EXPECT_FLOAT_EQ(snd_AnimalTable[2][SND_BIRDS].volume, 0.25f);
  EXPECT_EQ(snd_AnimalTable[2][SND_HENS].interval, 12000);
  EXPECT_FLOAT_EQ(snd_AnimalTable[3][SND_HORSES].volume, 0.5f);
  EXPECT_EQ(snd_AnimalTable[1][SND_DOG].interval, 17000);

  // Records: kind lists in order, weight -20, nothing chosen.
  struct {
    int kind, record;
  } const finds[] = {{7, 0}, {2, 1}, {13, 7}, {28, 9}, {14, 10}, {8, 10}, {18, 12}, {20, 12}, {21, 12}, {26, 19}, {9876, 20}, {3, -1}, {0, -1}};
  // Kinds may share a record: 14 and 8 both lead to 10, and 18, 20 and 21 all lead to 12. Kinds
  // that stand in no list, such as 3 and 0, give -1. The kind is printed on failure because the
  // loop hides which row was meant.
  for (const auto& f : finds) EXPECT_EQ(snd_FindMusicRecord(f.kind), f.record) << f.kind;
  for (const snd_MusicRecord& r : snd_MusicRecords) {
    // Other tests raise weights and choose tracks in these same global records, so finding them
    // untouched also depends on the reset in SetUp.
    EXPECT_EQ(r.weight, -20);
    EXPECT_EQ(r.track[0], 0);
    EXPECT_EQ(r.active, 0);
  }
  EXPECT_EQ(snd_ActiveMusicRecord(), -1);

  // Track rows: count, order and spot rows.
  ASSERT_EQ(sizeof snd_TrackTable / sizeof snd_TrackTable[0], 38u);
  // Rows are checked at fixed indexes spread over the table, so a row that is inserted, dropped or
  // moved shows up even where the count happens to stay 38.
  EXPECT_EQ(snd_TrackTable[0].kind, 7);
  EXPECT_STREQ(snd_TrackTable[0].tracks[3], "cd2\\AmKuehlenGrabe.mp3");
  EXPECT_EQ(snd_TrackTable[6].room, 22);
  EXPECT_STREQ(snd_TrackTable[6].tracks[0], "cd1\\finsterePlaene.mp3");
  EXPECT_EQ(snd_TrackTable[12].kind, 13);
  EXPECT_EQ(snd_TrackTable[12].season, 2);
  EXPECT_STREQ(snd_TrackTable[12].tracks[0], "cd1\\Immerkalt.mp3");
  EXPECT_EQ(snd_TrackTable[18].kind, 28);
  // This kind has a record, number 9, yet its row begins with null and so offers no track.
  // BuildingTracksBySeason uses it to check that such a place stays silent.
  EXPECT_EQ(snd_TrackTable[18].tracks[0], nullptr);
  EXPECT_EQ(snd_TrackTable[24].kind, 18);
  EXPECT_EQ(snd_TrackTable[24].season, 3);
  EXPECT_STREQ(snd_TrackTable[24].tracks[0], "cd1\\ImmerKalt.mp3");
  EXPECT_STREQ(snd_TrackTable[24].tracks[3], "cd2\\AufDemMarkt.mp3");
  EXPECT_EQ(snd_TrackTable[31].kind, 5);
  EXPECT_STREQ(snd_TrackTable[31].tracks[2], "cd1\\mauerundtor.mp3");
  EXPECT_EQ(snd_TrackTable[37].kind, 26);
  EXPECT_EQ(snd_TrackTable[37].tracks[2], nullptr);
}

// Every track of the tables, spelled as they spell it, opens in the sample
// data's music folder.
TEST_F(Ambience, EveryTrackResolvesInTheSampleData) {
  // These names are tried in addition to the table's rows. The first three are the interior loops
  // that InteriorLoopsByKindRoomAndWork expects to be started.
  std::vector<std::string> names = {"Athmos\\Athmo_Witshaus.mp3", "Athmos\\Athmo_Schreibstube.mp3", "Athmos\\Athmo_Handwerk.mp3",
                                    "cd1\\ImFruehling.mp3", "cd1\\ImHerbst.mp3", "cd1\\AufDenStrassen.mp3",
                                    "cd1\\InkalterNovembernacht.mp3"};
  for (const snd_TrackRow& row : snd_TrackTable)
    for (const char* t : row.tracks)
      if (t) names.push_back(t);
  const std::string folder = zt_GameData("/game/msx/");
  for (const std::string& n : names) {
    char real[1024];
    // The names use backslashes and a case that can differ from the file's, so the path is
    // resolved before it is opened. On a file system that minds case, opening the joined string
    // directly could fail for a file that is there.
    ASSERT_NE(pl_RealPath((folder + n).c_str(), real, sizeof real), nullptr);
    FILE* f = std::fopen(real, "rb");
    EXPECT_NE(f, nullptr) << n;
    if (f) std::fclose(f);
  }
}

// ---- weather -------------------------------------------------------------------------

TEST_F(Ambience, RainFollowsStrengthAndHeight) {
  // Height blends near into far over 2600, strength blends neighbouring bands. At strength 300 the
  // middle rain fits (300 - 149) / 350 of 88.9, which is 38.3 and is cut to 38; the light rain
  // fits the other 199 / 350, which is 50.5 and is cut to 50. At height 3000 the near loop stays
  // at 0 instead of going below.
  struct Case {
    int strength;
    float height;
    const char* sample;
    int volume;  // -1: not playing
  } const cases[] = {
      {1000, 0, "StarkNah_l_01", 88},       {1000, 0, "StarkFern_l_01", 0},     {1000, 0, "Tropfen_s", 88},
      {1000, 0, "MittelNah_l_01", -1},      {1000, 2600, "StarkNah_l_01", 0},   {1000, 2600, "StarkFern_l_01", 88},
      // 700: f = 201, so the strong rain is 201 / 500 and the middle 299 / 500 of the full volume.
      {700, 1300, "StarkNah_l_01", 17},     {700, 1300, "MittelNah_l_01", 26},  {700, 1300, "StarkFern_l_01", 17},
      {700, 1300, "MittelFern_l_01", 26},   {700, 1300, "LeichtNah_l_01", -1},  {499, 0, "MittelNah_l_01", 88},
      {499, 0, "StarkNah_l_01", 0},         {300, 0, "MittelNah_l_01", 38},     {300, 0, "LeichtNah_l_01", 50},
      {149, 0, "LeichtNah_l_01", 88},       {149, 0, "Tropfen_s", 88},          {149, 0, "StarkNah_l_01", -1},
      {100, 2600, "LeichtNah_l_01", 0},     {100, 2600, "LeichtFern_l_01", 59}, {100, 0, "LeichtFern_l_01", 0},
      {0, 0, "LeichtNah_l_01", -1},         {0, 0, "Tropfen_s", -1},            {1000, 3000, "StarkNah_l_01", 0},
  };
  for (const Case& c : cases) {
    // Without the reset, loops of the case before would go on and just get a new volume, and the
    // "not playing" rows would depend on the order of the cases.
    snd_ResetAmbience();
    F->log.clear();
    F->strength = c.strength;
    // Camera and ground are both raised by 50, so the results hold only if the height is taken as
    // their difference. With the camera height alone, the first row would give 2550 / 2600 x 88.9
    // = 87 instead of 88.
    F->cam_y = c.height + 50.0f;
    F->ground = 50.0f;
    snd_UpdateWeather();
    const std::string what = std::to_string(c.strength) + " at " + std::to_string(static_cast<int>(c.height)) + ": " + c.sample;
    if (c.volume < 0) {
      EXPECT_TRUE(Calls("wplay", c.sample).empty()) << what;
    } else {
      EXPECT_EQ(LastVolume(c.sample), c.volume) << what;
      // The volume alone is not enough: a loop at volume 0 has to keep its channel, so that it can
      // be turned up later without a new start.
      EXPECT_TRUE(Playing(c.sample)) << what;
    }
  }
}

TEST_F(Ambience, RainChangesBandsAndStops) {
  F->strength = 1000;
  snd_UpdateWeather();
  ASSERT_EQ(Calls("wplay", "Tropfen_s").size(), 1u);
  EXPECT_EQ(Calls("wplay", "Tropfen_s")[0].c, 1000);  // gap
  EXPECT_EQ(Calls("wplay", "StarkNah_l_01")[0].a, 0);  // endless
  // The same band again: volumes only, nothing new starts.
  F->log.clear();
  // Halfway to 2600 the near loop gets half of 88.9, which is 44.45 and is cut to the 44 expected
  // below.
  F->cam_y = 1300;
  snd_UpdateWeather();
  EXPECT_TRUE(Calls("wplay").empty());
  EXPECT_EQ(LastVolume("StarkNah_l_01"), 44);
  // Down to light rain: the strong loops stop, the drops keep their channel with a gap of 4000.
  F->log.clear();
  F->strength = 100;
  snd_UpdateWeather();
  EXPECT_EQ(Calls("stop", "StarkNah_l_01").size(), 1u);
  EXPECT_EQ(Calls("stop", "StarkFern_l_01").size(), 1u);
  EXPECT_TRUE(Calls("wplay", "Tropfen_s").empty());
  ASSERT_EQ(Calls("gap", "Tropfen_s").size(), 1u);
  EXPECT_EQ(Calls("gap", "Tropfen_s")[0].a, 4000);
  EXPECT_TRUE(Playing("LeichtNah_l_01"));
  // A new season stops all seven and plays nothing that frame.
  F->log.clear();
  // The season is compared with the one seen on the frame before. Loops stop on the frame of the
  // change, and new ones may start from the next frame on, as the restart further down shows.
  F->season = 1;
  snd_UpdateWeather();
  EXPECT_FALSE(Playing("LeichtNah_l_01"));
  EXPECT_FALSE(Playing("Tropfen_s"));
  EXPECT_TRUE(Calls("wplay").empty());
  // Without the ambience switch nothing sounds.
  snd_AmbienceOn = 0;
  // The log has not been cleared since the season changed, so the check below covers both frames.
  snd_UpdateWeather();
  EXPECT_TRUE(Calls("wplay").empty());
  // A drops channel that another sound took over is started again, not turned up.
  snd_AmbienceOn = 1;
  snd_UpdateWeather();
  // The channel stays playing but now carries another sample's name. Code that asked just whether
  // its channel plays would turn up the stranger; it has to compare the name as well. The new name
  // is five letters, so the size of 8 holds it.
  for (int i = 0; i < F->used; ++i)
    if (std::strcmp(F->entries[i].name, "Tropfen_s") == 0 && F->playing[i]) std::snprintf(F->entries[i].name, 8, "other");
  F->log.clear();
  snd_UpdateWeather();
  EXPECT_EQ(Calls("wplay", "Tropfen_s").size(), 1u);
  EXPECT_TRUE(Calls("vol", "other").empty());
}

TEST_F(Ambience, GustsFollowTheSeasonsTable) {
  struct Case {
    int season, strength;
    int kinds;  // gust samples that may play
  } const cases[] = {{0, 100, 1}, {2, 400, 2}, {2, 800, 3}, {3, 0, 1}};
  for (const Case& c : cases) {
    snd_ResetAmbience();
    F->log.clear();
    F->season = c.season;
    F->strength = c.strength;
    // This first frame lets the code note the season, since a season change plays nothing on its
    // own frame. Gusts are counted from the next frame on.
    snd_UpdateWeather();  // the season is seen
    const int interval = snd_GustTable[c.season].interval;
    int gusts = 0;
    for (int i = 0; i < 400; ++i) {
      // Stronger rain shortens the wait by 8 for each point of strength. A table interval of 27000
      // would be 23800 at strength 400. The step lands exactly on the shortened interval, where an
      // attempt is already due.
      F->now += interval - 8 * c.strength;
      F->log.clear();
      snd_UpdateWeather();
      for (const Call& call : Calls("play")) {
        ++gusts;
        int which = -1;
        for (int k = 0; k < 3; ++k)
          if (call.name == snd_GustSamples[k]) which = k;
        EXPECT_GE(which, 0) << call.name;
        EXPECT_LT(which, c.kinds) << call.name;
        EXPECT_EQ(call.a, 1);
        // The table's share of 127 is cut, not rounded: 0.6 gives 76.2 and so 76.
        EXPECT_EQ(call.b, static_cast<int>(snd_GustTable[c.season].volume * 127.0f));
      }
      // Just short of the interval: no gust.
      F->now += interval - 8 * c.strength - 1;
      F->log.clear();
      snd_UpdateWeather();
      EXPECT_TRUE(Calls("play").empty());
    }
    // Played by chance, about as often as the table says.
    EXPECT_NEAR(gusts / 400.0, snd_GustTable[c.season].probability, 0.1) << c.season;
  }
}

// The game's strength is the intensity of the weather's current hour, 0
// while the hour is not yet set.
TEST_F(Ambience, StrengthIsTheCurrentHoursIntensity) {
  // The weather record is a global of the game, so a copy is put back at the end. The checks in
  // between are EXPECTs, which do not leave the test early and skip that step.
  const sv_WeatherRec keep = sv_Weather;
  sv_Weather.intensity[5] = 700;
  sv_Weather.intensity[6] = 150;
  struct {
    int hour, strength;
  } const cases[] = {{5, 700}, {6, 150}, {-1, 0}, {24, 0}};
  for (const auto& c : cases) {
    sv_Weather.current_hour = c.hour;
    // Calls the strength function that was hooked before SetUp put the fake in. Hours -1 and 24
    // lie just outside the day's 0 to 23 and must give 0 without reading the array there.
    EXPECT_EQ(saved_.strength(), c.strength) << c.hour;
  }
  sv_Weather = keep;
}

// ---- ambience -------------------------------------------------------------------------

TEST_F(Ambience, NoCricketsInWinterAndSummersStopInRain) {
  F->season = 3;
  // These 2000 frames cover 2000000 on the clock, about four of the winter crickets' intervals of
  // 500000. Their silence thus comes from the probability of 0 and not from a wait that has yet to
  // end. The birds show that the animals do run.
  for (int i = 0; i < 2000; ++i, F->now += 1000) snd_UpdateAmbience();
  EXPECT_TRUE(Calls("play", "Grillen_l").empty());
  EXPECT_FALSE(Calls("play", "Voegel_s").empty());

  F->season = 1;
  F->log.clear();
  for (int i = 0; i < 200; ++i, F->now += 1000) snd_UpdateAmbience();
  bool endless = false;
  // A loop count of 0 means endless. Such a sample has to be stopped by the code, which is what
  // the rain step below checks.
  for (const Call& c : Calls("play", "Grillen_l")) endless |= c.a == 0;
  EXPECT_TRUE(endless);
  EXPECT_TRUE(Playing("Grillen_l"));
  // Rain above 100: both cricket channels stop, and no new ones start.
  F->strength = 150;
  F->log.clear();
  for (int i = 0; i < 200; ++i, F->now += 1000) snd_UpdateAmbience();
  EXPECT_FALSE(Playing("Grillen_l"));
  EXPECT_TRUE(Calls("play", "Grillen_l").empty());
  // Strong rain keeps the birds away too.
  F->strength = 350;
  F->log.clear();
  for (int i = 0; i < 200; ++i, F->now += 1000) snd_UpdateAmbience();
  EXPECT_TRUE(Calls("play", "Voegel_s").empty());
  // The dog still barks, so the missing birds are due to the rain and not to an update that does
  // nothing.
  EXPECT_FALSE(Calls("play", "Bellt_s").empty());
}

TEST_F(Ambience, AnimalsScaleWithHeightAndWaitWhileAway) {
  F->season = 0;
  F->cam_y = 800;  // factor (2000 - 800 - 200) x 0.0005 = 0.5
  F->ground = 200;
  for (int i = 0; i < 400; ++i, F->now += 1000) snd_UpdateAmbience();
  // Without at least one bark the loop below would check nothing and pass. For the dog the
  // expected volume is 0.5 x 0.6 x 127 = 38.1, cut to 38.
  ASSERT_FALSE(Calls("play", "Bellt_s").empty());
  for (const Call& c : Calls("play", "Bellt_s")) EXPECT_EQ(c.b, static_cast<int>(0.5f * 0.6f * 127.0f));
  for (const Call& c : Calls("play", "Voegel_s")) {
    EXPECT_EQ(c.b, static_cast<int>(0.7f * 127.0f));  // birds ignore the height
    EXPECT_GE(c.a, 1);
    EXPECT_LE(c.a, 2);
  }
  // Without the floor the attempts wait: the times are set to now each frame.
  F->floor = 0;
  for (int i = 0; i < 100; ++i, F->now += 1000) snd_UpdateAmbience();
  F->floor = 1;
  F->log.clear();
  // The clock is now 2000 past the last frame without the floor. Had the attempts kept their old
  // times, they would be more than 100000 behind and could break out together on the return.
  F->now += 1000;
  snd_UpdateAmbience();
  EXPECT_TRUE(Calls("play").empty());
}

TEST_F(Ambience, MarketCrowdSetsItsVolume) {
  F->market = 1;
  // Each head adds 20 up to the top of 127: six give 120, and seven would give 140 and are held at
  // 127. An empty market still gets a call, with volume 0.
  struct {
    int crowd, volume;
  } const cases[] = {{0, 0}, {3, 60}, {6, 120}, {7, 127}, {20, 127}};
  for (const auto& c : cases) {
    F->crowd = c.crowd;
    F->log.clear();
    snd_UpdateAmbience();
    ASSERT_EQ(Calls("market").size(), 1u);
    EXPECT_EQ(Calls("market")[0].a, c.volume) << c.crowd;
  }
  F->market = 0;
  F->log.clear();
  snd_UpdateAmbience();
  EXPECT_TRUE(Calls("market").empty());
}

// The volumes fit 9 for each one visible in the Witshaus loop and 6 in the others, capped at 64: 5
// x 9 = 45, 3 x 6 = 18, 20 x 6 held at 64. Kind 22 needs its room and kind 18 needs production;
// kind 2 has no loop even with production.
TEST_F(Ambience, InteriorLoopsByKindRoomAndWork) {
  struct Case {
    int kind, room, production, visible;
    const char* loop;  // null: none
    int volume;
  } const cases[] = {
      {22, 288, 0, 5, "Athmos\\Athmo_Witshaus.mp3", 45},     {22, 288, 0, 10, "Athmos\\Athmo_Witshaus.mp3", 64},
      {22, 0, 0, 5, nullptr, 0},                              {7, 247, 0, 3, "Athmos\\Athmo_Schreibstube.mp3", 18},
      {18, 0, 1, 4, "Athmos\\Athmo_Handwerk.mp3", 24},        {18, 0, 0, 4, nullptr, 0},
      {8, 0, 1, 20, "Athmos\\Athmo_Handwerk.mp3", 64},        {2, 0, 1, 4, nullptr, 0},
  };
  for (const Case& c : cases) {
    snd_ResetAmbience();
    F->log.clear();
    F->kind[0] = c.kind;
    F->entered = F->shown = &g_buildings[0];
    g_rooms[0].prot = static_cast<uint16_t>(c.room);
    F->room = c.room ? &g_rooms[0] : nullptr;
    F->production = c.production;
    F->visible = c.visible;
    snd_UpdateAmbience();
    if (!c.loop) {
      EXPECT_TRUE(Calls("athmo").empty()) << c.kind;
      continue;
    }
    ASSERT_EQ(Calls("athmo").size(), 1u) << c.kind;
    EXPECT_EQ(Calls("athmo")[0].name, c.loop);
    EXPECT_EQ(Calls("athmo")[0].a, c.volume);
    // The next frame only sets the volume; leaving stops it.
    snd_UpdateAmbience();
    // The log is not cleared between the frames, so a count still at 1 means that the loop was not
    // started again.
    EXPECT_EQ(Calls("athmo").size(), 1u);
    EXPECT_EQ(Calls("athmovol").size(), 1u);
    // Only the entered building is taken away; the shown one stays set. Leaving is thus judged by
    // being inside, not by what is on view.
    F->entered = nullptr;
    snd_UpdateAmbience();
    EXPECT_EQ(Calls("stopathmo").size(), 1u);
  }
}

// ---- music -------------------------------------------------------------------------------

TEST_F(Ambience, BuildingTracksBySeason) {
  struct {
    int kind, season;
    const char* track;
  } const cases[] = {{13, 2, "cd1\\Immerkalt.mp3"}, {13, 3, "cd1\\Immerkalt.mp3"}, {13, 0, "cd1\\Hungerlohn.mp3"},
                     {12, 2, "cd1\\Immerkalt.mp3"}, {12, 1, "cd1\\Hungerlohn.mp3"}};
  for (const auto& c : cases) {
    snd_ResetAmbience();
    F->log.clear();
    F->kind[0] = c.kind;
    F->shown = F->entered = &g_buildings[0];
    F->season = c.season;
    // In cases with a season other than 0 the first frame just notes the change after the reset
    // and the second starts the track. The third makes sure that a running track is not started
    // again.
    MusicFrames(3);
    ASSERT_EQ(Tracks().size(), 1u) << c.kind << " " << c.season;
    EXPECT_EQ(Tracks()[0], c.track);
    EXPECT_EQ(snd_ActiveMusicRecord(), snd_FindMusicRecord(c.kind));
    // Entering a kind the player does not own adds 20. RoomChoosesTheResidenceTrack covers an
    // owned kind, which adds 30.
    EXPECT_EQ(snd_MusicRecords[snd_FindMusicRecord(c.kind)].weight, 0);  // -20 + 20
  }
  // A kind without tracks plays nothing.
  snd_ResetAmbience();
  F->log.clear();
  F->kind[0] = 28;
  MusicFrames(3);
  EXPECT_TRUE(Tracks().empty());
}

TEST_F(Ambience, RoomChoosesTheResidenceTrack) {
  F->kind[0] = 2;
  F->shown = F->entered = &g_buildings[0];
  g_rooms[0].prot = 23;
  F->room = &g_rooms[0];
  F->possessed = {2};
  MusicFrames(2);
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(Tracks()[0], "cd1\\AufDemBall.mp3");
  EXPECT_EQ(snd_MusicRecords[1].weight, 10);  // the player's own kind: +30
}

TEST_F(Ambience, FrequencyZeroPlaysNothing) {
  menu_MusicFrequency = 0.0f;
  // The pauses tested below fit 240000 x (1 - frequency), which would be 240000 at zero. This run
  // covers 1820000 on the clock, over seven times that, so zero has to mean no music and not just
  // the longest pause.
  MusicFrames(10000);
  EXPECT_TRUE(Tracks().empty());
  EXPECT_EQ(snd_CurrentTrack(), nullptr);
}

TEST_F(Ambience, TracksPauseByFrequency) {
  struct {
    float frequency;
    uint32_t pause;
  } const cases[] = {{1.0f, 0}, {0.5f, 120000}, {0.25f, 180000}};
  for (const auto& c : cases) {
    snd_ResetAmbience();
    F->log.clear();
    menu_MusicFrequency = c.frequency;
    MusicFrames(1);
    ASSERT_EQ(Tracks().size(), 1u);
    // Longer than the 20000 within which an ended track is forgotten, so this is an ordinary end.
    F->now += 30000;
    EndCurrent();
    MusicFrames(1, 0);  // sees the end: the pause starts now
    const uint32_t end = F->now;
    while (F->now <= end + c.pause) MusicFrames(1, 1000);
    // The last frame of the loop ran at exactly end + pause and must not have started a track: the
    // pause has to be exceeded. The next frame comes 1000 later and starts one, even with a pause
    // of 0.
    EXPECT_EQ(Tracks().size(), 1u) << c.frequency;
    MusicFrames(1, 0);
    EXPECT_EQ(Tracks().size(), 2u) << c.frequency;
  }
}

TEST_F(Ambience, OutdoorNeverRepeatsTheLastTrack) {
  F->season = 0;
  MusicFrames(1);
  for (int season = 0; season < 4; ++season) {
    F->season = season;
    MusicFrames(2);  // the change is seen, then a new track
    for (int i = 0; i < 50; ++i) {
      // An ending this early makes the record drop its track, which forces a fresh draw. A track
      // that lasted longer would be kept and played again on purpose, as
      // ChosenTracksResumeAndShortOnesAreForgotten shows.
      F->now += 1000;
      EndCurrent();  // within 20000: forgotten, so the next one is drawn
      MusicFrames(2);
    }
  }
  const std::vector<std::string> t = Tracks();
  ASSERT_GE(t.size(), 200u);
  int repeats = 0;
  // Compared without case because the table spells some files in two ways, and a repeat under the
  // other spelling would sound the same. The run crosses the seasons, so a track shared by two of
  // them is covered too.
  for (size_t i = 1; i < t.size(); ++i) repeats += strcasecmp(t[i].c_str(), t[i - 1].c_str()) == 0;
  EXPECT_EQ(repeats, 0);
}

TEST_F(Ambience, ChosenTracksResumeAndShortOnesAreForgotten) {
  // Two buildings of one kind share a record, so the chosen track belongs to the kind and not to
  // the single building.
  F->kind[0] = F->kind[1] = 14;
  F->shown = F->entered = &g_buildings[0];
  MusicFrames(1);
  ASSERT_EQ(Tracks().size(), 1u);
  const std::string first = Tracks()[0];
  const int record = snd_FindMusicRecord(14);
  // Ends after 30000: kept; another building of the kind plays it again.
  F->now += 30000;
  EndCurrent();
  F->shown = F->entered = &g_buildings[1];
  // The first frame sees the end, the second plays the kept track for the new building.
  MusicFrames(2);
  ASSERT_EQ(Tracks().size(), 2u);
  EXPECT_EQ(Tracks()[1], first);
  EXPECT_STREQ(snd_MusicRecords[record].track, first.c_str());
  // Ends within 20000: the record forgets it.
  F->now += 5000;
  EndCurrent();
  // One frame is enough to see the end and clear the record; a second could already draw a new
  // track and hide that.
  MusicFrames(1);
  EXPECT_EQ(snd_MusicRecords[record].track[0], 0);
  EXPECT_EQ(snd_ActiveMusicRecord(), -1);
}

TEST_F(Ambience, AHeavyRecordGivesWayToTheNewPlace) {
  MusicFrames(1);  // outdoors
  ASSERT_EQ(snd_ActiveMusicRecord(), SND_OUTDOOR_RECORD);
  snd_MusicRecords[SND_OUTDOOR_RECORD].weight = 128;  // every draw interrupts
  F->kind[0] = 7;
  // The building is shown but not entered, and that alone is enough to ask for its music.
  F->shown = &g_buildings[0];
  // Not before 40000 have passed.
  MusicFrames(1, 20000);
  EXPECT_EQ(Tracks().size(), 1u);
  F->now += 30000;
  MusicFrames(1);
  ASSERT_EQ(Tracks().size(), 2u);
  EXPECT_EQ(snd_ActiveMusicRecord(), 0);
  // On giving way the outdoor record hands back the 30 that outdoor music gains when it starts:
  // 128 - 30 = 98. The loss makes it less likely to be interrupted again.
  EXPECT_EQ(snd_MusicRecords[SND_OUTDOOR_RECORD].weight, 98);
  // A light record never gives way: the decision comes again 25000 later.
  snd_MusicRecords[0].weight = -128;
  F->shown = nullptr;
  F->now += 50000;
  MusicFrames(1);
  EXPECT_EQ(Tracks().size(), 2u);
  MusicFrames(1, 0);
  F->shown = &g_buildings[0];
  F->now += 24000;
  MusicFrames(1);
  EXPECT_EQ(Tracks().size(), 2u);
}

TEST_F(Ambience, SeasonChangeEndsTheOutdoorTrack) {
  F->season = 1;
  MusicFrames(1);  // the first change from 0 is only noted
  EXPECT_TRUE(Tracks().empty());
  MusicFrames(1);
  ASSERT_EQ(Tracks().size(), 1u);
  const std::string summer = Tracks()[0];
  F->season = 2;
  // The stop and the new start take separate frames. This one stops the track, empties the record
  // and takes back its weight; the next draws from the new season's row.
  MusicFrames(1);
  ASSERT_EQ(Calls("stoptrack").size(), 1u);
  EXPECT_EQ(Calls("stoptrack")[0].name, summer);
  EXPECT_EQ(snd_CurrentTrack(), nullptr);
  EXPECT_EQ(snd_MusicRecords[SND_OUTDOOR_RECORD].track[0], 0);
  EXPECT_EQ(snd_MusicRecords[SND_OUTDOOR_RECORD].weight, -20);  // -20 + 30 - 30
  MusicFrames(1);
  ASSERT_EQ(Tracks().size(), 2u);
  const std::string autumn = Tracks()[1];
  EXPECT_TRUE(autumn == "cd1\\AufDenStrassen.mp3" || autumn == "cd1\\ImHerbst.mp3") << autumn;
}

TEST_F(Ambience, CutscenesTakeTheMusicOver) {
  // Fills the menu and frame hooks that the last two checks read; TearDown puts both tables back.
  // The music calls below still reach the fake afterwards.
  snd_InstallAmbience();
  MusicFrames(1);
  msx_track* game = snd_CurrentTrack();
  ASSERT_NE(game, nullptr);
  F->log.clear();
  snd_BeginCutsceneMusic("cd2\\Hochzeit.mp3");
  EXPECT_EQ(snd_AmbienceOn, 0);
  ASSERT_EQ(Calls("stoptrack").size(), 1u);
  ASSERT_EQ(Tracks().size(), 1u);
  EXPECT_EQ(Tracks()[0], "cd2\\Hochzeit.mp3");
  // Were the switch saved again here, the value kept would be the 0 set by the first begin, and
  // the end would leave the ambience off for good. Without a track name the music is turned down
  // to 40 percent over 2000 instead of being replaced.
  snd_BeginCutsceneMusic(nullptr);  // a second begin keeps the saved switch
  ASSERT_EQ(Calls("fade").size(), 1u);
  EXPECT_EQ(Calls("fade")[0].a, 40);
  EXPECT_EQ(Calls("fade")[0].b, 2000);
  F->log.clear();
  snd_EndCutsceneMusic();
  EXPECT_EQ(snd_AmbienceOn, 1);
  EXPECT_TRUE(Calls("fade").empty());  // the cutscene's own track plays on
  // The cutscene track never gives way to a new place.
  snd_MusicRecords[SND_OUTDOOR_RECORD].weight = 128;
  F->kind[0] = 7;
  F->shown = &g_buildings[0];
  F->now += 50000;
  MusicFrames(1);
  EXPECT_TRUE(Tracks().empty());

  // Once it has ended, a cutscene without a track of its own brings the
  // music back to full volume.
  snd_CurrentTrack()->active = 0;
  MusicFrames(1);
  ASSERT_EQ(snd_CurrentTrack(), nullptr);
  snd_BeginCutsceneMusic(nullptr);
  F->log.clear();
  snd_EndCutsceneMusic();
  ASSERT_EQ(Calls("fade").size(), 1u);
  EXPECT_EQ(Calls("fade")[0].a, 100);
  EXPECT_EQ(Calls("fade")[0].b, 3000);

  // The sound queue's fades act only while a track plays.
  F->log.clear();
  // Nothing is current here, so there is no fade to run and the library must not be called. The
  // same call is repeated below with a track playing.
  snd_FadeMusic(0.0f, 2000);
  EXPECT_TRUE(Calls("fade").empty());
  MusicFrames(1);
  ASSERT_NE(snd_CurrentTrack(), nullptr);
  snd_FadeMusic(0.0f, 2000);
  EXPECT_EQ(Calls("fade").size(), 1u);
  EXPECT_EQ(menu_OptHook.ambient_active, &snd_AmbienceOn);
  EXPECT_EQ(sv_Hooks.music, &snd_UpdateMusic);
}

// ---- over the sound library and the sample banks ----------------------------------------

// The game's sample calls on the mixer without a device, with the sample
// data's weather, wind and animal banks; the scene stays the fake's.
class AmbienceBanks : public Ambience {
 protected:
  void SetUp() override {
    Ambience::SetUp();
    tb_Paused = 0;
    // Memory comes first, then the mixer, then the sample layer that plays through it; TearDown
    // goes the other way round. If one of these assertions fails, the test body is skipped but
    // TearDown still runs.
    m_init(8192);
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
    ASSERT_EQ(sfx_SetMaxHandles(48), 0);
    ASSERT_EQ(sb_Init(0, 24, 2, 16, 44100), 0);
    sb_SetSoundPath(zt_GameData("/game/sfx/").c_str());
    for (const char* bank : {"natur\\wetter.sbf", "natur\\wind.sbf", "Lebewesen\\tiere.sbf"})
      ASSERT_NE(sb_LoadSampleBank(bank, 0), nullptr) << bank;
    // These five go together, as they pass channels among themselves. A channel of the real
    // library given to the fake's Stop or IsPlaying would be taken for an index into the fake's
    // arrays.
    snd_AmbHook.play = saved_.play;
    snd_AmbHook.stop = saved_.stop;
    snd_AmbHook.set_volume = saved_.set_volume;
    snd_AmbHook.set_gap = saved_.set_gap;
    snd_AmbHook.is_playing = saved_.is_playing;
  }
  void TearDown() override {
    sb_Exit();
    sfx_Shutdown();
    sfx_SetManualMix(0);
    m_shutdown();
    Ambience::TearDown();
  }
  // The channel that plays the sample, null none.
  static sb_channel* Channel(const char* name) {
    for (int i = 0; i < sb_ChannelCount(); ++i) {
      sb_channel* ch = sb_GetChannel(i);
      // A channel can still have an entry when its sample no longer plays, so the name alone does
      // not count. With several matches the lowest channel is returned.
      if (ch->entry && strcasecmp(ch->entry->name, name) == 0 && snd_AmbHook.is_playing(ch)) return ch;
    }
    return nullptr;
  }
};

TEST_F(AmbienceBanks, EverySampleIsInTheBanks) {
  Samplebank* weather = sb_FindSampleBank("wetter");
  ASSERT_NE(weather, nullptr);
  for (const char* name : {"StarkNah_l_01", "StarkFern_l_01", "MittelNah_l_01", "MittelFern_l_01", "LeichtNah_l_01",
                           "LeichtFern_l_01", "Tropfen_s"})
    EXPECT_NE(sb_FindEntry(weather, name), nullptr) << name;
  // Gusts and animals are looked up without naming a bank, while the rain samples above must be in
  // "wetter" itself.
  for (const char* name : {"Boehe_Leicht_s", "Boehe_Mittel_s", "Boehe_Stark_s", "Voegel_s", "Grillen_l", "Gackern_s",
                           "Wiehern_s", "Schnauben_s", "Bellt_s"})
    EXPECT_NE(sb_FindEntry(nullptr, name), nullptr) << name;
}

TEST_F(AmbienceBanks, RainLoopsHoldTheirChannels) {
  F->strength = 700;
  F->cam_y = 1300;
  snd_UpdateWeather();
  sb_channel* strong = Channel("StarkNah_l_01");
  ASSERT_NE(strong, nullptr);
  EXPECT_EQ(strong->volume, 17);
  EXPECT_EQ(strong->loops, 0);
  ASSERT_NE(Channel("MittelFern_l_01"), nullptr);
  EXPECT_EQ(Channel("MittelFern_l_01")->volume, 26);
  sb_channel* drops = Channel("Tropfen_s");
  ASSERT_NE(drops, nullptr);
  EXPECT_EQ(drops->repeat_delay, 2600);
  // Frames later the same channels carry on, with new volumes.
  for (int i = 0; i < 20; ++i) {
    F->now += 182;
    sb_Update();
    snd_UpdateWeather();
  }
  // The same pointer shows that the endless loop kept its channel over the frames. A restart could
  // have taken another one and would be heard as a break in the rain.
  EXPECT_EQ(Channel("StarkNah_l_01"), strong);
  F->cam_y = 0;
  snd_UpdateWeather();
  EXPECT_EQ(strong->volume, 35);  // 2600 x 201 x 88.9 / 2600 / 500
  // The gap of the drops depends on the height as well as on the rain: at strength 700 it was 2600
  // from height 1300 and is 2000 at height 0.
  EXPECT_EQ(drops->repeat_delay, 2000);
  // Light rain: the strong and middle loops let their channels go.
  F->strength = 100;
  snd_UpdateWeather();
  EXPECT_EQ(Channel("StarkNah_l_01"), nullptr);
  EXPECT_EQ(Channel("MittelNah_l_01"), nullptr);
  EXPECT_NE(Channel("LeichtNah_l_01"), nullptr);
  EXPECT_EQ(drops->repeat_delay, 4000);
  F->strength = 0;
  snd_UpdateWeather();
  EXPECT_EQ(Channel("LeichtNah_l_01"), nullptr);
  EXPECT_EQ(Channel("Tropfen_s"), nullptr);
}

// ---- over the music player ----------------------------------------------------------------

// The player's streams, moved on by hand: each step plays 100 ms of every
// stream and runs one fade step; the player's clock stands still.
struct Stream {
  std::string path;
  int position = 0;
  // A closed stream stays in the list. Its address is not given to a later stream, and a test can
  // still read which paths were opened and in what order.
  bool closed = false;
};
struct Streams {
  std::mutex m;
  // Just two addresses that serve as output handles; the bytes are not read. Opening a third
  // output fails with -1.
  char outputs[2] = {};
  int opens = 0;
  // Held by pointer because a stream's address is its handle. The list may move its elements as it
  // grows, but the streams themselves stay put.
  std::vector<std::unique_ptr<Stream>> list;
};
Streams* g_streams = nullptr;

template <typename Fn>
int WithStream(sfx_stream st, Fn fn) {
  // The mutex is held while fn runs and is not recursive, so fn must not come back here or lock it
  // again. An unknown or closed handle gives -1 and leaves fn uncalled.
  std::lock_guard<std::mutex> l(g_streams->m);
  for (auto& p : g_streams->list)
    if (reinterpret_cast<sfx_stream>(p.get()) == st && !p->closed) return fn(*p), 0;
  return -1;
}
// The lambdas capture nothing so that they convert to plain function pointers, and they reach
// their state through g_streams. Their order has to match the struct. A stream reports itself as
// playing until it is closed, whatever its position.
const msx_backend kStreams = {
    [](sfx_output** out, int, int, int) {
      std::lock_guard<std::mutex> l(g_streams->m);
      const int n = g_streams->opens++;
      *out = n < 2 ? reinterpret_cast<sfx_output*>(&g_streams->outputs[n]) : nullptr;
      return n < 2 ? 0 : -1;
    },
    [](sfx_output*) { return 0; },
    [] {
      std::lock_guard<std::mutex> l(g_streams->m);
      for (auto& p : g_streams->list) p->closed = true;
      return 0;
    },
    [](sfx_output*, int) { return 0; },
    [](sfx_output*, const char* path, sfx_stream* out) {
      std::lock_guard<std::mutex> l(g_streams->m);
      g_streams->list.push_back(std::make_unique<Stream>());
      g_streams->list.back()->path = path;
      *out = reinterpret_cast<sfx_stream>(g_streams->list.back().get());
      return 0;
    },
    [](sfx_stream st) { return WithStream(st, [](Stream& s) { s.closed = true; }); },
    [](sfx_stream st) { return WithStream(st, [](Stream&) {}); },
    [](sfx_stream st, int) { return WithStream(st, [](Stream&) {}); },
    [](sfx_stream st, int) { return WithStream(st, [](Stream&) {}); },
    [](sfx_stream st, int) { return WithStream(st, [](Stream&) {}); },
    [](sfx_stream st, int ms) { return WithStream(st, [ms](Stream& s) { s.position = ms; }); },
    [](sfx_stream st, int* ms) { return WithStream(st, [ms](Stream& s) { *ms = s.position; }); },
    [](sfx_stream st, int* ms) { return WithStream(st, [ms](Stream&) { *ms = 600000; }); },
    [](sfx_stream st) {
      int status = -1;
      WithStream(st, [&status](Stream&) { status = SFX_PLAYING; });
      return status;
    },
    [](int64_t* out) { return *out = 1000, 0; },
    [](int64_t* out) { return *out = 0, 0; },
};

class AmbienceMusic : public Ambience {
 protected:
  void SetUp() override {
    Ambience::SetUp();
    // The backend's functions use this pointer, so it is set before the player opens and cleared
    // in TearDown only after the player has closed.
    g_streams = &streams_;
    msx_SetBackend(&kStreams);
    ASSERT_EQ(msx_Open(2, 16, 44100), 0);
    msx_SetTrackPath(zt_GameData("/game/msx/").c_str());
    msx_SetFadeTime(1000);
    // Starting and stopping now go to the real player; fades and interior loops stay with the
    // fake.
    snd_AmbHook.play_track = saved_.play_track;
    snd_AmbHook.stop_track = saved_.stop_track;
  }
  void TearDown() override {
    msx_Close();
    msx_SetBackend(nullptr);
    g_streams = nullptr;
    Ambience::TearDown();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      {
        // The lock ends with this block. The fade step and the music update below can call the
        // backend, which takes the same mutex, and holding it here would block them forever.
        std::lock_guard<std::mutex> l(streams_.m);
        for (auto& p : streams_.list) p->position += 100;
      }
      msx_FadeStep();
      snd_UpdateMusic();
      F->now += 1300;
    }
  }
  Streams streams_;
};

// An interruption queues the new track behind the old one while it fades:
// the queued track is not taken for one that has ended.
TEST_F(AmbienceMusic, AnInterruptingTrackWaitsForTheFade) {
  Frames(1);
  msx_track* outdoor = snd_CurrentTrack();
  ASSERT_NE(outdoor, nullptr);
  EXPECT_TRUE(outdoor->active.load());
  snd_MusicRecords[SND_OUTDOOR_RECORD].weight = 128;
  F->kind[0] = 13;
  F->season = 2;
  F->shown = &g_buildings[0];
  Frames(2);  // the season is noted, and the outdoor track keeps playing
  // So far 3900 have passed since the start, too little for a track to give way in spite of its
  // weight. This step takes the clock past the 40000 needed.
  F->now += 40000;
  Frames(1);
  msx_track* cold = snd_CurrentTrack();
  ASSERT_NE(cold, nullptr);
  ASSERT_NE(cold, outdoor);
  EXPECT_STRCASEEQ(cold->name, "cd1\\Immerkalt.mp3");
  EXPECT_TRUE(cold->queued.load());
  for (int i = 0; i < 30 && !cold->active.load(); ++i) {
    Frames(1);
    // While it waits, the new track is not active, just like one that has ended. Taking it for
    // ended would drop it and draw another before it was heard. With a fade time of 1000 and steps
    // of 100 ms, 30 frames leave ample room.
    ASSERT_EQ(snd_CurrentTrack(), cold) << i;
  }
  EXPECT_TRUE(cold->active.load());
  EXPECT_FALSE(outdoor->active.load());
  EXPECT_EQ(snd_ActiveMusicRecord(), snd_FindMusicRecord(13));
  // Both opened from the sample data's files, whatever their spelling.
  std::lock_guard<std::mutex> l(streams_.m);
  ASSERT_EQ(streams_.list.size(), 2u);
  // The table row spells the file "Immerkalt" while the opened path has "ImmerKalt", so the player
  // has to have found the real spelling. Index 1 is the second stream opened, after the outdoor
  // track's.
  EXPECT_NE(streams_.list[1]->path.find("ImmerKalt.mp3"), std::string::npos) << streams_.list[1]->path;
}

}  // namespace
