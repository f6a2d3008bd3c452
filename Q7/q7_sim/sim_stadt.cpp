// The town as a whole: the district grid, the round's statistics, the
// population and the town report. The statistics are worked out on the
// simulating machine and published by type 65; every machine applies them.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ch_rnd.h"
#include "cm.h"
#include "gm.h"
#include "sim_intern.h"
#ifndef ZARNE_HOST
#include "ch_walk.h"
#include "d3sm.h"
#endif

namespace {

// Population weights of the building kinds; 0 and 27 weigh nothing.
constexpr uint16_t kGewicht[SIM_GEB_KINDS] = {0,  100, 10, 5,  25, 10, 10, 20, 20, 20, 30, 30, 30, 30,
                                              30, 15,  30, 5,  30, 20, 30, 30, 20, 10, 10, 10, 10, 0};

sim_StadtSim Reset() {
  sim_StadtSim s{};
  s.generator.enabled = -1;
  std::memcpy(s.gewicht, kGewicht, sizeof kGewicht);
  return s;
}
// A program starts with the reset town.
sim_StadtSim g_stadt = Reset();

constexpr float kAenderung = 0.0007336182f;  // population change per minute and inhabitant missing
constexpr float kDrittel = 0.33333334f;

// The building kinds an errand may lead to, drawn by ch_rnd(4) x 5 + ch_rnd(5).
constexpr uint8_t kZielKinds[20] = {1, 2, 5, 7, 10, 6, 4, 19, 22, 9, 15, 23, 25, 26, 24, 8, 14, 18, 20, 21};
// Taxes (laws 16..25) and the satisfaction laws (8..14).
constexpr float kSteuerGewicht[10] = {0.06f, 0.05f, 0.08f, 0.04f, 0.13f, 0.10f, 0.13f, 0.12f, 0.14f, 0.15f};
constexpr float kGesetzGewicht[7] = {0.3f, 0.25f, 0.12f, 0.1f, 0.05f, 0.08f, 0.1f};

bool Used(const Spieler& p) { return p.slot != GM_FREE_SLOT; }
bool Alive(const Spieler& p) { return Used(p) && p.vitalitaet != 0 && p.playermode != 15; }

const GebaeudePROT* Prot(const GebaeudeINST& g) {
  return lpGebaeudePROT && g.prot > 0 && g.prot < GM_MAX_GEB_PROT ? &lpGebaeudePROT[g.prot] : nullptr;
}
bool Owned(const GebaeudeINST& g) { return g.possessor != GM_FREE_SLOT; }
// Kinds that are not counted in the districts' crime and population spread.
bool Abseits(int kind) { return kind == 11 || kind == 12 || kind == 13 || kind == 16; }

// A law's value (index in its nine ints; 6 the current one); 0 without laws.
int32_t Law(int law, int index) {
  int32_t r[9] = {};
  if (!gm_Svc.gs_GetGesetz || !gm_Svc.gs_GetGesetz(law, r)) return 0;
  return r[index];
}

// Division where an empty town (no citizens, no levels) counts 0.
float Quot(float a, float b) { return b != 0.0f ? a / b : 0.0f; }

bool InGrid(int x, int y) { return x >= 0 && y >= 0 && x < SIM_DISTRICTS && y < SIM_DISTRICTS; }

// The district of a building with a 3D object on the walk map.
bool GebDistrict(const GebaeudeINST* g, int* x, int* y) {
  if (!g || !g->d3obj || !gm_Svc.d3_GetObjectPosition) return false;
  gm_Vec3 pos{};
  if (!gm_Svc.d3_GetObjectPosition(g->d3obj, &pos)) return false;
  return sim_GetDistrict(&pos, x, y) != 0;
}

// Adds a weight to the cell and to the neighbourhood weights of its 3 x 3
// neighbourhood inside the grid (itself included).
void Crime(int x, int y, int weight) {
  g_stadt.district[x][y].krimi = static_cast<int16_t>(g_stadt.district[x][y].krimi + weight);
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      if (InGrid(x + dx, y + dy)) {
        sim_District& d = g_stadt.district[x + dx][y + dy];
        d.umfeld_krimi = static_cast<int16_t>(d.umfeld_krimi + weight);
      }
}

float Avg4(int field) {
  float s = 0.0f;
  for (int i = SIM_HISTORY - 4; i < SIM_HISTORY; ++i) {
    const sim_HistoryEntry& e = g_stadt.history[i];
    s += field == 0 ? e.obdachlos : field == 1 ? e.arbeitslos : field == 2 ? e.kriminal : e.stimmung;
  }
  return s * 0.25f;
}

void Format(char* out, int size, intptr_t text, std::initializer_list<int32_t> args) {
  if (size > 0) out[0] = 0;
  const int32_t* a = args.begin();
  if (gm_Svc.io_TextToString) gm_Svc.io_TextToString(out, size, text, static_cast<int>(args.size()), a);
}

void TellPlayers(const char* text, int flags) {
  if (!gm_Svc.he_MessageBox || !text[0]) return;
  for (const Spieler& p : gm_Spieler)
    if (Used(p) && p.playermode == 6) gm_Svc.he_MessageBox(p.id, -1, text, flags, "_EVENTBUTTONS", nullptr);
}

void Stadtbericht() {
  const float h = Avg4(0), u = Avg4(1), c = Avg4(2), m = Avg4(3);
  const float s = g_stadt.statistik.gesetze;
  const int32_t th = h <= 0.15f ? 6183 : 6187, tu = u <= 0.15f ? 6184 : 6188;
  const int32_t ts = s >= 0.0f ? 6185 : 6189, tc = c <= 0.15f ? 6186 : 6190;
  char text[1024];
  if (m > 0.55f) {
    Format(text, sizeof text, 6179, {th, tu, ts, tc, 6180});
    TellPlayers(text, 1);
  } else if (m < 0.45f) {
    Format(text, sizeof text, 6181, {th, tu, ts, tc, 6182});
    TellPlayers(text, 1);
  }
  const int id = sim_ProblemText(h, u, s, c);
  if (id > 0) {
    char a[512], b[512];
    Format(a, sizeof a, id, {});
    Format(b, sizeof b, id + 1, {});
    std::snprintf(text, sizeof text, "%s%s", a, b);
    TellPlayers(text, 0);
  }
}

#ifndef ZARNE_HOST
tp_supermap* TownWalkMap() { return ch_WalkGrid(0); }
#endif

}  // namespace

