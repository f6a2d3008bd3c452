// Small stand-ins for the activities, cutscenes, crimes and evidence behind
// gm_Svc, with the rules their owners keep, for tests that run the town's
// commands on two machines: each machine fills its own copy, and Bytes()
// gives it as one block to compare.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "cm.h"
#include "gm_services.h"

namespace cm_town {

// Fixed capacities. The services answer a full activity table or cutscene queue with handle 0, and
// a full crime or evidence table with -1.
enum : int { kActivities = 64, kQueue = 96, kCrimes = 512, kEvidence = 2048 };

// One machine's tables, held by value in fixed arrays so that two machines can be compared byte
// for byte. Activity and cutscene handles are the array index plus 1, which leaves 0 for "none".
struct Fakes {
  struct Activity {
    int32_t serial;
    uint8_t info[CM_HANDLUNG_INFO];
    uint8_t state[CM_SETHE_BYTES + CM_HE_AREA];
  };
  Activity he[kActivities];
  int he_used = 0;
  int32_t he_counter = 1;
  uint8_t queue[kQueue][CM_CUTSCENE_BYTES];
  int32_t cut_counter = 1;
  uint8_t info[CM_CUT_PARTICIPANTS][CM_CUTINFO_BYTES];
  uint8_t crimes[kCrimes][CM_STRAFTAT_BYTES];
  int32_t evidence[kEvidence][2];

  // The records are plain byte arrays, so their ints may lie unaligned; memcpy reads them without
  // an aligned pointer.
  static int32_t Get32(const uint8_t* p, int off) {
    int32_t v;
    std::memcpy(&v, p + off, 4);
    return v;
  }
  static void Set32(uint8_t* p, int off, int32_t v) { std::memcpy(p + off, &v, 4); }

  // Everything a command may have changed, in one block. An activity run
  // by its requesting machine is a stand-in on the others (flag 0x02
  // there becomes 0x04): which one a machine holds is written as 0.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    auto add = [&](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      all.insert(all.end(), b, b + n);
    };
    Activity masked[kActivities];
    // Copying raw bytes leaves the live table untouched and also carries over any padding, which
    // Install zeroed.
    std::memcpy(masked, he, sizeof masked);
    // Clears both flag bits, so 0x13 on one machine and 0x15 on the other both become 0x11 and
    // compare equal.
    for (Activity& a : masked) a.info[CM_HI_FLAGS] &= (uint8_t)~0x06;
    add(masked, sizeof masked);
    add(&he_used, sizeof he_used);
    add(&he_counter, sizeof he_counter);
    add(queue, sizeof queue);
    add(&cut_counter, sizeof cut_counter);
    add(info, sizeof info);
    add(crimes, sizeof crimes);
    add(evidence, sizeof evidence);
    return all;
  }
};

// The service functions capture nothing and find their tables through this pointer. It does not
// own the Fakes, which must be installed before any service call and outlive the last one.
inline Fakes*& Current() {
  static Fakes* f = nullptr;
  return f;
}

