// Town animals: spawning at doors and animal dummies, idle animations and
// short walks around home, removal out of sight, in winter or when too many.
#include "anm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ch.h"
#include "ch_intern.h"
#include "ch_walk.h"
#include "d3.h"
#include "d3sm.h"
#include "gm.h"
#include "m_alloc.h"
#include "tb.h"

namespace {

constexpr int kSpawnInterval = 350;  // ticks between spawn attempts
constexpr int kAgeTicks = 2100;      // from then on an animal may go

const char kKindNames[8][32] = {"DOG", "CAT", "BIRD", "COW", "SHEEP", "CHICK", "PIG", "HORSE"};

struct KindInfo {
  const char* model;  // null: never spawned
  float speed;
  bool at_door;
};
const KindInfo kKinds[8] = {
    {"hund_HUND", 1.0f, true},   {"katze_KATZE", 1.0f, true},   {nullptr, 1.0f, false},
    {"kuh_KUH", 1.5f, false},    {"schaf_SCHAF", 1.5f, false},  {nullptr, 1.0f, false},
    {"schwein_SCHWEIN", 1.0f, false}, {"pferd_PFERD", 1.0f, false},
};

anm_Animal* g_table = nullptr;
int g_count = 0;
int g_next = 0;            // the slot updated in the next frame
uint32_t g_last_spawn = 0; // tick of the last spawn attempt
int g_max = 16;

uint32_t Now() { return tb_Ticks.load(); }

tp_vec WorldPos(tp_d3object* o) {
  tp_vec w{};
  d3_ObjectPointToWorld(o, &o->pos, &w);
  return w;
}

// A door of a random building with rooms that is no market.
bool DoorPosition(tp_vec* out) {
  if (!lpGebaeudeINST) return false;
  tp_d3object* list[GM_MAX_GEBAEUDE];
  int n = 0;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST* g = &lpGebaeudeINST[i];
    if (!g->prot || gm_IsMarkt(g) || gm_IsOhneRaeume(g)) continue;
    if (tp_d3object* o = d3_HandleObject(g->d3obj)) list[n++] = o;
  }
  if (!n) return false;
  tp_d3object* b = list[ch_rnd(static_cast<uint32_t>(n))];
  tp_d3object* door = b->child ? d3_FindObjectNoCase(b->child, D3M_ALL, nullptr, "dummy_TUER") : nullptr;
  *out = WorldPos(door ? door : b);
  return true;
}

// A random object of the town named "dummy_<KIND>".
bool DummyPosition(int kind, tp_vec* out) {
  struct Found {
    char name[48];
    tp_d3object* list[32];
    int n;
  } f{};
  std::snprintf(f.name, sizeof f.name, "dummy_%s", kKindNames[kind]);
  d3_VisitObjects(
      d3_Universe, nullptr, D3M_ALL,
      [](tp_d3object* o, void* arg) -> int8_t {
        auto* s = static_cast<Found*>(arg);
        if (strcasecmp(o->name, s->name) == 0) s->list[s->n++] = o;
        return s->n < 32 ? 1 : 0;
      },
      &f);
  if (!f.n) return false;
  *out = WorldPos(f.list[ch_rnd(static_cast<uint32_t>(f.n))]);
  return true;
}

void Spawn(int kind, uint32_t now) {
  if (kind < 0 || kind > 7 || !kKinds[kind].model) return;
  // Animals take the lowest free slot.
  int slot = -1;
  for (int i = 0; i < ANM_SLOTS; ++i)
    if (!g_table[i].character) {
      slot = i;
      break;
    }
  if (slot < 0) return;
  tp_vec pos;
  if (!(kKinds[kind].at_door ? DoorPosition(&pos) : DummyPosition(kind, &pos))) return;
  ch_t* c = ch_CreateWithMesh(kKinds[kind].model, &pos);
  if (!c) return;
  c->speed_factor = kKinds[kind].speed;
  c->kind_flags = CH_KIND_ANIMAL;  // a horse walks with everyone's speeds
  anm_Animal& a = g_table[slot];
  a = anm_Animal{c, kind, 0, pos, static_cast<int32_t>(now)};
  ++g_count;
  ch_AddAction(c, CH_ACT_FADE, 1);
}

void Walks(anm_Animal& a, const char* label) {
  tp_vec pos[3];
  const int n = anm_GetRndPositions(&a.home, static_cast<int>(ch_rnd(3)) + 1, pos);
  tp_supermap* g = ch_WalkGrid(0);
  for (int i = 0; i < n; ++i) {
    int x, y;
    if (!g || !d3sm_3D2SuperMap(g, &pos[i], &x, &y, nullptr)) continue;
    if (ch_ActionEntry* w = ch_AddAction(a.character, CH_ACT_WALK, x, y, 0))
      std::snprintf(w->label, sizeof w->label, "%s", label);
  }
}

