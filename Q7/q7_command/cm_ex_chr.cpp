// Character commands: moving, animating, showing, creating and freeing the
// persons' characters, combat moves and their waypoints. The executors queue
// actions on the characters (cm_ChrHk) and do not wait for them. A peer's
// payload is checked before anything changes.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cm.h"
#include "cm_intern.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"

// Builds the character commands as payloads with fixed offsets and carries them out when they
// arrive. The request functions fill a blank command and pass it to cm_Request; the executors read
// the same offsets, refuse malformed fields, resolve ids, look the character up and then act
// through this hook table. Each hook is tested for null, so an unset one drops its step or counts
// as a failed lookup. On the host the executors stop after the payload checks, except the one that
// frees a character. Hook calls follow the route the character is to take, so their order matters.
cm_ChrHooks cm_ChrHk;

namespace {

#ifdef ZARNE_HOST
// The host has no characters: it relays these commands once their payload
// holds, and only type 87 touches its model.
constexpr bool kHost = true;
#else
constexpr bool kHost = false;
#endif

// Both limits are exclusive: cells run from 0 to 255 and universes from 0 to 63. Universe 0 is the
// town.
enum : int {
  kUniverses = 64,      // the engine's universe table
  kCells = 256,         // a walk grid's cells per side
  kPseudoRoom = 253,    // a building's outside area
  kDefaultGoto = 68,    // type 53's default target prototype
};

// ---- helpers ---------------------------------------------------------------

// A peer's payload that cannot be carried out as it stands: logged, nothing
// changed, the preset status 2 stays.
int Bad(const cm_Command* c, const char* what, long value) {
  CM_LOG("command %d of type %u from sender %u rejected: %s %ld", (int)c->Count, (unsigned)c->Type,
         (unsigned)c->Sender, what, value);
  // Several executors also return 1 when the person or character is missing, so the log line is
  // what tells a refused payload from that case.
  return 1;
}

// A null entry is a normal case: a machine that did not send the request has none to fill. Callers
// that leave out kind and result also reset both to 0.
void Finish(cm_StatusEntry* s, int st, int kind = 0, gm_handle result = 0) {
  if (!s) return;
  s->Status = (uint8_t)st;
  s->ResultKind = (uint8_t)kind;
  s->Result = result;
}

// A text field: terminated inside its bytes, else null.
const char* Text(const cm_Command* c, int off, int n) {
  const char* s = reinterpret_cast<const char*>(c) + off;
  // The search stays within the field's n bytes, so a missing terminator never leads to a read
  // beyond it. A 24-byte name at offset 16 covers bytes 16 to 39, and the next field starts at 40.
  return std::memchr(s, 0, (size_t)n) ? s : nullptr;
}

// A file name from a peer stays below its folder: no "..", no leading slash,
// no drive letter.
bool BelowFolder(const char* s) {
  if (s[0] == '/' || s[0] == '\\') return false;
  // Reading the second character is in bounds because the first one is a letter here, not the
  // terminator.
  if (std::isalpha((unsigned char)s[0]) && s[1] == ':') return false;
  // Two dots in a row are refused wherever they stand, so a plain name such as "walk..a" fails as
  // well.
  return !std::strstr(s, "..");
}

bool Finite(float v) { return std::isfinite(v); }

// Replaces the id field with its resolved value, so later reads of the payload see the resolved
// id. The executors do this before their host return, so the host's copy of the command is
// rewritten too.
int32_t IdAt(cm_Command* c, int off) {
  const int32_t id = cm_ResolveId(c, cm_Get32(c, off));
  cm_Set32(c, off, id);
  return id;
}

// An id that names something other than a person (a building or an object)
// is a peer's mistake; an unknown one names a person that is gone.
bool WrongKind(int32_t id) {
  GebaeudeINST* g = nullptr;
  ObjekteINST* o = nullptr;
  Spieler* p = nullptr;
  gm_ResolveID(&g, &o, &p, id);
  return !p && (g || o);
}

// The person of an id field and its character (0 when either is missing).
struct Chr {
  Spieler* person = nullptr;
  gm_handle handle = 0;
  // Holds good only while handle is non-zero. It is a snapshot from the lookup: moves queued later
  // in the same executor do not change the building, room or universe read from it.
  cm_ChrInfo info{};
};

// The person can come back without a handle: no linked character, no info hook, or a failed info
// call. The reverse cannot happen, so an executor that has tested handle may use person without a
// test of its own.
Chr PersonChr(int32_t id) {
  Chr r;
  r.person = gm_GetSpielerByID(id);
  if (!r.person || !r.person->character || !cm_ChrHk.info) return r;
  if (cm_ChrHk.info(r.person->character, &r.info)) r.handle = r.person->character;
  return r;
}

// Leaves person null even on success, so callers may use only handle and info.
Chr NamedChr(const char* name) {
  Chr r;
  if (!cm_ChrHk.find || !cm_ChrHk.info) return r;
  const gm_handle h = cm_ChrHk.find(name);
  if (h && cm_ChrHk.info(h, &r.info)) r.handle = h;
  return r;
}

// The common opening of the person commands: the person id checked (a wrong
// kind refused), the person's character looked up. -1 goes on, else the
// executor's return. The host relays without reading its model (model: 0),
// so the id's kind is checked by the machines that run the command.
int OpenPerson(cm_Command* c, Chr* out, bool model = !kHost) {
  const int32_t id = IdAt(c, 16);
  if (model && WrongKind(id)) return Bad(c, "not a person id", id);
  *out = PersonChr(id);
  // A missing person or character is not refused here. Each executor decides what that means, and
  // stopping a script even accepts a person without a character.
  return -1;
}

// Failure is -1 because 0 is a real universe, the town. A caller that needs a usable universe has
// to test the range first.
int BuildingUniverse(GebaeudeINST* g) {
  return g && gm_Svc.init_GetGebaeudeUniverse ? gm_Svc.init_GetGebaeudeUniverse(g) : -1;
}
int RoomUniverse(ObjekteINST* room) {
  return room && gm_Svc.init_GetObjektUniverse ? gm_Svc.init_GetObjektUniverse(room) : -1;
}

// The building's outside area (prototype 253), null when it has none.
ObjekteINST* PseudoRoom(GebaeudeINST* g) { return g ? gm_FindObjektTief(g->inhalt, kPseudoRoom) : nullptr; }
int32_t IdOf(const ObjekteINST* o) { return o ? o->id : -1; }

// A room of the building (its own object of a room), null otherwise.
ObjekteINST* RoomOf(GebaeudeINST* g, int32_t room_id) {
  // The "none" id -1 gives null without a lookup. The owner test keeps a payload from pairing one
  // building with a room of another.
  ObjekteINST* o = room_id > 0 ? gm_GetObjektByID(room_id) : nullptr;
  return o && gm_GetObjektGebaeude(o) == g ? o : nullptr;
}

// The gate dummy of a room: "dummy_gate_ob_" and its prototype name in capitals.
void GateName(const ObjekteINST* room, char* out, size_t n) {
  // A null room or a prototype number of 731 or more leaves the name empty, and the result is the
  // bare prefix. Callers pass 48 bytes: the prefix takes 14, so 33 characters of the name and the
  // terminator fit, and snprintf cuts the rest.
  char name[40] = "";
  if (room && room->prot < 731 && lpObjektePROT) std::snprintf(name, sizeof name, "%s", lpObjektePROT[room->prot].name);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 may have.
  for (char* p = name; *p; ++p) *p = (char)std::toupper((unsigned char)*p);
  std::snprintf(out, n, "dummy_gate_ob_%s", name);
}

// Callers pass root 0 to search a universe as a whole, and a building's d3obj with universe 0 for
// dummies on its outside in the town. An empty name gives 0 without a search.
gm_handle Dummy(int universe, gm_handle root, const char* name) {
  return cm_ChrHk.find_dummy && name && name[0] ? cm_ChrHk.find_dummy(universe, root, name) : 0;
}
bool WorldPos(gm_handle obj, gm_Vec3* out) { return obj && cm_ChrHk.object_world_pos && cm_ChrHk.object_world_pos(obj, out); }

void StandUp(gm_handle ch, const char* tag) {
  if (cm_ChrHk.stand_up) cm_ChrHk.stand_up(ch, tag);
}
void Fade(gm_handle ch, int show, const char* tag) {
  if (cm_ChrHk.fade) cm_ChrHk.fade(ch, show, tag);
}
// A zero target is skipped, so the result of Dummy can be passed straight in. A dummy that is not
// found drops only this leg; the steps after it are still queued.
void WalkTo(gm_handle ch, gm_handle obj, const char* tag) {
  if (obj && cm_ChrHk.walk_to_object) cm_ChrHk.walk_to_object(ch, obj, tag);
}
// Callers give a dummy name or a position, never both, and pass -1 for building and room when the
// destination is the town.
void MoveTo(gm_handle ch, int universe, int32_t geb, int32_t room, const char* dummy, const gm_Vec3* pos,
            const char* tag) {
  if (cm_ChrHk.move_to_universe) cm_ChrHk.move_to_universe(ch, universe, geb, room, dummy, pos, tag);
}
void Gate(gm_handle ch, const char* entrance, const char* gate, int universe, int32_t geb, int32_t room,
          const char* tag) {
  if (cm_ChrHk.use_gate) cm_ChrHk.use_gate(ch, entrance, gate, universe, geb, room, tag);
}

// The lowest table index wins when several buildings share the prototype.
GebaeudeINST* FirstOfProt(int prot) {
  if (!lpGebaeudeINST) return nullptr;
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i)
    if (lpGebaeudeINST[i].prot == prot) return &lpGebaeudeINST[i];
  return nullptr;
}

}  // namespace

