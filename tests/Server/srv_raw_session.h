// A resumed network game on the host in process (Init/Exit), played by raw
// players on 127.0.0.1 that send commands at full rate and check what comes
// back: every command reaches every player once, each sender's commands in
// their order, and every player sees one and the same order. Also a bare
// TCP echo for the same players, for comparing rates.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cm.h"
#include "pl_sock.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "srv_intern.h"
#include "srv_test_files.h"

extern "C" int Init(void* start_block);
extern "C" void Exit(void);

namespace srv_raw {

enum : int { kMaxPlayers = 16, kMsg = 20 };  // type 49: head and one int
constexpr uint8_t kType = cmdt_CHR_STOP;     // relayed by the host without a model

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> data;
  std::ifstream f(path, std::ios::binary);
  data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return data;
}

inline cm_Command Message(uint8_t type) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = type;
  c.RequIndex = 7;
  c.Length = (uint16_t)cm_GetCommandSize(&c);
  return c;
}

// One player's connection with blocking helpers for the session start.
struct Conn {
  int s = -1;
  std::vector<uint8_t> in;

  bool Connect(int port) {
    for (int i = 0; i < 400; ++i) {
      s = pl_SockTcp();
      if (s >= 0 && pl_SockConnect(s, PL_INADDR_LOOPBACK, (uint16_t)port) == 0) return true;
      if (s >= 0) pl_SockClose(s);
      s = -1;
      pl_SleepMs(5);
    }
    return false;
  }
  void Close() {
    if (s >= 0) {
      pl_SockShutdown(s);
      pl_SockClose(s);
    }
    s = -1;
  }
  bool Send(const void* data, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const int k = pl_SockSend(s, p, n);
      if (k < 0 && pl_SockLastError() == PL_WSAEWOULDBLOCK) {
        pl_SockWaitWritable(s, 10);
        continue;
      }
      if (k <= 0) return false;
      p += k;
      n -= k;
    }
    return true;
  }
  bool Send(const cm_Command& c) { return Send(&c, c.Length); }
  // The next message within ms; false on a timeout or a closed connection.
  bool Next(cm_Command* out, uint32_t ms = 10000) {
    const uint32_t start = pl_TimeMs();
    for (;;) {
      if (in.size() >= 3) {
        const uint16_t len = (uint16_t)(in[1] | in[2] << 8);
        if (len < 3 || len > CM_MAX_MESSAGE) return false;
        if (in.size() >= len) {
          std::memset(out, 0, sizeof *out);
          std::memcpy(out, in.data(), len);
          in.erase(in.begin(), in.begin() + len);
          return true;
        }
      }
      if (pl_TimeMs() - start > ms) return false;
      if (pl_SockWaitReadable(s, 10) != 1) continue;
      uint8_t buf[4096];
      const int n = pl_SockRecv(s, buf, sizeof buf);
      if (n == 0) return false;
      if (n > 0) in.insert(in.end(), buf, buf + n);
    }
  }
  // The next message of that type, skipping others.
  bool NextOf(uint8_t type, cm_Command* out, uint32_t ms = 10000) {
    while (Next(out, ms))
      if (out->Type == type) return true;
    return false;
  }
};

// The host in process with a resumed game and n raw players in its main
// loop. The folder holds the settings and the host's logs.
struct HostSession {
  int port = 0;
  int players = 0;
  Conn conn[kMaxPlayers];
  std::string error;
  uint8_t block[106] = {};

  bool started = false;

  ~HostSession() {
    if (started) Stop();
  }
  bool Fail(const std::string& what) {
    error = what;
    return false;
  }

