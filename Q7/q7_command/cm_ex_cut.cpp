// Cutscene and combat commands: queueing cutscenes and their participants,
// binding the participants when a cutscene is ready, the players' cutscene
// information and the fighters' orders, with their requests. The queue, the
// running cutscene and the fighters are reached through gm_Svc. A peer's
// record is checked before anything changes; the host's build checks the
// payload and relays, and keeps the persons' current cutscene (88, 89).
#include <cmath>
#include <cstring>

#include "cm.h"
#include "cm_intern.h"
#include "gm.h"
#include "gm_services.h"
#include "pl_time.h"

namespace {

#ifdef ZARNE_HOST
constexpr bool kHost = true;
#else
constexpr bool kHost = false;
#endif

enum : int {
  kPlayFlag = 0x80,       // every machine of a network game plays it
  kExecution = 5,         // cutscene type
  kLocalHuman = 6,
  kRemoteHuman = 7,
  kOrders = 7,            // combat orders 1..7
  kAttack = 2,
  kEntryState = 4,        // byte of a fighter entry
  kEntryTarget = 16,      // i32 target fighter of an attack
  // cutscene information record (860 bytes)
  kInfoActive = 0,
  kInfoReady = 4,
  kInfoValid = 8,
  kInfoShown = 12,
  kInfoPerson = 16,
  kInfoText = 20,
  kInfoTextBytes = 128,
};
constexpr float kSyncTolerance = 8.0f;



// A person id field, resolved and written back; false (logged) for an id
// that names a building or an object.
bool PersonField(cm_Command* c, int off, int32_t* id) {
  *id = cm_IdField(c, off);
  if (!cm_NotAPerson(*id)) return true;
  cm_Refuse(c, "not a person id", *id);
  return false;
}

bool NetGame() {
  const uint8_t mode = gm_Svc.main_GetGameMode ? gm_Svc.main_GetGameMode() : 0;
  return cm_IsNetworked() || (mode & 4) != 0;
}

int32_t Get32(const uint8_t* p, int off) {
  int32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
void Set32(uint8_t* p, int off, int32_t v) { std::memcpy(p + off, &v, 4); }

Spieler* LocalPlayer() {
  const int slot = gm_LocalPlayerSlot;
  if (slot < 0 || slot >= GM_MAX_SPIELER || gm_Spieler[slot].slot == GM_FREE_SLOT) return nullptr;
  return &gm_Spieler[slot];
}

bool Human(const Spieler* p) { return p->playermode == kLocalHuman || p->playermode == kRemoteHuman; }

uint8_t* Queued(int32_t id, gm_handle* entry = nullptr) {
  const gm_handle h = gm_Svc.cut_GetCutscene ? gm_Svc.cut_GetCutscene(id) : 0;
  if (entry) *entry = h;
  return h && gm_Svc.cut_Record ? gm_Svc.cut_Record(h) : nullptr;
}

// The running cutscene's record, null when none runs.
uint8_t* Running() {
  const gm_handle h = gm_Svc.cut_GetRunning ? gm_Svc.cut_GetRunning() : 0;
  return h && gm_Svc.cut_Record ? gm_Svc.cut_Record(h) : nullptr;
}

// The running cutscene's information record of a player (its person id at
// 16); its index, -1 none. With open set, only an active record whose
// decision has not arrived yet.
int CutInfoOf(int32_t player_id, uint8_t** out, bool open = false) {
  if (!gm_Svc.cut_GetCutInfo) return -1;
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) {
    uint8_t* info = gm_Svc.cut_GetCutInfo(i);
    if (!info || Get32(info, kInfoPerson) != player_id) continue;
    if (open && (Get32(info, kInfoActive) == 0 || Get32(info, kInfoValid) != 0)) continue;
    *out = info;
    return i;
  }
  return -1;
}

bool Finite3(const cm_Command* c, int off) {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(cm_GetF(c, off + 4 * i))) return false;
  return true;
}

