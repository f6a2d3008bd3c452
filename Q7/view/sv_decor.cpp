// Building decorations: banners, cart colours, chimney smoke and the carts'
// in-use flags.
#include "sv_decor.h"

#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "cm.h"
#include "d3.h"
#include "d3t.h"
#include "evt.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "sv.h"
#include "sv_tooltip.h"

namespace {

// Dresses 3D models to match the game's records: banners and cart colours from the owner's farbe,
// chimney smoke from a worker's production, and a status bit on carts from staffed workplaces.
// sv_InstallDecor hooks the functions into the service, tick and session tables. The banner and
// colour functions gather matching parts with CollectBelow before they change anything, then pick
// a texture set with SelectSet. UniverseScope selects the universe needed and restores the former
// one.
constexpr const char* kBannerDummy = "dummy_FAHNE";
constexpr const char* kBanner = "sp_WIMPEL";
constexpr const char* kBannerAnim = "sonstiges\\sp_WIMPEL.baf";
constexpr const char* kSmokeDummy = "dummy_RAUCH_0";
constexpr const char* kSmokeScript = "effekte\\Schornstein_dunkel.esc";
constexpr int kBannerClass = 4;
constexpr int kKindChurch = 7;
constexpr int kKindCart = 29;
constexpr int kModeTown = 10;
constexpr float kPi = 3.14159265f;

bool IsDynastyHead(const Spieler* p) { return p && p->playermode >= 5 && p->playermode <= 7; }

// Null for a slot beyond the table as well as for a free one, so callers can pass a building's
// possessor unchecked.
Spieler* PersonAt(uint16_t slot) {
  if (slot >= GM_MAX_SPIELER) return nullptr;
  Spieler* p = &gm_Spieler[slot];
  return p->slot == GM_FREE_SLOT ? nullptr : p;
}

// -1 stands for a missing table or a number out of range and equals none of the kinds compared
// here.
int ObjKind(int prot) { return lpObjektePROT && prot > 0 && prot < GM_MAX_OBJ_PROT ? lpObjektePROT[prot].kind : -1; }
int GebKind(const GebaeudeINST* g) {
  return lpGebaeudePROT && g->prot < GM_MAX_GEB_PROT ? lpGebaeudePROT[g->prot].kind : -1;
}

// The type an object has when shown: a hidden object keeps its own type parked.
int ShownType(const tp_d3object* o) { return o->type == D3_HIDDEN ? o->parked_type : o->type; }

struct Collect {
  std::vector<tp_d3object*>* out;
  int type;
  const char* name;
  bool exact;  // the whole name, case ignored; else a part of it
  size_t max;
};

int8_t CollectStep(tp_d3object* o, void* arg) {
  Collect& c = *static_cast<Collect*>(arg);
  if (ShownType(o) != c.type) return 1;
  const bool hit = c.exact ? strcasecmp(o->name, c.name) == 0 : std::strstr(o->name, c.name) != nullptr;
  if (!hit) return 1;
  c.out->push_back(o);
  // Returning 0 ends the walk once max is reached. The object is added before the test, so max
  // must be at least 1 to hold.
  return c.out->size() < c.max ? 1 : 0;
}

// Objects below (and with) root of that shown type and name, the whole
// subtree walked, hidden parts too.
std::vector<tp_d3object*> CollectBelow(tp_d3object* root, int type, const char* name, bool exact, size_t max) {
  std::vector<tp_d3object*> out;
  if (!root) return out;
  Collect c{&out, type, name, exact, max};
  // Fills a list instead of acting during the walk, so callers may create or remove objects
  // without disturbing the tree being walked.
  d3_VisitObjects(root->universe, root, D3M_ALL | D3M_NOSIBLINGS, CollectStep, &c);
  return out;
}

void SelectSet(tp_d3object* o, int set) {
  if (!o || !o->draw) return;
  for (int i = 0; i < o->draw->inst_count && i < 3; ++i)
    if (o->draw->inst[i].stock) SelectTextureSet(o, &o->draw->inst[i], set, 1);
}

// Restores the universe on every way out of the block, early returns included. A negative index
// selects nothing. It cannot be copied, as a copy would restore a second time.
struct UniverseScope {
  int before = d3_CurrentUniverse;
  explicit UniverseScope(int u) {
    if (u >= 0 && u != d3_CurrentUniverse) d3_SelectUniverse(u, 1);
  }
  ~UniverseScope() {
    if (before != d3_CurrentUniverse) d3_SelectUniverse(before, 1);
  }
  UniverseScope(const UniverseScope&) = delete;
  UniverseScope& operator=(const UniverseScope&) = delete;
};

void MakeBanner(tp_d3object* building, tp_d3object* dummy, const Spieler* possessor) {
  const tp_vec zero{0, 0, 0};
  tp_vec world{};
  // The dummy gives the place only; the banner's rotation is a fixed half turn in world space,
  // whatever way the building faces.
  d3_LocalPointToWorld(dummy, &zero, &world);
  tp_d3object* o = d3_CreateObject(building, nullptr, nullptr, kBanner);
  if (!o) return;
  const tp_vec angles{0.0f, kPi, 0.0f};
  tp_matrix rot{};
  d3_MatrixFromAngles(&angles, &rot);
  d3_SetObjectWorldTransform(o, &world, &rot);
  if (possessor) {
    SelectSet(o, sv_BannerColour(possessor->farbe));
    o->klass = kBannerClass;
  }
  d3t_AttachObjectAnim(o, kBannerAnim, 1);
  d3_InvalidateObject(o, 1);
}

// The home building id of a cart.
int32_t CartHome(const ObjekteINST& o) { return gm_KBInt(o.kind_block, 1); }

template <class F>
void ForEachCart(F f) {
  if (!lpObjekteINST) return;
  int seen = 0;
  for (int i = 0; i < GM_MAX_OBJEKTE && seen < gm_ObjectCount; ++i) {
    ObjekteINST& o = lpObjekteINST[i];
    if (!o.prot) continue;
    // Counts used slots of every kind, because gm_ObjectCount is compared with it. With 3 objects
    // in slots 0, 5 and 9 the loop ends after slot 9.
    ++seen;
    if (ObjKind(o.prot) == kKindCart) f(o);
  }
}

// v149 is the id of the running smoke script, -1 for none. It is cleared even when the script has
// already ended by itself.
void StopSmoke(GebaeudeINST* g) {
  if (g->v149 == -1) return;
  if (evt_t* sc = evt_FindScriptById(g->v149)) evt_StopScript(sc);
  g->v149 = -1;
}

// The producing worker of a building: alive, with a slot, not the town, at
// work there in a production.
const Spieler* ProducingWorker(const GebaeudeINST* g) {
  const gm_handle h = gm_GebHandle(g);
  for (const Spieler& p : gm_Spieler)
    if (p.slot != GM_FREE_SLOT && p.vitalitaet != 0 && p.playermode != kModeTown && p.arbeitsplatz == h &&
        p.v384 == HE_PRODUKTION)
      return &p;
  return nullptr;
}

bool InWorkingHours(void) {
  float beginn = 0, ende = 0;
  gm_GetArbeitszeit(gm_GetSeason(&gm_CurrentTime), &beginn, &ende);
  const float hour = static_cast<float>(gm_CurrentTime.hour);
  // The start hour belongs to the span and the end hour does not; with 6 and 18, smoke can start
  // from 6:00 to 17:59.
  return beginn <= hour && hour < ende;
}

}  // namespace

