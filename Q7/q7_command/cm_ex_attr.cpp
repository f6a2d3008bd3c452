// Attribute and relation commands: field changes by byte offset in persons,
// buildings and objects, desires, bit and float fields, the favour matrices
// and the clamped counters of a person (action points, jail time, talents).
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "amt.h"
#include "cm_intern.h"
#include "gm.h"

cm_AttrHooks cm_AttrHk;

namespace {

enum : int {
  kKindPerson = 3,  // results of gm_ResolveID
  kKindBuilding = 1,
  kKindObject = 2,
  kEntriesEnd = 21 + CM_MAX_ENTRIES,  // message offset past the last entry byte
  kDesires = 14,
  kTalents = 5,
  kMaxAP = 50,
  kMaxTalent = 252,
  kMaxDesire = 1000,
  kGunstMax = 127,
  kLoverFlag = 0x800000,  // pef_GELIEBTE
};

// A field as a byte range of its record.
struct Field {
  int kind;
  int offset;
  int width;
};

// Pointer slots hold handles of this machine's tables and subsystems, and
// slot and id name the record itself: no command writes them. Requesters
// only stage value fields, so a peer's entry on one of these is refused.
const Field kLocked[] = {
    {kKindPerson, offsetof(Spieler, slot), 2},
    {kKindPerson, offsetof(Spieler, id), 4},
    {kKindPerson, offsetof(Spieler, arbeitsplatz), 4},
    {kKindPerson, offsetof(Spieler, wohnsitz), 4},
    {kKindPerson, offsetof(Spieler, inventar), 4},
    {kKindPerson, offsetof(Spieler, handlung), 4},
    {kKindPerson, offsetof(Spieler, character), 4},
    {kKindBuilding, offsetof(GebaeudeINST, id), 4},
    {kKindBuilding, offsetof(GebaeudeINST, inhalt), 4},
    {kKindBuilding, offsetof(GebaeudeINST, d3obj), 4},
    {kKindObject, offsetof(ObjekteINST, id), 4},
    {kKindObject, offsetof(ObjekteINST, first_child), 4},
    {kKindObject, offsetof(ObjekteINST, character), 4},
    {kKindObject, offsetof(ObjekteINST, next), 4},
};

bool Overlaps(int a_from, int a_len, int b_from, int b_len) {
  return a_len > 0 && b_len > 0 && a_from < b_from + b_len && b_from < a_from + a_len;
}

// The record that a target id names.
struct Target {
  uint8_t* rec = nullptr;
  int size = 0;
  int kind = 0;
  Spieler* person = nullptr;

  explicit operator bool() const { return rec != nullptr; }

