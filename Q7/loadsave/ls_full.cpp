// The sections of a full save after the town scene: laws and crimes, favour,
// town simulation, activities, cutscenes, history, the command system,
// weather, characters, missions and building bookmarks. Sections whose
// modules are not built yet are carried: checked, kept as read and written
// back unchanged. Every reader checks what it reads before it stores
// anything and stores nothing while ls_Checking is set.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cm.h"
#include "gm.h"
#include "ls_intern.h"
#include "sim.h"

namespace {

// ---- sizes of the records on disk -----------------------------------------
enum : int {
  kLaws = 26,
  kCrimes = 512,
  kCrimesOld = 128,  // files up to 65600 hold exactly this many
  kEvidence = 2048,
  kEvidenceOld = 512,
  kCrimeBytes = 41,
  kStadtSimBytes = LS_STADTSIM_BYTES,
  kHandlungen = 1024,
  kHandlungData = 160,
  kHandlungHead = 142,     // kind .. eight ints
  kHandlungHeadOld = 110,  // without the eight ints (below 65583)
  kHandlungText = 1024,
  kMessages = 256,
  kMessageBytes = 159,
  kApEvents = 256,
  kApEventBytes = 77,
  kCutscenes = 96,
  kCutsceneBytes = 246,
  kCutsceneMembers = 16,
  kCutsceneTypes = 12,
  kHistorieBytes = 201,
  kWetterBytes = 388,
  kCharacters = 768,
  kCharacterBytes = 319,     // with the animation name
  kCharacterBytesOld = 255,  // below 65607
  kActions = 2000,
  kActionBytes = 242,
  kMissionSlots = 128,
  kMissionSlotBytes = 28,
  kMissionTypes = 48,
  kHotkeys = 11,
  kHotkeyBytes = 9,
};

// The records on disk, field by field.
static_assert(kCrimeBytes == 4 + 14 + 4 + 4 + 2 + 1 + 4 + 4 + 4);
static_assert(kStadtSimBytes == 40 + 4 + 14 + 4 + 4 + 36 + 16 * 5 * 4 + 5 * 17 * 4 + 64 * (2 + 2 + 1 + 4));
static_assert(kHandlungHead == 1 + 4 + 2 + 4 + 4 + 48 + 3 * 14 + 4 + 1 + 32 && kHandlungHeadOld == kHandlungHead - 32);
static_assert(kMessageBytes == 4 + 1 + 3 * 4 + 14 + 128 && kApEventBytes == 1 + 4 + 2 * 4 + 64);
static_assert((int)kCutsceneBytes == (int)LS_CUTSCENE_BYTES && (int)kCutscenes == (int)LS_CUTSCENES);
static_assert(kCutsceneBytes == 4 + 1 + 4 + 1 + 1 + kCutsceneMembers * 4 + 1 + 152 + 14 + 4);
static_assert(kHistorieBytes == 1 + 4 + 4 + 16 + 4 * (4 + 8 * (4 + 1)) && kWetterBytes == 4 + 24 * 4 * 4);
static_assert(kCharacterBytes == 4 + 32 + 4 + 4 + 2 + 48 + 64 + 16 + 12 + 1 + 4 + 64 + 64 &&
              kCharacterBytesOld == kCharacterBytes - 64);
static_assert(kActionBytes == 1 + 4 + 4 + 32 + 32 + 160 + 1 + 4 + 4);
static_assert(1 + kMissionSlots * kMissionSlotBytes == 3585 && kMissionSlotBytes == 1 + 4 + 14 + 4 + 4 + 1);
static_assert(kHotkeyBytes == 1 + 4 + 4);
static_assert(sizeof(cm_Command) == 153 && sizeof(cm_StatusEntry) == 10);

struct Handlung {
  uint8_t head[kHandlungHead];
  std::vector<uint8_t> text;
  uint8_t data[kHandlungData];
};

struct Character {
  uint8_t rec[kCharacterBytes];
};
static_assert(sizeof(Character) == kCharacterBytes, "a list of records is one block");

// The laws' values of a new program run.
ls_Laws g_laws = {{2, 0, 0, 0, 0, 2, 2, 2, 10, 10, 8, 8, 16, 16, 2, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}, 0};
std::vector<uint8_t> g_crimes;    // kCrimeBytes each
std::vector<int32_t> g_evidence;  // pairs
std::vector<Handlung> g_handlungen;
std::vector<uint8_t> g_messages;  // kMessageBytes each
std::vector<uint8_t> g_apevents;  // kApEventBytes each
std::vector<uint8_t> g_cutscenes;  // kCutsceneBytes each
uint8_t g_historie[kHistorieBytes];
uint8_t g_wetter[kWetterBytes];
std::vector<Character> g_chr_persons;
std::vector<Character> g_chr_carts;
std::vector<uint8_t> g_actions(kActions * kActionBytes);
uint8_t g_missions[kMissionSlots * kMissionSlotBytes];
uint8_t g_hotkeys[kHotkeys * kHotkeyBytes];

// ---- reading and writing helpers ------------------------------------------
int Rd(void* dst, size_t n, t_vfs_file* f) { return n == 0 || ls_Read(dst, n, 1, f); }
int Wr(const void* src, size_t n, t_vfs_file* f) { return n == 0 || ls_Write(src, n, 1, f); }
int RdInt(int32_t* v, t_vfs_file* f) { return Rd(v, 4, f); }
int WrInt(int32_t v, t_vfs_file* f) { return Wr(&v, 4, f); }

int Short(const char* section) { return ls_Refuse(section, "the file ends inside the section"); }

int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// A fixed text field holds its terminator.
bool Terminated(const uint8_t* p, size_t n) { return std::memchr(p, 0, n) != nullptr; }

// A slot's key at the game start: F1 .. F10, then F11.
uint8_t StartKey(int slot) { return static_cast<uint8_t>(slot < 10 ? 59 + slot : 87); }

void DefaultHotkeys() {
  std::memset(g_hotkeys, 0, sizeof g_hotkeys);
  for (int i = 0; i < kHotkeys; ++i) {
    g_hotkeys[i * kHotkeyBytes] = StartKey(i);
    Put32(g_hotkeys + i * kHotkeyBytes + 1, -1);
    Put32(g_hotkeys + i * kHotkeyBytes + 5, -1);
  }
}
[[maybe_unused]] const bool g_hotkeys_set = (DefaultHotkeys(), true);

}  // namespace