// ---- requests ----------------------------------------------------------------

namespace {

// Copies a name into its field; false when it does not fit with its terminator.
bool PutText(cm_Command* c, int off, int n, const char* s) {
  if (!s) s = "";
  const size_t len = std::strlen(s);
  // A length equal to n is refused as well, since the terminator needs the last byte: a 24-byte
  // field takes 23 characters at most.
  if (len >= (size_t)n) return false;
  // Copies the characters without a terminator; the zero after them has to be in the blank command
  // already. Writing a shorter text over a longer one would leave the old tail.
  std::memcpy(reinterpret_cast<uint8_t*>(c) + off, s, len);
  return true;
}

int PersonRequest(uint8_t type, int32_t person_id) {
  cm_Command c = cm_BlankCommand(type);
  cm_Set32(&c, 16, person_id);
  return cm_Request(&c);
}

}  // namespace

// A name that is too long is cut here, while the requests built on PutText return -1 for it. Index
// and count go out unchecked, because the executor tests their range on arrival.
int cm_RequestChrSetWaypoints(const char* name, int32_t index, int32_t count, const uint8_t cells[4]) {
  if (!name || !cells) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CHR_SET_WAYPOINTS);
  // The name field holds 23 characters and its terminator.
  const size_t n = strnlen(name, CM_CHR_NAME_BYTES - 1);
  std::memcpy(reinterpret_cast<uint8_t*>(&c) + 16, name, n);
  cm_Set32(&c, 40, index);
  cm_Set32(&c, 44, count);
  for (int i = 0; i < 4; ++i) cm_Set8(&c, 48 + i, cells[i]);
  return cm_Request(&c);
}

