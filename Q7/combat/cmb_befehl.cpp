// Combat orders: the order functions that file entries through command 80,
// the free-cell search of the walk grid, and the master's processing that
// turns each participant's entries into moves, combat actions and new
// entry states.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "cm.h"
#include "cmb_intern.h"
#include "cut.h"
#include "d3.h"
#include "d3t.h"
#include "d3sm.h"
#include "gm.h"
#include "io_text.h"
#include "sv_panel.h"

namespace {

// Texts of the status line when a weapon has nothing left to shoot or throw.
// Ids 409-413 hold the professions' female names in the catalogue, so the
// order messages have ids of their own beside the combat's other texts.
enum : int { kTextNoShot = 3612, kTextNoBomb = 3613, kTextNoPot = 3614 };
enum : int { kRadius = 63 };  // free-cell search: rings around the cell

constexpr float kArrived = 30.0f;    // a move is done within this of its cell
constexpr float kAtFlag = 50.0f;     // an escape is made within this of the flag
constexpr float kAtMarker = 49.5f;   // a marker is taken (and held) within this
constexpr float kAtGoods = 50.0f;    // goods are picked up or put down within this
constexpr float kBombThrow = 120.0f; // a bomber throws within this of its cell
constexpr float kPotMinimum = 0.1f;  // of the range: closest a pot is thrown before the thrower moves
constexpr int kRunRings = 12;        // hit and run, bombers after the throw

// Assembles the value byte by byte, lowest byte first, so the offset needs no alignment and the
// result does not depend on the machine's byte order.
int32_t Get32(const uint8_t* p, int off) {
  const uint8_t* b = p + off;
  return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

// The counterpart of Get32. The value goes through uint32_t so that the shifts are plain for
// negative numbers too: -1 is stored as four bytes of 0xFF.
void Set32(uint8_t* p, int off, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  uint8_t* b = p + off;
  b[0] = static_cast<uint8_t>(u);
  b[1] = static_cast<uint8_t>(u >> 8);
  b[2] = static_cast<uint8_t>(u >> 16);
  b[3] = static_cast<uint8_t>(u >> 24);
}

int32_t ParticipantId(const uint8_t* info) { return cut_Get32(info, CUTI_PERSON); }

void Status(int text) {
  if (cut_Invisible()) return;
  static char line[IO_TEXT_BUFFER];
  // Emptied first because the buffer is static and would otherwise still hold the text of the
  // previous call.
  line[0] = 0;
  io_TextToString(line, text);
  sv_SetStatusLine(line);
}

// Files an entry for the participant (command 80); the request index.
int File(const uint8_t* info, const uint8_t* entry) {
  uint8_t copy[CMB_BEFEHL_BYTES];
  std::memcpy(copy, entry, sizeof copy);
  Set32(copy, CMB_B_REQUEST, -1);  // arrives ready on every machine
  // Callers take a negative index as a request that was not made, and then leave the stored
  // entry's request field as it was.
  const int r = cm_RequestKampfSetFighter(ParticipantId(info), copy);
  if (r >= 0) cmb_Notef("order %d %d", static_cast<int>(Get32(copy, CMB_B_FIGHTER)), copy[CMB_B_KIND]);
  return r;
}

// Files the copy and makes the stored entry wait for it, so that the
// processing does not act on the order it replaces.
int FileOrder(const uint8_t* info, uint8_t* stored, const uint8_t* copy) {
  const int r = File(info, copy);
  // Only the stored entry gets the index; the filed copy went out with -1. Until that request has
  // a status, Ready holds the old entry back from processing.
  if (r >= 0 && stored) Set32(stored, CMB_B_REQUEST, r);
  return r;
}

// The entry ends on every machine: filed with kind 0.
int FileEnd(const uint8_t* info, uint8_t* e) {
  uint8_t copy[CMB_BEFEHL_BYTES];
  std::memcpy(copy, e, sizeof copy);
  // Only the copy changes its kind. The stored entry keeps the old one and is held back by the
  // pending request; if filing fails, it stays ready and its handler runs again on the next pass.
  copy[CMB_B_KIND] = CMB_ORDER_NONE;
  return FileOrder(info, e, copy);
}

// Command 81: a new phase of the same order.
int FileUpdate(const uint8_t* info, uint8_t* e) {
  uint8_t copy[CMB_BEFEHL_BYTES];
  // The copy is taken from the stored entry, so a caller must write the new phase and cell into it
  // before calling.
  std::memcpy(copy, e, sizeof copy);
  Set32(copy, CMB_B_REQUEST, -1);
  const int r = cm_RequestKampfUpdateFighter(ParticipantId(info), copy);
  if (r >= 0) Set32(e, CMB_B_REQUEST, r);
  return r;
}

// A request field of -1 means that nothing is pending. Otherwise status 0 counts as still under
// way and any other status releases the entry.
bool Ready(const uint8_t* e) {
  const int32_t r = Get32(e, CMB_B_REQUEST);
  return r == -1 || cm_GetRequestStatus(r) != 0;
}

// Makes the entry wait for a request. A negative index is ignored: the processing has already
// reset the field to -1, so the entry stays ready and the step can be tried again on the next
// pass.
void Track(uint8_t* e, int request) {
  if (request >= 0) Set32(e, CMB_B_REQUEST, request);
}

// Builds the name by which move requests address a fighter's object; id 17 gives "cmb_17".
void ObjectName(const cmb_KaempferRec* f, char* out, size_t size) {
  std::snprintf(out, size, "cmb_%i", static_cast<int>(f->p.id));
}

// Returns the request index for Track. With a fighter to follow, that fighter's object name goes
// along with the cell; without one the target buffer stays unfilled and null is passed instead.
int Move(const cmb_KaempferRec* f, int x, int y, const cmb_KaempferRec* follow) {
  char name[32], target[32];
  ObjectName(f, name, sizeof name);
  if (follow) ObjectName(follow, target, sizeof target);
  return cm_RequestKampfMove(name, x, y, follow ? target : nullptr);
}

// Converts an object's position to its grid cell and returns 1 on success. A null object or a
// missing grid gives 0, so order functions can pass their object here without checking it first.
int CellOf(const tp_d3object* o, int* x, int* y) {
  if (!o || !cmb_Z.grid) return 0;
  float h = 0.0f;
  return d3sm_3D2SuperMap(cmb_Z.grid, &o->pos, x, y, &h) ? 1 : 0;
}

// The fighter t takes precedence; the cell counts only when t is null, as with bombs and pots,
// whose entries carry no target id.
float Distance(const cmb_KaempferRec* f, const cmb_KaempferRec* t, int x, int y) {
  return t ? cmb_GetDistanz(f, cmb_Objekt(t)) : cmb_GetZellDistanz(f, x, y);
}

void SetName(uint8_t* e, const char* name) {
  // The whole field is cleared first, so a short name leaves no tail of a longer one. At most 15
  // characters are copied, which keeps the last of the 16 bytes zero.
  std::memset(e + CMB_B_NAME, 0, 16);
  if (name) std::memcpy(e + CMB_B_NAME, name, strnlen(name, 15));
}

const char* NameOf(const uint8_t* e, char out[17]) {
  std::memcpy(out, e + CMB_B_NAME, 16);
  // The buffer has one byte more than the field, so the result is terminated even if all 16 bytes
  // are in use.
  out[16] = 0;
  return out;
}

// A null weapon counts as needing no ammunition, so OutOfAmmunition is false for it as well.
bool NeedsAmmunition(const cmb_Waffe* w) { return w && w->munition != CMB_MUN_KEINE; }
bool OutOfAmmunition(const cmb_KaempferRec* f, const cmb_Waffe* w) {
  return NeedsAmmunition(w) && !cmb_GetWaffenObjekt(&f->p);
}

// Attack orders set no pursuit for fighters that guard goods, markers or a place.
bool NoPursuitRole(const cmb_KaempferRec* f) {
  return f->role == CMB_ROLE_GOODS || f->role == CMB_ROLE_CONQUER || f->role == CMB_ROLE_HOLD;
}

void SetHasFought(const cmb_KaempferRec* f) {
  cm_RequestChangeBits(f->p.id, static_cast<int32_t>(offsetof(Spieler, flags)), 4, CMB_HAS_FOUGHT, 0);
}

// The first participant other than info that has a person.
uint8_t* OtherParticipant(const uint8_t* info) {
  for (int s = 0; s < CUT_PARTICIPANTS; ++s) {
    uint8_t* o = cut_CutInfo(s);
    if (o && o != info && cut_Get32(o, CUTI_PERSON) != -1) return o;
  }
  return nullptr;
}

// Finds an existing entry without adding one. An entry whose order has ended still matches by its
// id, so callers must look at the kind too.
uint8_t* EntryOf(uint8_t* info, int32_t id) {
  for (int i = 0; i < CMB_BEFEHLE; ++i) {
    uint8_t* e = cmb_Befehl(info, i);
    if (Get32(e, CMB_B_FIGHTER) == id) return e;
  }
  return nullptr;
}

// A target that stands with a weapon in hand and has no order of its own
// strikes back.
void CounterAttack(const uint8_t* info, cmb_KaempferRec* r, cmb_KaempferRec* t, const cmb_Waffe* w) {
  // The weapon w is the attacker's: attacks that use ammunition provoke no reply.
  if (!t || NeedsAmmunition(w)) return;
  uint8_t* other = OtherParticipant(info);
  if (!other) return;
  // An entry that is still waiting for a request counts as an order too, since a new one may be on
  // its way for this fighter.
  if (const uint8_t* te = EntryOf(other, t->p.id); te && (!Ready(te) || te[CMB_B_KIND] != CMB_ORDER_NONE)) return;
  const ObjekteINST* wo = cmb_GetWaffenObjekt(&t->p);
  if (!wo || wo->menge <= 0) return;
  SetHasFought(t);
  // The roles are swapped and the order is filed for the other side. This does not recurse: the
  // reply is processed later, and by then the first attacker normally has an attack entry of his
  // own, which ends the exchange of replies at the test above.
  cmb_BefehlAngriff(other, t, r, 0, 0);
}

// Moves to the calmest cell within the rings of the fighter's own cell.
int RunAway(cmb_KaempferRec* r, int rings) {
  int x = 0, y = 0, ox = 0, oy = 0;
  if (!cmb_Zelle(r, &x, &y) || !cmb_FindRuhigeZelle(r, x, y, rings, &ox, &oy)) return -1;
  return Move(r, ox, oy, nullptr);
}

cmb_Mark* MarkerNamed(const char* name) {
  // Bounded by the array size as well as by the count; slots without an object or a marker are
  // passed over.
  for (int i = 0; i < cmb_Z.mark_count && i < CMB_MARKS; ++i) {
    cmb_Mark& m = cmb_Z.marks[i];
    if (m.obj && m.marker && std::strcmp(m.obj->name, name) == 0) return &m;
  }
  return nullptr;
}

tp_d3object* SceneObject(const char* name) { return d3t_FindObjectByName(name, 2); }

// ---- processing by kind ------------------------------------------------------

void ProcessMove(uint8_t* info, uint8_t* e, cmb_KaempferRec* r) {
  // Move, retreat and escape entries keep their cell's x in CMB_B_TARGET and its y in CMB_B_X,
  // while an attack keeps a fighter id in CMB_B_TARGET and its cell in CMB_B_X and CMB_B_Y.
  const int tx = Get32(e, CMB_B_TARGET), ty = Get32(e, CMB_B_X);
  if (!e[CMB_B_STARTED]) {
    int fx = 0, fy = 0;
    // With no free cell the entry stays unstarted, and the search is repeated on the next pass.
    if (!cmb_FindFreieZelle(tx, ty, &fx, &fy)) return;
    // The walk ends at the cell it was sent to, which for a blocked target
    // is the nearest walkable one.
    Set32(e, CMB_B_TARGET, fx);
    Set32(e, CMB_B_X, fy);
    e[CMB_B_STARTED] = 1;
    cmb_SendAktion(r, CMB_ACT_STOP, e);
    Track(e, Move(r, fx, fy, nullptr));
    return;
  }
  if (cmb_GetZellDistanz(r, tx, ty) <= kArrived) {
    cmb_SendAktion(r, CMB_ACT_STOP, e);
    FileEnd(info, e);
  }
}

void ProcessEscape(uint8_t* info, uint8_t* e, cmb_KaempferRec* r) {
  const int tx = Get32(e, CMB_B_TARGET), ty = Get32(e, CMB_B_X);
  const float d = cmb_GetZellDistanz(r, tx, ty);
  // Measured to the flag's own cell, not to the free cell walked to, which is why the entry's cell
  // is not replaced here. The test comes before the walk, so a fighter already within 50 escapes
  // at once.
  if (d <= kAtFlag) {
    cmb_SendAktion(r, CMB_ACT_ESCAPE, e);
    FileEnd(info, e);
    return;
  }
  int fx = 0, fy = 0;
  if (!e[CMB_B_STARTED] && cmb_FindFreieZelle(tx, ty, &fx, &fy)) {
    e[CMB_B_STARTED] = 1;
    cmb_SendAktion(r, CMB_ACT_STOP, e);
    Track(e, Move(r, fx, fy, nullptr));
  }
}

// Runs once per pass until the order ends: it checks target and ammunition, decides whether the
// weapon reaches, rolls the hit, moves the fighter if it does not reach, and strikes if it does
// and he is idle. The entry survives a normal strike, so the attack repeats.
void ProcessAttack(uint8_t* info, uint8_t* e, cmb_KaempferRec* r) {
  const int32_t tid = Get32(e, CMB_B_TARGET);
  cmb_KaempferRec* t = tid ? cmb_GetKaempfer(tid) : nullptr;
  // Id 0 means an attack on a cell and needs no fighter. A named target that is gone, out of the
  // combat or hidden ends the order.
  if (tid && (!t || !cmb_TakesPart(t) || cmb_Hidden(t))) {
    cmb_SendAktion(r, CMB_ACT_STOP, e);
    FileEnd(info, e);
    return;
  }
  const cmb_Waffe* w = cmb_GetErsteWaffe(&r->p);
  if (OutOfAmmunition(r, w)) {
    FileEnd(info, e);
    return;
  }
  const int key = w->key;
  int cx = Get32(e, CMB_B_X), cy = Get32(e, CMB_B_Y);
  const bool idle = cmb_Idle(r) != 0;
  bool in_range = false;
  if (key == CMB_BOMBE) {
    // A bomber first walks to the free cell nearest the ordered one, which then replaces it in the
    // entry. Range is tested from the next processing on, against that replaced cell.
    if (!e[CMB_B_STARTED]) {
      int fx = 0, fy = 0;
      if (cmb_FindFreieZelle(cx, cy, &fx, &fy)) {
        cx = fx;
        cy = fy;
        Set32(e, CMB_B_X, cx);
        Set32(e, CMB_B_Y, cy);
        e[CMB_B_STARTED] = 1;
        Track(e, Move(r, cx, cy, nullptr));
      }
    } else {
      in_range = idle && cmb_GetZellDistanz(r, cx, cy) <= kBombThrow;
    }
  } else if (key == CMB_TOPF) {
    const float d = Distance(r, t, cx, cy);
    // With a range of 300 the first throw needs a distance of 30 to 300. Once the thrower has been
    // moved, CMB_B_STARTED drops the lower limit, so he does not keep changing places when the new
    // cell is close as well.
    in_range = d <= w->range && (e[CMB_B_STARTED] || d >= kPotMinimum * w->range);
  } else {
    in_range = Distance(r, t, cx, cy) <= w->range;
  }
  // Rolls when the range state changes and whenever the fighter is idle. Since a strike below
  // needs both range and idleness, it has a fresh roll from the same pass, while a busy fighter
  // who stays in range is not rolled for again.
  if (static_cast<uint8_t>(in_range) != e[CMB_B_IN_RANGE] || idle) {
    e[CMB_B_IN_RANGE] = in_range ? 1 : 0;
    if (in_range) {
      cmb_RolleTreffer(r, t, 1, e);
      CounterAttack(info, r, t, w);
    }
  }
  const bool pursue = !in_range && idle && !e[CMB_B_NO_PURSUIT];
  if (w->munition == CMB_MUN_KEINE) {
    int x = 0, y = 0;
    // Close weapons follow the target itself: its object name goes along with the move, not just
    // the cell where it stands now.
    if (pursue && t && cmb_Zelle(t, &x, &y)) Track(e, Move(r, x, y, t));
  } else if (w->munition == CMB_MUN_SCHUSS || key == CMB_TOPF) {
    if (pursue) {
      int x = cx, y = cy;
      // A named target may have moved since the order, so its present cell replaces the stored
      // one. A pot entry has no target and keeps the cell it was filed with.
      if (t && cmb_Zelle(t, &x, &y)) {
        Set32(e, CMB_B_X, x);
        Set32(e, CMB_B_Y, y);
      }
      const float cell = cmb_Z.cell_size > 0.0f ? cmb_Z.cell_size : 1.0f;
      // The range in cells, cut to nine tenths and rounded down so that the search stays short of
      // the weapon's limit: range 300 with cells of 20 gives 15 * 0.9 = 13.5, so 13 rings. The
      // fallback of 1 above avoids dividing by zero.
      const int rings = static_cast<int>(w->range / cell * 0.9f);
      int ox = 0, oy = 0;
      if (cmb_FindRuhigeZelle(r, x, y, rings, &ox, &oy)) {
        e[CMB_B_STARTED] = 1;
        Track(e, Move(r, ox, oy, nullptr));
      }
    }
  }
  if (!in_range || !idle) return;
  const bool hit = Get32(e, CMB_B_HIT) != 0;
  SetHasFought(r);
  // Waiting for this request keeps the next pass from sending another strike before this one has
  // been dealt with.
  Track(e, cmb_SendAktion(r, CMB_ACT_ATTACK, e));
  // These weapons hit and run: after a hit the fighter moves off and the order ends. After a miss
  // the entry stays and he tries again.
  if ((key == CMB_BOMBE && hit) || (hit && (key == CMB_GIFTDOLCH || key == CMB_TARNDOLCH))) {
    // The run must be requested before the end is filed; FileEnd then puts its own request index
    // in place of the move's.
    Track(e, RunAway(r, kRunRings));
    FileEnd(info, e);
  }
}

// Decides by the marker's holder. With none, or an enemy who is out of the combat or farther than
// 49.5 from it, the fighter walks up and takes it. An enemy in place is attacked. A holder who is
// no enemy is left alone, and the entry waits unless he drops out of the combat, which ends it.
void ProcessConquer(uint8_t* info, uint8_t* e, cmb_KaempferRec* r) {
  char name[17];
  cmb_Mark* m = MarkerNamed(NameOf(e, name));
  if (!m) {  // the scene has no such marker: nothing to take
    FileEnd(info, e);
    return;
  }
  cmb_KaempferRec* h = m->holder;
  const float d = cmb_GetDistanz(r, m->obj);
  const bool enemy = h && cmb_IsFeind(r, h);
  if (!h || (enemy && (!cmb_TakesPart(h) || cmb_GetDistanz(h, m->obj) > kAtMarker))) {
    if (d <= kAtMarker) {
      cmb_SendAktion(r, CMB_ACT_MARKER, e);
      FileEnd(info, e);
      return;
    }
    int mx = Get32(e, CMB_B_HIT), my = Get32(e, CMB_B_DAMAGE), fx = 0, fy = 0;
    if (!e[CMB_B_STARTED]) {
      // The cell is read afresh from the marker. The free cell found near it then goes into
      // CMB_B_HIT and CMB_B_DAMAGE, which in a conquer entry hold a cell and not a roll.
      if (!CellOf(m->obj, &mx, &my)) return;
      if (!cmb_FindFreieZelle(mx, my, &fx, &fy)) return;
      e[CMB_B_STARTED] = 1;
      Set32(e, CMB_B_HIT, fx);
      Set32(e, CMB_B_DAMAGE, fy);
      cmb_SendAktion(r, CMB_ACT_STOP, e);
      Track(e, Move(r, fx, fy, nullptr));
    } else if (cmb_Idle(r) && !cmb_Walking(r)) {
      e[CMB_B_STARTED] = 0;  // the walk ended short: tried again
    }
    return;
  }
  if (enemy) {
    // The attack uses an entry of its own, so the conquer order stays in place and can take the
    // marker once the holder is gone. A result of -1 leaves the entry ready for another try.
    Track(e, cmb_AngriffAufHalter(info, r, h));
    return;
  }
  if (!cmb_TakesPart(h)) FileEnd(info, e);
}

// Works in three phases: 0 walks to the goods and picks them up, 1 waits for that action and
// chooses the store, 2 carries them there and puts them down. The goods' object must be found in
// the scene in every phase, or the order stops.
void ProcessGoods(uint8_t* info, uint8_t* e, cmb_KaempferRec* r) {
  char name[17];
  if (!SceneObject(NameOf(e, name))) {
    cmb_SendAktion(r, CMB_ACT_STOP, e);
    FileEnd(info, e);
    return;
  }
  const int gx = e[CMB_B_GOODS_X], gy = e[CMB_B_GOODS_Y];
  const bool resting = cmb_Idle(r) && !cmb_Walking(r);
  switch (e[CMB_B_PHASE]) {
    case 0: {
      // CMB_B_STARTED is required too, so even a fighter who stands beside the goods is first sent
      // a move.
      if (e[CMB_B_STARTED] && cmb_GetZellDistanz(r, gx, gy) <= kAtGoods) {
        cmb_SendAktion(r, CMB_ACT_PICK_UP, e);
        e[CMB_B_PHASE] = 1;
        FileUpdate(info, e);
        return;
      }
      int fx = 0, fy = 0;
      // Does not ask for CMB_B_STARTED, so a walk that ended too far away is simply requested
      // again.
      if (resting && cmb_FindFreieZelle(gx, gy, &fx, &fy)) {
        e[CMB_B_STARTED] = 1;
        cmb_SendAktion(r, CMB_ACT_STOP, e);
        Track(e, Move(r, fx, fy, nullptr));
      }
      return;
    }
    case 1: {
      // The pick-up action has to finish before the carrier is sent off.
      if (!cmb_Idle(r)) return;
      tp_d3object* store = SceneObject(cmb_IsOffense(r) ? "dummy_sp_OFF_WARENSAVE" : "dummy_sp_DEF_WARENSAVE");
      int sx = 0, sy = 0, fx = 0, fy = 0;
      if (!CellOf(store, &sx, &sy) || !cmb_FindFreieZelle(sx, sy, &fx, &fy)) {
        // Without a store the side cannot carry the goods home.
        FileEnd(info, e);
        return;
      }
      // From here the two goods bytes name the store's cell instead of the goods' cell. They and
      // the phase are set before FileUpdate, which copies the entry as it stands.
      e[CMB_B_GOODS_X] = static_cast<uint8_t>(fx);
      e[CMB_B_GOODS_Y] = static_cast<uint8_t>(fy);
      e[CMB_B_PHASE] = 2;
      FileUpdate(info, e);
      // If the move is requested, its index replaces that of the update, so phase 2 begins once
      // the move request has a status.
      Track(e, Move(r, fx, fy, nullptr));
      return;
    }
    default:
      if (cmb_GetZellDistanz(r, gx, gy) <= kAtGoods) {
        cmb_SendAktion(r, CMB_ACT_PUT_DOWN, e);
        FileEnd(info, e);
      } else if (resting) {
        Track(e, Move(r, gx, gy, nullptr));  // stopped short: on again
      }
      return;
  }
}

// Give-up entries name the side leader, who need not be a fighter.
void ProcessGiveUp(uint8_t* info, uint8_t* e) {
  const int32_t id = Get32(e, CMB_B_FIGHTER);
  if (cmb_KaempferRec* f = cmb_GetKaempfer(id)) {
    cmb_SendAktion(f, CMB_ACT_GIVE_UP, e);
  } else {
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    // Without a fighter record the action is requested directly under the running combat's id,
    // with zero vectors in place of positions.
    cm_RequestKampfAktion(cmb_RunningId(), CMB_ACT_GIVE_UP, zero, 0, zero, 0, e, 0);
  }
  FileEnd(info, e);
}

}  // namespace

// ---- the walk grid ---------------------------------------------------------------

int cmb_IsZelleFrei(int x, int y) {
  const tp_supermap* g = cmb_Z.grid;
  // Cells outside the grid count as not free, so searches may probe past the edges. The grid is
  // square and stored row by row: with n = 64, cell (3, 2) has index 2 * 64 + 3 = 131.
  if (!g || !g->cells || x < 0 || y < 0 || x >= g->n || y >= g->n) return 0;
  const int32_t k = g->cells[y * g->n + x].klass;
  return k != D3SM_BLOCKED && k != D3SM_BORDER;
}

// Searches growing diamonds around the cell and returns the first free one, so the result is
// nearest by |dx| + |dy|. Ring 0 is the cell itself; ring 1 tries (0,-1), (-1,0), (0,0), (1,0),
// (0,1) in that order, so ties go to the smaller dy, then the smaller dx. If nothing is free
// within 63 rings it returns 0 and leaves the outputs untouched.
int cmb_FindFreieZelle(int x, int y, int* ox, int* oy) {
  for (int i = 0; i <= kRadius; ++i)
    for (int dy = -i; dy <= i; ++dy) {
      const int w = i - std::abs(dy);
      for (int dx = -w; dx <= w; ++dx)
        if (cmb_IsZelleFrei(x + dx, y + dy)) {
          if (ox) *ox = x + dx;
          if (oy) *oy = y + dy;
          return 1;
        }
    }
  return 0;
}

// ---- orders ---------------------------------------------------------------------

int cmb_BefehlAngriff(uint8_t* info, cmb_KaempferRec* f, cmb_KaempferRec* target, int, int) {
  int x = 0, y = 0;
  if (!info || !f || !target || !cmb_Zelle(target, &x, &y)) return -1;
  uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
  if (!e) return -1;
  // Both flags are cleared in the stored entry before it is copied, so the filed order starts
  // afresh as well. A guarding role sets its pursuit ban again further down, in the copy alone.
  e[CMB_B_NO_PURSUIT] = 0;
  e[CMB_B_STARTED] = 0;
  uint8_t c[CMB_BEFEHL_BYTES];
  std::memcpy(c, e, sizeof c);
  const cmb_Waffe* w = cmb_GetErsteWaffe(&f->p);
  const bool empty = OutOfAmmunition(f, w);
  switch (w->key) {
    case CMB_PISTOLE:
    case CMB_ARMBRUST:
      if (empty) {
        Status(kTextNoShot);
        return -1;
      }
      Set32(c, CMB_B_TARGET, target->p.id);
      Set32(c, CMB_B_X, x);
      Set32(c, CMB_B_Y, y);
      break;
    case CMB_BOMBE:
    case CMB_TOPF:
      if (empty) {
        Status(w->key == CMB_BOMBE ? kTextNoBomb : kTextNoPot);
        return -1;
      }
      // Target 0 makes ProcessAttack aim at the cell, so the throw goes to where the target stood
      // when the order was given, even if it walks away.
      Set32(c, CMB_B_TARGET, 0);
      Set32(c, CMB_B_X, x);
      Set32(c, CMB_B_Y, y);
      break;
    default:
      // The target's cell too, so no bytes of an earlier order (a marker's
      // name) stay in the entry.
      Set32(c, CMB_B_TARGET, target->p.id);
      Set32(c, CMB_B_X, x);
      Set32(c, CMB_B_Y, y);
      break;
  }
  Set32(c, CMB_B_FIGHTER, f->p.id);
  c[CMB_B_KIND] = CMB_ORDER_ATTACK;
  if (NoPursuitRole(f)) c[CMB_B_NO_PURSUIT] = 1;
  return FileOrder(info, e, c);
}

int cmb_BefehlFlucht(uint8_t* info, cmb_KaempferRec* f, tp_d3object* flag) {
  int x = 0, y = 0;
  // A null flag, or one that lies on no cell, is caught by CellOf.
  if (!info || !f || !CellOf(flag, &x, &y)) return -1;
  uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
  if (!e) return -1;
  e[CMB_B_STARTED] = 0;
  uint8_t c[CMB_BEFEHL_BYTES];
  std::memcpy(c, e, sizeof c);
  Set32(c, CMB_B_FIGHTER, f->p.id);
  Set32(c, CMB_B_TARGET, x);
  Set32(c, CMB_B_X, y);
  c[CMB_B_KIND] = CMB_ORDER_ESCAPE;
  return FileOrder(info, e, c);
}

// Filed like every other order, so that it reaches the master's processing
// from any machine.
int cmb_BefehlErobern(uint8_t* info, cmb_KaempferRec* f, tp_d3object* marker) {
  // Unlike the other order functions this one returns 1 or 0, not a request index or -1.
  int x = 0, y = 0;
  if (!info || !f || !CellOf(marker, &x, &y)) return 0;
  uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
  if (!e) return 0;
  e[CMB_B_STARTED] = 0;
  uint8_t c[CMB_BEFEHL_BYTES];
  std::memcpy(c, e, sizeof c);
  // The name is what ProcessConquer uses to find the marker again.
  SetName(c, marker->name);
  c[CMB_B_KIND] = CMB_ORDER_CONQUER;
  Set32(c, CMB_B_FIGHTER, f->p.id);
  Set32(c, CMB_B_HIT, x);
  Set32(c, CMB_B_DAMAGE, y);
  return FileOrder(info, e, c) >= 0 ? 1 : 0;
}

int cmb_BefehlWare(uint8_t* info, cmb_KaempferRec* f, tp_d3object* goods) {
  int x = 0, y = 0;
  if (!info || !f || !CellOf(goods, &x, &y)) return -1;
  uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
  if (!e) return -1;
  e[CMB_B_STARTED] = 0;
  uint8_t c[CMB_BEFEHL_BYTES];
  std::memcpy(c, e, sizeof c);
  SetName(c, goods->name);
  // The cell is kept in single bytes, which hold coordinates from 0 to 255.
  c[CMB_B_GOODS_X] = static_cast<uint8_t>(x);
  c[CMB_B_GOODS_Y] = static_cast<uint8_t>(y);
  c[CMB_B_PHASE] = 0;
  Set32(c, CMB_B_FIGHTER, f->p.id);
  c[CMB_B_KIND] = CMB_ORDER_GOODS;
  return FileOrder(info, e, c);
}

int cmb_BefehlRueckzug(uint8_t* info, cmb_KaempferRec* f) {
  int x = 0, y = 0, ox = 0, oy = 0;
  if (!info || !f || !cmb_Zelle(f, &x, &y)) return -1;
  uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
  if (!e) return -1;
  e[CMB_B_STARTED] = 0;
  // The calm cell is chosen once, when the order is given, within 8 rings of the fighter. From
  // then on ProcessMove treats the entry like an ordinary move.
  if (!cmb_FindRuhigeZelle(f, x, y, 8, &ox, &oy)) return -1;
  uint8_t c[CMB_BEFEHL_BYTES];
  std::memcpy(c, e, sizeof c);
  Set32(c, CMB_B_FIGHTER, f->p.id);
  Set32(c, CMB_B_TARGET, ox);
  Set32(c, CMB_B_X, oy);
  c[CMB_B_KIND] = CMB_ORDER_RETREAT;
  return FileOrder(info, e, c);
}

// The processing sends one stop for this order and keeps the entry. As its kind is not
// CMB_ORDER_NONE, CounterAttack leaves a holding fighter alone.
int cmb_BefehlHalten(uint8_t* info, cmb_KaempferRec* f) {
  if (!info || !f) return -1;
  uint8_t* e = cmb_FindOrAddKaempfer(info, f->p.id);
  if (!e) return -1;
  e[CMB_B_STARTED] = 0;
  uint8_t c[CMB_BEFEHL_BYTES];
  std::memcpy(c, e, sizeof c);
  Set32(c, CMB_B_FIGHTER, f->p.id);
  c[CMB_B_KIND] = CMB_ORDER_HOLD;
  return FileOrder(info, e, c);
}

// Acts at once instead of filing an order: it returns the request index of a move or a strike, or
// -1 if nothing can be done now. The local entry merely carries the data for the roll and the
// action.
int cmb_AngriffAufHalter(uint8_t* info, cmb_KaempferRec* f, cmb_KaempferRec* holder) {
  if (!info || !f || !holder) return -1;
  uint8_t c[CMB_BEFEHL_BYTES] = {};
  Set32(c, CMB_B_FIGHTER, f->p.id);
  Set32(c, CMB_B_REQUEST, -1);
  c[CMB_B_KIND] = CMB_ORDER_ATTACK;
  Set32(c, CMB_B_TARGET, holder->p.id);
  int hx = 0, hy = 0;
  const bool cell = cmb_Zelle(holder, &hx, &hy) != 0;
  Set32(c, CMB_B_X, hx);
  Set32(c, CMB_B_Y, hy);
  if (NoPursuitRole(f)) c[CMB_B_NO_PURSUIT] = 1;
  const cmb_Waffe* w = cmb_GetErsteWaffe(&f->p);
  if (OutOfAmmunition(f, w)) return -1;
  // Only these weapons are checked for range here; with others the fighter strikes from where he
  // stands.
  const bool close_weapon = w->munition == CMB_MUN_KEINE || w->key == CMB_TOPF;
  if (close_weapon && cmb_GetDistanz(f, cmb_Objekt(holder)) > w->range) {
    int fx = 0, fy = 0;
    // To close in, the fighter must be idle and free to pursue, and both the holder's cell and a
    // free one near it must be known.
    if (!cmb_Idle(f) || c[CMB_B_NO_PURSUIT] || !cell || !cmb_FindFreieZelle(hx, hy, &fx, &fy)) return -1;
    return Move(f, fx, fy, nullptr);
  }
  if (!cmb_Idle(f)) return -1;
  // The roll comes before the action because the action is sent with the entry that was passed to
  // the roll.
  cmb_RolleTreffer(f, holder, 0, c);
  c[CMB_B_IN_RANGE] = 1;
  CounterAttack(info, f, holder, w);
  SetHasFought(f);
  return cmb_SendAktion(f, CMB_ACT_ATTACK, c);
}

// ---- the master's processing ----------------------------------------------------------

void cmb_VerarbeiteBefehle(uint8_t* info) {
  if (!info) return;
  for (int i = 0; i < CMB_BEFEHLE; ++i) {
    // Tested for each entry, because handling one may decide the combat for those after it.
    if (cmb_Z.loser) return;
    uint8_t* e = cmb_Befehl(info, i);
    const uint8_t kind = e[CMB_B_KIND];
    const int32_t id = Get32(e, CMB_B_FIGHTER);
    if (kind == CMB_ORDER_NONE || id == -1) continue;
    // Handled before the fighter lookup below, which would free the entry of a leader who does not
    // fight.
    if (kind == CMB_ORDER_GIVE_UP) {
      if (!gm_GetSpielerByID(id)) {
        cmb_BefehlFrei(e);
        return;
      }
      if (!Ready(e)) continue;
      Set32(e, CMB_B_REQUEST, -1);
      ProcessGiveUp(info, e);
      continue;
    }
    cmb_KaempferRec* r = cmb_GetKaempfer(id);
    // Comes before the Ready test, so the entry of a fighter who has dropped out is freed even
    // while a request is pending. The pass ends there, and later entries wait for the next call.
    if (!r || !cmb_TakesPart(r)) {
      // Only this machine processes entries: freeing it here is enough.
      cmb_BefehlFrei(e);
      return;
    }
    if (!Ready(e)) continue;
    // Cleared before the handler runs. A handler that makes a request sets the field again;
    // otherwise the entry is looked at again on the next pass.
    Set32(e, CMB_B_REQUEST, -1);
    switch (kind) {
      case CMB_ORDER_MOVE:
      case CMB_ORDER_RETREAT:
        ProcessMove(info, e, r);
        break;
      case CMB_ORDER_ATTACK:
        ProcessAttack(info, e, r);
        break;
      case CMB_ORDER_ESCAPE:
        ProcessEscape(info, e, r);
        break;
      case CMB_ORDER_CONQUER:
        ProcessConquer(info, e, r);
        break;
      case CMB_ORDER_GOODS:
        ProcessGoods(info, e, r);
        break;
      case CMB_ORDER_HOLD:
        if (!e[CMB_B_STARTED]) {
          e[CMB_B_STARTED] = 1;
          Track(e, cmb_SendAktion(r, CMB_ACT_STOP, e));
        }
        break;
      default:
        break;
    }
  }
}
