// The savegame menus: the slot of each listed savegame, the list over a
// folder of savegames, the network save's checks, answers and writes
// (through the test relay), the header checksum, the thumbnail and the
// slot name's length.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bio.h"
#include "cm.h"
#include "cm_relay.h"
#include "d2_draw.h"
#include "gm.h"
#include "gm_fixture.h"
#include "ls.h"
#include "ls_intern.h"
#include "main_state.h"
#include "menu_save.h"
#include "nt.h"
#include "pl_time.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_panel.h"
#include "io_text.h"
#include "tb.h"
#include "txt.h"
#include "view_display.h"
#include "vfs.h"
#include "vfs_files.h"

namespace {

// The cast to unsigned char comes first because toupper is undefined for a negative char. Tests
// pass listed file names through this, so the case in which the file tree reports a name does not
// matter.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Gives every entry its own slot number and no file, with -1 for its handles. The tests that call
// menu_SaveSlotFor directly need this first; those that call menu_ReadSaveList pass an unset array
// and rely on that call to fill all 16 entries.
void ClearEntries(menu_SaveSlot* e) {
  for (int i = 0; i < MENU_SAVE_SLOTS; ++i) {
    e[i] = menu_SaveSlot{};
    e[i].slot = i;
    e[i].caption = e[i].window = -1;
  }
}

// A savegame header of the current version, written as its bytes lie in a file.
bool WriteSave(const std::string& path, int slot, uint8_t flags, const char* name) {
  // The buffer is static and keeps the bytes of the last call, so it is cleared before the fields
  // are set. A save written after another one therefore carries nothing over from it.
  static ls_Header h;
  std::memset(&h, 0, sizeof h);
  h.version = LS_VERSION;
  h.flags = flags;
  // This byte is the slot the header asks for, and the listing tests depend on it. It may disagree
  // with the file name on purpose, and values outside the slots, such as 16, go in unchecked.
  h.art = static_cast<uint8_t>(slot);
  h.level = 1;
  h.gebaeude_id = h.objekt_id = -1;
  std::snprintf(h.name, sizeof h.name, "%s", name);
  // The test trees start as an empty root, so callers rely on this open to bring folders such as
  // gamedata/saves into being.
  t_vfs_file* f = vfs_Tfopen(path.c_str(), "wbn", vfs_GetRoot());
  if (!f) return false;
  const bool ok = vfs_fwrite(&h, sizeof h, 1, f) == 1;
  // The close stands first in the condition, so the file is closed even when the write came up
  // short.
  return vfs_fclose(f) >= 0 && ok;
}

// Writes raw bytes for files that are no savegames or are cut short. An empty vector is a valid
// request and leaves a file of length zero.
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  t_vfs_file* f = vfs_Tfopen(path.c_str(), "wbn", vfs_GetRoot());
  if (!f) return false;
  // For an empty vector the write is skipped, since data() may then be null, and the creation of
  // the file alone counts as success.
  const bool ok = b.empty() || vfs_fwrite(b.data(), 1, b.size(), f) == static_cast<long>(b.size());
  return vfs_fclose(f) >= 0 && ok;
}

}  // namespace

// ---- slots ----------------------------------------------------------------------

TEST(MenuSaveSlots, BaseNameAndHeaderSlotPlaceAFile) {
  // The two reserved names win over the header in any mix of case: quicksave with header slot 7
  // still lands in 1. Every other name goes by the header, which may give 2 to 15; 0 and 1 are
  // refused to it, as are -1, 16 and 200.
  const struct {
    const char* name;
    int header_slot;
    int slot;
  } cases[] = {
      {"quicksave", 7, 1},  {"QuickSave", -1, 1},  {"QUICKSAVE", 1, 1},     {"qUICKsAVE", 15, 1},
      {"autosave", 9, 0},   {"AutoSave", 0, 0},    {"ZARNE_SAVEGAME_4", 4, 4}, {"other", 15, 15},
      {"other", 2, 2},      {"other", 0, -1},      {"other", 1, -1},       {"other", -1, -1},
      {"other", 16, -1},    {"other", 200, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.header_slot));
    menu_SaveSlot e[MENU_SAVE_SLOTS];
    // Each case starts from blank entries, so a slot filled by an earlier row cannot influence a
    // later one.
    ClearEntries(e);
    menu_File f{};
    std::snprintf(f.name, sizeof f.name, "%s", c.name);
    std::snprintf(f.path, sizeof f.path, "gamedata/saves/%s.SAV", c.name);
    EXPECT_EQ(menu_SaveSlotFor(MENU_SAVE_SLOTS, e, c.header_slot, &f), c.slot);
    if (c.slot >= 0) {
      EXPECT_STREQ(e[c.slot].file.name, c.name);
      EXPECT_EQ(e[c.slot].slot, c.slot);
    }
  }
}

TEST(MenuSaveSlots, ATakenSlotTakesNoSecondFile) {
  menu_SaveSlot e[MENU_SAVE_SLOTS];
  ClearEntries(e);
  menu_File a{}, b{};
  std::snprintf(a.name, sizeof a.name, "first");
  std::snprintf(b.name, sizeof b.name, "second");
  ASSERT_EQ(menu_SaveSlotFor(MENU_SAVE_SLOTS, e, 5, &a), 5);
  // The test marks the slot itself after the first placement. The second file must then get -1,
  // and the entry must still name the first file.
  e[5].occupied = 1;
  EXPECT_EQ(menu_SaveSlotFor(MENU_SAVE_SLOTS, e, 5, &b), -1);
  EXPECT_STREQ(e[5].file.name, "first");
  // A capacity below the slot lists nothing there.
  ClearEntries(e);
  EXPECT_EQ(menu_SaveSlotFor(4, e, 5, &a), -1);
}

TEST(MenuSaveSlots, OnlyThePlayersSlotsAreChosenInTheSaveMenus) {
  // Runs one step past both ends, from -1 to 16. Slots 0 and 1 belong to the autosave and the
  // quicksave and are refused, with the same answer for a network game and a local one.
  for (int network = 0; network < 2; ++network)
    for (int s = -1; s <= MENU_SAVE_SLOTS; ++s) EXPECT_EQ(menu_SlotChoosable(s, network), s >= 2 && s <= 15) << s;
}

TEST(MenuSaveSlots, NetworkSaveNamesNameASlotOrNothing) {
  // The whole base name has to match the form written for a slot. A leading zero as in 03, a sign,
  // a missing number, or a path part before or after it gives -1, and so do 0 and 1, which have
  // names of their own.
  const struct {
    const char* base;
    int slot;
  } cases[] = {
      {"AUTOSAVE", 0},           {"QUICKSAVE", 1},           {"ZARNE_SAVEGAME_2", 2},  {"ZARNE_SAVEGAME_15", 15},
      {"ZARNE_SAVEGAME_16", -1}, {"ZARNE_SAVEGAME_0", -1},   {"ZARNE_SAVEGAME_1", -1}, {"ZARNE_SAVEGAME_-1", -1},
      {"ZARNE_SAVEGAME_03", -1}, {"ZARNE_SAVEGAME_", -1},    {"ZARNE_SAVEGAME_99", -1}, {"../ZARNE_SAVEGAME_3", -1},
      {"ZARNE_SAVEGAME_3/..", -1}, {"x\\ZARNE_SAVEGAME_3", -1}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(menu_SlotOfSaveName(c.base), c.slot) << c.base;
  EXPECT_EQ(menu_SlotOfSaveName(nullptr), -1);
}

TEST(MenuSaveThumbnail, TheCropLeavesOutTheBarsAndTheRightEdge) {
  // The rectangles are left, top, right, bottom. The bars take 64 rows at the top and bottom and
  // the edge 160 columns at the right, whatever the resolution: 800 x 600 gives 800 - 160 = 640
  // and 600 - 64 = 536.
  const struct {
    int w, h;
    int rect[4];
  } cases[] = {{800, 600, {0, 64, 640, 536}}, {1024, 768, {0, 64, 864, 704}}, {1152, 864, {0, 64, 992, 800}}};
  for (const auto& c : cases) {
    int r[4];
    menu_ThumbnailRect(c.w, c.h, r);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], c.rect[i]) << c.w << " " << i;
  }
}

