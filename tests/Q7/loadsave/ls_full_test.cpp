// The full-save sections: carried sections kept byte for byte, their checks
// and old layouts, the favour matrices and the command system's queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "cm.h"
#include "gm_fixture.h"
#include "ls_fixture.h"
#include "ls_intern.h"
#include "nt.h"
#include "vfs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a section's bytes field by field.
struct B {
  Bytes b;
  // Each function returns the builder, so a record reads as one chain in file order. Nothing is
  // padded, which the byte offsets in the tests rely on.
  B& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  B& u16(uint16_t v) { return raw(&v, 2); }
  B& i32(int32_t v) { return raw(&v, 4); }
  B& raw(const void* p, size_t n) {
    const uint8_t* c = static_cast<const uint8_t*>(p);
    b.insert(b.end(), c, c + n);
    return *this;
  }
  B& fill(size_t n, uint8_t v = 0) {
    b.insert(b.end(), n, v);
    return *this;
  }
  // Appends n bytes, at most n - 1 characters with zeros behind them; n has to be at least 1. When
  // n equals the length the last letter is lost: text("hallo", 5) gives "hall" and a zero.
  B& text(const char* s, size_t n) {
    Bytes t(n, 0);
    std::memcpy(t.data(), s, std::min(n - 1, std::strlen(s)));
    return raw(t.data(), n);
  }
  // The 14 bytes of a GameTime: 4 for the round, 2 for the hour and twice 4 for the rest, which
  // stays zero here.
  B& time(int32_t round, uint16_t hour) { return i32(round).u16(hour).i32(0).i32(0); }
};

// Readers and writers share this signature, so one table can hold both. A reader learns the pass
// from ls_Checking, not from an argument.
typedef int (*Section)(t_vfs_file*);

Bytes Save(Section save) {
  // 16 MiB leaves room for the largest section here, the command system with about 6.6 million
  // bytes.
  Bytes block(16u << 20);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  EXPECT_NE(f, nullptr);
  const int ok = save(f);
  // The result of the close is taken as the number of bytes written, and the block is cut to it.
  const int n = vfs_fclose(f);
  EXPECT_EQ(ok, 1);
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return block;
}

// Reads a section from bytes; with checking set only the check pass runs.
// Returns the reader's result and, with left, how many bytes it left unread
// (a byte is then put behind the section to show how far the reader went).
int Load(Section load, Bytes bytes, int checking, long* left = nullptr) {
  // The extra byte goes in before the file is opened on the vector, since growing it could move
  // its memory. A reader that runs one byte too far takes this byte, and left becomes -1.
  if (left) bytes.push_back(0xA5);
  t_vfs_file* f = vfs_OpenMemFile(bytes.data(), static_cast<unsigned>(bytes.size()), "RN");
  EXPECT_NE(f, nullptr);
  // The pass is a global of the loader, set around this one call so that it does not reach the
  // next one.
  ls_Checking = checking;
  const int ok = load(f);
  ls_Checking = 0;
  // The position has to be asked before the close. For the 201 bytes of history the block is 202
  // long, and a reader that stops at 201 gives 202 - 1 - 201 = 0.
  if (left) *left = static_cast<long>(bytes.size()) - 1 - vfs_ftell(f);
  vfs_fclose(f);
  return ok;
}

// Both passes, as a load runs them.
int LoadBoth(Section load, const Bytes& bytes) { return Load(load, bytes, 1) && Load(load, bytes, 0); }

// For single sections on memory files: GmTest supplies the game model, and SetUp adds a command
// system without a connection. Tests of whole files use LsTest instead.
class LsFullTest : public GmTest {
 protected:
  void SetUp() override {
    GmTest::SetUp();
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    cm_Open();
    cm_GameSpeed = 2;  // the speed a program starts with (requests of another speed only pass)
    ls_ResetFull();
    ls_Version = LS_VERSION;
  }
  void TearDown() override {
    // Tests set old versions and may leave early on a failed ASSERT, so the version is put back
    // here as well.
    ls_Version = LS_VERSION;
    ls_ResetFull();
    cm_Reset();
    GmTest::TearDown();
  }
};

// ---- sample sections at the written version ---------------------------------

// Valid values of the 26 laws.
B& LawValues(B& s) {
  // Position 8 holds 18, the largest value accepted there: the refusal test writes 19. Position 13
  // holds 25, which ANewGameWritesTheDefaults looks for after the reset.
  const int32_t v[26] = {4, 1, 2, 0, 1, 0, 3, 2, 18, 6, 10, 5, 25, 25, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};
  return s.i32(26).raw(v, sizeof v);
}

// The positions matter to the refusal test: the law count at 0, 26 values from 4, one number at
// 108, the crime count at 112, the evidence count at 116, then crimes of 41 bytes from 120 and
// evidence of 8 bytes.
Bytes Laws() {
  B s;
  LawValues(s).i32(4711).i32(2).i32(1);
  // The 20 at offset 28 of each crime is the law it breaks. The evidence behind the loop ends in
  // 900, the number of the first crime.
  for (int k = 0; k < 2; ++k) s.i32(900 + k).time(3, 7).i32(11).i32(12).u16(4).u8(20).i32(1).i32(-1).i32(1);
  return s.i32(12).i32(900).b;
}

// Three lists, each with its count in front. An activity is a fixed record of 142 bytes, a text
// with its length, and 160 bytes of data; the 160 also stands in the header, where the reader
// checks it.
Bytes Activities() {
  B s;
  s.i32(2).i32(160);
  // kind, serial, person slot, two ints, block, three times, state, flag, eight ints
  s.u8(13).i32(501).u16(3).i32(1).i32(2).fill(48, 7).time(1, 2).time(1, 3).time(1, 4).i32(6).u8(8).fill(32, 9);
  s.i32(5).text("hallo", 5).fill(160, 1);
  // The second activity holds the empty cases: slot 0xFFFF for no person, which the range check
  // has to let through, and a text of length 0 with no bytes behind it.
  s.u8(17).i32(502).u16(0xFFFF).i32(0).i32(0).fill(48).time(0, 0).time(0, 0).time(0, 0).i32(0).u8(0).fill(32);
  s.i32(0).fill(160, 2);
  s.i32(1).i32(501).u8(1).i32(1).i32(2).i32(3).time(5, 6).text("a message", 128);
  return s.i32(1).u8(4).i32(77).i32(1).i32(2).text("an event", 64).b;
}

Bytes Cutscenes() {
  B s;
  // One record of 246 bytes. It has room for 16 participant ids whatever their number: two are
  // used, and the 56 bytes of 0xFF make the other fourteen -1. The start time lies at offset 228,
  // the owner at 242.
  s.i32(1).i32(40).u8(2).i32(3).u8(4).u8(2).i32(10).i32(11).fill(56, 0xFF).u8(5).fill(152, 6).time(9, 10).i32(10);
  return s.b;
}

