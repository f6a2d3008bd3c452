// The network game transfer: the upload in blocks, the wait for the receive
// buffer and the load of the core sections from it, alone (own requests loop
// back) and through the test relay.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cm.h"
#include "cm_model_snapshot.h"
#include "cm_relay.h"
#include "ls.h"
#include "ls_fixture.h"
#include "ls_intern.h"
#include "m_alloc.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "tb.h"
#include "vfs.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3 + i / 251);
  return b;
}

// Writes a file through the file tree, which then knows the name: as one
// gzip stream ("wb", as a save is stored) or as the bytes are ("wbn").
bool Write(const char* name, const std::vector<uint8_t>& b, const char* mode) {
  t_vfs_file* f = vfs_Tfopen(name, mode, vfs_GetRoot());
  if (!f) return false;
  const bool ok = b.empty() || vfs_fwrite(b.data(), 1, b.size(), f) == (long)b.size();
  return vfs_fclose(f) >= 0 && ok;
}
bool WriteRaw(const char* name, const std::vector<uint8_t>& b) { return Write(name, b, "wbn"); }
bool WriteGz(const char* name, const std::vector<uint8_t>& b) { return Write(name, b, "wb"); }

std::vector<uint8_t> LoadBuf() {
  int32_t size = 0, received = 0;
  const uint8_t* data = cm_GetLoadBuf(&size, &received);
  if (!data || received != size) return {};
  return std::vector<uint8_t>(data, data + size);
}

// The blocks the upload filed, as the block hook saw them.
struct BlockLog {
  int calls = 0;
  bool refuse_every_other = false;
  std::vector<std::vector<uint8_t>> accepted;
};
BlockLog g_blocks;

int LoggedBlock(const void* block) {
  ++g_blocks.calls;
  if (g_blocks.refuse_every_other && g_blocks.calls % 2 == 1) return -1;
  const int r = cm_RequestLoadBufBlock(block);
  if (r >= 0) {
    const uint8_t* b = static_cast<const uint8_t*>(block);
    g_blocks.accepted.emplace_back(b, b + LS_TRANSFER_BLOCK);
  }
  return r;
}

// A message of the host's own, as it travels.
cm_Command FromHost(uint8_t type) {
  cm_Command c{};
  c.Type = type;
  c.Sender = 255;
  c.RequIndex = -1;
  c.Length = (uint16_t)cm_GetCommandSize(&c);
  return c;
}

}  // namespace

// The command system alone (own requests loop back at once) on a file tree
// over the scratch folder; the transfer hooks start empty.
class TransferBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init(64);
    ASSERT_EQ(vfs_init("./", 0), 1);
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    cm_Open();
    ls_TransferHk = ls_TransferHooks{};
    g_blocks = BlockLog{};
  }
  void TearDown() override {
    cm_FreeLoadBuf();
    ls_TransferHk = ls_TransferHooks{};
    nt_ConnectionLost = 0;
    vfs_exit(0);
    m_shutdown();
  }
};

TEST_F(TransferBlockTest, TransferSizeIsWholeBlocksPlusOne) {
  const struct {
    int32_t length, size;
  } cases[] = {{0, 128}, {1, 128}, {127, 128}, {128, 256}, {129, 256}, {1280, 1408}, {1281, 1408}};
  for (const auto& c : cases) EXPECT_EQ(ls_TransferSize(c.length), c.size) << c.length;
}

