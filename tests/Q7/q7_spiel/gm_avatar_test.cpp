// Avatars: the table, persons of kind 16 taking them, and their used state in
// the savegame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "../../support/err_capture.h"
#include "gm_fixture.h"
#include "pl_sys.h"
#include "vfs.h"

namespace {

// Checks the global table of 32 avatars in three ways: its fixed contents, how new persons of kind
// 16 use it up, and how the used flags pass through a savegame section. The used flags are shared
// by all these tests, so the fixture resets them before and after each one. Save and Load run the
// real writer and reader on memory blocks, and the tests with broken input build such blocks by
// hand with Put32. Errors go to a capture list instead of a message box, where the tests can count
// them.
int NameCount(int list) { return list >= 0 && list <= 2 ? 1 : 0; }
// One fixed name per list makes the person created without an avatar predictable: first name from
// list 0, surname from list 2.
const char* Name(int list, int) { return list == 0 ? "Mtown" : list == 1 ? "Ftown" : "Ntown"; }

class Avatars : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    gm_Svc.init_NameCount = NameCount;
    gm_Svc.init_Name = Name;
    av_ResetAvatare();
    // Other tests of the program may have closed the handler.
    pl_SetMessageBoxHook(err_capture::Box);
    err_Open(err_capture::NoExit, nullptr, nullptr, ERR_MSGBOXES);
    // The captured errors are global as well; the tests expect either an empty list or exactly one
    // entry.
    err_Captured().clear();
    pl_srand(321);
  }
  void TearDown() override {
    av_ResetAvatare();
    GmTest::TearDown();
  }

  // The avatar state as a savegame section, through a memory file.
  static std::vector<uint8_t> Save(const char* mode = "WN") {
    std::vector<uint8_t> block(1024);
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), mode);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(av_fio_SaveAvatare(f), 1);
    // Closing returns the number of bytes written, which cuts the block down to the real section.
    // A failed close leaves an empty vector.
    int n = vfs_fclose(f);
    EXPECT_GT(n, 0);
    block.resize(static_cast<size_t>(n > 0 ? n : 0));
    return block;
  }
  // Returns -1 if the file cannot be opened, which keeps that case apart from the reader's own
  // results 1 and 0.
  static int Load(const std::vector<uint8_t>& bytes, const char* mode = "RN") {
    // A memory file needs a block of at least one byte: an empty section is
    // one whose only byte has been read already.
    std::vector<uint8_t> block = bytes;
    bool empty = block.empty();
    if (empty) block.push_back(0);
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), mode);
    if (!f) return -1;
    uint8_t skip;
    if (empty) vfs_fread(&skip, 1, 1, f);
    int r = av_fio_LoadAvatare(f);
    vfs_fclose(f);
    return r;
  }
  static void Put32(std::vector<uint8_t>& v, int32_t x) {
    // Lowest byte first, as in the savegame: 32 becomes 32, 0, 0, 0. The unsigned cast gives
    // negative counts a well-defined shift.
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
  }
  static std::vector<int> Used() {
    std::vector<int> u;
    for (const Avatar& a : av_Avatare) u.push_back(a.used);
    return u;
  }
};

}  // namespace