#ifndef ZARNE_HOST
tp_supermap* (*sim_WalkMap)(void) = TownWalkMap;
#else
tp_supermap* (*sim_WalkMap)(void) = nullptr;  // the host has no walk map
#endif

sim_StadtSim* sim_GetStadtSim(void) { return &g_stadt; }

void sim_InitStadt(void) { g_stadt = Reset(); }

// ---- districts -------------------------------------------------------------------

int sim_GetDistrict(const gm_Vec3* pos, int* x, int* y) {
#ifndef ZARNE_HOST
  tp_supermap* map = sim_WalkMap ? sim_WalkMap() : nullptr;
  if (!pos || !map || map->n < SIM_DISTRICTS) return 0;
  const tp_vec v{pos->x, pos->y, pos->z};
  int c = 0, r = 0;
  if (!d3sm_3D2SuperMap(map, &v, &c, &r, nullptr) || c < 0 || r < 0 || c >= map->n || r >= map->n) return 0;
  const int side = map->n / SIM_DISTRICTS;
  if (c / side >= SIM_DISTRICTS || r / side >= SIM_DISTRICTS) return 0;
  if (x) *x = c / side;
  if (y) *y = r / side;
  return 1;
#else
  (void)pos, (void)x, (void)y;
  return 0;
#endif
}