// Empties the tables and fills the services with them. The cutscene information record i belongs to
// the person id players[i] (-1 none).
inline void Install(Fakes* f, const int32_t* players = nullptr, int n_players = 0) {
  Current() = f;
  std::memset(f->he, 0, sizeof f->he);
  for (auto& r : f->queue) {
    std::memset(r, 0, sizeof r);
    // Id -1 marks a free queue record; with zeros alone the slot would look taken by cutscene 0.
    Fakes::Set32(r, CM_CUT_ID, -1);
  }
  std::memset(f->info, 0, sizeof f->info);
  // Information records: active (0), the person (16).
  for (int i = 0; i < CM_CUT_PARTICIPANTS; ++i) {
    Fakes::Set32(f->info[i], 0, 1);
    Fakes::Set32(f->info[i], 16, i < n_players ? players[i] : -1);
  }
  // Bytes of 0xFF make every int32 read as -1, the mark by which the slot searches below recognise
  // a free crime or evidence entry.
  std::memset(f->crimes, 0xFF, sizeof f->crimes);
  std::memset(f->evidence, 0xFF, sizeof f->evidence);

  gm_Svc.he_AllocHandlung = [](const uint8_t* info) -> gm_handle {
    Fakes& g = *Current();
    if (g.he_used >= kActivities) return 0;
    Fakes::Activity& a = g.he[g.he_used++];
    a.serial = g.he_counter++;
    std::memcpy(a.info, info, CM_HANDLUNG_INFO);
    // he_used has already been raised, so it equals the index plus 1: the first activity sits in
    // he[0] and gets handle 1.
    return (gm_handle)g.he_used;
  };
  gm_Svc.he_SetIdCounter = [](int32_t n) { Current()->he_counter = n; };
  gm_Svc.he_FindHandlungById = [](int32_t serial) -> gm_handle {
    const Fakes& g = *Current();
    for (int i = 0; i < g.he_used; ++i)
      if (g.he[i].serial == serial) return (gm_handle)(i + 1);
    return 0;
  };
  // The handle must come from an allocation or a successful find, since 0 would index before the
  // array.
  gm_Svc.he_SetSetHE = [](gm_handle h, const uint8_t* payload, const uint8_t* area) {
    Fakes::Activity& a = Current()->he[h - 1];
    std::memcpy(a.state, payload, CM_SETHE_BYTES);
    std::memcpy(a.state + CM_SETHE_BYTES, area, CM_HE_AREA);
    return 1;
  };
  gm_Svc.cut_AllocCutscene = [](const uint8_t* rec) -> gm_handle {
    Fakes& g = *Current();
    for (int i = 0; i < kQueue; ++i)
      if (Fakes::Get32(g.queue[i], CM_CUT_ID) == -1) {
        std::memcpy(g.queue[i], rec, CM_CUTSCENE_BYTES);
        // The id in the caller's record is replaced by the counter, which is not advanced here.
        // Until cut_SetIdCounter moves it, the next allocation gets the same id and
        // cut_GetCutscene finds only the first of them.
        Fakes::Set32(g.queue[i], CM_CUT_ID, g.cut_counter);
        return (gm_handle)(i + 1);
      }
    return 0;
  };
  gm_Svc.cut_GetCutscene = [](int32_t id) -> gm_handle {
    const Fakes& g = *Current();
    // Without the test for -1, a search for that id would return a free slot.
    for (int i = 0; i < kQueue; ++i)
      if (id != -1 && Fakes::Get32(g.queue[i], CM_CUT_ID) == id) return (gm_handle)(i + 1);
    return 0;
  };
  gm_Svc.cut_Record = [](gm_handle h) -> uint8_t* {
    return h >= 1 && h <= kQueue ? Current()->queue[h - 1] : nullptr;
  };
  gm_Svc.cut_FreeCutscene = [](int32_t id) {
    if (const gm_handle h = gm_Svc.cut_GetCutscene(id)) {
      std::memset(Current()->queue[h - 1], 0, CM_CUTSCENE_BYTES);
      Fakes::Set32(Current()->queue[h - 1], CM_CUT_ID, -1);
    }
  };
  gm_Svc.cut_AddParticipant = [](int32_t id, int32_t person) {
    const gm_handle h = gm_Svc.cut_GetCutscene(id);
    if (!h) return 0;
    uint8_t* r = Current()->queue[h - 1];
    const int n = r[CM_CUT_COUNT];
    for (int i = 0; i < n; ++i)
      if (Fakes::Get32(r, CM_CUT_PERSONS + 4 * i) == person) return 0;
    if (n >= CM_CUT_PARTICIPANTS) return 0;
    Fakes::Set32(r, CM_CUT_PERSONS + 4 * n, person);
    r[CM_CUT_COUNT] = (uint8_t)(n + 1);
    return 1;
  };
  // The entry becomes -1 in place and the count stays, so later participants keep their positions:
  // removing 7 from {5, 7, 9} leaves {5, -1, 9} with count 3, and the next person added goes to
  // index 3. The result is 1 even if the person was not listed.
  gm_Svc.cut_RemoveParticipant = [](int32_t id, int32_t person) {
    const gm_handle h = gm_Svc.cut_GetCutscene(id);
    if (!h) return 0;
    uint8_t* r = Current()->queue[h - 1];
    for (int i = 0; i < r[CM_CUT_COUNT]; ++i)
      if (Fakes::Get32(r, CM_CUT_PERSONS + 4 * i) == person) Fakes::Set32(r, CM_CUT_PERSONS + 4 * i, -1);
    return 1;
  };
  gm_Svc.cut_GetIdCounter = [] { return Current()->cut_counter; };
  gm_Svc.cut_SetIdCounter = [](int32_t n) { Current()->cut_counter = n; };
  gm_Svc.cut_GetCutInfo = [](int i) -> uint8_t* {
    return i >= 0 && i < CM_CUT_PARTICIPANTS ? Current()->info[i] : nullptr;
  };
  // Only finds a slot and reserves nothing: the same index comes back until the caller writes an
  // id into the record.
  gm_Svc.gs_GetFreeStraftatSlot = [] {
    for (int i = 0; i < kCrimes; ++i)
      if (Fakes::Get32(Current()->crimes[i], CM_ST_ID) == -1) return i;
    return -1;
  };
  gm_Svc.gs_GetStraftat = [](int slot) -> uint8_t* {
    return slot >= 0 && slot < kCrimes ? Current()->crimes[slot] : nullptr;
  };
  // These three give fixed answers and touch no table, so their calls leave no trace in Bytes().
  gm_Svc.gs_AgeStraftat = [](int32_t, int32_t) { return 0; };
  gm_Svc.gs_SetProzessStraftaten = [](int32_t, int32_t, int32_t, int32_t) { return 1; };
  gm_Svc.gs_ApplyGesetz = [](const uint8_t*) { return 1; };
  // The whole table is searched for the same owner and crime before a free slot is looked for, so
  // a duplicate gives -2 even when the table is full; -1 means no room.
  gm_Svc.gs_FindBeweisSlot = [](int32_t owner, int32_t crime) {
    for (const auto& e : Current()->evidence)
      if (e[0] == owner && e[1] == crime) return -2;
    for (int i = 0; i < kEvidence; ++i)
      if (Current()->evidence[i][0] == -1) return i;
    return -1;
  };
  gm_Svc.gs_GetBeweis = [](int i) -> int32_t* { return i >= 0 && i < kEvidence ? Current()->evidence[i] : nullptr; };
}

}  // namespace cm_town
