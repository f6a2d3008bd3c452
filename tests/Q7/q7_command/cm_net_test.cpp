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

// A burst larger than the pool waits in the socket: the connection stays
// and every message comes, in order, as the pool frees.
TEST_F(CmPairTest, AFullPoolKeepsTheRestOfTheBurstBack) {
  cm_Command filler = Msg(kOk, 1, 1, -1, 0, 100);
  for (int i = 0; i < CM_POOL_SIZE; ++i) ASSERT_EQ(cm_QueueForExecution(&filler), 0);
  for (int t = 1; t <= 3; ++t) HostSends(Msg(kOk, t, 2, -1, 0, t));
  EXPECT_EQ(cm_ReceiveCommands(), 1);
  EXPECT_EQ(cm_ReceiveCommands(), 1);
  EXPECT_GE(nt_Socket, 0);
  EXPECT_FALSE(cm_IsAbort());
  EXPECT_EQ(QueueLength(), CM_POOL_SIZE);
  cm_ExecCommand();
  Log().clear();
  EXPECT_EQ(cm_ReceiveCommands(), 0);
  EXPECT_EQ(QueueLength(), 3);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Log()[i].tag, i + 1);
}

// ---- records of other machines, as a broken or hostile host relays them ----

// This machine has connection slot 4 (learnt from the echo of its first
// request); peers A and B are slots 1 and 5.
class CmPeerTest : public CmPairTest {
 protected:
  enum : uint8_t { kLocal = 4, kA = 1, kB = 5 };
  void SetUp() override {
    CmPairTest::SetUp();
    const int r = Req(kOk, 0x10);
    cm_SendCommands();
    HostReads();
    Receive({Echo(r)});
    cm_ExecCommand();
    ASSERT_EQ(cm_GetRequestStatus(r), 1);
    Log().clear();
  }
  // An own request as the host returns it to this machine.
  static cm_Command Echo(int slot) {
    cm_Command c = cm_RequestRing[slot];
    c.Sender = kLocal;
    return c;
  }
  // Own requests, sent to the host.
  int Send(uint8_t tag) {
    const int r = Req(kOk, tag);
    cm_SendCommands();
    HostReads();
    return r;
  }
  void Receive(std::initializer_list<cm_Command> msgs) {
    for (const cm_Command& m : msgs) HostSends(m);
    ASSERT_EQ(cm_ReceiveCommands(), 0);
  }
  static std::vector<int> Tags() {
    std::vector<int> t;
    for (const Seen& s : Log()) t.push_back(s.tag);
    return t;
  }
};

TEST_F(CmPeerTest, PeerTransactionWithoutEndHoldsOnlyItsOwnRecords) {
  const int mine = Send(0x41);
  Receive({Msg(cmdt_TRANSACTION_BEGIN, 100, kB), Msg(kOk, 101, kB, -1, 0, 0xB1), Msg(kOk, 7, kA, -1, 0, 0xA1),
           Echo(mine), Msg(kOk, 8, kA, -1, 0, 0xA2)});
  cm_ExecCommand();
  EXPECT_EQ(Tags(), (std::vector<int>{0xA1, 0x41, 0xA2}));
  EXPECT_EQ(cm_GetRequestStatus(mine), 1);
  EXPECT_EQ(QueueLength(), 2);  // B's begin and member wait
  // Later passes go on likewise.
  const int next = Send(0x42);
  Receive({Msg(kOk, 102, kB, -1, 0, 0xB2), Echo(next)});
  cm_ExecCommand();
  EXPECT_EQ(Tags(), (std::vector<int>{0xA1, 0x41, 0xA2, 0x42}));
  EXPECT_EQ(cm_GetRequestStatus(next), 1);
  // B's end runs its transaction, members in their order.
  Receive({Msg(cmdt_TRANSACTION_END, 103, kB)});
  cm_ExecCommand();
  EXPECT_EQ(Tags(), (std::vector<int>{0xA1, 0x41, 0xA2, 0x42, 0xB1, 0xB2}));
  EXPECT_EQ(QueueLength(), 0);
}

TEST_F(CmPeerTest, EndFromAnotherSenderDoesNotCloseATransaction) {
  const int mine = Send(0x41);
  Receive({Msg(cmdt_TRANSACTION_BEGIN, 100, kB), Msg(kOk, 101, kB, -1, 0, 0xB1), Msg(cmdt_TRANSACTION_END, 9, kA),
           Msg(cmdt_TRANSACTION_END, 2, kLocal), Echo(mine)});
  cm_ExecCommand();
  EXPECT_EQ(Tags(), (std::vector<int>{0x41}));
  EXPECT_EQ(QueueLength(), 2);
  Receive({Msg(kChecked, 102, kB, -1, 0, 0xEE), Msg(cmdt_TRANSACTION_END, 103, kB)});
  cm_ExecCommand();
  EXPECT_EQ(Tags(), (std::vector<int>{0x41}));  // B's own end closed it, and its check failed
  EXPECT_EQ(QueueLength(), 0);
}

