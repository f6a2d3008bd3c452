// Person commands: creating and removing persons, residences, hiring,
// professions, persons with a character, the continuation of a player as an
// heir (type 13), and their request operations. The host has no characters:
// those steps do nothing there.
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "cm_intern.h"
#include "gm.h"
#include "gm_services.h"
#include "pl_sys.h"
#include "pl_time.h"
#include "sim.h"

// Builds person commands and carries them out. A request operation range-checks its arguments,
// packs them at fixed byte offsets of a blank command and hands it to cm_Request; the executor of
// that type reads the same offsets, so the two sides must be changed together. Executors that
// create something first stamp the id counter and the random seed, then resolve the id fields in
// place, check the values and only then touch the model. Most refusals and failures log a reason
// and return 1, while success returns 0 with the outcome in the status entry.
int cm_RequestAllocSpieler(int kind, int32_t parent_a, int32_t parent_b, int age, int32_t geb_id, int beruf,
                           int ausbildung, int sex) {
  // The checks come before the narrowing casts below: a kind of 256 would otherwise be sent as 0.
  // They only prove that a value fits its field; the tighter limits are applied by BadPerson in
  // the executor.
  if (kind < 0 || kind > 255 || age < 0 || age > 0xFFFF || beruf < 0 || beruf > 255 || ausbildung < 0 ||
      ausbildung > 255 || sex < 0 || sex > 255)
    return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_SPIELER);
  // The arguments start at 20 because bytes 16 to 19 belong to the id counter that the executor
  // stamps; the seed follows the last argument at 38.
  cm_Set8(&c, 20, static_cast<uint8_t>(kind));
  cm_Set32(&c, 21, parent_a);
  cm_Set32(&c, 25, parent_b);
  cm_Set16(&c, 29, static_cast<uint16_t>(age));
  cm_Set32(&c, 31, geb_id);
  cm_Set8(&c, 35, static_cast<uint8_t>(beruf));
  cm_Set8(&c, 36, static_cast<uint8_t>(ausbildung));
  cm_Set8(&c, 37, static_cast<uint8_t>(sex));
  return cm_Request(&c);
}

int cm_RequestSetGebBesitzer(int32_t geb_id, int32_t eigentuemer_id, int32_t besitzer_id) {
  cm_Command c = cm_BlankCommand(cmdt_SET_GEB_BESITZER);
  cm_Set32(&c, 16, geb_id);
  cm_Set32(&c, 20, eigentuemer_id);
  cm_Set32(&c, 24, besitzer_id);
  return cm_Request(&c);
}

namespace {

// Joins the fixed info block and the optional extra bytes into one attachment and then sends a
// command that carries no fields of its own. A null extra is accepted only with a length of 0.
int AllocHE(const uint8_t* info248, const void* extra, int extra_len) {
  if (!info248 || extra_len < 0 || (extra_len > 0 && !extra)) return -1;
  if (CM_HANDLUNG_INFO + extra_len > CM_MAX_ATTACH) return -1;
  uint8_t data[CM_MAX_ATTACH];
  std::memcpy(data, info248, CM_HANDLUNG_INFO);
  for (int i = 0; i < 8; ++i) {
    int32_t v;
    // The eight ints are read and written by memcpy because a byte array promises no alignment for
    // them. A 0 becomes -1 in the local copy only; the caller's block stays as it was.
    std::memcpy(&v, data + CM_HI_FOLGER + 4 * i, 4);
    if (v == 0) {
      v = -1;
      std::memcpy(data + CM_HI_FOLGER + 4 * i, &v, 4);
    }
  }
  if (extra_len > 0) std::memcpy(data + CM_HANDLUNG_INFO, extra, static_cast<size_t>(extra_len));
  // The attachment has to be in place before the request goes out; if it cannot be attached,
  // nothing is sent.
  if (!cm_AttachData(CM_HANDLUNG_INFO + extra_len, data)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_HE);
  return cm_Request(&c);
}

}  // namespace

int cm_RequestAllocHE(const uint8_t* info248) { return AllocHE(info248, nullptr, 0); }

