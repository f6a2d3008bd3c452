// The platform sockets' wait on several sockets, over local socket pairs.
#include <gtest/gtest.h>

#include "pl_sock.h"

namespace {

struct Pair {
  int s[2] = {-1, -1};
  Pair() { EXPECT_EQ(0, pl_SockPair(s)); }
  ~Pair() {
    for (int x : s)
      if (x >= 0) pl_SockClose(x);
  }
};

TEST(PlSock, WaitManyReportsWhatEachSocketCanDo) {
  Pair p, q;
  int socks[3] = {p.s[0], q.s[0], -1};
  uint8_t want[3] = {PL_SOCK_READ, PL_SOCK_READ, PL_SOCK_READ};
  uint8_t ready[3] = {9, 9, 9};
  EXPECT_EQ(0, pl_SockWaitMany(socks, want, ready, 3, 10)) << "nothing to read";
  EXPECT_EQ(0, ready[0] | ready[1] | ready[2]);
  const char byte = 'x';
  ASSERT_EQ(1, pl_SockSend(q.s[1], &byte, 1));
  EXPECT_EQ(1, pl_SockWaitMany(socks, want, ready, 3, 5000));
  EXPECT_EQ(0, ready[0]);
  EXPECT_EQ(PL_SOCK_READ, ready[1]);
  EXPECT_EQ(0, ready[2]) << "a socket below 0 is not watched";
  // Asked for writing only, a socket with bytes waiting reports no read.
  want[1] = PL_SOCK_WRITE;
  want[0] = 0;
  EXPECT_EQ(1, pl_SockWaitMany(socks, want, ready, 3, 5000));
  EXPECT_EQ(0, ready[0]);
  EXPECT_EQ(PL_SOCK_WRITE, ready[1]);
  // A peer that has gone is ready, its next receive reports the end.
  pl_SockClose(p.s[1]);
  p.s[1] = -1;
  want[0] = PL_SOCK_READ;
  want[1] = 0;
  EXPECT_EQ(1, pl_SockWaitMany(socks, want, ready, 3, 5000));
  EXPECT_TRUE(ready[0] & PL_SOCK_READ);
  EXPECT_TRUE(ready[0] & PL_SOCK_ERROR);
  char buf[4];
  EXPECT_EQ(0, pl_SockRecv(p.s[0], buf, sizeof buf));
  // Nothing watched: a plain wait.
  EXPECT_EQ(0, pl_SockWaitMany(nullptr, nullptr, nullptr, 0, 1));
  EXPECT_EQ(-1, pl_SockWaitMany(socks, want, ready, -1, 0));
  EXPECT_EQ(PL_WSAEFAULT, pl_SockLastError());
}

}  // namespace