TEST(MenuSaveThumbnail, BufferAndHeaderBytesConvertBothWays) {
  static uint8_t rgb[MENU_THUMB_H][MENU_THUMB_W][3];
  static uint16_t thumb[MENU_THUMB_H * MENU_THUMB_W];
  // The sum reaches 119 * 977 + 159 * 131 = 137092 and wraps in 16 bits, which spreads the values
  // over all three colour channels instead of staying in the low bits.
  for (int y = 0; y < MENU_THUMB_H; ++y)
    for (int x = 0; x < MENU_THUMB_W; ++x) thumb[y * MENU_THUMB_W + x] = static_cast<uint16_t>(y * 977 + x * 131);
  menu_ThumbnailToRgb(thumb, rgb);
  // Full scale stays full scale.
  thumb[0] = 0xFFFF;
  // Converted a second time because the first pixel changed after the first call. A plain shift
  // would turn the five-bit 31 into 248, so the expected 255 shows that the channels are scaled to
  // the full range.
  menu_ThumbnailToRgb(thumb, rgb);
  EXPECT_EQ(rgb[0][0][0], 255);
  EXPECT_EQ(rgb[0][0][1], 255);
  EXPECT_EQ(rgb[0][0][2], 255);
  static uint16_t back[MENU_THUMB_H * MENU_THUMB_W];
  menu_RgbToThumbnail(rgb, back);
  // Widening to eight bits and narrowing again must give back the same 16 bits for every pixel,
  // otherwise a preview would drift each time it is converted.
  EXPECT_EQ(std::memcmp(thumb, back, sizeof back), 0);
}

// ---- a folder of savegames -----------------------------------------------------

class MenuSaveFolder : public GmTest {
 protected:
  void SetUp() override {
    // Errors are opened before the base fixture and the file tree, and TearDown closes the three
    // in the opposite order.
    err_Open(vd_NoExit, nullptr, nullptr, 0);
    GmTest::SetUp();
    // A folder of each test's own: tests of the suite may run side by side.
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string root = std::string("tree_") + t->test_suite_name() + "_" + t->name() + "/";
    // Leftovers of an earlier run would change the counts the listing tests expect, so the folder
    // is removed and made anew.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    ASSERT_EQ(vfs_init(root.c_str(), 0), 1);
  }
  void TearDown() override {
    vfs_exit(0);
    GmTest::TearDown();
    err_Close();
  }
};

TEST_F(MenuSaveFolder, EachReadableFullSaveShowsInItsSlot) {
  // Written in this order; listed in the folder's (sorted) order.
  ASSERT_TRUE(WriteSave("gamedata/saves/A_FIRST.SAV", 5, LS_FLAG_SAVE, "first"));
  // Asks for slot 5 as well, but A_FIRST sorts before it and has the slot by then, so this save is
  // not shown.
  ASSERT_TRUE(WriteSave("gamedata/saves/B_SECOND.SAV", 5, LS_FLAG_SAVE, "second"));
  // The name places this one in slot 1, although its header asks for 9.
  ASSERT_TRUE(WriteSave("gamedata/saves/quickSave.sav", 9, LS_FLAG_SAVE, "quick"));
  // Without LS_FLAG_SAVE the file is not a full save and stays out, even though slot 6 is free.
  ASSERT_TRUE(WriteSave("gamedata/saves/NET_CORE.SAV", 6, LS_FLAG_CORE | LS_FLAG_NETWORK, "core only"));
  ASSERT_TRUE(WriteSave("gamedata/saves/NET_FULL.SAV", 7, LS_FLAG_SAVE | LS_FLAG_NETWORK, "network"));
  // Left out for its extension; slot 8 must stay empty.
  ASSERT_TRUE(WriteSave("gamedata/saves/NET_FULL.SRV", 8, LS_FLAG_CORE | LS_FLAG_NETWORK, "server"));
  // Slot 16 lies past the last one. ZERO below fails at the other end, as slot 0 is kept for a
  // file named autosave.
  ASSERT_TRUE(WriteSave("gamedata/saves/HIGH.SAV", 16, LS_FLAG_SAVE, "high"));
  ASSERT_TRUE(WriteSave("gamedata/saves/ZERO.SAV", 0, LS_FLAG_SAVE, "zero"));
  // Three bytes are too few for a header, so the file is skipped and the listing goes on.
  ASSERT_TRUE(WriteBytes("gamedata/saves/BROKEN.SAV", {1, 2, 3}));
  ASSERT_TRUE(WriteSave("gamedata/saves/NOTES.TXT", 3, LS_FLAG_SAVE, "notes"));

  menu_SaveSlot e[MENU_SAVE_SLOTS];
  static ls_Header headers[MENU_SAVE_SLOTS];
  EXPECT_EQ(menu_ReadSaveList("gamedata/saves", e, headers), 3);
  const struct {
    int slot;
    const char* file;
    const char* name;
  } want[] = {{1, "QUICKSAVE", "quick"}, {5, "A_FIRST", "first"}, {7, "NET_FULL", "network"}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.slot);
    EXPECT_EQ(e[w.slot].occupied, 1);
    EXPECT_EQ(Upper(e[w.slot].file.name), w.file);
    EXPECT_STREQ(e[w.slot].name, w.name);
    EXPECT_STREQ(headers[w.slot].name, w.name);
  }
  // Adds up all 16 entries, so a file that landed in a slot not named in the table would be
  // noticed too.
  int occupied = 0;
  for (const menu_SaveSlot& s : e) occupied += s.occupied;
  EXPECT_EQ(occupied, 3);
}

// .SAV files that are no savegames take no slot and do not count toward
// the 16 files the list reads; the 17th readable save is not read.
TEST_F(MenuSaveFolder, OnlyReadableSavesCountTowardTheSixteen) {
  // Counting from 10 keeps every number at two digits, so the sorted order of the names is also
  // their numeric order.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(WriteBytes("gamedata/saves/A_JUNK_" + std::to_string(10 + i) + ".SAV", {}));
  // 16 readable saves, two to each of the slots 2 to 9, with junk between.
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(10 + i);
    // Integer division pairs the saves: i = 0 and 1 ask for slot 2, i = 14 and 15 for slot 9. The
    // first of each pair gets the slot, while the second still uses up one of the 16 reads.
    ASSERT_TRUE(WriteSave("gamedata/saves/B_" + n + ".SAV", 2 + i / 2, LS_FLAG_SAVE, ("save " + n).c_str()));
    ASSERT_TRUE(WriteBytes("gamedata/saves/B_" + n + "_JUNK.SAV", std::vector<uint8_t>(600, 0xA5)));
  }
  // Sorts behind the 16 readable saves and asks for the free slot 12. That slot staying empty
  // shows that the reading stopped before this file.
  ASSERT_TRUE(WriteSave("gamedata/saves/C_LAST.SAV", 12, LS_FLAG_SAVE, "last"));
  menu_SaveSlot e[MENU_SAVE_SLOTS];
  // The result counts slots shown, not files read: 16 saves were read and 8 found a place. The
  // header array may be null when the caller needs just the entries.
  EXPECT_EQ(menu_ReadSaveList("gamedata/saves", e, nullptr), 8);
  for (int s = 0; s < MENU_SAVE_SLOTS; ++s) {
    SCOPED_TRACE(s);
    const bool shown = s >= 2 && s <= 9;
    EXPECT_EQ(e[s].occupied, shown ? 1 : 0);
    if (shown) {
      // The first of each pair is shown: slot 2 has B_10 and slot 9 has B_24.
      EXPECT_EQ(Upper(e[s].file.name), "B_" + std::to_string(10 + 2 * (s - 2)));
    }
  }
}

