// The network game's set-up: the start block's bytes, the test of received
// announcements and the list they make, a resumed game's save checked
// against its block, and the search menu on the sample forms, texts and
// pictures, driven frame by frame through the frame function's input hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "d2.h"
#include "d2_form.h"
#include "d2_input.h"
#include "err_capture.h"
#include "ls.h"
#include "m_alloc.h"
#include "main_menu.h"
#include "main_network.h"
#include "main_state.h"
#include "nt.h"
#include "pl_profile.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "sv.h"
#include "view_display.h"
#include "vfs.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A block as a host announces it, laid out by hand.
Bytes Block(unsigned mode, const char* city, const char* save = "", std::vector<int32_t> ids = {}) {
  // Zero bytes first, then kind at 0, mode at 2, size at 4, city from 6, players at 38, connected
  // at 39, port at 40, save name from 42 and eight ids from 74. Two-byte fields have their low
  // byte first; only that byte is written for mode and size, so both must stay below 256.
  Bytes b(106, 0);
  b[0] = 1;
  b[2] = static_cast<unsigned char>(mode);
  b[4] = 106;
  // Copies at most 32 characters and adds no zero of its own. A shorter town ends at the zeros
  // already there; one of 32 or more fills the field without a terminator, which the search test
  // below relies on.
  std::memcpy(&b[6], city, std::min<size_t>(std::strlen(city), 32));
  b[38] = 4;
  b[39] = 1;
  b[40] = 0x6B, b[41] = 0x1D;  // 7531
  std::memcpy(&b[42], save, std::min<size_t>(std::strlen(save), 32));
  // Missing ids become -1, so {11, 12, 13} is followed by five entries of -1, each four 0xFF
  // bytes.
  ids.resize(8, -1);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 4; ++k) b[74 + 4 * i + k] = static_cast<unsigned char>(static_cast<uint32_t>(ids[i]) >> (8 * k));
  return b;
}

// Comparing the result with a vector of 106 bytes also checks the size of the struct, since
// vectors of different length are unequal.
Bytes BlockBytes() {
  Bytes out(sizeof main_StartBlock);
  std::memcpy(out.data(), &main_StartBlock, out.size());
  return out;
}

// A savegame header as its bytes lie in a file.
ls_Header NetworkHeader(const char* town, uint8_t players, std::vector<int32_t> ids) {
  ls_Header h;
  std::memset(&h, 0, sizeof h);
  h.version = LS_VERSION;
  h.flags = LS_FLAG_SAVE | LS_FLAG_NETWORK;
  std::snprintf(h.stadt, sizeof h.stadt, "%s", town);
  h.menschen = players;
  h.level = 1;
  h.gebaeude_id = h.objekt_id = -1;
  ids.resize(8, -1);
  // Copies all eight ids, 32 bytes, by offset into the header, so the field needs no aligned
  // access.
  std::memcpy(reinterpret_cast<char*>(&h) + offsetof(ls_Header, netz), ids.data(), 32);
  return h;
}

// ---- the start block -------------------------------------------------------------------------

