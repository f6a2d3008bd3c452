// Sample banks and channels over the real sound output layer, mixed by hand
// so that nothing moves with real time: the sound clock is stepped with
// tb_TimerProc and a sample "finishes" when the test ends it.
// Banks are written by the tests (good and broken ones) and by sbfpack; the
// sample banks of the data set are loaded and played as the game does.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "err.h"
#include "m_alloc.h"
#include "pl_sys.h"
#include "sb.h"
#include "sfx.h"
#include "tb.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

// Texts of the message boxes raised so far. SetUp empties the list, and the tests count its
// entries to tell a reported failure from a silent one.
std::vector<std::string> g_messages;
// Takes the place of the message box, so a report neither waits for a click nor stops the run. A
// null text is stored as an empty string, because a std::string must not be built from null.
int Capture(const char* text, const char*, unsigned) {
  g_messages.emplace_back(text ? text : "");
  return PL_IDOK;
}
void NoExit() {}

// ---- Fixtures written by the tests --------------------------------------

void Put32(std::string& b, size_t at, int32_t v) {
  // Lowest byte first. The cast to unsigned keeps the shift well defined for negative values: -1
  // becomes FF FF FF FF, and 16000 (0x3E80) becomes 80 3E 00 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
}

// A PCM WAV image: 16-bit mono at 8000 Hz, a square wave.
std::string Wav(int frames, int level = 8000) {
  // The template has the 44 bytes of a plain WAV header. The underscores hold the places of the
  // number fields, and the lines below overwrite them by fixed offset, so the text must keep its
  // exact length.
  std::string b = "RIFF____WAVEfmt ____________________data____";
  // The RIFF size leaves out its own first 8 bytes. For 100 frames it is 36 + 200 = 236 in an
  // image of 244 bytes.
  Put32(b, 4, 36 + frames * 2);
  Put32(b, 16, 16);
  b[20] = 1, b[21] = 0;  // PCM
  b[22] = 1, b[23] = 0;  // mono
  Put32(b, 24, 8000);
  // Bytes per second: 8000 frames of 2 bytes. It has to agree with the block size of 2 and the 16
  // bits written next.
  Put32(b, 28, 16000);
  b[32] = 2, b[33] = 0;
  b[34] = 16, b[35] = 0;
  Put32(b, 40, frames * 2);
  for (int i = 0; i < frames; ++i) {
    // The sign changes after 20 frames, so a full wave is 40 frames, or 200 Hz at this rate.
    // Frames 0 to 19 are at -level.
    const int16_t v = static_cast<int16_t>((i / 20) % 2 ? level : -level);
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
  }
  return b;
}

// Describes one bank entry for BankBytes. The kind is written unchecked, and whatever is not
// SB_KIND_SET is laid out as a single sample from images[0], so there must be at least one image.
struct Sound {
  std::string name;
  int kind;                         // 1 single, 2 set
  std::vector<std::string> images;  // one for a single sample
  int format = SB_FORMAT_WAV;
};