// A transaction that never ends properly fails whole with a line; its
// sender's later records and everyone else's run on.
TEST_F(CmPeerTest, TransactionWithoutItsEndFailsWhole) {
  struct Case {
    const char* line;
    std::vector<cm_Command> msgs;
    std::vector<int> tags;
  };
  std::vector<Case> cases;
  {
    Case k{"transaction 100 of sender 5 failed: no end within 256 commands", {}, {}};
    k.msgs.push_back(Msg(cmdt_TRANSACTION_BEGIN, 100, kB));
    for (int i = 0; i < CM_TRANSACTION_MEMBERS; ++i) {
      k.msgs.push_back(Msg(kOk, 101 + i, kB, -1, 0, 0xB1));
      if (i == 100) k.msgs.push_back(Msg(kOk, 7, kA, -1, 0, 0xA1));
    }
    k.msgs.push_back(Msg(kOk, 400, kB, -1, 0, 0xB2));
    k.msgs.push_back(Msg(cmdt_TRANSACTION_END, 401, kB));
    k.tags = {0xA1, 0xB2};
    cases.push_back(k);
  }
  cases.push_back(Case{"transaction 100 of sender 5 failed: a second begin came before its end",
                       {Msg(cmdt_TRANSACTION_BEGIN, 100, kB), Msg(kOk, 101, kB, -1, 0, 0xB1),
                        Msg(kOk, 7, kA, -1, 0, 0xA1), Msg(cmdt_TRANSACTION_BEGIN, 102, kB),
                        Msg(kOk, 103, kB, -1, 0, 0xB2), Msg(cmdt_TRANSACTION_END, 104, kB)},
                       {0xA1, 0xB2}});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    LogFiles logs;
    Log().clear();
    for (const cm_Command& m : k.msgs) ASSERT_EQ(cm_QueueForExecution(&m), 0);
    cm_ExecCommand();
    EXPECT_EQ(Tags(), k.tags);
    EXPECT_EQ(QueueLength(), 0);
    const std::string text = LogFiles::Text();
    EXPECT_NE(text.find(k.line), std::string::npos) << text;
  }
}

// Only this machine's echo of a request, with the Count its slot was filed
// with, reports to that request's status.
TEST_F(CmPeerTest, ForgedOrStaleStatusLeavesTheRequestPending) {
  const int r = Send(0x41);
  const int32_t count = cm_RequestRing[r].Count;
  struct Case {
    const char* what;
    uint8_t type, sender;
    int32_t count;
  } cases[] = {
      {"no-op from B", cmdt_NOP, kB, count},
      {"rejection from B", cmdt_REJECTED, kB, count},
      {"the request itself from B", kOk, kB, count},
      {"from the host", kOk, 255, count},
      {"own, earlier count", kOk, kLocal, count - 1},
      {"own, a turn of the ring earlier", kOk, kLocal, count - CM_RING_SIZE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Log().clear();
    cm_Command f = Msg(k.type, k.count, k.sender, r, 0, 0x66);
    Receive({f});
    cm_ExecCommand();
    EXPECT_EQ(cm_GetRequestStatus(r), 0);
    for (const Seen& s : Log()) EXPECT_FALSE(s.has_status);
  }
  Log().clear();
  Receive({Echo(r)});
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_TRUE(Log()[0].has_status);
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
}

// The slot is learnt from an own request's echo only: not from the Sync,
// which comes back as sent, nor from a record that names an unsent slot.
TEST_F(CmPairTest, LocalSenderIsLearntFromTheFirstEcho) {
  const int sync = cm_RequestSync();
  const int r = Req(kOk, 1);
  cm_SendCommands();
  HostReads();
  const int unsent = Req(kOk, 2);
  cm_Command forged = cm_RequestRing[unsent];
  forged.Sender = 5;
  HostSends(cm_RequestRing[sync]);  // sender 0, as sent
  HostSends(forged);
  cm_Command echo = cm_RequestRing[r];
  echo.Sender = 3;
  HostSends(echo);
  EXPECT_EQ(cm_ReceiveCommands(), 0);
  cm_ExecCommand();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_FALSE(Log()[0].has_status);
  EXPECT_TRUE(Log()[1].has_status);
  EXPECT_EQ(cm_GetRequestStatus(r), 1);
  EXPECT_EQ(cm_GetRequestStatus(unsent), 0);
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

// A request the host never answers: the wait ends once the host has been
// silent for the limit, and not before.
TEST_F(CmPairTest, WaitEndsWhenTheHostIsSilent) {
  const uint32_t now = pl_TimeMs();
  nt_LastReceiveMs = now;
  EXPECT_EQ(cm_HostSilent(now + CM_HOST_SILENCE_MS), 0);
  EXPECT_EQ(cm_HostSilent(now + CM_HOST_SILENCE_MS + 1), 1);
  const int r = Req(kOk, 0x42);
  nt_LastReceiveMs = now - CM_HOST_SILENCE_MS - 1;
  cm_WaitForRequest(r);  // returns instead of spinning
  EXPECT_EQ(cm_GetRequestStatus(r), 0);
  nt_Socket = -1;
  EXPECT_EQ(cm_HostSilent(now + 10 * CM_HOST_SILENCE_MS), 0);  // alone nobody is waited for
  nt_Socket = pair_[0];
}