// ---- carried state ---------------------------------------------------------

ls_Laws* ls_GetLaws(void) { return &g_laws; }
int ls_CrimeCount(void) { return (int)(g_crimes.size() / kCrimeBytes); }
const uint8_t* ls_GetCrime(int i) {
  return i >= 0 && i < ls_CrimeCount() ? g_crimes.data() + (size_t)i * kCrimeBytes : nullptr;
}
int ls_EvidenceCount(void) { return (int)(g_evidence.size() / 2); }
const int32_t* ls_GetEvidence(int i) {
  return i >= 0 && i < ls_EvidenceCount() ? g_evidence.data() + (size_t)i * 2 : nullptr;
}
uint8_t* ls_GetWetter(void) { return g_wetter; }
uint8_t* ls_GetMissionSlots(void) { return g_missions; }
uint8_t* ls_GetGebHotkeys(void) { return g_hotkeys; }

void ls_ResetFull(void) {
  g_crimes.clear();
  g_evidence.clear();
  g_laws.crime_counter = 0;
  sim_InitStadt();
  g_handlungen.clear();
  g_messages.clear();
  g_apevents.clear();
  g_cutscenes.clear();
  std::memset(g_historie, 0, sizeof g_historie);
  std::memset(g_wetter, 0, sizeof g_wetter);
  g_chr_persons.clear();
  g_chr_carts.clear();
  g_actions.assign((size_t)kActions * kActionBytes, 0);
  std::memset(g_missions, 0, sizeof g_missions);
  DefaultHotkeys();
}

// ---- 8: laws, crimes and evidence ------------------------------------------

int ls_SaveGesetze(t_vfs_file* f) {
  if (!WrInt(kLaws, f) || !Wr(g_laws.value, sizeof g_laws.value, f) || !WrInt(g_laws.crime_counter, f)) return 0;
  if (!WrInt(ls_CrimeCount(), f) || !WrInt(ls_EvidenceCount(), f)) return 0;
  return Wr(g_crimes.data(), g_crimes.size(), f) && Wr(g_evidence.data(), g_evidence.size() * 4, f);
}

int ls_LoadGesetze(t_vfs_file* f) {
  static const char* kSec = "laws";
  int32_t n, laws[kLaws], counter;
  if (!RdInt(&n, f)) return Short(kSec);
  if (n != kLaws) return ls_Refuse(kSec, "%d laws instead of 26", n);
  if (!Rd(laws, sizeof laws, f) || !RdInt(&counter, f)) return Short(kSec);
  for (int i = 0; i < kLaws; ++i) {
    int32_t law[9] = {};  // the law's range: its second and third ints
    sim_GetGesetz(i, law);
    if (laws[i] < law[1] || laws[i] > law[2]) return ls_Refuse(kSec, "law %d has the value %d", i, laws[i]);
  }
  // Files up to 65600 hold every slot of the old tables, used or not.
  int32_t c = kCrimesOld, e = kEvidenceOld;
  const bool counted = ls_Version > 65600;
  if (counted) {
    if (!RdInt(&c, f) || !RdInt(&e, f)) return Short(kSec);
    if (c < 0 || c > kCrimes) return ls_Refuse(kSec, "%d crimes", c);
    if (e < 0 || e > kEvidence) return ls_Refuse(kSec, "%d evidence entries", e);
  }
  std::vector<uint8_t> crimes((size_t)c * kCrimeBytes);
  std::vector<int32_t> evidence((size_t)e * 2);
  if (!Rd(crimes.data(), crimes.size(), f) || !Rd(evidence.data(), evidence.size() * 4, f)) return Short(kSec);
  for (int32_t i = 0; i < c; ++i) {
    const uint8_t* r = crimes.data() + (size_t)i * kCrimeBytes;
    if (Get32(r) != -1 && r[28] >= kLaws) return ls_Refuse(kSec, "crime %d breaks law %d", i, r[28]);
  }
  if (ls_Checking) return 1;
  // Only used records are kept, in table order.
  g_crimes.clear();
  for (int32_t i = 0; i < c; ++i) {
    const uint8_t* r = crimes.data() + (size_t)i * kCrimeBytes;
    if (counted || Get32(r) != -1) g_crimes.insert(g_crimes.end(), r, r + kCrimeBytes);
  }
  g_evidence.clear();
  for (int32_t i = 0; i < e; ++i) {
    const int32_t* p = evidence.data() + (size_t)i * 2;
    if (counted || (p[0] != -1 && p[1] != -1)) g_evidence.insert(g_evidence.end(), p, p + 2);
  }
  std::memcpy(g_laws.value, laws, sizeof laws);
  g_laws.crime_counter = counter;
  return 1;
}