// Writes the bytes of a bank in the file layout.
std::string BankBytes(const std::string& name, const std::vector<Sound>& sounds) {
  // Header and entry table are reserved first and filled with zeros, so sample data starts behind
  // them and a name shorter than SB_NAME_SIZE comes out terminated.
  std::string b(SBF_HEADER_SIZE + SBF_ENTRY_SIZE * sounds.size(), '\0');
  std::memcpy(&b[0], name.data(), std::min<size_t>(name.size(), SB_NAME_SIZE));
  Put32(b, SBF_HEADER_COUNT, static_cast<int32_t>(sounds.size()));
  for (size_t i = 0; i < sounds.size(); ++i) {
    const Sound& s = sounds[i];
    const size_t rec = SBF_HEADER_SIZE + SBF_ENTRY_SIZE * i;
    // The data of this entry is appended further down, so the present size of the buffer is its
    // offset. It must be taken before anything is added.
    Put32(b, rec, static_cast<int32_t>(b.size()));
    std::memcpy(&b[rec + SBF_ENTRY_NAME], s.name.data(), std::min<size_t>(s.name.size(), SB_NAME_SIZE));
    b[rec + SBF_ENTRY_KIND] = static_cast<char>(s.kind);
    // Both kinds start with 12 bytes but use them differently. A single sample has its format at 0
    // and its image size at 4; a set has its variation count at 0 and the size of table and images
    // together at 8.
    std::string head(12, '\0');
    if (s.kind == SB_KIND_SET) {
      std::string table(12 * s.images.size(), '\0');
      // The size starts with the table itself. Three images of 244, 444 and 644 bytes give 36 +
      // 1332 = 1368.
      int32_t size = static_cast<int32_t>(table.size());
      for (size_t k = 0; k < s.images.size(); ++k) {
        table[12 * k] = static_cast<char>(s.format);
        Put32(table, 12 * k + 4, static_cast<int32_t>(s.images[k].size()));
        size += static_cast<int32_t>(s.images[k].size());
      }
      Put32(head, 0, static_cast<int32_t>(s.images.size()));
      Put32(head, 8, size);
      // A set is stored as head, table of 12 bytes per variation, then the images back to back.
      // The table holds sizes and no offsets, so the images must follow in table order.
      b += head + table;
      for (const std::string& img : s.images) b += img;
    } else {
      head[0] = static_cast<char>(s.format);
      Put32(head, 4, static_cast<int32_t>(s.images[0].size()));
      b += head + s.images[0];
    }
  }
  return b;
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  // Bare file names have no parent path and land in the current folder, which is also the sound
  // path that Open sets.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What a loaded bank costs before any sample data is read: its header and its entry table. The sum
// is made in 64 bits like the sb_BytesUsed value it is compared with.
int64_t BankCost(int count) { return SBF_HEADER_SIZE + int64_t{SBF_ENTRY_SIZE} * count; }
// Reads e->data, so the entry must be loaded. The 12 is added for single samples and sets alike.
int64_t DataCost(const sb_entry* e) { return int64_t{e->data->data_size} + 12; }

// ---- The fixture ----------------------------------------------------------

class SampleBanks : public ::testing::Test {
 protected:
  // Memory comes up first and goes down last. Manual mixing is chosen before the sound layer
  // starts and is taken back after it has shut down.
  void SetUp() override {
    g_messages.clear();
    tb_Paused = 0;
    m_init(8192);
    err_Open(NoExit, nullptr, nullptr, ERR_MSGBOXES);
    pl_SetMessageBoxHook(Capture);
    sfx_SetManualMix(1);
    ASSERT_EQ(sfx_Startup(), 0);
    // InitTakesOneHandlePerChannelAndStaysOpenWhenShort depends on this limit: it asks for 49
    // channels and expects the last one to have no handle.
    ASSERT_EQ(sfx_SetMaxHandles(48), 0);
    folder = fs::current_path().string() + "/";
  }
  // Undoes SetUp in reverse. It also runs after tests that never opened the banks or have closed
  // them already, so sb_Exit is called here in the closed state too.
  void TearDown() override {
    sb_Exit();
    sfx_Shutdown();
    sfx_SetManualMix(0);
    pl_SetMessageBoxHook(nullptr);
    err_Close();
    m_shutdown();
  }
  // A budget of 0 selects SB_DEFAULT_BUDGET. A failed assertion in here returns from this helper
  // but does not end the calling test.
  void Open(int budget = 0, int channels = 8) {
    ASSERT_EQ(sb_Init(budget, channels, 2, 16, 44100), 0);
    sb_SetSoundPath(folder.c_str());
  }
  // Steps the clock by timer calls, not by milliseconds. Tests that need a time take it from
  // sb_Now afterwards.
  static void Ticks(int n) {
    for (int i = 0; i < n; ++i) tb_TimerProc();
  }
  // The sample of a channel comes to its end.
  static void Finish(sb_channel* ch) { sfx_EndSample(ch->handle); }
  // Asks the sound layer, so a channel that is merely prepared or reserved does not count as
  // playing.
  static bool Plays(sb_channel* ch) { return sfx_SampleStatus(ch->handle) == SFX_PLAYING; }
  // Number of memory blocks now in use. Compared before and after an operation, it shows whether
  // everything taken was given back.
  static int Blocks() { return m_GetTotals().cur_blocks; }

  std::string folder;
};

// A bank of two single samples and a set of three variations.
std::vector<Sound> ThreeSounds() {
  // The tests address these by position, 0 and 1 for the single samples and 2 for the set. The
  // three variations differ in length, so their images cannot be mistaken for one another.
  return {{"Klick_s", 1, {Wav(400)}}, {"Glocke_s", 1, {Wav(800)}},
          {"Stimme", 2, {Wav(100), Wav(200), Wav(300)}}};
}

TEST_F(SampleBanks, LoadsFindsAndAccountsBanksAndEntries) {
  Open();
  WriteFile("main.sbf", BankBytes("Hauptbank", ThreeSounds()));
  // Taken after Open, so the channel table and other lasting blocks are part of the baseline and
  // only bank memory can change it.
  const int blocks = Blocks();

  Samplebank* bank = sb_LoadSampleBank("main.sbf", 0);
  ASSERT_NE(bank, nullptr);
  EXPECT_STREQ(bank->name, "Hauptbank");
  EXPECT_EQ(bank->count, 3);
  // Loading with 0 reads the entry table alone: the cost covers header and table, and the data
  // pointers are still null.
  EXPECT_EQ(sb_BytesUsed(), BankCost(3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bank->entries[i].data, nullptr);
  // Names match without regard to case but must match in full, so "Haupt" does not find
  // "Hauptbank".
  EXPECT_EQ(sb_FindSampleBank("HAUPTBANK"), bank);
  EXPECT_EQ(sb_FindSampleBank("Haupt"), nullptr);
  // A null bank means a search through the loaded banks in list order.
  EXPECT_EQ(sb_FindEntry(nullptr, "klick_S"), &bank->entries[0]);
  EXPECT_EQ(sb_FindEntry(bank, "Stimme"), &bank->entries[2]);
  EXPECT_EQ(sb_FindEntry(bank, "Stimm"), nullptr);
  EXPECT_EQ(sb_HasSample(bank, "stimme"), 1);
  EXPECT_EQ(sb_HasSample(nullptr, "Klick_s"), 0);  // a single sample is no set

  // Entry data: loaded once, counted as its data size + 12.
  sb_entry* set = &bank->entries[2];
  EXPECT_EQ(sb_LoadEntry(bank, set), 0);
  ASSERT_NE(set->data, nullptr);
  EXPECT_EQ(set->data->count, 3);
  // The set's data size includes its table, 3 * 12 = 36 bytes, so the sum is 36 + 244 + 444 + 644
  // = 1368.
  EXPECT_EQ(set->data->data_size, 36 + static_cast<int>(Wav(100).size() + Wav(200).size() + Wav(300).size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(set->data->images[1].image), set->data->images[1].size),
            Wav(200));
  EXPECT_EQ(sb_BytesUsed(), BankCost(3) + DataCost(set));
  EXPECT_EQ(sb_LoadEntry(bank, set), -1);  // already loaded
  EXPECT_EQ(sb_LoadEntry(nullptr, set), -1);

  // Unloading the bank frees the loaded set with it; the byte count and the block count both
  // return to where they started.
  EXPECT_EQ(sb_UnloadSampleBank(bank), 0);
  EXPECT_EQ(sb_BytesUsed(), 0);
  EXPECT_EQ(sb_FirstBank(), nullptr);
  EXPECT_EQ(Blocks(), blocks);
  EXPECT_EQ(sb_UnloadSampleBank(nullptr), -1);

  // With its data: every entry loads at once; banks stay in load order.
  WriteFile("zweite.sbf", BankBytes("Zweite", {{"Klick_s", 1, {Wav(50)}}}));
  Samplebank* a = sb_LoadSampleBank("main.sbf", 1);
  Samplebank* b = sb_LoadSampleBank("zweite.sbf", 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->next, b);
  int64_t used = BankCost(3) + BankCost(1);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(a->entries[i].data, nullptr);
    used += DataCost(&a->entries[i]);
  }
  EXPECT_EQ(sb_BytesUsed(), used);
  EXPECT_EQ(sb_FindEntry(nullptr, "KLICK_S"), &a->entries[0]);  // first bank first
  EXPECT_EQ(sb_FindEntry(b, "KLICK_S"), &b->entries[0]);
  sb_UnloadAll();
  EXPECT_EQ(sb_BytesUsed(), 0);
  EXPECT_EQ(Blocks(), blocks);
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(SampleBanks, ALoadedBankIsSharedByReferenceAndNeedsEveryUnload) {
  Open();
  WriteFile("objekte/karren.sbf", BankBytes("Karren", {{"Rumpeln_r", 1, {Wav(4000)}}}));
  WriteFile("arren.sbf", BankBytes("Andere", {{"Anderes_s", 1, {Wav(100)}}}));

  // The backslash in a bank name works as a folder separator; the file was written under objekte/
  // above.
  Samplebank* bank = sb_LoadSampleBank("objekte\\karren.sbf", 0);
  ASSERT_NE(bank, nullptr);
  // The same file by a trailing part of its path: the same bank, one more reference.
  EXPECT_EQ(sb_LoadSampleBank("karren.sbf", 1), bank);
  EXPECT_EQ(sb_LoadSampleBank("objekte/karren.sbf", 0), bank);
  EXPECT_EQ(bank->refs, 3);
  EXPECT_EQ(bank->entries[0].data, nullptr);  // a shared load reads nothing
  // A name that is only the end of another file's name is another bank.
  Samplebank* other = sb_LoadSampleBank("arren.sbf", 0);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, bank);
  EXPECT_EQ(other->refs, 1);

  // After the bank the arguments are name, loop count (0 is endless), pan, volume, fade-in and
  // repeat delay. The entry has no data yet; playing loads it.
  sb_channel* ch = sb_PlaySample(bank, "Rumpeln_r", 0, 63, 127, 0, 0);
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(Plays(ch));
  // A channel prepared on an entry that never loaded.
  sb_channel* prepared = sb_PrepareSample(other, "Anderes_s");
  ASSERT_NE(prepared, nullptr);

  // Two of the three references are given back. The bank, its data and the playing channel must be
  // untouched by that.
  EXPECT_EQ(sb_UnloadSampleBank(bank), 0);
  EXPECT_EQ(sb_UnloadSampleBank(bank), 0);
  EXPECT_TRUE(Plays(ch));
  EXPECT_EQ(ch->entry, &bank->entries[0]);
  EXPECT_EQ(sb_BytesUsed(), BankCost(1) + BankCost(1) + DataCost(&bank->entries[0]));

  EXPECT_EQ(sb_UnloadSampleBank(bank), 0);  // the last reference
  EXPECT_FALSE(Plays(ch));
  EXPECT_NE(ch->flags & SB_STOPPED, 0u);
  // The entry lived in the bank just freed, so the channel must not keep pointing at it.
  EXPECT_EQ(ch->entry, nullptr);
  EXPECT_EQ(sb_BytesUsed(), BankCost(1));
  EXPECT_EQ(sb_FirstBank(), other);
  // The result is 0 because another bank is still loaded. The same call with an empty list gives
  // -1, as the end of the test shows.
  EXPECT_EQ(sb_UnloadSampleBank(bank), 0);  // no longer in the list: nothing happens

  // Unloading lets go of entries that were never loaded as well.
  EXPECT_EQ(sb_UnloadSampleBank(other), 0);
  EXPECT_EQ(prepared->entry, nullptr);
  // The channel was prepared but never started. Its entry is gone with the bank, so the start has
  // nothing to play and fails.
  EXPECT_EQ(sb_StartSample(prepared, 0, 0), -1);
  EXPECT_EQ(sb_UnloadSampleBank(other), -1);  // nothing in use any more
}

// What the listeners were told, in order.
std::vector<std::pair<int, const void*>> g_told;
// Stores the address without following it. The tests use it purely as an identity, since the thing
// it pointed to has been freed by the time it is compared.
void Listen(int what, const void* target) { g_told.emplace_back(what, target); }

TEST_F(SampleBanks, ListenersHearOfEveryFreedBankAndTheChannelTable) {
  g_told.clear();
  // Registered before Open, and still in place after sb_Exit: the listener list does not depend on
  // the banks being open.
  ASSERT_EQ(sb_AddListener(Listen), 1);
  EXPECT_EQ(sb_AddListener(Listen), 1);  // once only
  EXPECT_EQ(sb_AddListener(nullptr), 0);
  Open();
  // The channel table is reported by its start address, which is that of channel 0. It must be
  // taken now, while the table exists.
  const void* table = sb_GetChannel(0);
  WriteFile("a.sbf", BankBytes("A", {{"Eins", 1, {Wav(100)}}}));
  WriteFile("b.sbf", BankBytes("B", {{"Zwei", 1, {Wav(100)}}}));
  WriteFile("c.sbf", BankBytes("C", {{"Drei", 1, {Wav(100)}}}));
  Samplebank* a = sb_LoadSampleBank("a.sbf", 0);
  Samplebank* b = sb_LoadSampleBank("b.sbf", 0);
  Samplebank* c = sb_LoadSampleBank("c.sbf", 0);
  ASSERT_TRUE(a && b && c);
  // Gives the first bank a second reference, so the first unload below frees nothing and must not
  // be reported.
  ASSERT_EQ(sb_LoadSampleBank("a.sbf", 0), a);
  sb_UnloadSampleBank(a);
  EXPECT_TRUE(g_told.empty());  // a reference is left
  sb_UnloadSampleBank(a);
  sb_UnloadAll();
  sb_LoadSampleBank("a.sbf", 0);  // freed again by sb_Exit
  const void* again = sb_FirstBank();
  sb_Exit();
  // Banks are reported in the order they are freed, and the channel table comes after the last
  // bank. Bank a appears by its first load and again by its reload, whose address may or may not
  // be the same.
  const std::vector<std::pair<int, const void*>> want = {
      {SB_FREED_BANK, a}, {SB_FREED_BANK, b}, {SB_FREED_BANK, c}, {SB_FREED_BANK, again},
      {SB_FREED_CHANNELS, table}};
  EXPECT_EQ(g_told, want);
  // Once the listener is removed, a whole open and exit must leave the record at its old length.
  sb_RemoveListener(Listen);
  Open();
  sb_Exit();
  EXPECT_EQ(g_told.size(), want.size());
}

TEST_F(SampleBanks, PlaceholdersWhileClosed) {
  ASSERT_EQ(sb_IsOpen(), 0);
  // With nothing open, the calls hand out one shared placeholder channel instead of null, so
  // callers need no check for sound being off. The comparisons with ch below prove that it is the
  // same one.
  sb_channel* ch = sb_PlaySample(nullptr, "MausclickLinks_s_01", 1, 63, 127, 0, 0);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(sb_IsPlaying(ch), 1);
  // The name plays no part here: whatever is asked for gives the placeholder entry.
  EXPECT_EQ(ch->entry, sb_FindEntry(nullptr, "anything"));
  EXPECT_NE(ch->entry, nullptr);
  EXPECT_EQ(sb_PrepareSample(nullptr, "x"), ch);
  EXPECT_EQ(sb_PrepareSampleAt(nullptr, "x", 7), ch);
  EXPECT_EQ(sb_LockChannel(nullptr, 1), ch);
  Samplebank* bank = sb_LoadSampleBank("system.sbf", 0);
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(sb_FindSampleBank("system"), bank);
  // The closed state answers 1, where an open one gives 0 for an unload that went through.
  EXPECT_EQ(sb_UnloadSampleBank(bank), 1);
  EXPECT_EQ(sb_HasSample(nullptr, "x"), 1);
  EXPECT_EQ(sb_LoadEntry(bank, ch->entry), 0);
  EXPECT_EQ(sb_StartSample(ch, 1, 100), 0);
  EXPECT_EQ(sb_ResumeSample(ch), 0);
  sb_StopSample(ch, 1);
  sb_SetVolume(ch, 5);
  sb_Update();
  EXPECT_EQ(sb_BytesUsed(), 0);
}

TEST_F(SampleBanks, InitTakesOneHandlePerChannelAndStaysOpenWhenShort) {
  // 49 channels on a layer that hands out 48 handles an output.
  EXPECT_EQ(sb_Init(0, 49, 2, 16, 44100), -1);
  EXPECT_EQ(sb_IsOpen(), 1);
  EXPECT_EQ(sb_Budget(), SB_DEFAULT_BUDGET);
  ASSERT_EQ(sb_ChannelCount(), 49);
  for (int i = 0; i < 48; ++i) EXPECT_NE(sb_GetChannel(i)->handle, nullptr) << i;
  sb_channel* last = sb_GetChannel(48);
  EXPECT_EQ(last->handle, nullptr);
  EXPECT_EQ(sb_IsPlaying(last), 0);
  EXPECT_EQ(sb_Init(0, 4, 2, 16, 44100), -1);  // already open
  sb_Exit();
  EXPECT_EQ(sb_IsOpen(), 0);

  // No output left to open: refused, still closed.
  std::vector<sfx_output*> outputs;
  // Takes up the outputs the layer has, so sb_Init cannot get its own. The same init succeeds once
  // they are closed, which shows that the refused call left nothing behind.
  for (int i = 0; i < SFX_MAX_OUTPUTS; ++i) {
    sfx_output* o = nullptr;
    ASSERT_EQ(sfx_OpenDigOutput(&o, 2, 16, 44100), 0);
    outputs.push_back(o);
  }
  EXPECT_EQ(sb_Init(10000000, 48, 2, 16, 44100), -1);
  EXPECT_EQ(sb_IsOpen(), 0);
  for (sfx_output* o : outputs) sfx_CloseDigOutput(o);
  EXPECT_EQ(sb_Init(10000000, 48, 2, 16, 44100), 0);
  EXPECT_EQ(sb_Budget(), 10000000);
}

TEST_F(SampleBanks, FreeChannelsAreTheOldestStartedThatNeitherPlayNorAreReserved) {
  Open(0, 3);
  WriteFile("b.sbf", BankBytes("B", ThreeSounds()));
  ASSERT_NE(sb_LoadSampleBank("b.sbf", 1), nullptr);
  sb_channel* c0 = sb_GetChannel(0);
  sb_channel* c1 = sb_GetChannel(1);
  sb_channel* c2 = sb_GetChannel(2);

  // Equal starts: the lowest index.
  Ticks(1);
  EXPECT_EQ(sb_PlaySample(nullptr, "Klick_s", 0, 63, 127, 0, 0), c0);
  // The tick gives the next start a later time, so c0, c1 and c2 end up with different ages.
  Ticks(1);
  EXPECT_EQ(sb_PlaySample(nullptr, "Klick_s", 0, 63, 127, 0, 0), c1);
  Ticks(1);
  EXPECT_EQ(sb_PlaySample(nullptr, "Klick_s", 0, 63, 127, 0, 0), c2);
  EXPECT_EQ(sb_PlaySample(nullptr, "Klick_s", 1, 63, 127, 0, 0), nullptr);  // all play

  // Ended in the reverse of their starting order. That c1 is picked next shows that the start time
  // decides, not which channel fell silent first.
  Finish(c2);
  Finish(c1);
  EXPECT_EQ(sb_PrepareSample(nullptr, "Glocke_s"), c1);  // older start than c2
  // A prepared channel gets full volume, centre pan and a single pass, whatever its last sound
  // used.
  EXPECT_EQ(c1->volume, 127);
  EXPECT_EQ(c1->pan, 63);
  EXPECT_EQ(c1->loops, 1);
  EXPECT_FALSE(Plays(c1));
  EXPECT_EQ(sb_PrepareSample(nullptr, "Unbekannt"), nullptr);

  // Every channel reserved: nothing is handed out and nothing plays.
  Finish(c0);
  for (sb_channel* c : {c0, c1, c2}) EXPECT_EQ(sb_LockChannel(c, 1), c);
  EXPECT_EQ(sb_PlaySample(nullptr, "Klick_s", 1, 63, 127, 0, 0), nullptr);
  EXPECT_EQ(sb_PrepareSample(nullptr, "Klick_s"), nullptr);
  for (sb_channel* c : {c0, c1, c2}) EXPECT_FALSE(Plays(c));
  // With c2 the one channel not reserved, the next sound can go nowhere else.
  sb_LockChannel(c2, 0);
  EXPECT_EQ(sb_PlaySample(nullptr, "Klick_s", 1, 63, 127, 0, 0), c2);
}

TEST_F(SampleBanks, VariationsByIndexOrDrawnWithTheGameGenerator) {
  Open();
  WriteFile("v.sbf", BankBytes("V", ThreeSounds()));
  Samplebank* bank = sb_LoadSampleBank("v.sbf", 0);
  ASSERT_NE(bank, nullptr);
  sb_entry* set = &bank->entries[2];

  // Bad indexes and single samples give no channel.
  EXPECT_EQ(sb_PrepareSampleAt(nullptr, "Stimme", 3), nullptr);
  EXPECT_EQ(sb_PrepareSampleAt(nullptr, "Stimme", -1), nullptr);
  EXPECT_EQ(sb_PrepareSampleAt(bank, "Klick_s", 0), nullptr);
  EXPECT_EQ(sb_PrepareSampleAt(bank, "Fehlt", 0), nullptr);
  // A bad index is refused only after the set has been loaded, because the number of variations is
  // not in the entry table.
  EXPECT_NE(set->data, nullptr);  // loaded to learn the count

  sb_channel* ch = sb_PrepareSampleAt(nullptr, "Stimme", 2);
  ASSERT_NE(ch, nullptr);
  EXPECT_NE(ch->flags & SB_FIXED_VARIATION, 0u);
  EXPECT_FALSE(Plays(ch));
  // Starting again must keep the chosen variation. Random draws would hit index 2 three times
  // running in just one of 27 cases.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(sb_StartSample(ch, 0, 0), 0);
    EXPECT_EQ(ch->playing, &set->data->images[2]);
    Finish(ch);
  }

  // Without an index each start draws rand() % count; two draws may agree.
  unsigned seed = 1;
  for (;; ++seed) {
    pl_srand(seed);
    const int a = pl_rand() % 3;
    if (pl_rand() % 3 == a) break;
  }
  // Seeded twice: once to work out the expected draw, once to put the generator back so that the
  // start takes that same draw. Another pl_rand call in between would shift the result.
  pl_srand(seed);
  const int first = pl_rand() % 3;
  pl_srand(seed);
  sb_channel* r = sb_PlaySample(bank, "Stimme", 1, 63, 127, 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->playing, &set->data->images[first]);
  Finish(r);
  // No new seed here, so this start takes the second draw, which the search made equal to the
  // first.
  sb_channel* again = sb_PlaySample(bank, "Stimme", 1, 63, 127, 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->playing, &set->data->images[first]);
}

