// The host thread in process: Init and Exit, start-up failures, a resumed
// game's session with raw clients, the forwarding of a new game.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "ls.h"
#include "srv_test_support.h"
#include "zt_paths.h"

extern "C" int Init(void* start_block);
extern "C" void Exit(void);

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
  }
  return data;
}

class SrvMain : public ::testing::Test {
 protected:
  uint8_t block[SRV_BLOCK_SIZE] = {};
  int port = 0;

  void SetUp() override {
    pl_SetModulePath((srvt_Cwd() + "/srv_main_test").c_str());
    std::remove("__server.log");
    port = srvt_FreePort();
    block[0] = 1;
    block[4] = SRV_BLOCK_SIZE;
  }
  void TearDown() override {
    Exit();
    srv_Close();
    pl_SetModulePath(nullptr);
  }
  void Settings(const std::string& game_path, int players = 1, const char* network = "") {
    FILE* f = std::fopen("game.ini", "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "[Network]\nPort=%d\nNumPlayers=%d\nBroadcast=127.0.0.1\n%s[General]\nGamePath=%s\n", port,
                 players, network, game_path.c_str());
    std::fclose(f);
  }
  bool WaitLog(const char* text, int ms = 10000) {
    for (int i = 0; i < ms / 5; ++i) {
      if (srvt_Log().find(text) != std::string::npos) return true;
      pl_SleepMs(5);
    }
    return false;
  }
  bool Connect(SrvClient& c) {
    for (int i = 0; i < 400; ++i) {
      if (c.Connect(port)) return true;
      c.Close();
      pl_SleepMs(5);
    }
    return false;
  }
  bool NextMsg(SrvClient& c, cm_Command* out, int tries = 1000) {
    for (int i = 0; i < tries; ++i) {
      if (c.Next(out)) return true;
      if (c.Poll(10) <= 0) return c.Next(out);
    }
    return false;
  }
};

TEST_F(SrvMain, ModelFailureEndsThreadAfterItsLine) {
  Settings("no/such/folder/");
  ASSERT_EQ(1, Init(block));
  ASSERT_TRUE(WaitLog("Could not open gamefiles path:"));
  Exit();  // returns: the thread ended by itself
  EXPECT_EQ(std::string::npos, srvt_Log().find("Waiting for"));
  EXPECT_NE(std::string::npos, srvt_Log().find("Error-Handler closed."));
}

// One session at a time; Exit ends the thread while it waits for players,
// and a new Init starts again.
TEST_F(SrvMain, InitWhileRunningAndExitWhileWaiting) {
  Settings(zt_GameData("/game/"));
  block[2] = 1;
  block[38] = 2;  // overrides NumPlayers
  ASSERT_EQ(1, Init(block));
  EXPECT_EQ(0, Init(block));
  ASSERT_TRUE(WaitLog("Waiting for 2 Connection(s)\n"));
  Exit();
  // Any other mode leaves the settings' count.
  std::remove("__server.log");
  block[2] = 2;
  EXPECT_EQ(1, Init(block));
  ASSERT_TRUE(WaitLog("Sending Broadcast"));
  EXPECT_NE(std::string::npos, srvt_Log().find("Waiting for 1 Connection(s)\n"));
  Exit();
}

