// The command system in a network game: the receive and send paths on a
// local socket pair, and whole games through the test relay on loopback.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "cm_fixture.h"
#include "cm_relay.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "tb.h"

using namespace cm_fixture;

namespace {

// Runs the time base fast, so a handshake time-out passes at once.
struct FastTicks {
  std::atomic<bool> run{true};
  std::thread t{[this] {
    while (run) {
      tb_TimerProc();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }};
  ~FastTicks() {
    run = false;
    t.join();
  }
};

}  // namespace

// ---- one end of a socket pair stands for the host --------------------------

class CmPairTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    ASSERT_EQ(pl_SockPair(pair_), 0);
    pl_SockSetNonBlocking(pair_[0], 1);
    pl_SockSetNonBlocking(pair_[1], 1);
    nt_Socket = pair_[0];
  }
  void TearDown() override {
    nt_Disconnect();
    pl_SockClose(pair_[1]);
    nt_SendCommand = nullptr;
    nt_RecvCommand = nullptr;
    CmTest::TearDown();
  }
  void HostSends(const cm_Command& c, int length = -1) {
    const int n = length < 0 ? c.Length : length;
    ASSERT_EQ(pl_SockSend(pair_[1], &c, n), n);
  }
  std::vector<uint8_t> HostReads() {
    std::vector<uint8_t> got(4096);
    const int n = pl_SockRecv(pair_[1], got.data(), (int)got.size());
    got.resize(n > 0 ? (size_t)n : 0);
    return got;
  }
  int pair_[2] = {-1, -1};
};

TEST_F(CmPairTest, SendsExactlyTheMessageBytes) {
  const int r = Req(kOk, 0x42);
  EXPECT_EQ(cm_SendCommands(), 0);
  const std::vector<uint8_t> got = HostReads();
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(std::memcmp(got.data(), &cm_RequestRing[r], 20), 0);
  EXPECT_EQ(QueueLength(), 0);  // nothing loops back in a network game
  EXPECT_EQ(cm_GetRequestStatus(r), 0);
}

TEST_F(CmPairTest, RecordBeingSentIsNotReused) {
  // Slot 1 is under way from an earlier pass.
  const cm_Command m = Msg(kOk, 1, 0, 1);
  std::memcpy(&cm_RequestRing[1], &m, CM_HEAD_SIZE + sizeof m.Data);  // its links stay: not queued
  nt_SendCommand = &cm_RequestRing[1];
  nt_SendCount = 5;
  EXPECT_EQ(Req(kOk), -1);
  EXPECT_EQ(cm_LastCount, 0);
  // The rest goes out on the next flush although nothing else is queued.
  EXPECT_EQ(cm_SendCommands(), 0);
  EXPECT_EQ(nt_SendCommand, nullptr);
  EXPECT_EQ(HostReads().size(), 15u);
  EXPECT_EQ(Req(kOk), 1);
}

TEST_F(CmPairTest, ReceivesInPiecesAndInBursts) {
  cm_Command a = Msg(kOk, 1, 2, -1, 0, 1);
  cm_Command b = Msg(kOk, 2, 2, -1, 0, 2);
  cm_Command c = Msg(kOk, 3, 2, -1, 0, 3);
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(&a);
  ASSERT_EQ(pl_SockSend(pair_[1], pa, 2), 2);
  EXPECT_EQ(cm_ReceiveCommands(), 0);
  EXPECT_EQ(QueueLength(), 0);
  ASSERT_EQ(pl_SockSend(pair_[1], pa + 2, 18), 18);
  HostSends(b);
  HostSends(c);
  EXPECT_EQ(cm_ReceiveCommands(), 0);
  EXPECT_EQ(QueueLength(), 3);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Log()[i].tag, i + 1);
    EXPECT_EQ(Log()[i].sender, 2);
    EXPECT_FALSE(Log()[i].has_status);
  }
}