TEST_F(SampleBanks, RepeatDelayPlaysTheLoopCountWithTheDelayBetween) {
  Open();
  WriteFile("r.sbf", BankBytes("R", ThreeSounds()));
  ASSERT_NE(sb_LoadSampleBank("r.sbf", 1), nullptr);
  const int delay = 500;

  // Steps the clock frame by frame; each time the channel plays, notes the
  // start and lets the sample come to its end.
  auto run = [&](sb_channel* ch, int frames, std::vector<uint32_t>* starts) {
    // The order counts: the clock moves, sb_Update may restart the channel, and then the state is
    // read. Ending the sample at once means that a later frame which finds it playing has seen a
    // new start.
    for (int i = 0; i < frames; ++i) {
      Ticks(1);
      sb_Update();
      if (Plays(ch)) {
        starts->push_back(sb_Now());
        Finish(ch);
      }
    }
  };

  Ticks(1);
  sb_channel* ch = sb_PlaySample(nullptr, "Klick_s", 3, 63, 127, 0, delay);
  ASSERT_NE(ch, nullptr);
  ASSERT_TRUE(Plays(ch));
  // The first start happens in the call above, outside run, so it is noted by hand.
  std::vector<uint32_t> starts = {sb_Now()};
  Finish(ch);
  // The 600 frames go on after the third start, so a fourth one would be caught by the exact count
  // below.
  run(ch, 600, &starts);
  ASSERT_EQ(starts.size(), 3u);
  // Samples end in the frame they start in, so the distance between starts is the wait alone, and
  // it must be longer than the delay.
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_GT(starts[i] - starts[i - 1], static_cast<uint32_t>(delay));

  // Loop count 0: again and again until stopped.
  sb_channel* endless = sb_PlaySample(nullptr, "Glocke_s", 0, 63, 127, 0, delay);
  ASSERT_NE(endless, nullptr);
  Finish(endless);
  std::vector<uint32_t> more;
  run(endless, 400, &more);
  EXPECT_GE(more.size(), 5u);
  sb_StopSample(endless, 0);
  EXPECT_NE(endless->flags & SB_STOPPED, 0u);
  // run appends to the list, so the old starts must go before silence can be checked.
  more.clear();
  run(endless, 400, &more);
  EXPECT_TRUE(more.empty());

  // A stop with a fade while waiting ends the repeats too.
  sb_channel* faded = sb_PlaySample(nullptr, "Glocke_s", 0, 63, 127, 0, delay);
  ASSERT_NE(faded, nullptr);
  Finish(faded);
  // The channel is waiting, not sounding, so there is nothing to fade. The stop must still cancel
  // the next repeat.
  sb_StopSample(faded, 1);
  more.clear();
  run(faded, 400, &more);
  EXPECT_TRUE(more.empty());
}