// ---- 9: favour -------------------------------------------------------------

int ls_SaveGunst(t_vfs_file* f) { return Wr(gm_Gunst, sizeof gm_Gunst, f) && Wr(gm_Gunst2, sizeof gm_Gunst2, f); }

int ls_LoadGunst(t_vfs_file* f) {
  // Older files hold fewer persons: 256 below 65594, 512 up to 65601, and no
  // second matrix below 65590.
  const int n = ls_Version < 65594 ? 256 : ls_Version < 65602 ? 512 : GM_MAX_SPIELER;
  const int matrices = ls_Version < 65590 ? 1 : 2;
  std::vector<uint8_t> spare;
  const uint8_t* m = ls_Span(f, (size_t)matrices * n * n, spare);
  if (!m) return Short("favour");
  if (ls_Checking) return 1;
  if (n == GM_MAX_SPIELER) {
    std::memcpy(gm_Gunst, m, sizeof gm_Gunst);
    if (matrices == 2) std::memcpy(gm_Gunst2, m + sizeof gm_Gunst, sizeof gm_Gunst2);
    else std::memset(gm_Gunst2, 0, sizeof gm_Gunst2);
    return 1;
  }
  std::memset(gm_Gunst, 0, sizeof gm_Gunst);
  std::memset(gm_Gunst2, 0, sizeof gm_Gunst2);
  for (int k = 0; k < matrices; ++k) {
    int8_t(*dst)[GM_MAX_SPIELER] = k == 0 ? gm_Gunst : gm_Gunst2;
    for (int r = 0; r < n; ++r) std::memcpy(dst[r], m + ((size_t)k * n + r) * n, (size_t)n);
  }
  return 1;
}

// ---- 10: town simulation ---------------------------------------------------

namespace {

// The saved part of the town simulation, field by field, in both directions.
template <class Bytes, class Field>
void StadtSimFields(Bytes* b, Field&& field) {
  sim_StadtSim& s = *b;
  field(&s.statistik.gesetze, 4), field(&s.statistik.arbeitslos, 4), field(&s.statistik.kriminal, 4);
  field(&s.statistik.obdachlos, 4), field(&s.statistik.buerger, 4), field(&s.statistik.moeglich, 4);
  field(&s.statistik.einwohner, 4), field(&s.statistik.arbeiter, 4), field(&s.statistik.wohnplaetze, 4);
  field(&s.statistik.stimmung, 4);
  field(&s.aenderung, 4);
  field(&s.letzter.round, 4), field(&s.letzter.hour, 2), field(&s.letzter.minute, 4), field(&s.letzter.second, 4);
  field(&s.einwohner, 4), field(&s.moeglich, 4);
  sim_EventGenerator& g = s.generator;
  field(&g.enabled, 4), field(&g.anzahl, 4), field(&g.runde, 4), field(&g.basis, 4), field(&g.zufall, 4);
  field(&g.akku, 4), field(&g.schwelle, 4), field(&g.laeuft, 4), field(&g.modus, 4);
  for (sim_HistoryEntry& e : s.history)
    field(&e.arbeitslos, 4), field(&e.kriminal, 4), field(&e.obdachlos, 4), field(&e.stimmung, 4),
        field(&e.einwohner, 4);
  for (auto& kind : s.steuer_history)
    for (int32_t& v : kind) field(&v, 4);
  for (auto& row : s.district)
    for (sim_District& d : row) field(&d.umfeld_krimi, 2), field(&d.krimi, 2), field(&d.gebaeude, 1), field(&d.wert, 4);
}

bool Finite(float v) { return std::isfinite(v); }

// Why the state cannot run; null when it can.
const char* StadtSimFehler(const sim_StadtSim& s) {
  const sim_EventGenerator& g = s.generator;
  if (g.enabled < -1 || g.enabled > 1) return "event generator enabled value out of range";
  if (g.laeuft < SIM_EVT_NONE || g.laeuft > SIM_EVT_STURM) return "running event kind out of range";
  const sim_StadtStatistik& t = s.statistik;
  const float floats[] = {t.gesetze, t.arbeitslos, t.kriminal, t.obdachlos, t.moeglich, t.einwohner, t.stimmung,
                          s.aenderung, s.einwohner, s.moeglich, g.basis, g.zufall, g.akku, g.schwelle};
  for (float v : floats)
    if (!Finite(v)) return "value not finite";
  for (const sim_HistoryEntry& e : s.history)
    if (!Finite(e.arbeitslos) || !Finite(e.kriminal) || !Finite(e.obdachlos) || !Finite(e.stimmung))
      return "history value not finite";
  return nullptr;
}

}  // namespace

void ls_PackStadtSim(uint8_t out[LS_STADTSIM_BYTES]) {
  size_t at = 0;
  StadtSimFields(sim_GetStadtSim(), [&](const void* v, size_t n) {
    std::memcpy(out + at, v, n);
    at += n;
  });
}

int ls_SaveStadtSim(t_vfs_file* f) {
  uint8_t b[kStadtSimBytes];
  ls_PackStadtSim(b);
  return Wr(b, sizeof b, f);
}

