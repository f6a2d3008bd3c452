// The savegame file: header, global block, the save (written whole in
// memory, then put in place by one rename) and the load (inflated into
// memory, checked in full, only then read into the running game).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "amt.h"
#include "bio.h"
#include "err.h"
#include "gm.h"
#include "gm_services.h"
#include "ls_intern.h"
#include "pl_file.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "fields are written in memory order");

int32_t ls_Version = LS_VERSION;
int ls_Checking = 0;
ls_Header ls_LastHeader;
char ls_SaveName[96];
uint8_t ls_SaveKind = 0;
uint8_t ls_Preview[120][160][3];
int32_t ls_NetTable[8];
ls_GlobalCarried ls_Global = {0, 0, {}, 0, 1000000};
ls_TownHooks ls_Town;
int32_t ls_StadtspielerId = -1;
int32_t ls_FileStadtspielerId = -1;
int32_t ls_SonderIds[2] = {-1, -1};
int32_t ls_Kind11Ids[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
Spieler* ls_Sonder[2];
Spieler* ls_Kind11[8];

namespace {

char g_error[256];
// Ids seen by the check pass with their kinds and indexes: open addressing
// in a table kept between loads, at most half full. Id 0 marks a free entry;
// the id 0 itself has an entry of its own.
struct IdEntry {
  int32_t id;
  int32_t index;
  int32_t kind;
};
struct IdTable {
  std::vector<IdEntry> e;
  size_t used = 0;
  IdEntry zero = {0, -1, -1};  // kind -1: not seen
};
IdTable g_ids;

// Ids are given by one counter: their low bits place them side by side, the
// high bits folded in keep ids a power of two apart from one entry.
size_t IdHome(int32_t id, size_t mask) {
  const uint32_t u = static_cast<uint32_t>(id);
  return (u ^ (u >> 15) ^ (u >> 26)) & mask;
}

// The entry of id, or the free one where it would go.
size_t IdFind(const std::vector<IdEntry>& e, int32_t id) {
  const size_t mask = e.size() - 1;
  size_t i = IdHome(id, mask);
  while (e[i].id != 0 && e[i].id != id) i = (i + 1) & mask;
  return i;
}

void IdClear() {
  if (g_ids.used) std::fill(g_ids.e.begin(), g_ids.e.end(), IdEntry{0, -1, -1});
  g_ids.used = 0;
  g_ids.zero = IdEntry{0, -1, -1};
}

void IdGrow() {
  std::vector<IdEntry> bigger(g_ids.e.empty() ? 4096 : g_ids.e.size() * 2, IdEntry{0, -1, -1});
  for (const IdEntry& x : g_ids.e)
    if (x.id) bigger[IdFind(bigger, x.id)] = x;
  g_ids.e = std::move(bigger);
}

// The entry of a seen id, null for one not seen.
const IdEntry* IdSeen(int32_t id) {
  if (id == 0) return g_ids.zero.kind >= 0 ? &g_ids.zero : nullptr;
  if (g_ids.e.empty()) return nullptr;
  const IdEntry& x = g_ids.e[IdFind(g_ids.e, id)];
  return x.id ? &x : nullptr;
}

// Largest inflated file a load takes (a full save is about 8 MB).
constexpr size_t kMaxFile = 64u << 20;
// Bytes inflated in one step of a load.
constexpr size_t kInflateStep = 256u << 10;
// Largest compressed file a save writes.
constexpr size_t kMaxSave = 256u << 20;

}  // namespace

// ---- refusals and field helpers -------------------------------------------

int ls_Refuse(const char* section, const char* fmt, ...) {
  char reason[200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  std::snprintf(g_error, sizeof g_error, "%s: %s", section, reason);
  return 0;
}

const char* ls_LastError(void) { return g_error; }

int ls_Read(void* dst, size_t size, size_t count, t_vfs_file* f) {
  if (!f || !dst) return 0;
  if (!size || !count) return 1;
  // vfs_fread counts elements on plain files but bytes elsewhere: read bytes
  // so that both give the whole request or a failure.
  const size_t total = size * count;
  return vfs_fread(dst, 1, total, f) == static_cast<long>(total) ? 1 : 0;
}

int ls_Write(const void* src, size_t size, size_t count, t_vfs_file* f) {
  if (!f || !src) return 0;
  if (!size || !count) return 1;
  const size_t total = size * count;
  return vfs_fwrite(src, 1, total, f) == static_cast<long>(total) ? 1 : 0;
}

const uint8_t* ls_Span(t_vfs_file* f, size_t n, std::vector<uint8_t>& spare) {
  if (const void* p = vfs_MemSpan(f, n)) return static_cast<const uint8_t*>(p);
  spare.resize(n ? n : 1);
  return ls_Read(spare.data(), 1, n, f) ? spare.data() : nullptr;
}

int ls_R8(t_vfs_file* f, uint8_t* v) { return ls_Read(v, 1, 1, f); }
int ls_R16(t_vfs_file* f, uint16_t* v) { return ls_Read(v, 2, 1, f); }
int ls_R32(t_vfs_file* f, int32_t* v) { return ls_Read(v, 4, 1, f); }
int ls_RF(t_vfs_file* f, float* v) { return ls_Read(v, 4, 1, f); }
int ls_W8(t_vfs_file* f, uint8_t v) { return ls_Write(&v, 1, 1, f); }
int ls_W16(t_vfs_file* f, uint16_t v) { return ls_Write(&v, 2, 1, f); }
int ls_W32(t_vfs_file* f, int32_t v) { return ls_Write(&v, 4, 1, f); }
int ls_WF(t_vfs_file* f, float v) { return ls_Write(&v, 4, 1, f); }

int ls_RText(t_vfs_file* f, char* dst, size_t size, const char* section) {
  if (!ls_Read(dst, 1, size, f)) return ls_Refuse(section, "cut short");
  if (!std::memchr(dst, 0, size)) return ls_Refuse(section, "a text without its end");
  return 1;
}

long ls_MemoryLength = -1;
ls_SectionMap* ls_Map = nullptr;

void ls_MarkOwn(t_vfs_file* f, long n) {
  if (!ls_Map) return;
  const long at = vfs_ftell(f);
  if (at >= n && n > 0) ls_Map->own.emplace_back(at - n, n);
}

t_vfs_file* ls_OpenMemory(uint8_t* data, size_t length) {
  if (!data || length + 1 > 0xFFFFFFFFu) return nullptr;
  data[length] = 0;
  ls_MemoryLength = static_cast<long>(length);
  return vfs_OpenMemFile(data, static_cast<unsigned>(length + 1), "RN");
}

int ls_WithinData(t_vfs_file* f) {
  if (ls_MemoryLength < 0) return 1;
  const long at = vfs_ftell(f);
  return at >= 0 && at <= ls_MemoryLength ? 1 : 0;
}

int ls_CheckIdKnown(int32_t id, int kind) {
  const IdEntry* x = IdSeen(id);
  return x && (kind < 0 || x->kind == kind) ? 1 : 0;
}

int ls_CheckIdAdd(int32_t id, int kind, int32_t index) {
  if (IdSeen(id)) return 0;
  if (id == 0) {
    g_ids.zero = IdEntry{0, index, kind};
    return 1;
  }
  if (2 * (g_ids.used + 1) > g_ids.e.size()) IdGrow();
  g_ids.e[IdFind(g_ids.e, id)] = IdEntry{id, index, kind};
  ++g_ids.used;
  return 1;
}

int32_t ls_CheckIdIndex(int32_t id, int kind) {
  const IdEntry* x = IdSeen(id);
  return x && x->kind == kind ? x->index : -1;
}

void ls_ResetCore(void) {
  ls_Global = ls_GlobalCarried{0, 0, {}, 0, 1000000};
  ls_StadtspielerId = -1;
  for (int32_t& id : ls_SonderIds) id = -1;
  for (int32_t& id : ls_Kind11Ids) id = -1;
  for (Spieler*& p : ls_Sonder) p = nullptr;
  for (Spieler*& p : ls_Kind11) p = nullptr;
  std::memset(ls_NetTable, 0, sizeof ls_NetTable);
}

// ---- header -----------------------------------------------------------------

int ls_WriteHeader(t_vfs_file* f, uint8_t flags) {
  ls_Version = LS_VERSION;
  ls_Header h;
  std::memset(&h, 0, sizeof h);
  h.version = LS_VERSION;
  h.flags = flags;
  if (gm_AktStadt >= 0 && gm_AktStadt < GM_MAX_STAEDTE) {
    const StadtEintrag& s = gm_Staedte[gm_AktStadt];
    std::memcpy(h.stadt, s.name, sizeof h.stadt);
    h.stadt[sizeof h.stadt - 1] = 0;
    h.stadt_a[0] = s.kopf_a[0];
    h.stadt_a[1] = s.kopf_a[1];
    h.stadt_b = s.kopf_b;
  }
  // Human players count in a network game only.
  int menschen = 0;
  if (flags & LS_FLAG_NETWORK)
    for (const Spieler& p : gm_Spieler)
      if (p.slot != GM_FREE_SLOT && (p.playermode == 6 || p.playermode == 7)) ++menschen;
  h.menschen = static_cast<uint8_t>(menschen);
  h.zeit = gm_CurrentTime;
  const int local = gm_LocalPlayerSlot;
  if (local >= 0 && local < GM_MAX_SPIELER && gm_Spieler[local].slot != GM_FREE_SLOT) {
    const Spieler& p = gm_Spieler[local];
    std::memcpy(h.vorname, p.vorname, sizeof h.vorname);
    h.vorname[sizeof h.vorname - 1] = 0;
    h.beruf = p.beruf;
    h.amtsart = p.amtsart;
    h.stand = p.stand;
    h.vermoegen = gm_Credits2Waehrung(gm_GetVermoegen(local), gm_AktStadt);
    h.geschlecht = p.geschlecht;
  } else {
    std::memcpy(h.vorname, "SCENARIO", 8);
  }
  h.art = ls_SaveKind;
  h.gebaeude_id = -1;
  h.objekt_id = -1;
  if (gm_Svc.sv_CurrentRoom) {
    if (ObjekteINST* raum = gm_Svc.sv_CurrentRoom()) {
      h.objekt_id = raum->id;
      if (GebaeudeINST* g = gm_GetObjektGebaeude(raum)) h.gebaeude_id = g->id;
    }
  }
  std::memcpy(h.netz, ls_NetTable, sizeof h.netz);
  std::memcpy(h.bild, ls_Preview, sizeof h.bild);
  h.level = gm_GetDifficulty();
  std::memcpy(h.name, ls_SaveName, sizeof h.name);
  h.name[sizeof h.name - 1] = 0;
  return ls_Write(&h, sizeof h, 1, f);
}

int ls_ReadHeader(t_vfs_file* f, ls_Header* out) {
  ls_Header h;
  std::memset(&h, 0, sizeof h);
  const char* s = "header";
  // Every pass over a file starts here: the ids of an earlier pass go.
  IdClear();
  if (!ls_R32(f, &h.version)) return ls_Refuse(s, "cut short");
  // The same window as the loaders: a menu lists only what loads.
  if (h.version < LS_VERSION_MIN || h.version > LS_VERSION)
    return ls_Refuse(s, "version %d outside %d..%d", h.version, LS_VERSION_MIN, LS_VERSION);
  const int32_t v = h.version;
  if (!ls_R8(f, &h.flags) || !ls_Read(h.stadt, 1, 32, f) || !ls_Read(h.stadt_a, 4, 2, f) || !ls_R8(f, &h.stadt_b))
    return ls_Refuse(s, "cut short");
  if (h.flags & ~(LS_FLAG_SAVE | LS_FLAG_CORE | LS_FLAG_NETWORK)) return ls_Refuse(s, "unknown flags 0x%02X", h.flags);
  h.stadt[31] = 0;
  if (v >= 65587 && !ls_R8(f, &h.menschen)) return ls_Refuse(s, "cut short");
  h.gebaeude_id = -1;
  h.objekt_id = -1;
  if (v >= 65576) {
    if (!ls_Read(&h.zeit, sizeof h.zeit, 1, f) || !ls_Read(h.vorname, 1, 16, f) || !ls_R8(f, &h.beruf) ||
        !ls_R8(f, &h.amtsart) || !ls_R8(f, &h.stand) || !ls_R32(f, &h.vermoegen) || !ls_R8(f, &h.geschlecht) ||
        !ls_R8(f, &h.art))
      return ls_Refuse(s, "cut short");
    h.vorname[15] = 0;
  }
  if (v >= 65579 && (!ls_R32(f, &h.gebaeude_id) || !ls_R32(f, &h.objekt_id))) return ls_Refuse(s, "cut short");
  if (v >= 65588 && !ls_Read(h.netz, 4, 8, f)) return ls_Refuse(s, "cut short");
  if (v >= 65576 && !ls_Read(h.bild, sizeof h.bild, 1, f)) return ls_Refuse(s, "cut short");
  h.level = 2;
  if (v >= 65592 && !ls_R32(f, &h.level)) return ls_Refuse(s, "cut short");
  if (h.level < 0 || h.level > LS_LEVEL_MAX) return ls_Refuse(s, "game level %d", h.level);
  std::snprintf(h.name, sizeof h.name, "Savegame");
  if (v >= 65593 && !ls_Read(h.name, 1, sizeof h.name, f)) return ls_Refuse(s, "cut short");
  h.name[sizeof h.name - 1] = 0;
  ls_Version = v;
  if (out) *out = h;
  return 1;
}

// ---- global block -------------------------------------------------------------

int ls_WriteGlobal(t_vfs_file* f) {
  const uint8_t stadt = static_cast<uint8_t>(gm_AktStadt);
  const int32_t stadtspieler = gm_Stadtspieler && ls_PersonSaved(*gm_Stadtspieler) ? gm_Stadtspieler->id : -1;
  return ls_W32(f, gm_IdCounter) && ls_W32(f, ls_Global.he_serial) && ls_Write(&gm_CurrentTime, 14, 1, f) &&
         ls_W8(f, stadt) && ls_W32(f, stadtspieler) && ls_W32(f, gm_CurrentNpcFamilyCount) &&
         ls_W32(f, gm_CurrentHumanFamilyCount) && ls_W32(f, gm_PlayerCount - ls_PersonsLeftOut()) && ls_W32(f, ls_Global.reserved) &&
         ls_Write(ls_Global.ai_state, 1, 24, f) && ls_W32(f, ls_Cut.Counter ? ls_Cut.Counter() : ls_Global.cut_counter) &&
         ls_W32(f, ls_Global.crime_counter);
}

int ls_ReadGlobal(t_vfs_file* f, int full) {
  const char* s = "global";
  int32_t ids, npc, human, players, stadtspieler;
  uint8_t stadt;
  GameTime t;
  ls_GlobalCarried c = ls_Global;
  if (!ls_R32(f, &ids) || !ls_R32(f, &c.he_serial) || !ls_Read(&t, 14, 1, f) || !ls_R8(f, &stadt) ||
      !ls_R32(f, &stadtspieler) || !ls_R32(f, &npc) || !ls_R32(f, &human) || !ls_R32(f, &players) ||
      !ls_R32(f, &c.reserved) || !ls_Read(c.ai_state, 1, 24, f))
    return ls_Refuse(s, "cut short");
  c.cut_counter = 0;
  if (ls_Version >= 65584 && !ls_R32(f, &c.cut_counter)) return ls_Refuse(s, "cut short");
  c.crime_counter = 1000000;
  if (ls_Version >= 65597 && !ls_R32(f, &c.crime_counter)) return ls_Refuse(s, "cut short");
  if (ids < 0) return ls_Refuse(s, "id counter %d", ids);
  ls_FileStadtspielerId = stadtspieler;
  if (stadt > 4) return ls_Refuse(s, "town index %d", stadt);
  if (players < 0 || players > GM_MAX_SPIELER) return ls_Refuse(s, "person count %d", players);
  if (human < 0 || human > GM_MAX_DYNASTIEN) return ls_Refuse(s, "dynasty count %d", human);
  if (t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
    return ls_Refuse(s, "game time %d:%d:%d", t.hour, t.minute, t.second);
  if (ls_Checking) return 1;
  gm_IdCounter = ids;
  gm_CurrentTime = t;
  gm_AktStadt = stadt;
  ls_StadtspielerId = stadtspieler;
  gm_CurrentNpcFamilyCount = npc;
  gm_CurrentHumanFamilyCount = human;
  gm_PlayerCount = players;
  ls_Global = c;
  (void)full;  // the game level comes from the header, which the loader holds
  return 1;
}

// ---- id-to-pointer pass -----------------------------------------------------

namespace {

// The list heads of persons and buildings by id, taken once: the model's
// lookup scans both tables for every object's parent. A person comes before
// a building of the same id and the lower slot first, as in that lookup.
// A list head and its owner's place among all containers: persons, then
// buildings, then objects, each by slot.
struct Container {
  gm_handle* head;
  int key;
};
enum { kBuildingKeys = GM_MAX_SPIELER, kObjectKeys = kBuildingKeys + GM_MAX_GEBAEUDE,
       kContainerKeys = kObjectKeys + GM_MAX_OBJEKTE };

std::unordered_map<int32_t, Container> ContainerHeads() {
  std::unordered_map<int32_t, Container> heads;
  // The records are packed: their ids are taken by value.
  for (int i = 0; i < GM_MAX_SPIELER; ++i) {
    const int32_t id = gm_Spieler[i].id;
    if (gm_Spieler[i].slot != GM_FREE_SLOT && id != -1) heads.emplace(id, Container{&gm_Spieler[i].inventar, i});
  }
  for (int i = 0; i < GM_MAX_GEBAEUDE; ++i) {
    const int32_t id = lpGebaeudeINST[i].id;
    if (lpGebaeudeINST[i].prot) heads.emplace(id, Container{&lpGebaeudeINST[i].inhalt, kBuildingKeys + i});
  }
  return heads;
}

Container ContainerOf(const std::unordered_map<int32_t, Container>& heads, int32_t id) {
  auto it = heads.find(id);
  if (it != heads.end()) return it->second;
  ObjekteINST* o = gm_GetObjektByID(id);
  if (!o) return Container{nullptr, -1};
  return Container{&o->first_child, kObjectKeys + static_cast<int>(o - lpObjekteINST)};
}

}  // namespace

int ls_ID2Ptr(void) {
  gm_Stadtspieler = gm_GetSpielerByID(ls_StadtspielerId);
  if (!gm_Stadtspieler) {
    err_Message("ls_ID2Ptr(): Stadtspieler Id not found");
    return 0;
  }
  // The town's market building is looked up by the model when it needs it
  // (gm_GetMarktGebaeude).
  for (int i = 0; i < 2; ++i) ls_Sonder[i] = gm_GetSpielerByID(ls_SonderIds[i]);
  for (int i = 0; i < 8; ++i) ls_Kind11[i] = gm_GetSpielerByID(ls_Kind11Ids[i]);

  for (Spieler& p : gm_Spieler) {
    if (p.slot == GM_FREE_SLOT) continue;
    GebaeudeINST* g;
    ObjekteINST* o;
    Spieler* q;
    const int32_t wohn = static_cast<int32_t>(p.wohnsitz), arbeit = static_cast<int32_t>(p.arbeitsplatz);
    g = nullptr;
    if (wohn != -1) gm_ResolveID(&g, &o, &q, wohn);
    p.wohnsitz = gm_GebHandle(g);
    g = nullptr;
    if (arbeit != -1) gm_ResolveID(&g, &o, &q, arbeit);
    p.arbeitsplatz = gm_GebHandle(g);
    // Activities are not built yet: a saved serial finds none.
    p.handlung = 0;
    // The file holds character slots, not handles: none until the
    // characters section rebuilds them (a core file has none).
    p.character = 0;
  }

  // Objects in slot order at the end of their parents' lists.
  std::vector<ObjekteINST*> tail(kContainerKeys, nullptr);
  const std::unordered_map<int32_t, Container> heads = ContainerHeads();
  for (int i = 0; i < GM_MAX_OBJEKTE; ++i) {
    ObjekteINST& o = lpObjekteINST[i];
    if (!o.prot) continue;
    if (lpObjektePROT[o.prot].kind == 29) o.character = 0;
    if (o.parent == -1) continue;
    const Container c = ContainerOf(heads, o.parent);
    gm_handle* head = c.head;
    if (!head) continue;
    ObjekteINST* last = tail[static_cast<size_t>(c.key)];
    // The head lies in a packed record: read and written by copy.
    gm_handle first;
    std::memcpy(&first, head, sizeof first);
    if (!last && first) {  // a list that holds something already
      last = gm_Obj(first);
      while (last && last->next) last = gm_Obj(last->next);
    }
    if (last) {
      last->next = gm_ObjHandle(&o);
    } else {
      const gm_handle h = gm_ObjHandle(&o);
      std::memcpy(head, &h, sizeof h);
    }
    o.next = 0;
    tail[static_cast<size_t>(c.key)] = &o;
  }
  // Activities and stored messages: their module is not built yet. The
  // status ring's results are turned into ids and back by its own section.
  gm_SetHofLagerMengen();
  return 1;
}

// ---- save --------------------------------------------------------------------

const ls_SectionWriter ls_SectionWriters[] = {
    {"header", ls_WriteHeader},
    {"global", [](t_vfs_file* f, uint8_t) { return ls_WriteGlobal(f); }},
    {"objects", [](t_vfs_file* f, uint8_t) { return ls_SaveObjekte(f); }},
    {"buildings", [](t_vfs_file* f, uint8_t) { return ls_SaveGebaeude(f); }},
    {"dynasties", [](t_vfs_file* f, uint8_t) { return ls_SaveDynastien(f); }},
    {"persons", [](t_vfs_file* f, uint8_t) { return ls_SaveSpieler(f); }},
    {"towns", [](t_vfs_file* f, uint8_t) { return ls_SaveStaedte(f); }},
    {"offices", [](t_vfs_file* f, uint8_t) { return amt_fio_SaveAemter(f); }},
    {"scene", [](t_vfs_file* f, uint8_t) { return ls_SaveScene(f); }},
    // A core file ends here.
    {"laws", [](t_vfs_file* f, uint8_t) { return ls_SaveGesetze(f); }},
    {"favour", [](t_vfs_file* f, uint8_t) { return ls_SaveGunst(f); }},
    {"town simulation", [](t_vfs_file* f, uint8_t) { return ls_SaveStadtSim(f); }},
    {"avatars", [](t_vfs_file* f, uint8_t) { return av_fio_SaveAvatare(f); }},
    {"activities", [](t_vfs_file* f, uint8_t) { return ls_SaveHandlungen(f); }},
    {"cutscenes", [](t_vfs_file* f, uint8_t) { return ls_SaveCutscenes(f); }},
    {"history", [](t_vfs_file* f, uint8_t) { return ls_SaveHistorie(f); }},
    {"commands", [](t_vfs_file* f, uint8_t) { return ls_SaveCommands(f); }},
    {"weather", [](t_vfs_file* f, uint8_t) { return ls_SaveWetter(f); }},
    {"characters", [](t_vfs_file* f, uint8_t) { return ls_SaveCharacters(f); }},
    {"missions", [](t_vfs_file* f, uint8_t) { return ls_SaveMissions(f); }},
    {"building hotkeys", [](t_vfs_file* f, uint8_t) { return ls_SaveGebHotkeys(f); }},
};
const int ls_SectionCount = static_cast<int>(std::size(ls_SectionWriters));

int ls_WriteSections(t_vfs_file* f, uint8_t flags, int count) {
  const int last = (flags & LS_FLAG_CORE) ? LS_CORE_SECTIONS : ls_SectionCount;
  for (int i = 0; i < std::min(count, last); ++i)
    if (!ls_SectionWriters[i].write(f, flags)) return 0;
  return 1;
}

namespace {

int WriteAll(t_vfs_file* f, uint8_t flags) { return ls_WriteSections(f, flags, ls_SectionCount); }

// The whole file, compressed, into block; its length or 0.
size_t WriteToMemory(std::vector<uint8_t>& block, uint8_t flags) {
  for (size_t size = 1u << 20; size <= kMaxSave; size *= 2) {
    block.assign(size, 0);
    t_vfs_file* f = vfs_OpenMemFile(block.data(), static_cast<unsigned>(size), "WZ");
    if (!f) return 0;
    const int ok = WriteAll(f, flags);
    const int n = vfs_fclose(f);
    const bool full = n <= 0 || static_cast<size_t>(n) + (64u << 10) > size;
    if (ok && !full) return static_cast<size_t>(n);
    // A block too small for the file fails a write: take a larger one.
    if (!full) return 0;
  }
  return 0;
}

// Real path on disk of a file the tree knows.
bool RealPathOf(const char* path, char* out) {
  char stored[VFS_PATH_MAX];
  if (!vfs_ResolvePath(path, vfs_GetRoot(), nullptr, stored)) return false;
  return pl_RealPath(stored, out, VFS_PATH_MAX) != nullptr;
}

}  // namespace

int ls_SaveGame(const char* path, const char* name, uint8_t flags) {
  g_error[0] = 0;
  if (!path || !*path) return ls_Refuse("save", "no file name");
  char old_name[sizeof ls_SaveName];
  std::memcpy(old_name, ls_SaveName, sizeof old_name);
  auto fail = [&old_name](const char* why, const char* what) {
    std::memcpy(ls_SaveName, old_name, sizeof old_name);
    if (!g_error[0]) ls_Refuse("save", why, what);
    return 0;
  };
  std::snprintf(ls_SaveName, sizeof ls_SaveName, "%s", name ? name : "");
  std::vector<uint8_t> block;
  const size_t n = WriteToMemory(block, flags);
  if (!n) return fail("%s could not be written", path);
  g_error[0] = 0;
  // The old file stays until the new one is whole: the bytes go to
  // "<name>.tmp" beside it (outside the file tree), which then replaces it
  // in one rename. A new name is made known to the tree first, as an empty
  // file.
  char real[VFS_PATH_MAX];
  const bool existed = RealPathOf(path, real);
  if (!existed) {
    t_vfs_file* f = vfs_Tfopen(path, "wbn", vfs_GetRoot());
    if (!f) return fail("cannot create %s", path);
    vfs_fclose(f);
    if (!RealPathOf(path, real)) return fail("cannot find %s", path);
  }
  // The temporary file is made new, never opened through a link planted at
  // its name: the bytes land beside the save and nowhere else.
  if (pl_WriteReplace(real, block.data(), n, -1) != 0) {
    if (!existed) pl_Remove(real);
    return fail("cannot write %s", path);
  }
  return 1;
}

// ---- load ---------------------------------------------------------------------

namespace {

// A block kept from one load to the next, so that a load of a file of the
// same size allocates nothing. It is never cleared: a load writes every byte
// it reads.
struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
};

Block g_stored;  // the file as it lies on disk
Block g_plain;   // the file inflated

// At least n bytes in b, the first keep of them kept; null without memory.
uint8_t* Reserve(Block& b, size_t n, size_t keep) {
  if (n <= b.size) return b.bytes.get();
  std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[n]);
  if (!bigger) return nullptr;
  if (keep) std::memcpy(bigger.get(), b.bytes.get(), keep);
  b.bytes = std::move(bigger);
  b.size = n;
  return b.bytes.get();
}

uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The file's bytes as stored into g_stored; their count, or 0 with a refusal.
size_t ReadStored(const char* path) {
  t_vfs_file* f = vfs_Tfopen(path, "rbn", vfs_GetRoot());
  if (!f) {
    ls_Refuse("file", "cannot open %s", path);
    return 0;
  }
  size_t used = 0;
  for (;;) {
    if (used == g_stored.size) {
      if (used > kMaxFile) {
        vfs_fclose(f);
        ls_Refuse("file", "larger than %u bytes", static_cast<unsigned>(kMaxFile));
        return 0;
      }
      if (!Reserve(g_stored, std::min(std::max<size_t>(used * 2, 1u << 20), kMaxFile + 1), used)) {
        vfs_fclose(f);
        ls_Refuse("file", "no memory for %s", path);
        return 0;
      }
    }
    const long got = vfs_fread(g_stored.bytes.get() + used, 1, g_stored.size - used, f);
    if (got < 0) {
      vfs_fclose(f);
      ls_Refuse("file", "unreadable");
      return 0;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  vfs_fclose(f);
  if (!used) ls_Refuse("file", "empty");
  return used;
}

// Length of the gzip header at the start of n stored bytes (RFC 1952), or 0
// when there is none.
size_t GzipHeader(const uint8_t* p, size_t n) {
  enum : uint8_t { kHcrc = 2, kExtra = 4, kName = 8, kComment = 16 };
  if (n < 10 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8 || (p[3] & 0xE0)) return 0;
  const uint8_t flags = p[3];
  size_t at = 10;
  if (flags & kExtra) {
    if (n - at < 2) return 0;
    at += 2 + (p[at] | size_t{p[at + 1]} << 8);
  }
  for (uint8_t text : {kName, kComment}) {
    if (!(flags & text)) continue;
    const void* end = at < n ? std::memchr(p + at, 0, n - at) : nullptr;
    if (!end) return 0;
    at = static_cast<size_t>(static_cast<const uint8_t*>(end) - p) + 1;
  }
  if (flags & kHcrc) {
    // The low half of the CRC-32 of the header before it.
    if (at > n || n - at < 2 || (bio_crc32_add(0, p, at) & 0xFFFF) != (p[at] | unsigned{p[at + 1]} << 8)) return 0;
    at += 2;
  }
  return at <= n ? at : 0;
}

// A gzip file of n stored bytes inflated into g_plain. The trailer's length
// sizes the block once: bounded, and held against what the data inflate to,
// so a trailer that lies either way refuses the file as damaged. The
// inflated length, or 0 with a refusal.
size_t Inflate(const uint8_t* stored, size_t n) {
  const size_t head = GzipHeader(stored, n);
  // An empty stream takes 2 bytes, the trailer 8.
  if (!head || n - head < 2 + 8) return ls_Refuse("file", "damaged: no whole gzip header and trailer");
  const uint32_t stated = GetLE32(stored + n - 4);
  if (stated > kMaxFile) return ls_Refuse("file", "larger than %u bytes", static_cast<unsigned>(kMaxFile));
  // Deflate packs at most 1032 bytes into one.
  if (stated / 1032 > n)
    return ls_Refuse("file", "damaged: %u bytes stated for %u stored", stated, static_cast<unsigned>(n));
  // One byte more than stated: a file that inflates to more fills it.
  const size_t room = size_t{stated} + 1;
  uint8_t* out = Reserve(g_plain, room, 0);
  if (!out) return ls_Refuse("file", "no memory for %u bytes", stated);
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return ls_Refuse("file", "no inflater");
  zs.next_in = const_cast<uint8_t*>(stored + head);
  zs.avail_in = static_cast<uInt>(n - head - 8);
  zs.next_out = out;
  // In steps of a few hundred KB, each summed while it is still in the cache.
  uint32_t crc = 0;
  int r = Z_OK;
  while (r == Z_OK && zs.total_out < room) {
    uint8_t* step = zs.next_out;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(room - zs.total_out, kInflateStep));
    r = inflate(&zs, Z_NO_FLUSH);
    crc = bio_crc32_add(crc, step, static_cast<size_t>(zs.next_out - step));
  }
  const size_t made = zs.total_out, left = zs.avail_in;
  char why[80];
  std::snprintf(why, sizeof why, "%s", zs.msg ? zs.msg : "");
  inflateEnd(&zs);
  if (made > stated) return ls_Refuse("file", "damaged: inflates to more than the %u bytes stated", stated);
  if (r == Z_STREAM_END) {
    // The stream ends just before the trailer, which holds its check sum.
    if (left) return ls_Refuse("file", "damaged: bytes between the compressed data and the trailer");
    if (made != stated) return ls_Refuse("file", "damaged: inflates to %u bytes, not the %u stated",
                                         static_cast<unsigned>(made), stated);
    if (crc != GetLE32(stored + n - 8)) return ls_Refuse("file", "damaged: wrong check sum");
    if (!made) return ls_Refuse("file", "empty");
    return made;
  }
  if (r == Z_DATA_ERROR) return ls_Refuse("file", "damaged: %s", why[0] ? why : "bad data");
  if (r == Z_MEM_ERROR) return ls_Refuse("file", "no memory to inflate");
  return ls_Refuse("file", "damaged: cut short");
}

// The whole file, inflated when it is a gzip file, with a spare byte behind
// its end; null with a refusal.
uint8_t* ReadWhole(const char* path, size_t* length) {
  const size_t n = ReadStored(path);
  if (!n) return nullptr;
  const uint8_t* stored = g_stored.bytes.get();
  if (n >= 2 && stored[0] == 0x1F && stored[1] == 0x8B) {
    *length = Inflate(stored, n);
    return *length ? g_plain.bytes.get() : nullptr;
  }
  // Stored plain: the bytes are the file.
  if (!Reserve(g_stored, n + 1, n)) {
    ls_Refuse("file", "no memory for %s", path);
    return nullptr;
  }
  *length = n;
  return g_stored.bytes.get();
}

// Section indexes of ls_SectionWriters, in file order.
enum {
  kHeader, kGlobal, kObjects, kBuildings, kDynasties, kPersons, kTowns, kOffices, kScene, kLaws, kFavour,
  kTownSim, kAvatars, kActivities, kCutscenes, kHistory, kCommands, kWeather, kCharacters, kMissions, kHotkeys,
  kSections
};
static_assert(kSections == std::size(ls_SectionWriters), "one index a section writer");
static_assert(kSections <= std::size(ls_SectionMap{}.begin), "the map holds every section");

// One pass over the file's sections; the header read into *h. With ls_Map
// set, each section's place goes into it.
int ReadSections(uint8_t* data, size_t length, ls_Header* h) {
  t_vfs_file* f = ls_OpenMemory(data, length);
  if (!f) return ls_Refuse("file", "no memory file");
  if (ls_Map) {
    std::fill(std::begin(ls_Map->begin), std::end(ls_Map->begin), -1L);
    std::fill(std::begin(ls_Map->end), std::end(ls_Map->end), -1L);
    ls_Map->own.clear();
  }
  int ok = 1;
  // Reads section i while the pass is good.
  auto read = [&](int i, auto&& reader) {
    if (!ok) return;
    const long at = vfs_ftell(f);
    ok = reader();
    if (ls_Map) {
      ls_Map->begin[i] = at;
      ls_Map->end[i] = vfs_ftell(f);
    }
  };
  read(kHeader, [&] { return ls_ReadHeader(f, h); });
  const bool core = ok && (h->flags & LS_FLAG_CORE);
  read(kGlobal, [&] { return ls_ReadGlobal(f, !core); });
  read(kObjects, [&] { return ls_LoadObjekte(f); });
  read(kBuildings, [&] { return ls_LoadGebaeude(f); });
  read(kDynasties, [&] { return ls_LoadDynastien(f); });
  read(kPersons, [&] { return ls_LoadSpieler(f); });
  read(kTowns, [&] { return ls_LoadStaedte(f); });
  auto offices = [&] { return amt_fio_LoadAemter(f) ? 1 : ls_Refuse("offices", "unreadable"); };
  if (ls_Version >= 65605) read(kOffices, offices);
  read(kScene, [&] { return ls_LoadScene(f); });
  if (ok && !core) {
    if (ls_Version < 65605) read(kOffices, offices);
    read(kLaws, [&] { return ls_LoadGesetze(f); });
    read(kFavour, [&] { return ls_LoadGunst(f); });
    read(kTownSim, [&] { return ls_LoadStadtSim(f); });
    if (ls_Version >= 65578)
      read(kAvatars, [&] { return av_fio_LoadAvatare(f) ? 1 : ls_Refuse("avatars", "unreadable"); });
    read(kActivities, [&] { return ls_LoadHandlungen(f); });
    read(kCutscenes, [&] { return ls_LoadCutscenes(f); });
    read(kHistory, [&] { return ls_LoadHistorie(f); });
    read(kCommands, [&] { return ls_LoadCommands(f); });
    // This machine's queues, its requests and their answers.
    if (ok && ls_Map) ls_MarkOwn(f, ls_Map->end[kCommands] - ls_Map->begin[kCommands]);
    if (ls_Version >= 65582) read(kWeather, [&] { return ls_LoadWetter(f); });
    if (ok && !ls_Checking) ok = ls_ID2Ptr();
    if (ok && !ls_Checking && ls_Town.Prepared) ls_Town.Prepared();
    read(kCharacters, [&] { return ls_LoadCharacter(f); });
    // The whole section is this machine's.
    if (ok && ls_Map) ls_MarkOwn(f, ls_Map->end[kCharacters] - ls_Map->begin[kCharacters]);
    if (ok && !ls_Checking) {
      ls_Sonder[0] = gm_GetSpielerByID(ls_SonderIds[0]);
      ls_Sonder[1] = gm_GetSpielerByID(ls_SonderIds[1]);
    }
    read(kMissions, [&] { return ls_LoadMissions(f); });
    if (ls_Version >= 65577) read(kHotkeys, [&] { return ls_LoadGebHotkeys(f); });
    // The local player's keys.
    if (ok && ls_Map && ls_Map->begin[kHotkeys] >= 0) ls_MarkOwn(f, ls_Map->end[kHotkeys] - ls_Map->begin[kHotkeys]);
  }
  if (ok && !ls_WithinData(f)) ok = ls_Refuse("file", "cut short");
  vfs_fclose(f);
  ls_MemoryLength = -1;
  return ok;
}

// The load of a file's plain bytes (data[length] is a spare byte).
int LoadData(uint8_t* data, size_t length) {
  const int32_t version_before = ls_Version;
  ls_Header h;

  // Check pass: nothing of the running game changes.
  IdClear();
  ls_Checking = 1;
  int ok = ReadSections(data, length, &h);
  ls_Checking = 0;
  IdClear();
  if (!ok) {
    ls_Version = version_before;
    if (!g_error[0]) ls_Refuse("file", "unreadable");
    char text[300];
    std::snprintf(text, sizeof text, "ls_LoadGame(): %s", g_error);
    err_Message(text);
    return 0;
  }

  // The file passed: clear the running game and read it for real. The
  // characters go before the scene whose objects they own is read anew.
  gm_ResetSpieler();
  if (ls_Chr.Reset) ls_Chr.Reset();
  if (ls_Cut.Reset) ls_Cut.Reset();
  gm_Stadtspieler = nullptr;
  if (ls_Town.FreeScenes) ls_Town.FreeScenes();
  ls_ResetCore();
  // A core file (a compiled city) starts a new game: the carried sections
  // get their defaults, not what the previous game left.
  ls_ResetFull();
  ok = ReadSections(data, length, &h);
  if (ok && (h.flags & LS_FLAG_CORE)) {
    ls_Sonder[0] = ls_Sonder[1] = nullptr;
    ok = ls_ID2Ptr();
    ls_Sonder[0] = ls_Sonder[1] = nullptr;
  }
  if (!ok) {
    if (!g_error[0]) ls_Refuse("file", "unreadable");
    return 0;
  }
  if (!(h.flags & LS_FLAG_CORE)) gm_SetDifficulty(h.level);
  if (gm_Svc.sv_RebuildBanners) gm_Svc.sv_RebuildBanners();
  if (!(h.flags & LS_FLAG_CORE) && ls_Town.Shown) ls_Town.Shown();
  ls_LastHeader = h;
  std::memcpy(ls_SaveName, h.name, sizeof ls_SaveName);
  g_error[0] = 0;
  return 1;
}

}  // namespace

int ls_LoadGame(const char* path) {
  g_error[0] = 0;
  if (!path) return ls_Refuse("file", "no file name");
  size_t length = 0;
  uint8_t* data = ReadWhole(path, &length);
  return data ? LoadData(data, length) : 0;
}

int ls_LoadGameBytes(const uint8_t* bytes, size_t size) {
  g_error[0] = 0;
  if (!bytes || size == 0) return ls_Refuse("file", "empty");
  if (size > kMaxFile) return ls_Refuse("file", "larger than %u bytes", static_cast<unsigned>(kMaxFile));
  uint8_t* data = Reserve(g_plain, size + 1, 0);
  if (!data) return ls_Refuse("file", "no memory for %u bytes", static_cast<unsigned>(size));
  std::memmove(data, bytes, size);
  return LoadData(data, size);
}

int ls_ReadFileBytes(const char* path, std::vector<uint8_t>& out) {
  g_error[0] = 0;
  out.clear();
  if (!path) return ls_Refuse("file", "no file name");
  size_t length = 0;
  const uint8_t* data = ReadWhole(path, &length);
  if (!data) return 0;
  out.assign(data, data + length);
  return 1;
}

int ls_MapSections(const uint8_t* bytes, size_t size, ls_SectionMap* map) {
  g_error[0] = 0;
  if (!bytes || size == 0) return ls_Refuse("file", "empty");
  if (size > kMaxFile) return ls_Refuse("file", "larger than %u bytes", static_cast<unsigned>(kMaxFile));
  // The readers take a block with a spare byte behind the data.
  std::vector<uint8_t> data(size + 1);
  std::memcpy(data.data(), bytes, size);
  const int32_t version_before = ls_Version, town_person_before = ls_FileStadtspielerId;
  ls_Header h;
  IdClear();
  ls_Checking = 1;
  ls_Map = map;
  const int ok = ReadSections(data.data(), size, &h);
  ls_Map = nullptr;
  ls_Checking = 0;
  IdClear();
  ls_Version = version_before;
  ls_FileStadtspielerId = town_person_before;
  if (!ok && !g_error[0]) ls_Refuse("file", "unreadable");
  return ok;
}
