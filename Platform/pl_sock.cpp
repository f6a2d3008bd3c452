/*
 * Wraps the POSIX socket calls so that a failure comes back as -1 with a Windows socket code kept
 * per thread. Success does not clear that code, so it means something only right after a call that
 * failed. Addresses and ports change between host and network order here, in Addr and FromAddr.
 * Transfers start again after a signal, and the waits also take the time already spent off their
 * limit. With the loopback switch set, connects, addressed datagrams and name lookups are checked
 * before the system is asked.
 */
#include "pl_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

thread_local int t_last_error = 0;
// Starts less stops. Only the start and stop functions use it; the socket calls work whatever it
// holds.
std::atomic<int> g_started{0};

int Fail(int code) {
  t_last_error = code;
  return -1;
}
// Reads errno, so nothing that may change it can come between the failed call and this one.
int FailErrno() { return Fail(pl_SockErrorFromErrno(errno)); }

// Read from the environment at each call, so a change made while the program runs counts from the
// next connect, datagram or lookup.
bool LoopbackOnly() {
  const char* v = std::getenv("ZARNE_NET_LOOPBACK_ONLY");
  return v && std::strcmp(v, "1") == 0;
}

// Test programs never send anything past the loopback network.
bool Allowed(uint32_t ip) { return !LoopbackOnly() || (ip >> 24) == 127; }

sockaddr_in Addr(uint32_t ip, uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

// Anything but a full IPv4 address gives 0 for both results. Either pointer may be null.
void FromAddr(const sockaddr_storage& a, socklen_t len, uint32_t* ip, uint16_t* port) {
  uint32_t i = 0;
  uint16_t p = 0;
  if (a.ss_family == AF_INET && len >= (socklen_t)sizeof(sockaddr_in)) {
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&a);
    i = ntohl(in->sin_addr.s_addr);
    p = ntohs(in->sin_port);
  }
  if (ip) *ip = i;
  if (port) *port = p;
}

int SetInt(int s, int level, int name, int value) {
  if (setsockopt(s, level, name, &value, sizeof value) != 0) return FailErrno();
  return 0;
}

// Wraps around after about 49.7 days, so callers only subtract one reading from another: the
// unsigned difference stays right across the wrap, as 5 - 0xFFFFFFFB gives 10.
uint32_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u);
}

// poll() for one socket, restarted after signals with the time that is left.
// Returns the events seen, 0 on time-out, -1 on error.
int PollOne(int s, short events, uint32_t timeout_ms) {
  // poll() skips a negative descriptor and would sit out the whole time, so it is refused up
  // front.
  if (s < 0) return Fail(PL_WSAENOTSOCK);
  const uint32_t start = NowMs();
  for (;;) {
    const uint32_t spent = NowMs() - start;
    const uint32_t left = spent >= timeout_ms ? 0 : timeout_ms - spent;
    pollfd p = {s, events, 0};
    // poll() takes a signed int and reads a negative one as no limit, hence the cap at 0x7FFFFFFF,
    // about 24.8 days.
    const int r = poll(&p, 1, (int)(left > 0x7FFFFFFFu ? 0x7FFFFFFF : left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    if (r == 0) return 0;
    // A descriptor that is not open is reported in revents, with poll() itself succeeding.
    if (p.revents & POLLNVAL) return Fail(PL_WSAENOTSOCK);
    // May hold POLLERR or POLLHUP, which poll() reports unasked, so a positive result does not
    // prove that the wanted event came.
    return p.revents;
  }
}

}  // namespace

// Several errno values can share one code: EPIPE, from sending on a closed connection, reads as a
// reset. An unlisted errno keeps its number, so 71 becomes 20071.
int pl_SockErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return PL_WSAEINTR;
    case EACCES:
    case EPERM: return PL_WSAEACCES;
    case EFAULT: return PL_WSAEFAULT;
    case EINVAL: return PL_WSAEINVAL;
    case EMFILE:
    case ENFILE: return PL_WSAEMFILE;
    // On Linux both names have the same value, and a second case label for it would not compile.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return PL_WSAEWOULDBLOCK;
    case EINPROGRESS: return PL_WSAEINPROGRESS;
    case EALREADY: return PL_WSAEALREADY;
    case ENOTSOCK:
    case EBADF: return PL_WSAENOTSOCK;
    case EDESTADDRREQ: return PL_WSAEDESTADDRREQ;
    case EMSGSIZE: return PL_WSAEMSGSIZE;
    case EPROTOTYPE: return PL_WSAEPROTOTYPE;
    case ENOPROTOOPT: return PL_WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return PL_WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return PL_WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return PL_WSAEAFNOSUPPORT;
    case EADDRINUSE: return PL_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return PL_WSAEADDRNOTAVAIL;
    case ENETDOWN: return PL_WSAENETDOWN;
    case ENETUNREACH: return PL_WSAENETUNREACH;
    case ENETRESET: return PL_WSAENETRESET;
    case ECONNABORTED: return PL_WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return PL_WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return PL_WSAENOBUFS;
    case EISCONN: return PL_WSAEISCONN;
    case ENOTCONN: return PL_WSAENOTCONN;
    case ESHUTDOWN: return PL_WSAESHUTDOWN;
    case ETIMEDOUT: return PL_WSAETIMEDOUT;
    case ECONNREFUSED: return PL_WSAECONNREFUSED;
    case EHOSTDOWN: return PL_WSAEHOSTDOWN;
    case EHOSTUNREACH: return PL_WSAEHOSTUNREACH;
    default: return PL_SOCK_ERRNO_BASE + err;
  }
}