bool Near(const gm_Vec3& a, const gm_Vec3& b, float tol) {
  return std::fabs(b.x - a.x) <= tol && std::fabs(b.y - a.y) <= tol && std::fabs(b.z - a.z) <= tol;
}

// The fighter's character takes the sent position and angles when either is
// off by more than the tolerance; its hit points take the sent value.
void SyncKaempferPos(Spieler* f, const cm_Command* c) {
  const gm_Vec3 pos{cm_GetF(c, 21), cm_GetF(c, 25), cm_GetF(c, 29)};
  const gm_Vec3 ang{cm_GetF(c, 37), cm_GetF(c, 41), cm_GetF(c, 45)};
  gm_Vec3 own_pos, own_ang;
  if (gm_Svc.cmb_GetPlacement && gm_Svc.cmb_GetPlacement(f, &own_pos, &own_ang) &&
      (!Near(own_pos, pos, kSyncTolerance) || !Near(own_ang, ang, kSyncTolerance)) && gm_Svc.cmb_SetPlacement)
    gm_Svc.cmb_SetPlacement(f, &pos, &ang);
  f->gesundheit_mod = cm_Get32(c, 49);
}

// Queues the attached record (types 39 and 40): the play flag by the game's
// kind, the entry's id from the counter, which then grows. Null when full.
gm_handle Enqueue(uint8_t* rec) {
  if (NetGame()) {
    rec[CM_CUT_FLAGS] |= kPlayFlag;
  } else if (rec[CM_CUT_TYPE] == kExecution) {
    const Spieler* local = LocalPlayer();
    if (!local || Get32(rec, CM_CUT_PERSONS) != local->id) rec[CM_CUT_FLAGS] &= (uint8_t)~kPlayFlag;
  }
  const gm_handle h = gm_Svc.cut_AllocCutscene ? gm_Svc.cut_AllocCutscene(rec) : 0;
  return h;
}

void GrowCounter() {
  if (gm_Svc.cut_GetIdCounter && gm_Svc.cut_SetIdCounter) gm_Svc.cut_SetIdCounter(gm_Svc.cut_GetIdCounter() + 1);
}

int RequestPair(uint8_t type, int32_t a, int32_t b) {
  cm_Command c = cm_BlankCommand(type);
  cm_Set32(&c, 16, a);
  cm_Set32(&c, 20, b);
  return cm_Request(&c);
}

int RequestFighter(uint8_t type, int32_t participant_id, const uint8_t* entry44) {
  if (!entry44) return -1;
  cm_Command c = cm_BlankCommand(type);
  cm_Set32(&c, 16, participant_id);
  std::memcpy(c.Data + 4, entry44, CM_FIGHTER_BYTES);
  const Spieler* local = LocalPlayer();
  cm_Set32(&c, 64, local ? local->v524 : -1);
  return cm_Request(&c);
}

