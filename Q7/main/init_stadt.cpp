// Town set-up: the city-save builder's town, the game-start steps, the
// interior universe reservation and the building sites of the town scene.
#include "init_stadt.h"
#include "init_tag.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <vector>

#include "amt.h"
#include "cm.h"
#include "d3.h"
#include "d3_intern.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "d3sm.h"
#include "gm.h"
#include "gm_intern.h"
#include "gm_services.h"
#include "ls_intern.h"
#include "main_settings.h"
#include "menu_options.h"
#include "rd.h"
#include "ch_rnd.h"
#include "d3_lights.h"
#include "ch.h"
#include "init_interior.h"
#include "sim.h"
#include "sv_camera.h"
#include "sv_weather.h"
#include "txt.h"
#include "vfs.h"

// The three hooks are optional: each is tested for null before its call, and a missing one just
// leaves its step out. The results of the first two are not used.
int (*init_LoadInteriorHook)(int universe, int kind, int prot);
int (*init_ReadStadtIniHook)(const char* city, int index);
void (*init_ResetCrimesHook)(void);

namespace {

constexpr int kNoSlot = 0xFFFF;
constexpr int kHomeTowns = GM_MAX_STAEDTE;

// The state below belongs to this module. The player pointers lead into gm_Spieler and are
// gathered by init_PrepareStadt, so it has to run again once player slots have changed.
d3_QuadNode* g_quad;
Spieler* g_kind12[2];
std::vector<Spieler*> g_kind11;
// Prototype to interior universe, -1 for none. Static storage starts at 0, which would read as
// universe 0, so each reader first checks g_universes_cleared and fills the maps with -1. An
// int8_t holds a universe index only up to 127.
int8_t g_geb_universe[GM_MAX_GEB_PROT];
int8_t g_obj_universe[GM_MAX_OBJ_PROT];
bool g_universes_cleared;

void ClearUniverseMaps() {
  std::memset(g_geb_universe, -1, sizeof g_geb_universe);
  std::memset(g_obj_universe, -1, sizeof g_obj_universe);
  g_universes_cleared = true;
}

// Pumps the command queue until the open request group reports a status or the program is
// aborting. After an abort the requests may be unanswered, so results read afterwards need their
// own check.
void Wait() {
  while (cm_GetRequestGroupStatus() == 0 && !cm_IsAbort()) cm_CommandPass();
}

bool HasPrefixNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// The tagger's class << 24 | prototype of the object, 0 unknown.
int32_t Tag(tp_d3object* o) { return init_TagSceneObject(o) ? o->game_tag : 0; }

// ---- init_Stadt's walks ----------------------------------------------------------

void CreateGebaeudeFromScene(tp_d3object* o) {
  // The top byte is the class and the lower 24 bits the prototype: 0x02000047 is class 2,
  // prototype 71. Class 2 gives a building; an unknown tag of 0 drops out here too.
  const int32_t tag = Tag(o);
  if ((tag >> 24) != 2) return;
  const int prot = tag & 0xFFFFFF;
  GebaeudeINST* g = gm_AllocGebaeude(prot, kNoSlot);
  if (!g) return;
  // Prototype 71 belongs to the town whose name follows the last underscore of the object's name,
  // compared without case. The search starts at town 1, so town 0 is not matched. The index goes
  // into integer 1 of the kind block, where init_SetupKontore reads it back.
  if (prot == 71) {
    const char* suffix = std::strrchr(o->name, '_');
    for (int t = 1; suffix && t < kHomeTowns; ++t)
      if (gm_Staedte[t].name[0] && strcasecmp(suffix + 1, gm_Staedte[t].name) == 0) {
        gm_SetKBInt(g->kind_block, 1, t);
        std::snprintf(g->name, sizeof g->name, "%s", gm_Staedte[t].name);
        break;
      }
  }
  // The link is made in both directions: the building keeps the object's handle, and the object
  // keeps the building's handle in scene_value, which InheritSceneLink later passes on to dummies.
  const gm_handle h = d3_ObjectHandle(o);
  g->d3obj = h;
  o->scene_value = static_cast<int32_t>(gm_GebHandle(g));
  if (gm_Svc.init_AttachSceneObject) gm_Svc.init_AttachSceneObject(h, g, 2);
}

void TagOnly(tp_d3object* o) { Tag(o); }

void InheritSceneLink(tp_d3object* o) {
  // An object with its own link keeps it; otherwise the nearest linked ancestor decides. This
  // needs the buildings created first, as nothing above a dummy carries a link before that.
  if (o->scene_value) return;
  for (tp_d3object* a = o->parent; a; a = a->parent)
    if (a->scene_value) {
      o->scene_value = a->scene_value;
      return;
    }
}

// ---- site groups --------------------------------------------------------------------

std::vector<tp_d3object*> g_collect;
// Arguments of CollectByName, set by the caller before each walk. The name is looked for anywhere
// in the object's name and with case, so a class name also finds objects with something before or
// after it.
const char* g_collect_name;
size_t g_collect_max;
const tp_d3object* g_collect_below;  // only objects below it count, not itself

int8_t CollectByName(tp_d3object* o, void*) {
  // A full list answers 0 and takes nothing more, which bounds the result at g_collect_max.
  if (g_collect.size() >= g_collect_max) return 0;
  if (o != g_collect_below && std::strstr(o->name, g_collect_name)) g_collect.push_back(o);
  return 1;
}

void ModelBox(tp_d3object* o, float lo[3], float hi[3]) {
  lo[0] = lo[1] = lo[2] = 0.0f;
  hi[0] = hi[1] = hi[2] = 0.0f;
  // The current instance is preferred, then the first one of the drawing. Without a model the box
  // stays all zero.
  const tp_meshinstance* mi = o->cur_inst;
  if (!mi && o->draw && o->draw->inst_count) mi = &o->draw->inst[0];
  if (!mi || !mi->stock) return;
  const tp_vec* c = mi->stock->corner;
  // The box starts from the first corner and not from zero, so a model lying wholly to one side of
  // its origin does not get the origin added to its box.
  lo[0] = hi[0] = c[0].x;
  lo[1] = hi[1] = c[0].y;
  lo[2] = hi[2] = c[0].z;
  for (int i = 1; i < 8; ++i) {
    const float v[3] = {c[i].x, c[i].y, c[i].z};
    for (int k = 0; k < 3; ++k) {
      if (v[k] < lo[k]) lo[k] = v[k];
      if (v[k] > hi[k]) hi[k] = v[k];
    }
  }
}

// ---- light ranges ---------------------------------------------------------------------

void AdjustRange(float* v4, int count) {
  // Only a zero third value is filled in, so values already adjusted are left alone the next time.
  // The sum is taken before the second value shrinks: {10, 20, 0, 4} becomes {10, 16, 1.5, 2}.
  // With a count of 3 no fourth value is touched.
  if (v4[2] != 0.0f) return;
  v4[2] = (v4[0] + v4[1]) * 0.05f;
  v4[1] *= 0.8f;
  if (count > 3) v4[3] *= 0.5f;
}

void AdjustLight(tp_d3object* o) {
  if (o->type != D3_RLIGHT) return;
  // The key is read as four floats in a row beginning at intensity, so the order of these fields
  // in d3_LightKey must not change.
  if (o->light_info)
    for (d3_LightKey& k : o->light_info->key) AdjustRange(&k.intensity, 4);
  AdjustRange(o->light, 3);
}

// ---- scene preparation ----------------------------------------------------------------

void MarkObstacle(tp_d3object* o) {
  // The mask bits are replaced as a whole by 1 while the other flags of the byte stay.
  o->flags_c = static_cast<uint8_t>((o->flags_c & ~D3SM_FC_MASKBITS) | 1u);
}

void MarkGbMesh(tp_d3object* o) {
  // The prefix is compared without case, but "_TOR_" must be in capitals to keep a mesh from
  // becoming an obstacle.
  if (HasPrefixNoCase(o->name, "gb_") && !std::strstr(o->name, "_TOR_")) MarkObstacle(o);
}

// The torches below the object give their lights to it and go (each one
// gone is added to `gone`, so the caller's list of objects skips it). The
// walk from the object visits the object too, which is not collected: a torch
// standing by itself in the town keeps its light.
void MergeLights(tp_d3object* building, std::vector<tp_d3object*>* gone) {
  g_collect.clear();
  g_collect_name = "ub_FACKEL_";
  // At most 32 torches are taken in one call.
  g_collect_max = 32;
  // The torches below the object: a torch standing on its own (the walk
  // visits the start object too) keeps its light and stays.
  g_collect_below = building;
  if (building->child) d3_VisitObjects(d3_Universe, building, D3M_ALL | D3M_NOSIBLINGS, CollectByName, nullptr);
  g_collect_below = nullptr;
  std::vector<tp_d3object*> torches = g_collect;
  for (tp_d3object* t : torches) {
    for (tp_d3object* c = t->child; c;) {
      // The successor is read before the child moves, since reparenting changes its links. A next
      // object with another parent is no longer a child of the torch and ends the loop.
      tp_d3object* next = c->next && c->next->parent == t ? c->next : nullptr;
      if (c->type > D3_MESH && std::strstr(c->name, "rLicht")) d3_ReparentObject(c, building);
      c = next;
    }
    // The torch goes with what is still below it.
    d3_VisitObjects(
        d3_Universe, t, D3M_ALL | D3M_NOSIBLINGS,
        [](tp_d3object* o, void* arg) -> int8_t {
          static_cast<std::vector<tp_d3object*>*>(arg)->push_back(o);
          return 1;
        },
        gone);
    // The subtree was listed while it still existed. After this call the pointers in `gone` may
    // only be compared, never followed.
    d3_KillObject(t);
  }
}

std::vector<tp_d3object*> g_lit;
void CollectLit(tp_d3object* o) { g_lit.push_back(o); }

void FreeQuad() {
  if (g_quad) d3_FreeQuadTree(g_quad);
  g_quad = nullptr;
}

void BuildQuad() {
  // The old tree is freed first, so there is never more than one; without a current universe
  // g_quad stays null.
  FreeQuad();
  if (d3_Universe) g_quad = d3_BuildQuadTree(nullptr, D3M_MESH, 7, 8);
}

void MarkTreeMember(tp_d3object* o) {
  const int k = o->klass;
  if (k == 0 || k == 1 || k == 3 || k == 4) o->flags_d |= 1u;
}

// ---- building names -------------------------------------------------------------------

bool NameInUse(const char* text) {
  // Compares with case and against live buildings only. A name counts as soon as it is written
  // into its building, which keeps names given in one run apart.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot && std::strcmp(lpGebaeudeINST[i].name, text) == 0) return true;
  return false;
}

// Returns the universe that was current, to be handed to SelectBack. Both skip the switch when
// nothing would change, so pairs can be nested, as init_UpdateBauplatzVegetation does around
// CollectSites.
int SelectTown() {
  const int before = d3_CurrentUniverse;
  if (before != INIT_TOWN_UNIVERSE) d3_SelectUniverse(INIT_TOWN_UNIVERSE, 1);
  return before;
}
void SelectBack(int before) {
  if (before != d3_CurrentUniverse) d3_SelectUniverse(before, 1);
}

// ---- sites ----------------------------------------------------------------------------

bool BuildingInBox(tp_d3object* site) {
  rd_BKSize* size = rd_GetBKSize(site->name);
  // A site without a size entry counts as empty.
  if (!size) return false;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const GebaeudeINST& g = lpGebaeudeINST[i];
    tp_d3object* b = g.prot ? d3_HandleObject(g.d3obj) : nullptr;
    if (!b || b == site) continue;
    tp_vec p{}, w{};
    // The building's origin is taken to world coordinates by the service when it is installed;
    // otherwise the object's own position is used unchanged.
    if (!gm_Svc.d3_ObjectPointToWorld) {
      w = b->pos;
    } else {
      gm_Vec3 in{0, 0, 0}, out{};
      gm_Svc.d3_ObjectPointToWorld(g.d3obj, &in, &out);
      w = tp_vec{out.x, out.y, out.z};
    }
    // The offset from the site is compared with the box in x and z only, with the borders
    // included; height plays no part. A site at x 100 with a box from -5 to 5 holds a building at
    // x 103, as the offset is 3.
    p = tp_vec{w.x - site->pos.x, w.y - site->pos.y, w.z - site->pos.z};
    // The box lies around the site's placement; a turn of the site is small
    // against the box, so the test stays in the scene's axes.
    if (p.x >= size->lo[0] && p.x <= size->hi[0] && p.z >= size->lo[2] && p.z <= size->hi[2]) return true;
  }
  return false;
}