TEST_F(SampleBanks, FadesAreLinearOverThreeSeconds) {
  Open();
  WriteFile("f.sbf", BankBytes("F", ThreeSounds()));
  ASSERT_NE(sb_LoadSampleBank("f.sbf", 1), nullptr);
  Ticks(1);

  sb_channel* out = sb_PlaySample(nullptr, "Klick_s", 0, 63, 100, 0, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->applied_volume, 100);
  sb_StopSample(out, 1);
  const uint32_t begin = sb_Now();
  int last = 100;
  for (;;) {
    Ticks(1);
    sb_Update();
    const uint32_t elapsed = sb_Now() - begin;
    // Leaves before the checks, because at the full fade time the sample is already stopped and
    // would fail them.
    if (elapsed >= SB_FADE_MS) break;
    ASSERT_TRUE(Plays(out)) << elapsed;
    // Whole-number arithmetic that rounds down. After 1000 ms of a fade from 100 the volume is
    // 2000 * 100 / 3000 = 66.
    EXPECT_EQ(out->applied_volume, static_cast<int>((SB_FADE_MS - elapsed) * 100 / SB_FADE_MS)) << elapsed;
    EXPECT_LE(out->applied_volume, last);
    last = out->applied_volume;
  }
  // The last step before the end must be nearly silent. A value of 1 or less means that fewer than
  // 60 ms of the fade were left, so the stop is not heard as a cut.
  EXPECT_LE(last, 1);
  EXPECT_FALSE(Plays(out));
  EXPECT_EQ(out->flags & (SB_FADING_IN | SB_FADING_OUT), 0u);
  EXPECT_NE(out->flags & SB_STOPPED, 0u);

  // The fade-in flag starts the sample at volume 0. The 90 is the target: after 1000 ms the volume
  // is 1000 * 90 / 3000 = 30.
  sb_channel* in = sb_PlaySample(nullptr, "Glocke_s", 0, 63, 90, 1, 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->applied_volume, 0);
  const uint32_t start = sb_Now();
  for (;;) {
    Ticks(1);
    sb_Update();
    const uint32_t elapsed = sb_Now() - start;
    if (elapsed >= SB_FADE_MS) break;
    EXPECT_EQ(in->applied_volume, static_cast<int>(elapsed * 90 / SB_FADE_MS)) << elapsed;
  }
  EXPECT_EQ(in->applied_volume, 90);
  EXPECT_TRUE(Plays(in));
  EXPECT_EQ(in->flags & (SB_FADING_IN | SB_FADING_OUT), 0u);
}

