// The scores of the dynasty heads over a full person table (768 persons, 8
// heads, 256 buildings with fittings and stock) against a baseline of as
// many raw favour reads plus the 8 heads' wealth sums, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "amt.h"
#include "gm.h"
#include "gm_bench_model.h"
#include "m_alloc.h"


// Builds a synthetic town in memory, then times the score calculation beside cheaper reads of the
// same tables. The model opens on zero-filled prototype files, so SetupProts has to supply kinds
// and values before BuildModel allocates buildings and objects from them. BuildModel leaves its
// result in the global gm_ tables, and main finds the heads again by their playermode before it
// times both sides in each run.
static const int kRuns = 15;
static const int kKoepfe = 8;

// Prototypes 1..8: kind 2 (residences) for 1..4, kind 8 (workshops) for 5..8,
// each with a room, four fittings (two of category 4) and a storage.
static void SetupProts() {
  lpObjektePROT[20].kind = 2;   // room
  lpObjektePROT[42].kind = 40;  // storage
  lpObjektePROT[399].kind = 9;  // money
  for (int f = 0; f < 4; ++f) lpObjektePROT[200 + f].kind = 33;
  for (int w = 0; w < 8; ++w) {
    lpObjektePROT[320 + w].kind = 23;
    lpObjektePROT[320 + w].preis = 3 + w;
  }
  for (int p = 1; p <= 8; ++p) {
    GebaeudePROT& g = lpGebaeudePROT[p];
    g.kind = p <= 4 ? 2 : 8;
    g.basiswert = p;
    const uint16_t slots[6] = {20, 200, 201, 202, 203, 0};
    for (int s = 0; s < 6; ++s) g.slots[s] = slots[s];
    // Counts the room 20 and the fittings 200 to 203; the sixth slot stays zero, so this has to
    // change along with the list above.
    g.slots_used = 5;
    g.ausstattung_kat[1] = 4;
    g.ausstattung_wert[1] = 5;
    g.ausstattung_kat[2] = 4;
    g.ausstattung_wert[2] = 3;
    g.ausstattung_kat[3] = 1;
    g.ausstattung_wert[3] = 10;
  }
}

// Returns false at the first failed allocation. Persons get their slots and ids before buildings
// name them as holders, and the money comes last, stored under the heads' ids. Each building
// brings 14 objects (room, four fittings, storage, eight goods), so 256 buildings and 8 sums of
// money ask for 3592.
static bool BuildModel() {
  gm_Staedte[0].waehrung = 399;
  gm_AktStadt = 0;
  for (Spieler& p : gm_Spieler) {
    p = Spieler{};
    p.slot = GM_FREE_SLOT;
    p.id = -1;
  }
  gm_IdCounter = 1000;
  amt_InitAemter();
  // Persons: the heads spread over the table, the others of kinds 0 to 4.
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler& p = gm_Spieler[s];
    p.slot = (uint16_t)s;
    p.id = gm_IdCounter++;
    p.vitalitaet = 100;
    // The test picks slots 7, 103, 199 and so on up to 679, eight in 768, and deals them kinds 5,
    // 6 and 7 in turn: slot 103 gets 5 + 1 = 6.
    p.playermode = (uint8_t)(s % 96 == 7 ? 5 + (s / 96) % 3 : s % 5);
    p.konfession = (uint8_t)(s % 2);
    p.geschlecht = (uint8_t)(s % 3 == 0);
    p.stand = (uint8_t)(1 + s % 5);
    p.amtsart = (uint8_t)(s % 7 == 0 ? 1 + s % 27 : 0);
    for (int t = 0; t < 5; ++t) p.talente[t] = (uint8_t)((s * 7 + t * 13) % 200);
    for (int32_t& v : p.verwandte) v = -1;
  }
  // The remainder lies in 0 to 254, so the favours run from -127 to 127 and fit an int8_t; a = 1,
  // b = 2 gives 65 - 127 = -62.
  for (int a = 0; a < GM_MAX_SPIELER; ++a)
    for (int b = 0; b < GM_MAX_SPIELER; ++b) gm_Gunst[a][b] = (int8_t)((a * 31 + b * 17) % 255 - 127);
  // Buildings: the heads own 16 each, the rest belong to ordinary persons.
  std::vector<int> koepfe;
  for (int s = 0; s < GM_MAX_SPIELER; ++s)
    if (gm_Spieler[s].playermode >= 5 && gm_Spieler[s].playermode <= 7) koepfe.push_back(s);
  // The loop below reads koepfe[i / 16] up to index 7, so a different table size or spacing must
  // stop here.
  if ((int)koepfe.size() != kKoepfe) return false;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const int halter = i < 16 * kKoepfe ? koepfe[i / 16] : 4 + 5 * (i % 150);
    GebaeudeINST* g = gm_AllocGebaeude(1 + i % 8, (uint16_t)halter);
    if (!g) return false;
    ObjekteINST* raum = gm_AllocObjekt(g->id, 20, 1);
    if (!raum) return false;
    for (int f = 0; f < 4; ++f)
      if (!gm_AllocObjekt(raum->id, 200 + f, 1)) return false;
    ObjekteINST* lager = gm_AllocObjekt(raum->id, 42, 1);
    if (!lager) return false;
    for (int w = 0; w < 8; ++w)
      if (!gm_AllocObjekt(lager->id, 320 + w, 5 + w)) return false;
    Spieler& p = gm_Spieler[halter];
    // A holder's first building of kind 2 becomes the home; later ones don't replace it, and
    // workshops are passed over.
    if (!p.wohnsitz && lpGebaeudePROT[g->prot].kind == 2) p.wohnsitz = gm_GebHandle(g);
    if (i % 3 == 0) gm_Spieler[(i * 5 + 1) % GM_MAX_SPIELER].arbeitsplatz = gm_GebHandle(g);
  }
  for (int k : koepfe)
    if (!gm_AllocObjekt(gm_Spieler[k].id, 399, 10000 + 1000 * k)) return false;
  return true;
}

