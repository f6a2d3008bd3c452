// Stand-in computer players: which persons this machine computes.
#include "ai_local.h"

#include "cm.h"
#include "gm.h"

namespace {

enum : int { kLocalHuman = 6, kRemoteHuman = 7 };

bool Alone() { return cm_GetMachineCount() <= 0; }

bool ById(const Spieler* p) {
  const int n = cm_GetMachineCount();
  // The id of a person is never negative; an index outside the machines
  // computes nobody.
  return p->id >= 0 && p->id % n == cm_GetMachineIndex();
}

}  // namespace

int ai_IsLocalPerson(const Spieler* p) {
  if (!p || p->slot == GM_FREE_SLOT) return 0;
  return Alone() || p->playermode == kLocalHuman || ById(p);
}

int ai_IsLocalNpc(const Spieler* p) {
  if (!p || p->slot == GM_FREE_SLOT) return 0;
  return Alone() || ById(p);
}

int ai_IsLocalMeister(const Spieler* possessor) {
  if (!possessor || possessor->slot == GM_FREE_SLOT || possessor->playermode == kRemoteHuman) return 0;
  if (Alone() || possessor->playermode == kLocalHuman) return 1;
  return ById(possessor);
}