  // Null when [offset, offset + len) lies inside the record and off the
  // locked fields; else a short reason for the log.
  const char* Refuse(int64_t offset, int64_t len) const {
    if (offset < 0 || len < 0 || offset + len > size) return "lies outside";
    for (const Field& f : kLocked)
      if (f.kind == kind && Overlaps((int)offset, (int)len, f.offset, f.width)) return "writes a handle or id slot of";
    return nullptr;
  }
};

Target Resolve(int32_t id) {
  GebaeudeINST* g;
  ObjekteINST* o;
  Spieler* p;
  Target t;
  t.kind = gm_ResolveID(&g, &o, &p, id);
  switch (t.kind) {
    case kKindPerson:
      t.rec = reinterpret_cast<uint8_t*>(p);
      t.size = (int)sizeof(Spieler);
      t.person = p;
      break;
    case kKindBuilding:
      t.rec = reinterpret_cast<uint8_t*>(g);
      t.size = (int)sizeof(GebaeudeINST);
      break;
    case kKindObject:
      t.rec = reinterpret_cast<uint8_t*>(o);
      t.size = (int)sizeof(ObjekteINST);
      break;
    default:
      t.kind = 0;
      break;
  }
  return t;
}

// The id field at a payload offset with its placeholder resolved; written
// back into the record unless only a check looks at it.
int32_t IdAt(cm_Command* cmd, int off, bool write_back) {
  const int32_t id = cm_ResolveId(cmd, cm_Get32(cmd, off));
  if (write_back) cm_Set32(cmd, off, id);
  return id;
}

Spieler* PersonAt(cm_Command* cmd, int off) { return gm_GetSpielerByID(IdAt(cmd, off, true)); }

int Slot(const Spieler* p) { return (int)(p - gm_Spieler); }

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int Done(cm_StatusEntry* status) {
  if (status) status->Status = 1;
  return 0;
}

// ---- entries of types 22 and 23 ----------------------------------------------

struct Entry {
  int width;  // 1, 2 or 4
  int count;
  int offset;
  int values;  // message offset of the first value
};

// Walks the entries and checks each against the payload and the target
// record before anything is applied. 0 and n entries in out, or 1 (logged).
// An applied entry takes at least 4 payload bytes, so kMaxEntries hold them all.
enum : int { kMaxEntries = CM_MAX_ENTRIES / 4 };
int ParseEntries(const cm_Command* cmd, const Target& t, Entry (&out)[kMaxEntries], int* n_out) {
  const int n = cm_Get8(cmd, 20);
  int at = 21;
  int n_used = 0;
  for (int i = 0; i < n; ++i) {
    if (at + 4 > kEntriesEnd) {
      CM_LOG("cm_ExChangeAttribute(): entry %d of command %d runs past its payload", i, (int)cmd->Count);
      return 1;
    }
    Entry e{cm_Get8(cmd, at), cm_Get8(cmd, at + 1), cm_Get16(cmd, at + 2), at + 4};
    if (e.width != 1 && e.width != 2 && e.width != 4) {
      at += 4;  // skipped with its head only
      continue;
    }
    const int len = e.width * e.count;
    if (e.values + len > kEntriesEnd) {
      CM_LOG("cm_ExChangeAttribute(): entry %d of command %d runs past its payload", i, (int)cmd->Count);
      return 1;
    }
    // An entry past the target record would write into its neighbours: the
    // whole command is refused, nothing of it applied.
    if (const char* why = t.Refuse(e.offset, len)) {
      CM_LOG("cm_ExChangeAttribute(): entry %d (offset %d, width %d, count %d) of command %d %s the record of id %d",
             i, e.offset, e.width, e.count, (int)cmd->Count, why, (int)cm_Get32(cmd, 16));
      return 1;
    }
    if (n_used == kMaxEntries) return 1;  // cannot happen: the payload bound comes first
    out[n_used++] = e;
    at = e.values + len;
  }
  *n_out = n_used;
  return 0;
}

void AddEntry(uint8_t* rec, const cm_Command* cmd, const Entry& e) {
  const uint8_t* v = reinterpret_cast<const uint8_t*>(cmd) + e.values;
  uint8_t* f = rec + e.offset;
  for (int i = 0; i < e.count; ++i, v += e.width, f += e.width) {
    if (e.width == 1) {
      f[0] = (uint8_t)(f[0] + v[0]);
    } else if (e.width == 2) {
      uint16_t a, b;
      std::memcpy(&a, f, 2);
      std::memcpy(&b, v, 2);
      a = (uint16_t)(a + b);
      std::memcpy(f, &a, 2);
    } else {
      uint32_t a, b;
      std::memcpy(&a, f, 4);
      std::memcpy(&b, v, 4);
      a += b;
      std::memcpy(f, &a, 4);
    }
  }
}

void SetEntry(uint8_t* rec, const cm_Command* cmd, const Entry& e) {
  std::memcpy(rec + e.offset, reinterpret_cast<const uint8_t*>(cmd) + e.values, (size_t)(e.width * e.count));
}

int ExAttr(cm_Command* cmd, cm_StatusEntry* status, bool add) {
  const Target t = Resolve(IdAt(cmd, 16, true));
  if (!t) return 1;
  Entry entries[kMaxEntries];
  int n = 0;
  if (ParseEntries(cmd, t, entries, &n)) return 1;
  for (int i = 0; i < n; ++i) add ? AddEntry(t.rec, cmd, entries[i]) : SetEntry(t.rec, cmd, entries[i]);
  return Done(status);
}

// ---- a single field of types 25 and 26 ---------------------------------------

// The field at payload offset 20 of a command on a known target; 0 when it
// lies inside the record and off the locked fields, else 1 (logged).
int CheckField(const cm_Command* cmd, const char* who, const Target& t, int width) {
  const int32_t offset = cm_Get32(cmd, 20);
  if (const char* why = t.Refuse(offset, width)) {
    CM_LOG("%s: field at offset %d, width %d of command %d %s the record of id %d", who, (int)offset, width,
           (int)cmd->Count, why, (int)cm_Get32(cmd, 16));
    return 1;
  }
  return 0;
}

bool IsFieldWidth(int32_t w) { return w == 1 || w == 2 || w == 4; }

// ---- favour ------------------------------------------------------------------

struct Decay {
  int upper, fall, lower, rise;
};
const Decay kDecay[5] = {
    {100, -4, -75, 11}, {85, -8, -85, 9}, {70, -12, -95, 7}, {55, -16, -105, 5}, {40, -20, -115, 3},
};

int8_t ClampGunst(int64_t v) { return (int8_t)Clamp(v, -kGunstMax, kGunstMax); }

// Elapsed time as the integer level of mode 4; outside the int range cut to it.
int32_t LevelOf(float elapsed) {
  if (std::isnan(elapsed)) return 0;
  if (elapsed <= (float)INT_MIN) return INT_MIN;
  if (elapsed >= (float)INT_MAX) return INT_MAX;
  return (int32_t)elapsed;
}

}  // namespace

