// The game's sound layer over the real sample banks, mixed by hand: the sound
// clock moves only with tb_TimerProc, and a sample ends when the test ends it.
// Queue and voice tests write their own banks; the building tests use the
// speech banks of the sample data set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "err_capture.h"
#include "gm.h"
#include "m_alloc.h"
#include "main_state.h"
#include "pl_sys.h"
#include "sb.h"
#include "sfx.h"
#include "snd_sound.h"
#include "sv.h"
#include "tb.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// ---- banks written by the tests -------------------------------------------

void Put32(std::string& b, size_t at, int32_t v) {
  // Stores the low byte first. The unsigned cast keeps the shifts well defined for negative
  // values. The string is not grown, so the caller must already have bytes at to at + 3. Example:
  // 8000 is 0x1F40 and is written as 40 1F 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

// A PCM WAV image: 16-bit mono at 8000 Hz.
std::string Wav(int frames) {
  // The template is the 44-byte WAV header with placeholders for the numbers. The offsets below
  // count from its start, and the samples are appended behind it.
  std::string b = "RIFF____WAVEfmt ____________________data____";
  // The RIFF size leaves out the first 8 bytes of the file. For 200 frames it is 436, and the
  // whole image has 444 bytes.
  Put32(b, 4, 36 + frames * 2);
  Put32(b, 16, 16);
  b[20] = 1, b[21] = 0;
  b[22] = 1, b[23] = 0;
  Put32(b, 24, 8000);
  // Bytes per second: 8000 frames of 2 bytes each. It has to agree with the frame size and the bit
  // depth set below.
  Put32(b, 28, 16000);
  b[32] = 2, b[33] = 0;
  b[34] = 16, b[35] = 0;
  Put32(b, 40, frames * 2);
  for (int i = 0; i < frames; ++i) {
    // A square wave that changes sign every 20 frames. A full period is 40 frames, which gives 200
    // Hz at 8000 Hz.
    const int16_t v = static_cast<int16_t>((i / 20) % 2 ? 6000 : -6000);
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
  }
  return b;
}

// Describes one entry for WriteBank. The order in the vector is the order of the entries in the
// bank file.
struct Sound {
  std::string name;
  int variations;  // 0: a single sample, else a set of that many
};

// Builds the whole file in memory: the header, one fixed-size record per sound, then the sample
// data in the same order. Names longer than SB_NAME_SIZE are cut, and shorter ones are padded by
// the zero bytes already there.
void WriteBank(const fs::path& path, const std::string& name, const std::vector<Sound>& sounds) {
  // All records are reserved up front, so the first sample data lands right behind the table and
  // later appends do not move anything.
  std::string b(SBF_HEADER_SIZE + SBF_ENTRY_SIZE * sounds.size(), '\0');
  std::memcpy(&b[0], name.data(), std::min<size_t>(name.size(), SB_NAME_SIZE));
  Put32(b, SBF_HEADER_COUNT, static_cast<int32_t>(sounds.size()));
  for (size_t i = 0; i < sounds.size(); ++i) {
    const Sound& s = sounds[i];
    const size_t rec = SBF_HEADER_SIZE + SBF_ENTRY_SIZE * i;
    // The data of this sound is appended further down, so the current size is exactly its offset
    // in the file. Reading the size after the append would point at the next sound.
    Put32(b, rec, static_cast<int32_t>(b.size()));
    std::memcpy(&b[rec + SBF_ENTRY_NAME], s.name.data(), std::min<size_t>(s.name.size(), SB_NAME_SIZE));
    b[rec + SBF_ENTRY_KIND] = static_cast<char>(s.variations ? SB_KIND_SET : SB_KIND_SINGLE);
    // Both kinds begin with 12 bytes but use them differently. A single sample has the format at 0
    // and the image size at 4; a set has the number of variations at 0 and the size of everything
    // behind the head at 8.
    std::string head(12, '\0');
    if (s.variations) {
      std::string table(12 * s.variations, '\0'), images;
      for (int k = 0; k < s.variations; ++k) {
        // Each variation is 10 frames longer than the one before, so the images differ in size:
        // 444 bytes, 464, 484 and so on.
        const std::string img = Wav(200 + 10 * k);
        table[12 * k] = SB_FORMAT_WAV;
        // A table row holds the format and the size but no offset. The images must therefore
        // follow one another in table order.
        Put32(table, 12 * k + 4, static_cast<int32_t>(img.size()));
        images += img;
      }
      Put32(head, 0, s.variations);
      // Covers the table and the images, not the head. For 6 variations that is 72 + 2964 = 3036
      // bytes.
      Put32(head, 8, static_cast<int32_t>(table.size() + images.size()));
      b += head + table + images;
    } else {
      const std::string img = Wav(400);
      head[0] = SB_FORMAT_WAV;
      Put32(head, 4, static_cast<int32_t>(img.size()));
      b += head + img;
    }
  }
  // Skipped for a bare file name, whose parent path is empty.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // A bank left by an earlier run is replaced. The stream closes when the function returns, so the
  // file is complete before anyone loads it.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// ---- what the hooks saw ------------------------------------------------------

std::vector<std::pair<float, int>> g_fades;
// Stands in for the music fade and keeps the calls in order, so a test can compare the whole
// history and notice a doubled fade.
void RecordFade(float factor, int time) { g_fades.emplace_back(factor, time); }
// An allocator hook that fails on every request.
void* NoMemory(size_t, const char*) { return nullptr; }

std::vector<int> g_selected;  // selected person slots, in list order
// Answers from g_selected, so a test changes the selection just by assigning the list.
int PersonSelected(int slot) {
  for (int s : g_selected)
    if (s == slot) return 1;
  return 0;
}
// Walks the list by index and returns -1 past its end. Only the upper end is checked, so the index
// must not be negative.
int LocationPerson(int index) { return index < static_cast<int>(g_selected.size()) ? g_selected[index] : -1; }

// One recorded call of a 3D hook. The meaning of the numbers depends on the call: object, volume
// and range for "attach"; variation, loops and fade for "play"; just the first one for
// "persistent" and "stop". Unused numbers are 0.
struct Call3d {
  std::string what;
  int a, b, c;
};
std::vector<Call3d> g_3d;
gm_handle g_market_object;
int g_attach_refused;
// Only its address matters: it is the non-null 3D sound that Attach hands out and that
// snd_MarketAmbience must return.
int g_sound_token;
std::string g_attached_name;
// Records the call even when it is told to refuse, so a test can tell a refused attach from one
// that was never tried.
void* Attach(sb_channel* ch, gm_handle object, int volume, int range) {
  g_3d.push_back({"attach", static_cast<int>(object), volume, range});
  g_attached_name = ch && ch->entry ? ch->entry->name : "";
  return g_attach_refused ? nullptr : &g_sound_token;
}
void Persistent(void*, int on) { g_3d.push_back({"persistent", on, 0, 0}); }
void Play3d(void*, int variation, int loops, int fade) { g_3d.push_back({"play", variation, loops, fade}); }
void Stop3d(void*, int value) { g_3d.push_back({"stop", value, 0, 0}); }
void Detach3d(void*) { g_3d.push_back({"detach", 0, 0, 0}); }
gm_handle MarketObject() { return g_market_object; }

// ---- the fixture -----------------------------------------------------------

class SoundLayer : public ::testing::Test {
 protected:
  // Memory comes first, then the mixer, then the sample banks on top of it; TearDown goes the
  // other way. A failed ASSERT here ends the set-up, and gtest then skips the test body but still
  // runs TearDown.
  void SetUp() override {
    tb_Paused = 0;
    m_init(8192);
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
    ASSERT_EQ(sfx_SetMaxHandles(48), 0);
    ASSERT_EQ(sb_Init(0, 12, 2, 16, 44100), 0);
    UseScratchFolder();
    std::snprintf(main_Language, sizeof main_Language, "german");
    main_SfxOn = 1;
    snd_SpeechVolume = 1.0f;
    snd_Hooks = {};
    snd_Hooks.fade_music = RecordFade;
    g_fades.clear();
    g_selected.clear();
    g_3d.clear();
    g_market_object = 0;
    g_attach_refused = 0;
    // Every person record is emptied and gets the slot 0xFFFF, so only those a test fills through
    // Person carry their own slot number.
    for (Spieler& p : gm_Spieler) p = Spieler{}, p.slot = 0xFFFF;
    // The tests point these globals at their own arrays. TearDown puts the saved values back so
    // the next test does not inherit them.
    saved_prot_ = lpGebaeudePROT;
    saved_inst_ = lpGebaeudeINST;
    saved_local_ = gm_LocalPlayerSlot;
  }
  // The queue and the market ambience are stopped while the hooks are still set, because stopping
  // them may call the fade and 3D hooks. The banks are released before the bank layer closes, and
  // the memory manager goes last.
  void TearDown() override {
    snd_ClearQueue();
    snd_StopMarketAmbience();
    snd_FreeBuildingVoiceBanks();
    snd_Hooks = {};
    lpGebaeudePROT = saved_prot_;
    lpGebaeudeINST = saved_inst_;
    gm_LocalPlayerSlot = saved_local_;
    sb_Exit();
    sfx_Shutdown();
    sfx_SetManualMix(0);
    m_shutdown();
  }

  // Sounds under <scratch>/sfx/ as the game folder.
  void UseScratchFolder() {
    // The scratch folder is the working directory of the test run. The closing slash is needed
    // because paths are built by plain concatenation.
    scratch_ = fs::current_path().string() + "/";
    std::snprintf(main_GamePath, sizeof main_GamePath, "%s", scratch_.c_str());
    sb_SetSoundPath((scratch_ + "sfx/").c_str());
  }
  // The sample data set's game folder.
  static void UseDataSet() {
    std::snprintf(main_GamePath, sizeof main_GamePath, "%s", zt_GameData("/game/").c_str());
    sb_SetSoundPath((std::string(main_GamePath) + "sfx/").c_str());
  }
  // Writes the bank and loads it at once. The file name and the name stored in the header are the
  // same here. The scratch folder must be the current sound path, so this does not go together
  // with UseDataSet.
  Samplebank* Bank(const std::string& name, const std::vector<Sound>& sounds) {
    WriteBank(scratch_ + "sfx/" + name + ".sbf", name, sounds);
    return sb_LoadSampleBank((name + ".sbf").c_str(), 0);
  }

  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) tb_TimerProc();
  }
  // Ends the sample in the mixer only. The queue notices at the next snd_UpdateQueue, and until
  // then the entry stays at its head.
  static void Finish(sb_channel* ch) { sfx_EndSample(ch->handle); }
  static bool Plays(const sb_channel* ch) { return sfx_SampleStatus(ch->handle) == SFX_PLAYING; }
  static bool Reserved(const sb_channel* ch) { return (ch->flags & SB_RESERVED) != 0; }
  // Accepts a null channel or one without an entry, so a missing sample can be compared as text
  // like any other result.
  static std::string Name(const sb_channel* ch) { return ch && ch->entry ? ch->entry->name : "(none)"; }
  // Entry names of the channels that play now.
  static std::vector<std::string> Playing() {
    // The names come in channel order, which need not be the order in which the samples were
    // started.
    std::vector<std::string> out;
    for (int i = 0; i < sb_ChannelCount(); ++i)
      if (sb_channel* ch = sb_GetChannel(i); Plays(ch)) out.push_back(Name(ch));
    return out;
  }
  // Returns the first playing channel or null. With several samples playing, the lowest channel
  // wins, so the tests end one sample before they look for the next.
  static sb_channel* PlayingChannel() {
    for (int i = 0; i < sb_ChannelCount(); ++i)
      if (sb_channel* ch = sb_GetChannel(i); Plays(ch)) return ch;
    return nullptr;
  }
  // Fills the global record in place and sets only the slot, the id and the sex. The id matters as
  // well as the sex, because the voice is derived from both.
  static Spieler* Person(int slot, int id, int sex) {
    Spieler& p = gm_Spieler[slot];
    p.slot = static_cast<uint16_t>(slot);
    p.id = id;
    p.geschlecht = static_cast<uint8_t>(sex);
    return &p;
  }
  // Seeds the generator so that its next value meets the test.
  template <class Test>
  static void SeedFor(Test test) {
    // The odd multiplier spreads the small counter over the 32-bit range, and the product simply
    // wraps. Up to 999 seeds are tried.
    for (unsigned i = 1; i < 1000; ++i) {
      const unsigned seed = i * 2654435761u;
      pl_srand(seed);
      if (test(pl_rand())) {
        // The test call has used up the first value, so the generator is seeded again. The code
        // under test then draws that same value, provided nothing else draws before it.
        pl_srand(seed);
        return;
      }
    }
    // Marks the test as failed but leaves only this helper; the calling test goes on.
    FAIL() << "no seed";
  }
  // The queue's clock is past its last start.
  static void Settle() {
    Ticks(1);
    snd_UpdateQueue();
  }

  std::string scratch_;
  GebaeudePROT* saved_prot_ = nullptr;
  GebaeudeINST* saved_inst_ = nullptr;
  int32_t saved_local_ = 0;
};

