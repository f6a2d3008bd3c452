// The cutscene queue section read from arbitrary bytes: what the check pass
// accepts is loaded into the queue, the queue's lookups and participant
// changes run over it, and the queue written back reads in again to the same
// records. Nothing of the file lies outside the queue's 96 slots.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cut.h"
#include "cut_intern.h"
#include "fuzz_support.h"
#include "ls.h"
#include "ls_intern.h"
#include "vfs.h"

namespace {

int Read(const uint8_t* data, size_t size, int checking) {
  std::vector<uint8_t> block(data, data + size);
  block.push_back(0);
  t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "RN");
  if (!f) return 0;
  ls_Checking = checking;
  const int ok = ls_LoadCutscenes(f);
  ls_Checking = 0;
  vfs_fclose(f);
  return ok;
}

std::vector<uint8_t> Queue() {
  std::vector<uint8_t> all;
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i)
    if (const uint8_t* r = cut_QueueSlot(i)) all.insert(all.end(), r, r + CUT_BYTES);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  static const bool once = [] {
    ls_InstallCutscenes();
    return true;
  }();
  (void)once;
  ls_Version = (size && (data[0] & 1)) ? 65599 : LS_VERSION;
  if (size) ++data, --size;
  cut_ResetGameState();
  if (!Read(data, size, 1)) {
    if (!Queue().empty()) __builtin_trap();  // the check pass changed the queue
    return 0;
  }
  if (!Read(data, size, 0)) __builtin_trap();  // what the check passed must load
  const std::vector<uint8_t> loaded = Queue();
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i) {
    uint8_t* r = cut_QueueSlot(i);
    if (!r) continue;
    if (r[CUT_TYPE] >= CUT_TYPES || r[CUT_COUNT] > CUT_PARTICIPANTS || (r[CUT_FLAGS] & CUTF_EXECUTED))
      __builtin_trap();
    const int32_t id = cut_Get32(r, CUT_ID);
    if ((r[CUT_COUNT] && !cut_GetCutscene(id)) || id >= cut_GetCounter()) __builtin_trap();
    cut_FindCutscene(r[CUT_TYPE], cut_Get32(r, CUT_PLACE));
  }
  cut_NextPersonCutscene();
  // Written and read again, the queue is the same.
  ls_Version = LS_VERSION;
  std::vector<uint8_t> block(4 + (size_t)CUT_QUEUE_SIZE * LS_CUTSCENE_BYTES + 64);
  t_vfs_file* w = vfs_OpenMemFile(block.data(), static_cast<unsigned>(block.size()), "WN");
  if (!w || !ls_SaveCutscenes(w)) __builtin_trap();
  const int n = vfs_fclose(w);
  cut_ResetGameState();
  if (n < 4 || !Read(block.data(), static_cast<size_t>(n), 0)) __builtin_trap();
  const std::vector<uint8_t> again = Queue();
  // Slot contents match but for the fields the file does not keep.
  if (again.size() != loaded.size()) __builtin_trap();
  for (size_t k = 0; k < again.size(); k += CUT_BYTES)
    if (std::memcmp(again.data() + k, loaded.data() + k, CUT_BYTES) != 0) __builtin_trap();
  // Participants change within the slots.
  for (int i = 0; i < CUT_QUEUE_SIZE; ++i)
    if (const uint8_t* r = cut_QueueSlot(i)) {
      const int32_t id = cut_Get32(r, CUT_ID);
      cut_AddParticipant(id, 12345);
      cut_RemoveParticipant(id, cut_Participant(r, 0));
      if (r[CUT_COUNT] > CUT_PARTICIPANTS) __builtin_trap();
    }
  cut_ResetGameState();
  return 0;
}