TEST_F(SampleBanks, BudgetEvictsTheLeastRecentlyUsedUnlessItPlaysOrIsReserved) {
  const std::string img = Wav(1000);
  // 1000 frames make an image of 2044 bytes, so a loaded block counts as 2056.
  const int64_t block = static_cast<int64_t>(img.size()) + 12;
  std::vector<Sound> sounds = {{"A", 1, {img}}, {"B", 1, {img}}, {"C", 1, {img}}};
  // The 10 spare bytes let two blocks fit without touching the limit, while a third is far too big
  // for what is left.
  const int64_t budget = BankCost(3) + 2 * block + 10;  // room for two blocks
  Open(static_cast<int>(budget));
  WriteFile("lru.sbf", BankBytes("LRU", sounds));
  Samplebank* bank = sb_LoadSampleBank("lru.sbf", 0);
  ASSERT_NE(bank, nullptr);
  sb_entry* a = &bank->entries[0];
  sb_entry* b = &bank->entries[1];
  sb_entry* c = &bank->entries[2];

  struct Case {
    const char* what;
    int hold;  // 0 A idle, 1 A plays, 2 A reserved
    bool evicted;
  };
  for (const Case& k : {Case{"idle", 0, true}, Case{"playing", 1, false}, Case{"reserved", 2, false}}) {
    SCOPED_TRACE(k.what);
    // Start over with nothing loaded and nothing reserved.
    sb_UnloadAll();
    // Reservations outlive the unloading of banks, so the one made by a "reserved" case would
    // otherwise carry over.
    for (int i = 0; i < sb_ChannelCount(); ++i) sb_LockChannel(sb_GetChannel(i), 0);
    bank = sb_LoadSampleBank("lru.sbf", 0);
    ASSERT_NE(bank, nullptr);
    // The reload made a new bank, so pointers into the old entry table must be replaced.
    a = &bank->entries[0], b = &bank->entries[1], c = &bank->entries[2];

    Ticks(1);
    // Loop count 0 keeps A sounding until it is ended, which the "playing" case relies on. The
    // tick before and the tick after make this use older than that of B.
    sb_channel* ca = sb_PlaySample(bank, "A", 0, 63, 127, 0, 0);  // oldest use
    ASSERT_NE(ca, nullptr);
    Ticks(1);
    sb_channel* cb = sb_PlaySample(bank, "B", 1, 63, 127, 0, 0);
    ASSERT_NE(cb, nullptr);
    Finish(cb);
    if (k.hold != 1) Finish(ca);
    if (k.hold == 2) sb_LockChannel(ca, 1);
    ASSERT_EQ(sb_BytesUsed(), BankCost(3) + 2 * block);

    Ticks(1);
    sb_channel* cc = sb_PlaySample(bank, "C", 1, 63, 127, 0, 0);
    ASSERT_NE(cc, nullptr);
    // If C were given A's channel, ca->entry would change through reuse, and the checks below
    // would say nothing about eviction.
    ASSERT_NE(cc, ca);
    EXPECT_TRUE(Plays(cc));
    ASSERT_NE(c->data, nullptr);
    EXPECT_NE(b->data, nullptr);  // never B: only the oldest is looked at
    if (k.evicted) {
      EXPECT_EQ(a->data, nullptr);
      EXPECT_EQ(ca->entry, nullptr);
      // One block went out and one of equal size came in, so the total is what it was before C.
      EXPECT_EQ(sb_BytesUsed(), BankCost(3) + 2 * block);
    } else {
      // Over the budget with nothing evictable: a single sample loads anyway.
      EXPECT_NE(a->data, nullptr);
      EXPECT_EQ(ca->entry, a);
      EXPECT_EQ(sb_BytesUsed(), BankCost(3) + 3 * block);
      EXPECT_GT(sb_BytesUsed(), sb_Budget());
    }
  }
}

