// A small host for tests: listens on 127.0.0.1, accepts clients and relays
// every complete message to every connected client in one order. With
// stamps on, it writes an id counter and a seed into the records that take
// them, as the game's host does before relaying (its counter advances by a
// block per record, far above the ids of the test's models). The copy
// that goes back to the sender keeps its RequIndex; the copies to the others
// carry RequIndex -1; all carry the sender's connection slot in Sender. A
// Sync (type 3) is answered by an echo to its sender only. Runs from a
// thread of its own (Start/Stop) or by Poll from the test.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cm.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_time.h"
#include "tb.h"

class CmRelay {
 public:
  enum SyncMode { kSyncEcho, kSyncIgnore, kSyncWrongMagic };
  enum : int { kSlots = 8 };

  CmRelay() = default;
  CmRelay(const CmRelay&) = delete;
  CmRelay& operator=(const CmRelay&) = delete;
  ~CmRelay() {
    Stop();
    for (Client& c : clients_) Close(c);
    if (listen_ >= 0) pl_SockClose(listen_);
    if (started_) pl_SockCleanup();
  }

  // Listens on an ephemeral port of 127.0.0.1; false when that fails.
  bool Open() {
    pl_SockStartup();
    started_ = true;
    listen_ = pl_SockTcp();
    if (listen_ < 0) return false;
    pl_SockSetReuseAddr(listen_, 1);
    if (pl_SockBind(listen_, PL_INADDR_LOOPBACK, 0) != 0 || pl_SockListen(listen_, kSlots) != 0 ||
        pl_SockSetNonBlocking(listen_, 1) != 0)
      return false;
    port_ = pl_SockLocalPort(listen_);
    return port_ > 0;
  }
  int Port() const { return port_; }
  // Closes the listening socket only (a child process that inherited it).
  void CloseListener() {
    if (listen_ >= 0) pl_SockClose(listen_);
    listen_ = -1;
  }

  void Start() {
    running_ = true;
    thread_ = std::thread([this] {
      while (running_) {
        Poll();
        // Wake as soon as the first client sends (a round trip then costs no
        // sleep); otherwise look again after a millisecond.
        int first = -1;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (const Client& c : clients_)
            if (c.sock >= 0 && c.out.empty()) {
              first = c.sock;
              break;
            }
        }
        if (first >= 0)
          pl_SockWaitReadable(first, 1);
        else
          pl_SleepMs(1);
      }
    });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // One step: accept, read, relay, write.
  void Poll() {
    std::lock_guard<std::mutex> lock(mutex_);
    Accept();
    for (int s = 0; s < kSlots; ++s) Read(s);
    if (!hold_) {
      for (const Message& m : held_) Relay(m);
      held_.clear();
    }
    for (Client& c : clients_) Write(c);
  }