void sim_CalcDistrictValues(void) {
  int64_t summe[SIM_DISTRICTS][SIM_DISTRICTS] = {};
  for (auto& row : g_stadt.district)
    for (sim_District& d : row) d.gebaeude = 0;
  if (!lpGebaeudeINST) return;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    int x = 0, y = 0;
    if (!g.prot || !GebDistrict(&g, &x, &y)) continue;
    sim_District& d = g_stadt.district[x][y];
    if (d.gebaeude < 255) ++d.gebaeude;
    summe[x][y] += gm_CalcGebaeudeWert(&g, g.zustand);  // at its condition, as in the wealth
  }
  for (int x = 0; x < SIM_DISTRICTS; ++x)
    for (int y = 0; y < SIM_DISTRICTS; ++y) {
      sim_District& d = g_stadt.district[x][y];
      d.wert = d.gebaeude ? static_cast<int32_t>(summe[x][y] / d.gebaeude) : 0;
    }
}

void sim_AddDistrictCrime(int32_t geb_id, int law, int* x, int* y) {
  int dx = ch_rnd(SIM_DISTRICTS), dy = ch_rnd(SIM_DISTRICTS);
  int gx = 0, gy = 0;
  if (GebDistrict(gm_GetGebaeudeByID(geb_id), &gx, &gy)) dx = gx, dy = gy;
  Crime(dx, dy, Law(law, 3));
  if (x) *x = dx;
  if (y) *y = dy;
}

void sim_SubDistrictCrime(int32_t geb_id, int law) {
  int x = 0, y = 0;
  // A crime without a district of its own was spread on a drawn one, which
  // is not known any more: nothing to take off.
  if (GebDistrict(gm_GetGebaeudeByID(geb_id), &x, &y)) Crime(x, y, -Law(law, 3));
}

int sim_GetRandomDistrictPos(int x, int y, gm_Vec3* out) {
#ifndef ZARNE_HOST
  tp_supermap* map = sim_WalkMap ? sim_WalkMap() : nullptr;
  if (!out || !map || map->n < SIM_DISTRICTS || !InGrid(x, y)) return 0;
  const int side = map->n / SIM_DISTRICTS;
  const int c = x * side + ch_rnd(static_cast<uint32_t>(side));
  const int r = y * side + ch_rnd(static_cast<uint32_t>(side));
  tp_vec v{};
  if (!d3sm_SuperMap23D(map, c, r, &v)) return 0;
  *out = {v.x, v.y, v.z};
  return 1;
#else
  (void)x, (void)y, (void)out;
  return 0;
#endif
}

int32_t sim_GetRandomZiel(const Spieler* p) {
  if (!p || !Used(*p) || !lpGebaeudeINST) return -1;
  int32_t ids[16];
  int n = 0;
  for (gm_handle h : {p->arbeitsplatz, p->wohnsitz}) {
    const GebaeudeINST* g = gm_Geb(h);
    if (g && g->prot && g->d3obj) ids[n++] = g->id;
  }
  for (int t = 0; t < 32 && n < 16; ++t) {
    const int a = ch_rnd(4), b = ch_rnd(5);
    const int kind = kZielKinds[a * 5 + b];
    int genommen = 0;
    for (int i = 0; i < GM_MAX_GEBAEUDE && genommen < 3 && n < 16; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      if (!g.prot || sim_GebKind(g.prot) != kind) continue;
      if (ch_rnd(4) < 3) ids[n++] = g.id, ++genommen;
    }
  }
  return n ? ids[ch_rnd(static_cast<uint32_t>(n))] : -1;
}

// ---- capacities and statistics -------------------------------------------------