// ---- queue -------------------------------------------------------------------

TEST_F(SoundLayer, AQueuedSampleWaitsItsDelayAfterThePreviousOneEnded) {
  Samplebank* bank = Bank("queue", {{"Erster", 0}, {"Zweiter", 0}});
  ASSERT_NE(bank, nullptr);
  // delay (ms of the sound clock, 13 a tick) -> ticks after the previous was dropped
  const struct {
    // A sample starts once the time passed is greater than its delay, not equal to it. For 100, 7
    // ticks are 91 ms and 8 are 104 ms, so it starts after 8. For 104, 8 ticks only reach the
    // delay, so it takes 9.
    uint32_t delay;
    int ticks;
  } cases[] = {{0, 1}, {12, 1}, {13, 2}, {100, 8}, {104, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    sb_channel* first = snd_QueueVoice(SND_NONE, bank, "Erster", SND_NO_VARIATION, 0);
    sb_channel* second = snd_QueueVoice(SND_NONE, bank, "Zweiter", SND_NO_VARIATION, c.delay);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(Reserved(first) && Reserved(second));
    Ticks(1);
    snd_UpdateQueue();
    ASSERT_TRUE(Plays(first));
    snd_UpdateQueue();  // still playing: nothing
    EXPECT_EQ(snd_QueueLength(), 2);
    Finish(first);
    // This update only removes the finished sample. The next one becomes the head but does not
    // start in the same call, not even with a delay of 0.
    snd_UpdateQueue();  // dropped, the clock of the queue restarts now
    EXPECT_FALSE(Reserved(first));
    EXPECT_EQ(snd_QueueHead(), second);
    int ticks = 0;
    // The first update runs before any tick, so the counter holds exactly the ticks that were
    // needed. The limit of 20 turns a sample that never starts into a failed check instead of an
    // endless loop.
    for (snd_UpdateQueue(); !snd_QueueHeadStarted() && ticks < 20; snd_UpdateQueue()) {
      EXPECT_FALSE(Plays(second));
      Ticks(1);
      ++ticks;
    }
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_TRUE(Plays(second));
    // Leaves the queue empty, so the next case starts from the same state.
    Finish(second);
    snd_UpdateQueue();
    EXPECT_EQ(snd_QueueLength(), 0);
    EXPECT_FALSE(Reserved(second));
  }
}

TEST_F(SoundLayer, PlayVoiceIsSilentWhileAQueuedSamplePlaysButQueueVoiceQueues) {
  Samplebank* bank = Bank("stimmen", {{"Ansage", 0}, {"Ruf", 0}});
  ASSERT_NE(bank, nullptr);
  Settle();
  snd_SpeechVolume = 0.5f;
  sb_channel* head = snd_QueueVoice(SND_NONE, bank, "Ansage", SND_NO_VARIATION, 0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->volume, 63);  // 0.5 x 127, cut
  // Queued but not started yet: a voice may still play.
  sb_channel* early = snd_PlayVoice(SND_NONE, bank, "Ruf", SND_NO_VARIATION);
  ASSERT_NE(early, nullptr);
  EXPECT_TRUE(Plays(early));
  EXPECT_EQ(early->volume, 63);
  // Ended here so that the check of the playing names below sees the queued sample alone.
  Finish(early);

  Ticks(1);
  snd_UpdateQueue();
  ASSERT_TRUE(Plays(head));
  // The head of the queue has started now, so a direct voice is refused with null and nothing is
  // mixed over the announcement.
  EXPECT_EQ(snd_PlayVoice(SND_NONE, bank, "Ruf", SND_NO_VARIATION), nullptr);
  EXPECT_EQ(Playing(), std::vector<std::string>{"Ansage"});
  sb_channel* later = snd_QueueVoice(SND_NONE, bank, "Ruf", SND_NO_VARIATION, 0);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(snd_QueueLength(), 2);
  EXPECT_FALSE(Plays(later));

  // Voices off: nothing at all.
  main_SfxOn = 0;
  EXPECT_EQ(snd_GetVoiceSample(SND_NONE, bank, "Ruf", SND_NO_VARIATION), nullptr);
  EXPECT_EQ(snd_QueueVoice(SND_NONE, bank, "Ruf", SND_NO_VARIATION, 0), nullptr);
  EXPECT_EQ(snd_QueueLength(), 2);
  main_SfxOn = 1;

  Finish(head);
  // The finished head is dropped and its successor has not started, since the clock has not moved.
  // That gap is enough for a direct voice to play again.
  snd_UpdateQueue();
  EXPECT_EQ(snd_QueueHead(), later);
  sb_channel* again = snd_PlayVoice(SND_NONE, bank, "Ruf", SND_NO_VARIATION);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(Plays(again));
}

TEST_F(SoundLayer, AFanfareLowersTheMusicUntilAClickMarkerFollowsOrTheQueueIsCleared) {
  Samplebank* bank =
      Bank("fanfaren", {{"FanfarePositivHeldenhaftLang", 0}, {"MausclickLinks_s_01", 0}, {"Ansage", 0}});
  ASSERT_NE(bank, nullptr);
  Settle();
  // Each pair is a volume factor and a fade time. The second list repeats the first entry because
  // g_fades keeps growing until it is cleared.
  const std::vector<std::pair<float, int>> lowered = {{0.0f, 2000}};
  const std::vector<std::pair<float, int>> restored = {{0.0f, 2000}, {1.0f, 2000}};

  // Fanfare, marker, announcement: the marker is never heard and brings the music back.
  sb_channel* fanfare = snd_QueueVoice(SND_NONE, bank, "FanfarePositivHeldenhaftLang", SND_NO_VARIATION, 0);
  sb_channel* marker = snd_QueueVoice(SND_NONE, bank, "MausclickLinks_s_01", SND_NO_VARIATION, 0);
  sb_channel* speech = snd_QueueVoice(SND_NONE, bank, "Ansage", SND_NO_VARIATION, 0);
  ASSERT_TRUE(fanfare && marker && speech);
  Ticks(1);
  snd_UpdateQueue();
  EXPECT_TRUE(Plays(fanfare));
  EXPECT_EQ(g_fades, lowered);
  EXPECT_EQ(snd_FanfareActive(), 1);
  Finish(fanfare);
  // One update does three things: it drops the fanfare, consumes the marker without playing it,
  // and fades the music back in. The announcement is the head afterwards.
  snd_UpdateQueue();
  EXPECT_EQ(g_fades, restored);
  EXPECT_EQ(snd_FanfareActive(), 0);
  EXPECT_EQ(snd_QueueHead(), speech);
  EXPECT_FALSE(Reserved(marker));
  // Several more frames show that the marker does not turn up late and that the music is not faded
  // a second time.
  for (int i = 0; i < 3; ++i) {
    Ticks(1);
    snd_UpdateQueue();
  }
  EXPECT_EQ(Playing(), std::vector<std::string>{"Ansage"});
  EXPECT_EQ(g_fades, restored);
  Finish(speech);
  snd_UpdateQueue();

  // Two fanfares and an announcement: lowered once, and it stays lowered until the clear.
  g_fades.clear();
  Ticks(1);
  sb_channel* one = snd_QueueVoice(SND_NONE, bank, "FanfarePositivHeldenhaftLang", SND_NO_VARIATION, 0);
  sb_channel* two = snd_QueueVoice(SND_NONE, bank, "FanfarePositivHeldenhaftLang", SND_NO_VARIATION, 0);
  sb_channel* talk = snd_QueueVoice(SND_NONE, bank, "Ansage", SND_NO_VARIATION, 0);
  ASSERT_TRUE(one && two && talk);
  // Each fanfare is started and dropped in turn. The second finds the music already lowered, so no
  // further fade is recorded.
  for (sb_channel* ch : {one, two}) {
    Ticks(1);
    snd_UpdateQueue();
    ASSERT_TRUE(Plays(ch));
    Finish(ch);
    snd_UpdateQueue();
  }
  Ticks(1);
  snd_UpdateQueue();
  EXPECT_TRUE(Plays(talk));
  EXPECT_EQ(g_fades, lowered);
  EXPECT_EQ(snd_FanfareActive(), 1);
  // The announcement is still playing here. Clearing drops it all the same, releases its channel
  // and ends the fanfare state, which brings the music back.
  snd_ClearQueue();
  EXPECT_EQ(g_fades, restored);
  EXPECT_EQ(snd_FanfareActive(), 0);
  EXPECT_EQ(snd_QueueLength(), 0);
  EXPECT_FALSE(Reserved(talk));
  snd_ClearQueue();  // empty: nothing more
  EXPECT_EQ(g_fades, restored);
}

TEST_F(SoundLayer, AFailedQueueAllocationReleasesTheChannel) {
  Samplebank* bank = Bank("knapp", {{"Ansage", 0}});
  ASSERT_NE(bank, nullptr);
  // A null channel is refused with 0 and adds no entry.
  EXPECT_EQ(snd_AddToQueue(nullptr, 0), 0);
  sb_channel* ch = sb_PrepareSample(bank, "Ansage");
  ASSERT_NE(ch, nullptr);
  snd_Hooks.alloc = NoMemory;
  EXPECT_EQ(snd_AddToQueue(ch, 0), 0);
  EXPECT_FALSE(Reserved(ch));
  EXPECT_EQ(snd_QueueLength(), 0);
  // Only the reservation is taken back. The channel keeps its sample, which is why the same
  // channel can be queued again below.
  EXPECT_EQ(ch->entry, &bank->entries[0]);  // still prepared
  snd_Hooks.alloc = nullptr;
  // The block count is taken with the normal allocator back in place. A queue entry costs exactly
  // one block, and clearing the queue must return it.
  const int blocks = m_GetTotals().cur_blocks;
  EXPECT_EQ(snd_AddToQueue(ch, 0), 1);
  EXPECT_TRUE(Reserved(ch));
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks + 1);
  snd_ClearQueue();
  EXPECT_FALSE(Reserved(ch));
  EXPECT_EQ(m_GetTotals().cur_blocks, blocks);
}