int cm_RequestChrWalkToPos(int32_t person_id, int32_t cell_x, int32_t cell_y, int32_t universe) {
  cm_Command c = cm_BlankCommand(cmdt_CHR_WALK_TO_POS);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, cell_x);
  cm_Set32(&c, 24, cell_y);
  cm_Set32(&c, 28, universe);
  return cm_Request(&c);
}

// A null or empty dummy is a valid request: the executor then walks to a random dummy of the
// universe.
int cm_RequestChrWalkToDummy(int32_t person_id, int32_t geb_id, int32_t objekt_id, const char* dummy) {
  cm_Command c = cm_BlankCommand(cmdt_CHR_WALK_TO_DUMMY);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, geb_id);
  cm_Set32(&c, 24, objekt_id);
  if (!PutText(&c, 28, CM_CHR_DUMMY_BYTES, dummy)) return -1;
  return cm_Request(&c);
}

int cm_RequestChrMoveToUniverse(int32_t person_id, int32_t geb_id, int32_t raum_id, const char* dummy) {
  cm_Command c = cm_BlankCommand(cmdt_CHR_MOVE_TO_UNIVERSE);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, geb_id);
  cm_Set32(&c, 24, raum_id);
  if (!PutText(&c, 28, CM_CHR_DUMMY_BYTES, dummy)) return -1;
  return cm_Request(&c);
}

int cm_RequestChrStop(int32_t person_id) { return PersonRequest(cmdt_CHR_STOP, person_id); }

int cm_RequestChrSetPosition(int32_t person_id, int32_t first, float x, float y, float z) {
  cm_Command c = cm_BlankCommand(cmdt_CHR_SET_POSITION);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, first);
  cm_SetF(&c, 24, x);
  cm_SetF(&c, 28, y);
  cm_SetF(&c, 32, z);
  return cm_Request(&c);
}

int cm_RequestChrFade(int32_t person_id, int show) {
  cm_Command c = cm_BlankCommand(cmdt_CHR_FADE);
  cm_Set32(&c, 16, person_id);
  // Any non-zero value becomes 1, because the executor refuses everything but 0 and 1.
  cm_Set32(&c, 20, show ? 1 : 0);
  return cm_Request(&c);
}

int cm_RequestCreateChr(int32_t person_id, int32_t geb_id, int32_t raum_id) {
  cm_Command c = cm_BlankCommand(cmdt_CREATE_CHR);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, geb_id);
  cm_Set32(&c, 24, raum_id);
  return cm_Request(&c);
}