// The connections' buffer size comes from the settings, kept to a sound range.
TEST_F(SrvMain, SocketBufferSetting) {
  struct Case {
    const char* line;
    int bytes;
  };
  const Case cases[] = {
      {"", SRV_SOCKET_BUFFER},
      {"SocketBuffer=65536\n", 65536},
      {"SocketBuffer=100\n", SRV_SOCKET_BUFFER_MIN},
      {"SocketBuffer=-5\n", SRV_SOCKET_BUFFER_MIN},
      {"SocketBuffer=999999999\n", SRV_SOCKET_BUFFER_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::remove("__server.log");
    Settings(zt_GameData("/game/"), 1, c.line);
    srv_SocketBuffer = 1;
    ASSERT_EQ(1, Init(block));
    ASSERT_TRUE(WaitLog("Waiting for"));
    EXPECT_EQ(c.bytes, srv_SocketBuffer);
    Exit();
  }
  srv_SocketBuffer = SRV_SOCKET_BUFFER;
}

// A resumed game: roles and numbers in slot order, the host player's upload
// loaded and not forwarded, no allocation wait, then the start. A broken
// connection afterwards ends the session for the other player; a stop
// request ends the thread and leaves the connections open.
TEST_F(SrvMain, ResumedSession) {
  const std::vector<uint8_t> save = ReadFile(zt_GameData("/gfx/gamedata/saves/ZARNE_SAVEGAME_4.SAV"));
  ASSERT_FALSE(save.empty());
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "a player drops" : "stop request");
    std::remove("__server.log");
    Settings(zt_GameData("/game/"), 5);
    block[2] = 4;
    block[38] = 2;
    // Other tests' hosts broadcast to the same port: this run's block carries a tag.
    const uint32_t tag = static_cast<uint32_t>(getpid()) ^ (drop ? 0x5A000000u : 0u);
    std::memcpy(block + 100, &tag, 4);
    // The session datagrams, when the port is free here.
    pl_SockStartup();
    int udp = pl_SockUdp();
    pl_SockSetReuseAddr(udp, 1);
    if (pl_SockBind(udp, PL_INADDR_LOOPBACK, SRV_BROADCAST_PORT) != 0) {
      pl_SockClose(udp);
      udp = -1;
    }
    ASSERT_EQ(1, Init(block));
    SrvClient host, other;
    ASSERT_TRUE(Connect(host));
    ASSERT_TRUE(host.Send(srvt_Sync()));
    cm_Command m;
    ASSERT_TRUE(NextMsg(host, &m));
    EXPECT_EQ(cmdt_SYNC, m.Type);
    ASSERT_TRUE(Connect(other));
    ASSERT_TRUE(other.Send(srvt_Sync()));
    ASSERT_TRUE(NextMsg(other, &m));
    // Roles: the first loopback slot uploads and is the master.
    ASSERT_TRUE(NextMsg(host, &m));
    EXPECT_EQ(cmdt_SET_FLAGS, m.Type);
    EXPECT_EQ(9, m.Data[0]);
    EXPECT_EQ(255, m.Sender);
    EXPECT_EQ(-1, (int)m.RequIndex);
    ASSERT_TRUE(NextMsg(host, &m));
    EXPECT_EQ(cmdt_SYS_MESSAGE, m.Type);
    EXPECT_EQ(7, m.Data[0]);
    EXPECT_EQ(0, m.Data[1]);
    ASSERT_TRUE(NextMsg(other, &m));
    EXPECT_EQ(2, m.Data[0]);
    ASSERT_TRUE(NextMsg(other, &m));
    EXPECT_EQ(7, m.Data[0]);
    EXPECT_EQ(1, m.Data[1]);
    // Upload as the game sends it.
    const int32_t size = ls_TransferSize((int32_t)save.size());
    std::vector<uint8_t> padded(save);
    padded.resize((size_t)size, 0);
    cm_Command a = srvt_Msg(cmdt_ALLOC_LOADBUF);
    std::memcpy(a.Data, &size, 4);
    ASSERT_TRUE(host.Send(a));
    for (int32_t at = 0; at < size; at += 128) {
      cm_Command b = srvt_Msg(cmdt_LOADBUF_BLOCK);
      std::memcpy(b.Data, padded.data() + at, 128);
      ASSERT_TRUE(host.Send(b));
    }
    // No forwarding, no allocation wait: the start comes next.
    for (SrvClient* c : {&host, &other}) {
      ASSERT_TRUE(NextMsg(*c, &m));
      EXPECT_EQ(cmdt_SET_FLAGS, m.Type);
      EXPECT_EQ(4, m.Data[0]);
    }
    ASSERT_TRUE(WaitLog("Entering Main Loop"));
    const std::string log = srvt_Log();
    EXPECT_EQ(std::string::npos, log.find("Sending data..."));
    EXPECT_EQ(std::string::npos, log.find("Waiting for allocation"));
    if (udp >= 0) {
      // The last datagram before the start carries the full count.
      uint8_t dgram[256];
      int last_count = -1, n;
      pl_SockSetNonBlocking(udp, 1);
      while ((n = pl_SockRecvFrom(udp, dgram, sizeof dgram, nullptr, nullptr)) > 0) {
        if (n != SRV_BLOCK_SIZE || std::memcmp(dgram + 100, &tag, 4) != 0) continue;
        last_count = dgram[39];
      }
      EXPECT_EQ(2, last_count);
      pl_SockClose(udp);
    }
    pl_SockCleanup();
    if (drop) {
      other.Close();
      EXPECT_TRUE(host.SeesClose());
      ASSERT_TRUE(WaitLog("Error-Handler closed."));
      Exit();
    } else {
      Exit();
      EXPECT_EQ(0, srv_StopRequest.load());
      // Still open: only srv_Close closes the connections.
      EXPECT_TRUE(srv_Connections[0].flags & SRVF_CONNECTED);
      srv_Close();
      EXPECT_TRUE(host.SeesClose());
    }
  }
}

