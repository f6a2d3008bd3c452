// Connection slots and framing of the host, in process: raw clients on
// 127.0.0.1 and a manual clock.
#include <gtest/gtest.h>

#include "srv_test_support.h"

namespace {

class SrvConn : public ::testing::Test {
 protected:
  int port = 0;

  void SetUp() override {
    pl_SetModulePath((srvt_Cwd() + "/srv_conn_test").c_str());
    srvt_ClearLog();
    err_Open(srvt_NoExit, nullptr, nullptr, ERR_LOGFILES);
    m_init(32678);
    g_srv_now = 1000;
    srv_SetClock(srvt_Now);
    srv_NumPlayers = 16;
    srv_Phase = SRV_PH_MAIN;
    srv_ClockRunning = 1;
    srv_ListenSocket = srv_OpenListenSocket(0);
    ASSERT_GE(srv_ListenSocket, 0);
    port = pl_SockLocalPort(srv_ListenSocket);
    ASSERT_GT(port, 0);
  }

  void TearDown() override {
    for (int s = 0; s < SRV_SLOTS; ++s)
      if (srv_Connections[s].flags & SRVF_CONNECTED) srv_DropConnection(s);
    pl_SockClose(srv_ListenSocket);
    srv_ListenSocket = -1;
    pl_SockCleanup();
    m_free(srv_LoadBuf);
    srv_LoadBuf = nullptr;
    srv_LoadSize = srv_LoadReceived = 0;
    srv_SetClock(nullptr);
    srv_Phase = SRV_PH_IDLE;
    m_shutdown();
    err_Close();
    pl_SetModulePath(nullptr);
  }

  int SlotOf(int socket) {
    for (int s = 0; s < SRV_SLOTS; ++s)
      if ((srv_Connections[s].flags & SRVF_CONNECTED) && srv_Connections[s].socket == socket) return s;
    return -1;
  }

  // Connects and accepts a client; with `known` it also sends its opening
  // sync and takes the echo. The slot, or -1.
  int Join(SrvClient& c, bool known = true) {
    if (!c.Connect(port)) return -1;
    int slot = -1;
    for (int i = 0; i < 200 && slot < 0; ++i) {
      const int s = srv_AcceptConnection();
      if (s >= 0) slot = SlotOf(s);
      else pl_SleepMs(1);
    }
    if (slot < 0 || !known) return slot;
    c.Send(srvt_Sync());
    if (!PumpUntil([&] { return !(srv_Connections[slot].flags & SRVF_NEW); })) return -1;
    cm_Command echo;
    if (!NextMsg(c, &echo) || echo.Type != cmdt_SYNC) return -1;
    return slot;
  }

  int Pump() {
    const int r = srv_RecvAll();
    const int w = srv_SendAll();
    return r < 0 || w < 0 ? -1 : 0;
  }

  template <class F>
  bool PumpUntil(F done, int tries = 300) {
    for (int i = 0; i < tries; ++i) {
      if (done()) return true;
      Pump();
      pl_SleepMs(1);
    }
    return done();
  }

