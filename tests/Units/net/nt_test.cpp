// Network client over loopback: framing of received and sent records, the
// connection's end, connect failures, the LAN search, the error texts, and
// the socket layer's error codes and loopback guard. Every test makes its
// own server side with the socket layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>

#include "err.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_sys.h"
#include "pl_time.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the message box while the tests run: it ignores its arguments and answers PL_IDOK
// at once, so a reported error can't hold up the run waiting for a click.
int CaptureBox(const char*, const char*, unsigned) { return PL_IDOK; }
void NoExit() {}

// Bounded waits: a loopback byte arrives at once, so these end long before
// their limit unless something is broken.
constexpr int kWaitLimitMs = 5000;

// Polls once a millisecond until at least the given number of bytes can be read. The tests call it
// before nt_Recv so that a single call finds the whole piece; otherwise the expected counts would
// depend on timing. A negative count ends the wait at once with false, and a wanted count of 0 is
// met by the first successful query.
bool WaitAvailable(int s, int bytes) {
  for (int i = 0; i < kWaitLimitMs; ++i) {
    const int n = pl_SockAvailable(s);
    if (n >= bytes) return true;
    if (n < 0) return false;
    pl_SleepMs(1);
  }
  return false;
}

// Builds a message as type byte, length in two bytes with the low one first, then a pattern that
// depends on position and type. The length includes the 3-byte head, so it must be at least 3. For
// example, length 400 is stored as 0x90 0x01, and byte 3 of Message(4, 17) is 3 * 7 + 4 = 25.
std::string Message(unsigned type, unsigned length) {
  std::string m(length, '\0');
  m[0] = (char)type;
  m[1] = (char)(length & 0xFF);
  m[2] = (char)(length >> 8);
  for (unsigned i = 3; i < length; ++i) m[i] = (char)(i * 7 + type);
  return m;
}

// Repeats the send because a socket may take just part of the data. Empty data sends nothing. A
// failed ASSERT here leaves this helper but not the calling test.
void SendAll(int s, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const int r = pl_SockSend(s, data.data() + done, (int)(data.size() - done));
    ASSERT_GT(r, 0) << pl_SockLastError();
    done += (size_t)r;
  }
}

// A record buffer of exactly NT_MAX_MESSAGE bytes followed by a guard.
struct Record {
  static constexpr size_t kGuard = 64;
  unsigned char bytes[NT_MAX_MESSAGE + kGuard];
  // The 0x5A fill covers the record and the guard, so a test can tell bytes that were never
  // written from bytes that were.
  Record() { std::memset(bytes, 0x5A, sizeof bytes); }
  void* get() { return bytes; }
  std::string text(size_t n) const { return std::string((const char*)bytes, n); }
  bool GuardIntact() const {
    return std::all_of(bytes + NT_MAX_MESSAGE, bytes + sizeof bytes, [](unsigned char c) { return c == 0x5A; });
  }
  // Copies at most NT_MAX_MESSAGE bytes, which keeps the guard whole; after a shorter message the
  // old fill remains.
  void Fill(const std::string& m) { std::memcpy(bytes, m.data(), std::min(m.size(), (size_t)NT_MAX_MESSAGE)); }
};

// Listening TCP socket on the loopback address, and the accepted peer.
struct Server {
  int listener = -1;
  int peer = -1;
  // Stays -1 when bind or listen fails, which the fixture's Connect catches before it tries to
  // connect.
  int port = -1;
  explicit Server(int recv_buf = 0) {
    listener = pl_SockTcp();
    if (recv_buf > 0) pl_SockSetRecvBuf(listener, recv_buf);  // inherited by the accepted socket
    // Port 0 lets the system pick a free port, so servers that exist side by side don't collide.
    if (pl_SockBind(listener, PL_INADDR_LOOPBACK, 0) == 0 && pl_SockListen(listener, 4) == 0)
      port = pl_SockLocalPort(listener);
  }
  ~Server() {
    ClosePeer();
    if (listener >= 0) pl_SockClose(listener);
  }
  // Waits for a pending connection first, so a client that never arrives gives false after the
  // limit instead of blocking in accept.
  bool Accept() {
    if (pl_SockWaitReadable(listener, kWaitLimitMs) != 1) return false;
    peer = pl_SockAccept(listener, nullptr, nullptr);
    return peer >= 0;
  }
  void ClosePeer() {
    if (peer >= 0) pl_SockClose(peer);
    // Resetting to -1 lets a test close the peer early without the destructor closing the same
    // descriptor again.
    peer = -1;
  }
  // Everything the client has sent until it closes (bounded).
  std::string Drain() {
    // Reading stops at the client's close, at an error, or after the wait limit without new data.
    // Callers therefore have the client close first, so that the result comes back at once.
    std::string out;
    char buf[4096];
    while (pl_SockWaitReadable(peer, kWaitLimitMs) == 1) {
      const int r = pl_SockRecv(peer, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, (size_t)r);
    }
    return out;
  }
};

