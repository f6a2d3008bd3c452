// Raw clients of the host and a manual clock, for the host's in-process tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "cm.h"
#include "err.h"
#include "m_alloc.h"
#include "pl_sock.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "srv_intern.h"
#include "srv_test_files.h"

inline uint32_t g_srv_now = 1000;
inline uint32_t srvt_Now() { return g_srv_now; }
inline void srvt_NoExit() {}

inline std::string srvt_Log() { return srvt_ReadText(srvt_Cwd() + "/__server.log"); }

inline void srvt_ClearLog() { std::ofstream(srvt_Cwd() + "/__server.log", std::ios::trunc); }

// A message as a player's game sends it.
inline cm_Command srvt_Msg(uint8_t type, uint16_t length = 0) {
  cm_Command c;
  std::memset(&c, 0, sizeof c);
  c.Type = type;
  c.Sender = 0;
  c.RequIndex = 7;
  c.Length = length ? length : (uint16_t)cm_GetCommandSize(&c);
  return c;
}

inline cm_Command srvt_Sync() {
  cm_Command c = srvt_Msg(cmdt_SYNC);
  const uint32_t magic = cm_MAGIC_SYNC;
  std::memcpy(c.Data, &magic, 4);
  return c;
}

// A raw client on 127.0.0.1 (blocking sends, reads with a wait).
struct SrvClient {
  int s = -1;
  std::vector<uint8_t> in;  // bytes received and not yet taken

  bool Connect(int port, int rcvbuf = 0) {
    s = pl_SockTcp();
    if (s < 0) return false;
    if (rcvbuf) pl_SockSetRecvBuf(s, rcvbuf);
    return pl_SockConnect(s, PL_INADDR_LOOPBACK, (uint16_t)port) == 0;
  }
  void Close() {
    if (s >= 0) pl_SockClose(s);
    s = -1;
  }
  ~SrvClient() { Close(); }
  bool SendBytes(const void* data, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const int k = pl_SockSend(s, p, n);
      if (k <= 0) return false;
      p += k;
      n -= k;
    }
    return true;
  }
  bool Send(const cm_Command& c) { return SendBytes(&c, c.Length); }
  // Reads what has arrived within wait_ms; 0 when the peer has closed, -1 on error.
  int Poll(uint32_t wait_ms = 0) {
    if (pl_SockWaitReadable(s, wait_ms) != 1) return 1;
    uint8_t buf[65536];
    const int n = pl_SockRecv(s, buf, sizeof buf);
    if (n > 0) in.insert(in.end(), buf, buf + n);
    return n;
  }
  // Takes the next complete message, or returns false.
  bool Next(cm_Command* out) {
    if (in.size() < 3) return false;
    const uint16_t len = (uint16_t)(in[1] | in[2] << 8);
    if (len < 3 || in.size() < len) return false;
    std::memset(out, 0, sizeof *out);
    std::memcpy(out, in.data(), len > CM_MAX_MESSAGE ? CM_MAX_MESSAGE : len);
    in.erase(in.begin(), in.begin() + len);
    return true;
  }
  // Whether the host has closed this connection (waits a little for it).
  bool SeesClose() {
    for (int i = 0; i < 200; ++i) {
      const int r = Poll(10);
      if (r == 0 || r < 0) return true;
    }
    return false;
  }
};
