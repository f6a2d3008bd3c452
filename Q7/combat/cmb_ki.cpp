// The computer side of a combat: roles drawn from the action table, turned
// into orders, and the searches for targets, cells, flags, goods and markers
// that the orders of both sides use. Runs on the master's machine only.
#include <strings.h>

#include <cmath>
#include <cstring>

#include "cmb_intern.h"
#include "cmb_waffen.h"
#include "d3.h"
#include "d3sm.h"
#include "gm.h"
#include "sim.h"

namespace {

// 1 offense, 0 defense, -1 neither leader of the running combat.
int SideOf(const Spieler* leader) {
  if (!leader) return -1;
  if (cmb_Z.offense && cmb_Z.offense->id == leader->id) return 1;
  if (cmb_Z.defense && cmb_Z.defense->id == leader->id) return 0;
  // The ids in the record are the fallback when the leader pointers are unset or name someone
  // else.
  if (cmb_Z.rec) {
    if (cmb_RecGet(cmb_Z.rec, CMB_REC_OFFENSE_LEADER) == leader->id) return 1;
    if (cmb_RecGet(cmb_Z.rec, CMB_REC_DEFENSE_LEADER) == leader->id) return 0;
  }
  return -1;
}

// Fighter i (0..15) of a side's list, null when the slot is empty or the
// person has no fighter record.
cmb_KaempferRec* Listed(int offense, int i) {
  if (!cmb_Z.rec) return nullptr;
  const int32_t id = cmb_RecFighter(cmb_Z.rec, offense, i);
  return id < 0 ? nullptr : cmb_GetKaempfer(id);
}

// Adds up the attack values of a side's listed fighters, leaving out those marked CMB_DOWN or
// CMB_GIFT. A side with nobody left gives 0, which cmb_Situation then divides by.
float Strength(int offense) {
  float sum = 0.0f;
  for (int i = 0; i < CMB_SIDE; ++i) {
    const cmb_KaempferRec* f = Listed(offense, i);
    if (!f || f->p.vitalitaet == CMB_DOWN || f->p.vitalitaet == CMB_GIFT) continue;
    sum += cmb_GetAngriffswert(&f->p);
  }
  return sum;
}

float Distance3(const tp_vec& a, const tp_vec& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Where an object's own origin lies in the world (scene objects sit in groups).
tp_vec WorldPos(const tp_d3object* o) {
  const tp_vec zero{0.0f, 0.0f, 0.0f};
  tp_vec out{};
  d3_LocalPointToWorld(o, &zero, &out);
  return out;
}

// The bounds test must come before the cell is read, because the ring search runs past the grid's
// edges. A missing grid counts as not walkable, so such searches find nothing.
bool Walkable(int x, int y) {
  const tp_supermap* g = cmb_Z.grid;
  if (!g || !g->cells || x < 0 || y < 0 || x >= g->n || y >= g->n) return false;
  const int32_t k = g->cells[y * g->n + x].klass;
  return k != D3SM_BLOCKED && k != D3SM_BORDER;
}

// Scans the diamonds of radius 0..rings-1 around (cx, cy), keeping the first
// cell whose score is strictly better than the kept one. Inner cells would
// score alike in every larger diamond and never replace the kept cell, so
// each radius scans only its outline, row by row, columns in order.
template <class Better>
float RingSearch(const cmb_KaempferRec* f, int cx, int cy, int rings, float start, Better better, int* found,
                 int* ox, int* oy) {
  // Fighters count towards a cell's score up to twice the search's own reach: 10 rings of cells 50
  // wide give a radius of 1000.
  const float radius = static_cast<float>(rings) * cmb_Z.cell_size * 2.0f;
  float best = start;
  int bx = 0, by = 0;
  *found = 0;
  for (int i = 0; i < rings; ++i) {
    for (int y = cy - i; y <= cy + i; ++y) {
      // Columns left and right of the centre that keep the row on the outline. For radius 2 the
      // offsets by row are 0, 1, 2, 1, 0; at 0 both columns coincide and the cell is scored once.
      const int e = i - std::abs(y - cy);
      const int xs[2] = {cx - e, cx + e};
      for (int j = 0; j < (e == 0 ? 1 : 2); ++j) {
        const int x = xs[j];
        if (!Walkable(x, y)) continue;
        const float s = cmb_Zellwert(f, x, y, radius);
        if (better(s, best)) {
          best = s;
          bx = x;
          by = y;
          *found = 1;
        }
      }
    }
  }
  *ox = bx;
  *oy = by;
  return best;
}

// ---- nearest objects of the current universe ----
struct Nearest {
  const cmb_KaempferRec* f;
  tp_vec from;
  int kind;  // 0 escape flag, 1 goods, 2 marker
  tp_d3object* best;
  // Distance already multiplied by the holder weight, so for markers it is a rank and not a
  // length.
  float dist;
  const cmb_KaempferRec* holder;  // the kept marker's holder
};

const cmb_Mark* MarkOf(const tp_d3object* o) {
  for (int i = 0; i < cmb_Z.mark_count && i < CMB_MARKS; ++i)
    if (cmb_Z.marks[i].obj == o) return &cmb_Z.marks[i];
  return nullptr;
}

// Keeps the object with the smallest weighted distance in the Nearest behind arg. It returns 1 for
// rejected objects too; the outcome is read from the struct alone.
int8_t VisitNearest(tp_d3object* o, void* arg) {
  Nearest& n = *static_cast<Nearest*>(arg);
  const cmb_KaempferRec* holder = nullptr;
  float weight = 1.0f;
  switch (n.kind) {
    case 0:
      if (strcasecmp(o->name, "sp_ESCAPE") != 0) return 1;
      break;
    case 1: {
      if (std::strncmp(o->name, "WARE_", 5) != 0) return 1;
      // A display without a good is scenery.
      const ObjekteINST* ware = cmb_WareOf(o);
      if (!ware) return 1;
      // Goods that already belong to the fighter's own leader are no target. A fighter without a
      // leader may pick any good.
      if (n.f->leader && cmb_GetWarenBesitzer(ware) == n.f->leader->slot) return 1;
      break;
    }
    default: {
      if (std::strncmp(o->name, "sp_CONQUER", 10) != 0) return 1;
      const cmb_Mark* m = MarkOf(o);
      holder = m ? m->holder : nullptr;
      // The weights push held markers behind free ones: a free marker 900 away beats an enemy-held
      // one at 100, which counts as 1000. Markers held by the own side count 15 times, the
      // fighter's own 25 times.
      if (holder == n.f) weight = 25.0f;
      else if (holder && cmb_IsFeind(n.f, holder)) weight = 10.0f;
      else if (holder) weight = 15.0f;
      break;
    }
  }
  const float d = Distance3(n.from, WorldPos(o)) * weight;
  if (!n.best || d < n.dist) {
    n.best = o;
    n.dist = d;
    n.holder = holder;
  }
  return 1;
}

tp_d3object* FindNearest(const cmb_KaempferRec* f, int kind, int mask) {
  const tp_d3object* me = f ? cmb_Objekt(f) : nullptr;
  if (!me) return nullptr;
  Nearest n{f, me->pos, kind, nullptr, 0.0f, nullptr};
  d3_VisitObjects(nullptr, nullptr, mask, VisitNearest, &n);
  // When even the weighted search ends at the marker this fighter holds, there is nothing better
  // to go for. Null makes the caller file no conquer order, so the fighter is not sent away from
  // it.
  if (kind == 2 && n.holder == f) return nullptr;
  return n.best;
}

}  // namespace

// Picks the action table row for a leader: the kind of combat and the side choose the block, the
// ratio of own to enemy strength the class within it. Null means the leader has no part in the
// combat or no known kind is flagged, and cmb_SeiteEntscheiden then does nothing.
const float* cmb_Situation(const Spieler* leader) {
  const int offense = SideOf(leader);
  if (offense < 0 || !cmb_Z.rec) return nullptr;
  const uint8_t flags = cmb_Z.rec[CMB_REC_FLAGS];
  int s;
  if (flags & CMBF_AMBUSH) s = 0;
  else if (flags & CMBF_RAID) s = 2;
  else if (flags & CMBF_PATROL) s = 4;
  else return nullptr;
  // Offense uses the even blocks 0, 2 and 4, defense the odd one after each.
  if (!offense) ++s;
  const float o = Strength(1), d = Strength(0);
  // An enemy sum of 0 gives infinity (class 4); both 0 give NaN (class 0).
  const float e = offense ? o / d : d / o;
  // Each bound belongs to the higher class: own strength 3 against 4 is 0.75 and gives class 2,
  // while 3 against 5 is 0.6 and gives class 1.
  int k = 0;
  if (e >= 1.75f) k = 4;
  else if (e >= 1.25f) k = 3;
  else if (e >= 0.75f) k = 2;
  else if (e >= 0.5f) k = 1;
  // Markers held by the offense override the strength ratio for the defender: one lost sets class
  // 1, two or three set class 0, however strong the side still is.
  if (!offense) {
    int lost = 0;
    for (int i = 0; i < cmb_Z.mark_count && i < CMB_MARKS; ++i) {
      const cmb_Mark& m = cmb_Z.marks[i];
      if (m.marker && m.holder && cmb_IsOffense(m.holder)) ++lost;
    }
    if (lost == 1) k = 1;
    else if (lost == 2 || lost == 3) k = 0;
  }
  return cmb_Aktionstabelle[s][k];
}

// Rates a fighter for one action. Values are only compared between fighters for the same action,
// so the scales of the cases need not match.
float cmb_Eignung(const cmb_KaempferRec* f, int action) {
  if (!f) return 0.0f;
  const float a = cmb_GetAngriffswert(&f->p);
  const int r = f->role;
  switch (action) {
    case CMB_ROLE_ATTACK: return r == CMB_ROLE_ATTACK ? a : a * 0.5f;
    // Dividing by the attack value sends weak fighters for goods. At 0.5 a goods carrier rates
    // 2.0, an attacker 0.8 and others 1.0.
    case CMB_ROLE_GOODS: return (r == CMB_ROLE_GOODS ? 1.0f : r == CMB_ROLE_ATTACK ? 0.4f : 0.5f) / a;
    case CMB_ROLE_CONQUER: return r == CMB_ROLE_CONQUER ? 1.0f : 0.5f;
    // All rate alike, so the first remaining candidate in list order is taken.
    case CMB_ROLE_HOLD: return 1.0f;
    case CMB_ROLE_RETREAT:
    // The lower the health ratio, the sooner a fighter leaves: half health rates 2.0, full health
    // 1.0. Conquerors stay at 0.2 and are pulled out last.
    case CMB_ROLE_FLEE: return r == CMB_ROLE_CONQUER ? 0.2f : 1.0f / sim_GetHealthRatio(&f->p);
    default: return 0.0f;
  }
}

// Draws an action from the row, gives it to the fittest remaining candidate and repeats, then
// turns every listed fighter's role into an order. A row implies that leader and record exist, so
// neither is tested again.
void cmb_SeiteEntscheiden(Spieler* leader) {
  const float* row = cmb_Situation(leader);
  if (!row) return;
  uint8_t* info = cmb_InfoOf(leader->id);
  const int offense = SideOf(leader);
  cmb_KaempferRec* cand[CMB_SIDE];
  int count = 0, n = 0;
  for (int i = 0; i < CMB_SIDE; ++i) {
    if (cmb_RecFighter(cmb_Z.rec, offense, i) < 0) continue;
    // Counts named persons even without a fighter record, so there can be more draws than
    // candidates; the loop then ends once the candidates run out.
    ++n;
    if (cmb_KaempferRec* f = Listed(offense, i)) cand[count++] = f;
  }
  // Lives outside the loop: a draw above every threshold in the row repeats the previous action,
  // or attack on the first draw.
  int a = CMB_ROLE_ATTACK;
  for (int rep = 0; rep < n && count > 0; ++rep) {
    // Both draws are local: this runs on the master alone.
    const float r = gm_rndfloat();
    // The thresholds are tried in column order and the first one not below r wins; its column
    // number is itself the role. With 0.5, 0.7, 1.0 a draw of 0.6 gives role 1.
    for (int i = 0; i < CMB_AKTIONEN; ++i)
      if (r <= row[i]) {
        a = i;
        break;
      }
    int best = 0;
    float best_e = cmb_Eignung(cand[0], a);
    for (int i = 1; i < count; ++i) {
      const float e = cmb_Eignung(cand[i], a);
      if (e > best_e) {
        best_e = e;
        best = i;
      }
    }
    cmb_KaempferRec* f = cand[best];
    // A fighter in any role but attack keeps it about one time in four. That uses up the draw, but
    // the fighter stays a candidate for the next one.
    if (f->role != CMB_ROLE_ATTACK && !(gm_rndfloat() > 0.25f)) continue;
    f->role = static_cast<uint8_t>(a);
    // Closing the gap keeps the list order, which settles ties in fitness.
    for (int i = best; i + 1 < count; ++i) cand[i] = cand[i + 1];
    --count;
  }
  if (!info) return;
  // Fighters who drew no new role are included and act on their old one again.
  for (int i = 0; i < CMB_SIDE; ++i)
    if (cmb_KaempferRec* f = Listed(offense, i)) cmb_RolleAusfuehren(info, f);
}

void cmb_RolleAusfuehren(uint8_t* info, cmb_KaempferRec* f) {
  if (!f) return;
  if (f->ch && (!cmb_TakesPart(f) || cmb_Hidden(f))) return;
  switch (f->role) {
    case CMB_ROLE_ATTACK: {
      const cmb_Waffe* w = cmb_GetKaempferWaffe(&f->p);
      if (w && w->munition == CMB_MUN_WURF) {
        int x = 0, y = 0, bx = 0, by = 0;
        // The cell size must be positive, as the ring count below divides by it.
        if (!cmb_Zelle(f, &x, &y) || cmb_Z.cell_size <= 0.0f) return;
        // Covers 500 world units, rounded down: cells of 40 give 12 rings. Cells larger than 500
        // give none, and the search finds nothing.
        const int rings = static_cast<int>(500.0f / cmb_Z.cell_size);
        // Without a target fighter the attack order files nothing.
        if (cmb_FindBesteZelle(f, x, y, rings, &bx, &by)) cmb_BefehlAngriff(info, f, nullptr, bx, by);
        return;
      }
      if (cmb_KaempferRec* t = cmb_FindZiel(f)) {
        int x = 0, y = 0;
        cmb_Zelle(t, &x, &y);
        cmb_BefehlAngriff(info, f, t, x, y);
      }
      return;
    }
    case CMB_ROLE_GOODS:
      if (tp_d3object* g = cmb_FindWare(f)) cmb_BefehlWare(info, f, g);
      return;
    case CMB_ROLE_CONQUER:
      if (tp_d3object* m = cmb_FindMarker(f)) cmb_BefehlErobern(info, f, m);
      return;
    case CMB_ROLE_HOLD: cmb_BefehlHalten(info, f); return;
    case CMB_ROLE_RETREAT: cmb_BefehlRueckzug(info, f); return;
    case CMB_ROLE_FLEE:
      if (tp_d3object* flag = cmb_FindFluchtflagge(f)) cmb_BefehlFlucht(info, f, flag);
      return;
    default: return;
  }
}

// Chooses the enemy with the lowest distance times health ratio, so a wounded one may be preferred
// to a nearer one: 300 away at half health scores 150 and beats 200 at full health.
cmb_KaempferRec* cmb_FindZiel(const cmb_KaempferRec* f) {
  if (!f) return nullptr;
  cmb_KaempferRec* best = nullptr;
  float best_s = 1000000.0f;
  for (int i = 0; i < CMB_KAEMPFER && cmb_Liste[i]; ++i) {
    cmb_KaempferRec* e = cmb_Liste[i];
    if (e == f || !cmb_IsFeind(f, e) || !cmb_TakesPart(e)) continue;
    const tp_d3object* o = cmb_Objekt(e);
    if (!o) continue;
    const float s = cmb_GetDistanz(f, o) * sim_GetHealthRatio(&e->p);
    if (s < best_s) {
      best_s = s;
      best = e;
    }
  }
  return best;
}

// Scores a cell by who is near it: each enemy within the radius adds 70 / distance, each comrade
// takes the same away. An enemy at 10 and a comrade at 20 give 7 - 3.5 = 3.5. The fighter itself
// is left out, and a cell with no position scores 0, like an empty neighbourhood.
float cmb_Zellwert(const cmb_KaempferRec* f, int x, int y, float radius) {
  tp_vec pos{};
  if (!f || !cmb_Z.grid || !d3sm_SuperMap23D(cmb_Z.grid, x, y, &pos)) return 0.0f;
  const int own = cmb_IsOffense(f) ? 1 : 0;
  float score = 0.0f;
  for (int side = 0; side < 2; ++side) {
    // The enemy side comes first, so side 0 adds and side 1 subtracts whichever side the fighter
    // is on.
    const int offense = side == 0 ? 1 - own : own;
    for (int i = 0; i < CMB_SIDE; ++i) {
      const cmb_KaempferRec* e = Listed(offense, i);
      if (!e || e == f || !cmb_TakesPart(e)) continue;
      const tp_d3object* o = cmb_Objekt(e);
      if (!o) continue;
      float d = Distance3(pos, o->pos);
      if (d > radius) continue;
      // A fighter standing on the cell's point counts as one unit away.
      if (d == 0.0f) d = 1.0f;
      score += side == 0 ? 70.0f / d : -70.0f / d;
    }
  }
  return score;
}

// Finds the cell with the lowest score, far from enemies or close to comrades. The huge start
// value lets the first walkable cell in, so 0 comes back only when no cell in reach is walkable;
// ox and oy are then left untouched.
int cmb_FindRuhigeZelle(const cmb_KaempferRec* f, int x, int y, int rings, int* ox, int* oy) {
  int found = 0, bx = 0, by = 0;
  RingSearch(f, x, y, rings, 1e9f, [](float s, float best) { return s < best; }, &found, &bx, &by);
  if (!found) return 0;
  if (ox) *ox = bx;
  if (oy) *oy = by;
  return 1;
}

int cmb_FindBesteZelle(const cmb_KaempferRec* f, int x, int y, int rings, int* ox, int* oy) {
  int found = 0, bx = 0, by = 0;
  const float best = RingSearch(f, x, y, rings, 0.0f, [](float s, float b) { return s > b; }, &found, &bx, &by);
  // Demands a worthwhile spot: a lone enemy must be nearer than 14 units, since 70 / 14 is exactly
  // 5 and does not pass.
  if (!found || !(best > 5.0f)) return 0;
  if (ox) *ox = bx;
  if (oy) *oy = by;
  return 1;
}

// Only this search adds D3M_HIDDEN to its mask; goods and markers are looked for without it.
tp_d3object* cmb_FindFluchtflagge(const cmb_KaempferRec* f) { return FindNearest(f, 0, D3M_MESH | D3M_HIDDEN); }

tp_d3object* cmb_FindWare(const cmb_KaempferRec* f) { return FindNearest(f, 1, D3M_MESH); }

tp_d3object* cmb_FindMarker(const cmb_KaempferRec* f) { return FindNearest(f, 2, D3M_MESH); }