int cm_RequestChrGotoBuilding(int32_t person_id, int32_t geb_id, int32_t raum_id, int no_room, const char* dummy,
                              const char* tag) {
  cm_Command c = cm_BlankCommand(cmdt_CHR_GOTO_BUILDING);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, geb_id);
  cm_Set32(&c, 24, raum_id);
  // The flag takes the single byte 28, so the two texts start at the unaligned offsets 29 and 61.
  cm_Set8(&c, 28, no_room ? 1 : 0);
  if (!PutText(&c, 29, CM_CHR_DUMMY_BYTES, dummy) || !PutText(&c, 61, CM_CHR_DUMMY_BYTES, tag)) return -1;
  return cm_Request(&c);
}

int cm_RequestChrUseGate(int32_t person_id, int32_t geb_id, int32_t raum_id) {
  cm_Command c = cm_BlankCommand(cmdt_CHR_USE_GATE);
  cm_Set32(&c, 16, person_id);
  cm_Set32(&c, 20, geb_id);
  cm_Set32(&c, 24, raum_id);
  return cm_Request(&c);
}

int cm_RequestChrPlayAnim(int32_t person_id, const char* anim, int loops) {
  // The loop count travels in one byte, so 256 would arrive as 0 without this test. An empty
  // animation name passes, whereas the model request refuses an empty name just as its executor
  // does.
  if (!anim || !BelowFolder(anim) || loops < 0 || loops > 255) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CHR_PLAY_ANIM);
  cm_Set32(&c, 16, person_id);
  if (!PutText(&c, 20, CM_CHR_ANIM_BYTES, anim)) return -1;
  cm_Set8(&c, 68, (uint8_t)loops);
  return cm_Request(&c);
}

int cm_RequestChrSetModel(int32_t person_id, const char* model) {
  if (!model || !model[0] || !BelowFolder(model)) return -1;
  cm_Command c = cm_BlankCommand(cmdt_CHR_SET_MODEL);
  cm_Set32(&c, 16, person_id);
  if (!PutText(&c, 20, CM_CHR_DUMMY_BYTES, model)) return -1;
  return cm_Request(&c);
}

int cm_RequestStopChrScript(int32_t person_id) { return PersonRequest(cmdt_STOP_CHR_SCRIPT, person_id); }

// The target may be null or empty for a move that follows nobody, but the moving character's name
// is required.
int cm_RequestKampfMove(const char* name, int32_t cell_x, int32_t cell_y, const char* target) {
  if (!name || !name[0]) return -1;
  cm_Command c = cm_BlankCommand(cmdt_KAMPF_MOVE);
  if (!PutText(&c, 16, CM_CHR_NAME_BYTES, name) || !PutText(&c, 48, CM_CHR_TARGET_BYTES, target)) return -1;
  cm_Set32(&c, 40, cell_x);
  cm_Set32(&c, 44, cell_y);
  return cm_Request(&c);
}

int cm_RequestFreeChr(int32_t person_id) { return PersonRequest(cmdt_FREE_CHR, person_id); }

// ---- executors -------------------------------------------------------------------

// Type 46: a walk (action 45) to a cell of a universe.
int cm_ExChrWalkToPos(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const int32_t x = cm_Get32(cmd, 20), y = cm_Get32(cmd, 24), u = cm_Get32(cmd, 28);
  if (x < 0 || x >= kCells || y < 0 || y >= kCells) return Bad(cmd, "cell out of range", x < 0 || x >= kCells ? x : y);
  if (u < 0 || u >= kUniverses) return Bad(cmd, "universe out of range", u);
  // A missing character returns 0 here and leaves the status entry as it was, while most other
  // executors report it with a non-zero return.
  if (kHost || !ch.handle) return 0;
  if (cm_ChrHk.walk_to_cell) cm_ChrHk.walk_to_cell(ch.handle, 45, x, y, u, 0, 0, "cm_ExChrWalkToPos");
  Finish(status, 2);
  return 0;
}

// The object id takes precedence over the building id, and with both at -1 the walk is in universe
// 0. The returns name the failure: 1 no character, 2 no usable universe, 3 universe locked, 4
// dummy not found. In each of these cases nothing has been queued.
int cm_ExChrWalkToDummy(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const char* dummy = Text(cmd, 28, CM_CHR_DUMMY_BYTES);
  if (!dummy) return Bad(cmd, "dummy name not terminated", 28);
  const int32_t geb_id = IdAt(cmd, 20), obj_id = IdAt(cmd, 24);
  if (kHost) return 0;
  if (!ch.handle) return 1;
  int u = 0;
  if (obj_id != -1) u = RoomUniverse(gm_GetObjektByID(obj_id));
  else if (geb_id != -1) u = BuildingUniverse(gm_GetGebaeudeByID(geb_id));
  if (u < 0 || u >= kUniverses) return 2;
  if (cm_ChrHk.universe_locked && cm_ChrHk.universe_locked(u)) return 3;
  const char* tag = "cm_ExChrWalkToDummy";
  if (dummy[0]) {
    // Looked up before the character stands up, so an unknown dummy does not disturb what it is
    // doing.
    const gm_handle d = Dummy(u, 0, dummy);
    if (!d) return 4;
    StandUp(ch.handle, tag);
    WalkTo(ch.handle, d, tag);
  } else {
    StandUp(ch.handle, tag);
    if (cm_ChrHk.walk_rnd_dummy) cm_ChrHk.walk_rnd_dummy(ch.handle, u, tag);
  }
  Finish(status, 1);
  return 0;
}

