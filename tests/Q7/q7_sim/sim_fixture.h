// A small town for the persons' simulation: the model on empty prototypes,
// the command system alone, and stand-in executors for the kinds whose own
// executors live elsewhere (11 persons, 28 activities, 33 deaths, 39
// cutscenes, 62 character models), which record what they were sent.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cm.h"
#include "gm.h"
#include "gm_fixture.h"
#include "sim.h"

namespace sim_fixture {

// Each executor below appends what it received to its own list. The byte lists hold the raw
// attached records, so a test can check them field by field.
struct Sent {
  std::vector<std::vector<uint8_t>> he, cutscenes;
  std::vector<int32_t> killed;
  std::vector<std::pair<int32_t, std::string>> models;
  std::vector<int> allocs;  // slots made by type 11
};
inline Sent& Log() {
  static Sent s;
  return s;
}

// The command's attached data, collected before its executor runs.
inline std::vector<uint8_t> Attached(cm_Command*) {
  // The bytes are copied out, so a record stays readable whatever cm_RecvData holds after the
  // executor has returned.
  return std::vector<uint8_t>(cm_RecvData, cm_RecvData + cm_RecvDataLength);
}

// Status 1 marks success. A sender may pass no status entry, and then there is nothing to report.
inline void Done(cm_StatusEntry* st, int kind, gm_handle result) {
  if (!st) return;
  st->Status = 1;
  st->ResultKind = static_cast<uint8_t>(kind);
  st->Result = result;
}

inline int ExAlloc(cm_Command* cmd, cm_StatusEntry* st) {
  GebaeudeINST* g = gm_GetGebaeudeByID(cm_Get32(cmd, 31));
  const uint16_t s = gm_AllocSpieler(cm_Get8(cmd, 20), cm_Get32(cmd, 21), cm_Get32(cmd, 25), cm_Get16(cmd, 29), g,
                                     cm_Get8(cmd, 35), cm_Get8(cmd, 36), cm_Get8(cmd, 37));
  // With no slot left the command ends in status 2 and nothing is logged.
  if (s == GM_FREE_SLOT) {
    if (st) st->Status = 2;
    return 0;
  }
  Log().allocs.push_back(s);
  // The result is the slot plus one: slot 0 is reported as 1, so 0 cannot stand for a person.
  Done(st, 1, s + 1u);
  return 0;
}
inline int ExHe(cm_Command* cmd, cm_StatusEntry* st) {
  Log().he.push_back(Attached(cmd));
  Done(st, 0, 0);
  return 0;
}
inline int ExKill(cm_Command* cmd, cm_StatusEntry* st) {
  Log().killed.push_back(cm_Get32(cmd, 16));
  // The id was logged before this lookup, so an unknown id is still recorded and still answered
  // with status 1.
  if (Spieler* p = gm_GetSpielerByID(cm_Get32(cmd, 16))) gm_KillSpieler(p->slot, 1);
  Done(st, 0, 0);
  return 0;
}
inline int ExCutscene(cm_Command* cmd, cm_StatusEntry* st) {
  Log().cutscenes.push_back(Attached(cmd));
  Done(st, 0, 0);
  return 0;
}
inline int ExModel(cm_Command* cmd, cm_StatusEntry* st) {
  // The name is read as a zero-terminated string from byte 20, directly behind the four-byte id at
  // 16.
  Log().models.emplace_back(cm_Get32(cmd, 16), std::string(reinterpret_cast<const char*>(cmd) + 20));
  Done(st, 0, 0);
  return 0;
}

}  // namespace sim_fixture

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is global. It is saved before any executor is replaced, and TearDown copies it
    // back so that later tests don't meet these recorders.
    std::memcpy(saved_, cm_CommandTable, sizeof saved_);
    sim_fixture::Log() = sim_fixture::Sent{};
    m_init(64);
    gm_Svc = gm_Services{};
    gm_fixture::WriteFile("A_Geb.dat", sizeof(GebaeudePROT) * GM_MAX_GEB_PROT);
    gm_fixture::WriteFile("A_Obj.dat", sizeof(ObjektePROT) * GM_MAX_OBJ_PROT);
    ASSERT_EQ(gm_Open("./"), 0);
    // This must follow the reset of gm_Svc above, which would otherwise wipe the installed
    // entries.
    sim_InstallServices();
    gm_ResetSpieler();
    gm_LocalPlayerSlot = -1;
    gm_AktStadt = 0;
    gm_fixture::Geb(kHaus, 1, {});
    gm_fixture::Geb(kWerk, 3, {});
    gm_fixture::Geb(kGasthaus, 22, {});
    cm_Open();
    cm_SetExecutor(cmdt_ALLOC_SPIELER, sim_fixture::ExAlloc);
    cm_SetExecutor(cmdt_ALLOC_HE, sim_fixture::ExHe);
    cm_SetExecutor(cmdt_KILL_SPIELER, sim_fixture::ExKill);
    cm_SetExecutor(cmdt_ADD_CUTSCENE, sim_fixture::ExCutscene);
    cm_SetExecutor(cmdt_CHR_SET_MODEL, sim_fixture::ExModel);
  }
  void TearDown() override {
    gm_Close();
    gm_Svc = gm_Services{};
    m_shutdown();
    std::memcpy(cm_CommandTable, saved_, sizeof saved_);
  }

  // An adult alive person: grown health 1000 from 200 at birth, full at 12.
  static Spieler* Person(int slot, int kind, int32_t id, int sex, int age) {
    Spieler* p = gm_fixture::Person(slot, kind, id);
    p->vitalitaet = 100;
    p->geschlecht = static_cast<uint8_t>(sex);
    p->alter = static_cast<uint16_t>(age);
    p->gesundheit_geburt = 200.0f;
    p->gesundheit_max = 1000.0f;
    p->gesundheit = 1000.0f;
    p->gesundheit_alter = 12.0f;
    p->gesundheit_verlust = 20.0f;
    // The counter stays above each id given by hand, so an id drawn from it later cannot collide:
    // id 13 moves it to at least 14.
    if (gm_IdCounter <= id) gm_IdCounter = id + 1;
    return p;
  }
  static void Couple(Spieler* frau, Spieler* mann) {
    frau->verwandte[0] = mann->id;
    mann->verwandte[0] = frau->id;
  }
  static void Passes(int n = 4) {
    for (int i = 0; i < n; ++i) cm_CommandPass();
  }

  static constexpr int kHaus = 1;      // a residence prototype, 8 places
  static constexpr int kWerk = 11;     // a workshop (kind 3)
  static constexpr int kGasthaus = 20; // kind 22

 private:
  // Both copies move sizeof saved_ bytes, so this size has to match cm_CommandTable.
  cm_Handler saved_[2 * CM_COMMAND_TYPES];
};
