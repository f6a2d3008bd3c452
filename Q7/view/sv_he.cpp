// A person's current activity: worker slots, counts by kind, and the change
// of a person's activity with the move of its character and the news of the
// new type to every machine.
#include "sv_he.h"

#include <cstddef>
#include <cstring>

#include "cm.h"
#include "evt.h"
#include "gm.h"
#include "gm_services.h"
#include "he_table.h"

namespace {

// Moves a person from one activity to another and keeps the worker slots of both activities in
// step. sv_ChangePlayerHE drives the rest: it moves the character if a room is given, lets
// LeaveOld take the person out of the old activity and wind that one down by its type, enters the
// new one, publishes the type and stores the handle in the person. The slot functions take a
// person's slot number but store its id in the worker array, where -1 marks a free place.
// sv_InstallHE offers the same change through gm_Svc.
enum : int {
  kPersons = 768,
  kMainView = 253,      // the room prototype of a building's main view
  kKindMine = 4,        // building kinds whose people move at any hour
  kKindFarm = 19,
};
const char kTag[] = "sv_ChangePlayerHE";

Spieler* PersonAt(int slot) {
  if (slot < 0 || slot >= kPersons) return nullptr;
  Spieler* p = &gm_Spieler[slot];
  return p->slot == GM_FREE_SLOT ? nullptr : p;
}

const GebaeudePROT* ProtOf(const GebaeudeINST* g) {
  return g && lpGebaeudePROT ? &lpGebaeudePROT[g->prot] : nullptr;
}

bool WithinWorkingHours(void) {
  float beginn = 0, ende = 0;
  gm_GetArbeitszeit(gm_GetSeason(&gm_CurrentTime), &beginn, &ende);
  const float hour = gm_CurrentTime.hour;
  // The start counts, the end does not: with hours from 6 to 18, 6.0 is inside and 18.0 is
  // outside.
  return beginn <= hour && hour < ende;
}

bool CharacterInfo(const Spieler* p, cm_ChrInfo* info) {
  return p->character && cm_ChrHk.info && cm_ChrHk.info(p->character, info);
}

const char* ScriptName(const cm_ChrInfo& info) {
  if (info.script_id == -1) return nullptr;
  const evt_t* sc = evt_FindScriptById(info.script_id);
  return sc ? sc->Name : nullptr;
}

void StopScript(const Spieler* p) {
  if (cm_ChrHk.stop_script) cm_ChrHk.stop_script(p->character);
}

// Finds the target universe from the building for a main view and from the room object otherwise.
// Nothing happens outside working hours (except for the two kinds above), without a universe, or
// when the character is there already.
void MoveCharacter(Spieler* p, GebaeudeINST* g, ObjekteINST* room) {
  int universe = -1;
  if (room->prot == kMainView) {
    if (g && gm_Svc.init_GetGebaeudeUniverse) universe = gm_Svc.init_GetGebaeudeUniverse(g);
  } else if (gm_Svc.init_GetObjektUniverse) {
    universe = gm_Svc.init_GetObjektUniverse(room);
  }
  const GebaeudePROT* prot = ProtOf(g);
  const bool any_hour = prot && (prot->kind == kKindMine || prot->kind == kKindFarm);
  if (!any_hour && !WithinWorkingHours()) return;
  cm_ChrInfo info{};
  if (universe < 0 || !CharacterInfo(p, &info) || info.universe == universe) return;
  if (cm_ChrHk.move_to_universe)
    cm_ChrHk.move_to_universe(p->character, universe, g ? g->id : -1, room->id, nullptr, nullptr, kTag);
  if (cm_ChrHk.walk_rnd_dummy) cm_ChrHk.walk_rnd_dummy(p->character, universe, kTag);
  // info was read before the move, so this tests the script the character had on leaving its old
  // scene.
  if (info.script_id != -1) StopScript(p);
}

bool NoWorkerLeft(const Handlung* he) { return sv_GetHEWorkerCount(he) == 0; }

// Frees the person's slot first, because the recounts and the test for an empty activity below
// must no longer see this person.
void LeaveOld(Spieler* p, gm_handle h, Handlung* he) {
  sv_RemoveHEWorker(p->slot, he);
  switch (he->type) {
    case HE_ABBAU:
    case HE_PRODUKTION:
    case HE_VORKOMMEN_SUCHEN:
    case HE_NEUE_VORKOMMEN_SUCHEN:
      sv_CountHEWorkers(he);
      break;
    case HE_KRAEUTER_SAMMELN:
    case HE_GETIER_FANGEN:
      sv_CountHEWorkers(he);
      if (NoWorkerLeft(he)) {
        he->wake = gm_CurrentTime;
        gm_RequestHandlungEnde(h, &he->wake);
      }
      break;
    case HE_SPIELER_TRAINIEREN:
      // The activity is gone after this call; the caller uses the old handle afterwards only as a
      // test for non-zero.
      he_FreeHandlung(h);
      break;
    case HE_ERNTEN: {
      cm_ChrInfo info{};
      if (CharacterInfo(p, &info) && info.script_id != -1) StopScript(p);
      if (he->state < 3) {
        he->wake = gm_CurrentTime;
        he->state = -1;
      }
      break;
    }
    case HE_UEBERFALL:
    case HE_ANGRIFF:
    case 117:
      if (NoWorkerLeft(he)) gm_RequestHandlungEnde(h, &he->wake);
      break;
    default:
      break;
  }
}

void StopPauseScript(const Spieler* p) {
  cm_ChrInfo info{};
  if (!CharacterInfo(p, &info)) return;
  const char* name = ScriptName(info);
  // strstr is case-sensitive, hence both spellings; a script with any other name goes on running.
  if (name && (std::strstr(name, "pause") || std::strstr(name, "Pause"))) StopScript(p);
}

void Publish(Spieler* p, uint8_t type) {
  if (!cm_BeginAttributeChange(p, p->id)) return;
  cm_AddAttributeValue(1, 1, offsetof(Spieler, v384), &type);
  cm_RequestSetAttribute();
}

}  // namespace