int cm_ExChrMoveToUniverse(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const char* dummy = Text(cmd, 28, CM_CHR_DUMMY_BYTES);
  if (!dummy) return Bad(cmd, "dummy name not terminated", 28);
  const int32_t geb_id = IdAt(cmd, 20);
  int32_t room_id = IdAt(cmd, 24);
  if (kHost) return 0;
  if (!ch.handle) return 1;
  GebaeudeINST* g = nullptr;
  if (geb_id != -1 && !(g = gm_GetGebaeudeByID(geb_id))) return 2;
  // Without a building the move goes to the town. With one, u stays at -1 until a universe is
  // found. A building with rooms and room id -1 finds none, so no move is queued, yet the command
  // still finishes with status 2 and returns 0.
  int u = g ? -1 : 0;
  if (g && room_id == -1) {
    if (gm_IsOhneRaeume(g)) {
      u = BuildingUniverse(g);
      room_id = IdOf(PseudoRoom(g));
    }
  } else if (g) {
    ObjekteINST* room = RoomOf(g, room_id);
    if (!room) return 3;
    // The outside area belongs to the building's own universe; any other room has a universe of
    // its own.
    u = room->prot == kPseudoRoom ? BuildingUniverse(g) : RoomUniverse(room);
  }
  if (u >= 0 && u < kUniverses) {
    const char* tag = "cm_ExChrMoveToUniverse";
    if (u != 0 && cm_ChrHk.sim_SelectChrTextur) cm_ChrHk.sim_SelectChrTextur(ch.person);
    // The character is hidden before the jump and shown again after it. Both fades sit inside the
    // universe test, so a move that is skipped cannot leave it hidden.
    Fade(ch.handle, 0, tag);
    if (u == 0) {
      // Into the town at the dummy of the building's object when it has one.
      gm_Vec3 at{};
      const gm_handle d = g && g->d3obj ? Dummy(0, g->d3obj, dummy) : 0;
      // With a known position the character is placed exactly there. Otherwise the dummy's name is
      // handed on and the move has to find the place by it.
      if (d && WorldPos(d, &at)) MoveTo(ch.handle, 0, -1, -1, nullptr, &at, tag);
      else MoveTo(ch.handle, 0, -1, -1, dummy, nullptr, tag);
    } else {
      MoveTo(ch.handle, u, geb_id, room_id, dummy, nullptr, tag);
    }
    Fade(ch.handle, 1, tag);
  }
  Finish(status, 2);
  return 0;
}

int cm_ExChrStop(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  if (kHost) return 0;
  if (!ch.handle) return 2;
  if (cm_ChrHk.stop) cm_ChrHk.stop(ch.handle);
  Finish(status, 2);
  return 0;
}

// The first value of the position travels unread; x, y, z follow it.
int cm_ExChrSetPosition(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const gm_Vec3 p{cm_GetF(cmd, 24), cm_GetF(cmd, 28), cm_GetF(cmd, 32)};
  // Tested ahead of the host return, so the host does not accept a NaN or infinite coordinate
  // either.
  if (!Finite(p.x) || !Finite(p.y) || !Finite(p.z)) return Bad(cmd, "position not finite at", 24);
  if (kHost) return 0;
  if (!ch.handle) return 1;
  if (cm_ChrHk.set_pos) cm_ChrHk.set_pos(ch.handle, &p);
  Finish(status, 2);
  return 0;
}

int cm_ExChrFade(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const int32_t show = cm_Get32(cmd, 20);
  if (show != 0 && show != 1) return Bad(cmd, "fade value", show);
  if (kHost) return 0;
  if (!ch.handle) return 1;
  Fade(ch.handle, show, "cm_ExChrFade");
  Finish(status, 2);
  return 0;
}