TEST_F(SampleBanks, ASetOverTheBudgetLoadsButReportsFailure) {
  const std::string img = Wav(1000);
  std::vector<Sound> sounds = {{"A", 1, {img}}, {"Set", 2, {img, img}}};
  // The budget leaves 100 bytes for data, less than either entry needs. A still loads, as a single
  // sample does when nothing can be evicted.
  Open(static_cast<int>(BankCost(2) + 100));
  WriteFile("set.sbf", BankBytes("S", sounds));
  Samplebank* bank = sb_LoadSampleBank("set.sbf", 0);
  ASSERT_NE(bank, nullptr);
  sb_channel* ca = sb_PlaySample(bank, "A", 0, 63, 127, 0, 0);  // keeps A from eviction
  ASSERT_TRUE(ca && Plays(ca));
  sb_channel* cs = sb_PlaySample(bank, "Set", 1, 63, 127, 0, 0);
  ASSERT_NE(cs, nullptr);  // the channel comes back although its start failed
  EXPECT_FALSE(Plays(cs));
  ASSERT_NE(bank->entries[1].data, nullptr);
  EXPECT_EQ(sb_BytesUsed(), BankCost(2) + DataCost(&bank->entries[0]) + DataCost(&bank->entries[1]));
  // The earlier play failed over the budget but left the set in memory. This start needs no
  // loading, so the budget does not stop it.
  EXPECT_EQ(sb_StartSample(cs, 0, 0), 0);  // loaded now: it plays
  EXPECT_TRUE(Plays(cs));
}

// ---- Broken banks -----------------------------------------------------------

struct BadBank {
  const char* what;
  // Builds the bytes afresh for its case, so the damage of one case cannot reach the next.
  std::string (*make)();
};

// Has one entry of either kind, so the fields of both data layouts can be damaged. Entry 0 is the
// single sample, entry 1 a set of two.
std::string Good() { return BankBytes("Gut", {{"Eins_s", 1, {Wav(100)}}, {"Satz", 2, {Wav(50), Wav(60)}}}); }
// Byte offset of an entry record. The data offset is its first field.
size_t Rec(int i) { return SBF_HEADER_SIZE + SBF_ENTRY_SIZE * i; }
// Reads an entry's data offset back in the byte order of the machine, so it agrees with Put32 on a
// little-endian one. Copying avoids an unaligned read.
int32_t DataAt(const std::string& b, int i) {
  int32_t v;
  std::memcpy(&v, &b[Rec(i)], 4);
  return v;
}