void sv_AddHEWorker(int slot, Handlung* he) {
  const Spieler* p = PersonAt(slot);
  if (!p || !he) return;
  // The whole array is searched before a place is taken: with {-1, 42}, a single pass adding 42
  // would fill the first place and list the person twice.
  for (int32_t w : he->worker)
    if (w == p->id) return;
  for (int32_t& w : he->worker)
    if (w == -1) {
      w = p->id;
      return;
    }
}

void sv_RemoveHEWorker(int slot, Handlung* he) {
  const Spieler* p = PersonAt(slot);
  if (!p || !he) return;
  for (int32_t& w : he->worker)
    if (w == p->id) {
      w = -1;
      return;
    }
}

int sv_GetHEWorkerCount(const Handlung* he) {
  int n = 0;
  if (he)
    for (int32_t w : he->worker) n += w != -1;
  return n;
}

void sv_CountHEWorkers(Handlung* he) {
  if (!he) return;
  he->workers1 = he->workers2 = 0;
  for (int32_t w : he->worker) {
    if (w == -1) continue;
    const Spieler* p = gm_GetSpielerByID(w);
    const GebaeudePROT* prot = p ? ProtOf(gm_Geb(p->arbeitsplatz)) : nullptr;
    if (!prot) continue;
    // A worker that matches neither training, or has no workplace, is in neither count, so the two
    // together can be less than sv_GetHEWorkerCount.
    if (p->ausbildung == prot->ausbildung[0])
      ++he->workers1;
    else if (p->ausbildung == prot->ausbildung[1])
      ++he->workers2;
  }
}

void sv_ChangePlayerHE(GebaeudeINST* building, ObjekteINST* room, int slot, gm_handle he) {
  Spieler* p = PersonAt(slot);
  if (!p) return;
  // Naming the current activity again changes nothing, not even the room. Handle 0 passes, so an
  // idle person can still be moved and have its pause script stopped.
  if (he && he == p->handlung) return;
  GebaeudeINST* g = building ? building : gm_Geb(p->arbeitsplatz);
  if (room) MoveCharacter(p, g, room);

  const gm_handle old = p->handlung;
  if (Handlung* o = he_Get(old))
    LeaveOld(p, old, o);
  else
    StopPauseScript(p);

  // A handle that no longer resolves is treated like 0: the person ends up released, with handlung
  // 0.
  Handlung* n = he_Get(he);
  if (n) {
    sv_AddHEWorker(slot, n);
    switch (n->type) {
      case HE_ABBAU:
      case HE_PRODUKTION:
      case HE_VORKOMMEN_SUCHEN:
      case HE_NEUE_VORKOMMEN_SUCHEN:
      case HE_KRAEUTER_SAMMELN:
      case HE_GETIER_FANGEN:
        sv_CountHEWorkers(n);
        break;
      default:
        break;
    }
  }
  // An idle person that stays idle causes no message; type 0 is sent only when a handle was held
  // before and no activity follows.
  if ((old && !n) || (n && n->type != 0)) Publish(p, n ? n->type : 0);
  p->handlung = n ? he : 0;
}

void sv_InstallHE(void) {
  gm_Svc.sv_ChangePlayerHE = [](GebaeudeINST* g, int value, int slot, void* room) {
    sv_ChangePlayerHE(g, static_cast<ObjekteINST*>(room), slot, static_cast<gm_handle>(value));
  };
}