TEST_F(MenuSaveFolder, ListingTakesTheExtensionInAnyCaseAndStopsAtTheCapacity) {
  // The files end in .Scr while the searches ask for .scr and .SCR. NODOT has no extension and
  // D.SCR.BAK has a different last one, so neither is counted.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(WriteSave("gamedata/cities/C" + std::to_string(i) + ".Scr", 0, 0, ""));
  ASSERT_TRUE(WriteSave("gamedata/cities/NODOT", 0, 0, ""));
  ASSERT_TRUE(WriteSave("gamedata/cities/D.SCR.BAK", 0, 0, ""));
  menu_File files[8];
  ASSERT_EQ(menu_ListFiles("gamedata/cities", ".scr", files, 8), 5);
  EXPECT_EQ(Upper(files[0].name), "C0");
  EXPECT_EQ(Upper(files[0].path), "GAMEDATA/CITIES/C0.SCR");
  // With room for three, the listing stops there and returns 3, not the 5 files that exist. A
  // missing folder is simply an empty list.
  EXPECT_EQ(menu_ListFiles("gamedata/cities", ".SCR", files, 3), 3);
  EXPECT_EQ(menu_ListFiles("gamedata/none", ".SCR", files, 8), 0);
}

TEST_F(MenuSaveFolder, AThumbnailFileFillsTheBufferOnlyWhenWhole) {
  // 57600 bytes are 160 x 120 pixels of three bytes each, the size a thumbnail file must have.
  std::vector<uint8_t> rgb(57600);
  // The second term is the row number, as a row has 480 bytes. Without it every eighth row would
  // repeat, since 8 * 480 * 3 is a multiple of 256, and a picture shifted by eight rows would go
  // unnoticed.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 3 + i / 480);
  ASSERT_TRUE(WriteBytes("gamedata/cities/standard.scr", rgb));
  // Written as gamedata and loaded as Gamedata: the lookup must not depend on case.
  ASSERT_EQ(menu_LoadSaveThumbnail("Gamedata/cities/standard.scr"), 1);
  // Packs the file's red, green and blue bytes into 5, 6 and 5 bits. Pixel (60, 33) starts at byte
  // 28899 with 229, 232, 235, which become 28, 58, 29 and together 0xE75D.
  const auto expect565 = [&](int y, int x) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * 160 + x) * 3];
    return static_cast<uint16_t>((p[0] >> 3) << 11 | (p[1] >> 2) << 5 | p[2] >> 3);
  };
  EXPECT_EQ(menu_Thumbnail[0][0], expect565(0, 0));
  EXPECT_EQ(menu_Thumbnail[119][159], expect565(119, 159));
  EXPECT_EQ(menu_Thumbnail[60][33], expect565(60, 33));
  const uint16_t before = menu_Thumbnail[60][33];
  // One byte short and all 0xFF, so a partial copy would turn pixel (60, 33) into 0xFFFF. The load
  // must fail and leave the earlier picture in the buffer.
  ASSERT_TRUE(WriteBytes("gamedata/cities/short.scr", std::vector<uint8_t>(57599, 0xFF)));
  EXPECT_EQ(menu_LoadSaveThumbnail("gamedata/cities/short.scr"), 0);
  EXPECT_EQ(menu_LoadSaveThumbnail("gamedata/cities/missing.scr"), 0);
  EXPECT_EQ(menu_Thumbnail[60][33], before);
}

// The checksum covers the header's bytes from the version to the room id as
// they lie in the file.
TEST_F(MenuSaveFolder, HeaderChecksumIsTheCrcOfTheFileBytesBeforeTheTable) {
  ls_SaveKind = 4;
  std::snprintf(ls_SaveName, sizeof ls_SaveName, "Abend");
  gm_CurrentTime = GameTime{12, 7, 33, 5};
  // The 64 spare bytes make the length check mean something: the close has to report the bytes
  // written, not the size of the block.
  static uint8_t block[sizeof(ls_Header) + 64];
  t_vfs_file* f = vfs_OpenMemFile(block, sizeof block, "WN");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ls_WriteHeader(f, LS_FLAG_SAVE | LS_FLAG_NETWORK), 1);
  const int n = vfs_fclose(f);
  ASSERT_EQ(n, static_cast<int>(sizeof(ls_Header)));
  // Opened with the length written and not with the block's size, so the reader sees exactly one
  // header.
  t_vfs_file* r = vfs_OpenMemFile(block, static_cast<unsigned>(n), "RN");
  static ls_Header h;
  ASSERT_EQ(ls_ReadHeader(r, &h), 1);
  vfs_fclose(r);
  EXPECT_EQ(menu_HeaderChecksum(&h), bio_crc32(block, 94));
  const uint32_t crc = menu_HeaderChecksum(&h);
  // The table and the picture lie behind the 94 bytes that are summed, so changing them must not
  // change the checksum. The change to objekt_id below lies within them and must.
  h.netz[0] = 12345;
  h.bild[5][5][1] = 77;
  EXPECT_EQ(menu_HeaderChecksum(&h), crc);
  h.objekt_id = 99;
  EXPECT_NE(menu_HeaderChecksum(&h), crc);
}

// The sample data set's saves: the quicksave and two slots; the core-only
// file stays out of the list.
TEST(MenuSaveSample, TheSampleSavesFillSlotsOneToThree) {
  // There is no fixture here, so the test opens errors, memory and files itself and closes them in
  // reverse at its end.
  err_Open(vd_NoExit, nullptr, nullptr, 0);
  m_init(64);
  ASSERT_EQ(vfs_init(zt_GameData("/gfx/").c_str(), 0), 1);
  menu_SaveSlot e[MENU_SAVE_SLOTS];
  static ls_Header headers[MENU_SAVE_SLOTS];
  EXPECT_EQ(menu_ReadSaveList("gamedata/saves", e, headers), 3);
  const struct {
    int slot;
    const char* file;
    const char* name;
  } want[] = {{1, "QUICKSAVE", "Quicksave"}, {2, "ZARNE_SAVEGAME_2", "Erster Winter"}, {3, "ZARNE_SAVEGAME_3", "Markttag"}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.slot);
    EXPECT_EQ(e[w.slot].occupied, 1);
    EXPECT_EQ(Upper(e[w.slot].file.name), w.file);
    EXPECT_STREQ(e[w.slot].name, w.name);
  }
  EXPECT_EQ(e[4].occupied, 0);
  menu_File files[8];
  // This listing goes by the extension alone and does not open the files, hence four files here
  // against three slots filled above.
  EXPECT_EQ(menu_ListFiles("gamedata/saves", ".SAV", files, 8), 4);
  EXPECT_EQ(menu_LoadSaveThumbnail("Gamedata/cities/standard.scr"), 1);
  vfs_exit(0);
  m_shutdown();
  err_Close();
}

// ---- the network save ------------------------------------------------------------