// Offsets are from the start of an entry's data: +4 is a single sample's image size, +0 a set's
// variation count, +8 its total size. The large values also test the arithmetic: 0x10000000
// variations of 12 bytes, or 0x7FFFFFFF added to an offset, do not fit a signed 32-bit number. A
// set size of 12 is too small for two variations, whose table alone takes 24.
const BadBank kBadBanks[] = {
    {"empty file", [] { return std::string(); }},
    {"shorter than its header", [] { return Good().substr(0, 200); }},
    {"negative count", [] { auto b = Good(); Put32(b, SBF_HEADER_COUNT, -1); return b; }},
    {"count past the end", [] { auto b = Good(); Put32(b, SBF_HEADER_COUNT, 0x01000000); return b; }},
    {"entry table cut short", [] { return Good().substr(0, Rec(1) + 30); }},
    {"data offset past the end", [] { auto b = Good(); Put32(b, Rec(0), static_cast<int32_t>(b.size())); return b; }},
    {"negative data offset", [] { auto b = Good(); Put32(b, Rec(1), -4); return b; }},
    {"image size past the end", [] { auto b = Good(); Put32(b, DataAt(b, 0) + 4, 0x7FFFFFF0); return b; }},
    {"negative image size", [] { auto b = Good(); Put32(b, DataAt(b, 0) + 4, -12); return b; }},
    {"no variations", [] { auto b = Good(); Put32(b, DataAt(b, 1), 0); return b; }},
    {"variation count past the end", [] { auto b = Good(); Put32(b, DataAt(b, 1), 0x10000000); return b; }},
    {"set size below its table", [] { auto b = Good(); Put32(b, DataAt(b, 1) + 8, 12); return b; }},
    {"set size past the end", [] { auto b = Good(); Put32(b, DataAt(b, 1) + 8, 0x7FFFFFFF); return b; }},
    {"truncated data", [] { auto b = Good(); return b.substr(0, b.size() - 1); }},
    {"name without terminator",
     [] { auto b = Good(); std::memset(&b[Rec(1) + SBF_ENTRY_NAME], 'x', SB_NAME_SIZE); return b; }},
};

TEST_F(SampleBanks, BrokenBanksAreRefusedWholeAndReported) {
  Open();
  WriteFile("good.sbf", Good());
  // A loaded bank gives the byte, block and list checks something to lose: a refused load must not
  // disturb it.
  Samplebank* good = sb_LoadSampleBank("good.sbf", 1);
  ASSERT_NE(good, nullptr);
  ASSERT_TRUE(g_messages.empty());
  const int64_t used = sb_BytesUsed();
  const int blocks = Blocks();
  int n = 0;
  for (const BadBank& k : kBadBanks) {
    SCOPED_TRACE(k.what);
    g_messages.clear();
    // A new name for each case, so the report can be matched to its own file.
    const std::string file = "bad" + std::to_string(n++) + ".sbf";
    WriteFile(file, k.make());
    EXPECT_EQ(sb_LoadSampleBank(file.c_str(), 1), nullptr);
    // Exactly one report, although the damage might be noticed in more than one place.
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_NE(g_messages[0].find(file), std::string::npos) << g_messages[0];
    EXPECT_EQ(sb_BytesUsed(), used);
    EXPECT_EQ(Blocks(), blocks);
    EXPECT_EQ(sb_FirstBank(), good);
    EXPECT_EQ(good->next, nullptr);
  }

  // A missing bank is only a null; a name that leaves the folder is reported.
  g_messages.clear();
  EXPECT_EQ(sb_LoadSampleBank("fehlt.sbf", 0), nullptr);
  EXPECT_TRUE(g_messages.empty());
  // The message is what separates this refusal from a file that is merely missing, since both give
  // null.
  EXPECT_EQ(sb_LoadSampleBank("../good.sbf", 0), nullptr);
  EXPECT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(sb_BytesUsed(), used);
}

TEST_F(SampleBanks, EntryDataThatCannotBeReadStaysUnloadedAndDoesNotPlay) {
  Open();
  std::string b = BankBytes("E", {{"Satz", 2, {Wav(50), Wav(60)}},
                                  {"Format", 1, {Wav(80)}, 3},
                                  {"Art", 1, {Wav(80)}},
                                  {"Spaeter", 1, {Wav(90)}}});
  // Skips the 12-byte head and the first table record to reach the size field of the second
  // record. The set's total size stays correct, so the bank loads, and the fault shows when the
  // entry itself is read.
  Put32(b, DataAt(b, 0) + 12 + 12 + 4, 5000);  // second variation runs past the set's data
  b[Rec(2) + SBF_ENTRY_KIND] = 7;               // a kind that never loads
  WriteFile("e.sbf", b);
  Samplebank* bank = sb_LoadSampleBank("e.sbf", 0);
  ASSERT_NE(bank, nullptr);
  EXPECT_TRUE(g_messages.empty());
  const int64_t used = sb_BytesUsed();
  const int blocks = Blocks();

  EXPECT_EQ(sb_LoadEntry(bank, &bank->entries[0]), -1);
  EXPECT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(bank->entries[0].data, nullptr);
  // A channel comes back even though the data could not be read, so a non-null result does not
  // mean that something sounds.
  sb_channel* ch = sb_PlaySample(bank, "Satz", 1, 63, 127, 0, 0);
  ASSERT_NE(ch, nullptr);
  EXPECT_FALSE(Plays(ch));
  EXPECT_EQ(sb_StartSample(ch, 0, 0), -1);

  // An image of an unknown format loads but does not start; nor does an unknown kind.
  EXPECT_EQ(sb_LoadEntry(bank, &bank->entries[1]), 0);
  ch = sb_PrepareSample(bank, "Format");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(sb_StartSample(ch, 0, 0), -1);
  EXPECT_FALSE(Plays(ch));
  EXPECT_EQ(sb_LoadEntry(bank, &bank->entries[2]), -1);
  ch = sb_PrepareSample(bank, "Art");
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(sb_StartSample(ch, 0, 0), -1);

  // The file is cut short after the bank was loaded.
  WriteFile("e.sbf", b.substr(0, b.size() - 10));
  g_messages.clear();
  EXPECT_EQ(sb_LoadEntry(bank, &bank->entries[3]), -1);
  EXPECT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(bank->entries[3].data, nullptr);
  EXPECT_EQ(sb_BytesUsed(), used + DataCost(&bank->entries[1]));
  // Of the four entries one loaded, and its data takes a single block. The failed ones left none.
  EXPECT_EQ(Blocks(), blocks + 1);
}

// ---- The sample set and the tools ------------------------------------------