// Unlike cm_RequestAllocHE, this one also refuses an info block whose owner id names no person.
// The null check is needed here already, since the owner is read before AllocHE makes its own.
int cm_RequestAllocHEData(const uint8_t* info248, const void* extra, int extra_len) {
  if (!info248) return -1;
  int32_t owner;
  std::memcpy(&owner, info248 + CM_HI_PERSON, 4);
  if (!gm_GetSpielerByID(owner)) return -1;
  return AllocHE(info248, extra, extra_len);
}

// The player keeps its slot and id and plays on as the other person; the
// status is 1 either way, the result the person (slot + 1) when it worked.
int cm_ExChangePlayerIdentity(cm_Command* cmd, cm_StatusEntry* status) {
  const int slot = gm_ChangePlayerIdentity(cm_Get32(cmd, 16), cm_Get32(cmd, 20));
  if (status) {
    status->Status = 1;
    status->ResultKind = slot >= 0 ? 1 : 0;
    // The handle is the slot plus one: slot 0 gives 1, which leaves 0 free to mean no person.
    status->Result = slot >= 0 ? static_cast<gm_handle>(slot + 1) : 0;
  }
  if (slot >= 0) CM_LOG("cm_ExChangePlayerIdentity() executed");
  else CM_LOG("cm_ExChangePlayerIdentity() failed");
  // Zero is returned after a failure too, so only ResultKind and Result tell whether the change
  // took place.
  return 0;
}

// ---- shared by the command system's executors ---------------------------------

void cm_StampIdCounter(cm_Command* c, int off) {
#ifdef ZARNE_HOST
  // The host writes its own counter into the command, which makes the command the source of the
  // ids for the machines that execute it.
  cm_Set32(c, off, gm_IdCounter);
#else
  // In a network game the counter is taken from the command, so that records allocated next get
  // the same ids on every machine. Outside one the local counter simply runs on.
  if (cm_IsNetworked()) gm_IdCounter = cm_Get32(c, off);
#endif
}

void cm_StampSeed(cm_Command* c, int off, bool clock) {
#ifdef ZARNE_HOST
  const bool draw = true;
#else
  // A networked machine must not draw: it uses the seed that came with the command, or its random
  // results would differ from those of the others.
  const bool draw = !cm_IsNetworked();
#endif
  if (draw) cm_Set32(c, off, clock ? static_cast<int32_t>(pl_TimeMs()) : pl_rand());
  // Seeding reads the value back from the command in both cases, so the machine that drew it runs
  // on exactly the number it stored.
  gm_srnd(static_cast<unsigned>(cm_Get32(c, off)));
}

// Resolves a placeholder id and writes the result back, so whoever reads the command afterwards
// finds the real id in the field.
int32_t cm_IdField(cm_Command* c, int off) {
  const int32_t id = cm_ResolveId(c, cm_Get32(c, off));
  cm_Set32(c, off, id);
  return id;
}

// Returns 1 so that an executor can refuse in a single return statement. The status entry is not
// touched.
int cm_Refuse(const cm_Command* c, const char* what, int value) {
  CM_LOG("command %d of type %u from sender %u rejected: %s %d", (int)c->Count, (unsigned)c->Type,
         (unsigned)c->Sender, what, value);
  return 1;
}

int cm_Fail(const char* text) {
  // The text goes through "%s", so a percent sign in it is not taken for a format.
  CM_LOG("%s", text);
  return 1;
}

// ---- person requests ----------------------------------------------------------

namespace {

// Serves the commands whose only argument is one id at offset 16.
int RequestId(uint8_t type, int32_t id) {
  cm_Command c = cm_BlankCommand(type);
  cm_Set32(&c, 16, id);
  return cm_Request(&c);
}

bool Byte(int v) { return v >= 0 && v <= 255; }

}  // namespace