TEST_F(TransferBlockTest, FileArrivesWholeInOrderPaddedWithZeros) {
  const struct {
    const char* what;
    size_t length;
    bool refuse_every_other;
    size_t blocks;
  } cases[] = {
      {"1280 bytes", 1280, false, 11},
      {"1 byte", 1, false, 1},
      {"every other request refused once", 1280, true, 11},
      {"past the pause after 16 blocks", 40 * 128 + 5, true, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_blocks = BlockLog{};
    g_blocks.refuse_every_other = c.refuse_every_other;
    ls_TransferHk.RequestBlock = LoggedBlock;
    const std::vector<uint8_t> file = Pattern(c.length);
    ASSERT_TRUE(WriteRaw("blob.srv", file));
    ASSERT_EQ(ls_SendGame("blob.srv"), 1);
    ASSERT_EQ(g_blocks.accepted.size(), c.blocks);
    if (c.refuse_every_other) {
      EXPECT_EQ(g_blocks.calls, (int)(2 * c.blocks));
    }
    // Alone, every filed block has run by the time the upload returns.
    std::vector<uint8_t> want = file;
    want.resize(c.blocks * LS_TRANSFER_BLOCK, 0);
    EXPECT_EQ(LoadBuf(), want);
    std::vector<uint8_t> sent;
    for (const auto& b : g_blocks.accepted) sent.insert(sent.end(), b.begin(), b.end());
    EXPECT_EQ(sent, want);
    cm_FreeLoadBuf();
  }
}

TEST_F(TransferBlockTest, UploadThatCannotStartSendsNothing) {
  const int32_t before = cm_LastCount;
  EXPECT_EQ(ls_SendGame("missing.srv"), 0);
  EXPECT_EQ(ls_SendGame(nullptr), 0);
  EXPECT_EQ(cm_LastCount, before);
  EXPECT_EQ(cm_GetLoadBuf(nullptr, nullptr), nullptr);
}

TEST_F(TransferBlockTest, UploadEndsOnALostConnection) {
  ASSERT_TRUE(WriteRaw("blob.srv", Pattern(1000)));
  // The third block finds the connection gone: every later request is refused.
  ls_TransferHk.RequestBlock = [](const void* block) {
    if (++g_blocks.calls == 3) nt_ConnectionLost = 1;
    return cm_RequestLoadBufBlock(block);
  };
  EXPECT_EQ(ls_SendGame("blob.srv"), 0);
  EXPECT_EQ(g_blocks.calls, 3);
}

TEST_F(TransferBlockTest, UploadEndsOnAQuit) {
  ASSERT_TRUE(WriteRaw("blob.srv", Pattern(1000)));
  ls_TransferHk.RequestBlock = [](const void*) { return -1; };  // never accepted
  ls_TransferHk.sv_PumpMessages = [] { return ++g_blocks.calls >= 5 ? 1 : 0; };
  EXPECT_EQ(ls_SendGame("blob.srv"), 0);
}

// A quit or a lost connection ends the wait for the receive buffer; a
// half-filled buffer is dropped.
TEST_F(TransferBlockTest, WaitEndsOnAQuitOrALostConnection) {
  static int turns;
  static bool lose;
  const struct {
    const char* what;
    bool lose_connection;
    bool half_buffer;
  } cases[] = {
      {"quit, nothing announced", false, false},
      {"quit, half the blocks", false, true},
      {"connection lost, nothing announced", true, false},
      {"connection lost, half the blocks", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nt_ConnectionLost = 0;
    turns = 0;
    lose = c.lose_connection;
    if (c.half_buffer) {
      const std::vector<uint8_t> block = Pattern(LS_TRANSFER_BLOCK);
      ASSERT_GE(cm_RequestAllocLoadBuf(2 * LS_TRANSFER_BLOCK), 0);
      ASSERT_GE(cm_RequestLoadBufBlock(block.data()), 0);
      cm_CommandPass();
      int32_t size = 0, received = 0;
      ASSERT_NE(cm_GetLoadBuf(&size, &received), nullptr);
      ASSERT_EQ(received, LS_TRANSFER_BLOCK);
    }
    ls_TransferHk.sv_PumpMessages = [] {
      if (++turns < 4) return 0;
      if (!lose) return 1;
      nt_ConnectionLost = 1;
      return 0;
    };
    EXPECT_EQ(ls_RecvGame(), 0);
    EXPECT_GE(turns, 4);
    EXPECT_EQ(cm_GetLoadBuf(nullptr, nullptr), nullptr);
  }
}

// A host that announced the game and then fell silent: the wait ends once
// it has sent nothing for a minute, and not before; a host that keeps
// sending keeps the wait going until the player quits. The clock is the
// test's: a second a turn, counted from the last byte received.
TEST_F(TransferBlockTest, WaitEndsWhenTheHostFallsSilent) {
  static int turns, quiet, talk_turns;
  static bool announced;
  static uint32_t bytes;
  static int host = -1;
  const struct {
    const char* what;
    int talk_turns;  // the host sends a no-op every turn, and the player quits after them
  } cases[] = {{"silent after the announcement", 0}, {"talking, then a quit", 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(pl_SockPair(pair), 0);
    pl_SockSetNonBlocking(pair[0], 1);
    nt_Socket = pair[0];
    host = pair[1];
    nt_ConnectionLost = 0;
    nt_LastReceiveMs = 5000;
    turns = quiet = 0;
    announced = false;
    bytes = nt_BytesReceived;
    talk_turns = c.talk_turns;
    cm_Command a = FromHost(cmdt_ALLOC_LOADBUF);
    cm_Set32(&a, 16, 2 * LS_TRANSFER_BLOCK);
    ASSERT_EQ(pl_SockSend(host, &a, a.Length), (int)a.Length);
    ls_TransferHk.now_ms = [] {
      if (nt_BytesReceived != bytes) {
        bytes = nt_BytesReceived;
        quiet = 0;
      }
      return nt_LastReceiveMs + 1000u * (uint32_t)quiet;
    };
    ls_TransferHk.sv_PumpMessages = [] {
      ++turns;
      ++quiet;
      if (cm_GetLoadBuf(nullptr, nullptr)) announced = true;
      if (turns <= talk_turns) {
        const cm_Command nop = FromHost(cmdt_NOP);
        pl_SockSend(host, &nop, nop.Length);
      }
      return turns >= 200 || (talk_turns > 0 && turns >= talk_turns) ? 1 : 0;
    };
    EXPECT_EQ(ls_RecvGame(), 0);
    EXPECT_TRUE(announced);
    if (c.talk_turns > 0)
      EXPECT_EQ(turns, c.talk_turns);
    else
      EXPECT_EQ(quiet, CM_HOST_SILENCE_MS / 1000 + 1);  // the first second past the minute
    EXPECT_EQ(cm_GetLoadBuf(nullptr, nullptr), nullptr);  // the announced buffer is dropped
    nt_Disconnect();
    pl_SockClose(host);
    ls_TransferHk = ls_TransferHooks{};
  }
}

// ---- the core sections of a transferred file -------------------------------

// The sample game, alone; the scene's stand-in counts its reads.
class TransferTest : public LsTest {
 protected:
  void SetUp() override {
    LsTest::SetUp();
    nt_Socket = -1;
    nt_ConnectionLost = 0;
    cm_Open();
    ls_TransferHk = ls_TransferHooks{};
    sample_ = ls_fixture::Build();
  }
  void TearDown() override {
    cm_FreeLoadBuf();
    ls_TransferHk = ls_TransferHooks{};
    nt_ConnectionLost = 0;
    LsTest::TearDown();
  }
  // The model as a receiver must hold it after the transfer of a file
  // written now: the sender's local human as a remote one.
  std::vector<uint8_t> Expected() {
    sample_.local->playermode = 5;
    std::vector<uint8_t> want = cm_snapshot::Snapshot();
    sample_.local->playermode = 6;
    return want;
  }
  // What the receiver held before: other persons, goods and counters.
  void Disturb() {
    gm_ResetSpieler();
    gm_fixture::Person(9, 4, 5555);
    gm_PlayerCount = 1;
    sample_.ware->menge = 1;
    gm_IdCounter = 7;
    std::snprintf(gm_Staedte[0].name, sizeof gm_Staedte[0].name, "Ulm");
  }
  int Transfer(const char* path) { return ls_SendGame(path) && ls_RecvGame(); }
  ls_fixture::Sample sample_;
};

// Both kinds of core file, one after the other in one session: a city file
// (flags 2) brings its scene, a network core file (flags 6) stops before it.
TEST_F(TransferTest, CoreFileArrivesWithTheSendersRecords) {
  const struct {
    const char* what;
    uint8_t flags;
    int scene_reads;  // check pass and load
  } cases[] = {
      {"city file", LS_FLAG_CORE, 1},
      {"network core file", LS_FLAG_CORE | LS_FLAG_NETWORK, 0},
      {"city file again", LS_FLAG_CORE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fields that no file carries get their defaults on every load: the
    // sender's game as loaded once is the reference.
    ASSERT_EQ(ls_SaveGame("core.srv", "core", c.flags), 1) << ls_LastError();
    ASSERT_EQ(Transfer("core.srv"), 1) << ls_LastError();
    sample_.local->playermode = 6;
    ls_fixture::Scene() = ls_fixture::FakeScene{};
    ASSERT_EQ(ls_SaveGame("core.srv", "core", c.flags), 1) << ls_LastError();
    const std::vector<uint8_t> want = Expected();
    const int32_t ids = gm_IdCounter;
    Disturb();
    ASSERT_EQ(Transfer("core.srv"), 1) << ls_LastError();
    EXPECT_EQ(cm_snapshot::FirstDifference(want, cm_snapshot::Snapshot()), "");
    EXPECT_EQ(gm_IdCounter, ids);
    EXPECT_EQ(ls_fixture::Scene().checks, c.scene_reads);
    EXPECT_EQ(ls_fixture::Scene().loads, c.scene_reads);
    ASSERT_NE(gm_Stadtspieler, nullptr);
    EXPECT_EQ(gm_Stadtspieler->id, sample_.stadt->id);
    EXPECT_EQ(sample_.local->playermode, 5);
    EXPECT_EQ(cm_GetLoadBuf(nullptr, nullptr), nullptr);
    sample_.local->playermode = 6;
  }
}

TEST_F(TransferTest, EveryVersionOfTheWindowArrives) {
  for (int32_t v : {65574, 65593, 65604, 65605, (int32_t)LS_VERSION}) {
    SCOPED_TRACE(v);
    sample_.local->playermode = 6;
    ls_fixture::OldFile old;
    old.version = v;
    old.flags = LS_FLAG_CORE | LS_FLAG_NETWORK;
    ASSERT_TRUE(WriteGz("old.srv", ls_fixture::WriteOld(old)));
    Disturb();
    ASSERT_EQ(Transfer("old.srv"), 1) << ls_LastError();
    EXPECT_EQ(ls_Version, v);
    EXPECT_EQ(sample_.local->playermode, 5);
    EXPECT_EQ(sample_.local->id, 1001);
    ASSERT_NE(gm_Stadtspieler, nullptr);
    EXPECT_EQ(gm_Stadtspieler->id, 1000);
  }
}

// A transfer that is not a core file of the window, or that is cut or
// broken anywhere, is refused before the running game changes.
TEST_F(TransferTest, RefusedTransferLeavesTheGameAsItWas) {
  ASSERT_EQ(ls_SaveGame("good.srv", "good", LS_FLAG_CORE), 1) << ls_LastError();
  const std::vector<uint8_t> gz = ls_fixture::ReadFile("good.srv");
  const std::vector<uint8_t> plain = ls_fixture::Inflated("good.srv");
  ASSERT_FALSE(plain.empty());
  auto old = [](int32_t v, uint8_t flags) {
    ls_fixture::OldFile o;
    o.version = v;
    o.flags = flags;
    return ls_fixture::WriteOld(o);
  };
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  std::vector<uint8_t> no_person = plain;
  const int32_t nobody = 999999;
  std::memcpy(no_person.data() + sizeof(ls_Header) + 4 + 4 + 14 + 1, &nobody, 4);  // the town's own person
  // Stored as one gzip stream (as every save is) unless raw: a plain file
  // cannot be told from the zero padding after it.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool raw;
  } cases[] = {
      {"version 65573", old(65573, LS_FLAG_CORE), false},
      {"version 65608", old(65608, LS_FLAG_CORE), false},
      {"a full save", old(LS_VERSION, LS_FLAG_SAVE), false},
      {"a network full save", old(LS_VERSION, LS_FLAG_SAVE | LS_FLAG_NETWORK), false},
      {"cut in the header", cut(plain, 100), false},
      {"cut in the persons", cut(plain, plain.size() / 2), false},
      {"scene cut by a byte", cut(plain, plain.size() - 1), false},
      {"town's own person missing", no_person, false},
      {"gzip stream cut", cut(gz, gz.size() / 2), true},
      {"not a savegame", Pattern(3000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.raw ? WriteRaw("bad.srv", c.bytes) : WriteGz("bad.srv", c.bytes));
    const std::vector<uint8_t> before = cm_snapshot::Snapshot();
    const int32_t version = ls_Version;
    ls_fixture::Scene() = ls_fixture::FakeScene{};
    EXPECT_EQ(Transfer("bad.srv"), 0);
    EXPECT_EQ(cm_snapshot::FirstDifference(before, cm_snapshot::Snapshot()), "");
    EXPECT_EQ(gm_Stadtspieler, sample_.stadt);
    EXPECT_EQ(ls_Version, version);
    EXPECT_EQ(ls_fixture::Scene().loads, 0);
    EXPECT_STRNE(ls_LastError(), "");
    EXPECT_EQ(cm_GetLoadBuf(nullptr, nullptr), nullptr);
  }
  // The game goes on: a good transfer still arrives afterwards.
  EXPECT_EQ(Transfer("good.srv"), 1) << ls_LastError();
}

// ---- two machines through the relay ------------------------------------------

class TransferRelayTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    ASSERT_TRUE(relay_.Open());
  }
  void TearDown() override {
    CmLeaveRelay(relay_);
    TransferTest::TearDown();
  }
  CmRelay relay_;
};

// The hosting machine (this process) writes the network core file, uploads
// it and receives it back; the other machine (a child with a game of its
// own) receives it. Both end with the sender's records, its local human as
// a remote one.
TEST_F(TransferRelayTest, EveryMachineHoldsTheSendersRecords) {
  // The sender's game as loaded once is the reference (see above).
  ASSERT_EQ(ls_SaveGame("net.srv", "net", LS_FLAG_CORE | LS_FLAG_NETWORK), 1) << ls_LastError();
  ASSERT_EQ(Transfer("net.srv"), 1) << ls_LastError();
  sample_.local->playermode = 6;
  ASSERT_EQ(ls_SaveGame("net.srv", "net", LS_FLAG_CORE | LS_FLAG_NETWORK), 1) << ls_LastError();
  const std::vector<uint8_t> want = Expected();
  int fds[2];
  const int machine = cm_snapshot::ForkMachine(relay_, fds);  // nothing is relayed before both have joined
  ASSERT_GE(machine, 0);
  const bool child = machine == 1;
  if (child) Disturb();
  bool ok = tb_Open(14, 0) != 0 && CmJoinRelay(relay_);
  if (!child && ok) {
    const uint32_t start = pl_TimeMs();
    while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
    relay_.SetHold(false);
    ok = ls_SendGame("net.srv") == 1;
  }
  ok = ok && ls_RecvGame() == 1;
  const std::vector<uint8_t> mine = cm_snapshot::Snapshot();
  if (child) cm_snapshot::SendAndExit(fds[1], ok, mine);
  ASSERT_TRUE(ok) << ls_LastError();
  EXPECT_EQ(cm_snapshot::FirstDifference(want, mine), "");
  EXPECT_EQ(sample_.local->playermode, 5);
  const std::vector<uint8_t> other = cm_snapshot::Receive(fds[0]);
  ASSERT_FALSE(other.empty()) << "the other machine did not finish";
  EXPECT_EQ(cm_snapshot::FirstDifference(mine, other), "");
}