int cm_ExCreateChr(cm_Command* cmd, cm_StatusEntry* status) {
  const int32_t id = IdAt(cmd, 16);
  // The kind test from OpenPerson stands here by itself, because the person need not have a
  // character yet.
  if (!kHost && WrongKind(id)) return Bad(cmd, "not a person id", id);
  const int32_t geb_id = IdAt(cmd, 20), room_id = IdAt(cmd, 24);
  if (kHost) return 0;
  const gm_handle h = cm_ChrHk.sim_CreateSpielerFigur ? cm_ChrHk.sim_CreateSpielerFigur(id, geb_id, room_id) : 0;
  if (!h) return 1;
  // Result kind 7 carries a character handle, here the new one.
  Finish(status, 2, 7, h);
  return 0;
}

// Going into a building, with every action tagged by the payload's name.
int cm_ExChrGotoBuilding(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const char* dummy = Text(cmd, 29, CM_CHR_DUMMY_BYTES);
  const char* tag = Text(cmd, 61, CM_CHR_DUMMY_BYTES);
  if (!dummy || !tag) return Bad(cmd, "name not terminated at", dummy ? 61 : 29);
  const int32_t geb_id = IdAt(cmd, 20), room_id = IdAt(cmd, 24);
  const bool no_room = cm_Get8(cmd, 28) != 0;
  if (kHost) return 0;
  if (!ch.handle) return 1;
  // Building id -1 selects the first building of prototype 68; if there is none, the command ends
  // with 1.
  GebaeudeINST* target = geb_id == -1 ? FirstOfProt(kDefaultGoto) : gm_GetGebaeudeByID(geb_id);
  if (!target) return 1;
  // From a room in building A to a room in building B the queue is: gate to A's outside area, walk
  // to its "dummy_TRANSPORTER_ENTRY", move to A's door in the town, walk to B's door, gate from
  // "dummy_EINGANG" into the room. Within one building only the gate steps remain, since other is
  // false. A character that is in no building skips the leaving part.
  const gm_handle c = ch.handle;
  GebaeudeINST* cur = ch.info.building_id != -1 ? gm_GetGebaeudeByID(ch.info.building_id) : nullptr;
  const bool other = cur != target;
  // The door of a building in the town: its "dummy_TUER", else the target's,
  // else the building's own object.
  const auto door = [&](GebaeudeINST* g, gm_Vec3* at) {
    for (GebaeudeINST* b : {g, target})
      if (b && b->d3obj && WorldPos(Dummy(0, b->d3obj, "dummy_TUER"), at)) return true;
    return g && WorldPos(g->d3obj, at);
  };
  gm_Vec3 at{};
  if (cur && !gm_IsOhneRaeume(cur)) {
    ObjekteINST* room = RoomOf(cur, ch.info.room_id);
    // In the outside area already, the character has no inner gate to pass and goes on from where
    // it is.
    if (room && room->prot != kPseudoRoom) {
      char gate[48];
      GateName(room, gate, sizeof gate);
      StandUp(c, tag);
      Gate(c, gate, "dummy_gate_ob_AUSSEN_RAUM", BuildingUniverse(cur), cur->id, IdOf(PseudoRoom(cur)), tag);
    }
    if (other) {
      WalkTo(c, Dummy(BuildingUniverse(cur), 0, "dummy_TRANSPORTER_ENTRY"), tag);
      if (door(cur, &at)) MoveTo(c, 0, -1, -1, nullptr, &at, tag);
    }
  } else if (cur && other) {
    StandUp(c, tag);
    // The walk uses the universe from the character's own info, as a building without rooms has no
    // gate to leave by.
    WalkTo(c, Dummy(ch.info.universe, 0, "dummy_EINGANG"), tag);
    if (!cur->d3obj) err_Message("cm_ExChrGotoBuilding(): start->D3Object is NULL!");
    else if (door(cur, &at)) MoveTo(c, 0, -1, -1, nullptr, &at, tag);
  }
  const int tu = BuildingUniverse(target);
  if (!gm_IsOhneRaeume(target)) {
    if (other) WalkTo(c, target->d3obj ? Dummy(0, target->d3obj, "dummy_TUER") : 0, tag);
    // With no_room set the journey ends at the door.
    if (!no_room) {
      ObjekteINST* pseudo = PseudoRoom(target);
      ObjekteINST* room = RoomOf(target, room_id);
      // A room id that is unknown, -1 or belongs to another building falls back to the outside
      // area. If the building has none, the character is moved straight to "dummy_TRANSPORTER".
      if (!room) room = pseudo;
      if (!room) {
        MoveTo(c, tu, target->id, -1, "dummy_TRANSPORTER", nullptr, tag);
      } else if (room != pseudo) {
        char gate[48];
        GateName(room, gate, sizeof gate);
        Gate(c, "dummy_EINGANG", gate, RoomUniverse(room), target->id, room->id, tag);
      } else if (other) {
        // Going to the outside area of the same building queues nothing here, because leaving the
        // room has already brought the character there.
        MoveTo(c, tu, target->id, room->id, "dummy_TRANSPORTER_ENTRY", nullptr, tag);
        WalkTo(c, Dummy(tu, 0, ch.info.has_cart ? "dummy_TRANSPORTER" : "dummy_EINGANG"), tag);
      }
    }
  } else {
    // The payload's dummy comes first. If it is empty or not found, the cart decides between the
    // transporter dummy and the door.
    gm_handle d = target->d3obj && dummy[0] ? Dummy(0, target->d3obj, dummy) : 0;
    if (!d && target->d3obj) d = Dummy(0, target->d3obj, ch.info.has_cart ? "dummy_TRANSPORTER" : "dummy_TUER");
    WalkTo(c, d, tag);
    if (!no_room) {
      ObjekteINST* room = room_id != -1 ? RoomOf(target, room_id) : nullptr;
      const int ru = RoomUniverse(room);
      // A wrong room is only logged: the walk to the building is already queued, and the command
      // still finishes with status 1.
      if (room_id == -1) err_Message("cm_ExChrGotoBuilding(): invalid room-id (cm_ID_NONE)");
      else if (!room) err_Message("cm_ExChrGotoBuilding(): invalid room-id (raum==NULL)");
      else if (ru < 0) err_Message("cm_ExChrGotoBuilding(): Could not find universe...");
      if (room && ru >= 0 && ru < kUniverses) {
        // Neither a dummy nor a position is given; the random walk that follows picks a place in
        // the room.
        MoveTo(c, ru, target->id, room->id, nullptr, nullptr, tag);
        if (cm_ChrHk.walk_rnd_dummy) cm_ChrHk.walk_rnd_dummy(c, ru, tag);
      }
    }
  }
  Finish(status, 1, 7, c);
  return 0;
}

