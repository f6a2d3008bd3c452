// The persons at the location and their activity scripts.
#include "sv_location.h"

#include <cstdio>
#include <cstring>

#include "ch.h"
#include "cm.h"
#include "d3.h"
#include "evt.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"
#include "snd_sound.h"
#include "sv.h"
#include "sv_box.h"
#include "sv_workers.h"
#include "tb.h"
#include "vfs.h"

// Works out in each frame who is at the shown location and keeps the persons' animation scripts in
// step with what they are doing. The frame function gets here through hooks: CurrentLocation picks
// the building, sv_UpdateCharacterVisibility refills sv_LocationPersons, and
// sv_UpdateLocationScripts then walks that list, so it must run last. UpdatePerson chooses a role
// word for a person; StartScript turns the word into a script file and runs it, while a person
// without a role goes to StopTest. Taken variants are read back from the names of the running
// scripts, so no table of them is kept.
Spieler* sv_LocationPersons[SV_LOCATION_PERSONS];
sv_LocationHooks sv_LocationHook;

namespace {

enum : int {
  kPersons = 768,
  kListed = SV_LOCATION_PERSONS - 1,  // the last entry stays empty
  kShown = 8,                         // characters left visible at a location
  kVariants = 8,
  kSupervisorTicks = 500,
  kMainView = 253,
  kRoomMine = 55,
  kRoomAnimals = 221,
  kRoomGuests = 288,
  kKindHome = 1,
  kKindHunt = 8,
  kKindMine = 13,
  kKindInn = 22,
  kNoScriptRole = 0x1000,  // person flag: plays no visitor or resident script
};
const char kScriptFolder[] = "x:\\engine\\gfx\\scripts\\";
const int kGfxPrefix = 14;  // "x:\engine\gfx\" lies at the tree's root
const char kTraining[] = "Training_Allgemein";
const char* const kWorkWords[] = {"Abbau", "Produktion", "Suchen", "Trainieren", "Getier"};

uint32_t g_last_supervisor;

// False for a null person, a person without a character, or while the info hook is empty; callers
// then skip the person, so info must not be read after a false.
bool CharInfo(const Spieler* p, cm_ChrInfo* info) {
  return p && p->character && cm_ChrHk.info && cm_ChrHk.info(p->character, info);
}

const GebaeudePROT* ProtOf(const GebaeudeINST* g) { return g && lpGebaeudePROT ? &lpGebaeudePROT[g->prot] : nullptr; }

// The script a character runs, null when none (or it is gone or has ended).
const evt_t* RunningScript(const cm_ChrInfo& info) {
  if (info.script_id == -1) return nullptr;
  const evt_t* sc = evt_FindScriptById(info.script_id);
  return sc && (sc->Flags & EVT_RUNNING) ? sc : nullptr;
}

// Fills the working hours of the current season and returns the present game hour, so both tests
// below compare against the same pair.
int WorkHour(float* beginn, float* ende) {
  gm_GetArbeitszeit(gm_GetSeason(&gm_CurrentTime), beginn, ende);
  return gm_CurrentTime.hour;
}
bool WithinWorkingHours(void) {
  float b, e;
  const int h = WorkHour(&b, &e);
  return b <= h && h < e;
}
// The end hour itself counts neither as within nor as after: with an end of 18, hour 17 is within,
// 18 is neither, and 19 is after.
bool AfterWorkingHours(void) {
  float b, e;
  const int h = WorkHour(&b, &e);
  return h > e;
}

// Location and role become parts of a file path, so a name that could lead out of the script
// folder is refused. Null and empty fail too, which covers LocationName returning null.
bool SafeName(const char* s) {
  return s && *s && !std::strchr(s, '/') && !std::strchr(s, '\\') && !std::strstr(s, "..");
}

// The script's user value is the character's handle (never its address);
// it is not bound as an owner, since an owner binding holds a script back
// until the characters hand out bindings.
void BindToCharacter(uint32_t character, evt_t* sc) {
  ch_t* c = ch_FromHandle(character);
  if (!c || !sc) return;
  sc->Context[0] = static_cast<int32_t>(character);
  c->script_id = sc->Id;
}

void CallSupervisor(void) {
  const uint32_t now = tb_Ticks.load();
  // Unsigned subtraction stays right when the tick counter wraps: last 0xFFFFFF00 and now 0x100
  // give 512, which is due. The time is noted before the handler is looked up, so an empty slot is
  // also asked again only after the full interval.
  if (now - g_last_supervisor < kSupervisorTicks) return;
  g_last_supervisor = now;
  tp_universe* u = d3_Universe;
  if (!u || !u->events) return;
  const d3e_Slot& s = u->events->slot[D3E_SCENE_SUPERVISOR];
  if (s.handler) s.handler(u, D3E_SCENE_SUPERVISOR, s.text, 0);
}

// Variants 0..7 of the role taken by the listed persons' running scripts.
int FreeVariant(const char* role) {
  bool used[kVariants] = {};
  for (Spieler* q : sv_LocationPersons) {
    cm_ChrInfo info{};
    if (!CharInfo(q, &info)) continue;
    const evt_t* sc = RunningScript(info);
    // The variant is the single digit right after the role word in the script's name. With
    // "pause0" and "pause2" running, the answer for "pause" is 1.
    const char* at = sc ? std::strstr(sc->Name, role) : nullptr;
    if (!at) continue;
    const char d = at[std::strlen(role)];
    if (d < '0' || d > '9') break;  // the scan ends at the first unnumbered one
    if (d - '0' < kVariants) used[d - '0'] = true;
  }
  for (int v = 0; v < kVariants; ++v)
    if (!used[v]) return v;
  return kVariants;  // none free: the file of variant 8 is missing, variant 0 follows
}

// Training overrides the place, so it uses one shared script folder wherever it happens. Otherwise
// a room other than the main view gives its own name, and the building's name is the fallback.
const char* LocationName(const Spieler* p, const GebaeudeINST* g, const ObjekteINST* room) {
  if (p->v384 == HE_SPIELER_TRAINIEREN) return kTraining;
  if (room && room->prot != kMainView && lpObjektePROT) return lpObjektePROT[room->prot].name;
  const GebaeudePROT* prot = ProtOf(g);
  return prot ? prot->name : nullptr;
}

void StartScript(Spieler* p, const GebaeudeINST* g, const ObjekteINST* room, const char* role) {
  const char* name = LocationName(p, g, room);
  char path[512];
  if (!sv_LocationScriptPath(name, role, FreeVariant(role), path, sizeof path)) return;
  // When the free variant has no file, variant 0 is taken, so several persons may play the same
  // script. If that is missing too, nothing starts and the next frame tries again.
  if (!sv_ScriptFileExists(path) && (!sv_LocationScriptPath(name, role, 0, path, sizeof path) ||
                                     !sv_ScriptFileExists(path)))
    return;
  evt_t* sc = evt_LoadScript(path);
  if (!sc) return;
  char arg[32];
  std::snprintf(arg, sizeof arg, "sp_%i", static_cast<int>(p->id));
  // The script is tied to the character only after it has really started; a failed start leaves
  // the character's script id as it was.
  if (!evt_RunScript(sc, 1, static_cast<const char*>(arg))) return;
  if (sv_LocationHook.bind_script)
    sv_LocationHook.bind_script(p->character, sc);
  else
    BindToCharacter(p->character, sc);
}

// Ends a work script once the work is over: no activity, past working hours, or production marked
// as stopped. It touches only people employed in this building and scripts whose name holds one of
// kWorkWords, so visitor and resident scripts play on.
void StopTest(Spieler* p, const GebaeudeINST* g, const cm_ChrInfo& info) {
  if (gm_Geb(p->arbeitsplatz) != g) return;
  const evt_t* sc = RunningScript(info);
  if (!sc) return;
  const Handlung* he = he_Get(p->handlung);
  const bool stopped_production = he && he->type == HE_PRODUKTION && he->stop;
  if (p->v384 != 0 && !AfterWorkingHours() && !stopped_production) return;
  for (const char* w : kWorkWords)
    if (std::strstr(sc->Name, w)) {
      if (cm_ChrHk.stop_script) cm_ChrHk.stop_script(p->character);
      return;
    }
}

// The role word of a worker at its work, null for the stop test.
const char* WorkRole(const Spieler* p, int k, const ObjekteINST* room, const cm_ChrInfo& info) {
  const int t = p->v384;
  const Handlung* he = he_Get(p->handlung);
  const bool stop = he && he->stop;
  if (k != kKindMine) {
    if (he && he->type == HE_PRODUKTION && he->stop) return nullptr;
    // Catching animals has a script only in the animal room of a building of the hunting kind;
    // elsewhere the switch below finds no case for it and returns null.
    if (t == HE_GETIER_FANGEN && k == kKindHunt && room && room->prot == kRoomAnimals) return "Getier";
    switch (t) {
      case HE_ABBAU: return "Abbau";
      case HE_PRODUKTION: return "Produktion";
      case HE_VORKOMMEN_SUCHEN:
      case HE_NEUE_VORKOMMEN_SUCHEN: return "Suchen";
      case HE_SPIELER_TRAINIEREN: return "Trainieren";
      case HE_HEILEN: return "Heilen";
      default: return nullptr;
    }
  }
  // In a mine the script must suit the room on view. Digging and searching need the person to
  // stand in the mine room being shown; production and training need the main view with the person
  // in it, or no room at all.
  const bool stands_in_room = room && info.room_id == room->id;
  if (room && room->prot == kRoomMine && stands_in_room) {
    if (t == HE_ABBAU) return "Abbau";
    if (t == HE_VORKOMMEN_SUCHEN || t == HE_NEUE_VORKOMMEN_SUCHEN) return "Suchen";
    return nullptr;
  }
  if (room && (room->prot != kMainView || !stands_in_room)) return nullptr;
  if (stop) return nullptr;
  if (t == HE_PRODUKTION) return "Produktion";
  if (t == HE_SPIELER_TRAINIEREN) return "Trainieren";
  return nullptr;
}

void UpdatePerson(Spieler* p, GebaeudeINST* g, const ObjekteINST* room) {
  cm_ChrInfo info{};
  // Characters of another universe and persons whose vitalitaet is 0 are left alone: their scripts
  // are neither started nor stopped here.
  if (!CharInfo(p, &info) || info.building_id != g->id || !p->vitalitaet || info.universe != d3_CurrentUniverse)
    return;
  const int t = p->v384;
  const GebaeudePROT* prot = ProtOf(g);
  const int k = prot ? prot->kind : 0;
  const bool works_here = gm_Geb(p->arbeitsplatz) == g;
  const char* role = nullptr;
  // The first five activities count as work only at the person's own workplace and within working
  // hours; training and healing count at any hour and in any building. Once this is true the
  // visitor, resident and idle roles below are out of reach, even if WorkRole finds no word.
  const bool at_work = ((t == HE_ABBAU || t == HE_PRODUKTION || t == HE_VORKOMMEN_SUCHEN ||
                         t == HE_NEUE_VORKOMMEN_SUCHEN || t == HE_GETIER_FANGEN) &&
                        works_here && WithinWorkingHours()) ||
                       t == HE_SPIELER_TRAINIEREN || t == HE_HEILEN;
  if (at_work) {
    role = WorkRole(p, k, room, info);
  } else if (k == kKindInn && room && room->prot == kRoomGuests && info.room_id == room->id &&
             !(p->flags & kNoScriptRole)) {
    role = "besucher";
  } else if (k == kKindHome && gm_Geb(p->wohnsitz) == g && !(p->flags & kNoScriptRole)) {
    role = "bewohner";
  } else if (t == 0 && works_here && !RunningScript(info)) {
    // Reached only with no script running. A worker who has just become idle but still plays a
    // work script gets no role, so StopTest ends that script first, and a later frame picks the
    // idle one.
    role = p->beruf ? "meister" : "pause";
  }
  if (!role) {
    StopTest(p, g, info);
    return;
  }
  // A running script is never replaced by a new role; the change waits until it ends or StopTest
  // stops it.
  if (!RunningScript(info)) StartScript(p, g, room, role);
}

// The location of the frame: the building entered, else the one viewed.
// The player bar follows the building entered.
GebaeudeINST* CurrentLocation(void) {
  GebaeudeINST* g = sv_EnteredBuilding();
  // Called before the fallback to the viewed building, so the player bar gets null when a building
  // is merely looked at.
  sv_FollowEnteredBuilding(g);
  if (!g) g = sv_ViewedBuilding();
  return g;
}

// Gives the person's slot for a place in the list, or -1 for an index out of range or an empty
// entry.
int LocationPerson(int index) {
  if (index < 0 || index >= SV_LOCATION_PERSONS || !sv_LocationPersons[index]) return -1;
  return sv_LocationPersons[index]->slot;
}

}  // namespace

