// The object searches and the lookup by id over a full object table (256
// buildings, each with four rooms holding a storage of goods) against plain
// linear scans of the same table, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gm.h"
#include "gm_bench_model.h"
#include "m_alloc.h"


static const int kRounds = 5;
static const int kRaeume = 4;
static const int kWaren = 18;         // goods per storage
static const int kWarenProts = 20;    // goods prototypes 320..339
static const int kIdLookups = 4000;
static const int kIdRounds = 7;

template <typename F>
static double Best(F f, long* check) {
  double best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    double t0 = gm_bench::Now();
    *check = f();
    best = std::min(best, gm_bench::Now() - t0);
  }
  return best;
}

// Buildings are set up by hand: only the objects are measured here.
static bool BuildTable(std::vector<GebaeudeINST*>& haeuser) {
  for (Spieler& p : gm_Spieler) {
    p = Spieler{};
    p.slot = GM_FREE_SLOT;
    p.id = -1;
  }
  gm_IdCounter = 1000;
  lpObjektePROT[2].kind = 2;
  lpObjektePROT[42].kind = 40;
  for (int w = 0; w < kWarenProts; ++w) lpObjektePROT[320 + w].kind = 23;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    g.prot = 1;
    g.id = gm_IdCounter++;
    g.owner = g.possessor = GM_FREE_SLOT;
    haeuser.push_back(&g);
  }
  int n = 0;
  for (GebaeudeINST* g : haeuser) {
    for (int r = 0; r < kRaeume; ++r) {
      ObjekteINST* raum = gm_AllocObjekt(g->id, 2, 1);
      ObjekteINST* lager = raum ? gm_AllocObjekt(raum->id, 42, 1) : nullptr;
      if (!lager) return false;
      for (int w = 0; w < kWaren; ++w)
        if (!gm_AllocObjekt(lager->id, 320 + (n++ % kWarenProts), 1 + w)) return false;
    }
  }
  // Fill the rest of the table into the first building's first storage.
  ObjekteINST* lager = gm_Obj(gm_Obj(haeuser[0]->inhalt)->first_child);
  while (gm_ObjectCount < GM_MAX_OBJEKTE)
    if (!gm_AllocObjekt(lager->id, 320 + (n++ % kWarenProts), 1)) return false;
  return gm_FindFreeObjektSlot() == nullptr;
}

int main() {
  m_init(64);
  if (!gm_bench::OpenEmptyModel("gm_search_bench")) return 1;
  std::vector<GebaeudeINST*> haeuser;
  double t0 = gm_bench::Now();
  if (!BuildTable(haeuser)) {
    fprintf(stderr, "gm_search_bench: building the table failed at %d objects\n", gm_ObjectCount);
    return 1;
  }
  printf("table: %d objects in %zu buildings, built in %.1f ms\n", gm_ObjectCount, haeuser.size(),
         (gm_bench::Now() - t0) * 1e3);

  const ObjekteINST* tab = lpObjekteINST;
  long a = 0, b = 0;
  bool same = true;

  // 1. Every object of each goods prototype, whole table (code 7).
  double ff7 = Best([] {
    long c = 0;
    for (int w = 0; w < kWarenProts; ++w)
      for (ObjekteINST* o = gm_ff_Objekt(nullptr, 2, 7, 0, 320 + w); o; o = gm_fn_Objekt()) ++c;
    return c;
  }, &a);
  double scan7 = Best([tab] {
    long c = 0;
    for (int w = 0; w < kWarenProts; ++w)
      for (int i = 0; i < GM_MAX_OBJEKTE; ++i) c += tab[i].prot == 320 + w;
    return c;
  }, &b);
  same = same && a == b;
  printf("code 7 by prototype (%d searches, %ld hits): search %.2f ms, scan %.2f ms, ratio %.2f\n",
         kWarenProts, a, ff7 * 1e3, scan7 * 1e3, ff7 / scan7);

  // 2. Everything in each building, deep search (code 6) from its contents,
  //    against a scan of the table for objects with that root.
  double ff6 = Best([&haeuser] {
    long c = 0;
    for (GebaeudeINST* g : haeuser)
      for (ObjekteINST* o = gm_ff_Objekt(gm_Obj(g->inhalt), 2, 6, 5); o; o = gm_fn_Objekt()) ++c;
    return c;
  }, &a);
  double scan6 = Best([tab, &haeuser] {
    long c = 0;
    for (GebaeudeINST* g : haeuser) {
      const int32_t id = g->id;
      for (int i = 0; i < GM_MAX_OBJEKTE; ++i) c += tab[i].prot && tab[i].root == id;
    }
    return c;
  }, &b);
  same = same && a == b;
  printf("code 6 from each building's contents (%zu searches, %ld hits): search %.2f ms, scan %.2f ms, ratio %.3f\n",
         haeuser.size(), a, ff6 * 1e3, scan6 * 1e3, ff6 / scan6);

  // 3. Ids spread over the whole table, then ids no object has: the lookup
  //    and the scan take turns in each round, and the median ratio is shown.
  std::vector<int32_t> ids, fremd;
  for (int k = 0; k < kIdLookups; ++k) {
    ids.push_back(+tab[(long)k * GM_MAX_OBJEKTE / kIdLookups].id);
    fremd.push_back(gm_IdCounter + k);
  }
  auto lookups = [](const std::vector<int32_t>& v) {
    long c = 0;
    for (int32_t id : v) c += gm_GetObjektByID(id) != nullptr;
    return c;
  };
  auto scans = [tab](const std::vector<int32_t>& v) {
    long c = 0;
    for (int32_t id : v)
      for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
        if (tab[i].prot && tab[i].id == id) {
          ++c;
          break;
        }
    return c;
  };
  auto compare = [&](const char* what, const std::vector<int32_t>& v) {
    std::vector<double> t_index, t_scan, ratio;
    for (int r = 0; r < kIdRounds; ++r) {
      double t0 = gm_bench::Now();
      a = lookups(v);
      double t1 = gm_bench::Now();
      b = scans(v);
      double t2 = gm_bench::Now();
      same = same && a == b;
      t_index.push_back(t1 - t0);
      t_scan.push_back(t2 - t1);
      ratio.push_back((t1 - t0) / (t2 - t1));
    }
    printf("gm_GetObjektByID, %s (%d lookups, %ld found, %d rounds): index %.3f ms, scan %.2f ms, "
           "median ratio %.4f (goal at most 0.05)\n",
           what, (int)v.size(), a, kIdRounds, gm_bench::Median(t_index) * 1e3, gm_bench::Median(t_scan) * 1e3, gm_bench::Median(ratio));
  };
  compare("ids in the table", ids);
  compare("unknown ids", fremd);
  if (!same) printf("[results differ!]\n");

  gm_Close();
  m_shutdown();
  return same ? 0 : 1;
}
