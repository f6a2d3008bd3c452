// Interior scenes: loading per kind, entering, the shown objects and
// characters, the season floor, sounds and the purchase scripts.
#include "init_interior.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "ch.h"
#include "d3.h"
#include "d3_scene.h"
#include "d3fl.h"
#include "d3_intern.h"
#include "d3sm.h"
#include "d3snd.h"
#include "d3t.h"
#include "err.h"
#include "evt.h"
#include "gm.h"
#include "gm_beruf.h"
#include "gm_services.h"
#include "he_table.h"
#include "init_stadt.h"
#include "init_tag.h"
#include "lc_location.h"
#include "d2_paint.h"
#include "main.h"
#include "main_settings.h"
#include "menu_options.h"
#include "main_state.h"
#include "plt.h"
#include "sb.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_location.h"
#include "sv_box.h"
#include "sv_hud.h"
#include "sv_pick.h"
#include "sv_weather.h"
#include "tb.h"
#include "ts.h"
#include "vfs.h"

// Loads the scenes of buildings and rooms into engine universes and matches what they show to the
// building's contents, people and season. The location code works through the hooks set at the
// end: Universe loads the scene, Enter then shows objects and characters and starts sounds and the
// purchase script, and init_LeaveGebaeude ends them. init_Interior carries the current building,
// room, season and running sounds between these calls, with -1 for no building or script. A
// universe may be reserved for a kind before its scene is loaded; g_pending remembers that until
// LoadKind catches up.
init_InteriorT init_Interior = {nullptr, nullptr, 0, {}, 0, -1, -1, 0};

