// The savegame file: header, global block, crash-safe save, the two-pass
// load that refuses a bad file before it touches the running game.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bio.h"
#include "ls_fixture.h"
#include "pl_file.h"

using ls_fixture::Inflated;
using ls_fixture::ReadFile;
using ls_fixture::WriteFile;

namespace {

constexpr size_t kHeader = sizeof(ls_Header);
constexpr size_t kObjCount = kHeader + 75;  // the objects' count follows the global block

void Put32(std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }
int32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

}  // namespace

TEST_F(LsTest, SaveLoadSaveGivesTheSameBytes) {
  for (uint8_t flags : {uint8_t(LS_FLAG_CORE), uint8_t(LS_FLAG_SAVE)}) {
    SCOPED_TRACE(flags);
    ls_fixture::Build(40);
    ASSERT_EQ(ls_SaveGame("a.sav", "Erste", flags), 1) << ls_LastError();
    ASSERT_EQ(ls_LoadGame("a.sav"), 1) << ls_LastError();
    ASSERT_EQ(ls_SaveGame("b.sav", "Erste", flags), 1) << ls_LastError();
    const std::vector<uint8_t> a = Inflated("a.sav"), b = Inflated("b.sav");
    ASSERT_GT(a.size(), kObjCount);
    EXPECT_TRUE(a == b);
    gm_ResetSpieler();
    gm_ResetGebaeude();
    gm_ResetObjekte();
  }
}

TEST_F(LsTest, LoadedGameHoldsTheSavedRecords) {
  ls_fixture::Sample s = ls_fixture::Build();
  const int32_t stadt_id = s.stadt->id, local_id = s.local->id, kind_id = s.kind->id, haus_id = s.haus->id;
  const int32_t ware_id = s.ware->id;
  ASSERT_EQ(ls_SaveGame("a.sav", "Meine", LS_FLAG_CORE), 1) << ls_LastError();
  gm_ResetSpieler();
  gm_ResetGebaeude();
  gm_ResetObjekte();
  gm_LocalPlayerSlot = -1;
  ASSERT_EQ(ls_LoadGame("a.sav"), 1) << ls_LastError();
  ASSERT_NE(gm_Stadtspieler, nullptr);
  EXPECT_EQ(ls_fixture::V(gm_Stadtspieler->id), stadt_id);
  EXPECT_EQ(gm_LocalPlayerSlot, 3);
  EXPECT_EQ(ls_fixture::V(gm_Spieler[3].id), local_id);
  EXPECT_EQ(ls_fixture::V(gm_Spieler[700].id), kind_id);
  EXPECT_EQ(gm_PlayerCount, 4);
  // Residence ids became handles again; the goods sit in their storage.
  GebaeudeINST* haus = gm_GetGebaeudeByID(haus_id);
  ASSERT_NE(haus, nullptr);
  EXPECT_EQ(ls_fixture::V(gm_Geb(gm_Spieler[3].wohnsitz)), haus);
  ObjekteINST* ware = gm_GetObjektByID(ware_id);
  ASSERT_NE(ware, nullptr);
  gm_handle* head = gm_GetContainerHead(ware->parent);
  ASSERT_NE(head, nullptr);
  gm_handle first;  // the head lies in a packed record
  std::memcpy(&first, head, sizeof first);
  EXPECT_EQ(gm_Obj(first), ware);
  EXPECT_STREQ(ls_SaveName, "Meine");
  EXPECT_EQ(ls_fixture::Scene().loads, 1);
  EXPECT_EQ(ls_fixture::Scene().checks, 1);
  // A core file leaves the special persons empty.
  EXPECT_EQ(ls_Sonder[0], nullptr);
  EXPECT_EQ(ls_Sonder[1], nullptr);
}