namespace {

// The script and the record of one network save. It is a global because the hooks are plain
// functions with no place for a context; the fixture resets it before each test.
struct NetLog {
  std::vector<std::string> writes;  // "path flags"
  // -1 means that nothing has been written yet.
  int answers_at_first_write = -1;
  int rounds = 0;
  // Answers the other machines send, by command round: (round, id).
  std::vector<std::pair<int, int32_t>> script;
  // Rounds count from 0, so the default of -1 never matches and the connection holds.
  int lose_at = -1;  // round at which the connection goes
};
NetLog g_net;

int RecordWrite(const char* path, const char* name, uint8_t flags) {
  // Noted at the first write alone. The save writes two files, and the question is how many
  // answers were in when it began, not when it ended.
  if (g_net.answers_at_first_write < 0) g_net.answers_at_first_write = menu_CountAnswers(nullptr);
  g_net.writes.push_back(std::string(path) + " " + std::to_string(flags) + " " + name);
  return 1;
}

// Takes the place of the command processing while the save waits. Each call is one round: it files
// the answers due in that round, drops the connection if it is time, and then runs the real
// processing.
void ScriptedRound() {
  const int round = g_net.rounds++;
  for (const auto& [at, id] : g_net.script)
    if (at == round) {
      uint8_t payload[MENU_NETSAVE_PAYLOAD] = {};
      // The made-up checksum contains the sender's id, so the test can read from the table whose
      // answer stands where: 200 gives 0x1000 + 200.
      const int32_t crc = 0x1000 + id;
      // The id fills the first four bytes and the checksum the next four; the rest of the payload
      // stays zero.
      std::memcpy(payload, &id, 4);
      std::memcpy(payload + 4, &crc, 4);
      cm_RequestSysMessage(16, payload, sizeof payload);
    }
  // Set before the commands are processed, so that this round already runs without a connection.
  if (round == g_net.lose_at) nt_ConnectionLost = 1;
  sv_ProcessCommands();
  pl_SleepMs(1);
}

}  // namespace

class MenuNetworkSave : public MenuSaveFolder {
 protected:
  void SetUp() override {
    MenuSaveFolder::SetUp();
    g_net = NetLog{};
    gm_ResetSpieler();
    // The arguments are slot, kind and id. Three humans with the ids 100, 200 and 300 have to
    // answer, while the computer player 400 must not be waited for. The scripts name players by
    // id, not by slot.
    gm_fixture::Person(3, 6, 100);  // this machine's player
    gm_fixture::Person(4, 7, 200);
    gm_fixture::Person(9, 7, 300);
    gm_fixture::Person(10, 5, 400);  // a computer player
    gm_LocalPlayerSlot = 3;
    main_GameMode = GMODE_NETWORK | GMODE_HOST;
    sv_Hooks = sv_FrameHooks{};
    sv_CurrentFlags = 0;
    menu_SaveHk = menu_SaveHooks{};
    // Both hooks are needed: the first records a write instead of saving a game, the second feeds
    // the scripted answers into the wait.
    menu_SaveHk.save_game = RecordWrite;
    menu_SaveHk.process_commands = ScriptedRound;
    std::vector<uint8_t> rgb(57600, 0x80);
    ASSERT_TRUE(WriteBytes("gamedata/cities/standard.scr", rgb));
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    ASSERT_TRUE(relay_.Open());
    // The relay must be open and running before this machine joins it. The session state is
    // cleared after that, so the test begins with no answers counted.
    relay_.Start();
    ASSERT_NE(tb_Open(14, 0), 0);
    ASSERT_TRUE(CmJoinRelay(relay_));
    cm_ResetSessionState();
  }
  void TearDown() override {
    // The relay is left while the game and the file tree still exist; the base fixture closes
    // those last.
    CmLeaveRelay(relay_);
    nt_ConnectionLost = 0;
    menu_SaveHk = menu_SaveHooks{};
    main_GameMode = 0;
    gm_LocalPlayerSlot = -1;
    MenuSaveFolder::TearDown();
  }
  CmRelay relay_;
};

TEST_F(MenuNetworkSave, ThreeHumansAnswerBeforeTheGameIsWritten) {
  // This machine gives the first answer itself, and the other two come in rounds 3 and 6. Round 6
  // is the seventh counting from 0, so at least seven rounds pass before the first write.
  g_net.script = {{3, 200}, {6, 300}};
  menu_NetworkSave("ZARNE_SAVEGAME_4", "Abend");
  ASSERT_EQ(g_net.writes.size(), 2u);
  EXPECT_EQ(g_net.answers_at_first_write, 3);
  EXPECT_GE(g_net.rounds, 7);
  // The server's file comes first. Both flag values share the network bit 4; the .SRV adds the
  // core bit 2 to make 6, and the .SAV adds the full save bit 1 to make 5.
  EXPECT_EQ(g_net.writes[0], "Gamedata\\network\\ZARNE_SAVEGAME_4.SRV 6 Abend");
  EXPECT_EQ(g_net.writes[1], "Gamedata\\network\\ZARNE_SAVEGAME_4.SAV 5 Abend");
  EXPECT_EQ(ls_SaveKind, 4);
  // The set-up cleared all flags, so the save itself must have left command processing switched
  // on.
  EXPECT_NE(sv_CurrentFlags & MF_COMMANDS, 0u);
  // The header's table holds the three answers: this machine's first.
  EXPECT_NE(ls_NetTable[0], 0);
  EXPECT_EQ(ls_NetTable[1], 0x1000 + 200);
  EXPECT_EQ(ls_NetTable[2], 0x1000 + 300);
  EXPECT_EQ(ls_NetTable[3], 0);
}

TEST_F(MenuNetworkSave, RepeatedAndUnknownAnswersDoNotCount) {
  // 200 twice, a computer player and an unknown id: still one human short
  // until 300 answers.
  g_net.script = {{2, 200}, {3, 200}, {4, 400}, {5, 777}, {12, 300}};
  menu_NetworkSave("QUICKSAVE", "Quicksave");
  ASSERT_EQ(g_net.writes.size(), 2u);
  EXPECT_EQ(g_net.answers_at_first_write, 3);
  // The missing human answers in round 12, the thirteenth. Had a repeated or foreign answer
  // counted, the write would have come after fewer rounds.
  EXPECT_GE(g_net.rounds, 13);
  EXPECT_EQ(ls_NetTable[1], 0x1000 + 200);
  EXPECT_EQ(ls_NetTable[2], 0x1000 + 300);
  EXPECT_EQ(ls_NetTable[3], 0);
}

TEST_F(MenuNetworkSave, TheWaitEndsWhenTheHostIsGone) {
  // One of the two other humans never answers, so losing the connection is the only way out of
  // this wait.
  g_net.script = {{2, 200}};
  g_net.lose_at = 20;
  menu_NetworkSave("AUTOSAVE", "Autosave");
  EXPECT_TRUE(g_net.writes.empty());
  // The loss is set in the twenty-first round, and the wait may run at most one more before it
  // gives up.
  EXPECT_LE(g_net.rounds, 22);
}

