// The sample town with characters walking.
#include "viewer_walk.h"

#include <cstdio>

#include "anm.h"
#include "ch.h"
#include "d3.h"
#include "d3sm.h"
#include "pl_sys.h"
#include "tb.h"
#include "viewer_effects.h"
#include "viewer_town.h"

namespace {

constexpr uint32_t kStep = 2;  // ticks between frames
bool g_open = false;

tp_vec WorldPos(tp_d3object* o) {
  tp_vec w{};
  d3_ObjectPointToWorld(o, &o->pos, &w);
  return w;
}

tp_d3object* Find(const char* name) { return d3_FindObjectNoCase(nullptr, D3M_ALL, nullptr, name); }

// A dummy below the named object (a building's door).
tp_d3object* FindBelow(const char* parent, const char* name) {
  tp_d3object* p = Find(parent);
  return p && p->child ? d3_FindObjectNoCase(p->child, D3M_ALL, nullptr, name) : nullptr;
}

// A character of the model at the named dummy, walking to the other one.
ch_t* Walker(const char* model, const char* from, const char* to) {
  tp_d3object* a = Find(from);
  tp_d3object* b = Find(to);
  if (!a || !b) return std::fprintf(stderr, "viewer: the town has no %s or %s\n", from, to), nullptr;
  const tp_vec p = WorldPos(a);
  ch_t* c = ch_CreateWithMesh(model, &p);
  if (!c) return std::fprintf(stderr, "viewer: no character %s\n", model), nullptr;
  ch_WalkToObject(c, b);
  return c;
}

// An animal at the named dummy, as the town's animals come, with a few walks
// near it.
bool Animal(const char* model, tp_d3object* d, float speed) {
  if (!d) return std::fprintf(stderr, "viewer: the town has no place for %s\n", model), false;
  const tp_vec home = WorldPos(d);
  ch_t* c = ch_CreateWithMesh(model, &home);
  if (!c) return std::fprintf(stderr, "viewer: no animal %s\n", model), false;
  c->kind_flags = CH_KIND_ANIMAL;
  c->speed_factor = speed;
  tp_vec to[3];
  const int n = anm_GetRndPositions(&home, 3, to);
  tp_supermap* g = d3_Universe->walkgrid;
  for (int i = 0; i < n; ++i) {
    int x, y;
    if (d3sm_3D2SuperMap(g, &to[i], &x, &y, nullptr)) ch_AddAction(c, CH_ACT_WALK, x, y, 0);
  }
  return true;
}

}  // namespace

bool viewer_TownWalk(long time, unsigned seed) {
  if (!viewer_BuildTown(3)) return false;
  if (!ch_GetUniverseSuperMap(d3_Universe)) return std::fprintf(stderr, "viewer: the town has no walk grid\n"), false;
  if (!ch_Open()) return std::fprintf(stderr, "viewer: the characters did not open\n"), false;
  g_open = true;
  ch_ResetGameState();
  pl_srand(seed);
  // Persons on the street before the smithy (two of them head-on) and up from
  // the road out, a cart from the smithy's yard along the street, a dog out
  // of the smithy's door and a horse at its place.
  if (!Walker("handwerker_MANN", "dummy_LAUFEN1", "dummy_LAUFEN4") ||
      !Walker("buergerin_FRAU", "dummy_LAUFEN2", "dummy_LAUFEN3") ||
      !Walker("bauer_MANN2", "dummy_LAUFEN3", "dummy_LAUFEN2") || !Walker("magd_FRAU", "dummy_AUSGANG", "dummy_LAUFEN4"))
    return false;
  ch_t* carter = Walker("arbeiter_KARREN", "dummy_TRANSPORTER", "dummy_PAUSE2");
  if (!carter) return false;
  const tp_vec zero{0, 0, 0};
  tp_d3object* cart = d3_CreateObject(nullptr, &carter->object->pos, &zero, "ob_KARREN_mittel");
  if (!cart || !ch_AttachTransport(carter, cart)) return std::fprintf(stderr, "viewer: no cart\n"), false;
  if (!Animal("pferd_PFERD", Find("dummy_HORSE"), 1.0f) ||
      !Animal("hund_HUND", FindBelow("gb_SCHMIEDE", "dummy_TUER"), 1.0f))
    return false;
  // From the road out, looking north at the street before the smithy.
  viewer_LookAt(250.0f, 0.0f, -650.0f, 1400.0f, 0.0f, -0.5f);
  const uint32_t end = tb_Ticks.load() + static_cast<uint32_t>(time);
  while (tb_Ticks.load() < end) {
    tb_Ticks = end - tb_Ticks.load() > kStep ? tb_Ticks.load() + kStep : end;
    ch_CommitOffsets();
    ch_Update();
    ch_ShowOffsets();
    d3_Update(D3M_MESH, 1, 0, 0);
  }
  return true;
}

void viewer_EndTownWalk(void) {
  if (g_open) ch_Close();
  g_open = false;
  if (tp_universe* u = d3_Universe)
    if (u->walkgrid) {
      d3sm_Destroy(u->walkgrid);
      u->walkgrid = nullptr;
    }
}