std::vector<tp_d3object*> g_sites;
const char* g_site_prefix;
int8_t CollectSite(tp_d3object* o, void*) {
  if (o->type != D3_GROUP && o->type != D3_HIDDEN) return 1;
  const char* n = o->name;
  // "bk_" may stand at the start or after one leading character, as in "!bk_". The test of n[0]
  // keeps n + 1 from going past the end of an empty name.
  const bool site = HasPrefixNoCase(n, "bk_") || (n[0] && HasPrefixNoCase(n + 1, "bk_"));
  // The caller's prefix is held against the full name, so "bk_" leaves out the sites beginning
  // with "!bk_". A null prefix takes every site that has a size entry.
  if (site && (!g_site_prefix || HasPrefixNoCase(n, g_site_prefix)) && rd_GetBKSize(n)) g_sites.push_back(o);
  return 1;
}

void CollectSites(const char* prefix) {
  // g_sites is shared: each call throws the last result away, and its pointers hold only while the
  // objects exist.
  g_sites.clear();
  g_site_prefix = prefix;
  const int before = SelectTown();
  d3_VisitObjects(nullptr, nullptr, D3M_GROUP | D3M_HIDDEN, CollectSite, nullptr);
  SelectBack(before);
}

// ---- interior universes ---------------------------------------------------------------