int main() {
  m_init(64);
  if (!gm_bench::OpenEmptyModel("econ_bench")) return 1;
  SetupProts();
  if (!BuildModel()) {
    fprintf(stderr, "econ_bench: building the model failed\n");
    return 1;
  }
  std::vector<int> koepfe;
  for (int s = 0; s < GM_MAX_SPIELER; ++s)
    if (gm_Spieler[s].playermode >= 5 && gm_Spieler[s].playermode <= 7) koepfe.push_back(s);

  long check = 0;
  std::vector<double> t_wertung, t_basis, ratio;
  for (int r = 0; r < kRuns; ++r) {
    double t0 = gm_bench::Now();
    int n = 0;
    gm_Wertung rows[8];
    gm_CalcSpielerWertung(&n, rows);
    check += n + rows[0].punkte;
    double t1 = gm_bench::Now();
    long basis = 0;
    // Cycling through the heads spreads the reads over eight rows of the favour table.
    for (int b = 0; b < GM_MAX_SPIELER; ++b) basis += gm_GetGunst(koepfe[b % kKoepfe], b);
    for (int k : koepfe) basis += gm_GetVermoegen(k);
    check += basis & 1;
    double t2 = gm_bench::Now();
    t_wertung.push_back(t1 - t0);
    t_basis.push_back(t2 - t1);
    // The ratio is taken within each run, so a slow phase of the machine weighs on both sides of
    // it.
    ratio.push_back((t1 - t0) / (t2 - t1));
  }
  printf("model: %d persons, %d heads, %d objects\n", gm_PlayerCount ? gm_PlayerCount : GM_MAX_SPIELER,
         (int)koepfe.size(), gm_ObjectCount);
  printf("gm_CalcSpielerWertung (%d runs): %.3f ms; %d raw favour reads + %d wealth sums: %.3f ms; "
         "median ratio %.2f (goal at most 4)\n",
         kRuns, gm_bench::Median(t_wertung) * 1e3, GM_MAX_SPIELER, kKoepfe, gm_bench::Median(t_basis) * 1e3, gm_bench::Median(ratio));
  // Using check in the output keeps the compiler from dropping the timed work as unused.
  if (check == 42) printf(" ");
  gm_Close();
  m_shutdown();
  return 0;
}
