// Stand-in cutscene queue: records kept as queued.
#include "cut_queue.h"

#include <cstring>

#include "cm.h"
#include "gm_services.h"

namespace {

// Keeps cutscene records in a fixed array of 96 slots and refers to them by handles of slot index
// plus one, so that 0 can mean no entry. Alloc copies a record into the first free slot and writes
// the current counter into it as its id; Find leads from an id back to the handle that Record
// takes. cut_InstallQueue empties the slots before it hands these functions to gm_Svc.
struct Entry {
  bool used;
  uint8_t record[CM_CUTSCENE_BYTES];
};
Entry g_queue[CUT_QUEUE];
int32_t g_counter = 1;

int32_t IdOf(const uint8_t* r) {
  int32_t v;
  std::memcpy(&v, r + CM_CUT_ID, 4);
  return v;
}

gm_handle Alloc(const uint8_t* record) {
  for (int i = 0; i < CUT_QUEUE; ++i) {
    if (g_queue[i].used) continue;
    g_queue[i].used = true;
    std::memcpy(g_queue[i].record, record, CM_CUTSCENE_BYTES);
    // Alloc reads the counter without moving it on; it changes through cut_SetIdCounter or a new
    // install.
    std::memcpy(g_queue[i].record + CM_CUT_ID, &g_counter, 4);
    return static_cast<gm_handle>(i + 1);
  }
  return 0;
}

gm_handle Find(int32_t id) {
  for (int i = 0; i < CUT_QUEUE; ++i)
    if (g_queue[i].used && IdOf(g_queue[i].record) == id) return static_cast<gm_handle>(i + 1);
  return 0;
}

uint8_t* Record(gm_handle h) { return h >= 1 && h <= CUT_QUEUE && g_queue[h - 1].used ? g_queue[h - 1].record : nullptr; }

void Free(int32_t id) {
  if (const gm_handle h = Find(id)) g_queue[h - 1].used = false;
}

}  // namespace

const uint8_t* cut_QueuedRecord(int index) {
  return index >= 0 && index < CUT_QUEUE && g_queue[index].used ? g_queue[index].record : nullptr;
}

void cut_ResetCutInfo(const uint8_t*) {}

int cut_ExecPersonCutscenes(int32_t) { return 0; }

void cut_InstallQueue(void) {
  for (Entry& e : g_queue) e.used = false;
  g_counter = 1;
  gm_Svc.cut_AllocCutscene = Alloc;
  gm_Svc.cut_GetCutscene = Find;
  gm_Svc.cut_Record = Record;
  gm_Svc.cut_FreeCutscene = Free;
  gm_Svc.cut_GetIdCounter = [] { return g_counter; };
  gm_Svc.cut_SetIdCounter = [](int32_t n) { g_counter = n; };
}