// ---- executors and checks ------------------------------------------------------

int cm_ExChangeAttribute(cm_Command* cmd, cm_StatusEntry* status) { return ExAttr(cmd, status, true); }

int cm_ExSetAttribute(cm_Command* cmd, cm_StatusEntry* status) { return ExAttr(cmd, status, false); }

int cm_ChkChangeAttribute(cm_Command* cmd) {
  const int32_t id = IdAt(cmd, 16, false);
  const Target t = Resolve(id);
  if (!t) return 1;
  Entry entries[kMaxEntries];
  int n = 0;
  if (ParseEntries(cmd, t, entries, &n)) return 1;
  if (!t.person) return 0;
  // The id field is locked (ParseEntries). A new partner must exist and be
  // free or already bound to the target: the field's value after the whole
  // command is what the partner becomes.
  const int partner_at = (int)offsetof(Spieler, verwandte);
  bool partner = false;
  for (int i = 0; i < n; ++i) partner |= Overlaps(entries[i].offset, entries[i].width * entries[i].count, partner_at, 4);
  if (!partner) return 0;
  Spieler after;
  std::memcpy(&after, t.person, sizeof after);
  for (int i = 0; i < n; ++i) AddEntry(reinterpret_cast<uint8_t*>(&after), cmd, entries[i]);
  const Spieler* np = gm_GetSpielerByID(after.verwandte[0]);
  if (!np) return 1;
  return np->verwandte[0] == -1 || np->verwandte[0] == id ? 0 : 1;
}

int cm_ChkSetAttribute(cm_Command* cmd) {
  const Target t = Resolve(IdAt(cmd, 16, false));
  if (!t) return 0;
  Entry entries[kMaxEntries];
  int n = 0;
  return ParseEntries(cmd, t, entries, &n);
}

int cm_ExChangeDesire(cm_Command* cmd, cm_StatusEntry* status) {
  Spieler* p = PersonAt(cmd, 16);
  if (!p) return 1;
  const int n = cm_Get8(cmd, 20);
  // Every entry is checked first: a desire index past the 14 desires would
  // write into the fields behind them.
  if (n * 5 > CM_MAX_ENTRIES) {
    CM_LOG("cm_ExChangeDesire(): command %d has %d entries, more than its payload holds", (int)cmd->Count, n);
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    const int index = cm_Get8(cmd, 21 + 5 * i);
    const float change = cm_GetF(cmd, 22 + 5 * i);
    if (index >= kDesires || !std::isfinite(change)) {
      CM_LOG("cm_ExChangeDesire(): entry %d of command %d: desire %d or its change is out of range", i,
             (int)cmd->Count, index);
      return 1;
    }
  }
  for (int i = 0; i < n; ++i) {
    const int index = cm_Get8(cmd, 21 + 5 * i);
    float v = p->wuensche[index][0];
    v = v + cm_GetF(cmd, 22 + 5 * i);
    if (v < 0.0f) v = 0.0f;
    if (v > (float)kMaxDesire) v = (float)kMaxDesire;
    p->wuensche[index][0] = v;
  }
  return Done(status);
}