TEST_F(SoundLayer, TheFrameRunsTheQueueOnceInstalled) {
  // Emptied first, so the check proves that snd_Install set the hook. It is emptied again at the
  // end because TearDown does not touch sv_Hooks.
  sv_Hooks.sound_queue = nullptr;
  snd_Install();
  EXPECT_EQ(sv_Hooks.sound_queue, &snd_UpdateQueue);
  sv_Hooks.sound_queue = nullptr;
}

// ---- voices ------------------------------------------------------------------

TEST_F(SoundLayer, ThePersonAndTheSpeakerCodeChooseTheVoiceSuffix) {
  std::vector<Sound> sounds = {{"Hallo", 0}};
  for (const char* s : {"_W1", "_W2", "_M1", "_M2", "_M3", "_HS"}) sounds.push_back({std::string("Hallo") + s, 0});
  Samplebank* bank = Bank("hallo", sounds);
  ASSERT_NE(bank, nullptr);
  // persons: slot, id, sex -> sample
  const struct {
    // The expected names follow from the id. Women get "_W2" for an odd id and "_W1" for an even
    // one. Men go by the id modulo 3: 9 gives 0 and "_M1", 10 gives 1 and "_M2", 11 gives 2 and
    // "_M3". Any other sex, as in the last row, gets no suffix.
    int slot, id, sex;
    const char* sample;
  } persons[] = {{0, 7, 1, "Hallo_W2"},   {1, 8, 1, "Hallo_W1"},   {2, 9, 0, "Hallo_M1"},
                 {3, 10, 0, "Hallo_M2"},  {4, 11, 0, "Hallo_M3"},  {767, 12, 0, "Hallo_M1"},
                 {6, 1001, 1, "Hallo_W2"}, {7, 13, 2, "Hallo"}};
  for (const auto& p : persons) Person(p.slot, p.id, p.sex);
  // The repeats show that a person keeps the same voice from one lookup to the next.
  for (int round = 0; round < 3; ++round)
    for (const auto& p : persons) {
      SCOPED_TRACE(p.slot);
      EXPECT_EQ(Name(snd_GetVoiceSample(p.slot, bank, "Hallo", SND_NO_VARIATION)), p.sample);
    }
  const struct {
    // Values that are neither a speaker code nor a person slot, such as -9 and 768, fall back to
    // the plain name. Slot 767 in the table above still counts as a person.
    int speaker;
    const char* sample;
  } codes[] = {{SND_W2, "Hallo_W2"}, {SND_W1, "Hallo_W1"}, {SND_M3, "Hallo_M3"}, {SND_M2, "Hallo_M2"},
               {SND_M1, "Hallo_M1"}, {SND_HS, "Hallo_HS"}, {SND_NONE, "Hallo"},  {SND_VAR, "Hallo"},
               {-9, "Hallo"},        {768, "Hallo"}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.speaker);
    EXPECT_EQ(Name(snd_GetVoiceSample(c.speaker, bank, "Hallo", SND_NO_VARIATION)), c.sample);
  }
  // The base alone names the sample of SND_NONE; a missing one is none.
  EXPECT_EQ(snd_GetVoiceSample(SND_NONE, bank, "Hallo_X", SND_NO_VARIATION), nullptr);
  EXPECT_EQ(snd_GetVoiceSample(SND_M1, bank, "Fehlt", SND_NO_VARIATION), nullptr);
}