TEST(StartBlock, BytesOfAResumedAndThenANewGame) {
  // The later comparison covers every byte, so the block must start from a known state.
  std::memset(&main_StartBlock, 0, sizeof main_StartBlock);
  main_StartBlock.connected = 5;  // the host library's: the game leaves it
  static ls_Header h = NetworkHeader("Koeln", 3, {0x101, 0x20304, -7});
  main_SetResumedBlock(&h, "NETZ_1", 7531);
  Bytes want(106, 0);
  const unsigned char head[] = {1, 0, 4, 0, 106, 0, 'K', 'o', 'e', 'l', 'n'};
  std::copy(std::begin(head), std::end(head), want.begin());
  want[38] = 3, want[39] = 5, want[40] = 0x6B, want[41] = 0x1D;
  const unsigned char save[] = {'N', 'E', 'T', 'Z', '_', '1'};
  std::copy(std::begin(save), std::end(save), want.begin() + 42);
  // Each id lies low byte first: 0x101 gives 01 01 00 00, 0x20304 gives 04 03 02 00 and -7 gives
  // F9 FF FF FF. The five ids the header was not given are -1.
  const unsigned char ids[32] = {0x01, 0x01, 0, 0, 0x04, 0x03, 0x02, 0, 0xF9, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::copy(std::begin(ids), std::end(ids), want.begin() + 74);
  EXPECT_EQ(BlockBytes(), want);

  // A new game writes kind, mode, size, city, players and port; the save's
  // name and ids stay from before, the longer town name is cleared behind.
  main_SetNewGameBlock("Ulm", 8, 0x1234);
  // The two zeros after "Ulm" stand where "ln" of "Koeln" was; without clearing, the old letters
  // would remain in the field.
  const unsigned char head_new[] = {1, 0, 1, 0, 106, 0, 'U', 'l', 'm', 0, 0};
  std::copy(std::begin(head_new), std::end(head_new), want.begin());
  // Byte 39 is not changed here: it still expects the 5 set before the first call.
  want[38] = 8, want[40] = 0x34, want[41] = 0x12;
  EXPECT_EQ(BlockBytes(), want);

  // A city of 32 characters keeps 31 and its zero; a port that is none gives 0.
  main_SetNewGameBlock("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef", 2, 70000);
  EXPECT_EQ(std::string(main_StartBlock.city), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");
  // EXPECT_EQ binds references to its arguments; a local copy works however the struct is packed.
  const uint16_t port = main_StartBlock.port;
  // Plain truncation to 16 bits would give 70000 - 65536 = 4464, so the 0 shows that the range is
  // tested.
  EXPECT_EQ(port, 0);
}

// ---- the announcements -------------------------------------------------------------------------

TEST(Announcements, TheFilterTakesOnlyWholeSafeBlocks) {
  // Carries a leftover save name and ids on purpose: the filter must accept the block and yet
  // store none of them.
  const Bytes fresh = Block(1, "Augsburg", "ALT_REST", {9, 9});
  const Bytes resumed = Block(4, "Koeln", "NETZ_1", {11, 12, 13});
  // Takes the block by value, so each case alters its own copy and the two originals stay whole
  // for the next.
  auto with = [](Bytes b, size_t at, std::vector<unsigned char> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // Shortens or lengthens. Added bytes are 0xEE rather than zero, so a tail copied into the entry
  // by mistake would be noticed.
  auto cut = [](Bytes b, size_t n) {
    b.resize(n, 0xEE);
    return b;
  };
  const std::vector<unsigned char> full32(32, 'x');
  struct Case {
    const char* what;
    const char* sender;
    Bytes data;
    int32_t kind;  // 0: refused
  };
  // Most refused cases change one thing in a block that is otherwise accepted, so each points at
  // one test. Mode bytes {1, 4} read as 0x0401, which shows that both bytes count. The save name
  // matters only for a resumed game: the same unterminated or dotted name is refused there and
  // ignored in a new one.
  const Case cases[] = {
      {"new game", "10.0.0.1", fresh, NT_SESSION_NEW},
      {"resumed game", "10.0.0.1", resumed, NT_SESSION_RESUMED},
      {"longer datagram", "10.0.0.1", cut(fresh, 140), NT_SESSION_NEW},
      {"five bytes", "10.0.0.1", cut(fresh, 5), 0},
      {"head only", "10.0.0.1", cut(fresh, 6), 0},
      {"kind 2", "10.0.0.1", with(fresh, 0, {2}), 0},
      {"mode 2", "10.0.0.1", with(fresh, 2, {2}), 0},
      {"mode 4 in the high byte", "10.0.0.1", with(fresh, 2, {1, 4}), 0},
      {"size 105", "10.0.0.1", with(fresh, 4, {105}), 0},
      {"105 bytes claiming 106", "10.0.0.1", cut(fresh, 105), 0},
      {"city unterminated", "10.0.0.1", with(fresh, 6, full32), 0},
      {"resumed city unterminated", "10.0.0.1", with(resumed, 6, full32), 0},
      {"resumed save unterminated", "10.0.0.1", with(resumed, 42, full32), 0},
      {"a new game carries no save", "10.0.0.1", with(fresh, 42, full32), NT_SESSION_NEW},
      {"city with a folder", "10.0.0.1", with(fresh, 6, {'.', '.', '/', 'x', 0}), 0},
      {"city with a backslash", "10.0.0.1", with(fresh, 6, {'a', '\\', 'b', 0}), 0},
      {"city with a drive", "10.0.0.1", with(fresh, 6, {'C', ':', 'x', 0}), 0},
      {"resumed save with dots", "10.0.0.1", with(resumed, 42, {'.', '.', 0}), 0},
      {"unsafe old save of a new game", "10.0.0.1", with(fresh, 42, {'.', '.', 0}), NT_SESSION_NEW},
      {"no sender", "", fresh, 0},
      {"sender of 16 characters", "100.100.100.1000", fresh, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes& data = c.data;
    nt_SessionEntry list[2];
    // The pattern makes each write visible: an untouched entry still has 0xABABABAB as its kind,
    // and a field the filter should clear cannot pass by having been zero beforehand.
    std::memset(list, 0xAB, sizeof list);
    // Starts with no entries and room for two, so a stray second entry would have a place to land.
    // The return value is the new count.
    const int n = main_FilterAnnouncement(c.sender, data.data(), static_cast<int>(data.size()), list, 0, 2);
    ASSERT_EQ(n, c.kind ? 1 : 0);
    EXPECT_EQ(list[1].Kind, static_cast<int32_t>(0xABABABAB)) << "a second entry was written";
    if (!c.kind) {
      EXPECT_EQ(list[0].Kind, static_cast<int32_t>(0xABABABAB)) << "a refused datagram was stored";
      continue;
    }
    EXPECT_EQ(list[0].Kind, c.kind);
    EXPECT_STREQ(list[0].Address, c.sender);
    // A new game keeps the block through its port, bytes 0 to 41; a resumed one keeps all 106,
    // save name and ids included.
    const size_t kept = c.kind == NT_SESSION_NEW ? 42 : 106;
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept), list[0].StartBlock));
    EXPECT_TRUE(std::all_of(list[0].StartBlock + kept, list[0].StartBlock + sizeof list[0].StartBlock,
                            [](unsigned char b) { return b == 0; }));
    // The address field has 16 bytes, so 15 characters and a zero fit. This is why the sender of
    // 16 characters is refused above.
    EXPECT_TRUE(std::all_of(list[0].Address + std::strlen(c.sender), list[0].Address + 16,
                            [](char b) { return b == 0; }));
  }
}

TEST(Announcements, OneEntryPerSenderAndEightAtMost) {
  nt_SessionEntry list[MAIN_ANNOUNCE_MAX];
  int n = 0;
  // The returned count goes in again with the next call, so the filter sees the entries so far and
  // can test for a known sender and a full list.
  auto receive = [&](const std::string& sender, const Bytes& b) {
    n = main_FilterAnnouncement(sender.c_str(), b.data(), static_cast<int>(b.size()), list, n, MAIN_ANNOUNCE_MAX);
  };
  // A sender refused once is taken with its next good block.
  receive("10.0.0.1", Block(1, "../weg"));
  receive("10.0.0.1", Block(1, "Augsburg"));
  // Two announcements from one sender list one game: the first.
  receive("10.0.0.1", Block(4, "Koeln", "NETZ_1"));
  ASSERT_EQ(n, 1);
  EXPECT_EQ(list[0].Kind, NT_SESSION_NEW);
  EXPECT_STREQ(reinterpret_cast<const char*>(list[0].StartBlock + 6), "Augsburg");
  for (int i = 2; i <= 9; ++i) receive("10.0.0." + std::to_string(i), Block(1, "Ulm"));
  EXPECT_EQ(n, MAIN_ANNOUNCE_MAX);
  EXPECT_STREQ(list[7].Address, "10.0.0.8") << "the ninth sender is not listed";
}

// The LAN search hands every datagram to the filter: a block the plain test
// of the network unit would take is refused, the good one after it listed.
TEST(Announcements, TheSearchTestsDatagramsWithTheFilter) {
  ASSERT_EQ(pl_SockStartup(), 0);
  // Binding to port 0 lets the system pick a free port. The probe is closed again before the
  // search starts, because the search needs to bind that number itself.
  const int probe = pl_SockUdp();
  ASSERT_GE(probe, 0);
  ASSERT_EQ(pl_SockBind(probe, PL_INADDR_ANY, 0), 0);
  const int port = pl_SockLocalPort(probe);
  pl_SockClose(probe);
  const Bytes bad = Block(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh");  // no zero in the city
  const Bytes good = Block(1, "Augsburg");
  std::atomic<bool> done{false};
  // The search blocks its caller, so the hosts send from a thread of their own.
  std::thread hosts([&] {
    // Each datagram leaves from a socket bound to its own loopback address, which is how two hosts
    // on one machine appear as two senders. The target 0x7F000001 is 127.0.0.1.
    auto send = [port](const char* from, const Bytes& b) {
      uint32_t ip = 0;
      pl_SockParseAddr(from, &ip);
      const int s = pl_SockUdp();
      if (s < 0) return;
      if (pl_SockBind(s, ip, 0) == 0) pl_SockSendTo(s, b.data(), static_cast<int>(b.size()), 0x7F000001u, static_cast<uint16_t>(port));
      pl_SockClose(s);
    };
    // Until the search has its socket, datagrams go nowhere: sent again.
    for (int i = 0; i < 2000 && !done; ++i) {
      // The bad block goes first in each round and the list has one place, so a search that took
      // it would report 127.0.0.2.
      send("127.0.0.2", bad);
      send("127.0.0.3", good);
      pl_SleepMs(5);
    }
  });
  nt_SessionEntry found[1];
  const int n = nt_CollectBroadcastsWith(port, 20000, found, 1, main_FilterAnnouncement);
  // Ends the sending loop early; otherwise join would wait for all 2000 rounds. The sockets are
  // cleaned up only after the join, as the thread still uses them until then.
  done = true;
  hosts.join();
  pl_SockCleanup();
  // Stands after the join because a failing ASSERT returns at once, and destroying a thread that
  // is still joinable ends the program.
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(found[0].Address, "127.0.0.3");
  EXPECT_EQ(found[0].Kind, NT_SESSION_NEW);
}

// ---- a resumed game's save ---------------------------------------------------------------------

class ResumedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(1 << 16);
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    // A folder named after the running test keeps the tests apart, and removing it first clears
    // what an aborted run left behind.
    root_ = fs::current_path() / (std::string("tree_") + t->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "gamedata/network");
    ASSERT_NE(vfs_init((root_.string() + "/").c_str(), 0), 0);
  }
  // Undoes SetUp in reverse: the file system lets go of the tree before it is deleted, and the
  // heap goes last.
  void TearDown() override {
    vfs_exit(0);
    fs::remove_all(root_);
    m_shutdown();
  }
  // Writes a save that consists of the header alone, which is enough for the comparison of ids.
  bool Write(const char* name, const ls_Header& h) {
    const std::string path = std::string("gamedata/network/") + name + ".SAV";
    t_vfs_file* f = vfs_Tfopen(path.c_str(), "wbn", vfs_GetRoot());
    if (!f) return false;
    const bool ok = vfs_fwrite(&h, sizeof h, 1, f) == 1;
    // The close comes first in the condition, so the file is closed even when the write failed.
    return vfs_fclose(f) >= 0 && ok;
  }
  fs::path root_;
};

