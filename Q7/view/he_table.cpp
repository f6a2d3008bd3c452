// The activity table the view works on, and an event bar without buttons.
#include "he_table.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "cm.h"
#include "gm.h"
#include "gm_services.h"
#include "sv.h"

namespace {

// A handle: table index in the low 10 bits, the entry's generation above
// (never 0), so that a freed activity's handle stays stale.
constexpr int kIndexBits = 10;
// The handle code masks with HE_MAX - 1, which picks out exactly the index bits only while the
// table size is 2 to the power of kIndexBits. Index 5 with generation 3 gives the handle 3 * 1024
// + 5 = 3077.
static_assert((1 << kIndexBits) == HE_MAX);

enum : int { kTextBlock = 1024 };
struct Entry {
  Handlung he;
  // Decides alone whether the slot is in use; the rest of a freed entry keeps its old values until
  // he_Create resets it.
  uint32_t generation;  // 0 free
  std::vector<char> text;  // a message activity's text block
};
Entry g_table[HE_MAX];
uint32_t g_next_generation = 1;
int32_t g_next_serial = 1;

// State of the one running search. Starting another replaces it, so two searches cannot be
// interleaved.
struct Search {
  int count = 0;
  he_Criterion crit[4] = {};
  int next = HE_MAX;  // index the next search step starts at
};
Search g_search;

gm_handle HandleAt(int index) {
  return (g_table[index].generation << kIndexBits) | static_cast<uint32_t>(index);
}

// Gives -1 for a negative id and for an id that no longer resolves to a person.
int PersonSlot(int32_t id) {
  const Spieler* p = id >= 0 ? gm_GetSpielerByID(id) : nullptr;
  return p ? p->slot : -1;
}

bool Matches(const Handlung& h, const he_Criterion& c) {
  switch (c.kind) {
    case HE_FF_TYPE: return h.type == c.value;
    // An activity without a person never matches here, while one whose person is gone matches the
    // value -1.
    case HE_FF_SLOT: return h.person_id >= 0 && PersonSlot(h.person_id) == c.value;
    case HE_FF_BUILDING: return h.geb_id == c.value;
    case HE_FF_PERSON: return h.person_id == c.value;
    default: return false;  // an unknown criterion matches nothing
  }
}

// Returns the first live entry from index on that meets all criteria; with no criteria each live
// entry matches. The resume point is an index, so the caller may free the found activity before
// asking for the next one.
gm_handle SearchFrom(int index) {
  for (int i = index; i < HE_MAX; ++i) {
    if (!g_table[i].generation) continue;
    bool all = true;
    for (int c = 0; c < g_search.count && all; ++c) all = Matches(g_table[i].he, g_search.crit[c]);
    if (all) {
      g_search.next = i + 1;
      return HandleAt(i);
    }
  }
  g_search.next = HE_MAX;
  return 0;
}

int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// gm_Svc entries.
gm_handle AllocFromInfo(const uint8_t* info) {
  // With a full table he_Create returns 0, which he_Get rejects, so the call ends with 0 before
  // anything is written.
  const gm_handle h = he_Create(info[4], Get32(info + 8));
  Handlung* he = he_Get(h);
  if (!he) return 0;
  he->person2_id = Get32(info + 12);
  std::memcpy(&he->start, info + 40, sizeof he->start);
  he->flags = info[54];
  for (int i = 0; i < 3; ++i) he->params[i] = Get32(info + 88 + 4 * i);
  // A patrol's members come in the record's follower slots.
  if (he->type == HE_STREIFE)
    for (int i = 0; i < HE_PATROL_MEMBERS; ++i) he->member[i] = Get32(info + CM_HI_FOLGER + 4 * i);
  return h;
}

// The next activity created gets exactly this serial, and counting goes on from there.
void SetIdCounter(int32_t next) { g_next_serial = next; }

gm_handle FindById(int32_t serial) {
  for (int i = 0; i < HE_MAX; ++i)
    if (g_table[i].generation && g_table[i].he.serial == serial) return HandleAt(i);
  return 0;
}

int32_t GetFlags(gm_handle h) {
  const Handlung* he = he_Get(h);
  return he ? he->flags : -1;
}

// The old text goes first, so a null block or a length of 0 or less just empties it. At most 1024
// bytes are kept: of 1500 the first 1024. No terminator is added.
void SetMessageText(gm_handle h, const char* block, int length) {
  if (!he_Get(h)) return;
  std::vector<char>& t = g_table[h & (HE_MAX - 1)].text;
  t.clear();
  if (!block || length <= 0) return;
  t.assign(block, block + (length < kTextBlock ? length : kTextBlock));
}

int32_t GetZiel(gm_handle h) {
  const Handlung* he = he_Get(h);
  return he ? he->person2_id : -1;
}

// Fills out in table order and stops at max, so a result equal to max may mean that further
// matches were left out. Only the first end time is passed on.
int GetHandlungen(int type, gm_HandlungRef* out, int max) {
  int n = 0;
  for (int i = 0; i < HE_MAX && n < max; ++i) {
    if (!g_table[i].generation || g_table[i].he.type != type) continue;
    const Handlung& he = g_table[i].he;
    gm_HandlungRef& r = out[n++];
    r = {};
    r.handle = HandleAt(i);
    r.type = he.type;
    r.slot = PersonSlot(he.person_id);
    r.geb_id = he.geb_id;
    r.raum_id = he.raum_id;
    r.prot = he.prot;
    r.borrower_id = he.person2_id;
    r.start = he.start;
    r.ende = he.ende[0];
  }
  return n;
}

// A person's activities end with it: those it owns are freed.
void CancelHandlungen(Spieler* p) {
  if (!p) return;
  // Freeing only zeroes the generation and clears the text; no entry moves, so the loop can go on
  // by index.
  for (int i = 0; i < HE_MAX; ++i)
    if (g_table[i].generation && g_table[i].he.person_id == p->id) he_FreeHandlung(HandleAt(i));
}

// Activities of the person's slot whose owner is gone end.
void CheckPersonHandlungen(Spieler* p) {
  // p only gates the sweep, which covers the whole table whichever person is passed. Activities
  // with a negative person id stay.
  if (!p) return;
  for (int i = 0; i < HE_MAX; ++i) {
    if (!g_table[i].generation) continue;
    const int32_t id = g_table[i].he.person_id;
    if (id >= 0 && !gm_GetSpielerByID(id)) he_FreeHandlung(HandleAt(i));
  }
}

// Names of the types the view names; the others read "HE_<type>".
const char* TypeName(uint8_t type) {
  static const struct {
    uint8_t type;
    const char* name;
  } kNames[] = {{HE_ABBAU, "HE_ABBAU"}, {HE_PRODUKTION, "HE_PRODUKTION"},
                {HE_VORKOMMEN_SUCHEN, "HE_VORKOMMEN_SUCHEN"}, {HE_NEUE_VORKOMMEN_SUCHEN, "HE_NEUE_VORKOMMEN_SUCHEN"},
                {HE_MESSAGEBOX, "HE_MESSAGEBOX"}, {HE_KRAEUTER_SAMMELN, "HE_KRAEUTER_SAMMELN"},
                {HE_GETIER_FANGEN, "HE_GETIER_FANGEN"}, {HE_SPIELER_TRAINIEREN, "HE_SPIELER_TRAINIEREN"},
                {HE_GEB_VERKAUFEN, "HE_GEB_VERKAUFEN"}, {HE_MEISTER_BESTANDEN, "HE_MEISTER_BESTANDEN"},
                {HE_ERNTEN, "HE_ERNTEN"}, {HE_ENTFUEHREN, "HE_ENTFUEHREN"}, {HE_GEB_SPIONAGE, "HE_GEB_SPIONAGE"},
                {HE_STREIFE, "HE_STREIFE"}, {HE_UEBERFALL, "HE_UEBERFALL"}, {HE_ANGRIFF, "HE_ANGRIFF"},
                {HE_MISSION_SUPERVISOR, "HE_MISSION_SUPERVISOR"}, {HE_SCHUTZGELD, "HE_SCHUTZGELD"},
                {HE_HEILEN, "HE_HEILEN"}, {HE_KILL_PLAYER, "HE_KILL_PLAYER"}};
  for (const auto& n : kNames)
    if (n.type == type) return n.name;
  return nullptr;
}

// Type 29's payload (from offset 16): serial, wake, start and end times,
// the state byte (255: the activity ends) and the type name; the state area
// is not kept here (zeros).
enum : int { kPayWake = 4, kPayStart = 18, kPayEnde = 32, kPayState = 46, kPayName = 47, kPayBytes = 79 };
enum : uint8_t { kStateEnd = 255 };

// Writes kPayBytes bytes to payload and 160 to area, so both buffers must hold that much. The
// activity itself stays unchanged: state comes from the caller, and a null wake means the stored
// wake time is sent.
int GetSetHE(gm_handle h, uint8_t state, const GameTime* wake, uint8_t* payload, uint8_t* area) {
  const Handlung* he = he_Get(h);
  if (!he || !payload || !area) return 0;
  std::memset(payload, 0, kPayBytes);
  std::memset(area, 0, 160);
  std::memcpy(payload, &he->serial, 4);
  std::memcpy(payload + kPayWake, wake ? wake : &he->wake, sizeof(GameTime));
  std::memcpy(payload + kPayStart, &he->start, sizeof(GameTime));
  std::memcpy(payload + kPayEnde, &he->ende[0], sizeof(GameTime));
  payload[kPayState] = state;
  char* name = reinterpret_cast<char*>(payload + kPayName);
  if (const char* n = TypeName(he->type))
    std::snprintf(name, 32, "%s", n);
  else
    std::snprintf(name, 32, "HE_%d", he->type);
  return 1;
}

int SetSetHE(gm_handle h, const uint8_t* payload, const uint8_t*) {
  Handlung* he = he_Get(h);
  if (!he || !payload) return 0;
  // The end state frees the activity at once and the times in the payload are ignored. The serial
  // and the name are not read in either case; h alone selects the activity.
  if (payload[kPayState] == kStateEnd) {
    he_FreeHandlung(h);
    return 1;
  }
  std::memcpy(&he->wake, payload + kPayWake, sizeof(GameTime));
  std::memcpy(&he->start, payload + kPayStart, sizeof(GameTime));
  std::memcpy(&he->ende[0], payload + kPayEnde, sizeof(GameTime));
  he->state = payload[kPayState];
  return 1;
}

}  // namespace

