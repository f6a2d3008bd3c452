// The command system's queue state for the savegame: the transport's heads
// and request group, and a loaded pool and ring put back with their queues
// through the transport's own operations.
#include <cstring>

#include "cm_intern.h"

namespace {

// The command system starts in its reset state: a game saved before any
// session opened it (a tool, a test) still writes sound queues.
struct StartReset {
  StartReset() { cm_Reset(); }
} g_start_reset;

}  // namespace

int cm_fio_FreeHead(void) { return cm_FreeHeadIndex(); }

int cm_fio_SendHead(void) { return cm_SendHeadIndex(); }

void cm_fio_GetGroup(int32_t* first, int32_t* end) { cm_GetRequestGroup(first, end); }

void cm_fio_SetGroup(int32_t first, int32_t end) {
  const int32_t last = cm_LastCount;
  cm_LastCount = (int32_t)((uint32_t)first - 1u);
  cm_BeginRequestGroup();
  cm_LastCount = (int32_t)((uint32_t)end - 1u);
  cm_EndRequestGroup();
  cm_LastCount = last;
}

void cm_fio_SetPool(const cm_Command* pool, int exec_head, int free_head) {
  // A placeholder record that the queueing takes as it is (the host's sender
  // byte: it teaches nothing about this machine's slot).
  cm_Command blank = cm_BlankCommand(cmdt_NOP);
  blank.Sender = CM_HOST_SENDER;
  cm_InitPool();
  // Empty the free list: record 0 alone on it, taken and dropped again.
  cm_PoolRelease(0);
  cm_Pool[0].Next = -1;
  cm_QueueForExecution(&blank);
  cm_ExecUnlink(0);
  // Each queued record in turn becomes the only free one and is queued, so
  // the queue gets the saved order with its head and tail.
  int n = 0;
  for (int i = exec_head; i >= 0 && i < CM_POOL_SIZE && n < CM_POOL_SIZE; i = pool[i].Next, ++n) {
    cm_PoolRelease(i);
    cm_QueueForExecution(&blank);
  }
  if (free_head >= 0 && free_head < CM_POOL_SIZE) cm_PoolRelease(free_head);
  std::memcpy(cm_Pool, pool, sizeof cm_Pool);
}

void cm_fio_SetRing(const cm_Command* ring, int send_head) {
  // The checked ring's links are the queue's: copied whole, only the ends
  // are taken (clearing and appending slot by slot would touch every record
  // of the ring once more).
  std::memcpy(cm_RequestRing, ring, sizeof cm_RequestRing);
  int tail = -1, n = 0;
  for (int s = send_head; s >= 0 && s < CM_RING_SIZE && n < CM_RING_SIZE; s = ring[s].Next, ++n) tail = s;
  cm_AdoptSendQueue(tail >= 0 ? send_head : -1, tail);
}

const cm_Command* cm_fio_Pool(void) { return cm_Pool; }

int cm_fio_ExecHead(void) { return cm_ExecHeadIndex(); }