TEST_F(ResumedSave, IsListedWhenTheSaveHoldsTheBlocksPlayers) {
  static ls_Header three = NetworkHeader("Koeln", 3, {7, 8, 9, 40, 41});
  static ls_Header none = NetworkHeader("Koeln", 0, {7, 8, 9});
  ASSERT_TRUE(Write("DREI", three));
  ASSERT_TRUE(Write("KEINER", none));
  struct Case {
    const char* what;
    int mode;  // of the announcement
    const char* save;
    std::vector<int32_t> ids;
    int resumed;  // the search's kind
    bool listed;
  };
  // The number of ids compared comes from the save. The block always claims 4 players, but the
  // save DREI has 3, so in the first case only 7, 8, 9 are compared; a fourth would set the save's
  // 40 against the block's -1 and refuse the game. Order counts, and a save with 0 players never
  // matches.
  const Case cases[] = {
      {"3 of 3 ids, the rest ignored", 4, "DREI", {7, 8, 9, -1, 5, 5, 5, 5}, 1, true},
      {"the same save name in another case", 4, "drei", {7, 8, 9}, 1, true},
      {"one id differs", 4, "DREI", {7, 8, 10}, 1, false},
      {"the same ids in another order", 4, "DREI", {8, 7, 9}, 1, false},
      {"the first id differs", 4, "DREI", {6, 8, 9}, 1, false},
      {"no such save here", 4, "FEHLT", {7, 8, 9}, 1, false},
      {"a save without players", 4, "KEINER", {7, 8, 9}, 1, false},
      {"a resumed game in the search for new ones", 4, "DREI", {7, 8, 9}, 0, false},
      {"a new game in the search for resumed ones", 1, "DREI", {7, 8, 9}, 1, false},
      {"a new game in the search for new ones", 1, "", {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes b = Block(static_cast<unsigned>(c.mode), "Koeln", c.save, c.ids);
    nt_SessionEntry e[1];
    // The filter takes every case, the missing save included, because it looks only at the block.
    // The save is first consulted by main_ListsGame.
    ASSERT_EQ(main_FilterAnnouncement("10.0.0.1", b.data(), static_cast<int>(b.size()), e, 0, 1), 1);
    EXPECT_EQ(main_ListsGame(&e[0], c.resumed), c.listed ? 1 : 0);
  }
}

// ---- the search menu -------------------------------------------------------------------------------

constexpr int kGiveUp = 2000;

// The current test's script: step is called once a frame with the frame number, counted from 0.
struct Driver {
  std::function<void(int)> step;
  int frame = 0;
};
Driver g_drv;

// Runs the timer once per frame, so menu time follows the frame count and not the clock. Past
// frame 2000 it raises both leave flags, so a menu that never closes ends in failed expectations
// instead of hanging.
void Hook(void*) {
  tb_TimerProc();
  const int f = g_drv.frame++;
  if (g_drv.step) g_drv.step(f);
  if (f > kGiveUp) {
    main_Quit = 1;
    sv_LeaveFlag = 1;
  }
}

// Called every frame, it acts on three of them: with at = 30 the mouse moves to the object's
// centre at frame 30, presses at 32 and releases at 33. The object must still exist at frame 30; a
// null one is ignored.
void ClickAt(int f, int at, const d2_obj_t* o) {
  if (!o) return;
  if (f == at) vd_MoveTo(o->x + o->w / 2, o->y + o->h / 2);
  if (f == at + 2) pl_InputInjectMouseButton(0, 1);
  if (f == at + 3) pl_InputInjectMouseButton(0, 0);
}

void KeyAt(int f, int at, int dik) {
  if (f == at) pl_InputInjectKey(dik, 1);
  if (f == at + 1) pl_InputInjectKey(dik, 0);
}

// What the fake search hands to the filter, and how often it was asked.
struct Heard {
  std::string sender;
  Bytes data;
};
std::vector<Heard> g_heard;
int g_searches;

// Answers at once in place of the network search, but runs the real filter over g_heard, so its
// rules on senders and on the maximum still hold.
int FakeCollect(int port, int, nt_SessionEntry* entries, int maximum, nt_AnnounceFilter filter) {
  ++g_searches;
  EXPECT_EQ(port, 12345);
  std::memset(entries, 0, sizeof(nt_SessionEntry) * static_cast<size_t>(maximum));
  int n = 0;
  for (const Heard& h : g_heard) n = filter(h.sender.c_str(), h.data.data(), static_cast<int>(h.data.size()), entries, n, maximum);
  return n;
}

// One listed game: its picture and the text beside it.
struct Row {
  const d2_obj_t* picture;
  int entry;  // the catalogue entry shown
  int y;      // within the list
  std::string text;
};

class SearchMenu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(vd_Open(&display_, 800, 600, false)) << "no offscreen display"; }
  static void TearDownTestSuite() { vd_Close(&display_); }
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    // Joining a game stores the host in the settings file, so each test gets an empty one of its
    // own.
    settings_ = (fs::current_path() / (std::string("net_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini")).string();
    fs::remove(settings_);
    std::snprintf(main_SettingsFile, sizeof main_SettingsFile, "%s", settings_.c_str());
    // An earlier test's step captured that test's locals by reference; it must be gone before the
    // frames below call the hook.
    g_drv = Driver{};
    g_heard.clear();
    g_searches = 0;
    main_NetworkHooks.collect = FakeCollect;
    sv_SetFrameInputHook(Hook, nullptr);
    sv_CurrentFlags = 0x86;
    sv_LoopStack = sv_LoopStackT{};
    main_Quit = 0;
    main_GameMode = GMODE_NEW | GMODE_NETWORK;
    main_HostAddress[0] = 0;
    vd_MoveTo(1, 1);
    // A few frames take in the parked mouse before the menu opens. They also advance the frame
    // counter, which is why the driver is reset once more afterwards.
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    g_drv = Driver{};
  }
  // The hook is removed first, since the frames run here would otherwise call a step whose
  // captured locals no longer exist. Those frames then take in the released mouse button.
  void TearDown() override {
    sv_SetFrameInputHook(nullptr, nullptr);
    main_ResetNetworkHooks();
    pl_InputInjectMouseButton(0, 0);
    for (int i = 0; i < 3; ++i) MASTER(nullptr, sv_CurrentFlags);
    main_Quit = 0;
    main_GameMode = 0;
  }
  // The rows of the list window, top to bottom.
  static std::vector<Row> Rows() {
    std::vector<Row> rows;
    // Reaches the list through the form that owns the join button, as that form's window 2.
    // Without a join button the handle is -1, and a window that is not found gives no rows.
    const int list = d2_GetFormWin(d2_FormOfObj(JoinButton() ? JoinButton()->handle : -1), 2);
    const d2_t* w = d2_GetWin(list);
    for (int k = 0; w && k < w->objcount; ++k) {
      const d2_obj_t* o = d2_GetObj(w->objects[k]);
      // What is neither a window nor a text button counts as a game's picture.
      if (!o || !o->inuse || o->type == D2_WINDOW || o->type == D2_TEXTBUTTON) continue;
      Row r{o, o->id, o->y - w->y, ""};
      // Picture and text are separate objects; they belong together when the text's window starts
      // at the same height as the picture.
      for (int j = 0; j < w->objcount; ++j) {
        const d2_obj_t* t = d2_GetObj(w->objects[j]);
        const d2_t* tw = t && t->inuse && t->type == D2_WINDOW ? d2_GetWin(static_cast<int>(t->sub)) : nullptr;
        if (tw && tw->y == o->y && tw->txt) r.text = tw->txt;
      }
      rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.y < b.y; });
    return rows;
  }
  // Collects the visible text buttons and orders them by x, so 0 is the leftmost, join, and 1 the
  // next, search again. Disabled buttons are included, as the tests ask for that state. Gives null
  // when there are fewer.
  static const d2_obj_t* Button(int i) {
    std::vector<const d2_obj_t*> out;
    for (int h = 0; h <= D2_MAX_HANDLE; ++h) {
      const d2_obj_t* o = d2_GetObj(h);
      if (o && o->inuse && o->type == D2_TEXTBUTTON && !o->hidden) out.push_back(o);
    }
    std::stable_sort(out.begin(), out.end(), [](const d2_obj_t* a, const d2_obj_t* b) { return a->x < b->x; });
    return i < static_cast<int>(out.size()) ? out[static_cast<size_t>(i)] : nullptr;
  }
  static const d2_obj_t* JoinButton() { return Button(0); }
  static vd_Display display_;
  std::string settings_;
};
vd_Display SearchMenu::display_;

