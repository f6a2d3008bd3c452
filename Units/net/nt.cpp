/*
 * Drives a single non-blocking TCP connection in small steps and searches the LAN over UDP. After
 * nt_Connect the caller puts a record into nt_RecvCommand or nt_SendCommand and calls nt_Recv or
 * nt_Send repeatedly; the byte counts carry a partial message from call to call until the slot is
 * null again. The Length inside the message decides where it ends. A bad length, a socket error or
 * a close by the peer leads to nt_Disconnect, which sets nt_ConnectionLost. The broadcast socket
 * and the LAN search use sockets and library starts of their own, so they need no connection.
 */
#include "nt.h"

#include <cstdio>
#include <cstring>

#include "err.h"
#include "pl_sock.h"
#include "pl_time.h"

int nt_Socket = -1;
void* nt_RecvCommand = nullptr;
uint16_t nt_RecvCount = 0;
void* nt_SendCommand = nullptr;
uint16_t nt_SendCount = 0;
int nt_ConnectionLost = 0;
uint32_t nt_BytesReceived = 0;
uint32_t nt_LastReceiveMs = 0;
uint32_t nt_BytesSent = 0;
int nt_BroadcastSocket = -1;

namespace {

enum : unsigned { kLengthEnd = 3 };  // Type and Length: what framing needs
enum : int {
  kRecvBuf = 262144,
  kSendBuf = 131072,
  kConnectWaits = 16,
  kConnectWaitMs = 500,
  kDatagramMax = 256,
  kPollSleepMs = 5,
};

bool g_started = false;  // the sockets library was started by nt_Connect
uint32_t g_broadcast_ip = PL_INADDR_BROADCAST;
uint16_t g_broadcast_port = 0;
// Static storage starts zeroed, so a failed lookup leaves an empty text.
char g_local_ip[16];
bool g_local_ip_known = false;

const struct {
  int code;
  const char* text;
} kSocketErrors[] = {
    {10004, "WSAEINTR: The (blocking) call was canceled through WSACancelBlockingCall."},
    {10014, "WSAEFAULT: The buf parameter is not completely contained in a valid part of the user address space"},
    {10022,
     "WSAEINVAL: The socket has not been bound with bind, or an unknown flag was specified, or MSG_OOB was "
     "specified for a socket with SO_OOBINLINE enabled or (for byte stream sockets only) len was zero or negative."},
    {10035, "WSAEWOULDBLOCK: The socket is marked as nonblocking and the receive operation would block."},
    {10036,
     "WSAEINPROGRESS: A blocking Windows Sockets 1.1 call is in progress, or the service provider is still "
     "processing a callback function."},
    {10038, "WSAENOTSOCK: The descriptor is not a socket."},
    {10040, "WSAEMSGSIZE: The message was too large to fit into the specified buffer and was truncated."},
    {10045,
     "WSAEOPNOTSUPP: MSG_OOB was specified, but the socket is not stream-style such as type SOCK_STREAM, OOB data "
     "is not supported in the communication domain associated with this socket, or the socket is unidirectional "
     "and supports only send operations."},
    {10050, "WSAENETDOWN: The network subsystem has failed!"},
    {10052,
     "WSAENETRESET: The connection has been broken due to the keep-alive activity detecting a failure while the "
     "operation was in progress."},
    {10053,
     "WSAECONNABORTED: The virtual circuit was terminated due to a time-out or other failure. The application "
     "should close the socket as it is no longer usable."},
    {10054,
     "WSAECONNRESET: The virtual circuit was reset by the remote side executing a hard or abortive close. The "
     "application should close the socket as it is no longer usable. On a UPD-datagram socket this error would "
     "indicate that a previous send operation resulted in an ICMP >Port Unreachable< message."},
    {10057, "WSAENOTCONN: The socket is not connected."},
    {10058,
     "WSAESHUTDOWN: The socket has been shut down; it is not possible to receive on a socket after shutdown has "
     "been invoked with how set to SD_RECEIVE or SD_BOTH."},
    {10060,
     "WSAETIMEDOUT: The connection has been dropped because of a network failure or because the peer system "
     "failed to respond."},
    {10093, "WSANOTINITIALISED"},
};

unsigned MessageLength(const void* record) {
  const unsigned char* p = static_cast<const unsigned char*>(record);
  // Length sits at the odd offset 1, so it is put together from single bytes: 0x91 0x00 gives 145.
  return p[1] | (unsigned)p[2] << 8;
}

// The index counts words, not bytes: index 2 reads bytes 4 and 5.
unsigned Word(const unsigned char* p, int index) { return p[2 * index] | (unsigned)p[2 * index + 1] << 8; }

// Port 0 passes here; nt_Connect has its own, stricter test.
bool ValidPort(int port) { return port >= 0 && port <= 0xFFFF; }

void LogBadLength(const char* func, unsigned length) {
  char text[96];
  std::snprintf(text, sizeof text, "%s(): bad message length %u", func, length);
  ERR_LOG(text, 1);
}

// Receives up to want bytes into the record being received. The bytes
// received; 0 when it would block; -1 when the connection is gone (closed here).
int RecvPart(unsigned char* at, int want) {
  const int r = pl_SockRecv(nt_Socket, at, want);
  // On a stream socket 0 means the peer closed the connection. This holds only for want above 0,
  // which both calls in nt_Recv ensure.
  if (r == 0) {
    nt_Disconnect();
    return -1;
  }
  if (r < 0) {
    const int code = pl_SockLastError();
    if (code == PL_WSAEWOULDBLOCK) return 0;
    nt_ReportSocketError(code);
    nt_Disconnect();
    return -1;
  }
  nt_RecvCount = (uint16_t)(nt_RecvCount + r);
  nt_BytesReceived += (uint32_t)r;
  nt_LastReceiveMs = pl_TimeMs();
  return r;
}

// Closes a half-made connection socket and stops the library again.
int ConnectFailed(int s) {
  pl_SockClose(s);
  pl_SockCleanup();
  g_started = false;
  return -1;
}

}  // namespace