int cm_RequestAllocClientSpieler(int32_t parent_a, int32_t parent_b, int age, int beruf, int32_t farbe, int sex,
                                 int konfession, const char* vorname, const char* name) {
  if (age < 0 || age > 0xFFFF || !Byte(beruf) || !Byte(sex) || !Byte(konfession)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_CLIENTSPIELER);
  cm_Set32(&c, 20, parent_a);
  cm_Set32(&c, 24, parent_b);
  cm_Set16(&c, 28, static_cast<uint16_t>(age));
  cm_Set8(&c, 30, static_cast<uint8_t>(beruf));
  cm_Set32(&c, 31, farbe);
  cm_Set8(&c, 35, static_cast<uint8_t>(sex));
  cm_Set8(&c, 36, static_cast<uint8_t>(konfession));
  // 15 characters and the terminator each.
  uint8_t* raw = reinterpret_cast<uint8_t*>(&c);
  // The copy adds no terminator and relies on the zero byte the blank command holds there. A first
  // name of 20 characters is cut to 15 in bytes 37 to 51, with 52 as its end; the second name
  // fills 53 to 67 and ends at 68, just before the seed at 69.
  if (vorname) std::memcpy(raw + 37, vorname, strnlen(vorname, 15));
  if (name) std::memcpy(raw + 53, name, strnlen(name, 15));
  return cm_Request(&c);
}

int cm_RequestFree(int32_t id) { return RequestId(cmdt_FREE, id); }

int cm_RequestKillSpieler(int32_t person_id, int32_t cause) {
  cm_Command c = cm_BlankCommand(cmdt_KILL_SPIELER);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, cause);
  return cm_Request(&c);
}

int cm_RequestChangePlayerIdentity(int32_t player_id, int32_t person_id) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_PLAYER_IDENTITY);
  cm_Set32(&c, 16, player_id);
  cm_Set32(&c, 20, person_id);
  return cm_Request(&c);
}

int cm_RequestSetWohnsitz(int32_t geb_id, int32_t person_id) {
  cm_Command c = cm_BlankCommand(cmdt_SET_WOHNSITZ);
  cm_Set32(&c, 16, geb_id);
  cm_Set32(&c, 20, person_id);
  return cm_Request(&c);
}

int cm_RequestEmployWorkerFor(int32_t geb_id, int32_t gw_id, int mode, int32_t worker_id, int klasse, int beruf) {
  // Only the workplace is mandatory. The residence and the worker may both be -1, and the executor
  // then finds or makes them.
  if (geb_id == -1 || !Byte(mode) || !Byte(klasse) || !Byte(beruf)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_EMPLOY_WORKER);
  cm_Set32(&c, 16, geb_id);
  cm_Set32(&c, 20, gw_id);
  cm_Set8(&c, 24, static_cast<uint8_t>(mode));
  cm_Set32(&c, 25, worker_id);
  cm_Set8(&c, 29, static_cast<uint8_t>(klasse));
  cm_Set8(&c, 30, static_cast<uint8_t>(beruf));
  return cm_Request(&c);
}

// Picks the worker on the requesting machine and sends the choice as ids. A residence is searched
// only if there is no worker or the worker has none; otherwise gw_id stays -1 and the executor
// uses the worker's own. An unknown building is still sent, with -1 for both, and is turned down
// by the executor.
int cm_RequestEmployWorker(int32_t geb_id, int mode, int klasse, int beruf) {
  if (geb_id == -1) return -1;
  GebaeudeINST* g = gm_GetGebaeudeByID(geb_id);
  const Spieler* worker = g ? sim_FindArbeiter(g, klasse, beruf) : nullptr;
  int32_t gw_id = -1;
  if (!worker || !worker->wohnsitz) {
    const GebaeudeINST* w = g ? sim_FindWohnsitz(1, g) : nullptr;
    if (w) gw_id = w->id;
  }
  return cm_RequestEmployWorkerFor(geb_id, gw_id, mode, worker ? worker->id : -1, klasse, beruf);
}

int cm_RequestUpdateWohnsitz(int32_t person_id) { return RequestId(cmdt_UPDATE_WOHNSITZ, person_id); }

int cm_RequestSetBeruf(int32_t person_id, int beruf) {
  if (!Byte(beruf)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_SET_BERUF);
  cm_Set32(&c, 16, person_id);
  cm_Set8(&c, 20, static_cast<uint8_t>(beruf));
  return cm_Request(&c);
}