TEST_F(CmPairTest, MessagesWithTheWrongLengthAreDropped) {
  LogFiles logs;
  cm_Command longer = Msg(kOk, 1, 1, -1, 0, 1);
  longer.Length = 24;  // type 49 is 20 bytes
  cm_Command attr = Msg(22, 2, 1);
  cm_Set8(&attr, 20, 1);  // one entry announced, but only the head sent: 25
  cm_Set8(&attr, 21, 4);
  cm_Set8(&attr, 22, 2);
  attr.Length = 21;
  cm_Command good = Msg(kOk, 3, 1, -1, 0, 3);
  HostSends(longer);
  HostSends(attr);
  HostSends(good);
  EXPECT_EQ(cm_ReceiveCommands(), 0);
  ASSERT_EQ(QueueLength(), 1);
  EXPECT_EQ(cm_ExecQueueHead()->Data[0], 3);
  EXPECT_GE(nt_Socket, 0);  // the stream goes on
  const std::string text = LogFiles::Text();
  EXPECT_NE(text.find("dropped a message of type 49 with length 24 (expected 20)"), std::string::npos) << text;
  EXPECT_NE(text.find("type 22 with length 21 (expected 25)"), std::string::npos) << text;
}

TEST_F(CmPairTest, PoolExhaustedClosesTheConnection) {
  cm_Command m = Msg(kOk, 1, 1);
  for (int i = 0; i < CM_POOL_SIZE; ++i) ASSERT_EQ(cm_QueueForExecution(&m), 0);
  HostSends(m);
  EXPECT_EQ(cm_ReceiveCommands(), 1);
  EXPECT_EQ(nt_Socket, -1);
  EXPECT_TRUE(cm_IsAbort());
  EXPECT_EQ(Req(kOk), -1);
  cm_ExecCommand();
  EXPECT_EQ(QueueLength(), 0);
  EXPECT_TRUE(Log().empty());
}

// ---- through the relay -----------------------------------------------------

class CmRelayTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    ASSERT_TRUE(relay_.Open());
  }
  void TearDown() override {
    CmLeaveRelay(relay_);
    CmTest::TearDown();
  }
  bool Join() { return CmJoinRelay(relay_); }
  CmRelay relay_;
};