void sim_CalcKapazitaeten(void) {
  for (float& k : g_stadt.kapazitaet) k = 0.0f;
  if (lpGebaeudeINST)
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      const GebaeudePROT* p = Prot(g);
      if (!p || p->kind < 1 || p->kind >= SIM_GEB_KINDS) continue;
      const int k = p->kind;
      const float l = static_cast<float>(p->stufe);
      float add;
      if (k == 3) {
        add = l * 1.5f;
      } else {
        add = (k == 7 || k == 15 || k == 19 || k >= 23) ? l * 3.0f - 1.0f : 2.0f * l - 1.0f;
        if (!Owned(g)) add *= 0.5f;
      }
      g_stadt.kapazitaet[k] += add;
    }
  g_stadt.wohnen = g_stadt.gewicht[1] * g_stadt.kapazitaet[1] + g_stadt.gewicht[2] * g_stadt.kapazitaet[2];
  g_stadt.industrie = 0.0f;
  for (int k = 3; k < SIM_GEB_KINDS; ++k) g_stadt.industrie += g_stadt.gewicht[k] * g_stadt.kapazitaet[k];
}

float sim_CalcSteuersatz(int32_t* werte10) {
  float s = 0.0f;
  for (int i = 0; i < 10; ++i) {
    const int32_t v = Law(16 + i, 6);
    if (werte10) werte10[i] = v;
    s += static_cast<float>(v) * kSteuerGewicht[i];
  }
  return s;
}

float sim_CalcSicherheit(void) {
  return (1.0f - static_cast<float>(Law(0, 6))) * 0.25f + (4.0f - static_cast<float>(Law(1, 6))) * 0.25f * 0.75f;
}

float sim_CalcGesetzZufriedenheit(void) {
  float s = 0.0f, last = 0.0f;
  for (int i = 0; i < 7; ++i) {
    const int32_t law = 8 + i;
    const float spanne = static_cast<float>(Law(law, 2) - Law(law, 1));
    // A law without a range burdens nobody.
    const float anteil = Quot(static_cast<float>(Law(law, 6) - Law(law, 1)), spanne);
    last = (1.0f - anteil) * kGesetzGewicht[i];
    s += last;
  }
  return s + last;  // law 14 counts twice
}

float sim_CalcAvgGebLevel(void) {
  float stufe = 0.0f, max = 0.0f;
  if (lpGebaeudeINST)
    for (int i = 1; i <= 27; ++i)
      if (const GebaeudePROT* p = Prot(lpGebaeudeINST[i])) stufe += p->stufe, max += p->max_stufe;
  return Quot(stufe, max);
}