int cm_ExChrUseGate(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const int32_t geb_id = IdAt(cmd, 20), room_id = IdAt(cmd, 24);
  if (kHost) return 0;
  if (!ch.handle) return 1;
  GebaeudeINST* g = gm_GetGebaeudeByID(geb_id);
  ObjekteINST* target = g ? RoomOf(g, room_id) : nullptr;
  if (!target) return 1;
  ObjekteINST* pseudo = PseudoRoom(g);
  // Room id -1 in the character's info is taken as the outside area of the target building, which
  // then supplies the entrance gate.
  ObjekteINST* current = ch.info.room_id != -1 ? gm_GetObjektByID(ch.info.room_id) : pseudo;
  if (!current) return 1;
  char entrance[48], gate[48];
  GateName(current, entrance, sizeof entrance);
  int u;
  // The outside area has a fixed gate name and uses the building's universe, whereas an inner
  // room's gate name comes from its prototype.
  if (target->prot == kPseudoRoom) {
    std::snprintf(gate, sizeof gate, "dummy_gate_ob_AUSSEN_RAUM");
    u = BuildingUniverse(g);
  } else {
    GateName(target, gate, sizeof gate);
    u = RoomUniverse(target);
  }
  // Without a usable universe no gate is queued, but the command still ends with status 2 and
  // returns 0.
  if (u >= 0 && u < kUniverses) Gate(ch.handle, entrance, gate, u, geb_id, room_id, "cm_ExChrUseGate");
  Finish(status, 2);
  return 0;
}

int cm_ExChrPlayAnim(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const char* anim = Text(cmd, 20, CM_CHR_ANIM_BYTES);
  if (!anim) return Bad(cmd, "animation name not terminated", 20);
  // Repeats the request's test, because the payload may come from a peer that did not build it
  // with that function.
  if (!BelowFolder(anim)) return Bad(cmd, "animation name leaves its folder", 20);
  if (kHost) return 0;
  if (!ch.handle) return 2;
  if (cm_ChrHk.play_anim) cm_ChrHk.play_anim(ch.handle, anim, cm_Get8(cmd, 68));
  Finish(status, 2);
  return 0;
}

int cm_ExChrSetModel(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  const char* model = Text(cmd, 20, CM_CHR_DUMMY_BYTES);
  if (!model || !model[0]) return Bad(cmd, "model name empty or not terminated", 20);
  if (!BelowFolder(model)) return Bad(cmd, "model name leaves its folder", 20);
  if (kHost) return 0;
  if (!ch.handle) return 1;
  // A missing hook counts as failure here, unlike the hooks whose step is simply skipped, because
  // the result reported below depends on the change.
  if (!cm_ChrHk.set_model || !cm_ChrHk.set_model(ch.handle, model)) return 1;
  // Adding 1 keeps a valid slot apart from "no result": slot 0 is reported as 1.
  Finish(status, 2, 1, (gm_handle)(ch.person->slot + 1));
  return 0;
}

