// Receive pump of the network host: the input arrives on one connection in
// chunks, in one of the slot states the pump sorts by, and is framed into
// records of the largest message size; nothing may be read or stored past a
// record or the upload buffer.
#include <cstdint>
#include <cstring>

#include "err.h"
#include "m_alloc.h"
#include "pl_sock.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "srv_intern.h"

static int Silent(const char*, const char*, unsigned) { return PL_IDOK; }

static uint32_t g_now = 1000;
static uint32_t Now() { return g_now; }
static void NoExit() {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int port = [] {
    pl_SetMessageBoxHook(Silent);
    err_Open(NoExit, nullptr, nullptr, 0);
    m_init(32678);
    srv_SetClock(Now);
    srv_NumPlayers = SRV_SLOTS;
    srv_ListenSocket = srv_OpenListenSocket(0);
    return srv_ListenSocket >= 0 ? pl_SockLocalPort(srv_ListenSocket) : -1;
  }();
  if (port <= 0 || size < 2) return 0;
  // Byte 0: the chunk size on the line (0: all at once); byte 1: the slot's state.
  const size_t chunk = data[0] % 24 == 0 ? size : data[0] % 24;
  static const uint32_t kStates[] = {0, SRVF_UPLOADING, SRVF_NEEDS_GAME, SRVF_WAIT_ALLOC, SRVF_READY};
  const uint32_t state = kStates[data[1] % 5];
  srv_Phase = data[1] & 0x80 ? SRV_PH_WAITING : SRV_PH_MAIN;
  srv_ClockRunning = data[1] & 0x40 ? 1 : 0;
  data += 2;
  size -= 2;

  const int client = pl_SockTcp();
  if (client < 0) return 0;
  if (pl_SockConnect(client, PL_INADDR_LOOPBACK, (uint16_t)port) != 0) {
    pl_SockClose(client);
    return 0;
  }
  int slot = -1;
  for (int i = 0; i < 1000 && slot < 0; ++i) {
    const int s = srv_AcceptConnection();
    for (int k = 0; k < SRV_SLOTS && s >= 0; ++k)
      if (srv_Connections[k].socket == s && (srv_Connections[k].flags & SRVF_CONNECTED)) slot = k;
  }
  if (slot < 0) {
    pl_SockClose(client);
    return 0;
  }
  if (state) srv_Connections[slot].flags = (srv_Connections[slot].flags & ~SRVF_NEW) | state;
  pl_SockSetNonBlocking(client, 1);
  uint8_t sink[65536];
  size_t at = 0;
  for (int passes = 0; passes < 20000 && (srv_Connections[slot].flags & SRVF_CONNECTED); ++passes) {
    if (at < size) {
      const size_t n = size - at < chunk ? size - at : chunk;
      const int k = pl_SockSend(client, data + at, (int)n);
      if (k > 0) at += (size_t)k;
    } else if (pl_SockAvailable(srv_Connections[slot].socket) == 0) {
      break;
    }
    g_now += 7;
    srv_RecvAll();
    srv_SendAll();
    while (pl_SockRecv(client, sink, sizeof sink) > 0) {
    }
  }
  // Fed whole: a few more passes, then the end of the stream.
  pl_SockClose(client);
  for (int i = 0; i < 8 && (srv_Connections[slot].flags & SRVF_CONNECTED); ++i) {
    srv_RecvAll();
    srv_SendAll();
  }
  if (srv_Connections[slot].flags & SRVF_CONNECTED) srv_DropConnection(slot);
  if (srv_LoadReceived > srv_LoadSize) __builtin_trap();
  m_free(srv_LoadBuf);
  srv_LoadBuf = nullptr;
  srv_LoadSize = srv_LoadReceived = 0;
  return 0;
}