namespace {

constexpr int kProtPflanzhof = 30;  // building without rooms whose plants show inside
constexpr int kKindResidence = 2;
constexpr int kKindCart = 29;
// SetPick turns a group that is not 0 into mask 1, so this is the group the view picks.
constexpr int kPickGate = 1;
constexpr uint8_t kGateFlag = 0x40;
constexpr uint8_t kUpgradeFlags = 0x20 | 0x80;  // a fresh upgrade's effect is due
constexpr int kShownKind1 = 4;
constexpr int kShownOther = 8;
constexpr int kAmbientVolume = 56;  // 80 x 0.7
constexpr int kAmbientFade = 8000;
constexpr char kScriptFolder[] = "x:\\engine\\gfx\\scripts\\";
constexpr char kUpgradeScript[] = "Effekte/upgrade2.esc";

// One flag per universe: set while it is reserved for a kind whose scene has still to be loaded.
// Characters may already have been sent there.
uint8_t g_pending[D3_MAX_UNIVERSES];
// The kind whose reservation loads at once (the one being entered): 2 a
// building, 1 a room, 0 none.
int g_load_now_kind;
int g_load_now_prot;

const char* const kContacts[] = {"contact_EINKAUF", "contact_EINKAUF_METALL", "contact_EINKAUF_SKRIPTE",
                                 "contact_EINKAUF_HOLZ", "contact_EINKAUF_STEIN"};

// The seven day phases' colours of an interior (red, green, blue).
const uint8_t kColours[2][7][3] = {
    {{26, 15, 71}, {23, 34, 55}, {68, 51, 43}, {99, 78, 40}, {71, 56, 37}, {34, 22, 52}, {26, 15, 71}},
    {{17, 15, 71}, {14, 27, 58}, {14, 22, 58}, {20, 32, 55}, {20, 24, 61}, {20, 12, 46}, {17, 15, 71}},
};

// Indexed by season. Season 1 has no marker because its textures use the plain name, so loops over
// this table must step over the null.
const char* const kMarkers[4] = {"_FRUEHLING", nullptr, "_HERBST", "_SNOW"};

// Prototype 0 counts as none. The null result also covers a null building and an unloaded table,
// so callers test just this one pointer.
const GebaeudePROT* GebProt(const GebaeudeINST* b) {
  return (b && lpGebaeudePROT && b->prot && b->prot < GM_MAX_GEB_PROT) ? &lpGebaeudePROT[b->prot] : nullptr;
}
// Gives null for ids outside the table, which lets callers pass on the -1 that SceneObjektProt
// returns for an unknown object.
const ObjektePROT* ObjProt(int prot) {
  return (lpObjektePROT && prot > 0 && prot < GM_MAX_OBJ_PROT) ? &lpObjektePROT[prot] : nullptr;
}

// Names become parts of file paths. Separators, "..", and a colon are refused so that a name
// cannot point to another folder or drive.
bool SafeName(const char* s) {
  return s && *s && !std::strchr(s, '/') && !std::strchr(s, '\\') && !std::strstr(s, "..") && !std::strchr(s, ':');
}

// The object prototype a scene object stands for: its tag, its link, else
// its name "ob_<prototype>" up to a numbering suffix (".1", "#2").
int SceneObjektProt(const tp_d3object* o) {
  if (!o || !lpObjektePROT) return -1;
  if (init_TagClass(o->game_tag) == INIT_TAG_OBJEKT) return init_TagProt(o->game_tag);
  int kind = 0;
  if (void* rec = sv_ObjectTag(o, &kind); rec && kind == SV_TAG_ITEM)
    return static_cast<const ObjekteINST*>(rec)->prot;
  char name[64];
  std::snprintf(name, sizeof name, "%s", o->name);
  // Cuts at the first dot or hash, so that numbered copies of an object in a scene lead to the
  // same prototype: "ob_X.2" is looked up as "X".
  name[std::strcspn(name, ".#")] = 0;
  if (std::strncmp(name, "ob_", 3) != 0 || !name[3]) return -1;
  const int p = gm_GetObjektProtByName(name + 3);
  return p > 0 && p < GM_MAX_OBJ_PROT ? p : -1;
}

// Follows the sibling chain of one level and does not go into children, unlike gm_FindObjektTief.
// With several of the same prototype the first one is returned.
ObjekteINST* FindInLevel(gm_handle head, int prot) {
  for (ObjekteINST* i = gm_Obj(head); i; i = gm_Obj(i->next))
    if (i->prot == prot) return i;
  return nullptr;
}

// Walks the current universe's objects of the mask.
template <typename F>
void ForObjects(int mask, F f) {
  if (!d3_Universe) return;
  // The visitor takes a plain function pointer, so the lambda captures nothing and gets the
  // callable through arg. Returning 1 keeps the walk going.
  d3_VisitObjects(
      d3_Universe, nullptr, mask,
      [](tp_d3object* o, void* arg) -> int8_t {
        (*static_cast<F*>(arg))(o);
        return 1;
      },
      &f);
}

// The first object of the mask with the name in the current universe.
tp_d3object* FindNamed(int mask, const char* name) {
  struct Search {
    const char* name;
    tp_d3object* found;
  } s{name, nullptr};
  if (!d3_Universe) return nullptr;
  d3_VisitObjects(
      d3_Universe, nullptr, mask,
      [](tp_d3object* o, void* arg) -> int8_t {
        auto* q = static_cast<Search*>(arg);
        // The whole name must match, including case and any numbering suffix. Returning 0 further
        // down ends the walk at the first hit.
        if (std::strcmp(o->name, q->name) != 0) return 1;
        q->found = o;
        return 0;
      },
      &s);
  return s.found;
}

void UpperPath(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}


// The scene loader's progress while an interior loads in a running game.
d3_Progress g_progress;

// Loads "scenes/*<prefix>_<name>.ed3" into universe u; false without the file.
bool LoadInto(int u, const char* prefix, const char* name, bool fresh) {
  if (!SafeName(name)) return false;
  char path[96];
  const int n = std::snprintf(path, sizeof path, "scenes/*%s_%s.ed3", prefix, name);
  // A path that was cut short is refused, because it would name a different file.
  if (n < 0 || n >= static_cast<int>(sizeof path)) return false;
  UpperPath(path);
  t_vfs_file* f = vfs_fopen(path, "rb");
  if (!f) {
    // Without the search mark the folder is read as it stands.
    std::snprintf(path, sizeof path, "scenes/%s_%s.ed3", prefix, name);
    f = vfs_fopen(path, "rb");
  }
  if (!f) return false;
  // The loader and the visits below work on the current universe, so u is selected for them and
  // the caller's universe is restored at the end, after a failure as well.
  const int back = d3_CurrentUniverse;
  d3_SelectUniverse(u, 0);
  const bool ok = d3_LoadScene(path, f, g_progress);
  vfs_fclose(f);
  if (ok) {
    if (std::strcmp(prefix, "gb") == 0) init_SetFloorDetail(menu_Opt.floor_lod);
    // Rooms' scenes tag their hidden objects too.
    const int mask = D3M_DUMMY | D3M_MESH | D3M_GROUP | (std::strcmp(prefix, "ob") == 0 ? D3M_HIDDEN : 0);
    d3_VisitObjects(
        d3_Universe, nullptr, mask,
        [](tp_d3object* o, void*) -> int8_t {
          init_TagSceneObject(o);
          return 1;
        },
        nullptr);
    init_AdjustLightRanges();
  }
  // A reserved universe keeps the characters sent there before.
  if (!ok && fresh) d3_ClearUniverse();
  d3_SelectUniverse(back, 0);
  return ok;
}

// Gives null for an id outside its table. SafeName turns null down, so LoadInto then fails without
// opening anything.
const char* KindName(bool building, int prot) {
  if (building) return lpGebaeudePROT && prot > 0 && prot < GM_MAX_GEB_PROT ? lpGebaeudePROT[prot].name : nullptr;
  return ObjProt(prot) ? ObjProt(prot)->name : nullptr;
}

// A reservation's universe: its scene loads at once for the kind being
// entered and for the farm with the plant map, else when first shown.
int LoadReserved(int u, int kind, int prot) {
  // Runs as init_LoadInteriorHook and returns 1 when the scene is in place. A kind that is not
  // wanted now, or whose load fails, gets the pending flag instead, so that LoadKind tries it at
  // the next entry.
  const bool building = kind == 2;
  const bool now = (kind == g_load_now_kind && prot == g_load_now_prot) || (building && prot == kProtPflanzhof);
  if (!now) {
    init_SetLoadPending(u, 1);
    return 0;
  }
  if (!LoadInto(u, building ? "gb" : "ob", KindName(building, prot), true)) {
    init_SetLoadPending(u, 1);
    return 0;
  }
  std::snprintf(d3_Universes[u].name, sizeof d3_Universes[u].name, "%s", KindName(building, prot));
  return 1;
}

// Reserves the kind's universe (the set-up's maps); -1 none free.
int Reserve(bool building, int prot) {
  if (building) {
    // The set-up's maps ask for an instance, so a zeroed one on the stack stands in, carrying just
    // the prototype.
    GebaeudeINST g{};
    g.prot = static_cast<uint8_t>(prot);
    return init_GetGebaeudeUniverse(&g);
  }
  ObjekteINST o{};
  o.prot = static_cast<uint16_t>(prot);
  return init_GetObjektUniverse(&o);
}

void PlaceArrivals(int u) {
  for (ch_t* c : ch_Table)
    if (c && c->universe == &d3_Universes[u]) init_PlaceArrivedCharacter(c);
}

// In a running game the screen fades to black and the loading bar follows
// the scene loader; a building also fades during a quick jump that draws
// nothing. Nothing fades when the scene is there already.
void FadeForLoading(bool building) {
  g_progress = nullptr;
  // While drawing is skipped, a building still fades if a quick jump is pending, but a room does
  // not. On this early return g_progress stays null and the scene loads without a bar.
  if (!sv_GameActive || (sv_SkipDraw > 0 && !(building && QuickJump.pending))) return;
  main_RunFade(d2_OpenFade(0, 0, main_ScreenWidth, main_ScreenHeight, "BLACK", 50, D2F_IN),
               (sv_CurrentFlags & ~MF_SELECTION) | MF_2D);
  g_progress = sv_LoadingProgress;
}

bool LoadKind(bool building, int prot) {
  const char* name = KindName(building, prot);
  if (!name) return false;
  int u = building ? init_GebaeudeKindUniverse(prot) : init_ObjektKindUniverse(prot);
  if (u >= D3_MAX_UNIVERSES) u = -1;
  if (u < 0 || init_LoadPending(u)) FadeForLoading(building);
  // Pauses the clock just when playing alone and when it is not paused yet; otherwise the matching
  // call below would lift a pause that somebody else had set.
  const bool paused = (main_GameMode & GMODE_ALONE) && !tb_IsFunctionPaused(main_GameClockProc);
  if (paused) main_PauseGameClock(1);
  bool ok = false;
  if (u < 0) {
    // LoadReserved compares its kind and prototype with these two to tell the scene being entered
    // from a mere reservation. They are cleared right after Reserve, so that later reservations
    // wait again.
    g_load_now_kind = building ? 2 : 1;
    g_load_now_prot = prot;
    u = Reserve(building, prot);
    g_load_now_kind = g_load_now_prot = 0;
    if (u < 0)
      err_Message(building ? "init_LoadGebaeudeScene:Could not find a free universe..."
                           : "init_LoadObjektScene:Could not find a free universe...");
    else
      ok = d3_Universes[u].loaded != 0 && !init_LoadPending(u);
  } else if (init_LoadPending(u)) {
    // Loaded with fresh off: if this fails the universe is not cleared, because characters may
    // already be waiting in it.
    if (LoadInto(u, building ? "gb" : "ob", name, false)) {
      const int back = d3_CurrentUniverse;
      // The grid and the search for placement dummies work on the current universe, so the new one
      // has to be selected until the arrivals are placed.
      d3_SelectUniverse(u, 0);
      // The grid made before the scene was there knows no floor: a new one.
      tp_universe* un = &d3_Universes[u];
      if (un->walkgrid) {
        d3sm_Destroy(un->walkgrid);
        un->walkgrid = nullptr;
      }
      ch_GetUniverseSuperMap(un);
      // Comes after the new grid and the loaded scene, since the arrivals are put on dummies and
      // on a floor that did not exist before.
      PlaceArrivals(u);
      d3_SelectUniverse(back, 0);
      // Cleared last and just on success, so a failed load is tried again at the next entry.
      init_SetLoadPending(u, 0);
      ok = true;
    }
  } else {
    ok = d3_Universes[u].loaded != 0;
  }
  if (paused) main_PauseGameClock(0);
  // A scene with no texture left to upload, or one that failed, never
  // reports the bar's last step: the bar closes and the view comes back.
  if (g_progress && sv_Hud.loading) sv_LoadingProgress(1, 0, 1);
  g_progress = nullptr;
  return ok;
}

// Null for a missing person, a free slot or a person without a character, so callers need one
// test.
ch_t* PersonChr(const Spieler* p) { return p && p->slot != GM_FREE_SLOT ? ch_FromHandle(p->character) : nullptr; }

bool Belongs(const ch_t* c, const GebaeudeINST* b, const ObjekteINST* room) {
  return c && ((b && c->building_id == b->id) || (room && c->room_id == room->id));
}

// Pick group 1 is the group the view picks; group 0 is an object's own
// setting as loaded (every group), which the view picks as well.
void SetPick(tp_d3object* o, int group) { o->group_mask = group ? 1 : -1; }

// Goes through the service table with an object handle; init_InstallInterior fills that entry with
// init_SelectSeasonTextures. Without the entry nothing changes.
void SeasonTextures(tp_d3object* o) {
  if (gm_Svc.init_SelectSeasonTextures) gm_Svc.init_SelectSeasonTextures(d3_ObjectHandle(o), init_Interior.season);
}

bool IsVegetation(const tp_d3object* o) {
  return std::strncmp(o->name, "pfl_", 4) == 0 || std::strncmp(o->name, "vg_", 3) == 0 ||
         std::strncmp(o->name, "!vg_", 4) == 0;
}

// The upgrade's effect on the object that shows it, once.
void UpgradeEffect(tp_d3object* o, ObjekteINST* inst) {
  // An object without drawing data leaves the flags set, so that another object standing for the
  // same instance can still show the effect.
  if (!(inst->status & kUpgradeFlags) || !o->draw) return;
  tp_vec c{};
  float r = 0.0f;
  if (d3_GetObjectCentre(o, d3_ActiveCamera, &c, &r)) {
    // The script's parameters are whole numbers: the sphere in engine units.
    const evt_Arg args[6] = {{static_cast<int32_t>(std::lround(c.x)), nullptr},
                             {static_cast<int32_t>(std::lround(c.y)), nullptr},
                             {static_cast<int32_t>(std::lround(c.z)), nullptr},
                             {static_cast<int32_t>(std::lround(r)), nullptr},
                             {static_cast<int32_t>(std::lround(r * 1.5f)), nullptr},
                             {static_cast<int32_t>(d3_ObjectHandle(o)), nullptr}};
    if (evt_t* sc = evt_LoadScript(kUpgradeScript)) evt_RunScriptArgs(sc, 6, args);
  }
  // Cleared even if the centre or the script was not available, so the effect is asked for once
  // and not at each later update.
  inst->status = static_cast<uint8_t>(inst->status & ~kUpgradeFlags);
}


}  // namespace

