// Two savegames compared section by section without what each machine of a
// network game holds for itself. The sections are found by the loader's
// check pass, which also marks the machine's own bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ls_intern.h"

namespace {

// The header's version and flags: the layout of everything after them.
constexpr long kHeaderCompared = 5;

struct Mapped {
  const uint8_t* bytes;
  size_t size;
  ls_SectionMap map;
  std::vector<uint8_t> own;  // 1 for a byte of this machine's own
};

int MapFile(Mapped& m) {
  if (!ls_MapSections(m.bytes, m.size, &m.map)) return 0;
  m.own.assign(m.size, 0);
  for (const auto& [at, n] : m.map.own)
    std::fill(m.own.begin() + at, m.own.begin() + at + n, uint8_t{1});
  return 1;
}

// Section i's length and, of both files, the first shared byte that
// differs (or the shorter length); -1 when none differs.
long FirstDifference(const Mapped& a, const Mapped& b, int i) {
  const long ba = a.map.begin[i], bb = b.map.begin[i];
  if (ba < 0 || bb < 0) return ba == bb ? -1 : 0;  // one file lacks it
  long la = a.map.end[i] - ba, lb = b.map.end[i] - bb;
  if (i == 0) {
    la = std::min(la, kHeaderCompared);
    lb = std::min(lb, kHeaderCompared);
  }
  const long n = std::min(la, lb);
  for (long k = 0; k < n; ++k) {
    if (a.own[static_cast<size_t>(ba + k)] || b.own[static_cast<size_t>(bb + k)]) continue;
    if (a.bytes[ba + k] != b.bytes[bb + k]) return k;
  }
  return la == lb ? -1 : n;
}

char g_why[300];

}  // namespace

const char* ls_CompareError(void) { return g_why; }

int ls_CompareGameBytes(const uint8_t* a, size_t size_a, const uint8_t* b, size_t size_b, ls_Comparison* out) {
  ls_Comparison r{1, -1, "", 0, 0};
  g_why[0] = 0;
  Mapped m[2] = {{a, size_a, {}, {}}, {b, size_b, {}, {}}};
  for (int k = 0; k < 2; ++k)
    if (!MapFile(m[k])) {
      std::snprintf(g_why, sizeof g_why, "%s", ls_LastError());
      r.refused = k + 1;
      if (out) *out = r;
      return 0;
    }
  // In the first file's order (the offices of old files follow the scene).
  std::vector<int> order;
  for (int i = 0; i < ls_SectionCount; ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int x, int y) { return m[0].map.begin[x] < m[0].map.begin[y]; });
  for (int i : order) {
    const long at = FirstDifference(m[0], m[1], i);
    if (at < 0) continue;
    r.same = 0;
    // The header and the global block come before section 1.
    r.section = std::max(i - 1, 0);
    r.name = ls_SectionWriters[i].name;
    r.offset = at;
    break;
  }
  if (out) *out = r;
  return 1;
}

int ls_HashGameBytes(const uint8_t* bytes, size_t size, ls_SectionHashes* out) {
  g_why[0] = 0;
  Mapped m{bytes, size, {}, {}};
  if (!MapFile(m)) {
    std::snprintf(g_why, sizeof g_why, "%s", ls_LastError());
    return 0;
  }
  std::vector<int> order;
  for (int i = 0; i < ls_SectionCount; ++i)
    if (m.map.begin[i] >= 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return m.map.begin[x] < m.map.begin[y]; });
  ls_SectionHashes r{};
  for (int i : order) {
    if (r.count >= 24) break;
    long end = m.map.end[i];
    if (i == 0) end = std::min(end, m.map.begin[i] + kHeaderCompared);
    uint32_t h = 2166136261u;
    for (long k = m.map.begin[i]; k < end; ++k) {
      if (m.own[static_cast<size_t>(k)]) continue;
      h = (h ^ bytes[k]) * 16777619u;
    }
    r.name[r.count] = ls_SectionWriters[i].name;
    r.hash[r.count++] = h;
  }
  if (out) *out = r;
  return 1;
}

int ls_HashGame(const char* path, ls_SectionHashes* out) {
  std::vector<uint8_t> bytes;
  if (!ls_ReadFileBytes(path, bytes)) {
    std::snprintf(g_why, sizeof g_why, "%s", ls_LastError());
    return 0;
  }
  return ls_HashGameBytes(bytes.data(), bytes.size(), out);
}

int ls_CompareGames(const char* path_a, const char* path_b, ls_Comparison* out) {
  std::vector<uint8_t> bytes[2];
  const char* paths[2] = {path_a, path_b};
  for (int k = 0; k < 2; ++k)
    if (!ls_ReadFileBytes(paths[k], bytes[k])) {
      std::snprintf(g_why, sizeof g_why, "%s", ls_LastError());
      if (out) *out = ls_Comparison{0, -1, "", 0, k + 1};
      return 0;
    }
  return ls_CompareGameBytes(bytes[0].data(), bytes[0].size(), bytes[1].data(), bytes[1].size(), out);
}