int FreeUniverse() {
  // Universes 0 and 1 are never handed out. A universe counts as used when it is loaded, taken or
  // named in either map; -1 means none is left.
  for (int i = 2; i < D3_MAX_UNIVERSES; ++i) {
    bool used = d3_Universes[i].loaded || d3_Universes[i].taken;
    for (int8_t u : g_geb_universe) used = used || u == i;
    for (int8_t u : g_obj_universe) used = used || u == i;
    if (!used) return i;
  }
  return -1;
}

int Reserve(int8_t* map, int prot, int kind, const char* name) {
  if (!g_universes_cleared) ClearUniverseMaps();
  // One universe serves all instances of a prototype. If prototype 5 gets universe 2, a later
  // request for it returns 2 again without another load. The callers have already checked the
  // range of prot.
  if (map[prot] >= 0) return map[prot];
  const int u = FreeUniverse();
  if (u < 0) return -1;
  // The map and the taken flag are set before the hook runs, so a request for the same prototype
  // from inside the load finds this universe instead of reserving a second one.
  map[prot] = static_cast<int8_t>(u);
  tp_universe& r = d3_Universes[u];
  r.taken = 1;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  if (init_LoadInteriorHook) init_LoadInteriorHook(u, kind, prot);
  return u;
}

}  // namespace

// ---- the builder's set-up ---------------------------------------------------------------

bool init_LoadStadtScene(const char* city) {
  // Loads into the current universe, so the town universe has to be selected beforehand, as
  // init_Stadt does.
  char path[160];
  std::snprintf(path, sizeof path, "scenes/*stadt_%s.ed3", city);
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) return false;
  const bool ok = d3_LoadScene(path, f, nullptr);
  vfs_fclose(f);
  if (!ok) {
    // A failed load may have left objects behind; the universe is emptied so that no half-loaded
    // town remains.
    d3_ClearUniverse();
    return false;
  }
  init_AdjustLightRanges();
  return true;
}

void init_AdjustLightRanges(void) { d3_ForAllObjects(nullptr, nullptr, D3M_RLIGHT, AdjustLight); }

void init_MakeBauplatzGruppe(const char* klasse) {
  g_collect.clear();
  g_collect_name = klasse;
  g_collect_max = INIT_MAX_SITE_OBJECTS;
  if (!d3_Universe) return;
  d3_VisitObjects(nullptr, nullptr, D3M_MESH | D3M_HIDDEN | D3M_GROUP, CollectByName, nullptr);
  // The walk is finished before any object is replaced, so it never runs over links that the loop
  // below is changing.
  std::vector<tp_d3object*> found = g_collect;
  if (found.empty()) return;
  // Only site classes get a size entry, and only when the table has none for them yet. With
  // RD_MAX_BKSIZES entries reached, the groups are still made but the class gets no size.
  if ((HasPrefixNoCase(klasse, "bk_") || HasPrefixNoCase(klasse, "!bk_")) && !rd_GetBKSize(klasse)) {
    const int n = rd_GetBKSizeCount();
    if (n < RD_MAX_BKSIZES) {
      // The table grows by one zeroed entry; the old entries are copied back.
      std::vector<rd_BKSize> kept(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) kept[static_cast<size_t>(i)] = *rd_GetBKSizeEntry(i);
      if (rd_ResizeBKSizes(n + 1)) {
        for (int i = 0; i < n; ++i) *rd_GetBKSizeEntry(i) = kept[static_cast<size_t>(i)];
        rd_BKSize* e = rd_GetBKSizeEntry(n);
        std::snprintf(e->name, sizeof e->name, "%s", klasse);
        // The box comes from the first object found and must be read here, because the loop below
        // deletes that object.
        ModelBox(found[0], e->lo, e->hi);
      }
    }
  }
  // Each found object is replaced by a group named after the class, with the same parent, position
  // and angles.
  for (tp_d3object* o : found) {
    tp_d3object* node = SpawnObject(D3_GROUP, klasse);
    if (!node) continue;
    d3_LinkObjectToUniverse(node);
    if (o->parent) d3_AttachChild(o->parent, node);
    d3_SetObjectPos(node, &o->pos);
    d3_SetObjectAngle(node, &o->angles);
    while (tp_d3object* c = o->child) d3_ReparentObject(c, node);
    // The children have to be moved first, since what is still below an object goes with it. The
    // loop above ends because each reparenting takes the first child away.
    d3_KillObject(o);
  }
}