// 255 bytes, or 319 with the 64-byte animation name. Callers pass these lengths as plain numbers,
// so a new field means changing them too.
Bytes Character(int32_t slot, int32_t owner, bool anim) {
  B s;
  s.i32(slot).text("MANN_bauer", 32).i32(7).i32(8).u16(0x21).fill(48).text("name", 64).fill(16, 3).fill(12, 4);
  s.u8(1).i32(owner).text("ob_SCHWERT", 64);
  if (anim) s.text("gehen_1", 64);
  return s.b;
}

// 242 bytes, with the character's slot at offset 5 and the links to the previous and next action
// at 234 and 238. A link is a position in the action pool, -1 for none.
Bytes Action(int32_t chr, int32_t prev, int32_t next) {
  B s;
  return s.u8(1).i32(51).i32(chr).text("GEHEN", 32).text("ziel", 32).fill(160, 5).u8(2).i32(prev).i32(next).b;
}

Bytes Characters() {
  B s;
  // Two lists of characters, each with its own count, then the whole pool of 2000 actions from
  // byte 646. Actions 0 and 1 form a chain of the character in slot 4: 0 points on to 1, and 1
  // back to 0.
  s.i32(1).raw(Character(4, 100, true).data(), 319).i32(1).raw(Character(9, 300, true).data(), 319);
  const Bytes a0 = Action(4, -1, 1), a1 = Action(4, 0, -1);
  s.raw(a0.data(), a0.size()).raw(a1.data(), a1.size()).fill(242 * 1998);
  return s.b;
}

Bytes Missions() {
  B s;
  // The mode byte is followed by 128 records of 28 bytes. Unused ones are written as zeros, not
  // left out, which makes 1 + 28 * 128 = 3585 bytes.
  s.u8(3).u8(7).i32(100).time(2, 3).i32(4).i32(5).u8(1);
  return s.fill(28 * 127).b;
}

Bytes Hotkeys() {
  B s;
  s.i32(11);
  // Nine bytes for each entry, so the 200 of the first one lies at byte 5, where later tests read
  // it.
  for (int i = 0; i < 11; ++i) s.u8(static_cast<uint8_t>(i + 1)).i32(200 + i).i32(-1);
  return s.b;
}

Bytes Sized(size_t n, uint8_t first) {
  Bytes b(n);
  // Steps of 7 repeat only after 256 bytes, so all values in a block of 201 differ and a shifted
  // byte shows.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
  return b;
}

// A weather section: winter kind 2, every intensity and thunder value the
// day can hold, a turning wind.
Bytes Weather() {
  B s;
  s.i32(2);
  // Each hour takes 16 bytes: intensity, thunder, sine and cosine. The intensities run from 0 to
  // 1000, both ends of the accepted range, and thunder from 0 to 3.
  const int32_t kIntensity[] = {0, 149, 150, 499, 500, 999, 1000, 1000};
  for (int h = 0; h < 24; ++h) {
    const float a = 0.3f * static_cast<float>(h) - 2.0f;
    const float sc[2] = {std::sin(a), std::cos(a)};
    s.i32(kIntensity[h % 8]).i32(h % 4).raw(sc, sizeof sc);
  }
  EXPECT_EQ(s.b.size(), 388u);
  return s.b;
}

// A town simulation section with a running generator and values in every
// field: statistics, population, generator, history, taxes, districts.
Bytes TownSim() {
  B s;
  // f appends the four bytes of a float. The commas run the calls from left to right, so the lines
  // below read in file order.
  auto f = [&](float v) -> B& { return s.raw(&v, 4); };
  f(0.5f), f(0.25f), f(0.125f), f(0.75f), s.i32(37), f(400.5f), f(380.25f), s.i32(90), s.i32(64), f(0.6f);
  f(0.0146f), s.i32(9).u16(14).i32(30).i32(5), f(381.5f), f(401.0f);
  // This line starts at byte 66 with the enabled value; the base at 78, the accumulator at 86 and
  // the running kind at 94 follow, and the history begins at 102. A field added before them moves
  // the constants below.
  s.i32(1).i32(2).i32(8), f(0.1f), f(0.05f), f(0.7f), f(1.0f), s.i32(3).i32(2);
  for (int i = 0; i < 16; ++i) f(0.01f * i), f(0.02f * i), f(0.03f * i), f(0.04f * i), s.i32(300 + i);
  // The values fall below zero from i = 28 on, where 1000 - 37 * 28 = -36, so the sign has to
  // survive too.
  for (int i = 0; i < 85; ++i) s.i32(1000 - 37 * i);
  // 64 districts of 9 bytes. The second number wraps to 16 unsigned bits, 65535 for i = 1.
  for (int i = 0; i < 64; ++i) s.u16(static_cast<uint16_t>(i)).u16(static_cast<uint16_t>(-i)).u8(static_cast<uint8_t>(i)).i32(i * 1000);
  EXPECT_EQ(s.b.size(), 1338u);
  return s.b;
}
// Byte positions in it.
enum : size_t { kSimEnabled = 66, kSimBasis = 78, kSimAkku = 86, kSimLaeuft = 94, kSimHistory = 102 };

// bytes is a function, so each use gets a fresh copy of the sample. The name matters as well:
// CoreFileStartsWithTheDefaults picks out two sections by it.
struct Carried {
  const char* name;
  Section load, save;
  std::function<Bytes()> bytes;
};

const std::vector<Carried>& CarriedSections() {
  static const std::vector<Carried> t = {
      {"laws", ls_LoadGesetze, ls_SaveGesetze, Laws},
      {"town simulation", ls_LoadStadtSim, ls_SaveStadtSim, TownSim},
      {"activities", ls_LoadHandlungen, ls_SaveHandlungen, Activities},
      {"cutscenes", ls_LoadCutscenes, ls_SaveCutscenes, Cutscenes},
      {"history", ls_LoadHistorie, ls_SaveHistorie, [] { return Sized(201, 5); }},
      {"weather", ls_LoadWetter, ls_SaveWetter, Weather},
      {"characters", ls_LoadCharacter, ls_SaveCharacters, Characters},
      {"missions", ls_LoadMissions, ls_SaveMissions, Missions},
      {"bookmarks", ls_LoadGebHotkeys, ls_SaveGebHotkeys, Hotkeys},
  };
  return t;
}

}  // namespace