// Takes the lowest free slot and returns 0 when there is none. Ids start at -1 rather than the 0
// left by the reset, because 0 counts as a valid person id here.
gm_handle he_Create(uint8_t type, int32_t person_id) {
  for (int i = 0; i < HE_MAX; ++i) {
    if (g_table[i].generation) continue;
    Handlung& he = g_table[i].he;
    he = {};
    he.type = type;
    he.person_id = person_id;
    he.person2_id = he.geb_id = he.raum_id = he.ziel_geb_id = -1;
    for (int32_t& w : he.worker) w = -1;
    for (int32_t& m : he.member) m = -1;
    he.serial = g_next_serial++;
    g_table[i].generation = g_next_generation;
    // Generations run from 1 to 4194303, the most that fits in the 22 bits above the index, and
    // then start again at 1. 0 is skipped because it marks a free slot.
    g_next_generation = (g_next_generation % ((1u << (32 - kIndexBits)) - 1)) + 1;
    return HandleAt(i);
  }
  return 0;
}

Handlung* he_Get(gm_handle h) {
  const uint32_t index = h & (HE_MAX - 1);
  const uint32_t gen = h >> kIndexBits;
  // Generation 0 has to be refused separately: it would equal that of a free slot, and a handle
  // such as 0 would then open an unused entry.
  if (!gen || g_table[index].generation != gen) return nullptr;
  return &g_table[index].he;
}