void init_FillStartLager(void) {
  struct Lager {
    int prot;
    int goods[4];
  };
  // Building prototype and up to four goods; a 0 ends the list early.
  static const Lager kLager[] = {{32, {445, 447, 446, 448}}, {31, {442, 443, 444, 0}}, {30, {439, 440, 441, 0}}};
  // A good on the left brings the one on the right with it. Good 442 has no partner.
  static const int kCompanion[][2] = {{439, 458}, {440, 459}, {441, 460}, {443, 462}, {444, 463},
                                      {445, 464}, {446, 465}, {447, 466}, {448, 467}};
  for (const Lager& l : kLager)
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      GebaeudeINST* g = &lpGebaeudeINST[i];
      if (g->prot != l.prot) continue;
      // Both storages are created when the building lacks them, and an allocation that fails only
      // drops the goods meant for that storage.
      ObjekteINST* l255 = gm_FindObjektTief(g->inhalt, 255);
      if (!l255) l255 = gm_AllocObjekt(g->id, 255, 1);
      ObjekteINST* l254 = gm_FindObjektTief(g->inhalt, 254);
      if (!l254) l254 = gm_AllocObjekt(g->id, 254, 1);
      const int town = init_GetHomeTown();
      for (int k = 0; k < 4 && l.goods[k]; ++k) {
        const int ware = l.goods[k];
        // Prototype 30 gets 2 of each main good; the others get 2 of the first and 1 of the rest.
        // For prototype 31, storage 255 receives 442 twice, then 443 and 444 once each with 462
        // and 463 once each, while storage 254 receives 20 to 39 of 442.
        if (l255) cm_RequestSellObjekt(l255->id, -1, ware, town, l.prot == 30 || k == 0 ? 2 : 1, 0);
        if (l.prot != 30 && k == 0 && l254)
          cm_RequestSellObjekt(l254->id, -1, ware, town, 20 + static_cast<int32_t>(ch_rnd(20)), 0);
        for (const auto& c : kCompanion)
          if (c[0] == ware && l255) cm_RequestSellObjekt(l255->id, -1, c[1], town, k == 0 ? 2 : 1, 0);
      }
    }
}

void init_SetupKontore(void) {
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (g->prot != 71) continue;
    int t = gm_KBInt(g->kind_block, 1);
    // A town index out of range falls back to town 0, so the array access below stays valid.
    if (t < 0 || t >= kHomeTowns) t = 0;
    for (int k = 0; k < 2; ++k) {
      ObjekteINST* lager = gm_FindObjektTief(g->inhalt, k == 0 ? 475 : 476);
      if (!lager) continue;
      // block64 holds two lists of sixteen 16-bit prototypes: bytes 0 to 31 for storage 475 and 32
      // to 63 for storage 476. Copying them out avoids reading 16-bit values through a byte
      // pointer.
      const uint8_t* list = gm_Staedte[t].block64 + 32 * k;
      uint16_t goods[16];
      std::memcpy(goods, list, sizeof goods);
      uint8_t count = 0;
      // Empty entries do not count, and at most 16 entries fit the single byte sent below.
      for (uint16_t w : goods) count = static_cast<uint8_t>(count + (w != 0));
      const int32_t level = 4;
      // A storage's first slot count is the first byte of its kind block;
      // its level is its quantity.
      if (cm_BeginAttributeChange(lager, lager->id)) {
        cm_AddAttributeDiff(1, 1, static_cast<int>(offsetof(ObjekteINST, kind_block)), &count);
        cm_AddAttributeDiff(4, 1, static_cast<int>(offsetof(ObjekteINST, menge)), &level);
        cm_RequestChangeAttribute();
      }
      for (uint16_t w : goods) {
        if (!w) continue;
        // The second request has the storage and -1 in swapped places, so one unit of each good
        // goes in and one goes out again.
        cm_RequestSellObjekt(lager->id, -1, w, t, 1, 0);
        cm_RequestSellObjekt(-1, lager->id, w, t, 1, 0);
      }
    }
  }
}