int cm_RequestAllocCharacter(int mode, int32_t geb_id, int32_t raum_id, int beruf, int ausbildung, int item_prot) {
  if (!Byte(mode) || !Byte(beruf) || !Byte(ausbildung) || item_prot < 0 || item_prot > 0xFFFF) return -1;
  cm_Command c = cm_BlankCommand(cmdt_ALLOC_CHARACTER);
  cm_Set8(&c, 20, static_cast<uint8_t>(mode));
  // Bytes 21 and 22 are skipped here and in the executor alike; moving this field means moving it
  // in both.
  cm_Set32(&c, 23, geb_id);
  cm_Set32(&c, 27, raum_id);
  cm_Set8(&c, 31, static_cast<uint8_t>(beruf));
  cm_Set8(&c, 32, static_cast<uint8_t>(ausbildung));
  cm_Set16(&c, 33, static_cast<uint16_t>(item_prot));
  return cm_Request(&c);
}

// ---- person executors ---------------------------------------------------------

namespace {

constexpr int kMaxKind = 19;         // person kinds a creating command may give
constexpr int kMaxBeruf = 75;
constexpr int kMaxAusbildung = 26;
constexpr int kKindWohnhaus = 1;     // residences count their persons
constexpr int kKindCharacter = 13;   // a person made for its character
constexpr int kWaffe = 340;          // the weapon of the armed trainings
constexpr int32_t kReserviert = 0x2000;
constexpr int32_t kFarbeErste = 1342;
// Both ends belong to the range, which makes eight colours.
constexpr int32_t kFarbeLetzte = 1349;

// Reports success. A null status is allowed, and a null person gives the result 0.
void Done(cm_StatusEntry* s, int kind, const Spieler* p) {
  if (!s) return;
  s->Status = 1;
  s->ResultKind = static_cast<uint8_t>(kind);
  s->Result = p ? static_cast<gm_handle>(p->slot + 1) : 0;
}

int GebKind(const GebaeudeINST* g) { return g ? lpGebaeudePROT[g->prot].kind : -1; }

// A building of an id, -1 none; false for an id that names no building.
bool GebOrNone(int32_t id, GebaeudeINST** out) {
  *out = id == -1 ? nullptr : gm_GetGebaeudeByID(id);
  // Keeps "none wanted" apart from "not found": both leave the pointer null, but only the second
  // returns false.
  return id == -1 || *out;
}

// A dynasty head (kinds 5 to 7) comes with its dynasty: a hired or made
// figure never becomes one.
bool IsHead(int kind) { return kind >= 5 && kind <= 7; }

// The values of gm_AllocSpieler that a peer's record gives; the reason of a
// refusal, null when they fit.
const char* BadPerson(int kind, int beruf, int ausbildung, int sex) {
  // Only upper limits are tested, because the callers pass values read from unsigned bytes or
  // constants. A caller without one of the values passes 0, which fits each limit.
  if (kind > kMaxKind) return "person kind";
  if (beruf > kMaxBeruf) return "profession";
  if (ausbildung > kMaxAusbildung) return "training";
  if (sex > 2) return "sex";
  return nullptr;
}

// A name field of 16 bytes that holds its terminator.
bool Terminated(const cm_Command* c, int off) {
  // Fifteen characters and a zero pass, sixteen non-zero bytes do not. Without this check,
  // printing the field as a string would read on past its end.
  return std::memchr(reinterpret_cast<const uint8_t*>(c) + off, 0, 16) != nullptr;
}

// The hook widens the test to further weapons; where it is not set, only kWaffe counts.
bool IsWaffe(int prot) { return prot == kWaffe || (gm_Svc.cmb_IsWaffe && gm_Svc.cmb_IsWaffe(prot)); }

ObjekteINST* FindWaffe(const Spieler* p) {
  for (ObjekteINST* o = gm_Obj(p->inventar); o; o = gm_Obj(o->next))
    if (IsWaffe(o->prot)) return o;
  return nullptr;
}

bool TraegtWaffe(int klasse) {
  return klasse == 1 || klasse == 2 || klasse == 15 || klasse == 16 || klasse == 19 || klasse == 20;
}

// The first dynasty colour no other person has.
int32_t FreieFarbe(const Spieler* self) {
  for (int32_t f = kFarbeErste; f <= kFarbeLetzte; ++f) {
    bool frei = true;
    // Only dynasty heads block a colour, and the person itself is left out so that its present
    // colour does not count against it. With heads on 1342 and 1343 the result is 1344.
    for (const Spieler& q : gm_Spieler)
      if (&q != self && q.slot != GM_FREE_SLOT && q.farbe == f && (q.playermode >= 5 && q.playermode <= 7))
        frei = false;
    if (frei) return f;
  }
  // With all eight colours taken, the first one is shared.
  return kFarbeErste;
}

}  // namespace