  bool Start(const std::string& dir, const std::string& game_folder, const std::string& save, int n) {
    players = n;
    port = srvt_FreePort();
    pl_SetModulePath((dir + "/srv_host").c_str());
    std::remove((dir + "/__server.log").c_str());
    {
      std::ofstream ini(dir + "/game.ini");
      ini << "[Network]\nPort=" << port << "\nNumPlayers=" << n << "\nBroadcast=127.255.255.255\n"
          << "[General]\nGamePath=" << game_folder << "\n";
    }
    const std::vector<uint8_t> file = ReadFile(save);
    if (file.empty()) return Fail("no save " + save);
    block[0] = 1;
    block[2] = 4;  // a resumed game: loaded by the host, not forwarded
    block[4] = 106;
    block[38] = (uint8_t)n;
    if (Init(block) != 1) return Fail("Init failed");
    started = true;
    cm_Command m;
    for (int i = 0; i < n; ++i) {
      // One at a time: slot i is player i, player 0 the host player.
      if (!conn[i].Connect(port)) return Fail("no connection");
      cm_Command sync = Message(cmdt_SYNC);
      const uint32_t magic = cm_MAGIC_SYNC;
      std::memcpy(sync.Data, &magic, 4);
      if (!conn[i].Send(sync) || !conn[i].Next(&m) || m.Type != cmdt_SYNC) return Fail("no sync echo");
    }
    for (int i = 0; i < n; ++i) {
      if (!conn[i].NextOf(cmdt_SET_FLAGS, &m)) return Fail("no role");
      if (m.Data[0] != (i == 0 ? 9 : 2)) return Fail("wrong role");
    }
    const int32_t size = (int32_t)((file.size() / 128 + 1) * 128);
    std::vector<uint8_t> padded(file);
    padded.resize((size_t)size, 0);
    cm_Command a = Message(cmdt_ALLOC_LOADBUF);
    std::memcpy(a.Data, &size, 4);
    if (!conn[0].Send(a)) return Fail("upload");
    for (int32_t at = 0; at < size; at += 128) {
      cm_Command b = Message(cmdt_LOADBUF_BLOCK);
      std::memcpy(b.Data, padded.data() + at, 128);
      if (!conn[0].Send(b)) return Fail("upload");
    }
    for (int i = 0; i < n; ++i)
      if (!conn[i].NextOf(cmdt_SET_FLAGS, &m, 20000) || m.Data[0] != 4) return Fail("no start");
    // Everybody ready: the clock runs and its ticks mix with the commands.
    for (int i = 0; i < n; ++i) {
      cm_Command r = Message(cmdt_SYS_MESSAGE);
      r.Data[0] = 1;
      r.Length = (uint16_t)cm_GetCommandSize(&r);
      if (!conn[i].Send(r)) return Fail("ready");
    }
    for (int i = 0; i < n; ++i) {
      // Small buffers: what is under way at the end of a burst is soon through.
      pl_SockSetSendBuf(conn[i].s, 65536);
      pl_SockSetNonBlocking(conn[i].s, 1);
    }
    return true;
  }

  void Stop() {
    started = false;
    Exit();
    srv_Close();
    for (Conn& c : conn) c.Close();
    pl_SetModulePath(nullptr);
  }
};

// What one player saw of the commands of all players.
struct Seen {
  int64_t count[kMaxPlayers] = {};    // commands of each sender
  uint32_t next[kMaxPlayers] = {};    // the sequence number expected next
  uint64_t order = 1469598103934665603ull;  // hash of (sender, number) in arrival order
  int64_t total = 0;
  std::string error;                  // the first fault seen

  void Note(const uint8_t* m, int me) {
    const int sender = m[3];
    uint32_t seq;
    int32_t requ;
    std::memcpy(&requ, m + 4, 4);
    std::memcpy(&seq, m + 16, 4);
    if (sender >= kMaxPlayers) {
      if (error.empty()) error = "sender " + std::to_string(sender);
      return;
    }
    if (seq != next[sender] && error.empty())
      error = "from " + std::to_string(sender) + " number " + std::to_string(seq) + " where " +
              std::to_string(next[sender]) + " was due";
    next[sender] = seq + 1;
    const int32_t want = sender == me ? (int32_t)(seq & 0x3FFF) : -1;
    if (requ != want && error.empty())
      error = "request index " + std::to_string(requ) + " on a command of " + std::to_string(sender);
    ++count[sender];
    ++total;
    for (uint64_t v : {(uint64_t)sender, (uint64_t)seq}) order = (order ^ v) * 1099511628211ull;
  }
};

