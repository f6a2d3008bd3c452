// The object searches over a full object table (256 buildings, each with four
// rooms holding a storage of goods) against plain linear scans of the same
// table, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gm.h"
#include "m_alloc.h"

namespace fs = std::filesystem;

static const int kRounds = 5;
static const int kRaeume = 4;
static const int kWaren = 18;         // goods per storage
static const int kWarenProts = 20;    // goods prototypes 320..339
static const int kIdLookups = 4000;

static double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

template <typename F>
static double Best(F f, long* check) {
  double best = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    double t0 = Now();
    *check = f();
    best = std::min(best, Now() - t0);
  }
  return best;
}

static bool WriteZeros(const fs::path& p, size_t n) {
  std::ofstream f(p, std::ios::binary);
  std::string zero(n, '\0');
  f.write(zero.data(), (std::streamsize)zero.size());
  return (bool)f;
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
  fs::path dir = fs::temp_directory_path() /
                 ("zarne_gm_search_bench." +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  if (!WriteZeros(dir / "A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT) ||
      !WriteZeros(dir / "A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT) ||
      gm_Open((dir.string() + "/").c_str()) != 0) {
    fprintf(stderr, "gm_search_bench: cannot open the model in %s\n", dir.c_str());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  std::vector<GebaeudeINST*> haeuser;
  double t0 = Now();
  if (!BuildTable(haeuser)) {
    fprintf(stderr, "gm_search_bench: building the table failed at %d objects\n", gm_ObjectCount);
    return 1;
  }
  printf("table: %d objects in %zu buildings, built in %.1f ms\n", gm_ObjectCount, haeuser.size(),
         (Now() - t0) * 1e3);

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

  // 3. Ids spread over the whole table.
  std::vector<int32_t> ids;
  for (int k = 0; k < kIdLookups; ++k) ids.push_back(tab[(long)k * GM_MAX_OBJEKTE / kIdLookups].id);
  double byid = Best([&ids] {
    long c = 0;
    for (int32_t id : ids) c += gm_GetObjektByID(id) != nullptr;
    return c;
  }, &a);
  double scanid = Best([tab, &ids] {
    long c = 0;
    for (int32_t id : ids)
      for (int i = 0; i < GM_MAX_OBJEKTE; ++i)
        if (tab[i].prot && tab[i].id == id) {
          ++c;
          break;
        }
    return c;
  }, &b);
  same = same && a == b;
  printf("gm_GetObjektByID (%d lookups): %.2f ms, scan %.2f ms, ratio %.2f\n", kIdLookups, byid * 1e3,
         scanid * 1e3, byid / scanid);
  if (!same) printf("[results differ!]\n");

  gm_Close();
  m_shutdown();
  return same ? 0 : 1;
}
