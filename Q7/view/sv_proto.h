// The view's checked look-ups of a building's or an object's prototype.
#pragma once
#include <vector>

#include "gm.h"

// The prototype record, null for prototype 0, one out of range or no table.
inline const GebaeudePROT* sv_GebProt(const GebaeudeINST* g) {
  if (!g || !lpGebaeudePROT || g->prot == 0 || g->prot >= GM_MAX_GEB_PROT) return nullptr;
  return &lpGebaeudePROT[g->prot];
}
inline const ObjektePROT* sv_ObjProt(const ObjekteINST* o) {
  if (!o || !lpObjektePROT || o->prot == 0 || o->prot >= GM_MAX_OBJ_PROT) return nullptr;
  return &lpObjektePROT[o->prot];
}
// The kind (-1 without a prototype) and the name ("" without one).
inline int sv_GebKind(const GebaeudeINST* g) {
  const GebaeudePROT* p = sv_GebProt(g);
  return p ? p->kind : -1;
}
inline const char* sv_GebName(const GebaeudeINST* g) {
  const GebaeudePROT* p = sv_GebProt(g);
  return p ? p->name : "";
}
inline int sv_ObjKind(const ObjekteINST* o) {
  const ObjektePROT* p = sv_ObjProt(o);
  return p ? p->kind : -1;
}
inline const char* sv_ObjName(const ObjekteINST* o) {
  const ObjektePROT* p = sv_ObjProt(o);
  return p ? p->name : "";
}

// Calls f for every object from the first one of a list on, with all their
// sub-objects: depth first, siblings after children.
template <class F>
void sv_ForObjects(gm_handle first, F&& f) {
  std::vector<gm_handle> open;
  if (first) open.push_back(first);
  for (int guard = 0; !open.empty() && guard < GM_MAX_OBJEKTE; ++guard) {
    ObjekteINST* o = gm_Obj(open.back());
    open.pop_back();
    if (!o) continue;
    if (o->next) open.push_back(gm_handle{o->next});
    if (o->first_child) open.push_back(gm_handle{o->first_child});
    f(o);
  }
}