TEST_F(LsFullTest, CarriedSectionsComeBackByteForByteAndTheCheckPassStoresNothing) {
  for (const Carried& c : CarriedSections()) {
    SCOPED_TRACE(c.name);
    // Taken before any load, these are the default bytes; getting them again after the check pass
    // shows that the pass stored nothing.
    const Bytes fresh = Save(c.save);
    const Bytes in = c.bytes();
    long left = -1;
    ASSERT_EQ(Load(c.load, in, 1, &left), 1) << ls_LastError();
    EXPECT_EQ(left, 0);
    EXPECT_EQ(Save(c.save), fresh);  // the check pass kept the defaults
    ASSERT_EQ(Load(c.load, in, 0, &left), 1) << ls_LastError();
    EXPECT_EQ(left, 0);
    EXPECT_EQ(Save(c.save), in);
    // Every cut refuses the section.
    for (size_t cut : {size_t{1}, size_t{3}, in.size() / 2, in.size() - 1}) {
      // The cuts lie at the start, in the middle and one byte before the end. The check pass alone
      // has to notice them, before anything is stored.
      Bytes part(in.begin(), in.begin() + static_cast<long>(cut));
      EXPECT_EQ(Load(c.load, part, 1), 0) << "cut at " << cut;
    }
  }
}

TEST_F(LsFullTest, ANewGameWritesTheDefaults) {
  ASSERT_EQ(LoadBoth(ls_LoadGesetze, Laws()), 1);
  ASSERT_EQ(LoadBoth(ls_LoadHandlungen, Activities()), 1);
  ls_ResetFull();
  // The laws keep the values of the game before; the crimes are gone.
  Bytes laws = Save(ls_SaveGesetze);
  // The law count, 26 values, one more number and two counts make 120 bytes, so no crime or
  // evidence record is left.
  ASSERT_EQ(laws.size(), 4u + 104 + 4 + 8);
  int32_t v[4];
  // Byte 56 is law 13, for which Laws() wrote 25.
  std::memcpy(v, laws.data() + 4 + 13 * 4, 4);
  EXPECT_EQ(v[0], 25);
  // Three numbers in a row: the one that was 4711, the crime count and the evidence count.
  std::memcpy(v, laws.data() + 108, 12);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(Save(ls_SaveHandlungen), (B{}.i32(0).i32(160).i32(0).i32(0).b));
  EXPECT_EQ(Save(ls_SaveCutscenes), (B{}.i32(0).b));
  // Both character lists are empty, but the action pool is written at its full size.
  EXPECT_EQ(Save(ls_SaveCharacters), (B{}.i32(0).i32(0).fill(242 * 2000).b));
  Bytes hk = Save(ls_SaveGebHotkeys);
  ASSERT_EQ(hk.size(), 4u + 11 * 9);
  int32_t id;
  std::memcpy(&id, hk.data() + 4 + 1, 4);
  EXPECT_EQ(id, -1);
  // The reset keeps the mission mode, so the expected byte comes from the command system and not
  // from a constant.
  EXPECT_EQ(Save(ls_SaveMissions)[0], static_cast<uint8_t>(cm_GetMissionMode()));
}

TEST_F(LsFullTest, ANewGameWritesTheResetTownSimulation) {
  ASSERT_EQ(LoadBoth(ls_LoadStadtSim, TownSim()), 1) << ls_LastError();
  ls_ResetFull();
  // Zeros everywhere but in the enabled value, so a number left over from the loaded section shows
  // in whichever field it stands.
  Bytes want(1338, 0);
  const int32_t off = -1;
  std::memcpy(want.data() + kSimEnabled, &off, 4);  // the generator waits for its set-up
  EXPECT_EQ(Save(ls_SaveStadtSim), want);
}