void sim_CalcStatistikWerte(sim_StadtStatistik* out) {
  if (!out) return;
  *out = sim_StadtStatistik{};
  for (auto& row : g_stadt.district)
    for (sim_District& d : row) d.druck = d.referenz = d.anteil = 0.0f;

  // 1. crimes spread over their districts
  if (gm_Svc.gs_GetAktiveStraftat)
    for (int i = 0; i < 512; ++i) {
      int32_t geb_id = -1;
      int law = 0, schwere = 0;
      if (!gm_Svc.gs_GetAktiveStraftat(i, &geb_id, &law, &schwere)) continue;
      const GebaeudeINST* g = gm_GetGebaeudeByID(geb_id);
      int x = 0, y = 0;
      if (!g || Abseits(sim_GebKind(g->prot)) || !GebDistrict(g, &x, &y)) continue;
      const float w = Quot(static_cast<float>(schwere), static_cast<float>(Law(law, 4))) * static_cast<float>(Law(law, 3));
      g_stadt.district[x][y].druck += w * 0.5f;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          if (InGrid(x + dx, y + dy)) {
            g_stadt.district[x + dx][y + dy].druck += w * 0.5f;
            g_stadt.district[x + dx][y + dy].referenz += w;
          }
    }

  // 2. citizens
  int n = 0, beschaeftigt = 0, behaust = 0;
  for (const Spieler& p : gm_Spieler) {
    if (!Used(p) || p.playermode > 1) continue;
    ++n;
    if (gm_Geb(p.arbeitsplatz)) ++beschaeftigt;
    if (const GebaeudeINST* w = gm_Geb(p.wohnsitz)) {
      ++behaust;
      int x = 0, y = 0;
      if (!Abseits(sim_GebKind(w->prot)) && GebDistrict(w, &x, &y)) g_stadt.district[x][y].anteil += 1.0f;
    }
  }

  // 3. buildings
  int64_t wohn = 0, einw = 0, arb = 0;
  float stufe = 0.0f, max_stufe = 0.0f, e_stufe = 0.0f, e_max = 0.0f;
  if (lpGebaeudeINST)
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      const GebaeudePROT* p = Prot(g);
      if (!p || g.prot >= SIM_KAPAZITAET_PROTS || !Owned(g)) continue;
      const sim_GebKapazitaet& k = sim_Kapazitaet[g.prot];
      wohn += k.wohnplaetze, einw += k.einwohner, arb += k.arbeiter;
      if (k.einwohner) e_stufe += p->stufe, e_max += p->max_stufe;
      if (k.stufe) stufe += p->stufe, max_stufe += p->max_stufe;
    }
  const int64_t minimum = 2 * sim_Kapazitaet[1].wohnplaetze;
  if (wohn < minimum) wohn = minimum;

  // 4. values; a town without citizens or levels counts 0 where it would divide by them
  const float fn = static_cast<float>(n);
  out->buerger = n;
  out->arbeiter = static_cast<int32_t>(arb);
  out->wohnplaetze = static_cast<int32_t>(wohn);
  out->moeglich = (fn / static_cast<float>(wohn)) * (Quot(stufe, max_stufe) * Quot(e_stufe, e_max) + 0.5f) *
                  static_cast<float>(einw);
  out->gesetze = sim_CalcGesetzZufriedenheit();
  out->obdachlos = n ? 1.0f - static_cast<float>(behaust) / fn : 0.0f;
  out->arbeitslos = n ? 1.0f - static_cast<float>(beschaeftigt) / fn : 0.0f;

  // 5. crime
  float summe = 0.0f;
  for (auto& row : g_stadt.district)
    for (sim_District& d : row) {
      if (d.referenz < 1.0f) d.referenz = 1.0f;
      d.anteil = Quot(d.anteil, 2.0f * fn);
      summe += d.druck / d.referenz * d.anteil;
    }
  out->kriminal = (1.0f - (0.7f * sim_CalcSteuersatz(nullptr) + 0.3f * sim_CalcSicherheit())) * summe;

  // 6. mood
  const float a = 1.0f - out->kriminal, b = out->gesetze, c = 1.0f - out->arbeitslos, d = 1.0f - out->obdachlos;
  out->stimmung = ((a + b + c + d) * 0.25f + 2.0f * a * b * c * d) * kDrittel;
}

// ---- publishing and applying ---------------------------------------------------

void sim_PackStadtStatistik(const sim_StadtStatistik& s, float aenderung, const GameTime& t, uint8_t* out) {
  std::memset(out, 0, CM_STADTSTATISTIK_BYTES);
  auto put = [&](int off, const void* v, size_t n) { std::memcpy(out + off, v, n); };
  put(0, &s.gesetze, 4);
  put(4, &s.arbeitslos, 4);
  put(8, &s.kriminal, 4);
  put(12, &s.obdachlos, 4);
  put(16, &s.buerger, 4);
  put(20, &s.moeglich, 4);
  put(24, &s.einwohner, 4);
  put(28, &s.arbeiter, 4);
  put(32, &s.wohnplaetze, 4);
  put(36, &s.stimmung, 4);
  put(40, &aenderung, 4);
  put(44, &t.round, 4);
  put(48, &t.hour, 2);
  put(50, &t.minute, 4);
  put(54, &t.second, 4);
}