// Returns 1 for a missing city name or a scene that cannot be loaded, else 0. A town player who
// could not be allocated does not change the result; the steps that need him are left out.
int init_Stadt(const char* city) {
  if (!city || !city[0]) return 1;
  // The id counter restarts before the first building is allocated; resetting it later could give
  // out ids already in use.
  gm_IdCounter = 1;
  if (init_ReadStadtIniHook) init_ReadStadtIniHook(city, 0);
  d3_SelectUniverse(INIT_TOWN_UNIVERSE, 1);
  if (!init_LoadStadtScene(city)) return 1;
  amt_InitAemter();
  if (init_ResetCrimesHook) init_ResetCrimesHook();
  // The order matters: buildings first, as they write the links, then the tags of the meshes, then
  // the dummies that inherit a link from above.
  d3_ForAllObjects(nullptr, nullptr, D3M_MESH | D3M_GROUP, CreateGebaeudeFromScene);
  d3_ForAllObjects(nullptr, nullptr, D3M_MESH, TagOnly);
  d3_ForAllObjects(nullptr, nullptr, D3M_DUMMY, InheritSceneLink);
  static const char* const kKlassen[] = {
      "bk_BRUNNEN",      "bk_GEFAENGNIS",   "bk_HANDWERK",     "bk_KIRCHE_KL",   "bk_KIRCHE_MT",
      "bk_KIRCHE_GR",    "bk_RATHAUS",      "bk_STADTWACHE",   "bk_WIRTSHAUS_KL", "bk_WIRTSHAUS_GR",
      "bk_WOHNSITZ_KL",  "bk_WOHNSITZ_GR",  "bk_ZUNFTHAUS",    "bk_RAUBRITTERFESTE"};
  for (const char* k : kKlassen) init_MakeBauplatzGruppe(k);

  cm_BeginRequestGroup();
  cm_RequestAllocObjekt(68, -1, 0, nullptr);
  cm_RequestAllocObjekt(69, -1, 0, nullptr);
  const int req = cm_RequestAllocSpieler(10, -1, -1, 18, -1, 0, 0, 1);
  cm_EndRequestGroup();
  Wait();
  // The result is one more than the slot: 3 means slot 2, while 0 or a failed request gives -1 and
  // so no town player. It can be read only after Wait.
  const int slot = req >= 0 ? static_cast<int>(cm_GetRequestResult(req)) - 1 : -1;
  Spieler* stadt = slot >= 0 && slot < GM_MAX_SPIELER ? &gm_Spieler[slot] : nullptr;
  if (stadt) {
    std::memset(stadt->vorname, 0, sizeof stadt->vorname);
    // Five letters are copied without a terminator; the zero fill before it supplies the end of
    // the string.
    std::memcpy(stadt->vorname, "STADT", 5);
  }
  gm_Stadtspieler = stadt;
  if (stadt) {
    cm_BeginRequestGroup();
    cm_RequestMoveCredits(stadt->id, -1, init_GetHomeTown(), INIT_STADT_CREDITS);
    cm_EndRequestGroup();
    Wait();
    for (int t = 1; t < kHomeTowns; ++t)
      if (gm_Staedte[t].waehrung) cm_RequestMoveCredits(stadt->id, -1, t, INIT_STADT_CREDITS);
  }
  init_FillStartLager();
  cm_BeginRequestGroup();
  init_SetupKontore();
  cm_EndRequestGroup();
  Wait();
  if (stadt)
    for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
      GebaeudeINST* g = &lpGebaeudeINST[i];
      // Buildings of kind 28 go to the town player.
      if (g->prot && gm_GebKind(g->prot) == 28) gm_SetGebaeudeBesitzer(g, stadt->slot, stadt->slot);
    }
  gm_UpdateMaerkte();
  for (int t = 0; t < kHomeTowns && gm_Staedte[t].name[0]; ++t) gm_InitMarktPreise(t);
  gm_RequestMarktUpdate(init_GetHomeTown());
  d3_SelectUniverse(1, 1);
  d3_SelectUniverse(INIT_TOWN_UNIVERSE, 1);
  tp_universe* u = d3_Universe;
  if (u->floor) {
    if (u->walkgrid) d3sm_Destroy(u->walkgrid);
    // The old grid is destroyed before its pointer is overwritten. The new one is filled from the
    // floor by d3sm_Build in init_PrepareStadtScene.
    u->walkgrid = d3sm_Create(u->floor, init_WalkGridSize(u->floor->n), D3SM_MASK_WALK);
  }
  return 0;
}

// ---- game start ---------------------------------------------------------------------------

void init_PrepareStadt(void) {
  g_kind12[0] = g_kind12[1] = nullptr;
  d3_SelectUniverse(INIT_TOWN_UNIVERSE, 1);
  // Both bits, 0x40 and 0x04, must be set; a mode with only one of them counts as a new game. A
  // resumed game keeps its market prices and building names.
  const bool resumed = gm_Svc.main_GetGameMode && (gm_Svc.main_GetGameMode() & 0x44) == 0x44;
  if (!resumed) {
    gm_UpdateMaerkte();
    for (int t = 0; t < kHomeTowns && gm_Staedte[t].name[0]; ++t) gm_InitMarktPreise(t);
  }
  // The first player found for each of the two sonderamt values is kept, and the search ends once
  // both are there.
  for (int i = 0; i < GM_MAX_SPIELER && !(g_kind12[0] && g_kind12[1]); ++i) {
    Spieler& p = gm_Spieler[i];
    if (p.slot == 0xFFFF || p.playermode != 12) continue;
    if (p.sonderamt == 0 && !g_kind12[0]) g_kind12[0] = &p;
    else if (p.sonderamt == 1 && !g_kind12[1]) g_kind12[1] = &p;
  }
  g_kind11.clear();
  for (Spieler& p : gm_Spieler)
    if (p.slot != 0xFFFF && p.playermode == 11) g_kind11.push_back(&p);
  if (!resumed) init_NameGebaeude();
  gm_SetHofLagerMengen();
}

void init_NameGebaeude(void) {
  // All old names go before the first new one is chosen; otherwise NameInUse would reject
  // candidates because of names about to vanish. Kind 28 keeps its names in both passes.
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (g.prot && gm_GebKind(g.prot) != 28) std::memset(g.name, 0, sizeof g.name);
  }
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST& g = lpGebaeudeINST[i];
    if (!g.prot || gm_GebKind(g.prot) == 28) continue;
    const char* cand[INIT_NAME_CANDIDATES];
    int n = 0;
    for (int k = 0; k < INIT_NAME_CANDIDATES; ++k) {
      const char* t = gm_Svc.init_GetGebaeudeName ? gm_Svc.init_GetGebaeudeName(g.prot, k) : init_GetGebaeudeName(g.prot, k);
      if (t && t[0] && std::strlen(t) <= INIT_NAME_MAX_LEN && !NameInUse(t)) cand[n++] = t;
    }
    // When each candidate is missing, too long or already in use, the building stays without a
    // name.
    if (!n) continue;
    std::snprintf(g.name, sizeof g.name, "%s", cand[ch_rnd(static_cast<uint32_t>(n))]);
  }
}