TEST_F(MenuNetworkSave, ASlotOrNameFromAPeerThatNamesNoSlotIsRefused) {
  // The first three rows have a base that names no slot. The last three have a valid base, but a
  // display name with a path separator in it.
  const struct {
    const char* base;
    const char* name;
  } cases[] = {{"ZARNE_SAVEGAME_16", "x"}, {"ZARNE_SAVEGAME_-3", "x"}, {"../ZARNE_SAVEGAME_3", "x"},
               {"ZARNE_SAVEGAME_3", "../../x"}, {"ZARNE_SAVEGAME_3", "a/b"}, {"ZARNE_SAVEGAME_3", "c:\\x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.name);
    // Both answers are ready in round 0, so a save that was not refused at the start would go
    // through and show up in the writes.
    g_net.script = {{0, 200}, {0, 300}};
    g_net.rounds = 0;
    const int32_t before = cm_LastCount;
    menu_NetworkSave(c.base, c.name);
    EXPECT_TRUE(g_net.writes.empty());
    EXPECT_EQ(g_net.rounds, 0);
    // An unchanged count shows that no command went out: the refusal comes before the other
    // machines hear of the save.
    EXPECT_EQ(cm_LastCount, before);
  }
}

TEST_F(MenuNetworkSave, OutsideANetworkGameNothingIsWritten) {
  main_GameMode = GMODE_ALONE;
  menu_NetworkSave("ZARNE_SAVEGAME_4", "Abend");
  EXPECT_TRUE(g_net.writes.empty());
  // Command processing must be on even when the save is turned down for the kind of game.
  EXPECT_NE(sv_CurrentFlags & MF_COMMANDS, 0u);
}

// ---- on the display ----------------------------------------------------------------

namespace {

std::function<void(int)> g_step;
int g_frame;
// Runs once per frame while a menu loops. It moves the timer by one tick, so menu time follows
// frames and not the clock, and then runs the script's step. After frame 2000 it makes the loop
// leave, so a script that misses its target ends in a failure and not in a hang.
void FrameHook(void*) {
  tb_TimerProc();
  // The count moves on before the step runs, so g_frame is already f + 1 for code that looks at it
  // later in the same frame.
  const int f = g_frame++;
  if (g_step) g_step(f);
  if (f > 2000) sv_LeaveFlag = 1;
}

}  // namespace

class MenuSaveDisplay : public ::testing::Test {
 protected:
  // One display serves the whole suite. The tests share it and the sample file tree, so whatever a
  // test changes there it must put back.
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_)) << "no offscreen display on " << zt_GameData(); }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    sv_SetFrameInputHook(FrameHook, nullptr);
    sv_CurrentFlags = 0x86;
    sv_LoopStack = sv_LoopStackT{};
    vd_MoveTo(1, 1);
    // Cleared before the warm-up frames, which must not run the script of an earlier test.
    g_step = nullptr;
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    for (int i = 0; i < 40; ++i) tb_TimerProc();
    // Reset last, as the frames above may have moved the count. A script's frame 0 is then the
    // first frame of the menu under test.
    g_frame = 0;
  }
  void TearDown() override {
    g_step = nullptr;
    sv_SetFrameInputHook(nullptr, nullptr);
  }
  static vd_Display display_;
};
vd_Display MenuSaveDisplay::display_;

// The list's summary line names a save's game level (text 6306 + level) by
// the name the new game's wizard gave it (its first five buttons, text 5845).
TEST_F(MenuSaveDisplay, TheListNamesEachGameLevelAsTheWizardDid) {
  const char* wizard = txt_GetText(5845);
  ASSERT_NE(wizard, nullptr);
  std::vector<std::string> names;
  // Walks the button markup: the name is what stands between "%ia[" and the next "]". The search
  // goes on from that bracket, so the names come out in button order and the index is the level.
  for (const char* p = wizard; (p = std::strstr(p, "%ia[")) != nullptr;) {
    p += 4;
    const char* end = std::strchr(p, ']');
    ASSERT_NE(end, nullptr);
    names.emplace_back(p, end);
    p = end;
  }
  // Stops the test here if a name is missing, since the loop below indexes the vector by level.
  ASSERT_GE(names.size(), static_cast<size_t>(LS_LEVEL_MAX + 1));
  for (int level = 0; level <= LS_LEVEL_MAX; ++level) {
    SCOPED_TRACE(level);
    const char* shown = txt_GetText(6306 + level);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(std::string(shown), "Stufe: " + names[static_cast<size_t>(level)]);
  }
}

TEST_F(MenuSaveDisplay, ASlotNameTakesThirtyOneCharacters) {
  constexpr int kKeyA = 30, kKeyB = 48, kKeyReturn = 28;
  const struct {
    int typed;
    int kept;
  } cases[] = {{5, 5}, {31, 31}, {32, 31}, {40, 31}};
  // The cases lie on both sides of the limit: 31 fits exactly, and 32 and 40 are cut to 31.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    g_frame = 0;
    g_step = [&c](int f) {
      // Every key takes two frames, pressed on the even one and released on the odd one, starting
      // at frame 4. With five keys the last is released at frame 13 and Return follows at 20.
      const int k = f / 2 - 2;
      if (k >= 0 && k < c.typed) pl_InputInjectKey(k == c.typed - 1 ? kKeyB : kKeyA, f % 2 == 0);
      if (f == 2 * c.typed + 10) pl_InputInjectKey(kKeyReturn, 1);
      if (f == 2 * c.typed + 11) pl_InputInjectKey(kKeyReturn, 0);
    };
    char name[64] = "";
    ASSERT_EQ(menu_EditSlotName(100, 100, name), 1);
    EXPECT_EQ(std::strlen(name), static_cast<size_t>(c.kept));
    // The last key typed arrives only while there is room.
    const int last = std::toupper(static_cast<unsigned char>(name[c.kept - 1]));
    // B is the last key typed. With 31 keys it is the last character kept; with 32 it no longer
    // fits, and the name ends in the A before it.
    EXPECT_EQ(last, c.typed <= 31 ? 'B' : 'A');
  }
}

TEST_F(MenuSaveDisplay, ARightClickLeavesTheNameAsItWas) {
  // A letter is typed before the right click, so the edit has something to throw away. The
  // caller's buffer must still hold the old name.
  g_step = [](int f) {
    if (f == 4) pl_InputInjectKey(30, 1);
    if (f == 5) pl_InputInjectKey(30, 0);
    if (f == 8) pl_InputInjectMouseButton(1, 1);
    if (f == 9) pl_InputInjectMouseButton(1, 0);
  };
  char name[64] = "Abend";
  EXPECT_EQ(menu_EditSlotName(100, 100, name), 0);
  EXPECT_STREQ(name, "Abend");
}

// Red bars of 64 rows at the top and the bottom, a green band of 160
// columns at the right, white elsewhere: the thumbnail shows only white.
TEST_F(MenuSaveDisplay, TheThumbnailShowsTheScreenWithoutBarsAndRightBand) {
  const int w = display_.w, h = display_.h;
  ASSERT_EQ(pl_gfx8_Clear(0, nullptr, PL_CLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), PL_GFX8_OK);
  // On 800 x 600 the bars and the band leave the area from (0, 64) to (640, 536), the same
  // rectangle the crop test expects.
  const pl_gfx8_rect bars[] = {{0, 0, w, 64}, {0, h - 64, w, h}};
  ASSERT_EQ(pl_gfx8_Clear(2, bars, PL_CLEAR_TARGET, 0xFFFF0000u, 1.0f, 0), PL_GFX8_OK);
  const pl_gfx8_rect band{w - 160, 64, w, h - 64};
  ASSERT_EQ(pl_gfx8_Clear(1, &band, PL_CLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), PL_GFX8_OK);
  // A cleared buffer is black and fails the check below, so a capture that stores nothing cannot
  // pass.
  std::memset(menu_Thumbnail, 0, sizeof menu_Thumbnail);
  menu_CaptureThumbnail();
  int off = 0;
  for (int y = 0; y < MENU_THUMB_H; ++y)
    for (int x = 0; x < MENU_THUMB_W; ++x) {
      const uint16_t p = menu_Thumbnail[y][x];
      // white: every channel near full
      if ((p >> 11) < 28 || ((p >> 5) & 63) < 56 || (p & 31) < 28) ++off;
    }
  EXPECT_EQ(off, 0);
}

namespace {

// The text object showing text, null none.
const d2_obj_t* TextObject(const char* text) {
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    // Hidden objects and those without text are passed over, and sub is tested before it is
    // compared. Handles are tried from 0 up, so the lowest match wins when two objects show the
    // same text.
    if (o && o->inuse && o->type == D2_TEXT && !o->hidden && o->sub &&
        std::strcmp(reinterpret_cast<const char*>(o->sub), text) == 0)
      return o;
  }
  return nullptr;
}

const d2_obj_t* FirstTextButton() {
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) return o;
  }
  return nullptr;
}

