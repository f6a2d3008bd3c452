// Runs a command request to its end and reads what it made, for tools and
// tests that drive the game model through requests.
#pragma once
#include "cm.h"
#include "gm.h"

// 1 done, 2 refused or failed (also for a request that was not filed).
inline int rq_Run(int r) {
  if (r < 0) return 2;
  cm_WaitForRequest(r);
  return cm_GetRequestStatus(r);
}
// The building or person a finished request made, null otherwise.
inline GebaeudeINST* rq_MadeGeb(int r) { return rq_Run(r) == 1 ? gm_Geb(cm_GetRequestResult(r)) : nullptr; }
inline Spieler* rq_MadePerson(int r) {
  if (rq_Run(r) != 1 || cm_GetRequestResultKind(r) != 1) return nullptr;
  const gm_handle h = cm_GetRequestResult(r);
  return h ? &gm_Spieler[h - 1] : nullptr;
}