TEST_F(SoundLayer, AVariationIsLookedUpInTheSetElseAsTwoDigitsBehindTheSuffix) {
  // A name is made of the base, the voice suffix and perhaps two digits: "Gruss" + "_M2" + "05".
  // "Preis_M2" is a set with the variations 0 to 5.
  Samplebank* bank = Bank("varianten", {{"Gruss_M205", 0}, {"Preis_M2", 6}, {"Preis_M207", 0}, {"Satz_M2", 0}});
  ASSERT_NE(bank, nullptr);
  Person(40, 1, 0);  // a man: "_M2"
  const struct {
    const char* base;
    int variation;
    const char* sample;  // "(none)" for no channel
    int fixed;           // the set's variation, -1 none
  } cases[] = {
      {"Gruss", 5, "Gruss_M205", -1},           // plain name missing: two digits
      {"Preis", 5, "Preis_M2", 5},              // the set holds the variation
      {"Preis", 6, "(none)", -1},               // outside the set
      {"Preis", SND_NO_VARIATION, "Preis_M2", -1},
      {"Satz", 0, "(none)", -1},                // a single sample is no set: "Satz_M200" is missing
      {"Satz", SND_NO_VARIATION, "Satz_M2", -1},
      {"Gruss", SND_NO_VARIATION, "(none)", -1},
      {"Leer", 5, "(none)", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + std::to_string(c.variation));
    sb_channel* ch = snd_GetVoiceSample(40, bank, c.base, c.variation);
    EXPECT_EQ(Name(ch), c.sample);
    // A variation taken from a set is pinned on the channel. One found through its digits is an
    // ordinary sample of its own, so the flag must stay clear.
    if (ch && c.fixed >= 0) {
      EXPECT_NE(ch->flags & SB_FIXED_VARIATION, 0u);
      EXPECT_EQ(ch->variation, c.fixed);
    } else if (ch) {
      EXPECT_EQ(ch->flags & SB_FIXED_VARIATION, 0u);
    }
  }
}