TEST_F(CmRelayTest, HandshakeAndOwnRequest) {
  relay_.Start();
  ASSERT_NE(tb_Open(14, 0), 0);
  ASSERT_TRUE(Join());
  EXPECT_EQ(QueueLength(), 0);  // the echo was taken
  EXPECT_EQ(cm_LastCount, 1);   // the Sync went first
  uint8_t text[300];
  for (int i = 0; i < 300; ++i) text[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(cm_AttachData(300, text), 1);
  const int r = Req(kOk, 7);
  ASSERT_EQ(r, 2);
  ASSERT_TRUE(PassUntil([&] { return cm_GetRequestStatus(r) != 0; }));
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_TRUE(Log()[0].has_status);
  EXPECT_EQ(Log()[0].sender, 0);  // stamped with the connection slot
  EXPECT_EQ(Log()[0].data, std::vector<uint8_t>(text, text + 300));
  EXPECT_EQ(relay_.Received(), 5);  // Sync, the request and three pieces
}

TEST_F(CmRelayTest, FailedHandshakeClosesTheConnection) {
  for (CmRelay::SyncMode mode : {CmRelay::kSyncIgnore, CmRelay::kSyncWrongMagic}) {
    relay_.SetSyncMode(mode);
    FastTicks ticks;
    ASSERT_GE(nt_Connect("127.0.0.1", relay_.Port()), 0);
    std::atomic<bool> done{false};
    std::thread host([&] {
      while (!done) {
        relay_.Poll();
        pl_SleepMs(1);
      }
    });
    cm_Open();
    done = true;
    host.join();
    EXPECT_EQ(nt_Socket, -1) << mode;
    EXPECT_TRUE(cm_IsAbort()) << mode;
    EXPECT_EQ(Req(kOk), -1) << mode;
  }
}

TEST_F(CmRelayTest, LostConnectionFailsPendingRequests) {
  static int returns;
  returns = 0;
  cm_Hk.sv_ReturnToGameLoop = [] { ++returns; };
  relay_.SetHold(true);
  relay_.Start();
  ASSERT_NE(tb_Open(14, 0), 0);
  ASSERT_TRUE(Join());
  const int r = Req(kOk);
  ASSERT_TRUE(PassUntil([&] { return relay_.Received() >= 2; }));
  EXPECT_EQ(cm_GetRequestStatus(r), 0);
  relay_.Kick(0);
  ASSERT_TRUE(PassUntil([] { return cm_IsAbort() != 0; }));
  Pass();
  EXPECT_EQ(cm_GetRequestStatus(r), 2);
  EXPECT_EQ(cm_GetRequestStatus(12345), 2);
  EXPECT_EQ(Req(kOk), -1);
  EXPECT_TRUE(Log().empty());
  EXPECT_GE(returns, 1);
}

// Two machines: this process and a child, each with its own command system,
// both connected to the relay. Every command runs on both in the same order;
// only the requester gets a status entry.
TEST_F(CmRelayTest, TwoMachinesExecuteInTheSameOrder) {
  enum { kEach = 20 };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  relay_.SetHold(true);  // nothing is relayed before both have joined
  const int pid = fork();
  ASSERT_GE(pid, 0);
  const bool child = pid == 0;
  const uint8_t mine = child ? 0x80 : 0x00;
  if (child) {
    close(fds[0]);
    relay_.CloseListener();
  } else {
    close(fds[1]);
    relay_.Start();
  }
  bool ok = tb_Open(14, 0) != 0 && Join();
  for (int i = 0; ok && i < kEach; ++i) {
    ok = Req(kOk, static_cast<uint8_t>(mine + i)) >= 0;
    Pass();
  }
  if (!child && ok) {
    const uint32_t start = pl_TimeMs();
    while (relay_.Clients() < 2 && pl_TimeMs() - start < 10000) pl_SleepMs(1);
    relay_.SetHold(false);
  }
  ok = ok && PassUntil([] { return Log().size() >= 2 * kEach; });
  std::vector<uint8_t> bytes;  // count, sender, tag, own status per command
  for (const Seen& s : Log()) {
    uint8_t e[7];
    std::memcpy(e, &s.count, 4);
    e[4] = static_cast<uint8_t>(s.sender);
    e[5] = s.tag;
    e[6] = s.has_status;
    bytes.insert(bytes.end(), e, e + 7);
  }
  if (child) {
    const uint8_t result = ok ? 1 : 0;
    ssize_t w = write(fds[1], &result, 1);
    if (ok) w = write(fds[1], bytes.data(), bytes.size());
    (void)w;
    close(fds[1]);
    tb_Close();
    _exit(0);
  }
  ASSERT_TRUE(ok);
  // The child's report (this process keeps passing meanwhile, so the relay flushes).
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::vector<uint8_t> other;
  const uint32_t start = pl_TimeMs();
  for (;;) {
    uint8_t buf[512];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) other.insert(other.end(), buf, buf + n);
    if (pl_TimeMs() - start > 15000) break;
    Pass();
    pl_SleepMs(1);
  }
  close(fds[0]);
  ASSERT_FALSE(other.empty());
  ASSERT_EQ(other[0], 1) << "the other machine did not finish";
  ASSERT_EQ(other.size(), 1 + bytes.size());
  for (size_t i = 0; i < bytes.size(); i += 7) {
    SCOPED_TRACE(i / 7);
    EXPECT_EQ(std::memcmp(&bytes[i], &other[1 + i], 6), 0);  // same command in the same place
    const bool own_here = (bytes[i + 5] & 0x80) == mine;
    EXPECT_EQ(bytes[i + 6], own_here);
    EXPECT_EQ(other[1 + i + 6], !own_here);
  }
}