// Wraps within a byte: 1342 is 0x53E, its low byte 62 gives set 0, and 1343 gives set 1.
// sv_CartColour gives 1 for 1342, one more than the banner's set.
int sv_BannerColour(int32_t emblem) { return static_cast<uint8_t>((emblem & 0xFF) - 62); }
int sv_CartColour(int32_t emblem) { return static_cast<uint8_t>(emblem - 1341); }

// Does not look for existing banners, so a second call would double them; sv_RebuildBanners
// removes them first. The possessor must have player mode 5 to 7.
void sv_AttachBanners(GebaeudeINST* g) {
  if (!g || !g->prot) return;
  tp_d3object* b = d3_HandleObject(g->d3obj);
  const Spieler* possessor = PersonAt(g->possessor);
  if (!b || !IsDynastyHead(possessor)) return;
  for (tp_d3object* d : CollectBelow(b, D3_DUMMY, kBannerDummy, true, SIZE_MAX)) MakeBanner(b, d, possessor);
}

int sv_RemoveBanners(GebaeudeINST* g) {
  if (!g) return 0;
  tp_d3object* b = d3_HandleObject(g->d3obj);
  if (!b) return 0;
  // Takes at most SV_BANNERS_PER_CALL parts and matches a part of the name. The returned count
  // tells the caller how many went.
  const std::vector<tp_d3object*> banners = CollectBelow(b, D3_MESH, kBanner, false, SV_BANNERS_PER_CALL);
  for (tp_d3object* o : banners) {
    if (gm_Svc.d3_RemoveObject)
      gm_Svc.d3_RemoveObject(d3_ObjectHandle(o));
    else
      d3_KillObject(o);
  }
  return static_cast<int>(banners.size());
}

void sv_RebuildBanners(void) {
  if (!lpGebaeudeINST) return;
  UniverseScope u(0);
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    // Skipped buildings are left as they are: their banners are neither removed nor renewed.
    if (!g->prot || (g->flags & 1)) continue;
    const Spieler* p = PersonAt(g->possessor);
    if (!p || p == gm_Stadtspieler || !IsDynastyHead(p)) continue;
    sv_RemoveBanners(g);
    sv_AttachBanners(g);
  }
}

