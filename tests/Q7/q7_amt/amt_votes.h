// Computer players' votes for tests, by voter id: a deposition vote (3 for
// voters not listed) or the candidate id an election voter chooses.
#pragma once
#include <cstdint>
#include <map>

#include "gm_types.h"

namespace amt_votes {

inline std::map<int32_t, int32_t>& Stimmen() {
  static std::map<int32_t, int32_t> s;
  return s;
}
inline int FakeCompare(Spieler* voter, Spieler*, Spieler*, int32_t* out) {
  if (out) *out = 0;
  auto it = Stimmen().find(voter->id);
  return it == Stimmen().end() ? 3 : static_cast<int>(it->second);
}
inline int32_t FakeVote(int, Spieler* voter, const int32_t*, int32_t*) {
  auto it = Stimmen().find(voter->id);
  return it == Stimmen().end() ? -1 : it->second;
}

}  // namespace amt_votes