  void SetStamps(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    stamps_ = on;
  }
  void SetSyncMode(SyncMode m) {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_mode_ = m;
  }
  // While held, messages are received but not relayed.
  void SetHold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  // Closes a client's connection (a lost connection for that player).
  void Kick(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot >= 0 && slot < kSlots) Close(clients_[slot]);
  }
  int Clients() {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Client& c : clients_) n += c.sock >= 0;
    return n;
  }
  int Relayed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return relayed_;
  }
  int Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  struct Client {
    int sock = -1;
    uint8_t in[256];
    int have = 0;
    std::vector<uint8_t> out;
  };
  struct Message {
    int from;
    uint8_t bytes[256];
    int length;
  };

  static void Close(Client& c) {
    if (c.sock >= 0) {
      pl_SockShutdown(c.sock);
      pl_SockClose(c.sock);
    }
    c.sock = -1;
    c.have = 0;
    c.out.clear();
  }

  void Accept() {
    if (listen_ < 0) return;
    for (;;) {
      const int s = pl_SockAccept(listen_, nullptr, nullptr);
      if (s < 0) return;
      pl_SockSetNonBlocking(s, 1);
      int slot = -1;
      for (int i = 0; i < kSlots && slot < 0; ++i)
        if (clients_[i].sock < 0 && !used_[i]) slot = i;
      if (slot < 0) {
        pl_SockClose(s);
        continue;
      }
      used_[slot] = true;  // a slot is not given again, so a kicked player stays gone
      clients_[slot].sock = s;
      clients_[slot].have = 0;
    }
  }

  void Read(int slot) {
    Client& c = clients_[slot];
    while (c.sock >= 0) {
      const int want = c.have < 3 ? 3 - c.have : Length(c.in) - c.have;
      const int r = pl_SockRecv(c.sock, c.in + c.have, want);
      if (r == 0 || (r < 0 && pl_SockLastError() != PL_WSAEWOULDBLOCK)) {
        Close(c);
        return;
      }
      if (r < 0) return;
      c.have += r;
      if (c.have < 3) continue;
      const int length = Length(c.in);
      if (length < 16 || length > 145) {
        Close(c);  // a stream that cannot be followed
        return;
      }
      if (c.have < length) continue;
      ++received_;
      Message m;
      m.from = slot;
      m.length = length;
      std::memcpy(m.bytes, c.in, (size_t)length);
      c.have = 0;
      if (m.bytes[0] == 3) {
        Answer(m);
      } else {
        held_.push_back(m);
      }
    }
  }

  void Answer(const Message& m) {
    if (sync_mode_ == kSyncIgnore) return;
    Message a = m;
    if (sync_mode_ == kSyncWrongMagic) a.bytes[16] ^= 0xFF;
    Queue(clients_[m.from], a.bytes, a.length);
  }

  // Payload offsets of the stamped id counter and seed (-1 none) by type.
  struct StampField {
    uint8_t type;
    int counter, seed;
  };
  void Stamp(Message& m) {
    static const StampField kFields[] = {
        {10, 16, -1}, {11, 16, 38}, {12, 16, 69}, {28, 16, -1}, {34, 16, -1}, {39, 16, 20},
        {44, 16, -1}, {58, 20, -1}, {61, 31, 35}, {73, 16, 35}, {76, 20, -1},
    };
    for (const StampField& f : kFields) {
      if (f.type != m.bytes[0]) continue;
      const int32_t counter = next_id_;
      next_id_ += 1000;
      std::memcpy(m.bytes + f.counter, &counter, 4);
      if (f.seed >= 0) {
        seed_ = seed_ * 1103515245u + 12345u;
        const int32_t seed = (int32_t)(seed_ >> 1);
        std::memcpy(m.bytes + f.seed, &seed, 4);
      }
    }
  }

  void Relay(Message m) {
    ++relayed_;
    if (stamps_) Stamp(m);
    for (int s = 0; s < kSlots; ++s) {
      if (clients_[s].sock < 0) continue;
      uint8_t copy[256];
      std::memcpy(copy, m.bytes, (size_t)m.length);
      copy[3] = (uint8_t)m.from;
      if (s != m.from) {
        const int32_t none = -1;
        std::memcpy(copy + 4, &none, 4);
      }
      Queue(clients_[s], copy, m.length);
    }
  }

  static void Queue(Client& c, const uint8_t* bytes, int length) {
    if (c.sock >= 0) c.out.insert(c.out.end(), bytes, bytes + length);
  }

  static void Write(Client& c) {
    while (c.sock >= 0 && !c.out.empty()) {
      const int r = pl_SockSend(c.sock, c.out.data(), (int)c.out.size());
      if (r < 0) {
        if (pl_SockLastError() != PL_WSAEWOULDBLOCK) Close(c);
        return;
      }
      c.out.erase(c.out.begin(), c.out.begin() + r);
    }
  }

  static int Length(const uint8_t* p) { return p[1] | p[2] << 8; }

  bool started_ = false;
  int listen_ = -1;
  int port_ = 0;
  Client clients_[kSlots];
  bool used_[kSlots] = {};
  std::vector<Message> held_;
  SyncMode sync_mode_ = kSyncEcho;
  bool hold_ = false;
  bool stamps_ = false;
  int32_t next_id_ = 1000000;
  uint32_t seed_ = 4242;
  int relayed_ = 0;
  int received_ = 0;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// This machine's side of a game through the relay: connects and opens the
// command system (the handshake needs the time base running), and leaves
// again with the relay stopped and the time base closed.
inline bool CmJoinRelay(const CmRelay& relay) {
  if (nt_Connect("127.0.0.1", relay.Port()) < 0) return false;
  cm_Open();
  return !cm_IsAbort();
}
inline void CmLeaveRelay(CmRelay& relay) {
  relay.Stop();
  nt_Disconnect();
  nt_SendCommand = nullptr;
  nt_RecvCommand = nullptr;
  tb_Close();
}