void UpdateCat(anm_Animal& a) {
  ch_t* c = a.character;
  if (c->queue) return;
  if (ch_rnd(100) > 30) {
    const int loops = static_cast<int>(ch_rnd(3)) + 1;
    const char* anim = "bewegung/stehen";
    if (a.kind == ANM_DOG && ch_rnd(100) <= 50) anim = "bewegung/bellen";
    ch_PlayAnimation(c, anim, loops);
  } else {
    Walks(a, "anm_UpdateCat");
  }
}

void UpdateSheep(anm_Animal& a) {
  ch_t* c = a.character;
  if (c->queue) return;
  if (ch_rnd(100) > 20) {
    const int loops = static_cast<int>(ch_rnd(3)) + 1;
    ch_PlayAnimation(c, ch_rnd(100) < 51 ? "bewegung/fressen" : "bewegung/stehen", loops);
  } else {
    Walks(a, "anm_UpdateSheep");
  }
}

bool Culled(const ch_t* c) { return !c->object || !c->object->draw || (c->object->draw->visibility & D3VIS_HIDDEN); }

}  // namespace

anm_Animal* anm_Open(void) {
  anm_Close();
  g_table = static_cast<anm_Animal*>(m_alloc_debug(sizeof(anm_Animal) * ANM_SLOTS, "anm:animals"));
  g_count = 0;
  g_next = 0;
  g_last_spawn = Now();
  return g_table;
}

void anm_Close(void) {
  if (g_table) m_free(g_table);
  g_table = nullptr;
  g_count = 0;
}

void anm_SetDetail(int details) { g_max = details <= 0 ? 0 : details == 1 ? 16 : ANM_SLOTS; }
int anm_MaxAnimals(void) { return g_max; }
int anm_Count(void) { return g_count; }
anm_Animal* anm_Table(void) { return g_table; }

int anm_GetRndPositions(const tp_vec* home, int n, tp_vec* out) {
  tp_supermap* g = ch_WalkGrid(0);
  if (!g || !home || !out || n <= 0 || g->n < 5) return 0;
  int hx, hy;
  if (!d3sm_3D2SuperMap(g, home, &hx, &hy, nullptr)) {
    hx = g->n / 2;
    hy = g->n / 2;
  }
  for (int i = 0; i < n; ++i) {
    const int x = std::clamp(hx + static_cast<int>(ch_rnd(10)) - 4, 2, g->n - 2);
    const int y = std::clamp(hy + static_cast<int>(ch_rnd(10)) - 4, 2, g->n - 2);
    int fx, fy;
    ch_FindWalkableCell(g, nullptr, nullptr, x, y, &fx, &fy, 600, 0);
    ch_CellCentre(g, fx, fy, &out[i]);
  }
  return n;
}

void anm_Update(void) {
  if (!g_table) return;
  const int prev = d3_CurrentUniverse;
  const int season = gm_GetSeason(&gm_CurrentTime);
  const bool winter = season == 3;
  d3_SelectUniverse(0, 1);
  const uint32_t now = Now();
  if (static_cast<int32_t>(now - g_last_spawn) > kSpawnInterval) {
    const int r = static_cast<int>(ch_rnd(static_cast<uint32_t>(2 * g_max))) - g_max;
    if (g_count < r && !winter) {
      int kind;
      if (ch_rnd(100) <= 30) kind = ch_rnd(2) ? ANM_CAT : ANM_DOG;
      else kind = static_cast<int>(ch_rnd(5)) + 3;
      Spawn(kind, now);
    }
    g_last_spawn = now;
  }
  anm_Animal& a = g_table[g_next];
  if (a.character) {
    if (a.kind == ANM_DOG || a.kind == ANM_CAT) UpdateCat(a);
    else UpdateSheep(a);
    if (winter) a.remove = 1;
    // The age rule: from 2100 ticks a draw in 0..1 above 2100 / age marks the
    // animal (the age is at least 2100 there, so the quotient is defined and
    // the chance grows with age).
    const int32_t age = static_cast<int32_t>(now - static_cast<uint32_t>(a.spawn_tick));
    if (age >= kAgeTicks) {
      const float draw = static_cast<float>(ch_rnd(10001)) / 10000.0f;
      if (draw > static_cast<float>(kAgeTicks) / static_cast<float>(age)) a.remove = 1;
    }
    // A marked animal goes only out of sight (winter too, so none vanishes in
    // view), or at once while there are too many.
    if (a.remove && (Culled(a.character) || g_count > g_max)) {
      ch_Delete(a.character);
      a = anm_Animal{};
      --g_count;
    }
  }
  d3_SelectUniverse(prev, 1);
  g_next = (g_next + 1) % ANM_SLOTS;
}