// Types 80 and 81: the entry of the sent fighter in the participant's
// information record, on a machine whose player is in that cutscene.
int SetFighter(cm_Command* cmd, cm_StatusEntry* status, bool update) {
  int32_t participant, fighter;
  if (!PersonField(cmd, 16, &participant) || !PersonField(cmd, 20, &fighter)) return 1;
  if (kHost) return 0;
  const Spieler* local = LocalPlayer();
  if (!local || local->v524 != cm_Get32(cmd, 64)) return 1;  // not this machine's cutscene
  if (gm_Svc.cmb_CheckBefehl)
    if (const char* why = gm_Svc.cmb_CheckBefehl(participant, cmd->Data + 4)) return cm_Refuse(cmd, why, fighter);
  uint8_t* info = nullptr;
  const int index = Running() ? CutInfoOf(participant, &info) : -1;
  if (index < 0) return cm_Fail("cm_ExKampfSetFighter(): no cutscene information of the player");
  if (!(gm_Svc.cmb_GetKaempfer && gm_Svc.cmb_GetKaempfer(fighter)) && !gm_GetSpielerByID(fighter))
    return cm_Fail("cm_ExKampfSetFighter(): fighter not found");
  uint8_t* e = gm_Svc.cmb_FindOrAddKaempfer ? gm_Svc.cmb_FindOrAddKaempfer(info, fighter) : nullptr;
  if (!e) return cm_Fail("cm_ExKampfSetFighter(): no fighter entry");
  const uint8_t* sent = cmd->Data + 4;
  const uint8_t state = sent[kEntryState];
  if (update) {
    const bool same = e[kEntryState] == state &&
                      (state != kAttack || Get32(e, kEntryTarget) == Get32(sent, kEntryTarget));
    if (same) std::memcpy(e, sent, CM_FIGHTER_BYTES);
  } else {
    std::memcpy(e, sent, CM_FIGHTER_BYTES);
    if (e[kEntryState] == 0) Set32(e, 0, -1);  // the order ended: the entry is free
  }
  cm_Finish(status, 8, (gm_handle)(index + 1));
  return 0;
}

}  // namespace

// ---- requests ---------------------------------------------------------------

int cm_RequestAddCutscene(const uint8_t* record) {
  if (!record || !cm_AttachData(CM_CUTSCENE_BYTES, record)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ADD_CUTSCENE);
  return cm_Request(&c);
}

int cm_RequestAllocCutscene(const uint8_t* record) {
  if (!record || !cm_AttachData(CM_CUTSCENE_BYTES, record)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_CUTSCENE);
  return cm_Request(&c);
}

int cm_RequestSendCutInfo(int32_t player_id, int32_t cut_id, const uint8_t* info860) {
  if (!info860 || !cm_AttachData(CM_CUTINFO_BYTES, info860)) return -1;
  return RequestPair(cmdt_SEND_CUT_INFO, player_id, cut_id);
}

int cm_RequestAddCutsceneMember(int32_t cut_id, int32_t person_id) {
  return RequestPair(cmdt_ADD_CUTSCENE_MEMBER, cut_id, person_id);
}
int cm_RequestRemoveCutsceneMember(int32_t cut_id, int32_t person_id) {
  return RequestPair(cmdt_REMOVE_CUTSCENE_MEMBER, cut_id, person_id);
}
int cm_RequestSetCutsceneMaster(int32_t cut_id, int32_t person_id) {
  return RequestPair(cmdt_SET_CUTSCENE_MASTER, cut_id, person_id);
}

int cm_RequestKampfSetFighter(int32_t participant_id, const uint8_t* entry44) {
  return RequestFighter(cmdt_KAMPF_SET_FIGHTER, participant_id, entry44);
}
int cm_RequestKampfUpdateFighter(int32_t participant_id, const uint8_t* entry44) {
  return RequestFighter(cmdt_KAMPF_UPDATE_FIGHTER, participant_id, entry44);
}

int cm_RequestKampfHit(int32_t fighter_id, int32_t damage, int32_t state) {
  cm_Command c = cm_BlankCommand(cmdt_KAMPF_HIT);
  cm_Set32(&c, 16, fighter_id);
  cm_Set32(&c, 20, damage);
  cm_Set32(&c, 24, state);
  return cm_Request(&c);
}

int cm_RequestKampfAktion(int32_t cut_id, int order, const float pos[3], int32_t value, const float angles[3],
                          int32_t hit_points, const uint8_t* entry44, int32_t target_hp) {
  if (order < 1 || order > kOrders || !pos || !angles || !entry44) return -1;
  cm_Command c = cm_BlankCommand(cmdt_KAMPF_AKTION);
  cm_Set32(&c, 16, cut_id);
  cm_Set8(&c, 20, (uint8_t)order);
  for (int i = 0; i < 3; ++i) {
    cm_SetF(&c, 21 + 4 * i, pos[i]);
    cm_SetF(&c, 37 + 4 * i, angles[i]);
  }
  cm_Set32(&c, 33, value);
  cm_Set32(&c, 49, hit_points);
  std::memcpy(c.Data + 37, entry44, CM_FIGHTER_BYTES);
  if (order == kAttack) cm_Set32(&c, 93, target_hp);
  return cm_Request(&c);
}