void init_FillMarkt(int stadt) {
  if (stadt < 0 || stadt >= GM_MAX_MAERKTE) return;
  for (int i = 0; i < GM_MARKT_EINTRAEGE; ++i) {
    const MarktEintrag& e = gm_Maerkte[stadt].eintrag[i];
    ObjekteINST* lager = e.prot ? gm_GetMarktLagerForWare(e.prot) : nullptr;
    if (!lager) continue;
    const int kind = e.prot < GM_MAX_OBJ_PROT ? lpObjektePROT[e.prot].kind : 0;
    const float b = kind == 23 || kind == 37 ? 0.5f : 0.2f;
    const float r = gm_rndfloat();
    // The target is scaled by the random part plus the base, and the fraction is cut off. With a
    // target of 100 and a random 0.3, kinds 23 and 37 get 80 and other goods 50. Nothing is
    // requested for a result of 0.
    const int32_t menge = static_cast<int32_t>(e.ziel * (r + b));
    if (menge > 0) cm_RequestSellObjekt(lager->id, -1, e.prot, stadt, menge, 0);
  }
}

void init_PreloadHofScene(void) {
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    if (g->prot && gm_GebKind(g->prot) == 11) {
      // Reserving the universe is what triggers the load. One building is enough, as others of its
      // prototype share the interior.
      init_GetGebaeudeUniverse(g);
      return;
    }
  }
}

void init_PrepareStadtScene(void) {
  const int before = SelectTown();
  tp_universe* u = d3_Universe;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    GebaeudeINST* g = &lpGebaeudeINST[i];
    tp_d3object* o = g->prot ? d3_HandleObject(g->d3obj) : nullptr;
    if (!o) continue;
    // The obstacle marks are set before d3sm_Build at the end, so the walk grid is built with them
    // in place.
    MarkObstacle(o);
    if (gm_Svc.sv_StartChimneySmoke) gm_Svc.sv_StartChimneySmoke(g);
  }
  d3_ForAllObjects(nullptr, nullptr, D3M_MESH, MarkGbMesh);
  g_lit.clear();
  d3_ForAllObjects(nullptr, nullptr, D3M_MESH | D3M_HIDDEN, CollectLit);
  // Merging deletes objects, so the loop works on a list gathered beforehand and checks each entry
  // against `gone` before touching it.
  std::vector<tp_d3object*> lit = g_lit;
  std::vector<tp_d3object*> gone;
  for (tp_d3object* o : lit)
    if (std::find(gone.begin(), gone.end(), o) == gone.end()) MergeLights(o, &gone);
  // The merge may have deleted meshes the tree refers to, so an existing tree is rebuilt. The
  // first one is made by init_BuildObjectTree.
  if (g_quad) BuildQuad();
  d3_UpdateLighting();
  init_UpdateBauplatzVegetation();
  if (u->walkgrid && u->floor) d3sm_Build(u->walkgrid, u->floor);
  SelectBack(before);
}

void init_BuildObjectTree(void) {
  const int before = SelectTown();
  FreeQuad();
  d3_ForAllObjects(nullptr, nullptr, D3M_MESH, MarkTreeMember);
  BuildQuad();
  SelectBack(before);
}

namespace {
constexpr float kTownStartZoom = 0.33f;
constexpr int kSceneEnterEvent = 4;

// The local dynasty's stored town view; the zoom is -1 until one is stored.
void RestoreTownCamera() {
  tp_d3object* cam = d3_ActiveCamera;
  Dynastie* d = gm_LocalPlayerSlot >= 0 && gm_LocalPlayerSlot < GM_MAX_SPIELER
                    ? gm_GetDynastie(&gm_Spieler[gm_LocalPlayerSlot])
                    : nullptr;
  if (!cam || !d || d->f128 == -1.0f) {
    sv_SetCameraZoom(kTownStartZoom);
    return;
  }
  tp_vec pos, angles;
  // The two blocks hold position and angles as raw tp_vec values, so their size and layout must
  // stay in step with that type.
  std::memcpy(&pos, d->block16, sizeof pos);
  std::memcpy(&angles, d->block12, sizeof angles);
  // The single stored value sets both the zoom and the camera's pitch fraction.
  sv_Cam.zoom = sv_Cam.pitch_frac = d->f128;
  d3_SetObjectPos(cam, &pos);
  d3_SetObjectAngle(cam, &angles);
}

// Every person's character standing in the town outside the buildings.
void ShowTownCharacters() {
  for (int s = 0; s < GM_MAX_SPIELER; ++s) {
    Spieler* p = &gm_Spieler[s];
    ch_t* c = p->slot != GM_FREE_SLOT ? ch_FromHandle(p->character) : nullptr;
    if (!c || !c->object || c->universe != d3_Universe || c->building_id != CH_ID_NONE) continue;
    ch_SetVisible(c, 1);
    sim_SelectChrTextur(p);
  }
}

bool IsVegetationName(const char* n) {
  return std::strncmp(n, "pfl_", 4) == 0 || std::strncmp(n, "vg_", 3) == 0 || std::strncmp(n, "!vg_", 4) == 0;
}

// Plants and vegetation take their season first, then the other meshes
// and hidden objects that are neither person (2) nor object models (4).
void SelectTownSeasonTextures(int season) {
  if (!gm_Svc.init_SelectSeasonTextures) return;
  std::vector<tp_d3object*> plants, rest;
  std::pair<std::vector<tp_d3object*>*, std::vector<tp_d3object*>*> lists(&plants, &rest);
  d3_VisitObjects(
      nullptr, nullptr, D3M_DUMMY | D3M_MESH | D3M_HIDDEN,
      [](tp_d3object* o, void* arg) -> int8_t {
        auto* l = static_cast<std::pair<std::vector<tp_d3object*>*, std::vector<tp_d3object*>*>*>(arg);
        // The lists overlap on purpose of neither test excluding the other: a plant mesh of a
        // class other than 2 and 4 is in both and is set twice with the same season. Dummies count
        // only as plants.
        if (IsVegetationName(o->name)) l->first->push_back(o);
        if (o->type != D3_DUMMY && o->klass != 2 && o->klass != 4) l->second->push_back(o);
        return 1;
      },
      &lists);
  for (tp_d3object* o : plants) gm_Svc.init_SelectSeasonTextures(d3_ObjectHandle(o), season);
  for (tp_d3object* o : rest) gm_Svc.init_SelectSeasonTextures(d3_ObjectHandle(o), season);
}

// The scene's own "entered" handler, when its file binds one.
void RunSceneEnterEvent() {
  if (!d3_Universe || !d3_Universe->events) return;
  const d3e_Slot& e = d3_Universe->events->slot[kSceneEnterEvent];
  if (e.handler) e.handler(d3_Universe, kSceneEnterEvent, e.text, 0);
}
}  // namespace