// Clicks the object found at frame `at` (moved there, pressed, released).
void ClickAt(int f, int at, const d2_obj_t* (*find)(void)) {
  // Shared by all calls, because the object found at one frame is needed two and three frames
  // later. Clicks in one script must therefore lie more than three frames apart. If nothing is
  // found, no button is pressed.
  static const d2_obj_t* o;
  if (f == at) {
    o = find();
    if (o) vd_MoveTo(o->x + 20, o->y + o->h / 2);
  }
  // The press waits two frames after the move, which gives the menu time to see the pointer over
  // the object.
  if (o && f == at + 2) pl_InputInjectMouseButton(0, 1);
  if (o && f == at + 3) pl_InputInjectMouseButton(0, 0);
}

std::vector<std::string> g_ui_writes;
// Records the call and writes no file, so the sample saves stay as they are for the other tests.
int UiWrite(const char* path, const char* name, uint8_t flags) {
  g_ui_writes.push_back(std::string(path) + " " + std::to_string(flags) + " " + name);
  return 1;
}

}  // namespace

TEST_F(MenuSaveDisplay, AClickOnASampleSaveChoosesItForLoading) {
  main_GameMode = GMODE_NEW;
  // Emptied first, so the path checked below can only come from this menu.
  menu_LoadPath[0] = 0;
  g_step = [](int f) { ClickAt(f, 6, [] { return TextObject("Erster Winter"); }); };
  EXPECT_EQ(menu_LoadGame(), 1);
  EXPECT_STREQ(menu_LoadPath, "Gamedata\\Saves\\ZARNE_SAVEGAME_2.SAV");
  EXPECT_EQ(main_GameMode, 10u);
  // A right click leaves with nothing chosen; the forms are all closed.
  main_GameMode = GMODE_NEW;
  g_frame = 0;
  g_step = [](int f) {
    if (f == 6) pl_InputInjectMouseButton(1, 1);
    if (f == 7) pl_InputInjectMouseButton(1, 0);
  };
  EXPECT_EQ(menu_LoadGame(), 0);
  EXPECT_EQ(main_GameMode, static_cast<uint32_t>(GMODE_NEW));
  // The list's captions are gone, which shows that leaving by right click closed the forms.
  EXPECT_EQ(TextObject("Erster Winter"), nullptr);
}

TEST_F(MenuSaveDisplay, TheSaveMenuWritesAPlayersSlotAfterTheQuestion) {
  menu_SaveHk = menu_SaveHooks{};
  menu_SaveHk.save_game = UiWrite;
  g_ui_writes.clear();
  // The quicksave's caption does not react; slot 2's takes the name edit,
  // Return, and the overwrite question answered yes.
  g_step = [](int f) {
    // If the quicksave's caption reacted, its name edit would open here and the later keys would
    // go to the wrong slot.
    ClickAt(f, 6, [] { return TextObject("Quicksave"); });
    ClickAt(f, 20, [] { return TextObject("Erster Winter"); });
    // The key adds a b to the old name, which gives "Erster Winterb" in the recorded write.
    if (f == 30) pl_InputInjectKey(48, 1);
    if (f == 31) pl_InputInjectKey(48, 0);
    if (f == 34) pl_InputInjectKey(28, 1);
    if (f == 35) pl_InputInjectKey(28, 0);
    ClickAt(f, 44, FirstTextButton);
  };
  static uint16_t thumb[MENU_THUMB_H * MENU_THUMB_W];
  // 0xF800 is pure red in 5-6-5 bits, so the preview must hold 255 for red and 0 for green.
  for (uint16_t& p : thumb) p = 0xF800;
  menu_SaveGame(thumb);
  ASSERT_EQ(g_ui_writes.size(), 1u);
  EXPECT_EQ(g_ui_writes[0], "Gamedata/saves/ZARNE_SAVEGAME_2.SAV 1 Erster Winterb");
  EXPECT_EQ(ls_SaveKind, 2);
  EXPECT_EQ(ls_Preview[10][10][0], 255);
  EXPECT_EQ(ls_Preview[10][10][1], 0);
  menu_SaveHk = menu_SaveHooks{};
}