// The upload phase ends either way without hanging: a stop request ends the
// thread there, an upload the loader refuses ends the session after the
// fatal report's line (no box, no exit).
TEST_F(SrvMain, UploadPhaseEnds) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused upload" : "stop request");
    std::remove("__server.log");
    Settings(zt_GameData("/game/"));
    block[2] = 1;
    block[38] = 1;
    ASSERT_EQ(1, Init(block));
    SrvClient host;
    ASSERT_TRUE(Connect(host));
    ASSERT_TRUE(host.Send(srvt_Sync()));
    cm_Command m;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(NextMsg(host, &m));  // echo, role, number
    EXPECT_EQ(cmdt_SYS_MESSAGE, m.Type);
    ASSERT_TRUE(WaitLog("Receiving Data\n"));
    if (refused) {
      cm_Command a = srvt_Msg(cmdt_ALLOC_LOADBUF);
      const int32_t size = 256;
      std::memcpy(a.Data, &size, 4);
      ASSERT_TRUE(host.Send(a));
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(host.Send(srvt_Msg(cmdt_LOADBUF_BLOCK)));
      EXPECT_TRUE(host.SeesClose());
      ASSERT_TRUE(WaitLog("Error-Handler closed."));
      EXPECT_NE(std::string::npos, srvt_Log().find("FATAL ERROR"));
      EXPECT_EQ(std::string::npos, srvt_Log().find("Let's go!"));
      Exit();
    } else {
      Exit();
      EXPECT_EQ(std::string::npos, srvt_Log().find("Initializing Client(s)"));
      srv_Close();
      EXPECT_TRUE(host.SeesClose());
    }
  }
}

// Forwarding a new game: each slot that needs it gets one size message and
// N/128 blocks, in order, the host player included.
class SrvForward : public ::testing::Test {
 protected:
  void SetUp() override {
    pl_SetModulePath((srvt_Cwd() + "/srv_forward_test").c_str());
    err_Open(srvt_NoExit, nullptr, nullptr, ERR_LOGFILES);
    m_init(32678);
    srv_NumPlayers = 3;
    srv_Phase = SRV_PH_WAITING;
    srv_ListenSocket = srv_OpenListenSocket(0);
    ASSERT_GE(srv_ListenSocket, 0);
  }
  void TearDown() override {
    for (int s = 0; s < SRV_SLOTS; ++s)
      if (srv_Connections[s].flags & SRVF_CONNECTED) srv_DropConnection(s);
    pl_SockClose(srv_ListenSocket);
    srv_ListenSocket = -1;
    pl_SockCleanup();
    m_free(srv_LoadBuf);
    srv_LoadBuf = nullptr;
    srv_LoadSize = 0;
    srv_Phase = SRV_PH_IDLE;
    m_shutdown();
    err_Close();
    pl_SetModulePath(nullptr);
  }
};