TEST_F(LsTest, FileIsGzipWithTheHeaderAtItsPlaces) {
  ls_fixture::Build();
  for (int y = 0; y < 120; ++y) ls_Preview[y][5][1] = static_cast<uint8_t>(y);
  ls_SaveKind = 1;
  ASSERT_EQ(ls_SaveGame("a.sav", "Schnell", LS_FLAG_SAVE), 1) << ls_LastError();
  const std::vector<uint8_t> disk = ReadFile("a.sav");
  ASSERT_GE(disk.size(), 2u);
  EXPECT_EQ(disk[0], 0x1F);
  EXPECT_EQ(disk[1], 0x8B);
  const std::vector<uint8_t> b = Inflated("a.sav");
  ASSERT_GT(b.size(), kHeader);
  EXPECT_EQ(Get32(b, 0), LS_VERSION);
  EXPECT_EQ(b[4], LS_FLAG_SAVE);
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 5), "Augsburg");
  EXPECT_EQ(b[126 + (7 * 160 + 5) * 3 + 1], 7);  // row 7, column 5, green
  EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + kHeader - 96), "Schnell");

  t_vfs_file* f = vfs_OpenMemFile(const_cast<uint8_t*>(b.data()), static_cast<unsigned>(b.size()), "RN");
  ls_Header h;
  ASSERT_EQ(ls_ReadHeader(f, &h), 1);
  vfs_fclose(f);
  EXPECT_STREQ(h.vorname, "Jakob");
  EXPECT_EQ(ls_fixture::V(h.beruf), 12);
  EXPECT_EQ(ls_fixture::V(h.amtsart), 2);
  EXPECT_EQ(ls_fixture::V(h.stand), 2);
  EXPECT_EQ(ls_fixture::V(h.art), 1);
  EXPECT_EQ(ls_fixture::V(h.stadt_a[1]), 22);
  EXPECT_EQ(ls_fixture::V(h.stadt_b), 3);
  EXPECT_EQ(ls_fixture::V(h.zeit.round), 12);
}

// The header carries the game's difficulty, each of the wizard's five levels;
// a full load gives it back to the model, a core file (a city) leaves the
// model's; a level past them is refused.
TEST_F(LsTest, EveryGameLevelGoesIntoTheHeaderAndComesBack) {
  ls_fixture::Build();
  struct Case {
    int32_t level;
    uint8_t flags;
    int32_t after;  // the model's difficulty after the load, which starts at 1
  };
  const Case cases[] = {{0, LS_FLAG_SAVE, 0},
                        {1, LS_FLAG_SAVE, 1},
                        {2, LS_FLAG_SAVE, 2},
                        {3, LS_FLAG_SAVE, 3},
                        {4, LS_FLAG_SAVE, 4},
                        {4, LS_FLAG_CORE, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SCOPED_TRACE(static_cast<int>(c.flags));
    gm_SetDifficulty(c.level);
    ASSERT_EQ(ls_SaveGame("l.sav", "Stufe", c.flags), 1) << ls_LastError();
    std::vector<uint8_t> b = Inflated("l.sav");
    ASSERT_GT(b.size(), kHeader);
    EXPECT_EQ(Get32(b, kHeader - 100), c.level) << "at its place in the file";
    t_vfs_file* f = vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "RN");
    ls_Header h;
    ASSERT_EQ(ls_ReadHeader(f, &h), 1) << ls_LastError();
    vfs_fclose(f);
    EXPECT_EQ(ls_fixture::V(h.level), c.level);
    gm_SetDifficulty(1);
    ASSERT_EQ(ls_LoadGame("l.sav"), 1) << ls_LastError();
    EXPECT_EQ(gm_GetDifficulty(), c.after);
  }
  std::vector<uint8_t> b = Inflated("l.sav");
  for (int32_t bad : {-1, LS_LEVEL_MAX + 1}) {
    SCOPED_TRACE(bad);
    Put32(b, kHeader - 100, bad);
    t_vfs_file* f = vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "RN");
    ls_Header h;
    EXPECT_EQ(ls_ReadHeader(f, &h), 0);
    vfs_fclose(f);
    EXPECT_NE(std::string(ls_LastError()).find("game level"), std::string::npos) << ls_LastError();
  }
  gm_SetDifficulty(2);
}