namespace {

// A copy of the sample tree whose saves folder holds 16 files that are no
// savegames (sorting first) and the sample save of slot 2; the file tree
// runs on the copy while it lives.
struct JunkSavesTree {
  std::string saves;
  explicit JunkSavesTree(const std::string& name) {
    const std::string root = "tree_" + name + "/";
    std::filesystem::remove_all(root);
    std::filesystem::copy(zt_GameData("/gfx/"), root, std::filesystem::copy_options::recursive);
    saves = root + "gamedata/saves/";
    for (const auto& f : std::filesystem::directory_iterator(saves))
      if (Upper(f.path().filename().string()) != "ZARNE_SAVEGAME_2.SAV") std::filesystem::remove(f.path());
    // Three ways of being no savegame: empty, a few letters, and 70000 bytes of 0xFF. The index i
    // % 3 takes them in turn.
    const std::vector<uint8_t> junk[] = {{}, {'n', 'o', 't', 'e', 's'}, std::vector<uint8_t>(70000, 0xFF)};
    // Sixteen is the number of saves the list reads. If junk counted toward it, the reading would
    // end before ZARNE_SAVEGAME_2, which sorts behind all of these.
    for (int i = 0; i < 16; ++i) {
      FILE* f = std::fopen((saves + "A_JUNK_" + std::to_string(10 + i) + ".SAV").c_str(), "wb");
      if (!f) continue;
      const std::vector<uint8_t>& b = junk[i % 3];
      if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
    // The old tree has to be closed before the copy is opened. Up to here the files were made
    // directly on disk, as the open tree was still the sample one.
    vfs_exit(0);
    vfs_init(root.c_str(), 0);
  }
  // Goes back to the sample tree, also when a failed assertion leaves the test early, since the
  // other display tests read from it.
  ~JunkSavesTree() {
    vfs_exit(0);
    vfs_init(zt_GameData("/gfx/").c_str(), 0);
  }
  // Every file of the saves folder: upper-cased name and bytes.
  std::map<std::string, std::vector<uint8_t>> Files() const {
    std::map<std::string, std::vector<uint8_t>> m;
    for (const auto& f : std::filesystem::directory_iterator(saves))
      m[Upper(f.path().filename().string())] = vfs_files::ReadFile(f.path().c_str());
    return m;
  }
};

// The savegame's header as the file the menu writes, in place of the
// whole game.
int HeaderWrite(const char* path, const char* name, uint8_t flags) {
  // The name is passed through this global because ls_WriteHeader takes nothing but the file and
  // the flags.
  std::snprintf(ls_SaveName, sizeof ls_SaveName, "%s", name);
  t_vfs_file* f = vfs_Tfopen(path, "wbn", vfs_GetRoot());
  if (!f) return 0;
  const int ok = ls_WriteHeader(f, flags);
  return vfs_fclose(f) >= 0 && ok;
}

}  // namespace

TEST_F(MenuSaveDisplay, TheLoadMenuShowsTheSaveBehindSixteenOtherFiles) {
  const JunkSavesTree tree("load_behind_junk");
  main_GameMode = GMODE_NEW;
  menu_LoadPath[0] = 0;
  g_step = [](int f) { ClickAt(f, 6, [] { return TextObject("Erster Winter"); }); };
  EXPECT_EQ(menu_LoadGame(), 1);
  EXPECT_STREQ(menu_LoadPath, "Gamedata\\Saves\\ZARNE_SAVEGAME_2.SAV");
  main_GameMode = GMODE_NEW;
}

// Slot 3 shown empty while its file name is taken (by a file that is no
// savegame, or by a save the list leaves out as a second one of slot 2):
// the save keeps that file and writes one of a free name, which the list
// then shows in the slot. A free slot name is written as it is.
TEST_F(MenuSaveDisplay, ASaveIntoAnEmptySlotKeepsEveryFileThere) {
  const struct {
    const char* what;
    int taken;  // 0 nothing, 1 junk, 2 a save of slot 2
    const char* written;
  } cases[] = {
      {"junk", 1, "ZARNE_SAVEGAME_3_2.SAV"},
      {"hidden save", 2, "ZARNE_SAVEGAME_3_2.SAV"},
      {"free", 0, "ZARNE_SAVEGAME_3.SAV"},
  };
  // The caption of the empty slot 3. It is static because ClickAt takes a plain function pointer,
  // and a lambda passed as one cannot capture.
  static char empty[IO_TEXT_BUFFER];
  io_TextToString(empty, 6366, {io_I(3)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made inside the loop, so each case has a fresh copy and the file written by one does not
    // take the name in the next.
    const JunkSavesTree tree(std::string("save_into_empty_") + std::to_string(c.taken));
    const char* path = "gamedata/saves/ZARNE_SAVEGAME_3.SAV";
    if (c.taken) {
      // The hidden save asks for slot 2, but ZARNE_SAVEGAME_2 sorts first and has it. The list
      // leaves this file out, so slot 3 looks empty although its file name is in use.
      ASSERT_TRUE(c.taken == 1 ? WriteBytes(path, {'j', 'u', 'n', 'k'}) : WriteSave(path, 2, LS_FLAG_SAVE, "hidden"));
    }
    const auto before = tree.Files();
    menu_SaveHk = menu_SaveHooks{};
    menu_SaveHk.save_game = HeaderWrite;
    g_frame = 0;
    g_step = [](int f) {
      ClickAt(f, 6, [] { return TextObject(empty); });
      // There is no click on an overwrite question in this script: the slot is shown empty, so
      // Return alone must finish the save.
      if (f == 16) pl_InputInjectKey(48, 1);
      if (f == 17) pl_InputInjectKey(48, 0);
      if (f == 20) pl_InputInjectKey(28, 1);
      if (f == 21) pl_InputInjectKey(28, 0);
    };
    static uint16_t thumb[MENU_THUMB_H * MENU_THUMB_W];
    menu_SaveGame(thumb);
    const auto after = tree.Files();
    // Every file from before must still be there with the same bytes, and the count below allows
    // exactly one new file.
    for (const auto& [name, bytes] : before) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(after.count(name) && after.at(name) == bytes);
    }
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_FALSE(before.count(c.written));
    EXPECT_TRUE(after.count(c.written));
    menu_SaveSlot e[MENU_SAVE_SLOTS];
    menu_ReadSaveList("gamedata/saves", e, nullptr);
    EXPECT_EQ(e[3].occupied, 1);
    // ZARNE_SAVEGAME_3_2 is not the name of a slot, so the list must have placed this save by the
    // slot in its header.
    EXPECT_EQ(Upper(e[3].file.name) + ".SAV", c.written);
    // The edit starts with the slot's caption as its text, so the typed letter is added behind it.
    EXPECT_EQ(Upper(e[3].name), Upper(std::string(empty) + "b"));
  }
  menu_SaveHk = menu_SaveHooks{};
}

namespace {

png_Image g_shot;
// -1 means that no picture was taken, and it fails the comparison with 0 just as clipped text
// would.
int g_clipped = -1, g_wrapped = -1;
void ShootAt20(void*) {
  if (g_frame != 20) return;
  vd_Capture(800, 600, &g_shot);
  g_clipped = d2_TextClipped;
  g_wrapped = d2_TextWrapped;
}

}  // namespace

// The save menu as a player sees it over the sample saves: every text whole.
TEST_F(MenuSaveDisplay, TheSaveMenuMatchesItsGoldenPicture) {
  menu_SaveHk = menu_SaveHooks{};
  menu_SaveHk.save_game = UiWrite;
  g_ui_writes.clear();
  g_shot = png_Image{};
  sv_SetFramePresentHook(ShootAt20, nullptr);
  g_step = [](int f) {
    // A fixed place for the pointer keeps the picture the same from run to run. The right click
    // that ends the menu comes at frame 24, after the picture was taken.
    if (f == 1) vd_MoveTo(760, 580);
    if (f == 24) pl_InputInjectMouseButton(1, 1);
    if (f == 25) pl_InputInjectMouseButton(1, 0);
  };
  static uint16_t thumb[MENU_THUMB_H * MENU_THUMB_W];
  for (uint16_t& p : thumb) p = 0x7BEF;
  menu_SaveGame(thumb);
  // The hooks are removed before the checks, so a failed assertion cannot leave them set for the
  // next test.
  sv_SetFramePresentHook(nullptr, nullptr);
  menu_SaveHk = menu_SaveHooks{};
  EXPECT_TRUE(g_ui_writes.empty());
  ASSERT_EQ(g_shot.w, 800) << "no frame was presented";
  EXPECT_EQ(g_clipped, 0);
  EXPECT_EQ(g_wrapped, 0);
  bool wrote = false;
  EXPECT_EQ(vd_CompareGolden(g_shot, "menus/save_menu.png", &wrote), "");
  // A run that had to write the golden picture has compared nothing, so it is reported as skipped
  // and not as passed.
  if (wrote) GTEST_SKIP() << "wrote the golden picture";
}

namespace {

const d2_obj_t* TextButton(int n) {
  for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
    const d2_obj_t* o = d2_GetObj(h);
    // The count goes down last in the condition, so only visible text buttons use it up: n = 1
    // passes over the first and returns the second. Past the last button the result is null, which
    // callers use as the end of a loop or as proof that a box is closed.
    if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden && n-- == 0) return o;
  }
  return nullptr;
}

int g_inner = -1;

}  // namespace

