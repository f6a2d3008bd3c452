// Frame decoder of the network client: the input arrives on a local stream
// socket in chunks and is received into records of exactly the largest
// message size, so any write past a record shows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "nt.h"
#include "pl_sock.h"
#include "pl_sys.h"

static int Silent(const char*, const char*, unsigned) { return PL_IDOK; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    pl_SetMessageBoxHook(Silent);
    return true;
  }();
  (void)once;
  if (size == 0) return 0;
  int pair[2];
  if (pl_SockPair(pair) != 0) return 0;
  pl_SockSetNonBlocking(pair[0], 1);
  pl_SockSetNonBlocking(pair[1], 1);
  nt_Socket = pair[0];
  nt_RecvCommand = nullptr;
  nt_RecvCount = 0;
  nt_ConnectionLost = 0;

  // The first byte chooses the chunk size on the line (0: all at once).
  const size_t chunk = data[0] % 24 == 0 ? size : data[0] % 24;
  ++data;
  --size;
  if (size == 0) pl_SockShutdown(pair[1]);
  std::unique_ptr<unsigned char[]> record;
  size_t at = 0;
  for (int calls = 0; calls < 100000 && nt_Socket >= 0; ++calls) {
    if (at < size && pl_SockAvailable(nt_Socket) == 0) {
      const size_t n = size - at < chunk ? size - at : chunk;
      const int sent = pl_SockSend(pair[1], data + at, (int)n);
      if (sent > 0) at += (size_t)sent;
      if (at == size) pl_SockShutdown(pair[1]);
    }
    if (!nt_RecvCommand) {
      record.reset(new unsigned char[NT_MAX_MESSAGE]);
      nt_RecvCommand = record.get();
    }
    const int r = nt_Recv();
    if (nt_RecvCount > NT_MAX_MESSAGE) abort();
    if (r == 0 && !nt_RecvCommand) {
      const unsigned length = record[1] | (unsigned)record[2] << 8;
      if (length < NT_HEAD_SIZE || length > NT_MAX_MESSAGE) abort();
    }
    if (r == 1) break;
  }
  if (nt_Socket >= 0) abort();  // the end of the input always ends the connection
  nt_RecvCommand = nullptr;
  pl_SockClose(pair[1]);
  return 0;
}