int ls_LoadStadtSim(t_vfs_file* f) {
  static const char* kSec = "town simulation";
  uint8_t b[kStadtSimBytes];
  if (!Rd(b, sizeof b, f)) return Short(kSec);
  auto read = [&](sim_StadtSim* s) {
    size_t at = 0;
    StadtSimFields(s, [&](void* v, size_t n) {
      std::memcpy(v, b + at, n);
      at += n;
    });
  };
  sim_StadtSim copy{};
  read(&copy);
  if (const char* why = StadtSimFehler(copy)) return ls_Refuse(kSec, "%s", why);
  if (ls_Checking) return 1;
  // What is worked out again (capacities, town averages) starts from the
  // reset town, the same on every machine that loads the file.
  sim_InitStadt();
  read(sim_GetStadtSim());
  return 1;
}

// ---- 12: activities, stored messages, ApEvents -----------------------------

int ls_SaveHandlungen(t_vfs_file* f) {
  if (!WrInt((int32_t)g_handlungen.size(), f) || !WrInt(kHandlungData, f)) return 0;
  for (const Handlung& h : g_handlungen)
    if (!Wr(h.head, sizeof h.head, f) || !WrInt((int32_t)h.text.size(), f) || !Wr(h.text.data(), h.text.size(), f) ||
        !Wr(h.data, sizeof h.data, f))
      return 0;
  if (!WrInt((int32_t)(g_messages.size() / kMessageBytes), f) || !Wr(g_messages.data(), g_messages.size(), f))
    return 0;
  return WrInt((int32_t)(g_apevents.size() / kApEventBytes), f) && Wr(g_apevents.data(), g_apevents.size(), f);
}

int ls_LoadHandlungen(t_vfs_file* f) {
  static const char* kSec = "activities";
  int32_t n, size;
  if (!RdInt(&n, f) || !RdInt(&size, f)) return Short(kSec);
  if (n < 0 || n > kHandlungen) return ls_Refuse(kSec, "%d activities", n);
  if (size != kHandlungData) return ls_Refuse(kSec, "data blocks of %d bytes", size);
  const int head = ls_Version < 65583 ? kHandlungHeadOld : kHandlungHead;
  std::vector<Handlung> list((size_t)n);
  for (Handlung& h : list) {
    std::memset(h.head, 0, sizeof h.head);
    int32_t len;
    if (!Rd(h.head, (size_t)head, f) || !RdInt(&len, f)) return Short(kSec);
    if (h.head[0] == 0) return ls_Refuse(kSec, "an activity without a kind");
    const uint16_t slot = Get16(h.head + 5);
    if (slot >= GM_MAX_SPIELER && slot != 0xFFFF) return ls_Refuse(kSec, "person slot %u", slot);
    // A text block holds at most 1024 bytes.
    if (len < 0 || len > kHandlungText) return ls_Refuse(kSec, "a text of %d bytes", len);
    h.text.resize((size_t)len);
    if (!Rd(h.text.data(), h.text.size(), f) || !Rd(h.data, sizeof h.data, f)) return Short(kSec);
  }
  int32_t nm, na;
  if (!RdInt(&nm, f)) return Short(kSec);
  if (nm < 0 || nm > kMessages) return ls_Refuse(kSec, "%d stored messages", nm);
  std::vector<uint8_t> msgs((size_t)nm * kMessageBytes);
  if (!Rd(msgs.data(), msgs.size(), f)) return Short(kSec);
  for (int32_t i = 0; i < nm; ++i)
    if (!Terminated(msgs.data() + (size_t)i * kMessageBytes + 31, 128))
      return ls_Refuse(kSec, "message %d has no end of text", i);
  if (!RdInt(&na, f)) return Short(kSec);
  if (na < 0 || na > kApEvents) return ls_Refuse(kSec, "%d ApEvents", na);
  std::vector<uint8_t> events((size_t)na * kApEventBytes);
  if (!Rd(events.data(), events.size(), f)) return Short(kSec);
  for (int32_t i = 0; i < na; ++i)
    if (!Terminated(events.data() + (size_t)i * kApEventBytes + 13, 64))
      return ls_Refuse(kSec, "ApEvent %d has no end of text", i);
  if (ls_Checking) return 1;
  // The activities' own restore steps (window records of kind 12, the
  // per-frame list) belong to their module; the records are kept as read.
  g_handlungen = std::move(list);
  g_messages = std::move(msgs);
  g_apevents = std::move(events);
  return 1;
}

// ---- 13: cutscene queue ----------------------------------------------------

ls_CutsceneServices ls_Cut;

int ls_SaveCutscenes(t_vfs_file* f) {
  if (ls_Cut.Save) {
    g_cutscenes.assign((size_t)kCutscenes * kCutsceneBytes, 0);
    g_cutscenes.resize((size_t)ls_Cut.Save(g_cutscenes.data()) * kCutsceneBytes);
  }
  return WrInt((int32_t)(g_cutscenes.size() / kCutsceneBytes), f) && Wr(g_cutscenes.data(), g_cutscenes.size(), f);
}