int pl_SockLastError(void) { return t_last_error; }
void pl_SockSetLastError(int code) { t_last_error = code; }

int pl_SockStartup(void) {
  g_started.fetch_add(1);
  return 0;
}

// Compare and swap instead of a plain decrement: when two threads stop at once on a count of 1,
// one takes it to 0 and the other sees 0 and fails, so the count never goes negative.
int pl_SockCleanup(void) {
  int n = g_started.load();
  while (n > 0)
    if (g_started.compare_exchange_weak(n, n - 1)) return 0;
  return Fail(PL_WSANOTINITIALISED);
}

// SOCK_CLOEXEC keeps a program started from this one from inheriting the descriptor.
int pl_SockTcp(void) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return s < 0 ? FailErrno() : s;
}

int pl_SockUdp(void) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return s < 0 ? FailErrno() : s;
}

int pl_SockPair(int out[2]) {
  if (!out) return Fail(PL_WSAEFAULT);
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
    out[0] = out[1] = PL_SOCK_INVALID;
    return FailErrno();
  }
  return 0;
}

int pl_SockSetReuseAddr(int s, int on) { return SetInt(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
int pl_SockSetRecvBuf(int s, int bytes) { return SetInt(s, SOL_SOCKET, SO_RCVBUF, bytes); }
int pl_SockSetSendBuf(int s, int bytes) { return SetInt(s, SOL_SOCKET, SO_SNDBUF, bytes); }
int pl_SockSetBroadcast(int s, int on) { return SetInt(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

int pl_SockSetDontLinger(int s) {
  linger l;
  l.l_onoff = 0;
  l.l_linger = 0;
  if (setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return FailErrno();
  return 0;
}

int pl_SockSetNonBlocking(int s, int on) {
  const int flags = fcntl(s, F_GETFL);
  if (flags < 0) return FailErrno();
  // Built from the current flags, so that only O_NONBLOCK changes.
  const int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want != flags && fcntl(s, F_SETFL, want) != 0) return FailErrno();
  return 0;
}

int pl_SockParseAddr(const char* text, uint32_t* ip) {
  in_addr a;
  if (!text || inet_aton(text, &a) == 0) return Fail(PL_WSAEINVAL);
  if (ip) *ip = ntohl(a.s_addr);
  return 0;
}

// Dotted text is tried first. For a name that attempt leaves PL_WSAEINVAL as the last error, even
// when the lookup then succeeds.
int pl_SockResolve(const char* name, uint32_t* ip) {
  if (!name) return Fail(PL_WSAEFAULT);
  if (pl_SockParseAddr(name, ip) == 0) return 0;
  if (LoopbackOnly()) {
    // No lookup may leave the machine: only the loopback name resolves.
    if (strcasecmp(name, "localhost") != 0) return Fail(PL_WSAHOST_NOT_FOUND);
    if (ip) *ip = PL_INADDR_LOOPBACK;
    return 0;
  }
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // With no type given, getaddrinfo would list the same address once for each socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return Fail(PL_WSAHOST_NOT_FOUND);
  // Failure is assumed until an IPv4 entry turns up. The loop breaks instead of returning, because
  // the list must be freed on both ways out.
  int result = Fail(PL_WSAHOST_NOT_FOUND);
  for (addrinfo* i = list; i; i = i->ai_next) {
    if (i->ai_family != AF_INET || i->ai_addrlen < sizeof(sockaddr_in)) continue;
    if (ip) *ip = ntohl(reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr);
    result = 0;
    break;
  }
  freeaddrinfo(list);
  return result;
}

void pl_SockAddrText(uint32_t ip, char* out, size_t size) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

int pl_SockHostName(char* out, size_t size) {
  if (!out || size == 0) return Fail(PL_WSAEFAULT);
  if (gethostname(out, size) != 0) return FailErrno();
  // gethostname need not end a name that was cut to fit.
  out[size - 1] = '\0';
  return 0;
}

int pl_SockConnect(int s, uint32_t ip, uint16_t port) {
  if (!Allowed(ip)) return Fail(PL_WSAEACCES);
  const sockaddr_in a = Addr(ip, port);
  if (connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return 0;
  // A connect under way (or interrupted: it goes on) would block.
  if (errno == EINPROGRESS || errno == EINTR) return Fail(PL_WSAEWOULDBLOCK);
  return FailErrno();
}

int pl_SockBind(int s, uint32_t ip, uint16_t port) {
  const sockaddr_in a = Addr(ip, port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return FailErrno();
  return 0;
}

int pl_SockListen(int s, int backlog) {
  if (listen(s, backlog) != 0) return FailErrno();
  return 0;
}

int pl_SockAccept(int s, uint32_t* ip, uint16_t* port) {
  sockaddr_storage a;
  socklen_t len = sizeof a;
  int r;
  // An accepted socket inherits neither close-on-exec nor, on Linux, the non-blocking mode of the
  // listening one: the first is asked for here, the second is up to the caller.
  do r = accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  while (r < 0 && errno == EINTR);
  if (r < 0) return FailErrno();
  FromAddr(a, len, ip, port);
  return r;
}

// After a bind to port 0 this tells which port the system picked.
int pl_SockLocalPort(int s) {
  sockaddr_storage a;
  socklen_t len = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return FailErrno();
  if (a.ss_family != AF_INET) return Fail(PL_WSAEAFNOSUPPORT);
  uint16_t port = 0;
  FromAddr(a, len, nullptr, &port);
  return port;
}

int pl_SockWaitWritable(int s, uint32_t timeout_ms) {
  const int ev = PollOne(s, POLLOUT, timeout_ms);
  if (ev <= 0) return ev;
  // A failed connect shows as writable with its error pending: not writable here.
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so the same failure is reported by one wait only.
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return FailErrno();
  if (err != 0) return Fail(pl_SockErrorFromErrno(err));
  return (ev & POLLOUT) ? 1 : 0;
}

int pl_SockWaitReadable(int s, uint32_t timeout_ms) {
  const int ev = PollOne(s, POLLIN, timeout_ms);
  // A hang-up or error counts as readable too, since the next receive then returns at once and
  // tells which it was.
  return ev <= 0 ? ev : 1;
}

// Packs the watched sockets into p and notes in map where each came from, so results land at the
// caller's own index. With sockets 5, -1 and 7 all asking to read, p holds 5 and 7, and map holds
// 0 and 2.
int pl_SockWaitMany(const int* socks, const uint8_t* want, uint8_t* ready, int n, uint32_t timeout_ms) {
  if (n < 0 || (n > 0 && (!socks || !want || !ready))) return Fail(PL_WSAEFAULT);
  constexpr int kMax = 64;
  if (n > kMax) return Fail(PL_WSAEINVAL);
  pollfd p[kMax];
  int map[kMax];
  int watched = 0;
  for (int i = 0; i < n; ++i) {
    // Cleared before anything can return, so unwatched sockets and a time-out leave 0.
    ready[i] = 0;
    if (socks[i] < 0 || !(want[i] & (PL_SOCK_READ | PL_SOCK_WRITE))) continue;
    short events = 0;
    if (want[i] & PL_SOCK_READ) events |= POLLIN;
    if (want[i] & PL_SOCK_WRITE) events |= POLLOUT;
    p[watched] = pollfd{socks[i], events, 0};
    map[watched++] = i;
  }
  const uint32_t start = NowMs();
  for (;;) {
    const uint32_t spent = NowMs() - start;
    const uint32_t left = spent >= timeout_ms ? 0 : timeout_ms - spent;
    const int r = poll(p, (nfds_t)watched, (int)(left > 0x7FFFFFFFu ? 0x7FFFFFFF : left));
    if (r < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    if (r == 0) return 0;
    int count = 0;
    for (int k = 0; k < watched; ++k) {
      const short ev = p[k].revents;
      uint8_t got = 0;
      if (ev & POLLIN) got |= PL_SOCK_READ;
      if (ev & POLLOUT) got |= PL_SOCK_WRITE;
      if (ev & (POLLERR | POLLHUP | POLLNVAL)) got |= PL_SOCK_ERROR;
      ready[map[k]] = got;
      // Counts sockets, not events: one ready to read and to write adds 1.
      if (got) ++count;
    }
    return count;
  }
}

// For a datagram socket on Linux this is the size of the next datagram, not of all that wait.
int pl_SockAvailable(int s) {
  int n = 0;
  if (ioctl(s, FIONREAD, &n) != 0) return FailErrno();
  return n;
}

// Can take fewer bytes than asked, above all on a non-blocking socket; the caller goes on from the
// count returned.
int pl_SockSend(int s, const void* data, int length) {
  if (length < 0) return Fail(PL_WSAEINVAL);
  ssize_t r;
  // Without MSG_NOSIGNAL, sending on a closed connection would raise SIGPIPE, which by default
  // ends the program.
  do r = send(s, data, (size_t)length, MSG_NOSIGNAL);
  while (r < 0 && errno == EINTR);
  return r < 0 ? FailErrno() : (int)r;
}

int pl_SockRecv(int s, void* data, int length) {
  if (length < 0) return Fail(PL_WSAEINVAL);
  ssize_t r;
  do r = recv(s, data, (size_t)length, 0);
  while (r < 0 && errno == EINTR);
  return r < 0 ? FailErrno() : (int)r;
}

int pl_SockSendTo(int s, const void* data, int length, uint32_t ip, uint16_t port) {
  if (length < 0) return Fail(PL_WSAEINVAL);
  if (!Allowed(ip)) return Fail(PL_WSAEACCES);
  const sockaddr_in a = Addr(ip, port);
  ssize_t r;
  do r = sendto(s, data, (size_t)length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  while (r < 0 && errno == EINTR);
  return r < 0 ? FailErrno() : (int)r;
}

int pl_SockRecvFrom(int s, void* data, int length, uint32_t* ip, uint16_t* port) {
  if (length < 0) return Fail(PL_WSAEINVAL);
  sockaddr_storage a;
  socklen_t len = sizeof a;
  ssize_t r;
  // MSG_TRUNC makes the call return the datagram's full length. One of 1500 bytes read into 512
  // gives 1500, which the check below turns into PL_WSAEMSGSIZE; the first 512 bytes and the
  // sender's address are filled in all the same.
  do r = recvfrom(s, data, (size_t)length, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &len);
  while (r < 0 && errno == EINTR);
  if (r < 0) return FailErrno();
  FromAddr(a, len, ip, port);
  // As the Windows library does: a datagram cut short is an error.
  if (r > length) return Fail(PL_WSAEMSGSIZE);
  return (int)r;
}

// Ends the connection but keeps the descriptor, which still has to be closed.
int pl_SockShutdown(int s) {
  if (shutdown(s, SHUT_RDWR) != 0) return FailErrno();
  return 0;
}

// Never repeated after EINTR: Linux has already freed the number, and a second close could hit a
// descriptor that another thread has just opened.
int pl_SockClose(int s) {
  if (s < 0) return Fail(PL_WSAENOTSOCK);
  // The descriptor is gone even when close reports an error.
  if (close(s) != 0 && errno != EINTR) return FailErrno();
  return 0;
}