TEST_F(SearchMenu, ListsTheNewGamesWithTheirArmsAndJoinsTheOneClicked) {
  g_heard = {
      {"127.0.0.2", Block(1, "Augsburg")},
      {"127.0.0.3", Block(4, "Koeln", "NETZ_1")},  // resumed: another search's
      {"127.0.0.4", Block(1, "Nirgendwo")},          // no coat of arms of its own
  };
  std::vector<Row> rows;
  // Both start with the value the test rejects, so a step that never runs cannot pass.
  bool join_at_first = true, join_after_click = false;
  int result = -1;
  g_drv.step = [&](int f) {
    if (f == 5) {
      rows = Rows();
      join_at_first = JoinButton() && !JoinButton()->disabled;
    }
    // The picture found at frame 5 is clicked in frames 10 to 13; the size check keeps rows[1]
    // from being read when the list is not as expected.
    if (f >= 10 && f <= 13 && rows.size() == 2) ClickAt(f, 10, rows[1].picture);
    if (f == 20) join_after_click = JoinButton() && !JoinButton()->disabled;
    // The button is looked up anew each frame, and ClickAt ignores null once the menu has closed.
    ClickAt(f, 30, JoinButton());
  };
  result = main_SearchNetworkGames(0);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entry, d2_FindObjID("_STADTWAPPEN_AUGSBURG"));
  // A town without arms of its own is shown with those of Berlin.
  EXPECT_EQ(rows[1].entry, d2_FindObjID("_STADTWAPPEN_BERLIN"));
  // Rows stay at their entry's place: the third entry's row is the third.
  EXPECT_EQ(rows[1].y - rows[0].y, 2 * 128);
  EXPECT_NE(rows[0].text.find("127.0.0.2"), std::string::npos) << rows[0].text;
  EXPECT_NE(rows[0].text.find("Augsburg"), std::string::npos) << rows[0].text;
  // Neither the address, the town nor the port 7531 contains a 4, so this looks for the player
  // count.
  EXPECT_NE(rows[0].text.find("4"), std::string::npos) << rows[0].text;
  EXPECT_FALSE(join_at_first) << "join is offered before a game is chosen";
  EXPECT_TRUE(join_after_click);
  EXPECT_STREQ(main_HostAddress, "127.0.0.4");
  char stored[64] = "";
  pl_GetProfileString("Network", "Host", "", stored, sizeof stored, main_SettingsFile);
  EXPECT_STREQ(stored, "127.0.0.4");
  EXPECT_EQ(main_GameMode, GMODE_NEW | GMODE_NETWORK) << "a new game is not resumed";
  EXPECT_EQ(g_searches, 1);
}