TEST_F(MenuSaveDisplay, TheQuestionAnswersYesOnlyWithItsFirstButton) {
  const struct {
    const char* what;
    std::function<void(int)> step;
    int result;
  } cases[] = {
      {"yes", [](int f) { ClickAt(f, 6, [] { return TextButton(0); }); }, 1},
      {"no", [](int f) { ClickAt(f, 6, [] { return TextButton(1); }); }, 0},
      {"right click",
       [](int f) {
         if (f == 6) pl_InputInjectMouseButton(1, 1);
         if (f == 7) pl_InputInjectMouseButton(1, 0);
       },
       0},
      // A second box while one is open is answered no at once.
      {"second box",
       [](int f) {
         // Opens the second box from within the first one's frame. It must return 0 at once
         // without a loop of its own, and the outer box must still take its yes at frame 8.
         if (f == 4) g_inner = menu_MessageBox(6369, MB_NONE_PERGA | 1);
         ClickAt(f, 8, [] { return TextButton(0); });
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_frame = 0;
    g_inner = -1;
    g_step = c.step;
    EXPECT_EQ(menu_MessageBox(6369, MB_NONE_PERGA | 1), c.result);
    if (std::strcmp(c.what, "second box") == 0) {
      EXPECT_EQ(g_inner, 0);
    }
    EXPECT_EQ(TextButton(0), nullptr);
  }
}

namespace {

png_Image g_before, g_during;
void ShootBeforeAndDuring(void*) {
  // Frame 16 shows the list before the click at 20, and frame 45 the question, in the frame whose
  // step has just measured the windows.
  if (g_frame == 16) vd_Capture(800, 600, &g_before);
  if (g_frame == 45) vd_Capture(800, 600, &g_during);
}

}  // namespace

// The overwrite question over the save list: its frame is filled, so that
// none of the list behind shows between its border and its text.
TEST_F(MenuSaveDisplay, TheOverwriteQuestionHidesTheListBehindIt) {
  menu_SaveHk = menu_SaveHooks{};
  menu_SaveHk.save_game = UiWrite;
  g_ui_writes.clear();
  g_before = g_during = png_Image{};
  struct Rect {
    int l, t, r, b;
    bool Has(int x, int y) const { return x >= l && x < r && y >= t && y < b; }
  };
  // Static so that the step can fill them without a capture; they are reset on the next lines
  // because they outlive the test.
  static Rect frame, text;
  static std::vector<std::string> answers;
  frame = text = Rect{};
  answers.clear();
  sv_SetFramePresentHook(ShootBeforeAndDuring, nullptr);
  g_step = [](int f) {
    if (f == 1) vd_MoveTo(760, 580);
    ClickAt(f, 20, [] { return TextObject("Erster Winter"); });
    if (f == 30) pl_InputInjectKey(28, 1);
    if (f == 31) pl_InputInjectKey(28, 0);
    // The pointer returns to where it was for the first picture, so it adds no difference between
    // the two.
    if (f == 40) vd_MoveTo(760, 580);
    if (f == 44)
      if (const d2_obj_t* yes = TextButton(0); yes && yes->win) {
        const d2_t* tw = yes->win;
        text = {tw->x, tw->y, tw->x + tw->w, tw->y + tw->h};
        const d2_obj_t* own = d2_GetObj(tw->ownobj);
        // The question's text window belongs to an object in the box, and that object's window is
        // the outer frame. Taking 8 pixels off each side leaves out the border.
        if (own && own->win) frame = {own->win->x + 8, own->win->y + 8, own->win->x + own->win->w - 8,
                                      own->win->y + own->win->h - 8};
        for (int n = 0; TextButton(n); ++n) answers.emplace_back(TextButton(n)->caption);
      }
    ClickAt(f, 50, [] { return TextButton(1); });  // no
    if (f == 70) pl_InputInjectMouseButton(1, 1);
    if (f == 71) pl_InputInjectMouseButton(1, 0);
  };
  static uint16_t thumb[MENU_THUMB_H * MENU_THUMB_W];
  menu_SaveGame(thumb);
  sv_SetFramePresentHook(nullptr, nullptr);
  menu_SaveHk = menu_SaveHooks{};
  EXPECT_TRUE(g_ui_writes.empty()) << "no answered the question";
  EXPECT_EQ(answers, (std::vector<std::string>{"Ja", "Nein"}));
  ASSERT_EQ(g_before.w, 800);
  ASSERT_EQ(g_during.w, 800);
  // An empty frame would mean that the step never found the question, and the loop below would
  // then look at no pixel at all.
  ASSERT_LT(frame.l, frame.r);
  // Inside the frame and outside the text window: the box's own black,
  // where the list showed before the question.
  int inside = 0, list_before = 0, shows_through = 0;
  for (int y = frame.t; y < frame.b; ++y)
    for (int x = frame.l; x < frame.r; ++x) {
      if (text.Has(x, y)) continue;
      ++inside;
      const size_t i = static_cast<size_t>(y) * 800 + x;
      // The mask drops the alpha byte, so any colour but black counts as list or as showing
      // through.
      if ((g_before.argb[i] & 0xFFFFFF) != 0) ++list_before;
      if ((g_during.argb[i] & 0xFFFFFF) != 0) ++shows_through;
    }
  EXPECT_GT(inside, 2000);
  // Without list pixels in this area before the question, finding none during it would prove
  // nothing.
  EXPECT_GT(list_before, 200) << "the list does not lie behind the question";
  EXPECT_EQ(shows_through, 0);
}

TEST_F(MenuSaveDisplay, TheFileSelectorChoosesARowOrTheTypedName) {
  char out[MENU_FILE_PATH] = "";
  // In mode 1 a click on a row is the choice itself. The result joins the folder as passed in, a
  // backslash, the row's name and the extension.
  g_step = [](int f) { ClickAt(f, 6, [] { return TextObject("QUICKSAVE"); }); };
  ASSERT_EQ(menu_FileSelector(0x86, 1, 6253, "gamedata/saves", ".SAV", out), 1);
  EXPECT_STREQ(out, "gamedata/saves\\QUICKSAVE.SAV");
  // Mode 0: the row's name goes into the input, the button takes it.
  g_frame = 0;
  out[0] = 0;
  g_step = [](int f) {
    ClickAt(f, 6, [] { return TextObject("ZARNE_SAVEGAME_3"); });
    ClickAt(f, 14, [] { return TextButton(0); });
  };
  ASSERT_EQ(menu_FileSelector(0x86, 0, 6253, "gamedata/saves", ".SAV", out), 1);
  EXPECT_STREQ(out, "gamedata/saves\\ZARNE_SAVEGAME_3.SAV");
  // A right click chooses nothing.
  g_frame = 0;
  out[0] = 0;
  g_step = [](int f) {
    if (f == 6) pl_InputInjectMouseButton(1, 1);
    if (f == 7) pl_InputInjectMouseButton(1, 0);
  };
  EXPECT_EQ(menu_FileSelector(0x86, 0, 6253, "gamedata/saves", ".SAV", out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(MenuSaveDisplay, TheQuicksaveKeyByKindOfGame) {
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  cm_Open();
  gm_ResetSpieler();
  gm_fixture::Person(3, 6, 100)->vitalitaet = 100;
  gm_fixture::Person(4, 7, 200)->vitalitaet = 100;
  gm_LocalPlayerSlot = 3;
  sv_GameActive = 1;
  // The two refusals are read from the game's texts, so the expected status lines follow the text
  // data.
  char client[IO_TEXT_BUFFER], cutscene[IO_TEXT_BUFFER];
  io_TextToString(client, 6352);
  io_TextToString(cutscene, 6351);
  const struct {
    const char* what;
    uint32_t mode;
    int in_cutscene;
    const char* write;
    const char* status;
    // A single player's game is written directly. A host files a request instead and writes
    // nothing here, while a client or a host during a cutscene gets a status line and a tutorial
    // gets nothing at all.
    int request;  // a save request for slot 1 was filed and run
  } cases[] = {
      {"alone", GMODE_NEW | GMODE_ALONE, 0, "Gamedata\\Saves\\Quicksave.SAV 1 Quicksave", "", 0},
      {"tutorial", GMODE_NEW | GMODE_ALONE | GMODE_TUTORIAL, 0, nullptr, "", 0},
      {"client", GMODE_NETWORK, 0, nullptr, client, 0},
      {"host", GMODE_NETWORK | GMODE_HOST, 0, nullptr, "", 1},
      {"host during a cutscene", GMODE_NETWORK | GMODE_HOST, 1, nullptr, cutscene, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cm_ResetSessionState();
    sv_SetStatusLine("");
    g_ui_writes.clear();
    menu_SaveHk = menu_SaveHooks{};
    menu_SaveHk.save_game = UiWrite;
    // Reports the other player, id 200, as being in a cutscene and not the local one. That alone
    // must hold back the host's save.
    if (c.in_cutscene) menu_SaveHk.in_cutscene = [](const void* p) { return static_cast<const Spieler*>(p)->id == 200 ? 1 : 0; };
    main_GameMode = c.mode;
    // Cleared so that the 1 expected after a direct write is known to come from this call.
    ls_SaveKind = 0;
    menu_QuickSave();
    if (c.write) {
      ASSERT_EQ(g_ui_writes.size(), 1u);
      EXPECT_EQ(g_ui_writes[0], c.write);
      EXPECT_EQ(ls_SaveKind, 1);
    } else {
      EXPECT_TRUE(g_ui_writes.empty());
    }
    EXPECT_STREQ(sv_GetStatusLine(), c.status);
    // A value that is no slot, so the 1 expected for the host must have been filled in by the
    // request.
    int32_t slot = -5;
    char name[CM_NETSAVE_NAME] = "";
    EXPECT_EQ(cm_GetNetSaveRequest(&slot, name), c.request);
    if (c.request) {
      EXPECT_EQ(slot, 1);
      EXPECT_STREQ(name, "QUICKSAVE");
    }
  }
  // The hook, mode and player data are globals shared with the rest of the suite, so they are put
  // back before the test ends.
  menu_SaveHk = menu_SaveHooks{};
  main_GameMode = 0;
  sv_GameActive = 0;
  gm_LocalPlayerSlot = -1;
  gm_ResetSpieler();
}
