// Manual probe of the network client: connects to a host, receives messages
// and prints each one's length and the number of calls it took.
//   netprobe <host> <port>
#include <cstdio>
#include <cstdlib>

#include "err.h"
#include "nt.h"
#include "pl_sock.h"
#include "pl_time.h"

static void NoExit() {}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: netprobe <host> <port>\n");
    return 2;
  }
  // Quiet error handler: the probe prints what went wrong itself.
  err_Open(NoExit, nullptr, nullptr, 0);
  pl_SockSetLastError(0);
  const int port = std::atoi(argv[2]);
  if (nt_Connect(argv[1], port) < 0) {
    std::fprintf(stderr, "netprobe: cannot connect to %s:%d (socket error %d)\n", argv[1], port,
                 pl_SockLastError());
    err_Close();
    return 1;
  }
  std::printf("connected to %s:%d\n", argv[1], port);
  std::fflush(stdout);
  unsigned char record[NT_MAX_MESSAGE];
  unsigned calls = 0;
  for (;;) {
    if (!nt_RecvCommand) {
      nt_RecvCommand = record;
      calls = 0;
    }
    ++calls;
    if (nt_Recv() != 0) break;
    if (!nt_RecvCommand) {
      const unsigned length = record[1] | (unsigned)record[2] << 8;
      std::printf("len=%u complete after %u calls\n", length, calls);
      std::fflush(stdout);
    } else {
      pl_SleepMs(1);
    }
  }
  std::printf("connection lost\n");
  if (pl_SockLastError() != 0 && pl_SockLastError() != PL_WSAEWOULDBLOCK)
    std::fprintf(stderr, "netprobe: last socket error %d\n", pl_SockLastError());
  nt_Disconnect();
  err_Close();
  return 0;
}