void sim_CalcStadtStatistik(void) {
  // Worked out here, stored by type 65's executor on every machine alike
  // (this machine too), so no machine's town changes outside a command.
  sim_StadtStatistik s{};
  sim_CalcStatistikWerte(&s);
  float moeglich = g_stadt.moeglich, einwohner = g_stadt.einwohner;
  if (einwohner == 0.0f) {  // a new town
    moeglich = s.moeglich;
    einwohner = moeglich * 0.95f;
  } else {
    moeglich += (s.moeglich - moeglich) * 0.5f;
  }
  s.moeglich = moeglich;
  s.einwohner = einwohner;
  uint8_t rec[CM_STADTSTATISTIK_BYTES];
  sim_PackStadtStatistik(s, (moeglich - einwohner) * kAenderung, gm_CurrentTime, rec);
  cm_RequestSetStadtStatistik(rec);
}

void sim_SetStadtStatistik(const uint8_t* rec) {
  if (!rec) return;
  // The round's history entry, of the statistics these replace: taken here,
  // at one place of the command stream on every machine, not at each
  // machine's own round end, which game ticks reach at different times.
  // A new town, with no population yet, has no entry to keep.
  if (g_stadt.einwohner != 0.0f) sim_RundenStatistik();
  auto get = [&](int off, void* v, size_t n) { std::memcpy(v, rec + off, n); };
  sim_StadtStatistik& s = g_stadt.statistik;
  get(0, &s.gesetze, 4);
  get(4, &s.arbeitslos, 4);
  get(8, &s.kriminal, 4);
  get(12, &s.obdachlos, 4);
  get(16, &s.buerger, 4);
  get(28, &s.arbeiter, 4);
  get(32, &s.wohnplaetze, 4);
  get(36, &s.stimmung, 4);
  get(20, &g_stadt.moeglich, 4);
  get(24, &g_stadt.einwohner, 4);
  // Values 5 and 6 of the record follow the published populations on every
  // machine, not on the publishing one alone.
  s.moeglich = g_stadt.moeglich;
  s.einwohner = g_stadt.einwohner;
  get(40, &g_stadt.aenderung, 4);
  get(44, &g_stadt.letzter.round, 4);
  get(48, &g_stadt.letzter.hour, 2);
  get(50, &g_stadt.letzter.minute, 4);
  get(54, &g_stadt.letzter.second, 4);

  // the town averages over the living persons
  int64_t talent[5] = {}, stand = 0, n = 0;
  for (const Spieler& p : gm_Spieler) {
    if (!Alive(p) || p.playermode >= 10) continue;
    ++n;
    for (int i = 0; i < 5; ++i) talent[i] += p.talente[i];
    stand += p.stand;
  }
  for (int i = 0; i < 5; ++i) g_stadt.talent[i] = static_cast<uint8_t>(n ? talent[i] / n : 0);
  g_stadt.sozial = static_cast<uint8_t>(n ? 5 * stand / n : 0);

  const int32_t runde = gm_CurrentTime.round;
  if (runde >= 8 && runde % 4 == 0) Stadtbericht();
}

int sim_ProblemText(float h, float u, float s, float c) {
  // The largest of h, u, c and 1 - s names the problem, the first of them on
  // a tie, and its value is the level (the comparison chain it replaces
  // ended with the smallest value as the level while naming a larger one).
  const float werte[4] = {h, u, 1.0f - s, c};  // by category
  constexpr int kOrder[4] = {0, 1, 3, 2};
  int kat = 0;
  for (int i : kOrder)
    if (werte[i] > werte[kat]) kat = i;
  const float level = werte[kat];
  if (!(level > 0.2f)) return 0;
  const int basis = 6155 + 6 * kat;
  return level < 0.3f ? basis : level < 0.5f ? basis + 2 : basis + 4;
}

float sim_GetStadtStatistik(sim_StadtStatistik* out) {
  if (!out) return 0.0f;
  *out = g_stadt.statistik;
  out->einwohner = g_stadt.einwohner;
  return out->stimmung;
}

