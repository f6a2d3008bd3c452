// The script commands' handle table.
#include "ecmd_handle.h"

#include <map>
#include <unordered_map>
#include <utility>

namespace {

// What g_live stores for a handle; g_by_target holds the same pairs the other way round, so an
// insertion or removal must touch both maps.
struct Entry {
  ecmd_Kind kind;
  void* target;
};

std::unordered_map<int32_t, Entry> g_live;
std::map<std::pair<int, const void*>, int32_t> g_by_target;
int32_t g_next = 1;

bool KnownKind(int kind) { return kind >= ECMD_CHARACTER && kind < ECMD_KINDS; }

}  // namespace

int32_t ecmd_HandleOf(ecmd_Kind kind, void* target) {
  if (!target || !KnownKind(kind)) return 0;
  // The kind is part of the key, so one address can hold a separate handle for each kind.
  const auto key = std::make_pair(static_cast<int>(kind), static_cast<const void*>(target));
  if (const auto it = g_by_target.find(key); it != g_by_target.end()) return it->second;
  // Positive values only, none twice: past the last one there are no more.
  if (g_next <= 0) return 0;
  const int32_t h = g_next;
  // After 2147483647 is given, g_next becomes -1 instead of overflowing, and the test above
  // returns 0 for each new target; known targets keep their handles.
  g_next = h == INT32_MAX ? -1 : h + 1;
  g_live.emplace(h, Entry{kind, target});
  g_by_target.emplace(key, h);
  return h;
}

void* ecmd_Resolve(int32_t handle, ecmd_Kind kind) {
  const auto it = g_live.find(handle);
  if (it == g_live.end() || it->second.kind != kind) return nullptr;
  return it->second.target;
}

int ecmd_KindOf(int32_t handle) {
  const auto it = g_live.find(handle);
  return it == g_live.end() ? 0 : it->second.kind;
}

void ecmd_ForgetTarget(ecmd_Kind kind, const void* target) {
  const auto it = g_by_target.find(std::make_pair(static_cast<int>(kind), target));
  if (it == g_by_target.end()) return;
  // The handle is read through the iterator, so this must come before the entry itself is erased.
  g_live.erase(it->second);
  g_by_target.erase(it);
}

void ecmd_ForgetKind(ecmd_Kind kind) {
  for (auto it = g_by_target.begin(); it != g_by_target.end();) {
    if (it->first.first == kind) {
      g_live.erase(it->second);
      // Going on from the returned iterator is required, as the erased one can no longer be
      // incremented.
      it = g_by_target.erase(it);
    } else {
      ++it;
    }
  }
}

int ecmd_LiveHandles(void) { return static_cast<int>(g_live.size()); }

void ecmd_ResetHandles(void) {
  g_live.clear();
  g_by_target.clear();
}