// Players sending numbered commands at full rate over their sockets (one
// thread each) and checking what they receive.
struct Traffic {
  int players = 0;
  bool echo = false;  // each player gets back only its own commands
  int socks[kMaxPlayers] = {};
  Seen seen[kMaxPlayers];
  std::atomic<int64_t> sent[kMaxPlayers] = {};
  std::atomic<bool> sending{false};
  std::atomic<bool> flushed[kMaxPlayers] = {};
  std::atomic<bool> stop{false};
  std::atomic<bool> closed{false};
  std::vector<std::thread> threads;
  uint32_t seq[kMaxPlayers] = {};

  ~Traffic() {
    if (!threads.empty()) End();
  }
  void Begin(int n, const int* s) {
    players = n;
    for (int i = 0; i < n; ++i) socks[i] = s[i];
    stop = false;
    for (int i = 0; i < n; ++i) threads.emplace_back([this, i] { Run(i); });
  }
  void End() {
    stop = true;
    for (std::thread& t : threads) t.join();
    threads.clear();
  }
  // Sends for ms milliseconds, then waits until every command sent has
  // reached every player (false when that takes longer than drain_ms).
  bool Burst(uint32_t ms, uint32_t drain_ms) {
    sending = true;
    pl_SleepMs(ms);
    sending = false;
    return Drain(drain_ms);
  }
  // Waits until every command sent has reached every player.
  bool Drain(uint32_t drain_ms) {
    pl_SleepMs(20);  // a buffer filled just before is counted by now
    const uint32_t start = pl_TimeMs();
    for (;;) {
      bool all = true;
      for (int i = 0; i < players; ++i) all = all && flushed[i];
      if (all) {
        int64_t want = 0;
        for (int i = 0; i < players; ++i) want += sent[i];
        bool done = true;
        for (int i = 0; i < players; ++i) done = done && Total(i) == (echo ? sent[i].load() : want);
        if (done) return true;
      }
      if (closed || pl_TimeMs() - start > drain_ms) return false;
      pl_SleepMs(1);
    }
  }
  int64_t Total(int i) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return total_[i].load();
  }
  // Game clock ticks player i has received.
  int64_t Ticks(int i) { return ticks_[i].load(); }
  int64_t Delivered() {
    int64_t n = 0;
    for (int i = 0; i < players; ++i) n += Total(i);
    return n;
  }

 private:
  std::atomic<int64_t> total_[kMaxPlayers] = {};
  std::atomic<int64_t> ticks_[kMaxPlayers] = {};

  void Run(int me) {
    const int s = socks[me];
    std::vector<uint8_t> tx, rx;
    size_t tx_at = 0;
    uint8_t buf[65536];
    while (!stop) {
      bool progress = false;
      if (tx_at == tx.size()) {
        tx.clear();
        tx_at = 0;
        if (sending) {
          for (int k = 0; k < 512; ++k) {
            uint8_t m[kMsg] = {};
            m[0] = kType;
            m[1] = kMsg;
            m[3] = (uint8_t)me;
            const int32_t requ = (int32_t)(seq[me] & 0x3FFF);
            std::memcpy(m + 4, &requ, 4);
            std::memcpy(m + 16, &seq[me], 4);
            ++seq[me];
            tx.insert(tx.end(), m, m + kMsg);
          }
          flushed[me] = false;
          sent[me] += 512;
        } else {
          flushed[me] = true;
        }
      }
      if (tx_at < tx.size()) {
        const int n = pl_SockSend(s, tx.data() + tx_at, (int)(tx.size() - tx_at));
        if (n > 0) {
          tx_at += (size_t)n;
          progress = true;
        } else if (n < 0 && pl_SockLastError() != PL_WSAEWOULDBLOCK) {
          closed = true;
          return;
        }
      }
      const int n = pl_SockRecv(s, buf, sizeof buf);
      if (n == 0 || (n < 0 && pl_SockLastError() != PL_WSAEWOULDBLOCK)) {
        closed = true;
        return;
      }
      if (n > 0) {
        progress = true;
        rx.insert(rx.end(), buf, buf + n);
        size_t at = 0;
        while (rx.size() - at >= 3) {
          const uint16_t len = (uint16_t)(rx[at + 1] | rx[at + 2] << 8);
          if (len < 3 || len > CM_MAX_MESSAGE) {
            seen[me].error = "bad length";
            closed = true;
            return;
          }
          if (rx.size() - at < len) break;
          if (rx[at] == kType) {
            seen[me].Note(rx.data() + at, me);
            total_[me].fetch_add(1);
          } else if (rx[at] == cmdt_GAME_TICK) {
            ticks_[me].fetch_add(1);
          }
          at += len;
        }
        rx.erase(rx.begin(), rx.begin() + (long)at);
      }
      if (!progress) pl_SockWaitReadable(s, 1);
    }
  }
};