// ---- kind maps ---------------------------------------------------------------------------

int init_GebaeudeKindUniverse(int prot) { return init_FindGebaeudeUniverse(prot); }
int init_ObjektKindUniverse(int prot) { return init_FindObjektUniverse(prot); }
void init_SetLoadPending(int universe, int pending) {
  if (universe >= 0 && universe < D3_MAX_UNIVERSES) g_pending[universe] = pending ? 1 : 0;
}
int init_LoadPending(int universe) {
  return universe >= 0 && universe < D3_MAX_UNIVERSES ? g_pending[universe] : 0;
}

// ---- loading -----------------------------------------------------------------------------

bool init_LoadGebaeudeScene(int prot) { return LoadKind(true, prot); }
bool init_LoadObjektScene(int prot) { return LoadKind(false, prot); }

void init_PlaceArrivedCharacter(void* character) {
  ch_t* c = static_cast<ch_t*>(character);
  if (!c || !c->object) return;
  const tp_vec& p = c->object->pos;
  // A position within half a unit of the origin on all three axes counts as not placed yet. Such a
  // character goes to a dummy: for a cart its own first, then a random one, then the entrance,
  // then the cart entry.
  if (std::fabs(p.x) <= 0.5f && std::fabs(p.y) <= 0.5f && std::fabs(p.z) <= 0.5f) {
    tp_d3object* at = nullptr;
    if (c->cart) at = FindNamed(D3M_DUMMY, "dummy_TRANSPORTER");
    if (!at) at = ch_GetRndDummy();
    if (!at) at = FindNamed(D3M_DUMMY, "dummy_EINGANG");
    if (!at) at = FindNamed(D3M_DUMMY, "dummy_TRANSPORTER_ENTRY");
    if (at) {
      ch_SetToObject(c, at);
      return;
    }
  }
  // p refers to the object's own position, which ch_SetPos is about to set, so a copy is passed.
  const tp_vec here = p;
  ch_SetPos(c, &here);
  ch_SetOnFloor(c, 1);
}