int cm_ExAllocSpieler(cm_Command* cmd, cm_StatusEntry* status) {
  // Both stamps must precede the allocation, which takes its id and random numbers from them. A
  // command refused further down has therefore reseeded the generator already.
  cm_StampIdCounter(cmd, 16);
  cm_StampSeed(cmd, 38, false);
  const int kind = cm_Get8(cmd, 20);
  const int32_t parent_a = cm_IdField(cmd, 21);
  const int32_t parent_b = cm_IdField(cmd, 25);
  const int age = cm_Get16(cmd, 29);
  const int beruf = cm_Get8(cmd, 35);
  const int ausbildung = cm_Get8(cmd, 36);
  const int sex = cm_Get8(cmd, 37);
  if (const char* bad = BadPerson(kind, beruf, ausbildung, sex)) return cm_Refuse(cmd, bad, -1);
  GebaeudeINST* g;
  if (!GebOrNone(cm_IdField(cmd, 31), &g)) return cm_Fail("Invalid 'GI_Id' for cmdt_ALLOC_SPIELER in cm_ExecCommand()");
  const uint16_t slot = gm_AllocSpieler(kind, parent_a, parent_b, age, g, beruf, ausbildung, sex);
  if (slot == GM_FREE_SLOT) return cm_Fail("cm_ExAllocSpieler():gm_AllocSpieler() failed");
  const Spieler& p = gm_Spieler[slot];
  cm_LastPerson = p.id;
  Done(status, 1, &p);
  return 0;
}

int cm_ExAllocClientSpieler(cm_Command* cmd, cm_StatusEntry* status) {
  cm_StampIdCounter(cmd, 16);
  cm_StampSeed(cmd, 69, false);
  const int beruf = cm_Get8(cmd, 30);
  const int sex = cm_Get8(cmd, 35);
  const int32_t farbe = cm_Get32(cmd, 31);
  // Kind and training are passed as 0 merely to satisfy the check; the real kind is chosen below.
  if (const char* bad = BadPerson(0, beruf, 0, sex)) return cm_Refuse(cmd, bad, -1);
  if (!Terminated(cmd, 37) || !Terminated(cmd, 53)) return cm_Refuse(cmd, "unterminated name", -1);
  // A colour of 0 means no wish and is let through; the others must lie within 1342 to 1349.
  if (farbe != 0 && (farbe < kFarbeErste || farbe > kFarbeLetzte)) return cm_Refuse(cmd, "colour", farbe);
  // The machine that requested it plays the person; everyone else sees a
  // remote human.
  const int kind = cm_OwnStatus(cmd) ? 6 : 7;
  const uint16_t slot = gm_AllocSpieler(kind, cm_IdField(cmd, 20), cm_IdField(cmd, 24), cm_Get16(cmd, 28), nullptr,
                                        beruf, 0, sex);
  if (slot == GM_FREE_SLOT) return cm_Fail("gm_AllocSpieler() failed");
  Spieler& p = gm_Spieler[slot];
  cm_LastPerson = p.id;
  const char* vorname = reinterpret_cast<const char*>(cmd) + 37;
  const char* name = reinterpret_cast<const char*>(cmd) + 53;
  std::snprintf(p.vorname, sizeof p.vorname, "%s", vorname);
  if (Dynastie* d = gm_GetDynastie(&p)) {
    d->familie = p.familie;
    std::snprintf(d->name, sizeof d->name, "%s", name);
    d->f128 = -1.0f;
  }
  std::snprintf(p.name, sizeof p.name, "%s", name);
  // The person whose id stands in verwandte[0], if there is one, takes over the same name.
  if (Spieler* partner = gm_GetSpielerByID(p.verwandte[0])) std::snprintf(partner->name, sizeof partner->name, "%s", name);
  // Without a colour of its own the person takes the first free one: the
  // local human gets none of its own from the model, and every machine must
  // store the same.
  p.farbe = farbe ? farbe : FreieFarbe(&p);
  p.konfession = cm_Get8(cmd, 36);
  CM_LOG("ClientSpieler erzeugt");
  Done(status, 1, &p);
  return 0;
}

