// Person dump: the fields of the line, nothing for no person, and the
// buffer's bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gm_fixture.h"

namespace {

// Splits at tabs and keeps empty fields, so positions match the columns: n tabs always give n + 1
// fields, and a line ending in a tab gets an empty last one.
std::vector<std::string> Felder(const std::string& s) {
  std::vector<std::string> out;
  size_t von = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\t') continue;
    out.push_back(s.substr(von, i - von));
    von = i + 1;
  }
  out.push_back(s.substr(von));
  return out;
}

class DumpTest : public GmTest {
 protected:
  static Spieler* Person(int slot, int kind, int32_t id, const char* vorname) {
    Spieler& p = gm_Spieler[slot];
    p = Spieler{};
    p.slot = static_cast<uint16_t>(slot);
    p.playermode = static_cast<uint8_t>(kind);
    p.id = id;
    std::snprintf(p.vorname, sizeof p.vorname, "%s", vorname);
    // -1 marks a relative that does not exist; 0 would be taken for an id.
    for (int32_t& v : p.verwandte) v = -1;
    return &p;
  }
};

TEST_F(DumpTest, LineOfAPerson) {
  gm_CurrentTime = GameTime{12, 9, 0, 0};
  Spieler* p = Person(4, 5, 7004, "Ulrich");
  Person(9, 4, 7009, "Agnes");
  p->vitalitaet = 88;
  p->alter = 41;
  p->gesundheit_geburt = 1000.0f;
  p->gesundheit_verlust = 31.5f;
  p->gesundheit_max = 990.25f;
  p->gesundheit = 870.0f;
  p->gesundheit_alter = 12.0f;
  p->gesundheit_mod = -15;
  p->todesrunde = 60;
  // The remainders 0 to 3 fit even the two-bit fields, so each kind comes back unchanged.
  for (int k = 1; k <= 9; ++k) p->krankheit = gm_SetKrankheitBits(p->krankheit, k, k % 4);
  const uint8_t talente[5] = {21, 42, 63, 84, 252};
  std::memcpy(p->talente, talente, 5);
  for (int i = 0; i < 8; ++i) p->werte[i] = 10 * (i + 1);
  p->verwandte[0] = 7009;
  p->verwandte[2] = 99999;  // nobody
  // The dump appends to the text already in the buffer, so it has to start as an empty string.
  char buf[GM_DUMP_SIZE] = "";
  ASSERT_EQ(gm_DumpSpieler(p, buf), 1);
  const std::vector<std::string> f = Felder(buf);
  // Each of the eight relatives takes two columns, id and first name. The name stays empty for -1
  // and for an id that nobody has. The final empty entry comes from the tab that ends the line.
  const std::vector<std::string> want = {
      "12", "7004", "4", "PLAYER", "Ulrich", "88", "", "41", "", "", "", "",
      "1000.00", " 31.50", " 990.25", " 870.00", " 12.00", " -15.00", " 60",
      "1", " 2", " 3", " 0", " 1", " 2", " 3", " 0", " 1",
      "21", "42", "63", "84", "252",
      "", "", "", "",
      "10", "20", "30", "40", "50", "60", "0", "0",
      "7009", "Agnes", "-1", "", "99999", "", "-1", "", "-1", "", "-1", "", "-1", "", "-1", "", ""};
  EXPECT_EQ(f, want);

  // A second line is appended; higher kinds print no kind name.
  p->playermode = 12;
  const std::string erste = buf;
  const size_t len = erste.size();
  ASSERT_EQ(gm_DumpSpieler(p, buf), 1);
  EXPECT_EQ(std::string(buf, len), erste);
  // Skipping the first line's length makes index 3 the kind column of the second line.
  EXPECT_EQ(Felder(buf + len)[3], "");
  p->playermode = 9;
  buf[0] = 0;
  gm_DumpSpieler(p, buf);
  EXPECT_EQ(Felder(buf)[3], "INVISIBLE_NPC");
}

TEST_F(DumpTest, NobodyWritesNothing) {
  char buf[GM_DUMP_SIZE] = "davor";
  EXPECT_EQ(gm_DumpSpieler(nullptr, buf), 0);
  Spieler frei{};
  // A record marked with the free slot counts as nobody, just like a null pointer.
  frei.slot = GM_FREE_SLOT;
  EXPECT_EQ(gm_DumpSpieler(&frei, buf), 0);
  EXPECT_STREQ(buf, "davor");
  EXPECT_EQ(gm_DumpSpieler(Person(3, 4, 1, "X"), nullptr), 0);
}

TEST_F(DumpTest, NeverPastTheBuffer) {
  gm_CurrentTime = GameTime{};
  Spieler* p = Person(4, 5, 7004, "Ulrich");
  // First names that fill all 16 bytes without a terminator are cut there.
  std::memset(p->vorname, 'W', sizeof p->vorname);
  // The 64 extra bytes are a guard zone: any write past the limit replaces a '#'.
  std::vector<char> mem(GM_DUMP_SIZE + 64, '#');
  char* buf = mem.data();
  // The fill levels leave the whole buffer, 200, 5 and 1 bytes. With 1 byte left only the
  // terminator fits, and the call still returns 1.
  for (size_t fill : {size_t{0}, size_t{GM_DUMP_SIZE - 200}, size_t{GM_DUMP_SIZE - 5}, size_t{GM_DUMP_SIZE - 1}}) {
    std::memset(buf, 'a', fill);
    buf[fill] = 0;
    ASSERT_EQ(gm_DumpSpieler(p, buf), 1) << fill;
    const size_t len = std::strlen(buf);
    EXPECT_LT(len, size_t{GM_DUMP_SIZE}) << fill;
    // Text already present is kept even if nothing more can be added.
    EXPECT_GE(len, fill);
    for (size_t i = GM_DUMP_SIZE; i < mem.size(); ++i) ASSERT_EQ(mem[i], '#') << fill;
    if (fill == 0) {
      EXPECT_NE(std::string(buf).find("\tWWWWWWWWWWWWWWWW\t"), std::string::npos);
    }
  }
  // A buffer without a terminator counts as empty.
  std::memset(buf, 'b', GM_DUMP_SIZE);
  ASSERT_EQ(gm_DumpSpieler(p, buf), 1);
  // rfind with position 0 tests for a prefix: the line starts at the front of the buffer, not
  // after the old bytes.
  EXPECT_EQ(std::string(buf).rfind("0\t7004\t4\tPLAYER\t", 0), 0u);
}

}  // namespace