TEST_F(SampleBanks, TheSampleSetPlaysTheGamesSounds) {
  // 48 channels match the handle limit from SetUp, so each one gets a handle.
  Open(10000000, 48);
  // Replaces the path that Open has set, so the bank names below are looked up in the data set.
  sb_SetSoundPath(zt_GameData("/game/sfx").c_str());  // a separator is added
  Samplebank* sys = sb_LoadSampleBank("system.sbf", 0);
  ASSERT_NE(sys, nullptr);
  EXPECT_STREQ(sys->name, "system");
  for (const char* name : {"MausclickLinks_s_01", "MausclickRechts_s_01", "NeueMessage_s_01", "NeuesGebaeude_s",
                           "NeuesUpgrade_s", "RollenKurz_s_01", "EigenesGebaeudeBetreten_s",
                           "FremdesGeschaeftBetreten_s", "GebaeudeVerlassen_s"}) {
    SCOPED_TRACE(name);
    // None of these is ended, so each name takes another channel and they sound together.
    sb_channel* ch = sb_PlaySample(nullptr, name, 1, 63, 127, 0, 0);
    ASSERT_NE(ch, nullptr);
    EXPECT_TRUE(Plays(ch));
  }
  Samplebank* carts = sb_LoadSampleBank("objekte\\Transporter.sbf", 0);
  ASSERT_NE(carts, nullptr);
  sb_channel* cart = sb_PlaySample(carts, "Karrenrumpeln_r", 0, 63, 127, 1, 0);
  ASSERT_NE(cart, nullptr);
  EXPECT_TRUE(Plays(cart));
  ASSERT_NE(sb_LoadSampleBank("objekte\\TuerenUndRaeume.sbf", 0), nullptr);
  EXPECT_NE(sb_PlaySample(nullptr, "RaumWechseln_s", 1, 63, 127, 0, 0), nullptr);

  Samplebank* books = sb_LoadSampleBank("OBJEKTE\\Buecher.sbf", 1);  // found without regard to case
  ASSERT_NE(books, nullptr);
  EXPECT_EQ(sb_HasSample(books, "Umblaettern_s"), 1);
  for (int i = 0; i < 3; ++i) {
    sb_channel* ch = sb_PrepareSampleAt(books, "Umblaettern_s", i);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(sb_StartSample(ch, 0, 0), 0);
    EXPECT_TRUE(Plays(ch));
  }
  EXPECT_EQ(sb_PrepareSampleAt(books, "Umblaettern_s", 3), nullptr);
  for (const char* name : {"Aufklappen_s", "Zuklappen_s"}) EXPECT_NE(sb_FindEntry(books, name), nullptr);
  EXPECT_TRUE(g_messages.empty());
}

int Shell(const std::string& command) {
  // Sends the tool's output away, so the exit code is what a test learns from it.
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  // A command that ended by a signal, or could not be started by system at all, gives -1 and so
  // cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
// Quotes a path for the shell so that spaces survive. The text itself must not contain a single
// quote.
std::string Q(const std::string& s) { return "'" + s + "'"; }

TEST_F(SampleBanks, SbfpackWritesWhatTheLoaderReads) {
  const std::string pack = Q(zt_Tool("sbfpack")), wavgen = Q(zt_Tool("wavgen"));
  // Clears what an earlier run left, so an old bank cannot pass for one packed now, and the check
  // that no bad.sbf exists starts from nothing.
  for (const char* d : {"src", "out", "bad"}) fs::remove_all(d);
  ASSERT_EQ(Shell(wavgen + " src/a.wav tone 440 120"), 0);
  WriteFile("src/b.wav", Wav(500));
  WriteFile("src/c.wav", Wav(700));
  // The list names the bank, then gives one entry a line: a name with a file, or a name, the word
  // set and its files.
  WriteFile("src/probe.lst", "# a test bank\nbank Probe\nEins_s  a.wav\nSatz set b.wav c.wav a.wav\n");
  ASSERT_EQ(Shell(pack + " src/probe.lst out/probe.sbf"), 0);
  ASSERT_EQ(Shell(pack + " src out/folder.sbf"), 0);
  EXPECT_EQ(Shell(pack + " -l out/probe.sbf"), 0);

  Open();
  Samplebank* bank = sb_LoadSampleBank("out/probe.sbf", 1);
  ASSERT_NE(bank, nullptr);
  EXPECT_STREQ(bank->name, "Probe");
  ASSERT_EQ(bank->count, 2);
  const sb_entry& one = bank->entries[0];
  const sb_entry& set = bank->entries[1];
  EXPECT_STREQ(one.name, "Eins_s");
  EXPECT_EQ(one.kind, SB_KIND_SINGLE);
  EXPECT_STREQ(set.name, "Satz");
  EXPECT_EQ(set.kind, SB_KIND_SET);
  ASSERT_TRUE(one.data && set.data);
  auto image = [](const sb_image& i) { return std::string(reinterpret_cast<const char*>(i.image), i.size); };
  const std::string a = ReadFile("src/a.wav");
  EXPECT_EQ(image(one.data->images[0]), a);
  // The variations keep the order of the list and not of the file names, so a.wav comes third.
  ASSERT_EQ(set.data->count, 3);
  EXPECT_EQ(image(set.data->images[0]), Wav(500));
  EXPECT_EQ(image(set.data->images[1]), Wav(700));
  EXPECT_EQ(image(set.data->images[2]), a);
  sb_channel* ch = sb_PlaySample(bank, "Eins_s", 1, 63, 127, 0, 0);
  ASSERT_NE(ch, nullptr);
  EXPECT_TRUE(Plays(ch));

  Samplebank* folder_bank = sb_LoadSampleBank("out/folder.sbf", 0);
  ASSERT_NE(folder_bank, nullptr);
  // Packed from a folder, the bank takes the folder's name and its entries take the file names
  // without their ending. The count of 3 shows that probe.lst was passed over.
  EXPECT_STREQ(folder_bank->name, "src");
  ASSERT_EQ(folder_bank->count, 3);
  EXPECT_STREQ(folder_bank->entries[2].name, "c");

  // Lists it cannot pack: nothing is written.
  struct Refused {
    const char* what;
    const char* list;
  };
  // Names clash without regard to case, as the lookup would not tell them apart. The list bad.lst
  // serves as its own example of a file that exists but is no sound by its name.
  const Refused refused[] = {
      {"twice the same name", "bank X\nEins a.wav\nEINS b.wav\n"},
      {"name too long", "bank X\nAbcdefghijAbcdefghijAbcdefghijAbcdefghijAbcdefghij a.wav\n"},
      {"missing file", "bank X\nEins fehlt.wav\n"},
      {"not a sound by its name", "bank X\nEins bad.lst\n"},
      {"not a sound by its bytes", "bank X\nEins junk.wav\n"},
      {"set without files", "bank X\nEins set\n"},
      {"no bank name", "Eins a.wav\n"},
  };
  WriteFile("bad/junk.wav", "not a wave");
  WriteFile("bad/a.wav", Wav(10));
  WriteFile("bad/b.wav", Wav(10));
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    WriteFile("bad/bad.lst", r.list);
    // A tool that could not be run would give a nonzero code as well, but the packs asserted above
    // show that it runs, so this is a refusal.
    EXPECT_NE(Shell(pack + " bad/bad.lst out/bad.sbf"), 0);
    EXPECT_FALSE(fs::exists("out/bad.sbf"));
    // A failed pack must not leave its temporary file either.
    EXPECT_FALSE(fs::exists("out/bad.sbf.tmp"));
  }
}

}  // namespace