TEST_F(LsFullTest, BadCountsSlotsLinksAndLengthsAreRefused) {
  struct Case {
    const char* what;
    Section load;
    std::function<Bytes()> bytes;
    const char* reason;
  };
  // The bytes are taken by value and a copy is changed, so each case starts from a valid section
  // with one wrong value.
  auto patch32 = [](Bytes b, size_t at, int32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  auto patch8 = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  // The 8-byte header and the first activity with its 5-byte text put the second activity at 319,
  // the message count at 625 and the event count at 788. Longer texts in Activities() would move
  // them.
  const size_t act1 = 8 + 142 + 4 + 5 + 160;  // second activity
  const size_t msgs = act1 + 142 + 4 + 160;
  const size_t events = msgs + 4 + 159;
  const std::vector<Case> cases = {
      {"25 laws", ls_LoadGesetze, [&] { return patch32(Laws(), 0, 25); }, "laws: 25 laws instead of 26"},
      {"law out of range", ls_LoadGesetze, [&] { return patch32(Laws(), 4 + 8 * 4, 19); }, "law 8"},
      {"513 crimes", ls_LoadGesetze, [&] { return patch32(Laws(), 112, 513); }, "513 crimes"},
      {"crime of law 26", ls_LoadGesetze, [&] { return patch8(Laws(), 120 + 41 + 28, 26); }, "breaks law 26"},
      {"2049 evidence", ls_LoadGesetze, [&] { return patch32(Laws(), 116, 2049); }, "2049 evidence"},
      {"1025 activities", ls_LoadHandlungen, [&] { return patch32(Activities(), 0, 1025); }, "1025 activities"},
      {"data size", ls_LoadHandlungen, [&] { return patch32(Activities(), 4, 161); }, "161 bytes"},
      {"text 1025", ls_LoadHandlungen, [&] { return patch32(Activities(), 8 + 142, 1025); }, "1025 bytes"},
      {"negative text", ls_LoadHandlungen, [&] { return patch32(Activities(), 8 + 142, -1); }, "-1 bytes"},
      {"no kind", ls_LoadHandlungen, [&] { return patch8(Activities(), act1, 0); }, "without a kind"},
      {"person slot", ls_LoadHandlungen, [&] { return patch8(patch8(Activities(), act1 + 5, 0), act1 + 6, 3); },
       "person slot 768"},
      {"257 messages", ls_LoadHandlungen, [&] { return patch32(Activities(), msgs, 257); }, "257 stored"},
      {"message text", ls_LoadHandlungen,
       [&] {
         // The message's text lies behind 31 bytes of numbers and time. Filling all 128 bytes
         // leaves no zero to end it.
         Bytes b = Activities();
         std::memset(b.data() + msgs + 4 + 31, 'x', 128);
         return b;
       },
       "no end of text"},
      {"257 ApEvents", ls_LoadHandlungen, [&] { return patch32(Activities(), events, 257); }, "257 ApEvents"},
      {"97 cutscenes", ls_LoadCutscenes, [&] { return patch32(Cutscenes(), 0, 97); }, "97 queue"},
      {"free cutscene", ls_LoadCutscenes, [&] { return patch32(Cutscenes(), 4, -1); }, "is free"},
      {"17 participants", ls_LoadCutscenes, [&] { return patch8(Cutscenes(), 14, 17); }, "17 participants"},
      {"cutscene type 12", ls_LoadCutscenes, [&] { return patch8(Cutscenes(), 8, 12); }, "has type 12"},
      {"cutscene at 24 o'clock", ls_LoadCutscenes, [&] { return patch8(Cutscenes(), 4 + 232, 24); }, "starts at 24"},
      {"cutscene at minute 60", ls_LoadCutscenes, [&] { return patch32(Cutscenes(), 4 + 234, 60); }, "starts at"},
      {"character slot 768", ls_LoadCharacter, [&] { return patch32(Characters(), 4, 768); }, "slot 768"},
      {"character slot twice", ls_LoadCharacter, [&] { return patch32(Characters(), 4 + 319 + 4, 4); },
       "used twice"},
      {"too many characters", ls_LoadCharacter, [&] { return patch32(Characters(), 0, 769); }, "769 characters"},
      {"action link", ls_LoadCharacter, [&] { return patch32(Characters(), 8 + 638 + 238, 2000); }, "links"},
      {"action character", ls_LoadCharacter, [&] { return patch32(Characters(), 8 + 638 + 5, -1); },
       "character slot -1"},
      {"mission mode", ls_LoadMissions, [&] { return patch8(Missions(), 0, 100); }, "mode 100"},
      {"mission type", ls_LoadMissions, [&] { return patch8(Missions(), 1, 48); }, "type 48"},
      {"-1 bookmarks", ls_LoadGebHotkeys, [&] { return patch32(Hotkeys(), 0, -1); }, "-1 bookmarks"},
      {"bookmarks cut", ls_LoadGebHotkeys, [&] { return patch32(Hotkeys(), 0, 12); }, "ends inside"},
      {"generator enabled 2", ls_LoadStadtSim, [&] { return patch32(TownSim(), kSimEnabled, 2); },
       "town simulation: event generator enabled value out of range"},
      {"generator enabled -2", ls_LoadStadtSim, [&] { return patch32(TownSim(), kSimEnabled, -2); }, "enabled value"},
      {"running kind 4", ls_LoadStadtSim, [&] { return patch32(TownSim(), kSimLaeuft, 4); }, "running event kind"},
      {"running kind -1", ls_LoadStadtSim, [&] { return patch32(TownSim(), kSimLaeuft, -1); }, "running event kind"},
      {"accumulator NaN", ls_LoadStadtSim, [&] { return patch32(TownSim(), kSimAkku, 0x7FC00000); }, "not finite"},
      {"base infinite", ls_LoadStadtSim, [&] { return patch32(TownSim(), kSimBasis, 0x7F800000); }, "not finite"},
      {"mood of the population NaN", ls_LoadStadtSim, [&] { return patch32(TownSim(), 36, -0x00400000); }, "not finite"},
      {"history NaN", ls_LoadStadtSim, [&] { return patch32(TownSim(), kSimHistory + 20 * 15 + 12, 0x7FC00000); },
       "history value not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(c.load, c.bytes(), 1), 0);
    // Part of the message is compared, so that each case is refused for its own reason and not by
    // some other check.
    EXPECT_NE(std::string(ls_LastError()).find(c.reason), std::string::npos) << ls_LastError();
    // The real pass checks as well and stores nothing either.
    EXPECT_EQ(Load(c.load, c.bytes(), 0), 0);
  }
  EXPECT_EQ(Save(ls_SaveCharacters), (B{}.i32(0).i32(0).fill(242 * 2000).b));
  EXPECT_EQ(Save(ls_SaveHandlungen), (B{}.i32(0).i32(160).i32(0).i32(0).b));
}

TEST_F(LsFullTest, OldLayoutsAreReadAndWrittenInTheCurrentOne) {
  // Laws up to 65600: every slot of 128 crimes and 512 evidence entries.
  {
    ls_Version = 65600;
    B s;
    LawValues(s).i32(7);
    // A number of -1 marks an unused slot, whose other 37 bytes are still in the file. The crime
    // sits in slot 5 and the evidence in slot 9, so a reader that stops at the first unused slot
    // finds neither.
    for (int i = 0; i < 128; ++i) {
      if (i == 5)
        s.i32(33).time(1, 1).i32(1).i32(2).u16(3).u8(4).i32(5).i32(6).i32(1);
      else
        s.i32(-1).fill(37);
    }
    for (int i = 0; i < 512; ++i) i == 9 ? s.i32(61).i32(33) : s.i32(-1).i32(-1);
    ASSERT_EQ(LoadBoth(ls_LoadGesetze, s.b), 1) << ls_LastError();
    ls_Version = LS_VERSION;
    EXPECT_EQ(ls_CrimeCount(), 1);
    ASSERT_EQ(ls_EvidenceCount(), 1);
    // The evidence of slot 9 is now entry 0: loading drops the unused slots.
    EXPECT_EQ(ls_GetEvidence(0)[0], 61);
    const Bytes out = Save(ls_SaveGesetze);
    EXPECT_EQ(out.size(), 4u + 104 + 4 + 8 + 41 + 8);
  }
  // Activities below 65583 lack the eight ints, which read as zeros.
  {
    ls_Version = 65582;
    B s;
    s.i32(1).i32(160).u8(2).i32(9).u16(1).i32(1).i32(2).fill(48, 1).time(1, 1).time(1, 1).time(1, 1).i32(0).u8(0);
    s.i32(0).fill(160, 4).i32(0).i32(0);
    ASSERT_EQ(LoadBoth(ls_LoadHandlungen, s.b), 1) << ls_LastError();
    ls_Version = LS_VERSION;
    const Bytes out = Save(ls_SaveHandlungen);
    ASSERT_EQ(out.size(), s.b.size() + 32);
    // Behind the 8-byte header the 110 old bytes come back unchanged; the 32 added ones start at
    // 118.
    EXPECT_TRUE(std::equal(out.begin() + 8, out.begin() + 8 + 110, s.b.begin() + 8));
    EXPECT_EQ(Bytes(out.begin() + 118, out.begin() + 150), Bytes(32, 0));
  }
  // Cutscenes below 65599: participants of 64 bytes, the start an hour per
  // entry after now, no owner.
  {
    ls_Version = 65598;
    // The start of an old cutscene is worked out from this time, so it has to be set before the
    // load.
    gm_CurrentTime = GameTime{4, 10, 0, 0};
    B s;
    s.i32(2);
    for (int e = 0; e < 2; ++e) {
      s.i32(50 + e).u8(1).i32(2).u8(3).u8(1);
      // Sixteen blocks of 64 bytes with the id in front. The 0xEE bytes are to be dropped: the ids
      // are expected side by side, 4 bytes each.
      for (int k = 0; k < 16; ++k) s.i32(k == 0 ? 600 + e : -1).fill(60, 0xEE);
      s.u8(4).fill(152, 5);
    }
    ASSERT_EQ(LoadBoth(ls_LoadCutscenes, s.b), 1) << ls_LastError();
    ls_Version = LS_VERSION;
    const Bytes out = Save(ls_SaveCutscenes);
    ASSERT_EQ(out.size(), 4u + 2 * 246);
    for (int e = 0; e < 2; ++e) {
      const uint8_t* r = out.data() + 4 + e * 246;
      int32_t id0, id1, owner;
      GameTime t;
      std::memcpy(&id0, r + 11, 4);
      std::memcpy(&id1, r + 15, 4);
      std::memcpy(&t, r + 228, 14);
      std::memcpy(&owner, r + 242, 4);
      EXPECT_EQ(id0, 600 + e);
      EXPECT_EQ(id1, -1);
      GameTime want{4, 10, 0, 0};
      // Now is 10:00 in round 4, so entry 0 is expected at 11:00 and entry 1 at 12:00.
      gm_AddGameTime(&want, e + 1, 0, 0);
      EXPECT_EQ(std::memcmp(&t, &want, 14), 0);
      EXPECT_EQ(owner, -1);
    }
  }
  // Characters below 65607 lack the animation; the action pool had 768
  // entries below 65604 and 1280 in 65604 and 65605.
  for (int32_t version : {65603, 65604, 65605, 65606}) {
    SCOPED_TRACE(version);
    ls_Version = version;
    // The version alone tells the reader how many actions follow; with a wrong pool size, left
    // would not be 0.
    const int entries = version < 65604 ? 768 : version < 65606 ? 1280 : 2000;
    B s;
    s.i32(1).raw(Character(4, 100, false).data(), 255).i32(0);
    const Bytes a = Action(4, -1, -1);
    s.raw(a.data(), a.size()).fill(242 * (entries - 1));
    long left = -1;
    ASSERT_EQ(Load(ls_LoadCharacter, s.b, 0, &left), 1) << ls_LastError();
    EXPECT_EQ(left, 0);
    // A link past the old pool is refused.
    Bytes bad = s.b;
    // Positions run from 0 to entries - 1, so entries itself is the first bad link: 768 is wrong
    // in a file of 65603, although the current pool has that entry.
    const int32_t past = entries;
    std::memcpy(bad.data() + 8 + 255 + 238, &past, 4);
    EXPECT_EQ(Load(ls_LoadCharacter, bad, 1), 0);
    ls_Version = LS_VERSION;
    const Bytes out = Save(ls_SaveCharacters);
    ASSERT_EQ(out.size(), 8u + 319 + 242 * 2000);
    EXPECT_EQ(Bytes(out.begin() + 4 + 255, out.begin() + 4 + 319), Bytes(64, 0));
  }
  // No weather below 65582, no bookmarks below 65577: nothing is read.
  for (auto [load, version] : {std::pair{&ls_LoadWetter, 65581}, std::pair{&ls_LoadGebHotkeys, 65576}}) {
    // Both readers report success without touching the file, so all three bytes stay unread.
    ls_Version = version;
    long left = -1;
    EXPECT_EQ(Load(load, Bytes{1, 2, 3}, 0, &left), 1);
    EXPECT_EQ(left, 3);
  }
}

TEST_F(LsFullTest, FavourOfOlderFilesCoversTheirPersonsOnly) {
  struct Case {
    int32_t version;
    int persons;
    int matrices;
  };
  // Each version is the last before a change: 65589 with one matrix, 65593 with 256 persons and
  // 65601 with 512. 65602 has the current size.
  for (const Case& c : {Case{65589, 256, 1}, Case{65593, 256, 2}, Case{65601, 512, 2}, Case{65602, 768, 2}}) {
    SCOPED_TRACE(c.version);
    B s;
    // The row counts three times and the column once, so swapped indexes give other values; the
    // remainder keeps them from 0 to 100. For 256 persons, gm_Gunst[255][2] is 767 % 101 = 60.
    for (int k = 0; k < c.matrices; ++k)
      for (int r = 0; r < c.persons; ++r)
        for (int col = 0; col < c.persons; ++col) s.u8(static_cast<uint8_t>((r * 3 + col + k * 50) % 101));
    // The 9 shows what the load has touched: cells beyond the old file's persons have to become 0,
    // not keep it.
    std::memset(gm_Gunst, 9, sizeof gm_Gunst);
    std::memset(gm_Gunst2, 9, sizeof gm_Gunst2);
    ls_Version = c.version;
    long left = -1;
    ASSERT_EQ(Load(ls_LoadGunst, s.b, 1, &left), 1);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(gm_Gunst[1][1], 9);  // the check pass stores nothing
    ASSERT_EQ(Load(ls_LoadGunst, s.b, 0), 1);
    const int last = c.persons - 1;
    EXPECT_EQ(gm_Gunst[last][2], (last * 3 + 2) % 101);
    EXPECT_EQ(gm_Gunst[2][last], (6 + last) % 101);
    // Row and column are both the last one, so the second matrix holds 3 * last + last + 50. A
    // file with one matrix has to leave zeros there.
    EXPECT_EQ(gm_Gunst2[last][last], c.matrices == 2 ? (last * 4 + 50) % 101 : 0);
    if (c.persons < 768) {
      EXPECT_EQ(gm_Gunst[c.persons][0], 0);
      EXPECT_EQ(gm_Gunst[0][c.persons], 0);
      EXPECT_EQ(gm_Gunst[767][767], 0);
    }
    EXPECT_EQ(Load(ls_LoadGunst, Bytes(s.b.begin(), s.b.end() - 1), 1), 0);
  }
  ls_Version = LS_VERSION;
  // Favour can be negative, so the saved byte is read back as signed. Cell [700][3] lies at 700 *
  // 768 + 3, and the second matrix begins after 768 * 768 bytes.
  gm_Gunst[700][3] = -5;
  gm_Gunst2[3][700] = 7;
  const Bytes out = Save(ls_SaveGunst);
  ASSERT_EQ(out.size(), 2u * 768 * 768);
  EXPECT_EQ(static_cast<int8_t>(out[700 * 768 + 3]), -5);
  EXPECT_EQ(out[768 * 768 + 3 * 768 + 700], 7);
}

// ---- command system ----------------------------------------------------------

namespace {

int32_t I32(const Bytes& b, size_t at) {
  // Records of 153 bytes put numbers at unaligned addresses, so the value is copied out.
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Order of the section: 8192 pool records of 153 bytes, the heads of the execution queue and the
// free list, 32768 ring records, 8 bytes of the send queue, then status entries of 10 bytes. In a
// record, the links to the previous and next one lie at 145 and 149.
constexpr size_t kPoolBytes = 8192 * 153;
constexpr size_t kRingBytes = 32768 * 153;
constexpr size_t kSendHead = kPoolBytes + 8 + kRingBytes;
constexpr size_t kStatus = kSendHead + 8;

// Follows the queue from its head and collects the types in the order of execution. It relies on
// the queue having an end.
int ExecOrderType(std::vector<int>* types) {
  types->clear();
  for (cm_Command* c = cm_ExecQueueHead(); c; c = cm_ExecQueueNext(c)) types->push_back(c->Type);
  return static_cast<int>(types->size());
}

}  // namespace

TEST_F(LsFullTest, CommandSystemComesBackWithItsQueuesAndResults) {
  // The results below refer to a person, a building and an object, which have to exist so that ids
  // in the file can become handles again. Slot 40 and id 4040 differ, so a mix-up shows.
  gm_fixture::Obj(5, 1);
  gm_fixture::Geb(3, 1, {});
  Spieler* p = gm_fixture::Person(40, 5, 4040);
  GebaeudeINST* g = gm_AllocGebaeude(3, p->slot);
  ASSERT_NE(g, nullptr);
  ObjekteINST* o = gm_AllocObjekt(g->id, 5, 1);
  ASSERT_NE(o, nullptr);

  // Three requests filed (the send queue), two records waiting for execution.
  const int r1 = cm_RequestSetGameSpeed(3), r2 = cm_RequestSetGameSpeed(1), r3 = cm_RequestSetGameSpeed(4);
  ASSERT_GE(r3, 0);
  // The same record is queued twice with another type in between, so the queue has to keep copies.
  cm_Command m{};
  m.Type = cmdt_NOP;
  ASSERT_EQ(cm_QueueForExecution(&m), 0);
  m.Type = cmdt_SYNC;
  ASSERT_EQ(cm_QueueForExecution(&m), 0);
  // Results of every kind in slots past the requests.
  struct R {
    int slot;
    uint8_t kind;
    gm_handle handle;
    int32_t id;  // as written
  };
  // Kind 1 holds a person's slot plus one, 2 a building handle, 3 an object handle; these are
  // written as ids. Kind 9 keeps its number. The results of kinds 4 and 8, and 769 for slot 768
  // past the table, become -1.
  const R results[] = {{100, 1, static_cast<gm_handle>(p->slot + 1), 4040},
                       {101, 2, gm_GebHandle(g), g->id},
                       {102, 3, gm_ObjHandle(o), o->id},
                       {103, 4, 1234, -1},
                       {104, 8, 99, -1},
                       {105, 9, 31, 31},
                       {106, 1, 769, -1}};
  for (const R& r : results) cm_StatusRing[r.slot] = cm_StatusEntry{1, r.kind, r.slot, r.handle};
  cm_LastPerson = 4040;
  cm_LastBuilding = g->id;
  cm_LastObject = o->id;
  cm_fio_SetGroup(2, 4);

  ls_Version = LS_VERSION;
  const Bytes saved = Save(ls_SaveCommands);
  // The size does not depend on how many commands wait; 20 bytes follow the status entries.
  ASSERT_EQ(saved.size(), kStatus + 32768 * 10 + 8 + 12);
  for (const R& r : results) EXPECT_EQ(I32(saved, kStatus + r.slot * 10 + 6), r.id) << r.slot;
  EXPECT_EQ(cm_StatusRing[103].Result, 1234u);  // writing leaves the ring alone
  EXPECT_EQ(I32(saved, kSendHead), r1);

  // A fresh command system takes the file back.
  cm_Reset();
  // Set to -1 by hand, so that the object's id can only come from the load.
  cm_LastPerson = cm_LastBuilding = cm_LastObject = -1;
  ASSERT_EQ(Load(ls_LoadCommands, saved, 1), 1) << ls_LastError();
  EXPECT_EQ(cm_ExecQueueHead(), nullptr);  // the check pass stores nothing
  ASSERT_EQ(Load(ls_LoadCommands, saved, 0), 1) << ls_LastError();
  std::vector<int> types;
  ASSERT_EQ(ExecOrderType(&types), 2);
  EXPECT_EQ(types, (std::vector<int>{cmdt_NOP, cmdt_SYNC}));
  EXPECT_EQ(cm_GetRequestStatus(r2), 0);
  EXPECT_EQ(cm_GetRequestResult(100), static_cast<gm_handle>(p->slot + 1));
  EXPECT_EQ(cm_GetRequestResult(101), gm_GebHandle(g));
  EXPECT_EQ(cm_GetRequestResult(102), gm_ObjHandle(o));
  // A result written as -1 comes back as 0.
  EXPECT_EQ(cm_GetRequestResult(103), 0u);
  EXPECT_EQ(cm_GetRequestResult(105), 31u);
  EXPECT_EQ(cm_GetRequestResult(106), 0u);
  EXPECT_EQ(cm_LastObject, int32_t{o->id});
  EXPECT_EQ(cm_GetRequestGroupStatus(), 0);  // requests 2 and 3 are pending

  // Saving again gives the same bytes, apart from the results of one run.
  Bytes again = Save(ls_SaveCommands);
  // A result without an id settles after one round: 1234 became -1 in the file, 0 after the load,
  // and is written as -1 again.
  EXPECT_EQ(again, saved);

  // The loaded queues work: the filed requests go out in order and run.
  for (int i = 0; i < 4; ++i) {
    cm_SendCommands();
    cm_ExecCommand();
  }
  EXPECT_NE(cm_GetRequestStatus(r1), 0);
  EXPECT_NE(cm_GetRequestStatus(r3), 0);
  // The requests asked for 3, 1 and 4, so a speed of 4 shows that the last one filed ran last.
  EXPECT_EQ(cm_GetGameSpeed(), 4);
  EXPECT_EQ(cm_GetRequestGroupStatus(), 1);
  EXPECT_EQ(cm_ExecQueueHead(), nullptr);
  // Every pool record is free again: the pool takes a full queue.
  for (int i = 0; i < CM_POOL_SIZE; ++i) ASSERT_EQ(cm_QueueForExecution(&m), 0) << i;
}

TEST_F(LsFullTest, BrokenCommandQueuesAreRefused) {
  ASSERT_GE(cm_RequestSetGameSpeed(3), 0);
  ASSERT_GE(cm_RequestSetGameSpeed(1), 0);
  cm_Command m{};
  m.Type = cmdt_NOP;
  ASSERT_EQ(cm_QueueForExecution(&m), 0);
  ASSERT_EQ(cm_QueueForExecution(&m), 0);
  const Bytes good = Save(ls_SaveCommands);
  // The positions are read from the good bytes, not assumed: the first record of the execution
  // queue, the one it links to, and the first waiting in the ring.
  const int head = I32(good, kPoolBytes);
  const int second = I32(good, static_cast<size_t>(head) * 153 + 149);
  const int ring_head = I32(good, kSendHead);
  const size_t ring = kPoolBytes + 8;
  auto at = [](Bytes b, size_t off, int32_t v) {
    std::memcpy(b.data() + off, &v, 4);
    return b;
  };
  auto at16 = [](Bytes b, size_t off, uint16_t v) {
    std::memcpy(b.data() + off, &v, 2);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  // Some cases name a record just past the table, such as 8192 or 32768. Others stay in range but
  // contradict the rest: a next link back to the head, a second record without a previous one, a
  // free list that starts inside the queue. A range check alone would miss those.
  const std::vector<Case> cases = {
      {"pool link", at(good, 7 * 153 + 149, 8192), "pool link out of range"},
      {"exec head", at(good, kPoolBytes, 8192), "pool link out of range"},
      {"loop", at(good, static_cast<size_t>(second) * 153 + 149, head), "broken execution queue"},
      {"prev", at(good, static_cast<size_t>(second) * 153 + 145, -1), "broken execution queue"},
      {"free list into the queue", at(good, kPoolBytes + 4, second), "broken free list"},
      {"stray prev", at(good, 8000 * 153 + 145, 3), "linked outside a queue"},
      {"ring link", at(good, ring + 5 * 153 + 149, 32768), "ring link out of range"},
      {"send loop", at(good, ring + static_cast<size_t>(ring_head) * 153 + 149, ring_head), "broken send queue"},
      {"long message", at16(good, ring + static_cast<size_t>(ring_head) * 153 + 1, 200), "length 200"},
      {"status", [&] {
         Bytes b = good;
         b[kStatus + 9 * 10] = 3;
         return b;
       }(), "status entry 9"},
      {"result kind", [&] {
         Bytes b = good;
         b[kStatus + 9 * 10 + 1] = 10;
         return b;
       }(), "status entry 9"},
      {"cut", Bytes(good.begin(), good.end() - 1), "ends inside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Load(ls_LoadCommands, c.bytes, 1), 0);
    EXPECT_NE(std::string(ls_LastError()).find(c.reason), std::string::npos) << ls_LastError();
  }
  // Nothing was stored: the queues are as they were.
  std::vector<int> types;
  EXPECT_EQ(ExecOrderType(&types), 2);
  EXPECT_EQ(Save(ls_SaveCommands), good);
}

TEST_F(LsFullTest, OlderCommandFilesHoldAQuarterOfTheStatusEntries) {
  ASSERT_GE(cm_RequestSetGameSpeed(3), 0);
  // Entry 9000 lies beyond the 8192 that the old file holds, so its status of 2 must not survive
  // the load.
  cm_StatusRing[9000] = cm_StatusEntry{2, 0, 9000, 0};
  Bytes saved = Save(ls_SaveCommands);
  // The same file as 65595 wrote it: 8192 status entries.
  Bytes old(saved.begin(), saved.begin() + static_cast<long>(kStatus + 8192 * 10));
  // The last 20 bytes follow the status entries in both layouts, so the missing entries are cut
  // from the middle.
  old.insert(old.end(), saved.end() - 20, saved.end());
  ls_Version = 65595;
  long left = -1;
  ASSERT_EQ(Load(ls_LoadCommands, old, 0, &left), 1) << ls_LastError();
  EXPECT_EQ(left, 0);
  EXPECT_EQ(cm_GetRequestStatus(0 + 1), 0);  // the filed request
  EXPECT_EQ(cm_GetRequestStatus(9000), 1);   // past the file: executed, empty
  EXPECT_EQ(cm_GetRequestResultKind(9000), 0);
}

// ---- whole files ---------------------------------------------------------------

namespace {

// Sections 8 to 19 as a file of `version` holds them (the offices before them
// are the fixture's), from the running command system.
Bytes OldTail(int32_t v) {
  B s;
  LawValues(s).i32(77);
  const Bytes crime = B{}.i32(33).time(1, 1).i32(1).i32(2).u16(3).u8(4).i32(5).i32(6).i32(1).b;
  // Above 65600 two counts stand in front and only used records follow. Before that all 128 and
  // 512 slots are written, here with the used one first.
  if (v > 65600) {
    s.i32(1).i32(1).raw(crime.data(), 41).i32(61).i32(33);
  } else {
    s.raw(crime.data(), 41);
    for (int i = 1; i < 128; ++i) s.i32(-1).fill(37);
    s.i32(61).i32(33);
    for (int i = 1; i < 512; ++i) s.i32(-1).i32(-1);
  }
  const int n = v < 65594 ? 256 : v < 65602 ? 512 : 768;
  // The first matrix is filled with 1 and the second with 2, so the test can tell which one it
  // reads and where the old file ended.
  for (int k = 0; k < (v < 65590 ? 1 : 2); ++k) s.fill(static_cast<size_t>(n) * n, static_cast<uint8_t>(k + 1));
  const Bytes sim = TownSim();
  s.raw(sim.data(), sim.size());
  if (v >= 65578) s.i32(0);  // avatars
  s.i32(1).i32(160).u8(2).i32(9).u16(1).i32(1).i32(2).fill(48, 1).time(1, 1).time(1, 1).time(1, 1).i32(0).u8(0);
  if (v >= 65583) s.fill(32, 8);
  s.i32(3).raw("abc", 3).fill(160, 4).i32(0).i32(0);
  s.i32(0);  // cutscenes
  s.fill(201, 6);
  // The command section is written in the current layout and then cut down: below 65596 the status
  // entries from 8192 on go out, while the last 20 bytes stay.
  ls_Version = LS_VERSION;
  Bytes cmd = Save(ls_SaveCommands);
  if (v < 65596) cmd.erase(cmd.begin() + static_cast<long>(kStatus + 8192 * 10), cmd.end() - 20);
  s.raw(cmd.data(), cmd.size());
  if (v >= 65582) s.raw(Weather().data(), 388);
  const int actions = v < 65604 ? 768 : v < 65606 ? 1280 : 2000;
  const Bytes a = Action(4, -1, -1);
  // Both character lists are empty, yet one action is used; the test finds its first byte again
  // behind the two counts.
  s.i32(0).i32(0).raw(a.data(), a.size()).fill(static_cast<size_t>(actions - 1) * 242);
  const Bytes m = Missions();
  s.raw(m.data(), m.size());
  if (v >= 65577) {
    const Bytes h = Hotkeys();
    s.raw(h.data(), h.size());
  }
  return s.b;
}

}  // namespace

TEST_F(LsTest, FullSaveKeepsEveryFullSection) {
  ls_fixture::Build(20);
  cm_Reset();
  ASSERT_GE(cm_RequestSetGameSpeed(3), 0);
  // An index of 700 is reached only with the full 768 persons, not with the 256 or 512 of older
  // files.
  gm_Gunst[3][700] = -20;
  gm_Gunst2[700][5] = 33;
  ls_Version = LS_VERSION;
  // The readers serve to set a known state in each carried section, which the file has to bring
  // back after the reset.
  for (const Carried& c : CarriedSections()) ASSERT_EQ(LoadBoth(c.load, c.bytes()), 1) << c.name;
  ASSERT_EQ(ls_SaveGame("full.sav", "Voll", LS_FLAG_SAVE), 1) << ls_LastError();
  const Bytes before = Save(ls_SaveCommands);

  // Another game runs meanwhile; the load brings everything back.
  ls_ResetFull();
  cm_Reset();
  std::memset(gm_Gunst, 0, sizeof gm_Gunst);
  ASSERT_EQ(ls_LoadGame("full.sav"), 1) << ls_LastError();
  for (const Carried& c : CarriedSections()) EXPECT_EQ(Save(c.save), c.bytes()) << c.name;
  EXPECT_EQ(gm_Gunst[3][700], -20);
  EXPECT_EQ(gm_Gunst2[700][5], 33);
  EXPECT_EQ(Save(ls_SaveCommands), before);
  EXPECT_EQ(cm_GetRequestStatus(1), 0);
  ASSERT_EQ(ls_SaveGame("again.sav", "Voll", LS_FLAG_SAVE), 1) << ls_LastError();
  // The unpacked contents are compared, which covers the header and all sections at once.
  EXPECT_TRUE(ls_fixture::Inflated("full.sav") == ls_fixture::Inflated("again.sav"));
}

// A core file starts a new game: the carried sections of the game before
// are not kept (the laws' values and the mission mode, which a new game
// keeps, aside).
TEST_F(LsTest, CoreFileStartsWithTheDefaults) {
  ls_fixture::Build(20);
  ls_Version = LS_VERSION;
  ASSERT_EQ(ls_SaveGame("city.sav", "city", LS_FLAG_CORE), 1) << ls_LastError();
  ls_ResetFull();
  // The defaults are taken right after a reset and the samples are loaded over them, so a section
  // the core load leaves alone would still show its sample.
  std::vector<Bytes> defaults;
  for (const Carried& c : CarriedSections()) defaults.push_back(Save(c.save));
  for (const Carried& c : CarriedSections()) ASSERT_EQ(LoadBoth(c.load, c.bytes()), 1) << c.name;
  ASSERT_EQ(ls_LoadGame("city.sav"), 1) << ls_LastError();
  size_t i = 0;
  for (const Carried& c : CarriedSections()) {
    // The index advances before the skip, which keeps the defaults in step with the table.
    const Bytes& want = defaults[i++];
    if (std::strcmp(c.name, "laws") == 0 || std::strcmp(c.name, "missions") == 0) continue;
    EXPECT_EQ(Save(c.save), want) << c.name;
  }
}

TEST_F(LsTest, OldFullFilesLoadWithTheirVersionsLayouts) {
  // The versions differ in layout: 65574 lacks weather, bookmarks and avatars, 65593 has two
  // matrices of 256 persons, 65601 has 512 persons and counted crimes, 65604 a pool of 1280
  // actions.
  for (int32_t v : {65574, 65593, 65601, 65604}) {
    SCOPED_TRACE(v);
    ls_fixture::Build();
    cm_Reset();
    ls_fixture::OldFile spec;
    spec.version = v;
    spec.flags = LS_FLAG_SAVE;
    // The fixture writes everything up to the offices, OldTail the sections behind them.
    spec.full_tail = [](ls_fixture::Bytes& o, int32_t version) {
      const Bytes t = OldTail(version);
      o.Put(t.data(), t.size());
    };
    ASSERT_TRUE(ls_fixture::WriteFile("old.sav", ls_fixture::WriteOld(spec)));
    std::memset(gm_Gunst, 9, sizeof gm_Gunst);
    ASSERT_EQ(ls_LoadGame("old.sav"), 1) << ls_LastError();
    // The savers called below depend on this global, so it is set to the current version after the
    // old file has been loaded.
    ls_Version = LS_VERSION;
    const int n = v < 65594 ? 256 : v < 65602 ? 512 : 768;
    EXPECT_EQ(gm_Gunst[n - 1][n - 1], 1);
    if (n < 768) {
      EXPECT_EQ(gm_Gunst[n][n - 1], 0);
    }
    EXPECT_EQ(gm_Gunst2[0][0], v < 65590 ? 0 : 2);
    EXPECT_EQ(ls_CrimeCount(), 1);
    EXPECT_EQ(ls_EvidenceCount(), 1);
    // Fields the old file lacks take their defaults.
    const Bytes act = Save(ls_SaveHandlungen);
    EXPECT_EQ(act[8 + 110], v < 65583 ? 0 : 8);
    EXPECT_EQ(Save(ls_SaveWetter), v < 65582 ? Bytes(388, 0) : Weather());
    int32_t id;
    // The saved vector is a temporary that lives to the end of this statement, long enough for the
    // copy.
    std::memcpy(&id, Save(ls_SaveGebHotkeys).data() + 5, 4);
    EXPECT_EQ(id, v < 65577 ? -1 : 200);
    const Bytes chr = Save(ls_SaveCharacters);
    ASSERT_EQ(chr.size(), 8u + 242 * 2000);
    EXPECT_EQ(chr[8], 1);
    // Written again in the current layout, it loads and saves the same.
    ASSERT_EQ(ls_SaveGame("new.sav", "Neu", LS_FLAG_SAVE), 1) << ls_LastError();
    ASSERT_EQ(ls_LoadGame("new.sav"), 1) << ls_LastError();
    ASSERT_EQ(ls_SaveGame("new2.sav", "Neu", LS_FLAG_SAVE), 1) << ls_LastError();
    EXPECT_TRUE(ls_fixture::Inflated("new.sav") == ls_fixture::Inflated("new2.sav"));
    // The tables are emptied so that the next version's Build does not meet the persons, buildings
    // and objects of this one.
    gm_ResetSpieler();
    gm_ResetGebaeude();
    gm_ResetObjekte();
  }
}

TEST_F(LsFullTest, TheWeatherRefusesValuesOutsideItsRanges) {
  struct Case {
    const char* what;
    size_t at;  // byte offset in the section
    int32_t value;
    bool refused;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  int32_t inf_bits, nan_bits;
  // A case holds an int32_t, so the floats are passed as their bit patterns.
  std::memcpy(&inf_bits, &inf, 4);
  std::memcpy(&nan_bits, &nan, 4);
  // Hour h starts at byte 4 + 16 * h with the intensity, then thunder, sine and cosine at 4 bytes
  // each: the cosine of hour 11 lies at 16 + 16 * 11 = 192.
  const Case cases[] = {
      {"winter kind -1", 0, -1, true},          {"winter kind 3", 0, 3, true},
      {"winter kind 0", 0, 0, false},           {"intensity -1", 4, -1, true},
      {"intensity 1001", 4 + 16 * 23, 1001, true}, {"intensity 1000", 4 + 16 * 5, 1000, false},
      {"thunder -1", 8, -1, true},              {"thunder 4", 8 + 16 * 7, 4, true},
      {"thunder 3 (a storm)", 8, 3, false},     {"wind sine infinite", 12, inf_bits, true},
      {"wind cosine not a number", 16 + 16 * 11, nan_bits, true},
  };
  const Bytes before = Save(ls_SaveWetter);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = Weather();
    std::memcpy(b.data() + c.at, &c.value, 4);
    // Accepted values run through the check pass only, so the stored section stays as it was and
    // can be compared after each refusal.
    EXPECT_EQ(Load(ls_LoadWetter, b, 1), c.refused ? 0 : 1);
    if (c.refused) {
      // Refused in the load pass too, with nothing stored.
      EXPECT_EQ(Load(ls_LoadWetter, b, 0), 0);
      EXPECT_EQ(Save(ls_SaveWetter), before);
    }
  }
}