TEST(GmAvatarTable, IdentitiesAreComplete) {
  std::set<int32_t> codes;
  std::set<int> portraits;
  for (const Avatar& a : av_Avatare) {
    SCOPED_TRACE(a.vorname);
    // Codes must be unique because savegame entries find their avatar by code, not by position.
    EXPECT_TRUE(codes.insert(a.code).second);
    for (int i = 0; i < 4; ++i) {
      // Takes the highest byte first, so 0x41424344 is read as A, B, C, D.
      char c = static_cast<char>(static_cast<uint32_t>(a.code) >> (24 - 8 * i));
      EXPECT_TRUE(c >= 'A' && c <= 'Z');
    }
    EXPECT_GT(std::strlen(a.vorname), 0u);
    // A length below 16 means the terminating zero lies within the first 16 bytes.
    EXPECT_LT(strnlen(a.vorname, 16), 16u);
    EXPECT_GT(std::strlen(a.name), 0u);
    EXPECT_LT(strnlen(a.name, 16), 16u);
    EXPECT_GT(std::strlen(a.text), 0u);
    EXPECT_LT(strnlen(a.text, 25), 24u);
    for (uint8_t t : a.talente) {
      // Talents are stored in steps of 21; twelve steps, 252, are the most that fit into a byte.
      EXPECT_EQ(t % 21, 0);
      EXPECT_LE(t, 252);
    }
    EXPECT_GE(a.beruf, 1);
    EXPECT_LE(a.beruf, 75);
    EXPECT_LE(a.geschlecht, 1);
    EXPECT_LE(a.konfession, 1);
    if (a.geschlecht == 1) {
      EXPECT_EQ(gm_GetGeschlechtForBeruf(a.beruf), 2);
    }
    for (const auto& w : a.wuensche) {
      EXPECT_GT(w[0], 0.0f);
      EXPECT_GE(w[2], 900.0f);
      EXPECT_LE(w[2], 909.0f);
    }
    portraits.insert(a.portrait);
    // This test has no fixture to reset the table, so it relies on the other tests leaving the
    // used flags at 0.
    EXPECT_EQ(a.used, 0);
  }
  EXPECT_EQ(codes.size(), 32u);
  EXPECT_EQ(portraits.size(), 32u);
  EXPECT_EQ(*portraits.begin(), 0);
  // 32 different values with 0 as the smallest and 31 as the largest mean that each portrait
  // number occurs exactly once.
  EXPECT_EQ(*portraits.rbegin(), 31);
}

TEST_F(Avatars, KindSixteenTakesEachAvatarOnceThenIsAPlainPerson) {
  gm_CharacterIconBase = 500;
  std::set<int32_t> taken;
  for (int i = 0; i < 32; ++i) {
    // The slot's favour from an earlier person does not carry over.
    gm_Gunst[i][40] = 99;
    gm_Gunst[40][i] = -99;
    uint16_t s = gm_AllocSpieler(16, -1, -1, 25, nullptr, 0, 4, 2);
    // Slots are handed out in ascending order, so the loop counter is also the slot whose favour
    // was spoiled above.
    ASSERT_EQ(s, i);
    const Spieler& p = gm_Spieler[s];
    ASSERT_NE(p.avatar, 0);
    EXPECT_TRUE(taken.insert(p.avatar).second);
    const Avatar* av = nullptr;
    for (const Avatar& a : av_Avatare)
      if (a.code == p.avatar) av = &a;
    ASSERT_NE(av, nullptr);
    EXPECT_EQ(av->used, 1);
    // A person with an avatar changes from kind 16 to playermode 3; the one below, who gets none,
    // keeps 16.
    EXPECT_EQ(p.playermode, 3);
    EXPECT_STREQ(p.vorname, av->vorname);
    EXPECT_STREQ(p.name, av->name);
    EXPECT_EQ(p.beruf, av->beruf);
    EXPECT_EQ(p.ausbildung, 4);
    EXPECT_EQ(p.geschlecht, av->geschlecht);
    EXPECT_EQ(p.konfession, av->konfession);
    EXPECT_EQ(std::memcmp(p.talente, av->talente, 5), 0);
    EXPECT_EQ(std::strncmp(p.text, av->text, 24), 0);
    // The table holds only a number from 0 to 31; the person gets it added to the icon base, so
    // portrait 7 becomes 507.
    EXPECT_EQ(p.portrait, 500 + av->portrait);
    EXPECT_EQ(p.farbe, 1342);
    EXPECT_EQ(p.stand, 2);
    EXPECT_EQ(p.v484, 1);
    EXPECT_EQ(p.alter, 25);
    EXPECT_GE(p.glaube, 0.25f);
    EXPECT_LE(p.glaube, 0.75f);
    EXPECT_FLOAT_EQ(p.gesundheit, 1000.0f);
    EXPECT_FLOAT_EQ(p.gesundheit_max, 1000.0f);
    for (int w = 0; w < 14; ++w) {
      EXPECT_FLOAT_EQ(p.wuensche[w][0], av->wuensche[w][0]);
      // The second value of a wish starts at a thousandth of the first, so a first value of 50
      // would give 0.05.
      EXPECT_FLOAT_EQ(p.wuensche[w][1], av->wuensche[w][0] * 0.001f);
      EXPECT_FLOAT_EQ(p.wuensche[w][2], av->wuensche[w][2]);
    }
    EXPECT_EQ(gm_Gunst[i][40], 0);
    EXPECT_EQ(gm_Gunst[40][i], 0);
  }
  EXPECT_EQ(av_GetFreeAvatar(), nullptr);
  // Running out of avatars is no error: the person is still created, with avatar code 0, a name
  // from the lists and no portrait.
  uint16_t s = gm_AllocSpieler(16, -1, -1, 25, nullptr, 0, 0, 0);
  ASSERT_EQ(s, 32);
  const Spieler& p = gm_Spieler[s];
  EXPECT_EQ(p.avatar, 0);
  EXPECT_EQ(p.playermode, 16);
  EXPECT_STREQ(p.vorname, "Mtown");
  EXPECT_STREQ(p.name, "Ntown");
  EXPECT_EQ(p.portrait, -1);
  EXPECT_EQ(p.v484, 1);
  EXPECT_EQ(gm_PlayerCount, 33);
}