  bool NextMsg(SrvClient& c, cm_Command* out) {
    for (int i = 0; i < 300; ++i) {
      if (c.Next(out)) return true;
      srv_SendAll();
      c.Poll(2);
    }
    return false;
  }
};

TEST_F(SrvConn, FreshSlotAndFirstSyncEcho) {
  SrvClient c;
  const int slot = Join(c, false);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(srv_Connections[slot].flags, SRVF_CONNECTED | SRVF_NEW | SRVF_SEND_IDLE);
  EXPECT_NE(srvt_Log().find("New Connection from 127.0.0.1\n"), std::string::npos);
  const cm_Command sync = srvt_Sync();
  c.Send(sync);
  ASSERT_TRUE(PumpUntil([&] { return !(srv_Connections[slot].flags & SRVF_NEW); }));
  EXPECT_TRUE(srv_Connections[slot].flags & SRVF_NEEDS_GAME);
  cm_Command echo;
  ASSERT_TRUE(NextMsg(c, &echo));
  EXPECT_EQ(0, std::memcmp(&echo, &sync, sync.Length));
}

// The first message decides whether a connection is a player.
TEST_F(SrvConn, FirstMessageRules) {
  struct Case {
    const char* name;
    uint8_t type;
    uint32_t magic;
    bool send;
    uint32_t wait_ms;
    bool kept;
    const char* line;
  };
  const Case cases[] = {
      {"sync with the check word", cmdt_SYNC, cm_MAGIC_SYNC, true, 0, true, nullptr},
      {"sync with another word", cmdt_SYNC, 0x12345678u, true, 0, false, "Bad first message from connection nr"},
      {"a command first", cmdt_CHANGE_AP, cm_MAGIC_SYNC, true, 0, false, "Bad first message from connection nr"},
      {"silent within 30 s", 0, 0, false, SRV_FIRST_MS, true, nullptr},
      {"silent past 30 s", 0, 0, false, SRV_FIRST_MS + 1, false, "No first message from connection nr"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    srvt_ClearLog();
    SrvClient c;
    const int slot = Join(c, false);
    ASSERT_GE(slot, 0);
    if (k.send) {
      cm_Command m = srvt_Msg(k.type);
      std::memcpy(m.Data, &k.magic, 4);
      c.Send(m);
      PumpUntil([&] { return !(srv_Connections[slot].flags & SRVF_NEW); }, 100);
    }
    g_srv_now += k.wait_ms;
    Pump();
    EXPECT_EQ(k.kept, (srv_Connections[slot].flags & SRVF_CONNECTED) != 0);
    if (k.line) {
      EXPECT_NE(srvt_Log().find(k.line), std::string::npos);
      EXPECT_TRUE(c.SeesClose());
    }
    if (srv_Connections[slot].flags) srv_DropConnection(slot);
    g_srv_now -= k.wait_ms;
  }
}

// A head whose length is no message drops the connection; the pump fails
// once the players are in, but only frees the seat while they are awaited.
TEST_F(SrvConn, BadHeads) {
  struct Case {
    uint16_t length;
    bool dropped;
  };
  const Case cases[] = {{0, true}, {2, true}, {3, true}, {16, true}, {17, false}, {145, false}, {146, true},
                        {0xFFFF, true}};
  for (int phase : {SRV_PH_MAIN, SRV_PH_WAITING})
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "length " << k.length << " phase " << phase);
      srv_Phase = SRV_PH_MAIN;
      srvt_ClearLog();
      SrvClient c;
      const int slot = Join(c);
      ASSERT_GE(slot, 0);
      srv_Connections[slot].flags &= ~SRVF_NEEDS_GAME;
      srv_Phase = phase;
      cm_Command m = srvt_Msg(cmdt_CHANGE_AP);
      m.Length = k.length;
      // The full announced length when it is one, else the head only.
      const int bytes = k.length >= 17 && k.length <= 145 ? k.length : 3;
      c.SendBytes(&m, bytes);
      int result = 0;
      for (int i = 0; i < 100 && !result && (srv_Connections[slot].flags & SRVF_CONNECTED) &&
                      srv_InCount(slot) == 0;
           ++i) {
        result = srv_RecvAll();
        pl_SleepMs(1);
      }
      if (k.dropped) {
        EXPECT_FALSE(srv_Connections[slot].flags & SRVF_CONNECTED);
        EXPECT_NE(srvt_Log().find("Bad message length"), std::string::npos);
        EXPECT_EQ(phase == SRV_PH_MAIN ? -1 : 0, result);
        EXPECT_TRUE(c.SeesClose());
      } else {
        EXPECT_TRUE(srv_Connections[slot].flags & SRVF_CONNECTED);
        EXPECT_EQ(1, srv_InCount(slot));
        srv_DropConnection(slot);
      }
    }
}