void nt_ReportSocketError(int code) {
  for (const auto& e : kSocketErrors) {
    if (e.code == code) {
      ERR_LOG(e.text, 1);
      return;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "Unknown winsock error %u!!!", (unsigned)code);
  ERR_LOG(text, 1);
}

int nt_Connect(const char* host, int port) {
  // A second connect closes the first instead of losing its socket.
  if (nt_Socket >= 0) nt_Disconnect();
  nt_BytesReceived = 0;
  nt_BytesSent = 0;
  nt_RecvCommand = nullptr;
  nt_RecvCount = 0;
  nt_SendCommand = nullptr;
  nt_SendCount = 0;
  // Has to come after the nt_Disconnect above, which sets this flag for the old connection. The
  // slots were cleared too, so records are to be handed over after connecting.
  nt_ConnectionLost = 0;
  if (!host || port <= 0 || port > 0xFFFF) return -1;

  pl_SockStartup();
  g_started = true;
  const int s = pl_SockTcp();
  if (s < 0) {
    pl_SockCleanup();
    g_started = false;
    return -1;
  }
  if (pl_SockSetReuseAddr(s, 1) != 0 || pl_SockSetDontLinger(s) != 0 || pl_SockSetRecvBuf(s, kRecvBuf) != 0 ||
      pl_SockSetSendBuf(s, kSendBuf) != 0 || pl_SockSetNonBlocking(s, 1) != 0)
    return ConnectFailed(s);
  uint32_t ip = 0;
  if (pl_SockResolve(host, &ip) != 0) return ConnectFailed(s);

  if (pl_SockConnect(s, ip, (uint16_t)port) != 0) {
    const int code = pl_SockLastError();
    // On a non-blocking socket this code only says that the connect is under way; the socket
    // becomes writable once it is made.
    if (code != PL_WSAEWOULDBLOCK) {
      nt_ReportSocketError(code);
      return ConnectFailed(s);
    }
  }
  // Up to 16 waits of 500 ms, so a host that never answers holds the caller for about 8 seconds.
  for (int i = 0; i < kConnectWaits; ++i) {
    const int r = pl_SockWaitWritable(s, kConnectWaitMs);
    if (r > 0) {
      // The socket is published only now, so nt_Recv and nt_Send never see a half-made connection.
      nt_Socket = s;
      nt_LastReceiveMs = pl_TimeMs();
      return s;
    }
    if (r < 0) {
      nt_ReportSocketError(pl_SockLastError());
      return ConnectFailed(s);
    }
  }
  return ConnectFailed(s);
}

// A repeated call changes nothing, and the lost flag is set only if a socket was open. The record
// slots and their counts stay as they are until the next nt_Connect.
void nt_Disconnect(void) {
  if (nt_Socket >= 0) {
    pl_SockShutdown(nt_Socket);
    pl_SockClose(nt_Socket);
    nt_Socket = -1;
    nt_ConnectionLost = 1;
  }
  // Only the start that nt_Connect made is undone, so the broadcast
  // socket's start stays counted.
  if (g_started) pl_SockCleanup();
  g_started = false;
}

int nt_Recv(void) {
  if (nt_Socket < 0) return 1;
  if (!nt_RecvCommand) return 0;
  unsigned char* record = static_cast<unsigned char*>(nt_RecvCommand);
  // Type and Length are fetched first and then just the rest of this message, so bytes of the next
  // one stay in the socket. For a Length of 20 the reads ask for 3 and then 17 bytes.
  if (nt_RecvCount < kLengthEnd) {
    const int r = RecvPart(record + nt_RecvCount, (int)(kLengthEnd - nt_RecvCount));
    if (r < 0) return 1;
    if (nt_RecvCount < kLengthEnd) return 0;
  }
  const unsigned length = MessageLength(record);
  // A length the record cannot hold (or shorter than its head) is bad input:
  // the stream cannot be followed any further.
  if (length < NT_HEAD_SIZE || length > NT_MAX_MESSAGE || nt_RecvCount > length) {
    LogBadLength("nt_Recv", length);
    nt_Disconnect();
    return 1;
  }
  if (nt_RecvCount < length) {
    if (RecvPart(record + nt_RecvCount, (int)(length - nt_RecvCount)) < 0) return 1;
  }
  // The emptied slot tells the caller that the record is complete. Nothing more is received until
  // a new record is put in.
  if (nt_RecvCount == length) {
    nt_RecvCommand = nullptr;
    nt_RecvCount = 0;
  }
  return 0;
}

int nt_Send(void) {
  if (nt_Socket < 0) return 1;
  if (!nt_SendCommand) return 0;
  const unsigned char* record = static_cast<const unsigned char*>(nt_SendCommand);
  // Length is read from the record again on each call, so the caller must leave the buffer
  // unchanged until the slot is null.
  const unsigned length = MessageLength(record);
  // Never read past the record: a length it cannot hold is not sent.
  if (length < NT_HEAD_SIZE || length > NT_MAX_MESSAGE || nt_SendCount > length) {
    LogBadLength("nt_Send", length);
    nt_Disconnect();
    return 1;
  }
  if (nt_SendCount < length) {
    // The socket may take only part of the message. If 100 of 145 bytes go out, the next call
    // sends 45 from offset 100.
    const int r = pl_SockSend(nt_Socket, record + nt_SendCount, (int)(length - nt_SendCount));
    if (r < 0) {
      const int code = pl_SockLastError();
      // A full send buffer is no error: the count is kept and a later call tries again.
      if (code == PL_WSAEWOULDBLOCK) return 0;
      nt_ReportSocketError(code);
      nt_Disconnect();
      return 1;
    }
    nt_SendCount = (uint16_t)(nt_SendCount + r);
    nt_BytesSent += (uint32_t)r;
  }
  if (nt_SendCount == length) {
    nt_SendCommand = nullptr;
    nt_SendCount = 0;
  }
  return 0;
}

int nt_SetBroadcastAddress(const char* text) {
  // Parsed into a local, so a text that is no address leaves the former target in force.
  uint32_t ip;
  if (pl_SockParseAddr(text, &ip) != 0) return -1;
  g_broadcast_ip = ip;
  return 0;
}

void nt_OpenBroadcast(int port) {
  // An open socket keeps its port; to change the port, close it first.
  if (nt_BroadcastSocket >= 0) return;
  pl_SockStartup();
  const int s = pl_SockUdp();
  if (s < 0) {
    pl_SockCleanup();
    return;
  }
  pl_SockSetBroadcast(s, 1);
  // Port 0 lets the system choose the local port; the target port is given with each send.
  pl_SockBind(s, PL_INADDR_ANY, 0);
  nt_BroadcastSocket = s;
  g_broadcast_port = (uint16_t)(ValidPort(port) ? port : 0);
}

int nt_SendBroadcast(const void* data, int length) {
  if (nt_BroadcastSocket < 0 || !data || length < 0) return -1;
  return pl_SockSendTo(nt_BroadcastSocket, data, length, g_broadcast_ip, g_broadcast_port);
}

void nt_CloseBroadcast(void) {
  // This test keeps the cleanup below paired with the one start made in nt_OpenBroadcast.
  if (nt_BroadcastSocket < 0) return;
  pl_SockClose(nt_BroadcastSocket);
  nt_BroadcastSocket = -1;
  pl_SockCleanup();
}

namespace {

// The plain test: kind 1, mode 1 or 4, size 106, one entry per sender. Only
// bytes that arrived are copied; the rest of a short block stays 0.
int KeepAnnouncement(const char* sender, const unsigned char* datagram, int n, nt_SessionEntry* entries, int found,
                     int maximum) {
  // Six bytes are what the three words tested below take up.
  if (n < 6 || found >= maximum) return found;
  const unsigned mode = Word(datagram, 1);
  // For example, the bytes 01 00 04 00 6A 00 pass as a resumed game, 0x6A being 106.
  if (Word(datagram, 0) != 1 || (mode != NT_START_MODE_NEW && mode != NT_START_MODE_RESUMED) ||
      Word(datagram, 2) != NT_START_BLOCK_SIZE)
    return found;
  // A host that announces itself again is skipped, so its first block is the one kept.
  for (int i = 0; i < found; ++i)
    if (std::strcmp(entries[i].Address, sender) == 0) return found;
  nt_SessionEntry& e = entries[found];
  // Copies all 16 bytes, so sender must point to a buffer of at least that size, as the search
  // loop provides.
  std::memcpy(e.Address, sender, sizeof e.Address);
  const unsigned keep = mode == NT_START_MODE_NEW ? NT_START_BLOCK_NEW_COPY : NT_START_BLOCK_SIZE;
  // A new-game datagram of 106 bytes is cut to 42; one of 30 bytes gives 30, and the zeroed entry
  // supplies the rest.
  std::memcpy(e.StartBlock, datagram, (size_t)n < keep ? (size_t)n : keep);
  e.Kind = mode == NT_START_MODE_NEW ? NT_SESSION_NEW : NT_SESSION_RESUMED;
  return found + 1;
}

}  // namespace

int nt_CollectBroadcasts(int port, int time_ms, nt_SessionEntry* entries, int maximum) {
  return nt_CollectBroadcastsWith(port, time_ms, entries, maximum, nullptr);
}

int nt_CollectBroadcastsWith(int port, int time_ms, nt_SessionEntry* entries, int maximum,
                             nt_AnnounceFilter filter) {
  // Tested before the pointer, so a maximum of 0 gives -2 even when entries is null.
  if (maximum <= 0) return -2;
  if (!entries) return -1;
  if (!filter) filter = KeepAnnouncement;
  std::memset(entries, 0, sizeof(nt_SessionEntry) * (size_t)maximum);
  const uint32_t start = pl_TimeMs();

  pl_SockStartup();
  // A port out of range is turned into a failed socket and so shares the cleanup path below.
  const int s = ValidPort(port) ? pl_SockUdp() : -1;
  if (s < 0 || pl_SockBind(s, PL_INADDR_ANY, (uint16_t)port) != 0 || pl_SockSetNonBlocking(s, 1) != 0) {
    if (s >= 0) pl_SockClose(s);
    pl_SockCleanup();
    return -1;
  }

  // A time of 0 or less gives an empty span: the loop ends before its first read and the result is
  // 0.
  const uint32_t span = time_ms > 0 ? (uint32_t)time_ms : 0;
  int found = 0;
  unsigned char datagram[kDatagramMax];
  for (;;) {
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it gives 32.
    const uint32_t spent = pl_TimeMs() - start;
    if (spent >= span || found >= maximum) break;
    uint32_t from = 0;
    const int n = pl_SockRecvFrom(s, datagram, (int)sizeof datagram, &from, nullptr);
    if (n < 0) {
      // A datagram that did not fit is dropped; otherwise look again shortly.
      if (pl_SockLastError() != PL_WSAEMSGSIZE) {
        // The last sleep is shortened to the time left: with 2 ms to go it sleeps 2, not 5.
        const uint32_t left = span - spent;
        pl_SleepMs(left < (uint32_t)kPollSleepMs ? left : (uint32_t)kPollSleepMs);
      }
      continue;
    }
    char address[16] = {};
    pl_SockAddrText(from, address, sizeof address);
    // A filter only ever adds: any other answer leaves the count as it was.
    const int now = filter(address, datagram, n, entries, found, maximum);
    if (now > found && now <= maximum) found = now;
  }
  pl_SockClose(s);
  pl_SockCleanup();
  return found;
}

const char* nt_GetLocalIp(void) {
  if (!g_local_ip_known) {
    // Set before the lookup, so a failed one is not repeated and the text stays empty from then
    // on.
    g_local_ip_known = true;
    // While nt_Connect's start is in force the library is already running; otherwise it is started
    // just for this lookup and stopped again.
    const bool own_start = !g_started;
    if (own_start) pl_SockStartup();
    char name[256];
    uint32_t ip = 0;
    if (pl_SockHostName(name, sizeof name) == 0 && pl_SockResolve(name, &ip) == 0)
      pl_SockAddrText(ip, g_local_ip, sizeof g_local_ip);
    if (own_start) pl_SockCleanup();
  }
  return g_local_ip;
}
