// Sockets: TCP and UDP over IPv4 with the error codes of the Windows socket
// library, so callers print and compare the same numbers.
//
// Sockets are plain ints, -1 when invalid. Addresses are IPv4 in host order
// (127.0.0.1 is 0x7F000001), ports in host order. Every function that fails
// leaves its code for pl_SockLastError (per thread).
//
// When the environment variable ZARNE_NET_LOOPBACK_ONLY is "1" (test
// programs), connects and datagrams to any address outside 127.0.0.0/8 are
// refused with PL_WSAEACCES, and host names other than "localhost" do not
// resolve, so nothing ever leaves the machine.
#pragma once
#include <cstddef>
#include <cstdint>

enum : int {
  PL_SOCK_INVALID = -1,

  PL_WSAEINTR = 10004,
  PL_WSAEACCES = 10013,
  PL_WSAEFAULT = 10014,
  PL_WSAEINVAL = 10022,
  PL_WSAEMFILE = 10024,
  PL_WSAEWOULDBLOCK = 10035,
  PL_WSAEINPROGRESS = 10036,
  PL_WSAEALREADY = 10037,
  PL_WSAENOTSOCK = 10038,
  PL_WSAEDESTADDRREQ = 10039,
  PL_WSAEMSGSIZE = 10040,
  PL_WSAEPROTOTYPE = 10041,
  PL_WSAENOPROTOOPT = 10042,
  PL_WSAEPROTONOSUPPORT = 10043,
  PL_WSAEOPNOTSUPP = 10045,
  PL_WSAEAFNOSUPPORT = 10047,
  PL_WSAEADDRINUSE = 10048,
  PL_WSAEADDRNOTAVAIL = 10049,
  PL_WSAENETDOWN = 10050,
  PL_WSAENETUNREACH = 10051,
  PL_WSAENETRESET = 10052,
  PL_WSAECONNABORTED = 10053,
  PL_WSAECONNRESET = 10054,
  PL_WSAENOBUFS = 10055,
  PL_WSAEISCONN = 10056,
  PL_WSAENOTCONN = 10057,
  PL_WSAESHUTDOWN = 10058,
  PL_WSAETIMEDOUT = 10060,
  PL_WSAECONNREFUSED = 10061,
  PL_WSAEHOSTDOWN = 10064,
  PL_WSAEHOSTUNREACH = 10065,
  PL_WSANOTINITIALISED = 10093,
  PL_WSAHOST_NOT_FOUND = 11001,
};

enum : uint32_t {
  PL_INADDR_ANY = 0x00000000u,
  PL_INADDR_LOOPBACK = 0x7F000001u,
  PL_INADDR_BROADCAST = 0xFFFFFFFFu,
};

// The library's start and stop, counted (nothing else to do here). Start
// returns 0; stop returns 0, or -1 (PL_WSANOTINITIALISED) when not started.
int pl_SockStartup(void);
int pl_SockCleanup(void);

// New sockets; -1 on failure.
int pl_SockTcp(void);
int pl_SockUdp(void);
// A connected pair of local stream sockets (both blocking); 0 or -1.
int pl_SockPair(int out[2]);

// Options and modes; 0 or -1.
int pl_SockSetReuseAddr(int s, int on);
int pl_SockSetDontLinger(int s);  // lingering off: close returns at once
int pl_SockSetRecvBuf(int s, int bytes);
int pl_SockSetSendBuf(int s, int bytes);
int pl_SockSetBroadcast(int s, int on);
int pl_SockSetNonBlocking(int s, int on);

// Addresses. Resolve takes dotted text, else looks the name up (first IPv4
// address); 0 or -1. AddrText writes dotted text (at least 16 bytes).
int pl_SockParseAddr(const char* text, uint32_t* ip);
int pl_SockResolve(const char* name, uint32_t* ip);
void pl_SockAddrText(uint32_t ip, char* out, size_t size);
// The local host's name; 0 or -1.
int pl_SockHostName(char* out, size_t size);

// Connect: 0 when connected at once; -1 otherwise. A non-blocking connect
// under way reports PL_WSAEWOULDBLOCK.
int pl_SockConnect(int s, uint32_t ip, uint16_t port);
int pl_SockBind(int s, uint32_t ip, uint16_t port);
int pl_SockListen(int s, int backlog);
// The accepted socket or -1; the peer's address when ip/port are not null.
int pl_SockAccept(int s, uint32_t* ip, uint16_t* port);
// The port a socket is bound to, or -1.
int pl_SockLocalPort(int s);

// Waits up to timeout_ms: 1 ready, 0 timed out, -1 error. A socket whose
// connect failed is not writable: its wait fails with the connect's error.
int pl_SockWaitWritable(int s, uint32_t timeout_ms);
int pl_SockWaitReadable(int s, uint32_t timeout_ms);
// Waits up to timeout_ms until one of n sockets can do what want[i] asks
// (PL_SOCK_READ, PL_SOCK_WRITE; 0 or a socket below 0: not watched) and
// writes what each can do into ready[i], PL_SOCK_ERROR for a failed or hung
// up socket (its next call reports why). The count of sockets ready, 0 when
// the time ran out, -1 on error. With nothing watched it just waits.
enum : uint8_t { PL_SOCK_READ = 1, PL_SOCK_WRITE = 2, PL_SOCK_ERROR = 4 };
int pl_SockWaitMany(const int* socks, const uint8_t* want, uint8_t* ready, int n, uint32_t timeout_ms);
// Bytes waiting to be read, or -1.
int pl_SockAvailable(int s);

// Data: bytes moved, or -1 (PL_WSAEWOULDBLOCK when a non-blocking socket
// has nothing to give or no room). Recv returns 0 when the peer has closed.
// Sending never raises a signal.
int pl_SockSend(int s, const void* data, int length);
int pl_SockRecv(int s, void* data, int length);
int pl_SockSendTo(int s, const void* data, int length, uint32_t ip, uint16_t port);
// A datagram longer than length is cut to length (its rest is lost).
int pl_SockRecvFrom(int s, void* data, int length, uint32_t* ip, uint16_t* port);

// Shuts both directions down / closes; 0 or -1.
int pl_SockShutdown(int s);
int pl_SockClose(int s);

// The code of the calling thread's last failure, and the map from errno.
int pl_SockLastError(void);
void pl_SockSetLastError(int code);
// An errno without a counterpart becomes PL_SOCK_ERRNO_BASE + errno.
enum : int { PL_SOCK_ERRNO_BASE = 20000 };
int pl_SockErrorFromErrno(int err);
