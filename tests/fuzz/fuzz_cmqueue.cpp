// Execution queue of the command system: arbitrary message sequences (as a
// broken host could relay them) go into the execution queue and through the
// walk with a few test executors, mixed with own requests, attached data,
// sends and the abort path. Nothing may crash, read beyond a record or loop.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cm.h"
#include "nt.h"
#include "pl_sys.h"

namespace {

int Silent(const char*, const char*, unsigned) { return PL_IDOK; }

volatile unsigned g_sink;

// Reads all collected data and resolves a placeholder id.
int ExRead(cm_Command* c, cm_StatusEntry* s) {
  if (cm_RecvDataLength < 0 || cm_RecvDataLength > CM_MAX_ATTACH) abort();
  unsigned sum = 0;
  for (int i = 0; i < cm_RecvDataLength; ++i) sum += cm_RecvData[i];
  g_sink = sum;
  cm_Set32(c, 16, cm_ResolveId(c, cm_Get32(c, 16)));
  if (s) s->Status = 1;
  return c->Data[4] & 1;
}

// Requests another command (sometimes with data) from inside an executor.
int ExRequest(cm_Command* c, cm_StatusEntry* s) {
  uint8_t data[CM_MAX_ATTACH];
  std::memset(data, c->Data[1], sizeof data);
  if (c->Data[2] & 1) cm_AttachData((c->Data[2] * 9) % 1100, data);
  cm_Command r;
  std::memset(&r, 0, sizeof r);
  r.Type = (uint8_t)(40 + c->Data[3] % 12);
  cm_Request(&r);
  if (s) s->Status = 1;
  return 0;
}

int ChkOdd(cm_Command* c) { return c->Data[0] & 1; }

int QueueLength() {
  int n = 0;
  for (cm_Command* c = cm_ExecQueueHead(); c; c = cm_ExecQueueNext(c))
    if (++n > CM_POOL_SIZE) abort();  // a cycle
  return n;
}

struct Reader {
  const uint8_t* p;
  size_t left;
  uint8_t Byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    pl_SetMessageBoxHook(Silent);
    for (int t = 40; t < 50; ++t) cm_SetExecutor(t, ExRead);
    cm_SetExecutor(50, ExRequest);
    for (int t = 40; t < 46; ++t) cm_SetCheck(t, ChkOdd);
    return true;
  }();
  (void)once;
  nt_Socket = -1;
  nt_ConnectionLost = 0;
  cm_Open();

  Reader in{data, size};
  for (int step = 0; in.left && step < 4096; ++step) {
    const uint8_t op = in.Byte();
    switch (op % 6) {
      case 0:
      case 1: {  // a received message: raw bytes, often with small counts so chains meet
        cm_Command m;
        std::memset(&m, 0, sizeof m);
        const size_t n = 1 + in.Byte() % CM_MAX_MESSAGE;
        for (size_t i = 0; i < n; ++i) reinterpret_cast<uint8_t*>(&m)[i] = in.Byte();
        if (op & 0x10) {
          m.Count = m.Count & 15;
          m.NextPart = m.NextPart & 15;
          m.Sender &= 1;
        }
        if (op & 0x20) m.Type = (uint8_t)(op & 0x40 ? 7 : 5 + (m.Type & 1));
        if (cm_QueueForExecution(&m)) cm_ExecCommand();
        break;
      }
      case 2:
        cm_ExecCommand();
        break;
      case 3: {  // an own request, sometimes with data
        uint8_t buf[CM_MAX_ATTACH];
        std::memset(buf, op, sizeof buf);
        const int len = in.Byte() * 5;
        if (op & 0x10) cm_AttachData(len, buf);
        cm_Command r;
        std::memset(&r, 0, sizeof r);
        r.Type = in.Byte();
        for (int i = 0; i < 8; ++i) r.Data[i] = in.Byte();
        const int slot = cm_Request(&r);
        if (cm_GetRequestStatus(slot) < -1 || cm_GetRequestStatus(slot) > 2) abort();
        break;
      }
      case 4:
        cm_SendCommands();
        if (op & 0x10) cm_GetRequestGroupStatus();
        if (op & 0x20) cm_BeginRequestGroup();
        if (op & 0x40) cm_EndRequestGroup();
        break;
      case 5:
        if (op & 0x10) {  // the connection drops for one pass
          nt_ConnectionLost = 1;
          cm_ExecCommand();
          nt_ConnectionLost = 0;
        } else if (cm_ExecQueueHead()) {
          cm_CheckTransaction(cm_ExecQueueHead());
          cm_IsCommandComplete(cm_ExecQueueHead());
        }
        break;
    }
    QueueLength();
  }
  for (int i = 0; i < 4; ++i) {
    cm_SendCommands();
    cm_ExecCommand();
  }
  QueueLength();
  return 0;
}