// ---- season floor ------------------------------------------------------------------------

namespace {

// The slot's name with its season marker cut off.
void BaseName(const char* slot, char* out) {
  // Cuts from the marker to the end: "X_SNOW" becomes "X". out must have room for INIT_FLOOR_NAME
  // characters.
  std::snprintf(out, INIT_FLOOR_NAME, "%s", slot);
  for (const char* m : kMarkers)
    if (m)
      if (char* at = std::strstr(out, m)) *at = 0;
}

bool HasMarker(const char* s) {
  for (const char* m : kMarkers)
    if (m && std::strstr(s, m)) return true;
  return false;
}

}  // namespace

// Works on the names alone and asks for files through the callback, so it needs no loaded floor.
// Returns how many slots got a different name; a season outside 0 to 3 changes nothing.
int init_SeasonFloorNames(char slots[INIT_FLOOR_SLOTS][INIT_FLOOR_NAME], int season, int (*exists)(const char*)) {
  if (season < 0 || season > 3) return 0;
  int changed = 0;
  char base[INIT_FLOOR_NAME];
  auto set = [&](int i, const char* name) {
    if (std::strcmp(slots[i], name) == 0) return;
    std::snprintf(slots[i], INIT_FLOOR_NAME, "%s", name);
    ++changed;
  };
  if (season == 1) {
    for (int i = 0; i < INIT_FLOOR_SLOTS; ++i) {
      if (!slots[i][0] || !HasMarker(slots[i])) continue;
      BaseName(slots[i], base);
      // Without a callback the plain name is accepted as it is; with one, a slot whose plain
      // bitmap is missing keeps its marked name.
      if (!exists || exists(base)) set(i, base);
    }
    return changed;
  }
  // If even one slot carries this season's marker, the floor is taken as already changed and all
  // slots stay as they are.
  const char* marker = kMarkers[season];
  for (int i = 0; i < INIT_FLOOR_SLOTS; ++i)
    if (std::strstr(slots[i], marker)) return 0;
  for (int i = 0; i < INIT_FLOOR_SLOTS; ++i) {
    if (!slots[i][0]) continue;
    BaseName(slots[i], base);
    char with[INIT_FLOOR_NAME + 16];
    // In season 3 a slot "X_HERBST" is cut to "X" and tried as "X_SNOW". If that name is too long,
    // has no bitmap or cannot be checked, the slot gets the plain "X" and so at least loses the
    // old season.
    std::snprintf(with, sizeof with, "%s%s", base, marker);
    set(i, std::strlen(with) < INIT_FLOOR_NAME && exists && exists(with) ? with : base);
  }
  return changed;
}

namespace {

// The floor loads a slot's texture from "<name>_high".
int FloorBitmapExists(const char* name) {
  char high[INIT_FLOOR_NAME + 8];
  std::snprintf(high, sizeof high, "%.63s_high", name);
  return ts_FindTextureFile(high) ? 1 : 0;
}

}  // namespace

void init_SetSeasonFloor(void) {
  tp_floor* f = d3_Universe ? d3_UniverseFloor(d3_Universe) : nullptr;
  if (!f) return;
  char names[INIT_FLOOR_SLOTS][INIT_FLOOR_NAME];
  // The new names are worked out on a copy. Comparing it with the floor's own names afterwards
  // shows which slots need a texture load.
  std::memcpy(names, f->slot_name, sizeof names);
  if (!init_SeasonFloorNames(names, init_Interior.season, FloorBitmapExists)) return;
  for (int i = 0; i < INIT_FLOOR_SLOTS; ++i)
    // A name without its bitmap would empty the slot: it keeps its texture.
    if (std::strcmp(names[i], f->slot_name[i]) != 0 && FloorBitmapExists(names[i]))
      d3fl_SetFloorTexture(f, names[i], i);
}