void sim_RundenStatistik(void) {
  std::memmove(&g_stadt.history[0], &g_stadt.history[1], sizeof(sim_HistoryEntry) * (SIM_HISTORY - 1));
  sim_HistoryEntry& e = g_stadt.history[SIM_HISTORY - 1];
  e.arbeitslos = g_stadt.statistik.arbeitslos;
  e.kriminal = g_stadt.statistik.kriminal;
  e.obdachlos = g_stadt.statistik.obdachlos;
  e.stimmung = g_stadt.statistik.stimmung;
  e.einwohner = static_cast<int32_t>(g_stadt.einwohner);
}

void sim_UpdateEinwohner(void) {
  const int minuten = gm_MinutesBetween(&g_stadt.letzter, &gm_CurrentTime);
  if (minuten == 0) {
    g_stadt.letzter = gm_CurrentTime;
    return;
  }
  // At night the minutes gather and are added at 7 o'clock.
  if (g_stadt.moeglich == 0.0f || gm_CurrentTime.hour < 7 || gm_CurrentTime.hour > 20) return;
  g_stadt.einwohner += static_cast<float>(minuten) * g_stadt.aenderung;
  const float boden = g_stadt.moeglich * 0.25f;
  if (g_stadt.einwohner < boden) g_stadt.einwohner = boden;
  g_stadt.letzter = gm_CurrentTime;
}

int sim_GetAvgTalent(int index) { return index >= 0 && index <= 4 ? g_stadt.talent[index] : 126; }

float sim_GetStadtWert(void) { return g_stadt.einwohner; }

// ---- the developer's statistics form -------------------------------------------

namespace {
int g_form = -1;
GameTime g_gezeigt{};

void Zeile(const char* text) {
  if (gm_Svc.io_Text) gm_Svc.io_Text(reinterpret_cast<intptr_t>(text), 0, nullptr);
}

void ZeigeStatistik() {
  if (!gm_Svc.d2_SetForm || !gm_Svc.d2_SetForm(g_form, 0)) return;
  char t[128];
  std::snprintf(t, sizeof t, "$AMögliche Einwohnerzahl: %3.1f$N", static_cast<double>(g_stadt.moeglich));
  Zeile(t);
  std::snprintf(t, sizeof t, "Tatsächliche Einwohnerzahl: %3.1f$N", static_cast<double>(g_stadt.einwohner));
  Zeile(t);
  std::snprintf(t, sizeof t, "Geb Ratio: %3.3f$N", static_cast<double>(Quot(g_stadt.wohnen, g_stadt.industrie)));
  Zeile(t);
  std::snprintf(t, sizeof t, "Residential: %3.3f", static_cast<double>(g_stadt.wohnen));
  Zeile(t);
  std::snprintf(t, sizeof t, " // Industry: %3.3f$N", static_cast<double>(g_stadt.industrie));
  Zeile(t);
  for (int k = 1; k < SIM_GEB_KINDS; ++k) {
    std::snprintf(t, sizeof t, "%i: %3.3f$N", k, static_cast<double>(g_stadt.kapazitaet[k]));
    Zeile(t);
  }
  g_gezeigt = gm_CurrentTime;
}
}  // namespace

// The form is not a loop of its own here: the developer key's frame calls
// this again while the form is open, and it refreshes once 3 game minutes
// have passed. A closed form ends it.
void sim_ShowStatistik(void) {
  if (g_form >= 0 && gm_Svc.d2_GetFormWin && gm_Svc.d2_GetFormWin(g_form, 0) < 0) g_form = -1;  // closed
  if (g_form < 0) {
    if (!gm_Svc.d2_LoadForm) return;
    g_form = gm_Svc.d2_LoadForm(0, 0, "misc\\statistics");
    if (g_form < 0) return;
    if (gm_Svc.d2_CenterForm) gm_Svc.d2_CenterForm(g_form);
    ZeigeStatistik();
    return;
  }
  if (gm_MinutesBetween(&g_gezeigt, &gm_CurrentTime) >= 3) ZeigeStatistik();
}