// A message that arrives a byte at a time is assembled whole; the head's
// bytes are no sign of life, the body's are.
TEST_F(SrvConn, ByteAtATime) {
  SrvClient c;
  const int slot = Join(c);
  ASSERT_GE(slot, 0);
  srv_Connections[slot].flags &= ~SRVF_NEEDS_GAME;
  cm_Command m = srvt_Msg(cmdt_CHANGE_AP);
  for (int i = 0; i < 12; ++i) m.Data[i] = (uint8_t)(i + 1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&m);
  for (int i = 0; i < m.Length; ++i) {
    g_srv_now += 5;
    const uint32_t before = srv_Connections[slot].deadline;
    c.SendBytes(bytes + i, 1);
    ASSERT_TRUE(PumpUntil([&] { return srv_InCount(slot) == 1 || srv_Connections[slot].received == (i + 1) % m.Length; }));
    if (i < 3)
      EXPECT_EQ(before, srv_Connections[slot].deadline) << "byte " << i;
    else
      EXPECT_EQ(g_srv_now + SRV_SILENT_MS, srv_Connections[slot].deadline) << "byte " << i;
  }
  ASSERT_EQ(1, srv_InCount(slot));
  const cm_Command& q = srv_Connections[slot].exec_records[srv_Connections[slot].exec_head];
  EXPECT_EQ(0, std::memcmp(q.Data, m.Data, m.Length - 16));
  EXPECT_EQ(slot, q.Sender);
}

// The host's upload buffer takes sizes of one byte to 64 MB, in whole blocks.
TEST_F(SrvConn, UploadSizes) {
  struct Case {
    int32_t size;
    uint32_t kept;  // 0: refused
  };
  const Case cases[] = {{0, 0},
                        {-1, 0},
                        {-2147483647 - 1, 0},
                        {1, 128},
                        {127, 128},
                        {128, 128},
                        {129, 256},
                        {CM_LOADBUF_MAX - 1, (uint32_t)CM_LOADBUF_MAX},
                        {CM_LOADBUF_MAX, (uint32_t)CM_LOADBUF_MAX},
                        {CM_LOADBUF_MAX + 1, 0}};
  SrvClient c;
  const int slot = Join(c);
  ASSERT_GE(slot, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.size);
    srvt_ClearLog();
    m_free(srv_LoadBuf);
    srv_LoadBuf = nullptr;
    srv_LoadSize = srv_LoadReceived = 0;
    srv_Connections[slot].flags |= SRVF_UPLOADING;
    cm_Command m = srvt_Msg(cmdt_ALLOC_LOADBUF);
    std::memcpy(m.Data, &k.size, 4);
    c.Send(m);
    ASSERT_TRUE(PumpUntil([&] { return srv_LoadSize != 0 || srvt_Log().find("refused") != std::string::npos; }));
    EXPECT_EQ(k.kept, srv_LoadSize);
    EXPECT_EQ(k.kept != 0, srv_LoadBuf != nullptr);
    EXPECT_TRUE(srv_Connections[slot].flags & SRVF_UPLOADING);
  }
}