// ---- objects -----------------------------------------------------------------------------

void init_UpdateRaumObjekt(tp_d3object* o) {
  GebaeudeINST* b = init_Interior.building;
  if (!o || !b) return;
  ObjekteINST* room = init_Interior.room;
  // The level that counts for visibility: the children of the current room, or the building's
  // direct contents when there is no room.
  const gm_handle c = room ? room->first_child : b->inhalt;
  const int a = SceneObjektProt(o);
  if (const ObjektePROT* ap = ObjProt(a)) {
    const int k = ap->kind;
    ObjekteINST* inst = nullptr;
    bool done = false;
    // Kinds 2, 6, 29 and 33 are not matched against the current level. All of them except 29 go
    // straight to the search through the whole building below.
    if (k != 2 && k != 6 && k != kKindCart && k != 33) {
      inst = FindInLevel(c, a);
      if (inst) {
        done = true;
        const int parent_prot = SceneObjektProt(o->parent);
        bool show = true;
        ObjekteINST* parent_inst = nullptr;
        // An object attached to another known object shows just when that parent's prototype is on
        // the same level too.
        if (parent_prot > 0) {
          parent_inst = FindInLevel(c, parent_prot);
          show = parent_inst != nullptr;
        }
        // Of several upgrades of one kind only the highest prototype shows: with 40 and 42 on the
        // level, the object for 40 is hidden. For an attached object it is the parent that must be
        // the highest of its own kind.
        if (show && gm_IsUpgradeObjekt(a)) {
          for (ObjekteINST* i = gm_Obj(c); i && show; i = gm_Obj(i->next)) {
            const ObjektePROT* ip = ObjProt(i->prot);
            if (!ip || i == inst || ip->kind != k) continue;
            if (parent_prot <= 0 && i->prot > a) show = false;
          }
          if (show && parent_inst) {
            const int pk = ObjProt(parent_prot)->kind;
            for (ObjekteINST* i = gm_Obj(c); i && show; i = gm_Obj(i->next))
              if (const ObjektePROT* ip = ObjProt(i->prot); ip && ip->kind == pk && i->prot > parent_inst->prot)
                show = false;
          }
        }
        d3_ShowObject(o, show ? 1 : 0);
        if (show) {
          sv_TagObject(o, SV_TAG_ITEM, inst);
          if (k != kKindCart) SetPick(o, 0);
          UpgradeEffect(o, inst);
        } else {
          // A hidden object drops its link to the record, so that it no longer stands for an item.
          sv_TagObject(o, SV_TAG_NONE, nullptr);
        }
      }
    }
    if (!done && k != kKindCart) {
      // Not found on this level, so the whole building is searched, including what lies inside
      // other objects. The upgrade and parent rules above do not apply here.
      inst = gm_FindObjektTief(b->inhalt, a);
      if (inst) {
        done = true;
        d3_ShowObject(o, 1);
        sv_TagObject(o, SV_TAG_ITEM, inst);
        if ((k == 2 || k == 6) && lc_Loc.entered) {
          const uint32_t rights =
              static_cast<uint32_t>(gm_GetGebaeudeRechte(gm_LocalPlayerSlot, b, inst, nullptr));
          // Inside an entered location, kinds 2 and 6 join the view's pick group just when the
          // local player's rights on the instance include this bit; otherwise their group is left
          // as it was.
          if (rights & 0x4000) SetPick(o, 1);
        } else {
          SetPick(o, 0);
        }
        UpgradeEffect(o, inst);
      }
    }
    // Nothing in the building matches, so the object is unlinked and hidden. Kinds 29 and 33 are
    // left as the scene has them.
    if (!done && k != kKindCart && k != 33) {
      sv_TagObject(o, SV_TAG_NONE, nullptr);
      if (o->type != D3_HIDDEN) d3_ShowObject(o, 0);
    }
  }
  // The counterpart of an object: it shows as long as the object is absent. The prototype's name
  // starts at the seventh character, so "no_ob_X" asks for "X"; an unknown name counts as absent
  // and the placeholder shows.
  if (std::strncmp(o->name, "no_", 3) == 0) {
    const int p = std::strlen(o->name) > 6 ? gm_GetObjektProtByName(o->name + 6) : -1;
    const ObjektePROT* pp = ObjProt(p);
    ObjekteINST* there = nullptr;
    if (pp) there = pp->kind == 2 ? gm_FindObjektTief(b->inhalt, p) : FindInLevel(c, p);
    d3_ShowObject(o, there ? 0 : 1);
  } else if (std::strncmp(o->name, "pfl_", 4) == 0 || std::strncmp(o->name, "vg_", 3) == 0) {
    SeasonTextures(o);
  }
}

// ---- characters --------------------------------------------------------------------------

int init_InteriorShowLimit(int building_kind) { return building_kind == 1 ? kShownKind1 : kShownOther; }

// One universe serves all buildings of a prototype, so people of another building can be in it and
// are sorted out by id. The first pass shows whoever belongs here, and the second hides persons
// beyond the limit in table order. It must come second, or the first would show them again.
void init_ShowInteriorCharacters(GebaeudeINST* b, ObjekteINST* room) {
  tp_universe* u = d3_Universe;
  for (ch_t* c : ch_Table) {
    if (!c || c->universe != u || !c->object) continue;
    const bool mine = Belongs(c, b, room);
    ch_SetVisible(c, mine ? 1 : 0);
    if (mine) ch_SetOnFloor(c, 0);
  }
  const GebaeudePROT* gp = GebProt(b);
  const int limit = init_InteriorShowLimit(gp ? gp->kind : 0);
  int shown = 0;
  for (Spieler& p : gm_Spieler) {
    ch_t* c = PersonChr(&p);
    if (!c || c->universe != u || !c->object || !Belongs(c, b, room)) continue;
    if (shown < limit) {
      ++shown;
      ch_SetVisible(c, 1);
      if (gm_Svc.sim_SetChrKopf) gm_Svc.sim_SetChrKopf(&p);
    } else {
      ch_SetVisible(c, 0);
    }
  }
}