// The command carries the person's id (the record's slot is this machine's).
void sv_UpdateBannerColors(int32_t person_id) {
  const Spieler* p = gm_GetSpielerByID(person_id);
  if (!p) return;
  UniverseScope u(0);
  const int banner = sv_BannerColour(p->farbe);
  if (lpGebaeudeINST)
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      const GebaeudeINST& g = lpGebaeudeINST[i];
      // Buildings refer to their owner by slot, while the carts below do so by person id (root).
      if (!g.prot || g.possessor != p->slot) continue;
      for (tp_d3object* o : CollectBelow(d3_HandleObject(g.d3obj), D3_MESH, kBanner, true, SIZE_MAX))
        SelectSet(o, banner);
    }
  // Banners are done by now; carts need a player mode of 5 to 7 and an emblem other than 0 and
  // 1341. The test for set 0 below also catches values that wrap, such as 1597.
  if (p->farbe == 0 || !IsDynastyHead(p) || p->farbe == 1341) return;
  const int cart = sv_CartColour(p->farbe);
  if (cart == 0) return;
  ForEachCart([&](ObjekteINST& k) {
    if (k.root != p->id || !k.character) return;
    const gm_handle model = gm_Svc.ch_GetTransport ? gm_Svc.ch_GetTransport(k.character) : 0;
    tp_d3object* m = d3_HandleObject(model);
    if (!m) return;
    // A cart's model may be in another universe than the town's, so its own is selected while the
    // texture set changes.
    UniverseScope in(d3_UniverseIndex(m->universe));
    SelectSet(m, cart);
  });
}

void sv_StartChimneySmoke(GebaeudeINST* g) {
  if (!g || !g->prot || GebKind(g) == kKindChurch) return;
  tp_d3object* b = d3_HandleObject(g->d3obj);
  if (!b) return;
  const Spieler* worker = ProducingWorker(g);
  const Handlung* he = worker ? he_Get(worker->handlung) : nullptr;
  // Despite its name the function also ends the smoke: when no worker produces here, or when the
  // worker's action is stopping. A worker without an action record still counts.
  if (!worker || (he && he->stop)) {
    StopSmoke(g);
    return;
  }
  // A stored id whose script is gone does not block a new start. Working hours are tested after
  // this, so they limit the start but do not end running smoke.
  if (g->v149 != -1 && evt_FindScriptById(g->v149)) return;
  if (!InWorkingHours()) return;
  UniverseScope u(0);
  tp_d3object* dummy = d3_FindObject(b, D3M_ALL, nullptr, kSmokeDummy);
  evt_t* sc = dummy ? evt_LoadScriptByName(kSmokeScript) : nullptr;
  if (!sc) return;
  const tp_vec zero{0, 0, 0};
  tp_vec at{};
  d3_LocalPointToWorld(dummy, &zero, &at);
  // The script takes the dummy's world position as whole numbers. The id is kept only if the
  // script started, so a failed start is tried again on the next call.
  if (evt_RunScript(sc, 3, static_cast<int>(at.x), static_cast<int>(at.y), static_cast<int>(at.z)))
    g->v149 = sc->Id;
}

// An assigned master is one of player mode 1 with bit 0 of its flag word.
void sv_UpdateWorkplaceFlags(void) {
  std::vector<int32_t> homes;
  for (const Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT || p.playermode != 1 || !(p.flags & 1)) continue;
    if (const GebaeudeINST* g = gm_Geb(p.arbeitsplatz)) homes.push_back(int32_t{g->id});
  }
  ForEachCart([&](ObjekteINST& k) {
    // Bit 0 is worked out afresh for each cart, which also clears it after a master has left; the
    // other status bits stay.
    k.status = static_cast<uint8_t>(k.status & ~1);
    for (int32_t id : homes)
      if (CartHome(k) == id) {
        k.status = static_cast<uint8_t>(k.status | 1);
        break;
      }
  });
}

void sv_InstallDecor(void) {
  gm_Svc.sv_AttachBanners = sv_AttachBanners;
  gm_Svc.sv_RemoveBanners = sv_RemoveBanners;
  gm_Svc.sv_RebuildBanners = sv_RebuildBanners;
  gm_Svc.sv_StartChimneySmoke = sv_StartChimneySmoke;
  cm_TickStep.sv_UpdateWorkplaceFlags = sv_UpdateWorkplaceFlags;
  cm_SessionHk.sv_UpdateBannerColors = sv_UpdateBannerColors;
  sv_Hooks.tooltips = sv_UpdateTooltips;
  sv_Hooks.tooltip_shown = sv_TooltipShown;
}