void init_EnterStadt(void) {
  // Does nothing unless the town is current, so the caller selects it first, as LoadShown does.
  if (d3_CurrentUniverse != INIT_TOWN_UNIVERSE) return;
  RestoreTownCamera();
  ShowTownCharacters();
  init_Interior.season = gm_GetSeason(&gm_CurrentTime) & 3;
  SelectTownSeasonTextures(init_Interior.season);
  // The DirectDraw build keeps the engine's lighting factors as they are.
  if (!menu_DDrawBuild) init_SetDefaultLighting();
  RunSceneEnterEvent();
  init_SetSeasonFloor();
  init_SetFloorDetail(0);
  init_Interior.script_location = 0;
  // The option works as a percentage taken off the distance: 0 gives 1.0, 30 gives 0.7 and 100
  // gives 0.
  d3_Fog.distance_factor = 1.0f - static_cast<float>(menu_Opt.fog_plane) * 0.01f;
  d3_Fog.follow_camera = 1;
  sv_UpdateDaylight(&gm_CurrentTime);
  d3_PreloadTextures();
}

namespace {
// The floor detail option (0, 1, 2) as the current universe's floor shading.
void ApplyFloorDetail(int option, int force) {
  tp_floor* f = d3_Universe ? d3_Universe->floor : nullptr;
  if (!f) return;
  int mode;
  if (d3_CurrentUniverse == INIT_TOWN_UNIVERSE) {
    // A 64-cell town floor ignores the option and uses mode 1. In other towns 0, 1 and 2 become
    // modes 4, 2 and 1, and any other value changes nothing.
    if (f->n == 64) mode = 1;
    else if (option == 0) mode = 4;
    else if (option == 1) mode = 2;
    else if (option == 2) mode = 1;
    else return;
    if (f->n != 64) d3fl_SetFloorDetail(static_cast<uint8_t>(mode));
  } else {
    mode = option == 2 ? 1 : 2;
  }
  // Half the mode is shifted to bit 2 and masked: mode 4 gives 8, mode 2 gives 4 and mode 1 gives
  // 0.
  const uint8_t shading = static_cast<uint8_t>(((mode / 2) << 2) & D3FL_SHADING_BITS);
  // Relighting happens only when the shading bits change or the caller forces it.
  if ((f->flags & D3FL_SHADING_BITS) != shading || force) {
    f->flags = static_cast<uint8_t>((f->flags & ~D3FL_SHADING_BITS) | shading | D3FL_CHANGED);
    d3_UpdateLighting();
  }
}
}  // namespace

void init_SetFloorDetail(int force) { ApplyFloorDetail(menu_Opt.floor_lod, force); }

void init_FreeScenes(void) {
  FreeQuad();
  if (!g_universes_cleared) ClearUniverseMaps();
  const int before = d3_CurrentUniverse;
  for (int i = 2; i < D3_MAX_UNIVERSES; ++i) {
    bool ours = false;
    for (int8_t u : g_geb_universe) ours = ours || u == i;
    for (int8_t u : g_obj_universe) ours = ours || u == i;
    if (!ours) continue;
    // A universe is left before it is deleted. If the current one is deleted, the town stays
    // selected afterwards.
    if (before == i) d3_SelectUniverse(INIT_TOWN_UNIVERSE, 1);
    d3_DeleteUniverse(i);
    d3_Universes[i].taken = 0;
  }
  // With the maps empty, the next request for an interior reserves and loads it anew.
  ClearUniverseMaps();
}

// ---- state -----------------------------------------------------------------------------------

Spieler* init_GetStadtSpieler(void) { return gm_Stadtspieler; }
void init_SetStadtSpieler(Spieler* p) { gm_Stadtspieler = p; }
Spieler* init_GetKind12(int marker) { return marker == 0 || marker == 1 ? g_kind12[marker] : nullptr; }
int init_Kind11Count(void) { return static_cast<int>(g_kind11.size()); }
Spieler* init_GetKind11(int index) {
  return index >= 0 && index < init_Kind11Count() ? g_kind11[static_cast<size_t>(index)] : nullptr;
}
// An index outside the town table reads as town 0, so the result can be used directly as an array
// index.
uint8_t init_GetHomeTown(void) { return gm_AktStadt >= 0 && gm_AktStadt < kHomeTowns ? static_cast<uint8_t>(gm_AktStadt) : 0; }
void init_SetHomeTown(uint8_t index) { gm_AktStadt = index < kHomeTowns ? index : 0; }
int init_WalkGridSize(int grid) { return grid == 64 ? 128 : 256; }

// ---- game model services ---------------------------------------------------------------------

const char* init_GetGebaeudeName(int prot, int index) {
  if (prot <= 0 || prot >= GM_MAX_GEB_PROT || index < -1 || index >= INIT_NAME_CANDIDATES) return nullptr;
  // Each prototype owns 14 consecutive text ids. Prototype 3 with index 2 is the base plus 44;
  // index -1 is the entry two below the prototype's first candidate, here the base plus 40.
  const int id = index < 0 ? INIT_NAME_TEXT_BASE - 2 + 14 * prot : INIT_NAME_TEXT_BASE + 14 * prot + index;
  const char* t = txt_GetText(id);
  return t && t[0] ? t : nullptr;
}

namespace {
struct NameList {
  int first, count;
};
// First names of men (sex 0) and women (sex 1) and the town's family names
// in the text catalogue.
constexpr NameList kNameLists[] = {{599, 191}, {796, 112}, {908, 149}};
}  // namespace

int init_NameCount(int list) {
  if (list < 0 || list >= static_cast<int>(std::size(kNameLists))) return 0;
  // Only the leading run of texts the catalogue holds counts.
  const NameList& l = kNameLists[list];
  int n = 0;
  while (n < l.count) {
    const char* t = txt_GetText(l.first + n);
    if (!t || !t[0]) break;
    ++n;
  }
  return n;
}