// Blocks fill the buffer in order; one before the size or past the end is
// dropped, and a second size replaces the first buffer.
TEST_F(SrvConn, UploadBlocks) {
  SrvClient c;
  const int slot = Join(c);
  ASSERT_GE(slot, 0);
  srv_Connections[slot].flags |= SRVF_UPLOADING;
  cm_Command b = srvt_Msg(cmdt_LOADBUF_BLOCK);
  std::memset(b.Data, 0xAB, 128);
  c.Send(b);
  ASSERT_TRUE(PumpUntil([&] { return srvt_Log().find("Upload block from connection nr") != std::string::npos; }));
  EXPECT_EQ(nullptr, srv_LoadBuf);
  for (int32_t size : {1000, 200}) {
    cm_Command a = srvt_Msg(cmdt_ALLOC_LOADBUF);
    std::memcpy(a.Data, &size, 4);
    c.Send(a);
  }
  ASSERT_TRUE(PumpUntil([&] { return srv_LoadSize == 256; }));
  EXPECT_EQ(-1, srv_SendProgress[3]);
  std::memset(b.Data, 1, 128);
  c.Send(b);
  ASSERT_TRUE(PumpUntil([&] { return srv_LoadReceived == 128; }));
  EXPECT_TRUE(srv_Connections[slot].flags & SRVF_UPLOADING);
  std::memset(b.Data, 2, 128);
  c.Send(b);
  ASSERT_TRUE(PumpUntil([&] { return !(srv_Connections[slot].flags & SRVF_UPLOADING); }));
  EXPECT_EQ(256u, srv_LoadReceived);
  EXPECT_EQ(1, srv_LoadBuf[127]);
  EXPECT_EQ(2, srv_LoadBuf[128]);
  EXPECT_EQ(2, srv_LoadBuf[255]);
  // Past the end, once the slot uploads again.
  srv_Connections[slot].flags |= SRVF_UPLOADING;
  srvt_ClearLog();
  c.Send(b);
  ASSERT_TRUE(PumpUntil([&] { return srvt_Log().find("Upload block from connection nr") != std::string::npos; }));
  EXPECT_EQ(256u, srv_LoadReceived);
}

// With all 16 slots in use, every accept logs the no-slot line.
TEST_F(SrvConn, SixteenSlotsThenNoSlot) {
  srv_NumPlayers = 20;
  SrvClient c[SRV_SLOTS + 1];
  for (int i = 0; i < SRV_SLOTS; ++i) ASSERT_EQ(i, Join(c[i], false));
  srvt_ClearLog();
  ASSERT_TRUE(c[SRV_SLOTS].Connect(port));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(-1, srv_AcceptConnection());
  EXPECT_EQ(3, srvt_Count(srvt_Log(), "No more Slots for new Connections!\n"));
}

// Connections beyond the expected count are closed at once.
TEST_F(SrvConn, ExtraConnectionClosed) {
  srv_NumPlayers = 1;
  SrvClient a, b;
  ASSERT_EQ(0, Join(a));
  ASSERT_TRUE(b.Connect(port));
  for (int i = 0; i < 50; ++i) {
    srv_AcceptConnection();
    pl_SleepMs(1);
  }
  EXPECT_EQ(1, srv_SlotsInUse());
  EXPECT_TRUE(b.SeesClose());
  EXPECT_NE(srvt_Log().find("closed: all players are in"), std::string::npos);
}

// The end of the stream drops a slot at once: the pump fails once the
// players are in, and frees the seat while they are awaited.
TEST_F(SrvConn, EndOfStream) {
  for (int phase : {SRV_PH_MAIN, SRV_PH_WAITING}) {
    SCOPED_TRACE(phase);
    srv_Phase = phase;
    SrvClient a, b;
    const int sa = Join(a);
    const int sb = Join(b);
    ASSERT_GE(sb, 0);
    a.Close();
    int result = 0;
    for (int i = 0; i < 100 && (srv_Connections[sa].flags & SRVF_CONNECTED); ++i) {
      result = srv_RecvAll();
      pl_SleepMs(1);
    }
    EXPECT_FALSE(srv_Connections[sa].flags & SRVF_CONNECTED);
    EXPECT_EQ(phase == SRV_PH_MAIN ? -1 : 0, result);
    EXPECT_TRUE(srv_Connections[sb].flags & SRVF_CONNECTED);
    if (phase == SRV_PH_WAITING) {
      // The seat is free again.
      SrvClient c;
      EXPECT_EQ(sa, Join(c));
    }
    for (int s = 0; s < SRV_SLOTS; ++s)
      if (srv_Connections[s].flags) srv_DropConnection(s);
  }
}