int cm_ExFree(cm_Command* cmd, cm_StatusEntry* status) {
  // Mended: the id is the full 32 bits, so records above 65535 are freed
  // themselves instead of a record whose id has the same low half.
  const int32_t id = cm_IdField(cmd, 16);
  GebaeudeINST* g;
  ObjekteINST* o;
  Spieler* p;
  // The return value tells which of the three pointers was filled: 1 the building, 2 the object, 3
  // the person. Only that one may be used.
  switch (gm_ResolveID(&g, &o, &p, id)) {
    case 3:
      if (p == gm_Stadtspieler) return cm_Refuse(cmd, "the town's own person", id);
      // The 1 is the cause, which cm_ExKillSpieler takes from the command instead.
      gm_KillSpieler(p->slot, 1);
      break;
    case 1:
      gm_FreeGebaeude(g);
      break;
    case 2:
      return cm_Fail("cm_ExFree(): Can't free Objects");
    default:
      return cm_Fail("Invalid Id for cmdt_FREE in cm_ExecCommand()");
  }
  Done(status, 0, nullptr);
  return 0;
}

int cm_ExKillSpieler(cm_Command* cmd, cm_StatusEntry* status) {
  Spieler* p = gm_GetSpielerByID(cm_IdField(cmd, 16));
  if (!p) return cm_Fail("cm_ExKillSpieler():Could not find SpielerID!");
  // The town's own person holds its money and offices: it never dies.
  if (p == gm_Stadtspieler) return cm_Refuse(cmd, "the town's own person", p->id);
  // This step and the script stop read the slot and the character from the person's record, so
  // they come before gm_KillSpieler.
  if (gm_Svc.sv_ChangePlayerHE) gm_Svc.sv_ChangePlayerHE(nullptr, 0, p->slot, nullptr);
  if (p->character && gm_Svc.ch_StopScript) gm_Svc.ch_StopScript(p->character);
  gm_KillSpieler(p->slot, cm_Get32(cmd, 20));
  Done(status, 0, nullptr);
  return 0;
}

int cm_ExSetWohnsitz(cm_Command* cmd, cm_StatusEntry* status) {
  GebaeudeINST* g = gm_GetGebaeudeByID(cm_IdField(cmd, 16));
  if (!g) return cm_Fail("cm_ExSetWohnsitz(): Could not find geb");
  Spieler* p = gm_GetSpielerByID(cm_IdField(cmd, 20));
  if (!p) return cm_Fail("cm_ExSetWohnsitz(): Could not find player_id");
  GebaeudeINST* alt = gm_Geb(p->wohnsitz);
  // Moving into the residence it has already changes no count.
  if (alt != g) {
    if (GebKind(g) == kKindWohnhaus) {
      sim_GebKapazitaet k;
      sim_GetGebKapazitaet(g->prot, &k);
      // kind_block[0] of a residence counts its persons. The test comes before either count
      // changes, so a refused move leaves both houses as they were. With 4 places and 3 persons
      // the count rises to 4, and the next newcomer is refused.
      if (g->kind_block[0] >= k.wohnplaetze) return cm_Fail("cm_ExSetWohnsitz(): Residence is full");
      ++g->kind_block[0];
    }
    // The old house loses a person even when the new building is of a kind that keeps no count.
    // The test for more than 0 keeps the count from dropping below zero.
    if (alt && alt->prot && GebKind(alt) == kKindWohnhaus && alt->kind_block[0] > 0) --alt->kind_block[0];
    p->wohnsitz = gm_GebHandle(g);
  }
  Done(status, 0, nullptr);
  return 0;
}