int ls_LoadCutscenes(t_vfs_file* f) {
  static const char* kSec = "cutscenes";
  int32_t n;
  if (!RdInt(&n, f)) return Short(kSec);
  if (n < 0 || n > kCutscenes) return ls_Refuse(kSec, "%d queue entries", n);
  std::vector<uint8_t> list((size_t)n * kCutsceneBytes);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* e = list.data() + (size_t)i * kCutsceneBytes;
    if (!Rd(e, 11, f)) return Short(kSec);  // id, type, place, flags, participant count
    if (Get32(e) == -1) return ls_Refuse(kSec, "entry %d is free", i);
    if (e[4] >= kCutsceneTypes) return ls_Refuse(kSec, "entry %d has type %d", i, e[4]);
    if (e[10] > kCutsceneMembers) return ls_Refuse(kSec, "entry %d has %d participants", i, e[10]);
    if (ls_Version < 65606) {
      // Older files give each participant 64 bytes; the id is the first four.
      uint8_t old[kCutsceneMembers * 64];
      if (!Rd(old, sizeof old, f)) return Short(kSec);
      for (int k = 0; k < kCutsceneMembers; ++k) std::memcpy(e + 11 + 4 * k, old + 64 * k, 4);
    } else if (!Rd(e + 11, 64, f)) {
      return Short(kSec);
    }
    if (!Rd(e + 75, 1 + 152, f)) return Short(kSec);
    if (ls_Version >= 65599) {
      if (!Rd(e + 228, 14, f)) return Short(kSec);
      GameTime t;
      std::memcpy(&t, e + 228, 14);
      if (t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 59)
        return ls_Refuse(kSec, "entry %d starts at %d:%d:%d", i, t.hour, t.minute, t.second);
    } else {
      GameTime t = gm_CurrentTime;
      gm_AddGameTime(&t, i + 1, 0, 0);
      std::memcpy(e + 228, &t, 14);
    }
    if (ls_Version >= 65600) {
      if (!Rd(e + 242, 4, f)) return Short(kSec);
    } else {
      Put32(e + 242, -1);
    }
  }
  if (ls_Checking) return 1;
  if (ls_Cut.Loaded) {
    // The queue takes the records; the carried copy goes.
    ls_Cut.Loaded(list.data(), n, ls_Global.cut_counter);
    g_cutscenes.clear();
    return 1;
  }
  g_cutscenes = std::move(list);
  return 1;
}

// ---- 14: town history ------------------------------------------------------

ls_HistoryServices ls_Historie;

int ls_SaveHistorie(t_vfs_file* f) {
  if (ls_Historie.Save) ls_Historie.Save(g_historie);
  return Wr(g_historie, sizeof g_historie, f);
}

int ls_LoadHistorie(t_vfs_file* f) {
  // The history module opens its text set again and turns the two offsets
  // back into cursors.
  uint8_t b[kHistorieBytes];
  if (!Rd(b, sizeof b, f)) return Short("history");
  if (ls_Checking) return 1;
  std::memcpy(g_historie, b, sizeof b);
  if (ls_Historie.Loaded) ls_Historie.Loaded(g_historie);
  return 1;
}

// ---- 15: command system ----------------------------------------------------

namespace {

// A status entry's result as written: ids for persons, buildings and
// objects, -1 for the handles of one run (kinds 4-8).
gm_handle ResultToId(const cm_StatusEntry& s) {
  switch (s.ResultKind) {
    // A freed slot keeps its old id, which the load would not find: such a
    // result goes out as none, as does a person the persons section leaves
    // out (id 0 or below).
    case 1:
      if (s.Result >= 1 && s.Result <= GM_MAX_SPIELER && ls_PersonSaved(gm_Spieler[s.Result - 1]))
        return (gm_handle)gm_Spieler[s.Result - 1].id;
      return (gm_handle)-1;
    case 2: {
      const GebaeudeINST* g = gm_Geb(s.Result);
      return g && g->prot ? (gm_handle)g->id : (gm_handle)-1;
    }
    case 3: {
      const ObjekteINST* o = gm_Obj(s.Result);
      return o && o->prot ? (gm_handle)o->id : (gm_handle)-1;
    }
    case 4: case 5: case 6: case 7: case 8:
      return (gm_handle)-1;
    default:  // none, and the cutscene entries, which are named by id
      return s.Result;
  }
}

gm_handle IdToResult(const cm_StatusEntry& s) {
  const int32_t id = (int32_t)s.Result;
  switch (s.ResultKind) {
    case 1: {
      const Spieler* p = id == -1 ? nullptr : gm_GetSpielerByID(id);
      return p ? (gm_handle)(p->slot + 1) : 0;
    }
    case 2:
      return id == -1 ? 0 : gm_GebHandle(gm_GetGebaeudeByID(id));
    case 3:
      return id == -1 ? 0 : gm_ObjHandle(gm_GetObjektByID(id));
    case 4: case 5: case 6: case 7: case 8:
      return 0;
    default:
      return s.Result;
  }
}

// A queue through records' links: starts at head, each record's Prev names
// the one before. Marks the members; false for a broken or looping chain.
bool WalkQueue(const cm_Command* recs, int size, int head, std::vector<uint8_t>& member, uint8_t mark) {
  int prev = -1;
  for (int i = head, n = 0; i >= 0; i = recs[i].Next, ++n) {
    if (i >= size || n >= size || member[i] || recs[i].Prev != prev) return false;
    member[i] = mark;
    prev = i;
  }
  return true;
}

}  // namespace

int ls_SaveCommands(t_vfs_file* f) {
  if (!Wr(cm_fio_Pool(), CM_POOL_SIZE * sizeof(cm_Command), f) || !WrInt(cm_fio_ExecHead(), f) || !WrInt(cm_fio_FreeHead(), f)) return 0;
  if (!Wr(cm_RequestRing, sizeof cm_RequestRing, f) || !WrInt(cm_fio_SendHead(), f) || !WrInt(cm_LastCount, f))
    return 0;
  std::vector<cm_StatusEntry> status(cm_StatusRing, cm_StatusRing + CM_RING_SIZE);
  for (cm_StatusEntry& s : status) s.Result = ResultToId(s);
  if (!Wr(status.data(), status.size() * sizeof(cm_StatusEntry), f)) return 0;
  int32_t first, end;
  cm_fio_GetGroup(&first, &end);
  return WrInt(first, f) && WrInt(end, f) && WrInt(cm_LastPerson, f) && WrInt(cm_LastBuilding, f) &&
         WrInt(cm_LastObject, f);
}