// A slot that takes no byte of pending output for 60 s is dropped.
TEST_F(SrvConn, OutputStall) {
  SrvClient c;
  ASSERT_TRUE(c.Connect(port, 4096));
  // Small buffers on the host's side too, so that the queue outlasts them.
  srv_SocketBuffer = SRV_SOCKET_BUFFER_MIN;
  int slot = -1;
  for (int i = 0; i < 200 && slot < 0; ++i)
    if (const int s = srv_AcceptConnection(); s >= 0) slot = SlotOf(s);
  srv_SocketBuffer = SRV_SOCKET_BUFFER;
  ASSERT_GE(slot, 0);
  cm_Command m = srvt_Msg(cmdt_CHANGE_AP);
  m.Length = 145;
  for (int i = 0; i < 8000; ++i) ASSERT_EQ(0, srv_QueueOut(slot, &m));
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0, srv_SendAll());
  ASSERT_GT(srv_OutCount(slot), 0) << "the socket took everything";
  g_srv_now += SRV_STALL_MS - 1;
  EXPECT_EQ(0, srv_SendAll());
  g_srv_now += 2;
  EXPECT_EQ(-1, srv_SendAll());
  EXPECT_FALSE(srv_Connections[slot].flags & SRVF_CONNECTED);
  EXPECT_NE(srvt_Log().find("output not taken"), std::string::npos);
}