class Net : public ::testing::Test {
 protected:
  // Sets up the state the network code keeps between calls. The module path lies in the current
  // folder, where Log() looks for _error.log, and the box hook is in place before the error module
  // opens. The broadcast address is put back because some tests change it.
  void SetUp() override {
    dir_ = fs::current_path();
    pl_SetModulePath((dir_ / "prog").c_str());
    pl_SetMessageBoxHook(CaptureBox);
    err_Open(NoExit, nullptr, nullptr, ERR_LOGFILES);
    nt_SetBroadcastAddress("255.255.255.255");
  }
  // Also runs after a failed ASSERT, so a connection or broadcast socket left open by one test
  // doesn't reach the next. The sockets are closed while the error log is still open.
  void TearDown() override {
    nt_Disconnect();
    nt_CloseBroadcast();
    err_Close();
    pl_SetMessageBoxHook(nullptr);
    pl_SetModulePath(nullptr);
  }
  // Connects the client to the server and accepts it there.
  void Connect(Server& server) {
    ASSERT_GT(server.port, 0);
    const int s = nt_Connect("127.0.0.1", server.port);
    ASSERT_GE(s, 0);
    ASSERT_EQ(nt_Socket, s);
    ASSERT_TRUE(server.Accept());
  }
  // Reads the whole log afresh. Tests remember the text before a call and cut that length off
  // afterwards, which leaves the lines the call added. If the file can't be opened the result is
  // empty.
  std::string Log() const {
    std::ifstream in(dir_ / "_error.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(Net, NotConnectedOrNothingToDo) {
  Record rec;
  // Both slots are filled before the first calls, so the result 1 comes from the lack of a
  // connection and not from having nothing to do.
  nt_RecvCommand = rec.get();
  nt_SendCommand = rec.get();
  EXPECT_EQ(nt_Recv(), 1);
  EXPECT_EQ(nt_Send(), 1);

  Server server;
  Connect(server);
  // Connecting cleared both slots.
  EXPECT_EQ(nt_RecvCommand, nullptr);
  EXPECT_EQ(nt_SendCommand, nullptr);
  // With a connection, an empty slot is no error: both calls return 0.
  EXPECT_EQ(nt_Recv(), 0);
  EXPECT_EQ(nt_Send(), 0);
  // A wanted record with nothing on the line waits.
  nt_RecvCommand = rec.get();
  EXPECT_EQ(nt_Recv(), 0);
  EXPECT_EQ(nt_RecvCount, 0);
  EXPECT_EQ(nt_RecvCommand, rec.get());
}

TEST_F(Net, MessageInPiecesCompletesOnTheThirdCall) {
  Server server;
  Connect(server);
  const std::string msg = Message(4, 17);
  Record rec;
  nt_RecvCommand = rec.get();
  size_t at = 0;
  // The 17 bytes are split inside the 3-byte head and right after it. The count runs 1, then 3,
  // and goes back to 0 when the last 14 bytes complete the message, which is also when the slot is
  // cleared.
  const size_t pieces[] = {1, 2, 14};
  const uint16_t counts[] = {1, 3, 0};
  for (int i = 0; i < 3; ++i) {
    SendAll(server.peer, msg.substr(at, pieces[i]));
    at += pieces[i];
    ASSERT_TRUE(WaitAvailable(nt_Socket, (int)pieces[i]));
    ASSERT_EQ(nt_Recv(), 0);
    EXPECT_EQ(nt_RecvCount, counts[i]) << "call " << i + 1;
    EXPECT_EQ(nt_RecvCommand, i < 2 ? rec.get() : nullptr) << "call " << i + 1;
  }
  EXPECT_EQ(rec.text(17), msg);
  EXPECT_EQ(rec.bytes[17], 0x5A);  // nothing past the message
  EXPECT_EQ(nt_BytesReceived, 17u);
}

TEST_F(Net, TwoMessagesInOneSegmentCompleteOnSeparateCalls) {
  Server server;
  Connect(server);
  const std::string first = Message(4, 17), second = Message(9, 145);
  // Both messages go out together and the test waits for all 17 + 145 = 162 bytes, so a receive
  // that took everything available would run past the first message.
  SendAll(server.peer, first + second);
  ASSERT_TRUE(WaitAvailable(nt_Socket, 162));

  Record a, b;
  nt_RecvCommand = a.get();
  ASSERT_EQ(nt_Recv(), 0);
  EXPECT_EQ(nt_RecvCommand, nullptr);
  EXPECT_EQ(a.text(17), first);
  EXPECT_EQ(a.bytes[17], 0x5A);
  EXPECT_EQ(nt_BytesReceived, 17u);
  // The second message is still unread in the socket, so the first call stopped exactly at the
  // message's end.
  EXPECT_EQ(pl_SockAvailable(nt_Socket), 145);

  nt_RecvCommand = b.get();
  ASSERT_EQ(nt_Recv(), 0);
  EXPECT_EQ(nt_RecvCommand, nullptr);
  EXPECT_EQ(b.text(145), second);
  EXPECT_TRUE(b.GuardIntact());
  // The byte counter adds up over the connection: 17 + 145.
  EXPECT_EQ(nt_BytesReceived, 162u);
}

TEST_F(Net, LengthOutsideTheRecordClosesTheConnection) {
  // The cases sit on both sides of the limits: 15 and 146 are refused, 16 and 145 accepted. 400
  // and 65535 also need the high length byte, so reading the low byte alone would give 144 for 400
  // and wrongly accept it.
  const struct {
    unsigned length;
    bool bad;
  } cases[] = {{2, true}, {15, true}, {16, false}, {145, false}, {146, true}, {400, true}, {65535, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Server server;
    Connect(server);
    // Message needs room for the 3-byte head, so the case of length 2 is built with 3 bytes and
    // the wanted length is written over the head afterwards.
    std::string msg = Message(7, std::max(c.length, 3u));
    msg[1] = (char)(c.length & 0xFF);
    msg[2] = (char)(c.length >> 8);
    // No more than 400 bytes are sent even when 65535 are announced; the length in the head is
    // enough for the refusal.
    msg.resize(std::min<size_t>(msg.size(), 400));
    SendAll(server.peer, msg);
    ASSERT_TRUE(WaitAvailable(nt_Socket, (int)msg.size()));

    Record rec;
    nt_RecvCommand = rec.get();
    const std::string before = Log();
    if (c.bad) {
      EXPECT_EQ(nt_Recv(), 1);
      EXPECT_EQ(nt_Socket, -1);
      EXPECT_EQ(nt_ConnectionLost, 1);
      // Only the head was taken.
      EXPECT_EQ(rec.bytes[3], 0x5A);
      const std::string line = Log().substr(before.size());
      EXPECT_NE(line.find("\tnt_Recv(): bad message length " + std::to_string(c.length) + "\n"), std::string::npos)
          << line;
    } else {
      EXPECT_EQ(nt_Recv(), 0);
      EXPECT_EQ(nt_RecvCommand, nullptr);
      EXPECT_EQ(rec.text(c.length), msg);
      EXPECT_EQ(Log(), before);
    }
    EXPECT_TRUE(rec.GuardIntact());
    nt_Disconnect();
  }
}

TEST_F(Net, PeerClosingEndsTheConnectionOnce) {
  // Closed between messages, and in the middle of one.
  for (size_t sent : {0u, 10u}) {
    SCOPED_TRACE(sent);
    Server server;
    Connect(server);
    SendAll(server.peer, Message(4, 17).substr(0, sent));
    server.ClosePeer();
    // The end of the stream also makes a socket readable. With nothing sent, this is the wait that
    // sees the close, because the next one is content with 0 bytes.
    ASSERT_EQ(pl_SockWaitReadable(nt_Socket, kWaitLimitMs), 1);
    ASSERT_TRUE(WaitAvailable(nt_Socket, (int)sent));

    Record rec;
    nt_RecvCommand = rec.get();
    const std::string before = Log();
    int result = 0, calls = 0;
    // With 10 of 17 bytes sent, the first call stores them and returns 0, and the second finds the
    // end and returns 1. With nothing sent the first call already returns 1. The limit of 4 keeps
    // a receive that never reports the end from looping forever.
    while (result == 0 && calls < 4) {
      result = nt_Recv();
      ++calls;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(calls, sent ? 2 : 1);
    EXPECT_EQ(nt_BytesReceived, sent);
    EXPECT_EQ(nt_Socket, -1);
    EXPECT_EQ(nt_ConnectionLost, 1);
    EXPECT_EQ(Log(), before);  // a plain close is no socket error
    EXPECT_EQ(nt_Recv(), 1);
    EXPECT_EQ(nt_Send(), 1);
  }
}

TEST_F(Net, SendDeliversTheMessageBytesOnly) {
  Server server;
  Connect(server);
  Record rec;
  const std::string msg = Message(3, 20);
  rec.Fill(msg);
  nt_SendCommand = rec.get();
  ASSERT_EQ(nt_Send(), 0);
  EXPECT_EQ(nt_SendCommand, nullptr);
  EXPECT_EQ(nt_SendCount, 0);
  EXPECT_EQ(nt_BytesSent, 20u);
  // Closing the client gives Drain an end to find. The comparison then shows that the 20 message
  // bytes arrived without the fill behind them.
  nt_Disconnect();
  EXPECT_EQ(server.Drain(), msg);
}

TEST_F(Net, SendRefusesALengthOutsideTheRecord) {
  Server server;
  Connect(server);
  Record rec;
  rec.Fill(Message(3, 145));
  // Just the length is changed, to 0x90 0x01; the record still holds a message of 145 bytes. The
  // refusal must come before any byte leaves, so the sent counter stays 0 and the peer reads
  // nothing.
  rec.bytes[1] = (char)(400 & 0xFF);
  rec.bytes[2] = (char)(400 >> 8);
  nt_SendCommand = rec.get();
  EXPECT_EQ(nt_Send(), 1);
  EXPECT_EQ(nt_Socket, -1);
  EXPECT_EQ(nt_ConnectionLost, 1);
  EXPECT_EQ(nt_BytesSent, 0u);
  EXPECT_NE(Log().find("\tnt_Send(): bad message length 400\n"), std::string::npos);
  EXPECT_EQ(server.Drain(), "");
}

TEST_F(Net, PartialSendCompletesLaterWithoutResending) {
  // A small receive buffer makes the line fill up after fewer records.
  Server server(4096);
  Connect(server);
  std::string expect;  // every byte handed to nt_Send, in order
  std::string got;     // every byte the peer read
  Record rec;
  uint32_t serial = 0;
  // Puts a new record into the free slot. The serial number in bytes 4 to 7 makes the records
  // differ, so a lost, repeated or swapped one shows up in the final comparison. It may be called
  // only when the slot is empty, since it overwrites the buffer nt_Send is reading from.
  auto next = [&] {
    std::string m = Message(5, 145);
    ++serial;
    std::memcpy(&m[4], &serial, 4);
    rec.Fill(m);
    expect += m;
    nt_SendCommand = rec.get();
  };
  char buf[8192];
  // Lets the peer read once, up to the given size, which must fit in buf. If nothing arrives
  // within the wait it returns without an error.
  auto read_some = [&](uint32_t wait_ms, int most) {
    if (pl_SockWaitReadable(server.peer, wait_ms) != 1) return;
    const int r = pl_SockRecv(server.peer, buf, most);
    ASSERT_GT(r, 0);
    got.append(buf, (size_t)r);
  };
  // Fill the line until a record stays in its slot part-sent.
  bool part_sent = false;
  // A record can also stop exactly at its start, with the slot set and the count 0. That is no
  // partial send, so the peer takes up to 145 bytes to make a little room and the same record is
  // tried again.
  for (int i = 0; i < 200000 && !part_sent; ++i) {
    if (!nt_SendCommand) next();
    ASSERT_EQ(nt_Send(), 0);
    part_sent = nt_SendCommand && nt_SendCount > 0;
    // Nothing of this one fitted: the peer takes a little, and on.
    if (nt_SendCommand && nt_SendCount == 0) read_some(kWaitLimitMs, 145);
  }
  ASSERT_TRUE(part_sent);
  const uint16_t count = nt_SendCount;
  EXPECT_LT(count, 145);
  // The expected text already holds the whole last record, of which count bytes have gone out.
  // After 100 records with 30 bytes of the last one sent, that is 14500 - 145 + 30 = 14385.
  EXPECT_EQ(nt_BytesSent, expect.size() - 145 + count);

  // The peer reads while the client finishes the record.
  for (int i = 0; i < 200000 && (nt_SendCommand || got.size() < expect.size()); ++i) {
    if (nt_SendCommand) {
      ASSERT_EQ(nt_Send(), 0);
    }
    read_some(1, sizeof buf);
  }
  EXPECT_EQ(nt_SendCommand, nullptr);
  EXPECT_EQ(nt_BytesSent, expect.size());
  ASSERT_EQ(got.size(), expect.size());
  // Compared as a plain condition, so a mismatch doesn't print both long byte strings.
  EXPECT_TRUE(got == expect);
}

TEST_F(Net, ConnectFailuresCleanUp) {
  // A bound port that nobody listens on refuses.
  const int closed = pl_SockTcp();
  ASSERT_EQ(pl_SockBind(closed, PL_INADDR_LOOPBACK, 0), 0);
  const int closed_port = pl_SockLocalPort(closed);
  const struct {
    const char* host;
    int port;
    const char* logged;  // null: nothing reported
  } cases[] = {
      {"127.0.0.1", closed_port, "\tUnknown winsock error 10061!!!\n"},
      {"10.0.0.1", 4000, "\tUnknown winsock error 10013!!!\n"},  // the loopback guard
      {nullptr, 4000, nullptr},
      {"no-such-host.invalid", 4000, nullptr},
      {"127.0.0.1", 0, nullptr},
      {"127.0.0.1", 70000, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host ? c.host : "(null)");
    // Old values are planted first: a failed connect must still reset the counter and the lost
    // flag.
    nt_BytesReceived = 5;
    nt_ConnectionLost = 1;
    const std::string before = Log();
    EXPECT_EQ(nt_Connect(c.host, c.port), -1);
    EXPECT_EQ(nt_Socket, -1);
    EXPECT_EQ(nt_BytesReceived, 0u);
    EXPECT_EQ(nt_ConnectionLost, 0);
    const std::string added = Log().substr(before.size());
    if (c.logged)
      EXPECT_NE(added.find(c.logged), std::string::npos) << added;
    else
      EXPECT_EQ(added, "");
  }
  pl_SockClose(closed);

  // The loopback name resolves; a second connect replaces the first.
  Server one, two;
  ASSERT_GE(nt_Connect("localhost", one.port), 0);
  ASSERT_TRUE(one.Accept());
  // The second server never accepts; its listen queue is enough for the connect to succeed.
  ASSERT_GE(nt_Connect("127.0.0.1", two.port), 0);
  EXPECT_EQ(nt_ConnectionLost, 0);
  EXPECT_EQ(one.Drain(), "");  // the first connection was closed
}

TEST_F(Net, SocketErrorTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {10004, "WSAEINTR: The (blocking) call was canceled through WSACancelBlockingCall."},
      {10054,
       "WSAECONNRESET: The virtual circuit was reset by the remote side executing a hard or abortive close. The "
       "application should close the socket as it is no longer usable. On a UPD-datagram socket this error would "
       "indicate that a previous send operation resulted in an ICMP >Port Unreachable< message."},
      {10050, "WSAENETDOWN: The network subsystem has failed!"},
      {10093, "WSANOTINITIALISED"},
      {10061, "Unknown winsock error 10061!!!"},
      {0, "Unknown winsock error 0!!!"},
  };
  for (const auto& c : cases) {
    const std::string before = Log();
    nt_ReportSocketError(c.code);
    const std::string line = Log().substr(before.size());
    EXPECT_EQ(line.substr(0, 9), "tModule '") << line;
    EXPECT_NE(line.find("nt.cpp':\tLine:"), std::string::npos) << line;
    // The start of the line holds a source line number that can change, so the text is compared
    // from the end. The size check before the substr keeps its start from wrapping below zero.
    const std::string tail = std::string("\t") + c.text + "\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c.code;
  }
}

// ---------------------------------------------------------------------------
// LAN search

// Whether a UDP socket is bound to port in this network namespace.
bool UdpPortBound(int port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X ", port);
  std::getline(in, line);  // heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if ((local + " ").find(want) != std::string::npos) return true;
  }
  return false;
}

// Lets the system choose a port and closes the socket again, because nt_CollectBroadcasts has to
// bind that port itself.
int FreeUdpPort() {
  const int s = pl_SockUdp();
  pl_SockBind(s, PL_INADDR_ANY, 0);
  const int port = pl_SockLocalPort(s);
  pl_SockClose(s);
  return port;
}

// Builds a 106-byte announcement. Just the low bytes of the mode and size words are written, so
// both must stay below 256, and the name is cut to 31 characters and a terminator.
std::string StartBlock(unsigned mode, unsigned size, const char* name) {
  std::string b(106, '\0');
  b[0] = 1;
  b[2] = (char)mode;
  b[4] = (char)size;
  std::snprintf(&b[6], 32, "%s", name);
  b[38] = 4;
  b[39] = 2;
  b[40] = 0x39, b[41] = 0x30;
  // The bytes from 42 on are not zero for the modes used here; mode 1 gives 43 to 106. An entry
  // that should stop at byte 42 therefore can't look cleared by chance.
  for (int i = 42; i < 106; ++i) b[i] = (char)(i + mode);
  return b;
}

void SendFrom(const char* from, int port, const std::string& data) {
  uint32_t ip = 0;
  ASSERT_EQ(pl_SockParseAddr(from, &ip), 0);
  const int s = pl_SockUdp();
  ASSERT_GE(s, 0);
  pl_SockSetBroadcast(s, 1);
  ASSERT_EQ(pl_SockBind(s, ip, 0), 0) << pl_SockLastError();
  EXPECT_EQ(pl_SockSendTo(s, data.data(), (int)data.size(), 0x7FFFFFFFu, (uint16_t)port), (int)data.size())
      << pl_SockLastError();
  pl_SockClose(s);
}

TEST_F(Net, LanSearchKeepsOneEntryPerHostAndSkipsBadBlocks) {
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  ASSERT_EQ(nt_SetBroadcastAddress("127.255.255.255"), 0);
  nt_OpenBroadcast(port);
  ASSERT_GE(nt_BroadcastSocket, 0);

  const std::string alpha = StartBlock(1, 106, "Alpha");
  const std::string beta = StartBlock(4, 106, "Beta");
  // The search blocks its caller, so the hosts send from a second thread. They wait until the port
  // is bound, because a datagram sent earlier would be lost.
  std::thread hosts([&] {
    for (int i = 0; i < kWaitLimitMs && !UdpPortBound(port); ++i) pl_SleepMs(1);
    SendFrom("127.0.0.2", port, alpha);
    SendFrom("127.0.0.2", port, StartBlock(4, 106, "Again"));  // same host again
    SendFrom("127.0.0.3", port, StartBlock(1, 105, "Size"));   // word 2 not 106
    SendFrom("127.0.0.4", port, alpha.substr(0, 5));           // too short
    SendFrom("127.0.0.5", port, std::string("\2", 1) + alpha.substr(1));  // word 0 not 1
    SendFrom("127.0.0.6", port, StartBlock(2, 106, "Mode"));   // mode neither 1 nor 4
    SendFrom("127.0.0.9", port, alpha + std::string(200, 'x'));  // longer than a datagram read
    nt_SendBroadcast(beta.data(), (int)beta.size());             // from 127.0.0.1
    // Six bytes are just enough, where five were too few. This third valid host comes last, so the
    // array fills up after the bad blocks have been seen.
    SendFrom("127.0.0.7", port, alpha.substr(0, 6));           // head only
  });
  std::vector<nt_SessionEntry> found(3);
  // The entries start out as 0xAB, so the zeros checked below must have been written by the
  // search.
  std::memset(found.data(), 0xAB, found.size() * sizeof found[0]);
  // The search ends as soon as the array is full.
  const int n = nt_CollectBroadcasts(port, kWaitLimitMs, found.data(), (int)found.size());
  // Joined before the ASSERT: leaving the test with the thread still joinable would end the whole
  // program.
  hosts.join();
  ASSERT_EQ(n, 3);

  auto zero_from = [](const nt_SessionEntry& e, size_t at) {
    return std::all_of(e.StartBlock + at, e.StartBlock + sizeof e.StartBlock, [](unsigned char c) { return c == 0; });
  };
  EXPECT_STREQ(found[0].Address, "127.0.0.2");
  EXPECT_EQ(found[0].Kind, NT_SESSION_NEW);
  // A new session keeps the first 42 bytes and the rest is cleared, although 106 were sent. The
  // name is still Alpha, so the second datagram from the same host changed nothing. A resumed
  // session, checked next, keeps all 106.
  EXPECT_EQ(std::string((const char*)found[0].StartBlock, 42), alpha.substr(0, 42));
  EXPECT_TRUE(zero_from(found[0], 42));

  EXPECT_STREQ(found[1].Address, "127.0.0.1");
  EXPECT_EQ(found[1].Kind, NT_SESSION_RESUMED);
  EXPECT_EQ(std::string((const char*)found[1].StartBlock, 106), beta);
  EXPECT_TRUE(zero_from(found[1], 106));

  EXPECT_STREQ(found[2].Address, "127.0.0.7");
  EXPECT_EQ(found[2].Kind, NT_SESSION_NEW);
  EXPECT_EQ(std::string((const char*)found[2].StartBlock, 6), alpha.substr(0, 6));
  EXPECT_TRUE(zero_from(found[2], 6));
  for (const auto& e : found)
    EXPECT_TRUE(std::all_of(e.Address + std::strlen(e.Address), e.Address + 16, [](char c) { return c == 0; }));
}

TEST_F(Net, LanSearchResults) {
  nt_SessionEntry entries[2];
  std::memset(entries, 0xAB, sizeof entries);
  // A capacity of 0 or less is refused with -2 before the array is touched, which differs from 0
  // for nothing found and -1 for a port that can't be bound.
  EXPECT_EQ(nt_CollectBroadcasts(12345, 10, entries, 0), -2);
  EXPECT_EQ(nt_CollectBroadcasts(12345, 10, entries, -1), -2);
  EXPECT_EQ(entries[0].Kind, (int32_t)0xABABABAB);  // untouched

  // Nothing announced within a short search: none found, the array zeroed.
  const int port = FreeUdpPort();
  EXPECT_EQ(nt_CollectBroadcasts(port, 20, entries, 2), 0);
  EXPECT_TRUE(std::all_of((unsigned char*)entries, (unsigned char*)(entries + 2), [](unsigned char c) { return c == 0; }));

  // A port that is taken cannot be searched.
  const int taken = pl_SockUdp();
  ASSERT_EQ(pl_SockBind(taken, PL_INADDR_ANY, 0), 0);
  EXPECT_EQ(nt_CollectBroadcasts(pl_SockLocalPort(taken), 20, entries, 2), -1);
  pl_SockClose(taken);
}

TEST_F(Net, BroadcastSocket) {
  EXPECT_EQ(nt_SendBroadcast("x", 1), -1);  // not open
  nt_OpenBroadcast(4000);
  const int s = nt_BroadcastSocket;
  ASSERT_GE(s, 0);
  // Opening again while open keeps the existing socket.
  nt_OpenBroadcast(4000);
  EXPECT_EQ(nt_BroadcastSocket, s);
  // The default target lies outside the loopback network: refused here.
  EXPECT_EQ(nt_SendBroadcast("x", 1), -1);
  EXPECT_EQ(pl_SockLastError(), PL_WSAEACCES);
  EXPECT_EQ(nt_SetBroadcastAddress("not an address"), -1);
  EXPECT_EQ(nt_SetBroadcastAddress(nullptr), -1);
  EXPECT_EQ(nt_SetBroadcastAddress("127.255.255.255"), 0);
  // The result is the number of bytes sent. No receiver is needed for a datagram to count as sent.
  EXPECT_EQ(nt_SendBroadcast("x", 1), 1);
  nt_CloseBroadcast();
  EXPECT_EQ(nt_BroadcastSocket, -1);
  EXPECT_EQ(nt_SendBroadcast("x", 1), -1);
}

TEST_F(Net, LocalIpIsLookedUpOnce) {
  const char* ip = nt_GetLocalIp();
  ASSERT_NE(ip, nullptr);
  // Compares the pointers, not the texts: the second call has to hand out the same buffer.
  EXPECT_EQ(nt_GetLocalIp(), ip);
  uint32_t parsed;
  EXPECT_TRUE(ip[0] == '\0' || pl_SockParseAddr(ip, &parsed) == 0) << ip;
}

// ---------------------------------------------------------------------------
// Socket layer

TEST(SockLayer, ErrnoMapsToWindowsCodes) {
  // Several errno values share a code, such as ENOTSOCK and EBADF, so a code can't be turned back
  // into one errno. EDOM stands for values without a code of their own, which are returned as
  // PL_SOCK_ERRNO_BASE plus the errno.
  const struct {
    int err, code;
  } cases[] = {
      {EINTR, 10004},        {EFAULT, 10014},       {EINVAL, 10022},       {EAGAIN, 10035},
      {EWOULDBLOCK, 10035},  {EINPROGRESS, 10036},  {EALREADY, 10037},     {ENOTSOCK, 10038},
      {EBADF, 10038},        {EMSGSIZE, 10040},     {EOPNOTSUPP, 10045},   {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},    {ENETUNREACH, 10051},  {ENETRESET, 10052},
      {ECONNABORTED, 10053}, {ECONNRESET, 10054},   {EPIPE, 10054},        {ENOTCONN, 10057},
      {ESHUTDOWN, 10058},    {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {EHOSTUNREACH, 10065},
      {EACCES, 10013},       {0, 0},                {EDOM, PL_SOCK_ERRNO_BASE + EDOM},
  };
  for (const auto& c : cases) EXPECT_EQ(pl_SockErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(SockLayer, LoopbackGuardRefusesOtherDestinations) {
  // The guard depends on this environment variable, so the test stops here without it, before it
  // tries any address outside the loopback network.
  ASSERT_STREQ(std::getenv("ZARNE_NET_LOOPBACK_ONLY"), "1");
  const int tcp = pl_SockTcp();
  ASSERT_GE(tcp, 0);
  // Cleared so that an error left by an earlier call can't pass for the guard's refusal.
  pl_SockSetLastError(0);
  EXPECT_EQ(pl_SockConnect(tcp, 0x0A000001u, 80), -1);  // 10.0.0.1
  EXPECT_EQ(pl_SockLastError(), PL_WSAEACCES);
  pl_SockClose(tcp);

  const int udp = pl_SockUdp();
  ASSERT_GE(udp, 0);
  pl_SockSetBroadcast(udp, 1);
  for (uint32_t ip : {0x0A000001u, 0xFFFFFFFFu, 0x00000000u, 0x80000001u}) {
    pl_SockSetLastError(0);
    EXPECT_EQ(pl_SockSendTo(udp, "x", 1, ip, 4000), -1) << std::hex << ip;
    EXPECT_EQ(pl_SockLastError(), PL_WSAEACCES);
  }
  // Nothing was sent: the socket was never even given a port.
  EXPECT_EQ(pl_SockLocalPort(udp), 0);
  EXPECT_EQ(pl_SockSendTo(udp, "x", 1, 0x7F000001u, 4000), 1);
  pl_SockClose(udp);

  uint32_t ip = 0;
  EXPECT_EQ(pl_SockResolve("localhost", &ip), 0);
  EXPECT_EQ(ip, PL_INADDR_LOOPBACK);
  EXPECT_EQ(pl_SockResolve("example.org", &ip), -1);
  EXPECT_EQ(pl_SockLastError(), PL_WSAHOST_NOT_FOUND);
}

TEST(SockLayer, NonBlockingConnectWouldBlockAndRecvCutsLongDatagrams) {
  const int listener = pl_SockTcp();
  ASSERT_EQ(pl_SockBind(listener, PL_INADDR_LOOPBACK, 0), 0);
  ASSERT_EQ(pl_SockListen(listener, 1), 0);
  const int s = pl_SockTcp();
  ASSERT_EQ(pl_SockSetNonBlocking(s, 1), 0);
  const int r = pl_SockConnect(s, PL_INADDR_LOOPBACK, (uint16_t)pl_SockLocalPort(listener));
  // A loopback connect may finish at once or still be under way; the second must be reported as
  // "would block", not as the "in progress" code from the errno table. The socket turning writable
  // then marks the connect as finished.
  EXPECT_TRUE(r == 0 || pl_SockLastError() == PL_WSAEWOULDBLOCK) << pl_SockLastError();
  EXPECT_EQ(pl_SockWaitWritable(s, kWaitLimitMs), 1);
  char c;
  EXPECT_EQ(pl_SockRecv(s, &c, 1), -1);
  EXPECT_EQ(pl_SockLastError(), PL_WSAEWOULDBLOCK);
  pl_SockClose(s);
  pl_SockClose(listener);

  const int a = pl_SockUdp(), b = pl_SockUdp();
  ASSERT_EQ(pl_SockBind(a, PL_INADDR_LOOPBACK, 0), 0);
  ASSERT_EQ(pl_SockSendTo(b, "0123456789", 10, PL_INADDR_LOOPBACK, (uint16_t)pl_SockLocalPort(a)), 10);
  ASSERT_EQ(pl_SockWaitReadable(a, kWaitLimitMs), 1);
  char buf[4];
  uint32_t from = 0;
  // The 10-byte datagram doesn't fit in 4 bytes. The call reports this as an error, yet the
  // sender's address and the first 4 bytes are still delivered.
  EXPECT_EQ(pl_SockRecvFrom(a, buf, sizeof buf, &from, nullptr), -1);
  EXPECT_EQ(pl_SockLastError(), PL_WSAEMSGSIZE);
  EXPECT_EQ(from, PL_INADDR_LOOPBACK);
  EXPECT_EQ(std::string(buf, 4), "0123");
  pl_SockClose(a);
  pl_SockClose(b);
}

}  // namespace
