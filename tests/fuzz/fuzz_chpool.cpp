// The characters' part of a savegame read from arbitrary bytes: a record and
// the action pool's queues rebuilt over characters in slots 0..7 (which
// ones the first byte tells). Every queue comes out as a well-formed chain
// of its own character's entries, with no address of the file in it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ch_intern.h"
#include "ch_save.h"
#include "fuzz_support.h"

namespace {

tp_d3object g_object;  // stands for each character's mesh: never drawn

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fz_Start();
  if (size < 1 + CH_SAVE_RECORD) return 0;
  static const bool open = ch_Open() == 1;
  if (!open) return 0;
  ch_SavedCharacter s;
  ch_ReadRecord(data + 1, CH_SAVE_RECORD, &s);
  const struct {
    const char* text;
    size_t size;
  } texts[] = {{s.name, sizeof s.name}, {s.base_name, sizeof s.base_name}, {s.kind, sizeof s.kind},
               {s.right_hand, sizeof s.right_hand}, {s.anim, sizeof s.anim}};
  for (const auto& t : texts)
    if (!std::memchr(t.text, 0, t.size)) __builtin_trap();
  for (int i = 0; i < 8; ++i)
    if (data[0] & (1u << i))
      if (ch_t* c = ch_CreateAt(i)) c->object = &g_object;
  std::vector<uint8_t> pool(static_cast<size_t>(CH_POOL_SIZE) * CH_SAVE_ACTION, 0);
  const size_t body = size - 1 - CH_SAVE_RECORD;
  std::memcpy(pool.data(), data + 1 + CH_SAVE_RECORD, body < pool.size() ? body : pool.size());
  const int n = static_cast<int>((body < pool.size() ? body : pool.size()) / CH_SAVE_ACTION);
  const int restored = ch_ReadActionPool(pool.data(), n, nullptr, [](int32_t, int32_t) { return 3; });
  int seen = 0;
  for (ch_t* c : ch_Table) {
    if (!c) continue;
    const ch_ActionEntry* prev = nullptr;
    for (const ch_ActionEntry* a = c->queue; a; a = a->next) {
      if (a->owner != c || a->prev != prev || !a->handler || a->waypoints || a->follow || a->on_fail || a->event ||
          a->ticks != 0 || a->wait_until != -1 || ++seen > CH_POOL_SIZE)
        __builtin_trap();
      prev = a;
    }
  }
  if (seen != restored || seen != ch_CountQueueEntries()) __builtin_trap();
  // The stand-in meshes are no engine objects: the records go by hand.
  for (int i = 0; i < CH_POOL_SIZE; ++i) ch_ActionQueue[i] = ch_ActionEntry{};
  for (ch_t*& c : ch_Table)
    if (c) {
      m_free(c);
      c = nullptr;
    }
  return 0;
}