// A bare TCP echo: every byte a player sends goes straight back to it; no
// framing, no queues, no execution. Runs on a thread of its own.
struct BareEcho {
  int listen = -1;
  int port = 0;
  int players = 0;
  int socks[kMaxPlayers] = {};
  std::atomic<bool> stop{false};
  std::thread thread;

  bool Open(int n) {
    players = n;
    pl_SockStartup();
    listen = pl_SockTcp();
    pl_SockSetReuseAddr(listen, 1);
    if (pl_SockBind(listen, PL_INADDR_LOOPBACK, 0) != 0 || pl_SockListen(listen, kMaxPlayers) != 0) return false;
    port = pl_SockLocalPort(listen);
    return port > 0;
  }
  // Accepts the n players (waiting for each), then echoes until Close.
  bool AcceptAll() {
    for (int i = 0; i < players; ++i) {
      if (pl_SockWaitReadable(listen, 10000) != 1) return false;
      socks[i] = pl_SockAccept(listen, nullptr, nullptr);
      if (socks[i] < 0) return false;
      pl_SockSetNonBlocking(socks[i], 1);
    }
    thread = std::thread([this] { Run(); });
    return true;
  }
  void Close() {
    stop = true;
    if (thread.joinable()) thread.join();
    for (int i = 0; i < players; ++i) pl_SockClose(socks[i]);
    if (listen >= 0) pl_SockClose(listen);
    listen = -1;
    pl_SockCleanup();
  }

 private:
  void Run() {
    std::vector<uint8_t> tx[kMaxPlayers];
    size_t tx_at[kMaxPlayers] = {};
    uint8_t buf[65536];
    while (!stop) {
      bool progress = false;
      for (int i = 0; i < players; ++i) {
        if (tx[i].size() - tx_at[i] < (1u << 20)) {
          const int n = pl_SockRecv(socks[i], buf, sizeof buf);
          if (n > 0) {
            progress = true;
            tx[i].insert(tx[i].end(), buf, buf + n);
          }
        }
        if (tx_at[i] == tx[i].size()) continue;
        const int n = pl_SockSend(socks[i], tx[i].data() + tx_at[i], (int)(tx[i].size() - tx_at[i]));
        if (n > 0) {
          progress = true;
          tx_at[i] += (size_t)n;
          if (tx_at[i] == tx[i].size()) {
            tx[i].clear();
            tx_at[i] = 0;
          }
        }
      }
      if (!progress) {
        // Waits on every player's socket, as the host does.
        uint8_t want[kMaxPlayers], ready[kMaxPlayers];
        for (int i = 0; i < players; ++i)
          want[i] = (uint8_t)(PL_SOCK_READ | (tx_at[i] < tx[i].size() ? PL_SOCK_WRITE : 0));
        pl_SockWaitMany(socks, want, ready, players, 15);
      }
    }
  }
};

}  // namespace srv_raw