int cm_RequestFreeCutscene(int32_t cut_id) {
  cm_Command c = cm_BlankCommand(cmdt_FREE_CUTSCENE);
  cm_Set32(&c, 16, cut_id);
  return cm_Request(&c);
}

int cm_RequestCutsceneReady(int32_t cut_id, const int32_t* persons16) {
  if (!persons16) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CUTSCENE_READY);
  cm_Set32(&c, 16, cut_id);
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) cm_Set32(&c, 20 + 4 * i, persons16[i]);
  return cm_Request(&c);
}

// ---- executors ----------------------------------------------------------------

int cm_ExSendCutInfo(cm_Command* cmd, cm_StatusEntry* status) {
  int32_t player;
  if (!PersonField(cmd, 16, &player)) return 1;
  if (kHost) return 0;
  if (cm_RecvDataLength != CM_CUTINFO_BYTES)
    return cm_Refuse(cmd, "cutscene information of bytes", cm_RecvDataLength);
  uint8_t* info = nullptr;
  int index = CutInfoOf(player, &info);
  if (index < 0) return cm_Fail("cm_ExSendCutInfo(): no cutscene information of the player");
  const uint8_t* running = Running();
  if (running && Get32(running, CM_CUT_ID) == cm_Get32(cmd, 20)) {
    // Only a record still waiting for this person's decision takes it, so a
    // second copy neither prints its text again nor overwrites the first;
    // the record keeps its own slot state and person, the sent text ends
    // inside its field, and the decision counts as arrived.
    uint8_t* open = nullptr;
    const int slot = CutInfoOf(player, &open, true);
    if (slot >= 0) {
      index = slot;
      const int32_t active = Get32(open, kInfoActive);
      std::memcpy(open, cm_RecvData, CM_CUTINFO_BYTES);
      Set32(open, kInfoActive, active);
      Set32(open, kInfoPerson, player);
      Set32(open, kInfoReady, 0);
      Set32(open, kInfoValid, 1);
      Set32(open, kInfoShown, 0);
      open[kInfoText + kInfoTextBytes - 1] = 0;
    }
  }
  cm_Finish(status, 8, (gm_handle)(index + 1));
  return 0;
}

int cm_ExAddCutscene(cm_Command* cmd, cm_StatusEntry* status) {
  if (kHost) return 0;  // the host stamps id and seed and has no queue
  if (cm_RecvDataLength != CM_CUTSCENE_BYTES)
    return cm_Refuse(cmd, "cutscene record of bytes", cm_RecvDataLength);
  const bool net = NetGame();
  // The int at 20 is the cutscene's seed: the host's milliseconds in a
  // network game, this machine's alone. The requesting player is the
  // record's master, as the requester filled it.
  if (!net) cm_Set32(cmd, 20, (int32_t)pl_TimeMs());
  if (net && gm_Svc.cut_SetIdCounter) gm_Svc.cut_SetIdCounter(cm_Get32(cmd, 16));
  uint8_t rec[CM_CUTSCENE_BYTES];
  std::memcpy(rec, cm_RecvData, sizeof rec);
  Set32(rec, CM_CUT_SEED, cm_Get32(cmd, 20));
  const gm_handle h = Enqueue(rec);
  GrowCounter();  // also when the queue was full, as the host's counter does
  if (!h) return cm_Fail("cm_ExAddCutscene(): Cutscene-Queue is full!");
  cm_Finish(status, 9, h);
  return 0;
}