// Location "Mine", role "Abbau" and variant 2 give the folder "locations\Mine\" and the file
// "Abbau2_Mine.esc" below the script folder.
int sv_LocationScriptPath(const char* location, const char* role, int variant, char* out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = 0;
  if (!SafeName(location) || !SafeName(role)) return 0;
  const int n = std::snprintf(out, static_cast<size_t>(size), "%slocations\\%s\\%s%i_%s.esc", kScriptFolder, location,
                              role, variant, location);
  // snprintf returns the length the whole path needs, so n >= size means it was cut; out is
  // emptied to keep a caller from opening a shortened name.
  if (n < 0 || n >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int sv_ScriptFileExists(const char* path) {
  if (!path || !*path) return 0;
  // Only the first kGfxPrefix characters are compared and dropped, so the lookup begins at
  // "scripts\". A path without that prefix is looked up unchanged.
  const char* tree = std::strncmp(path, kScriptFolder, kGfxPrefix) == 0 ? path + kGfxPrefix : path;
  return vfs_GetRoot() && vfs_FindFile(tree, vfs_GetRoot(), nullptr) ? 1 : 0;
}

void sv_UpdateCharacterVisibility(GebaeudeINST* location) {
  std::memset(sv_LocationPersons, 0, sizeof sv_LocationPersons);
  // Building id -1 stands for the town, so a null location lists the characters that are in no
  // building.
  const int32_t building = location ? location->id : -1;
  int n = 0;
  for (int s = 0; s < kPersons && n < kListed; ++s) {
    Spieler* p = &gm_Spieler[s];
    cm_ChrInfo info{};
    if (p->slot == GM_FREE_SLOT || !CharInfo(p, &info) || info.building_id != building) continue;
    sv_LocationPersons[n++] = p;
    // n is already raised here, so the ninth person found is the first one hidden. Persons are
    // taken in slot order, which keeps the lowest slots visible. This function hides characters
    // but never shows them again.
    if (location && n > kShown && gm_Svc.ch_SetVisible) gm_Svc.ch_SetVisible(p->character, 0);
  }
}

void sv_UpdateLocationScripts(GebaeudeINST* location) {
  CallSupervisor();
  if (!location) return;
  const ObjekteINST* room = sv_CurrentRoom();
  for (Spieler* p : sv_LocationPersons)
    if (p) UpdatePerson(p, location, room);
}

void sv_WaitForScript(int32_t script_id) {
  for (;;) {
    // Looked up by id in each round, because a frame may end and remove the script, and a kept
    // pointer would then be stale.
    const evt_t* sc = evt_FindScriptById(script_id);
    if (!sc || !(sc->Flags & EVT_RUNNING)) return;
    // MF_SCRIPTS is added because MASTER advances scripts only under that flag; without it this
    // wait would never end.
    if (!MASTER(nullptr, (sv_CurrentFlags & ~(MF_3D | MF_2D)) | MF_SCRIPTS)) return;
  }
}

// Until this has run the frame function finds these hooks empty, takes the location as null and
// skips the location scripts.
void sv_InstallLocation(void) {
  sv_Hooks.current_location = CurrentLocation;
  sv_Hooks.show_location_characters = sv_UpdateCharacterVisibility;
  sv_Hooks.run_location_scripts = sv_UpdateLocationScripts;
  snd_Hooks.location_person = LocationPerson;
}