namespace {

const char* const kCommands = "commands";

// Records that name a predecessor; 0 when a link is out of range. In a
// well-linked table only the queue's records after its head do.
bool CountLinked(const cm_Command* recs, int size, int* linked) {
  int n = 0;
  for (int i = 0; i < size; ++i) {
    const int32_t prev = recs[i].Prev, next = recs[i].Next;
    if (prev < -1 || prev >= size || next < -1 || next >= size) return false;
    n += prev != -1;
  }
  *linked = n;
  return true;
}

int CheckPool(const cm_Command* pool, int exec_head, int free_head) {
  int linked = 0;
  if (!CountLinked(pool, CM_POOL_SIZE, &linked) || exec_head < -1 || exec_head >= CM_POOL_SIZE || free_head < -1 ||
      free_head >= CM_POOL_SIZE)
    return ls_Refuse(kCommands, "a pool link out of range");
  std::vector<uint8_t> member(CM_POOL_SIZE, 0);
  if (!WalkQueue(pool, CM_POOL_SIZE, exec_head, member, 1)) return ls_Refuse(kCommands, "a broken execution queue");
  int queued = 0;
  for (int i = exec_head; i >= 0; i = pool[i].Next) ++queued;
  // The free list is single-linked; every record outside the execution
  // queue has no predecessor, or the transport would take it for queued.
  for (int i = free_head, n = 0; i >= 0; i = pool[i].Next, ++n) {
    if (n >= CM_POOL_SIZE || member[i]) return ls_Refuse(kCommands, "a broken free list");
    member[i] = 2;
  }
  // The queue's own links passed the walk: only a count above its own
  // shows a record linked outside it, which the slot scan then names.
  if (linked == std::max(queued - 1, 0)) return 1;
  for (int i = 0; i < CM_POOL_SIZE; ++i)
    if (member[i] != 1 && pool[i].Prev != -1)
      return ls_Refuse(kCommands, "pool record %d is linked outside a queue", i);
  return 1;
}

int CheckRing(const cm_Command* ring, int send_head) {
  int linked = 0;
  if (!CountLinked(ring, CM_RING_SIZE, &linked) || send_head < -1 || send_head >= CM_RING_SIZE)
    return ls_Refuse(kCommands, "a ring link out of range");
  std::vector<uint8_t> queued(CM_RING_SIZE, 0);
  if (!WalkQueue(ring, CM_RING_SIZE, send_head, queued, 1)) return ls_Refuse(kCommands, "a broken send queue");
  // What is still to be sent goes out as its first Length bytes.
  int count = 0;
  bool lengths = true;
  for (int s = send_head; s >= 0; s = ring[s].Next, ++count)
    lengths = lengths && ring[s].Length >= CM_HEAD_SIZE && ring[s].Length <= CM_MAX_MESSAGE;
  if (lengths && linked == std::max(count - 1, 0)) return 1;
  // A fault: the slot scan names the first.
  for (int s = 0; s < CM_RING_SIZE; ++s) {
    if (!queued[s] && ring[s].Prev != -1) return ls_Refuse(kCommands, "ring slot %d is linked outside the queue", s);
    if (queued[s] && (ring[s].Length < CM_HEAD_SIZE || ring[s].Length > CM_MAX_MESSAGE))
      return ls_Refuse(kCommands, "ring slot %d has the length %u", s, ring[s].Length);
  }
  return 1;
}

int CheckStatus(const cm_StatusEntry* status, int entries) {
  for (int i = 0; i < entries; ++i) {
    const cm_StatusEntry& s = status[i];
    if (s.Status > 2 || s.ResultKind > 9 || s.RequIndex < -1 || s.RequIndex >= CM_RING_SIZE)
      return ls_Refuse(kCommands, "status entry %d is not valid", i);
  }
  return 1;
}

}  // namespace