TEST_F(Avatars, StateSurvivesSaveAndLoad) {
  for (int i : {0, 3, 7, 31}) av_Avatare[i].used = 1;
  for (const char* mode : {"WN", "W"}) {  // plain and compressed
    SCOPED_TRACE(mode);
    std::vector<int> before = Used();
    std::vector<uint8_t> bytes = Save(mode);
    if (std::strcmp(mode, "WN") == 0) {
      // Four bytes of count and 32 entries of five bytes make 164; the exact size is checked only
      // for the plain form.
      ASSERT_EQ(bytes.size(), 4u + 32u * 5u);
      EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)), (std::vector<uint8_t>{32, 0, 0, 0}));
      // Codes little-endian, then the used byte.
      for (int i = 0; i < 32; ++i) {
        const uint8_t* e = &bytes[4 + 5 * static_cast<size_t>(i)];
        uint32_t code = e[0] | e[1] << 8 | e[2] << 16 | static_cast<uint32_t>(e[3]) << 24;
        EXPECT_EQ(code, static_cast<uint32_t>(av_Avatare[i].code));
        EXPECT_EQ(e[4], av_Avatare[i].used);
      }
    }
    // Clears the flags, so that equality afterwards can only come from the loaded data.
    av_ResetAvatare();
    // Mode "R" reads both forms, the plain one as well as the compressed one.
    EXPECT_EQ(Load(bytes, "R"), 1);
    EXPECT_EQ(Used(), before);
  }
  EXPECT_TRUE(err_Captured().empty());
}