TEST_F(SrvForward, SizeThenBlocks) {
  const int port = pl_SockLocalPort(srv_ListenSocket);
  SrvClient c[3];
  for (SrvClient& k : c) {
    ASSERT_TRUE(k.Connect(port));
    int s = -1;
    for (int i = 0; i < 200 && s < 0; ++i) s = srv_AcceptConnection();
    ASSERT_GE(s, 0);
  }
  srv_Phase = SRV_PH_FORWARD;
  // Slot 1 has its game already.
  srv_Connections[0].flags = (srv_Connections[0].flags & ~SRVF_NEW) | SRVF_NEEDS_GAME;
  srv_Connections[1].flags &= ~SRVF_NEW;
  srv_Connections[2].flags = (srv_Connections[2].flags & ~SRVF_NEW) | SRVF_NEEDS_GAME;
  const uint32_t n = 40 * 128;
  srv_LoadBuf = static_cast<uint8_t*>(m_alloc_debug(n, "srv_LoadBuf"));
  for (uint32_t i = 0; i < n; ++i) srv_LoadBuf[i] = (uint8_t)(i / 128 + i);
  srv_LoadSize = n;
  for (int32_t& p : srv_SendProgress) p = -1;
  int passes = 0;
  for (int r = 1; r == 1; ++passes) {
    r = srv_ForwardPass();
    ASSERT_GE(r, 0);
    ASSERT_EQ(0, srv_RecvAll());
    ASSERT_EQ(0, srv_SendAll());
  }
  EXPECT_EQ(42, passes);  // size, 40 blocks, the pass that finds nothing
  for (int k : {0, 2}) {
    SCOPED_TRACE(k);
    cm_Command m;
    int blocks = 0;
    bool size_first = false;
    for (int i = 0; i < 2000 && blocks < 40; ++i) {
      if (!c[k].Next(&m)) {
        c[k].Poll(5);
        continue;
      }
      if (m.Type == cmdt_ALLOC_LOADBUF) {
        int32_t size;
        std::memcpy(&size, m.Data, 4);
        EXPECT_EQ((int32_t)n, size);
        EXPECT_EQ(0, blocks);
        size_first = true;
      } else {
        ASSERT_EQ(cmdt_LOADBUF_BLOCK, m.Type);
        EXPECT_EQ(0, std::memcmp(m.Data, srv_LoadBuf + 128 * blocks, 128)) << blocks;
        ++blocks;
      }
    }
    EXPECT_TRUE(size_first);
    EXPECT_EQ(40, blocks);
    EXPECT_FALSE(srv_Connections[k].flags & SRVF_NEEDS_GAME);
    EXPECT_TRUE(srv_Connections[k].flags & SRVF_WAIT_ALLOC);
  }
  c[1].Poll(20);
  EXPECT_TRUE(c[1].in.empty());
  // An allocation sent as soon as the game is in, before the allocation
  // phase has begun, still ends that player's wait.
  ASSERT_TRUE(c[0].Send(srvt_Msg(cmdt_ALLOC_CLIENTSPIELER)));
  for (int i = 0; i < 200 && (srv_Connections[0].flags & SRVF_WAIT_ALLOC); ++i) {
    pl_SleepMs(5);
    ASSERT_EQ(0, srv_RecvAll());
  }
  EXPECT_FALSE(srv_Connections[0].flags & SRVF_WAIT_ALLOC);
  EXPECT_EQ(1, srv_InCount(0));
  EXPECT_TRUE(srv_Connections[2].flags & SRVF_WAIT_ALLOC);
}

}  // namespace