gm_handle he_HandleOf(const Handlung* he) {
  if (!he) return 0;
  for (int i = 0; i < HE_MAX; ++i)
    if (&g_table[i].he == he) return g_table[i].generation ? HandleAt(i) : 0;
  return 0;
}

// The returned pointer refers to the table's own buffer and holds only until the text is set again
// or the activity is freed. Readers must go by length, as the block need not end in a zero byte.
const char* he_MessageText(gm_handle h, int* length) {
  const std::vector<char>* t = he_Get(h) ? &g_table[h & (HE_MAX - 1)].text : nullptr;
  if (length) *length = t ? static_cast<int>(t->size()) : 0;
  return t && !t->empty() ? t->data() : nullptr;
}

void he_FreeHandlung(gm_handle h) {
  if (!he_Get(h)) return;
  g_table[h & (HE_MAX - 1)].generation = 0;
  g_table[h & (HE_MAX - 1)].text.clear();
}

void he_FreeAllHandlungen(void) {
  for (Entry& e : g_table) {
    e.generation = 0;
    e.text.clear();
  }
  // The reset puts the resume index at HE_MAX, so he_fn_Handlung returns 0 until a new search is
  // started.
  g_search = {};
}

// Starts a search and returns its first match; he_fn_Handlung yields the following ones until 0.
// The count is limited to 0..4, the size of the criteria array, so any beyond the fourth are
// ignored.
gm_handle he_ff_Handlung(int count, const he_Criterion* criteria) {
  g_search = {};
  if (count < 0) count = 0;
  if (count > 4) count = 4;
  g_search.count = count;
  for (int i = 0; i < count; ++i) g_search.crit[i] = criteria[i];
  return SearchFrom(0);
}