int cm_ExEmployWorker(cm_Command* cmd, cm_StatusEntry* status) {
  cm_StampIdCounter(cmd, 31);
  cm_StampSeed(cmd, 35, false);
  GebaeudeINST* g = gm_GetGebaeudeByID(cm_IdField(cmd, 16));
  if (!g) return cm_Fail("cm_ExEmployWorker(): Illegal geb_id!");
  GebaeudeINST* gw;
  if (!GebOrNone(cm_IdField(cmd, 20), &gw)) return cm_Fail("cm_ExEmployWorker(): Illegal gw_id!");
  const int mode = cm_Get8(cmd, 24);
  const int klasse = cm_Get8(cmd, 29);
  const int beruf = cm_Get8(cmd, 30);
  if (const char* bad = BadPerson(mode, beruf, klasse, 0)) return cm_Refuse(cmd, bad, -1);
  // The mode becomes the worker's playermode further down, so kinds 5 to 7 are stopped here.
  if (IsHead(mode)) return cm_Refuse(cmd, "worker kind", mode);
  const int32_t worker_id = cm_IdField(cmd, 25);
  Spieler* p = worker_id == -1 ? nullptr : gm_GetSpielerByID(worker_id);
  if (p && (IsHead(p->playermode) || p == gm_Stadtspieler)) return cm_Refuse(cmd, "worker", worker_id);
  // Without a residence in the command the worker's present one is used, if there is a worker and
  // it has one.
  if (!gw && p) gw = gm_Geb(p->wohnsitz);
  // Only a person without a workplace is hired as it stands. An unknown id, -1 or somebody already
  // employed leads to a new citizen of age 18, so nobody is drawn away from another workplace.
  if (!p || p->arbeitsplatz) {
    p = sim_CreateCitizen(SIM_CITIZEN_BERUF | SIM_CITIZEN_FIGUR, mode, 18, beruf, klasse, gw);
    if (!p) {
      if (status) status->ResultKind = 1;
      // A citizen that could not be made gives 2 rather than the 1 of a refusal, and Status is
      // left unwritten.
      return 2;
    }
  }
  // A klasse of 0 keeps the training the person has, whereas profession and mode are overwritten
  // in any case.
  if (klasse) p->ausbildung = static_cast<uint8_t>(klasse);
  p->beruf = static_cast<uint8_t>(beruf);
  p->playermode = static_cast<uint8_t>(mode);
  if (!p->character) {
    // The figure is placed at the workplace object of the residence if there is one, otherwise at
    // the store of the building that hires. With neither, the person stays without a character and
    // is hired all the same.
    const ObjekteINST* platz = gw ? sim_GetArbeitsplatzObjekt(gw) : nullptr;
    const ObjekteINST* lager = platz ? nullptr : gm_GetGebaeudeLager(g);
    gm_handle ch = 0;
    if (platz) ch = sim_CreateSpielerFigur(p->id, gw->id, platz->id);
    else if (lager) ch = sim_CreateSpielerFigur(p->id, g->id, lager->id);
    if (ch) p->character = ch;
  }
  if (TraegtWaffe(klasse)) {
    if (!FindWaffe(p)) gm_AllocObjekt(p->id, kWaffe, 1);
  } else {
    while (ObjekteINST* w = FindWaffe(p)) {
      // Removal works on a copy of the list head, since taking out the first object changes it;
      // the person gets the new head only on success. The break is needed because FindWaffe would
      // otherwise return the same object again and again.
      gm_handle head = p->inventar;
      if (gm_RemoveObjekt(&head, w->prot) != 0) break;
      p->inventar = head;
    }
  }
  if (gm_Svc.cmb_ShowWaffe) gm_Svc.cmb_ShowWaffe(p);
  p->arbeitsplatz = gm_GebHandle(g);
  if (gw) sim_SetWohnsitz(p, gw);
  // The busy counter, the reservation and the worker's working state (the
  // flag word and its three ints) from the workplace.
  p->v488 = 0;
  p->flags2 &= ~kReserviert;
  p->flags = gm_KBInt(g->kind_block, 1);
  // The flag word is int 1 of the workplace's kind_block, and the three ints are numbers 2, 3 and
  // 4.
  for (int i = 0; i < 3; ++i) p->flag_ints[i] = gm_KBInt(g->kind_block, 2 + i);
  // Must follow the loop, which would otherwise overwrite this value with int 2 of the block.
  if (beruf) p->flag_ints[0] = g->v57;
  Done(status, 1, p);
  return 0;
}