TEST_F(LsTest, WithoutALocalPlayerTheHeaderSaysScenario) {
  ls_fixture::Build();
  gm_LocalPlayerSlot = -1;
  ASSERT_EQ(ls_SaveGame("a.sav", "x", LS_FLAG_CORE), 1) << ls_LastError();
  std::vector<uint8_t> b = Inflated("a.sav");
  t_vfs_file* f = vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "RN");
  ls_Header h;
  ASSERT_EQ(ls_ReadHeader(f, &h), 1);
  vfs_fclose(f);
  char want[16] = "SCENARIO";
  EXPECT_EQ(std::memcmp(h.vorname, want, 16), 0);
  EXPECT_EQ(ls_fixture::V(h.beruf), 0);
  EXPECT_EQ(ls_fixture::V(h.amtsart), 0);
  EXPECT_EQ(ls_fixture::V(h.stand), 0);
  EXPECT_EQ(ls_fixture::V(h.vermoegen), 0);
  EXPECT_EQ(ls_fixture::V(h.geschlecht), 0);
}

TEST_F(LsTest, VersionWindow) {
  ls_fixture::Build();
  struct Case {
    int32_t version;
    int loads;
  } cases[] = {{65573, 0}, {65574, 1}, {65590, 1}, {65607, 1}, {65608, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ls_fixture::OldFile layout;
    layout.version = c.version <= LS_VERSION ? c.version : LS_VERSION;
    std::vector<uint8_t> b = ls_fixture::WriteOld(layout);
    Put32(b, 0, c.version);
    ASSERT_TRUE(WriteFile("v.sav", b));
    EXPECT_EQ(ls_LoadGame("v.sav"), c.loads) << ls_LastError();
    if (!c.loads) {
      EXPECT_NE(std::string(ls_LastError()).find("version"), std::string::npos);
    }
  }
}

TEST_F(LsTest, HeaderOfAnOldFileGetsItsDefaults) {
  ls_fixture::Build();
  ls_fixture::OldFile layout;
  layout.version = 65574;
  std::vector<uint8_t> b = ls_fixture::WriteOld(layout);
  t_vfs_file* f = vfs_OpenMemFile(b.data(), static_cast<unsigned>(b.size()), "RN");
  ls_Header h;
  ASSERT_EQ(ls_ReadHeader(f, &h), 1);
  vfs_fclose(f);
  EXPECT_EQ(ls_Version, 65574);
  EXPECT_EQ(ls_fixture::V(h.gebaeude_id), -1);
  EXPECT_EQ(ls_fixture::V(h.objekt_id), -1);
  EXPECT_EQ(ls_fixture::V(h.level), 2);
  EXPECT_STREQ(h.name, "Savegame");
  EXPECT_STREQ(h.stadt, "Augsburg");
}

// A file cut anywhere, or with a count past its bound, is refused and the
// running game stays exactly as it was.
TEST_F(LsTest, RefusedFileLeavesTheGameUntouched) {
  ls_fixture::Build(10);
  ASSERT_EQ(ls_SaveGame("good.sav", "g", LS_FLAG_CORE), 1) << ls_LastError();
  const std::vector<uint8_t> good = Inflated("good.sav");
  // A different game runs meanwhile.
  std::snprintf(gm_Spieler[3].vorname, 16, "Ulrich");
  gm_AllocObjekt(gm_Spieler[3].id, ls_fixture::kWare, 3);
  ASSERT_EQ(ls_SaveGame("before.sav", "g", LS_FLAG_CORE), 1);
  const std::vector<uint8_t> before = Inflated("before.sav");

  struct Case {
    const char* what;
    size_t cut;          // 0: not cut
    size_t at;           // patched int
    int32_t value;
    const char* section; // expected in the reason
  } cases[] = {
      {"cut in the header", 100, 0, 0, "header"},
      {"cut in the global block", kHeader + 30, 0, 0, "global"},
      {"cut in the objects", kObjCount + 60, 0, 0, "objects"},
      {"cut at the end", good.size() - 1, 0, 0, "scene"},
      {"objects past the table", 0, kObjCount, GM_MAX_OBJEKTE + 1, "objects"},
      {"negative object count", 0, kObjCount, -5, "objects"},
      {"unknown flags", 0, 4, 0x08 | LS_FLAG_CORE, "header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    if (c.cut) bad.resize(c.cut);
    if (c.at == 4) bad[4] = static_cast<uint8_t>(c.value);
    else if (c.at) Put32(bad, c.at, c.value);
    ASSERT_TRUE(WriteFile("bad.sav", bad));
    EXPECT_EQ(ls_LoadGame("bad.sav"), 0);
    EXPECT_NE(std::string(ls_LastError()).find(c.section), std::string::npos) << ls_LastError();
    ASSERT_EQ(ls_SaveGame("after.sav", "g", LS_FLAG_CORE), 1);
    EXPECT_TRUE(Inflated("after.sav") == before);
  }
  EXPECT_EQ(ls_fixture::Scene().loads, 0);
}

TEST_F(LsTest, GameWithoutItsTownPersonIsRefused) {
  ls_fixture::Build();
  const int32_t id = gm_Stadtspieler->id;
  ASSERT_EQ(ls_SaveGame("a.sav", "g", LS_FLAG_CORE), 1);
  std::vector<uint8_t> b = Inflated("a.sav");
  // The global block's town person (after the id counter, serial, time, index).
  ASSERT_EQ(Get32(b, kHeader + 4 + 4 + 14 + 1), id);
  Put32(b, kHeader + 4 + 4 + 14 + 1, 999999);
  ASSERT_TRUE(WriteFile("b.sav", b));
  EXPECT_EQ(ls_LoadGame("b.sav"), 0);
  EXPECT_NE(std::string(ls_LastError()).find("town's own person"), std::string::npos) << ls_LastError();
  EXPECT_EQ(ls_fixture::V(gm_Stadtspieler->id), id);
}

// A failed save keeps the old file and leaves nothing beside it.
TEST_F(LsTest, FailedSaveKeepsTheOldFile) {
  ls_fixture::Build();
  ASSERT_EQ(ls_SaveGame("keep.sav", "alt", LS_FLAG_CORE), 1);
  const std::vector<uint8_t> old = ReadFile("keep.sav");
  ls_fixture::Scene().fail_save = true;
  EXPECT_EQ(ls_SaveGame("keep.sav", "neu", LS_FLAG_CORE), 0);
  EXPECT_NE(std::string(ls_LastError()).find("scene"), std::string::npos);
  EXPECT_TRUE(ReadFile("keep.sav") == old);
  EXPECT_EQ(pl_FileSize("keep.sav.tmp"), -1);
  EXPECT_STREQ(ls_SaveName, "alt");
  // The game goes on: the next save works.
  ls_fixture::Scene().fail_save = false;
  EXPECT_EQ(ls_SaveGame("keep.sav", "neu", LS_FLAG_CORE), 1);
  EXPECT_FALSE(ReadFile("keep.sav") == old);

  // The disk refuses the bytes (a file size limit): the same.
  const std::vector<uint8_t> now = ReadFile("keep.sav");
  ASSERT_GT(now.size(), 64u);
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit was, small;
  getrlimit(RLIMIT_FSIZE, &was);
  small = was;
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  const int saved = ls_SaveGame("keep.sav", "dritte", LS_FLAG_CORE);
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(saved, 0);
  EXPECT_TRUE(ReadFile("keep.sav") == now);
  EXPECT_EQ(pl_FileSize("keep.sav.tmp"), -1);
}

// Whatever lies at "<save>.tmp" is removed, never written through: a link
// planted there leaves its target outside the folder alone, and the save is
// a real file, for an old save and a new one alike.
TEST_F(LsTest, SaveNeverWritesThroughItsTemporaryName) {
  namespace fs = std::filesystem;
  ls_fixture::Build();
  const std::string outside = fs::absolute("../ls_outside_" + std::to_string(getpid())).string();
  fs::remove_all(outside);
  fs::create_directory(outside);
  struct Gone {
    std::string path;
    ~Gone() { std::filesystem::remove_all(path); }
  } gone{outside};
  struct Case {
    const char* what;
    const char* link;  // planted at "<save>.tmp", below outside; null: a leftover regular file
  } cases[] = {
      {"link to a file outside", "victim"},
      {"link to a missing file outside", "made"},
      {"leftover of a crash", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool old : {true, false}) {
      const std::string save = (old ? "alt" : "neu") + std::to_string(n++) + ".sav";
      SCOPED_TRACE(save + ": " + c.what);
      if (old) {
        ASSERT_EQ(ls_SaveGame(save.c_str(), "vorher", LS_FLAG_CORE), 1) << ls_LastError();
      }
      std::ofstream(outside + "/victim", std::ios::binary) << "keep";
      const std::string tmp = save + ".tmp";
      if (c.link) fs::create_symlink(outside + "/" + c.link, tmp);
      else std::ofstream(tmp, std::ios::binary) << std::string(100000, 'x');
      ASSERT_EQ(ls_SaveGame(save.c_str(), "nachher", LS_FLAG_CORE), 1) << ls_LastError();
      EXPECT_FALSE(fs::is_symlink(save));
      EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
      EXPECT_TRUE(ReadFile((outside + "/victim").c_str()) == (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
      EXPECT_FALSE(fs::exists(outside + "/made"));
      ASSERT_EQ(ls_LoadGame(save.c_str()), 1) << ls_LastError();
      EXPECT_STREQ(ls_SaveName, "nachher");
    }
  }
}

TEST_F(LsTest, NewSaveIsKnownToTheFileTreeByItsName) {
  ls_fixture::Build();
  ASSERT_EQ(ls_SaveGame("saves/neu.sav", "n", LS_FLAG_CORE), 1) << ls_LastError();
  EXPECT_NE(vfs_FindFile("saves/neu.sav", vfs_GetRoot(), nullptr), nullptr);
  EXPECT_EQ(vfs_FindFile("saves/neu.sav.tmp", vfs_GetRoot(), nullptr), nullptr);
  EXPECT_EQ(pl_FileSize("saves/neu.sav.tmp"), -1);
  EXPECT_EQ(ls_LoadGame("saves/neu.sav"), 1) << ls_LastError();
}

// A gzip file whose trailer lies about its length, either way, or whose
// data or check sum are damaged, is refused as damaged and the running game
// stays as it was; a header with the optional name field loads.
TEST_F(LsTest, DamagedGzipFileIsRefused) {
  ls_fixture::Build(10);
  ASSERT_EQ(ls_SaveGame("good.sav", "g", LS_FLAG_CORE), 1) << ls_LastError();
  const std::vector<uint8_t> good = ReadFile("good.sav");
  const size_t plain = Inflated("good.sav").size();
  ASSERT_GT(good.size(), 30u);
  ASSERT_EQ(static_cast<size_t>(Get32(good, good.size() - 4)), plain);
  std::snprintf(gm_Spieler[3].vorname, 16, "Ulrich");
  ASSERT_EQ(ls_SaveGame("before.sav", "g", LS_FLAG_CORE), 1);
  const std::vector<uint8_t> before = Inflated("before.sav");

  const size_t trailer = good.size() - 8, length = good.size() - 4;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;  // expected in the refusal
  } cases[] = {
      {"length 1 too small", [&](auto& b) { Put32(b, length, static_cast<int32_t>(plain - 1)); }, "more than"},
      {"length far too small", [&](auto& b) { Put32(b, length, 100); }, "more than"},
      {"length 1 too large", [&](auto& b) { Put32(b, length, static_cast<int32_t>(plain + 1)); }, "not the"},
      {"length far too large", [&](auto& b) { Put32(b, length, static_cast<int32_t>(plain * 3)); }, "not the"},
      {"length past the bound", [&](auto& b) { Put32(b, length, -1); }, "larger than"},
      {"length beyond any packing", [&](auto& b) { Put32(b, length, 60 << 20); }, "stated for"},
      {"wrong check sum", [&](auto& b) { b[trailer] ^= 1; }, "check sum"},
      {"damaged data", [&](auto& b) { for (size_t i = 12; i < 40; ++i) b[i] ^= 0x5A; }, "damaged"},
      {"cut short", [&](auto& b) { b.erase(b.begin() + 40, b.begin() + 60); }, "damaged"},
      {"bytes behind the trailer", [&](auto& b) { b.insert(b.end(), 16, 0); }, "damaged"},
      {"header only", [&](auto& b) { b.resize(12); }, "damaged"},
      {"reserved header flags", [&](auto& b) { b[3] = 0x80; }, "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = good;
    c.damage(bad);
    ASSERT_TRUE(WriteFile("bad.sav", bad));
    EXPECT_EQ(ls_LoadGame("bad.sav"), 0);
    const std::string why = ls_LastError();
    EXPECT_EQ(why.rfind("file: ", 0), 0u) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    ASSERT_EQ(ls_SaveGame("after.sav", "g", LS_FLAG_CORE), 1);
    EXPECT_TRUE(Inflated("after.sav") == before);
  }
  EXPECT_EQ(ls_fixture::Scene().loads, 0);

  // The same file with a name in its header (flag 8) loads, and so it does
  // with the header's check sum (flag 2), but not with a wrong one.
  std::vector<uint8_t> named = good;
  named[3] |= 8;
  const char name[] = "good.sav";
  named.insert(named.begin() + 10, name, name + sizeof name);
  std::vector<uint8_t> summed = named;
  summed[3] |= 2;
  const size_t head = 10 + sizeof name;
  const uint32_t sum = bio_crc32(summed.data(), head);
  summed.insert(summed.begin() + static_cast<long>(head), {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8)});
  for (const std::vector<uint8_t>* b : {&named, &summed}) {
    ASSERT_TRUE(WriteFile("named.sav", *b));
    ASSERT_EQ(ls_LoadGame("named.sav"), 1) << ls_LastError();
    ASSERT_EQ(ls_SaveGame("again.sav", "g", LS_FLAG_CORE), 1);
    EXPECT_TRUE(Inflated("again.sav") == Inflated("good.sav"));
  }
  summed[head] ^= 1;
  ASSERT_TRUE(WriteFile("named.sav", summed));
  EXPECT_EQ(ls_LoadGame("named.sav"), 0);
  EXPECT_NE(std::string(ls_LastError()).find("damaged"), std::string::npos) << ls_LastError();
}

TEST_F(LsTest, MissingFileIsRefused) {
  EXPECT_EQ(ls_LoadGame("nirgends.sav"), 0);
  EXPECT_NE(std::string(ls_LastError()).find("cannot open"), std::string::npos);
}

namespace {

// One section written by its own writer, as bytes.
std::vector<uint8_t> Section(int (*writer)(t_vfs_file*)) {
  std::vector<uint8_t> block(16u << 20);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(writer(f), 1);
  const int n = vfs_fclose(f);
  block.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return block;
}

// The full-save sections of a new game in the layout of 65604 and 65605:
// they differ from the current one only in the action pool's 1280 entries
// (a new game has no characters and no cutscenes).
void FullTail6560x(ls_fixture::Bytes& o, int32_t) {
  for (auto* w : {ls_SaveGesetze, ls_SaveGunst, ls_SaveStadtSim, av_fio_SaveAvatare, ls_SaveHandlungen,
                  ls_SaveCutscenes, ls_SaveHistorie, ls_SaveCommands, ls_SaveWetter}) {
    const std::vector<uint8_t> b = Section(w);
    o.Put(b.data(), b.size());
  }
  const std::vector<uint8_t> chars = Section(ls_SaveCharacters);
  ASSERT_GE(chars.size(), 8u + 1280u * 242u);
  o.Put(chars.data(), 8 + 1280 * 242);
  for (auto* w : {ls_SaveMissions, ls_SaveGebHotkeys}) {
    const std::vector<uint8_t> b = Section(w);
    o.Put(b.data(), b.size());
  }
}

}  // namespace

// Below 65605 a full file carries the offices behind the scene, from 65605
// before it; both load with the offices of the file.
TEST_F(LsTest, OfficesBeforeOrBehindTheSceneByVersion) {
  for (int32_t version : {65604, 65605}) {
    SCOPED_TRACE(version);
    gm_ResetSpieler();
    gm_ResetGebaeude();
    gm_ResetObjekte();
    ls_fixture::Sample s = ls_fixture::Build();
    amt_InitAemter();
    amt_Aemter[4].mplayerid = s.local->id;
    ls_fixture::OldFile layout;
    layout.version = version;
    layout.flags = LS_FLAG_SAVE;
    layout.full_tail = FullTail6560x;
    const std::vector<uint8_t> b = ls_fixture::WriteOld(layout);
    ASSERT_TRUE(WriteFile("o.sav", b));
    amt_InitAemter();
    gm_ResetSpieler();
    ASSERT_EQ(ls_LoadGame("o.sav"), 1) << ls_LastError();
    EXPECT_EQ(ls_fixture::V(amt_Aemter[4].mplayerid), ls_fixture::V(s.local->id));
    EXPECT_EQ(ls_fixture::Scene().loads, 1);
    ls_fixture::Scene() = ls_fixture::FakeScene{};
  }
}

// The view puts the player buildings' banners back once a load has passed,
// never after a refused file.
TEST_F(LsTest, ABannerRebuildFollowsOnlyAPassedLoad) {
  static int rebuilds;
  rebuilds = 0;
  gm_Svc.sv_RebuildBanners = [] { ++rebuilds; };
  ls_fixture::Build();
  ASSERT_EQ(ls_SaveGame("a.sav", "g", LS_FLAG_SAVE), 1) << ls_LastError();
  std::vector<uint8_t> cut = ReadFile("a.sav");
  ASSERT_GT(cut.size(), 10u);
  cut.resize(cut.size() / 2);
  ASSERT_TRUE(WriteFile("cut.sav", cut));
  EXPECT_EQ(ls_LoadGame("cut.sav"), 0);
  EXPECT_EQ(rebuilds, 0);
  ASSERT_EQ(ls_LoadGame("a.sav"), 1) << ls_LastError();
  EXPECT_EQ(rebuilds, 1);
  gm_Svc.sv_RebuildBanners = nullptr;
}

// The town set-up's load steps: the scenes go before the file is read for
// real, the town scene is prepared once the persons are linked and shown at
// the end; a core file (a new game) only frees the scenes, a refused file
// runs none of them.
TEST_F(LsTest, ALoadRunsTheTownStepsInOrder) {
  static std::vector<std::string> steps;
  static bool linked_when_prepared;
  ls_Town.FreeScenes = [] { steps.push_back("free"); };
  ls_Town.Prepared = [] {
    steps.push_back("prepared");
    linked_when_prepared = gm_Stadtspieler != nullptr;
  };
  ls_Town.Shown = [] { steps.push_back("shown"); };
  const struct {
    uint8_t flags;
    std::vector<std::string> want;
  } cases[] = {{LS_FLAG_SAVE, {"free", "prepared", "shown"}}, {LS_FLAG_CORE, {"free"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ls_fixture::Build(10);
    ASSERT_EQ(ls_SaveGame("a.sav", "Stadt", c.flags), 1) << ls_LastError();
    steps.clear();
    linked_when_prepared = false;
    ASSERT_EQ(ls_LoadGame("a.sav"), 1) << ls_LastError();
    EXPECT_EQ(steps, c.want);
    if (c.flags == LS_FLAG_SAVE) {
      EXPECT_TRUE(linked_when_prepared);
    }
    gm_ResetSpieler();
    gm_ResetGebaeude();
    gm_ResetObjekte();
  }
  WriteFile("bad.sav", std::vector<uint8_t>(100, 7));
  steps.clear();
  EXPECT_EQ(ls_LoadGame("bad.sav"), 0);
  EXPECT_TRUE(steps.empty());
  ls_Town = ls_TownHooks{};
}