TEST_F(SoundLayer, SpeechBanksComeFromTheLanguageFolderWhenThere) {
  // The stored bank names differ although the file names match, so the name of the loaded bank
  // tells which folder it came from.
  WriteBank(scratch_ + "sfx/sprache_testisch/BEIDE.sbf", "Eigene", {{"A", 0}});
  WriteBank(scratch_ + "sfx/sprache/BEIDE.sbf", "Allgemein", {{"A", 0}});
  WriteBank(scratch_ + "sfx/sprache/NUR.sbf", "NurAllgemein", {{"A", 0}});
  std::snprintf(main_Language, sizeof main_Language, "testisch");
  Samplebank* both = snd_LoadSpeechBank("BEIDE.sbf", 0);
  Samplebank* only = snd_LoadSpeechBank("NUR.sbf", 0);
  ASSERT_TRUE(both && only);
  EXPECT_STREQ(both->name, "Eigene");
  EXPECT_STREQ(only->name, "NurAllgemein");
  EXPECT_EQ(snd_LoadSpeechBank("FEHLT.sbf", 0), nullptr);
  // This test writes no folder for this language, so the common one must serve. The other
  // BEIDE.sbf is still loaded at this point and must not be returned just because the file name is
  // the same.
  std::snprintf(main_Language, sizeof main_Language, "german");
  Samplebank* plain = snd_LoadSpeechBank("BEIDE.sbf", 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_STREQ(plain->name, "Allgemein");
  EXPECT_NE(plain->entries[0].data, nullptr);  // the load flag is passed through
}

// ---- the entered building ----------------------------------------------------

TEST_F(SoundLayer, EachBuildingKindLoadsItsBanksFromTheDataSet) {
  UseDataSet();
  // Static, because lpGebaeudePROT still points here after the test body has ended, until TearDown
  // restores the old pointer.
  static GebaeudePROT protos[GM_MAX_GEB_PROT];
  lpGebaeudePROT = protos;
  GebaeudeINST building{};
  building.prot = 3;
  const char* handwerk = "ARBEITER_KOMMENTARE_BEFEHL_HANDWERK";
  const char* klick = "ARBEITER_KOMMENTARE_KLICK_HANDWERK";
  const struct {
    // Three groups: 4, 16 and 19 have worker banks of their own and no greeting; the next rows
    // share the general worker banks and add a greeting; the last two kinds have the general banks
    // only.
    int kind;
    const char* order;
    const char* click;
    const char* greeting;  // "" none
  } cases[] = {
      {4, "ARBEITER_KOMMENTARE_BEFEHL_DIEBE", "ARBEITER_KOMMENTARE_KLICK_DIEBE", ""},
      {16, "ARBEITER_KOMMENTARE_BEFEHL_RAEUBER", "ARBEITER_KOMMENTARE_KLICK_RAEUBER", ""},
      {19, "ARBEITER_KOMMENTARE_BEFEHL_SOELDNER", "ARBEITER_KOMMENTARE_KLICK_SOELDNER", ""},
      {5, handwerk, klick, "BEGRUESSUNG_GELDLEIHE"},
      {7, handwerk, klick, "BEGRUESSUNG_KIRCHE"},
      {8, handwerk, klick, "BEGRUESSUNG_KRAEUTERLADEN_PARFUEMERIE"},
      {14, handwerk, klick, "BEGRUESSUNG_KRAEUTERLADEN_PARFUEMERIE"},
      {9, handwerk, klick, "BEGRUESSUNG_LAGERHAUS"},
      {11, handwerk, klick, "BEGRUESSUNG_WALDSTUECK_STEINBRUCH_MINE"},
      {12, handwerk, klick, "BEGRUESSUNG_WALDSTUECK_STEINBRUCH_MINE"},
      {13, handwerk, klick, "BEGRUESSUNG_WALDSTUECK_STEINBRUCH_MINE"},
      {18, handwerk, klick, "BEGRUESSUNG_SCHMIEDE_STEIMETZ_TISCHLER"},
      {20, handwerk, klick, "BEGRUESSUNG_SCHMIEDE_STEIMETZ_TISCHLER"},
      {21, handwerk, klick, "BEGRUESSUNG_SCHMIEDE_STEIMETZ_TISCHLER"},
      {22, handwerk, klick, "BEGRUESSUNG_WIRTSHAUS"},
      {1, handwerk, klick, ""},
      {30, handwerk, klick, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    protos[3].kind = static_cast<uint8_t>(c.kind);
    // Nothing is freed between the cases, so each load also has to replace the set of the case
    // before, including a greeting bank the new kind does not have.
    snd_LoadBuildingVoiceBanks(&building);
    ASSERT_NE(snd_BuildingBank(SND_BANK_ORDER), nullptr);
    ASSERT_NE(snd_BuildingBank(SND_BANK_CLICK), nullptr);
    ASSERT_NE(snd_BuildingBank(SND_BANK_NOISE), nullptr);
    EXPECT_STREQ(snd_BuildingBank(SND_BANK_ORDER)->name, c.order);
    EXPECT_STREQ(snd_BuildingBank(SND_BANK_CLICK)->name, c.click);
    EXPECT_STREQ(snd_BuildingBank(SND_BANK_NOISE)->name, "ARBEITER_KOMMENTARE_KLICK_GERAEUSCHE");
    if (*c.greeting) {
      ASSERT_NE(snd_BuildingBank(SND_BANK_GREETING), nullptr);
      EXPECT_STREQ(snd_BuildingBank(SND_BANK_GREETING)->name, c.greeting);
    } else {
      EXPECT_EQ(snd_BuildingBank(SND_BANK_GREETING), nullptr);
    }
  }
  // Entering another building while a set is loaded keeps one reference per bank.
  snd_LoadBuildingVoiceBanks(&building);
  EXPECT_EQ(snd_BuildingBank(SND_BANK_ORDER)->refs, 1);
  snd_FreeBuildingVoiceBanks();
  for (int i = 0; i < SND_BANKS; ++i) EXPECT_EQ(snd_BuildingBank(i), nullptr);
  // Not a single bank is left, so none of the loads in the loop kept a reference behind.
  EXPECT_EQ(sb_FirstBank(), nullptr);
  snd_FreeBuildingVoiceBanks();  // nothing loaded: nothing happens
  // One past the last bank number: the lookup answers null instead of reading beyond its table.
  EXPECT_EQ(snd_BuildingBank(SND_BANKS), nullptr);
}

TEST_F(SoundLayer, AClickedThiefSpeaksAThievesCommentOrMakesANoise) {
  UseDataSet();
  static GebaeudePROT protos[GM_MAX_GEB_PROT];
  lpGebaeudePROT = protos;
  protos[2].kind = 4;
  GebaeudeINST hideout{};
  hideout.prot = 2;
  snd_LoadBuildingVoiceBanks(&hideout);
  EXPECT_EQ(snd_BuildingBank(SND_BANK_GREETING), nullptr);
  Spieler* thief = Person(20, 2, 0);  // "_M3"
  // An even draw takes the click comments and an odd one the noises.
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    SeedFor([r](int v) { return v % 2 == r; });
    snd_PlayWorkerComment(thief);
    sb_channel* ch = PlayingChannel();
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(Name(ch), "_ARBEITER_KOMMENTARE_KLICK_M3");
    Samplebank* expected = snd_BuildingBank(r == 0 ? SND_BANK_CLICK : SND_BANK_NOISE);
    // The expected sample name is the same for both banks, so the name cannot tell them apart. The
    // entry's address can: it must lie within the entry array of the expected bank.
    EXPECT_TRUE(ch->entry >= expected->entries && ch->entry < expected->entries + expected->count);
    Finish(ch);
  }
  // The first selected person in slot order speaks.
  Person(5, 4, 1);  // "_W1"
  // Slot 20 stands first in the list but slot 5 must speak. Its "_W1" cannot be confused with the
  // "_M3" of the thief.
  g_selected = {20, 5};
  snd_Hooks.person_selected = PersonSelected;
  SeedFor([](int v) { return v % 2 == 0; });
  snd_PlayFirstWorkerComment();
  EXPECT_EQ(Playing(), std::vector<std::string>{"_ARBEITER_KOMMENTARE_KLICK_W1"});
  // Nobody selected: nothing.
  Finish(PlayingChannel());
  g_selected.clear();
  snd_PlayFirstWorkerComment();
  EXPECT_TRUE(Playing().empty());
}

TEST_F(SoundLayer, AnOrderCommentSpeaksAsTheSelectionAndItsFavour) {
  UseDataSet();
  snd_Hooks.person_selected = PersonSelected;
  snd_Hooks.location_person = LocationPerson;
  Person(5, 4, 0);   // a man, "_M2"
  Person(6, 6, 1);   // a woman, "_W1"
  Person(7, 3, 0);   // a man, "_M1"
  const struct {
    std::vector<int> selected;
    int local;
    const char* sample;
  } cases[] = {
      {{}, 5, "MITTLERE_GUNST_M1"},            // nobody: SND_M1
      {{5}, 5, "GUTE_GUNST_M2"},               // the player's own favour is 100
      {{6}, 6, "GUTE_GUNST_W1"},               // more women: the last woman
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    g_selected = c.selected;
    gm_LocalPlayerSlot = c.local;
    // A draw up to half of 32767 lets the comment be spoken. 16383 still speaks, while 16384 gives
    // just over 0.5 and stays silent.
    SeedFor([](int v) { return static_cast<float>(v) / 32767.0f <= 0.5f; });
    snd_PlayOrderComment();
    // No building is entered in this test, so the order bank can only have been loaded by the
    // comment call itself.
    ASSERT_NE(snd_BuildingBank(SND_BANK_ORDER), nullptr);
    EXPECT_STREQ(snd_BuildingBank(SND_BANK_ORDER)->name, "ARBEITER_KOMMENTARE_BEFEHL_HANDWERK");
    EXPECT_EQ(Playing(), std::vector<std::string>{c.sample});
    if (sb_channel* ch = PlayingChannel()) Finish(ch);
  }
  // More men than women: the last man of the list speaks, by the average favour of all.
  g_selected = {7, 6, 5};
  gm_LocalPlayerSlot = 5;
  // Two men and one woman are selected, so slot 5 speaks as the last man in the list. He is also
  // the local player and counts as 100; the favour of the other two is calculated.
  const float average = (gm_CalcGunst(5, 7, 1) + gm_CalcGunst(5, 6, 1) + 100.0f) / 3;
  // Below 50 is bad, from 50 to just under 75 is medium, and 75 or more is good.
  const std::string level = average < 50 ? "SCHLECHTE" : average < 75 ? "MITTLERE" : "GUTE";
  SeedFor([](int v) { return static_cast<float>(v) / 32767.0f <= 0.5f; });
  snd_PlayOrderComment();
  EXPECT_EQ(Playing(), std::vector<std::string>{level + "_GUNST_M2"});
  if (sb_channel* ch = PlayingChannel()) Finish(ch);

  // The other half of the draws says nothing.
  g_selected.clear();
  SeedFor([](int v) { return static_cast<float>(v) / 32767.0f > 0.5f; });
  snd_PlayOrderComment();
  EXPECT_TRUE(Playing().empty());
}

TEST_F(SoundLayer, AGreetingFollowsTheOwnersFavourWithARandomVariation) {
  UseDataSet();
  static GebaeudePROT protos[GM_MAX_GEB_PROT];
  static GebaeudeINST buildings[GM_MAX_GEBAEUDE];
  lpGebaeudePROT = protos;
  lpGebaeudeINST = buildings;
  protos[4].kind = 22;
  buildings[0] = GebaeudeINST{};
  buildings[0].prot = 4;
  snd_LoadBuildingVoiceBanks(&buildings[0]);
  Spieler* host = Person(50, 5, 1);  // "_W2"
  // The workplace number is one higher than the building's index: 1 means buildings[0], and 0
  // means no building.
  host->arbeitsplatz = 1;
  host->character = 99;
  gm_LocalPlayerSlot = 60;
  const struct {
    // The first owner is the local player himself, which gives the good greeting. 0xFFFF matches
    // no person slot and gives the bad one.
    uint16_t owner;
    const char* sample;
  } cases[] = {{60, "_GUTE_GUNST_W2"}, {0xFFFF, "_SCHLECHTE_GUNST_W2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    buildings[0].owner = c.owner;
    int expected = 0;
    // Accepts the very first seed and only notes its draw. The greeting then draws the same value,
    // so its variation must be that value modulo 3: a draw of 7 would give variation 1.
    SeedFor([&expected](int v) {
      expected = v % 3;
      return true;
    });
    snd_PlayGreeting(99);
    sb_channel* ch = PlayingChannel();
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(Name(ch), c.sample);
    EXPECT_NE(ch->flags & SB_FIXED_VARIATION, 0u);
    EXPECT_EQ(ch->variation, expected);
    Finish(ch);
  }
  snd_PlayGreeting(98);  // nobody holds that character
  snd_PlayGreeting(0);
  // The person is passed in directly this time, so only the missing workplace can keep the
  // greeting silent.
  host->arbeitsplatz = 0;  // no building
  snd_PlayPersonGreeting(host);
  EXPECT_TRUE(Playing().empty());
}

// ---- market ----------------------------------------------------------------

TEST_F(SoundLayer, TheMarketAmbienceIsAttachedOnceAndStoppedCleanly) {
  // The bank only has to be loaded. The start call takes no argument and finds the sample by its
  // name.
  ASSERT_NE(Bank("markt", {{"Athmo_Marktplatz_Mono_4Bit", 0}}), nullptr);
  snd_StartMarketAmbience();  // no 3D sounds at all: nothing
  EXPECT_EQ(snd_MarketAmbience(), nullptr);
  snd_Hooks.attach_3d = Attach;
  snd_Hooks.set_persistent_3d = Persistent;
  snd_Hooks.play_3d = Play3d;
  snd_Hooks.stop_3d = Stop3d;
  snd_Hooks.detach_3d = Detach3d;
  snd_Hooks.market_object = MarketObject;

  snd_StartMarketAmbience();  // the market has no 3D object
  EXPECT_TRUE(g_3d.empty());
  g_market_object = 77;
  // The attach is tried once and refused. Nothing may be kept from it, or the later start would
  // take the ambience for running and do nothing.
  g_attach_refused = 1;
  snd_StartMarketAmbience();
  ASSERT_EQ(g_3d.size(), 1u);
  EXPECT_EQ(snd_MarketAmbience(), nullptr);
  g_3d.clear();
  g_attach_refused = 0;

  // The two starts together must leave three calls, not six: attach, persistent, play.
  snd_StartMarketAmbience();
  snd_StartMarketAmbience();  // runs already
  ASSERT_EQ(g_3d.size(), 3u);
  EXPECT_EQ(g_3d[0].what, "attach");
  EXPECT_EQ(g_3d[0].a, 77);
  EXPECT_EQ(g_3d[0].b, 127);
  EXPECT_EQ(g_3d[0].c, 2200);
  EXPECT_EQ(g_attached_name, "Athmo_Marktplatz_Mono_4Bit");
  EXPECT_EQ(g_3d[1].what, "persistent");
  EXPECT_EQ(g_3d[1].a, 1);
  EXPECT_EQ(g_3d[2].what, "play");
  EXPECT_EQ(g_3d[2].a, 0);
  EXPECT_EQ(g_3d[2].b, 0);
  EXPECT_EQ(g_3d[2].c, 0);
  EXPECT_EQ(snd_MarketAmbience(), &g_sound_token);

  g_3d.clear();
  // The second stop finds nothing running and adds no calls.
  snd_StopMarketAmbience();
  snd_StopMarketAmbience();
  ASSERT_EQ(g_3d.size(), 3u);
  // The order counts: the persistent mark is taken off first, then the sound is stopped, and it is
  // detached last, when no further call needs it.
  EXPECT_EQ(g_3d[0].what, "persistent");
  EXPECT_EQ(g_3d[0].a, 0);
  EXPECT_EQ(g_3d[1].what, "stop");
  EXPECT_EQ(g_3d[2].what, "detach");
  EXPECT_EQ(snd_MarketAmbience(), nullptr);
}

}  // namespace