int cm_ExChangeBits(cm_Command* cmd, cm_StatusEntry* status) {
  const Target t = Resolve(IdAt(cmd, 16, true));
  if (!t) return 1;
  const int32_t width = cm_Get32(cmd, 24);
  if (!IsFieldWidth(width)) return Done(status);  // another width changes nothing
  if (CheckField(cmd, "cm_ExChangeBits()", t, width)) return 1;
  const uint32_t set = (uint32_t)cm_Get32(cmd, 28);
  const uint32_t clear = (uint32_t)cm_Get32(cmd, 32);
  uint8_t* f = t.rec + cm_Get32(cmd, 20);
  uint32_t v = 0;
  std::memcpy(&v, f, (size_t)width);  // little-endian: the low bytes
  v = (v & ~clear) | set;
  std::memcpy(f, &v, (size_t)width);
  return Done(status);
}

int cm_ChkChangeBits(cm_Command* cmd) {
  const Target t = Resolve(IdAt(cmd, 16, false));
  if (!t) return 1;
  const int32_t width = cm_Get32(cmd, 24);
  if (!IsFieldWidth(width)) return 0;
  if (CheckField(cmd, "cm_ChkChangeBits()", t, width)) return 1;
  if (t.person && cm_Get32(cmd, 20) == (int32_t)offsetof(Spieler, flags) && (cm_Get32(cmd, 28) & kLoverFlag) &&
      (t.person->flags & kLoverFlag))
    return 1;
  return 0;
}

int cm_ExChangeFloat(cm_Command* cmd, cm_StatusEntry* status) {
  const Target t = Resolve(IdAt(cmd, 16, true));
  if (!t) return 1;
  if (CheckField(cmd, "cm_ExChangeFloat()", t, 4)) return 1;
  const float add = cm_GetF(cmd, 24);
  // A change that is not a number would spoil the field for good.
  if (!std::isfinite(add)) {
    CM_LOG("cm_ExChangeFloat(): command %d adds a value that is not a finite number", (int)cmd->Count);
    return 1;
  }
  uint8_t* f = t.rec + cm_Get32(cmd, 20);
  float v;
  std::memcpy(&v, f, 4);
  v = v + add;
  std::memcpy(f, &v, 4);
  return Done(status);
}

int cm_ChkChangeFloat(cm_Command* cmd) {
  const Target t = Resolve(IdAt(cmd, 16, false));
  if (!t) return 0;
  return CheckField(cmd, "cm_ChkChangeFloat()", t, 4);
}

int cm_ExChangeGunst(cm_Command* cmd, cm_StatusEntry* status) {
  Spieler* a = PersonAt(cmd, 16);
  Spieler* b = PersonAt(cmd, 20);
  const int64_t value = cm_Get32(cmd, 24);
  const int32_t mode = cm_Get32(cmd, 28);
  if (mode < 0 || mode > 4) {
    CM_LOG("cm_ExChangeGunst(): command %d has mode %d", (int)cmd->Count, (int)mode);
    return 1;
  }
  if ((mode < 3 && (!a || !b)) || (mode == 3 && !b)) return 1;
  if (mode < 3) {
    int8_t& g = gm_Gunst[Slot(a)][Slot(b)];
    int8_t& g2 = gm_Gunst2[Slot(a)][Slot(b)];
    g = ClampGunst(g + value);
    if (mode == 1) g2 = ClampGunst(g2 + (value >= 0 ? g / 2 : g));
    if (mode == 2) g2 = 0;
    return Done(status);
  }
  if (mode == 3) {
    const float factor = cm_GetF(cmd, 32);
    // A factor that is not a number has no integer product; a large one
    // gives products past the matrix range, which are cut to it.
    if (!std::isfinite(factor)) {
      CM_LOG("cm_ExChangeGunst(): command %d scales by a factor that is not a finite number", (int)cmd->Count);
      return 1;
    }
    const int col = Slot(b);
    for (int r = 0; r < GM_MAX_SPIELER; ++r) {
      if (gm_Spieler[r].id == b->ref) continue;
      float v = (float)gm_Gunst2[r][col] * factor;
      if (v > (float)kGunstMax) v = (float)kGunstMax;
      if (v < (float)-kGunstMax) v = (float)-kGunstMax;
      gm_Gunst2[r][col] = (int8_t)(int)v;
    }
    return Done(status);
  }
  const int32_t level = cm_Get32(cmd, 36);
  if (level < 0) {
    CM_LOG("cm_ExChangeGunst(): command %d has decay level %d", (int)cmd->Count, (int)level);
    return 1;
  }
  const Decay& d = kDecay[level < 4 ? level : 4];
  for (int r = 0; r < GM_MAX_SPIELER; ++r) {
    if (gm_Spieler[r].slot == GM_FREE_SLOT) continue;
    for (int c = 0; c < GM_MAX_SPIELER; ++c) {
      if (c == r || gm_Spieler[c].slot == GM_FREE_SLOT) continue;
      int v = gm_Gunst[r][c];
      if (v > d.upper)
        v += d.fall;
      else if (v < d.lower)
        v += d.rise;
      gm_Gunst[r][c] = ClampGunst(v);
    }
  }
  return Done(status);
}