// ---- sounds and scripts ------------------------------------------------------------------

int init_SceneSoundMode(const char* name, const char** sample, int* loops, int* fade_ms) {
  // The marks are looked for anywhere behind the prefix: "sfx_X" gives loops 1, "sfx_X_l" loops 0,
  // and "sfx_X_r" loops 0 with a fade of 2000 ms. The sample name keeps its mark and points into
  // name, so it lives no longer than that string.
  if (!name || std::strncmp(name, "sfx_", 4) != 0 || !name[4]) return 0;
  const bool r = std::strstr(name + 4, "_r") != nullptr;
  const bool l = r || std::strstr(name + 4, "_l") != nullptr;
  if (sample) *sample = name + 4;
  if (loops) *loops = l ? 0 : 1;
  if (fade_ms) *fade_ms = r ? 2000 : 0;
  return 1;
}

int init_KeepAmbient(void* channel) {
  // A full list refuses the channel; it is then up to the caller that nobody stops it on leaving.
  if (!channel || init_Interior.ambient_count >= INIT_AMBIENT_CHANNELS) return 0;
  init_Interior.ambient[init_Interior.ambient_count++] = channel;
  return 1;
}

int init_EinkaufScriptPath(const char* folder, const char* kind, char* out, int size) {
  if (!out || size <= 0) return 0;
  // Emptied first, so that a refused name leaves an empty string and no old path in the buffer.
  out[0] = 0;
  if (!folder || !SafeName(kind)) return 0;
  // The kind appears twice, as the folder and in the file name: kind X gives
  // locations\X\Einkauf_X.esc below folder.
  const int n = std::snprintf(out, static_cast<size_t>(size), "%slocations\\%s\\Einkauf_%s.esc", folder, kind, kind);
  if (n < 0 || n >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int init_StartEinkaufScript(GebaeudeINST* b, ObjekteINST* room) {
  const GebaeudePROT* gp = GebProt(b);
  // Without a prototype there is no master and so no character. The test below then returns, which
  // is why gp can be used without a check afterwards.
  Spieler* m = gp ? gm_GetGebaeudeMeister(b) : nullptr;
  ch_t* c = PersonChr(m);
  // Our character records keep no life stage: a master whose character is
  // there serves.
  if (!c || !c->object) return 0;
  if (room && c->room_id != room->id) return 0;
  const ObjektePROT* rp = room ? ObjProt(room->prot) : nullptr;
  // A building without rooms, or a call without a known room, uses the script named after the
  // building; otherwise the room's name picks it.
  const char* kind = gp->raeume == 0 || !rp ? gp->name : rp->name;
  char path[256];
  if (!init_EinkaufScriptPath(kScriptFolder, kind, path, sizeof path) || !sv_ScriptFileExists(path)) return 0;
  evt_t* sc = evt_LoadScript(path);
  if (!sc) {
    init_Interior.purchase_script = -1;
    return 0;
  }
  // A character runs one script at a time, so the one still attached to the master is stopped
  // before the new one starts.
  if (c->script_id >= 0)
    if (evt_t* old = evt_FindScriptById(c->script_id)) evt_StopScript(old);
  const evt_Arg args[2] = {{static_cast<int32_t>(m->character), nullptr}, {0, "snd_PlayGreeting"}};
  if (!evt_RunScriptArgs(sc, 2, args)) {
    init_Interior.purchase_script = -1;
    return 0;
  }
  // The id is kept twice: the character's copy lets a later script replace this one, the
  // interior's copy lets init_LeaveGebaeude stop it.
  c->script_id = sc->Id;
  init_Interior.purchase_script = sc->Id;
  return 1;
}

const uint8_t (*init_InteriorColours(int alternative))[3] { return kColours[alternative ? 1 : 0]; }

// ---- entering and leaving ----------------------------------------------------------------

void init_EnterGebaeude(GebaeudeINST* b, int room_prot) {
  const GebaeudePROT* gp = GebProt(b);
  if (!gp) return;
  ObjekteINST* r = room_prot > 0 ? gm_FindObjektTief(b->inhalt, room_prot) : nullptr;
  int u;
  // A room that is not in the building falls back to the building's own scene, just like the main
  // room.
  if (!r || r->prot == INIT_ROOM_MAIN) {
    init_Interior.room = nullptr;
    u = init_GebaeudeKindUniverse(b->prot);
  } else {
    init_Interior.room = r;
    u = init_ObjektKindUniverse(r->prot);
  }
  // The DirectDraw build keeps the engine's lighting factors as they are.
  if (!menu_DDrawBuild) {
    if (init_Interior.room)
      init_SetRoomLighting();
    else
      init_SetDefaultLighting();
  }
  init_CurrentRoomObject = init_Interior.room;
  GebaeudeINST* at = lc_CurrentLocation();
  // Room and lighting are set by now, but the objects are touched only if the scene's universe is
  // already current and no other building is the location. The caller has to select the universe
  // first.
  if (u != d3_CurrentUniverse || (at && at != b)) return;
  if (tp_d3object* d = FindNamed(D3M_HIDDEN | D3M_GROUP, "ordner_DETAILS"))
    d3_ShowObjectTree(d, menu_Opt.details ? 1 : 0);
  init_Interior.shown_building = b->id;
  init_Interior.script_location = init_Interior.room ? init_Interior.room->id : b->id;
  // The season must be known before the texture passes below read it. The mask keeps it within the
  // four entries of kMarkers.
  init_Interior.season = gm_GetSeason(&gm_CurrentTime) & 3;
  if (gp->raeume == 0) {
    ForObjects(D3M_MESH | D3M_HIDDEN | D3M_DUMMY, [](tp_d3object* o) {
      if (IsVegetation(o)) SeasonTextures(o);
    });
    ForObjects(D3M_MESH | D3M_HIDDEN, [](tp_d3object* o) {
      if (!IsVegetation(o)) SeasonTextures(o);
    });
  }
  if (b->prot == kProtPflanzhof && !init_Interior.room)
    if (PlantMap* m = gm_GetPlantMap(b)) plt_ShowPlants(m);
  // init_UpdateRaumObjekt does nothing without this pointer, so it is set before the objects are
  // walked.
  init_Interior.building = b;
  sv_UpdateCharacterVisibility(b);
  ForObjects(D3M_DUMMY | D3M_MESH | D3M_HIDDEN | D3M_GROUP, [](tp_d3object* o) { init_UpdateRaumObjekt(o); });
  // Runs after the object update and overrides the pick groups that it gave to dummies: those with
  // "gate" in the name, in upper or lower case, become pickable and the others go back to every
  // group.
  ForObjects(D3M_DUMMY, [](tp_d3object* o) {
    if (strcasestr(o->name, "gate")) {
      SetPick(o, kPickGate);
      o->flags_a = static_cast<uint8_t>(o->flags_a & ~kGateFlag);
    } else {
      SetPick(o, 0);
    }
  });
  gm_UpdateWohnsitzRaeume(b);
  init_ShowInteriorCharacters(b, init_Interior.room);
  // Carts belong to objects and not to persons, so their characters are found through the object
  // table. One standing in this universe for another building is hidden.
  for (int i = 1; lpObjekteINST && i < GM_MAX_OBJEKTE; ++i) {
    ObjekteINST* o = &lpObjekteINST[i];
    const ObjektePROT* p = o->prot ? ObjProt(o->prot) : nullptr;
    ch_t* c = p && p->kind == kKindCart ? ch_FromHandle(o->character) : nullptr;
    if (!c || c->universe != d3_Universe || !c->object) continue;
    if (c->building_id == b->id) {
      ch_SetVisible(c, 1);
      ch_UpdateTransport(c, 1);
    } else {
      ch_SetVisible(c, 0);
    }
  }
}

namespace {

void StartSceneSound(tp_d3object* o) {
  const char* sample = nullptr;
  int loops = 1, fade = 0;
  if (!main_SfxOn || !init_SceneSoundMode(o->name, &sample, &loops, &fade)) return;
  sb_channel* ch = sb_PrepareSample(nullptr, sample);
  if (!ch) return;
  // The distance handed over grows with the object: a radius of 100 gives 150.
  if (tp_d3sound* s = d3snd_Attach(ch, o, 127, o->radius + 50.0f)) d3snd_Play(s, fade, loops, 0);
  SetPick(o, 0);
}

void PlayAmbient(const char* name, int volume, int fade) {
  sb_channel* ch = sb_PlaySample(nullptr, name, 0, 63, volume, fade, 0);
  // A seventeenth sound plays on; only the first sixteen are ended on leaving.
  if (ch) init_KeepAmbient(ch);
}

}  // namespace

void init_PrepareGebaeude(GebaeudeINST* b, ObjekteINST* room) {
  const GebaeudePROT* gp = GebProt(b);
  if (!gp) return;
  ObjekteINST* r = room ? room : gm_FindObjektTief(b->inhalt, INIT_ROOM_MAIN);
  // A negative local slot stands for no player, so it must not match a building whose owner is
  // negative as well.
  const bool own = b->owner == gm_LocalPlayerSlot && gm_LocalPlayerSlot >= 0;
  tp_d3object* counter = nullptr;
  for (const char* n : kContacts)
    if ((counter = FindNamed(D3M_DUMMY | D3M_HIDDEN, n))) break;
  // In the player's own building the counter is hidden and no purchase script starts. Marking it
  // pickable works just because init_EnterGebaeude, which resets the dummies' groups, has run
  // before.
  if (counter) {
    d3_ShowObject(counter, own ? 0 : 1);
    if (!own) init_StartEinkaufScript(b, room);
    SetPick(counter, 1);
  } else if (gp->kind == 5 && !own) {
    // Buildings of kind 5 get their purchase script even if the scene has no counter.
    init_StartEinkaufScript(b, room);
  }
  ForObjects(D3M_DUMMY, StartSceneSound);
  if (gp->raeume == 0 && (!r || r->prot == INIT_ROOM_MAIN) && b->prot == kProtPflanzhof)
    PlayAmbient("AesteKnacken_s", kAmbientVolume, kAmbientFade);
  if (gp->raeume > 0) {
    // A residence has one texture set more than its highest level: with max_stufe 3 the sets are 0
    // to 3, for other kinds 0 to 2.
    const int sets = gp->max_stufe + (gp->kind == kKindResidence ? 1 : 0);
    ForObjects(D3M_MESH | D3M_HIDDEN, [sets](tp_d3object* o) {
      if (o->klass == 2 || o->klass == 3 || o->klass == 4 || IsVegetation(o)) return;
      for (int s = 0; s < sets; ++s) SelectTextureSet(o, o->cur_inst, s, 1);
    });
  }
  init_SetFloorDetail(menu_Opt.floor_lod);
  init_SetSeasonFloor();
  // Comes after the texture sets and the season floor are chosen, so that the preload meets the
  // textures this visit uses.
  d3_PreloadTextures();
  init_ApplyInteriorSky();
}

void init_ApplyInteriorSky(void) {
  if (!d3_Universe || !d3_W.sky) return;
  // The lights take the weather's sky colours; the day phases take the
  // interior's own.
  sv_ApplySkyColors();
  const uint8_t (*t)[3] = init_InteriorColours(sv_Weather.winter_kind != 0);
  for (int p = 0; p < 7; ++p) {
    // Packs the three bytes as red, green, blue from high to low: 26, 15, 71 becomes 0x1A0F47.
    const uint32_t colour = (uint32_t{t[p][0]} << 16) | (uint32_t{t[p][1]} << 8) | t[p][2];
    // Written to the world's phases and to the universe's own copy, so that both hold the same fog
    // colour.
    d3_W.phase[p].fog[0].colour = colour;
    d3_Universe->phase[p].fog[0].colour = colour;
  }
}

void init_SetWorkAnimations(GebaeudeINST* b) {
  if (!b || !lpGebaeudePROT || b->prot >= GM_MAX_GEB_PROT) return;
  const he_WorkAnimation* w = he_GetWorkAnimation(lpGebaeudePROT[b->prot].kind);
  if (!w) return;
  sv_UpdateCharacterVisibility(b);
  const char* names[HE_WORK_ANIMS];
  int n = 0;
  // Empty places in the table are skipped, so names is packed and n counts just the usable ones.
  for (const char* a : w->names)
    if (a && *a) names[n++] = a;
  const gm_handle h = gm_GebHandle(b);
  for (const Spieler& p : gm_Spieler) {
    ch_t* c = PersonChr(&p);
    // Covers people who work here but are elsewhere as well as visitors who are inside now.
    if (c && (p.arbeitsplatz == h || c->building_id == b->id)) ch_LoadAnimationList(c, n, names);
  }
}

void init_LeaveGebaeude(void) {
  // Hidden objects are included because a dummy that got a sound on entering may have been hidden
  // since.
  ForObjects(D3M_DUMMY | D3M_HIDDEN, [](tp_d3object* o) {
    if (std::strncmp(o->name, "sfx_", 4) == 0 && o->sound) d3snd_Remove(o->sound);
  });
  // Setting the count to 0 afterwards keeps a second leave from stopping channels that may belong
  // to other sounds by then.
  for (int i = 0; i < init_Interior.ambient_count; ++i)
    sb_StopSample(static_cast<sb_channel*>(init_Interior.ambient[i]), 1);
  init_Interior.ambient_count = 0;
  if (init_Interior.purchase_script >= 0) {
    if (evt_t* sc = evt_FindScriptById(init_Interior.purchase_script)) {
      // The script is stopped first and then waited for, and its id is dropped last because the
      // wait still needs it.
      evt_StopScript(sc);
      sv_WaitForScript(init_Interior.purchase_script);
    }
    init_Interior.purchase_script = -1;
  }
  if (d3_Universe) ch_ClearUniverseQueue(d3_Universe);
  init_Interior.shown_building = -1;
}

// ---- the location's hooks ----------------------------------------------------------------

namespace {

// No room, the main room's prototype and the building's main hall all stand for the building's own
// scene, not for a room scene.
bool MainRoom(GebaeudeINST* g, const ObjekteINST* room) {
  return !room || room->prot == INIT_ROOM_MAIN || room == gm_GetGebaeudeHauptraum(g);
}

int Universe(GebaeudeINST* g, ObjekteINST* room) {
  if (!GebProt(g)) return -1;
  const bool building = MainRoom(g, room);
  const int prot = building ? g->prot : room->prot;
  // The player stays outside when no universe is free or the scene is missing.
  if (!LoadKind(building, prot)) return -1;
  // Asked again after loading, because LoadKind may have reserved the universe just now.
  return building ? init_GebaeudeKindUniverse(prot) : init_ObjektKindUniverse(prot);
}

void Enter(GebaeudeINST* g, ObjekteINST* room) {
  // Entering comes first: it sets the season and shows the objects, and init_PrepareGebaeude
  // builds on both for the floor, the counter and the sounds.
  init_EnterGebaeude(g, room ? static_cast<int>(room->prot) : static_cast<int>(INIT_ROOM_MAIN));
  init_PrepareGebaeude(g, MainRoom(g, room) ? nullptr : room);
}

// Forgets the state without stopping anything: channels and scripts are ended by
// init_LeaveGebaeude, which needs the values dropped here.
void Reset() {
  std::memset(g_pending, 0, sizeof g_pending);
  init_Interior = init_InteriorT{nullptr, nullptr, 0, {}, 0, -1, -1, 0};
}

}  // namespace

void init_SelectSeasonTextures(tp_d3object* o, int season) {
  if (!o || !o->draw || season < 0) return;
  // The main model and its two lower details; the shadow has no textures.
  for (int i = 0; i < o->draw->inst_count && i < 3; ++i) {
    tp_meshinstance* mi = &o->draw->inst[i];
    // A model without a set for this season keeps the one it has: with two sets, seasons 2 and 3
    // change nothing.
    if (mi->stock && season < mi->stock->texset_count) SelectTextureSet(o, mi, season, 1);
  }
}

// Connects this code to the set-up and to the location. Universe has to succeed before Enter is
// called, and the lambda turns the service's object handle back into a pointer.
void init_InstallInterior(void) {
  gm_Svc.init_SelectSeasonTextures = [](gm_handle obj3d, int season) {
    init_SelectSeasonTextures(d3_HandleObject(obj3d), season);
  };
  init_LoadInteriorHook = LoadReserved;
  lc_InteriorHook.town = init_EnterStadt;
  lc_InteriorHook.universe = Universe;
  lc_InteriorHook.enter = Enter;
  lc_InteriorHook.leave = init_LeaveGebaeude;
  lc_InteriorHook.reset = Reset;
}