// Silence is only a fault while the host waits for the slot, counted from
// the start of the wait.
TEST_F(SrvConn, SilentAwaitedSlot) {
  struct Case {
    const char* name;
    uint32_t flags;
    int clock_running;
    bool dropped;
  };
  const Case cases[] = {
      {"uploading", SRVF_UPLOADING, 1, true},
      {"allocating", SRVF_WAIT_ALLOC, 1, true},
      {"not yet ready, clock stopped", 0, 0, true},
      {"ready, clock stopped", SRVF_READY, 0, false},
      {"clock running", 0, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SrvClient c;
    const int slot = Join(c);
    ASSERT_GE(slot, 0);
    srv_Connections[slot].flags = (srv_Connections[slot].flags & ~SRVF_NEEDS_GAME) | k.flags;
    srv_ClockRunning = k.clock_running;
    // Long silence before the wait began does not count.
    g_srv_now += 2 * SRV_SILENT_MS;
    EXPECT_EQ(0, srv_RecvAll());
    EXPECT_TRUE(srv_Connections[slot].flags & SRVF_CONNECTED);
    g_srv_now += SRV_SILENT_MS - 1;
    EXPECT_EQ(0, srv_RecvAll());
    EXPECT_TRUE(srv_Connections[slot].flags & SRVF_CONNECTED);
    g_srv_now += 2;
    EXPECT_EQ(k.dropped ? -1 : 0, srv_RecvAll());
    EXPECT_EQ(!k.dropped, (srv_Connections[slot].flags & SRVF_CONNECTED) != 0);
    if (srv_Connections[slot].flags) srv_DropConnection(slot);
    srv_ClockRunning = 1;
  }
}

// What the pump does with a known slot's message.
TEST_F(SrvConn, CommandRules) {
  SrvClient c;
  const int slot = Join(c);
  ASSERT_GE(slot, 0);
  // Waiting for the game: rejected, the slot stays.
  c.Send(srvt_Msg(cmdt_CHANGE_AP));
  cm_Command r;
  ASSERT_TRUE(PumpUntil([&] { return c.Poll(0), c.Next(&r); }));
  EXPECT_EQ(cmdt_REJECTED, r.Type);
  EXPECT_EQ(0, srv_InCount(slot));
  EXPECT_NE(srvt_Log().find("Unexpected Request from connection nr 0"), std::string::npos);
  srv_Connections[slot].flags &= ~SRVF_NEEDS_GAME;
  srv_Connections[slot].flags |= SRVF_WAIT_ALLOC;
  // Past the table: logged and dropped.
  cm_Command far = srvt_Msg(cmdt_CHANGE_AP);
  far.Type = 96;
  c.Send(far);
  ASSERT_TRUE(PumpUntil([&] { return srvt_Log().find("Command-Type out of Range!\n") != std::string::npos; }));
  EXPECT_EQ(0, srv_InCount(slot));
  EXPECT_TRUE(srv_Connections[slot].flags & SRVF_WAIT_ALLOC);
  // Entries past the record: back as rejected, the connection kept.
  cm_Command lng = srvt_Msg(cmdt_CHANGE_ATTRIBUTE, 145);
  lng.Data[4] = 1;    // one entry at 21
  lng.Data[5] = 200;  // of 200 x 1 bytes
  lng.Data[6] = 1;
  lng.RequIndex = 41;
  c.Send(lng);
  ASSERT_TRUE(PumpUntil([&] { return c.Poll(0), c.Next(&r); }));
  EXPECT_EQ(cmdt_REJECTED, r.Type);
  EXPECT_EQ(41, (int)r.RequIndex);
  EXPECT_EQ(0, srv_InCount(slot));
  EXPECT_TRUE(srv_Connections[slot].flags & SRVF_CONNECTED);
  // An ordinary command: queued with the slot as sender and its own length;
  // it ends the allocation wait.
  cm_Command sys = srvt_Msg(cmdt_SYS_MESSAGE, 145);
  sys.Data[0] = 14;
  sys.Sender = 9;
  c.Send(sys);
  ASSERT_TRUE(PumpUntil([&] { return srv_InCount(slot) == 1; }));
  const cm_Command& q = srv_Connections[slot].exec_records[srv_Connections[slot].exec_head];
  EXPECT_EQ(slot, q.Sender);
  EXPECT_EQ(17, (int)q.Length);
  EXPECT_FALSE(srv_Connections[slot].flags & SRVF_WAIT_ALLOC);
}

// A queued message leaves with the length its type gives, whatever its head said.
TEST_F(SrvConn, QueuedMessageLength) {
  SrvClient c;
  const int slot = Join(c);
  ASSERT_GE(slot, 0);
  cm_Command m = srvt_Msg(cmdt_SYS_MESSAGE, 145);
  m.Data[0] = 14;
  ASSERT_EQ(0, srv_QueueOut(slot, &m));
  m.Data[0] = 2;
  m.Length = 17;
  ASSERT_EQ(0, srv_QueueOut(slot, &m));
  ASSERT_EQ(2, srv_OutCount(slot));
  ASSERT_EQ(0, srv_SendAll());
  EXPECT_EQ(0, srv_OutCount(slot));
  cm_Command a, b;
  ASSERT_TRUE(NextMsg(c, &a));
  ASSERT_TRUE(NextMsg(c, &b));
  EXPECT_EQ(17, (int)a.Length);
  EXPECT_EQ(141, (int)b.Length);
  EXPECT_EQ(2, b.Data[0]);
}

// The pump takes no more messages than the fullest out queue could relay,
// so no queue ever runs full.
TEST_F(SrvConn, ReceivePumpHoldsBackWhenOutQueueIsFull) {
  SrvClient a, b;
  const int sa = Join(a);
  const int sb = Join(b);
  ASSERT_GE(sb, 0);
  srv_Connections[sa].flags &= ~SRVF_NEEDS_GAME;
  srv_Connections[sb].flags &= ~SRVF_NEEDS_GAME;
  // b reads nothing: its out queue is nearly full.
  cm_Command m = srvt_Msg(cmdt_CHANGE_AP);
  const int room = 5;
  for (int i = 0; i < SRV_QUEUE_RECORDS - SRV_OUT_RESERVE - room; ++i) ASSERT_EQ(0, srv_QueueOut(sb, &m));
  for (int i = 0; i < 20; ++i) a.Send(m);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, srv_RecvAll());
    pl_SleepMs(1);
  }
  EXPECT_EQ(room, srv_InCount(sa));
  EXPECT_TRUE(srv_Connections[sa].flags & SRVF_MSG_COMPLETE);
  EXPECT_EQ(std::string::npos, srvt_Log().find("Commandbuffer full!"));
  // Once b's queue drains, the rest comes in.
  while (srv_OutCount(sb) > 0) {
    cm_Command* r = &srv_Connections[sb].out_records[srv_Connections[sb].out_head];
    srv_FreeOut(sb, r);
  }
  ASSERT_TRUE(PumpUntil([&] { return srv_InCount(sa) == 20; }));
}