int ls_LoadCommands(t_vfs_file* f) {
  static_assert(alignof(cm_Command) == 1 && alignof(cm_StatusEntry) == 1, "records read where they lie");
  // The pool, the ring and the status entries (some 6 MB) are checked and
  // taken where they lie in the loader's block, not copied out first; and
  // checked once, in the check pass, as the pass for real reads the same
  // bytes.
  std::vector<uint8_t> pool_spare, ring_spare, status_spare;
  int32_t exec_head, free_head, send_head, last_count;
  const uint8_t* pool_bytes = ls_Span(f, CM_POOL_SIZE * sizeof(cm_Command), pool_spare);
  if (!pool_bytes || !RdInt(&exec_head, f) || !RdInt(&free_head, f)) return Short(kCommands);
  const cm_Command* pool = reinterpret_cast<const cm_Command*>(pool_bytes);
  if (ls_Checking && !CheckPool(pool, exec_head, free_head)) return 0;

  const uint8_t* ring_bytes = ls_Span(f, CM_RING_SIZE * sizeof(cm_Command), ring_spare);
  if (!ring_bytes || !RdInt(&send_head, f) || !RdInt(&last_count, f)) return Short(kCommands);
  const cm_Command* ring = reinterpret_cast<const cm_Command*>(ring_bytes);
  if (ls_Checking && !CheckRing(ring, send_head)) return 0;

  // Below 65596 the file holds the first 8192 status entries; the rest read
  // as executed with success and empty.
  const int entries = ls_Version < 65596 ? 8192 : CM_RING_SIZE;
  const uint8_t* status_bytes = ls_Span(f, (size_t)entries * sizeof(cm_StatusEntry), status_spare);
  if (!status_bytes) return Short(kCommands);
  const cm_StatusEntry* status = reinterpret_cast<const cm_StatusEntry*>(status_bytes);
  if (ls_Checking && !CheckStatus(status, entries)) return 0;
  int32_t first, end, counters[3];
  if (!RdInt(&first, f) || !RdInt(&end, f) || !Rd(counters, sizeof counters, f)) return Short(kCommands);
  if (ls_Checking) return 1;

  cm_fio_SetPool(pool, exec_head, free_head);
  cm_fio_SetRing(ring, send_head);
  cm_LastCount = last_count;
  for (int i = 0; i < CM_RING_SIZE; ++i) {
    cm_StatusRing[i] = i < entries ? status[i] : cm_StatusEntry{1, 0, -1, 0};
    cm_StatusRing[i].Result = IdToResult(cm_StatusRing[i]);
  }
  cm_fio_SetGroup(first, end);
  cm_LastPerson = counters[0];
  cm_LastBuilding = counters[1];
  cm_LastObject = counters[2];
  return 1;
}

// ---- 16: weather -----------------------------------------------------------

ls_WeatherServices ls_Wetter;

namespace {

// Winter kind 0..2; per hour intensity 0..1000, thunder 0..3, a finite wind.
int CheckWetter(const uint8_t* b) {
  static const char kSec[] = "weather";
  const int32_t kind = Get32(b);
  if (kind < 0 || kind > 2) return ls_Refuse(kSec, "winter kind %d", kind);
  for (int h = 0; h < 24; ++h) {
    const uint8_t* e = b + 4 + h * 16;
    const int32_t intensity = Get32(e), thunder = Get32(e + 4);
    float wind[2];
    std::memcpy(wind, e + 8, sizeof wind);
    if (intensity < 0 || intensity > 1000) return ls_Refuse(kSec, "hour %d: intensity %d", h, intensity);
    if (thunder < 0 || thunder > 3) return ls_Refuse(kSec, "hour %d: thunder %d", h, thunder);
    if (!std::isfinite(wind[0]) || !std::isfinite(wind[1])) return ls_Refuse(kSec, "hour %d: wind not finite", h);
  }
  return 1;
}

}  // namespace

int ls_SaveWetter(t_vfs_file* f) {
  if (ls_Wetter.Save) ls_Wetter.Save(g_wetter);
  return Wr(g_wetter, sizeof g_wetter, f);
}

int ls_LoadWetter(t_vfs_file* f) {
  uint8_t b[kWetterBytes];
  if (ls_Version < 65582) {
    // No weather in older files: the day starts without.
    if (!ls_Checking) {
      std::memset(g_wetter, 0, sizeof g_wetter);
      if (ls_Wetter.Loaded) ls_Wetter.Loaded(g_wetter);
    }
    return 1;
  }
  if (!Rd(b, sizeof b, f)) return Short("weather");
  if (!CheckWetter(b)) return 0;
  if (!ls_Checking) {
    std::memcpy(g_wetter, b, sizeof b);
    if (ls_Wetter.Loaded) ls_Wetter.Loaded(g_wetter);
  }
  return 1;
}

// ---- 17: characters and actions --------------------------------------------

ls_CharacterServices ls_Chr;

int ls_SaveCharacters(t_vfs_file* f) {
  if (ls_Chr.Save) return ls_Chr.Save(f);
  for (const std::vector<Character>* list : {&g_chr_persons, &g_chr_carts}) {
    if (!WrInt((int32_t)list->size(), f)) return 0;
    for (const Character& c : *list)
      if (!Wr(c.rec, sizeof c.rec, f)) return 0;
  }
  return Wr(g_actions.data(), g_actions.size(), f);
}