gm_handle he_fn_Handlung(void) { return SearchFrom(g_search.next); }

void he_Init(void) { he_FreeAllHandlungen(); }
void he_StartSimPersonal(void) {}
void he_StartMarktSupervisor(void) {}
void he_StartNachtwaechter(void) {}

void he_InitEventLeiste(void) {}
void he_OpenEventLeiste(int) {}
void he_CloseEventLeiste(void) {}
void he_UpdateEventLeiste(void) {}
void he_ShowEventLeiste(int) {}

// No button is stored; the result depends only on flag 0x08 of the activity. A stale handle gives
// 1 as well.
int he_AddEventButton(gm_handle h, int, int, const char*, int) {
  const Handlung* he = he_Get(h);
  return he && (he->flags & 0x08) ? 2 : 1;
}
void he_RemoveEventButton(gm_handle) {}
void he_SelectEventButton(int) {}
int he_OpenEventEntry(void) { return -1; }

namespace {
// The sample data's work animations: the smiths (kind 18).
constexpr he_WorkAnimation kWorkAnimations[] = {
    {18, {"arbeiten/schmieden", "arbeiten/blasebalg"}},
};
}  // namespace

// The result points into the constant table, so the caller does not own it; kinds without an entry
// give null.
const he_WorkAnimation* he_GetWorkAnimation(int building_kind) {
  for (const he_WorkAnimation& w : kWorkAnimations)
    if (w.building_kind == building_kind) return &w;
  return nullptr;
}

// Hooks the table into the game model, which calls it through these pointers. The table itself is
// not cleared here; he_Init does that.
void he_Install(void) {
  gm_Svc.he_CancelHandlungen = CancelHandlungen;
  gm_Svc.he_CheckPersonHandlungen = CheckPersonHandlungen;
  gm_Svc.he_GetHandlungFlags = GetFlags;
  gm_Svc.he_GetHandlungen = GetHandlungen;
  gm_Svc.he_GetHandlungZiel = GetZiel;
  gm_Svc.he_AllocHandlung = AllocFromInfo;
  gm_Svc.he_SetIdCounter = SetIdCounter;
  gm_Svc.he_FindHandlungById = FindById;
  gm_Svc.he_GetSetHE = GetSetHE;
  gm_Svc.he_SetMessageText = SetMessageText;
  gm_Svc.he_SetSetHE = SetSetHE;
  sv_Hooks.update_event_bar = he_UpdateEventLeiste;
}