int cm_ExStopChrScript(cm_Command* cmd, cm_StatusEntry* status) {
  Chr ch;
  if (const int r = OpenPerson(cmd, &ch); r >= 0) return r;
  if (kHost) return 0;
  // Tests the person and not the handle: a person without a character has no script to stop, and
  // that counts as success.
  if (!ch.person) return 1;
  if (ch.handle && ch.info.script_id != -1 && cm_ChrHk.stop_script) cm_ChrHk.stop_script(ch.handle);
  Finish(status, 1);
  return 0;
}

// A combat move: the requesting machine walks at once and sends the path's
// waypoints (type 79) as the walk finds them; the others walk on that path.
int cm_ExKampfMove(cm_Command* cmd, cm_StatusEntry* status) {
  const char* name = Text(cmd, 16, CM_CHR_NAME_BYTES);
  const char* target = Text(cmd, 48, CM_CHR_TARGET_BYTES);
  if (!name || !target) return Bad(cmd, "name not terminated at", name ? 48 : 16);
  const int32_t x = cm_Get32(cmd, 40), y = cm_Get32(cmd, 44);
  if (x < 0 || x >= kCells || y < 0 || y >= kCells) return Bad(cmd, "cell out of range", x < 0 || x >= kCells ? x : y);
  if (kHost) return 0;
  // Combat characters are found by name and not by person id, so ch.person is null here.
  const Chr ch = NamedChr(name);
  if (!ch.handle) return 1;
  const int u = ch.info.universe;
  if (cm_ChrHk.walk_to_cell) {
    // An own request's echo carries this machine's status entry.
    if (status) {
      const gm_handle follow = target[0] ? NamedChr(target).handle : 0;
      // The flags are 2 alone, or 2 | 8 = 10 when the target's character was found. A target name
      // that matches no character gives the same walk as an empty one.
      cm_ChrHk.walk_to_cell(ch.handle, 45, x, y, u, follow ? 2 | 8 : 2, follow, "cm_ExKampfMove");
    } else {
      // Action 58 is the one cm_ExChrSetWaypoints looks for, so the two numbers must stay equal.
      cm_ChrHk.walk_to_cell(ch.handle, 58, x, y, u, 0, 0, "cm_ExKampfMove");
    }
  }
  Finish(status, 1);
  return 0;
}

int cm_ExChrSetWaypoints(cm_Command* cmd, cm_StatusEntry* status) {
  const char* name = Text(cmd, 16, CM_CHR_NAME_BYTES);
  if (!name) return Bad(cmd, "name not terminated", 16);
  const int32_t index = cm_Get32(cmd, 40), count = cm_Get32(cmd, 44);
  // Index and count stay inside the path walk's waypoint buffer.
  if (index < 0 || index >= CM_CHR_WAYPOINTS) return Bad(cmd, "waypoint index", index);
  // The count may equal CM_CHR_WAYPOINTS, a full buffer, while an index has to stay below it.
  if (count < 0 || count > CM_CHR_WAYPOINTS) return Bad(cmd, "waypoint count", count);
  if (kHost) return 0;
  const Chr ch = NamedChr(name);
  if (!ch.handle) return 1;
  // Waypoints are taken only while action 58 is the character's head_action. On the requesting
  // machine the walk is action 45, so its own waypoints end here with 2 instead of being fed back
  // into the walk.
  if (ch.info.head_action != 58) return 2;
  uint8_t cells[4];
  for (int i = 0; i < 4; ++i) cells[i] = cm_Get8(cmd, 48 + i);
  if (cm_ChrHk.set_waypoints) cm_ChrHk.set_waypoints(ch.handle, index, count, cells);
  Finish(status, 1);
  return 0;
}

// The host has the person only: its link is cleared there as everywhere.
int cm_ExFreeChr(cm_Command* cmd, cm_StatusEntry* status) {
  // Set first so that each early return below leaves status 2; only the end of the function
  // replaces it with 1.
  Finish(status, 2);
  Chr ch;
  // Passing true turns the kind test on for the host as well, because this executor changes the
  // person there.
  if (const int r = OpenPerson(cmd, &ch, true); r >= 0) return r;
  if (!ch.person) return 1;
  if (!kHost) {
    if (!ch.handle) return 1;
    if (gm_Svc.ch_Delete) gm_Svc.ch_Delete(ch.handle);
  }
  // Cleared only after ch_Delete has received the handle, so that later lookups of this person do
  // not find a deleted character.
  ch.person->character = 0;
  Finish(status, 1);
  return 0;
}