int ls_LoadCharacter(t_vfs_file* f) {
  static const char* kSec = "characters";
  const size_t bytes = ls_Version < 65607 ? kCharacterBytesOld : kCharacterBytes;
  std::vector<uint8_t> slot_used(kCharacters, 0);
  std::vector<Character> lists[2];
  const int32_t limits[2] = {GM_MAX_SPIELER, GM_MAX_OBJEKTE};
  for (int k = 0; k < 2; ++k) {
    int32_t n;
    if (!RdInt(&n, f)) return Short(kSec);
    if (n < 0 || n > limits[k]) return ls_Refuse(kSec, "%d characters", n);
    lists[k].resize((size_t)n);
    for (Character& c : lists[k]) {
      std::memset(c.rec, 0, sizeof c.rec);
      if (!Rd(c.rec, bytes, f)) return Short(kSec);
      // Each character lies in its own slot of the character table.
      const int32_t slot = Get32(c.rec);
      if (slot < 0 || slot >= kCharacters) return ls_Refuse(kSec, "character slot %d", slot);
      if (slot_used[slot]) return ls_Refuse(kSec, "character slot %d used twice", slot);
      slot_used[slot] = 1;
      if (!Terminated(c.rec + 4, 32) || !Terminated(c.rec + 94, 64) || !Terminated(c.rec + 191, 64) ||
          (bytes == kCharacterBytes && !Terminated(c.rec + 255, 64)))
        return ls_Refuse(kSec, "a name without its end in slot %d", slot);
    }
  }
  // The action pool: 768 entries below 65604, 1280 in 65604 and 65605.
  const int n = ls_Version < 65604 ? 768 : ls_Version < 65606 ? 1280 : kActions;
  std::vector<uint8_t> actions((size_t)kActions * kActionBytes, 0);
  if (!Rd(actions.data(), (size_t)n * kActionBytes, f)) return Short(kSec);
  for (int i = 0; i < n; ++i) {
    const uint8_t* a = actions.data() + (size_t)i * kActionBytes;
    const int32_t chr = Get32(a + 5), prev = Get32(a + 234), next = Get32(a + 238);
    // A motion (action 0) has the id of an empty record; its links tell it.
    if (a[0] == 0 && prev == 0 && next == 0) continue;
    if (chr < 0 || chr >= kCharacters) return ls_Refuse(kSec, "action %d names character slot %d", i, chr);
    if (prev < -1 || prev >= n || next < -1 || next >= n) return ls_Refuse(kSec, "action %d links out of range", i);
  }
  if (ls_Checking) return 1;
  if (ls_Chr.Rebuild) {
    // The characters are made anew from what passed; the carried copy goes.
    ls_Chr.Rebuild(lists[0].empty() ? nullptr : lists[0][0].rec, (int)lists[0].size(),
                   lists[1].empty() ? nullptr : lists[1][0].rec, (int)lists[1].size(), actions.data(), n);
    g_chr_persons.clear();
    g_chr_carts.clear();
    g_actions.assign((size_t)kActions * kActionBytes, 0);
    return 1;
  }
  // Without the characters (the host) the records are kept as read.
  g_chr_persons = std::move(lists[0]);
  g_chr_carts = std::move(lists[1]);
  g_actions = std::move(actions);
  return 1;
}

// ---- 18: missions ----------------------------------------------------------

int ls_SaveMissions(t_vfs_file* f) {
  const uint8_t mode = (uint8_t)cm_GetMissionMode();
  return Wr(&mode, 1, f) && Wr(g_missions, sizeof g_missions, f);
}

int ls_LoadMissions(t_vfs_file* f) {
  static const char* kSec = "missions";
  uint8_t mode, slots[sizeof g_missions];
  if (!Rd(&mode, 1, f) || !Rd(slots, sizeof slots, f)) return Short(kSec);
  if (mode > 5 && mode < 254) return ls_Refuse(kSec, "mission mode %d", mode);
  for (int i = 0; i < kMissionSlots; ++i)
    if (slots[i * kMissionSlotBytes] >= kMissionTypes)
      return ls_Refuse(kSec, "slot %d holds mission type %d", i, slots[i * kMissionSlotBytes]);
  if (ls_Checking) return 1;
  cm_SetMissionMode(mode);
  std::memcpy(g_missions, slots, sizeof slots);
  return 1;
}

// ---- 19: building bookmarks ------------------------------------------------

ls_GebHotkeyServices ls_GebHk;

int ls_SaveGebHotkeys(t_vfs_file* f) {
  if (ls_GebHk.Get) {
    int32_t key[kHotkeys], building[kHotkeys], object[kHotkeys];
    ls_GebHk.Get(key, building, object);
    for (int i = 0; i < kHotkeys; ++i) {
      uint8_t* p = g_hotkeys + i * kHotkeyBytes;
      p[0] = static_cast<uint8_t>(key[i]);
      Put32(p + 1, building[i]);
      Put32(p + 5, object[i]);
    }
  }
  return WrInt(kHotkeys, f) && Wr(g_hotkeys, sizeof g_hotkeys, f);
}

// A count above 11 reads 11 slots and skips the rest; a smaller one leaves
// the slots after it at their start keys, empty. Keys and ids are taken as
// read: the view empties stale bookmarks when they are used.
int ls_LoadGebHotkeys(t_vfs_file* f) {
  static const char* kSec = "bookmarks";
  if (ls_Version < 65577) {
    if (!ls_Checking) {
      DefaultHotkeys();
      if (ls_GebHk.Set) ls_GebHk.Set(nullptr, nullptr, nullptr, 0);
    }
    return 1;
  }
  int32_t n;
  if (!RdInt(&n, f)) return Short(kSec);
  if (n < 0) return ls_Refuse(kSec, "%d bookmarks", n);
  const int kept = n < kHotkeys ? n : kHotkeys;
  uint8_t b[sizeof g_hotkeys];
  if (!Rd(b, (size_t)kept * kHotkeyBytes, f)) return Short(kSec);
  for (int64_t left = (int64_t)(n - kept) * kHotkeyBytes; left > 0;) {
    uint8_t skip[256];
    const size_t step = left < (int64_t)sizeof skip ? (size_t)left : sizeof skip;
    if (!Rd(skip, step, f)) return Short(kSec);
    left -= (int64_t)step;
  }
  if (ls_Checking) return 1;
  DefaultHotkeys();
  std::memcpy(g_hotkeys, b, (size_t)kept * kHotkeyBytes);
  if (ls_GebHk.Set) {
    int32_t key[kHotkeys], building[kHotkeys], object[kHotkeys];
    for (int i = 0; i < kHotkeys; ++i) {
      const uint8_t* p = g_hotkeys + i * kHotkeyBytes;
      key[i] = p[0];
      building[i] = Get32(p + 1);
      object[i] = Get32(p + 5);
    }
    ls_GebHk.Set(key, building, object, kept);
  }
  return 1;
}