TEST_F(Avatars, PartialListLeavesTheOthersUnused) {
  // All flags start at 1, so the avatars missing from the list show whether loading clears them.
  for (Avatar& a : av_Avatare) a.used = 1;
  std::vector<uint8_t> f;
  Put32(f, 2);
  Put32(f, av_Avatare[5].code);
  f.push_back(1);
  Put32(f, av_Avatare[9].code);
  f.push_back(0);
  ASSERT_EQ(Load(f), 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(av_Avatare[i].used, i == 5 ? 1 : 0) << i;
}

TEST_F(Avatars, UnknownCodeChangesNothing) {
  std::vector<uint8_t> f;
  Put32(f, 32);
  for (int i = 0; i < 32; ++i) {
    // The unknown entry is skipped together with its used byte, and the entries behind it still
    // land on the right avatars. Avatar 12 is then not in the list and ends unused.
    Put32(f, i == 12 ? 0x5A5A5A5A : av_Avatare[i].code);  // "ZZZZ" in place of avatar 12
    f.push_back(1);
  }
  ASSERT_EQ(Load(f), 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(av_Avatare[i].used, i == 12 ? 0 : 1) << i;
  // A longer list than the table is read to its end.
  std::vector<uint8_t> g;
  Put32(g, 40);
  for (int i = 0; i < 40; ++i) {
    // The extra codes end in the byte 0x41 + 32 = 0x61 or higher, beyond the capital letters of
    // the table, so none of them can match an avatar.
    Put32(g, i < 32 ? av_Avatare[i].code : 0x41414141 + i);
    g.push_back(i % 2 ? 1 : 0);
  }
  ASSERT_EQ(Load(g), 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(av_Avatare[i].used, i % 2) << i;
}

TEST_F(Avatars, BadOrShortInputIsRefusedAndKeepsTheState) {
  av_Avatare[2].used = 1;
  av_Avatare[17].used = 1;
  const std::vector<int> before = Used();
  for (int32_t count : {-1, 4097, 0x7FFFFFFF, static_cast<int32_t>(0x80000000)}) {
    err_Captured().clear();
    std::vector<uint8_t> f;
    Put32(f, count);
    for (int i = 0; i < 32; ++i) {
      // The entries themselves are valid and would clear avatars 2 and 17, so the unchanged state
      // shows that the count alone stopped the load.
      Put32(f, av_Avatare[i].code);
      f.push_back(0);
    }
    EXPECT_EQ(Load(f), 0) << count;
    EXPECT_EQ(Used(), before);
    ASSERT_EQ(err_Captured().size(), 1u) << count;
    EXPECT_NE(err_Captured()[0].find("avatar count"), std::string::npos);
  }
  // Cut short: in the count, in an entry, or entries missing.
  std::vector<uint8_t> full = Save();
  for (Avatar& a : av_Avatare) a.used = 0;
  av_Avatare[2].used = 1;
  av_Avatare[17].used = 1;
  // The cuts leave nothing, three bytes of the count, the count alone, half of the first code, and
  // everything but the last used byte: 4 + 155 + 4 = 163 of 164.
  for (size_t n : {size_t{0}, size_t{3}, size_t{4}, size_t{6}, size_t{4 + 5 * 31 + 4}}) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    EXPECT_EQ(Load(cut), 0) << n;
    EXPECT_EQ(Used(), before) << n;
  }
  EXPECT_EQ(av_fio_LoadAvatare(nullptr), 0);
  EXPECT_EQ(av_fio_SaveAvatare(nullptr), 0);
  // A block too small for the list: the writer reports failure.
  std::vector<uint8_t> small(20);
  t_vfs_file* f = vfs_OpenMemFile(small.data(), static_cast<unsigned>(small.size()), "WN");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(av_fio_SaveAvatare(f), 0);
  vfs_fclose(f);
}

TEST_F(Avatars, ArbitraryBytesNeverHurt) {
  // Short lists with random codes and bytes: every input either loads or is
  // refused; used bytes come only from the input.
  pl_srand(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> f;
    // Gives counts from -4 to 35, which covers negative, short and overlong lists.
    int count = pl_rand() % 40 - 4;
    Put32(f, count);
    int len = pl_rand() % 220;
    for (int i = 0; i < len; ++i) {
      if (i % 5 == 0 && pl_rand() % 2) {
        Put32(f, av_Avatare[pl_rand() % 32].code);
        // A code takes four bytes; together with the loop's own step this keeps i equal to the
        // bytes written, so i % 5 == 0 still marks the start of an entry.
        i += 3;
      } else {
        f.push_back(static_cast<uint8_t>(pl_rand()));
      }
    }
    int r = Load(f);
    ASSERT_TRUE(r == 0 || r == 1);
    for (const Avatar& a : av_Avatare) ASSERT_NE(a.used, 255);
  }
}
