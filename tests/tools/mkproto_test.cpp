// The prototype compiler: the records it writes, the errors it reports, and
// the sample prototype files of the build with the indices the game fixes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "gm.h"
#include "gm_types.h"
#include "m_alloc.h"
#include "zt_paths.h"

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

int RunMkproto(const std::string& args, std::string* err = nullptr, std::string* out = nullptr) {
  const std::string cmd = zt_Tool("mkproto") + " " + args + " > mkproto_out.txt 2> mkproto_err.txt";
  const int rc = std::system(cmd.c_str());
  if (err) *err = ReadText("mkproto_err.txt");
  if (out) *out = ReadText("mkproto_out.txt");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Both prototype files of a folder. Byte fields are read from the records;
// wider fields, which are unaligned in the packed records, from the bytes.
struct Protos {
  std::string geb_bytes, obj_bytes;
  std::vector<GebaeudePROT> geb = std::vector<GebaeudePROT>(GM_MAX_GEB_PROT);
  std::vector<ObjektePROT> obj = std::vector<ObjektePROT>(GM_MAX_OBJ_PROT);

  explicit Protos(const fs::path& folder)
      : geb_bytes(ReadText(folder / "A_Geb.dat")), obj_bytes(ReadText(folder / "A_Obj.dat")) {
    if (geb_bytes.size() == geb.size() * sizeof(GebaeudePROT)) std::memcpy(geb.data(), geb_bytes.data(), geb_bytes.size());
    if (obj_bytes.size() == obj.size() * sizeof(ObjektePROT)) std::memcpy(obj.data(), obj_bytes.data(), obj_bytes.size());
  }
  static int U16(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
  }
  static int32_t I32(const std::string& b, size_t at) {
    return static_cast<int32_t>(static_cast<uint32_t>(U16(b, at)) | static_cast<uint32_t>(U16(b, at + 2)) << 16);
  }
  int Geb16(int i, size_t off) const { return U16(geb_bytes, i * sizeof(GebaeudePROT) + off); }
  int32_t Geb32(int i, size_t off) const { return I32(geb_bytes, i * sizeof(GebaeudePROT) + off); }
  int Obj16(int i, size_t off) const { return U16(obj_bytes, i * sizeof(ObjektePROT) + off); }
  int32_t Obj32(int i, size_t off) const { return I32(obj_bytes, i * sizeof(ObjektePROT) + off); }
  int Slot(int i, int s) const { return Geb16(i, offsetof(GebaeudePROT, slots) + 2 * s); }
  int Vor(int i, int s, int k) const { return Geb16(i, offsetof(GebaeudePROT, voraussetzung) + 4 * s + 2 * k); }
  int Zutat(int i, int k) const { return Obj16(i, offsetof(ObjektePROT, zutaten) + 2 * k); }
  int Menge(int i, int k) const { return Obj16(i, offsetof(ObjektePROT, mengen) + 2 * k); }

  std::string GebName(int i) const { return std::string(geb[i].name, strnlen(geb[i].name, 32)); }
  std::string ObjName(int i) const { return std::string(obj[i].name, strnlen(obj[i].name, 32)); }
  // The slots of a building up to its used count, bit 15 kept.
  std::vector<int> Slots(int i) const {
    std::vector<int> out;
    for (int s = 0; s < geb[i].slots_used; ++s) out.push_back(Slot(i, s));
    return out;
  }
  bool Holds(int geb_prot, int obj_prot, bool fixed) const {
    for (int s : Slots(geb_prot))
      if (s != 0xFFFF && (s & 0x7FFF) == obj_prot && (!fixed || (s & 0x8000))) return true;
    return false;
  }
  bool Zero(const std::string& bytes, size_t at, size_t size) const {
    for (size_t k = 0; k < size; ++k)
      if (bytes[at + k] != 0) return false;
    return true;
  }
};

const fs::path kSample = fs::path(zt_GameData()) / "game" / "data";

// ---------------------------------------------------------------------------
// The compiler

TEST(Mkproto, WritesTheRecordsOfASource) {
  const std::string longest(31, 'B');  // the longest name
  WriteText("src.txt",
            "\xEF\xBB\xBF# a small set\n"
            "[objekt 2]\n"
            "name = Raum   # a room\n"
            "kind = 2\n"
            "preis = 0x01020304\n"
            "[objekt 5]\n"
            "name = ERZ\n"
            "kind = 23\n"
            "gruppe = 16\n"
            "arbeit = 40\n"
            "charge = 2\n"
            "\n"
            "[objekt 7]\n"
            "name = " + longest + "\n"
            "kind = 37\n"
            "zutaten = 2 erz, 1 5\n"
            "ki = 1\n"
            "reserviert = 9, 8\n"
            "[gebaeude 3]\n"
            "name = HUETTE\n"
            "kind = 18\n"
            "stufe = 1\n"
            "max_stufe = 2\n"
            "raeume = 1\n"
            "berufe = 50, 51\n"
            "beruf_wert = 2, 1\n"
            "ausbildung = 18, 17\n"
            "arbeiter_plaetze = 2, 1\n"
            "arbeiter_wert = 1, 3\n"
            "lager_roh = 2\n"
            "lager_waren = 3\n"
            "lager_einzel = 1\n"
            "bestand = 4, 6, 0\n"
            "stunden = 2\n"
            "basiswert = 70000\n"
            "slot = raum fest\n"
            "slot = leer\n"
            "slot = 7 vor ERZ Raum kat 1 wert 10\n"
            "slot = ERZ fest\n"
            "[gebaeude 4]\n"
            "name = HUETTE2\n"
            "kind = 18\n"
            "stufe = 2\n"
            "max_stufe = 2\n");
  std::string err;
  ASSERT_EQ(RunMkproto("-o out src.txt", &err), 0) << err;
  EXPECT_FALSE(fs::exists("out/A_Geb.dat.tmp"));
  const Protos p("out");
  ASSERT_EQ(p.geb_bytes.size(), 42408u);
  ASSERT_EQ(p.obj_bytes.size(), 47515u);

  // Multi-byte fields are little-endian at the record's offsets.
  EXPECT_EQ(p.obj_bytes.substr(2 * 65 + 56, 4), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(p.obj[2].kind, 2);
  EXPECT_EQ(p.ObjName(2), "Raum");
  EXPECT_EQ(p.obj[5].gruppe, 16);
  EXPECT_EQ(p.Obj32(5, offsetof(ObjektePROT, arbeit)), 40);
  EXPECT_EQ(p.Obj16(5, offsetof(ObjektePROT, charge)), 2);
  EXPECT_EQ(p.ObjName(7), longest);
  EXPECT_EQ(p.Zutat(7, 0), 5);
  EXPECT_EQ(p.Menge(7, 0), 2);
  EXPECT_EQ(p.Zutat(7, 1), 5);
  EXPECT_EQ(p.Menge(7, 1), 1);
  EXPECT_EQ(p.Zutat(7, 2), 0);
  EXPECT_EQ(p.Obj16(7, offsetof(ObjektePROT, charge)), 0);
  EXPECT_EQ(p.obj[7].ki_flag, 1);
  EXPECT_EQ(p.obj[7].reserviert[0], 9);
  EXPECT_EQ(p.obj[7].reserviert[1], 8);

  const GebaeudePROT& g = p.geb[3];
  EXPECT_EQ(g.kind, 18);
  EXPECT_EQ(p.GebName(3), "HUETTE");
  EXPECT_EQ(g.raeume, 1);  // as written: the model adds the fixed rooms
  ASSERT_EQ(g.slots_used, 4);
  EXPECT_EQ(p.Slot(3, 0), 0x8002);
  EXPECT_EQ(p.Slot(3, 1), 0xFFFF);
  EXPECT_EQ(p.Slot(3, 2), 7);
  EXPECT_EQ(p.Vor(3, 2, 0), 5);
  EXPECT_EQ(p.Vor(3, 2, 1), 2);
  EXPECT_EQ(g.ausstattung_kat[2], 1);
  EXPECT_EQ(g.ausstattung_wert[2], 10);
  EXPECT_EQ(p.Slot(3, 3), 0x8005);
  EXPECT_EQ(p.Slot(3, 4), 0);
  EXPECT_EQ(g.berufe[0], 50);
  EXPECT_EQ(g.berufe[1], 51);
  EXPECT_EQ(g.berufe[2], 0);
  EXPECT_EQ(g.beruf_wert[0], 2);
  EXPECT_EQ(g.ausbildung[1], 17);
  EXPECT_EQ(g.arbeiter_plaetze[0], 2);
  EXPECT_EQ(g.arbeiter_wert[1], 3);
  EXPECT_EQ(g.lager_roh, 2);
  EXPECT_EQ(g.lager_waren, 3);
  EXPECT_EQ(g.lager_einzel, 1);
  EXPECT_EQ(g.bestand[1], 6);
  EXPECT_EQ(p.Geb32(3, offsetof(GebaeudePROT, stunden)), 2);
  EXPECT_EQ(g.stufe, 1);
  EXPECT_EQ(g.max_stufe, 2);
  EXPECT_EQ(p.Geb32(3, offsetof(GebaeudePROT, basiswert)), 70000);

  // Index 0 and the unlisted indices are zero records.
  EXPECT_TRUE(p.Zero(p.obj_bytes, 0, 2 * sizeof(ObjektePROT)));
  EXPECT_TRUE(p.Zero(p.obj_bytes, 8 * sizeof(ObjektePROT), (GM_MAX_OBJ_PROT - 8) * sizeof(ObjektePROT)));
  EXPECT_TRUE(p.Zero(p.geb_bytes, 0, 3 * sizeof(GebaeudePROT)));
  EXPECT_TRUE(p.Zero(p.geb_bytes, 5 * sizeof(GebaeudePROT), (GM_MAX_GEB_PROT - 5) * sizeof(GebaeudePROT)));

  std::string listing;
  ASSERT_EQ(RunMkproto("--dump out/A_Geb.dat", &err, &listing), 0) << err;
  EXPECT_NE(listing.find("HUETTE"), std::string::npos);
  EXPECT_NE(listing.find(" 2! - 7 5!"), std::string::npos) << listing;
  ASSERT_EQ(RunMkproto("--check src.txt", &err), 0) << err;
  EXPECT_NE(RunMkproto("--dump src.txt", &err), 0);
}

struct BadSource {
  const char* what;
  std::string source;
  const char* message;  // with the file and line it is reported at
};

std::string Slots(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "slot = A\n";
  return s;
}

const std::string kA = "[objekt 1]\nname = A\nkind = 2\n";  // lines 1-3

TEST(Mkproto, RefusesBadSourcesAndKeepsTheOldFiles) {
  const BadSource cases[] = {
      {"duplicate index", kA + "[objekt 1]\nname = B\n", "src.txt:4: object index 1 given twice (first at src.txt:1)"},
      {"duplicate building", "[gebaeude 9]\nname = G\n[gebaeude 9]\nname = H\n", "src.txt:3: building index 9 given twice"},
      {"object index too large", "[objekt 731]\nname = A\n", "src.txt:1: index 731 out of range 1..730"},
      {"building index too large", "[gebaeude 72]\nname = G\n", "src.txt:1: index 72 out of range 1..71"},
      {"negative index", "[objekt -1]\n", "src.txt:1: index -1 out of range"},
      {"index 0", "[gebaeude 0]\nname = G\n", "src.txt:1: index 0 is kept free"},
      {"name of 32 bytes", "[objekt 1]\nname = " + std::string(32, 'N') + "\n", "src.txt:2: name \"NNNN"},
      {"name with a variant suffix", "[objekt 1]\nname = TOR_B\n", "src.txt:2: name \"TOR_B\" ends in a variant suffix"},
      {"name of digits", "[objekt 1]\nname = 42\n", "src.txt:2: name \"42\" would be taken for an index"},
      {"name with a blank", "[objekt 1]\nname = ZWEI WORTE\n", "src.txt:2: name \"ZWEI WORTE\": only letters"},
      {"names equal but for case", kA + "[objekt 2]\nname = a\n", "src.txt:5: name \"a\" given twice (first at src.txt:1)"},
      {"no name", "[objekt 1]\nkind = 2\n", "src.txt:1: no name"},
      {"unknown object in a slot", kA + "[gebaeude 1]\nname = G\nslot = B fest\n", "src.txt:6: slot: unknown object \"B\""},
      {"unlisted index in a slot", kA + "[gebaeude 1]\nname = G\nslot = 9\n", "src.txt:6: slot: unknown object \"9\""},
      {"unknown prerequisite", kA + "[gebaeude 1]\nname = G\nslot = A vor C\n",
       "src.txt:6: slot prerequisite: unknown object \"C\""},
      {"unknown word in a slot", kA + "[gebaeude 1]\nname = G\nslot = A neu\n", "src.txt:6: slot: unexpected \"neu\""},
      {"65 slots", kA + "[gebaeude 1]\nname = G\n" + Slots(65), "src.txt:70: more than 64 slots"},
      {"unknown ingredient", "[objekt 1]\nname = A\nzutaten = 2 B\n", "src.txt:3: zutaten: unknown object \"B\""},
      {"five ingredients", kA + "[objekt 2]\nname = B\nzutaten = 1 A, 1 A, 1 A, 1 A, 1 A\n",
       "src.txt:6: zutaten: at most 4 ingredients"},
      {"ingredient without amount", kA + "[objekt 2]\nname = B\nzutaten = A\n", "src.txt:6: zutaten: \"A\" is not"},
      {"its own ingredient", "[objekt 1]\nname = A\nzutaten = 1 A\n", "src.txt:3: zutaten: the object is its own ingredient"},
      {"ingredients in a circle", "[objekt 1]\nname = A\nzutaten = 1 B\n[objekt 2]\nname = B\nzutaten = 1 A\n",
       "src.txt:4: ingredients of object 2 lead back to object 1"},
      {"17 storage slots", "[gebaeude 1]\nname = G\nlager_roh = 17\n", "src.txt:3: lager_roh: \"17\" is no number in 0..16"},
      {"slots above their maximum", "[gebaeude 1]\nname = G\nlager_waren = 5\nbestand = 4, 4, 0\n",
       "src.txt:1: lager_waren 5 above its maximum 4"},
      {"four maxima", "[gebaeude 1]\nname = G\nbestand = 1, 2, 3, 4\n", "src.txt:3: bestand: at most 3 values"},
      {"upgrade into nothing", "[gebaeude 1]\nname = G\nkind = 18\nstufe = 1\nmax_stufe = 2\n",
       "src.txt:1: stufe 1 below max_stufe 2, but building 2 is not its next level"},
      {"upgrade into another kind",
       "[gebaeude 1]\nname = G\nkind = 18\nstufe = 1\nmax_stufe = 2\n[gebaeude 2]\nname = H\nkind = 20\nstufe = 2\n"
       "max_stufe = 2\n",
       "src.txt:1: stufe 1 below max_stufe 2, but building 2"},
      {"level above the highest", "[gebaeude 1]\nname = G\nstufe = 3\nmax_stufe = 2\n", "src.txt:1: stufe 3 above max_stufe 2"},
      {"building kind 29", "[gebaeude 1]\nname = G\nkind = 29\n", "src.txt:3: kind: \"29\" is no number in 0..28"},
      {"production group 25", "[objekt 1]\nname = A\ngruppe = 25\n", "src.txt:3: gruppe: \"25\" is no number in 0..24"},
      {"profession 76", "[gebaeude 1]\nname = G\nberufe = 76\n", "src.txt:3: berufe: \"76\" is no number in 0..75"},
      {"13 worker places", "[gebaeude 1]\nname = G\narbeiter_plaetze = 13, 0\n", "src.txt:3: arbeiter_plaetze: \"13\""},
      {"unknown key", kA + "farbe = 3\n", "src.txt:4: unknown key \"farbe\""},
      {"key twice", kA + "kind = 6\n", "src.txt:4: \"kind\" given twice (first at line 3)"},
      {"setting before any block", "name = A\n" + kA, "src.txt:1: setting outside a block"},
      {"no key", kA + "fest\n", "src.txt:4: expected \"key = value\""},
      {"bad header", "[gebaeud 3]\nname = G\n", "src.txt:1: expected a header"},
  };
  for (const BadSource& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("out");
    fs::create_directories("out");
    WriteText("out/A_Geb.dat", "old");
    WriteText("src.txt", c.source);
    std::string err;
    EXPECT_EQ(RunMkproto("-o out src.txt", &err), 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(ReadText("out/A_Geb.dat"), "old");
    EXPECT_FALSE(fs::exists("out/A_Obj.dat"));
  }

  // Every error is reported, each with its own line and file.
  WriteText("a.txt", "[objekt 1]\nname = A\nzutaten = 1 X\n");
  WriteText("b.txt", "[gebaeude 1]\nname = G\nslot = Y\n");
  std::string err;
  EXPECT_EQ(RunMkproto("--check a.txt b.txt", &err), 1);
  EXPECT_NE(err.find("a.txt:3: zutaten: unknown object \"X\""), std::string::npos) << err;
  EXPECT_NE(err.find("b.txt:3: slot: unknown object \"Y\""), std::string::npos) << err;
  EXPECT_EQ(RunMkproto("--check a.txt missing.txt", &err), 1);
  EXPECT_NE(err.find("missing.txt: cannot open"), std::string::npos) << err;
  EXPECT_EQ(RunMkproto("", &err), 2);
}

// ---------------------------------------------------------------------------
// The sample prototype files

TEST(SampleProtos, AreCompleteAndConsistent) {
  const Protos p(kSample);
  ASSERT_EQ(p.geb_bytes.size(), 42408u);
  ASSERT_EQ(p.obj_bytes.size(), 47515u);
  EXPECT_TRUE(p.Zero(p.geb_bytes, 0, sizeof(GebaeudePROT)));
  EXPECT_TRUE(p.Zero(p.obj_bytes, 0, sizeof(ObjektePROT)));
  for (int i = 1; i < GM_MAX_GEB_PROT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(p.GebName(i).empty());
    const std::vector<int> slots = p.Slots(i);
    // Every building holds its outside area, created with it.
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(slots[0], 0x8000 | 253);
    for (int s = 0; s < p.geb[i].slots_used; ++s) {
      ASSERT_NE(slots[s], 0xFFFF);
      EXPECT_NE(p.obj[slots[s] & 0x7FFF].name[0], 0) << "slot " << s;
      for (int v : {p.Vor(i, s, 0), p.Vor(i, s, 1)})
        if (v) {
          EXPECT_NE(p.obj[v].name[0], 0) << "prerequisite of slot " << s;
        }
    }
  }
}

// Every index but 0 is a prototype of its own.
TEST(SampleProtos, EveryIndexIsANamedPrototype) {
  const Protos p(kSample);
  for (int i = 1; i < GM_MAX_OBJ_PROT; ++i) {
    EXPECT_FALSE(p.ObjName(i).empty()) << "object " << i;
    EXPECT_NE(p.obj[i].kind, 0) << "object " << i;
  }
  for (int i = 1; i < GM_MAX_GEB_PROT; ++i) {
    EXPECT_FALSE(p.GebName(i).empty()) << "building " << i;
    EXPECT_NE(p.geb[i].kind, 0) << "building " << i;
  }
}

// The slot list as the tech tree reads it: each room (kind 2 or 6) opens a
// section that holds the slots after it.
struct Section {
  int room;  // 253 for the slots before the first room
  std::vector<int> slots;  // with bit 15
  std::vector<int> at;     // slot numbers
};
std::vector<Section> Sections(const Protos& p, int geb) {
  std::vector<Section> out{{253, {}, {}}};
  const std::vector<int> slots = p.Slots(geb);
  for (size_t s = 0; s < slots.size(); ++s) {
    const int o = slots[s] & 0x7FFF;
    if (slots[s] == 0xFFFF || o == 253) continue;
    if (p.obj[o].kind == 2 || p.obj[o].kind == 6) {
      out.push_back({o, {}, {}});
    } else {
      out.back().slots.push_back(slots[s]);
      out.back().at.push_back(static_cast<int>(s));
    }
  }
  return out;
}

TEST(SampleProtos, FittingsAreOfferedAndCanBeUnlocked) {
  const Protos p(kSample);
  std::set<int> listed;
  for (int g = 1; g < GM_MAX_GEB_PROT; ++g) {
    for (int s : p.Slots(g))
      if (s != 0xFFFF) listed.insert(s & 0x7FFF);
    // A prerequisite unlocks a node only when it is an earlier node of the
    // same room, so every prerequisite comes before its slot in its section.
    for (const Section& sec : Sections(p, g)) {
      std::set<int> before;
      for (size_t k = 0; k < sec.slots.size(); ++k) {
        SCOPED_TRACE(std::to_string(g) + " slot " + std::to_string(sec.at[k]));
        for (int v : {p.Vor(g, sec.at[k], 0), p.Vor(g, sec.at[k], 1)})
          if (v) {
            EXPECT_TRUE(before.count(v)) << "prerequisite " << v << " of " << (sec.slots[k] & 0x7FFF);
          }
        before.insert(sec.slots[k] & 0x7FFF);
      }
    }
  }
  // Fittings and upgrades exist to be bought: some building lists each.
  const std::set<int> fitting_kinds = {1, 3, 4, 7, 11, 26, 27, 28};
  for (int i = 1; i < GM_MAX_OBJ_PROT; ++i)
    if (fitting_kinds.count(p.obj[i].kind)) {
      EXPECT_TRUE(listed.count(i)) << "fitting " << i << " " << p.ObjName(i);
    }
  // Panels name a listed object by text 2151 + 2 x index; from index 526 on
  // those texts are the fitting categories' names and other texts.
  for (int o : listed) EXPECT_LT(o, 526) << p.ObjName(o);
}

// A scene object named like a prototype is shown only while the building
// holds such an object: the personnel book and the master letter that the
// room menus offer as contacts are fixed in every room that shows them.
TEST(SampleProtos, RoomsHoldTheBooksTheyShow) {
  const Protos p(kSample);
  EXPECT_EQ(p.ObjName(50), "PERSONALBUCH");
  EXPECT_EQ(p.ObjName(109), "MEISTERBRIEF");
  const std::set<int> both = {84, 116, 133, 155, 207, 247, 280, 302, 326, 45, 263};
  int rooms = 0;
  for (int g = 1; g < GM_MAX_GEB_PROT; ++g)
    for (const Section& sec : Sections(p, g)) {
      const bool books = both.count(sec.room) > 0;
      if (!books && sec.room != 31) continue;
      ++rooms;
      const auto holds = [&sec](int o) {
        return std::find(sec.slots.begin(), sec.slots.end(), 0x8000 | o) != sec.slots.end();
      };
      EXPECT_TRUE(holds(109)) << g << " room " << sec.room;
      if (books) {
        EXPECT_TRUE(holds(50)) << g << " room " << sec.room;
      }
    }
  EXPECT_EQ(rooms, 34);  // 11 rooms in their chains of three, 263 only in the robbers' camp
}

TEST(SampleProtos, BuildingKindsAndLevels) {
  const Protos p(kSample);
  struct Chain {
    int first, last, kind;
  };
  const Chain chains[] = {
      {1, 3, 1},    {4, 7, 2},    {8, 10, 3},   {11, 13, 4},  {14, 16, 5},  {17, 19, 6},  {20, 22, 7},
      {23, 25, 8},  {26, 28, 9},  {29, 29, 10}, {30, 30, 11}, {31, 31, 12}, {32, 32, 13}, {33, 35, 14},
      {36, 38, 15}, {39, 39, 16}, {40, 40, 17}, {41, 43, 18}, {44, 46, 19}, {47, 49, 20}, {50, 52, 21},
      {53, 55, 22}, {56, 58, 23}, {59, 61, 24}, {62, 64, 25}, {65, 67, 26}, {68, 70, 27}, {71, 71, 28},
  };
  for (const Chain& c : chains) {
    // A chain runs from level 1 to its highest level, one prototype a level.
    const bool upgrades = c.kind != 27 && c.last > c.first;
    for (int i = c.first; i <= c.last; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(p.geb[i].kind, c.kind);
      EXPECT_EQ(p.geb[i].stufe, upgrades ? i - c.first + 1 : 1);
      EXPECT_EQ(p.geb[i].max_stufe, upgrades ? c.last - c.first + 1 : 1);
    }
  }
  EXPECT_EQ(p.GebName(71), "KONTOR");

  // The first workshop of each profession class is of the class's building
  // kind and may be run by the class's lowest profession (its last value).
  struct StartGeb {
    int klasse, prot, kind, last_beruf;
  };
  const StartGeb starts[] = {{1, 41, 18, 51}, {2, 47, 20, 63}, {3, 50, 21, 69}, {4, 53, 22, 75},
                             {5, 33, 14, 39}, {6, 23, 8, 24},  {7, 20, 7, 18},  {8, 26, 9, 30},
                             {9, 14, 5, 12},  {10, 44, 19, 57}, {11, 11, 4, 6},  {12, 39, 16, 45}};
  for (const StartGeb& s : starts) {
    SCOPED_TRACE(s.klasse);
    EXPECT_EQ(p.geb[s.prot].kind, s.kind);
    const uint8_t* b = p.geb[s.prot].berufe;
    EXPECT_NE(std::find(b, b + 6, s.last_beruf), b + 6);
  }
  EXPECT_EQ(p.geb[39].berufe[5], 45);  // the robbers' camp hires profession 45

  // Rooms and objects the game looks for in certain buildings.
  struct Holds {
    int geb, obj;
  };
  const Holds fixed[] = {
      {4, 19},   {5, 19},   {6, 19},   {7, 19},   {11, 84},  {12, 84},  {13, 84},  {11, 92},  {11, 278}, {17, 183},
      {17, 186}, {20, 229}, {20, 232}, {20, 247}, {21, 240}, {22, 242}, {29, 145}, {30, 42},  {31, 254}, {32, 254},
      {31, 55},  {32, 55},  {36, 272}, {36, 270}, {36, 276}, {36, 277}, {37, 277}, {38, 277}, {38, 270}, {39, 278},
      {41, 116}, {41, 42},  {44, 332}, {44, 326}, {44, 327}, {47, 155}, {50, 133}, {53, 288}, {53, 302}, {54, 300},
      {55, 300}, {56, 312}, {56, 322}, {59, 322}, {62, 322}, {65, 322}, {58, 313}, {71, 475}, {71, 476}, {26, 31},
      {23, 207}, {24, 221}, {33, 280}, {14, 165},
  };
  for (const Holds& h : fixed) EXPECT_TRUE(p.Holds(h.geb, h.obj, true)) << h.geb << " " << h.obj;
  // The tutorial's upgrades: 12 and 479 and 120 to 122 in the smithy, 2, 5,
  // 8 and 13 in the residence.
  for (int o : {12, 479, 120, 121, 122}) EXPECT_TRUE(p.Holds(41, o, false)) << o;
  for (int o : {2, 5, 8, 13}) EXPECT_TRUE(p.Holds(4, o, false)) << o;
  // The market: each stall followed by its fixed storage.
  const std::vector<int> markt = p.Slots(29);
  for (int stall = 146; stall <= 151; ++stall) {
    const auto it = std::find(markt.begin(), markt.end(), 0x8000 | stall);
    ASSERT_NE(it, markt.end()) << stall;
    ASSERT_NE(it + 1, markt.end());
    EXPECT_EQ(it[1], 0x8000 | 278) << stall;
  }
  EXPECT_GT(p.geb[29].lager_einzel, 0);
}

TEST(SampleProtos, ObjectKindsAndNames) {
  const Protos p(kSample);
  struct Fixed {
    int prot, kind;
    const char* name;  // null: any name
  };
  const Fixed objs[] = {
      {42, 5, nullptr},  {253, 2, "AUSSEN_RAUM"}, {254, 14, nullptr}, {255, 14, nullptr},
      {278, 17, "LAGERFLAECHE_ALLGEMEIN"}, {475, 17, nullptr}, {476, 17, nullptr}, {477, 17, nullptr},
      {277, 16, "STADTKASSE"}, {322, 16, "ZUNFTKASSE"}, {232, 16, "SPENDENKAESTCHEN"}, {327, 16, "ZOLLKASSE"},
      {328, 16, "ZOLLKASSE_MIT_GEHEIMFACH"}, {308, 29, "KARREN_KLEIN"}, {309, 29, "KARREN_MITTEL"},
      {310, 29, "KARREN_GROSS"}, {399, 9, "GOLDGULDEN"}, {400, 9, nullptr}, {401, 9, nullptr}, {402, 9, nullptr},
      {403, 9, nullptr}, {146, 2, "MARKTSTAND_TISCHLER_SCHMIEDE"}, {147, 2, "MARKTSTAND_STEINMETZ_WIRT"},
      {148, 2, "MARKTSTAND_PARFUM_KRAEUTER"}, {149, 2, "MARKTSTAND_ROHSTOFFE"}, {150, 2, "MARKTSTAND_IMPORTEUR"},
      {151, 2, "MARKTSTAND_KIRCHE"}, {145, 2, nullptr}, {152, 13, "SCHWARZES_BRETT"}, {300, 13, "DUNKLE_ECKE"},
      {301, 13, nullptr}, {202, 10, nullptr}, {437, 10, nullptr}, {273, 10, "GESETZBUCH_STRAFRECHT"},
      {274, 10, "GESETZBUCH_STEUERN"}, {275, 10, "GESETZBUCH_VERFASSUNG"}, {52, 7, "ZIELSCHEIBE"},
      {53, 7, "STROHPUPPE"}, {93, 7, nullptr}, {94, 7, nullptr}, {184, 7, nullptr}, {222, 7, "TEICH"},
      {223, 7, "FLIEGENGLAS"}, {227, 7, "TERRARIUM"}, {242, 2, "KIRCHE_BEICHTSTUHLRAUM"},
      {101, 2, "DIEBESGILDE_GEFAENGNIS"}, {44, 6, nullptr}, {45, 6, nullptr}, {51, 6, nullptr}, {55, 6, nullptr},
      {263, 6, nullptr}, {265, 6, nullptr},
      // the trial names its torture instruments 2 to 6 by the texts of 190 to 194
      {190, 7, "EISWASSERTROPFER"}, {191, 7, "ESSE_UND_BRANDEISEN"}, {192, 7, "NEUNSCHWAENZIGE_PEITSCHE"},
      {193, 7, "SPANISCHE_STIEFEL"}, {194, 7, "DAUMENSCHRAUBEN"},
  };
  for (const Fixed& f : objs) {
    SCOPED_TRACE(f.prot);
    EXPECT_EQ(p.obj[f.prot].kind, f.kind);
    if (f.name) {
      EXPECT_EQ(p.ObjName(f.prot), f.name);
    }
  }
  // Rooms of the room menus and the room icons.
  for (int r : {9, 18, 19, 20, 21, 22, 23, 24, 31, 77, 84, 92, 96, 101, 116, 133, 155, 165, 183, 186, 187, 207, 214,
                221, 229, 230, 240, 242, 243, 247, 270, 272, 276, 280, 288, 302, 311, 312, 313, 325, 326, 332})
    EXPECT_EQ(p.obj[r].kind, 2) << r;
  // Only the storage area is a kind-5 store, which the start of a business
  // takes as its raw-material store.
  for (int i = 1; i < GM_MAX_OBJ_PROT; ++i)
    if (p.obj[i].kind == 5) {
      EXPECT_EQ(i, 42);
    }
  // Furnishings 383 + 6 x talent + level, but for the currencies 399 to 403.
  for (int i = 383; i <= 412; ++i) EXPECT_EQ(p.obj[i].kind, i >= 399 && i <= 403 ? 9 : 33) << i;
  // The weapon table's weapons.
  for (int w : {340, 342, 344, 350, 352, 366, 370, 372, 374}) EXPECT_EQ(p.obj[w].kind, 12) << w;
  // Usable objects can be carried by a person.
  const std::set<int> carried = {8, 12, 18, 25, 32, 34};
  for (int u : {341, 343, 345, 346, 347, 348, 349, 351, 353, 354, 355, 356, 357, 358, 359, 361, 360, 362, 363, 364,
                367, 365, 368, 369, 371, 373, 375, 376, 379, 380, 381, 382})
    EXPECT_TRUE(carried.count(p.obj[u].kind)) << u;
  // Woods of the plant kinds and the start goods of the farm, quarry and
  // mine are raw materials; their companions are made from raw materials.
  for (int r = 439; r <= 455; ++r) EXPECT_EQ(p.obj[r].kind, 23) << r;
  for (int r = 456; r <= 474; ++r) EXPECT_EQ(p.obj[r].kind, 37) << r;
}

// Goods the game's fixed tables name: the potential table (building and the
// goods it keeps) and the market template (stall and goods).
struct Potenzial {
  int geb;
  std::vector<int> obj;
};
const Potenzial kPotenzial[] = {
    {41, {468, 341, 342}}, {42, {468, 341, 342, 344, 343}}, {43, {468, 341, 342, 344, 343, 345, 346}},
    {50, {469, 347, 348}}, {51, {469, 347, 348, 349, 350}}, {52, {469, 347, 348, 349, 350, 352, 351}},
    {33, {471, 365, 366}}, {34, {471, 365, 366, 367, 368}}, {35, {471, 365, 366, 367, 368, 369, 370}},
    {23, {472, 371, 372}}, {24, {472, 371, 372, 373, 375}}, {25, {472, 371, 372, 373, 375, 376, 374}},
    {47, {470, 353, 354}}, {48, {470, 353, 354, 355, 356}}, {49, {470, 353, 354, 355, 356, 357, 358}},
    {53, {473, 377, 378}}, {54, {473, 377, 378, 379, 380}}, {55, {473, 377, 378, 379, 380, 381, 382}},
    {20, {474, 359, 360}}, {21, {474, 359, 360, 361, 362}}, {22, {474, 359, 360, 361, 362, 363, 364}},
    {31, {461}},
};

TEST(SampleProtos, GoodsOfTheGameTables) {
  const Protos p(kSample);
  const int gruppen_start[25] = {0, 0, 0, 0, 0, 0, 41, 50, 47, 20, 33, 23, 53, 0, 30, 31, 32};
  // Each good of the potential table belongs to the production chain of the
  // building that keeps it.
  for (const Potenzial& row : kPotenzial) {
    for (int o : row.obj) {
      SCOPED_TRACE(std::to_string(row.geb) + ": " + std::to_string(o));
      ASSERT_NE(p.obj[o].name[0], 0);
      const int start = gruppen_start[p.obj[o].gruppe];
      EXPECT_EQ(p.geb[start].kind, p.geb[row.geb].kind);
      EXPECT_LE(start, row.geb);
    }
  }
  // The market template's goods, each sold by a stall of the market.
  const int template_goods[] = {468, 341, 342, 343, 344, 345, 346, 469, 347, 348, 349, 350, 351, 352, 470, 353,
                                354, 355, 356, 357, 358, 471, 365, 366, 367, 368, 369, 370, 472, 371, 372, 373,
                                374, 375, 376, 473, 377, 378, 379, 380, 381, 382, 464, 465, 466, 467, 458, 459,
                                460, 461, 462, 463, 474, 359, 360, 361, 362, 363, 364, 455, 456, 457};
  for (int o : template_goods) {
    EXPECT_NE(p.obj[o].name[0], 0) << o;
    EXPECT_EQ(p.obj[o].ki_flag, 0) << o;
  }
  // The farm's start goods and their companions; the goods of the farm, quarry
  // and mine belong to their groups.
  for (int o : {439, 440, 441, 452, 453, 454, 458, 459, 460}) EXPECT_EQ(p.obj[o].gruppe, 14) << o;
  for (int o : {442, 443, 444, 461, 462, 463}) EXPECT_EQ(p.obj[o].gruppe, 15) << o;
  for (int o : {445, 446, 447, 448, 464, 465, 466, 467}) EXPECT_EQ(p.obj[o].gruppe, 16) << o;
}

// The model opens the sample files and finds the producing building of
// every good of the potential table in its building's chain.
TEST(SampleProtos, OpenInTheGameModel) {
  m_init(64);
  const std::string folder = kSample.string() + "/";
  ASSERT_EQ(gm_Open(folder.c_str()), 0);
  for (const Potenzial& row : kPotenzial) {
    for (int o : row.obj) {
      SCOPED_TRACE(std::to_string(row.geb) + ": " + std::to_string(o));
      const int producer = gm_ProdGebaeude[o];
      ASSERT_GT(producer, 0);
      ASSERT_LT(producer, GM_MAX_GEB_PROT);
      EXPECT_EQ(lpGebaeudePROT[producer].kind, lpGebaeudePROT[row.geb].kind);
    }
  }
  // Residence 7 may hold its three fixed rooms and three bought ones.
  EXPECT_EQ(lpGebaeudePROT[7].raeume, 6);
  EXPECT_EQ(lpObjektePROT[399].kind, 9);
  gm_Close();
  m_shutdown();
}

}  // namespace