TEST_F(SearchMenu, SearchesAgainOnItsButtonAndAfterItsTimeAndLeavesOnEscape) {
  g_heard = {{"127.0.0.2", Block(1, "Augsburg")}};
  int searches_after_button = 0, rows_later = -1;
  g_drv.step = [&](int f) {
    // Presses the second button in frames 10 to 13, so by frame 20 the opening search and this one
    // have been counted.
    ClickAt(f, 10, Button(1));
    if (f == 20) searches_after_button = g_searches;
    // A game announced later shows with the next search.
    if (f == 21) g_heard.push_back({"127.0.0.5", Block(1, "Ulm")});
    // The third search falls near frame 138, so frame 200 sees its result. Escape at 210 comes
    // before a fourth, due near 263.
    if (f == 200) rows_later = static_cast<int>(Rows().size());
    KeyAt(f, 210, 1);
  };
  EXPECT_EQ(main_SearchNetworkGames(0), 0);
  EXPECT_EQ(searches_after_button, 2);
  // 125 ticks after the second search, one tick a frame: a third.
  EXPECT_EQ(g_searches, 3);
  EXPECT_EQ(rows_later, 2);
  // The menu's loop must have been taken off the stack again on leaving.
  EXPECT_EQ(sv_LoopStack.depth, 0);
  EXPECT_EQ(main_HostAddress[0], 0);
}

}  // namespace