int cm_ExUpdateWohnsitz(cm_Command* cmd, cm_StatusEntry* status) {
  const Spieler* p = gm_GetSpielerByID(cm_IdField(cmd, 16));
  // An unknown person or one without a residence is no error here: nothing is updated and the
  // command still counts as done.
  if (p && p->wohnsitz)
    if (GebaeudeINST* g = gm_Geb(p->wohnsitz)) gm_UpdateWohnsitzRaeume(g);
  Done(status, 0, nullptr);
  return 0;
}

int cm_ExSetBeruf(cm_Command* cmd, cm_StatusEntry* status) {
  Spieler* p = gm_GetSpielerByID(cm_IdField(cmd, 16));
  if (!p) return cm_Fail("cm_ExSetBeruf(): Could not find player");
  const int beruf = cm_Get8(cmd, 20);
  if (beruf > kMaxBeruf) return cm_Refuse(cmd, "profession", beruf);
  gm_SetBeruf(p->slot, beruf);
  // Runs after gm_SetBeruf, so the hook sees the person with the new profession.
  if (gm_Svc.sim_SetChrKopf) gm_Svc.sim_SetChrKopf(p);
  Done(status, 0, nullptr);
  return 0;
}

int cm_ExAllocCharacter(cm_Command* cmd, cm_StatusEntry* status) {
  // Set ahead of the checks, so the entry carries this kind after a refusal as well; Status and
  // Result are written only by Done at the end.
  if (status) status->ResultKind = 1;
  cm_StampIdCounter(cmd, 16);
  // The seed comes from the clock here, not from pl_rand as in the other creating executors.
  cm_StampSeed(cmd, 35, true);
  const int kind = cm_Get8(cmd, 20);
  const int beruf = cm_Get8(cmd, 31);
  const int ausbildung = cm_Get8(cmd, 32);
  const int item = cm_Get16(cmd, 33);
  if (const char* bad = BadPerson(kind, beruf, ausbildung, 0)) return cm_Refuse(cmd, bad, -1);
  if (IsHead(kind)) return cm_Refuse(cmd, "person kind", kind);
  // 0 stands for no item, so usable prototypes run from 1 to GM_MAX_OBJ_PROT - 1.
  if (item >= GM_MAX_OBJ_PROT) return cm_Refuse(cmd, "item prototype", item);
  GebaeudeINST* g;
  const int32_t geb_id = cm_IdField(cmd, 23);
  if (!GebOrNone(geb_id, &g)) return cm_Fail("Invalid 'GI_Id' for cmdt_ALLOC_CHARACTER in cm_ExecCommand()");
  const int32_t raum_id = cm_IdField(cmd, 27);
  // The person is allocated without parents and without a building; the building id from the
  // command is used only to place the figure.
  const uint16_t slot = gm_AllocSpieler(kind, -1, -1, 20, nullptr, beruf, ausbildung, 2);
  if (slot == GM_FREE_SLOT) return cm_Fail("cm_ExAllocCharacter():gm_AllocSpieler() failed");
  Spieler& p = gm_Spieler[slot];
  if (const gm_handle ch = sim_CreateSpielerFigur(p.id, geb_id, raum_id)) p.character = ch;
  p.arbeitsplatz = 0;
  // The kind from the command serves the allocation alone. It is replaced afterwards, so the
  // person ends as type 13 whatever was asked for.
  p.playermode = kKindCharacter;
  if (item) {
    // The object has to be in the inventory before the hook below is called to show it.
    gm_AllocObjekt(p.id, item, 1);
    if (gm_Svc.cmb_ShowWaffe) gm_Svc.cmb_ShowWaffe(&p);
  }
  cm_LastPerson = p.id;
  Done(status, 1, &p);
  return 0;
}