int cm_ExAllocCutscene(cm_Command* cmd, cm_StatusEntry* status) {
  if (kHost) return 0;
  if (cm_RecvDataLength != CM_CUTSCENE_BYTES)
    return cm_Refuse(cmd, "cutscene record of bytes", cm_RecvDataLength);
  uint8_t rec[CM_CUTSCENE_BYTES];
  std::memcpy(rec, cm_RecvData, sizeof rec);
  const gm_handle h = Enqueue(rec);
  if (!h) return cm_Fail("cm_ExAllocCutscene(): Cutscene-Queue is full!");
  // The entry took the counter's id: the next one takes another.
  GrowCounter();
  cm_Finish(status, 9, h);
  return 0;
}

int cm_ExAddCutsceneMember(cm_Command* cmd, cm_StatusEntry* status) {
  int32_t person;
  if (!PersonField(cmd, 20, &person)) return 1;
  if (kHost) return 0;
  const int32_t id = cm_Get32(cmd, 16);
  if (!Queued(id)) return cm_Fail("cm_ExAddCutsceneMember(): cutscene not found");
  if (!gm_Svc.cut_AddParticipant || !gm_Svc.cut_AddParticipant(id, person))
    return cm_Fail("cm_ExAddCutsceneMember(): cut_AddParticipant() failed");
  cm_Finish(status, 0, 0);
  return 0;
}

int cm_ExRemoveCutsceneMember(cm_Command* cmd, cm_StatusEntry* status) {
  int32_t person;
  if (!PersonField(cmd, 20, &person)) return 1;
  if (kHost) return 0;
  const int32_t id = cm_Get32(cmd, 16);
  if (!Queued(id)) return cm_Fail("cm_ExRemoveCutsceneMember(): cutscene not found");
  if (!gm_Svc.cut_RemoveParticipant || !gm_Svc.cut_RemoveParticipant(id, person))
    return cm_Fail("cm_ExRemoveCutsceneMember(): cut_RemoveParticipant() failed");
  cm_Finish(status, 0, 0);
  return 0;
}

int cm_ExKampfSetFighter(cm_Command* cmd, cm_StatusEntry* status) { return SetFighter(cmd, status, false); }
int cm_ExKampfUpdateFighter(cm_Command* cmd, cm_StatusEntry* status) { return SetFighter(cmd, status, true); }

int cm_ExKampfHit(cm_Command* cmd, cm_StatusEntry* status) {
  int32_t id;
  if (!PersonField(cmd, 16, &id)) return 1;
  if (kHost) return 0;
  Spieler* f = gm_Svc.cmb_GetKaempfer ? gm_Svc.cmb_GetKaempfer(id) : nullptr;
  if (!f) return cm_Fail("cm_ExKampfHit(): fighter not found");
  const int32_t damage = cm_Get32(cmd, 20);
  const int32_t state = cm_Get32(cmd, 24);
  if (gm_Svc.cmb_CheckHit)
    if (const char* why = gm_Svc.cmb_CheckHit(id, damage, state)) return cm_Refuse(cmd, why, id);
  if (gm_Svc.cmb_ExHit) {
    gm_Svc.cmb_ExHit(f, damage, state);  // the damage number, the health, the state and a fall
  } else {
    if (gm_Svc.cmb_ShowSchaden) gm_Svc.cmb_ShowSchaden(f, damage, 0);
    f->gesundheit_mod -= damage;
    f->vitalitaet = (uint8_t)state;
  }
  cm_Finish(status, 8, 0);
  return 0;
}