int cm_ExChangeAP(cm_Command* cmd, cm_StatusEntry* status) {
  if (status) status->Status = 2;
  Spieler* p = PersonAt(cmd, 16);
  if (!p) return 1;
  p->werte[1] = (int32_t)Clamp((int64_t)p->werte[1] + cm_Get32(cmd, 20), 0, kMaxAP);
  return Done(status);
}

int cm_ExChangeKerker(cm_Command* cmd, cm_StatusEntry* status) {
  if (status) status->Status = 2;
  Spieler* p = PersonAt(cmd, 16);
  if (!p) return 1;
  p->kerker = (uint8_t)Clamp((int64_t)p->kerker + cm_Get32(cmd, 20), 0, 255);
  const bool running = cm_AttrHk.sv_IsGameActive && cm_AttrHk.sv_IsGameActive();
  if (Slot(p) == gm_LocalPlayerSlot && running && p->kerker != 0 && cm_AttrHk.sv_ReturnToStadtLoop)
    cm_AttrHk.sv_ReturnToStadtLoop();
  amt_RemoveSpielerKerker(p, cm_Get32(cmd, 24));
  return Done(status);
}

int cm_ExChangeTalent(cm_Command* cmd, cm_StatusEntry* status) {
  if (status) status->Status = 2;
  Spieler* p = PersonAt(cmd, 16);
  if (!p) return 1;
  const int32_t index = cm_Get32(cmd, 20);
  if (index < 0 || index >= kTalents) {
    CM_LOG("cm_ExChangeTalent(): command %d names talent %d", (int)cmd->Count, (int)index);
    return 1;
  }
  p->talente[index] = (uint8_t)Clamp((int64_t)p->talente[index] + cm_Get32(cmd, 24), 0, kMaxTalent);
  return Done(status);
}

// ---- request operations --------------------------------------------------------

int cm_RequestChangeBits(int32_t id, int32_t offset, int32_t width, int32_t set_bits, int32_t clear_bits) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_BITS);
  cm_Set32(&c, 16, id);
  cm_Set32(&c, 20, offset);
  cm_Set32(&c, 24, width);
  cm_Set32(&c, 28, set_bits);
  cm_Set32(&c, 32, clear_bits);
  return cm_Request(&c);
}

int cm_RequestChangeFloat(int32_t id, int32_t offset, float value) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_FLOAT);
  cm_Set32(&c, 16, id);
  cm_Set32(&c, 20, offset);
  cm_SetF(&c, 24, value);
  return cm_Request(&c);
}

int cm_RequestChangeGunst(int32_t a, int32_t b, int32_t value, int32_t mode) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_GUNST);
  cm_Set32(&c, 16, a);
  cm_Set32(&c, 20, b);
  cm_Set32(&c, 24, value);
  cm_Set32(&c, 28, mode);
  cm_SetF(&c, 32, cm_AttrHk.ai_GetLastFactor ? cm_AttrHk.ai_GetLastFactor() : 1.0f);
  cm_Set32(&c, 36, cm_AttrHk.ai_GetLastElapsed ? LevelOf(cm_AttrHk.ai_GetLastElapsed()) : 0);
  return cm_Request(&c);
}

int cm_RequestChangeAP(int32_t id, int32_t change) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_AP);
  cm_Set32(&c, 16, id);
  cm_Set32(&c, 20, change);
  return cm_Request(&c);
}

int cm_RequestChangeKerker(int32_t id, int32_t change, int32_t with_office) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_KERKER);
  cm_Set32(&c, 16, id);
  cm_Set32(&c, 20, change);
  cm_Set32(&c, 24, with_office);
  return cm_Request(&c);
}

int cm_RequestChangeTalent(int32_t id, int32_t index, int32_t change) {
  cm_Command c = cm_BlankCommand(cmdt_CHANGE_TALENT);
  cm_Set32(&c, 16, id);
  cm_Set32(&c, 20, index);
  cm_Set32(&c, 24, change);
  return cm_Request(&c);
}