const char* init_Name(int list, int index) {
  // The count is taken again on each call, so a returned name always lies in the unbroken run and
  // is never empty.
  if (index < 0 || index >= init_NameCount(list)) return nullptr;
  return txt_GetText(kNameLists[list].first + index);
}

int init_GetGebaeudeUniverse(GebaeudeINST* g) {
  if (!g || !g->prot || g->prot >= GM_MAX_GEB_PROT) return -1;
  // The 2 marks a building for the load hook and the 1 below a room, as the two kinds number their
  // prototypes separately.
  return Reserve(g_geb_universe, g->prot, 2, lpGebaeudePROT[g->prot].name);
}

int init_GetObjektUniverse(ObjekteINST* room) {
  if (!room || !room->prot || room->prot >= GM_MAX_OBJ_PROT) return -1;
  return Reserve(g_obj_universe, room->prot, 1, lpObjektePROT[room->prot].name);
}

int init_FindGebaeudeUniverse(int prot) {
  // Only looks the universe up and never reserves one; -1 means no interior is held for the
  // prototype.
  if (!g_universes_cleared) ClearUniverseMaps();
  return prot > 0 && prot < GM_MAX_GEB_PROT ? g_geb_universe[prot] : -1;
}
int init_FindObjektUniverse(int prot) {
  if (!g_universes_cleared) ClearUniverseMaps();
  return prot > 0 && prot < GM_MAX_OBJ_PROT ? g_obj_universe[prot] : -1;
}

// ---- building sites --------------------------------------------------------------------------

int init_GetBKName(int geb_prot, char* out, int size) {
  if (!out || size <= 0) return 0;
  // The output is emptied before the checks, so a return of 0 leaves an empty string behind.
  out[0] = 0;
  if (geb_prot <= 0 || geb_prot >= GM_MAX_GEB_PROT) return 0;
  // The site class of a prototype: "bk_" and its name, else the first site
  // class of the table whose name the prototype's name begins with.
  const char* name = lpGebaeudePROT[geb_prot].name;
  char want[80];
  std::snprintf(want, sizeof want, "bk_%s", name);
  if (rd_GetBKSize(want)) {
    std::snprintf(out, static_cast<size_t>(size), "%s", want);
    return 1;
  }
  const int n = rd_GetBKSizeCount();
  for (int i = 0; i < n; ++i) {
    const rd_BKSize* e = rd_GetBKSizeEntry(i);
    const char* k = e->name[0] == '!' ? e->name + 1 : e->name;
    // k + 3 skips "bk_", so the entry "!bk_HAUS" fits a prototype named "Haus_2". The length test
    // shuts out a bare "bk_", whose empty rest would fit every name. The first match wins, so the
    // table's order decides between overlapping classes.
    if (strlen(k) > 3 && HasPrefixNoCase(name, k + 3)) {
      std::snprintf(out, static_cast<size_t>(size), "%s", e->name);
      return 1;
    }
  }
  return 0;
}

int init_FindFreeBauplaetze(const char* prefix, gm_handle* out, int max) {
  if (!out || max <= 0) return 0;
  CollectSites(prefix);
  int n = 0;
  for (tp_d3object* s : g_sites) {
    if (n >= max) break;
    if (!BuildingInBox(s)) out[n++] = d3_ObjectHandle(s);
  }
  return n;
}

void init_GetBauplatzAngle(gm_Vec3* out, gm_handle site) {
  if (!out) return;
  tp_d3object* o = d3_HandleObject(site);
  *out = o ? gm_Vec3{o->angles.x, o->angles.y, o->angles.z} : gm_Vec3{0, 0, 0};
}

void init_UpdateBauplatzVegetation(void) {
  const int before = SelectTown();
  CollectSites(nullptr);
  for (tp_d3object* s : g_sites) {
    // The vegetation directly below a site shows only while no building stands in its box.
    const bool show = !BuildingInBox(s);
    for (tp_d3object* c = s->child; c; c = c->next && c->next->parent == s ? c->next : nullptr)
      if (HasPrefixNoCase(c->name, "vg_") || HasPrefixNoCase(c->name, "!vg_")) d3_ShowObjectTree(c, show);
  }
  SelectBack(before);
}

// ---- install ---------------------------------------------------------------------------------

namespace {
// The savegame's load steps of the town scene.
void LoadFreeScenes() { init_FreeScenes(); }
void LoadPrepared() {
  // The town stays selected afterwards, unlike in LoadShown, which goes back to the universe it
  // found.
  d3_SelectUniverse(INIT_TOWN_UNIVERSE, 1);
  init_PrepareStadtScene();
  init_BuildObjectTree();
}
void LoadShown() {
  const int before = SelectTown();
  init_PrepareStadtScene();
  init_EnterStadt();
  // Forced, so the floor is marked as changed and relit even when its shading bits already match
  // the option.
  init_SetFloorDetail(1);
  SelectBack(before);
}
}  // namespace

void init_InstallStadt(void) {
  // Until this has run, init_NameGebaeude falls back to the local function of the same name; other
  // users of the table depend on these entries.
  gm_Svc.init_GetGebaeudeName = init_GetGebaeudeName;
  gm_Svc.init_NameCount = init_NameCount;
  gm_Svc.init_Name = init_Name;
  gm_Svc.init_GetGebaeudeUniverse = init_GetGebaeudeUniverse;
  gm_Svc.init_GetObjektUniverse = init_GetObjektUniverse;
  gm_Svc.lc_GetBKName = init_GetBKName;
  gm_Svc.lc_FindFreeBauplaetze = init_FindFreeBauplaetze;
  gm_Svc.lc_GetBauplatzAngle = init_GetBauplatzAngle;
  menu_OptHook.set_floor_detail = ApplyFloorDetail;
  ls_Town.FreeScenes = LoadFreeScenes;
  ls_Town.Prepared = LoadPrepared;
  ls_Town.Shown = LoadShown;
}