// The wait between passes ends as soon as there is something to move, and
// only then: bytes to read, output the socket takes, a connection while
// players are awaited, a held message that has room again.
TEST_F(SrvConn, TheWaitEndsForWhatThereIsToMove) {
  SrvClient a, b;
  const int sa = Join(a);
  const int sb = Join(b);
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  srv_Connections[sa].flags &= ~SRVF_NEEDS_GAME;
  srv_Connections[sb].flags &= ~SRVF_NEEDS_GAME;
  ASSERT_EQ(0, srv_WaitForTraffic(20)) << "nothing to move";
  cm_Command m = srvt_Msg(cmdt_CHANGE_AP);
  ASSERT_TRUE(a.Send(m));
  EXPECT_GT(srv_WaitForTraffic(5000), 0) << "bytes to read";
  ASSERT_TRUE(PumpUntil([&] { return srv_InCount(sa) == 1; }));
  ASSERT_EQ(0, srv_QueueOut(sb, &m));
  EXPECT_GT(srv_WaitForTraffic(5000), 0) << "output to send";
  ASSERT_EQ(0, srv_SendAll());
  ASSERT_TRUE(NextMsg(b, &m));
  ASSERT_EQ(0, srv_WaitForTraffic(20)) << "nothing to move again";
  {
    srv_Phase = SRV_PH_WAITING;
    SrvClient c;
    ASSERT_TRUE(c.Connect(port));
    EXPECT_GT(srv_WaitForTraffic(5000), 0) << "a connection to accept";
    srv_Phase = SRV_PH_MAIN;
    EXPECT_EQ(0, srv_WaitForTraffic(20)) << "no connection is taken in the main loop";
  }
  // A message held for want of room in b's out queue...
  for (int i = 0; i < SRV_QUEUE_RECORDS - SRV_OUT_RESERVE - 1; ++i) ASSERT_EQ(0, srv_QueueOut(sb, &m));
  ASSERT_TRUE(a.Send(m));
  for (int i = 0; i < 300 && !(srv_Connections[sa].flags & SRVF_MSG_COMPLETE); ++i) {
    ASSERT_EQ(0, srv_RecvAll());
    pl_SleepMs(1);
  }
  ASSERT_TRUE(srv_Connections[sa].flags & SRVF_MSG_COMPLETE);
  // ...and the room made by the pass itself: no byte to read or send, no wait.
  while (srv_OutCount(sb) > 0) srv_FreeOut(sb, &srv_Connections[sb].out_records[srv_Connections[sb].out_head]);
  EXPECT_GT(srv_WaitForTraffic(5000), 0) << "a held message with room";
}

// The out queue keeps its order through taking records out of the middle.
TEST_F(SrvConn, OutQueueOrderAndFree) {
  SrvClient c;
  const int slot = Join(c);
  ASSERT_GE(slot, 0);
  cm_Command m = srvt_Msg(cmdt_CHANGE_AP);
  for (int i = 0; i < 5; ++i) {
    m.RequIndex = i;
    ASSERT_EQ(0, srv_QueueOut(slot, &m));
  }
  srv_Connection& s = srv_Connections[slot];
  // Take out the middle and the last.
  int32_t i = s.out_head;
  i = s.out_records[i].Next;
  i = s.out_records[i].Next;
  srv_FreeOut(slot, &s.out_records[i]);
  int32_t last = s.out_head;
  while (s.out_records[last].Next >= 0) last = s.out_records[last].Next;
  srv_FreeOut(slot, &s.out_records[last]);
  m.RequIndex = 9;
  ASSERT_EQ(0, srv_QueueOut(slot, &m));
  ASSERT_EQ(0, srv_SendAll());
  std::vector<int> got;
  cm_Command r;
  while (got.size() < 4 && NextMsg(c, &r)) got.push_back(r.RequIndex);
  EXPECT_EQ((std::vector<int>{0, 1, 3, 9}), got);
}

}  // namespace