int cm_ExKampfAktion(cm_Command* cmd, cm_StatusEntry* status) {
  const int order = cm_Get8(cmd, 20);
  if (order < 1 || order > kOrders) return cm_Refuse(cmd, "combat order", order);
  if (!Finite3(cmd, 21) || !Finite3(cmd, 37)) return cm_Refuse(cmd, "position or angle not finite at", 21);
  int32_t fighter;
  if (!PersonField(cmd, 53, &fighter)) return 1;
  if (kHost) return 0;
  const uint8_t* running = Running();
  if (!running || Get32(running, CM_CUT_ID) != cm_Get32(cmd, 16)) return 1;  // not the running cutscene
  Spieler* f = gm_Svc.cmb_GetKaempfer ? gm_Svc.cmb_GetKaempfer(fighter) : nullptr;
  // A give-up names a side leader, who need not fight himself.
  if (!f && order == kOrders) f = gm_GetSpielerByID(fighter);
  if (!f) return cm_Fail("cm_ExKampfAktion(): fighter not found");
  if (gm_Svc.cmb_CheckAktion) {
    float pos[3], ang[3];
    for (int i = 0; i < 3; ++i) {
      pos[i] = cm_GetF(cmd, 21 + 4 * i);
      ang[i] = cm_GetF(cmd, 37 + 4 * i);
    }
    if (const char* why = gm_Svc.cmb_CheckAktion(cm_Get32(cmd, 16), order, pos, ang, cm_Get32(cmd, 49), cmd->Data + 37,
                                                 cm_Get32(cmd, 93)))
      return cm_Refuse(cmd, why, fighter);
  }
  if (order == kOrders || f->vitalitaet != 0) {
    if (order == 2 || order == 3 || order == 6) SyncKaempferPos(f, cmd);
    if (gm_Svc.cmb_ExOrder[order - 1]) gm_Svc.cmb_ExOrder[order - 1](f, cmd->Data + 37, cm_Get32(cmd, 93));
  }
  cm_Finish(status, 8, 0);
  return 0;
}

int cm_ExFreeCutscene(cm_Command* cmd, cm_StatusEntry* status) {
  const int32_t id = cm_Get32(cmd, 16);
  if (!kHost && !Queued(id)) return cm_Fail("cm_ExFreeCutscene(): cutscene not found");
  // Everybody bound to the cutscene is free of it, also a participant
  // removed after the binding; the host, which keeps no queue, does the same
  // so that its check of type 89 reads what the players' does.
  if (id != -1)
    for (Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT && p.v524 == id) p.v524 = -1;
  if (!kHost && gm_Svc.cut_FreeCutscene) gm_Svc.cut_FreeCutscene(id);
  cm_Finish(status, 0, 0);
  return 0;
}

int cm_ChkCutsceneReady(cm_Command* cmd) {
  const int32_t id = cm_Get32(cmd, 16);
  if (id == -1) return cm_Fail("cm_ChkCutsceneReady(): failed...");
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) {
    int32_t person;
    if (!PersonField(cmd, 20 + 4 * i, &person)) return 1;
    const Spieler* p = person == -1 ? nullptr : gm_GetSpielerByID(person);
    if (p && Human(p) && p->v524 != -1 && p->v524 != id) return cm_Fail("cm_ChkCutsceneReady(): failed...");
  }
  return 0;
}

int cm_ExCutsceneReady(cm_Command* cmd, cm_StatusEntry* status) {
  if (cm_ChkCutsceneReady(cmd) != 0) return 1;
  const int32_t id = cm_Get32(cmd, 16);
  if (uint8_t* rec = Queued(id)) Set32(rec, CM_CUT_READY, 1);
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) {
    const int32_t person = cm_Get32(cmd, 20 + 4 * i);
    if (Spieler* p = person == -1 ? nullptr : gm_GetSpielerByID(person)) p->v524 = id;
  }
  cm_Finish(status, 0, 0);
  return 0;
}

int cm_ExSetCutsceneMaster(cm_Command* cmd, cm_StatusEntry* status) {
  int32_t person;
  if (!PersonField(cmd, 20, &person)) return 1;
  if (kHost) return 0;
  uint8_t* rec = Queued(cm_Get32(cmd, 16));
  if (!rec) return cm_Fail("cm_ExSetCutsceneMaster(): cutscene not found");
  Set32(rec, CM_CUT_MASTER, person);
  cm_Finish(status, 0, 0);
  return 0;
}
