// The cutscene queue's side of the savegame: the queue's live records
// written as the file's 246-byte entries, and a checked section loaded back
// into the queue.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cut.h"
#include "cut_intern.h"
#include "ls.h"
#include "ls_intern.h"

namespace {

// The fields an entry on disk keeps: its offset there, the record's, size.
struct Field {
  int disk, rec, size;
};
constexpr Field kFields[] = {
    {0, CUT_ID, 4},       {4, CUT_TYPE, 1},   {5, CUT_PLACE, 4},   {9, CUT_FLAGS, 1},
    {10, CUT_COUNT, 1},   {11, CUT_PERSONS, 64}, {75, CUT_EXTRA, 1}, {76, CUT_PARAMS, CUT_PARAM_BYTES},
    {228, CUT_START, 14}, {242, CUT_MASTER, 4},
};
static_assert(242 + 4 == (int)LS_CUTSCENE_BYTES && 76 + (int)CUT_PARAM_BYTES == 228);
enum : int { kId = 0, kFlags = 9 };

void Reset() { cut_ResetGameState(); }

int Save(uint8_t* out) {
  int n = 0;
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i) {
    const uint8_t* r = cut_QueueSlot(i);
    if (!r) continue;
    uint8_t* e = out + (size_t)n++ * LS_CUTSCENE_BYTES;
    for (const Field& k : kFields) std::memcpy(e + k.disk, r + k.rec, k.size);
  }
  return n;
}

void Loaded(const uint8_t* list, int n, int32_t counter) {
  int slot = 0;
  int32_t next = std::max<int32_t>(counter, 1);
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = list + (size_t)i * LS_CUTSCENE_BYTES;
    const int32_t id = cut_Get32(e, kId);
    // New ids stay above every id the file names, also one whose counter
    // lags behind its records.
    if (id >= next && id < INT32_MAX) next = id + 1;
    // A cutscene that had already played is not queued again.
    if (e[kFlags] & CUTF_EXECUTED) continue;
    uint8_t* r = cut_RawSlot(slot++);
    if (!r) break;
    std::memset(r, 0, CUT_BYTES);
    for (const Field& k : kFields) std::memcpy(r + k.rec, e + k.disk, k.size);
    r[CUT_SPARE] = 8;
  }
  cut_SetCounter(next);
}

}  // namespace

void ls_InstallCutscenes(void) {
  ls_Cut.Reset = Reset;
  ls_Cut.Save = Save;
  ls_Cut.Loaded = Loaded;
  ls_Cut.Counter = cut_GetCounter;
}
